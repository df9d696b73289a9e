/*
 * Exercises a nocturnix object from its pool-size arithmetic to the set-up of its sky stage,
 * mostly by calling one method and then reading the object's public fields. The fixture creates
 * the object from the sample tuning file before each test and destroys it afterwards, so a test
 * starts with cleared sizes and no pool. paramBlock is the shared state: setParam, setInput and
 * updateParams write to it, while initMemory and the sky stage work from it. Refused arguments are
 * expected to give 3 and an unsupported Bayer filter 4, and several tests also check the logged
 * line against a named constant.
 */
#include "function/nocturnix/nocturnix.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "qelBase/qel_mem_static.h"
#include "support/log_capture.h"
#include "support/sample_files.h"

namespace {

std::string sampleTuning()
{
    return testsupport::sampleTuningPath();
}

// The product is truncated once, at the end. For 3 x 25 that is 3 * 25.2 = 75.6, then 75.6 * 25 =
// 1890; cutting 75.6 to 75 first would give 1875. The 9200 x 9200 case gives 2132928000, just
// under INT_MAX (2147483647).
TEST(PoolSize, WidthTimesTwentyFivePointTwoTimesHeight)
{
    struct Case {
        int width, height, bytes;
    } const cases[] = {
        {4000, 3000, 302400000},
        {3, 25, 1890},
        {25, 3, 1890},
        {64, 48, 77414}, // 77414.4 truncated
        {1, 1, 25},
        {9200, 9200, 2132928000},
    };
    for (const Case& k : cases) {
        // No expected size is negative, so a call that returned true without writing its result
        // would fail the comparison.
        int size = -1;
        ASSERT_TRUE(nocturnix::computePoolSize(k.width, k.height, &size)) << k.width << "x" << k.height;
        EXPECT_EQ(size, k.bytes) << k.width << "x" << k.height;
    }
}

TEST(PoolSize, RefusesSidesBelowOneAndSizesBeyondTheIntRange)
{
    // The 7 must survive the whole series of calls: a refusal leaves the caller's variable
    // untouched.
    int size = 7;
    EXPECT_FALSE(nocturnix::computePoolSize(0, 10, &size));
    EXPECT_FALSE(nocturnix::computePoolSize(10, -1, &size));
    // Two negative sides multiply to a positive 12000000, which would give a valid-looking
    // 302400000 bytes. Each side therefore has to be tested on its own, not just the product.
    EXPECT_FALSE(nocturnix::computePoolSize(-4000, -3000, &size));
    EXPECT_FALSE(nocturnix::computePoolSize(9300, 9300, &size)); // 2179548000 > INT_MAX
    // Here width times height, 1073217600, still fits an int, but 25.2 times that does not, so the
    // range test must apply to the final size.
    EXPECT_FALSE(nocturnix::computePoolSize(32760, 32760, &size));
    EXPECT_EQ(size, 7);
}

class NocturnixObject : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so tests can use paramBlock
    // without checking it for null.
    void SetUp() override { ASSERT_EQ(object.create(sampleTuning().c_str()), 0); }
    // Also runs after a test that has already destroyed the object, which works because a repeated
    // destroy returns 0.
    void TearDown() override { object.destroy(); }
    // Stores width, height and image count through their keys; setParam takes the address of an
    // int. A failing ASSERT leaves only this helper, and the calling test carries on.
    void configure(int w, int h, int n)
    {
        ASSERT_EQ(object.setParam(0x603, &w), 0);
        ASSERT_EQ(object.setParam(0x604, &h), 0);
        ASSERT_EQ(object.setParam(0x605, &n), 0);
    }
    CNocturnix object;
};

TEST_F(NocturnixObject, CreateClearsTheConfiguredSizes)
{
    EXPECT_EQ(object.paramBlock->imageNum, 0);
    EXPECT_EQ(object.paramBlock->imageWidth, 0);
    EXPECT_EQ(object.paramBlock->imageHeight, 0);
    EXPECT_EQ(object.paramBlock->controlBlock.dumpFolder[0], '\0');
    // Creation alone makes no pool, because its size depends on the width and height that are set
    // later.
    EXPECT_EQ(object.memPool, nullptr);
}

