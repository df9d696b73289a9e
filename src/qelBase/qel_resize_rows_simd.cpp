// Vector twins of the resize row kernels, written once with Highway and compiled for every
// target of the machine (SSE4, AVX2, AVX-512 on x86-64; NEON, SVE on AArch64); the best one is
// chosen at run time. Each twin gives the bytes of its scalar reference in qel_resize_rows.cpp:
// the same integer formulas, the remainder of a row done by the reference itself. Channel
// counts without a vector form run the reference.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "qelBase/qel_resize_rows_simd.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include <algorithm>
#include <cstdint>
#include <type_traits>

#include "hwy/cache_control.h"
#include "hwy/highway.h"

#include "qelBase/qel_align.h"
#include "qelBase/qel_stream_rows-inl.h"
#include "qelBase/qel_resize_rows.h"
#include "qelBase/qel_resize_rows_simd.h"

HWY_BEFORE_NAMESPACE();
namespace qel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// The one-lane fallback target has no vectors: its twins are the references.
void BlendRowsU8(const uint16_t* r0, const uint16_t* r1, uint8_t* d, int n, int w) { qelBlendRowsU8(r0, r1, d, n, w); }
void BlendRowsStreamU8(const uint16_t* r0, const uint16_t* r1, uint8_t* d, int n, int w)
{
    qelBlendRowsU8(r0, r1, d, n, w);
}
void BlendRowsU16(const uint32_t* r0, const uint32_t* r1, uint16_t* d, int n, int w)
{
    qelBlendRowsU16(r0, r1, d, n, w);
}
void BlendRowsStreamU16(const uint32_t* r0, const uint32_t* r1, uint16_t* d, int n, int w)
{
    qelBlendRowsU16(r0, r1, d, n, w);
}
void BlendRowsS16(const int32_t* r0, const int32_t* r1, int16_t* d, int n, int w) { qelBlendRowsS16(r0, r1, d, n, w); }
void InterpRowHorzU8(const uint8_t* s, uint16_t* o, int w, const uint16_t* a, const uint16_t* b, const uint16_t* t,
                     int sh, int ch)
{
    qelInterpRowHorzU8(s, o, w, a, b, t, sh, ch);
}
void InterpRowHorzU16(const uint16_t* s, uint32_t* o, int w, const uint16_t* a, const uint16_t* b, const uint16_t* t,
                      int sh, int ch)
{
    qelInterpRowHorzU16(s, o, w, a, b, t, sh, ch);
}
void InterpRowHorzS16(const int16_t* s, int32_t* o, int w, const uint16_t* a, const uint16_t* b, const uint16_t* t,
                      int sh, int ch)
{
    qelInterpRowHorzS16(s, o, w, a, b, t, sh, ch);
}
void Downscale2xRowU8(const uint8_t* a, const uint8_t* b, uint8_t* d, int w, int ch)
{
    qelDownscale2xRowU8(a, b, d, w, ch);
}
void BlendSourceRowsU8(const uint8_t* a, const uint8_t* b, uint16_t* o, int n, int w)
{
    qelBlendSourceRowsU8(a, b, o, n, w);
}
void SampleNearestRowU16(const uint16_t* s, uint16_t* o, int w, const uint16_t* a, const uint16_t* b, const uint16_t* t)
{
    qelSampleNearestRowU16(s, o, w, a, b, t);
}
void InterpRowHorzRoundU8(const uint16_t* s, uint8_t* d, int w, const uint16_t* a, const uint16_t* b, const uint16_t* t)
{
    qelInterpRowHorzRoundU8(s, d, w, a, b, t);
}
void Downscale2xRowU16(const uint16_t* a, const uint16_t* b, uint16_t* d, int w, int ch)
{
    qelDownscale2xRowU16(a, b, d, w, ch);
}
void Downscale2xRowS16(const int16_t* a, const int16_t* b, int16_t* d, int w, int ch)
{
    qelDownscale2xRowS16(a, b, d, w, ch);
}
void Downscale4xCentreRowU8(const uint8_t* a, const uint8_t* b, uint8_t* d, int w, int ch, int r)
{
    qelDownscale4xCentreRowU8(a, b, d, w, ch, r);
}
void Downscale4xMeanRowU8(const uint8_t* s, int st, uint8_t* d, int w, int ch)
{
    qelDownscale4xMeanRowU8(s, st, d, w, ch);
}
void Upscale2xCascadeRowU8(const uint8_t* p, const uint8_t* q, uint8_t* d, int w, int ch)
{
    qelUpscale2xCascadeRowU8(p, q, d, w, ch);
}
void Upscale2xCascadeRowU16(const uint16_t* p, const uint16_t* q, uint16_t* d, int w, int ch)
{
    qelUpscale2xCascadeRowU16(p, q, d, w, ch);
}
void Upscale2xEdgeRowU8(const uint8_t* s, uint8_t* d, int w, int ch) { qelUpscale2xEdgeRowU8(s, d, w, ch); }
void Upscale2xBlendRowU8(const uint8_t* a, const uint8_t* b, uint8_t* d, int n) { qelUpscale2xBlendRowU8(a, b, d, n); }
void Upscale2xBlendRowStreamU8(const uint8_t* a, const uint8_t* b, uint8_t* d, int n)
{
    qelUpscale2xBlendRowU8(a, b, d, n);
}
void Upscale2xChromaAcrossRowU8(const uint8_t* s, uint16_t* o, int w) { qelUpscale2xChromaAcrossRowU8(s, o, w); }
void Upscale2xChromaDownRowU8(const uint16_t* a, const uint16_t* b, uint8_t* d, int n)
{
    qelUpscale2xChromaDownRowU8(a, b, d, n);
}
void Upscale2xChromaDownRowStreamU8(const uint16_t* a, const uint16_t* b, uint8_t* d, int n)
{
    qelUpscale2xChromaDownRowU8(a, b, d, n);
}
void SumColumnsU8(const uint8_t* s, int st, int rows, uint32_t* sums, int n) { qelSumColumnsU8(s, st, rows, sums, n); }
void SplitPairChannelU8(const uint8_t* pairs, uint8_t* out, int n, int c) { qelSplitPairChannelU8(pairs, out, n, c); }
void MergePairChannelU8(const uint8_t* in, uint8_t* pairs, int n, int c) { qelMergePairChannelU8(in, pairs, n, c); }
void AreaBlockMeanRowU8(const uint32_t* sums, uint8_t* out, int n, int bw, float scale)
{
    qelAreaBlockMeanRowU8(sums, out, n, bw, scale);
}
void AreaBox4RowU8(const uint8_t* s, int st, int rows, uint8_t* out, int n, float scale)
{
    qelAreaBox4RowU8(s, st, rows, out, n, scale);
}
void AreaBox4RowsU8(const uint8_t* s, int st, int rows, uint8_t* out, int ost, int n, int outRows, float scale)
{
    qelAreaBox4RowsU8(s, st, rows, out, ost, n, outRows, scale);
}
void AreaTapsRowU8(const uint8_t* s, int sw, float* h, int w, const int32_t* f, const float* wt, int taps)
{
    qelAreaTapsRowU8(s, sw, h, w, f, wt, taps);
}
void AreaAccumulateRowF32(const float* h, float* acc, int n, float beta, int assign)
{
    qelAreaAccumulateRowF32(h, acc, n, beta, assign);
}
void AreaStoreRowF32(const float* acc, uint8_t* out, int n) { qelAreaStoreRowF32(acc, out, n); }
void AreaInterpRowU8(const uint8_t* s, int sw, int32_t* o, int n, const int32_t* x, const int16_t* a, int m)
{
    qelAreaInterpRowU8(s, sw, o, n, x, a, m);
}
void AreaBlendRowsU8(const int32_t* r0, const int32_t* r1, uint8_t* o, int n, uint32_t b0, uint32_t b1)
{
    qelAreaBlendRowsU8(r0, r1, o, n, b0, b1);
}
#else
// ---- bilinear template: vertical blends ------------------------------------------------------

// With Stream, where the target has streaming stores of at least 16 bytes, the whole 64-byte
// lines of the row are written past the caches and the lines it covers in part the ordinary way.
template <bool Stream>
void blendRowsU8(const uint16_t* row0, const uint16_t* row1, uint8_t* dst, int count, int weight)
{
    const hn::ScalableTag<int32_t> d32;
    const hn::Rebind<uint16_t, decltype(d32)> d16;
    const hn::Rebind<uint8_t, decltype(d32)> d8;
    const int n = static_cast<int>(hn::Lanes(d32));
    const auto w0 = hn::Set(d32, 256 - weight);
    const auto w1 = hn::Set(d32, weight);
    const auto half = hn::Set(d32, 32768);
    constexpr bool kStream = Stream && kCanStream && hn::MaxLanes(decltype(d8)()) >= 16;
    int from = 0, to = count;
    if constexpr (kStream) {
        qel::streamedSpan(dst, count, from, to);
    }
    qelBlendRowsU8(row0, row1, dst, from, weight);
    int j = from;
    for (; j + n <= to; j += n) {
        const auto a = hn::PromoteTo(d32, hn::LoadU(d16, row0 + j));
        const auto b = hn::PromoteTo(d32, hn::LoadU(d16, row1 + j));
        const auto v = hn::Add(hn::Add(hn::Mul(w0, a), hn::Mul(w1, b)), half);
        const auto out = hn::DemoteTo(d8, hn::ShiftRight<16>(v));
        storeRow<kStream>(out, d8, dst + j);
    }
    qelBlendRowsU8(row0 + j, row1 + j, dst + j, count - j, weight);
}

void BlendRowsU8(const uint16_t* row0, const uint16_t* row1, uint8_t* dst, int count, int weight)
{
    blendRowsU8<false>(row0, row1, dst, count, weight);
}

void BlendRowsStreamU8(const uint16_t* row0, const uint16_t* row1, uint8_t* dst, int count, int weight)
{
    blendRowsU8<true>(row0, row1, dst, count, weight);
}

// With Stream, where the target has streaming stores of at least 16 bytes, the whole 64-byte
// lines of the row are written past the caches and the lines it covers in part the ordinary way.
template <bool Stream>
void blendRowsU16(const uint32_t* row0, const uint32_t* row1, uint16_t* dst, int count, int weight)
{
    const hn::ScalableTag<uint32_t> d32;
    const hn::RebindToSigned<decltype(d32)> di32;
    const hn::Rebind<uint16_t, decltype(d32)> d16;
    const int n = static_cast<int>(hn::Lanes(d32));
    const auto w0 = hn::Set(d32, 256u - static_cast<uint32_t>(weight));
    const auto w1 = hn::Set(d32, static_cast<uint32_t>(weight));
    const auto half = hn::Set(d32, 32768u);
    constexpr bool kStream = Stream && kCanStream && hn::MaxLanes(decltype(d16)()) >= 8;
    int from = 0, to = count;
    if constexpr (kStream) {
        qel::streamedSpan(dst, count, from, to);
    }
    qelBlendRowsU16(row0, row1, dst, from, weight);
    int j = from;
    for (; j + n <= to; j += n) {
        const auto v = hn::Add(hn::Add(hn::Mul(w0, hn::LoadU(d32, row0 + j)), hn::Mul(w1, hn::LoadU(d32, row1 + j))),
                               half);
        // At most 0xFFFF after the shift: positive as a signed lane, so the demotion keeps it.
        const auto out = hn::DemoteTo(d16, hn::BitCast(di32, hn::ShiftRight<16>(v)));
        storeRow<kStream>(out, d16, dst + j);
    }
    qelBlendRowsU16(row0 + j, row1 + j, dst + j, count - j, weight);
}

void BlendRowsU16(const uint32_t* row0, const uint32_t* row1, uint16_t* dst, int count, int weight)
{
    blendRowsU16<false>(row0, row1, dst, count, weight);
}

void BlendRowsStreamU16(const uint32_t* row0, const uint32_t* row1, uint16_t* dst, int count, int weight)
{
    blendRowsU16<true>(row0, row1, dst, count, weight);
}

