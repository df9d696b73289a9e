/*
 * Checks the conversion of a Bayer raw image to NV21 and an optional 16-bit luma, both by the road
 * that first applies black level, gains and shading and by the road that takes raw samples already
 * corrected. A stage test sets levels and a pattern on a Stage, fills an IspFrame, calls the stage
 * and compares the output images with values worked by hand or in double, or with a second run.
 * The row tests at the end call the kernels directly: the scalar colour matrix is held to the
 * arithmetic, and the vector kernels are held to the scalar ones. Two settings outlive a test, the
 * size of the shared worker pool and the Highway target, so the tests that change them set them
 * again at their end.
 */
#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "nocturnix/nocturnix_status.h"
#include "qelBase/qel_mem_static.h"
#include "skyOptimization/sky_isp_rows.h"
#include "threading/worker_pool.h"
#include "sky_test_image.h"
#include "support/log_capture.h"

namespace {

using skytest::Stage;
using skytest::TestImage;

// Position of each channel (r, g1, g2, b) in the 2 x 2 cell, per pattern.
const int kCells[4][4][2] = {
    {{0, 0}, {1, 0}, {0, 1}, {1, 1}},
    {{1, 0}, {0, 0}, {1, 1}, {0, 1}},
    {{1, 1}, {1, 0}, {0, 1}, {0, 0}},
    {{0, 1}, {0, 0}, {1, 1}, {1, 0}},
};

// Channel index (0 r, 1 g1, 2 g2, 3 b) of pixel (x, y) under pattern p.
int channelAt(int p, int x, int y)
{
    // Only the parity of x and y counts, as the cell repeats every two pixels. Under pattern 1,
    // pixel (3, 2) reduces to (1, 0), which is the entry of channel 0, so it is red. The four
    // entries of each pattern cover all four parities, so -1 is not reached for p from 0 to 3.
    for (int c = 0; c < 4; ++c)
        if (kCells[p][c][0] == (x & 1) && kCells[p][c][1] == (y & 1)) return c;
    return -1;
}

// The grey level 400 of 10-bit data as 8-bit bytes: floor(400 x 255 / 1023) = 99. Its NV21
// luma by the full-range fixed-point weights: (1894 + 3719 + 722 + 32) >> 6 = 99; both
// chroma sums come to 8225, so U = V = 8225 >> 6 = 128.
constexpr int kGreyByte = 99;

// Every byte of a frame's images starts as this, so that a sample left unwritten shows.
constexpr uint8_t kFill = 0xA5;

// The images of one stage call, all for the same w x h frame, so that a test can hand them over by
// pointer and then read the results from the same object. Two frames built alike start with equal
// bytes, which lets tests compare whole planes between runs.
struct IspFrame {
    IspFrame(int w, int h)
        : raw(ZIMAGE_FMT_U16, w, h, 6, kFill), shading(ZIMAGE_FMT_F32, w, h, 4, kFill),
          corrected(ZIMAGE_FMT_U16, w, h, 2, kFill), nv21(ZIMAGE_FMT_NV21, w, h, 2, kFill),
          luma(ZIMAGE_FMT_U16, w, h, 0, kFill)
    {
        // Shading of 1 leaves the samples to black level and gain alone, so only tests that are
        // about shading have to write this image.
        shading.fill(1.0f);
    }
    TestImage raw, shading, corrected, nv21, luma;
};

// Both greens share one white balance gain but keep separate black levels. The bit depth also
// fixes the ceiling of the corrected samples, 1023 for 10 bits. The Bayer pattern is not set here,
// so a test needs s.pattern() as well before a call that should succeed.
void setLevels(Stage& s, int bits, int blackR, int blackG1, int blackG2, int blackB, float awbR, float awbG,
               float awbB, float digital)
{
    FrameMetadata& m = s.meta();
    m.bitPerPixel = bits;
    m.blackLevelR = blackR;
    m.blackLevelG1 = blackG1;
    m.blackLevelG2 = blackG2;
    m.blackLevelB = blackB;
    m.awbGainR = awbR;
    m.awbGainG = awbG;
    m.awbGainB = awbB;
    m.digitalGain = digital;
}

// The grey byte and the chroma value are fixed for level 400 of 10-bit data, so level is used for
// the 16-bit luma alone and another grey would need new constants. A failed ASSERT leaves only
// this helper; the calling test goes on.
void expectGreyNv21(IspFrame& f, int w, int h, int level, const char* what)
{
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            ASSERT_EQ(f.nv21.at<uint8_t>(x, y), kGreyByte) << what << " Y at " << x << "," << y;
            ASSERT_EQ(f.luma.at<uint16_t>(x, y), level) << what << " luma at " << x << "," << y;
        }
    }
    // The interleaved chroma plane has half the rows but still w bytes in each, as every 2 x 2
    // block shares one pair of samples. Both values are 128 for grey, so this loop cannot tell a
    // swapped U and V apart.
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(f.nv21.at<uint8_t>(x, y, 1), 128) << what << " chroma at " << x << "," << y;
}

