/*
 * Halves, quarters, doubles and quadruples images of 32-bit integer samples, one band of rows at a
 * time. The public functions fix the sample type, or for the interior entries the channel count,
 * and pass to templates that work out which source and destination rows go together; the
 * arithmetic on samples happens in the shared row kernels. Enlargements treat the image's first
 * and last rows apart, through edge kernels that take a single source row, and blend neighbouring
 * source rows in between. Bands share no state but do interlock: an enlarging band that is not the
 * top one reads or writes rows beyond its own start or end, so neighbouring bands must follow the
 * same top and bottom flags.
 */
#include "qelBase/qel_resize_exact32.h"

#include <type_traits>

#include "nocturnix/nocturnix_status.h"
#include "qelBase/qel_resize_rows.h"

namespace {

// The row kernels of the s32 or u32 instance (qel_resize_rows).
template <typename T>
void edgeRow2x(const T* r, T* d, int w, int ch)
{
    // The branch is resolved at compile time, so the call whose pointer type does not match T is
    // discarded and need not compile.
    if constexpr (std::is_signed_v<T>) {
        qelUpscale2xEdgeRowS32(r, d, w, ch);
    } else {
        qelUpscale2xEdgeRowU32(r, d, w, ch);
    }
}

// The order of p and q matters: interior2x passes the source row nearer to the destination row
// first, so swapping them gives the other row of the pair.
template <typename T>
void cascadeRow2x(const T* p, const T* q, T* d, int w, int ch)
{
    if constexpr (std::is_signed_v<T>) {
        qelUpscale2xCascadeRowS32(p, q, d, w, ch);
    } else {
        qelUpscale2xCascadeRowU32(p, q, d, w, ch);
    }
}

template <typename T>
void edgeRows4x(const T* src, T* dst, int w, int srcStride, int rows, int dstStride, int ch)
{
    if constexpr (std::is_signed_v<T>) {
        qelPickUpscale4xEdgeRowsS32().get()(src, dst, w, srcStride, rows, dstStride, ch);
    } else {
        qelPickUpscale4xEdgeRowsU32().get()(src, dst, w, srcStride, rows, dstStride, ch);
    }
}

// Takes the band's base pointers and a group index, not advanced pointers; the kernel finds its
// own rows. A channel count other than 1 or 3 falls through to the four-channel kernel, so the
// caller has to filter the count first.
template <typename T>
void rowGroup4x(const T* src, T* dst, int group, int w, int srcStride, int dstStride, int ch)
{
    if constexpr (std::is_signed_v<T>) {
        const auto& k = ch == 1   ? qelPickUpscale4xRowGroupS32C1()
                        : ch == 3 ? qelPickUpscale4xRowGroupS32C3()
                                  : qelPickUpscale4xRowGroupS32C4();
        k.get()(src, dst, group, w, srcStride, dstStride);
    } else {
        const auto& k = ch == 1   ? qelPickUpscale4xRowGroupU32C1()
                        : ch == 3 ? qelPickUpscale4xRowGroupU32C3()
                                  : qelPickUpscale4xRowGroupU32C4();
        k.get()(src, dst, group, w, srcStride, dstStride);
    }
}

// The reductions over the rows of a band, through the shared row kernels.
template <typename T>
void downscale2x(const T* src, T* dst, int srcWidth, int srcRows, int srcStride, int dstStride, int ch)
{
    // An odd last source row is dropped by the division: 5 source rows give 2 destination rows.
    for (int y = 0; y < srcRows / 2; ++y) {
        // The row number is widened before it is multiplied by the stride, so that the offset of a
        // large image is not limited to int where long is wider.
        const T* s0 = src + static_cast<long>(2 * y) * srcStride;
        T* d = dst + static_cast<long>(y) * dstStride;
        if constexpr (std::is_signed_v<T>) {
            qelDownscale2xRowS32(s0, s0 + srcStride, d, srcWidth / 2, ch);
        } else {
            qelDownscale2xRowU32(s0, s0 + srcStride, d, srcWidth / 2, ch);
        }
    }
}

// Central 2 x 2 of each 4 x 4 cell, truncated.
template <typename T>
void downscale4x(const T* src, T* dst, int srcWidth, int /*srcHeight*/, int srcStride, int dstStride, int rowStart,
                 int rowEnd, int ch)
{
    for (int y = rowStart; y < rowEnd; ++y) {
        // Source rows are counted from the image's top, destination rows from the band's. With
        // rowStart 3, the first pass reads source rows 13 and 14 and writes row 0 of dst.
        const T* s1 = src + static_cast<long>(4 * y + 1) * srcStride;
        T* d = dst + static_cast<long>(y - rowStart) * dstStride;
        if constexpr (std::is_signed_v<T>) {
            qelDownscale4xCentreRowS32(s1, s1 + srcStride, d, srcWidth / 4, ch, 0);
        } else {
            qelDownscale4xCentreRowU32(s1, s1 + srcStride, d, srcWidth / 4, ch, 0);
        }
    }
}

// Pair 0 reads the row before src and writes the row before dst, so both must exist. In a band
// below the top that destination row is the last one of the band above, which leaves it unwritten
// for this purpose. Zero or fewer pairs write nothing.
template <typename T>
int interior2x(const T* src, T* dst, int w, int pairs, int srcStride, int dstStride, int ch)
{
    for (int i = 0; i < pairs; ++i) {
        const T* a = src + static_cast<long>(i - 1) * srcStride;
        const T* b = a + srcStride;
        T* upper = dst + static_cast<long>(2 * i - 1) * dstStride;
        // Destination row 2i - 1 belongs to source row i - 1 and row 2i to source row i, hence the
        // swapped arguments in the second call.
        cascadeRow2x(a, b, upper, w, ch);
        cascadeRow2x(b, a, upper + dstStride, w, ch);
    }
    return NOCTURNIX_OK;
}

template <typename T>
int rows2x(const T* src, T* dst, int w, int pairs, int srcStride, int dstStride, bool top, bool bottom, int ch)
{
    if (top) {
        edgeRow2x(src, dst, w, ch);
    }
    // A top band has no source row above it, so the interior starts one source row and two
    // destination rows further on, with one pair fewer. With top, bottom and 3 pairs, the edge
    // gives row 0, the interior rows 1 to 4, and the bottom edge row 5. With a single pair the
    // interior is empty and both edge rows come from the same source row.
    const T* s = top ? src + srcStride : src;
    T* d = top ? dst + 2L * dstStride : dst;
    const int n = top ? pairs - 1 : pairs;
    if (ch == 1 || ch == 3 || ch == 4) {
        interior2x(s, d, w, n, srcStride, dstStride, ch);
    }
    // Without bottom, row 2 x pairs - 1 stays unwritten here, because it also needs the first
    // source row of the next band.
    if (bottom) {
        edgeRow2x(src + static_cast<long>(pairs - 1) * srcStride, dst + static_cast<long>(2 * pairs - 1) * dstStride,
                  w, ch);
    }
    return NOCTURNIX_OK;
}

template <typename T>
int rows4x(const T* src, T* dst, int w, int groups, int srcStride, int dstStride, bool top, bool bottom, int ch)
{
    if (top) {
        edgeRows4x(src, dst, w, srcStride, 2, dstStride, ch);
    }
    // The test keeps other channel counts away from rowGroup4x, which would treat them as four
    // channels.
    if (ch == 1 || ch == 3 || ch == 4) {
        // Group e fills destination rows 4e + 2 to 4e + 5, which lie between source rows e and e +
        // 1. The last source row of the image has no successor, so a bottom band runs one group
        // fewer. With top, bottom and 3 groups, the edges give rows 0, 1, 10 and 11 and groups 0
        // and 1 give rows 2 to 9.
        for (int e = 0; e < groups - (bottom ? 1 : 0); ++e) {
            rowGroup4x(src, dst, e, w, srcStride, dstStride, ch);
        }
    }
    if (bottom) {
        edgeRows4x(src + static_cast<long>(groups - 1) * srcStride,
                   dst + static_cast<long>(4 * groups - 2) * dstStride, w, srcStride, 2, dstStride, ch);
    }
    return NOCTURNIX_OK;
}

} // namespace

