// The scalar row kernels of every resize: plain pointers and a width, no descriptors, pools or
// threads. Source first in every signature. The plane drivers (the bilinear template, the
// exact-ratio kernels, the NV12/NV21 resize, the front end's area and special resizes, the
// quarter-size reductions and the guided filter's plane resizes) loop over rows and call these.
//
// Every kernel has a slot for a vector twin with the same signature and the same bytes. A driver
// picks the kernel once per call through its qelRowKernel record (`qelPick...().get()`), never per
// pixel; the scalar function stays the reference and the fallback.
#pragma once

#include <cstdint>
#include <utility>

// A row kernel: its scalar reference and its vector twin (null when none is compiled in).
template <typename Fn>
struct qelRowKernel {
    Fn reference;
    Fn twin;
    Fn get() const { return twin != nullptr ? twin : reference; }
};

// ---- bilinear template: horizontal pass and vertical blend ----------------------------------

// out[k x channels + c] = ((1 << shift) - w) x srcRow[x0 x channels + c] + w x srcRow[x1 x channels + c]
// for destination column k (w, x0, x1 from the tables); channel counts other than 1, 3 and 4
// write nothing.
void qelInterpRowHorzU8(const uint8_t* srcRow, uint16_t* outRow, int dstWidth, const uint16_t* x0Table,
                        const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels);
void qelInterpRowHorzS16(const int16_t* srcRow, int32_t* outRow, int dstWidth, const uint16_t* x0Table,
                         const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels);
void qelInterpRowHorzU16(const uint16_t* srcRow, uint32_t* outRow, int dstWidth, const uint16_t* x0Table,
                         const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels);
// The 32-bit passes also take the source row the caller's next pass reads with the same tables
// (null for none), a prefetch hint only: a twin asks for that row's first lines, not for the
// memory after srcRow, as it nears the row's end.
void qelInterpRowHorzS32(const int32_t* srcRow, int64_t* outRow, int dstWidth, const uint16_t* x0Table,
                         const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels,
                         const int32_t* nextRow);
void qelInterpRowHorzU32(const uint32_t* srcRow, uint64_t* outRow, int dstWidth, const uint16_t* x0Table,
                         const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels,
                         const uint32_t* nextRow);
// One-channel passes of two source rows with the same tables (the one-row pass on each), with
// the rows read next after each (prefetch hints, null for none).
void qelInterpRowsHorzS32(const int32_t* srcRow0, const int32_t* srcRow1, int64_t* outRow0, int64_t* outRow1,
                          int dstWidth, const uint16_t* x0Table, const uint16_t* x1Table, const uint16_t* weightTable,
                          int shift, const int32_t* nextRow0, const int32_t* nextRow1);
void qelInterpRowsHorzU32(const uint32_t* srcRow0, const uint32_t* srcRow1, uint64_t* outRow0, uint64_t* outRow1,
                          int dstWidth, const uint16_t* x0Table, const uint16_t* x1Table, const uint16_t* weightTable,
                          int shift, const uint32_t* nextRow0, const uint32_t* nextRow1);

// The four-channel 32-bit pass of srcRow blended at once with row0 (the pass of the other source
// row): qelInterpRowHorzS32/U32 of srcRow followed by qelBlendRowsS32/U32(row0, its sums, dstRow,
// 4 x dstWidth, weight), with no row of sums in between. With stream set a twin may write dstRow
// past the caches (the caller ends its rows with hwy::FlushStream()); nextRow is the prefetch hint
// of the 32-bit passes.
void qelInterpBlendRowS32C4(const int32_t* srcRow, const int64_t* row0, int32_t* dstRow, int dstWidth,
                            const uint16_t* x0Table, const uint16_t* x1Table, const uint16_t* weightTable, int shift,
                            int weight, bool stream, const int32_t* nextRow);
void qelInterpBlendRowU32C4(const uint32_t* srcRow, const uint64_t* row0, uint32_t* dstRow, int dstWidth,
                            const uint16_t* x0Table, const uint16_t* x1Table, const uint16_t* weightTable, int shift,
                            int weight, bool stream, const uint32_t* nextRow);