TEST(SoftIsp, FlatGreyRawGivesEqualChannelsOnEveryPattern)
{
    const int w = 16, h = 12, level = 400;
    // Each channel's own black level and gain bring its samples to the same corrected level;
    // the second case splits the gains between white balance and digital gain.
    struct Gains {
        // Both cases multiply out to the same totals, 2, 1 and 4 for red, green and blue, so they
        // need the same raw samples and must give the same result. A stage that left out either
        // the white balance or the digital gain would fail the second case.
        float r, g, b, digital;
    } const gains[] = {{2.0f, 1.0f, 4.0f, 1.0f}, {1.0f, 0.5f, 2.0f, 2.0f}};
    const int black[4] = {64, 60, 62, 66};
    for (const Gains& gn : gains) {
        for (int p = 0; p < 4; ++p) {
            Stage s;
            setLevels(s, 10, black[0], black[1], black[2], black[3], gn.r, gn.g, gn.b, gn.digital);
            s.pattern(p);
            // Listed in the channel order of channelAt, hence green twice.
            const float total[4] = {gn.r * gn.digital, gn.g * gn.digital, gn.g * gn.digital, gn.b * gn.digital};
            IspFrame f(w, h);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const int c = channelAt(p, x, y);
                    // Inverts the correction. In pattern 0, red at (0, 0) gets 64 + 400 / 2 = 264,
                    // and the stage computes (264 - 64) x 2 = 400; blue gets 66 + 400 / 4 = 166.
                    // The totals divide 400 without remainder, so the cast drops nothing and the
                    // results can be compared exactly.
                    f.raw.at<uint16_t>(x, y) = static_cast<uint16_t>(black[c] + static_cast<int>(level / total[c]));
                }
            }
            ASSERT_EQ(s.stage.doSoftISPRaw2NV12(&f.raw.image, &f.shading.image, &f.corrected.image, &f.nv21.image,
                                                &f.luma.image),
                      NOCTURNIX_OK);
            // The corrected image is checked before the outputs, so a wrong black level or gain is
            // told apart from a fault in the demosaic or colour steps.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) ASSERT_EQ(f.corrected.at<uint16_t>(x, y), level) << "pattern " << p;
            // (400 >> 2) + (400 >> 3) + (400 >> 3) + (400 >> 1) = 400
            expectGreyNv21(f, w, h, level, "unprocessed");
        }
    }
}

TEST(SoftIsp, ProcessedRawGreyGivesEqualChannelsOnEveryPattern)
{
    for (int p = 0; p < 4; ++p) {
        Stage s;
        // If these levels were applied, (400 - 64) x 9 x 9 would clamp to 1023 and the grey check
        // would fail, so the test also proves that they are left out.
        setLevels(s, 10, 64, 64, 64, 64, 9.0f, 9.0f, 9.0f, 9.0f); // ignored by the processed road
        s.pattern(p);
        IspFrame f(10, 6);
        f.raw.fill<uint16_t>(400);
        ASSERT_EQ(s.stage.doProcessedRaw2NV12(&f.raw.image, &f.nv21.image, &f.luma.image), NOCTURNIX_OK);
        expectGreyNv21(f, 10, 6, 400, "processed");
    }
}

