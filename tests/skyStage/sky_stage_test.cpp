// The sky stage's run: descriptor checks, roads, gates, abort points and dumps, with the
// segmentation library's double deciding where the sky is.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "nocturnix/nocturnix_status.h"
#include "paraManager/paramanager.h"
#include "qelBase/qel_mem_static.h"
#include "skyOptimization/sky_optimization.h"
#include "skyOptimization/sky_test_image.h"
#include "skySeg/sky_seg_double.h"
#include "support/test_image.h"

namespace {

using testsupport::TestImage;

class Run : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The double's settings are shared by all tests in the process, so they are reset before
        // and after each one; a leftover hook or refusal would change the next test.
        sky_seg_double_reset();
        // With this threshold a library output of 0 comes out as sky and 200 as not sky, the two
        // values the patterns below use.
        sky.block->skyopt_tripod.skySegThreshold = 127;
        sky.block->skyopt_tripod.inputFormat = 1;
        // A failure here also skips the test body. Success clears the abort flag, so each test
        // starts without a pending abort.
        ASSERT_EQ(sky.stage.initMemory(), 0);
    }
    void TearDown() override { sky_seg_double_reset(); }

    // A 16-bit YUV frame and its output, every sample distinct, the output preset to other bytes.
    static TestImage yuvFrame(int w, int h, uint32_t seed)
    {
        TestImage f(ZIMAGE_FMT_YUV420SP16_SHOT, w, h, 6);
        f.randomize(seed);
        return f;
    }
    int run(const TestImage& in, TestImage& out)
    {
        // The capture wraps just this call, so stdoutText holds one shot's output; the tests read
        // from it which steps ran.
        testing::internal::CaptureStdout();
        const int ret = sky.stage.process(in.image, out.image);
        stdoutText = testing::internal::GetCapturedStdout();
        return ret;
    }
    // Pixels of every plane equal (the rows' padding aside).
    static bool samePixels(const TestImage& a, const TestImage& b) { return testsupport::samePixels(a, b); }
    std::vector<std::string> dumpNames() const
    {
        std::vector<std::string> names;
        for (const auto& d : sky.sink.dumps) {
            names.push_back(std::to_string(d.kind) + ":" + d.name);
        }
        return names;
    }
    static void skyPattern(uint8_t value)
    {
        sky_seg_double_set_pattern(&value, 1, 1);
    }

    skytest::Stage sky;
    std::string stdoutText;
};

TEST_F(Run, DescriptorsAreCheckedWholeBeforeTheCopy)
{
    struct Case {
        const char* name;
        void (*spoil)(ZImage& in, ZImage& out);
    };
    // Each case breaks one thing in otherwise valid descriptors. A row of 16 two-byte samples
    // needs 32 bytes, so the strides of 30 and 31 are just too short.
    const Case cases[] = {
        {"no input plane", [](ZImage& in, ZImage&) { in.data[0] = nullptr; }},
        {"no output plane", [](ZImage&, ZImage& out) { out.data[0] = nullptr; }},
        {"formats differ", [](ZImage&, ZImage& out) { out.dataType = ZIMAGE_FMT_U16; }},
        {"sizes differ", [](ZImage&, ZImage& out) { out.width -= 4; }},
        {"short input stride", [](ZImage& in, ZImage&) { in.stride[0] = 2 * in.width - 2; }},
        {"short output stride", [](ZImage&, ZImage& out) { out.stride[0] = 2 * out.width - 1; }},
        {"no chroma plane", [](ZImage& in, ZImage&) { in.data[1] = nullptr; }},
        {"short chroma stride", [](ZImage&, ZImage& out) { out.stride[1] = 2 * out.width - 2; }},
    };
    for (const Case& c : cases) {
        TestImage in = yuvFrame(16, 8, 1);
        TestImage out(ZIMAGE_FMT_YUV420SP16_SHOT, 16, 8, 6, 0x33);
        // Taken before the spoiling. Equal bytes in both planes afterwards show that the check
        // came before the copy, which would have replaced the 0x33 preset.
        const TestImage before(out);
        c.spoil(in.image, out.image);
        EXPECT_EQ(run(in, out), NOCTURNIX_ERR_ARGUMENT) << c.name;
        EXPECT_EQ(out.bytes(0), before.bytes(0)) << c.name;
        EXPECT_EQ(out.bytes(1), before.bytes(1)) << c.name;
        EXPECT_NE(stdoutText.find("check_error: file(sky_optimization), line("), std::string::npos) << c.name;
    }
}

