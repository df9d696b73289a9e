/*
 * Runs the sky stage on one frame: the output first becomes a copy of the input, then a YUV or a
 * raw road builds a segmentation image, derives the sky mask, tone-maps a working copy and blends
 * it back through the mask. The roads write to the output only in their last step, so an abort,
 * too little sky or a failing step before it leaves the plain copy there. Temporaries come from
 * the stage's memory pool and are freed with their scope. An abort is a flag polled between steps.
 */
#include "skyOptimization/sky_optimization.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "android_log.h"
#include "bmpWrite/yuv16_convert.h"
#include "nocturnix/nocturnix_status.h"
#include "paraManager/paramanager.h"
#include "qelBase/qel_image_buffer.h"
#include "skyOptimization/sky_blend_rows.h"
#include "threading/worker_pool.h"
#include "utils/check_log.h"
#include "utils/image_util.h"
#include "utils/step_timer.h"

// A failing step is logged with its code at the line of the call and ends the run with it.
#define SKY_RUN_STEP(call)                                                                                             \
    do {                                                                                                               \
        const int stepRet = (call);                                                                                    \
        if (stepRet != 0) {                                                                                            \
            CHECK_ERROR_CODE_LOG(stepRet);                                                                             \
            return stepRet;                                                                                            \
        }                                                                                                              \
    } while (0)

// A temporary that cannot be allocated ends the run with 3.
#define SKY_TEMPORARY(temp, w, h, format)                                                                              \
    do {                                                                                                               \
        if (!(temp).allocate((w), (h), (format))) {                                                                    \
            CHECK_ERROR_PLAIN_LOG();                                                                                   \
            return NOCTURNIX_ERR_ARGUMENT;                                                                             \
        }                                                                                                              \
    } while (0)

// Abort test: the temporaries go with their scope and the run ends with 0.
#define SKY_ABORT_POINT()                                                                                              \
    do {                                                                                                               \
        if (abortRequested()) {                                                                                        \
            return NOCTURNIX_OK;                                                                                       \
        }                                                                                                              \
    } while (0)

// The buffer must hold at least kStepLabelSize bytes, because that size is assumed and not passed
// in; a longer text is cut and still terminated.
void formatSkyStepLabel(char* buffer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, nocturnix::kStepLabelSize, format, args);
    va_end(args);
}

namespace {

// One pool image without border, freed when it goes out of scope or on reset.
class PoolImage {
public:
    // The pool is borrowed, so it must outlive this object, whose destructor hands the memory back
    // to it.
    explicit PoolImage(qelMemPool* pool) : pool_(pool) {}
    ~PoolImage() { reset(); }
    PoolImage(const PoolImage&) = delete;
    PoolImage& operator=(const PoolImage&) = delete;

    // Drops whatever image was held before, so one object can be reused. A false return means
    // `image` has no data and must not be worked on.
    bool allocate(int width, int height, uint32_t format)
    {
        reset();
        // Two descriptors are kept: `image` is what the steps work on, `full_` is what the pool
        // needs for the free.
        image = qelAllocPoolImageWithBorder(pool_, width, height, format, 0, 0, &full_);
        return image.data[0] != nullptr;
    }
    void reset()
    {
        if (full_.data[0] != nullptr) {
            qelFreePoolImageWithBorder(pool_, &full_);
        }
        // Clearing both descriptors makes a second reset harmless: the roads reset early and the
        // destructor resets again, yet the memory is freed once.
        full_ = ZImage{};
        image = ZImage{};
    }

