/*
 * Tests the luma level filter against a slow evaluation that follows its definition pixel by
 * pixel, and tests what it does with levels it cannot filter. Level owns the samples and guide and
 * wraps them in image headers. The filter works in place, so the tests compute the expected result
 * or save a copy before calling it. The fixture supplies the filter stage, its parameters and its
 * memory pool, and a test sets sigma, gain and base radius for the level it uses.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "qelBase/qel_image_buffer.h"
#include "singleFrameNR/nr_support.h"
#include "support/log_capture.h"
#include "threading/worker_pool.h"

namespace {

using nrtest::NRFixture;
using testsupport::LogCapture;

// Mirrors without repeating the edge sample: for n = 11, -1 becomes 1 and 13 becomes 7. It folds
// once only, so i may overshoot by at most n - 1. The filter reaches 3 samples out, which needs
// sides of at least 4.
int reflect101(int i, int n)
{
    return i < 0 ? -i : (i >= n ? 2 * (n - 1) - i : i);
}

// One level of the luma filter evaluated pixel by pixel from its definition.
std::vector<int16_t> directLevelFilter(const std::vector<int16_t>& in, const std::vector<int16_t>& guide, int w, int h,
                                       int sigma, int base, int gain, int maxValue)
{
    // Wide integers are needed because a patch distance can reach 9 * 65535, and times a strength
    // of 65535 that is about 3.9e10.
    auto P = [&](int x, int y) { return static_cast<long long>(in[reflect101(y, h) * w + reflect101(x, w)]); };
    int table[512];
    for (int i = 0; i < 512; ++i) {
        // Entry 0 is 127, and the entry at i = sigma is half of it, rounded to 64. With sigma 3
        // the entries are 0 from i = 8 on.
        table[i] = static_cast<int>(127.0 / (1.0 + std::pow(static_cast<double>(i) / sigma, 6.0)) + 0.5);
    }
    const int cx = w / 2;
    const int cy = h / 2;
    const int corner = static_cast<int>(std::sqrt(static_cast<double>(cx * cx + cy * cy)));
    // Results go to a copy, so a filtered pixel never feeds its neighbours, and pixels marked in
    // the guide keep their input.
    std::vector<int16_t> out = in;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (guide[y * w + x] != 0) {
                continue;
            }
            const int d = static_cast<int>(std::sqrt(static_cast<double>((x - cx) * (x - cx) + (y - cy) * (y - cy))));
            // The division is reached only with base <= d < corner, so the divisor is positive.
            // With base 3, corner 8 and gain 3000, d = 5 gives 1023 + 1977 * 2 / 5 = 1813. A
            // falling ramp truncates towards zero: base 20, corner 89 and gain 60 give 605 at d =
            // 50.
            const long long s = d < base ? 1023 : (d >= corner ? gain : 1023 + (gain - 1023) * (d - base) / (corner - base));
            long long sum = 0;
            long long wsum = 0;
            for (int dy = -2; dy <= 2; dy += 2) {
                for (int dx = -2; dx <= 2; dx += 2) {
                    long long dist = 0;
                    for (int i = -1; i <= 1; ++i) {
                        for (int j = -1; j <= 1; ++j) {
                            dist += std::llabs(P(x + dx + j, y + dy + i) - P(x + j, y + i));
                        }
                    }
                    // At strength 1023 the index is about a sixteenth of the distance: 40 gives
                    // (40920 + 512) / 16384 = 2.
                    const long long index = std::min<long long>(511, (dist * s + 512) / 16384);
                    sum += table[index] * P(x + dx, y + dy);
                    wsum += table[index];
                }
            }
            // Half the divisor is added so that the later truncation rounds to nearest. The centre
            // always adds 127 to wsum, so it is never zero. Float precision can decide the last
            // unit of a result that is compared for equality.
            float v = static_cast<float>(sum + wsum / 2) / static_cast<float>(wsum);
            v = std::min(std::max(v, 0.0f), static_cast<float>(maxValue));
            out[y * w + x] = static_cast<int16_t>(v);
        }
    }
    return out;
}

struct Level {
    // The guide starts as all zeros, which marks no pixel. Both headers point into the vectors, so
    // a copied Level would share the first one's samples.
    Level(int w, int h) : samples(static_cast<size_t>(w) * h), guideSamples(samples.size())
    {
        image = header(w, h, samples.data());
        guide = header(w, h, guideSamples.data());
    }
    static ZImage header(int w, int h, int16_t* data)
    {
        ZImage z{};
        z.dataType = 22;
        z.width = w;
        z.height = h;
        z.data[0] = data;
        // Strides are in bytes, two to a sample.
        z.stride[0] = 2 * w;
        return z;
    }
    std::vector<int16_t> samples;
    std::vector<int16_t> guideSamples;
    ZImage image;
    ZImage guide;
};

TEST_F(NRFixture, LevelFilterMatchesADirectEvaluation)
{
    // Level 1 of a ramp from the base radius 6 >> 1 = 3 to the corner (8) at gain 3000; a few star
    // pixels; samples near the 12-bit top so the clamp is reached.
    const int w = 14, h = 11;
    std::mt19937 rng(5);
    for (int sigma : {40, 3}) {
        Level level(w, h);
        std::uniform_int_distribution<int> value(3900, 4095);
        for (auto& s : level.samples) {
            s = static_cast<int16_t>(value(rng));
        }
        // Three different non-zero values, two of them at opposite corners of the level: any
        // non-zero guide sample keeps its pixel.
        level.guideSamples[2 * w + 5] = 3;
        level.guideSamples[10 * w + 13] = 1;
        level.guideSamples[0] = 255;
        params().ynrEnable[1] = 1;
        params().ynrBaseRadius = 6;
        nr.skySigma[1] = static_cast<uint8_t>(sigma);
        nr.radialGain[1] = 3000;
        const std::vector<int16_t> expected =
            directLevelFilter(level.samples, level.guideSamples, w, h, sigma, 3, 3000, 4095);
        ASSERT_EQ(0, nr.applyChannelNLM3x3(&level.image, &level.guide, 1, 12));
        EXPECT_EQ(expected, level.samples) << "sigma " << sigma;
    }
}

// A level of many bands on four workers: 12-bit noise, and the whole signed range with a
// radial gain of 60 towards the corners (strengths below 128, where saturated patch distances
// must be filtered from the samples).
TEST_F(NRFixture, BandsOnFourWorkersMatchADirectEvaluation)
{
    const int w = 150, h = 97;
    std::mt19937 rng(8);
    recreateWorkerPool(sharedWorkerPool(), 4);
    // With base 20 and corner 89, gain 60 brings the strength to 116 at distance 85 and 130 at
    // distance 84, so only the outermost pixels fall below 128.
    for (int gain : {1400, 60}) {
        Level level(w, h);
        std::uniform_int_distribution<int> noise(300, 700);
        std::uniform_int_distribution<int> any(-32768, 32767);
        for (auto& s : level.samples) {
            s = static_cast<int16_t>(gain == 60 ? any(rng) : noise(rng));
        }
        // Draws may repeat a position, so there are at most 40 marked pixels.
        for (int i = 0; i < 40; ++i) {
            level.guideSamples[static_cast<size_t>(rng() % (w * h))] = 1;
        }
        params().ynrEnable[0] = 1;
        params().ynrBaseRadius = 20;
        nr.skySigma[0] = 24;
        nr.radialGain[0] = gain;
        const int maxValue = gain == 60 ? 32767 : 4095;
        const std::vector<int16_t> expected =
            directLevelFilter(level.samples, level.guideSamples, w, h, 24, 20, gain, maxValue);
        ASSERT_EQ(0, nr.applyChannelNLM3x3(&level.image, &level.guide, 0, gain == 60 ? 15 : 12));
        EXPECT_EQ(expected, level.samples) << "gain " << gain;
    }
    // The pool is shared, so it is left with one worker for whatever runs next.
    recreateWorkerPool(sharedWorkerPool(), 1);
}

TEST_F(NRFixture, FlatLevelStaysFlat)
{
    Level level(9, 7);
    for (auto& s : level.samples) {
        s = 2345;
    }
    params().ynrEnable[0] = 1;
    nr.skySigma[0] = 12;
    // The distances are all 0 here, so even the highest strength gives index 0 and nine weights of
    // 127. Then (1143 * 2345 + 571) / 1143 truncates to 2345.
    nr.radialGain[0] = 65535;
    ASSERT_EQ(0, nr.applyLevelNLM(&level.image, &level.guide, 0, 12));
    EXPECT_EQ(std::vector<int16_t>(63, 2345), level.samples);
}

TEST_F(NRFixture, LevelsTheFilterCannotTakeStayAsTheyWere)
{
    params().ynrEnable[0] = 1;
    params().ynrEnable[2] = 0;
    nr.skySigma[0] = 10;
    nr.radialGain[0] = 1023;
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> value(0, 4095);
    struct Case {
        int w, h, level;
        uint8_t sigma;
        const char* log;
    };
    const Case cases[] = {
        {3, 10, 0, 10, "check_range: file(singleFrameNR), line("}, // narrower than 4
        {10, 2, 0, 10, "check_range: file(singleFrameNR), line("}, // lower than 4
        {10, 10, 0, 0, "check_error: file(singleFrameNR), line("},  // a zero sigma
        {10, 10, 2, 10, nullptr},                                    // a disabled level
    };
    // The sigma is written for the case's own level, and a new capture keeps the log lines of one
    // case from satisfying the next.
    for (const Case& c : cases) {
        Level level(c.w, c.h);
        for (auto& s : level.samples) {
            s = static_cast<int16_t>(value(rng));
        }
        const std::vector<int16_t> before = level.samples;
        nr.skySigma[c.level] = c.sigma;
        LogCapture log;
        EXPECT_EQ(0, nr.applyLevelNLM(&level.image, &level.guide, static_cast<uint8_t>(c.level), 12));
        EXPECT_EQ(before, level.samples) << c.w << " x " << c.h;
        if (c.log != nullptr) {
            EXPECT_TRUE(log.contains(c.log)) << c.log;
        }
    }
    // A level that is not s16 is refused.
    Level level(8, 8);
    // skySigma[0] is still 0 from the third case, which alone would give 0, so the 3 comes from
    // the data type.
    level.image.dataType = 24;
    LogCapture log;
    EXPECT_EQ(3, nr.applyLevelNLM(&level.image, &level.guide, 0, 12));
    EXPECT_TRUE(log.contains("check_error: file(singleFrameNR), line("));

    // A stage that was never given its parameter block refuses every filter.
    CSingleFrameNR bare;
    level.image.dataType = 22;
    EXPECT_EQ(0, bare.interpolateNoiseParams());
    EXPECT_EQ(3, bare.process(&level.image, 12, &level.image, &level.image));
    EXPECT_EQ(3, bare.applyLevelNLM(&level.image, &level.guide, 0, 12));
    EXPECT_EQ(3, bare.applyChannelNLM3x3(&level.image, &level.guide, 0, 12));
    EXPECT_EQ(3, bare.applyChromaLevelNLM3x3(&level.image, &level.image, &level.image, 0, 12));
}

TEST_F(NRFixture, PaddedCopyThatDoesNotFitLeavesTheLevel)
{
    // The 40 x 40 samples take 3200 bytes and would fit. With the filter's reach of 3 on each side
    // they become 46 x 46 samples, 4232 bytes, and do not.
    qelMemPool* small = qelMemPoolCreate(4096, "MEM_MGR", 0);
    nr.memPool = small;
    params().ynrEnable[0] = 1;
    nr.skySigma[0] = 10;
    Level level(40, 40);
    for (size_t i = 0; i < level.samples.size(); ++i) {
        // The content must not be flat, or a level that was filtered after all would look
        // untouched.
        level.samples[i] = static_cast<int16_t>(i * 37 % 4096);
    }
    const std::vector<int16_t> before = level.samples;
    LogCapture log;
    EXPECT_EQ(3, nr.applyChannelNLM3x3(&level.image, &level.guide, 0, 12));
    // The same failure gives 3 from the channel filter but 0 from the level call, which carries on
    // with the level unfiltered.
    EXPECT_EQ(0, nr.applyLevelNLM(&level.image, &level.guide, 0, 12));
    EXPECT_EQ(before, level.samples);
    EXPECT_TRUE(log.contains("check_error: file(singleFrameNR), line("));
    EXPECT_EQ(0, testsupport::poolBlocksInUse(small));
    // The stage gets its usual pool back before the small one is destroyed, so it never holds a
    // pointer to a destroyed pool.
    nr.memPool = pool;
    qelMemPoolDestroy(small);
}

} // namespace
