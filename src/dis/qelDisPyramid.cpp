// Pyramid preparation of the flow object: both images and the motion mask at every tier, the
// bordered copy of the second image, the first image's gradients, the refinement's settings and
// the caller's initial flow per tier; and the bilinear resize of float flow planes.
#include "dis/qelDisPyramid.h"

#undef HWY_TARGET_INCLUDE
// Highway's foreach_target.h includes the path named here once per enabled instruction set, so it
// has to lead back to this same source. Code between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE
// is compiled for each target; the include guard below and HWY_ONCE keep the plain functions from
// being defined twice.
#define HWY_TARGET_INCLUDE "dis/qelDisPyramid.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/cache_control.h"
#include "hwy/highway.h"

#if !defined(NOCTURNIX_DIS_PYRAMID_ONCE)
#define NOCTURNIX_DIS_PYRAMID_ONCE

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "dis/qelDisGradients.h"
#include "dis/qelDisOpticalFlow.h"
#include "imgproc/qel_copy.h"
#include "imgproc/qel_resize.h"
#include "nocturnix/nocturnix_status.h"
#include "qelBase/qel_image.h"
#include "qelBase/qel_mem_static.h"
#include "threading/core_task_pool.h"

namespace dis {

// Blends two source samples per output column by ax, the weight of the x1 sample: samples 10 and
// 20 with ax 0.25 give 12.5. The vector form keeps the same separate multiplies and add, because a
// fused multiply-add would round differently, and it hands its last columns to this function.
void flowRowHorizontalC(const float* src, const int32_t* x0, const int32_t* x1, const float* ax, float* out,
                        int width)
{
    for (int x = 0; x < width; ++x) {
        out[x] = (1.0f - ax[x]) * src[x0[x]] + ax[x] * src[x1[x]];
    }
}

// Blends two already interpolated rows, then scales the blend. Multiplying the rows by scale
// beforehand could round differently. With h0 = 8, h1 = 16, ay = 0.25 and scale = 0.5 the result
// is 0.5 * (6 + 4) = 5.
void flowRowVerticalC(const float* h0, const float* h1, float ay, float scale, float* dst, int width)
{
    const float cy = 1.0f - ay;
    for (int x = 0; x < width; ++x) {
        dst[x] = scale * (cy * h0[x] + ay * h1[x]);
    }
}

// Writes the two outputs that lie a quarter and three quarters of the way between neighbouring
// source samples: 4 and 8 give 5 and 7. It reads pairs + 1 samples and writes 2 * pairs, so
// src[pairs] must exist.
void flowRowDoubleC(const float* src, float* out, int pairs)
{
    for (int j = 0; j < pairs; ++j) {
        out[2 * j] = 0.75f * src[j] + 0.25f * src[j + 1];
        out[2 * j + 1] = 0.25f * src[j] + 0.75f * src[j + 1];
    }
}

// Means of adjacent byte pairs, from 2 * width source bytes. The sum is at most 510 and halving it
// is exact in float, so 3 and 4 give precisely 3.5.
void areaPairRowC(const uint8_t* src, float* out, int width)
{
    for (int x = 0; x < width; ++x) {
        out[x] = static_cast<float>(src[2 * x] + src[2 * x + 1]) * 0.5f;
    }
}

// Adds one weighted row to the running sum. With `first` set the old contents of acc are
// overwritten instead, so the buffer needs no clearing between destination rows.
void areaAccumulateRowC(const float* h, float beta, float* acc, int width, bool first)
{
    if (first) {
        for (int x = 0; x < width; ++x) {
            acc[x] = beta * h[x];
        }
    } else {
        for (int x = 0; x < width; ++x) {
            acc[x] = acc[x] + beta * h[x];
        }
    }
}

void areaStoreRowC(const float* acc, uint8_t* out, int width)
{
    for (int x = 0; x < width; ++x) {
        // acc is a weighted mean of bytes (weights summing to 1 within rounding): in range.
        out[x] = static_cast<uint8_t>(std::clamp(static_cast<int>(acc[x] + 0.5f), 0, 255));
    }
}

} // namespace dis

#endif // NOCTURNIX_DIS_PYRAMID_ONCE

