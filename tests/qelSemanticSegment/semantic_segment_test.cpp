// The segmentation wrapper and the stage's sky mask, through the library's double.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "nocturnix/nocturnix_status.h"
#include "paraManager/paramanager.h"
#include "qelSemanticSegment/qelSemanticSegment.h"
#include "skyOptimization/sky_optimization.h"
#include "skyOptimization/sky_test_image.h"
#include "skySeg/sky_seg_double.h"
#include "support/log_capture.h"
#include "support/test_image.h"

namespace {

using testsupport::TestImage;

// Drives the stage's computeSkyMask, and in the last test qelSemanticSegment directly, against a
// double that records the library calls and can be told to fail. A test first sets the double's
// behaviour, then calls mask(), then reads the recorded calls, the mask bytes, the dumps and the
// captured output. The double's state lives outside the fixture, so it is reset before and after
// each test. Together the tests fix the order of open, segment, threshold, close and dump, and
// what a failure at each step leaves behind.
class Segment : public ::testing::Test {
protected:
    void SetUp() override
    {
        sky_seg_double_reset();
        SkyOptParams& p = sky.block->skyopt_tripod;
        // Distinct values, so that a mix-up between fields would show when the recorded calls are
        // checked.
        p.skySegThreadNum = 3;
        p.skySegPerformance = 2;
        p.skySegThreshold = 99;
        // The copy does no bounds check; skySegPath needs room for 21 bytes, the closing zero
        // included.
        std::strcpy(p.skySegPath, "/models/night.params");
        sky.meta().orientation = 270;
    }
    void TearDown() override { sky_seg_double_reset(); }

    // Runs the stage with stdout captured and keeps the text for the test. Only one stdout capture
    // can be active at a time, so it has to end before this returns.
    int mask(TestImage& nv21, TestImage& out)
    {
        testing::internal::CaptureStdout();
        const int ret = sky.stage.computeSkyMask(nv21.image, out.image);
        stdoutText = testing::internal::GetCapturedStdout();
        return ret;
    }
    int dumpsNamed(const std::string& name) const
    {
        int n = 0;
        for (const auto& d : sky.sink.dumps) {
            n += d.name == name;
        }
        return n;
    }

    // Each test gets a fresh stage, so the dumps counted by dumpsNamed() come from that test
    // alone.
    skytest::Stage sky;
    std::string stdoutText;
};

TEST_F(Segment, TheDoubleStandsInForTheLibrary)
{
    sky_seg_double_set_version_text("double under test");
    EXPECT_STREQ(sky_seg_night_version().versionText, "double under test");
}

TEST_F(Segment, HandsTheTuningAndShotToTheLibraryAndThresholdsItsOutput)
{
    // Library values 126, 127, 128 (and 0, 255) become 255, 0, 0 (and 255, 0).
    const uint8_t pattern[5] = {126, 127, 128, 0, 255};
    sky_seg_double_set_pattern(pattern, 5, 1);
    TestImage nv21(ZIMAGE_FMT_NV21, 20, 8, 3);
    TestImage out(ZIMAGE_FMT_GRAY8, 20, 8, 5, 0x5A);
    testsupport::LogCapture log;
    ASSERT_EQ(mask(nv21, out), 0);
    // Low library values mean sky: below 127 becomes 255, the rest 0. The tuning threshold of 99
    // is only handed on to the library; if it were the cut here, 126 would become 0.
    const uint8_t want[5] = {255, 0, 0, 255, 0};
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 20; ++x) {
            ASSERT_EQ(out.at<uint8_t>(x, y), want[x % 5]) << x << "," << y;
        }
        EXPECT_EQ(out.at<uint8_t>(20, y), 0x5A) << "padding untouched";
    }
    const SkySegDoubleCalls& c = *sky_seg_double_calls();
    ASSERT_EQ(c.initCalls, 1);
    EXPECT_EQ(c.initConfig[0].threadNum, 3);
    EXPECT_EQ(c.initConfig[0].performanceMode, 2);
    EXPECT_STREQ(c.initPath[0], "/models/night.params");
    // The library works directly on the caller's planes: it reads the NV21 input and writes into
    // the output mask, which is then thresholded in place.
    EXPECT_EQ(c.processInput.data[0], nv21.image.data[0]);
    EXPECT_EQ(c.processOutput.mask.data[0], out.image.data[0]);
    EXPECT_EQ(c.processOutput.mask.stride[0], out.image.stride[0]);
    EXPECT_EQ(c.processSettings.orientation, 270);
    EXPECT_EQ(c.processSettings.threshold, 99.0f);
    const uint8_t zeros[32] = {};
    EXPECT_EQ(std::memcmp(c.processSettings.reserved, zeros, 32), 0);
    EXPECT_EQ(std::memcmp(c.processOutput.reserved, zeros, 32), 0);
    EXPECT_EQ(c.uninitCalls, 1);
    // The handle closed must be the one the library opened.
    EXPECT_EQ(c.uninitHandle[0], c.lastHandle);
    EXPECT_EQ(dumpsNamed("computeSkyMask"), 1);
    // On stdout the version line has a prefix and an extra line break; the log sink below gets the
    // bare line, exactly once.
    EXPECT_NE(stdoutText.find("(NocturnixV2)sky_seg_double 1.0 /models/night.params\n\n"), std::string::npos)
        << stdoutText;
    EXPECT_EQ(log.count("sky_seg_double 1.0 /models/night.params\n"), 1);
    EXPECT_NE(stdoutText.find("(NocturnixV2)----computeSkyMask"), std::string::npos);
}