TEST_F(NocturnixObject, InitCreatesThePoolOfTheFormulaAndDestroyReleasesIt)
{
    configure(4000, 3000, 1);
    ASSERT_EQ(object.initMemory(), 0);
    ASSERT_NE(object.memPool, nullptr);
    EXPECT_EQ(object.memPool->lTotal, 302400000);
    EXPECT_STREQ(object.memPool->name, "MEM_MGR");
    EXPECT_EQ(object.memPool->lLevel, 0);

    // A second Init releases the first pool and makes one of the new size.
    configure(3, 25, 2);
    // 3 * 25.2 * 25 = 1890 bytes, although the image count is now 2: the count does not enter the
    // pool size.
    ASSERT_EQ(object.initMemory(), 0);
    ASSERT_NE(object.memPool, nullptr);
    EXPECT_EQ(object.memPool->lTotal, 1890);

    ASSERT_EQ(object.destroy(), 0);
    EXPECT_EQ(object.memPool, nullptr);
    EXPECT_EQ(object.paramBlock, nullptr);
    // The first destroy set both pointers to null, and a second one must accept that state.
    // TearDown then calls it once more.
    EXPECT_EQ(object.destroy(), 0);
}

TEST_F(NocturnixObject, InitInBypassModeMakesNoPool)
{
    // Width and height are still 0 here, which computePoolSize refuses, so the 0 result also shows
    // that bypass mode needs no configured size.
    object.paramBlock->controlBlock.bypassEn = 1;
    EXPECT_EQ(object.initMemory(), 0);
    EXPECT_EQ(object.memPool, nullptr);
}

TEST_F(NocturnixObject, SetParamWritesItsFields)
{
    // With its terminator this text takes 256 bytes. One character more is refused further down,
    // for key 0x602.
    const std::string second(255, 's');
    ASSERT_EQ(object.setParam(0x601, const_cast<char*>(second.c_str())), 0);
    EXPECT_EQ(std::string(object.paramBlock->controlBlock.secondDumpFolder), second);
    EXPECT_EQ(object.paramBlock->controlBlock.dumpFolder[0], '\0') << "key 0x601 is not the dump folder";
    ASSERT_EQ(object.setParam(0x602, const_cast<char*>("/data/dump")), 0);
    EXPECT_STREQ(object.paramBlock->controlBlock.dumpFolder, "/data/dump");

    const std::string tooLong(256, 'x');
    EXPECT_EQ(object.setParam(0x602, const_cast<char*>(tooLong.c_str())), 3);
    // The refused text leaves the earlier folder in place instead of a truncated one.
    EXPECT_STREQ(object.paramBlock->controlBlock.dumpFolder, "/data/dump");

    configure(64, 48, 3);
    EXPECT_EQ(object.paramBlock->imageWidth, 64);
    EXPECT_EQ(object.paramBlock->imageHeight, 48);
    EXPECT_EQ(object.paramBlock->imageNum, 3);
    // Zero is refused like an overlong text: code 3, and the height of 48 stays.
    int zero = 0;
    EXPECT_EQ(object.setParam(0x604, &zero), 3);
    EXPECT_EQ(object.paramBlock->imageHeight, 48);

    // One key feeds two records, so the tripod and the handheld options must both receive the
    // format.
    int format = 7;
    ASSERT_EQ(object.setParam(0x60a, &format), 0);
    EXPECT_EQ(object.paramBlock->skyopt_tripod.inputFormat, 7);
    EXPECT_EQ(object.paramBlock->skyopt_handheld.inputFormat, 7);

    int v = 1;
    testsupport::LogCapture logs;
    // Key 0x603 is valid for setParam but not for getParam, which has its own range of keys. A
    // null destination also gives 3, but is logged as a failed check.
    EXPECT_EQ(object.getParam(0x603, &v), 3);
    EXPECT_EQ(logs.count("user parameter key is out of range\n"), 1);
    EXPECT_EQ(object.getParam(0x603, nullptr), 3);
    EXPECT_TRUE(logs.contains("check_error: file(nocturnix), line(" + std::to_string(nocturnixLine::kGetParamNoValue) + ")\t"));
}

