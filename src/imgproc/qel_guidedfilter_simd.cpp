// Vector twins of the guided filter's row kernels (box-mean column sums and stores, coefficients,
// combination), compiled for every Highway target of the machine; the best one is chosen at run
// time. Each twin gives its scalar reference's bytes: the same integer formulas, the same float
// operations in the same order, and the rest of a row done by the reference itself.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imgproc/qel_guidedfilter_simd.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include <algorithm>
#include <cstdint>

#include "hwy/highway.h"

#include "imgproc/qel_guidedfilter.h"

// Switches on the instruction set of the current target until HWY_AFTER_NAMESPACE. Vector code
// placed outside the pair would be compiled for the baseline only.
HWY_BEFORE_NAMESPACE();
namespace qelgf {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// The one-lane fallback target has no vectors: its twins are the references.
void CoefficientsRow(const uint16_t* mI, const uint16_t* mP, const uint32_t* mII, const uint32_t* mIP, int w,
                     float eps2, int16_t* a, int16_t* b)
{
    qelGuidedCoefficientsRow(mI, mP, mII, mIP, w, eps2, a, b);
}
void CombineRow(const int16_t* a, const int16_t* b, const uint8_t* g, uint8_t* d, int w)
{
    qelGuidedCombineRow(a, b, g, d, w);
}
void ColumnSumsUpdateRow(uint32_t* c, const uint8_t* in, const uint8_t* out, int w)
{
    qelColumnSumsUpdateRow(c, in, out, w);
}
void ColumnProductSumsUpdateRow(uint32_t* c, const uint8_t* i0, const uint8_t* i1, const uint8_t* o0,
                                const uint8_t* o1, int w)
{
    qelColumnProductSumsUpdateRow(c, i0, i1, o0, o1, w);
}
void BoxMeanStoreRowU16(const uint32_t* p, int n, uint32_t d, uint16_t* out, int w)
{
    qelBoxMeanStoreRowU16(p, n, d, out, w);
}
void BoxMeanStoreRowU32(const uint32_t* p, int n, uint32_t d, uint32_t* out, int w)
{
    qelBoxMeanStoreRowU32(p, n, d, out, w);
}
void Upsample4xDownRows(const int16_t* U, const int16_t* M, const int16_t* L, int16_t* r0, int16_t* r1, int16_t* r2,
                        int16_t* r3, int count)
{
    qelUpsample4xDownRows(U, M, L, r0, r1, r2, r3, count);
}
#else

// trunc toward zero saturated to s16, NaN giving 0 (the saturating conversion of the reference).
template <class DF>
hn::Vec<hn::RebindToSigned<DF>> saturateToS16Range(DF df, hn::Vec<DF> v)
{
    const hn::RebindToSigned<DF> di;
    // A NaN is the one value that differs from itself, so its lane becomes zero. This comes before
    // the clamp because Min and Max treat NaN differently from one instruction set to another.
    const auto clean = hn::IfThenElseZero(hn::Eq(v, v), v);
    // Both limits are exact as floats, so the conversion below cannot overflow and the later
    // demotion to 16 bits changes nothing: 40000.0 becomes 32767 and -1.9 becomes -1.
    const auto clamped = hn::Min(hn::Max(clean, hn::Set(df, -32768.0f)), hn::Set(df, 32767.0f));
    return hn::ConvertTo(di, clamped);
}

// Fits P = a I + b per pixel from the window means. The product of two means is shifted right by 7
// to reach the scale of meanII and meanIP: means of 12800 (100 x 128) give 1280000, which is 100 x
// 100 x 128. The slope a is stored times 2048 and b in whole sample units, the scales CombineRow
// expects.
void CoefficientsRow(const uint16_t* meanI, const uint16_t* meanP, const uint32_t* meanII, const uint32_t* meanIP,
                     int width, float eps2, int16_t* a, int16_t* b)
{
    const hn::ScalableTag<uint32_t> du;
    const hn::RebindToSigned<decltype(du)> di;
    const hn::RebindToFloat<decltype(du)> df;
    const hn::Rebind<uint16_t, decltype(du)> d16;
    const hn::Rebind<int16_t, decltype(du)> ds16;
    const int n = static_cast<int>(hn::Lanes(du));
    const auto round = hn::Set(du, 64u);
    const auto vEps = hn::Set(df, eps2);
    const auto k2048 = hn::Set(df, 2048.0f);
    const auto kScale = hn::Set(df, 1.0f / 262144.0f);
    const auto half = hn::Set(df, 0.5f);
    int x = 0;
    for (; x + n <= width; x += n) {
        const auto mI = hn::PromoteTo(du, hn::LoadU(d16, meanI + x));
        const auto mP = hn::PromoteTo(du, hn::LoadU(d16, meanP + x));
        // The subtraction wraps in unsigned lanes. When rounding makes the result slightly
        // negative, the BitCast to signed lanes before the float conversion recovers it as a small
        // negative number rather than one near 2^32.
        const auto var = hn::Sub(hn::LoadU(du, meanII + x), hn::ShiftRight<7>(hn::Add(hn::Mul(mI, mI), round)));
        const auto cov = hn::Sub(hn::LoadU(du, meanIP + x), hn::ShiftRight<7>(hn::Add(hn::Mul(mI, mP), round)));
        const auto denom = hn::Add(hn::ConvertTo(df, hn::BitCast(di, var)), vEps);
        // With eps2 zero and a flat window this is 0 / 0. The NaN passes on into bF as well, and
        // saturateToS16Range stores 0 for both.
        const auto aF = hn::Div(hn::Mul(hn::ConvertTo(df, hn::BitCast(di, cov)), k2048), denom);
        const auto fI = hn::ConvertTo(df, hn::BitCast(di, mI));
        const auto fP = hn::ConvertTo(df, hn::BitCast(di, mP));
        // Uses the unrounded aF, not the stored integer. Scaling by 1 / 262144 removes the 7
        // fraction bits of the means and the 11 of the slope: aF = 0 and fP = 12800 give 100. The
        // separate multiply and subtract must stay, since a fused operation rounds once instead of
        // twice and could change the bytes.
        const auto bF = hn::Mul(hn::Sub(hn::Mul(fP, k2048), hn::Mul(aF, fI)), kScale);
        // Adding one half and then truncating turns 2.5 into 3, but -2.7 into -2, because
        // truncation goes toward zero. Replacing it with a round-to-nearest instruction would
        // break equality with the reference.
        hn::StoreU(hn::DemoteTo(ds16, saturateToS16Range(df, hn::Add(aF, half))), ds16, a + x);
        hn::StoreU(hn::DemoteTo(ds16, saturateToS16Range(df, hn::Add(bF, half))), ds16, b + x);
    }
    // The remaining width % n pixels go to the reference, with each pointer advanced by x. A row
    // shorter than one vector arrives here whole with x = 0, so the vector loads stay within the
    // row.
    if (x < width) {
        qelGuidedCoefficientsRow(meanI + x, meanP + x, meanII + x, meanIP + x, width - x, eps2, a + x, b + x);
    }
}

void CombineRow(const int16_t* a, const int16_t* b, const uint8_t* guide, uint8_t* dst, int width)
{
    const hn::ScalableTag<int32_t> di;
    const hn::Rebind<int16_t, decltype(di)> ds16;
    const hn::Rebind<uint8_t, decltype(di)> d8;
    const int n = static_cast<int>(hn::Lanes(di));
    const auto round = hn::Set(di, 1024);
    const auto zero = hn::Zero(di);
    const auto top = hn::Set(di, 255);
    int x = 0;
    for (; x + n <= width; x += n) {
        const auto va = hn::PromoteTo(di, hn::LoadU(ds16, a + x));
        const auto vb = hn::PromoteTo(di, hn::LoadU(ds16, b + x));
        const auto vg = hn::PromoteTo(di, hn::LoadU(d8, guide + x));
        // The shift is arithmetic, so negative slopes round the same way as positive ones. With a
        // = 1024 (a slope of one half), b = 50 and a guide of 100, (102400 + 1024) >> 11 is 50 and
        // q is 100. The product of a 16-bit slope and an 8-bit guide fits easily in 32 bits.
        const auto q = hn::Add(vb, hn::ShiftRight<11>(hn::Add(hn::Mul(va, vg), round)));
        hn::StoreU(hn::DemoteTo(d8, hn::Min(hn::Max(q, zero), top)), d8, dst + x);
    }
    if (x < width) {
        qelGuidedCombineRow(a + x, b + x, guide + x, dst + x, width - x);
    }
}

// Slides the vertical window down by one row: each column sum gains the sample of the entering row
// and loses that of the leaving row. The sums must already hold the window that contains the
// leaving row.
void ColumnSumsUpdateRow(uint32_t* colSums, const uint8_t* in, const uint8_t* out, int width)
{
    const hn::ScalableTag<uint32_t> du;
    const hn::Rebind<uint8_t, decltype(du)> d8;
    const int n = static_cast<int>(hn::Lanes(du));
    int x = 0;
    for (; x + n <= width; x += n) {
        // The difference may wrap below zero, and the addition that follows wraps back. With in =
        // 10, out = 30 and a sum of 100, the delta is 2^32 - 20 and the new sum is 80.
        const auto delta = hn::Sub(hn::PromoteTo(du, hn::LoadU(d8, in + x)), hn::PromoteTo(du, hn::LoadU(d8, out + x)));
        hn::StoreU(hn::Add(hn::LoadU(du, colSums + x), delta), du, colSums + x);
    }
    if (x < width) {
        qelColumnSumsUpdateRow(colSums + x, in + x, out + x, width - x);
    }
}

void ColumnProductSumsUpdateRow(uint32_t* colSums, const uint8_t* in0, const uint8_t* in1, const uint8_t* out0,
                                const uint8_t* out1, int width)
{
    const hn::ScalableTag<uint32_t> du;
    const hn::Rebind<uint8_t, decltype(du)> d8;
    const int n = static_cast<int>(hn::Lanes(du));
    int x = 0;
    // The first sums up to a vector-aligned address go the scalar way: an unaligned full-width
    // store of the sums row would straddle two cache lines every time.
    const auto misaligned = reinterpret_cast<uintptr_t>(colSums) % (sizeof(uint32_t) * n);
    if (misaligned % sizeof(uint32_t) == 0 && misaligned != 0) {
        x = std::min(width, static_cast<int>((sizeof(uint32_t) * n - misaligned) / sizeof(uint32_t)));
        qelColumnProductSumsUpdateRow(colSums, in0, in1, out0, out1, x);
    }
#if HWY_ARCH_X86 && HWY_TARGET != HWY_EMU128
    // Each product by one pairwise 16-bit multiply-add of the widened samples, whose upper
    // halves are zero: lane by lane it gives in0 in1 and out0 out1 exactly, and the sums take
    // their wrapped difference, as the reference does. (One multiply-add of the pairs (in0, out0)
    // and (in1, -out1) needs two shifts and an or more, and measured 15 % slower.) The emulated
    // 128-bit target may order the pairs' results otherwise and takes the portable path.
    const hn::RebindToSigned<decltype(du)> di;
    const hn::Repartition<int16_t, decltype(di)> d16;
    auto widened = [&](const uint8_t* p) { return hn::BitCast(d16, hn::PromoteTo(du, hn::LoadU(d8, p))); };
    auto product = [&](hn::Vec<decltype(d16)> a, hn::Vec<decltype(d16)> b) {
        auto unused = hn::Zero(di);
        return hn::BitCast(du, hn::ReorderWidenMulAccumulate(di, a, b, hn::Zero(di), unused));
    };
    auto step = [&](int x, hn::Vec<decltype(du)> pin, hn::Vec<decltype(du)> pout) {
        hn::StoreU(hn::Add(hn::LoadU(du, colSums + x), hn::Sub(pin, pout)), du, colSums + x);
    };
    if (in0 == in1 && out0 == out1) {
        // Squares (the guide's own product): each row is widened once.
        for (; x + n <= width; x += n) {
            const auto i = widened(in0 + x);
            const auto o = widened(out0 + x);
            step(x, product(i, i), product(o, o));
        }
    }
    for (; x + n <= width; x += n) {
        step(x, product(widened(in0 + x), widened(in1 + x)), product(widened(out0 + x), widened(out1 + x)));
    }
#else
    const hn::Rebind<uint16_t, decltype(du)> d16;
    // A product of two 8-bit samples is at most 65025: exact in 16-bit lanes, which widen and
    // multiply at half the width of the 32-bit sums.
    auto product = [&](const uint8_t* a, const uint8_t* b) {
        return hn::PromoteTo(du, hn::Mul(hn::PromoteTo(d16, hn::LoadU(d8, a)), hn::PromoteTo(d16, hn::LoadU(d8, b))));
    };
    for (; x + n <= width; x += n) {
        const auto delta = hn::Sub(product(in0 + x, in1 + x), product(out0 + x, out1 + x));
        hn::StoreU(hn::Add(hn::LoadU(du, colSums + x), delta), du, colSums + x);
    }
#endif
    if (x < width) {
        qelColumnProductSumsUpdateRow(colSums + x, in0 + x, in1 + x, out0 + x, out1 + x, width - x);
    }
}

// Turns a row of prefix sums into window means: the window of n entries that starts at x sums to
// prefix[x + n] - prefix[x], so prefix must hold width + n entries. The division is a
// multiplication by the fixed-point factor d and a rounded shift by 15. Nine samples of 100 with d
// = 466034 give (900 x 466034 + 16384) >> 15 = 12800, which is 100 x 128.
void BoxMeanStoreRowU16(const uint32_t* prefix, int n, uint32_t d, uint16_t* out, int width)
{
    const hn::ScalableTag<uint32_t> du;
    const hn::RebindToSigned<decltype(du)> di;
    const hn::Rebind<uint16_t, decltype(du)> d16;
    const int lanes = static_cast<int>(hn::Lanes(du));
    const auto vd = hn::Set(du, d);
    const auto round = hn::Set(du, 1u << 14);
    int x = 0;
    // An 8-bit window sum times d stays below 255 x 2^22, so 32-bit lanes are exact.
    for (; x + lanes <= width; x += lanes) {
        // The difference is right even if the running prefix has wrapped past 2^32, as long as the
        // window sum itself fits in 32 bits.
        const auto s = hn::Sub(hn::LoadU(du, prefix + x + n), hn::LoadU(du, prefix + x));
        const auto m = hn::ShiftRight<15>(hn::Add(hn::Mul(s, vd), round));
        // The narrowing to 16 bits is done from signed lanes. After a shift by 15 the top bit is
        // clear, so the cast cannot make a value negative.
        hn::StoreU(hn::DemoteTo(d16, hn::BitCast(di, m)), d16, out + x);
    }
    if (x < width) {
        qelBoxMeanStoreRowU16(prefix + x, n, d, out + x, width - x);
    }
}

// The same window mean as BoxMeanStoreRowU16 for larger sums, such as sums of products, whose
// product with d no longer fits in 32 bits.
void BoxMeanStoreRowU32(const uint32_t* prefix, int n, uint32_t d, uint32_t* out, int width)
{
    const hn::ScalableTag<uint32_t> du;
    const hn::Repartition<uint64_t, decltype(du)> d64;
    const int lanes = static_cast<int>(hn::Lanes(du));
    const auto vd = hn::Set(du, d);
    const auto round = hn::Set(d64, uint64_t{1} << 14);
    int x = 0;
    // The exact 64-bit products s d of the even and of the odd lanes. An even lane's result is the
    // low half of (s d + 2^14) >> 15; an odd lane's is the high half of (s d + 2^14) << 17, which
    // holds the same 32 bits already in the odd position.
    for (; x + lanes <= width; x += lanes) {
        const auto s = hn::Sub(hn::LoadU(du, prefix + x + n), hn::LoadU(du, prefix + x));
        // MulEven multiplies only the even-numbered lanes, so the odd sums are moved down into
        // even positions for a second multiplication. The factor vd is the same in each lane and
        // needs no move.
        const auto sOdd = hn::BitCast(du, hn::ShiftRight<32>(hn::BitCast(d64, s)));
        const auto even = hn::ShiftRight<15>(hn::Add(hn::MulEven(s, vd), round));
        const auto odd = hn::ShiftLeft<17>(hn::Add(hn::MulEven(sOdd, vd), round));
        // OddEven takes the odd lanes from its first argument and the even ones from its second,
        // so the order matters. If s d + 2^14 is 163840, the even path gives 5 in the low half and
        // the odd path gives 5 x 2^32, again 5 in the high half.
        hn::StoreU(hn::OddEven(hn::BitCast(du, odd), hn::BitCast(du, even)), du, out + x);
    }
    if (x < width) {
        qelBoxMeanStoreRowU32(prefix + x, n, d, out + x, width - x);
    }
}

// Interpolates four output rows around the middle row M, at 3/8 and 1/8 of a row spacing above it
// and 1/8 and 3/8 below it. With U = 0, M = 80 and L = 160 the rows hold 50, 70, 90 and 110. The
// vertical weights are the same along the whole row, so columns are independent.
void Upsample4xDownRows(const int16_t* U, const int16_t* M, const int16_t* L, int16_t* r0, int16_t* r1, int16_t* r2,
                        int16_t* r3, int count)
{
    const hn::ScalableTag<int32_t> di;
    const hn::Rebind<int16_t, decltype(di)> d16;
    const int n = static_cast<int>(hn::Lanes(di));
    const auto round = hn::Set(di, 4);
    auto w = [&](int v) { return hn::Set(di, v); };
    auto out = [&](hn::Vec<decltype(di)> a, int wa, hn::Vec<decltype(di)> b, int wb) {
        // (wa a + wb b + 4) >> 3 of two s16 values with wa + wb = 8 stays within s16.
        return hn::DemoteTo(d16, hn::ShiftRight<3>(hn::Add(hn::Add(hn::Mul(a, w(wa)), hn::Mul(b, w(wb))), round)));
    };
    int j = 0;
    for (; j + n <= count; j += n) {
        const auto u = hn::PromoteTo(di, hn::LoadU(d16, U + j));
        const auto m = hn::PromoteTo(di, hn::LoadU(d16, M + j));
        const auto l = hn::PromoteTo(di, hn::LoadU(d16, L + j));
        hn::StoreU(out(u, 3, m, 5), d16, r0 + j);
        hn::StoreU(out(u, 1, m, 7), d16, r1 + j);
        hn::StoreU(out(m, 7, l, 1), d16, r2 + j);
        hn::StoreU(out(m, 5, l, 3), d16, r3 + j);
    }
    if (j < count) {
        qelUpsample4xDownRows(U + j, M + j, L + j, r0 + j, r1 + j, r2 + j, r3 + j, count - j);
    }
}
#endif

} // namespace HWY_NAMESPACE
} // namespace qelgf
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qelgf {
// Builds the table of per-target function pointers that HWY_DYNAMIC_DISPATCH reads. A kernel needs
// its export in the namespace that encloses the per-target ones, and this section is compiled once
// only, or the tables would be defined repeatedly.
HWY_EXPORT(CoefficientsRow);
HWY_EXPORT(CombineRow);
HWY_EXPORT(ColumnSumsUpdateRow);
HWY_EXPORT(ColumnProductSumsUpdateRow);
HWY_EXPORT(BoxMeanStoreRowU16);
HWY_EXPORT(BoxMeanStoreRowU32);
HWY_EXPORT(Upsample4xDownRows);
} // namespace qelgf

