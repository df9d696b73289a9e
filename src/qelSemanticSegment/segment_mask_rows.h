// Row kernel that turns the segmentation library's mask (0 sky, 255 ground) into the stage's sky
// mask (255 sky, 0 ground), with a scalar reference and a vector twin that gives the same bytes.
#pragma once

#include <cstdint>

#include "qelBase/qel_resize_rows.h"

// dst[x] = src[x] < 127 ? 255 : 0 for x in [0, width). dst may be src.
void segmentToSkyMaskRow(const uint8_t* src, uint8_t* dst, int width);
void segmentToSkyMaskRowTwin(const uint8_t* src, uint8_t* dst, int width);

const qelRowKernel<decltype(&segmentToSkyMaskRow)>& pickSegmentToSkyMaskRow();