void BlendRowsS16(const int32_t* row0, const int32_t* row1, int16_t* dst, int count, int weight)
{
    // v = (256 - w) a + w b lies in [-2^31, 2^31): exact in 32 bits. Half away from zero:
    // (v + 32768) >> 16 for v > 0, else -((32768 - v) >> 16), the latter in unsigned lanes
    // (32768 - v reaches 2^31 + 32768).
    const hn::ScalableTag<int32_t> d32;
    const hn::RebindToUnsigned<decltype(d32)> du32;
    const hn::Rebind<int16_t, decltype(d32)> d16;
    const int n = static_cast<int>(hn::Lanes(d32));
    const auto w0 = hn::Set(d32, 256 - weight);
    const auto w1 = hn::Set(d32, weight);
    const auto half = hn::Set(d32, 32768);
    const auto halfU = hn::Set(du32, 32768u);
    int j = 0;
    for (; j + n <= count; j += n) {
        const auto v = hn::Add(hn::Mul(w0, hn::LoadU(d32, row0 + j)), hn::Mul(w1, hn::LoadU(d32, row1 + j)));
        const auto pos = hn::ShiftRight<16>(hn::Add(v, half));
        const auto zero = hn::Zero(du32);
        const auto negMag = hn::ShiftRight<16>(hn::Add(halfU, hn::Sub(zero, hn::BitCast(du32, v))));
        const auto neg = hn::BitCast(d32, hn::Sub(zero, negMag));
        const auto out = hn::IfThenElse(hn::Gt(v, hn::Zero(d32)), pos, neg);
        hn::StoreU(hn::DemoteTo(d16, out), d16, dst + j);
    }
    qelBlendRowsS16(row0 + j, row1 + j, dst + j, count - j, weight);
}

// The highest column either table names over dstWidth entries (0 for none).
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
        top = x0[k] > top ? x0[k] : top;
        top = x1[k] > top ? x1[k] : top;
    }
    return top;
}

// Four 32-bit lanes per 128-bit block, for the kernels that gather the bytes of a block with one
// shuffle from a 16-byte window at its first source.
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
using TapTag = hn::ScalableTag<float>;
#else
using TapTag = hn::CappedTag<float, 4>;
#endif

// The 16-byte pieces at p + offsets[4b] (b the block) side by side.
template <class D8>
HWY_INLINE hn::Vec<D8> loadBlocks(D8 d8, const uint8_t* p, const int32_t* offsets)
{
#if HWY_TARGET == HWY_AVX2
    const hn::Full128<uint8_t> d128;
    return hn::Combine(d8, hn::LoadU(d128, p + offsets[4]), hn::LoadU(d128, p + offsets[0]));
#elif HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    const hn::Full128<uint8_t> d128;
    const hn::Full256<uint8_t> d256;
    return hn::Combine(d8, hn::Combine(d256, hn::LoadU(d128, p + offsets[12]), hn::LoadU(d128, p + offsets[8])),
                       hn::Combine(d256, hn::LoadU(d128, p + offsets[4]), hn::LoadU(d128, p + offsets[0])));
#else
    return hn::LoadU(d8, p + offsets[0]);
#endif
}

// ---- bilinear template: vertical-first reduction rows ---------------------------------------

void BlendSourceRowsU8(const uint8_t* row0, const uint8_t* row1, uint16_t* out, int count, int weight)
{
    // (256 - w) a + w b at most 65280: exact in 16-bit lanes.
    const hn::ScalableTag<uint16_t> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const int n = static_cast<int>(hn::Lanes(d16));
    const auto w0 = hn::Set(d16, static_cast<uint16_t>(256 - weight));
    const auto w1 = hn::Set(d16, static_cast<uint16_t>(weight));
    int x = 0;
    for (; x + n <= count; x += n) {
        const auto a = hn::PromoteTo(d16, hn::LoadU(d8, row0 + x));
        const auto b = hn::PromoteTo(d16, hn::LoadU(d8, row1 + x));
        hn::StoreU(hn::Add(hn::Mul(w0, a), hn::Mul(w1, b)), d16, out + x);
    }
    qelBlendSourceRowsU8(row0 + x, row1 + x, out + x, count - x, weight);
}

void InterpRowHorzRoundU8(const uint16_t* src, uint8_t* dst, int dstWidth, const uint16_t* x0, const uint16_t* x1,
                          const uint16_t* wt)
{
    // Both taps from one 4-byte word (two 16-bit samples) when x1 - x0 is 0 or 1.
    const hn::ScalableTag<int32_t> d32;
    const hn::RebindToUnsigned<decltype(d32)> du32;
    const hn::Rebind<uint16_t, decltype(d32)> d16;
    const hn::Rebind<uint8_t, decltype(d32)> d8;
    const int n = static_cast<int>(hn::Lanes(d32));
    const int top = highestIndex(x0, x1, dstWidth);
    const auto* base = reinterpret_cast<const int32_t*>(src);
    const auto wordEnd = hn::Set(d32, top); // a word starting below `top` ends at or before it
    const auto two = hn::Set(d32, 2);
    const auto w256 = hn::Set(du32, 256u);
    const auto halfRound = hn::Set(du32, 32768u);
    const auto low = hn::Set(du32, 0xFFFFu);
    const hn::Repartition<uint16_t, decltype(du32)> d16w;
    const int half = n / 2;
    const auto one = hn::Set(d32, 1);
    const auto lastWord = hn::Set(d32, n - 1); // the word after each lane's must exist in its window
    int k = 0;
    for (; k + n <= dstWidth; k += n) {
        const auto i0 = hn::PromoteTo(d32, hn::LoadU(d16, x0 + k));
        const auto i1 = hn::PromoteTo(d32, hn::LoadU(d16, x1 + k));
        if (!hn::AllTrue(d32, hn::Lt(hn::Max(i0, i1), wordEnd))) {
            qelInterpRowHorzRoundU8(src, dst + k, n, x0 + k, x1 + k, wt + k);
            continue;
        }
        const auto gap = hn::Sub(i1, i0);
        const bool adjacent = hn::AllTrue(d32, hn::And(hn::Gt(gap, hn::Set(d32, -1)), hn::Lt(gap, two)));
        if (adjacent && n >= 4) {
            // Each half of the block reads its samples from one vector loaded at its first
            // column (rounded down to even): lane lookups in place of a gather.
            const int baseA = x0[k] & ~1;
            const int baseB = x0[k + half] & ~1;
            if (baseA + 2 * n - 1 <= top && baseB + 2 * n - 1 <= top) {
                const auto lowerHalf = hn::FirstN(d32, static_cast<size_t>(half));
                const auto rel = hn::Sub(i0, hn::IfThenElse(lowerHalf, hn::Set(d32, baseA), hn::Set(d32, baseB)));
                const auto word = hn::ShiftRight<1>(rel);
                if (hn::AllTrue(d32, hn::And(hn::Gt(rel, hn::Set(d32, -1)), hn::Lt(word, lastWord)))) {
                    const auto winA = hn::BitCast(du32, hn::LoadU(d16w, src + baseA));
                    const auto winB = hn::BitCast(du32, hn::LoadU(d16w, src + baseB));
                    const auto ix0 = hn::IndicesFromVec(du32, hn::BitCast(du32, word));
                    const auto ix1 = hn::IndicesFromVec(du32, hn::BitCast(du32, hn::Add(word, one)));
                    const auto lowerU = hn::RebindMask(du32, lowerHalf);
                    const auto w0 = hn::IfThenElse(lowerU, hn::TableLookupLanes(winA, ix0), hn::TableLookupLanes(winB, ix0));
                    const auto w1 = hn::IfThenElse(lowerU, hn::TableLookupLanes(winA, ix1), hn::TableLookupLanes(winB, ix1));
                    // pair: sample x0 in the low half, x0 + 1 in the high half
                    const auto odd = hn::RebindMask(du32, hn::Eq(hn::And(rel, one), one));
                    const auto pair = hn::IfThenElse(odd, hn::Or(hn::ShiftRight<16>(w0), hn::ShiftLeft<16>(w1)), w0);
                    const auto p1 = hn::Shr(pair, hn::BitCast(du32, hn::ShiftLeft<4>(gap)));
                    const auto w = hn::PromoteTo(du32, hn::LoadU(d16, wt + k));
                    const auto v = hn::Add(hn::Mul(hn::Sub(w256, w), hn::And(pair, low)), hn::Mul(w, hn::And(p1, low)));
                    hn::StoreU(hn::DemoteTo(d8, hn::BitCast(d32, hn::ShiftRight<16>(hn::Add(v, halfRound)))), d8, dst + k);
                    continue;
                }
            }
        }
        const auto g0 = hn::BitCast(du32, hn::GatherOffset(d32, base, hn::Mul(i0, two)));
        hn::Vec<decltype(du32)> g1;
        if (adjacent) {
            g1 = hn::Shr(g0, hn::BitCast(du32, hn::ShiftLeft<4>(gap)));
        } else {
            g1 = hn::BitCast(du32, hn::GatherOffset(d32, base, hn::Mul(i1, two)));
        }
        const auto w = hn::PromoteTo(du32, hn::LoadU(d16, wt + k));
        const auto v = hn::Add(hn::Mul(hn::Sub(w256, w), hn::And(g0, low)), hn::Mul(w, hn::And(g1, low)));
        hn::StoreU(hn::DemoteTo(d8, hn::BitCast(d32, hn::ShiftRight<16>(hn::Add(v, halfRound)))), d8, dst + k);
    }
    qelInterpRowHorzRoundU8(src, dst + k, dstWidth - k, x0 + k, x1 + k, wt + k);
}

// ---- nearest neighbour -----------------------------------------------------------------------

// AVX2 and AVX-512: the chosen column's sample for four columns per 128-bit block from two
// 16-byte windows at the block's first chosen column (16 samples); one byte shuffle of each puts
// the sample into the low half of its 32-bit lane, the other window's shuffle gives 0 there.
// Blocks whose columns lie more than 15 samples apart, or whose windows would pass the highest
// index the tables name, and the other targets take the sample as the low half of a gathered
// 4-byte word (no word passes that index either).
void SampleNearestRowU16(const uint16_t* src, uint16_t* out, int dstWidth, const uint16_t* x0, const uint16_t* x1,
                         const uint16_t* wt)
{
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    constexpr bool kWindows = true;
    const TapTag df;
#else
    // On the other targets the windows cost more than the gather (or its lane loads).
    constexpr bool kWindows = false;
    const hn::ScalableTag<float> df;
#endif
    const hn::RebindToSigned<decltype(df)> d32;
    const hn::RebindToUnsigned<decltype(df)> du32;
    const hn::Rebind<uint16_t, decltype(d32)> d16;
    const hn::Repartition<uint8_t, decltype(df)> d8;
    const int n = static_cast<int>(hn::Lanes(d32));
    const int top = highestIndex(x0, x1, dstWidth);
    const auto* base = reinterpret_cast<const int32_t*>(src);
    const auto* bytes = reinterpret_cast<const uint8_t*>(src);
    const auto wordEnd = hn::Set(d32, top);
    const auto half = hn::Set(d32, 128);
    const auto low = hn::Set(d32, 0xFFFF);
    const auto maxRel = hn::Set(d32, 15);
    const auto seven = hn::Set(d32, 7);
    // Bytes 2 rel, 2 rel + 1, none, none (an index with the top bit set gives 0).
    const auto pairBase = hn::Set(du32, 0x80800100u);
    const auto none = hn::Set(du32, 0x80808080u);
    const auto secondWindow = hn::Set(du32, 0x1010u);
    HWY_ALIGN int32_t starts[hn::MaxLanes(d32)];
    int k = 0;
    for (; k + n <= dstWidth; k += n) {
        const auto i0 = hn::PromoteTo(d32, hn::LoadU(d16, x0 + k));
        const auto i1 = hn::PromoteTo(d32, hn::LoadU(d16, x1 + k));
        const auto w = hn::PromoteTo(d32, hn::LoadU(d16, wt + k));
        const auto idx = hn::IfThenElse(hn::Lt(w, half), i0, i1);
        const auto rel = hn::Sub(idx, hn::Broadcast<0>(idx)); // per block, from its first column
        bool windows = kWindows && hn::AllFalse(d32, hn::Or(hn::Lt(rel, hn::Zero(d32)), hn::Gt(rel, maxRel)));
        // Each block's first chosen column straight from the tables (byte offsets).
        for (int b = 0; windows && b < n; b += 4) {
            const int j = k + b;
            const int first = wt[j] < 128 ? x0[j] : x1[j];
            starts[b] = 2 * first;
            windows = first + 15 <= top;
        }
        if (windows) {
            const auto r2 = hn::ShiftLeft<1>(hn::BitCast(du32, rel));
            const auto pick = hn::Add(hn::Or(r2, hn::ShiftLeft<8>(r2)), pairBase);
            const auto inSecond = hn::RebindMask(du32, hn::Gt(rel, seven));
            const auto first = hn::IfThenElse(inSecond, none, pick);
            const auto second = hn::IfThenElse(inSecond, hn::Sub(pick, secondWindow), none);
            const auto a = hn::TableLookupBytesOr0(loadBlocks(d8, bytes, starts), hn::BitCast(d8, first));
            const auto c = hn::TableLookupBytesOr0(loadBlocks(d8, bytes + 16, starts), hn::BitCast(d8, second));
            hn::StoreU(hn::DemoteTo(d16, hn::BitCast(d32, hn::Or(a, c))), d16, out + k);
            continue;
        }
        if (!hn::AllTrue(d32, hn::Lt(idx, wordEnd))) {
            qelSampleNearestRowU16(src, out + k, n, x0 + k, x1 + k, wt + k);
            continue;
        }
        const auto g = hn::And(hn::GatherOffset(d32, base, hn::ShiftLeft<1>(idx)), low);
        hn::StoreU(hn::DemoteTo(d16, g), d16, out + k);
    }
    qelSampleNearestRowU16(src, out + k, dstWidth - k, x0 + k, x1 + k, wt + k);
}

