// Scalar references and Highway twins of the NLM row kernels. The twins keep the references'
// integer arithmetic lane by lane (the 64-bit index products are formed exactly from two 32-bit
// halves, see below) and the same single-precision operations in the same order, so every
// target gives the references' bytes.
#include "singleFrameNR/nlm_rows.h"

#undef HWY_TARGET_INCLUDE
// Names this same file so that foreach_target.h can include it again for each enabled CPU target.
// Code between HWY_BEFORE_NAMESPACE and HWY_AFTER_NAMESPACE is compiled once per target, in a
// namespace of its own, while the references under HWY_ONCE are compiled a single time.
#define HWY_TARGET_INCLUDE "singleFrameNR/nlm_rows.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace nocturnix {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using DI = hn::ScalableTag<int32_t>;
using DF = hn::Rebind<float, DI>;
using D16 = hn::Rebind<int16_t, DI>;
using DU16 = hn::Rebind<uint16_t, DI>;
using VI = hn::Vec<DI>;

// Widens one DI vector's worth of samples with their sign; p needs no alignment.
HWY_INLINE VI LoadS16(const int16_t* p)
{
    return hn::PromoteTo(DI(), hn::LoadU(D16(), p));
}

// min(511, (d * s + 512) >> shift) for d < 2^20, s < 2^16, without a 64-bit product:
// d * s = (d * (s >> 8)) << 8 + d * (s & 255). Once the high part alone reaches `hiCap`
// (hiCap << 8 is at least 512 << shift) the index is 511 whatever the rest is, so it is capped
// there and the sum stays below 2^31.
template <int kShift>
HWY_INLINE VI TableIndex(VI d, VI sHi, VI sLo)
{
    const DI di;
    // For a shift of 10 the cap is 2048. Example: d = 100 and s = 1000 give sHi = 3 and sLo = 232,
    // so hi = 300 and the sum is 76800 + 23200 + 512 = 100512, which shifts down to index 98.
    constexpr int32_t kHiCap = (512 << kShift) >> 8;
    const VI hi = hn::Min(hn::Mul(d, sHi), hn::Set(di, kHiCap));
    const VI sum = hn::Add(hn::Add(hn::ShiftLeft<8>(hi), hn::Mul(d, sLo)), hn::Set(di, 512));
    return hn::Min(hn::ShiftRight<kShift>(sum), hn::Set(di, 511));
}

// The patch distances in unsigned 16-bit lanes (twice the lanes of the 32-bit form): each
// |a - b| of two s16 samples is max - min, exact as u16, and the nine are summed with saturation.
// A saturated sum would change the index only for strengths below 128, so a vector in which any
// distance reaches 65535 is filtered by the reference instead. The index (d * s + 512) >> 14 is
// put together from the high and low halves of the 32-bit product; the sums and the division
// run in two 32-bit halves as the reference does them.
//
// Weights: a table whose entries from some index K on all equal its last entry (the NLM tables
// fall to 0 near 2.5 sigma) is read with byte shuffles of 16 entries each, the index clamped to
// the first 16-entry group past K, which holds the same value; other tables through gathers.
constexpr int kShuffleGroups = 8;
// The eight offsets (dy, dx) in the reference's order, the pixel itself left out.
constexpr int kOffsetDy[8] = {-2, -2, -2, 0, 0, 2, 2, 2};
// Entry k of both arrays belongs to distance row k in the kDist form. nlmRowFromDistancesC counts
// its rows in this same order, so a reordering here would pair distances with the wrong samples.
constexpr int kOffsetDx[8] = {-2, 0, 2, -2, 2, -2, 0, 2};