// An ordinary function around the dispatch, with the signature of the reference, so that both fit
// in one qelRowKernel. The target choice costs one indirect call per row, not per pixel.
void qelUpsample4xDownRowsTwin(const int16_t* U, const int16_t* M, const int16_t* L, int16_t* r0, int16_t* r1,
                               int16_t* r2, int16_t* r3, int count)
{
    HWY_DYNAMIC_DISPATCH(qelgf::Upsample4xDownRows)(U, M, L, r0, r1, r2, r3, count);
}

// Pairs the reference with its twin, the reference first. The pair is a function-local static: it
// is built once on first use, even with several threads, and the returned reference stays valid
// for later calls.
const qelRowKernel<decltype(&qelUpsample4xDownRows)>& qelPickUpsample4xDownRows()
{
    static const qelRowKernel<decltype(&qelUpsample4xDownRows)> k{qelUpsample4xDownRows, qelUpsample4xDownRowsTwin};
    return k;
}

void qelGuidedCoefficientsRowTwin(const uint16_t* meanI, const uint16_t* meanP, const uint32_t* meanII,
                                  const uint32_t* meanIP, int width, float eps2, int16_t* a, int16_t* b)
{
    HWY_DYNAMIC_DISPATCH(qelgf::CoefficientsRow)(meanI, meanP, meanII, meanIP, width, eps2, a, b);
}

