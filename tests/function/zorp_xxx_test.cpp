// The exported functions as linked into the core, where the shot's steps can be observed from
// inside: the watermark, the core-bound pools and the sky stage's abort flag.
#include "function/zorp_xxx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "function/nocturnix/nocturnix.h"
#include "support/log_capture.h"
#include "support/sample_files.h"
#include "system_properties.h"
#include "threading/thread_start.h"

namespace {

std::string sampleTuning()
{
    return testsupport::sampleTuningPath();
}

// A 64 x 48 16-bit frame, its output and metadata.
struct Shot {
    // Each buffer has 64 * 48 * 3 / 2 = 4608 samples. The input holds 321 and the output 7, so an
    // output sample that is still 7 counts as not written. The images and records point into this
    // object's own members, so a copied Shot would still refer to the original's data.
    explicit Shot(uint32_t format = 24) : in(64 * 48 * 3 / 2, 321), out(64 * 48 * 3 / 2, 7)
    {
        for (ZImage* img : {&frame, &output}) {
            img->dataType = format;
            img->width = 64;
            img->height = 48;
            // Strides are in bytes: 64 samples of 2 bytes each.
            img->stride[0] = 128;
        }
        frame.data[0] = in.data();
        output.data[0] = out.data();
        if (format == 8194) {
            // The second plane follows the 3072 samples of the first and has the remaining 1536,
            // which is 24 rows of 64.
            frame.data[1] = in.data() + 64 * 48;
            output.data[1] = out.data() + 64 * 48;
            frame.stride[1] = output.stride[1] = 128;
        }
        metadata.isoValue = 800;
        metadata.bitPerPixel = 12;
        metadata.drcGain = 1.0f;
        input = ProcessInput{&frame, 1, "11111111", &metadata};
        result.image = &output;
    }
    std::vector<uint16_t> in;
    std::vector<uint16_t> out;
    ZImage frame{};
    ZImage output{};
    FrameMetadata metadata{};
    ProcessInput input{};
    ProcessOutput result{};
};

class Exported : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Lifts the thread limit before anything else, so that a test that stopped early does not
        // pass its limit on to the next one.
        threading::setThreadStartLimitForTest(-1);
        zorpXXXDestroy(handle);
    }
    // Bypass mode and sizes are set before Init because the pool depends on them: bypass makes
    // none, and otherwise width and height give its size. The handle is the CNocturnix object
    // itself, which lets the tests read its fields after calls through the exported functions.
    CNocturnix* make(int bypassEn)
    {
        handle = zorpXXXCreate(sampleTuning().c_str());
        EXPECT_NE(handle, nullptr);
        auto* object = static_cast<CNocturnix*>(handle);
        object->paramBlock->controlBlock.bypassEn = bypassEn;
        int w = 64, h = 48, n = 1;
        EXPECT_EQ(zorpXXXSetParam(handle, 0x603, &w), 0);
        EXPECT_EQ(zorpXXXSetParam(handle, 0x604, &h), 0);
        EXPECT_EQ(zorpXXXSetParam(handle, 0x605, &n), 0);
        EXPECT_EQ(zorpXXXInit(handle), 0);
        return object;
    }
    void* handle = nullptr;
};

