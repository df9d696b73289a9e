// Vector twins of the exact 4x enlargement's 32-bit row groups and edge rows and of its 16-bit
// edge rows, written once with Highway for every target of the machine and chosen at run time.
// Each gives the bytes of its scalar reference in qel_resize_rows.cpp.
//
// The references sum in 64 bits. The twins stay in 32-bit lanes by splitting each sample into
// x = 8 hi + lo (lo = x & 7): (8 - w) p + w q + 4 = 8 ((8 - w) p.hi + w q.hi) + L with
// L = (8 - w) p.lo + w q.lo + 4 in [4, 60], so the floor of the sum over 8 is
// (8 - w) p.hi + w q.hi + (L >> 3), which lies in T's range, and the sum is negative exactly when
// that floor is; the division truncated toward zero adds one to a negative floor when L & 7 is
// not 0.
//
// A row group enlarges each of its two source rows across once into a short row that stays in L1
// (a chunk of the row at a time), then makes the four destination rows from them in one pass.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "qelBase/qel_resize_rows_up4_wide_simd.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "hwy/highway.h"

#include "nocturnix/nocturnix_status.h"
#include "qelBase/qel_resize_rows.h"
#include "qelBase/qel_resize_rows_up4_wide_simd.h"

HWY_BEFORE_NAMESPACE();
namespace qel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// The one-lane fallback target has no vectors: its twins are the references.
int Upscale4xRowGroupS32C1(const int32_t* s, int32_t* d, int g, int w, int ss, int ds)
{
    return qelUpscale4xRowGroupS32C1(s, d, g, w, ss, ds);
}
int Upscale4xRowGroupS32C3(const int32_t* s, int32_t* d, int g, int w, int ss, int ds)
{
    return qelUpscale4xRowGroupS32C3(s, d, g, w, ss, ds);
}
int Upscale4xRowGroupS32C4(const int32_t* s, int32_t* d, int g, int w, int ss, int ds)
{
    return qelUpscale4xRowGroupS32C4(s, d, g, w, ss, ds);
}
int Upscale4xRowGroupU32C1(const uint32_t* s, uint32_t* d, int g, int w, int ss, int ds)
{
    return qelUpscale4xRowGroupU32C1(s, d, g, w, ss, ds);
}
int Upscale4xRowGroupU32C3(const uint32_t* s, uint32_t* d, int g, int w, int ss, int ds)
{
    return qelUpscale4xRowGroupU32C3(s, d, g, w, ss, ds);
}
int Upscale4xRowGroupU32C4(const uint32_t* s, uint32_t* d, int g, int w, int ss, int ds)
{
    return qelUpscale4xRowGroupU32C4(s, d, g, w, ss, ds);
}
void Upscale4xEdgeRowsS32(const int32_t* s, int32_t* d, int w, int ss, int rows, int ds, int ch)
{
    qelUpscale4xEdgeRowsS32(s, d, w, ss, rows, ds, ch);
}
void Upscale4xEdgeRowsU32(const uint32_t* s, uint32_t* d, int w, int ss, int rows, int ds, int ch)
{
    qelUpscale4xEdgeRowsU32(s, d, w, ss, rows, ds, ch);
}
void Upscale4xEdgeRowsU16(const uint16_t* s, uint16_t* d, int w, int ss, int rows, int ds, int ch)
{
    qelUpscale4xEdgeRowsU16(s, d, w, ss, rows, ds, ch);
}
void Upscale4xEdgeRowsS16(const int16_t* s, int16_t* d, int w, int ss, int rows, int ds, int ch)
{
    qelUpscale4xEdgeRowsS16(s, d, w, ss, rows, ds, ch);
}
#else

