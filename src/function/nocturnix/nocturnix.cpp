/*
 * Runs the sky optimization stage on a shot and keeps what it needs between shots: the parameter
 * block and a large memory pool. create must come first, since it makes the block that setParam
 * writes to; initMemory then sizes the pool from the width and height stored there. checkInput
 * compares a shot with those settings, updateParams interpolates the parameters for its ISO and
 * DRC gain, and process hands the block to the stage and runs it on the first frame. The last two
 * read processInput, which must be filled beforehand. destroy releases the pool and the block.
 */
#include "function/nocturnix/nocturnix.h"

#include <climits>
#include <cstring>

#include "android_log.h"
#include "utils/step_timer.h"
#include "qelBase/qel_mem_static.h"
#include "utils/check_log.h"

namespace nocturnix {

// Gives the pool's byte count at about 25.2 bytes per pixel: 4000 x 3000 needs 302400000. On
// failure *size is left untouched.
bool computePoolSize(int width, int height, int* size)
{
    if (width < 1 || height < 1 || size == nullptr) {
        return false;
    }
    const double bytes = static_cast<double>(static_cast<unsigned>(width)) * 25.200000000000003 *
                         static_cast<double>(static_cast<unsigned>(height));
    // The limit is tested on the double because converting a value beyond int's range is
    // undefined. 10000 x 8000 needs 2016000000 bytes and passes; 10000 x 9000 needs 2268000000 and
    // is refused.
    if (!(bytes < 2147483648.0)) {
        return false;
    }
    *size = static_cast<int>(bytes);
    return true;
}

} // namespace nocturnix

namespace {

// Keys that setParam accepts. 0x606 to 0x609 are not among them and end in its refusal branch.
constexpr int kKeySecondDumpFolder = 0x601;
constexpr int kKeyDumpFolder = 0x602;
constexpr int kKeyWidth = 0x603;
constexpr int kKeyHeight = 0x604;
constexpr int kKeyFrameCount = 0x605;
constexpr int kKeyInputFormat = 0x60a;
constexpr size_t kFolderSize = 256;

void logRefusedKey(const ParamBlock* block)
{
    // Without a block there is no debug level to consult, so nothing is logged; a negative level
    // silences the line as well.
    if (block != nullptr && block->controlBlock.debugLevel >= 0) {
        nocturnix::logTagged(ANDROID_LOG_ERROR, "user parameter key is out of range\n");
    }
}

// Copies a folder name of at most 255 characters with its terminator; false when longer.
bool storeFolder(char (&folder)[kFolderSize], const void* value)
{
    const char* text = static_cast<const char*>(value);
    // The scan stops after 256 bytes, so text with no terminator in that span is refused without
    // being read further. A refused name leaves the old folder in place.
    const size_t len = strnlen(text, kFolderSize);
    if (len >= kFolderSize) {
        return false;
    }
    std::memcpy(folder, text, len + 1);
    return true;
}

// A first plane that holds `width` 16-bit samples per row.
bool strideHolds16BitRow(int stride, int width)
{
    // Both sides are widened to 64 bits so that doubling a large width cannot overflow. A width of
    // 4000 needs a stride of at least 8000 bytes.
    return static_cast<int64_t>(stride) >= 2 * static_cast<int64_t>(width);
}

} // namespace

