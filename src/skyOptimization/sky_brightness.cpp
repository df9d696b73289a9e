// The brightness curve that lifts a dark night frame to the level the segmentation expects:
// the mean luma moves to the target along a natural cubic spline, applied to the luma only.
#include "skyOptimization/sky_brightness.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "nocturnix/nocturnix_status.h"
#include "qelBase/qel_image.h"
#include "qelBase/qel_mem_static.h"
#include "skyOptimization/sky_brightness_rows.h"
#include "skyOptimization/sky_optimization.h"
#include "threading/worker_pool.h"
#include "utils/check_log.h"
#include "utils/step_timer.h"

namespace {

// The stage's check lines name its main source file.
constexpr const char* kCheckFile = "sky_optimization";

// 1 / 255 in single precision.
constexpr float kInv255 = 0.003921569f;

bool isByteLuma(uint32_t format)
{
    return format == ZIMAGE_FMT_GRAY8 || format == ZIMAGE_FMT_NV12 || format == ZIMAGE_FMT_NV21;
}

// v truncated into [0, top]; NaN gives 0.
int clampToTable(float v, int top)
{
    if (!(v > 0.0f)) {
        return 0;
    }
    if (v >= static_cast<float>(top)) {
        return top;
    }
    return static_cast<int>(v);
}

} // namespace

int computeMeanLuma(const ZImage& image, unsigned int* mean)
{
    const int width = image.width;
    const int height = image.height;
    const int stepY = height >= 256 ? height / 256 : 1;
    const int stepX = width >= 256 ? width / 256 : 1;
    const bool bytes = isByteLuma(image.dataType);
    uint64_t sum = 0;
    uint64_t count = 0;
    for (int y = 0; y < height; y += stepY) {
        const uint8_t* row = static_cast<const uint8_t*>(image.data[0]) + static_cast<int64_t>(y) * image.stride[0];
        for (int x = 0; x < width; x += stepX) {
            sum += bytes ? row[x] : reinterpret_cast<const uint16_t*>(row)[x];
            ++count;
        }
    }
    if (mean != nullptr) {
        *mean = count == 0 ? 0u : static_cast<unsigned int>(sum / count);
    }
    return NOCTURNIX_OK;
}

int buildSplineCurve(const float* x, const float* y, int n, void* table, int bits)
{
    if (x == nullptr || y == nullptr || table == nullptr || n < 2 || bits < 1 || bits > 16) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    for (int j = 0; j + 1 < n; ++j) {
        if (!(x[j] < x[j + 1])) {
            return NOCTURNIX_ERR_ARGUMENT;
        }
    }
    // Working memory: the n x n system, its right side, the second derivatives, and the width
    // and slope of every interval.
    const int64_t floats = static_cast<int64_t>(n) * n + 2LL * n + 2LL * (n - 1);
    if (floats * 4 > INT32_MAX) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    auto* work = static_cast<float*>(qelMemAlloc(static_cast<int>(floats * 4)));
    if (work == nullptr) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    std::memset(work, 0, static_cast<size_t>(floats) * 4);
    float* a = work;
    float* rhs = a + static_cast<int64_t>(n) * n;
    float* m = rhs + n;
    float* h = m + n;
    float* s = h + (n - 1);
    auto at = [&](int r, int c) -> float& { return a[static_cast<int64_t>(r) * n + c]; };

    for (int j = 0; j + 1 < n; ++j) {
        h[j] = x[j + 1] - x[j];
        s[j] = (y[j + 1] - y[j]) / h[j];
    }
    // Natural ends: M0 = M(n-1) = 0.
    at(0, 0) = 1.0f;
    at(n - 1, n - 1) = 1.0f;
    for (int j = 1; j + 1 < n; ++j) {
        at(j, j - 1) = h[j - 1];
        at(j, j) = 2.0f * (h[j - 1] + h[j]);
        at(j, j + 1) = h[j];
        rhs[j] = 6.0f * (s[j] - s[j - 1]);
    }
    // Gaussian elimination; the system is diagonally dominant, so no pivoting is needed.
    for (int k = 0; k < n; ++k) {
        for (int r = k + 1; r < n; ++r) {
            const float factor = at(r, k) / at(k, k);
            if (factor == 0.0f) {
                continue;
            }
            for (int c = k; c < n; ++c) {
                at(r, c) -= factor * at(k, c);
            }
            rhs[r] -= factor * rhs[k];
        }
    }
    for (int r = n - 1; r >= 0; --r) {
        float v = rhs[r];
        for (int c = r + 1; c < n; ++c) {
            v -= at(r, c) * m[c];
        }
        m[r] = v / at(r, r);
    }

    const int e = (1 << bits) - 1;
    const float ef = static_cast<float>(e);
    const float step = 1.0f / ef;
    for (int i = 0; i <= e; ++i) {
        const float f = static_cast<float>(i) * step;
        float g = f;
        if (f > x[0] && f < x[n - 1]) {
            for (int j = 0; j + 1 < n; ++j) {
                if (x[j] <= f && f <= x[j + 1]) {
                    const float t = f - x[j];
                    g = y[j] + t * (s[j] - h[j] * (m[j + 1] + 2.0f * m[j]) / 6.0f) + m[j] * t * t / 2.0f +
                        (m[j + 1] - m[j]) * t * t * t / (6.0f * h[j]);
                }
            }
        }
        const int entry = clampToTable(g * ef, e);
        if (bits <= 8) {
            static_cast<uint8_t*>(table)[i] = static_cast<uint8_t>(entry);
        } else {
            static_cast<uint16_t*>(table)[i] = static_cast<uint16_t>(entry);
        }
    }
    qelMemFree(work);
    return NOCTURNIX_OK;
}

