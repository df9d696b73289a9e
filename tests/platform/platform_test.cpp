/*
 * Pins down exact results of the platform layer: where a property value comes from, how log lines
 * are worded, and how floating-point numbers become integers. The log tests start a log capture
 * and a stdout capture before calling the logger, then compare both copies of the output. The
 * property tests work on a table and an environment that outlive a single test, so they clear what
 * they depend on or leave behind.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "android_log.h"
#include "qelBase/qel_math.h"
#include "qelLog/qel_log.h"
#include "support/log_capture.h"
#include "system_properties.h"
#include "utils/check_log.h"

namespace {

TEST(SystemProperty, TableThenEnvironmentThenEmpty)
{
    char value[PROP_VALUE_MAX];
    platformClearProperties();
    unsetenv("vendor_zorp_nocturnix_test_prop");
    EXPECT_EQ(0, __system_property_get("vendor.zorp.nocturnix.test_prop", value));
    EXPECT_STREQ("", value);

    // The environment is looked up with the dots of the property name turned into underscores. The
    // return value is the length of the text, so "7" gives 1.
    setenv("vendor_zorp_nocturnix_test_prop", "7", 1);
    EXPECT_EQ(1, __system_property_get("vendor.zorp.nocturnix.test_prop", value));
    EXPECT_STREQ("7", value);

    // The variable still holds "7" here, so reading "12" proves that the table wins.
    platformSetProperty("vendor.zorp.nocturnix.test_prop", "12");
    EXPECT_EQ(2, __system_property_get("vendor.zorp.nocturnix.test_prop", value));
    EXPECT_STREQ("12", value);

    // Both sources must go before the lookup is empty again, hence null for the table entry and
    // unsetenv for the variable.
    platformSetProperty("vendor.zorp.nocturnix.test_prop", nullptr);
    unsetenv("vendor_zorp_nocturnix_test_prop");
    EXPECT_EQ(0, __system_property_get("vendor.zorp.nocturnix.test_prop", value));
}

TEST(SystemProperty, LongValueIsCut)
{
    char value[PROP_VALUE_MAX];
    platformSetProperty("x.long", std::string(200, 'a').c_str());
    // One byte of the buffer stays reserved for the terminating zero.
    EXPECT_EQ(PROP_VALUE_MAX - 1, __system_property_get("x.long", value));
    platformClearProperties();
}

TEST(LogLines, ImagingLineNamesThePathAsCompiled)
{
    char buf[256];
    // With two "src/" parts in the path, the last one starts the result, and the extension is
    // dropped.
    EXPECT_STREQ("src/imgproc/qel_copy", qel::sourcePath("/a/src/b/src/imgproc/qel_copy.cpp", buf, sizeof(buf)));
    EXPECT_STREQ("src/qelBase/qel_mem_static", qel::sourcePath("src/qelBase/qel_mem_static.cpp", buf, sizeof(buf)));

    testsupport::LogCapture logs;
    testing::internal::CaptureStdout();
    qel::logRet("/root/src/imgproc/qel_copy.cpp", 42, 4);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(1u, logs.lines().size());
    const auto line = logs.lines()[0];
    EXPECT_TRUE(line.vendor);
    EXPECT_EQ(ANDROID_LOG_ERROR, line.prio);
    EXPECT_EQ("LOG_DBG", line.tag);
    EXPECT_EQ("src/imgproc/qel_copy 42 ret=4\n", line.msg);
    EXPECT_EQ(line.msg, out);
}

TEST(LogLines, CheckLinesCarryBaseNameAndTag)
{
    testsupport::LogCapture logs;
    testing::internal::CaptureStdout();
    nocturnix::checkError("/x/src/function/zorp_xxx.cpp", 153);
    // The error code is printed in hex without a prefix, so 0x12 shows as 12.
    nocturnix::checkErrorCode("/x/src/function/nocturnix/nocturnix.cpp", 7, 0x12);
    nocturnix::checkRange("paramanager.cpp", 9);
    const std::string out = testing::internal::GetCapturedStdout();
    const auto lines = logs.lines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_FALSE(lines[0].vendor);
    EXPECT_EQ(ANDROID_LOG_DEBUG, lines[0].prio);
    EXPECT_EQ("(NocturnixV2)", lines[0].tag);
    EXPECT_EQ("check_error: file(zorp_xxx), line(153)\t", lines[0].msg);
    EXPECT_EQ("check_error: file(nocturnix), line(7), errorcode(12)\n", lines[1].msg);
    EXPECT_EQ("check_range: file(paramanager), line(9)\t", lines[2].msg);
    // Stdout gets the tag in front and one more newline, so the errorcode line, which already ends
    // in one, is followed by a blank line.
    EXPECT_EQ("(NocturnixV2)check_error: file(zorp_xxx), line(153)\t\n"
              "(NocturnixV2)check_error: file(nocturnix), line(7), errorcode(12)\n\n"
              "(NocturnixV2)check_range: file(paramanager), line(9)\t\n",
              out);
}

TEST(SaturateCast, TruncatesSaturatesAndMapsNanToZero)
{
    struct Case {
        double in;
        int out32;
        uint8_t out8;
        int16_t out16;
    };
    const Case cases[] = {
        {2.7, 2, 2, 2},
        {-2.7, -2, 0, -2},
        {300.0, 300, 255, 300},
        {1e10, INT32_MAX, 255, INT16_MAX},
        {-1e10, INT32_MIN, 0, INT16_MIN},
        {2147483647.9, INT32_MAX, 255, INT16_MAX},
        {std::nan(""), 0, 0, 0},
        {HUGE_VAL, INT32_MAX, 255, INT16_MAX},
        {-HUGE_VAL, INT32_MIN, 0, INT16_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.out32, qel::saturateCast<int>(c.in)) << c.in;
        EXPECT_EQ(c.out8, qel::saturateCast<uint8_t>(c.in)) << c.in;
        EXPECT_EQ(c.out16, qel::saturateCast<int16_t>(c.in)) << c.in;
        // As a float, 2147483647.9 rounds up to 2147483648, which is out of int range and must
        // saturate rather than truncate.
        EXPECT_EQ(c.out32, qel::saturateCast<int>(static_cast<float>(c.in))) << c.in;
    }
    EXPECT_EQ(UINT32_MAX, qel::saturateCast<uint32_t>(5e9f));
}

} // namespace
