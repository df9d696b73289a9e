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

namespace {

// Weight of one patch's vector at pixel j of a densified row: 1 / max(1, |interp - row0[j]|).
inline float densifyWeight(const uint8_t* row0, const uint8_t* r0, const uint8_t* r1, int j, float u, float fy,
                           float maxX)
{
    float x = static_cast<float>(j) + u;
    x = x > 0.0f ? x : 0.0f;
    x = maxX < x ? maxX : x;
    const int xl = static_cast<int>(x);
    const float fx = x - static_cast<float>(xl);
    const float interp = (((fx * fy) * r1[xl + 1] + ((1.0f - fx) * fy) * r1[xl]) + (fx * (1.0f - fy)) * r0[xl + 1]) +
                         ((1.0f - fx) * (1.0f - fy)) * r0[xl];
    const float e = std::fabs(interp - static_cast<float>(row0[j]));
    return 1.0f / (1.0f < e ? e : 1.0f);
}

} // namespace

void densifyPatchRowC(const uint8_t* row0, const uint8_t* r0, const uint8_t* r1, int jBegin, int jEnd, float u,
                      float v, float fy, float maxX, float* weights, float* sumU, float* sumV)
{
    for (int j = jBegin; j < jEnd; ++j) {
        const float weight = densifyWeight(row0, r0, r1, j, u, fy, maxX);
        weights[j] += weight;
        sumU[j] += weight * u;
        sumV[j] += weight * v;
    }
}

