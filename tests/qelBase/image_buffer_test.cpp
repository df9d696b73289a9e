/*
 * Checks where image allocations put their planes, how long their rows are, and what comes back
 * when a request is refused. PoolImage gives each of its tests a fresh pool, so lUsed starts at
 * zero and shows whether memory was taken or returned. The remaining tests lay an image over a
 * caller's buffer or take it from the heap. Expected addresses are worked out by hand from stride,
 * row count and border, then compared with the returned descriptor. Refusals come in two forms,
 * told apart by noPlanes and allZero.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "qelBase/qel_image_buffer.h"

namespace {

// Compares the whole struct byte for byte, so a format or size left in the descriptor also fails.
bool allZero(const ZImage& img)
{
    static const ZImage zero{};
    return std::memcmp(&img, &zero, sizeof(img)) == 0;
}

// Matches a refusal that keeps the requested format and size but has no planes; the first stride
// must be zero too.
bool noPlanes(const ZImage& img, uint32_t format, int w, int h)
{
    return img.dataType == format && img.width == w && img.height == h && img.data[0] == nullptr &&
           img.data[1] == nullptr && img.stride[0] == 0;
}

class PoolImage : public testing::Test {
protected:
    void SetUp() override { pool_ = qelMemPoolCreate(4 << 20, "MEM_MGR", 4); }
    void TearDown() override { qelMemPoolDestroy(pool_); }
    qelMemPool* pool_ = nullptr;
};

TEST_F(PoolImage, BorderLayout)
{
    ZImage full;
    ZImage img = qelAllocPoolImageWithBorder(pool_, 100, 50, 9, 3, 2, &full);
    ASSERT_NE(nullptr, full.data[0]);
    auto* block = static_cast<unsigned char*>(full.data[0]);
    // The width 100 + 2 * 3 = 106 is rounded up to a stride of 112, and 112 * (50 + 2 * 2) = 6048
    // bytes. The pool counts 176 bytes more for each allocation.
    EXPECT_EQ(6048 + 176, pool_->lUsed);
    EXPECT_EQ(112, img.stride[0]);
    EXPECT_EQ(block + 3 + 2 * 112, img.data[0]);
    EXPECT_EQ(100, img.width);
    EXPECT_EQ(50, img.height);
    EXPECT_EQ(106, full.width);
    EXPECT_EQ(54, full.height);
    EXPECT_EQ(112, full.stride[0]);
    EXPECT_EQ(0, qelFreePoolImageWithBorder(pool_, &full));
    EXPECT_EQ(0, pool_->lUsed);
}

TEST_F(PoolImage, BorderShiftOfChromaPlanes)
{
    ZImage full;
    // Two-plane 16-bit 4:2:0: stride (8 + 6 -> 16 px) * 2 bytes, rows 4 + 2 * 3.
    ZImage yuv = qelAllocPoolImageWithBorder(pool_, 8, 4, 8194, 3, 3, &full);
    ASSERT_NE(nullptr, yuv.data[0]);
    auto* base = static_cast<unsigned char*>(full.data[0]);
    EXPECT_EQ(32, yuv.stride[0]);
    EXPECT_EQ(32, yuv.stride[1]);
    EXPECT_EQ(base + 3 * 2 + 3 * 32, yuv.data[0]);
    // The chroma plane follows 10 luma rows of 32 bytes. It moves right by the same 6 bytes as
    // luma, but down by 3 / 2 = 1 row.
    EXPECT_EQ(base + 32 * 10 + 3 * 2 + 1 * 32, yuv.data[1]);
    EXPECT_EQ(0, qelFreePoolImage(pool_, &full));

    // Three-plane 4:2:0: chroma planes of half stride, shifted by half the border.
    ZImage i420 = qelAllocPoolImageWithBorder(pool_, 8, 4, 8, 2, 2, &full);
    base = static_cast<unsigned char*>(full.data[0]);
    EXPECT_EQ(16, i420.stride[0]);
    EXPECT_EQ(8, i420.stride[1]);
    // 8 + 2 * 2 = 12 pixels round up to a stride of 16, with 4 + 2 * 2 = 8 luma rows before the
    // first chroma plane.
    EXPECT_EQ(base + 16 * 8 + 1 + 1 * 8, i420.data[1]);
    EXPECT_EQ(base + 16 * 8 + 8 * 4 + 1 + 1 * 8, i420.data[2]);
    EXPECT_EQ(0, qelFreePoolImage(pool_, &full));

    ZImage yuv444 = qelAllocPoolImageWithBorder(pool_, 4, 4, 19, 1, 1, &full);
    base = static_cast<unsigned char*>(full.data[0]);
    // Chroma has full resolution here, so each plane takes 8 * 6 bytes and moves by the whole
    // border.
    EXPECT_EQ(base + 8 * 6 + 1 + 8, yuv444.data[1]);
    EXPECT_EQ(base + 2 * 8 * 6 + 1 + 8, yuv444.data[2]);
    EXPECT_EQ(0, qelFreePoolImage(pool_, &full));
}

TEST_F(PoolImage, Nv21LayoutAndOddSizes)
{
    ZImage nv21 = qelAllocPoolImage(pool_, 640, 480, 18);
    ASSERT_NE(nullptr, nv21.data[0]);
    EXPECT_EQ(460800 + 176, pool_->lUsed);
    EXPECT_EQ(static_cast<unsigned char*>(nv21.data[0]) + 307200, nv21.data[1]);
    EXPECT_EQ(640, nv21.stride[1]);
    EXPECT_EQ(0, qelFreePoolImage(pool_, &nv21));
    // A descriptor that has already been freed is refused with 3, the same result as a null
    // pointer.
    EXPECT_EQ(3, qelFreePoolImage(pool_, &nv21));
    EXPECT_EQ(3, qelFreePoolImage(pool_, nullptr));

    EXPECT_TRUE(noPlanes(qelAllocPoolImage(pool_, 641, 480, 18), 18, 641, 480));
    EXPECT_EQ(0, pool_->lUsed);
    // The pool allocator gives no layout for these codes and returns a zeroed descriptor, unlike
    // the odd width above, which keeps its header.
    for (uint32_t sizeOnly : {16387u, 37u, 50u}) {
        EXPECT_TRUE(allZero(qelAllocPoolImage(pool_, 8, 8, sizeOnly))) << sizeOnly;
    }
    EXPECT_EQ(0, pool_->lUsed);
    EXPECT_TRUE(noPlanes(qelAllocPoolImage(pool_, 0, 8, 9), 9, 0, 8));
}

TEST_F(PoolImage, OversizedImagesAreRefused)
{
    // 32760 x 32760 x 16 bytes would not fit an int size.
    EXPECT_TRUE(noPlanes(qelAllocPoolImage(pool_, 32760, 32760, 39), 39, 32760, 32760));
    EXPECT_TRUE(noPlanes(qelMakeImageHeader(32760, 32760, 39, 0, 0, nullptr, nullptr, 0), 39, 32760, 32760));
    EXPECT_TRUE(noPlanes(qelCreateImage(32760, 32760, 26), 26, 32760, 32760));
}

TEST(MakeImageHeader, GivenBufferTooSmall)
{
    unsigned char buffer[64];
    // Left uninitialised on purpose: the refused call below must still fill it in.
    ZImage full;
    EXPECT_TRUE(noPlanes(qelMakeImageHeader(8, 8, 9, 0, 0, &full, buffer, 63), 9, 8, 8));
    EXPECT_TRUE(noPlanes(full, 9, 8, 8));
    ZImage img = qelMakeImageHeader(8, 8, 9, 0, 0, &full, buffer, 64);
    EXPECT_EQ(buffer, img.data[0]);
    EXPECT_EQ(8, img.stride[0]);
}

TEST(HeapImage, Layouts)
{
    ZImage nv12 = qelCreateImage(4, 2, 17);
    ASSERT_NE(nullptr, nv12.data[0]);
    EXPECT_EQ(static_cast<unsigned char*>(nv12.data[0]) + 8, nv12.data[1]);
    EXPECT_EQ(4, nv12.stride[1]);
    EXPECT_EQ(0, qelFreeImage(&nv12));
    EXPECT_EQ(3, qelFreeImage(&nv12));

    ZImage i420 = qelCreateImage(4, 4, 20);
    auto* base = static_cast<unsigned char*>(i420.data[0]);
    EXPECT_EQ(base + 16, i420.data[1]);
    EXPECT_EQ(base + 20, i420.data[2]);
    EXPECT_EQ(2, i420.stride[2]);
    qelFreeImage(&i420);

    ZImage yuv16 = qelCreateImage(4, 2, 10);
    EXPECT_EQ(static_cast<unsigned char*>(yuv16.data[0]) + 16, yuv16.data[1]);
    EXPECT_EQ(8, yuv16.stride[1]);
    qelFreeImage(&yuv16);

    // Code 50 takes two bytes per pixel in total, 4 * 3 * 2 = 24, read back from the size the
    // guarded heap stores 32 bytes before the data. An odd height is accepted, while the odd width
    // further down is not.
    ZImage lumaChroma = qelCreateImage(4, 3, 50);
    ASSERT_NE(nullptr, lumaChroma.data[0]);
    int n = 0;
    std::memcpy(&n, static_cast<unsigned char*>(lumaChroma.data[0]) - 32, sizeof(n));
    EXPECT_EQ(24, n);
    qelFreeImage(&lumaChroma);

    ZImage wide = qelCreateImage(3, 2, 16387);
    EXPECT_EQ(24, wide.stride[0]);
    qelFreeImage(&wide);

    EXPECT_TRUE(noPlanes(qelCreateImage(5, 4, 18), 18, 5, 4));
    EXPECT_TRUE(noPlanes(qelCreateImage(5, 3, 50), 50, 5, 3));
    EXPECT_TRUE(allZero(qelCreateImage(4, 4, 40)));
    // Two negative sides multiply to a positive 4, so checking the product alone would let this
    // through.
    EXPECT_TRUE(allZero(qelCreateImage(-2, -2, 9)));
}

} // namespace
