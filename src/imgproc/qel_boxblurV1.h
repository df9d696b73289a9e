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
