// Vector twins of the integer box blur row kernels (qel_boxblur.h), written once with Highway and
// dispatched at run time. The running sums wrap modulo 2^32, so a scan inside 4-lane groups plus
// a carried total gives the reference's words exactly; the output rows form the same 64-bit
// products D * A + 2^30 >> 31 lane by lane. Row edges and remainders run the scalar code.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the path given here again for the enabled SIMD targets, so it must
// name this very source. The code down to HWY_AFTER_NAMESPACE is then compiled per target, in that
// target's own namespace.
#define HWY_TARGET_INCLUDE "qelBase/qel_boxblur_simd.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"

#include "qelBase/qel_boxblur.h"

// Opens the region whose functions are compiled with the current target's instruction set. It has
// to stand at global scope, and HWY_AFTER_NAMESPACE closes it.
HWY_BEFORE_NAMESPACE();
namespace qel {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// The one-lane fallback target has no vectors: its twins are the scalar kernels.
void BoxAddU8(uint32_t* S, const uint8_t* row, int w, int r) { boxRowSumsAdd(S, row, w, r); }
void BoxAddU16(uint32_t* S, const uint16_t* row, int w, int r) { boxRowSumsAdd(S, row, w, r); }
void BoxAddS16(uint32_t* S, const int16_t* row, int w, int r) { boxRowSumsAdd(S, row, w, r); }
void BoxMoveU8(uint32_t* S, const uint8_t* in, const uint8_t* out, int w, int r) { boxRowSumsMove(S, in, out, w, r); }
void BoxMoveU16(uint32_t* S, const uint16_t* in, const uint16_t* out, int w, int r)
{
    boxRowSumsMove(S, in, out, w, r);
}
void BoxMoveS16(uint32_t* S, const int16_t* in, const int16_t* out, int w, int r) { boxRowSumsMove(S, in, out, w, r); }
void BoxOutU8(const uint32_t* S, uint8_t* dst, int w, int n, uint32_t scale) { boxOutRowU8(S, dst, w, n, scale); }
void BoxOutU16(const uint32_t* S, uint16_t* dst, int w, int n, uint32_t scale) { boxOutRowU16(S, dst, w, n, scale); }
void BoxOutS16(const uint32_t* S, int16_t* dst, int w, int n, uint32_t scale) { boxOutRowS16(S, dst, w, n, scale); }
template <typename T>
void BoxRows(uint32_t* S, const T* const* in, const T* const* out, T* const* dst, uint32_t* const* park, int rows, int w,
             int r, uint32_t scale)
{
    boxRowsStep(S, in, out, dst, park, rows, w, r, scale);
}
#else

using D4 = hn::FixedTag<uint32_t, 4>;
using V4 = hn::Vec<D4>;

// Four samples widened to 32 bits (signed samples sign-extended, then read as words).
template <typename T>
inline V4 load4(const T* p)
{
    const D4 d;
    if constexpr (sizeof(T) == 1) {
        // The source tag has exactly four lanes, so just four samples are read and a group that
        // ends at the row's last sample does not run past it.
        return hn::PromoteTo(d, hn::LoadU(hn::FixedTag<uint8_t, 4>(), p));
    } else if constexpr (hwy::IsSigned<T>()) {
        // Sign extension keeps the modular sums right: -3 becomes 0xFFFFFFFD, and adding that word
        // lowers a sum by 3.
        return hn::BitCast(d, hn::PromoteTo(hn::FixedTag<int32_t, 4>(), hn::LoadU(hn::FixedTag<int16_t, 4>(), p)));
    } else {
        return hn::PromoteTo(d, hn::LoadU(hn::FixedTag<uint16_t, 4>(), p));
    }
}

// Inclusive prefix sum of the four lanes.
inline V4 scan4(V4 v)
{
    const D4 d;
    // Lanes a, b, c, d (lowest first) become a, a+b, b+c, c+d here. The next step adds that vector
    // moved up two lanes and gives a, a+b, a+b+c, a+b+c+d.
    v = hn::Add(v, hn::ShiftLeftLanes<1>(d, v));
    return hn::Add(v, hn::ShiftLeftLanes<2>(d, v));
}

// The middle w samples (eight at a time, two independent scans); `t` is the running total.
template <typename T, bool Move>
inline uint32_t sumsMiddle(uint32_t* s, const T* in, const T* out, int w, uint32_t t, int& done)
{
    const D4 d;
    V4 tv = hn::Set(d, t);
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        V4 a = load4(in + x);
        V4 b = load4(in + x + 4);
        // Folding the leaving row in before the scan means one scan and one carried total serve
        // both rows.
        if constexpr (Move) {
            a = hn::Sub(a, load4(out + x));
            b = hn::Sub(b, load4(out + x + 4));
        }
        a = scan4(a);
        b = scan4(b);
        const V4 ta = hn::Broadcast<3>(a);
        const V4 tb = hn::Broadcast<3>(b);
        hn::StoreU(hn::Add(hn::LoadU(d, s + x), hn::Add(a, tv)), d, s + x);
        // The second scan knows nothing of the first, so it needs the first group's sum ta on top
        // of tv. With t = 10 and eight samples of 1, the first group adds 11 to 14, the second 15
        // to 18, and tv becomes 18.
        hn::StoreU(hn::Add(hn::LoadU(d, s + x + 4), hn::Add(b, hn::Add(tv, ta))), d, s + x + 4);
        tv = hn::Add(tv, hn::Add(ta, tb));
    }
    // Up to seven samples remain. The caller resumes at `done` with the returned total, which
    // already covers every sample before it.
    done = x;
    return hn::GetLane(tv);
}

