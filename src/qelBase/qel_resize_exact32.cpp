#include "qelBase/qel_resize_exact32.h"

#include <type_traits>

#include "qelBase/qel_resize_rows.h"

namespace {

// Accumulator: sign-extended samples for s32, zero-extended for u32. Every result is a weighted
// mean of samples, so its low 32 bits are the exact value.
template <typename T>
using Acc = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;

template <typename T>
inline Acc<T> avg(Acc<T> a, Acc<T> b)
{
    return (a + b + 1) >> 1;
}

// Eighths in the row groups and edge columns: truncating division for s32 (a negative x + 4
// rounds up), the plain shift for u32.
template <typename T>
inline Acc<T> eighthsTrunc(Acc<T> x)
{
    if constexpr (std::is_signed_v<T>) {
        return (x + 4) / 8;
    } else {
        return (x + 4) >> 3;
    }
}

// Eighths in the edge rows' inner columns: floor.
template <typename T>
inline Acc<T> eighthsFloor(Acc<T> x)
{
    return (x + 4) >> 3;
}

// The reductions over the rows of a band, through the shared row kernels.
template <typename T>
void downscale2x(const T* src, T* dst, int srcWidth, int srcRows, int srcStride, int dstStride, int ch)
{
    for (int y = 0; y < srcRows / 2; ++y) {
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
        const T* s1 = src + static_cast<long>(4 * y + 1) * srcStride;
        T* d = dst + static_cast<long>(y - rowStart) * dstStride;
        if constexpr (std::is_signed_v<T>) {
            qelDownscale4xCentreRowS32(s1, s1 + srcStride, d, srcWidth / 4, ch, 0);
        } else {
            qelDownscale4xCentreRowU32(s1, s1 + srcStride, d, srcWidth / 4, ch, 0);
        }
    }
}

template <typename T>
void edgeRow2x(const T* r, T* d, int w, int ch)
{
    for (int c = 0; c < ch; ++c) {
        d[c] = r[c];
        for (int k = 0; k + 1 < w; ++k) {
            const Acc<T> a = r[static_cast<long>(k) * ch + c];
            const Acc<T> b = r[static_cast<long>(k + 1) * ch + c];
            const Acc<T> m = avg<T>(a, b);
            d[static_cast<long>(2 * k + 1) * ch + c] = static_cast<T>(avg<T>(a, m));
            d[static_cast<long>(2 * k + 2) * ch + c] = static_cast<T>(avg<T>(b, m));
        }
        d[static_cast<long>(2 * w - 1) * ch + c] = r[static_cast<long>(w - 1) * ch + c];
    }
}

// A destination row between its nearer source row p and its farther row q.
template <typename T>
void cascadeRow2x(const T* p, const T* q, T* d, int w, int ch)
{
    for (int c = 0; c < ch; ++c) {
        d[c] = p[c];
        for (int k = 0; k + 1 < w; ++k) {
            const long ia = static_cast<long>(k) * ch + c;
            const long ib = ia + ch;
            const Acc<T> pm = avg<T>(p[ia], p[ib]);
            const Acc<T> qm = avg<T>(q[ia], q[ib]);
            const Acc<T> p0 = avg<T>(p[ia], pm), q0 = avg<T>(q[ia], qm);
            const Acc<T> p1 = avg<T>(p[ib], pm), q1 = avg<T>(q[ib], qm);
            d[static_cast<long>(2 * k + 1) * ch + c] = static_cast<T>(avg<T>(p0, avg<T>(p0, q0)));
            d[static_cast<long>(2 * k + 2) * ch + c] = static_cast<T>(avg<T>(p1, avg<T>(p1, q1)));
        }
        d[static_cast<long>(2 * w - 1) * ch + c] = p[static_cast<long>(w - 1) * ch + c];
    }
}

template <typename T>
int interior2x(const T* src, T* dst, int w, int pairs, int srcStride, int dstStride, int ch)
{
    for (int i = 0; i < pairs; ++i) {
        const T* a = src + static_cast<long>(i - 1) * srcStride;
        const T* b = a + srcStride;
        T* upper = dst + static_cast<long>(2 * i - 1) * dstStride;
        cascadeRow2x(a, b, upper, w, ch);
        cascadeRow2x(b, a, upper + dstStride, w, ch);
    }
    return 0;
}

template <typename T>
int rows2x(const T* src, T* dst, int w, int pairs, int srcStride, int dstStride, bool top, bool bottom, int ch)
{
    if (top) {
        edgeRow2x(src, dst, w, ch);
    }
    const T* s = top ? src + srcStride : src;
    T* d = top ? dst + 2L * dstStride : dst;
    const int n = top ? pairs - 1 : pairs;
    if (ch == 1 || ch == 3 || ch == 4) {
        interior2x(s, d, w, n, srcStride, dstStride, ch);
    }
    if (bottom) {
        edgeRow2x(src + static_cast<long>(pairs - 1) * srcStride, dst + static_cast<long>(2 * pairs - 1) * dstStride,
                  w, ch);
    }
    return 0;
}

template <typename T>
void edgeCols4x(const T* srcPixel, T* dstPixel, int row, int srcStride, int dstStride, bool twoRows, int ch)
{
    T* d = dstPixel + static_cast<long>(row) * dstStride;
    for (int c = 0; c < ch; ++c) {
        T v = srcPixel[c];
        if (twoRows) {
            const int q = row - 2;
            const int g = q / 4;
            const int j = q % 4;
            const Acc<T> a = srcPixel[static_cast<long>(g) * srcStride + c];
            const Acc<T> b = srcPixel[static_cast<long>(g + 1) * srcStride + c];
            v = static_cast<T>(eighthsTrunc<T>(Acc<T>(7 - 2 * j) * a + Acc<T>(2 * j + 1) * b));
        }
        d[c] = v;
        d[ch + c] = v;
    }
}

template <typename T>
void edgeRows4x(const T* src, T* dst, int w, int srcStride, int rows, int dstStride, int ch)
{
    for (int i = 0; i < rows; ++i) {
        T* d = dst + static_cast<long>(i) * dstStride;
        for (int k = 0; k + 1 < w; ++k) {
            for (int j = 0; j < 4; ++j) {
                for (int c = 0; c < ch; ++c) {
                    const Acc<T> a = src[static_cast<long>(k) * ch + c];
                    const Acc<T> b = src[static_cast<long>(k + 1) * ch + c];
                    d[static_cast<long>(4 * k + 2 + j) * ch + c] =
                        static_cast<T>(eighthsFloor<T>(Acc<T>(7 - 2 * j) * a + Acc<T>(2 * j + 1) * b));
                }
            }
        }
        edgeCols4x(src, dst, i, srcStride, dstStride, false, ch);
        edgeCols4x(src + static_cast<long>(w - 1) * ch, dst + static_cast<long>(4 * w - 2) * ch, i, srcStride,
                   dstStride, false, ch);
    }
}

// Horizontal 4x value (rounded by q) of row r at inner destination column x = 4k + 2 + j.
template <typename T>
inline Acc<T> horz4x(const T* r, int x, int ch, int c)
{
    const int k = (x - 2) >> 2;
    const int j = (x - 2) & 3;
    const Acc<T> a = r[static_cast<long>(k) * ch + c];
    const Acc<T> b = r[static_cast<long>(k + 1) * ch + c];
    return eighthsTrunc<T>(Acc<T>(7 - 2 * j) * a + Acc<T>(2 * j + 1) * b);
}

template <typename T>
int rowGroup4x(const T* src, T* dst, int group, int w, int srcStride, int dstStride, int ch)
{
    const T* r0 = src + static_cast<long>(group) * srcStride;
    const T* r1 = r0 + srcStride;
    for (int j = 0; j < 4; ++j) {
        const int row = 4 * group + 2 + j;
        T* d = dst + static_cast<long>(row) * dstStride;
        for (int x = 2; x < 4 * w - 2; ++x) {
            for (int c = 0; c < ch; ++c) {
                const Acc<T> a = horz4x(r0, x, ch, c);
                const Acc<T> b = horz4x(r1, x, ch, c);
                d[static_cast<long>(x) * ch + c] =
                    static_cast<T>(eighthsTrunc<T>(Acc<T>(7 - 2 * j) * a + Acc<T>(2 * j + 1) * b));
            }
        }
        edgeCols4x(src, dst, row, srcStride, dstStride, true, ch);
        edgeCols4x(src + static_cast<long>(w - 1) * ch, dst + static_cast<long>(4 * w - 2) * ch, row, srcStride,
                   dstStride, true, ch);
    }
    return 0;
}

template <typename T>
int rows4x(const T* src, T* dst, int w, int groups, int srcStride, int dstStride, bool top, bool bottom, int ch)
{
    if (top) {
        edgeRows4x(src, dst, w, srcStride, 2, dstStride, ch);
    }
    if (ch == 1 || ch == 3 || ch == 4) {
        for (int e = 0; e < groups - (bottom ? 1 : 0); ++e) {
            rowGroup4x(src, dst, e, w, srcStride, dstStride, ch);
        }
    }
    if (bottom) {
        edgeRows4x(src + static_cast<long>(groups - 1) * srcStride,
                   dst + static_cast<long>(4 * groups - 2) * dstStride, w, srcStride, 2, dstStride, ch);
    }
    return 0;
}

} // namespace

