/*
 * Pins down the format table and the checks that decide whether an image descriptor may be used.
 * The image helper builds descriptors over one small shared buffer, and the tests vary size,
 * stride and planes to find where acceptance ends. The last test runs the pair macros over good
 * and bad descriptors while capturing the log, because a failure must report the line of the
 * caller.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "qelBase/qel_image.h"
#include "support/log_capture.h"

namespace {

// Descriptors claim far more than these 64 bytes, such as 100 x 100, so the checks under test must
// not read pixels through the pointers.
unsigned char gPixels[64];

// Strides are in bytes. Just the first `planes` pointers are set and the others stay null, which
// is how the cases below make a missing plane.
ZImage image(uint32_t format, int w, int h, int s0, int s1 = 0, int s2 = 0, int planes = 1)
{
    ZImage img;
    std::memset(&img, 0, sizeof(img));
    img.dataType = format;
    img.width = w;
    img.height = h;
    img.stride[0] = s0;
    img.stride[1] = s1;
    img.stride[2] = s2;
    for (int p = 0; p < planes; ++p) {
        img.data[p] = gPixels;
    }
    return img;
}

TEST(FormatTable, BytesPerPixelAndSizeFactor)
{
    struct Case {
        uint32_t code;
        int bpp;
        // Twice the ratio of total samples to width * height, which keeps 1.5 a whole number. Code
        // 18 at 640 x 480 gives 640 * 480 * 1 * 3 / 2 = 460800 bytes.
        int factorTwice;
    };
    const Case cases[] = {
        {9, 1, 2},  {1, 3, 2},  {2, 3, 2},     {33, 3, 2},  {4, 4, 2},     {7, 4, 2},  {43, 4, 2},
        {21, 4, 2}, {25, 4, 2}, {22, 2, 2},    {24, 2, 2},  {41, 2, 2},    {44, 2, 2}, {12289, 2, 2},
        {26, 8, 2}, {36, 8, 2}, {52, 8, 2},    {16387, 8, 2}, {54, 6, 2},  {38, 12, 2}, {45, 12, 2},
        {39, 16, 2}, {17, 1, 3}, {18, 1, 3},   {8193, 2, 3}, {8194, 2, 3}, {11, 2, 3}, {40, 4, 3},
        {8, 1, 3},  {20, 1, 3}, {19, 1, 6},    {34, 1, 6},  {37, 4, 6},    {50, 1, 4}, {0, 1, 2},
        {12, 1, 2}, {99, 1, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.bpp, qel::formatInfo(c.code).bytesPerPixel) << c.code;
        EXPECT_EQ(c.factorTwice, qel::formatInfo(c.code).sizeFactorTwice) << c.code;
    }
}

TEST(CheckImage, SizeLimits)
{
    static unsigned char big[1];
    ZImage img = image(9, 32760, 32760, 32760);
    img.data[0] = big;
    EXPECT_TRUE(qelCheckImage(&img));
    // The stride of 40000 covers each of these widths, so the size limit alone causes the refusal.
    // 32760 is the largest side accepted.
    for (auto [w, h] : {std::pair{32761, 10}, {10, 32761}, {0, 10}, {10, 0}, {-1, 10}, {10, -5}}) {
        ZImage bad = image(9, w, h, 40000);
        EXPECT_FALSE(qelCheckImage(&bad)) << w << "x" << h;
    }
    EXPECT_FALSE(qelCheckImage(nullptr));
}

TEST(CheckImage, PlaneRules)
{
    struct Case {
        const char* what;
        ZImage img;
        bool ok;
    };
    // A stride of 4 * 8 = 32 is long enough, leaving the null pointer as the sole reason to
    // refuse.
    ZImage nullData = image(52, 4, 4, 32);
    nullData.data[0] = nullptr;
    ZImage nv21Missing = image(18, 4, 4, 4, 4, 0, 1);
    // Short strides miss by one byte: 16387 needs 4 * 8 = 32 and gets 31, and 8194 needs 4 * 2 = 8
    // for chroma and gets 7. Format 8 at width 10 needs 5 bytes in each chroma row. Codes 37 and
    // 50 pass with no planes or strides at all.
    const Case cases[] = {
        {"gray", image(9, 10, 4, 10), true},
        {"gray short stride", image(9, 10, 4, 9), false},
        {"nv21 odd width", image(18, 101, 100, 101, 101, 0, 2), false},
        {"nv21 odd height", image(18, 100, 101, 100, 100, 0, 2), false},
        {"nv21 even", image(18, 100, 100, 100, 100, 0, 2), true},
        {"nv21 no chroma", nv21Missing, false},
        {"8194 chroma stride", image(8194, 4, 4, 8, 7, 0, 2), false},
        {"52 null data", nullData, false},
        {"16387 short", image(16387, 4, 2, 31), false},
        {"16387 ok", image(16387, 4, 2, 32), true},
        {"format 8 strides 10 5 5", image(8, 10, 6, 10, 5, 5, 3), true},
        {"format 8 strides 10 4 5", image(8, 10, 6, 10, 4, 5, 3), false},
        {"19 full planes", image(19, 3, 3, 3, 3, 3, 3), true},
        {"19 missing plane 2", image(19, 3, 3, 3, 3, 3, 2), false},
        {"size only code without planes", image(37, 3, 3, 0, 0, 0, 0), true},
        {"50 without planes", image(50, 3, 3, 0, 0, 0, 0), true},
        // 3 x u16 and the 2-byte code are laid out as one-plane images, so they are checked as such.
        {"54 null planes", image(54, 3, 3, 18, 0, 0, 0), false},
        {"55 ok", image(55, 3, 3, 18), true},
        {"12289 short stride", image(12289, 3, 3, 5), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.ok, qelCheckImage(&c.img)) << c.what;
    }
}

// A band covers rowStart up to but not including rowEnd, so 9 to 10 is the last row of ten. Empty
// bands are refused, as are bands reaching outside the image.
TEST(CheckImage, RowBand)
{
    EXPECT_TRUE(qelCheckRowBand(0, 10, 10));
    EXPECT_TRUE(qelCheckRowBand(9, 10, 10));
    EXPECT_FALSE(qelCheckRowBand(3, 3, 10));
    EXPECT_FALSE(qelCheckRowBand(-1, 3, 10));
    EXPECT_FALSE(qelCheckRowBand(0, 11, 10));
}

// The pair checks fail with 3 and one line naming the calling file and line; success is silent.
TEST(CheckImage, PairChecksLogTheCallersLine)
{
    const ZImage good = image(9, 8, 8, 8);
    const ZImage bad = image(9, 8, 8, 7);
    struct Case {
        const char* what;
        const ZImage* src;
        const ZImage* dst;
        int rowStart;
        int rowEnd;
        int expected;
    };
    const Case cases[] = {
        {"both fine", &good, &good, 0, 8, 0},
        {"bad source", &bad, &good, 0, 8, 3},
        {"null destination", &good, nullptr, 0, 8, 3},
        {"both bad", &bad, &bad, 0, 8, 3},
        {"band past the destination", &good, &good, 0, 9, 3},
        {"empty band", &good, &good, 4, 4, 3},
    };
    // The log names the file without its extension, followed by the line and the result.
    const auto lineText = [](int line) {
        return "tests/qelBase/image_check_test " + std::to_string(line) + " ret=3\n";
    };
    for (const Case& c : cases) {
        testsupport::LogCapture capture;
        // The macro call has to stay directly below this statement, since the expected line is
        // computed as one further down. Anything inserted between them breaks the match.
        const int bandLine = __LINE__ + 1;
        EXPECT_EQ(c.expected, QEL_CHECK_IMAGES_BAND(c.src, c.dst, c.rowStart, c.rowEnd)) << c.what;
        EXPECT_EQ(c.expected == 0 ? 0 : 1, capture.count(lineText(bandLine))) << c.what;
        // Counting all lines as well catches a second message, for example when both images are
        // bad.
        EXPECT_EQ(c.expected == 0 ? 0u : 1u, capture.lines().size()) << c.what;
    }
    // Without the band the same descriptors decide alone.
    for (const Case& c : cases) {
        testsupport::LogCapture capture;
        // The expectation is worked out again because the two band cases hold good descriptors and
        // must now succeed.
        const int expected = qelCheckImage(c.src) && qelCheckImage(c.dst) ? 0 : 3;
        const int pairLine = __LINE__ + 1;
        EXPECT_EQ(expected, QEL_CHECK_IMAGES(c.src, c.dst)) << c.what;
        EXPECT_EQ(expected == 0 ? 0 : 1, capture.count(lineText(pairLine))) << c.what;
        EXPECT_EQ(expected == 0 ? 0u : 1u, capture.lines().size()) << c.what;
    }
}

} // namespace
