// Row kernels of the sky stage: the scalar references and their Highway twins. This file is
// compiled once per vector target through foreach_target.h.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here, so the path has to change along with the file's
// own.
#define HWY_TARGET_INCLUDE "skyOptimization/sky_kernels.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#include "skyOptimization/sky_kernels.h"

// Code from here to HWY_AFTER_NAMESPACE is built with each target's instruction set. The vector
// rows finish their tails with the scalar rows, which are defined further down and known here
// through the header.
HWY_BEFORE_NAMESPACE();
namespace sky {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Keeps what stands out above the opened image inside the sky. With luma 90, opened 60, threshold
// 20 and sky 255, star gets 30 and bin 255; a failed test writes 0 to both.
void StarTopHatRowImpl(const uint8_t* luma, const uint8_t* opened, const uint8_t* skyRow, uint8_t threshold,
                       uint8_t* star, uint8_t* bin, int width)
{
    const hn::ScalableTag<uint8_t> d;
    const int n = static_cast<int>(hn::Lanes(d));
    const auto thr = hn::Set(d, threshold);
    const auto skyLimit = hn::Set(d, uint8_t{200});
    const auto full = hn::Set(d, uint8_t{255});
    int x = 0;
    for (; x + n <= width; x += n) {
        // The saturating subtraction stops at 0, so a pixel darker than its opened value cannot
        // wrap round and pass as a bright star.
        const auto t = hn::SaturatedSub(hn::LoadU(d, luma + x), hn::LoadU(d, opened + x));
        // Both comparisons are strict: a difference equal to the threshold or a sky value of
        // exactly 200 is dropped.
        const auto keep = hn::And(hn::Gt(t, thr), hn::Gt(hn::LoadU(d, skyRow + x), skyLimit));
        hn::StoreU(hn::IfThenElseZero(keep, t), d, star + x);
        hn::StoreU(hn::IfThenElseZero(keep, full), d, bin + x);
    }
    if (x < width) {
        starTopHatRow(luma + x, opened + x, skyRow + x, threshold, star + x, bin + x, width - x);
    }
}

// Weights star by bin / 255 in place. For 200 and 128 the product is 25600, and (25600 + 1 + 100)
// >> 8 = 100.
void StarSoftMaskRowImpl(uint8_t* star, const uint8_t* bin, int width)
{
    const hn::ScalableTag<int16_t> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const int n = static_cast<int>(hn::Lanes(d16));
    const auto one = hn::Set(d16, int16_t{1});
    int x = 0;
    for (; x + n <= width; x += n) {
        // p = v * b <= 65025 as u16 lanes; (p + 1 + (p >> 8)) >> 8 is p / 255 truncated and
        // never passes 65280, so the sum does not wrap.
        const auto du16 = hn::RebindToUnsigned<decltype(d16)>();
        const auto v = hn::PromoteTo(du16, hn::LoadU(d8, star + x));
        const auto b = hn::PromoteTo(du16, hn::LoadU(d8, bin + x));
        const auto p = hn::Mul(v, b);
        const auto q = hn::ShiftRight<8>(hn::Add(hn::Add(p, hn::BitCast(du16, one)), hn::ShiftRight<8>(p)));
        // The narrowing takes signed 16-bit lanes; q is at most 255, so the cast keeps its value
        // and nothing saturates.
        hn::StoreU(hn::DemoteTo(d8, hn::BitCast(d16, q)), d8, star + x);
    }
    if (x < width) {
        starSoftMaskRow(star + x, bin + x, width - x);
    }
}

void InvertRowImpl(uint8_t* row, int width)
{
    const hn::ScalableTag<uint8_t> d;
    const int n = static_cast<int>(hn::Lanes(d));
    int x = 0;
    for (; x + n <= width; x += n) {
        hn::StoreU(hn::Not(hn::LoadU(d, row + x)), d, row + x); // 255 - v of a byte is its complement
    }
    if (x < width) {
        invertRow(row + x, width - x);
    }
}

// The table needs an entry for every value that occurs in src, up to 65536 entries. Entries must
// lie in [0, 65535]: the vector path saturates while the plain loop keeps the low 16 bits, so
// 70000 would give 65535 in one and 4464 in the other.
void ToneLutRowImpl(const uint16_t* src, uint16_t* dst, int width, const int32_t* lut32)
{
    int x = 0;
#if HWY_TARGET != HWY_SCALAR && HWY_TARGET != HWY_EMU128 && !HWY_ARCH_ARM
    // x86 gathers; on NEON a gather is a scalar loop, so the plain lookup below does it all.
    const hn::ScalableTag<int32_t> di;
    const hn::RebindToUnsigned<decltype(di)> du;
    const hn::Rebind<uint16_t, decltype(di)> d16;
    const int n = static_cast<int>(hn::Lanes(di));
    for (; x + n <= width; x += n) {
        // Zero extension keeps samples of 32768 and above as positive indices.
        const auto index = hn::BitCast(di, hn::PromoteTo(du, hn::LoadU(d16, src + x)));
        hn::StoreU(hn::DemoteTo(d16, hn::GatherIndex(di, lut32, index)), d16, dst + x);
    }
#endif
    // Finishes the row after the gathers, or does the whole row where they are compiled out.
    for (; x < width; ++x) {
        dst[x] = static_cast<uint16_t>(lut32[src[x]]);
    }
}

// The integer part of v in [0, 65536) as 16-bit lanes: floor(v) is its truncation, and
// floor(v) + 2^23 is exact with that integer in the low mantissa bits (one rounding, one add
// and one narrowing instead of a checked conversion and a saturating one).
template <class DF>
HWY_INLINE hn::Vec<hn::Rebind<uint16_t, DF>> truncatedTo16(DF df, hn::Vec<DF> v)
{
    const hn::RebindToUnsigned<DF> du;
    const hn::Rebind<uint16_t, DF> d16;
    const auto bits = hn::BitCast(du, hn::Add(hn::Floor(v), hn::Set(df, 8388608.0f)));
    return hn::TruncateTo(d16, bits);
}

void RawGainRowImpl(uint16_t* raw, const uint16_t* a, const uint16_t* luma, int width, float maxValue)
{
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::RebindToUnsigned<decltype(df)> du;
    const hn::Rebind<uint16_t, decltype(df)> d16;
    const int n = static_cast<int>(hn::Lanes(df));
    const auto eps = hn::Set(df, 0x1p-23f);
    const auto half = hn::Set(df, 0.5f);
    const auto vmax = hn::Set(df, maxValue);
    auto load = [&](const uint16_t* p) { return hn::ConvertTo(df, hn::BitCast(di, hn::PromoteTo(du, hn::LoadU(d16, p)))); };
    auto truncated = [&](hn::Vec<decltype(df)> v) { return truncatedTo16(df, v); };
    int x = 0;
    for (; x + n <= width; x += n) {
        const auto v = load(raw + x);
        const auto g = hn::Div(hn::Mul(v, load(a + x)), hn::Add(load(luma + x), eps));
        const auto out = hn::Min(hn::Add(g, half), vmax);
        hn::StoreU(truncated(out), d16, raw + x);
    }
    if (x < width) {
        rawGainRow(raw + x, a + x, luma + x, width - x, maxValue);
    }
}

void RawGainBlackRowImpl(uint16_t* raw, const uint16_t* a, const uint16_t* luma, int width, float blEven,
                         float blOdd, float maxValue)
{
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::RebindToUnsigned<decltype(df)> du;
    const hn::Rebind<uint16_t, decltype(df)> d16;
    const int n = static_cast<int>(hn::Lanes(df));
    if (n % 2 != 0) {
        // Lane parity must match column parity.
        rawGainBlackRow(raw, a, luma, width, blEven, blOdd, maxValue);
        return;
    }
    const auto eps = hn::Set(df, 0x1p-23f);
    const auto half = hn::Set(df, 0.5f);
    const auto vmax = hn::Set(df, maxValue);
    const auto zero = hn::Zero(df);
    const auto bl = hn::OddEven(hn::Set(df, blOdd), hn::Set(df, blEven));
    const auto base = hn::Add(bl, half);
    auto load = [&](const uint16_t* p) { return hn::ConvertTo(df, hn::BitCast(di, hn::PromoteTo(du, hn::LoadU(d16, p)))); };
    auto truncated = [&](hn::Vec<decltype(df)> v) { return truncatedTo16(df, v); };
    int x = 0;
    for (; x + n <= width; x += n) {
        const auto v = hn::Max(zero, hn::Sub(load(raw + x), bl));
        const auto g = hn::Div(hn::Mul(v, load(a + x)), hn::Add(load(luma + x), eps));
        const auto out = hn::Min(hn::Add(base, g), vmax);
        hn::StoreU(truncated(out), d16, raw + x);
    }
    if (x < width) {
        // x is a multiple of the (even) lane count, so the tail starts on an even column.
        rawGainBlackRow(raw + x, a + x, luma + x, width - x, blEven, blOdd, maxValue);
    }
}

void ShadingSpreadRowImpl(const float* halfRow, float* out, int cells, float gain)
{
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const int n = static_cast<int>(hn::Lanes(df));
    if (n < 2) {
        // The masks below take lane parity for column parity.
        shadingSpreadRow(halfRow, out, cells, gain);
        return;
    }
    const auto g = hn::Set(df, gain);
    // Each product goes to two neighbouring lanes, of which the even one is stored: one
    // permute per output vector instead of a de-interleave and a re-interleave.
    const auto pairs = hn::ShiftRight<1>(hn::Iota(di, 0));
    const auto lower = hn::IndicesFromVec(df, pairs);
    const auto upper = hn::IndicesFromVec(df, hn::Add(pairs, hn::Set(di, n / 2)));
    const auto even = hn::RebindMask(df, hn::Eq(hn::And(hn::Iota(di, 0), hn::Set(di, 1)), hn::Zero(di)));
    int j = 0;
    // The two output vectors reach one float past the last cell's own position, so the last
    // cell always goes to the scalar tail.
    for (; j + n < cells; j += n) {
        const auto p = hn::Mul(g, hn::LoadU(df, halfRow + j));
        float* o = out + 2 * j;
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
        // Masked stores: the odd positions are not touched.
        hn::BlendedStore(hn::TableLookupLanes(p, lower), even, df, o);
        hn::BlendedStore(hn::TableLookupLanes(p, upper), even, df, o + n);
#else
        hn::StoreU(hn::IfThenElse(even, hn::TableLookupLanes(p, lower), hn::LoadU(df, o)), df, o);
        hn::StoreU(hn::IfThenElse(even, hn::TableLookupLanes(p, upper), hn::LoadU(df, o + n)), df, o + n);
#endif
    }
    if (j < cells) {
        shadingSpreadRow(halfRow + j, out + 2 * j, cells - j, gain);
    }
}

} // namespace HWY_NAMESPACE
} // namespace sky
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <algorithm>
#include <cstring>

