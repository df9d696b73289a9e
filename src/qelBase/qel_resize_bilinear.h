// Resize of two-plane 4:2:0 images: 8-bit NV12/NV21 (formats 17, 18) with plane kernels of its
// own at the exact ratios 1/4, 1/2, 2 and 4, and the 16-bit two-plane formats 8193 and 8194.
//
// The two bytes of a chroma pair are two channels: never mixed, never swapped, so NV12 and
// NV21 take the same paths. Bands are in luma rows; the chroma rows that belong to them follow.
// The exact enlargements round the band down (to multiples of 4 for 2x, of 8 for 4x) and write
// rows shifted against it (-1 for 2x, +2 for 4x); bands cut at multiples of 8 rows, the last
// ending at the destination height, write every row exactly once.
#pragma once

#include <cstdint>

#include "nocturnix/zimage.h"

// 0; 3 for a null plane (planes 0 and 1 of both images) or an odd side; 4 for a chroma stride
// that is not a whole number of pairs; 5 when the scratch of an exact chroma enlargement
// cannot be allocated; on the fall-back path the OR of the luma and chroma codes.
int qelResizeYuv420sp(const ZImage* src, ZImage* dst, int rowStart, int rowEnd);

// Formats 8193 and 8194: luma through the u16 template, chroma pairs as 32-bit units through
// nearest-neighbour rows. The OR of the two codes; 4 for a chroma stride that is not a whole
// number of 4-byte pairs.
int qelResizeYuv420sp16(const ZImage* src, ZImage* dst, int rowStart, int rowEnd);

// ---- plane kernels (raw rows: widths and strides in bytes, `rows` counts source rows) --------

// rows / 2 (rows / 4) destination rows of width / 2 (width / 4) bytes.
void qelDownscale2xPlaneU8(const uint8_t* src, uint8_t* dst, int width, int rows, int srcStride, int dstStride);
// Rounded mean of the rounded means of the four 2 x 2 quadrants of each 4 x 4 block.
void qelDownscale4xPlaneU8(const uint8_t* src, uint8_t* dst, int width, int rows, int srcStride, int dstStride);
// Chroma: width is the bytes of a chroma row; rows / 2 rows of width / 4 pairs (rows / 4 rows of
// width / 8 pairs).
void qelDownscale2xPlaneUV(const uint8_t* src, uint8_t* dst, int width, int rows, int srcStride, int dstStride);
void qelDownscale4xPlaneUV(const uint8_t* src, uint8_t* dst, int width, int rows, int srcStride, int dstStride);

// 2x luma over a band of `rows` source rows: dst at the band's first destination row, which
// writes destination rows -1 .. 2 x rows - 2 (0 .. when first) plus 2 x rows - 1 when last.
// With stream set (qelStreamPlane of the whole destination plane) the rows are written past
// the caches where the target can.
void qelUpscale2xPlaneU8(const uint8_t* src, uint8_t* dst, int width, int rows, int srcStride, int dstStride,
                         bool first, bool last, bool stream);
// 4x luma: writes destination rows 2 .. 4 x rows + 1 (to 4 x rows - 1 when last), plus 0 and 1
// when first.
void qelUpscale4xPlaneU8(const uint8_t* src, uint8_t* dst, int width, int rows, int srcStride, int dstStride,
                         bool first, bool last);
// 2x / 4x chroma over `pairs` pairs per row; the same rows as the luma kernels (stream as
// there). 0, or 5 when the scratch cannot be allocated (nothing written).
int qelUpscale2xPlaneUV(const uint8_t* src, uint8_t* dst, int pairs, int rows, int srcStride, int dstStride,
                        bool first, bool last, bool stream);
int qelUpscale4xPlaneUV(const uint8_t* src, uint8_t* dst, int pairs, int rows, int srcStride, int dstStride,
                        bool first, bool last);
