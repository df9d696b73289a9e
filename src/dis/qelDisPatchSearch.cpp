// Patch inverse search and densification of one tier of the flow object, by stripes of patch
// rows (search) and of pixel rows (densification), with the 8 x 8 patch-sum kernels.
//
// The search: every patch picks the best of its candidate vectors (the tier's dense flow at the
// patch centre, the caller's initial flow, the neighbours just visited in its row and the row
// above) and refines it by an inverse-compositional descent on the mean-normalised cost, whose
// bilinear interpolation of the second image uses 11-bit fixed-point weights. The densification:
// every pixel takes the average of the vectors of the patches covering it, each weighted by how
// well it explains the pixel.
#include "dis/qelDisPatchSearch.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dis/qelDisPatchSearch.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#if !defined(NOCTURNIX_DIS_PATCH_SEARCH_ONCE)
#define NOCTURNIX_DIS_PATCH_SEARCH_ONCE

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "dis/qelDisOpticalFlow.h"
#include "qelBase/qel_mem_static.h"
#include "qelLog/qel_log.h"

namespace dis {

void patchSumsC(const uint8_t* p0, int stride0, const uint8_t* p1, int stride1, const int16_t* gx, const int16_t* gy,
                int gradStride, const int32_t w[4], bool withGradients, PatchSums* out)
{
    int32_t s = 0;
    int64_t q = 0, sx = 0, sy = 0;
    for (int r = 0; r < 8; ++r) {
        const uint8_t* a = p1 + static_cast<ptrdiff_t>(r) * stride1;
        const uint8_t* b = a + stride1;
        const uint8_t* i0 = p0 + static_cast<ptrdiff_t>(r) * stride0;
        for (int c = 0; c < 8; ++c) {
            const int32_t d = w[0] * a[c] + w[1] * a[c + 1] + w[2] * b[c] + w[3] * b[c + 1] - 2048 * i0[c];
            s += d;
            q += (static_cast<int64_t>(d) * d + 1024) >> 11;
            if (withGradients) {
                sx += static_cast<int64_t>(d) * gx[r * gradStride + c];
                sy += static_cast<int64_t>(d) * gy[r * gradStride + c];
            }
        }
    }
    out->s = s;
    out->q = q;
    out->sx = sx;
    out->sy = sy;
}

float meanNormCost(const PatchSums& sums)
{
    const int64_t s = sums.s;
    int64_t residue = (sums.q >> 6) - ((s * s) >> 23);
    if (residue < 0) {
        residue = 0;
    }
    return static_cast<float>(static_cast<double>(residue) * 0.03125);
}

float plainPatchCostC(const uint8_t* p0, int stride0, const uint8_t* p1, int stride1, const int16_t* gx,
                      const int16_t* gy, int gradStride, const float w[4], bool withGradients, float* dux, float* duy)
{
    float cost[4] = {0, 0, 0, 0}, sx[4] = {0, 0, 0, 0}, sy[4] = {0, 0, 0, 0};
    for (int r = 0; r < 8; ++r) {
        const uint8_t* a = p1 + static_cast<ptrdiff_t>(r) * stride1;
        const uint8_t* b = a + stride1;
        const uint8_t* i0 = p0 + static_cast<ptrdiff_t>(r) * stride0;
        for (int half = 0; half < 2; ++half) {
            for (int k = 0; k < 4; ++k) {
                const int c = 4 * half + k;
                const float interp = ((w[0] * a[c] + w[1] * a[c + 1]) + w[2] * b[c]) + w[3] * b[c + 1];
                const float diff = interp - static_cast<float>(i0[c]);
                cost[k] += diff * diff;
                if (withGradients) {
                    sx[k] += diff * static_cast<float>(gx[r * gradStride + c]);
                    sy[k] += diff * static_cast<float>(gy[r * gradStride + c]);
                }
            }
        }
    }
    if (withGradients) {
        *dux = (sx[0] + sx[1]) + (sx[2] + sx[3]);
        *duy = (sy[0] + sy[1]) + (sy[2] + sy[3]);
    }
    return (cost[0] + cost[1]) + (cost[2] + cost[3]);
}

void densifyPatchRowC(const uint8_t* row0, const uint8_t* r0, const uint8_t* r1, int jBegin, int jEnd, float u,
                      float v, float fy, float maxX, float* weights, float* sumU, float* sumV)
{
    for (int j = jBegin; j < jEnd; ++j) {
        float x = static_cast<float>(j) + u;
        x = x > 0.0f ? x : 0.0f;
        x = maxX < x ? maxX : x;
        const int xl = static_cast<int>(x);
        const float fx = x - static_cast<float>(xl);
        const float interp = (((fx * fy) * r1[xl + 1] + ((1.0f - fx) * fy) * r1[xl]) + (fx * (1.0f - fy)) * r0[xl + 1]) +
                             ((1.0f - fx) * (1.0f - fy)) * r0[xl];
        const float e = std::fabs(interp - static_cast<float>(row0[j]));
        const float weight = 1.0f / (1.0f < e ? e : 1.0f);
        weights[j] += weight;
        sumU[j] += weight * u;
        sumV[j] += weight * v;
    }
}

void densifyNormalizeRowC(const float* weights, const float* sumU, const float* sumV, float* outX, float* outY,
                          int width, int grouped, int begin)
{
    int j = begin;
    for (; j < grouped; ++j) {
        if (weights[j] > 0.0f) {
            const float r = 1.0f / weights[j];
            outX[j] = sumU[j] * r;
            outY[j] = sumV[j] * r;
        } else {
            outX[j] = 0.0f;
            outY[j] = 0.0f;
        }
    }
    for (; j < width; ++j) {
        outX[j] = weights[j] > 0.0f ? sumU[j] / weights[j] : 0.0f;
        outY[j] = weights[j] > 0.0f ? sumV[j] / weights[j] : 0.0f;
    }
}

} // namespace dis

