// Row kernels of the flow-plane resize and the border fill of the bordered second image. The
// resize kernels have a plain scalar reference (suffix C) and a vector twin (suffix Vector) that
// writes the same bytes.
#pragma once

#include <cstdint>

#include "nocturnix/zimage.h"
#include "qelBase/qel_mem_static.h"

namespace dis {

// Horizontal pass: out[x] = (1 - ax[x]) * src[x0[x]] + ax[x] * src[x1[x]].
void flowRowHorizontalC(const float* src, const int32_t* x0, const int32_t* x1, const float* ax, float* out,
                        int width);
void flowRowHorizontalVector(const float* src, const int32_t* x0, const int32_t* x1, const float* ax, float* out,
                             int width);
// Vertical pass and scale: dst[x] = scale * ((1 - ay) * h0[x] + ay * h1[x]).
void flowRowVerticalC(const float* h0, const float* h1, float ay, float scale, float* dst, int width);
void flowRowVerticalVector(const float* h0, const float* h1, float ay, float scale, float* dst, int width);
// The same with streaming stores past the first aligned element (for a destination that is not
// read again soon: the caller's flow planes).
void flowRowVerticalStreamVector(const float* h0, const float* h1, float ay, float scale, float* dst, int width);
// Inner columns of a horizontal doubling (the taps of every column but the first and the last):
// out[2j] = 0.75 * src[j] + 0.25 * src[j + 1], out[2j + 1] = 0.25 * src[j] + 0.75 * src[j + 1],
// for j < pairs (reads src[0..pairs], writes out[0..2 pairs - 1]).
void flowRowDoubleC(const float* src, float* out, int pairs);
void flowRowDoubleVector(const float* src, float* out, int pairs);

// Fractional area shrink of an 8-bit gray image, row kernels: a horizontal pass of exactly two
// source columns per output (out[x] = (src[2x] + src[2x + 1]) * 0.5), the vertical weighting
// (acc = beta * h on a destination row's first source row, else acc + beta * h) and the store
// (acc + 0.5 truncated, clamped to 0..255).
void areaPairRowC(const uint8_t* src, float* out, int width);
void areaPairRowVector(const uint8_t* src, float* out, int width);
void areaAccumulateRowC(const float* h, float beta, float* acc, int width, bool first);
void areaAccumulateRowVector(const float* h, float beta, float* acc, int width, bool first);
void areaStoreRowC(const float* acc, uint8_t* out, int width);
void areaStoreRowVector(const float* acc, uint8_t* out, int width);

// The whole of dst from src by the area resize, with the bytes of qelResizeAreaRows; the
// fractional shrink (the tier halving of an odd size) runs on the row kernels above, every
// other case goes to qelResizeAreaRows. Its status.
int areaShrink(qelMemPool* pool, const ZImage& src, ZImage& dst);

// Fills the `border` rows and columns around the interior of a bordered 8-bit image with the
// nearest edge pixel (corners take the corner pixel).
void replicateBorder(ZImage& interior, int border);

} // namespace dis
