/*
 * Computes the rows of image resizes in plain scalar code and, through the pick functions at the
 * end, pairs many of these kernels with a vector twin. The bilinear kernels work in two passes:
 * the first leaves weighted sums at a fixed-point scale in a wider row, and the second blends two
 * of those sums and removes both scales at once, so the passes must agree on the scale. The
 * left-weighted and area kernels split the work differently, and the exact 2x and 4x kernels need
 * no index or weight tables. Templates in the unnamed namespace hold much of the arithmetic, and
 * the exported functions fix sample type and channel count. Nothing is kept between calls except
 * the constant kernel pairs; the caller supplies the buffers, tables and strides, and indexes are
 * not range-checked here.
 */
#include "qelBase/qel_resize_rows.h"

#include <algorithm>
#include <type_traits>

#include "nocturnix/nocturnix_status.h"
#include "qelBase/qel_resize_left_simd.h"
#include "qelBase/qel_resize_rows_generic_simd.h"
#include "qelBase/qel_resize_rows_simd.h"
#include "qelBase/qel_resize_rows_up4_simd.h"
#include "qelBase/qel_resize_rows_up4_wide_simd.h"

namespace {

// Wide enough for every sum of the reductions: int for 8- and 16-bit samples (`>>` on int is the
// arithmetic shift s16 needs), 64 bits sign- or zero-extended for 32-bit samples.
template <typename T>
using Acc = std::conditional_t<sizeof(T) < 4, int, std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>;

// Horizontal pass: writes (one - w) * left + w * right without rounding, so the result stays
// scaled by 2^shift and the vertical blend can round once at the end. With shift 8, w = 64 and
// samples 100 and 200 it stores 192 * 100 + 64 * 200 = 32000, which is 125 * 256. B must hold the
// largest sample times 2^shift, and weights must lie in 0..2^shift.
template <typename T, typename B>
void interpRowHorz(const T* src, B* out, int dstWidth, const uint16_t* x0, const uint16_t* x1, const uint16_t* wt,
                   int shift, int ch)
{
    // Other channel counts return with the output row untouched and nothing reported, so the
    // caller must not expect data in it.
    if (ch != 1 && ch != 3 && ch != 4) {
        return;
    }
    // The weights are complements of 2^shift, so this must be the same scale the weight table was
    // built for. The cast back to B is needed because a 16-bit B is promoted to int by the shift.
    const B one = static_cast<B>(B(1) << shift);
    if (ch == 1) {
        for (int k = 0; k < dstWidth; ++k) {
            const B w = wt[k];
            out[k] = static_cast<B>((one - w) * B(src[x0[k]]) + w * B(src[x1[k]]));
        }
        return;
    }
    for (int k = 0; k < dstWidth; ++k) {
        const B w = wt[k];
        // The tables hold pixel indexes, not sample indexes. They are multiplied by the channel
        // count here, so one table serves rows with one, three or four channels.
        const long a = static_cast<long>(x0[k]) * ch;
        const long b = static_cast<long>(x1[k]) * ch;
        for (int c = 0; c < ch; ++c) {
            out[static_cast<long>(k) * ch + c] = static_cast<B>((one - w) * B(src[a + c]) + w * B(src[b + c]));
        }
    }
}

// v = A x 256 + w x (B - A), out = (v + 32768) >> 16 (floor for s32: -0.5 goes to 0).
template <typename T, typename B>
void blendRows32(const B* row0, const B* row1, T* dst, int count, int weight)
{
    const B w = static_cast<B>(weight);
    for (int j = 0; j < count; ++j) {
        // For unsigned B the difference wraps when row1 is smaller, but the sum wraps back to the
        // right value modulo 2^64. With samples 2 and 1 at scale 256 and w = 128: 512 * 256 - 128
        // * 256 = 98304, and (98304 + 32768) >> 16 = 2, so 1.5 rounds up.
        const B v = row0[j] * 256 + w * (row1[j] - row0[j]);
        dst[j] = static_cast<T>((v + 32768) >> 16);
    }
}

// Halves a pair of rows: each output sample is the mean of a 2 x 2 block of the same channel, with
// halves rounded up. Samples 1, 2, 2, 2 give (7 + 2) >> 2 = 2, and -1, -1, 0, 0 give (-2 + 2) >> 2
// = 0. Both source rows must hold 2 * dstWidth pixels.
template <typename T>
void downscale2xRow(const T* s0, const T* s1, T* d, int dstWidth, int ch)
{
    for (int x = 0; x < dstWidth; ++x) {
        for (int c = 0; c < ch; ++c) {
            const long a = static_cast<long>(2 * x) * ch + c;
            const long b = a + ch;
            // Only the first operand is cast, which is enough because the additions run left to
            // right and each partial sum then has the wide type. Starting with an uncast 32-bit
            // sample could overflow before widening.
            const Acc<T> sum = Acc<T>(s0[a]) + s0[b] + s1[a] + s1[b];
            d[static_cast<long>(x) * ch + c] = static_cast<T>((sum + 2) >> 2);
        }
    }
}

// Reduces by four using just the two middle columns of each group of four, 4x + 1 and 4x + 2, from
// the two rows given; the outer columns are not read. The caller chooses the rounding term: a sum
// of 7 gives 2 with rounding 2 and 1 with rounding 0.
template <typename T>
void downscale4xCentreRow(const T* s1, const T* s2, T* d, int dstWidth, int ch, int rounding)
{
    for (int x = 0; x < dstWidth; ++x) {
        for (int c = 0; c < ch; ++c) {
            const long a = static_cast<long>(4 * x + 1) * ch + c;
            const long b = a + ch;
            const Acc<T> sum = Acc<T>(s1[a]) + s1[b] + s2[a] + s2[b];
            d[static_cast<long>(x) * ch + c] = static_cast<T>((sum + rounding) >> 2);
        }
    }
}

// Interpolates with the weight on the left sample, out of 256, and rounds straight back to the
// sample type, so no scale is left for a later pass. With wl = 192 and samples 10 and 20: (1920 +
// 1280 + 128) >> 8 = 13, which is 12.5 rounded up. Weights must stay in 0..256, since the
// narrowing does not clamp.
template <typename T>
void interpRowLeft(const T* src, T* out, int count, const int16_t* x0, const int16_t* wLeft)
{
    for (int i = 0; i < count; ++i) {
        const int wl = wLeft[i];
        // The right neighbour is always x0 + 1 and is read even when its weight is 0, so x0 may be
        // at most the last readable index minus one.
        out[i] = static_cast<T>((wl * src[x0[i]] + (256 - wl) * src[x0[i] + 1] + 128) >> 8);
    }
}

// ---- exact enlargements ----

// avg(a, b) = (a + b + 1) >> 1 at the accumulator's width (`>>` is the arithmetic shift for the
// signed types).
template <typename T>
inline Acc<T> avg(Acc<T> a, Acc<T> b)
{
    // Halves go up for either sign: avg(1, 2) is 2 and avg(-3, 0) is -1. Callers must spell out T,
    // because it cannot be deduced through the Acc alias.
    return (a + b + 1) >> 1;
}

// Doubles one row horizontally without any vertical blend. Each inner value approximates 3/4 near
// + 1/4 far by averaging twice, and the two roundings are part of the result: samples 0 and 1 give
// m = 1 and then avg(0, 1) = 1, where a single rounding of 0.25 would give 0. The width must be at
// least 1; with w = 1 both output pixels are copies of the source pixel.
template <typename T>
void edgeRow2x(const T* r, T* d, int w, int ch)
{
    for (int c = 0; c < ch; ++c) {
        d[c] = r[c];
        for (int k = 0; k + 1 < w; ++k) {
            const Acc<T> a = r[static_cast<long>(k) * ch + c];
            const Acc<T> b = r[static_cast<long>(k + 1) * ch + c];
            const Acc<T> m = avg<T>(a, b);
            // Output column 2k + 1 lies nearer to pixel k and 2k + 2 nearer to pixel k + 1, so
            // each averages the midpoint with its own near pixel. Samples 0 and 4 give m = 2 and
            // then 1 and 3.
            d[static_cast<long>(2 * k + 1) * ch + c] = static_cast<T>(avg<T>(a, m));
            d[static_cast<long>(2 * k + 2) * ch + c] = static_cast<T>(avg<T>(b, m));
        }
        d[static_cast<long>(2 * w - 1) * ch + c] = r[static_cast<long>(w - 1) * ch + c];
    }
}

// A destination row between its nearer source row p and its farther row q, cascaded averages.
template <typename T>
void cascadeRow2x(const T* p, const T* q, T* d, int w, int ch)
{
    for (int c = 0; c < ch; ++c) {
        // The first and last columns copy the nearer row and ignore q. With p all 0 and q all 16,
        // the inner columns become 4 while the two end columns stay 0.
        d[c] = p[c];
        for (int k = 0; k + 1 < w; ++k) {
            const long ia = static_cast<long>(k) * ch + c;
            const long ib = ia + ch;
            // Both rows are first interpolated horizontally, then p is weighted 3/1 against q by
            // the same double average. The order of these averages decides the rounding, so
            // rearranging them changes output values.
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

// The same row with the exact 9/3/3/1 weights and one rounding; the end columns blend 3/1
// vertically.
template <typename T>
void exactRow2x(const T* p, const T* q, T* d, int w, int ch)
{
    // Plain int is enough for 8- and 16-bit samples, as 16 * 65535 + 8 fits easily. A 32-bit
    // sample type would not fit these sums.
    for (int c = 0; c < ch; ++c) {
        d[c] = static_cast<T>((3 * p[c] + q[c] + 2) >> 2);
        for (int k = 0; k + 1 < w; ++k) {
            const int pa = p[k * ch + c], pb = p[(k + 1) * ch + c];
            const int qa = q[k * ch + c], qb = q[(k + 1) * ch + c];
            // The weights add up to 16 and the 8 rounds to nearest. With pa = qa = 100 and pb = qb
            // = 200: 900 + 600 + 300 + 200 + 8 = 2008, and 2008 >> 4 = 125.
            d[(2 * k + 1) * ch + c] = static_cast<T>((9 * pa + 3 * pb + 3 * qa + qb + 8) >> 4);
            d[(2 * k + 2) * ch + c] = static_cast<T>((9 * pb + 3 * pa + 3 * qb + qa + 8) >> 4);
        }
        const int l = (w - 1) * ch + c;
        d[(2 * w - 1) * ch + c] = static_cast<T>((3 * p[l] + q[l] + 2) >> 2);
    }
}

// Produces the two output rows that belong to one source row: the upper one leans towards the row
// above, the lower one towards the row below. The row callable takes the nearer row first, then
// the farther one. Strides are counted in samples, not bytes.
template <typename T, typename Row>
void rowPair2x(Row row, const T* src, T* dst, int w, int srcStride, int dstStride, bool first, bool last, int ch)
{
    // At the top and bottom of the image the source row stands in for the missing neighbour, so no
    // row outside the image is read. Blending a row with itself leaves the horizontally enlarged
    // row unchanged.
    const T* up = first ? src : src - srcStride;
    const T* down = last ? src : src + srcStride;
    row(src, up, dst, w, ch);
    row(src, down, dst + dstStride, w, ch);
}

// 4x enlargement of the 8- and 16-bit instances.
namespace narrow {


// Horizontal 4x value at destination column x of source row r, channel c, rounded to T's range.
template <typename T>
inline int horz4x(const T* r, int x, int w, int ch, int c)
{
    // The first two output columns lie left of the centre of source pixel 0, so they have no left
    // neighbour to blend with and take that pixel unchanged.
    if (x < 2) {
        return r[c];
    }
    // The last two columns repeat the last pixel. This test also bounds the reads below: the
    // largest inner column, 4w - 3, gives k = w - 2, so k + 1 is the last pixel.
    if (x >= 4 * w - 2) {
        return r[(w - 1) * ch + c];
    }
    const int k = (x - 2) >> 2;
    const int j = (x - 2) & 3;
    // The phase j moves the weights through 7/1, 5/3, 3/5 and 1/7 eighths. Between samples 0 and
    // 80, columns 2 to 5 come out as 10, 30, 50 and 70.
    return ((7 - 2 * j) * r[k * ch + c] + (2 * j + 1) * r[(k + 1) * ch + c] + 4) >> 3;
}

// Writes two adjacent output pixels at the left or right border of output row `row`, both with the
// same value since the border has no horizontal blend. srcPixel and dstPixel point into row 0 of
// their images; the row offset is added here. Without twoRows the value is a copy of srcPixel.
template <typename T>
void edgeCols4x(const T* srcPixel, T* dstPixel, int row, int srcStride, int dstStride, bool twoRows, int ch)
{
    T* d = dstPixel + static_cast<long>(row) * dstStride;
    for (int c = 0; c < ch; ++c) {
        int v = srcPixel[c];
        if (twoRows) {
            // Vertical blend for inner rows, which needs row >= 2 and a source row g + 1. Row 7
            // gives q = 5, g = 1 and j = 1, so source rows 1 and 2 are mixed with weights 5 and 3.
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

// Writes `rows` identical output rows from a single source row, enlarged only horizontally, as
// needed where there is no second source row to blend with. The column loop covers the inner
// columns and edgeCols4x adds two at each side; srcStride is only passed on and has no effect with
// twoRows false.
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
    // Rows narrower than 8 pixels are left unwritten and nothing is reported, so the caller has to
    // handle them another way.
    if (w < 8) {
        return;
    }
    // For the first or last source row, the row itself replaces the missing neighbour, and `above`
    // or `below` is then never read. The blend becomes (8 * hs + 4) >> 3, which is hs again.
    const T* u = first ? row : above;
    const T* l = last ? row : below;
    // The four output rows sit 3/8 and 1/8 above and 1/8 and 3/8 below the centre of the source
    // row, which gives it 5, 7, 7 and 5 eighths.
    static constexpr int kNear[4] = {5, 7, 7, 5};
    for (int x = 0; x < 4 * w; ++x) {
        // The three horizontal values are already rounded before the vertical blend rounds again,
        // so this is not the same as one 64th-weighted sum. With hs = 10, hu = 20 and i = 0: (50 +
        // 60 + 4) >> 3 = 14. horz4x covers the border columns too, so no separate edge step is
        // needed here.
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

} // namespace narrow

// 4x enlargement of the 32-bit instances (64-bit sums).
namespace wide {

// Eighths in the row groups and edge columns: truncating division for s32 (a negative x + 4
// rounds up), the plain shift for u32.
template <typename T>
inline Acc<T> eighthsTrunc(Acc<T> x)
{
    // Division rounds towards zero while the shift rounds down, which differs for some negative
    // sums: x = -7 gives -3 / 8 = 0 here but -3 >> 3 = -1 in eighthsFloor. For sums of zero and
    // above both agree.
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
    // Kept apart from eighthsTrunc because merging them would change some negative s32 results by
    // one, either in the edge rows or in the row groups.
    return (x + 4) >> 3;
}

// Same layout and row rule as the narrow version: two equal pixels at a border, blended between
// source rows g and g + 1 when twoRows is set, which needs row >= 2.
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
            // Both factors are widened before multiplying, because 7 times a 32-bit sample does
            // not fit in 32 bits. The weights 7 - 2j and 2j + 1 are never negative for j in 0..3,
            // so converting them to the unsigned type is exact.
            v = static_cast<T>(eighthsTrunc<T>(Acc<T>(7 - 2 * j) * a + Acc<T>(2 * j + 1) * b));
        }
        d[c] = v;
        d[ch + c] = v;
    }
}

// Repeats one horizontally enlarged source row `rows` times. It walks over pixel pairs k and
// phases j instead of output columns, so the inner columns 2 to 4w - 3 are covered exactly once;
// for w = 1 there is no pair and only the border columns are written.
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
    // Has no border handling, unlike the narrow horz4x: x must lie in 2..4w - 3, otherwise k or k
    // + 1 falls outside the row.
    const int k = (x - 2) >> 2;
    const int j = (x - 2) & 3;
    const Acc<T> a = r[static_cast<long>(k) * ch + c];
    const Acc<T> b = r[static_cast<long>(k + 1) * ch + c];
    return eighthsTrunc<T>(Acc<T>(7 - 2 * j) * a + Acc<T>(2 * j + 1) * b);
}

// Fills the four output rows 4 * group + 2 to 4 * group + 5, which lie between source rows group
// and group + 1. Both source rows must exist, so the last valid group is the source height minus
// 2. src and dst point to the start of the images, and the top two and bottom two output rows are
// not written by any group.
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
                // This is a second rounding, on top of the one in horz4x, and it uses the same
                // truncating rule. Replacing the two steps with one sum would give different
                // values.
                d[static_cast<long>(x) * ch + c] =
                    static_cast<T>(eighthsTrunc<T>(Acc<T>(7 - 2 * j) * a + Acc<T>(2 * j + 1) * b));
            }
        }
        // The border helper gets the image start rather than r0, since it finds the source rows
        // from `row` itself: (4 * group + 2 + j - 2) / 4 is group again. Passing r0 would add the
        // offset twice.
        edgeCols4x(src, dst, row, srcStride, dstStride, true, ch);
        edgeCols4x(src + static_cast<long>(w - 1) * ch, dst + static_cast<long>(4 * w - 2) * ch, row, srcStride,
                   dstStride, true, ch);
    }
    // There is no failing case in this path, so the status is constant.
    return NOCTURNIX_OK;
}

} // namespace wide

} // namespace