#endif // NOCTURNIX_DIS_PATCH_SEARCH_ONCE

HWY_BEFORE_NAMESPACE();
namespace nocturnix_dis_search {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The same integers as patchSumsC. Squares are split so that every product fits 32 bits:
// with a = |d| = hi * 1024 + lo, (d * d + 1024) >> 11 = (hi * hi << 9) + hi * lo +
// ((lo * lo + 1024) >> 11) exactly. Lane sums are widened before they could leave 32 bits.
void PatchSums(const uint8_t* p0, int stride0, const uint8_t* p1, int stride1, const int16_t* gx, const int16_t* gy,
               int gradStride, const int32_t w[4], bool withGradients, dis::PatchSums* out)
{
#if HWY_TARGET == HWY_SCALAR
    dis::patchSumsC(p0, stride0, p1, stride1, gx, gy, gradStride, w, withGradients, out);
#else
    const hn::CappedTag<int32_t, 8> d;
    const int n = static_cast<int>(hn::Lanes(d));
    if (n < 4) {
        dis::patchSumsC(p0, stride0, p1, stride1, gx, gy, gradStride, w, withGradients, out);
        return;
    }
    const hn::Rebind<uint8_t, decltype(d)> d8;
    const hn::Rebind<int16_t, decltype(d)> d16;
    const hn::Half<decltype(d)> dh;
    const hn::RepartitionToWide<decltype(d)> d64;
    // Terms per lane and row: 8 / n. |d * g| < 2^29 allows 4 terms per lane before the lanes are
    // widened; q < 2^27 allows 16, that is the whole patch.
    const int rowsPerGroup = (4 * n) / 8;
    const auto w00 = hn::Set(d, w[0]), w01 = hn::Set(d, w[1]), w10 = hn::Set(d, w[2]), w11 = hn::Set(d, w[3]);
    const auto mask10 = hn::Set(d, 1023);
    const auto half = hn::Set(d, 1024);
    auto sAcc = hn::Zero(d), qAcc = hn::Zero(d), xAcc = hn::Zero(d), yAcc = hn::Zero(d);
    auto x64 = hn::Zero(d64), y64 = hn::Zero(d64);
    auto widen = [&](decltype(sAcc) v) {
        return hn::Add(hn::PromoteTo(d64, hn::LowerHalf(dh, v)), hn::PromoteTo(d64, hn::UpperHalf(dh, v)));
    };
    for (int r = 0; r < 8; ++r) {
        const uint8_t* a = p1 + static_cast<ptrdiff_t>(r) * stride1;
        const uint8_t* b = a + stride1;
        const uint8_t* i0 = p0 + static_cast<ptrdiff_t>(r) * stride0;
        for (int c = 0; c < 8; c += n) {
            const auto va = hn::PromoteTo(d, hn::LoadU(d8, a + c));
            const auto vb = hn::PromoteTo(d, hn::LoadU(d8, a + c + 1));
            const auto ve = hn::PromoteTo(d, hn::LoadU(d8, b + c));
            const auto vf = hn::PromoteTo(d, hn::LoadU(d8, b + c + 1));
            const auto v0 = hn::ShiftLeft<11>(hn::PromoteTo(d, hn::LoadU(d8, i0 + c)));
            const auto dd = hn::Sub(hn::Add(hn::Add(hn::Add(hn::Mul(w00, va), hn::Mul(w01, vb)), hn::Mul(w10, ve)),
                                            hn::Mul(w11, vf)),
                                    v0);
            sAcc = hn::Add(sAcc, dd);
            // hi * hi << 9 + hi * lo = hi * ((hi << 9) + lo).
            const auto mag = hn::Abs(dd);
            const auto hi = hn::ShiftRight<10>(mag);
            const auto lo = hn::And(mag, mask10);
            const auto qv = hn::Add(hn::Mul(hi, hn::Add(hn::ShiftLeft<9>(hi), lo)),
                                    hn::ShiftRight<11>(hn::Add(hn::Mul(lo, lo), half)));
            qAcc = hn::Add(qAcc, qv);
            if (withGradients) {
                const auto g0 = hn::PromoteTo(d, hn::LoadU(d16, gx + r * gradStride + c));
                const auto g1 = hn::PromoteTo(d, hn::LoadU(d16, gy + r * gradStride + c));
                xAcc = hn::Add(xAcc, hn::Mul(dd, g0));
                yAcc = hn::Add(yAcc, hn::Mul(dd, g1));
            }
        }
        if (withGradients && (r + 1) % rowsPerGroup == 0) {
            x64 = hn::Add(x64, widen(xAcc));
            y64 = hn::Add(y64, widen(yAcc));
            xAcc = hn::Zero(d);
            yAcc = hn::Zero(d);
        }
    }
    HWY_ALIGN int64_t lanes[8];
    auto total = [&](decltype(x64) v) {
        hn::Store(v, d64, lanes);
        int64_t sum = 0;
        for (int k = 0; k < n / 2; ++k) {
            sum += lanes[k];
        }
        return sum;
    };
    out->s = hn::GetLane(hn::SumOfLanes(d, sAcc));
    out->q = total(widen(qAcc));
    out->sx = withGradients ? total(x64) : 0;
    out->sy = withGradients ? total(y64) : 0;
#endif
}

void DensifyPatchRow(const uint8_t* row0, const uint8_t* r0, const uint8_t* r1, int jBegin, int jEnd, float u, float v,
                     float fy, float maxX, float* weights, float* sumU, float* sumV)
{
    const hn::CappedTag<float, 8> df;
    const hn::RebindToSigned<decltype(df)> di;
    const int n = static_cast<int>(hn::Lanes(df));
    const auto zero = hn::Zero(df), one = hn::Set(df, 1.0f);
    const auto uv = hn::Set(df, u), vv = hn::Set(df, v), fyv = hn::Set(df, fy), maxXv = hn::Set(df, maxX);
    const auto cfy = hn::Sub(one, fyv);
    const hn::Rebind<uint8_t, decltype(di)> d8;
    auto load8 = [&](const uint8_t* p) { return hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(d8, p))); };
    HWY_ALIGN int32_t xl[16];
    HWY_ALIGN float p00[16], p01[16], p10[16], p11[16];
    int j = jBegin;
    for (; j + n <= jEnd; j += n) {
        auto x = hn::Add(hn::ConvertTo(df, hn::Iota(di, j)), uv);
        x = hn::IfThenElse(hn::Gt(x, zero), x, zero);
        x = hn::IfThenElse(hn::Lt(maxXv, x), maxXv, x);
        const auto xi = hn::ConvertTo(di, x);
        const auto fx = hn::Sub(x, hn::ConvertTo(df, xi));
        const int first = hn::GetLane(xi);
        hn::Vec<decltype(df)> v00 = hn::Zero(df), v01 = v00, v10 = v00, v11 = v00;
        if (hn::AllTrue(di, hn::Eq(xi, hn::Iota(di, first)))) {
            // Consecutive source columns (the common case): plain loads.
            v00 = load8(r0 + first);
            v01 = load8(r0 + first + 1);
            v10 = load8(r1 + first);
            v11 = load8(r1 + first + 1);
        } else {
            hn::Store(xi, di, xl);
            for (int k = 0; k < n; ++k) {
                const int c = xl[k];
                p00[k] = r0[c];
                p01[k] = r0[c + 1];
                p10[k] = r1[c];
                p11[k] = r1[c + 1];
            }
            v00 = hn::Load(df, p00);
            v01 = hn::Load(df, p01);
            v10 = hn::Load(df, p10);
            v11 = hn::Load(df, p11);
        }
        const auto cfx = hn::Sub(one, fx);
        const auto interp = hn::Add(hn::Add(hn::Add(hn::Mul(hn::Mul(fx, fyv), v11), hn::Mul(hn::Mul(cfx, fyv), v10)),
                                            hn::Mul(hn::Mul(fx, cfy), v01)),
                                    hn::Mul(hn::Mul(cfx, cfy), v00));
        const auto e = hn::Abs(hn::Sub(interp, load8(row0 + j)));
        const auto weight = hn::Div(one, hn::IfThenElse(hn::Lt(one, e), e, one));
        hn::StoreU(hn::Add(hn::LoadU(df, weights + j), weight), df, weights + j);
        hn::StoreU(hn::Add(hn::LoadU(df, sumU + j), hn::Mul(weight, uv)), df, sumU + j);
        hn::StoreU(hn::Add(hn::LoadU(df, sumV + j), hn::Mul(weight, vv)), df, sumV + j);
    }
    if (j < jEnd) {
        dis::densifyPatchRowC(row0, r0, r1, j, jEnd, u, v, fy, maxX, weights, sumU, sumV);
    }
}

