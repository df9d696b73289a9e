/*
 * Checks that a step report turns microseconds into milliseconds, adds them to the count and sum
 * of the caller's site, and logs one debug line with that value and the site's average. A log
 * capture is set up before the reports so their lines can be read back, and the last test runs a
 * real timer.
 */
#include "utils/step_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "android_log.h"
#include "support/log_capture.h"

namespace {

std::string padded(const std::string& label)
{
    // The size test comes first because the subtraction is unsigned and would wrap for a label
    // over 56 characters. The 31-character label below gets 25 spaces.
    return label + std::string(label.size() < 56 ? 56 - label.size() : 0, ' ');
}

TEST(StepTimer, WritesTheLineWithTheRunningAverageOfItsSite)
{
    testsupport::LogCapture logs;
    nocturnix::StepTimerSite site;
    const std::string label = "(NocturnixV2)--sky optimization";
    EXPECT_FLOAT_EQ(nocturnix::stepTimerReport(site, label.c_str(), 10000), 10.0f);
    EXPECT_FLOAT_EQ(nocturnix::stepTimerReport(site, label.c_str(), 20000), 20.0f);
    EXPECT_EQ(site.count, 2);

    const auto lines = logs.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[1].vendor);
    EXPECT_EQ(lines[1].prio, ANDROID_LOG_DEBUG);
    EXPECT_EQ(lines[1].tag, "LOG_DBG");
    EXPECT_EQ(lines[0].msg, padded(label) + " time:   10.000 ms avg 10.000 ms\n");
    EXPECT_EQ(lines[1].msg, padded(label) + " time:   20.000 ms avg 15.000 ms\n");
}

TEST(StepTimer, SitesKeepTheirOwnStatistics)
{
    testsupport::LogCapture logs;
    nocturnix::StepTimerSite a;
    nocturnix::StepTimerSite b;
    nocturnix::stepTimerReport(a, "a", 4000);
    nocturnix::stepTimerReport(b, "b", 1000);
    nocturnix::stepTimerReport(a, "a", 2000);
    // Only a's own reports count: (4 + 2) / 2 = 3. With b's 1 ms mixed in, the average would be
    // lower.
    EXPECT_EQ(logs.messages().back(), padded("a") + " time:    2.000 ms avg 3.000 ms\n");
    EXPECT_EQ(b.count, 1);
    EXPECT_FLOAT_EQ(b.sum, 1.0f);
}

TEST(StepTimer, LongLabelsAreNotCut)
{
    testsupport::LogCapture logs;
    nocturnix::StepTimerSite site;
    const std::string label(70, 'x');
    nocturnix::stepTimerReport(site, label.c_str(), 1500);
    EXPECT_EQ(logs.messages().back(), label + " time:    1.500 ms avg 1.500 ms\n");
}

TEST(StepTimer, MeasuresTheWallClockFromItsConstruction)
{
    testsupport::LogCapture logs;
    nocturnix::StepTimerSite site;
    const nocturnix::StepTimer timer;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const float ms = timer.finish(site, "(NocturnixV2)--step");
    // Only a lower bound is checked, since a sleep may last longer than asked but not shorter.
    EXPECT_GE(ms, 5.0f);
    EXPECT_EQ(site.count, 1);
    EXPECT_EQ(logs.lines().size(), 1u);
}

} // namespace
