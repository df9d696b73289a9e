// Steps of the sky stage that are not built yet: each reports the input as unsupported.
// Every group moves out of this file into its own source file as it is built.
#include "skyOptimization/sky_optimization.h"

#include <cstdarg>
#include <cstdio>

#include "nocturnix/nocturnix_status.h"

// --- Sky mask ---
int CSkyOptimization::computeSkyMask(const ZImage&, ZImage&) { return NOCTURNIX_ERR_UNSUPPORTED; }

// --- Step labels (weak: the driver's own definition replaces it) ---
__attribute__((weak)) void formatSkyStepLabel(char* buffer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, 256, format, args);
    va_end(args);
}
