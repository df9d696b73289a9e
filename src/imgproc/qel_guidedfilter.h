// Guided filter: smooths an 8-bit source p while keeping the edges of a guide I. In every
// window the source is fitted as q = a * I + b; the statistics are gathered on images reduced by
// an integer factor s, the averaged coefficients are brought back to full size and applied to
// the full-resolution guide.
//
// Paths: the fixed-point gray path (mode 0 and every mode but 1 and 2), the self-guided fixed
// path (mode 2: the guide is also the source and the coefficients are not averaged), the float
// gray path (mode 1) and the colour path (a packed 3- or 4-byte guide with an 8-bit source).
// Every path uses plane 0 of each image.
//
// Codes: 0 success, 3 invalid argument, 4 unsupported format or size, 5 no memory.
#pragma once

#include <cstdint>

#include "nocturnix/zimage.h"
#include "qelBase/qel_mem_static.h"
#include "qelBase/qel_resize_rows.h"

// The entry. eps is on a 0-to-1 intensity scale (multiplied by 255^2 here). Source and
// destination must have the guide's width and height; they may be the same image. Images too
// small for the radius and subsampling get a copy of the source. Nothing is written on failure.
int qelGuidedFilter(const ZImage* guide, const ZImage* src, ZImage* dst, int radius, int subsample, int mode,
                    float eps);
// The same with the fixed-point path's working images and buffers taken from `pool` (null: the
// guarded heap); the float and colour paths use the guarded heap.
int qelGuidedFilterWithPool(qelMemPool* pool, const ZImage* guide, const ZImage* src, ZImage* dst, int radius,
                            int subsample, int mode, float eps);

// ---- Fixed-point gray path ----

// eps1 = eps * 65025. Strides in bytes. In self-guided mode src is not read.
int qelGuidedFilterFixed(const uint8_t* guide, const uint8_t* src, uint8_t* dst, int width, int height,
                         int guideStride, int srcStride, int dstStride, float eps1, int radius, int subsample,
                         bool selfGuided);
int qelGuidedFilterFixedWithPool(qelMemPool* pool, const uint8_t* guide, const uint8_t* src, uint8_t* dst, int width,
                                 int height, int guideStride, int srcStride, int dstStride, float eps1, int radius,
                                 int subsample, bool selfGuided);

// 128 x the mean of the (2r + 1)^2 window of an 8-bit image (9) into a u16 image (24), over
// destination rows [rowStart, rowEnd). Columns and top rows are mirrored without repeating the
// edge, bottom rows with the last row repeated. 0, 3 (null image or band outside the image),
// 4 (sizes, window or formats), 5 (no memory).
int qelBoxMean(const ZImage* src, ZImage* dst, int r, int rowStart, int rowEnd);
// 128 x the mean of the per-pixel products src0 * src1 (both 9) into a u32 image (23).
// 0, 3 (formats or sizes), 4 (size limits or window), 5.
int qelBoxMeanProduct(const ZImage* src0, const ZImage* src1, ZImage* dst, int r, int rowStart, int rowEnd);
// prefix[0] = 0 and prefix[k] += sum of the first k samples of the mirrored extended row
// (r columns, the w samples, r columns) for k = 1 .. w + 2r; returns prefix + w + 2r + 1.
uint32_t* qelAccumulateRowPrefix(uint32_t* prefix, const uint8_t* row, int width, int r);

// Coefficients of one row from the four means (128 x the mean of I, p, I * I and I * p):
// a in Q11 (2048 = 1.0) and b in 8-bit sample units, both saturated to s16. eps2 = eps1 * 128.
void qelGuidedCoefficientsRow(const uint16_t* meanI, const uint16_t* meanP, const uint32_t* meanII,
                              const uint32_t* meanIP, int width, float eps2, int16_t* a, int16_t* b);
// q = clamp(b + ((a * I + 1024) >> 11), 0, 255) for one row.
void qelGuidedCombineRow(const int16_t* a, const int16_t* b, const uint8_t* guide, uint8_t* dst, int width);
// The 4x enlargement of one low-resolution row k of a plane of ws x hs (ws >= 4) s16 samples
// into the four rows of `strip` (4 * ws columns, each row with 2 writable columns on either
// side, rows stripStride samples apart). `temp` holds 3 * (4 * ws + 4) samples.
void qelUpsample4xRow(const int16_t* plane, int ws, int hs, int stride, int k, int16_t* strip, int stripStride,
                      int16_t* temp);

