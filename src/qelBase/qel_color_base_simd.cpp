// Vector twins of the colour row kernels (qel_color_base.cpp), written once with Highway and
// dispatched at run time to the best target of the machine. The same integer formulas in 16-bit
// lanes; rows narrower than one vector run the scalar kernel.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "qelBase/qel_color_base_simd.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include <cstddef>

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

using D8 = hn::ScalableTag<uint8_t>;
using D16 = hn::Repartition<uint16_t, D8>;
using V8 = hn::Vec<D8>;
using V16 = hn::Vec<D16>;

// Every weight is a 16-bit constant c times 2^k, so (x * c * 2^k) >> 15 is the high half of the
// 16 x 16-bit product (x << (k + 1)) * c; x << (k + 1) stays below 2^16 for every weight here.
template <int Shift>
inline V16 term(V16 x, uint16_t c)
{
    return hn::MulHigh(hn::ShiftLeft<Shift>(x), hn::Set(D16(), c));
}

// A non-negative sum in 1/64 units to a byte: 16384 and above gives 255.
inline V16 toByte(V16 v)
{
    return hn::Min(hn::ShiftRight<6>(v), hn::Set(D16(), 255));
}

// Even pixels in the low bytes of the 16-bit lanes, odd pixels in the high bytes.
inline V16 evenBytes(V8 v)
{
    return hn::And(hn::BitCast(D16(), v), hn::Set(D16(), 0xFF));
}
inline V16 oddBytes(V8 v)
{
    return hn::ShiftRight<8>(hn::BitCast(D16(), v));
}

// Luma and the per-pixel U and V bytes of the pixels of one parity. Luma never exceeds
// 16350 / 64 for 8-bit samples; the chroma sums start from 32 x sample + 8224 and subtract with
// unsigned saturation, which gives 0 exactly when the signed sum is negative.
inline void cellPixels(V16 r, V16 g, V16 b, V16& y, V16& u, V16& v)
{
    const D16 d;
    y = hn::ShiftRight<6>(
        hn::Add(hn::Add(hn::Add(term<6>(r, 19595), term<7>(g, 19234)), term<4>(b, 29884)), hn::Set(d, 32)));
    const V16 k = hn::Set(d, 8224);
    u = toByte(hn::SaturatedSub(hn::SaturatedSub(hn::Add(hn::ShiftLeft<5>(b), k), term<6>(g, 21712)),
                                term<5>(r, 22111)));
    v = toByte(hn::SaturatedSub(hn::SaturatedSub(hn::Add(hn::ShiftLeft<5>(r), k), term<6>(g, 27439)),
                                term<4>(b, 21312)));
}

// One row of a vector of pixels: luma stored, U and V of both parities summed into uSum, vSum.
template <int Step>
inline void rowPixels(const uint8_t* src, uint8_t* yOut, V16& uSum, V16& vSum)
{
    const D8 d8;
    V16 ye, ue, ve, yo, uo, vo;
    if constexpr (Step == 3) {
        V8 r8, g8, b8;
        hn::LoadInterleaved3(d8, src, r8, g8, b8);
        cellPixels(evenBytes(r8), evenBytes(g8), evenBytes(b8), ye, ue, ve);
        cellPixels(oddBytes(r8), oddBytes(g8), oddBytes(b8), yo, uo, vo);
    } else {
        // Four-byte pixels: even and odd 32-bit lanes, then their R, G and B, A halves.
        const D16 d16;
        const hn::Repartition<uint32_t, D8> d32;
        const size_t n = hn::Lanes(d8);
        const auto p0 = hn::BitCast(d32, hn::LoadU(d8, src));
        const auto p1 = hn::BitCast(d32, hn::LoadU(d8, src + n));
        const auto p2 = hn::BitCast(d32, hn::LoadU(d8, src + 2 * n));
        const auto p3 = hn::BitCast(d32, hn::LoadU(d8, src + 3 * n));
        const V16 evenLo = hn::BitCast(d16, hn::ConcatEven(d32, p1, p0));
        const V16 evenHi = hn::BitCast(d16, hn::ConcatEven(d32, p3, p2));
        const V16 oddLo = hn::BitCast(d16, hn::ConcatOdd(d32, p1, p0));
        const V16 oddHi = hn::BitCast(d16, hn::ConcatOdd(d32, p3, p2));
        const V16 rgE = hn::ConcatEven(d16, evenHi, evenLo), baE = hn::ConcatOdd(d16, evenHi, evenLo);
        const V16 rgO = hn::ConcatEven(d16, oddHi, oddLo), baO = hn::ConcatOdd(d16, oddHi, oddLo);
        const V16 mask = hn::Set(d16, 0xFF);
        cellPixels(hn::And(rgE, mask), hn::ShiftRight<8>(rgE), hn::And(baE, mask), ye, ue, ve);
        cellPixels(hn::And(rgO, mask), hn::ShiftRight<8>(rgO), hn::And(baO, mask), yo, uo, vo);
    }
    hn::StoreU(hn::BitCast(d8, hn::Or(ye, hn::ShiftLeft<8>(yo))), d8, yOut);
    uSum = hn::Add(ue, uo);
    vSum = hn::Add(ve, vo);
}

