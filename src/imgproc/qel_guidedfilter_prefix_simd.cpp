// Vector twin of the guided filter's mirrored prefix row, compiled for every Highway target of the
// machine and chosen at run time. The row's middle is scanned four words at a time: a two-step
// in-register scan (shift by one lane, then by two), then the carried total of everything before
// it. Four blocks are scanned side by side and their totals summed off the carry's path, so the
// only serial step is one add per sixteen words. All sums are uint32 and wrap like the reference's;
// the mirrored ends (r words each) are summed as the reference sums them.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "imgproc/qel_guidedfilter_prefix_simd.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"

#include "imgproc/qel_guidedfilter.h"

HWY_BEFORE_NAMESPACE();
namespace qelgfprefix {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// The one-lane fallback target has no vectors: its twin is the reference.
void MirroredPrefixRow(const uint32_t* colSums, int width, int r, uint32_t* prefix)
{
    qelMirroredPrefixRow(colSums, width, r, prefix);
}
#else

using D4 = hn::FixedTag<uint32_t, 4>;

// Inclusive prefix sums of the four lanes.
inline hn::Vec<D4> scan4(hn::Vec<D4> v)
{
    const D4 d;
    v = hn::Add(v, hn::ShiftLeftLanes<1>(d, v));
    return hn::Add(v, hn::ShiftLeftLanes<2>(d, v));
}

void MirroredPrefixRow(const uint32_t* colSums, int width, int r, uint32_t* prefix)
{
    const D4 d;
    uint32_t t = 0;
    uint32_t* p = prefix;
    *p++ = 0;
    for (int k = r; k >= 1; --k) {
        t += colSums[k];
        *p++ = t;
    }
    int x = 0;
#if HWY_ARCH_X86
    // 256- and 512-bit vectors: lane shifts act within 128-bit blocks, so the blocks' scans are
    // joined in two steps, each adding to a block the last lane of the block one (then two) back
    // with one zero-masked lane permute, then the carried total of the row before the vector.
    const hn::ScalableTag<uint32_t> dv;
    const int lanes = static_cast<int>(hn::Lanes(dv));
    if (lanes > 4 && width >= lanes) {
        HWY_ALIGN int32_t byOne[hn::MaxLanes(dv)];
        HWY_ALIGN int32_t byTwo[hn::MaxLanes(dv)];
        HWY_ALIGN int32_t last[hn::MaxLanes(dv)];
        for (int i = 0; i < lanes; ++i) {
            // Lane 3 (the total) of the block one and two blocks back.
            byOne[i] = i >= 4 ? (i / 4 - 1) * 4 + 3 : 0;
            byTwo[i] = i >= 8 ? (i / 4 - 2) * 4 + 3 : 0;
            last[i] = lanes - 1;
        }
        const auto idxOne = hn::SetTableIndices(dv, byOne);
        const auto idxTwo = hn::SetTableIndices(dv, byTwo);
        const auto idxLast = hn::SetTableIndices(dv, last);
        const auto afterOne = hn::Not(hn::FirstN(dv, 4));
        const auto afterTwo = hn::Not(hn::FirstN(dv, 8));
        auto carryV = hn::Set(dv, t);
        for (; x + lanes <= width; x += lanes) {
            auto v = hn::LoadU(dv, colSums + x);
            v = hn::Add(v, hn::ShiftLeftLanes<1>(dv, v));
            v = hn::Add(v, hn::ShiftLeftLanes<2>(dv, v));
            v = hn::Add(v, hn::IfThenElseZero(afterOne, hn::TableLookupLanes(v, idxOne)));
            if (lanes > 8) {
                v = hn::Add(v, hn::IfThenElseZero(afterTwo, hn::TableLookupLanes(v, idxTwo)));
            }
            hn::StoreU(hn::Add(v, carryV), dv, p + x);
            carryV = hn::Add(carryV, hn::TableLookupLanes(v, idxLast));
        }
        t = hn::GetLane(carryV);
    }
#endif
    auto carry = hn::Set(d, t);
    for (; x + 16 <= width; x += 16) {
        const auto a = scan4(hn::LoadU(d, colSums + x));
        const auto b = scan4(hn::LoadU(d, colSums + x + 4));
        const auto c = scan4(hn::LoadU(d, colSums + x + 8));
        const auto e = scan4(hn::LoadU(d, colSums + x + 12));
        const auto s1 = hn::Broadcast<3>(a);
        const auto s2 = hn::Add(s1, hn::Broadcast<3>(b));
        const auto s3 = hn::Add(s2, hn::Broadcast<3>(c));
        const auto s4 = hn::Add(s3, hn::Broadcast<3>(e));
        hn::StoreU(hn::Add(a, carry), d, p + x);
        hn::StoreU(hn::Add(b, hn::Add(carry, s1)), d, p + x + 4);
        hn::StoreU(hn::Add(c, hn::Add(carry, s2)), d, p + x + 8);
        hn::StoreU(hn::Add(e, hn::Add(carry, s3)), d, p + x + 12);
        carry = hn::Add(carry, s4);
    }
    for (; x + 4 <= width; x += 4) {
        const auto a = hn::Add(scan4(hn::LoadU(d, colSums + x)), carry);
        hn::StoreU(a, d, p + x);
        carry = hn::Broadcast<3>(a);
    }
    t = hn::GetLane(carry);
    for (; x < width; ++x) {
        t += colSums[x];
        p[x] = t;
    }
    p += width;
    for (int k = 1; k <= r; ++k) {
        t += colSums[width - 1 - k];
        *p++ = t;
    }
}

#endif // HWY_TARGET == HWY_SCALAR

} // namespace HWY_NAMESPACE
} // namespace qelgfprefix
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qelgfprefix {
HWY_EXPORT(MirroredPrefixRow);
} // namespace qelgfprefix

void qelMirroredPrefixRowTwin(const uint32_t* colSums, int width, int r, uint32_t* prefix)
{
    HWY_DYNAMIC_DISPATCH(qelgfprefix::MirroredPrefixRow)(colSums, width, r, prefix);
}

const qelRowKernel<decltype(&qelMirroredPrefixRow)>& qelPickMirroredPrefixRow()
{
    static const qelRowKernel<decltype(&qelMirroredPrefixRow)> k{qelMirroredPrefixRow, qelMirroredPrefixRowTwin};
    return k;
}
#endif
