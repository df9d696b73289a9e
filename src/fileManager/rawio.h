// Raw Bayer dump: a raw frame shown as a packed R, G, B image with each sample in the channel
// of its position in the colour filter, written as a BMP.
#pragma once

#include "nocturnix/nocturnix_status.h"
#include "nocturnix/nocturnix_types.h"
#include "nocturnix/zimage.h"

// Lines of the raw dump's check lines; the numbers are part of the log text.
namespace rawioLine {
inline constexpr int kNoRecord = 260;
inline constexpr int kNoImage = 261;
inline constexpr int kNoColourImage = 267;
} // namespace rawioLine

// What one raw dump reads: the raw image and the shot's metadata (bitPerPixel, bayerFilter).
struct RawDumpInput {
    const ZImage* image;
    const FrameMetadata* metadata;
};

class CRawIO {
public:
    // Writes "<path>.bmp". 0; 3 for a missing record, metadata, image or plane in use; 3 when
    // the colour image cannot be allocated.
    int saveRawAsBmp(const char* path, const RawDumpInput* input);

    // Fills `rgb` (format 2, the raw's size, zero-filled by the caller) from the raw: every
    // sample shifted right by bitPerPixel - 8 (taken & 31), its low 8 bits in one channel.
    // 0; 3 for a missing plane of a three-plane raw.
    int fillColourImage(const RawDumpInput& input, ZImage* rgb) const;

    // (column, row) offsets of the quad-cell layouts, bayerFilter 5 to 8.
    int quadOffsets[4][2] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}};
};