TEST_F(Run, UnsupportedFormatsAndInputFormatsEndWithFourAfterTheCopy)
{
    TestImage raw(ZIMAGE_FMT_U16, 16, 8, 2);
    raw.randomize(4);
    TestImage out(ZIMAGE_FMT_U16, 16, 8, 2, 0x11);
    // The raw roads take 0 and 1. The value 2 is refused, but after the frame has been copied, so
    // the caller still gets the input picture.
    sky.block->skyopt_tripod.inputFormat = 2;
    EXPECT_EQ(run(raw, out), NOCTURNIX_ERR_UNSUPPORTED);
    EXPECT_TRUE(samePixels(out, raw));
    EXPECT_TRUE(sky.sink.dumps.empty());
    TestImage gray(ZIMAGE_FMT_GRAY8, 16, 8), grayOut(ZIMAGE_FMT_GRAY8, 16, 8, 0, 9);
    gray.randomize(5);
    EXPECT_EQ(run(gray, grayOut), NOCTURNIX_ERR_UNSUPPORTED);
    EXPECT_TRUE(samePixels(grayOut, gray));
}

TEST_F(Run, SidesNotMultiplesOfFourEndWithFourHoldingTheCopy)
{
    {
        // 3002 = 4 x 750 + 2, so the height fails here; below it is the width, 18 = 4 x 4 + 2. The
        // inner block frees these two frames, about 36 MB each, before the second case.
        TestImage in = yuvFrame(4000, 3002, 8);
        TestImage out(ZIMAGE_FMT_YUV420SP16_SHOT, 4000, 3002, 6, 0x44);
        EXPECT_EQ(run(in, out), NOCTURNIX_ERR_UNSUPPORTED);
        EXPECT_TRUE(samePixels(out, in));
        EXPECT_EQ(sky_seg_double_calls()->initCalls, 0) << "refused before any temporary";
    }
    TestImage raw(ZIMAGE_FMT_U16, 18, 8);
    raw.randomize(9);
    TestImage out(ZIMAGE_FMT_U16, 18, 8, 0, 0x44);
    EXPECT_EQ(run(raw, out), NOCTURNIX_ERR_UNSUPPORTED);
    EXPECT_TRUE(samePixels(out, raw));
}

TEST_F(Run, YuvFrameWithoutSkyEndsAfterTheRatioWithTheCopy)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> pattern; // library output, 2 x 2 tile
    };
    // The ratio looks at even rows and columns only, so sky confined to odd ones gives 0, just
    // like no sky, and the run ends there.
    const Case cases[] = {
        {"no sky", {200, 200, 200, 200}},
        {"sky on odd rows", {200, 200, 0, 0}},
        {"sky on odd columns", {200, 0, 200, 0}},
    };
    for (const Case& c : cases) {
        sky.sink.dumps.clear();
        sky_seg_double_set_pattern(c.pattern.data(), 2, 2);
        TestImage in = yuvFrame(32, 16, 2);
        TestImage out(ZIMAGE_FMT_YUV420SP16_SHOT, 32, 16, 6, 0x55);
        EXPECT_EQ(run(in, out), 0) << c.name;
        EXPECT_TRUE(samePixels(out, in)) << c.name;
        EXPECT_NE(stdoutText.find("(NocturnixV2)SkyAreaRatio: 0.000000\n"), std::string::npos) << c.name;
        // The list stops at the mask: no tone map or output dump follows.
        const std::vector<std::string> want = {"0:_skyOptInput", "8:_skyOptInput", "0:imgRGB", "3:computeSkyMask"};
        EXPECT_EQ(dumpNames(), want) << c.name;
    }
}

