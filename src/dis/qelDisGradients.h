// Row kernels of the flow object's gradients and structure tensor. Each has a plain scalar
// reference (suffix C) and a vector twin (suffix Vector) that writes the same values.
#pragma once

#include <cstdint>

namespace dis {

// Sobel 3 x 3 of one row: gx = (a[c+1] - a[c-1]) + 2 (m[c+1] - m[c-1]) + (b[c+1] - b[c-1]),
// gy = (b[c-1] + 2 b[c] + b[c+1]) - (a[c-1] + 2 a[c] + a[c+1]) with a, m, b the rows above, at and
// below. Columns -1 and width come from the border rule: mode 4 mirrors without the edge
// (column 1, column width - 2; column 0 for width 1), any other mode repeats the edge column.
void sobelRowC(const uint8_t* above, const uint8_t* row, const uint8_t* below, int16_t* gx, int16_t* gy, int width,
               int borderMode);
void sobelRowVector(const uint8_t* above, const uint8_t* row, const uint8_t* below, int16_t* gx, int16_t* gy,
                    int width, int borderMode);

// Adds (subtract false) or subtracts one row's gx * gx, gy * gy, gx * gy, gx and gy to the column
// sums xx, yy, xy, x and y (int32, exact for up to 8 rows of Sobel values).
void tensorColumnsRowC(const int16_t* gx, const int16_t* gy, int32_t* xx, int32_t* yy, int32_t* xy, int32_t* x,
                       int32_t* y, int width, bool subtract);
void tensorColumnsRowVector(const int16_t* gx, const int16_t* gy, int32_t* xx, int32_t* yy, int32_t* xy, int32_t* x,
                            int32_t* y, int width, bool subtract);

// One patch row from column sums: out[js] = sum of columns [js * step, js * step + side).
void tensorPatchRowC(const int32_t* columns, int32_t* out, int patchColumns, int side, int step);
// The same for side and step 8: out[j] = sum of columns [8 j, 8 j + 8), j < blocks.
void tensorBlockSums8Vector(const int32_t* columns, int32_t* out, int blocks);

} // namespace dis
