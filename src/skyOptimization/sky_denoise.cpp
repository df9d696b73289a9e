// The raw sky denoise step of the sky stage: runs the single-frame denoise on the stage's
// working copy of the raw frame, guided by the star mask.
#include "nocturnix/nocturnix_status.h"
#include "paraManager/paramanager.h"
#include "singleFrameNR/singleFrameNR.h"
#include "skyOptimization/sky_optimization.h"
#include "utils/check_log.h"
#include "utils/step_timer.h"

namespace {
// Check lines of the stage name the stage's source file, whichever file of it holds the step.
constexpr const char* kStageFile = "sky_optimization";
} // namespace

int CSkyOptimization::applyRawSkyDenoise(ZImage* raw, const ZImage* skyMask, const ZImage* starMask)
{
    if (paramBlock == nullptr) {
        ::nocturnix::checkError(kStageFile, __LINE__);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (skyOptParamsOf(*paramBlock).enableRawSkyDenoise == 0) {
        return NOCTURNIX_OK;
    }
    const nocturnix::StepTimer timer;
    dumpImage(raw, 11, 1, "applyRawSkyDenoiseIn");
    CSingleFrameNR nr;
    shareResourcesWith(nr);
    int ret = nr.setParamBlock(paramBlock);
    if (ret == 0) {
        ret = nr.interpolateNoiseParams();
    }
    if (ret == 0) {
        ret = nr.process(raw, static_cast<uint32_t>(paramBlock->frameMetadata.bitPerPixel), skyMask, starMask);
    }
    if (ret != 0) {
        ::nocturnix::checkErrorCode(kStageFile, __LINE__, ret);
        return ret;
    }
    dumpImage(raw, 11, 1, "applyRawSkyDenoiseOut");
    static nocturnix::StepTimerSite site;
    char label[nocturnix::kStepLabelSize];
    formatSkyStepLabel(label, "(NocturnixV2)----applyRawSkyDenoise");
    timer.finish(site, label);
    return NOCTURNIX_OK;
}
