// The 16-bit pyramid step: scalar row kernels, their Highway twins (compiled once per vector
// target through foreach_target.h) and the drivers that spread rows over the shared pool.
#include "qelBase/qel_pyramid.h"

#include "qelBase/qel_align.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes this path again for each further vector target, so it must keep naming
// this very file. The code down to the HWY_ONCE part is therefore compiled several times, and
// helpers that may exist only once sit behind the guard below.
#define HWY_TARGET_INCLUDE "qelBase/qel_pyramid.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#ifndef NOCTURNIX_QEL_PYRAMID_ONCE
#define NOCTURNIX_QEL_PYRAMID_ONCE

namespace qel_pyramid {

// Reflect-101: index -k reads k, index n - 1 + k reads n - 1 - k.
inline int mirror(int i, int n)
{
    // Reflects once only, so i must lie in [-(n - 1), 2(n - 1)]. With n = 5, index -2 reads 2 and
    // index 6 reads 8 - 6 = 2. The down step reaches two samples past an edge and so needs n >= 3;
    // the up step reaches one and needs n >= 2.
    return i < 0 ? -i : (i > n - 1 ? 2 * (n - 1) - i : i);
}

// Outputs [x0, x1) of the down row, each from its own five vertical sums.
inline void downColumns(const int16_t* r0, const int16_t* r1, const int16_t* r2, const int16_t* r3,
                        const int16_t* r4, int16_t* dst, int srcW, int x0, int x1)
{
    // The weights 1 4 6 4 1 add up to 16, so a vertical sum stays within 2^19 in magnitude and the
    // horizontal pass within 2^23; 32 bits hold both.
    auto V = [&](int c) {
        c = mirror(c, srcW);
        return static_cast<int32_t>(r0[c]) + 4 * r1[c] + 6 * r2[c] + 4 * r3[c] + r4[c];
    };
    for (int x = x0; x < x1; ++x) {
        const int c = 2 * x;
        // Both passes together weigh 16 x 16 = 256, which the shift by 8 removes: a flat area of
        // 100 gives sums of 1600, a total of 25600 and again 100. The result is a weighted mean,
        // so it fits 16 bits without a clamp.
        dst[x] = static_cast<int16_t>((V(c - 2) + 4 * V(c - 1) + 6 * V(c) + 4 * V(c + 1) + V(c + 2)) >> 8);
    }
}

// Source columns [j0, j1) of an up row pair (dOdd null: the even row only).
inline void upColumns(const int16_t* rm1, const int16_t* r0, const int16_t* rp1, int16_t* dEven, int16_t* dOdd,
                      int srcW, int dstW, int j0, int j1)
{
    // Column sum for an even destination row, which lies on source row r0: of the kernel 1 4 6 4 1
    // only the taps 1, 6, 1 meet source rows, the others meet inserted zeros. The gain is 8.
    auto P = [&](int c) {
        c = mirror(c, srcW);
        return static_cast<int32_t>(rm1[c]) + 6 * r0[c] + rp1[c];
    };
    // Column sum for an odd destination row, halfway between r0 and rp1. Both taps are 4, so they
    // reduce to 1 and 1 with a gain of 2, and the later shifts are smaller to match.
    auto Q = [&](int c) {
        c = mirror(c, srcW);
        return static_cast<int32_t>(r0[c]) + rp1[c];
    };
    for (int j = j0; j < j1; ++j) {
        const int32_t p0 = P(j - 1), p1 = P(j), p2 = P(j + 1);
        // The shifts divide by the product of the two gains: 8 x 8 = 64 here, 8 x 2 = 16 for the
        // odd column. A flat 100 gives p = 800, then 6400 >> 6 = 100 and 1600 >> 4 = 100.
        dEven[2 * j] = static_cast<int16_t>((p0 + 6 * p1 + p2) >> 6);
        // When dstW is 2 srcW - 1 the last source column has no odd output: j = srcW - 1 gives 2j
        // + 1 = dstW, one past the row.
        if (2 * j + 1 < dstW) {
            dEven[2 * j + 1] = static_cast<int16_t>((p1 + p2) >> 4);
        }
        if (dOdd != nullptr) {
            const int32_t q0 = Q(j - 1), q1 = Q(j), q2 = Q(j + 1);
            // The odd row has a gain of 2 down the columns, so the divisors are 2 x 8 = 16 and 2 x
            // 2 = 4.
            dOdd[2 * j] = static_cast<int16_t>((6 * q1 + q0 + q2) >> 4);
            if (2 * j + 1 < dstW) {
                dOdd[2 * j + 1] = static_cast<int16_t>((q1 + q2) >> 2);
            }
        }
    }
}

} // namespace qel_pyramid

