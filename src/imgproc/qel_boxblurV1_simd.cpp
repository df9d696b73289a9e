// Vector twins of the float box blur row kernels (qel_boxblurV1.cpp), written once with Highway
// and dispatched at run time. Each group of four pixels forms the reference's partial sums
// g0 .. g3 with the same additions in the same order (no contraction), and the running total
// is carried from group to group as in the scalar loop; the edges and the remainder run the
// scalar steps.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imgproc/qel_boxblurV1_simd.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/cache_control.h"
#include "hwy/highway.h"

#include <algorithm>
#include <cstdint>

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
void BoxFloatRows(float* S, const float* const* in, const float* const* out, float* const* dst, float* const* park,
                  int rows, int w, int r, float q)
{
    qelBoxFloatRowsStep(S, in, out, dst, park, rows, w, r, q);
}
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
    if (x < w && w >= N) {
        // One more vector ending at w: the pixels it writes again get the same values.
        x = w - N;
        hn::StoreU(hn::Mul(hn::Sub(hn::LoadU(d, S + x + n), hn::LoadU(d, S + x)), qv), d, dst + x);
    } else if (x < w) {
        qelBoxFloatOutRow(S + x, dst + x, w - x, n, q);
    }
}
// Rows as columns within each 128-bit block: lane j of v_i becomes lane i of v_j.
template <class D, class V = hn::Vec<D>>
HWY_INLINE void transpose4(D d, V& v0, V& v1, V& v2, V& v3)
{
    const hn::Repartition<uint64_t, D> d64;
    const auto t0 = hn::BitCast(d64, hn::InterleaveLower(d, v0, v1)); // v0[0] v1[0] v0[1] v1[1]
    const auto t1 = hn::BitCast(d64, hn::InterleaveLower(d, v2, v3));
    const auto t2 = hn::BitCast(d64, hn::InterleaveUpper(d, v0, v1)); // v0[2] v1[2] v0[3] v1[3]
    const auto t3 = hn::BitCast(d64, hn::InterleaveUpper(d, v2, v3));
    v0 = hn::BitCast(d, hn::InterleaveLower(d64, t0, t1));
    v1 = hn::BitCast(d, hn::InterleaveUpper(d64, t0, t1));
    v2 = hn::BitCast(d, hn::InterleaveLower(d64, t2, t3));
    v3 = hn::BitCast(d, hn::InterleaveUpper(d64, t2, t3));
}

// Blocks of rows. Each row keeps its own running total, so the rows' chains of additions run
// side by side; S gets the rows' terms in row order, as in the reference. Row i's sums S_i are
// kept in park[i] (the last row's are S itself), and its output row is formed from there:
// beside the sums when the window is wide, else once the block's sums are done.

// Sixteen lanes (four groups of four) where 512-bit vectors exist, eight where 256-bit ones do,
// else four.
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX3
using DT = hn::FixedTag<float, 16>;
#elif HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
using DT = hn::FixedTag<float, 8>;
#else
using DT = hn::FixedTag<float, 4>;
#endif

// groupSums for every group of four lanes (the shifts and broadcasts work inside 128-bit blocks).
template <class D>
HWY_INLINE hn::Vec<D> groupSumsN(D d, hn::Vec<D> v)
{
    const hn::RebindToSigned<D> di;
    const auto three = hn::Set(di, 3);
    const auto lane3 = hn::RebindMask(d, hn::Eq(hn::And(hn::Iota(di, 0), three), three));
    const auto p = hn::Add(v, hn::ShiftLeftLanes<1>(d, v));
    const auto q = hn::Add(p, hn::ShiftLeftLanes<2>(d, v));
    return hn::IfThenElse(lane3, hn::Add(q, hn::Broadcast<0>(v)), q);
}

