// Vector twins of the resize row kernels of the generic paths, written once with Highway and
// compiled for every target of the machine; the best one is chosen at run time. Each gives the
// bytes of its scalar reference in qel_resize_rows.cpp: the same integer formulas, the remainder
// of a row (and any block a vector form cannot serve) done by the reference itself.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "qelBase/qel_resize_rows_generic_simd.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include <algorithm>
#include <cstring>

#include "hwy/cache_control.h"
#include "hwy/highway.h"

#include "qelBase/qel_align.h"
#include "qelBase/qel_stream_rows-inl.h"
#include "qelBase/qel_resize_rows.h"
#include "qelBase/qel_resize_rows_generic_simd.h"
#include "qelBase/qel_resize_rows_simd.h"

HWY_BEFORE_NAMESPACE();
namespace qelgeneric {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;
using qel::HWY_NAMESPACE::kCanStream;
using qel::HWY_NAMESPACE::storeRow;

#if HWY_TARGET == HWY_SCALAR
// The one-lane fallback target has no vectors: its twins are the references.
void SampleStrideRowU8(const uint8_t* s, uint8_t* o, int w, int step) { qelSampleStrideRowU8(s, o, w, step); }
void SampleStrideRowU32(const uint32_t* s, uint32_t* o, int w, int step) { qelSampleStrideRowU32(s, o, w, step); }
void SampleColumnsRowU8(const uint8_t* s, int sw, uint8_t* o, int w, const int32_t* c)
{
    qelSampleColumnsRowU8(s, sw, o, w, c);
}
void SampleColumnsRowU32(const uint32_t* s, int sw, uint32_t* o, int w, const int32_t* c)
{
    qelSampleColumnsRowU32(s, sw, o, w, c);
}
void Downscale4xCentreRowU16(const uint16_t* a, const uint16_t* b, uint16_t* d, int w, int ch, int r)
{
    qelDownscale4xCentreRowU16(a, b, d, w, ch, r);
}
void Downscale4xCentreRowS16(const int16_t* a, const int16_t* b, int16_t* d, int w, int ch, int r)
{
    qelDownscale4xCentreRowS16(a, b, d, w, ch, r);
}
void InterpRowHorzU8Pixels(const uint8_t* s, uint16_t* o, int w, const uint16_t* a, const uint16_t* b,
                           const uint16_t* t, int sh, int ch)
{
    qelInterpRowHorzU8(s, o, w, a, b, t, sh, ch);
}
void InterpRowHorzU16Pixels(const uint16_t* s, uint32_t* o, int w, const uint16_t* a, const uint16_t* b,
                            const uint16_t* t, int sh, int ch)
{
    qelInterpRowHorzU16(s, o, w, a, b, t, sh, ch);
}
void InterpRowHorzS16Pixels(const int16_t* s, int32_t* o, int w, const uint16_t* a, const uint16_t* b,
                            const uint16_t* t, int sh, int ch)
{
    qelInterpRowHorzS16(s, o, w, a, b, t, sh, ch);
}
void InterpRowHorzS32All(const int32_t* s, int64_t* o, int w, const uint16_t* a, const uint16_t* b, const uint16_t* t,
                         int sh, int ch, const int32_t* next)
{
    qelInterpRowHorzS32(s, o, w, a, b, t, sh, ch, next);
}
void InterpRowHorzU32All(const uint32_t* s, uint64_t* o, int w, const uint16_t* a, const uint16_t* b,
                         const uint16_t* t, int sh, int ch, const uint32_t* next)
{
    qelInterpRowHorzU32(s, o, w, a, b, t, sh, ch, next);
}
void InterpRowsHorzS32(const int32_t* s0, const int32_t* s1, int64_t* o0, int64_t* o1, int w, const uint16_t* a,
                       const uint16_t* b, const uint16_t* t, int sh, const int32_t* n0, const int32_t* n1)
{
    qelInterpRowsHorzS32(s0, s1, o0, o1, w, a, b, t, sh, n0, n1);
}
void InterpRowsHorzU32(const uint32_t* s0, const uint32_t* s1, uint64_t* o0, uint64_t* o1, int w, const uint16_t* a,
                       const uint16_t* b, const uint16_t* t, int sh, const uint32_t* n0, const uint32_t* n1)
{
    qelInterpRowsHorzU32(s0, s1, o0, o1, w, a, b, t, sh, n0, n1);
}
void InterpBlendRowS32C4(const int32_t* s, const int64_t* r0, int32_t* d, int w, const uint16_t* a,
                         const uint16_t* b, const uint16_t* t, int sh, int wy, bool st, const int32_t* next)
{
    qelInterpBlendRowS32C4(s, r0, d, w, a, b, t, sh, wy, st, next);
}
void InterpBlendRowU32C4(const uint32_t* s, const uint64_t* r0, uint32_t* d, int w, const uint16_t* a,
                         const uint16_t* b, const uint16_t* t, int sh, int wy, bool st, const uint32_t* next)
{
    qelInterpBlendRowU32C4(s, r0, d, w, a, b, t, sh, wy, st, next);
}
void BlendRowsS32(const int64_t* r0, const int64_t* r1, int32_t* d, int n, int w) { qelBlendRowsS32(r0, r1, d, n, w); }
void BlendRowsU32(const uint64_t* r0, const uint64_t* r1, uint32_t* d, int n, int w) { qelBlendRowsU32(r0, r1, d, n, w); }
void BlendRowsStreamS32(const int64_t* r0, const int64_t* r1, int32_t* d, int n, int w)
{
    qelBlendRowsS32(r0, r1, d, n, w);
}
void BlendRowsStreamU32(const uint64_t* r0, const uint64_t* r1, uint32_t* d, int n, int w)
{
    qelBlendRowsU32(r0, r1, d, n, w);
}
void HorzPassU8ToU32(const uint8_t* s, uint32_t* o, int n, const uint16_t* a, const uint16_t* b, const uint16_t* t,
                     int bits)
{
    qelHorzPassU8ToU32(s, o, n, a, b, t, bits);
}
void BlendRowsU32ToU8(const uint32_t* r0, const uint32_t* r1, uint8_t* o, int n, int a)
{
    qelBlendRowsU32ToU8(r0, r1, o, n, a);
}
void BlendRowsStreamU32ToU8(const uint32_t* r0, const uint32_t* r1, uint8_t* o, int n, int a)
{
    qelBlendRowsU32ToU8(r0, r1, o, n, a);
}
void BlendSourceRowsU8ToU32(const uint8_t* r0, const uint8_t* r1, uint32_t* o, int n, int a)
{
    qelBlendSourceRowsU8ToU32(r0, r1, o, n, a);
}
void InterpRowHorzU32ToU8(const uint32_t* s, uint8_t* d, int w, const uint16_t* a, const uint16_t* b,
                          const uint16_t* t)
{
    qelInterpRowHorzU32ToU8(s, d, w, a, b, t);
}
void InterpRowHorzRoundU8C3(const uint16_t* s, uint8_t* d, int w, const uint16_t* a, const uint16_t* b,
                            const uint16_t* t)
{
    qelInterpRowHorzRoundU8C3(s, d, w, a, b, t);
}
void InterpRowHorzF32(const float* s, float* o, const uint16_t* a, const uint16_t* b, const float* w, int n)
{
    qelInterpRowHorzF32(s, o, a, b, w, n);
}
void BlendRowsF32(const float* r0, const float* r1, float* o, int n, float w) { qelBlendRowsF32(r0, r1, o, n, w); }
void BlendRowsStreamF32(const float* r0, const float* r1, float* o, int n, float w) { qelBlendRowsF32(r0, r1, o, n, w); }
#else

// The highest column either table names over dstWidth entries (0 for none): the reference
// reads up to it, so a vector load may too.
inline int highestIndex(const uint16_t* x0, const uint16_t* x1, int dstWidth)
{
    const hn::ScalableTag<uint16_t> d16;
    const int n = static_cast<int>(hn::Lanes(d16));
    auto m = hn::Zero(d16);
    int k = 0;
    for (; k + n <= dstWidth; k += n) {
        m = hn::Max(m, hn::Max(hn::LoadU(d16, x0 + k), hn::LoadU(d16, x1 + k)));
    }
    int top = hn::GetLane(hn::MaxOfLanes(d16, m));
    for (; k < dstWidth; ++k) {
        top = std::max(top, static_cast<int>(std::max(x0[k], x1[k])));
    }
    return top;
}

// ---- nearest neighbour -----------------------------------------------------------------------

// Bytes w[idx] for offsets below 16 x windows (1 to 4), from that many 16-byte vectors at w.
inline hn::Vec<hn::Full128<uint8_t>> windowBytes(const uint8_t* w, hn::Vec<hn::Full128<uint8_t>> idx, int windows)
{
    const hn::Full128<uint8_t> d8;
    const auto lane = hn::And(idx, hn::Set(d8, 15));
    auto r = hn::TableLookupBytes(hn::LoadU(d8, w), lane);
    if (windows > 1) {
        r = hn::IfThenElse(hn::Gt(idx, hn::Set(d8, 15)), hn::TableLookupBytes(hn::LoadU(d8, w + 16), lane), r);
    }
    if (windows > 2) {
        r = hn::IfThenElse(hn::Gt(idx, hn::Set(d8, 31)), hn::TableLookupBytes(hn::LoadU(d8, w + 32), lane), r);
    }
    if (windows > 3) {
        r = hn::IfThenElse(hn::Gt(idx, hn::Set(d8, 47)), hn::TableLookupBytes(hn::LoadU(d8, w + 48), lane), r);
    }
    return r;
}

// src[i0] (and src[i1] for a pair) lane by lane, by lookups in up to four vectors of source
// units from the block's first column `first` (moved left where they would pass `top`), when
// every column of the block lies within them; false otherwise, with nothing written.
// The windows of lookUp: up to four vectors of source units from `start`, the block's first
// column moved left where they would pass `top`, and the columns i0, i1 relative to it; false
// where some column lies outside them.
template <class D, class V = hn::Vec<D>>
HWY_INLINE bool lookUpWindows(D d, int top, int first, int last, V i0, V i1, int& start, int& windows, V& r0, V& r1)
{
    using U = hn::TFromD<D>;
    const int n = static_cast<int>(hn::Lanes(d));
    windows = (last - first) / n + 1;
    start = std::min(first, top + 1 - windows * n);
    if (last < first || windows > 4 || start < 0) {
        return false;
    }
    const auto origin = hn::Set(d, static_cast<U>(start));
    r0 = hn::Sub(i0, origin); // a column left of start wraps high and fails the test
    r1 = hn::Sub(i1, origin);
    return hn::AllTrue(d, hn::Lt(hn::Max(r0, r1), hn::Set(d, static_cast<U>(windows * n))));
}

template <bool kPair, class D, class V = hn::Vec<D>>
HWY_INLINE bool lookUp(D d, const hn::TFromD<D>* src, int top, int first, int last, V i0, V i1, V& a, V& b)
{
    using U = hn::TFromD<D>;
    const hn::RebindToSigned<D> di;
    const int n = static_cast<int>(hn::Lanes(d));
    int start, windows;
    V r0, r1;
    if (!lookUpWindows(d, top, first, last, i0, kPair ? i1 : i0, start, windows, r0, r1)) {
        return false;
    }
    const auto cap = hn::Set(d, static_cast<U>(n - 1));
    const auto width = hn::Set(d, static_cast<U>(n));
    auto lane = [&](V w, V rel) { return hn::TableLookupLanes(w, hn::IndicesFromVec(d, hn::BitCast(di, hn::Min(rel, cap)))); };
    auto w = hn::LoadU(d, src + start);
    a = lane(w, r0);
    if (kPair) {
        b = lane(w, r1);
    }
    for (int j = 1; j < windows; ++j) {
        // Lanes of earlier windows wrap high and keep their sample.
        r0 = hn::Sub(r0, width);
        w = hn::LoadU(d, src + start + j * n);
        a = hn::IfThenElse(hn::Lt(r0, width), lane(w, r0), a);
        if (kPair) {
            r1 = hn::Sub(r1, width);
            b = hn::IfThenElse(hn::Lt(r1, width), lane(w, r1), b);
        }
    }
    return true;
}

// The two taps src[i0], src[i1] of the n outputs from k (columns from the tables x0 and x1): by
// lookUp in windows of the row, else gathered.
template <class D, class V = hn::Vec<D>>
HWY_INLINE void tapsAt(D d, const hn::TFromD<D>* src, int top, const uint16_t* x0, const uint16_t* x1, int k, V i0,
                       V i1, V& a, V& b)
{
    const int last = k + static_cast<int>(hn::Lanes(d)) - 1;
    if (!lookUp<true>(d, src, top, std::min(x0[k], x1[k]), std::max(x0[last], x1[last]), i0, i1, a, b)) {
        const hn::RebindToSigned<D> di;
        a = hn::GatherIndex(d, src, hn::BitCast(di, i0));
        b = hn::GatherIndex(d, src, hn::BitCast(di, i1));
    }
}

// ---- nearest neighbour with a whole-number step --------------------------------------------

// out[k] = src[s k] for s the byte size of D's lanes: the low byte of each lane, a vector per
// step. The loads end at the last sample (s (dstWidth - 1)); the last vector ends exactly there
// and takes the high byte of each lane instead (overlapping outputs get the same bytes).
template <class D>
HWY_INLINE void strideLowBytes(D d, const uint8_t* src, uint8_t* out, int dstWidth)
{
    using U = hn::TFromD<D>;
    const hn::Rebind<uint8_t, D> d8;
    const int n = static_cast<int>(hn::Lanes(d));
    constexpr int kStep = static_cast<int>(sizeof(U));
    if (dstWidth <= n) {
        qelSampleStrideRowU8(src, out, dstWidth, kStep);
        return;
    }
    // The first vector is loaded at src; the rest at whole vectors from src rounded down to a
    // vector (no load splits a cache line): byte r of lane j of vector i is the sample of output
    // n i + j - q, for src = that start + kStep q + r. Loads end at the last sample's byte.
    const long lastByte = static_cast<long>(kStep) * (dstWidth - 1);
    const long vb = static_cast<long>(kStep) * n;
    const long off = static_cast<long>(reinterpret_cast<uintptr_t>(src) % static_cast<uintptr_t>(vb));
    const uint8_t* base = src - off;
    const int q = static_cast<int>(off / kStep);
    const int bits = 8 * static_cast<int>(off % kStep);
    hn::StoreU(hn::TruncateTo(d8, hn::LoadU(d, reinterpret_cast<const U*>(src))), d8, out);
    int k = n - q;
    for (long at = vb; at + vb - 1 - off <= lastByte; at += vb, k += n) {
        const auto v = hn::Load(d, reinterpret_cast<const U*>(base + at));
        hn::StoreU(hn::TruncateTo(d8, hn::ShiftRightSame(v, bits)), d8, out + k);
    }
    if (k < dstWidth) {
        const int last = dstWidth - n;
        const auto v =
            hn::LoadU(d, reinterpret_cast<const U*>(src + static_cast<long>(kStep) * last - (kStep - 1)));
        hn::StoreU(hn::TruncateTo(d8, hn::ShiftRight<8 * (kStep - 1)>(v)), d8, out + last);
    }
}

// Steps 2, 4 and 8 by the low bytes of 16-, 32- and 64-bit lanes, 3 by the same byte lookups in
// three 16-byte windows every 16 outputs, 1 a copy; other steps (and the rest of a step-3 row)
// by the reference. Nothing past the last sample is read.
void SampleStrideRowU8(const uint8_t* src, uint8_t* out, int dstWidth, int step)
{
    int k = 0;
    switch (step) {
    case 1:
        if (dstWidth > 0) {
            std::memcpy(out, src, static_cast<size_t>(dstWidth));
        }
        return;
    case 2:
        strideLowBytes(hn::ScalableTag<uint16_t>(), src, out, dstWidth);
        return;
    case 4:
        strideLowBytes(hn::ScalableTag<uint32_t>(), src, out, dstWidth);
        return;
    case 8:
        strideLowBytes(hn::ScalableTag<uint64_t>(), src, out, dstWidth);
        return;
    case 3: {
        const hn::Full128<uint8_t> d8;
        alignas(16) uint8_t offsets[16];
        for (int i = 0; i < 16; ++i) {
            offsets[i] = static_cast<uint8_t>(3 * i);
        }
        const auto rel = hn::Load(d8, offsets);
        const long lastByte = 3L * (dstWidth - 1);
        for (; k + 16 <= dstWidth && 3L * k + 47 <= lastByte; k += 16) {
            hn::StoreU(windowBytes(src + 3L * k, rel, 3), d8, out + k);
        }
        break;
    }
    default:
        break;
    }
    qelSampleStrideRowU8(src + static_cast<long>(step) * k, out + k, dstWidth - k, step);
}

// Steps 2 and 4 by even-lane selections, 3 by the same lane lookups every vector, 1 a copy;
// bounded by the last sample; the rest (and other steps) by the reference.
void SampleStrideRowU32(const uint32_t* src, uint32_t* out, int dstWidth, int step)
{
    const hn::ScalableTag<uint32_t> d32;
    const int n = static_cast<int>(hn::Lanes(d32));
    if (step == 1) {
        if (dstWidth > 0) {
            std::memcpy(out, src, static_cast<size_t>(dstWidth) * sizeof(uint32_t));
        }
        return;
    }
    const long lastColumn = static_cast<long>(step) * (dstWidth - 1);
    int k = 0;
    if (step >= 2 && step <= 4) {
        const auto steps = hn::Mul(hn::Iota(d32, 0), hn::Set(d32, static_cast<uint32_t>(step)));
        auto r = steps;
        for (; k + n <= dstWidth && static_cast<long>(step) * (k + n) - 1 <= lastColumn; k += n) {
            const uint32_t* w = src + static_cast<long>(step) * k;
            if (step == 2) {
                hn::StoreU(hn::ConcatEven(d32, hn::LoadU(d32, w + n), hn::LoadU(d32, w)), d32, out + k);
                continue;
            }
            if (step == 4) {
                const auto low = hn::ConcatEven(d32, hn::LoadU(d32, w + n), hn::LoadU(d32, w));
                const auto high = hn::ConcatEven(d32, hn::LoadU(d32, w + 3 * n), hn::LoadU(d32, w + 2 * n));
                hn::StoreU(hn::ConcatEven(d32, high, low), d32, out + k);
                continue;
            }
            if (!lookUp<false>(d32, w, static_cast<int>(lastColumn - 3L * k), 0, 3 * (n - 1), steps, steps, r, r)) {
                break;
            }
            hn::StoreU(r, d32, out + k);
        }
    }
    qelSampleStrideRowU32(src + static_cast<long>(step) * k, out + k, dstWidth - k, step);
}

// ---- nearest neighbour by a column table -----------------------------------------------------

// Lane j of the result is src[cols[j]] by lane lookups in kWindows vectors of units from the
// block's first column (moved left where they would pass the row's end): false, with nothing
// written, when a column lies outside them (or the row is too short for them).
template <int kWindows, class D, class VI>
HWY_INLINE bool windowLanes(D d, const uint32_t* src, int srcWidth, int first, VI cols, hn::Vec<D>& r)
{
    const hn::RebindToSigned<D> di;
    const int n = static_cast<int>(hn::Lanes(d));
    const int start = std::min(first, srcWidth - kWindows * n);
    if (start < 0) {
        return false;
    }
    // A column left of start wraps high and fails the test.
    const auto rel = hn::BitCast(d, hn::Sub(cols, hn::Set(di, start)));
    if (!hn::AllTrue(d, hn::Lt(rel, hn::Set(d, static_cast<uint32_t>(kWindows * n))))) {
        return false;
    }
    // The same lane of every window; the window is picked by the offset's high bits.
    const auto idx = hn::IndicesFromVec(d, hn::BitCast(di, hn::And(rel, hn::Set(d, static_cast<uint32_t>(n - 1)))));
    r = hn::TableLookupLanes(hn::LoadU(d, src + start), idx);
    for (int j = 1; j < kWindows; ++j) {
        const auto w = hn::TableLookupLanes(hn::LoadU(d, src + start + j * n), idx);
        r = hn::IfThenElse(hn::Gt(rel, hn::Set(d, static_cast<uint32_t>(j * n - 1))), w, r);
    }
    return true;
}

// One vector of outputs per step: lookups in as many windows as the row's first step spans (up
// to three), a gather for any step whose columns lie wider apart (every step without windows).
template <int kWindows>
HWY_INLINE void columnsRow(const uint32_t* src, int srcWidth, uint32_t* out, int dstWidth, const int32_t* columns)
{
    const hn::ScalableTag<uint32_t> d;
    const hn::RebindToSigned<decltype(d)> di;
    const int n = static_cast<int>(hn::Lanes(d));
    int k = 0;
    for (; k + n <= dstWidth; k += n) {
        const auto cols = hn::LoadU(di, columns + k);
        hn::Vec<decltype(d)> r;
        if constexpr (kWindows > 0) {
            if (!windowLanes<kWindows>(d, src, srcWidth, columns[k], cols, r)) {
                r = hn::GatherIndex(d, src, cols);
            }
        } else {
            r = hn::GatherIndex(d, src, cols);
        }
        hn::StoreU(r, d, out + k);
    }
    qelSampleColumnsRowU32(src, srcWidth, out + k, dstWidth - k, columns + k);
}

void SampleColumnsRowU32(const uint32_t* src, int srcWidth, uint32_t* out, int dstWidth, const int32_t* columns)
{
    const int n = static_cast<int>(hn::Lanes(hn::ScalableTag<uint32_t>()));
    const int span = dstWidth >= n ? columns[n - 1] - columns[0] : 0;
    if (span >= 0 && span < n) {
        columnsRow<1>(src, srcWidth, out, dstWidth, columns);
    } else if (span >= 0 && span < 2 * n) {
        columnsRow<2>(src, srcWidth, out, dstWidth, columns);
    } else if (span >= 0 && span < 3 * n) {
        columnsRow<3>(src, srcWidth, out, dstWidth, columns);
    } else {
        columnsRow<0>(src, srcWidth, out, dstWidth, columns);
    }
}

// The outputs k .. k + n - 1 (n the lanes of 32-bit vectors) by byte lookups in kWindows 16-byte
// windows from column start (start + 16 kWindows within the row); false, with nothing written,
// when a column lies outside them.
template <int kWindows>
HWY_INLINE bool windowBytesFrom(const uint8_t* src, int start, uint8_t* out, const int32_t* columns)
{
    const hn::ScalableTag<uint32_t> d32;
    const hn::RebindToSigned<decltype(d32)> di;
    const hn::Rebind<uint8_t, decltype(d32)> d8;
    const hn::Full128<uint8_t> dw;
    const auto rel = hn::BitCast(d32, hn::Sub(hn::LoadU(di, columns), hn::Set(di, start)));
    // A column left of start wraps high and fails the test.
    if (!hn::AllTrue(d32, hn::Lt(rel, hn::Set(d32, static_cast<uint32_t>(16 * kWindows))))) {
        return false;
    }
    const auto rel8 = hn::TruncateTo(d8, rel);
    // Offsets below 16 index one window as they are.
    const auto lane = kWindows == 1 ? rel8 : hn::And(rel8, hn::Set(d8, 15));
    auto r = hn::TableLookupBytes(hn::LoadU(dw, src + start), lane);
    for (int j = 1; j < kWindows; ++j) {
        const auto w = hn::TableLookupBytes(hn::LoadU(dw, src + start + 16 * j), lane);
        r = hn::IfThenElse(hn::Gt(rel8, hn::Set(d8, static_cast<uint8_t>(16 * j - 1))), w, r);
    }
    hn::StoreU(r, d8, out);
    return true;
}

// The same from the step's first column, moved left where the windows would pass the row's end.
template <int kWindows>
HWY_INLINE bool windowBytesAt(const uint8_t* src, int srcWidth, uint8_t* out, const int32_t* columns)
{
    const int start = std::min(columns[0], srcWidth - 16 * kWindows);
    return start >= 0 && windowBytesFrom<kWindows>(src, start, out, columns);
}

#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
// Block b of the result is the 16 bytes of src from byte starts[b].
template <class D8>
HWY_INLINE hn::Vec<D8> windowsAt(D8 d8, const uint8_t* src, const int* starts)
{
    if constexpr (hn::MaxLanes(d8) <= 16) {
        return hn::LoadU(d8, src + starts[0]);
    } else {
        const hn::Half<D8> dh;
        constexpr size_t kHalfBlocks = hn::MaxLanes(d8) / 32;
        return hn::Combine(d8, windowsAt(dh, src, starts + kHalfBlocks), windowsAt(dh, src, starts));
    }
}

// A vector of bytes of outputs per step (four vectors of columns), each 128-bit block of 16
// outputs looked up in one 16-byte window of the row from its first column (moved left where it
// would pass the row's end) while every column of the block lies within it and no window starts
// before the row. Returns the first output not written: that of the first step that does not
// fit, or of the row's last partial step.
HWY_INLINE int blockWindowColumnsU8(const uint8_t* src, int srcWidth, uint8_t* out, int dstWidth,
                                    const int32_t* columns)
{
    const hn::ScalableTag<uint8_t> d8;
    const hn::Repartition<uint32_t, decltype(d8)> d32;
    const hn::RebindToSigned<decltype(d32)> di;
    using V32 = hn::Vec<decltype(d32)>;
    constexpr int kBytes = static_cast<int>(hn::MaxLanes(d8));
    constexpr int kBlocks = kBytes / 16;
    constexpr int n = kBytes / 4; // lanes of 32 bits: each column vector lies in one block's outputs
    const int lastStart = srcWidth - 16;
    if (lastStart < 0) {
        return 0;
    }
    // After the four column vectors are packed (vector v in byte v of each 32-bit lane) and the
    // bytes of each block transposed, block i's word v holds outputs n v + 4 i .. + 3; block b's
    // word j must hold outputs 16 b + 4 j .. + 3.
    alignas(64) uint32_t order[n];
    for (int b = 0; b < kBlocks; ++b) {
        for (int j = 0; j < 4; ++j) {
            const int o = 4 * b + j; // in units of four outputs: n / 4 v + i
            order[4 * b + j] = static_cast<uint32_t>(4 * (o % (n / 4)) + o / (n / 4));
        }
    }
    const auto words = hn::SetTableIndices(d32, order);
    alignas(16) static constexpr uint8_t kTranspose[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    const auto transpose = hn::LoadDup128(d8, kTranspose);
    const auto sixteen = hn::Set(d32, 16u);
    int starts[kBlocks];
    int k = 0;
    for (; k + kBytes <= dstWidth; k += kBytes) {
        int sign = 0;
        for (int b = 0; b < kBlocks; ++b) {
            starts[b] = std::min(columns[k + 16 * b], lastStart);
            sign |= starts[b];
        }
        if (sign < 0) {
            break;
        }
        // Vector v's outputs all lie in block n v / 16. A column left of its window wraps high.
        V32 rel[4];
        for (int v = 0; v < 4; ++v) {
            rel[v] = hn::BitCast(d32, hn::Sub(hn::LoadU(di, columns + k + n * v), hn::Set(di, starts[n * v / 16])));
        }
        const auto reach = hn::Max(hn::Max(rel[0], rel[1]), hn::Max(rel[2], rel[3]));
        if (!hn::AllTrue(d32, hn::Lt(reach, sixteen))) {
            break;
        }
        const auto packed = hn::Or(hn::Or(rel[0], hn::ShiftLeft<8>(rel[1])),
                                   hn::Or(hn::ShiftLeft<16>(rel[2]), hn::ShiftLeft<24>(rel[3])));
        const auto lanes = hn::BitCast(d32, hn::TableLookupBytes(hn::BitCast(d8, packed), transpose));
        const auto idx = hn::BitCast(d8, hn::TableLookupLanes(lanes, words));
        hn::StoreU(hn::TableLookupBytes(windowsAt(d8, src, starts), idx), d8, out + k);
    }
    return k;
}
#endif

// One vector of 32-bit lanes of outputs per step, by byte lookups in kWindows windows while every
// step's columns lie within them (a loop without calls); from the first step that fails on, each
// step tries the windows, then gathers 4-byte words (the chosen byte the low one) where no word
// passes the row's end, then takes the reference.
template <int kWindows>
HWY_INLINE void columnsRowU8(const uint8_t* src, int srcWidth, uint8_t* out, int dstWidth, const int32_t* columns)
{
    const hn::ScalableTag<uint32_t> d32;
    const hn::RebindToSigned<decltype(d32)> di;
    const hn::Rebind<uint8_t, decltype(d32)> d8;
    const int n = static_cast<int>(hn::Lanes(d32));
    int k = 0;
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    if constexpr (kWindows == 1) {
        // Whole-vector stores at vector-aligned outputs: the first ones by the reference.
        const int bytes = static_cast<int>(hn::MaxLanes(hn::ScalableTag<uint8_t>()));
        const int head = static_cast<int>((bytes - reinterpret_cast<uintptr_t>(out) % bytes) % bytes);
        if (dstWidth >= head + bytes) {
            qelSampleColumnsRowU8(src, srcWidth, out, head, columns);
            k = head + blockWindowColumnsU8(src, srcWidth, out + head, dstWidth - head, columns + head);
        }
    }
#endif
    if constexpr (kWindows > 0) {
        // Windows from each step's first column while they end within the row.
        const int lastStart = srcWidth - 16 * kWindows;
        while (k + n <= dstWidth && columns[k] >= 0 && columns[k] <= lastStart &&
               windowBytesFrom<kWindows>(src, columns[k], out + k, columns + k)) {
            k += n;
        }
    }
    const auto* words = reinterpret_cast<const int32_t*>(src);
    const auto wordEnd = hn::Set(di, srcWidth - 3);
    for (; k + n <= dstWidth; k += n) {
        if constexpr (kWindows > 0) {
            if (windowBytesAt<kWindows>(src, srcWidth, out + k, columns + k)) {
                continue;
            }
        }
        const auto cols = hn::LoadU(di, columns + k);
        if (hn::AllTrue(di, hn::Lt(cols, wordEnd))) {
            const auto v = hn::BitCast(d32, hn::GatherOffset(di, words, cols));
            hn::StoreU(hn::TruncateTo(d8, v), d8, out + k);
            continue;
        }
        qelSampleColumnsRowU8(src, srcWidth, out + k, n, columns + k);
    }
    qelSampleColumnsRowU8(src, srcWidth, out + k, dstWidth - k, columns + k);
}

void SampleColumnsRowU8(const uint8_t* src, int srcWidth, uint8_t* out, int dstWidth, const int32_t* columns)
{
    const int n = static_cast<int>(hn::Lanes(hn::ScalableTag<uint32_t>()));
    const int span = dstWidth >= n ? columns[n - 1] - columns[0] : 0;
    if (span >= 0 && span < 16) {
        columnsRowU8<1>(src, srcWidth, out, dstWidth, columns);
    } else if (span >= 0 && span < 32) {
        columnsRowU8<2>(src, srcWidth, out, dstWidth, columns);
    } else if (span >= 0 && span < 48) {
        columnsRowU8<3>(src, srcWidth, out, dstWidth, columns);
    } else if (span >= 0 && span < 64) {
        columnsRowU8<4>(src, srcWidth, out, dstWidth, columns);
    } else {
        columnsRowU8<0>(src, srcWidth, out, dstWidth, columns);
    }
}

// ---- bilinear: source prefetch and streaming stores -----------------------------------------

// The horizontal passes read a source row once, left to right, but spend long enough on each
// line that the hardware's stream prefetch falls behind: each step asks for the lines up to a
// fixed distance past its last column, every line once. A prefetch never faults.
class RowPrefetch {
public:
    // `ahead`: how far past a step's last byte the lines are asked for; a pass that gets through
    // a line faster needs it farther for the lines to arrive in time.
    explicit RowPrefetch(const void* row, uintptr_t ahead = 4096)
        : next_(reinterpret_cast<uintptr_t>(row)), ahead_(ahead)
    {
    }
    // `last` is the highest byte the step reads. Addresses past the row are only prefetched,
    // never formed as pointers into it.
    void upTo(const void* last)
    {
        const uintptr_t until = reinterpret_cast<uintptr_t>(last) + ahead_;
        for (; next_ < until; next_ += 64) {
            hwy::Prefetch(reinterpret_cast<const uint8_t*>(next_));
        }
    }

private:
    uintptr_t next_;
    uintptr_t ahead_;
};

// ---- 4x centre reductions of 16-bit samples --------------------------------------------------

// One channel: a 32-bit lane holds two samples; the even lanes of a cell's two words hold
// samples 0 and 1, the odd ones 2 and 3: the centre pair is the high half of the one and the low
// half of the other.
template <typename T>
void downscale4xCentre16(const T* s1, const T* s2, T* dst, int dstWidth, int channels, int rounding)
{
    int x = 0;
    if (channels == 1) {
        const hn::ScalableTag<T> d16;
        const hn::Repartition<int32_t, decltype(d16)> d32;
        const hn::Rebind<T, decltype(d32)> dOut;
        const int n = static_cast<int>(hn::Lanes(d32));
        const int n16 = static_cast<int>(hn::Lanes(d16));
        const auto round = hn::Set(d32, rounding);
        auto low = [&](hn::Vec<decltype(d32)> v) {
            if constexpr (hwy::IsSigned<T>()) {
                return hn::ShiftRight<16>(hn::ShiftLeft<16>(v));
            } else {
                return hn::And(v, hn::Set(d32, 0xFFFF));
            }
        };
        auto high = [&](hn::Vec<decltype(d32)> v) {
            if constexpr (hwy::IsSigned<T>()) {
                return hn::ShiftRight<16>(v);
            } else {
                return hn::And(hn::ShiftRight<16>(v), hn::Set(d32, 0xFFFF));
            }
        };
        auto centre = [&](const T* row) {
            const auto a = hn::BitCast(d32, hn::LoadU(d16, row));
            const auto b = hn::BitCast(d32, hn::LoadU(d16, row + n16));
            return hn::Add(high(hn::ConcatEven(d32, b, a)), low(hn::ConcatOdd(d32, b, a)));
        };
        for (; x + n <= dstWidth; x += n) {
            const auto sum = hn::Add(hn::Add(centre(s1 + 4L * x), centre(s2 + 4L * x)), round);
            hn::StoreU(hn::DemoteTo(dOut, hn::ShiftRight<2>(sum)), dOut, dst + x);
        }
    } else if (channels == 4) {
        // A pixel per 64-bit lane, four per cell: even/odd splits bring pixels 1 and 2 of
        // consecutive cells into two vectors. (a + b + c + d + r) >> 2 in 16-bit lanes as the sum
        // of the quarters plus the rounded quarter of the remainders: exact, and in range.
        const hn::ScalableTag<uint64_t> d64;
        const hn::Repartition<T, decltype(d64)> d16;
        const int n = static_cast<int>(hn::Lanes(d64));
        const auto three = hn::Set(d16, static_cast<T>(3));
        const auto round = hn::Set(d16, static_cast<T>(rounding));
        auto centre = [&](const T* row, hn::Vec<decltype(d16)>& p1, hn::Vec<decltype(d16)>& p2) {
            const auto* u = reinterpret_cast<const uint64_t*>(row);
            const auto a0 = hn::LoadU(d64, u), a1 = hn::LoadU(d64, u + n);
            const auto a2 = hn::LoadU(d64, u + 2 * n), a3 = hn::LoadU(d64, u + 3 * n);
            const auto odd0 = hn::ConcatOdd(d64, a1, a0), odd1 = hn::ConcatOdd(d64, a3, a2);
            const auto even0 = hn::ConcatEven(d64, a1, a0), even1 = hn::ConcatEven(d64, a3, a2);
            p1 = hn::BitCast(d16, hn::ConcatEven(d64, odd1, odd0));
            p2 = hn::BitCast(d16, hn::ConcatOdd(d64, even1, even0));
        };
        for (; x + n <= dstWidth; x += n) {
            hn::Vec<decltype(d16)> a, b, c, e;
            centre(s1 + 16L * x, a, b);
            centre(s2 + 16L * x, c, e);
            const auto quarters = hn::Add(hn::Add(hn::ShiftRight<2>(a), hn::ShiftRight<2>(b)),
                                          hn::Add(hn::ShiftRight<2>(c), hn::ShiftRight<2>(e)));
            const auto rest = hn::Add(hn::Add(hn::And(a, three), hn::And(b, three)),
                                      hn::Add(hn::Add(hn::And(c, three), hn::And(e, three)), round));
            hn::StoreU(hn::Add(quarters, hn::ShiftRight<2>(rest)), d16, dst + 4L * x);
        }
    }
    const long done = static_cast<long>(x) * channels;
    if constexpr (hwy::IsSigned<T>()) {
        qelDownscale4xCentreRowS16(s1 + 4 * done, s2 + 4 * done, dst + done, dstWidth - x, channels, rounding);
    } else {
        qelDownscale4xCentreRowU16(s1 + 4 * done, s2 + 4 * done, dst + done, dstWidth - x, channels, rounding);
    }
}

void Downscale4xCentreRowU16(const uint16_t* s1, const uint16_t* s2, uint16_t* dst, int dstWidth, int channels,
                             int rounding)
{
    downscale4xCentre16(s1, s2, dst, dstWidth, channels, rounding);
}

void Downscale4xCentreRowS16(const int16_t* s1, const int16_t* s2, int16_t* dst, int dstWidth, int channels,
                             int rounding)
{
    downscale4xCentre16(s1, s2, dst, dstWidth, channels, rounding);
}

// ---- bilinear template: horizontal pass of three and four channels ---------------------------

// Three- and four-channel 16-bit pixels, one destination pixel per 32-bit lane: its two source
// pixels fetched as two 4-byte words each (channels 0-1 and 2-3, or 1-2 for three), one channel
// per vector, ((1 << shift) - w) a + w b in 32 bits as the reference sums it, the channels
// stored interleaved. Four-channel pixels are 8-byte units, looked up in windows of the source
// row where the block's columns lie close (see lookUp); other blocks gather.
template <int C, typename T, typename B>
void interpRowHorzPixels16(const T* src, B* out, int dstWidth, const uint16_t* x0, const uint16_t* x1,
                           const uint16_t* wt, int shift)
{
    static_assert(sizeof(T) == 2 && sizeof(B) == 4, "16-bit samples, 32-bit sums");
    const hn::ScalableTag<int32_t> d32;
    const hn::RebindToUnsigned<decltype(d32)> du32;
    const hn::Half<decltype(du32)> duHalf;
    const hn::Repartition<uint64_t, decltype(du32)> du64;
    const hn::Rebind<uint16_t, decltype(d32)> d16;
    const hn::Rebind<B, decltype(d32)> dB;
    using V = hn::Vec<decltype(d32)>;
    using VU64 = hn::Vec<decltype(du64)>;
    const int n = static_cast<int>(hn::Lanes(d32));
    const int top = highestIndex(x0, x1, dstWidth);
    const auto* words = reinterpret_cast<const int32_t*>(src);
    const auto* units = reinterpret_cast<const uint64_t*>(src);
    const auto pixelBytes = hn::Set(d32, C * 2);
    const auto one = hn::Set(d32, 1 << shift);
    const auto halfMask = hn::Set(d32, 0xFFFF);
    auto low = [&](V v) {
        if constexpr (hwy::IsSigned<T>()) {
            return hn::ShiftRight<16>(hn::ShiftLeft<16>(v));
        } else {
            return hn::And(v, halfMask);
        }
    };
    auto high = [&](V v) {
        if constexpr (hwy::IsSigned<T>()) {
            return hn::ShiftRight<16>(v);
        } else {
            return hn::And(hn::ShiftRight<16>(v), halfMask);
        }
    };
    auto bounds = [&](int from, int count, int& first, int& last) {
        first = std::min(x0[from], x1[from]);
        last = std::max(x0[from + count - 1], x1[from + count - 1]);
    };
    RowPrefetch prefetch(src);
    int k = 0;
    for (; k + n <= dstWidth; k += n) {
        prefetch.upTo(src + static_cast<long>(std::max(x0[k + n - 1], x1[k + n - 1])) * C);
        const auto i0 = hn::PromoteTo(d32, hn::LoadU(d16, x0 + k));
        const auto i1 = hn::PromoteTo(d32, hn::LoadU(d16, x1 + k));
        const auto w = hn::PromoteTo(d32, hn::LoadU(d16, wt + k));
        const auto w0 = hn::Sub(one, w);
        auto mix = [&](V a, V b) { return hn::Add(hn::Mul(w0, a), hn::Mul(w, b)); };
        V a01, b01, a23, b23;
        bool looked = false;
        if constexpr (C == 4) {
            // Two halves of the block, a pixel per 64-bit lane: its low word channels 0-1.
            const int h = n / 2;
            int f0, l0, f1, l1;
            bounds(k, h, f0, l0);
            bounds(k + h, h, f1, l1);
            const auto u0 = hn::BitCast(du32, i0), u1 = hn::BitCast(du32, i1);
            VU64 aLo = hn::PromoteTo(du64, hn::LowerHalf(duHalf, u0));
            VU64 bLo = hn::PromoteTo(du64, hn::LowerHalf(duHalf, u1));
            VU64 aHi = hn::PromoteTo(du64, hn::UpperHalf(duHalf, u0));
            VU64 bHi = hn::PromoteTo(du64, hn::UpperHalf(duHalf, u1));
            if (h > 0 && lookUp<true>(du64, units, top, f0, l0, aLo, bLo, aLo, bLo) &&
                lookUp<true>(du64, units, top, f1, l1, aHi, bHi, aHi, bHi)) {
                a01 = hn::BitCast(d32, hn::ConcatEven(du32, hn::BitCast(du32, aHi), hn::BitCast(du32, aLo)));
                a23 = hn::BitCast(d32, hn::ConcatOdd(du32, hn::BitCast(du32, aHi), hn::BitCast(du32, aLo)));
                b01 = hn::BitCast(d32, hn::ConcatEven(du32, hn::BitCast(du32, bHi), hn::BitCast(du32, bLo)));
                b23 = hn::BitCast(d32, hn::ConcatOdd(du32, hn::BitCast(du32, bHi), hn::BitCast(du32, bLo)));
                looked = true;
            }
        }
        if (!looked) {
            const auto o0 = hn::Mul(i0, pixelBytes);
            const auto o1 = hn::Mul(i1, pixelBytes);
            const auto second = hn::Set(d32, C == 4 ? 4 : 2);
            a01 = hn::GatherOffset(d32, words, o0);
            b01 = hn::GatherOffset(d32, words, o1);
            a23 = hn::GatherOffset(d32, words, hn::Add(o0, second));
            b23 = hn::GatherOffset(d32, words, hn::Add(o1, second));
        }
        B* o = out + static_cast<long>(k) * C;
        if constexpr (C == 4) {
            hn::StoreInterleaved4(hn::BitCast(dB, mix(low(a01), low(b01))), hn::BitCast(dB, mix(high(a01), high(b01))),
                                  hn::BitCast(dB, mix(low(a23), low(b23))), hn::BitCast(dB, mix(high(a23), high(b23))),
                                  dB, o);
        } else {
            hn::StoreInterleaved3(hn::BitCast(dB, mix(low(a01), low(b01))), hn::BitCast(dB, mix(high(a01), high(b01))),
                                  hn::BitCast(dB, mix(high(a23), high(b23))), dB, o);
        }
    }
    if constexpr (hwy::IsSigned<T>()) {
        qelInterpRowHorzS16(src, out + static_cast<long>(k) * C, dstWidth - k, x0 + k, x1 + k, wt + k, shift, C);
    } else {
        qelInterpRowHorzU16(src, out + static_cast<long>(k) * C, dstWidth - k, x0 + k, x1 + k, wt + k, shift, C);
    }
}

// The widest vectors the three-channel 8-bit pass uses: each 128-bit block is served by its own
// window of the row, so only targets whose vector size is known when compiling take more than one.
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
using C3Tag = hn::ScalableTag<uint32_t>;
#else
using C3Tag = hn::Full128<uint32_t>;
#endif

// Block j of the result is the 16 bytes of src from byte 3 x0[4 j] (the block's first pixel).
template <class D8>
HWY_INLINE hn::Vec<D8> blockWindows(D8 d8, const uint8_t* src, const uint16_t* x0)
{
    if constexpr (hn::MaxLanes(d8) <= 16) {
        return hn::LoadU(d8, src + 3L * x0[0]);
    } else {
        const hn::Half<D8> dh;
        constexpr size_t kHalfPixels = hn::MaxLanes(d8) / 8;
        return hn::Combine(d8, blockWindows(dh, src, x0 + kHalfPixels), blockWindows(dh, src, x0));
    }
}

// Pixels k .. k + n - 1 (n lanes of 32 bits, four per 128-bit block) into a (from x0) and b (from
// x1) as bytes channel 0, 1, 2, 2 of each lane: every block looks its pixels up in one 16-byte
// window from its first x0 pixel. False, with nothing read, when a block's window would pass the
// last byte the tables name (x0 of its first pixel at or past `limit`); false too when a tap lies
// before the window or its three bytes pass it.
template <class DU, class V = hn::Vec<DU>>
HWY_INLINE bool c3Window(DU du, const uint8_t* src, uint32_t limit, const uint16_t* x0, const uint16_t* x1, V& a,
                         V& b)
{
    const hn::Rebind<uint16_t, DU> d16;
    const hn::Repartition<uint8_t, DU> d8;
    const auto i0 = hn::PromoteTo(du, hn::LoadU(d16, x0));
    const auto first = hn::Broadcast<0>(i0);
    if (!hn::AllTrue(du, hn::Lt(first, hn::Set(du, limit)))) {
        return false;
    }
    auto times3 = [](V v) { return hn::Add(v, hn::Add(v, v)); };
    // A tap left of the window wraps high and fails the test.
    const auto r0 = times3(hn::Sub(i0, first));
    const auto r1 = times3(hn::Sub(hn::PromoteTo(du, hn::LoadU(d16, x1)), first));
    if (!hn::AllTrue(du, hn::Lt(hn::Max(r0, r1), hn::Set(du, 14u)))) {
        return false;
    }
    // Each lane's offset into all four of its bytes, plus 0, 1, 2, 2.
    alignas(16) static constexpr uint8_t kSpread[16] = {0, 0, 0, 0, 4, 4, 4, 4, 8, 8, 8, 8, 12, 12, 12, 12};
    const auto spread = hn::LoadDup128(d8, kSpread);
    const auto steps = hn::BitCast(d8, hn::Set(du, 0x02020100u));
    const auto w = blockWindows(d8, src, x0);
    a = hn::BitCast(du, hn::TableLookupBytes(w, hn::Add(hn::TableLookupBytes(hn::BitCast(d8, r0), spread), steps)));
    b = hn::BitCast(du, hn::TableLookupBytes(w, hn::Add(hn::TableLookupBytes(hn::BitCast(d8, r1), spread), steps)));
    return true;
}

// Three-channel 8-bit pixels, sums (a << shift) + w (b - a) modulo 2^16 in 16-bit lanes as the
// reference keeps them. Two vectors of 32-bit lanes of pixels per step, each 128-bit block of
// four looked up in one window of the row (c3Window); a step that cannot be served so runs as
// groups of eight: each pixel's three bytes (and one more, unused) looked up as a 4-byte lane in
// up to four 16-byte windows of the row from the group's first byte (moved left where they
// would pass the last byte the tables name). Groups spread wider run the reference.
void interpRowHorzU8C3(const uint8_t* src, uint16_t* out, int dstWidth, const uint16_t* x0, const uint16_t* x1,
                       const uint16_t* wt, int shift)
{
    const hn::Full128<uint8_t> d8;
    const hn::Full128<uint16_t> d16;
    const hn::Full128<uint32_t> du32;
    const hn::Rebind<uint16_t, decltype(du32)> d16q;
    using VU = hn::Vec<decltype(du32)>;
    const int lastByte = 3 * highestIndex(x0, x1, dstWidth) + 2;
    const auto steps = hn::Set(du32, 0x03020100u);
    auto times3 = [](VU v) { return hn::Add(v, hn::Add(v, v)); };
    // Pixel offsets below 62 spread over the lane's bytes as offset + 0, 1, 2, 3.
    auto byteOffsets = [&](VU v) {
        const auto two = hn::Add(v, hn::ShiftLeft<8>(v));
        return hn::BitCast(d8, hn::Add(hn::Add(two, hn::ShiftLeft<16>(two)), steps));
    };
    // The pixels of outputs k .. k + 3 into a and b; false when they lie too far apart.
    auto fetch = [&](int k, VU& a, VU& b) {
        const int first = 3 * std::min(x0[k], x1[k]);
        const int last = 3 * std::max(x0[k + 3], x1[k + 3]) + 2;
        const int windows = (last - first) / 16 + 1;
        const int start = std::min(first, lastByte + 1 - 16 * windows);
        if (last < first || windows > 4 || start < 0) {
            return false;
        }
        const auto origin = hn::Set(du32, static_cast<uint32_t>(start));
        const auto b0 = hn::Sub(times3(hn::PromoteTo(du32, hn::LoadU(d16q, x0 + k))), origin);
        const auto b1 = hn::Sub(times3(hn::PromoteTo(du32, hn::LoadU(d16q, x1 + k))), origin);
        if (!hn::AllTrue(du32, hn::Lt(hn::Max(b0, b1), hn::Set(du32, static_cast<uint32_t>(16 * windows - 2))))) {
            return false;
        }
        a = hn::BitCast(du32, windowBytes(src + start, byteOffsets(b0), windows));
        b = hn::BitCast(du32, windowBytes(src + start, byteOffsets(b1), windows));
        return true;
    };
    // Per pixel: channels 0 | 1 << 8 in one 16-bit lane, channel 2 in the low byte of the other.
    auto store = [&](auto dw, auto a0, auto a1, auto b0, auto b1, int k) {
        const auto lowW = hn::Set(dw, 0x00FF);
        const auto aLow = hn::ConcatEven(dw, hn::BitCast(dw, a1), hn::BitCast(dw, a0));
        const auto aHigh = hn::ConcatOdd(dw, hn::BitCast(dw, a1), hn::BitCast(dw, a0));
        const auto bLow = hn::ConcatEven(dw, hn::BitCast(dw, b1), hn::BitCast(dw, b0));
        const auto bHigh = hn::ConcatOdd(dw, hn::BitCast(dw, b1), hn::BitCast(dw, b0));
        const auto w = hn::LoadU(dw, wt + k);
        auto mix = [&](decltype(w) p, decltype(w) q) {
            return hn::Add(hn::ShiftLeftSame(p, shift), hn::Mul(w, hn::Sub(q, p)));
        };
        hn::StoreInterleaved3(mix(hn::And(aLow, lowW), hn::And(bLow, lowW)),
                              mix(hn::ShiftRight<8>(aLow), hn::ShiftRight<8>(bLow)),
                              mix(hn::And(aHigh, lowW), hn::And(bHigh, lowW)), dw, out + 3L * k);
    };
    auto group8 = [&](int k) {
        VU a0 = hn::Zero(du32), b0 = a0, a1 = a0, b1 = a0;
        if (!fetch(k, a0, b0) || !fetch(k + 4, a1, b1)) {
            qelInterpRowHorzU8(src, out + 3L * k, 8, x0 + k, x1 + k, wt + k, shift, 3);
            return;
        }
        store(d16, a0, a1, b0, b1, k);
    };
    RowPrefetch prefetch(src);
    int k = 0;
    if (lastByte >= 15) {
        const C3Tag du;
        const int n = static_cast<int>(hn::Lanes(du));
        const auto limit = static_cast<uint32_t>((lastByte - 15) / 3 + 1);
        for (; k + 2 * n <= dstWidth; k += 2 * n) {
            prefetch.upTo(src + 3L * std::max(x0[k + 2 * n - 1], x1[k + 2 * n - 1]));
            hn::Vec<C3Tag> a0, b0, a1, b1;
            if (c3Window(du, src, limit, x0 + k, x1 + k, a0, b0) &&
                c3Window(du, src, limit, x0 + k + n, x1 + k + n, a1, b1)) {
                store(hn::Repartition<uint16_t, C3Tag>(), a0, a1, b0, b1, k);
                continue;
            }
            for (int j = 0; j < 2 * n; j += 8) {
                group8(k + j);
            }
        }
    }
    for (; k + 8 <= dstWidth; k += 8) {
        prefetch.upTo(src + 3L * std::max(x0[k + 7], x1[k + 7]));
        group8(k);
    }
    qelInterpRowHorzU8(src, out + 3L * k, dstWidth - k, x0 + k, x1 + k, wt + k, shift, 3);
}

// Four-channel 8-bit pixels, two vectors of 4-byte pixels per step (looked up in windows of the
// row, or gathered), the channels split into 16-bit lanes and summed there as (a << shift) +
// w (b - a) modulo 2^16: the reference's sum, which it keeps to 16 bits too.
void interpRowHorzU8C4(const uint8_t* src, uint16_t* out, int dstWidth, const uint16_t* x0, const uint16_t* x1,
                       const uint16_t* wt, int shift)
{
    const hn::ScalableTag<uint16_t> d16;
    const hn::Repartition<uint32_t, decltype(d16)> d32;
    const hn::RebindToSigned<decltype(d32)> di32;
    const hn::Half<decltype(d16)> dHalf;
    using VU = hn::Vec<decltype(d32)>;
    const int n = static_cast<int>(hn::Lanes(d32)); // pixels per half step
    const int top = highestIndex(x0, x1, dstWidth);
    const auto* pixels = reinterpret_cast<const uint32_t*>(src);
    const auto low = hn::Set(d16, 0x00FF);
    auto fetch = [&](int k, VU& a, VU& b) {
        const auto i0 = hn::PromoteTo(d32, hn::LoadU(dHalf, x0 + k));
        const auto i1 = hn::PromoteTo(d32, hn::LoadU(dHalf, x1 + k));
        const int first = std::min(x0[k], x1[k]);
        const int last = std::max(x0[k + n - 1], x1[k + n - 1]);
        if (!lookUp<true>(d32, pixels, top, first, last, i0, i1, a, b)) {
            // Byte offsets: the row of 4-byte pixels need not be 4-byte aligned.
            a = hn::GatherOffset(d32, pixels, hn::BitCast(di32, hn::ShiftLeft<2>(i0)));
            b = hn::GatherOffset(d32, pixels, hn::BitCast(di32, hn::ShiftLeft<2>(i1)));
        }
    };
    RowPrefetch prefetch(src);
    int k = 0;
    for (; k + 2 * n <= dstWidth; k += 2 * n) {
        prefetch.upTo(src + 4L * std::max(x0[k + 2 * n - 1], x1[k + 2 * n - 1]));
        VU a0 = hn::Zero(d32), b0 = a0, a1 = a0, b1 = a0;
        fetch(k, a0, b0);
        fetch(k + n, a1, b1);
        // Per pixel: channels 0 | 1 << 8 in one 16-bit lane, 2 | 3 << 8 in the other.
        const auto aLow = hn::ConcatEven(d16, hn::BitCast(d16, a1), hn::BitCast(d16, a0));
        const auto aHigh = hn::ConcatOdd(d16, hn::BitCast(d16, a1), hn::BitCast(d16, a0));
        const auto bLow = hn::ConcatEven(d16, hn::BitCast(d16, b1), hn::BitCast(d16, b0));
        const auto bHigh = hn::ConcatOdd(d16, hn::BitCast(d16, b1), hn::BitCast(d16, b0));
        const auto w = hn::LoadU(d16, wt + k);
        auto mix = [&](hn::Vec<decltype(d16)> p, hn::Vec<decltype(d16)> q) {
            return hn::Add(hn::ShiftLeftSame(p, shift), hn::Mul(w, hn::Sub(q, p)));
        };
        const auto r0 = mix(hn::And(aLow, low), hn::And(bLow, low));
        const auto r1 = mix(hn::ShiftRight<8>(aLow), hn::ShiftRight<8>(bLow));
        const auto r2 = mix(hn::And(aHigh, low), hn::And(bHigh, low));
        const auto r3 = mix(hn::ShiftRight<8>(aHigh), hn::ShiftRight<8>(bHigh));
        hn::StoreInterleaved4(r0, r1, r2, r3, d16, out + 4L * k);
    }
    qelInterpRowHorzU8(src, out + 4L * k, dstWidth - k, x0 + k, x1 + k, wt + k, shift, 4);
}

template <typename T, typename B, typename Ref>
void interpRowHorzChannels(const T* src, B* out, int dstWidth, const uint16_t* x0, const uint16_t* x1,
                           const uint16_t* wt, int shift, int channels, Ref ref)
{
    if constexpr (sizeof(T) == 1) {
        if (channels == 3) {
            interpRowHorzU8C3(src, out, dstWidth, x0, x1, wt, shift);
            return;
        }
        if (channels == 4) {
            interpRowHorzU8C4(src, out, dstWidth, x0, x1, wt, shift);
            return;
        }
    } else {
        if (channels == 3) {
            interpRowHorzPixels16<3>(src, out, dstWidth, x0, x1, wt, shift);
            return;
        }
        if (channels == 4) {
            interpRowHorzPixels16<4>(src, out, dstWidth, x0, x1, wt, shift);
            return;
        }
    }
    ref(src, out, dstWidth, x0, x1, wt, shift, channels);
}

void InterpRowHorzU8Pixels(const uint8_t* src, uint16_t* out, int dstWidth, const uint16_t* x0, const uint16_t* x1,
                           const uint16_t* wt, int shift, int channels)
{
    interpRowHorzChannels(src, out, dstWidth, x0, x1, wt, shift, channels, qelInterpRowHorzU8);
}

void InterpRowHorzU16Pixels(const uint16_t* src, uint32_t* out, int dstWidth, const uint16_t* x0, const uint16_t* x1,
                            const uint16_t* wt, int shift, int channels)
{
    interpRowHorzChannels(src, out, dstWidth, x0, x1, wt, shift, channels, qelInterpRowHorzU16);
}

void InterpRowHorzS16Pixels(const int16_t* src, int32_t* out, int dstWidth, const uint16_t* x0, const uint16_t* x1,
                            const uint16_t* wt, int shift, int channels)
{
    interpRowHorzChannels(src, out, dstWidth, x0, x1, wt, shift, channels, qelInterpRowHorzS16);
}

// ---- bilinear template: 32-bit samples -------------------------------------------------------

// RowPrefetch that stops at `end`, just past the row's last sample read, and goes on at `next`
// (the row the caller reads after this one, read as far; none when null): the rows after this
// one in memory may be rows the resize skips, while the next row read would start with no lines
// on the way.
// The thread remembers how far it asked for `next`: a pass of that row starts asking there,
// rather than again for lines on the way (a whole one-channel row at the first step). Two slots:
// the two-row pass leaves one hint per row; a one-row pass leaves slot 0 and clears slot 1.
class RowThenNextPrefetch {
public:
    RowThenNextPrefetch(const void* row, const void* end, const void* next, uintptr_t ahead, int slot = -1)
        : at_(reinterpret_cast<uintptr_t>(row)),
          end_(reinterpret_cast<uintptr_t>(end)),
          next_(reinterpret_cast<uintptr_t>(next)),
          nextAt_(next_),
          nextEnd_(next_ == 0 ? 0 : next_ + (end_ - at_)),
          ahead_(ahead),
          slot_(slot)
    {
        const uintptr_t row0 = at_;
        for (int i = 0; i < 2; ++i) {
            const Memo& m = memo()[i];
            if (m.row == row0 && m.upTo > row0) {
                at_ = std::min(m.upTo, end_);
            }
        }
    }
    ~RowThenNextPrefetch()
    {
        if (slot_ < 0) {
            memo()[0] = {next_, nextAt_};
            memo()[1] = {0, 0};
        } else {
            memo()[slot_] = {next_, nextAt_};
        }
    }
    // `last` is the highest byte the step reads.
    void upTo(const void* last)
    {
        const uintptr_t until = reinterpret_cast<uintptr_t>(last) + ahead_;
        for (; at_ < std::min(until, end_); at_ += 64) {
            hwy::Prefetch(reinterpret_cast<const uint8_t*>(at_));
        }
        if (until > end_ && next_ != 0) {
            for (; nextAt_ < std::min(next_ + (until - end_), nextEnd_); nextAt_ += 64) {
                hwy::Prefetch(reinterpret_cast<const uint8_t*>(nextAt_));
            }
        }
    }

private:
    struct Memo {
        uintptr_t row;
        uintptr_t upTo;
    };
    static Memo* memo()
    {
        static thread_local Memo m[2] = {{0, 0}, {0, 0}};
        return m;
    }
    uintptr_t at_;
    uintptr_t end_;
    uintptr_t next_;
    uintptr_t nextAt_;
    uintptr_t nextEnd_;
    uintptr_t ahead_;
    int slot_;
};

#if HWY_TARGET <= HWY_AVX2
// The first k below dstWidth whose tap max(x0[k], x1[k]) is at least `top`, dstWidth for none.
inline int firstReaching(const uint16_t* x0, const uint16_t* x1, int dstWidth, int top)
{
    const hn::ScalableTag<uint16_t> d16;
    const int n = static_cast<int>(hn::Lanes(d16));
    if (top <= 0) {
        return 0;
    }
    const auto below = hn::Set(d16, static_cast<uint16_t>(std::min(top - 1, 0xFFFF)));
    int k = 0;
    for (; k + n <= dstWidth; k += n) {
        const auto m = hn::Max(hn::LoadU(d16, x0 + k), hn::LoadU(d16, x1 + k));
        const intptr_t at = hn::FindFirstTrue(d16, hn::Gt(m, below));
        if (at >= 0) {
            return k + static_cast<int>(at);
        }
    }
    for (; k < dstWidth && std::max(x0[k], x1[k]) < top; ++k) {
    }
    return k;
}

// A wide step's four weights, each in a 64-bit lane.
HWY_INLINE hn::Vec<hn::Full256<uint64_t>> wideWeights32(const uint16_t* wt)
{
    const hn::Full256<uint64_t> dw;
    const hn::Rebind<uint32_t, decltype(dw)> dw32;
    const hn::Rebind<uint16_t, decltype(dw)> dw16;
    return hn::PromoteTo(dw, hn::PromoteTo(dw32, hn::LoadU(dw16, wt)));
}

// The 64-bit sums of a wide step's v-th vector of pixels (lanes / 4 of them, from pixel p) of C
// channels, w4 the step's weights.
template <int C, class DV, typename T, class VW>
HWY_INLINE hn::Vec<DV> wideSums32(DV dv, const T* src, const uint16_t* x0, const uint16_t* x1, VW w4,
                                  hn::Vec<DV> one, int p, int v)
{
    const hn::Repartition<T, DV> dv32;
    const hn::Full128<T> dq32;
    const hn::Repartition<uint64_t, DV> du;
    const hn::RebindToSigned<decltype(du)> di;
    constexpr int kPerVector = static_cast<int>(hn::MaxLanes(dv)) / 4;
    alignas(64) static constexpr int64_t kLanes[16] = {0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3};
    auto at = [&](const uint16_t* table, int q) { return hn::LoadU(dq32, src + static_cast<long>(table[q]) * C); };
    auto samples = [&](const uint16_t* table) {
        if constexpr (kPerVector == 1) {
            return hn::BitCast(dv32, hn::PromoteTo(dv, at(table, p)));
        } else {
            const hn::Full256<T> dh32;
            return hn::BitCast(dv32, hn::PromoteTo(dv, hn::Combine(dh32, at(table, p + 1), at(table, p))));
        }
    };
    // The weights of the pixels, each in the four lanes of its pixel.
    const auto lanes = hn::IndicesFromVec(du, hn::LoadU(di, kLanes + 4 * kPerVector * v));
    hn::Vec<DV> w;
    if constexpr (kPerVector == 1) {
        w = hn::BitCast(dv, hn::TableLookupLanes(w4, lanes));
    } else {
        w = hn::BitCast(dv, hn::TableLookupLanes(hn::ZeroExtendVector(du, w4), lanes));
    }
    const auto w0 = hn::BitCast(dv32, hn::Sub(one, w));
    return hn::Add(hn::MulEven(samples(x0), w0), hn::MulEven(samples(x1), hn::BitCast(dv32, w)));
}

// Pixels 0 .. of C (3 or 4) channels in steps of four while a step ends at or before `end`;
// returns the first pixel not done. 256- and 512-bit vectors: a pixel's samples widened to 64-bit
// lanes fill 256 bits, so each product lands in the lane of its sum and a pixel's sums are stored
// as computed. A three-channel pixel's fourth lane holds the next pixel's first sample: the stores
// go to increasing addresses, so the next pixel's store overwrites that sum, and `end` must leave
// out the row's last pixel and every column from the highest on (its load would pass the row).
template <int C, typename T, typename B>
HWY_INLINE int interpPixels32Wide(const T* src, B* out, int end, const uint16_t* x0, const uint16_t* x1,
                                  const uint16_t* wt, int shift, RowThenNextPrefetch& prefetch)
{
    const hn::ScalableTag<B> dv;
    const hn::Full256<B> dp;
    constexpr int kPerVector = static_cast<int>(hn::MaxLanes(dv)) / 4;
    constexpr int kStep = 4;
    const auto one = hn::Set(dv, static_cast<B>(B(1) << shift));
    int k = 0;
    for (; k + kStep <= end; k += kStep) {
        prefetch.upTo(src + static_cast<long>(std::max(x0[k + kStep - 1], x1[k + kStep - 1])) * C);
        const auto w4 = wideWeights32(wt + k);
        for (int v = 0; v < kStep / kPerVector; ++v) {
            const int p = k + v * kPerVector;
            const auto sum = wideSums32<C>(dv, src, x0, x1, w4, one, p, v);
            B* o = out + static_cast<long>(p) * C;
            if constexpr (kPerVector == 1) {
                hn::StoreU(sum, dp, o);
            } else if constexpr (C == 4) {
                hn::StoreU(sum, dv, o);
            } else {
                hn::StoreU(hn::LowerHalf(dp, sum), dp, o);
                hn::StoreU(hn::UpperHalf(dp, sum), dp, o + 3);
            }
        }
    }
    return k;
}
#endif

// One channel: the 64-bit sums ((1 << shift) - w) a + w b of a step's outputs, stored from
// `out`. The products of the even lanes and, shifted down, of the odd ones (a 32 x 32 -> 64-bit
// multiply each). With eight lanes or more the lanes come in split order (lane 2j output j, lane
// 2j + 1 output n / 2 + j), so each half is stored as it is; else the halves are interleaved.
template <typename T, class DU, typename B>
HWY_INLINE void storeSums32(DU du, hn::Vec<DU> a, hn::Vec<DU> b, hn::Vec<DU> w0, hn::Vec<DU> w, B* out)
{
    const hn::Rebind<T, DU> dT;
    const hn::Repartition<uint64_t, DU> du64;
    const hn::Repartition<B, DU> dB;
    auto odd = [&](hn::Vec<DU> v) { return hn::BitCast(dT, hn::ShiftRight<32>(hn::BitCast(du64, v))); };
    auto even = [&](hn::Vec<DU> v) { return hn::BitCast(dT, v); };
    const auto lo = hn::Add(hn::MulEven(even(a), even(w0)), hn::MulEven(even(b), even(w)));
    const auto hi = hn::Add(hn::MulEven(odd(a), odd(w0)), hn::MulEven(odd(b), odd(w)));
    if constexpr (hn::MaxLanes(du) >= 8) {
        hn::StoreU(hn::BitCast(dB, lo), dB, out);
        hn::StoreU(hn::BitCast(dB, hi), dB, out + hn::Lanes(du) / 2);
    } else {
        hn::StoreInterleaved2(hn::BitCast(dB, lo), hn::BitCast(dB, hi), dB, out);
    }
}

// One pixel of three or four 32-bit channels in 128-bit vectors: ((1 << shift) - w) a + w b of
// channels 0 and 2 in lo, of channels 1 and 3 in hi, as 64-bit lanes. A three-channel load takes
// the next pixel's first sample too.
template <typename T, class V>
HWY_INLINE void pixelSums32(const T* src, int ch, int c0, int c1, int w, int shift, V& lo, V& hi)
{
    const hn::Full128<T> dT;
    const hn::Full128<uint64_t> du64;
    const hn::DFromV<V> dB;
    auto odd = [&](hn::Vec<decltype(dT)> v) { return hn::BitCast(dT, hn::ShiftRight<32>(hn::BitCast(du64, v))); };
    const auto a = hn::LoadU(dT, src + static_cast<long>(c0) * ch);
    const auto b = hn::LoadU(dT, src + static_cast<long>(c1) * ch);
    const auto wb = hn::Set(dT, static_cast<T>(w));
    const auto wa = hn::Set(dT, static_cast<T>((1 << shift) - w));
    lo = hn::BitCast(dB, hn::Add(hn::MulEven(a, wa), hn::MulEven(b, wb)));
    hi = hn::BitCast(dB, hn::Add(hn::MulEven(odd(a), wa), hn::MulEven(odd(b), wb)));
}

// ((1 << shift) - w) a + w b in 64 bits as the reference sums it: the products of the even lanes
// and, shifted down, of the odd ones (a 32 x 32 -> 64-bit multiply each), stored interleaved.
// One channel: a vector of outputs per step, the samples looked up in windows of the row or
// gathered. Three and four channels: four pixels per step with 256- or 512-bit vectors, else one
// pixel per step in 128-bit vectors; a three-channel load takes the next pixel's first sample
// too, so the highest column and the row's last pixel (whose fourth store would pass its end) run
// the reference.
template <typename T, typename B, typename Ref>
void interpRowHorz32(const T* src, B* out, int dstWidth, const uint16_t* x0, const uint16_t* x1, const uint16_t* wt,
                     int shift, int channels, const T* next, Ref ref)
{
    int k = 0;
    if (channels == 1) {
        const hn::ScalableTag<uint32_t> du;
        const hn::Rebind<uint16_t, decltype(du)> d16;
        const int n = static_cast<int>(hn::Lanes(du));
        const int top = highestIndex(x0, x1, dstWidth);
        const auto* units = reinterpret_cast<const uint32_t*>(src);
        const auto one = hn::Set(du, 1u << shift);
        // A step gets through its lines fast: the prefetch runs farther ahead than the default.
        RowThenNextPrefetch prefetch(src, src + top + 1, next, 16384);
        // Eight lanes or more: lane 2j takes output j and lane 2j + 1 output n / 2 + j, so the
        // even lanes' sums are the first half of the outputs in order and the odd lanes' the
        // second, stored as they are.
        constexpr bool kSplit = hn::MaxLanes(du) >= 8;
        const auto lane = hn::Iota(du, 0);
        const auto split = hn::IndicesFromVec(
            du, hn::Add(hn::ShiftRight<1>(lane), hn::Mul(hn::And(lane, hn::Set(du, 1u)), hn::Set(du, n / 2))));
        auto order = [&](hn::Vec<decltype(du)> v) { return kSplit ? hn::TableLookupLanes(v, split) : v; };
        for (; k + n <= dstWidth; k += n) {
            prefetch.upTo(src + std::max(x0[k + n - 1], x1[k + n - 1]));
            const auto i0 = order(hn::PromoteTo(du, hn::LoadU(d16, x0 + k)));
            const auto i1 = order(hn::PromoteTo(du, hn::LoadU(d16, x1 + k)));
            auto a = i0, b = i1;
            tapsAt(du, units, top, x0, x1, k, i0, i1, a, b);
            const auto w = order(hn::PromoteTo(du, hn::LoadU(d16, wt + k)));
            storeSums32<T>(du, a, b, hn::Sub(one, w), w, out + k);
        }
    } else if (channels == 3 || channels == 4) {
        const hn::Full128<B> dB;
        const int ch = channels;
        const int top = highestIndex(x0, x1, dstWidth);
        const int end = ch == 3 ? dstWidth - 1 : dstWidth;
        // Four pixels a step get through the lines fast: the prefetch runs farther ahead too.
        RowThenNextPrefetch prefetch(src, src + static_cast<long>(top + 1) * ch, next, 12288);
#if HWY_TARGET <= HWY_AVX2
        if (ch == 3) {
            k = interpPixels32Wide<3>(src, out, std::min(end, firstReaching(x0, x1, dstWidth, top)), x0, x1, wt,
                                      shift, prefetch);
        } else {
            k = interpPixels32Wide<4>(src, out, end, x0, x1, wt, shift, prefetch);
        }
#endif
        for (; k < end; ++k) {
            prefetch.upTo(src + static_cast<long>(std::max(x0[k], x1[k])) * ch);
            if (ch == 3 && std::max(x0[k], x1[k]) >= top) {
                ref(src, out + 3L * k, 1, x0 + k, x1 + k, wt + k, shift, 3, nullptr);
                continue;
            }
            hn::Vec<decltype(dB)> lo, hi;
            pixelSums32(src, ch, x0[k], x1[k], wt[k], shift, lo, hi);
            hn::StoreInterleaved2(lo, hi, dB, out + static_cast<long>(k) * ch);
        }
    }
    if (channels == 1 || channels == 3 || channels == 4) {
        ref(src, out + static_cast<long>(k) * channels, dstWidth - k, x0 + k, x1 + k, wt + k, shift, channels,
            nullptr);
    } else {
        ref(src, out, dstWidth, x0, x1, wt, shift, channels, nullptr);
    }
}

void InterpRowHorzS32All(const int32_t* src, int64_t* out, int dstWidth, const uint16_t* x0, const uint16_t* x1,
                         const uint16_t* wt, int shift, int channels, const int32_t* next)
{
    interpRowHorz32(src, out, dstWidth, x0, x1, wt, shift, channels, next, qelInterpRowHorzS32);
}

void InterpRowHorzU32All(const uint32_t* src, uint64_t* out, int dstWidth, const uint16_t* x0, const uint16_t* x1,
                         const uint16_t* wt, int shift, int channels, const uint32_t* next)
{
    interpRowHorz32(src, out, dstWidth, x0, x1, wt, shift, channels, next, qelInterpRowHorzU32);
}

// lookUp of a pair in two rows at once: the window start, the lanes' offsets and the lookup
// indices are worked out once for both rows.
template <class D, class V = hn::Vec<D>>
HWY_INLINE bool lookUpRows(D d, const hn::TFromD<D>* s0, const hn::TFromD<D>* s1, int top, int first, int last, V i0,
                           V i1, V& a0, V& b0, V& a1, V& b1)
{
    using U = hn::TFromD<D>;
    const hn::RebindToSigned<D> di;
    const int n = static_cast<int>(hn::Lanes(d));
    int start, windows;
    V r0, r1;
    if (!lookUpWindows(d, top, first, last, i0, i1, start, windows, r0, r1)) {
        return false;
    }
    const auto cap = hn::Set(d, static_cast<U>(n - 1));
    const auto width = hn::Set(d, static_cast<U>(n));
    auto lanes = [&](V rel) { return hn::IndicesFromVec(d, hn::BitCast(di, hn::Min(rel, cap))); };
    auto l0 = lanes(r0);
    auto l1 = lanes(r1);
    auto w = hn::LoadU(d, s0 + start);
    auto v = hn::LoadU(d, s1 + start);
    a0 = hn::TableLookupLanes(w, l0);
    b0 = hn::TableLookupLanes(w, l1);
    a1 = hn::TableLookupLanes(v, l0);
    b1 = hn::TableLookupLanes(v, l1);
    for (int j = 1; j < windows; ++j) {
        r0 = hn::Sub(r0, width);
        r1 = hn::Sub(r1, width);
        const auto m0 = hn::Lt(r0, width);
        const auto m1 = hn::Lt(r1, width);
        l0 = lanes(r0);
        l1 = lanes(r1);
        w = hn::LoadU(d, s0 + start + j * n);
        v = hn::LoadU(d, s1 + start + j * n);
        a0 = hn::IfThenElse(m0, hn::TableLookupLanes(w, l0), a0);
        b0 = hn::IfThenElse(m1, hn::TableLookupLanes(w, l1), b0);
        a1 = hn::IfThenElse(m0, hn::TableLookupLanes(v, l0), a1);
        b1 = hn::IfThenElse(m1, hn::TableLookupLanes(v, l1), b1);
    }
    return true;
}

// The one-channel pass of interpRowHorz32 over two rows in the same steps: the indices, their
// order, the weights and the window lookups' bookkeeping serve both rows.
template <typename T, typename B, typename Ref>
void interpRowsHorz32(const T* src0, const T* src1, B* out0, B* out1, int dstWidth, const uint16_t* x0,
                      const uint16_t* x1, const uint16_t* wt, int shift, const T* next0, const T* next1, Ref ref)
{
    const hn::ScalableTag<uint32_t> du;
    const hn::Rebind<uint16_t, decltype(du)> d16;
    const hn::RebindToSigned<decltype(du)> di;
    const int n = static_cast<int>(hn::Lanes(du));
    const int top = highestIndex(x0, x1, dstWidth);
    const auto* units0 = reinterpret_cast<const uint32_t*>(src0);
    const auto* units1 = reinterpret_cast<const uint32_t*>(src1);
    const auto one = hn::Set(du, 1u << shift);
    // Each row's prefetch goes on into the row read after it with the same tables.
    RowThenNextPrefetch prefetch0(src0, src0 + top + 1, next0, 16384, 0);
    RowThenNextPrefetch prefetch1(src1, src1 + top + 1, next1, 16384, 1);
    constexpr bool kSplit = hn::MaxLanes(du) >= 8;
    const auto lane = hn::Iota(du, 0);
    const auto split = hn::IndicesFromVec(
        du, hn::Add(hn::ShiftRight<1>(lane), hn::Mul(hn::And(lane, hn::Set(du, 1u)), hn::Set(du, n / 2))));
    auto order = [&](hn::Vec<decltype(du)> v) { return kSplit ? hn::TableLookupLanes(v, split) : v; };
    int k = 0;
    for (; k + n <= dstWidth; k += n) {
        const int last = std::max(x0[k + n - 1], x1[k + n - 1]);
        prefetch0.upTo(src0 + last);
        prefetch1.upTo(src1 + last);
        const auto i0 = order(hn::PromoteTo(du, hn::LoadU(d16, x0 + k)));
        const auto i1 = order(hn::PromoteTo(du, hn::LoadU(d16, x1 + k)));
        auto a0 = i0, b0 = i1, a1 = i0, b1 = i1;
        if (!lookUpRows(du, units0, units1, top, std::min(x0[k], x1[k]), last, i0, i1, a0, b0, a1, b1)) {
            a0 = hn::GatherIndex(du, units0, hn::BitCast(di, i0));
            b0 = hn::GatherIndex(du, units0, hn::BitCast(di, i1));
            a1 = hn::GatherIndex(du, units1, hn::BitCast(di, i0));
            b1 = hn::GatherIndex(du, units1, hn::BitCast(di, i1));
        }
        const auto w = order(hn::PromoteTo(du, hn::LoadU(d16, wt + k)));
        const auto w0 = hn::Sub(one, w);
        storeSums32<T>(du, a0, b0, w0, w, out0 + k);
        storeSums32<T>(du, a1, b1, w0, w, out1 + k);
    }
    ref(src0, out0 + k, dstWidth - k, x0 + k, x1 + k, wt + k, shift, 1, nullptr);
    ref(src1, out1 + k, dstWidth - k, x0 + k, x1 + k, wt + k, shift, 1, nullptr);
}

void InterpRowsHorzS32(const int32_t* src0, const int32_t* src1, int64_t* out0, int64_t* out1, int dstWidth,
                       const uint16_t* x0, const uint16_t* x1, const uint16_t* wt, int shift, const int32_t* next0,
                       const int32_t* next1)
{
    interpRowsHorz32(src0, src1, out0, out1, dstWidth, x0, x1, wt, shift, next0, next1, qelInterpRowHorzS32);
}

void InterpRowsHorzU32(const uint32_t* src0, const uint32_t* src1, uint64_t* out0, uint64_t* out1, int dstWidth,
                       const uint16_t* x0, const uint16_t* x1, const uint16_t* wt, int shift, const uint32_t* next0,
                       const uint32_t* next1)
{
    interpRowsHorz32(src0, src1, out0, out1, dstWidth, x0, x1, wt, shift, next0, next1, qelInterpRowHorzU32);
}

// (256 A + w (B - A) + 32768) >> 16 of 64-bit lanes, as blendRows32 works it out; the low 32 bits
// of each lane hold the output.
template <typename T, class D, class V>
HWY_INLINE V blend32(D du64, V a, V b, hn::Vec<hn::Repartition<uint32_t, D>> w)
{
    const hn::Repartition<uint32_t, D> du32;
    const hn::RebindToSigned<D> di64;
    const auto d = hn::Sub(b, a);
    const auto low = hn::MulEven(hn::BitCast(du32, d), w);
    const auto high = hn::ShiftLeft<32>(hn::MulEven(hn::BitCast(du32, hn::ShiftRight<32>(d)), w));
    const auto v = hn::Add(hn::Add(hn::ShiftLeft<8>(a), hn::Add(low, high)), hn::Set(du64, 32768u));
    if constexpr (hwy::IsSigned<T>()) {
        return hn::BitCast(du64, hn::ShiftRight<16>(hn::BitCast(di64, v)));
    } else {
        return hn::ShiftRight<16>(v);
    }
}

#if HWY_TARGET <= HWY_AVX2
// The four-channel steps of interpPixels32Wide with each sum blended at once with row0's and the
// outputs narrowed to 32 bits, two vectors of sums to one of outputs. Returns the first pixel
// not done.
template <bool Stream, typename T, typename B>
HWY_INLINE int interpBlendPixels32Wide(const T* src, const B* row0, T* dst, int dstWidth, const uint16_t* x0,
                                       const uint16_t* x1, const uint16_t* wt, int shift, int weight,
                                       RowThenNextPrefetch& prefetch)
{
    const hn::ScalableTag<B> dv;
    const hn::Repartition<uint64_t, decltype(dv)> du;
    const hn::Repartition<uint32_t, decltype(dv)> du32;
    const hn::Repartition<T, decltype(dv)> dv32;
    constexpr int kPerVector = static_cast<int>(hn::MaxLanes(dv)) / 4;
    constexpr int kStep = 4;
    constexpr int kVectors = kStep / kPerVector;
    static_assert(kVectors % 2 == 0, "pairs of sum vectors make the output vectors");
    const auto one = hn::Set(dv, static_cast<B>(B(1) << shift));
    const auto wy = hn::Set(du32, static_cast<uint32_t>(weight));
    int k = 0;
    for (; k + kStep <= dstWidth; k += kStep) {
        prefetch.upTo(src + static_cast<long>(std::max(x0[k + kStep - 1], x1[k + kStep - 1])) * 4);
        const auto w4 = wideWeights32(wt + k);
        hn::Vec<decltype(du)> out[kVectors];
        for (int v = 0; v < kVectors; ++v) {
            const int p = k + v * kPerVector;
            const auto sum = wideSums32<4>(dv, src, x0, x1, w4, one, p, v);
            const auto a = hn::LoadU(du, reinterpret_cast<const uint64_t*>(row0) + 4L * p);
            out[v] = blend32<T>(du, a, hn::BitCast(du, sum), wy);
        }
        for (int v = 0; v < kVectors; v += 2) {
            const auto o = hn::BitCast(dv32, hn::ConcatEven(du32, hn::BitCast(du32, out[v + 1]),
                                                            hn::BitCast(du32, out[v])));
            storeRow<Stream>(o, dv32, dst + 4L * (k + v * kPerVector));
        }
    }
    return k;
}
#endif

// Four channels: one pixel a step in 128-bit vectors (the channels' sums in two vectors of 64-bit
// lanes, interleaved back to channel order before the blend), or the wide steps where the
// vectors have 256 bits or more; streamed where the destination row starts on a line.
template <typename T, typename B, typename Ref>
void interpBlendRow32C4(const T* src, const B* row0, T* dst, int dstWidth, const uint16_t* x0, const uint16_t* x1,
                        const uint16_t* wt, int shift, int weight, bool stream, const T* next, Ref ref)
{
    const int top = highestIndex(x0, x1, dstWidth);
    RowThenNextPrefetch prefetch(src, src + static_cast<long>(top + 1) * 4, next, 12288);
    int k = 0;
#if HWY_TARGET <= HWY_AVX2
    if (kCanStream && stream && reinterpret_cast<uintptr_t>(dst) % 64 == 0) {
        k = interpBlendPixels32Wide<kCanStream>(src, row0, dst, dstWidth, x0, x1, wt, shift, weight, prefetch);
    } else {
        k = interpBlendPixels32Wide<false>(src, row0, dst, dstWidth, x0, x1, wt, shift, weight, prefetch);
    }
#else
    (void)stream;
    const hn::Full128<T> dT;
    const hn::Full128<uint64_t> du64;
    const hn::Full128<uint32_t> du32;
    const auto wy = hn::Set(du32, static_cast<uint32_t>(weight));
    const auto* sums = reinterpret_cast<const uint64_t*>(row0);
    for (; k < dstWidth; ++k) {
        prefetch.upTo(src + static_cast<long>(std::max(x0[k], x1[k])) * 4);
        hn::Vec<decltype(du64)> lo, hi;
        pixelSums32(src, 4, x0[k], x1[k], wt[k], shift, lo, hi);
        const auto r01 = blend32<T>(du64, hn::LoadU(du64, sums + 4L * k), hn::InterleaveLower(du64, lo, hi), wy);
        const auto r23 = blend32<T>(du64, hn::LoadU(du64, sums + 4L * k + 2), hn::InterleaveUpper(du64, lo, hi), wy);
        hn::StoreU(hn::BitCast(dT, hn::ConcatEven(du32, hn::BitCast(du32, r23), hn::BitCast(du32, r01))), dT,
                   dst + 4L * k);
    }
#endif
    ref(src, row0 + 4L * k, dst + 4L * k, dstWidth - k, x0 + k, x1 + k, wt + k, shift, weight, false, nullptr);
}

void InterpBlendRowS32C4(const int32_t* src, const int64_t* row0, int32_t* dst, int dstWidth, const uint16_t* x0,
                         const uint16_t* x1, const uint16_t* wt, int shift, int weight, bool stream,
                         const int32_t* next)
{
    interpBlendRow32C4(src, row0, dst, dstWidth, x0, x1, wt, shift, weight, stream, next, qelInterpBlendRowS32C4);
}

void InterpBlendRowU32C4(const uint32_t* src, const uint64_t* row0, uint32_t* dst, int dstWidth, const uint16_t* x0,
                         const uint16_t* x1, const uint16_t* wt, int shift, int weight, bool stream,
                         const uint32_t* next)
{
    interpBlendRow32C4(src, row0, dst, dstWidth, x0, x1, wt, shift, weight, stream, next, qelInterpBlendRowU32C4);
}

// v = 256 A + w (B - A) modulo 2^64, which is the reference's sum wherever it does not overflow:
// w (B - A) from the two 32-bit halves of the difference, (v + 32768) >> 16 (arithmetic for
// s32), the low 32 bits kept as the reference's conversion does. With Stream the whole lines of
// the row are written past the caches.
template <bool Stream, typename T, typename B>
void blendRows32(const B* row0, const B* row1, T* dst, int count, int weight)
{
    const hn::ScalableTag<uint64_t> du64;
    const hn::Repartition<uint32_t, decltype(du64)> du32;
    const hn::Repartition<T, decltype(du64)> dT;
    const int n = static_cast<int>(hn::Lanes(du64));
    const auto w = hn::Set(du32, static_cast<uint32_t>(weight));
    auto blend = [&](const B* p0, const B* p1) {
        const auto a = hn::LoadU(du64, reinterpret_cast<const uint64_t*>(p0));
        const auto b = hn::LoadU(du64, reinterpret_cast<const uint64_t*>(p1));
        return hn::BitCast(du32, blend32<T>(du64, a, b, w));
    };
    auto ref = [&](int at, int len) {
        if constexpr (hwy::IsSigned<T>()) {
            qelBlendRowsS32(row0 + at, row1 + at, dst + at, len, weight);
        } else {
            qelBlendRowsU32(row0 + at, row1 + at, dst + at, len, weight);
        }
    };
    constexpr bool kStream = Stream && kCanStream;
    int from = 0, to = count;
    if constexpr (kStream) {
        qel::streamedSpan(dst, count, from, to);
    }
    ref(0, from);
    int j = from;
    for (; j + 2 * n <= to; j += 2 * n) {
        const auto lo = blend(row0 + j, row1 + j);
        const auto hi = blend(row0 + j + n, row1 + j + n);
        const auto v = hn::BitCast(dT, hn::ConcatEven(du32, hi, lo));
        storeRow<kStream>(v, dT, dst + j);
    }
    ref(j, count - j);
}

void BlendRowsS32(const int64_t* row0, const int64_t* row1, int32_t* dst, int count, int weight)
{
    blendRows32<false>(row0, row1, dst, count, weight);
}

void BlendRowsU32(const uint64_t* row0, const uint64_t* row1, uint32_t* dst, int count, int weight)
{
    blendRows32<false>(row0, row1, dst, count, weight);
}

void BlendRowsStreamS32(const int64_t* row0, const int64_t* row1, int32_t* dst, int count, int weight)
{
    blendRows32<true>(row0, row1, dst, count, weight);
}

void BlendRowsStreamU32(const uint64_t* row0, const uint64_t* row1, uint32_t* dst, int count, int weight)
{
    blendRows32<true>(row0, row1, dst, count, weight);
}

// ---- 12-bit gray bilinear ---------------------------------------------------------------------

// Sixteen outputs per step: the bytes of both taps looked up in up to four 16-byte windows of
// the row from the step's first column (moved left where they would pass the highest column
// named), widened to 32-bit lanes, ((1 << bits) - w) a + w b modulo 2^32 as the reference sums
// it. Steps spread wider (or tables that do not rise) run the reference.
void HorzPassU8ToU32(const uint8_t* src, uint32_t* out, int count, const uint16_t* x0, const uint16_t* x1,
                     const uint16_t* wt, int bits)
{
    const hn::Full128<uint8_t> d8;
    const hn::Full128<uint16_t> d16;
    const hn::CappedTag<uint32_t, 16> d32;
    const hn::Rebind<uint8_t, decltype(d32)> d8n;
    const hn::Rebind<uint16_t, decltype(d32)> d16n;
    const int n = static_cast<int>(hn::Lanes(d32));
    const int top = highestIndex(x0, x1, count);
    const auto one = hn::Set(d32, 1u << bits);
    alignas(16) uint8_t bytesA[16];
    alignas(16) uint8_t bytesB[16];
    RowPrefetch prefetch(src);
    int k = 0;
    for (; k + 16 <= count; k += 16) {
        const int first = std::min(x0[k], x1[k]);
        const int last = std::max(x0[k + 15], x1[k + 15]);
        prefetch.upTo(src + last);
        const int windows = (last - first) / 16 + 1;
        const int start = std::min(first, top + 1 - 16 * windows);
        if (last < first || windows > 4 || start < 0) {
            qelHorzPassU8ToU32(src, out + k, 16, x0 + k, x1 + k, wt + k, bits);
            continue;
        }
        const auto origin = hn::Set(d16, static_cast<uint16_t>(start));
        const auto a0 = hn::Sub(hn::LoadU(d16, x0 + k), origin), a1 = hn::Sub(hn::LoadU(d16, x0 + k + 8), origin);
        const auto b0 = hn::Sub(hn::LoadU(d16, x1 + k), origin), b1 = hn::Sub(hn::LoadU(d16, x1 + k + 8), origin);
        const auto reach = hn::Max(hn::Max(a0, a1), hn::Max(b0, b1));
        if (!hn::AllTrue(d16, hn::Lt(reach, hn::Set(d16, static_cast<uint16_t>(16 * windows))))) {
            qelHorzPassU8ToU32(src, out + k, 16, x0 + k, x1 + k, wt + k, bits);
            continue;
        }
        // Offsets below 64 as bytes, in order: the low byte of each 16-bit lane.
        const auto ia = hn::ConcatEven(d8, hn::BitCast(d8, a1), hn::BitCast(d8, a0));
        const auto ib = hn::ConcatEven(d8, hn::BitCast(d8, b1), hn::BitCast(d8, b0));
        hn::Store(windowBytes(src + start, ia, windows), d8, bytesA);
        hn::Store(windowBytes(src + start, ib, windows), d8, bytesB);
        for (int j = 0; j < 16; j += n) {
            const auto a = hn::PromoteTo(d32, hn::LoadU(d8n, bytesA + j));
            const auto b = hn::PromoteTo(d32, hn::LoadU(d8n, bytesB + j));
            const auto w = hn::PromoteTo(d32, hn::LoadU(d16n, wt + k + j));
            hn::StoreU(hn::Add(hn::Mul(hn::Sub(one, w), a), hn::Mul(w, b)), d32, out + k + j);
        }
    }
    qelHorzPassU8ToU32(src, out + k, count - k, x0 + k, x1 + k, wt + k, bits);
}

// (w0 row0 + w1 row1) >> 24 in 32-bit lanes modulo 2^32, as the reference; the result is a byte.
// With Stream, where the target streams stores of 16 bytes or more, the row's whole lines are
// written past the caches.
template <bool Stream>
void blendRowsU32ToU8(const uint32_t* row0, const uint32_t* row1, uint8_t* out, int count, int a)
{
    const hn::ScalableTag<uint32_t> d32;
    const hn::Rebind<uint8_t, decltype(d32)> d8;
    const int n = static_cast<int>(hn::Lanes(d32));
    const auto w1 = hn::Set(d32, static_cast<uint32_t>(a));
    const auto w0 = hn::Set(d32, 4096u - static_cast<uint32_t>(a));
    constexpr bool kStream = Stream && kCanStream && hn::MaxLanes(decltype(d8)()) >= 16;
    int from = 0, to = count;
    if constexpr (kStream) {
        qel::streamedSpan(out, count, from, to);
    }
    qelBlendRowsU32ToU8(row0, row1, out, from, a);
    int k = from;
    for (; k + n <= to; k += n) {
        const auto v = hn::Add(hn::Mul(w0, hn::LoadU(d32, row0 + k)), hn::Mul(w1, hn::LoadU(d32, row1 + k)));
        const auto bytes = hn::TruncateTo(d8, hn::ShiftRight<24>(v));
        storeRow<kStream>(bytes, d8, out + k);
    }
    qelBlendRowsU32ToU8(row0 + k, row1 + k, out + k, count - k, a);
}

void BlendRowsU32ToU8(const uint32_t* row0, const uint32_t* row1, uint8_t* out, int count, int a)
{
    blendRowsU32ToU8<false>(row0, row1, out, count, a);
}

void BlendRowsStreamU32ToU8(const uint32_t* row0, const uint32_t* row1, uint8_t* out, int count, int a)
{
    blendRowsU32ToU8<true>(row0, row1, out, count, a);
}

// (4096 - a) row0 + a row1 in 32-bit lanes modulo 2^32, a vector of source bytes at a time.
void BlendSourceRowsU8ToU32(const uint8_t* row0, const uint8_t* row1, uint32_t* out, int count, int a)
{
    const hn::ScalableTag<uint32_t> d32;
    const hn::Rebind<uint8_t, decltype(d32)> d8;
    const int n = static_cast<int>(hn::Lanes(d32));
    const auto w1 = hn::Set(d32, static_cast<uint32_t>(a));
    const auto w0 = hn::Set(d32, 4096u - static_cast<uint32_t>(a));
    int x = 0;
    for (; x + n <= count; x += n) {
        const auto p = hn::PromoteTo(d32, hn::LoadU(d8, row0 + x));
        const auto q = hn::PromoteTo(d32, hn::LoadU(d8, row1 + x));
        hn::StoreU(hn::Add(hn::Mul(w0, p), hn::Mul(w1, q)), d32, out + x);
    }
    qelBlendSourceRowsU8ToU32(row0 + x, row1 + x, out + x, count - x, a);
}

// ((4096 - w) v[x0] + w v[x1]) >> 24 modulo 2^32: the sums looked up as 4-byte units in windows
// of the row (see lookUp) or gathered.
void InterpRowHorzU32ToU8(const uint32_t* src, uint8_t* dst, int dstWidth, const uint16_t* x0, const uint16_t* x1,
                          const uint16_t* wt)
{
    const hn::ScalableTag<uint32_t> du;
    const hn::Rebind<uint16_t, decltype(du)> d16;
    const hn::Rebind<uint8_t, decltype(du)> d8;
    const int n = static_cast<int>(hn::Lanes(du));
    const int top = highestIndex(x0, x1, dstWidth);
    const auto one = hn::Set(du, 4096u);
    RowPrefetch prefetch(src);
    int k = 0;
    for (; k + n <= dstWidth; k += n) {
        prefetch.upTo(src + std::max(x0[k + n - 1], x1[k + n - 1]));
        const auto i0 = hn::PromoteTo(du, hn::LoadU(d16, x0 + k));
        const auto i1 = hn::PromoteTo(du, hn::LoadU(d16, x1 + k));
        auto a = i0, b = i1;
        tapsAt(du, src, top, x0, x1, k, i0, i1, a, b);
        const auto w = hn::PromoteTo(du, hn::LoadU(d16, wt + k));
        const auto v = hn::Add(hn::Mul(hn::Sub(one, w), a), hn::Mul(w, b));
        hn::StoreU(hn::TruncateTo(d8, hn::ShiftRight<24>(v)), d8, dst + k);
    }
    qelInterpRowHorzU32ToU8(src, dst + k, dstWidth - k, x0 + k, x1 + k, wt + k);
}

// Block q of the result: the 16 bytes that end with pixel x[4 q] + 1 of a row of three-channel
// 16-bit pixels (both taps of an output whose x1 is x0 + 1, after four bytes of pixel x0 - 1).
template <class D8>
HWY_INLINE hn::Vec<D8> tapPairWindows(D8 d8, const uint8_t* row, const uint16_t* x)
{
    if constexpr (hn::MaxLanes(d8) <= 16) {
        return hn::LoadU(d8, row + (6L * x[0] - 4));
    } else {
        const hn::Half<D8> dh;
        constexpr size_t kHalfBlocks = hn::MaxLanes(d8) / 32;
        return hn::Combine(d8, tapPairWindows(dh, row, x + 4 * kHalfBlocks), tapPairWindows(dh, row, x));
    }
}

// Each 128-bit block of v holds 12 bytes of output, then 4 of junk; blocks stored 12 bytes apart
// in ascending order, so each overwrites the junk of the one before (the last one's lands past
// the 12 bytes per block).
template <class D8>
HWY_INLINE void storeBlocks12(D8 d8, hn::Vec<D8> v, uint8_t* out)
{
    if constexpr (hn::MaxLanes(d8) <= 16) {
        hn::StoreU(v, d8, out);
    } else {
        const hn::Half<D8> dh;
        storeBlocks12(dh, hn::LowerHalf(dh, v), out);
        storeBlocks12(dh, hn::UpperHalf(dh, v), out + 3 * hn::MaxLanes(dh) / 4);
    }
}

// Outputs k .. k + n - 1 where every x1 is x0 + 1 and x0 is not 0: four vectors of windows
// (block q of vector j from output 4 q + j) turned by a 4 x 4 transpose of 32-bit lanes within
// blocks into the pixels' 4-byte units 0, 1 and 2 with lane i from output k + i. `pastEnd`: the
// row has room for 4 bytes of junk after these outputs. False, with nothing written, where a
// step does not qualify.
template <class DU>
HWY_INLINE bool c3PairStep(DU du, const uint16_t* src, uint8_t* dst, const uint16_t* x0, const uint16_t* x1,
                           const uint16_t* wt, int k, bool pastEnd)
{
    const hn::Rebind<uint16_t, DU> d16;
    const hn::Rebind<uint8_t, DU> d8;
    const hn::Repartition<uint8_t, DU> db;
    const hn::Repartition<uint64_t, DU> d64;
    using V = hn::Vec<DU>;
    const auto j0 = hn::LoadU(d16, x0 + k);
    const auto fits = hn::And(hn::Eq(hn::LoadU(d16, x1 + k), hn::Add(j0, hn::Set(d16, 1))),
                              hn::Ne(j0, hn::Zero(d16)));
    if (!hn::AllTrue(d16, fits)) {
        return false;
    }
    const auto* row = reinterpret_cast<const uint8_t*>(src);
    const V v0 = hn::BitCast(du, tapPairWindows(db, row, x0 + k));
    const V v1 = hn::BitCast(du, tapPairWindows(db, row, x0 + k + 1));
    const V v2 = hn::BitCast(du, tapPairWindows(db, row, x0 + k + 2));
    const V v3 = hn::BitCast(du, tapPairWindows(db, row, x0 + k + 3));
    const auto t0 = hn::BitCast(d64, hn::InterleaveLower(du, v0, v1));
    const auto t1 = hn::BitCast(d64, hn::InterleaveLower(du, v2, v3));
    const auto t2 = hn::BitCast(d64, hn::InterleaveUpper(du, v0, v1));
    const auto t3 = hn::BitCast(d64, hn::InterleaveUpper(du, v2, v3));
    const V g1 = hn::BitCast(du, hn::InterleaveUpper(d64, t0, t1)); // a0 | a1 << 16
    const V g2 = hn::BitCast(du, hn::InterleaveLower(d64, t2, t3)); // a2 | b0 << 16
    const V g3 = hn::BitCast(du, hn::InterleaveUpper(d64, t2, t3)); // b1 | b2 << 16
    const auto low = hn::Set(du, 0xFFFFu);
    const auto w = hn::PromoteTo(du, hn::LoadU(d16, wt + k));
    const auto half = hn::Set(du, 32768u);
    // 256 a + w (b - a) + 32768 modulo 2^32: the reference's sum; its byte 2 is the output.
    auto mix = [&](V a, V b) { return hn::Add(hn::Add(hn::ShiftLeft<8>(a), hn::Mul(w, hn::Sub(b, a))), half); };
    const V m0 = mix(hn::And(g1, low), hn::ShiftRight<16>(g2));
    const V m1 = mix(hn::ShiftRight<16>(g1), hn::And(g3, low));
    const V m2 = mix(hn::And(g2, low), hn::ShiftRight<16>(g3));
    if (pastEnd) {
        // Each lane to its pixel's three bytes, then each block's four pixels to its low 12 bytes.
        const V pixel = hn::Or(hn::Or(hn::And(hn::ShiftRight<16>(m0), hn::Set(du, 0xFFu)),
                                      hn::And(hn::ShiftRight<8>(m1), hn::Set(du, 0xFF00u))),
                               hn::And(m2, hn::Set(du, 0xFF0000u)));
        alignas(16) static constexpr uint8_t kPack[16] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 15, 15, 15, 15};
        storeBlocks12(db, hn::TableLookupBytes(hn::BitCast(db, pixel), hn::LoadDup128(db, kPack)), dst + 3L * k);
    } else {
        hn::StoreInterleaved3(hn::TruncateTo(d8, hn::ShiftRight<16>(m0)), hn::TruncateTo(d8, hn::ShiftRight<16>(m1)),
                              hn::TruncateTo(d8, hn::ShiftRight<16>(m2)), d8, dst + 3L * k);
    }
    return true;
}

// Three-channel pixels of 16-bit sums, a vector of destination columns per step. Where every x1
// is x0 + 1 (a reduction's inner columns), each output's 12 bytes come from one 16-byte load
// (c3PairStep); other steps gather each pixel's channels 0 | 1 << 16 and 1 | 2 << 16 as two
// 4-byte units (at byte 6 x and 6 x + 2, both inside the pixel), or both pixels' 12 bytes as
// three units from byte 6 x0; then ((256 - w) a + w b + 32768) >> 16 per channel in 32-bit lanes.
void InterpRowHorzRoundU8C3(const uint16_t* src, uint8_t* dst, int dstWidth, const uint16_t* x0,
                            const uint16_t* x1, const uint16_t* wt)
{
    const C3Tag dc;
    const int nc = static_cast<int>(hn::Lanes(dc));
    const hn::ScalableTag<uint32_t> du;
    const hn::RebindToSigned<decltype(du)> di;
    const hn::Rebind<uint16_t, decltype(du)> d16;
    const hn::Rebind<uint8_t, decltype(du)> d8;
    using V = hn::Vec<decltype(du)>;
    const int n = static_cast<int>(hn::Lanes(du));
    const auto* units = reinterpret_cast<const uint32_t*>(src);
    const auto six = hn::Set(du, 6u);
    const auto two = hn::Set(du, 2u);
    const auto low = hn::Set(du, 0xFFFFu);
    const auto one = hn::Set(du, 256u);
    const auto half = hn::Set(du, 32768u);
    const auto four = hn::Set(du, 4u);
    const auto eight = hn::Set(du, 8u);
    const auto next = hn::Set(du, 1u);
    auto fetch = [&](V x, V& c0, V& c1, V& c2) {
        const auto at = hn::Mul(x, six);
        const auto g01 = hn::GatherOffset(du, units, hn::BitCast(di, at));
        const auto g12 = hn::GatherOffset(du, units, hn::BitCast(di, hn::Add(at, two)));
        c0 = hn::And(g01, low);
        c1 = hn::ShiftRight<16>(g01);
        c2 = hn::ShiftRight<16>(g12);
    };
    auto gatherStep = [&](int k) {
        V a0, a1, a2, b0, b1, b2;
        const auto i0 = hn::PromoteTo(du, hn::LoadU(d16, x0 + k));
        const auto i1 = hn::PromoteTo(du, hn::LoadU(d16, x1 + k));
        if (hn::AllTrue(du, hn::Eq(i1, hn::Add(i0, next)))) {
            const auto at = hn::Mul(i0, six);
            const auto g0 = hn::GatherOffset(du, units, hn::BitCast(di, at));
            const auto g1 = hn::GatherOffset(du, units, hn::BitCast(di, hn::Add(at, four)));
            const auto g2 = hn::GatherOffset(du, units, hn::BitCast(di, hn::Add(at, eight)));
            a0 = hn::And(g0, low);
            a1 = hn::ShiftRight<16>(g0);
            a2 = hn::And(g1, low);
            b0 = hn::ShiftRight<16>(g1);
            b1 = hn::And(g2, low);
            b2 = hn::ShiftRight<16>(g2);
        } else {
            fetch(i0, a0, a1, a2);
            fetch(i1, b0, b1, b2);
        }
        const auto w = hn::PromoteTo(du, hn::LoadU(d16, wt + k));
        const auto w0 = hn::Sub(one, w);
        auto mix = [&](V a, V b) {
            return hn::TruncateTo(d8, hn::ShiftRight<16>(hn::Add(hn::Add(hn::Mul(w0, a), hn::Mul(w, b)), half)));
        };
        hn::StoreInterleaved3(mix(a0, b0), mix(a1, b1), mix(a2, b2), d8, dst + 3L * k);
    };
    int k = 0;
    for (; k + nc <= dstWidth; k += nc) {
        if (c3PairStep(dc, src, dst, x0, x1, wt, k, k + nc + 2 <= dstWidth)) {
            continue;
        }
        if (nc == n) {
            gatherStep(k);
        } else {
            qelInterpRowHorzRoundU8C3(src, dst + 3L * k, nc, x0 + k, x1 + k, wt + k);
        }
    }
    for (; k + n <= dstWidth; k += n) {
        gatherStep(k);
    }
    qelInterpRowHorzRoundU8C3(src, dst + 3L * k, dstWidth - k, x0 + k, x1 + k, wt + k);
}

// ---- float bilinear --------------------------------------------------------------------------

// a + wx (b - a) with each operation rounded by itself, in the reference's order. The samples are
// 4-byte units looked up in one vector of the row from the step's first x0 column (moved left
// where it would pass the last output's taps, which the reference reads) while every tap lies
// within it (a loop without calls); from the first step that does not fit on, in more windows
// (see lookUp) or gathered.
void InterpRowHorzF32(const float* src, float* out, const uint16_t* x0, const uint16_t* x1, const float* wx,
                      int width)
{
    const hn::ScalableTag<uint32_t> du;
    const hn::RebindToSigned<decltype(du)> di;
    const hn::Rebind<float, decltype(du)> df;
    const hn::Rebind<uint16_t, decltype(du)> d16;
    const int n = static_cast<int>(hn::Lanes(du));
    const auto* units = reinterpret_cast<const uint32_t*>(src);
    auto mix = [&](hn::Vec<decltype(du)> a, hn::Vec<decltype(du)> b, int k) {
        const auto fa = hn::BitCast(df, a);
        const auto t = hn::Mul(hn::LoadU(df, wx + k), hn::Sub(hn::BitCast(df, b), fa));
        hn::StoreU(hn::Add(fa, t), df, out + k);
    };
    RowPrefetch prefetch(src);
    const auto lanes = hn::Set(du, static_cast<uint32_t>(n));
    int k = 0;
    if (width >= n) {
        const int lastStart = std::max(x0[width - 1], x1[width - 1]) + 1 - n;
        for (; k + n <= width; k += n) {
            const int start = std::min(static_cast<int>(x0[k]), lastStart);
            if (start < 0) {
                break;
            }
            // A tap left of start wraps high and fails the test.
            const auto origin = hn::Set(du, static_cast<uint32_t>(start));
            const auto r0 = hn::Sub(hn::PromoteTo(du, hn::LoadU(d16, x0 + k)), origin);
            const auto r1 = hn::Sub(hn::PromoteTo(du, hn::LoadU(d16, x1 + k)), origin);
            if (!hn::AllTrue(du, hn::Lt(hn::Max(r0, r1), lanes))) {
                break;
            }
            prefetch.upTo(src + start + n - 1);
            const auto w = hn::LoadU(du, units + start);
            mix(hn::TableLookupLanes(w, hn::IndicesFromVec(du, hn::BitCast(di, r0))),
                hn::TableLookupLanes(w, hn::IndicesFromVec(du, hn::BitCast(di, r1))), k);
        }
    }
    const int top = k + n <= width ? highestIndex(x0 + k, x1 + k, width - k) : 0;
    for (; k + n <= width; k += n) {
        prefetch.upTo(src + std::max(x0[k + n - 1], x1[k + n - 1]));
        const auto i0 = hn::PromoteTo(du, hn::LoadU(d16, x0 + k));
        const auto i1 = hn::PromoteTo(du, hn::LoadU(d16, x1 + k));
        auto a = i0, b = i1;
        tapsAt(du, units, top, x0, x1, k, i0, i1, a, b);
        mix(a, b, k);
    }
    qelInterpRowHorzF32(src, out + k, x0 + k, x1 + k, wx + k, width - k);
}

// (1 - wy) row0 + wy row1: two products rounded, then their sum. With Stream (where the target
// has streaming stores) the whole cache lines of the row are written past the caches, the lines
// it covers only in part the ordinary way.
template <bool Stream>
void blendRowsF32(const float* row0, const float* row1, float* out, int count, float wy)
{
    const hn::ScalableTag<float> df;
    const int n = static_cast<int>(hn::Lanes(df));
    const auto w0 = hn::Set(df, 1.0f - wy);
    const auto w1 = hn::Set(df, wy);
    constexpr bool kStream = Stream && kCanStream;
    int from = 0, to = count;
    if constexpr (kStream) {
        qel::streamedSpan(out, count, from, to);
    }
    qelBlendRowsF32(row0, row1, out, from, wy);
    int k = from;
    for (; k + n <= to; k += n) {
        const auto v = hn::Add(hn::Mul(w0, hn::LoadU(df, row0 + k)), hn::Mul(w1, hn::LoadU(df, row1 + k)));
        storeRow<kStream>(v, df, out + k);
    }
    qelBlendRowsF32(row0 + k, row1 + k, out + k, count - k, wy);
}

void BlendRowsF32(const float* row0, const float* row1, float* out, int count, float wy)
{
    blendRowsF32<false>(row0, row1, out, count, wy);
}

void BlendRowsStreamF32(const float* row0, const float* row1, float* out, int count, float wy)
{
    blendRowsF32<true>(row0, row1, out, count, wy);
}

#endif // HWY_TARGET == HWY_SCALAR

} // namespace HWY_NAMESPACE
} // namespace qelgeneric
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qelgeneric {
HWY_EXPORT(SampleStrideRowU8);
HWY_EXPORT(SampleStrideRowU32);
HWY_EXPORT(SampleColumnsRowU8);
HWY_EXPORT(SampleColumnsRowU32);
HWY_EXPORT(Downscale4xCentreRowU16);
HWY_EXPORT(Downscale4xCentreRowS16);
HWY_EXPORT(InterpRowHorzU8Pixels);
HWY_EXPORT(InterpRowHorzU16Pixels);
HWY_EXPORT(InterpRowHorzS16Pixels);
HWY_EXPORT(InterpRowHorzS32All);
HWY_EXPORT(InterpRowHorzU32All);
HWY_EXPORT(InterpRowsHorzS32);
HWY_EXPORT(InterpRowsHorzU32);
HWY_EXPORT(InterpBlendRowS32C4);
HWY_EXPORT(InterpBlendRowU32C4);
HWY_EXPORT(BlendRowsS32);
HWY_EXPORT(BlendRowsU32);
HWY_EXPORT(BlendRowsStreamS32);
HWY_EXPORT(BlendRowsStreamU32);
HWY_EXPORT(HorzPassU8ToU32);
HWY_EXPORT(BlendRowsU32ToU8);
HWY_EXPORT(BlendRowsStreamU32ToU8);
HWY_EXPORT(BlendSourceRowsU8ToU32);
HWY_EXPORT(InterpRowHorzU32ToU8);
HWY_EXPORT(InterpRowHorzRoundU8C3);
HWY_EXPORT(InterpRowHorzF32);
HWY_EXPORT(BlendRowsF32);
HWY_EXPORT(BlendRowsStreamF32);
} // namespace qelgeneric

