// Box blur entry points for 16-bit images in fixed point (edges replicated, 8-bit gray handed
// to qelBoxBlurU8) and for float images (edges mirrored without repeating the edge pixel).
#pragma once

#include <cstdint>

#include "nocturnix/nocturnix_status.h"
#include "nocturnix/zimage.h"

// Both u16 (24), both s16 (22) or both 8-bit gray (9): 0, 3, 4 or 5.
int qelBoxBlur(const ZImage* src, ZImage* dst, int r, int rowStart, int rowEnd);
// Both float (25): 0, 3, 4 or 5.
int qelBoxBlurFloat(const ZImage* src, ZImage* dst, int r, int rowStart, int rowEnd);

// Float row kernels over the mirrored extended row (pixels r .. 1, 0 .. w - 1, w - 2 .. w - 1 - r),
// adding into S[1 .. w + 2r] in groups of four pixels, which fixes the order of additions.
void qelBoxFloatRowSumsAdd(float* S, const float* row, int w, int r);
void qelBoxFloatRowSumsMove(float* S, const float* in, const float* out, int w, int r);
void qelBoxFloatOutRow(const float* S, float* dst, int w, int n, float q);
// Vector twins (qel_boxblurV1_simd.cpp, run-time dispatch): the same floats, bit for bit.
void qelBoxFloatRowSumsAddVector(float* S, const float* row, int w, int r);
void qelBoxFloatRowSumsMoveVector(float* S, const float* in, const float* out, int w, int r);
void qelBoxFloatOutRowVector(const float* S, float* dst, int w, int n, float q);

// A block of up to kBoxFloatBlockRows consecutive window steps: for i = 0 .. rows - 1, add the
// sums of row in[i] (out == nullptr) or move the window from out[i] to in[i], then, when out and
// dst are not null, write output row dst[i] (window side 2r + 1, scale q). The reference calls
// the row kernels above in that order. The twin runs the rows' running totals side by side and
// keeps row i's sums in park[i] (w + 2r + 1 entries, contents left undefined) until its output
// row is formed. Same S and outputs, bit for bit.
constexpr int kBoxFloatBlockRows = 8;
void qelBoxFloatRowsStep(float* S, const float* const* in, const float* const* out, float* const* dst,
                         float* const* park, int rows, int w, int r, float q);
void qelBoxFloatRowsStepVector(float* S, const float* const* in, const float* const* out, float* const* dst,
                               float* const* park, int rows, int w, int r, float q);
