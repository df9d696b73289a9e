// Connected-component labeling of two-valued 8-bit masks, the two area filters that rewrite a
// mask from its label image, and a 3x3 erosion.
//
// Use: qelLabelRegions (or qelLabelRegionsWithPool), then one filter with the same mask and
// label image, then qelFreeLabelResult. A filter rewrites the result's map, so a result
// serves one filter call.
#pragma once

#include <cstdint>

#include "nocturnix/nocturnix_status.h"
#include "nocturnix/zimage.h"
#include "qelBase/qel_mem_static.h"
#include "qelBase/qel_resize_rows.h"

class CoreTaskPool;

// One region. While labeling `label` is the parent provisional label; in a result it is the
// final label 1..n. The box is inclusive, in pixels.
struct LabelRegion {
    int label;
    int minX;
    int minY;
    int maxX;
    int maxY;
    int area;
};

// Owned by the caller until qelFreeLabelResult. regions[i] holds final label i + 1;
// labelMap[k] is the final label of provisional label k (1 <= k < labelMapSize).
// The empty result has every field zero.
struct LabelResult {
    LabelRegion* regions;
    int regionCount;
    uint16_t* labelMap;
    int labelMapSize;
    // Where regions and labelMap came from (null: the guarded heap).
    qelMemPool* pool;
};

// Labels the 8-connected regions of the mask pixels that differ from backgroundValue into the
// u16 label image (0 = background) and returns them. Invalid images, no memory or a region
// table overflow give the empty result (the label image may then hold partial labels).
LabelResult qelLabelRegions(const ZImage* mask, int backgroundValue, ZImage* labelImage);
// The same with every buffer taken from `pool` (null: the guarded heap).
LabelResult qelLabelRegionsWithPool(qelMemPool* pool, const ZImage* mask, int backgroundValue, ZImage* labelImage);

// Decision for one foreground pixel (x, y) with 1 <= x <= width - 2 and y >= 1.
// maskRow/maskPrev are the mask rows y and y - 1, labelRow/labelPrev the label rows.
void qelLabelInteriorPixel(const uint8_t* maskRow, const uint8_t* maskPrev, uint16_t* labelRow,
                           const uint16_t* labelPrev, int backgroundValue, LabelRegion* table, int* nextLabel, int x,
                           int y);

// Background and regions of area above areaThreshold take largeValue, the other regions
// smallValue. With no region the mask is left as it is. 0, or 3 for invalid arguments.
int qelRelabelRegionsByArea(ZImage* mask, int largeValue, int smallValue, const ZImage* labelImage, int areaThreshold,
                            LabelResult* result);

// Background and regions of area below areaThreshold take removedValue, the others keptValue.
int qelRemoveSmallRegions(ZImage* mask, int removedValue, int keptValue, const ZImage* labelImage, int areaThreshold,
                          LabelResult result);

// The removal filter. With borderFlag 0 only regions lying inside the image border are judged
// (the others are kept). With a task pool the mask rows are written by its workers.
// 0, 3 for invalid arguments, the OR of the task codes, or 5 when the tasks cannot be queued.
int qelApplyRegionFilter(CoreTaskPool* taskPool, ZImage* mask, int removedValue, int keptValue,
                         const ZImage* labelImage, int areaThreshold, LabelResult* result, int borderFlag);

// Mask rows [rowStart, rowEnd) = low byte of labelMap[label]; returns 0.
int qelRegionFilterRowsTask(ZImage* mask, const ZImage* labelImage, const uint16_t* labelMap, int rowStart,
                            int rowEnd);

// Returns the memory of a result to where it came from and clears it: 0, or 3 for null.
int qelFreeLabelResult(LabelResult* result);

// One 3x3 minimum pass over 8-bit plane 0 (rows one stride apart); src and dst may be the same
// image. 0; -1 for a missing image, plane or scratch; -2 for an image below 2 x 2, a
// destination of another size or a stride that does not hold a row.
int qelErode3x3(const ZImage* src, ZImage* dst);

// ---- Row kernels of the erosion and of wider minimum and maximum windows ----

// out[x] = the minimum (maximum) of rows[0][x] .. rows[count - 1][x], count >= 1.
void qelMinRowsU8(const uint8_t* const* rows, int count, uint8_t* out, int width);
void qelMaxRowsU8(const uint8_t* const* rows, int count, uint8_t* out, int width);
// out[x] = the minimum (maximum) of in[x - radius .. x + radius] over the columns that exist;
// out is another buffer than in.
void qelMinAcrossRowU8(const uint8_t* in, uint8_t* out, int width, int radius);
void qelMaxAcrossRowU8(const uint8_t* in, uint8_t* out, int width, int radius);

// Highway twins (same bytes) and the picks.
void qelMinRowsU8Twin(const uint8_t* const* rows, int count, uint8_t* out, int width);
void qelMaxRowsU8Twin(const uint8_t* const* rows, int count, uint8_t* out, int width);
void qelMinAcrossRowU8Twin(const uint8_t* in, uint8_t* out, int width, int radius);
void qelMaxAcrossRowU8Twin(const uint8_t* in, uint8_t* out, int width, int radius);
const qelRowKernel<decltype(&qelMinRowsU8)>& qelPickMinRowsU8();
const qelRowKernel<decltype(&qelMaxRowsU8)>& qelPickMaxRowsU8();
const qelRowKernel<decltype(&qelMinAcrossRowU8)>& qelPickMinAcrossRowU8();
const qelRowKernel<decltype(&qelMaxAcrossRowU8)>& qelPickMaxAcrossRowU8();