void qelSampleStrideRowU8Twin(const uint8_t* srcRow, uint8_t* out, int dstWidth, int step)
{
    HWY_DYNAMIC_DISPATCH(qelgeneric::SampleStrideRowU8)(srcRow, out, dstWidth, step);
}

void qelSampleStrideRowU32Twin(const uint32_t* srcRow, uint32_t* out, int dstWidth, int step)
{
    HWY_DYNAMIC_DISPATCH(qelgeneric::SampleStrideRowU32)(srcRow, out, dstWidth, step);
}

void qelSampleColumnsRowU8Twin(const uint8_t* srcRow, int srcWidth, uint8_t* out, int dstWidth,
                               const int32_t* columns)
{
    HWY_DYNAMIC_DISPATCH(qelgeneric::SampleColumnsRowU8)(srcRow, srcWidth, out, dstWidth, columns);
}

void qelSampleColumnsRowU32Twin(const uint32_t* srcRow, int srcWidth, uint32_t* out, int dstWidth,
                                const int32_t* columns)
{
    HWY_DYNAMIC_DISPATCH(qelgeneric::SampleColumnsRowU32)(srcRow, srcWidth, out, dstWidth, columns);
}

void qelDownscale4xCentreRowU16Twin(const uint16_t* src1, const uint16_t* src2, uint16_t* dst, int dstWidth,
                                    int channels, int rounding)
{
    HWY_DYNAMIC_DISPATCH(qelgeneric::Downscale4xCentreRowU16)(src1, src2, dst, dstWidth, channels, rounding);
}

