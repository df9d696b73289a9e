// Fixed-point colour conversions between 8-bit formats (full-range BT.601 weights, six
// fraction bits): packed R, G, B (2) and R, G, B, A (7) to NV21 (18), and three full planes
// Y, U, V (19) to packed B, G, R (1).
#pragma once

#include <cstdint>

#include "nocturnix/nocturnix_status.h"
#include "nocturnix/zimage.h"

// Row kernels. The NV21 kernels convert one row pair: two source rows of `width` pixels
// (width even) into two luma rows and one interleaved V, U row.
void qelRgb888ToNv21RowPairC(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* vu,
                             int width);
void qelRgba8888ToNv21RowPairC(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* vu,
                               int width);
void qelYuv444ToBgr888RowC(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* bgr, int width);
// Their vector twins (qel_color_base_simd.cpp): the same bytes, on the best Highway target of the
// machine. The band functions below run these.
void qelRgb888ToNv21RowPairVector(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* vu,
                                  int width);
void qelRgba8888ToNv21RowPairVector(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* vu,
                                    int width);
void qelYuv444ToBgr888RowVector(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* bgr, int width);

// Band [rowStart, rowEnd) of destination rows, rounded down to whole row pairs: 0 or 3.
int qelRgb888ToNv21Rows(const ZImage* src, ZImage* dst, int rowStart, int rowEnd);
int qelRgb888ToNv21(const ZImage* src, ZImage* dst);
int qelRgba8888ToNv21Rows(const ZImage* src, ZImage* dst, int rowStart, int rowEnd);
int qelRgba8888ToNv21(const ZImage* src, ZImage* dst);
// Band of single rows: 0 or 3.
int qelYuv444ToBgr888Rows(const ZImage* src, ZImage* dst, int rowStart, int rowEnd);
int qelYuv444ToBgr888(const ZImage* src, ZImage* dst);
