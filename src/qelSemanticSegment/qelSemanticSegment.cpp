/*
 * Finds the sky in an NV21 frame by running a segmentation library on it and rewriting the
 * library's mask in place. initMemory opens the handle that the segmentation calls need and
 * unInitMemory closes it; both keep their state in skySegHandle, where null means closed.
 * segmentSky checks the format, then segmentSkyU8 checks the geometry, fills the mask, calls the
 * library and thresholds the result. One buffer serves as library output and final mask, so fill,
 * library call and threshold pass must stay in that order.
 */
#include "qelSemanticSegment/qelSemanticSegment.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "android_log.h"
#include "nocturnix/nocturnix_status.h"
#include "paraManager/paramanager.h"
#include "qelSemanticSegment/segment_mask_rows.h"
#include "sky_seg_night.h"
#include "threading/worker_pool.h"
#include "utils/check_log.h"
#include "utils/step_timer.h"

namespace {

void logTaggedLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logTaggedLine(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    nocturnix::vlogTagged(ANDROID_LOG_DEBUG, false, fmt, args);
    va_end(args);
}

} // namespace

void formatSegmentStepLabel(char* buffer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The size is fixed here and not passed in: buffer must have room for kStepLabelSize
    // characters, and a longer label is cut but still terminated.
    std::vsnprintf(buffer, nocturnix::kStepLabelSize, format, args);
    va_end(args);
}

qelSemanticSegment::qelSemanticSegment()
{
    bigCoresTaskPool = nullptr;
    memPool = nullptr;
    allCoresTaskPool = nullptr;
    skySegHandle = nullptr;
}

qelSemanticSegment::~qelSemanticSegment() { (void)unInitMemory(); }

int qelSemanticSegment::initMemory()
{
    static nocturnix::StepTimerSite site;
    const nocturnix::StepTimer timer;
    if (paramBlock == nullptr) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const SkyOptParams& params = skyOptParamsOf(*paramBlock);
    const SkySegVersion version = sky_seg_night_version();
    // A null pointer for %s is undefined behaviour, so a missing version text is logged as an
    // empty one.
    const char* versionText = version.versionText != nullptr ? version.versionText : "";
    // "%s %s\n" under the tag; on standard output the text and one more newline.
    logTaggedLine("%s %s\n", versionText, params.skySegPath);
    // A handle that is already open is kept, so a repeated call opens nothing new and does not
    // apply changed parameters.
    if (skySegHandle == nullptr) {
        SkySegConfig config{};
        config.threadNum = params.skySegThreadNum;
        config.performanceMode = params.skySegPerformance;
        config.modelPath = params.skySegPath;
        skySegHandle = sky_seg_night_init(&config);
        if (skySegHandle == nullptr) {
            config.modelPath = nullptr;
            skySegHandle = sky_seg_night_init(&config);
            if (skySegHandle == nullptr) {
                CHECK_ERROR_LOG();
                return NOCTURNIX_ERR_SEGMENT_OPEN;
            }
        }
    }
    char label[nocturnix::kStepLabelSize];
    formatSegmentStepLabel(label, "%s", "(NocturnixV2)------initMemory");
    timer.finish(site, label);
    return NOCTURNIX_OK;
}

int qelSemanticSegment::unInitMemory()
{
    static nocturnix::StepTimerSite site;
    const nocturnix::StepTimer timer;
    if (skySegHandle != nullptr) {
        const int ret = sky_seg_night_uninit(skySegHandle);
        if (ret != 0) {
            CHECK_ERROR_CODE_LOG(ret);
            return ret;
        }
        // Cleared after a successful close, so that a second call such as the destructor's does
        // not close the handle twice and segmentSkyU8 refuses to run.
        skySegHandle = nullptr;
    }
    char label[nocturnix::kStepLabelSize];
    formatSegmentStepLabel(label, "%s", "(NocturnixV2)------unInitMemory");
    timer.finish(site, label);
    return NOCTURNIX_OK;
}

int qelSemanticSegment::segmentSky(const ZImage& input, ZImage& mask, int32_t orientation)
{
    static nocturnix::StepTimerSite site;
    const nocturnix::StepTimer timer;
    if (input.dataType != ZIMAGE_FMT_NV21) {
        CHECK_ERROR_CODE_LOG(NOCTURNIX_ERR_UNSUPPORTED);
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    const int ret = segmentSkyU8(input, mask, orientation);
    if (ret != 0) {
        CHECK_ERROR_CODE_LOG(ret);
        return ret;
    }
    char label[nocturnix::kStepLabelSize];
    formatSegmentStepLabel(label, "%s", "(NocturnixV2)------segmentSky");
    timer.finish(site, label);
    return NOCTURNIX_OK;
}

int qelSemanticSegment::segmentSkyU8(const ZImage& input, ZImage& mask, int32_t orientation)
{
    if (skySegHandle == nullptr) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (input.height % 4 != 0) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    if (input.width % 4 != 0) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    // The mask is written in place through its descriptor: it must be there and hold the frame.
    if (input.data[0] == nullptr || mask.data[0] == nullptr || mask.width != input.width ||
        mask.height != input.height || mask.stride[0] < mask.width) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    SkySegSettings settings{};
    settings.orientation = orientation;
    // paramBlock has to stay set for as long as the handle is in use: initMemory tests it, and the
    // threshold is read from it again on this call.
    settings.threshold = static_cast<float>(skyOptParamsOf(*paramBlock).skySegThreshold);
    SkySegOutput output{};
    output.mask = mask;
    // A failing call may leave the mask unwritten: it then reads as no sky.
    // Both mask passes run in bands of rows on the shared worker pool.
    const size_t rows = mask.height > 0 ? static_cast<size_t>(mask.height) : 0;
    // Rows lie stride bytes apart while width bytes are handled, so padding at the end of a row is
    // neither filled nor thresholded.
    auto maskRow = [&](size_t y) { return static_cast<uint8_t*>(mask.data[0]) + y * mask.stride[0]; };
    parallelForFunction(rows, 64, [&](size_t, size_t start, size_t count) {
        for (size_t y = start; y < start + count; ++y) {
            // 255 is not below the kernel's limit of 127, so a byte the library leaves untouched
            // ends up as 0.
            std::memset(maskRow(y), 255, static_cast<size_t>(mask.width));
        }
    });
    const int ret = sky_seg_night_process(skySegHandle, &input, &settings, &output);
    if (ret != 0) {
        nocturnix::checkSegmentFail(__FILE__, __LINE__);
    }
    const auto toSky = pickSegmentToSkyMaskRow().get();
    parallelForFunction(rows, 64, [&](size_t, size_t start, size_t count) {
        for (size_t y = start; y < start + count; ++y) {
            // Source and destination are the same row, which works because the kernel reads a
            // position before writing it and does not look at neighbouring bytes.
            toSky(maskRow(y), maskRow(y), mask.width);
        }
    });
    return NOCTURNIX_OK;
}
