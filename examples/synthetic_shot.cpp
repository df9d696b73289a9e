/*
 * Builds a repeatable night shot from a ShotSpec, along with its true sky mask, star list and
 * moon. The scene is first painted upright in linear light: skyline, then sky and ground colours,
 * then moon, then stars. It is then turned into the frame's orientation, given noise and encoded
 * as Bayer or 16-bit YUV samples. One generator runs through skyline, stars and noise in that
 * order, so an added or removed draw changes everything random that follows. Separate helpers make
 * an NV21 picture, frame metadata and a tuning file with one integer changed.
 */
#include "synthetic_shot.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <cmath>

namespace {

// Small deterministic generator (xorshift32) with uniform and normal draws.
class Random {
public:
    // A zero state would stay zero through all three shifts and yield only zeros, so seed 0 is
    // replaced by 1. A non-zero state never becomes zero.
    explicit Random(uint32_t seed) : state_(seed != 0 ? seed : 1u) {}
    uint32_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }
    // The upper 24 bits divided by 2^24, which a double holds exactly: the result lies in [0, 1)
    // and never reaches 1.
    double uniform() { return (next() >> 8) * (1.0 / 16777216.0); }
    double normal()
    {
        // Box-Muller transform. The floor keeps log() away from zero and limits a draw to about
        // 7.4 standard deviations. The two uniforms are taken in separate statements so that their
        // order is fixed.
        const double u1 = std::max(uniform(), 1e-12);
        const double u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }

private:
    uint32_t state_;
};

// Hash of a lattice point to [0, 1): the value noise of the landscape's texture.
double latticeValue(int x, int y, uint32_t seed)
{
    // The casts and products wrap modulo 2^32, which is well defined for unsigned values, so
    // negative lattice coordinates work too. The shifts and the multiplication then spread the
    // high bits into the low 24 that are returned.
    uint32_t h = static_cast<uint32_t>(x) * 0x8da6b343u ^ static_cast<uint32_t>(y) * 0xd8163841u ^ seed * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return (h & 0xffffffu) * (1.0 / 16777216.0);
}

// Bilinear value noise with cells of `cell` pixels.
double valueNoise(double x, double y, double cell, uint32_t seed)
{
    const double fx = x / cell;
    const double fy = y / cell;
    // floor() rather than a plain cast keeps tx and ty in [0, 1) for negative coordinates as well.
    // With cell 8, x = 10 gives fx = 1.25: lattice column 1, a quarter of the way to column 2.
    const int ix = static_cast<int>(std::floor(fx));
    const int iy = static_cast<int>(std::floor(fy));
    const double tx = fx - ix;
    const double ty = fy - iy;
    const double a = latticeValue(ix, iy, seed) + tx * (latticeValue(ix + 1, iy, seed) - latticeValue(ix, iy, seed));
    const double b =
        latticeValue(ix, iy + 1, seed) + tx * (latticeValue(ix + 1, iy + 1, seed) - latticeValue(ix, iy + 1, seed));
    return a + ty * (b - a);
}

// One accepted star: sigma is the Gaussian radius in pixels, peak the radiance at the centre, and
// r, g, b the tint multiplied onto it.
struct Star {
    int x, y; // upright scene pixel
    double sigma, peak, r, g, b;
};

// A triangular silhouette. It only raises the skyline; groundColour() paints it with the same
// texture as the hills.
struct Tree {
    double x, halfWidth, height;
};

// Covers the columns x0 up to but not including x1, from row top downwards. windowSeed gives each
// facade its own pattern of lit windows.
struct Building {
    int x0, x1, top;
    uint32_t windowSeed;
};