void qelDownscale4xCentreRowS16Twin(const int16_t* src1, const int16_t* src2, int16_t* dst, int dstWidth,
                                    int channels, int rounding)
{
    HWY_DYNAMIC_DISPATCH(qelgeneric::Downscale4xCentreRowS16)(src1, src2, dst, dstWidth, channels, rounding);
}

void qelInterpRowHorzU8ChannelsTwin(const uint8_t* srcRow, uint16_t* outRow, int dstWidth, const uint16_t* x0Table,
                                    const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels)
{
    if (channels == 1) {
        qelInterpRowHorzU8Twin(srcRow, outRow, dstWidth, x0Table, x1Table, weightTable, shift, channels);
        return;
    }
    HWY_DYNAMIC_DISPATCH(qelgeneric::InterpRowHorzU8Pixels)(srcRow, outRow, dstWidth, x0Table, x1Table, weightTable,
                                                            shift, channels);
}

void qelInterpRowHorzU16ChannelsTwin(const uint16_t* srcRow, uint32_t* outRow, int dstWidth,
                                     const uint16_t* x0Table, const uint16_t* x1Table, const uint16_t* weightTable,
                                     int shift, int channels)
{
    if (channels == 1) {
        qelInterpRowHorzU16Twin(srcRow, outRow, dstWidth, x0Table, x1Table, weightTable, shift, channels);
        return;
    }
    HWY_DYNAMIC_DISPATCH(qelgeneric::InterpRowHorzU16Pixels)(srcRow, outRow, dstWidth, x0Table, x1Table,
                                                             weightTable, shift, channels);
}

