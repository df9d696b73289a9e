/* Image descriptor shared by every interface of the library. The record never owns its
 * memory. Strides are in bytes; data[3] and stride[3] are never used. */
#ifndef NOCTURNIX_ZIMAGE_H
#define NOCTURNIX_ZIMAGE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ZImage {
    uint32_t dataType; /* format code */
    int width;
    int height;
    void* data[4];
    int stride[4];
} ZImage;

#ifdef __cplusplus
}
#endif

#endif
