/*
 * Checks BMP output at three depths: the raw bytes laid down by writeBmpFile, the images writeBmp
 * produces for different pixel formats, and pixel conversions called directly. The WriteBmp tests
 * fill a TestImage in memory, pass its ZImage to write(), parse the file again with read() and
 * compare pixels with constants or with yuvToBgr. Result codes differ by level: writeBmpFile
 * answers 1 for success and 0 for failure, while writeBmp answers 0 for success, as do the
 * converters whose code is read. Where no code is read, marker bytes left in the destination show
 * a refusal.
 */
#include "bmpWrite/bmpwrite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "support/dump_test_util.h"
#include "support/log_capture.h"

using dumptest::Bgr;
using dumptest::Bmp;
using dumptest::TempDir;
using dumptest::TestImage;

namespace {

TEST(WriteBmpFile, HeaderOf24BitFile)
{
    TempDir dir;
    const std::string path = dir / "h.bmp";
    // A row of 3 pixels takes 9 bytes and is padded to 12, since BMP rows end on a 4-byte
    // boundary; the caller supplies that padding.
    const uint8_t pixels[24] = {};
    EXPECT_EQ(1, writeBmpFile(pixels, 3, 2, path.c_str(), 24, nullptr));
    const auto b = dumptest::readFile(path);
    ASSERT_EQ(78u, b.size()); // pitch 12: 54 + 2 x 12
    EXPECT_EQ('B', b[0]);
    EXPECT_EQ('M', b[1]);
    EXPECT_EQ(78u, dumptest::le32(b, 2));
    EXPECT_EQ(0u, dumptest::le32(b, 6));
    EXPECT_EQ(54u, dumptest::le32(b, 10));
    EXPECT_EQ(40u, dumptest::le32(b, 14));
    EXPECT_EQ(3u, dumptest::le32(b, 18));
    // A negative height marks a top-down BMP, so the first row in the buffer is also the first in
    // the file.
    EXPECT_EQ(static_cast<uint32_t>(-2), dumptest::le32(b, 22));
    EXPECT_EQ(1, dumptest::le16(b, 26));
    EXPECT_EQ(24, dumptest::le16(b, 28));
    for (size_t at : {30u, 38u, 42u, 46u, 50u}) {
        EXPECT_EQ(0u, dumptest::le32(b, at)) << at;
    }
    EXPECT_EQ(24u, dumptest::le32(b, 34));
}

TEST(WriteBmpFile, EightBitFileCarriesThePalette)
{
    TempDir dir;
    const std::string path = dir / "p.bmp";
    uint8_t palette[1024];
    for (int i = 0; i < 1024; ++i) {
        palette[i] = static_cast<uint8_t>(i * 7);
    }
    const uint8_t pixels[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    EXPECT_EQ(1, writeBmpFile(pixels, 3, 2, path.c_str(), 8, palette));
    const auto b = dumptest::readFile(path);
    // The pixels start after 54 header bytes and 256 palette entries of 4 bytes, 54 + 1024 = 1078;
    // two rows of 3 indices plus a padding byte add 8.
    ASSERT_EQ(1078u + 8u, b.size()); // pitch 4
    EXPECT_EQ(1078u, dumptest::le32(b, 10));
    EXPECT_EQ(1086u, dumptest::le32(b, 2));
    EXPECT_EQ(8, dumptest::le16(b, 28));
    EXPECT_EQ(0, std::memcmp(palette, b.data() + 54, 1024));
    EXPECT_EQ(0, std::memcmp(pixels, b.data() + 1078, 8));
}

// Null pixels must be refused before the file is created, hence the check that none is left
// behind. A failed open gives the same result 0, so the log has to name the path.
TEST(WriteBmpFile, RefusesNullPixelsAndLogsAFileThatCannotBeOpened)
{
    TempDir dir;
    const uint8_t pixels[4] = {};
    EXPECT_EQ(0, writeBmpFile(nullptr, 1, 1, (dir / "n.bmp").c_str(), 24, nullptr));
    EXPECT_FALSE(dumptest::exists(dir / "n.bmp"));

    testsupport::LogCapture logs;
    const std::string missing = dir / "no/such/folder.bmp";
    EXPECT_EQ(0, writeBmpFile(pixels, 1, 1, missing.c_str(), 24, nullptr));
    EXPECT_TRUE(logs.contains(missing));
}

TEST(FormatDumpLabel, CutsAndTerminates)
{
    char buf[8];
    // The filler leaves no zero byte, so the comparison depends on the function writing its own
    // terminator. "abcdef-42" has 9 characters and the buffer takes 7 plus the zero, which leaves
    // "abcdef-".
    std::memset(buf, 'x', sizeof(buf));
    formatDumpLabel(buf, sizeof(buf), "%s-%d", "abcdef", 42);
    EXPECT_STREQ("abcdef-", buf);
    formatDumpLabel(buf, sizeof(buf), "%d", 7);
    EXPECT_STREQ("7", buf);
}

// ---- writeBmp: file layout and the routes by format ----

class WriteBmp : public testing::Test {
protected:
    // Writes `image` as <dir>/<name>.bmp and returns the result.
    int write(const ZImage& image, const std::string& name, int factor = 1)
    {
        // writeBmp appends ".bmp" itself, which is why read() adds the extension and this call
        // does not. The temporary string lives until the call returns, so the pointer stays valid.
        return writeBmp(image, (dir_ / name).c_str(), factor);
    }
    Bmp read(const std::string& name) { return Bmp(dir_ / (name + ".bmp")); }
    TempDir dir_;
};

TEST_F(WriteBmp, GrayImageOf3x2)
{
    TestImage gray = dumptest::onePlane(9, 3, 2, 1);
    const uint8_t values[6] = {0, 10, 20, 30, 40, 255};
    std::memcpy(gray.bytes.data(), values, 6);
    // writeBmp prints the path, so the capture has to start before the call; fetching the captured
    // text also gives stdout back.
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, write(gray.image, "gray"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find(dir_ / "gray.bmp"));
    const Bmp bmp = read("gray");
    ASSERT_EQ(78u, bmp.bytes.size());
    ASSERT_TRUE(bmp.valid());
    EXPECT_EQ(3, bmp.width);
    EXPECT_EQ(2, bmp.height);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ((Bgr{values[i], values[i], values[i]}), bmp.at(i % 3, i / 3)) << i;
    }
}

TEST_F(WriteBmp, PackedBgrOf2x2)
{
    // Pure red: Y 75, V 255, U 85 into NV21, then back through the 4:4:4 conversion.
    TestImage bgr = dumptest::onePlane(1, 2, 2, 3);
    for (int i = 0; i < 4; ++i) {
        bgr.bytes[3 * i + 2] = 255;
    }
    EXPECT_EQ(0, write(bgr.image, "bgr"));
    const Bmp bmp = read("bgr");
    ASSERT_EQ(70u, bmp.bytes.size()); // 54 + 2 rows of 8
    ASSERT_TRUE(bmp.valid());
    EXPECT_TRUE(bmp.flat(dumptest::yuvToBgr(75, 85, 255)));
    // The trip through YUV loses a little: red goes in as 255 and comes back as 253. The constant
    // also pins the yuvToBgr helper used above.
    EXPECT_EQ((Bgr{0, 0, 253}), bmp.at(1, 1));
}

TEST_F(WriteBmp, SixteenBitNormalisation)
{
    // Flat: the low 8 bits of the value (300 -> 44). Ramp: (v - min) x 255 / (max - min).
    TestImage flat = dumptest::onePlane(24, 4, 2, 2);
    flat.fill<uint16_t>(0, 2, 4, 300);
    EXPECT_EQ(0, write(flat.image, "flat"));
    EXPECT_TRUE(read("flat").flat(Bgr{44, 44, 44}));

    TestImage ramp = dumptest::onePlane(22, 4, 2, 2);
    const uint16_t values[8] = {100, 150, 200, 101, 199, 100, 100, 100};
    // The range is 200 - 100 = 100 and the division truncates: 150 gives 50 x 255 / 100 = 127.5,
    // stored as 127, and 101 gives 2.55, stored as 2.
    const int expected[8] = {0, 127, 255, 2, 252, 0, 0, 0};
    std::memcpy(ramp.bytes.data(), values, sizeof(values));
    EXPECT_EQ(0, write(ramp.image, "ramp"));
    const Bmp bmp = read("ramp");
    ASSERT_TRUE(bmp.valid());
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ((Bgr{expected[i], expected[i], expected[i]}), bmp.at(i % 4, i / 4)) << i;
    }
}

