#include "qelBase/qel_resize_exact.h"

#include "qelBase/qel_resize_rows.h"

namespace {

// All arithmetic is in int: 8- and 16-bit samples times the largest weight sum (16) fit, and
// `>>` on int is the arithmetic shift s16 needs (and the logical one for non-negative values).
inline int avg(int a, int b)
{
    return (a + b + 1) >> 1;
}

inline int h0(int a, int b)
{
    return avg(a, avg(a, b));
}

inline int h1(int a, int b)
{
    return avg(b, avg(a, b));
}

// ---- reductions: the row kernels over the rows of a band ----

template <typename T>
struct Reduce;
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
        const T* s1 = block + static_cast<long>(4 * y + 1) * srcStride;
        row(s1, s1 + srcStride, dst + static_cast<long>(y) * dstStride, dstWidth, ch, rounding);
    }
}

// ---- 2x enlargement rows ----

template <typename T>
void edgeRow2x(const T* r, T* d, int w, int ch)
{
    for (int c = 0; c < ch; ++c) {
        d[c] = r[c];
        for (int k = 0; k + 1 < w; ++k) {
            const int a = r[k * ch + c];
            const int b = r[(k + 1) * ch + c];
            d[(2 * k + 1) * ch + c] = static_cast<T>(h0(a, b));
            d[(2 * k + 2) * ch + c] = static_cast<T>(h1(a, b));
        }
        d[(2 * w - 1) * ch + c] = r[(w - 1) * ch + c];
    }
}

// A destination row between its nearer source row p and its farther row q, cascaded averages.
template <typename T>
void cascadeRow2x(const T* p, const T* q, T* d, int w, int ch)
{
    for (int c = 0; c < ch; ++c) {
        d[c] = p[c];
        for (int k = 0; k + 1 < w; ++k) {
            const int pa = p[k * ch + c], pb = p[(k + 1) * ch + c];
            const int qa = q[k * ch + c], qb = q[(k + 1) * ch + c];
            const int p0 = h0(pa, pb), q0 = h0(qa, qb);
            const int p1 = h1(pa, pb), q1 = h1(qa, qb);
            d[(2 * k + 1) * ch + c] = static_cast<T>(avg(p0, avg(p0, q0)));
            d[(2 * k + 2) * ch + c] = static_cast<T>(avg(p1, avg(p1, q1)));
        }
        d[(2 * w - 1) * ch + c] = p[(w - 1) * ch + c];
    }
}

// The same row with the exact 9/3/3/1 weights and one rounding; the end columns blend 3/1
// vertically.
template <typename T>
void exactRow2x(const T* p, const T* q, T* d, int w, int ch)
{
    for (int c = 0; c < ch; ++c) {
        d[c] = static_cast<T>((3 * p[c] + q[c] + 2) >> 2);
        for (int k = 0; k + 1 < w; ++k) {
            const int pa = p[k * ch + c], pb = p[(k + 1) * ch + c];
            const int qa = q[k * ch + c], qb = q[(k + 1) * ch + c];
            d[(2 * k + 1) * ch + c] = static_cast<T>((9 * pa + 3 * pb + 3 * qa + qb + 8) >> 4);
            d[(2 * k + 2) * ch + c] = static_cast<T>((9 * pb + 3 * pa + 3 * qb + qa + 8) >> 4);
        }
        const int l = (w - 1) * ch + c;
        d[(2 * w - 1) * ch + c] = static_cast<T>((3 * p[l] + q[l] + 2) >> 2);
    }
}

template <typename T, void (*Row)(const T*, const T*, T*, int, int)>
void rowPair2x(const T* src, T* dst, int w, int srcStride, int dstStride, bool first, bool last, int ch)
{
    const T* up = first ? src : src - srcStride;
    const T* down = last ? src : src + srcStride;
    Row(src, up, dst, w, ch);
    Row(src, down, dst + dstStride, w, ch);
}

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

// ---- 4x enlargement ----

// Horizontal 4x value at destination column x of source row r, channel c, rounded to T's range.
template <typename T>
inline int horz4x(const T* r, int x, int w, int ch, int c)
{
    if (x < 2) {
        return r[c];
    }
    if (x >= 4 * w - 2) {
        return r[(w - 1) * ch + c];
    }
    const int k = (x - 2) >> 2;
    const int j = (x - 2) & 3;
    return ((7 - 2 * j) * r[k * ch + c] + (2 * j + 1) * r[(k + 1) * ch + c] + 4) >> 3;
}

