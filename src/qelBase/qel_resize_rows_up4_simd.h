// The vector twins of the exact 4x enlargement row groups (qel_resize_rows_up4_simd.cpp): the same
// signatures and bytes as their scalar references. Only the kernel picks name them.
#pragma once

#include <cstdint>

void qelUpscale4xRowGroupU8C1Twin(const uint8_t* src, uint8_t* dst, int group, int srcWidth, int srcStride,
                                  int dstStride);
void qelUpscale4xRowGroupU16C1Twin(const uint16_t* above, const uint16_t* row, const uint16_t* below, uint16_t* dst,
                                   int srcWidth, int dstStride, bool first, bool last);
void qelUpscale4xRowGroupS16C1Twin(const int16_t* above, const int16_t* row, const int16_t* below, int16_t* dst,
                                   int srcWidth, int dstStride, bool first, bool last);
void qelUpscale4xEdgeRowsU8Twin(const uint8_t* src, uint8_t* dst, int srcWidth, int srcStride, int rows, int dstStride,
                                int channels);