TEST_F(WriteBmp, ThirtyTwoBitAndFloatImages)
{
    TestImage flat = dumptest::onePlane(23, 2, 2, 4);
    // A flat 32-bit image turns black, unlike a flat 16-bit one, which keeps its low byte; by that
    // rule 1000 would give 232.
    flat.fill<uint32_t>(0, 2, 2, 1000);
    EXPECT_EQ(0, write(flat.image, "u32"));
    EXPECT_TRUE(read("u32").flat(Bgr{0, 0, 0}));

    TestImage f = dumptest::onePlane(25, 4, 2, 4);
    // Floats are scaled from the fixed range 0 to 1, not from the image's own extremes: 0.5 gives
    // 127 although 1e30 is present. Values outside are clamped and NaN becomes 0, because
    // converting them to an integer unchecked is undefined in C++.
    const float values[8] = {-0.5f, 0.5f, 2.0f, 0.0f, 1.0f, 0.1f, std::numeric_limits<float>::quiet_NaN(), 1e30f};
    const int expected[8] = {0, 127, 255, 0, 255, 25, 0, 255};
    std::memcpy(f.bytes.data(), values, sizeof(values));
    EXPECT_EQ(0, write(f.image, "float"));
    const Bmp bmp = read("float");
    ASSERT_TRUE(bmp.valid());
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ((Bgr{expected[i], expected[i], expected[i]}), bmp.at(i % 4, i / 4)) << i;
    }
}

