/*
 * Builds small night shots with makeSyntheticShot and checks them by properties instead of stored
 * pictures. A ShotSpec goes in, and the luma, chroma, sky mask, stars and moon that come out are
 * compared with each other or with a second shot whose spec differs in one respect. Planes are
 * row-major, so a pixel is found at y * width + x with the width of its own spec. The mask holds
 * 255 for sky and 0 for ground.
 */
#include "synthetic_shot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace {

ShotSpec smallSpec()
{
    ShotSpec spec;
    spec.width = 96;
    spec.height = 64;
    return spec;
}

// Root mean square of the luma difference over the sky pixels of the clean shot. Both shots must
// have the same size. Without a sky pixel the result is 0/0, a NaN, and the comparisons made with
// it fail.
double noiseSpread(const ShotPlanes& noisy, const ShotPlanes& clean)
{
    double sum = 0.0;
    double count = 0.0;
    for (size_t i = 0; i < clean.luma.size(); ++i) {
        if (clean.skyMask[i] != 0) {
            const double d = static_cast<double>(noisy.luma[i]) - clean.luma[i];
            sum += d * d;
            count += 1.0;
        }
    }
    return std::sqrt(sum / count);
}

TEST(SyntheticShot, SameSpecGivesSameShotAndSeedChangesIt)
{
    ShotSpec spec = smallSpec();
    const ShotPlanes a = makeSyntheticShot(spec);
    const ShotPlanes b = makeSyntheticShot(spec);
    EXPECT_EQ(a.luma, b.luma);
    EXPECT_EQ(a.skyMask, b.skyMask);
    spec.seed += 1;
    EXPECT_NE(makeSyntheticShot(spec).luma, a.luma);
}

// Each orientation is the upright scene turned clockwise: the frame of orientation o at (x, y)
// shows what the upright frame shows at the turned-back position.
TEST(SyntheticShot, OrientationTurnsSceneAndMaskTogether)
{
    ShotSpec upright = smallSpec();
    // YUV luma can be compared after a turn, while in a Bayer frame the colour of a site depends
    // on its x and y. Noise is off because the samples must match exactly.
    upright.yuv = true;
    upright.bits = 16;
    upright.noise = false;
    const ShotPlanes base = makeSyntheticShot(upright);
    const int w = upright.width;
    const int h = upright.height;
    for (int o : {90, 180, 270}) {
        ShotSpec spec = upright;
        spec.orientation = o;
        if (o != 180) {
            // A quarter turn swaps the sides: 96 x 64 becomes 64 x 96.
            std::swap(spec.width, spec.height);
        }
        const ShotPlanes turned = makeSyntheticShot(spec);
        int mismatches = 0;
        for (int y = 0; y < spec.height; ++y) {
            for (int x = 0; x < spec.width; ++x) {
                int ux = x;
                int uy = y;
                // At 90 degrees the turned pixel (0, 0) reads the upright pixel (0, 63), since the
                // bottom left corner moves to the top left. At 270 degrees it reads (95, 0), the
                // top right corner.
                if (o == 90) {
                    ux = y;
                    uy = spec.width - 1 - x;
                } else if (o == 180) {
                    ux = w - 1 - x;
                    uy = h - 1 - y;
                } else {
                    ux = spec.height - 1 - y;
                    uy = x;
                }
                const size_t ti = static_cast<size_t>(y) * spec.width + x;
                const size_t bi = static_cast<size_t>(uy) * w + ux;
                mismatches += turned.skyMask[ti] != base.skyMask[bi] || turned.luma[ti] != base.luma[bi];
            }
        }
        EXPECT_EQ(mismatches, 0) << "orientation " << o;
        ASSERT_EQ(turned.stars.size(), base.stars.size());
        for (const ShotStar& s : turned.stars) {
            EXPECT_EQ(turned.skyMask[static_cast<size_t>(s.y) * spec.width + s.x], 255) << o;
        }
    }
}