HWY_BEFORE_NAMESPACE();
namespace nocturnix_dis_pyramid {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Gathers both taps of a whole vector of columns at once. The entries of x0 and x1 are used as
// element indices into src without a check, so the caller must have clamped them to the row.
void FlowRowHorizontal(const float* src, const int32_t* x0, const int32_t* x1, const float* ax, float* out, int width)
{
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const int n = static_cast<int>(hn::Lanes(df));
    const auto one = hn::Set(df, 1.0f);
    int x = 0;
    for (; x + n <= width; x += n) {
        const auto a = hn::LoadU(df, ax + x);
        const auto p0 = hn::GatherIndex(df, src, hn::LoadU(di, x0 + x));
        const auto p1 = hn::GatherIndex(df, src, hn::LoadU(di, x1 + x));
        hn::StoreU(hn::Add(hn::Mul(hn::Sub(one, a), p0), hn::Mul(a, p1)), df, out + x);
    }
    if (x < width) {
        // The tables and the output advance by x, but src does not, because the table entries are
        // absolute source columns.
        dis::flowRowHorizontalC(src, x0 + x, x1 + x, ax + x, out + x, width - x);
    }
}

void FlowRowVertical(const float* h0, const float* h1, float ay, float scale, float* dst, int width)
{
    const hn::ScalableTag<float> df;
    const int n = static_cast<int>(hn::Lanes(df));
    const auto cy = hn::Set(df, 1.0f - ay);
    const auto ayv = hn::Set(df, ay);
    const auto s = hn::Set(df, scale);
    int x = 0;
    for (; x + n <= width; x += n) {
        const auto v = hn::Add(hn::Mul(cy, hn::LoadU(df, h0 + x)), hn::Mul(ayv, hn::LoadU(df, h1 + x)));
        hn::StoreU(hn::Mul(s, v), df, dst + x);
    }
    if (x < width) {
        dis::flowRowVerticalC(h0 + x, h1 + x, ay, scale, dst + x, width - x);
    }
}

// Same arithmetic as FlowRowVertical, but whole vectors are written with non-temporal stores that
// bypass the cache. Such stores are weakly ordered, so the caller has to issue hwy::FlushStream
// before another thread may rely on the data.
void FlowRowVerticalStream(const float* h0, const float* h1, float ay, float scale, float* dst, int width)
{
    const hn::ScalableTag<float> df;
    const int n = static_cast<int>(hn::Lanes(df));
    const auto cy = hn::Set(df, 1.0f - ay);
    const auto ayv = hn::Set(df, ay);
    const auto s = hn::Set(df, scale);
    // Up to the first vector-aligned element by the reference, then whole aligned vectors.
    int x = 0;
    // Stream needs a vector-aligned address, so the leading elements are done by the scalar code.
    // With 8 lanes (32 bytes) and dst 12 bytes past a boundary, (32 - 12) / 4 = 5 elements come
    // first; a row shorter than that is capped at width.
    const uintptr_t misaligned = reinterpret_cast<uintptr_t>(dst) % (static_cast<uintptr_t>(n) * sizeof(float));
    if (misaligned != 0) {
        x = std::min(width, static_cast<int>((static_cast<uintptr_t>(n) * sizeof(float) - misaligned) / sizeof(float)));
        // If the address is not a multiple of four bytes, stepping by whole floats cannot reach a
        // vector boundary.
        if (misaligned % sizeof(float) != 0) {
            x = width; // never on a float boundary: the reference does it all
        }
        dis::flowRowVerticalC(h0, h1, ay, scale, dst, x);
    }
    for (; x + n <= width; x += n) {
        const auto v = hn::Add(hn::Mul(cy, hn::LoadU(df, h0 + x)), hn::Mul(ayv, hn::LoadU(df, h1 + x)));
        hn::Stream(hn::Mul(s, v), df, dst + x);
    }
    if (x < width) {
        dis::flowRowVerticalC(h0 + x, h1 + x, ay, scale, dst + x, width - x);
    }
}

// Vector form of flowRowDoubleC. The second load starts one sample later, so the furthest sample
// read is src[j + n], which the loop condition keeps at or below src[pairs], the same reach as the
// scalar form.
void FlowRowDouble(const float* src, float* out, int pairs)
{
    const hn::ScalableTag<float> df;
    const int n = static_cast<int>(hn::Lanes(df));
    const auto q1 = hn::Set(df, 0.25f);
    const auto q3 = hn::Set(df, 0.75f);
    int j = 0;
    for (; j + n <= pairs; j += n) {
        const auto a = hn::LoadU(df, src + j);
        const auto b = hn::LoadU(df, src + j + 1);
        const auto even = hn::Add(hn::Mul(q3, a), hn::Mul(q1, b));
        const auto odd = hn::Add(hn::Mul(q1, a), hn::Mul(q3, b));
        // Interleaving restores column order: lane k of `even` goes to out[2 * (j + k)] and lane k
        // of `odd` to the element after it.
        hn::StoreInterleaved2(even, odd, df, out + 2 * j);
    }
    if (j < pairs) {
        dis::flowRowDoubleC(src + j, out + 2 * j, pairs - j);
    }
}

void AreaPairRow(const uint8_t* src, float* out, int width)
{
#if HWY_TARGET == HWY_SCALAR
    // The scalar target has single-lane vectors, which cannot be viewed as wider lanes or split
    // into halves as the code below does.
    dis::areaPairRowC(src, out, width);
#else
    // A 16-bit lane holds the two source bytes of one output.
    const hn::ScalableTag<uint8_t> d8;
    const hn::Repartition<uint16_t, decltype(d8)> d16;
    const hn::Half<decltype(d16)> dh;
    const hn::Repartition<uint32_t, decltype(d8)> du32;
    const hn::RebindToSigned<decltype(du32)> di32;
    const hn::RebindToFloat<decltype(du32)> df;
    const int n16 = static_cast<int>(hn::Lanes(d16));
    const int nf = static_cast<int>(hn::Lanes(df));
    const auto lo = hn::Set(d16, 0x00FF);
    const auto half = hn::Set(df, 0.5f);
    int x = 0;
    for (; x + n16 <= width; x += n16) {
        const auto v = hn::BitCast(d16, hn::LoadU(d8, src + 2 * x));
        // The mask keeps one byte of the pair and the shift brings down the other. Addition is
        // symmetric, so it does not matter which of them is the left pixel, and the sum of at most
        // 510 cannot overflow 16 bits.
        const auto sum = hn::Add(hn::And(v, lo), hn::ShiftRight<8>(v));
        // The sums are widened to 32 bits for the float conversion. Viewing them as signed changes
        // nothing, as they are far below the sign bit.
        const auto a = hn::BitCast(di32, hn::PromoteTo(du32, hn::LowerHalf(dh, sum)));
        const auto b = hn::BitCast(di32, hn::PromoteTo(du32, hn::UpperHalf(dh, sum)));
        hn::StoreU(hn::Mul(hn::ConvertTo(df, a), half), df, out + x);
        // A vector has half as many float lanes as 16-bit lanes, so the upper half of the sums
        // continues nf elements further on.
        hn::StoreU(hn::Mul(hn::ConvertTo(df, b), half), df, out + x + nf);
    }
    if (x < width) {
        dis::areaPairRowC(src + 2 * x, out + x, width - x);
    }
#endif
}

void AreaAccumulateRow(const float* h, float beta, float* acc, int width, bool first)
{
    const hn::ScalableTag<float> df;
    const int n = static_cast<int>(hn::Lanes(df));
    const auto b = hn::Set(df, beta);
    int x = 0;
    if (first) {
        for (; x + n <= width; x += n) {
            hn::StoreU(hn::Mul(b, hn::LoadU(df, h + x)), df, acc + x);
        }
    } else {
        for (; x + n <= width; x += n) {
            hn::StoreU(hn::Add(hn::LoadU(df, acc + x), hn::Mul(b, hn::LoadU(df, h + x))), df, acc + x);
        }
    }
    if (x < width) {
        // `first` must be passed on here, or the last columns would add to the sum of the previous
        // destination row while the others start afresh.
        dis::areaAccumulateRowC(h + x, beta, acc + x, width - x, first);
    }
}

void AreaStoreRow(const float* acc, uint8_t* out, int width)
{
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    // A byte vector with as many lanes as the float vector, so each store writes exactly n bytes
    // and stays inside the row.
    const hn::Rebind<uint8_t, decltype(di)> d8;
    const int n = static_cast<int>(hn::Lanes(df));
    const auto half = hn::Set(df, 0.5f);
    const auto zero = hn::Zero(di);
    const auto top = hn::Set(di, 255);
    int x = 0;
    for (; x + n <= width; x += n) {
        // ConvertTo truncates towards zero like the cast in areaStoreRowC, so both round alike
        // after the 0.5 is added.
        const auto v = hn::ConvertTo(di, hn::Add(hn::LoadU(df, acc + x), half));
        hn::StoreU(hn::DemoteTo(d8, hn::Min(hn::Max(v, zero), top)), d8, out + x);
    }
    if (x < width) {
        dis::areaStoreRowC(acc + x, out + x, width - x);
    }
}

} // namespace HWY_NAMESPACE
} // namespace nocturnix_dis_pyramid
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace nocturnix_dis_pyramid {
// Each export builds a table of the function's per-target versions and has to stand in the
// namespace that encloses HWY_NAMESPACE. The wrappers below pick the entry that suits the running
// CPU.
HWY_EXPORT(FlowRowHorizontal);
HWY_EXPORT(FlowRowVertical);
HWY_EXPORT(FlowRowVerticalStream);
HWY_EXPORT(FlowRowDouble);
HWY_EXPORT(AreaPairRow);
HWY_EXPORT(AreaAccumulateRow);
HWY_EXPORT(AreaStoreRow);
} // namespace nocturnix_dis_pyramid

