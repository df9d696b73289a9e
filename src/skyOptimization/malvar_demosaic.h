// Gradient-corrected 5 x 5 demosaic of a 16-bit Bayer image into three full-size 16-bit planes
// (red, green, blue). Near the image edges every kernel tap outside the image is dropped and the
// remaining weights are renormalised, so the image needs no border extension and a flat image
// stays flat up to its corners. Every output is clamped to [0, maxValue].
#pragma once

#include <cstdint>

#include "abstractClass/algoAbstractClass.h"
#include "nocturnix/zimage.h"

// Interior row kernel: pixels [0, count) of one row, every 5 x 5 tap inside the image. `rows`
// holds the rows y-2 .. y+2, each pointing at the first pixel of the run; the kernel reads two
// samples to the left and right of the run. `colorFirst` is 1 when pixel 0 is a red or blue
// site. `own` receives the plane of the row's own colour (red in a red row, blue in a blue
// row), `other` the opposite colour's plane.
using MalvarInteriorRowFn = void (*)(const uint16_t* const rows[5], uint16_t* own, uint16_t* green,
                                     uint16_t* other, int count, int colorFirst, int maxValue);
// Scalar reference.
void malvarInteriorRowC(const uint16_t* const rows[5], uint16_t* own, uint16_t* green, uint16_t* other, int count,
                        int colorFirst, int maxValue);
// Vector twin (best target of this machine); the same bytes as the reference.
void malvarInteriorRowVector(const uint16_t* const rows[5], uint16_t* own, uint16_t* green, uint16_t* other,
                             int count, int colorFirst, int maxValue);

// Output rows [rowBegin, rowEnd) of the filter with a chosen interior kernel; each row depends
// only on the input, so bands may run in any order or at once. Sizes below 2 x 2 are left
// untouched: they have no neighbour to interpolate from.
void malvarDemosaicRows(MalvarInteriorRowFn interiorRow, const ZImage& input, ZImage& red, ZImage& green,
                        ZImage& blue, BayerLayout layout, int maxValue, int rowBegin, int rowEnd);
// The filter with a chosen interior kernel over all rows on the calling thread (tests and
// benchmarks compare the two).
void malvarDemosaicWith(MalvarInteriorRowFn interiorRow, const ZImage& input, ZImage& red, ZImage& green,
                        ZImage& blue, BayerLayout layout, int maxValue);
// The filter: reads only the layout's r and b entries; no argument checks. Bands of rows run on
// the shared worker pool.
void malvarDemosaic(const ZImage& input, ZImage& red, ZImage& green, ZImage& blue, BayerLayout layout, int maxValue);
// Copies the layout and runs the filter. 0; 4 when the input is narrower or lower than 2
// (nothing written).
int runMalvarDemosaic(const ZImage& input, ZImage& red, ZImage& green, ZImage& blue, const BayerLayout* layout,
                      int maxValue);