TEST_F(Exported, WatermarkInkFollowsTheShotsBitDepth)
{
    CNocturnix* object = make(0);
    struct Case {
        int bitPerPixel;
        // The ink is the largest value of the bit depth, 2^bits - 1, so 12 bits give 4095. Depths
        // below 8 are treated as 8, which is why 6 gives 255.
        uint16_t ink;
    } const cases[] = {{12, 4095}, {6, 255}, {8, 255}, {10, 1023}, {16, 65535}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.bitPerPixel);
        Shot shot;
        shot.metadata.bitPerPixel = k.bitPerPixel;
        // The stamp is called directly here, without a shot, so the input record that holds the
        // bit depth has to be put in place by hand.
        object->processInput = shot.input;
        object->paramBlock->controlBlock.waterMarkerEn = 1;
        ASSERT_EQ(nocturnix::addVersionWatermark(object, &shot.output), 0);
        // Only the stamp's cells change: every changed sample is the ink or 0, and the text
        // starts at the centre of the image.
        int inked = 0;
        // A row is exactly 64 samples, so i % 64 and i / 64 give x and y. The loop also runs
        // through the samples after row 47, where a change would break the y limit.
        for (size_t i = 0; i < shot.out.size(); ++i) {
            if (shot.out[i] != 7) {
                ASSERT_TRUE(shot.out[i] == k.ink || shot.out[i] == 0) << i << " " << shot.out[i];
                inked += shot.out[i] == k.ink ? 1 : 0;
                const int x = static_cast<int>(i % 64);
                const int y = static_cast<int>(i / 64);
                // The centre is (32, 24), and the limit of 40 allows the stamp 16 rows.
                ASSERT_GE(x, 32);
                ASSERT_GE(y, 24);
                ASSERT_LT(y, 40);
            }
        }
        EXPECT_GT(inked, 0);
        // Background pixels are written as 0 instead of being left at 7, so the stamp covers the
        // picture beneath it.
        EXPECT_EQ(shot.out[24 * 64 + 32], 0) << "the first cell's top-left pixel is background";
    }

    Shot plain;
    object->processInput = plain.input;
    object->paramBlock->controlBlock.waterMarkerEn = 0;
    EXPECT_EQ(nocturnix::addVersionWatermark(object, &plain.output), 0);
    // A disabled watermark is a success that leaves each sample at 7.
    EXPECT_TRUE(std::all_of(plain.out.begin(), plain.out.end(), [](uint16_t v) { return v == 7; }));

    testsupport::LogCapture logs;
    EXPECT_EQ(nocturnix::addVersionWatermark(nullptr, &plain.output), 3);
    EXPECT_EQ(nocturnix::addVersionWatermark(object, nullptr), 3);
    // An image without data is refused at the same line as a null image, which makes the count
    // below 2; the null handle has a line of its own.
    plain.output.data[0] = nullptr;
    EXPECT_EQ(nocturnix::addVersionWatermark(object, &plain.output), 3);
    EXPECT_EQ(logs.count("check_error: file(zorp_xxx), line(" + std::to_string(zorpLine::kWatermarkNoHandle) + ")\t"), 1);
    EXPECT_EQ(logs.count("check_error: file(zorp_xxx), line(" + std::to_string(zorpLine::kWatermarkNoImage) + ")"), 2);
}

TEST_F(Exported, BypassStartsNoCoreBoundThread)
{
    make(1);
    // The shared pool takes three thread starts; any further start fails.
    threading::setThreadStartLimitForTest(3);
    Shot shot;
    EXPECT_EQ(zorpXXXProcess(handle, &shot.input, &shot.result), 0);
    // In bypass mode the first plane, 64 * 48 = 3072 samples, arrives unchanged.
    EXPECT_TRUE(std::equal(shot.out.begin(), shot.out.begin() + 64 * 48, shot.in.begin()));
}

// A failed start must undo the pools made before it. With limit 4, for instance, the shared pool
// and task pool A have already started when B fails, yet both task pool pointers must be null
// afterwards.
TEST_F(Exported, AThreadThatCannotStartIsCodeFiveAndLeavesNoPoolBehind)
{
    CNocturnix* object = make(0);
    for (int limit : {0, 3, 4}) {
        SCOPED_TRACE(limit);
        // 0: the shared pool; 3: task pool A; 4: task pool B.
        threading::setThreadStartLimitForTest(limit);
        Shot shot;
        EXPECT_EQ(zorpXXXProcess(handle, &shot.input, &shot.result), 5);
        threading::setThreadStartLimitForTest(-1);
        EXPECT_EQ(object->bigCoresTaskPool, nullptr);
        EXPECT_EQ(object->allCoresTaskPool, nullptr);
        EXPECT_EQ(object->skyOptimization.bigCoresTaskPool, nullptr);
        // The failure comes before anything is written to the output.
        EXPECT_TRUE(std::all_of(shot.out.begin(), shot.out.end(), [](uint16_t v) { return v == 7; }));
    }
    // The handle still works: the shot reaches the sky stage's run.
    Shot shot;
    // The sky stage's own result is left open; the test only needs it to differ from the thread
    // failure code.
    EXPECT_NE(zorpXXXProcess(handle, &shot.input, &shot.result), 5);
    EXPECT_EQ(object->skyOptimization.paramBlock, object->paramBlock);
}

