/*
 * Checks pyramids of 16-bit samples: the sides of their levels, what the Gaussian and Laplacian
 * builds leave in them, and the way back to the full image. A test allocates the levels from a
 * pool, fills level 0 and builds in place; a Laplacian pyramid is then collapsed from the coarsest
 * level down to level 0. Reference images are created without the fixture's pool, so once the
 * pyramids are freed its count of blocks in use must be 0, which also exposes leaks on failing
 * paths.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "pyramid/pyramid_util.h"
#include "qelBase/qel_image_buffer.h"
#include "qelBase/qel_mem_static.h"
#include "qelBase/qel_pyramid.h"
#include "support/log_capture.h"
#include "support/pool_cells.h"

namespace {

using testsupport::poolBlocksInUse;

// The stride counts bytes and x counts samples, so the row is found on a byte pointer before the
// cast. The const covers only the image record; the returned sample can be written.
int16_t& at(const ZImage& image, int x, int y)
{
    return reinterpret_cast<int16_t*>(static_cast<unsigned char*>(image.data[0]) +
                                      static_cast<ptrdiff_t>(y) * image.stride[0])[x];
}

// The seed fixes the samples, so a failure can be repeated. maxValue must not exceed 32767, or the
// cast to int16_t would change the value.
void fillRandom(const ZImage& image, int maxValue, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> value(0, maxValue);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            at(image, x, y) = static_cast<int16_t>(value(rng));
        }
    }
}

// Gathers the samples without any row padding, so images with different strides can be compared
// directly.
std::vector<int16_t> samples(const ZImage& image)
{
    std::vector<int16_t> out;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            out.push_back(at(image, x, y));
        }
    }
    return out;
}

class PyramidUtil : public ::testing::Test {
protected:
    void SetUp() override { pool = qelMemPoolCreate(8 << 20, "MEM_MGR", 0); }
    void TearDown() override { qelMemPoolDestroy(pool); }
    qelMemPool* pool = nullptr;
};

TEST_F(PyramidUtil, LevelSidesAreHalvedAndRoundedUp)
{
    struct Case {
        int width, height, count;
        std::vector<std::pair<int, int>> sides;
    };
    // Each side becomes (side + 1) / 2 at the next level: 5 gives 3, 2, 1, and a side of 1 stays
    // 1. The pairs are width first, whereas allocPyramid takes the height first.
    const Case cases[] = {
        {5, 3, 4, {{5, 3}, {3, 2}, {2, 1}, {1, 1}}},
        {4001, 6, 4, {{4001, 6}, {2001, 3}, {1001, 2}, {501, 1}}},
        {4000, 8, 4, {{4000, 8}, {2000, 4}, {1000, 2}, {500, 1}}},
        {64, 48, 1, {{64, 48}}},
    };
    for (const Case& c : cases) {
        ZImage* pyr = nullptr;
        ASSERT_EQ(0, allocPyramid(&pyr, c.height, c.width, c.count, pool, 22));
        ASSERT_NE(nullptr, pyr);
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(c.sides[i].first, pyr[i].width) << c.width << " level " << i;
            EXPECT_EQ(c.sides[i].second, pyr[i].height) << c.width << " level " << i;
            EXPECT_EQ(22u, pyr[i].dataType);
            EXPECT_EQ(2 * pyr[i].width, pyr[i].stride[0]);
        }
        // Freeing also clears the caller's pointer, and the pool count shows that both the level
        // array and the levels went back.
        EXPECT_EQ(0, freePyramid(&pyr, c.count, pool));
        EXPECT_EQ(nullptr, pyr);
        EXPECT_EQ(0, poolBlocksInUse(pool));
    }
}

TEST_F(PyramidUtil, LaplacianThenCollapseGivesTheImageBack)
{
    // 15-bit samples; odd sides, sides too small for the pyramid steps at the coarse end, and
    // a single level.
    const std::pair<int, int> sizes[] = {{64, 48}, {37, 23}, {5, 3}, {2, 2}, {1, 1}, {9, 1}};
    for (int count : {4, 1}) {
        for (auto [w, h] : sizes) {
            ZImage* pyr = nullptr;
            ASSERT_EQ(0, allocPyramid(&pyr, h, w, count, pool, 22));
            fillRandom(pyr[0], 32767, static_cast<uint32_t>(w * 131 + h));
            const std::vector<int16_t> before = samples(pyr[0]);
            ASSERT_EQ(0, buildLaplacianPyramid(pyr, count));
            // The order matters: level i must already hold its restored image before it is
            // expanded into level i - 1. With a single level the loop does not run, and the build
            // itself must have left the samples alone.
            for (int i = count - 1; i > 0; --i) {
                // The upper limit equals the largest sample that fillRandom can give, so the clamp
                // cannot alter a correctly restored value.
                ASSERT_EQ(0, collapsePyramidLevel(&pyr[i], &pyr[i - 1], pool, 32767));
            }
            EXPECT_EQ(before, samples(pyr[0])) << w << " x " << h << ", " << count << " levels";
            freePyramid(&pyr, count, pool);
        }
    }
    EXPECT_EQ(0, poolBlocksInUse(pool));
}

TEST_F(PyramidUtil, LevelsHoldTheGaussianChainAndTheDetail)
{
    // Reference from the pyramid steps themselves: G1 = down(G0), ..., L0 = G0 - up(G1).
    const int w = 41, h = 30;
    ZImage g[4];
    int sw = w, sh = h;
    // The levels measure 41 x 30, 21 x 15, 11 x 8 and 6 x 4.
    for (auto& level : g) {
        level = qelCreateImage(sw, sh, 22);
        sw = (sw + 1) / 2;
        sh = (sh + 1) / 2;
    }
    fillRandom(g[0], 4095, 7);
    for (int i = 0; i < 3; ++i) {
        qelPyrDownS16(&g[i], &g[i + 1]);
    }
    ZImage up = qelCreateImage(w, h, 22);
    qelPyrUpS16(&g[1], &up);

    ZImage* gauss = nullptr;
    ZImage* lap = nullptr;
    ASSERT_EQ(0, allocPyramid(&gauss, h, w, 4, pool, 22));
    ASSERT_EQ(0, allocPyramid(&lap, h, w, 4, pool, 22));
    for (int y = 0; y < h; ++y) {
        // Copied row by row because the two images may have different strides. Both pyramids start
        // from the same level 0 as the reference.
        std::memcpy(&at(gauss[0], 0, y), &at(g[0], 0, y), 2 * w);
        std::memcpy(&at(lap[0], 0, y), &at(g[0], 0, y), 2 * w);
    }
    ASSERT_EQ(0, buildGaussianPyramid(gauss, 4));
    ASSERT_EQ(0, buildLaplacianPyramid(lap, 4));
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(samples(g[i]), samples(gauss[i])) << "Gaussian level " << i;
    }
    // The coarsest Laplacian level has nothing below it to subtract, so it stays the plain
    // Gaussian level, from which a collapse can start.
    EXPECT_EQ(samples(g[3]), samples(lap[3])) << "the residual";
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            ASSERT_EQ(static_cast<int16_t>(at(g[0], x, y) - at(up, x, y)), at(lap[0], x, y)) << x << "," << y;
        }
    }
    freePyramid(&gauss, 4, pool);
    freePyramid(&lap, 4, pool);
    for (auto& level : g) {
        qelFreeImage(&level);
    }
    qelFreeImage(&up);
}

TEST_F(PyramidUtil, CollapseClampsToZeroAndMaxValue)
{
    // A flat coarse level expands to itself: fine + 100, clamped to [0, 1000].
    ZImage coarse = qelCreateImage(2, 2, 22);
    ZImage fine = qelCreateImage(4, 3, 22);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            at(coarse, x, y) = 100;
        }
    }
    // The first row surrounds the lower limit: -101 + 100 is -1 and becomes 0. The second
    // surrounds the upper one: 901 + 100 is 1001 and becomes 1000. In the third, 32767 + 100 does
    // not fit in 16 bits, so a sum that wrapped would give 0 instead of 1000.
    const int16_t in[3][4] = {{-101, -100, -99, 0}, {899, 900, 901, 5000}, {-32768, 32767, 50, 1}};
    const int16_t out[3][4] = {{0, 0, 1, 100}, {999, 1000, 1000, 1000}, {0, 1000, 150, 101}};
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            at(fine, x, y) = in[y][x];
        }
    }
    ASSERT_EQ(0, collapsePyramidLevel(&coarse, &fine, pool, 1000));
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(out[y][x], at(fine, x, y)) << x << "," << y;
        }
    }
    EXPECT_EQ(std::vector<int16_t>(4, 100), samples(coarse));
    qelFreeImage(&coarse);
    qelFreeImage(&fine);
}

TEST_F(PyramidUtil, AllocationFailuresLeaveNothingBehind)
{
    testsupport::LogCapture log;
    qelMemPool* small = qelMemPoolCreate(64 * 1024, "MEM_MGR", 0);
    ASSERT_NE(nullptr, small);
    // The array and level 0 fit, level 1 does not; then the array alone does not fit.
    ZImage* pyr = reinterpret_cast<ZImage*>(&log);
    // Level 0 takes 200 x 150 x 2 = 60,000 of the pool's 65,536 bytes, and level 1 would need
    // 15,000 more.
    EXPECT_EQ(3, allocPyramid(&pyr, 150, 200, 4, small, 22));
    EXPECT_EQ(nullptr, pyr);
    EXPECT_EQ(0, poolBlocksInUse(small));
    // Level 0 of this size alone would take 2,000,000 bytes. A level count of 0 is answered with
    // the same code 3.
    EXPECT_EQ(3, allocPyramid(&pyr, 1000, 1000, 4, small, 22));
    EXPECT_EQ(3, allocPyramid(&pyr, 10, 10, 0, small, 22));
    EXPECT_TRUE(log.contains("check_error: file(pyramid_util), line("));
    // Freeing or building with a null pyramid succeeds and does nothing, so a caller can clean up
    // after a failed allocation without a check.
    EXPECT_EQ(0, freePyramid(&pyr, 4, small));
    EXPECT_EQ(0, freePyramid(nullptr, 4, small));
    EXPECT_EQ(0, buildLaplacianPyramid(nullptr, 4));
    EXPECT_EQ(0, buildGaussianPyramid(nullptr, 4));

    // The collapse's temporary does not fit: 5, the fine level unchanged.
    ZImage coarse = qelCreateImage(100, 100, 22);
    // An image of this size takes 80,000 bytes, more than the whole small pool.
    ZImage fine = qelCreateImage(200, 200, 22);
    fillRandom(coarse, 1000, 1);
    fillRandom(fine, 1000, 2);
    const std::vector<int16_t> before = samples(fine);
    EXPECT_EQ(5, collapsePyramidLevel(&coarse, &fine, small, 32767));
    EXPECT_EQ(before, samples(fine));
    EXPECT_EQ(0, poolBlocksInUse(small));
    qelFreeImage(&coarse);
    qelFreeImage(&fine);
    qelMemPoolDestroy(small);
}

} // namespace