int qelDownscale2xS32(const int32_t* src, int32_t* dst, int srcWidth, int srcRows, int srcStride, int dstStride,
                      int channels)
{
    downscale2x(src, dst, srcWidth, srcRows, srcStride, dstStride, channels);
    return NOCTURNIX_OK;
}

int qelDownscale2xU32(const uint32_t* src, uint32_t* dst, int srcWidth, int srcRows, int srcStride, int dstStride,
                      int channels)
{
    downscale2x(src, dst, srcWidth, srcRows, srcStride, dstStride, channels);
    return NOCTURNIX_OK;
}

int qelDownscale4xS32(const int32_t* src, int32_t* dst, int srcWidth, int srcHeight, int srcStride, int dstStride,
                      int rowStart, int rowEnd, int channels)
{
    // The height is handed on but not read: rowStart and rowEnd alone decide which rows are
    // visited, so the caller must keep them within the image.
    downscale4x(src, dst, srcWidth, srcHeight, srcStride, dstStride, rowStart, rowEnd, channels);
    return NOCTURNIX_OK;
}

int qelDownscale4xU32(const uint32_t* src, uint32_t* dst, int srcWidth, int srcHeight, int srcStride,
                      int dstStride, int rowStart, int rowEnd, int channels)
{
    downscale4x(src, dst, srcWidth, srcHeight, srcStride, dstStride, rowStart, rowEnd, channels);
    return NOCTURNIX_OK;
}

