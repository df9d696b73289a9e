// Accuracy and speed of the dense-inverse-search flow on image pairs whose true flow is known:
// textures (the sample photographs of the python3-skimage package when installed, and generated
// value-noise textures) warped by whole and sub-pixel shifts, a large shift that needs the
// coarse tiers, a zoom with rotation and a smooth non-rigid warp. For every preset it prints the
// average end-point error per motion, the share of pixels within 1 and 3 pixels, and the time per
// 1024 x 436 pair with one worker and with the two task pools.
//
// Usage: dis_flow_eval [--full | --hashes]
//   --full: every photograph and more timing repetitions
//   --hashes: instead of the tables, a hash of the input pairs and one of each preset's flow bytes
//             over all pairs, for comparing builds of two architectures
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <stb_image.h>

#include "nocturnix/zorp_dis.h"
#include "nocturnix/zimage.h"
#include "threading/core_task_pool.h"

namespace {

// Both images of a pair are drawn from one continuous texture: the first at the pixel itself, the
// second at the point the motion's inverse map gives, while the motion's forward map supplies the
// true flow. main builds every pair up front, then either hashes inputs and flows, or runs each
// preset over all pairs, gathers errors in a table and times one pair. Each image and flow plane
// has the same fixed size, which lets one Flow object serve all pairs of a preset. A run
// overwrites the object's u and v, so they must be scored or hashed before the next one.
constexpr int kWidth = 1024;
constexpr int kHeight = 436;
constexpr double kPi = 3.14159265358979323846;

// A continuous texture: bilinear over a float base image scaled by `scale`, edges repeated.
struct Texture {
    int w = 0;
    int h = 0;
    // Output pixels per base sample: with scale 32, sample(64, 0) reads base column 2.
    double scale = 1.0;
    std::vector<float> base;
    double sample(double x, double y) const
    {
        // Dividing first and clamping afterwards keeps the limits in base samples, so a point
        // outside the texture takes the nearest edge value.
        x = std::clamp(x / scale, 0.0, w - 1.0);
        y = std::clamp(y / scale, 0.0, h - 1.0);
        // The cell's left column stops at w - 2 so that x0 + 1 stays inside the row. With w = 34
        // and x = 33, x0 is 32 and fx is 1, which gives the last column its full weight.
        const int x0 = std::min(static_cast<int>(x), w - 2 < 0 ? 0 : w - 2);
        const int y0 = std::min(static_cast<int>(y), h - 2 < 0 ? 0 : h - 2);
        const double fx = x - x0;
        const double fy = y - y0;
        auto at = [&](int r, int c) { return static_cast<double>(base[static_cast<size_t>(r) * w + c]); };
        return (1 - fy) * ((1 - fx) * at(y0, x0) + fx * at(y0, x0 + 1)) + fy * ((1 - fx) * at(y0 + 1, x0) + fx * at(y0 + 1, x0 + 1));
    }
};

// Octaves of value noise, summed into one texture of the pair size.
Texture noiseTexture(unsigned seed)
{
    Texture t;
    t.w = kWidth;
    t.h = kHeight;
    t.base.assign(static_cast<size_t>(kWidth) * kHeight, 0.0f);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    // The amplitudes add up to 125 and the noise lies within -1 to 1, so after the offset of 128
    // the texture stays within about 3 to 253 and toByte does not clip it.
    const double amplitudes[] = {60.0, 35.0, 20.0, 10.0};
    const int cells[] = {32, 12, 5, 2};
    for (int o = 0; o < 4; ++o) {
        Texture n;
        // Two extra nodes cover the cut-off division and the right-hand neighbour. For cells of
        // 12, 1024 / 12 gives 85, and pixel 1023 falls at 85.25, which needs nodes 85 and 86 of
        // the 87.
        n.w = kWidth / cells[o] + 2;
        n.h = kHeight / cells[o] + 2;
        n.scale = cells[o];
        n.base.resize(static_cast<size_t>(n.w) * n.h);
        // One generator runs on through all octaves, so changing the octave order or a node count
        // changes every later draw for the same seed.
        for (float& v : n.base) {
            v = d(rng);
        }
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                t.base[static_cast<size_t>(y) * kWidth + x] += static_cast<float>(amplitudes[o] * n.sample(x, y));
            }
        }
    }
    for (float& v : t.base) {
        v += 128.0f;
    }
    return t;
}

