// Image utilities of the algorithm side: format-aware copy, 16-bit subtraction, reflect
// padding and the text stamp. Failures log the check line with their code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "nocturnix/nocturnix_status.h"
#include "nocturnix/zimage.h"

// Copies the pixels of src into dst by the pair of formats (dst keeps its format): 0, 3 for a
// missing plane, a stride that does not hold a row or a source with fewer rows than copied,
// 4 for an unsupported source format.
int copyImageByFormat(ZImage* dst, ZImage* src);

// a -= b with 16-bit wrap-around: 0, or 4 when b is not s16 (22).
int subtractImage(ZImage* a, ZImage* b);
// a -= b on the shared worker pool in tiles of 8 rows of b.
void subtractImageS16(ZImage* b, ZImage* a);
// Tiled task of subtractImageS16; `ctx` points to two ZImage pointers {b, a}.
void subtractRowsS16Task(size_t worker, void* ctx, size_t firstRow, size_t rowCount);

// Copies the s16 or u16 image src into dst at (left, top) and fills the border around it by
// reflection without repeating the edge pixel: 0, or 4 for another format or a border that is
// negative or not smaller than the image side it reflects.
int padImageReflect(ZImage* dst, ZImage* src, std::pair<int, int> leftTop, std::pair<int, int> rightBottom);

// Stamps text into the 16-bit plane 0 of image, starting at the centre, ink 2^bits - 1.
void drawString(const char* text, ZImage* image, int bits);
// Draws one opaque 8 x 16 cell at character position i of the stamp.
void drawChar(ZImage* image, const uint8_t* glyph, int i, int bits);