#if HWY_TARGET != HWY_SCALAR
// kDist: the eight distances come from `dist` instead of the samples' patches.
template <bool kShuffle, bool kDist>
HWY_INLINE void NlmRowBody(const uint16_t* const* distRows, const int16_t* centre, ptrdiff_t stride,
                           const int16_t* guide, const uint16_t* strength, const uint8_t* table,
                           const int32_t* weights, int groups, int maxValue, int16_t* dst, int width)
{
    const hn::ScalableTag<int16_t> d16;
    const hn::RebindToUnsigned<decltype(d16)> du;
    const hn::Repartition<uint8_t, decltype(d16)> d8;
    const hn::Half<decltype(d16)> dh;
    const hn::Repartition<int32_t, decltype(d16)> di;
    const hn::Rebind<float, decltype(di)> df;
    using V16 = hn::Vec<decltype(d16)>;
    using VU = hn::Vec<decltype(du)>;
    using VW = hn::Vec<decltype(di)>;
    const int n = static_cast<int>(hn::Lanes(d16));
    // The pixel compared with itself has distance 0, and (0 + 512) >> 14 is 0, so its weight is
    // the table's first entry whatever the strength is. That is why eight offsets are enough
    // below.
    const VW selfWeight = hn::Set(di, static_cast<int32_t>(table[0]));
    const auto top = hn::Set(df, static_cast<float>(maxValue));
    // Keeps the division defined when the weights add up to 0: the numerator is then 0 as well,
    // and so is the result. The references add the same constant, so it can only change in both
    // places together.
    const auto tiny = hn::Set(df, 1.1920928955078125e-7f);
    const VU full = hn::Set(du, uint16_t{65535});
    // A high half of 128 already contributes 128 << 2 = 512, more than the last index. Without the
    // cap a larger value could wrap when it is shifted in 16 bits.
    const VU hiCap = hn::Set(du, uint16_t{128});
    const VU lowBits = hn::Set(du, uint16_t{0x3FFF});
    const VU round = hn::Set(du, uint16_t{512});
    // With three groups the last index read is 47. The entries from there to 511 are equal, so the
    // clamp changes no weight.
    const VU last = hn::Set(du, static_cast<uint16_t>(kShuffle ? 16 * groups - 1 : 511));
    const VU nibbles = hn::Set(du, uint16_t{0x0F0F});
    const VU lowByte = hn::Set(du, uint16_t{0x00FF});
    auto lower = [&](V16 v) { return hn::PromoteTo(di, hn::LowerHalf(dh, v)); };
    auto upper = [&](V16 v) { return hn::PromoteTo(di, hn::UpperHalf(dh, v)); };
    auto finish = [&](VW sum, VW wsum) {
        // Half the weight sum is added so that the truncating conversion rounds to nearest: a sum
        // of 1100 with weights of 300 gives 1250 / 300 = 4.17 and so 4. Nine weights of at most
        // 255 times 16-bit samples stay under 2^27, so the integer sums cannot overflow.
        const auto num = hn::ConvertTo(df, hn::Add(sum, hn::ShiftRight<1>(wsum)));
        const auto den = hn::Add(hn::ConvertTo(df, wsum), tiny);
        // The clamp to [0, maxValue] comes before the narrowing, so DemoteTo has nothing to
        // saturate as long as maxValue fits int16_t.
        const auto v = hn::Min(hn::Max(hn::Div(num, den), hn::Zero(df)), top);
        return hn::DemoteTo(dh, hn::ConvertTo(di, v));
    };
    // Columns [from, from + count) by the scalar form of the same kernel.
    auto referenceColumns = [&](int from, int count) {
        // The pointers that run along the row all move by from; stride, table and maxValue do not
        // depend on the column.
        if constexpr (kDist) {
            const uint16_t* part[8];
            for (int k = 0; k < 8; ++k) {
                part[k] = distRows[k] + from;
            }
            nlmRowFromDistancesC(part, centre + from, stride, guide + from, strength + from, table, maxValue,
                                 dst + from, count);
        } else {
            nlmRow3x3C(centre + from, stride, guide + from, strength + from, table, maxValue, dst + from, count);
        }
    };
    int x = 0;
    for (; x + n <= width; x += n) {
        const int16_t* c = centre + x;
        const V16 c11 = hn::LoadU(d16, c);
        V16 c00 = c11, c01 = c11, c02 = c11, c10 = c11, c12 = c11, c20 = c11, c21 = c11, c22 = c11;
        // The nine samples around the centre pixels are loaded once and compared with the patch at
        // each offset. An offset of 2 plus a patch radius of 1 means that centre needs three
        // readable rows and columns on every side.
        if constexpr (!kDist) {
            c00 = hn::LoadU(d16, c - stride - 1), c01 = hn::LoadU(d16, c - stride);
            c02 = hn::LoadU(d16, c - stride + 1);
            c10 = hn::LoadU(d16, c - 1), c12 = hn::LoadU(d16, c + 1);
            c20 = hn::LoadU(d16, c + stride - 1), c21 = hn::LoadU(d16, c + stride);
            c22 = hn::LoadU(d16, c + stride + 1);
        }
        const VU s = hn::LoadU(du, strength + x);
        VW sumLo = hn::Mul(selfWeight, lower(c11));
        VW sumHi = hn::Mul(selfWeight, upper(c11));
        VW wsumLo = selfWeight;
        VW wsumHi = selfWeight;
        // Largest distance per lane over the eight offsets. A saturating sum stays at 65535 once
        // it gets there, so comparing this maximum with 65535 after the loop tells whether a
        // distance may have been cut off.
        VU most = hn::Zero(du);
        auto absDiff = [&](const int16_t* p, V16 ref) {
            const V16 v = hn::LoadU(d16, p);
            // The 16-bit subtraction may wrap, but its bits are right when read as unsigned: 30000
            // and -30000 give -5536, which is 60000.
            return hn::BitCast(du, hn::Sub(hn::Max(v, ref), hn::Min(v, ref)));
        };
        auto distanceOf = [&](int k) {
            if constexpr (kDist) {
                return hn::LoadU(du, distRows[k] + x);
            } else {
                const int16_t* o = c + kOffsetDy[k] * stride + kOffsetDx[k];
                VU dist = absDiff(o - stride - 1, c00);
                dist = hn::SaturatedAdd(dist, absDiff(o - stride, c01));
                dist = hn::SaturatedAdd(dist, absDiff(o - stride + 1, c02));
                dist = hn::SaturatedAdd(dist, absDiff(o - 1, c10));
                dist = hn::SaturatedAdd(dist, absDiff(o, c11));
                dist = hn::SaturatedAdd(dist, absDiff(o + 1, c12));
                dist = hn::SaturatedAdd(dist, absDiff(o + stride - 1, c20));
                dist = hn::SaturatedAdd(dist, absDiff(o + stride, c21));
                return hn::SaturatedAdd(dist, absDiff(o + stride + 1, c22));
            }
        };
        auto indexOf = [&](VU dist) {
            // A step in the product's high half is worth 4 index steps, and the low half adds its
            // top two bits plus the carry from rounding. Example: dist = 300 and s = 500 give
            // 150000, so hi = 2, lo = 18928, carry = 0 and the index is 8 + 1 + 0 = 9, the same as
            // (150000 + 512) >> 14.
            const VU hi = hn::MulHigh(dist, s);
            const VU lo = hn::Mul(dist, s);
            const VU carry = hn::ShiftRight<14>(hn::Add(hn::And(lo, lowBits), round));
            return hn::Min(hn::Add(hn::ShiftLeft<2>(hn::Min(hi, hiCap)), hn::Add(hn::ShiftRight<14>(lo), carry)),
                           last);
        };
        // The sample at the offset itself is averaged; the rest of its patch counts only towards
        // the distance. Weight and sample must be split into the same halves, otherwise lanes
        // would mix.
        auto accumulate = [&](int k, VW wLo, VW wHi) {
            const V16 sample = hn::LoadU(d16, c + kOffsetDy[k] * stride + kOffsetDx[k]);
            sumLo = hn::Add(sumLo, hn::Mul(wLo, lower(sample)));
            sumHi = hn::Add(sumHi, hn::Mul(wHi, upper(sample)));
            wsumLo = hn::Add(wsumLo, wLo);
            wsumHi = hn::Add(wsumHi, wHi);
        };
        // Two offsets at a time: with the shuffle lookup their indices (at most 127) share the
        // bytes of one vector, the first offset's in the low and the second's in the high byte
        // of each 16-bit lane, and one chain of shuffles reads both.
        for (int k = 0; k < 8; k += 2) {
            const VU da = distanceOf(k);
            const VU db = distanceOf(k + 1);
            most = hn::Max(most, hn::Max(da, db));
            const VU ia = indexOf(da);
            const VU ib = indexOf(db);
            if constexpr (kShuffle) {
                // Example: indices 0x25 and 0x0A pack to 0x0A25. The pick bytes become 0x0A05, the
                // positions within a group, and the group bytes 0x0002, which is group 2 for the
                // first offset and group 0 for the second.
                const VU packed = hn::Or(ia, hn::ShiftLeft<8>(ib));
                const auto pick = hn::BitCast(d8, hn::And(packed, nibbles));
                // The shift works on 16-bit lanes, so bits of the upper index slide into the lower
                // byte; the nibble mask removes them.
                const auto group = hn::BitCast(d8, hn::And(hn::ShiftRight<4>(packed), nibbles));
                // TableLookupBytes looks up inside 128-bit blocks, so LoadDup128 puts the same 16
                // entries into every block. The result starts with group 0, and the loop
                // overwrites the bytes that belong to a later group.
                auto w = hn::TableLookupBytes(hn::LoadDup128(d8, table), pick);
                for (int g = 1; g < groups; ++g) {
                    const auto wg = hn::TableLookupBytes(hn::LoadDup128(d8, table + 16 * g), pick);
                    w = hn::IfThenElse(hn::Eq(group, hn::Set(d8, static_cast<uint8_t>(g))), wg, w);
                }
                const VU both = hn::BitCast(du, w);
                // Weights are at most 255, so as 16-bit lanes they are non-negative and the sign
                // extension in lower and upper leaves them unchanged.
                const V16 wa = hn::BitCast(d16, hn::And(both, lowByte));
                const V16 wb = hn::BitCast(d16, hn::ShiftRight<8>(both));
                accumulate(k, lower(wa), upper(wa));
                accumulate(k + 1, lower(wb), upper(wb));
            } else {
                // Indices are at most 511, so reading them as signed is exact; lower and upper
                // then widen them to the 32-bit lanes that the gather takes.
                const V16 a16 = hn::BitCast(d16, ia);
                const V16 b16 = hn::BitCast(d16, ib);
                accumulate(k, hn::GatherIndex(di, weights, lower(a16)), hn::GatherIndex(di, weights, upper(a16)));
                accumulate(k + 1, hn::GatherIndex(di, weights, lower(b16)), hn::GatherIndex(di, weights, upper(b16)));
            }
        }
        // One saturated lane sends the whole vector to the reference. The other lanes get the
        // bytes they would have had anyway, and the sums made so far are dropped.
        if (!hn::AllFalse(du, hn::Eq(most, full))) {
            referenceColumns(x, n);
            continue;
        }
        // Combine takes the upper half first.
        const V16 filtered = hn::Combine(d16, finish(sumHi, wsumHi), finish(sumLo, wsumLo));
        // A non-zero guide keeps what dst already holds, so dst must be filled before the call.
        // Kept lanes are still read and written back, which rules out another thread writing those
        // columns meanwhile.
        const auto keep = hn::Ne(hn::LoadU(d16, guide + x), hn::Zero(d16));
        hn::StoreU(hn::IfThenElse(keep, hn::LoadU(d16, dst + x), filtered), d16, dst + x);
    }
    // Rows narrower than one vector are done entirely here.
    if (x < width) {
        referenceColumns(x, width - x);
    }
}

