// The single-frame denoise stage: pyramid non-local-means filters of a Bayer raw frame (method 2)
// or of a 16-bit YUV 4:2:0 image (method 1), steered by the ISO-interpolated settings of the
// selected SingleFrameNRParams record. Pixels that the star mask, reduced to a level's scale,
// marks are not filtered at that level, so stars keep their sharpness while the sky is smoothed.
// The sky stage builds one on its stack for each raw denoise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "abstractClass/algoAbstractClass.h"

// What every row of one level filter reads; filled once per level, shared read-only by the rows.
struct ChannelNLMRowContext {
    int16_t* dst;          // the level, row pitch = width
    const int16_t* guide;  // the star-mask level, row pitch = width
    const int16_t* padded; // the level reflected by `border` on every side, row pitch = width + 2 border
    uint8_t patchRadius;   // 1
    uint8_t searchStep;    // 2
    uint8_t border;        // 3
    int width;
    int height;
    int centreX; // width / 2
    int centreY; // height / 2
    int paddedWidth;
    int twiceBorder;
    float slope; // (radialGain - 1023) / (corner distance - base radius); kept for reference
    int baseRadius;
    int cornerDistance;
    int unitStrength; // 1023
    int radialGain;   // clamped to 0 .. 65535
    const uint8_t* weightTable;
    int maxValue;
    const uint16_t* strengthByDistance; // strength of every distance 0 .. cornerDistance
    uint16_t* distances; // per worker: the patch distance rows of a band (channelNLMBandTask)
    size_t distancesPerWorker;
};

class CSingleFrameNR : public AlgoAbstractClass {
public:
    CSingleFrameNR();
    ~CSingleFrameNR();

    // Fills the per-level sigmas and radial gains from the ISO tables at the shot's isoIndex.
    // Always 0.
    int interpolateNoiseParams();
    // Denoises `image` in place by the selected record's method; any method but 1 and 2 leaves
    // it unchanged. 3 for a null mask, 4 for more than 15 bits, or the road's code.
    int process(ZImage* image, uint32_t bits, const ZImage* skyMask, const ZImage* starMask);
    // The raw road: four-level Laplacian pyramid of the Bayer mosaic, filtered coarsest first.
    int applyNocturnixRawPyrNLM3x3(ZImage* image, ZImage skyMask, ZImage starMask, uint32_t bits);
    // The YUV road: the luma as the raw road, then U and V together, guided by the denoised luma.
    int applyNocturnixYuvPyrNLM3x3(ZImage* image, ZImage skyMask, ZImage starMask, uint32_t bits);
    // Level filter of either road: skips a disabled level, refuses a level not of format 22 (3)
    // and otherwise returns 0 whatever the filter reports (a failing level stays unfiltered).
    int applyLevelNLM(ZImage* level, const ZImage* guide, uint8_t levelIndex, int bits);
    // The 3 x 3-patch NLM of one level, rows on the shared worker pool.
    int applyChannelNLM3x3(ZImage* level, const ZImage* guide, uint8_t levelIndex, int bits);
    // The joint 7 x 7 NLM of chroma level j (U and V in place), guided by the luma level y.
    int applyChromaLevelNLM3x3(ZImage* y, ZImage* u, ZImage* v, uint8_t levelIndex, int bits);

    uint8_t skySigma[4] = {};
    uint8_t chromaSigmaY[3] = {};
    uint8_t chromaSigmaU[3] = {};
    uint8_t chromaSigmaV[3] = {};
    int32_t radialGain[4] = {};
    int32_t chromaRadialGain[3] = {};
};

// table[i] = (int)(127 / (1 + (i / sigma)^6) + 0.5) for i < 512. 0, or 3 for sigma 0 (table
// untouched).
int buildNLMWeightTable(uint8_t table[512], uint8_t sigma);
// The NLM strength (1023 = unit) at `distance` from the centre: 1023 within the base radius,
// the radial gain at the corner distance and beyond, a linear ramp between.
void computeRadialGain(uint16_t* out, int distance, int baseRadius, int cornerDistance, uint16_t radialGain);
// Worker-pool task: filters row `row` of the level described by `ctx` (a ChannelNLMRowContext).
void channelNLMRowTask(size_t worker, void* ctx, size_t row);
// The same for rows [start, start + count): the patch distances of the four offsets of one
// sign are made once per row of the band and serve both signs (the distance of offset -o at a
// pixel is that of o at the pixel - o), in the worker's rows of ctx->distances.
void channelNLMBandTask(size_t worker, void* ctx, size_t start, size_t count);
// Rows of distances one worker of channelNLMBandTask needs, each of the level's width + 4.
inline constexpr int kNLMDistanceRows = 24;
// first(i, r) = chroma(2i, r), second(i, r) = chroma(2i + 1, r) for chroma rows [firstRow, endRow)
// and i below first's width. Always 0.
int splitUVPlane(ZImage yuv, ZImage first, ZImage second, int firstRow, int endRow);
// The inverse over the chroma rows of `yuv` (height / 2 of them). Always 0.
int mergeUVPlane(ZImage first, ZImage second, ZImage yuv);
// Prints a step label for the step timer into a 256-byte buffer.
void formatNRStepLabel(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