TEST_F(NocturnixObject, ControlBlockLinesOnlyAboveDebugLevelTwo)
{
    ControlBlock copy{};
    // 2 is the highest level that stays silent and 3 the first that logs; the copy succeeds at
    // both.
    object.paramBlock->controlBlock.debugLevel = 2;
    {
        testsupport::LogCapture logs;
        ASSERT_EQ(object.getControlBlock(&copy), 0);
        EXPECT_TRUE(logs.lines().empty());
    }
    object.paramBlock->controlBlock.debugLevel = 3;
    object.paramBlock->controlBlock.waterMarkerEn = 1;
    object.paramBlock->controlBlock.dumpEn = 4;
    std::strcpy(object.paramBlock->controlBlock.dumpFolder, "/tmp/d");
    testsupport::LogCapture logs;
    ASSERT_EQ(object.getControlBlock(&copy), 0);
    // The whole list is compared, so order and number of lines matter. The dump folder is copied
    // but not logged.
    EXPECT_EQ(logs.messages(), (std::vector<std::string>{"debugLevel 3", "waterMarkerEn 1", "bypassEn 0", "dumpEn 4"}));
    EXPECT_EQ(logs.lines()[0].tag, "(NocturnixV2)");
    EXPECT_EQ(logs.lines()[0].prio, 3);
    EXPECT_EQ(copy.dumpEn, 4);
    EXPECT_STREQ(copy.dumpFolder, "/tmp/d");
    EXPECT_EQ(object.getControlBlock(nullptr), 3);
    EXPECT_TRUE(logs.contains("check_error: file(functionAbstractClass), line(" + std::to_string(functionLine::kControlBlockNoDestination) + ")\t"));
}

TEST_F(NocturnixObject, SetInputKeepsTheRecordAndCopiesTheMetadata)
{
    ZImage frame{};
    FrameMetadata metadata{};
    metadata.isoValue = 1234;
    metadata.bayerFilter = 2;
    metadata.handheldMode = 1;
    // An entry this far into the table shows that the copy reaches well beyond the leading fields.
    metadata.shadingTable[3299] = 0.5f;
    ProcessInput input{&frame, 1, "11110000", &metadata};
    ASSERT_EQ(object.setInput(&input), 0);
    // The object keeps the caller's pointers, so frames and metadata must stay alive while it uses
    // them. Only the metadata is also copied, into paramBlock.
    EXPECT_EQ(object.processInput.frames, &frame);
    EXPECT_EQ(object.processInput.metadata, &metadata);
    EXPECT_EQ(object.paramBlock->frameMetadata.isoValue, 1234);
    EXPECT_EQ(object.paramBlock->frameMetadata.handheldMode, 1);
    EXPECT_EQ(object.paramBlock->frameMetadata.shadingTable[3299], 0.5f);

    testsupport::LogCapture logs;
    EXPECT_EQ(object.setInput(nullptr), 3);
    EXPECT_TRUE(logs.contains("check_error: file(functionAbstractClass), line(" + std::to_string(functionLine::kSetInputNoRecord) + ")\t"));
}

TEST_F(NocturnixObject, UpdateParamsAndCheckFramesNeedTheKeptFrames)
{
    testsupport::LogCapture logs;
    // Nothing has been passed to setInput yet, so there are no frames to count or check. Once it
    // has run, updateParams takes the image count, 3, from the kept record.
    EXPECT_EQ(object.updateParams(), 3);
    EXPECT_EQ(object.checkFrames(), 3);
    EXPECT_TRUE(logs.contains("check_error: file(nocturnix), line(" + std::to_string(nocturnixLine::kUpdateParamsNoInput) + ")\t"));
    EXPECT_TRUE(logs.contains("check_error: file(nocturnix), line(" + std::to_string(nocturnixLine::kCheckFramesNoFrames) + ")\t"));

    ZImage frames[3] = {};
    FrameMetadata metadata{};
    metadata.isoValue = 800;
    metadata.drcGain = 1.0f;
    ProcessInput input{frames, 3, "11111111", &metadata};
    ASSERT_EQ(object.setInput(&input), 0);
    ASSERT_EQ(object.updateParams(), 0);
    EXPECT_EQ(object.paramBlock->imageNum, 3);
    EXPECT_EQ(object.checkFrames(), 0);
}

