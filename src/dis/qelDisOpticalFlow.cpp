// The dense-inverse-search flow object: defaults, precision presets, the buffers of every tier
// and their release, the motion mask, the read-out of the finest tier's flow, and the module's
// version record.
#include "dis/qelDisOpticalFlow.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "imgproc/qel_copy.h"
#include "nocturnix/nocturnix_status.h"
#include "qelBase/qel_image_buffer.h"
#include "qelBase/qel_mem_static.h"

namespace {

// With both sides at this limit, the w * h + 256 in InitBuffers is at most 1,073,217,856, still
// within int.
constexpr int kMaxSide = 32760;
constexpr int kRequiredPatchSide = 8;

// A null data[0] marks a descriptor without memory; allocation checks and release both rely on it.
ZImage emptyImage()
{
    ZImage image;
    std::memset(&image, 0, sizeof(image));
    return image;
}

void releaseImage(qelMemPool* pool, ZImage& image)
{
    if (image.data[0] != nullptr) {
        qelFreePoolImageWithBorder(pool, &image);
    }
    // Clearing the pointer makes a second release skip this image.
    image.data[0] = nullptr;
}

void releaseList(qelMemPool* pool, std::vector<ZImage>& list)
{
    for (ZImage& image : list) {
        releaseImage(pool, image);
    }
    list.clear();
}

bool allocate(qelMemPool* pool, ZImage& image, int width, int height, uint32_t format)
{
    // On failure the descriptor is left with a null plane, so a later release passes over it.
    image = qelAllocPoolImage(pool, width, height, format);
    return image.data[0] != nullptr;
}

} // namespace

namespace dis {

int chooseCoarsestTier(int width, int height, int patchSide)
{
    const int larger = std::max(width, height);
    const int smaller = std::min(width, height);
    // Past this test smaller / patchSide is at least 1, so its logarithm is not negative.
    if (patchSide < 1 || smaller < patchSide) {
        return -1;
    }
    const double ln2 = 0.6931471805599453;
    // Adding 0.5 before truncating rounds the first bound, while the second is cut down. For 1920
    // x 1080 and side 8, log2(60) = 5.91 gives 6 and log2(135) = 7.08 gives 7, so the result is 6.
    // An 8 x 8 input still yields -1, since log2(0.25) + 0.5 = -1.5 truncates to -1.
    const double a = std::trunc(std::log(static_cast<double>(larger) / (patchSide * 4.0)) / ln2 + 0.5);
    const double b = std::trunc(std::log(static_cast<double>(smaller / patchSide)) / ln2);
    return static_cast<int>(std::min(a, b));
}

} // namespace dis

// A new object holds no buffers. The sized fields start at values InitBuffers rejects as settings,
// such as finest tier -1 and patch step 0, so they match no configuration it accepts.
zorpDISOpticalFlowImpl::zorpDISOpticalFlowImpl()
    : iterPosMap(emptyImage()),
      iterNegMap(emptyImage()),
      capInnerIterations(0),
      positiveIterCap(INT_MAX),
      negativeIterCap(INT_MAX),
      finestTier(2),
      coarsestTier(10),
      patchSide(8),
      patchStep(4),
      GradientDescentIterations(16),
      coarseTierIterations(16),
      finestTierIterations(16),
      flowDumpEn(0),
      dumpDirectory("/data/test/disDump"),
      dumpPrefix(),
      refinementIterations(5),
      skipFinestRefinement(0),
      refinementAlpha(20.0f),
      refinementGamma(10.0f),
      refinementDelta(5.0f),
      normalizePatchMean(1),
      propagateSpatially(1),
      extensionBorder(16),
      tierWidth(0),
      tierHeight(0),
      patchColumns(0),
      patchRows(0),
      initWidth(0),
      initHeight(0),
      patchFlowX(emptyImage()),
      patchFlowY(emptyImage()),
      motionMask(emptyImage()),
      patchSumXX(emptyImage()),
      patchSumYY(emptyImage()),
      patchSumXY(emptyImage()),
      patchSumX(emptyImage()),
      patchSumY(emptyImage()),
      rowSumXX(emptyImage()),
      rowSumYY(emptyImage()),
      rowSumXY(emptyImage()),
      rowSumX(emptyImage()),
      rowSumY(emptyImage()),
      taskPoolA(nullptr),
      taskPoolB(nullptr),
      memPool(nullptr),
      fixedCoarsestTier(0),
      sizedFinestTier(-1),
      sizedPatchStep(0),
      sizedPatchSide(0),
      sizedExtensionBorder(0),
      sizedCoarsestTier(-1),
      sizedFixedCoarsestTier(0),
      buffersHeld(0)
{
}