void qelInterpRowHorzS16ChannelsTwin(const int16_t* srcRow, int32_t* outRow, int dstWidth, const uint16_t* x0Table,
                                     const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels)
{
    if (channels == 1) {
        qelInterpRowHorzS16Twin(srcRow, outRow, dstWidth, x0Table, x1Table, weightTable, shift, channels);
        return;
    }
    HWY_DYNAMIC_DISPATCH(qelgeneric::InterpRowHorzS16Pixels)(srcRow, outRow, dstWidth, x0Table, x1Table,
                                                             weightTable, shift, channels);
}

void qelInterpRowHorzS32Twin(const int32_t* srcRow, int64_t* outRow, int dstWidth, const uint16_t* x0Table,
                             const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels,
                             const int32_t* nextRow)
{
    HWY_DYNAMIC_DISPATCH(qelgeneric::InterpRowHorzS32All)(srcRow, outRow, dstWidth, x0Table, x1Table, weightTable,
                                                          shift, channels, nextRow);
}

void qelInterpRowHorzU32Twin(const uint32_t* srcRow, uint64_t* outRow, int dstWidth, const uint16_t* x0Table,
                             const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels,
                             const uint32_t* nextRow)
{
    HWY_DYNAMIC_DISPATCH(qelgeneric::InterpRowHorzU32All)(srcRow, outRow, dstWidth, x0Table, x1Table, weightTable,
                                                          shift, channels, nextRow);
}

