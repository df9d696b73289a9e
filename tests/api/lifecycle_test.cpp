/*
 * Drives a handle through create, setParam, init, uninit and destroy without shooting a frame, and
 * checks the return code and the text logged at each step. A refusal inside the library mostly
 * shows as two lines, one from the inner source and one from the exported wrapper with the code,
 * whereas a null handle is stopped in the wrapper. The order matters: init reads the values stored
 * by earlier setParam calls on the same handle. The suite runs once for each of the two exported
 * name sets.
 */
#include <gtest/gtest.h>

#include <string>

#include "api_support.h"

namespace {

using apitest::ApiTest;
using apitest::capture;
using apitest::Captured;
using apitest::codeLine;
using apitest::tabLine;

class Lifecycle : public ApiTest {};

TEST_P(Lifecycle, CreateWithTheSampleTuningFileLogsTheVersion)
{
    void* h = nullptr;
    const Captured c = capture([&] { h = maker().create(apitest::sampleTuningPath().c_str()); });
    ASSERT_NE(h, nullptr);
    EXPECT_NE(c.out.find("(NocturnixV2)version: 2.2.5, build: May 26 2025 \n"), std::string::npos) << c.out;
    // This handle comes straight from create and not from make(), so the test destroys it itself.
    api().destroy(h);
}

TEST_P(Lifecycle, CreateRefusesAMissingPathOrABadTuningFile)
{
    {
        // The handle starts as a non-null value, so the null seen below must come from create.
        void* h = reinterpret_cast<void*>(1);
        const Captured c = capture([&] { h = maker().create(nullptr); });
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(c.out, tabLine("zorp_xxx", zorpLine::kCreateNoPath));
    }
    std::string noSection = apitest::readText(apitest::sampleTuningPath());
    const size_t at = noSection.find("\"skyopt_tripod\"");
    ASSERT_NE(at, std::string::npos);
    // The quoted name is 15 characters long, quotes included. Replacing it whole keeps the text
    // valid JSON, so the load gets past the parser and fails on the absent section.
    noSection.replace(at, 15, "\"skyopt_other\"");
    struct Case {
        const char* what;
        std::string path;
        int code;
    } const cases[] = {
        {"missing file", apitest::tempDir() + "/no_such_tuning.json", 18},
        {"a directory, which opens but cannot be read", apitest::tempDir(), 18},
        {"not JSON", apitest::writeText("garbage.json", "{ this is not json"), 18},
        {"a section missing", apitest::writeText("no_section.json", noSection), 3},
    };
    // Code 18 stands for a file that cannot be opened, read or parsed. Code 3 is for one that
    // parses but lacks a section.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        void* h = reinterpret_cast<void*>(1);
        const Captured c = capture([&] { h = maker().create(k.path.c_str()); });
        EXPECT_EQ(h, nullptr);
        EXPECT_NE(c.out.find(codeLine("nocturnix", nocturnixLine::kCreateTuningFailed, k.code)), std::string::npos) << c.out;
    }
}

TEST_P(Lifecycle, SetParamStoresTheUserParameters)
{
    void* h = make(apitest::sampleTuningPath());
    ASSERT_NE(h, nullptr);
    // 255 characters is the longest folder name accepted; the refusal test below uses 256.
    const std::string folder255(255, 'd');
    for (int key : {0x601, 0x602}) {
        int ret = -1;
        const Captured c = capture([&] { ret = api().setParam(h, key, const_cast<char*>(folder255.c_str())); });
        EXPECT_EQ(ret, 0) << std::hex << key;
        EXPECT_EQ(c.out, "");
    }
    // Only zero is refused at this point. A negative size is stored here and turned down later by
    // init.
    for (int key : {0x603, 0x604, 0x605}) {
        EXPECT_EQ(setInt(h, key, 16), 0);
        EXPECT_EQ(setInt(h, key, -3), 0) << "any non-zero int is stored";
    }
    // The input format is stored without a check.
    for (int value : {7, 0, 1, -1}) {
        EXPECT_EQ(setInt(h, 0x60a, value), 0) << value;
    }
}

