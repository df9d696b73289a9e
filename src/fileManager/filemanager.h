// Debug-dump file manager: one writer per dump kind (0 to 13) and the dispatcher that picks it.
// Files go into the dump folder as "<folder>/<name>" plus the kind's ending; the folder is
// created (one level, mode 0777) when missing by every kind but 8. No dump is written when the
// dump level is below 1.
#pragma once

#include "nocturnix/nocturnix_status.h"
#include "nocturnix/nocturnix_types.h"
#include "nocturnix/zimage.h"
#include "utils/dump_sink.h"

// Lines of the file manager's check lines; the numbers are part of the log text.
namespace fileManagerLine {
// The dispatcher's line for a writer's failure, by dump kind; 0: the result is not examined.
inline constexpr int kDispatch[kDumpKindCount] = {34, 37, 40, 49, 52, 55, 46, 58, 43, 0, 66, 0, 74, 77};
inline constexpr int kFlowNoImage = 90;
inline constexpr int kFlowMagnitudeTemp = 101;
inline constexpr int kFlowAngleTemp = 103;
inline constexpr int kFlowColourTemp = 105;
inline constexpr int kYuvPlanesNoImage = 209;
inline constexpr int kLumaNoImage = 231;
inline constexpr int kChromaNoImage = 254;
inline constexpr int kChroma8UTemp = 271;
inline constexpr int kChroma8VTemp = 273;
inline constexpr int kChroma16UTemp = 307;
inline constexpr int kChroma16VTemp = 309;
inline constexpr int kRawPlaneNoImage = 343;
inline constexpr int kPlaneNoImage = 358;
inline constexpr int kShiftedNoMetadata = 362;
inline constexpr int kPlane16Temp = 372;
inline constexpr int kPlaneFloatTemp = 389;
inline constexpr int kShifted16Temp = 426;
inline constexpr int kShiftedFloatTemp = 443;
inline constexpr int kNormalizedNoImage = 467;
inline constexpr int kNormalizedTemp = 471;
inline constexpr int kNormalizedRange = 473;
inline constexpr int kAnyNoImage = 555;
inline constexpr int kYuvFileNoLuma = 582;
inline constexpr int kYuvFileNoChroma = 583;
inline constexpr int kYuvFileOpen = 586;
inline constexpr int kHighBitsNoImage = 642;
inline constexpr int kHighBitsNoMetadata = 643;
inline constexpr int kHighBitsTemp = 652;
inline constexpr int kMinMaxNoImage = 669;
inline constexpr int kMinMaxNoMaximum = 670;
inline constexpr int kMinMaxNoMinimum = 671;
inline constexpr int kFlowPairsFormat = 692;
} // namespace fileManagerLine

// Holds no state: any number of stages can share one.
class CFileManager : public DumpSink {
public:
    // Runs the writer of `kind` when dumpEn is at least 1. A writer's non-zero result is logged
    // with the kind's line and returned, except for kinds 9 and 11, which always give 0. A kind
    // outside 0..13 prints "please add new case for dumping" and gives 0.
    int dump(const ZImage* image, const FrameMetadata* metadata, int dumpEn, int kind, const char* folder,
             const char* name) override;

    // Maximum and minimum over every sample of an 8-bit (9), s16 (22), u16 (24) or float (25)
    // image. 0; 3 for a missing image, plane or destination. Any other format is reported and
    // gives 0 without touching the destinations.
    int findImageMinMax(const ZImage* image, float* maxValue, float* minValue);

    // The writers, by kind.
    int dumpYuvPlanesToBmp(const ZImage* image, const char* folder, const char* name);   // 0
    int dumpLumaToBmp(const ZImage* image, const char* folder, const char* name);        // 1
    int dumpChromaToBmp(const ZImage* image, const char* folder, const char* name);      // 2
    int dumpSinglePlaneToBmp(const ZImage* image, const char* folder, const char* name); // 3
    int dumpShiftedToBmp(const ZImage* image, const FrameMetadata* metadata, const char* folder,
                         const char* name);                                              // 4
    int dumpNormalizedToBmp(const ZImage* image, const char* folder, const char* name);  // 5
    int dumpRawPlane(const ZImage* image, const char* folder, const char* name);         // 6
    int dumpAnyToBmp(const ZImage* image, const char* folder, const char* name);         // 7
    int dumpYuvFile(const ZImage* image, const char* folder, const char* name);          // 8
    int dumpRawFile(const ZImage* image, const char* folder, const char* name);          // 9
    int dumpHighBitsToBmp(const ZImage* image, const FrameMetadata* metadata, const char* folder,
                          const char* name);                                             // 10
    int dumpRawBayerToBmp(const ZImage* image, const FrameMetadata* metadata, const char* folder,
                          const char* name);                                             // 11
    // Kind 12: `image` is the first of two consecutive float descriptors, u then v.
    // Kind 13: one float image of (u, v) pairs.
    int dumpFlowToBmp(const ZImage* image, int kind, const char* folder, const char* name);

    // The flow colour map of kind 12 or 13 into `rgb` (format 2, at least the vector field's
    // size, zero-filled by the caller), with the magnitude and angle images of the field's size.
    static void fillFlowColourImage(const ZImage* image, int kind, ZImage* magnitude, ZImage* angle, ZImage* rgb);
};