void qelInterpRowsHorzS32Twin(const int32_t* srcRow0, const int32_t* srcRow1, int64_t* outRow0, int64_t* outRow1,
                              int dstWidth, const uint16_t* x0Table, const uint16_t* x1Table,
                              const uint16_t* weightTable, int shift, const int32_t* nextRow0,
                              const int32_t* nextRow1)
{
    HWY_DYNAMIC_DISPATCH(qelgeneric::InterpRowsHorzS32)(srcRow0, srcRow1, outRow0, outRow1, dstWidth, x0Table,
                                                        x1Table, weightTable, shift, nextRow0, nextRow1);
}

void qelInterpRowsHorzU32Twin(const uint32_t* srcRow0, const uint32_t* srcRow1, uint64_t* outRow0, uint64_t* outRow1,
                              int dstWidth, const uint16_t* x0Table, const uint16_t* x1Table,
                              const uint16_t* weightTable, int shift, const uint32_t* nextRow0,
                              const uint32_t* nextRow1)
{
    HWY_DYNAMIC_DISPATCH(qelgeneric::InterpRowsHorzU32)(srcRow0, srcRow1, outRow0, outRow1, dstWidth, x0Table,
                                                        x1Table, weightTable, shift, nextRow0, nextRow1);
}

void qelInterpBlendRowS32C4Twin(const int32_t* srcRow, const int64_t* row0, int32_t* dstRow, int dstWidth,
                                const uint16_t* x0Table, const uint16_t* x1Table, const uint16_t* weightTable,
                                int shift, int weight, bool stream, const int32_t* nextRow)
{
    HWY_DYNAMIC_DISPATCH(qelgeneric::InterpBlendRowS32C4)(srcRow, row0, dstRow, dstWidth, x0Table, x1Table,
                                                          weightTable, shift, weight, stream, nextRow);
}

