/*
 * Rebuilds full red, green and blue planes from a Bayer mosaic with gradient-corrected linear
 * interpolation. The input is cut into row bands that run in parallel; in each row the two columns
 * at either end, and all columns of the two top and two bottom rows, go through a slower
 * bounds-checked formula, while the rest goes to a row kernel passed in as a function pointer. The
 * scalar and the vector kernel give the same samples. Bands share the input read-only and write
 * only their own output rows, so the output planes must not overlap the input.
 */
#include "skyOptimization/malvar_demosaic.h"

#undef HWY_TARGET_INCLUDE
// Highway includes this same source again for each enabled CPU target, so the name must be set
// before foreach_target.h. The guard below keeps the scalar helpers from being defined again on
// those passes.
#define HWY_TARGET_INCLUDE "skyOptimization/malvar_demosaic.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#if !defined(NOCTURNIX_MALVAR_ONCE)
#define NOCTURNIX_MALVAR_ONCE

#include <algorithm>

#include "nocturnix/nocturnix_status.h"
#include "threading/worker_pool.h"

namespace {

// The negative taps can push an estimate below 0 or above the white level near sharp edges, and a
// bare cast would wrap it. maxValue must lie in 0 .. 65535.
inline uint16_t clampSample(int v, int maxValue)
{
    return static_cast<uint16_t>(std::clamp(v, 0, maxValue));
}

// The four estimates with all taps present (divisors 8 and 16).
inline void interiorPixel(const uint16_t* const rows[5], int x, bool colorSite, int maxValue, uint16_t& own,
                          uint16_t& green, uint16_t& other)
{
    // Reads columns x - 2 to x + 2 of the middle row and two rows either way, so the caller must
    // keep x at least two pixels from every edge.
    const int c = rows[2][x];
    const int sh = rows[2][x - 1] + rows[2][x + 1];
    const int sv = rows[1][x] + rows[3][x];
    const int sfh = rows[2][x - 2] + rows[2][x + 2];
    const int sfv = rows[0][x] + rows[4][x];
    const int sd = rows[1][x - 1] + rows[1][x + 1] + rows[3][x - 1] + rows[3][x + 1];
    const int sf = sfh + sfv;
    if (colorSite) {
        own = clampSample(c, maxValue);
        // The mean of the four greens, corrected by how far the centre differs from its
        // same-colour neighbours two pixels away. With centre 120, greens 100 and far samples 80:
        // (480 + 800 - 320) / 8 = 120, that is 100 plus 20.
        green = clampSample((c * 4 + 2 * (sh + sv) - sf) / 8, maxValue);
        other = clampSample((3 * (c * 4 - sf) + 4 * sd) / 16, maxValue);
    } else {
        // At a green site the row's own colour lies left and right and the other colour above and
        // below, so the two formulas are the same with the axes swapped. The weights sum to 16,
        // which keeps a flat area unchanged.
        own = clampSample((sfv + 8 * sh + c * 10 - 2 * (sfh + sd)) / 16, maxValue);
        green = clampSample(c, maxValue);
        other = clampSample((sfh + 8 * sv + c * 10 - 2 * (sfv + sd)) / 16, maxValue);
    }
}

// The general formulas at (x, y): only taps inside the image count, and each estimate is
// divided by the sum of its present weights.
void borderPixel(const uint8_t* base, int strideBytes, int width, int height, int x, int y, bool colorSite,
                 int maxValue, uint16_t& own, uint16_t& green, uint16_t& other)
{
    auto at = [&](int col, int row) {
        return static_cast<int>(reinterpret_cast<const uint16_t*>(base + static_cast<int64_t>(row) * strideBytes)[col]);
    };
    auto inside = [&](int col, int row) { return col >= 0 && col < width && row >= 0 && row < height; };
    // Each n counts the taps found and each s sums them: H and V are direct neighbours, FH and FV
    // those two pixels away, D the diagonals.
    int nH = 0, sH = 0, nV = 0, sV = 0, nFH = 0, sFH = 0, nFV = 0, sFV = 0, nD = 0, sD = 0;
    for (int d : {-1, 1}) {
        if (inside(x + d, y)) {
            ++nH;
            sH += at(x + d, y);
        }
        if (inside(x, y + d)) {
            ++nV;
            sV += at(x, y + d);
        }
        if (inside(x + 2 * d, y)) {
            ++nFH;
            sFH += at(x + 2 * d, y);
        }
        if (inside(x, y + 2 * d)) {
            ++nFV;
            sFV += at(x, y + 2 * d);
        }
        for (int e : {-1, 1}) {
            if (inside(x + d, y + e)) {
                ++nD;
                sD += at(x + d, y + e);
            }
        }
    }
    const int c = at(x, y);
    // An image of at least 2 x 2 gives every pixel a horizontal, a vertical and a diagonal
    // neighbour, so nN, nH, nV and nD are never 0 as divisors. The far counts may be 0; their
    // terms then vanish and green becomes a plain mean.
    const int nN = nH + nV, sN = sH + sV, nF = nFH + nFV, sF = sFH + sFV;
    if (colorSite) {
        own = clampSample(c, maxValue);
        green = clampSample((c * nF + 2 * sN - sF) / (2 * nN), maxValue);
        other = clampSample((3 * (c * nF - sF) + 4 * sD) / (4 * nD), maxValue);
    } else {
        // The centre weight balances whichever taps are missing. With all present it is 2 * (2 +
        // 4) - 2 = 10 over 16, as in the interior; at the corner of a larger image it is 2 * (1 +
        // 1) - 1 = 3 over 8.
        own = clampSample((sFV + 8 * sH + c * (2 * (nFH + nD) - nFV) - 2 * (sFH + sD)) / (8 * nH), maxValue);
        green = clampSample(c, maxValue);
        other = clampSample((sFH + 8 * sV + c * (2 * (nFV + nD) - nFH) - 2 * (sFV + sD)) / (8 * nV), maxValue);
    }
}

inline uint16_t* rowOf(ZImage& image, int y)
{
    return reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(image.data[0]) +
                                       static_cast<int64_t>(y) * image.stride[0]);
}

} // namespace

