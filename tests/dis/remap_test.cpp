/*
 * Checks bilinear sampling of a float plane at positions taken from two maps. Positions are
 * rounded to 1/32 pixel and become integer coordinates plus a fraction index; the index picks four
 * weights from a table built at load, and coordinates outside the source repeat its edge. Results
 * are compared with a direct computation in double and with simple shifts, and the vector rows
 * with their scalar references on each Highway target the machine can run.
 */
#include <gtest/gtest.h>

#include "hwy/targets.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dis/qelDisRemap.h"

namespace {

using zorp::Mat;

// Checked first: static initialisation has already built the table.
TEST(RemapTable, BuiltAtLoadWithExactWeights)
{
    // This has to precede the calls to buildBilinearTable below, or it would no longer show that
    // the table existed beforehand.
    EXPECT_TRUE(dis::bilinearTableBuilt());
    const dis::BilinearWeights* t = dis::buildBilinearTable(1);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(dis::buildBilinearTable(0), nullptr);
    EXPECT_EQ(dis::buildBilinearTable(2), nullptr);
    for (int fy = 0; fy < 32; ++fy) {
        for (int fx = 0; fx < 32; ++fx) {
            const double x = fx / 32.0;
            const double y = fy / 32.0;
            // The weights run top left, top right, bottom left, bottom right. For fx = 8 and fy =
            // 16 they are 0.375, 0.125, 0.375, 0.125. Each is a multiple of 1/1024, which a float
            // holds exactly, so the test can ask for equality.
            const float* w = t[fy * 32 + fx].w;
            EXPECT_EQ(w[0], static_cast<float>((1 - y) * (1 - x)));
            EXPECT_EQ(w[1], static_cast<float>((1 - y) * x));
            EXPECT_EQ(w[2], static_cast<float>(y * (1 - x)));
            EXPECT_EQ(w[3], static_cast<float>(y * x));
        }
    }
}

Mat randomPlane(int h, int w, unsigned seed, float lo, float hi)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    Mat m(h, w, zorp::MAT_32F);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            m.at<float>(r, c) = d(rng);
        }
    }
    return m;
}

// Direct bilinear value at (x, y) quantised to 1/32 pixel, edge repeated.
double directBilinear(const Mat& src, double x, double y)
{
    const double X = std::round(x * 32.0);
    const double Y = std::round(y * 32.0);
    // Floor keeps the fraction between 0 and 31/32 for negative positions too: x = -0.25 gives X =
    // -8, cell -1 and fx = 24/32.
    const double fx = (X - 32.0 * std::floor(X / 32.0)) / 32.0;
    const double fy = (Y - 32.0 * std::floor(Y / 32.0)) / 32.0;
    const int sx = static_cast<int>(std::floor(X / 32.0));
    const int sy = static_cast<int>(std::floor(Y / 32.0));
    auto at = [&](int r, int c) {
        r = std::clamp(r, 0, src.rows - 1);
        c = std::clamp(c, 0, src.cols - 1);
        return static_cast<double>(src.at<float>(r, c));
    };
    return (1 - fy) * ((1 - fx) * at(sy, sx) + fx * at(sy, sx + 1)) + fy * ((1 - fx) * at(sy + 1, sx) + fx * at(sy + 1, sx + 1));
}

TEST(Remap, MatchesDirectBilinearInsideAndOutside)
{
    for (auto [h, w] : {std::pair{23, 37}, std::pair{70, 100}, std::pair{150, 130}}) {
        const Mat src = randomPlane(h, w, 7u + h, 0.0f, 255.0f);
        // Maps reaching 3 pixels beyond every edge.
        Mat mapX = randomPlane(h, w, 11u + h, -3.0f, w + 3.0f);
        Mat mapY = randomPlane(h, w, 13u + h, -3.0f, h + 3.0f);
        // Ties of the 1/32 rounding are the subject of their own test.
        for (Mat* m : {&mapX, &mapY}) {
            for (int r = 0; r < h; ++r) {
                for (int c = 0; c < w; ++c) {
                    float& x = m->at<float>(r, c);
                    // The reference rounds ties away from zero, while whole groups of 8 round them
                    // to even. Adding 1/1024 moves the scaled value by 1/32, which is enough to
                    // leave the tie.
                    if (std::fabs(x * 32.0f - std::trunc(x * 32.0f)) == 0.5f) {
                        x += 1.0f / 1024.0f;
                    }
                }
            }
        }
        Mat dst(h, w, zorp::MAT_32F);
        dst.setTo(-1.0);
        const int range[2] = {0, h};
        dis::remapImage(nullptr, src, dst, mapX, mapY, dis::remapBilinearBlock, dis::buildBilinearTable(1), range);
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                ASSERT_NEAR(dst.at<float>(r, c), directBilinear(src, mapX.at<float>(r, c), mapY.at<float>(r, c)), 2e-4)
                    << h << "x" << w << " at " << r << "," << c;
            }
        }
    }
}

