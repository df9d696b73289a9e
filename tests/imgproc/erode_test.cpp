/*
 * Compares the 3 x 3 gray erosion with a plain neighbour-by-neighbour minimum, and its row kernels
 * with their scalar references. The image tests fill a source, take the expected bytes from it
 * before the erosion runs in place, and then look at the destination, some of its padding
 * included. The error test expects -1 or -2 and an untouched destination. The kernel test changes
 * Highway's target choice for the whole process, so it has to set it back to 0 at its end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include <hwy/targets.h>

#include "imgproc/qel_labeling.h"
#include "support/parity.h"
#include "support/test_image.h"

namespace {

using testsupport::TestImage;

// A gray image of the fixture with a chosen row stride, every byte `fill`.
TestImage grayPlane(int w, int h, int stride, uint8_t fill = 0)
{
    // The image takes its padding per row, so the stride is passed as stride - w. A stride of 7 at
    // width 8 gives -1, which the error test uses for rows that are too short.
    return TestImage(ZIMAGE_FMT_GRAY8, w, h, stride - w, fill);
}

// Minimum over the neighbours that exist.
std::vector<uint8_t> referenceErode(TestImage& p)
{
    const int w = p.image.width, h = p.image.height;
    std::vector<uint8_t> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // 255 is the neutral start of a minimum. The pixel itself lies inside its own window,
            // so m ends as a real sample.
            uint8_t m = 255;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int qx = x + dx, qy = y + dy;
                    if (qx >= 0 && qy >= 0 && qx < w && qy < h) {
                        m = std::min(m, p.at<uint8_t>(qx, qy));
                    }
                }
            }
            out[static_cast<size_t>(y) * w + x] = m;
        }
    }
    return out;
}

// With two rows and two columns, each 3 x 3 window cut to the image covers the four pixels, so 37
// is expected everywhere.
TEST(Erode3x3, TwoByTwoTakesTheMinimumOfAllFour)
{
    TestImage src = grayPlane(2, 2, 2), dst = grayPlane(2, 2, 2);
    src.at<uint8_t>(0, 0) = 90;
    src.at<uint8_t>(1, 0) = 200;
    src.at<uint8_t>(0, 1) = 37;
    src.at<uint8_t>(1, 1) = 255;
    ASSERT_EQ(qelErode3x3(&src.image, &dst.image), 0);
    for (uint8_t v : dst.bytes()) {
        EXPECT_EQ(v, 37);
    }
}

// Random images with packed and padded rows, odd and even sizes, and in place; the padding
// bytes of the destination are not touched.
TEST(Erode3x3, MatchesReferenceWithAnyStride)
{
    std::mt19937 rng(11);
    const int shapes[][3] = {{13, 7, 13}, {13, 7, 24}, {64, 48, 64}, {2, 9, 5}, {9, 2, 9}};
    for (const auto& s : shapes) {
        TestImage src = grayPlane(s[0], s[1], s[2]);
        for (auto& v : src.bytes()) {
            v = static_cast<uint8_t>(rng());
        }
        const auto expect = referenceErode(src);
        // The destination stride is 3 above the source's, so code that used one stride for both
        // images would put rows in the wrong place.
        TestImage dst = grayPlane(s[0], s[1], s[2] + 3, 0xA5);
        ASSERT_EQ(qelErode3x3(&src.image, &dst.image), 0);
        for (int y = 0; y < s[1]; ++y) {
            // Three columns beyond the width are read as well: they are padding and must still
            // hold 0xA5.
            for (int x = 0; x < s[0] + 3; ++x) {
                if (x < s[0]) {
                    ASSERT_EQ(dst.at<uint8_t>(x, y), expect[static_cast<size_t>(y) * s[0] + x]) << s[0] << "x" << s[1];
                } else {
                    ASSERT_EQ(dst.at<uint8_t>(x, y), 0xA5);
                }
            }
        }
        // One descriptor is source and destination here. A row stored too early would feed eroded
        // bytes into the row below, which still needs the old ones.
        ASSERT_EQ(qelErode3x3(&src.image, &src.image), 0);
        for (int y = 0; y < s[1]; ++y) {
            for (int x = 0; x < s[0]; ++x) {
                ASSERT_EQ(src.at<uint8_t>(x, y), expect[static_cast<size_t>(y) * s[0] + x]);
            }
        }
    }
}

TEST(Erode3x3, ErrorCodes)
{
    TestImage ok = grayPlane(8, 8, 8, 9);
    TestImage thin = grayPlane(1, 5, 1, 9), thinDst = grayPlane(1, 5, 1);
    TestImage flat = grayPlane(5, 1, 5, 9), flatDst = grayPlane(5, 1, 5);
    TestImage smaller = grayPlane(8, 7, 8);
    TestImage narrow = grayPlane(8, 8, 7);
    // The descriptor copies share the pixels of ok, so just the plane pointer or the width is
    // wrong in them.
    ZImage noPlane = ok.image;
    noPlane.data[0] = nullptr;
    ZImage zeroWidth = ok.image;
    zeroWidth.width = 0;
    TestImage dst = grayPlane(8, 8, 8, 0x5A);
    EXPECT_EQ(qelErode3x3(&thin.image, &thinDst.image), -2);
    EXPECT_EQ(qelErode3x3(&flat.image, &flatDst.image), -2);
    EXPECT_EQ(qelErode3x3(&ok.image, &smaller.image), -2);
    EXPECT_EQ(qelErode3x3(&narrow.image, &dst.image), -2);
    EXPECT_EQ(qelErode3x3(&noPlane, &dst.image), -1);
    EXPECT_EQ(qelErode3x3(&ok.image, &noPlane), -1);
    EXPECT_EQ(qelErode3x3(nullptr, &dst.image), -1);
    EXPECT_EQ(qelErode3x3(&ok.image, nullptr), -1);
    EXPECT_EQ(qelErode3x3(&zeroWidth, &dst.image), -1); // no scratch for an empty image
    // The refusals have to come before the first write, so dst still holds its prefill.
    for (uint8_t v : dst.bytes()) {
        EXPECT_EQ(v, 0x5A);
    }
}

// The minimum and maximum row kernels (the erosion's, and the star mask's wider windows): each
// twin against its reference on every compiled target; windows of 3 to 11 rows or columns, so
// rows shorter than the window occur.
TEST(ErodeRows, MinimumAndMaximumTwinsGiveTheReferenceBytes)
{
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        for (int radius : {1, 3, 5}) {
            auto across = [radius](auto kernel, testsupport::ParityRows<uint8_t>& src,
                                   testsupport::ParityRows<uint8_t>& dst, int w) {
                kernel(src.row(0), dst.row(0), w, radius);
            };
            EXPECT_TRUE((testsupport::rowKernelParity<uint8_t, uint8_t>(qelMinAcrossRowU8, qelMinAcrossRowU8Twin, 1,
                                                                         1, across)))
                << "radius " << radius;
            EXPECT_TRUE((testsupport::rowKernelParity<uint8_t, uint8_t>(qelMaxAcrossRowU8, qelMaxAcrossRowU8Twin, 1,
                                                                         1, across)))
                << "radius " << radius;
            const int count = 2 * radius + 1;
            auto down = [count](auto kernel, testsupport::ParityRows<uint8_t>& src,
                                testsupport::ParityRows<uint8_t>& dst, int w) {
                // 11 pointers hold the largest window, 2 * 5 + 1. A larger radius in the list
                // above needs a larger array.
                const uint8_t* rows[11];
                for (int k = 0; k < count; ++k) {
                    rows[k] = src.row(k);
                }
                kernel(rows, count, dst.row(0), w);
            };
            EXPECT_TRUE((testsupport::rowKernelParity<uint8_t, uint8_t>(qelMinRowsU8, qelMinRowsU8Twin, count, 1,
                                                                         down)))
                << "rows " << count;
            EXPECT_TRUE((testsupport::rowKernelParity<uint8_t, uint8_t>(qelMaxRowsU8, qelMaxRowsU8Twin, count, 1,
                                                                         down)))
                << "rows " << count;
        }
    }
    hwy::SetSupportedTargetsForTest(0);
}

} // namespace