// The terms t + g_i of the groups in g, in order; tv (all lanes) carries the running total.
template <class D>
HWY_INLINE hn::Vec<D> chainGroups(D d, hn::Vec<D> g, hn::Vec<D>& tv)
{
    const auto b3 = hn::Broadcast<3>(g);
    if constexpr (hn::MaxLanes(D()) == 4) {
        const auto u = hn::Add(tv, g);
        tv = hn::Add(tv, b3);
        return u;
    } else if constexpr (hn::MaxLanes(D()) == 8) {
        const auto t1 = hn::Add(tv, hn::ConcatLowerLower(d, b3, b3));
        const auto u = hn::Add(hn::ConcatUpperLower(d, t1, tv), g);
        tv = hn::Add(t1, hn::ConcatUpperUpper(d, b3, b3));
        return u;
    } else {
        // The totals before groups 1, 2 and 3 in turn: each step adds the last sum of one group
        // to the lanes of the groups after it and + 0 to the others (the totals are never -0,
        // so + 0 changes nothing). Then every group adds the total before it, and the last lane
        // holds the total after group 3.
        const hn::RebindToSigned<D> di;
        const auto group = hn::ShiftRight<2>(hn::Iota(di, 0));
        auto after = [&](int k) {
            const auto m = hn::RebindMask(d, hn::Gt(group, hn::Set(di, k)));
            return hn::IfThenElseZero(m, hn::TableLookupLanes(g, hn::IndicesFromVec(d, hn::Set(di, 4 * k + 3))));
        };
        const auto before = hn::Add(hn::Add(hn::Add(tv, after(0)), after(1)), after(2));
        const auto u = hn::Add(before, g);
        tv = hn::TableLookupLanes(u, hn::IndicesFromVec(d, hn::Set(di, 15)));
        return u;
    }
}

// The chain of chainGroups for four rows at once. d0 .. d3 hold one vector of the group sums of
// four rows (lanes 4k .. 4k + 3: group k); lane 4k + j of tb holds row j's running total, in
// every block k. The groups' last sums G(k) of the four rows are gathered so that lane 4k + j of
// w is row j's G(k); block k of y then becomes the totals before group k, ((T + G(0)) + ..) +
// G(k - 1), with + 0 where a block has no group before it (the totals are never -0). Each d_j
// becomes its row's terms t + d, and tb the totals after the vector.
template <class D>
HWY_INLINE void chainQuad(D d, hn::Vec<D>& tb, hn::Vec<D>& d0, hn::Vec<D>& d1, hn::Vec<D>& d2, hn::Vec<D>& d3)
{
    constexpr int B = static_cast<int>(hn::MaxLanes(D())) / 4;
    const hn::Repartition<uint64_t, D> d64;
    const auto w01 = hn::BitCast(d64, hn::InterleaveUpper(d, d0, d1)); // lanes 4k + 2, 3: G(k) of rows 0, 1
    const auto w23 = hn::BitCast(d64, hn::InterleaveUpper(d, d2, d3));
    const auto w = hn::BitCast(d, hn::InterleaveUpper(d64, w01, w23));
    auto y = tb;
    if constexpr (B > 1) {
        const hn::RebindToSigned<D> di;
        const auto lane = hn::Iota(di, 0);
        const auto block = hn::ShiftRight<2>(lane);
        const auto row = hn::And(lane, hn::Set(di, 3));
        for (int k = 0; k + 1 < B; ++k) {
            const auto later = hn::RebindMask(d, hn::Gt(block, hn::Set(di, k)));
            const auto gk = hn::TableLookupLanes(w, hn::IndicesFromVec(d, hn::Add(row, hn::Set(di, 4 * k))));
            y = hn::Add(y, hn::IfThenElseZero(later, gk));
        }
        tb = hn::TableLookupLanes(hn::Add(y, w), hn::IndicesFromVec(d, hn::Add(row, hn::Set(di, 4 * (B - 1)))));
    } else {
        tb = hn::Add(y, w);
    }
    d0 = hn::Add(hn::Broadcast<0>(y), d0);
    d1 = hn::Add(hn::Broadcast<1>(y), d1);
    d2 = hn::Add(hn::Broadcast<2>(y), d2);
    d3 = hn::Add(hn::Broadcast<3>(y), d3);
}