int qelUpscale2xRowsS32(const int32_t* src, int32_t* dst, int srcWidth, int pairs, int srcStride, int dstStride,
                        bool top, bool bottom, int channels)
{
    return rows2x(src, dst, srcWidth, pairs, srcStride, dstStride, top, bottom, channels);
}

int qelUpscale2xRowsU32(const uint32_t* src, uint32_t* dst, int srcWidth, int pairs, int srcStride, int dstStride,
                        bool top, bool bottom, int channels)
{
    return rows2x(src, dst, srcWidth, pairs, srcStride, dstStride, top, bottom, channels);
}

int qelUpscale4xRowsS32(const int32_t* src, int32_t* dst, int srcWidth, int groups, int srcStride, int dstStride,
                        bool top, bool bottom, int channels)
{
    return rows4x(src, dst, srcWidth, groups, srcStride, dstStride, top, bottom, channels);
}

int qelUpscale4xRowsU32(const uint32_t* src, uint32_t* dst, int srcWidth, int groups, int srcStride,
                        int dstStride, bool top, bool bottom, int channels)
{
    return rows4x(src, dst, srcWidth, groups, srcStride, dstStride, top, bottom, channels);
}

// This and the five entries after it run the pairs alone, without edge rows. The caller supplies
// pointers that already have a valid row before them and writes the image's first and last rows
// itself.
int qelUpscale2xInteriorS32C1(const int32_t* src, int32_t* dst, int srcWidth, int pairs, int srcStride,
                              int dstStride)
{
    return interior2x(src, dst, srcWidth, pairs, srcStride, dstStride, 1);
}

int qelUpscale2xInteriorS32C3(const int32_t* src, int32_t* dst, int srcWidth, int pairs, int srcStride,
                              int dstStride)
{
    return interior2x(src, dst, srcWidth, pairs, srcStride, dstStride, 3);
}

int qelUpscale2xInteriorS32C4(const int32_t* src, int32_t* dst, int srcWidth, int pairs, int srcStride,
                              int dstStride)
{
    return interior2x(src, dst, srcWidth, pairs, srcStride, dstStride, 4);
}

int qelUpscale2xInteriorU32C1(const uint32_t* src, uint32_t* dst, int srcWidth, int pairs, int srcStride,
                              int dstStride)
{
    return interior2x(src, dst, srcWidth, pairs, srcStride, dstStride, 1);
}

int qelUpscale2xInteriorU32C3(const uint32_t* src, uint32_t* dst, int srcWidth, int pairs, int srcStride,
                              int dstStride)
{
    return interior2x(src, dst, srcWidth, pairs, srcStride, dstStride, 3);
}

int qelUpscale2xInteriorU32C4(const uint32_t* src, uint32_t* dst, int srcWidth, int pairs, int srcStride,
                              int dstStride)
{
    return interior2x(src, dst, srcWidth, pairs, srcStride, dstStride, 4);
}