namespace sky {

void starTopHatRow(const uint8_t* luma, const uint8_t* opened, const uint8_t* skyRow, uint8_t threshold,
                   uint8_t* star, uint8_t* bin, int width)
{
    for (int x = 0; x < width; ++x) {
        const int t = luma[x] > opened[x] ? luma[x] - opened[x] : 0;
        const bool keep = t > threshold && skyRow[x] > 200;
        star[x] = keep ? static_cast<uint8_t>(t) : 0;
        bin[x] = keep ? 255 : 0;
    }
}

void starSoftMaskRow(uint8_t* star, const uint8_t* bin, int width)
{
    for (int x = 0; x < width; ++x) {
        // 255 x 32897 is 2^23 + 127, so multiplying and shifting by 23 divides by 255 with
        // truncation. The largest product, 65025 x 32897, still fits in 32 unsigned bits.
        star[x] = static_cast<uint8_t>((static_cast<uint32_t>(star[x]) * bin[x] * 32897u) >> 23);
    }
}

void invertRow(uint8_t* row, int width)
{
    for (int x = 0; x < width; ++x) {
        row[x] = static_cast<uint8_t>(255 - row[x]);
    }
}

// Adds to hist4 without clearing it, so rows can accumulate. It holds four histograms of 65536
// counters each, and the true count of a luma value is the sum over the four. Returns the number
// of sky pixels in this row.
uint32_t skyHistogramRow(const uint16_t* luma, const uint8_t* mask, int width, uint32_t* hist4)
{
    // Only sky pixels touch the histogram: runs of eight mask bytes below 128 (the ground) are
    // passed over by one test of their top bits.
    uint32_t count = 0;
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        uint64_t bytes;
        // memcpy reads the eight bytes at any alignment. Byte order does not matter, as only the
        // presence of a top bit is tested.
        std::memcpy(&bytes, mask + x, 8);
        if ((bytes & 0x8080808080808080ULL) == 0) {
            continue;
        }
        for (int k = 0; k < 8; ++k) {
            if (mask[x + k] >= 128) {
                // Neighbouring pixels go to different histograms, so a run of equal luma does not
                // hit one counter repeatedly. For k = 5 and luma 300 the index is 65536 + 300 =
                // 65836.
                ++hist4[(k & 3) * 65536 + luma[x + k]];
                ++count;
            }
        }
    }
    for (; x < width; ++x) {
        if (mask[x] >= 128) {
            // The leftover pixels all use the first histogram, which leaves the sum over the four
            // correct.
            ++hist4[luma[x]];
            ++count;
        }
    }
    return count;
}

