// Whole night shots through the exported functions, judged as a night-mode user would: is the sky
// cleaner, are the stars kept, is everything below the skyline untouched. Each shot of the table
// is a synthetic night shot (sample tuning of data/, one frame, four workers) and is also run
// without sensor noise; the noise is the difference of the two outputs (and of the two inputs) over
// the true sky kept clear of the skyline, the moon and the stars, in dB of the white level.
//
// The tone map brightens the sky on purpose, and the difference of the two outputs grows with its
// gain like any other detail of the sky. So a raw shot is also run a third time, noisy, through a
// copy of the tuning with the denoise switched off: the sky gain, the tone curve and the masks are
// those of the first run (none of them reads the denoised raw), so that run's noise is the tone
// map's own lift ("tone"), and the first run's noise over it is the denoise's part ("denoise").
// The noise limit applies to that net figure; the gross change is printed beside it.
//
// Per shot: sky noise before and after and the change, the tone map's lift and the net change, the stars kept (share of the generator's
// stars whose height above the local background, at least 4 noise sigmas in the input, keeps 90 %
// of it), the largest change of a pixel outside the true sky, the largest change beyond the blend's
// soft edge (twice the refinement's guided-filter radius from the true sky, at full size), the
// share of the true sky that changed, the time of zorpXXXProcess, and a hash of the output's bytes
// (x86-64 and AArch64 must print the same hashes).
//
//   sky_shot_eval [width height] [--tuning FILE]     (default 320 x 240, data/'s sample tuning)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "nocturnix/nocturnix.h"
#include "synthetic_shot.h"

namespace {

struct Shot {
    const char* name;
    bool yuv;
    int bits;
    int bayer;
    int iso;
    int orientation;
};

const Shot kShots[] = {
    {"raw RGGB 12", false, 12, 0, 800, 0},    {"raw RGGB 12", false, 12, 0, 1600, 0},
    {"raw RGGB 12", false, 12, 0, 3200, 0},   {"raw RGGB 12", false, 12, 0, 6400, 0},
    {"raw RGGB 12", false, 12, 0, 12800, 0},  {"raw GRBG 12", false, 12, 1, 3200, 0},
    {"raw BGGR 12", false, 12, 2, 3200, 0},   {"raw GBRG 12", false, 12, 3, 6400, 0},
    {"raw RGGB 10", false, 10, 0, 3200, 0},   {"raw BGGR 10", false, 10, 2, 12800, 0},
    {"raw RGGB 12", false, 12, 0, 3200, 90},  {"raw RGGB 12", false, 12, 0, 3200, 180},
    {"raw RGGB 12", false, 12, 0, 3200, 270}, {"yuv 8194 16", true, 16, 0, 3200, 0},
    {"yuv 8194 16", true, 16, 0, 12800, 0},   {"yuv 8194 16", true, 16, 0, 3200, 90},
};

struct Run {
    int code = -1;
    double ms = 0.0;
    ShotPlanes out;
};

int setInt(void* handle, int key, int value)
{
    return zorpXXXSetParam(handle, key, &value);
}

Run process(const char* tuning, const ShotSpec& spec, const ShotPlanes& in)
{
    Run run;
    void* handle = zorpXXXCreate(tuning);
    if (handle == nullptr) {
        return run;
    }
    int ret = setInt(handle, 0x603, spec.width);
    ret = ret != 0 ? ret : setInt(handle, 0x604, spec.height);
    ret = ret != 0 ? ret : setInt(handle, 0x605, 1);
    ret = ret != 0 ? ret : zorpXXXInit(handle);
    run.out.luma.assign(in.luma.size(), 0);
    run.out.chroma.assign(in.chroma.size(), 0);
    ZImage frame{};
    frame.dataType = spec.yuv ? 8194 : 24;
    frame.width = spec.width;
    frame.height = spec.height;
    frame.data[0] = const_cast<uint16_t*>(in.luma.data());
    frame.stride[0] = spec.width * 2;
    if (spec.yuv) {
        frame.data[1] = const_cast<uint16_t*>(in.chroma.data());
        frame.stride[1] = spec.width * 2;
    }
    ZImage output = frame;
    output.data[0] = run.out.luma.data();
    output.data[1] = spec.yuv ? run.out.chroma.data() : nullptr;
    FrameMetadata metadata;
    fillShotMetadata(spec, &metadata);
    ProcessInput input{&frame, 1, "11111111", &metadata};
    ProcessOutput result{&output};
    if (ret == 0) {
        const auto t0 = std::chrono::steady_clock::now();
        ret = zorpXXXProcess(handle, &input, &result);
        run.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    }
    zorpXXXUninit(handle);
    zorpXXXDestroy(handle);
    run.code = ret;
    return run;
}

// Chessboard distance of every pixel to the nearest pixel where `inside` holds (two passes).
std::vector<int> distanceTo(const std::vector<uint8_t>& mask, int w, int h, bool inside)
{
    const int far = w + h;
    std::vector<int> d(static_cast<size_t>(w) * h);
    for (size_t i = 0; i < d.size(); ++i) {
        d[i] = ((mask[i] >= 128) == inside) ? 0 : far;
    }
    auto at = [&](int x, int y) -> int& { return d[static_cast<size_t>(y) * w + x]; };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int v = at(x, y);
            if (x > 0) v = std::min(v, at(x - 1, y) + 1);
            if (y > 0) {
                v = std::min(v, at(x, y - 1) + 1);
                if (x > 0) v = std::min(v, at(x - 1, y - 1) + 1);
                if (x + 1 < w) v = std::min(v, at(x + 1, y - 1) + 1);
            }
            at(x, y) = v;
        }
    }
    for (int y = h - 1; y >= 0; --y) {
        for (int x = w - 1; x >= 0; --x) {
            int v = at(x, y);
            if (x + 1 < w) v = std::min(v, at(x + 1, y) + 1);
            if (y + 1 < h) {
                v = std::min(v, at(x, y + 1) + 1);
                if (x + 1 < w) v = std::min(v, at(x + 1, y + 1) + 1);
                if (x > 0) v = std::min(v, at(x - 1, y + 1) + 1);
            }
            at(x, y) = v;
        }
    }
    return d;
}

