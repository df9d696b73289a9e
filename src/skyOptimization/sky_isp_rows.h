// Row kernels of the sky stage's software ISP: the per-channel correction of Bayer samples,
// the colour matrix from 16-bit R, G, B planes to packed 8-bit R, G, B, and the 16-bit luma.
// Each hot kernel has a scalar reference and a vector twin that gives the same bytes.
#pragma once

#include <cstdint>

// Per-channel correction of one Bayer row: even columns (counted from `src`) use black[0] and
// gain[0], odd columns black[1] and gain[1]. v = (gain x (sample - black)) x shading in single
// precision; NaN and values at or below 0 give 0, and the result is truncated and clamped to
// [0, maxValue]. `black` must lie in [0, 65535].
using BayerCorrectRowFn = void (*)(const uint16_t* src, const float* shading, uint16_t* dst, int width,
                                   const int black[2], const float gain[2], int maxValue);
void bayerCorrectRowC(const uint16_t* src, const float* shading, uint16_t* dst, int width, const int black[2],
                      const float gain[2], int maxValue);
void bayerCorrectRowVector(const uint16_t* src, const float* shading, uint16_t* dst, int width, const int black[2],
                           const float gain[2], int maxValue);

// Colour matrix of one row: `matrix` is 3 x 3 with rows and columns in the order blue, green,
// red (element 3i + j weighs input j in output i). Each output is
// ((m[3i] x B + m[3i+1] x G) + m[3i+2] x R) x scale in single precision, clamped to [0, 255]
// and truncated; bytes are stored R, G, B.
using ColorMatrixRowFn = void (*)(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint8_t* rgb, int width,
                                  const float matrix[9], float scale);
void colorMatrixRowC(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint8_t* rgb, int width,
                     const float matrix[9], float scale);
void colorMatrixRowVector(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint8_t* rgb, int width,
                          const float matrix[9], float scale);

// 16-bit luma of one row: (G >> 2) + (R >> 3) + (B >> 3) + (max(R, G, B) >> 1).
using ShiftLumaRowFn = void (*)(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint16_t* luma, int width);
void shiftLumaRowC(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint16_t* luma, int width);
void shiftLumaRowVector(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint16_t* luma, int width);