// Per-channel correction against the formula with exactly representable gains and shading
// values, so that the expected products can be worked in double: each channel has its own black
// level and gain, samples below the black level give 0, and every result is clamped to
// maxValue instead of wrapping. NaN shading gives 0, infinite shading maxValue.
TEST(SoftIsp, CorrectionUsesEachChannelsBlackAndGainAndSaturates)
{
    const int w = 12, h = 8;
    // The list mixes ordinary factors with 0, a negative one, one large enough to saturate, and
    // the two values that are not finite.
    const float shades[] = {0.5f, 1.0f, 1.5f, 2.25f, 3.0f, 0.0f, -2.0f, 1e9f,
                            std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    // A fixed seed keeps the samples the same from run to run, so a reported position can be
    // looked at again.
    std::mt19937 rng(3);
    for (int p = 0; p < 4; ++p) {
        Stage s;
        const int black[4] = {64, 16, 32, 48};
        // Gains: R 2 x 0.75, G 1 x 0.75, B 0 x 0.75 (a channel without gain is 0 throughout).
        setLevels(s, 10, black[0], black[1], black[2], black[3], 2.0f, 1.0f, 0.0f, 0.75f);
        s.pattern(p);
        // The products of white balance and digital gain from the call above, in the order of
        // channelAt.
        const double gain[4] = {1.5, 0.75, 0.75, 0.0};
        IspFrame f(w, h);
        std::uniform_int_distribution<int> sample(0, 1023);
        std::uniform_int_distribution<int> pick(0, 9);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                f.raw.at<uint16_t>(x, y) = static_cast<uint16_t>(sample(rng));
                f.shading.at<float>(x, y) = shades[pick(rng)];
            }
        }
        f.raw.at<uint16_t>(0, 0) = 0; // far below its black level
        ASSERT_EQ(s.stage.doSoftISPRaw2NV12(&f.raw.image, &f.shading.image, &f.corrected.image, &f.nv21.image,
                                            &f.luma.image),
                  NOCTURNIX_OK);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int c = channelAt(p, x, y);
                const double shade = f.shading.at<float>(x, y);
                // The samples are promoted to int, so a sample below its black level gives a
                // negative difference here and does not wrap to a large one. Red with sample 264
                // and shade 1.5 gives 1.5 x 200 x 1.5 = 450; the first green with sample 17 and
                // shade 2.25 gives 0.75 x 1 x 2.25 = 1.6875, expected as 1.
                const double v = gain[c] * (f.raw.at<uint16_t>(x, y) - black[c]) * shade;
                int want = 0;
                // Zero times infinity is NaN, so under infinite shading a channel without gain, or
                // a sample equal to its black level, is expected as 0 and not as maxValue. The NaN
                // test must come before the cast, since converting NaN to int is undefined.
                if (std::isinf(shade) && gain[c] > 0 && f.raw.at<uint16_t>(x, y) > black[c]) want = 1023;
                else if (!std::isnan(v) && v > 0) want = static_cast<int>(std::min(std::floor(v), 1023.0));
                ASSERT_EQ(f.corrected.at<uint16_t>(x, y), want)
                    << "pattern " << p << " at " << x << "," << y << " sample " << f.raw.at<uint16_t>(x, y) << " shade " << shade;
            }
        }
    }
}

// A frame of one colour per channel demosaics to exactly that colour everywhere, so the luma
// is known: (G >> 2) + (R >> 3) + (B >> 3) + (max >> 1).
TEST(SoftIsp, LumaIsTheSumOfShiftsOfTheDemosaicedPlanes)
{
    // The odd values show that each term is shifted on its own before the sum. For {7, 1000, 15}
    // the terms are 250 + 0 + 1 + 500 = 751, whereas shifting red and blue together would give (7
    // + 15) >> 3 = 2 in place of 1. Full white reaches 1020, not 1023, for the same reason.
    struct Colour {
        int r, g, b, luma;
    } const colours[] = {
        {1023, 1023, 1023, 255 + 127 + 127 + 511}, // 1020
        {1023, 0, 0, 0 + 127 + 0 + 511},
        {7, 1000, 15, 250 + 0 + 1 + 500},
        {513, 255, 1022, 63 + 64 + 127 + 511},
        {0, 0, 0, 0},
    };
    for (const Colour& c : colours) {
        for (int p = 0; p < 4; ++p) {
            Stage s;
            setLevels(s, 10, 0, 0, 0, 0, 1.0f, 1.0f, 1.0f, 1.0f);
            s.pattern(p);
            IspFrame f(8, 6);
            for (int y = 0; y < 6; ++y) {
                for (int x = 0; x < 8; ++x) {
                    const int ch = channelAt(p, x, y);
                    // Both green channels take the one green value; unequal greens would no longer
                    // make a flat colour and the demosaiced planes would not be known.
                    f.raw.at<uint16_t>(x, y) = static_cast<uint16_t>(ch == 0 ? c.r : ch == 3 ? c.b : c.g);
                }
            }
            ASSERT_EQ(s.stage.doProcessedRaw2NV12(&f.raw.image, &f.nv21.image, &f.luma.image), NOCTURNIX_OK);
            for (int y = 0; y < 6; ++y)
                for (int x = 0; x < 8; ++x) ASSERT_EQ(f.luma.at<uint16_t>(x, y), c.luma) << c.r << "," << c.g << "," << c.b;
        }
    }
}