// A photograph read as gray and scaled up to cover the pair size.
bool photoTexture(const std::string& path, Texture& t)
{
    int w = 0, h = 0, n = 0;
    // The last argument asks for one channel, so px holds w * h gray bytes whatever the file
    // stores; n only receives the file's own channel count.
    unsigned char* px = stbi_load(path.c_str(), &w, &h, &n, 1);
    if (px == nullptr) {
        return false;
    }
    t.w = w;
    t.h = h;
    // The larger ratio makes the texture reach across the pair in both directions. A 512 x 512
    // photograph gets max(2, 0.85) = 2 and spans 1024 x 1024, of which the pair shows the top 436
    // rows.
    t.scale = std::max(static_cast<double>(kWidth) / w, static_cast<double>(kHeight) / h);
    t.base.assign(px, px + static_cast<size_t>(w) * h);
    stbi_image_free(px);
    // Bilinear sampling needs two columns and two rows. By this point t is already filled, so a
    // caller must go by the result and not by the contents of t.
    return w >= 2 && h >= 2;
}

// A motion: the true flow f(p) of the first image's pixel p, and the point of the first image
// that lands on q of the second (the inverse map, used to draw the second image).
struct Motion {
    // Not owned: the name must outlive the motion, as the string literals used below do.
    const char* name;
    std::function<void(double, double, double&, double&)> flow;
    std::function<void(double, double, double&, double&)> inverse;
};

// The order of the list matters: main times the motion at index 1, so a new motion belongs after
// the existing ones.
std::vector<Motion> motions()
{
    std::vector<Motion> m;
    // Both lambdas capture by value, because they are called long after this function has
    // returned.
    auto shift = [](const char* name, double sx, double sy) {
        return Motion{name, [=](double, double, double& fx, double& fy) { fx = sx, fy = sy; },
                      [=](double x, double y, double& px, double& py) { px = x - sx, py = y - sy; }};
    };
    m.push_back(shift("whole shift (3, -2)", 3.0, -2.0));
    m.push_back(shift("sub-pixel shift (1.4, 0.6)", 1.4, 0.6));
    m.push_back(shift("large shift (24.5, -10.25)", 24.5, -10.25));
    {
        // The forward map turns p about the image centre and scales it; the flow is the mapped
        // point minus p. At the bottom right corner, (512, 218) from the centre, this gives
        // roughly (7, 25) pixels.
        const double s = 1.03, a = 2.0 * kPi / 180.0, cx = kWidth / 2.0, cy = kHeight / 2.0;
        const double c = std::cos(a), si = std::sin(a);
        m.push_back(Motion{"zoom 1.03 with rotation 2 deg",
                           [=](double x, double y, double& fx, double& fy) {
                               const double dx = x - cx, dy = y - cy;
                               fx = cx + s * (c * dx - si * dy) - x;
                               fy = cy + s * (si * dx + c * dy) - y;
                           },
                           [=](double x, double y, double& px, double& py) {
                               // The inverse undoes the steps in reverse: divide by the scale,
                               // then rotate by the transposed matrix, which is the opposite
                               // angle.
                               const double dx = (x - cx) / s, dy = (y - cy) / s;
                               px = cx + (c * dx + si * dy);
                               py = cy + (-si * dx + c * dy);
                           }});
    }
    {
        // Second image at q shows the first at q - d(q); the flow solves q = p + d(q).
        auto d = [](double x, double y, double& dx, double& dy) {
            // dx depends only on y and runs from -1.5 to 3.5; dy depends only on x and runs from
            // -1.5 to 1.5.
            dx = 2.5 * std::sin(2.0 * kPi * y / 180.0) + 1.0;
            dy = 1.5 * std::cos(2.0 * kPi * x / 260.0);
        };
        m.push_back(Motion{"smooth non-rigid warp",
                           [=](double x, double y, double& fx, double& fy) {
                               double qx = x, qy = y;
                               // Fixed-point iteration from q = p. The steepest slope of d is 2.5
                               // * 2 * pi / 180, about 0.087, so each round cuts the error by a
                               // factor of at least 11 and 30 rounds settle to double precision. A
                               // stronger or shorter wave needs this slope kept below 1.
                               for (int i = 0; i < 30; ++i) {
                                   double dx, dy;
                                   d(qx, qy, dx, dy);
                                   qx = x + dx, qy = y + dy;
                               }
                               fx = qx - x, fy = qy - y;
                           },
                           [=](double x, double y, double& px, double& py) {
                               // No iteration is needed in this direction, since d is defined at
                               // the second image's pixel.
                               double dx, dy;
                               d(x, y, dx, dy);
                               px = x - dx, py = y - dy;
                           }});
    }
    return m;
}