namespace dis {

void flowRowHorizontalVector(const float* src, const int32_t* x0, const int32_t* x1, const float* ax, float* out,
                             int width)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_dis_pyramid::FlowRowHorizontal)(src, x0, x1, ax, out, width);
}

void flowRowVerticalVector(const float* h0, const float* h1, float ay, float scale, float* dst, int width)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_dis_pyramid::FlowRowVertical)(h0, h1, ay, scale, dst, width);
}

// Does not fence its stores; resizeFlowRows does that once after its last row rather than after
// every row.
void flowRowVerticalStreamVector(const float* h0, const float* h1, float ay, float scale, float* dst, int width)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_dis_pyramid::FlowRowVerticalStream)(h0, h1, ay, scale, dst, width);
}

void flowRowDoubleVector(const float* src, float* out, int pairs)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_dis_pyramid::FlowRowDouble)(src, out, pairs);
}

void areaPairRowVector(const uint8_t* src, float* out, int width)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_dis_pyramid::AreaPairRow)(src, out, width);
}

void areaAccumulateRowVector(const float* h, float beta, float* acc, int width, bool first)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_dis_pyramid::AreaAccumulateRow)(h, beta, acc, width, first);
}

void areaStoreRowVector(const float* acc, uint8_t* out, int width)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_dis_pyramid::AreaStoreRow)(acc, out, width);
}

