/*
 * Reduces images by 2 or 4 and enlarges them by the same factors, walking a band of rows and
 * handing each step to a row kernel for the sample type. The reductions check the channel count,
 * then reach one of two shared templates; the 16-bit enlargements go through rows2x and rows4x,
 * while the 8-bit ones have loops of their own. Entry points differ in whether `src` is the start
 * of the plane or of the band, so the pointer convention must be checked before one is swapped for
 * another. Only the 8-bit 2x enlargement allocates memory, and it can finish without it.
 */
#include "qelBase/qel_resize_exact.h"

#include <utility>

#include "hwy/cache_control.h"
#include "nocturnix/nocturnix_status.h"
#include "qelBase/qel_mem_static.h"
#include "qelBase/qel_resize_rows.h"

namespace {

// ---- reductions: the row kernels over the rows of a band ----

template <typename T>
struct Reduce;
// The primary template is only declared, so using a sample type without a specialisation fails to
// compile instead of picking a wrong kernel.
template <>
struct Reduce<uint8_t> {
    static auto down2() { return qelPickDownscale2xRowU8().get(); }
    static auto centre4() { return qelPickDownscale4xCentreRowU8().get(); }
};
template <>
struct Reduce<uint16_t> {
    static auto down2() { return qelPickDownscale2xRowU16().get(); }
    static auto centre4() { return qelPickDownscale4xCentreRowU16().get(); }
};
template <>
struct Reduce<int16_t> {
    static auto down2() { return qelPickDownscale2xRowS16().get(); }
    static auto centre4() { return qelPickDownscale4xCentreRowS16().get(); }
};

// `src` and `dst` already point at the band's first rows, and strides count elements of T, not
// bytes, because they are added to typed pointers.
template <typename T>
void downscale2x(const T* src, T* dst, int dstRows, int dstWidth, int srcStride, int dstStride, int ch)
{
    const auto row = Reduce<T>::down2();
    for (int y = 0; y < dstRows; ++y) {
        const T* s0 = src + static_cast<long>(2 * y) * srcStride;
        row(s0, s0 + srcStride, dst + static_cast<long>(y) * dstStride, dstWidth, ch);
    }
}

// Central 2 x 2 of each 4 x 4 block; `block` points at the first source row of the first block.
template <typename T>
void downscale4xCentre(const T* block, T* dst, int dstWidth, int dstRows, int srcStride, int dstStride, int ch,
                       int rounding)
{
    const auto row = Reduce<T>::centre4();
    for (int y = 0; y < dstRows; ++y) {
        // Only rows 4y + 1 and 4y + 2 are handed on: y = 1 uses rows 5 and 6 and passes over 4 and
        // 7. This is a different filter from the quadrant mean of qelDownscale4xPlaneU8, so the
        // two are not interchangeable.
        const T* s1 = block + static_cast<long>(4 * y + 1) * srcStride;
        row(s1, s1 + srcStride, dst + static_cast<long>(y) * dstStride, dstWidth, ch, rounding);
    }
}

// Here `src` points at the band's first source row, while the edge flags come from the absolute
// row s. With dstHeight 8 and the band 4 to 8, s runs over 2 and 3: row 2 is read at `src` and
// written at `dst`, and row 3 lands two rows further down with the last flag set.
template <typename T, void (*Pair)(const T*, T*, int, int, int, bool, bool)>
void rows2x(const T* src, T* dst, int dstWidth, int dstHeight, int srcStride, int dstStride, int rowStart,
            int rowEnd)
{
    const int srcHeight = dstHeight / 2;
    const int s0 = rowStart / 2;
    for (int s = s0; s < rowEnd / 2; ++s) {
        Pair(src + static_cast<long>(s - s0) * srcStride, dst + static_cast<long>(2 * s - rowStart) * dstStride,
             dstWidth / 2, srcStride, dstStride, s == 0, s == srcHeight - 1);
    }
}

// The pointer serves only to select the overload by sample type and is never read.
inline auto pickRowGroup4x(const uint16_t*)
{
    return qelPickUpscale4xRowGroupU16C1().get();
}

inline auto pickRowGroup4x(const int16_t*)
{
    return qelPickUpscale4xRowGroupS16C1().get();
}

// Unlike rows2x, this indexes `src` by the absolute source row, so it must be the start of the
// plane, whereas `dst` is still the start of the band. For dstHeight 16 and the band 8 to 16,
// source row 2 is written at `dst` and source row 3 four rows below it.
template <typename T>
void rows4x(const T* src, T* dst, int dstWidth, int dstHeight, int srcStride, int dstStride, int rowStart,
            int rowEnd)
{
    const auto rowGroup4x = pickRowGroup4x(src);
    for (int s = rowStart / 4; s < rowEnd / 4; ++s) {
        const T* row = src + static_cast<long>(s) * srcStride;
        const bool first = s == 0;
        const bool last = 4 * s == dstHeight - 4;
        // At the top and bottom of the image the row itself stands in for the missing neighbour,
        // which keeps every read inside the plane. Inside the image the rows above and below must
        // be readable even when they belong to another band.
        rowGroup4x(first ? row : row - srcStride, row, last ? row : row + srcStride,
                   dst + static_cast<long>(4 * s - rowStart) * dstStride, dstWidth / 4, dstStride, first, last);
    }
}

} // namespace