// ---- bilinear template: horizontal passes (one channel) --------------------------------------

// One-channel horizontal pass: out[k] = ((1 << shift) - w) src[x0] + w src[x1], sample by sample
// as the reference (the u8 instance keeps the low 16 bits of the sum, as its u16 buffer does).
// Samples are fetched as 4-byte words by gather; when the two taps of a column lie in one word
// (the usual x1 = x0 + 1 or x1 = x0) one gather serves both. No word reaches past the highest
// index the tables name, which the reference reads too; vectors that would run the reference.
template <typename T, typename B, typename Ref>
void interpRowHorz1(const T* src, B* out, int dstWidth, const uint16_t* x0, const uint16_t* x1, const uint16_t* wt,
                    int shift, Ref ref)
{
    constexpr int kPerWord = 4 / static_cast<int>(sizeof(T));
    constexpr int kBits = 8 * static_cast<int>(sizeof(T));
    const hn::ScalableTag<int32_t> d32;
    const hn::RebindToUnsigned<decltype(d32)> du32;
    const hn::Rebind<uint16_t, decltype(d32)> d16;
    const int n = static_cast<int>(hn::Lanes(d32));
    const int top = highestIndex(x0, x1, dstWidth);
    const auto* base = reinterpret_cast<const int32_t*>(src);
    const auto wordEnd = hn::Set(d32, top - kPerWord + 2); // a word may start below this index
    const auto perWord = hn::Set(d32, kPerWord);
    const auto one = hn::Set(d32, 1 << shift);
    const auto sampleBits = hn::Set(d32, kBits);
    const auto low = hn::Set(du32, kBits == 8 ? 0xFFu : 0xFFFFu);
    auto sample = [&](hn::Vec<decltype(du32)> word) {
        const auto v = hn::BitCast(d32, hn::And(word, low));
        if constexpr (hwy::IsSigned<T>()) {
            return hn::ShiftRight<16>(hn::ShiftLeft<16>(v));
        } else {
            return v;
        }
    };
    int k = 0;
    for (; k + n <= dstWidth; k += n) {
        const auto i0 = hn::PromoteTo(d32, hn::LoadU(d16, x0 + k));
        const auto i1 = hn::PromoteTo(d32, hn::LoadU(d16, x1 + k));
        if (!hn::AllTrue(d32, hn::Lt(hn::Max(i0, i1), wordEnd))) {
            ref(src, out + k, n, x0 + k, x1 + k, wt + k, shift, 1);
            continue;
        }
        const auto gap = hn::Sub(i1, i0);
        const auto g0 = hn::BitCast(du32, hn::GatherOffset(d32, base, hn::Mul(i0, hn::Set(d32, sizeof(T)))));
        hn::Vec<decltype(du32)> g1;
        if (hn::AllTrue(d32, hn::And(hn::Gt(gap, hn::Set(d32, -1)), hn::Lt(gap, perWord)))) {
            g1 = hn::Shr(g0, hn::BitCast(du32, hn::Mul(gap, sampleBits)));
        } else {
            g1 = hn::BitCast(du32, hn::GatherOffset(d32, base, hn::Mul(i1, hn::Set(d32, sizeof(T)))));
        }
        const auto w = hn::PromoteTo(d32, hn::LoadU(d16, wt + k));
        const auto v = hn::Add(hn::Mul(hn::Sub(one, w), sample(g0)), hn::Mul(w, sample(g1)));
        if constexpr (sizeof(B) == 2) {
            hn::StoreU(hn::DemoteTo(d16, hn::And(v, hn::Set(d32, 0xFFFF))), d16, out + k);
        } else {
            hn::StoreU(hn::BitCast(hn::Rebind<B, decltype(d32)>(), v), hn::Rebind<B, decltype(d32)>(), out + k);
        }
    }
    ref(src, out + k, dstWidth - k, x0 + k, x1 + k, wt + k, shift, 1);
}

void InterpRowHorzU8(const uint8_t* src, uint16_t* out, int dstWidth, const uint16_t* x0, const uint16_t* x1,
                     const uint16_t* wt, int shift, int channels)
{
    if (channels != 1) {
        qelInterpRowHorzU8(src, out, dstWidth, x0, x1, wt, shift, channels);
        return;
    }
    interpRowHorz1(src, out, dstWidth, x0, x1, wt, shift, qelInterpRowHorzU8);
}

void InterpRowHorzU16(const uint16_t* src, uint32_t* out, int dstWidth, const uint16_t* x0, const uint16_t* x1,
                      const uint16_t* wt, int shift, int channels)
{
    if (channels != 1) {
        qelInterpRowHorzU16(src, out, dstWidth, x0, x1, wt, shift, channels);
        return;
    }
    interpRowHorz1(src, out, dstWidth, x0, x1, wt, shift, qelInterpRowHorzU16);
}

void InterpRowHorzS16(const int16_t* src, int32_t* out, int dstWidth, const uint16_t* x0, const uint16_t* x1,
                      const uint16_t* wt, int shift, int channels)
{
    if (channels != 1) {
        qelInterpRowHorzS16(src, out, dstWidth, x0, x1, wt, shift, channels);
        return;
    }
    interpRowHorz1(src, out, dstWidth, x0, x1, wt, shift, qelInterpRowHorzS16);
}

// Four vectors of 32-bit lanes holding byte values, in order, as one byte vector.
template <class D32>
inline hn::Vec<hn::Repartition<uint8_t, D32>> packBytes(D32 d32, hn::Vec<D32> a, hn::Vec<D32> b, hn::Vec<D32> c,
                                                         hn::Vec<D32> e)
{
    const hn::Repartition<uint16_t, D32> d16;
    const hn::Repartition<uint8_t, D32> d8;
    (void)d32;
    const auto ab = hn::ConcatEven(d16, hn::BitCast(d16, b), hn::BitCast(d16, a));
    const auto ce = hn::ConcatEven(d16, hn::BitCast(d16, e), hn::BitCast(d16, c));
    return hn::ConcatEven(d8, hn::BitCast(d8, ce), hn::BitCast(d8, ab));
}

// ---- exact reductions ------------------------------------------------------------------------

// The reductions read every source byte once, row by row. Each step asks for the same columns
// of the rows the next call will read (the next row pair or group of four): by the time the row
// loop gets there they are in the cache, several rows streaming in at once. A prefetch never
// faults, so reaching past the last row is harmless.
inline void prefetchLines(const uint8_t* p, long bytes)
{
    for (long i = 0; i < bytes; i += 64) {
        hwy::Prefetch(p + i);
    }
}

// Steps of n outputs over a row of `count`: from `first` on (after a step at 0 that covers the
// outputs before it), the last step ending at the row's end over outputs already written (the
// same bytes again). Returns the outputs covered: all of them, or none for a row shorter than n.
template <class Step>
HWY_INLINE int overlappingSteps(int count, int n, int first, const Step& step)
{
    if (count < n) {
        return 0;
    }
    if (first > 0) {
        step(0);
    }
    for (int at = first;; at += n) {
        at = std::min(at, count - n);
        step(at);
        if (at == count - n) {
            return count;
        }
    }
}

// The outputs of `bytesPerOutput` source bytes each before the source reaches a multiple of
// `alignment`; 0 when no whole number of outputs reaches it.
inline int outputsToAlignment(const uint8_t* p, int alignment, int bytesPerOutput)
{
    const int miss = static_cast<int>((alignment - reinterpret_cast<uintptr_t>(p) % alignment) % alignment);
    return miss % bytesPerOutput == 0 ? miss / bytesPerOutput : 0;
}

void Downscale2xRowU8(const uint8_t* s0, const uint8_t* s1, uint8_t* dst, int dstWidth, int channels)
{
    // Vectors of up to 64 bytes. The loads of the first row are brought to the vector alignment
    // (those of the second row too when the stride keeps it), so that they never split a cache
    // line. The next call reads the row pair below.
    const hn::CappedTag<uint8_t, 64> d8;
    const int alignment = std::min(static_cast<int>(hn::Lanes(d8)), 64);
    const long next = 2 * (s1 - s0);
    int x = 0;
    if (channels == 1) {
        // A 16-bit lane holds the two samples of one output.
        const hn::Repartition<uint16_t, decltype(d8)> d16;
        const hn::RebindToSigned<decltype(d16)> di16;
        const hn::Rebind<uint8_t, decltype(d16)> dOut;
        const int n = static_cast<int>(hn::Lanes(d16));
        const auto lo = hn::Set(d16, 0x00FF);
        const auto two = hn::Set(d16, 2);
        auto means = [&](const uint8_t* a8, const uint8_t* b8) {
            const auto a = hn::BitCast(d16, hn::LoadU(d8, a8));
            const auto b = hn::BitCast(d16, hn::LoadU(d8, b8));
            const auto sum = hn::Add(hn::Add(hn::And(a, lo), hn::ShiftRight<8>(a)),
                                     hn::Add(hn::And(b, lo), hn::ShiftRight<8>(b)));
            return hn::ShiftRight<2>(hn::Add(sum, two));
        };
        // Two vectors of means (each below 256) packed into one byte vector by their low bytes.
        auto step = [&](int at) {
            prefetchLines(s0 + next + 2 * at, 4L * n);
            prefetchLines(s1 + next + 2 * at, 4L * n);
            const auto m0 = means(s0 + 2 * at, s1 + 2 * at);
            const auto m1 = means(s0 + 2 * at + 2 * n, s1 + 2 * at + 2 * n);
            hn::StoreU(hn::ConcatEven(d8, hn::BitCast(d8, m1), hn::BitCast(d8, m0)), d8, dst + at);
        };
        // Rows of n to 2n outputs: steps of one vector of means.
        auto halfStep = [&](int at) {
            const auto m = means(s0 + 2 * at, s1 + 2 * at);
            hn::StoreU(hn::DemoteTo(dOut, hn::BitCast(di16, m)), dOut, dst + at);
        };
        x = dstWidth >= 2 * n ? overlappingSteps(dstWidth, 2 * n, outputsToAlignment(s0, alignment, 2), step)
                              : overlappingSteps(dstWidth, n, 0, halfStep);
    } else if (channels == 2) {
        // A 16-bit lane holds one pair (first byte low): both rows added per channel, then the two
        // pairs of an output added through ConcatEven and ConcatOdd, which keep the lanes in order.
        const hn::Repartition<uint16_t, decltype(d8)> d16;
        const int n = static_cast<int>(hn::Lanes(d16)); // output pairs per step
        const int nb = static_cast<int>(hn::Lanes(d8));
        const auto lo = hn::Set(d16, 0x00FF);
        const auto two = hn::Set(d16, 2);
        auto step = [&](int at) {
            const uint8_t* p0 = s0 + 4L * at;
            const uint8_t* p1 = s1 + 4L * at;
            prefetchLines(p0 + next, 2L * nb);
            prefetchLines(p1 + next, 2L * nb);
            const auto a0 = hn::BitCast(d16, hn::LoadU(d8, p0)), a1 = hn::BitCast(d16, hn::LoadU(d8, p1));
            const auto b0 = hn::BitCast(d16, hn::LoadU(d8, p0 + nb)), b1 = hn::BitCast(d16, hn::LoadU(d8, p1 + nb));
            const auto fa = hn::Add(hn::And(a0, lo), hn::And(a1, lo));
            const auto fb = hn::Add(hn::And(b0, lo), hn::And(b1, lo));
            const auto sa = hn::Add(hn::ShiftRight<8>(a0), hn::ShiftRight<8>(a1));
            const auto sb = hn::Add(hn::ShiftRight<8>(b0), hn::ShiftRight<8>(b1));
            const auto first = hn::ShiftRight<2>(
                hn::Add(hn::Add(hn::ConcatEven(d16, fb, fa), hn::ConcatOdd(d16, fb, fa)), two));
            const auto second = hn::ShiftRight<2>(
                hn::Add(hn::Add(hn::ConcatEven(d16, sb, sa), hn::ConcatOdd(d16, sb, sa)), two));
            hn::StoreU(hn::BitCast(d8, hn::Or(first, hn::ShiftLeft<8>(second))), d8, dst + 2L * at);
        };
        x = overlappingSteps(dstWidth, n, outputsToAlignment(s0, alignment, 4), step);
    }
    const long done = static_cast<long>(x) * channels;
    qelDownscale2xRowU8(s0 + 2 * done, s1 + 2 * done, dst + done, dstWidth - x, channels);
}