// Takes a 16-bit table, unlike the vector twin, whose gather needs 32-bit entries.
void toneLutRow(const uint16_t* src, uint16_t* dst, int width, const uint16_t* lut)
{
    for (int x = 0; x < width; ++x) {
        dst[x] = lut[src[x]];
    }
}

// The results below lie in [0, maxValue] (every operand is finite and not negative, the
// divisor positive), so the truncating casts are in range.
void rawGainRow(uint16_t* raw, const uint16_t* a, const uint16_t* luma, int width, float maxValue)
{
    for (int x = 0; x < width; ++x) {
        // The product is formed before the division, in the same order as the vector row.
        const float g = static_cast<float>(raw[x]) * static_cast<float>(a[x]) / (static_cast<float>(luma[x]) + 0x1p-23f);
        raw[x] = static_cast<uint16_t>(static_cast<int>(std::min(g + 0.5f, maxValue)));
    }
}

void rawGainBlackRow(uint16_t* raw, const uint16_t* a, const uint16_t* luma, int width, float blEven, float blOdd,
                     float maxValue)
{
    for (int x = 0; x < width; ++x) {
        // Parity is counted from the pointer passed in, so a caller handing over part of a row
        // must start it on an even column.
        const float bl = (x & 1) != 0 ? blOdd : blEven;
        const float v = std::max(0.0f, static_cast<float>(raw[x]) - bl);
        const float g = v * static_cast<float>(a[x]) / (static_cast<float>(luma[x]) + 0x1p-23f);
        raw[x] = static_cast<uint16_t>(static_cast<int>(std::min(bl + 0.5f + g, maxValue)));
    }
}

