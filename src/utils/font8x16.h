// The 8 x 16 bitmap font of the text stamp. Glyph 0 serves every code below 32, glyph k
// (1 to 96) is code 31 + k. Byte r of a glyph is row r, top first; bit 7 is the leftmost pixel.
#pragma once

#include <cstdint>

extern const uint8_t font8x16[97][16];