template <typename T>
void Downscale2xRow16(const T* s0, const T* s1, T* dst, int dstWidth)
{
    // A 32-bit lane holds the two samples of one output.
    const hn::ScalableTag<T> d16;
    const hn::Repartition<int32_t, decltype(d16)> d32;
    const hn::Rebind<T, decltype(d32)> dOut;
    const int n = static_cast<int>(hn::Lanes(d32));
    const auto two = hn::Set(d32, 2);
    auto pairSum = [&](const T* p) {
        const auto w = hn::BitCast(d32, hn::LoadU(d16, p));
        if constexpr (hwy::IsSigned<T>()) {
            return hn::Add(hn::ShiftRight<16>(hn::ShiftLeft<16>(w)), hn::ShiftRight<16>(w));
        } else {
            const auto lo = hn::Set(d32, 0xFFFF);
            return hn::Add(hn::And(w, lo), hn::And(hn::ShiftRight<16>(w), lo));
        }
    };
    int x = 0;
    for (; x + n <= dstWidth; x += n) {
        const auto r = hn::ShiftRight<2>(hn::Add(hn::Add(pairSum(s0 + 2 * x), pairSum(s1 + 2 * x)), two));
        hn::StoreU(hn::DemoteTo(dOut, r), dOut, dst + x);
    }
    if constexpr (hwy::IsSigned<T>()) {
        qelDownscale2xRowS16(s0 + 2 * x, s1 + 2 * x, dst + x, dstWidth - x, 1);
    } else {
        qelDownscale2xRowU16(s0 + 2 * x, s1 + 2 * x, dst + x, dstWidth - x, 1);
    }
}

void Downscale2xRowU16(const uint16_t* s0, const uint16_t* s1, uint16_t* dst, int dstWidth, int channels)
{
    if (channels != 1) {
        qelDownscale2xRowU16(s0, s1, dst, dstWidth, channels);
        return;
    }
    Downscale2xRow16(s0, s1, dst, dstWidth);
}

void Downscale2xRowS16(const int16_t* s0, const int16_t* s1, int16_t* dst, int dstWidth, int channels)
{
    if (channels != 1) {
        qelDownscale2xRowS16(s0, s1, dst, dstWidth, channels);
        return;
    }
    Downscale2xRow16(s0, s1, dst, dstWidth);
}

void Downscale4xCentreRowU8(const uint8_t* s1, const uint8_t* s2, uint8_t* dst, int dstWidth, int channels,
                            int rounding)
{
    int x = 0;
    if (channels == 1) {
        // A 32-bit lane holds the four samples of one cell row; the centre ones are bytes 1, 2.
        const hn::ScalableTag<uint8_t> d8;
        const hn::Repartition<int32_t, decltype(d8)> d32;
        const hn::Rebind<uint8_t, decltype(d32)> dOut;
        const int n = static_cast<int>(hn::Lanes(d32));
        const auto byte = hn::Set(d32, 0xFF);
        const auto round = hn::Set(d32, rounding);
        auto centre = [&](const uint8_t* p) {
            const auto w = hn::BitCast(d32, hn::LoadU(d8, p));
            return hn::Add(hn::And(hn::ShiftRight<8>(w), byte), hn::And(hn::ShiftRight<16>(w), byte));
        };
        // A cell's word ends at its fourth sample, inside the source row.
        auto mean = [&](int at) {
            return hn::ShiftRight<2>(hn::Add(hn::Add(centre(s1 + 4 * at), centre(s2 + 4 * at)), round));
        };
        const hn::Repartition<uint8_t, decltype(d32)> dBytes;
        for (; x + 4 * n <= dstWidth; x += 4 * n) {
            hn::StoreU(packBytes(d32, mean(x), mean(x + n), mean(x + 2 * n), mean(x + 3 * n)), dBytes, dst + x);
        }
        for (; x + n <= dstWidth; x += n) {
            const auto sum = hn::Add(hn::Add(centre(s1 + 4 * x), centre(s2 + 4 * x)), round);
            hn::StoreU(hn::DemoteTo(dOut, hn::ShiftRight<2>(sum)), dOut, dst + x);
        }
    } else if (channels == 2) {
        // Pairs 4x + 1 and 4x + 2 are the word at byte 8x + 2 (U V U V): the even words of a load
        // from there. The load runs two bytes into the next cell, so the last cell is left to the
        // scalar form.
        const hn::ScalableTag<uint8_t> d8;
        const hn::Repartition<uint32_t, decltype(d8)> d32;
        const hn::RebindToSigned<decltype(d32)> di32;
        const hn::Rebind<uint16_t, decltype(d32)> dPair;
        const hn::Repartition<uint8_t, decltype(dPair)> dOut;
        const int n = static_cast<int>(hn::Lanes(d32)); // output pairs per step
        const auto bytes = hn::Set(d32, 0x00FF00FFu);
        const auto lo16 = hn::Set(d32, 0xFFFFu);
        const auto round = hn::Set(d32, static_cast<uint32_t>(rounding));
        auto centres = [&](const uint8_t* p, hn::Vec<decltype(d32)>& u, hn::Vec<decltype(d32)>& v) {
            const auto a = hn::BitCast(d32, hn::LoadU(d8, p));
            const auto b = hn::BitCast(d32, hn::LoadU(d8, p + 4L * n));
            const auto w = hn::ConcatEven(d32, b, a);
            const auto e = hn::And(w, bytes);
            const auto o = hn::And(hn::ShiftRight<8>(w), bytes);
            u = hn::Add(hn::And(e, lo16), hn::ShiftRight<16>(e));
            v = hn::Add(hn::And(o, lo16), hn::ShiftRight<16>(o));
        };
        for (; x + n + 1 <= dstWidth; x += n) {
            hn::Vec<decltype(d32)> u1, v1, u2, v2;
            centres(s1 + 8L * x + 2, u1, v1);
            centres(s2 + 8L * x + 2, u2, v2);
            const auto u = hn::ShiftRight<2>(hn::Add(hn::Add(u1, u2), round));
            const auto v = hn::ShiftRight<2>(hn::Add(hn::Add(v1, v2), round));
            const auto pair = hn::DemoteTo(dPair, hn::BitCast(di32, hn::Or(u, hn::ShiftLeft<8>(v))));
            hn::StoreU(hn::BitCast(dOut, pair), dOut, dst + 2L * x);
        }
    }
    const long done = static_cast<long>(x) * channels;
    qelDownscale4xCentreRowU8(s1 + 4 * done, s2 + 4 * done, dst + done, dstWidth - x, channels, rounding);
}

void Downscale4xMeanRowU8(const uint8_t* src, int srcStride, uint8_t* dst, int dstWidth, int channels)
{
    // 16-bit lanes throughout: byte sums of a 2 x 2 quadrant (at most 1020), its rounded mean, the
    // sum of two quadrant means (at most 510). Neighbouring lanes are added through ConcatEven
    // and ConcatOdd, which keep the lanes in order.
    const hn::ScalableTag<uint8_t> d8;
    const hn::Repartition<uint16_t, decltype(d8)> d16;
    const hn::RebindToSigned<decltype(d16)> di16;
    const hn::Rebind<uint8_t, decltype(d16)> dh8;
    using V16 = hn::Vec<decltype(d16)>;
    const int n = static_cast<int>(hn::Lanes(d16)); // outputs (pixels or pairs) per step
    const int nb = static_cast<int>(hn::Lanes(d8));
    const V16 low8 = hn::Set(d16, 0xFF);
    const V16 two = hn::Set(d16, 2);
    auto load = [&](const uint8_t* p) { return hn::BitCast(d16, hn::LoadU(d8, p)); };
    // Lane k + lane k + 1 for every even k of a then b, in order.
    auto pairUp = [&](V16 a, V16 b) { return hn::Add(hn::ConcatEven(d16, b, a), hn::ConcatOdd(d16, b, a)); };
    auto round2 = [&](V16 v) { return hn::ShiftRight<2>(hn::Add(v, two)); };
    int x = 0;
    if (channels == 1) {
        // Lane k of one source vector: the quadrant of bytes 2k, 2k + 1, top mean plus bottom mean.
        auto quadrants = [&](const uint8_t* p) {
            const V16 r0 = load(p), r1 = load(p + srcStride);
            const V16 r2 = load(p + 2L * srcStride), r3 = load(p + 3L * srcStride);
            const V16 top = hn::Add(hn::Add(hn::And(r0, low8), hn::ShiftRight<8>(r0)),
                                    hn::Add(hn::And(r1, low8), hn::ShiftRight<8>(r1)));
            const V16 bottom = hn::Add(hn::Add(hn::And(r2, low8), hn::ShiftRight<8>(r2)),
                                       hn::Add(hn::And(r3, low8), hn::ShiftRight<8>(r3)));
            return hn::Add(round2(top), round2(bottom));
        };
        auto step = [&](int at) {
            const uint8_t* p = src + 4L * at;
            for (int r = 4; r < 8; ++r) {
                prefetchLines(p + r * static_cast<long>(srcStride), 2L * nb);
            }
            const V16 mean = round2(pairUp(quadrants(p), quadrants(p + nb)));
            hn::StoreU(hn::DemoteTo(dh8, hn::BitCast(di16, mean)), dh8, dst + at);
        };
        x = overlappingSteps(dstWidth, n, 0, step);
    } else if (channels == 2) {
        // A 16-bit lane is one pair (first byte low). Two source vectors of two rows give the
        // rounded quadrant means of both channels, lane m for the pairs 2m, 2m + 1.
        auto quadrants = [&](const uint8_t* p, V16& first, V16& second) {
            const V16 a0 = load(p), a1 = load(p + srcStride);
            const V16 b0 = load(p + nb), b1 = load(p + nb + srcStride);
            const V16 fa = hn::Add(hn::And(a0, low8), hn::And(a1, low8));
            const V16 fb = hn::Add(hn::And(b0, low8), hn::And(b1, low8));
            const V16 sa = hn::Add(hn::ShiftRight<8>(a0), hn::ShiftRight<8>(a1));
            const V16 sb = hn::Add(hn::ShiftRight<8>(b0), hn::ShiftRight<8>(b1));
            first = round2(pairUp(fa, fb));
            second = round2(pairUp(sa, sb));
        };
        auto step = [&](int at) {
            const uint8_t* p = src + 8L * at;
            const uint8_t* q = p + 2L * srcStride;
            for (int r = 4; r < 8; ++r) {
                prefetchLines(p + r * static_cast<long>(srcStride), 4L * nb);
            }
            V16 f0, s0, f1, s1, g0, t0, g1, t1;
            quadrants(p, f0, s0);
            quadrants(p + 2 * nb, f1, s1);
            quadrants(q, g0, t0);
            quadrants(q + 2 * nb, g1, t1);
            const V16 first = round2(pairUp(hn::Add(f0, g0), hn::Add(f1, g1)));
            const V16 second = round2(pairUp(hn::Add(s0, t0), hn::Add(s1, t1)));
            hn::StoreU(hn::BitCast(d8, hn::Or(first, hn::ShiftLeft<8>(second))), d8, dst + 2L * at);
        };
        x = overlappingSteps(dstWidth, n, 0, step);
    }
    const long done = static_cast<long>(x) * channels;
    qelDownscale4xMeanRowU8(src + 4 * done, srcStride, dst + done, dstWidth - x, channels);
}

