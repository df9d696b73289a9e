// The stage's sky mask: one segmentation wrapper per call, opened, run and closed again.
#include "nocturnix/nocturnix_status.h"
#include "paraManager/paramanager.h"
#include "qelSemanticSegment/qelSemanticSegment.h"
#include "skyOptimization/sky_optimization.h"
#include "utils/check_log.h"
#include "utils/step_timer.h"

// Runs one segmentation of the NV21 frame into the 8-bit sky mask through a local segmenter that
// borrows this stage's resources and parameter block. Setup must come before the run, and the
// first failing call ends the method with its code, so the dump and the timer line appear only
// after a complete pass.
int CSkyOptimization::computeSkyMask(const ZImage& nv21, ZImage& skyMask)
{
    static nocturnix::StepTimerSite site;
    const nocturnix::StepTimer timer;
    qelSemanticSegment segment;
    shareResourcesWith(segment);
    int ret = segment.setParamBlock(paramBlock);
    if (ret != 0) {
        CHECK_ERROR_CODE_LOG(ret);
        return ret;
    }
    ret = segment.initMemory();
    if (ret != 0) {
        CHECK_ERROR_CODE_LOG(ret);
        return ret;
    }
    // The orientation is read straight from paramBlock, so it must not be null here; process
    // checks that before any road starts.
    ret = segment.segmentSky(nv21, skyMask, paramBlock->frameMetadata.orientation);
    if (ret != 0) {
        CHECK_ERROR_CODE_LOG(ret);
        return ret;
    }
    ret = segment.unInitMemory();
    if (ret != 0) {
        CHECK_ERROR_CODE_LOG(ret);
        return ret;
    }
    dumpImage(&skyMask, 3, 1, "computeSkyMask");
    char label[nocturnix::kStepLabelSize];
    formatSkyStepLabel(label, "%s", "(NocturnixV2)----computeSkyMask");
    timer.finish(site, label);
    return NOCTURNIX_OK;
}
