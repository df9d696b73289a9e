// Image pyramids of single-channel signed 16-bit images (format 22) for the pyramid denoisers.
// A pyramid is an array of `count` ZImage levels taken from one memory pool, level 0 the finest;
// level i + 1 has the sides of level i halved and rounded up. Every level is one borderless pool
// image, so its rows are packed. Samples must fit in 15 bits for the detail levels and the
// clamped collapse to stay exact. The reduction and the expansion, with the subtraction of the
// Laplacian build and the add-and-clamp of the collapse done row by row as the expansion is made,
// spread their rows over the shared worker pool.
#pragma once

#include <cstdint>

#include "nocturnix/zimage.h"

struct qelMemPool;

// Takes the level array and `count` level images of `format` (level 0 width x height) from
// `pool`. 0, or 3 when an allocation fails: nothing stays allocated and *pyramid is null.
int allocPyramid(ZImage** pyramid, int height, int width, int count, qelMemPool* pool, uint32_t format);
// Returns every level's pixels and the array to `pool` and sets *pyramid to null. A null array
// releases nothing. Always 0.
int freePyramid(ZImage** pyramid, int count, qelMemPool* pool);
// Levels 1 .. count - 1 become the Gaussian chain of level 0. Always 0.
int buildGaussianPyramid(ZImage* pyramid, int count);
// Levels 0 .. count - 2 become G_i - EXPAND(G_i+1) (16-bit wrapping), the last level keeps the
// low-pass residual. 0, or 5 when the scratch rows cannot be allocated.
int buildLaplacianPyramid(ZImage* pyramid, int count);
// fine = clamp(fine + EXPAND(coarse), 0, maxValue); the coarse level is not changed.
// 0, or 5 when the temporary cannot be taken from `pool` (fine unchanged).
int collapsePyramidLevel(const ZImage* coarse, ZImage* fine, qelMemPool* pool, int maxValue);