// The table's lookup form: groups of 16 entries up to the first index from which every entry
// equals the last, or 0 when that takes more than kShuffleGroups groups (gathers).
inline int shuffleGroups(const uint8_t* table)
{
    // A table that is constant from index 37 on stops the loop at k = 37 and needs 37 / 16 + 1 = 3
    // groups; a table with a single value needs one. The largest k that still uses shuffles is
    // 127, so such indices fit in seven bits and two of them in one 16-bit lane.
    int k = 511;
    while (k > 0 && table[k - 1] == table[511]) {
        --k;
    }
    // Groups of 16 up to and including index K, which holds the tail value.
    const int groups = k / 16 + 1;
    return groups <= kShuffleGroups ? groups : 0;
}

template <bool kDist>
void NlmRowDispatch(const uint16_t* const* distRows, const int16_t* centre, ptrdiff_t stride, const int16_t* guide,
                    const uint16_t* strength, const uint8_t* table, int maxValue, int16_t* dst, int width)
{
    // The table is scanned on each call, so the choice follows the table passed in and no state is
    // kept between rows.
    const int groups = shuffleGroups(table);
    if (groups > 0) {
        // The clamped index reads at most entry 16 * groups - 1 <= 127; the shuffles read whole
        // groups, all inside the table.
        NlmRowBody<true, kDist>(distRows, centre, stride, guide, strength, table, nullptr, groups, maxValue, dst,
                                width);
        return;
    }
    // The gather loads 32 bits per lane, so the byte table is widened first; reading the bytes
    // directly would mix neighbouring entries.
    int32_t weights[512];
    for (int i = 0; i < 512; ++i) {
        weights[i] = table[i];
    }
    NlmRowBody<false, kDist>(distRows, centre, stride, guide, strength, table, weights, 0, maxValue, dst, width);
}
#endif

void NlmRow3x3(const int16_t* centre, ptrdiff_t stride, const int16_t* guide, const uint16_t* strength,
               const uint8_t* table, int maxValue, int16_t* dst, int width)
{
#if HWY_TARGET == HWY_SCALAR
    // NlmRowBody is not compiled for this target, yet the function has to exist, because
    // HWY_EXPORT refers to it for each compiled target.
    nlmRow3x3C(centre, stride, guide, strength, table, maxValue, dst, width);
#else
    NlmRowDispatch<false>(nullptr, centre, stride, guide, strength, table, maxValue, dst, width);
#endif
}