void qelGuidedCombineRowTwin(const int16_t* a, const int16_t* b, const uint8_t* guide, uint8_t* dst, int width)
{
    HWY_DYNAMIC_DISPATCH(qelgf::CombineRow)(a, b, guide, dst, width);
}

void qelColumnSumsUpdateRowTwin(uint32_t* colSums, const uint8_t* in, const uint8_t* out, int width)
{
    HWY_DYNAMIC_DISPATCH(qelgf::ColumnSumsUpdateRow)(colSums, in, out, width);
}

void qelColumnProductSumsUpdateRowTwin(uint32_t* colSums, const uint8_t* in0, const uint8_t* in1,
                                       const uint8_t* out0, const uint8_t* out1, int width)
{
    HWY_DYNAMIC_DISPATCH(qelgf::ColumnProductSumsUpdateRow)(colSums, in0, in1, out0, out1, width);
}

void qelBoxMeanStoreRowU16Twin(const uint32_t* prefix, int n, uint32_t d, uint16_t* out, int width)
{
    HWY_DYNAMIC_DISPATCH(qelgf::BoxMeanStoreRowU16)(prefix, n, d, out, width);
}

void qelBoxMeanStoreRowU32Twin(const uint32_t* prefix, int n, uint32_t d, uint32_t* out, int width)
{
    HWY_DYNAMIC_DISPATCH(qelgf::BoxMeanStoreRowU32)(prefix, n, d, out, width);
}

