// Sky mask refinement (small non-sky islands removed, edges softened along the luma by a guided
// filter) and the star mask (grey top-hat of the luma, gated by the sky and filtered by blob
// area).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "imgproc/qel_guidedfilter.h"
#include "imgproc/qel_labeling.h"
#include "imgproc/qel_resize.h"
#include "nocturnix/nocturnix_status.h"
#include "paraManager/paramanager.h"
#include "qelBase/qel_image_buffer.h"
#include "qelBase/qel_math.h"
#include "qelBase/qel_mem_static.h"
#include "skyOptimization/sky_kernels.h"
#include "skyOptimization/sky_optimization.h"
#include "utils/image_util.h"
#include "threading/worker_pool.h"
#include "utils/step_timer.h"

namespace {

// Pool images of one step, released on every exit.
class PoolImages {
public:
    explicit PoolImages(qelMemPool* pool) : pool_(pool) {}
    ~PoolImages()
    {
        for (int i = 0; i < count_; ++i) {
            if (images_[i].data[0] != nullptr) {
                qelFreePoolImageWithBorder(pool_, &images_[i]);
            }
        }
    }
    PoolImages(const PoolImages&) = delete;
    PoolImages& operator=(const PoolImages&) = delete;

    // A new image of the pool, or null when it cannot be had.
    ZImage* take(int width, int height, uint32_t format)
    {
        ZImage& image = images_[count_++];
        image = qelAllocPoolImageWithBorder(pool_, width, height, format, 0, 0, nullptr);
        return image.data[0] != nullptr ? &image : nullptr;
    }

private:
    qelMemPool* pool_;
    ZImage images_[8]{};
    int count_ = 0;
};

// Releases a labeling result on every exit.
struct LabelResultGuard {
    LabelResult result{};
    ~LabelResultGuard() { qelFreeLabelResult(&result); }
};

bool isGrayMask(const ZImage& image, int width, int height)
{
    return image.dataType == ZIMAGE_FMT_GRAY8 && image.data[0] != nullptr && image.width == width &&
           image.height == height && image.stride[0] >= width;
}

uint8_t* row8(const ZImage& image, int y)
{
    return static_cast<uint8_t*>(image.data[0]) + static_cast<long long>(y) * image.stride[0];
}

// qelResizeFast in bands of whole multiples of 8 destination rows (the last ending at the
// height) on the shared worker pool: each band writes its own rows, the same bytes as one call.
// The first failing band's code, in band order.
int resizeInBands(const ZImage* src, ZImage* dst)
{
    const int h = dst->height;
    const int blocks = (h + 7) / 8;
    const int bands = std::clamp(blocks / 8, 1, 16);
    int codes[16] = {};
    parallelForFunction(static_cast<size_t>(bands), 1, [&](size_t, size_t start, size_t count) {
        for (size_t b = start; b < start + count; ++b) {
            const int y0 = 8 * static_cast<int>(static_cast<long long>(b) * blocks / bands);
            const int y1 = std::min(h, 8 * static_cast<int>(static_cast<long long>(b + 1) * blocks / bands));
            codes[b] = qelResizeFastRows(src, dst, y0, y1);
        }
    });
    for (int b = 0; b < bands; ++b) {
        if (codes[b] != 0) {
            return codes[b];
        }
    }
    return NOCTURNIX_OK;
}

// Grey opening with a (2n + 1) square clipped to the image (minimum, then maximum), then the
// top-hat, threshold and sky gate of every row into star and bin. Row bands on the shared
// worker pool; every row is computed from whole windows, so the split does not change a byte.
// False when the row buffers cannot be had (nothing is written then).
bool openAndTopHat(qelMemPool* pool, const ZImage& luma, ZImage& eroded, const ZImage& sky, ZImage& star,
                   ZImage& bin, int n, uint8_t threshold)
{
    constexpr int kMaxWindow = 2 * 171 + 1; // n <= (2 x 255 + 1) / 3 + 1
    const int w = luma.width;
    const int h = luma.height;
    if (n < 1 || 2 * n + 1 > kMaxWindow) {
        return false;
    }
    const int bands = std::clamp(h / 64, 1, 16);
    auto* buffers = static_cast<uint8_t*>(qelMemPoolAlloc(pool, 2 * bands * w));
    if (buffers == nullptr) {
        return false;
    }
    const auto minRows = qelPickMinRowsU8().get();
    const auto maxRows = qelPickMaxRowsU8().get();
    const auto minAcross = qelPickMinAcrossRowU8().get();
    const auto maxAcross = qelPickMaxAcrossRowU8().get();
    auto pass = [&](bool dilate) {
        parallelForFunction(static_cast<size_t>(bands), 1, [&](size_t, size_t start, size_t count) {
            const uint8_t* window[kMaxWindow];
            for (size_t b = start; b < start + count; ++b) {
                uint8_t* down = buffers + 2 * b * w;
                uint8_t* opened = down + w;
                const int y0 = static_cast<int>(static_cast<long long>(b) * h / bands);
                const int y1 = static_cast<int>(static_cast<long long>(b + 1) * h / bands);
                const ZImage& from = dilate ? eroded : luma;
                for (int y = y0; y < y1; ++y) {
                    const int lo = std::max(0, y - n);
                    const int hi = std::min(h - 1, y + n);
                    for (int k = lo; k <= hi; ++k) {
                        window[k - lo] = row8(from, k);
                    }
                    if (!dilate) {
                        minRows(window, hi - lo + 1, down, w);
                        minAcross(down, row8(eroded, y), w, n);
                    } else {
                        maxRows(window, hi - lo + 1, down, w);
                        maxAcross(down, opened, w, n);
                        sky::starTopHatRowFast(row8(luma, y), opened, row8(sky, y), threshold, row8(star, y),
                                               row8(bin, y), w);
                    }
                }
            }
        });
    };
    pass(false);
    pass(true);
    qelMemPoolFree(pool, buffers);
    return true;
}

} // namespace

