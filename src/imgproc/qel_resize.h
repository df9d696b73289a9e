// The resize front end: the one door through which the library resizes an image. It checks
// both descriptors and the destination row band, then picks a kernel by the pair of formats
// and the mode code:
//   2  bilinear with half-pixel centres
//   3  nearest neighbour
//   4  high-precision bilinear for 8-bit gray; plain bilinear for s16 and u16
//   5  area averaging (qelResize only, 8-bit gray only); bilinear through qelResizeRows
//   any other code is bilinear wherever the format accepts it; NV12/NV21 refuse 0.
// Row bands are half-open, in destination rows. Callers that split one resize into bands cut
// at multiples of 8 rows and end the last band at the destination height.
// Codes: 0 success, 3 invalid argument, 4 unsupported, 5 no memory, or the kernel's own code.
//
// Also here: the area resize of 8-bit gray images, and the two special bilinear resizes
// (packed 4-byte into packed 3-byte colour, and the 12-bit gray bilinear of mode 4).
#pragma once

#include <cstdint>

#include "nocturnix/zimage.h"
#include "qelBase/qel_mem_static.h"

// Mode codes of qelResize / qelResizeRows (values fixed; any other code is bilinear).
enum qelResizeMode : int {
    QEL_RESIZE_BILINEAR = 2,         // half-pixel centres
    QEL_RESIZE_NEAREST = 3,
    QEL_RESIZE_BILINEAR_PRECISE = 4, // 12-bit weights for 8-bit gray; plain bilinear for s16, u16
    QEL_RESIZE_AREA = 5,             // area averaging of 8-bit gray (qelResize only)
};

// One resize handed from qelResizeRows to qelResizeDispatch; lives on the caller's stack.
struct qelResizeRequest {
    const ZImage* src;
    ZImage* dst;
    int mode;
    int rowStart;
    int rowEnd;
};

int qelResize(const ZImage* src, ZImage* dst, int mode);
int qelResizeRows(const ZImage* src, ZImage* dst, int mode, int rowStart, int rowEnd);
// Chooses and runs the kernel; checks only the row bounds, not the descriptors.
int qelResizeDispatch(const qelResizeRequest* request);

// Exact quarter-size path for NV12/NV21 (both 17 or both 18, source 4x the destination on each
// side, destination at least 16 wide), bilinear otherwise.
int qelResizeFast(const ZImage* src, ZImage* dst);
int qelResizeFastRows(const ZImage* src, ZImage* dst, int rowStart, int rowEnd);
// Forwards to qelResizeFast.
int qelImageResize(const ZImage* src, ZImage* dst);

// Nearest neighbour between images of one format: 9, 17, 18, 22, 24 and the chroma view 41.
int qelResizeNearest(const ZImage* src, ZImage* dst);
int qelResizeNearestRows(const ZImage* src, ZImage* dst, int rowStart, int rowEnd);
int qelResizeNearestDispatch(const ZImage* src, ZImage* dst, int rowStart, int rowEnd);

// ---- Area resize (8-bit gray) ----

// One entry of an area weight table.
struct qelAreaWeight {
    int srcIndex; // source column or row, times the channel count
    int dstIndex; // destination column or row, times the channel count
    float weight;
};

// Resizes destination rows [rowStart, rowEnd) of dst from src, both format 9. Equal sizes copy
// the whole image (whatever the band); an enlargement on either axis writes every row. Working
// memory comes from `pool` (null: the guarded heap). Returns 0, 3 for an invalid image or band,
// 4 for a format other than 9 (sizes differing), 5 when memory cannot be had, or the copy's code.
int qelResizeAreaRows(qelMemPool* pool, const ZImage* src, ZImage* dst, int rowStart, int rowEnd);

// Writes the weights of one axis into `table` (two entries reserved per source index) and
// returns the number of entries.
int qelBuildAreaWeightTable(int srcLen, int dstLen, int channels, qelAreaWeight* table, double scale);

// ---- Special bilinear resizes ----

// Packed 4-byte pixels (format 7) into packed 3-byte pixels (format 1): the fourth byte is
// dropped and the other three reversed. Returns 0, 3 (missing plane 0) or 5 (no memory).
int qelResizeBilinear4To3(const ZImage* src, ZImage* dst, int rowStart, int rowEnd);
// Mode-4 bilinear of 8-bit gray with 12-bit weights. Returns 0, 3 or 5.
int qelResizeBilinearGrayHiPrec(const ZImage* src, ZImage* dst, int rowStart, int rowEnd);

// Half-pixel column table of one axis: weight[dstLen], x0[dstLen], x1[dstLen] as u16 in one
// guarded-heap block (release with qelMemFree); null when it cannot be had.
uint16_t* qelBuildHalfPixelTable(int srcLen, int dstLen);

// Their row kernels (qelHorzPassU8ToU32, qelBlendRowsU32ToU8, qelBlendRowsU8) are in
// qelBase/qel_resize_rows.h.
