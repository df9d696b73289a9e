// Quality of the raw sky denoise on synthetic night shots with known noise: the sky's noise
// before and after (and the reduction the tuning's level-0 sigma asks for at that noise), how
// much of each star's height above the background is kept, how many samples outside the sky
// mask changed, and whether a shot with the denoise switched off comes back unchanged; then the
// YUV road's luma and chroma noise before and after on a 16-bit YUV shot of the same scene.
//
// The denoise runs as the sky stage runs it (CSkyOptimization::applyRawSkyDenoise on a working
// copy, tuning from data/, ISO interpolation of the shot), guided by the shot's true sky mask and a
// star mask of discs around the known stars; the result is blended into the frame by the sky mask
// with the stage's blend.
//
//   sky_denoise_eval [width height]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "function/nocturnix/nocturnix.h"
#include "paraManager/paramanager.h"
#include "qelBase/qel_mem_static.h"
#include "singleFrameNR/singleFrameNR.h"
#include "skyOptimization/sky_optimization.h"
#include "synthetic_shot.h"
#include "bench_util.h"
#include "threading/worker_pool.h"

namespace {

struct Result {
    int iso;
    double noiseBefore;
    double noiseAfter;
    double askedDb;
    int stars;
    double starMin;
    double starMedian;
    double starShareKept;
    long long changedOutside;
    long long changedGateOff;
};

double median(std::vector<double> v)
{
    if (v.empty()) {
        return 0.0;
    }
    std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// Reduction of the noise's standard deviation by one level-0 NLM step at noise sigma n: each of
// the eight neighbours weighs table[D * 1023 / 16384] with D about 9 * 2n / sqrt(pi), the
// expected sum of absolute differences of two noisy 3 x 3 patches; the pixel itself weighs 127.
double askedReductionDb(int sigma, double noise)
{
    const double d = 9.0 * 2.0 * noise / std::sqrt(3.14159265358979);
    const double index = std::min(511.0, d * 1023.0 / 16384.0);
    const double x = index / sigma;
    const double w = 127.0 / (1.0 + std::pow(x, 6.0));
    const double factor = std::sqrt(127.0 * 127.0 + 8.0 * w * w) / (127.0 + 8.0 * w);
    return -20.0 * std::log10(factor);
}

Result evaluate(int width, int height, int iso)
{
    ShotSpec spec;
    spec.width = width;
    spec.height = height;
    spec.iso = iso;
    spec.bits = 12;
    spec.moon = false;
    const ShotPlanes noisy = makeSyntheticShot(spec);
    spec.noise = false;
    const ShotPlanes clean = makeSyntheticShot(spec);
    const size_t count = static_cast<size_t>(width) * height;

    // Star mask: discs around the known stars.
    std::vector<uint8_t> starMask(count, 0);
    for (const ShotStar& s : noisy.stars) {
        const int r = static_cast<int>(std::ceil(2.0 * s.sigma)) + 1;
        for (int y = std::max(0, s.y - r); y <= std::min(height - 1, s.y + r); ++y) {
            for (int x = std::max(0, s.x - r); x <= std::min(width - 1, s.x + r); ++x) {
                if ((x - s.x) * (x - s.x) + (y - s.y) * (y - s.y) <= r * r) {
                    starMask[static_cast<size_t>(y) * width + x] = 255;
                }
            }
        }
    }

    CNocturnix owner;
    char tuning[1024];
    std::snprintf(tuning, sizeof(tuning), "%s/tuning/nocturnix_tuning.json", NOCTURNIX_DATA_DIR);
    if (owner.create(tuning) != 0) {
        std::fprintf(stderr, "cannot load %s\n", tuning);
        std::exit(1);
    }
    ParamBlock* block = owner.paramBlock;
    block->frameMetadata.bitPerPixel = spec.bits;
    block->frameMetadata.handheldMode = 0;
    block->frameMetadata.isoValue = iso;
    CParaManager::interpolateIsoParams(static_cast<uint32_t>(iso), block);
    qelMemPool* pool = qelMemPoolCreate(static_cast<int>(25.2 * width * height), "MEM_MGR", 0);
    CSkyOptimization& stage = owner.skyOptimization;
    stage.setParamBlock(block);
    stage.memPool = pool;

    std::vector<uint8_t> skyMask = noisy.skyMask;
    ZImage skyImage = benchutil::plane(skyMask.data(), 9, width, height, 1);
    ZImage starImage = benchutil::plane(starMask.data(), 9, width, height, 1);

    Result r{};
    r.iso = iso;
    // Gate off: the working copy comes back as it was.
    std::vector<uint16_t> work = noisy.luma;
    ZImage workImage = benchutil::plane(work.data(), 24, width, height, 2);
    block->skyopt_tripod.enableRawSkyDenoise = 0;
    stage.applyRawSkyDenoise(&workImage, &skyImage, &starImage);
    for (size_t i = 0; i < count; ++i) {
        r.changedGateOff += work[i] != noisy.luma[i];
    }
    block->skyopt_tripod.enableRawSkyDenoise = 1;
    if (stage.applyRawSkyDenoise(&workImage, &skyImage, &starImage) != 0) {
        std::fprintf(stderr, "the denoise failed\n");
        std::exit(1);
    }
    std::vector<uint16_t> frame = noisy.luma;
    ZImage frameImage = benchutil::plane(frame.data(), 24, width, height, 2);
    stage.doAlphaBlending(workImage, frameImage, skyImage, frameImage);

    // Sky noise: samples at least 24 pixels inside the sky, away from stars and frame edges.
    std::vector<uint8_t> away(count, 1);
    for (const ShotStar& s : noisy.stars) {
        const int r2 = static_cast<int>(std::ceil(4.0 * s.sigma)) + 6;
        for (int y = std::max(0, s.y - r2); y <= std::min(height - 1, s.y + r2); ++y) {
            for (int x = std::max(0, s.x - r2); x <= std::min(width - 1, s.x + r2); ++x) {
                away[static_cast<size_t>(y) * width + x] = 0;
            }
        }
    }
    const int margin = 24;
    double sb = 0.0, sa = 0.0, sbb = 0.0, saa = 0.0;
    long long n = 0;
    for (int y = margin; y < height - margin; ++y) {
        for (int x = margin; x < width - margin; ++x) {
            const size_t i = static_cast<size_t>(y) * width + x;
            if (!away[i] || skyMask[i] != 255 || skyMask[i - margin * width] != 255 ||
                skyMask[i + margin * width] != 255 || skyMask[i - margin] != 255 || skyMask[i + margin] != 255) {
                continue;
            }
            const double b = static_cast<double>(noisy.luma[i]) - clean.luma[i];
            const double a = static_cast<double>(frame[i]) - clean.luma[i];
            sb += b;
            sbb += b * b;
            sa += a;
            saa += a * a;
            ++n;
        }
    }
    r.noiseBefore = std::sqrt(sbb / n - (sb / n) * (sb / n));
    r.noiseAfter = std::sqrt(saa / n - (sa / n) * (sa / n));
    const SingleFrameNRParams& nr = block->singleFrameNR_tripod;
    const float index = block->auxgainknee.isoIndex;
    const int t = static_cast<int>(index);
    const int last = static_cast<int>(block->auxgainknee.isoKneeNum) - 1;
    const int sigma0 = t < last ? static_cast<int>((t + 1 - index) * nr.ynrSkySigma[t][0] +
                                                   (index - t) * nr.ynrSkySigma[t + 1][0])
                                : nr.ynrSkySigma[last][0];
    r.askedDb = askedReductionDb(sigma0, r.noiseBefore);

    // Stars: height of the peak sample above the true background (the median of the noiseless
    // scene's samples of the same colour phase on a ring around it), in the input and in the
    // output; stars well above the noise only.
    std::vector<double> kept;
    for (const ShotStar& s : noisy.stars) {
        const int r1 = static_cast<int>(std::ceil(4.0 * s.sigma)) + 3;
        const int r2 = r1 + 6;
        if (s.x < r2 || s.y < r2 || s.x >= width - r2 || s.y >= height - r2 ||
            skyMask[static_cast<size_t>(s.y) * width + s.x] != 255) {
            continue;
        }
        std::vector<double> ringClean;
        for (int y = s.y - r2; y <= s.y + r2; y += 2) {
            for (int x = s.x - r2; x <= s.x + r2; x += 2) {
                const int d2 = (x - s.x) * (x - s.x) + (y - s.y) * (y - s.y);
                if (d2 >= r1 * r1 && d2 <= r2 * r2) {
                    ringClean.push_back(clean.luma[static_cast<size_t>(y) * width + x]);
                }
            }
        }
        const size_t c = static_cast<size_t>(s.y) * width + s.x;
        const double background = median(ringClean);
        const double hClean = clean.luma[c] - background;
        if (hClean < 10.0 * r.noiseBefore) {
            continue;
        }
        const double hIn = noisy.luma[c] - background;
        const double hOut = frame[c] - background;
        kept.push_back(hOut / hIn);
    }
    r.stars = static_cast<int>(kept.size());
    if (!kept.empty()) {
        r.starMin = *std::min_element(kept.begin(), kept.end());
        r.starMedian = median(kept);
        r.starShareKept =
            static_cast<double>(std::count_if(kept.begin(), kept.end(), [](double k) { return k >= 0.9; })) /
            static_cast<double>(kept.size());
    }
    for (size_t i = 0; i < count; ++i) {
        r.changedOutside += skyMask[i] == 0 && frame[i] != noisy.luma[i];
    }
    qelMemPoolDestroy(pool);
    owner.destroy();
    return r;
}

// The YUV road (method 1) on a 12-bit YUV 4:2:0 shot: noise of the luma and of both chroma
// planes deep inside the sky, before and after.
struct YuvResult {
    int iso;
    double before[3];
    double after[3];
};

YuvResult evaluateYuv(int width, int height, int iso)
{
    ShotSpec spec;
    spec.width = width;
    spec.height = height;
    spec.iso = iso;
    spec.bits = 12;
    spec.yuv = true;
    spec.moon = false;
    ShotPlanes noisy = makeSyntheticShot(spec);
    spec.noise = false;
    const ShotPlanes clean = makeSyntheticShot(spec);
    const std::vector<uint16_t> inLuma = noisy.luma;
    const std::vector<uint16_t> inChroma = noisy.chroma;

    CNocturnix owner;
    char tuning[1024];
    std::snprintf(tuning, sizeof(tuning), "%s/tuning/nocturnix_tuning.json", NOCTURNIX_DATA_DIR);
    owner.create(tuning);
    ParamBlock* block = owner.paramBlock;
    block->frameMetadata.handheldMode = 0;
    CParaManager::interpolateIsoParams(static_cast<uint32_t>(iso), block);
    block->singleFrameNR_tripod.method = 1;
    qelMemPool* pool = qelMemPoolCreate(static_cast<int>(25.2 * width * height), "MEM_MGR", 0);
    CSingleFrameNR nr;
    nr.memPool = pool;
    nr.setParamBlock(block);
    nr.interpolateNoiseParams();
    std::vector<uint8_t> stars(noisy.skyMask.size(), 0);
    ZImage image = benchutil::plane(noisy.luma.data(), 8194, width, height, 2);
    image.data[1] = noisy.chroma.data();
    image.stride[1] = 2 * width;
    ZImage sky = benchutil::plane(noisy.skyMask.data(), 9, width, height, 1);
    ZImage star = benchutil::plane(stars.data(), 9, width, height, 1);
    if (nr.process(&image, 12, &sky, &star) != 0) {
        std::fprintf(stderr, "the YUV denoise failed\n");
        std::exit(1);
    }
    YuvResult r{};
    r.iso = iso;
    auto noise = [&](const std::vector<uint16_t>& v, const std::vector<uint16_t>& ref, int plane) {
        double s = 0.0, ss = 0.0;
        long long n = 0;
        const int margin = 24;
        for (int y = margin; y < height - margin; ++y) {
            for (int x = margin; x < width - margin; ++x) {
                const size_t m = static_cast<size_t>(y) * width + x;
                if (noisy.skyMask[m] != 255 || noisy.skyMask[m + margin * width] != 255) {
                    continue;
                }
                if (plane > 0 && ((x & 1) != 0 || (y & 1) != 0)) {
                    continue;
                }
                const size_t i = plane == 0 ? m : static_cast<size_t>(y / 2) * width + (x & ~1) + (plane - 1);
                const double d = static_cast<double>(v[i]) - ref[i];
                s += d;
                ss += d * d;
                ++n;
            }
        }
        return std::sqrt(ss / n - (s / n) * (s / n));
    };
    for (int p = 0; p < 3; ++p) {
        r.before[p] = noise(p == 0 ? inLuma : inChroma, p == 0 ? clean.luma : clean.chroma, p);
        r.after[p] = noise(p == 0 ? noisy.luma : noisy.chroma, p == 0 ? clean.luma : clean.chroma, p);
    }
    qelMemPoolDestroy(pool);
    owner.destroy();
    return r;
}

} // namespace

int main(int argc, char** argv)
{
    const int width = argc > 2 ? std::atoi(argv[1]) : 1600;
    const int height = argc > 2 ? std::atoi(argv[2]) : 1200;
    recreateWorkerPool(sharedWorkerPool(), 4);
    std::vector<Result> results;
    for (int iso : {800, 3200, 6400}) {
        results.push_back(evaluate(width, height, iso));
    }
    std::printf("\nRaw sky denoise on a synthetic %d x %d 12-bit night shot (true sky mask, known stars)\n", width,
                height);
    std::printf("%6s %12s %12s %10s %10s %7s %9s %9s %9s %14s %14s\n", "ISO", "noise in", "noise out", "gain dB",
                "asked dB", "stars", "kept min", "kept med", ">= 90 %", "changed !sky", "changed gate 0");
    for (const Result& r : results) {
        std::printf("%6d %12.2f %12.2f %10.2f %10.2f %7d %9.3f %9.3f %8.1f%% %14lld %14lld\n", r.iso, r.noiseBefore,
                    r.noiseAfter, 20.0 * std::log10(r.noiseBefore / r.noiseAfter), r.askedDb, r.stars, r.starMin,
                    r.starMedian, 100.0 * r.starShareKept, r.changedOutside, r.changedGateOff);
    }
    std::vector<YuvResult> yuv;
    for (int iso : {800, 3200, 6400}) {
        yuv.push_back(evaluateYuv(width, height, iso));
    }
    std::printf("\nYUV road (method 1) on a synthetic %d x %d 12-bit YUV 4:2:0 shot, noise deep in the sky\n",
                width, height);
    std::printf("%6s %10s %10s %8s %10s %10s %8s %10s %10s %8s\n", "ISO", "Y in", "Y out", "Y dB", "U in", "U out",
                "U dB", "V in", "V out", "V dB");
    for (const YuvResult& r : yuv) {
        std::printf("%6d", r.iso);
        for (int p = 0; p < 3; ++p) {
            std::printf(" %10.2f %10.2f %8.2f", r.before[p], r.after[p], 20.0 * std::log10(r.before[p] / r.after[p]));
        }
        std::printf("\n");
    }
    return 0;
}