// ---- bilinear template ----

void qelInterpRowHorzU8(const uint8_t* srcRow, uint16_t* outRow, int dstWidth, const uint16_t* x0Table,
                        const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels)
{
    // The 16-bit output limits the scale: 255 * 256 = 65280 still fits with shift 8, while shift 9
    // would not. qelBlendRowsU8 relies on shift 8 as well, because it divides by 2^16 in total.
    interpRowHorz(srcRow, outRow, dstWidth, x0Table, x1Table, weightTable, shift, channels);
}

void qelInterpRowHorzS16(const int16_t* srcRow, int32_t* outRow, int dstWidth, const uint16_t* x0Table,
                         const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels)
{
    interpRowHorz(srcRow, outRow, dstWidth, x0Table, x1Table, weightTable, shift, channels);
}

void qelInterpRowHorzU16(const uint16_t* srcRow, uint32_t* outRow, int dstWidth, const uint16_t* x0Table,
                         const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels)
{
    interpRowHorz(srcRow, outRow, dstWidth, x0Table, x1Table, weightTable, shift, channels);
}

// The next-row pointer is left unnamed because the scalar loop has no use for it; it stays in the
// signature because the pick stores this function and its twin under one function type.
void qelInterpRowHorzS32(const int32_t* srcRow, int64_t* outRow, int dstWidth, const uint16_t* x0Table,
                         const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels,
                         const int32_t* /*nextRow*/)
{
    interpRowHorz(srcRow, outRow, dstWidth, x0Table, x1Table, weightTable, shift, channels);
}

