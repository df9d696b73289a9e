/*
 * Corrects Bayer rows, mixes three colour planes into packed bytes and derives a 16-bit luma, one
 * row per call. foreach_target.h includes this code again for each further vector target, so the
 * scalar loops sit behind a guard that lets them through once, while the vector bodies are
 * compiled per target. A vector body works through full lane blocks and hands the rest of the row
 * to the scalar loop, so both must round and clamp alike. The Vector entry points at the end
 * choose the compiled target at run time.
 */
#include "skyOptimization/sky_isp_rows.h"

#undef HWY_TARGET_INCLUDE
// The path must lead back to this same file, because foreach_target.h includes whatever is named
// here.
#define HWY_TARGET_INCLUDE "skyOptimization/sky_isp_rows.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#if !defined(NOCTURNIX_SKY_ISP_ROWS_ONCE)
#define NOCTURNIX_SKY_ISP_ROWS_ONCE

#include <algorithm>

#include "qelBase/qel_math.h"

// With black 100, gain 2 and shading 1.5, a sample of 1100 gives (2 x 1000) x 1.5 = 3000, or
// maxValue if that is lower.
void bayerCorrectRowC(const uint16_t* src, const float* shading, uint16_t* dst, int width, const int black[2],
                      const float gain[2], int maxValue)
{
    for (int x = 0; x < width; ++x) {
        const int p = x & 1;
        // Signed arithmetic keeps a sample under the black level negative (50 - 64 = -14) instead
        // of wrapping to a large value.
        const int d = static_cast<int>(src[x]) - black[p];
        float v = (gain[p] * static_cast<float>(d)) * shading[x];
        // A NaN passes through std::max, since its comparison is false, and becomes 0 in the
        // saturating conversion below.
        v = std::max(v, 0.0f);
        const int s = qel::saturateCast<uint16_t>(v);
        dst[x] = static_cast<uint16_t>(std::min(s, maxValue));
    }
}

void colorMatrixRowC(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint8_t* rgb, int width,
                     const float matrix[9], float scale)
{
    for (int x = 0; x < width; ++x) {
        const float bf = b[x], gf = g[x], rf = r[x];
        for (int i = 0; i < 3; ++i) {
            const float* m = matrix + 3 * i;
            // Weights 0.25, 0.5, 0.25 on B = 400, G = 800, R = 400 sum to 600; a scale of 0.25
            // makes that 150. The order of the operations is part of the result, as float sums
            // depend on it.
            const float v = ((m[0] * bf + m[1] * gf) + m[2] * rf) * scale;
            // Output i = 0 blue, 1 green, 2 red; stored red first.
            rgb[3 * x + 2 - i] = qel::saturateCast<uint8_t>(v);
        }
    }
}

void shiftLumaRowC(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint16_t* luma, int width)
{
    for (int x = 0; x < width; ++x) {
        const int rv = r[x], gv = g[x], bv = b[x];
        const int top = std::max(rv, std::max(gv, bv));
        // Each term is truncated before the sum, so the shifts cannot be merged: R = 100, G = 200,
        // B = 40 gives 50 + 12 + 5 + 100 = 167.
        luma[x] = static_cast<uint16_t>((gv >> 2) + (rv >> 3) + (bv >> 3) + (top >> 1));
    }
}

#endif // NOCTURNIX_SKY_ISP_ROWS_ONCE