void qelInterpBlendRowU32C4Twin(const uint32_t* srcRow, const uint64_t* row0, uint32_t* dstRow, int dstWidth,
                                const uint16_t* x0Table, const uint16_t* x1Table, const uint16_t* weightTable,
                                int shift, int weight, bool stream, const uint32_t* nextRow)
{
    HWY_DYNAMIC_DISPATCH(qelgeneric::InterpBlendRowU32C4)(srcRow, row0, dstRow, dstWidth, x0Table, x1Table,
                                                          weightTable, shift, weight, stream, nextRow);
}

void qelBlendRowsS32Twin(const int64_t* row0, const int64_t* row1, int32_t* dstRow, int count, int weight)
{
    HWY_DYNAMIC_DISPATCH(qelgeneric::BlendRowsS32)(row0, row1, dstRow, count, weight);
}

void qelBlendRowsU32Twin(const uint64_t* row0, const uint64_t* row1, uint32_t* dstRow, int count, int weight)
{
    HWY_DYNAMIC_DISPATCH(qelgeneric::BlendRowsU32)(row0, row1, dstRow, count, weight);
}

void qelBlendRowsStreamS32Twin(const int64_t* row0, const int64_t* row1, int32_t* dstRow, int count, int weight)
{
    HWY_DYNAMIC_DISPATCH(qelgeneric::BlendRowsStreamS32)(row0, row1, dstRow, count, weight);
}