#endif // NOCTURNIX_QEL_PYRAMID_ONCE

HWY_BEFORE_NAMESPACE();
namespace qel_pyramid {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET != HWY_SCALAR
using DI = hn::ScalableTag<int32_t>;
using DH = hn::Rebind<int16_t, DI>; // as many 16-bit lanes as DI has 32-bit ones
using VI = hn::Vec<DI>;

// Reads exactly as many 16-bit samples as DI has lanes, from any address, and sign-extends them,
// so a caller must have that many samples left in the row.
HWY_INLINE VI LoadWide(const int16_t* p)
{
    return hn::PromoteTo(DI(), hn::LoadU(DH(), p));
}

// 6v as 4v + 2v, two shifts and an add in place of a 32-bit multiply.
HWY_INLINE VI Times6(VI v)
{
    return hn::Add(hn::ShiftLeft<2>(v), hn::ShiftLeft<1>(v));
}
#endif

// Interior outputs (every tap inside the row) from vertical sums in a stack buffer, a chunk of
// columns at a time; the reflected outputs at both ends by the scalar form.
void PyrDownRow(const int16_t* r0, const int16_t* r1, const int16_t* r2, const int16_t* r3, const int16_t* r4,
                int16_t* dst, int srcW, int dstW)
{
#if HWY_TARGET == HWY_SCALAR
    qelPyrDownRow(r0, r1, r2, r3, r4, dst, srcW, dstW);
#else
    const DI di;
    const DH dh;
    // The lane count differs between targets and may be known only at run time, so every loop
    // bound below is written in terms of n.
    const int n = static_cast<int>(hn::Lanes(di));
    // Output x reads columns 2x - 2 .. 2x + 2: inside the row for 1 <= x < (srcW - 1) / 2.
    const int x1 = (srcW - 1) / 2 < dstW ? (srcW - 1) / 2 : dstW;
    // x1 - 1 is the number of interior outputs. With fewer than one vector of them the scalar
    // kernel does the whole row, which also covers rows without any interior.
    if (x1 - 1 < n) {
        qelPyrDownRow(r0, r1, r2, r3, r4, dst, srcW, dstW);
        return;
    }
    constexpr int kChunk = 256;
    // A full chunk fills 2 x 256 + 4 = 516 entries; the rest is spare. The alignment is what lets
    // the sums be written with the aligned Store.
    HWY_ALIGN int32_t v[2 * kChunk + 4 + 64];
    // Output 0 reads columns -2 and -1, so it needs the reflecting form.
    qel_pyramid::downColumns(r0, r1, r2, r3, r4, dst, srcW, 0, 1);
    for (int x0 = 1; x0 < x1; x0 += kChunk) {
        const int cn = x1 - x0 < kChunk ? x1 - x0 : kChunk;
        // v[k] = vertical sum of column 2 x0 - 2 + k, k < 2 cn + 3 (all inside the row).
        const int c0 = 2 * x0 - 2;
        // The last output of the chunk, x0 + cn - 1, reads up to column 2(x0 + cn), which is entry
        // 2 cn + 2 of v. That makes 2 cn + 3 sums, 515 for a full chunk.
        const int count = 2 * cn + 3;
        int k = 0;
        for (; k + n <= count; k += n) {
            const int c = c0 + k;
            const VI s = hn::Add(hn::Add(LoadWide(r0 + c), LoadWide(r4 + c)),
                                 hn::Add(hn::ShiftLeft<2>(hn::Add(LoadWide(r1 + c), LoadWide(r3 + c))),
                                         Times6(LoadWide(r2 + c))));
            hn::Store(s, di, v + k);
        }
        // Runs one entry past count because the widest load below, from v + 2i + 4, reaches v[2 cn
        // + 3]. That value lands in o2 and is dropped, but the entry must be initialised. Its
        // column can equal srcW (srcW = 101, x1 = 50: 2 x 50 + 1 = 101), so c falls back to a
        // column inside the row.
        for (; k < count + 1; ++k) {
            const int c = c0 + k < srcW ? c0 + k : c0; // the last entry is never used
            v[k] = static_cast<int32_t>(r0[c]) + 4 * r1[c] + 6 * r2[c] + 4 * r3[c] + r4[c];
        }
        int i = 0;
        for (; i + n <= cn; i += n) {
            VI e0, o0, e1, o1, e2, o2;
            // Splitting even and odd entries gives each lane its five taps: e0, o0, e1, o1, e2 are
            // v[2i] to v[2i + 4] for output x0 + i. Neighbouring lanes step by two columns, which
            // is the halving.
            hn::LoadInterleaved2(di, v + 2 * i, e0, o0);
            hn::LoadInterleaved2(di, v + 2 * i + 2, e1, o1);
            hn::LoadInterleaved2(di, v + 2 * i + 4, e2, o2);
            const VI sum = hn::Add(hn::Add(hn::Add(e0, e2), Times6(e1)), hn::ShiftLeft<2>(hn::Add(o0, o1)));
            // DemoteTo saturates where the scalar form casts. The shifted sum already fits 16
            // bits, so both give the same value.
            hn::StoreU(hn::DemoteTo(dh, hn::ShiftRight<8>(sum)), dh, dst + x0 + i);
        }
        for (; i < cn; ++i) {
            const int32_t* w = v + 2 * i;
            dst[x0 + i] = static_cast<int16_t>((w[0] + 4 * w[1] + 6 * w[2] + 4 * w[3] + w[4]) >> 8);
        }
    }
    // The remaining outputs may read past column srcW - 1 and go through mirror again.
    qel_pyramid::downColumns(r0, r1, r2, r3, r4, dst, srcW, x1, dstW);
#endif
}

// Interior source columns 1 .. srcW - 2 a vector at a time, straight from the three rows.
template <bool kOdd>
HWY_INLINE void UpRows(const int16_t* rm1, const int16_t* r0, const int16_t* rp1, int16_t* dEven, int16_t* dOdd,
                       int srcW, int dstW)
{
#if HWY_TARGET == HWY_SCALAR
    qel_pyramid::upColumns(rm1, r0, rp1, dEven, kOdd ? dOdd : nullptr, srcW, dstW, 0, srcW);
#else
    const DI di;
    const DH dh;
    const int n = static_cast<int>(hn::Lanes(di));
    // Column 0 reads column -1, so it is left to the reflecting form, as column srcW - 1 is after
    // the loop.
    qel_pyramid::upColumns(rm1, r0, rp1, dEven, kOdd ? dOdd : nullptr, srcW, dstW, 0, 1);
    int j = 1;
    // Column j reads j - 1 .. j + 1 and writes 2j, 2j + 1 < dstW for j <= srcW - 2.
    for (; j + n <= srcW - 1; j += n) {
        const VI a = LoadWide(r0 + j - 1), b = LoadWide(r0 + j), c = LoadWide(r0 + j + 1);
        const VI ua = LoadWide(rp1 + j - 1), ub = LoadWide(rp1 + j), uc = LoadWide(rp1 + j + 1);
        const VI p0 = hn::Add(hn::Add(LoadWide(rm1 + j - 1), ua), Times6(a));
        const VI p1 = hn::Add(hn::Add(LoadWide(rm1 + j), ub), Times6(b));
        const VI p2 = hn::Add(hn::Add(LoadWide(rm1 + j + 1), uc), Times6(c));
        const VI even0 = hn::ShiftRight<6>(hn::Add(hn::Add(p0, p2), Times6(p1)));
        const VI even1 = hn::ShiftRight<4>(hn::Add(p1, p2));
        // Even and odd outputs are computed in separate vectors and woven together here, so n
        // source columns fill 2n destination samples starting at 2j.
        hn::StoreInterleaved2(hn::DemoteTo(dh, even0), hn::DemoteTo(dh, even1), dh, dEven + 2 * j);
        // A template constant, so the single-row form carries no odd-row work and its null dOdd is
        // not touched.
        if (kOdd) {
            const VI q0 = hn::Add(a, ua), q1 = hn::Add(b, ub), q2 = hn::Add(c, uc);
            const VI odd0 = hn::ShiftRight<4>(hn::Add(hn::Add(q0, q2), Times6(q1)));
            const VI odd1 = hn::ShiftRight<2>(hn::Add(q1, q2));
            hn::StoreInterleaved2(hn::DemoteTo(dh, odd0), hn::DemoteTo(dh, odd1), dh, dOdd + 2 * j);
        }
    }
    // Takes the columns that did not fill a vector and the last one, where both the reflection and
    // the dstW test for an odd width matter.
    qel_pyramid::upColumns(rm1, r0, rp1, dEven, kOdd ? dOdd : nullptr, srcW, dstW, j, srcW);
#endif
}

void PyrUpRowPair(const int16_t* rm1, const int16_t* r0, const int16_t* rp1, int16_t* dEven, int16_t* dOdd, int srcW,
                  int dstW)
{
    UpRows<true>(rm1, r0, rp1, dEven, dOdd, srcW, dstW);
}

void PyrUpLastRow(const int16_t* rm1, const int16_t* r0, const int16_t* rp1, int16_t* dEven, int srcW, int dstW)
{
    UpRows<false>(rm1, r0, rp1, dEven, nullptr, srcW, dstW);
}

// The subtraction's and the addition's finer-level row, which for the large levels comes from
// memory: with 512-bit vectors it streams in faster read as two 256-bit halves (AVX-512 machine,
// a 4000 x 3000 level: about 1.5 times), while the up-sampled row, just written, is read whole.
template <class D>
HWY_INLINE hn::Vec<D> loadStreamed(D d, const int16_t* p)
{
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
    const hn::Half<D> dh;
    return hn::Combine(d, hn::LoadU(dh, p + hn::Lanes(dh)), hn::LoadU(dh, p));
#else
    return hn::LoadU(d, p);
#endif
}

// The elements of row p before it reaches the alignment of a whole vector (at most width).
template <class D, typename T>
HWY_INLINE int unalignedHead(D d, const T* p, int width)
{
    return qel::elementsToAlignment(p, hn::Lanes(d) * sizeof(T), width);
}

void SubtractRow(const int16_t* b, int16_t* a, int width)
{
    const hn::ScalableTag<int16_t> d;
    const int n = static_cast<int>(hn::Lanes(d));
    int x = unalignedHead(d, a, width);
    if (x > 0) {
        qelSubtractRowS16(b, a, x);
    }
    for (; x + n <= width; x += n) {
        hn::StoreU(hn::Sub(loadStreamed(d, a + x), hn::LoadU(d, b + x)), d, a + x);
    }
    if (x < width) {
        qelSubtractRowS16(b + x, a + x, width - x);
    }
}

// With maxValue in [0, 32767] the saturating 16-bit sum clamps like the int sum: a sum past
// 32767 ends at maxValue either way, one below -32768 at 0. Other bounds take the reference.
void AddClampRow(const int16_t* t, int16_t* f, int width, int maxValue)
{
    const hn::ScalableTag<int16_t> d;
    const int n = static_cast<int>(hn::Lanes(d));
    int x = 0;
    if (maxValue >= 0 && maxValue <= 32767) {
        x = unalignedHead(d, f, width);
        if (x > 0) {
            qelAddClampRowS16(t, f, x, maxValue);
        }
        const auto top = hn::Set(d, static_cast<int16_t>(maxValue));
        for (; x + n <= width; x += n) {
            const auto s = hn::SaturatedAdd(loadStreamed(d, f + x), hn::LoadU(d, t + x));
            hn::StoreU(hn::Min(hn::Max(s, hn::Zero(d)), top), d, f + x);
        }
    }
    if (x < width) {
        qelAddClampRowS16(t + x, f + x, width - x, maxValue);
    }
}

} // namespace HWY_NAMESPACE
} // namespace qel_pyramid
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include "threading/worker_pool.h"

