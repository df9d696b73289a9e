/* Test double of the sky-segmentation library: the same four functions under the same library
 * name, plus the calls a test uses to set its behaviour and read what it was given. Every
 * setting stays until sky_seg_double_reset. */
#ifndef SKY_SEG_DOUBLE_H
#define SKY_SEG_DOUBLE_H

#include "sky_seg_night.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { SKY_SEG_DOUBLE_MAX_CALLS = 8 };

/* Called inside sky_seg_night_process, after the mask is written and before it returns. */
typedef void (*SkySegDoubleHook)(void* context);

typedef struct SkySegDoubleCalls {
    int versionCalls;
    int initCalls;
    int processCalls;
    int uninitCalls;
    /* Per init call (first SKY_SEG_DOUBLE_MAX_CALLS): the configuration, its model path copied. */
    SkySegConfig initConfig[SKY_SEG_DOUBLE_MAX_CALLS];
    int initHadPath[SKY_SEG_DOUBLE_MAX_CALLS];
    char initPath[SKY_SEG_DOUBLE_MAX_CALLS][256];
    /* Per uninit call: the handle it was given. */
    void* uninitHandle[SKY_SEG_DOUBLE_MAX_CALLS];
    /* The last process call's arguments (records copied). */
    void* processHandle;
    ZImage processInput;
    SkySegSettings processSettings;
    SkySegOutput processOutput;
    void* lastHandle; /* the last handle init returned */
} SkySegDoubleCalls;

SKY_SEG_NIGHT_API void sky_seg_double_reset(void);
/* Init with a model path returns null (init without one still succeeds). */
SKY_SEG_NIGHT_API void sky_seg_double_refuse_model_path(int refuse);
/* Every init returns null. */
SKY_SEG_NIGHT_API void sky_seg_double_refuse_init(int refuse);
/* Process returns `code`; with writeMask 0 it leaves the mask untouched. */
SKY_SEG_NIGHT_API void sky_seg_double_set_process(int code, int writeMask);
/* The mask written: the pattern of width x height bytes tiled from the mask's top-left corner
 * (copied; at most 65536 bytes). Default: 0 everywhere (all sky). */
SKY_SEG_NIGHT_API void sky_seg_double_set_pattern(const uint8_t* values, int width, int height);
SKY_SEG_NIGHT_API void sky_seg_double_set_uninit_result(int code);
/* The version text returned (may be null); the pointer is kept, not copied. */
SKY_SEG_NIGHT_API void sky_seg_double_set_version_text(const char* text);
SKY_SEG_NIGHT_API void sky_seg_double_set_hook(SkySegDoubleHook hook, void* context);
SKY_SEG_NIGHT_API const SkySegDoubleCalls* sky_seg_double_calls(void);

#ifdef __cplusplus
}
#endif

#endif
