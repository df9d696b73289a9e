// Resizes the template does not provide: the exact quarter-size reduction of a gray plane and
// of an interleaved chroma-pair plane, and the bilinear resize of a one-channel float image.
// All of them work on a band of destination rows [rowStart, rowEnd).
#pragma once

#include <cstdint>

#include "nocturnix/zimage.h"

// Quarter-size reduction of a format-9 image into a format-9 image of
// floor(srcWidth / 4) x floor(srcHeight / 4): each output is the truncated mean of the central
// 2 x 2 samples of its 4 x 4 source block. Returns 0 or 3; nothing is written on 3.
int qelDownscaleQuarterGray(const ZImage* src, ZImage* dst, int rowStart, int rowEnd);

// The same for format 41 on both sides (two-byte chroma pairs), the two bytes of a pair
// averaged apart and kept in their order. Returns 0 or 3; nothing is written on 3.
int qelDownscaleQuarterUV(const ZImage* src, ZImage* dst, int rowStart, int rowEnd);

// Bilinear resize (half-pixel centres, any ratio) of a one-channel float image into
// destination rows [rowStart, rowEnd). The format code is not read. Returns 0; 3 for a missing
// plane, an invalid descriptor, a plane-0 stride that does not hold a float row, or a band
// outside the destination; 5 when the scratch cannot be had. An empty band writes nothing.
int qelResizeBilinearFloatRows(const ZImage* src, ZImage* dst, int rowStart, int rowEnd);

// Row kernels. Pointers are at row 0 of each plane; rows [rowStart, rowEnd) of the
// destination are written; widths in elements, strides in bytes. Nothing happens when
// rowStart >= rowEnd.
void qelDownscaleQuarterGrayKernel(const uint8_t* src, uint8_t* dst, int srcWidth, int srcHeight, int srcStride,
                                   int dstStride, int rowStart, int rowEnd);
void qelDownscaleQuarterUVKernel(const uint8_t* src, uint8_t* dst, int srcWidth, int srcHeight, int srcStride,
                                 int dstStride, int rowStart, int rowEnd);

// Float kernel, pitches in floats. Its scratch (column tables, two cached rows, weights) is
// sized by dstPitch and taken from the guarded heap: returns 0, or 5 when it cannot be had.
int qelResizeBilinearFloatKernel(const float* src, float* dst, int srcWidth, int srcHeight, int srcPitch,
                                 int dstWidth, int dstHeight, int dstPitch, int rowStart, int rowEnd);
