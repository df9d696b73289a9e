// Where a stage sends its debug dumps: the stage base holds one, handed to it by its owner, and
// the dump file manager implements it. Stages name the dump kind; the sink picks the writer.
#pragma once

#include "nocturnix/nocturnix_status.h"
#include "nocturnix/nocturnix_types.h"
#include "nocturnix/zimage.h"

// What a dump writes (file ending in brackets).
enum DumpKind : int {
    kDumpYuvPlanes = 0,   // a YUV image through the BMP writer (.bmp)
    kDumpLuma = 1,        // the first plane alone (.bmp)
    kDumpChroma = 2,      // the two chroma halves ('u' and 'v' + .bmp)
    kDumpPlaneLowBits = 3, // one plane, the low 8 bits of each sample (.bmp)
    kDumpShifted = 4,     // one plane shifted right by bitPerPixel - 8 (.bmp)
    kDumpNormalized = 5,  // one plane stretched between its minimum and maximum (.bmp)
    kDumpRawPlane = 6,    // the first plane's bytes (no ending)
    kDumpAny = 7,         // any format the BMP writer converts (.bmp)
    kDumpYuvFile = 8,     // the two planes' bytes (.yuv), into an existing folder only
    kDumpRawFile = 9,     // the first plane's bytes (.raw)
    kDumpHighBits = 10,   // the first plane read as u16, shifted like kind 4 (.bmp)
    kDumpRawBayer = 11,   // a raw frame, each sample in the channel of its colour (.bmp)
    kDumpFlowPlanes = 12, // flow colour map of two float images u, v (.bmp)
    kDumpFlowPairs = 13,  // flow colour map of one float image of (u, v) pairs (.bmp)
    kDumpKindCount = 14
};

class DumpSink {
public:
    // Writes `image` as dump kind `kind` under "<folder>/<name>" when `dumpEn` is at least 1.
    // 0 or the writer's code; a failed dump is logged by its writer.
    virtual int dump(const ZImage* image, const FrameMetadata* metadata, int dumpEn, int kind, const char* folder,
                     const char* name) = 0;

protected:
    ~DumpSink() = default;
};
