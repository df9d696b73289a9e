// Vector twins of the colour row kernels (qel_color_base.cpp), written once with Highway and
// dispatched at run time to the best target of the machine. The same integer formulas in 16-bit
// lanes; rows narrower than one vector run the scalar kernel.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "qelBase/qel_color_base_simd.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include <cstddef>

#include "hwy/cache_control.h"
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
using DI16 = hn::Repartition<int16_t, D8>;
using D32 = hn::Repartition<uint32_t, D8>;
using V8 = hn::Vec<D8>;
using V16 = hn::Vec<D16>;

// The bytes of the even pixels of `v` in the 16-bit lanes, times 2^Shift, and those of the odd
// pixels. Every weight of the formulas is a 16-bit constant c times a power of two, so a term
// (x * weight) >> 15 is the high half of the 16 x 16-bit product of x << Shift and c, with one
// shift per channel shared by all the terms of that channel.
template <int Shift>
inline V16 evenAt(V8 v)
{
    const V16 w = hn::ShiftLeft<Shift>(hn::BitCast(D16(), v));
    if constexpr (Shift == 8) {
        return w;
    } else {
        return hn::And(w, hn::Set(D16(), static_cast<uint16_t>(0xFF << Shift)));
    }
}
template <int Shift>
inline V16 oddAt(V8 v)
{
    const V16 w = hn::BitCast(D16(), v);
    const V16 mask = hn::Set(D16(), static_cast<uint16_t>(0xFF << Shift));
    if constexpr (Shift == 8) {
        return hn::And(w, mask);
    } else {
        return hn::And(hn::ShiftRight<8 - Shift>(w), mask);
    }
}

inline V16 mulHigh(V16 x, uint16_t c)
{
    return hn::MulHigh(x, hn::Set(D16(), c));
}

// Bytes from the 16-bit lanes of the two parities: the even pixels' byte in bits 6..13 of `even`,
// the odd pixels' byte in bits 6..13 of `odd`.
inline V8 joinParities(V16 even, V16 odd)
{
    const D8 d8;
    // The odd bytes' mask is the high-byte mask of the 16-bit lanes: one constant for both.
    const auto odds = hn::MaskFromVec(hn::BitCast(d8, hn::Set(D16(), 0xFF00)));
    return hn::IfThenElse(odds, hn::BitCast(d8, hn::ShiftLeft<2>(odd)), hn::BitCast(d8, hn::ShiftRight<6>(even)));
}

// A non-negative sum in 1/64 units, clamped to 16383 and moved to [16384, 32767] by one signed
// saturating add: bits 6..13 are then the byte (255 for every sum from 16384 up).
inline V16 clampedSum(V16 v)
{
    const DI16 di;
    return hn::BitCast(D16(), hn::SaturatedAdd(hn::BitCast(di, v), hn::Set(di, 16384)));
}

#if HWY_ARCH_X86
// x86 shuffles bytes only within 16-byte blocks. Four-byte pixels, and on AVX-512 also three-byte
// ones (where the library's 512-bit three-way load is slow), are gathered block by block, four at
// a time, and the row of results goes back to pixel order with one dword permute. Narrower
// vectors keep the three-way load for three-byte pixels: it is as fast there.
constexpr size_t kBlocks = hn::MaxLanes(D8()) / 16;

template <int Step>
constexpr bool kGathered = Step == 4 || kBlocks == 4;

struct Dwords {
    uint32_t i[16];
};

// Dword indices giving block j the four dwords from first + 3j on: three pixel groups' worth of
// R, G, B bytes and one dword that is never used (kept inside the vector).
constexpr Dwords blockDwords(uint32_t first)
{
    Dwords d{};
    for (uint32_t j = 0; j < 4; ++j) {
        for (uint32_t q = 0; q < 4; ++q) {
            const uint32_t i = first + 3 * j + q;
            d.i[4 * j + q] = i < 4 * kBlocks ? i : 4 * kBlocks - 1;
        }
    }
    return d;
}

// Dword indices from the order of the gathered pixels back to pixel order.
constexpr Dwords pixelOrderDwords()
{
    Dwords d{};
    for (uint32_t g = 0; g < 16; ++g) {
        d.i[g] = g % kBlocks * 4 + g / kBlocks;
    }
    return d;
}