// ---- Box-mean row kernels (window sums as column sums and a prefix across) ----

// colSums[x] += in[x] - out[x] (modulo 2^32): the window moves down one row.
void qelColumnSumsUpdateRow(uint32_t* colSums, const uint8_t* in, const uint8_t* out, int width);
// colSums[x] += in0[x] * in1[x] - out0[x] * out1[x] (modulo 2^32).
void qelColumnProductSumsUpdateRow(uint32_t* colSums, const uint8_t* in0, const uint8_t* in1, const uint8_t* out0,
                                   const uint8_t* out1, int width);
// prefix[0] = 0 and prefix[k] = colSums[e(0)] + ... + colSums[e(k - 1)] for k = 1 .. width + 2r, e
// mirroring the extended column k - r into the row without repeating the edge.
void qelMirroredPrefixRow(const uint32_t* colSums, int width, int r, uint32_t* prefix);
void qelMirroredPrefixRowTwin(const uint32_t* colSums, int width, int r, uint32_t* prefix);
const qelRowKernel<decltype(&qelMirroredPrefixRow)>& qelPickMirroredPrefixRow();
// out[x] = ((prefix[x + n] - prefix[x]) * d + 2^14) >> 15, the window sum of 8-bit samples
// (meanU16) or of their products (meanU32) scaled by d = 2^22 / n^2.
void qelBoxMeanStoreRowU16(const uint32_t* prefix, int n, uint32_t d, uint16_t* out, int width);
void qelBoxMeanStoreRowU32(const uint32_t* prefix, int n, uint32_t d, uint32_t* out, int width);

// Highway twins (same bytes) and the picks that the filter uses.
void qelGuidedCoefficientsRowTwin(const uint16_t* meanI, const uint16_t* meanP, const uint32_t* meanII,
                                  const uint32_t* meanIP, int width, float eps2, int16_t* a, int16_t* b);
void qelGuidedCombineRowTwin(const int16_t* a, const int16_t* b, const uint8_t* guide, uint8_t* dst, int width);
void qelColumnSumsUpdateRowTwin(uint32_t* colSums, const uint8_t* in, const uint8_t* out, int width);
void qelColumnProductSumsUpdateRowTwin(uint32_t* colSums, const uint8_t* in0, const uint8_t* in1,
                                       const uint8_t* out0, const uint8_t* out1, int width);
void qelBoxMeanStoreRowU16Twin(const uint32_t* prefix, int n, uint32_t d, uint16_t* out, int width);
void qelBoxMeanStoreRowU32Twin(const uint32_t* prefix, int n, uint32_t d, uint32_t* out, int width);
const qelRowKernel<decltype(&qelGuidedCoefficientsRow)>& qelPickGuidedCoefficientsRow();
const qelRowKernel<decltype(&qelGuidedCombineRow)>& qelPickGuidedCombineRow();
const qelRowKernel<decltype(&qelColumnSumsUpdateRow)>& qelPickColumnSumsUpdateRow();
const qelRowKernel<decltype(&qelColumnProductSumsUpdateRow)>& qelPickColumnProductSumsUpdateRow();
const qelRowKernel<decltype(&qelBoxMeanStoreRowU16)>& qelPickBoxMeanStoreRowU16();
const qelRowKernel<decltype(&qelBoxMeanStoreRowU32)>& qelPickBoxMeanStoreRowU32();

// The two passes of the 4x enlargement: across one low-resolution row of ws samples into t
// (output columns -2 .. 4 ws + 1 at t[0 .. 4 ws + 3]); down from the across rows of k - 1, k and
// k + 1 into the four output rows, `count` columns.
void qelUpsample4xAcrossRow(const int16_t* X, int ws, int16_t* t);
void qelUpsample4xAcrossRowTwin(const int16_t* X, int ws, int16_t* t);
const qelRowKernel<decltype(&qelUpsample4xAcrossRow)>& qelPickUpsample4xAcrossRow();
void qelUpsample4xDownRows(const int16_t* U, const int16_t* M, const int16_t* L, int16_t* r0, int16_t* r1,
                           int16_t* r2, int16_t* r3, int count);