// ---- exact enlargements ----------------------------------------------------------------------

// (a + b + 1) >> 1 of unsigned lanes without widening. Highway's SVE (not SVE2) AverageRound
// adds in the lane width and so wraps above 255; there the borrow-free form serves.
template <class V>
inline V avgRound(V a, V b)
{
#if HWY_TARGET == HWY_SVE || HWY_TARGET == HWY_SVE_256
    return hn::Sub(hn::Or(a, b), hn::ShiftRight<1>(hn::Xor(a, b)));
#else
    return hn::AverageRound(a, b);
#endif
}

// The 16-bit form in 32-bit lanes, the two outputs of a column packed into one lane.
inline int cascadeColumns16(const uint16_t* p, const uint16_t* q, uint16_t* dst, int last)
{
    const hn::ScalableTag<uint32_t> d32;
    const hn::Rebind<uint16_t, decltype(d32)> d16;
    const hn::Repartition<uint16_t, decltype(d32)> dOut;
    const int n = static_cast<int>(hn::Lanes(d32));
    const auto one = hn::Set(d32, 1u);
    auto avg = [&](hn::Vec<decltype(d32)> a, hn::Vec<decltype(d32)> b) {
        return hn::ShiftRight<1>(hn::Add(hn::Add(a, b), one));
    };
    int k = 0;
    for (; k + n <= last; k += n) {
        const auto pa = hn::PromoteTo(d32, hn::LoadU(d16, p + k)), pb = hn::PromoteTo(d32, hn::LoadU(d16, p + k + 1));
        const auto qa = hn::PromoteTo(d32, hn::LoadU(d16, q + k)), qb = hn::PromoteTo(d32, hn::LoadU(d16, q + k + 1));
        const auto pm = avg(pa, pb), qm = avg(qa, qb);
        const auto p0 = avg(pa, pm), p1 = avg(pb, pm);
        const auto q0 = avg(qa, qm), q1 = avg(qb, qm);
        const auto o0 = avg(p0, avg(p0, q0));
        const auto o1 = avg(p1, avg(p1, q1));
        hn::StoreU(hn::BitCast(dOut, hn::Or(o0, hn::ShiftLeft<16>(o1))), dOut, dst + 2 * k + 1);
    }
    return k;
}

// Columns 2k + 1 and 2k + 2 of a 2x row between its nearer row p and its farther row q, for k
// in [0, last): avg(h0p, avg(h0p, h0q)) and avg(h1p, avg(h1p, h1q)), stored interleaved. With
// q = p this is the edge row (avg(h, avg(h, h)) = h). Returns the first k not done.
template <typename T>
int cascadeColumns(const T* p, const T* q, T* dst, int last)
{
    if constexpr (sizeof(T) == 2) {
        return cascadeColumns16(p, q, dst, last);
    }
    const hn::ScalableTag<T> d;
    const int n = static_cast<int>(hn::Lanes(d));
    int k = 0;
    for (; k + n <= last; k += n) {
        const auto pa = hn::LoadU(d, p + k), pb = hn::LoadU(d, p + k + 1);
        const auto qa = hn::LoadU(d, q + k), qb = hn::LoadU(d, q + k + 1);
        const auto pm = avgRound(pa, pb), qm = avgRound(qa, qb);
        const auto p0 = avgRound(pa, pm), p1 = avgRound(pb, pm);
        const auto q0 = avgRound(qa, qm), q1 = avgRound(qb, qm);
        const auto o0 = avgRound(p0, avgRound(p0, q0));
        const auto o1 = avgRound(p1, avgRound(p1, q1));
        hn::StoreInterleaved2(o0, o1, d, dst + 2 * k + 1);
    }
    return k;
}

// The reference finishes the row from sample k: it writes columns 2k .. 2 srcWidth - 1 and puts the
// nearer row's sample k at column 2k, which belongs to the vector part when k > 0.
template <typename T, typename Ref>
void cascadeTwin(const T* p, const T* q, T* dst, int srcWidth, Ref ref)
{
    const int k = srcWidth < 2 ? 0 : cascadeColumns(p, q, dst, srcWidth - 1);
    if (k == 0) {
        ref(p, q, dst, srcWidth, 1);
        return;
    }
    const T keep = dst[2 * k];
    ref(p + k, q + k, dst + 2 * k, srcWidth - k, 1);
    dst[2 * k] = keep;
    dst[0] = p[0];
}

void Upscale2xCascadeRowU8(const uint8_t* p, const uint8_t* q, uint8_t* dst, int srcWidth, int channels)
{
    if (channels != 1) {
        qelUpscale2xCascadeRowU8(p, q, dst, srcWidth, channels);
        return;
    }
    cascadeTwin(p, q, dst, srcWidth, qelUpscale2xCascadeRowU8);
}

void Upscale2xCascadeRowU16(const uint16_t* p, const uint16_t* q, uint16_t* dst, int srcWidth, int channels)
{
    if (channels != 1) {
        qelUpscale2xCascadeRowU16(p, q, dst, srcWidth, channels);
        return;
    }
    cascadeTwin(p, q, dst, srcWidth, qelUpscale2xCascadeRowU16);
}

void Upscale2xEdgeRowU8(const uint8_t* src, uint8_t* dst, int srcWidth, int channels)
{
    // The cascade row of a row with itself: avg(a, m) and avg(b, m) with m = avg(a, b). 32-byte
    // vectors: the row is bound by memory, and wider ones only add split lines.
    const hn::CappedTag<uint8_t, 32> d;
    const int n = static_cast<int>(hn::Lanes(d));
    int k = 0;
    if (channels == 1) {
        for (; k + n <= srcWidth - 1; k += n) {
            const auto a = hn::LoadU(d, src + k), b = hn::LoadU(d, src + k + 1);
            const auto m = avgRound(a, b);
            hn::StoreInterleaved2(avgRound(a, m), avgRound(b, m), d, dst + 2 * k + 1);
        }
    }
    if (k == 0) {
        qelUpscale2xEdgeRowU8(src, dst, srcWidth, channels);
        return;
    }
    // The reference from sample k writes columns 2k .. 2 srcWidth - 1 and puts sample k at column 2k.
    const uint8_t keep = dst[2 * k];
    qelUpscale2xEdgeRowU8(src + k, dst + 2 * k, srcWidth - k, 1);
    dst[2 * k] = keep;
    dst[0] = src[0];
}

// avg(a, avg(a, b)) per byte; the stores of [from, to) streamed past the caches when Stream is set.
template <bool Stream>
void blendRow2x(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int count)
{
    const hn::CappedTag<uint8_t, 32> d;
    const int n = static_cast<int>(hn::Lanes(d));
    int from = 0, to = count;
    constexpr bool kStream = Stream && kCanStream;
    if constexpr (kStream) {
        qel::streamedSpan(dst, count, from, to);
    }
    qelUpscale2xBlendRowU8(nearRow, farRow, dst, from);
    int x = from;
    for (; x + n <= to; x += n) {
        const auto a = hn::LoadU(d, nearRow + x);
        const auto v = avgRound(a, avgRound(a, hn::LoadU(d, farRow + x)));
        storeRow<kStream>(v, d, dst + x);
    }
    qelUpscale2xBlendRowU8(nearRow + x, farRow + x, dst + x, count - x);
}

void Upscale2xBlendRowU8(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int count)
{
    blendRow2x<false>(nearRow, farRow, dst, count);
}

void Upscale2xBlendRowStreamU8(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int count)
{
    blendRow2x<true>(nearRow, farRow, dst, count);
}

void Upscale2xChromaAcrossRowU8(const uint8_t* pairs, uint16_t* out, int w)
{
    // A 16-bit lane per byte of the row; the same channel of the next pair is two lanes on. A
    // 32-bit lane is one output pair, so the two sums of pair k interleave as 32-bit lanes (the
    // vector stores take any alignment).
    const hn::CappedTag<uint16_t, 16> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const hn::Repartition<uint32_t, decltype(d16)> d32;
    const int n = static_cast<int>(hn::Lanes(d16)) / 2; // source pairs per step
    const auto three = hn::Set(d16, 3);
    auto* out32 = reinterpret_cast<uint32_t*>(out);
    int k = 0;
    for (; k + n <= w - 1; k += n) {
        const auto a = hn::PromoteTo(d16, hn::LoadU(d8, pairs + 2 * k));
        const auto b = hn::PromoteTo(d16, hn::LoadU(d8, pairs + 2 * k + 2));
        const auto first = hn::Add(hn::Mul(three, a), b), second = hn::Add(a, hn::Mul(three, b));
        hn::StoreInterleaved2(hn::BitCast(d32, first), hn::BitCast(d32, second), d32, out32 + 2 * k + 1);
    }
    if (k == 0) {
        qelUpscale2xChromaAcrossRowU8(pairs, out, w);
        return;
    }
    // The reference from pair k writes output pairs 2k .. 2w - 1 and puts 4 p[k] at pair 2k.
    uint16_t keep[2] = {out[4 * k], out[4 * k + 1]};
    qelUpscale2xChromaAcrossRowU8(pairs + 2 * k, out + 4 * k, w - k);
    out[4 * k] = keep[0];
    out[4 * k + 1] = keep[1];
    out[0] = static_cast<uint16_t>(4 * pairs[0]);
    out[1] = static_cast<uint16_t>(4 * pairs[1]);
}

template <bool Stream>
void chromaDownRow(const uint16_t* nearRow, const uint16_t* farRow, uint8_t* dst, int count)
{
    // At most 4088 in a 16-bit lane; 32-byte rows of bytes out.
    const hn::CappedTag<uint16_t, 32> d16;
    const hn::RebindToSigned<decltype(d16)> di16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const int n = static_cast<int>(hn::Lanes(d16));
    const auto three = hn::Set(d16, 3), eight = hn::Set(d16, 8);
    int from = 0, to = count;
    // Stream writes 16 bytes at least: the half vectors of 128-bit targets are stored plainly.
    constexpr bool kStream = Stream && kCanStream && hn::MaxLanes(decltype(d8)()) >= 16;
    if constexpr (kStream) {
        qel::streamedSpan(dst, count, from, to);
    }
    qelUpscale2xChromaDownRowU8(nearRow, farRow, dst, from);
    int x = from;
    for (; x + n <= to; x += n) {
        const auto sum = hn::Add(hn::Add(hn::Mul(three, hn::LoadU(d16, nearRow + x)), hn::LoadU(d16, farRow + x)), eight);
        const auto v = hn::DemoteTo(d8, hn::BitCast(di16, hn::ShiftRight<4>(sum)));
        storeRow<kStream>(v, d8, dst + x);
    }
    qelUpscale2xChromaDownRowU8(nearRow + x, farRow + x, dst + x, count - x);
}

void Upscale2xChromaDownRowU8(const uint16_t* nearRow, const uint16_t* farRow, uint8_t* dst, int count)
{
    chromaDownRow<false>(nearRow, farRow, dst, count);
}

void Upscale2xChromaDownRowStreamU8(const uint16_t* nearRow, const uint16_t* farRow, uint8_t* dst, int count)
{
    chromaDownRow<true>(nearRow, farRow, dst, count);
}

// ---- NV12/NV21 chroma channels ----------------------------------------------------------------

