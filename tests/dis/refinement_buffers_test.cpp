/*
 * Checks the derivatives and split planes that prepareRefinementBuffers computes from two images
 * and a flow, and which operands subtractOp accepts. One horizontal ramp serves as both images
 * with zero flow, so the expected values can be worked out by hand.
 */
#include <gtest/gtest.h>

#include "dis/variational_refinement.h"
#include "nocturnix/nocturnix_status.h"

namespace {

using zorp::Mat;

TEST(RefinementBuffers, CountsRampDerivativesAndZeroTemporalDifference)
{
    // Both widths give c = 5 and planes of 7 columns; only the counts differ, 5, 4, 4, 5 for width
    // 9 and 5 throughout for 10.
    for (int w : {9, 10}) {
        const int h = 5;
        Mat I(h, w, zorp::MAT_8U);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                I.at<uint8_t>(y, x) = static_cast<uint8_t>(3 * x); // horizontal ramp
            }
        }
        Mat u(h, w, zorp::MAT_32F), v(h, w, zorp::MAT_32F);
        u.setTo(0.0);
        v.setTo(0.0);
        zorpVariationalRefinementImpl ref;
        ASSERT_EQ(ref.prepareRefinementBuffers(I, I, u, v), NOCTURNIX_OK);
        const int c = (w + 1) / 2;
        EXPECT_EQ(ref.gradXRb.evenRowRedCount, c);
        EXPECT_EQ(ref.gradXRb.oddRowRedCount, c - w % 2);
        EXPECT_EQ(ref.gradXRb.evenRowBlackCount, c - w % 2);
        EXPECT_EQ(ref.gradXRb.oddRowBlackCount, c);
        EXPECT_EQ(ref.smoothWeight.redPlane.cols, c + 2);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // The difference is right minus left, not halved, with the edge repeated: inside
                // 3(x + 1) - 3(x - 1) = 6, at x = 0 it is 3 - 0 = 3.
                EXPECT_EQ(ref.gradX.at<float>(y, x), (x == 0 || x == w - 1) ? 3.0f : 6.0f);
                EXPECT_EQ(ref.gradY.at<float>(y, x), 0.0f);
                EXPECT_EQ(ref.gradT.at<float>(y, x), 0.0f);
                EXPECT_EQ(ref.gradXT.at<float>(y, x), 0.0f);
                EXPECT_EQ(ref.gradYT.at<float>(y, x), 0.0f);
                // Second difference of the ramp's first difference: only the edges change.
                const float expectXX = x == 0 ? 3.0f : x == 1 ? 3.0f : x == w - 2 ? -3.0f : x == w - 1 ? -3.0f : 0.0f;
                // A gradX row reads 3, 6, 6, ..., 6, 3, so x = 1 gives 6 - 3 and x = 2 gives 6 -
                // 6.
                EXPECT_EQ(ref.gradXX.at<float>(y, x), expectXX) << w << " " << x;
            }
        }
        // The split planes hold the same values: red element 0 of row 0 is pixel (0, 0).
        EXPECT_EQ(ref.gradXRb.redPlane.at<float>(1, 1), 3.0f);
        EXPECT_EQ(ref.gradXRb.blackPlane.at<float>(1, 1), 6.0f);
    }
}

TEST(RefinementBuffers, SubtractRefusesMismatchedOperands)
{
    zorpVariationalRefinementImpl ref;
    Mat a(3, 4, zorp::MAT_32F), b(3, 4, zorp::MAT_8U), dst(3, 4, zorp::MAT_32F);
    a.setTo(10.0);
    b.setTo(4);
    dst.setTo(-1.0);
    Mat wrongSize(3, 5, zorp::MAT_8U);
    Mat wrongType(3, 4, zorp::MAT_16U);
    ref.subtractOp(&a, &wrongSize, &dst);
    ref.subtractOp(&a, &wrongType, &dst);
    // Swapped operands would give 4 - 10 = -6; dst must keep its -1.
    ref.subtractOp(&b, &a, &dst);
    EXPECT_EQ(dst.at<float>(1, 1), -1.0f);
    ref.subtractOp(&a, &b, &dst);
    EXPECT_EQ(dst.at<float>(2, 3), 6.0f);
}

} // namespace
