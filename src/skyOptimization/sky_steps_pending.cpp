// Steps of the sky stage that are not built yet: each reports the input as unsupported.
// Every group moves out of this file into its own source file as it is built.
#include "skyOptimization/sky_optimization.h"

#include "nocturnix/nocturnix_status.h"

// --- Mask refinement and stars ---
int CSkyOptimization::refineSkyMask(const ZImage&, ZImage&, int) { return NOCTURNIX_ERR_UNSUPPORTED; }

int CSkyOptimization::computeStarMask(const ZImage&, const ZImage&, ZImage&) { return NOCTURNIX_ERR_UNSUPPORTED; }

// --- Tone curves ---
int CSkyOptimization::applyYUVSkyToneMap(ZImage&, const ZImage&, const ZImage&) { return NOCTURNIX_ERR_UNSUPPORTED; }

int CSkyOptimization::applyProcessRawSkyToneMap(ZImage&, const ZImage&, const ZImage&)
{
    return NOCTURNIX_ERR_UNSUPPORTED;
}

int CSkyOptimization::applyRawSkyToneMap(ZImage&, const ZImage&, const ZImage&) { return NOCTURNIX_ERR_UNSUPPORTED; }

int CSkyOptimization::drawToneCurve(const void*, int, const float*, const float*, int, const char*)
{
    return NOCTURNIX_OK;
}

// --- Lens-shading gain map ---
const float kDefaultShadingTable[4][13][17] = {};

int CSkyOptimization::computeShadingData(ZImage*) { return NOCTURNIX_ERR_UNSUPPORTED; }

// --- Raw sky denoise ---
int CSkyOptimization::applyRawSkyDenoise(ZImage*, const ZImage*, const ZImage*) { return NOCTURNIX_ERR_UNSUPPORTED; }