void SplitPairChannelU8(const uint8_t* pairs, uint8_t* out, int count, int c)
{
    const hn::ScalableTag<uint8_t> d8;
    const int n = static_cast<int>(hn::Lanes(d8));
    int k = 0;
    for (; k + n <= count; k += n) {
        hn::Vec<decltype(d8)> first, second;
        hn::LoadInterleaved2(d8, pairs + 2L * k, first, second);
        hn::StoreU(c == 0 ? first : second, d8, out + k);
    }
    qelSplitPairChannelU8(pairs + 2L * k, out + k, count - k, c);
}

// Byte c of every pair replaced, the other byte rewritten with the value it holds.
void MergePairChannelU8(const uint8_t* in, uint8_t* pairs, int count, int c)
{
    const hn::ScalableTag<uint8_t> d8;
    const int n = static_cast<int>(hn::Lanes(d8));
    int k = 0;
    for (; k + n <= count; k += n) {
        hn::Vec<decltype(d8)> first, second;
        hn::LoadInterleaved2(d8, pairs + 2L * k, first, second);
        const auto v = hn::LoadU(d8, in + k);
        if (c == 0) {
            hn::StoreInterleaved2(v, second, d8, pairs + 2L * k);
        } else {
            hn::StoreInterleaved2(first, v, d8, pairs + 2L * k);
        }
    }
    qelMergePairChannelU8(in + k, pairs + 2L * k, count - k, c);
}

// ---- area resize ---------------------------------------------------------------------------

// The rows of a column chunk are summed in registers and stored once: whole byte vectors in
// 16-bit sums (exact for up to 257 rows), widened to 32 bits at the store.
void SumColumnsU8(const uint8_t* src, int srcStride, int rows, uint32_t* sums, int count)
{
    int x = 0;
    if (rows <= 257) {
        const hn::ScalableTag<uint8_t> d8;
        const hn::Half<decltype(d8)> dh8;
        const hn::Rebind<uint16_t, decltype(dh8)> d16;
        const hn::Half<decltype(d16)> dh16;
        const hn::Rebind<uint32_t, decltype(dh16)> d32;
        const int n = static_cast<int>(hn::Lanes(d8));
        const int n32 = static_cast<int>(hn::Lanes(d32));
        for (; x + n <= count; x += n) {
            auto lo = hn::Zero(d16);
            auto hi = hn::Zero(d16);
            for (int r = 0; r < rows; ++r) {
                const auto v = hn::LoadU(d8, src + static_cast<long>(r) * srcStride + x);
                lo = hn::Add(lo, hn::PromoteTo(d16, hn::LowerHalf(dh8, v)));
                hi = hn::Add(hi, hn::PromoteTo(d16, hn::UpperHalf(dh8, v)));
            }
            hn::StoreU(hn::PromoteTo(d32, hn::LowerHalf(dh16, lo)), d32, sums + x);
            hn::StoreU(hn::PromoteTo(d32, hn::UpperHalf(dh16, lo)), d32, sums + x + n32);
            hn::StoreU(hn::PromoteTo(d32, hn::LowerHalf(dh16, hi)), d32, sums + x + 2 * n32);
            hn::StoreU(hn::PromoteTo(d32, hn::UpperHalf(dh16, hi)), d32, sums + x + 3 * n32);
        }
    }
    qelSumColumnsU8(src + x, srcStride, rows, sums + x, count - x);
}

// Blocks of 2, 3 or 4 columns; the float steps are those of the reference, lane by lane (the
// block sum is exact in 32 bits and converts to the same float as its 64-bit value).
void AreaBlockMeanRowU8(const uint32_t* sums, uint8_t* out, int count, int blockWidth, float scale)
{
    const hn::ScalableTag<uint32_t> d32;
    const hn::RebindToSigned<decltype(d32)> di32;
    const hn::Rebind<float, decltype(d32)> df;
    const hn::Rebind<uint8_t, decltype(d32)> d8;
    const int n = static_cast<int>(hn::Lanes(d32));
    const auto vScale = hn::Set(df, scale);
    const auto half = hn::Set(df, 0.5f);
    auto store = [&](hn::Vec<decltype(d32)> sum, int x) {
        const auto v = hn::Mul(hn::ConvertTo(df, hn::BitCast(di32, sum)), vScale);
        hn::StoreU(hn::DemoteTo(d8, hn::ConvertTo(di32, hn::Add(v, half))), d8, out + x);
    };
    int x = 0;
    if (blockWidth == 2) {
        for (; x + n <= count; x += n) {
            hn::Vec<decltype(d32)> a, b;
            hn::LoadInterleaved2(d32, sums + 2L * x, a, b);
            store(hn::Add(a, b), x);
        }
    } else if (blockWidth == 3) {
        for (; x + n <= count; x += n) {
            hn::Vec<decltype(d32)> a, b, c;
            hn::LoadInterleaved3(d32, sums + 3L * x, a, b, c);
            store(hn::Add(hn::Add(a, b), c), x);
        }
    } else if (blockWidth == 4) {
        for (; x + n <= count; x += n) {
            hn::Vec<decltype(d32)> a, b, c, e;
            hn::LoadInterleaved4(d32, sums + 4L * x, a, b, c, e);
            store(hn::Add(hn::Add(a, b), hn::Add(c, e)), x);
        }
    }
    qelAreaBlockMeanRowU8(sums + static_cast<long>(x) * blockWidth, out + x, count - x, blockWidth, scale);
}

// Byte pairs of `rows` rows added in 16-bit lanes (at most 510 x rows).
template <class D8>
HWY_INLINE hn::Vec<hn::Repartition<uint16_t, D8>> pairSums(D8 d8, const uint8_t* p, int srcStride, int rows)
{
    const hn::Repartition<uint16_t, D8> d16;
    const auto low8 = hn::Set(d16, 0xFF);
    auto acc = hn::Zero(d16);
    for (int r = 0; r < rows; ++r) {
        const auto v = hn::BitCast(d16, hn::LoadU(d8, p + static_cast<long>(r) * srcStride));
        acc = hn::Add(acc, hn::Add(hn::And(v, low8), hn::ShiftRight<8>(v)));
    }
    return acc;
}

#if HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
// Power-of-two 4 x rows blocks (rows even, at most 8) on x86: two rows interleaved by 32-bit
// lanes put the four bytes of one block of both rows into one 64-bit lane, whose eight bytes
// one SumsOf8 adds. Per 128-bit block of a source vector the lower interleave gives outputs 0
// and 1, the upper 2 and 3; the signed 32-to-16 pack of the two (x86 packs per 128-bit block,
// the sums are below 2^15) leaves the four sums in order in 32-bit lanes. Two such vectors
// packed again hold per block the four outputs of each; after the rounded shift and the byte
// demotion one 32-bit lane permutation restores the order. At most 256-bit vectors, also on
// AVX-512: the kernel streams its rows from memory, and 64-byte loads of rows that start off a
// cache line split two lines each (measured 5-10% slower on a full 4000 x 3000 plane).
// Does outRows output rows, row j from src + j x rows x srcStride into out + j x outStride.
// The loop is bound by instruction issue, not memory: one call for all rows and a step whose
// loads and prefetches address off one source pointer moving by 64 bytes (no index
// arithmetic) run ~8% faster on the full plane than a call per row indexed by output.
// Returns count, or 0 (nothing done) when a row is shorter than one step.
// FixedRows: the row count known when compiling (0: not known).
template <int FixedRows>
int box4PairedRows(const uint8_t* src, int srcStride, int rowCount, uint8_t* out, long outStride, int count,
                   int outRows, int k)
{
    const int rows = FixedRows != 0 ? FixedRows : rowCount;
    const hn::CappedTag<uint8_t, 32> d8;
    const hn::Repartition<uint32_t, decltype(d8)> d32;
    const hn::Repartition<int32_t, decltype(d8)> di32;
    const hn::Repartition<uint64_t, decltype(d8)> d64;
    const hn::Repartition<int16_t, decltype(d8)> di16;
    const hn::Rebind<uint8_t, decltype(di16)> dq8;
    const hn::Repartition<uint32_t, decltype(dq8)> dq32;
    const int nb = static_cast<int>(hn::Lanes(d8));
    const int n = nb / 2; // outputs per step: two source vectors of 4-column blocks
    if (count < n || outRows < 1) {
        return 0;
    }
    const int blocks = nb / 16;
    HWY_ALIGN int32_t order[hn::MaxLanes(dq32)];
    for (int g = 0; g < 2 * blocks; ++g) {
        order[g] = 2 * (g % blocks) + g / blocks;
    }
    const auto perm = hn::SetTableIndices(dq32, order);
    const auto half = hn::Set(di16, static_cast<int16_t>(1 << (k - 1)));
    const long st = srcStride;
    const long ahead = rows * st;
    auto chunk = [&](const uint8_t* p) {
        auto lo = hn::Zero(d64);
        auto hi = hn::Zero(d64);
        for (int r = 0; r < rows; r += 2) {
            const auto a = hn::BitCast(d32, hn::LoadU(d8, p + r * st));
            const auto b = hn::BitCast(d32, hn::LoadU(d8, p + r * st + st));
            lo = hn::Add(lo, hn::SumsOf8(hn::BitCast(d8, hn::InterleaveLower(d32, a, b))));
            hi = hn::Add(hi, hn::SumsOf8(hn::BitCast(d8, hn::InterleaveUpper(d32, a, b))));
        }
        return hn::BitCast(di32, hn::ReorderDemote2To(di16, hn::BitCast(di32, lo), hn::BitCast(di32, hi)));
    };
    // p: the step's first source byte (row 0), o: its first output.
    auto step = [&](const uint8_t* p, uint8_t* o) {
        // The next block row usually follows: ask for its lines now (a prefetch never faults,
        // also past the image).
        const uint8_t* q = p + ahead;
        for (int r = 0; r < rows; ++r) {
            prefetchLines(q + r * st, 2L * nb);
        }
        const auto sums = hn::ReorderDemote2To(di16, chunk(p), chunk(p + nb));
        const auto rounded = hn::Add(sums, half);
        const auto mean = FixedRows == 4 ? hn::ShiftRight<4>(rounded) : hn::ShiftRightSame(rounded, k); // <= 255
        const auto bytes = hn::BitCast(dq32, hn::DemoteTo(dq8, mean));
        hn::StoreU(hn::BitCast(dq8, hn::TableLookupLanes(bytes, perm)), dq8, o);
    };
    for (int j = 0; j < outRows; ++j) {
        const uint8_t* p = src;
        uint8_t* o = out;
        uint8_t* const oLast = out + (count - n);
        for (; o <= oLast; p += 2 * nb, o += n) {
            step(p, o);
        }
        // The last outputs by one more step ending at the last: outputs written twice get the
        // same bytes.
        if (count % n != 0) {
            step(src + 4L * (count - n), oLast);
        }
        src += ahead;
        out += outStride;
    }
    return count;
}
#endif

// k with 4 x rows = 2^k when scale is 1 / 2^k (k <= 8), else -1.
inline int box4Shift(int rows, float scale)
{
    const bool powerOfTwo = rows >= 1 && rows <= 64 && (rows & (rows - 1)) == 0 &&
                            scale == 1.0f / static_cast<float>(4 * rows);
    return powerOfTwo ? 2 + static_cast<int>(hwy::FloorLog2(static_cast<uint32_t>(rows))) : -1;
}

