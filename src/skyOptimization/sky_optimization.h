// The sky stage held by the algorithm object: its abort flag, the shot's Bayer cell layout and
// its life cycle around every run. The run itself reports every input as unsupported (4) until
// the night-sky processing is built on it.
#pragma once

#include <atomic>
#include <cstdint>

#include "abstractClass/algoAbstractClass.h"

class CSkyOptimization : public AlgoAbstractClass {
public:
    CSkyOptimization();
    virtual ~CSkyOptimization() = default;

    // Fills bayerLayout from the shot's bayerFilter; on success clears the abort flag and
    // returns 0; on failure returns the code (4) and leaves the flag as it was.
    int initMemory() override;
    int unInitMemory() override { return 0; }

    // Requests an abort; may be called from any thread. 0.
    int abort();
    // One run on the shot's first frame into the output image.
    int process(const ZImage& input, ZImage& output);

    // 1 when an abort was requested; the only state another thread touches.
    std::atomic<int32_t> abortFlag{0};
    BayerLayout bayerLayout{};
    uint16_t toneLut[65536];
    float shadingNormalizer = 1.0f;
};