// The upright scene (sky at the top) of w x h pixels: linear radiance (0 to 1) per colour at pixel
// centres, and the sky mask.
class Scene {
public:
    Scene(const ShotSpec& spec, int w, int h, Random& rng) : w_(w), h_(h), seed_(spec.seed)
    {
        // The skyline must exist before the pixel loop, because it decides for each pixel between
        // sky and ground.
        buildSkyline(spec, rng);
        rgb_.assign(static_cast<size_t>(w_) * h_ * 3, 0.0f);
        sky_.assign(static_cast<size_t>(w_) * h_, 0);
        for (int y = 0; y < h_; ++y) {
            for (int x = 0; x < w_; ++x) {
                float* p = &rgb_[(static_cast<size_t>(y) * w_ + x) * 3];
                if (y < skyline_[x]) {
                    sky_[static_cast<size_t>(y) * w_ + x] = 255;
                    skyColour(x, y, p);
                } else {
                    groundColour(x, y, p);
                }
            }
        }
        // The moon comes before the stars: addStars() reads its position and radius to keep clear
        // of it.
        if (spec.sky && spec.moon) {
            addMoon();
        }
        if (spec.sky) {
            addStars(rng);
        }
    }

    // There is no bounds check here or in isSky(): x and y must lie inside the scene.
    float at(int x, int y, int colour) const { return rgb_[(static_cast<size_t>(y) * w_ + x) * 3 + colour]; }
    bool isSky(int x, int y) const { return sky_[static_cast<size_t>(y) * w_ + x] != 0; }
    const std::vector<Star>& stars() const { return stars_; }
    bool hasMoon() const { return moonRadius_ > 0.0; }
    double moonX() const { return moonX_; }
    double moonY() const { return moonY_; }
    double moonRadius() const { return moonRadius_; }

private:
    // Rolling hills around 68 % of the height, trees on them and a few buildings.
    void buildSkyline(const ShotSpec& spec, Random& rng)
    {
        skyline_.assign(w_, 0);
        // With the skyline at row 0 no pixel counts as sky. No random draw is made on this path
        // either.
        if (!spec.sky) {
            return; // the landscape reaches the top edge everywhere
        }
        std::vector<double> top(w_);
        for (int x = 0; x < w_; ++x) {
            const double u = static_cast<double>(x) / w_;
            // The three waves add up to at most 0.085, so the hilltops stay between 59.5 % and
            // 76.5 % of the height.
            const double hill = 0.05 * std::sin(u * 7.0 + 0.6) + 0.025 * std::sin(u * 19.0 + 2.0) + 0.01 * std::sin(u * 53.0);
            top[x] = h_ * (0.68 + hill);
        }
        // Buildings stand on a flat stretch of a third of the width.
        const int townStart = static_cast<int>(w_ * 0.08);
        const int townEnd = static_cast<int>(w_ * 0.40);
        // Each pass moves x on by at least the gap of 2, so the loop ends. At width 640 the town
        // spans columns 51 to 255, with buildings 19 to 44 wide before the last is cut at townEnd.
        for (int x = townStart; x < townEnd;) {
            Building b{};
            const int bw = std::max(6, static_cast<int>(w_ * (0.03 + 0.04 * rng.uniform())));
            b.x0 = x;
            b.x1 = std::min(townEnd, x + bw);
            b.top = static_cast<int>(h_ * (0.56 + 0.08 * rng.uniform()));
            b.windowSeed = rng.next();
            buildings_.push_back(b);
            x = b.x1 + std::max(2, static_cast<int>(w_ * 0.01 * rng.uniform()));
        }
        for (const Building& b : buildings_) {
            for (int x = b.x0; x < b.x1; ++x) {
                // The smaller row is the higher one. Where the hill already rises above the roof
                // it stays the skyline, and groundColour() paints the rows above b.top as
                // hillside.
                top[x] = std::min(top[x], static_cast<double>(b.top));
            }
        }
        // Conifers on the hills outside the town.
        const int treeCount = std::max(4, w_ / 40);
        for (int i = 0; i < treeCount; ++i) {
            Tree t{};
            t.x = w_ * (0.42 + 0.58 * rng.uniform());
            t.halfWidth = std::max(2.0, w_ * (0.008 + 0.012 * rng.uniform()));
            t.height = h_ * (0.04 + 0.06 * rng.uniform());
            trees_.push_back(t);
        }
        // Trees are raised on a copy, so each one starts from the bare ground in top and
        // overlapping trees do not stack on each other.
        std::vector<double> withTrees = top;
        for (const Tree& t : trees_) {
            const int base = static_cast<int>(t.x);
            const double ground = top[std::clamp(base, 0, w_ - 1)];
            for (int x = static_cast<int>(t.x - t.halfWidth); x <= static_cast<int>(t.x + t.halfWidth); ++x) {
                if (x < 0 || x >= w_) {
                    continue;
                }
                // Distance of the column's centre from the trunk, as a fraction of the half width.
                // At d = 0.5 a tree of height 30 rises 15 rows above the ground at its trunk.
                const double d = std::abs(x + 0.5 - t.x) / t.halfWidth;
                if (d < 1.0) {
                    withTrees[x] = std::min(withTrees[x], ground - t.height * (1.0 - d));
                }
            }
        }
        for (int x = 0; x < w_; ++x) {
            // The lower limit of 1 leaves every column at least one row of sky; the upper limit h_
            // means a column without ground.
            skyline_[x] = std::clamp(static_cast<int>(withTrees[x]), 1, h_);
        }
    }