// Shrinks an 8-bit gray image by area averaging in two passes: each source row is reduced to dstW
// floats, then the rows are summed with their vertical weights. It handles only shrinks whose
// ratio is not whole in both axes; other cases, and a failed allocation, go to qelResizeAreaRows,
// whose status is returned.
int areaShrink(qelMemPool* pool, const ZImage& src, ZImage& dst)
{
    const int srcW = src.width, srcH = src.height, dstW = dst.width, dstH = dst.height;
    if (!qelCheckImage(&src) || !qelCheckImage(&dst) || src.dataType != ZIMAGE_FMT_GRAY8 ||
        dst.dataType != ZIMAGE_FMT_GRAY8 || (srcW == dstW && srcH == dstH)) {
        return qelResizeAreaRows(pool, &src, &dst, 0, dstH);
    }
    // The general resize's choice of path: this one is its fractional shrink.
    const double scaleX = 1.0 / (static_cast<double>(dstW) / static_cast<double>(srcW));
    const double scaleY = 1.0 / (static_cast<double>(dstH) / static_cast<double>(srcH));
    const int iScaleX = static_cast<int>(scaleX + 0.5);
    const int iScaleY = static_cast<int>(scaleY + 0.5);
    // Both ratios must be whole for this to hold. Going from 640 x 405 to 320 x 202 has ratio 2
    // across but about 2.005 down, so it stays on this path, and its columns are then candidates
    // for the pair kernel.
    const bool whole = std::fabs(scaleX - iScaleX) < DBL_EPSILON && std::fabs(scaleY - iScaleY) < DBL_EPSILON;
    if (scaleX < 1.0 || scaleY < 1.0 || whole) {
        return qelResizeAreaRows(pool, &src, &dst, 0, dstH);
    }
    // Two entries are reserved per source column and row, because in a shrink a source pixel
    // overlaps at most two destination cells. The column table comes first and the row table
    // starts at 2 * srcW.
    const long long tableBytes = 2LL * (srcW + srcH) * static_cast<long long>(sizeof(qelAreaWeight));
    const long long rowBytes = static_cast<long long>(dstW) * static_cast<long long>(sizeof(float));
    auto* table = static_cast<qelAreaWeight*>(qelMemPoolAlloc(pool, static_cast<int>(tableBytes)));
    auto* rows = table == nullptr ? nullptr : static_cast<float*>(qelMemPoolAlloc(pool, static_cast<int>(2 * rowBytes)));
    // A null here covers both allocations, since rows is only requested once the table exists.
    if (rows == nullptr) {
        qelMemPoolFree(pool, table);
        return qelResizeAreaRows(pool, &src, &dst, 0, dstH);
    }
    qelAreaWeight* xtab = table;
    qelAreaWeight* ytab = table + 2 * srcW;
    const int xcount = qelBuildAreaWeightTable(srcW, dstW, 1, xtab, scaleX);
    const int ycount = qelBuildAreaWeightTable(srcH, dstH, 1, ytab, scaleY);
    float* hsum = rows;
    // The horizontal result and the running sum share one allocation, so freeing rows releases
    // both.
    float* acc = rows + dstW;

    // Column weights of exactly half and half for source columns 2x and 2x + 1: the weighted
    // sum 0.5 a + 0.5 b is exact, so the pair kernel gives the table's floats.
    bool pairs = xcount == 2 * dstW;
    for (int i = 0; pairs && i < xcount; ++i) {
        // Entry 5, for example, must take source column 5 into destination column 2 with weight
        // 0.5. The first entry that differs ends the loop and leaves the general table path in
        // use.
        pairs = xtab[i].srcIndex == i && xtab[i].dstIndex == i / 2 && xtab[i].weight == 0.5f;
    }
    // Reduces one source row into hsum, either by the pair kernel or by walking the column table.
    auto horizontal = [&](const uint8_t* s) {
        if (pairs) {
            areaPairRowVector(s, hsum, dstW);
            return;
        }
        // Only the table path needs the clear, as it adds to what hsum holds; the pair kernel
        // overwrites every column.
        std::fill(hsum, hsum + dstW, 0.0f);
        for (int i = 0; i < xcount;) {
            const int dx = xtab[i].dstIndex;
            float h = hsum[dx];
            // Consecutive entries for one destination column are summed in a local and stored
            // once. Weights 0.4, 0.4 and 0.2 on bytes 10, 20 and 30 give 4 + 8 + 6 = 18.
            for (; i < xcount && xtab[i].dstIndex == dx; ++i) {
                const float t = xtab[i].weight * static_cast<float>(s[xtab[i].srcIndex]);
                h = h + t;
            }
            hsum[dx] = h;
        }
    };
    auto outRow = [&dst](int y) { return static_cast<uint8_t*>(dst.data[0]) + static_cast<ptrdiff_t>(y) * dst.stride[0]; };
    // Rows in table order; a source row shared by two destination rows is passed once.
    int held = -1;
    // The destination row whose sum is being built in acc. It starts at the first table row so
    // that the loop does not store an empty sum.
    int cur = ycount > 0 ? ytab[0].dstIndex : 0;
    bool first = true;
    for (int j = 0; j < ycount; ++j) {
        const int sy = ytab[j].srcIndex;
        // When five rows shrink to two, source row 2 counts towards both destination rows. Its
        // second entry finds it still in hsum and only the weighting is repeated.
        if (sy != held) {
            horizontal(static_cast<const uint8_t*>(src.data[0]) + static_cast<ptrdiff_t>(sy) * src.stride[0]);
            held = sy;
        }
        const int dy = ytab[j].dstIndex;
        // A change of destination row means the previous sum is complete. This relies on the table
        // listing all entries of a destination row together; a row met again later would overwrite
        // its earlier result.
        if (dy != cur) {
            areaStoreRowVector(acc, outRow(cur), dstW);
            cur = dy;
            first = true;
        }
        areaAccumulateRowVector(hsum, ytab[j].weight, acc, dstW, first);
        first = false;
    }
    // No change of row follows the final destination row, so its sum is still in acc when the loop
    // ends. An empty table writes nothing.
    if (ycount > 0) {
        areaStoreRowVector(acc, outRow(cur), dstW);
    }
    qelMemPoolFree(pool, rows);
    qelMemPoolFree(pool, table);
    return NOCTURNIX_OK;
}