// Vertical blend of two interpolated rows, weight 0..255 on row1: ((256 - w) x A + w x B + 32768) >> 16,
// half up for u8 and u16, half away from zero for s16, floor for s32.
void qelBlendRowsU8(const uint16_t* row0, const uint16_t* row1, uint8_t* dstRow, int count, int weight);
void qelBlendRowsS16(const int32_t* row0, const int32_t* row1, int16_t* dstRow, int count, int weight);
void qelBlendRowsU16(const uint32_t* row0, const uint32_t* row1, uint16_t* dstRow, int count, int weight);
void qelBlendRowsS32(const int64_t* row0, const int64_t* row1, int32_t* dstRow, int count, int weight);
void qelBlendRowsU32(const uint64_t* row0, const uint64_t* row1, uint32_t* dstRow, int count, int weight);

// The same bilinear sums taken the other way round, for reductions that use each source row
// once: first the two source rows, v[x] = (256 - weight) x row0[x] + weight x row1[x] (exact, at
// most 255 x 256), then per destination column ((256 - w) x v[x0] + w x v[x1] + 32768) >> 16.
// Every output equals the horizontal pass followed by qelBlendRowsU8 (the same integer sum).
void qelBlendSourceRowsU8(const uint8_t* row0, const uint8_t* row1, uint16_t* out, int count, int weight);
void qelInterpRowHorzRoundU8(const uint16_t* srcRow, uint8_t* dstRow, int dstWidth, const uint16_t* x0Table,
                             const uint16_t* x1Table, const uint16_t* weightTable);
// The same pass across for three-channel pixels: srcRow holds 3 values per source column and
// dstRow gets 3 bytes per destination column, each channel by the formula above.
void qelInterpRowHorzRoundU8C3(const uint16_t* srcRow, uint8_t* dstRow, int dstWidth, const uint16_t* x0Table,
                               const uint16_t* x1Table, const uint16_t* weightTable);

// Nearest neighbour across: out[k] = srcRow[weightTable[k] < 128 ? x0Table[k] : x1Table[k]] (a
// fraction of exactly one half takes the right column), 16-bit units; 8- and 32-bit units are
// sampled by a whole-number step or a column table.
void qelSampleNearestRowU16(const uint16_t* srcRow, uint16_t* out, int dstWidth, const uint16_t* x0Table,
                            const uint16_t* x1Table, const uint16_t* weightTable);
// Nearest neighbour whose chosen columns step by a whole number: out[k] = srcRow[step * k]
// (step >= 1; srcRow points at the first chosen column). No tables are read.
void qelSampleStrideRowU8(const uint8_t* srcRow, uint8_t* out, int dstWidth, int step);
void qelSampleStrideRowU32(const uint32_t* srcRow, uint32_t* out, int dstWidth, int step);
// Nearest neighbour by a column table built once per resize: out[k] = srcRow[columns[k]], every
// column below srcWidth. A twin may read any unit of the row's srcWidth.
void qelSampleColumnsRowU8(const uint8_t* srcRow, int srcWidth, uint8_t* out, int dstWidth, const int32_t* columns);
void qelSampleColumnsRowU32(const uint32_t* srcRow, int srcWidth, uint32_t* out, int dstWidth,
                            const int32_t* columns);

// ---- 12-bit gray bilinear (mode 4) -----------------------------------------------------------

// out[k] = ((1 << bits) - weight[k]) x srcRow[x0[k]] + weight[k] x srcRow[x1[k]], as u32.
void qelHorzPassU8ToU32(const uint8_t* srcRow, uint32_t* out, int count, const uint16_t* x0, const uint16_t* x1,
                        const uint16_t* weight, int bits);
// out[k] = ((4096 - a) x row0[k] + a x row1[k]) >> 24, for a 12-bit weight a.
void qelBlendRowsU32ToU8(const uint32_t* row0, const uint32_t* row1, uint8_t* out, int count, int a);
// The same sums taken the other way round, for reductions that use each source row once: first
// v[x] = (4096 - a) x row0[x] + a x row1[x], then per destination column
// ((4096 - w) x v[x0] + w x v[x1]) >> 24, everything modulo 2^32. The same polynomial in the
// samples and weights as the horizontal pass followed by qelBlendRowsU32ToU8, so the same bytes.
void qelBlendSourceRowsU8ToU32(const uint8_t* row0, const uint8_t* row1, uint32_t* out, int count, int a);
void qelInterpRowHorzU32ToU8(const uint32_t* srcRow, uint8_t* dstRow, int dstWidth, const uint16_t* x0,
                             const uint16_t* x1, const uint16_t* weight);

// ---- exact reductions ------------------------------------------------------------------------

