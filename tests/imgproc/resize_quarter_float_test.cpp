/*
 * Checks the quarter-size reductions and the float bilinear resize against values worked by hand
 * or by a separate formula. The tests build ZImage descriptors over buffers they own, run a band
 * of rows from rowStart up to but not including rowEnd, and inspect the destination bytes.
 * Destinations start filled with one marker byte, so a comparison shows both what was written and
 * what was left alone. Return codes are paired with the captured log where it matters, because
 * some refusals are logged and others are silent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "imgproc/qel_resize_bilinear_V1.h"
#include "support/log_capture.h"

namespace {

using testsupport::LogCapture;

// A destination byte that still holds this value counts as not written; the whole-buffer
// comparisons after refused calls depend on the constructor having set it everywhere.
constexpr uint8_t kUntouched = 0xA5;

// One-plane image over its own buffer; rows `stride` bytes apart.
struct Plane {
    std::vector<uint8_t> buf;
    ZImage z{};
    // The padding is in bytes and becomes part of the stride: 16 gray pixels with pad 5 give
    // stride 21. z.data[0] points into the storage of buf. Moving a Plane keeps that pointer
    // right, but a copy's z stays aimed at the original's pixels until it is reset.
    Plane(uint32_t format, int w, int h, int bytesPerPixel, int pad = 0)
    {
        const int stride = w * bytesPerPixel + pad;
        buf.assign(static_cast<size_t>(stride) * h, kUntouched);
        z.dataType = format;
        z.width = w;
        z.height = h;
        z.data[0] = buf.data();
        z.stride[0] = stride;
    }
    // x counts bytes, not pixels, so callers with two-byte elements pass 2 * x and pick the
    // channel with `byte`.
    uint8_t& at(int x, int y, int byte = 0) { return buf[static_cast<size_t>(y) * z.stride[0] + x + byte]; }
    // The row offset is applied in bytes before the pointer is read as float, so the stride has to
    // be a multiple of 4; floatImage ensures this by padding in whole floats.
    float& f(int x, int y) { return reinterpret_cast<float*>(buf.data() + static_cast<size_t>(y) * z.stride[0])[x]; }
    // Fills the padding as well, so source samples taken from beyond the row would disturb the
    // result. The fixed seed makes a failure repeatable.
    void randomize(unsigned seed)
    {
        std::mt19937 rng(seed);
        for (auto& b : buf) {
            b = static_cast<uint8_t>(rng());
        }
    }
};

// Tells a logged refusal from a silent one. The two texts are looked up separately, the source
// name and the code.
bool loggedRet3(const LogCapture& log)
{
    return log.contains("src/imgproc/qel_resize_bilinear_V1 ") && log.contains("ret=3");
}

// ---- Quarter-size reductions ----

TEST(QuarterGray, CentralTwoByTwoMeanTruncated)
{
    Plane src(9, 64, 48, 1, 3);
    src.randomize(1);
    // Samples 1, 2, 2, 2 at the centre of block (0, 0) give 7 >> 2 = 1.
    src.at(1, 1) = 1;
    src.at(2, 1) = 2;
    src.at(1, 2) = 2;
    src.at(2, 2) = 2;
    Plane dst(9, 16, 12, 1, 5);
    ASSERT_EQ(0, qelDownscaleQuarterGray(&src.z, &dst.z, 0, 12));
    // The exact mean is 1.75, so rounding to nearest would give 2; expecting 1 pins the
    // truncation.
    EXPECT_EQ(1, dst.at(0, 0));
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 16; ++x) {
            // Destination pixel (x, y) stands for the 4 x 4 source block at (4x, 4y), and offsets
            // 1 and 2 pick its centre. The last pixel, (15, 11), reads columns 61 and 62 of rows
            // 45 and 46.
            const int sum = src.at(4 * x + 1, 4 * y + 1) + src.at(4 * x + 2, 4 * y + 1) + src.at(4 * x + 1, 4 * y + 2) +
                            src.at(4 * x + 2, 4 * y + 2);
            ASSERT_EQ(sum >> 2, dst.at(x, y)) << x << "," << y;
        }
        for (int pad = 16; pad < 21; ++pad) {
            EXPECT_EQ(kUntouched, dst.at(pad, y)); // the stride padding stays as it was
        }
    }
    // The outer ring of each block has no influence.
    Plane before = dst;
    // The copied descriptor still points at dst's pixels, which the second call overwrites;
    // resetting it ties `before` to its own saved bytes.
    before.z.data[0] = before.buf.data();
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            // Picks the twelve border samples of a block and spares the four in the centre. The
            // XOR changes each picked value, so an equal second result shows that they play no
            // part.
            if (x % 4 == 0 || x % 4 == 3 || y % 4 == 0 || y % 4 == 3) {
                src.at(x, y) ^= 0xFF;
            }
        }
    }
    ASSERT_EQ(0, qelDownscaleQuarterGray(&src.z, &dst.z, 0, 12));
    EXPECT_EQ(before.buf, dst.buf);
}

TEST(QuarterGray, TenByTenUsesOnlyWholeBlocksAndRefusesOtherSizes)
{
    Plane src(9, 10, 10, 1);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            // 10 / 4 leaves two whole blocks per direction and a remainder of two columns and
            // rows. Those hold 255, so if any of them entered a mean, the result would rise above
            // 8.
            src.at(x, y) = (x >= 8 || y >= 8) ? 255 : 8;
        }
    }
    Plane dst(9, 2, 2, 1);
    ASSERT_EQ(0, qelDownscaleQuarterGray(&src.z, &dst.z, 0, 2));
    EXPECT_EQ((std::vector<uint8_t>{8, 8, 8, 8}), dst.buf);

    Plane wrong(9, 3, 3, 1);
    LogCapture log;
    // A 3 x 3 destination would need the partial blocks. The size mismatch is refused with 3 but
    // without any log line, and nothing is written.
    EXPECT_EQ(3, qelDownscaleQuarterGray(&src.z, &wrong.z, 0, 3));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(std::vector<uint8_t>(9, kUntouched), wrong.buf);
}

TEST(QuarterGray, BandWritesOnlyItsRows)
{
    Plane src(9, 16, 16, 1);
    src.randomize(2);
    Plane dst(9, 4, 4, 1);
    ASSERT_EQ(0, qelDownscaleQuarterGray(&src.z, &dst.z, 2, 3));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            if (y == 2) {
                // Row 2 maps to source rows 4 * 2 + 1 = 9 and 10: a band uses absolute destination
                // rows and does not restart at the top of the source.
                const int sum = src.at(4 * x + 1, 9) + src.at(4 * x + 2, 9) + src.at(4 * x + 1, 10) + src.at(4 * x + 2, 10);
                EXPECT_EQ(sum >> 2, dst.at(x, y));
            } else {
                EXPECT_EQ(kUntouched, dst.at(x, y));
            }
        }
    }
}

TEST(QuarterGray, Rejections)
{
    Plane src(9, 16, 16, 1);
    Plane dst(9, 4, 4, 1);
    Plane nv(17, 16, 16, 1);
    ZImage noPlane = dst.z;
    noPlane.data[0] = nullptr;
    // `logged` separates the two kinds of refusal that share code 3: bad descriptors and bad bands
    // leave a log line, while an unsuitable format is turned down silently. An empty band counts
    // as an error here, unlike in the float resize.
    struct Case {
        const char* what;
        const ZImage* s;
        ZImage* d;
        int rowStart, rowEnd;
        bool logged;
    };
    const Case cases[] = {
        {"null source", nullptr, &dst.z, 0, 4, true},
        {"null destination", &src.z, nullptr, 0, 4, true},
        {"destination without plane", &src.z, &noPlane, 0, 4, true},
        {"empty band", &src.z, &dst.z, 2, 2, true},
        {"negative start", &src.z, &dst.z, -1, 2, true},
        {"end past height", &src.z, &dst.z, 0, 5, true},
        {"format 17 source", &nv.z, &dst.z, 0, 4, false},
    };
    // Format 17 with a plane-1 pointer so that it passes the descriptor check.
    nv.z.data[1] = nv.buf.data();
    nv.z.stride[1] = 16;
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(3, qelDownscaleQuarterGray(c.s, c.d, c.rowStart, c.rowEnd)) << c.what;
        EXPECT_EQ(c.logged, loggedRet3(log)) << c.what;
        if (!c.logged) {
            EXPECT_TRUE(log.lines().empty()) << c.what;
        }
    }
    EXPECT_EQ(std::vector<uint8_t>(16, kUntouched), dst.buf);
}

TEST(QuarterUV, ChannelsAveragedApartAndOrderKept)
{
    Plane src(41, 32, 8, 2, 4);
    src.randomize(3);
    // Pairs (10, 200) in the four central elements of block (0, 0).
    for (int y = 1; y <= 2; ++y) {
        for (int e = 1; e <= 2; ++e) {
            // With 10 in one byte and 200 in the other, a swap of the channels or a mean across
            // both (105) would show at once.
            src.at(2 * e, y, 0) = 10;
            src.at(2 * e, y, 1) = 200;
        }
    }
    Plane dst(41, 8, 2, 2, 2);
    ASSERT_EQ(0, qelDownscaleQuarterUV(&src.z, &dst.z, 0, 2));
    EXPECT_EQ(10, dst.at(0, 0, 0));
    EXPECT_EQ(200, dst.at(0, 0, 1));
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 8; ++x) {
            for (int c = 0; c < 2; ++c) {
                const int sum = src.at(2 * (4 * x + 1), 4 * y + 1, c) + src.at(2 * (4 * x + 2), 4 * y + 1, c) +
                                src.at(2 * (4 * x + 1), 4 * y + 2, c) + src.at(2 * (4 * x + 2), 4 * y + 2, c);
                ASSERT_EQ(sum >> 2, dst.at(2 * x, y, c)) << x << "," << y << "," << c;
            }
        }
        // Eight two-byte elements end at byte 16; bytes 16 and 17 are the row's padding.
        EXPECT_EQ(kUntouched, dst.at(16, y));
        EXPECT_EQ(kUntouched, dst.at(17, y));
    }
}

TEST(QuarterUV, RefusesADestinationThatIsNotTheQuarter)
{
    Plane src(41, 32, 8, 2);
    Plane gray(9, 32, 8, 1);
    // The only fitting size for 32 x 8 is 8 x 2. These are one column short, one row short and
    // half as wide.
    for (const auto& size : {std::pair{7, 2}, std::pair{8, 1}, std::pair{4, 2}}) {
        Plane dst(41, size.first, size.second, 2);
        LogCapture log;
        EXPECT_EQ(3, qelDownscaleQuarterUV(&src.z, &dst.z, 0, size.second));
        EXPECT_TRUE(log.lines().empty());
        EXPECT_EQ(std::vector<uint8_t>(dst.buf.size(), kUntouched), dst.buf);
    }
    Plane dst(41, 8, 2, 2);
    LogCapture log;
    EXPECT_EQ(3, qelDownscaleQuarterUV(&gray.z, &dst.z, 0, 2));
    // This has to be checked before the next call, which does log and shares the same capture.
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(3, qelDownscaleQuarterUV(&src.z, &dst.z, 1, 3));
    EXPECT_TRUE(loggedRet3(log));
}

// ---- Float bilinear resize ----

Plane floatImage(int w, int h, int padFloats = 0)
{
    Plane p(25, w, h, 4, 4 * padFloats);
    return p;
}

TEST(FloatResize, EqualSizesReproduceTheSource)
{
    Plane src = floatImage(13, 7, 2);
    src.z.data[0] = src.buf.data();
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> dist(-1e6f, 1e6f);
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 13; ++x) {
            src.f(x, y) = dist(rng);
        }
    }
    Plane dst = floatImage(13, 7, 3);
    dst.z.data[0] = dst.buf.data();
    // At equal sizes the scale is 1 and column x lands on x + 0.5 - 0.5 = x with weight 0, so the
    // comparison can be exact. The different paddings, 2 and 3 floats, show that each image is
    // walked by its own stride.
    ASSERT_EQ(0, qelResizeBilinearFloatRows(&src.z, &dst.z, 0, 7));
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 13; ++x) {
            ASSERT_EQ(src.f(x, y), dst.f(x, y));
        }
    }
}

TEST(FloatResize, SeventeenColumnsToThirtyFour)
{
    Plane src = floatImage(17, 1);
    src.z.data[0] = src.buf.data();
    for (int x = 0; x < 17; ++x) {
        src.f(x, 0) = static_cast<float>(x * x) + 0.5f;
    }
    Plane dst = floatImage(34, 3, 1);
    dst.z.data[0] = dst.buf.data();
    ASSERT_EQ(0, qelResizeBilinearFloatRows(&src.z, &dst.z, 0, 3));
    for (int y = 0; y < 3; ++y) { // one source row: every row is source row 0
        // The scale is 0.5. Column 0 falls at -0.25, where both taps are sample 0. Column 1 falls
        // at 0.25 and gives 0.5 + 0.25 * 1 = 0.75. Column 33 falls at 16.25, where the right tap
        // is held at 16, so it gives 256.5.
        EXPECT_EQ(src.f(0, 0), dst.f(0, y));
        EXPECT_EQ(src.f(0, 0) + 0.25f * (src.f(1, 0) - src.f(0, 0)), dst.f(1, y));
        EXPECT_EQ(src.f(16, 0), dst.f(33, y));
        // column 2: fx = 1.25, p = 0.75, x0 = 0, x1 = 1, wx = 0.75
        EXPECT_EQ(src.f(0, 0) + 0.75f * (src.f(1, 0) - src.f(0, 0)), dst.f(2, y));
    }
    EXPECT_EQ(0, std::memcmp(dst.buf.data() + 34 * 4, std::vector<uint8_t>(4, kUntouched).data(), 4));
}

TEST(FloatResize, VerticalWeightsAndEdges)
{
    Plane src = floatImage(1, 2);
    src.z.data[0] = src.buf.data();
    src.f(0, 0) = 0.0f;
    src.f(0, 1) = 8.0f;
    Plane dst = floatImage(1, 4);
    dst.z.data[0] = dst.buf.data();
    // Two rows into four put the rows at -0.25, 0.25, 0.75 and 1.25. The middle ones blend 0 and 8
    // into 2 and 6; the outer ones have both taps on one row and return it unchanged.
    ASSERT_EQ(0, qelResizeBilinearFloatRows(&src.z, &dst.z, 0, 4));
    EXPECT_EQ(0.0f, dst.f(0, 0));
    EXPECT_EQ(2.0f, dst.f(0, 1));
    EXPECT_EQ(6.0f, dst.f(0, 2));
    EXPECT_EQ(8.0f, dst.f(0, 3));
}

// Independent per-pixel form of the resize, each row computed afresh.
float referenceFloat(Plane& src, int dstW, int dstH, int x, int y)
{
    const int sw = src.z.width;
    const int sh = src.z.height;
    const float sx = static_cast<float>(sw) / static_cast<float>(dstW);
    const float fx = sx * (static_cast<float>(x) + 0.5f);
    const float p = fx - 0.5f;
    const int x0 = std::min(static_cast<int>(p), sw - 1);
    const int x1 = std::min(static_cast<int>(fx + 0.5f), sw - 1);
    const float wx = std::fabs(p - static_cast<float>(x0));
    const float sy = static_cast<float>(sh) / static_cast<float>(dstH);
    const float fy = sy * (static_cast<float>(y) + 0.5f);
    const float q = fy - 0.5f;
    const int y0 = std::min(static_cast<int>(q), sh - 1);
    const int y1 = std::min(static_cast<int>(fy + 0.5f), sh - 1);
    const float wy = std::fabs(q - static_cast<float>(y0));
    auto h = [&](int r) {
        const float a = src.f(x0, r);
        const float b = src.f(x1, r);
        const float t = wx * (b - a);
        return a + t;
    };
    const float top = (1.0f - wy) * h(y0);
    const float bottom = wy * h(y1);
    return top + bottom;
}

TEST(FloatResize, BandsMatchTheWholeImageAndTheFormula)
{
    // From 13 x 7, the first size enlarges both directions and the second reduces both.
    for (const auto& size : {std::pair{29, 19}, std::pair{5, 3}}) {
        Plane src = floatImage(13, 7);
        src.z.data[0] = src.buf.data();
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> dist(-100.0f, 100.0f);
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 13; ++x) {
                src.f(x, y) = dist(rng);
            }
        }
        const int w = size.first;
        const int h = size.second;
        Plane whole = floatImage(w, h, 1);
        whole.z.data[0] = whole.buf.data();
        Plane split = floatImage(w, h, 1);
        split.z.data[0] = split.buf.data();
        ASSERT_EQ(0, qelResizeBilinearFloatRows(&src.z, &whole.z, 0, h));
        // The cut falls at row 9 of 19 or row 1 of 3. The second band must start correctly without
        // anything the first call computed, and comparing whole buffers covers the padding too.
        ASSERT_EQ(0, qelResizeBilinearFloatRows(&src.z, &split.z, 0, h / 2));
        ASSERT_EQ(0, qelResizeBilinearFloatRows(&src.z, &split.z, h / 2, h));
        EXPECT_EQ(whole.buf, split.buf);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(referenceFloat(src, w, h, x, y), whole.f(x, y)) << x << "," << y;
            }
        }
    }
}

TEST(FloatResize, RejectionsWriteNothing)
{
    Plane src = floatImage(8, 8);
    src.z.data[0] = src.buf.data();
    Plane dst = floatImage(4, 4);
    dst.z.data[0] = dst.buf.data();
    ZImage noPlane = dst.z;
    noPlane.data[0] = nullptr;
    ZImage narrow = dst.z;
    // Four floats need 16 bytes per row, so a stride of 15 is one byte short.
    narrow.dataType = 0; // a size-only code: the descriptor check passes, the float stride check does not
    narrow.stride[0] = 15;
    ZImage zeroWidth = dst.z;
    zeroWidth.width = 0;
    // Code and logging vary separately here: missing images or planes give 3 without the log line,
    // bad strides, widths and ranges give 3 with it, and an empty or reversed band is a success
    // that does nothing.
    struct Case {
        const char* what;
        const ZImage* s;
        ZImage* d;
        int rowStart, rowEnd;
        int code;
        bool logged;
    };
    const Case cases[] = {
        {"null source", nullptr, &dst.z, 0, 4, 3, false},
        {"no destination plane", &src.z, &noPlane, 0, 4, 3, false},
        {"stride below a float row", &src.z, &narrow, 0, 4, 3, true},
        {"zero width", &src.z, &zeroWidth, 0, 4, 3, true},
        {"negative start", &src.z, &dst.z, -1, 4, 3, true},
        {"end past height", &src.z, &dst.z, 0, 5, 3, true},
        {"empty band", &src.z, &dst.z, 2, 2, 0, false},
        {"reversed band", &src.z, &dst.z, 3, 1, 0, false},
    };
    for (const Case& c : cases) {
        LogCapture log;
        EXPECT_EQ(c.code, qelResizeBilinearFloatRows(c.s, c.d, c.rowStart, c.rowEnd)) << c.what;
        EXPECT_EQ(c.logged, loggedRet3(log)) << c.what;
    }
    // The altered descriptors were copied from dst.z, so those that keep a plane still point at
    // this buffer and one comparison covers them.
    EXPECT_EQ(std::vector<uint8_t>(dst.buf.size(), kUntouched), dst.buf);
}

TEST(FloatResize, ScratchThatCannotBeHadIsFive)
{
    Plane src = floatImage(8, 8);
    src.z.data[0] = src.buf.data();
    Plane dst = floatImage(4, 4);
    dst.z.data[0] = dst.buf.data();
    ZImage huge = dst.z;
    huge.stride[0] = 2000000000; // a pitch whose scratch exceeds what one block can hold
    // The pitch still fits an int, so it is the scratch allocation that fails, reported as 5
    // rather than 3. The real buffer is only 64 bytes, so nothing may be written before that
    // failure.
    EXPECT_EQ(5, qelResizeBilinearFloatRows(&src.z, &huge, 0, 1));
    EXPECT_EQ(std::vector<uint8_t>(dst.buf.size(), kUntouched), dst.buf);
}

} // namespace
