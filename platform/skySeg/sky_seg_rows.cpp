#include "sky_seg_rows.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "sky_seg_rows.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#if !defined(SKY_SEG_ROWS_ONCE)
#define SKY_SEG_ROWS_ONCE

#include <algorithm>
#include <cstddef>

namespace sky_seg_rows {

// |a - b - c + d| of the cell at column x of rows y and y + 2 of the block row.
inline uint32_t cellNoise(const uint8_t* r0, const uint8_t* r2, int x)
{
    const int hp = static_cast<int>(r0[x]) - r0[x + 2] - r2[x] + r2[x + 2];
    return static_cast<uint32_t>(hp < 0 ? -hp : hp);
}

// Columns [from, to) of the block row, added into their blocks' sums.
inline void noiseColumns(const uint8_t* top, int stride, int side, int from, int to, uint32_t* sums)
{
    for (int x = from; x < to; ++x) {
        if (x % 4 >= 2) {
            continue;
        }
        for (int y = 0; y < side; y += 4) {
            for (int dy = 0; dy < 2; ++dy) {
                const uint8_t* r0 = top + static_cast<ptrdiff_t>(y + dy) * stride;
                sums[x / side] += cellNoise(r0, r0 + 2 * static_cast<ptrdiff_t>(stride), x);
            }
        }
    }
}

// Columns [from, to) of the agreement row.
inline void uniformColumns(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* dst, int width,
                           int from, int to)
{
    const uint8_t* rows[3] = {up, mid, down};
    for (int x = from; x < to; ++x) {
        const int l = std::max(x - 1, 0);
        const int r = std::min(x + 1, width - 1);
        const uint8_t own = mid[x];
        int same = 1;
        for (const uint8_t* row : rows) {
            same &= (row[l] == own) & (row[x] == own) & (row[r] == own);
        }
        dst[x] = static_cast<uint8_t>(same);
    }
}

// Sums of the F x F cells [from, to) of rows [0, F).
template <int F>
void cellSums(const uint8_t* top, int stride, int from, int to, uint32_t* sums)
{
    std::fill(sums + from, sums + to, 0u);
    for (int k = 0; k < F; ++k) {
        const uint8_t* row = top + static_cast<ptrdiff_t>(k) * stride;
        for (int c = from; c < to; ++c) {
            uint32_t sum = 0;
            for (int j = 0; j < F; ++j) {
                sum += row[c * F + j];
            }
            sums[c] += sum;
        }
    }
}

inline void cellSumsOf(const uint8_t* top, int stride, int f, int from, int to, uint32_t* sums)
{
    switch (f) {
    case 1: cellSums<1>(top, stride, from, to, sums); break;
    case 2: cellSums<2>(top, stride, from, to, sums); break;
    case 4: cellSums<4>(top, stride, from, to, sums); break;
    case 8: cellSums<8>(top, stride, from, to, sums); break;
    default: cellSums<16>(top, stride, from, to, sums); break;
    }
}

} // namespace sky_seg_rows

void skySegCellSumsRow(const uint8_t* top, int stride, int f, int cells, uint32_t* sums)
{
    sky_seg_rows::cellSumsOf(top, stride, f, 0, cells, sums);
}

void skySegNoiseBlockRow(const uint8_t* top, int stride, int side, int blocks, uint32_t* sums)
{
    std::fill(sums, sums + blocks, 0u);
    for (int y = 0; y < side; y += 4) {
        for (int dy = 0; dy < 2; ++dy) {
            const uint8_t* r0 = top + static_cast<ptrdiff_t>(y + dy) * stride;
            const uint8_t* r2 = r0 + 2 * static_cast<ptrdiff_t>(stride);
            for (int bx = 0; bx < blocks; ++bx) {
                uint32_t acc = 0;
                for (int x = bx * side; x < (bx + 1) * side; x += 4) {
                    acc += sky_seg_rows::cellNoise(r0, r2, x) + sky_seg_rows::cellNoise(r0, r2, x + 1);
                }
                sums[bx] += acc;
            }
        }
    }
}

void skySegUniformRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* dst, int width)
{
    sky_seg_rows::uniformColumns(up, mid, down, dst, width, 0, width);
}

#endif // SKY_SEG_ROWS_ONCE