void qelInterpRowHorzU32(const uint32_t* srcRow, uint64_t* outRow, int dstWidth, const uint16_t* x0Table,
                         const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels,
                         const uint32_t* /*nextRow*/)
{
    interpRowHorz(srcRow, outRow, dstWidth, x0Table, x1Table, weightTable, shift, channels);
}

// Runs the horizontal pass on two rows with shared tables, for one channel only. The result equals
// two separate single-row calls.
void qelInterpRowsHorzS32(const int32_t* srcRow0, const int32_t* srcRow1, int64_t* outRow0, int64_t* outRow1,
                          int dstWidth, const uint16_t* x0Table, const uint16_t* x1Table, const uint16_t* weightTable,
                          int shift, const int32_t* /*nextRow0*/, const int32_t* /*nextRow1*/)
{
    interpRowHorz(srcRow0, outRow0, dstWidth, x0Table, x1Table, weightTable, shift, 1);
    interpRowHorz(srcRow1, outRow1, dstWidth, x0Table, x1Table, weightTable, shift, 1);
}

void qelInterpRowsHorzU32(const uint32_t* srcRow0, const uint32_t* srcRow1, uint64_t* outRow0, uint64_t* outRow1,
                          int dstWidth, const uint16_t* x0Table, const uint16_t* x1Table, const uint16_t* weightTable,
                          int shift, const uint32_t* /*nextRow0*/, const uint32_t* /*nextRow1*/)
{
    interpRowHorz(srcRow0, outRow0, dstWidth, x0Table, x1Table, weightTable, shift, 1);
    interpRowHorz(srcRow1, outRow1, dstWidth, x0Table, x1Table, weightTable, shift, 1);
}

void qelBlendRowsU8(const uint16_t* row0, const uint16_t* row1, uint8_t* dstRow, int count, int weight)
{
    const auto w = static_cast<uint32_t>(weight);
    for (int j = 0; j < count; ++j) {
        // Removes both 8-bit scales in one rounding. Rows of 25600 and 51200, which stand for 100
        // and 200, with w = 64 give 4915200 + 3276800 = 8192000, and that is 125 * 65536. The
        // weight belongs to row1 and must be in 0..256.
        const uint32_t v = (256u - w) * row0[j] + w * row1[j];
        dstRow[j] = static_cast<uint8_t>((v + 32768u) >> 16);
    }
}

void qelBlendRowsU16(const uint32_t* row0, const uint32_t* row1, uint16_t* dstRow, int count, int weight)
{
    const auto w = static_cast<uint32_t>(weight);
    for (int j = 0; j < count; ++j) {
        // The sum just fits 32 bits: 65535 * 65536 + 32768 is 32768 below 2^32. A larger
        // horizontal scale or a weight above 256 would break that margin.
        const uint32_t v = (256u - w) * row0[j] + w * row1[j];
        dstRow[j] = static_cast<uint16_t>((v + 32768u) >> 16);
    }
}

void qelBlendRowsS16(const int32_t* row0, const int32_t* row1, int16_t* dstRow, int count, int weight)
{
    // Half away from zero; the exact value is kept in 64 bits (32768 - v can leave int).
    for (int j = 0; j < count; ++j) {
        const int64_t v = static_cast<int64_t>(256 - weight) * row0[j] + static_cast<int64_t>(weight) * row1[j];
        // Negative values are mirrored, rounded and negated, so v = 32768 gives 1 and v = -32768
        // gives -1. The s32 blend differs on such ties, where -0.5 becomes 0.
        const int64_t out = v > 0 ? (v + 32768) >> 16 : -((32768 - v) >> 16);
        dstRow[j] = static_cast<int16_t>(out);
    }
}

// interpRowHorz of four channels and blendRows32 with row0, a pixel at a time.
template <typename T, typename B>
void interpBlendRowC4(const T* src, const B* row0, T* dst, int dstWidth, const uint16_t* x0, const uint16_t* x1,
                      const uint16_t* wt, int shift, int weight)
{
    // Only the far row needs a horizontal pass here, because row0 already holds an interpolated
    // row at the same scale. Each pixel of src goes through a four-value buffer and is blended at
    // once, so no second intermediate row is needed. The weight applies to src, not to row0.
    for (int k = 0; k < dstWidth; ++k) {
        B sums[4];
        interpRowHorz(src, sums, 1, x0 + k, x1 + k, wt + k, shift, 4);
        blendRows32(row0 + 4L * k, sums, dst + 4L * k, 4, weight);
    }
}

// The stream flag and the next-row pointer do not affect the scalar result; they are there for the
// shared function type.
void qelInterpBlendRowS32C4(const int32_t* srcRow, const int64_t* row0, int32_t* dstRow, int dstWidth,
                            const uint16_t* x0Table, const uint16_t* x1Table, const uint16_t* weightTable, int shift,
                            int weight, bool /*stream*/, const int32_t* /*nextRow*/)
{
    interpBlendRowC4(srcRow, row0, dstRow, dstWidth, x0Table, x1Table, weightTable, shift, weight);
}

void qelInterpBlendRowU32C4(const uint32_t* srcRow, const uint64_t* row0, uint32_t* dstRow, int dstWidth,
                            const uint16_t* x0Table, const uint16_t* x1Table, const uint16_t* weightTable, int shift,
                            int weight, bool /*stream*/, const uint32_t* /*nextRow*/)
{
    interpBlendRowC4(srcRow, row0, dstRow, dstWidth, x0Table, x1Table, weightTable, shift, weight);
}

void qelBlendRowsS32(const int64_t* row0, const int64_t* row1, int32_t* dstRow, int count, int weight)
{
    blendRows32(row0, row1, dstRow, count, weight);
}

void qelBlendRowsU32(const uint64_t* row0, const uint64_t* row1, uint32_t* dstRow, int count, int weight)
{
    blendRows32(row0, row1, dstRow, count, weight);
}

// Vertical pass for the reverse order, where source rows are blended before columns. It leaves the
// values at scale 256 without rounding, at most 256 * 255 = 65280, which is the scale the
// qelInterpRowHorzRoundU8 kernels take as input.
void qelBlendSourceRowsU8(const uint8_t* row0, const uint8_t* row1, uint16_t* out, int count, int weight)
{
    const auto w = static_cast<uint32_t>(weight);
    for (int x = 0; x < count; ++x) {
        out[x] = static_cast<uint16_t>((256u - w) * row0[x] + w * row1[x]);
    }
}