TEST_F(Segment, ARefusedModelPathIsTriedOnceMoreWithoutAPath)
{
    sky_seg_double_refuse_model_path(1);
    TestImage nv21(ZIMAGE_FMT_NV21, 8, 4);
    TestImage out(ZIMAGE_FMT_GRAY8, 8, 4);
    testsupport::LogCapture log;
    ASSERT_EQ(mask(nv21, out), 0);
    const SkySegDoubleCalls& c = *sky_seg_double_calls();
    ASSERT_EQ(c.initCalls, 2);
    EXPECT_TRUE(c.initHadPath[0]);
    EXPECT_FALSE(c.initHadPath[1]);
    // The second try drops only the path; thread number and performance mode are sent again
    // unchanged.
    EXPECT_EQ(c.initConfig[1].threadNum, 3);
    EXPECT_EQ(c.initConfig[1].performanceMode, 2);
    EXPECT_EQ(c.processCalls, 1);
    EXPECT_EQ(log.count("sky_seg_double 1.0 /models/night.params\n"), 1) << "the version line once";
}

TEST_F(Segment, BothInitsRefusedIsTwoAndNothingElseIsCalled)
{
    sky_seg_double_refuse_init(1);
    TestImage nv21(ZIMAGE_FMT_NV21, 8, 4);
    TestImage out(ZIMAGE_FMT_GRAY8, 8, 4, 0, 7);
    // With no handle opened there is nothing to segment, close or dump, so the counts below stay
    // at 0.
    ASSERT_EQ(mask(nv21, out), NOCTURNIX_ERR_SEGMENT_OPEN);
    EXPECT_EQ(sky_seg_double_calls()->initCalls, 2);
    EXPECT_EQ(sky_seg_double_calls()->processCalls, 0);
    EXPECT_EQ(sky_seg_double_calls()->uninitCalls, 0);
    EXPECT_EQ(dumpsNamed("computeSkyMask"), 0);
    EXPECT_NE(stdoutText.find("check_error: file(qelSemanticSegment), line("), std::string::npos) << stdoutText;
}

TEST_F(Segment, AFailedSegmentationIsLoggedAndReadsAsNoSky)
{
    sky_seg_double_set_process(1, 0);
    TestImage nv21(ZIMAGE_FMT_NV21, 8, 4);
    // If these bytes of 3 were thresholded they would turn into 255, so the zeros expected below
    // show that the failure path clears the mask.
    TestImage out(ZIMAGE_FMT_GRAY8, 8, 4, 0, 3); // values that would read as sky
    // The stage still reports success: a failed segmentation shows only in the log and in an empty
    // mask, and the dump is still made.
    ASSERT_EQ(mask(nv21, out), 0);
    EXPECT_EQ(out.bytes(), std::vector<uint8_t>(out.bytes().size(), 0));
    EXPECT_NE(stdoutText.find("(NocturnixV2)segmentSkyU8 fail check_error: file(qelSemanticSegment), line("),
              std::string::npos)
        << stdoutText;
    EXPECT_EQ(dumpsNamed("computeSkyMask"), 1);
}