HWY_BEFORE_NAMESPACE();
namespace sky_seg_rows {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

#if HWY_TARGET == HWY_SCALAR
void NoiseBlockRow(const uint8_t* top, int stride, int side, int blocks, uint32_t* sums)
{
    skySegNoiseBlockRow(top, stride, side, blocks, sums);
}
void CellSumsRow(const uint8_t* top, int stride, int f, int cells, uint32_t* sums)
{
    skySegCellSumsRow(top, stride, f, cells, sums);
}
void UniformRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* dst, int width)
{
    skySegUniformRow(up, mid, down, dst, width);
}
#else

// Strips of one vector of columns: each lane sums its column's cells down the whole block row
// (at most 32 cells of at most 510, so 16 bits hold it), the lanes of the columns a cell does
// not start in held at zero. A strip starts on a multiple of 4, so lane k is column x + k with
// x + k = k (mod 4), and each 64-bit lane holds four columns, the last two zero: its 16-bit
// halves added give the group's sum, which goes into the group's block.
void NoiseBlockRow(const uint8_t* top, int stride, int side, int blocks, uint32_t* sums)
{
    const hn::ScalableTag<uint16_t> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const hn::Repartition<uint64_t, decltype(d16)> d64;
    const int n = static_cast<int>(hn::Lanes(d16));
    HWY_ALIGN uint64_t groups[hn::MaxLanes(d64)];
    const auto starts = hn::Lt(hn::And(hn::Iota(d16, 0), hn::Set(d16, 3)), hn::Set(d16, 2));
    const auto low16 = hn::Set(d64, 0xFFFFu);
    const int total = blocks * side;
    const int groupsPerBlock = side / 4;
    std::fill(sums, sums + blocks, 0u);
    int x = 0;
    for (; x + n + 2 <= total; x += n) {
        auto acc = hn::Zero(d16);
        for (int y = 0; y < side; y += 4) {
            for (int dy = 0; dy < 2; ++dy) {
                const uint8_t* r0 = top + static_cast<ptrdiff_t>(y + dy) * stride + x;
                const uint8_t* r2 = r0 + 2 * static_cast<ptrdiff_t>(stride);
                const auto plus = hn::Add(hn::PromoteTo(d16, hn::LoadU(d8, r0)), hn::PromoteTo(d16, hn::LoadU(d8, r2 + 2)));
                const auto minus = hn::Add(hn::PromoteTo(d16, hn::LoadU(d8, r0 + 2)), hn::PromoteTo(d16, hn::LoadU(d8, r2)));
                const auto diff = hn::Sub(hn::Max(plus, minus), hn::Min(plus, minus));
                acc = hn::Add(acc, hn::IfThenElseZero(starts, diff));
            }
        }
        const auto wide = hn::BitCast(d64, acc);
        hn::Store(hn::Add(hn::And(wide, low16), hn::ShiftRight<16>(wide)), d64, groups);
        int block = x / side;
        int left = groupsPerBlock - (x % side) / 4; // groups of `block` from x on
        for (int k = 0; k < n / 4; ++k) {
            sums[block] += static_cast<uint32_t>(groups[k]);
            if (--left == 0) {
                ++block;
                left = groupsPerBlock;
            }
        }
    }
    noiseColumns(top, stride, side, x, total, sums);
}

// Cells of f = 2 and 4: the f rows summed per column in 16 bits (at most 4 x 255), then each
// 32-bit lane (f = 2) or 64-bit lane (f = 4) of the column sums adds its 16-bit halves, which
// is one cell. A vector holds whole cells, so lane k of the result is cell x / f + k. Other
// factors are left to the reference.
template <int F>
void cellSumsVector(const uint8_t* top, int stride, int cells, uint32_t* sums)
{
    const hn::ScalableTag<uint16_t> d16;
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const int n = static_cast<int>(hn::Lanes(d16));
    const int columns = cells * F;
    int x = 0;
    for (; x + n <= columns; x += n) {
        auto col = hn::PromoteTo(d16, hn::LoadU(d8, top + x));
        for (int k = 1; k < F; ++k) {
            col = hn::Add(col, hn::PromoteTo(d16, hn::LoadU(d8, top + static_cast<ptrdiff_t>(k) * stride + x)));
        }
        if constexpr (F == 2) {
            const hn::Repartition<uint32_t, decltype(d16)> d32;
            const auto w = hn::BitCast(d32, col);
            const auto cell = hn::Add(hn::And(w, hn::Set(d32, 0xFFFFu)), hn::ShiftRight<16>(w));
            hn::StoreU(cell, d32, sums + x / F);
        } else {
            const hn::Repartition<uint64_t, decltype(d16)> d64;
            const hn::Rebind<uint32_t, decltype(d64)> d32;
            const auto w = hn::BitCast(d64, col);
            const auto low = hn::Set(d64, 0xFFFFu);
            const auto pairs = hn::Add(hn::And(w, low), hn::And(hn::ShiftRight<16>(w), low));
            const auto cell = hn::Add(pairs, hn::And(hn::ShiftRight<32>(w), low));
            hn::StoreU(hn::TruncateTo(d32, hn::Add(cell, hn::ShiftRight<48>(w))), d32, sums + x / F);
        }
    }
    cellSums<F>(top, stride, x / F, cells, sums);
}

