// Vector twins of the float box blur row kernels (qel_boxblurV1.cpp), written once with Highway
// and dispatched at run time. Each group of four pixels forms the reference's partial sums
// g0 .. g3 with the same additions in the same order (no contraction), and the running total
// is carried from group to group as in the scalar loop; the edges and the remainder run the
// scalar steps.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imgproc/qel_boxblurV1_simd.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"

#include "imgproc/qel_boxblurV1.h"

HWY_BEFORE_NAMESPACE();
namespace qel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
void BoxFloatAdd(float* S, const float* row, int w, int r) { qelBoxFloatRowSumsAdd(S, row, w, r); }
void BoxFloatMove(float* S, const float* in, const float* out, int w, int r)
{
    qelBoxFloatRowSumsMove(S, in, out, w, r);
}
void BoxFloatOut(const float* S, float* dst, int w, int n, float q) { qelBoxFloatOutRow(S, dst, w, n, q); }
#else

using D4 = hn::FixedTag<float, 4>;
using V4 = hn::Vec<D4>;

// g = (x0, x1 + x0, x0 + (x2 + x1), x0 + (x1 + (x3 + x2))). Lanes 0 and 1 may carry an extra
// + 0, which can only turn -0 into +0; they are only added to the running total, which is
// never -0 (it starts at +0), so the sums are the same.
inline V4 groupSums(V4 v)
{
    const D4 d;
    const V4 p = hn::Add(v, hn::ShiftLeftLanes<1>(d, v));        // x0, x1+x0, x2+x1, x3+x2
    const V4 q = hn::Add(p, hn::ShiftLeftLanes<2>(d, v));        // .., .., (x2+x1)+x0, (x3+x2)+x1
    const auto last = hn::FirstN(hn::RebindToSigned<D4>(), 3);   // lanes 0..2
    const V4 x0 = hn::Broadcast<0>(v);
    return hn::IfThenElse(hn::RebindMask(d, last), q, hn::Add(q, x0));
}

inline void addOne(float*& s, float& t, float e)
{
    t = t + e;
    *s = *s + t;
    ++s;
}

template <bool Move>
void sums(float* S, const float* in, const float* out, int w, int r)
{
    auto e = [&](int x) { return Move ? in[x] - out[x] : in[x]; };
    float t = 0.0f;
    float* s = S + 1;
    for (int k = r; k >= 1; --k) {
        addOne(s, t, e(k));
    }
    const D4 d;
    V4 tv = hn::Set(d, t);
    int x = 0;
    for (; x + 4 <= w; x += 4) {
        V4 g = groupSums(hn::LoadU(d, in + x));
        if constexpr (Move) {
            g = hn::Sub(g, groupSums(hn::LoadU(d, out + x)));
        }
        hn::StoreU(hn::Add(hn::LoadU(d, s), hn::Add(tv, g)), d, s);
        tv = hn::Add(tv, hn::Broadcast<3>(g));
        s += 4;
    }
    t = hn::GetLane(tv);
    for (; x < w; ++x) {
        addOne(s, t, e(x));
    }
    for (int k = 1; k <= r; ++k) {
        addOne(s, t, e(w - 1 - k));
    }
}

void BoxFloatAdd(float* S, const float* row, int w, int r) { sums<false>(S, row, row, w, r); }
void BoxFloatMove(float* S, const float* in, const float* out, int w, int r) { sums<true>(S, in, out, w, r); }

void BoxFloatOut(const float* S, float* dst, int w, int n, float q)
{
    const hn::ScalableTag<float> d;
    const auto qv = hn::Set(d, q);
    const int N = static_cast<int>(hn::Lanes(d));
    int x = 0;
    for (; x + N <= w; x += N) {
        hn::StoreU(hn::Mul(hn::Sub(hn::LoadU(d, S + x + n), hn::LoadU(d, S + x)), qv), d, dst + x);
    }
    if (x < w) {
        qelBoxFloatOutRow(S + x, dst + x, w - x, n, q);
    }
}
#endif

} // namespace HWY_NAMESPACE
} // namespace qel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qel {
HWY_EXPORT(BoxFloatAdd);
HWY_EXPORT(BoxFloatMove);
HWY_EXPORT(BoxFloatOut);
} // namespace qel

void qelBoxFloatRowSumsAddVector(float* S, const float* row, int w, int r)
{
    HWY_DYNAMIC_DISPATCH(qel::BoxFloatAdd)(S, row, w, r);
}
void qelBoxFloatRowSumsMoveVector(float* S, const float* in, const float* out, int w, int r)
{
    HWY_DYNAMIC_DISPATCH(qel::BoxFloatMove)(S, in, out, w, r);
}
void qelBoxFloatOutRowVector(const float* S, float* dst, int w, int n, float q)
{
    HWY_DYNAMIC_DISPATCH(qel::BoxFloatOut)(S, dst, w, n, q);
}
#endif