// Column 0 is a colour site when colorFirst is nonzero, and sites alternate from there. The row
// pointers must have two readable samples before column 0 and two after the last.
void malvarInteriorRowC(const uint16_t* const rows[5], uint16_t* own, uint16_t* green, uint16_t* other, int count,
                        int colorFirst, int maxValue)
{
    for (int x = 0; x < count; ++x) {
        const bool colorSite = ((x & 1) == 0) == (colorFirst != 0);
        interiorPixel(rows, x, colorSite, maxValue, own[x], green[x], other[x]);
    }
}

#endif // NOCTURNIX_MALVAR_ONCE

// From here to the matching AFTER macro the code is compiled once per target, each in its own
// namespace.
HWY_BEFORE_NAMESPACE();
namespace nocturnix_malvar {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Sums in 32-bit lanes; a numerator's floor shift equals its truncating division once the
// result is clamped at 0, since both give a value <= 0 for every negative numerator.
void InteriorRow(const uint16_t* const rows[5], uint16_t* own, uint16_t* green, uint16_t* other, int count,
                 int colorFirst, int maxValue)
{
    const hn::ScalableTag<int32_t> d;
    const hn::Rebind<uint16_t, decltype(d)> d16;
    const int n = static_cast<int>(hn::Lanes(d));
    const auto zero = hn::Zero(d);
    const auto maxV = hn::Set(d, maxValue);
    const auto one = hn::Set(d, 1);
    // Pixel x is a colour site when x & 1 equals this.
    const auto colorParity = hn::Set(d, colorFirst ? 0 : 1);
    const auto k2 = hn::Set(d, 2), k3 = hn::Set(d, 3), k4 = hn::Set(d, 4), k8 = hn::Set(d, 8), k10 = hn::Set(d, 10);
    auto load = [&](const uint16_t* p) { return hn::PromoteTo(d, hn::LoadU(d16, p)); };
    auto clamp = [&](decltype(zero) v) { return hn::Min(hn::Max(v, zero), maxV); };
    const uint16_t* r0 = rows[0];
    const uint16_t* r1 = rows[1];
    const uint16_t* r2 = rows[2];
    const uint16_t* r3 = rows[3];
    const uint16_t* r4 = rows[4];
    int x = 0;
    // Only full vectors are taken, so the furthest load, at x + 2, ends at sample count + 1, the
    // same reach as the scalar kernel.
    for (; x + n <= count; x += n) {
        const auto c = load(r2 + x);
        const auto sh = hn::Add(load(r2 + x - 1), load(r2 + x + 1));
        const auto sv = hn::Add(load(r1 + x), load(r3 + x));
        const auto sfh = hn::Add(load(r2 + x - 2), load(r2 + x + 2));
        const auto sfv = hn::Add(load(r0 + x), load(r4 + x));
        const auto sd = hn::Add(hn::Add(load(r1 + x - 1), load(r1 + x + 1)), hn::Add(load(r3 + x - 1), load(r3 + x + 1)));
        const auto sf = hn::Add(sfh, sfv);
        const auto c4 = hn::Mul(c, k4);
        const auto c10 = hn::Mul(c, k10);
        const auto e1 = hn::ShiftRight<3>(hn::Sub(hn::Add(c4, hn::Mul(k2, hn::Add(sh, sv))), sf));
        const auto e2 = hn::ShiftRight<4>(hn::Add(hn::Mul(k3, hn::Sub(c4, sf)), hn::Mul(k4, sd)));
        const auto e3 = hn::ShiftRight<4>(
            hn::Sub(hn::Add(hn::Add(sfv, hn::Mul(k8, sh)), c10), hn::Mul(k2, hn::Add(sfh, sd))));
        const auto e4 = hn::ShiftRight<4>(
            hn::Sub(hn::Add(hn::Add(sfh, hn::Mul(k8, sv)), c10), hn::Mul(k2, hn::Add(sfv, sd))));
        // Both kinds of site are computed for every lane and the parity of the absolute column
        // picks the result, as neighbouring lanes alternate between them.
        const auto colorSite = hn::Eq(hn::And(hn::Iota(d, x), one), colorParity);
        const auto cc = clamp(c);
        hn::StoreU(hn::DemoteTo(d16, hn::IfThenElse(colorSite, cc, clamp(e3))), d16, own + x);
        hn::StoreU(hn::DemoteTo(d16, hn::IfThenElse(colorSite, clamp(e1), cc)), d16, green + x);
        hn::StoreU(hn::DemoteTo(d16, hn::IfThenElse(colorSite, clamp(e2), clamp(e4))), d16, other + x);
    }
    if (x < count) {
        const uint16_t* tail[5] = {r0 + x, r1 + x, r2 + x, r3 + x, r4 + x};
        // The tail restarts at column 0, so the site parity is worked out again for its first
        // pixel: with x = 8 it stays colorFirst, at an odd x it would flip.
        const int tailColorFirst = ((x & 1) == 0) == (colorFirst != 0) ? 1 : 0;
        malvarInteriorRowC(tail, own + x, green + x, other + x, count - x, tailColorFirst, maxValue);
    }
}

} // namespace HWY_NAMESPACE
} // namespace nocturnix_malvar
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace nocturnix_malvar {
// Builds the table of per-target kernels, from which the call below picks the best one the running
// CPU supports.
HWY_EXPORT(InteriorRow);
} // namespace nocturnix_malvar