// Same filter with the eight patch distances worked out beforehand. dist[k][x] has to be the sum
// for offset k, capped at 65535. A capped value sends the column back to the samples, so centre
// needs its full border of three here too.
void NlmRowFromDistances(const uint16_t* const* dist, const int16_t* centre, ptrdiff_t stride, const int16_t* guide,
                         const uint16_t* strength, const uint8_t* table, int maxValue, int16_t* dst, int width)
{
#if HWY_TARGET == HWY_SCALAR
    nlmRowFromDistancesC(dist, centre, stride, guide, strength, table, maxValue, dst, width);
#else
    NlmRowDispatch<true>(dist, centre, stride, guide, strength, table, maxValue, dst, width);
#endif
}

// Sums |a - b| over three neighbouring columns, which reads one sample before and one after the
// row in both inputs. Adding three such rows with NlmSum3Row gives a 3x3 patch distance. The terms
// are never negative, so capping at 65535 on the way gives the same value as capping the full sum.
void NlmPatchRow(const int16_t* a, const int16_t* b, uint16_t* h, int width)
{
    const hn::ScalableTag<int16_t> d16;
    const hn::RebindToUnsigned<decltype(d16)> du;
    const int n = static_cast<int>(hn::Lanes(d16));
    auto absDiff = [&](int x) {
        const auto va = hn::LoadU(d16, a + x);
        const auto vb = hn::LoadU(d16, b + x);
        return hn::BitCast(du, hn::Sub(hn::Max(va, vb), hn::Min(va, vb)));
    };
    int x = 0;
    for (; x + n <= width; x += n) {
        hn::StoreU(hn::SaturatedAdd(hn::SaturatedAdd(absDiff(x - 1), absDiff(x)), absDiff(x + 1)), du, h + x);
    }
    if (x < width) {
        // The reference starts at index -1 as well, so the shifted pointers still reach the left
        // neighbour of the first remaining column.
        nlmPatchRowC(a + x, b + x, h + x, width - x);
    }
}

// The cap at 65535 doubles as a mark: NlmRowBody and nlmRowFromDistancesC take that value to mean
// that the true sum may be larger.
void NlmSum3Row(const uint16_t* r0, const uint16_t* r1, const uint16_t* r2, uint16_t* d, int width)
{
    const hn::ScalableTag<uint16_t> du;
    const int n = static_cast<int>(hn::Lanes(du));
    int x = 0;
    for (; x + n <= width; x += n) {
        const auto s = hn::SaturatedAdd(hn::SaturatedAdd(hn::LoadU(du, r0 + x), hn::LoadU(du, r1 + x)),
                                        hn::LoadU(du, r2 + x));
        hn::StoreU(s, du, d + x);
    }
    if (x < width) {
        nlmSum3RowC(r0 + x, r1 + x, r2 + x, d + x, width - x);
    }
}

// The integer square root: the single-precision root truncated is at most one away from it
// (n < 2^31, the root below 46341), and one step each way puts it right.
void NlmStrengthRow(const uint16_t* byDistance, int corner, int x0, int n, int y, int cx, int cy,
                    uint16_t* strength)
{
    // strength gets byDistance[min(root, corner)], where root is the truncated distance of the
    // column from (cx, cy). byDistance therefore needs corner + 1 entries.
    const DI di;
    const DF df;
    const int lanes = static_cast<int>(hn::Lanes(di));
    constexpr int kBlock = 256;
    // Roots are collected in this block first and looked up one by one afterwards. The aligned
    // Store relies on k advancing by whole vectors from the start of the block.
    HWY_ALIGN int32_t dist[kBlock];
    const int64_t dyl = static_cast<int64_t>(y) - cy;
    const VI dy2 = hn::Set(di, static_cast<int32_t>(dyl * dyl));
    const VI top = hn::Set(di, corner);
    const VI one = hn::Set(di, 1);
    const VI iota = hn::Iota(di, 0);
    for (int b = 0; b < n; b += kBlock) {
        const int m = n - b < kBlock ? n - b : kBlock;
        int k = 0;
        for (; k + lanes <= m; k += lanes) {
            const VI dx = hn::Sub(hn::Add(iota, hn::Set(di, x0 + b + k)), hn::Set(di, cx));
            const VI sq = hn::Add(hn::Mul(dx, dx), dy2);
            VI d = hn::ConvertTo(di, hn::Sqrt(hn::ConvertTo(df, sq)));
            // The float root can be rounded up: sq = 25010000 gives 5001, whose square 25010001 is
            // larger, so d drops to 5000. The second test then leaves 5000, because 5001 squared
            // is above sq.
            d = hn::IfThenElse(hn::Gt(hn::Mul(d, d), sq), hn::Sub(d, one), d);
            const VI e = hn::Add(d, one);
            d = hn::IfThenElse(hn::Gt(hn::Mul(e, e), sq), d, e);
            // Capping before the lookup keeps the index inside byDistance for columns farther out
            // than corner.
            hn::Store(hn::Min(d, top), di, dist + k);
        }
        for (int i = 0; i < k; ++i) {
            strength[b + i] = byDistance[dist[i]];
        }
        // Columns of this block that do not fill a vector; x0 + b + k continues at the column
        // where the vector loop stopped.
        if (k < m) {
            nlmStrengthRowC(byDistance, corner, x0 + b + k, m - k, y, cx, cy, strength + b + k);
        }
    }
}