void DensifyNormalizeRow(const float* weights, const float* sumU, const float* sumV, float* outX, float* outY,
                         int width, int grouped)
{
    const hn::ScalableTag<float> df;
    const int n = static_cast<int>(hn::Lanes(df));
    const auto zero = hn::Zero(df), one = hn::Set(df, 1.0f);
    int j = 0;
    for (; j + n <= grouped; j += n) {
        const auto w = hn::LoadU(df, weights + j);
        const auto some = hn::Gt(w, zero);
        // Lanes without weight divide by 1 and are then zeroed.
        const auto r = hn::Div(one, hn::IfThenElse(some, w, one));
        hn::StoreU(hn::IfThenElseZero(some, hn::Mul(hn::LoadU(df, sumU + j), r)), df, outX + j);
        hn::StoreU(hn::IfThenElseZero(some, hn::Mul(hn::LoadU(df, sumV + j), r)), df, outY + j);
    }
    dis::densifyNormalizeRowC(weights, sumU, sumV, outX, outY, width, grouped, j);
}

} // namespace HWY_NAMESPACE
} // namespace nocturnix_dis_search
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace nocturnix_dis_search {
HWY_EXPORT(PatchSums);
HWY_EXPORT(DensifyPatchRow);
HWY_EXPORT(DensifyNormalizeRow);
} // namespace nocturnix_dis_search

