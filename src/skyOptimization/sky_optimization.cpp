#include "skyOptimization/sky_optimization.h"

#include <cstring>

#include "utils/check_log.h"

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
    return NOCTURNIX_OK;
}

int CSkyOptimization::abort()
{
    abortFlag.store(1, std::memory_order_relaxed);
    return NOCTURNIX_OK;
}

int CSkyOptimization::process(const ZImage& input, ZImage& output)
{
    (void)input;
    (void)output;
    CHECK_ERROR_CODE_LOG(NOCTURNIX_ERR_UNSUPPORTED);
    return NOCTURNIX_ERR_UNSUPPORTED;
}
