#include "skyOptimization/sky_optimization.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "utils/check_log.h"
#include "utils/step_timer.h"

CSkyOptimization::CSkyOptimization()
{
    std::memset(toneLut, 0, sizeof(toneLut));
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
    abortFlag.store(0, std::memory_order_relaxed);
    return 0;
}

int CSkyOptimization::abort()
{
    abortFlag.store(1, std::memory_order_relaxed);
    return 0;
}

int CSkyOptimization::process(const ZImage& input, ZImage& output)
{
    (void)input;
    (void)output;
    CHECK_ERROR_CODE_LOG(4);
    return 4;
}

void formatSkyStepLabel(char* buffer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, nocturnix::kStepLabelSize, format, args);
    va_end(args);
}
