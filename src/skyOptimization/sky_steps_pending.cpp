// Steps of the sky stage that are not built yet: each reports the input as unsupported.
// Every group moves out of this file into its own source file as it is built.
#include "skyOptimization/sky_optimization.h"

#include "nocturnix/nocturnix_status.h"

// --- Sky mask ---
int CSkyOptimization::computeSkyMask(const ZImage&, ZImage&) { return NOCTURNIX_ERR_UNSUPPORTED; }

// --- Raw sky denoise ---
int CSkyOptimization::applyRawSkyDenoise(ZImage*, const ZImage*, const ZImage*) { return NOCTURNIX_ERR_UNSUPPORTED; }
