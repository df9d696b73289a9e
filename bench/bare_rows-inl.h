// Bare row loops for the benchmarks' floors: the loads and stores of a row kernel at the full
// vector width with nothing computed, compiled for every Highway target and dispatched at run
// time. Included once per target by hwy/foreach_target.h (hence no include guard of the usual kind).
#if defined(NOCTURNIX_BARE_ROWS_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef NOCTURNIX_BARE_ROWS_INL_H_
#undef NOCTURNIX_BARE_ROWS_INL_H_
#else
#define NOCTURNIX_BARE_ROWS_INL_H_
#endif

#include <cstdint>
#include <cstring>

#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace bare_rows {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Elements of p before it reaches the alignment of a whole vector of `bytes`, at most width.
inline int headTo(const void* p, size_t bytes, size_t elementSize, int width)
{
    const size_t off = reinterpret_cast<uintptr_t>(p) % bytes;
    const int head = off == 0 ? 0 : static_cast<int>((bytes - off) / elementSize);
    return head < width ? head : width;
}

// a[x] = b[x]: reads b and writes a (whose lines a store first reads where they are not cached).
void CopyRowS16(const int16_t* b, int16_t* a, int width)
{
    const hn::ScalableTag<int16_t> d;
    const int n = static_cast<int>(hn::Lanes(d));
    int x = headTo(a, n * sizeof(int16_t), sizeof(int16_t), width);
    std::memcpy(a, b, sizeof(int16_t) * x);
    for (; x + n <= width; x += n) {
        hn::Store(hn::LoadU(d, b + x), d, a + x);
    }
    std::memcpy(a + x, b + x, sizeof(int16_t) * (width - x));
}

// Reads width bytes of src and writes 2 x width bytes of dst: each vector of bytes stored twice.
void DoubleRowU8(const uint8_t* src, uint16_t* dst, int width)
{
    const hn::ScalableTag<uint8_t> d;
    const int n = static_cast<int>(hn::Lanes(d));
    auto* out = reinterpret_cast<uint8_t*>(dst);
    int x = headTo(dst, n, 2, width);
    for (int i = 0; i < x; ++i) {
        dst[i] = src[i];
    }
    for (; x + n <= width; x += n) {
        const auto v = hn::LoadU(d, src + x);
        hn::Store(v, d, out + 2 * x);
        hn::Store(v, d, out + 2 * x + n);
    }
    for (; x < width; ++x) {
        dst[x] = src[x];
    }
}

} // namespace HWY_NAMESPACE
} // namespace bare_rows
HWY_AFTER_NAMESPACE();

#endif // NOCTURNIX_BARE_ROWS_INL_H_
