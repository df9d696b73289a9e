// Whole synthetic night shots through the exported functions with the sky-segmentation library
// built here: the stage changes the sky and nothing beyond the blend's soft edge around it.
#include <gtest/gtest.h>

#include <algorithm>

#include "api_support.h"
#include "night_shot.h"

namespace {

using apitest::ApiTest;
using apitest::capture;
using apitest::NightShot;

// The sky mask is refined by a guided filter of radius 32 at full size (raw) or at a quarter of
// the size (YUV), which reaches twice its radius; beyond that from the true sky the blend weight is 0.
int softEdge(const ShotSpec& spec)
{
    return spec.yuv ? 4 * 2 * 32 + 4 : 2 * 32 + 2;
}

class NightShotProcess : public ApiTest {
protected:
    int run(void* h, NightShot& shot)
    {
        int ret = -1;
        capture([&] { ret = api().process(h, &shot.input, &shot.result); });
        return ret;
    }
};

TEST_P(NightShotProcess, RawAndYuvShotsChangeTheSkyAndNothingBeyondItsSoftEdge)
{
    for (const bool yuv : {false, true}) {
        SCOPED_TRACE(yuv ? "yuv" : "raw");
        ShotSpec spec;
        spec.width = 320;
        spec.height = 240;
        spec.yuv = yuv;
        spec.bits = yuv ? 16 : 12;
        NightShot shot(spec);
        void* h = configured(apitest::sampleTuningPath(), spec.width, spec.height);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(run(h, shot), 0);
        const std::vector<int> toSky = apitest::distanceToMask(shot.in.skyMask, spec.width, spec.height);
        long long changedInSky = 0;
        long long skyCount = 0;
        long long changedFar = 0;
        for (size_t i = 0; i < shot.in.luma.size(); ++i) {
            const bool changed = shot.out.luma[i] != shot.in.luma[i];
            if (shot.in.skyMask[i] >= 128) {
                ++skyCount;
                changedInSky += changed;
            } else if (toSky[i] > softEdge(spec)) {
                changedFar += changed;
            }
        }
        EXPECT_EQ(changedFar, 0);
        EXPECT_GT(changedInSky, skyCount / 2);
        if (yuv) {
            EXPECT_EQ(shot.out.chroma, shot.in.chroma);
        }
    }
}

// The version stamp goes over the processed shot: the stamped output differs from the unstamped
// one only inside the stamp's box (16 rows from the middle row, from the middle column on), whose
// pixels hold the white level 2^12 - 1 (set) or 0.
TEST_P(NightShotProcess, TheWatermarkIsDrawnOverTheProcessedRawShot)
{
    ShotSpec spec;
    spec.width = 320;
    spec.height = 240;
    NightShot plain(spec);
    NightShot stamped(spec);
    void* h1 = configured(apitest::tuningVariant("night_plain.json", 0, 0), spec.width, spec.height);
    void* h2 = configured(apitest::tuningVariant("night_stamp.json", 0, 1), spec.width, spec.height);
    ASSERT_NE(h1, nullptr);
    ASSERT_NE(h2, nullptr);
    ASSERT_EQ(run(h1, plain), 0);
    ASSERT_EQ(run(h2, stamped), 0);
    int set = 0;
    int other = 0;
    int outsideBox = 0;
    for (int y = 0; y < spec.height; ++y) {
        for (int x = 0; x < spec.width; ++x) {
            const size_t i = static_cast<size_t>(y) * spec.width + x;
            const bool inBox = y >= spec.height / 2 && y < spec.height / 2 + 16 && x >= spec.width / 2;
            const uint16_t v = stamped.out.luma[i];
            if (inBox) {
                set += v == 4095;
                other += v != 4095 && v != 0;
            } else {
                outsideBox += v != plain.out.luma[i];
            }
        }
    }
    EXPECT_GT(set, 100);
    EXPECT_EQ(other, 0);
    EXPECT_EQ(outsideBox, 0);
    EXPECT_FALSE(plain.outputIsInput());
}

// The landscape alone (no sky reaches the frame's top edge): the shot keeps its input.
TEST_P(NightShotProcess, AShotWithoutSkyComesBackUnchanged)
{
    for (const bool yuv : {false, true}) {
        ShotSpec spec;
        spec.width = 320;
        spec.height = 240;
        spec.yuv = yuv;
        spec.bits = yuv ? 16 : 12;
        spec.sky = false;
        NightShot shot(spec);
        void* h = configured(apitest::sampleTuningPath(), spec.width, spec.height);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(run(h, shot), 0);
        EXPECT_TRUE(shot.outputIsInput());
    }
}

INSTANTIATE_TEST_SUITE_P(BothNames, NightShotProcess, ::testing::Values(0, 1), apitest::paramName);

} // namespace
