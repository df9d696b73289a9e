// Vector twins of the resize row kernels of the generic paths (qel_resize_rows_generic_simd.cpp):
// nearest sampling of 8- and 32-bit units, the 16-bit 4x centre reductions, the horizontal pass
// of every channel count, the 32-bit horizontal pass and vertical blend, the 12-bit gray and the
// float bilinear rows. The same signatures and bytes as their scalar references in
// qel_resize_rows.cpp; only the kernel picks there name them.
#pragma once

#include <cstdint>

void qelSampleStrideRowU8Twin(const uint8_t* srcRow, uint8_t* out, int dstWidth, int step);
void qelSampleStrideRowU32Twin(const uint32_t* srcRow, uint32_t* out, int dstWidth, int step);
void qelSampleColumnsRowU8Twin(const uint8_t* srcRow, int srcWidth, uint8_t* out, int dstWidth,
                               const int32_t* columns);
void qelSampleColumnsRowU32Twin(const uint32_t* srcRow, int srcWidth, uint32_t* out, int dstWidth,
                                const int32_t* columns);
void qelDownscale4xCentreRowU16Twin(const uint16_t* src1, const uint16_t* src2, uint16_t* dst, int dstWidth,
                                    int channels, int rounding);
void qelDownscale4xCentreRowS16Twin(const int16_t* src1, const int16_t* src2, int16_t* dst, int dstWidth,
                                    int channels, int rounding);

// Every channel count: one channel through the one-channel twins of qel_resize_rows_simd.cpp,
// three and four here, any other through the reference.
void qelInterpRowHorzU8ChannelsTwin(const uint8_t* srcRow, uint16_t* outRow, int dstWidth, const uint16_t* x0Table,
                                    const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels);
void qelInterpRowHorzU16ChannelsTwin(const uint16_t* srcRow, uint32_t* outRow, int dstWidth,
                                     const uint16_t* x0Table, const uint16_t* x1Table, const uint16_t* weightTable,
                                     int shift, int channels);
void qelInterpRowHorzS16ChannelsTwin(const int16_t* srcRow, int32_t* outRow, int dstWidth, const uint16_t* x0Table,
                                     const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels);
void qelInterpRowHorzS32Twin(const int32_t* srcRow, int64_t* outRow, int dstWidth, const uint16_t* x0Table,
                             const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels,
                             const int32_t* nextRow);
void qelInterpRowHorzU32Twin(const uint32_t* srcRow, uint64_t* outRow, int dstWidth, const uint16_t* x0Table,
                             const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels,
                             const uint32_t* nextRow);
void qelInterpRowsHorzS32Twin(const int32_t* srcRow0, const int32_t* srcRow1, int64_t* outRow0, int64_t* outRow1,
                              int dstWidth, const uint16_t* x0Table, const uint16_t* x1Table,
                              const uint16_t* weightTable, int shift, const int32_t* nextRow0,
                              const int32_t* nextRow1);
void qelInterpRowsHorzU32Twin(const uint32_t* srcRow0, const uint32_t* srcRow1, uint64_t* outRow0, uint64_t* outRow1,
                              int dstWidth, const uint16_t* x0Table, const uint16_t* x1Table,
                              const uint16_t* weightTable, int shift, const uint32_t* nextRow0,
                              const uint32_t* nextRow1);
void qelInterpBlendRowS32C4Twin(const int32_t* srcRow, const int64_t* row0, int32_t* dstRow, int dstWidth,
                                const uint16_t* x0Table, const uint16_t* x1Table, const uint16_t* weightTable,
                                int shift, int weight, bool stream, const int32_t* nextRow);
void qelInterpBlendRowU32C4Twin(const uint32_t* srcRow, const uint64_t* row0, uint32_t* dstRow, int dstWidth,
                                const uint16_t* x0Table, const uint16_t* x1Table, const uint16_t* weightTable,
                                int shift, int weight, bool stream, const uint32_t* nextRow);
void qelBlendRowsS32Twin(const int64_t* row0, const int64_t* row1, int32_t* dstRow, int count, int weight);
void qelBlendRowsU32Twin(const uint64_t* row0, const uint64_t* row1, uint32_t* dstRow, int count, int weight);
void qelBlendRowsStreamS32Twin(const int64_t* row0, const int64_t* row1, int32_t* dstRow, int count, int weight);
void qelBlendRowsStreamU32Twin(const uint64_t* row0, const uint64_t* row1, uint32_t* dstRow, int count, int weight);
void qelHorzPassU8ToU32Twin(const uint8_t* srcRow, uint32_t* out, int count, const uint16_t* x0, const uint16_t* x1,
                            const uint16_t* weight, int bits);
void qelBlendRowsU32ToU8Twin(const uint32_t* row0, const uint32_t* row1, uint8_t* out, int count, int a);
void qelBlendRowsStreamU32ToU8Twin(const uint32_t* row0, const uint32_t* row1, uint8_t* out, int count, int a);
void qelBlendSourceRowsU8ToU32Twin(const uint8_t* row0, const uint8_t* row1, uint32_t* out, int count, int a);
void qelInterpRowHorzU32ToU8Twin(const uint32_t* srcRow, uint8_t* dstRow, int dstWidth, const uint16_t* x0,
                                 const uint16_t* x1, const uint16_t* weight);
void qelInterpRowHorzRoundU8C3Twin(const uint16_t* srcRow, uint8_t* dstRow, int dstWidth, const uint16_t* x0Table,
                                   const uint16_t* x1Table, const uint16_t* weightTable);
void qelInterpRowHorzF32Twin(const float* srcRow, float* out, const uint16_t* x0, const uint16_t* x1, const float* wx,
                             int width);
void qelBlendRowsF32Twin(const float* row0, const float* row1, float* out, int count, float wy);
void qelBlendRowsStreamF32Twin(const float* row0, const float* row1, float* out, int count, float wy);
