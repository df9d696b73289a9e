#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "threading/worker_pool.h"
#include "utils/image_util.h"

namespace {

// An image over its own buffer; planes of 4:2:0 formats get height / 2 chroma rows.
struct Img {
    Img(uint32_t format, int w, int h, int stride0, int stride1 = 0, uint8_t fill = 0)
    {
        std::memset(&img, 0, sizeof(img));
        img.dataType = format;
        img.width = w;
        img.height = h;
        img.stride[0] = stride0;
        img.stride[1] = stride1;
        plane[0].assign(static_cast<size_t>(stride0) * (h > 0 ? h : 0), fill);
        img.data[0] = plane[0].data();
        if (stride1 > 0) {
            plane[1].assign(static_cast<size_t>(stride1) * (h > 1 ? h / 2 : 1), fill);
            img.data[1] = plane[1].data();
        }
    }
    void pattern(uint8_t seed)
    {
        for (int p = 0; p < 2; ++p) {
            for (size_t i = 0; i < plane[p].size(); ++i) {
                plane[p][i] = static_cast<uint8_t>(seed + 7 * i + 31 * p);
            }
        }
    }
    uint16_t& u16(int x, int y) { return reinterpret_cast<uint16_t*>(plane[0].data() + y * img.stride[0])[x]; }
    std::vector<uint8_t> plane[2];
    ZImage img;
};

// Bytes [0, rowBytes) of each of `rows` rows of a plane equal the source's, the rest keep `fill`.
void expectPlaneCopied(const Img& dst, const Img& src, int p, int rows, int rowBytes, uint8_t fill, const char* what)
{
    const int ds = dst.img.stride[p];
    const int ss = src.img.stride[p];
    for (size_t i = 0; i < dst.plane[p].size(); ++i) {
        const int r = static_cast<int>(i / ds);
        const int c = static_cast<int>(i % ds);
        if (r < rows && c < rowBytes) {
            ASSERT_EQ(src.plane[p][static_cast<size_t>(r) * ss + c], dst.plane[p][i]) << what << " plane " << p;
        } else {
            ASSERT_EQ(fill, dst.plane[p][i]) << what << " plane " << p << " byte " << i;
        }
    }
}

TEST(CopyImageByFormat, FormatPairTable)
{
    struct Case {
        const char* what;
        uint32_t srcFormat, dstFormat;
        int bpp;   // bytes per pixel of the source
        int h;
        bool chroma;
        bool twoPlanes;
    };
    const Case cases[] = {
        {"gray to gray", 9, 9, 1, 4, false, false},
        {"gray into a 4:2:0 image copies only the luma", 9, 18, 1, 4, false, true},
        {"16-bit 4:2:0 to u16 keeps the luma", 8194, 24, 2, 4, false, true},
        {"16-bit 4:2:0 to s16 keeps the luma", 10, 22, 2, 4, false, true},
        {"16-bit 4:2:0 copies both planes", 8194, 8194, 2, 4, true, true},
        {"16-bit 4:2:0 V first", 11, 11, 2, 6, true, true},
        {"16-bit 4:2:0 of height 1 copies the luma row", 8193, 8193, 2, 1, false, true},
        {"NV21 to gray keeps the luma", 18, 9, 1, 4, false, true},
        {"NV21 copies both planes", 18, 18, 1, 4, true, true},
        {"NV12 copies both planes", 17, 17, 1, 6, true, true},
        {"NV21 of height 1 copies the luma row", 18, 18, 1, 1, false, true},
        {"s16", 22, 22, 2, 3, false, false},
        {"u16", 24, 24, 2, 3, false, false},
        {"float", 25, 25, 4, 3, false, false},
    };
    const int w = 6;
    for (const Case& c : cases) {
        const int rowBytes = w * c.bpp;
        Img src(c.srcFormat, w, c.h, rowBytes + 4, c.twoPlanes ? rowBytes + 2 : 0);
        src.pattern(11);
        Img dst(c.dstFormat, w, c.h, rowBytes + 6, c.twoPlanes ? rowBytes + 8 : 0, 0xEE);
        testsupport::LogCapture logs;
        ASSERT_EQ(0, copyImageByFormat(&dst.img, &src.img)) << c.what;
        EXPECT_TRUE(logs.messages().empty()) << c.what;
        EXPECT_EQ(c.dstFormat, dst.img.dataType) << c.what;
        expectPlaneCopied(dst, src, 0, c.h, rowBytes, 0xEE, c.what);
        if (c.twoPlanes) {
            expectPlaneCopied(dst, src, 1, c.chroma ? c.h / 2 : 0, rowBytes, 0xEE, c.what);
        }
    }
}

TEST(CopyImageByFormat, GrayWidensIntoSixteenBits)
{
    for (uint32_t dstFormat : {24u, 22u}) {
        Img src(9, 5, 3, 8);
        src.pattern(200);
        src.plane[0][0] = 200;
        src.plane[0][8 + 1] = 255;
        Img dst(dstFormat, 5, 3, 14, 0, 0xEE);
        ASSERT_EQ(0, copyImageByFormat(&dst.img, &src.img));
        EXPECT_EQ(200, dst.u16(0, 0));
        EXPECT_EQ(255, dst.u16(1, 1));
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                EXPECT_EQ(src.plane[0][y * 8 + x], dst.u16(x, y));
            }
            EXPECT_EQ(0xEEEE, dst.u16(5, y)) << "row padding";
        }
    }
}