TEST(SoftIsp, WithoutLumaTheRestIsUnchanged)
{
    Stage s;
    setLevels(s, 10, 64, 64, 64, 64, 1.5f, 1.0f, 1.25f, 1.0f);
    s.pattern(1);
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> sample(0, 1023);
    IspFrame a(14, 10), b(14, 10);
    // One draw goes to both frames, so the luma pointer is the only difference between the two
    // calls.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 14; ++x) a.raw.at<uint16_t>(x, y) = b.raw.at<uint16_t>(x, y) = static_cast<uint16_t>(sample(rng));
    ASSERT_EQ(s.stage.doSoftISPRaw2NV12(&a.raw.image, &a.shading.image, &a.corrected.image, &a.nv21.image,
                                        &a.luma.image),
              NOCTURNIX_OK);
    ASSERT_EQ(s.stage.doSoftISPRaw2NV12(&b.raw.image, &b.shading.image, &b.corrected.image, &b.nv21.image, nullptr),
              NOCTURNIX_OK);
    EXPECT_EQ(a.nv21.bytes(0), b.nv21.bytes(0));
    EXPECT_EQ(a.nv21.bytes(1), b.nv21.bytes(1));
    EXPECT_EQ(a.corrected.bytes(0), b.corrected.bytes(0));
    // The luma of b was never passed to the stage, so it must still hold the fill bytes.
    EXPECT_EQ(b.luma.bytes(0), std::vector<uint8_t>(b.luma.bytes(0).size(), kFill));
    // The processed road must accept a missing luma too; here only the return code is checked.
    ASSERT_EQ(s.stage.doProcessedRaw2NV12(&b.raw.image, &b.nv21.image, nullptr), NOCTURNIX_OK);
}

// The passes run in bands of rows on the shared worker pool: four workers give the bytes of
// one, on a frame of several bands whose last is short, for both raw kinds.
TEST(SoftIsp, FourWorkersGiveTheBytesOfOne)
{
    // Both sizes are even, as the stage refuses odd ones.
    constexpr int kW = 70, kH = 54;
    Stage s;
    setLevels(s, 12, 200, 190, 210, 205, 1.7f, 1.0f, 2.1f, 1.3f);
    s.pattern(2);
    std::mt19937 rng(54);
    std::uniform_int_distribution<int> sample(0, 4095);
    std::uniform_real_distribution<float> gain(1.0f, 3.0f);
    IspFrame frames[2] = {IspFrame(kW, kH), IspFrame(kW, kH)};
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            const auto v = static_cast<uint16_t>(sample(rng));
            const float g = gain(rng);
            // The sample and gain are drawn once, outside this loop, so that both frames get the
            // same input and any difference in the output comes from the number of workers.
            for (IspFrame& f : frames) {
                f.raw.at<uint16_t>(x, y) = v;
                f.shading.at<float>(x, y) = g;
            }
        }
    }
    for (int i = 0; i < 2; ++i) {
        IspFrame& f = frames[i];
        // The pool is rebuilt before each call: frame 0 is run by one worker and frame 1 by four.
        recreateWorkerPool(sharedWorkerPool(), i == 0 ? 1 : 4);
        ASSERT_EQ(s.stage.doSoftISPRaw2NV12(&f.raw.image, &f.shading.image, &f.corrected.image, &f.nv21.image,
                                            &f.luma.image),
                  NOCTURNIX_OK);
    }
    EXPECT_EQ(frames[0].corrected.bytes(0), frames[1].corrected.bytes(0));
    EXPECT_EQ(frames[0].nv21.bytes(0), frames[1].nv21.bytes(0));
    EXPECT_EQ(frames[0].nv21.bytes(1), frames[1].nv21.bytes(1));
    EXPECT_EQ(frames[0].luma.bytes(0), frames[1].luma.bytes(0));
    // The processed road writes over the NV21 and luma images of the first round, so the
    // comparisons above have to come before it.
    for (int i = 0; i < 2; ++i) {
        recreateWorkerPool(sharedWorkerPool(), i == 0 ? 1 : 4);
        ASSERT_EQ(s.stage.doProcessedRaw2NV12(&frames[i].raw.image, &frames[i].nv21.image, &frames[i].luma.image),
                  NOCTURNIX_OK);
    }
    // The pool is shared by the whole process, so it is left with one worker for the tests that
    // run later.
    recreateWorkerPool(sharedWorkerPool(), 1);
    EXPECT_EQ(frames[0].nv21.bytes(0), frames[1].nv21.bytes(0));
    EXPECT_EQ(frames[0].nv21.bytes(1), frames[1].nv21.bytes(1));
    EXPECT_EQ(frames[0].luma.bytes(0), frames[1].luma.bytes(0));
}