TEST_P(Lifecycle, SetParamRefusals)
{
    void* h = make(apitest::sampleTuningPath());
    ASSERT_NE(h, nullptr);
    const std::string folder256(256, 'd');
    struct Case {
        int key;
        void* value;
        const char* file;
        int line;
    } const cases[] = {
        {0x601, const_cast<char*>(folder256.c_str()), "nocturnix", nocturnixLine::kSecondDumpFolderTooLong},
        {0x602, const_cast<char*>(folder256.c_str()), "nocturnix", nocturnixLine::kDumpFolderTooLong},
        {0x601, nullptr, "nocturnix", nocturnixLine::kSetParamNoValue},
        {0x602, nullptr, "nocturnix", nocturnixLine::kSetParamNoValue},
        {0x603, nullptr, "nocturnix", nocturnixLine::kSetParamNoValue},
        {0x60a, nullptr, "nocturnix", nocturnixLine::kSetParamNoValue},
        {0x606, nullptr, "nocturnix", nocturnixLine::kSetParamNoValue},
    };
    // Each refusal logs the inner line first and then the wrapper's line with code 3. The cases
    // with a null value include key 0x606, which is itself refused: its expected line shows that
    // the value is checked before the key.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.line);
        int ret = -1;
        const Captured c = capture([&] { ret = api().setParam(h, k.key, k.value); });
        EXPECT_EQ(ret, 3);
        EXPECT_EQ(c.out, tabLine(k.file, k.line) + codeLine("zorp_xxx", zorpLine::kSetParamFailed, 3));
    }
    // Each of the three numeric keys has its own source line for zero, so the log tells which
    // value was wrong.
    const int zeroLines[][2] = {{0x603, nocturnixLine::kWidthZero}, {0x604, nocturnixLine::kHeightZero}, {0x605, nocturnixLine::kFrameCountZero}};
    for (const auto& k : zeroLines) {
        int zero = 0;
        int ret = -1;
        const Captured c = capture([&] { ret = api().setParam(h, k[0], &zero); });
        EXPECT_EQ(ret, 3);
        EXPECT_EQ(c.out, tabLine("nocturnix", k[1]) + codeLine("zorp_xxx", zorpLine::kSetParamFailed, 3));
    }
    int one = 1;
    int ret = -1;
    // Without a handle the wrapper refuses alone: one line, with no code line after it.
    const Captured c = capture([&] { ret = api().setParam(nullptr, 0x603, &one); });
    EXPECT_EQ(ret, 3);
    EXPECT_EQ(c.out, tabLine("zorp_xxx", zorpLine::kSetParamNoHandle));
}

TEST_P(Lifecycle, RefusedKeysLogTheirMessageFromDebugLevelZero)
{
    void* h = make(apitest::sampleTuningPath());
    ASSERT_NE(h, nullptr);
    const std::string message = "user parameter key is out of range";
    // Level -1 silences the message on both streams, but the return code and the wrapper's line
    // stay the same.
    for (int level : {0, 3, -1}) {
        ASSERT_EQ(api().setDebugLevel(h, level), 0);
        // 0x606 to 0x609 lie in the gap between the accepted 0x605 and 0x60a, while 0x600 and
        // 0x60b are the neighbours just outside the accepted keys.
        for (int key : {0x606, 0x607, 0x608, 0x609, 0x600, 0x60b, 0x0, -1}) {
            SCOPED_TRACE(std::to_string(level) + " key " + std::to_string(key));
            int value = 1;
            int ret = -1;
            const Captured c = capture([&] { ret = api().setParam(h, key, &value); });
            EXPECT_EQ(ret, 3);
            const std::string tail = codeLine("zorp_xxx", zorpLine::kSetParamFailed, 3);
            if (level >= 0) {
                EXPECT_EQ(c.out, "(NocturnixV2)" + message + "\n" + tail);
                EXPECT_NE(c.err.find("E/(NocturnixV2): " + message), std::string::npos) << c.err;
            } else {
                EXPECT_EQ(c.out, tail);
                EXPECT_EQ(c.err.find(message), std::string::npos) << c.err;
            }
        }
    }
}

TEST_P(Lifecycle, GetParamAndSetDebugLevel)
{
    void* h = make(apitest::sampleTuningPath());
    ASSERT_NE(h, nullptr);
    int value = 5;
    // getParam answers 0 for a key setParam knows, one it refuses and one far out of range. It
    // writes nothing to the log.
    for (int key : {0x603, 0x606, 0x1234}) {
        int ret = -1;
        const Captured c = capture([&] { ret = api().getParam(h, key, &value); });
        EXPECT_EQ(ret, 0);
        EXPECT_EQ(c.out, "");
    }
    // A null destination is accepted as well. The value still being 5 afterwards shows that none
    // of the calls above wrote through the pointer.
    EXPECT_EQ(api().getParam(h, 0x603, nullptr), 0);
    EXPECT_EQ(value, 5);

    int ret = -1;
    Captured c = capture([&] { ret = api().getParam(nullptr, 0x603, &value); });
    EXPECT_EQ(ret, 3);
    EXPECT_EQ(c.out, tabLine("zorp_xxx", zorpLine::kGetParamNoHandle));

    EXPECT_EQ(api().setDebugLevel(h, 4), 0);
    c = capture([&] { ret = api().setDebugLevel(nullptr, 4); });
    EXPECT_EQ(ret, 3);
    EXPECT_EQ(c.out, tabLine("zorp_xxx", zorpLine::kSetDebugLevelNoHandle));
}

