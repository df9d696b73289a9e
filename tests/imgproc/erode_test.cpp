#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "imgproc/qel_labeling.h"

namespace {

// A gray image over a vector, with a chosen row stride.
struct Plane {
    std::vector<uint8_t> buf;
    ZImage img{};
    Plane(int w, int h, int stride, uint8_t fill = 0) : buf(static_cast<size_t>(stride) * h, fill)
    {
        img.dataType = 9;
        img.width = w;
        img.height = h;
        img.data[0] = buf.data();
        img.stride[0] = stride;
    }
    uint8_t& at(int x, int y) { return buf[static_cast<size_t>(y) * img.stride[0] + x]; }
};

// Minimum over the neighbours that exist.
std::vector<uint8_t> referenceErode(Plane& p)
{
    const int w = p.img.width, h = p.img.height;
    std::vector<uint8_t> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t m = 255;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int qx = x + dx, qy = y + dy;
                    if (qx >= 0 && qy >= 0 && qx < w && qy < h) {
                        m = std::min(m, p.at(qx, qy));
                    }
                }
            }
            out[static_cast<size_t>(y) * w + x] = m;
        }
    }
    return out;
}

TEST(Erode3x3, TwoByTwoTakesTheMinimumOfAllFour)
{
    Plane src(2, 2, 2), dst(2, 2, 2);
    src.at(0, 0) = 90;
    src.at(1, 0) = 200;
    src.at(0, 1) = 37;
    src.at(1, 1) = 255;
    ASSERT_EQ(qelErode3x3(&src.img, &dst.img), 0);
    for (uint8_t v : dst.buf) {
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
        Plane src(s[0], s[1], s[2]);
        for (auto& v : src.buf) {
            v = static_cast<uint8_t>(rng());
        }
        const auto expect = referenceErode(src);
        Plane dst(s[0], s[1], s[2] + 3, 0xA5);
        ASSERT_EQ(qelErode3x3(&src.img, &dst.img), 0);
        for (int y = 0; y < s[1]; ++y) {
            for (int x = 0; x < s[0] + 3; ++x) {
                if (x < s[0]) {
                    ASSERT_EQ(dst.at(x, y), expect[static_cast<size_t>(y) * s[0] + x]) << s[0] << "x" << s[1];
                } else {
                    ASSERT_EQ(dst.at(x, y), 0xA5);
                }
            }
        }
        ASSERT_EQ(qelErode3x3(&src.img, &src.img), 0);
        for (int y = 0; y < s[1]; ++y) {
            for (int x = 0; x < s[0]; ++x) {
                ASSERT_EQ(src.at(x, y), expect[static_cast<size_t>(y) * s[0] + x]);
            }
        }
    }
}

TEST(Erode3x3, ErrorCodes)
{
    Plane ok(8, 8, 8, 9);
    Plane thin(1, 5, 1, 9), thinDst(1, 5, 1);
    Plane flat(5, 1, 5, 9), flatDst(5, 1, 5);
    Plane smaller(8, 7, 8);
    Plane narrow(8, 8, 7);
    ZImage noPlane = ok.img;
    noPlane.data[0] = nullptr;
    ZImage zeroWidth = ok.img;
    zeroWidth.width = 0;
    Plane dst(8, 8, 8, 0x5A);
    EXPECT_EQ(qelErode3x3(&thin.img, &thinDst.img), -2);
    EXPECT_EQ(qelErode3x3(&flat.img, &flatDst.img), -2);
    EXPECT_EQ(qelErode3x3(&ok.img, &smaller.img), -2);
    EXPECT_EQ(qelErode3x3(&narrow.img, &dst.img), -2);
    EXPECT_EQ(qelErode3x3(&noPlane, &dst.img), -1);
    EXPECT_EQ(qelErode3x3(&ok.img, &noPlane), -1);
    EXPECT_EQ(qelErode3x3(nullptr, &dst.img), -1);
    EXPECT_EQ(qelErode3x3(&ok.img, nullptr), -1);
    EXPECT_EQ(qelErode3x3(&zeroWidth, &dst.img), -1); // no scratch for an empty image
    for (uint8_t v : dst.buf) {
        EXPECT_EQ(v, 0x5A);
    }
}

} // namespace