// Adds the running total of a row, or of in - out when Move is set, to S[1] through S[w + 2r]. The
// row is extended by r copies of its first and last samples, so the chain runs left edge, middle,
// remainder, right edge with one total t. S[0] is left as it is, and w must be at least 1 because
// samples 0 and w - 1 are always read.
template <typename T, bool Move>
void sums(uint32_t* S, const T* in, const T* out, int w, int r)
{
    auto sample = [&](int x) {
        // The difference is taken signed and then read as a word: 3 - 5 gives 0xFFFFFFFE, which
        // takes 2 off the total when added.
        const int32_t v = static_cast<int32_t>(in[x]) - (Move ? static_cast<int32_t>(out[x]) : 0);
        return static_cast<uint32_t>(v);
    };
    uint32_t t = 0;
    uint32_t* s = S + 1;
    const uint32_t first = sample(0);
    for (int i = 0; i < r; ++i) {
        t += first;
        *s++ += t;
    }
    int x = 0;
    // t enters holding r copies of the first sample and comes back including the vectorised part;
    // x says how far s has to move on.
    t = sumsMiddle<T, Move>(s, in, out, w, t, x);
    s += x;
    for (; x < w; ++x) {
        t += sample(x);
        *s++ += t;
    }
    const uint32_t last = sample(w - 1);
    for (int i = 0; i < r; ++i) {
        t += last;
        *s++ += t;
    }
}

// Without Move the `out` argument is never read, so the row itself is passed to fill the place.
void BoxAddU8(uint32_t* S, const uint8_t* row, int w, int r) { sums<uint8_t, false>(S, row, row, w, r); }
void BoxAddU16(uint32_t* S, const uint16_t* row, int w, int r) { sums<uint16_t, false>(S, row, row, w, r); }
void BoxAddS16(uint32_t* S, const int16_t* row, int w, int r) { sums<int16_t, false>(S, row, row, w, r); }
void BoxMoveU8(uint32_t* S, const uint8_t* in, const uint8_t* out, int w, int r) { sums<uint8_t, true>(S, in, out, w, r); }
void BoxMoveU16(uint32_t* S, const uint16_t* in, const uint16_t* out, int w, int r)
{
    sums<uint16_t, true>(S, in, out, w, r);
}
void BoxMoveS16(uint32_t* S, const int16_t* in, const int16_t* out, int w, int r) { sums<int16_t, true>(S, in, out, w, r); }