TEST(CopyImageByFormat, RefusesUnsupportedSourceAndEmptyDestination)
{
    Img src(41, 4, 4, 8);
    src.pattern(3);
    Img dst(41, 4, 4, 8, 0, 0xEE);
    testsupport::LogCapture logs;
    EXPECT_EQ(4, copyImageByFormat(&dst.img, &src.img));
    ASSERT_EQ(1u, logs.messages().size());
    EXPECT_NE(std::string::npos, logs.messages()[0].find("check_error: file(image_util), line("));
    EXPECT_NE(std::string::npos, logs.messages()[0].find("), errorcode(4)\n"));
    expectPlaneCopied(dst, src, 0, 0, 0, 0xEE, "unsupported");

    logs.clear();
    Img gray(9, 4, 4, 4);
    Img empty(9, 4, 0, 4, 0, 0xEE);
    empty.img.height = 0;
    EXPECT_EQ(0, copyImageByFormat(&empty.img, &gray.img));
    EXPECT_TRUE(logs.messages().empty());
}

// The copy is the bypass path of the exported Process: caller frames are checked first.
TEST(CopyImageByFormat, RefusesMissingPlanesAndShortStrides)
{
    struct Case {
        const char* what;
        uint32_t srcFormat, dstFormat;
        void (*spoil)(ZImage& src, ZImage& dst);
    };
    const Case cases[] = {
        {"source plane 0 null", 18, 18, [](ZImage& s, ZImage&) { s.data[0] = nullptr; }},
        {"destination plane 0 null", 24, 24, [](ZImage&, ZImage& d) { d.data[0] = nullptr; }},
        {"source chroma null", 18, 18, [](ZImage& s, ZImage&) { s.data[1] = nullptr; }},
        {"destination chroma null", 8194, 8194, [](ZImage&, ZImage& d) { d.data[1] = nullptr; }},
        {"source stride short", 24, 24, [](ZImage& s, ZImage&) { s.stride[0] = 2 * 6 - 1; }},
        {"destination stride short", 8194, 8194, [](ZImage&, ZImage& d) { d.stride[0] = 2 * 6 - 1; }},
        {"chroma stride short", 18, 18, [](ZImage& s, ZImage&) { s.stride[1] = 5; }},
        {"widening into a short stride", 9, 24, [](ZImage&, ZImage& d) { d.stride[0] = 11; }},
        {"widening from a null plane", 9, 22, [](ZImage& s, ZImage&) { s.data[0] = nullptr; }},
        {"source with fewer rows", 22, 22, [](ZImage& s, ZImage&) { s.height = 3; }},
        {"float rows into a gray stride", 25, 9, [](ZImage&, ZImage& d) { d.stride[0] = 6; }},
        {"null source", 24, 24, nullptr},
    };
    for (const Case& c : cases) {
        Img src(c.srcFormat, 6, 4, 24, 24);
        src.pattern(5);
        Img dst(c.dstFormat, 6, 4, 24, 24, 0xEE);
        ZImage* srcArg = &src.img;
        if (c.spoil != nullptr) {
            c.spoil(src.img, dst.img);
        } else {
            srcArg = nullptr;
        }
        testsupport::LogCapture logs;
        EXPECT_EQ(3, copyImageByFormat(&dst.img, srcArg)) << c.what;
        ASSERT_EQ(1u, logs.messages().size()) << c.what;
        EXPECT_NE(std::string::npos, logs.messages()[0].find("), errorcode(3)\n")) << c.what;
        expectPlaneCopied(dst, src, 0, 0, 0, 0xEE, c.what);
        expectPlaneCopied(dst, src, 1, 0, 0, 0xEE, c.what);
    }
    // A destination stride that holds the source's bytes per pixel is accepted.
    Img src(25, 6, 4, 24);
    src.pattern(9);
    Img dst(9, 6, 4, 24, 0, 0xEE);
    EXPECT_EQ(0, copyImageByFormat(&dst.img, &src.img));
    expectPlaneCopied(dst, src, 0, 4, 24, 0xEE, "float into gray");
}

