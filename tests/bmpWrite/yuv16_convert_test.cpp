/*
 * Checks the conversion of 16-bit two-plane 4:2:0 images to 8-bit NV12, the in-place chroma swap
 * that turns NV12 into NV21, and row kernels against their vector twins. Yuv16Image supplies
 * formula-filled sources, while Nv12Image starts out full of a marker byte, so a test can tell
 * written bytes from padding, spare rows and refused calls. The conversion reads one image and
 * writes the other; the swap then works on that destination and changes its dataType from 17 to
 * 18. The last test runs this chain with one worker and with four on the shared pool.
 */
#include "bmpWrite/yuv16_convert.h"

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstring>
#include <vector>

#include "support/parity.h"
#include "support/test_image.h"
#include "threading/worker_pool.h"

namespace {

constexpr uint8_t kUntouched = 0xA5;

// A 16-bit two-plane 4:2:0 source of the fixture with padded rows (one chroma row more than
// height / 2), filled from a formula.
struct Yuv16Image : testsupport::TestImage {
    Yuv16Image(int w, int h, uint32_t format, int padSamples = 3)
        : TestImage(withPlanes(format, w, h, {(w + padSamples) * 2, (w + padSamples) * 2}, {h, h / 2 + 1}))
    {
        for (size_t i = 0; i < samples(0); ++i) {
            // The cast wraps modulo 65536, and the odd step keeps values from repeating within
            // 65536 samples. Chroma counts down from 65535 instead, so reading the wrong plane
            // shows.
            sample(0, i) = static_cast<uint16_t>(i * 2731u + 300u);
        }
        for (size_t i = 0; i < samples(1); ++i) {
            sample(1, i) = static_cast<uint16_t>(65535u - i * 977u);
        }
    }
    size_t samples(int plane) const { return bytes(plane).size() / 2; }
    // The index runs over whole rows with their padding, so it equals x in row 0 alone; lumaAt and
    // chromaAt take coordinates instead.
    uint16_t& sample(int plane, size_t i) { return reinterpret_cast<uint16_t*>(bytes(plane).data())[i]; }
    uint16_t lumaAt(int x, int y) const { return at<uint16_t>(x, y, 0); }
    uint16_t chromaAt(int x, int y) const { return at<uint16_t>(x, y, 1); }
};

// An 8-bit two-plane destination of the fixture whose bytes start as kUntouched (padding
// included), one chroma row more than height / 2.
struct Nv12Image : testsupport::TestImage {
    Nv12Image(int w, int h, uint32_t format = 17, int pad = 5)
        : TestImage(withPlanes(format, w, h, {w + pad, w + pad}, {h, h / 2 + 1}, kUntouched))
    {
    }
    uint8_t lumaAt(int x, int y) const { return at<uint8_t>(x, y, 0); }
    uint8_t chromaAt(int x, int y) const { return at<uint8_t>(x, y, 1); }
    // Scans the stored bytes, not image.data, so it still works after a test has set a plane
    // pointer to null.
    bool untouched() const
    {
        for (int p = 0; p < 2; ++p) {
            for (uint8_t b : bytes(p)) {
                if (b != kUntouched) return false;
            }
        }
        return true;
    }
    std::vector<uint8_t>& chroma() { return bytes(1); }
};

TEST(ConvertYuv16ToNv12, KeepsTheHighByteOfEverySampleOfBothPlanes)
{
    for (uint32_t format : {10u, 8193u, 8194u}) {
        SCOPED_TRACE(format);
        Yuv16Image src(10, 6, format);
        Nv12Image dst(10, 6);
        ASSERT_EQ(convertYuv16ToNv12(&src.image, &dst.image), 0);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 10; ++x) {
                ASSERT_EQ(dst.lumaAt(x, y), src.lumaAt(x, y) / 256) << x << "," << y;
            }
            // The stride is 10 + 5 bytes. A vector loop that stored a full register past the width
            // would overwrite these markers.
            for (int x = 10; x < 15; ++x) {
                ASSERT_EQ(dst.lumaAt(x, y), kUntouched) << "padding written at " << x;
            }
        }
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 10; ++x) {
                ASSERT_EQ(dst.chromaAt(x, y), src.chromaAt(x, y) / 256) << x << "," << y;
            }
        }
        EXPECT_EQ(dst.chromaAt(0, 3), kUntouched) << "a chroma row beyond height / 2 was written";
        EXPECT_EQ(dst.image.dataType, 17u);
    }
}