// 2x: dst[x x ch + c] = (s0[a] + s0[a + ch] + s1[a] + s1[a + ch] + 2) >> 2 with a = 2x x ch + c, for
// dstWidth units of ch interleaved channels (a chroma pair is two channels).
void qelDownscale2xRowU8(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int dstWidth, int channels);
void qelDownscale2xRowU16(const uint16_t* src0, const uint16_t* src1, uint16_t* dst, int dstWidth, int channels);
void qelDownscale2xRowS16(const int16_t* src0, const int16_t* src1, int16_t* dst, int dstWidth, int channels);
void qelDownscale2xRowS32(const int32_t* src0, const int32_t* src1, int32_t* dst, int dstWidth, int channels);
void qelDownscale2xRowU32(const uint32_t* src0, const uint32_t* src1, uint32_t* dst, int dstWidth, int channels);

// 4x, central 2 x 2 of each 4 x 4 cell: src1 and src2 are the cell's rows 1 and 2;
// dst[x x ch + c] = (s1[a] + s1[a + ch] + s2[a] + s2[a + ch] + rounding) >> 2 with a = (4x + 1) x ch + c.
// The 8-bit and 32-bit callers truncate (rounding 0), the 16-bit ones round (2).
void qelDownscale4xCentreRowU8(const uint8_t* src1, const uint8_t* src2, uint8_t* dst, int dstWidth, int channels,
                               int rounding);
void qelDownscale4xCentreRowU16(const uint16_t* src1, const uint16_t* src2, uint16_t* dst, int dstWidth,
                                int channels, int rounding);
void qelDownscale4xCentreRowS16(const int16_t* src1, const int16_t* src2, int16_t* dst, int dstWidth, int channels,
                                int rounding);
void qelDownscale4xCentreRowS32(const int32_t* src1, const int32_t* src2, int32_t* dst, int dstWidth, int channels,
                                int rounding);
void qelDownscale4xCentreRowU32(const uint32_t* src1, const uint32_t* src2, uint32_t* dst, int dstWidth,
                                int channels, int rounding);

// 4x over all sixteen samples: the rounded mean of the rounded means of the four 2 x 2 quadrants.
// src is the cell's first row; the next three rows follow at srcStride bytes.
void qelDownscale4xMeanRowU8(const uint8_t* src, int srcStride, uint8_t* dst, int dstWidth, int channels);

// ---- area resize -----------------------------------------------------------------------------

// colSums[x] = src[x] + src[x + srcStride] + ... over `rows` rows, for x < count.
void qelSumColumnsU8(const uint8_t* src, int srcStride, int rows, uint32_t* colSums, int count);
// out[x] = clamp((int)((float)(colSums[x bw] + .. + colSums[x bw + bw - 1]) x scale + 0.5f), 0, 255): the
// mean of one whole block per output, bw = blockWidth columns of column sums (sums in 64 bits).
void qelAreaBlockMeanRowU8(const uint32_t* colSums, uint8_t* out, int count, int blockWidth, float scale);
// The same block means for blocks four columns wide, summed straight from the source rows:
// out[x] = clamp((int)((float)(sum of src[r x srcStride + 4x + bx], r < rows, bx < 4) x scale + 0.5f), 0, 255).
void qelAreaBox4RowU8(const uint8_t* src, int srcStride, int rows, uint8_t* out, int count, float scale);
// qelAreaBox4RowU8 for outRows consecutive output rows: row j reads the rows from
// src + j x rows x srcStride and writes out + j x outStride.
void qelAreaBox4RowsU8(const uint8_t* src, int srcStride, int rows, uint8_t* out, int outStride, int count,
                       int outRows, float scale);
// Fractional area rows in single precision. h[dx] = (..((0 + w[0][dx] x S[0]) + w[1][dx] x S[1]) ..)
// over `taps` taps with w[j][dx] = weights[j x dstW + dx] (tap-major) and S[j] = (float)src[min(first[dx] + j,
// srcW - 1)]: the source columns of one destination column are consecutive. Each product is
// rounded before it is added; a tap of weight 0 adds +0 and leaves the non-negative sum as it is.
void qelAreaTapsRowU8(const uint8_t* src, int srcW, float* h, int dstW, const int32_t* first, const float* weights,
                      int taps);