// Rounds to the nearest integer before clamping. The long literals match the type lround returns,
// as std::clamp takes a single type.
unsigned char toByte(double v) { return static_cast<unsigned char>(std::clamp(std::lround(v), 0L, 255L)); }

// fx and fy hold the true flow in pixels at the pixels of i0, in the same row-major order as the
// images.
struct Pair {
    std::vector<unsigned char> i0, i1;
    std::vector<float> fx, fy;
};

Pair makePair(const Texture& t, const Motion& m)
{
    Pair p;
    const size_t n = static_cast<size_t>(kWidth) * kHeight;
    p.i0.resize(n), p.i1.resize(n), p.fx.resize(n), p.fy.resize(n);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const size_t i = static_cast<size_t>(y) * kWidth + x;
            p.i0[i] = toByte(t.sample(x, y));
            double px, py, fx, fy;
            // The second image is filled by looking up where each of its pixels comes from.
            // Pushing the first image's pixels forward would leave holes and overlaps under the
            // zoom and the warp.
            m.inverse(x, y, px, py);
            p.i1[i] = toByte(t.sample(px, py));
            m.flow(x, y, fx, fy);
            p.fx[i] = static_cast<float>(fx);
            p.fy[i] = static_cast<float>(fy);
        }
    }
    return p;
}

// The header borrows the vector's storage, so the vector must stay alive and keep its size while
// the header is in use.
ZImage gray(std::vector<unsigned char>& px)
{
    ZImage z{};
    z.dataType = ZIMAGE_FMT_GRAY8;
    z.width = kWidth;
    z.height = kHeight;
    z.data[0] = px.data();
    z.stride[0] = kWidth;
    return z;
}

ZImage plane(std::vector<float>& px)
{
    ZImage z{};
    z.dataType = ZIMAGE_FMT_F32;
    z.width = kWidth;
    z.height = kHeight;
    z.data[0] = px.data();
    // The stride is in bytes, four per float: 4096 for a row of 1024.
    z.stride[0] = kWidth * 4;
    return z;
}

// Standard output off while calc prints its per-call line.
struct Quiet {
    int saved = -1;
    Quiet()
    {
        // Text already buffered must go out before the descriptor changes, or it would end up in
        // /dev/null.
        std::fflush(stdout);
        saved = dup(STDOUT_FILENO);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        close(null);
    }
    ~Quiet()
    {
        // The flush comes before the restore, so that text buffered while quiet is still discarded
        // and does not appear on the real output.
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
    }
};

struct Flow {
    std::unique_ptr<zorpDISOpticalFlowImpl> object = std::make_unique<zorpDISOpticalFlowImpl>();
    std::vector<float> u = std::vector<float>(static_cast<size_t>(kWidth) * kHeight);
    std::vector<float> v = std::vector<float>(static_cast<size_t>(kWidth) * kHeight);
    // The pools are borrowed and must outlive this object; null for both gives the single-worker
    // runs. Pools and preset are assigned before InitBuffers, so they are in place when the
    // buffers are set up.
    Flow(int preset, CoreTaskPool* a, CoreTaskPool* b)
    {
        object->taskPoolA = a;
        object->taskPoolB = b;
        object->setOpticalFlowPrecision(preset);
        object->InitBuffers(kWidth, kHeight, false);
    }
    // The body runs before the members are destroyed, so the object still exists when its buffers
    // are released.
    ~Flow() { object->ReleaseBuffers(); }
    int run(Pair& p)
    {
        return object->calc(gray(p.i0), gray(p.i1), plane(u), plane(v), 0);
    }
};

// Holds sums and counts, not averages, so that several pairs can be added into one score; divide
// by count to read it.
struct Score {
    double epeSum = 0.0;
    double within1 = 0.0;
    double within3 = 0.0;
    long long count = 0;
};