template <typename T>
void edgeCols4x(const T* srcPixel, T* dstPixel, int row, int srcStride, int dstStride, bool twoRows, int ch)
{
    T* d = dstPixel + static_cast<long>(row) * dstStride;
    for (int c = 0; c < ch; ++c) {
        int v = srcPixel[c];
        if (twoRows) {
            const int q = row - 2;
            const int g = q / 4;
            const int j = q % 4;
            const int a = srcPixel[static_cast<long>(g) * srcStride + c];
            const int b = srcPixel[static_cast<long>(g + 1) * srcStride + c];
            v = ((7 - 2 * j) * a + (2 * j + 1) * b + 4) >> 3;
        }
        d[c] = static_cast<T>(v);
        d[ch + c] = static_cast<T>(v);
    }
}

template <typename T>
void edgeRows4x(const T* src, T* dst, int w, int srcStride, int rows, int dstStride, int ch)
{
    for (int i = 0; i < rows; ++i) {
        T* d = dst + static_cast<long>(i) * dstStride;
        for (int x = 2; x < 4 * w - 2; ++x) {
            for (int c = 0; c < ch; ++c) {
                d[x * ch + c] = static_cast<T>(horz4x(src, x, w, ch, c));
            }
        }
        edgeCols4x(src, dst, i, srcStride, dstStride, false, ch);
        edgeCols4x(src + (w - 1) * ch, dst + (4 * w - 2) * ch, i, srcStride, dstStride, false, ch);
    }
}

// Rows 4s .. 4s + 3 around source row `row`, one channel; the vertical weights follow the
// distance to the row above (rows 4s, 4s + 1) or below (4s + 2, 4s + 3).
template <typename T>
void rowGroup4x(const T* above, const T* row, const T* below, T* dst, int w, int dstStride, bool first, bool last)
{
    if (w < 8) {
        return;
    }
    const T* u = first ? row : above;
    const T* l = last ? row : below;
    static constexpr int kNear[4] = {5, 7, 7, 5};
    for (int x = 0; x < 4 * w; ++x) {
        const int hs = horz4x(row, x, w, 1, 0);
        const int hu = horz4x(u, x, w, 1, 0);
        const int hl = horz4x(l, x, w, 1, 0);
        for (int i = 0; i < 4; ++i) {
            const int other = i < 2 ? hu : hl;
            dst[static_cast<long>(i) * dstStride + x] =
                static_cast<T>((kNear[i] * hs + (8 - kNear[i]) * other + 4) >> 3);
        }
    }
}

template <typename T>
void rows4x(const T* src, T* dst, int dstWidth, int dstHeight, int srcStride, int dstStride, int rowStart,
            int rowEnd)
{
    for (int s = rowStart / 4; s < rowEnd / 4; ++s) {
        const T* row = src + static_cast<long>(s) * srcStride;
        const bool first = s == 0;
        const bool last = 4 * s == dstHeight - 4;
        rowGroup4x(first ? row : row - srcStride, row, last ? row : row + srcStride,
                   dst + static_cast<long>(4 * s - rowStart) * dstStride, dstWidth / 4, dstStride, first, last);
    }
}

} // namespace

// ---- reductions ----

int qelDownscale2xU8(const uint8_t* src, uint8_t* dst, int srcWidth, int srcRows, int srcStride, int dstStride,
                     int channels)
{
    if (channels * 9 != 9) {
        return 4;
    }
    qelDownscale2xU8C1(src, dst, srcRows / 2, srcWidth / 2, srcStride, dstStride);
    return 0;
}

int qelDownscale2xU16(const uint16_t* src, uint16_t* dst, int srcWidth, int srcRows, int srcStride, int dstStride,
                      int channels)
{
    switch (channels * 17) {
    case 17:
        qelDownscale2xU16C1(src, dst, srcRows / 2, srcWidth / 2, srcStride, dstStride);
        return 0;
    case 68:
        qelDownscale2xU16C4(src, dst, srcRows / 2, srcWidth / 2, srcStride, dstStride);
        return 0;
    default:
        return 4;
    }
}