struct S16 {
    S16(uint32_t format, int w, int h, int strideElems) : pixels(static_cast<size_t>(strideElems) * h)
    {
        std::memset(&img, 0, sizeof(img));
        img.dataType = format;
        img.width = w;
        img.height = h;
        img.stride[0] = 2 * strideElems;
        img.data[0] = pixels.data();
    }
    int16_t& at(int x, int y) { return pixels[static_cast<size_t>(y) * (img.stride[0] / 2) + x]; }
    std::vector<int16_t> pixels;
    ZImage img;
};

TEST(SubtractImage, WrapsAround)
{
    struct Case {
        int16_t a, b, out;
    };
    const Case cases[] = {{100, 200, -100}, {-32768, 1, 32767}, {32767, -1, -32768}, {-5, -5, 0}};
    for (const Case& c : cases) {
        S16 a(22, 1, 1, 1), b(22, 1, 1, 1);
        a.at(0, 0) = c.a;
        b.at(0, 0) = c.b;
        EXPECT_EQ(0, subtractImage(&a.img, &b.img));
        EXPECT_EQ(c.out, a.at(0, 0)) << c.a << " - " << c.b;
        EXPECT_EQ(c.b, b.at(0, 0));
    }
}

TEST(SubtractImage, RefusesAnUnsignedSubtrahend)
{
    S16 a(22, 4, 2, 4), b(24, 4, 2, 4);
    std::fill(a.pixels.begin(), a.pixels.end(), 100);
    std::fill(b.pixels.begin(), b.pixels.end(), 7);
    testsupport::LogCapture logs;
    EXPECT_EQ(4, subtractImage(&a.img, &b.img));
    ASSERT_EQ(1u, logs.messages().size());
    EXPECT_NE(std::string::npos, logs.messages()[0].find("check_error: file(image_util), line("));
    EXPECT_NE(std::string::npos, logs.messages()[0].find("errorcode(4)\n"));
    for (int16_t v : a.pixels) {
        EXPECT_EQ(100, v);
    }
    // a's own format is not examined.
    S16 u(24, 4, 2, 4), s(22, 4, 2, 4);
    std::fill(u.pixels.begin(), u.pixels.end(), 9);
    std::fill(s.pixels.begin(), s.pixels.end(), 4);
    EXPECT_EQ(0, subtractImage(&u.img, &s.img));
    EXPECT_EQ(5, u.at(3, 1));
}