// The two lifetimes differ: the memory pool belongs to the handle and outlasts the shot, while the
// task pools exist only during it. The stage's pointers to them must be cleared too, or they would
// refer to pools that are gone.
TEST_F(Exported, AShotHandsThePoolsToTheSkyStageAndClearsThemAfterwards)
{
    CNocturnix* object = make(0);
    Shot shot;
    shot.metadata.bayerFilter = 3;
    shot.metadata.handheldMode = 1;
    (void)zorpXXXProcess(handle, &shot.input, &shot.result); // the sky stage's run, whatever it gives
    EXPECT_EQ(object->skyOptimization.paramBlock, object->paramBlock);
    EXPECT_EQ(object->skyOptimization.memPool, object->memPool);
    EXPECT_NE(object->memPool, nullptr);
    EXPECT_EQ(object->bigCoresTaskPool, nullptr);
    EXPECT_EQ(object->allCoresTaskPool, nullptr);
    EXPECT_EQ(object->skyOptimization.allCoresTaskPool, nullptr);
    // setInput copied the metadata, updateParams the frame count.
    EXPECT_EQ(object->paramBlock->frameMetadata.bayerFilter, 3);
    EXPECT_EQ(object->paramBlock->frameMetadata.handheldMode, 1);
    EXPECT_EQ(object->paramBlock->imageNum, 1);
    // Filter 3 places r at x 0, y 1, so these values show that the stage's initMemory ran with
    // this shot's metadata.
    EXPECT_EQ(object->skyOptimization.bayerLayout.r.x, 0);
    EXPECT_EQ(object->skyOptimization.bayerLayout.r.y, 1);
}

TEST_F(Exported, AnAbortBeforeTheShotIsLost)
{
    CNocturnix* object = make(0);
    EXPECT_EQ(zorpXXXAbort(handle), 0);
    EXPECT_EQ(object->skyOptimization.abortFlag.load(), 1);
    Shot shot;
    (void)zorpXXXProcess(handle, &shot.input, &shot.result);
    EXPECT_EQ(object->skyOptimization.abortFlag.load(), 0) << "the stage clears the flag when its run starts";

    // A shot that fails before the stage's run keeps a pending abort.
    EXPECT_EQ(zorpXXXAbort(handle), 0);
    // 9 lies outside the filters 0-3, so the stage's initMemory returns 4 before it reaches the
    // point where it clears the flag.
    shot.metadata.bayerFilter = 9;
    EXPECT_EQ(zorpXXXProcess(handle, &shot.input, &shot.result), 4);
    EXPECT_EQ(object->skyOptimization.abortFlag.load(), 1);
}

// Character i sets byte i to 0 or 1, so the leftmost character belongs to index 0.
TEST(CoreMask, ParsesEightCharacters)
{
    unsigned char bytes[8] = {};
    ASSERT_EQ(nocturnix::parseCoreMask("11110000", bytes), 0);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 8), (std::vector<unsigned char>{1, 1, 1, 1, 0, 0, 0, 0}));
    ASSERT_EQ(nocturnix::parseCoreMask("00000001", bytes), 0);
    EXPECT_EQ(bytes[7], 1);
    EXPECT_EQ(bytes[0], 0);

    testsupport::LogCapture logs;
    // A mask that selects no core is refused even though its characters are valid.
    EXPECT_EQ(nocturnix::parseCoreMask("00000000", bytes), 3);
    // '/' comes directly before '0' in ASCII, so this tests the lower edge of the accepted
    // characters.
    EXPECT_EQ(nocturnix::parseCoreMask("1/111111", bytes), 3);
    EXPECT_EQ(logs.messages(), (std::vector<std::string>{"check_range: file(zorp_xxx), line(" + std::to_string(zorpLine::kCoreMaskEmpty) + ")\t",
                                                         "check_range: file(zorp_xxx), line(" + std::to_string(zorpLine::kCoreMaskCharacter) + ")\t"}));
}

// Leading digits count and the rest is ignored, so "12abc" gives 12. Text without digits, an empty
// value and an absent property give 0, while a negative number is kept.
TEST(DumpLevel, ReadFromThePropertyAsAnInteger)
{
    struct Case {
        const char* value;
        int level;
    } const cases[] = {{"1", 1}, {"3", 3}, {"12abc", 12}, {"x", 0}, {"", 0}, {nullptr, 0}, {"-2", -2}};
    for (const Case& k : cases) {
        platformSetProperty("vendor.zorp.nocturnix.dump_enable", k.value);
        EXPECT_EQ(nocturnix::readDumpLevel(), k.level) << (k.value ? k.value : "(none)");
    }
    // The property outlives the test, so the last value, -2, must not remain for later tests.
    platformSetProperty("vendor.zorp.nocturnix.dump_enable", nullptr);
}

} // namespace
