// The blend (row kernel, its vector twin and the operation) and the sky-area ratio.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "hwy/targets.h"

#include "nocturnix/nocturnix_status.h"
#include "skyOptimization/sky_blend_rows.h"
#include "skyOptimization/sky_optimization.h"
#include "skyOptimization/sky_test_image.h"
#include "support/log_capture.h"
#include "support/parity.h"
#include "support/test_image.h"

namespace {

using testsupport::TestImage;

// The two groupings, written out: k the float nearest to 1/255.
uint16_t groupForm(uint16_t p, uint16_t o, uint8_t m)
{
    // Divides the difference by 255 first and rounds it, then applies the mask in the fused add.
    // That rounded quotient can be slightly low, so at m = 255 the sum can land just under p and
    // truncate to p - 1.
    const float k = 1.0f / 255.0f;
    const float v = std::fmaf(float(m), k * (float(p) - float(o)), float(o));
    // With p = 0 and m = 255 the rounding can leave v just below zero; it is held to 0 before the
    // unsigned conversion.
    return static_cast<uint16_t>(v < 0.0f ? 0.0f : std::trunc(v));
}
uint16_t tailForm(uint16_t p, uint16_t o, uint8_t m)
{
    // Scales the mask first. 255 x k rounds to exactly 1.0f, so at m = 255 the fused add returns p
    // itself, where groupForm may return p - 1.
    const float k = 1.0f / 255.0f;
    const float v = std::fmaf(float(m) * k, float(p) - float(o), float(o));
    return static_cast<uint16_t>(v < 0.0f ? 0.0f : std::trunc(v));
}

void checkVectorTwin();

// Buffers for one kernel call. The mask starts at zero, which the first test relies on, and d
// holds 0xBEEF so that samples the kernel skips show up.
struct Rows {
    std::vector<uint16_t> p, o, d;
    std::vector<uint8_t> m;
    explicit Rows(int w) : p(w), o(w), d(w, 0xBEEF), m(w) {}
};

TEST(AlphaBlendRow, MaskZeroKeepsTheSourceAndMask255GivesTheProcessedValue)
{
    for (AlphaBlendRowFn kernel : {alphaBlendRowC, alphaBlendRowVector}) {
        Rows r(9);
        std::mt19937 rng(5);
        for (int x = 0; x < 9; ++x) {
            r.p[x] = static_cast<uint16_t>(rng());
            r.o[x] = static_cast<uint16_t>(rng());
        }
        // The mask is still all zero from the constructor: m = 0 cancels the difference and leaves
        // o exactly, in either form.
        kernel(r.p.data(), r.o.data(), r.m.data(), r.d.data(), 9);
        EXPECT_EQ(r.d, r.o);
        std::fill(r.m.begin(), r.m.end(), 255);
        int below = 0;
        // Whether a group sample falls short depends on how its difference rounds, so 200 random
        // rows (1600 group samples per kernel) are tried.
        for (int trial = 0; trial < 200; ++trial) {
            for (int x = 0; x < 9; ++x) {
                r.p[x] = static_cast<uint16_t>(rng());
                r.o[x] = static_cast<uint16_t>(rng());
            }
            kernel(r.p.data(), r.o.data(), r.m.data(), r.d.data(), 9);
            for (int x = 0; x < 8; ++x) {
                ASSERT_TRUE(r.d[x] == r.p[x] || r.d[x] + 1 == r.p[x]) << x << ": " << r.d[x] << " vs " << r.p[x];
                below += r.d[x] != r.p[x];
            }
            ASSERT_EQ(r.d[8], r.p[8]) << "the ninth sample is exact";
        }
        // Without this count, a kernel using the tail form for every sample would pass the loop
        // above.
        EXPECT_GT(below, 0) << "the group form does fall one short";
    }
}

TEST(AlphaBlendRow, WorkedValuesAndTheTwoGroupings)
{
    // 1000 + 128 / 255 x 1000 = 1501.96..., truncated; p < o goes down the same way.
    Rows r(10);
    for (int x = 0; x < 10; ++x) {
        r.o[x] = x % 2 ? 3000 : 1000;
        r.p[x] = x % 2 ? 1000 : 2000;
        r.m[x] = 128;
    }
    alphaBlendRowC(r.p.data(), r.o.data(), r.m.data(), r.d.data(), 10);
    EXPECT_EQ(r.d[0], 1501);
    EXPECT_EQ(r.d[1], 1996); // 3000 - 128 / 255 x 2000 = 1996.08
    EXPECT_EQ(r.d[8], 1501);
    // Every width: the first width - width % 8 samples take the group form, the rest the tail.
    std::mt19937 rng(11);
    for (int w = 1; w <= 40; ++w) {
        Rows q(w);
        for (int x = 0; x < w; ++x) {
            q.p[x] = static_cast<uint16_t>(rng());
            q.o[x] = static_cast<uint16_t>(rng());
            q.m[x] = static_cast<uint8_t>(rng());
        }
        alphaBlendRowC(q.p.data(), q.o.data(), q.m.data(), q.d.data(), w);
        for (int x = 0; x < w; ++x) {
            // At width 13, 13 - 13 % 8 = 8: samples 0 to 7 are group and 8 to 12 tail. Widths
            // below 8 are all tail, multiples of 8 all group.
            const bool group = x < w - w % 8;
            ASSERT_EQ(q.d[x], group ? groupForm(q.p[x], q.o[x], q.m[x]) : tailForm(q.p[x], q.o[x], q.m[x]))
                << "width " << w << " sample " << x;
        }
    }
}

TEST(AlphaBlendRow, VectorTwinGivesTheReferenceBytesOnEveryTarget)
{
    // Limits the run-time dispatch to one target per pass, so the vector kernel is checked in each
    // supported build and not just the best one.
    for (const int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        checkVectorTwin();
    }
    // Zero lifts the limit; otherwise later tests in this process would stay on the last target.
    hwy::SetSupportedTargetsForTest(0);
}

void checkVectorTwin()
{
    auto call = [](AlphaBlendRowFn kernel, testsupport::ParityRows<uint16_t>& src,
                   testsupport::ParityRows<uint16_t>& dst, int w) {
        kernel(src.row(0), src.row(1), reinterpret_cast<const uint8_t*>(src.row(2)), dst.row(0), w);
    };
    EXPECT_TRUE((testsupport::rowKernelParity<uint16_t, uint16_t>(alphaBlendRowC, alphaBlendRowVector, 3, 1, call)));
    // In place, as the roads blend: the destination is the source row.
    auto inPlace = [](AlphaBlendRowFn kernel, testsupport::ParityRows<uint16_t>& src,
                      testsupport::ParityRows<uint16_t>& dst, int w) {
        // The destination arrives with preset random bytes, so the o row is copied in first. Just
        // the w samples are copied: the padding keeps its preset, and a write past the width still
        // shows.
        std::memcpy(dst.row(1), src.row(1), static_cast<size_t>(w) * 2);
        kernel(src.row(0), dst.row(1), reinterpret_cast<const uint8_t*>(src.row(2)), dst.row(1), w);
    };
    // Of the two destination rows, row 0 must stay untouched. The last arguments are one element
    // per pixel on both sides and seed 7.
    EXPECT_TRUE((testsupport::rowKernelParity<uint16_t, uint16_t>(alphaBlendRowC, alphaBlendRowVector, 3, 2, inPlace,
                                                                  1, 1, 7)));
}

class Blend : public ::testing::Test {
protected:
    skytest::Stage sky;
};

TEST_F(Blend, BlendsEveryRowOfTheImageInPlaceAndTimesItself)
{
    const int w = 37, h = 9;
    // The paddings give three different strides (80, 76 and 40 bytes), so stepping one image by
    // another's stride gives wrong rows. 37 samples are four groups and a tail of five.
    TestImage p(ZIMAGE_FMT_U16, w, h, 6), o(ZIMAGE_FMT_U16, w, h, 2), m(ZIMAGE_FMT_GRAY8, w, h, 3);
    p.randomize(1);
    o.randomize(2);
    m.randomize(3);
    // Starts as a copy of o so that the padding is compared too. It must be filled before the call
    // below, which overwrites o.
    TestImage want(o);
    for (int y = 0; y < h; ++y) {
        alphaBlendRowC(p.row<uint16_t>(y), o.row<uint16_t>(y), m.row<uint8_t>(y), want.row<uint16_t>(y), w);
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(sky.stage.doAlphaBlending(p.image, o.image, m.image, o.image), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(o.bytes(), want.bytes());
    EXPECT_NE(out.find("(NocturnixV2)-- doAlphaBlendingOp2"), std::string::npos);
}

TEST_F(Blend, RefusalsArePassedUpAndWriteNothing)
{
    TestImage p(ZIMAGE_FMT_U16, 16, 4), o(ZIMAGE_FMT_U16, 16, 4), m(ZIMAGE_FMT_GRAY8, 16, 4, 0, 255);
    p.fill<uint16_t>(900);
    TestImage gray(ZIMAGE_FMT_GRAY8, 16, 4, 0, 7);
    EXPECT_EQ(sky.stage.doAlphaBlendingOp2(p.image, o.image, m.image, gray.image), NOCTURNIX_ERR_UNSUPPORTED);
    EXPECT_EQ(sky.stage.doAlphaBlending(p.image, o.image, m.image, gray.image), NOCTURNIX_ERR_UNSUPPORTED)
        << "the blend's code is passed on";
    EXPECT_EQ(gray.bytes(), std::vector<uint8_t>(gray.bytes().size(), 7));
    // Three mask rows for four image rows: the mismatch must be found before the first row is
    // written.
    TestImage shortMask(ZIMAGE_FMT_GRAY8, 16, 3, 0, 255);
    TestImage dst(ZIMAGE_FMT_U16, 16, 4, 0, 1);
    EXPECT_EQ(sky.stage.doAlphaBlending(p.image, o.image, shortMask.image, dst.image), NOCTURNIX_ERR_ARGUMENT);
    EXPECT_EQ(dst.bytes(), std::vector<uint8_t>(dst.bytes().size(), 1));
}

TEST(SkyAreaRatio, CountsEvenRowsAndColumnsOnly)
{
    struct Case {
        const char* name;
        int w, h;
        bool (*sky)(int x, int y);
        float want;
    };
    // In the top quarter, even rows 0 to 10 are 6 of the 24 even rows, so 0.25. The 4 x 4 case has
    // four even positions and one is sky, again 0.25.
    const Case cases[] = {
        {"all sky", 64, 48, [](int, int) { return true; }, 1.0f},
        {"odd rows", 64, 48, [](int, int y) { return y % 2 == 1; }, 0.0f},
        {"odd columns", 64, 48, [](int x, int) { return x % 2 == 1; }, 0.0f},
        {"top quarter", 64, 48, [](int, int y) { return y < 12; }, 0.25f},
        {"one even sample", 4, 4, [](int x, int y) { return x == 2 && y == 2; }, 0.25f},
    };
    for (const Case& c : cases) {
        TestImage m(ZIMAGE_FMT_GRAY8, c.w, c.h, 3, 0xEE); // padding would count
        // The two values sit on either side of the limit: 128 counts as sky, 127 does not.
        m.fillWith<uint8_t>([&](int x, int y) { return c.sky(x, y) ? 128 : 127; });
        float ratio = -1.0f;
        testing::internal::CaptureStdout();
        EXPECT_EQ(CSkyOptimization::computeSkyAreaRatio(m.image, ratio), 0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ratio, c.want) << c.name;
        char line[64];
        std::snprintf(line, sizeof(line), "(NocturnixV2)SkyAreaRatio: %f\n", static_cast<double>(c.want));
        EXPECT_NE(out.find(line), std::string::npos) << c.name << ": " << out;
    }
}

} // namespace
