/*
 * Thresholds a row of mask bytes at 127, with a scalar loop and a Highway version that leaves the
 * same bytes. The vector code is compiled once per CPU target through foreach_target.h, while the
 * guarded scalar function is defined once and also does the head and tail of the vector version.
 * Callers get both through pickSegmentToSkyMaskRow.
 */
#include "qelSemanticSegment/segment_mask_rows.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "qelSemanticSegment/segment_mask_rows.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#if !defined(NOCTURNIX_SEGMENT_MASK_ROWS_ONCE)
#define NOCTURNIX_SEGMENT_MASK_ROWS_ONCE

void segmentToSkyMaskRow(const uint8_t* src, uint8_t* dst, int width)
{
    for (int x = 0; x < width; ++x) {
        dst[x] = src[x] < 127 ? 255 : 0;
    }
}

#endif // NOCTURNIX_SEGMENT_MASK_ROWS_ONCE

HWY_BEFORE_NAMESPACE();
namespace nocturnix_segment_rows {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void SkyMaskRow(const uint8_t* src, uint8_t* dst, int width)
{
    const hn::ScalableTag<uint8_t> d;
    const int n = static_cast<int>(hn::Lanes(d));
    const auto limit = hn::Set(d, 127);
    const auto sky = hn::Set(d, 255);
    int x = 0;
    // The bytes before a vector-aligned destination go the scalar way: an unaligned full-width
    // store would straddle two cache lines every time.
    if (width >= 2 * n) {
        const auto misaligned = static_cast<int>(reinterpret_cast<uintptr_t>(dst) % static_cast<uintptr_t>(n));
        if (misaligned != 0) {
            // With n = 16 and a destination address that leaves remainder 5, the scalar loop does
            // 11 bytes and the vector loop starts on a multiple of 16.
            x = n - misaligned;
            segmentToSkyMaskRow(src, dst, x);
        }
    }
    for (; x + n <= width; x += n) {
        // Aligning dst says nothing about src, so the load stays unaligned.
        const auto v = hn::LoadU(d, src + x);
        hn::StoreU(hn::IfThenElseZero(hn::Lt(v, limit), sky), d, dst + x);
    }
    segmentToSkyMaskRow(src + x, dst + x, width - x);
}

} // namespace HWY_NAMESPACE
} // namespace nocturnix_segment_rows
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace nocturnix_segment_rows {
HWY_EXPORT(SkyMaskRow);
} // namespace nocturnix_segment_rows

void segmentToSkyMaskRowTwin(const uint8_t* src, uint8_t* dst, int width)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_segment_rows::SkyMaskRow)(src, dst, width);
}

const qelRowKernel<decltype(&segmentToSkyMaskRow)>& pickSegmentToSkyMaskRow()
{
    static const qelRowKernel<decltype(&segmentToSkyMaskRow)> k{segmentToSkyMaskRow, segmentToSkyMaskRowTwin};
    return k;
}

#endif // HWY_ONCE