namespace qel_pyramid {
// Each export builds a table with one entry per compiled target. It has to come after the
// per-target passes and only once, hence its place under HWY_ONCE.
HWY_EXPORT(PyrDownRow);
HWY_EXPORT(PyrUpRowPair);
HWY_EXPORT(PyrUpLastRow);
HWY_EXPORT(SubtractRow);
HWY_EXPORT(AddClampRow);
} // namespace qel_pyramid

namespace {

using qel_pyramid::mirror;

// The product is formed in ptrdiff_t, so a large image does not overflow int.
inline const int16_t* rowAt(const int16_t* base, ptrdiff_t stride, int row)
{
    return base + row * stride;
}

inline int16_t* rowAt(int16_t* base, ptrdiff_t stride, int row)
{
    return base + row * stride;
}

// The stride is in bytes and a sample takes two. The 2LL keeps the product from overflowing for a
// very wide image.
bool holdsRow(const ZImage* image)
{
    return image->data[0] != nullptr && image->stride[0] >= 2LL * image->width;
}

// Turns byte strides into element strides and sets combine to 0, a plain store. The combining
// entries fill in the last four fields themselves.
QelPyrPlanes planesOf(const ZImage* src, ZImage* dst)
{
    return QelPyrPlanes{static_cast<const int16_t*>(src->data[0]),
                        src->stride[0] / 2,
                        src->width,
                        src->height,
                        static_cast<int16_t*>(dst->data[0]),
                        dst->stride[0] / 2,
                        dst->width,
                        dst->height,
                        0,
                        0,
                        nullptr,
                        0};
}

// The up step's size rule and checks; true when it may run.
bool upRuns(const ZImage* src, const ZImage* dst)
{
    if (src == nullptr || dst == nullptr || dst->dataType != ZIMAGE_FMT_S16) {
        return false;
    }
    const long long w = src->width, h = src->height, W = dst->width, H = dst->height;
    // Either size that halves back to the source is accepted: 5 columns may grow to 10 or to 9.
    // The long long values keep the doubling from overflowing.
    if ((W != 2 * w && W != 2 * w - 1) || (H != 2 * h && H != 2 * h - 1)) {
        return false;
    }
    // Two samples per axis are the least that mirror(-1) = 1 can work with.
    return w >= 2 && h >= 2 && holdsRow(src) && holdsRow(dst);
}

// Destination rows 2k and 2k + 1 (only 2k when odd is false) of the up step, stored or met
// with dst as the planes say.
void upPair(const QelPyrPlanes* p, size_t worker, const int16_t* rm1, const int16_t* r0, const int16_t* rp1, int k,
            bool odd)
{
    int16_t* even = rowAt(p->dst, p->dstStride, 2 * k);
    int16_t* outEven = even;
    int16_t* outOdd = even + p->dstStride;
    if (p->combine == 1) {
        // Each worker owns two adjacent scratch rows, so worker 3 writes rows 6 and 7 and running
        // tiles do not overwrite each other's expansion.
        outEven = p->scratch + static_cast<ptrdiff_t>(2 * worker) * p->scratchStride;
        outOdd = outEven + p->scratchStride;
    } else if (p->combine == 2) {
        // Scratch is a whole image here, so the row index alone keeps workers apart.
        outEven = rowAt(p->scratch, p->scratchStride, 2 * k);
        outOdd = outEven + p->scratchStride;
    }
    if (odd) {
        qelPyrUpRowPairVec(rm1, r0, rp1, outEven, outOdd, p->srcW, p->dstW);
    } else {
        qelPyrUpLastRowVec(rm1, r0, rp1, outEven, p->srcW, p->dstW);
    }
    // With combine 0 the kernel has already written into dst and this loop changes nothing.
    // Otherwise each expanded row is merged into its dst row while it is still in the cache.
    for (int r = 0; r < (odd ? 2 : 1); ++r) {
        const int16_t* up = r == 0 ? outEven : outOdd;
        int16_t* d = even + r * p->dstStride;
        if (p->combine == 1) {
            qelSubtractRowS16Vec(up, d, p->dstW);
        } else if (p->combine == 2) {
            qelAddClampRowS16Vec(up, d, p->dstW, p->maxValue);
        }
    }
}

} // namespace

