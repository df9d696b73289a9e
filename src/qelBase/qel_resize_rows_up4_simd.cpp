// Vector twins of the exact 4x enlargement row groups, written once with Highway for every target
// of the machine and chosen at run time. Each gives the bytes of its scalar reference in
// qel_resize_rows.cpp: the same integer formulas in lanes wide enough for every sum.
//
// A group of four destination rows blends the same two horizontally enlarged source rows with four
// vertical weights. The twins enlarge each source row once per group into a short row that stays in
// L1 (a chunk of the row at a time), then make the four destination rows from it in one pass.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "qelBase/qel_resize_rows_up4_simd.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "hwy/highway.h"

#include "qelBase/qel_resize_rows.h"
#include "qelBase/qel_resize_rows_up4_simd.h"

HWY_BEFORE_NAMESPACE();
namespace qel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// The one-lane fallback target has no vectors: its twins are the references.
void Upscale4xRowGroupU8C1(const uint8_t* src, uint8_t* dst, int group, int srcWidth, int srcStride, int dstStride)
{
    qelUpscale4xRowGroupU8C1(src, dst, group, srcWidth, srcStride, dstStride);
}
void Upscale4xEdgeRowsU8(const uint8_t* s, uint8_t* d, int w, int ss, int rows, int ds, int ch)
{
    qelUpscale4xEdgeRowsU8(s, d, w, ss, rows, ds, ch);
}
void Upscale4xRowGroupU16C1(const uint16_t* a, const uint16_t* r, const uint16_t* b, uint16_t* d, int w, int ds,
                            bool first, bool last)
{
    qelUpscale4xRowGroupU16C1(a, r, b, d, w, ds, first, last);
}
void Upscale4xRowGroupS16C1(const int16_t* a, const int16_t* r, const int16_t* b, int16_t* d, int w, int ds,
                            bool first, bool last)
{
    qelUpscale4xRowGroupS16C1(a, r, b, d, w, ds, first, last);
}
#else

// (v + d) >> 3 into bytes; every value there is at most 2044 >> 3, so the signed narrowing is exact.
template <class D8, class V>
inline hn::Vec<D8> eighthU8(D8 d8, V base, V d)
{
    const hn::RebindToSigned<hn::DFromV<V>> di;
    return hn::DemoteTo(d8, hn::BitCast(di, hn::ShiftRight<3>(hn::Add(base, d))));
}

// h[4k + j] = ((7 - 2j) r[k] + (2j + 1) r[k + 1] + 4) >> 3 for k < pairs, one pair at a time: rows
// shorter than one vector.
template <typename T>
void across4xPairs(const T* r, T* h, int pairs)
{
    for (int k = 0; k < pairs; ++k) {
        const int a = r[k], b = r[k + 1];
        for (int j = 0; j < 4; ++j) {
            h[4 * k + j] = static_cast<T>(((7 - 2 * j) * a + (2 * j + 1) * b + 4) >> 3);
        }
    }
}

// Source pairs enlarged per chunk: 4 x 512 bytes a row, both rows well inside L1.
constexpr int kPairsPerChunk = 512;

// h[4k + j] = ((7 - 2j) r[k] + (2j + 1) r[k + 1] + 4) >> 3 for k < pairs (reads r[0 .. pairs]).
// As (8a + 4 + (2j + 1)(b - a)) >> 3 in 16-bit lanes: the true sum lies in [4, 2044], so the
// wrapping difference gives it exactly.
void across4xU8(const uint8_t* r, uint8_t* h, int pairs)
{
    const hn::ScalableTag<uint16_t> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const int n = static_cast<int>(hn::Lanes(d16));
    if (pairs < n) {
        across4xPairs(r, h, pairs);
        return;
    }
    const auto four = hn::Set(d16, uint16_t{4});
    auto block = [&](int k) {
        const auto a = hn::PromoteTo(d16, hn::LoadU(d8, r + k));
        const auto b = hn::PromoteTo(d16, hn::LoadU(d8, r + k + 1));
        const auto base = hn::Add(hn::ShiftLeft<3>(a), four);
        const auto d1 = hn::Sub(b, a);
        const auto d2 = hn::Add(d1, d1);
        const auto d3 = hn::Add(d1, d2);
        const auto d5 = hn::Add(d3, d2);
        const auto d7 = hn::Add(d5, d2);
        hn::StoreInterleaved4(eighthU8(d8, base, d1),
                              eighthU8(d8, base, d3),
                              eighthU8(d8, base, d5),
                              eighthU8(d8, base, d7), d8, h + 4 * k);
    };
    int k = 0;
    for (; k + n <= pairs; k += n) {
        block(k);
    }
    if (k < pairs) {
        block(pairs - n); // overlaps the last block; the values written are the same
    }
}

