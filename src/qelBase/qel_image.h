// The format table, the descriptor check and the row-band rule shared by every imaging
// operation.
#pragma once

#include <cstdint>

#include "nocturnix/nocturnix_status.h"
#include "nocturnix/zimage.h"

namespace qel {

// How the planes of a format lie in one buffer.
enum class PlaneLayout : uint8_t {
    None,          // size only: no planes are laid out
    One,           // one plane
    TwoPlane420,   // luma plane, then an interleaved chroma plane of the same stride and half the rows
    ThreePlane420, // luma plane, then two chroma planes of half stride and half the rows
    ThreeFull,     // three planes of the same stride and all rows
};

struct FormatInfo {
    int bytesPerPixel;   // of plane 0
    int sizeFactorTwice; // buffer size = sizeFactorTwice * stride * rows / 2
    PlaneLayout layout;  // layout of the pool and border builder
    PlaneLayout check;   // plane rule of the descriptor check
};

const FormatInfo& formatInfo(uint32_t format);

inline constexpr int kMaxImageSide = 32760;

// True for the codes whose chroma is subsampled 2 x 2 (even sides required).
bool isYuv420(uint32_t format);

} // namespace qel

// The descriptor check: true when the image may be used.
bool qelCheckImage(const ZImage* image);

// The row-band rule: 0 <= rowStart < rowEnd <= height.
inline bool qelCheckRowBand(int rowStart, int rowEnd, int height)
{
    return rowStart >= 0 && rowStart < rowEnd && rowEnd <= height;
}

// The descriptor checks of an operation's source, then its destination: 0 when both may be
// used, else 3 with one "ret=3" line naming `file` and `line` (the caller's, through
// QEL_CHECK_IMAGES).
int qelCheckImages(const ZImage* src, const ZImage* dst, const char* file, int line);

// The same, then the row band against the destination's height.
int qelCheckImagesBand(const ZImage* src, const ZImage* dst, int rowStart, int rowEnd, const char* file, int line);

#define QEL_CHECK_IMAGES(src, dst) qelCheckImages((src), (dst), __FILE__, __LINE__)
#define QEL_CHECK_IMAGES_BAND(src, dst, rowStart, rowEnd) \
    qelCheckImagesBand((src), (dst), (rowStart), (rowEnd), __FILE__, __LINE__)
