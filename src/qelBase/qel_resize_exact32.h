// Exact-ratio code of the s32 and u32 template instances: 2x and 4x reductions and
// enlargements for 1, 3 and 4 channels, all sums in 64 bits. They never decline (result 0).
//
// Same conventions as the 8- and 16-bit kernels: element pointers, pixel widths, element
// strides, destination pointers at the band's first row. `>>` is floor for s32.
// The 4x enlargement rounds by eighths with q(x) = (x + 4) / 8 truncated toward zero for s32 in
// its row groups and edge columns, and with the floor (x + 4) >> 3 in the edge rows' inner
// columns; for u32 both are (x + 4) >> 3.
#pragma once

#include <cstdint>

#include "qelBase/qel_resize_rows.h"

// dst at the band start, src at source row 2 x rowStart, srcRows = 2 x band rows.
int qelDownscale2xS32(const int32_t* src, int32_t* dst, int srcWidth, int srcRows, int srcStride, int dstStride,
                      int channels);
int qelDownscale2xU32(const uint32_t* src, uint32_t* dst, int srcWidth, int srcRows, int srcStride, int dstStride,
                      int channels);

// src at source row 0, dst at the band start; destination rows [rowStart, rowEnd), truncated
// mean of the central 2 x 2 of each block.
int qelDownscale4xS32(const int32_t* src, int32_t* dst, int srcWidth, int srcHeight, int srcStride, int dstStride,
                      int rowStart, int rowEnd, int channels);
int qelDownscale4xU32(const uint32_t* src, uint32_t* dst, int srcWidth, int srcHeight, int srcStride,
                      int dstStride, int rowStart, int rowEnd, int channels);

// src at source row rowStart / 2, `pairs` = band rows / 2; writes [rowStart - 1, rowEnd - 1)
// (from row 0 when top, plus the last row when bottom).
int qelUpscale2xRowsS32(const int32_t* src, int32_t* dst, int srcWidth, int pairs, int srcStride, int dstStride,
                        bool top, bool bottom, int channels);
int qelUpscale2xRowsU32(const uint32_t* src, uint32_t* dst, int srcWidth, int pairs, int srcStride, int dstStride,
                        bool top, bool bottom, int channels);

// src at source row rowStart / 4, `groups` = band rows / 4; writes [rowStart + 2, rowEnd + 2)
// clipped to the image, plus rows 0 and 1 when top.
int qelUpscale4xRowsS32(const int32_t* src, int32_t* dst, int srcWidth, int groups, int srcStride, int dstStride,
                        bool top, bool bottom, int channels);
int qelUpscale4xRowsU32(const uint32_t* src, uint32_t* dst, int srcWidth, int groups, int srcStride,
                        int dstStride, bool top, bool bottom, int channels);

// Pair i writes destination rows 2i - 1 and 2i (relative to dst) from source rows i - 1 and i.
int qelUpscale2xInteriorS32C1(const int32_t* src, int32_t* dst, int srcWidth, int pairs, int srcStride,
                              int dstStride);
int qelUpscale2xInteriorS32C3(const int32_t* src, int32_t* dst, int srcWidth, int pairs, int srcStride,
                              int dstStride);
int qelUpscale2xInteriorS32C4(const int32_t* src, int32_t* dst, int srcWidth, int pairs, int srcStride,
                              int dstStride);
int qelUpscale2xInteriorU32C1(const uint32_t* src, uint32_t* dst, int srcWidth, int pairs, int srcStride,
                              int dstStride);
int qelUpscale2xInteriorU32C3(const uint32_t* src, uint32_t* dst, int srcWidth, int pairs, int srcStride,
                              int dstStride);
int qelUpscale2xInteriorU32C4(const uint32_t* src, uint32_t* dst, int srcWidth, int pairs, int srcStride,
                              int dstStride);

// Their row-level kernels (edge rows and columns, row groups) are in qel_resize_rows.h.