using DU = hn::ScalableTag<uint32_t>;
using DI = hn::ScalableTag<int32_t>;
using VU = hn::Vec<DU>;
using VI = hn::Vec<DI>;

// (m * scale + 2^30) >> 31 for word magnitudes m, then at most `cap`.
inline VU roundedMeanCapped(VU m, VU scale, uint32_t cap)
{
    const DU d;
    const hn::RepartitionToWide<DU> d64;
    const auto half = hn::Set(d64, 1ULL << 30);
    const auto capv = hn::Set(d64, cap);
    // MulEven multiplies just the even 32-bit lanes, so the odd ones are moved down for a second
    // product. The scale is the same in every lane and needs no such move.
    const VU mOdd = hn::BitCast(d, hn::ShiftRight<32>(hn::BitCast(d64, m)));
    // The cap is applied while the quotient is still 64 bits wide, since it can exceed 32 bits and
    // would wrap if narrowed first. With scale = 2^29, a quarter in 31 fraction bits, m = 10 gives
    // (10 * 2^29 + 2^30) >> 31 = 3, so 2.5 rounds up.
    const auto ev = hn::Min(hn::ShiftRight<31>(hn::Add(hn::MulEven(m, scale), half)), capv);
    const auto od = hn::Min(hn::ShiftRight<31>(hn::Add(hn::MulEven(mOdd, scale), half)), capv);
    // Both halves are at most `cap`, which fits 32 bits, so the odd results can be shifted back up
    // and merged without touching the even ones.
    return hn::BitCast(d, hn::Or(ev, hn::ShiftLeft<32>(od)));
}

// Box sums D = S[x + n] - S[x] of `lanes` columns, their means as int32 lanes.
template <bool Signed>
inline VI means(const uint32_t* S, int x, int n, VU scale, uint32_t cap)
{
    const DU d;
    const DI di;
    // Wrapped prefix sums still subtract to the right box sum: S[x] = 0xFFFFFFF0 and S[x + n] =
    // 0x10 give 32.
    const VI sum = hn::BitCast(di, hn::Sub(hn::LoadU(d, S + x + n), hn::LoadU(d, S + x)));
    if constexpr (Signed) {
        // Round the magnitude, then apply the sign (-32768 is the negative side's limit).
        const auto neg = hn::Lt(sum, hn::Zero(di));
        // The lowest int32 has no positive twin; Abs leaves its bits alone, and read as a word
        // they are 2^31, the correct magnitude.
        const VU mag = hn::BitCast(d, hn::Abs(sum));
        // One rounded magnitude, capped at the negative limit, then at 32767 for the positive side.
        const VI m = hn::BitCast(di, roundedMeanCapped(mag, scale, 32768));
        // Working on magnitudes rounds halves away from zero: at scale 2^29 a sum of 10 gives 3
        // and a sum of -10 gives -3. A magnitude of 32768 survives for negative sums alone and
        // becomes -32768.
        return hn::IfThenElse(neg, hn::Neg(m), hn::Min(m, hn::Set(di, 32767)));
    } else {
        const VI v = hn::BitCast(di, roundedMeanCapped(hn::BitCast(d, sum), scale, cap));
        // A sum with its top bit set counts as negative and yields 0, whatever the capped product
        // was.
        return hn::IfThenZeroElse(hn::Lt(sum, hn::Zero(di)), v);
    }
}

void BoxOutU8(const uint32_t* S, uint8_t* dst, int w, int n, uint32_t scale)
{
    const DI di;
    const hn::Rebind<uint8_t, DI> d8;
    const VU sc = hn::Set(DU(), scale);
    const int N = static_cast<int>(hn::Lanes(di));
    int x = 0;
    // Whole vectors only. The furthest read is S[w - 1 + n], the last prefix sum of a row when n =
    // 2r + 1.
    for (; x + N <= w; x += N) {
        hn::StoreU(hn::DemoteTo(d8, means<false>(S, x, n, sc, 255)), d8, dst + x);
    }
    if (x < w) {
        // Moving S and dst on by x keeps the distance n between the two prefix sums, so the scalar
        // kernel sees an ordinary, shorter row.
        boxOutRowU8(S + x, dst + x, w - x, n, scale);
    }
}