    // Darkest at the zenith, brighter and warmer towards the horizon.
    void skyColour(int x, int y, float* p) const
    {
        (void)x;
        // t reaches 1 at 70 % of the height and stays there. Red then has four times its zenith
        // value (0.010 to 0.040) but blue only 1.75 times (0.040 to 0.070), which makes the
        // horizon warmer.
        const double t = std::min(1.0, y / (0.7 * h_));
        p[0] = static_cast<float>(0.010 + 0.030 * t * t);
        p[1] = static_cast<float>(0.016 + 0.035 * t * t);
        p[2] = static_cast<float>(0.040 + 0.030 * t);
    }

    // Dark foliage and hillside texture, building facades with lit windows.
    void groundColour(int x, int y, float* p) const
    {
        for (const Building& b : buildings_) {
            if (x >= b.x0 && x < b.x1 && y >= b.top) {
                // Window grid of 4 x 4-pixel cells with 2-pixel windows; about a third lit.
                const int cx = (x - b.x0) / 4;
                const int cy = (y - b.top) / 4;
                // Offsets 1 and 2 of each cell are glass in both directions, the rest is wall. The
                // last test keeps a building's rightmost column dark, even where the facade ends
                // in the middle of a cell.
                const bool inWindow = (x - b.x0) % 4 >= 1 && (x - b.x0) % 4 <= 2 && (y - b.top) % 4 >= 1 &&
                                      (y - b.top) % 4 <= 2 && x + 1 < b.x1;
                if (inWindow && latticeValue(cx, cy, b.windowSeed) < 0.35) {
                    // Swapped cell coordinates and a changed seed make the brightness a separate
                    // hash value. With the same one, every lit window would have a value below
                    // 0.35 and the glow would span only part of its 0.35 to 0.85.
                    const double glow = 0.35 + 0.5 * latticeValue(cy, cx, b.windowSeed ^ 0x55u);
                    p[0] = static_cast<float>(glow);
                    p[1] = static_cast<float>(glow * 0.75);
                    p[2] = static_cast<float>(glow * 0.35);
                } else {
                    const double t = valueNoise(x, y, 3.0, seed_ ^ 0x77u);
                    p[0] = p[1] = p[2] = static_cast<float>(0.002 + 0.014 * t * t);
                }
                // Buildings do not overlap, so the first match is the only one.
                return;
            }
        }
        // Foliage and rock catch the moonlight in patches: dark on average, high local contrast.
        const double coarse = valueNoise(x, y, 8.0, seed_);
        const double fine = valueNoise(x, y, 3.0, seed_ ^ 0x9e37u);
        // Squaring the mean of both noises pushes middling values down: 0.5 becomes 0.25, while
        // values near 1 stay bright.
        const double t = (0.5 * coarse + 0.5 * fine) * (0.5 * coarse + 0.5 * fine);
        p[0] = static_cast<float>(0.002 + 0.030 * t);
        p[1] = static_cast<float>(0.002 + 0.034 * t);
        p[2] = static_cast<float>(0.002 + 0.022 * t);
    }