namespace dis {

void patchSumsVector(const uint8_t* p0, int stride0, const uint8_t* p1, int stride1, const int16_t* gx,
                     const int16_t* gy, int gradStride, const int32_t w[4], bool withGradients, PatchSums* out)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_dis_search::PatchSums)(p0, stride0, p1, stride1, gx, gy, gradStride, w,
                                                          withGradients, out);
}

void densifyPatchRowVector(const uint8_t* row0, const uint8_t* r0, const uint8_t* r1, int jBegin, int jEnd, float u,
                           float v, float fy, float maxX, float* weights, float* sumU, float* sumV)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_dis_search::DensifyPatchRow)(row0, r0, r1, jBegin, jEnd, u, v, fy, maxX, weights,
                                                                sumU, sumV);
}

void densifyNormalizeRowVector(const float* weights, const float* sumU, const float* sumV, float* outX, float* outY,
                               int width, int grouped)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_dis_search::DensifyNormalizeRow)(weights, sumU, sumV, outX, outY, width, grouped);
}

namespace {

using PatchSumsFn = void (*)(const uint8_t*, int, const uint8_t*, int, const int16_t*, const int16_t*, int,
                             const int32_t*, bool, PatchSums*);

struct Vec2 {
    float x;
    float y;
};

// Geometry of one tier's search, read once per stripe.
struct SearchTier {
    const zorpDISOpticalFlowImpl* f;
    int side, step, W, H, B, ws, hs;
    const uint8_t* i0;
    int stride0;
    const uint8_t* block;
    int strideBlock;
    const int16_t* gx;
    const int16_t* gy;
    int gradStride; // elements
    bool meanNorm;
    PatchSumsFn sums;
};

// Bilinear weights of the second image at vector (u, v) for the patch at pixel (i, j); returns
// the patch start in the bordered block.
const uint8_t* weightsAt(const SearchTier& t, int i, int j, Vec2 uv, float w[4])
{
    const float lo = static_cast<float>(t.B - t.side) + 1.0f;
    const float hiRow = static_cast<float>(t.H + t.B) - 1.0f;
    const float hiCol = static_cast<float>(t.W + t.B) - 1.0f;
    // NaN positions (from a diverged descent) clamp to the lower bound.
    float ri = (uv.y + static_cast<float>(i)) + static_cast<float>(t.B);
    float rj = (uv.x + static_cast<float>(j)) + static_cast<float>(t.B);
    ri = std::min(ri > lo ? ri : lo, hiRow);
    rj = std::min(rj > lo ? rj : lo, hiCol);
    // Both positions are at least lo > 0, where truncation is the floor.
    const int ii = static_cast<int>(ri), ij = static_cast<int>(rj);
    const float fi = static_cast<float>(ii), fj = static_cast<float>(ij);
    const float di = ri - fi, dj = rj - fj;
    const float ci = (fi + 1.0f) - ri, cj = (fj + 1.0f) - rj;
    w[0] = ci * cj;
    w[1] = ci * dj;
    w[2] = di * cj;
    w[3] = di * dj;
    return t.block + static_cast<ptrdiff_t>(ii) * t.strideBlock + ij;
}

void fixedWeights(const float w[4], int32_t out[4])
{
    for (int k = 0; k < 3; ++k) {
        out[k] = static_cast<int32_t>(static_cast<double>(w[k] * 2048.0f) + 0.5);
    }
    out[3] = std::max(2048 - out[0] - out[1] - out[2], 0);
}

// Cost of a candidate vector for patch (i, j).
float candidateCost(const SearchTier& t, int i, int j, Vec2 uv)
{
    float w[4];
    const uint8_t* p1 = weightsAt(t, i, j, uv, w);
    const uint8_t* p0 = t.i0 + static_cast<ptrdiff_t>(i) * t.stride0 + j;
    if (t.meanNorm) {
        int32_t fw[4];
        fixedWeights(w, fw);
        PatchSums s;
        t.sums(p0, t.stride0, p1, t.strideBlock, nullptr, nullptr, 0, fw, false, &s);
        return meanNormCost(s);
    }
    return plainPatchCostC(p0, t.stride0, p1, t.strideBlock, nullptr, nullptr, 0, w, false, nullptr, nullptr);
}

// One descent step at the current vector: the cost there and the two descent sums.
float patchMeanNormStep(const SearchTier& t, int i, int j, Vec2 uv, float sumX, float sumY, float* dux, float* duy)
{
    float w[4];
    const uint8_t* p1 = weightsAt(t, i, j, uv, w);
    const ptrdiff_t at = static_cast<ptrdiff_t>(i) * t.gradStride + j;
    const uint8_t* p0 = t.i0 + static_cast<ptrdiff_t>(i) * t.stride0 + j;
    if (!t.meanNorm) {
        return plainPatchCostC(p0, t.stride0, p1, t.strideBlock, t.gx + at, t.gy + at, t.gradStride, w, true, dux,
                               duy);
    }
    int32_t fw[4];
    fixedWeights(w, fw);
    PatchSums s;
    t.sums(p0, t.stride0, p1, t.strideBlock, t.gx + at, t.gy + at, t.gradStride, fw, true, &s);
    const int32_t m = s.s / 64;
    const float scale = 0.00048828125f; // 2^-11
    *dux = (static_cast<float>(s.sx) - static_cast<float>(m) * sumX) * scale;
    *duy = (static_cast<float>(s.sy) - static_cast<float>(m) * sumY) * scale;
    return meanNormCost(s);
}

template <typename T>
T* pixel(const ZImage* image, int row, int col)
{
    return reinterpret_cast<T*>(static_cast<uint8_t*>(image->data[0]) + static_cast<ptrdiff_t>(row) * image->stride[0]) +
           col;
}

bool patchInMask(const uint8_t* mask, int stride, int i, int j, int side)
{
    for (int r = 0; r < side; ++r) {
        const uint8_t* row = mask + static_cast<ptrdiff_t>(i + r) * stride + j;
        for (int c = 0; c < side; ++c) {
            if (row[c] != 0) {
                return true;
            }
        }
    }
    return false;
}

void searchStripe(const PatchSearchJob& job, const SearchTier& t, int stripe)
{
    const zorpDISOpticalFlowImpl& f = *t.f;
    auto* pfx = static_cast<float*>(job.patchFlowX->data[0]);
    auto* pfy = static_cast<float*>(job.patchFlowY->data[0]);
    const auto* sxx = static_cast<const int32_t*>(f.patchSumXX.data[0]);
    const auto* syy = static_cast<const int32_t*>(f.patchSumYY.data[0]);
    const auto* sxy = static_cast<const int32_t*>(f.patchSumXY.data[0]);
    const auto* sx = static_cast<const int32_t*>(f.patchSumX.data[0]);
    const auto* sy = static_cast<const int32_t*>(f.patchSumY.data[0]);
    uint8_t* map0 = static_cast<uint8_t*>(f.iterPosMap.data[0]);
    uint8_t* map1 = static_cast<uint8_t*>(f.iterNegMap.data[0]);
    const ZImage* initX = nullptr;
    const ZImage* initY = nullptr;
    if (!f.initFlowXPyr.empty() && job.tier >= 0 && static_cast<size_t>(job.tier) < f.initFlowXPyr.size() &&
        static_cast<size_t>(job.tier) < f.initFlowYPyr.size() && f.initFlowXPyr[job.tier].data[0] != nullptr &&
        f.initFlowYPyr[job.tier].data[0] != nullptr) {
        initX = &f.initFlowXPyr[job.tier];
        initY = &f.initFlowYPyr[job.tier];
    }
    // With a motion mask set, only patches that hold a set mask pixel are searched.
    const uint8_t* mask = nullptr;
    int maskStride = 0;
    if (f.refinement.maskEnabled != 0 && job.tier >= 0 && static_cast<size_t>(job.tier) < f.maskPyr.size() &&
        f.maskPyr[job.tier].data[0] != nullptr && f.maskPyr[job.tier].width == t.W && f.maskPyr[job.tier].height == t.H) {
        mask = static_cast<const uint8_t*>(f.maskPyr[job.tier].data[0]);
        maskStride = f.maskPyr[job.tier].stride[0];
    }
    const bool propagate = f.propagateSpatially != 0;
    if (job.passCount < 1 || map0 == nullptr || map1 == nullptr) {
        return;
    }
    int iterations = static_cast<int>(std::floor(static_cast<float>(f.GradientDescentIterations) /
                                                 static_cast<float>(job.passCount)));
    const int S = job.stripeSize;
    const int hs = t.hs, ws = t.ws;
    const long long first = std::min<long long>(static_cast<long long>(stripe) * S, hs);
    const long long last = std::min<long long>(static_cast<long long>(stripe + 1) * S, hs); // exclusive
    const int half = t.side / 2;
    for (int pass = 0; pass < job.passCount; ++pass) {
        const bool forward = (pass % 2) == 0;
        const int dir = forward ? 1 : -1;
        uint8_t* map = forward ? map0 : map1;
        if (f.capInnerIterations != 0) {
            const int cap = std::min(forward ? f.positiveIterCap : f.negativeIterCap, iterations);
            std::printf(forward ? "num_inner_iter postive direction: [%d] -> [%d]\n"
                                : "num_inner_iter negative direction: [%d] -> [%d]\n",
                        iterations, cap);
            iterations = cap;
        }
        const int isBegin = static_cast<int>(forward ? first : last - 1);
        const int isEnd = static_cast<int>(forward ? last : first - 1);
        const int jsBegin = forward ? 0 : ws - 1;
        const int jsEnd = forward ? ws : -1;
        for (int is = isBegin; is != isEnd; is += dir) {
            for (int js = jsBegin; js != jsEnd; js += dir) {
                const int p = is * ws + js;
                const int i = is * t.step;
                const int j = js * t.step;
                if (pass == 0) {
                    pfx[p] = *pixel<const float>(job.tierFlowX, i + half, j + half);
                    pfy[p] = *pixel<const float>(job.tierFlowY, i + half, j + half);
                }
                if (mask != nullptr && !patchInMask(mask, maskStride, i, j, t.side)) {
                    continue; // outside the motion mask the patch keeps its starting vector
                }
                Vec2 cur{pfx[p], pfy[p]};
                float best = 1e10f;
                if (initX != nullptr || propagate) {
                    best = candidateCost(t, i, j, cur);
                }
                auto consider = [&](Vec2 candidate) {
                    if (candidate.x == cur.x && candidate.y == cur.y) {
                        return; // same vector, same cost: a tie keeps the current vector
                    }
                    const float c = candidateCost(t, i, j, candidate);
                    if (c < best) {
                        best = c;
                        cur = candidate;
                    }
                };
                if (initX != nullptr) {
                    consider({*pixel<const float>(initX, i + half, j + half), *pixel<const float>(initY, i + half, j + half)});
                }
                if (propagate) {
                    if (js != jsBegin) {
                        consider({pfx[p - dir], pfy[p - dir]});
                    }
                    if (is != isBegin) {
                        consider({pfx[p - dir * ws], pfy[p - dir * ws]});
                    }
                }
                // Inverse-compositional descent with the patch's structure tensor.
                const float xx = static_cast<float>(sxx[p]);
                const float yy = static_cast<float>(syy[p]);
                const float xy = static_cast<float>(sxy[p]);
                float det = (xx * yy) - (xy * xy);
                if (std::fabs(det) < 0.001f) {
                    det = 0.001f;
                }
                const float a = yy / det;
                const float b = (-xy) / det;
                const float c = xx / det;
                const float gsx = static_cast<float>(sx[p]);
                const float gsy = static_cast<float>(sy[p]);
                Vec2 moved = cur;
                float prev = 1e10f;
                for (int iter = 0; iter < iterations; ++iter) {
                    float dux = 0.0f, duy = 0.0f;
                    const float cost = patchMeanNormStep(t, i, j, moved, gsx, gsy, &dux, &duy);
                    moved.x -= a * dux + b * duy;
                    moved.y -= b * dux + c * duy;
                    if (cost >= prev) {
                        map[p] = static_cast<uint8_t>((20 * iter) & 255);
                        break;
                    }
                    prev = cost;
                }
                // A descent that wandered farther than a patch side from where it started keeps
                // the chosen candidate.
                const double ex = static_cast<double>(moved.x) - cur.x;
                const double ey = static_cast<double>(moved.y) - cur.y;
                if (ex * ex + ey * ey <= static_cast<double>(t.side * t.side)) {
                    cur = moved;
                }
                pfx[p] = cur.x;
                pfy[p] = cur.y;
            }
        }
    }
}

} // namespace