TEST_F(Run, AFailedSegmentationGoesOnWithNoSky)
{
    // A failure of the segmentation call itself is not fatal: it is logged, counts as no sky and
    // the shot returns 0, unlike the open and close failures in the next test.
    sky_seg_double_set_process(1, 0);
    TestImage in = yuvFrame(16, 8, 3);
    TestImage out(ZIMAGE_FMT_YUV420SP16_SHOT, 16, 8, 6);
    EXPECT_EQ(run(in, out), 0);
    EXPECT_TRUE(samePixels(out, in));
    EXPECT_NE(stdoutText.find("segmentSkyU8 fail"), std::string::npos);
}

TEST_F(Run, SegmentationFailuresEndTheShotWithTheirCode)
{
    struct Case {
        const char* name;
        void (*set)();
        int want;
    };
    const Case cases[] = {
        {"both inits refused", [] { sky_seg_double_refuse_init(1); }, NOCTURNIX_ERR_SEGMENT_OPEN},
        {"close fails with 7", [] { sky_seg_double_set_uninit_result(7); }, 7},
    };
    for (const Case& c : cases) {
        // Clears the previous case's setting; a refused open left in place would hide the close
        // failure.
        sky_seg_double_reset();
        c.set();
        TestImage in = yuvFrame(16, 8, 6);
        TestImage out(ZIMAGE_FMT_YUV420SP16_SHOT, 16, 8, 6);
        EXPECT_EQ(run(in, out), c.want) << c.name;
        EXPECT_TRUE(samePixels(out, in)) << c.name;
        char line[96];
        std::snprintf(line, sizeof(line), "errorcode(%x)", c.want);
        EXPECT_NE(stdoutText.find(std::string("check_error: file(sky_optimization)")), std::string::npos);
        EXPECT_NE(stdoutText.find(line), std::string::npos) << c.name;
    }
}

// The stage's flag, set from inside the segmentation as another thread would.
void abortStage(void* stage) { static_cast<CSkyOptimization*>(stage)->abort(); }

TEST_F(Run, AbortDuringTheShotEndsWithZeroAndTheNextShotClearsIt)
{
    // The hook fires in the middle of process, so the abort lands at the same step each time
    // without needing a second thread.
    sky_seg_double_set_hook(abortStage, &sky.stage);
    TestImage in = yuvFrame(16, 8, 7);
    TestImage out(ZIMAGE_FMT_YUV420SP16_SHOT, 16, 8, 6);
    // An abort is not an error: the shot returns 0 and the output holds the copied input. The
    // missing refine text shows that the later steps were skipped.
    EXPECT_EQ(run(in, out), 0);
    EXPECT_TRUE(samePixels(out, in));
    EXPECT_EQ(sky.stage.abortFlag.load(), 1) << "stays set after the shot";
    EXPECT_EQ(stdoutText.find("refine"), std::string::npos);
    sky_seg_double_set_hook(nullptr, nullptr);
    EXPECT_EQ(sky.stage.initMemory(), 0);
    EXPECT_EQ(sky.stage.abortFlag.load(), 0);
    // An abort before initMemory is lost.
    sky.stage.abort();
    EXPECT_EQ(sky.stage.initMemory(), 0);
    EXPECT_EQ(sky.stage.abortFlag.load(), 0);
}

// Records the dumps and requests an abort when the named one arrives, as another thread would
// while that step runs.
class AbortingSink : public skytest::RecordingSink {
public:
    AbortingSink(CSkyOptimization& stage, std::string at) : stage_(stage), at_(std::move(at)) {}
    int dump(const ZImage* image, const FrameMetadata* meta, int level, int kind, const char* folder,
             const char* name) override
    {
        // The null check comes first because comparing a std::string with a null pointer is
        // undefined. The abort is raised before the dump is recorded, so that step's own dump
        // still appears in the list.
        if (name != nullptr && at_ == name) {
            stage_.abort();
        }
        return RecordingSink::dump(image, meta, level, kind, folder, name);
    }

private:
    CSkyOptimization& stage_;
    std::string at_;
};

