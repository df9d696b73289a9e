// Row kernels of the sky stage's mask refinement, star mask, tone maps and shading map, and
// the check lines of those steps.
//
// Each kernel is a plain scalar reference over one row (pointers and a width). Where a vector
// version pays, a Highway twin with the same signature gives the reference's bytes; the
// `...Fast` entry picks the best version for this CPU once per call.
#pragma once

#include <cstdint>

#include "utils/check_log.h"

// The check lines of the sky stage name its main source file, whichever file of the stage
// holds the check.
#define SKY_CHECK_ERROR_LOG() ::nocturnix::checkError("sky_optimization", __LINE__)
#define SKY_CHECK_ERROR_PLAIN_LOG() ::nocturnix::checkErrorPlain("sky_optimization", __LINE__)
#define SKY_CHECK_ERROR_CODE_LOG(code) ::nocturnix::checkErrorCode("sky_optimization", __LINE__, (code))

namespace sky {

// ---- Star mask ----

// Top-hat, threshold and sky gate of one row: t = max(0, luma - opened); where t > threshold
// and sky > 200, star = t and bin = 255, elsewhere star = 0 and bin = 0.
void starTopHatRow(const uint8_t* luma, const uint8_t* opened, const uint8_t* sky, uint8_t threshold,
                   uint8_t* star, uint8_t* bin, int width);
void starTopHatRowFast(const uint8_t* luma, const uint8_t* opened, const uint8_t* sky, uint8_t threshold,
                       uint8_t* star, uint8_t* bin, int width);

// star = star * bin / 255, truncated, as (star * bin * 32897) >> 23.
void starSoftMaskRow(uint8_t* star, const uint8_t* bin, int width);
void starSoftMaskRowFast(uint8_t* star, const uint8_t* bin, int width);

// v = 255 - v.
void invertRow(uint8_t* row, int width);
void invertRowFast(uint8_t* row, int width);

// ---- Tone maps ----

// Adds one row to the sky histogram: every pixel whose mask is at least 128 counts in the bin
// of its luma. The row's pixels go round robin into four sub-histograms of 65536 bins each
// (bin b of sub-histogram k at hist4[k * 65536 + b]), so that runs of one level do not wait on
// each other; their sum is the histogram. Pixels outside the sky touch no bin. Returns the
// number of pixels counted.
uint32_t skyHistogramRow(const uint16_t* luma, const uint8_t* mask, int width, uint32_t* hist4);

// dst = lut[src]; lut has 65536 entries.
void toneLutRow(const uint16_t* src, uint16_t* dst, int width, const uint16_t* lut);
void toneLutRowFast(const uint16_t* src, uint16_t* dst, int width, const uint16_t* lut);

// Processed raw: raw = min(raw * a / (luma + 2^-23) + 0.5, maxValue), truncated.
void rawGainRow(uint16_t* raw, const uint16_t* a, const uint16_t* luma, int width, float maxValue);
void rawGainRowFast(uint16_t* raw, const uint16_t* a, const uint16_t* luma, int width, float maxValue);

// Unprocessed raw, the black level held out of the gain: with bl = blEven on even and blOdd on
// odd positions of the row, raw = min(bl + 0.5 + max(0, raw - bl) * a / (luma + 2^-23),
// maxValue), truncated. Both black levels lie in [0, maxValue].
void rawGainBlackRow(uint16_t* raw, const uint16_t* a, const uint16_t* luma, int width, float blEven, float blOdd,
                     float maxValue);
void rawGainBlackRowFast(uint16_t* raw, const uint16_t* a, const uint16_t* luma, int width, float blEven,
                         float blOdd, float maxValue);

// ---- Shading map ----

// out[2 j] = gain * half[j] for j < cells; the odd positions of out are left as they are.
void shadingSpreadRow(const float* half, float* out, int cells, float gain);
void shadingSpreadRowFast(const float* half, float* out, int cells, float gain);

// ---- Highway twins, for the tests and benchmarks (the `Fast` entries call them) ----
void starTopHatRowVec(const uint8_t* luma, const uint8_t* opened, const uint8_t* sky, uint8_t threshold,
                      uint8_t* star, uint8_t* bin, int width);
void starSoftMaskRowVec(uint8_t* star, const uint8_t* bin, int width);
void invertRowVec(uint8_t* row, int width);
// The gather form, through lut32, a 32-bit copy of the table (entries 0 to 65535); where
// gathers are not native it is the scalar lookup.
void toneLutRowVec(const uint16_t* src, uint16_t* dst, int width, const int32_t* lut32);
void rawGainRowVec(uint16_t* raw, const uint16_t* a, const uint16_t* luma, int width, float maxValue);
void rawGainBlackRowVec(uint16_t* raw, const uint16_t* a, const uint16_t* luma, int width, float blEven,
                        float blOdd, float maxValue);
void shadingSpreadRowVec(const float* half, float* out, int cells, float gain);

} // namespace sky