void searchPatchStripe(const PatchSearchJob& job, const int range[2])
{
    if (job.owner == nullptr || job.patchFlowX == nullptr || job.tierImage0 == nullptr || job.tierImage1Ext == nullptr ||
        job.tierGradX == nullptr || job.tierGradY == nullptr || job.tierFlowX == nullptr || job.tierFlowY == nullptr ||
        job.patchFlowY == nullptr) {
        return;
    }
    const zorpDISOpticalFlowImpl& f = *job.owner;
    SearchTier t;
    t.f = &f;
    t.side = f.patchSide;
    t.step = f.patchStep;
    t.W = f.tierWidth;
    t.H = f.tierHeight;
    t.B = (job.tierImage1Ext->width - job.tierImage0->width) / 2;
    t.ws = f.patchColumns;
    t.hs = job.patchRowCount;
    t.i0 = static_cast<const uint8_t*>(job.tierImage0->data[0]);
    t.stride0 = job.tierImage0->stride[0];
    t.block = static_cast<const uint8_t*>(job.tierImage1Ext->data[0]);
    t.strideBlock = job.tierImage1Ext->stride[0];
    t.gx = static_cast<const int16_t*>(job.tierGradX->data[0]);
    t.gy = static_cast<const int16_t*>(job.tierGradY->data[0]);
    t.gradStride = job.tierGradX->stride[0] / 2;
    t.meanNorm = f.normalizePatchMean != 0;
    t.sums = patchSumsVector;
    // The search reads 8 x 8 patches with one more row and column for the interpolation; the
    // border must hold a patch at either clamped edge.
    if (t.side != 8 || t.step < 1 || t.W < t.side || t.H < t.side || t.B < t.side || t.ws < 1 || t.hs < 1 ||
        t.W != job.tierImage0->width || t.H != job.tierImage0->height || t.i0 == nullptr || t.block == nullptr ||
        t.gx == nullptr || t.gy == nullptr || job.patchFlowX->data[0] == nullptr || job.patchFlowY->data[0] == nullptr ||
        static_cast<long long>(t.ws) * t.hs > static_cast<long long>(job.patchFlowX->width) * job.patchFlowX->height) {
        return;
    }
    for (int stripe = std::max(range[0], 0); stripe < range[1] && stripe < job.stripeCount; ++stripe) {
        searchStripe(job, t, stripe);
    }
}

