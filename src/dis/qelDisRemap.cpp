#include "dis/qelDisRemap.h"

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

int clipIndex(int k, int n) { return k < 0 ? 0 : (k < n ? k : n - 1); }

int16_t saturateInt16(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

} // namespace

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
        const int x0 = clipIndex(sx, srcCols);
        const int x1 = clipIndex(sx + 1, srcCols);
        const float* r0 = reinterpret_cast<const float*>(base + static_cast<ptrdiff_t>(clipIndex(sy, srcRows)) * srcStep);
        const float* r1 =
            reinterpret_cast<const float*>(base + static_cast<ptrdiff_t>(clipIndex(sy + 1, srcRows)) * srcStep);
        const float* w = table[frac[c]].w;
        dst[c] = ((r0[x0] * w[0] + r0[x1] * w[1]) + r1[x0] * w[2]) + r1[x1] * w[3];
    }
}

void remapBilinearBlock(const zorp::Mat& src, zorp::Mat& dstBlock, const zorp::Mat& coord, const zorp::Mat& frac,
                        const BilinearWeights* table)
{
    for (int r = 0; r < dstBlock.rows; ++r) {
        remapSampleRow(src.ptr<float>(0), src.step, src.rows, src.cols, coord.ptr<int16_t>(r), frac.ptr<uint16_t>(r),
                       table, dstBlock.ptr<float>(r), dstBlock.cols);
    }
}

void remapImage(qelMemPool* pool, const zorp::Mat& src, zorp::Mat& dst, const zorp::Mat& mapX, const zorp::Mat& mapY,
                RemapBlockRoutine block, const BilinearWeights* table, const int range[2])
{
    if (dst.empty() || src.empty() || table == nullptr || block == nullptr) {
        return;
    }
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
                remapConvertRow(mapX.ptr<float>(y + r) + x, mapY.ptr<float>(y + r) + x, coord.ptr<int16_t>(r),
                                frac.ptr<uint16_t>(r), cols, cols / 8 * 8);
            }
            zorp::Mat dstBlock = dst(zorp::Rect{x, y, cols, rows});
            block(src, dstBlock, coord, frac, table);
        }
    }
}

} // namespace dis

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