TEST(Normalize, ThirtyTwoBitRangeAndWrap)
{
    // min starts at 65535, so samples all above it are stretched from 65535; the product
    // (v - min) x 255 wraps modulo 2^32.
    TestImage src = dumptest::onePlane(21, 3, 1, 4);
    TestImage dst = dumptest::onePlane(9, 3, 1, 1);
    const uint32_t high[3] = {70000, 80000, 75000};
    std::memcpy(src.bytes.data(), high, sizeof(high));
    normalizeU32ToGray(&src.image, &dst.image);
    // The range is 80000 - 65535 = 14465, not 80000 - 70000, so the smallest sample comes out as
    // 78 instead of 0.
    EXPECT_EQ((4465u * 255u) / 14465u, dst.bytes[0]);
    EXPECT_EQ(255, dst.bytes[1]);
    EXPECT_EQ((9465u * 255u) / 14465u, dst.bytes[2]);

    // With minimum 0 and maximum 0xFFFFFFFF, the wrapped products stay below the divisor and the
    // quotients are 0. A 64-bit product would give 255 and 1, so widening the arithmetic changes
    // the output.
    const uint32_t wide[3] = {0, 0xFFFFFFFFu, 0x02000000u};
    std::memcpy(src.bytes.data(), wide, sizeof(wide));
    normalizeU32ToGray(&src.image, &dst.image);
    EXPECT_EQ(0, dst.bytes[0]);
    EXPECT_EQ(0, dst.bytes[1]); // 0xFFFFFFFF x 255 wraps to 0xFFFFFF01
    EXPECT_EQ(0, dst.bytes[2]); // 0x1FE000000 wraps to 0xFE000000
}