// acc[x] = beta x h[x] (assign) or acc[x] + beta x h[x], the product rounded first.
void qelAreaAccumulateRowF32(const float* h, float* acc, int count, float beta, int assign);
// out[x] = clamp((int)(acc[x] + 0.5f), 0, 255).
void qelAreaStoreRowF32(const float* acc, uint8_t* out, int count);
// The horizontal pass of the area enlargement: out[dx] = src[xofs[dx]] x alpha[2 dx] + src[xofs[dx] + 1] x
// alpha[2 dx + 1] for dx < interpCount, src[xofs[dx]] x 2048 for the columns after it (dx < count).
// srcW bounds what a vector twin may read; the reference reads only the samples named.
void qelAreaInterpRowU8(const uint8_t* src, int srcW, int32_t* out, int count, const int32_t* xofs,
                        const int16_t* alpha, int interpCount);
// out[x] = ((((r0[x] >> 4) x b0) >> 16) + (((r1[x] >> 4) x b1) >> 16) + 2) >> 2, in u32 arithmetic.
void qelAreaBlendRowsU8(const int32_t* row0, const int32_t* row1, uint8_t* out, int count, uint32_t b0, uint32_t b1);

// ---- left-weighted two-pass bilinear (the guided filter's plane resizes) ---------------------

// out[i] = (wLeft[i] x src[x0[i]] + (256 - wLeft[i]) x src[x0[i] + 1] + 128) >> 8, wLeft[i] in [0, 256].
void qelInterpRowLeftU8(const uint8_t* src, uint8_t* out, int count, const int16_t* x0, const int16_t* wLeft);
void qelInterpRowLeftS16(const int16_t* src, int16_t* out, int count, const int16_t* x0, const int16_t* wLeft);
// out[i] = (wTop x row0[i] + (256 - wTop) x row1[i] + 128) >> 8, wTop in [0, 256].
void qelBlendRowsTopU8(const uint8_t* row0, const uint8_t* row1, uint8_t* out, int count, int wTop);
void qelBlendRowsTopS16(const int16_t* row0, const int16_t* row1, int16_t* out, int count, int wTop);

// ---- exact enlargements ---------------------------------------------------------------------
// Element pointers, pixel widths, element strides; avg(a, b) = (a + b + 1) >> 1 at full width.

// A 2x destination row between its nearer source row and its farther one, cascaded averages:
// column 2k + 1 gets avg(h0n, avg(h0n, h0f)) with h0 = avg(R[k], avg(R[k], R[k + 1])), column 2k + 2
// the same with h1 = avg(R[k + 1], avg(R[k], R[k + 1])); the end columns repeat the nearer row.
void qelUpscale2xCascadeRowU8(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int srcWidth,
                              int channels);
void qelUpscale2xCascadeRowU16(const uint16_t* nearRow, const uint16_t* farRow, uint16_t* dst, int srcWidth,
                               int channels);
void qelUpscale2xCascadeRowS32(const int32_t* nearRow, const int32_t* farRow, int32_t* dst, int srcWidth,
                               int channels);
void qelUpscale2xCascadeRowU32(const uint32_t* nearRow, const uint32_t* farRow, uint32_t* dst, int srcWidth,
                               int channels);

// Destination rows 2s and 2s + 1 around source row s (src points at it, dst at row 2s).
// One channel: cascaded averages; four channels: exact 9/3/3/1 weights with one rounding.
void qelUpscale2xRowPairU16C1(const uint16_t* src, uint16_t* dst, int srcWidth, int srcStride, int dstStride,
                              bool first, bool last);
void qelUpscale2xRowPairU16C4(const uint16_t* src, uint16_t* dst, int srcWidth, int srcStride, int dstStride,
                              bool first, bool last);
// Destination rows 4s .. 4s + 3 around source row `row` (above is not read when first, below not
// when last). Nothing is written when srcWidth is below 8.
void qelUpscale4xRowGroupU16C1(const uint16_t* above, const uint16_t* row, const uint16_t* below, uint16_t* dst,
                               int srcWidth, int dstStride, bool first, bool last);
void qelUpscale4xRowGroupS16C1(const int16_t* above, const int16_t* row, const int16_t* below, int16_t* dst,
                               int srcWidth, int dstStride, bool first, bool last);

