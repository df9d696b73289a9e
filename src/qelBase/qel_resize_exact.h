// Exact-ratio resize kernels (2x and 4x reductions and enlargements) of the u8, u16 and s16
// template instances.
//
// Row kernels over plain pointers: every pointer points at an element, widths count pixels,
// strides count elements, `channels` elements make a pixel. Destination pointers point at the
// band's first row. Nothing is validated here: the template calls these only under its exact
// ratio tests. The reduction dispatchers pick a kernel by channels x depth code (u8 9, u16 17,
// s16 -17) and return 4, writing nothing, when no kernel serves the combination.
//
// Rounding: avg(a, b) = (a + b + 1) >> 1; shifts are arithmetic for s16.
#pragma once

#include <cstdint>

#include "qelBase/qel_resize_rows.h"

// ---- reductions ----------------------------------------------------------------------------

// dst at the band start, src at source row 2 x rowStart, srcRows = 2 x band rows.
int qelDownscale2xU8(const uint8_t* src, uint8_t* dst, int srcWidth, int srcRows, int srcStride, int dstStride,
                     int channels);
int qelDownscale2xU16(const uint16_t* src, uint16_t* dst, int srcWidth, int srcRows, int srcStride, int dstStride,
                      int channels);
int qelDownscale2xS16(const int16_t* src, int16_t* dst, int srcWidth, int srcRows, int srcStride, int dstStride,
                      int channels);

// src at source row 0, dst at the band start; writes destination rows [rowStart, rowEnd).
int qelDownscale4xU8(const uint8_t* src, uint8_t* dst, int srcWidth, int srcHeight, int srcStride, int dstStride,
                     int rowStart, int rowEnd, int channels);
int qelDownscale4xU16(const uint16_t* src, uint16_t* dst, int srcWidth, int srcHeight, int srcStride,
                      int dstStride, int rowStart, int rowEnd, int channels);
int qelDownscale4xS16(const int16_t* src, int16_t* dst, int srcWidth, int srcHeight, int srcStride, int dstStride,
                      int rowStart, int rowEnd, int channels);

// (a + b + c + d + 2) >> 2 over each 2 x 2 block; dstRows rows of dstWidth pixels.
void qelDownscale2xU8C1(const uint8_t* src, uint8_t* dst, int dstRows, int dstWidth, int srcStride, int dstStride);
void qelDownscale2xU16C1(const uint16_t* src, uint16_t* dst, int dstRows, int dstWidth, int srcStride,
                         int dstStride);
void qelDownscale2xS16C1(const int16_t* src, int16_t* dst, int dstRows, int dstWidth, int srcStride,
                         int dstStride);
void qelDownscale2xU16C4(const uint16_t* src, uint16_t* dst, int dstRows, int dstWidth, int srcStride,
                         int dstStride);

// Mean of the central 2 x 2 of each 4 x 4 block: truncated for u8, rounded for 16-bit.
// U8C1 and U16C4 count rows from source row 0 and write destination rows [rowStart, rowEnd);
// the one-channel 16-bit kernels write dstRows rows from the given source row.
void qelDownscale4xU8C1(const uint8_t* src, uint8_t* dst, int srcWidth, int srcHeight, int srcStride,
                        int dstStride, int rowStart, int rowEnd);
void qelDownscale4xU16C1(const uint16_t* src, uint16_t* dst, int dstWidth, int dstRows, int srcStride,
                         int dstStride);
void qelDownscale4xS16C1(const int16_t* src, int16_t* dst, int dstWidth, int dstRows, int srcStride,
                         int dstStride);
void qelDownscale4xU16C4(const uint16_t* src, uint16_t* dst, int srcWidth, int srcStride, int dstStride,
                         int rowStart, int rowEnd);

// ---- 16-bit enlargements chosen by format ----------------------------------------------------

// src at source row rowStart / 2, dst at the band start; write exactly [rowStart, rowEnd) (even).
void qelUpscale2xRowsU16C1(const uint16_t* src, uint16_t* dst, int dstWidth, int dstHeight, int srcStride,
                           int dstStride, int rowStart, int rowEnd);
void qelUpscale2xRowsU16C4(const uint16_t* src, uint16_t* dst, int dstWidth, int dstHeight, int srcStride,
                           int dstStride, int rowStart, int rowEnd);
// src at source row 0, dst at the band start; write exactly [rowStart, rowEnd) (multiples of 4).
void qelUpscale4xRowsU16C1(const uint16_t* src, uint16_t* dst, int dstWidth, int dstHeight, int srcStride,
                           int dstStride, int rowStart, int rowEnd);
void qelUpscale4xRowsS16C1(const int16_t* src, int16_t* dst, int dstWidth, int dstHeight, int srcStride,
                           int dstStride, int rowStart, int rowEnd);

// ---- 8-bit enlargements ----------------------------------------------------------------------

// Pair i writes destination rows 2i - 1 and 2i (relative to dst) from source rows i - 1 and i
// (relative to src), one channel.
void qelUpscale2xRowsU8C1(const uint8_t* src, uint8_t* dst, int srcWidth, int pairs, int srcStride, int dstStride,
                          bool stream);

// 4x band of `groups` source rows starting at src: edge rows 0 and 1 when top, groups
// 0 .. groups - 1 - bottom (one channel), edge rows 4 x groups - 2 and - 1 when bottom. With 3 or
// 4 channels only the whole image of four rows is served; otherwise 4, nothing written.
int qelUpscale4xRowsU8(const uint8_t* src, uint8_t* dst, int srcWidth, int groups, int srcStride, int dstStride,
                       bool top, bool bottom, int channels);

// The row-level kernels of these enlargements (edge rows and columns, row pairs and row groups)
// are in qel_resize_rows.h.
