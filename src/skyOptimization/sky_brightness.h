// Brightness curve of the segmentation input: the mean luma on a sparse grid and the natural
// cubic spline through (0, 0), (mean / 255, target), (1, 1), tabulated into a look-up table.
#pragma once

#include "nocturnix/zimage.h"

// Mean of plane 0 over rows 0, stepY, 2 stepY, ... and columns 0, stepX, ..., with each step the
// side / 256 for sides of at least 256, else 1; 8-bit samples for formats 9, 17 and 18, 16-bit
// samples otherwise. Rounded down; 0 without samples. Always 0.
int computeMeanLuma(const ZImage& image, unsigned int* mean);

// Tabulates the natural cubic spline through the n points (x strictly increasing) at
// f = i x (1 / e), e = 2^bits - 1, i = 0 .. e, into `table` (bytes for bits <= 8, u16 above):
// entry = spline(f) x e clamped to [0, e] and truncated; outside [x0, x(n-1)] the curve is the
// identity. 0; 3 for fewer than 2 points, x not increasing or bits outside 1..16; 5 when the
// working memory cannot be had.
int buildSplineCurve(const float* x, const float* y, int n, void* table, int bits);