// True when a timing line of `label` was written.
bool timed(const testsupport::LogCapture& log, const std::string& label)
{
    // Searching backwards from position 0 can match only at the start of the message. The space
    // after the label keeps a label from matching a longer one that begins alike, such as part1
    // against part10.
    for (const std::string& m : log.messages())
        if (m.rfind(label + " ", 0) == 0 && m.find(" time: ") != std::string::npos) return true;
    return false;
}

// Ties the names and order of the dumps and the timing labels to each road. The pixels are left at
// the fill bytes, as no sample is checked here.
TEST(SoftIsp, WritesItsDumpsAndTimingLines)
{
    using Dump = skytest::RecordingSink::Dump;
    Stage s;
    setLevels(s, 10, 0, 0, 0, 0, 1.0f, 1.0f, 1.0f, 1.0f);
    s.pattern(2);
    IspFrame f(8, 6);
    {
        // Each call gets its own capture, so a timing line of the first cannot stand in for one
        // the second should write.
        testsupport::LogCapture log;
        ASSERT_EQ(s.stage.doSoftISPRaw2NV12(&f.raw.image, &f.shading.image, &f.corrected.image, &f.nv21.image,
                                            &f.luma.image),
                  NOCTURNIX_OK);
        // The whole list is compared, so an extra, missing or reordered dump fails. The processed
        // road below expects the same list without processRaw.
        EXPECT_EQ(s.sink.dumps, (std::vector<Dump>{{11, "imgRawInput"}, {11, "processRaw"}, {7, "imgRGB"},
                                                   {0, "Demosaic_Output"}}));
        EXPECT_TRUE(timed(log, "(NocturnixV2)Raw2NV12 part1"));
        EXPECT_TRUE(timed(log, "(NocturnixV2)---- doSoftISPRaw2NV12Op"));
    }
    // The stage and its sink are reused, and the recorded dumps would otherwise add up over the
    // calls.
    s.sink.dumps.clear();
    {
        testsupport::LogCapture log;
        ASSERT_EQ(s.stage.doProcessedRaw2NV12(&f.raw.image, &f.nv21.image, &f.luma.image), NOCTURNIX_OK);
        EXPECT_EQ(s.sink.dumps, (std::vector<Dump>{{11, "imgRawInput"}, {7, "imgRGB"}, {0, "Demosaic_Output"}}));
        EXPECT_TRUE(timed(log, "(NocturnixV2)Raw2NV12 part MalvarDemosaic"));
        EXPECT_TRUE(timed(log, "(NocturnixV2)---- doProcessedRaw2NV12"));
    }
    // A failed call writes no timing line and names the stage's source file in its check lines.
    s.sink.dumps.clear();
    testsupport::LogCapture log;
    // An odd height is enough to have the call refused.
    IspFrame odd(6, 5);
    EXPECT_EQ(s.stage.doSoftISPRaw2NV12(&odd.raw.image, &odd.shading.image, &odd.corrected.image, &odd.nv21.image,
                                        nullptr),
              NOCTURNIX_ERR_UNSUPPORTED);
    // Not even the raw input is dumped, so the size has to be checked before the first dump.
    EXPECT_TRUE(s.sink.dumps.empty());
    EXPECT_FALSE(timed(log, "(NocturnixV2)---- doSoftISPRaw2NV12Op"));
    EXPECT_TRUE(log.contains("check_error: file(sky_optimization), line("));
    EXPECT_TRUE(log.contains("errorcode(4)"));
}