void densifySinglePatchRowC(const uint8_t* row0, const uint8_t* r0, const uint8_t* r1, int jBegin, int jEnd, float u,
                            float v, float fy, float maxX, int grouped, float* outX, float* outY)
{
    for (int j = jBegin; j < jEnd; ++j) {
        const float weight = densifyWeight(row0, r0, r1, j, u, fy, maxX);
        const float w = 0.0f + weight, su = 0.0f + weight * u, sv = 0.0f + weight * v;
        if (j < grouped) {
            const float r = w > 0.0f ? 1.0f / w : 0.0f;
            outX[j] = w > 0.0f ? su * r : 0.0f;
            outY[j] = w > 0.0f ? sv * r : 0.0f;
        } else {
            outX[j] = w > 0.0f ? su / w : 0.0f;
            outY[j] = w > 0.0f ? sv / w : 0.0f;
        }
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

namespace search_detail {

struct Vec2 {
    float x;
    float y;
};

// Geometry of one tier's search, read once per call.
struct SearchTier {
    const zorpDISOpticalFlowImpl* f;
    int side, step, W, H, B, ws, hs;
    float lo, hiRow, hiCol; // clamp bounds of the bilinear position in the bordered block
    const uint8_t* i0;
    int stride0;
    const uint8_t* block;
    int strideBlock;
    const int16_t* gx;
    const int16_t* gy;
    int gradStride; // elements
    bool meanNorm;
};

// Bilinear weights of the second image at vector (u, v) for the patch at pixel (i, j); returns
// the patch start in the bordered block.
inline const uint8_t* weightsAt(const SearchTier& t, int i, int j, Vec2 uv, float w[4])
{
    // NaN positions (from a diverged descent) clamp to the lower bound.
    float ri = (uv.y + static_cast<float>(i)) + static_cast<float>(t.B);
    float rj = (uv.x + static_cast<float>(j)) + static_cast<float>(t.B);
    ri = std::min(ri > t.lo ? ri : t.lo, t.hiRow);
    rj = std::min(rj > t.lo ? rj : t.lo, t.hiCol);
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

inline void fixedWeights(const float w[4], int32_t out[4])
{
    for (int k = 0; k < 3; ++k) {
        out[k] = static_cast<int32_t>(static_cast<double>(w[k] * 2048.0f) + 0.5);
    }
    out[3] = std::max(2048 - out[0] - out[1] - out[2], 0);
}

inline bool patchInMask(const uint8_t* mask, int stride, int i, int j, int side)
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

// Rows of one densification call.
struct DensifyRows {
    const float* pfx;
    const float* pfy;
    const uint8_t* i0;
    const uint8_t* i1;
    int s0, s1;
    float* outX;
    float* outY;
    int outXStride, outYStride; // elements
    int W, H, ws, side, step;
    int rowBegin, rowEnd;
    float* weights;
    float* sumU;
    float* sumV;
};

} // namespace search_detail

} // namespace dis

#endif // NOCTURNIX_DIS_PATCH_SEARCH_ONCE

HWY_BEFORE_NAMESPACE();
namespace nocturnix_dis_search {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

using dis::search_detail::SearchTier;
using dis::search_detail::Vec2;

#if HWY_TARGET != HWY_SCALAR
// Sum of d * g: |d * g| < 2^29, so each lane takes four products in 32 bits (`narrow`) before
// they are widened into `wide`.
template <class D>
HWY_INLINE void AccumulateGradient(D d, hn::Vec<D>& narrow, hn::Vec<hn::RepartitionToWide<D>>& wide, hn::Vec<D> dd,
                                   hn::Vec<D> g, int group)
{
    narrow = hn::Add(narrow, hn::Mul(dd, g));
    if (group % 4 == 3) {
        const hn::RepartitionToWide<D> d64;
        const hn::Half<D> dh;
        wide = hn::Add(wide, hn::Add(hn::PromoteTo(d64, hn::LowerHalf(dh, narrow)),
                                     hn::PromoteTo(d64, hn::UpperHalf(dh, narrow))));
        narrow = hn::Zero(d);
    }
}

// The 8 x 8 patch sums of patchSumsC over vectors of 4 or 8 int32 lanes (half a row or a row;
// 8 lanes also on 512-bit targets, where the shorter lane sums and loads were faster). The first image's terms 2048 p0 and the gradients are copied
// once per patch; the second image's rows are kept as pairs (p1(r, c), p1(r, c + 1)) of 16-bit
// lanes, rebuilt only when the patch start moves to another pixel, so that one pairwise
// multiply-add per row forms W00 p1(r, c) + W01 p1(r, c + 1). Squares go through 64-bit lanes;
// the gradient products are widened every four terms per lane, before they could leave 32 bits.
class PatchKernel {
public:
    using D = hn::CappedTag<int32_t, 8>;

    static bool usable()
    {
        const size_t n = hn::Lanes(D());
        return n == 4 || n == 8;
    }

    void setTemplate(const uint8_t* p0, int stride0)
    {
        const hn::CappedTag<int32_t, 8> d;
        const hn::Rebind<uint8_t, decltype(d)> d8;
        const int n = static_cast<int>(hn::Lanes(d));
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; c += n) {
                const auto v = hn::PromoteTo(d, hn::LoadU(d8, p0 + static_cast<ptrdiff_t>(r) * stride0 + c));
                hn::Store(hn::ShiftLeft<11>(v), d, t_ + r * 8 + c);
            }
        }
        gradientsSet_ = false;
    }

    void setGradients(const int16_t* gx, const int16_t* gy, int gradStride)
    {
        const hn::CappedTag<int16_t, 8> d;
        const int n = static_cast<int>(hn::Lanes(d));
        for (int r = 0; r < 8; ++r) {
            for (int c = 0; c < 8; c += n) {
                hn::Store(hn::LoadU(d, gx + static_cast<ptrdiff_t>(r) * gradStride + c), d, gx_ + r * 8 + c);
                hn::Store(hn::LoadU(d, gy + static_cast<ptrdiff_t>(r) * gradStride + c), d, gy_ + r * 8 + c);
            }
        }
        gradientsSet_ = true;
    }

    bool gradientsSet() const { return gradientsSet_; }

    // The second image's patch (9 rows of 9 pixels from p1); nothing to do when it starts where
    // the last one did.
    void setSource(const uint8_t* p1, int stride1)
    {
        if (p1 == source_) {
            return;
        }
        source_ = p1;
        const hn::CappedTag<uint32_t, 8> d;
        const hn::Rebind<uint8_t, decltype(d)> d8;
        const int n = static_cast<int>(hn::Lanes(d));
        for (int r = 0; r < 9; ++r) {
            const uint8_t* a = p1 + static_cast<ptrdiff_t>(r) * stride1;
            for (int c = 0; c < 8; c += n) {
                const auto left = hn::PromoteTo(d, hn::LoadU(d8, a + c));
                const auto right = hn::PromoteTo(d, hn::LoadU(d8, a + c + 1));
                hn::Store(hn::Or(left, hn::ShiftLeft<16>(right)), d, pairs_ + r * 8 + c);
            }
        }
    }

    void forgetSource() { source_ = nullptr; }

    // s and q, and with kGradients sx and sy; with kKeep the differences d go to `keep` (64
    // entries) for gradientSums.
    template <bool kGradients, bool kKeep>
    HWY_INLINE void sums(const int32_t w[4], dis::PatchSums* out, int32_t* keep) const
    {
        const D d;
        const hn::RebindToUnsigned<D> du;
        const hn::Repartition<int16_t, D> d16;
        const hn::RepartitionToWide<decltype(du)> du64;
        const hn::Rebind<int16_t, D> dg;
        const int n = static_cast<int>(hn::Lanes(d));
        const auto wTop = hn::BitCast(d16, hn::Set(du, static_cast<uint32_t>(w[0]) | (static_cast<uint32_t>(w[1]) << 16)));
        const auto wBottom =
            hn::BitCast(d16, hn::Set(du, static_cast<uint32_t>(w[2]) | (static_cast<uint32_t>(w[3]) << 16)));
        const hn::RepartitionToWide<D> d64;
        const auto half = hn::Set(du64, 1024);
        auto sAcc = hn::Zero(d);
        auto qAcc = hn::Zero(du64);
        auto x32 = hn::Zero(d), y32 = hn::Zero(d);
        auto x64 = hn::Zero(d64), y64 = hn::Zero(d64);
#pragma GCC unroll 16
        for (int k = 0; k < 64; k += n) {
            // Pixel k of the patch in row-major order: its pair row starts at pairs_ + k, the
            // pair of the row below 8 entries later.
            const auto top = hn::BitCast(d16, hn::LoadU(du, pairs_ + k));
            const auto bottom = hn::BitCast(d16, hn::LoadU(du, pairs_ + k + 8));
            auto odd = hn::Zero(d);
            auto even = hn::ReorderWidenMulAccumulate(d, top, wTop, hn::Zero(d), odd);
            even = hn::ReorderWidenMulAccumulate(d, bottom, wBottom, even, odd);
            const auto dd = hn::Sub(hn::RearrangeToOddPlusEven(even, odd), hn::Load(d, t_ + k));
            if (kKeep) {
                hn::Store(dd, d, keep + k);
            }
            sAcc = hn::Add(sAcc, dd);
            const auto sqEven = hn::BitCast(du64, hn::MulEven(dd, dd));
            const auto ddOdd = hn::BitCast(d, hn::ShiftRight<32>(hn::BitCast(du64, dd)));
            const auto sqOdd = hn::BitCast(du64, hn::MulEven(ddOdd, ddOdd));
            qAcc = hn::Add(qAcc, hn::Add(hn::ShiftRight<11>(hn::Add(sqEven, half)),
                                         hn::ShiftRight<11>(hn::Add(sqOdd, half))));
            if (kGradients) {
                AccumulateGradient(d, x32, x64, dd, hn::PromoteTo(d, hn::Load(dg, gx_ + k)), k / n);
                AccumulateGradient(d, y32, y64, dd, hn::PromoteTo(d, hn::Load(dg, gy_ + k)), k / n);
            }
        }
        out->s = hn::GetLane(hn::SumOfLanes(d, sAcc));
        out->q = static_cast<int64_t>(hn::GetLane(hn::SumOfLanes(du64, qAcc)));
        if (kGradients) {
            out->sx = hn::GetLane(hn::SumOfLanes(d64, x64));
            out->sy = hn::GetLane(hn::SumOfLanes(d64, y64));
        }
    }

    // sx and sy from differences kept by sums.
    HWY_INLINE void gradientSums(const int32_t* kept, dis::PatchSums* out) const
    {
        const D d;
        const hn::Rebind<int16_t, D> dg;
        const hn::RepartitionToWide<D> d64;
        const int n = static_cast<int>(hn::Lanes(d));
        auto x32 = hn::Zero(d), y32 = hn::Zero(d);
        auto x64 = hn::Zero(d64), y64 = hn::Zero(d64);
#pragma GCC unroll 16
        for (int k = 0; k < 64; k += n) {
            const auto dd = hn::Load(d, kept + k);
            AccumulateGradient(d, x32, x64, dd, hn::PromoteTo(d, hn::Load(dg, gx_ + k)), k / n);
            AccumulateGradient(d, y32, y64, dd, hn::PromoteTo(d, hn::Load(dg, gy_ + k)), k / n);
        }
        out->sx = hn::GetLane(hn::SumOfLanes(d64, x64));
        out->sy = hn::GetLane(hn::SumOfLanes(d64, y64));
    }

private:
    HWY_ALIGN int32_t t_[64];
    HWY_ALIGN int16_t gx_[64];
    HWY_ALIGN int16_t gy_[64];
    HWY_ALIGN uint32_t pairs_[9 * 8];
    const uint8_t* source_ = nullptr;
    bool gradientsSet_ = false;
};

#endif // HWY_TARGET != HWY_SCALAR

void PatchSums(const uint8_t* p0, int stride0, const uint8_t* p1, int stride1, const int16_t* gx, const int16_t* gy,
               int gradStride, const int32_t w[4], bool withGradients, dis::PatchSums* out)
{
#if HWY_TARGET == HWY_SCALAR
    dis::patchSumsC(p0, stride0, p1, stride1, gx, gy, gradStride, w, withGradients, out);
#else
    if (!PatchKernel::usable()) {
        dis::patchSumsC(p0, stride0, p1, stride1, gx, gy, gradStride, w, withGradients, out);
        return;
    }
    PatchKernel k;
    k.setTemplate(p0, stride0);
    if (withGradients) {
        k.setGradients(gx, gy, gradStride);
    }
    k.setSource(p1, stride1);
    if (withGradients) {
        k.sums<true, false>(w, out, nullptr);
    } else {
        k.sums<false, false>(w, out, nullptr);
        out->sx = out->sy = 0;
    }
#endif
}

// Patch sums of the search through the plain scalar reference. Two candidate slots remember
// where their costs were taken, so that the first descent step at the chosen candidate can ask
// for that candidate's gradient sums.
class ScalarSums {
public:
    void setPatch(const uint8_t* p0, int stride0, const int16_t* gx, const int16_t* gy, int gradStride)
    {
        p0_ = p0;
        stride0_ = stride0;
        gx_ = gx;
        gy_ = gy;
        gradStride_ = gradStride;
    }
    void cost(const uint8_t* p1, int stride1, const int32_t w[4], int slot, dis::PatchSums* out)
    {
        slots_[slot] = {p1, stride1, {w[0], w[1], w[2], w[3]}};
        dis::patchSumsC(p0_, stride0_, p1, stride1, gx_, gy_, gradStride_, w, false, out);
    }
    void step(const uint8_t* p1, int stride1, const int32_t w[4], dis::PatchSums* out)
    {
        dis::patchSumsC(p0_, stride0_, p1, stride1, gx_, gy_, gradStride_, w, true, out);
    }
    void gradientsOf(int slot, dis::PatchSums* out)
    {
        dis::PatchSums full;
        step(slots_[slot].p1, slots_[slot].stride1, slots_[slot].w, &full);
        out->sx = full.sx;
        out->sy = full.sy;
    }

private:
    struct Slot {
        const uint8_t* p1;
        int stride1;
        int32_t w[4];
    };
    const uint8_t* p0_ = nullptr;
    int stride0_ = 0;
    const int16_t* gx_ = nullptr;
    const int16_t* gy_ = nullptr;
    int gradStride_ = 0;
    Slot slots_[2] = {};
};

#if HWY_TARGET != HWY_SCALAR
// Patch sums of the search through PatchKernel: the patch's own terms are copied once per
// patch (gradients only once a descent step needs them), and each candidate slot keeps the
// differences d of its cost, from which the first descent step forms the gradient sums.
class VectorSums {
public:
    void setPatch(const uint8_t* p0, int stride0, const int16_t* gx, const int16_t* gy, int gradStride)
    {
        kernel_.setTemplate(p0, stride0);
        gx_ = gx;
        gy_ = gy;
        gradStride_ = gradStride;
    }
    void cost(const uint8_t* p1, int stride1, const int32_t w[4], int slot, dis::PatchSums* out)
    {
        kernel_.setSource(p1, stride1);
        kernel_.sums<false, true>(w, out, kept_[slot]);
    }
    void step(const uint8_t* p1, int stride1, const int32_t w[4], dis::PatchSums* out)
    {
        gradients();
        kernel_.setSource(p1, stride1);
        kernel_.sums<true, false>(w, out, nullptr);
    }
    void gradientsOf(int slot, dis::PatchSums* out)
    {
        gradients();
        kernel_.gradientSums(kept_[slot], out);
    }

private:
    void gradients()
    {
        if (!kernel_.gradientsSet()) {
            kernel_.setGradients(gx_, gy_, gradStride_);
        }
    }
    PatchKernel kernel_;
    HWY_ALIGN int32_t kept_[2][64];
    const int16_t* gx_ = nullptr;
    const int16_t* gy_ = nullptr;
    int gradStride_ = 0;
};
#endif // HWY_TARGET != HWY_SCALAR

template <typename T>
T* pixel(const ZImage* image, int row, int col)
{
    return reinterpret_cast<T*>(static_cast<uint8_t*>(image->data[0]) + static_cast<ptrdiff_t>(row) * image->stride[0]) +
           col;
}

// The search of one stripe: candidates, descent and acceptance for every patch of every pass.
template <class Sums>
void SearchStripe(const dis::PatchSearchJob& job, const SearchTier& t, int stripe, Sums& sums)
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
    const float scale = 0.00048828125f; // 2^-11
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
                if (mask != nullptr && !dis::search_detail::patchInMask(mask, maskStride, i, j, t.side)) {
                    continue; // outside the motion mask the patch keeps its starting vector
                }
                const uint8_t* p0 = t.i0 + static_cast<ptrdiff_t>(i) * t.stride0 + j;
                const ptrdiff_t at = static_cast<ptrdiff_t>(i) * t.gradStride + j;
                if (t.meanNorm) {
                    sums.setPatch(p0, t.stride0, t.gx + at, t.gy + at, t.gradStride);
                }
                // Cost of a candidate vector; its sums go to `kept`, its differences to `slot`.
                auto cost = [&](Vec2 uv, int slot, dis::PatchSums* kept) {
                    float w[4];
                    const uint8_t* p1 = dis::search_detail::weightsAt(t, i, j, uv, w);
                    if (!t.meanNorm) {
                        return dis::plainPatchCostC(p0, t.stride0, p1, t.strideBlock, nullptr, nullptr, 0, w, false,
                                                    nullptr, nullptr);
                    }
                    int32_t fw[4];
                    dis::search_detail::fixedWeights(w, fw);
                    sums.cost(p1, t.strideBlock, fw, slot, kept);
                    return dis::meanNormCost(*kept);
                };
                Vec2 cur{pfx[p], pfy[p]};
                float best = 1e10f;
                // The chosen candidate's sums when its cost was taken: the first descent step
                // starts there and needs only its gradient sums.
                bool bestKnown = false;
                int bestSlot = 0;
                dis::PatchSums bestSums{};
                if (initX != nullptr || propagate) {
                    best = cost(cur, bestSlot, &bestSums);
                    bestKnown = true;
                }
                auto consider = [&](Vec2 candidate) {
                    if (candidate.x == cur.x && candidate.y == cur.y) {
                        return; // same vector, same cost: a tie keeps the current vector
                    }
                    dis::PatchSums candidateSums;
                    const float c = cost(candidate, 1 - bestSlot, &candidateSums);
                    if (c < best) {
                        best = c;
                        cur = candidate;
                        bestSlot = 1 - bestSlot;
                        bestSums = candidateSums;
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
                    float dux = 0.0f, duy = 0.0f, stepCost = 0.0f;
                    if (t.meanNorm) {
                        dis::PatchSums s;
                        if (iter == 0 && bestKnown) {
                            // The step at the chosen candidate: its cost and sums are known.
                            s = bestSums;
                            sums.gradientsOf(bestSlot, &s);
                        } else {
                            float w[4];
                            const uint8_t* p1 = dis::search_detail::weightsAt(t, i, j, moved, w);
                            int32_t fw[4];
                            dis::search_detail::fixedWeights(w, fw);
                            sums.step(p1, t.strideBlock, fw, &s);
                        }
                        const int32_t m = s.s / 64;
                        dux = (static_cast<float>(s.sx) - static_cast<float>(m) * gsx) * scale;
                        duy = (static_cast<float>(s.sy) - static_cast<float>(m) * gsy) * scale;
                        stepCost = dis::meanNormCost(s);
                    } else {
                        float w[4];
                        const uint8_t* p1 = dis::search_detail::weightsAt(t, i, j, moved, w);
                        stepCost = dis::plainPatchCostC(p0, t.stride0, p1, t.strideBlock, t.gx + at, t.gy + at,
                                                        t.gradStride, w, true, &dux, &duy);
                    }
                    moved.x -= a * dux + b * duy;
                    moved.y -= b * dux + c * duy;
                    if (stepCost >= prev) {
                        map[p] = static_cast<uint8_t>((20 * iter) & 255);
                        break;
                    }
                    prev = stepCost;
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

void SearchStripes(const dis::PatchSearchJob& job, const SearchTier& t, int begin, int end, bool reference)
{
#if HWY_TARGET == HWY_SCALAR
    reference = true;
#else
    reference = reference || !PatchKernel::usable();
#endif
    if (reference) {
        ScalarSums sums;
        for (int stripe = begin; stripe < end; ++stripe) {
            SearchStripe(job, t, stripe, sums);
        }
        return;
    }
#if HWY_TARGET != HWY_SCALAR
    VectorSums sums;
    for (int stripe = begin; stripe < end; ++stripe) {
        SearchStripe(job, t, stripe, sums);
    }
#endif
}

alignas(64) constexpr int32_t kLaneOffsets[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

using DensifyTag = hn::CappedTag<float, 8>;

// One patch's view of a densified row: the first image's row, the second image's rows r0 and r1
// at the patch's vertical position with the row weight fy, and its horizontal flow u.
struct DensifyPatch {
    const uint8_t* row0;
    const uint8_t* r0;
    const uint8_t* r1;
    float u;
    float fy;
    float maxX;
};

// Weights of the patch's vector at the pixels j ... j + lanes - 1 (densifyWeight).
HWY_INLINE hn::Vec<DensifyTag> DensifyWeights(const DensifyPatch& patch, int j)
{
    const DensifyTag df;
    const hn::RebindToSigned<DensifyTag> di;
    const hn::Rebind<uint8_t, decltype(di)> d8;
    auto load8 = [&](const uint8_t* p) { return hn::ConvertTo(df, hn::PromoteTo(di, hn::LoadU(d8, p))); };
    const auto zero = hn::Zero(df), one = hn::Set(df, 1.0f);
    const auto fy = hn::Set(df, patch.fy), cfy = hn::Sub(one, fy), maxX = hn::Set(df, patch.maxX);
    // Lane offsets from memory: a vector built lane by lane on the stack would stall the load
    // that reads it back.
    const auto offsets = hn::LoadU(di, kLaneOffsets);
    auto x = hn::Add(hn::ConvertTo(df, hn::Add(hn::Set(di, j), offsets)), hn::Set(df, patch.u));
    x = hn::IfThenElse(hn::Gt(x, zero), x, zero);
    x = hn::IfThenElse(hn::Lt(maxX, x), maxX, x);
    const auto xi = hn::ConvertTo(di, x);
    const auto fx = hn::Sub(x, hn::ConvertTo(df, xi));
    const int firstColumn = hn::GetLane(xi);
    hn::Vec<DensifyTag> v00, v01, v10, v11;
    if (hn::AllTrue(di, hn::Eq(xi, hn::Add(hn::Set(di, firstColumn), offsets)))) {
        // Consecutive source columns (the common case): plain loads.
        v00 = load8(patch.r0 + firstColumn);
        v01 = load8(patch.r0 + firstColumn + 1);
        v10 = load8(patch.r1 + firstColumn);
        v11 = load8(patch.r1 + firstColumn + 1);
    } else {
        HWY_ALIGN int32_t xl[16];
        HWY_ALIGN float p00[16], p01[16], p10[16], p11[16];
        hn::Store(xi, di, xl);
        for (int k = 0; k < static_cast<int>(hn::Lanes(df)); ++k) {
            const int c = xl[k];
            p00[k] = patch.r0[c];
            p01[k] = patch.r0[c + 1];
            p10[k] = patch.r1[c];
            p11[k] = patch.r1[c + 1];
        }
        v00 = hn::Load(df, p00);
        v01 = hn::Load(df, p01);
        v10 = hn::Load(df, p10);
        v11 = hn::Load(df, p11);
    }
    const auto cfx = hn::Sub(one, fx);
    const auto interp = hn::Add(hn::Add(hn::Add(hn::Mul(hn::Mul(fx, fy), v11), hn::Mul(hn::Mul(cfx, fy), v10)),
                                        hn::Mul(hn::Mul(fx, cfy), v01)),
                                hn::Mul(hn::Mul(cfx, cfy), v00));
    const auto e = hn::Abs(hn::Sub(interp, load8(patch.row0 + j)));
    return hn::Div(one, hn::IfThenElse(hn::Lt(one, e), e, one));
}

// Contributions of one patch to the pixels [jBegin, jEnd) of a densified row (densifyPatchRowC).
HWY_INLINE void DensifySegment(const uint8_t* row0, const uint8_t* r0, const uint8_t* r1, int jBegin, int jEnd,
                               float u, float v, float fy, float maxX, float* weights, float* sumU, float* sumV)
{
    const DensifyTag df;
    const DensifyPatch patch{row0, r0, r1, u, fy, maxX};
    const int n = static_cast<int>(hn::Lanes(df));
    const auto uv = hn::Set(df, u), vv = hn::Set(df, v);
    int j = jBegin;
    for (; j + n <= jEnd; j += n) {
        const auto weight = DensifyWeights(patch, j);
        hn::StoreU(hn::Add(hn::LoadU(df, weights + j), weight), df, weights + j);
        hn::StoreU(hn::Add(hn::LoadU(df, sumU + j), hn::Mul(weight, uv)), df, sumU + j);
        hn::StoreU(hn::Add(hn::LoadU(df, sumV + j), hn::Mul(weight, vv)), df, sumV + j);
    }
    if (j < jEnd) {
        dis::densifyPatchRowC(row0, r0, r1, j, jEnd, u, v, fy, maxX, weights, sumU, sumV);
    }
}

// Flow of the pixels j ... j + lanes() - 1 that one patch alone covers, from its weights there:
// the sums start from zero and are multiplied by the reciprocal of the weight sum.
HWY_INLINE void StoreSinglePatchFlow(hn::Vec<DensifyTag> weight, float u, float v, int j, float* outX, float* outY)
{
    const DensifyTag df;
    const auto zero = hn::Zero(df), one = hn::Set(df, 1.0f);
    const auto w = hn::Add(zero, weight);
    const auto some = hn::Gt(w, zero);
    const auto r = hn::Div(one, hn::IfThenElse(some, w, one));
    hn::StoreU(hn::IfThenElseZero(some, hn::Mul(hn::Add(zero, hn::Mul(weight, hn::Set(df, u))), r)), df, outX + j);
    hn::StoreU(hn::IfThenElseZero(some, hn::Mul(hn::Add(zero, hn::Mul(weight, hn::Set(df, v))), r)), df, outY + j);
}

// The pixels [jBegin, jEnd) of a row that this patch alone covers (densifySinglePatchRowC).
HWY_INLINE void DensifySinglePatch(const uint8_t* row0, const uint8_t* r0, const uint8_t* r1, int jBegin, int jEnd,
                                   float u, float v, float fy, float maxX, int grouped, float* outX, float* outY)
{
    const DensifyPatch patch{row0, r0, r1, u, fy, maxX};
    const int n = static_cast<int>(hn::Lanes(DensifyTag()));
    const int vectorEnd = std::min(jEnd, grouped);
    int j = jBegin;
    for (; j + n <= vectorEnd; j += n) {
        StoreSinglePatchFlow(DensifyWeights(patch, j), u, v, j, outX, outY);
    }
    if (j < jEnd) {
        dis::densifySinglePatchRowC(row0, r0, r1, j, jEnd, u, v, fy, maxX, grouped, outX, outY);
    }
}

void DensifyPatchRow(const uint8_t* row0, const uint8_t* r0, const uint8_t* r1, int jBegin, int jEnd, float u, float v,
                     float fy, float maxX, float* weights, float* sumU, float* sumV)
{
    DensifySegment(row0, r0, r1, jBegin, jEnd, u, v, fy, maxX, weights, sumU, sumV);
}

void DensifySinglePatchRow(const uint8_t* row0, const uint8_t* r0, const uint8_t* r1, int jBegin, int jEnd, float u,
                           float v, float fy, float maxX, int grouped, float* outX, float* outY)
{
    DensifySinglePatch(row0, r0, r1, jBegin, jEnd, u, v, fy, maxX, grouped, outX, outY);
}

// End of a densified row (densifyNormalizeRowC).
HWY_INLINE void NormalizeRow(const float* weights, const float* sumU, const float* sumV, float* outX, float* outY,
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

void DensifyNormalizeRow(const float* weights, const float* sumU, const float* sumV, float* outX, float* outY,
                         int width, int grouped)
{
    NormalizeRow(weights, sumU, sumV, outX, outY, width, grouped);
}

// The rows [rowBegin, rowEnd) of a densification, each from the patch rows covering it.
void Densify(const dis::search_detail::DensifyRows& job)
{
    const int side = job.side, step = job.step, W = job.W, H = job.H, ws = job.ws;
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
    for (int i = 0; i < job.rowBegin; ++i) {
        advance(i, H, is0, is1);
    }
    // The same rule across a row: patch column js covers columns [js * step, js * step + side),
    // the last one up to the row's end. Visiting the patches in (is, js) order adds each pixel's
    // contributions in the order of the pixel-by-pixel rule.
    const int lastColumn = (W - side) / step; // the last patch column that fits
    // Whole groups of four columns multiply by the reciprocal, the rest divide.
    const int grouped = W >= 4 ? ((W - 4) / 4 + 1) * 4 : 0;
    // With the step equal to the side the patch columns tile the row; a row inside one patch
    // row then takes each pixel's vector from one patch.
    const bool tiles = step == side && ws == lastColumn + 1;
    for (int i = job.rowBegin; i < job.rowEnd; ++i) {
        advance(i, H, is0, is1);
        float* outX = job.outX + static_cast<ptrdiff_t>(i) * job.outXStride;
        float* outY = job.outY + static_cast<ptrdiff_t>(i) * job.outYStride;
        const uint8_t* row0 = job.i0 + static_cast<ptrdiff_t>(i) * job.s0;
        if (tiles && is0 == is1) {
            // Second-image rows and row weight of patch column js.
            auto rowsOf = [&](int js, const uint8_t*& r0, float& fy) {
                float y = static_cast<float>(i) + job.pfy[is0 * ws + js];
                y = std::min(y > 0.0f ? y : 0.0f, maxY);
                const int yl = static_cast<int>(y);
                fy = y - static_cast<float>(yl);
                r0 = job.i1 + static_cast<ptrdiff_t>(yl) * job.s1;
            };
            int js = 0;
            // Two patches of one vector each side by side, so that their divisions overlap.
            if (side == static_cast<int>(hn::Lanes(DensifyTag()))) {
                for (; js + 1 < lastColumn && (js + 2) * step <= grouped; js += 2) {
                    const float* pu = job.pfx + is0 * ws + js;
                    const float* pv = job.pfy + is0 * ws + js;
                    const uint8_t *ra, *rb;
                    float fa, fb;
                    rowsOf(js, ra, fa);
                    rowsOf(js + 1, rb, fb);
                    const DensifyPatch a{row0, ra, ra + job.s1, pu[0], fa, maxX};
                    const DensifyPatch b{row0, rb, rb + job.s1, pu[1], fb, maxX};
                    const int ja = js * step, jb = ja + step;
                    const auto wa = DensifyWeights(a, ja);
                    const auto wb = DensifyWeights(b, jb);
                    StoreSinglePatchFlow(wa, pu[0], pv[0], ja, outX, outY);
                    StoreSinglePatchFlow(wb, pu[1], pv[1], jb, outX, outY);
                }
            }
            for (; js <= lastColumn; ++js) {
                const uint8_t* r0;
                float fy;
                rowsOf(js, r0, fy);
                const int jBegin = js * step;
                const int jEnd = js == lastColumn ? W : jBegin + side;
                DensifySinglePatch(row0, r0, r0 + job.s1, jBegin, jEnd, job.pfx[is0 * ws + js], job.pfy[is0 * ws + js],
                                   fy, maxX, grouped, outX, outY);
            }
            continue;
        }
        std::fill(job.weights, job.weights + W, 0.0f);
        std::fill(job.sumU, job.sumU + W, 0.0f);
        std::fill(job.sumV, job.sumV + W, 0.0f);
        for (int is = is0; is <= is1; ++is) {
            for (int js = 0; js <= lastColumn && js < ws; ++js) {
                const int p = is * ws + js;
                const float u = job.pfx[p], v = job.pfy[p];
                float y = static_cast<float>(i) + v;
                y = std::min(y > 0.0f ? y : 0.0f, maxY);
                const int yl = static_cast<int>(y);
                const float fy = y - static_cast<float>(yl);
                const uint8_t* r0 = job.i1 + static_cast<ptrdiff_t>(yl) * job.s1;
                const uint8_t* r1 = r0 + job.s1;
                const int jBegin = js * step;
                const int jEnd = js == lastColumn ? W : std::min(W, jBegin + side);
                // Columns also covered by an earlier patch column were given that one's
                // contribution first: the order per pixel stays js ascending.
                DensifySegment(row0, r0, r1, jBegin, jEnd, u, v, fy, maxX, job.weights, job.sumU, job.sumV);
            }
        }
        NormalizeRow(job.weights, job.sumU, job.sumV, outX, outY, W, grouped);
    }
}

} // namespace HWY_NAMESPACE
} // namespace nocturnix_dis_search
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace nocturnix_dis_search {
HWY_EXPORT(PatchSums);
HWY_EXPORT(DensifyPatchRow);
HWY_EXPORT(DensifySinglePatchRow);
HWY_EXPORT(DensifyNormalizeRow);
HWY_EXPORT(SearchStripes);
HWY_EXPORT(Densify);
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

void densifySinglePatchRowVector(const uint8_t* row0, const uint8_t* r0, const uint8_t* r1, int jBegin, int jEnd,
                                 float u, float v, float fy, float maxX, int grouped, float* outX, float* outY)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_dis_search::DensifySinglePatchRow)(row0, r0, r1, jBegin, jEnd, u, v, fy, maxX,
                                                                      grouped, outX, outY);
}

void densifyNormalizeRowVector(const float* weights, const float* sumU, const float* sumV, float* outX, float* outY,
                               int width, int grouped)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_dis_search::DensifyNormalizeRow)(weights, sumU, sumV, outX, outY, width, grouped);
}

