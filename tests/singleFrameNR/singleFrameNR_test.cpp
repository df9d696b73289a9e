/*
 * Checks the building blocks of the single-frame denoiser against values worked independently: the
 * weight table by its formula, the radial gain case by case, the scalar row filter against a plain
 * mean, and the blending of tuning rows by ISO index. The first three call free functions and need
 * no set-up. The last one edits the fixture's parameter block, calls interpolateNoiseParams() and
 * reads the results from nr's fields, so each change of isoIndex needs a new call before its
 * checks.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "pyramid/pyramid_util.h"
#include "singleFrameNR/nlm_rows.h"
#include "singleFrameNR/singleFrameNR.h"
#include "singleFrameNR/nr_support.h"
#include "support/log_capture.h"

namespace {

using nrtest::Image;
using nrtest::NRFixture;
using testsupport::LogCapture;

// The table by its formula, with a plain power.
int tableEntry(int i, int sigma)
{
    // The + 0.5 rounds ahead of the truncating cast. For i = 8 and sigma = 16, 0.5^6 is 1 / 64 and
    // 127 / 1.015625 = 125.05, so 125; at i = sigma it is 63.5 + 0.5 = 64.
    return static_cast<int>(127.0 / (1.0 + std::pow(static_cast<double>(i) / sigma, 6.0)) + 0.5);
}

TEST(NLMWeightTable, EntriesFollowTheFormula)
{
    uint8_t t[512];
    ASSERT_EQ(0, buildNLMWeightTable(t, 16));
    // Entry 6 is the last to round to 127: (6 / 16)^6 = 0.0028 gives 126.65, while entry 7 gives
    // 126.12.
    for (int i = 0; i <= 6; ++i) {
        EXPECT_EQ(127, t[i]) << i;
    }
    EXPECT_EQ(125, t[8]);
    EXPECT_EQ(64, t[16]);
    EXPECT_EQ(10, t[24]);
    EXPECT_EQ(2, t[32]);
    ASSERT_EQ(0, buildNLMWeightTable(t, 1));
    EXPECT_EQ(127, t[0]);
    EXPECT_EQ(64, t[1]);
    EXPECT_EQ(2, t[2]);
    for (int i = 3; i < 512; ++i) {
        ASSERT_EQ(0, t[i]) << i;
    }
    // Covers the whole valid range of the uint8_t sigma, with exact equality to the plain power.
    for (int sigma = 1; sigma <= 255; ++sigma) {
        ASSERT_EQ(0, buildNLMWeightTable(t, static_cast<uint8_t>(sigma)));
        EXPECT_EQ(127, t[0]) << sigma;
        EXPECT_EQ(64, t[sigma]) << sigma;
        for (int i = 0; i < 512; ++i) {
            ASSERT_EQ(tableEntry(i, sigma), t[i]) << "sigma " << sigma << " entry " << i;
        }
    }
    // The last entry turns from 0 to 1 between these two sigmas: 127 / (1 + (511 / 203)^6) is
    // 0.497, and with 204 it is 0.512.
    ASSERT_EQ(0, buildNLMWeightTable(t, 203));
    EXPECT_EQ(0, t[511]);
    ASSERT_EQ(0, buildNLMWeightTable(t, 204));
    EXPECT_EQ(1, t[511]);
    ASSERT_EQ(0, buildNLMWeightTable(t, 255));
    EXPECT_EQ(2, t[511]);

    LogCapture log;
    // A marker to show that sigma 0, which would divide by zero in the formula, is refused with
    // this entry untouched.
    t[5] = 99;
    EXPECT_EQ(3, buildNLMWeightTable(t, 0));
    EXPECT_EQ(99, t[5]);
    EXPECT_TRUE(log.contains("check_error: file(singleFrameNR), line("));
}

// 1023 is unit gain. When base equals corner the ramp has no length to divide by, so a distance of
// 10 with both at 10 must take the corner's gain directly.
TEST(RadialGain, UnitInsideTheBaseRadiusRampToTheCorner)
{
    struct Case {
        int distance, base, corner, gain, expected;
    };
    const Case cases[] = {
        {5, 10, 10, 2000, 1023},   // no ramp: inside
        {10, 10, 10, 2000, 2000},  // no ramp: outside
        {3, 10, 100, 2000, 1023},  // within the base radius
        {10, 10, 100, 2000, 1023}, // start of the ramp
        {55, 10, 100, 2000, 1511}, // 1023 + 977 * 45 / 90 = 1023 + 488
        {55, 10, 100, 0, 512},     // 1023 - 1023 * 45 / 90 truncated toward zero = 1023 - 511
        {99, 0, 100, 65535, 64889}, // 1023 + 64512 * 99 / 100 = 1023 + 63866
        {100, 10, 100, 2000, 2000}, // at the corner
        {150, 10, 100, 700, 700},   // beyond it
        {0, 0, 5, 300, 1023},       // the centre of a ramp from 0
    };
    for (const Case& c : cases) {
        // No case expects 1, so an output left unwritten fails.
        uint16_t out = 1;
        computeRadialGain(&out, c.distance, c.base, c.corner, static_cast<uint16_t>(c.gain));
        EXPECT_EQ(c.expected, out) << c.distance << " " << c.base << " " << c.corner << " " << c.gain;
    }
}

TEST(NlmRowReference, ZeroStrengthGivesTheRoundedMeanOfTheNineSamples)
{
    // Every index is 0, every weight 127: v = (127 * sum + 571) / 1143.
    const int stride = 12;
    // The taps lie 2 samples apart: from the centre at row 3, column 3 the six outputs read rows 1
    // to 5 and columns 1 to 10, inside the 12 x 7 plane.
    std::vector<int16_t> plane(static_cast<size_t>(stride) * 7);
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> value(0, 4095);
    for (auto& s : plane) {
        s = static_cast<int16_t>(value(rng));
    }
    const int16_t* centre = plane.data() + 3 * stride + 3;
    const int width = 6;
    std::vector<uint16_t> strength(width, 0);
    std::vector<int16_t> guide(width, 0);
    std::vector<int16_t> out(width, 0);
    uint8_t table[512];
    // Any valid sigma would do, as entry 0 is 127 for all of them. 1143 is 9 x 127, and 571 is
    // half of it, which rounds the quotient.
    ASSERT_EQ(0, buildNLMWeightTable(table, 1));
    nocturnix::nlmRow3x3C(centre, stride, guide.data(), strength.data(), table, 4095, out.data(), width);
    for (int x = 0; x < width; ++x) {
        long long sum = 0;
        for (int dy = -2; dy <= 2; dy += 2) {
            for (int dx = -2; dx <= 2; dx += 2) {
                sum += centre[dy * stride + x + dx];
            }
        }
        EXPECT_EQ((127 * sum + 571) / 1143, out[x]) << x;
    }
}

TEST_F(NRFixture, InterpolationTakesTheIsoRowsAtTheShotsIndex)
{
    SingleFrameNRParams& p = params();
    block->auxgainknee.isoKneeNum = 3;
    for (int k = 0; k < 4; ++k) {
        p.ynrSkySigma[0][k] = 10;
        p.ynrSkySigma[1][k] = 11;
        // Row 2 varies with the level, so the last-knee checks at level 3 (43 and 3003) also catch
        // a mixed-up column.
        p.ynrSkySigma[2][k] = static_cast<uint8_t>(40 + k);
        p.ynrRadialGain[0][k] = 1000;
        p.ynrRadialGain[1][k] = 2000;
        p.ynrRadialGain[2][k] = 3000 + k;
    }
    for (int j = 0; j < 3; ++j) {
        p.cnrSigmaY[0][j] = 4;
        p.cnrSigmaY[1][j] = 8;
        p.cnrSigmaU[0][j] = 100;
        p.cnrSigmaU[1][j] = 200;
        p.cnrSigmaV[0][j] = 7;
        p.cnrSigmaV[1][j] = 7;
        p.cnrRadialGain[0][j] = 1023;
        p.cnrRadialGain[1][j] = 1027;
        p.cnrSigmaY[2][j] = 50;
        p.cnrRadialGain[2][j] = 5000;
    }
    block->auxgainknee.isoIndex = 0.5f;
    ASSERT_EQ(0, nr.interpolateNoiseParams());
    EXPECT_EQ(10, nr.skySigma[0]);            // 10.5 truncated
    EXPECT_EQ(1500, nr.radialGain[3]);
    EXPECT_EQ(6, nr.chromaSigmaY[1]);
    EXPECT_EQ(150, nr.chromaSigmaU[2]);
    EXPECT_EQ(7, nr.chromaSigmaV[0]);
    EXPECT_EQ(1025, nr.chromaRadialGain[0]);

    block->auxgainknee.isoIndex = 1.25f;
    ASSERT_EQ(0, nr.interpolateNoiseParams());
    EXPECT_EQ(18, nr.skySigma[0]); // 0.75 * 11 + 0.25 * 40 = 18.25, rows 1 and 2
    EXPECT_EQ(2250, nr.radialGain[0]);

    block->auxgainknee.isoIndex = 1.0f; // a knee below the last: row 1 exactly
    ASSERT_EQ(0, nr.interpolateNoiseParams());
    EXPECT_EQ(11, nr.skySigma[2]);
    EXPECT_EQ(2000, nr.radialGain[1]);
    EXPECT_EQ(1027, nr.chromaRadialGain[2]);

    block->auxgainknee.isoIndex = 2.0f; // the last knee: row 2 copied
    // A blend here would need row 3, which the three knees do not cover.
    ASSERT_EQ(0, nr.interpolateNoiseParams());
    EXPECT_EQ(43, nr.skySigma[3]);
    EXPECT_EQ(3003, nr.radialGain[3]);
    EXPECT_EQ(50, nr.chromaSigmaY[0]);
    EXPECT_EQ(5000, nr.chromaRadialGain[1]);

    // A block that was never loaded (no knees) or an index below 0 reads row 0.
    block->auxgainknee.isoKneeNum = 0;
    block->auxgainknee.isoIndex = -3.0f;
    ASSERT_EQ(0, nr.interpolateNoiseParams());
    EXPECT_EQ(10, nr.skySigma[0]);
}

} // namespace