void shadingSpreadRow(const float* half, float* out, int cells, float gain)
{
    for (int j = 0; j < cells; ++j) {
        // Reaches no further than out[2 x cells - 2], so out needs no float after the last cell.
        out[2 * j] = gain * half[j];
    }
}

// The exports stand in namespace sky, directly around the per-target namespaces, where the tables
// look up each version.
HWY_EXPORT(StarTopHatRowImpl);
HWY_EXPORT(StarSoftMaskRowImpl);
HWY_EXPORT(InvertRowImpl);
HWY_EXPORT(ToneLutRowImpl);
HWY_EXPORT(RawGainRowImpl);
HWY_EXPORT(RawGainBlackRowImpl);
HWY_EXPORT(ShadingSpreadRowImpl);

void starTopHatRowVec(const uint8_t* luma, const uint8_t* opened, const uint8_t* skyRow, uint8_t threshold,
                      uint8_t* star, uint8_t* bin, int width)
{
    // Dispatch goes through a table entry chosen for the running processor.
    HWY_DYNAMIC_DISPATCH(StarTopHatRowImpl)(luma, opened, skyRow, threshold, star, bin, width);
}

void starSoftMaskRowVec(uint8_t* star, const uint8_t* bin, int width)
{
    HWY_DYNAMIC_DISPATCH(StarSoftMaskRowImpl)(star, bin, width);
}

