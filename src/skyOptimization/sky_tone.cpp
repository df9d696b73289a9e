// Sky tone curves. A histogram of the luma inside the sky gives a knot (the level below which a
// tuned share of the sky lies); between a lower and an upper protected level the curve follows
// the lower half of a smoothstep below the knot (darkening) and its upper half above it
// (brightening), each mixed with the identity by a tuned amount. The curve fills toneLut and is
// applied to a 16-bit luma, or as a per-pixel gain to Bayer raw samples.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "android_log.h"
#include "nocturnix/nocturnix_status.h"
#include "paraManager/paramanager.h"
#include "qelBase/qel_image_buffer.h"
#include "qelBase/qel_math.h"
#include "qelBase/qel_mem_static.h"
#include "skyOptimization/sky_kernels.h"
#include "skyOptimization/sky_optimization.h"
#include "skyOptimization/sky_tone_curve.h"
#include "threading/worker_pool.h"
#include "utils/step_timer.h"

namespace sky {

ToneCoefficients toneCoefficients(const SkyOptParams& tuning, float luxIdx)
{
    ToneCoefficients c{};
    const int rows = static_cast<int>(std::min<uint32_t>(tuning.luxIdxNum, 12));
    if (rows < 1) {
        return c; // no row to read: the curve stays the identity
    }
    // The lux index is a fractional row; below the first row (or undefined) it takes row 0,
    // from the last row on the last row.
    auto pick = [&](const float* table) {
        if (!(luxIdx >= 0.0f)) {
            return table[0];
        }
        const int k = qel::saturateCast<int>(luxIdx);
        if (k < rows - 1) {
            const float low = table[k] * (static_cast<float>(k + 1) - luxIdx);
            return std::fmaf(table[k + 1], luxIdx - static_cast<float>(k), low);
        }
        return table[rows - 1];
    };
    c.valid = true;
    c.mid = pick(tuning.coefMidPoint);
    c.darkProtect = pick(tuning.coefDarkenProtect);
    c.brightProtect = pick(tuning.coefBrightProtect);
    c.darkAmount = pick(tuning.coefDarkenAmount);
    c.brightAmount = pick(tuning.coefBrightAmount);
    return c;
}

int knotIndexOf(const uint32_t* hist, uint32_t count, float mid, int maxValue)
{
    const float target = mid * static_cast<float>(count);
    uint32_t cum = hist[0];
    int knotIndex = 0;
    for (int i = 1; i <= maxValue; ++i) {
        cum += hist[i];
        if (target > static_cast<float>(cum)) {
            knotIndex = i;
        }
    }
    return knotIndex;
}

namespace {

float smoothstep(float t) { return t * t * (3.0f - 2.0f * t); }

} // namespace

void buildToneTable(uint16_t* lut, int maxValue, float step, float knot, const ToneCoefficients& c)
{
    const float dp = c.darkProtect;
    const float bp = c.brightProtect;
    const float m = static_cast<float>(maxValue);
    const bool within = knot >= dp && knot <= bp;
    const bool below = !within && knot < dp;
    for (int i = 0; i <= maxValue; ++i) {
        const float x = static_cast<float>(i) * step;
        float y = 0.0f;
        float amount = 0.0f;
        bool mapped = false;
        if (!c.valid) {
            // identity
        } else if (within) {
            if (x >= dp && x < knot) {
                // Lower half of the smoothstep over [DP, knot]: darkens.
                const float t = (x - dp) / (2.0f * (knot - dp));
                y = dp + 2.0f * (knot - dp) * smoothstep(t);
                amount = c.darkAmount;
                mapped = true;
            } else if (x >= knot && x <= bp && bp > knot) {
                // Upper half over [knot, BP]: brightens.
                const float t = 0.5f + (x - knot) / (2.0f * (bp - knot));
                y = knot + (bp - knot) * (2.0f * smoothstep(t) - 1.0f);
                amount = c.brightAmount;
                mapped = true;
            }
        } else if (x >= dp && x <= bp && bp > dp) {
            if (below) {
                const float t = 0.5f + (x - dp) / (2.0f * (bp - dp));
                y = dp + (bp - dp) * (2.0f * smoothstep(t) - 1.0f);
                amount = c.brightAmount;
            } else {
                const float t = (x - dp) / (2.0f * (bp - dp));
                y = dp + 2.0f * (bp - dp) * smoothstep(t);
                amount = c.darkAmount;
            }
            mapped = true;
        }
        int entry = i;
        if (mapped) {
            const float fi = static_cast<float>(i);
            entry = std::clamp(qel::saturateCast<int>(fi + amount * (y * m - fi)), 0, maxValue);
        }
        lut[i] = static_cast<uint16_t>(entry);
    }
}

} // namespace sky

