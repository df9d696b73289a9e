// Row kernels of the single-frame denoise's non-local-means filters, each a plain scalar
// reference and a Highway twin that gives the same bytes (run-time dispatch over the targets of
// the machine). Pointers address padded s16 planes (a border of 3 samples on every side); strides
// are in samples.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nocturnix {

// One row of the 3 x 3-patch NLM of a Bayer level. `centre` points at the padded sample of the
// row's column 0; the nine candidates are the samples two rows and columns away (and the pixel
// itself), each weighed by table[min(511, (D * s + 512) >> 14)] with D the sum of absolute
// differences of the two 3 x 3 patches and s = strength[x]. A pixel whose guide sample is non-zero
// keeps dst[x]; the others get the rounded weighted mean clamped to [0, maxValue].
void nlmRow3x3C(const int16_t* centre, ptrdiff_t stride, const int16_t* guide, const uint16_t* strength,
                const uint8_t* table, int maxValue, int16_t* dst, int width);
void nlmRow3x3(const int16_t* centre, ptrdiff_t stride, const int16_t* guide, const uint16_t* strength,
               const uint8_t* table, int maxValue, int16_t* dst, int width);

// The same row from patch distances made beforehand (by the two kernels below, a band of rows
// at a time). dist[k] gives, for column x, the distance of the k-th of the eight offsets in the
// order (-2, -2), (-2, 0), (-2, 2), (0, -2), (0, 2), (2, -2), (2, 0), (2, 2) (dy, dx), summed with
// saturation at 65535; a column with a saturated distance is filtered by nlmRow3x3C from the
// samples, so the result is always nlmRow3x3C's.
void nlmRowFromDistancesC(const uint16_t* const* dist, const int16_t* centre, ptrdiff_t stride, const int16_t* guide,
                          const uint16_t* strength, const uint8_t* table, int maxValue, int16_t* dst, int width);
void nlmRowFromDistances(const uint16_t* const* dist, const int16_t* centre, ptrdiff_t stride, const int16_t* guide,
                         const uint16_t* strength, const uint8_t* table, int maxValue, int16_t* dst, int width);
// h[x] = min(65535, |a[x - 1] - b[x - 1]| + |a[x] - b[x]| + |a[x + 1] - b[x + 1]|), x < width.
void nlmPatchRowC(const int16_t* a, const int16_t* b, uint16_t* h, int width);
void nlmPatchRow(const int16_t* a, const int16_t* b, uint16_t* h, int width);
// d[x] = min(65535, r0[x] + r1[x] + r2[x]).
void nlmSum3RowC(const uint16_t* r0, const uint16_t* r1, const uint16_t* r2, uint16_t* d, int width);
void nlmSum3Row(const uint16_t* r0, const uint16_t* r1, const uint16_t* r2, uint16_t* d, int width);

// NLM strengths of columns x0 .. x0 + n - 1 of row y of a level with centre (cx, cy):
// strength[k] = byDistance[min(corner, d)], d = (int)sqrt((x - cx)^2 + (y - cy)^2) taken in double
// precision (the twin finds the same integer root in single precision and corrects it by one).
// Every squared distance must stay below 2^31.
void nlmStrengthRowC(const uint16_t* byDistance, int corner, int x0, int n, int y, int cx, int cy,
                     uint16_t* strength);
void nlmStrengthRow(const uint16_t* byDistance, int corner, int x0, int n, int y, int cx, int cy,
                    uint16_t* strength);

// One row of the joint 7 x 7 chroma NLM. yc, uc and vc point at the padded samples of the row's
// column 0 of the luma, U and V copies (one stride for all three). Each of the 49 neighbours
// weighs tY[iY] * tU[iU] * tV[iV] with i = min(511, (|neighbour - centre| * s + 512) >> 10);
// U and V become the rounded weighted means, clamped to [0, maxValue].
void chromaNLMRow7x7C(const int16_t* yc, const int16_t* uc, const int16_t* vc, ptrdiff_t stride,
                      const uint16_t* strength, const uint8_t* tY, const uint8_t* tU, const uint8_t* tV,
                      int maxValue, int16_t* uOut, int16_t* vOut, int width);
void chromaNLMRow7x7(const int16_t* yc, const int16_t* uc, const int16_t* vc, ptrdiff_t stride,
                     const uint16_t* strength, const uint8_t* tY, const uint8_t* tU, const uint8_t* tV, int maxValue,
                     int16_t* uOut, int16_t* vOut, int width);

} // namespace nocturnix