int qelDownscale2xS16(const int16_t* src, int16_t* dst, int srcWidth, int srcRows, int srcStride, int dstStride,
                      int channels)
{
    if (channels * -17 != -17) {
        return 4;
    }
    qelDownscale2xS16C1(src, dst, srcRows / 2, srcWidth / 2, srcStride, dstStride);
    return 0;
}

int qelDownscale4xU8(const uint8_t* src, uint8_t* dst, int srcWidth, int srcHeight, int srcStride, int dstStride,
                     int rowStart, int rowEnd, int channels)
{
    if (channels * 9 != 9) {
        return 4;
    }
    qelDownscale4xU8C1(src, dst, srcWidth, srcHeight, srcStride, dstStride, rowStart, rowEnd);
    return 0;
}

int qelDownscale4xU16(const uint16_t* src, uint16_t* dst, int srcWidth, int /*srcHeight*/, int srcStride,
                      int dstStride, int rowStart, int rowEnd, int channels)
{
    switch (channels * 17) {
    case 17:
        qelDownscale4xU16C1(src + static_cast<long>(4 * rowStart) * srcStride, dst, srcWidth / 4, rowEnd - rowStart,
                            srcStride, dstStride);
        return 0;
    case 68:
        qelDownscale4xU16C4(src, dst, srcWidth, srcStride, dstStride, rowStart, rowEnd);
        return 0;
    default:
        return 4;
    }
}