    // A bright disk with a darker limb and a faint halo, high in the sky away from the edges.
    void addMoon()
    {
        // The radius also serves as the flag behind hasMoon(). A 640 x 480 scene gets 16.8 pixels;
        // very small scenes get at least 3.
        moonRadius_ = std::max(3.0, 0.035 * std::min(w_, h_));
        moonX_ = w_ * 0.72;
        // Three radii from the top edge leave the whole disk in the frame with two radii of sky
        // above it.
        moonY_ = std::max(moonRadius_ * 3.0, skyline_[static_cast<int>(moonX_)] * 0.3);
        const double reach = moonRadius_ * 4.0;
        for (int y = std::max(0, static_cast<int>(moonY_ - reach)); y < std::min(h_, static_cast<int>(moonY_ + reach)); ++y) {
            for (int x = std::max(0, static_cast<int>(moonX_ - reach)); x < std::min(w_, static_cast<int>(moonX_ + reach));
                 ++x) {
                // The landscape hides the parts of the disk and halo that fall behind it.
                if (!isSky(x, y)) {
                    continue;
                }
                const double d = std::hypot(x + 0.5 - moonX_, y + 0.5 - moonY_) / moonRadius_;
                // The halo covers the disk as well and has faded to about 0.0005 at the edge of
                // the drawn square, so no border shows. With the disk added, the centre reaches
                // 0.88 and the limb about 0.62.
                double v = 0.03 * std::exp(-d * d / 4.0);
                if (d < 1.0) {
                    v += 0.85 * (0.7 + 0.3 * std::sqrt(1.0 - d * d));
                }
                float* p = &rgb_[(static_cast<size_t>(y) * w_ + x) * 3];
                p[0] += static_cast<float>(v);
                p[1] += static_cast<float>(v * 0.97);
                p[2] += static_cast<float>(v * 0.9);
            }
        }
    }

    // Many faint point stars and a few bright wide ones, centred on pixel centres in the sky.
    void addStars(Random& rng)
    {
        // This counts attempts, not stars: 640 x 480 makes 438, and the rejected ones are not
        // replaced.
        const int count = std::max(8, w_ * h_ / 700);
        for (int i = 0; i < count; ++i) {
            Star s{};
            s.x = std::min(w_ - 1, static_cast<int>(rng.uniform() * w_));
            s.y = std::min(h_ - 1, static_cast<int>(rng.uniform() * h_ * 0.7));
            const double u = rng.uniform();
            // The cube favours small stars: sigma runs from 0.45 to 2.45, but half of the draws
            // stay below 0.7. The peak below is skewed towards faint stars in the same way.
            s.sigma = 0.45 + 2.0 * u * u * u;
            s.peak = 0.08 + 0.9 * std::pow(rng.uniform(), 3.0);
            const double tint = rng.uniform() - 0.5; // blue-white to yellow-white
            s.r = 1.0 + 0.3 * tint;
            s.g = 1.0;
            s.b = 1.0 - 0.3 * tint;
            const int reach = static_cast<int>(std::ceil(s.sigma * 4.0));
            // All five draws are made before this test, so a rejected star does not shift the
            // random values of those after it.
            if (s.y + reach >= skyline_[s.x] ||
                (hasMoon() && std::hypot(s.x + 0.5 - moonX_, s.y + 0.5 - moonY_) < moonRadius_ * 2.0 + reach)) {
                continue; // stars stay clear of the skyline and the moon
            }
            stars_.push_back(s);
            for (int y = s.y - reach; y <= s.y + reach; ++y) {
                for (int x = s.x - reach; x <= s.x + reach; ++x) {
                    // No test against h_ is needed: s.y + reach is above the skyline of the star's
                    // column, which is at most h_. Neighbouring columns may have higher ground,
                    // which isSky() handles.
                    if (x < 0 || y < 0 || x >= w_ || !isSky(x, y)) {
                        continue;
                    }
                    const double dx = x - s.x;
                    const double dy = y - s.y;
                    const double v = s.peak * std::exp(-(dx * dx + dy * dy) / (2.0 * s.sigma * s.sigma));
                    float* p = &rgb_[(static_cast<size_t>(y) * w_ + x) * 3];
                    // Light is added without a limit, so a bright star can exceed 1; the limit is
                    // applied when samples are encoded.
                    p[0] += static_cast<float>(v * s.r);
                    p[1] += static_cast<float>(v * s.g);
                    p[2] += static_cast<float>(v * s.b);
                }
            }
        }
    }