// ((8 - w) a + w b + 4) / 8 as the references compute it: in int for 16-bit samples (floor), in
// 64 bits for 32-bit ones (truncated toward zero for s32 when kTrunc, floor otherwise).
template <typename T, bool kTrunc>
inline T eighthScalar(T a, T b, int w)
{
    if constexpr (sizeof(T) < 4) {
        return static_cast<T>(((8 - w) * a + w * b + 4) >> 3);
    } else {
        using A = std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>;
        const A s = A(8 - w) * A(a) + A(w) * A(b) + 4;
        if constexpr (kTrunc && std::is_signed_v<T>) {
            return static_cast<T>(s / 8);
        } else {
            return static_cast<T>(s >> 3);
        }
    }
}

// h[(4k + i) ch + c] = eighth(r[k ch + c], r[(k + 1) ch + c], 2i + 1) for k < pairs, one sample at
// a time: rows shorter than one vector.
template <typename T, bool kTrunc>
void acrossScalar(const T* r, T* h, int pairs, int ch)
{
    for (int k = 0; k < pairs; ++k) {
        for (int i = 0; i < 4; ++i) {
            for (int c = 0; c < ch; ++c) {
                h[(4 * k + i) * ch + c] = eighthScalar<T, kTrunc>(r[k * ch + c], r[(k + 1) * ch + c], 2 * i + 1);
            }
        }
    }
}

// The four blends eighth(p, q, 2i + 1), i = 0 .. 3, of 32-bit lanes by the split into eighths,
// handed to emit(o0, o1, o2, o3) (sizeless vectors make no arrays).
template <typename T, bool kTrunc, class D>
struct Wide32 {
    using Tag = D;
    using V = hn::Vec<D>;
    template <class Emit>
    static void four(D d, V p, V q, Emit emit)
    {
        const V seven = hn::Set(d, T{7});
        const V ph = hn::ShiftRight<3>(p), qh = hn::ShiftRight<3>(q);
        const V pl = hn::And(p, seven), ql = hn::And(q, seven);
        const V baseHi = hn::ShiftLeft<3>(ph);
        const V baseLo = hn::Add(hn::ShiftLeft<3>(pl), hn::Set(d, T{4}));
        const V dh1 = hn::Sub(qh, ph), dl1 = hn::Sub(ql, pl);
        const V dh2 = hn::Add(dh1, dh1), dl2 = hn::Add(dl1, dl1);
        const V dh3 = hn::Add(dh1, dh2), dl3 = hn::Add(dl1, dl2);
        const V dh5 = hn::Add(dh3, dh2), dl5 = hn::Add(dl3, dl2);
        const V dh7 = hn::Add(dh5, dh2), dl7 = hn::Add(dl5, dl2);
        auto blend = [&](V dh, V dl) {
            const V low = hn::Add(baseLo, dl);
            V f = hn::Add(hn::Add(baseHi, dh), hn::ShiftRight<3>(low));
            if constexpr (kTrunc && std::is_signed_v<T>) {
                const V inexact = hn::ShiftRight<3>(hn::Add(hn::And(low, seven), seven));
                f = hn::Add(f, hn::And(hn::ShiftRight<31>(f), inexact));
            }
            return f;
        };
        emit(blend(dh1, dl1), blend(dh3, dl3), blend(dh5, dl5), blend(dh7, dl7));
    }
};

// The same for 16-bit samples, in 32-bit lanes: (8a + 4 + w (b - a)) >> 3.
template <typename T, class D>
struct Narrow16 {
    using Tag = D;
    using V = hn::Vec<D>;
    template <class Emit>
    static void four(D d, V p, V q, Emit emit)
    {
        const hn::Rebind<int32_t, D> d32;
        const auto a = widen(d32, p);
        const auto b = widen(d32, q);
        const auto base = hn::Add(hn::ShiftLeft<3>(a), hn::Set(d32, 4));
        const auto d1 = hn::Sub(b, a);
        const auto d2 = hn::Add(d1, d1);
        const auto d3 = hn::Add(d1, d2);
        const auto d5 = hn::Add(d3, d2);
        const auto d7 = hn::Add(d5, d2);
        auto blend = [&](hn::Vec<decltype(d32)> dw) { return hn::DemoteTo(d, hn::ShiftRight<3>(hn::Add(base, dw))); };
        emit(blend(d1), blend(d3), blend(d5), blend(d7));
    }
    template <class D32>
    static hn::Vec<D32> widen(D32 d32, V v)
    {
        if constexpr (std::is_signed_v<T>) {
            return hn::PromoteTo(d32, v);
        } else {
            const hn::RebindToUnsigned<D32> du32;
            return hn::BitCast(d32, hn::PromoteTo(du32, v));
        }
    }
};