int qelDownscale4xS16(const int16_t* src, int16_t* dst, int srcWidth, int /*srcHeight*/, int srcStride,
                      int dstStride, int rowStart, int rowEnd, int channels)
{
    if (channels * -17 != -17) {
        return 4;
    }
    qelDownscale4xS16C1(src + static_cast<long>(4 * rowStart) * srcStride, dst, srcWidth / 4, rowEnd - rowStart,
                        srcStride, dstStride);
    return 0;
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

void qelUpscale2xRowPairU16C1(const uint16_t* src, uint16_t* dst, int srcWidth, int srcStride, int dstStride,
                              bool first, bool last)
{
    rowPair2x<uint16_t, cascadeRow2x<uint16_t>>(src, dst, srcWidth, srcStride, dstStride, first, last, 1);
}

void qelUpscale2xRowPairU16C4(const uint16_t* src, uint16_t* dst, int srcWidth, int srcStride, int dstStride,
                              bool first, bool last)
{
    rowPair2x<uint16_t, exactRow2x<uint16_t>>(src, dst, srcWidth, srcStride, dstStride, first, last, 4);
}

void qelUpscale2xRowsU16C1(const uint16_t* src, uint16_t* dst, int dstWidth, int dstHeight, int srcStride,
                           int dstStride, int rowStart, int rowEnd)
{
    rows2x<uint16_t, qelUpscale2xRowPairU16C1>(src, dst, dstWidth, dstHeight, srcStride, dstStride, rowStart,
                                               rowEnd);
}

void qelUpscale2xRowsU16C4(const uint16_t* src, uint16_t* dst, int dstWidth, int dstHeight, int srcStride,
                           int dstStride, int rowStart, int rowEnd)
{
    rows2x<uint16_t, qelUpscale2xRowPairU16C4>(src, dst, dstWidth, dstHeight, srcStride, dstStride, rowStart,
                                               rowEnd);
}

void qelUpscale4xRowGroupU16C1(const uint16_t* above, const uint16_t* row, const uint16_t* below, uint16_t* dst,
                               int srcWidth, int dstStride, bool first, bool last)
{
    rowGroup4x(above, row, below, dst, srcWidth, dstStride, first, last);
}

void qelUpscale4xRowGroupS16C1(const int16_t* above, const int16_t* row, const int16_t* below, int16_t* dst,
                               int srcWidth, int dstStride, bool first, bool last)
{
    rowGroup4x(above, row, below, dst, srcWidth, dstStride, first, last);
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

// ---- edge rows and columns ----

void qelUpscale2xEdgeRowU8(const uint8_t* src, uint8_t* dst, int srcWidth, int channels)
{
    edgeRow2x(src, dst, srcWidth, channels);
}

void qelUpscale2xEdgeRowU16(const uint16_t* src, uint16_t* dst, int srcWidth, int channels)
{
    edgeRow2x(src, dst, srcWidth, channels);
}

void qelUpscale2xEdgeRowS16(const int16_t* src, int16_t* dst, int srcWidth, int channels)
{
    edgeRow2x(src, dst, srcWidth, channels);
}

void qelUpscale4xEdgeRowsU8(const uint8_t* src, uint8_t* dst, int srcWidth, int srcStride, int rows, int dstStride,
                            int channels)
{
    edgeRows4x(src, dst, srcWidth, srcStride, rows, dstStride, channels);
}

void qelUpscale4xEdgeRowsU16(const uint16_t* src, uint16_t* dst, int srcWidth, int srcStride, int rows,
                             int dstStride, int channels)
{
    edgeRows4x(src, dst, srcWidth, srcStride, rows, dstStride, channels);
}

void qelUpscale4xEdgeRowsS16(const int16_t* src, int16_t* dst, int srcWidth, int srcStride, int rows,
                             int dstStride, int channels)
{
    edgeRows4x(src, dst, srcWidth, srcStride, rows, dstStride, channels);
}

void qelUpscale4xEdgeColsU8(const uint8_t* srcPixel, uint8_t* dstPixel, int row, int srcStride, int dstStride,
                            bool twoRows, int channels)
{
    edgeCols4x(srcPixel, dstPixel, row, srcStride, dstStride, twoRows, channels);
}

void qelUpscale4xEdgeColsU16(const uint16_t* srcPixel, uint16_t* dstPixel, int row, int srcStride, int dstStride,
                             bool twoRows, int channels)
{
    edgeCols4x(srcPixel, dstPixel, row, srcStride, dstStride, twoRows, channels);
}

void qelUpscale4xEdgeColsS16(const int16_t* srcPixel, int16_t* dstPixel, int row, int srcStride, int dstStride,
                             bool twoRows, int channels)
{
    edgeCols4x(srcPixel, dstPixel, row, srcStride, dstStride, twoRows, channels);
}

// ---- 8-bit enlargements ----

void qelUpscale2xRowsU8C1(const uint8_t* src, uint8_t* dst, int srcWidth, int pairs, int srcStride, int dstStride)
{
    for (int i = 0; i < pairs; ++i) {
        const uint8_t* a = src + static_cast<long>(i - 1) * srcStride;
        const uint8_t* b = a + srcStride;
        uint8_t* upper = dst + static_cast<long>(2 * i - 1) * dstStride;
        cascadeRow2x(a, b, upper, srcWidth, 1);
        cascadeRow2x(b, a, upper + dstStride, srcWidth, 1);
    }
}

void qelUpscale4xRowGroupU8C1(const uint8_t* src, uint8_t* dst, int group, int srcWidth, int srcStride,
                              int dstStride)
{
    const uint8_t* r0 = src + static_cast<long>(group) * srcStride;
    const uint8_t* r1 = r0 + srcStride;
    const int w = srcWidth;
    for (int j = 0; j < 4; ++j) {
        const int row = 4 * group + 2 + j;
        uint8_t* d = dst + static_cast<long>(row) * dstStride;
        for (int x = 2; x < 4 * w - 2; ++x) {
            const int a = horz4x(r0, x, w, 1, 0);
            const int b = horz4x(r1, x, w, 1, 0);
            d[x] = static_cast<uint8_t>(((7 - 2 * j) * a + (2 * j + 1) * b + 4) >> 3);
        }
        qelUpscale4xEdgeColsU8(src, dst, row, srcStride, dstStride, true, 1);
        qelUpscale4xEdgeColsU8(src + (w - 1), dst + (4 * w - 2), row, srcStride, dstStride, true, 1);
    }
}

int qelUpscale4xRowsU8(const uint8_t* src, uint8_t* dst, int srcWidth, int groups, int srcStride, int dstStride,
                       bool top, bool bottom, int channels)
{
    if (channels != 1 && !(top && bottom && groups == 1)) {
        return 4;
    }
    if (top) {
        qelUpscale4xEdgeRowsU8(src, dst, srcWidth, srcStride, 2, dstStride, channels);
    }
    if (channels == 1) {
        for (int e = 0; e < groups - (bottom ? 1 : 0); ++e) {
            qelUpscale4xRowGroupU8C1(src, dst, e, srcWidth, srcStride, dstStride);
        }
    }
    if (bottom) {
        qelUpscale4xEdgeRowsU8(src + static_cast<long>(groups - 1) * srcStride,
                               dst + static_cast<long>(4 * groups - 2) * dstStride, srcWidth, srcStride, 2,
                               dstStride, channels);
    }
    return 0;
}