int qelDownscale2xS32(const int32_t* src, int32_t* dst, int srcWidth, int srcRows, int srcStride, int dstStride,
                      int channels)
{
    downscale2x(src, dst, srcWidth, srcRows, srcStride, dstStride, channels);
    return 0;
}

int qelDownscale2xU32(const uint32_t* src, uint32_t* dst, int srcWidth, int srcRows, int srcStride, int dstStride,
                      int channels)
{
    downscale2x(src, dst, srcWidth, srcRows, srcStride, dstStride, channels);
    return 0;
}

int qelDownscale4xS32(const int32_t* src, int32_t* dst, int srcWidth, int srcHeight, int srcStride, int dstStride,
                      int rowStart, int rowEnd, int channels)
{
    downscale4x(src, dst, srcWidth, srcHeight, srcStride, dstStride, rowStart, rowEnd, channels);
    return 0;
}

int qelDownscale4xU32(const uint32_t* src, uint32_t* dst, int srcWidth, int srcHeight, int srcStride,
                      int dstStride, int rowStart, int rowEnd, int channels)
{
    downscale4x(src, dst, srcWidth, srcHeight, srcStride, dstStride, rowStart, rowEnd, channels);
    return 0;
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

void qelUpscale2xEdgeRowS32(const int32_t* src, int32_t* dst, int srcWidth, int channels)
{
    edgeRow2x(src, dst, srcWidth, channels);
}

void qelUpscale2xEdgeRowU32(const uint32_t* src, uint32_t* dst, int srcWidth, int channels)
{
    edgeRow2x(src, dst, srcWidth, channels);
}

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

void qelUpscale4xEdgeRowsS32(const int32_t* src, int32_t* dst, int srcWidth, int srcStride, int rows,
                             int dstStride, int channels)
{
    edgeRows4x(src, dst, srcWidth, srcStride, rows, dstStride, channels);
}

void qelUpscale4xEdgeRowsU32(const uint32_t* src, uint32_t* dst, int srcWidth, int srcStride, int rows,
                             int dstStride, int channels)
{
    edgeRows4x(src, dst, srcWidth, srcStride, rows, dstStride, channels);
}

int qelUpscale4xRowGroupS32C1(const int32_t* src, int32_t* dst, int group, int srcWidth, int srcStride,
                              int dstStride)
{
    return rowGroup4x(src, dst, group, srcWidth, srcStride, dstStride, 1);
}

int qelUpscale4xRowGroupS32C3(const int32_t* src, int32_t* dst, int group, int srcWidth, int srcStride,
                              int dstStride)
{
    return rowGroup4x(src, dst, group, srcWidth, srcStride, dstStride, 3);
}

int qelUpscale4xRowGroupS32C4(const int32_t* src, int32_t* dst, int group, int srcWidth, int srcStride,
                              int dstStride)
{
    return rowGroup4x(src, dst, group, srcWidth, srcStride, dstStride, 4);
}

int qelUpscale4xRowGroupU32C1(const uint32_t* src, uint32_t* dst, int group, int srcWidth, int srcStride,
                              int dstStride)
{
    return rowGroup4x(src, dst, group, srcWidth, srcStride, dstStride, 1);
}

int qelUpscale4xRowGroupU32C3(const uint32_t* src, uint32_t* dst, int group, int srcWidth, int srcStride,
                              int dstStride)
{
    return rowGroup4x(src, dst, group, srcWidth, srcStride, dstStride, 3);
}

int qelUpscale4xRowGroupU32C4(const uint32_t* src, uint32_t* dst, int group, int srcWidth, int srcStride,
                              int dstStride)
{
    return rowGroup4x(src, dst, group, srcWidth, srcStride, dstStride, 4);
}

void qelUpscale4xEdgeColsS32(const int32_t* srcPixel, int32_t* dstPixel, int row, int srcStride, int dstStride,
                             bool twoRows, int channels)
{
    edgeCols4x(srcPixel, dstPixel, row, srcStride, dstStride, twoRows, channels);
}

void qelUpscale4xEdgeColsU32(const uint32_t* srcPixel, uint32_t* dstPixel, int row, int srcStride, int dstStride,
                             bool twoRows, int channels)
{
    edgeCols4x(srcPixel, dstPixel, row, srcStride, dstStride, twoRows, channels);
}
