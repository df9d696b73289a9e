// Vector twins of the colour row kernels (qel_color_base.cpp), written once with Highway and
// dispatched at run time to the best target of the machine. The same 32-bit integer formulas lane
// by lane; the remainder of a row runs the scalar kernel.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "qelBase/qel_color_base_simd.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"

#include "qelBase/qel_color_base.h"

HWY_BEFORE_NAMESPACE();
namespace qel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// The one-lane fallback target has no vectors: its twins are the scalar kernels.
void Rgb888ToNv21RowPair(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* vu, int w)
{
    qelRgb888ToNv21RowPairC(s0, s1, y0, y1, vu, w);
}
void Rgba8888ToNv21RowPair(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* vu, int w)
{
    qelRgba8888ToNv21RowPairC(s0, s1, y0, y1, vu, w);
}
void Yuv444ToBgr888Row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* bgr, int w)
{
    qelYuv444ToBgr888RowC(y, u, v, bgr, w);
}
#else

using D32 = hn::ScalableTag<int32_t>;
using V32 = hn::Vec<D32>;

// A sum in 1/64 units to a byte: below 0 gives 0, 16384 and above 255.
inline V32 toByte(V32 v)
{
    const D32 d;
    return hn::ShiftRight<6>(hn::Min(hn::Max(v, hn::Zero(d)), hn::Set(d, 16383)));
}

inline V32 mulShift(V32 v, int32_t k)
{
    return hn::ShiftRight<15>(hn::Mul(v, hn::Set(D32(), k)));
}

// n pixels of one row: luma, and the per-pixel U and V before the 2 x 2 average.
template <int Step>
void pixels(const uint8_t* src, V32& y, V32& u, V32& v)
{
    const D32 d;
    const hn::Rebind<uint8_t, D32> d8;
    hn::Vec<decltype(d8)> r8, g8, b8;
    if constexpr (Step == 3) {
        hn::LoadInterleaved3(d8, src, r8, g8, b8);
    } else {
        hn::Vec<decltype(d8)> a8;
        hn::LoadInterleaved4(d8, src, r8, g8, b8, a8);
    }
    const V32 r = hn::PromoteTo(d, r8), g = hn::PromoteTo(d, g8), b = hn::PromoteTo(d, b8);
    y = toByte(hn::Add(hn::Add(hn::Add(mulShift(r, 627040), mulShift(g, 1230976)), mulShift(b, 239072)),
                       hn::Set(d, 32)));
    u = toByte(hn::Add(hn::Sub(hn::Sub(hn::ShiftLeft<5>(b), mulShift(g, 694784)), mulShift(r, 353776)),
                       hn::Set(d, 8224)));
    v = toByte(hn::Add(hn::Sub(hn::Sub(hn::ShiftLeft<5>(r), mulShift(g, 878048)), mulShift(b, 170496)),
                       hn::Set(d, 8224)));
}

