#include "synthetic_shot.h"

#include <algorithm>
#include <cmath>

namespace {

// Small deterministic generator (xorshift32) with uniform and normal draws.
class Random {
public:
    explicit Random(uint32_t seed) : state_(seed != 0 ? seed : 1u) {}
    uint32_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    double uniform() { return (next() >> 8) * (1.0 / 16777216.0); }
    double normal()
    {
        const double u1 = std::max(uniform(), 1e-12);
        const double u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }

private:
    uint32_t state_;
};

struct Star {
    double x, y, sigma, peak, r, g, b;
};

// Linear scene radiance (0 to 1) per colour, sampled at pixel centres.
class Scene {
public:
    explicit Scene(const ShotSpec& spec, Random& rng) : w_(spec.width), h_(spec.height)
    {
        const int count = std::max(8, spec.width * spec.height / 700);
        for (int i = 0; i < count; ++i) {
            Star s{};
            s.x = rng.uniform() * w_;
            s.y = rng.uniform() * h_ * 0.7;
            // Many faint point stars, a few bright wide ones.
            const double u = rng.uniform();
            s.sigma = 0.45 + 2.0 * u * u * u;
            s.peak = 0.08 + 0.9 * std::pow(rng.uniform(), 3.0);
            const double tint = rng.uniform() - 0.5; // blue-white to yellow-white
            s.r = 1.0 + 0.3 * tint;
            s.g = 1.0;
            s.b = 1.0 - 0.3 * tint;
            stars_.push_back(s);
        }
        sky_.assign(static_cast<size_t>(w_) * h_ * 3, 0.0f);
        for (int y = 0; y < h_; ++y) {
            for (int x = 0; x < w_; ++x) {
                float* p = &sky_[(static_cast<size_t>(y) * w_ + x) * 3];
                if (y >= horizon(x)) {
                    // Dark landscape with a faint texture.
                    const double t = 0.5 + 0.5 * std::sin(x * 0.37 + y * 0.11) * std::cos(y * 0.23);
                    p[0] = static_cast<float>(0.006 + 0.004 * t);
                    p[1] = static_cast<float>(0.007 + 0.004 * t);
                    p[2] = static_cast<float>(0.005 + 0.003 * t);
                    continue;
                }
                // Sky: darkest at the zenith, a little brighter and warmer towards the horizon.
                const double t = static_cast<double>(y) / std::max(1, horizon(x));
                p[0] = static_cast<float>(0.010 + 0.030 * t * t);
                p[1] = static_cast<float>(0.016 + 0.035 * t * t);
                p[2] = static_cast<float>(0.040 + 0.030 * t);
            }
        }
        for (const Star& s : stars_) {
            const int reach = static_cast<int>(std::ceil(s.sigma * 4.0));
            for (int y = static_cast<int>(s.y) - reach; y <= static_cast<int>(s.y) + reach; ++y) {
                for (int x = static_cast<int>(s.x) - reach; x <= static_cast<int>(s.x) + reach; ++x) {
                    if (x < 0 || y < 0 || x >= w_ || y >= h_ || y >= horizon(x)) {
                        continue;
                    }
                    const double dx = x + 0.5 - s.x;
                    const double dy = y + 0.5 - s.y;
                    const double v = s.peak * std::exp(-(dx * dx + dy * dy) / (2.0 * s.sigma * s.sigma));
                    float* p = &sky_[(static_cast<size_t>(y) * w_ + x) * 3];
                    p[0] += static_cast<float>(v * s.r);
                    p[1] += static_cast<float>(v * s.g);
                    p[2] += static_cast<float>(v * s.b);
                }
            }
        }
    }

    // Row of the horizon at column x: rolling hills around 68 % of the height.
    int horizon(int x) const
    {
        const double u = static_cast<double>(x) / std::max(1, w_);
        const double hill = 0.05 * std::sin(u * 7.0 + 0.6) + 0.025 * std::sin(u * 19.0 + 2.0) + 0.01 * std::sin(u * 53.0);
        return static_cast<int>(h_ * (0.68 + hill));
    }