TEST_P(Lifecycle, InitNeedsFrameCountWidthAndHeightInThatOrder)
{
    void* h = make(apitest::sampleTuningPath());
    ASSERT_NE(h, nullptr);
    // Compares the whole captured output and not just a part of it, so an unexpected extra line
    // fails too.
    auto init = [&](int expected, const std::string& lines) {
        int ret = -1;
        const Captured c = capture([&] { ret = api().init(h); });
        EXPECT_EQ(ret, expected);
        EXPECT_EQ(c.out, lines);
    };
    // Each failing init names the first missing value. One setParam supplies it, and the next init
    // gets one check further: frame count, then width, then height. A failed init leaves the
    // handle usable.
    init(3, tabLine("nocturnix", nocturnixLine::kInitNoFrameCount) + codeLine("zorp_xxx", zorpLine::kInitFailed, 3));
    ASSERT_EQ(setInt(h, 0x605, 1), 0);
    init(3, tabLine("nocturnix", nocturnixLine::kInitNoWidth) + codeLine("zorp_xxx", zorpLine::kInitFailed, 3));
    ASSERT_EQ(setInt(h, 0x603, 64), 0);
    init(3, tabLine("nocturnix", nocturnixLine::kInitNoHeight) + codeLine("zorp_xxx", zorpLine::kInitFailed, 3));
    ASSERT_EQ(setInt(h, 0x604, 48), 0);
    init(0, "");
    // A refused value leaves the stored one: the width is still 64.
    int zero = 0;
    // The refusal's log lines are captured only to keep them out of the test output.
    capture([&] { api().setParam(h, 0x603, &zero); });
    init(0, "");
    // A second Init replaces the pool; Uninit releases it, a second Uninit does nothing.
    EXPECT_EQ(api().uninit(h), 0);
    EXPECT_EQ(api().uninit(h), 0);
    init(0, "");

    int ret = -1;
    Captured c = capture([&] { ret = api().init(nullptr); });
    EXPECT_EQ(ret, 3);
    EXPECT_EQ(c.out, tabLine("zorp_xxx", zorpLine::kInitNoHandle));
    c = capture([&] { ret = api().uninit(nullptr); });
    EXPECT_EQ(ret, 3);
    EXPECT_EQ(c.out, tabLine("zorp_xxx", zorpLine::kUninitNoHandle));
    // Destroy releases the pool that Uninit did not (the leak checker of the sanitizer build
    // sees it otherwise).
}

TEST_P(Lifecycle, InitRefusesSizesThatCannotMakeAPool)
{
    struct Case {
        int frames, width, height, code;
    } const cases[] = {
        {1, -64, 48, 3},
        {1, 64, -48, 3},
        {-1, 64, 48, 3},
        {1, 32760, 32760, 5}, // 2.7e10 bytes: beyond the pool's int size
        {1, 1, 1, 5},         // 25 bytes: too small to hold a cell
    };
    // Negative values get code 3, sizes that no pool can be made for get code 5. At 25 bytes a
    // pixel, 32760 x 32760 is 1,073,217,600 pixels or about 2.7e10 bytes, while an int ends at
    // 2,147,483,647.
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height));
        // A new handle for each case, because stored values persist and would leak into the next
        // one.
        void* h = make(apitest::sampleTuningPath());
        ASSERT_NE(h, nullptr);
        setInt(h, 0x605, k.frames);
        setInt(h, 0x603, k.width);
        setInt(h, 0x604, k.height);
        int ret = -1;
        const Captured c = capture([&] { ret = api().init(h); });
        EXPECT_EQ(ret, k.code);
        // The wrapper's line is searched for, since lines from deeper down may come before it.
        EXPECT_NE(c.out.find(codeLine("zorp_xxx", zorpLine::kInitFailed, k.code)), std::string::npos) << c.out;
    }
}

TEST_P(Lifecycle, InitInBypassModeCreatesNoPoolAndNeedsNoSize)
{
    // The 1 switches bypass on. No size or frame count is set, which outside bypass would make
    // init fail with 3.
    void* h = make(apitest::tuningVariant("bypass.json", 1));
    ASSERT_NE(h, nullptr);
    int ret = -1;
    const Captured c = capture([&] { ret = api().init(h); });
    EXPECT_EQ(ret, 0);
    EXPECT_EQ(c.out, "");
    EXPECT_EQ(api().uninit(h), 0);
}

TEST_P(Lifecycle, AbortCodes)
{
    void* h = make(apitest::sampleTuningPath());
    ASSERT_NE(h, nullptr);
    // Abort is accepted with no shot running and even before init, and repeating it changes
    // nothing.
    EXPECT_EQ(api().abort(h), 0);
    EXPECT_EQ(api().abort(h), 0);
    int ret = -1;
    const Captured c = capture([&] { ret = api().abort(nullptr); });
    EXPECT_EQ(ret, 3);
    // Unlike the other calls given a null handle, abort returns its code without a log line.
    EXPECT_EQ(c.out, "");
}

TEST_P(Lifecycle, DestroyOfNullDoesNothing)
{
    const Captured c = capture([&] { api().destroy(nullptr); });
    EXPECT_EQ(c.out, "");
}

INSTANTIATE_TEST_SUITE_P(BothNames, Lifecycle, ::testing::Values(0, 1), apitest::paramName);

} // namespace
