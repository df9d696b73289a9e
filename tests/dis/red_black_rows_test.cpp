// The split of a float row into its even and odd elements and the merge back: their layout on a
// short odd row, and each vector twin against its reference on every target (random bit patterns,
// NaNs included, must come through unchanged).
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "dis/qelDisRedBlackRows.h"
#include "support/every_target.h"
#include "support/parity.h"

namespace {

using testsupport::ParityRows;

TEST(RedBlackRows, SplitAndMergeOfAnOddRow)
{
    const float row[] = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f};
    float even[3] = {-1.0f, -1.0f, -1.0f};
    float odd[3] = {-1.0f, -1.0f, -1.0f};
    dis::splitPairsRow(row, 2, even, odd);
    EXPECT_EQ(std::vector<float>(even, even + 3), (std::vector<float>{0.5f, 2.5f, -1.0f}));
    EXPECT_EQ(std::vector<float>(odd, odd + 3), (std::vector<float>{1.5f, 3.5f, -1.0f}));
    even[2] = 4.5f;
    float back[6] = {};
    back[5] = -2.0f;
    dis::mergePairsRow(even, odd, back, 5);
    EXPECT_EQ(std::vector<float>(back, back + 6), (std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f, 4.5f, -2.0f}));
}

TEST(RedBlackRows, TwinsGiveTheReferenceBytes)
{
    testsupport::onEveryTarget([] {
        for (int maxWidth : {67, 1031}) {
            EXPECT_TRUE((testsupport::rowKernelParity<float, float>(
                dis::splitPairsRow, dis::splitPairsRowTwin, 1, 2,
                [](auto kernel, ParityRows<float>& src, ParityRows<float>& dst, int pairs) {
                    kernel(src.row(0), pairs, dst.row(0), dst.row(1));
                },
                2, 1, 1, maxWidth)));
            EXPECT_TRUE((testsupport::rowKernelParity<float, float>(
                dis::mergePairsRow, dis::mergePairsRowTwin, 2, 1,
                [](auto kernel, ParityRows<float>& src, ParityRows<float>& dst, int w) {
                    kernel(src.row(0), src.row(1), dst.row(0), w);
                },
                1, 1, 2, maxWidth)));
        }
    });
}

} // namespace