namespace {

// Source position of destination index i for a resize from n to m samples, half-pixel centres.
struct Tap {
    // lo and hi are the neighbouring source samples, equal where the position is clamped at an
    // edge; frac is the weight of hi.
    int32_t lo;
    int32_t hi;
    float frac;
};

// The ratio is n / m. Doubling 4 samples to 8 (ratio 0.5), index 3 gives f = 1.75, so lo = 1, hi =
// 2 and frac = 0.25. Index 7 gives f = 3.75, where hi is held at 3 and equals lo.
Tap tapOf(float ratio, int i, int n)
{
    const float f = ratio * (static_cast<float>(i) + 0.5f);
    Tap t;
    t.lo = static_cast<int32_t>(std::max(f - 0.5f, 0.0f));
    t.hi = static_cast<int32_t>(std::min(f + 0.5f, static_cast<float>(n - 1)));
    // At the left edge of an enlargement f - 0.5 is negative while lo is held at 0, hence the
    // absolute value. Both taps are then sample 0, so the weight does not alter the result: index
    // 0 above has frac 0.25 with lo = hi = 0.
    t.frac = std::fabs(f - 0.5f - static_cast<float>(t.lo));
    return t;
}

} // namespace

namespace {

// Common body of the two plane resizes: fills rows [rowStart, rowEnd) of dst with the bilinear
// resize of src times scale. Scratch memory belongs to the call and only the given rows are
// written, so separate bands of one plane can run in parallel. Missing planes or unsuitable
// formats return -1.
int resizeFlowRows(const ZImage& src, ZImage& dst, int rowStart, int rowEnd, float scale, bool stream)
{
    if (src.data[0] == nullptr || dst.data[0] == nullptr) {
        return -1;
    }
    const int ws = src.width, hs = src.height, wd = dst.width, hd = dst.height;
    // Float planes whose rows hold their width, within the descriptor limits.
    if (src.dataType != ZIMAGE_FMT_F32 || dst.dataType != ZIMAGE_FMT_F32 || ws > 32760 || wd > 32760 ||
        static_cast<long long>(src.stride[0]) < 4LL * ws || static_cast<long long>(dst.stride[0]) < 4LL * wd) {
        return -1;
    }
    // Ranges reaching outside the plane are trimmed, and one that ends up empty counts as success.
    rowStart = std::max(rowStart, 0);
    rowEnd = std::min(rowEnd, hd);
    if (rowEnd <= rowStart || ws < 1 || hs < 1 || wd < 1) {
        return 0;
    }
    // Column tables and two interpolated source rows, per call.
    auto* scratch = static_cast<unsigned char*>(qelMemAlloc(wd * 20));
    if (scratch == nullptr) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    // The block is cut into five arrays of wd four-byte elements, x0, x1, ax, rowA and rowB, hence
    // the 20 bytes per column.
    auto* x0 = reinterpret_cast<int32_t*>(scratch);
    int32_t* x1 = x0 + wd;
    auto* ax = reinterpret_cast<float*>(x1 + wd);
    float* rowA = ax + wd;
    float* rowB = rowA + wd;
    const float rx = static_cast<float>(ws) / static_cast<float>(wd);
    for (int x = 0; x < wd; ++x) {
        const Tap t = tapOf(rx, x, ws);
        x0[x] = t.lo;
        x1[x] = t.hi;
        ax[x] = t.frac;
    }
    // A doubling whose inner columns take the fixed 0.25 / 0.75 taps of neighbouring source
    // columns runs without gathers; the tables are checked, so the bytes stay the table's.
    bool doubling = wd == 2 * ws && ws >= 2;
    // The end columns are left out because their taps are clamped. Inside, x = 3 must use columns
    // 1 and 2 with 0.25, and x = 4 the same columns with 0.75.
    for (int x = 1; doubling && x < wd - 1; ++x) {
        const int32_t j = (x - 1) / 2;
        doubling = x0[x] == j && x1[x] == j + 1 && ax[x] == ((x & 1) != 0 ? 0.25f : 0.75f);
    }
    auto horizontal = [&](const float* row, float* out) {
        if (doubling) {
            // The clamped first and last columns go through the table, the wd - 2 between them
            // through the doubling kernel. With ws = 4, three pairs fill columns 1 to 6 and read
            // no further than src[3].
            flowRowHorizontalC(row, x0, x1, ax, out, 1);
            flowRowDoubleVector(row, out + 1, ws - 1);
            flowRowHorizontalC(row, x0 + wd - 1, x1 + wd - 1, ax + wd - 1, out + wd - 1, 1);
        } else {
            flowRowHorizontalVector(row, x0, x1, ax, out, wd);
        }
    };
    const float ry = static_cast<float>(hs) / static_cast<float>(hd);
    auto srcRow = [&src](int r) {
        return reinterpret_cast<const float*>(static_cast<const unsigned char*>(src.data[0]) +
                                              static_cast<ptrdiff_t>(r) * src.stride[0]);
    };
    // The interpolated rows held in rowA / rowB (-1: none); a row is interpolated once per run
    // of destination rows that need it.
    int heldA = -1, heldB = -1;
    for (int y = rowStart; y < rowEnd; ++y) {
        const Tap t = tapOf(ry, y, hs);
        // Going down the plane, the lower source row of one pair often becomes the upper row of
        // the next. Swapping the buffers then reuses it: from rows (0, 1) to rows (1, 2) only row
        // 2 is interpolated.
        if (heldA != t.lo) {
            if (heldB == t.lo) {
                std::swap(rowA, rowB);
                std::swap(heldA, heldB);
            } else {
                horizontal(srcRow(t.lo), rowA);
                heldA = t.lo;
            }
        }
        // This test has to follow the swap, which leaves the old upper row in rowB; it is replaced
        // here unless it happens to be the row needed.
        if (heldB != t.hi) {
            horizontal(srcRow(t.hi), rowB);
            heldB = t.hi;
        }
        auto* out = reinterpret_cast<float*>(static_cast<unsigned char*>(dst.data[0]) +
                                             static_cast<ptrdiff_t>(y) * dst.stride[0]);
        if (stream) {
            flowRowVerticalStreamVector(rowA, rowB, t.frac, scale, out, wd);
        } else {
            flowRowVerticalVector(rowA, rowB, t.frac, scale, out, wd);
        }
    }
    // Makes the streamed rows visible in order before the call returns, so that a caller which
    // then signals another thread does not expose stale data.
    if (stream) {
        hwy::FlushStream();
    }
    // Freed through the original pointer, as rowA and rowB may have changed places.
    qelMemFree(scratch);
    return 0;
}

} // namespace