    int w_;
    int h_;
    uint32_t seed_;
    std::vector<int> skyline_; // first ground row of each column
    std::vector<Building> buildings_;
    std::vector<Tree> trees_;
    std::vector<Star> stars_;
    // Three floats per pixel, row by row, in the order red, green, blue.
    std::vector<float> rgb_;
    std::vector<uint8_t> sky_;
    double moonX_ = 0.0;
    double moonY_ = 0.0;
    // Stays 0 when no moon is drawn.
    double moonRadius_ = 0.0;
};

// Maps frame pixels to the upright scene for the four turns.
struct Turn {
    int quarter; // 0..3 clockwise quarter turns
    int frameW;
    int frameH;

    // An odd number of quarter turns swaps width and height, so the scene keeps its sky at the top
    // of its own upright shape.
    int sceneW() const { return (quarter & 1) ? frameH : frameW; }
    int sceneH() const { return (quarter & 1) ? frameW : frameH; }
    // Inverse of toFrame() on whole pixels. For quarter 1 the scene's top-left pixel appears at
    // the frame's top right: x = frameW - 1, y = 0 gives scene (0, 0).
    void toScene(int x, int y, int& sx, int& sy) const
    {
        switch (quarter) {
        case 1: sx = y; sy = frameW - 1 - x; break;
        case 2: sx = frameW - 1 - x; sy = frameH - 1 - y; break;
        case 3: sx = frameH - 1 - y; sy = x; break;
        default: sx = x; sy = y; break;
        }
    }
    // Continuous coordinates (pixel centres at integer + 0.5).
    void toFrame(double sx, double sy, double& x, double& y) const
    {
        // The half-pixel centres replace the -1 of toScene(). With frameW 640 and scene row 10 the
        // centre 10.5 lands at x = 629.5, inside pixel 629, which toScene() maps back to row 10.
        switch (quarter) {
        case 1: x = frameW - sy; y = sx; break;
        case 2: x = frameW - sx; y = frameH - sy; break;
        case 3: x = sy; y = frameH - sx; break;
        default: x = sx; y = sy; break;
        }
    }
};

// Sensor units of a `bits`-bit sensor: shot noise whose gain the ISO sets, plus read noise; the
// same light gives the same relative noise at every bit depth.
double noisy(Random& rng, double signal, int iso, int bits)
{
    const double unit = std::ldexp(1.0, bits - 12); // units of this depth per 12-bit unit
    // At 12 bits and ISO 3200 the gain is 4, so a signal of 400 is 100 electrons and gets shot
    // noise of 40. At 10 bits the gain is 1 and a signal of 100 gets 10: again one tenth.
    const double gain = std::max(0.05, iso / 800.0) * unit; // sensor units per electron
    const double electrons = std::max(0.0, signal) / gain;
    const double shot = std::sqrt(electrons) * gain;
    const double read = 2.0 * unit;
    // The two noise sources are independent, so their variances add. The result may be negative;
    // callers add the black level first or clamp.
    return signal + rng.normal() * std::sqrt(shot * shot + read * read);
}

