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

/* Format codes of ZImage.dataType. Strides are in bytes; "4:2:0" formats need an even width and
 * height. The values are part of the interface and never change. */
enum {
    ZIMAGE_FMT_BGR888 = 1,          /* packed B, G, R, 8 bits each */
    ZIMAGE_FMT_RGB888 = 2,          /* packed R, G, B */
    ZIMAGE_FMT_PACKED4_A = 4,       /* packed 4 x 8 bits */
    ZIMAGE_FMT_PACKED4_B = 6,       /* packed 4 x 8 bits */
    ZIMAGE_FMT_RGBA8888 = 7,        /* packed R, G, B, A */
    ZIMAGE_FMT_YUV420P = 8,         /* three planes Y, U, V; chroma of half stride and height */
    ZIMAGE_FMT_GRAY8 = 9,           /* one 8-bit plane */
    ZIMAGE_FMT_YUV420SP16_UV = 10,  /* 16-bit luma plane, interleaved chroma U first */
    ZIMAGE_FMT_YUV420SP16_VU = 11,  /* 16-bit luma plane, interleaved chroma V first */
    ZIMAGE_FMT_NV12 = 17,           /* 8-bit luma plane, interleaved chroma U first */
    ZIMAGE_FMT_NV21 = 18,           /* 8-bit luma plane, interleaved chroma V first */
    ZIMAGE_FMT_YUV444P = 19,        /* three full-size 8-bit planes Y, U, V */
    ZIMAGE_FMT_YUV420P_B = 20,      /* three planes, like 8 */
    ZIMAGE_FMT_S32 = 21,
    ZIMAGE_FMT_S16 = 22,
    ZIMAGE_FMT_U32 = 23,
    ZIMAGE_FMT_U16 = 24,            /* also Bayer raw */
    ZIMAGE_FMT_F32 = 25,
    ZIMAGE_FMT_3X32 = 38,
    ZIMAGE_FMT_4X32 = 39,
    ZIMAGE_FMT_CHROMA_PAIR = 41,    /* an interleaved two-byte chroma plane viewed as an image */
    ZIMAGE_FMT_4XU16_A = 52,
    ZIMAGE_FMT_4XU16_B = 53,
    ZIMAGE_FMT_3XU16_A = 54,
    ZIMAGE_FMT_3XU16_B = 55,
    ZIMAGE_FMT_YUV420SP16 = 8193,   /* 16-bit 4:2:0, interleaved chroma U first */
    ZIMAGE_FMT_YUV420SP16_SHOT = 8194, /* the shot's 16-bit YUV frames, U first */
    ZIMAGE_FMT_U16_ONE_PLANE = 12289
};

#ifdef __cplusplus
}
#endif

#endif