// Running totals of R rows: in registers, or in memory where vectors cannot form arrays (SVE).
template <class D, int R>
struct Totals {
#if HWY_HAVE_SCALABLE
    static constexpr size_t kLanes = hn::MaxLanes(D());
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

template <int R, bool Move, bool Park>
struct RowBlock {
    float* S;
    const float* const* in;
    const float* const* out;
    float* const* park;
    float* const* dst;
    int w, r;
    float q;
    float t[R];
    // The row pointers, copied into the block: read through the caller's arrays (two dependent
    // loads per pointer and step) the r = 125 blur measured 9 % slower.
    const float* inRow[R] = {};
    const float* outRow[R] = {};
    float* parkRow[R] = {};
    float* dstRow[R] = {};
    // Output pixels [outBegin, outNext) are written by the full steps, one vector per row and
    // step, from sums parked at least two steps back: reading what the last steps stored would
    // stall on the stores. When every row has dst[0]'s vector alignment, outBegin is the first
    // aligned pixel: output stores that straddle two cache lines cost about twice.
    int outBegin = 0;
    int outNext = 0;
    // Row i's sums after its step: parked, except the last row's, which are the block's S.
    HWY_INLINE float* sumsOf(int i) const { return i == R - 1 ? S : park[i]; }

    // How far ahead of the steps the source rows are prefetched, in floats: the block reads
    // two rows per row at once, more streams than the hardware prefetcher follows. Measured at
    // r = 125: 64 about 4 % faster than 128 (32 and 96 between, 192 slower).
    static constexpr int kAhead = 64;

    // Elements at S indices p, p + 1, .., one for each k in [k0, k1) stepping by dk (element k
    // of each row, in - out when moving); returns the S index after them. The totals live in
    // locals for the loop: stores to the float rows could alias the member array.
    HWY_INLINE int singles(int p, int k0, int k1, int dk)
    {
        float tl[R];
        for (int i = 0; i < R; ++i) {
            tl[i] = t[i];
        }
        for (int k = k0; k != k1; k += dk, ++p) {
            float s = S[p];
            HWY_UNROLL(8)
            for (int i = 0; i < R; ++i) {
                const float e = Move ? inRow[i][k] - outRow[i][k] : inRow[i][k];
                tl[i] = tl[i] + e;
                s = s + tl[i];
                if (Park && i != R - 1) {
                    parkRow[i][p] = s;
                }
            }
            S[p] = s;
        }
        for (int i = 0; i < R; ++i) {
            t[i] = tl[i];
        }
        return p;
    }

    // Elements k - 3 .. k of row i (in - out when moving).
    HWY_INLINE V4 elems4(int i, int k) const
    {
        const D4 d;
        const V4 a = hn::LoadU(d, inRow[i] + k - 3);
        return Move ? hn::Sub(a, hn::LoadU(d, outRow[i] + k - 3)) : a;
    }

    // Row `row`'s term into the column sums s at S index p, parked for that row's output.
    HWY_INLINE void addTerm(V4& s, int row, int p, V4 v) const
    {
        s = hn::Add(s, v);
        if (Park && row != R - 1) {
            hn::StoreU(s, D4(), parkRow[row] + p);
        }
    }