// One destination row of 2 x srcWidth pixels from one source row, horizontally only.
void qelUpscale2xEdgeRowU8(const uint8_t* src, uint8_t* dst, int srcWidth, int channels);
// dst[x] = avg(nearRow[x], avg(nearRow[x], farRow[x])) for x < count. On the edge rows of two
// source rows it gives their cascade row but for the two end columns, which the cascade row takes
// from the nearer edge row unblended.
void qelUpscale2xBlendRowU8(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int count);
void qelUpscale2xEdgeRowU16(const uint16_t* src, uint16_t* dst, int srcWidth, int channels);
void qelUpscale2xEdgeRowS16(const int16_t* src, int16_t* dst, int srcWidth, int channels);

// `rows` destination rows (2) of the 4x horizontal interpolation of one source row.
void qelUpscale4xEdgeRowsU8(const uint8_t* src, uint8_t* dst, int srcWidth, int srcStride, int rows, int dstStride,
                            int channels);
void qelUpscale4xEdgeRowsU16(const uint16_t* src, uint16_t* dst, int srcWidth, int srcStride, int rows,
                             int dstStride, int channels);
void qelUpscale4xEdgeRowsS16(const int16_t* src, int16_t* dst, int srcWidth, int srcStride, int rows,
                             int dstStride, int channels);

// The two outermost pixels at one end of destination row `row` of a 4x block. With twoRows set
// (row >= 2) they blend the given source pixel of source row (row - 2) / 4 with the one below
// it; otherwise they repeat the source pixel.
void qelUpscale4xEdgeColsU8(const uint8_t* srcPixel, uint8_t* dstPixel, int row, int srcStride, int dstStride,
                            bool twoRows, int channels);
void qelUpscale4xEdgeColsU16(const uint16_t* srcPixel, uint16_t* dstPixel, int row, int srcStride, int dstStride,
                             bool twoRows, int channels);
void qelUpscale4xEdgeColsS16(const int16_t* srcPixel, int16_t* dstPixel, int row, int srcStride, int dstStride,
                             bool twoRows, int channels);

// One destination row of 2 x srcWidth pixels from one source row, 64-bit sums.
void qelUpscale2xEdgeRowS32(const int32_t* src, int32_t* dst, int srcWidth, int channels);
void qelUpscale2xEdgeRowU32(const uint32_t* src, uint32_t* dst, int srcWidth, int channels);

// 32-bit 4x: rounding by eighths truncated toward zero for s32 in the row groups and edge
// columns, floored in the edge rows' inner columns; (x + 4) >> 3 for u32.
void qelUpscale4xEdgeRowsS32(const int32_t* src, int32_t* dst, int srcWidth, int srcStride, int rows,
                             int dstStride, int channels);
void qelUpscale4xEdgeRowsU32(const uint32_t* src, uint32_t* dst, int srcWidth, int srcStride, int rows,
                             int dstStride, int channels);

// Destination rows 4e + 2 .. 4e + 5 (relative to dst) from source rows e and e + 1.
int qelUpscale4xRowGroupS32C1(const int32_t* src, int32_t* dst, int group, int srcWidth, int srcStride,
                              int dstStride);
int qelUpscale4xRowGroupS32C3(const int32_t* src, int32_t* dst, int group, int srcWidth, int srcStride,
                              int dstStride);
int qelUpscale4xRowGroupS32C4(const int32_t* src, int32_t* dst, int group, int srcWidth, int srcStride,
                              int dstStride);
int qelUpscale4xRowGroupU32C1(const uint32_t* src, uint32_t* dst, int group, int srcWidth, int srcStride,
                              int dstStride);
int qelUpscale4xRowGroupU32C3(const uint32_t* src, uint32_t* dst, int group, int srcWidth, int srcStride,
                              int dstStride);
int qelUpscale4xRowGroupU32C4(const uint32_t* src, uint32_t* dst, int group, int srcWidth, int srcStride,
                              int dstStride);

void qelUpscale4xEdgeColsS32(const int32_t* srcPixel, int32_t* dstPixel, int row, int srcStride, int dstStride,
                             bool twoRows, int channels);
void qelUpscale4xEdgeColsU32(const uint32_t* srcPixel, uint32_t* dstPixel, int row, int srcStride, int dstStride,
                             bool twoRows, int channels);
// Destination rows 4e + 2 .. 4e + 5 (relative to dst) from source rows e and e + 1, one channel.
void qelUpscale4xRowGroupU8C1(const uint8_t* src, uint8_t* dst, int group, int srcWidth, int srcStride,
                              int dstStride);

// ---- NV12/NV21 chroma -------------------------------------------------------------------------

