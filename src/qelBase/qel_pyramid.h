// One step of a Gaussian pyramid on s16 images (format 22): down blurs with the 5 x 5 binomial
// kernel and keeps every second row and column, up inserts zeros, doubles the size and blurs
// with the same kernel at four times the gain. Borders reflect without repeating the edge
// sample. Middle rows run in tiles of 3 on the shared worker pool; the first and last rows on
// the calling thread. Each row kernel has a scalar reference and a Highway twin that gives the
// same bytes; a step picks the twin once per call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nocturnix/zimage.h"

// Both do nothing for a null image or plane, a destination not of format 22, sizes that break
// the halving (doubling) rule, a stride that does not hold a row, or a source below 3 x 3
// (down) or 2 x 2 (up).
void qelPyrDownS16(const ZImage* src, ZImage* dst);
void qelPyrUpS16(const ZImage* src, ZImage* dst);
// The up step of `coarse` met with `fine` row by row instead of stored, under the checks of
// qelPyrUpS16 (refused: fine untouched):
// fine -= up (16-bit wrapping). `scratch` holds 2 x kQelPyrScratchRows rows of fine's width.
void qelPyrUpSubtractS16(const ZImage* coarse, ZImage* fine, int16_t* scratch);
// temp = up, then fine = clamp(fine + temp, 0, maxValue); temp has fine's size and format.
void qelPyrUpAddClampS16(const ZImage* coarse, ZImage* fine, ZImage* temp, int maxValue);
// Rows of scratch the subtracting form needs per worker of the shared pool.
inline constexpr int kQelPyrScratchRows = 2 * 8;

// Row kernels. Strides are in elements.
// One destination row from source rows 2y - 2 .. 2y + 2 (already reflected).
void qelPyrDownRow(const int16_t* r0, const int16_t* r1, const int16_t* r2, const int16_t* r3, const int16_t* r4,
                   int16_t* dst, int srcW, int dstW);
void qelPyrDownRowVec(const int16_t* r0, const int16_t* r1, const int16_t* r2, const int16_t* r3,
                      const int16_t* r4, int16_t* dst, int srcW, int dstW);
// Destination rows 2k and 2k + 1 from source rows k - 1, k, k + 1 (already reflected).
void qelPyrUpRowPair(const int16_t* rm1, const int16_t* r0, const int16_t* rp1, int16_t* dEven, int16_t* dOdd,
                     int srcW, int dstW);
void qelPyrUpRowPairVec(const int16_t* rm1, const int16_t* r0, const int16_t* rp1, int16_t* dEven, int16_t* dOdd,
                        int srcW, int dstW);
// Only the even destination row 2k.
void qelPyrUpLastRow(const int16_t* rm1, const int16_t* r0, const int16_t* rp1, int16_t* dEven, int srcW, int dstW);
void qelPyrUpLastRowVec(const int16_t* rm1, const int16_t* r0, const int16_t* rp1, int16_t* dEven, int srcW,
                        int dstW);
// a[x] -= b[x], 16-bit wrapping.
void qelSubtractRowS16(const int16_t* b, int16_t* a, int width);
void qelSubtractRowS16Vec(const int16_t* b, int16_t* a, int width);
// f[x] = clamp(f[x] + t[x], 0, maxValue) in int arithmetic, stored as 16 bits.
void qelAddClampRowS16(const int16_t* t, int16_t* f, int width, int maxValue);
void qelAddClampRowS16Vec(const int16_t* t, int16_t* f, int width, int maxValue);

// Plane-level drivers, called after the checks.
struct QelPyrPlanes {
    const int16_t* src;
    ptrdiff_t srcStride; // elements
    int srcW, srcH;
    int16_t* dst;
    ptrdiff_t dstStride; // elements
    int dstW, dstH;
    // Up step: 0 stores the expansion into dst, 1 subtracts it from dst, 2 adds it and clamps
    // to [0, maxValue]. For 1 and 2 each expanded row goes first to `scratch`: for 1 the rows
    // of the running worker (2 per worker, row r at (2 worker + r % 2) x scratchStride), for 2
    // the row of the same index.
    int combine;
    int maxValue;
    int16_t* scratch;
    ptrdiff_t scratchStride; // elements
};
void qelPyrDownS16Planes(const QelPyrPlanes* planes);
void qelPyrUpS16Planes(const QelPyrPlanes* planes);
// Tasks of the shared worker pool: a tile of destination rows 1 + start .. (down), of source
// rows 1 + start .. (up); `arg` is the QelPyrPlanes.
void qelPyrDownRowsTask(size_t worker, void* arg, size_t start, size_t count);
void qelPyrUpRowsTask(size_t worker, void* arg, size_t start, size_t count);