void qelPyrDownRow(const int16_t* r0, const int16_t* r1, const int16_t* r2, const int16_t* r3, const int16_t* r4,
                   int16_t* dst, int srcW, int dstW)
{
    auto V = [&](int c) {
        c = mirror(c, srcW);
        return static_cast<int32_t>(r0[c]) + 4 * r1[c] + 6 * r2[c] + 4 * r3[c] + r4[c];
    };
    // The vertical sums are shared: output x reuses three of the five of output x - 1.
    int32_t v0 = V(-2);
    int32_t v1 = V(-1);
    int32_t v2 = V(0);
    for (int x = 0; x < dstW; ++x) {
        const int c = 2 * x;
        const int32_t v3 = V(c + 1);
        const int32_t v4 = V(c + 2);
        dst[x] = static_cast<int16_t>((v0 + 4 * v1 + 6 * v2 + 4 * v3 + v4) >> 8);
        // The next output lies two columns further on, so the sums of columns c, c + 1 and c + 2
        // become those of c' - 2, c' - 1 and c' for c' = c + 2. Only two new sums are needed per
        // output.
        v0 = v2;
        v1 = v3;
        v2 = v4;
    }
}

void qelPyrUpRowPair(const int16_t* rm1, const int16_t* r0, const int16_t* rp1, int16_t* dEven, int16_t* dOdd,
                     int srcW, int dstW)
{
    qel_pyramid::upColumns(rm1, r0, rp1, dEven, dOdd, srcW, dstW, 0, srcW);
}