int CSkyOptimization::refineSkyMask(const ZImage& segInput, ZImage& skyMask, int factor)
{
    if (factor < 1) {
        SKY_CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (paramBlock == nullptr) {
        SKY_CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const SkyOptParams& tuning = skyOptParamsOf(*paramBlock);
    nocturnix::StepTimer timer;
    dumpImage(&skyMask, kDumpPlaneLowBits, 1, "refineSkyMaskIn");

    PoolImages temps(memPool);
    const ZImage* guide = &segInput;
    ZImage* work = &skyMask;
    if (factor >= 2) {
        const int w = segInput.width / factor;
        const int h = segInput.height / factor;
        ZImage* g = temps.take(w, h, ZIMAGE_FMT_GRAY8);
        ZImage* m = temps.take(w, h, ZIMAGE_FMT_GRAY8);
        if (g == nullptr || m == nullptr) {
            SKY_CHECK_ERROR_PLAIN_LOG();
            return NOCTURNIX_ERR_ARGUMENT;
        }
        int ret = resizeInBands(&segInput, g);
        if (ret != 0) {
            SKY_CHECK_ERROR_CODE_LOG(ret);
            return ret;
        }
        ret = qelResizeNearest(&skyMask, m);
        if (ret != 0) {
            SKY_CHECK_ERROR_CODE_LOG(ret);
            return ret;
        }
        guide = g;
        work = m;
    }

    // The limit is an area in full-size pixels; at factor f one low-resolution pixel covers f^2.
    const int removeSize = tuning.skymaskRemoveSmallRegionSize;
    if (removeSize >= 1) {
        ZImage* labels = temps.take(work->width, work->height, ZIMAGE_FMT_U16);
        if (labels == nullptr) {
            SKY_CHECK_ERROR_PLAIN_LOG();
            return NOCTURNIX_ERR_ARGUMENT;
        }
        const long long cell = static_cast<long long>(factor) * factor;
        const int limit = static_cast<int>(removeSize / cell);
        LabelResultGuard regions;
        regions.result = qelLabelRegions(work, 255, labels);
        const int ret = qelRemoveSmallRegions(work, 255, 0, labels, limit, regions.result);
        if (ret != 0) {
            SKY_CHECK_ERROR_CODE_LOG(ret);
            return ret;
        }
        dumpImage(work, kDumpPlaneLowBits, 1, "refineSkyMask_removeSmallRgn");
    }

    const int ret =
        qelGuidedFilterWithPool(memPool, guide, work, work, tuning.skymaskGFRadius / factor, 2, 0, tuning.skymaskGFSigma);
    if (ret != 0) {
        SKY_CHECK_ERROR_CODE_LOG(ret);
        return ret;
    }
    dumpImage(work, kDumpPlaneLowBits, 1, "refineSkyMask_guidedfilter");

    if (factor >= 2) {
        // Back to full size; the mask keeps what the resize wrote.
        (void)resizeInBands(work, &skyMask);
    }
    dumpImage(&skyMask, kDumpPlaneLowBits, 1, "refineSkyMaskOut");

    static nocturnix::StepTimerSite site;
    char label[nocturnix::kStepLabelSize];
    formatSkyStepLabel(label, "%s", "(NocturnixV2)----refineSkyMask");
    timer.finish(site, label);
    return NOCTURNIX_OK;
}

int CSkyOptimization::computeStarMask(const ZImage& segInput, const ZImage& skyMask, ZImage& starMask)
{
    const uint32_t format = segInput.dataType;
    if (format != ZIMAGE_FMT_GRAY8 && format != ZIMAGE_FMT_NV12 && format != ZIMAGE_FMT_NV21) {
        SKY_CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    const int w = segInput.width;
    const int h = segInput.height;
    // Every image is read or written over the input's size.
    if (paramBlock == nullptr || segInput.data[0] == nullptr || w < 1 || h < 1 || segInput.stride[0] < w ||
        !isGrayMask(skyMask, w, h) || !isGrayMask(starMask, w, h)) {
        SKY_CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    nocturnix::StepTimer timer;
    if (w < 2 || h < 2) {
        // Too small for the 3 x 3 opening: no pixel stands out from its surroundings.
        for (int y = 0; y < h; ++y) {
            std::memset(row8(starMask, y), 0, static_cast<size_t>(w));
        }
        return NOCTURNIX_OK;
    }

    PoolImages temps(memPool);
    ZImage* eroded = temps.take(w, h, ZIMAGE_FMT_GRAY8);
    ZImage* bin = temps.take(w, h, ZIMAGE_FMT_GRAY8);
    ZImage* labels = temps.take(w, h, ZIMAGE_FMT_U16);
    if (eroded == nullptr || bin == nullptr || labels == nullptr) {
        SKY_CHECK_ERROR_PLAIN_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }

    // The radius scales with the zoom; it is kept within one byte so that a huge or undefined
    // zoom cannot ask for a huge opening.
    const FrameMetadata& meta = paramBlock->frameMetadata;
    const SkyOptParams& tuning = skyOptParamsOf(*paramBlock);
    const int radius =
        std::clamp(qel::saturateCast<int>(meta.zoomRatio * static_cast<float>(tuning.maxStarRadius)), 0, 255);
    const int passes = (2 * radius + 1) / 3 + 1;
    const int maxArea = qel::saturateCast<int>(meta.zoomRatio * static_cast<float>(radius * radius));
    const auto threshold = static_cast<uint8_t>(tuning.starDetectionThreshold & 0xff);

    // Grey opening of the luma: `passes` 3 x 3 erosions, an inversion, as many erosions again and
    // a second inversion are the minimum and then the maximum over the (2 passes + 1) square
    // clipped to the image (a clipped 3 x 3 step, repeated, reaches exactly the clipped square).
    // Both run as a minimum down the window's rows and then across, in row bands on the shared
    // worker pool; the second pass feeds the top-hat, threshold and sky gate row by row.
    if (!openAndTopHat(memPool, segInput, *eroded, skyMask, starMask, *bin, passes, threshold)) {
        SKY_CHECK_ERROR_PLAIN_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    dumpImage(&starMask, kDumpPlaneLowBits, 1, "computeStarMask_StarMask");

    // Blobs larger than the area limit are not stars.
    LabelResultGuard regions;
    regions.result = qelLabelRegions(bin, 0, labels);
    const int ret = qelRelabelRegionsByArea(bin, 0, 255, labels, maxArea, &regions.result);
    if (ret != 0) {
        SKY_CHECK_ERROR_CODE_LOG(ret);
        return ret;
    }
    dumpImage(bin, kDumpPlaneLowBits, 1, "computeStarMask_StarBinMask");

    const int bands = std::clamp(h / 64, 1, 16);
    parallelForFunction(static_cast<size_t>(bands), 1, [&](size_t, size_t start, size_t count) {
        const int y0 = static_cast<int>(static_cast<long long>(start) * h / bands);
        const int y1 = static_cast<int>(static_cast<long long>(start + count) * h / bands);
        for (int y = y0; y < y1; ++y) {
            sky::starSoftMaskRowFast(row8(starMask, y), row8(*bin, y), w);
        }
    });
    dumpImage(&starMask, kDumpPlaneLowBits, 1, "computeStarMask");

    static nocturnix::StepTimerSite site;
    char label[nocturnix::kStepLabelSize];
    formatSkyStepLabel(label, "%s", "(NocturnixV2)----computeStarMask");
    timer.finish(site, label);
    return NOCTURNIX_OK;
}