    // The steps of singlesDown with Q quads of rows side by side in DQ, quad b in 128-bit block
    // b (rows 4b .. 4b + 3 of each 4Q): the transposes and the totals' adds work on all Q at
    // once; the terms still go to the column sums in row order. Returns the S index after them.
    template <class DQ>
    HWY_INLINE int downSteps(DQ dq, int p, int& k, int k1)
    {
        using V = hn::Vec<DQ>;
        constexpr int Q = static_cast<int>(hn::MaxLanes(DQ())) / 4;
        constexpr int H = R / (4 * Q);
        const D4 d;
        // Elements k - 3 .. k of rows i, i + 4, .. in blocks 0, 1, ..
        auto quads = [&](int i) -> V {
            if constexpr (Q == 1) {
                return elems4(i, k);
            } else {
                return hn::Combine(dq, elems4(i + 4, k), elems4(i, k));
            }
        };
        auto block = [&](V v, int b) -> V4 {
            if constexpr (Q == 1) {
                return v;
            } else {
                return b == 0 ? hn::LowerHalf(d, v) : hn::UpperHalf(d, v);
            }
        };
        Totals<DQ, H> tl;
        for (int h = 0; h < H; ++h) {
            tl.set(dq, h, hn::LoadU(dq, t + 4 * Q * h));
        }
        for (; k - 4 >= k1; k -= 4, p += 4) {
            V4 s = hn::LoadU(d, S + p);
            for (int h = 0; h < H; ++h) {
                const int i = 4 * Q * h;
                V e0 = quads(i), e1 = quads(i + 1), e2 = quads(i + 2), e3 = quads(i + 3);
                transpose4(dq, e0, e1, e2, e3);
                // Lane 4b + j: row i + 4b + j's total after element k, k - 1, k - 2, k - 3.
                const V u0 = hn::Add(tl.get(dq, h), e3);
                const V u1 = hn::Add(u0, e2);
                const V u2 = hn::Add(u1, e1);
                const V u3 = hn::Add(u2, e0);
                tl.set(dq, h, u3);
                V v0 = u0, v1 = u1, v2 = u2, v3 = u3;
                transpose4(dq, v0, v1, v2, v3);
                for (int b = 0; b < Q; ++b) {
                    addTerm(s, i + 4 * b, p, block(v0, b));
                    addTerm(s, i + 4 * b + 1, p, block(v1, b));
                    addTerm(s, i + 4 * b + 2, p, block(v2, b));
                    addTerm(s, i + 4 * b + 3, p, block(v3, b));
                }
            }
            hn::StoreU(s, d, S + p);
        }
        for (int h = 0; h < H; ++h) {
            hn::StoreU(tl.get(dq, h), dq, t + 4 * Q * h);
        }
        return p;
    }

    // singles(p, k0, k1, -1) four elements at a time when the rows come in fours: per four rows,
    // a transpose gives vectors over the rows, whose totals take the elements k0, k0 - 1, ..
    // in turn as in singles(); a transpose back gives each row's four terms, added to the
    // column sums in row order.
    HWY_INLINE int singlesDown(int p, int k0, int k1)
    {
        if constexpr (R % 4 != 0) {
            return singles(p, k0, k1, -1);
        } else {
            int k = k0;
#if HWY_ARCH_X86 && HWY_TARGET <= HWY_AVX2
            if constexpr (R % 8 == 0) {
                p = downSteps(hn::FixedTag<float, 8>(), p, k, k1);
            }
#endif
            p = downSteps(D4(), p, k, k1);
            return singles(p, k, k1, -1);
        }
    }

    // A step of L lanes at pixel x: its S index p, the window n, the first output pixel o, whether
    // it writes output (one vector per row from sums parked at least two steps back; only steps
    // of `full` width do) and whether it prefetches. Formed from w, r and outNext as read once
    // per loop: the vector stores may alias the block's members, so they would be reloaded.
    struct Step {
        int x, p, n, o;
        bool emit, ahead;
    };
    static HWY_INLINE Step step(int x, int o, int L, bool full, int w, int r)
    {
        const int p = r + 1 + x;
        const int n = 2 * r + 1;
        return {x, p, n, o, Park && full && o + n + 2 * L <= p, x + kAhead < w};
    }

    // Row i's group sums at the step's pixel (in - out when moving).
    template <class D>
    HWY_INLINE hn::Vec<D> rowGroups(D d, const Step& st, int i) const
    {
        if (st.ahead) {
            hwy::Prefetch(inRow[i] + st.x + kAhead);
            if constexpr (Move) {
                hwy::Prefetch(outRow[i] + st.x + kAhead);
            }
        }
        auto g = groupSumsN(d, hn::LoadU(d, inRow[i] + st.x));
        if constexpr (Move) {
            g = hn::Sub(g, groupSumsN(d, hn::LoadU(d, outRow[i] + st.x)));
        }
        return g;
    }

    // Row i's terms u into the column sums s, parked; with output, row i's pixels from o on.
    template <class D, class V = hn::Vec<D>>
    HWY_INLINE void addRow(D d, const Step& st, V& s, int i, V u, V qv) const
    {
        s = hn::Add(s, u);
        if constexpr (Park) {
            float* pk = parkRow[i];
            if (i != R - 1) {
                hn::StoreU(s, d, pk + st.p);
            }
            if (st.emit) {
                hn::StoreU(hn::Mul(hn::Sub(hn::LoadU(d, pk + st.o + st.n), hn::LoadU(d, pk + st.o)), qv), d,
                           dstRow[i] + st.o);
            }
        }
    }