// Weights 49 neighbours, dy and dx from -3 to 3, by the product of three table entries for the Y,
// U and V differences, and averages U and V with that common weight. It serves tables that
// shuffleGroups turns down as well as the scalar target. The planes share one stride and need
// three readable rows and columns around the row.
HWY_INLINE void ChromaNLMRow7x7Gather(const int16_t* yc, const int16_t* uc, const int16_t* vc, ptrdiff_t stride,
                     const uint16_t* strength, const uint8_t* tY, const uint8_t* tU, const uint8_t* tV, int maxValue,
                     int16_t* uOut, int16_t* vOut, int width)
{
    const DI di;
    const DF df;
    const D16 d16;
    const DU16 du16;
    const int n = static_cast<int>(hn::Lanes(di));
    int32_t wY[512], wU[512], wV[512];
    for (int i = 0; i < 512; ++i) {
        wY[i] = tY[i];
        wU[i] = tU[i];
        wV[i] = tV[i];
    }
    const auto half = hn::Set(df, 0.5f);
    const auto top = hn::Set(df, static_cast<float>(maxValue));
    int x = 0;
    for (; x + n <= width; x += n) {
        const VI y0 = LoadS16(yc + x);
        const VI u0 = LoadS16(uc + x);
        const VI v0 = LoadS16(vc + x);
        const VI s = hn::PromoteTo(di, hn::LoadU(du16, strength + x));
        // TableIndex wants the strength in two halves; they are the same for the 49 neighbours and
        // the three planes, so the split is done once per vector.
        const VI sHi = hn::ShiftRight<8>(s);
        const VI sLo = hn::And(s, hn::Set(di, 255));
        auto wsum = hn::Zero(df);
        auto usum = wsum;
        auto vsum = wsum;
        // Floating-point additions round, so their order counts: dy outside and dx inside, as in
        // chromaNLMRow7x7C. Swapping the loops could change the last bit of a sum and with it an
        // output value.
        for (int dy = -3; dy <= 3; ++dy) {
            const ptrdiff_t row = dy * stride + x;
            for (int dx = -3; dx <= 3; ++dx) {
                const VI yk = LoadS16(yc + row + dx);
                const VI uk = LoadS16(uc + row + dx);
                const VI vk = LoadS16(vc + row + dx);
                const VI gy = hn::GatherIndex(di, wY, TableIndex<10>(hn::Abs(hn::Sub(yk, y0)), sHi, sLo));
                const VI gu = hn::GatherIndex(di, wU, TableIndex<10>(hn::Abs(hn::Sub(uk, u0)), sHi, sLo));
                const VI gv = hn::GatherIndex(di, wV, TableIndex<10>(hn::Abs(hn::Sub(vk, v0)), sHi, sLo));
                // w < 2^21 and the samples < 2^16 are exact in float, so each float product is the
                // exact integer product rounded once, as the reference's 64-bit product is.
                const auto w = hn::ConvertTo(df, hn::Mul(hn::Mul(gy, gu), gv));
                wsum = hn::Add(wsum, w);
                usum = hn::Add(usum, hn::Mul(w, hn::ConvertTo(df, uk)));
                vsum = hn::Add(vsum, hn::Mul(w, hn::ConvertTo(df, vk)));
            }
        }
        // Adding half the weight before dividing turns truncation into rounding. The centre has
        // difference 0 and reads entry 0 of the tables, so the divisor is positive when those
        // three entries are non-zero.
        const auto rounding = hn::Mul(half, wsum);
        const auto u = hn::Min(hn::Max(hn::Div(hn::Add(usum, rounding), wsum), hn::Zero(df)), top);
        const auto v = hn::Min(hn::Max(hn::Div(hn::Add(vsum, rounding), wsum), hn::Zero(df)), top);
        hn::StoreU(hn::DemoteTo(d16, hn::ConvertTo(di, u)), d16, uOut + x);
        hn::StoreU(hn::DemoteTo(d16, hn::ConvertTo(di, v)), d16, vOut + x);
    }
    if (x < width) {
        chromaNLMRow7x7C(yc + x, uc + x, vc + x, stride, strength + x, tY, tU, tV, maxValue, uOut + x, vOut + x,
                         width - x);
    }
}

