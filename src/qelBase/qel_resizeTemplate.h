// The bilinear resize template and its instances for u8, s16, u16, s32 and u32 elements,
// the linear column table and the nearest-neighbour row functions.
//
// An entry resizes plane 0 of `src` (1, 3 or 4 interleaved channels) into destination rows
// [rowStart, rowEnd) of plane 0 of `dst`, bilinearly with half-pixel centres. Exact 2x and 4x
// ratios go to dedicated kernels; when a kernel declines, the entry retries once with column
// tables and the generic path finishes the band. The caller has validated both descriptors
// and the band; the entries only refuse null planes (3) and report a context that cannot be
// built (5).
//
// Row bands: the exact enlargements round the band down (to even rows for 2x, to multiples of
// 4 for 4x) and the 8-bit one-channel and 32-bit enlargement kernels write rows shifted against
// the band. Bands cut at multiples of 8 rows, the last ending at the destination height, write
// every row exactly once.
#pragma once

#include <cstdint>

#include "nocturnix/zimage.h"
#include "qelBase/qel_mem_static.h"
#include "qelBase/qel_resize_rows.h"

// State of one run of the template: column tables, two cached horizontally interpolated source
// rows and the sizes. Created and released inside each entry call.
struct qelResizeContext {
    uint16_t* x0Table;     // per destination column: left source column
    uint16_t* x1Table;     // right source column
    uint16_t* weightTable; // weight of the right column, 0..255
    uint16_t cachedY0;     // source rows held by row0 / row1 (0xFFFF: none)
    uint16_t cachedY1;
    void* row0; // dstWidth x channels row-buffer elements (u16, 32-bit or 64-bit by instance)
    void* row1;
    void* rowBuf0; // the two owned row buffers; row0 / row1 point to them in either order
    void* rowBuf1;
    int srcWidth;
    int srcHeight;
    int srcStride; // elements
    int dstWidth;
    int dstHeight;
    int dstStride; // elements
    uint16_t* tableBlock; // owned block of the three tables; null: no tables
    qelMemPool* pool;     // source of every allocation of the context (null: guarded heap)
    float scaleY;         // srcHeight / dstHeight
    uint32_t format;      // source format code
    int channels;
};

// ---- entries -------------------------------------------------------------------------------

int qelResizeBilinearU8(const ZImage* src, ZImage* dst, int rowStart, int rowEnd, int channels);
int qelResizeBilinearS16(const ZImage* src, ZImage* dst, int rowStart, int rowEnd, int channels);
int qelResizeBilinearU16(const ZImage* src, ZImage* dst, int rowStart, int rowEnd, int channels);
int qelResizeBilinearS32(const ZImage* src, ZImage* dst, int rowStart, int rowEnd, int channels);
int qelResizeBilinearU32(const ZImage* src, ZImage* dst, int rowStart, int rowEnd, int channels);

// Fixed channel counts (the front end's function tables).
int qelResizeBilinearGrayU8(const ZImage* src, ZImage* dst, int rowStart, int rowEnd);
int qelResizeBilinearU8C3(const ZImage* src, ZImage* dst, int rowStart, int rowEnd);
int qelResizeBilinearGrayU16(const ZImage* src, ZImage* dst, int rowStart, int rowEnd);
int qelResizeBilinearGrayS16(const ZImage* src, ZImage* dst, int rowStart, int rowEnd);

// ---- context -------------------------------------------------------------------------------

// Null when an allocation fails. Without forceTables no tables are built when the sizes are
// equal or form an exact ratio that a kernel is expected to serve (format neither 17 nor 18).
qelResizeContext* qelCreateResizeContextU8(qelMemPool* pool, int srcWidth, int srcHeight, int srcStrideBytes,
                                           int dstWidth, int dstHeight, int dstStrideBytes, uint32_t format,
                                           int channels, int forceTables);
qelResizeContext* qelCreateResizeContextS16(qelMemPool* pool, int srcWidth, int srcHeight, int srcStrideBytes,
                                            int dstWidth, int dstHeight, int dstStrideBytes, uint32_t format,
                                            int channels, int forceTables);
qelResizeContext* qelCreateResizeContextU16(qelMemPool* pool, int srcWidth, int srcHeight, int srcStrideBytes,
                                            int dstWidth, int dstHeight, int dstStrideBytes, uint32_t format,
                                            int channels, int forceTables);
qelResizeContext* qelCreateResizeContextS32(qelMemPool* pool, int srcWidth, int srcHeight, int srcStrideBytes,
                                            int dstWidth, int dstHeight, int dstStrideBytes, uint32_t format,
                                            int channels, int forceTables);
qelResizeContext* qelCreateResizeContextU32(qelMemPool* pool, int srcWidth, int srcHeight, int srcStrideBytes,
                                            int dstWidth, int dstHeight, int dstStrideBytes, uint32_t format,
                                            int channels, int forceTables);

// src: row 0 of the source plane; dst: the band's first row. 3 for a null pointer, 4 when an
// exact-ratio kernel declines and the context has no tables, otherwise 0.
int qelRunResizeContextU8(qelResizeContext* context, const uint8_t* src, uint8_t* dst, int rowStart, int rowEnd);
int qelRunResizeContextS16(qelResizeContext* context, const int16_t* src, int16_t* dst, int rowStart, int rowEnd);
int qelRunResizeContextU16(qelResizeContext* context, const uint16_t* src, uint16_t* dst, int rowStart,
                           int rowEnd);
int qelRunResizeContextS32(qelResizeContext* context, const int32_t* src, int32_t* dst, int rowStart, int rowEnd);
int qelRunResizeContextU32(qelResizeContext* context, const uint32_t* src, uint32_t* dst, int rowStart,
                           int rowEnd);

// Releases the tables, both row buffers and the context, all to the context's pool.
void qelReleaseResizeContext(qelResizeContext* context);

// ---- column table --------------------------------------------------------------------------

// 3 x dstLen u16 in one block: weights, then left columns, then right columns (float32
// geometry with half-pixel centres). Null when the block cannot be allocated.
uint16_t* qelBuildLinearResizeTable(qelMemPool* pool, int srcLen, int dstLen);

// The generic path's row kernels (qelInterpRowHorz*, qelBlendRows*) are in qel_resize_rows.h.

// ---- nearest neighbour -----------------------------------------------------------------------

// Destination rows [rowStart, rowEnd) of plane 0 (absolute rows) from plane 0 of src, in units
// of 8, 16 or 32 bits (a unit is a pixel of a one-channel image or one chroma pair of a chroma
// view). 0, 3 for a null plane, 5 when the table or a row buffer cannot be allocated.
int qelResizeNearestRowsU8(const ZImage* src, ZImage* dst, int rowStart, int rowEnd);
int qelResizeNearestRowsU16(const ZImage* src, ZImage* dst, int rowStart, int rowEnd);
int qelResizeNearestRowsS16(const ZImage* src, ZImage* dst, int rowStart, int rowEnd);
int qelResizeNearestRowsU32(const ZImage* src, ZImage* dst, int rowStart, int rowEnd);
