// Bare row loop for the column product update's floor: its loads (four byte rows widened to
// 32-bit lanes, the sums row) and its stores, with only adds between them, compiled for every
// Highway target and dispatched at run time. Included once per target by hwy/foreach_target.h.
#if defined(NOCTURNIX_GUIDED_BARE_ROWS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef NOCTURNIX_GUIDED_BARE_ROWS_INL_H_
#undef NOCTURNIX_GUIDED_BARE_ROWS_INL_H_
#else
#define NOCTURNIX_GUIDED_BARE_ROWS_INL_H_
#endif

#include <cstdint>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace guided_bare_rows {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// colSums[x] += in0[x] + in1[x] + out0[x] + out1[x], from the sums' vector alignment as the twin.
void WidenAddRows(uint32_t* colSums, const uint8_t* in0, const uint8_t* in1, const uint8_t* out0,
                  const uint8_t* out1, int width)
{
    const hn::ScalableTag<uint32_t> du;
    const hn::Rebind<uint8_t, decltype(du)> d8;
    const int n = static_cast<int>(hn::Lanes(du));
    const auto off = reinterpret_cast<uintptr_t>(colSums) % (sizeof(uint32_t) * n);
    int x = off == 0 ? 0 : static_cast<int>((sizeof(uint32_t) * n - off) / sizeof(uint32_t));
    x = x < width ? x : width;
    auto widen = [&](const uint8_t* p) { return hn::PromoteTo(du, hn::LoadU(d8, p)); };
    for (; x + n <= width; x += n) {
        const auto s = hn::Add(hn::Add(widen(in0 + x), widen(in1 + x)), hn::Add(widen(out0 + x), widen(out1 + x)));
        hn::StoreU(hn::Add(hn::LoadU(du, colSums + x), s), du, colSums + x);
    }
}

} // namespace HWY_NAMESPACE
} // namespace guided_bare_rows
HWY_AFTER_NAMESPACE();

#endif // NOCTURNIX_GUIDED_BARE_ROWS_INL_H_