void qelPyrUpLastRow(const int16_t* rm1, const int16_t* r0, const int16_t* rp1, int16_t* dEven, int srcW, int dstW)
{
    qel_pyramid::upColumns(rm1, r0, rp1, dEven, nullptr, srcW, dstW, 0, srcW);
}

void qelSubtractRowS16(const int16_t* b, int16_t* a, int width)
{
    for (int x = 0; x < width; ++x) {
        // The difference is taken in int and cut to 16 bits, so it wraps instead of saturating.
        a[x] = static_cast<int16_t>(a[x] - b[x]);
    }
}

void qelAddClampRowS16(const int16_t* t, int16_t* f, int width, int maxValue)
{
    for (int x = 0; x < width; ++x) {
        int s = f[x] + t[x];
        // Zero is tested first, which matters for unusual bounds: with maxValue = -5 a sum of 3
        // gives -5 but a sum of -1 gives 0. Above 32767 the stored value can wrap, 40000 becoming
        // -25536. The vector form copies neither effect and leaves such bounds to this loop.
        s = s < 0 ? 0 : (s > maxValue ? maxValue : s);
        f[x] = static_cast<int16_t>(s);
    }
}

void qelPyrDownRowVec(const int16_t* r0, const int16_t* r1, const int16_t* r2, const int16_t* r3,
                      const int16_t* r4, int16_t* dst, int srcW, int dstW)
{
    HWY_DYNAMIC_DISPATCH(qel_pyramid::PyrDownRow)(r0, r1, r2, r3, r4, dst, srcW, dstW);
}

