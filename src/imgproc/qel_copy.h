// Row copy between two images of the same format and size.
#pragma once

#include "nocturnix/nocturnix_status.h"
#include "nocturnix/zimage.h"

// Planes, channels and bytes per channel of the formats the copy supports; 4 otherwise.
int qelGetImagePlaneInfo(const ZImage* image, int* planes, int* channels, int* bytesPerChannel);
// Copies rows [rowStart, rowEnd) of every plane: 0, 3 or 4.
int qelCopyImageRows(ZImage* dst, const ZImage* src, int rowStart, int rowEnd);
int qelCopyImage(ZImage* dst, const ZImage* src);