TEST_F(Run, AbortDuringTheYuvToneMapEndsWithZeroAndTheCopy)
{
    skyPattern(0); // all sky
    sky.block->skyopt_tripod.enableRawSkyToneMap = 1;
    AbortingSink sink(sky.stage, "applyYUVSkyToneMap");
    sky.stage.dumpSink = &sink;
    TestImage in = yuvFrame(64, 48, 13);
    TestImage out(ZIMAGE_FMT_YUV420SP16_SHOT, 64, 48, 6);
    EXPECT_EQ(run(in, out), 0) << stdoutText;
    EXPECT_EQ(sky.stage.abortFlag.load(), 1);
    // The tone map's result stays in temporaries until the blend, so an abort between the two
    // leaves the output as the plain copy.
    EXPECT_TRUE(samePixels(out, in));
    EXPECT_NE(stdoutText.find("applyYUVSkyToneMap"), std::string::npos) << "the tone map ran";
    EXPECT_EQ(stdoutText.find("doAlphaBlendingOp2"), std::string::npos) << "no blend after the abort";
    // Fatal on failure, because back() on an empty vector is undefined.
    ASSERT_FALSE(sink.dumps.empty());
    EXPECT_NE(sink.dumps.back().name, "_skyOptOutput");
    EXPECT_EQ(sky.stage.initMemory(), 0) << "the next shot clears the flag";
    EXPECT_EQ(sky.stage.abortFlag.load(), 0);
}

TEST_F(Run, BayerFilterOutsideTheTableFailsInitMemoryLeavingTheFlag)
{
    // Raised first so that the last check can tell the cases apart: a successful initMemory sets
    // the flag to 0, a refused one leaves it at 1.
    sky.stage.abort();
    sky.meta().bayerFilter = 5;
    testing::internal::CaptureStdout();
    EXPECT_EQ(sky.stage.initMemory(), NOCTURNIX_ERR_UNSUPPORTED);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(sky.stage.abortFlag.load(), 1);
}

TEST_F(Run, YuvRoadWithSkyKeepsTheChromaAndAFailedStepLeavesTheCopy)
{
    skyPattern(0); // all sky
    TestImage in = yuvFrame(32, 16, 10);
    TestImage out(ZIMAGE_FMT_YUV420SP16_SHOT, 32, 16, 6, 0x66);
    const int ret = run(in, out);
    EXPECT_NE(stdoutText.find("(NocturnixV2)SkyAreaRatio: 1.000000\n"), std::string::npos);
    // A row of 32 two-byte samples is 64 bytes, and 4:2:0 halves 16 rows to 8. The chroma must
    // match the input whether or not the run succeeded.
    for (int y = 0; y < 8; ++y) {
        ASSERT_EQ(std::memcmp(out.row<uint8_t>(y, 1), in.row<uint8_t>(y, 1), 64), 0) << "chroma row " << y;
    }
    if (ret != 0) {
        EXPECT_TRUE(samePixels(out, in)) << "a failed run leaves the copy";
    }
}

