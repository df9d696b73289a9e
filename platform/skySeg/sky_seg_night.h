/* Sky segmentation of 8-bit NV21 night shots: the four functions and their records.
 *
 * The mask written by sky_seg_night_process has the input's size; a value below 127 marks sky,
 * 127 and above everything else. Orientation: the scene's up is turned clockwise by 0, 90, 180
 * or 270 degrees, so the sky reaches the frame's top, right, bottom or left edge; any other value
 * counts as 0. The threshold is the darkest 8-bit luma level that still counts as "dark" for
 * the sky (default 127 when it is not above 0 and below 256).
 *
 * The model path of sky_seg_night_init names an optional parameter file: lines "name value",
 * '#' starting a comment. A path that cannot be read, an unknown name or a bad value makes
 * sky_seg_night_init return null. */
#ifndef SKY_SEG_NIGHT_H
#define SKY_SEG_NIGHT_H

#include <stdint.h>

#include "nocturnix/zimage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SkySegVersion {
    int32_t major;
    int32_t minor;
    int32_t patch;
    int32_t build;
    const char* versionText; /* bytes 16 to 23: a static NUL-terminated text */
} SkySegVersion;

typedef struct SkySegConfig {
    int32_t threadNum;       /* accepted; the segmenter runs on the calling thread */
    int32_t performanceMode; /* accepted; one mode */
    const char* modelPath;   /* parameter file, or null for the built-in parameters */
} SkySegConfig;

typedef struct SkySegSettings {
    int32_t orientation;
    float threshold;
    uint8_t reserved[32];
} SkySegSettings;

typedef struct SkySegOutput {
    ZImage mask; /* format 9, the input's size; written through data[0] with stride[0] */
    uint8_t reserved[32];
} SkySegOutput;

/* Results of sky_seg_night_process and sky_seg_night_uninit. */
enum {
    SKY_SEG_NIGHT_OK = 0,
    SKY_SEG_NIGHT_ERR_HANDLE = 1,   /* null handle */
    SKY_SEG_NIGHT_ERR_ARGUMENT = 2, /* null record, missing plane, short stride, wrong format */
    SKY_SEG_NIGHT_ERR_SIZE = 3,     /* sides not multiples of 4, or mask of another size */
    SKY_SEG_NIGHT_ERR_MEMORY = 4
};

#if defined(__GNUC__)
#define SKY_SEG_NIGHT_API __attribute__((visibility("default")))
#else
#define SKY_SEG_NIGHT_API
#endif

SKY_SEG_NIGHT_API SkySegVersion sky_seg_night_version(void);
SKY_SEG_NIGHT_API void* sky_seg_night_init(const SkySegConfig* config);
SKY_SEG_NIGHT_API int sky_seg_night_process(void* handle, const ZImage* input, const SkySegSettings* settings,
                                            SkySegOutput* output);
SKY_SEG_NIGHT_API int sky_seg_night_uninit(void* handle);

#ifdef __cplusplus
}
#endif

#endif