// Uses ordinary stores, which leave the result in the cache for a reader that follows soon.
int resizeFlowPlane(const ZImage& src, ZImage& dst, int rowStart, int rowEnd, float scale)
{
    return resizeFlowRows(src, dst, rowStart, rowEnd, scale, false);
}

// Same result as resizeFlowPlane, written past the cache; this suits large planes that are not
// read back at once.
int resizeFlowPlaneOut(const ZImage& src, ZImage& dst, int rowStart, int rowEnd, float scale)
{
    return resizeFlowRows(src, dst, rowStart, rowEnd, scale, true);
}

// Computes only the pixels at first + k * step in both directions and leaves the rest of dst
// untouched: first = 4 and step = 3 give columns 4, 7, 10 and so on. It needs no scratch memory,
// but interpolates afresh for each point, so it pays off only for sparse grids.
int resizeFlowAtGrid(const ZImage& src, ZImage& dst, float scale, int first, int step, int columns, int rows)
{
    if (src.data[0] == nullptr || dst.data[0] == nullptr) {
        return -1;
    }
    const int ws = src.width, hs = src.height, wd = dst.width, hd = dst.height;
    if (src.dataType != ZIMAGE_FMT_F32 || dst.dataType != ZIMAGE_FMT_F32 || ws > 32760 || wd > 32760 ||
        static_cast<long long>(src.stride[0]) < 4LL * ws || static_cast<long long>(dst.stride[0]) < 4LL * wd) {
        return -1;
    }
    if (ws < 1 || hs < 1 || wd < 1 || hd < 1 || step < 1 || first < 0) {
        return 0;
    }
    const float rx = static_cast<float>(ws) / static_cast<float>(wd);
    const float ry = static_cast<float>(hs) / static_cast<float>(hd);
    auto srcRow = [&src](int r) {
        return reinterpret_cast<const float*>(static_cast<const unsigned char*>(src.data[0]) +
                                              static_cast<ptrdiff_t>(r) * src.stride[0]);
    };
    for (int is = 0; is < rows; ++is) {
        const int y = first + is * step;
        // Positions grow with each step, so once one is past the plane all later ones are too.
        if (y >= hd) {
            break;
        }
        const Tap ty = tapOf(ry, y, hs);
        const float* r0 = srcRow(ty.lo);
        const float* r1 = srcRow(ty.hi);
        auto* out = reinterpret_cast<float*>(static_cast<unsigned char*>(dst.data[0]) +
                                             static_cast<ptrdiff_t>(y) * dst.stride[0]);
        for (int js = 0; js < columns; ++js) {
            const int x = first + js * step;
            if (x >= wd) {
                break;
            }
            // The whole-plane resize's operations for this one pixel.
            const Tap tx = tapOf(rx, x, ws);
            float h0, h1, o;
            // The single tap stands in for one-entry column tables, and h0 and h1 for rows one
            // pixel wide.
            flowRowHorizontalC(r0, &tx.lo, &tx.hi, &tx.frac, &h0, 1);
            flowRowHorizontalC(r1, &tx.lo, &tx.hi, &tx.frac, &h1, 1);
            flowRowVerticalC(&h0, &h1, ty.frac, scale, &o, 1);
            out[x] = o;
        }
    }
    return 0;
}