namespace {

void searchStripes(const PatchSearchJob& job, const int range[2], bool reference)
{
    if (job.owner == nullptr || job.patchFlowX == nullptr || job.tierImage0 == nullptr || job.tierImage1Ext == nullptr ||
        job.tierGradX == nullptr || job.tierGradY == nullptr || job.tierFlowX == nullptr || job.tierFlowY == nullptr ||
        job.patchFlowY == nullptr) {
        return;
    }
    const zorpDISOpticalFlowImpl& f = *job.owner;
    search_detail::SearchTier t;
    t.f = &f;
    t.side = f.patchSide;
    t.step = f.patchStep;
    t.W = f.tierWidth;
    t.H = f.tierHeight;
    t.B = (job.tierImage1Ext->width - job.tierImage0->width) / 2;
    t.ws = f.patchColumns;
    t.hs = job.patchRowCount;
    t.lo = static_cast<float>(t.B - t.side) + 1.0f;
    t.hiRow = static_cast<float>(t.H + t.B) - 1.0f;
    t.hiCol = static_cast<float>(t.W + t.B) - 1.0f;
    t.i0 = static_cast<const uint8_t*>(job.tierImage0->data[0]);
    t.stride0 = job.tierImage0->stride[0];
    t.block = static_cast<const uint8_t*>(job.tierImage1Ext->data[0]);
    t.strideBlock = job.tierImage1Ext->stride[0];
    t.gx = static_cast<const int16_t*>(job.tierGradX->data[0]);
    t.gy = static_cast<const int16_t*>(job.tierGradY->data[0]);
    t.gradStride = job.tierGradX->stride[0] / 2;
    t.meanNorm = f.normalizePatchMean != 0;
    // The search reads 8 x 8 patches with one more row and column for the interpolation; the
    // border must hold a patch at either clamped edge.
    if (t.side != 8 || t.step < 1 || t.W < t.side || t.H < t.side || t.B < t.side || t.ws < 1 || t.hs < 1 ||
        t.W != job.tierImage0->width || t.H != job.tierImage0->height || t.i0 == nullptr || t.block == nullptr ||
        t.gx == nullptr || t.gy == nullptr || job.patchFlowX->data[0] == nullptr || job.patchFlowY->data[0] == nullptr ||
        static_cast<long long>(t.ws) * t.hs > static_cast<long long>(job.patchFlowX->width) * job.patchFlowX->height) {
        return;
    }
    const int begin = std::max(range[0], 0);
    const int end = std::min(range[1], job.stripeCount);
    if (begin < end) {
        HWY_DYNAMIC_DISPATCH(nocturnix_dis_search::SearchStripes)(job, t, begin, end, reference);
    }
}

} // namespace