    ZImage image{};

private:
    qelMemPool* pool_;
    ZImage full_{};
};

// First plane present with a stride that holds a row of `bytesPerSample` samples.
bool holdsRows(const ZImage& image, int plane, int64_t rowBytes)
{
    return image.data[plane] != nullptr && image.stride[plane] >= rowBytes;
}

// The run's two descriptors: the same format and size; for the stage's own formats, planes whose
// strides hold a row (16-bit YUV: the chroma plane of interleaved 16-bit pairs too).
bool descriptorsFit(const ZImage& input, const ZImage& output)
{
    if (input.dataType != output.dataType || input.width != output.width || input.height != output.height ||
        input.width < 1 || input.height < 1) {
        return false;
    }
    if (input.dataType != ZIMAGE_FMT_U16 && input.dataType != ZIMAGE_FMT_YUV420SP16_SHOT) {
        return true; // refused by format after the copy
    }
    // Bytes of one row, computed in 64 bits so that a huge width cannot overflow. The same figure
    // serves the chroma plane: a width of 4000 has 2000 pairs of 4 bytes, 8000 bytes, just like
    // its luma row.
    const int64_t row = 2LL * input.width;
    for (const ZImage* image : {&input, &output}) {
        if (!holdsRows(*image, 0, row)) {
            return false;
        }
        if (image->dataType == ZIMAGE_FMT_YUV420SP16_SHOT && !holdsRows(*image, 1, row)) {
            return false;
        }
    }
    return true;
}

void logRatioLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logRatioLine(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    nocturnix::vlogTagged(ANDROID_LOG_DEBUG, false, fmt, args);
    va_end(args);
}

// Borrowed pointers for one blend. The struct lives on the stack of doAlphaBlendingOp2, so no row
// task may still be using it when that method returns.
struct AlphaBlendContext {
    const ZImage* processed;
    const ZImage* source;
    ZImage* destination;
    const ZImage* mask;
    AlphaBlendRowFn kernel;
};

// The roads of one run; `process` has copied the input into the output and checked the format.
class SkyRoads {
public:
    // Keeps references only, so an instance must not outlive the process call whose images it was
    // given.
    SkyRoads(CSkyOptimization& stage, const ZImage& input, ZImage& output)
        : s_(stage), in_(input), out_(output)
    {
    }

    int yuv();
    int raw(bool unprocessed);

private:
    // Relaxed order is enough because the flag stands alone: no other data is published through
    // it, and a late sighting merely delays the stop to the next abort point.
    bool abortRequested() const { return s_.abortFlag.load(std::memory_order_relaxed) != 0; }
    // Frames are worked in 2 x 2 cells and segmented in 4 x 4 blocks.
    bool sidesFit() const { return in_.width % 4 == 0 && in_.height % 4 == 0; }

