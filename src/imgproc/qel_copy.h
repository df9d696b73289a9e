// Row copy between two images of the same format and size, and the widening row kernel of the
// format-aware copy (8-bit gray into 16-bit samples) with its Highway twin.
#pragma once

#include <cstdint>

#include "nocturnix/nocturnix_status.h"
#include "nocturnix/zimage.h"

// Planes, channels and bytes per channel of the formats the copy supports; 4 otherwise.
int qelGetImagePlaneInfo(const ZImage* image, int* planes, int* channels, int* bytesPerChannel);
// Copies rows [rowStart, rowEnd) of every plane: 0, 3 or 4.
int qelCopyImageRows(ZImage* dst, const ZImage* src, int rowStart, int rowEnd);
int qelCopyImage(ZImage* dst, const ZImage* src);

// dst[x] = src[x] for x < width.
void qelWidenRowU8ToU16(const uint8_t* src, uint16_t* dst, int width);
void qelWidenRowU8ToU16Vec(const uint8_t* src, uint16_t* dst, int width);