void qelUpsample4xDownRowsTwin(const int16_t* U, const int16_t* M, const int16_t* L, int16_t* r0, int16_t* r1,
                               int16_t* r2, int16_t* r3, int count);
const qelRowKernel<decltype(&qelUpsample4xDownRows)>& qelPickUpsample4xDownRows();

// Bilinear resize (half-pixel centres, 8-bit weights) of `count` s16 planes with the same
// tables. Strides in samples. 0, or 5 when the working block cannot be had.
int qelResizeBilinearPlanesS16(const int16_t* const* src, int count, int16_t* const* dst, int srcWidth,
                               int srcHeight, int srcStride, int dstWidth, int dstHeight, int dstStride);
// Column table (x0 at table[0 .. dstW), wL at table[dstW .. 2 dstW)) and row table (y0 at
// table[2 dstW .. 2 dstW + dstH), wT after it); the right and bottom weights are 256 - w.
// Source width and height must be at least 2.
void qelBuildBilinearWeightTable(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int16_t* table);

// ---- Float gray path and colour path ----

// eps1 = eps * 65025. Strides in bytes.
int qelGuidedFilterFloat(const uint8_t* guide, const uint8_t* src, uint8_t* dst, int width, int height,
                         int guideStride, int srcStride, int dstStride, float eps1, int radius, int subsample);
// Splits a packed guide (1, 2: bytes 0..2; 4, 7: bytes 0..2; 6: bytes 1..3) into three planes
// of width x height bytes (row stride width). 0, or 4 for another format.
int qelSplitGuidePlanes(const ZImage* guide, uint8_t* plane0, uint8_t* plane1, uint8_t* plane2);
// Three guide planes of one stride, the source and the destination with their own strides.
int qelGuidedFilterColor(const uint8_t* guide0, const uint8_t* guide1, const uint8_t* guide2, const uint8_t* src,
                         uint8_t* dst, int width, int height, int planeStride, int srcStride, float eps1,
                         int dstStride, int radius, int subsample);

// As qelResizeBilinearPlanesS16 for 8-bit planes; one source stride per plane, in bytes.
int qelResizeBilinearPlanesU8(const uint8_t* const* src, int count, const int* srcStrides, uint8_t* const* dst,
                              int srcWidth, int srcHeight, int dstWidth, int dstHeight, int dstStride);
// Fill a border of n samples around a plane of width x height in place by mirroring without
// repeating the edge; the row copies include the side borders. n must be below width and height.
void qelMirrorPadU8(uint8_t* origin, int width, int height, int stride, int n);
void qelMirrorPadF32(float* origin, int width, int height, int stride, int n);
void qelMirrorPadS16(int16_t* origin, int width, int height, int stride, int n);

// Window sums of side rs (columns x - rs / 2 .. x + (rs - 1) / 2, rows likewise) of padded
// 8-bit planes into ws x hs int32 planes (row stride ws), by integral images over strips of
// stripRows rows. `scratch` holds (stripRows + rs) * (ws + rs) entries.
int qelBoxSumSquare(const uint8_t* plane, int ws, int hs, int stride, int rs, int32_t* sum, int32_t* sumSq,
                    int stripRows);
void qelBoxSum(const uint8_t* plane, int ws, int hs, int stride, int rs, int32_t* sum, int stripRows,
               uint32_t* scratch);
void qelBoxSumProduct(const uint8_t* plane0, const uint8_t* plane1, int ws, int hs, int stride, int rs,
                      int32_t* sum, int stripRows, uint32_t* scratch);
// Window means (sum / divisor) of side rs of a padded float plane, float integral images over
// the same strips. `scratch` holds (stripRows + rs) * (ws + rs) floats.
void qelBoxMeanF32(const float* plane, int ws, int hs, int stride, float* scratch, int rs, float divisor,
                   float* out, int outStride, int stripRows);
// Mean over the n x n window (n the largest odd number not above rs) of a padded s16 plane.
// 0, or 5 when the prefix buffer cannot be had.
int qelBoxMeanS16(const int16_t* plane, int ws, int hs, int stride, int rs, int16_t* out, int outStride);
// Rows per strip of the window sums: max(1, 32768 / (rs + 1 + ws) - rs), at most hs / 8.
int qelGuidedStripRows(int ws, int hs, int rs);
