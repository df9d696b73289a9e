// Quality of the star mask and the YUV tone map on synthetic night shots with known stars and
// sky: prints, per shot, how many of the placed stars stand above the detection threshold, how
// many of those the star mask finds, the mask pixels outside the sky, and the sky histogram's
// percentiles before and after the tone map.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "paraManager/paramanager.h"
#include "qelBase/qel_mem_static.h"
#include "skyOptimization/sky_optimization.h"
#include "synthetic_shot.h"
#include "bench_util.h"

namespace {

int percentile(std::vector<uint16_t> v, double p)
{
    if (v.empty()) {
        return 0;
    }
    const size_t k = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

// How the star mask did against the placed stars. A placed star stands above the threshold when
// its centre exceeds the darkest luma of the ring 6 to 8 pixels around it by more than the
// threshold; it is point-like when at most `maxArea` pixels of its 11 x 11 window do so (wider
// ones are blobs larger than a star by the tuning's radius). Found: a marked pixel within one
// pixel of the centre.
struct StarScore {
    int above = 0, pointLike = 0, found = 0, wideMarked = 0, outside = 0, outsideFar = 0;
};

StarScore scoreStars(const ShotPlanes& planes, const std::vector<uint8_t>& nv, const std::vector<uint8_t>& star, int w,
                     int h, int threshold, int maxArea)
{
    StarScore score;
    auto luma = [&](int x, int y) { return static_cast<int>(nv[static_cast<size_t>(y) * w + x]); };
    for (const ShotStar& s : planes.stars) {
        int background = 255;
        for (int dy = -8; dy <= 8; ++dy) {
            for (int dx = -8; dx <= 8; ++dx) {
                const int x = s.x + dx, y = s.y + dy;
                if (std::max(std::abs(dx), std::abs(dy)) >= 6 && x >= 0 && y >= 0 && x < w && y < h) {
                    background = std::min(background, luma(x, y));
                }
            }
        }
        if (luma(s.x, s.y) - background <= threshold) {
            continue;
        }
        ++score.above;
        int footprint = 0;
        for (int dy = -5; dy <= 5; ++dy) {
            for (int dx = -5; dx <= 5; ++dx) {
                const int x = s.x + dx, y = s.y + dy;
                footprint += x >= 0 && y >= 0 && x < w && y < h && luma(x, y) - background > threshold;
            }
        }
        bool hit = false;
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                const int x = s.x + dx, y = s.y + dy;
                hit = hit || (x >= 0 && y >= 0 && x < w && y < h && star[static_cast<size_t>(y) * w + x] != 0);
            }
        }
        if (footprint <= maxArea) {
            ++score.pointLike;
            score.found += hit;
        } else {
            score.wideMarked += hit;
        }
    }
    // Marked pixels outside the true sky, and those more than 8 rows below its edge.
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            if (star[i] == 0 || planes.skyMask[i] != 0) {
                continue;
            }
            ++score.outside;
            bool nearSky = false;
            for (int d = 1; d <= 8 && y - d >= 0; ++d) {
                nearSky = nearSky || planes.skyMask[i - static_cast<size_t>(d) * w] != 0;
            }
            score.outsideFar += !nearSky;
        }
    }
    return score;
}

} // namespace

