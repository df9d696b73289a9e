/*
 * Checks the area resize of 8-bit gray images along each route that the sizes select: plain copy,
 * whole-factor means, fractional weights and enlargement. Most tests fill a source with seeded
 * random pixels, resize it and recompute the result with the arithmetic of that route, often after
 * a pixel or two worked by hand. Destinations start out filled with a marker byte, which shows
 * whether padding, rows outside the band or the target of a refused call were written. The later
 * tests cover row bands, working memory from a pool, and the status codes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "imgproc/qel_resize.h"
#include "qelBase/qel_mem_static.h"
#include "support/log_capture.h"

namespace {

using testsupport::LogCapture;

// A computed pixel may equal the marker by chance, so one matching byte proves little;
// rowUntouched therefore asks for a whole row of them.
constexpr uint8_t kUntouched = 0xA5;

// An image header together with the buffer it points into. Copying a Gray would leave the copy's
// z.data[0] pointing at the first one's buffer, so the tests build each one in place.
struct Gray {
    std::vector<uint8_t> buf;
    ZImage z{};
    Gray(int w, int h, int pad = 0, uint32_t format = 9)
    {
        // Padding belongs to every row, including the last, and starts out as the marker like the
        // pixels.
        buf.assign(static_cast<size_t>(w + pad) * h, kUntouched);
        z.dataType = format;
        z.width = w;
        z.height = h;
        z.data[0] = buf.data();
        z.stride[0] = w + pad;
    }
    // There is no range check: x equal to the width reads the first padding byte, which the tests
    // use on purpose, and that needs a pad of at least 1.
    uint8_t& at(int x, int y) { return buf[static_cast<size_t>(y) * z.stride[0] + x]; }
    // Only visible pixels are drawn, so the padding keeps the marker, and a kernel that steps by
    // width instead of stride gives wrong pixels.
    void randomize(unsigned seed)
    {
        std::mt19937 rng(seed);
        for (int y = 0; y < z.height; ++y) {
            for (int x = 0; x < z.width; ++x) {
                at(x, y) = static_cast<uint8_t>(rng());
            }
        }
    }
    bool rowUntouched(int y)
    {
        for (int x = 0; x < z.width; ++x) {
            if (at(x, y) != kUntouched) {
                return false;
            }
        }
        // Padding is not looked at; tests that care about it check it themselves.
        return true;
    }
};

TEST(AreaResize, HalfSizeTakesTheRoundedTwoByTwoMean)
{
    Gray src(64, 48, 3);
    src.randomize(1);
    // The block 1, 2, 3, 3 gives (9 + 2) >> 2 = 2.
    src.at(0, 0) = 1;
    src.at(1, 0) = 2;
    src.at(0, 1) = 3;
    src.at(1, 1) = 3;
    // The paddings of source and destination differ, giving strides of 67 and 34, so neither can
    // stand in for the other.
    Gray dst(32, 24, 2);
    ASSERT_EQ(0, qelResizeAreaRows(nullptr, &src.z, &dst.z, 0, 24));
    EXPECT_EQ(2, dst.at(0, 0));
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 32; ++x) {
            const int sum = src.at(2 * x, 2 * y) + src.at(2 * x + 1, 2 * y) + src.at(2 * x, 2 * y + 1) +
                            src.at(2 * x + 1, 2 * y + 1);
            // The largest sum, 4 x 255 = 1020, gives 1022 >> 2 = 255, so no clamp is needed.
            ASSERT_EQ((sum + 2) >> 2, dst.at(x, y)) << x << "," << y;
        }
        EXPECT_EQ(kUntouched, dst.at(32, y));
    }
}

TEST(AreaResize, WholeFactorThreeRoundsTheMean)
{
    Gray src(90, 90);
    src.randomize(2);
    // Block (0, 0) sums to 13 and block (1, 0) to 14: 13 / 9 + 0.5 -> 1, 14 / 9 + 0.5 -> 2.
    const uint8_t b0[9] = {1, 1, 1, 1, 1, 2, 2, 2, 2};
    const uint8_t b1[9] = {1, 1, 1, 1, 2, 2, 2, 2, 2};
    for (int k = 0; k < 9; ++k) {
        // k runs through the block row by row: k = 5 is column 2 of row 1. The second block starts
        // three columns further right.
        src.at(k % 3, k / 3) = b0[k];
        src.at(3 + k % 3, k / 3) = b1[k];
    }
    Gray dst(30, 30);
    ASSERT_EQ(0, qelResizeAreaRows(nullptr, &src.z, &dst.z, 0, 30));
    EXPECT_EQ(1, dst.at(0, 0));
    EXPECT_EQ(2, dst.at(1, 0));
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 30; ++x) {
            int sum = 0;
            for (int k = 0; k < 9; ++k) {
                sum += src.at(3 * x + k % 3, 3 * y + k / 3);
            }
            // The sum is multiplied by a float reciprocal, not divided as an integer, to follow
            // the rounding of the tested path. A full block gives 2295 / 9 + 0.5 = 255.5, which
            // truncates to 255.
            ASSERT_EQ(static_cast<int>(static_cast<float>(sum) * (1.0f / 9.0f) + 0.5f), dst.at(x, y));
        }
    }
}

TEST(AreaResize, WholeFactorsFourAcrossTakeTheFloatMeanOfEachBlock)
{
    // Blocks 4 x 4 and 4 x 3 (areas 16 and 12); rows padded to an odd stride.
    for (const auto& [dw, dh] : {std::pair{16, 12}, std::pair{16, 16}}) {
        Gray src(64, 48, 5);
        src.randomize(9);
        // Block height: 48 / 12 = 4 and 48 / 16 = 3, while the width stays 4.
        const int by = 48 / dh;
        Gray dst(dw, dh, 1);
        ASSERT_EQ(0, qelResizeAreaRows(nullptr, &src.z, &dst.z, 0, dh));
        const float scale = 1.0f / static_cast<float>(4 * by);
        for (int y = 0; y < dh; ++y) {
            for (int x = 0; x < dw; ++x) {
                int sum = 0;
                for (int k = 0; k < 4 * by; ++k) {
                    sum += src.at(4 * x + k % 4, by * y + k / 4);
                }
                ASSERT_EQ(static_cast<int>(static_cast<float>(sum) * scale + 0.5f), dst.at(x, y))
                    << dw << "x" << dh << " at " << x << "," << y;
            }
            EXPECT_EQ(kUntouched, dst.at(dw, y));
        }
    }
}

TEST(AreaResize, VerticalOnlyShrinkRoundsHalfUp)
{
    // 100 x 100 into 100 x 50: iScaleX = 1, iScaleY = 2, a mean of two rows with + 0.5.
    Gray src(100, 100);
    src.randomize(3);
    // 1 and 2 average to 1.5, and with the added half this becomes 2; plain truncation would give
    // 1.
    src.at(0, 0) = 1;
    src.at(0, 1) = 2;
    Gray dst(100, 50);
    ASSERT_EQ(0, qelResizeAreaRows(nullptr, &src.z, &dst.z, 0, 50));
    EXPECT_EQ(2, dst.at(0, 0));
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 100; ++x) {
            const int sum = src.at(x, 2 * y) + src.at(x, 2 * y + 1);
            ASSERT_EQ(static_cast<int>(static_cast<float>(sum) * 0.5f + 0.5f), dst.at(x, y));
        }
    }
}

TEST(AreaResize, WeightTableOfAFractionalScale)
{
    // 100 into 40: scale 2.5. Destination 0 takes 0.4, 0.4, 0.2 of source cells 0, 1, 2;
    // destination 39 takes 0.2, 0.4, 0.4 of cells 97, 98, 99.
    std::vector<qelAreaWeight> table(200);
    // The 3 is the number of channels: both indices in the table are already multiplied by it, so
    // source cell 2 appears as 6 and destination cell 39 as 117.
    const int n = qelBuildAreaWeightTable(100, 40, 3, table.data(), 2.5);
    ASSERT_EQ(120, n); // three entries per destination cell
    const int src0[3] = {0, 1, 2};
    const float w0[3] = {0.4f, 0.4f, 0.2f};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(3 * src0[k], table[k].srcIndex);
        EXPECT_EQ(0, table[k].dstIndex);
        EXPECT_FLOAT_EQ(w0[k], table[k].weight);
    }
    const int srcLast[3] = {97, 98, 99};
    const float wLast[3] = {0.2f, 0.4f, 0.4f};
    for (int k = 0; k < 3; ++k) {
        // Entry 117 is the first of the last three. Destination 39 covers 97.5 to 100, so it takes
        // half of cell 97: 0.5 / 2.5 = 0.2.
        EXPECT_EQ(3 * srcLast[k], table[117 + k].srcIndex);
        EXPECT_EQ(3 * 39, table[117 + k].dstIndex);
        EXPECT_FLOAT_EQ(wLast[k], table[117 + k].weight);
    }
}

TEST(AreaResize, FractionalShrinkWeighsCoveredCells)
{
    Gray src(100, 100);
    const uint8_t columns[3] = {100, 200, 50};
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) {
            // All rows are alike, so the vertical weights, which add up to 1, leave the horizontal
            // result as it is.
            src.at(x, y) = x < 3 ? columns[x] : static_cast<uint8_t>(x);
        }
    }
    Gray dst(40, 40);
    ASSERT_EQ(0, qelResizeAreaRows(nullptr, &src.z, &dst.z, 0, 40));
    for (int y = 0; y < 40; ++y) {
        EXPECT_EQ(130, dst.at(0, y)) << y; // 0.4 x 100 + 0.4 x 200 + 0.2 x 50
    }
}

// The fractional path worked from its definition: weight tables per axis, horizontal sums in
// table order, row sums by destination row, single precision throughout.
TEST(AreaResize, FractionalShrinkFollowsTheWeightedSumsOnRandomPixels)
{
    struct Entry {
        int s, d;
        float w;
    };
    // Lists the source cells that each destination cell covers, in ascending order. For 97 into 41
    // the scale is about 2.366: cell 0 takes 0.423 of source 0, 0.423 of source 1 and 0.155 of
    // source 2.
    auto table = [](int srcLen, int dstLen) {
        const double scale = 1.0 / (static_cast<double>(dstLen) / static_cast<double>(srcLen));
        std::vector<Entry> t;
        for (int d = 0; d < dstLen; ++d) {
            const double f1 = d * scale, f2 = f1 + scale;
            const double cell = srcLen - f1 < scale ? srcLen - f1 : scale;
            // The last span ends at srcLen, one past the last cell, so s2 is held at srcLen - 1.
            // That cell then comes in whole through the last branch, where f2 - s2 is about 1.
            const int s2 = std::min(static_cast<int>(f2), srcLen - 1);
            const int s1 = std::min(static_cast<int>(f1) + 1, s2);
            // Slivers of up to a thousandth of a cell, such as rounding leaves when a border falls
            // on a whole number, get no entry.
            if (s1 - f1 > 0.001) {
                t.push_back({s1 - 1, d, static_cast<float>((s1 - f1) / cell)});
            }
            for (int k = s1; k < s2; ++k) {
                t.push_back({k, d, static_cast<float>(1 / cell)});
            }
            if (f2 - s2 > 0.001) {
                t.push_back({s2, d, static_cast<float>(std::min({f2 - s2, 1.0, cell}) / cell)});
            }
        }
        return t;
    };
    for (const auto& size : {std::pair{41, 29}, std::pair{13, 37}}) {
        const int dw = size.first, dh = size.second;
        Gray src(97, 61, 3);
        src.randomize(11);
        Gray dst(dw, dh, 2);
        ASSERT_EQ(0, qelResizeAreaRows(nullptr, &src.z, &dst.z, 0, dh));
        const auto xt = table(97, dw), yt = table(61, dh);
        std::vector<float> acc(dw, 0.0f);
        int cur = 0;
        // Compares one finished destination row. A failing ASSERT leaves only this lambda, not the
        // test.
        auto check = [&](int y) {
            for (int x = 0; x < dw; ++x) {
                const int expected = std::clamp(static_cast<int>(acc[x] + 0.5f), 0, 255);
                ASSERT_EQ(expected, dst.at(x, y)) << dw << "x" << dh << " at " << x << "," << y;
            }
        };
        for (const Entry& r : yt) {
            std::vector<float> h(dw, 0.0f);
            for (const Entry& c : xt) {
                const float t = c.w * static_cast<float>(src.at(c.s, r.s));
                // Product and sum are separate steps. A fused operation rounds only once and could
                // push a value across a half, changing the pixel.
                h[c.d] = h[c.d] + t;
            }
            // The entries are ordered by destination row, so a new r.d means that the row before
            // is complete. Its check has to come first, because the accumulator is then
            // overwritten rather than added to.
            if (r.d != cur) {
                check(cur);
                cur = r.d;
                for (int x = 0; x < dw; ++x) {
                    acc[x] = r.w * h[x];
                }
            } else {
                for (int x = 0; x < dw; ++x) {
                    const float t = r.w * h[x];
                    acc[x] = acc[x] + t;
                }
            }
        }
        // No later entry announces the end of the last row, so it is checked here.
        check(cur);
    }
}

TEST(AreaResize, FractionalBandsAndPoolMatchOneHeapCall)
{
    Gray src(64, 48);
    src.randomize(4);
    Gray whole(25, 19);
    ASSERT_EQ(0, qelResizeAreaRows(nullptr, &src.z, &whole.z, 0, 19));
    qelMemPool* pool = qelMemPoolCreate(1 << 16, "area", 4);
    ASSERT_NE(nullptr, pool);
    Gray split(25, 19);
    // The split falls inside a source row: destination row 8 starts at 8 x 48 / 19 = 20.2, so
    // source row 20 counts in both bands. The second call must weigh it afresh to match the single
    // call.
    ASSERT_EQ(0, qelResizeAreaRows(pool, &src.z, &split.z, 0, 8));
    // The end of the band is exclusive, so row 8 still holds the marker.
    EXPECT_TRUE(split.rowUntouched(8));
    ASSERT_EQ(0, qelResizeAreaRows(pool, &src.z, &split.z, 8, 19));
    EXPECT_EQ(0, pool->lUsed); // everything returned to the pool
    EXPECT_EQ(whole.buf, split.buf);
    qelMemPoolDestroy(pool);
}

TEST(AreaResize, WholeFactorBandWritesOnlyItsRows)
{
    Gray src(64, 48);
    src.randomize(5);
    Gray dst(16, 12);
    ASSERT_EQ(0, qelResizeAreaRows(nullptr, &src.z, &dst.z, 4, 8));
    for (int y = 0; y < 12; ++y) {
        // Rows 4 to 7 are written; the other eight must keep the marker.
        EXPECT_EQ(y < 4 || y >= 8, dst.rowUntouched(y)) << y;
    }
}

TEST(AreaResize, DoubleSizeRepeatsEachPixelAsABlock)
{
    Gray src(50, 50);
    src.randomize(6);
    Gray dst(100, 100);
    // The enlarging path writes every row, whatever the band.
    ASSERT_EQ(0, qelResizeAreaRows(nullptr, &src.z, &dst.z, 10, 11));
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 100; ++x) {
            ASSERT_EQ(src.at(x / 2, y / 2), dst.at(x, y)) << x << "," << y;
        }
    }
}

TEST(AreaResize, EnlargingInterpolatesBetweenCells)
{
    Gray src(2, 1);
    src.at(0, 0) = 10;
    src.at(1, 0) = 30;
    Gray dst(3, 1);
    ASSERT_EQ(0, qelResizeAreaRows(nullptr, &src.z, &dst.z, 0, 1));
    // The middle cell covers 0.67 to 1.33 of the source, an equal share of both pixels, hence 20;
    // the outer cells each lie within a single pixel.
    EXPECT_EQ((std::vector<uint8_t>{10, 20, 30}), dst.buf);
}

TEST(AreaResize, ShrinkAcrossEnlargeDownTakesTheEnlargingPath)
{
    // 100 x 50 into 50 x 100: columns 2x and 2x + 1 weigh 1024 each, rows repeat.
    Gray src(100, 50);
    src.randomize(7);
    Gray dst(50, 100);
    ASSERT_EQ(0, qelResizeAreaRows(nullptr, &src.z, &dst.z, 0, 100));
    for (int y = 0; y < 100; ++y) {
        for (int x = 0; x < 50; ++x) {
            // Fixed point: the two column weights add up to 2048, and so do the row weights.
            // Pixels 10 and 13 give r = 23552, then 1472 after the shift, 46 after the row weight,
            // and (46 + 2) >> 2 = 12, the mean 11.5 rounded up.
            const int r = 1024 * (src.at(2 * x, y / 2) + src.at(2 * x + 1, y / 2));
            const int expected = ((((r >> 4) * 2048) >> 16) + 2) >> 2;
            ASSERT_EQ(expected, dst.at(x, y)) << x << "," << y;
        }
    }
}

TEST(AreaResize, EqualSizesCopyWhateverTheBand)
{
    Gray src(20, 10, 4);
    src.randomize(8);
    Gray dst(20, 10, 1);
    // The band runs backwards, from 7 to 3, yet the call succeeds and fills all ten rows: with
    // equal sizes the band is not consulted. The strides, 24 and 21, differ, so the copy must go
    // row by row.
    ASSERT_EQ(0, qelResizeAreaRows(nullptr, &src.z, &dst.z, 7, 3));
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 20; ++x) {
            ASSERT_EQ(src.at(x, y), dst.at(x, y));
        }
    }
}

TEST(AreaResize, Rejections)
{
    Gray src(64, 48);
    Gray dst(32, 24);
    Gray rgb(32, 24, 64, 1);
    // A copy of the header only, so clearing its plane pointer leaves dst usable for the other
    // cases.
    ZImage noPlane = dst.z;
    noPlane.data[0] = nullptr;
    struct Case {
        const char* what;
        const ZImage* s;
        ZImage* d;
        int rowStart, rowEnd;
        int code;
        bool logged;
    };
    const Case cases[] = {
        {"null source", nullptr, &dst.z, 0, 24, 3, true},
        {"null destination", &src.z, nullptr, 0, 24, 3, true},
        {"destination without plane", &src.z, &noPlane, 0, 24, 3, true},
        {"empty band", &src.z, &dst.z, 5, 5, 3, true},
        {"negative start", &src.z, &dst.z, -2, 5, 3, true},
        {"end past height", &src.z, &dst.z, 0, 25, 3, true},
        {"not gray", &src.z, &rgb.z, 0, 24, 4, false},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case keeps one case's message from satisfying the next.
        LogCapture log;
        EXPECT_EQ(c.code, qelResizeAreaRows(nullptr, c.s, c.d, c.rowStart, c.rowEnd)) << c.what;
        // The refusal with code 4 is expected to leave no such line in the log, so for it the
        // condition must come out false.
        EXPECT_EQ(c.logged, log.contains("src/imgproc/qel_resize ") && log.contains("ret=3")) << c.what;
    }
    for (int y = 0; y < 24; ++y) {
        EXPECT_TRUE(dst.rowUntouched(y));
    }
}

TEST(AreaResize, MemoryThatCannotBeHadIsFive)
{
    // A pool too small for the weight tables (fractional path) or the coefficients (enlarging
    // path): 5 and nothing written.
    qelMemPool* pool = qelMemPoolCreate(2048, "tiny", 4);
    ASSERT_NE(nullptr, pool);
    Gray src(100, 100);
    Gray shrink(40, 40);
    // 100 into 40 is a factor of 2.5, which needs weight tables; the whole-factor routes would not
    // test this.
    EXPECT_EQ(5, qelResizeAreaRows(pool, &src.z, &shrink.z, 0, 40));
    Gray grow(300, 300);
    EXPECT_EQ(5, qelResizeAreaRows(pool, &src.z, &grow.z, 0, 300));
    for (int y = 0; y < 40; ++y) {
        EXPECT_TRUE(shrink.rowUntouched(y));
    }
    for (int y = 0; y < 300; ++y) {
        ASSERT_TRUE(grow.rowUntouched(y));
    }
    // The failing calls too must give back whatever they had taken from the pool.
    EXPECT_EQ(0, pool->lUsed);
    qelMemPoolDestroy(pool);
}

} // namespace