    // Whole groups of four at pixel x (S index r + 1 + x), as many as D has lanes. With output,
    // the row's sums n = 2r + 1 back are already parked: the output pixels p - n on are formed
    // here, while they are in cache.
    template <class D>
    HWY_INLINE void groups(D d, const Step& st, hn::Vec<D> qv, Totals<D, R>& tv)
    {
        using V = hn::Vec<D>;
        V s = hn::LoadU(d, S + st.p);
        HWY_UNROLL(8)
        for (int i = 0; i < R; ++i) {
            V ti = tv.get(d, i);
            const V u = chainGroups(d, rowGroups(d, st, i), ti);
            tv.set(d, i, ti);
            addRow(d, st, s, i, u, qv);
        }
        hn::StoreU(s, d, S + st.p);
    }

    // groups() for a whole vector of DT when the rows come in fours: the totals four rows at a
    // time (chainQuad), lane 4k + j of tq[h] for row 4h + j.
    HWY_INLINE void quadGroups(const Step& st, hn::Vec<DT> qv, Totals<DT, (R + 3) / 4>& tq)
    {
        using V = hn::Vec<DT>;
        const DT d;
        V s = hn::LoadU(d, S + st.p);
        HWY_UNROLL(2)
        for (int h = 0; h < R / 4; ++h) {
            const int i = 4 * h;
            V d0 = rowGroups(d, st, i), d1 = rowGroups(d, st, i + 1), d2 = rowGroups(d, st, i + 2),
              d3 = rowGroups(d, st, i + 3);
            V tb = tq.get(d, h);
            chainQuad(d, tb, d0, d1, d2, d3);
            tq.set(d, h, tb);
            addRow(d, st, s, i, d0, qv);
            addRow(d, st, s, i + 1, d1, qv);
            addRow(d, st, s, i + 2, d2, qv);
            addRow(d, st, s, i + 3, d3, qv);
        }
        hn::StoreU(s, d, S + st.p);
    }

    // One step of K lanes at pixel x when it fits; the pixel after it.
    template <int K>
    HWY_INLINE int narrower(int x)
    {
        if (x + K > w) {
            return x;
        }
        const hn::FixedTag<float, K> dk;
        Totals<hn::FixedTag<float, K>, R> tvk;
        for (int i = 0; i < R; ++i) {
            tvk.set(dk, i, hn::Set(dk, t[i]));
        }
        groups(dk, step(x, outNext, K, false, w, r), hn::Set(dk, q), tvk);
        for (int i = 0; i < R; ++i) {
            t[i] = hn::GetLane(tvk.get(dk, i));
        }
        return x + K;
    }