// A 2x chroma row of interleaved pairs between its nearer source row p and its farther row q has
// the exact 9/3/3/1 weights with one rounding, and the nearer row's end pairs at both ends. It is
// made in two passes. Across: w source pairs into 2w pairs of 16-bit sums per channel,
// 3 p[k] + p[k + 1] and p[k] + 3 p[k + 1] for pairs 2k + 1 and 2k + 2, four times the end samples
// at pairs 0 and 2w - 1. Down: dst[i] = (3 nearRow[i] + farRow[i] + 8) >> 4 for i < count, which on
// the sums of p and q is the chroma row but for its end pairs.
void qelUpscale2xChromaAcrossRowU8(const uint8_t* pairs, uint16_t* out, int w);
void qelUpscale2xChromaDownRowU8(const uint16_t* nearRow, const uint16_t* farRow, uint8_t* dst, int count);
// Byte c of every pair of an interleaved chroma row into a channel row, and back.
void qelSplitPairChannelU8(const uint8_t* pairs, uint8_t* out, int count, int c);
void qelMergePairChannelU8(const uint8_t* in, uint8_t* pairs, int count, int c);

// ---- float bilinear (each operation rounded by itself, no fused multiply-add) -------------------

// out[i] = a + wx[i] x (b - a) with a = srcRow[x0[i]], b = srcRow[x1[i]].
void qelInterpRowHorzF32(const float* srcRow, float* out, const uint16_t* x0, const uint16_t* x1, const float* wx,
                         int width);
// out[i] = wLeft[i] x src[x0[i]] + (1 - wLeft[i]) x src[x0[i] + 1] (the guided filter's upsampling).
void qelInterpRowLeftF32(const float* src, float* out, int count, const int* x0, const float* wLeft);
// out[i] = (1 - wy) x row0[i] + wy x row1[i].
void qelBlendRowsF32(const float* row0, const float* row1, float* out, int count, float wy);

// ---- picks ----------------------------------------------------------------------------------

