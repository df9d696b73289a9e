/*
 * Warps a float image by a flow field: the absolute position of each pixel becomes a whole-pixel
 * pair plus a 1/32-pixel table index, and the four neighbours are blended with the weights of that
 * table entry. warpByFlow fills the position maps and calls remapImage, which walks the wanted
 * rows in blocks, converts each block's positions and passes them to the block routine. The row
 * kernels exist as scalar code and as Highway code chosen at run time, and the vector ones leave
 * their remaining elements to the scalar ones.
 */
#include "dis/qelDisRemap.h"

#undef HWY_TARGET_INCLUDE
// Highway's foreach_target.h includes this path again for each further instruction set, so it has
// to name this very file. The scalar part below has its own guard because a repeated pass would
// otherwise define it twice.
#define HWY_TARGET_INCLUDE "dis/qelDisRemap.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#if !defined(NOCTURNIX_DIS_REMAP_ONCE)
#define NOCTURNIX_DIS_REMAP_ONCE

#include <algorithm>
#include <cmath>

#include "qelBase/qel_math.h"

namespace dis {

namespace {

BilinearWeights gBilinearTable[kRemapFractions * kRemapFractions];
bool gBilinearTableBuilt = false;

// Built when the library is loaded, before any exported call can remap.
struct RemapTablesAtLoad {
    RemapTablesAtLoad() { initRemapTables(); }
} gRemapTablesAtLoad;

// Repeats the edge: with n = 10, index -3 gives 0 and index 12 gives 9. It needs n >= 1, since n =
// 0 would yield -1 for k = 0.
int clipIndex(int k, int n) { return k < 0 ? 0 : (k < n ? k : n - 1); }

int16_t saturateInt16(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

} // namespace

// Each weight is a row share times a column share. For fx = 8 and fy = 16 that is entry 520 with x
// = 0.25 and y = 0.5, so the weights are 0.375, 0.125, 0.375 and 0.125. The shares are multiples
// of 1/32, so the products are exact in float and add up to 1.
const BilinearWeights* buildBilinearTable(int method)
{
    if (method != 1) {
        return nullptr;
    }
    if (!gBilinearTableBuilt) {
        const float step = 1.0f / kRemapFractions;
        for (int fy = 0; fy < kRemapFractions; ++fy) {
            const float y = static_cast<float>(fy) * step;
            for (int fx = 0; fx < kRemapFractions; ++fx) {
                const float x = static_cast<float>(fx) * step;
                BilinearWeights& e = gBilinearTable[fy * kRemapFractions + fx];
                e.w[0] = (1.0f - y) * (1.0f - x);
                e.w[1] = (1.0f - y) * x;
                e.w[2] = y * (1.0f - x);
                e.w[3] = y * x;
            }
        }
        gBilinearTableBuilt = true;
    }
    return gBilinearTable;
}

void initRemapTables() { (void)buildBilinearTable(1); }

bool bilinearTableBuilt() { return gBilinearTableBuilt; }

void remapConvertRow(const float* mapX, const float* mapY, int16_t* coord, uint16_t* frac, int n, int evenTies)
{
    for (int c = 0; c < n; ++c) {
        const float fx = mapX[c] * static_cast<float>(kRemapFractions);
        const float fy = mapY[c] * static_cast<float>(kRemapFractions);
        // Ties to even in the whole groups of 8, away from zero in the rest of the block.
        const float rx = c < evenTies ? std::nearbyint(fx) : std::round(fx);
        const float ry = c < evenTies ? std::nearbyint(fy) : std::round(fy);
        const int X = qel::saturateCast<int>(rx);
        const int Y = qel::saturateCast<int>(ry);
        // The shift rounds down and the mask stays in 0 to 31, so negative positions split
        // consistently: -0.25 gives -8, hence pixel -1 and fraction 24, and -1 + 24 / 32 is -0.25
        // again. Likewise 2.3 gives 73.6, then 74, which is pixel 2 and fraction 10.
        coord[2 * c] = saturateInt16(X >> kRemapFractionBits);
        coord[2 * c + 1] = saturateInt16(Y >> kRemapFractionBits);
        frac[c] = static_cast<uint16_t>((Y & (kRemapFractions - 1)) * kRemapFractions + (X & (kRemapFractions - 1)));
    }
}

void remapSampleRow(const float* src, int srcStep, int srcRows, int srcCols, const int16_t* coord,
                    const uint16_t* frac, const BilinearWeights* table, float* dst, int n)
{
    const char* base = reinterpret_cast<const char*>(src);
    for (int c = 0; c < n; ++c) {
        const int sx = coord[2 * c];
        const int sy = coord[2 * c + 1];
        // Each neighbour is clipped on its own, so beyond an edge both columns fall on the same
        // pixel and the edge value comes out: sx = -1 gives x0 = x1 = 0.
        const int x0 = clipIndex(sx, srcCols);
        const int x1 = clipIndex(sx + 1, srcCols);
        const float* r0 = reinterpret_cast<const float*>(base + static_cast<ptrdiff_t>(clipIndex(sy, srcRows)) * srcStep);
        const float* r1 =
            reinterpret_cast<const float*>(base + static_cast<ptrdiff_t>(clipIndex(sy + 1, srcRows)) * srcStep);
        const float* w = table[frac[c]].w;
        // The brackets fix the order of the float additions. The vector kernel sums in the same
        // order, and another grouping could change the last bits.
        dst[c] = ((r0[x0] * w[0] + r0[x1] * w[1]) + r1[x0] * w[2]) + r1[x1] * w[3];
    }
}

} // namespace dis

#endif // NOCTURNIX_DIS_REMAP_ONCE

HWY_BEFORE_NAMESPACE();
namespace nocturnix_dis_remap {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// The 1/32-pixel positions of whole vectors inside the ties-to-even part, the rest by the scalar
// row. Float to int saturates and NaN gives 0, as the scalar conversion does.
void ConvertRow(const float* mapX, const float* mapY, int16_t* coord, uint16_t* frac, int n, int evenTies)
{
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const int N = static_cast<int>(hn::Lanes(df));
    const auto scale = hn::Set(df, 32.0f);
    const auto lo = hn::Set(df, -2147483648.0f);
    const auto hi = hn::Set(df, 2147483520.0f); // the largest float below 2^31
    const auto bigHi = hn::Set(df, 2147483648.0f);
    HWY_ALIGN int32_t xs[hn::MaxLanes(di)];
    HWY_ALIGN int32_t ys[hn::MaxLanes(di)];
    auto toInt = [&](hn::Vec<decltype(df)> v) {
        const auto r = hn::Round(hn::Mul(v, scale));
        const auto clamped = hn::Min(hn::Max(r, lo), hi);
        // NaN is the one value that differs from itself, so this comparison finds the lanes to set
        // to 0.
        auto i = hn::ConvertTo(di, hn::IfThenElseZero(hn::Eq(r, r), clamped));
        // Values at or above 2^31 saturate to the largest int.
        return hn::IfThenElse(hn::RebindMask(di, hn::Ge(r, bigHi)), hn::Set(di, 2147483647), i);
    };
    int c = 0;
    for (; c + N <= evenTies; c += N) {
        hn::Store(toInt(hn::LoadU(df, mapX + c)), di, xs);
        hn::Store(toInt(hn::LoadU(df, mapY + c)), di, ys);
        for (int l = 0; l < N; ++l) {
            const int X = xs[l];
            const int Y = ys[l];
            coord[2 * (c + l)] = static_cast<int16_t>(std::clamp(X >> 5, -32768, 32767));
            coord[2 * (c + l) + 1] = static_cast<int16_t>(std::clamp(Y >> 5, -32768, 32767));
            frac[c + l] = static_cast<uint16_t>((Y & 31) * 32 + (X & 31));
        }
    }
    // The tie limit moves along with the pointers. With n = 21, evenTies = 16 and 8 lanes the loop
    // stops at c = 16, and the scalar row gets 5 positions with a limit of 0, so they all round
    // away from zero.
    dis::remapConvertRow(mapX + c, mapY + c, coord + 2 * c, frac + c, n - c, evenTies - c);
}

// Four gathers of the clipped neighbours and four of the table weights per vector, summed in the
// scalar order.
void SampleRow(const float* src, int srcStep, int srcRows, int srcCols, const int16_t* coord, const uint16_t* frac,
               const dis::BilinearWeights* table, float* dst, int n)
{
    const hn::ScalableTag<float> df;
    const hn::RebindToSigned<decltype(df)> di;
    const int N = static_cast<int>(hn::Lanes(df));
    const int stepFloats = srcStep / static_cast<int>(sizeof(float));
    const auto zero = hn::Zero(di);
    const auto lastCol = hn::Set(di, srcCols - 1);
    const auto lastRow = hn::Set(di, srcRows - 1);
    const auto one = hn::Set(di, 1);
    const auto step = hn::Set(di, stepFloats);
    // Views the table as one flat float array in which entry f starts at 4 * f, so entry 520 has
    // its weights at 2080 to 2083.
    const float* weights = &table[0].w[0];
    HWY_ALIGN int32_t sx[hn::MaxLanes(di)];
    HWY_ALIGN int32_t sy[hn::MaxLanes(di)];
    HWY_ALIGN int32_t fr[hn::MaxLanes(di)];
    int c = 0;
    for (; c + N <= n; c += N) {
        for (int l = 0; l < N; ++l) {
            sx[l] = coord[2 * (c + l)];
            sy[l] = coord[2 * (c + l) + 1];
            fr[l] = frac[c + l] * 4;
        }
        const auto x = hn::Load(di, sx);
        const auto y = hn::Load(di, sy);
        const auto x0 = hn::Min(hn::Max(x, zero), lastCol);
        const auto x1 = hn::Min(hn::Max(hn::Add(x, one), zero), lastCol);
        const auto r0 = hn::Mul(hn::Min(hn::Max(y, zero), lastRow), step);
        const auto r1 = hn::Mul(hn::Min(hn::Max(hn::Add(y, one), zero), lastRow), step);
        const auto f = hn::Load(di, fr);
        const auto w0 = hn::GatherIndex(df, weights, f);
        const auto w1 = hn::GatherIndex(df, weights, hn::Add(f, one));
        const auto w2 = hn::GatherIndex(df, weights, hn::Add(f, hn::Set(di, 2)));
        const auto w3 = hn::GatherIndex(df, weights, hn::Add(f, hn::Set(di, 3)));
        const auto p00 = hn::GatherIndex(df, src, hn::Add(r0, x0));
        const auto p01 = hn::GatherIndex(df, src, hn::Add(r0, x1));
        const auto p10 = hn::GatherIndex(df, src, hn::Add(r1, x0));
        const auto p11 = hn::GatherIndex(df, src, hn::Add(r1, x1));
        // A fused multiply-add would round once instead of twice and could part from the scalar
        // result.
        const auto v = hn::Add(hn::Add(hn::Add(hn::Mul(p00, w0), hn::Mul(p01, w1)), hn::Mul(p10, w2)), hn::Mul(p11, w3));
        hn::StoreU(v, df, dst + c);
    }
    dis::remapSampleRow(src, srcStep, srcRows, srcCols, coord + 2 * c, frac + c, table, dst + c, n - c);
}

} // namespace HWY_NAMESPACE
} // namespace nocturnix_dis_remap
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace nocturnix_dis_remap {
HWY_EXPORT(ConvertRow);
HWY_EXPORT(SampleRow);
} // namespace nocturnix_dis_remap