// R, G and B bytes of one vector of pixels (Step bytes each). Gathered: 4 x kBlocks groups of
// four pixels, dword q of block j holding group kBlocks * q + j.
template <int Step>
inline void loadChannels(const uint8_t* src, V8& r, V8& g, V8& b)
{
    const D8 d8;
    if constexpr (!kGathered<Step>) {
        hn::LoadInterleaved3(d8, src, r, g, b);
    } else {
        const D32 d32;
        const hn::Repartition<uint64_t, D8> d64;
        constexpr size_t n = hn::MaxLanes(D8());
        // Four pixels of one block to R0..R3 G0..G3 B0..B3 and the rest.
        alignas(16) static constexpr uint8_t kTranspose[16] = {
            0, Step, 2 * Step, 3 * Step, 1, Step + 1, 2 * Step + 1, 3 * Step + 1,
            2, Step + 2, 2 * Step + 2, 3 * Step + 2, 3, Step + 3, 2 * Step + 3, 3 * Step + 3};
        const V8 transpose = hn::LoadDup128(d8, kTranspose);
        V8 p[4];
        if constexpr (Step == 4) {
            for (int k = 0; k < 4; ++k) {
                p[k] = hn::TableLookupBytes(hn::LoadU(d8, src + k * n), transpose);
            }
        } else {
            // Vector k holds the groups from byte 3 * k * n / 4 on: block j takes dwords 3j..3j+3.
            // The last one is read to end at the last byte of the pixels, so its groups start
            // kBlocks dwords in.
            alignas(64) static constexpr Dwords kFirst = blockDwords(0);
            alignas(64) static constexpr Dwords kLast = blockDwords(kBlocks);
            const auto first = hn::SetTableIndices(d32, kFirst.i);
            const auto last = hn::SetTableIndices(d32, kLast.i);
            for (int k = 0; k < 3; ++k) {
                const auto v = hn::BitCast(d32, hn::LoadU(d8, src + 3 * k * n / 4));
                p[k] = hn::TableLookupBytes(hn::BitCast(d8, hn::TableLookupLanes(v, first)), transpose);
            }
            const auto v = hn::BitCast(d32, hn::LoadU(d8, src + 3 * n - n));
            p[3] = hn::TableLookupBytes(hn::BitCast(d8, hn::TableLookupLanes(v, last)), transpose);
        }
        const auto l01 = hn::InterleaveLower(d32, hn::BitCast(d32, p[0]), hn::BitCast(d32, p[1]));
        const auto h01 = hn::InterleaveUpper(d32, hn::BitCast(d32, p[0]), hn::BitCast(d32, p[1]));
        const auto l23 = hn::InterleaveLower(d32, hn::BitCast(d32, p[2]), hn::BitCast(d32, p[3]));
        const auto h23 = hn::InterleaveUpper(d32, hn::BitCast(d32, p[2]), hn::BitCast(d32, p[3]));
        r = hn::BitCast(d8, hn::InterleaveLower(d64, hn::BitCast(d64, l01), hn::BitCast(d64, l23)));
        g = hn::BitCast(d8, hn::InterleaveUpper(d64, hn::BitCast(d64, l01), hn::BitCast(d64, l23)));
        b = hn::BitCast(d8, hn::InterleaveLower(d64, hn::BitCast(d64, h01), hn::BitCast(d64, h23)));
    }
}

// Results of loadChannels' pixels back to pixel order, four bytes (one group) at a time.
template <int Step>
inline V8 toPixelOrder(V8 v)
{
    if constexpr (!kGathered<Step> || kBlocks == 1) {
        return v;
    } else {
        const D32 d32;
        alignas(64) static constexpr Dwords kIdx = pixelOrderDwords();
        return hn::BitCast(D8(), hn::TableLookupLanes(hn::BitCast(d32, v), hn::SetTableIndices(d32, kIdx.i)));
    }
}
#else
// R, G and B bytes of one vector of pixels, in pixel order.
template <int Step>
inline void loadChannels(const uint8_t* src, V8& r, V8& g, V8& b)
{
    const D8 d8;
    if constexpr (Step == 3) {
        hn::LoadInterleaved3(d8, src, r, g, b);
    } else {
        V8 a;
        hn::LoadInterleaved4(d8, src, r, g, b, a);
    }
}
template <int Step>
inline V8 toPixelOrder(V8 v)
{
    return v;
}
#endif