// Changes settings, not memory: existing buffers keep the sizes of the earlier finest tier and
// step until InitBuffers runs again.
int zorpDISOpticalFlowImpl::setOpticalFlowPrecision(int preset)
{
    struct Preset {
        int finest;
        int step;
        int iterations;
        int refinement;
        bool skipFinest;
    };
    // Preset 1 repeats the constructor's values. Preset 0 uses step 8, so patches touch without
    // overlapping and the tensor sums take the block kernel; the others overlap.
    static constexpr Preset kPresets[4] = {
        {1, 8, 6, 0, false},
        {2, 4, 16, 5, false},
        {1, 3, 25, 5, false},
        {0, 3, 25, 5, true},
    };
    // Rejected before the first assignment, so a bad preset leaves the settings unchanged.
    if (preset < 0 || preset > 3) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const Preset& p = kPresets[preset];
    finestTier = p.finest;
    patchStep = p.step;
    GradientDescentIterations = p.iterations;
    coarseTierIterations = p.iterations;
    finestTierIterations = p.iterations;
    refinementIterations = p.refinement;
    if (p.skipFinest) {
        skipFinestRefinement = 1;
    }
    return NOCTURNIX_OK;
}

int zorpDISOpticalFlowImpl::InitBuffers(int width, int height, bool useInitialFlow)
{
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // The search reads 8 x 8 patches, and the grid must fit the per-patch maps sized from the
    // finest tier by the step.
    if (patchSide != kRequiredPatchSide || patchStep < 1 || patchStep > patchSide || finestTier < 0) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // The argument checks come first, so a rejected call keeps the old buffers. From here on they
    // are gone, even if the new allocation fails.
    ReleaseBuffers();

    // A patch at the clamped position lo = B - side + 1 must start inside the bordered block.
    extensionBorder = std::max(extensionBorder, patchSide - 1);
    const int fitting = dis::chooseCoarsestTier(width, height, patchSide);
    // A fixed coarsest tier is kept but limited to what fits: with 6 fitting, 10 becomes 6 and 3
    // stays 3. The fitting value is at least -1 for side 8, so the clamp range is valid.
    if (fixedCoarsestTier != 0) {
        coarsestTier = std::clamp(coarsestTier, -1, fitting);
    } else {
        coarsestTier = fitting;
    }
    initWidth = width;
    initHeight = height;
    // Recorded after the border and coarsest tier have been adjusted, so these fields describe
    // what the buffers are really sized for.
    sizedFinestTier = finestTier;
    sizedPatchStep = patchStep;
    sizedPatchSide = patchSide;
    sizedExtensionBorder = extensionBorder;
    sizedCoarsestTier = coarsestTier;
    sizedFixedCoarsestTier = fixedCoarsestTier;
    buffersHeld = 1;

    // Lists are indexed by tier number, so entries below finestTier exist but stay empty. A
    // coarsest tier of -1 gives empty lists.
    const size_t entries = static_cast<size_t>(coarsestTier + 1);
    for (std::vector<ZImage>* list : {&i0Pyr, &i1Pyr, &i1ExtPyr, &i1ExtBlockPyr, &gradXPyr, &gradYPyr, &flowXPyr,
                                      &flowYPyr, &maskPyr}) {
        list->assign(entries, emptyImage());
    }
    if (!allocate(memPool, motionMask, width, height, ZIMAGE_FMT_GRAY8)) {
        ReleaseBuffers();
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    std::memset(motionMask.data[0], 0, static_cast<size_t>(width) * height);
    if (useInitialFlow) {
        initFlowXPyr.assign(entries, emptyImage());
        initFlowYPyr.assign(entries, emptyImage());
    }
    // A fresh set starts with a zero mask, and the mask is off until one is set.
    refinement.maskEnabled = 0;
    // An input too small for a tier is not an error: the object then holds just the motion mask.
    if (coarsestTier < 0) {
        return NOCTURNIX_OK;
    }

    const int B = extensionBorder;
    // The cap of 30 keeps the shift valid for int. Halving rounds down, so 1920 x 1080 gives 480 x
    // 270 at tier 2, then 240 x 135, then 120 x 67.
    int w = width >> std::min(finestTier, 30);
    int h = height >> std::min(finestTier, 30);
    bool ok = true;
    for (int k = finestTier; k <= coarsestTier && ok; ++k) {
        if (k == finestTier) {
            // A step no larger than the side makes this grid big enough: w = 64 and step 4 give 16
            // entries for 15 patches. A step of 9 would break it, as w = 17 needs 2 patches but
            // gets 1 entry. These maps are allocated at the finest tier, the largest one in the
            // loop.
            const int gw = w / patchStep;
            const int gh = h / patchStep;
            ok = allocate(memPool, i1Pyr[k], w, h, ZIMAGE_FMT_GRAY8);
            if (ok) {
                // The first image's finest tier: the second's descriptor over a block of its own,
                // with 256 bytes of slack after the last row.
                i0Pyr[k] = i1Pyr[k];
                // The copied descriptor still names the second image's plane, so it must be
                // replaced before anything can release both. If the allocation fails, the null
                // stored here keeps release from returning that plane twice.
                i0Pyr[k].data[0] = qelMemPoolAlloc(memPool, w * h + 256);
                ok = i0Pyr[k].data[0] != nullptr;
            }
            ok = ok && allocate(memPool, patchFlowX, gw, gh, ZIMAGE_FMT_F32) &&
                 allocate(memPool, patchFlowY, gw, gh, ZIMAGE_FMT_F32) &&
                 allocate(memPool, iterPosMap, gw, gh, ZIMAGE_FMT_GRAY8) &&
                 allocate(memPool, iterNegMap, gw, gh, ZIMAGE_FMT_GRAY8);
            for (ZImage* sum : {&patchSumXX, &patchSumYY, &patchSumXY, &patchSumX, &patchSumY}) {
                // After one failure the short circuit stops further requests, and the untouched
                // descriptors stay empty for the cleanup.
                ok = ok && allocate(memPool, *sum, gw, gh, ZIMAGE_FMT_S32);
            }
            for (ZImage* sum : {&rowSumXX, &rowSumYY, &rowSumXY, &rowSumX, &rowSumY}) {
                ok = ok && allocate(memPool, *sum, gw, h, ZIMAGE_FMT_S32);
            }
        } else {
            w /= 2;
            h /= 2;
            ok = allocate(memPool, i0Pyr[k], w, h, ZIMAGE_FMT_GRAY8) &&
                 allocate(memPool, i1Pyr[k], w, h, ZIMAGE_FMT_GRAY8);
        }
        if (ok) {
            // The call yields two descriptors: the interior w x h view and the whole block with B
            // pixels on each side. Memory is returned through the block.
            i1ExtPyr[k] = qelAllocPoolImageWithBorder(memPool, w, h, ZIMAGE_FMT_GRAY8, B, B, &i1ExtBlockPyr[k]);
            ok = i1ExtPyr[k].data[0] != nullptr;
            if (!ok) {
                // Resets whatever the failed call left in the block descriptor, so the release
                // below does not act on it.
                i1ExtBlockPyr[k] = emptyImage();
            }
        }
        ok = ok && allocate(memPool, gradXPyr[k], w, h, ZIMAGE_FMT_S16) &&
             allocate(memPool, gradYPyr[k], w, h, ZIMAGE_FMT_S16) &&
             allocate(memPool, flowXPyr[k], w, h, ZIMAGE_FMT_F32) &&
             allocate(memPool, flowYPyr[k], w, h, ZIMAGE_FMT_F32);
        if (ok) {
            // One zero row past the last: a reader of the mask never meets stale bytes after
            // the last pixel.
            ok = allocate(memPool, maskPyr[k], w, h + 1, ZIMAGE_FMT_GRAY8);
            if (ok) {
                std::memset(maskPyr[k].data[0], 0, static_cast<size_t>(w) * (h + 1));
                // The height goes back to h so that image operations see the tier's real size and
                // not the extra row.
                maskPyr[k].height = h;
            }
        }
        if (ok && useInitialFlow) {
            ok = allocate(memPool, initFlowXPyr[k], w, h, ZIMAGE_FMT_F32) &&
                 allocate(memPool, initFlowYPyr[k], w, h, ZIMAGE_FMT_F32);
        }
    }
    // One failure at any tier undoes everything, including the motion mask. The sized fields keep
    // their values, so buffersHeld tells whether memory is really there.
    if (!ok) {
        ReleaseBuffers();
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    return NOCTURNIX_OK;
}

void zorpDISOpticalFlowImpl::ReleaseBuffers()
{
    for (ZImage* image : {&patchFlowX, &patchFlowY, &iterPosMap, &iterNegMap, &patchSumXX, &patchSumYY, &patchSumXY,
                          &patchSumX, &patchSumY, &rowSumXX, &rowSumYY, &rowSumXY, &rowSumX, &rowSumY, &motionMask}) {
        releaseImage(memPool, *image);
    }
    // Every entry that holds a plane is returned, whatever the tier fields say now. The interior
    // view of the bordered block is not a block of its own.
    for (ZImage& interior : i1ExtPyr) {
        interior.data[0] = nullptr;
    }
    i1ExtPyr.clear();
    for (std::vector<ZImage>* list : {&i0Pyr, &i1Pyr, &i1ExtBlockPyr, &gradXPyr, &gradYPyr, &flowXPyr, &flowYPyr,
                                      &maskPyr, &initFlowXPyr, &initFlowYPyr}) {
        releaseList(memPool, *list);
    }
    buffersHeld = 0;
}

int zorpDISOpticalFlowImpl::setMotionMask(ZImage mask)
{
    // Another pixel format is ignored and reported as OK, leaving the current mask and its enabled
    // state in place.
    if (mask.dataType != ZIMAGE_FMT_GRAY8) {
        return NOCTURNIX_OK;
    }
    // Set the mask after InitBuffers, which clears the mask plane and switches it off again.
    refinement.maskEnabled = 1;
    return qelCopyImage(&motionMask, &mask);
}

int zorpDISOpticalFlowImpl::getDownScaleFlow(ZImage u, ZImage v)
{
    // Covers released buffers and inputs with too few tiers. A 64 x 48 input has coarsest tier 1
    // and so two entries; with finestTier 2 InitBuffers succeeds, but there is no flow to read.
    if (finestTier < 0 || static_cast<size_t>(finestTier) >= flowXPyr.size() ||
        static_cast<size_t>(finestTier) >= flowYPyr.size()) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // The descriptors are passed by value, but the pixels go to the caller's planes. If this copy
    // fails, v is not touched.
    const int ret = qelCopyImage(&u, &flowXPyr[finestTier]);
    if (ret != 0) {
        return ret;
    }
    return qelCopyImage(&v, &flowYPyr[finestTier]);
}

extern "C" VersionInfo qelDisGetVersion(void)
{
    static const VersionInfo kVersion = {3, 0, 50, "qelDis_3.0.50", "Mar  1 2022"};
    return kVersion;
}