// The vector width the twins work at: full 32-bit lanes, 16-bit samples at the 32-bit lane count.
template <typename T, bool kTrunc>
using Lanes32 = std::conditional_t<sizeof(T) == 2, Narrow16<T, hn::Rebind<T, hn::ScalableTag<int32_t>>>,
                                   Wide32<T, kTrunc, hn::ScalableTag<T>>>;

// Runs block(k) for k = 0, n, 2n, ... below count, the last block moved back to end at count
// (it overlaps the one before; the values written there are the same). Needs count >= n.
template <typename Block>
inline void overlappingBlocks(int count, int n, Block block)
{
    int k = 0;
    for (; k + n <= count; k += n) {
        block(k);
    }
    if (k < count) {
        block(count - n);
    }
}

// One channel: n pairs a vector, the four blends interleaved.
template <class P, typename T>
void acrossC1(const T* r, T* h, int pairs)
{
    const typename P::Tag d;
    overlappingBlocks(pairs, static_cast<int>(hn::Lanes(d)), [&](int k) {
        P::four(d, hn::LoadU(d, r + k), hn::LoadU(d, r + k + 1),
                [&](auto o0, auto o1, auto o2, auto o3) { hn::StoreInterleaved4(o0, o1, o2, o3, d, h + 4 * k); });
    });
}

// Pixels of two or four samples of at most 8 bytes: the blends of whole pixels interleaved as
// lanes of the pixel's size.
template <class P, int kCh, typename T>
void acrossPixels(const T* r, T* h, int pairs)
{
    const typename P::Tag d;
    const hn::Repartition<hwy::UnsignedFromSize<sizeof(T) * kCh>, decltype(d)> dp;
    using Pixel = hn::TFromD<decltype(dp)>;
    overlappingBlocks(kCh * pairs, static_cast<int>(hn::Lanes(d)), [&](int e) {
        P::four(d, hn::LoadU(d, r + e), hn::LoadU(d, r + e + kCh), [&](auto o0, auto o1, auto o2, auto o3) {
            hn::StoreInterleaved4(hn::BitCast(dp, o0), hn::BitCast(dp, o1), hn::BitCast(dp, o2), hn::BitCast(dp, o3),
                                  dp, reinterpret_cast<Pixel*>(h + 4 * e));
        });
    });
}

// Four 32-bit channels: one pixel a 128-bit vector.
template <typename T, bool kTrunc>
void acrossC4x32(const T* r, T* h, int pairs)
{
    const hn::FixedTag<T, 4> d;
    for (int k = 0; k < pairs; ++k) {
        T* out = h + 16 * k;
        Wide32<T, kTrunc, decltype(d)>::four(d, hn::LoadU(d, r + 4 * k), hn::LoadU(d, r + 4 * k + 4),
                                             [&](auto o0, auto o1, auto o2, auto o3) {
                                                 hn::StoreU(o0, d, out);
                                                 hn::StoreU(o1, d, out + 4);
                                                 hn::StoreU(o2, d, out + 8);
                                                 hn::StoreU(o3, d, out + 12);
                                             });
    }
}

