// Sobel gradients of a tier's first image and the per-patch structure-tensor sums, with their row
// kernels. All arithmetic is exact integer arithmetic: Sobel values lie in [-1020, 1020], their
// products within +-1,040,400 and a sum over an 8 x 8 patch within +-66,585,600.
#include "dis/qelDisGradients.h"

#undef HWY_TARGET_INCLUDE
// Highway's foreach_target.h includes this path again for each further instruction set it builds
// for. The row kernels below are therefore compiled once per target, while the ONCE guards keep
// the scalar functions and the dispatch code to a single definition.
#define HWY_TARGET_INCLUDE "dis/qelDisGradients.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#if !defined(NOCTURNIX_DIS_GRADIENTS_ONCE)
#define NOCTURNIX_DIS_GRADIENTS_ONCE

#include <algorithm>

#include "dis/qelDisOpticalFlow.h"

namespace dis {
namespace {

// Neighbour index across an edge: mode 4 mirrors without the edge, other modes repeat it.
inline int borderIndex(int i, int n, int borderMode)
{
    // With n = 1 there is no neighbour to mirror to, so mode 4 falls back to index 0. For n = 5,
    // index 5 becomes 3 in mode 4 and 4 in other modes; the rule covers one step past an edge, not
    // larger offsets.
    if (i < 0) {
        return borderMode == 4 && n > 1 ? 1 : 0;
    }
    if (i >= n) {
        return borderMode == 4 && n > 1 ? n - 2 : n - 1;
    }
    return i;
}

inline void sobelPixel(const uint8_t* a, const uint8_t* m, const uint8_t* b, int l, int c, int r, int16_t* gx,
                       int16_t* gy)
{
    // The bytes promote to int, so differences can go negative before the result is narrowed. The
    // extreme is 255 + 2 * 255 + 255 = 1020, which int16 holds.
    const int dx = (a[r] - a[l]) + 2 * (m[r] - m[l]) + (b[r] - b[l]);
    const int dy = (b[l] + 2 * b[c] + b[r]) - (a[l] + 2 * a[c] + a[r]);
    *gx = static_cast<int16_t>(dx);
    *gy = static_cast<int16_t>(dy);
}

} // namespace

void sobelRowC(const uint8_t* above, const uint8_t* row, const uint8_t* below, int16_t* gx, int16_t* gy, int width,
               int borderMode)
{
    // Both neighbours go through borderIndex for every column, so this loop needs no separate edge
    // cases and also handles width 1. A width of 0 writes nothing.
    for (int c = 0; c < width; ++c) {
        const int l = borderIndex(c - 1, width, borderMode);
        const int r = borderIndex(c + 1, width, borderMode);
        sobelPixel(above, row, below, l, c, r, gx + c, gy + c);
    }
}

void tensorColumnsRowC(const int16_t* gx, const int16_t* gy, int32_t* xx, int32_t* yy, int32_t* xy, int32_t* x,
                       int32_t* y, int width, bool subtract)
{
    // The sign turns the same loop into add or remove. Because the sums are integers, subtracting
    // a row cancels an earlier add exactly: gx = 3 and gy = -2 add 9, 4, -6, 3 and -2, and later
    // take the same amounts away.
    const int32_t s = subtract ? -1 : 1;
    for (int c = 0; c < width; ++c) {
        const int32_t a = gx[c];
        const int32_t b = gy[c];
        xx[c] += s * (a * a);
        yy[c] += s * (b * b);
        xy[c] += s * (a * b);
        x[c] += s * a;
        y[c] += s * b;
    }
}

void tensorPatchRowC(const int32_t* columns, int32_t* out, int patchColumns, int side, int step)
{
    // Windows overlap when step is smaller than side: with side 8 and step 4, columns 4 to 7 count
    // in both out[0] and out[1]. The last column read is (patchColumns - 1) * step + side - 1, so
    // columns must reach that far.
    for (int js = 0; js < patchColumns; ++js) {
        const int32_t* p = columns + js * step;
        int32_t sum = 0;
        for (int k = 0; k < side; ++k) {
            sum += p[k];
        }
        out[js] = sum;
    }
}

} // namespace dis