#if HWY_TARGET != HWY_SCALAR
// The same row with the three tables read by byte shuffles (see shuffleGroups), 16-bit lanes for
// the samples, distances and indices: |a - b| of two s16 samples is max - min, exact as u16, and
// (d * s + 512) >> 10 is put together from the high and low halves of the 32-bit product, the high
// half capped at 8 (index 512 already). The weight and sums run in two 32-bit halves as the
// gather form does them.
HWY_INLINE void ChromaNLMRow7x7Shuffle(const int16_t* yc, const int16_t* uc, const int16_t* vc, ptrdiff_t stride,
                                       const uint16_t* strength, const uint8_t* const* tables, const int* groups,
                                       int maxValue, int16_t* uOut, int16_t* vOut, int width)
{
    // A single difference fits 16 unsigned bits, so nothing saturates here and the vector loop
    // needs no way back to the reference, unlike NlmRowBody.
    const hn::ScalableTag<int16_t> d16;
    const hn::RebindToUnsigned<decltype(d16)> du;
    const hn::Repartition<uint8_t, decltype(d16)> d8;
    const hn::Half<decltype(du)> duh;
    const hn::Half<decltype(d16)> dh;
    const hn::Repartition<int32_t, decltype(d16)> di;
    const hn::Rebind<float, decltype(di)> df;
    using V16 = hn::Vec<decltype(d16)>;
    using VU = hn::Vec<decltype(du)>;
    using VF = hn::Vec<decltype(df)>;
    const int n = static_cast<int>(hn::Lanes(d16));
    const VU hiCap = hn::Set(du, uint16_t{8});
    const VU lowBits = hn::Set(du, uint16_t{0x03FF});
    const VU round = hn::Set(du, uint16_t{512});
    const VU low4 = hn::Set(du, uint16_t{0x000F});
    // A pick byte with its high bit set reads 0: the high byte of each 16-bit lane.
    const VU zeroHigh = hn::Set(du, uint16_t{0x8000});
    // The last index read: the first entry of the constant tail or past it (no arrays of vectors:
    // SVE vectors are sizeless).
    const VU lastY = hn::Set(du, static_cast<uint16_t>(16 * groups[0] - 1));
    // Kept per table, because the tables may become constant at different indices: group counts of
    // 2, 3 and 7 give last indices 31, 47 and 111.
    const VU lastU = hn::Set(du, static_cast<uint16_t>(16 * groups[1] - 1));
    const VU lastV = hn::Set(du, static_cast<uint16_t>(16 * groups[2] - 1));
    const auto half = hn::Set(df, 0.5f);
    const auto top = hn::Set(df, static_cast<float>(maxValue));
    const hn::Repartition<uint32_t, decltype(du)> du32;
    // Weights are widened without sign and samples with sign: a weight product of 255 * 255 =
    // 65025 would turn negative as int16_t.
    auto lowerU = [&](VU v) { return hn::PromoteTo(du32, hn::LowerHalf(duh, v)); };
    auto upperU = [&](VU v) { return hn::PromoteTo(du32, hn::UpperHalf(duh, v)); };
    auto lowerS = [&](V16 v) { return hn::PromoteTo(di, hn::LowerHalf(dh, v)); };
    auto upperS = [&](V16 v) { return hn::PromoteTo(di, hn::UpperHalf(dh, v)); };
    auto weightOf = [&](int t, VU last, V16 sample, V16 centreSample, VU s) {
        const VU d = hn::BitCast(du, hn::Sub(hn::Max(sample, centreSample), hn::Min(sample, centreSample)));
        // Example: d = 100 and s = 1000 give 100000, so hi = 1 and lo = 34464. The low half adds
        // 33, its remainder 672 plus 512 carries 1, and the index is 64 + 33 + 1 = 98, the same as
        // TableIndex finds.
        const VU hi = hn::MulHigh(d, s);
        const VU lo = hn::Mul(d, s);
        const VU carry = hn::ShiftRight<10>(hn::Add(hn::And(lo, lowBits), round));
        const VU index = hn::Min(hn::Add(hn::ShiftLeft<6>(hn::Min(hi, hiCap)), hn::Add(hn::ShiftRight<10>(lo), carry)),
                                 last);
        // Index 98 splits into group 6 and position 2. The pick's high byte is 0x80, for which
        // TableLookupBytesOr0 returns 0, so the entry arrives already widened to 16 bits.
        const auto pick = hn::BitCast(d8, hn::Or(hn::And(index, low4), zeroHigh));
        const VU group = hn::ShiftRight<4>(index);
        const uint8_t* table = tables[t];
        VU w = hn::BitCast(du, hn::TableLookupBytesOr0(hn::LoadDup128(d8, table), pick));
        // index is at most 16 * groups[t] - 1, so its group is below groups[t] and each lane finds
        // its part of the table.
        for (int g = 1; g < groups[t]; ++g) {
            const VU wg = hn::BitCast(du, hn::TableLookupBytesOr0(hn::LoadDup128(d8, table + 16 * g), pick));
            w = hn::IfThenElse(hn::Eq(group, hn::Set(du, static_cast<uint16_t>(g))), wg, w);
        }
        return w;
    };
    int x = 0;
    for (; x + n <= width; x += n) {
        const V16 y0 = hn::LoadU(d16, yc + x);
        const V16 u0 = hn::LoadU(d16, uc + x);
        const V16 v0 = hn::LoadU(d16, vc + x);
        const VU s = hn::LoadU(du, strength + x);
        // A lane adds up its own 49 terms in loop order, so splitting the vector into halves does
        // not alter the rounding compared with the gather form.
        VF wsumLo = hn::Zero(df), wsumHi = wsumLo, usumLo = wsumLo, usumHi = wsumLo, vsumLo = wsumLo,
           vsumHi = wsumLo;
        for (int dy = -3; dy <= 3; ++dy) {
            const ptrdiff_t row = dy * stride + x;
            for (int dx = -3; dx <= 3; ++dx) {
                const V16 yk = hn::LoadU(d16, yc + row + dx);
                const V16 uk = hn::LoadU(d16, uc + row + dx);
                const V16 vk = hn::LoadU(d16, vc + row + dx);
                // Entries below 256: tY * tU fits 16 bits, times tV it is formed in 32.
                const VU wyu = hn::Mul(weightOf(0, lastY, yk, y0, s), weightOf(1, lastU, uk, u0, s));
                const VU wv = weightOf(2, lastV, vk, v0, s);
                // w < 2^24 and the samples < 2^16 are exact in float, as in the gather form.
                const VF wLo = hn::ConvertTo(df, hn::BitCast(di, hn::Mul(lowerU(wyu), lowerU(wv))));
                // 255 * 255 * 255 = 16581375 is far below 2^31, so the unsigned product can be
                // read as signed for the conversion.
                const VF wHi = hn::ConvertTo(df, hn::BitCast(di, hn::Mul(upperU(wyu), upperU(wv))));
                wsumLo = hn::Add(wsumLo, wLo);
                wsumHi = hn::Add(wsumHi, wHi);
                usumLo = hn::Add(usumLo, hn::Mul(wLo, hn::ConvertTo(df, lowerS(uk))));
                usumHi = hn::Add(usumHi, hn::Mul(wHi, hn::ConvertTo(df, upperS(uk))));
                vsumLo = hn::Add(vsumLo, hn::Mul(wLo, hn::ConvertTo(df, lowerS(vk))));
                vsumHi = hn::Add(vsumHi, hn::Mul(wHi, hn::ConvertTo(df, upperS(vk))));
            }
        }
        auto finish = [&](VF sum, VF wsum) {
            const VF m = hn::Min(hn::Max(hn::Div(hn::Add(sum, hn::Mul(half, wsum)), wsum), hn::Zero(df)), top);
            return hn::DemoteTo(dh, hn::ConvertTo(di, m));
        };
        hn::StoreU(hn::Combine(d16, finish(usumHi, wsumHi), finish(usumLo, wsumLo)), d16, uOut + x);
        hn::StoreU(hn::Combine(d16, finish(vsumHi, wsumHi), finish(vsumLo, wsumLo)), d16, vOut + x);
    }
    if (x < width) {
        chromaNLMRow7x7C(yc + x, uc + x, vc + x, stride, strength + x, tables[0], tables[1], tables[2], maxValue,
                         uOut + x, vOut + x, width - x);
    }
}

