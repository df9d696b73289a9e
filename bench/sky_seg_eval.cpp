// Quality of the sky segmenter on synthetic night shots whose true sky is known: for each case,
// the intersection over union of the segmenter's sky with the true sky, and the share of the
// frame it calls sky on shots without sky.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <cstring>
#include <memory>

#include "paraManager/paramanager.h"
#include "qelBase/qel_image_buffer.h"
#include "skyOptimization/sky_optimization.h"
#include "skySeg/sky_seg_night.h"
#include "synthetic_shot.h"
#include "bench_util.h"
#include "sky_stage_nv21.h"

namespace {

// Scores the segmenter over a table of cases. For each case main makes a synthetic shot per
// orientation and seed, turns it into NV21 by the case's road and hands it to segment, which takes
// the segmenter through init, process and uninit and compares its mask with the true one. Cases
// with sky are judged by their lowest intersection over union, cases without sky by the largest
// share called sky. The first failed segmentation ends the program with exit code 1; the scores do
// not affect the exit code.
struct Case {
    const char* name;
    bool yuv;
    int bits;
    int bayer;
    int iso;
    bool sky;
    int road; // 0 the generator's NV21 rendering; 1 the unprocessed raw road's; 2 the processed raw road's
    // Rows of the table that stop after road get this size and large = false.
    int width = 640;
    int height = 480;
    bool large = false; // one orientation pair and one seed: the shot is slow to make
};

const Case kCases[] = {
    {"yuv16 iso800", true, 16, 0, 800, true, 0},
    {"yuv16 iso3200", true, 16, 0, 3200, true, 0},
    {"yuv16 iso6400", true, 16, 0, 6400, true, 0},
    {"raw12 rggb iso800", false, 12, 0, 800, true, 0},
    {"raw12 grbg iso3200", false, 12, 1, 3200, true, 0},
    {"raw10 bggr iso3200", false, 10, 2, 3200, true, 0},
    {"raw10 gbrg iso6400", false, 10, 3, 6400, true, 0},
    {"isp raw12 rggb iso3200", false, 12, 0, 3200, true, 1},
    {"isp raw10 gbrg iso6400", false, 10, 3, 6400, true, 1},
    {"proc raw12 grbg iso3200", false, 12, 1, 3200, true, 2},
    {"isp raw10 bggr iso12800 320", false, 10, 2, 12800, true, 1, 320, 240},
    {"isp raw12 rggb iso12800 1280", false, 12, 0, 12800, true, 1, 1280, 960},
    {"yuv16 no sky", true, 16, 0, 3200, false, 0},
    {"raw12 no sky", false, 12, 0, 3200, false, 0},
    {"isp raw12 no sky", false, 12, 0, 3200, false, 1},
    {"yuv16 no sky 320", true, 16, 0, 3200, false, 0, 320, 240},
    {"raw12 no sky 320", false, 12, 0, 3200, false, 0, 320, 240},
    {"yuv16 iso3200 4000", true, 16, 0, 3200, true, 0, 4000, 3000, true},
    {"isp raw12 iso3200 4000", false, 12, 0, 3200, true, 1, 4000, 3000, true},
    {"yuv16 no sky 4000", true, 16, 0, 3200, false, 0, 4000, 3000, true},
};

// Sky share of the frame and IoU with the truth, through the library's four functions.
// Runs `f` with standard output and standard error on /dev/null (the steps' timing lines).
template <typename F>
auto quietly(F f)
{
    // Lives until f has returned, so the whole call runs muted; the auto return type hands the
    // result back by value.
    benchutil::Quiet quiet;
    return f();
}

// nv21 comes by value, giving the segmenter a writable copy while the caller's stays unchanged. On
// a false return ms may already be written, but iou and share are not.
bool segment(const ShotSpec& spec, const ShotPlanes& shot, std::vector<uint8_t> nv21, const char* params,
             double* iou, double* share, double* ms)
{
    if (nv21.empty()) {
        return false;
    }
    // Starts at 255, which counts as ground below, so samples the segmenter leaves untouched are
    // not scored as sky.
    std::vector<uint8_t> mask(static_cast<size_t>(spec.width) * spec.height, 255);
    ZImage in{};
    in.dataType = ZIMAGE_FMT_NV21;
    in.width = spec.width;
    in.height = spec.height;
    in.data[0] = nv21.data();
    // The chroma plane follows width * height luma bytes, 307,200 at 640 x 480. Its interleaved
    // pairs at half width take as many bytes per row as the luma, hence the shared stride.
    in.data[1] = nv21.data() + mask.size();
    in.stride[0] = in.stride[1] = spec.width;
    SkySegOutput out{};
    out.mask.dataType = ZIMAGE_FMT_GRAY8;
    out.mask.width = spec.width;
    out.mask.height = spec.height;
    out.mask.data[0] = mask.data();
    out.mask.stride[0] = spec.width;
    SkySegSettings settings{};
    settings.orientation = spec.orientation;
    settings.threshold = 127.0f;
    const SkySegConfig config{4, 1, params};
    void* handle = sky_seg_night_init(&config);
    if (handle == nullptr) {
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    const int ret = sky_seg_night_process(handle, &in, &settings, &out);
    *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Released before ret is tested, so a failed run gives up the handle as well.
    sky_seg_night_uninit(handle);
    if (ret != 0) {
        return false;
    }
    size_t both = 0, either = 0, found = 0;
    for (size_t i = 0; i < mask.size(); ++i) {
        // The two masks have opposite senses: low values are sky in the segmenter's mask, nonzero
        // values are sky in the true one.
        const bool s = mask[i] < 127;
        const bool t = shot.skyMask[i] != 0;
        // Bools add as 0 or 1. With 90 samples in both and 120 in either, the ratio is 0.75; if
        // neither mask has sky, it is set to 1.0 to avoid dividing by zero.
        both += s && t;
        either += s || t;
        found += s;
    }
    *iou = either > 0 ? static_cast<double>(both) / either : 1.0;
    *share = static_cast<double>(found) / mask.size();
    return true;
}

} // namespace

// Optional argument: a parameter file for the segmenter.
int main(int argc, char** argv)
{
    const char* params = argc > 1 ? argv[1] : nullptr;
    std::printf("%s\n", sky_seg_night_version().versionText);
    std::printf("%-24s %6s %8s %8s %8s %9s\n", "case", "orient", "seed", "IoU", "sky", "ms");
    double worst = 1.0;
    double worstNoSky = 0.0;
    for (const Case& c : kCases) {
        for (int orientation : {0, 90, 180, 270}) {
            for (uint32_t seed : {20250526u, 7u}) {
                // Large cases run at orientations 0 and 90 with seed 7, so 2 runs instead of 8.
                if (c.large && (orientation > 90 || seed != 7u)) {
                    continue;
                }
                ShotSpec spec;
                spec.width = c.width;
                spec.height = c.height;
                spec.yuv = c.yuv;
                spec.bits = c.bits;
                spec.bayer = c.bayer;
                spec.iso = c.iso;
                spec.sky = c.sky;
                spec.orientation = orientation;
                spec.seed = seed;
                const ShotPlanes shot = makeSyntheticShot(spec);
                double iou = 0.0;
                double share = 0.0;
                double ms = 0.0;
                const std::vector<uint8_t> nv21 =
                    c.road == 0 ? syntheticShotToNv21(spec, shot)
                                : quietly([&] { return stageNv21(spec, shot, c.road == 1); });
                if (!segment(spec, shot, nv21, params, &iou, &share, &ms)) {
                    std::printf("%-24s %6d %8u   failed\n", c.name, orientation, seed);
                    return 1;
                }
                // Without true sky the union is just what was found, so the ratio would drop to 0
                // for a single wrong sample; the share tells how much was wrong.
                if (c.sky) {
                    std::printf("%-24s %6d %8u %8.4f %8.4f %9.1f\n", c.name, orientation, seed, iou, share, ms);
                    worst = std::min(worst, iou);
                } else {
                    std::printf("%-24s %6d %8u %8s %8.5f %9.1f\n", c.name, orientation, seed, "-", share, ms);
                    worstNoSky = std::max(worstNoSky, share);
                }
            }
        }
    }
    std::printf("worst IoU %.4f, largest sky share without sky %.5f\n", worst, worstNoSky);
    return 0;
}