void malvarInteriorRowVector(const uint16_t* const rows[5], uint16_t* own, uint16_t* green, uint16_t* other,
                             int count, int colorFirst, int maxValue)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_malvar::InteriorRow)(rows, own, green, other, count, colorFirst, maxValue);
}

void malvarDemosaicRows(MalvarInteriorRowFn interiorRow, const ZImage& input, ZImage& red, ZImage& green,
                        ZImage& blue, BayerLayout layout, int maxValue, int rowBegin, int rowEnd)
{
    const int width = input.width;
    const int height = input.height;
    // Smaller images would leave the border formula with a zero divisor; the planes stay
    // untouched.
    if (width < 2 || height < 2) {
        return;
    }
    rowBegin = std::max(rowBegin, 0);
    rowEnd = std::min(rowEnd, height);
    const uint8_t* base = static_cast<const uint8_t*>(input.data[0]);
    const int stride = input.stride[0];
    auto inputRow = [&](int y) {
        return reinterpret_cast<const uint16_t*>(base + static_cast<int64_t>(y) * stride);
    };
    const bool interiorColumns = width >= 5;
    for (int y = rowBegin; y < rowEnd; ++y) {
        // A Bayer row holds green and just one of red or blue. That colour is this row's own
        // plane, and the missing one is the other.
        const bool redRow = (y & 1) == layout.r.y;
        uint16_t* own = rowOf(redRow ? red : blue, y);
        uint16_t* other = rowOf(redRow ? blue : red, y);
        uint16_t* grn = rowOf(green, y);
        const int colorParity = redRow ? layout.r.x : layout.b.x;
        auto border = [&](int x) {
            borderPixel(base, stride, width, height, x, y, (x & 1) == colorParity, maxValue, own[x], grn[x],
                        other[x]);
        };
        // Row position is tested against the full image height, not the band, so results do not
        // depend on where bands are cut. Below five columns no pixel has all its horizontal taps.
        if (y < 2 || y >= height - 2 || !interiorColumns) {
            for (int x = 0; x < width; ++x) {
                border(x);
            }
            continue;
        }
        border(0);
        border(1);
        // Shifting by two columns keeps the parity, so column 0 of the kernel is a colour site
        // exactly when colorParity is 0. The kernel covers width - 4 pixels, and its taps reach
        // columns 0 and width - 1 but not beyond.
        const uint16_t* rows[5] = {inputRow(y - 2) + 2, inputRow(y - 1) + 2, inputRow(y) + 2, inputRow(y + 1) + 2,
                                   inputRow(y + 2) + 2};
        interiorRow(rows, own + 2, grn + 2, other + 2, width - 4, colorParity == 0 ? 1 : 0, maxValue);
        border(width - 2);
        border(width - 1);
    }
}

