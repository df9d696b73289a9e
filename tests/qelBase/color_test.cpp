/*
 * Runs the packed RGB and RGBA to NV21 converters, and the planar 4:4:4 to BGR converter, on small
 * in-memory images and compares the bytes they leave behind. The NV21 tests loop over kVariants,
 * so 3-byte and 4-byte sources go through the same cases: fill a Packed source, convert into an
 * Nv21 image, read back through y(), u() and v(). Destinations start out as 0xEE, and a byte that
 * still holds it counts as not written; bands, row padding and refusals are checked this way. A
 * return of 0 means converted and 3 means refused, while a LogCapture alive during the call tells
 * logged refusals from silent ones.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "qelBase/qel_color_base.h"
#include "support/log_capture.h"
#include "support/test_image.h"

namespace {

struct Rgb {
    uint8_t r, g, b;
};

// Packed 3- or 4-byte colour image of the fixture.
struct Packed : testsupport::TestImage {
    // Rows are w * bpp bytes with no padding. set() depends on that, since it finds a pixel from
    // image.width and not from the stride.
    Packed(uint32_t format, int w, int h, int bpp) : TestImage(withPlanes(format, w, h, {w * bpp}, {h})), bpp(bpp) {}
    void set(int x, int y, Rgb c, uint8_t alpha = 0)
    {
        uint8_t* p = &bytes()[(static_cast<size_t>(y) * image.width + x) * bpp];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        // With 3-byte pixels p[3] is the red of the next pixel, or past the end for the last one,
        // so alpha is dropped there.
        if (bpp == 4) {
            p[3] = alpha;
        }
    }
    int bpp;
};

// NV21 destination of the fixture prefilled with a sentinel.
struct Nv21 : testsupport::TestImage {
    // The base takes padding, not a stride, hence the subtraction: stride 0 gives tight rows, and
    // stride w + 6 gives 6 spare bytes per row.
    Nv21(int w, int h, int stride = 0) : TestImage(ZIMAGE_FMT_NV21, w, h, (stride ? stride : w) - w, 0xEE) {}
    int rowStride() const { return image.stride[0]; }
    uint8_t y(int x, int row) const { return bytes(0)[static_cast<size_t>(row) * rowStride() + x]; }
    // Takes luma coordinates. One V,U byte pair serves a 2x2 cell, so x = 5, row = 3 reads V at
    // byte 4 of chroma row 1 and u() reads byte 5.
    uint8_t v(int x, int row) const { return bytes(1)[static_cast<size_t>(row / 2) * rowStride() + (x & ~1)]; }
    uint8_t u(int x, int row) const { return bytes(1)[static_cast<size_t>(row / 2) * rowStride() + (x & ~1) + 1]; }
    // True only if every visible byte still holds the sentinel, so a partly written row counts as
    // touched. Padding is not looked at.
    bool lumaRowUntouched(int row) const
    {
        for (int x = 0; x < image.width; ++x) {
            if (y(x, row) != 0xEE) {
                return false;
            }
        }
        return true;
    }
    // crow counts chroma rows; row k belongs to luma rows 2k and 2k + 1. A row has width / 2 pairs
    // of two bytes, so width is the right byte count for even widths.
    bool chromaRowUntouched(int crow) const
    {
        for (int x = 0; x < image.width; ++x) {
            if (bytes(1)[static_cast<size_t>(crow) * rowStride() + x] != 0xEE) {
                return false;
            }
        }
        return true;
    }
};

using ToNv21 = int (*)(const ZImage*, ZImage*);
using ToNv21Rows = int (*)(const ZImage*, ZImage*, int, int);

struct Variant {
    const char* name;
    uint32_t format;
    int bpp;
    ToNv21 whole;
    // The two ints are a half-open band of luma rows, start included and end excluded.
    ToNv21Rows rows;
};

// format and bpp must describe the same layout, as bpp sizes the source buffer. A new entry also
// has to suit the source format swap in Refusals, which picks its replacement by testing for
// format 2.
const Variant kVariants[] = {
    {"rgb888", 2, 3, qelRgb888ToNv21, qelRgb888ToNv21Rows},
    {"rgba8888", 7, 4, qelRgba8888ToNv21, qelRgba8888ToNv21Rows},
};

TEST(ColorToNv21, PureColours)
{
    struct Case {
        Rgb in;
        uint8_t y, u, v;
    };
    // Red, for example: Y = 0.299 * 255 = 76.2, giving 76; U = 128 - 0.168736 * 255 = 84.97,
    // giving 85; V = 128 + 127.5 = 255.5, held at 255.
    const Case cases[] = {
        {{255, 255, 255}, 255, 128, 128}, {{0, 0, 0}, 0, 128, 128},     {{255, 0, 0}, 76, 85, 255},
        {{0, 255, 0}, 150, 44, 21},       {{0, 0, 255}, 29, 255, 107}, {{128, 128, 128}, 128, 128, 128},
    };
    for (const Variant& var : kVariants) {
        for (const Case& c : cases) {
            Packed src(var.format, 4, 2, var.bpp);
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 4; ++x) {
                    // Alpha differs at all eight pixels, from 0 to 202, so any leak into the
                    // result would upset the flat expected values.
                    src.set(x, y, c.in, static_cast<uint8_t>(37 * x + 91 * y)); // alpha is ignored
                }
            }
            Nv21 dst(4, 2);
            ASSERT_EQ(0, var.whole(&src.image, &dst.image)) << var.name;
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 4; ++x) {
                    EXPECT_EQ(c.y, dst.y(x, y)) << var.name << " " << int(c.in.r) << "," << int(c.in.g) << ","
                                                << int(c.in.b);
                }
            }
            for (int x = 0; x < 4; x += 2) {
                EXPECT_EQ(c.u, dst.u(x, 0)) << var.name << " " << int(c.in.r);
                EXPECT_EQ(c.v, dst.v(x, 0)) << var.name << " " << int(c.in.r);
            }
        }
    }
}

// The colours differ between the two rows, so chroma taken from the top row alone would give 85
// and 255 instead of the mean. Luma must stay per pixel.
TEST(ColorToNv21, CellMeanOfRedOverBlue)
{
    for (const Variant& var : kVariants) {
        Packed src(var.format, 2, 2, var.bpp);
        src.set(0, 0, {255, 0, 0});
        src.set(1, 0, {255, 0, 0});
        src.set(0, 1, {0, 0, 255});
        src.set(1, 1, {0, 0, 255});
        Nv21 dst(2, 2);
        ASSERT_EQ(0, var.whole(&src.image, &dst.image));
        EXPECT_EQ(76, dst.y(0, 0));
        EXPECT_EQ(76, dst.y(1, 0));
        EXPECT_EQ(29, dst.y(0, 1));
        EXPECT_EQ(29, dst.y(1, 1));
        // (85 + 85 + 255 + 255 + 2) >> 2 and (255 + 255 + 107 + 107 + 2) >> 2
        EXPECT_EQ(170, dst.u(0, 0)) << var.name;
        EXPECT_EQ(181, dst.v(0, 0)) << var.name;
    }
}

// Against the real-valued full-range weights: every byte within one unit.
TEST(ColorToNv21, RandomImageFollowsBt601)
{
    // The fixed seed repeats the same pixels on each run. The generator lives outside the loop, so
    // the second variant continues the sequence with other pixels.
    std::mt19937 rng(7);
    const int w = 64, h = 48;
    for (const Variant& var : kVariants) {
        Packed src(var.format, w, h, var.bpp);
        std::vector<Rgb> px(static_cast<size_t>(w) * h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Braced initialisers are evaluated left to right, which keeps the draws for r, g
                // and b in a fixed order.
                Rgb c{static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
                px[static_cast<size_t>(y) * w + x] = c;
                src.set(x, y, c, static_cast<uint8_t>(rng()));
            }
        }
        Nv21 dst(w, h, w + 6);
        ASSERT_EQ(0, var.whole(&src.image, &dst.image));
        // Pure blue or red reaches 255.5 in one chroma channel, so each pixel is clamped before
        // the mean of the cell is taken.
        auto clamp = [](double v) { return std::fmin(255.0, std::fmax(0.0, v)); };
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const Rgb c = px[static_cast<size_t>(y) * w + x];
                const double ref = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
                ASSERT_NEAR(ref, dst.y(x, y), 1.0) << x << "," << y;
            }
        }
        for (int y = 0; y < h; y += 2) {
            for (int x = 0; x < w; x += 2) {
                double u = 0, v = 0;
                for (int k = 0; k < 4; ++k) {
                    // k walks the 2x2 cell: k / 2 is the row offset and k % 2 the column offset,
                    // so k = 3 is the pixel at (x + 1, y + 1).
                    const Rgb c = px[static_cast<size_t>(y + k / 2) * w + x + k % 2];
                    u += clamp(128.0 - 0.168736 * c.r - 0.331264 * c.g + 0.5 * c.b);
                    v += clamp(128.0 + 0.5 * c.r - 0.418688 * c.g - 0.081312 * c.b);
                }
                ASSERT_NEAR(u / 4, dst.u(x, y), 1.0) << x << "," << y;
                ASSERT_NEAR(v / 4, dst.v(x, y), 1.0) << x << "," << y;
            }
        }
        // The padding bytes after each row stay untouched.
        for (int y = 0; y < h; ++y) {
            for (int x = w; x < w + 6; ++x) {
                ASSERT_EQ(0xEE, dst.bytes(0)[static_cast<size_t>(y) * (w + 6) + x]);
            }
        }
    }
}

// The band is cut to whole row pairs: both ends round down to even.
TEST(ColorToNv21, BandRoundsToRowPairs)
{
    const int w = 8, h = 10;
    struct Case {
        int start, end;
        int ret;
        int firstRow, endRow; // luma rows written
    };
    // Band 3 to 8 becomes 2 to 8, and 1 to 9 becomes 0 to 8. Band 4 to 5 becomes 4 to 4, which is
    // empty and returns 3. Because both ends round the same way, bands that meet at an odd row
    // still meet after rounding, with no gap and no overlap.
    const Case cases[] = {
        {5, 6, 0, 4, 6}, {4, 5, 3, 0, 0}, {3, 8, 0, 2, 8}, {0, 10, 0, 0, 10}, {1, 9, 0, 0, 8}, {6, 7, 3, 0, 0},
    };
    for (const Variant& var : kVariants) {
        Packed src(var.format, w, h, var.bpp);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                src.set(x, y, {255, 0, 0});
            }
        }
        for (const Case& c : cases) {
            Nv21 dst(w, h);
            testsupport::LogCapture logs;
            ASSERT_EQ(c.ret, var.rows(&src.image, &dst.image, c.start, c.end)) << c.start << "," << c.end;
            // A band that only becomes empty through rounding is refused silently, unlike the band
            // 2 to 2 in Refusals, which is logged.
            EXPECT_TRUE(logs.messages().empty());
            for (int y = 0; y < h; ++y) {
                const bool written = y >= c.firstRow && y < c.endRow;
                EXPECT_EQ(!written, dst.lumaRowUntouched(y)) << "[" << c.start << "," << c.end << ") row " << y;
                if (written) {
                    EXPECT_EQ(76, dst.y(0, y));
                }
            }
            for (int k = 0; k < h / 2; ++k) {
                // Chroma row k must change exactly when its first luma row, 2k, is inside the
                // rounded band.
                const bool written = 2 * k >= c.firstRow && 2 * k < c.endRow;
                EXPECT_EQ(!written, dst.chromaRowUntouched(k)) << "[" << c.start << "," << c.end << ") crow " << k;
            }
        }
    }
}

TEST(ColorToNv21, Refusals)
{
    for (const Variant& var : kVariants) {
        Packed src(var.format, 8, 6, var.bpp);
        {
            Nv21 dst(8, 6);
            testsupport::LogCapture logs;
            EXPECT_EQ(3, var.whole(nullptr, &dst.image));
            EXPECT_EQ(3, var.whole(&src.image, nullptr));
            EXPECT_TRUE(logs.messages().empty());
        }
        // Descriptor and band failures log the failure line.
        struct Logged {
            const char* what;
            int start, end;
            void (*spoil)(ZImage& src, ZImage& dst);
        };
        // The odd-size cases change both images together. If only one changed, the sizes would
        // differ, and that is a silent refusal with no line to find.
        const Logged logged[] = {
            {"source without plane", 0, 6, [](ZImage& s, ZImage&) { s.data[0] = nullptr; }},
            {"source stride short", 0, 6, [](ZImage& s, ZImage&) { s.stride[0] -= 1; }},
            {"odd destination width", 0, 6, [](ZImage& s, ZImage& d) { d.width = s.width = 7; }},
            {"odd destination height", 0, 5, [](ZImage& s, ZImage& d) { d.height = s.height = 5; }},
            {"band past the end", 0, 7, [](ZImage&, ZImage&) {}},
            {"empty band", 2, 2, [](ZImage&, ZImage&) {}},
            {"negative start", -2, 4, [](ZImage&, ZImage&) {}},
        };
        for (const Logged& c : logged) {
            Packed s = src;
            // Aims the plane pointer at the copy's own bytes. This has to precede spoil(), which
            // in one case sets the same pointer to null.
            s.image.data[0] = s.bytes().data();
            Nv21 dst(8, 6);
            c.spoil(s.image, dst.image);
            testsupport::LogCapture logs;
            EXPECT_EQ(3, var.rows(&s.image, &dst.image, c.start, c.end)) << c.what;
            EXPECT_TRUE(logs.contains("src/qelBase/qel_color_base ")) << c.what;
            EXPECT_TRUE(logs.contains(" ret=3\n")) << c.what;
            EXPECT_TRUE(dst.lumaRowUntouched(0) && dst.chromaRowUntouched(0)) << c.what;
        }
        // Format and size conditions are silent.
        struct Silent {
            const char* what;
            void (*spoil)(ZImage& src, ZImage& dst);
        };
        const Silent silent[] = {
            {"destination not NV21", [](ZImage&, ZImage& d) { d.dataType = 17; }},
            {"another packed source format", [](ZImage& s, ZImage&) { s.dataType = s.dataType == 2 ? 1 : 4; }},
            {"width of 1", [](ZImage& s, ZImage&) { s.width = 1; }},
            {"widths differ", [](ZImage& s, ZImage&) { s.width = 6; }},
            {"heights differ", [](ZImage& s, ZImage&) { s.height = 4; }},
        };
        for (const Silent& c : silent) {
            Packed s = src;
            s.image.data[0] = s.bytes().data();
            Nv21 dst(8, 6);
            c.spoil(s.image, dst.image);
            testsupport::LogCapture logs;
            // The band 0 to 4 fits even the source cut to 4 rows, so a band failure cannot be what
            // causes the refusal.
            EXPECT_EQ(3, var.rows(&s.image, &dst.image, 0, 4)) << c.what;
            EXPECT_TRUE(logs.messages().empty()) << c.what;
            EXPECT_TRUE(dst.lumaRowUntouched(0) && dst.chromaRowUntouched(0)) << c.what;
        }
    }
}

struct Planar444 : testsupport::TestImage {
    Planar444(int w, int h) : TestImage(ZIMAGE_FMT_YUV444P, w, h) {}
    void fill(uint8_t y, uint8_t u, uint8_t v)
    {
        std::fill(bytes(0).begin(), bytes(0).end(), y);
        std::fill(bytes(1).begin(), bytes(1).end(), u);
        std::fill(bytes(2).begin(), bytes(2).end(), v);
    }
};

struct Bgr : testsupport::TestImage {
    Bgr(int w, int h) : TestImage(ZIMAGE_FMT_BGR888, w, h, 0, 0xEE) {}
    // Indexes by width, which works because the constructor asks for no row padding.
    const uint8_t* at(int x, int y) const { return &bytes()[(static_cast<size_t>(y) * image.width + x) * 3]; }
};

TEST(ColorYuv444ToBgr, GrayAndRed)
{
    struct Case {
        uint8_t y, u, v;
        uint8_t b, g, r;
    };
    // The last case is the NV21 result for pure red. It comes back as 254, not 255: R = 76 + 1.402
    // * 127 = 254.05, while G and B land at about 0.
    const Case cases[] = {
        {128, 128, 128, 128, 128, 128}, {0, 128, 128, 0, 0, 0}, {255, 128, 128, 255, 255, 255},
        {76, 85, 255, 0, 0, 254},
    };
    for (const Case& c : cases) {
        Planar444 src(4, 3);
        src.fill(c.y, c.u, c.v);
        Bgr dst(4, 3);
        ASSERT_EQ(0, qelYuv444ToBgr888(&src.image, &dst.image));
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 4; ++x) {
                const uint8_t* p = dst.at(x, y);
                EXPECT_EQ(c.b, p[0]) << int(c.y) << "," << int(c.u) << "," << int(c.v);
                EXPECT_EQ(c.g, p[1]) << int(c.y) << "," << int(c.u) << "," << int(c.v);
                EXPECT_EQ(c.r, p[2]) << int(c.y) << "," << int(c.u) << "," << int(c.v);
            }
        }
    }
}

TEST(ColorYuv444ToBgr, SingleRowBandsAndRefusals)
{
    Planar444 src(4, 8);
    src.fill(128, 128, 128);
    {
        Bgr dst(4, 8);
        // Without shared chroma rows there is no rounding to pairs, so the single odd row 5 is a
        // valid band.
        ASSERT_EQ(0, qelYuv444ToBgr888Rows(&src.image, &dst.image, 5, 6));
        for (int y = 0; y < 8; ++y) {
            // Looks at the first byte of the first pixel and the last byte of the last one, so
            // both ends of the row are covered.
            EXPECT_EQ(y == 5 ? 128 : 0xEE, dst.at(0, y)[0]) << y;
            EXPECT_EQ(y == 5 ? 128 : 0xEE, dst.at(3, y)[2]) << y;
        }
    }
    testsupport::LogCapture logs;
    Bgr dst(4, 8);
    EXPECT_EQ(3, qelYuv444ToBgr888(nullptr, &dst.image));
    EXPECT_EQ(3, qelYuv444ToBgr888(&src.image, nullptr));
    EXPECT_TRUE(logs.messages().empty());
    EXPECT_EQ(3, qelYuv444ToBgr888Rows(&src.image, &dst.image, 4, 9));
    EXPECT_TRUE(logs.contains("src/qelBase/qel_color_base ") && logs.contains(" ret=3\n"));
    // Emptied after each logged refusal; otherwise the earlier line would satisfy the next
    // contains() check.
    logs.clear();
    // Copies only the descriptor, so it still points at the pixels of dst and the sentinel loop at
    // the end covers this call too. Stride 11 is one byte short of 4 pixels of 3 bytes.
    ZImage shortStride = dst.image;
    shortStride.stride[0] = 11;
    EXPECT_EQ(3, qelYuv444ToBgr888(&src.image, &shortStride));
    EXPECT_TRUE(logs.contains("src/qelBase/qel_color_base ") && logs.contains(" ret=3\n"));
    logs.clear();
    // Both images are 1 wide, so the width itself is refused and not a mismatch between the two.
    Planar444 narrow(1, 8);
    Bgr narrowDst(1, 8);
    EXPECT_EQ(3, qelYuv444ToBgr888(&narrow.image, &narrowDst.image));
    ZImage wrongDst = dst.image;
    // Format 2 also has 3 bytes per pixel, as in kVariants, so size and stride still fit and only
    // the format is wrong.
    wrongDst.dataType = 2;
    EXPECT_EQ(3, qelYuv444ToBgr888(&src.image, &wrongDst));
    ZImage wrongSrc = src.image;
    wrongSrc.dataType = 34;
    EXPECT_EQ(3, qelYuv444ToBgr888(&wrongSrc, &dst.image));
    Bgr shortDst(4, 6);
    EXPECT_EQ(3, qelYuv444ToBgr888(&src.image, &shortDst.image));
    // Covers the four calls since the last clear(): width, destination format, source format and
    // height are all refused without a log line.
    EXPECT_TRUE(logs.messages().empty());
    for (uint8_t b : dst.bytes()) {
        ASSERT_EQ(0xEE, b);
    }
}

} // namespace