const qelRowKernel<decltype(&qelInterpRowHorzU8)>& qelPickInterpRowHorzU8();
const qelRowKernel<decltype(&qelInterpRowHorzS16)>& qelPickInterpRowHorzS16();
const qelRowKernel<decltype(&qelInterpRowHorzU16)>& qelPickInterpRowHorzU16();
const qelRowKernel<decltype(&qelBlendRowsU8)>& qelPickBlendRowsU8();
const qelRowKernel<decltype(&qelBlendRowsS16)>& qelPickBlendRowsS16();
const qelRowKernel<decltype(&qelBlendRowsU16)>& qelPickBlendRowsU16();
const qelRowKernel<decltype(&qelInterpRowHorzS32)>& qelPickInterpRowHorzS32();
const qelRowKernel<decltype(&qelInterpRowHorzU32)>& qelPickInterpRowHorzU32();
const qelRowKernel<decltype(&qelInterpRowsHorzS32)>& qelPickInterpRowsHorzS32();
const qelRowKernel<decltype(&qelInterpRowsHorzU32)>& qelPickInterpRowsHorzU32();
const qelRowKernel<decltype(&qelInterpBlendRowS32C4)>& qelPickInterpBlendRowS32C4();
const qelRowKernel<decltype(&qelInterpBlendRowU32C4)>& qelPickInterpBlendRowU32C4();
const qelRowKernel<decltype(&qelBlendRowsS32)>& qelPickBlendRowsS32();
const qelRowKernel<decltype(&qelBlendRowsU32)>& qelPickBlendRowsU32();
const qelRowKernel<decltype(&qelSampleNearestRowU16)>& qelPickSampleNearestRowU16();
const qelRowKernel<decltype(&qelSampleStrideRowU8)>& qelPickSampleStrideRowU8();
const qelRowKernel<decltype(&qelSampleStrideRowU32)>& qelPickSampleStrideRowU32();
const qelRowKernel<decltype(&qelSampleColumnsRowU8)>& qelPickSampleColumnsRowU8();
const qelRowKernel<decltype(&qelSampleColumnsRowU32)>& qelPickSampleColumnsRowU32();
const qelRowKernel<decltype(&qelBlendSourceRowsU8)>& qelPickBlendSourceRowsU8();
const qelRowKernel<decltype(&qelInterpRowHorzRoundU8)>& qelPickInterpRowHorzRoundU8();
const qelRowKernel<decltype(&qelInterpRowHorzRoundU8C3)>& qelPickInterpRowHorzRoundU8C3();
const qelRowKernel<decltype(&qelHorzPassU8ToU32)>& qelPickHorzPassU8ToU32();
const qelRowKernel<decltype(&qelBlendRowsU32ToU8)>& qelPickBlendRowsU32ToU8();
const qelRowKernel<decltype(&qelBlendSourceRowsU8ToU32)>& qelPickBlendSourceRowsU8ToU32();
const qelRowKernel<decltype(&qelInterpRowHorzU32ToU8)>& qelPickInterpRowHorzU32ToU8();
const qelRowKernel<decltype(&qelDownscale2xRowU8)>& qelPickDownscale2xRowU8();
const qelRowKernel<decltype(&qelDownscale2xRowU16)>& qelPickDownscale2xRowU16();
const qelRowKernel<decltype(&qelDownscale2xRowS16)>& qelPickDownscale2xRowS16();
const qelRowKernel<decltype(&qelDownscale4xCentreRowU8)>& qelPickDownscale4xCentreRowU8();
const qelRowKernel<decltype(&qelDownscale4xCentreRowU16)>& qelPickDownscale4xCentreRowU16();
const qelRowKernel<decltype(&qelDownscale4xCentreRowS16)>& qelPickDownscale4xCentreRowS16();
const qelRowKernel<decltype(&qelDownscale4xMeanRowU8)>& qelPickDownscale4xMeanRowU8();
const qelRowKernel<decltype(&qelSumColumnsU8)>& qelPickSumColumnsU8();
const qelRowKernel<decltype(&qelAreaInterpRowU8)>& qelPickAreaInterpRowU8();
const qelRowKernel<decltype(&qelAreaBlendRowsU8)>& qelPickAreaBlendRowsU8();
const qelRowKernel<decltype(&qelAreaBlockMeanRowU8)>& qelPickAreaBlockMeanRowU8();
const qelRowKernel<decltype(&qelAreaBox4RowU8)>& qelPickAreaBox4RowU8();
const qelRowKernel<decltype(&qelAreaBox4RowsU8)>& qelPickAreaBox4RowsU8();
const qelRowKernel<decltype(&qelAreaTapsRowU8)>& qelPickAreaTapsRowU8();
const qelRowKernel<decltype(&qelAreaAccumulateRowF32)>& qelPickAreaAccumulateRowF32();
const qelRowKernel<decltype(&qelAreaStoreRowF32)>& qelPickAreaStoreRowF32();
const qelRowKernel<decltype(&qelInterpRowLeftU8)>& qelPickInterpRowLeftU8();
const qelRowKernel<decltype(&qelInterpRowLeftS16)>& qelPickInterpRowLeftS16();
const qelRowKernel<decltype(&qelBlendRowsTopU8)>& qelPickBlendRowsTopU8();
const qelRowKernel<decltype(&qelBlendRowsTopS16)>& qelPickBlendRowsTopS16();
const qelRowKernel<decltype(&qelInterpRowHorzF32)>& qelPickInterpRowHorzF32();
const qelRowKernel<decltype(&qelBlendRowsF32)>& qelPickBlendRowsF32();
const qelRowKernel<decltype(&qelInterpRowLeftF32)>& qelPickInterpRowLeftF32();
const qelRowKernel<decltype(&qelUpscale2xCascadeRowU8)>& qelPickUpscale2xCascadeRowU8();
const qelRowKernel<decltype(&qelUpscale2xCascadeRowU16)>& qelPickUpscale2xCascadeRowU16();
const qelRowKernel<decltype(&qelUpscale4xRowGroupU8C1)>& qelPickUpscale4xRowGroupU8C1();
const qelRowKernel<decltype(&qelUpscale4xEdgeRowsU8)>& qelPickUpscale4xEdgeRowsU8();
const qelRowKernel<decltype(&qelUpscale4xRowGroupU16C1)>& qelPickUpscale4xRowGroupU16C1();
const qelRowKernel<decltype(&qelUpscale4xRowGroupS16C1)>& qelPickUpscale4xRowGroupS16C1();
const qelRowKernel<decltype(&qelUpscale4xRowGroupS32C1)>& qelPickUpscale4xRowGroupS32C1();
const qelRowKernel<decltype(&qelUpscale4xRowGroupS32C3)>& qelPickUpscale4xRowGroupS32C3();
const qelRowKernel<decltype(&qelUpscale4xRowGroupS32C4)>& qelPickUpscale4xRowGroupS32C4();
const qelRowKernel<decltype(&qelUpscale4xRowGroupU32C1)>& qelPickUpscale4xRowGroupU32C1();
const qelRowKernel<decltype(&qelUpscale4xRowGroupU32C3)>& qelPickUpscale4xRowGroupU32C3();
const qelRowKernel<decltype(&qelUpscale4xRowGroupU32C4)>& qelPickUpscale4xRowGroupU32C4();
const qelRowKernel<decltype(&qelUpscale4xEdgeRowsS32)>& qelPickUpscale4xEdgeRowsS32();
const qelRowKernel<decltype(&qelUpscale4xEdgeRowsU32)>& qelPickUpscale4xEdgeRowsU32();
const qelRowKernel<decltype(&qelUpscale4xEdgeRowsU16)>& qelPickUpscale4xEdgeRowsU16();
const qelRowKernel<decltype(&qelUpscale4xEdgeRowsS16)>& qelPickUpscale4xEdgeRowsS16();
const qelRowKernel<decltype(&qelUpscale2xEdgeRowU8)>& qelPickUpscale2xEdgeRowU8();
const qelRowKernel<decltype(&qelUpscale2xBlendRowU8)>& qelPickUpscale2xBlendRowU8();
// The same kernel whose twin writes past the caches (streaming stores) where the target has them:
// for destinations far larger than the caches (whole planes of more than qelStreamBytes, however
// many bands write them), whose ordinary stores would first read every line they fill and evict
// what is cached. The caller ends the rows with hwy::FlushStream() before another thread reads them.
const qelRowKernel<decltype(&qelUpscale2xBlendRowU8)>& qelPickUpscale2xBlendRowStreamU8();
constexpr long qelStreamBytes = 8L << 20;
inline bool qelStreamPlane(int rows, int stride)
{
    return static_cast<long>(rows) * stride > qelStreamBytes;
}
const qelRowKernel<decltype(&qelUpscale2xChromaAcrossRowU8)>& qelPickUpscale2xChromaAcrossRowU8();
const qelRowKernel<decltype(&qelUpscale2xChromaDownRowU8)>& qelPickUpscale2xChromaDownRowU8();
// Its twin with streaming stores, as qelPickUpscale2xBlendRowStreamU8.
const qelRowKernel<decltype(&qelUpscale2xChromaDownRowU8)>& qelPickUpscale2xChromaDownRowStreamU8();
// Its twin with streaming stores, as qelPickUpscale2xBlendRowStreamU8.
const qelRowKernel<decltype(&qelBlendRowsF32)>& qelPickBlendRowsStreamF32();
const qelRowKernel<decltype(&qelBlendRowsU8)>& qelPickBlendRowsStreamU8();
const qelRowKernel<decltype(&qelBlendRowsU32ToU8)>& qelPickBlendRowsStreamU32ToU8();
const qelRowKernel<decltype(&qelBlendRowsU16)>& qelPickBlendRowsStreamU16();
const qelRowKernel<decltype(&qelBlendRowsS32)>& qelPickBlendRowsStreamS32();
const qelRowKernel<decltype(&qelBlendRowsU32)>& qelPickBlendRowsStreamU32();
const qelRowKernel<decltype(&qelSplitPairChannelU8)>& qelPickSplitPairChannelU8();
const qelRowKernel<decltype(&qelMergePairChannelU8)>& qelPickMergePairChannelU8();

// ---- row cache -------------------------------------------------------------------------------

// Two horizontally passed source rows h0 (upper) and h1 (lower), kept while consecutive
// destination rows use them: a row already held is not passed again.
template <typename Buf>
struct qelRowPairCache {
    Buf* h0;
    Buf* h1;
    int row0 = -1;
    int row1 = -1;

    // Makes h0 hold source row y0 and h1 row y1; pass(row, buf) fills a buffer.
    template <typename Pass>
    void fetch(int y0, int y1, Pass pass)
    {
        if (y0 == row0 && y1 == row1) {
            // both passes already made
        } else if (y0 == row1) {
            std::swap(h0, h1);
            pass(y1, h1);
        } else {
            pass(y0, h0);
            pass(y1, h1);
        }
        row0 = y0;
        row1 = y1;
    }
};