template <int Step, typename Ref>
void rgbToNv21RowPair(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* vu, int width,
                      Ref ref)
{
    const D32 d;
    const hn::Rebind<uint8_t, D32> d8;
    const hn::Rebind<uint16_t, D32> d16;
    const hn::Repartition<uint8_t, decltype(d16)> dPairs;
    const int n = static_cast<int>(hn::Lanes(d));
    const auto two = hn::Set(d, 2);
    int x = 0;
    for (; x + 2 * n <= width; x += 2 * n) {
        V32 ya, ua, va, yb, ub, vb, yc, uc, vc, ye, ue, ve;
        pixels<Step>(src0 + static_cast<long>(x) * Step, ya, ua, va);
        pixels<Step>(src0 + static_cast<long>(x + n) * Step, yb, ub, vb);
        pixels<Step>(src1 + static_cast<long>(x) * Step, yc, uc, vc);
        pixels<Step>(src1 + static_cast<long>(x + n) * Step, ye, ue, ve);
        hn::StoreU(hn::DemoteTo(d8, ya), d8, y0 + x);
        hn::StoreU(hn::DemoteTo(d8, yb), d8, y0 + x + n);
        hn::StoreU(hn::DemoteTo(d8, yc), d8, y1 + x);
        hn::StoreU(hn::DemoteTo(d8, ye), d8, y1 + x + n);
        // Pixel pairs: even plus odd lanes of the two halves, then the two rows.
        const V32 uSum = hn::Add(hn::Add(hn::ConcatEven(d, ub, ua), hn::ConcatOdd(d, ub, ua)),
                                 hn::Add(hn::ConcatEven(d, ue, uc), hn::ConcatOdd(d, ue, uc)));
        const V32 vSum = hn::Add(hn::Add(hn::ConcatEven(d, vb, va), hn::ConcatOdd(d, vb, va)),
                                 hn::Add(hn::ConcatEven(d, ve, vc), hn::ConcatOdd(d, ve, vc)));
        const V32 pair = hn::Or(hn::ShiftRight<2>(hn::Add(vSum, two)),
                                hn::ShiftLeft<8>(hn::ShiftRight<2>(hn::Add(uSum, two))));
        hn::StoreU(hn::BitCast(dPairs, hn::DemoteTo(d16, pair)), dPairs, vu + x);
    }
    ref(src0 + static_cast<long>(x) * Step, src1 + static_cast<long>(x) * Step, y0 + x, y1 + x, vu + x, width - x);
}

void Rgb888ToNv21RowPair(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* vu, int w)
{
    rgbToNv21RowPair<3>(s0, s1, y0, y1, vu, w, qelRgb888ToNv21RowPairC);
}

void Rgba8888ToNv21RowPair(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* vu, int w)
{
    rgbToNv21RowPair<4>(s0, s1, y0, y1, vu, w, qelRgba8888ToNv21RowPairC);
}

void Yuv444ToBgr888Row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* bgr, int width)
{
    const D32 d;
    const hn::Rebind<uint8_t, D32> d8;
    const int n = static_cast<int>(hn::Lanes(d));
    int x = 0;
    for (; x + n <= width; x += n) {
        const V32 y64 = hn::ShiftLeft<6>(hn::PromoteTo(d, hn::LoadU(d8, y + x)));
        const V32 uu = hn::PromoteTo(d, hn::LoadU(d8, u + x));
        const V32 vv = hn::PromoteTo(d, hn::LoadU(d8, v + x));
        const V32 b = toByte(hn::Sub(hn::Add(y64, mulShift(uu, 3716096)), hn::Set(d, 14484)));
        const V32 g = toByte(hn::Add(hn::Sub(hn::Sub(y64, mulShift(uu, 721696)), mulShift(vv, 1497600)),
                                     hn::Set(d, 8701)));
        const V32 r = toByte(hn::Sub(hn::Add(y64, mulShift(vv, 2940160)), hn::Set(d, 11453)));
        hn::StoreInterleaved3(hn::DemoteTo(d8, b), hn::DemoteTo(d8, g), hn::DemoteTo(d8, r), d8, bgr + 3L * x);
    }
    qelYuv444ToBgr888RowC(y + x, u + x, v + x, bgr + 3L * x, width - x);
}

#endif // HWY_TARGET == HWY_SCALAR

} // namespace HWY_NAMESPACE
} // namespace qel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qel {
HWY_EXPORT(Rgb888ToNv21RowPair);
HWY_EXPORT(Rgba8888ToNv21RowPair);
HWY_EXPORT(Yuv444ToBgr888Row);
} // namespace qel

void qelRgb888ToNv21RowPairVector(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* vu,
                                  int width)
{
    HWY_DYNAMIC_DISPATCH(qel::Rgb888ToNv21RowPair)(src0, src1, y0, y1, vu, width);
}

void qelRgba8888ToNv21RowPairVector(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* vu,
                                    int width)
{
    HWY_DYNAMIC_DISPATCH(qel::Rgba8888ToNv21RowPair)(src0, src1, y0, y1, vu, width);
}

void qelYuv444ToBgr888RowVector(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* bgr, int width)
{
    HWY_DYNAMIC_DISPATCH(qel::Yuv444ToBgr888Row)(y, u, v, bgr, width);
}
#endif
