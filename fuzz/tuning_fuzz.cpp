// libFuzzer target for the tuning loader: every input is written to an in-memory file and
// loaded into a fresh zero-filled block; a block that loads is then interpolated at a few
// ISO values and DRC gains taken from the input. Any crash, leak or sanitizer report is a
// finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "android_log.h"
#include "paraManager/paramanager.h"

namespace {

int gFd = -1;
char gPath[64];

void dropLogLine(int, int, const char*, const char*, void*) {}

uint32_t word(const uint8_t* data, size_t size, size_t at)
{
    uint32_t v = 0;
    for (size_t i = 0; i < 4 && size > 0; ++i) {
        v = v << 8 | data[(at + i) % size];
    }
    return v;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    platformLogSetSink(dropLogLine, nullptr);
    gFd = memfd_create("tuning", 0);
    if (gFd < 0) {
        std::perror("memfd_create");
        std::abort();
    }
    std::snprintf(gPath, sizeof(gPath), "/proc/self/fd/%d", gFd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (ftruncate(gFd, 0) != 0 || (size > 0 && pwrite(gFd, data, size, 0) != static_cast<ssize_t>(size))) {
        std::abort();
    }
    auto block = std::make_unique<ParamBlock>();
    if (CParaManager::loadTuningFile(gPath, block.get()) != 0) {
        return 0;
    }
    const AuxGainKneeParams& k = block->auxgainknee;
    if (k.isoKneeNum > 9 || k.drcGainKneeNum > 4 || k.radialKneeNum > 14 || block->skyopt_tripod.luxIdxNum > 12 ||
        block->skyopt_handheld.luxIdxNum > 12 || block->sef.numSimulatedExposure > 8 ||
        static_cast<uint32_t>(block->fusion.waveletLevels) > 5) {
        std::abort(); // a count the tables cannot hold was accepted
    }
    const float gains[] = {0.0f, 1.0f, 3.5f, 1e30f, std::numeric_limits<float>::quiet_NaN(),
                           -std::numeric_limits<float>::infinity()};
    for (size_t i = 0; i < 4; ++i) {
        CParaManager::interpolateIsoParams(word(data, size, 4 * i), block.get());
        float drc;
        const uint32_t bits = word(data, size, 4 * i + 16);
        std::memcpy(&drc, &bits, sizeof(drc));
        CParaManager::interpolateDrcGainParams(block.get(), drc);
        CParaManager::interpolateDrcGainParams(block.get(), gains[bits % 6]);
    }
    for (uint32_t iso : {0u, 50u, 100u, 6400u, 0xffffffffu}) {
        CParaManager::interpolateIsoParams(iso, block.get());
    }
    return 0;
}