TEST_F(NocturnixObject, CheckOutputNeedsTheImage)
{
    ZImage image{};
    ProcessOutput output{&image};
    EXPECT_EQ(object.checkOutput(&output), 0);
    output.image = nullptr;
    testsupport::LogCapture logs;
    EXPECT_EQ(object.checkOutput(&output), 3);
    EXPECT_EQ(object.checkOutput(nullptr), 3);
    // A missing record and a record without an image are reported from the same line, hence the
    // count of 2.
    EXPECT_EQ(logs.count("check_error: file(nocturnix), line(" + std::to_string(nocturnixLine::kCheckOutputNoOutput) + ")\t"), 2);
}

TEST_F(NocturnixObject, TheSkyStageFillsTheBayerLayoutAndClearsItsAbortFlag)
{
    struct Case {
        int filter;
        BayerLayout layout;
    } const cases[] = {
        {0, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {1, {{1, 0}, {0, 0}, {1, 1}, {0, 1}}},
        {2, {{1, 1}, {1, 0}, {0, 1}, {0, 0}}},
        {3, {{0, 1}, {0, 0}, {1, 1}, {1, 0}}},
    };
    CSkyOptimization& sky = object.skyOptimization;
    // Has to come before initMemory, which reads the Bayer filter through this block.
    ASSERT_EQ(sky.setParamBlock(object.paramBlock), 0);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.filter);
        object.paramBlock->frameMetadata.bayerFilter = k.filter;
        // Raises the flag first, so that finding 0 after initMemory proves it was cleared and not
        // merely unset.
        ASSERT_EQ(sky.abort(), 0);
        ASSERT_EQ(sky.initMemory(), 0);
        EXPECT_EQ(sky.abortFlag.load(), 0);
        const BayerLayout& got = sky.bayerLayout;
        const BayerPosition* g = &got.r;
        const BayerPosition* e = &k.layout.r;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(g[i].x, e[i].x) << i;
            EXPECT_EQ(g[i].y, e[i].y) << i;
        }
    }
    // Outside 0-3: 4, the layout and the abort flag stay as they were.
    const BayerLayout before = sky.bayerLayout;
    // Raised again so that a failing initMemory can be seen to leave the flag at 1.
    ASSERT_EQ(sky.abort(), 0);
    for (int filter : {4, 5, -1}) {
        object.paramBlock->frameMetadata.bayerFilter = filter;
        testsupport::LogCapture logs;
        EXPECT_EQ(sky.initMemory(), 4) << filter;
        EXPECT_EQ(sky.abortFlag.load(), 1);
        EXPECT_EQ(sky.bayerLayout.r.x, before.r.x);
        EXPECT_EQ(sky.bayerLayout.b.y, before.b.y);
        EXPECT_TRUE(logs.contains("check_error: file(algoAbstractClass), line("));
        EXPECT_TRUE(logs.contains("errorcode(4)"));
    }
    EXPECT_EQ(sky.unInitMemory(), 0);
    EXPECT_EQ(sky.setParamBlock(nullptr), 3);
}

TEST_F(NocturnixObject, DumpImageNeverFails)
{
    ZImage image{};
    EXPECT_EQ(object.dumpImage(&image, kDumpYuvPlanes, 1, "_skyOptInput"), 0);
    // A null image and a null suffix still give 0, so a dump cannot turn into an error for its
    // caller.
    EXPECT_EQ(object.dumpImage(nullptr, kDumpFlowPairs, 2, nullptr), 0);
}

} // namespace