// Horizontal second pass over rows at scale 256, rounding to bytes. Inputs 256 and 512, standing
// for 1 and 2, with w = 128 give (98304 + 32768) >> 16 = 2.
void qelInterpRowHorzRoundU8(const uint16_t* srcRow, uint8_t* dstRow, int dstWidth, const uint16_t* x0Table,
                             const uint16_t* x1Table, const uint16_t* weightTable)
{
    for (int k = 0; k < dstWidth; ++k) {
        const uint32_t w = weightTable[k];
        const uint32_t v = (256u - w) * srcRow[x0Table[k]] + w * srcRow[x1Table[k]];
        dstRow[k] = static_cast<uint8_t>((v + 32768u) >> 16);
    }
}

void qelInterpRowHorzRoundU8C3(const uint16_t* srcRow, uint8_t* dstRow, int dstWidth, const uint16_t* x0Table,
                               const uint16_t* x1Table, const uint16_t* weightTable)
{
    for (int k = 0; k < dstWidth; ++k) {
        const uint32_t w = weightTable[k];
        // Table entries are pixel indexes, so they are scaled by 3 here; one table works for both
        // this and the one-channel kernel.
        const long a = 3L * x0Table[k];
        const long b = 3L * x1Table[k];
        for (int c = 0; c < 3; ++c) {
            const uint32_t v = (256u - w) * srcRow[a + c] + w * srcRow[b + c];
            dstRow[3L * k + c] = static_cast<uint8_t>((v + 32768u) >> 16);
        }
    }
}

void qelSampleNearestRowU16(const uint16_t* srcRow, uint16_t* out, int dstWidth, const uint16_t* x0Table,
                            const uint16_t* x1Table, const uint16_t* weightTable)
{
    for (int k = 0; k < dstWidth; ++k) {
        // Takes the nearer of the two samples without blending. Weights are read on the 0..256
        // scale, and a tie at 128 goes to the x1 side.
        out[k] = srcRow[weightTable[k] < 128 ? x0Table[k] : x1Table[k]];
    }
}

// Copies every step-th sample; the step counts samples, and the last one read is (dstWidth - 1) *
// step.
void qelSampleStrideRowU8(const uint8_t* srcRow, uint8_t* out, int dstWidth, int step)
{
    for (int k = 0; k < dstWidth; ++k) {
        out[k] = srcRow[static_cast<long>(step) * k];
    }
}

// Moves whole 32-bit elements unchanged, so the step counts elements rather than bytes.
void qelSampleStrideRowU32(const uint32_t* srcRow, uint32_t* out, int dstWidth, int step)
{
    for (int k = 0; k < dstWidth; ++k) {
        out[k] = srcRow[static_cast<long>(step) * k];
    }
}

// Copies the elements named by the column table. Nothing is checked or clamped, so each entry must
// already be a valid index into the row.
template <typename U>
void sampleColumnsRow(const U* row, U* out, int dstWidth, const int32_t* columns)
{
    for (int k = 0; k < dstWidth; ++k) {
        out[k] = row[columns[k]];
    }
}

// The source width is ignored here, so it gives no protection against a column entry past the end
// of the row.
void qelSampleColumnsRowU8(const uint8_t* srcRow, int /*srcWidth*/, uint8_t* out, int dstWidth, const int32_t* columns)
{
    sampleColumnsRow(srcRow, out, dstWidth, columns);
}

void qelSampleColumnsRowU32(const uint32_t* srcRow, int /*srcWidth*/, uint32_t* out, int dstWidth,
                            const int32_t* columns)
{
    sampleColumnsRow(srcRow, out, dstWidth, columns);
}

// ---- 12-bit gray bilinear ----

void qelHorzPassU8ToU32(const uint8_t* srcRow, uint32_t* out, int count, const uint16_t* x0, const uint16_t* x1,
                        const uint16_t* weight, int bits)
{
    const uint32_t one = 1u << bits;
    for (int k = 0; k < count; ++k) {
        // Keeps the weighted sum at scale 2^bits. The blend in qelBlendRowsU32ToU8 takes its
        // weights out of 4096 and shifts by 24, so it only yields sample values if bits is 12
        // here.
        out[k] = (one - weight[k]) * srcRow[x0[k]] + weight[k] * static_cast<uint32_t>(srcRow[x1[k]]);
    }
}

void qelBlendRowsU32ToU8(const uint32_t* row0, const uint32_t* row1, uint8_t* out, int count, int a)
{
    const auto w1 = static_cast<uint32_t>(a);
    const uint32_t w0 = 4096u - w1;
    for (int k = 0; k < count; ++k) {
        // Drops the fraction instead of rounding: rows of 4096 and 8192, standing for 1 and 2,
        // with a = 2048 give 25165824 >> 24 = 1. The largest sum, 4096 * 4096 * 255, still fits in
        // 32 bits.
        out[k] = static_cast<uint8_t>((w0 * row0[k] + w1 * row1[k]) >> 24);
    }
}

// Blends source rows first and leaves them at scale 4096, which is the input scale of
// qelInterpRowHorzU32ToU8. The weight a belongs to row1 and must be in 0..4096.
void qelBlendSourceRowsU8ToU32(const uint8_t* row0, const uint8_t* row1, uint32_t* out, int count, int a)
{
    const auto w1 = static_cast<uint32_t>(a);
    const uint32_t w0 = 4096u - w1;
    for (int x = 0; x < count; ++x) {
        out[x] = w0 * row0[x] + w1 * row1[x];
    }
}

void qelInterpRowHorzU32ToU8(const uint32_t* srcRow, uint8_t* dstRow, int dstWidth, const uint16_t* x0,
                             const uint16_t* x1, const uint16_t* weight)
{
    for (int k = 0; k < dstWidth; ++k) {
        const uint32_t w = weight[k];
        // Truncates just like qelBlendRowsU32ToU8, so adding a rounding term to only one of them
        // would make the two pass orders round differently.
        dstRow[k] = static_cast<uint8_t>(((4096u - w) * srcRow[x0[k]] + w * srcRow[x1[k]]) >> 24);
    }
}

// ---- exact reductions ----

void qelDownscale2xRowU8(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int dstWidth, int channels)
{
    downscale2xRow(src0, src1, dst, dstWidth, channels);
}

void qelDownscale2xRowU16(const uint16_t* src0, const uint16_t* src1, uint16_t* dst, int dstWidth, int channels)
{
    downscale2xRow(src0, src1, dst, dstWidth, channels);
}

void qelDownscale2xRowS16(const int16_t* src0, const int16_t* src1, int16_t* dst, int dstWidth, int channels)
{
    downscale2xRow(src0, src1, dst, dstWidth, channels);
}

void qelDownscale2xRowS32(const int32_t* src0, const int32_t* src1, int32_t* dst, int dstWidth, int channels)
{
    downscale2xRow(src0, src1, dst, dstWidth, channels);
}

void qelDownscale2xRowU32(const uint32_t* src0, const uint32_t* src1, uint32_t* dst, int dstWidth, int channels)
{
    downscale2xRow(src0, src1, dst, dstWidth, channels);
}

void qelDownscale4xCentreRowU8(const uint8_t* src1, const uint8_t* src2, uint8_t* dst, int dstWidth, int channels,
                               int rounding)
{
    downscale4xCentreRow(src1, src2, dst, dstWidth, channels, rounding);
}

void qelDownscale4xCentreRowU16(const uint16_t* src1, const uint16_t* src2, uint16_t* dst, int dstWidth,
                                int channels, int rounding)
{
    downscale4xCentreRow(src1, src2, dst, dstWidth, channels, rounding);
}

void qelDownscale4xCentreRowS16(const int16_t* src1, const int16_t* src2, int16_t* dst, int dstWidth, int channels,
                                int rounding)
{
    downscale4xCentreRow(src1, src2, dst, dstWidth, channels, rounding);
}

void qelDownscale4xCentreRowS32(const int32_t* src1, const int32_t* src2, int32_t* dst, int dstWidth, int channels,
                                int rounding)
{
    downscale4xCentreRow(src1, src2, dst, dstWidth, channels, rounding);
}

void qelDownscale4xCentreRowU32(const uint32_t* src1, const uint32_t* src2, uint32_t* dst, int dstWidth,
                                int channels, int rounding)
{
    downscale4xCentreRow(src1, src2, dst, dstWidth, channels, rounding);
}

