/*
 * Runs the whole noise reduction on raw and YUV images and checks it by measured noise, by exact
 * equality where nothing may change, and by return codes. The method parameter picks the road: 2
 * for raw images, 1 for YUV ones, 0 for none. Images are filtered in place, so the tests keep
 * copies or measure the noise before and after. Two smaller groups cover splitting and merging the
 * chroma pairs, and the sky step that calls the filter behind an enabling parameter.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "singleFrameNR/nr_support.h"
#include "skyOptimization/sky_optimization.h"
#include "support/log_capture.h"

namespace {

using nrtest::addNoise;
using nrtest::Image;
using nrtest::NRFixture;
using nrtest::stddev;
using testsupport::LogCapture;

class NRRoad : public NRFixture {
protected:
    void SetUp() override
    {
        // The base set-up comes first because it provides `block` and `nr`. The ISO index must be
        // set before the interpolation that derives the level sigmas from it.
        NRFixture::SetUp();
        // Sample tuning at its fourth ISO knee (sigmas 20, 14, 10, 6 by level).
        block->auxgainknee.isoIndex = 3.0f;
        ASSERT_EQ(0, nr.interpolateNoiseParams());
    }
    // Standard deviation of the samples of one Bayer colour phase inside [margin, side - margin).
    static double phaseNoise(const std::vector<uint16_t>& s, int w, int h, int margin)
    {
        std::vector<double> v;
        // Steps of 2 from `margin` stay on one phase, so differences between colours do not count
        // as noise. The parity of the margin picks the phase: 4 gives even rows and columns, 44 x
        // 28 samples in a 96 x 64 image.
        for (int y = margin; y < h - margin; y += 2) {
            for (int x = margin; x < w - margin; x += 2) {
                v.push_back(s[static_cast<size_t>(y) * w + x]);
            }
        }
        return stddev(v);
    }
};

TEST_F(NRRoad, RawRoadLowersTheNoiseAndKeepsAFlatImage)
{
    const int w = 96, h = 64;
    Image raw(w, h, 24, 1000);
    Image sky(w, h, 9, 255);
    Image star(w, h, 9, 0);
    ASSERT_EQ(0, nr.process(&raw.img, 12, &sky.img, &star.img));
    EXPECT_EQ(std::vector<uint16_t>(w * h, 1000), raw.samples) << "a flat image stays flat";

    // Reuses the image that the first run left flat at 1000, so the spread measured next comes
    // from the added noise alone.
    addNoise(raw.samples, 40.0, 1, 4095);
    const double before = phaseNoise(raw.samples, w, h, 4);
    ASSERT_EQ(0, nr.process(&raw.img, 12, &sky.img, &star.img));
    const double after = phaseNoise(raw.samples, w, h, 4);
    EXPECT_LT(after, 0.5 * before) << before << " -> " << after;
}

TEST_F(NRRoad, DisabledLevelsGiveTheInputBack)
{
    for (auto& e : params().ynrEnable) {
        e = 0;
    }
    // Odd sides do not halve evenly, 37 into 19 and 18 and 29 into 15 and 14, yet each sample must
    // come back exactly.
    const int w = 37, h = 29;
    Image raw(w, h, 24);
    std::mt19937 rng(2);
    std::uniform_int_distribution<int> value(0, 4095);
    for (auto& s : raw.samples) {
        s = static_cast<uint16_t>(value(rng));
    }
    const std::vector<uint16_t> before = raw.samples;
    Image sky(w, h, 9, 255);
    Image star(w, h, 9, 0);
    ASSERT_EQ(0, nr.process(&raw.img, 12, &sky.img, &star.img));
    EXPECT_EQ(before, raw.samples);
}

TEST_F(NRRoad, RefusalsLeaveTheImageUntouched)
{
    const int w = 32, h = 24;
    Image raw(w, h, 24, 500);
    addNoise(raw.samples, 30.0, 4, 4095);
    const std::vector<uint16_t> before = raw.samples;
    Image sky(w, h, 9, 255);
    Image star(w, h, 9, 0);
    // Half as wide as the image, to stand in for a star mask of the wrong size.
    Image smallMask(w / 2, h, 9, 0);
    qelMemPool* tiny = qelMemPoolCreate(4096, "MEM_MGR", 0);
    struct Case {
        const char* what;
        int method;
        uint32_t bits;
        const ZImage* sky;
        const ZImage* star;
        qelMemPool* pool;
        // Expected return code. Method 0 is not an error: it gives 0 and leaves the image alone.
        int code;
    };
    const Case cases[] = {
        {"no method", 0, 12, &sky.img, &star.img, pool, 0},
        {"null sky mask", 2, 12, nullptr, &star.img, pool, 3},
        {"null star mask", 2, 12, &sky.img, nullptr, pool, 3},
        {"16-bit data", 2, 16, &sky.img, &star.img, pool, 4},
        {"mask of another size", 2, 12, &sky.img, &smallMask.img, pool, 3},
        {"pyramids that do not fit", 2, 12, &sky.img, &star.img, tiny, 3},
        {"the YUV road with a raw image", 1, 12, &sky.img, &star.img, pool, 3},
    };
    // The cases share one raw image, which works because each must leave it as it was. The pool
    // count shows that a refusal also releases the blocks it had already taken.
    for (const Case& c : cases) {
        params().method = c.method;
        nr.memPool = c.pool;
        LogCapture log;
        EXPECT_EQ(c.code, nr.process(&raw.img, c.bits, c.sky, c.star)) << c.what;
        EXPECT_EQ(before, raw.samples) << c.what;
        EXPECT_EQ(0, testsupport::poolBlocksInUse(c.pool)) << c.what;
        if (c.code != 0) {
            EXPECT_TRUE(log.contains("check_error: file(singleFrameNR), line(")) << c.what;
        }
    }
    // The stage is pointed back at the fixture's pool before the tiny one goes away.
    nr.memPool = pool;
    qelMemPoolDestroy(tiny);
}

// 16-bit YUV image with its chroma planes given separately.
struct Yuv {
    Yuv(int w, int h, uint32_t format) : image(w, h, format) {}
    // Finds sample k of pair i in chroma row r. A row holds width / 2 pairs, so it is `width`
    // samples long: at width 96, pair 3 of row 1 has its second sample at 96 + 6 + 1 = 103.
    uint16_t& chroma(int i, int r, int k) { return image.chroma[static_cast<size_t>(r) * image.img.width + 2 * i + k]; }
    Image image;
};

TEST_F(NRRoad, YuvRoadLowersLumaAndChromaNoiseAndKeepsAFlatImage)
{
    params().method = 1;
    const int w = 96, h = 64;
    Yuv yuv(w, h, 8194);
    std::fill(yuv.image.samples.begin(), yuv.image.samples.end(), 1000);
    for (int r = 0; r < h / 2; ++r) {
        for (int i = 0; i < w / 2; ++i) {
            // The two chroma values differ, so a swap of the planes would show even in a flat
            // image.
            yuv.chroma(i, r, 0) = 1500;
            yuv.chroma(i, r, 1) = 2096;
        }
    }
    Image sky(w, h, 9, 255);
    Image star(w, h, 9, 0);
    const std::vector<uint16_t> flatLuma = yuv.image.samples;
    const std::vector<uint16_t> flatChroma = yuv.image.chroma;
    ASSERT_EQ(0, nr.process(&yuv.image.img, 12, &sky.img, &star.img));
    EXPECT_EQ(flatLuma, yuv.image.samples);
    EXPECT_EQ(flatChroma, yuv.image.chroma);

    addNoise(yuv.image.samples, 40.0, 7, 4095);
    addNoise(yuv.image.chroma, 12.0, 8, 4095);
    // Captures the image by reference, so the same call gives the noise before and after
    // filtering. Luma takes all pixels inside a border of 4, and k then has no effect. Chroma
    // takes one sample of each pair.
    auto noise = [&](bool luma, int k) {
        std::vector<double> v;
        if (luma) {
            for (int y = 4; y < h - 4; ++y) {
                for (int x = 4; x < w - 4; ++x) {
                    v.push_back(yuv.image.at(x, y));
                }
            }
        } else {
            for (int r = 4; r < h / 2 - 4; ++r) {
                for (int i = 4; i < w / 2 - 4; ++i) {
                    v.push_back(yuv.chroma(i, r, k));
                }
            }
        }
        return stddev(v);
    };
    const double y0 = noise(true, 0), u0 = noise(false, 0), v0 = noise(false, 1);
    ASSERT_EQ(0, nr.process(&yuv.image.img, 12, &sky.img, &star.img));
    EXPECT_LT(noise(true, 0), 0.7 * y0);
    EXPECT_LT(noise(false, 0), 0.7 * u0);
    EXPECT_LT(noise(false, 1), 0.7 * v0);
}

TEST_F(NRRoad, VFirstImageIsFilteredAsTheSameContentInUFirstOrder)
{
    params().method = 1;
    // Very different sigmas for U and V: a plane filtered with the other one's sigma would give
    // different samples in the two images.
    nr.chromaSigmaU[0] = nr.chromaSigmaU[1] = 30;
    nr.chromaSigmaV[0] = nr.chromaSigmaV[1] = 5;
    const int w = 48, h = 32;
    Yuv uFirst(w, h, 8194);
    Yuv vFirst(w, h, 11);
    std::fill(uFirst.image.samples.begin(), uFirst.image.samples.end(), 800);
    addNoise(uFirst.image.samples, 30.0, 11, 4095);
    vFirst.image.samples = uFirst.image.samples;
    std::mt19937 rng(12);
    std::normal_distribution<double> n(0.0, 25.0);
    for (int r = 0; r < h / 2; ++r) {
        for (int i = 0; i < w / 2; ++i) {
            const auto u = static_cast<uint16_t>(1200 + n(rng));
            const auto v = static_cast<uint16_t>(1700 + n(rng));
            // Both images get the same pair of values, in opposite order within the pair.
            uFirst.chroma(i, r, 0) = u;
            uFirst.chroma(i, r, 1) = v;
            vFirst.chroma(i, r, 0) = v;
            vFirst.chroma(i, r, 1) = u;
        }
    }
    Image sky(w, h, 9, 255);
    Image star(w, h, 9, 0);
    ASSERT_EQ(0, nr.process(&uFirst.image.img, 12, &sky.img, &star.img));
    ASSERT_EQ(0, nr.process(&vFirst.image.img, 12, &sky.img, &star.img));
    EXPECT_EQ(uFirst.image.samples, vFirst.image.samples);
    int differ = 0;
    for (int r = 0; r < h / 2; ++r) {
        for (int i = 0; i < w / 2; ++i) {
            // Compared crosswise, since the first sample of a pair in one image is the second in
            // the other.
            ASSERT_EQ(uFirst.chroma(i, r, 0), vFirst.chroma(i, r, 1)) << i << "," << r;
            ASSERT_EQ(uFirst.chroma(i, r, 1), vFirst.chroma(i, r, 0)) << i << "," << r;
            // Counts pairs whose two samples differ. If there were none, the crosswise comparison
            // would also pass with the planes swapped.
            differ += uFirst.chroma(i, r, 0) != uFirst.chroma(i, r, 1);
        }
    }
    EXPECT_GT(differ, 0);

    // Another format with a second plane is refused after the pyramids are taken, and they are
    // released.
    Yuv other(w, h, 8194);
    other.image.img.dataType = 17;
    EXPECT_EQ(3, nr.process(&other.image.img, 12, &sky.img, &star.img));
}

TEST(UVPlanes, SplitAndMergeMoveThePairsThroughEachImagesStride)
{
    const int w = 6, h = 4; // chroma: 2 rows of 3 pairs
    Image yuv(w, h, 8194);
    for (size_t k = 0; k < yuv.chroma.size(); ++k) {
        yuv.chroma[k] = static_cast<uint16_t>(100 + k);
    }
    // Rows of 5 samples for 3 values. The two spare ones stay -1 unless a write runs past the
    // width.
    std::vector<int16_t> a(2 * 5, -1), b(2 * 5, -1);
    ZImage first{}, second{};
    // The list holds pointers, so the loop fills in `first` and `second` themselves and not
    // copies.
    for (auto [img, data] : {std::pair{&first, a.data()}, std::pair{&second, b.data()}}) {
        img->dataType = 22;
        img->width = 3;
        img->height = 2;
        img->data[0] = data;
        img->stride[0] = 10; // 5 samples a row
    }
    EXPECT_EQ(0, splitUVPlane(yuv.img, first, second, 0, 2));
    EXPECT_EQ((std::vector<int16_t>{100, 102, 104, -1, -1, 106, 108, 110, -1, -1}), a);
    EXPECT_EQ((std::vector<int16_t>{101, 103, 105, -1, -1, 107, 109, 111, -1, -1}), b);
    // Cleared so that values left from before the split cannot pass for merged ones.
    std::fill(yuv.chroma.begin(), yuv.chroma.end(), 0);
    // The planes are passed in swapped order, so each pair comes back reversed: 100, 101 becomes
    // 101, 100. A wrong stride would bring in the -1 fillers.
    EXPECT_EQ(0, mergeUVPlane(second, first, yuv.img));
    EXPECT_EQ((std::vector<uint16_t>{101, 100, 103, 102, 105, 104, 107, 106, 109, 108, 111, 110}), yuv.chroma);
}

class SkyDenoiseStep : public NRFixture {
protected:
    void SetUp() override
    {
        // Must run before the lines below, which pass on the parameter block and pool it provides.
        NRFixture::SetUp();
        sky.setParamBlock(block);
        sky.memPool = pool;
        block->auxgainknee.isoIndex = 3.0f;
    }
    // Refers to the step inside `owner`, so the settings made here are the ones the owner holds.
    CSkyOptimization& sky = owner.skyOptimization;
};

TEST_F(SkyDenoiseStep, GateOffLeavesTheFrameAndWritesNoTimingLine)
{
    const int w = 64, h = 48;
    Image raw(w, h, 24, 1000);
    addNoise(raw.samples, 40.0, 21, 4095);
    const std::vector<uint16_t> noisy = raw.samples;
    Image skyMask(w, h, 9, 255);
    Image starMask(w, h, 9, 0);
    // The three stages share one noisy image: the first two must leave it untouched so that the
    // last one can show a change.
    block->skyopt_tripod.enableRawSkyDenoise = 0;
    {
        LogCapture log;
        ASSERT_EQ(0, sky.applyRawSkyDenoise(&raw.img, &skyMask.img, &starMask.img));
        EXPECT_EQ(noisy, raw.samples);
        EXPECT_FALSE(log.contains("applyRawSkyDenoise"));
    }
    block->skyopt_tripod.enableRawSkyDenoise = 1;
    // The step takes the bit depth from the frame metadata and not from an argument. 16 bits are
    // refused with 4, as in a direct call of the filter.
    block->frameMetadata.bitPerPixel = 16;
    {
        LogCapture log;
        EXPECT_EQ(4, sky.applyRawSkyDenoise(&raw.img, &skyMask.img, &starMask.img));
        EXPECT_EQ(noisy, raw.samples);
        EXPECT_TRUE(log.contains("check_error: file(sky_optimization), line("));
        EXPECT_FALSE(log.contains("(NocturnixV2)----applyRawSkyDenoise"));
    }
    block->frameMetadata.bitPerPixel = 12;
    {
        LogCapture log;
        ASSERT_EQ(0, sky.applyRawSkyDenoise(&raw.img, &skyMask.img, &starMask.img));
        // Only a change is required here; how far the noise falls is measured in the raw road
        // test.
        EXPECT_NE(noisy, raw.samples);
        EXPECT_TRUE(log.contains("(NocturnixV2)----applyRawSkyDenoise"));
        EXPECT_TRUE(log.contains("(NocturnixV2)applyNocturnixRawPyrNLM3x3"));
    }
}

} // namespace