void searchPatchStripe(const PatchSearchJob& job, const int range[2]) { searchStripes(job, range, false); }

void searchPatchStripeScalar(const PatchSearchJob& job, const int range[2]) { searchStripes(job, range, true); }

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
    search_detail::DensifyRows rows;
    rows.pfx = static_cast<const float*>(job.patchFlowX->data[0]);
    rows.pfy = static_cast<const float*>(job.patchFlowY->data[0]);
    rows.i0 = static_cast<const uint8_t*>(job.tierImage0->data[0]);
    rows.i1 = static_cast<const uint8_t*>(job.tierImage1->data[0]);
    rows.s0 = job.tierImage0->stride[0];
    rows.s1 = job.tierImage1->stride[0];
    rows.outX = static_cast<float*>(job.tierFlowX->data[0]);
    rows.outY = static_cast<float*>(job.tierFlowY->data[0]);
    rows.outXStride = job.tierFlowX->stride[0] / 4;
    rows.outYStride = job.tierFlowY->stride[0] / 4;
    rows.W = W;
    rows.H = H;
    rows.ws = ws;
    rows.side = side;
    rows.step = step;
    rows.rowBegin = static_cast<int>(rowBegin);
    rows.rowEnd = static_cast<int>(rowEnd);
    rows.weights = weights;
    rows.sumU = sumU;
    rows.sumV = sumV;
    HWY_DYNAMIC_DISPATCH(nocturnix_dis_search::Densify)(rows);
    qelMemPoolFree(f.memPool, weights);
    qelMemPoolFree(f.memPool, sumU);
    qelMemPoolFree(f.memPool, sumV);
}

} // namespace dis

#endif // HWY_ONCE
