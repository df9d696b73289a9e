// Order of the four samples of a 2x2 Bayer cell, shared by the stages and the raw dumps.
#pragma once

#include <cstdint>

// Position of one sample inside the 2x2 Bayer cell: column x, row y (0 or 1).
struct BayerPosition {
    int32_t x;
    int32_t y;
};

// The four samples of the cell; g1 is the green of the top row, g2 the green of the bottom row.
struct BayerLayout {
    BayerPosition r;
    BayerPosition g1;
    BayerPosition g2;
    BayerPosition b;
};
