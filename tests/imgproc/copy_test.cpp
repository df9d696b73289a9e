/*
 * Checks that image copies move exactly the requested rows and bytes, and that unsuitable images
 * or bands are refused. The usual path is to create two images, give the source a byte pattern
 * with fill, copy, and compare row by row with rowEqual. Images made by qelCreateImage are freed
 * by the test, while the stride test uses its own vectors. Ordinary refusals are silent, but an
 * unsupported format leaves one log line.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imgproc/qel_copy.h"
#include "qelBase/qel_image_buffer.h"
#include "support/log_capture.h"

namespace {

// Byte c of row r is seed + r * 7 + c, cut to 8 bits. Neighbouring rows thus differ, and a row
// copied to the wrong place is noticed. Only rowBytes are written, so padding stays as it was.
void fill(const ZImage& img, int plane, int rows, int rowBytes, int seed)
{
    auto* p = static_cast<unsigned char*>(img.data[plane]);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < rowBytes; ++c) {
            p[r * img.stride[plane] + c] = static_cast<unsigned char>(seed + r * 7 + c);
        }
    }
}

// Each image's own stride locates the row, so the two may be padded differently.
bool rowEqual(const ZImage& a, const ZImage& b, int plane, int row, int rowBytes)
{
    return std::memcmp(static_cast<unsigned char*>(a.data[plane]) + row * a.stride[plane],
                       static_cast<unsigned char*>(b.data[plane]) + row * b.stride[plane], rowBytes) == 0;
}

TEST(CopyImage, Nv21BandRoundsToEvenRows)
{
    ZImage src = qelCreateImage(640, 480, 18);
    ZImage dst = qelCreateImage(640, 480, 18);
    fill(src, 0, 480, 640, 1);
    fill(src, 1, 240, 640, 2);
    std::memset(dst.data[0], 0, 640 * 480);
    std::memset(dst.data[1], 0, 640 * 240);
    // Both ends round up to even: 1 becomes 2 and 5 becomes 6, with the end excluded. That copies
    // luma rows 2-5 and, at half height, chroma rows 1-2.
    EXPECT_EQ(0, qelCopyImageRows(&dst, &src, 1, 5));
    for (int r = 0; r < 8; ++r) {
        EXPECT_EQ(r >= 2 && r <= 5, rowEqual(dst, src, 0, r, 640)) << "luma " << r;
    }
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(r == 1 || r == 2, rowEqual(dst, src, 1, r, 640)) << "chroma " << r;
    }
    qelFreeImage(&src);
    qelFreeImage(&dst);
}

TEST(CopyImage, DifferentStridesCopyRowLength)
{
    std::vector<unsigned char> a(2000 * 4, 0x11), b(2048 * 4, 0xee);
    ZImage src{24, 900, 4, {a.data()}, {2000}};
    ZImage dst{24, 900, 4, {b.data()}, {2048}};
    EXPECT_EQ(0, qelCopyImage(&dst, &src));
    for (int r = 0; r < 4; ++r) {
        // A row is 900 samples of 2 bytes, so byte 1799 is the last one copied. Byte 1800 must
        // keep 0xee, although the source stride of 2000 goes on with 0x11.
        EXPECT_EQ(0x11, b[r * 2048 + 1799]);
        EXPECT_EQ(0xee, b[r * 2048 + 1800]);
    }
}

TEST(CopyImage, ThreePlanes)
{
    ZImage src = qelCreateImage(6, 4, 19);
    ZImage dst = qelCreateImage(6, 4, 19);
    for (int p = 0; p < 3; ++p) {
        // Seeds 0, 10 and 20 make the planes differ, so swapped planes would fail.
        fill(src, p, 4, 6, 10 * p);
    }
    EXPECT_EQ(0, qelCopyImage(&dst, &src));
    for (int p = 0; p < 3; ++p) {
        for (int r = 0; r < 4; ++r) {
            EXPECT_TRUE(rowEqual(dst, src, p, r, 6));
        }
    }
    qelFreeImage(&src);
    qelFreeImage(&dst);
}

TEST(CopyImage, Refusals)
{
    testsupport::LogCapture logs;
    ZImage a = qelCreateImage(8, 4, 9);
    ZImage b = qelCreateImage(8, 4, 9);
    ZImage other = qelCreateImage(8, 6, 9);
    ZImage s16 = qelCreateImage(8, 4, 22);
    ZImage y444a = qelCreateImage(8, 4, 19);
    ZImage y444b = qelCreateImage(8, 4, 19);
    // This copies only the descriptor; the pixels are still those of y444b. The same holds for
    // shortChroma and noData, so these three are left out of the freeing loop at the end.
    ZImage missingPlane = y444b;
    missingPlane.data[2] = nullptr;
    ZImage nv21a = qelCreateImage(8, 4, 18);
    ZImage nv21b = qelCreateImage(8, 4, 18);
    ZImage shortChroma = nv21b;
    // A chroma row of this 8-pixel-wide image needs 8 bytes, so 7 is one too few.
    shortChroma.stride[1] = 7;
    ZImage noData = b;
    noData.data[0] = nullptr;
    struct Case {
        const char* what;
        ZImage* dst;
        const ZImage* src;
        int rowStart;
        int rowEnd;
        int code;
    };
    const Case cases[] = {
        {"null dst", nullptr, &a, 0, 4, 3},
        {"null data", &noData, &a, 0, 4, 3},
        {"rowEnd past source", &b, &a, 0, 5, 3},
        {"negative rowStart", &b, &a, -1, 4, 3},
        {"different height", &other, &a, 0, 4, 3},
        {"different format", &s16, &a, 0, 4, 3},
        {"missing third plane", &missingPlane, &y444a, 0, 4, 3},
        {"chroma stride short", &shortChroma, &nv21a, 0, 4, 3},
        {"empty band", &b, &a, 3, 3, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.code, qelCopyImageRows(c.dst, c.src, c.rowStart, c.rowEnd)) << c.what;
    }
    EXPECT_TRUE(logs.lines().empty());

    ZImage nv12a = qelCreateImage(8, 4, 17);
    ZImage nv12b = qelCreateImage(8, 4, 17);
    // Standard output is captured and discarded to keep the expected error out of the test's own
    // output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(4, qelCopyImage(&nv12b, &nv12a));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(1u, logs.lines().size());
    EXPECT_NE(std::string::npos, logs.lines()[0].msg.find("src/imgproc/qel_copy "));
    EXPECT_NE(std::string::npos, logs.lines()[0].msg.find(" ret=4\n"));
    for (ZImage* img : {&a, &b, &other, &s16, &y444a, &y444b, &nv21a, &nv21b, &nv12a, &nv12b}) {
        qelFreeImage(img);
    }
}

} // namespace
