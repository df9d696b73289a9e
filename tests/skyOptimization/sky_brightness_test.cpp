#include "skyOptimization/sky_brightness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "nocturnix/nocturnix_status.h"
#include "sky_test_image.h"
#include "threading/worker_pool.h"

namespace {

using skytest::Stage;
using skytest::TestImage;

constexpr float kTarget = 36.0f / 255.0f;

// The natural cubic spline worked in double: second derivatives from the tridiagonal system
// (Thomas algorithm), then the cubic of the interval, the identity outside the knots.
double splineAt(const std::vector<double>& x, const std::vector<double>& y, double f)
{
    const size_t n = x.size();
    if (f <= x[0] || f >= x[n - 1]) return f;
    std::vector<double> h(n - 1), m(n, 0.0), c(n, 0.0), d(n, 0.0);
    for (size_t j = 0; j + 1 < n; ++j) h[j] = x[j + 1] - x[j];
    for (size_t j = 1; j + 1 < n; ++j) {
        const double diag = 2 * (h[j - 1] + h[j]) - h[j - 1] * c[j - 1];
        c[j] = h[j] / diag;
        const double rhs = 6 * ((y[j + 1] - y[j]) / h[j] - (y[j] - y[j - 1]) / h[j - 1]);
        d[j] = (rhs - h[j - 1] * d[j - 1]) / diag;
    }
    for (size_t j = n - 2; j >= 1; --j) m[j] = d[j] - c[j] * m[j + 1];
    size_t j = 0;
    while (!(f <= x[j + 1])) ++j;
    const double a = x[j + 1] - f, b = f - x[j];
    return (m[j] * a * a * a + m[j + 1] * b * b * b) / (6 * h[j]) + (y[j] / h[j] - m[j] * h[j] / 6) * a +
           (y[j + 1] / h[j] - m[j + 1] * h[j] / 6) * b;
}

std::vector<uint8_t> curveForMean(int mean)
{
    const float x[3] = {0.0f, static_cast<float>(mean) * 0.003921569f, 1.0f};
    const float y[3] = {0.0f, kTarget, 1.0f};
    std::vector<uint8_t> table(256, 0xEE);
    EXPECT_EQ(buildSplineCurve(x, y, 3, table.data(), 8), NOCTURNIX_OK);
    return table;
}

TEST(SplineCurve, MeanAtTheTargetGivesTheIdentity)
{
    const std::vector<uint8_t> t = curveForMean(36);
    for (int i = 0; i < 256; ++i) ASSERT_NEAR(t[i], i, 1) << i;
}

TEST(SplineCurve, WorkedEntriesOfDarkAndBrightMeans)
{
    const std::vector<uint8_t> dark = curveForMean(10);
    EXPECT_EQ(dark[1], 3);
    EXPECT_EQ(dark[10], 36);
    EXPECT_EQ(dark[118], 254);
    for (int i = 119; i < 256; ++i) ASSERT_EQ(dark[i], 255) << i; // the overshoot is clamped
    const std::vector<uint8_t> bright = curveForMean(100);
    for (int i = 0; i <= 6; ++i) EXPECT_EQ(bright[i], 0) << i;
    EXPECT_EQ(bright[100], 36);
    EXPECT_EQ(bright[200], 161);
    EXPECT_EQ(bright[255], 255);
}

// Five knots, 8 to 16 bits: the table follows the spline worked in double within one code and
// passes through its inner knots; from the end knots outwards it is the identity.
TEST(SplineCurve, FollowsTheNaturalSplineThroughItsKnots)
{
    for (int bits : {8, 12, 16}) {
        const int e = (1 << bits) - 1;
        const float step = 1.0f / static_cast<float>(e);
        // Knots on table positions, so that each is tabulated exactly.
        const int at[5] = {e / 10, e / 4, e / 2, (e * 7) / 10, (e * 9) / 10};
        const float ys[5] = {0.05f, 0.4f, 0.55f, 0.6f, 0.97f};
        float xf[5];
        std::vector<double> xd, yd;
        for (int k = 0; k < 5; ++k) {
            xf[k] = static_cast<float>(at[k]) * step;
            xd.push_back(xf[k]);
            yd.push_back(ys[k]);
        }
        std::vector<uint16_t> t16(e + 1);
        std::vector<uint8_t> t8(e + 1);
        void* table = bits <= 8 ? static_cast<void*>(t8.data()) : static_cast<void*>(t16.data());
        ASSERT_EQ(buildSplineCurve(xf, ys, 5, table, bits), NOCTURNIX_OK);
        auto entry = [&](int i) { return bits <= 8 ? t8[i] : t16[i]; };
        for (int i = 0; i <= e; ++i) {
            const double f = static_cast<double>(static_cast<float>(i) * step);
            const double want = std::clamp(std::floor(splineAt(xd, yd, f) * e), 0.0, static_cast<double>(e));
            ASSERT_NEAR(entry(i), want, 1.0) << "bits " << bits << " entry " << i;
        }
        // Inner knots carry their y; the end knots already belong to the identity outside.
        for (int k = 1; k < 4; ++k) EXPECT_NEAR(entry(at[k]), std::floor(ys[k] * e), 1.0) << "knot " << k;
        for (int i : {0, at[0] / 2, at[0], at[4], e}) EXPECT_NEAR(entry(i), i, 1.0) << "identity at " << i;
    }
}

TEST(SplineCurve, TwoPointsGiveTheirLineAndRefusesBadKnots)
{
    const float x[2] = {0.25f, 0.75f}, y[2] = {0.5f, 0.5f};
    std::vector<uint8_t> t(256);
    ASSERT_EQ(buildSplineCurve(x, y, 2, t.data(), 8), NOCTURNIX_OK);
    for (int i = 0; i < 256; ++i) {
        const double f = i / 255.0;
        const double want = (f <= 0.25 || f >= 0.75) ? i : std::floor(0.5 * 255);
        ASSERT_NEAR(t[i], want, 1.0) << i;
    }
    const float flat[3] = {0.0f, 0.5f, 0.5f}, ys[3] = {0.0f, 0.5f, 1.0f};
    EXPECT_EQ(buildSplineCurve(flat, ys, 3, t.data(), 8), NOCTURNIX_ERR_ARGUMENT);
    EXPECT_EQ(buildSplineCurve(x, y, 1, t.data(), 8), NOCTURNIX_ERR_ARGUMENT);
    EXPECT_EQ(buildSplineCurve(x, y, 2, t.data(), 17), NOCTURNIX_ERR_ARGUMENT);
}

TEST(MeanLuma, ReadsTheSparseGridIn64Bits)
{
    // 600 x 520: every second column and row (600 / 256 = 2, 520 / 256 = 2).
    TestImage grid(ZIMAGE_FMT_GRAY8, 600, 520);
    for (int y = 0; y < 520; ++y)
        for (int x = 0; x < 600; ++x) grid.at<uint8_t>(x, y) = (x % 2 == 0 && y % 2 == 0) ? 10 : 200;
    unsigned int mean = 0;
    EXPECT_EQ(computeMeanLuma(grid.image, &mean), NOCTURNIX_OK);
    EXPECT_EQ(mean, 10u);
    // Below 256 every sample counts; the mean rounds down.
    TestImage small(ZIMAGE_FMT_NV21, 4, 2);
    const uint8_t v[8] = {0, 1, 2, 3, 4, 5, 6, 8};
    for (int i = 0; i < 8; ++i) small.at<uint8_t>(i % 4, i / 4) = v[i];
    EXPECT_EQ(computeMeanLuma(small.image, &mean), NOCTURNIX_OK);
    EXPECT_EQ(mean, 3u); // 29 / 8
    // 511 x 511 samples of 65535 sum beyond 2^32.
    TestImage deep(ZIMAGE_FMT_U16, 511, 511);
    deep.fill<uint16_t>(65535);
    EXPECT_EQ(computeMeanLuma(deep.image, &mean), NOCTURNIX_OK);
    EXPECT_EQ(mean, 65535u);
}

// An NV21 image whose luma averages `mean` over all its samples (64 x 48 reads every sample).
TestImage nv21WithMean(int mean, std::mt19937& rng)
{
    TestImage img(ZIMAGE_FMT_NV21, 64, 48, 3);
    std::uniform_int_distribution<int> off(-std::min(mean, 255 - mean), std::min(mean, 255 - mean));
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; x += 2) {
            const int d = off(rng);
            img.at<uint8_t>(x, y) = static_cast<uint8_t>(mean + d);
            img.at<uint8_t>(x + 1, y) = static_cast<uint8_t>(mean - d);
        }
    }
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 64; ++x) img.at<uint8_t>(x, y, 1) = static_cast<uint8_t>(x * 3 + y);
    return img;
}