// Averages 4 x 4 blocks in two rounded steps: four 2 x 2 means, then the mean of those. This can
// differ from one rounded sum. If two quarters sum to 2 and two to 0, their means are 1, 1, 0 and
// 0 and the result is (2 + 2) >> 2 = 1, although the true mean is 0.25.
void qelDownscale4xMeanRowU8(const uint8_t* src, int srcStride, uint8_t* dst, int dstWidth, int channels)
{
    const int ch = channels;
    for (int x = 0; x < dstWidth; ++x) {
        for (int c = 0; c < ch; ++c) {
            int sum = 0;
            for (int i = 0; i < 2; ++i) {
                const uint8_t* r0 = src + static_cast<long>(2 * i) * srcStride;
                const uint8_t* r1 = r0 + srcStride;
                for (int j = 0; j < 2; ++j) {
                    const int a = (4 * x + 2 * j) * ch + c;
                    const int b = a + ch;
                    sum += (r0[a] + r0[b] + r1[a] + r1[b] + 2) >> 2;
                }
            }
            dst[x * ch + c] = static_cast<uint8_t>((sum + 2) >> 2);
        }
    }
}

// ---- area resize ----

void qelSumColumnsU8(const uint8_t* src, int srcStride, int rows, uint32_t* colSums, int count)
{
    // The sums are cleared on entry, so each call stands alone and zero rows leave all sums at 0.
    // 255 * rows must fit in 32 bits.
    std::fill(colSums, colSums + count, 0u);
    for (int r = 0; r < rows; ++r) {
        const uint8_t* row = src + static_cast<long>(r) * srcStride;
        for (int x = 0; x < count; ++x) {
            colSums[x] += row[x];
        }
    }
}

// Turns column sums into block means by adding blockWidth neighbours and multiplying by scale,
// which has to be one over the number of source pixels in a block. Column sums 30 and 50 taken
// over 2 rows with scale 0.25 give 20.
void qelAreaBlockMeanRowU8(const uint32_t* colSums, uint8_t* out, int count, int blockWidth, float scale)
{
    for (int x = 0; x < count; ++x) {
        const uint32_t* c = colSums + static_cast<long>(x) * blockWidth;
        long long sum = 0;
        for (int bx = 0; bx < blockWidth; ++bx) {
            sum += c[bx];
        }
        const float v = static_cast<float>(sum) * scale;
        // Adding 0.5 before the truncating conversion rounds to nearest for these non-negative
        // values. The clamp acts on the int, before narrowing, so a mean slightly too high ends at
        // 255 instead of wrapping to 0.
        out[x] = static_cast<uint8_t>(std::clamp(static_cast<int>(v + 0.5f), 0, 255));
    }
}

// Sums blocks four pixels wide directly from the source, without a column-sum row. It uses the
// same integer sum and float step as qelSumColumnsU8 followed by qelAreaBlockMeanRowU8 with
// blockWidth 4, so the bytes match.
void qelAreaBox4RowU8(const uint8_t* src, int srcStride, int rows, uint8_t* out, int count, float scale)
{
    for (int x = 0; x < count; ++x) {
        long long sum = 0;
        for (int r = 0; r < rows; ++r) {
            const uint8_t* p = src + static_cast<long>(r) * srcStride + 4L * x;
            sum += p[0] + p[1] + p[2] + p[3];
        }
        const float v = static_cast<float>(sum) * scale;
        out[x] = static_cast<uint8_t>(std::clamp(static_cast<int>(v + 0.5f), 0, 255));
    }
}

// Output row j starts at source row j * rows, so the blocks touch without overlapping and outRows
// * rows source rows are read.
void qelAreaBox4RowsU8(const uint8_t* src, int srcStride, int rows, uint8_t* out, int outStride, int count,
                       int outRows, float scale)
{
    for (int j = 0; j < outRows; ++j) {
        qelAreaBox4RowU8(src + static_cast<long>(j) * rows * srcStride, srcStride, rows,
                         out + static_cast<long>(j) * outStride, count, scale);
    }
}

// Horizontal area pass with a fixed number of taps per output column. The weights are stored tap
// by tap, not column by column: with dstW = 3, tap 2 of column 1 is at index 7.
void qelAreaTapsRowU8(const uint8_t* src, int srcW, float* h, int dstW, const int32_t* first, const float* weights,
                      int taps)
{
    for (int dx = 0; dx < dstW; ++dx) {
        float sum = 0.0f;
        for (int j = 0; j < taps; ++j) {
            // Taps past the right edge repeat the last pixel. There is no lower clamp, so entries
            // of first must not be negative.
            const int sx = std::min(first[dx] + j, srcW - 1);
            const float t = weights[static_cast<long>(j) * dstW + dx] * static_cast<float>(src[sx]);
            // Taps are added one after another in index order. Float addition is not associative,
            // so another order could change the low bits and, after rounding, an output byte.
            sum = sum + t;
        }
        h[dx] = sum;
    }
}

// Adds one horizontal row, weighted by beta, into the running output row. A nonzero assign
// overwrites instead of adding, so the first row of a sum needs no cleared buffer.
// qelAreaStoreRowF32 then rounds the finished sum to bytes.
void qelAreaAccumulateRowF32(const float* h, float* acc, int count, float beta, int assign)
{
    for (int x = 0; x < count; ++x) {
        const float t = beta * h[x];
        acc[x] = assign != 0 ? t : acc[x] + t;
    }
}

void qelAreaStoreRowF32(const float* acc, uint8_t* out, int count)
{
    for (int x = 0; x < count; ++x) {
        // acc is a weighted mean of bytes (weights summing to about 1): in int range.
        out[x] = static_cast<uint8_t>(std::clamp(static_cast<int>(acc[x] + 0.5f), 0, 255));
    }
}

void qelAreaInterpRowU8(const uint8_t* src, int /*srcW*/, int32_t* out, int count, const int32_t* xofs,
                        const int16_t* alpha, int interpCount)
{
    int dx = 0;
    // Only the first interpCount columns blend two pixels. Columns whose right neighbour would lie
    // outside the row must come after them, because sx + 1 is read here whatever its weight.
    for (; dx < std::min(interpCount, count); ++dx) {
        const int sx = xofs[dx];
        out[dx] = src[sx] * alpha[2 * dx] + src[sx + 1] * alpha[2 * dx + 1];
    }
    for (; dx < count; ++dx) {
        // A single pixel is multiplied by 2048 to match the scale of weight pairs that add up to
        // 2048. For comparison, samples 100 and 200 with weights 1536 and 512 give 256000, which
        // is 125 * 2048.
        out[dx] = src[xofs[dx]] * 2048;
    }
}

void qelAreaBlendRowsU8(const int32_t* row0, const int32_t* row1, uint8_t* out, int count, uint32_t b0, uint32_t b1)
{
    for (int x = 0; x < count; ++x) {
        // The scale goes from 2^11 to 2^7 by the first shift, to 2^18 by an 11-bit weight and to
        // 2^2 by the second shift; the last line rounds that away. Two rows of 204800, standing
        // for 100, with b0 = b1 = 1024 give 200 + 200, and 402 >> 2 = 100. Each shift drops bits,
        // so the steps cannot be merged without changing results.
        const uint32_t v0 = ((static_cast<uint32_t>(row0[x]) >> 4) * b0) >> 16;
        const uint32_t v1 = ((static_cast<uint32_t>(row1[x]) >> 4) * b1) >> 16;
        out[x] = static_cast<uint8_t>((v0 + v1 + 2) >> 2);
    }
}

// ---- left-weighted two-pass bilinear ----

void qelInterpRowLeftU8(const uint8_t* src, uint8_t* out, int count, const int16_t* x0, const int16_t* wLeft)
{
    interpRowLeft(src, out, count, x0, wLeft);
}

void qelInterpRowLeftS16(const int16_t* src, int16_t* out, int count, const int16_t* x0, const int16_t* wLeft)
{
    interpRowLeft(src, out, count, x0, wLeft);
}

// Vertical half of the left-weighted pair; wTop is the weight of row0, the opposite of the weight
// in qelBlendRowsU8. Its inputs are already rounded samples, so the result is rounded twice in
// total. Samples 10 and 20 with wTop = 64 give (640 + 3840 + 128) >> 8 = 18.
void qelBlendRowsTopU8(const uint8_t* row0, const uint8_t* row1, uint8_t* out, int count, int wTop)
{
    for (int i = 0; i < count; ++i) {
        const int v = (wTop * row0[i] + (256 - wTop) * row1[i] + 128) >> 8;
        out[i] = static_cast<uint8_t>(std::min(255, v));
    }
}