uint64_t fnv1a(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b)
{
    uint64_t h = 1469598103934665603ull;
    for (const std::vector<uint16_t>* v : {&a, &b}) {
        for (uint16_t s : *v) {
            for (int k = 0; k < 2; ++k) {
                h ^= static_cast<uint8_t>(s >> (8 * k));
                h *= 1099511628211ull;
            }
        }
    }
    return h;
}

double dbOf(double rms, int maxValue)
{
    return 20.0 * std::log10(std::max(rms, 1e-9) / maxValue);
}

// Height of a star's centre sample above the median of the same-colour samples on a ring around it.
double starHeight(const std::vector<uint16_t>& plane, const ShotSpec& spec, const ShotStar& s)
{
    const int w = spec.width;
    const int h = spec.height;
    const int step = spec.yuv ? 1 : 2;
    const int inner = static_cast<int>(std::ceil(3.0 * s.sigma)) + 2;
    const int outer = inner + 4;
    std::vector<double> ring;
    for (int dy = -outer; dy <= outer; dy += step) {
        for (int dx = -outer; dx <= outer; dx += step) {
            const int r = std::max(std::abs(dx), std::abs(dy));
            const int x = s.x + dx;
            const int y = s.y + dy;
            if (r >= inner && x >= 0 && y >= 0 && x < w && y < h) {
                ring.push_back(plane[static_cast<size_t>(y) * w + x]);
            }
        }
    }
    if (ring.empty()) {
        return 0.0;
    }
    std::nth_element(ring.begin(), ring.begin() + static_cast<ptrdiff_t>(ring.size() / 2), ring.end());
    return plane[static_cast<size_t>(s.y) * w + s.x] - ring[ring.size() / 2];
}

std::string readText(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// "skymaskGFRadius" of the tripod record (the shots are tripod shots), or -1.
int tripodGuidedFilterRadius(const std::string& tuningText)
{
    const size_t section = tuningText.find("\"skyopt_tripod\"");
    std::smatch m;
    const std::string rest = section == std::string::npos ? std::string() : tuningText.substr(section);
    if (!std::regex_search(rest, m, std::regex(R"("skymaskGFRadius"\s*:\s*(-?[0-9]+))"))) {
        return -1;
    }
    return std::atoi(m[1].str().c_str());
}

} // namespace

