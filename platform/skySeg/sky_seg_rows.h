// Row kernels of the night-sky segmenter, each a scalar reference with a vector twin that gives
// the same bytes; the segmenter picks one per call.
#pragma once

#include <cstdint>

// A row kernel: its scalar reference and its vector twin.
template <typename Fn>
struct SkySegRowKernel {
    Fn reference;
    Fn twin;
    Fn get() const { return twin != nullptr ? twin : reference; }
};

// Pixel noise of one row of blocks of side x side pixels (side a multiple of 4), starting at
// row `top` of a plane `stride` bytes apart: sums[bx] = the sum of |a - b - c + d| over the
// 2 x 2 cells of samples two pixels apart (a, b at columns x, x + 2 of row y; c, d the same
// two rows below), x and y running over the first two of every four columns and rows of block
// bx. Reads columns [0, blocks x side) of rows [0, side).
void skySegNoiseBlockRow(const uint8_t* top, int stride, int side, int blocks, uint32_t* sums);
void skySegNoiseBlockRowTwin(const uint8_t* top, int stride, int side, int blocks, uint32_t* sums);
const SkySegRowKernel<decltype(&skySegNoiseBlockRow)>& pickSkySegNoiseBlockRow();

// sums[c] = the sum of the f x f samples of cell c (columns [c f, c f + f) of rows [0, f) of
// the plane at `top`, rows `stride` bytes apart), for c in [0, cells); f is 1, 2, 4, 8 or 16.
void skySegCellSumsRow(const uint8_t* top, int stride, int f, int cells, uint32_t* sums);
void skySegCellSumsRowTwin(const uint8_t* top, int stride, int f, int cells, uint32_t* sums);
const SkySegRowKernel<decltype(&skySegCellSumsRow)>& pickSkySegCellSumsRow();

// dst[x] = 1 when mid[x] equals the values at columns x - 1, x, x + 1 (held within
// [0, width)) of up, mid and down, else 0.
void skySegUniformRow(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* dst, int width);
void skySegUniformRowTwin(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint8_t* dst, int width);
const SkySegRowKernel<decltype(&skySegUniformRow)>& pickSkySegUniformRow();
