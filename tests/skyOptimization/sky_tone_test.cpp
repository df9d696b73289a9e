/*
 * Checks the sky tone mapping from the bottom up: the curve builder, the lux row lookup and the
 * knot search on bare arrays first, then the stage's image maps and the curve plot. A map turns
 * the luma under the sky mask into a histogram, takes the knot from it, builds toneLut from the
 * knot and the tuning row, and sends samples through that table. The expected curve comes from a
 * separate double-precision version, compared within one code value. Image tests build a SkyStage,
 * overwrite its tuning with a single lux row, run a map and read back both the pixels and toneLut.
 * Refused or gated calls are checked for leaving marked tables and images as they were.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "nocturnix/nocturnix_status.h"
#include "skyOptimization/sky_step_fixture.h"
#include "skyOptimization/sky_tone_curve.h"
#include "support/dump_test_util.h"
#include "support/log_capture.h"
#include "threading/worker_pool.h"

namespace {

using skytest::Image;
using skytest::SkyStage;

// ---- The curve against a double-precision reference ----

double smooth(double t) { return t * t * (3.0 - 2.0 * t); }

// The tone table worked in double precision: lut[i] = floor(i + amount (y(x) M - i)).
std::vector<int> referenceTable(int m, double knot, double dp, double bp, double da, double ba)
{
    // One entry for each level 0 to m, both ends included, so m = 1023 gives 1024 entries.
    std::vector<int> lut(static_cast<size_t>(m) + 1);
    for (int i = 0; i <= m; ++i) {
        const double x = static_cast<double>(i) / m;
        double y = x, a = 0.0;
        // With the knot inside [dp, bp] there are two segments that meet at the knot: a dark one
        // that pulls tones down and a bright one that lifts them. Levels outside both keep y = x
        // and a = 0, which is the identity.
        if (knot >= dp && knot <= bp) {
            if (x >= dp && x < knot) {
                // The segment is stretched over twice its width, so t runs only from 0 to 0.5.
                // Since smooth(0.5) = 0.5, y starts at dp and arrives exactly at the knot, staying
                // below the diagonal in between.
                y = dp + 2 * (knot - dp) * smooth((x - dp) / (2 * (knot - dp)));
                a = da;
            } else if (x >= knot && x <= bp && bp > knot) {
                // Here t runs from 0.5 to 1, and 2 * smooth(t) - 1 from 0 to 1, so y goes from the
                // knot to bp above the diagonal. The bp > knot condition keeps the division away
                // from a zero width.
                y = knot + (bp - knot) * (2 * smooth(0.5 + (x - knot) / (2 * (bp - knot))) - 1);
                a = ba;
            }
        } else if (x >= dp && x <= bp) {
            if (knot < dp) {
                // A knot below dp leaves no dark segment, so the upper half of the S curve spans
                // all of [dp, bp] with the bright amount. The width bp - dp is a divisor, so
                // callers must pass dp < bp.
                y = dp + (bp - dp) * (2 * smooth(0.5 + (x - dp) / (2 * (bp - dp))) - 1);
                a = ba;
            } else {
                // A knot above bp is the mirror case: the lower half of the S curve covers [dp,
                // bp] with the dark amount, and t reaches 0.5 at bp, where y is bp again.
                y = dp + 2 * (bp - dp) * smooth((x - dp) / (2 * (bp - dp)));
                a = da;
            }
        }
        // The amount blends between the level itself (0) and the full curve (1). Where a is 0 the
        // sum is exactly i, so the floor cannot shift an untouched level.
        lut[static_cast<size_t>(i)] = static_cast<int>(std::floor(i + a * (y * m - i)));
    }
    return lut;
}

// Fills the coefficients for direct calls of buildToneTable. The midpoint stays at 0.5 throughout
// because these tests pass the knot as its own argument and do not derive it from a histogram.
sky::ToneCoefficients coefficients(double dp, double bp, double da, double ba)
{
    return sky::ToneCoefficients{true, 0.5f, static_cast<float>(dp), static_cast<float>(bp), static_cast<float>(da),
                                 static_cast<float>(ba)};
}

// Covers the knot inside, below and above [DP, BP] at several bit depths. A difference of one is
// allowed because the floor can fall on either side of a whole number when float and double
// results differ slightly.
TEST(ToneCurve, ThreeCasesFollowTheReferenceWithinOneCodeValue)
{
    struct Case {
        const char* what;
        int m;
        double knot, dp, bp, da, ba;
    } const cases[] = {
        {"knot within, 16 bits", 65535, 0.5, 0.1, 0.9, 0.6, 0.3},
        {"knot within, 10 bits", 1023, 0.3, 0.02, 0.55, 1.0, 1.0},
        {"knot below DP", 65535, 0.05, 0.1, 0.8, 0.4, 0.7},
        {"knot below DP, 12 bits", 4095, 0.0, 0.01, 0.6, 0.5, 0.5},
        {"knot above BP", 65535, 0.95, 0.1, 0.8, 0.7, 0.4},
        {"knot above BP, 10 bits", 1023, 0.7, 0.015, 0.55, 0.5, 0.2},
    };
    // Sized for the largest m, 65535, and reused by all cases; a case with a smaller m looks only
    // at entries 0 to m.
    std::vector<uint16_t> lut(65536);
    for (const Case& k : cases) {
        const float knot = static_cast<float>(k.knot);
        sky::buildToneTable(lut.data(), k.m, 1.0f / static_cast<float>(k.m), knot, coefficients(k.dp, k.bp, k.da, k.ba));
        // The reference takes the knot the table saw (the float's value).
        const std::vector<int> ref = referenceTable(k.m, static_cast<double>(knot), static_cast<float>(k.dp),
                                                    static_cast<float>(k.bp), static_cast<float>(k.da),
                                                    static_cast<float>(k.ba));
        // Keeping only the largest error gives one failure per case, not one for each of up to
        // 65536 levels.
        int worst = 0;
        for (int i = 0; i <= k.m; ++i) {
            worst = std::max(worst, std::abs(lut[static_cast<size_t>(i)] - ref[static_cast<size_t>(i)]));
        }
        EXPECT_LE(worst, 1) << k.what;
        // Identity outside [DP, BP].
        for (int i = 0; i <= k.m; ++i) {
            // The 1e-6 margin leaves out a level that sits right on DP or BP, where rounding
            // decides which side it is on. It is far smaller than the 16-bit level spacing of
            // about 1.5e-5, so every other outside level is still held to an exact match.
            const double x = static_cast<double>(i) / k.m;
            if (x < k.dp - 1e-6 || x > k.bp + 1e-6) {
                ASSERT_EQ(lut[static_cast<size_t>(i)], i) << k.what << " at " << i;
            }
        }
    }
}

// The two segments and the identity are separate formulas, so a wrong scale in one would show as a
// jump where they meet. Both amounts are 1 to make such a jump as large as possible.
TEST(ToneCurve, ContinuousAtDarkProtectKnotAndBrightProtect)
{
    std::vector<uint16_t> lut(65536);
    const int m = 65535;
    sky::buildToneTable(lut.data(), m, 1.0f / 65535.0f, 0.4f, coefficients(0.1, 0.8, 1.0, 1.0));
    for (double level : {0.1, 0.4, 0.8}) {
        const int i = static_cast<int>(std::lround(level * m));
        for (int j = i - 2; j <= i + 2; ++j) {
            // The full curve has slope 1.5 at the knot and slope 0 at DP and BP on the inner side.
            // Two levels away from a joint it therefore strays from the diagonal by about 1 or 2,
            // and the limit of 3 leaves room for rounding.
            EXPECT_LE(std::abs(lut[static_cast<size_t>(j)] - j), 3) << "near " << level << " at " << j;
        }
    }
    // Dark part below the diagonal, bright part above it.
    EXPECT_LT(lut[static_cast<size_t>(0.25 * m)], static_cast<int>(0.25 * m));
    EXPECT_GT(lut[static_cast<size_t>(0.6 * m)], static_cast<int>(0.6 * m));
}

TEST(ToneCurve, WorkedExampleOfFullAmounts)
{
    std::vector<uint16_t> lut(65536);
    const int m = 65535;
    sky::buildToneTable(lut.data(), m, 1.0f / 65535.0f, 0.5f, coefficients(0.1, 0.9, 1.0, 1.0));
    // x = 0.25: t = 0.1875, y = 0.1 + 0.8 S(t) = 0.1 + 0.8 * 0.0922852 = 0.1738281.
    EXPECT_NEAR(lut[16384], 0.1738281 * m, 2.0);
    // x = 0.75: t = 0.8125, y = 0.5 + 0.4 (2 S(t) - 1) = 0.5 + 0.4 * 0.8154297 = 0.8261719.
    EXPECT_NEAR(lut[49151], 0.8261719 * m, 2.0);
    EXPECT_EQ(lut[62258], 62258); // x = 0.95 lies above BP
}

// Settings that leave a segment without width or effect must not divide by zero or disturb other
// levels, and wild amounts must not push an entry out of range.
TEST(ToneCurve, DegenerateSettingsGiveTheIdentityOrStayInRange)
{
    std::vector<uint16_t> lut(65536);
    auto isIdentity = [&](int m) {
        for (int i = 0; i <= m; ++i) {
            if (lut[static_cast<size_t>(i)] != i) {
                return false;
            }
        }
        return true;
    };
    const float step = 1.0f / 65535.0f;
    sky::buildToneTable(lut.data(), 65535, step, 0.5f, coefficients(0.1, 0.9, 0.0, 0.0));
    EXPECT_TRUE(isIdentity(65535)) << "amounts 0";
    sky::ToneCoefficients none{};
    // The value-initialised coefficients have valid false, the state toneCoefficients reports when
    // the tuning holds no lux rows.
    sky::buildToneTable(lut.data(), 65535, step, 0.5f, none);
    EXPECT_TRUE(isIdentity(65535)) << "no lux row";
    // BP equal to the knot: the bright segment has no width; only the dark part changes.
    sky::buildToneTable(lut.data(), 65535, step, 0.5f, coefficients(0.1, 0.5, 0.0, 1.0));
    // The dark amount is 0 in this call, so an identity table shows that the bright amount of 1
    // found no level to act on.
    EXPECT_TRUE(isIdentity(65535)) << "BP = knot";
    // DP equal to BP in both one-sided cases.
    sky::buildToneTable(lut.data(), 65535, step, 0.05f, coefficients(0.3, 0.3, 1.0, 1.0));
    EXPECT_TRUE(isIdentity(65535)) << "DP = BP, knot below";
    sky::buildToneTable(lut.data(), 65535, step, 0.6f, coefficients(0.3, 0.3, 1.0, 1.0));
    EXPECT_TRUE(isIdentity(65535)) << "DP = BP, knot above";
    // Amounts far beyond 1 or undefined: every entry stays within [0, M].
    for (float amount : {25.0f, -25.0f, std::numeric_limits<float>::quiet_NaN()}) {
        sky::buildToneTable(lut.data(), 1023, 1.0f / 1023.0f, 0.4f, coefficients(0.1, 0.9, amount, amount));
        for (int i = 0; i <= 1023; ++i) {
            // The upper bound alone is enough to notice a small negative result too: entries are
            // unsigned 16-bit, so -1 would wrap to 65535.
            ASSERT_LE(lut[static_cast<size_t>(i)], 1023) << amount;
        }
    }
}

// ---- Lux rows and knot ----

TEST(ToneCoefficients, LuxIndexIsAFractionalRow)
{
    // Each table gets its own start and slope, so reading the wrong table shows up in the
    // comparison.
    SkyOptParams t{};
    t.luxIdxNum = 5;
    for (int i = 0; i < 5; ++i) {
        t.coefMidPoint[i] = 0.1f * (i + 1);
        t.coefDarkenProtect[i] = 0.01f * (i + 1);
        t.coefBrightProtect[i] = 0.5f + 0.05f * i;
        t.coefDarkenAmount[i] = 0.2f * i;
        t.coefBrightAmount[i] = 1.0f - 0.1f * i;
    }
    // Lux 2.25 lies a quarter of the way from row 2 to row 3, so the midpoint becomes 0.75 * 0.3 +
    // 0.25 * 0.4 = 0.325. Values at or past the last row take row 4 whole, infinity included;
    // values at or below zero, and NaN, take row 0.
    struct Case {
        float lux;
        double w2, w3; // weights of rows 2 and 3, or a row below
        int row;       // the row taken whole, or -1
    } const cases[] = {
        {2.25f, 0.75, 0.25, -1},
        {7.0f, 0, 0, 4},
        {4.0f, 0, 0, 4},
        {0.0f, 0, 0, 0},
        {-0.5f, 0, 0, 0},
        {std::numeric_limits<float>::quiet_NaN(), 0, 0, 0},
        {std::numeric_limits<float>::infinity(), 0, 0, 4},
    };
    for (const Case& k : cases) {
        const sky::ToneCoefficients c = sky::toneCoefficients(t, k.lux);
        ASSERT_TRUE(c.valid);
        auto expect = [&](const float* table, float got, const char* name) {
            const double want = k.row >= 0 ? table[k.row] : k.w2 * table[2] + k.w3 * table[3];
            EXPECT_NEAR(got, want, 1e-6) << name << " at lux " << k.lux;
        };
        expect(t.coefMidPoint, c.mid, "mid");
        expect(t.coefDarkenProtect, c.darkProtect, "DP");
        expect(t.coefBrightProtect, c.brightProtect, "BP");
        expect(t.coefDarkenAmount, c.darkAmount, "DA");
        expect(t.coefBrightAmount, c.brightAmount, "BA");
    }
    // Without rows there is nothing to interpolate. The result is marked invalid, and
    // buildToneTable answers that with the identity.
    t.luxIdxNum = 0;
    EXPECT_FALSE(sky::toneCoefficients(t, 1.0f).valid);
}

// The three spikes at levels 0, 5 and 9 make the running sum a staircase of 10, 20 and 30, so each
// answer is the level just before the step that reaches the target.
TEST(ToneKnot, LastLevelWhoseRunningSumStaysBelowTheTarget)
{
    std::vector<uint32_t> hist(65536, 0);
    hist[0] = 10;
    hist[5] = 10;
    hist[9] = 10;
    EXPECT_EQ(sky::knotIndexOf(hist.data(), 30, 0.5f, 1023), 4);  // target 15: cum 10 up to level 4
    EXPECT_EQ(sky::knotIndexOf(hist.data(), 30, 0.7f, 1023), 8);  // target 21: cum 20 up to level 8
    // The comparison is strict. At level 9 the sum equals the target of 30, so the search ends at
    // 8. A fraction of 1.1 asks for 33, which no level reaches, and the last level is returned.
    EXPECT_EQ(sky::knotIndexOf(hist.data(), 30, 1.0f, 1023), 8);  // target 30 is never exceeded... by cum 30
    EXPECT_EQ(sky::knotIndexOf(hist.data(), 30, 1.1f, 1023), 1023);
    EXPECT_EQ(sky::knotIndexOf(hist.data(), 30, 0.3f, 1023), 0);  // target 9 below hist[0]
    std::vector<uint32_t> empty(65536, 0);
    // Count 0 makes the target 0, and no sum lies below that, so the knot falls back to level 0.
    EXPECT_EQ(sky::knotIndexOf(empty.data(), 0, 0.5f, 65535), 0); // no sky
}

// ---- The tone maps on images ----

// A 64 x 48 shot: the upper half sky, the lower half ground; one lux row.
struct ToneScene {
    Image luma{64, 48, ZIMAGE_FMT_U16, 0, 6};
    Image mask{64, 48, ZIMAGE_FMT_GRAY8, 0, 3};
    Image target{64, 48, ZIMAGE_FMT_U16, 0, 2};
    ToneScene()
    {
        mask.fill8(0, 0, 64, 24, 255);
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                // Each sky pixel has its own level, 16 apart, which makes the running sum easy to
                // predict. The ground sits at 60000, far above the sky's top of 24560, so ground
                // pixels counted as sky would change both the count and the knot.
                luma.u16(x, y) = y < 24 ? static_cast<uint16_t>((x + 64 * y) * 16) : 60000;
            }
        }
    }
};

// Opens the gate and reduces the tuning to one row, so the coefficients do not depend on the
// shot's lux index. Despite its name, enableRawSkyToneMap gates the YUV map as well as the two raw
// ones.
void oneLuxRow(SkyOptParams& t, float mid, float dp, float bp, float da, float ba)
{
    t.enableRawSkyToneMap = 1;
    t.luxIdxNum = 1;
    t.coefMidPoint[0] = mid;
    t.coefDarkenProtect[0] = dp;
    t.coefBrightProtect[0] = bp;
    t.coefDarkenAmount[0] = da;
    t.coefBrightAmount[0] = ba;
}

// Follows one call through all its steps: the sky count and knot are read from the log, the table
// is compared with the reference, and the pixels are compared with the table.
TEST(YuvSkyToneMap, MapsTheLumaThroughTheCurveOfTheSkyHistogram)
{
    SkyStage s;
    oneLuxRow(s.tuning(), 0.25f, 0.01f, 0.6f, 0.5f, 0.5f);
    s.block().controlBlock.debugLevel = 3;
    ToneScene sc;
    // The map returns only a status, so the captured log is where the test gets the sample count
    // and the knot index.
    testsupport::LogCapture log;
    ASSERT_EQ(s.stage->applyYUVSkyToneMap(sc.target.img, sc.mask.img, sc.luma.img), NOCTURNIX_OK);
    // 1536 sky samples at levels 0, 16, ..., 24560: target 384. The running sum up to level i
    // is i / 16 + 1, below 384 up to level 383 x 16 - 1 = 6127: the knot index.
    EXPECT_TRUE(log.contains("count(1536) maxIntensity(65535) coefKnot(0.093492)(6127) coefBrightProtect(0.600000)(39321) "
                             "coefDarkenProtect(0.010000)(655)\n"));
    EXPECT_TRUE(log.contains("(NocturnixV2)---- applyYUVSkyToneMap"));
    // The reference is given the knot as 6127 / 65535, the histogram's answer, and not the
    // tuning's 0.25, which is only the fraction of sky samples that sets the target.
    const std::vector<int> ref = referenceTable(65535, 6127.0 / 65535.0, 0.01f, 0.6f, 0.5, 0.5);
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            const int l = sc.luma.u16(x, y);
            ASSERT_EQ(sc.target.u16(x, y), s.stage->toneLut[l]);
            ASSERT_NEAR(sc.target.u16(x, y), ref[static_cast<size_t>(l)], 1) << x << "," << y;
        }
    }
    // 60000 / 65535 is about 0.916, beyond BP at 0.6. The mask plays no part here: ground pixels
    // pass through the table too.
    EXPECT_EQ(sc.target.u16(0, 40), 60000); // above BP: unchanged
}

// An empty mask leaves the histogram without samples. The map must still succeed and build a
// usable table.
TEST(YuvSkyToneMap, NoSkyPutsTheKnotAtZero)
{
    SkyStage s;
    oneLuxRow(s.tuning(), 0.5f, 0.0f, 0.5f, 1.0f, 1.0f);
    ToneScene sc;
    sc.mask.fill8(0, 0, 64, 48, 0);
    ASSERT_EQ(s.stage->applyYUVSkyToneMap(sc.target.img, sc.mask.img, sc.luma.img), NOCTURNIX_OK);
    // Knot 0 = DP: only the bright part over [0, BP] changes, and it brightens.
    const std::vector<int> ref = referenceTable(65535, 0.0, 0.0, 0.5, 1.0, 1.0);
    for (int i = 0; i < 65536; i += 97) {
        ASSERT_NEAR(s.stage->toneLut[i], ref[static_cast<size_t>(i)], 1) << i;
    }
    // At a quarter of full scale t is 0.75 and y = 0.5 * 0.6875 = 0.34375, so the entry rises from
    // 16384 to about 22528. Level 40000 is about 0.61, above BP, and stays.
    EXPECT_GT(s.stage->toneLut[16384], 16384);
    EXPECT_EQ(s.stage->toneLut[40000], 40000);
}

// A closed gate counts as success, not as an error, yet nothing may be touched: table, pixels,
// dump folder or log.
TEST(SkyToneMaps, GateOffChangesNothing)
{
    SkyStage s;
    oneLuxRow(s.tuning(), 0.5f, 0.0f, 0.5f, 1.0f, 1.0f);
    s.tuning().enableRawSkyToneMap = 0;
    dumptest::TempDir dir;
    // Dumping is turned on with a real folder, so the absence of the plot is due to the gate and
    // not to dumping being off.
    s.block().controlBlock.dumpEn = 1;
    std::snprintf(s.block().controlBlock.dumpFolder, 256, "%s", dir.path().c_str());
    for (int i = 0; i < 65536; ++i) {
        // The XOR changes every index, so no entry equals its own level and a rebuilt identity
        // table would be noticed at once.
        s.stage->toneLut[i] = static_cast<uint16_t>(i ^ 0x5a5a);
    }
    ToneScene sc;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            sc.target.u16(x, y) = 7;
        }
    }
    // The fill is per byte, so each 16-bit sample reads 0x1111.
    Image raw(64, 48, ZIMAGE_FMT_U16, 0x11);
    testsupport::LogCapture log;
    EXPECT_EQ(s.stage->applyYUVSkyToneMap(sc.target.img, sc.mask.img, sc.luma.img), NOCTURNIX_OK);
    EXPECT_EQ(s.stage->applyProcessRawSkyToneMap(raw.img, sc.mask.img, sc.luma.img), NOCTURNIX_OK);
    EXPECT_EQ(s.stage->applyRawSkyToneMap(raw.img, sc.mask.img, sc.luma.img), NOCTURNIX_OK);
    for (int i = 0; i < 65536; ++i) {
        ASSERT_EQ(s.stage->toneLut[i], static_cast<uint16_t>(i ^ 0x5a5a));
    }
    EXPECT_EQ(sc.target.u16(3, 3), 7);
    EXPECT_EQ(raw.u16(3, 3), 0x1111);
    EXPECT_FALSE(dumptest::exists(dir / "tonetableV2.bmp"));
    EXPECT_TRUE(log.messages().empty());
}

// Raw tone maps at 10 bits: each sample times its pixel's curve gain toneLut[l] / l.
struct RawScene {
    // All pixels are sky, so the whole luma image feeds the histogram. The images take the default
    // pad of 0, which the tests rely on when they copy all samples in one block.
    Image raw{8, 4, ZIMAGE_FMT_U16, 0};
    Image luma{8, 4, ZIMAGE_FMT_U16, 0};
    Image mask{8, 4, ZIMAGE_FMT_GRAY8, 255};
};

TEST(RawSkyToneMap, ProcessedRawTakesTheCurveGainAndClampsToM)
{
    SkyStage s;
    s.meta().bitPerPixel = 10;
    oneLuxRow(s.tuning(), 0.5f, 0.01f, 0.9f, 1.0f, 1.0f);
    // At 10 bits M is 1023, and the map rebuilds only entries 0 to M. These two marks, one of them
    // right behind M, show that the rest of the table is left alone.
    s.stage->toneLut[2000] = 1234; // above M: kept from an earlier shot
    s.stage->toneLut[1024] = 99;
    RawScene sc;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            sc.luma.u16(x, y) = static_cast<uint16_t>(100 + 100 * x);
            sc.raw.u16(x, y) = static_cast<uint16_t>(50 + 120 * y);
        }
    }
    sc.luma.u16(0, 0) = 0;
    sc.raw.u16(0, 0) = 800;
    // This sample has to hit the clamp. The knot lands at level 399, the table lifts luma 800 to
    // about 882, and 1023 * 882 / 800 is about 1128, which is cut to 1023.
    sc.raw.u16(7, 3) = 1023;
    RawScene before;
    // The map works in place, so the input samples are saved first to compute the expected values
    // from. The size is 8 x 4 samples of 2 bytes.
    std::memcpy(before.raw.img.data[0], sc.raw.img.data[0], 8 * 4 * 2);
    ASSERT_EQ(s.stage->applyProcessRawSkyToneMap(sc.raw.img, sc.mask.img, sc.luma.img), NOCTURNIX_OK);
    EXPECT_EQ(s.stage->toneLut[2000], 1234);
    EXPECT_EQ(s.stage->toneLut[1024], 99);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            const double l = sc.luma.u16(x, y);
            const double a = s.stage->toneLut[static_cast<int>(l)];
            // The tiny addend keeps the division finite at luma 0, where toneLut[0] = 0 makes the
            // result 0. Adding 0.5 before the floor rounds to nearest, and the clamp to M comes
            // last.
            const double want = std::min(before.raw.u16(x, y) * a / (l + 1.1920929e-07) + 0.5, 1023.0);
            ASSERT_NEAR(sc.raw.u16(x, y), std::floor(want), 1.0) << x << "," << y;
        }
    }
    EXPECT_EQ(sc.raw.u16(0, 0), 0); // luma 0 with toneLut[0] = 0
    EXPECT_EQ(s.stage->toneLut[0], 0);
    EXPECT_LE(sc.raw.u16(7, 3), 1023);
}

// The gain applies only to the signal above the black level, which is taken off before the
// multiplication and added back after it. Scaling the raw value whole would shift black along with
// the sky.
TEST(RawSkyToneMap, UnprocessedRawHoldsTheBlackLevelOfEachBayerPositionOut)
{
    SkyStage s;
    s.meta().bitPerPixel = 10;
    s.meta().bayerFilter = 1; // G R / B G
    s.meta().blackLevelR = 64;
    s.meta().blackLevelG1 = 60;
    s.meta().blackLevelG2 = -5;   // taken as 0
    s.meta().blackLevelB = 5000;  // taken as M
    // Called once the pattern and black levels are in the metadata and before the map runs, so the
    // stage is set up for this sensor layout.
    ASSERT_EQ(s.stage->initMemory(), 0);
    oneLuxRow(s.tuning(), 0.5f, 0.01f, 0.9f, 1.0f, 1.0f);
    RawScene sc;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            sc.luma.u16(x, y) = 300;
            sc.raw.u16(x, y) = static_cast<uint16_t>(200 + 10 * x);
        }
    }
    sc.luma.u16(2, 2) = 0; // G1 position: writes its black level
    RawScene before;
    std::memcpy(before.raw.img.data[0], sc.raw.img.data[0], 8 * 4 * 2);
    ASSERT_EQ(s.stage->applyRawSkyToneMap(sc.raw.img, sc.mask.img, sc.luma.img), NOCTURNIX_OK);
    // G R / B G: (even, even) G1, (odd, even) R, (even, odd) B, (odd, odd) G2.
    const double level[2][2] = {{60, 64}, {1023, 0}};
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            const double bl = level[y & 1][x & 1];
            const double l = sc.luma.u16(x, y);
            const double a = s.stage->toneLut[static_cast<int>(l)];
            // A sample below its black level counts as zero signal and is not allowed to go
            // negative. At the B positions the level is 1023, so v is 0 and the result is
            // min(1023.5, 1023) = 1023.
            const double v = std::max(0.0, before.raw.u16(x, y) - bl);
            const double want = std::min(bl + 0.5 + v * a / (l + 1.1920929e-07), 1023.0);
            ASSERT_NEAR(sc.raw.u16(x, y), std::floor(want), 1.0) << x << "," << y;
        }
    }
    // Luma 0 gives a gain of 0, so only the black level of 60 plus the rounding 0.5 remains, and
    // the floor brings it back to 60.
    EXPECT_EQ(sc.raw.u16(2, 2), 60);
    EXPECT_EQ(sc.raw.u16(0, 1), 1023); // B: black level M
}

// The histogram and the mapping run their rows on the shared pool: the same curve and samples
// with one worker and with four, on a scene whose rows differ.
TEST(SkyToneMaps, ResultsDoNotDependOnTheWorkerCount)
{
    auto run = [](size_t workers, bool yuv) {
        // The pool is resized before the stage is used, so both the histogram and the mapping run
        // with the requested number of workers.
        recreateWorkerPool(sharedWorkerPool(), workers);
        SkyStage s;
        s.meta().bitPerPixel = 12;
        oneLuxRow(s.tuning(), 0.4f, 0.05f, 0.8f, 0.7f, 0.6f);
        Image raw{64, 48, ZIMAGE_FMT_U16, 0};
        Image luma{64, 48, ZIMAGE_FMT_U16, 0};
        Image mask{64, 48, ZIMAGE_FMT_GRAY8, 0};
        // The generator starts from the same seed on every run and wraps at 32 bits, so both
        // worker counts see identical images.
        uint32_t state = 7;
        auto next = [&state] { return state = state * 1664525u + 1013904223u; };
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                // Shifting by 20 leaves the top 12 bits, 0 to 4095, which matches the bit depth
                // set above. The mask keeps 8 bits, so sky and ground pixels are mixed within the
                // rows.
                raw.u16(x, y) = static_cast<uint16_t>(next() >> 20);
                luma.u16(x, y) = static_cast<uint16_t>(next() >> 20);
                mask.u8(x, y) = static_cast<uint8_t>(next() >> 24);
            }
        }
        // In the YUV case the raw image only serves as the output, and its random content is
        // overwritten.
        const int ret = yuv ? s.stage->applyYUVSkyToneMap(raw.img, mask.img, luma.img)
                            : s.stage->applyRawSkyToneMap(raw.img, mask.img, luma.img);
        EXPECT_EQ(ret, NOCTURNIX_OK);
        std::vector<uint16_t> out(raw.img.width * raw.img.height);
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                out[static_cast<size_t>(y) * 64 + x] = raw.u16(x, y);
            }
        }
        // The table goes behind the pixels, so one comparison covers both. 4096 entries are the
        // full 12-bit table; for the YUV map they are its lower part.
        out.insert(out.end(), s.stage->toneLut, s.stage->toneLut + 4096);
        return out;
    };
    for (bool yuv : {false, true}) {
        const std::vector<uint16_t> one = run(1, yuv);
        EXPECT_EQ(one, run(4, yuv)) << (yuv ? "yuv" : "raw");
    }
    // The pool is shared by the whole process, so it is set back to one worker and the four from
    // the last run do not carry over into later tests.
    recreateWorkerPool(sharedWorkerPool(), 1);
}

// The bit depth sets M and with it how much of the table is written, so an unsupported depth has
// to be refused before the first entry changes. The fill value 3 at both ends of the table would
// reveal a write.
TEST(RawSkyToneMap, BitDepthOutsideEightToSixteenIsRefusedBeforeTheTable)
{
    for (int bits : {7, 17, 0, -3}) {
        SkyStage s;
        s.meta().bitPerPixel = bits;
        oneLuxRow(s.tuning(), 0.5f, 0.01f, 0.9f, 1.0f, 1.0f);
        for (int i = 0; i < 65536; ++i) {
            s.stage->toneLut[i] = 3;
        }
        RawScene sc;
        EXPECT_EQ(s.stage->applyProcessRawSkyToneMap(sc.raw.img, sc.mask.img, sc.luma.img), NOCTURNIX_ERR_UNSUPPORTED);
        EXPECT_EQ(s.stage->applyRawSkyToneMap(sc.raw.img, sc.mask.img, sc.luma.img), NOCTURNIX_ERR_UNSUPPORTED);
        EXPECT_EQ(s.stage->toneLut[0], 3);
        EXPECT_EQ(s.stage->toneLut[65535], 3);
    }
    // 16 bits covers the whole table.
    SkyStage s;
    s.meta().bitPerPixel = 16;
    // Amounts of 0 give the identity, so the last entry must read 65535 once the table is filled
    // up to M.
    oneLuxRow(s.tuning(), 0.5f, 0.01f, 0.9f, 0.0f, 0.0f);
    RawScene sc;
    EXPECT_EQ(s.stage->applyProcessRawSkyToneMap(sc.raw.img, sc.mask.img, sc.luma.img), NOCTURNIX_OK);
    EXPECT_EQ(s.stage->toneLut[65535], 65535);
}

TEST(SkyToneMaps, MismatchedImagesAreRefusedWithoutWriting)
{
    SkyStage s;
    oneLuxRow(s.tuning(), 0.5f, 0.01f, 0.9f, 1.0f, 1.0f);
    ToneScene sc;
    // Half the width of the other images, so the sizes disagree; the gray image below has the
    // right size but 8-bit samples where the luma must have 16.
    Image smallMask(32, 48, ZIMAGE_FMT_GRAY8, 255);
    Image gray(64, 48, ZIMAGE_FMT_GRAY8, 1);
    EXPECT_EQ(s.stage->applyYUVSkyToneMap(sc.target.img, smallMask.img, sc.luma.img), NOCTURNIX_ERR_ARGUMENT);
    EXPECT_EQ(s.stage->applyYUVSkyToneMap(sc.target.img, sc.mask.img, gray.img), NOCTURNIX_ERR_ARGUMENT);
    EXPECT_EQ(s.stage->applyRawSkyToneMap(sc.target.img, smallMask.img, sc.luma.img), NOCTURNIX_ERR_ARGUMENT);
    EXPECT_EQ(sc.target.count8(0), 64 * 48);
}

// ---- The plot ----

TEST(DrawToneCurve, PlotsDiagonalCurveAndControlPointsOnlyWhenDumping)
{
    SkyStage s;
    dumptest::TempDir dir;
    std::snprintf(s.block().controlBlock.dumpFolder, 256, "%s", dir.path().c_str());
    std::vector<uint16_t> lut(1024, 0);
    const float cx[2] = {0.5f, 2.0f}; // the second point lies off the plot
    const float cy[2] = {0.5f, 0.5f};
    // The fixture starts with dumpEn at 0, so this call returns success without writing a file.
    // The folder is already set, which leaves the switch as the only difference from the calls
    // below.
    EXPECT_EQ(s.stage->drawToneCurve(lut.data(), 1023, cx, cy, 2, "plotOff"), NOCTURNIX_OK);
    EXPECT_FALSE(dumptest::exists(dir / "plotOff.bmp"));

    s.block().controlBlock.dumpEn = 1;
    // A curve at half of full scale, an 8-bit table of maximum 200.
    std::vector<uint8_t> half(201, 100);
    EXPECT_EQ(s.stage->drawToneCurve(half.data(), 200, cx, cy, 2, "plot8"), NOCTURNIX_OK);
    dumptest::Bmp bmp(dir / "plot8.bmp");
    ASSERT_TRUE(bmp.valid());
    // 512 steps along each axis need 513 pixels, so that 0 and full scale both have their own
    // column and row.
    ASSERT_EQ(bmp.width, 513);
    ASSERT_EQ(bmp.height, 513);
    auto gray = [&](int x, int y) { return bmp.at(x, y).g; };
    // Row 0 is the top of the image, so the diagonal runs where x + y = 512. It is drawn at 48,
    // with brighter marks of 224 at the quarter points.
    EXPECT_EQ(gray(0, 512), 48);
    EXPECT_EQ(gray(128, 384), 224);
    EXPECT_EQ(gray(384, 128), 224);
    EXPECT_EQ(gray(10, 502), 48);
    EXPECT_EQ(gray(10, 256), 96);  // d = 100 x 512 / 200 = 256
    EXPECT_EQ(gray(400, 256), 96);
    // Diagonal, curve and control point all meet here, and the control point wins. The second
    // point, at x = 2.0, is skipped without making the call fail.
    EXPECT_EQ(gray(256, 256), 255); // control point (0.5, 0.5) over the diagonal's mark
    EXPECT_EQ(gray(300, 300), 0);

    // A 16-bit table at 10 bits reads entries int(1023 i / 512); a table above M shows at the top.
    std::vector<uint16_t> high(1024, 4000);
    // Null point arrays are accepted together with a count of 0.
    EXPECT_EQ(s.stage->drawToneCurve(high.data(), 1023, nullptr, nullptr, 0, "plot16"), NOCTURNIX_OK);
    dumptest::Bmp top(dir / "plot16.bmp");
    ASSERT_TRUE(top.valid());
    EXPECT_EQ(top.at(100, 0).g, 96);
    // A maximum of 0 gives no scale to plot against, so the call succeeds but leaves no file, even
    // with dumping on.
    EXPECT_EQ(s.stage->drawToneCurve(high.data(), 0, nullptr, nullptr, 0, "plotZero"), NOCTURNIX_OK);
    EXPECT_FALSE(dumptest::exists(dir / "plotZero.bmp"));
}

} // namespace