#endif // NOCTURNIX_DIS_GRADIENTS_ONCE

// Functions from here to HWY_AFTER_NAMESPACE are compiled with the current target's instruction
// set enabled.
HWY_BEFORE_NAMESPACE();
namespace nocturnix_dis_gradients {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void SobelRow(const uint8_t* above, const uint8_t* row, const uint8_t* below, int16_t* gx, int16_t* gy, int width,
              int borderMode)
{
    const hn::ScalableTag<int16_t> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const int n = static_cast<int>(hn::Lanes(d16));
    // Loads n bytes and zero-extends them to 16 bits. Values stay in 0 to 255, so the sign bit is
    // clear and viewing them as int16 changes nothing, while the later subtractions can go
    // negative.
    auto load = [&](const uint8_t* p) { return hn::BitCast(d16, hn::PromoteTo(hn::RebindToUnsigned<decltype(d16)>(), hn::LoadU(d8, p))); };
    // The column 0 step below reads column 1, which does not exist for width 1, so narrow rows go
    // to the scalar kernel.
    if (width < 2) {
        dis::sobelRowC(above, row, below, gx, gy, width, borderMode);
        return;
    }
    {
        // Column 0 with the left border column.
        const int l = borderMode == 4 ? 1 : 0;
        // In mode 4 the left neighbour is column 1, the same as the right one, so dx at column 0
        // is 0. In other modes it is column 1 minus column 0, weighted over the three rows.
        const int dx = (above[1] - above[l]) + 2 * (row[1] - row[l]) + (below[1] - below[l]);
        const int dy = (below[l] + 2 * below[0] + below[1]) - (above[l] + 2 * above[0] + above[1]);
        gx[0] = static_cast<int16_t>(dx);
        gy[0] = static_cast<int16_t>(dy);
    }
    int c = 1;
    // The right-neighbour load ends at column c + n, so this bound keeps it inside the row. For
    // width 18 and n = 8 the loop runs at c = 1 and c = 9, the second reading up to column 17, and
    // column 17 itself is left to the tail.
    for (; c + n <= width - 1; c += n) {
        const auto al = load(above + c - 1), ac = load(above + c), ar = load(above + c + 1);
        const auto ml = load(row + c - 1), mr = load(row + c + 1);
        const auto bl = load(below + c - 1), bc = load(below + c), br = load(below + c + 1);
        // 16-bit lanes are wide enough, since no partial sum here exceeds 1020 in magnitude.
        const auto dx = hn::Add(hn::Add(hn::Sub(ar, al), hn::ShiftLeft<1>(hn::Sub(mr, ml))), hn::Sub(br, bl));
        const auto dy = hn::Sub(hn::Add(hn::Add(bl, hn::ShiftLeft<1>(bc)), br), hn::Add(hn::Add(al, hn::ShiftLeft<1>(ac)), ar));
        hn::StoreU(dx, d16, gx + c);
        hn::StoreU(dy, d16, gy + c);
    }
    // The vector loop leaves c at width - 1 or below, so the last column is handled here with its
    // border rule: the right neighbour is width - 2 in mode 4 and the edge itself otherwise.
    for (; c < width; ++c) {
        const int l = c - 1;
        const int r = c + 1 < width ? c + 1 : (borderMode == 4 ? width - 2 : width - 1);
        const int dx = (above[r] - above[l]) + 2 * (row[r] - row[l]) + (below[r] - below[l]);
        const int dy = (below[l] + 2 * below[c] + below[r]) - (above[l] + 2 * above[c] + above[r]);
        gx[c] = static_cast<int16_t>(dx);
        gy[c] = static_cast<int16_t>(dy);
    }
}

void TensorColumnsRow(const int16_t* gx, const int16_t* gy, int32_t* xx, int32_t* yy, int32_t* xy, int32_t* x,
                      int32_t* y, int width, bool subtract)
{
    const hn::ScalableTag<int32_t> d32;
    // Half as many bits per lane with the same lane count, so one load of n gradients widens to
    // exactly one int32 vector.
    const hn::Rebind<int16_t, decltype(d32)> d16;
    const int n = static_cast<int>(hn::Lanes(d32));
    int c = 0;
    // The direction is fixed for a row, so it is tested once outside the loops. The 32-bit
    // multiply keeps the low half of the product, which loses nothing for Sobel values.
    if (subtract) {
        for (; c + n <= width; c += n) {
            const auto a = hn::PromoteTo(d32, hn::LoadU(d16, gx + c));
            const auto b = hn::PromoteTo(d32, hn::LoadU(d16, gy + c));
            hn::StoreU(hn::Sub(hn::LoadU(d32, xx + c), hn::Mul(a, a)), d32, xx + c);
            hn::StoreU(hn::Sub(hn::LoadU(d32, yy + c), hn::Mul(b, b)), d32, yy + c);
            hn::StoreU(hn::Sub(hn::LoadU(d32, xy + c), hn::Mul(a, b)), d32, xy + c);
            hn::StoreU(hn::Sub(hn::LoadU(d32, x + c), a), d32, x + c);
            hn::StoreU(hn::Sub(hn::LoadU(d32, y + c), b), d32, y + c);
        }
    } else {
        for (; c + n <= width; c += n) {
            const auto a = hn::PromoteTo(d32, hn::LoadU(d16, gx + c));
            const auto b = hn::PromoteTo(d32, hn::LoadU(d16, gy + c));
            hn::StoreU(hn::Add(hn::LoadU(d32, xx + c), hn::Mul(a, a)), d32, xx + c);
            hn::StoreU(hn::Add(hn::LoadU(d32, yy + c), hn::Mul(b, b)), d32, yy + c);
            hn::StoreU(hn::Add(hn::LoadU(d32, xy + c), hn::Mul(a, b)), d32, xy + c);
            hn::StoreU(hn::Add(hn::LoadU(d32, x + c), a), d32, x + c);
            hn::StoreU(hn::Add(hn::LoadU(d32, y + c), b), d32, y + c);
        }
    }
    // Fewer than n columns remain, or the whole row if it is narrower than a vector. Shifting all
    // seven pointers by c keeps gradients and sums on the same column.
    if (c < width) {
        dis::tensorColumnsRowC(gx + c, gy + c, xx + c, yy + c, xy + c, x + c, y + c, width - c, subtract);
    }
}

void TensorBlockSums8(const int32_t* columns, int32_t* out, int blocks)
{
    const hn::ScalableTag<int32_t> d;
    const int n = static_cast<int>(hn::Lanes(d));
    // Room for two vectors of the widest lane count, aligned because hn::Store requires it.
    HWY_ALIGN int32_t quads[2 * HWY_MAX_BYTES / sizeof(int32_t)];
    int j = 0;
    for (; j + n <= blocks; j += n) {
        // Sums of 4 neighbours (2n of them), then of neighbouring pairs of those.
        hn::Vec<decltype(d)> a0, a1, a2, a3, b0, b1, b2, b3;
        // Deinterleaving puts values 0, 4, 8... in a0, 1, 5, 9... in a1 and so on, so adding the
        // four vectors gives one sum per 4 adjacent columns. With n = 4 the two loads cover
        // columns 0 to 15 and 16 to 31, filling quads 0 to 7.
        hn::LoadInterleaved4(d, columns + 8 * j, a0, a1, a2, a3);
        hn::LoadInterleaved4(d, columns + 8 * j + 4 * n, b0, b1, b2, b3);
        hn::Store(hn::Add(hn::Add(a0, a1), hn::Add(a2, a3)), d, quads);
        hn::Store(hn::Add(hn::Add(b0, b1), hn::Add(b2, b3)), d, quads + n);
        hn::Vec<decltype(d)> even, odd;
        // Even entries hold the left half of a block and odd entries the right half, so out[0] is
        // quads[0] + quads[1], the sum of columns 0 to 7.
        hn::LoadInterleaved2(d, quads, even, odd);
        hn::StoreU(hn::Add(even, odd), d, out + j);
    }
    // The remaining blocks use the scalar patch sum with side and step 8, which is the same
    // grouping.
    if (j < blocks) {
        dis::tensorPatchRowC(columns + 8 * j, out + j, blocks - j, 8, 8);
    }
}

} // namespace HWY_NAMESPACE
} // namespace nocturnix_dis_gradients
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace nocturnix_dis_gradients {
// Builds the table of compiled variants from which HWY_DYNAMIC_DISPATCH picks one the running CPU
// supports. A new kernel needs its own entry here before a wrapper can dispatch to it.
HWY_EXPORT(SobelRow);
HWY_EXPORT(TensorColumnsRow);
HWY_EXPORT(TensorBlockSums8);
} // namespace nocturnix_dis_gradients

