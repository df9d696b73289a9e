// Steps of the sky stage that are not built yet: each reports the input as unsupported.
// Every group moves out of this file into its own source file as it is built.
#include "skyOptimization/sky_optimization.h"

#include "nocturnix/nocturnix_status.h"

// --- Sky mask ---
int CSkyOptimization::computeSkyMask(const ZImage&, ZImage&) { return NOCTURNIX_ERR_UNSUPPORTED; }

// --- Soft ISP ---
const float kSkyColorMatrix[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};

int CSkyOptimization::doSoftISPRaw2NV12(const ZImage*, const ZImage*, ZImage*, ZImage*, ZImage*)
{
    return NOCTURNIX_ERR_UNSUPPORTED;
}

int CSkyOptimization::doSoftISPRaw2NV12Op(const ZImage*, const ZImage*, ZImage*, ZImage*, ZImage*)
{
    return NOCTURNIX_ERR_UNSUPPORTED;
}

int CSkyOptimization::doProcessedRaw2NV12(const ZImage*, ZImage*, ZImage*) { return NOCTURNIX_ERR_UNSUPPORTED; }

// --- Brightness curve ---
int CSkyOptimization::applyBrightness(ZImage&, int, float) { return NOCTURNIX_ERR_UNSUPPORTED; }

// --- Raw sky denoise ---
int CSkyOptimization::applyRawSkyDenoise(ZImage*, const ZImage*, const ZImage*) { return NOCTURNIX_ERR_UNSUPPORTED; }