void CellSumsRow(const uint8_t* top, int stride, int f, int cells, uint32_t* sums)
{
    if (f == 2) {
        cellSumsVector<2>(top, stride, cells, sums);
    } else if (f == 4) {
        cellSumsVector<4>(top, stride, cells, sums);
    } else {
        cellSumsOf(top, stride, f, 0, cells, sums);
    }
}

void UniformRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* dst, int width)
{
    const hn::ScalableTag<uint8_t> d;
    const int n = static_cast<int>(hn::Lanes(d));
    const auto one = hn::Set(d, 1);
    if (width < 3) {
        uniformColumns(up, mid, down, dst, width, 0, width);
        return;
    }
    uniformColumns(up, mid, down, dst, width, 0, 1);
    // Columns [1, width - 1): all three neighbours lie inside the row.
    int x = 1;
    for (; x + n + 1 <= width; x += n) {
        const auto own = hn::LoadU(d, mid + x);
        auto same = hn::And(hn::Eq(hn::LoadU(d, mid + x - 1), own), hn::Eq(hn::LoadU(d, mid + x + 1), own));
        for (const uint8_t* row : {up, down}) {
            same = hn::And(same, hn::And(hn::Eq(hn::LoadU(d, row + x - 1), own), hn::Eq(hn::LoadU(d, row + x), own)));
            same = hn::And(same, hn::Eq(hn::LoadU(d, row + x + 1), own));
        }
        hn::StoreU(hn::IfThenElseZero(same, one), d, dst + x);
    }
    uniformColumns(up, mid, down, dst, width, x, width);
}

#endif // HWY_TARGET == HWY_SCALAR

} // namespace HWY_NAMESPACE
} // namespace sky_seg_rows
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace sky_seg_rows {
HWY_EXPORT(NoiseBlockRow);
HWY_EXPORT(UniformRow);
HWY_EXPORT(CellSumsRow);
} // namespace sky_seg_rows

void skySegNoiseBlockRowTwin(const uint8_t* top, int stride, int side, int blocks, uint32_t* sums)
{
    HWY_DYNAMIC_DISPATCH(sky_seg_rows::NoiseBlockRow)(top, stride, side, blocks, sums);
}

void skySegUniformRowTwin(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* dst, int width)
{
    HWY_DYNAMIC_DISPATCH(sky_seg_rows::UniformRow)(up, mid, down, dst, width);
}

const SkySegRowKernel<decltype(&skySegNoiseBlockRow)>& pickSkySegNoiseBlockRow()
{
    static const SkySegRowKernel<decltype(&skySegNoiseBlockRow)> k{skySegNoiseBlockRow, skySegNoiseBlockRowTwin};
    return k;
}

void skySegCellSumsRowTwin(const uint8_t* top, int stride, int f, int cells, uint32_t* sums)
{
    HWY_DYNAMIC_DISPATCH(sky_seg_rows::CellSumsRow)(top, stride, f, cells, sums);
}

const SkySegRowKernel<decltype(&skySegCellSumsRow)>& pickSkySegCellSumsRow()
{
    static const SkySegRowKernel<decltype(&skySegCellSumsRow)> k{skySegCellSumsRow, skySegCellSumsRowTwin};
    return k;
}

const SkySegRowKernel<decltype(&skySegUniformRow)>& pickSkySegUniformRow()
{
    static const SkySegRowKernel<decltype(&skySegUniformRow)> k{skySegUniformRow, skySegUniformRowTwin};
    return k;
}

#endif // HWY_ONCE