void malvarDemosaicWith(MalvarInteriorRowFn interiorRow, const ZImage& input, ZImage& red, ZImage& green,
                        ZImage& blue, BayerLayout layout, int maxValue)
{
    malvarDemosaicRows(interiorRow, input, red, green, blue, layout, maxValue, 0, input.height);
}

void malvarDemosaic(const ZImage& input, ZImage& red, ZImage& green, ZImage& blue, BayerLayout layout, int maxValue)
{
    constexpr size_t kBandRows = 16;
    // A negative height becomes 0 rows here instead of turning into a huge unsigned count.
    parallelForFunction(input.height > 0 ? static_cast<size_t>(input.height) : 0, kBandRows,
                        [&](size_t, size_t start, size_t count) {
                            malvarDemosaicRows(malvarInteriorRowVector, input, red, green, blue, layout, maxValue,
                                               static_cast<int>(start), static_cast<int>(start + count));
                        });
}

int runMalvarDemosaic(const ZImage& input, ZImage& red, ZImage& green, ZImage& blue, const BayerLayout* layout,
                      int maxValue)
{
    if (layout == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // Reported here because the row function would return silently without writing anything. The
    // three planes must already hold at least the input's width and height in 16-bit samples.
    if (input.width < 2 || input.height < 2) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    const BayerLayout copy = *layout;
    malvarDemosaic(input, red, green, blue, copy, maxValue);
    return NOCTURNIX_OK;
}

#endif // HWY_ONCE
