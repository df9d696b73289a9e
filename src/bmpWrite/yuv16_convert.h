// 16-bit YUV 4:2:0 to 8-bit NV12/NV21: the high byte of every sample, and the chroma byte swap
// that turns U-first pairs into V-first pairs in place. Every plane is addressed through its own
// pointer and row stride.
#pragma once

#include <cstdint>

#include "nocturnix/nocturnix_status.h"
#include "nocturnix/zimage.h"

// Row kernels: dst[i] = src[i] >> 8 for n samples; exchange bytes j and j + 1 of every pair
// that lies wholly inside the first `width` bytes of the row. Scalar references and their
// vector twins (the same bytes).
void yuv16HighByteRow(const uint16_t* src, uint8_t* dst, int n);
void swapUvPairsRow(uint8_t* row, int width);
void yuv16HighByteRowVector(const uint16_t* src, uint8_t* dst, int n);
void swapUvPairsRowVector(uint8_t* row, int width);

// Source of format 10, 8193 or 8194, destination of format 17 with the same width and height.
// 0; 3 for a null descriptor or a null plane in use, a wrong format or a size mismatch, and
// then nothing is written. The chroma rows are converted only when the height is at least 2.
// Both operations run bands of rows on the shared worker pool.
int convertYuv16ToNv12(const ZImage* src, ZImage* dst);

// Swaps the two bytes of every chroma pair of a two-plane 8-bit image and sets its format to 18
// (also when there is no chroma row to swap). 0; 3 for a null image, or a null chroma plane
// while there are chroma rows, and then the image is left as it was.
int swapNv12ToNv21(ZImage* image);