void qelBlendRowsStreamU32Twin(const uint64_t* row0, const uint64_t* row1, uint32_t* dstRow, int count, int weight)
{
    HWY_DYNAMIC_DISPATCH(qelgeneric::BlendRowsStreamU32)(row0, row1, dstRow, count, weight);
}

void qelHorzPassU8ToU32Twin(const uint8_t* srcRow, uint32_t* out, int count, const uint16_t* x0, const uint16_t* x1,
                            const uint16_t* weight, int bits)
{
    HWY_DYNAMIC_DISPATCH(qelgeneric::HorzPassU8ToU32)(srcRow, out, count, x0, x1, weight, bits);
}

void qelBlendRowsU32ToU8Twin(const uint32_t* row0, const uint32_t* row1, uint8_t* out, int count, int a)
{
    HWY_DYNAMIC_DISPATCH(qelgeneric::BlendRowsU32ToU8)(row0, row1, out, count, a);
}

void qelBlendRowsStreamU32ToU8Twin(const uint32_t* row0, const uint32_t* row1, uint8_t* out, int count, int a)
{
    HWY_DYNAMIC_DISPATCH(qelgeneric::BlendRowsStreamU32ToU8)(row0, row1, out, count, a);
}

void qelBlendSourceRowsU8ToU32Twin(const uint8_t* row0, const uint8_t* row1, uint32_t* out, int count, int a)
{
    HWY_DYNAMIC_DISPATCH(qelgeneric::BlendSourceRowsU8ToU32)(row0, row1, out, count, a);
}

