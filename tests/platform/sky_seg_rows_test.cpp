// The night-sky segmenter's row kernels: the noise sums on a worked block, and each vector twin
// against its reference on every target.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "sky_seg_rows.h"
#include "support/every_target.h"
#include "support/parity.h"

namespace {

using testsupport::ParityRows;

TEST(SkySegRows, NoiseSumsCellsOfTheFirstTwoColumnsAndRowsOfEveryFour)
{
    // Two 4 x 4 blocks side by side. Cells start at columns 0, 1 (block 0) and 4, 5 (block 1)
    // of rows 0 and 1; a cell reads its start (a), two columns right (b), and the same two
    // samples two rows down (c, d). A spike at (2, 2) is only the d of cell (0, 0).
    uint8_t block[4][8] = {};
    block[2][2] = 9;
    uint32_t sums[2] = {7, 7};
    skySegNoiseBlockRow(&block[0][0], 8, 4, 2, sums);
    EXPECT_EQ(sums[0], 9u);
    EXPECT_EQ(sums[1], 0u);
    // (3, 3) is the d of cell (1, 1); (6, 1) the b of cell (4, 1), in block 1.
    block[2][2] = 0;
    block[3][3] = 4;
    block[1][6] = 5;
    skySegNoiseBlockRow(&block[0][0], 8, 4, 2, sums);
    EXPECT_EQ(sums[0], 4u);
    EXPECT_EQ(sums[1], 5u);
}

TEST(SkySegRows, NoiseTwinGivesTheReferenceSums)
{
    testsupport::onEveryTarget([] {
        for (int side : {4, 8, 16, 32, 64}) {
            for (bool extreme : {false, true}) {
                EXPECT_TRUE((testsupport::rowKernelParity<uint8_t, uint32_t>(
                    skySegNoiseBlockRow, skySegNoiseBlockRowTwin, side, 1,
                    [&](auto kernel, ParityRows<uint8_t>& src, ParityRows<uint32_t>& dst, int blocks) {
                        if (extreme) {
                            // |a - b - c + d| = 510 in every cell.
                            for (int y = 0; y < side; ++y) {
                                for (int x = 0; x < blocks * side; ++x) {
                                    src.row(y)[x] = ((x / 2 + y / 2) % 2 == 0) ? 255 : 0;
                                }
                            }
                        }
                        kernel(src.row(0), src.stride(), side, blocks, dst.row(0));
                    },
                    side, 1)))
                    << "side " << side << (extreme ? ", extreme values" : "");
            }
        }
    });
}

TEST(SkySegRows, CellSumsTwinGivesTheReferenceSums)
{
    testsupport::onEveryTarget([] {
        for (int f : {1, 2, 4, 8, 16}) {
            for (bool extreme : {false, true}) {
                EXPECT_TRUE((testsupport::rowKernelParity<uint8_t, uint32_t>(
                    skySegCellSumsRow, skySegCellSumsRowTwin, f, 1,
                    [&](auto kernel, ParityRows<uint8_t>& src, ParityRows<uint32_t>& dst, int cells) {
                        if (extreme) {
                            src.setAll(255);
                        }
                        kernel(src.row(0), src.stride(), f, cells, dst.row(0));
                    },
                    f, 1)))
                    << "f " << f << (extreme ? ", all 255" : "");
            }
        }
    });
    // The largest cell: 16 x 16 x 255.
    std::vector<uint8_t> plane(16 * 16, 255);
    uint32_t sum = 0;
    skySegCellSumsRow(plane.data(), 16, 16, 1, &sum);
    EXPECT_EQ(sum, 65280u);
}

TEST(SkySegRows, UniformRowMarksColumnsWhoseNeighbourhoodAgrees)
{
    const uint8_t up[] = {0, 0, 0, 0, 255};
    const uint8_t mid[] = {0, 0, 0, 0, 255};
    const uint8_t down[] = {0, 0, 0, 0, 255};
    uint8_t dst[5] = {9, 9, 9, 9, 9};
    skySegUniformRow(up, mid, down, dst, 5);
    const uint8_t want[] = {1, 1, 1, 0, 0};
    EXPECT_EQ(std::memcmp(dst, want, 5), 0);
}

TEST(SkySegRows, UniformTwinGivesTheReferenceBytes)
{
    testsupport::onEveryTarget([] {
        for (bool runs : {false, true}) {
            EXPECT_TRUE((testsupport::rowKernelParity<uint8_t, uint8_t>(
                skySegUniformRow, skySegUniformRowTwin, 3, 1,
                [&](auto kernel, ParityRows<uint8_t>& src, ParityRows<uint8_t>& dst, int w) {
                    if (runs) {
                        // Random bytes rarely agree: two values in long runs do.
                        for (int y = 0; y < 3; ++y) {
                            for (int x = 0; x < w; ++x) {
                                src.row(y)[x] = (src.row(y)[x] % 16 == 0) ? 255 : 0;
                            }
                        }
                    }
                    kernel(src.row(0), src.row(1), src.row(2), dst.row(0), w);
                },
                1, 1, 1, 1031)))
                << (runs ? "runs" : "random");
        }
    });
}

} // namespace
