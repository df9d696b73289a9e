// Scalar references and Highway twins of the NLM row kernels. The twins keep the references'
// integer arithmetic lane by lane (the 64-bit index products are formed exactly from two 32-bit
// halves, see below) and the same single-precision operations in the same order, so every
// target gives the references' bytes.
#include "singleFrameNR/nlm_rows.h"

#undef HWY_TARGET_INCLUDE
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
    constexpr int32_t kHiCap = (512 << kShift) >> 8;
    const VI hi = hn::Min(hn::Mul(d, sHi), hn::Set(di, kHiCap));
    const VI sum = hn::Add(hn::Add(hn::ShiftLeft<8>(hi), hn::Mul(d, sLo)), hn::Set(di, 512));
    return hn::Min(hn::ShiftRight<kShift>(sum), hn::Set(di, 511));
}

void NlmRow3x3(const int16_t* centre, ptrdiff_t stride, const int16_t* guide, const uint16_t* strength,
               const uint8_t* table, int maxValue, int16_t* dst, int width)
{
    const DI di;
    const DF df;
    const D16 d16;
    const DU16 du16;
    const int n = static_cast<int>(hn::Lanes(di));
    int32_t weights[512];
    for (int i = 0; i < 512; ++i) {
        weights[i] = table[i];
    }
    const VI selfWeight = hn::Set(di, weights[0]);
    const auto top = hn::Set(df, static_cast<float>(maxValue));
    const auto tiny = hn::Set(df, 1.1920928955078125e-7f);
    int x = 0;
    for (; x + n <= width; x += n) {
        const int16_t* c = centre + x;
        const VI s = hn::PromoteTo(di, hn::LoadU(du16, strength + x));
        const VI sHi = hn::ShiftRight<8>(s);
        const VI sLo = hn::And(s, hn::Set(di, 255));
        VI sum = hn::Mul(selfWeight, LoadS16(c));
        VI wsum = selfWeight;
        for (int dy = -2; dy <= 2; dy += 2) {
            for (int dx = -2; dx <= 2; dx += 2) {
                if (dy == 0 && dx == 0) {
                    continue;
                }
                const int16_t* o = c + dy * stride + dx;
                VI dist = hn::Zero(di);
                VI sample = dist;
                for (int i = -1; i <= 1; ++i) {
                    for (int j = -1; j <= 1; ++j) {
                        const VI v = LoadS16(o + i * stride + j);
                        if (i == 0 && j == 0) {
                            sample = v;
                        }
                        dist = hn::Add(dist, hn::Abs(hn::Sub(v, LoadS16(c + i * stride + j))));
                    }
                }
                const VI w = hn::GatherIndex(di, weights, TableIndex<14>(dist, sHi, sLo));
                sum = hn::Add(sum, hn::Mul(w, sample));
                wsum = hn::Add(wsum, w);
            }
        }
        const auto num = hn::ConvertTo(df, hn::Add(sum, hn::ShiftRight<1>(wsum)));
        const auto den = hn::Add(hn::ConvertTo(df, wsum), tiny);
        const auto v = hn::Min(hn::Max(hn::Div(num, den), hn::Zero(df)), top);
        const VI filtered = hn::ConvertTo(di, v);
        const auto keep = hn::Ne(LoadS16(guide + x), hn::Zero(di));
        const VI out = hn::IfThenElse(keep, LoadS16(dst + x), filtered);
        hn::StoreU(hn::DemoteTo(d16, out), d16, dst + x);
    }
    if (x < width) {
        nlmRow3x3C(centre + x, stride, guide + x, strength + x, table, maxValue, dst + x, width - x);
    }
}

void ChromaNLMRow7x7(const int16_t* yc, const int16_t* uc, const int16_t* vc, ptrdiff_t stride,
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
        const VI sHi = hn::ShiftRight<8>(s);
        const VI sLo = hn::And(s, hn::Set(di, 255));
        auto wsum = hn::Zero(df);
        auto usum = wsum;
        auto vsum = wsum;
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

} // namespace HWY_NAMESPACE
} // namespace nocturnix
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
#include <cstdlib>

namespace nocturnix {

HWY_EXPORT(NlmRow3x3);
HWY_EXPORT(ChromaNLMRow7x7);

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
                const int16_t* o = c + dy * stride + dx;
                int32_t dist = 0;
                for (int i = -1; i <= 1; ++i) {
                    for (int j = -1; j <= 1; ++j) {
                        dist += std::abs(o[i * stride + j] - c[i * stride + j]);
                    }
                }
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
                const ptrdiff_t k = dy * stride + x + dx;
                const uint32_t w = static_cast<uint32_t>(tY[chromaIndex(yc[k] - y0, s)]) *
                                   tU[chromaIndex(uc[k] - u0, s)] * tV[chromaIndex(vc[k] - v0, s)];
                wsum += static_cast<float>(w);
                usum += static_cast<float>(static_cast<int64_t>(w) * uc[k]);
                vsum += static_cast<float>(static_cast<int64_t>(w) * vc[k]);
            }
        }
        const float top = static_cast<float>(maxValue);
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
    HWY_DYNAMIC_DISPATCH(ChromaNLMRow7x7)(yc, uc, vc, stride, strength, tY, tU, tV, maxValue, uOut, vOut, width);
}

} // namespace nocturnix
#endif