    void run()
    {
        for (int i = 0; i < R; ++i) {
            inRow[i] = in[i];
            outRow[i] = Move ? out[i] : in[i];
            parkRow[i] = Park ? sumsOf(i) : nullptr;
            dstRow[i] = Park ? dst[i] : nullptr;
        }
        for (int i = 0; i < R; ++i) {
            t[i] = 0.0f;
            if constexpr (Park) {
                park[i][0] = S[0];
            }
        }
        int p = singlesDown(1, r, 0);
        const DT d;
        constexpr int L = static_cast<int>(hn::MaxLanes(DT()));
        if constexpr (Park) {
            constexpr uintptr_t kBytes = L * sizeof(float);
            const auto a0 = reinterpret_cast<uintptr_t>(dst[0]);
            bool same = a0 % sizeof(float) == 0;
            for (int i = 1; i < R; ++i) {
                same = same && (reinterpret_cast<uintptr_t>(dst[i]) - a0) % kBytes == 0;
            }
            outBegin = same ? std::min(w, static_cast<int>((0 - a0) % kBytes / sizeof(float))) : 0;
            outNext = outBegin;
        }
        int x = 0;
        const int wl = w;
        const int rl = r;
        int o = outNext;
        const auto qv = hn::Set(d, q);
        // The full steps; with output, each moves the output on by one vector.
        auto full = [&](int x) {
            const Step st = step(x, o, L, true, wl, rl);
            o = st.emit ? o + L : o;
            return st;
        };
        if constexpr (R % 4 == 0) {
            Totals<DT, (R + 3) / 4> tq;
            for (int h = 0; h < R / 4; ++h) {
                HWY_ALIGN float t4[4] = {t[4 * h], t[4 * h + 1], t[4 * h + 2], t[4 * h + 3]};
                tq.set(d, h, hn::LoadDup128(d, t4));
            }
            for (; x + L <= wl; x += L) {
                quadGroups(full(x), qv, tq);
            }
            for (int h = 0; h < R / 4; ++h) {
                HWY_ALIGN float lanes[L];
                hn::Store(tq.get(d, h), d, lanes);
                for (int j = 0; j < 4; ++j) {
                    t[4 * h + j] = lanes[j];
                }
            }
        } else {
            Totals<DT, R> tv;
            for (int i = 0; i < R; ++i) {
                tv.set(d, i, hn::Set(d, t[i]));
            }
            for (; x + L <= wl; x += L) {
                groups(d, full(x), qv, tv);
            }
            for (int i = 0; i < R; ++i) {
                t[i] = hn::GetLane(tv.get(d, i));
            }
        }
        outNext = o;
        if constexpr (L > 8) {
            x = narrower<8>(x);
        }
        if constexpr (L > 4) {
            x = narrower<4>(x);
        }
        p = singles(r + 1 + x, x, w, 1);
        singlesDown(p, w - 2, w - 2 - r);
    }
};

template <int R>
void rowBlock(float* S, const float* const* in, const float* const* out, float* const* dst, float* const* park, int w,
              int r, float q)
{
    if (out == nullptr) {
        RowBlock<R, false, false>{S, in, out, park, dst, w, r, q, {}}.run();
    } else if (dst == nullptr) {
        RowBlock<R, true, false>{S, in, out, park, dst, w, r, q, {}}.run();
    } else {
        RowBlock<R, true, true> block{S, in, out, park, dst, w, r, q, {}};
        block.run();
        // The output pixels the full steps did not reach; those before them as one vector where
        // the row has one (the steps' pixels it covers get the same values again).
        const int n = 2 * r + 1;
        const int x = block.outNext;
        const int N = static_cast<int>(hn::Lanes(hn::ScalableTag<float>()));
        const int head = block.outBegin > 0 ? std::min(w, std::max(block.outBegin, N)) : 0;
        for (int i = 0; i < R; ++i) {
            BoxFloatOut(block.sumsOf(i), dst[i], head, n, q);
            BoxFloatOut(block.sumsOf(i) + x, dst[i] + x, w - x, n, q);
        }
    }
}

void BoxFloatRows(float* S, const float* const* in, const float* const* out, float* const* dst, float* const* park,
                  int rows, int w, int r, float q)
{
    switch (rows) {
    case 1: rowBlock<1>(S, in, out, dst, park, w, r, q); break;
    case 2: rowBlock<2>(S, in, out, dst, park, w, r, q); break;
    case 3: rowBlock<3>(S, in, out, dst, park, w, r, q); break;
    case 4: rowBlock<4>(S, in, out, dst, park, w, r, q); break;
    case 5: rowBlock<5>(S, in, out, dst, park, w, r, q); break;
    case 6: rowBlock<6>(S, in, out, dst, park, w, r, q); break;
    case 7: rowBlock<7>(S, in, out, dst, park, w, r, q); break;
    default: rowBlock<8>(S, in, out, dst, park, w, r, q); break;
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
HWY_EXPORT(BoxFloatRows);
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
void qelBoxFloatRowsStepVector(float* S, const float* const* in, const float* const* out, float* const* dst,
                               float* const* park, int rows, int w, int r, float q)
{
    HWY_DYNAMIC_DISPATCH(qel::BoxFloatRows)(S, in, out, dst, park, rows, w, r, q);
}
#endif