namespace dis {

void sobelRowVector(const uint8_t* above, const uint8_t* row, const uint8_t* below, int16_t* gx, int16_t* gy,
                    int width, int borderMode)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_dis_gradients::SobelRow)(above, row, below, gx, gy, width, borderMode);
}

void tensorColumnsRowVector(const int16_t* gx, const int16_t* gy, int32_t* xx, int32_t* yy, int32_t* xy, int32_t* x,
                            int32_t* y, int width, bool subtract)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_dis_gradients::TensorColumnsRow)(gx, gy, xx, yy, xy, x, y, width, subtract);
}

void tensorBlockSums8Vector(const int32_t* columns, int32_t* out, int blocks)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_dis_gradients::TensorBlockSums8)(columns, out, blocks);
}

void computeSobelGradients3x3(const ZImage& src, ZImage& gradX, ZImage& gradY, int borderMode)
{
    const int w = src.width;
    const int h = src.height;
    // Missing planes, empty sizes or gradient images of another size end the call silently, with
    // both outputs left as they were.
    if (src.data[0] == nullptr || gradX.data[0] == nullptr || gradY.data[0] == nullptr || w < 1 || h < 1 ||
        gradX.width != w || gradX.height != h || gradY.width != w || gradY.height != h) {
        return;
    }
    const auto* base = static_cast<const uint8_t*>(src.data[0]);
    for (int r = 0; r < h; ++r) {
        int up = r - 1;
        int down = r + 1;
        // Rows follow the same border rule as columns. In mode 4 the first row has row 1 both
        // above and below it, so its gy is 0, and the last row likewise uses h - 2 twice. With h =
        // 1 all three rows are row 0.
        if (up < 0) {
            up = borderMode == 4 && h > 1 ? 1 : 0;
        }
        if (down >= h) {
            down = borderMode == 4 && h > 1 ? h - 2 : h - 1;
        }
        // The stride counts bytes, so the offset is applied to a byte pointer before the cast to
        // int16. Widening r first keeps the product out of int range limits.
        auto* gx = reinterpret_cast<int16_t*>(static_cast<uint8_t*>(gradX.data[0]) + static_cast<ptrdiff_t>(r) * gradX.stride[0]);
        auto* gy = reinterpret_cast<int16_t*>(static_cast<uint8_t*>(gradY.data[0]) + static_cast<ptrdiff_t>(r) * gradY.stride[0]);
        sobelRowVector(base + static_cast<ptrdiff_t>(up) * src.stride[0], base + static_cast<ptrdiff_t>(r) * src.stride[0],
                       base + static_cast<ptrdiff_t>(down) * src.stride[0], gx, gy, w, borderMode);
    }
}

} // namespace dis