TEST_F(WriteBmp, YuvRoutesKeepTheChromaOrder)
{
    // U 200, V 60 on a flat luma of 128, handed over in each format's own chroma order.
    const Bgr expected = dumptest::yuvToBgr(128, 200, 60);
    // Pins the helper's result before it serves as the reference. Blue is well above red here, and
    // swapping U and V would reverse that, so a mix-up cannot pass.
    ASSERT_EQ((Bgr{255, 152, 33}), expected);

    TestImage yuv16 = dumptest::twoPlane(10, 4, 4, 2);
    // The high byte is 128 and the low byte is at its maximum, so a route that rounded instead of
    // dropping the low byte would give 129.
    yuv16.fill<uint16_t>(0, 4, 4, 0x80ff);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; x += 2) {
            yuv16.row<uint16_t>(1, y)[x] = 200 << 8;
            yuv16.row<uint16_t>(1, y)[x + 1] = 60 << 8;
        }
    }
    TestImage nv12 = dumptest::twoPlane(17, 4, 4, 1);
    TestImage nv21 = dumptest::twoPlane(18, 4, 4, 1);
    nv12.fill<uint8_t>(0, 4, 4, 128);
    nv21.fill<uint8_t>(0, 4, 4, 128);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; x += 2) {
            nv12.row<uint8_t>(1, y)[x] = 200;
            nv12.row<uint8_t>(1, y)[x + 1] = 60;
            nv21.row<uint8_t>(1, y)[x] = 60;
            nv21.row<uint8_t>(1, y)[x + 1] = 200;
        }
    }
    TestImage planar = TestImage(19, 4, 4, {4, 4, 4}, {4, 4, 4});
    planar.fill<uint8_t>(0, 4, 4, 128);
    planar.fill<uint8_t>(1, 4, 4, 200);
    planar.fill<uint8_t>(2, 4, 4, 60);

    for (TestImage* img : {&yuv16, &nv12, &nv21, &planar}) {
        const std::string name = "yuv" + std::to_string(img->image.dataType);
        EXPECT_EQ(0, write(img->image, name)) << name;
        const Bmp bmp = read(name);
        ASSERT_TRUE(bmp.valid()) << name;
        EXPECT_TRUE(bmp.flat(expected)) << name << " " << bmp.at(0, 0);
    }
}

TEST_F(WriteBmp, RgbAndRgbaRoutes)
{
    // Red to NV21 with the library's BT.601 conversion gives Y 76, U 85, V 255.
    TestImage rgb = dumptest::onePlane(2, 4, 2, 3);
    TestImage rgba = dumptest::onePlane(7, 4, 2, 4);
    for (int i = 0; i < 8; ++i) {
        rgb.bytes[3 * i] = 255;
        rgba.bytes[4 * i] = 255;
        // The expected colour is the same as for RGB although this fourth byte is far from 255, so
        // the route must ignore it, not blend.
        rgba.bytes[4 * i + 3] = 9;
    }
    for (TestImage* img : {&rgb, &rgba}) {
        const std::string name = "rgb" + std::to_string(img->image.dataType);
        EXPECT_EQ(0, write(img->image, name));
        const Bmp bmp = read(name);
        ASSERT_TRUE(bmp.valid()) << name;
        // Red ends at 254 here but at 253 for packed BGR, because luma is 76 instead of 75 while V
        // is 255 in both.
        EXPECT_TRUE(bmp.flat(Bgr{0, 0, 254})) << name << " " << bmp.at(0, 0);
    }
}

// The source is filled with nonzero luma, so the black pixels cannot come from it. Result 0
// therefore does not prove that the format was converted.
TEST_F(WriteBmp, FormatWithoutRouteIsWrittenAsZeros)
{
    TestImage img = dumptest::twoPlane(11, 4, 2, 2);
    img.fill<uint16_t>(0, 2, 4, 0xABCD);
    EXPECT_EQ(0, write(img.image, "fmt11"));
    const Bmp bmp = read("fmt11");
    ASSERT_TRUE(bmp.valid());
    EXPECT_EQ(4, bmp.width);
    EXPECT_TRUE(bmp.flat(Bgr{0, 0, 0}));
}

TEST_F(WriteBmp, ReductionFactor)
{
    TestImage gray = dumptest::onePlane(9, 5, 4, 1);
    gray.fill<uint8_t>(0, 4, 5, 77);
    EXPECT_EQ(0, write(gray.image, "half", 2));
    const Bmp bmp = read("half");
    ASSERT_TRUE(bmp.valid());
    EXPECT_EQ(2, bmp.width); // 5 / 2
    EXPECT_EQ(2, bmp.height);
    EXPECT_TRUE(bmp.flat(Bgr{77, 77, 77}));
}