// Tiles of 8 rows on a four-worker pool, each image addressed with its own stride; only
// b's width and height are subtracted.
TEST(SubtractImage, WholeImageOnTheSharedPool)
{
    for (size_t workers : {1u, 4u}) {
        recreateWorkerPool(sharedWorkerPool(), workers);
        const int w = 64, h = 45;
        S16 a(22, w, h, w + 5), b(22, w, h, w + 2);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w + 5; ++x) {
                a.at(x, y) = static_cast<int16_t>(1000 * y - 37 * x);
            }
            for (int x = 0; x < w + 2; ++x) {
                b.at(x, y) = static_cast<int16_t>(30000 - 11 * x * y);
            }
        }
        subtractImageS16(&b.img, &a.img);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w + 5; ++x) {
                const int expected = x < w ? 1000 * y - 37 * x - (30000 - 11 * x * y) : 1000 * y - 37 * x;
                ASSERT_EQ(static_cast<int16_t>(expected), a.at(x, y)) << workers << " workers " << x << "," << y;
            }
        }
    }
    recreateWorkerPool(sharedWorkerPool(), 1);
}

// Reflect-101 index of the padded image.
int reflect(int i, int n)
{
    if (i < 0) {
        return -i;
    }
    return i > n - 1 ? 2 * (n - 1) - i : i;
}

TEST(PadImageReflect, RowOfFour)
{
    Img src(22, 4, 1, 8);
    for (int x = 0; x < 4; ++x) {
        src.u16(x, 0) = static_cast<uint16_t>(x + 1);
    }
    Img dst(22, 10, 1, 24, 0, 0xEE);
    ASSERT_EQ(0, padImageReflect(&dst.img, &src.img, {3, 0}, {3, 0}));
    const uint16_t expected[10] = {4, 3, 2, 1, 2, 3, 4, 3, 2, 1};
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(expected[x], dst.u16(x, 0)) << x;
    }
    EXPECT_EQ(0xEEEE, dst.u16(10, 0));
}

TEST(PadImageReflect, AllFourBorders)
{
    for (uint32_t format : {22u, 24u}) {
        const int w = 5, h = 4, l = 2, t = 3, r = 4, b = 1;
        Img src(format, w, h, 2 * w + 6);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                src.u16(x, y) = static_cast<uint16_t>(100 * y + x + (format == 22 ? 0xF000 : 0));
            }
        }
        const int W = l + w + r, H = t + h + b;
        Img dst(format, W, H, 2 * W + 4, 0, 0xEE);
        ASSERT_EQ(0, padImageReflect(&dst.img, &src.img, {l, t}, {r, b}));
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                EXPECT_EQ(src.u16(reflect(x - l, w), reflect(y - t, h)), dst.u16(x, y)) << x << "," << y;
            }
        }
    }
}