void qelBlendRowsTopS16(const int16_t* row0, const int16_t* row1, int16_t* out, int count, int wTop)
{
    for (int i = 0; i < count; ++i) {
        out[i] = static_cast<int16_t>((wTop * row0[i] + (256 - wTop) * row1[i] + 128) >> 8);
    }
}

// ---- exact enlargements ----

void qelUpscale2xCascadeRowU8(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int srcWidth, int channels)
{
    cascadeRow2x(nearRow, farRow, dst, srcWidth, channels);
}

void qelUpscale2xCascadeRowU16(const uint16_t* nearRow, const uint16_t* farRow, uint16_t* dst, int srcWidth,
                               int channels)
{
    cascadeRow2x(nearRow, farRow, dst, srcWidth, channels);
}

void qelUpscale2xCascadeRowS32(const int32_t* nearRow, const int32_t* farRow, int32_t* dst, int srcWidth,
                               int channels)
{
    cascadeRow2x(nearRow, farRow, dst, srcWidth, channels);
}

void qelUpscale2xCascadeRowU32(const uint32_t* nearRow, const uint32_t* farRow, uint32_t* dst, int srcWidth,
                               int channels)
{
    cascadeRow2x(nearRow, farRow, dst, srcWidth, channels);
}

void qelUpscale2xRowPairU16C1(const uint16_t* src, uint16_t* dst, int srcWidth, int srcStride, int dstStride,
                              bool first, bool last)
{
    // The row kernel comes from its pick instead of a direct call to cascadeRow2x, while rowPair2x
    // still chooses the neighbour rows.
    rowPair2x(qelPickUpscale2xCascadeRowU16().get(), src, dst, srcWidth, srcStride, dstStride, first, last, 1);
}

void qelUpscale2xRowPairU16C4(const uint16_t* src, uint16_t* dst, int srcWidth, int srcStride, int dstStride,
                              bool first, bool last)
{
    // Four channels use the exact 9/3/3/1 weights, not the cascade of the one-channel version, so
    // the same samples can round differently and the end columns are blended vertically only here.
    rowPair2x(exactRow2x<uint16_t>, src, dst, srcWidth, srcStride, dstStride, first, last, 4);
}

void qelUpscale4xRowGroupU16C1(const uint16_t* above, const uint16_t* row, const uint16_t* below, uint16_t* dst,
                               int srcWidth, int dstStride, bool first, bool last)
{
    narrow::rowGroup4x(above, row, below, dst, srcWidth, dstStride, first, last);
}

void qelUpscale4xRowGroupS16C1(const int16_t* above, const int16_t* row, const int16_t* below, int16_t* dst,
                               int srcWidth, int dstStride, bool first, bool last)
{
    narrow::rowGroup4x(above, row, below, dst, srcWidth, dstStride, first, last);
}

void qelUpscale2xEdgeRowU8(const uint8_t* src, uint8_t* dst, int srcWidth, int channels)
{
    edgeRow2x(src, dst, srcWidth, channels);
}

// Vertical 3/1 blend alone, using the cascaded averages: near 0 and far 4 give avg(0, 2) = 1. The
// count is in samples, so channels need no separate handling.
void qelUpscale2xBlendRowU8(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int count)
{
    for (int x = 0; x < count; ++x) {
        const int a = nearRow[x];
        dst[x] = static_cast<uint8_t>(avg<uint8_t>(a, avg<uint8_t>(a, farRow[x])));
    }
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
    narrow::edgeRows4x(src, dst, srcWidth, srcStride, rows, dstStride, channels);
}

void qelUpscale4xEdgeRowsU16(const uint16_t* src, uint16_t* dst, int srcWidth, int srcStride, int rows,
                             int dstStride, int channels)
{
    narrow::edgeRows4x(src, dst, srcWidth, srcStride, rows, dstStride, channels);
}

void qelUpscale4xEdgeRowsS16(const int16_t* src, int16_t* dst, int srcWidth, int srcStride, int rows,
                             int dstStride, int channels)
{
    narrow::edgeRows4x(src, dst, srcWidth, srcStride, rows, dstStride, channels);
}

void qelUpscale4xEdgeColsU8(const uint8_t* srcPixel, uint8_t* dstPixel, int row, int srcStride, int dstStride,
                            bool twoRows, int channels)
{
    narrow::edgeCols4x(srcPixel, dstPixel, row, srcStride, dstStride, twoRows, channels);
}

void qelUpscale4xEdgeColsU16(const uint16_t* srcPixel, uint16_t* dstPixel, int row, int srcStride, int dstStride,
                             bool twoRows, int channels)
{
    narrow::edgeCols4x(srcPixel, dstPixel, row, srcStride, dstStride, twoRows, channels);
}

void qelUpscale4xEdgeColsS16(const int16_t* srcPixel, int16_t* dstPixel, int row, int srcStride, int dstStride,
                             bool twoRows, int channels)
{
    narrow::edgeCols4x(srcPixel, dstPixel, row, srcStride, dstStride, twoRows, channels);
}

// Byte version of the row group between source rows group and group + 1, with the same output rows
// as the wide one: 4 * group + 2 to 4 * group + 5. This differs from the U16 and S16 groups, which
// are centred on one source row and take dst at the start of the group.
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
            const int a = narrow::horz4x(r0, x, w, 1, 0);
            const int b = narrow::horz4x(r1, x, w, 1, 0);
            // Blends two already rounded horizontal values. For j = 2 the weights are 3 and 5, so
            // a = 10 and b = 20 give (30 + 100 + 4) >> 3 = 16.
            d[x] = static_cast<uint8_t>(((7 - 2 * j) * a + (2 * j + 1) * b + 4) >> 3);
        }
        qelUpscale4xEdgeColsU8(src, dst, row, srcStride, dstStride, true, 1);
        qelUpscale4xEdgeColsU8(src + (w - 1), dst + (4 * w - 2), row, srcStride, dstStride, true, 1);
    }
}

void qelUpscale2xEdgeRowS32(const int32_t* src, int32_t* dst, int srcWidth, int channels)
{
    edgeRow2x(src, dst, srcWidth, channels);
}

void qelUpscale2xEdgeRowU32(const uint32_t* src, uint32_t* dst, int srcWidth, int channels)
{
    edgeRow2x(src, dst, srcWidth, channels);
}

void qelUpscale4xEdgeRowsS32(const int32_t* src, int32_t* dst, int srcWidth, int srcStride, int rows,
                             int dstStride, int channels)
{
    wide::edgeRows4x(src, dst, srcWidth, srcStride, rows, dstStride, channels);
}

void qelUpscale4xEdgeRowsU32(const uint32_t* src, uint32_t* dst, int srcWidth, int srcStride, int rows,
                             int dstStride, int channels)
{
    wide::edgeRows4x(src, dst, srcWidth, srcStride, rows, dstStride, channels);
}

int qelUpscale4xRowGroupS32C1(const int32_t* src, int32_t* dst, int group, int srcWidth, int srcStride,
                              int dstStride)
{
    return wide::rowGroup4x(src, dst, group, srcWidth, srcStride, dstStride, 1);
}

int qelUpscale4xRowGroupS32C3(const int32_t* src, int32_t* dst, int group, int srcWidth, int srcStride,
                              int dstStride)
{
    return wide::rowGroup4x(src, dst, group, srcWidth, srcStride, dstStride, 3);
}

int qelUpscale4xRowGroupS32C4(const int32_t* src, int32_t* dst, int group, int srcWidth, int srcStride,
                              int dstStride)
{
    return wide::rowGroup4x(src, dst, group, srcWidth, srcStride, dstStride, 4);
}

int qelUpscale4xRowGroupU32C1(const uint32_t* src, uint32_t* dst, int group, int srcWidth, int srcStride,
                              int dstStride)
{
    return wide::rowGroup4x(src, dst, group, srcWidth, srcStride, dstStride, 1);
}

int qelUpscale4xRowGroupU32C3(const uint32_t* src, uint32_t* dst, int group, int srcWidth, int srcStride,
                              int dstStride)
{
    return wide::rowGroup4x(src, dst, group, srcWidth, srcStride, dstStride, 3);
}

int qelUpscale4xRowGroupU32C4(const uint32_t* src, uint32_t* dst, int group, int srcWidth, int srcStride,
                              int dstStride)
{
    return wide::rowGroup4x(src, dst, group, srcWidth, srcStride, dstStride, 4);
}

