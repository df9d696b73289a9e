// The algorithm object behind a handle: owns the parameter block (create to destroy) and the
// working memory pool (initMemory to unInitMemory), holds the tuning manager and the sky stage,
// validates each shot and runs the sky stage under the step timer, handing it the resources it
// needs. The two task pools are set by the exported Process for the duration of one call.
#pragma once

#include <cstdint>

#include "abstractClass/functionAbstractClass.h"
#include "fileManager/filemanager.h"
#include "paraManager/paramanager.h"
#include "skyOptimization/sky_optimization.h"

// Lines of the algorithm object's check lines; the numbers are part of the log text.
namespace nocturnixLine {
inline constexpr int kAbortFailed = 14;
inline constexpr int kInitNoFrameCount = 28;
inline constexpr int kInitNoWidth = 29;
inline constexpr int kInitNoHeight = 30;
inline constexpr int kInitNoPool = 35;
inline constexpr int kCreateNoBlock = 51;
inline constexpr int kCreateTuningFailed = 54;
inline constexpr int kSetParamNoValue = 73;
inline constexpr int kSecondDumpFolderTooLong = 77;
inline constexpr int kDumpFolderTooLong = 81;
inline constexpr int kWidthZero = 85;
inline constexpr int kHeightZero = 89;
inline constexpr int kFrameCountZero = 93;
inline constexpr int kGetParamNoValue = 111;
inline constexpr int kUpdateParamsNoInput = 126;
inline constexpr int kIsoParamsFailed = 133;
inline constexpr int kDrcGainParamsFailed = 136;
inline constexpr int kCheckFramesNoFrames = 143;
inline constexpr int kProcessNoFrames = 188;
inline constexpr int kProcessNoOutput = 189;
inline constexpr int kSkyParamBlockFailed = 199;
inline constexpr int kSkyInitFailed = 201;
inline constexpr int kSkyProcessFailed = 202;
inline constexpr int kSkyUnInitFailed = 203;
inline constexpr int kCheckOutputNoOutput = 210;
inline constexpr int kInputNoFrameCount = 216;
inline constexpr int kInputIso = 217;
inline constexpr int kInputFormat = 221;
inline constexpr int kInputWidth = 223;
inline constexpr int kInputHeight = 225;
inline constexpr int kInputStride = 227;
inline constexpr int kInputNoData = 228;
inline constexpr int kOutputHeight = 237;
inline constexpr int kOutputWidth = 238;
inline constexpr int kFrameCountMismatch = 240;
inline constexpr int kThreadMask = 242;
} // namespace nocturnixLine

namespace nocturnix {

// Bytes of the working memory pool for a frame size: width x 25.200000000000003 x height in
// double precision, width first, truncated toward zero. False when a side is below 1 or the
// size does not fit the pool's int size.
bool computePoolSize(int width, int height, int* size);

} // namespace nocturnix

class CNocturnix final : public FunctionAbstractClass {
public:
    // The object and its stages dump through its own file manager.
    CNocturnix() { dumpSink = &fileManager; }
    ~CNocturnix() = default;
    CNocturnix(const CNocturnix&) = delete;
    CNocturnix& operator=(const CNocturnix&) = delete;

    // Creates the working memory pool "MEM_MGR" for the configured size; nothing in bypass
    // mode. A pool from an earlier call is released first. 3 for a frame count, width or height
    // below 1; 5 when the pool cannot be created or its size does not fit.
    int initMemory() override;
    // Destroys the working pool; a second call does nothing. 0.
    int unInitMemory() override;
    int setParam(int key, void* value) override;
    // Reads nothing: every key is refused with 3.
    int getParam(int key, void* value) override;
    // Allocates the zero-filled parameter block and reads the tuning file into it.
    int create(const char* tuningFilePath) override;
    int updateParams() override;
    int checkInput(const ProcessInput* input, const ProcessOutput* output) override;
    int checkFrames() override;
    int process(ProcessOutput* output) override;
    int checkOutput(const ProcessOutput* output) override;
    // Releases the working pool (when Uninit did not) and frees the parameter block. 0.
    int destroy() override;

    // Asks the sky stage to stop at its next abort point; callable from any thread.
    int abort();

    // The task pools of one Process call for the object and its stages; null clears them.
    void setTaskPools(CoreTaskPool* bigCores, CoreTaskPool* allCores);

    CParaManager paraManager;
    CFileManager fileManager;
    CSkyOptimization skyOptimization;

private:
    void logImageInformation() const;
};