int main()
{
    auto block = std::make_unique<ParamBlock>();
    std::memset(block.get(), 0, sizeof(ParamBlock));
    if (CParaManager::loadTuningFile(NOCTURNIX_DATA_DIR "/tuning/nocturnix_tuning.json", block.get()) != 0) {
        std::printf("sample tuning not loaded\n");
        return 1;
    }
    block->frameMetadata.zoomRatio = 1.0f;
    block->frameMetadata.luxIdx = 2.5f;
    qelMemPool* pool = qelMemPoolCreate(64 << 20, "MEM_MGR", 0);
    auto stage = std::make_unique<CSkyOptimization>();
    stage->setParamBlock(block.get());
    stage->memPool = pool;
    const SkyOptParams& tuning = block->skyopt_tripod;

    const int threshold = tuning.starDetectionThreshold & 0xff;
    const int maxArea = tuning.maxStarRadius * tuning.maxStarRadius; // zoom 1
    std::printf("Star mask (threshold %d, radius %d, blobs of at most %d pixels). Gate: the true sky mask, or\n"
                "that mask after the full-size refinement.\n",
                threshold, tuning.maxStarRadius, maxArea);
    std::printf("%-26s %-8s %6s %6s %6s %6s %7s %6s %8s %8s\n", "shot (640 x 480, YUV 16)", "gate", "placed", "above",
                "point", "found", "found%", "wide", "outside", ">8 rows");
    struct Row {
        const char* name;
        int iso;
        bool noise;
        uint32_t seed;
    } const shots[] = {
        {"noiseless, seed 1", 3200, false, 1},
        {"ISO 800, seed 2", 800, true, 2},
        {"ISO 3200, seed 3", 3200, true, 3},
        {"ISO 3200, seed 20250526", 3200, true, 20250526},
    };
    std::vector<std::vector<int>> toneRows;
    for (const Row& r : shots) {
        ShotSpec spec;
        spec.yuv = true;
        spec.bits = 16;
        spec.iso = r.iso;
        spec.noise = r.noise;
        spec.seed = r.seed;
        const ShotPlanes planes = makeSyntheticShot(spec);
        std::vector<uint8_t> nv = syntheticShotToNv21(spec, planes);
        const int w = spec.width, h = spec.height;
        ZImage nvImg = benchutil::plane(nv.data(), ZIMAGE_FMT_NV21, w, h, 1);
        nvImg.data[1] = nv.data() + static_cast<size_t>(w) * h;
        nvImg.stride[1] = w;
        for (int refined = 0; refined < 2; ++refined) {
            std::vector<uint8_t> sky = planes.skyMask, star(static_cast<size_t>(w) * h);
            ZImage skyImg = benchutil::plane(sky.data(), ZIMAGE_FMT_GRAY8, w, h, 1);
            ZImage starImg = benchutil::plane(star.data(), ZIMAGE_FMT_GRAY8, w, h, 1);
            int ret = 0;
            {
                benchutil::Quiet quiet;
                ret = refined != 0 ? stage->refineSkyMask(nvImg, skyImg, 1) : 0;
                if (ret == 0) {
                    ret = stage->computeStarMask(nvImg, skyImg, starImg);
                }
            }
            if (ret != 0) {
                std::printf("%-26s failed with %d\n", r.name, ret);
                continue;
            }
            const StarScore sc = scoreStars(planes, nv, star, w, h, threshold, maxArea);
            std::printf("%-26s %-8s %6zu %6d %6d %6d %6.1f%% %6d %8d %8d\n", refined != 0 ? "" : r.name,
                        refined != 0 ? "refined" : "true", planes.stars.size(), sc.above, sc.pointLike, sc.found,
                        sc.pointLike > 0 ? 100.0 * sc.found / sc.pointLike : 0.0, sc.wideMarked, sc.outside,
                        sc.outsideFar);
        }

        // Tone map of the 16-bit luma by the true sky.
        std::vector<uint16_t> luma = planes.luma, out(luma.size());
        ZImage lumaImg = benchutil::plane(luma.data(), ZIMAGE_FMT_U16, w, h, 2);
        ZImage outImg = benchutil::plane(out.data(), ZIMAGE_FMT_U16, w, h, 2);
        std::vector<uint8_t> trueSky = planes.skyMask;
        ZImage trueSkyImg = benchutil::plane(trueSky.data(), ZIMAGE_FMT_GRAY8, w, h, 1);
        int ret = 0;
        {
            benchutil::Quiet quiet;
            ret = stage->applyYUVSkyToneMap(outImg, trueSkyImg, lumaImg);
        }
        if (ret != 0) {
            std::printf("%-26s tone map failed with %d\n", r.name, ret);
            continue;
        }
        std::vector<uint16_t> before, after;
        for (size_t i = 0; i < luma.size(); ++i) {
            if (trueSky[i] >= 128) {
                before.push_back(luma[i]);
                after.push_back(out[i]);
            }
        }
        std::vector<int> row;
        for (double p : {0.05, 0.25, 0.5, 0.75, 0.95}) {
            row.push_back(percentile(before, p));
            row.push_back(percentile(after, p));
        }
        toneRows.push_back(row);
    }
    std::printf("\nYUV tone map (lux index 2.5, the tripod tuning): sky luma percentiles before -> after\n");
    std::printf("%-26s %15s %15s %15s %15s %15s\n", "shot", "p5", "p25", "p50", "p75", "p95");
    for (size_t k = 0; k < toneRows.size(); ++k) {
        const std::vector<int>& t = toneRows[k];
        std::printf("%-26s", shots[k].name);
        for (size_t j = 0; j < t.size(); j += 2) {
            std::printf("  %6d -> %5d", t[j], t[j + 1]);
        }
        std::printf("\n");
    }
    stage.reset();
    qelMemPoolDestroy(pool);
    return 0;
}
