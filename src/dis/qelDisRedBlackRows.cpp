/*
 * Moves the floats of a row between one interleaved array and two half-length ones, with a scalar
 * loop and a Highway vector loop for each direction. The vector loops handle whole vectors and
 * pass the remaining elements to the scalar loops. Callers obtain a kernel from the pick
 * functions, which pair each scalar loop with a wrapper that selects the instruction set at run
 * time.
 */
#include "dis/qelDisRedBlackRows.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each further target, so the path must
// follow this file if it moves. The guard below keeps the scalar functions from being defined on
// every pass.
#define HWY_TARGET_INCLUDE "dis/qelDisRedBlackRows.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#if !defined(NOCTURNIX_DIS_RED_BLACK_ROWS_ONCE)
#define NOCTURNIX_DIS_RED_BLACK_ROWS_ONCE

namespace dis {

void splitPairsRow(const float* src, int pairs, float* even, float* odd)
{
    for (int k = 0; k < pairs; ++k) {
        even[k] = src[2 * k];
        odd[k] = src[2 * k + 1];
    }
}

void mergePairsRow(const float* even, const float* odd, float* dst, int width)
{
    for (int c = 0; c < width; ++c) {
        dst[c] = (c % 2 == 0 ? even : odd)[c / 2];
    }
}

} // namespace dis

#endif // NOCTURNIX_DIS_RED_BLACK_ROWS_ONCE

HWY_BEFORE_NAMESPACE();
namespace nocturnix_dis_red_black {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void SplitPairsRow(const float* src, int pairs, float* even, float* odd)
{
    const hn::ScalableTag<float> d;
    const int n = static_cast<int>(hn::Lanes(d));
    int k = 0;
    for (; k + n <= pairs; k += n) {
        hn::Vec<decltype(d)> e, o;
        hn::LoadInterleaved2(d, src + 2 * k, e, o);
        hn::StoreU(e, d, even + k);
        hn::StoreU(o, d, odd + k);
    }
    // With 8 lanes and 21 pairs the loop stops at k = 16, leaving 5 pairs that start at src + 32.
    dis::splitPairsRow(src + 2 * k, pairs - k, even + k, odd + k);
}

void MergePairsRow(const float* even, const float* odd, float* dst, int width)
{
    const hn::ScalableTag<float> d;
    const int n = static_cast<int>(hn::Lanes(d));
    int k = 0;
    // A step writes 2n floats, so the bound is on 2(k + n). With 4 lanes and width 21 it stops at
    // k = 8, and the scalar tail writes the last 5. The tail starts at the even column 2k, so its
    // own parity test still picks the right array.
    for (; 2 * (k + n) <= width; k += n) {
        hn::StoreInterleaved2(hn::LoadU(d, even + k), hn::LoadU(d, odd + k), d, dst + 2 * k);
    }
    dis::mergePairsRow(even + k, odd + k, dst + 2 * k, width - 2 * k);
}

} // namespace HWY_NAMESPACE
} // namespace nocturnix_dis_red_black
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace nocturnix_dis_red_black {
HWY_EXPORT(SplitPairsRow);
HWY_EXPORT(MergePairsRow);
} // namespace nocturnix_dis_red_black

namespace dis {

void splitPairsRowTwin(const float* src, int pairs, float* even, float* odd)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_dis_red_black::SplitPairsRow)(src, pairs, even, odd);
}

void mergePairsRowTwin(const float* even, const float* odd, float* dst, int width)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_dis_red_black::MergePairsRow)(even, odd, dst, width);
}

const qelRowKernel<decltype(&splitPairsRow)>& pickSplitPairsRow()
{
    static const qelRowKernel<decltype(&splitPairsRow)> k{splitPairsRow, splitPairsRowTwin};
    return k;
}

const qelRowKernel<decltype(&mergePairsRow)>& pickMergePairsRow()
{
    static const qelRowKernel<decltype(&mergePairsRow)> k{mergePairsRow, mergePairsRowTwin};
    return k;
}

} // namespace dis

#endif // HWY_ONCE
