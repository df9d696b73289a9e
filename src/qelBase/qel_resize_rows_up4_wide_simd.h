// The vector twins of the exact 4x enlargement's 32-bit row groups and edge rows and of its 16-bit
// edge rows (qel_resize_rows_up4_wide_simd.cpp): the same signatures and bytes as their scalar
// references. Only the kernel picks name them.
#pragma once

#include <cstdint>

int qelUpscale4xRowGroupS32C1Twin(const int32_t* src, int32_t* dst, int group, int srcWidth, int srcStride,
                                  int dstStride);
int qelUpscale4xRowGroupS32C3Twin(const int32_t* src, int32_t* dst, int group, int srcWidth, int srcStride,
                                  int dstStride);
int qelUpscale4xRowGroupS32C4Twin(const int32_t* src, int32_t* dst, int group, int srcWidth, int srcStride,
                                  int dstStride);
int qelUpscale4xRowGroupU32C1Twin(const uint32_t* src, uint32_t* dst, int group, int srcWidth, int srcStride,
                                  int dstStride);
int qelUpscale4xRowGroupU32C3Twin(const uint32_t* src, uint32_t* dst, int group, int srcWidth, int srcStride,
                                  int dstStride);
int qelUpscale4xRowGroupU32C4Twin(const uint32_t* src, uint32_t* dst, int group, int srcWidth, int srcStride,
                                  int dstStride);
void qelUpscale4xEdgeRowsS32Twin(const int32_t* src, int32_t* dst, int srcWidth, int srcStride, int rows,
                                 int dstStride, int channels);
void qelUpscale4xEdgeRowsU32Twin(const uint32_t* src, uint32_t* dst, int srcWidth, int srcStride, int rows,
                                 int dstStride, int channels);
void qelUpscale4xEdgeRowsU16Twin(const uint16_t* src, uint16_t* dst, int srcWidth, int srcStride, int rows,
                                 int dstStride, int channels);
void qelUpscale4xEdgeRowsS16Twin(const int16_t* src, int16_t* dst, int srcWidth, int srcStride, int rows,
                                 int dstStride, int channels);