void zorpDISOpticalFlowImpl::precomputeStructureTensor(ZImage& sumXX, ZImage& sumYY, ZImage& sumXY, ZImage& sumX,
                                                       ZImage& sumY, ZImage& gradX, ZImage& gradY)
{
    const int side = patchSide;
    const int step = patchStep;
    const int w = tierWidth;
    const int h = tierHeight;
    if (side < 1 || step < 1 || w < side || h < side || gradX.data[0] == nullptr || gradY.data[0] == nullptr) {
        return;
    }
    // Counts the patches that lie fully inside the tier: w = 64, side 8 and step 4 give 56 / 4 + 1
    // = 15 columns. Leftover pixels at the right and bottom start no further patch.
    const int columns = (w - side) / step + 1;
    const int rowsOfPatches = (h - side) / step + 1;
    ZImage* outs[5] = {&sumXX, &sumYY, &sumXY, &sumX, &sumY};
    ZImage* scratch[5] = {&rowSumXX, &rowSumYY, &rowSumXY, &rowSumX, &rowSumY};
    // Capacity is compared as a pixel count, because the outputs are written packed at this tier's
    // column count and the scratch planes serve as one line of w integers, whatever their own
    // width.
    const long long need = static_cast<long long>(columns) * rowsOfPatches;
    for (int i = 0; i < 5; ++i) {
        // The column sums of the current band of rows live in the scratch images.
        if (outs[i]->data[0] == nullptr || scratch[i]->data[0] == nullptr ||
            static_cast<long long>(outs[i]->width) * outs[i]->height < need ||
            static_cast<long long>(scratch[i]->width) * scratch[i]->height < w) {
            return;
        }
    }
    int32_t* col[5];
    for (int i = 0; i < 5; ++i) {
        // The kernels add to what is there, so the column sums must be zeroed before the first
        // band.
        col[i] = static_cast<int32_t*>(scratch[i]->data[0]);
        std::fill(col[i], col[i] + w, 0);
    }
    auto gxRow = [&](int r) {
        return reinterpret_cast<const int16_t*>(static_cast<const uint8_t*>(gradX.data[0]) +
                                                static_cast<ptrdiff_t>(r) * gradX.stride[0]);
    };
    auto gyRow = [&](int r) {
        return reinterpret_cast<const int16_t*>(static_cast<const uint8_t*>(gradY.data[0]) +
                                                static_cast<ptrdiff_t>(r) * gradY.stride[0]);
    };
    auto accumulate = [&](int r, bool subtract) {
        dis::tensorColumnsRowVector(gxRow(r), gyRow(r), col[0], col[1], col[2], col[3], col[4], w, subtract);
    };
    // A running band of `side` rows: the band of patch row is covers rows [is * step, is * step + side).
    for (int r = 0; r < side; ++r) {
        accumulate(r, false);
    }
    for (int is = 0; is < rowsOfPatches; ++is) {
        // Take side 8 and step 8: patch row 1 covers rows 8 to 15 and shares nothing with rows 0
        // to 7.
        if (is > 0 && step >= side) {
            // Bands that do not overlap start afresh: one pass per row instead of an add and a
            // subtract, the same integers.
            for (int i = 0; i < 5; ++i) {
                std::fill(col[i], col[i] + w, 0);
            }
            for (int r = is * step; r < is * step + side; ++r) {
                accumulate(r, false);
            }
        } else if (is > 0) {
            // Slides the band down by step. With side 8, step 4 and is = 1, rows 0 to 3 are taken
            // out and rows 8 to 11 added, leaving 4 to 11. The last row added is is * step + side
            // - 1, which the patch row count keeps below h.
            const int top = (is - 1) * step;
            for (int r = top; r < top + step; ++r) {
                accumulate(r, true);
            }
            for (int r = top + side; r < top + side + step; ++r) {
                accumulate(r, false);
            }
        }
        for (int i = 0; i < 5; ++i) {
            int32_t* out = static_cast<int32_t*>(outs[i]->data[0]) + static_cast<ptrdiff_t>(is) * columns;
            // Adjacent 8-wide blocks suit the vector kernel; other sides or steps, such as
            // overlapping windows, take the general scalar sum.
            if (side == 8 && step == 8) {
                dis::tensorBlockSums8Vector(col[i], out, columns);
            } else {
                dis::tensorPatchRowC(col[i], out, columns, side, step);
            }
        }
    }
}

#endif // HWY_ONCE
