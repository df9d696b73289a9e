/*
 * Checks matrix border extension, scalar-to-element conversion and Sobel kernel building against
 * tables written out by hand. Small matrices are built from nested vectors, passed to the static
 * functions under test, and turned back into nested vectors so that one comparison covers shape
 * and content. Borders wider than the source are checked against a separate index function that
 * maps each destination position back to its source position. Refused calls are checked too, for
 * their status code or log text and for what they leave in the output.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "nocturnix/nocturnix_status.h"
#include "nocturnix/zorp_dis.h"
#include "support/log_capture.h"

namespace {

using zorp::Mat;
using Rows = std::vector<std::vector<int>>;
using R = zorpVariationalRefinementImpl;

// The column count comes from the first row, so the list needs at least one row and no row may be
// shorter than the first. Any type other than MAT_8U is written through int32_t, which suits only
// one-channel 32-bit integers.
Mat fromRows(const Rows& rows, int type = zorp::MAT_8U)
{
    Mat m(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), type);
    for (int r = 0; r < m.rows; ++r) {
        for (int c = 0; c < m.cols; ++c) {
            if (type == zorp::MAT_8U) {
                m.at<uint8_t>(r, c) = static_cast<uint8_t>(rows[r][c]);
            } else {
                m.at<int32_t>(r, c) = rows[r][c];
            }
        }
    }
    return m;
}

// Reads one uint8_t per column, so it fits only one-channel MAT_8U results. The tests with wider
// elements or more channels read through ptr or data instead.
Rows toRows(const Mat& m)
{
    Rows rows(m.rows, std::vector<int>(m.cols));
    for (int r = 0; r < m.rows; ++r) {
        for (int c = 0; c < m.cols; ++c) {
            rows[r][c] = m.at<uint8_t>(r, c);
        }
    }
    return rows;
}

// All twelve values differ, so a border cell taken from the wrong row or column changes the
// result.
const Rows kSource = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};

TEST(CopyMakeBorder, EveryModeOnAThreeByFourMatrix)
{
    // One row above, two below, two columns left, one right.
    const std::vector<int> a = {1, 1, 1, 2, 3, 4, 4}, b = {5, 5, 5, 6, 7, 8, 8}, c = {9, 9, 9, 10, 11, 12, 12};
    // Mode 2 mirrors with the edge element repeated: left of 1 2 3 4 come 2 1, and right of it
    // comes 4.
    const std::vector<int> ma = {2, 1, 1, 2, 3, 4, 4}, mb = {6, 5, 5, 6, 7, 8, 8}, mc = {10, 9, 9, 10, 11, 12, 12};
    // Mode 3 wraps around: the two cells on the left are the last two of the row, 3 4, and the
    // cell on the right is the first, 1.
    const std::vector<int> wa = {3, 4, 1, 2, 3, 4, 1}, wb = {7, 8, 5, 6, 7, 8, 5}, wc = {11, 12, 9, 10, 11, 12, 9};
    // Mode 4 mirrors around the edge element without repeating it: 3 2 on the left and 3 on the
    // right.
    const std::vector<int> ra = {3, 2, 1, 2, 3, 4, 3}, rb = {7, 6, 5, 6, 7, 8, 7}, rc = {11, 10, 9, 10, 11, 12, 11};
    const std::vector<int> k = {7, 7, 7, 7, 7, 7, 7};
    const struct {
        int mode;
        Rows want;
    } cases[] = {
        {0, {k, {7, 7, 1, 2, 3, 4, 7}, {7, 7, 5, 6, 7, 8, 7}, {7, 7, 9, 10, 11, 12, 7}, k, k}},
        {1, {a, a, b, c, c, c}},
        {2, {ma, ma, mb, mc, mc, mb}},
        {3, {wc, wa, wb, wc, wa, wb}},
        {4, {rb, ra, rb, rc, rb, ra}},
    };
    // One float is enough because the source has one channel. It is passed in every mode, but only
    // the table for mode 0 expects it in the border.
    const float seven = 7.0f;
    for (const auto& t : cases) {
        SCOPED_TRACE(t.mode);
        const Mat src = fromRows(kSource);
        Mat dst;
        R::copyMakeBorder(src, dst, 1, 2, 2, 1, t.mode, &seven);
        ASSERT_EQ(dst.rows, 6);
        ASSERT_EQ(dst.cols, 7);
        EXPECT_EQ(dst.type(), zorp::MAT_8U);
        EXPECT_EQ(toRows(dst), t.want);
    }
}

// The source index of p by the rules as written: the mirror by repeated reflection, the wrap
// by the remainder with the dividend's sign.
int ruleIndex(int p, int n, int mode)
{
    // A position inside the source maps to itself in every mode, so the rules below deal with
    // border positions only.
    if (p >= 0 && p < n) {
        return p;
    }
    if (mode == 1) {
        return p < 0 ? 0 : n - 1;
    }
    if (mode == 3) {
        if (p < 0) {
            // The remainder is zero or negative here, which keeps the index within 0..n-1. For p =
            // -8 and n = 3, -10 % 3 is -1 and the index is 2 - 1 = 1.
            p = n - 1 + (p - n + 1) % n;
        }
        return p >= n ? p % n : p;
    }
    // With one element and mode 4 the reflection below would swing between 1 and -1 forever, so
    // this case has to return first.
    if (n == 1) {
        return 0;
    }
    // m is 1 when the edge element is the mirror axis and 0 when it is repeated.
    const int m = mode == 4 ? 1 : 0;
    while (p < 0 || p >= n) {
        // A border wider than the source needs several reflections. For p = -8, n = 3 and mode 4
        // the steps are 8, -4, 4, 0; in mode 2 they are 7, -2, 1.
        p = p < 0 ? m - p - 1 : 2 * n - m - p - 1;
    }
    return p;
}

TEST(CopyMakeBorder, WideBordersAndMultiChannelElementsFollowTheIndexRules)
{
    // Borders wider than the source, 3-channel 32-bit elements.
    const int rows = 2, cols = 3, top = 5, bottom = 7, left = 8, right = 6;
    Mat src(rows, cols, zorp::makeMatType(zorp::MAT_32S, 3));
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols * 3; ++c) {
            // The value encodes its own origin: 1004 is row 1, pixel 1, channel 1. The expected
            // value below rebuilds the same number from the source indices.
            src.ptr<int32_t>(r)[c] = 1000 * r + c;
        }
    }
    // Mode 0 is left out because its border has no source index. The other modes need no value, so
    // null is passed.
    for (int mode = 1; mode <= 4; ++mode) {
        SCOPED_TRACE(mode);
        Mat dst;
        R::copyMakeBorder(src, dst, top, bottom, left, right, mode, nullptr);
        // The loops run over the size of dst, so an empty result would pass without a single
        // comparison if the size were not asserted first.
        ASSERT_EQ(dst.rows, rows + top + bottom);
        ASSERT_EQ(dst.cols, cols + left + right);
        for (int r = 0; r < dst.rows; ++r) {
            for (int c = 0; c < dst.cols; ++c) {
                const int sr = ruleIndex(r - top, rows, mode), sc = ruleIndex(c - left, cols, mode);
                for (int k = 0; k < 3; ++k) {
                    ASSERT_EQ(dst.ptr<int32_t>(r)[c * 3 + k], 1000 * sr + sc * 3 + k) << r << "," << c;
                }
            }
        }
    }
    // One pixel: every border position repeats it in the mirror modes.
    const Mat one = fromRows({{42}});
    for (int mode : {2, 4}) {
        Mat dst;
        R::copyMakeBorder(one, dst, 2, 3, 1, 4, mode, nullptr);
        // 1 + 2 + 3 rows and 1 + 1 + 4 columns make the result 6 x 6.
        EXPECT_EQ(toRows(dst), Rows(6, std::vector<int>(6, 42)));
    }
}

TEST(CopyMakeBorder, ConstantValuesConvertToTheDepth)
{
    // Values are cut toward zero and then wrap to the depth, without rounding or saturation: 300.7
    // becomes 300 and 300 - 256 = 44, -1.5 becomes -1 and then 255, and 12.9 becomes 12.
    const struct {
        float value;
        int want;
    } cases[] = {{300.7f, 44}, {-1.5f, 255}, {12.9f, 12}};
    for (const auto& t : cases) {
        Mat dst;
        R::copyMakeBorder(fromRows({{5}}), dst, 1, 1, 1, 1, 0, &t.value);
        EXPECT_EQ(toRows(dst), (Rows{{t.want, t.want, t.want}, {t.want, 5, t.want}, {t.want, t.want, t.want}}));
    }
    // A null value means zeros; a per-channel value fills each channel.
    Mat dst;
    R::copyMakeBorder(fromRows({{5}}), dst, 0, 0, 1, 0, 0, nullptr);
    EXPECT_EQ(toRows(dst), (Rows{{0, 5}}));
    Mat pair(1, 1, zorp::makeMatType(zorp::MAT_32F, 2));
    pair.setTo(1);
    const float values[2] = {-2.5f, 3.0f};
    // dst still holds the 1 x 2 byte result of the previous call, so this call also has to replace
    // its size and type.
    R::copyMakeBorder(pair, dst, 1, 0, 0, 1, 0, values);
    // Each row is two pixels of two channels. Row 0 is all border; row 1 starts with the source
    // pixel and ends with a border pixel.
    const float want[2][4] = {{-2.5f, 3.0f, -2.5f, 3.0f}, {1.0f, 1.0f, -2.5f, 3.0f}};
    for (int r = 0; r < 2; ++r) {
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(dst.ptr<float>(r)[i], want[r][i]);
        }
    }
    // Five channels: the value cannot be written, the border is zero.
    Mat wide(1, 1, zorp::makeMatType(zorp::MAT_8U, 5));
    wide.setTo(9);
    const float many[5] = {1, 2, 3, 4, 5};
    R::copyMakeBorder(wide, dst, 0, 0, 1, 0, 0, many);
    for (int i = 0; i < 10; ++i) {
        // The first five bytes are the border pixel on the left, the next five the source pixel.
        EXPECT_EQ(dst.data[i], i < 5 ? 0 : 9);
    }
}

TEST(CopyMakeBorder, TheDestinationMayBeTheSource)
{
    Mat m = fromRows(kSource);
    // Taken before the call and compared afterwards: extending m into itself must leave the
    // original values readable through this second Mat.
    Mat sharer = m;
    R::copyMakeBorder(m, m, 1, 1, 1, 1, 1, nullptr);
    ASSERT_EQ(m.rows, 5);
    // With one row added on top, row 2 is source row 1, with its end values 5 and 8 repeated.
    EXPECT_EQ(toRows(m)[2], (std::vector<int>{5, 5, 6, 7, 8, 8}));
    EXPECT_EQ(toRows(sharer), kSource);
}

TEST(CopyMakeBorder, UnknownModesNegativeBordersAndEmptySourcesLeaveAnEmptyDestination)
{
    const Mat src = fromRows(kSource);
    // The last number is the code expected in the printed line: 4 for an unknown mode, 3 for a
    // border that cannot be used. The final case has no negative border, but four columns plus
    // 0x7fffffff do not fit in an int.
    const struct {
        int top, bottom, left, right, mode;
        int code;
    } cases[] = {
        {1, 1, 1, 1, 5, 4}, {1, 1, 1, 1, -1, 4}, {-1, 0, 0, 0, 1, 3}, {0, -1, 0, 0, 2, 3},
        {0, 0, -2, 0, 3, 3}, {0, 0, 0, -1, 0, 3}, {0, 0, 0, 0x7fffffff, 4, 3},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.mode);
        // Starts non-empty, so that finding it empty afterwards proves the refused call cleared
        // it.
        Mat dst(2, 2, 0);
        testsupport::LogCapture logs;
        testing::internal::CaptureStdout();
        R::copyMakeBorder(src, dst, t.top, t.bottom, t.left, t.right, t.mode, nullptr);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(dst.empty());
        EXPECT_NE(out.find("src/dis/border_kernels "), std::string::npos) << out;
        EXPECT_NE(out.find(" ret=" + std::to_string(t.code) + "\n"), std::string::npos) << out;
        ASSERT_EQ(logs.lines().size(), 1u);
        EXPECT_EQ(logs.lines()[0].tag, "LOG_DBG");
    }
    Mat dst(2, 2, 0);
    // The capture only keeps the printed line out of the test output; its text is not compared
    // here.
    testing::internal::CaptureStdout();
    R::copyMakeBorder(Mat(), dst, 1, 1, 1, 1, 1, nullptr);
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(dst.empty());
}

TEST(ScalarToRawData, WritesOneElementAndRepeatsIt)
{
    float buf[12];
    const float rgb[3] = {1.5f, -2.0f, 3.25f};
    // The length counts single values, not pixels: 12 floats are four pixels of three channels.
    ASSERT_EQ(R::scalarToRawData(rgb, buf, zorp::makeMatType(zorp::MAT_32F, 3), 12), NOCTURNIX_OK);
    for (int i = 0; i < 12; ++i) {
        EXPECT_EQ(buf[i], rgb[i % 3]);
    }

    // Chosen so that narrow types wrap: 70000.9 is cut to 70000, which leaves 4464 in 16 bits, and
    // -2.9 is cut to -2.
    const float v[4] = {300.7f, -1.5f, 70000.9f, -2.9f};
    uint8_t u8[4];
    ASSERT_EQ(R::scalarToRawData(v, u8, zorp::makeMatType(zorp::MAT_8U, 2), 4), NOCTURNIX_OK);
    EXPECT_EQ(u8[0], 44);
    EXPECT_EQ(u8[1], 255);
    EXPECT_EQ(u8[2], 44);
    int8_t s8[1];
    ASSERT_EQ(R::scalarToRawData(v, s8, zorp::MAT_8S, 1), NOCTURNIX_OK);
    EXPECT_EQ(s8[0], 44);
    uint16_t u16[3];
    // The offset makes 70000.9 the first channel, the only one a one-channel type reads.
    ASSERT_EQ(R::scalarToRawData(v + 2, u16, zorp::MAT_16U, 3), NOCTURNIX_OK);
    EXPECT_EQ(u16[0], 70000 - 65536);
    EXPECT_EQ(u16[2], 70000 - 65536);
    int16_t s16[2];
    ASSERT_EQ(R::scalarToRawData(v + 3, s16, zorp::MAT_16S, 2), NOCTURNIX_OK);
    EXPECT_EQ(s16[1], -2);
    int32_t s32[4];
    ASSERT_EQ(R::scalarToRawData(v, s32, zorp::makeMatType(zorp::MAT_32S, 4), 4), NOCTURNIX_OK);
    EXPECT_EQ(s32[0], 300);
    EXPECT_EQ(s32[2], 70000);
    EXPECT_EQ(s32[3], -2);
    double f64[2];
    ASSERT_EQ(R::scalarToRawData(v, f64, zorp::MAT_64F, 2), NOCTURNIX_OK);
    EXPECT_EQ(f64[1], static_cast<double>(300.7f));

    // Fewer channel values than the type has: only those are written.
    uint8_t small[2] = {0, 0};
    ASSERT_EQ(R::scalarToRawData(rgb, small, zorp::makeMatType(zorp::MAT_8U, 3), 1), NOCTURNIX_OK);
    EXPECT_EQ(small[0], 1);
    EXPECT_EQ(small[1], 0);

    // Refusals: more than four channels, depth 7, null pointers, a length below 1.
    EXPECT_EQ(R::scalarToRawData(rgb, buf, zorp::makeMatType(zorp::MAT_32F, 5), 12), NOCTURNIX_ERR_UNSUPPORTED);
    EXPECT_EQ(R::scalarToRawData(rgb, buf, 7, 12), NOCTURNIX_ERR_UNSUPPORTED);
    EXPECT_EQ(R::scalarToRawData(nullptr, buf, 5, 12), NOCTURNIX_ERR_UNSUPPORTED);
    EXPECT_EQ(R::scalarToRawData(rgb, nullptr, 5, 12), NOCTURNIX_ERR_UNSUPPORTED);
    EXPECT_EQ(R::scalarToRawData(rgb, buf, 5, 0), NOCTURNIX_ERR_UNSUPPORTED);
    EXPECT_EQ(R::scalarToRawData(rgb, buf, 5, -3), NOCTURNIX_ERR_UNSUPPORTED);
}

TEST(SobelKernel1D, KnownCoefficients)
{
    // taps is the kernel length, and each expected vector has one more element, a trailing zero.
    // The order 1, aperture 5 row equals 1 3 3 1 differenced once: -1, 1-3, 3-3, 3-1, 1. Aperture
    // -1 selects the separate three-tap set with 3 10 3 as its smoothing part.
    const struct {
        int order, aperture, taps;
        std::vector<int> want;
    } cases[] = {
        {0, 1, 1, {1, 0}},
        {1, 1, 1, {-1, 0}},
        {0, 3, 3, {1, 2, 1, 0}},
        {1, 3, 3, {-1, 0, 1, 0}},
        {2, 3, 3, {1, -2, 1, 0}},
        {0, 5, 5, {1, 4, 6, 4, 1, 0}},
        {1, 5, 5, {-1, -2, 0, 2, 1, 0}},
        {2, 5, 5, {1, 0, -2, 0, 1, 0}},
        {0, 7, 7, {1, 6, 15, 20, 15, 6, 1, 0}},
        {1, 7, 7, {-1, -4, -5, 0, 5, 4, 1, 0}},
        {2, 7, 7, {1, 2, -1, -4, -1, 2, 1, 0}},
        {3, 7, 7, {-1, 0, 3, 0, -3, 0, 1, 0}},
        {0, -1, 3, {3, 10, 3, 0}},
        {1, -1, 3, {-1, 0, 1, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.order) + " " + std::to_string(c.aperture));
        // Longer than any result and filled with 99, so the comparison fails unless the call both
        // resizes the vector and overwrites it.
        std::vector<int> k = {99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
        ASSERT_EQ(R::calcSobelKernel1D(c.order, c.aperture, c.taps, k), NOCTURNIX_OK);
        EXPECT_EQ(k, c.want);
    }
    std::vector<int> k;
    EXPECT_EQ(R::calcSobelKernel1D(1, -1, 5, k), NOCTURNIX_ERR_UNSUPPORTED);
    // The vector is resized to taps + 1 even though the call is refused, so a caller cannot count
    // on its old content after an error.
    EXPECT_EQ(k.size(), 6u);
    EXPECT_EQ(R::calcSobelKernel1D(2, -1, 3, k), NOCTURNIX_ERR_UNSUPPORTED);
    EXPECT_EQ(R::calcSobelKernel1D(1, 3, 0, k), NOCTURNIX_ERR_UNSUPPORTED);
    EXPECT_EQ(R::calcSobelKernel1D(1, 3, -4, k), NOCTURNIX_ERR_UNSUPPORTED);
    EXPECT_EQ(R::calcSobelKernel1D(-1, 3, 3, k), NOCTURNIX_ERR_UNSUPPORTED);
}

// Reads elements as float, so the kernel must be one-channel MAT_32F.
std::vector<std::vector<float>> kernelRows(const Mat& k)
{
    std::vector<std::vector<float>> rows(k.rows, std::vector<float>(k.cols));
    for (int r = 0; r < k.rows; ++r) {
        for (int c = 0; c < k.cols; ++c) {
            rows[r][c] = k.at<float>(r, c);
        }
    }
    return rows;
}

TEST(SobelKernel2D, KnownKernelsAndRefusals)
{
    using K = std::vector<std::vector<float>>;
    // Each kernel is the order dy column times the order dx row: 1 2 1 down and -1 0 1 across give
    // the first case. Flip reverses the row order, which changes the sign for dy = 1 but leaves
    // the symmetric 1 -2 1 of dy = 2 as it was. With aperture 1 the derivative still takes three
    // taps while the other direction takes one, hence 1 x 3 and 3 x 1 results.
    const struct {
        int dx, dy, aperture, flip;
        K want;
    } cases[] = {
        {1, 0, 3, 0, {{-1, 0, 1}, {-2, 0, 2}, {-1, 0, 1}}},
        {0, 1, 3, 0, {{-1, -2, -1}, {0, 0, 0}, {1, 2, 1}}},
        {0, 1, 3, 1, {{1, 2, 1}, {0, 0, 0}, {-1, -2, -1}}},
        {1, 1, 3, 0, {{1, 0, -1}, {0, 0, 0}, {-1, 0, 1}}},
        {2, 0, 3, 0, {{1, -2, 1}, {2, -4, 2}, {1, -2, 1}}},
        {1, 0, -1, 0, {{-3, 0, 3}, {-10, 0, 10}, {-3, 0, 3}}},
        {0, 1, -1, 1, {{3, 10, 3}, {0, 0, 0}, {-3, -10, -3}}},
        {1, 0, 1, 0, {{-1, 0, 1}}},
        {2, 0, 1, 0, {{1, -2, 1}}},
        {0, 1, 1, 1, {{1}, {0}, {-1}}},
        {0, 2, 1, 1, {{1}, {-2}, {1}}},
        {1, 0, 5, 0,
         {{-1, -2, 0, 2, 1}, {-4, -8, 0, 8, 4}, {-6, -12, 0, 12, 6}, {-4, -8, 0, 8, 4}, {-1, -2, 0, 2, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy) + " aperture " + std::to_string(c.aperture));
        Mat k(1, 1, 0);
        ASSERT_EQ(R::calcSobelKernel2D(&k, c.dx, c.dy, c.aperture, c.flip), NOCTURNIX_OK);
        EXPECT_EQ(k.type(), zorp::MAT_32F);
        EXPECT_EQ(kernelRows(k), c.want);
    }
    // Covers apertures that are even, zero or negative other than -1, negative orders, two pairs
    // whose orders add up to 4, and a second derivative with aperture -1.
    const struct {
        int dx, dy, aperture;
    } refused[] = {{1, 0, 4}, {1, 0, 0}, {1, 0, -3}, {2, 2, 3}, {-1, 0, 3}, {0, -1, 3}, {3, 1, 7}, {2, 0, -1}};
    for (const auto& c : refused) {
        Mat k(1, 1, 0);
        EXPECT_EQ(R::calcSobelKernel2D(&k, c.dx, c.dy, c.aperture, 0), NOCTURNIX_ERR_UNSUPPORTED)
            << c.dx << "," << c.dy << " aperture " << c.aperture;
        // The Mat keeps its original type, so a refused call has not replaced it with a float
        // kernel.
        EXPECT_EQ(k.type(), 0);
    }
    EXPECT_EQ(R::calcSobelKernel2D(nullptr, 1, 0, 3, 0), NOCTURNIX_ERR_UNSUPPORTED);
}

} // namespace
