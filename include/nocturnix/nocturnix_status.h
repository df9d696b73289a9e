/* Status codes of the library: every function and every internal operation returns one of these
 * as an int (0 success). The values are part of the interface and never change. */
#ifndef NOCTURNIX_NOCTURNIX_STATUS_H
#define NOCTURNIX_NOCTURNIX_STATUS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Status codes returned by every function of the library (0 success). */
typedef enum NocturnixStatus {
    NOCTURNIX_OK = 0,
    NOCTURNIX_ERR_SEGMENT_OPEN = 2, /* the sky segmentation could not be opened */
    NOCTURNIX_ERR_ARGUMENT = 3,     /* null or invalid argument, failed check */
    NOCTURNIX_ERR_UNSUPPORTED = 4,  /* unsupported format, mode or size */
    NOCTURNIX_ERR_NO_MEMORY = 5,    /* allocation or thread start failed */
    NOCTURNIX_ERR_TONE_CURVE = 6,   /* the sky tone curve could not be built */
    NOCTURNIX_ERR_POOL_CELL = 9,    /* a memory-pool cell failed its check (internal) */
    NOCTURNIX_ERR_FILE = 18         /* a tuning or dump file could not be read or written */
} NocturnixStatus;

#ifdef __cplusplus
}
#endif

#endif
