// The vector twins of the exact 4x enlargement row groups (qel_resize_rows_up4_simd.cpp): the same
// signatures and bytes as their scalar references. Only the kernel picks name them.
#pragma once

#include <cstdint>

void qelUpscale4xRowGroupU8C1Twin(const uint8_t* src, uint8_t* dst, int group, int srcWidth, int srcStride,
                                  int dstStride);
