// Vector twins of the erosion's row kernels (minimum and maximum down a set of rows and across a
// window of one row), compiled for every Highway target of the machine; the best one is chosen
// at run time. The columns whose window meets the row's ends are done by the references.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the path named here again for the vector targets being compiled, so it
// has to lead back to this very source from the include root. Each pass compiles the middle part
// in a different HWY_NAMESPACE, while the HWY_ONCE part at the end is compiled a single time.
#define HWY_TARGET_INCLUDE "imgproc/qel_labeling_simd.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep

#include "hwy/highway.h"

#include "imgproc/qel_labeling.h"

// Sets the compiler's target attributes for the functions that follow. It must stay after the
// includes, so that their code does not take on those attributes, and needs the matching
// HWY_AFTER_NAMESPACE.
HWY_BEFORE_NAMESPACE();
namespace qellab {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
// The scalar target works one lane at a time, so its four entry points forward to the references.
// They must exist under the same names here too, because HWY_EXPORT refers to them in whichever
// targets are built.
void MinRows(const uint8_t* const* rows, int count, uint8_t* out, int width) { qelMinRowsU8(rows, count, out, width); }
void MaxRows(const uint8_t* const* rows, int count, uint8_t* out, int width) { qelMaxRowsU8(rows, count, out, width); }
void MinAcross(const uint8_t* in, uint8_t* out, int width, int radius) { qelMinAcrossRowU8(in, out, width, radius); }
void MaxAcross(const uint8_t* in, uint8_t* out, int width, int radius) { qelMaxAcrossRowU8(in, out, width, radius); }
#else

// kMax is settled at compile time, so the pixel loops built on this carry no branch for the choice
// between minimum and maximum.
template <bool kMax, class D, class V>
HWY_INLINE V extreme(D, V a, V b)
{
    if constexpr (kMax) {
        return hn::Max(a, b);
    } else {
        return hn::Min(a, b);
    }
}

// rows[0] seeds the result, hence count must be at least 1. A block is loaded from all rows before
// it is stored, so a later block does not depend on what was written for an earlier one.
template <bool kMax>
void extremeRows(const uint8_t* const* rows, int count, uint8_t* out, int width)
{
    const hn::ScalableTag<uint8_t> d;
    const int n = static_cast<int>(hn::Lanes(d));
    int x = 0;
    for (; x + n <= width; x += n) {
        auto v = hn::LoadU(d, rows[0] + x);
        for (int k = 1; k < count; ++k) {
            v = extreme<kMax>(d, v, hn::LoadU(d, rows[k] + x));
        }
        hn::StoreU(v, d, out + x);
    }
    // Finishes the columns that do not fill a vector, without reading or writing past width. With
    // 16 lanes and width 35, the vectors cover columns 0 to 31 and this loop covers 32 to 34.
    for (; x < width; ++x) {
        uint8_t v = rows[0][x];
        for (int k = 1; k < count; ++k) {
            v = kMax ? (v > rows[k][x] ? v : rows[k][x]) : (v < rows[k][x] ? v : rows[k][x]);
        }
        out[x] = v;
    }
}

// Slides whole vectors over the window: load k holds the k-th window column for n neighbouring
// outputs, so 2 * radius + 1 loads give n results. The input is read up to radius columns behind
// the output position, which is why out must be another buffer.
template <bool kMax>
void extremeAcross(const uint8_t* in, uint8_t* out, int width, int radius)
{
    const hn::ScalableTag<uint8_t> d;
    const int n = static_cast<int>(hn::Lanes(d));
    // Columns [radius, width - radius) have their whole window inside the row.
    const int begin = radius < width ? radius : width;
    // Width 10 with radius 3 gives columns 3 to 6. Width 5 with radius 3 gives begin 3 and end 3,
    // so the vector loop is skipped and the two reference calls cover 0 to 2 and 3 to 4.
    const int end = width - radius > begin ? width - radius : begin;
    // Cuts the window to the columns that exist: with radius 2, column 0 looks at columns 0 to 2.
    auto reference = [&](int x0, int x1) {
        for (int x = x0; x < x1; ++x) {
            const int lo = x - radius < 0 ? 0 : x - radius;
            const int hi = x + radius > width - 1 ? width - 1 : x + radius;
            uint8_t v = in[lo];
            for (int k = lo + 1; k <= hi; ++k) {
                v = kMax ? (v > in[k] ? v : in[k]) : (v < in[k] ? v : in[k]);
            }
            out[x] = v;
        }
    };
    reference(0, begin);
    int x = begin;
    // The furthest byte read is in[x + radius + n - 1]. With x + n <= end that is at most in[width
    // - 1], so the loads stay inside the row.
    for (; x + n <= end; x += n) {
        const uint8_t* p = in + x - radius;
        auto v = hn::LoadU(d, p);
        for (int k = 1; k <= 2 * radius; ++k) {
            v = extreme<kMax>(d, v, hn::LoadU(d, p + k));
        }
        hn::StoreU(v, d, out + x);
    }
    // Covers the interior columns left over by the vector loop as well as the right border.
    reference(x, width);
}

void MinRows(const uint8_t* const* rows, int count, uint8_t* out, int width)
{
    extremeRows<false>(rows, count, out, width);
}
void MaxRows(const uint8_t* const* rows, int count, uint8_t* out, int width)
{
    extremeRows<true>(rows, count, out, width);
}
void MinAcross(const uint8_t* in, uint8_t* out, int width, int radius) { extremeAcross<false>(in, out, width, radius); }
void MaxAcross(const uint8_t* in, uint8_t* out, int width, int radius) { extremeAcross<true>(in, out, width, radius); }
#endif

} // namespace HWY_NAMESPACE
} // namespace qellab
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace qellab {
// Builds the per-target function table that HWY_DYNAMIC_DISPATCH looks up below, so it must come
// before the twins and sit in the namespace enclosing the per-target ones.
HWY_EXPORT(MinRows);
HWY_EXPORT(MaxRows);
HWY_EXPORT(MinAcross);
HWY_EXPORT(MaxAcross);
} // namespace qellab