namespace {

void logToneLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void logToneLine(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    nocturnix::vlogTagged(ANDROID_LOG_DEBUG, false, fmt, args);
    va_end(args);
}

bool samePlane(const ZImage& image, uint32_t format, int width, int height, int bytesPerSample)
{
    return image.dataType == format && image.data[0] != nullptr && image.width == width && image.height == height &&
           static_cast<long long>(image.stride[0]) >= static_cast<long long>(width) * bytesPerSample;
}

template <typename T>
T* rowOf(const ZImage& image, int y)
{
    return reinterpret_cast<T*>(static_cast<uint8_t*>(image.data[0]) + static_cast<long long>(y) * image.stride[0]);
}

// Rows [0, rows) in tiles on the shared worker pool; `row(worker, y)` writes only row y.
template <typename Row>
void forEachRow(int rows, Row&& row)
{
    if (rows < 1) {
        return;
    }
    parallelForFunction(static_cast<size_t>(rows), 16, [&row](size_t worker, size_t start, size_t count) {
        for (size_t y = start; y < start + count; ++y) {
            row(worker, static_cast<int>(y));
        }
    });
}

void mapRow(const CSkyOptimization& stage, const uint16_t* src, uint16_t* dst, int width)
{
    sky::toneLutRowFast(src, dst, width, stage.toneLut);
}

// dst = toneLut[src] over src's size, rows on the worker pool.
void mapThroughToneLut(CSkyOptimization& stage, const ZImage& src, const ZImage& dst)
{
    forEachRow(src.height, [&](size_t, int y) {
        mapRow(stage, rowOf<uint16_t>(src, y), rowOf<uint16_t>(dst, y), src.width);
    });
}

// Histogram of the luma under the sky (mask >= 128), the knot, the debug line and toneLut[0..M].
// `yuv` selects the 16-bit YUV forms of the knot (the reciprocal of 65535 as a float).
int buildSkyToneCurve(CSkyOptimization& stage, const ZImage& mask, const ZImage& luma, int maxValue, bool yuv)
{
    const SkyOptParams& tuning = skyOptParamsOf(*stage.paramBlock);
    const sky::ToneCoefficients c = sky::toneCoefficients(tuning, stage.paramBlock->frameMetadata.luxIdx);

    constexpr int kBins = 65536;
    // Each worker of the shared pool counts its rows into its own four sub-histograms (1 MB, a
    // fixed size whatever the frame's, so taken from the heap rather than the frame-sized pool);
    // the counts are summed in the end, so the split does not change them.
    WorkerPoolHolder* holder = sharedWorkerPool();
    size_t workers = holder->pool != nullptr ? workerPoolWorkerCount(holder->pool) : 1;
    workers = workers < 1 ? 1 : workers;
    std::unique_ptr<uint32_t[]> histBuffer(new (std::nothrow) uint32_t[workers * 4 * kBins]());
    uint32_t* hist = histBuffer.get();
    if (hist == nullptr) {
        SKY_CHECK_ERROR_PLAIN_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    uint32_t counts[kWorkerPoolMaxWorkers] = {};
    forEachRow(luma.height, [&](size_t worker, int y) {
        counts[worker] += sky::skyHistogramRow(rowOf<uint16_t>(luma, y), rowOf<uint8_t>(mask, y), luma.width,
                                               hist + worker * 4 * kBins);
    });
    uint32_t count = 0;
    for (size_t w = 0; w < workers; ++w) {
        count += counts[w];
    }
    for (size_t k = 1; k < 4 * workers; ++k) {
        const uint32_t* part = hist + k * kBins;
        for (int b = 0; b < kBins; ++b) {
            hist[b] += part[b];
        }
    }
    const int knotIndex = sky::knotIndexOf(hist, count, c.mid, maxValue);

    const float m = static_cast<float>(maxValue);
    const float knot = yuv ? static_cast<float>(knotIndex) * (1.0f / 65535.0f) : static_cast<float>(knotIndex) / m;
    if (stage.paramBlock->controlBlock.debugLevel > 2) {
        logToneLine("count(%d) maxIntensity(%d) coefKnot(%f)(%d) coefBrightProtect(%f)(%d) coefDarkenProtect(%f)(%d)\n",
                    static_cast<int>(count), maxValue, static_cast<double>(knot),
                    yuv ? knotIndex : qel::saturateCast<int>(knot * m), static_cast<double>(c.brightProtect),
                    qel::saturateCast<int>(c.brightProtect * m), static_cast<double>(c.darkProtect),
                    qel::saturateCast<int>(c.darkProtect * m));
    }
    sky::buildToneTable(stage.toneLut, maxValue, 1.0f / m, knot, c);
    stage.drawToneCurve(stage.toneLut, maxValue, nullptr, nullptr, 0, "tonetableV2");
    return NOCTURNIX_OK;
}

// The two raw variants: the curve over [0, M], then each sample times its pixel's curve gain.
// blackLevels is null for processed raw.
int applyRawToneMap(CSkyOptimization& stage, ZImage& raw, const ZImage& mask, const ZImage& luma,
                    const int* blackLevels, const char* timerLabel, const nocturnix::StepTimer& timer,
                    nocturnix::StepTimerSite& site)
{
    const int bits = stage.paramBlock->frameMetadata.bitPerPixel;
    if (bits < 8 || bits > 16) {
        // toneLut holds 65536 entries: deeper samples do not fit, shallower ones are no raw.
        SKY_CHECK_ERROR_CODE_LOG(NOCTURNIX_ERR_UNSUPPORTED);
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    const int w = raw.width;
    const int h = raw.height;
    if (!samePlane(raw, ZIMAGE_FMT_U16, w, h, 2) || !samePlane(luma, ZIMAGE_FMT_U16, w, h, 2) ||
        !samePlane(mask, ZIMAGE_FMT_GRAY8, w, h, 1) || w < 1 || h < 1) {
        SKY_CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const int maxValue = static_cast<int>(std::pow(2.0, bits) - 1.0);
    int ret = buildSkyToneCurve(stage, mask, luma, maxValue, false);
    if (ret != 0) {
        return ret;
    }

    ZImage gain = qelAllocPoolImageWithBorder(stage.memPool, luma.width, luma.height, ZIMAGE_FMT_U16, 0, 0, nullptr);
    if (gain.data[0] == nullptr) {
        SKY_CHECK_ERROR_PLAIN_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // The raw image is dumped before it changes; then each row maps its luma through the curve
    // into its row of the gain image and applies the gain at once, rows on the worker pool.
    stage.dumpImage(&raw, kDumpRawBayer, 1, "applyRawSkyToneMapRawIn");

    const float m = static_cast<float>(maxValue);
    // Black level of each position of the 2 x 2 cell, held within [0, M].
    float level[2][2] = {};
    if (blackLevels != nullptr) {
        const BayerPosition* pos[4] = {&stage.bayerLayout.r, &stage.bayerLayout.g1, &stage.bayerLayout.g2,
                                       &stage.bayerLayout.b};
        for (int e = 0; e < 4; ++e) {
            level[pos[e]->y & 1][pos[e]->x & 1] = static_cast<float>(std::clamp(blackLevels[e], 0, maxValue));
        }
    }
    forEachRow(h, [&](size_t, int y) {
        uint16_t* r = rowOf<uint16_t>(raw, y);
        uint16_t* a = rowOf<uint16_t>(gain, y);
        const uint16_t* l = rowOf<uint16_t>(luma, y);
        mapRow(stage, l, a, w);
        if (blackLevels != nullptr) {
            sky::rawGainBlackRowFast(r, a, l, w, level[y & 1][0], level[y & 1][1], m);
        } else {
            sky::rawGainRowFast(r, a, l, w, m);
        }
    });
    qelFreePoolImageWithBorder(stage.memPool, &gain);

    char label[nocturnix::kStepLabelSize];
    formatSkyStepLabel(label, "%s", timerLabel);
    timer.finish(site, label);
    stage.dumpImage(&raw, kDumpRawBayer, 1, "applyRawSkyToneMapRawOut");
    return NOCTURNIX_OK;
}

} // namespace

int CSkyOptimization::applyYUVSkyToneMap(ZImage& target, const ZImage& skyMask, const ZImage& luma)
{
    if (paramBlock == nullptr) {
        SKY_CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (skyOptParamsOf(*paramBlock).enableRawSkyToneMap == 0) {
        return NOCTURNIX_OK;
    }
    nocturnix::StepTimer timer;
    const int w = target.width;
    const int h = target.height;
    if (!samePlane(target, ZIMAGE_FMT_U16, w, h, 2) || !samePlane(luma, ZIMAGE_FMT_U16, w, h, 2) ||
        !samePlane(skyMask, ZIMAGE_FMT_GRAY8, w, h, 1) || w < 1 || h < 1) {
        SKY_CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const int ret = buildSkyToneCurve(*this, skyMask, luma, 65535, true);
    if (ret != 0) {
        return ret;
    }
    mapThroughToneLut(*this, luma, target);
    static nocturnix::StepTimerSite site;
    char label[nocturnix::kStepLabelSize];
    formatSkyStepLabel(label, "%s", "(NocturnixV2)---- applyYUVSkyToneMap");
    timer.finish(site, label);
    dumpImage(&target, kDumpNormalized, 1, "applyYUVSkyToneMap");
    return NOCTURNIX_OK;
}

int CSkyOptimization::applyProcessRawSkyToneMap(ZImage& raw, const ZImage& skyMask, const ZImage& luma)
{
    if (paramBlock == nullptr) {
        SKY_CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (skyOptParamsOf(*paramBlock).enableRawSkyToneMap == 0) {
        return NOCTURNIX_OK;
    }
    nocturnix::StepTimer timer;
    static nocturnix::StepTimerSite site;
    return applyRawToneMap(*this, raw, skyMask, luma, nullptr, "(NocturnixV2)---- applyProcessRawSkyToneMap", timer,
                           site);
}

int CSkyOptimization::applyRawSkyToneMap(ZImage& raw, const ZImage& skyMask, const ZImage& luma)
{
    if (paramBlock == nullptr) {
        SKY_CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (skyOptParamsOf(*paramBlock).enableRawSkyToneMap == 0) {
        return NOCTURNIX_OK;
    }
    nocturnix::StepTimer timer;
    static nocturnix::StepTimerSite site;
    const FrameMetadata& meta = paramBlock->frameMetadata;
    const int blackLevels[4] = {meta.blackLevelR, meta.blackLevelG1, meta.blackLevelG2, meta.blackLevelB};
    return applyRawToneMap(*this, raw, skyMask, luma, blackLevels, "(NocturnixV2)---- applyRawSkyToneMap", timer,
                           site);
}

int CSkyOptimization::drawToneCurve(const void* lut, int maxValue, const float* ctrlX, const float* ctrlY,
                                    int ctrlCount, const char* name)
{
    // A debug plot: it never fails its caller.
    if (paramBlock == nullptr || paramBlock->controlBlock.dumpEn < 1 || lut == nullptr) {
        return NOCTURNIX_OK;
    }
    if (maxValue < 1 || maxValue > 65535) {
        return NOCTURNIX_OK; // no table of that size
    }
    constexpr int kSide = 513;
    ZImage plot = qelAllocPoolImageWithBorder(memPool, kSide, kSide, ZIMAGE_FMT_GRAY8, 0, 0, nullptr);
    if (plot.data[0] == nullptr) {
        SKY_CHECK_ERROR_PLAIN_LOG();
        return NOCTURNIX_OK;
    }
    auto* p = static_cast<uint8_t*>(plot.data[0]);
    const int stride = plot.stride[0];
    std::memset(p, 0, static_cast<size_t>(stride) * kSide);
    auto put = [&](int row, int col, uint8_t v) { p[static_cast<long long>(row) * stride + col] = v; };

    for (int i = 0; i <= 512; ++i) {
        put(512 - i, i, (i == 128 || i == 256 || i == 384) ? 224 : 48);
    }
    const float c = static_cast<float>(maxValue);
    const bool wide = maxValue >= 256;
    for (int i = 0; i <= 512; ++i) {
        // index <= maxValue: c x 2^-9 is exact and i <= 512.
        const int index = qel::saturateCast<int>(c * 0x1p-9f * static_cast<float>(i));
        const float v = wide ? static_cast<float>(static_cast<const uint16_t*>(lut)[index])
                             : static_cast<float>(static_cast<const uint8_t*>(lut)[index]);
        const float d = v * 512.0f * (1.0f / c);
        const float y = d > 0.0f ? (d < 512.0f ? d : 512.0f) : 0.0f; // a NaN gives 0
        put(qel::saturateCast<int>(512.0f - y), i, 96);
    }
    if (ctrlX != nullptr && ctrlY != nullptr) {
        for (int k = 0; k < ctrlCount; ++k) {
            const int row = qel::saturateCast<int>(512.0f - std::trunc(ctrlY[k] * 512.0f));
            const int col = qel::saturateCast<int>(ctrlX[k] * 512.0f);
            // Points off the plot are not drawn.
            if (row >= 0 && row <= 512 && col >= 0 && col <= 512) {
                put(row, col, 255);
            }
        }
    }
    dumpImage(&plot, kDumpShifted, 1, name);
    qelFreePoolImageWithBorder(memPool, &plot);
    return NOCTURNIX_OK;
}
