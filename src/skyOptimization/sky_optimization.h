// The sky stage: the one processing stage that runs on every shot. It copies the shot's first
// frame into the output, builds the 8-bit NV21 segmentation input, gets and refines the sky mask,
// finds the stars, denoises and tone-maps a working copy of the sky and blends it back into the
// output by the sky mask. Each group of steps lives in its own source file of this folder.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "abstractClass/algoAbstractClass.h"

// Built-in lens-shading gains: 4 channels (R, G1, G2, B), 13 rows, 17 columns.
extern const float kDefaultShadingTable[4][13][17];
// 3 x 3 colour matrix of the soft ISP, rows R, G, B.
extern const float kSkyColorMatrix[9];

class CSkyOptimization : public AlgoAbstractClass {
public:
    CSkyOptimization();
    virtual ~CSkyOptimization() = default;

    // Fills bayerLayout from the shot's bayerFilter; on success clears the abort flag and
    // returns 0; on failure returns the code (4) and leaves the flag as it was.
    int initMemory() override;
    int unInitMemory() override { return NOCTURNIX_OK; }

    // Requests an abort; may be called from any thread. 0.
    int abort();
    // One run on the shot's first frame into the output image.
    int process(const ZImage& input, ZImage& output);

    // --- Driver (sky_optimization.cpp) ---
    // 16-bit YUV (8194) to the 8-bit NV21 segmentation input; `luma` (format 24) may be null.
    int doYUVU16_2NV12(const ZImage& input, ZImage& nv21, ZImage* luma);
    // Share of the frame covered by sky (mask >= 128 on even rows and columns). Always 0.
    static int computeSkyAreaRatio(const ZImage& mask, float& ratio);
    // dst = source + mask / 255 * (processed - source), 16-bit samples.
    int doAlphaBlending(const ZImage& processed, const ZImage& source, const ZImage& mask, ZImage& dst);
    int doAlphaBlendingOp2(const ZImage& processed, const ZImage& source, const ZImage& mask, ZImage& dst);
    // Worker-pool task of the blend: one destination row; `context` holds the four images in the
    // order processed, source, destination, mask, and the row kernel of the call.
    static void alphaBlendRowTask(size_t worker, void* context, size_t row);

    // --- Sky mask (sky_mask.cpp) ---
    // Fills `skyMask` (format 9) with 255 for sky and 0 elsewhere from the NV21 image.
    int computeSkyMask(const ZImage& nv21, ZImage& skyMask);

    // --- Mask refinement and stars (sky_refine.cpp) ---
    int refineSkyMask(const ZImage& segInput, ZImage& skyMask, int factor);
    int computeStarMask(const ZImage& segInput, const ZImage& skyMask, ZImage& starMask);

    // --- Tone curves (sky_tone.cpp) ---
    int applyYUVSkyToneMap(ZImage& target, const ZImage& skyMask, const ZImage& luma);
    int applyProcessRawSkyToneMap(ZImage& raw, const ZImage& skyMask, const ZImage& luma);
    int applyRawSkyToneMap(ZImage& raw, const ZImage& skyMask, const ZImage& luma);
    // Debug plot of a look-up table (u16 entries when maxValue >= 256, else u8) as dump kind 4.
    int drawToneCurve(const void* lut, int maxValue, const float* ctrlX, const float* ctrlY, int ctrlCount,
                      const char* name);

    // --- Lens-shading gain map (sky_shading.cpp) ---
    int computeShadingData(ZImage* shadingMap);

    // --- Soft ISP (sky_soft_isp.cpp) ---
    int doSoftISPRaw2NV12(const ZImage* input, const ZImage* shadingMap, ZImage* correctedRaw, ZImage* nv21,
                          ZImage* luma);
    int doSoftISPRaw2NV12Op(const ZImage* input, const ZImage* shadingMap, ZImage* correctedRaw, ZImage* nv21,
                            ZImage* luma);
    int doProcessedRaw2NV12(const ZImage* input, ZImage* nv21, ZImage* luma);

    // --- Brightness curve of the segmentation input (sky_brightness.cpp) ---
    int applyBrightness(ZImage& image, int bits, float target);

    // --- Raw sky denoise (sky_denoise.cpp) ---
    int applyRawSkyDenoise(ZImage* raw, const ZImage* skyMask, const ZImage* starMask);

    // 1 when an abort was requested; the only state another thread touches.
    std::atomic<int32_t> abortFlag{0};
    BayerLayout bayerLayout{};
    uint16_t toneLut[65536];
    float shadingNormalizer = 1.0f;
    float defaultShadingTable[4][13][17];
    float colorMatrix[9];
};

// Prints a step label for the step timer into a 256-byte buffer.
void formatSkyStepLabel(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