TEST(ApplyBrightness, MovesTheMeanToTheTargetAndLeavesTheChroma)
{
    std::mt19937 rng(12);
    struct Case {
        int mean;
    } const cases[] = {{36}, {5}, {100}};
    // The rows are mapped in bands on the shared worker pool: one worker or four.
    for (int workers : {1, 4}) {
        recreateWorkerPool(sharedWorkerPool(), static_cast<size_t>(workers));
        for (const Case& k : cases) {
            Stage s;
            TestImage img = nv21WithMean(k.mean, rng);
            TestImage before = img;
            const std::vector<uint8_t> curve = curveForMean(k.mean);
            ASSERT_EQ(s.stage.applyBrightness(img.image, 8, kTarget), NOCTURNIX_OK);
            EXPECT_EQ(img.bytes(1), before.bytes(1)) << "chroma changed";
            for (int y = 0; y < 48; ++y) {
                for (int x = 0; x < 64; ++x) {
                    const uint8_t p = before.at<uint8_t>(x, y);
                    ASSERT_EQ(img.at<uint8_t>(x, y), curve[p]) << "mean " << k.mean;
                    if (k.mean == 36) {
                        ASSERT_NEAR(img.at<uint8_t>(x, y), p, 1);
                    }
                }
            }
            // A sample at the mean lands on the target level.
            EXPECT_EQ(curve[k.mean], 36);
            EXPECT_EQ(s.sink.dumps, (std::vector<skytest::RecordingSink::Dump>{{0, "applyBrightness"}}));
        }
    }
    recreateWorkerPool(sharedWorkerPool(), 1);
}