void qelMinRowsU8Twin(const uint8_t* const* rows, int count, uint8_t* out, int width)
{
    HWY_DYNAMIC_DISPATCH(qellab::MinRows)(rows, count, out, width);
}

void qelMaxRowsU8Twin(const uint8_t* const* rows, int count, uint8_t* out, int width)
{
    HWY_DYNAMIC_DISPATCH(qellab::MaxRows)(rows, count, out, width);
}

void qelMinAcrossRowU8Twin(const uint8_t* in, uint8_t* out, int width, int radius)
{
    HWY_DYNAMIC_DISPATCH(qellab::MinAcross)(in, out, width, radius);
}

void qelMaxAcrossRowU8Twin(const uint8_t* in, uint8_t* out, int width, int radius)
{
    HWY_DYNAMIC_DISPATCH(qellab::MaxAcross)(in, out, width, radius);
}

// The pair is a function-local static: it is built once, on first use, and the returned reference
// stays valid for later calls. The reference kernel comes first and the twin second; the other
// three picks follow the same order.
const qelRowKernel<decltype(&qelMinRowsU8)>& qelPickMinRowsU8()
{
    static const qelRowKernel<decltype(&qelMinRowsU8)> k{qelMinRowsU8, qelMinRowsU8Twin};
    return k;
}

const qelRowKernel<decltype(&qelMaxRowsU8)>& qelPickMaxRowsU8()
{
    static const qelRowKernel<decltype(&qelMaxRowsU8)> k{qelMaxRowsU8, qelMaxRowsU8Twin};
    return k;
}

const qelRowKernel<decltype(&qelMinAcrossRowU8)>& qelPickMinAcrossRowU8()
{
    static const qelRowKernel<decltype(&qelMinAcrossRowU8)> k{qelMinAcrossRowU8, qelMinAcrossRowU8Twin};
    return k;
}

const qelRowKernel<decltype(&qelMaxAcrossRowU8)>& qelPickMaxAcrossRowU8()
{
    static const qelRowKernel<decltype(&qelMaxAcrossRowU8)> k{qelMaxAcrossRowU8, qelMaxAcrossRowU8Twin};
    return k;
}
#endif // HWY_ONCE
