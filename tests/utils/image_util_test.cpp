/*
 * Checks image copying between formats, subtraction, reflected padding and text drawing on small
 * images. Destinations are often pre-filled with 0xEE, so a write outside the expected area, row
 * padding included, changes a byte and fails the test. Most refusals are checked by their error
 * code, by exactly one captured log message and by pixels left as they were. Expected pixels come
 * from formulas over x and y or from small tables written by hand.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "support/log_capture.h"
#include "support/test_image.h"
#include "threading/worker_pool.h"
#include "utils/image_util.h"

namespace {

using testsupport::TestImage;

// An image of the fixture: a first plane of `stride0` bytes per row and, with `stride1`, a second
// plane of height / 2 rows (one row for a one-row image), every byte `fill`.
TestImage makeImage(uint32_t format, int w, int h, int stride0, int stride1 = 0, uint8_t fill = 0)
{
    std::vector<int> strides{stride0};
    // A height of zero or less gives a plane with no rows instead of a negative size.
    std::vector<int> rows{h > 0 ? h : 0};
    if (stride1 > 0) {
        strides.push_back(stride1);
        rows.push_back(h > 1 ? h / 2 : 1);
    }
    return TestImage::withPlanes(format, w, h, strides, rows, fill);
}

// Byte i of plane p becomes seed + 7 i + 31 p.
void pattern(TestImage& image, uint8_t seed)
{
    for (int p = 0; p < image.planeCount(); ++p) {
        std::vector<uint8_t>& bytes = image.bytes(p);
        for (size_t i = 0; i < bytes.size(); ++i) {
            // The sum wraps at 256. Because 7 is odd, values in a plane repeat only after 256
            // bytes, so a shifted row is noticed. With seed 11, plane 0 starts at 11 and plane 1
            // at 42, so swapped planes are noticed too.
            bytes[i] = static_cast<uint8_t>(seed + 7 * i + 31 * p);
        }
    }
}

// Bytes [0, rowBytes) of each of `rows` rows of a plane equal the source's, the rest keep `fill`.
void expectPlaneCopied(const TestImage& dst, const TestImage& src, int p, int rows, int rowBytes, uint8_t fill, const char* what)
{
    const int ds = dst.image.stride[p];
    const int ss = src.image.stride[p];
    for (size_t i = 0; i < dst.bytes(p).size(); ++i) {
        // Turns a byte offset into row and column: with a stride of 12, byte 14 is row 1, column
        // 2.
        const int r = static_cast<int>(i / ds);
        const int c = static_cast<int>(i % ds);
        // With rows = 0 this is never true, so the whole plane must still hold fill. The refusal
        // tests use the helper that way.
        if (r < rows && c < rowBytes) {
            ASSERT_EQ(src.bytes(p)[static_cast<size_t>(r) * ss + c], dst.bytes(p)[i]) << what << " plane " << p;
        } else {
            ASSERT_EQ(fill, dst.bytes(p)[i]) << what << " plane " << p << " byte " << i;
        }
    }
}

TEST(CopyImageByFormat, FormatPairTable)
{
    struct Case {
        const char* what;
        uint32_t srcFormat, dstFormat;
        int bpp;   // bytes per pixel of the source
        int h;
        // Whether the second plane is expected to be copied.
        bool chroma;
        // Whether both images get a second plane. With chroma false it is there to show that the
        // copy leaves it alone.
        bool twoPlanes;
    };
    const Case cases[] = {
        {"gray to gray", 9, 9, 1, 4, false, false},
        {"gray into a 4:2:0 image copies only the luma", 9, 18, 1, 4, false, true},
        {"16-bit 4:2:0 to u16 keeps the luma", 8194, 24, 2, 4, false, true},
        {"16-bit 4:2:0 to s16 keeps the luma", 10, 22, 2, 4, false, true},
        {"16-bit 4:2:0 copies both planes", 8194, 8194, 2, 4, true, true},
        {"16-bit 4:2:0 V first", 11, 11, 2, 6, true, true},
        {"16-bit 4:2:0 of height 1 copies the luma row", 8193, 8193, 2, 1, false, true},
        {"NV21 to gray keeps the luma", 18, 9, 1, 4, false, true},
        {"NV21 copies both planes", 18, 18, 1, 4, true, true},
        {"NV12 copies both planes", 17, 17, 1, 6, true, true},
        {"NV21 of height 1 copies the luma row", 18, 18, 1, 1, false, true},
        {"s16", 22, 22, 2, 3, false, false},
        {"u16", 24, 24, 2, 3, false, false},
        {"float", 25, 25, 4, 3, false, false},
    };
    const int w = 6;
    for (const Case& c : cases) {
        const int rowBytes = w * c.bpp;
        // The four strides differ, so using one image's stride for the other would misplace every
        // row after the first. At 2 bytes per pixel a row is 12 bytes and the strides are 16 and
        // 14 here, 18 and 20 in the destination.
        TestImage src = makeImage(c.srcFormat, w, c.h, rowBytes + 4, c.twoPlanes ? rowBytes + 2 : 0);
        pattern(src, 11);
        TestImage dst = makeImage(c.dstFormat, w, c.h, rowBytes + 6, c.twoPlanes ? rowBytes + 8 : 0, 0xEE);
        testsupport::LogCapture logs;
        ASSERT_EQ(0, copyImageByFormat(&dst.image, &src.image)) << c.what;
        EXPECT_TRUE(logs.messages().empty()) << c.what;
        // The destination keeps its own format, even where the source has another one.
        EXPECT_EQ(c.dstFormat, dst.image.dataType) << c.what;
        expectPlaneCopied(dst, src, 0, c.h, rowBytes, 0xEE, c.what);
        if (c.twoPlanes) {
            // Four rows of luma go with two rows of chroma. Where no chroma is expected, 0 rows
            // means the plane must be all 0xEE.
            expectPlaneCopied(dst, src, 1, c.chroma ? c.h / 2 : 0, rowBytes, 0xEE, c.what);
        }
    }
}

TEST(CopyImageByFormat, GrayWidensIntoSixteenBits)
{
    for (uint32_t dstFormat : {24u, 22u}) {
        TestImage src = makeImage(9, 5, 3, 8);
        pattern(src, 200);
        // Values above 127 reveal a sign extension: 200 would arrive as 0xFFC8 instead of 200.
        src.bytes(0)[0] = 200;
        src.bytes(0)[8 + 1] = 255;
        TestImage dst = makeImage(dstFormat, 5, 3, 14, 0, 0xEE);
        ASSERT_EQ(0, copyImageByFormat(&dst.image, &src.image));
        EXPECT_EQ(200, dst.at<uint16_t>(0, 0));
        EXPECT_EQ(255, dst.at<uint16_t>(1, 1));
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                EXPECT_EQ(src.bytes(0)[y * 8 + x], dst.at<uint16_t>(x, y));
            }
            // The stride of 14 bytes holds 7 samples and the row uses 5, so sample 5 is the first
            // one of the padding.
            EXPECT_EQ(0xEEEE, dst.at<uint16_t>(5, y)) << "row padding";
        }
    }
}

TEST(CopyImageByFormat, RefusesUnsupportedSourceAndEmptyDestination)
{
    TestImage src = makeImage(41, 4, 4, 8);
    pattern(src, 3);
    TestImage dst = makeImage(41, 4, 4, 8, 0, 0xEE);
    testsupport::LogCapture logs;
    EXPECT_EQ(4, copyImageByFormat(&dst.image, &src.image));
    ASSERT_EQ(1u, logs.messages().size());
    // The line number between the two matched pieces is left open, so the check survives edits
    // that move the failing line.
    EXPECT_NE(std::string::npos, logs.messages()[0].find("check_error: file(image_util), line("));
    EXPECT_NE(std::string::npos, logs.messages()[0].find("), errorcode(4)\n"));
    expectPlaneCopied(dst, src, 0, 0, 0, 0xEE, "unsupported");

    logs.clear();
    TestImage gray = makeImage(9, 4, 4, 4);
    TestImage empty = makeImage(9, 4, 0, 4, 0, 0xEE);
    empty.image.height = 0;
    // A destination without rows is a success with nothing to do, not an error, so nothing is
    // logged although the source has 4 rows.
    EXPECT_EQ(0, copyImageByFormat(&empty.image, &gray.image));
    EXPECT_TRUE(logs.messages().empty());
}

// The copy is the bypass path of the exported Process: caller frames are checked first.
TEST(CopyImageByFormat, RefusesMissingPlanesAndShortStrides)
{
    struct Case {
        const char* what;
        uint32_t srcFormat, dstFormat;
        // Damages one field of an otherwise valid pair. A null pointer here stands for the case
        // that passes no source image at all.
        void (*spoil)(ZImage& src, ZImage& dst);
    };
    // The short strides are mostly one byte too small: six 16-bit pixels need 12 bytes and get 11,
    // six chroma bytes get 5. In the float case the stride of 6 would suit gray pixels, but the
    // rows copied are 24 bytes.
    const Case cases[] = {
        {"source plane 0 null", 18, 18, [](ZImage& s, ZImage&) { s.data[0] = nullptr; }},
        {"destination plane 0 null", 24, 24, [](ZImage&, ZImage& d) { d.data[0] = nullptr; }},
        {"source chroma null", 18, 18, [](ZImage& s, ZImage&) { s.data[1] = nullptr; }},
        {"destination chroma null", 8194, 8194, [](ZImage&, ZImage& d) { d.data[1] = nullptr; }},
        {"source stride short", 24, 24, [](ZImage& s, ZImage&) { s.stride[0] = 2 * 6 - 1; }},
        {"destination stride short", 8194, 8194, [](ZImage&, ZImage& d) { d.stride[0] = 2 * 6 - 1; }},
        {"chroma stride short", 18, 18, [](ZImage& s, ZImage&) { s.stride[1] = 5; }},
        {"widening into a short stride", 9, 24, [](ZImage&, ZImage& d) { d.stride[0] = 11; }},
        {"widening from a null plane", 9, 22, [](ZImage& s, ZImage&) { s.data[0] = nullptr; }},
        {"source with fewer rows", 22, 22, [](ZImage& s, ZImage&) { s.height = 3; }},
        {"float rows into a gray stride", 25, 9, [](ZImage&, ZImage& d) { d.stride[0] = 6; }},
        {"null source", 24, 24, nullptr},
    };
    for (const Case& c : cases) {
        // A stride of 24 holds six pixels of every format in the table, float included, so only
        // the spoiled field can cause the refusal.
        TestImage src = makeImage(c.srcFormat, 6, 4, 24, 24);
        pattern(src, 5);
        TestImage dst = makeImage(c.dstFormat, 6, 4, 24, 24, 0xEE);
        ZImage* srcArg = &src.image;
        if (c.spoil != nullptr) {
            c.spoil(src.image, dst.image);
        } else {
            srcArg = nullptr;
        }
        testsupport::LogCapture logs;
        EXPECT_EQ(3, copyImageByFormat(&dst.image, srcArg)) << c.what;
        ASSERT_EQ(1u, logs.messages().size()) << c.what;
        EXPECT_NE(std::string::npos, logs.messages()[0].find("), errorcode(3)\n")) << c.what;
        expectPlaneCopied(dst, src, 0, 0, 0, 0xEE, c.what);
        // Both planes are checked because a fault in the chroma must be found before the luma is
        // written; otherwise the caller would be left with half a copy.
        expectPlaneCopied(dst, src, 1, 0, 0, 0xEE, c.what);
    }
    // A destination stride that holds the source's bytes per pixel is accepted.
    TestImage src = makeImage(25, 6, 4, 24);
    pattern(src, 9);
    TestImage dst = makeImage(9, 6, 4, 24, 0, 0xEE);
    EXPECT_EQ(0, copyImageByFormat(&dst.image, &src.image));
    // The copy moves rows at the source's 4 bytes per pixel, so all 24 bytes of a row arrive
    // although the destination is marked as gray.
    expectPlaneCopied(dst, src, 0, 4, 24, 0xEE, "float into gray");
}

// A 16-bit image of the fixture with rows of `strideElems` samples, zero-filled.
struct S16 : testsupport::TypedImage<int16_t> {
    // The base takes the padding in samples, so strideElems must be at least w: a width of 64 with
    // 69 samples per row passes 5.
    S16(uint32_t format, int w, int h, int strideElems) : TypedImage(format, w, h, strideElems - w) {}
};

TEST(SubtractImage, WrapsAround)
{
    struct Case {
        int16_t a, b, out;
    };
    // Results wrap modulo 65536 and do not saturate: -32768 - 1 is -32769, which becomes 32767.
    const Case cases[] = {{100, 200, -100}, {-32768, 1, 32767}, {32767, -1, -32768}, {-5, -5, 0}};
    for (const Case& c : cases) {
        S16 a(22, 1, 1, 1), b(22, 1, 1, 1);
        a.at(0, 0) = c.a;
        b.at(0, 0) = c.b;
        EXPECT_EQ(0, subtractImage(&a.image, &b.image));
        EXPECT_EQ(c.out, a.at(0, 0)) << c.a << " - " << c.b;
        // The result goes into the first image; the second is only read.
        EXPECT_EQ(c.b, b.at(0, 0));
    }
}

TEST(SubtractImage, RefusesAnUnsignedSubtrahend)
{
    S16 a(22, 4, 2, 4), b(24, 4, 2, 4);
    std::fill(a.pixels().begin(), a.pixels().end(), 100);
    std::fill(b.pixels().begin(), b.pixels().end(), 7);
    testsupport::LogCapture logs;
    EXPECT_EQ(4, subtractImage(&a.image, &b.image));
    ASSERT_EQ(1u, logs.messages().size());
    EXPECT_NE(std::string::npos, logs.messages()[0].find("check_error: file(image_util), line("));
    EXPECT_NE(std::string::npos, logs.messages()[0].find("errorcode(4)\n"));
    // The format is checked before any pixel is changed: a late check would leave samples of 93.
    for (int16_t v : a.pixels()) {
        EXPECT_EQ(100, v);
    }
    // a's own format is not examined.
    S16 u(24, 4, 2, 4), s(22, 4, 2, 4);
    std::fill(u.pixels().begin(), u.pixels().end(), 9);
    std::fill(s.pixels().begin(), s.pixels().end(), 4);
    EXPECT_EQ(0, subtractImage(&u.image, &s.image));
    EXPECT_EQ(5, u.at(3, 1));
}

// Tiles of 8 rows on a four-worker pool, each image addressed with its own stride; only
// b's width and height are subtracted.
TEST(SubtractImage, WholeImageOnTheSharedPool)
{
    // One worker covers the serial path and four the pooled one; both must give the same pixels.
    for (size_t workers : {1u, 4u}) {
        recreateWorkerPool(sharedWorkerPool(), workers);
        // 45 rows make five full tiles and a last one of 5 rows, so the shortened tile is covered.
        const int w = 64, h = 45;
        S16 a(22, w, h, w + 5), b(22, w, h, w + 2);
        for (int y = 0; y < h; ++y) {
            // The loop runs past the width to fill the padding as well, so the check below can
            // tell that those columns were not subtracted.
            for (int x = 0; x < w + 5; ++x) {
                a.at(x, y) = static_cast<int16_t>(1000 * y - 37 * x);
            }
            for (int x = 0; x < w + 2; ++x) {
                b.at(x, y) = static_cast<int16_t>(30000 - 11 * x * y);
            }
        }
        // The order is the reverse of subtractImage: the image to subtract comes first and the one
        // that is updated second.
        subtractImageS16(&b.image, &a.image);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w + 5; ++x) {
                // Computed in int and narrowed only in the comparison. Wrapping subtraction gives
                // the same low 16 bits either way, even where 1000 * y no longer fits 16 bits.
                const int expected = x < w ? 1000 * y - 37 * x - (30000 - 11 * x * y) : 1000 * y - 37 * x;
                ASSERT_EQ(static_cast<int16_t>(expected), a.at(x, y)) << workers << " workers " << x << "," << y;
            }
        }
    }
    // Leaves a pool of one worker, which has no threads, for the tests that follow.
    recreateWorkerPool(sharedWorkerPool(), 1);
}

// Reflect-101 index of the padded image.
int reflect(int i, int n)
{
    // The edge pixel itself is not repeated: for n = 4, index -1 maps to 1 and index 4 to 2 * 3 -
    // 4 = 2. One reflection is enough only while the border is smaller than n.
    if (i < 0) {
        return -i;
    }
    return i > n - 1 ? 2 * (n - 1) - i : i;
}

TEST(PadImageReflect, RowOfFour)
{
    TestImage src = makeImage(22, 4, 1, 8);
    for (int x = 0; x < 4; ++x) {
        src.at<uint16_t>(x, 0) = static_cast<uint16_t>(x + 1);
    }
    TestImage dst = makeImage(22, 10, 1, 24, 0, 0xEE);
    // The pairs are {left, top} and {right, bottom}. A border of 3 is the widest for a width of 4
    // and reaches the far end of the row on both sides.
    ASSERT_EQ(0, padImageReflect(&dst.image, &src.image, {3, 0}, {3, 0}));
    const uint16_t expected[10] = {4, 3, 2, 1, 2, 3, 4, 3, 2, 1};
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(expected[x], dst.at<uint16_t>(x, 0)) << x;
    }
    // The row has room for 12 samples; the first one past the ten pixels must stay as it was.
    EXPECT_EQ(0xEEEE, dst.at<uint16_t>(10, 0));
}

TEST(PadImageReflect, AllFourBorders)
{
    for (uint32_t format : {22u, 24u}) {
        // Four different borders, so swapping two sides gives wrong pixels.
        const int w = 5, h = 4, l = 2, t = 3, r = 4, b = 1;
        TestImage src = makeImage(format, w, h, 2 * w + 6);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // The offset makes the samples of format 22 negative when read as signed;
                // comparing them as unsigned shows that the bits are copied unchanged.
                src.at<uint16_t>(x, y) = static_cast<uint16_t>(100 * y + x + (format == 22 ? 0xF000 : 0));
            }
        }
        const int W = l + w + r, H = t + h + b;
        TestImage dst = makeImage(format, W, H, 2 * W + 4, 0, 0xEE);
        ASSERT_EQ(0, padImageReflect(&dst.image, &src.image, {l, t}, {r, b}));
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                // The corner (0, 0) reads source x = reflect(-2, 5) = 2 and y = reflect(-3, 4) =
                // 3, so it holds 302 plus the offset.
                EXPECT_EQ(src.at<uint16_t>(reflect(x - l, w), reflect(y - t, h)), dst.at<uint16_t>(x, y)) << x << "," << y;
            }
        }
    }
}

TEST(PadImageReflect, Refusals)
{
    struct Case {
        const char* what;
        uint32_t format;
        int l, t, r, b;
    };
    // A border must be smaller than the side it mirrors. For a width of 4, a left border of 4
    // would start at index -4, which reflects to 4, one past the last pixel.
    const Case cases[] = {
        {"gray source", 9, 1, 1, 1, 1},         {"float source", 25, 1, 1, 1, 1},
        {"left equal to the width", 22, 4, 0, 0, 0}, {"right above the width", 24, 0, 0, 5, 0},
        {"top equal to the height", 22, 0, 3, 0, 0}, {"bottom equal to the height", 24, 0, 0, 0, 3},
        {"negative border", 22, -1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        TestImage src = makeImage(c.format, 4, 3, 16);
        TestImage dst = makeImage(c.format, 16, 12, 40, 0, 0xEE);
        testsupport::LogCapture logs;
        EXPECT_EQ(4, padImageReflect(&dst.image, &src.image, {c.l, c.t}, {c.r, c.b})) << c.what;
        ASSERT_EQ(1u, logs.messages().size()) << c.what;
        EXPECT_NE(std::string::npos, logs.messages()[0].find("errorcode(4)\n")) << c.what;
        expectPlaneCopied(dst, src, 0, 0, 0, 0xEE, c.what);
    }
    // The widest borders the interior allows.
    TestImage src = makeImage(22, 4, 3, 8);
    TestImage dst = makeImage(22, 10, 7, 20);
    // One less than each side, 3 of 4 and 2 of 3, is still accepted; the destination is 3 + 4 + 3
    // by 2 + 3 + 2.
    EXPECT_EQ(0, padImageReflect(&dst.image, &src.image, {3, 2}, {3, 2}));
}

// The 'A' glyph as drawn: rows 0 to 15 of the cell.
const char* const kGlyphA[16] = {
    "........", "........", "........", "...#....", "..#.#...", ".#...#..", "#.....#.", "#.....#.",
    "#######.", "#.....#.", "#.....#.", "#.....#.", "#.....#.", "........", "........", "........",
};

TEST(DrawString, LetterCellAtTheCentre)
{
    TestImage image = makeImage(24, 64, 32, 2 * 64 + 8, 0, 0xEE);
    drawString("A", &image.image, 10);
    for (int y = 0; y < 32; ++y) {
        // Goes up to 68, the samples in a stride of 136 bytes, so the row padding is checked too.
        for (int x = 0; x < 68; ++x) {
            // The 8 x 16 cell has its top left corner at the centre of the image, (64 / 2, 32 /
            // 2).
            const bool inCell = y >= 16 && x >= 32 && x < 40;
            uint16_t expected = 0xEEEE;
            if (inCell) {
                // The background of the cell is written as 0, not left as it was. Ink is the
                // largest 10-bit value, 1023.
                expected = kGlyphA[y - 16][x - 32] == '#' ? 1023 : 0;
            }
            ASSERT_EQ(expected, image.at<uint16_t>(x, y)) << x << "," << y;
        }
    }
}

TEST(DrawString, BlankCellsAndNextPositions)
{
    // A control character, the space, code 127 and a code above 127 all draw a blank cell.
    TestImage image = makeImage(24, 96, 32, 192, 0, 0xEE);
    // The literal is split before the A because a hex escape takes every hex digit that follows,
    // and A is one.
    drawString("\x01 \x7f\xc3" "A", &image.image, 10);
    for (int i = 0; i < 4; ++i) {
        for (int y = 16; y < 32; ++y) {
            for (int x = 48 + 8 * i; x < 56 + 8 * i; ++x) {
                ASSERT_EQ(0, image.at<uint16_t>(x, y)) << "cell " << i << " " << x << "," << y;
            }
        }
    }
    // The fifth cell starts at 48 + 4 * 8 = 80. Row 19 is glyph row 3, where the A has its single
    // top pixel in column 3.
    EXPECT_EQ(1023, image.at<uint16_t>(48 + 32 + 3, 19)) << "the fifth cell holds the A";
    // The column left of the first cell and, below, the row above it are outside the text and keep
    // the fill.
    EXPECT_EQ(0xEEEE, image.at<uint16_t>(47, 20));
    EXPECT_EQ(0xEEEE, image.at<uint16_t>(48, 15));
}

TEST(DrawString, InkValue)
{
    struct Case {
        int bits;
        uint16_t ink;
    };
    // 2^bits - 1 truncated to an int with saturation, then its low 16 bits.
    const Case cases[] = {{16, 65535}, {1, 1}, {12, 4095}, {17, 0xFFFF}, {40, 0xFFFF}, {0, 0}, {-3, 0}};
    uint8_t solid[16];
    // Every bit of the glyph is set, so the first pixel of the cell is certain to be ink.
    std::memset(solid, 0xFF, sizeof(solid));
    for (const Case& c : cases) {
        TestImage image = makeImage(24, 16, 16, 32);
        drawChar(&image.image, solid, 0, c.bits);
        // The cell starts at the centre, (8, 8). For 17 bits, 131071 has 0xFFFF as its low half;
        // 40 bits saturate at the largest int, with the same low half; -3 gives -0.875, which
        // truncates to 0.
        EXPECT_EQ(c.ink, image.at<uint16_t>(8, 8)) << c.bits;
    }
}

TEST(DrawString, CellsClippedAtTheImageEdge)
{
    // A 20 x 20 image: the first cell starts at (10, 10) and loses its last 6 rows; the second
    // starts at column 18 and keeps only 2 columns. The stride padding is never written.
    TestImage image = makeImage(24, 20, 20, 2 * 20 + 8, 0, 0xEE);
    drawString("HH", &image.image, 16);
    // Row 13 is glyph row 3, the first with ink. The strokes of the two letters start at columns
    // 10 and 18, while column 19 is already background.
    EXPECT_EQ(65535, image.at<uint16_t>(10, 13));
    EXPECT_EQ(65535, image.at<uint16_t>(18, 13));
    EXPECT_EQ(0, image.at<uint16_t>(19, 13));
    for (int y = 0; y < 20; ++y) {
        // The stride of 48 bytes holds 24 samples, so columns 20 to 23 are padding, where an
        // unclipped second cell would have gone on writing.
        for (int x = 20; x < 24; ++x) {
            ASSERT_EQ(0xEEEE, image.at<uint16_t>(x, y));
        }
    }
}

} // namespace