void qelPyrUpRowPairVec(const int16_t* rm1, const int16_t* r0, const int16_t* rp1, int16_t* dEven, int16_t* dOdd,
                        int srcW, int dstW)
{
    HWY_DYNAMIC_DISPATCH(qel_pyramid::PyrUpRowPair)(rm1, r0, rp1, dEven, dOdd, srcW, dstW);
}

void qelPyrUpLastRowVec(const int16_t* rm1, const int16_t* r0, const int16_t* rp1, int16_t* dEven, int srcW,
                        int dstW)
{
    HWY_DYNAMIC_DISPATCH(qel_pyramid::PyrUpLastRow)(rm1, r0, rp1, dEven, srcW, dstW);
}

void qelSubtractRowS16Vec(const int16_t* b, int16_t* a, int width)
{
    HWY_DYNAMIC_DISPATCH(qel_pyramid::SubtractRow)(b, a, width);
}

void qelAddClampRowS16Vec(const int16_t* t, int16_t* f, int width, int maxValue)
{
    HWY_DYNAMIC_DISPATCH(qel_pyramid::AddClampRow)(t, f, width, maxValue);
}

void qelPyrDownRowsTask(size_t /*worker*/, void* arg, size_t start, size_t count)
{
    const auto* p = static_cast<const QelPyrPlanes*>(arg);
    for (size_t i = 0; i < count; ++i) {
        // Task index 0 is destination row 1. For rows 1 to H - 2 the five source rows end at 2H -
        // 2 at the latest, which is at most h - 1, so they are read by plain stride steps without
        // reflection.
        const int y = 1 + static_cast<int>(start + i);
        const int16_t* s = rowAt(p->src, p->srcStride, 2 * y - 2);
        qelPyrDownRowVec(s, s + p->srcStride, s + 2 * p->srcStride, s + 3 * p->srcStride, s + 4 * p->srcStride,
                         rowAt(p->dst, p->dstStride, y), p->srcW, p->dstW);
    }
}

