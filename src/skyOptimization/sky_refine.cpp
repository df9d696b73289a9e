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
#include "skyOptimization/sky_kernels.h"
#include "skyOptimization/sky_optimization.h"
#include "utils/image_util.h"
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
        int ret = qelResizeFast(&segInput, g);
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

    const int ret = qelGuidedFilter(guide, work, work, tuning.skymaskGFRadius / factor, 2, 0, tuning.skymaskGFSigma);
    if (ret != 0) {
        SKY_CHECK_ERROR_CODE_LOG(ret);
        return ret;
    }
    dumpImage(work, kDumpPlaneLowBits, 1, "refineSkyMask_guidedfilter");

    if (factor >= 2) {
        // Back to full size; the mask keeps what the resize wrote.
        (void)qelResizeFast(work, &skyMask);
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
    ZImage* e1 = temps.take(w, h, ZIMAGE_FMT_GRAY8);
    ZImage* e2 = temps.take(w, h, ZIMAGE_FMT_GRAY8);
    if (e1 == nullptr || e2 == nullptr) {
        SKY_CHECK_ERROR_PLAIN_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    int ret = copyImageByFormat(e1, const_cast<ZImage*>(&segInput));
    if (ret != 0) {
        SKY_CHECK_ERROR_CODE_LOG(ret);
        return ret;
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

    // Grey opening: erosion, then dilation as the erosion of the inverted image. e1 always
    // holds the latest result.
    // An erosion fails only when its scratch row cannot be had; the opening would then be
    // left half built, so that ends the step like any temporary that cannot be allocated.
    auto erode = [&](int count) {
        for (int i = 0; i < count; ++i) {
            if (qelErode3x3(e1, e2) != 0) {
                return false;
            }
            std::swap(e1, e2);
        }
        return true;
    };
    auto invert = [&]() {
        for (int y = 0; y < h; ++y) {
            sky::invertRowFast(row8(*e1, y), w);
        }
    };
    if (!erode(passes)) {
        SKY_CHECK_ERROR_PLAIN_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    invert();
    if (!erode(passes)) {
        SKY_CHECK_ERROR_PLAIN_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    invert();

    ZImage* bin = temps.take(w, h, ZIMAGE_FMT_GRAY8);
    ZImage* labels = temps.take(w, h, ZIMAGE_FMT_U16);
    if (bin == nullptr || labels == nullptr) {
        SKY_CHECK_ERROR_PLAIN_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // Top-hat, threshold and sky gate; bin marks the candidates.
    for (int y = 0; y < h; ++y) {
        sky::starTopHatRowFast(row8(segInput, y), row8(*e1, y), row8(skyMask, y), threshold, row8(starMask, y),
                               row8(*bin, y), w);
    }
    dumpImage(&starMask, kDumpPlaneLowBits, 1, "computeStarMask_StarMask");

    // Blobs larger than the area limit are not stars.
    LabelResultGuard regions;
    regions.result = qelLabelRegions(bin, 0, labels);
    ret = qelRelabelRegionsByArea(bin, 0, 255, labels, maxArea, &regions.result);
    if (ret != 0) {
        SKY_CHECK_ERROR_CODE_LOG(ret);
        return ret;
    }
    dumpImage(bin, kDumpPlaneLowBits, 1, "computeStarMask_StarBinMask");

    for (int y = 0; y < h; ++y) {
        sky::starSoftMaskRowFast(row8(starMask, y), row8(*bin, y), w);
    }
    dumpImage(&starMask, kDumpPlaneLowBits, 1, "computeStarMask");

    static nocturnix::StepTimerSite site;
    char label[nocturnix::kStepLabelSize];
    formatSkyStepLabel(label, "%s", "(NocturnixV2)----computeStarMask");
    timer.finish(site, label);
    return NOCTURNIX_OK;
}