// End-point error over the pixels whose true target lies inside the second image.
void score(const Pair& p, const Flow& f, Score& s)
{
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const size_t i = static_cast<size_t>(y) * kWidth + x;
            const double tx = x + p.fx[i], ty = y + p.fy[i];
            // Pixels that leave the second image have no match to find. For the shift (24.5,
            // -10.25), columns from 999 on and rows 0 to 10 are left out, and 999 x 425 pixels
            // count.
            if (tx < 0 || ty < 0 || tx > kWidth - 1 || ty > kHeight - 1) {
                continue;
            }
            const double e = std::hypot(f.u[i] - p.fx[i], f.v[i] - p.fy[i]);
            s.epeSum += e;
            // The comparison adds 1 or 0. It is strict, so an error of exactly 1 pixel is not
            // within 1.
            s.within1 += e < 1.0;
            s.within3 += e < 3.0;
            ++s.count;
        }
    }
}

// FNV-1a over a buffer's bytes, continued from `h`.
uint64_t fnv(uint64_t h, const void* data, size_t bytes)
{
    // Returning the running state lets several buffers be chained into one hash, which then
    // depends on their order as well as on their bytes.
    const auto* b = static_cast<const unsigned char*>(data);
    for (size_t k = 0; k < bytes; ++k) {
        h = (h ^ b[k]) * 1099511628211ull;
    }
    return h;
}