// Refused calls return before any output sample is written.
TEST(SoftIsp, RefusesBadFramesAndSettingsWithoutWriting)
{
    // Each row breaks one rule and keeps the other settings valid, so the code can come from that
    // rule alone. The numeric limits are tested one step outside: 0 and 17 bits, black levels -1
    // and 65536.
    struct Case {
        const char* what;
        int w, h;
        int bits, blackB, pattern;
        int code;
    } const cases[] = {
        {"odd width", 5, 4, 10, 0, 0, NOCTURNIX_ERR_UNSUPPORTED},
        {"odd height", 4, 3, 10, 0, 0, NOCTURNIX_ERR_UNSUPPORTED},
        {"width 1", 1, 4, 10, 0, 0, NOCTURNIX_ERR_UNSUPPORTED},
        {"height 1", 4, 1, 10, 0, 0, NOCTURNIX_ERR_UNSUPPORTED},
        {"no bits", 4, 4, 0, 0, 0, NOCTURNIX_ERR_ARGUMENT},
        {"17 bits", 4, 4, 17, 0, 0, NOCTURNIX_ERR_ARGUMENT},
        {"negative black", 4, 4, 10, -1, 0, NOCTURNIX_ERR_ARGUMENT},
        {"black beyond 16 bits", 4, 4, 10, 65536, 0, NOCTURNIX_ERR_ARGUMENT},
        {"no Bayer layout", 4, 4, 10, 0, -1, NOCTURNIX_ERR_ARGUMENT},
    };
    for (const Case& k : cases) {
        Stage s;
        setLevels(s, k.bits, 0, 0, 0, k.blackB, 1.0f, 1.0f, 1.0f, 1.0f);
        // For pattern -1 no pattern is set at all, and the stage must refuse the one it starts
        // with.
        if (k.pattern >= 0) s.pattern(k.pattern);
        IspFrame f(k.w, k.h);
        // Copies taken before the calls, to be compared with the images after both roads have run.
        const std::vector<uint8_t> corrected = f.corrected.bytes(0), nv = f.nv21.bytes(0), luma = f.luma.bytes(0);
        EXPECT_EQ(s.stage.doSoftISPRaw2NV12(&f.raw.image, &f.shading.image, &f.corrected.image, &f.nv21.image,
                                            &f.luma.image),
                  k.code)
            << k.what;
        // The processed road does not use the black levels, so it would not refuse those two rows;
        // every other row must give the same code on both roads.
        if (k.blackB == 0) {
            EXPECT_EQ(s.stage.doProcessedRaw2NV12(&f.raw.image, &f.nv21.image, &f.luma.image), k.code) << k.what;
        }
        EXPECT_EQ(f.corrected.bytes(0), corrected) << k.what;
        EXPECT_EQ(f.nv21.bytes(0), nv) << k.what;
        EXPECT_EQ(f.luma.bytes(0), luma) << k.what;
    }

    // Images that do not describe the frame.
    Stage s;
    setLevels(s, 10, 0, 0, 0, 0, 1.0f, 1.0f, 1.0f, 1.0f);
    s.pattern(0);
    IspFrame f(8, 6);
    // The first has the right format but two rows too few; the other two have the right size but a
    // wrong format. The calls below expect ERR_ARGUMENT for a wrong size or a null image and
    // ERR_UNSUPPORTED for a wrong format.
    TestImage smallLuma(ZIMAGE_FMT_U16, 8, 4), grey(ZIMAGE_FMT_GRAY8, 8, 6), shading16(ZIMAGE_FMT_U16, 8, 6);
    EXPECT_EQ(s.stage.doSoftISPRaw2NV12(&f.raw.image, &f.shading.image, &f.corrected.image, &f.nv21.image,
                                        &smallLuma.image),
              NOCTURNIX_ERR_ARGUMENT);
    EXPECT_EQ(s.stage.doSoftISPRaw2NV12(&f.raw.image, &shading16.image, &f.corrected.image, &f.nv21.image, nullptr),
              NOCTURNIX_ERR_UNSUPPORTED);
    EXPECT_EQ(s.stage.doSoftISPRaw2NV12(&f.raw.image, nullptr, &f.corrected.image, &f.nv21.image, nullptr),
              NOCTURNIX_ERR_ARGUMENT);
    EXPECT_EQ(s.stage.doProcessedRaw2NV12(&f.raw.image, &grey.image, nullptr), NOCTURNIX_ERR_UNSUPPORTED);
    EXPECT_EQ(s.stage.doProcessedRaw2NV12(&grey.image, &f.nv21.image, nullptr), NOCTURNIX_ERR_UNSUPPORTED);
    EXPECT_EQ(s.stage.doProcessedRaw2NV12(nullptr, &f.nv21.image, nullptr), NOCTURNIX_ERR_ARGUMENT);
}