void qelInterpRowHorzU32ToU8Twin(const uint32_t* srcRow, uint8_t* dstRow, int dstWidth, const uint16_t* x0,
                                 const uint16_t* x1, const uint16_t* weight)
{
    HWY_DYNAMIC_DISPATCH(qelgeneric::InterpRowHorzU32ToU8)(srcRow, dstRow, dstWidth, x0, x1, weight);
}

void qelInterpRowHorzRoundU8C3Twin(const uint16_t* srcRow, uint8_t* dstRow, int dstWidth, const uint16_t* x0Table,
                                   const uint16_t* x1Table, const uint16_t* weightTable)
{
    HWY_DYNAMIC_DISPATCH(qelgeneric::InterpRowHorzRoundU8C3)(srcRow, dstRow, dstWidth, x0Table, x1Table, weightTable);
}

void qelInterpRowHorzF32Twin(const float* srcRow, float* out, const uint16_t* x0, const uint16_t* x1, const float* wx,
                             int width)
{
    HWY_DYNAMIC_DISPATCH(qelgeneric::InterpRowHorzF32)(srcRow, out, x0, x1, wx, width);
}

void qelBlendRowsF32Twin(const float* row0, const float* row1, float* out, int count, float wy)
{
    HWY_DYNAMIC_DISPATCH(qelgeneric::BlendRowsF32)(row0, row1, out, count, wy);
}

void qelBlendRowsStreamF32Twin(const float* row0, const float* row1, float* out, int count, float wy)
{
    HWY_DYNAMIC_DISPATCH(qelgeneric::BlendRowsStreamF32)(row0, row1, out, count, wy);
}
#endif