    float at(int x, int y, int colour) const { return sky_[(static_cast<size_t>(y) * w_ + x) * 3 + colour]; }

private:
    int w_;
    int h_;
    std::vector<Star> stars_;
    std::vector<float> sky_;
};

// Shot noise of a signal in sensor units plus read noise; the ISO sets the gain.
double noisy(Random& rng, double signal, int iso)
{
    const double gain = std::max(0.05, iso / 800.0); // sensor units per electron
    const double electrons = std::max(0.0, signal) / gain;
    const double shot = std::sqrt(electrons) * gain;
    return signal + rng.normal() * std::sqrt(shot * shot + 4.0);
}

uint16_t clampSample(double v, int maxValue)
{
    return static_cast<uint16_t>(std::clamp(std::lround(v), 0L, static_cast<long>(maxValue)));
}

} // namespace

int bayerColour(int pattern, int x, int y)
{
    // Top row then bottom row of the 2x2 cell, colours 0 R, 1 G, 2 B.
    static const int kCells[4][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {2, 1, 1, 0}, {1, 2, 0, 1}};
    return kCells[pattern & 3][(y & 1) * 2 + (x & 1)];
}

ShotPlanes makeSyntheticShot(const ShotSpec& spec)
{
    Random rng(spec.seed);
    const Scene scene(spec, rng);
    const int maxValue = (1 << spec.bits) - 1;
    const double range = maxValue - spec.blackLevel;
    ShotPlanes planes;
    planes.luma.resize(static_cast<size_t>(spec.width) * spec.height);
    if (!spec.yuv) {
        for (int y = 0; y < spec.height; ++y) {
            for (int x = 0; x < spec.width; ++x) {
                const double signal = scene.at(x, y, bayerColour(spec.bayer, x, y)) * range;
                planes.luma[static_cast<size_t>(y) * spec.width + x] =
                    clampSample(spec.blackLevel + noisy(rng, signal, spec.iso), maxValue);
            }
        }
        return planes;
    }
    // 16-bit YUV: full-range BT.601 of the scene at the chosen depth, noise on every sample.
    const double mid = (maxValue + 1) / 2.0;
    for (int y = 0; y < spec.height; ++y) {
        for (int x = 0; x < spec.width; ++x) {
            const double luma =
                0.299 * scene.at(x, y, 0) + 0.587 * scene.at(x, y, 1) + 0.114 * scene.at(x, y, 2);
            planes.luma[static_cast<size_t>(y) * spec.width + x] = clampSample(noisy(rng, luma * maxValue, spec.iso), maxValue);
        }
    }
    planes.chroma.resize(static_cast<size_t>(spec.width) * (spec.height / 2));
    for (int cy = 0; cy < spec.height / 2; ++cy) {
        for (int cx = 0; cx + 1 < spec.width; cx += 2) {
            double r = 0, g = 0, b = 0;
            for (int k = 0; k < 4; ++k) {
                const int x = cx + (k & 1);
                const int y = cy * 2 + (k >> 1);
                r += scene.at(x, y, 0) / 4.0;
                g += scene.at(x, y, 1) / 4.0;
                b += scene.at(x, y, 2) / 4.0;
            }
            const double u = -0.168736 * r - 0.331264 * g + 0.5 * b;
            const double v = 0.5 * r - 0.418688 * g - 0.081312 * b;
            uint16_t* row = &planes.chroma[static_cast<size_t>(cy) * spec.width];
            row[cx] = clampSample(mid + noisy(rng, u * maxValue, spec.iso), maxValue);
            row[cx + 1] = clampSample(mid + noisy(rng, v * maxValue, spec.iso), maxValue);
        }
    }
    return planes;
}