int main(int argc, char** argv)
{
    int width = 320;
    int height = 240;
    std::string tuning = std::string(NOCTURNIX_DATA_DIR) + "/tuning/nocturnix_tuning.json";
    bool customTuning = false;
    std::vector<const char*> sizes;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tuning") == 0 && i + 1 < argc) {
            tuning = argv[++i];
            customTuning = true;
        } else {
            sizes.push_back(argv[i]);
        }
    }
    if (sizes.size() == 2) {
        width = std::atoi(sizes[0]);
        height = std::atoi(sizes[1]);
    }
    if ((sizes.size() != 0 && sizes.size() != 2) || width < 64 || height < 64 || width % 4 != 0 ||
        height % 4 != 0) {
        std::fprintf(stderr, "usage: %s [width height] [--tuning FILE] (sides multiples of 4, at least 64)\n",
                     argv[0]);
        return 2;
    }
    // YUV refines at a quarter size, so its soft edge reaches four times as far.
    const int gfRadius = tripodGuidedFilterRadius(readText(tuning));
    if (gfRadius < 0) {
        std::fprintf(stderr, "no skymaskGFRadius in the tripod record of %s\n", tuning.c_str());
        return 1;
    }
    char offDir[] = "/tmp/sky_shot_eval_XXXXXX";
    if (mkdtemp(offDir) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string denoiseOff = std::string(offDir) + "/denoise_off.json";
    if (!writeTuningWithKey(tuning, denoiseOff, "enableRawSkyDenoise", 0)) {
        std::fprintf(stderr, "cannot read %s or write %s\n", tuning.c_str(), denoiseOff.c_str());
        std::remove(denoiseOff.c_str());
        rmdir(offDir);
        return 1;
    }

    // The library's own lines go to standard output; keep the table readable by sending them away.
    std::fflush(stdout);
    FILE* table = fdopen(dup(1), "w");
    if (table == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr ||
        std::freopen("/dev/null", "w", stderr) == nullptr) {
        return 1;
    }

    std::fprintf(table, "sky stage end to end, %d x %d shots, %s, one frame\n", width, height,
                 customTuning ? tuning.c_str() : "sample tuning");
    std::fprintf(table, "%-12s %5s %3s | %8s %8s %6s | %5s %7s | %9s | %9s %9s %6s | %9s | %s\n", "shot", "ISO",
                 "rot", "noise in", "out dB", "change", "tone", "denoise", "stars", "max out", "max far", "changed",
                 "Process", "hash");
    int failures = 0; // shots that did not return 0
    int outside = 0;  // shots outside their limits
    for (const Shot& shot : kShots) {
        ShotSpec spec;
        spec.width = width;
        spec.height = height;
        spec.yuv = shot.yuv;
        spec.bits = shot.bits;
        spec.bayer = shot.bayer;
        spec.iso = shot.iso;
        spec.orientation = shot.orientation;
        spec.blackLevel = shot.bits == 10 ? 16 : 64;
        const ShotPlanes noisy = makeSyntheticShot(spec);
        ShotSpec cleanSpec = spec;
        cleanSpec.noise = false;
        const ShotPlanes clean = makeSyntheticShot(cleanSpec);
        const Run a = process(tuning.c_str(), spec, noisy);
        const Run b = process(tuning.c_str(), cleanSpec, clean);
        // The YUV road has no denoise step: its own output is the tone map's.
        const Run c = spec.yuv ? a : process(denoiseOff.c_str(), spec, noisy);
        if (a.code != 0 || b.code != 0 || c.code != 0) {
            std::fprintf(table, "%-12s %5d %3d | Process returned %d (noiseless %d, denoise off %d)\n", shot.name,
                         shot.iso, shot.orientation, a.code, b.code, c.code);
            ++failures;
            continue;
        }
        const int maxValue = (1 << spec.bits) - 1;
        const size_t count = static_cast<size_t>(width) * height;
        const std::vector<int> toGround = distanceTo(noisy.skyMask, width, height, false);
        const std::vector<int> toSky = distanceTo(noisy.skyMask, width, height, true);
        const int softEdge = 2 * gfRadius * (spec.yuv ? 4 : 1) + 2; // a guided filter reaches 2 radii

        // Pixels that measure the sky's noise: true sky, clear of the skyline, the moon and the stars.
        std::vector<uint8_t> measure(count, 0);
        for (size_t i = 0; i < count; ++i) {
            measure[i] = toGround[i] > softEdge / 2;
        }
        for (const ShotStar& s : noisy.stars) {
            const int r = static_cast<int>(std::ceil(3.0 * s.sigma)) + 2;
            for (int y = std::max(0, s.y - r); y <= std::min(height - 1, s.y + r); ++y) {
                for (int x = std::max(0, s.x - r); x <= std::min(width - 1, s.x + r); ++x) {
                    measure[static_cast<size_t>(y) * width + x] = 0;
                }
            }
        }
        if (noisy.hasMoon) {
            const double r = noisy.moon.radius * 2.5 + 4;
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    const double dx = x + 0.5 - noisy.moon.x;
                    const double dy = y + 0.5 - noisy.moon.y;
                    if (dx * dx + dy * dy <= r * r) {
                        measure[static_cast<size_t>(y) * width + x] = 0;
                    }
                }
            }
        }
        double sumIn = 0.0;
        double sumOut = 0.0;
        double sumTone = 0.0;
        long long n = 0;
        long long skyCount = 0;
        long long skyChanged = 0;
        int maxOut = 0;
        int maxFar = 0;
        for (size_t i = 0; i < count; ++i) {
            if (measure[i]) {
                const double di = double(noisy.luma[i]) - clean.luma[i];
                const double dout = double(a.out.luma[i]) - b.out.luma[i];
                sumIn += di * di;
                const double dtone = double(c.out.luma[i]) - b.out.luma[i];
                sumOut += dout * dout;
                sumTone += dtone * dtone;
                ++n;
            }
            const int change = std::abs(int(a.out.luma[i]) - int(noisy.luma[i]));
            if (noisy.skyMask[i] >= 128) {
                ++skyCount;
                skyChanged += change != 0;
            } else {
                maxOut = std::max(maxOut, change);
                if (toSky[i] > softEdge) {
                    maxFar = std::max(maxFar, change);
                }
            }
        }
        const double rmsIn = n > 0 ? std::sqrt(sumIn / n) : 0.0;
        const double rmsOut = n > 0 ? std::sqrt(sumOut / n) : 0.0;
        const double rmsTone = n > 0 ? std::sqrt(sumTone / n) : 0.0;
        const bool chromaEqual = !spec.yuv || a.out.chroma == noisy.chroma;

        int starsCounted = 0;
        int starsKept = 0;
        for (const ShotStar& s : noisy.stars) {
            const size_t i = static_cast<size_t>(s.y) * width + s.x;
            if (toGround[i] <= softEdge / 2) {
                continue;
            }
            if (noisy.hasMoon) {
                const double dx = s.x + 0.5 - noisy.moon.x;
                const double dy = s.y + 0.5 - noisy.moon.y;
                if (dx * dx + dy * dy <= std::pow(noisy.moon.radius * 2.5 + 4, 2)) {
                    continue;
                }
            }
            const double before = starHeight(noisy.luma, spec, s);
            if (before < 4.0 * rmsIn) {
                continue;
            }
            ++starsCounted;
            starsKept += starHeight(a.out.luma, spec, s) >= 0.9 * before;
        }
        const double keptShare = starsCounted > 0 ? 100.0 * starsKept / starsCounted : 100.0;
        const double drop = dbOf(rmsIn, maxValue) - dbOf(rmsOut, maxValue);
        const double toneLift = dbOf(rmsTone, maxValue) - dbOf(rmsIn, maxValue);
        const double netDrop = dbOf(rmsTone, maxValue) - dbOf(rmsOut, maxValue);
        // Limits: 6 dB less sky noise, net of the tone map's lift, from ISO 3200 on the raw roads
        // (the YUV road has no denoise), 95 % of the stars kept, nothing changed beyond the soft
        // edge, the YUV chroma untouched.
        const bool ok = (shot.iso < 3200 || spec.yuv || netDrop >= 6.0) && keptShare >= 95.0 && maxFar == 0 &&
                        chromaEqual;
        outside += ok ? 0 : 1;
        std::fprintf(table,
                     "%-12s %5d %3d | %8.1f %8.1f %6.1f | %5.1f %7.1f | %3d/%-3d %3.0f%% | %9d %9d %5.1f%% | "
                     "%6.1f ms | %016llx%s%s\n",
                     shot.name, shot.iso, shot.orientation, dbOf(rmsIn, maxValue), dbOf(rmsOut, maxValue), -drop,
                     toneLift, -netDrop, starsKept, starsCounted, keptShare, maxOut, maxFar,
                     skyCount > 0 ? 100.0 * skyChanged / skyCount : 0.0, a.ms,
                     static_cast<unsigned long long>(fnv1a(a.out.luma, a.out.chroma)), chromaEqual ? "" : " CHROMA",
                     ok ? "" : " BELOW LIMIT");
    }
    std::fprintf(table,
                 "noise: dB of the white level over the true sky clear of the skyline, moon and stars; "
                 "max far: largest change beyond the blend's soft edge (%d px raw, %d px YUV) from the true sky\n",
                 2 * gfRadius + 2, 8 * gfRadius + 2);
    std::fprintf(table,
                 "change: output against input (tone map included); tone: the stage with its denoise off against "
                 "the input; denoise: the output against that run (the noise limit, 6 dB from ISO 3200 on raw)\n");
    std::fprintf(table, "%d of %zu shots outside their limits, %d failed\n", outside, std::size(kShots), failures);
    std::fclose(table);
    std::remove(denoiseOff.c_str());
    rmdir(offDir);
    return failures == 0 ? 0 : 1;
}