void ChromaNLMRow7x7(const int16_t* yc, const int16_t* uc, const int16_t* vc, ptrdiff_t stride,
                     const uint16_t* strength, const uint8_t* tY, const uint8_t* tU, const uint8_t* tV, int maxValue,
                     int16_t* uOut, int16_t* vOut, int width)
{
    const uint8_t* tables[3] = {tY, tU, tV};
    const int groups[3] = {shuffleGroups(tY), shuffleGroups(tU), shuffleGroups(tV)};
    // A single table that takes more than kShuffleGroups groups sends the whole row to the gather
    // form. Both forms give the same bytes, so the choice affects speed alone.
    if (groups[0] > 0 && groups[1] > 0 && groups[2] > 0) {
        ChromaNLMRow7x7Shuffle(yc, uc, vc, stride, strength, tables, groups, maxValue, uOut, vOut, width);
        return;
    }
    ChromaNLMRow7x7Gather(yc, uc, vc, stride, strength, tY, tU, tV, maxValue, uOut, vOut, width);
}
#else
// Keeps the name and signature of the vector version, since HWY_EXPORT expects ChromaNLMRow7x7 in
// each compiled target's namespace.
void ChromaNLMRow7x7(const int16_t* yc, const int16_t* uc, const int16_t* vc, ptrdiff_t stride,
                     const uint16_t* strength, const uint8_t* tY, const uint8_t* tU, const uint8_t* tV, int maxValue,
                     int16_t* uOut, int16_t* vOut, int width)
{
    ChromaNLMRow7x7Gather(yc, uc, vc, stride, strength, tY, tU, tV, maxValue, uOut, vOut, width);
}
#endif

} // namespace HWY_NAMESPACE
} // namespace nocturnix
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <cmath>
#include <cstdlib>