void BoxOutU16(const uint32_t* S, uint16_t* dst, int w, int n, uint32_t scale)
{
    const DI di;
    const hn::Rebind<uint16_t, DI> d16;
    const VU sc = hn::Set(DU(), scale);
    const int N = static_cast<int>(hn::Lanes(di));
    int x = 0;
    for (; x + N <= w; x += N) {
        hn::StoreU(hn::DemoteTo(d16, means<false>(S, x, n, sc, 65535)), d16, dst + x);
    }
    if (x < w) {
        boxOutRowU16(S + x, dst + x, w - x, n, scale);
    }
}

void BoxOutS16(const uint32_t* S, int16_t* dst, int w, int n, uint32_t scale)
{
    const DI di;
    const hn::Rebind<int16_t, DI> d16;
    const VU sc = hn::Set(DU(), scale);
    const int N = static_cast<int>(hn::Lanes(di));
    int x = 0;
    for (; x + N <= w; x += N) {
        // The signed form has its limits built in and ignores the cap, hence the 0.
        hn::StoreU(hn::DemoteTo(d16, means<true>(S, x, n, sc, 0)), d16, dst + x);
    }
    if (x < w) {
        boxOutRowS16(S + x, dst + x, w - x, n, scale);
    }
}
// Blocks of rows. Each row keeps its own running total, so the rows' chains run side by side;
// row i's sums S_i are kept in park[i] and its output row is formed from there once the
// block's sums are done. Words wrap, so any order of the additions gives the same words.

// Eight lanes where 256-bit vectors exist, else four.
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
using DW = hn::FixedTag<uint32_t, 8>;
#else
using DW = hn::FixedTag<uint32_t, 4>;
#endif

// Same widening as load4, but Rebind ties the number of samples read to the lane count of D.
template <class D, typename T>
HWY_INLINE hn::Vec<D> loadWide(D d, const T* p)
{
    if constexpr (sizeof(T) == 1) {
        return hn::PromoteTo(d, hn::LoadU(hn::Rebind<uint8_t, D>(), p));
    } else if constexpr (hwy::IsSigned<T>()) {
        const hn::Rebind<int32_t, D> di;
        return hn::BitCast(d, hn::PromoteTo(di, hn::LoadU(hn::Rebind<int16_t, D>(), p)));
    } else {
        return hn::PromoteTo(d, hn::LoadU(hn::Rebind<uint16_t, D>(), p));
    }
}

// Inclusive prefix sum of all lanes, and its last lane in every lane.
template <class D>
HWY_INLINE hn::Vec<D> scanAll(D d, hn::Vec<D> v, hn::Vec<D>& total)
{
    // ShiftLeftLanes and Broadcast work inside 128-bit blocks, so with eight lanes these steps
    // give two separate four-lane scans.
    v = hn::Add(v, hn::ShiftLeftLanes<1>(d, v));
    v = hn::Add(v, hn::ShiftLeftLanes<2>(d, v));
    auto b3 = hn::Broadcast<3>(v);
    if constexpr (hn::MaxLanes(D()) > 4) {
        // Adds the lower block's total to the upper block only. Eight ones scan to 1 2 3 4 | 1 2 3
        // 4, and this turns them into 1 to 8; the total is then 8 in every lane.
        v = hn::Add(v, hn::ConcatLowerLower(d, b3, hn::Zero(d)));
        b3 = hn::Broadcast<3>(v);
        total = hn::ConcatUpperUpper(d, b3, b3);
    } else {
        total = b3;
    }
    return v;
}

