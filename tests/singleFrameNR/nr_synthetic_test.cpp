#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "singleFrameNR/nr_support.h"
#include "synthetic_shot.h"

namespace {

using nrtest::NRFixture;

double median(std::vector<double> v)
{
    std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// A synthetic ISO 3200 night shot with known noise: the sky's noise falls by at least the third
// that nine equal weights give (the tuning's level-0 sigma, 28, weighs this noise nearly fully),
// and the stars, masked by squares around them, keep their height above the sky.
TEST_F(NRFixture, SyntheticNightShotSkyNoiseDownStarsKept)
{
    ShotSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.iso = 3200;
    spec.moon = false;
    const ShotPlanes noisy = makeSyntheticShot(spec);
    spec.noise = false;
    const ShotPlanes clean = makeSyntheticShot(spec);
    const int w = spec.width, h = spec.height;
    block->frameMetadata.isoValue = spec.iso;
    CParaManager::interpolateIsoParams(static_cast<uint32_t>(spec.iso), block);
    ASSERT_EQ(0, nr.interpolateNoiseParams());
    ASSERT_EQ(28, nr.skySigma[0]);

    nrtest::Image raw(w, h, 24);
    raw.samples = noisy.luma;
    raw.img.data[0] = raw.samples.data();
    nrtest::Image sky(w, h, 9);
    sky.bytes = noisy.skyMask;
    sky.img.data[0] = sky.bytes.data();
    nrtest::Image star(w, h, 9, 0);
    for (const ShotStar& s : noisy.stars) {
        const int r = static_cast<int>(std::ceil(2.0 * s.sigma)) + 1;
        for (int y = std::max(0, s.y - r); y <= std::min(h - 1, s.y + r); ++y) {
            for (int x = std::max(0, s.x - r); x <= std::min(w - 1, s.x + r); ++x) {
                star.bytes[static_cast<size_t>(y) * w + x] = 255;
            }
        }
    }
    ASSERT_EQ(0, nr.process(&raw.img, 12, &sky.img, &star.img));

    // Noise against the clean scene, deep inside the sky and away from the stars.
    std::vector<double> before, after;
    for (int y = 16; y < h - 16; ++y) {
        for (int x = 16; x < w - 16; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            bool nearStar = false;
            for (const ShotStar& s : noisy.stars) {
                nearStar = nearStar || (std::abs(s.x - x) <= 12 && std::abs(s.y - y) <= 12);
            }
            if (nearStar || noisy.skyMask[i] != 255 || noisy.skyMask[i + 16 * w] != 255) {
                continue;
            }
            before.push_back(static_cast<double>(noisy.luma[i]) - clean.luma[i]);
            after.push_back(static_cast<double>(raw.samples[i]) - clean.luma[i]);
        }
    }
    ASSERT_GT(before.size(), 5000u);
    EXPECT_LT(nrtest::stddev(after), nrtest::stddev(before) / 3.0);

    // Height of each bright star's peak above the median of its colour phase on a ring.
    std::vector<double> kept;
    for (const ShotStar& s : noisy.stars) {
        const int r1 = static_cast<int>(std::ceil(4.0 * s.sigma)) + 3, r2 = r1 + 6;
        if (s.x < r2 || s.y < r2 || s.x >= w - r2 || s.y >= h - r2 ||
            noisy.skyMask[static_cast<size_t>(s.y) * w + s.x] != 255) {
            continue;
        }
        std::vector<double> ringIn, ringOut, ringClean;
        for (int y = s.y - r2; y <= s.y + r2; y += 2) {
            for (int x = s.x - r2; x <= s.x + r2; x += 2) {
                const int d2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y);
                if (d2 >= r1 * r1 && d2 <= r2 * r2) {
                    const size_t i = static_cast<size_t>(y) * w + x;
                    ringIn.push_back(noisy.luma[i]);
                    ringOut.push_back(raw.samples[i]);
                    ringClean.push_back(clean.luma[i]);
                }
            }
        }
        const size_t c = static_cast<size_t>(s.y) * w + s.x;
        if (clean.luma[c] - median(ringClean) < 10.0 * nrtest::stddev(before)) {
            continue;
        }
        kept.push_back((raw.samples[c] - median(ringOut)) / (noisy.luma[c] - median(ringIn)));
    }
    ASSERT_GE(kept.size(), 10u);
    for (double k : kept) {
        EXPECT_GE(k, 0.9);
    }
}

} // namespace
