// Row kernel of the sky stage's brightness step: every byte of a row mapped through a 256-entry
// table in place, with a vector twin that gives the same bytes.
#pragma once

#include <cstdint>

#include "qelBase/qel_resize_rows.h"

namespace sky {

void brightnessLutRow(uint8_t* row, const uint8_t lut[256], int width);
void brightnessLutRowTwin(uint8_t* row, const uint8_t lut[256], int width);
const qelRowKernel<decltype(&brightnessLutRow)>& pickBrightnessLutRow();

} // namespace sky