// Running totals of R rows: in registers, or in memory where vectors cannot form arrays (SVE).
template <class D, int R>
struct Totals {
#if HWY_HAVE_SCALABLE
    static constexpr size_t kLanes = hn::MaxLanes(D());
    // Aligned because get and set use the aligned Load and Store, at offsets that are whole
    // multiples of kLanes.
    HWY_ALIGN hn::TFromD<D> mem[R * kLanes];
    HWY_INLINE hn::Vec<D> get(D d, int i) const { return hn::Load(d, mem + i * kLanes); }
    HWY_INLINE void set(D d, int i, hn::Vec<D> v) { hn::Store(v, d, mem + i * kLanes); }
#else
    hn::Vec<D> v[R];
    HWY_INLINE Totals() {} // defined here so that it carries the target's attributes
    HWY_INLINE hn::Vec<D> get(D, int i) const { return v[i]; }
    HWY_INLINE void set(D, int i, hn::Vec<D> x) { v[i] = x; }
#endif
};

// Applies R rows to S in one pass over the columns, so S is loaded and stored once per position
// instead of once per row. t[i] is row i's own horizontal total. With Park set, park[i] receives S
// as it stands after rows 0 to i, the state from which output row i is formed.
template <typename T, int R, bool Move, bool Park>
struct RowBlock {
    uint32_t* S;
    const T* const* in;
    const T* const* out;
    uint32_t* const* park;
    int w, r;
    uint32_t t[R];

    HWY_INLINE uint32_t elem(int i, int k) const
    {
        const int32_t v = static_cast<int32_t>(in[i][k]) - (Move ? static_cast<int32_t>(out[i][k]) : 0);
        return static_cast<uint32_t>(v);
    }

    // Element k of each row at S index p.
    HWY_INLINE void single(int p, int k)
    {
        // s passes through the rows in order. If S[p] is 100 and the totals become 5 and 7,
        // park[0][p] gets 105, park[1][p] gets 112, and S[p] ends at 112.
        uint32_t s = S[p];
        HWY_UNROLL(8)
        for (int i = 0; i < R; ++i) {
            t[i] += elem(i, k);
            s += t[i];
            if constexpr (Park) {
                park[i][p] = s;
            }
        }
        S[p] = s;
    }

    void run()
    {
        for (int i = 0; i < R; ++i) {
            t[i] = 0;
            if constexpr (Park) {
                // S[0] never changes, but output column 0 subtracts it, so the parked copies need
                // it too.
                park[i][0] = S[0];
            }
        }
        int p = 1;
        // The left edge repeats sample 0, which leaves p at 1 + r, where the vector loop starts.
        for (int j = 0; j < r; ++j) {
            single(p++, 0);
        }
        const DW d;
        using V = hn::Vec<DW>;
        constexpr int L = static_cast<int>(hn::MaxLanes(DW()));
        Totals<DW, R> tv;
        for (int i = 0; i < R; ++i) {
            // The total reached so far goes into all lanes, because every element of the next
            // group needs it as its base.
            tv.set(d, i, hn::Set(d, t[i]));
        }
        int x = 0;
        for (; x + L <= w; x += L) {
            uint32_t* sp = S + 1 + r + x;
            V s = hn::LoadU(d, sp);
            HWY_UNROLL(8)
            for (int i = 0; i < R; ++i) {
                V v = loadWide(d, in[i] + x);
                if constexpr (Move) {
                    v = hn::Sub(v, loadWide(d, out[i] + x));
                }
                V total;
                v = scanAll(d, v, total);
                const V ti = tv.get(d, i);
                // s already contains the earlier rows of the block at these positions; adding this
                // row's totals makes it S_i, which is parked below before the next row is added.
                s = hn::Add(s, hn::Add(ti, v));
                tv.set(d, i, hn::Add(ti, total));
                if constexpr (Park) {
                    hn::StoreU(s, d, park[i] + 1 + r + x);
                }
            }
            hn::StoreU(s, d, sp);
        }
        for (int i = 0; i < R; ++i) {
            // All lanes hold the same total, so lane 0 is enough to hand the chain back to the
            // scalar steps.
            t[i] = hn::GetLane(tv.get(d, i));
        }
        p = 1 + r + x;
        for (; x < w; ++x) {
            single(p++, x);
        }
        // The right edge repeats sample w - 1, and the last write lands on S[w + 2r].
        for (int j = 0; j < r; ++j) {
            single(p++, w - 1);
        }
    }
};