// Three channels: split into channel vectors, blended per channel, each channel's blends put in
// destination order in a small buffer, then interleaved again.
template <class P, typename T>
void acrossC3(const T* r, T* h, int pairs)
{
    const typename P::Tag d;
    const int n = static_cast<int>(hn::Lanes(d));
    constexpr int kMaxLanes = HWY_MAX_BYTES / 4;
    HWY_ALIGN T order[3][4 * kMaxLanes];
    overlappingBlocks(pairs, n, [&](int k) {
        typename P::V p0, p1, p2, q0, q1, q2;
        hn::LoadInterleaved3(d, r + 3 * k, p0, p1, p2);
        hn::LoadInterleaved3(d, r + 3 * k + 3, q0, q1, q2);
        auto inOrder = [&](T* to) {
            return [&d, to](auto o0, auto o1, auto o2, auto o3) { hn::StoreInterleaved4(o0, o1, o2, o3, d, to); };
        };
        P::four(d, p0, q0, inOrder(order[0]));
        P::four(d, p1, q1, inOrder(order[1]));
        P::four(d, p2, q2, inOrder(order[2]));
        for (int m = 0; m < 4; ++m) {
            hn::StoreInterleaved3(hn::Load(d, order[0] + m * n), hn::Load(d, order[1] + m * n),
                                  hn::Load(d, order[2] + m * n), d, h + 3 * (4 * k + m * n));
        }
    });
}

// h[(4k + i) ch + c] = eighth(r[k ch + c], r[(k + 1) ch + c], 2i + 1) for k < pairs (reads pixels
// 0 .. pairs of r); ch is 1 to 4.
template <typename T, bool kTrunc>
void across4x(const T* r, T* h, int pairs, int ch)
{
    using P = Lanes32<T, kTrunc>;
    const int n = static_cast<int>(hn::Lanes(typename P::Tag()));
    if constexpr (sizeof(T) == 4) {
        if (ch == 4) {
            acrossC4x32<T, kTrunc>(r, h, pairs);
            return;
        }
    }
    if ((ch == 1 || ch == 3 ? pairs : ch * pairs) < n) {
        acrossScalar<T, kTrunc>(r, h, pairs, ch);
    } else if (ch == 1) {
        acrossC1<P>(r, h, pairs);
    } else if (ch == 2) {
        acrossPixels<P, 2>(r, h, pairs);
    } else if (ch == 3) {
        acrossC3<P>(r, h, pairs);
    } else if constexpr (sizeof(T) == 2) {
        acrossPixels<P, 4>(r, h, pairs);
    }
}

// out[j][x] = eighth(h0[x], h1[x], 2j + 1) for the four rows j, x < count (32-bit samples).
template <typename T>
void down4x(const T* h0, const T* h1, T* const out[4], int count)
{
    using P = Wide32<T, true, hn::ScalableTag<T>>;
    const typename P::Tag d;
    const int n = static_cast<int>(hn::Lanes(d));
    if (count < n) {
        for (int x = 0; x < count; ++x) {
            for (int j = 0; j < 4; ++j) {
                out[j][x] = eighthScalar<T, true>(h0[x], h1[x], 2 * j + 1);
            }
        }
        return;
    }
    overlappingBlocks(count, n, [&](int x) {
        P::four(d, hn::LoadU(d, h0 + x), hn::LoadU(d, h1 + x), [&](auto o0, auto o1, auto o2, auto o3) {
            hn::StoreU(o0, d, out[0] + x);
            hn::StoreU(o1, d, out[1] + x);
            hn::StoreU(o2, d, out[2] + x);
            hn::StoreU(o3, d, out[3] + x);
        });
    });
}

template <typename T>
void edgeCols(const T* srcPixel, T* dstPixel, int row, int srcStride, int dstStride, bool twoRows, int ch)
{
    if constexpr (std::is_same_v<T, int32_t>) {
        qelUpscale4xEdgeColsS32(srcPixel, dstPixel, row, srcStride, dstStride, twoRows, ch);
    } else if constexpr (std::is_same_v<T, uint32_t>) {
        qelUpscale4xEdgeColsU32(srcPixel, dstPixel, row, srcStride, dstStride, twoRows, ch);
    } else if constexpr (std::is_same_v<T, int16_t>) {
        qelUpscale4xEdgeColsS16(srcPixel, dstPixel, row, srcStride, dstStride, twoRows, ch);
    } else {
        qelUpscale4xEdgeColsU16(srcPixel, dstPixel, row, srcStride, dstStride, twoRows, ch);
    }
}