// out[j][x] = ((7 - 2j) h0[x] + (2j + 1) h1[x] + 4) >> 3 for the four rows j, x < count.
void down4xU8(const uint8_t* h0, const uint8_t* h1, uint8_t* const out[4], int count)
{
    const hn::ScalableTag<uint16_t> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const int n = static_cast<int>(hn::Lanes(d16));
    if (count < n) {
        for (int x = 0; x < count; ++x) {
            const int a = h0[x], b = h1[x];
            for (int j = 0; j < 4; ++j) {
                out[j][x] = static_cast<uint8_t>(((7 - 2 * j) * a + (2 * j + 1) * b + 4) >> 3);
            }
        }
        return;
    }
    const auto four = hn::Set(d16, uint16_t{4});
    auto block = [&](int x) {
        const auto a = hn::PromoteTo(d16, hn::LoadU(d8, h0 + x));
        const auto b = hn::PromoteTo(d16, hn::LoadU(d8, h1 + x));
        const auto base = hn::Add(hn::ShiftLeft<3>(a), four);
        const auto d1 = hn::Sub(b, a);
        const auto d2 = hn::Add(d1, d1);
        const auto d3 = hn::Add(d1, d2);
        const auto d5 = hn::Add(d3, d2);
        const auto d7 = hn::Add(d5, d2);
        hn::StoreU(eighthU8(d8, base, d1), d8, out[0] + x);
        hn::StoreU(eighthU8(d8, base, d3), d8, out[1] + x);
        hn::StoreU(eighthU8(d8, base, d5), d8, out[2] + x);
        hn::StoreU(eighthU8(d8, base, d7), d8, out[3] + x);
    };
    int x = 0;
    for (; x + n <= count; x += n) {
        block(x);
    }
    if (x < count) {
        block(count - n);
    }
}

void Upscale4xRowGroupU8C1(const uint8_t* src, uint8_t* dst, int group, int srcWidth, int srcStride, int dstStride)
{
    const uint8_t* r0 = src + static_cast<long>(group) * srcStride;
    const uint8_t* r1 = r0 + srcStride;
    const int w = srcWidth;
    uint8_t* rows[4];
    for (int j = 0; j < 4; ++j) {
        rows[j] = dst + static_cast<long>(4 * group + 2 + j) * dstStride;
    }
    // Inner columns 4k + 2 .. 4k + 5 lie between source columns k and k + 1.
    uint8_t h0[4 * kPairsPerChunk];
    uint8_t h1[4 * kPairsPerChunk];
    for (int k0 = 0; k0 < w - 1; k0 += kPairsPerChunk) {
        const int pairs = std::min(kPairsPerChunk, w - 1 - k0);
        across4xU8(r0 + k0, h0, pairs);
        across4xU8(r1 + k0, h1, pairs);
        uint8_t* const out[4] = {rows[0] + 2 + 4 * k0, rows[1] + 2 + 4 * k0, rows[2] + 2 + 4 * k0,
                                 rows[3] + 2 + 4 * k0};
        down4xU8(h0, h1, out, 4 * pairs);
    }
    for (int j = 0; j < 4; ++j) {
        const int row = 4 * group + 2 + j;
        qelUpscale4xEdgeColsU8(src, dst, row, srcStride, dstStride, true, 1);
        qelUpscale4xEdgeColsU8(src + (w - 1), dst + (4 * w - 2), row, srcStride, dstStride, true, 1);
    }
}

// ---- 16-bit samples: rows 4s .. 4s + 3 around source row s, sums in 32-bit lanes ----------------

// Source pairs enlarged per chunk: three rows of 4 x 256 samples.
constexpr int kPairsPerChunk16 = 256;

template <class D32, typename T>
inline hn::Vec<D32> widen(D32 d32, const T* p)
{
    const hn::Rebind<T, D32> d16;
    if constexpr (std::is_signed_v<T>) {
        return hn::PromoteTo(d32, hn::LoadU(d16, p));
    } else {
        const hn::RebindToUnsigned<D32> du32;
        return hn::BitCast(d32, hn::PromoteTo(du32, hn::LoadU(d16, p)));
    }
}

