// Vector twins of the left-weighted two-pass bilinear rows (the guided filter's plane resizes),
// compiled for every Highway target of the machine and chosen at run time. Each gives the bytes
// of its scalar reference for weights in [0, 256], where every result is a convex blend of two
// samples and so in the sample's range.
//
// The horizontal rows take the samples of their outputs by lane permutes from windows loaded at
// the vector's first column when its columns lie close together (the filter's enlargements, and
// for the integer rows reductions by up to 4), else by gathers (emulated on the 128-bit targets).
// On the x86 targets with a pairwise 16-bit multiply-add (AVX2 and up) the integer rows hold both
// samples of an output as one 32-bit pair and weigh it with that. Every other target works on
// 128-bit vectors with lane-wise operations only: 8 outputs at a time take their samples into
// 16-bit lanes by byte shuffles of the window and are weighed there, and outputs whose columns
// spread further go through the 32-bit pairs, split and weighed lane by lane. The float row keeps
// the reference's operations. The vertical blends are plain lane arithmetic everywhere.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "qelBase/qel_resize_left_simd.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include <algorithm>
#include <cstdint>

#include "hwy/highway.h"

#include "qelBase/qel_resize_left_simd.h"
#include "qelBase/qel_resize_rows.h"

HWY_BEFORE_NAMESPACE();
namespace qelleft {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#undef QEL_LEFT_VECTOR
#undef QEL_LEFT_MADD
#if HWY_TARGET == HWY_SCALAR
#define QEL_LEFT_VECTOR 0
#else
#define QEL_LEFT_VECTOR 1
#endif
// ReorderWidenMulAccumulate is one pairwise multiply-add on these targets: lane i of the result
// is a[2i] b[2i] + a[2i + 1] b[2i + 1], with nothing left in the second sum.
#if HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL
#define QEL_LEFT_MADD 1
#else
#define QEL_LEFT_MADD 0
#endif

#if QEL_LEFT_VECTOR
#if QEL_LEFT_MADD
using DI = hn::ScalableTag<int32_t>;
#else
// Other targets work on 128-bit vectors (blocks of SVE), whose byte shuffles see the whole vector.
using DI = hn::Full128<int32_t>;
#endif
using D16 = hn::Rebind<int16_t, DI>;
using DW = hn::Repartition<int16_t, DI>;

// The pairs (wLeft, 256 - wLeft) of `lanes` outputs, low half first, as 16-bit lanes.
inline hn::Vec<DW> weightPairs(const int16_t* wLeft)
{
    const DI di;
    const D16 d16;
    const auto wl = hn::PromoteTo(di, hn::LoadU(d16, wLeft));
    return hn::BitCast(DW(), hn::Or(wl, hn::ShiftLeft<16>(hn::Sub(hn::Set(di, 256), wl))));
}

#if QEL_LEFT_MADD
// (pair . weights + 128) >> 8 of each 32-bit lane holding the pair (left, right).
inline hn::Vec<DI> weighPairs(hn::Vec<DI> pairs, const int16_t* wLeft)
{
    const DI di;
    auto unused = hn::Zero(di);
    const auto sum =
        hn::ReorderWidenMulAccumulate(di, hn::BitCast(DW(), pairs), weightPairs(wLeft), hn::Zero(di), unused);
    return hn::ShiftRight<8>(hn::Add(sum, hn::Set(di, 128)));
}
#endif

// (wLeft x left + (256 - wLeft) x right + 128) >> 8 of each 32-bit lane holding the pair
// (left, right) of two bytes, zero-extended to 16 bits each.
inline hn::Vec<DI> weighBytes(hn::Vec<DI> pairs, const int16_t* wLeft)
{
#if QEL_LEFT_MADD
    return weighPairs(pairs, wLeft);
#else
    // Each product is at most 255 x 256 and so exact in its 16-bit lane.
    const hn::RebindToUnsigned<DI> du;
    const hn::Repartition<uint16_t, DI> du16;
    const auto products = hn::BitCast(du, hn::Mul(hn::BitCast(du16, pairs), hn::BitCast(du16, weightPairs(wLeft))));
    const auto sum = hn::Add(hn::And(products, hn::Set(du, 0xFFFFu)), hn::ShiftRight<16>(products));
    return hn::BitCast(DI(), hn::ShiftRight<8>(hn::Add(sum, hn::Set(du, 128u))));
#endif
}

// The same of each 32-bit lane holding the pair (left, right) of two 16-bit samples.
inline hn::Vec<DI> weighWords(hn::Vec<DI> pairs, const int16_t* wLeft)
{
#if QEL_LEFT_MADD
    return weighPairs(pairs, wLeft);
#else
    // 256 right + wLeft (left - right): the reference's sum, exact in 32 bits.
    const DI di;
    const auto left = hn::ShiftRight<16>(hn::ShiftLeft<16>(pairs));
    const auto right = hn::ShiftRight<16>(pairs);
    const auto wl = hn::PromoteTo(di, hn::LoadU(D16(), wLeft));
    const auto sum = hn::Add(hn::ShiftLeft<8>(right), hn::Mul(hn::Sub(left, right), wl));
    return hn::ShiftRight<8>(hn::Add(sum, hn::Set(di, 128)));
#endif
}

// The last sample the row is known to hold: the reference reads src[x0[i] + 1] for every output,
// so each column + 1 lies in the row, and the last output's column is the largest of the filter's
// (ascending) tables. Other tables only take the window paths less often.
template <typename Column>
inline int lastKnownSample(const Column* x0, int count)
{
    return std::max<int>(x0[0], x0[count - 1]) + 1;
}

// The pairs of the `lanes` outputs from x0 + i without a gather, when their left columns lie
// within 2 (or 4) lanes of the first one and the row holds that many samples + 1 from there:
// lane j of window(k) is the pair (src[k + 2j], src[k + 2j + 1]), so an output at offset o takes
// lane o / 2 of the windows from the first column (even o) or the one after it (odd o), the
// second window of each for o / 2 past the lanes. False when the outputs need other reads.
template <class Window>
inline bool windowPairs(const int16_t* x0, int i, int lastSample, Window window, hn::Vec<DI>& pairs)
{
    const DI di;
    const D16 d16;
    const hn::RebindToUnsigned<DI> du;
    const int n = static_cast<int>(hn::Lanes(di));
    const int first = x0[i];
    if (first + 2 * n > lastSample) {
        return false;
    }
    const auto o = hn::Sub(hn::PromoteTo(di, hn::LoadU(d16, x0 + i)), hn::Set(di, first));
    const auto half = hn::ShiftRight<1>(o);
    const auto odd = hn::TestBit(o, hn::Set(di, 1));
    const auto span = hn::BitCast(du, o);
    if (hn::AllTrue(du, hn::Lt(span, hn::Set(du, static_cast<uint32_t>(2 * n))))) {
        const auto idx = hn::IndicesFromVec(di, half);
        pairs = hn::IfThenElse(odd, hn::TableLookupLanes(window(first + 1), idx),
                               hn::TableLookupLanes(window(first), idx));
        return true;
    }
    if (first + 4 * n > lastSample || !hn::AllTrue(du, hn::Lt(span, hn::Set(du, static_cast<uint32_t>(4 * n))))) {
        return false;
    }
    const auto idx = hn::IndicesFromVec(di, hn::And(half, hn::Set(di, n - 1)));
    const auto second = hn::TestBit(half, hn::Set(di, n));
    auto pick = [&](int k) {
        return hn::IfThenElse(second, hn::TableLookupLanes(window(k + 2 * n), idx),
                              hn::TableLookupLanes(window(k), idx));
    };
    pairs = hn::IfThenElse(odd, pick(first + 1), pick(first));
    return true;
}

#if !QEL_LEFT_MADD
using DB = hn::Full128<uint8_t>;
using DU16 = hn::Full128<uint16_t>;
using DS16 = hn::Full128<int16_t>;
constexpr int kOutputs = 8; // outputs of one 16-bit vector

// Offsets of the left columns of 8 outputs from the first one's; those before it wrap to large
// unsigned values.
inline hn::Vec<DU16> columnOffsets(const int16_t* x0)
{
    const DS16 ds;
    return hn::BitCast(DU16(), hn::Sub(hn::LoadU(ds, x0), hn::Set(ds, x0[0])));
}

// The samples src[x0[j]] (left) and src[x0[j] + 1] (right) of 8 outputs as 16-bit lanes, by byte
// shuffles of the 16 (or 32) bytes from the first output's column, when every column lies within
// 14 (or 30) of it and the row holds those bytes. False when the outputs need other reads.
inline bool byteSamples(const uint8_t* src, const int16_t* x0, int lastSample, hn::Vec<DU16>& left,
                        hn::Vec<DU16>& right)
{
    const DB db;
    const DU16 dw;
    const int first = x0[0];
    const auto o = columnOffsets(x0);
    // Lane j picks the bytes at o and o + 1 (low byte first): one shuffle gives both samples.
    const auto index = hn::BitCast(db, hn::Or(o, hn::ShiftLeft<8>(hn::Add(o, hn::Set(dw, 1)))));
    hn::Vec<DU16> pair;
    // The last output's offset is the widest of an ascending table (the vector checks keep
    // every other table right): within 14, one window (the reductions by up to 2).
    if (x0[kOutputs - 1] - first < 15 && first + 15 <= lastSample && hn::AllTrue(dw, hn::Lt(o, hn::Set(dw, 15)))) {
        pair = hn::BitCast(dw, hn::TableLookupBytes(hn::LoadU(db, src + first), index));
    } else if (first + 31 <= lastSample && hn::AllTrue(dw, hn::Lt(o, hn::Set(dw, 31)))) {
        // Byte k of the 32: from the low half when k < 16, where k - 16 has its top bit set (a
        // shuffle index with the top bit set gives zero); from the high half at k - 16
        // otherwise, where k + 128 (bit 4 moved to bit 7) has it set.
        const auto fromLow = hn::Or(index, hn::BitCast(db, hn::ShiftLeft<3>(hn::And(hn::BitCast(dw, index),
                                                                                    hn::Set(dw, 0x1010)))));
        const auto fromHigh = hn::Sub(index, hn::Set(db, 16));
        pair = hn::BitCast(dw, hn::Or(hn::TableLookupBytesOr0(hn::LoadU(db, src + first), fromLow),
                                      hn::TableLookupBytesOr0(hn::LoadU(db, src + first + 16), fromHigh)));
    } else {
        return false;
    }
    left = hn::And(pair, hn::Set(dw, 0xFF));
    right = hn::ShiftRight<8>(pair);
    return true;
}

// The samples at offsets o and o + 1 (below 8) of a window of 8 16-bit samples.
inline void wordPicks(hn::Vec<DB> window, hn::Vec<DU16> o, hn::Vec<DS16>& left, hn::Vec<DS16>& right)
{
    const DB db;
    const DU16 dw;
    const DS16 ds;
    // Bytes 2k and 2k + 1 of the window are the sample at offset k.
    const auto index = hn::Add(hn::Or(hn::ShiftLeft<1>(o), hn::ShiftLeft<9>(o)), hn::Set(dw, 0x0100));
    left = hn::BitCast(ds, hn::TableLookupBytes(window, hn::BitCast(db, index)));
    right = hn::BitCast(ds, hn::TableLookupBytes(window, hn::BitCast(db, hn::Add(index, hn::Set(dw, 0x0202)))));
}

// The same for 16-bit samples, from the 8 samples at the first output's column when every column
// lies within 6 of it and the row holds them.
inline bool wordSamples(const int16_t* src, const int16_t* x0, int lastSample, hn::Vec<DS16>& left,
                        hn::Vec<DS16>& right)
{
    const DU16 dw;
    const int first = x0[0];
    const auto o = columnOffsets(x0);
    if (first + 7 > lastSample || !hn::AllTrue(dw, hn::Lt(o, hn::Set(dw, 7)))) {
        return false;
    }
    wordPicks(hn::BitCast(DB(), hn::LoadU(DS16(), src + first)), o, left, right);
    return true;
}

// wLeft x left + (256 - wLeft) x right + 128 of byte samples (or of the low bytes of 16-bit
// ones): at most 256 x 255 + 128, exact in wrapping 16-bit lanes.
inline hn::Vec<DU16> weighLowBytes(hn::Vec<DU16> left, hn::Vec<DU16> right, hn::Vec<DU16> wl)
{
    const DU16 dw;
    const auto wr = hn::Sub(hn::Set(dw, 256), wl);
    return hn::Add(hn::Add(hn::Mul(left, wl), hn::Mul(right, wr)), hn::Set(dw, 128));
}

// The reference's (wLeft x left + (256 - wLeft) x right + 128) >> 8 of 16-bit samples in 16-bit
// lanes: with left = 256 lh + ll (lh = left >> 8, ll its low byte) and right alike, the sum is
// 256 (wl lh + wr rh), whose factor lies in [-32768, 32512], plus the byte sum above; so the
// result is that factor plus the byte sum >> 8.
inline hn::Vec<DS16> weighWords16(hn::Vec<DS16> left, hn::Vec<DS16> right, hn::Vec<DS16> wl)
{
    const DS16 ds;
    const DU16 dw;
    const auto wr = hn::Sub(hn::Set(ds, 256), wl);
    const auto high = hn::Add(hn::Mul(hn::ShiftRight<8>(left), wl), hn::Mul(hn::ShiftRight<8>(right), wr));
    const auto byte = hn::Set(dw, 0xFF);
    const auto low = weighLowBytes(hn::And(hn::BitCast(dw, left), byte), hn::And(hn::BitCast(dw, right), byte),
                                   hn::BitCast(dw, wl));
    return hn::Add(high, hn::BitCast(ds, hn::ShiftRight<8>(low)));
}
#endif
#endif

void InterpRowLeftU8(const uint8_t* src, uint8_t* out, int count, const int16_t* x0, const int16_t* wLeft)
{
    int i = 0;
#if QEL_LEFT_VECTOR
    const DI di;
    const D16 d16;
    const hn::Rebind<uint8_t, DI> d8;
    const hn::Repartition<uint8_t, DI> dBytes;
    const int n = static_cast<int>(hn::Lanes(di));
    // Each lane loads the four bytes src[x0 - 2 .. x0 + 1], so that nothing past src[x0 + 1] is
    // read, and keeps its top two as the zero-extended pair (src[x0], src[x0 + 1]).
    HWY_ALIGN uint8_t pick[hn::MaxLanes(dBytes)];
    for (size_t b = 0; b < hn::Lanes(dBytes); ++b) {
        const size_t k = b % 4; // byte of the lane; shuffle indices count within 16-byte blocks
        pick[b] = k == 0 ? static_cast<uint8_t>(b % 16 + 2) : k == 2 ? static_cast<uint8_t>(b % 16 + 1) : 0x80;
    }
    const auto toPair = hn::Load(dBytes, pick);
    const auto one = hn::Set(di, 1);
    const int lastSample = count >= n ? lastKnownSample(x0, count) : 0;
    const hn::Repartition<uint16_t, DI> dPairs;
    const hn::Rebind<uint8_t, decltype(dPairs)> dWindow;
    auto window = [&](int k) { return hn::BitCast(di, hn::PromoteTo(dPairs, hn::LoadU(dWindow, src + k))); };
    // The n outputs from j as pairs: from windows, else gathered, else (a column below 2) the
    // scalar way.
    auto pairStep = [&](int j) {
        hn::Vec<DI> pairs;
        if (windowPairs(x0, j, lastSample, window, pairs)) {
            hn::StoreU(hn::DemoteTo(d8, weighBytes(pairs, wLeft + j)), d8, out + j);
            return;
        }
        const auto first = hn::PromoteTo(di, hn::LoadU(d16, x0 + j));
        if (!hn::AllTrue(di, hn::Gt(first, one))) {
            qelInterpRowLeftU8(src, out + j, n, x0 + j, wLeft + j);
            return;
        }
        const auto words = hn::GatherOffset(di, reinterpret_cast<const int32_t*>(src), hn::Sub(first, hn::Set(di, 2)));
        pairs = hn::BitCast(di, hn::TableLookupBytesOr0(hn::BitCast(dBytes, words), toPair));
        hn::StoreU(hn::DemoteTo(d8, weighBytes(pairs, wLeft + j)), d8, out + j);
    };
#if !QEL_LEFT_MADD
    static_assert(kOutputs == 2 * hn::MaxLanes(DI()));
    const DU16 dw;
    const hn::Rebind<uint8_t, DU16> dOut;
    for (; i + kOutputs <= count; i += kOutputs) {
        hn::Vec<DU16> left, right;
        if (byteSamples(src, x0 + i, lastSample, left, right)) {
            const auto wl = hn::BitCast(dw, hn::LoadU(DS16(), wLeft + i));
            const auto sum = hn::ShiftRight<8>(weighLowBytes(left, right, wl));
            hn::StoreU(hn::DemoteTo(dOut, hn::BitCast(DS16(), sum)), dOut, out + i);
            continue;
        }
        pairStep(i);
        pairStep(i + n);
    }
#endif
    for (; i + n <= count; i += n) {
        pairStep(i);
    }
#endif
    if (i < count) {
        qelInterpRowLeftU8(src, out + i, count - i, x0 + i, wLeft + i);
    }
}

void InterpRowLeftS16(const int16_t* src, int16_t* out, int count, const int16_t* x0, const int16_t* wLeft)
{
    int i = 0;
#if QEL_LEFT_VECTOR
    const DI di;
    const D16 d16;
    const int n = static_cast<int>(hn::Lanes(di));
    const int lastSample = count >= n ? lastKnownSample(x0, count) : 0;
    auto window = [&](int k) { return hn::BitCast(di, hn::LoadU(DW(), src + k)); };
    // The n outputs from j as pairs: from windows, else gathered (one 32-bit load at src + x0 is
    // the pair (src[x0], src[x0 + 1]), low half first).
    auto pairStep = [&](int j) {
        hn::Vec<DI> pairs;
        if (!windowPairs(x0, j, lastSample, window, pairs)) {
            const auto offsets = hn::ShiftLeft<1>(hn::PromoteTo(di, hn::LoadU(d16, x0 + j)));
            pairs = hn::GatherOffset(di, reinterpret_cast<const int32_t*>(src), offsets);
        }
        hn::StoreU(hn::DemoteTo(d16, weighWords(pairs, wLeft + j)), d16, out + j);
    };
#if !QEL_LEFT_MADD
    static_assert(kOutputs == 2 * hn::MaxLanes(DI()));
    const DS16 ds;
    const DU16 dw;
    auto weighStore = [&](int j, hn::Vec<DS16> left, hn::Vec<DS16> right) {
        hn::StoreU(weighWords16(left, right, hn::LoadU(ds, wLeft + j)), ds, out + j);
    };
    auto wordStep = [&](int j) {
        hn::Vec<DS16> left, right;
        if (wordSamples(src, x0 + j, lastSample, left, right)) {
            weighStore(j, left, right);
            return;
        }
        pairStep(j);
        pairStep(j + n);
    };
    // Two vectors of outputs whose columns all lie within 6 of the first (the filter's
    // enlargements by 3 and more) share its window.
    for (; i + 2 * kOutputs <= count; i += 2 * kOutputs) {
        const int first = x0[i];
        if (x0[i + 2 * kOutputs - 1] - first > 6 || first + 7 > lastSample) {
            // An ascending table's widest offset is its last (the enlargements by 2).
            wordStep(i);
            wordStep(i + kOutputs);
            continue;
        }
        const auto o0 = columnOffsets(x0 + i);
        const auto o1 = hn::BitCast(dw, hn::Sub(hn::LoadU(ds, x0 + i + kOutputs), hn::Set(ds, x0[i])));
        if (!hn::AllTrue(dw, hn::Lt(hn::Max(o0, o1), hn::Set(dw, 7)))) {
            wordStep(i);
            wordStep(i + kOutputs);
            continue;
        }
        const auto window = hn::BitCast(DB(), hn::LoadU(ds, src + first));
        hn::Vec<DS16> left, right;
        wordPicks(window, o0, left, right);
        weighStore(i, left, right);
        wordPicks(window, o1, left, right);
        weighStore(i + kOutputs, left, right);
    }
    for (; i + kOutputs <= count; i += kOutputs) {
        wordStep(i);
    }
#endif
    for (; i + n <= count; i += n) {
        pairStep(i);
    }
#endif
    if (i < count) {
        qelInterpRowLeftS16(src, out + i, count - i, x0 + i, wLeft + i);
    }
}

void InterpRowLeftF32(const float* src, float* out, int count, const int* x0, const float* wLeft)
{
    int i = 0;
#if QEL_LEFT_VECTOR
    const hn::Repartition<float, DI> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::RebindToUnsigned<decltype(df)> du;
    const int n = static_cast<int>(hn::Lanes(df));
    const int lastSample = count >= n ? lastKnownSample(x0, count) : 0;
    const auto oneF = hn::Set(df, 1.0f);
    // wl x left + (1 - wl) x right, each operation rounded as the reference rounds it.
    auto blend = [&](int j, hn::Vec<decltype(df)> left, hn::Vec<decltype(df)> right) {
        const auto wl = hn::LoadU(df, wLeft + j);
        hn::StoreU(hn::Add(hn::Mul(wl, left), hn::Mul(hn::Sub(oneF, wl), right)), df, out + j);
    };
    // Columns within one vector of the first (the filter's enlargements): both samples by lane
    // permutes of the windows at the first column and the one after it; otherwise gathered.
    auto step = [&](int j) {
        const auto columns = hn::LoadU(di, x0 + j);
        const int first = x0[j];
        const auto o = hn::Sub(columns, hn::Set(di, first));
        const auto span = hn::BitCast(du, o);
        if (first + n <= lastSample && hn::AllTrue(du, hn::Lt(span, hn::Set(du, static_cast<uint32_t>(n))))) {
            const auto idx = hn::IndicesFromVec(df, o);
            blend(j, hn::TableLookupLanes(hn::LoadU(df, src + first), idx),
                  hn::TableLookupLanes(hn::LoadU(df, src + first + 1), idx));
        } else {
            blend(j, hn::GatherIndex(df, src, columns), hn::GatherIndex(df, src + 1, columns));
        }
    };
#if !QEL_LEFT_MADD
    // Two vectors of outputs whose columns all lie within one vector of the first share its
    // windows. Offsets below n (a power of two) have no bit at n or above, and so their or.
    for (; i + 2 * n <= count; i += 2 * n) {
        const int first = x0[i];
        // An ascending table's widest offset is its last (n or more for the enlargements by 2).
        if (x0[i + 2 * n - 1] - first >= n || first + n > lastSample) {
            step(i);
            step(i + n);
            continue;
        }
        const auto base = hn::Set(di, first);
        const auto o0 = hn::Sub(hn::LoadU(di, x0 + i), base);
        const auto o1 = hn::Sub(hn::LoadU(di, x0 + i + n), base);
        if (!hn::AllTrue(du, hn::Lt(hn::BitCast(du, hn::Or(o0, o1)), hn::Set(du, static_cast<uint32_t>(n))))) {
            step(i);
            step(i + n);
            continue;
        }
        const auto leftWindow = hn::LoadU(df, src + first);
        const auto rightWindow = hn::LoadU(df, src + first + 1);
        const auto idx0 = hn::IndicesFromVec(df, o0);
        const auto idx1 = hn::IndicesFromVec(df, o1);
        blend(i, hn::TableLookupLanes(leftWindow, idx0), hn::TableLookupLanes(rightWindow, idx0));
        blend(i + n, hn::TableLookupLanes(leftWindow, idx1), hn::TableLookupLanes(rightWindow, idx1));
    }
#endif
    for (; i + n <= count; i += n) {
        step(i);
    }
#endif
    if (i < count) {
        qelInterpRowLeftF32(src, out + i, count - i, x0 + i, wLeft + i);
    }
}

#if HWY_TARGET == HWY_SCALAR
void BlendRowsTopU8(const uint8_t* row0, const uint8_t* row1, uint8_t* out, int count, int wTop)
{
    qelBlendRowsTopU8(row0, row1, out, count, wTop);
}
void BlendRowsTopS16(const int16_t* row0, const int16_t* row1, int16_t* out, int count, int wTop)
{
    qelBlendRowsTopS16(row0, row1, out, count, wTop);
}
#else
void BlendRowsTopU8(const uint8_t* row0, const uint8_t* row1, uint8_t* out, int count, int wTop)
{
    // 256 row1 + wTop (row0 - row1) + 128 lies in [0, 65408]: exact in wrapping 16-bit lanes.
    const hn::ScalableTag<uint16_t> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const int n = static_cast<int>(hn::Lanes(d16));
    const auto w = hn::Set(d16, static_cast<uint16_t>(wTop));
    const auto round = hn::Set(d16, 128);
    int i = 0;
    for (; i + n <= count; i += n) {
        const auto a = hn::PromoteTo(d16, hn::LoadU(d8, row0 + i));
        const auto b = hn::PromoteTo(d16, hn::LoadU(d8, row1 + i));
        const auto v = hn::Add(hn::Add(hn::ShiftLeft<8>(b), hn::Mul(hn::Sub(a, b), w)), round);
        hn::StoreU(hn::DemoteTo(d8, hn::BitCast(hn::RebindToSigned<decltype(d16)>(), hn::ShiftRight<8>(v))), d8,
                   out + i);
    }
    if (i < count) {
        qelBlendRowsTopU8(row0 + i, row1 + i, out + i, count - i, wTop);
    }
}

void BlendRowsTopS16(const int16_t* row0, const int16_t* row1, int16_t* out, int count, int wTop)
{
    const hn::ScalableTag<int32_t> di;
    const hn::Rebind<int16_t, decltype(di)> d16;
    const int n = static_cast<int>(hn::Lanes(di));
    const auto w0 = hn::Set(di, wTop);
    const auto w1 = hn::Set(di, 256 - wTop);
    const auto round = hn::Set(di, 128);
    int i = 0;
    for (; i + n <= count; i += n) {
        const auto a = hn::PromoteTo(di, hn::LoadU(d16, row0 + i));
        const auto b = hn::PromoteTo(di, hn::LoadU(d16, row1 + i));
        const auto v = hn::ShiftRight<8>(hn::Add(hn::Add(hn::Mul(a, w0), hn::Mul(b, w1)), round));
        hn::StoreU(hn::DemoteTo(d16, v), d16, out + i);
    }
    if (i < count) {
        qelBlendRowsTopS16(row0 + i, row1 + i, out + i, count - i, wTop);
    }
}
#endif

} // namespace HWY_NAMESPACE
} // namespace qelleft
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qelleft {
HWY_EXPORT(InterpRowLeftU8);
HWY_EXPORT(InterpRowLeftS16);
HWY_EXPORT(InterpRowLeftF32);
HWY_EXPORT(BlendRowsTopU8);
HWY_EXPORT(BlendRowsTopS16);
} // namespace qelleft

