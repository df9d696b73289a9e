/* Public interface of libNocturnixV2.so: the ten exported functions, each under two names
 * (zorpXXX<Verb> and its alias zorpNocturnixV2<Verb>), and the records that cross it.
 *
 * Calling order: Create with the tuning file, SetParam for width (0x603), height (0x604) and
 * frame count (0x605) (and the dump folder 0x602, the input format 0x60a when wanted), optionally
 * SetDebugLevel, Init, then Process once per shot (Abort may come from any thread during
 * Process), Uninit, Destroy. GetVersion needs no handle. One Process at a time in the process.
 *
 * Every function returns 0 on success or a status code: 2 the sky segmentation could not be
 * opened, 3 a null or invalid argument or a failed check, 4 an unsupported format, mode or size,
 * 5 no memory (also any failure to start a thread), 18 a tuning or dump file could not be read
 * or written. Create returns a null handle on any failure; Destroy returns nothing. */
#ifndef NOCTURNIX_NOCTURNIX_H
#define NOCTURNIX_NOCTURNIX_H

#include <stddef.h>
#include <stdint.h>

#include "nocturnix/nocturnix_status.h"
#include "nocturnix/nocturnix_types.h"
#include "nocturnix/zimage.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NOCTURNIX_API __attribute__((visibility("default")))

/* One shot handed over by the caller; the library never frees any of it. */
typedef struct ProcessInput {
    ZImage* frames;         /* frameCount frames of format 24 (Bayer raw) or 8194 (16-bit YUV) */
    int frameCount;         /* at least 1; processing uses the first frame */
    const char* threadMask; /* exactly 8 characters '0' or '1'; character i is CPU core i */
    FrameMetadata* metadata;
} ProcessInput;

typedef struct ProcessOutput {
    ZImage* image; /* same format, width, height and first-plane stride as the frames */
} ProcessOutput;

typedef struct VersionInfo {
    uint32_t major;
    uint32_t minor;
    uint32_t patch;
    const char* name;      /* static, valid for the life of the library */
    const char* buildDate; /* static, valid for the life of the library */
} VersionInfo;

/* Builds a handle and reads the tuning file; null on any failure. */
NOCTURNIX_API void* zorpXXXCreate(const char* tuningFilePath);
/* Fills 2, 2, 5, "NocturnixV2", "May 26 2025". */
NOCTURNIX_API int zorpXXXGetVersion(VersionInfo* version);
/* Keys: 0x601 second dump folder and 0x602 dump folder (texts of at most 255 characters),
 * 0x603 width, 0x604 height, 0x605 frame count (non-zero ints), 0x60a input format (int:
 * 1 unprocessed raw, 0 processed raw). Every other key is refused with 3. */
NOCTURNIX_API int zorpXXXSetParam(void* handle, int key, void* value);
/* Takes the arguments of SetParam, reads and writes nothing: 0 for any handle, 3 for null. */
NOCTURNIX_API int zorpXXXGetParam(void* handle, int key, void* value);
/* Creates the working memory pool (none in bypass mode); width, height and frame count set. */
NOCTURNIX_API int zorpXXXInit(void* handle);
NOCTURNIX_API int zorpXXXProcess(void* handle, ProcessInput* input, ProcessOutput* output);
/* Asks a running Process to stop early; an abort before the shot's processing starts is lost. */
NOCTURNIX_API int zorpXXXAbort(void* handle);
NOCTURNIX_API int zorpXXXUninit(void* handle);
NOCTURNIX_API void zorpXXXDestroy(void* handle);
NOCTURNIX_API int zorpXXXSetDebugLevel(void* handle, int level);

NOCTURNIX_API void* zorpNocturnixV2Create(const char* tuningFilePath);
NOCTURNIX_API int zorpNocturnixV2GetVersion(VersionInfo* version);
NOCTURNIX_API int zorpNocturnixV2SetParam(void* handle, int key, void* value);
NOCTURNIX_API int zorpNocturnixV2GetParam(void* handle, int key, void* value);
NOCTURNIX_API int zorpNocturnixV2Init(void* handle);
NOCTURNIX_API int zorpNocturnixV2Process(void* handle, ProcessInput* input, ProcessOutput* output);
NOCTURNIX_API int zorpNocturnixV2Abort(void* handle);
NOCTURNIX_API int zorpNocturnixV2Uninit(void* handle);
NOCTURNIX_API void zorpNocturnixV2Destroy(void* handle);
NOCTURNIX_API int zorpNocturnixV2SetDebugLevel(void* handle, int level);

#ifdef __cplusplus
}
#endif

/* The records' layout on LP64 targets (x86-64, AArch64), as the callers compile it. */
#if defined(__LP64__)
#ifdef __cplusplus
#define NOCTURNIX_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define NOCTURNIX_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif
NOCTURNIX_STATIC_ASSERT(sizeof(ZImage) == 64, "ZImage is 64 bytes");
NOCTURNIX_STATIC_ASSERT(offsetof(ZImage, width) == 4 && offsetof(ZImage, height) == 8, "ZImage sizes");
NOCTURNIX_STATIC_ASSERT(offsetof(ZImage, data) == 16 && offsetof(ZImage, stride) == 48, "ZImage planes");
NOCTURNIX_STATIC_ASSERT(sizeof(ProcessInput) == 32, "ProcessInput is 32 bytes");
NOCTURNIX_STATIC_ASSERT(offsetof(ProcessInput, frameCount) == 8 && offsetof(ProcessInput, threadMask) == 16 &&
                            offsetof(ProcessInput, metadata) == 24,
                        "ProcessInput fields");
NOCTURNIX_STATIC_ASSERT(sizeof(ProcessOutput) == 8, "ProcessOutput is 8 bytes");
NOCTURNIX_STATIC_ASSERT(sizeof(VersionInfo) == 32, "VersionInfo is 32 bytes");
NOCTURNIX_STATIC_ASSERT(offsetof(VersionInfo, patch) == 8 && offsetof(VersionInfo, name) == 16 &&
                            offsetof(VersionInfo, buildDate) == 24,
                        "VersionInfo fields");
NOCTURNIX_STATIC_ASSERT(sizeof(FrameMetadata) == 13308, "FrameMetadata is 13308 bytes");
NOCTURNIX_STATIC_ASSERT(offsetof(FrameMetadata, isoValue) == 40 && offsetof(FrameMetadata, drcGain) == 56 &&
                            offsetof(FrameMetadata, shadingTableWidth) == 72 &&
                            offsetof(FrameMetadata, shadingTable) == 80 &&
                            offsetof(FrameMetadata, awbGainR) == 13280 &&
                            offsetof(FrameMetadata, orientation) == 13300 &&
                            offsetof(FrameMetadata, handheldMode) == 13304,
                        "FrameMetadata fields");
#undef NOCTURNIX_STATIC_ASSERT
#endif

#endif