// Rounds to the nearest integer before limiting it to the sample range. maxValue must fit 16 bits.
uint16_t clampSample(double v, int maxValue)
{
    return static_cast<uint16_t>(std::clamp(std::lround(v), 0L, static_cast<long>(maxValue)));
}

// The clamp comes first because pow() of a negative base with this exponent is NaN, and noise can
// push a dark value below zero.
double encodeGamma(double v) { return std::pow(std::clamp(v, 0.0, 1.0), 1.0 / 2.2); }

} // namespace

int bayerColour(int pattern, int x, int y)
{
    // Top row then bottom row of the 2x2 cell, colours 0 R, 1 G, 2 B.
    static const int kCells[4][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {2, 1, 1, 0}, {1, 2, 0, 1}};
    // The masks wrap the pattern number and reduce the position to its cell. Pattern 2 at an odd x
    // and odd y reads entry 3, red.
    return kCells[pattern & 3][(y & 1) * 2 + (x & 1)];
}

ShotPlanes makeSyntheticShot(const ShotSpec& spec)
{
    // Brings negative and large angles into 0 to 359: -90 becomes 270, quarter turn 3. An angle
    // that is no multiple of 90 leaves the scene upright.
    const int orientation = ((spec.orientation % 360) + 360) % 360;
    const Turn turn{orientation % 90 == 0 ? orientation / 90 : 0, spec.width, spec.height};
    Random rng(spec.seed);
    const Scene scene(spec, turn.sceneW(), turn.sceneH(), rng);
    const int maxValue = (1 << spec.bits) - 1;
    const size_t count = static_cast<size_t>(spec.width) * spec.height;

    ShotPlanes planes;
    planes.skyMask.resize(count);
    std::vector<float> rgb(count * 3);
    for (int y = 0; y < spec.height; ++y) {
        for (int x = 0; x < spec.width; ++x) {
            int sx = 0;
            int sy = 0;
            turn.toScene(x, y, sx, sy);
            const size_t i = static_cast<size_t>(y) * spec.width + x;
            planes.skyMask[i] = scene.isSky(sx, sy) ? 255 : 0;
            for (int c = 0; c < 3; ++c) {
                rgb[i * 3 + c] = scene.at(sx, sy, c);
            }
        }
    }
    for (const Star& s : scene.stars()) {
        double fx = 0.0;
        double fy = 0.0;
        // The pixel's centre is turned, not its corner, so the truncation below finds the right
        // pixel in all four orientations.
        turn.toFrame(s.x + 0.5, s.y + 0.5, fx, fy);
        planes.stars.push_back({static_cast<int>(fx), static_cast<int>(fy), s.sigma, s.peak});
    }
    if (scene.hasMoon()) {
        planes.hasMoon = true;
        turn.toFrame(scene.moonX(), scene.moonY(), planes.moon.x, planes.moon.y);
        planes.moon.radius = scene.moonRadius();
    }

    planes.luma.resize(count);
    if (!spec.yuv) {
        // Radiance 1 maps to the white level above the black level. For 12 bits and black 64 the
        // range is 4031, so radiance 0.5 gives 2015.5 + 64, stored as 2080.
        const double range = maxValue - spec.blackLevel;
        for (int y = 0; y < spec.height; ++y) {
            for (int x = 0; x < spec.width; ++x) {
                const size_t i = static_cast<size_t>(y) * spec.width + x;
                const double signal = rgb[i * 3 + bayerColour(spec.bayer, x, y)] * range;
                const double v = spec.noise ? noisy(rng, signal, spec.iso, spec.bits) : signal;
                // The black level is added before clamping, so noise that dips below black
                // survives as long as it is smaller than that level.
                planes.luma[i] = clampSample(spec.blackLevel + v, maxValue);
            }
        }
        return planes;
    }
    // YUV: the noise of a 12-bit sensor at the shot's ISO on each colour, then gamma and
    // full-range BT.601 at the chosen depth, chroma from the 2 x 2 cell's mean colour.
    const double sensorRange = 4095.0;
    std::vector<float> encoded(count * 3);
    for (size_t i = 0; i < count * 3; ++i) {
        const double signal = rgb[i] * sensorRange;
        const double v = spec.noise ? noisy(rng, signal, spec.iso, 12) : signal;
        encoded[i] = static_cast<float>(encodeGamma(v / sensorRange));
    }
    for (size_t i = 0; i < count; ++i) {
        const double luma = 0.299 * encoded[i * 3] + 0.587 * encoded[i * 3 + 1] + 0.114 * encoded[i * 3 + 2];
        planes.luma[i] = clampSample(luma * maxValue, maxValue);
    }
    // Neutral chroma, 2048 at 12 bits. Full blue gives 2048 + 0.5 * 4095 = 4095.5, which rounds to
    // 4096, so the clamp below is needed even without noise.
    const double mid = (maxValue + 1) / 2.0;
    planes.chroma.resize(static_cast<size_t>(spec.width) * (spec.height / 2));
    for (int cy = 0; cy < spec.height / 2; ++cy) {
        for (int cx = 0; cx + 1 < spec.width; cx += 2) {
            double r = 0, g = 0, b = 0;
            for (int k = 0; k < 4; ++k) {
                const size_t i = static_cast<size_t>(cy * 2 + (k >> 1)) * spec.width + cx + (k & 1);
                r += encoded[i * 3] / 4.0;
                g += encoded[i * 3 + 1] / 4.0;
                b += encoded[i * 3 + 2] / 4.0;
            }
            const double u = -0.168736 * r - 0.331264 * g + 0.5 * b;
            const double v = 0.5 * r - 0.418688 * g - 0.081312 * b;
            // A chroma row holds as many samples as a luma row: U at the even index, V after it.
            uint16_t* row = &planes.chroma[static_cast<size_t>(cy) * spec.width];
            row[cx] = clampSample(mid + u * maxValue, maxValue);
            row[cx + 1] = clampSample(mid + v * maxValue, maxValue);
        }
    }
    return planes;
}