namespace dis {

void remapConvertRowVector(const float* mapX, const float* mapY, int16_t* coord, uint16_t* frac, int n, int evenTies)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_dis_remap::ConvertRow)(mapX, mapY, coord, frac, n, evenTies);
}

void remapSampleRowVector(const float* src, int srcStep, int srcRows, int srcCols, const int16_t* coord,
                          const uint16_t* frac, const BilinearWeights* table, float* dst, int n)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_dis_remap::SampleRow)(src, srcStep, srcRows, srcCols, coord, frac, table, dst, n);
}

void remapBilinearBlock(const zorp::Mat& src, zorp::Mat& dstBlock, const zorp::Mat& coord, const zorp::Mat& frac,
                        const BilinearWeights* table)
{
    for (int r = 0; r < dstBlock.rows; ++r) {
        remapSampleRowVector(src.ptr<float>(0), src.step, src.rows, src.cols, coord.ptr<int16_t>(r), frac.ptr<uint16_t>(r),
                       table, dstBlock.ptr<float>(r), dstBlock.cols);
    }
}

void remapImage(qelMemPool* pool, const zorp::Mat& src, zorp::Mat& dst, const zorp::Mat& mapX, const zorp::Mat& mapY,
                RemapBlockRoutine block, const BilinearWeights* table, const int range[2])
{
    // Empty images must stop here: the block sizes below divide by rows0 and cols0, and clipping
    // needs at least one source pixel.
    if (dst.empty() || src.empty() || table == nullptr || block == nullptr) {
        return;
    }
    // A block has at most 16384 pixels, and the last step lets narrow images use taller blocks.
    // For 1000 rows and 50 columns, rows0 starts at 128, cols0 becomes 50, and rows0 then grows to
    // 16384 / 50 = 327.
    int rows0 = std::min(128, dst.rows);
    const int cols0 = std::min(16384 / rows0, dst.cols);
    rows0 = std::min(16384 / cols0, dst.rows);
    zorp::Mat coordBuf(pool, rows0, cols0, zorp::makeMatType(zorp::MAT_16S, 2));
    zorp::Mat fracBuf(rows0, cols0, zorp::MAT_16U);
    if (coordBuf.empty() || fracBuf.empty()) {
        return; // no block is sampled without its buffers
    }
    const int rowBegin = std::max(range[0], 0);
    const int rowEnd = std::min(range[1], dst.rows);
    for (int y = rowBegin; y < rowEnd; y += rows0) {
        const int rows = std::min(rows0, rowEnd - y);
        for (int x = 0; x < dst.cols; x += cols0) {
            const int cols = std::min(cols0, dst.cols - x);
            zorp::Mat coord = coordBuf(zorp::Rect{0, 0, cols, rows});
            zorp::Mat frac = fracBuf(zorp::Rect{0, 0, cols, rows});
            for (int r = 0; r < rows; ++r) {
                // The tie rule depends on the column inside the block, not in the image: of 409
                // columns the first 408 round ties to even and the last one away from zero.
                // Another block width therefore changes which pixels use which rule.
                remapConvertRowVector(mapX.ptr<float>(y + r) + x, mapY.ptr<float>(y + r) + x, coord.ptr<int16_t>(r),
                                frac.ptr<uint16_t>(r), cols, cols / 8 * 8);
            }
            zorp::Mat dstBlock = dst(zorp::Rect{x, y, cols, rows});
            block(src, dstBlock, coord, frac, table);
        }
    }
}

} // namespace dis

// Turns the relative flow into absolute positions in warpMapX and warpMapY, which must already
// have the size of the flow: a flow of 1.5 in column 10 samples src at x = 11.5. Only rows
// rowStart to rowEnd - 1 of the maps are written, and the same range goes to the remap, so no
// stale map row is used.
void zorpVariationalRefinementImpl::warpByFlow(zorp::Mat& dst, const zorp::Mat& src, const zorp::Mat& u,
                                               const zorp::Mat& v, int rowStart, int rowEnd)
{
    for (int i = rowStart; i < rowEnd; ++i) {
        const float* ur = u.ptr<float>(i);
        const float* vr = v.ptr<float>(i);
        float* mx = warpMapX.ptr<float>(i);
        float* my = warpMapY.ptr<float>(i);
        const float fi = static_cast<float>(i);
        for (int j = 0; j < u.cols; ++j) {
            mx[j] = ur[j] + static_cast<float>(j);
            my[j] = vr[j] + fi;
        }
    }
    const int range[2] = {rowStart, rowEnd};
    dis::remapImage(memPool, src, dst, warpMapX, warpMapY, dis::remapBilinearBlock, dis::buildBilinearTable(1), range);
}

#endif // HWY_ONCE