void densifyFlowStripe(const DensifyJob& job, const int range[2])
{
    if (job.owner == nullptr || job.tierFlowX == nullptr || job.tierFlowY == nullptr || job.patchFlowX == nullptr ||
        job.patchFlowY == nullptr || job.tierImage0 == nullptr || job.tierImage1 == nullptr) {
        return;
    }
    const zorpDISOpticalFlowImpl& f = *job.owner;
    const int side = f.patchSide, step = f.patchStep;
    const int W = f.tierWidth, H = job.tierRows, ws = f.patchColumns;
    if (side < 1 || step < 1 || W < side || H < side || ws < 1 || job.tierImage0->width != W ||
        job.tierImage0->height != H || job.tierImage1->width != W || job.tierImage1->height != H ||
        job.tierImage0->data[0] == nullptr || job.tierImage1->data[0] == nullptr || job.tierFlowX->data[0] == nullptr ||
        job.tierFlowY->data[0] == nullptr || job.patchFlowX->data[0] == nullptr || job.patchFlowY->data[0] == nullptr) {
        return;
    }
    const long long rowBegin = std::min<long long>(H, static_cast<long long>(job.stripeSize) * std::max(range[0], 0));
    const long long rowEnd = std::min<long long>(H, static_cast<long long>(job.stripeSize) * std::max(range[1], 0));
    if (rowBegin >= rowEnd) {
        return;
    }
    float* weights = static_cast<float*>(qelMemPoolAlloc(f.memPool, W * 4));
    float* sumU = static_cast<float*>(qelMemPoolAlloc(f.memPool, W * 4));
    float* sumV = static_cast<float*>(qelMemPoolAlloc(f.memPool, W * 4));
    if (weights == nullptr || sumU == nullptr || sumV == nullptr) {
        qel::logPtr(kFlowSourceFile, __LINE__, nullptr);
        qelMemPoolFree(f.memPool, weights);
        qelMemPoolFree(f.memPool, sumU);
        qelMemPoolFree(f.memPool, sumV);
        return;
    }
    const auto* pfx = static_cast<const float*>(job.patchFlowX->data[0]);
    const auto* pfy = static_cast<const float*>(job.patchFlowY->data[0]);
    const auto* i0 = static_cast<const uint8_t*>(job.tierImage0->data[0]);
    const auto* i1 = static_cast<const uint8_t*>(job.tierImage1->data[0]);
    const int s0 = job.tierImage0->stride[0], s1 = job.tierImage1->stride[0];
    const float maxX = static_cast<float>(W - 1) - 0.001f;
    const float maxY = static_cast<float>(H - 1) - 0.001f;

    // Patch rows covering a row: [is0, is1], replayed from row 0. A patch row enters at its
    // origin and leaves `side` rows later, except the last, which covers the rows below it too.
    int is0 = 0, is1 = -1;
    auto advance = [side, step](int at, int extent, int& lo, int& hi) {
        if (at % step == 0 && at + side <= extent) {
            ++hi;
        }
        if (at - side >= 0 && (at - side) % step == 0 && lo < hi) {
            ++lo;
        }
    };
    for (int i = 0; i < rowBegin; ++i) {
        advance(i, H, is0, is1);
    }
    // The same rule across a row: patch column js covers columns [js * step, js * step + side),
    // the last one up to the row's end. Visiting the patches in (is, js) order adds each pixel's
    // contributions in the order of the pixel-by-pixel rule.
    const int lastColumn = (W - side) / step; // the last patch column that fits
    for (int i = static_cast<int>(rowBegin); i < rowEnd; ++i) {
        advance(i, H, is0, is1);
        std::fill(weights, weights + W, 0.0f);
        std::fill(sumU, sumU + W, 0.0f);
        std::fill(sumV, sumV + W, 0.0f);
        const uint8_t* row0 = i0 + static_cast<ptrdiff_t>(i) * s0;
        for (int is = is0; is <= is1; ++is) {
            for (int js = 0; js <= lastColumn && js < ws; ++js) {
                const int p = is * ws + js;
                const float u = pfx[p], v = pfy[p];
                float y = static_cast<float>(i) + v;
                y = std::min(y > 0.0f ? y : 0.0f, maxY);
                const int yl = static_cast<int>(y);
                const float fy = y - static_cast<float>(yl);
                const uint8_t* r0 = i1 + static_cast<ptrdiff_t>(yl) * s1;
                const uint8_t* r1 = r0 + s1;
                const int jBegin = js * step;
                const int jEnd = js == lastColumn ? W : std::min(W, jBegin + side);
                // Columns also covered by an earlier patch column were given that one's
                // contribution first: the order per pixel stays js ascending.
                densifyPatchRowVector(row0, r0, r1, jBegin, jEnd, u, v, fy, maxX, weights, sumU, sumV);
            }
        }
        // Whole groups of four columns multiply by the reciprocal, the rest divide.
        const int grouped = W >= 4 ? ((W - 4) / 4 + 1) * 4 : 0;
        densifyNormalizeRowVector(weights, sumU, sumV, pixel<float>(job.tierFlowX, i, 0),
                                  pixel<float>(job.tierFlowY, i, 0), W, grouped);
    }
    qelMemPoolFree(f.memPool, weights);
    qelMemPoolFree(f.memPool, sumU);
    qelMemPoolFree(f.memPool, sumV);
}

} // namespace dis

#endif // HWY_ONCE
