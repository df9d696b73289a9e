// One step of a Gaussian pyramid on s16 images (format 22): down blurs with the 5 x 5 binomial
// kernel and keeps every second row and column, up inserts zeros, doubles the size and blurs
// with the same kernel at four times the gain. Borders reflect without repeating the edge
// sample. Middle rows run in tiles of 3 on the shared worker pool; the first and last rows on
// the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nocturnix/zimage.h"

// Both do nothing for a null image or plane, a destination not of format 22, sizes that break
// the halving (doubling) rule, a stride that does not hold a row, or a source below 3 x 3
// (down) or 2 x 2 (up).
void qelPyrDownS16(const ZImage* src, ZImage* dst);
void qelPyrUpS16(const ZImage* src, ZImage* dst);

// Row kernels. Strides are in elements.
// One destination row from source rows 2y - 2 .. 2y + 2 (already reflected).
void qelPyrDownRow(const int16_t* r0, const int16_t* r1, const int16_t* r2, const int16_t* r3, const int16_t* r4,
                   int16_t* dst, int srcW, int dstW);
// Three consecutive destination rows; src points at the source row 2y - 2 of the first.
void qelPyrDownRows3(const int16_t* src, ptrdiff_t srcStride, int16_t* dst, ptrdiff_t dstStride, int srcW, int dstW);
// n destination rows, one qelPyrDownRow each.
void qelPyrDownRowsN(const int16_t* src, ptrdiff_t srcStride, int16_t* dst, ptrdiff_t dstStride, int srcW, int dstW,
                     int n);
// Destination rows 2k and 2k + 1 from source rows k - 1, k, k + 1 (already reflected).
void qelPyrUpRowPair(const int16_t* rm1, const int16_t* r0, const int16_t* rp1, int16_t* dEven, int16_t* dOdd,
                     int srcW, int dstW);
// Only the even destination row 2k.
void qelPyrUpLastRow(const int16_t* rm1, const int16_t* r0, const int16_t* rp1, int16_t* dEven, int srcW, int dstW);
// n row pairs; src points at source row k - 1 of the first pair, dst at destination row 2k.
void qelPyrUpRowPairsN(const int16_t* src, ptrdiff_t srcStride, int16_t* dst, ptrdiff_t dstStride, int srcW, int dstW,
                       int n);

// Plane-level drivers, called after the checks.
struct QelPyrPlanes {
    const int16_t* src;
    ptrdiff_t srcStride; // elements
    int srcW, srcH;
    int16_t* dst;
    ptrdiff_t dstStride; // elements
    int dstW, dstH;
};
void qelPyrDownS16Planes(const QelPyrPlanes* planes);
void qelPyrUpS16Planes(const QelPyrPlanes* planes);
// Tasks of the shared worker pool: a tile of destination rows 1 + start .. (down), of source
// rows 1 + start .. (up); `arg` is the QelPyrPlanes.
void qelPyrDownRowsTask(size_t worker, void* arg, size_t start, size_t count);
void qelPyrUpRowsTask(size_t worker, void* arg, size_t start, size_t count);