TEST_F(WriteBmp, FailuresWriteNothing)
{
    testsupport::LogCapture logs;
    // Null plane pointers count as nothing to write, not as an error: the result is 0 and the name
    // is still printed, so a caller cannot take 0 as proof that a file exists.
    ZImage none{};
    none.dataType = 9;
    none.width = 4;
    none.height = 4;
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, write(none, "none"));
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("none.bmp"));
    EXPECT_FALSE(dumptest::exists(dir_ / "none.bmp"));

    // A 16-bit image of odd width needs an NV21 temporary it cannot have.
    TestImage odd = dumptest::onePlane(24, 3, 2, 2);
    // Result 5 sets this failure apart from the 3 given for bad arguments. The "(nil)" looked for
    // below is how glibc prints a null pointer.
    EXPECT_EQ(5, write(odd.image, "odd"));
    EXPECT_FALSE(dumptest::exists(dir_ / "odd.bmp"));
    EXPECT_TRUE(logs.contains("src/bmpWrite/bmpwrite "));
    EXPECT_TRUE(logs.contains("zorpImage.data[0]=(nil)"));

    TestImage gray = dumptest::onePlane(9, 2, 2, 1);
    EXPECT_EQ(3, write(gray.image, "factor", 0));
    EXPECT_FALSE(dumptest::exists(dir_ / "factor.bmp"));

    // A name that would be cut is refused rather than written under a wrong name.
    // "<dir>/<name>.bmp" of 256 characters, then of 255.
    const std::string longName(256 - 4 - 1 - dir_.path().size(), 'n');
    EXPECT_EQ(3, write(gray.image, longName));
    // Cutting the path to 255 characters would lose just the final "p", so this is the name a
    // truncated path would have produced.
    EXPECT_FALSE(dumptest::exists(dir_ / (longName + ".bm")));
    EXPECT_EQ(0, write(gray.image, longName.substr(1)));
    EXPECT_TRUE(dumptest::exists(dir_ / (longName.substr(1) + ".bmp")));
}

// ---- Conversions ----

TEST(ConvertBgr888ToNv21, ChromaFromTheTopLeftPixel)
{
    // The four pixels differ, yet V and U must come out as for pure red; averaging the block would
    // mix in the blue, green and black ones.
    TestImage src = dumptest::onePlane(1, 2, 2, 3);
    src.bytes[2] = 255;  // (0, 0) pure red
    src.bytes[3] = 255;  // (1, 0) pure blue
    src.bytes[7] = 200;  // (0, 1) green 200
    TestImage dst = dumptest::twoPlane(18, 2, 2, 1);
    ASSERT_EQ(0, convertBgr888ToNv21(&src.image, &dst.image));
    EXPECT_EQ(75, dst.bytes[0]);
    EXPECT_EQ((7 * 255) >> 6, dst.bytes[1]);
    EXPECT_EQ((38 * 200) >> 6, dst.bytes[2]);
    EXPECT_EQ(0, dst.bytes[3]);
    EXPECT_EQ(255, dst.bytes[4]); // V: ((255 - 75) x 91) >> 7 = 127, + 128
    // The shift rounds a negative number down: -675 / 16 is -42.2 and becomes -43. A truncating
    // division would give -42 and U 86.
    EXPECT_EQ(85, dst.bytes[5]);  // U: (-75 x 9) >> 4 = -43, + 128
}

TEST(ConvertBgr888ToNv21, Refusals)
{
    TestImage src = dumptest::onePlane(1, 4, 4, 3);
    TestImage dst = dumptest::twoPlane(18, 4, 4, 1);
    TestImage small = dumptest::twoPlane(18, 2, 4, 1);
    TestImage narrow = dumptest::onePlane(1, 1, 4, 3);
    TestImage gray = dumptest::onePlane(9, 4, 4, 1);
    std::memset(dst.bytes.data(), 0xAA, dst.bytes.size());
    std::memset(small.bytes.data(), 0xAA, small.bytes.size());
    EXPECT_EQ(3, convertBgr888ToNv21(nullptr, &dst.image));
    EXPECT_EQ(3, convertBgr888ToNv21(&gray.image, &dst.image));
    EXPECT_EQ(3, convertBgr888ToNv21(&narrow.image, &dst.image));
    EXPECT_EQ(3, convertBgr888ToNv21(&src.image, &small.image));
    EXPECT_EQ(3, convertBgr888ToNv21(&src.image, &src.image));
    for (const TestImage* img : {&dst, &small}) {
        for (uint8_t b : img->bytes) {
            ASSERT_EQ(0xAA, b);
        }
    }
}

