/*
 * Checks two bilinear resizers, one from four-byte to three-byte pixels and one for single-byte
 * pixels with 12-bit weights, against scalar formulas written out here. Packed owns the bytes and
 * the ZImage that points at them; halfPixel gives the horizontal taps and weight, and each
 * expected-value function adds its own vertical mapping. The formula tests compare every pixel
 * byte, then repeat the resize in row bands and require an equal buffer. Destinations start filled
 * with a marker byte, which shows the rows a band left alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "imgproc/qel_resize.h"
#include "qelBase/qel_mem_static.h"

namespace {

constexpr uint8_t kUntouched = 0xA5;

struct Packed {
    std::vector<uint8_t> buf;
    ZImage z{};
    int bpp;
    // z.data[0] points into this object's own buf, so the ZImage of a copied Packed would still
    // address the original's bytes; pass it by reference. The marker also fills the row padding,
    // so comparing two bufs compares the padding too.
    Packed(uint32_t format, int w, int h, int bytesPerPixel, int pad = 0) : bpp(bytesPerPixel)
    {
        buf.assign(static_cast<size_t>(w * bpp + pad) * h, kUntouched);
        z.dataType = format;
        z.width = w;
        z.height = h;
        z.data[0] = buf.data();
        z.stride[0] = w * bpp + pad;
    }
    uint8_t& at(int x, int y, int c = 0) { return buf[static_cast<size_t>(y) * z.stride[0] + x * bpp + c]; }
    void randomize(unsigned seed)
    {
        std::mt19937 rng(seed);
        for (auto& b : buf) {
            b = static_cast<uint8_t>(rng());
        }
    }
    // Looks at the pixel bytes of the row only, not its padding. It means nothing after
    // randomize(), which overwrites the marker.
    bool rowUntouched(int y)
    {
        for (int x = 0; x < z.width * bpp; ++x) {
            if (buf[static_cast<size_t>(y) * z.stride[0] + x] != kUntouched) {
                return false;
            }
        }
        return true;
    }
};

// The half-pixel mapping worked independently: left and right taps and the 8-bit weight.
struct Tap {
    int x0, x1, w;
};
Tap halfPixel(int srcLen, int dstLen, int i)
{
    const float c = static_cast<float>(srcLen) / static_cast<float>(dstLen) * (static_cast<float>(i) + 0.5f);
    const float d = c - 0.5f;
    const int x0 = d > 0 ? static_cast<int>(d) : 0;
    const int x1 = std::min(static_cast<int>(c + 0.5f), srcLen - 1);
    return {x0, x1, static_cast<int>(std::fabs((d - static_cast<float>(x0)) * 256.0f))};
}

TEST(HalfPixelTable, QuarterPixelEnlargement)
{
    uint16_t* t = qelBuildHalfPixelTable(4, 8);
    ASSERT_NE(nullptr, t);
    // The table is one block of three runs, each as long as the destination: weights, left taps,
    // right taps. One qelMemFree releases it.
    const uint16_t* weight = t;
    const uint16_t* x0 = t + 8;
    const uint16_t* x1 = t + 16;
    // Entry 0: c = 0.25, d = -0.25: both taps 0, weight 64.
    EXPECT_EQ(0, x0[0]);
    EXPECT_EQ(0, x1[0]);
    EXPECT_EQ(64, weight[0]);
    // Entry 1: c = 0.75, d = 0.25: taps 0 and 1, weight 64.
    EXPECT_EQ(0, x0[1]);
    EXPECT_EQ(1, x1[1]);
    EXPECT_EQ(64, weight[1]);
    // Entry 2: c = 1.25, d = 0.75: taps 0 and 1, weight 192.
    EXPECT_EQ(0, x0[2]);
    EXPECT_EQ(1, x1[2]);
    EXPECT_EQ(192, weight[2]);
    // Entry 7: c = 3.75: both taps 3.
    EXPECT_EQ(3, x0[7]);
    EXPECT_EQ(3, x1[7]);
    qelMemFree(t);
}

TEST(Resize4To3, DropsTheFourthByteAndReversesTheOthers)
{
    Packed src(7, 4, 1, 4);
    const uint8_t bytes[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    std::copy(bytes, bytes + 8, src.buf.begin());
    Packed dst(1, 2, 1, 3);
    // Each output is the mean of two source bytes, in reversed channel order: (30 + 70) / 2, (20 +
    // 60) / 2, (10 + 50) / 2. The single row is its own vertical neighbour.
    ASSERT_EQ(0, qelResizeBilinear4To3(&src.z, &dst.z, 0, 1));
    // Column 0: c = 1.0, taps 0 and 1 with weight 128.
    EXPECT_EQ(50, dst.at(0, 0, 0));
    EXPECT_EQ(40, dst.at(0, 0, 1));
    EXPECT_EQ(30, dst.at(0, 0, 2));
}

int expect4To3(Packed& src, int dstW, int dstH, int x, int y, int j)
{
    const Tap tx = halfPixel(src.z.width, dstW, x);
    const int srcH = src.z.height;
    const float c = static_cast<float>(srcH) / static_cast<float>(dstH) * (static_cast<float>(y) + 0.5f);
    const int y0 = std::min(static_cast<int>(c - 0.5f), srcH - 1);
    // 0.5 is a double here, unlike the 0.5f in halfPixel, so the sum is not rounded to float
    // before it is truncated.
    const int y1 = std::min(static_cast<int>(c + 0.5), srcH - 1);
    const int wy = static_cast<int>(std::fabs((c - 0.5f - static_cast<float>(y0)) * 256.0f));
    auto h = [&](int r) { return (256 - tx.w) * src.at(tx.x0, r, 2 - j) + tx.w * src.at(tx.x1, r, 2 - j); };
    // Both passes carry weights out of 256, so the total is scaled by 65536 and 32768 rounds to
    // nearest. For the value 50 above: 12800 * 256 + 32768, shifted by 16, is 50.
    return std::min(255, (h(y0) * (256 - wy) + h(y1) * wy + 32768) >> 16);
}

int expectHiPrec(Packed& src, int dstW, int dstH, int x, int y)
{
    const Tap tx = halfPixel(src.z.width, dstW, x);
    const int srcH = src.z.height;
    // Vertically there is no half-pixel shift: row y maps to y * (srcH - 1) / dstH. For 23 rows
    // into 17, the last row has f = 20.7 and blends rows 20 and 21.
    const float f = static_cast<float>(srcH - 1) / static_cast<float>(dstH) * static_cast<float>(y);
    const int y0 = std::min(static_cast<int>(f), srcH - 1);
    const int y1 = std::min(static_cast<int>(f + 1.0f), srcH - 1);
    const uint32_t a = static_cast<uint32_t>(std::fabs((f - static_cast<float>(y0)) * 4096.0f));
    const uint32_t w12 = static_cast<uint32_t>(tx.w) * 16;
    auto h = [&](int r) { return (4096 - w12) * src.at(tx.x0, r) + w12 * src.at(tx.x1, r); };
    // The two 12-bit weights scale the sum by 2^24, and the shift truncates without rounding. A
    // white pixel reaches 255 * 2^24 = 4278190080, which fits uint32_t but not int, so the weights
    // must stay unsigned.
    return static_cast<int>(((4096 - a) * h(y0) + a * h(y1)) >> 24);
}

TEST(Resize4To3, MatchesTheFormulaInBandsAndWhole)
{
    for (const auto& size : {std::pair{50, 17}, std::pair{13, 40}}) {
        Packed src(7, 37, 23, 4, 4);
        src.randomize(11);
        const int w = size.first;
        const int h = size.second;
        Packed whole(1, w, h, 3, 2);
        ASSERT_EQ(0, qelResizeBilinear4To3(&src.z, &whole.z, 0, h));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                for (int j = 0; j < 3; ++j) {
                    ASSERT_EQ(expect4To3(src, w, h, x, y, j), whole.at(x, y, j)) << x << "," << y << "," << j;
                }
            }
        }
        // Odd bands (the last pair steps back one row) give the same rows.
        Packed split(1, w, h, 3, 2);
        ASSERT_EQ(0, qelResizeBilinear4To3(&src.z, &split.z, 0, 3));
        ASSERT_EQ(0, qelResizeBilinear4To3(&src.z, &split.z, 3, 4));
        ASSERT_EQ(0, qelResizeBilinear4To3(&src.z, &split.z, 4, h));
        EXPECT_EQ(whole.buf, split.buf);
    }
}

TEST(ResizeGrayHiPrec, MatchesTheFormulaInBandsAndWhole)
{
    // 13 x 9 and 9 x 6 reduce by 2 or more: each source row serves one destination row.
    for (const auto& size : {std::pair{50, 17}, std::pair{13, 40}, std::pair{13, 9}, std::pair{9, 6}}) {
        Packed src(9, 37, 23, 1, 3);
        src.randomize(12);
        const int w = size.first;
        const int h = size.second;
        Packed whole(9, w, h, 1, 1);
        ASSERT_EQ(0, qelResizeBilinearGrayHiPrec(&src.z, &whole.z, 0, h));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(expectHiPrec(src, w, h, x, y), whole.at(x, y)) << x << "," << y;
            }
        }
        Packed split(9, w, h, 1, 1);
        ASSERT_EQ(0, qelResizeBilinearGrayHiPrec(&src.z, &split.z, 0, 5));
        ASSERT_EQ(0, qelResizeBilinearGrayHiPrec(&src.z, &split.z, 5, h));
        EXPECT_EQ(whole.buf, split.buf);
    }
}

TEST(ResizeGrayHiPrec, FiveRowsIntoFourUseOneSourceRowEach)
{
    // s = 4 / 4 = 1: destination row y blends rows y and y + 1 with weight 0.
    Packed src(9, 8, 5, 1);
    src.randomize(13);
    Packed dst(9, 8, 4, 1);
    ASSERT_EQ(0, qelResizeBilinearGrayHiPrec(&src.z, &dst.z, 0, 4));
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            // Equal widths give c = x + 0.5 and d = x, so the horizontal weight is 0 as well and
            // each pixel is a plain copy.
            ASSERT_EQ(src.at(x, y), dst.at(x, y));
        }
    }
}

TEST(ResizeGrayHiPrec, HorizontalWeightIsTheTableWeightTimesSixteen)
{
    // 3 into 5, one row: column 1 has d = 0.4, table weight 102, so 1632 / 4096 of source 1.
    Packed src(9, 3, 1, 1);
    src.at(0, 0) = 0;
    src.at(1, 0) = 250;
    src.at(2, 0) = 0;
    Packed dst(9, 5, 1, 1);
    ASSERT_EQ(0, qelResizeBilinearGrayHiPrec(&src.z, &dst.z, 0, 1));
    EXPECT_EQ((1632 * 250) >> 12, dst.at(1, 0));
    EXPECT_EQ(250, dst.at(2, 0));
}

TEST(SpecialResizes, BandsWriteTheirRowsOnly)
{
    Packed src(9, 16, 16, 1);
    src.randomize(14);
    Packed gray(9, 10, 10, 1);
    ASSERT_EQ(0, qelResizeBilinearGrayHiPrec(&src.z, &gray.z, 4, 5));
    for (int y = 0; y < 10; ++y) {
        EXPECT_EQ(y != 4, gray.rowUntouched(y)) << y;
    }
    Packed rgba(7, 16, 16, 4);
    rgba.randomize(15);
    Packed bgr(1, 10, 10, 3);
    ASSERT_EQ(0, qelResizeBilinear4To3(&rgba.z, &bgr.z, 0, 3));
    for (int y = 0; y < 10; ++y) {
        EXPECT_EQ(y >= 3, bgr.rowUntouched(y)) << y;
    }
    // An empty band writes nothing.
    Packed empty(9, 10, 10, 1);
    ASSERT_EQ(0, qelResizeBilinearGrayHiPrec(&src.z, &empty.z, 6, 6));
    // A begin row past the end row also counts as empty and returns 0. bgr still holds the three
    // rows written earlier, hence the y >= 3 below.
    ASSERT_EQ(0, qelResizeBilinear4To3(&rgba.z, &bgr.z, 8, 7));
    for (int y = 0; y < 10; ++y) {
        EXPECT_TRUE(empty.rowUntouched(y));
        EXPECT_EQ(y >= 3, bgr.rowUntouched(y));
    }
}

TEST(SpecialResizes, MissingPlaneIsThree)
{
    Packed src(7, 8, 8, 4);
    Packed dst(1, 4, 4, 3);
    ZImage noSrc = src.z;
    noSrc.data[0] = nullptr;
    ZImage noDst = dst.z;
    noDst.data[0] = nullptr;
    EXPECT_EQ(3, qelResizeBilinear4To3(&noSrc, &dst.z, 0, 4));
    EXPECT_EQ(3, qelResizeBilinear4To3(&src.z, &noDst, 0, 4));
    EXPECT_EQ(3, qelResizeBilinearGrayHiPrec(&noSrc, &dst.z, 0, 4));
    EXPECT_EQ(3, qelResizeBilinearGrayHiPrec(&src.z, &noDst, 0, 4));
}

} // namespace