// Blocks four columns wide straight from the source rows. When the area 4 x rows is a power of
// two 2^k (k <= 8) the float steps are exact: the sum is below 2^24, its product with 2^-k and
// that plus 0.5 are representable, so the result is (sum + 2^(k-1)) >> k, done on 16-bit block
// sums. Otherwise (up to 128 rows) the 32-bit block sums take the reference's float steps lane by
// lane.
void AreaBox4RowU8(const uint8_t* src, int srcStride, int rows, uint8_t* out, int count, float scale)
{
    const hn::ScalableTag<uint8_t> d8;
    const hn::Repartition<uint16_t, decltype(d8)> d16;
    int x = 0;
    const bool powerOfTwo = rows <= 64 && (rows & (rows - 1)) == 0 && scale == 1.0f / static_cast<float>(4 * rows);
    if (powerOfTwo) {
        const int k = 2 + hwy::FloorLog2(static_cast<uint32_t>(rows));
        const hn::RebindToSigned<decltype(d16)> di16;
        const hn::Rebind<uint8_t, decltype(d16)> dh8;
        const int n = static_cast<int>(hn::Lanes(d16)); // outputs per step
        const int nb = static_cast<int>(hn::Lanes(d8));
        const auto half = hn::Set(d16, static_cast<uint16_t>(1u << (k - 1)));
#if HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
        if (rows == 4) {
            x = box4PairedRows<4>(src, srcStride, rows, out, 0, count, 1, k);
        } else if (rows % 2 == 0 && rows <= 8) {
            x = box4PairedRows<0>(src, srcStride, rows, out, 0, count, 1, k);
        }
#endif
        auto run = [&](auto fixedRows) {
            // fixedRows: the row count known when compiling (0: not known).
            const int r = fixedRows.value != 0 ? fixedRows.value : rows;
            for (; x + n <= count; x += n) {
                const uint8_t* p = src + 4L * x;
                const auto a = pairSums(d8, p, srcStride, r);
                const auto b = pairSums(d8, p + nb, srcStride, r);
                const auto sum = hn::Add(hn::ConcatEven(d16, b, a), hn::ConcatOdd(d16, b, a));
                const auto mean = hn::ShiftRightSame(hn::Add(sum, half), k); // at most 255
                hn::StoreU(hn::DemoteTo(dh8, hn::BitCast(di16, mean)), dh8, out + x);
            }
        };
        if (rows == 4) {
            run(std::integral_constant<int, 4>());
        } else if (rows == 2) {
            run(std::integral_constant<int, 2>());
        } else {
            run(std::integral_constant<int, 0>());
        }
    } else if (rows <= 128) {
        const hn::Repartition<uint32_t, decltype(d8)> d32;
        const hn::RebindToSigned<decltype(d32)> di32;
        const hn::Rebind<float, decltype(d32)> df;
        const hn::Rebind<uint8_t, decltype(d32)> dq8;
        const int n = static_cast<int>(hn::Lanes(d32)); // outputs per step
        const auto low16 = hn::Set(d32, 0xFFFF);
        const auto vScale = hn::Set(df, scale);
        const auto half = hn::Set(df, 0.5f);
        for (; x + n <= count; x += n) {
            const auto a32 = hn::BitCast(d32, pairSums(d8, src + 4L * x, srcStride, rows));
            const auto sum = hn::Add(hn::And(a32, low16), hn::ShiftRight<16>(a32));
            const auto mean = hn::Mul(hn::ConvertTo(df, hn::BitCast(di32, sum)), vScale);
            hn::StoreU(hn::DemoteTo(dq8, hn::ConvertTo(di32, hn::Add(mean, half))), dq8, out + x);
        }
    }
    qelAreaBox4RowU8(src + 4L * x, srcStride, rows, out + x, count - x, scale);
}

// The same blocks for outRows output rows. On x86 the row-pair kernel does them all in one loop;
// elsewhere, and for the other row counts, the row kernel runs once per row.
void AreaBox4RowsU8(const uint8_t* src, int srcStride, int rows, uint8_t* out, int outStride, int count, int outRows,
                    float scale)
{
#if HWY_TARGET == HWY_SSE4 || HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
    const int k = box4Shift(rows, scale);
    if (k > 0 && rows % 2 == 0 && rows <= 8) {
        const int done = rows == 4 ? box4PairedRows<4>(src, srcStride, rows, out, outStride, count, outRows, k)
                                   : box4PairedRows<0>(src, srcStride, rows, out, outStride, count, outRows, k);
        if (done == count) {
            return;
        }
    }
#endif
    for (int j = 0; j < outRows; ++j) {
        AreaBox4RowU8(src + static_cast<long>(j) * rows * srcStride, srcStride, rows,
                      out + static_cast<long>(j) * outStride, count, scale);
    }
}

// Four destination columns per 128-bit block. A block loads the 16 source bytes from its first
// column's first source (plus 4 per group of four taps), and one byte shuffle gathers for each
// column the four consecutive bytes of its taps into its 32-bit lane; tap j is byte j % 4 of it.
// A block whose columns start more than 12 bytes apart, or whose bytes would pass the row end,
// runs the scalar sum (no sample is then read past srcW - 1, as in the reference).
void AreaTapsRowU8(const uint8_t* src, int srcW, float* h, int dstW, const int32_t* first, const float* weights,
                   int taps)
{
    const TapTag df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::RebindToUnsigned<decltype(df)> du;
    const hn::Repartition<uint8_t, decltype(df)> d8;
    const int n = static_cast<int>(hn::Lanes(df));
    const int groups = (taps + 3) / 4;
    const auto spread = hn::Set(du, 0x01010101u);
    const auto bytesOfLane = hn::Set(du, 0x03020100u);
    const auto byte = hn::Set(du, 0xFFu);
    const auto maxRel = hn::Set(di, 12);
    auto scalarColumns = [&](int from, int to) {
        for (int dx = from; dx < to; ++dx) {
            float sum = 0.0f;
            for (int j = 0; j < taps; ++j) {
                const int sx = std::min(first[dx] + j, srcW - 1);
                const float t = weights[static_cast<long>(j) * dstW + dx] * static_cast<float>(src[sx]);
                sum = sum + t;
            }
            h[dx] = sum;
        }
    };
    int dx = 0;
    for (; dx + n <= dstW; dx += n) {
        const auto f = hn::LoadU(di, first + dx);
        const auto rel = hn::Sub(f, hn::Broadcast<0>(f)); // per block, from its first column
        bool fits = hn::AllFalse(di, hn::Or(hn::Lt(rel, hn::Zero(di)), hn::Gt(rel, maxRel)));
        for (int b = 0; fits && b < n; b += 4) {
            fits = first[dx + b] >= 0 && static_cast<long>(first[dx + b]) + 4L * (groups - 1) + 16 <= srcW;
        }
        if (!fits) {
            scalarColumns(dx, dx + n);
            continue;
        }
        const auto control = hn::BitCast(d8, hn::Add(hn::Mul(hn::BitCast(du, rel), spread), bytesOfLane));
        auto sum = hn::Zero(df);
        for (int g = 0; g < groups; ++g) {
            const auto window = loadBlocks(d8, src + 4 * g, first + dx);
            const auto lanes = hn::BitCast(du, hn::TableLookupBytes(window, control));
            for (int i = 0; i < 4 && 4 * g + i < taps; ++i) {
                const auto v = hn::ConvertTo(df, hn::BitCast(di, hn::And(hn::ShiftRightSame(lanes, 8 * i), byte)));
                const auto w = hn::LoadU(df, weights + static_cast<long>(4 * g + i) * dstW + dx);
                sum = hn::Add(sum, hn::Mul(w, v));
            }
        }
        hn::StoreU(sum, df, h + dx);
    }
    scalarColumns(dx, dstW);
}

void AreaAccumulateRowF32(const float* h, float* acc, int count, float beta, int assign)
{
    const hn::ScalableTag<float> df;
    const int n = static_cast<int>(hn::Lanes(df));
    const auto b = hn::Set(df, beta);
    int x = 0;
    if (assign != 0) {
        for (; x + n <= count; x += n) {
            hn::StoreU(hn::Mul(b, hn::LoadU(df, h + x)), df, acc + x);
        }
    } else {
        for (; x + n <= count; x += n) {
            hn::StoreU(hn::Add(hn::LoadU(df, acc + x), hn::Mul(b, hn::LoadU(df, h + x))), df, acc + x);
        }
    }
    qelAreaAccumulateRowF32(h + x, acc + x, count - x, beta, assign);
}

// Truncation toward zero and the clamp of the reference; the values are in int range.
void AreaStoreRowF32(const float* acc, uint8_t* out, int count)
{
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::Rebind<uint8_t, decltype(df)> d8;
    const int n = static_cast<int>(hn::Lanes(df));
    const auto half = hn::Set(df, 0.5f);
    int x = 0;
    for (; x + n <= count; x += n) {
        hn::StoreU(hn::DemoteTo(d8, hn::ConvertTo(di, hn::Add(hn::LoadU(df, acc + x), half))), d8, out + x);
    }
    qelAreaStoreRowF32(acc + x, out + x, count - x);
}

// Enlargement, horizontal pass. Four destination columns per 128-bit block, as in the taps row:
// one byte shuffle puts the two samples of each column, zero-extended, into its two 16-bit
// halves, and one widening multiply-add of the pairs with the column's two coefficients gives
// the 32-bit sum of the reference (exact: a byte times an int16 twice fits easily). Blocks
// whose columns start more than 14 bytes apart or whose 16 bytes would pass srcW run the
// reference.
void AreaInterpRowU8(const uint8_t* src, int srcW, int32_t* out, int count, const int32_t* xofs,
                     const int16_t* alpha, int interpCount)
{
    const TapTag df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::RebindToUnsigned<decltype(df)> du;
    const hn::Repartition<int16_t, decltype(df)> d16;
    const hn::Repartition<uint8_t, decltype(df)> d8;
    const int n = static_cast<int>(hn::Lanes(di));
    const auto maxRel = hn::Set(di, 14);
    // Bytes rel, none, rel + 1, none (an index with the top bit set gives 0).
    const auto pairBase = hn::Set(du, 0x80018000u);
    const int end = std::min(interpCount, count);
    int dx = 0;
    for (; dx + n <= end; dx += n) {
        const auto f = hn::LoadU(di, xofs + dx);
        const auto rel = hn::Sub(f, hn::Broadcast<0>(f)); // per block, from its first column
        bool fits = hn::AllFalse(di, hn::Or(hn::Lt(rel, hn::Zero(di)), hn::Gt(rel, maxRel)));
        for (int b = 0; fits && b < n; b += 4) {
            fits = xofs[dx + b] >= 0 && static_cast<long>(xofs[dx + b]) + 16 <= srcW;
        }
        if (!fits) {
            qelAreaInterpRowU8(src, srcW, out + dx, n, xofs + dx, alpha + 2L * dx, n);
            continue;
        }
        const auto r = hn::BitCast(du, rel);
        const auto control = hn::BitCast(d8, hn::Add(hn::Or(r, hn::ShiftLeft<16>(r)), pairBase));
        const auto pairs = hn::BitCast(d16, hn::TableLookupBytesOr0(loadBlocks(d8, src, xofs + dx), control));
        auto odd = hn::Zero(di);
        const auto even = hn::ReorderWidenMulAccumulate(di, pairs, hn::LoadU(d16, alpha + 2L * dx), hn::Zero(di), odd);
        hn::StoreU(hn::RearrangeToOddPlusEven(even, odd), di, out + dx);
    }
    qelAreaInterpRowU8(src, srcW, out + dx, count - dx, xofs + dx, alpha + 2L * dx, interpCount - dx);
}

// Enlargement, vertical blend in the reference's u32 arithmetic (products wrap alike); the
// byte store keeps the low 8 bits as the reference's conversion does.
void AreaBlendRowsU8(const int32_t* row0, const int32_t* row1, uint8_t* out, int count, uint32_t b0, uint32_t b1)
{
    const hn::ScalableTag<uint32_t> d32;
    const hn::RebindToSigned<decltype(d32)> di32;
    const hn::Rebind<uint8_t, decltype(d32)> d8;
    const int n = static_cast<int>(hn::Lanes(d32));
    const auto w0 = hn::Set(d32, b0);
    const auto w1 = hn::Set(d32, b1);
    const auto two = hn::Set(d32, 2u);
    const auto low8 = hn::Set(d32, 0xFFu);
    int x = 0;
    for (; x + n <= count; x += n) {
        const auto r0 = hn::BitCast(d32, hn::LoadU(di32, row0 + x));
        const auto r1 = hn::BitCast(d32, hn::LoadU(di32, row1 + x));
        const auto v0 = hn::ShiftRight<16>(hn::Mul(hn::ShiftRight<4>(r0), w0));
        const auto v1 = hn::ShiftRight<16>(hn::Mul(hn::ShiftRight<4>(r1), w1));
        const auto v = hn::And(hn::ShiftRight<2>(hn::Add(hn::Add(v0, v1), two)), low8);
        hn::StoreU(hn::DemoteTo(d8, hn::BitCast(di32, v)), d8, out + x);
    }
    qelAreaBlendRowsU8(row0 + x, row1 + x, out + x, count - x, b0, b1);
}

