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
void qelInterpRowHorzS32(const int32_t* srcRow, int64_t* outRow, int dstWidth, const uint16_t* x0Table,
                         const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels);
void qelInterpRowHorzU32(const uint32_t* srcRow, uint64_t* outRow, int dstWidth, const uint16_t* x0Table,
                         const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels);

// Vertical blend of two interpolated rows, weight 0..255 on row1: ((256 - w) x A + w x B + 32768) >> 16,
// half up for u8 and u16, half away from zero for s16, floor for s32.
void qelBlendRowsU8(const uint16_t* row0, const uint16_t* row1, uint8_t* dstRow, int count, int weight);
void qelBlendRowsS16(const int32_t* row0, const int32_t* row1, int16_t* dstRow, int count, int weight);
void qelBlendRowsU16(const uint32_t* row0, const uint32_t* row1, uint16_t* dstRow, int count, int weight);
void qelBlendRowsS32(const int64_t* row0, const int64_t* row1, int32_t* dstRow, int count, int weight);
void qelBlendRowsU32(const uint64_t* row0, const uint64_t* row1, uint32_t* dstRow, int count, int weight);

// ---- 12-bit gray bilinear (mode 4) -----------------------------------------------------------

// out[k] = ((1 << bits) - weight[k]) x srcRow[x0[k]] + weight[k] x srcRow[x1[k]], as u32.
void qelHorzPassU8ToU32(const uint8_t* srcRow, uint32_t* out, int count, const uint16_t* x0, const uint16_t* x1,
                        const uint16_t* weight, int bits);
// out[k] = ((4096 - a) x row0[k] + a x row1[k]) >> 24, for a 12-bit weight a.
void qelBlendRowsU32ToU8(const uint32_t* row0, const uint32_t* row1, uint8_t* out, int count, int a);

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

// colSums[x] += row[x] for x < count.
void qelAccumulateColumnsU8(const uint8_t* row, uint32_t* colSums, int count);
// out[x] = ((((r0[x] >> 4) x b0) >> 16) + (((r1[x] >> 4) x b1) >> 16) + 2) >> 2, in u32 arithmetic.
void qelAreaBlendRowsU8(const int32_t* row0, const int32_t* row1, uint8_t* out, int count, uint32_t b0, uint32_t b1);

// ---- left-weighted two-pass bilinear (the guided filter's plane resizes) ---------------------

// out[i] = (wLeft[i] x src[x0[i]] + (256 - wLeft[i]) x src[x0[i] + 1] + 128) >> 8.
void qelInterpRowLeftU8(const uint8_t* src, uint8_t* out, int count, const int16_t* x0, const int16_t* wLeft);
void qelInterpRowLeftS16(const int16_t* src, int16_t* out, int count, const int16_t* x0, const int16_t* wLeft);
// out[i] = (wTop x row0[i] + (256 - wTop) x row1[i] + 128) >> 8, at most 255 for u8.
void qelBlendRowsTopU8(const uint8_t* row0, const uint8_t* row1, uint8_t* out, int count, int wTop);
void qelBlendRowsTopS16(const int16_t* row0, const int16_t* row1, int16_t* out, int count, int wTop);

// ---- picks ----------------------------------------------------------------------------------

const qelRowKernel<decltype(&qelInterpRowHorzU8)>& qelPickInterpRowHorzU8();
const qelRowKernel<decltype(&qelInterpRowHorzS16)>& qelPickInterpRowHorzS16();
const qelRowKernel<decltype(&qelInterpRowHorzU16)>& qelPickInterpRowHorzU16();
const qelRowKernel<decltype(&qelBlendRowsU8)>& qelPickBlendRowsU8();
const qelRowKernel<decltype(&qelBlendRowsS16)>& qelPickBlendRowsS16();
const qelRowKernel<decltype(&qelBlendRowsU16)>& qelPickBlendRowsU16();
const qelRowKernel<decltype(&qelHorzPassU8ToU32)>& qelPickHorzPassU8ToU32();
const qelRowKernel<decltype(&qelBlendRowsU32ToU8)>& qelPickBlendRowsU32ToU8();
const qelRowKernel<decltype(&qelDownscale2xRowU8)>& qelPickDownscale2xRowU8();
const qelRowKernel<decltype(&qelDownscale2xRowU16)>& qelPickDownscale2xRowU16();
const qelRowKernel<decltype(&qelDownscale2xRowS16)>& qelPickDownscale2xRowS16();
const qelRowKernel<decltype(&qelDownscale4xCentreRowU8)>& qelPickDownscale4xCentreRowU8();
const qelRowKernel<decltype(&qelDownscale4xCentreRowU16)>& qelPickDownscale4xCentreRowU16();
const qelRowKernel<decltype(&qelDownscale4xCentreRowS16)>& qelPickDownscale4xCentreRowS16();
const qelRowKernel<decltype(&qelDownscale4xMeanRowU8)>& qelPickDownscale4xMeanRowU8();
const qelRowKernel<decltype(&qelAccumulateColumnsU8)>& qelPickAccumulateColumnsU8();
const qelRowKernel<decltype(&qelAreaBlendRowsU8)>& qelPickAreaBlendRowsU8();
const qelRowKernel<decltype(&qelInterpRowLeftU8)>& qelPickInterpRowLeftU8();
const qelRowKernel<decltype(&qelInterpRowLeftS16)>& qelPickInterpRowLeftS16();
const qelRowKernel<decltype(&qelBlendRowsTopU8)>& qelPickBlendRowsTopU8();
const qelRowKernel<decltype(&qelBlendRowsTopS16)>& qelPickBlendRowsTopS16();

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