// Luma and chroma of the pixels of one parity, from R and B times 32 and G times 64. Luma is the
// sum plus 32 (below 16384 for 8-bit samples), its byte in bits 6..13. A chroma sum is
// 32 x sample + 8224 minus two terms, in [65, 16384]; the terms come off 8224 + 16384 first and the
// sample joins last with a signed saturating add, which caps the total at 32767 exactly where the
// byte clamps to 255. The shift by 6 then gives byte + 256.
inline void cellPixels(V16 r5, V16 g6, V16 b5, V16& y, V16& u, V16& v)
{
    const D16 d;
    const DI16 di;
    y = hn::Add(hn::Add(mulHigh(r5, 39190), mulHigh(g6, 38468)), hn::Add(mulHigh(b5, 14942), hn::Set(d, 32)));
    const V16 k = hn::Set(d, 8224 + 16384);
    const auto chroma = [&](V16 sample, V16 rest) {
        return hn::ShiftRight<6>(hn::BitCast(d, hn::SaturatedAdd(hn::BitCast(di, sample), hn::BitCast(di, rest))));
    };
    u = chroma(b5, hn::Sub(hn::Sub(k, mulHigh(g6, 21712)), mulHigh(r5, 22111)));
    v = chroma(r5, hn::Sub(hn::Sub(k, mulHigh(g6, 27439)), mulHigh(b5, 10656)));
}