TEST_F(Run, YuvStepKeepsHighBytesVFirstAndCopiesTheLuma)
{
    TestImage in = yuvFrame(8, 4, 12);
    TestImage nv(ZIMAGE_FMT_NV21, 8, 4, 0, 0);
    TestImage luma(ZIMAGE_FMT_U16, 8, 4, 0, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(sky.stage.doYUVU16_2NV12(in.image, nv.image, &luma.image), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(nv.image.dataType, static_cast<uint32_t>(ZIMAGE_FMT_NV21));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Keeps the high byte: 0xABCD becomes 0xAB. The separate luma image keeps all 16 bits.
            EXPECT_EQ(nv.at<uint8_t>(x, y), in.at<uint16_t>(x, y) >> 8);
            EXPECT_EQ(luma.at<uint16_t>(x, y), in.at<uint16_t>(x, y));
        }
    }
    for (int y = 0; y < 2; ++y) {
        // Pairs come in as U, V and go out as V, U, so each output sample is taken from the other
        // position of its pair.
        for (int x = 0; x < 8; x += 2) {
            EXPECT_EQ(nv.at<uint8_t>(x, y, 1), in.at<uint16_t>(x + 1, y, 1) >> 8) << "V first";
            EXPECT_EQ(nv.at<uint8_t>(x + 1, y, 1), in.at<uint16_t>(x, y, 1) >> 8);
        }
    }
    EXPECT_NE(out.find("(NocturnixV2)---- doYUVU16_2NV12"), std::string::npos);
    ASSERT_EQ(sky.sink.dumps.size(), 1u);
    EXPECT_EQ(sky.sink.dumps[0].name, "imgRGB");
}

TEST_F(Run, RawRoadsDumpTheirInputAndLeaveTheCopyWhenAStepFails)
{
    for (int inputFormat : {0, 1}) {
        sky.sink.dumps.clear();
        sky.block->skyopt_tripod.inputFormat = inputFormat;
        TestImage raw(ZIMAGE_FMT_U16, 32, 16, 2);
        // The values run from 64 to 476: at most 31 x 7 + 15 x 13 = 412 is added, so the modulo
        // does not wrap at this size.
        raw.fillWith<uint16_t>([](int x, int y) { return 64 + (x * 7 + y * 13) % 900; });
        TestImage out(ZIMAGE_FMT_U16, 32, 16, 2, 0x77);
        const int ret = run(raw, out);
        ASSERT_GE(sky.sink.dumps.size(), 2u);
        EXPECT_EQ(sky.sink.dumps[0].kind, 11);
        EXPECT_EQ(sky.sink.dumps[1].kind, 9);
        EXPECT_EQ(sky.sink.dumps[0].name, "_skyOptInput");
        // Both outcomes are accepted. On success the pixels are not checked; on failure the frame
        // must be the copy and the output dump must not come last.
        if (ret != 0) {
            EXPECT_TRUE(samePixels(out, raw)) << inputFormat;
            EXPECT_NE(dumpNames().back(), "9:_skyOptOutput");
        }
    }
}

// A memory pool too small for the road's temporaries: every road ends with 3 and the copy.
TEST_F(Run, ATemporaryThePoolCannotHoldEndsWithThreeAndTheCopy)
{
    skyPattern(0); // all sky
    // One 32 x 16 plane of 16-bit samples already takes 1024 bytes, the whole size asked for here.
    std::unique_ptr<qelMemPool, void (*)(qelMemPool*)> pool(qelMemPoolCreate(1024, "MEM_MGR", 0), qelMemPoolDestroy);
    ASSERT_NE(pool, nullptr);
    sky.stage.memPool = pool.get();
    // 0 and 1 are raw input formats; 2 is this test's own number for the YUV frame and is not
    // written to inputFormat.
    for (int road : {0, 1, 2}) {
        SCOPED_TRACE(road);
        const bool yuv = road == 2;
        if (!yuv) {
            sky.block->skyopt_tripod.inputFormat = road;
        }
        TestImage in = yuv ? yuvFrame(32, 16, 11) : TestImage(ZIMAGE_FMT_U16, 32, 16, 2);
        if (!yuv) {
            in.fillWith<uint16_t>([](int x, int y) { return 64 + (x * 5 + y * 11) % 700; });
        }
        TestImage out(in.image.dataType, 32, 16, yuv ? 6 : 2, 0x55);
        EXPECT_EQ(run(in, out), NOCTURNIX_ERR_ARGUMENT);
        // The copy is made before the temporaries are requested, so running out of memory still
        // leaves a full picture.
        EXPECT_TRUE(samePixels(out, in));
    }
    // The pool is destroyed when this function ends while the fixture's stage lives on, so the
    // stage must let go of it first.
    sky.stage.memPool = nullptr;
}

} // namespace