const qelRowKernel<decltype(&qelGuidedCoefficientsRow)>& qelPickGuidedCoefficientsRow()
{
    static const qelRowKernel<decltype(&qelGuidedCoefficientsRow)> k{qelGuidedCoefficientsRow,
                                                                     qelGuidedCoefficientsRowTwin};
    return k;
}

const qelRowKernel<decltype(&qelGuidedCombineRow)>& qelPickGuidedCombineRow()
{
    static const qelRowKernel<decltype(&qelGuidedCombineRow)> k{qelGuidedCombineRow, qelGuidedCombineRowTwin};
    return k;
}

const qelRowKernel<decltype(&qelColumnSumsUpdateRow)>& qelPickColumnSumsUpdateRow()
{
    static const qelRowKernel<decltype(&qelColumnSumsUpdateRow)> k{qelColumnSumsUpdateRow,
                                                                   qelColumnSumsUpdateRowTwin};
    return k;
}

const qelRowKernel<decltype(&qelColumnProductSumsUpdateRow)>& qelPickColumnProductSumsUpdateRow()
{
    static const qelRowKernel<decltype(&qelColumnProductSumsUpdateRow)> k{qelColumnProductSumsUpdateRow,
                                                                          qelColumnProductSumsUpdateRowTwin};
    return k;
}

const qelRowKernel<decltype(&qelBoxMeanStoreRowU16)>& qelPickBoxMeanStoreRowU16()
{
    static const qelRowKernel<decltype(&qelBoxMeanStoreRowU16)> k{qelBoxMeanStoreRowU16, qelBoxMeanStoreRowU16Twin};
    return k;
}

const qelRowKernel<decltype(&qelBoxMeanStoreRowU32)>& qelPickBoxMeanStoreRowU32()
{
    static const qelRowKernel<decltype(&qelBoxMeanStoreRowU32)> k{qelBoxMeanStoreRowU32, qelBoxMeanStoreRowU32Twin};
    return k;
}
#endif // HWY_ONCE