// One row of a vector of pixels: luma stored, the U and V bytes (each plus 256) of both parities
// summed into uSum, vSum.
template <int Step>
inline void rowPixels(const uint8_t* src, uint8_t* yOut, V16& uSum, V16& vSum)
{
    const D8 d8;
    V8 r8, g8, b8;
    loadChannels<Step>(src, r8, g8, b8);
    V16 ye, ue, ve, yo, uo, vo;
    cellPixels(evenAt<5>(r8), evenAt<6>(g8), evenAt<5>(b8), ye, ue, ve);
    cellPixels(oddAt<5>(r8), oddAt<6>(g8), oddAt<5>(b8), yo, uo, vo);
    hn::StoreU(toPixelOrder<Step>(joinParities(ye, yo)), d8, yOut);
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
    // Steps of n pixels at 0, n, 2n, ... and the last one ending at the end of the row, which
    // overlaps the one before it and rewrites the same bytes (n and width are even). They run in
    // runs of up to kRunPixels, first on the upper row, whose chroma sums wait in a buffer, then on
    // the lower one: the source is read one row at a time, in one stream when the rows touch.
    constexpr int kRunPixels = 4096;
    HWY_ALIGN uint16_t sums[kRunPixels];
    const int runSteps = kRunPixels / n;
    const int last = width - n;
    const int steps = (last + n - 1) / n + 1;
    const auto position = [&](int k) { return k * n < last ? k * n : last; };
    // The hardware prefetcher alone leaves the loop waiting on memory: the source is read in
    // ahead, and so are the output lines, whose stores would otherwise wait for them.
    constexpr ptrdiff_t kPrefetchAhead = 8192;
    constexpr ptrdiff_t kOutputAhead = 4096;
    const auto prefetch = [n](const uint8_t* s, const uint8_t* out) {
        for (int j = 0; j < n * Step; j += 64) {
            hwy::Prefetch(s + kPrefetchAhead + j);
        }
        for (int j = 0; j < n; j += 64) {
            hwy::Prefetch(out + kOutputAhead + j);
        }
    };
    for (int k0 = 0; k0 < steps; k0 += runSteps) {
        const int run = steps - k0 < runSteps ? steps - k0 : runSteps;
        for (int i = 0; i < run; ++i) {
            const int x = position(k0 + i);
            const uint8_t* s = src0 + static_cast<ptrdiff_t>(x) * Step;
            prefetch(s, y0 + x);
            V16 u0, v0;
            rowPixels<Step>(s, y0 + x, u0, v0);
            hn::Store(u0, d16, sums + i * n);
            hn::Store(v0, d16, sums + i * n + n / 2);
        }
        for (int i = 0; i < run; ++i) {
            const int x = position(k0 + i);
            const uint8_t* s = src1 + static_cast<ptrdiff_t>(x) * Step;
            prefetch(s, y1 + x);
            for (int j = 0; j < n; j += 64) {
                hwy::Prefetch(vu + x + kOutputAhead + j);
            }
            V16 u1, v1;
            rowPixels<Step>(s, y1 + x, u1, v1);
            // Four bytes each plus 256, plus 2: bits 2..9 hold the rounded mean (the 1024 on top
            // falls out of the byte).
            const V16 uRounded = hn::Add(hn::Add(hn::Load(d16, sums + i * n), u1), two);
            const V16 vRounded = hn::Add(hn::Add(hn::Load(d16, sums + i * n + n / 2), v1), two);
            const V8 out =
                hn::OddEven(hn::BitCast(d8, hn::ShiftLeft<6>(uRounded)), hn::BitCast(d8, hn::ShiftRight<2>(vRounded)));
            hn::StoreU(toPixelOrder<Step>(out), d8, vu + x);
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

// B, G and R from Y times 64, U and V times 256, per parity: the sums with the offsets
// subtracted under unsigned saturation (0 exactly when the signed sum is negative).
inline V16 blueSum(V16 y64, V16 u8, V16 /*v8*/)
{
    return hn::SaturatedSub(hn::Add(y64, mulHigh(u8, 29032)), hn::Set(D16(), 14484));
}
inline V16 greenSum(V16 y64, V16 u8, V16 v8)
{
    const V16 s = hn::SaturatedSub(hn::Add(y64, hn::Set(D16(), 8701)), mulHigh(hn::ShiftRight<2>(u8), 22553));
    return hn::SaturatedSub(s, mulHigh(v8, 11700));
}
inline V16 redSum(V16 y64, V16 /*u8*/, V16 v8)
{
    return hn::SaturatedSub(hn::Add(y64, mulHigh(v8, 22970)), hn::Set(D16(), 11453));
}

// One channel's bytes, both parities at once: one channel after the other keeps fewer vectors
// live (AVX2 has 16 registers).
template <V16 (*Sum)(V16, V16, V16)>
inline V8 channelBytes(V16 ye, V16 ue, V16 ve, V16 yo, V16 uo, V16 vo)
{
    return joinParities(clampedSum(Sum(ye, ue, ve)), clampedSum(Sum(yo, uo, vo)));
}

void Yuv444ToBgr888Row(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* bgr, int width)
{
    const D8 d8;
    const int n = static_cast<int>(hn::Lanes(d8));
    if (width < n) {
        qelYuv444ToBgr888RowC(y, u, v, bgr, width);
        return;
    }
    // Steps of n pixels; the last one overlaps the one before it and rewrites the same bytes.
    // They run in batches: first the B, G and R bytes of the batch into a small buffer, then
    // the interleaved stores, so that neither loop needs the other's constants in registers.
    constexpr int kBatch = 4;
    HWY_ALIGN uint8_t planes[3 * kBatch * HWY_MAX_BYTES];
    constexpr ptrdiff_t kOutputAhead = 4096;
    const int last = width - n;
    int next = 0;
    bool done = false;
    while (!done) {
        int xs[kBatch];
        int steps = 0;
        while (steps < kBatch && !done) {
            const int x = next < last ? next : last;
            xs[steps++] = x;
            done = x == last;
            next = x + n;
        }
        for (int i = 0; i < steps; ++i) {
            const int x = xs[i];
            const V8 y8 = hn::LoadU(d8, y + x), u8 = hn::LoadU(d8, u + x), v8 = hn::LoadU(d8, v + x);
            // Y times 64 from Y times 256: the high-byte mask is the one constant of all three.
            const V16 ye = hn::ShiftRight<2>(evenAt<8>(y8)), ue = evenAt<8>(u8), ve = evenAt<8>(v8);
            const V16 yo = hn::ShiftRight<2>(oddAt<8>(y8)), uo = oddAt<8>(u8), vo = oddAt<8>(v8);
            uint8_t* p = planes + 3 * i * n;
            hn::Store(channelBytes<blueSum>(ye, ue, ve, yo, uo, vo), d8, p);
            hn::Store(channelBytes<greenSum>(ye, ue, ve, yo, uo, vo), d8, p + n);
            hn::Store(channelBytes<redSum>(ye, ue, ve, yo, uo, vo), d8, p + 2 * n);
        }
        for (int i = 0; i < steps; ++i) {
            // The output lines are read in ahead of their stores, which otherwise wait for them.
            uint8_t* out = bgr + 3 * static_cast<ptrdiff_t>(xs[i]);
            for (int j = 0; j < 3 * n; j += 64) {
                hwy::Prefetch(out + kOutputAhead + j);
            }
            const uint8_t* p = planes + 3 * i * n;
            hn::StoreInterleaved3(hn::Load(d8, p), hn::Load(d8, p + n), hn::Load(d8, p + 2 * n), d8, out);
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