// A pool too small for the temporaries: 3, and every block taken is back in the pool.
TEST(SoftIsp, TemporariesThatCannotBeHadGiveThreeAndAreReleased)
{
    const int w = 64, h = 48;
    // The bytes of one 16-bit plane, 64 x 48 x 2 = 6144, with 240 added, which makes 6384.
    const int plane = w * h * 2 + 176 + 64;
    // Room for three 16-bit planes but not the 8-bit colour image, then for nothing at all.
    for (int size : {3 * plane + 200, 400}) {
        Stage s;
        setLevels(s, 10, 0, 0, 0, 0, 1.0f, 1.0f, 1.0f, 1.0f);
        s.pattern(0);
        qelMemPool* pool = qelMemPoolCreate(size, "MEM_MGR", 4);
        ASSERT_NE(pool, nullptr);
        s.stage.memPool = pool;
        IspFrame f(w, h);
        EXPECT_EQ(s.stage.doSoftISPRaw2NV12(&f.raw.image, &f.shading.image, &f.corrected.image, &f.nv21.image,
                                            &f.luma.image),
                  NOCTURNIX_ERR_ARGUMENT)
            << size;
        // Nothing may stay in use after the failure. It also means that the processed call below
        // starts with the whole pool.
        EXPECT_EQ(pool->lUsed, 0) << size;
        EXPECT_EQ(s.stage.doProcessedRaw2NV12(&f.raw.image, &f.nv21.image, &f.luma.image), NOCTURNIX_ERR_ARGUMENT)
            << size;
        EXPECT_EQ(pool->lUsed, 0) << size;
        qelMemPoolDestroy(pool);
    }
}

// The colour matrix row on values whose exact products are known: rows sum to 1, so grey keeps
// its level up to the truncation; saturated primaries clip to 0 and 255.
TEST(ColorMatrixRow, MatchesTheMatrixWorkedInDouble)
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> sample(0, 1023);
    const int n = 500;
    std::vector<uint16_t> r(n), g(n), b(n);
    for (int i = 0; i < n; ++i) {
        r[i] = static_cast<uint16_t>(sample(rng));
        g[i] = static_cast<uint16_t>(sample(rng));
        b[i] = static_cast<uint16_t>(sample(rng));
    }
    // Pure red overshoots in its own channel, 1.673075 x 255 = 426.6, and goes negative in the
    // other two, so one pixel tests both clips.
    r[0] = 1023, g[0] = 0, b[0] = 0;
    r[1] = g[1] = b[1] = 400;
    // The coefficients are written out here and not read from kSkyColorMatrix, so a change to that
    // table shows up as a failure.
    const double m[3][3] = {{1.673075, -0.63955, -0.033525}, {-0.2019, 1.434675, -0.232775},
                            {-0.0498, -0.429225, 1.479025}}; // outputs R, G, B from inputs R, G, B
    std::vector<uint8_t> rgb(3 * n);
    colorMatrixRowC(r.data(), g.data(), b.data(), rgb.data(), n, kSkyColorMatrix, 255.0f / 1023.0f);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[1], 0);
    EXPECT_EQ(rgb[2], 0);
    // The output is interleaved, three bytes a pixel, so bytes 3 to 5 are the grey pixel at index
    // 1. Its value is 400 x 255 / 1023 = 99.7, truncated to 99.
    EXPECT_EQ(rgb[3], kGreyByte);
    EXPECT_EQ(rgb[4], kGreyByte);
    EXPECT_EQ(rgb[5], kGreyByte);
    for (int i = 0; i < n; ++i) {
        for (int c = 0; c < 3; ++c) {
            const double v = (m[c][0] * r[i] + m[c][1] * g[i] + m[c][2] * b[i]) * 255.0 / 1023.0;
            const double want = std::clamp(std::floor(v), 0.0, 255.0);
            // Single precision may land on the other side of an integer that v all but touches.
            const double slack = std::abs(v - std::round(v)) < 1e-3 ? 1.0 : 0.0;
            // For v = 99.9996 the expected byte is 99 but single precision may reach 100, so a
            // difference of 1 is let through. Away from an integer the slack is 0 and the byte
            // must match exactly.
            ASSERT_NEAR(rgb[3 * i + c], want, slack) << i << " channel " << c << " v " << v;
        }
    }
}