// (base + d) >> 3 (arithmetic: the floor the reference's int shift gives) into T, whose range
// holds every such value.
template <typename T, class V>
inline auto eighth16(V base, V d)
{
    const hn::Rebind<T, hn::DFromV<V>> d16;
    return hn::DemoteTo(d16, hn::ShiftRight<3>(hn::Add(base, d)));
}

// h[4k + j] = ((7 - 2j) r[k] + (2j + 1) r[k + 1] + 4) >> 3 for k < pairs (reads r[0 .. pairs]).
template <typename T>
void across4x16(const T* r, T* h, int pairs)
{
    const hn::ScalableTag<int32_t> d32;
    const hn::Rebind<T, decltype(d32)> d16;
    const int n = static_cast<int>(hn::Lanes(d32));
    if (pairs < n) {
        across4xPairs(r, h, pairs);
        return;
    }
    const auto four = hn::Set(d32, 4);
    auto block = [&](int k) {
        const auto a = widen(d32, r + k);
        const auto b = widen(d32, r + k + 1);
        const auto base = hn::Add(hn::ShiftLeft<3>(a), four);
        const auto d1 = hn::Sub(b, a);
        const auto d2 = hn::Add(d1, d1);
        const auto d3 = hn::Add(d1, d2);
        const auto d5 = hn::Add(d3, d2);
        const auto d7 = hn::Add(d5, d2);
        hn::StoreInterleaved4(eighth16<T>(base, d1), eighth16<T>(base, d3), eighth16<T>(base, d5),
                              eighth16<T>(base, d7), d16, h + 4 * k);
    };
    int k = 0;
    for (; k + n <= pairs; k += n) {
        block(k);
    }
    if (k < pairs) {
        block(pairs - n);
    }
}

// The four rows from the enlarged rows hs (the group's own), hu (above) and hl (below):
// (k hs + (8 - k) other + 4) >> 3 with k = 5, 7 towards hu and 7, 5 towards hl, for x < count.
template <typename T>
void down4x16(const T* hs, const T* hu, const T* hl, T* const out[4], int count)
{
    const hn::ScalableTag<int32_t> d32;
    const hn::Rebind<T, decltype(d32)> d16;
    const int n = static_cast<int>(hn::Lanes(d32));
    if (count < n) {
        static constexpr int kNear[4] = {5, 7, 7, 5};
        for (int x = 0; x < count; ++x) {
            for (int i = 0; i < 4; ++i) {
                const int other = i < 2 ? hu[x] : hl[x];
                out[i][x] = static_cast<T>((kNear[i] * hs[x] + (8 - kNear[i]) * other + 4) >> 3);
            }
        }
        return;
    }
    const auto four = hn::Set(d32, 4);
    auto block = [&](int x) {
        const auto s = widen(d32, hs + x);
        const auto base = hn::Add(hn::ShiftLeft<3>(s), four);
        const auto du = hn::Sub(widen(d32, hu + x), s);
        const auto dl = hn::Sub(widen(d32, hl + x), s);
        hn::StoreU(eighth16<T>(base, hn::Add(du, hn::Add(du, du))), d16, out[0] + x);
        hn::StoreU(eighth16<T>(base, du), d16, out[1] + x);
        hn::StoreU(eighth16<T>(base, dl), d16, out[2] + x);
        hn::StoreU(eighth16<T>(base, hn::Add(dl, hn::Add(dl, dl))), d16, out[3] + x);
    };
    int x = 0;
    for (; x + n <= count; x += n) {
        block(x);
    }
    if (x < count) {
        block(count - n);
    }
}