// Samples of a destination row enlarged per chunk: two rows of 8 KiB.
constexpr int kChunkSamples = 2048;

template <typename T>
int rowGroup4x(const T* src, T* dst, int group, int w, int srcStride, int dstStride, int ch)
{
    const T* r0 = src + static_cast<long>(group) * srcStride;
    const T* r1 = r0 + srcStride;
    T* rows[4];
    for (int j = 0; j < 4; ++j) {
        rows[j] = dst + static_cast<long>(4 * group + 2 + j) * dstStride;
    }
    // Inner columns 4k + 2 .. 4k + 5 lie between source columns k and k + 1.
    HWY_ALIGN T h0[kChunkSamples];
    HWY_ALIGN T h1[kChunkSamples];
    const int chunk = kChunkSamples / (4 * ch);
    for (int k0 = 0; k0 < w - 1; k0 += chunk) {
        const int pairs = std::min(chunk, w - 1 - k0);
        across4x<T, true>(r0 + static_cast<long>(k0) * ch, h0, pairs, ch);
        across4x<T, true>(r1 + static_cast<long>(k0) * ch, h1, pairs, ch);
        const long at = static_cast<long>(2 + 4 * k0) * ch;
        T* const out[4] = {rows[0] + at, rows[1] + at, rows[2] + at, rows[3] + at};
        down4x(h0, h1, out, 4 * pairs * ch);
    }
    for (int j = 0; j < 4; ++j) {
        const int row = 4 * group + 2 + j;
        edgeCols(src, dst, row, srcStride, dstStride, true, ch);
        edgeCols(src + static_cast<long>(w - 1) * ch, dst + static_cast<long>(4 * w - 2) * ch, row, srcStride,
                 dstStride, true, ch);
    }
    return NOCTURNIX_OK;
}

// The edge rows repeat one source row enlarged across (floored eighths): made once, copied to the
// other rows.
template <typename T>
void edgeRows4x(const T* src, T* dst, int w, int srcStride, int rows, int dstStride, int ch)
{
    for (int i = 0; i < rows; ++i) {
        if (i > 0) {
            std::memcpy(dst + static_cast<long>(i) * dstStride, dst, sizeof(T) * 4 * static_cast<size_t>(w) * ch);
            continue;
        }
        across4x<T, false>(src, dst + 2 * ch, w - 1, ch);
        edgeCols(src, dst, 0, srcStride, dstStride, false, ch);
        edgeCols(src + static_cast<long>(w - 1) * ch, dst + static_cast<long>(4 * w - 2) * ch, 0, srcStride,
                 dstStride, false, ch);
    }
}

int Upscale4xRowGroupS32C1(const int32_t* s, int32_t* d, int g, int w, int ss, int ds)
{
    return rowGroup4x(s, d, g, w, ss, ds, 1);
}
int Upscale4xRowGroupS32C3(const int32_t* s, int32_t* d, int g, int w, int ss, int ds)
{
    return rowGroup4x(s, d, g, w, ss, ds, 3);
}
int Upscale4xRowGroupS32C4(const int32_t* s, int32_t* d, int g, int w, int ss, int ds)
{
    return rowGroup4x(s, d, g, w, ss, ds, 4);
}
int Upscale4xRowGroupU32C1(const uint32_t* s, uint32_t* d, int g, int w, int ss, int ds)
{
    return rowGroup4x(s, d, g, w, ss, ds, 1);
}
int Upscale4xRowGroupU32C3(const uint32_t* s, uint32_t* d, int g, int w, int ss, int ds)
{
    return rowGroup4x(s, d, g, w, ss, ds, 3);
}
int Upscale4xRowGroupU32C4(const uint32_t* s, uint32_t* d, int g, int w, int ss, int ds)
{
    return rowGroup4x(s, d, g, w, ss, ds, 4);
}