TEST(PadImageReflect, Refusals)
{
    struct Case {
        const char* what;
        uint32_t format;
        int l, t, r, b;
    };
    const Case cases[] = {
        {"gray source", 9, 1, 1, 1, 1},         {"float source", 25, 1, 1, 1, 1},
        {"left equal to the width", 22, 4, 0, 0, 0}, {"right above the width", 24, 0, 0, 5, 0},
        {"top equal to the height", 22, 0, 3, 0, 0}, {"bottom equal to the height", 24, 0, 0, 0, 3},
        {"negative border", 22, -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Img src(c.format, 4, 3, 16);
        Img dst(c.format, 16, 12, 40, 0, 0xEE);
        testsupport::LogCapture logs;
        EXPECT_EQ(4, padImageReflect(&dst.img, &src.img, {c.l, c.t}, {c.r, c.b})) << c.what;
        ASSERT_EQ(1u, logs.messages().size()) << c.what;
        EXPECT_NE(std::string::npos, logs.messages()[0].find("errorcode(4)\n")) << c.what;
        expectPlaneCopied(dst, src, 0, 0, 0, 0xEE, c.what);
    }
    // The widest borders the interior allows.
    Img src(22, 4, 3, 8);
    Img dst(22, 10, 7, 20);
    EXPECT_EQ(0, padImageReflect(&dst.img, &src.img, {3, 2}, {3, 2}));
}

// The 'A' glyph as drawn: rows 0 to 15 of the cell.
const char* const kGlyphA[16] = {
    "........", "........", "........", "...#....", "..#.#...", ".#...#..", "#.....#.", "#.....#.",
    "#######.", "#.....#.", "#.....#.", "#.....#.", "#.....#.", "........", "........", "........",
};

TEST(DrawString, LetterCellAtTheCentre)
{
    Img image(24, 64, 32, 2 * 64 + 8, 0, 0xEE);
    drawString("A", &image.img, 10);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 68; ++x) {
            const bool inCell = y >= 16 && x >= 32 && x < 40;
            uint16_t expected = 0xEEEE;
            if (inCell) {
                expected = kGlyphA[y - 16][x - 32] == '#' ? 1023 : 0;
            }
            ASSERT_EQ(expected, image.u16(x, y)) << x << "," << y;
        }
    }
}

TEST(DrawString, BlankCellsAndNextPositions)
{
    // A control character, the space, code 127 and a code above 127 all draw a blank cell.
    Img image(24, 96, 32, 192, 0, 0xEE);
    drawString("\x01 \x7f\xc3" "A", &image.img, 10);
    for (int i = 0; i < 4; ++i) {
        for (int y = 16; y < 32; ++y) {
            for (int x = 48 + 8 * i; x < 56 + 8 * i; ++x) {
                ASSERT_EQ(0, image.u16(x, y)) << "cell " << i << " " << x << "," << y;
            }
        }
    }
    EXPECT_EQ(1023, image.u16(48 + 32 + 3, 19)) << "the fifth cell holds the A";
    EXPECT_EQ(0xEEEE, image.u16(47, 20));
    EXPECT_EQ(0xEEEE, image.u16(48, 15));
}

TEST(DrawString, InkValue)
{
    struct Case {
        int bits;
        uint16_t ink;
    };
    // 2^bits - 1 truncated to an int with saturation, then its low 16 bits.
    const Case cases[] = {{16, 65535}, {1, 1}, {12, 4095}, {17, 0xFFFF}, {40, 0xFFFF}, {0, 0}, {-3, 0}};
    uint8_t solid[16];
    std::memset(solid, 0xFF, sizeof(solid));
    for (const Case& c : cases) {
        Img image(24, 16, 16, 32);
        drawChar(&image.img, solid, 0, c.bits);
        EXPECT_EQ(c.ink, image.u16(8, 8)) << c.bits;
    }
}

TEST(DrawString, CellsClippedAtTheImageEdge)
{
    // A 20 x 20 image: the first cell starts at (10, 10) and loses its last 6 rows; the second
    // starts at column 18 and keeps only 2 columns. The stride padding is never written.
    Img image(24, 20, 20, 2 * 20 + 8, 0, 0xEE);
    drawString("HH", &image.img, 16);
    EXPECT_EQ(65535, image.u16(10, 13));
    EXPECT_EQ(65535, image.u16(18, 13));
    EXPECT_EQ(0, image.u16(19, 13));
    for (int y = 0; y < 20; ++y) {
        for (int x = 20; x < 24; ++x) {
            ASSERT_EQ(0xEEEE, image.u16(x, y));
        }
    }
}

} // namespace