TEST(ConvertNv21ToBgr888, BlocksAndUntouchedOddColumn)
{
    // 5 x 4: the blocks cover columns 0..3; column 4 keeps what it held.
    TestImage src = TestImage(18, 5, 4, {5, 5}, {4, 2});
    src.fill<uint8_t>(0, 4, 5, 100);
    src.fill<uint8_t>(1, 2, 5, 128);
    src.row<uint8_t>(1, 1)[0] = 60;  // V of the block at rows 2-3, columns 0-1
    src.row<uint8_t>(1, 1)[1] = 200; // U
    TestImage dst = dumptest::onePlane(1, 5, 4, 3);
    std::memset(dst.bytes.data(), 0xAA, dst.bytes.size());
    convertNv21ToBgr888(&src.image, &dst.image);
    for (int y = 0; y < 4; ++y) {
        const uint8_t* p = dst.row<uint8_t>(0, y);
        EXPECT_EQ(0xAA, p[12]);
        EXPECT_EQ(0xAA, p[13]);
        EXPECT_EQ(0xAA, p[14]);
        for (int x = 0; x < 4; ++x) {
            // U' 72, V' -68: b = 128, g = 24 + (-49) = -25, r = -96 (arithmetic shifts).
            const bool tinted = y >= 2 && x < 2;
            const Bgr got{p[3 * x], p[3 * x + 1], p[3 * x + 2]};
            // The offsets are added to Y for blue and red but subtracted for green: 100 + 128 =
            // 228, 100 + 25 = 125, 100 - 96 = 4.
            EXPECT_EQ(tinted ? (Bgr{228, 125, 4}) : (Bgr{100, 100, 100}), got) << x << "," << y;
        }
    }
}

TEST(ConvertNv21ToBgr888, RefusesWrongFormatsAndTinyImages)
{
    // Type 17 stores U first, so reading it as NV21 would exchange the two chroma values; the
    // converter has to refuse it and leave the markers alone.
    TestImage src = dumptest::twoPlane(17, 4, 4, 1);
    TestImage dst = dumptest::onePlane(1, 4, 4, 3);
    std::memset(dst.bytes.data(), 0xAA, dst.bytes.size());
    convertNv21ToBgr888(&src.image, &dst.image);
    TestImage thin = TestImage(18, 4, 1, {4, 4}, {1, 1});
    convertNv21ToBgr888(&thin.image, &dst.image);
    TestImage gray = dumptest::onePlane(9, 1, 4, 1);
    convertGrayToBgr888(&gray.image, &dst.image);
    for (uint8_t b : dst.bytes) {
        ASSERT_EQ(0xAA, b);
    }
}

TEST(ConvertNv12ToPlanar, ChromaOrderOfEachFormat)
{
    TestImage nv12 = dumptest::twoPlane(17, 4, 2, 1);
    nv12.fill<uint8_t>(0, 2, 4, 128);
    for (int x = 0; x < 4; x += 2) {
        nv12.row<uint8_t>(1, 0)[x] = 200;
        nv12.row<uint8_t>(1, 0)[x + 1] = 60;
    }
    TestImage dst = dumptest::onePlane(1, 4, 2, 3);
    ASSERT_EQ(0, convertNv12ToPlanar(&nv12.image, &dst.image));
    const Bgr asNv12 = dumptest::yuvToBgr(128, 200, 60);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(asNv12, (Bgr{dst.bytes[3 * i], dst.bytes[3 * i + 1], dst.bytes[3 * i + 2]})) << i;
    }
    // Relabelling the same bytes as type 18 makes the first byte of a pair V, so the expected U
    // and V trade places: the order must follow dataType.
    nv12.image.dataType = 18;
    ASSERT_EQ(0, convertNv12ToPlanar(&nv12.image, &dst.image));
    EXPECT_EQ(dumptest::yuvToBgr(128, 60, 200), (Bgr{dst.bytes[0], dst.bytes[1], dst.bytes[2]}));
}

} // namespace