void invertRowVec(uint8_t* row, int width) { HWY_DYNAMIC_DISPATCH(InvertRowImpl)(row, width); }

void toneLutRowVec(const uint16_t* src, uint16_t* dst, int width, const int32_t* lut32)
{
    HWY_DYNAMIC_DISPATCH(ToneLutRowImpl)(src, dst, width, lut32);
}

void rawGainRowVec(uint16_t* raw, const uint16_t* a, const uint16_t* luma, int width, float maxValue)
{
    HWY_DYNAMIC_DISPATCH(RawGainRowImpl)(raw, a, luma, width, maxValue);
}

void rawGainBlackRowVec(uint16_t* raw, const uint16_t* a, const uint16_t* luma, int width, float blEven,
                        float blOdd, float maxValue)
{
    HWY_DYNAMIC_DISPATCH(RawGainBlackRowImpl)(raw, a, luma, width, blEven, blOdd, maxValue);
}

void shadingSpreadRowVec(const float* half, float* out, int cells, float gain)
{
    HWY_DYNAMIC_DISPATCH(ShadingSpreadRowImpl)(half, out, cells, gain);
}

// The Fast entries: the twins where the benchmarks show them ahead.
void starTopHatRowFast(const uint8_t* luma, const uint8_t* opened, const uint8_t* skyRow, uint8_t threshold,
                       uint8_t* star, uint8_t* bin, int width)
{
    // Callers of the Fast names are unaffected if a row is switched to its scalar version, as long
    // as both give the same bytes.
    starTopHatRowVec(luma, opened, skyRow, threshold, star, bin, width);
}

void starSoftMaskRowFast(uint8_t* star, const uint8_t* bin, int width) { starSoftMaskRowVec(star, bin, width); }

void invertRowFast(uint8_t* row, int width) { invertRowVec(row, width); }

// Gathers lose to plain loads on the x86 machines measured (and NEON has none), so the pick
// on every target is the plain lookup with the loads of four pixels grouped ahead of their
// stores: the loads no longer wait behind stores the core cannot yet tell apart from the table.
void toneLutRowFast(const uint16_t* src, uint16_t* dst, int width, const uint16_t* lut)
{
    int x = 0;
    for (; x + 4 <= width; x += 4) {
        const uint16_t v0 = lut[src[x]];
        const uint16_t v1 = lut[src[x + 1]];
        const uint16_t v2 = lut[src[x + 2]];
        const uint16_t v3 = lut[src[x + 3]];
        dst[x] = v0;
        dst[x + 1] = v1;
        dst[x + 2] = v2;
        dst[x + 3] = v3;
    }
    for (; x < width; ++x) {
        dst[x] = lut[src[x]];
    }
}

void rawGainRowFast(uint16_t* raw, const uint16_t* a, const uint16_t* luma, int width, float maxValue)
{
    rawGainRowVec(raw, a, luma, width, maxValue);
}

void rawGainBlackRowFast(uint16_t* raw, const uint16_t* a, const uint16_t* luma, int width, float blEven,
                         float blOdd, float maxValue)
{
    // The rule of starting on an even column holds here too, as blEven always goes to the first
    // sample.
    rawGainBlackRowVec(raw, a, luma, width, blEven, blOdd, maxValue);
}

void shadingSpreadRowFast(const float* half, float* out, int cells, float gain)
{
    shadingSpreadRowVec(half, out, cells, gain);
}

} // namespace sky
#endif // HWY_ONCE
