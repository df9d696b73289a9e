// Row kernels of the flow-plane resize and the border fill of the bordered second image. The
// resize kernels have a plain scalar reference (suffix C) and a vector twin (suffix Vector) that
// writes the same bytes.
#pragma once

#include <cstdint>

#include "nocturnix/zimage.h"

namespace dis {

// Horizontal pass: out[x] = (1 - ax[x]) * src[x0[x]] + ax[x] * src[x1[x]].
void flowRowHorizontalC(const float* src, const int32_t* x0, const int32_t* x1, const float* ax, float* out,
                        int width);
void flowRowHorizontalVector(const float* src, const int32_t* x0, const int32_t* x1, const float* ax, float* out,
                             int width);
// Vertical pass and scale: dst[x] = scale * ((1 - ay) * h0[x] + ay * h1[x]).
void flowRowVerticalC(const float* h0, const float* h1, float ay, float scale, float* dst, int width);
void flowRowVerticalVector(const float* h0, const float* h1, float ay, float scale, float* dst, int width);

// Fills the `border` rows and columns around the interior of a bordered 8-bit image with the
// nearest edge pixel (corners take the corner pixel).
void replicateBorder(ZImage& interior, int border);

} // namespace dis
