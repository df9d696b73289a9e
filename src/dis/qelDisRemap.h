// Bilinear remap of float planes at 1/32-pixel precision, as the variational refinement warps
// the second image by the flow. The four weights of every 1/32-pixel position come from one
// process-wide table built at library load.
#pragma once

#include <cstdint>

#include "nocturnix/zorp_dis.h"

namespace dis {

// One table entry: weights of (r, c), (r, c + 1), (r + 1, c), (r + 1, c + 1).
struct BilinearWeights {
    float w[4];
};

inline constexpr int kRemapFractionBits = 5;
inline constexpr int kRemapFractions = 1 << kRemapFractionBits; // 32 positions per pixel

// The 32 x 32 table (entry fy * 32 + fx) for method 1 (bilinear); null for any other method.
const BilinearWeights* buildBilinearTable(int method);
// Builds the table; runs at library load.
void initRemapTables();
// Whether the table has been built (it is from library load on).
bool bilinearTableBuilt();

// Samples one block: coord holds int16 pairs (x, y) and frac uint16 table indices, both of the
// block's rows x cols; the edge of src is repeated outside it.
void remapBilinearBlock(const zorp::Mat& src, zorp::Mat& dstBlock, const zorp::Mat& coord, const zorp::Mat& frac,
                        const BilinearWeights* table);
using RemapBlockRoutine = void (*)(const zorp::Mat&, zorp::Mat&, const zorp::Mat&, const zorp::Mat&,
                                   const BilinearWeights*);

// Rows range[0] .. range[1] - 1 of dst from src at (mapX, mapY), by blocks of about 16384
// pixels. A block buffer that cannot be had leaves the rows unwritten.
void remapImage(qelMemPool* pool, const zorp::Mat& src, zorp::Mat& dst, const zorp::Mat& mapX, const zorp::Mat& mapY,
                RemapBlockRoutine block, const BilinearWeights* table, const int range[2]);

// Row kernel of the map conversion: n positions into int16 pairs and table indices; the first
// `evenTies` positions round ties to even, the rest away from zero.
void remapConvertRow(const float* mapX, const float* mapY, int16_t* coord, uint16_t* frac, int n, int evenTies);
// Row kernel of the sampling: n pixels of one block row (srcStep in bytes, a multiple of 4).
void remapSampleRow(const float* src, int srcStep, int srcRows, int srcCols, const int16_t* coord,
                    const uint16_t* frac, const BilinearWeights* table, float* dst, int n);
// Vector twins of the two row kernels, giving the same bytes.
void remapConvertRowVector(const float* mapX, const float* mapY, int16_t* coord, uint16_t* frac, int n, int evenTies);
void remapSampleRowVector(const float* src, int srcStep, int srcRows, int srcCols, const int16_t* coord,
                          const uint16_t* frac, const BilinearWeights* table, float* dst, int n);

} // namespace dis