TEST(ApplyBrightness, BlackAndWhiteFramesGetAMonotoneCurve)
{
    for (int level : {0, 255}) {
        Stage s;
        TestImage img(ZIMAGE_FMT_GRAY8, 32, 24);
        img.fill<uint8_t>(static_cast<uint8_t>(level));
        img.at<uint8_t>(3, 3) = 40; // a star
        ASSERT_EQ(s.stage.applyBrightness(img.image, 8, kTarget), NOCTURNIX_OK);
        // The mean is taken as 1 or 254.
        const std::vector<uint8_t> curve = curveForMean(level == 0 ? 1 : 254);
        for (int i = 1; i < 256; ++i) ASSERT_LE(curve[i - 1], curve[i]) << level << " at " << i;
        EXPECT_EQ(curve[0], 0);
        EXPECT_EQ(curve[255], 255);
        EXPECT_EQ(img.at<uint8_t>(3, 3), curve[40]);
        EXPECT_EQ(img.at<uint8_t>(0, 0), curve[level]);
        if (level == 0) {
            EXPECT_GT(curve[40], 40) << "a black frame's stars are lifted";
        }
    }
}

// Bits above 8: the table is scaled to 2^bits - 1 and each sample takes the low byte of its
// entry, as the 8-bit luma indexes the first 256 entries.
TEST(ApplyBrightness, WiderTablesTakeTheLowByte)
{
    Stage s;
    TestImage img(ZIMAGE_FMT_GRAY8, 16, 8);
    img.fill<uint8_t>(36);
    img.at<uint8_t>(0, 0) = 255;
    ASSERT_EQ(s.stage.applyBrightness(img.image, 10, kTarget), NOCTURNIX_OK);
    // The mean is (127 x 36 + 255) / 128 = 37, rounded down; entry i of the 10-bit table is
    // 1023 x 0.003921569 x curve[(i x 255) / 1023], truncated.
    const std::vector<uint8_t> curve = curveForMean(37);
    auto entry = [&](int i) {
        const int k = static_cast<int>(static_cast<float>(i) * 255.0f * (1.0f / 1023.0f));
        return static_cast<int>(std::min(1023.0f * 0.003921569f * curve[k], 1023.0f));
    };
    EXPECT_EQ(img.at<uint8_t>(1, 0), entry(36) & 0xFF);
    EXPECT_EQ(img.at<uint8_t>(0, 0), entry(255) & 0xFF);
}

TEST(ApplyBrightness, RefusesWhatItCannotMap)
{
    Stage s;
    TestImage deep(ZIMAGE_FMT_U16, 8, 8);
    deep.fill<uint16_t>(300);
    const std::vector<uint8_t> before = deep.bytes(0);
    EXPECT_EQ(s.stage.applyBrightness(deep.image, 8, kTarget), NOCTURNIX_ERR_UNSUPPORTED);
    EXPECT_EQ(deep.bytes(0), before);
    EXPECT_TRUE(s.sink.dumps.empty());

    TestImage img(ZIMAGE_FMT_NV21, 8, 8);
    const std::vector<uint8_t> luma = img.bytes(0);
    EXPECT_EQ(s.stage.applyBrightness(img.image, 4, kTarget), NOCTURNIX_ERR_ARGUMENT); // table smaller than a byte
    EXPECT_EQ(s.stage.applyBrightness(img.image, 17, kTarget), NOCTURNIX_ERR_ARGUMENT);
    EXPECT_EQ(img.bytes(0), luma);
    ZImage empty = img.image;
    empty.data[0] = nullptr;
    EXPECT_EQ(s.stage.applyBrightness(empty, 8, kTarget), NOCTURNIX_ERR_ARGUMENT);
}

} // namespace