std::vector<uint8_t> syntheticShotToNv21(const ShotSpec& spec, const ShotPlanes& planes)
{
    const size_t count = static_cast<size_t>(spec.width) * spec.height;
    std::vector<uint8_t> nv21(count + count / 2, 128);
    // Shift that lifts samples to 16 bits so that the top byte is the 8-bit value: 12-bit 4095
    // becomes 65520, then 255.
    const int up = 16 - std::clamp(spec.bits, 1, 16);
    if (spec.yuv) {
        for (size_t i = 0; i < count; ++i) {
            nv21[i] = static_cast<uint8_t>((planes.luma[i] << up) >> 8);
        }
        for (size_t i = 0; i + 1 < planes.chroma.size(); i += 2) {
            // NV21 stores V before U, the reverse of the order in planes.chroma.
            nv21[count + i] = static_cast<uint8_t>((planes.chroma[i + 1] << up) >> 8);
            nv21[count + i + 1] = static_cast<uint8_t>((planes.chroma[i] << up) >> 8);
        }
        return nv21;
    }
    // Raw: the 2 x 2 cell's gamma-encoded luma, brought to a mean of 36 as the stage's
    // brightness curve does before it segments; gray chroma.
    const double range = (1 << spec.bits) - 1 - spec.blackLevel;
    std::vector<double> cell(count / 4 + 1, 0.0);
    double sum = 0.0;
    const int cw = spec.width / 2;
    const int ch = spec.height / 2;
    for (int cy = 0; cy < ch; ++cy) {
        for (int cx = 0; cx < cw; ++cx) {
            double c[3] = {0.0, 0.0, 0.0};
            for (int k = 0; k < 4; ++k) {
                const int x = cx * 2 + (k & 1);
                const int y = cy * 2 + (k >> 1);
                const double v = (planes.luma[static_cast<size_t>(y) * spec.width + x] - spec.blackLevel) / range;
                // A cell has two green samples; each counts half, so c[1] is their mean.
                c[bayerColour(spec.bayer, x, y)] += bayerColour(spec.bayer, x, y) == 1 ? v / 2.0 : v;
            }
            const double l = encodeGamma(0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2]);
            cell[static_cast<size_t>(cy) * cw + cx] = l;
            sum += l;
        }
    }
    // A mean luma of 0.1 is 25.5 in 8-bit units and gives a gain of about 1.41. An all-black or
    // empty frame has sum 0 and keeps gain 1, which avoids the division by zero.
    const double gain = sum > 0.0 ? 36.0 / (255.0 * sum / (static_cast<double>(cw) * ch)) : 1.0;
    for (int y = 0; y < ch * 2; ++y) {
        for (int x = 0; x < cw * 2; ++x) {
            // Each cell value is written to its four pixels, which brings the half-size luma back
            // to full size.
            const double v = cell[static_cast<size_t>(y / 2) * cw + x / 2] * gain * 255.0;
            nv21[static_cast<size_t>(y) * spec.width + x] = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
    }
    return nv21;
}

