// Row kernels that split a float row into its even and odd elements (a red-black plane pair's
// two colours) and merge them back, each a scalar reference with a vector twin that gives the
// same bytes (the elements are only moved).
#pragma once

#include "qelBase/qel_resize_rows.h"

namespace dis {

// even[k] = src[2k], odd[k] = src[2k + 1] for k in [0, pairs).
void splitPairsRow(const float* src, int pairs, float* even, float* odd);
void splitPairsRowTwin(const float* src, int pairs, float* even, float* odd);
const qelRowKernel<decltype(&splitPairsRow)>& pickSplitPairsRow();

// dst[c] = even[c / 2] for even c and odd[c / 2] for odd c, c in [0, width).
void mergePairsRow(const float* even, const float* odd, float* dst, int width);
void mergePairsRowTwin(const float* even, const float* odd, float* dst, int width);
const qelRowKernel<decltype(&mergePairsRow)>& pickMergePairsRow();

} // namespace dis