TEST(SyntheticShot, SkyReachesTopGroundFillsBottomWithMoonStarsAndLitWindows)
{
    ShotSpec spec = smallSpec();
    spec.width = 320;
    spec.height = 240;
    spec.noise = false;
    spec.bits = 12;
    const ShotPlanes shot = makeSyntheticShot(spec);
    // Distance from black to the largest sample, 4095 - blackLevel at 12 bits; the brightness
    // limits below are fractions of it.
    const double range = (1 << spec.bits) - 1 - spec.blackLevel;
    for (int x = 0; x < spec.width; ++x) {
        EXPECT_EQ(shot.skyMask[x], 255) << x;
        EXPECT_EQ(shot.skyMask[static_cast<size_t>(spec.height - 1) * spec.width + x], 0) << x;
        // One skyline per column: sky above, ground below.
        int changes = 0;
        for (int y = 1; y < spec.height; ++y) {
            changes += shot.skyMask[static_cast<size_t>(y) * spec.width + x] !=
                       shot.skyMask[static_cast<size_t>(y - 1) * spec.width + x];
        }
        EXPECT_EQ(changes, 1) << x;
    }
    ASSERT_TRUE(shot.hasMoon);
    const size_t moonCentre = static_cast<size_t>(shot.moon.y) * spec.width + static_cast<size_t>(shot.moon.x);
    EXPECT_EQ(shot.skyMask[moonCentre], 255);
    EXPECT_GT(shot.luma[moonCentre] - spec.blackLevel, 0.5 * range);
    ASSERT_GE(shot.stars.size(), 8u);
    for (const ShotStar& s : shot.stars) {
        const size_t i = static_cast<size_t>(s.y) * spec.width + s.x;
        EXPECT_EQ(shot.skyMask[i], 255);
        if (bayerColour(spec.bayer, s.x, s.y) == 1) { // green carries the peak untinted
            // The added 1.0 leaves room for a peak that lost its fraction when stored as an
            // integer sample.
            EXPECT_GE(shot.luma[i] - spec.blackLevel + 1.0, s.peak * range);
        }
    }
    int litGround = 0;
    for (size_t i = 0; i < shot.luma.size(); ++i) {
        // Ground pixels above a quarter of the range count as lit.
        litGround += shot.skyMask[i] == 0 && shot.luma[i] - spec.blackLevel > 0.25 * range;
    }
    EXPECT_GT(litGround, 20);
}

TEST(SyntheticShot, NoiseRisesWithIsoAndSamplesStayInTheBitDepth)
{
    for (bool yuv : {false, true}) {
        ShotSpec spec = smallSpec();
        spec.yuv = yuv;
        spec.bits = yuv ? 16 : 10;
        // The clean shot shares the seed and scene of the noisy ones, so their difference is the
        // noise alone.
        spec.noise = false;
        const ShotPlanes clean = makeSyntheticShot(spec);
        spec.noise = true;
        spec.iso = 800;
        const double low = noiseSpread(makeSyntheticShot(spec), clean);
        spec.iso = 6400;
        const ShotPlanes high = makeSyntheticShot(spec);
        EXPECT_GT(noiseSpread(high, clean), 1.5 * low) << yuv;
        EXPECT_GT(low, 0.0);
        EXPECT_LE(*std::max_element(high.luma.begin(), high.luma.end()), (1 << spec.bits) - 1);
        // YUV has half as many chroma samples as luma, 3072 for 6144 here; a raw shot has none.
        EXPECT_EQ(high.chroma.size(), yuv ? high.luma.size() / 2 : 0u);
    }
}

TEST(SyntheticShot, LandscapeFillingTheFrameHasNoSky)
{
    ShotSpec spec = smallSpec();
    spec.sky = false;
    const ShotPlanes shot = makeSyntheticShot(spec);
    EXPECT_TRUE(std::all_of(shot.skyMask.begin(), shot.skyMask.end(), [](uint8_t v) { return v == 0; }));
    EXPECT_TRUE(shot.stars.empty());
    EXPECT_FALSE(shot.hasMoon);
}

TEST(SyntheticShot, Nv21OfYuvKeepsHighBytesWithChromaVFirst)
{
    ShotSpec spec = smallSpec();
    spec.yuv = true;
    spec.bits = 16;
    const ShotPlanes shot = makeSyntheticShot(spec);
    const std::vector<uint8_t> nv21 = syntheticShotToNv21(spec, shot);
    const size_t count = shot.luma.size();
    ASSERT_EQ(nv21.size(), count * 3 / 2);
    EXPECT_EQ(nv21[5], shot.luma[5] >> 8);
    // The chroma plane stores U before V and NV21 wants V first, so each pair is swapped. Chroma
    // bytes start right after the 6144 luma bytes.
    EXPECT_EQ(nv21[count], shot.chroma[1] >> 8);
    EXPECT_EQ(nv21[count + 1], shot.chroma[0] >> 8);
}

} // namespace
