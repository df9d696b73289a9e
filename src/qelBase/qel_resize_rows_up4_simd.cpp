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
#else

// (v + d) >> 3 into bytes; every value there is at most 2044 >> 3, so the signed narrowing is exact.
template <class D8, class V>
inline hn::Vec<D8> eighthU8(D8 d8, V base, V d)
{
    const hn::RebindToSigned<hn::DFromV<V>> di;
    return hn::DemoteTo(d8, hn::BitCast(di, hn::ShiftRight<3>(hn::Add(base, d))));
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
        for (int k = 0; k < pairs; ++k) {
            const int a = r[k], b = r[k + 1];
            for (int j = 0; j < 4; ++j) {
                h[4 * k + j] = static_cast<uint8_t>(((7 - 2 * j) * a + (2 * j + 1) * b + 4) >> 3);
            }
        }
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

#endif // HWY_TARGET == HWY_SCALAR

} // namespace HWY_NAMESPACE
} // namespace qel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qel {
HWY_EXPORT(Upscale4xRowGroupU8C1);
} // namespace qel

void qelUpscale4xRowGroupU8C1Twin(const uint8_t* src, uint8_t* dst, int group, int srcWidth, int srcStride,
                                  int dstStride)
{
    HWY_DYNAMIC_DISPATCH(qel::Upscale4xRowGroupU8C1)(src, dst, group, srcWidth, srcStride, dstStride);
}
#endif