TEST(ConvertYuv16ToNv12, SampleValuesAtTheEdges)
{
    Yuv16Image src(2, 2, 8194, 0);
    const uint16_t luma[] = {300, 65535, 255, 256};
    for (size_t i = 0; i < 4; ++i) {
        src.sample(0, i) = luma[i];
    }
    Nv12Image dst(2, 2, 17, 0);
    ASSERT_EQ(convertYuv16ToNv12(&src.image, &dst.image), 0);
    // The low byte is dropped, not rounded: 300 / 256 gives 1 and 255 / 256 gives 0. Without
    // padding the plane is just these four bytes and can be compared whole.
    EXPECT_EQ(dst.bytes(0), (std::vector<uint8_t>{1, 255, 0, 1, }));
}

TEST(ConvertYuv16ToNv12, HeightOneConvertsTheLumaOnly)
{
    Yuv16Image src(8, 1, 8194);
    // One luma row has 1 / 2 = 0 chroma rows, so null chroma pointers are accepted here, though
    // the same null is refused at height 4.
    src.image.data[1] = nullptr;
    Nv12Image dst(8, 1);
    dst.image.data[1] = nullptr;
    ASSERT_EQ(convertYuv16ToNv12(&src.image, &dst.image), 0);
    for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(dst.lumaAt(x, 0), src.lumaAt(x, 0) >> 8);
    }
}

TEST(ConvertYuv16ToNv12, RefusesWithoutWriting)
{
    struct Case {
        const char* what;
        void (*spoil)(ZImage& src, ZImage& dst);
    };
    const Case cases[] = {
        {"V-first source", [](ZImage& s, ZImage&) { s.dataType = 11; }},
        {"8-bit source", [](ZImage& s, ZImage&) { s.dataType = 17; }},
        {"NV21 destination", [](ZImage&, ZImage& d) { d.dataType = 18; }},
        {"width differs", [](ZImage&, ZImage& d) { d.width = 6; }},
        {"height differs", [](ZImage&, ZImage& d) { d.height = 2; }},
        {"no source luma", [](ZImage& s, ZImage&) { s.data[0] = nullptr; }},
        {"no source chroma", [](ZImage& s, ZImage&) { s.data[1] = nullptr; }},
        {"no destination luma", [](ZImage&, ZImage& d) { d.data[0] = nullptr; }},
        {"no destination chroma", [](ZImage&, ZImage& d) { d.data[1] = nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh images for each case keep a spoiled field from carrying over, so a result of 3 has
        // a single cause.
        Yuv16Image src(8, 4, 8194);
        Nv12Image dst(8, 4);
        c.spoil(src.image, dst.image);
        EXPECT_EQ(convertYuv16ToNv12(&src.image, &dst.image), 3);
        EXPECT_TRUE(dst.untouched());
    }
    Yuv16Image src(8, 4, 8194);
    Nv12Image dst(8, 4);
    EXPECT_EQ(convertYuv16ToNv12(nullptr, &dst.image), 3);
    EXPECT_EQ(convertYuv16ToNv12(&src.image, nullptr), 3);
    EXPECT_TRUE(dst.untouched());
}

TEST(SwapNv12ToNv21, SwapsEveryPairOfEveryChromaRowAndSetsTheFormat)
{
    Nv12Image img(6, 5, 17, 2); // 2 chroma rows; the fifth luma row has none
    for (size_t i = 0; i < img.chroma().size(); ++i) {
        img.chroma()[i] = static_cast<uint8_t>(i);
    }
    const std::vector<uint8_t> before = img.chroma();
    ASSERT_EQ(swapNv12ToNv21(&img.image), 0);
    EXPECT_EQ(img.image.dataType, 18u);
    const int stride = img.image.stride[1];
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < stride; ++x) {
            const size_t i = static_cast<size_t>(y * stride + x);
            uint8_t expected = before[i];
            if (y < 2 && x < 6) {
                // The stride is 6 + 2 = 8, and being even it lets the exchange work on the whole
                // offset: 8 and 9 trade places. Padding and the spare third row keep their values.
                expected = before[i ^ 1u]; // rows start at even offsets: partner of x is x ^ 1
            }
            EXPECT_EQ(img.chroma()[i], expected) << x << "," << y;
        }
    }
}