// These overloads let rowBlock choose the output kernel from the element type of dst.
HWY_INLINE void outRow(const uint32_t* S, uint8_t* dst, int w, int n, uint32_t scale) { BoxOutU8(S, dst, w, n, scale); }
HWY_INLINE void outRow(const uint32_t* S, uint16_t* dst, int w, int n, uint32_t scale)
{
    BoxOutU16(S, dst, w, n, scale);
}
HWY_INLINE void outRow(const uint32_t* S, int16_t* dst, int w, int n, uint32_t scale) { BoxOutS16(S, dst, w, n, scale); }

// The null pointers select the work: without `out` the rows are only added, without `dst` the
// window moves but nothing is written, and with both the rows move and give output. `park` is used
// in the last case alone and then needs R buffers of w + 2r + 1 words.
template <typename T, int R>
void rowBlock(uint32_t* S, const T* const* in, const T* const* out, T* const* dst, uint32_t* const* park, int w, int r,
              uint32_t scale)
{
    if (out == nullptr) {
        RowBlock<T, R, false, false>{S, in, out, park, w, r, {}}.run();
    } else if (dst == nullptr) {
        RowBlock<T, R, true, false>{S, in, out, park, w, r, {}}.run();
    } else {
        RowBlock<T, R, true, true>{S, in, out, park, w, r, {}}.run();
        // Runs after the whole block, since run fills the parked rows side by side and none is
        // complete before it returns.
        for (int i = 0; i < R; ++i) {
            outRow(park[i], dst[i], w, 2 * r + 1, scale);
        }
    }
}

template <typename T>
void BoxRows(uint32_t* S, const T* const* in, const T* const* out, T* const* dst, uint32_t* const* park, int rows, int w,
             int r, uint32_t scale)
{
    // Turns the run-time row count into the template argument R. Any count outside 1 to 7 takes
    // the eight-row block, so `rows` must lie in 1 to 8, with that many pointers in the arrays
    // that are used.
    switch (rows) {
    case 1: rowBlock<T, 1>(S, in, out, dst, park, w, r, scale); break;
    case 2: rowBlock<T, 2>(S, in, out, dst, park, w, r, scale); break;
    case 3: rowBlock<T, 3>(S, in, out, dst, park, w, r, scale); break;
    case 4: rowBlock<T, 4>(S, in, out, dst, park, w, r, scale); break;
    case 5: rowBlock<T, 5>(S, in, out, dst, park, w, r, scale); break;
    case 6: rowBlock<T, 6>(S, in, out, dst, park, w, r, scale); break;
    case 7: rowBlock<T, 7>(S, in, out, dst, park, w, r, scale); break;
    default: rowBlock<T, 8>(S, in, out, dst, park, w, r, scale); break;
    }
}
#endif

