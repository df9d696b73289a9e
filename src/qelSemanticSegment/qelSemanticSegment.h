// The sky segmentation as a stage object: opens the sky-segmentation library with the tuning's
// settings, segments one 8-bit NV21 image and turns the library's output into the stage's 8-bit
// sky mask (255 sky, 0 everything else), then closes the library again.
#pragma once

#include <cstdint>

#include "abstractClass/algoAbstractClass.h"

class qelSemanticSegment : public AlgoAbstractClass {
public:
    qelSemanticSegment();
    // Closes the library when it is still open (a failed close is tried once more here).
    ~qelSemanticSegment();
    qelSemanticSegment(const qelSemanticSegment&) = delete;
    qelSemanticSegment& operator=(const qelSemanticSegment&) = delete;

    // Logs the library's version and opens it; when the tuning's model path is refused, once
    // more without a path. 0, 2 when it cannot be opened, 3 without a parameter block.
    int initMemory() override;
    // Closes the library when it is open. 0, or the library's non-zero result (the handle then
    // stays set).
    int unInitMemory() override;

    // NV21 (18) only: 4 for any other format; otherwise segmentSkyU8.
    int segmentSky(const ZImage& input, ZImage& mask, int32_t orientation);
    // Runs the library on `input` into `mask` (format 9, the input's size) and thresholds the
    // result: below 127 becomes 255 (sky), the rest 0. 3 when closed or for a missing plane or a
    // mask of another size, 4 for sides that are not multiples of 4. A failing library call is
    // logged and the mask, filled with "not sky" before the call, is thresholded as it was left.
    int segmentSkyU8(const ZImage& input, ZImage& mask, int32_t orientation);

    void* skySegHandle = nullptr;
};

// Prints a step label for the step timer into a 256-byte buffer.
void formatSegmentStepLabel(char* buffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