template <int Step, typename Ref>
void rgbToNv21RowPair(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* vu, int width,
                      Ref ref)
{
    const D8 d8;
    const D16 d16;
    const int n = static_cast<int>(hn::Lanes(d8));
    width &= ~1; // whole column pairs only, as the scalar kernel
    if (width < n) {
        ref(src0, src1, y0, y1, vu, width);
        return;
    }
    const V16 two = hn::Set(d16, 2);
    // The last step overlaps the one before it and rewrites the same bytes (n and width are even).
    for (int x = 0;; x += n) {
        if (x > width - n) {
            x = width - n;
        }
        V16 u0, v0, u1, v1;
        rowPixels<Step>(src0 + static_cast<ptrdiff_t>(x) * Step, y0 + x, u0, v0);
        rowPixels<Step>(src1 + static_cast<ptrdiff_t>(x) * Step, y1 + x, u1, v1);
        const V16 uMean = hn::ShiftRight<2>(hn::Add(hn::Add(u0, u1), two));
        const V16 vMean = hn::ShiftRight<2>(hn::Add(hn::Add(v0, v1), two));
        hn::StoreU(hn::BitCast(d8, hn::Or(vMean, hn::ShiftLeft<8>(uMean))), d8, vu + x);
        if (x == width - n) {
            break;
        }
    }
}

void Rgb888ToNv21RowPair(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* vu, int w)
{
    rgbToNv21RowPair<3>(s0, s1, y0, y1, vu, w, qelRgb888ToNv21RowPairC);
}

void Rgba8888ToNv21RowPair(const uint8_t* s0, const uint8_t* s1, uint8_t* y0, uint8_t* y1, uint8_t* vu, int w)
{
    rgbToNv21RowPair<4>(s0, s1, y0, y1, vu, w, qelRgba8888ToNv21RowPairC);
}

// B, G and R of the pixels of one parity: 64 x Y plus or minus the terms, then the offsets
// subtracted with unsigned saturation (0 exactly when the signed sum is negative).
inline void bgrPixels(V16 y, V16 u, V16 v, V16& b, V16& g, V16& r)
{
    const D16 d;
    const V16 y64 = hn::ShiftLeft<6>(y);
    b = toByte(hn::SaturatedSub(hn::Add(y64, term<8>(u, 29032)), hn::Set(d, 14484)));
    g = toByte(hn::SaturatedSub(hn::SaturatedSub(hn::Add(y64, hn::Set(d, 8701)), term<6>(u, 22553)),
                                term<7>(v, 23400)));
    r = toByte(hn::SaturatedSub(hn::Add(y64, term<8>(v, 22970)), hn::Set(d, 11453)));
}

void Yuv444ToBgr888Row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* bgr, int width)
{
    const D8 d8;
    const int n = static_cast<int>(hn::Lanes(d8));
    if (width < n) {
        qelYuv444ToBgr888RowC(y, u, v, bgr, width);
        return;
    }
    // The last step overlaps the one before it and rewrites the same bytes.
    for (int x = 0;; x += n) {
        if (x > width - n) {
            x = width - n;
        }
        const V8 y8 = hn::LoadU(d8, y + x), u8 = hn::LoadU(d8, u + x), v8 = hn::LoadU(d8, v + x);
        V16 be, ge, re, bo, go, ro;
        bgrPixels(evenBytes(y8), evenBytes(u8), evenBytes(v8), be, ge, re);
        bgrPixels(oddBytes(y8), oddBytes(u8), oddBytes(v8), bo, go, ro);
        hn::StoreInterleaved3(hn::BitCast(d8, hn::Or(be, hn::ShiftLeft<8>(bo))),
                              hn::BitCast(d8, hn::Or(ge, hn::ShiftLeft<8>(go))),
                              hn::BitCast(d8, hn::Or(re, hn::ShiftLeft<8>(ro))), d8, bgr + 3 * static_cast<ptrdiff_t>(x));
        if (x == width - n) {
            break;
        }
    }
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
