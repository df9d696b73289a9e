/* Per-shot camera metadata handed over by the caller with every shot. The library copies the
 * record into the handle's parameter block at every Process; every field and every table
 * element is 32 bits wide. */
#ifndef NOCTURNIX_NOCTURNIX_TYPES_H
#define NOCTURNIX_NOCTURNIX_TYPES_H

#ifdef __cplusplus
extern "C" {
#endif

#define NOCTURNIX_SHADING_TABLE_SIZE 3300

typedef struct FrameMetadata {
    int height;
    int width;
    int blackLevelR;
    int blackLevelG1; /* green of the Bayer cell's top row */
    int blackLevelG2; /* green of the Bayer cell's bottom row */
    int blackLevelB;
    int bitPerPixel;  /* significant bits per 16-bit sample */
    int bayerFilter;  /* 0 RGGB, 1 GRBG, 2 BGGR, 3 GBRG */
    int packedType;
    float evValue;
    int isoValue;     /* at least 50; selects the ISO-interpolated tuning */
    float analogGain;
    float digitalGain;
    float shortGain;
    float drcGain;    /* selects the DRC-interpolated tuning */
    float shutterTimeMS;
    float shutterRatio;
    float luxIdx;     /* scene brightness index */
    int shadingTableWidth;
    int shadingTableHeight;
    float shadingTable[NOCTURNIX_SHADING_TABLE_SIZE]; /* four planes r, g1, g2, b */
    float awbGainR;
    float awbGainG;
    float awbGainB;
    float afPosition;
    float zoomRatio;
    int orientation;
    int handheldMode; /* 0: tripod tuning, any other value: handheld tuning */
} FrameMetadata;

#ifdef __cplusplus
}
#endif

#endif