TEST(SwapNv12ToNv21, NeverTouchesAByteBeyondTheRow)
{
    // Odd width: the last byte has no partner inside the row; the byte after it is not the row's.
    std::vector<uint8_t> luma(5 * 2, 0);
    // Width 5 holds two whole pairs, so 14 stays put. Rounding up to three pairs would exchange it
    // with 99, a byte that in a tightly packed plane could belong to the next row.
    std::vector<uint8_t> chroma = {10, 11, 12, 13, 14, 99};
    ZImage img{};
    img.dataType = 17;
    img.width = 5;
    img.height = 2;
    img.data[0] = luma.data();
    img.data[1] = chroma.data();
    img.stride[0] = img.stride[1] = 5;
    ASSERT_EQ(swapNv12ToNv21(&img), 0);
    EXPECT_EQ(chroma, (std::vector<uint8_t>{11, 10, 13, 12, 14, 99}));
}

TEST(SwapNv12ToNv21, HeightOneSwapsNothingButSetsTheFormat)
{
    ZImage img{};
    img.dataType = 17;
    img.width = 4;
    img.height = 1;
    uint8_t luma[4] = {1, 2, 3, 4};
    img.data[0] = luma;
    img.stride[0] = 4;
    ASSERT_EQ(swapNv12ToNv21(&img), 0);
    EXPECT_EQ(img.dataType, 18u);
    EXPECT_EQ(luma[0], 1);
    EXPECT_EQ(luma[1], 2);
}

TEST(SwapNv12ToNv21, RefusesANullImageOrChromaPlane)
{
    EXPECT_EQ(swapNv12ToNv21(nullptr), 3);
    Nv12Image img(4, 4);
    img.image.data[1] = nullptr;
    EXPECT_EQ(swapNv12ToNv21(&img.image), 3);
    // A refusal must leave the format alone; type 18 on unswapped bytes would make readers take U
    // for V.
    EXPECT_EQ(img.image.dataType, 17u);
}

TEST(Yuv16Rows, VectorTwinsGiveTheReferenceBytesOnEveryTarget)
{
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        // Limits Highway's dispatch to one target at a time, so the vector kernels run on each
        // target that is both built in and supported by this CPU. EXPECT instead of ASSERT lets a
        // failing loop still reach the reset below.
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        EXPECT_TRUE((testsupport::rowKernelParity<uint16_t, uint8_t>(
            yuv16HighByteRow, yuv16HighByteRowVector, 1, 1,
            [](auto kernel, testsupport::ParityRows<uint16_t>& src, testsupport::ParityRows<uint8_t>& dst, int w) {
                kernel(src.row(0), dst.row(0), w);
            })));
        // In place: the row is copied into the destination, then swapped there (odd widths too).
        EXPECT_TRUE((testsupport::rowKernelParity<uint8_t, uint8_t>(
            swapUvPairsRow, swapUvPairsRowVector, 1, 1,
            [](auto kernel, testsupport::ParityRows<uint8_t>& src, testsupport::ParityRows<uint8_t>& dst, int w) {
                std::memcpy(dst.row(0), src.row(0), static_cast<size_t>(w));
                kernel(dst.row(0), w);
            })));
    }
    // Passing 0 lifts the restriction. The setting is process-wide, so later tests would otherwise
    // stay on the last target.
    hwy::SetSupportedTargetsForTest(0);
}

// Rows run in bands on the shared worker pool: four workers give the bytes of one, on an image
// of several bands whose last is short.
TEST(ConvertYuv16ToNv12, FourWorkersGiveTheBytesOfOne)
{
    Yuv16Image src(70, 100, 8194);
    Nv12Image one(70, 100), four(70, 100);
    recreateWorkerPool(sharedWorkerPool(), 1);
    ASSERT_EQ(convertYuv16ToNv12(&src.image, &one.image), 0);
    ASSERT_EQ(swapNv12ToNv21(&one.image), 0);
    recreateWorkerPool(sharedWorkerPool(), 4);
    ASSERT_EQ(convertYuv16ToNv12(&src.image, &four.image), 0);
    ASSERT_EQ(swapNv12ToNv21(&four.image), 0);
    recreateWorkerPool(sharedWorkerPool(), 1);
    EXPECT_EQ(one.bytes(0), four.bytes(0));
    EXPECT_EQ(one.bytes(1), four.bytes(1));
    // Two equal results could both be wrong, so the last luma and chroma rows are also checked
    // against the source. After the swap, byte 69 holds what its partner 68 held before.
    EXPECT_EQ(one.lumaAt(5, 99), src.lumaAt(5, 99) >> 8);
    EXPECT_EQ(one.chromaAt(69, 49), src.chromaAt(68, 49) >> 8);
}

} // namespace