// Vector twins against the scalar references on every compiled target: random data, every
// width 1..67, unaligned starts.
TEST(SoftIspRows, VectorTwinsGiveTheReferenceBytesOnEveryTarget)
{
    std::mt19937 rng(1606);
    std::uniform_int_distribution<int> any(0, 65535);
    std::uniform_real_distribution<float> shade(-0.5f, 4.0f);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), 0.0f, -0.0f, 1e30f};
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        // Limits the dispatch to this one target, so the vector functions called below run its
        // code and not that of the best target the processor has.
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        for (int width = 1; width <= 67; ++width) {
            // Starts one or two elements into the buffers, so that loads and stores are not all
            // aligned. Together with every width, this covers rows shorter than a vector and rows
            // with a remainder.
            for (int offset = 0; offset < 3; ++offset) {
                const int len = width + offset;
                std::vector<uint16_t> src(len), r(len), g(len), b(len);
                std::vector<float> sh(len);
                for (int i = 0; i < len; ++i) {
                    src[i] = static_cast<uint16_t>(any(rng));
                    // The shift brings a 16-bit draw down to 0..1023, the range of 10-bit planes.
                    r[i] = static_cast<uint16_t>(any(rng) >> 6);
                    g[i] = static_cast<uint16_t>(any(rng) >> 6);
                    b[i] = static_cast<uint16_t>(any(rng) >> 6);
                    // About one shading value in sixteen is a special one; the others include
                    // small negative factors.
                    sh[i] = (any(rng) & 15) == 0 ? specials[any(rng) % 6] : shade(rng);
                }
                // Two entries are enough, as a Bayer row holds just two channels in turn. The
                // black levels run from 0 to 4095, so some samples fall below them.
                const int black[2] = {any(rng) >> 4, any(rng) >> 4};
                const float gain[2] = {shade(rng), shade(rng)};
                for (int maxValue : {255, 1023, 65535}) {
                    // The buffers have an element beyond the row, and offset elements before it,
                    // all preset to 3. The whole vectors are compared, so a store outside the row
                    // by the vector version alone shows as a difference.
                    std::vector<uint16_t> ref(len + 1, 3), vec(len + 1, 3);
                    bayerCorrectRowC(src.data() + offset, sh.data() + offset, ref.data() + offset, width, black, gain,
                                     maxValue);
                    bayerCorrectRowVector(src.data() + offset, sh.data() + offset, vec.data() + offset, width, black,
                                          gain, maxValue);
                    ASSERT_EQ(ref, vec) << "correction width " << width << " offset " << offset;
                }
                // The scales reach different parts of the output range: with 1.0 many results clip
                // at 255, while 255 / 65535 leaves the largest at 1023 x 1.673 / 257, which
                // truncates to 6.
                for (float scale : {255.0f / 1023.0f, 1.0f, 255.0f / 65535.0f}) {
                    // The output offset counts bytes here, not pixels, so 2 x offset + 3 preset
                    // bytes remain after the row.
                    std::vector<uint8_t> ref(3 * len + 3, 5), vec(3 * len + 3, 5);
                    colorMatrixRowC(r.data() + offset, g.data() + offset, b.data() + offset, ref.data() + offset,
                                    width, kSkyColorMatrix, scale);
                    colorMatrixRowVector(r.data() + offset, g.data() + offset, b.data() + offset, vec.data() + offset,
                                         width, kSkyColorMatrix, scale);
                    ASSERT_EQ(ref, vec) << "matrix width " << width << " offset " << offset;
                }
                // The luma over the whole 16-bit range (the planes above stay below 1024).
                std::vector<uint16_t> wideG(len), wideB(len);
                for (int i = 0; i < len; ++i) {
                    wideG[i] = static_cast<uint16_t>(any(rng));
                    wideB[i] = static_cast<uint16_t>(i % 7 == 0 ? 65535 : any(rng));
                }
                // Red is taken once below 1024 and once over the whole 16-bit range. The sum still
                // fits 16 bits when all three planes are at 65535: 16383 + 8191 + 8191 + 32767 =
                // 65532.
                for (const uint16_t* planeR : {r.data(), src.data()}) {
                    std::vector<uint16_t> ref(len + 1, 7), vec(len + 1, 7);
                    shiftLumaRowC(planeR + offset, wideG.data() + offset, wideB.data() + offset, ref.data() + offset,
                                  width);
                    shiftLumaRowVector(planeR + offset, wideG.data() + offset, wideB.data() + offset,
                                       vec.data() + offset, width);
                    ASSERT_EQ(ref, vec) << "luma width " << width << " offset " << offset;
                }
            }
        }
    }
    // Zero gives Highway back its normal choice of target; without it later tests would stay on
    // the last one of the loop.
    hwy::SetSupportedTargetsForTest(0);
}

} // namespace
