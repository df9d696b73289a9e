// Vector twin of the guided filter's 4x across pass, compiled for every Highway target of the
// machine and chosen at run time. It gives the bytes of qelUpsample4xAcrossRow: between samples
// a = X[c] and b = X[c + 1] the four outputs are ((7 - 2m) a + (2m + 1) b + 4) >> 3, always within
// the s16 range, so the reference's saturation never acts; the end columns repeat the end samples.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imgproc/qel_guidedfilter_up4_simd.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"

#include "imgproc/qel_guidedfilter.h"

HWY_BEFORE_NAMESPACE();
namespace qelgfup4 {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// The one-lane fallback target has no vectors: its twin is the reference.
void Upsample4xAcrossRow(const int16_t* X, int ws, int16_t* t) { qelUpsample4xAcrossRow(X, ws, t); }
#else

// (base + d) >> 3 in 32-bit lanes (the arithmetic shift: the reference's floor) into s16.
template <class V>
inline auto eighth(V base, V d)
{
    const hn::Rebind<int16_t, hn::DFromV<V>> d16;
    return hn::DemoteTo(d16, hn::ShiftRight<3>(hn::Add(base, d)));
}

void Upsample4xAcrossRow(const int16_t* X, int ws, int16_t* t)
{
    const hn::ScalableTag<int32_t> d32;
    const hn::Rebind<int16_t, decltype(d32)> d16;
    const int n = static_cast<int>(hn::Lanes(d32));
    const int pairs = ws - 1;
    if (pairs < n) {
        qelUpsample4xAcrossRow(X, ws, t);
        return;
    }
    for (int m = 0; m < 4; ++m) {
        t[m] = X[0];
        t[4 * ws + m] = X[ws - 1];
    }
    const auto four = hn::Set(d32, 4);
    int16_t* inner = t + 4;
    auto block = [&](int c) {
        const auto a = hn::PromoteTo(d32, hn::LoadU(d16, X + c));
        const auto b = hn::PromoteTo(d32, hn::LoadU(d16, X + c + 1));
        const auto base = hn::Add(hn::ShiftLeft<3>(a), four);
        const auto d1 = hn::Sub(b, a);
        const auto d2 = hn::Add(d1, d1);
        const auto d3 = hn::Add(d1, d2);
        const auto d5 = hn::Add(d3, d2);
        const auto d7 = hn::Add(d5, d2);
        hn::StoreInterleaved4(eighth(base, d1), eighth(base, d3), eighth(base, d5), eighth(base, d7), d16,
                              inner + 4 * c);
    };
    int c = 0;
    for (; c + n <= pairs; c += n) {
        block(c);
    }
    if (c < pairs) {
        block(pairs - n); // overlaps the last block; the values written are the same
    }
}

#endif // HWY_TARGET == HWY_SCALAR

} // namespace HWY_NAMESPACE
} // namespace qelgfup4
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qelgfup4 {
HWY_EXPORT(Upsample4xAcrossRow);
} // namespace qelgfup4

void qelUpsample4xAcrossRowTwin(const int16_t* X, int ws, int16_t* t)
{
    HWY_DYNAMIC_DISPATCH(qelgfup4::Upsample4xAcrossRow)(X, ws, t);
}

const qelRowKernel<decltype(&qelUpsample4xAcrossRow)>& qelPickUpsample4xAcrossRow()
{
    static const qelRowKernel<decltype(&qelUpsample4xAcrossRow)> k{qelUpsample4xAcrossRow, qelUpsample4xAcrossRowTwin};
    return k;
}
#endif
