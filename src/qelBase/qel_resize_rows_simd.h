// The vector twins of the resize row kernels (qel_resize_rows_simd.cpp): the same signatures and
// bytes as their scalar references, each running the best Highway target of the machine. Only
// the kernel picks in qel_resize_rows.cpp name them; everything else goes through the picks.
#pragma once

#include <cstdint>

void qelBlendRowsU8Twin(const uint16_t* row0, const uint16_t* row1, uint8_t* dstRow, int count, int weight);
void qelBlendRowsU16Twin(const uint32_t* row0, const uint32_t* row1, uint16_t* dstRow, int count, int weight);
void qelBlendRowsStreamU8Twin(const uint16_t* row0, const uint16_t* row1, uint8_t* dstRow, int count, int weight);
void qelBlendRowsStreamU16Twin(const uint32_t* row0, const uint32_t* row1, uint16_t* dstRow, int count, int weight);
void qelBlendRowsS16Twin(const int32_t* row0, const int32_t* row1, int16_t* dstRow, int count, int weight);
void qelBlendSourceRowsU8Twin(const uint8_t* row0, const uint8_t* row1, uint16_t* out, int count, int weight);
void qelInterpRowHorzRoundU8Twin(const uint16_t* srcRow, uint8_t* dstRow, int dstWidth, const uint16_t* x0Table,
                                 const uint16_t* x1Table, const uint16_t* weightTable);
void qelSampleNearestRowU16Twin(const uint16_t* srcRow, uint16_t* out, int dstWidth, const uint16_t* x0Table,
                                const uint16_t* x1Table, const uint16_t* weightTable);
void qelInterpRowHorzU8Twin(const uint8_t* srcRow, uint16_t* outRow, int dstWidth, const uint16_t* x0Table,
                            const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels);
void qelInterpRowHorzU16Twin(const uint16_t* srcRow, uint32_t* outRow, int dstWidth, const uint16_t* x0Table,
                             const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels);
void qelInterpRowHorzS16Twin(const int16_t* srcRow, int32_t* outRow, int dstWidth, const uint16_t* x0Table,
                             const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels);
void qelDownscale2xRowU8Twin(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int dstWidth, int channels);
void qelDownscale2xRowU16Twin(const uint16_t* src0, const uint16_t* src1, uint16_t* dst, int dstWidth, int channels);
void qelDownscale2xRowS16Twin(const int16_t* src0, const int16_t* src1, int16_t* dst, int dstWidth, int channels);
void qelDownscale4xCentreRowU8Twin(const uint8_t* src1, const uint8_t* src2, uint8_t* dst, int dstWidth,
                                   int channels, int rounding);
void qelDownscale4xMeanRowU8Twin(const uint8_t* src, int srcStride, uint8_t* dst, int dstWidth, int channels);
void qelUpscale2xCascadeRowU8Twin(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int srcWidth,
                                  int channels);
void qelUpscale2xCascadeRowU16Twin(const uint16_t* nearRow, const uint16_t* farRow, uint16_t* dst, int srcWidth,
                                   int channels);
void qelUpscale2xBlendRowU8Twin(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int count);
void qelUpscale2xBlendRowStreamU8Twin(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int count);
void qelUpscale2xChromaAcrossRowU8Twin(const uint8_t* pairs, uint16_t* out, int w);
void qelUpscale2xChromaDownRowU8Twin(const uint16_t* nearRow, const uint16_t* farRow, uint8_t* dst, int count);
void qelUpscale2xChromaDownRowStreamU8Twin(const uint16_t* nearRow, const uint16_t* farRow, uint8_t* dst,
                                           int count);
void qelUpscale2xEdgeRowU8Twin(const uint8_t* src, uint8_t* dst, int srcWidth, int channels);
void qelSplitPairChannelU8Twin(const uint8_t* pairs, uint8_t* out, int count, int c);
void qelMergePairChannelU8Twin(const uint8_t* in, uint8_t* pairs, int count, int c);
void qelSumColumnsU8Twin(const uint8_t* src, int srcStride, int rows, uint32_t* colSums, int count);
void qelAreaBlockMeanRowU8Twin(const uint32_t* colSums, uint8_t* out, int count, int blockWidth, float scale);
void qelAreaBox4RowU8Twin(const uint8_t* src, int srcStride, int rows, uint8_t* out, int count, float scale);
void qelAreaBox4RowsU8Twin(const uint8_t* src, int srcStride, int rows, uint8_t* out, int outStride, int count,
                           int outRows, float scale);
void qelAreaTapsRowU8Twin(const uint8_t* src, int srcW, float* h, int dstW, const int32_t* first, const float* weights,
                          int taps);
void qelAreaAccumulateRowF32Twin(const float* h, float* acc, int count, float beta, int assign);
void qelAreaStoreRowF32Twin(const float* acc, uint8_t* out, int count);
void qelAreaInterpRowU8Twin(const uint8_t* src, int srcW, int32_t* out, int count, const int32_t* xofs,
                            const int16_t* alpha, int interpCount);
void qelAreaBlendRowsU8Twin(const int32_t* row0, const int32_t* row1, uint8_t* out, int count, uint32_t b0,
                            uint32_t b1);