int CSkyOptimization::applyBrightness(ZImage& image, int bits, float target)
{
    static nocturnix::StepTimerSite site;
    const nocturnix::StepTimer timer;
    // The look-up table is indexed by the luma samples, so it must cover every byte.
    if (bits < 8 || bits > 16) {
        nocturnix::checkRange(kCheckFile, __LINE__);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const bool bytes = isByteLuma(image.dataType);
    if (image.data[0] == nullptr || image.width < 1 || image.height < 1 || image.width > qel::kMaxImageSide ||
        image.height > qel::kMaxImageSide || image.stride[0] < image.width * (bytes ? 1 : 2)) {
        nocturnix::checkErrorCode(kCheckFile, __LINE__, NOCTURNIX_ERR_ARGUMENT);
        return NOCTURNIX_ERR_ARGUMENT;
    }

    unsigned int mean = 0;
    computeMeanLuma(image, &mean);
    // A mean of 0 or 255 would put two knots on one x; a black frame is also the one this
    // curve exists to lift.
    mean = std::clamp(mean, 1u, 254u);
    const float ctrlX[3] = {0.0f, static_cast<float>(mean) * kInv255, 1.0f};
    const float ctrlY[3] = {0.0f, target, 1.0f};

    uint8_t curve[256] = {};
    int ret = buildSplineCurve(ctrlX, ctrlY, 3, curve, 8);
    if (ret != NOCTURNIX_OK) {
        nocturnix::checkErrorCode(kCheckFile, __LINE__, ret);
        return ret;
    }
    ret = drawToneCurve(curve, 255, ctrlX, ctrlY, 3, "brighttonetable");
    if (ret != NOCTURNIX_OK) {
        nocturnix::checkErrorCode(kCheckFile, __LINE__, ret);
        return ret;
    }

    const int top = (1 << bits) - 1;
    const float topF = static_cast<float>(top);
    const float invTop = 1.0f / topF;
    const float entryScale = topF * kInv255;
    uint16_t lut[65536];
    for (int i = 0; i <= top; ++i) {
        const int k = std::min(static_cast<int>(static_cast<float>(i) * 255.0f * invTop), 255);
        lut[i] = static_cast<uint16_t>(std::min(entryScale * static_cast<float>(curve[k]), topF));
    }

    if (!bytes) {
        nocturnix::checkErrorCode(kCheckFile, __LINE__, NOCTURNIX_ERR_UNSUPPORTED);
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    // A luma byte only reaches the first 256 entries; each sample takes the entry's low byte.
    uint8_t byteLut[256];
    for (int i = 0; i < 256; ++i) {
        byteLut[i] = static_cast<uint8_t>(lut[i]);
    }
    // Bands of rows on the shared worker pool; each sample is mapped on its own.
    constexpr size_t kBandRows = 32;
    const auto lutRow = sky::pickBrightnessLutRow().get();
    parallelForFunction(static_cast<size_t>(image.height), kBandRows, [&](size_t, size_t start, size_t count) {
        for (size_t y = start; y < start + count; ++y) {
            lutRow(static_cast<uint8_t*>(image.data[0]) + static_cast<int64_t>(y) * image.stride[0], byteLut,
                   image.width);
        }
    });
    char label[nocturnix::kStepLabelSize];
    formatSkyStepLabel(label, "%s", "(NocturnixV2)---- applyBrightness");
    timer.finish(site, label);
    dumpImage(&image, kDumpYuvPlanes, 1, "applyBrightness");
    return NOCTURNIX_OK;
}