// Extends an image outwards by repeating its edge pixels. `interior` must be a non-empty view
// inside a larger allocation, with `border` rows above and below and at least `border` bytes on
// either side of each row, because the writes go outside the view.
void replicateBorder(ZImage& interior, int border)
{
    if (border < 1 || interior.data[0] == nullptr) {
        return;
    }
    const int w = interior.width, h = interior.height, stride = interior.stride[0];
    auto* base = static_cast<unsigned char*>(interior.data[0]);
    auto row = [&](int r) { return base + static_cast<ptrdiff_t>(r) * stride; };
    // Rows come before sides: the second loop also runs over the copied rows, and their end pixels
    // then fill the corners.
    for (int r = 1; r <= border; ++r) {
        std::memcpy(row(-r), row(0), static_cast<size_t>(w));
        std::memcpy(row(h - 1 + r), row(h - 1), static_cast<size_t>(w));
    }
    for (int r = -border; r < h + border; ++r) {
        unsigned char* p = row(r);
        std::memset(p - border, p[0], static_cast<size_t>(border));
        std::memset(p + w, p[w - 1], static_cast<size_t>(border));
    }
}

} // namespace dis

namespace {

// Odd sizes fail this test: 640 x 480 against 320 x 240 passes, while 641 columns against 320 do
// not.
bool exactHalf(int bigW, int bigH, int w, int h)
{
    return bigW == 2 * w && bigH == 2 * h;
}

} // namespace

