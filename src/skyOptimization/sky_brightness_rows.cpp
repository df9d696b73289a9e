// The brightness step's byte look-up row and its vector twin, compiled for every Highway target
// of the machine and chosen at run time. The twin splits each byte into its high and low nibble:
// the low nibble picks an entry of each 16-entry slice of the table (one byte shuffle per slice),
// and the high nibble's four bits choose among the sixteen picks (fifteen selects).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "skyOptimization/sky_brightness_rows.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"

#include "skyOptimization/sky_brightness_rows.h"

HWY_BEFORE_NAMESPACE();
namespace skybright {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// The one-lane fallback target has no vectors: its twin is the reference.
void LutRow(uint8_t* row, const uint8_t* lut, int width) { sky::brightnessLutRow(row, lut, width); }
#else

void LutRow(uint8_t* row, const uint8_t* lut, int width)
{
    const hn::ScalableTag<uint8_t> d;
    const int n = static_cast<int>(hn::Lanes(d));
    int x = 0;
    if (width >= n) {
#if HWY_HAVE_SCALABLE
        // Sizeless vectors cannot be held in an array: each slice is loaded where it is used.
        auto slice = [&](int k) { return hn::LoadDup128(d, lut + 16 * k); };
#else
        hn::Vec<decltype(d)> slices[16];
        for (int k = 0; k < 16; ++k) {
            slices[k] = hn::LoadDup128(d, lut + 16 * k);
        }
        auto slice = [&](int k) { return slices[k]; };
#endif
        const auto lowMask = hn::Set(d, 0x0F);
        const auto bit4 = hn::Set(d, 0x10);
        const auto bit5 = hn::Set(d, 0x20);
        const auto bit6 = hn::Set(d, 0x40);
        const auto bit7 = hn::Set(d, 0x80);
        for (; x + n <= width; x += n) {
            const auto v = hn::LoadU(d, row + x);
            const auto lo = hn::And(v, lowMask);
            // The high nibble picks among the 16 slice look-ups by a tree of selects, one bit a level.
            const auto m4 = hn::TestBit(v, bit4);
            const auto m5 = hn::TestBit(v, bit5);
            const auto m6 = hn::TestBit(v, bit6);
            const auto m7 = hn::TestBit(v, bit7);
            auto look = [&](int k) { return hn::TableLookupBytes(slice(k), lo); };
            auto two = [&](int k) { return hn::IfThenElse(m4, look(k + 1), look(k)); };
            auto four = [&](int k) { return hn::IfThenElse(m5, two(k + 2), two(k)); };
            auto eight = [&](int k) { return hn::IfThenElse(m6, four(k + 4), four(k)); };
            const auto r = hn::IfThenElse(m7, eight(8), eight(0));
            hn::StoreU(r, d, row + x);
        }
    }
    for (; x < width; ++x) {
        row[x] = lut[row[x]];
    }
}

#endif // HWY_TARGET == HWY_SCALAR

} // namespace HWY_NAMESPACE
} // namespace skybright
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace skybright {
HWY_EXPORT(LutRow);
} // namespace skybright

namespace sky {

void brightnessLutRow(uint8_t* row, const uint8_t lut[256], int width)
{
    for (int x = 0; x < width; ++x) {
        row[x] = lut[row[x]];
    }
}

void brightnessLutRowTwin(uint8_t* row, const uint8_t lut[256], int width)
{
    HWY_DYNAMIC_DISPATCH(skybright::LutRow)(row, lut, width);
}

const qelRowKernel<decltype(&brightnessLutRow)>& pickBrightnessLutRow()
{
    static const qelRowKernel<decltype(&brightnessLutRow)> k{brightnessLutRow, brightnessLutRowTwin};
    return k;
}

} // namespace sky
#endif