namespace nocturnix {

// Builds the table of per-target versions that HWY_DYNAMIC_DISPATCH reads. It has to stand in the
// namespace that encloses the per-target ones, and in the pass compiled once, or the table would
// be defined repeatedly.
HWY_EXPORT(NlmRow3x3);
HWY_EXPORT(NlmRowFromDistances);
HWY_EXPORT(NlmPatchRow);
HWY_EXPORT(NlmSum3Row);
HWY_EXPORT(NlmStrengthRow);

void nlmRowFromDistancesC(const uint16_t* const* dist, const int16_t* centre, ptrdiff_t stride, const int16_t* guide,
                          const uint16_t* strength, const uint8_t* table, int maxValue, int16_t* dst, int width)
{
    for (int x = 0; x < width; ++x) {
        if (guide[x] != 0) {
            continue;
        }
        // 65535 may stand for a larger sum, which matters for small strengths: with s = 100 a true
        // distance of 70000 gives index 427, while 65535 gives 400. Such a column is recomputed
        // from the samples, one column at a time, so its neighbours keep using the supplied
        // distances.
        bool saturated = false;
        for (int k = 0; k < 8; ++k) {
            saturated = saturated || dist[k][x] == 65535;
        }
        if (saturated) {
            nlmRow3x3C(centre + x, stride, guide + x, strength + x, table, maxValue, dst + x, 1);
            continue;
        }
        const int16_t* c = centre + x;
        const int64_t s = strength[x];
        // The centre is counted up front with its distance of 0, and the loops below skip it.
        int32_t sum = table[(512 >> 14)] * c[0];
        int32_t wsum = table[(512 >> 14)];
        int k = 0;
        for (int dy = -2; dy <= 2; dy += 2) {
            for (int dx = -2; dx <= 2; dx += 2) {
                if (dy == 0 && dx == 0) {
                    continue;
                }
                // k moves on only for the eight real offsets, which ties the order of dist to
                // these loops. The product needs 64 bits: a distance of 60000 times a strength of
                // 60000 is past int32_t.
                int64_t index = (dist[k++][x] * s + 512) >> 14;
                index = index > 511 ? 511 : index;
                const int32_t w = table[index];
                sum += w * c[dy * stride + dx];
                wsum += w;
            }
        }
        float v = static_cast<float>(sum + (wsum >> 1)) / (static_cast<float>(wsum) + 1.1920928955078125e-7f);
        // Samples may be negative, so the average can fall below 0.
        v = v < 0.0f ? 0.0f : v;
        v = v > static_cast<float>(maxValue) ? static_cast<float>(maxValue) : v;
        dst[x] = static_cast<int16_t>(static_cast<int32_t>(v));
    }
}

void nlmRowFromDistances(const uint16_t* const* dist, const int16_t* centre, ptrdiff_t stride, const int16_t* guide,
                         const uint16_t* strength, const uint8_t* table, int maxValue, int16_t* dst, int width)
{
    // Runs the version chosen for the CPU at hand; nlmRowFromDistancesC is the reference it has to
    // match.
    HWY_DYNAMIC_DISPATCH(NlmRowFromDistances)(dist, centre, stride, guide, strength, table, maxValue, dst, width);
}

void nlmPatchRowC(const int16_t* a, const int16_t* b, uint16_t* h, int width)
{
    for (int x = 0; x < width; ++x) {
        int sum = 0;
        for (int j = -1; j <= 1; ++j) {
            // Three differences can reach 3 * 65535 = 196605, so they are summed in int and capped
            // on storing, which gives the same value as the twin's saturating adds.
            sum += std::abs(a[x + j] - b[x + j]);
        }
        h[x] = static_cast<uint16_t>(sum < 65535 ? sum : 65535);
    }
}

void nlmPatchRow(const int16_t* a, const int16_t* b, uint16_t* h, int width)
{
    HWY_DYNAMIC_DISPATCH(NlmPatchRow)(a, b, h, width);
}

void nlmSum3RowC(const uint16_t* r0, const uint16_t* r1, const uint16_t* r2, uint16_t* d, int width)
{
    for (int x = 0; x < width; ++x) {
        // The values are promoted to int, so the sum cannot wrap before the cap.
        const int sum = r0[x] + r1[x] + r2[x];
        d[x] = static_cast<uint16_t>(sum < 65535 ? sum : 65535);
    }
}

void nlmSum3Row(const uint16_t* r0, const uint16_t* r1, const uint16_t* r2, uint16_t* d, int width)
{
    HWY_DYNAMIC_DISPATCH(NlmSum3Row)(r0, r1, r2, d, width);
}
HWY_EXPORT(ChromaNLMRow7x7);

void nlmStrengthRowC(const uint16_t* byDistance, int corner, int x0, int n, int y, int cx, int cy,
                     uint16_t* strength)
{
    const long long dy = static_cast<long long>(y) - cy;
    for (int k = 0; k < n; ++k) {
        const long long dx = static_cast<long long>(x0) + k - cx;
        // The squares are formed in 64 bits and the root in double, so no correction step follows.
        // A column 3 away from cx on a row 4 away from cy gives 5 and reads byDistance[5], or
        // byDistance[corner] when corner is smaller.
        const int d = static_cast<int>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
        strength[k] = byDistance[d < corner ? d : corner];
    }
}

void nlmStrengthRow(const uint16_t* byDistance, int corner, int x0, int n, int y, int cx, int cy,
                    uint16_t* strength)
{
    HWY_DYNAMIC_DISPATCH(NlmStrengthRow)(byDistance, corner, x0, n, y, cx, cy, strength);
}

// Reference for the patch filter. The tail columns of its twin and the columns with saturated
// distances end up here too, which is why it must give a right result for a single column as well
// as for a row.
void nlmRow3x3C(const int16_t* centre, ptrdiff_t stride, const int16_t* guide, const uint16_t* strength,
                const uint8_t* table, int maxValue, int16_t* dst, int width)
{
    for (int x = 0; x < width; ++x) {
        if (guide[x] != 0) {
            continue;
        }
        const int16_t* c = centre + x;
        const int64_t s = strength[x];
        int32_t sum = 0;
        int32_t wsum = 0;
        for (int dy = -2; dy <= 2; dy += 2) {
            for (int dx = -2; dx <= 2; dx += 2) {
                // The centre offset is not skipped: its distance is 0, so it adds table[0], which
                // the other forms add before their loops.
                const int16_t* o = c + dy * stride + dx;
                int32_t dist = 0;
                for (int i = -1; i <= 1; ++i) {
                    for (int j = -1; j <= 1; ++j) {
                        dist += std::abs(o[i * stride + j] - c[i * stride + j]);
                    }
                }
                // Nine differences of up to 65535 make 589815, which times a large strength needs
                // 64 bits. Indices past 511 use the last entry.
                int64_t index = (dist * s + 512) >> 14;
                index = index > 511 ? 511 : index;
                const int32_t w = table[index];
                sum += w * o[0];
                wsum += w;
            }
        }
        float v = static_cast<float>(sum + (wsum >> 1)) / (static_cast<float>(wsum) + 1.1920928955078125e-7f);
        v = v < 0.0f ? 0.0f : v;
        v = v > static_cast<float>(maxValue) ? static_cast<float>(maxValue) : v;
        dst[x] = static_cast<int16_t>(static_cast<int32_t>(v));
    }
}

void nlmRow3x3(const int16_t* centre, ptrdiff_t stride, const int16_t* guide, const uint16_t* strength,
               const uint8_t* table, int maxValue, int16_t* dst, int width)
{
    HWY_DYNAMIC_DISPATCH(NlmRow3x3)(centre, stride, guide, strength, table, maxValue, dst, width);
}

namespace {

int chromaIndex(int d, int64_t s)
{
    // Scaling s by 64 and shifting by 16 equals (|d| * s + 512) >> 10, the form the twins use,
    // because product and rounding term both carry the factor 64. Example: |d| = 100 and s = 1000
    // give 6432768 >> 16 = 98.
    const int64_t index = (static_cast<int64_t>(std::abs(d)) * (s << 6) + 32768) >> 16;
    return index > 511 ? 511 : static_cast<int>(index);
}

} // namespace

void chromaNLMRow7x7C(const int16_t* yc, const int16_t* uc, const int16_t* vc, ptrdiff_t stride,
                      const uint16_t* strength, const uint8_t* tY, const uint8_t* tU, const uint8_t* tV,
                      int maxValue, int16_t* uOut, int16_t* vOut, int width)
{
    for (int x = 0; x < width; ++x) {
        const int y0 = yc[x];
        const int u0 = uc[x];
        const int v0 = vc[x];
        const int64_t s = strength[x];
        float wsum = 0.0f;
        float usum = 0.0f;
        float vsum = 0.0f;
        for (int dy = -3; dy <= 3; ++dy) {
            for (int dx = -3; dx <= 3; ++dx) {
                // One offset addresses the same neighbour in the three planes, so they must share
                // size and stride.
                const ptrdiff_t k = dy * stride + x + dx;
                const uint32_t w = static_cast<uint32_t>(tY[chromaIndex(yc[k] - y0, s)]) *
                                   tU[chromaIndex(uc[k] - u0, s)] * tV[chromaIndex(vc[k] - v0, s)];
                wsum += static_cast<float>(w);
                // Weight times sample can pass 32 bits, so it is formed in 64. The conversion then
                // rounds once, just as the twins' float product of two exact factors does.
                usum += static_cast<float>(static_cast<int64_t>(w) * uc[k]);
                vsum += static_cast<float>(static_cast<int64_t>(w) * vc[k]);
            }
        }
        const float top = static_cast<float>(maxValue);
        // The half is added before the division, as in the twins; usum / wsum + 0.5f would round
        // differently.
        float u = (usum + 0.5f * wsum) / wsum;
        float v = (vsum + 0.5f * wsum) / wsum;
        u = u < 0.0f ? 0.0f : (u > top ? top : u);
        v = v < 0.0f ? 0.0f : (v > top ? top : v);
        uOut[x] = static_cast<int16_t>(static_cast<int32_t>(u));
        vOut[x] = static_cast<int16_t>(static_cast<int32_t>(v));
    }
}

void chromaNLMRow7x7(const int16_t* yc, const int16_t* uc, const int16_t* vc, ptrdiff_t stride,
                     const uint16_t* strength, const uint8_t* tY, const uint8_t* tU, const uint8_t* tV, int maxValue,
                     int16_t* uOut, int16_t* vOut, int width)
{
    // uOut and vOut must not overlap the input rows: later columns still read three columns back,
    // and the vector forms write whole vectors at a time.
    HWY_DYNAMIC_DISPATCH(ChromaNLMRow7x7)(yc, uc, vc, stride, strength, tY, tU, tV, maxValue, uOut, vOut, width);
}

} // namespace nocturnix
#endif