// HWY_EXPORT is given a plain function name, so the template gets one named wrapper per sample
// type.
void BoxRowsU8(uint32_t* S, const uint8_t* const* in, const uint8_t* const* out, uint8_t* const* dst,
               uint32_t* const* park, int rows, int w, int r, uint32_t scale)
{
    BoxRows(S, in, out, dst, park, rows, w, r, scale);
}
void BoxRowsU16(uint32_t* S, const uint16_t* const* in, const uint16_t* const* out, uint16_t* const* dst,
                uint32_t* const* park, int rows, int w, int r, uint32_t scale)
{
    BoxRows(S, in, out, dst, park, rows, w, r, scale);
}
void BoxRowsS16(uint32_t* S, const int16_t* const* in, const int16_t* const* out, int16_t* const* dst,
                uint32_t* const* park, int rows, int w, int r, uint32_t scale)
{
    BoxRows(S, in, out, dst, park, rows, w, r, scale);
}

} // namespace HWY_NAMESPACE
} // namespace qel
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qel {
// Builds the table of per-target versions from which HWY_DYNAMIC_DISPATCH picks at the call. It
// belongs under HWY_ONCE, as a repeat for each target would define the table twice.
HWY_EXPORT(BoxAddU8);
HWY_EXPORT(BoxAddU16);
HWY_EXPORT(BoxAddS16);
HWY_EXPORT(BoxMoveU8);
HWY_EXPORT(BoxMoveU16);
HWY_EXPORT(BoxMoveS16);
HWY_EXPORT(BoxOutU8);
HWY_EXPORT(BoxOutU16);
HWY_EXPORT(BoxOutS16);
HWY_EXPORT(BoxRowsU8);
HWY_EXPORT(BoxRowsU16);
HWY_EXPORT(BoxRowsS16);

void boxRowSumsAddU8Vector(uint32_t* S, const uint8_t* row, int w, int r) { HWY_DYNAMIC_DISPATCH(BoxAddU8)(S, row, w, r); }
void boxRowSumsAddU16Vector(uint32_t* S, const uint16_t* row, int w, int r)
{
    HWY_DYNAMIC_DISPATCH(BoxAddU16)(S, row, w, r);
}
void boxRowSumsAddS16Vector(uint32_t* S, const int16_t* row, int w, int r)
{
    HWY_DYNAMIC_DISPATCH(BoxAddS16)(S, row, w, r);
}
void boxRowSumsMoveU8Vector(uint32_t* S, const uint8_t* in, const uint8_t* out, int w, int r)
{
    HWY_DYNAMIC_DISPATCH(BoxMoveU8)(S, in, out, w, r);
}
void boxRowSumsMoveU16Vector(uint32_t* S, const uint16_t* in, const uint16_t* out, int w, int r)
{
    HWY_DYNAMIC_DISPATCH(BoxMoveU16)(S, in, out, w, r);
}
void boxRowSumsMoveS16Vector(uint32_t* S, const int16_t* in, const int16_t* out, int w, int r)
{
    HWY_DYNAMIC_DISPATCH(BoxMoveS16)(S, in, out, w, r);
}
void boxOutRowU8Vector(const uint32_t* S, uint8_t* dst, int w, int n, uint32_t scale)
{
    HWY_DYNAMIC_DISPATCH(BoxOutU8)(S, dst, w, n, scale);
}
void boxOutRowU16Vector(const uint32_t* S, uint16_t* dst, int w, int n, uint32_t scale)
{
    HWY_DYNAMIC_DISPATCH(BoxOutU16)(S, dst, w, n, scale);
}
void boxOutRowS16Vector(const uint32_t* S, int16_t* dst, int w, int n, uint32_t scale)
{
    HWY_DYNAMIC_DISPATCH(BoxOutS16)(S, dst, w, n, scale);
}
void boxRowsStepU8Vector(uint32_t* S, const uint8_t* const* in, const uint8_t* const* out, uint8_t* const* dst,
                         uint32_t* const* park, int rows, int w, int r, uint32_t scale)
{
    HWY_DYNAMIC_DISPATCH(BoxRowsU8)(S, in, out, dst, park, rows, w, r, scale);
}
void boxRowsStepU16Vector(uint32_t* S, const uint16_t* const* in, const uint16_t* const* out, uint16_t* const* dst,
                          uint32_t* const* park, int rows, int w, int r, uint32_t scale)
{
    HWY_DYNAMIC_DISPATCH(BoxRowsU16)(S, in, out, dst, park, rows, w, r, scale);
}
void boxRowsStepS16Vector(uint32_t* S, const int16_t* const* in, const int16_t* const* out, int16_t* const* dst,
                          uint32_t* const* park, int rows, int w, int r, uint32_t scale)
{
    HWY_DYNAMIC_DISPATCH(BoxRowsS16)(S, in, out, dst, park, rows, w, r, scale);
}
} // namespace qel
#endif