void qelUpscale4xEdgeColsS32(const int32_t* srcPixel, int32_t* dstPixel, int row, int srcStride, int dstStride,
                             bool twoRows, int channels)
{
    wide::edgeCols4x(srcPixel, dstPixel, row, srcStride, dstStride, twoRows, channels);
}

void qelUpscale4xEdgeColsU32(const uint32_t* srcPixel, uint32_t* dstPixel, int row, int srcStride, int dstStride,
                             bool twoRows, int channels)
{
    wide::edgeCols4x(srcPixel, dstPixel, row, srcStride, dstStride, twoRows, channels);
}

// ---- NV12/NV21 chroma ----

void qelUpscale2xChromaAcrossRowU8(const uint8_t* pairs, uint16_t* out, int w)
{
    // Doubles a row of interleaved two-byte pairs, each byte position on its own; w counts pairs,
    // so 4w values are written. Results stay at scale 4 without rounding: 10 and 20 give 50 and
    // 70, which stand for 12.5 and 17.5. The end pairs are multiplied by 4 to keep that scale.
    for (int c = 0; c < 2; ++c) {
        out[c] = static_cast<uint16_t>(4 * pairs[c]);
        for (int k = 0; k + 1 < w; ++k) {
            const int a = pairs[2 * k + c], b = pairs[2 * k + 2 + c];
            out[4 * k + 2 + c] = static_cast<uint16_t>(3 * a + b);
            out[4 * k + 4 + c] = static_cast<uint16_t>(a + 3 * b);
        }
        out[4 * w - 2 + c] = static_cast<uint16_t>(4 * pairs[2 * w - 2 + c]);
    }
}

void qelUpscale2xChromaDownRowU8(const uint16_t* nearRow, const uint16_t* farRow, uint8_t* dst, int count)
{
    for (int i = 0; i < count; ++i) {
        // Adds the vertical 3/1 weights to the scale of 4 from the horizontal step, so the total
        // is 16 and rounding happens once. Near 50 and far 70 give (150 + 70 + 8) >> 4 = 14.
        dst[i] = static_cast<uint8_t>((3 * nearRow[i] + farRow[i] + 8) >> 4);
    }
}

// Byte c of every pair of an interleaved chroma row into a channel row, and back.
void qelSplitPairChannelU8(const uint8_t* pairs, uint8_t* out, int count, int c)
{
    for (int k = 0; k < count; ++k) {
        out[k] = pairs[2 * k + c];
    }
}

// Writes only byte c of each pair and leaves the other alone, so filling a whole row takes one
// call for c = 0 and one for c = 1.
void qelMergePairChannelU8(const uint8_t* in, uint8_t* pairs, int count, int c)
{
    for (int k = 0; k < count; ++k) {
        pairs[2 * k + c] = in[k];
    }
}

// ---- float bilinear ----

void qelInterpRowHorzF32(const float* srcRow, float* out, const uint16_t* x0, const uint16_t* x1, const float* wx,
                         int width)
{
    for (int i = 0; i < width; ++i) {
        const float a = srcRow[x0[i]];
        const float b = srcRow[x1[i]];
        // The form a + w * (b - a) returns a exactly for finite samples when the weight is 0. With
        // weight 1 the result may differ from b in the last bits, because b - a is itself rounded.
        const float d = b - a;
        const float t = wx[i] * d;
        out[i] = a + t;
    }
}

void qelInterpRowLeftF32(const float* src, float* out, int count, const int* x0, const float* wLeft)
{
    for (int i = 0; i < count; ++i) {
        const float wl = wLeft[i];
        // The weight belongs to the left sample, and src[x0 + 1] is read and multiplied even when
        // its weight is 0. It must therefore be readable, and an infinity or NaN there would still
        // spoil the result.
        out[i] = wl * src[x0[i]] + (1.0f - wl) * src[x0[i] + 1];
    }
}

// Here wy is the weight of row1, unlike wTop in the integer top-weighted blends, which belongs to
// row0.
void qelBlendRowsF32(const float* row0, const float* row1, float* out, int count, float wy)
{
    const float wy0 = 1.0f - wy;
    for (int i = 0; i < count; ++i) {
        const float top = wy0 * row0[i];
        const float bottom = wy * row1[i];
        out[i] = top + bottom;
    }
}

// ---- picks: the second member is the vector twin's slot ----