TEST(Remap, ZeroAndHalfShiftsRowRangeAndSaturation)
{
    const int h = 9;
    const int w = 21;
    const Mat src = randomPlane(h, w, 3u, 0.0f, 255.0f);
    Mat u(h, w, zorp::MAT_32F);
    Mat v(h, w, zorp::MAT_32F);
    u.setTo(0.0);
    v.setTo(0.0);
    zorpVariationalRefinementImpl ref;
    // prepareRefinementBuffers is not called here, so the test sizes the maps for warpByFlow
    // itself.
    ref.warpMapX.create(h, w, zorp::MAT_32F);
    ref.warpMapY.create(h, w, zorp::MAT_32F);
    Mat dst(h, w, zorp::MAT_32F);
    dst.setTo(-7.0);
    ref.warpByFlow(dst, src, u, v, 2, 6);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            // Zero flow reproduces the source exactly; rows outside the range are untouched.
            EXPECT_EQ(dst.at<float>(r, c), (r >= 2 && r < 6) ? src.at<float>(r, c) : -7.0f);
        }
    }
    u.setTo(0.5);
    ref.warpByFlow(dst, src, u, v, 0, h);
    for (int c = 0; c < w; ++c) {
        const float right = src.at<float>(4, std::min(c + 1, w - 1));
        // A shift of 0.5 is fraction 16 of 32, so both weights are exactly 0.5 and equality holds.
        // The last column is mixed with itself.
        EXPECT_EQ(dst.at<float>(4, c), src.at<float>(4, c) * 0.5f + right * 0.5f);
    }
    // Beyond the int16 range the coordinate saturates onto the repeated edge.
    u.setTo(1.0e6);
    v.setTo(-1.0e6);
    ref.warpByFlow(dst, src, u, v, 0, h);
    EXPECT_EQ(dst.at<float>(5, 3), src.at<float>(0, w - 1));
}

TEST(Remap, TiesToEvenInWholeGroupsAwayFromZeroInTheTail)
{
    // 0.015625 * 32 = 0.5: fraction 0 in the block's groups of 8, fraction 1 in the rest.
    const int w = 11;
    float mx[w];
    float my[w];
    for (int c = 0; c < w; ++c) {
        mx[c] = 0.015625f;
        my[c] = 2.0f;
    }
    int16_t coord[2 * w];
    uint16_t frac[w];
    // The last argument is the number of leading elements whose ties go to even. The scaled 0.5
    // becomes 0 in the first 8 and 1 in the other 3.
    dis::remapConvertRow(mx, my, coord, frac, w, 8);
    for (int c = 0; c < w; ++c) {
        EXPECT_EQ(frac[c], c < 8 ? 0 : 1) << c;
        EXPECT_EQ(coord[2 * c], 0);
        EXPECT_EQ(coord[2 * c + 1], 2);
    }
    // Negative positions: floor through the arithmetic shift, fraction from the low bits.
    mx[0] = -0.25f; // -8 / 32
    dis::remapConvertRow(mx, my, coord, frac, 1, 0);
    EXPECT_EQ(coord[0], -1);
    // Cell -1 with fraction 24 stands for -1 + 24/32 = -0.25. The row fraction adds nothing, as y
    // is exactly 2.
    EXPECT_EQ(frac[0], 2 * 32 * 0 + 24);
}

TEST(Remap, VectorRowsGiveTheReferenceBytes)
{
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        std::mt19937 rng(42);
        std::uniform_real_distribution<float> pos(-40.0f, 140.0f);
        std::uniform_int_distribution<int> kind(0, 19);
        const Mat src = randomPlane(37, 101, 5u, 0.0f, 255.0f);
        const dis::BilinearWeights* table = dis::buildBilinearTable(1);
        for (int n = 1; n <= 67; ++n) {
            for (int offset : {0, 1, 3}) {
                // The furthest row ends at 3 + 67 = 70 of 80 elements; coordinate arrays are twice
                // as long because they hold x, y pairs.
                std::vector<float> mx(80), my(80);
                for (int i = 0; i < 80; ++i) {
                    for (float* m : {&mx[i], &my[i]}) {
                        // Four of the twenty kinds are special: a tie, a value far beyond int16 on
                        // either side, and NaN. Both conversions must turn each into the same
                        // integers.
                        const int k = kind(rng);
                        *m = k == 0 ? std::round(pos(rng) * 32.0f) / 32.0f + 1.0f / 64.0f // a tie
                           : k == 1 ? 1.0e12f
                           : k == 2 ? -1.0e12f
                           : k == 3 ? std::nanf("")
                           : pos(rng);
                    }
                }
                // The first value rounds n down to whole groups of 8, so 19 gives 16; with 0 every
                // tie goes away from zero.
                for (int evenTies : {n / 8 * 8, 0}) {
                    std::vector<int16_t> cC(160, 7), cV(160, 7);
                    std::vector<uint16_t> fC(80, 7), fV(80, 7);
                    dis::remapConvertRow(mx.data() + offset, my.data() + offset, cC.data() + 2 * offset, fC.data() + offset, n, evenTies);
                    dis::remapConvertRowVector(mx.data() + offset, my.data() + offset, cV.data() + 2 * offset, fV.data() + offset, n,
                                               evenTies);
                    // Both sides start from the same fill and whole arrays are compared, so a
                    // stray vector write outside the n elements shows up as well.
                    ASSERT_EQ(cC, cV) << n << " " << offset;
                    ASSERT_EQ(fC, fV) << n << " " << offset;
                    std::vector<float> dC(80, -1.0f), dV(80, -1.0f);
                    dis::remapSampleRow(src.ptr<float>(0), src.step, src.rows, src.cols, cC.data() + 2 * offset, fC.data() + offset,
                                        table, dC.data() + offset, n);
                    // Both samplers read the scalar coordinates and fractions, so a mismatch here
                    // comes from sampling and not from conversion.
                    dis::remapSampleRowVector(src.ptr<float>(0), src.step, src.rows, src.cols, cC.data() + 2 * offset,
                                              fC.data() + offset, table, dV.data() + offset, n);
                    ASSERT_EQ(std::memcmp(dC.data(), dV.data(), 80 * sizeof(float)), 0) << n << " " << offset;
                }
            }
        }
    }
    // Passing 0 ends the forced target, so later tests get the normal choice again.
    hwy::SetSupportedTargetsForTest(0);
}

} // namespace
