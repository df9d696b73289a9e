// Pixel kernels of the patch inverse search and the densification, each with a plain scalar
// reference (suffix C) and, for the hot 8 x 8 patch sums, a vector twin (suffix Vector) that
// gives the same integers.
#pragma once

#include <cstdint>

#include "dis/qelDisOpticalFlow.h"

namespace dis {

// searchPatchStripe with every patch sum taken from patchSumsC: the scalar reference of the
// search, which the vector path must match byte for byte.
void searchPatchStripeScalar(const PatchSearchJob& job, const int range[2]);

// Sums of one 8 x 8 patch for the mean-normalised cost and step, with the 11-bit weights
// w = {W00, W01, W10, W11} of the second image's bilinear interpolation:
//   d = W00 p1(r, c) + W01 p1(r, c + 1) + W10 p1(r + 1, c) + W11 p1(r + 1, c + 1) - 2048 p0(r, c)
//   s = sum d, q = sum ((d * d + 1024) >> 11), sx = sum d * gx, sy = sum d * gy.
// Squares and the gradient sums are exact in 64 bits; sx and sy are only formed when asked.
struct PatchSums {
    int32_t s;
    int64_t q;
    int64_t sx;
    int64_t sy;
};

void patchSumsC(const uint8_t* p0, int stride0, const uint8_t* p1, int stride1, const int16_t* gx, const int16_t* gy,
                int gradStride, const int32_t w[4], bool withGradients, PatchSums* out);
void patchSumsVector(const uint8_t* p0, int stride0, const uint8_t* p1, int stride1, const int16_t* gx,
                     const int16_t* gy, int gradStride, const int32_t w[4], bool withGradients, PatchSums* out);

// Mean-normalised cost from the sums: (q >> 6) - (s * s >> 23), a residue that rounding can
// leave below zero reads as 0, times 1/32.
float meanNormCost(const PatchSums& sums);

// Plain sum of squared differences over an 8 x 8 patch in float, with its descent sums when
// asked (dux = sum diff gx, duy = sum diff gy); four lanes, lane k over columns k and k + 4.
// Weights are the float bilinear weights {w00, w01, w10, w11}.
float plainPatchCostC(const uint8_t* p0, int stride0, const uint8_t* p1, int stride1, const int16_t* gx,
                      const int16_t* gy, int gradStride, const float w[4], bool withGradients, float* dux, float* duy);

// Contributions of one patch with vector (u, v) to the pixels [jBegin, jEnd) of a row: the second
// image's rows r0 = yl and r1 = yl + 1 sampled at x = clamp(j + u, 0, maxX) with the row weight fy;
// weight 1 / max(1, |interp - row0[j]|) added to weights[j], weight * u to sumU[j], weight * v
// to sumV[j].
void densifyPatchRowC(const uint8_t* row0, const uint8_t* r0, const uint8_t* r1, int jBegin, int jEnd, float u,
                      float v, float fy, float maxX, float* weights, float* sumU, float* sumV);
// The pixels [jBegin, jEnd) of a row covered by this one patch alone: its contributions divided
// at once as the end of the row would divide them (densifyNormalizeRowC with `grouped`).
void densifySinglePatchRowC(const uint8_t* row0, const uint8_t* r0, const uint8_t* r1, int jBegin, int jEnd, float u,
                            float v, float fy, float maxX, int grouped, float* outX, float* outY);
void densifySinglePatchRowVector(const uint8_t* row0, const uint8_t* r0, const uint8_t* r1, int jBegin, int jEnd,
                                 float u, float v, float fy, float maxX, int grouped, float* outX, float* outY);

void densifyPatchRowVector(const uint8_t* row0, const uint8_t* r0, const uint8_t* r1, int jBegin, int jEnd, float u,
                           float v, float fy, float maxX, float* weights, float* sumU, float* sumV);

// End of a densified row: out = sum / weights (0 without weight); columns below `grouped` multiply
// by the reciprocal 1 / weights, the others divide. The scalar form starts at column `begin`.
void densifyNormalizeRowC(const float* weights, const float* sumU, const float* sumV, float* outX, float* outY,
                          int width, int grouped, int begin = 0);
void densifyNormalizeRowVector(const float* weights, const float* sumU, const float* sumV, float* outX, float* outY,
                               int width, int grouped);

} // namespace dis