void qelInterpRowLeftU8Twin(const uint8_t* src, uint8_t* out, int count, const int16_t* x0, const int16_t* wLeft)
{
    HWY_DYNAMIC_DISPATCH(qelleft::InterpRowLeftU8)(src, out, count, x0, wLeft);
}

void qelInterpRowLeftS16Twin(const int16_t* src, int16_t* out, int count, const int16_t* x0, const int16_t* wLeft)
{
    HWY_DYNAMIC_DISPATCH(qelleft::InterpRowLeftS16)(src, out, count, x0, wLeft);
}

void qelInterpRowLeftF32Twin(const float* src, float* out, int count, const int* x0, const float* wLeft)
{
    HWY_DYNAMIC_DISPATCH(qelleft::InterpRowLeftF32)(src, out, count, x0, wLeft);
}

void qelBlendRowsTopU8Twin(const uint8_t* row0, const uint8_t* row1, uint8_t* out, int count, int wTop)
{
    HWY_DYNAMIC_DISPATCH(qelleft::BlendRowsTopU8)(row0, row1, out, count, wTop);
}

void qelBlendRowsTopS16Twin(const int16_t* row0, const int16_t* row1, int16_t* out, int count, int wTop)
{
    HWY_DYNAMIC_DISPATCH(qelleft::BlendRowsTopS16)(row0, row1, out, count, wTop);
}
#endif