TEST_F(Segment, AFailedCloseIsPassedUpWithoutDumpAndTriedOnceMore)
{
    sky_seg_double_set_uninit_result(7);
    TestImage nv21(ZIMAGE_FMT_NV21, 8, 4);
    TestImage out(ZIMAGE_FMT_GRAY8, 8, 4, 0, 9);
    ASSERT_EQ(mask(nv21, out), 7);
    // Thresholding comes before the close, so the mask is finished even though the call returns 7.
    // The dump comes after the close and is skipped.
    EXPECT_EQ(out.bytes(), std::vector<uint8_t>(out.bytes().size(), 255)) << "the mask is complete";
    EXPECT_EQ(dumpsNamed("computeSkyMask"), 0);
    const SkySegDoubleCalls& c = *sky_seg_double_calls();
    // A failed close keeps the handle, which is why both tries name the same one.
    ASSERT_EQ(c.uninitCalls, 2);
    EXPECT_EQ(c.uninitHandle[0], c.lastHandle);
    EXPECT_EQ(c.uninitHandle[1], c.lastHandle);
    EXPECT_NE(stdoutText.find("errorcode(7)"), std::string::npos);
}

TEST_F(Segment, NullVersionTextIsLoggedAsEmpty)
{
    sky_seg_double_set_version_text(nullptr);
    TestImage nv21(ZIMAGE_FMT_NV21, 8, 4);
    TestImage out(ZIMAGE_FMT_GRAY8, 8, 4);
    testsupport::LogCapture log;
    ASSERT_EQ(mask(nv21, out), 0);
    // The separating space and the path are still printed after the empty text.
    EXPECT_EQ(log.count(" /models/night.params\n"), 1);
}

TEST_F(Segment, WrapperRefusalsInTheirOrder)
{
    qelSemanticSegment seg;
    // The parameter block goes in before initMemory(), which needs the model path and tuning
    // values from it.
    ASSERT_EQ(seg.setParamBlock(sky.block.get()), 0);
    TestImage nv21(ZIMAGE_FMT_NV21, 8, 4);
    TestImage out(ZIMAGE_FMT_GRAY8, 8, 4, 0, 1);
    EXPECT_EQ(seg.segmentSkyU8(nv21.image, out.image, 0), NOCTURNIX_ERR_ARGUMENT) << "closed";
    ASSERT_EQ(seg.initMemory(), 0);
    ASSERT_EQ(seg.initMemory(), 0) << "an open wrapper stays open";
    // The second initMemory() succeeds without reaching the library.
    EXPECT_EQ(sky_seg_double_calls()->initCalls, 1);
    struct Case {
        int w, h;
        uint32_t format;
        int want;
    };
    // The first two fail on size, with a height or a width of 6, and the last two on format alone,
    // since 8x4 is accepted as NV21. The mask matches the input's size each time, so it can't be
    // the cause.
    for (const Case& k : {Case{8, 6, ZIMAGE_FMT_NV21, 4}, Case{6, 4, ZIMAGE_FMT_NV21, 4},
                          Case{8, 4, ZIMAGE_FMT_NV12, 4}, Case{8, 4, ZIMAGE_FMT_GRAY8, 4}}) {
        TestImage in(k.format, k.w, k.h);
        TestImage m(ZIMAGE_FMT_GRAY8, k.w, k.h, 0, 1);
        EXPECT_EQ(seg.segmentSky(in.image, m.image, 0), k.want) << k.w << "x" << k.h << " format " << k.format;
        EXPECT_EQ(m.bytes(), std::vector<uint8_t>(m.bytes().size(), 1)) << "nothing written";
    }
    TestImage small(ZIMAGE_FMT_GRAY8, 4, 4, 0, 1);
    EXPECT_EQ(seg.segmentSky(nv21.image, small.image, 0), NOCTURNIX_ERR_ARGUMENT) << "mask of another size";
    // Each refusal happens in the wrapper, before the library is called.
    EXPECT_EQ(sky_seg_double_calls()->processCalls, 0);
    EXPECT_EQ(seg.unInitMemory(), 0);
    EXPECT_EQ(seg.unInitMemory(), 0) << "closed twice";
    // Closing a closed wrapper returns 0 and makes no second library call.
    EXPECT_EQ(sky_seg_double_calls()->uninitCalls, 1);
}

} // namespace