#define QEL_ROW_KERNEL_PICK(Name, Twin)                                                                  \
    const qelRowKernel<decltype(&qel##Name)>& qelPick##Name()                                            \
    {                                                                                                    \
        static constexpr qelRowKernel<decltype(&qel##Name)> kernel{&qel##Name, Twin};                    \
        return kernel;                                                                                   \
    }

// Each use defines one qelPick function that returns a reference to a static constant pair, so the
// reference stays valid for the whole run and needs no start-up code. The pair's type comes from
// the scalar function; keep the two signatures identical when changing a kernel's parameters.
QEL_ROW_KERNEL_PICK(InterpRowHorzU8, &qelInterpRowHorzU8ChannelsTwin)
QEL_ROW_KERNEL_PICK(InterpRowHorzS16, &qelInterpRowHorzS16ChannelsTwin)
QEL_ROW_KERNEL_PICK(InterpRowHorzU16, &qelInterpRowHorzU16ChannelsTwin)
QEL_ROW_KERNEL_PICK(BlendRowsU8, &qelBlendRowsU8Twin)
QEL_ROW_KERNEL_PICK(BlendRowsS16, &qelBlendRowsS16Twin)
QEL_ROW_KERNEL_PICK(BlendRowsU16, &qelBlendRowsU16Twin)
QEL_ROW_KERNEL_PICK(InterpRowHorzS32, &qelInterpRowHorzS32Twin)
QEL_ROW_KERNEL_PICK(InterpRowHorzU32, &qelInterpRowHorzU32Twin)
QEL_ROW_KERNEL_PICK(InterpRowsHorzS32, &qelInterpRowsHorzS32Twin)
QEL_ROW_KERNEL_PICK(InterpRowsHorzU32, &qelInterpRowsHorzU32Twin)
QEL_ROW_KERNEL_PICK(InterpBlendRowS32C4, &qelInterpBlendRowS32C4Twin)
QEL_ROW_KERNEL_PICK(InterpBlendRowU32C4, &qelInterpBlendRowU32C4Twin)
QEL_ROW_KERNEL_PICK(BlendRowsS32, &qelBlendRowsS32Twin)
QEL_ROW_KERNEL_PICK(BlendRowsU32, &qelBlendRowsU32Twin)
QEL_ROW_KERNEL_PICK(SampleNearestRowU16, &qelSampleNearestRowU16Twin)
QEL_ROW_KERNEL_PICK(SampleStrideRowU8, &qelSampleStrideRowU8Twin)
QEL_ROW_KERNEL_PICK(SampleStrideRowU32, &qelSampleStrideRowU32Twin)
QEL_ROW_KERNEL_PICK(SampleColumnsRowU8, &qelSampleColumnsRowU8Twin)
QEL_ROW_KERNEL_PICK(SampleColumnsRowU32, &qelSampleColumnsRowU32Twin)
QEL_ROW_KERNEL_PICK(BlendSourceRowsU8, &qelBlendSourceRowsU8Twin)
QEL_ROW_KERNEL_PICK(InterpRowHorzRoundU8, &qelInterpRowHorzRoundU8Twin)
QEL_ROW_KERNEL_PICK(InterpRowHorzRoundU8C3, &qelInterpRowHorzRoundU8C3Twin)
QEL_ROW_KERNEL_PICK(HorzPassU8ToU32, &qelHorzPassU8ToU32Twin)
QEL_ROW_KERNEL_PICK(BlendRowsU32ToU8, &qelBlendRowsU32ToU8Twin)
QEL_ROW_KERNEL_PICK(BlendSourceRowsU8ToU32, &qelBlendSourceRowsU8ToU32Twin)
QEL_ROW_KERNEL_PICK(InterpRowHorzU32ToU8, &qelInterpRowHorzU32ToU8Twin)
QEL_ROW_KERNEL_PICK(Downscale2xRowU8, &qelDownscale2xRowU8Twin)
QEL_ROW_KERNEL_PICK(Downscale2xRowU16, &qelDownscale2xRowU16Twin)
QEL_ROW_KERNEL_PICK(Downscale2xRowS16, &qelDownscale2xRowS16Twin)
QEL_ROW_KERNEL_PICK(Downscale4xCentreRowU8, &qelDownscale4xCentreRowU8Twin)
QEL_ROW_KERNEL_PICK(Downscale4xCentreRowU16, &qelDownscale4xCentreRowU16Twin)
QEL_ROW_KERNEL_PICK(Downscale4xCentreRowS16, &qelDownscale4xCentreRowS16Twin)
QEL_ROW_KERNEL_PICK(Downscale4xMeanRowU8, &qelDownscale4xMeanRowU8Twin)
QEL_ROW_KERNEL_PICK(SumColumnsU8, &qelSumColumnsU8Twin)
QEL_ROW_KERNEL_PICK(AreaInterpRowU8, &qelAreaInterpRowU8Twin)
QEL_ROW_KERNEL_PICK(AreaBlendRowsU8, &qelAreaBlendRowsU8Twin)
QEL_ROW_KERNEL_PICK(AreaBlockMeanRowU8, &qelAreaBlockMeanRowU8Twin)
QEL_ROW_KERNEL_PICK(AreaBox4RowU8, &qelAreaBox4RowU8Twin)
QEL_ROW_KERNEL_PICK(AreaBox4RowsU8, &qelAreaBox4RowsU8Twin)
QEL_ROW_KERNEL_PICK(AreaTapsRowU8, &qelAreaTapsRowU8Twin)
QEL_ROW_KERNEL_PICK(AreaAccumulateRowF32, &qelAreaAccumulateRowF32Twin)
QEL_ROW_KERNEL_PICK(AreaStoreRowF32, &qelAreaStoreRowF32Twin)
QEL_ROW_KERNEL_PICK(InterpRowLeftU8, &qelInterpRowLeftU8Twin)
QEL_ROW_KERNEL_PICK(InterpRowLeftS16, &qelInterpRowLeftS16Twin)
QEL_ROW_KERNEL_PICK(BlendRowsTopU8, &qelBlendRowsTopU8Twin)
QEL_ROW_KERNEL_PICK(BlendRowsTopS16, &qelBlendRowsTopS16Twin)
QEL_ROW_KERNEL_PICK(InterpRowHorzF32, &qelInterpRowHorzF32Twin)
QEL_ROW_KERNEL_PICK(BlendRowsF32, &qelBlendRowsF32Twin)
QEL_ROW_KERNEL_PICK(InterpRowLeftF32, &qelInterpRowLeftF32Twin)

QEL_ROW_KERNEL_PICK(Upscale2xCascadeRowU8, &qelUpscale2xCascadeRowU8Twin)
QEL_ROW_KERNEL_PICK(Upscale2xCascadeRowU16, &qelUpscale2xCascadeRowU16Twin)
QEL_ROW_KERNEL_PICK(Upscale4xRowGroupU8C1, &qelUpscale4xRowGroupU8C1Twin)
QEL_ROW_KERNEL_PICK(Upscale4xEdgeRowsU8, &qelUpscale4xEdgeRowsU8Twin)
QEL_ROW_KERNEL_PICK(Upscale4xRowGroupU16C1, &qelUpscale4xRowGroupU16C1Twin)
QEL_ROW_KERNEL_PICK(Upscale4xRowGroupS16C1, &qelUpscale4xRowGroupS16C1Twin)
QEL_ROW_KERNEL_PICK(Upscale4xRowGroupS32C1, &qelUpscale4xRowGroupS32C1Twin)
QEL_ROW_KERNEL_PICK(Upscale4xRowGroupS32C3, &qelUpscale4xRowGroupS32C3Twin)
QEL_ROW_KERNEL_PICK(Upscale4xRowGroupS32C4, &qelUpscale4xRowGroupS32C4Twin)
QEL_ROW_KERNEL_PICK(Upscale4xRowGroupU32C1, &qelUpscale4xRowGroupU32C1Twin)
QEL_ROW_KERNEL_PICK(Upscale4xRowGroupU32C3, &qelUpscale4xRowGroupU32C3Twin)
QEL_ROW_KERNEL_PICK(Upscale4xRowGroupU32C4, &qelUpscale4xRowGroupU32C4Twin)
QEL_ROW_KERNEL_PICK(Upscale4xEdgeRowsS32, &qelUpscale4xEdgeRowsS32Twin)
QEL_ROW_KERNEL_PICK(Upscale4xEdgeRowsU32, &qelUpscale4xEdgeRowsU32Twin)
QEL_ROW_KERNEL_PICK(Upscale4xEdgeRowsU16, &qelUpscale4xEdgeRowsU16Twin)
QEL_ROW_KERNEL_PICK(Upscale4xEdgeRowsS16, &qelUpscale4xEdgeRowsS16Twin)
QEL_ROW_KERNEL_PICK(Upscale2xEdgeRowU8, &qelUpscale2xEdgeRowU8Twin)
QEL_ROW_KERNEL_PICK(Upscale2xBlendRowU8, &qelUpscale2xBlendRowU8Twin)
QEL_ROW_KERNEL_PICK(Upscale2xChromaAcrossRowU8, &qelUpscale2xChromaAcrossRowU8Twin)
QEL_ROW_KERNEL_PICK(Upscale2xChromaDownRowU8, &qelUpscale2xChromaDownRowU8Twin)
QEL_ROW_KERNEL_PICK(SplitPairChannelU8, &qelSplitPairChannelU8Twin)
QEL_ROW_KERNEL_PICK(MergePairChannelU8, &qelMergePairChannelU8Twin)

#undef QEL_ROW_KERNEL_PICK

const qelRowKernel<decltype(&qelUpscale2xBlendRowU8)>& qelPickUpscale2xBlendRowStreamU8()
{
    // Written out by hand because the macro builds the scalar name from the pick name, and here
    // the scalar half is the ordinary qelUpscale2xBlendRowU8. Only the twin differs from the plain
    // pick.
    static constexpr qelRowKernel<decltype(&qelUpscale2xBlendRowU8)> kernel{&qelUpscale2xBlendRowU8,
                                                                          &qelUpscale2xBlendRowStreamU8Twin};
    return kernel;
}

const qelRowKernel<decltype(&qelBlendRowsU32ToU8)>& qelPickBlendRowsStreamU32ToU8()
{
    static constexpr qelRowKernel<decltype(&qelBlendRowsU32ToU8)> kernel{&qelBlendRowsU32ToU8,
                                                                       &qelBlendRowsStreamU32ToU8Twin};
    return kernel;
}

const qelRowKernel<decltype(&qelBlendRowsU8)>& qelPickBlendRowsStreamU8()
{
    // Shares its scalar half with qelPickBlendRowsU8, so a change to that function's arithmetic
    // affects both picks and both twins have to follow.
    static constexpr qelRowKernel<decltype(&qelBlendRowsU8)> kernel{&qelBlendRowsU8, &qelBlendRowsStreamU8Twin};
    return kernel;
}

const qelRowKernel<decltype(&qelBlendRowsU16)>& qelPickBlendRowsStreamU16()
{
    static constexpr qelRowKernel<decltype(&qelBlendRowsU16)> kernel{&qelBlendRowsU16, &qelBlendRowsStreamU16Twin};
    return kernel;
}

const qelRowKernel<decltype(&qelBlendRowsS32)>& qelPickBlendRowsStreamS32()
{
    static constexpr qelRowKernel<decltype(&qelBlendRowsS32)> kernel{&qelBlendRowsS32, &qelBlendRowsStreamS32Twin};
    return kernel;
}

const qelRowKernel<decltype(&qelBlendRowsU32)>& qelPickBlendRowsStreamU32()
{
    static constexpr qelRowKernel<decltype(&qelBlendRowsU32)> kernel{&qelBlendRowsU32, &qelBlendRowsStreamU32Twin};
    return kernel;
}

const qelRowKernel<decltype(&qelBlendRowsF32)>& qelPickBlendRowsStreamF32()
{
    static constexpr qelRowKernel<decltype(&qelBlendRowsF32)> kernel{&qelBlendRowsF32, &qelBlendRowsStreamF32Twin};
    return kernel;
}

const qelRowKernel<decltype(&qelUpscale2xChromaDownRowU8)>& qelPickUpscale2xChromaDownRowStreamU8()
{
    static constexpr qelRowKernel<decltype(&qelUpscale2xChromaDownRowU8)> kernel{
        &qelUpscale2xChromaDownRowU8, &qelUpscale2xChromaDownRowStreamU8Twin};
    return kernel;
}