void fillShotMetadata(const ShotSpec& spec, FrameMetadata* m)
{
    // Fields not assigned below stay zero.
    std::memset(m, 0, sizeof(*m));
    m->height = spec.height;
    m->width = spec.width;
    // makeSyntheticShot() adds no black level to YUV samples, so none is reported for them.
    m->blackLevelR = m->blackLevelG1 = m->blackLevelG2 = m->blackLevelB = spec.yuv ? 0 : spec.blackLevel;
    m->bitPerPixel = spec.bits;
    m->bayerFilter = spec.bayer;
    m->isoValue = spec.iso;
    // The whole ISO is expressed as analog gain, 32 at ISO 3200, with the digital gain left at 1.
    m->analogGain = static_cast<float>(spec.iso) / 100.0f;
    m->digitalGain = m->shortGain = m->drcGain = m->shutterRatio = 1.0f;
    m->shutterTimeMS = 1000.0f;
    m->luxIdx = 480.0f;
    m->shadingTableWidth = 17;
    m->shadingTableHeight = 13;
    // Four planes of 13 x 17 unit gains: the synthetic shot has no lens shading to correct.
    for (int i = 0; i < 4 * 13 * 17; ++i) {
        m->shadingTable[i] = 1.0f;
    }
    m->awbGainR = m->awbGainG = m->awbGainB = 1.0f;
    m->zoomRatio = 1.0f;
    m->orientation = spec.orientation;
}

// Returns false when the source cannot be opened or the copy cannot be written. A key that is not
// found is no failure: the text is copied unchanged.
bool writeTuningWithKey(const std::string& from, const std::string& to, const char* key, int value)
{
    std::ifstream in(from);
    if (!in) {
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    // The group captures the quoted key, colon and spacing, so only the number is replaced. The
    // key enters the pattern unescaped and must not contain regex characters.
    const std::regex pattern("(\"" + std::string(key) + "\"\\s*:\\s*)-?[0-9]+");
    // The two-digit form $01 keeps the value's digits apart from the group number: with value 0,
    // $1 would become $10. Every occurrence of the key is changed, at whatever depth.
    const std::string changed = std::regex_replace(text.str(), pattern, "$01" + std::to_string(value));
    std::ofstream out(to);
    out << changed;
    // Flushing here lets a failed write show in the result instead of being lost in the
    // destructor.
    return static_cast<bool>(out.flush());
}
