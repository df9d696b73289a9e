// The star mask and the YUV tone map on a synthetic night shot whose stars and sky are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "nocturnix/nocturnix_status.h"
#include "skyOptimization/sky_step_fixture.h"
#include "synthetic_shot.h"
#include "../../bench/bench_util.h"

namespace {

using skytest::SkyStage;

using benchutil::plane;

struct NightShot {
    ShotSpec spec;
    ShotPlanes planes;
    std::vector<uint8_t> nv;
    ZImage nvImg{};
    NightShot()
    {
        spec.yuv = true;
        spec.bits = 16;
        spec.iso = 3200;
        planes = makeSyntheticShot(spec);
        nv = syntheticShotToNv21(spec, planes);
        nvImg = plane(nv.data(), ZIMAGE_FMT_NV21, spec.width, spec.height, 1);
        nvImg.data[1] = nv.data() + static_cast<size_t>(spec.width) * spec.height;
        nvImg.stride[1] = spec.width;
    }
    int luma(int x, int y) const { return nv[static_cast<size_t>(y) * spec.width + x]; }
};

// A placed star stands above the threshold when its centre exceeds the darkest luma of the ring
// 6 to 8 pixels around it by more than the threshold, and is a star by the tuning's radius when
// at most R x R pixels of its 11 x 11 window do so; wider ones are blobs the search rejects.
// The window suits a small radius, so the test sets its own star settings.
TEST(SyntheticNightShot, StarMaskFindsThePlacedPointStarsAndNothingOutsideTheSky)
{
    SkyStage s;
    s.tuning().starDetectionThreshold = 20;
    s.tuning().maxStarRadius = 3;
    const int threshold = s.tuning().starDetectionThreshold & 0xff;
    const int maxArea = s.tuning().maxStarRadius * s.tuning().maxStarRadius;
    NightShot shot;
    const int w = shot.spec.width, h = shot.spec.height;
    std::vector<uint8_t> sky = shot.planes.skyMask, star(static_cast<size_t>(w) * h, 0);
    ZImage skyImg = plane(sky.data(), ZIMAGE_FMT_GRAY8, w, h, 1);
    ZImage starImg = plane(star.data(), ZIMAGE_FMT_GRAY8, w, h, 1);
    ASSERT_EQ(s.stage->computeStarMask(shot.nvImg, skyImg, starImg), NOCTURNIX_OK);

    int pointStars = 0, found = 0;
    for (const ShotStar& st : shot.planes.stars) {
        int background = 255;
        for (int dy = -8; dy <= 8; ++dy) {
            for (int dx = -8; dx <= 8; ++dx) {
                const int x = st.x + dx, y = st.y + dy;
                if (std::max(std::abs(dx), std::abs(dy)) >= 6 && x >= 0 && y >= 0 && x < w && y < h) {
                    background = std::min(background, shot.luma(x, y));
                }
            }
        }
        if (shot.luma(st.x, st.y) - background <= threshold) {
            continue;
        }
        int footprint = 0;
        bool hit = false;
        for (int dy = -5; dy <= 5; ++dy) {
            for (int dx = -5; dx <= 5; ++dx) {
                const int x = st.x + dx, y = st.y + dy;
                if (x < 0 || y < 0 || x >= w || y >= h) {
                    continue;
                }
                footprint += shot.luma(x, y) - background > threshold;
                hit = hit || (std::abs(dx) <= 1 && std::abs(dy) <= 1 && star[static_cast<size_t>(y) * w + x] != 0);
            }
        }
        if (footprint <= maxArea) {
            ++pointStars;
            found += hit;
        }
    }
    ASSERT_GE(pointStars, 100) << "the shot should hold many point stars";
    EXPECT_GE(found * 100, pointStars * 95) << found << " of " << pointStars;
    for (size_t i = 0; i < star.size(); ++i) {
        ASSERT_FALSE(star[i] != 0 && shot.planes.skyMask[i] == 0) << "marked outside the sky at " << i % w << ","
                                                                   << i / w;
    }
}

// The tripod tuning darkens the sky below its knot (half of the sky) and brightens it above.
TEST(SyntheticNightShot, ToneMapLowersTheSkysLowerTonesAndRaisesItsUpperOnes)
{
    SkyStage s;
    s.meta().luxIdx = 2.5f;
    NightShot shot;
    const int w = shot.spec.width, h = shot.spec.height;
    std::vector<uint16_t> luma = shot.planes.luma, out(luma.size(), 0);
    std::vector<uint8_t> sky = shot.planes.skyMask;
    ZImage lumaImg = plane(luma.data(), ZIMAGE_FMT_U16, w, h, 2);
    ZImage outImg = plane(out.data(), ZIMAGE_FMT_U16, w, h, 2);
    ZImage skyImg = plane(sky.data(), ZIMAGE_FMT_GRAY8, w, h, 1);
    ASSERT_EQ(s.stage->applyYUVSkyToneMap(outImg, skyImg, lumaImg), NOCTURNIX_OK);

    std::vector<uint16_t> before, after;
    for (size_t i = 0; i < luma.size(); ++i) {
        if (sky[i] >= 128) {
            before.push_back(luma[i]);
            after.push_back(out[i]);
        }
    }
    auto percentile = [](std::vector<uint16_t> v, double p) {
        const size_t k = static_cast<size_t>(p * static_cast<double>(v.size()));
        std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
        return static_cast<int>(v[k]);
    };
    const int median = percentile(before, 0.5);
    for (double p : {0.05, 0.1, 0.25}) {
        EXPECT_LT(percentile(after, p), percentile(before, p)) << p;
    }
    for (double p : {0.75, 0.9, 0.95}) {
        EXPECT_GT(percentile(after, p), percentile(before, p)) << p;
    }
    // Pixel by pixel: darker below the knot, brighter above it (the knot is near the median).
    long long darker = 0, brighter = 0, below = 0, above = 0;
    for (size_t i = 0; i < before.size(); ++i) {
        if (before[i] < median * 9 / 10) {
            ++below;
            darker += after[i] < before[i];
        } else if (before[i] > median * 11 / 10) {
            ++above;
            brighter += after[i] > before[i];
        }
    }
    EXPECT_GT(darker * 100, below * 95);
    EXPECT_GT(brighter * 100, above * 95);
    // The ground keeps its luma only through the blend; the map itself covers every pixel.
    EXPECT_EQ(out[static_cast<size_t>(h - 1) * w], s.stage->toneLut[luma[static_cast<size_t>(h - 1) * w]]);
}

} // namespace