void qelPyrUpRowsTask(size_t worker, void* arg, size_t start, size_t count)
{
    const auto* p = static_cast<const QelPyrPlanes*>(arg);
    for (size_t i = 0; i < count; ++i) {
        // Pairs 1 to h - 2 have both neighbour rows inside the source, and row 2k + 1 exists for
        // each of them even when the destination height is odd.
        const int k = 1 + static_cast<int>(start + i);
        const int16_t* s = rowAt(p->src, p->srcStride, k - 1);
        upPair(p, worker, s, s + p->srcStride, s + 2 * p->srcStride, k, true);
    }
}

void qelPyrDownS16Planes(const QelPyrPlanes* p)
{
    const int h = p->srcH;
    const int H = p->dstH;
    auto srcRow = [&](int k) { return rowAt(p->src, p->srcStride, mirror(k, h)); };
    qelPyrDownRowVec(srcRow(-2), srcRow(-1), srcRow(0), srcRow(1), srcRow(2), p->dst, p->srcW, p->dstW);
    // Also keeps H - 2 from turning into a huge size_t. A source of three or four rows gives H =
    // 2, and the first and last rows are then the whole job.
    if (H > 2) {
        // The task argument is a plain void*, hence the cast; the tasks only read the planes. The
        // struct belongs to the caller's frame, so the run has to be finished before this function
        // returns.
        sharedPoolRunTiled(sharedWorkerPool(), qelPyrDownRowsTask, const_cast<QelPyrPlanes*>(p),
                           static_cast<size_t>(H - 2), 3);
    }
    // The last row reads up to source row 2H, which is h or h + 1. Reflection turns these into h -
    // 2 and h - 3, so h must be at least 3.
    const int c = 2 * (H - 1);
    qelPyrDownRowVec(srcRow(c - 2), srcRow(c - 1), srcRow(c), srcRow(c + 1), srcRow(c + 2),
                     rowAt(p->dst, p->dstStride, H - 1), p->srcW, p->dstW);
}