int CNocturnix::create(const char* tuningFilePath)
{
    // A repeated call starts over with a new block, so every value given through setParam is lost
    // and must be set again. The memory pool is not touched here.
    if (paramBlock != nullptr) {
        qelMemFree(paramBlock);
        paramBlock = nullptr;
    }
    auto* block = static_cast<ParamBlock*>(qelMemAlloc(static_cast<int>(sizeof(ParamBlock))));
    if (block == nullptr) {
        nocturnix::checkError(__FILE__, nocturnixLine::kCreateNoBlock);
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    // Fields that the tuning file does not set must read as zero, not as leftover heap contents.
    std::memset(static_cast<void*>(block), 0, sizeof(ParamBlock));
    // The block is stored before the tuning file is loaded, so after a failed load it still
    // belongs to this object and destroy or the next create frees it.
    paramBlock = block;
    const int ret = CParaManager::loadTuningFile(tuningFilePath, paramBlock);
    if (ret != 0) {
        nocturnix::checkErrorCode(__FILE__, nocturnixLine::kCreateTuningFailed, ret);
        return ret;
    }
    // Cleared after the load, so that size and frame count come from the caller and not from the
    // tuning data. Until setParam supplies them, initMemory refuses to run unless bypass is on.
    paramBlock->imageNum = 0;
    paramBlock->imageHeight = 0;
    paramBlock->imageWidth = 0;
    return NOCTURNIX_OK;
}

int CNocturnix::destroy()
{
    // Pool and block are each nulled once released, so a second destroy finds nothing to free.
    unInitMemory();
    if (paramBlock != nullptr) {
        qelMemFree(paramBlock);
        paramBlock = nullptr;
    }
    return NOCTURNIX_OK;
}

// Needs create first and then, unless bypass is on, the width, height and frame count from
// setParam. It can be called again after a size change and replaces the pool.
int CNocturnix::initMemory()
{
    if (paramBlock == nullptr) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // Bypass needs no pool, so success is reported before the sizes are looked at; a pool from an
    // earlier call stays as it is.
    if (paramBlock->controlBlock.bypassEn > 0) {
        return NOCTURNIX_OK;
    }
    if (paramBlock->imageNum < 1) {
        nocturnix::checkError(__FILE__, nocturnixLine::kInitNoFrameCount);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (paramBlock->imageWidth < 1) {
        nocturnix::checkError(__FILE__, nocturnixLine::kInitNoWidth);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (paramBlock->imageHeight < 1) {
        nocturnix::checkError(__FILE__, nocturnixLine::kInitNoHeight);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    int size = 0;
    // The size is worked out before the old pool goes, so refused dimensions leave that pool
    // usable. If the creation below fails, no pool is left.
    if (!nocturnix::computePoolSize(paramBlock->imageWidth, paramBlock->imageHeight, &size)) {
        nocturnix::checkError(__FILE__, nocturnixLine::kInitNoPool);
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    unInitMemory();
    memPool = qelMemPoolCreate(size, "MEM_MGR", 0);
    if (memPool == nullptr) {
        nocturnix::checkError(__FILE__, nocturnixLine::kInitNoPool);
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    // Fault the pool's pages in now (contents kept), so the handle's first shot does not pay for
    // hundreds of megabytes of first touches.
    auto* page = static_cast<volatile unsigned char*>(memPool->pMemHead);
    // One access per 4096 bytes reaches each page of that size or larger: a total of 10000 touches
    // offsets 0, 4096 and 8192. The volatile pointer keeps the compiler from dropping a store that
    // changes nothing.
    for (long long i = 0; i < memPool->lTotal; i += 4096) {
        page[i] = page[i];
    }
    return NOCTURNIX_OK;
}

int CNocturnix::unInitMemory()
{
    if (memPool != nullptr) {
        qelMemPoolDestroy(memPool);
        memPool = nullptr;
    }
    return NOCTURNIX_OK;
}

// The key decides how value is read: as terminated text for the two folder keys, as an int for the
// others. The data is copied into the block, so the caller's buffer is not needed afterwards.
int CNocturnix::setParam(int key, void* value)
{
    if (value == nullptr) {
        nocturnix::checkError(__FILE__, nocturnixLine::kSetParamNoValue);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (paramBlock == nullptr) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    switch (key) {
    case kKeySecondDumpFolder:
        if (!storeFolder(paramBlock->controlBlock.secondDumpFolder, value)) {
            nocturnix::checkError(__FILE__, nocturnixLine::kSecondDumpFolderTooLong);
            return NOCTURNIX_ERR_ARGUMENT;
        }
        return NOCTURNIX_OK;
    case kKeyDumpFolder:
        if (!storeFolder(paramBlock->controlBlock.dumpFolder, value)) {
            nocturnix::checkError(__FILE__, nocturnixLine::kDumpFolderTooLong);
            return NOCTURNIX_ERR_ARGUMENT;
        }
        return NOCTURNIX_OK;
    case kKeyWidth:
    case kKeyHeight:
    case kKeyFrameCount: {
        const int v = *static_cast<const int*>(value);
        // Only zero is refused at this point. A negative number such as -5 is stored, and
        // initMemory rejects it later when bypass is off.
        if (v == 0) {
            nocturnix::checkError(__FILE__, key == kKeyWidth    ? nocturnixLine::kWidthZero
                                         : key == kKeyHeight ? nocturnixLine::kHeightZero
                                                             : nocturnixLine::kFrameCountZero);
            return NOCTURNIX_ERR_ARGUMENT;
        }
        // Storing a new width or height does not resize an existing pool; initMemory has to run
        // again for that.
        int& field = key == kKeyWidth ? paramBlock->imageWidth
                     : key == kKeyHeight ? paramBlock->imageHeight
                                         : paramBlock->imageNum;
        field = v;
        return NOCTURNIX_OK;
    }
    case kKeyInputFormat: {
        const int v = *static_cast<const int*>(value);
        // Both parameter sets get the same format, so it does not matter which one is in use. The
        // value is stored without a range check.
        paramBlock->skyopt_tripod.inputFormat = v;
        paramBlock->skyopt_handheld.inputFormat = v;
        return NOCTURNIX_OK;
    }
    default:
        logRefusedKey(paramBlock);
        return NOCTURNIX_ERR_ARGUMENT;
    }
}

// No key can be read back: every call returns the argument error, and the key plays no part in it.
// Only a call with a valid pointer reaches the refused-key log.
int CNocturnix::getParam(int key, void* value)
{
    (void)key;
    if (value == nullptr) {
        nocturnix::checkError(__FILE__, nocturnixLine::kGetParamNoValue);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    logRefusedKey(paramBlock);
    return NOCTURNIX_ERR_ARGUMENT;
}

int CNocturnix::updateParams()
{
    if (processInput.frames == nullptr || processInput.metadata == nullptr || paramBlock == nullptr) {
        nocturnix::checkError(__FILE__, nocturnixLine::kUpdateParamsNoInput);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // Replaces the count given through setParam, so a later checkInput compares against this
    // shot's number of frames. The change stays even when an interpolation below fails.
    paramBlock->imageNum = processInput.frameCount;
    // The cast would turn a negative ISO into a huge unsigned number; checkInput refuses values
    // below 50, so it belongs before this call.
    int ret = CParaManager::interpolateIsoParams(static_cast<uint32_t>(processInput.metadata->isoValue), paramBlock);
    if (ret != 0) {
        nocturnix::checkErrorCode(__FILE__, nocturnixLine::kIsoParamsFailed, ret);
        return ret;
    }
    ret = CParaManager::interpolateDrcGainParams(paramBlock, processInput.metadata->drcGain);
    if (ret != 0) {
        nocturnix::checkErrorCode(__FILE__, nocturnixLine::kDrcGainParamsFailed, ret);
        return ret;
    }
    return NOCTURNIX_OK;
}

// Tests only that processInput has a frame array; the frames themselves are examined by
// checkInput.
int CNocturnix::checkFrames()
{
    if (processInput.frames == nullptr) {
        nocturnix::checkError(__FILE__, nocturnixLine::kCheckFramesNoFrames);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    return NOCTURNIX_OK;
}

// Works on its arguments alone and stores nothing, so a refused shot leaves the object as it was.
// The first failed test ends the check, and each later test relies on the earlier ones.
int CNocturnix::checkInput(const ProcessInput* input, const ProcessOutput* output)
{
    if (input == nullptr || output == nullptr || input->frames == nullptr || output->image == nullptr ||
        paramBlock == nullptr) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const ZImage& out = *output->image;
    if (input->frameCount < 1) {
        nocturnix::checkError(__FILE__, nocturnixLine::kInputNoFrameCount);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (input->metadata == nullptr || input->metadata->isoValue < 50) {
        nocturnix::checkError(__FILE__, nocturnixLine::kInputIso);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // The caller's array is only known to hold the configured number of frames: compare the
    // count before any frame is read, so that no frame past that number is ever touched.
    if (input->frameCount != paramBlock->imageNum) {
        nocturnix::checkError(__FILE__, nocturnixLine::kFrameCountMismatch);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    for (int i = 0; i < input->frameCount; ++i) {
        const ZImage& frame = input->frames[i];
        // Each frame is compared with the output, which also makes the frames agree with one
        // another in format, width, height and first stride.
        if ((frame.dataType != 24 && frame.dataType != 8194) || frame.dataType != out.dataType) {
            nocturnix::checkError(__FILE__, nocturnixLine::kInputFormat);
            return NOCTURNIX_ERR_ARGUMENT;
        }
        if (frame.width < 1 || frame.width != out.width) {
            nocturnix::checkError(__FILE__, nocturnixLine::kInputWidth);
            return NOCTURNIX_ERR_ARGUMENT;
        }
        if (frame.height < 1 || frame.height != out.height) {
            nocturnix::checkError(__FILE__, nocturnixLine::kInputHeight);
            return NOCTURNIX_ERR_ARGUMENT;
        }
        if (frame.stride[0] < 1 || frame.stride[0] != out.stride[0]) {
            nocturnix::checkError(__FILE__, nocturnixLine::kInputStride);
            return NOCTURNIX_ERR_ARGUMENT;
        }
        if (frame.data[0] == nullptr) {
            nocturnix::checkError(__FILE__, nocturnixLine::kInputNoData);
            return NOCTURNIX_ERR_ARGUMENT;
        }
        // The frames are read row by row through their strides: every plane in use must be
        // there and hold a row of 16-bit samples.
        if (!strideHolds16BitRow(frame.stride[0], frame.width)) {
            CHECK_ERROR_LOG();
            return NOCTURNIX_ERR_ARGUMENT;
        }
        // Format 8194 uses a second plane, whose rows must hold as many 16-bit samples as the
        // first. Unlike stride[0], its stride may differ from the output's.
        if (frame.dataType == 8194 && (frame.data[1] == nullptr || !strideHolds16BitRow(frame.stride[1], frame.width))) {
            CHECK_ERROR_LOG();
            return NOCTURNIX_ERR_ARGUMENT;
        }
    }
    // The output is written the same way.
    if (!strideHolds16BitRow(out.stride[0], out.width)) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (out.dataType == 8194 && (out.data[1] == nullptr || !strideHolds16BitRow(out.stride[1], out.width))) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // The pool was sized from the configured height and width, so the shot must match them.
    // Comparing the output is enough, because the loop has already tied every frame to its size.
    if (out.height != paramBlock->imageHeight) {
        nocturnix::checkError(__FILE__, nocturnixLine::kOutputHeight);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (out.width != paramBlock->imageWidth) {
        nocturnix::checkError(__FILE__, nocturnixLine::kOutputWidth);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // The mask must have exactly eight characters. Looking at nine bytes at most tells a longer
    // string apart without reading on: it counts as 9 and is refused. The characters themselves
    // are not examined.
    if (input->threadMask == nullptr || strnlen(input->threadMask, 9) != 8) {
        nocturnix::checkError(__FILE__, nocturnixLine::kThreadMask);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    return NOCTURNIX_OK;
}

void CNocturnix::logImageInformation() const
{
    // process calls this before its own checks, so the pointers are tested here too and a missing
    // one just means no log. Only the first frame is described.
    if (processInput.frames == nullptr || processInput.metadata == nullptr) {
        return;
    }
    const ZImage& frame = processInput.frames[0];
    const FrameMetadata& m = *processInput.metadata;
    using nocturnix::logTagged;
    logTagged(ANDROID_LOG_DEBUG, "Image Num : %d", processInput.frameCount);
    logTagged(ANDROID_LOG_DEBUG, "Image Data Type : %d", static_cast<int>(frame.dataType));
    logTagged(ANDROID_LOG_DEBUG, "Image Width : %d", frame.width);
    logTagged(ANDROID_LOG_DEBUG, "Image Height : %d", frame.height);
    logTagged(ANDROID_LOG_DEBUG, "Image Stride[0] : %d", frame.stride[0]);
    logTagged(ANDROID_LOG_DEBUG, "Image Stride[1] : %d", frame.stride[1]);
    logTagged(ANDROID_LOG_DEBUG, "Image Stride[2] : %d", frame.stride[2]);
    logTagged(ANDROID_LOG_DEBUG, "Image Iso : %d", m.isoValue);
    logTagged(ANDROID_LOG_DEBUG, "Image Drc Gain : %f", static_cast<double>(m.drcGain));
    // Passing a null pointer to %s is undefined, so a missing mask is printed as empty text.
    logTagged(ANDROID_LOG_DEBUG, "Image Multi Thread Mask : %s", processInput.threadMask ? processInput.threadMask : "");
    logTagged(ANDROID_LOG_DEBUG, "height(%d), width(%d), isoValue(%d)", m.height, m.width, m.isoValue);
    logTagged(ANDROID_LOG_DEBUG, "bitPerPixel(%d), bayerFilter(%d), packedType(%d)", m.bitPerPixel, m.bayerFilter,
              m.packedType);
    logTagged(ANDROID_LOG_DEBUG, "luxIdx(%f), evValue(%f), shutterTimeMS(%f), shutterRatio(%f)",
              static_cast<double>(m.luxIdx), static_cast<double>(m.evValue), static_cast<double>(m.shutterTimeMS),
              static_cast<double>(m.shutterRatio));
    logTagged(ANDROID_LOG_DEBUG, "analogGain(%f), digitalGain(%f), shortGain(%f), drcGain(%f)",
              static_cast<double>(m.analogGain), static_cast<double>(m.digitalGain), static_cast<double>(m.shortGain),
              static_cast<double>(m.drcGain));
    logTagged(ANDROID_LOG_DEBUG, "blackLevelR(%d), blackLevelG1(%d), blackLevelG2(%d), blackLevelB(%d)", m.blackLevelR,
              m.blackLevelG1, m.blackLevelG2, m.blackLevelB);
    logTagged(ANDROID_LOG_DEBUG, "awbGainB(%f), awbGainG(%f), awbGainR(%f)", static_cast<double>(m.awbGainB),
              static_cast<double>(m.awbGainG), static_cast<double>(m.awbGainR));
    logTagged(ANDROID_LOG_DEBUG, "zoomRatio(%f), afPosition(%f), orientation(%d)", static_cast<double>(m.zoomRatio),
              static_cast<double>(m.afPosition), m.orientation);
    logTagged(ANDROID_LOG_DEBUG, "shadingTableWidth(%d), shadingTableHeight(%d)", m.shadingTableWidth,
              m.shadingTableHeight);
}

// Runs the stage's steps in a fixed order: parameter block, memory, processing, release. The first
// non-zero result is logged and returned, and the remaining steps are not run.
int CNocturnix::process(ProcessOutput* output)
{
    if (paramBlock != nullptr && paramBlock->controlBlock.debugLevel > 2) {
        logImageInformation();
    }
    if (processInput.frames == nullptr) {
        nocturnix::checkError(__FILE__, nocturnixLine::kProcessNoFrames);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (output == nullptr || output->image == nullptr) {
        nocturnix::checkError(__FILE__, nocturnixLine::kProcessNoOutput);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // Static, so all calls and all instances report to one site, while the timer itself belongs to
    // a single call.
    static nocturnix::StepTimerSite timerSite;
    const nocturnix::StepTimer timer;
    shareResourcesWith(skyOptimization);
    // Handed over for every shot because create frees the old block and allocates another; a
    // pointer kept from an earlier shot could refer to freed memory.
    int ret = skyOptimization.setParamBlock(paramBlock);
    if (ret != 0) {
        nocturnix::checkErrorCode(__FILE__, nocturnixLine::kSkyParamBlockFailed, ret);
        return ret;
    }
    ret = skyOptimization.initMemory();
    if (ret != 0) {
        nocturnix::checkErrorCode(__FILE__, nocturnixLine::kSkyInitFailed, ret);
        return ret;
    }
    // Only the first frame is read, whatever frameCount says.
    ret = skyOptimization.process(processInput.frames[0], *output->image);
    if (ret != 0) {
        nocturnix::checkErrorCode(__FILE__, nocturnixLine::kSkyProcessFailed, ret);
        return ret;
    }
    ret = skyOptimization.unInitMemory();
    if (ret != 0) {
        nocturnix::checkErrorCode(__FILE__, nocturnixLine::kSkyUnInitFailed, ret);
        return ret;
    }
    char label[nocturnix::kStepLabelSize];
    std::snprintf(label, sizeof(label), "%s", "(NocturnixV2)--sky optimization");
    // Reached only when all the steps gave 0, so a failed shot reports no time.
    timer.finish(timerSite, label);
    return NOCTURNIX_OK;
}

// Tests the pointers only, not the image's planes or contents.
int CNocturnix::checkOutput(const ProcessOutput* output)
{
    if (output == nullptr || output->image == nullptr) {
        nocturnix::checkError(__FILE__, nocturnixLine::kCheckOutputNoOutput);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    return NOCTURNIX_OK;
}

// Passes the request to the stage and frees nothing: the pool and the block stay until destroy.
int CNocturnix::abort()
{
    const int ret = skyOptimization.abort();
    if (ret != 0) {
        nocturnix::checkErrorCode(__FILE__, nocturnixLine::kAbortFailed, ret);
        return ret;
    }
    return NOCTURNIX_OK;
}

void CNocturnix::setTaskPools(CoreTaskPool* bigCores, CoreTaskPool* allCores)
{
    bigCoresTaskPool = bigCores;
    allCoresTaskPool = allCores;
    // The stage keeps its own copies of the two pointers, so both places must change together.
    // destroy does not release the task pools.
    skyOptimization.bigCoresTaskPool = bigCores;
    skyOptimization.allCoresTaskPool = allCores;
}