// Builds the tiers from finest to coarsest, the finest from the given images and each later one
// from the tier before it. Buffers are kept between calls while the sizes and settings match. u
// and v are read only when useInitialFlow is set, and the first nonzero status ends the work.
int zorpDISOpticalFlowImpl::prepareBuffers(ZImage& I0, ZImage& I1, ZImage& u, ZImage& v, bool useInitialFlow)
{
    // Everything compared here was recorded when the buffers were sized; a difference in any of it
    // makes them unusable and forces a new allocation.
    const bool fits = buffersHeld != 0 && I0.width == initWidth && I0.height == initHeight &&
                      finestTier == sizedFinestTier && patchStep == sizedPatchStep && patchSide == sizedPatchSide &&
                      extensionBorder == sizedExtensionBorder && fixedCoarsestTier == sizedFixedCoarsestTier &&
                      coarsestTier == sizedCoarsestTier;
    if (!fits) {
        ReleaseBuffers();
        const int ret = InitBuffers(I0.width, I0.height, useInitialFlow);
        if (ret != 0) {
            return ret;
        }
    }
    const char* file = dis::kFlowSourceFile;
    const int tiers = static_cast<int>(i0Pyr.size());
    for (int k = std::max(finestTier, 0); k <= coarsestTier && k < tiers; ++k) {
        ZImage& d0 = i0Pyr[k];
        ZImage& d1 = i1Pyr[k];
        ZImage& dm = maskPyr[k];
        const int H = d0.height;
        int ret = 0;
        // A null pool makes this tier run on the calling thread, where handing out a small tier
        // would cost more than it saves.
        CoreTaskPool* const pool = dis::runsOnCaller(d0.width, H) ? nullptr : taskPoolA;
        // Only the search and the refinement read the mask tiers, and only while the mask is
        // on; setMotionMask turns it on, and the next preparation brings the tiers up to date.
        const bool mask = refinement.maskEnabled != 0;
        if (k == finestTier) {
            const ZImage s0 = I0;
            const ZImage s1 = I1;
            // With half-pixel centres, a bilinear sample at exactly half size falls midway between
            // two source pixels in each axis and so averages a 2 x 2 block. Other ratios need true
            // area weights.
            if (exactHalf(I0.width, I0.height, d0.width, H)) {
                if (pool != nullptr) {
                    ret = fanOutRowBands(
                        pool, H,
                        [&](int b, int e) {
                            // A band can be empty, in which case there is nothing to resize.
                            if (b < e) {
                                qelResizeRows(&s0, &d0, QEL_RESIZE_BILINEAR, b, e);
                                qelResizeRows(&s1, &d1, QEL_RESIZE_BILINEAR, b, e);
                                if (mask) {
                                    qelResizeRows(&motionMask, &dm, QEL_RESIZE_BILINEAR, b, e);
                                }
                            }
                            return NOCTURNIX_OK;
                        },
                        file, dis::kLineFinestExactHalf);
                } else {
                    qelResize(&s0, &d0, QEL_RESIZE_BILINEAR);
                    qelResize(&s1, &d1, QEL_RESIZE_BILINEAR);
                    if (mask) {
                        qelResize(&motionMask, &dm, QEL_RESIZE_BILINEAR);
                    }
                }
            } else if (pool != nullptr) {
                // Here the work is divided by image instead of by rows: the task marked first
                // takes the first image, the one marked last the second image and the mask. A task
                // carrying both marks does everything.
                ret = fanOutFirstAndLast(
                    pool,
                    [&](bool first, bool last) {
                        if (first) {
                            qelResize(&s0, &d0, QEL_RESIZE_AREA);
                        }
                        if (last) {
                            qelResize(&s1, &d1, QEL_RESIZE_AREA);
                            if (mask) {
                                qelResize(&motionMask, &dm, QEL_RESIZE_AREA);
                            }
                        }
                        return NOCTURNIX_OK;
                    },
                    file, dis::kLineFinestOtherRatio);
            } else {
                qelResize(&s0, &d0, QEL_RESIZE_AREA);
                qelResize(&s1, &d1, QEL_RESIZE_AREA);
                if (mask) {
                    qelResize(&motionMask, &dm, QEL_RESIZE_AREA);
                }
            }
        } else {
            // The source is the tier just finished, so this step may not overlap with the one
            // before it. Taking each tier from its neighbour keeps the number of source pixels
            // small.
            const ZImage& s0 = i0Pyr[k - 1];
            const ZImage& s1 = i1Pyr[k - 1];
            const ZImage& sm = maskPyr[k - 1];
            if (exactHalf(s0.width, s0.height, d0.width, H)) {
                if (pool != nullptr) {
                    ret = fanOutRowBands(
                        pool, H,
                        [&](int b, int e) {
                            if (b < e) {
                                qelResizeRows(&s0, &d0, QEL_RESIZE_BILINEAR, b, e);
                                qelResizeRows(&s1, &d1, QEL_RESIZE_BILINEAR, b, e);
                                if (mask) {
                                    qelResizeRows(&sm, &dm, QEL_RESIZE_BILINEAR, b, e);
                                }
                            }
                            return NOCTURNIX_OK;
                        },
                        file, dis::kLineCoarserExactHalf);
                } else {
                    qelResize(&s0, &d0, QEL_RESIZE_BILINEAR);
                    qelResize(&s1, &d1, QEL_RESIZE_BILINEAR);
                    if (mask) {
                        qelResize(&sm, &dm, QEL_RESIZE_BILINEAR);
                    }
                }
            } else if (pool != nullptr) {
                // Split by image as at the finest tier, but with areaShrink. Both tasks may draw
                // scratch from memPool at the same time, so the pool has to allow concurrent use.
                ret = fanOutFirstAndLast(
                    pool,
                    [&](bool first, bool last) {
                        if (first) {
                            dis::areaShrink(memPool, s0, d0);
                        }
                        if (last) {
                            dis::areaShrink(memPool, s1, d1);
                            if (mask) {
                                dis::areaShrink(memPool, sm, dm);
                            }
                        }
                        return NOCTURNIX_OK;
                    },
                    file, dis::kLineCoarserOtherRatio);
            } else {
                dis::areaShrink(memPool, s0, d0);
                dis::areaShrink(memPool, s1, d1);
                if (mask) {
                    dis::areaShrink(memPool, sm, dm);
                }
            }
        }
        // Stops before anything is derived from a tier that failed.
        if (ret != 0) {
            return ret;
        }

        // Order matters: the copy needs the finished tier, and the border is made from the edge
        // pixels of that copy.
        qelCopyImage(&i1ExtPyr[k], &d1);
        dis::replicateBorder(i1ExtPyr[k], extensionBorder);
        dis::computeSobelGradients3x3(d0, gradXPyr[k], gradYPyr[k], 4);
        // These do not depend on the tier, so repeating them is harmless; doing it here carries
        // changed settings into the refinement without a new allocation.
        refinement.outerIterations = refinementIterations;
        refinement.sorSweeps = 5;
        refinement.smoothAlpha = refinementAlpha;
        refinement.brightDelta = refinementDelta;
        refinement.gradGamma = refinementGamma;

        // Tiers without planes for the initial flow are passed over.
        if (useInitialFlow && static_cast<size_t>(k) < initFlowXPyr.size() &&
            static_cast<size_t>(k) < initFlowYPyr.size()) {
            // Displacements shrink with the image, by 2 to the power -k: a motion of 8 pixels at
            // full size is 1 pixel at tier 3. The planes are resized straight from u and v at each
            // tier, so the factor does not build up from tier to tier.
            const float scale = static_cast<float>(1.0 / std::ldexp(1.0, k));
            ZImage& fx = initFlowXPyr[k];
            ZImage& fy = initFlowYPyr[k];
            if (pool != nullptr) {
                ret = fanOutRowBands(
                    pool, H,
                    [&](int b, int e) {
                        // Each call has its own scratch and writes only rows [b, e), so the bands
                        // share nothing but the read-only input.
                        dis::resizeFlowPlane(u, fx, b, e, scale);
                        dis::resizeFlowPlane(v, fy, b, e, scale);
                        return NOCTURNIX_OK;
                    },
                    file, dis::kLineInitialFlow);
            } else {
                dis::resizeFlowPlane(u, fx, 0, H, scale);
                dis::resizeFlowPlane(v, fy, 0, H, scale);
            }
            if (ret != 0) {
                return ret;
            }
        }
    }
    return NOCTURNIX_OK;
}

#endif // HWY_ONCE