// ---- reductions ----

int qelDownscale2xU8(const uint8_t* src, uint8_t* dst, int srcWidth, int srcRows, int srcStride, int dstStride,
                     int channels)
{
    // Holds only for channels == 1.
    if (channels * 9 != 9) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    qelDownscale2xU8C1(src, dst, srcRows / 2, srcWidth / 2, srcStride, dstStride);
    return NOCTURNIX_OK;
}

int qelDownscale2xU16(const uint16_t* src, uint16_t* dst, int srcWidth, int srcRows, int srcStride, int dstStride,
                      int channels)
{
    // Case 17 is one channel and case 68 is four; every other count is refused before any row is
    // touched.
    switch (channels * 17) {
    case 17:
        qelDownscale2xU16C1(src, dst, srcRows / 2, srcWidth / 2, srcStride, dstStride);
        return NOCTURNIX_OK;
    case 68:
        qelDownscale2xU16C4(src, dst, srcRows / 2, srcWidth / 2, srcStride, dstStride);
        return NOCTURNIX_OK;
    default:
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
}

int qelDownscale2xS16(const int16_t* src, int16_t* dst, int srcWidth, int srcRows, int srcStride, int dstStride,
                      int channels)
{
    if (channels * -17 != -17) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    qelDownscale2xS16C1(src, dst, srcRows / 2, srcWidth / 2, srcStride, dstStride);
    return NOCTURNIX_OK;
}

int qelDownscale4xU8(const uint8_t* src, uint8_t* dst, int srcWidth, int srcHeight, int srcStride, int dstStride,
                     int rowStart, int rowEnd, int channels)
{
    if (channels * 9 != 9) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    qelDownscale4xU8C1(src, dst, srcWidth, srcHeight, srcStride, dstStride, rowStart, rowEnd);
    return NOCTURNIX_OK;
}

int qelDownscale4xU16(const uint16_t* src, uint16_t* dst, int srcWidth, int /*srcHeight*/, int srcStride,
                      int dstStride, int rowStart, int rowEnd, int channels)
{
    switch (channels * 17) {
    case 17:
        // The single-channel kernel expects the band's first source row, so the offset is added
        // here: rowStart = 6 starts at source row 24. `dst` is already the band's own first row
        // and is not moved.
        qelDownscale4xU16C1(src + static_cast<long>(4 * rowStart) * srcStride, dst, srcWidth / 4, rowEnd - rowStart,
                            srcStride, dstStride);
        return NOCTURNIX_OK;
    case 68:
        // The four-channel form takes the plane start and the band limits and adds the same offset
        // itself; adding it here too would count it twice.
        qelDownscale4xU16C4(src, dst, srcWidth, srcStride, dstStride, rowStart, rowEnd);
        return NOCTURNIX_OK;
    default:
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
}

int qelDownscale4xS16(const int16_t* src, int16_t* dst, int srcWidth, int /*srcHeight*/, int srcStride,
                      int dstStride, int rowStart, int rowEnd, int channels)
{
    if (channels * -17 != -17) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    qelDownscale4xS16C1(src + static_cast<long>(4 * rowStart) * srcStride, dst, srcWidth / 4, rowEnd - rowStart,
                        srcStride, dstStride);
    return NOCTURNIX_OK;
}

void qelDownscale2xU8C1(const uint8_t* src, uint8_t* dst, int dstRows, int dstWidth, int srcStride, int dstStride)
{
    downscale2x(src, dst, dstRows, dstWidth, srcStride, dstStride, 1);
}

void qelDownscale2xU16C1(const uint16_t* src, uint16_t* dst, int dstRows, int dstWidth, int srcStride,
                         int dstStride)
{
    downscale2x(src, dst, dstRows, dstWidth, srcStride, dstStride, 1);
}

void qelDownscale2xS16C1(const int16_t* src, int16_t* dst, int dstRows, int dstWidth, int srcStride, int dstStride)
{
    downscale2x(src, dst, dstRows, dstWidth, srcStride, dstStride, 1);
}

void qelDownscale2xU16C4(const uint16_t* src, uint16_t* dst, int dstRows, int dstWidth, int srcStride,
                         int dstStride)
{
    downscale2x(src, dst, dstRows, dstWidth, srcStride, dstStride, 4);
}

void qelDownscale4xU8C1(const uint8_t* src, uint8_t* dst, int srcWidth, int /*srcHeight*/, int srcStride,
                        int dstStride, int rowStart, int rowEnd)
{
    // This form applies the band offset itself and passes a rounding term of 0, where the 16-bit
    // forms pass 2. The shared template merely forwards the term, so the difference is decided in
    // these wrappers.
    downscale4xCentre(src + static_cast<long>(4 * rowStart) * srcStride, dst, srcWidth / 4, rowEnd - rowStart,
                      srcStride, dstStride, 1, 0);
}

void qelDownscale4xU16C1(const uint16_t* src, uint16_t* dst, int dstWidth, int dstRows, int srcStride,
                         int dstStride)
{
    downscale4xCentre(src, dst, dstWidth, dstRows, srcStride, dstStride, 1, 2);
}

void qelDownscale4xS16C1(const int16_t* src, int16_t* dst, int dstWidth, int dstRows, int srcStride, int dstStride)
{
    downscale4xCentre(src, dst, dstWidth, dstRows, srcStride, dstStride, 1, 2);
}

void qelDownscale4xU16C4(const uint16_t* src, uint16_t* dst, int srcWidth, int srcStride, int dstStride,
                         int rowStart, int rowEnd)
{
    downscale4xCentre(src + static_cast<long>(4 * rowStart) * srcStride, dst, srcWidth / 4, rowEnd - rowStart,
                      srcStride, dstStride, 4, 2);
}

// ---- 16-bit enlargements chosen by format ----

void qelUpscale2xRowsU16C1(const uint16_t* src, uint16_t* dst, int dstWidth, int dstHeight, int srcStride,
                           int dstStride, int rowStart, int rowEnd)
{
    // The pair kernel is a template argument, so it is fixed at compile time and the one- and
    // four-channel versions share the same band arithmetic.
    rows2x<uint16_t, qelUpscale2xRowPairU16C1>(src, dst, dstWidth, dstHeight, srcStride, dstStride, rowStart,
                                               rowEnd);
}

void qelUpscale2xRowsU16C4(const uint16_t* src, uint16_t* dst, int dstWidth, int dstHeight, int srcStride,
                           int dstStride, int rowStart, int rowEnd)
{
    rows2x<uint16_t, qelUpscale2xRowPairU16C4>(src, dst, dstWidth, dstHeight, srcStride, dstStride, rowStart,
                                               rowEnd);
}

void qelUpscale4xRowsU16C1(const uint16_t* src, uint16_t* dst, int dstWidth, int dstHeight, int srcStride,
                           int dstStride, int rowStart, int rowEnd)
{
    rows4x(src, dst, dstWidth, dstHeight, srcStride, dstStride, rowStart, rowEnd);
}

void qelUpscale4xRowsS16C1(const int16_t* src, int16_t* dst, int dstWidth, int dstHeight, int srcStride,
                           int dstStride, int rowStart, int rowEnd)
{
    rows4x(src, dst, dstWidth, dstHeight, srcStride, dstStride, rowStart, rowEnd);
}

// ---- 8-bit enlargements ----

void qelUpscale2xRowsU8C1(const uint8_t* src, uint8_t* dst, int srcWidth, int pairs, int srcStride, int dstStride,
                          bool stream)
{
    // Each source row is enlarged across once, into one of two scratch rows that stay in the
    // first-level cache, and every destination row is one blend of two of them: the cascade
    // rows' sums without doing the horizontal half twice for every row.
    if (pairs <= 0) {
        return;
    }
    const int width = 2 * srcWidth;
    // Two enlarged rows of 2 * srcWidth bytes share one block. Failure is not reported, since the
    // slower loop at the end needs no scratch.
    auto* across = static_cast<uint8_t*>(qelMemAlloc(2 * width));
    if (across != nullptr) {
        const auto edgeRow = qelPickUpscale2xEdgeRowU8().get();
        const auto blend = (stream ? qelPickUpscale2xBlendRowStreamU8() : qelPickUpscale2xBlendRowU8()).get();
        // A destination row between the enlarged rows n (nearer) and f; its end columns take
        // the nearer row unblended.
        auto between = [&](const uint8_t* n, const uint8_t* f, uint8_t* out) {
            blend(n, f, out, width);
            // Must follow the blend, which covers the full width and would otherwise replace these
            // two columns.
            out[0] = n[0];
            out[width - 1] = n[width - 1];
        };
        uint8_t* a = across;
        uint8_t* b = across + width;
        // `src` is the lower row of the first pair, so the row before it must exist. Callers
        // ensure this by skipping the image's first row, which has an edge row of its own.
        edgeRow(src - srcStride, a, srcWidth, 1);
        for (int i = 0; i < pairs; ++i) {
            edgeRow(src + static_cast<long>(i) * srcStride, b, srcWidth, 1);
            // Pair i fills rows 2i - 1 and 2i, so the first pair starts one row above `dst`. Its
            // upper row is nearer to a and its lower row nearer to b, hence the exchanged
            // arguments. After the swap, b's enlarged row serves as the upper one of the next
            // pair.
            uint8_t* upper = dst + static_cast<long>(2 * i - 1) * dstStride;
            between(a, b, upper);
            between(b, a, upper + dstStride);
            std::swap(a, b);
        }
        // Streamed rows are pushed out of the write-combining buffers before returning, so that a
        // thread told of completion does not read stale data.
        if (stream) {
            hwy::FlushStream();
        }
        qelMemFree(across);
        return;
    }
    // Without scratch, each output row is computed straight from two source rows, repeating the
    // horizontal work. The rows written are the same as above; these stores are not streamed, so
    // no flush is needed.
    const auto cascade = qelPickUpscale2xCascadeRowU8().get();
    for (int i = 0; i < pairs; ++i) {
        const uint8_t* a = src + static_cast<long>(i - 1) * srcStride;
        const uint8_t* b = a + srcStride;
        uint8_t* upper = dst + static_cast<long>(2 * i - 1) * dstStride;
        cascade(a, b, upper, srcWidth, 1);
        cascade(b, a, upper + dstStride, srcWidth, 1);
    }
}

int qelUpscale4xRowsU8(const uint8_t* src, uint8_t* dst, int srcWidth, int groups, int srcStride, int dstStride,
                       bool top, bool bottom, int channels)
{
    // Several channels are accepted only when one source row makes up the whole image. The edge
    // rows then cover all four output rows, and the single-channel group kernel is not needed.
    if (channels != 1 && !(top && bottom && groups == 1)) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    if (top) {
        qelUpscale4xEdgeRowsU8(src, dst, srcWidth, srcStride, 2, dstStride, channels);
    }
    if (channels == 1) {
        const auto rowGroup = qelPickUpscale4xRowGroupU8C1().get();
        // Group e lies between source rows e and e + 1 and fills rows 4e + 2 to 4e + 5. With
        // groups = 3 and both edges set, rows 0 and 1 come from the top edge, 2 to 9 from two
        // groups, and 10 and 11 from the bottom edge. When bottom is clear, the final group reads
        // one source row past the band.
        for (int e = 0; e < groups - (bottom ? 1 : 0); ++e) {
            rowGroup(src, dst, e, srcWidth, srcStride, dstStride);
        }
    }
    if (bottom) {
        qelUpscale4xEdgeRowsU8(src + static_cast<long>(groups - 1) * srcStride,
                               dst + static_cast<long>(4 * groups - 2) * dstStride, srcWidth, srcStride, 2,
                               dstStride, channels);
    }
    return NOCTURNIX_OK;
}
