/*
 * Checks the guided filter from its parts up to its entry point. The box means, coefficients,
 * weight table, upsampling and plane splitting are compared with sums and hand-worked numbers. The
 * entry tests cover the plain-copy cases, the refusals, the modes and in-place use. The fixed,
 * float and colour paths are then held against references in double precision, which reduce both
 * images, take window statistics, solve for the coefficients, average and enlarge them and apply
 * them to the full-size guide. These references must follow the borders and window sides of the
 * path they stand for, or the tolerances are exceeded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "imgproc/qel_guidedfilter.h"
#include "qelBase/qel_image_buffer.h"

namespace {

// A one-plane image over a vector with a chosen stride in bytes.
struct Img {
    // A copied Img has its own buf, but its img.data[0] still points into the buffer of the
    // original. Set data[0] again before passing the copy's descriptor to the filter, as the
    // in-place test does.
    std::vector<uint8_t> buf;
    ZImage img{};
    // The caller has to choose bpp to fit the format, as nothing here compares them. The buffer
    // starts at zero.
    Img(int w, int h, uint32_t format = 9, int bpp = 1, int pad = 0)
        : buf(static_cast<size_t>(w * bpp + pad) * h)
    {
        img.dataType = format;
        img.width = w;
        img.height = h;
        img.data[0] = buf.data();
        img.stride[0] = w * bpp + pad;
    }
    // x counts pixels and c the byte inside the pixel; the stride is in bytes. With bpp left at 1,
    // x is a plain byte index.
    uint8_t& at(int x, int y, int c = 0, int bpp = 1) { return buf[static_cast<size_t>(y) * img.stride[0] + x * bpp + c]; }
    uint8_t at(int x, int y) const { return buf[static_cast<size_t>(y) * img.stride[0] + x]; }
    // Packs the rows without their padding. It reads one byte per pixel, so it suits one-channel
    // 8-bit images.
    std::vector<uint8_t> plane() const
    {
        std::vector<uint8_t> out;
        for (int y = 0; y < img.height; ++y) {
            for (int x = 0; x < img.width; ++x) {
                out.push_back(at(x, y));
            }
        }
        return out;
    }
};

// A sky mask with a jagged skyline and a few islands, and a luma guide whose skyline lies a
// pixel or two off the mask's.
void makeSkyScene(Img& guide, Img& mask, unsigned seed)
{
    std::mt19937 rng(seed);
    const int w = guide.img.width, h = guide.img.height;
    for (int x = 0; x < w; ++x) {
        // The skyline swings by up to 9 rows around 45 % of the height, and the guide's edge lies
        // up to 1.5 rows from it. The filter thus has something to move.
        const double sky = h * 0.45 + 6.0 * std::sin(x / 7.0) + 3.0 * std::sin(x / 2.3);
        const double lumaEdge = sky + 1.5 * std::sin(x / 3.0);
        for (int y = 0; y < h; ++y) {
            mask.at(x, y) = y < sky ? 255 : 0;
            // The remainders are cast to int before the subtraction; in unsigned arithmetic a
            // remainder of 0 minus 4 would wrap. The noise is -4 to 4 above the edge and -10 to 10
            // below it.
            const int v = y < lumaEdge ? 150 + y / 2 + static_cast<int>(rng() % 9) - 4
                                       : 40 + static_cast<int>(rng() % 21) - 10;
            guide.at(x, y) = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
    }
    for (int k = 0; k < 4; ++k) {
        // The 3 x 3 islands start in the upper third. The scene needs a width of at least 5 and a
        // height of at least 3, or a remainder by zero or a negative number results.
        const int x0 = rng() % (w - 4), y0 = rng() % (h / 3);
        for (int y = y0; y < y0 + 3; ++y) {
            for (int x = x0; x < x0 + 3; ++x) {
                mask.at(x, y) = 0;
            }
        }
    }
}

using Plane = std::vector<double>;

// Bilinear with half-pixel centres, neighbours clamped to the image.
Plane bilinear(const Plane& in, int sw, int sh, int dw, int dh)
{
    Plane out(static_cast<size_t>(dw) * dh);
    for (int y = 0; y < dh; ++y) {
        // Output row y is mapped by its centre. Halving gives 0.5 * 2 - 0.5 = 0.5 for row 0, the
        // mean of the first two rows; doubling gives -0.25, which the clamp turns into row 0
        // itself.
        double fy = std::clamp((y + 0.5) * sh / dh - 0.5, 0.0, sh - 1.0);
        // The position is not negative after the clamp, so the cast rounds down. On the last row
        // y1 equals y0 and the weight fy becomes 0.
        const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, sh - 1);
        fy -= y0;
        for (int x = 0; x < dw; ++x) {
            double fx = std::clamp((x + 0.5) * sw / dw - 0.5, 0.0, sw - 1.0);
            const int x0 = static_cast<int>(fx), x1 = std::min(x0 + 1, sw - 1);
            fx -= x0;
            const double top = (1 - fx) * in[y0 * sw + x0] + fx * in[y0 * sw + x1];
            const double bot = (1 - fx) * in[y1 * sw + x0] + fx * in[y1 * sw + x1];
            out[static_cast<size_t>(y) * dw + x] = (1 - fy) * top + fy * bot;
        }
    }
    return out;
}

Plane toPlane(const Img& im)
{
    const auto p = im.plane();
    return Plane(p.begin(), p.end());
}

// Rounds half up, so that the references work on whole gray levels in the reduced images.
Plane roundPlane(Plane p)
{
    for (double& v : p) {
        v = std::floor(v + 0.5);
    }
    return p;
}

// Window mean with an index map for columns and rows.
Plane windowMean(const Plane& in, int w, int h, int left, int right, const std::function<int(int, int)>& mapX,
                 const std::function<int(int, int)>& mapY)
{
    Plane out(in.size());
    // The divisor is the full window everywhere. Positions outside the image are mapped back and
    // counted again, not left out.
    const double count = static_cast<double>(left + right + 1) * (left + right + 1);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double s = 0;
            for (int dy = -left; dy <= right; ++dy) {
                for (int dx = -left; dx <= right; ++dx) {
                    // The maps are called with the far end of the window, so they must return an
                    // index inside the image for the reach of left and right.
                    s += in[mapY(y + dy, h) * w + mapX(x + dx, w)];
                }
            }
            out[static_cast<size_t>(y) * w + x] = s / count;
        }
    }
    return out;
}

// Reflects about the edge sample without repeating it: with n = 32, -2 becomes 2 and 32 becomes
// 30. There is one reflection, so i must lie between -(n - 1) and 2n - 2.
int mirror(int i, int n)
{
    return i < 0 ? -i : (i >= n ? 2 * n - 2 - i : i);
}
// Like mirror on the low side, but the last sample is repeated on the high side: with n = 32, 32
// becomes 31 and 33 becomes 30.
int mirrorRepeatLast(int i, int n)
{
    return i < 0 ? -i : (i >= n ? 2 * n - 1 - i : i);
}
int replicate(int i, int n)
{
    return std::clamp(i, 0, n - 1);
}

Plane mul(const Plane& a, const Plane& b)
{
    Plane o(a.size());
    for (size_t i = 0; i < a.size(); ++i) {
        o[i] = a[i] * b[i];
    }
    return o;
}

// The fixed-point path's computation in double precision: 8-bit reduced images, window means
// with the same borders, coefficients, replicated-edge averaging, bilinear enlargement.
std::vector<uint8_t> referenceFixed(const Img& guide, const Img& src, int radius, int s, float eps)
{
    const int w = guide.img.width, h = guide.img.height;
    // The window is 2r + 1 with rs made odd, so rs = 2 and rs = 3 both give r = 1.
    const int rs = radius / s, ws = w / s, hs = h / s, r = (rs | 1) >> 1;
    const Plane I = roundPlane(bilinear(toPlane(guide), w, h, ws, hs));
    const Plane p = roundPlane(bilinear(toPlane(src), w, h, ws, hs));
    // Columns and rows differ at the far border: columns reflect about the last sample, rows
    // repeat it. Using one map for both would change the bottom rows.
    auto mean = [&](const Plane& x) { return windowMean(x, ws, hs, r, r, mirror, mirrorRepeatLast); };
    const Plane mI = mean(I), mP = mean(p), mII = mean(mul(I, I)), mIP = mean(mul(I, p));
    Plane a(mI.size()), b(mI.size());
    for (size_t i = 0; i < a.size(); ++i) {
        // The least-squares line through the window. eps is given for samples of 0 to 1, and 65025
        // = 255 * 255 brings it to the 8-bit scale. A positive eps also keeps a flat window from
        // dividing by zero.
        a[i] = (mIP[i] - mI[i] * mP[i]) / (mII[i] - mI[i] * mI[i] + eps * 65025.0);
        b[i] = mP[i] - a[i] * mI[i];
    }
    // The coefficients are averaged with repeated edge samples, unlike the means above, and
    // enlarged afterwards.
    const Plane aUp = bilinear(windowMean(a, ws, hs, r, r, replicate, replicate), ws, hs, w, h);
    const Plane bUp = bilinear(windowMean(b, ws, hs, r, r, replicate, replicate), ws, hs, w, h);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            // The slope is multiplied with the full-size guide, which brings back detail that the
            // reduced images lost.
            out[i] = static_cast<uint8_t>(std::clamp(std::floor(aUp[i] * guide.at(x, y) + bUp[i] + 0.5), 0.0, 255.0));
        }
    }
    return out;
}

void expectClose(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int maxDiff, double maxMean,
                 const char* what)
{
    // The assertion leaves just this helper, but it keeps the loop below from reading past the
    // shorter vector.
    ASSERT_EQ(got.size(), want.size());
    int worst = 0;
    double sum = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        // Bytes are promoted to int before the subtraction, so a negative difference does not
        // wrap.
        const int d = std::abs(got[i] - want[i]);
        worst = std::max(worst, d);
        sum += d;
    }
    // The two limits catch different things: the worst pixel shows a local error, the mean a small
    // shift over the whole image.
    EXPECT_LE(worst, maxDiff) << what;
    EXPECT_LE(sum / got.size(), maxMean) << what;
}

// ---- Box means ----

TEST(GuidedBoxMean, MatchesWindowSumsWithTheirBorders)
{
    std::mt19937 rng(5);
    Img a(40, 30), b(40, 30);
    for (auto& v : a.buf) {
        v = static_cast<uint8_t>(rng());
    }
    for (auto& v : b.buf) {
        v = static_cast<uint8_t>(rng());
    }
    for (int r : {1, 2, 3}) {
        const int n = 2 * r + 1;
        // The area's reciprocal in 22-bit fixed point, rounded down: 466033 for r = 1, 167772 for
        // r = 2 and 85598 for r = 3.
        const auto d = static_cast<uint64_t>((1u << 22) / (n * n));
        ZImage mean = qelCreateImage(40, 30, 24);
        ZImage prod = qelCreateImage(40, 30, 23);
        // A band of rows 5 to 19 is accepted first. The full calls after it write the same images
        // again, and their results are the ones compared.
        const int rowStart = 5, rowEnd = 20;
        ASSERT_EQ(qelBoxMean(&a.img, &mean, r, rowStart, rowEnd), 0);
        ASSERT_EQ(qelBoxMeanProduct(&a.img, &b.img, &prod, r, rowStart, rowEnd), 0);
        ASSERT_EQ(qelBoxMean(&a.img, &mean, r, 0, 30), 0);
        ASSERT_EQ(qelBoxMeanProduct(&a.img, &b.img, &prod, r, 0, 30), 0);
        for (int y = 0; y < 30; ++y) {
            for (int x = 0; x < 40; ++x) {
                uint64_t s = 0, sp = 0;
                for (int dy = -r; dy <= r; ++dy) {
                    for (int dx = -r; dx <= r; ++dx) {
                        // The same border rules as in referenceFixed: the row below the last is
                        // the last row again, the column after the last is the one before it.
                        const int yy = mirrorRepeatLast(y + dy, 30), xx = mirror(x + dx, 40);
                        s += a.at(xx, yy);
                        sp += static_cast<uint64_t>(a.at(xx, yy)) * b.at(xx, yy);
                    }
                }
                const auto* m = reinterpret_cast<const uint16_t*>(static_cast<uint8_t*>(mean.data[0]) + y * mean.stride[0]);
                const auto* q = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(prod.data[0]) + y * prod.stride[0]);
                // s * d is the mean times 2^22, and the rounded shift by 15 leaves 128 times the
                // mean. Nine samples of 100 give 900 * 466033 = 419429700, and the result is
                // 12800.
                ASSERT_EQ(m[x], (s * d + 16384) >> 15) << "r " << r << " at " << x << "," << y;
                // The factor 128 is multiplied in before the shift by 22, so this mean of products
                // has the same scale as the plain one.
                ASSERT_EQ(q[x], (sp * d * 128 + (1u << 21)) >> 22) << "r " << r << " at " << x << "," << y;
            }
        }
        qelFreeImage(&mean);
        qelFreeImage(&prod);
    }
}

// The exact reciprocal would be about 103.8, so cutting it to 103 lowers a mean by nearly 0.8 %.
// The test fixes that loss as the expected value.
TEST(GuidedBoxMean, LargeWindowUsesTheRoundedDownReciprocal)
{
    Img a(210, 210);
    // With one value everywhere the borders do not matter, and a single pixel of the first row
    // stands for the image.
    std::fill(a.buf.begin(), a.buf.end(), 255);
    ZImage mean = qelCreateImage(210, 210, 24);
    ZImage prod = qelCreateImage(210, 210, 23);
    ASSERT_EQ(qelBoxMean(&a.img, &mean, 100, 0, 210), 0);
    ASSERT_EQ(qelBoxMeanProduct(&a.img, &a.img, &prod, 100, 0, 210), 0);
    // n = 201: d = floor(2^22 / 40401) = 103.
    const uint64_t S = 255ull * 40401, SP = 65025ull * 40401;
    EXPECT_EQ(static_cast<uint16_t*>(mean.data[0])[105], (S * 103 + 16384) >> 15); // 32383, not 32640
    EXPECT_EQ(static_cast<uint32_t*>(prod.data[0])[105], (SP * 103 * 128 + (1u << 21)) >> 22);
    qelFreeImage(&mean);
    qelFreeImage(&prod);
}

// Two codes occur. 4 answers the images below the size limit, the bands not higher than the
// window, and the wrong destination format of the plain mean; 3 answers the null source, the row
// range beyond the image and the wrong formats of the product mean.
TEST(GuidedBoxMean, RefusesSizesWindowsAndFormats)
{
    Img a(40, 30), narrow(31, 30), low(40, 23), s16(40, 30, 22, 2);
    ZImage mean = qelCreateImage(40, 30, 24);
    ZImage prod = qelCreateImage(40, 30, 23);
    EXPECT_EQ(qelBoxMean(&narrow.img, &mean, 1, 0, 30), 4);
    EXPECT_EQ(qelBoxMean(&low.img, &mean, 1, 0, 23), 4);
    // Radius 2 has a window of 5 rows. Five rows are refused and six, in the next call, are
    // enough.
    EXPECT_EQ(qelBoxMean(&a.img, &mean, 2, 0, 5), 4); // band of exactly n rows
    EXPECT_EQ(qelBoxMean(&a.img, &mean, 2, 0, 6), 0);
    EXPECT_EQ(qelBoxMean(&a.img, &prod, 1, 0, 30), 4);
    EXPECT_EQ(qelBoxMeanProduct(&a.img, &a.img, &prod, 2, 0, 5), 4);
    // The product mean answers a wrong destination format with 3, where the plain mean above gives
    // 4.
    EXPECT_EQ(qelBoxMeanProduct(&a.img, &a.img, &mean, 1, 0, 30), 3);
    EXPECT_EQ(qelBoxMeanProduct(&a.img, &s16.img, &prod, 1, 0, 30), 3);
    EXPECT_EQ(qelBoxMean(&a.img, &mean, 1, 0, 31), 3); // band beyond the image
    EXPECT_EQ(qelBoxMean(nullptr, &mean, 1, 0, 30), 3);
    qelFreeImage(&mean);
    qelFreeImage(&prod);
}

// ---- Coefficients ----

TEST(GuidedCoefficients, FlatWindowsDivisionByZeroAndRounding)
{
    // The means are at scale 128, so 5120 is 40 and 5120 * 40 is 128 * 1600. The slope comes out
    // with 2048 standing for 1, and b comes out in whole gray levels, which is why mP * 2048 is
    // divided by 2^18 = 128 * 2048.
    struct Case {
        uint16_t mI, mP;
        uint32_t mII, mIP;
        float eps2;
        int16_t a, b;
    } cases[] = {
        // Flat guide 40 and flat source 50: a = 0, b = the source's mean.
        {5120, 6400, 5120u * 40, 5120u * 50, 650.25f * 128, 0, 50},
        // b rounds half up: 50.49 -> 50, 50.5 -> 51.
        {5120, 6463, 5120u * 40, (5120u * 6463 + 64) >> 7, 100.0f, 0, 50},
        {5120, 6464, 5120u * 40, (5120u * 6464 + 64) >> 7, 100.0f, 0, 51},
        // eps 0, zero variance and covariance: 0 / 0 gives a = b = 0.
        {5120, 6400, 5120u * 40, 5120u * 50, 0.0f, 0, 0},
        // eps 0, zero variance, covariance 5: a saturates, b = (mP * 2048 - inf) saturates.
        {5120, 6400, 5120u * 40, 5120u * 50 + 5, 0.0f, 32767, -32768},
        // aF = -37 * 2048 / 20480 = -3.7: a = trunc(-3.2) = -3 (not -4).
        {0, 0, 20480, 0xFFFFFFFFu - 36, 0.0f, -3, 0},
        // A variance of -9 read from the wrapped difference, eps2 = 10, covariance 2:
        // aF = 4096, bF = (12800 * 2048 - 4096 * 25600) / 2^18 = -300, b = trunc(-299.5).
        {25600, 12800, (25600u * 25600 + 64) / 128 - 9, (25600u * 12800 + 64) / 128 + 2, 10.0f, 4096, -299},
    };
    for (const Case& c : cases) {
        // Both results start at 1, a value no case expects, so a missing write cannot pass for the
        // expected zeros.
        int16_t a = 1, b = 1;
        // A row of width 1 lets the fields of a case serve directly as the four input rows.
        qelGuidedCoefficientsRow(&c.mI, &c.mP, &c.mII, &c.mIP, 1, c.eps2, &a, &b);
        EXPECT_EQ(a, c.a) << c.mI << " " << c.mP << " " << c.mII << " " << c.mIP;
        EXPECT_EQ(b, c.b) << c.mI << " " << c.mP << " " << c.mII << " " << c.mIP;
    }
}

// ---- Upsampling ----

TEST(GuidedUpsampling, WeightTableAndGeneralResize)
{
    // 4 -> 8 columns: e = (i + 0.5) / 2 - 0.5.
    int16_t table[8 * 8];
    // The table for 8 columns and 3 rows is laid out as 8 column indices, 8 column weights, 3 row
    // indices and 3 row weights. The offsets 8, 16 and 19 below follow from that.
    qelBuildBilinearWeightTable(4, 2, 8, 3, table);
    const int16_t* x0 = table;
    // A weight belongs to the sample at the stored index, in 1/256. At e = 0.25 the left sample
    // gets 0.75 * 256 = 192 and its right neighbour the other 64.
    const int16_t* wx = table + 8;
    const int16_t* y0 = table + 16;
    const int16_t* wy = table + 19;
    EXPECT_EQ(x0[0], 0);  // e = -0.25: the first column
    EXPECT_EQ(wx[0], 256);
    EXPECT_EQ(x0[1], 0);  // e = 0.25
    EXPECT_EQ(wx[1], 192);
    EXPECT_EQ(x0[4], 1);  // e = 1.75
    EXPECT_EQ(wx[4], 64);
    // The last column is given as index 2 with weight 0, not as index 3. The sample after the
    // index then gets the full weight and stays inside the row of 4.
    EXPECT_EQ(x0[7], 2);  // e = 3.25: the last column
    EXPECT_EQ(wx[7], 0);
    // 2 -> 3 rows: e = (i + 0.5) * 2/3 - 0.5 = -1/6, 0.5, 7/6.
    EXPECT_EQ(y0[0], 0);
    EXPECT_EQ(wy[0], 256);
    EXPECT_EQ(y0[1], 0);
    EXPECT_EQ(wy[1], 128);
    // The last row follows the same rule: index 0 and weight 0 take row 1 of the two.
    EXPECT_EQ(y0[2], 0);
    EXPECT_EQ(wy[2], 0);

    const int16_t src[2 * 4] = {0, 100, -200, 300, 1000, 1000, 1000, 1000};
    int16_t out[3 * 8];
    const int16_t* in[1] = {src};
    int16_t* outs[1] = {out};
    // The sizes come as width, height and stride for the source and then for the destination, with
    // strides in samples, not bytes.
    ASSERT_EQ(qelResizeBilinearPlanesS16(in, 1, outs, 4, 2, 4, 8, 3, 8), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], (192 * 0 + 64 * 100 + 128) >> 8);       // 25
    EXPECT_EQ(out[4], (64 * 100 + 192 * -200 + 128) >> 8);    // flooring shift: -126
    EXPECT_EQ(out[7], 300);
    // The horizontal pass is rounded before the vertical one: 25 is the rounded value of the upper
    // row, and half of it plus half of 1000 gives 513.
    EXPECT_EQ(out[8 + 1], (128 * 25 + 128 * 1000 + 128) >> 8);
    EXPECT_EQ(out[16 + 5], 1000);
}

// Output column j lies at (j + 0.5) / 4 - 0.5 in the small row. That is below 0 for columns 0 and
// 1, and above it the weights are odd eighths: 1/8, 3/8, 5/8 and 7/8.
TEST(GuidedUpsampling, FourTimesKernelRepeatsTheFirstColumnAndRow)
{
    // Two low-resolution rows of four columns.
    const int16_t plane[2 * 4] = {0, 80, 160, 240, 800, 800, 800, 1600};
    // A strip row has 20 places for 16 samples. Starting at offset 2 leaves two spare places on
    // each side.
    std::vector<int16_t> strip(4 * 20, -1);
    std::vector<int16_t> temp(3 * 20);
    // Index 0 selects the first small row. The two twenties, the strip's stride and a third of
    // temp, are 4 * 4 + 4.
    qelUpsample4xRow(plane, 4, 2, 4, 0, strip.data() + 2, 20, temp.data());
    const int16_t* r0 = strip.data() + 2;
    const int16_t* r1 = r0 + 20;
    const int16_t* r2 = r1 + 20;
    for (int j = 0; j < 16; ++j) {
        EXPECT_EQ(r0[j], r1[j]) << j; // rows 0 and 1 repeat the first low-resolution row
    }
    EXPECT_EQ(r0[0], 0);
    EXPECT_EQ(r0[1], 0);
    EXPECT_EQ(r0[2], (7 * 0 + 1 * 80 + 4) >> 3);   // 10
    // Column 12 lies at 2.625, so column 2 gets 3/8 and column 3 gets 5/8. The last two output
    // columns lie past column 3 and repeat it.
    EXPECT_EQ(r0[12], (3 * 160 + 5 * 240 + 4) >> 3); // 210
    EXPECT_EQ(r0[13], (1 * 160 + 7 * 240 + 4) >> 3); // 230
    EXPECT_EQ(r0[14], 240);
    EXPECT_EQ(r0[15], 240);
    // Row 2 takes 1/8 of the row below: column 2 is (7 * 10 + 1 * 800 + 4) >> 3.
    EXPECT_EQ(r2[2], (7 * 10 + 800 + 4) >> 3);
}

// ---- Entry ----

struct Scene {
    // A guide, a mask as source and a destination prefilled with 77, the value the refusal test
    // looks for afterwards.
    Img guide, src, dst;
    Scene(int w, int h, unsigned seed = 1) : guide(w, h), src(w, h), dst(w, h)
    {
        makeSkyScene(guide, src, seed);
        std::fill(dst.buf.begin(), dst.buf.end(), 77);
    }
};

// When the reduced image or window is too small for the filter, the call still succeeds and the
// destination becomes a copy of the source. Each case fails a limit named beside it; the last has
// rs = 24, a window of 25 and 24 reduced rows.
TEST(GuidedFilter, SmallImagesAndRadiiCopyTheSource)
{
    struct Case {
        int w, h, radius, s;
    } cases[] = {
        {64, 48, 8, 0},   // s below 1
        {64, 48, 8, -1},
        {64, 14, 8, 2},   // height / s = 7
        {64, 48, 3, 2},   // radius / s = 1
        {62, 48, 8, 2},   // reduced width 31: below the box means
        {64, 46, 8, 2},   // reduced height 23
        {64, 16, 4, 2},   // height / s = 8, radius / s = 2: reduced height 8
        {64, 48, 48, 2},  // window 25 not below the reduced height 24
    };
    for (const Case& c : cases) {
        Scene sc(c.w, c.h);
        EXPECT_EQ(qelGuidedFilter(&sc.guide.img, &sc.src.img, &sc.dst.img, c.radius, c.s, 0, 0.01f), 0)
            << c.w << "x" << c.h << " r" << c.radius << " s" << c.s;
        // Whole buffers can be compared because the scene's rows have no padding.
        EXPECT_EQ(sc.dst.buf, sc.src.buf) << c.w << "x" << c.h << " r" << c.radius << " s" << c.s;
    }
    // The copy's own status is passed on: a 16-bit destination does not take an 8-bit copy.
    Scene sc(64, 48);
    // Just the descriptor's format is changed. With s = 0 the call goes straight to the copy, so
    // the 3 is the copy's answer.
    ZImage wrong = sc.dst.img;
    wrong.dataType = 24;
    EXPECT_EQ(qelGuidedFilter(&sc.guide.img, &sc.src.img, &wrong, 8, 0, 0, 0.01f), 3);
    // Source and destination the same image: nothing changes.
    const auto before = sc.src.buf;
    EXPECT_EQ(qelGuidedFilter(&sc.guide.img, &sc.src.img, &sc.src.img, 8, 0, 0, 0.01f), 0);
    EXPECT_EQ(sc.src.buf, before);
}

// Lists the status for bad arguments in modes 0 and 1 alike. The 0 of the empty guide comes
// although the source has another width, so that test precedes the size comparison.
TEST(GuidedFilter, RefusalsWriteNothing)
{
    Scene sc(64, 48);
    Img small(64, 47), f32(64, 48, 25, 4), rgb(64, 48, 1, 3), noPlane(64, 48);
    noPlane.img.data[0] = nullptr;
    ZImage zero = sc.guide.img;
    zero.width = 0;
    // These three share the guide's bytes and differ in the format number alone, which is enough
    // for a refusal.
    ZImage fmt3 = sc.guide.img, fmt5 = sc.guide.img, floatGuide = sc.guide.img;
    fmt3.dataType = 3;
    fmt5.dataType = 5;
    floatGuide.dataType = 25;
    struct Case {
        const ZImage* guide;
        const ZImage* src;
        int code;
    } cases[] = {
        {&zero, &sc.src.img, 0},        // empty image: nothing to do
        {nullptr, &sc.src.img, 3},
        {&sc.guide.img, nullptr, 3},
        {&sc.guide.img, &small.img, 3}, // source of another size
        {&sc.guide.img, &noPlane.img, 3},
        {&floatGuide, &sc.src.img, 4},  // float guide on the gray paths
        {&sc.guide.img, &f32.img, 4},   // float source
        {&fmt3, &sc.src.img, 4},
        {&fmt5, &sc.src.img, 4},
        {&sc.guide.img, &rgb.img, 4},   // colour source
    };
    for (const Case& c : cases) {
        for (int mode : {0, 1}) {
            EXPECT_EQ(qelGuidedFilter(c.guide, c.src, &sc.dst.img, 8, 2, mode, 0.01f), c.code);
            // Checked after each call, so a write by one case is not hidden by a later one.
            EXPECT_TRUE(std::all_of(sc.dst.buf.begin(), sc.dst.buf.end(), [](uint8_t v) { return v == 77; }));
        }
    }
    EXPECT_EQ(qelGuidedFilter(&sc.guide.img, &sc.src.img, nullptr, 8, 2, 0, 0.01f), 3);
    EXPECT_EQ(qelGuidedFilter(&sc.guide.img, &sc.src.img, &small.img, 8, 2, 0, 0.01f), 3);
}

// The modes are compared through their output bytes. Modes 3 and -1 must behave as 0, and mode 2
// must give the same result whatever the source holds.
TEST(GuidedFilter, ModesWindowsAndInPlace)
{
    Scene sc(96, 64, 2);
    // A fresh destination per call keeps the results apart, so they can be compared as whole
    // buffers.
    auto run = [&](const Img& src, int radius, int mode) {
        Img dst(96, 64);
        EXPECT_EQ(qelGuidedFilter(&sc.guide.img, &src.img, &dst.img, radius, 2, mode, 0.01f), 0);
        return dst.buf;
    };
    const auto base = run(sc.src, 8, 0);
    // Shows that the filter really ran: 96 x 64 at s = 2 is large enough, and a plain copy would
    // make the comparisons below meaningless.
    EXPECT_NE(base, sc.src.buf);
    EXPECT_EQ(run(sc.src, 8, 3), base);
    EXPECT_EQ(run(sc.src, 8, -1), base);
    // rs = 2 and rs = 3 both give a 3 x 3 window.
    EXPECT_EQ(run(sc.src, 4, 0), run(sc.src, 6, 0));
    // Self-guided mode does not read the source.
    Img other(96, 64);
    for (size_t i = 0; i < other.buf.size(); ++i) {
        // The cast keeps the low 8 bits, which gives a repeating pattern unlike the mask.
        other.buf[i] = static_cast<uint8_t>(i * 37);
    }
    const auto self = run(sc.src, 8, 2);
    EXPECT_EQ(run(other, 8, 2), self);
    EXPECT_NE(self, base);
    // Source and destination as one descriptor.
    Img inPlace = sc.src;
    // The copied descriptor still points into sc.src, so without this line the filter would
    // overwrite the scene's source and leave inPlace.buf as it was.
    inPlace.img.data[0] = inPlace.buf.data();
    EXPECT_EQ(qelGuidedFilter(&sc.guide.img, &inPlace.img, &inPlace.img, 8, 2, 0, 0.01f), 0);
    EXPECT_EQ(inPlace.buf, base);
}

// The fixed-point result against the same filter in double precision, for every upsampling
// form: 2x (even sizes), the general form (odd sizes at s = 2, and s = 3) and the 4x kernel.
TEST(GuidedFilter, FixedPointFollowsTheDoublePrecisionFilter)
{
    struct Case {
        int w, h, radius, s;
        float eps;
    } cases[] = {
        {96, 64, 8, 2, 0.01f},
        {97, 65, 8, 2, 0.01f},
        {96, 64, 12, 2, 0.002f},
        {160, 112, 16, 4, 0.01f},
        {120, 90, 9, 3, 0.01f},
    };
    for (const Case& c : cases) {
        Scene sc(c.w, c.h, 3);
        // Two prefills: every destination pixel is written.
        Img other(c.w, c.h);
        // A pixel the filter skipped would keep 0 in one image and 255 in the other, and the
        // comparison of the two would fail.
        std::fill(other.buf.begin(), other.buf.end(), 0);
        std::fill(sc.dst.buf.begin(), sc.dst.buf.end(), 255);
        ASSERT_EQ(qelGuidedFilter(&sc.guide.img, &sc.src.img, &sc.dst.img, c.radius, c.s, 0, c.eps), 0);
        ASSERT_EQ(qelGuidedFilter(&sc.guide.img, &sc.src.img, &other.img, c.radius, c.s, 0, c.eps), 0);
        EXPECT_EQ(sc.dst.buf, other.buf);
        const auto want = referenceFixed(sc.guide, sc.src, c.radius, c.s, c.eps);
        // Up to 3 gray levels at one pixel and half a level on average are allowed for the
        // rounding of the integer path.
        expectClose(sc.dst.plane(), want, 3, 0.5, "fixed");
    }
}

// ---- Float and colour paths ----

// The float path in double precision: window side rs, mirrored borders, averaging over the same
// window, bilinear enlargement.
std::vector<uint8_t> referenceFloat(const Img& guide, const Img& src, int radius, int s, float eps)
{
    const int w = guide.img.width, h = guide.img.height;
    const int rs = radius / s, ws = w / s, hs = h / s;
    // The window has rs columns even when rs is even, with the extra one on the left: rs = 4
    // reaches 2 left and 1 right, rs = 5 reaches 2 on both sides.
    const int left = rs / 2, right = (rs - 1) / 2;
    const Plane I = roundPlane(bilinear(toPlane(guide), w, h, ws, hs));
    const Plane p = roundPlane(bilinear(toPlane(src), w, h, ws, hs));
    // Columns and rows use the same reflection here, unlike the fixed path's reference.
    auto mean = [&](const Plane& x) { return windowMean(x, ws, hs, left, right, mirror, mirror); };
    const Plane mI = mean(I), mP = mean(p), mII = mean(mul(I, I)), mIP = mean(mul(I, p));
    Plane a(mI.size()), b(mI.size());
    for (size_t i = 0; i < a.size(); ++i) {
        a[i] = (mIP[i] - mI[i] * mP[i]) / (mII[i] - mI[i] * mI[i] + eps * 65025.0);
        b[i] = mP[i] - a[i] * mI[i];
    }
    // The averaging uses the statistics' own window and borders again, so an even window moves the
    // result twice to the same side.
    const Plane aUp = bilinear(mean(a), ws, hs, w, h);
    const Plane bUp = bilinear(mean(b), ws, hs, w, h);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            // Truncation and rounding down differ just for negative values, and the clamp turns
            // those into 0 in both cases.
            out[i] = static_cast<uint8_t>(std::clamp(std::trunc(aUp[i] * guide.at(x, y) + bUp[i] + 0.5), 0.0, 255.0));
        }
    }
    return out;
}

TEST(GuidedFilterFloat, FollowsTheDoublePrecisionFilter)
{
    struct Case {
        int w, h, radius, s;
    } cases[] = {{96, 64, 8, 2}, {97, 65, 10, 2}, {120, 90, 12, 3}, {64, 48, 2, 1}};
    for (const Case& c : cases) {
        Scene sc(c.w, c.h, 4);
        // Mode 1 selects the float path for a gray guide.
        ASSERT_EQ(qelGuidedFilter(&sc.guide.img, &sc.src.img, &sc.dst.img, c.radius, c.s, 1, 0.01f), 0);
        expectClose(sc.dst.plane(), referenceFloat(sc.guide, sc.src, c.radius, c.s, 0.01f), 2, 0.2, "float");
    }
}

// The colour path in double precision: 3 x 3 covariance plus eps, its inverse, averaging over
// the largest odd window not above rs.
std::vector<uint8_t> referenceColour(const std::vector<Img>& ch, const Img& src, int radius, int s, float eps)
{
    const int w = src.img.width, h = src.img.height;
    const int rs = radius / s, ws = w / s, hs = h / s;
    const int left = rs / 2, right = (rs - 1) / 2;
    Plane I[3];
    for (int c = 0; c < 3; ++c) {
        I[c] = roundPlane(bilinear(toPlane(ch[c]), w, h, ws, hs));
    }
    const Plane p = roundPlane(bilinear(toPlane(src), w, h, ws, hs));
    auto mean = [&](const Plane& x) { return windowMean(x, ws, hs, left, right, mirror, mirror); };
    Plane m[3], mIP[3], cov[3][3];
    for (int c = 0; c < 3; ++c) {
        m[c] = mean(I[c]);
        mIP[c] = mean(mul(I[c], p));
    }
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // These are still means of products. The means' product is subtracted further down,
            // when S is built for a pixel.
            cov[i][j] = mean(mul(I[i], I[j]));
        }
    }
    const Plane mP = mean(p);
    Plane coef[4];
    for (auto& c : coef) {
        c.assign(mP.size(), 0);
    }
    for (size_t k = 0; k < mP.size(); ++k) {
        double S[3][3], v[3];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                // eps on the diagonal keeps the matrix invertible when the window is flat or the
                // channels move together; without it det could be 0.
                S[i][j] = cov[i][j][k] - m[i][k] * m[j][k] + (i == j ? eps * 65025.0 : 0.0);
            }
            v[i] = mIP[i][k] - m[i][k] * mP[k];
        }
        const double det = S[0][0] * (S[1][1] * S[2][2] - S[1][2] * S[2][1]) -
                           S[0][1] * (S[1][0] * S[2][2] - S[1][2] * S[2][0]) +
                           S[0][2] * (S[1][0] * S[2][1] - S[1][1] * S[2][0]);
        double inv[3][3];
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                // The cyclic indices give the cofactor's sign without a separate factor, and
                // taking rows from j and columns from i transposes it as the inverse needs. For i
                // = j = 0 this is S11 * S22 - S12 * S21.
                const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
                inv[i][j] = (S[r0][c0] * S[r1][c1] - S[r0][c1] * S[r1][c0]) / det;
            }
        }
        // b starts at the source's mean and loses each channel's slope times that channel's mean,
        // the gray formula extended to three channels.
        double b = mP[k];
        for (int i = 0; i < 3; ++i) {
            const double a = inv[i][0] * v[0] + inv[i][1] * v[1] + inv[i][2] * v[2];
            coef[i][k] = a;
            b -= a * m[i][k];
        }
        coef[3][k] = b;
    }
    // The averaging window must be odd: rs = 4 gives 3, while the statistics above still use 4
    // columns. For rs = 3 both have side 3.
    const int n = (rs % 2 == 1) ? rs : rs - 1;
    Plane up[4];
    for (int c = 0; c < 4; ++c) {
        up[c] = bilinear(windowMean(coef[c], ws, hs, n / 2, n / 2, mirror, mirror), ws, hs, w, h);
    }
    std::vector<uint8_t> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const double q = up[0][i] * ch[0].at(x, y) + up[1][i] * ch[1].at(x, y) + up[2][i] * ch[2].at(x, y) + up[3][i];
            out[i] = static_cast<uint8_t>(std::clamp(std::floor(q + 0.5), 0.0, 255.0));
        }
    }
    return out;
}

TEST(GuidedFilterColor, FollowsTheDoublePrecisionFilter)
{
    const int w = 96, h = 64;
    Scene sc(w, h, 5);
    // The channels are used through at and plane, which read buf, so the data pointers copied into
    // them play no part.
    std::vector<Img> ch(3, Img(w, h));
    std::mt19937 rng(9);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int v = sc.guide.at(x, y);
            ch[0].at(x, y) = static_cast<uint8_t>(v);
            // Two channels follow the first, one at half contrast and one inverted. Their own
            // noise keeps them from being exact linear functions of it.
            ch[1].at(x, y) = static_cast<uint8_t>(std::clamp(v / 2 + 60 + static_cast<int>(rng() % 31) - 15, 0, 255));
            ch[2].at(x, y) = static_cast<uint8_t>(std::clamp(255 - v + static_cast<int>(rng() % 41) - 20, 0, 255));
        }
    }
    // Packed guides: format 7 holds the channels in bytes 0..2, format 6 in bytes 1..3.
    Img g7(w, h, 7, 4), g6(w, h, 6, 4), g1(w, h, 1, 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 3; ++c) {
                g7.at(x, y, c, 4) = ch[c].at(x, y);
                g6.at(x, y, c + 1, 4) = ch[c].at(x, y);
                g1.at(x, y, c, 3) = ch[c].at(x, y);
            }
            // The unused byte is random, so reading it as a channel would make the outputs of the
            // packed guides differ.
            g7.at(x, y, 3, 4) = static_cast<uint8_t>(rng());
            g6.at(x, y, 0, 4) = static_cast<uint8_t>(rng());
        }
    }
    // The radii give rs = 4 and rs = 3, an even window with a smaller averaging window and an odd
    // one where both agree.
    for (int radius : {8, 7}) {
        Img out7(w, h), out6(w, h), out1(w, h);
        ASSERT_EQ(qelGuidedFilter(&g7.img, &sc.src.img, &out7.img, radius, 2, 0, 0.01f), 0);
        ASSERT_EQ(qelGuidedFilter(&g6.img, &sc.src.img, &out6.img, radius, 2, 0, 0.01f), 0);
        ASSERT_EQ(qelGuidedFilter(&g1.img, &sc.src.img, &out1.img, radius, 2, 0, 0.01f), 0);
        // The three layouts hold the same channel values, so their results must agree byte for
        // byte. One of them is then enough for the comparison with the reference.
        EXPECT_EQ(out6.buf, out7.buf);
        EXPECT_EQ(out1.buf, out7.buf);
        expectClose(out7.plane(), referenceColour(ch, sc.src, radius, 2, 0.01f), 3, 0.5, "colour");
    }
}

// The planes follow the order of the bytes in memory, not a colour order. Format 6 skips the first
// of its four bytes, format 4 the last, and format 2 has three bytes per pixel and skips none.
TEST(GuidedFilterColor, SplitKeepsMemoryOrder)
{
    Img g6(2, 1, 6, 4), g4(2, 1, 4, 4), g2(2, 1, 2, 3);
    for (int i = 0; i < 8; ++i) {
        // Each byte holds its own position plus 10, so the expected lists show directly which byte
        // went where.
        g6.buf[i] = g4.buf[i] = static_cast<uint8_t>(10 + i);
    }
    for (int i = 0; i < 6; ++i) {
        g2.buf[i] = static_cast<uint8_t>(10 + i);
    }
    // Each plane has room for exactly the two pixels of the image.
    uint8_t p[3][2];
    ASSERT_EQ(qelSplitGuidePlanes(&g6.img, p[0], p[1], p[2]), 0);
    EXPECT_EQ((std::vector<int>{p[0][0], p[1][0], p[2][0], p[0][1], p[1][1], p[2][1]}),
              (std::vector<int>{11, 12, 13, 15, 16, 17}));
    ASSERT_EQ(qelSplitGuidePlanes(&g4.img, p[0], p[1], p[2]), 0);
    EXPECT_EQ((std::vector<int>{p[0][0], p[1][0], p[2][0], p[0][1], p[1][1], p[2][1]}),
              (std::vector<int>{10, 11, 12, 14, 15, 16}));
    ASSERT_EQ(qelSplitGuidePlanes(&g2.img, p[0], p[1], p[2]), 0);
    EXPECT_EQ((std::vector<int>{p[0][0], p[1][0], p[2][0], p[0][1], p[1][1], p[2][1]}),
              (std::vector<int>{10, 11, 12, 13, 14, 15}));
}

// A large radius on a wide image gives strips of one row and still complete window sums.
TEST(GuidedFilterFloat, WindowSumsOverOneRowStrips)
{
    const int ws = 2000, hs = 24, rs = 20, b = rs / 2;
    EXPECT_EQ(qelGuidedStripRows(40, 240, 4), 30); // limited to hs / 8
    // The divisor 2021 is ws + rs + 1. A strip that is not higher than the window falls back to
    // one row.
    const int strip = qelGuidedStripRows(ws, hs, rs);
    ASSERT_EQ(strip, 1); // 32768 / 2021 = 16 is not above rs
    const int stride = ws + 2 * b + 8;
    std::vector<uint8_t> padded(static_cast<size_t>(stride) * (hs + 2 * b + 2));
    // The origin lies b + 1 rows and columns inside the buffer. The window reaches b = 10 up and
    // left, so the mirrored border fits with one to spare.
    uint8_t* origin = padded.data() + static_cast<size_t>(b + 1) * stride + b + 1;
    std::mt19937 rng(2);
    for (int y = 0; y < hs; ++y) {
        for (int x = 0; x < ws; ++x) {
            origin[y * stride + x] = static_cast<uint8_t>(rng());
        }
    }
    // The border has to be filled after the image and before the sums, which read it through the
    // same origin.
    qelMirrorPadU8(origin, ws, hs, stride, b);
    std::vector<int32_t> sum(static_cast<size_t>(ws) * hs), sq(sum.size());
    ASSERT_EQ(qelBoxSumSquare(origin, ws, hs, stride, rs, sum.data(), sq.data(), strip), 0);
    // The sampled points take the corners, edges and middle, where windows cross a border or lie
    // inside.
    for (int y : {0, 11, 23}) {
        for (int x : {0, 1, 1000, 1999}) {
            long long s = 0, s2 = 0;
            // The window of 20 runs from -10 to 9, the same uneven split as in referenceFloat.
            for (int dy = -b; dy <= (rs - 1) / 2; ++dy) {
                for (int dx = -b; dx <= (rs - 1) / 2; ++dx) {
                    // The expected value comes from mirrored positions inside the image, so it
                    // does not depend on the padding and also checks it.
                    const int v = origin[mirror(y + dy, hs) * stride + mirror(x + dx, ws)];
                    s += v;
                    // A window holds at most 400 * 65025 = 26010000, well within the 32-bit sums.
                    s2 += v * v;
                }
            }
            EXPECT_EQ(sum[static_cast<size_t>(y) * ws + x], s) << x << "," << y;
            EXPECT_EQ(sq[static_cast<size_t>(y) * ws + x], s2) << x << "," << y;
        }
    }
}

} // namespace