// Takes a copy, so sorting leaves the caller's list alone. The list must not be empty; seven times
// give the fourth smallest.
double medianMs(std::vector<double> t)
{
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const bool full = argc > 1 && std::strcmp(argv[1], "--full") == 0;
    const bool hashes = argc > 1 && std::strcmp(argv[1], "--hashes") == 0;
    const std::string photoDir = "/usr/lib/python3/dist-packages/skimage/data/";
    std::vector<std::string> photoNames = {"astronaut.png"};
    if (full) {
        photoNames.insert(photoNames.end(), {"coffee.png", "chelsea.png", "camera.png", "rocket.png", "grass.png", "gravel.png"});
    }
    std::vector<std::pair<std::string, Texture>> textures;
    textures.emplace_back("generated noise", noiseTexture(5u));
    if (full) {
        textures.emplace_back("generated noise 2", noiseTexture(17u));
    }
    int photos = 0;
    for (const std::string& name : photoNames) {
        Texture t;
        // A photograph that cannot be loaded or is too small is skipped, so the number of textures
        // can differ between machines.
        if (photoTexture(photoDir + name, t)) {
            textures.emplace_back(name, std::move(t));
            ++photos;
        }
    }
    if (photos == 0) {
        std::printf("sample photographs not found in %s: pairs from generated textures only\n", photoDir.c_str());
    }
    const std::vector<Motion> ms = motions();
    // Indexed by motion, then by texture in the order of textures; index 0 of each motion is
    // therefore the first generated noise.
    std::vector<std::vector<Pair>> pairs(ms.size());
    for (size_t m = 0; m < ms.size(); ++m) {
        for (const auto& t : textures) {
            pairs[m].push_back(makePair(t.second, ms[m]));
        }
    }
    std::printf("dense inverse search flow: %zu textures x %zu motions at %d x %d\n", textures.size(), ms.size(), kWidth,
                kHeight);
    if (hashes) {
        // The inputs get their own hash because they come from floating-point sampling: flow
        // hashes of two builds can be compared only when this one agrees.
        uint64_t h = 1469598103934665603ull;
        for (const auto& motionPairs : pairs) {
            for (const Pair& p : motionPairs) {
                h = fnv(fnv(h, p.i0.data(), p.i0.size()), p.i1.data(), p.i1.size());
            }
        }
        std::printf("input pairs hash %016llx\n", static_cast<unsigned long long>(h));
        for (int preset = 0; preset < 4; ++preset) {
            Flow f(preset, nullptr, nullptr);
            uint64_t fh = 1469598103934665603ull;
            for (auto& motionPairs : pairs) {
                for (Pair& p : motionPairs) {
                    {
                        // The inner block ends the silence right after the run, so the hash line
                        // below reaches the real output.
                        Quiet q;
                        f.run(p);
                    }
                    fh = fnv(fnv(fh, f.u.data(), f.u.size() * sizeof(float)), f.v.data(), f.v.size() * sizeof(float));
                }
            }
            std::printf("preset %d flow hash %016llx\n", preset, static_cast<unsigned long long>(fh));
        }
        return 0;
    }
    std::printf("%-34s %10s %10s %10s %10s\n", "average end-point error (px)", "preset 0", "preset 1", "preset 2", "preset 3");
    std::vector<std::vector<Score>> table(ms.size(), std::vector<Score>(4));
    for (int preset = 0; preset < 4; ++preset) {
        // One object handles all pairs of a preset, so its buffers are set up once.
        Flow f(preset, nullptr, nullptr);
        for (size_t m = 0; m < ms.size(); ++m) {
            for (Pair& p : pairs[m]) {
                {
                    Quiet q;
                    f.run(p);
                }
                score(p, f, table[m][preset]);
            }
        }
    }
    Score all[4];
    for (size_t m = 0; m < ms.size(); ++m) {
        std::printf("%-34s", ms[m].name);
        for (int preset = 0; preset < 4; ++preset) {
            const Score& s = table[m][preset];
            std::printf(" %10.3f", s.epeSum / std::max(1LL, s.count));
            // Each motion's average is added, not its raw sums, so motions weigh equally even
            // though they leave out different numbers of pixels. The lower bound of 1 on the count
            // avoids dividing by zero.
            all[preset].epeSum += s.epeSum / std::max(1LL, s.count);
            all[preset].within1 += s.within1 / std::max(1LL, s.count);
            all[preset].within3 += s.within3 / std::max(1LL, s.count);
        }
        std::printf("\n");
    }
    const double n = static_cast<double>(ms.size());
    std::printf("%-34s", "average over the motions");
    for (const Score& s : all) std::printf(" %10.3f", s.epeSum / n);
    std::printf("\n%-34s", "share within 1 px (%)");
    for (const Score& s : all) std::printf(" %10.1f", 100.0 * s.within1 / n);
    std::printf("\n%-34s", "share within 3 px (%)");
    for (const Score& s : all) std::printf(" %10.1f", 100.0 * s.within3 / n);
    std::printf("\n");

    // Time per pair: the median of repetitions on the sub-pixel pair of the first texture.
    const int reps = full ? 21 : 7;
    // hardware_concurrency may return 0 when the count is unknown; the pools then get one worker.
    const int hw = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    CoreTaskPool poolA(std::min(4, hw), nullptr, 0, "motion big cores", 0, 0, 0);
    CoreTaskPool poolB(std::min(8, hw), nullptr, 0, "motion ALL cores", 0, 0, 0);
    Pair& timed = pairs[1][0];
    double ms1[4], msPools[4], best1[4], bestPools[4];
    for (int preset = 0; preset < 4; ++preset) {
        for (int mode = 0; mode < 2; ++mode) {
            // A fresh object per preset and mode, so neither mode starts from state the other left
            // behind.
            Flow f(preset, mode ? &poolA : nullptr, mode ? &poolB : nullptr);
            std::vector<double> t;
            // Stays quiet for the whole repetition loop, which keeps the descriptor switching out
            // of the measured times.
            Quiet q;
            // An untimed first run, so that first-touch and cold-cache costs do not enter the
            // repetitions.
            f.run(timed);
            for (int r = 0; r < reps; ++r) {
                const auto start = std::chrono::steady_clock::now();
                f.run(timed);
                t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
            (mode ? msPools : ms1)[preset] = medianMs(t);
            (mode ? bestPools : best1)[preset] = *std::min_element(t.begin(), t.end());
        }
    }
    std::printf("%-34s", "ms per pair, 1 worker");
    for (double t : ms1) std::printf(" %10.2f", t);
    std::printf("\n%-34s", "ms per pair, task pools");
    for (double t : msPools) std::printf(" %10.2f", t);
    std::printf("\n%-34s", "best ms per pair, 1 worker");
    for (double t : best1) std::printf(" %10.2f", t);
    std::printf("\n%-34s", "best ms per pair, task pools");
    for (double t : bestPools) std::printf(" %10.2f", t);
    std::printf("\n(task pools: A %d workers, B %d workers, workers sleep at once when idle; median and best of %d pairs)\n", poolA.threadCount(),
                poolB.threadCount(), reps);
    return 0;
}