HWY_BEFORE_NAMESPACE();
namespace nocturnix_isp_rows {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void BayerCorrectRow(const uint16_t* src, const float* shading, uint16_t* dst, int width, const int black[2],
                     const float gain[2], int maxValue)
{
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::Rebind<uint16_t, decltype(di)> d16;
    const int n = static_cast<int>(hn::Lanes(df));
    const auto zero = hn::Zero(df);
    const auto maxF = hn::Set(df, static_cast<float>(maxValue));
    const auto one = hn::Set(di, 1);
    int x = 0;
    for (; x + n <= width; x += n) {
        // Parity comes from the absolute column, so the choice holds for any lane count, even a
        // single lane.
        const auto odd = hn::Eq(hn::And(hn::Iota(di, x), one), one);
        const auto blackV = hn::IfThenElse(odd, hn::Set(di, black[1]), hn::Set(di, black[0]));
        const auto gainV = hn::IfThenElse(hn::RebindMask(df, odd), hn::Set(df, gain[1]), hn::Set(df, gain[0]));
        // Widening to signed 32 bits comes before the subtraction, so differences below zero
        // survive until the clamp.
        const auto d = hn::ConvertTo(df, hn::Sub(hn::PromoteTo(di, hn::LoadU(d16, src + x)), blackV));
        const auto v = hn::Mul(hn::Mul(gainV, d), hn::LoadU(df, shading + x));
        // NaN and non-positive values give 0; the rest is clamped before the truncation.
        const auto kept = hn::IfThenElseZero(hn::Gt(v, zero), hn::Min(v, maxF));
        hn::StoreU(hn::DemoteTo(d16, hn::ConvertTo(di, kept)), d16, dst + x);
    }
    if (x < width) {
        // The tail keeps the column parity of the row.
        const int b2[2] = {black[x & 1], black[(x + 1) & 1]};
        const float g2[2] = {gain[x & 1], gain[(x + 1) & 1]};
        // The scalar loop counts columns from its own start, hence the reordered pairs: an odd x
        // swaps them, an even x leaves them as they are.
        bayerCorrectRowC(src + x, shading + x, dst + x, width - x, b2, g2, maxValue);
    }
}

void ColorMatrixRow(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint8_t* rgb, int width,
                    const float matrix[9], float scale)
{
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const hn::Rebind<uint16_t, decltype(di)> d16;
    const hn::Rebind<uint8_t, decltype(di)> d8;
    const int n = static_cast<int>(hn::Lanes(df));
    const auto zero = hn::Zero(df);
    const auto top = hn::Set(df, 255.0f);
    const auto s = hn::Set(df, scale);
    auto load = [&](const uint16_t* p) { return hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(d16, p))); };
    int x = 0;
    for (; x + n <= width; x += n) {
        const auto bf = load(b + x), gf = load(g + x), rf = load(r + x);
        auto channel = [&](int i) {
            const float* m = matrix + 3 * i;
            // Separate multiplies and adds follow the scalar expression step by step; a fused
            // multiply-add would round once less and could change a byte.
            const auto sum = hn::Add(hn::Add(hn::Mul(hn::Set(df, m[0]), bf), hn::Mul(hn::Set(df, m[1]), gf)),
                                     hn::Mul(hn::Set(df, m[2]), rf));
            // NaN and non-positive values give 0, as the saturating conversion does.
            const auto v = hn::Mul(sum, s);
            const auto kept = hn::IfThenElseZero(hn::Gt(v, zero), hn::Min(v, top));
            return hn::DemoteTo(d8, hn::ConvertTo(di, kept));
        };
        // Channel 2 is red and goes first, which gives the R, G, B byte order. Each block writes 3
        // x n bytes.
        hn::StoreInterleaved3(channel(2), channel(1), channel(0), d8, rgb + 3 * x);
    }
    if (x < width) {
        colorMatrixRowC(r + x, g + x, b + x, rgb + 3 * x, width - x, matrix, scale);
    }
}

// The four terms sum to at most the largest input, so 16-bit lanes hold every step.
void ShiftLumaRow(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint16_t* luma, int width)
{
    const hn::ScalableTag<uint16_t> d;
    const int n = static_cast<int>(hn::Lanes(d));
    int x = 0;
    for (; x + n <= width; x += n) {
        const auto rv = hn::LoadU(d, r + x), gv = hn::LoadU(d, g + x), bv = hn::LoadU(d, b + x);
        const auto top = hn::Max(rv, hn::Max(gv, bv));
        // Integer sums that cannot wrap may be grouped freely, so the pairing here need not follow
        // the scalar loop.
        const auto sum = hn::Add(hn::Add(hn::ShiftRight<2>(gv), hn::ShiftRight<3>(rv)),
                                 hn::Add(hn::ShiftRight<3>(bv), hn::ShiftRight<1>(top)));
        hn::StoreU(sum, d, luma + x);
    }
    if (x < width) {
        shiftLumaRowC(r + x, g + x, b + x, luma + x, width - x);
    }
}

} // namespace HWY_NAMESPACE
} // namespace nocturnix_isp_rows
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace nocturnix_isp_rows {
// Each export builds a table of the per-target versions and must stand in the namespace that
// encloses HWY_NAMESPACE.
HWY_EXPORT(BayerCorrectRow);
HWY_EXPORT(ColorMatrixRow);
HWY_EXPORT(ShiftLumaRow);
} // namespace nocturnix_isp_rows

void shiftLumaRowVector(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint16_t* luma, int width)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_isp_rows::ShiftLumaRow)(r, g, b, luma, width);
}

void bayerCorrectRowVector(const uint16_t* src, const float* shading, uint16_t* dst, int width, const int black[2],
                           const float gain[2], int maxValue)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_isp_rows::BayerCorrectRow)(src, shading, dst, width, black, gain, maxValue);
}

void colorMatrixRowVector(const uint16_t* r, const uint16_t* g, const uint16_t* b, uint8_t* rgb, int width,
                          const float matrix[9], float scale)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_isp_rows::ColorMatrixRow)(r, g, b, rgb, width, matrix, scale);
}

#endif // HWY_ONCE