    CSkyOptimization& s_;
    const ZImage& in_;
    ZImage& out_;
};

// Works on the luma plane alone. The extracted luma stays the untouched original while `toned`
// takes the curve, and the blend then mixes the two by the mask.
int SkyRoads::yuv()
{
    s_.dumpImage(&in_, 0, 1, "_skyOptInput");
    s_.dumpImage(&in_, 8, 1, "_skyOptInput");
    // Each side must be a multiple of 4: a width of 4002 leaves 2 and is refused, with the output
    // already holding the input copy.
    if (!sidesFit()) {
        CHECK_ERROR_CODE_LOG(NOCTURNIX_ERR_UNSUPPORTED);
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    // Declared before the first step so that the early returns hidden in the SKY_ macros still
    // free what was allocated.
    PoolImage luma(s_.memPool);
    PoolImage mask(s_.memPool);
    PoolImage nv21(s_.memPool);
    PoolImage toned(s_.memPool);
    SKY_TEMPORARY(luma, in_.width, in_.height, ZIMAGE_FMT_U16);
    SKY_TEMPORARY(mask, out_.width, out_.height, ZIMAGE_FMT_GRAY8);
    SKY_TEMPORARY(nv21, in_.width, in_.height, ZIMAGE_FMT_NV21);

    SKY_RUN_STEP(s_.doYUVU16_2NV12(in_, nv21.image, &luma.image));
    SKY_RUN_STEP(s_.computeSkyMask(nv21.image, mask.image));
    float ratio = 0.0f;
    SKY_RUN_STEP(CSkyOptimization::computeSkyAreaRatio(mask.image, ratio));
    SKY_ABORT_POINT();
    // Written as a negated >= so that a NaN ratio also counts as too little sky. In a 4000 x 3000
    // frame the limit is 12000 sky pixels, which is 3000 hits of the every-second-pixel count. The
    // raw road has no such test.
    if (!(static_cast<double>(ratio) >= 0.001)) {
        return NOCTURNIX_OK; // too little sky: the output keeps the copy
    }
    SKY_RUN_STEP(s_.refineSkyMask(nv21.image, mask.image, 4));
    // The refinement is the last reader of the segmentation image; releasing it here returns its
    // memory before `toned` is allocated.
    nv21.reset();
    SKY_ABORT_POINT();

    SKY_TEMPORARY(toned, luma.image.width, luma.image.height, ZIMAGE_FMT_U16);
    // The tone map changes its target, while both it and the blend still read the original luma,
    // so the curve needs a separate copy.
    SKY_RUN_STEP(copyImageByFormat(&toned.image, &luma.image));
    SKY_RUN_STEP(s_.applyYUVSkyToneMap(toned.image, mask.image, luma.image));
    SKY_ABORT_POINT();
    // Luma is source and destination at once. Each row task reads and writes the same row, so no
    // row sees another's blended result.
    SKY_RUN_STEP(s_.doAlphaBlending(toned.image, luma.image, mask.image, luma.image));
    // The blended luma replaces the output's luma plane; its chroma keeps the input's.
    (void)copyImageByFormat(&out_, &luma.image);

    mask.reset();
    luma.reset();
    toned.reset();
    s_.dumpImage(&out_, 0, 1, "_skyOptOutput");
    s_.dumpImage(&out_, 8, 1, "_skyOptOutput");
    return NOCTURNIX_OK;
}

// The segmentation image yields the sky and star masks first; only then is a raw copy denoised,
// tone-mapped and blended over the output. `unprocessed` selects the conversion and the matching
// tone map, and the two choices must stay paired.
int SkyRoads::raw(bool unprocessed)
{
    s_.dumpImage(&in_, 11, 1, "_skyOptInput");
    s_.dumpImage(&in_, 9, 1, "_skyOptInput");
    if (!sidesFit()) {
        CHECK_ERROR_CODE_LOG(NOCTURNIX_ERR_UNSUPPORTED);
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    PoolImage shading(s_.memPool); // unprocessed raw only
    PoolImage work(s_.memPool);    // the working raw
    PoolImage luma(s_.memPool);
    PoolImage sky(s_.memPool);
    PoolImage stars(s_.memPool);
    PoolImage nv21(s_.memPool);
    if (unprocessed) {
        SKY_TEMPORARY(shading, in_.width, in_.height, ZIMAGE_FMT_F32);
    }
    SKY_TEMPORARY(work, in_.width, in_.height, ZIMAGE_FMT_U16);
    SKY_TEMPORARY(luma, in_.width, in_.height, ZIMAGE_FMT_U16);
    SKY_TEMPORARY(sky, out_.width, out_.height, ZIMAGE_FMT_GRAY8);
    SKY_TEMPORARY(stars, out_.width, out_.height, ZIMAGE_FMT_GRAY8);
    SKY_TEMPORARY(nv21, in_.width, in_.height, ZIMAGE_FMT_NV21);

    if (unprocessed) {
        SKY_RUN_STEP(s_.computeShadingData(&shading.image));
        // The working raw is only the soft ISP's scratch here; it becomes the raw copy below.
        SKY_RUN_STEP(s_.doSoftISPRaw2NV12(&in_, &shading.image, &work.image, &nv21.image, &luma.image));
    } else {
        SKY_RUN_STEP(s_.doProcessedRaw2NV12(&in_, &nv21.image, &luma.image));
    }
    // Comes before the segmentation so that the mask, its refinement and the star search all see
    // the brightened image. The luma used later by the tone map is a separate image and is not
    // passed here.
    SKY_RUN_STEP(s_.applyBrightness(nv21.image, 8, 36.0f / 255.0f));
    SKY_RUN_STEP(s_.computeSkyMask(nv21.image, sky.image));
    SKY_RUN_STEP(s_.refineSkyMask(nv21.image, sky.image, 1));
    // Needs the refined sky mask, and is the last reader of nv21, which can then be released.
    SKY_RUN_STEP(s_.computeStarMask(nv21.image, sky.image, stars.image));
    nv21.reset();
    SKY_ABORT_POINT();

    // The output still equals the input at this point. The copy must follow the soft ISP, which
    // would otherwise overwrite it.
    SKY_RUN_STEP(copyImageByFormat(&work.image, &out_));
    SKY_RUN_STEP(s_.applyRawSkyDenoise(&work.image, &sky.image, &stars.image));
    SKY_ABORT_POINT();
    if (unprocessed) {
        SKY_RUN_STEP(s_.applyRawSkyToneMap(work.image, sky.image, luma.image));
    } else {
        SKY_RUN_STEP(s_.applyProcessRawSkyToneMap(work.image, sky.image, luma.image));
    }
    SKY_ABORT_POINT();
    // The output serves as source and destination: where the mask is 0 it keeps the input's raw,
    // and where it is 255 it takes the processed sky.
    SKY_RUN_STEP(s_.doAlphaBlending(work.image, out_, sky.image, out_));

    stars.reset();
    sky.reset();
    luma.reset();
    work.reset();
    shading.reset();
    s_.dumpImage(&out_, 11, 1, "_skyOptOutput");
    s_.dumpImage(&out_, 9, 1, "_skyOptOutput");
    return NOCTURNIX_OK;
}

} // namespace

// The pools start out null and must be set before process allocates temporaries. The shading table
// and colour matrix are copied into members, so changing them on one instance leaves the built-in
// constants alone.
CSkyOptimization::CSkyOptimization()
{
    bigCoresTaskPool = nullptr;
    memPool = nullptr;
    allCoresTaskPool = nullptr;
    abortFlag.store(0, std::memory_order_relaxed);
    std::memset(toneLut, 0, sizeof(toneLut));
    shadingNormalizer = 1.0f;
    std::memcpy(defaultShadingTable, kDefaultShadingTable, sizeof(defaultShadingTable));
    std::memcpy(colorMatrix, kSkyColorMatrix, sizeof(colorMatrix));
}

int CSkyOptimization::initMemory()
{
    const int ret = setBayerLayout(bayerLayout);
    if (ret != 0) {
        CHECK_ERROR_CODE_LOG(ret);
        return ret;
    }
    // The flag is cleared here and not in process: an abort stays in force for later runs until
    // the next successful initMemory, and one requested before this line is dropped.
    abortFlag.store(0, std::memory_order_relaxed);
    return NOCTURNIX_OK;
}

// Only raises the flag and returns without waiting. A running step finishes first, and once the
// last abort point is passed the blend still completes.
int CSkyOptimization::abort()
{
    abortFlag.store(1, std::memory_order_relaxed);
    return NOCTURNIX_OK;
}

// Checks the arguments, copies the frame, then picks the road by data type. An unsupported format
// is refused after the copy, so the caller gets the error code together with a filled output.
int CSkyOptimization::process(const ZImage& input, ZImage& output)
{
    if (input.data[0] == nullptr) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (output.data[0] == nullptr) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // Checked whole before the copy touches the output.
    if (!descriptorsFit(input, output) || paramBlock == nullptr) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // The copy function takes a non-const source, hence the cast; the input is meant to be read
    // only.
    const int ret = copyImageByFormat(&output, const_cast<ZImage*>(&input));
    if (ret != 0) {
        CHECK_ERROR_CODE_LOG(ret);
        return ret;
    }
    SkyRoads roads(*this, input, output);
    if (input.dataType == ZIMAGE_FMT_YUV420SP16_SHOT) {
        return roads.yuv();
    }
    if (input.dataType == ZIMAGE_FMT_U16) {
        // For 16-bit raw the data type does not tell the two kinds apart, so the parameter does: 1
        // takes the unprocessed road, 0 the processed one, and other values fall through to the
        // refusal below.
        const int inputFormat = skyOptParamsOf(*paramBlock).inputFormat;
        if (inputFormat == 1 || inputFormat == 0) {
            return roads.raw(inputFormat == 1);
        }
    }
    CHECK_ERROR_CODE_LOG(NOCTURNIX_ERR_UNSUPPORTED);
    return NOCTURNIX_ERR_UNSUPPORTED;
}

// Makes the 8-bit image in two passes, conversion and then chroma swap, and optionally keeps the
// full 16-bit luma, which the YUV road later tone-maps at its original precision.
int CSkyOptimization::doYUVU16_2NV12(const ZImage& input, ZImage& nv21, ZImage* luma)
{
    static nocturnix::StepTimerSite site;
    const nocturnix::StepTimer timer;
    // The image arrives tagged NV21 from the pool; the tag is set to NV12 for the conversion, and
    // the swap must come after it.
    nv21.dataType = ZIMAGE_FMT_NV12;
    (void)convertYuv16ToNv12(&input, &nv21);
    (void)swapNv12ToNv21(&nv21);
    if (luma != nullptr) {
        // The row's 16-bit luma samples (the luma has the input's width).
        const size_t rowBytes = static_cast<size_t>(luma->width) * 2;
        // Clamped to the shorter image so that neither is overrun, and to 0 because a negative
        // count would become enormous as size_t.
        const int rows = std::max(0, std::min(input.height, luma->height));
        parallelForFunction(static_cast<size_t>(rows), 32, [&](size_t, size_t start, size_t count) {
            for (size_t y = start; y < start + count; ++y) {
                // Copied row by row, since the two images may have different strides; the row
                // ranges do not overlap, so the workers need no locking.
                std::memcpy(static_cast<uint8_t*>(luma->data[0]) + y * luma->stride[0],
                            static_cast<const uint8_t*>(input.data[0]) + y * input.stride[0], rowBytes);
            }
        });
    }
    dumpImage(&nv21, 0, 1, "imgRGB");
    char label[nocturnix::kStepLabelSize];
    formatSkyStepLabel(label, "%s", "(NocturnixV2)---- doYUVU16_2NV12");
    timer.finish(site, label);
    return NOCTURNIX_OK;
}

// Estimates the share from one pixel in each 2 x 2 cell. This is exact in weight for even sides,
// which the road has already made sure of.
int CSkyOptimization::computeSkyAreaRatio(const ZImage& mask, float& ratio)
{
    uint32_t count = 0;
    if (mask.width >= 1 && mask.height >= 1) {
        for (int y = 0; y < mask.height; y += 2) {
            const uint8_t* row = static_cast<const uint8_t*>(mask.data[0]) + static_cast<size_t>(y) * mask.stride[0];
            for (int x = 0; x < mask.width; x += 2) {
                // The shift gives 1 for 128 to 255 and 0 below: 200 >> 7 is 1, 127 >> 7 is 0. This
                // counts without a branch.
                count += row[x] >> 7;
            }
        }
    }
    const int area = mask.width * mask.height;
    // Each hit stands for 4 pixels: an 8 x 8 mask has 16 samples, and 4 hits give 4 * 4 / 64 =
    // 0.25. An empty mask gives 0 / 0, a NaN.
    ratio = static_cast<float>(static_cast<double>(count) * 4.0 / static_cast<double>(area));
    logRatioLine("SkyAreaRatio: %f", static_cast<double>(ratio));
    return NOCTURNIX_OK;
}

int CSkyOptimization::doAlphaBlending(const ZImage& processed, const ZImage& source, const ZImage& mask, ZImage& dst)
{
    return doAlphaBlendingOp2(processed, source, mask, dst);
}

// Validates the four images, then blends one row per pool task. The destination sets the size:
// larger inputs are accepted and only their top-left part is used. Source and destination may be
// the same image.
int CSkyOptimization::doAlphaBlendingOp2(const ZImage& processed, const ZImage& source, const ZImage& mask,
                                         ZImage& dst)
{
    static nocturnix::StepTimerSite site;
    const nocturnix::StepTimer timer;
    if (dst.dataType != ZIMAGE_FMT_U16) {
        CHECK_ERROR_CODE_LOG(NOCTURNIX_ERR_UNSUPPORTED);
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    // Every row of the four images is read over the destination's width.
    const int64_t row16 = 2LL * dst.width;
    if (dst.width < 1 || dst.height < 1 || !holdsRows(dst, 0, row16)) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    for (const ZImage* image : {&processed, &source, &mask}) {
        // The mask has one byte per pixel and the other images two, so for a width of 4000 the
        // mask stride must reach 4000 and the others 8000.
        const int64_t row = image == &mask ? dst.width : row16;
        if (image->width < dst.width || image->height < dst.height || !holdsRows(*image, 0, row)) {
            CHECK_ERROR_LOG();
            return NOCTURNIX_ERR_ARGUMENT;
        }
    }
    // The initialisers follow the field order of AlphaBlendContext, where the destination precedes
    // the mask, unlike in this method's parameters.
    AlphaBlendContext context{&processed, &source, &dst, &mask, alphaBlendRowVector};
    sharedPoolRun1D(sharedWorkerPool(), alphaBlendRowTask, &context, static_cast<size_t>(dst.height));
    char label[nocturnix::kStepLabelSize];
    formatSkyStepLabel(label, "%s", "(NocturnixV2)-- doAlphaBlendingOp2");
    timer.finish(site, label);
    return NOCTURNIX_OK;
}

// Touches only its own row and keeps no per-worker state, so rows can run in any order and the
// worker index is unused.
void CSkyOptimization::alphaBlendRowTask(size_t worker, void* context, size_t row)
{
    (void)worker;
    const AlphaBlendContext& c = *static_cast<const AlphaBlendContext*>(context);
    auto row16 = [row](const ZImage& image) {
        // Strides are in bytes, so the row offset is added to a byte pointer before the cast to
        // 16-bit samples.
        return reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(image.data[0]) + row * image.stride[0]);
    };
    const uint8_t* mask = static_cast<const uint8_t*>(c.mask->data[0]) + row * c.mask->stride[0];
    c.kernel(row16(*c.processed), row16(*c.source), mask, row16(*c.destination), c.destination->width);
}