void qelPyrUpS16Planes(const QelPyrPlanes* p)
{
    const int h = p->srcH;
    auto srcRow = [&](int k) { return rowAt(p->src, p->srcStride, mirror(k, h)); };
    // The first and last pairs run on the calling thread, after the parallel rows or before
    // them, so they use worker 0's scratch.
    upPair(p, 0, srcRow(1), srcRow(0), srcRow(1), 0, true);
    if (h > 2) {
        sharedPoolRunTiled(sharedWorkerPool(), qelPyrUpRowsTask, const_cast<QelPyrPlanes*>(p),
                           static_cast<size_t>(h - 2), 3);
    }
    // srcRow(h) reflects to h - 2. The odd row of the last pair exists only when the height
    // doubled exactly; for 2h - 1 only the even row is written.
    upPair(p, 0, srcRow(h - 2), srcRow(h - 1), srcRow(h), h - 1, p->dstH == 2 * h);
}

void qelPyrDownS16(const ZImage* src, ZImage* dst)
{
    if (src == nullptr || dst == nullptr || dst->dataType != ZIMAGE_FMT_S16) {
        return;
    }
    const long long w = src->width, h = src->height, W = dst->width, H = dst->height;
    // Halving rounds up: widths 7 and 8 both need a destination of 4.
    if ((2 * W != w && 2 * W != w + 1) || (2 * H != h && 2 * H != h + 1)) {
        return;
    }
    // Output 0 reads column -2, which reflects to 2, so three samples per axis are the minimum.
    if (w < 3 || h < 3 || !holdsRow(src) || !holdsRow(dst)) {
        return;
    }
    const QelPyrPlanes planes = planesOf(src, dst);
    qelPyrDownS16Planes(&planes);
}

void qelPyrUpS16(const ZImage* src, ZImage* dst)
{
    if (!upRuns(src, dst)) {
        return;
    }
    const QelPyrPlanes planes = planesOf(src, dst);
    qelPyrUpS16Planes(&planes);
}

void qelPyrUpSubtractS16(const ZImage* coarse, ZImage* fine, int16_t* scratch)
{
    if (scratch == nullptr || !upRuns(coarse, fine)) {
        return;
    }
    QelPyrPlanes planes = planesOf(coarse, fine);
    planes.combine = 1;
    planes.scratch = scratch;
    // Scratch rows are packed at the width of fine, whatever padding fine itself has.
    planes.scratchStride = fine->width;
    qelPyrUpS16Planes(&planes);
}

void qelPyrUpAddClampS16(const ZImage* coarse, ZImage* fine, ZImage* temp, int maxValue)
{
    // All three images are checked before the first write, so a refusal leaves fine and temp as
    // they were.
    if (temp == nullptr || !upRuns(coarse, temp) || !upRuns(coarse, fine)) {
        return;
    }
    QelPyrPlanes planes = planesOf(coarse, fine);
    planes.combine = 2;
    planes.maxValue = maxValue;
    // temp serves as the scratch image, so after the call it holds the complete expansion, row for
    // row.
    planes.scratch = static_cast<int16_t*>(temp->data[0]);
    planes.scratchStride = temp->stride[0] / 2;
    qelPyrUpS16Planes(&planes);
}

#endif // HWY_ONCE