#endif // HWY_TARGET == HWY_SCALAR

} // namespace HWY_NAMESPACE
} // namespace qel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qel {
HWY_EXPORT(BlendRowsU8);
HWY_EXPORT(BlendRowsU16);
HWY_EXPORT(BlendRowsStreamU8);
HWY_EXPORT(BlendRowsStreamU16);
HWY_EXPORT(BlendRowsS16);
HWY_EXPORT(InterpRowHorzU8);
HWY_EXPORT(SampleNearestRowU16);
HWY_EXPORT(BlendSourceRowsU8);
HWY_EXPORT(InterpRowHorzRoundU8);
HWY_EXPORT(InterpRowHorzU16);
HWY_EXPORT(InterpRowHorzS16);
HWY_EXPORT(Downscale2xRowU8);
HWY_EXPORT(Downscale2xRowU16);
HWY_EXPORT(Downscale2xRowS16);
HWY_EXPORT(Downscale4xCentreRowU8);
HWY_EXPORT(Downscale4xMeanRowU8);
HWY_EXPORT(Upscale2xCascadeRowU8);
HWY_EXPORT(Upscale2xCascadeRowU16);
HWY_EXPORT(Upscale2xEdgeRowU8);
HWY_EXPORT(Upscale2xBlendRowU8);
HWY_EXPORT(Upscale2xBlendRowStreamU8);
HWY_EXPORT(Upscale2xChromaAcrossRowU8);
HWY_EXPORT(Upscale2xChromaDownRowU8);
HWY_EXPORT(Upscale2xChromaDownRowStreamU8);
HWY_EXPORT(SumColumnsU8);
HWY_EXPORT(SplitPairChannelU8);
HWY_EXPORT(MergePairChannelU8);
HWY_EXPORT(AreaBlockMeanRowU8);
HWY_EXPORT(AreaBox4RowU8);
HWY_EXPORT(AreaBox4RowsU8);
HWY_EXPORT(AreaTapsRowU8);
HWY_EXPORT(AreaAccumulateRowF32);
HWY_EXPORT(AreaStoreRowF32);
HWY_EXPORT(AreaInterpRowU8);
HWY_EXPORT(AreaBlendRowsU8);
} // namespace qel

void qelBlendRowsU8Twin(const uint16_t* row0, const uint16_t* row1, uint8_t* dstRow, int count, int weight)
{
    HWY_DYNAMIC_DISPATCH(qel::BlendRowsU8)(row0, row1, dstRow, count, weight);
}

void qelBlendRowsU16Twin(const uint32_t* row0, const uint32_t* row1, uint16_t* dstRow, int count, int weight)
{
    HWY_DYNAMIC_DISPATCH(qel::BlendRowsU16)(row0, row1, dstRow, count, weight);
}

void qelBlendRowsStreamU8Twin(const uint16_t* row0, const uint16_t* row1, uint8_t* dstRow, int count, int weight)
{
    HWY_DYNAMIC_DISPATCH(qel::BlendRowsStreamU8)(row0, row1, dstRow, count, weight);
}

void qelBlendRowsStreamU16Twin(const uint32_t* row0, const uint32_t* row1, uint16_t* dstRow, int count, int weight)
{
    HWY_DYNAMIC_DISPATCH(qel::BlendRowsStreamU16)(row0, row1, dstRow, count, weight);
}

void qelBlendRowsS16Twin(const int32_t* row0, const int32_t* row1, int16_t* dstRow, int count, int weight)
{
    HWY_DYNAMIC_DISPATCH(qel::BlendRowsS16)(row0, row1, dstRow, count, weight);
}

void qelInterpRowHorzU8Twin(const uint8_t* srcRow, uint16_t* outRow, int dstWidth, const uint16_t* x0Table,
                            const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels)
{
    HWY_DYNAMIC_DISPATCH(qel::InterpRowHorzU8)(srcRow, outRow, dstWidth, x0Table, x1Table, weightTable, shift,
                                               channels);
}

void qelInterpRowHorzU16Twin(const uint16_t* srcRow, uint32_t* outRow, int dstWidth, const uint16_t* x0Table,
                             const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels)
{
    HWY_DYNAMIC_DISPATCH(qel::InterpRowHorzU16)(srcRow, outRow, dstWidth, x0Table, x1Table, weightTable, shift,
                                                channels);
}

void qelInterpRowHorzS16Twin(const int16_t* srcRow, int32_t* outRow, int dstWidth, const uint16_t* x0Table,
                             const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels)
{
    HWY_DYNAMIC_DISPATCH(qel::InterpRowHorzS16)(srcRow, outRow, dstWidth, x0Table, x1Table, weightTable, shift,
                                                channels);
}

void qelDownscale2xRowU8Twin(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int dstWidth, int channels)
{
    HWY_DYNAMIC_DISPATCH(qel::Downscale2xRowU8)(src0, src1, dst, dstWidth, channels);
}

void qelDownscale2xRowU16Twin(const uint16_t* src0, const uint16_t* src1, uint16_t* dst, int dstWidth, int channels)
{
    HWY_DYNAMIC_DISPATCH(qel::Downscale2xRowU16)(src0, src1, dst, dstWidth, channels);
}

void qelDownscale2xRowS16Twin(const int16_t* src0, const int16_t* src1, int16_t* dst, int dstWidth, int channels)
{
    HWY_DYNAMIC_DISPATCH(qel::Downscale2xRowS16)(src0, src1, dst, dstWidth, channels);
}

void qelDownscale4xCentreRowU8Twin(const uint8_t* src1, const uint8_t* src2, uint8_t* dst, int dstWidth,
                                   int channels, int rounding)
{
    HWY_DYNAMIC_DISPATCH(qel::Downscale4xCentreRowU8)(src1, src2, dst, dstWidth, channels, rounding);
}

void qelDownscale4xMeanRowU8Twin(const uint8_t* src, int srcStride, uint8_t* dst, int dstWidth, int channels)
{
    HWY_DYNAMIC_DISPATCH(qel::Downscale4xMeanRowU8)(src, srcStride, dst, dstWidth, channels);
}

void qelUpscale2xCascadeRowU8Twin(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int srcWidth,
                                  int channels)
{
    HWY_DYNAMIC_DISPATCH(qel::Upscale2xCascadeRowU8)(nearRow, farRow, dst, srcWidth, channels);
}

void qelUpscale2xCascadeRowU16Twin(const uint16_t* nearRow, const uint16_t* farRow, uint16_t* dst, int srcWidth,
                                   int channels)
{
    HWY_DYNAMIC_DISPATCH(qel::Upscale2xCascadeRowU16)(nearRow, farRow, dst, srcWidth, channels);
}

void qelUpscale2xEdgeRowU8Twin(const uint8_t* src, uint8_t* dst, int srcWidth, int channels)
{
    HWY_DYNAMIC_DISPATCH(qel::Upscale2xEdgeRowU8)(src, dst, srcWidth, channels);
}

void qelUpscale2xBlendRowU8Twin(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int count)
{
    HWY_DYNAMIC_DISPATCH(qel::Upscale2xBlendRowU8)(nearRow, farRow, dst, count);
}

void qelUpscale2xBlendRowStreamU8Twin(const uint8_t* nearRow, const uint8_t* farRow, uint8_t* dst, int count)
{
    HWY_DYNAMIC_DISPATCH(qel::Upscale2xBlendRowStreamU8)(nearRow, farRow, dst, count);
}

void qelUpscale2xChromaAcrossRowU8Twin(const uint8_t* pairs, uint16_t* out, int w)
{
    HWY_DYNAMIC_DISPATCH(qel::Upscale2xChromaAcrossRowU8)(pairs, out, w);
}

void qelUpscale2xChromaDownRowU8Twin(const uint16_t* nearRow, const uint16_t* farRow, uint8_t* dst, int count)
{
    HWY_DYNAMIC_DISPATCH(qel::Upscale2xChromaDownRowU8)(nearRow, farRow, dst, count);
}

void qelUpscale2xChromaDownRowStreamU8Twin(const uint16_t* nearRow, const uint16_t* farRow, uint8_t* dst, int count)
{
    HWY_DYNAMIC_DISPATCH(qel::Upscale2xChromaDownRowStreamU8)(nearRow, farRow, dst, count);
}

void qelSumColumnsU8Twin(const uint8_t* src, int srcStride, int rows, uint32_t* colSums, int count)
{
    HWY_DYNAMIC_DISPATCH(qel::SumColumnsU8)(src, srcStride, rows, colSums, count);
}

void qelAreaBlockMeanRowU8Twin(const uint32_t* colSums, uint8_t* out, int count, int blockWidth, float scale)
{
    HWY_DYNAMIC_DISPATCH(qel::AreaBlockMeanRowU8)(colSums, out, count, blockWidth, scale);
}

void qelAreaBox4RowU8Twin(const uint8_t* src, int srcStride, int rows, uint8_t* out, int count, float scale)
{
    HWY_DYNAMIC_DISPATCH(qel::AreaBox4RowU8)(src, srcStride, rows, out, count, scale);
}

void qelAreaBox4RowsU8Twin(const uint8_t* src, int srcStride, int rows, uint8_t* out, int outStride, int count,
                           int outRows, float scale)
{
    HWY_DYNAMIC_DISPATCH(qel::AreaBox4RowsU8)(src, srcStride, rows, out, outStride, count, outRows, scale);
}

void qelAreaTapsRowU8Twin(const uint8_t* src, int srcW, float* h, int dstW, const int32_t* first, const float* weights,
                          int taps)
{
    HWY_DYNAMIC_DISPATCH(qel::AreaTapsRowU8)(src, srcW, h, dstW, first, weights, taps);
}

void qelAreaAccumulateRowF32Twin(const float* h, float* acc, int count, float beta, int assign)
{
    HWY_DYNAMIC_DISPATCH(qel::AreaAccumulateRowF32)(h, acc, count, beta, assign);
}

void qelAreaStoreRowF32Twin(const float* acc, uint8_t* out, int count)
{
    HWY_DYNAMIC_DISPATCH(qel::AreaStoreRowF32)(acc, out, count);
}

void qelAreaInterpRowU8Twin(const uint8_t* src, int srcW, int32_t* out, int count, const int32_t* xofs,
                            const int16_t* alpha, int interpCount)
{
    HWY_DYNAMIC_DISPATCH(qel::AreaInterpRowU8)(src, srcW, out, count, xofs, alpha, interpCount);
}

void qelAreaBlendRowsU8Twin(const int32_t* row0, const int32_t* row1, uint8_t* out, int count, uint32_t b0,
                            uint32_t b1)
{
    HWY_DYNAMIC_DISPATCH(qel::AreaBlendRowsU8)(row0, row1, out, count, b0, b1);
}

void qelBlendSourceRowsU8Twin(const uint8_t* row0, const uint8_t* row1, uint16_t* out, int count, int weight)
{
    HWY_DYNAMIC_DISPATCH(qel::BlendSourceRowsU8)(row0, row1, out, count, weight);
}

void qelInterpRowHorzRoundU8Twin(const uint16_t* srcRow, uint8_t* dstRow, int dstWidth, const uint16_t* x0Table,
                                 const uint16_t* x1Table, const uint16_t* weightTable)
{
    HWY_DYNAMIC_DISPATCH(qel::InterpRowHorzRoundU8)(srcRow, dstRow, dstWidth, x0Table, x1Table, weightTable);
}

void qelSplitPairChannelU8Twin(const uint8_t* pairs, uint8_t* out, int count, int c)
{
    HWY_DYNAMIC_DISPATCH(qel::SplitPairChannelU8)(pairs, out, count, c);
}

void qelMergePairChannelU8Twin(const uint8_t* in, uint8_t* pairs, int count, int c)
{
    HWY_DYNAMIC_DISPATCH(qel::MergePairChannelU8)(in, pairs, count, c);
}

void qelSampleNearestRowU16Twin(const uint16_t* srcRow, uint16_t* out, int dstWidth, const uint16_t* x0Table,
                                const uint16_t* x1Table, const uint16_t* weightTable)
{
    HWY_DYNAMIC_DISPATCH(qel::SampleNearestRowU16)(srcRow, out, dstWidth, x0Table, x1Table, weightTable);
}
#endif
