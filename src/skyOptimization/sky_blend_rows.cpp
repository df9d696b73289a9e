#include "skyOptimization/sky_blend_rows.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "skyOptimization/sky_blend_rows.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#if !defined(NOCTURNIX_SKY_BLEND_ROWS_ONCE)
#define NOCTURNIX_SKY_BLEND_ROWS_ONCE

#include <cmath>

#include "qelBase/qel_math.h"

namespace sky_blend {

constexpr float kInv255 = 1.0f / 255.0f; // 0.003921569

// Samples [from, to) of the 8-sample groups: m x (k x (p - o)) fused with + o.
inline void groupSamples(const uint16_t* processed, const uint16_t* source, const uint8_t* mask, uint16_t* dst,
                         int from, int to)
{
    for (int x = from; x < to; ++x) {
        const float o = source[x];
        const float p = processed[x];
        const float m = mask[x];
        dst[x] = qel::saturateCast<uint16_t>(std::fmaf(m, kInv255 * (p - o), o));
    }
}

// The samples after the last full group: (m x k) x (p - o) fused with + o.
inline void tailSamples(const uint16_t* processed, const uint16_t* source, const uint8_t* mask, uint16_t* dst,
                        int from, int to)
{
    for (int x = from; x < to; ++x) {
        const float o = source[x];
        const float p = processed[x];
        const float m = mask[x];
        dst[x] = qel::saturateCast<uint16_t>(std::fmaf(m * kInv255, p - o, o));
    }
}

} // namespace sky_blend

void alphaBlendRowC(const uint16_t* processed, const uint16_t* source, const uint8_t* mask, uint16_t* dst, int width)
{
    const int groups = width - width % 8;
    sky_blend::groupSamples(processed, source, mask, dst, 0, groups);
    sky_blend::tailSamples(processed, source, mask, dst, groups, width);
}

#endif // NOCTURNIX_SKY_BLEND_ROWS_ONCE

HWY_BEFORE_NAMESPACE();
namespace nocturnix_blend_rows {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void AlphaBlendRow(const uint16_t* processed, const uint16_t* source, const uint8_t* mask, uint16_t* dst, int width)
{
    const int groups = width - width % 8;
    int x = 0;
#if HWY_NATIVE_FMA
    // Only where the target fuses the multiply-add in hardware: otherwise MulAdd rounds twice.
    const hn::ScalableTag<float> df;
    const hn::Rebind<int32_t, decltype(df)> di;
    const hn::Rebind<uint16_t, decltype(df)> d16;
    const hn::Rebind<uint8_t, decltype(df)> d8;
    const int n = static_cast<int>(hn::Lanes(df));
    const auto k = hn::Set(df, sky_blend::kInv255);
    const auto zero = hn::Zero(df);
    const auto top = hn::Set(df, 65535.0f);
    for (; x + n <= groups; x += n) {
        const auto o = hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(d16, source + x)));
        const auto p = hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(d16, processed + x)));
        const auto m = hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(d8, mask + x)));
        const auto v = hn::MulAdd(m, hn::Mul(k, hn::Sub(p, o)), o);
        // Truncation toward zero into [0, 65535], as the saturating conversion does.
        const auto kept = hn::Min(hn::Max(v, zero), top);
        hn::StoreU(hn::DemoteTo(d16, hn::ConvertTo(di, kept)), d16, dst + x);
    }
#endif
    sky_blend::groupSamples(processed, source, mask, dst, x, groups);
    sky_blend::tailSamples(processed, source, mask, dst, groups, width);
}

} // namespace HWY_NAMESPACE
} // namespace nocturnix_blend_rows
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace nocturnix_blend_rows {
HWY_EXPORT(AlphaBlendRow);
} // namespace nocturnix_blend_rows

void alphaBlendRowVector(const uint16_t* processed, const uint16_t* source, const uint8_t* mask, uint16_t* dst,
                         int width)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_blend_rows::AlphaBlendRow)(processed, source, mask, dst, width);
}

#endif // HWY_ONCE