template <typename T>
void rowGroup4x16(const T* above, const T* row, const T* below, T* dst, int w, int dstStride, bool first, bool last)
{
    if (w < 8) {
        return;
    }
    const T* u = first ? row : above;
    const T* l = last ? row : below;
    T* rows[4];
    for (int i = 0; i < 4; ++i) {
        rows[i] = dst + static_cast<long>(i) * dstStride;
    }
    T hs[4 * kPairsPerChunk16];
    T hu[4 * kPairsPerChunk16];
    T hl[4 * kPairsPerChunk16];
    // A neighbour that is the row itself (the first or last group) is not enlarged twice.
    const T* pu = u == row ? hs : hu;
    const T* pl = l == row ? hs : hl;
    for (int k0 = 0; k0 < w - 1; k0 += kPairsPerChunk16) {
        const int pairs = std::min(kPairsPerChunk16, w - 1 - k0);
        across4x16(row + k0, hs, pairs);
        if (u != row) {
            across4x16(u + k0, hu, pairs);
        }
        if (l != row) {
            across4x16(l + k0, hl, pairs);
        }
        T* const out[4] = {rows[0] + 2 + 4 * k0, rows[1] + 2 + 4 * k0, rows[2] + 2 + 4 * k0, rows[3] + 2 + 4 * k0};
        down4x16(hs, pu, pl, out, 4 * pairs);
    }
    // The outer two columns at each end repeat the end samples across.
    static constexpr int kNear[4] = {5, 7, 7, 5};
    for (int e = 0; e < 2; ++e) {
        const int k = e == 0 ? 0 : w - 1;
        const int x = e == 0 ? 0 : 4 * w - 2;
        for (int i = 0; i < 4; ++i) {
            const int other = i < 2 ? u[k] : l[k];
            const T v = static_cast<T>((kNear[i] * row[k] + (8 - kNear[i]) * other + 4) >> 3);
            rows[i][x] = v;
            rows[i][x + 1] = v;
        }
    }
}

void Upscale4xRowGroupU16C1(const uint16_t* above, const uint16_t* row, const uint16_t* below, uint16_t* dst,
                            int srcWidth, int dstStride, bool first, bool last)
{
    rowGroup4x16(above, row, below, dst, srcWidth, dstStride, first, last);
}

void Upscale4xRowGroupS16C1(const int16_t* above, const int16_t* row, const int16_t* below, int16_t* dst,
                            int srcWidth, int dstStride, bool first, bool last)
{
    rowGroup4x16(above, row, below, dst, srcWidth, dstStride, first, last);
}

// The edge rows repeat one source row enlarged across: made once, copied to the other rows.
// Interleaved channels run the reference.
void Upscale4xEdgeRowsU8(const uint8_t* src, uint8_t* dst, int srcWidth, int srcStride, int rows, int dstStride,
                         int channels)
{
    if (channels != 1) {
        qelUpscale4xEdgeRowsU8(src, dst, srcWidth, srcStride, rows, dstStride, channels);
        return;
    }
    const int w = srcWidth;
    for (int i = 0; i < rows; ++i) {
        uint8_t* d = dst + static_cast<long>(i) * dstStride;
        if (i > 0) {
            std::memcpy(d, dst, static_cast<size_t>(4 * w));
            continue;
        }
        across4xU8(src, d + 2, w - 1);
        d[0] = d[1] = src[0];
        d[4 * w - 2] = d[4 * w - 1] = src[w - 1];
    }
}

#endif // HWY_TARGET == HWY_SCALAR

} // namespace HWY_NAMESPACE
} // namespace qel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qel {
HWY_EXPORT(Upscale4xRowGroupU8C1);
HWY_EXPORT(Upscale4xEdgeRowsU8);
HWY_EXPORT(Upscale4xRowGroupU16C1);
HWY_EXPORT(Upscale4xRowGroupS16C1);
} // namespace qel

void qelUpscale4xRowGroupU8C1Twin(const uint8_t* src, uint8_t* dst, int group, int srcWidth, int srcStride,
                                  int dstStride)
{
    HWY_DYNAMIC_DISPATCH(qel::Upscale4xRowGroupU8C1)(src, dst, group, srcWidth, srcStride, dstStride);
}

void qelUpscale4xEdgeRowsU8Twin(const uint8_t* src, uint8_t* dst, int srcWidth, int srcStride, int rows, int dstStride,
                                int channels)
{
    HWY_DYNAMIC_DISPATCH(qel::Upscale4xEdgeRowsU8)(src, dst, srcWidth, srcStride, rows, dstStride, channels);
}

void qelUpscale4xRowGroupU16C1Twin(const uint16_t* above, const uint16_t* row, const uint16_t* below, uint16_t* dst,
                                   int srcWidth, int dstStride, bool first, bool last)
{
    HWY_DYNAMIC_DISPATCH(qel::Upscale4xRowGroupU16C1)(above, row, below, dst, srcWidth, dstStride, first, last);
}

void qelUpscale4xRowGroupS16C1Twin(const int16_t* above, const int16_t* row, const int16_t* below, int16_t* dst,
                                   int srcWidth, int dstStride, bool first, bool last)
{
    HWY_DYNAMIC_DISPATCH(qel::Upscale4xRowGroupS16C1)(above, row, below, dst, srcWidth, dstStride, first, last);
}
#endif
