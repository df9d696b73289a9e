// Image buffers: the plane layout of a format over one buffer (with an optional border),
// images from a memory pool or the guarded heap, and their release.
#pragma once

#include <cstdint>

#include "nocturnix/nocturnix_status.h"
#include "nocturnix/zimage.h"
#include "qelBase/qel_mem_static.h"

// Lays the planes of `format` over `buffer` (or a new guarded-heap block when null).
// `full`, when given, receives the whole bordered buffer as an image.
ZImage qelMakeImageHeader(int width, int height, uint32_t format, int padX, int padY, ZImage* full, void* buffer,
                          int bufferLength);

// One pool block per image (null pool: the guarded heap). A failure shows as data[0] null.
ZImage qelAllocPoolImageWithBorder(qelMemPool* pool, int width, int height, uint32_t format, int padX, int padY,
                                   ZImage* full);
ZImage qelAllocPoolImage(qelMemPool* pool, int width, int height, uint32_t format);
// 0, or 3 when the image or its data[0] is null. A bordered image is released through its
// full image.
int qelFreePoolImage(qelMemPool* pool, ZImage* image);
int qelFreePoolImageWithBorder(qelMemPool* pool, ZImage* full);

// Heap images with strides exactly the row length.
ZImage qelCreateImage(int width, int height, uint32_t format);
int qelFreeImage(ZImage* image);

// Forwarders used by the dump writers.
ZImage qelImageAlloc(qelMemPool* pool, int width, int height, uint32_t format);
int qelImageFree(qelMemPool* pool, ZImage* image);