// Channel counts other than 1 to 4 run the reference.
void Upscale4xEdgeRowsS32(const int32_t* s, int32_t* d, int w, int ss, int rows, int ds, int ch)
{
    if (ch < 1 || ch > 4) {
        qelUpscale4xEdgeRowsS32(s, d, w, ss, rows, ds, ch);
        return;
    }
    edgeRows4x(s, d, w, ss, rows, ds, ch);
}
void Upscale4xEdgeRowsU32(const uint32_t* s, uint32_t* d, int w, int ss, int rows, int ds, int ch)
{
    if (ch < 1 || ch > 4) {
        qelUpscale4xEdgeRowsU32(s, d, w, ss, rows, ds, ch);
        return;
    }
    edgeRows4x(s, d, w, ss, rows, ds, ch);
}
void Upscale4xEdgeRowsU16(const uint16_t* s, uint16_t* d, int w, int ss, int rows, int ds, int ch)
{
    if (ch < 1 || ch > 4) {
        qelUpscale4xEdgeRowsU16(s, d, w, ss, rows, ds, ch);
        return;
    }
    edgeRows4x(s, d, w, ss, rows, ds, ch);
}
void Upscale4xEdgeRowsS16(const int16_t* s, int16_t* d, int w, int ss, int rows, int ds, int ch)
{
    if (ch < 1 || ch > 4) {
        qelUpscale4xEdgeRowsS16(s, d, w, ss, rows, ds, ch);
        return;
    }
    edgeRows4x(s, d, w, ss, rows, ds, ch);
}

#endif // HWY_TARGET == HWY_SCALAR

} // namespace HWY_NAMESPACE
} // namespace qel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qel {
HWY_EXPORT(Upscale4xRowGroupS32C1);
HWY_EXPORT(Upscale4xRowGroupS32C3);
HWY_EXPORT(Upscale4xRowGroupS32C4);
HWY_EXPORT(Upscale4xRowGroupU32C1);
HWY_EXPORT(Upscale4xRowGroupU32C3);
HWY_EXPORT(Upscale4xRowGroupU32C4);
HWY_EXPORT(Upscale4xEdgeRowsS32);
HWY_EXPORT(Upscale4xEdgeRowsU32);
HWY_EXPORT(Upscale4xEdgeRowsU16);
HWY_EXPORT(Upscale4xEdgeRowsS16);
} // namespace qel

#define QEL_GROUP_TWIN(Name, T)                                                                            \
    int qel##Name##Twin(const T* src, T* dst, int group, int srcWidth, int srcStride, int dstStride)      \
    {                                                                                                     \
        return HWY_DYNAMIC_DISPATCH(qel::Name)(src, dst, group, srcWidth, srcStride, dstStride);          \
    }
QEL_GROUP_TWIN(Upscale4xRowGroupS32C1, int32_t)
QEL_GROUP_TWIN(Upscale4xRowGroupS32C3, int32_t)
QEL_GROUP_TWIN(Upscale4xRowGroupS32C4, int32_t)
QEL_GROUP_TWIN(Upscale4xRowGroupU32C1, uint32_t)
QEL_GROUP_TWIN(Upscale4xRowGroupU32C3, uint32_t)
QEL_GROUP_TWIN(Upscale4xRowGroupU32C4, uint32_t)
#undef QEL_GROUP_TWIN

#define QEL_EDGE_TWIN(Name, T)                                                                             \
    void qel##Name##Twin(const T* src, T* dst, int srcWidth, int srcStride, int rows, int dstStride,      \
                         int channels)                                                                    \
    {                                                                                                     \
        HWY_DYNAMIC_DISPATCH(qel::Name)(src, dst, srcWidth, srcStride, rows, dstStride, channels);        \
    }
QEL_EDGE_TWIN(Upscale4xEdgeRowsS32, int32_t)
QEL_EDGE_TWIN(Upscale4xEdgeRowsU32, uint32_t)
QEL_EDGE_TWIN(Upscale4xEdgeRowsU16, uint16_t)
QEL_EDGE_TWIN(Upscale4xEdgeRowsS16, int16_t)
#undef QEL_EDGE_TWIN
#endif
