/*
 * Checks the image-tier and flow-resize code of the dense optical flow against results worked out
 * in plain scalar form. The early tests feed small or random planes to the free functions in dis
 * and compare them with a formula, a reference row kernel or the general area resize, repeating
 * the row kernels and the area shrink under each supported vector target. Destinations are mostly
 * pre-filled with a marker value and compared whole, so a write outside the requested pixels shows
 * up as well as a wrong pixel. The later tests drive zorpDISOpticalFlowImpl through prepareBuffers
 * and inspect the tiers it leaves behind. Images are passed as ZImage views that own nothing, so
 * the vectors behind them must stay alive and keep their size while a view is in use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "dis/qelDisOpticalFlow.h"
#include "dis/qelDisPyramid.h"
#include "imgproc/qel_resize.h"
#include "support/parity.h"
#include "hwy/targets.h"
#include "threading/core_task_pool.h"

namespace {

// Wraps caller-owned memory as a single-plane image. Clearing the struct first leaves the other
// plane pointers and strides at zero. The stride is in bytes, not pixels, so float planes pass 4 *
// w.
ZImage view(void* data, int w, int h, uint32_t format, int strideBytes)
{
    ZImage image;
    std::memset(&image, 0, sizeof(image));
    image.dataType = format;
    image.width = w;
    image.height = h;
    image.data[0] = data;
    image.stride[0] = strideBytes;
    return image;
}

// Runs `body` once for every vector target this machine supports, then restores the choice.
template <typename Body>
void forEachTarget(Body body)
{
    const int64_t all = hwy::SupportedTargets();
    // Walks the target mask one bit at a time. The test for zero ends the loop if the shift pushes
    // the bit out of the top of the 64-bit value.
    for (int64_t bit = 1; bit != 0 && bit <= all; bit <<= 1) {
        if ((all & bit) != 0) {
            hwy::SetSupportedTargetsForTest(bit);
            SCOPED_TRACE(hwy::TargetName(bit));
            // A fatal assertion inside the body returns from the body alone, so the remaining
            // targets still run and the restore after the loop is still reached.
            body();
        }
    }
    hwy::SetSupportedTargetsForTest(0);
}

// A tightly packed float image that owns its pixels. image() hands out a pointer into v, so any
// assignment that may reallocate v has to come before the call, as the test that fills a 2x2 plane
// from a list does.
struct FloatPlane {
    FloatPlane(int w, int h, float fill = 0.0f) : w(w), h(h), v(static_cast<size_t>(w) * h, fill) {}
    ZImage image() { return view(v.data(), w, h, ZIMAGE_FMT_F32, 4 * w); }
    float& at(int x, int y) { return v[static_cast<size_t>(y) * w + x]; }
    int w, h;
    std::vector<float> v;
};

// The resize written out from its formulas, one destination pixel at a time.
float expectedResize(const FloatPlane& s, int wd, int hd, int x, int y, float scale)
{
    // Finds the two source indices and the weight of the second for destination index i when n
    // pixels become m. Halving 4 to 2 at i = 0 gives f = 1.0, taps 0 and 1, weight 0.5. Doubling 2
    // to 4 at i = 1 gives f = 0.75, taps 0 and 1, weight 0.25.
    auto tap = [](int n, int m, int i, int& lo, int& hi) {
        const float f = (static_cast<float>(n) / static_cast<float>(m)) * (static_cast<float>(i) + 0.5f);
        lo = static_cast<int>(std::max(f - 0.5f, 0.0f));
        hi = static_cast<int>(std::min(f + 0.5f, static_cast<float>(n - 1)));
        // When enlarging, f - 0.5 can be negative at the near edge: 2 to 4 at i = 0 gives f = 0.25
        // and a weight of 0.25. Both taps are then index 0, so the weight blends a pixel with
        // itself and the edge value comes out.
        return std::fabs(f - 0.5f - static_cast<float>(lo));
    };
    int x0, x1, y0, y1;
    const float ax = tap(s.w, wd, x, x0, x1);
    const float ay = tap(s.h, hd, y, y0, y1);
    auto h = [&](int r) { return (1.0f - ax) * s.v[r * s.w + x0] + ax * s.v[r * s.w + x1]; };
    return scale * ((1.0f - ay) * h(y0) + ay * h(y1));
}

// Uses values that can be followed by hand. The first 2x2 block holds 0, 1, 16 and 25, whose mean
// is 10.5, and the scale of 0.5 makes the expected pixel 5.25.
TEST(FlowPlaneResize, HalvingAveragesBlocksAndDoublingKeepsCorners)
{
    FloatPlane src(4, 4);
    for (int i = 0; i < 16; ++i) {
        src.v[i] = static_cast<float>(i * i);
    }
    FloatPlane half(2, 2, -1.0f);
    ZImage s = src.image(), d = half.image();
    ASSERT_EQ(dis::resizeFlowPlane(s, d, 0, 2, 0.5f), 0);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            const float mean = (src.at(2 * x, 2 * y) + src.at(2 * x + 1, 2 * y) + src.at(2 * x, 2 * y + 1) +
                                src.at(2 * x + 1, 2 * y + 1)) / 4.0f;
            EXPECT_FLOAT_EQ(half.at(x, y), 0.5f * mean);
        }
    }
    // When doubling, both taps of a corner pixel clamp to the same source corner, so the corners
    // are 1, 2, 3 and 4 times the scale of 2, without any blending.
    FloatPlane small(2, 2);
    small.v = {1.0f, 2.0f, 3.0f, 4.0f};
    FloatPlane big(4, 4, -1.0f);
    ZImage s2 = small.image(), d2 = big.image();
    ASSERT_EQ(dis::resizeFlowPlane(s2, d2, 0, 4, 2.0f), 0);
    EXPECT_EQ(big.at(0, 0), 2.0f);
    EXPECT_EQ(big.at(3, 0), 4.0f);
    EXPECT_EQ(big.at(0, 3), 6.0f);
    EXPECT_EQ(big.at(3, 3), 8.0f);
}

TEST(FlowPlaneResize, MatchesTheFormulaOverAnyBandSplit)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> val(-40.0f, 40.0f);
    // Covers odd enlarging and shrinking, exact doubling and halving, and degenerate sizes. At
    // equal sizes the weights are 0 and pixels are only scaled. From 33x17 to 1x1, f is 16.5 and
    // 8.5, so the result is pixel (16, 8) with no blending.
    const struct {
        int ws, hs, wd, hd;
    } cases[] = {{13, 7, 29, 16}, {29, 16, 13, 7}, {64, 48, 128, 96}, {128, 96, 64, 48}, {5, 9, 5, 9}, {1, 1, 7, 3}, {33, 17, 1, 1}};
    for (const auto& c : cases) {
        FloatPlane src(c.ws, c.hs);
        for (float& x : src.v) {
            x = val(rng);
        }
        FloatPlane whole(c.wd, c.hd, -7.0f), banded(c.wd, c.hd, -7.0f);
        ZImage s = src.image(), dw = whole.image(), db = banded.image();
        ASSERT_EQ(dis::resizeFlowPlane(s, dw, 0, c.hd, 1.5f), 0);
        // Fills the second plane in bands of three rows, the last one possibly shorter: 16 rows
        // end with the band 15 to 16. Row coordinates must come from the full height and not from
        // the band, or the two planes would differ.
        for (int b = 0; b < c.hd; b += 3) {
            ASSERT_EQ(dis::resizeFlowPlane(s, db, b, std::min(b + 3, c.hd), 1.5f), 0);
        }
        for (int y = 0; y < c.hd; ++y) {
            for (int x = 0; x < c.wd; ++x) {
                ASSERT_EQ(whole.at(x, y), expectedResize(src, c.wd, c.hd, x, y, 1.5f))
                    << c.ws << "x" << c.hs << " -> " << c.wd << "x" << c.hd << " at " << x << "," << y;
            }
        }
        EXPECT_EQ(whole.v, banded.v);
    }
}

TEST(FlowPlaneResize, RefusesMissingPlanesAndWritesNothingForEmptyBands)
{
    FloatPlane src(4, 4, 1.0f), dst(4, 4, -1.0f);
    ZImage s = src.image(), d = dst.image();
    // Copying s keeps a valid size and format, so the null plane pointer is the only reason for
    // the refusal, first as source and then as destination.
    ZImage none = s;
    none.data[0] = nullptr;
    EXPECT_EQ(dis::resizeFlowPlane(none, d, 0, 4, 1.0f), -1);
    EXPECT_EQ(dis::resizeFlowPlane(s, none, 0, 4, 1.0f), -1);
    ZImage gray = s;
    gray.dataType = ZIMAGE_FMT_GRAY8;
    EXPECT_EQ(dis::resizeFlowPlane(gray, d, 0, 4, 1.0f), -1);
    // An empty band and a reversed one both count as success. The loop below then confirms that
    // none of the five calls touched the destination.
    EXPECT_EQ(dis::resizeFlowPlane(s, d, 2, 2, 1.0f), 0);
    EXPECT_EQ(dis::resizeFlowPlane(s, d, 3, 1, 1.0f), 0);
    for (float x : dst.v) {
        EXPECT_EQ(x, -1.0f);
    }
}

// Compares the scalar rows with their vector twins byte for byte. The rows start at s.offset and
// are followed by s.pad spare floats, and the whole buffers are compared, so a vector store that
// spills over either end of the row is caught by the -3 filling.
TEST(FlowPlaneResize, RowTwinsWriteTheReferenceBytes)
{
    forEachTarget([] {
        std::mt19937 rng(9);
        std::uniform_real_distribution<float> val(-100.0f, 100.0f);
        std::uniform_real_distribution<float> frac(0.0f, 1.0f);
        for (const testsupport::ParityShape& s : testsupport::parityShapes()) {
            const int w = s.width;
            // The source has 2 * w + 5 floats because the random taps below reach index 2 * w + 4.
            // The doubling check reads up to s.offset + w in the same buffer, so a shape whose
            // offset exceeds w + 4 would need a longer one.
            std::vector<float> src(2 * w + 5), a(w + s.pad + s.offset), b(w + s.pad + s.offset);
            for (float& x : src) {
                x = val(rng);
            }
            std::vector<int32_t> x0(w), x1(w);
            std::vector<float> ax(w);
            for (int i = 0; i < w; ++i) {
                x0[i] = static_cast<int32_t>(rng() % (2 * w + 4));
                x1[i] = std::min<int32_t>(x0[i] + 1, 2 * w + 4);
                ax[i] = frac(rng);
            }
            std::vector<float> want(w + s.pad + s.offset, -3.0f), got = want;
            dis::flowRowHorizontalC(src.data(), x0.data(), x1.data(), ax.data(), want.data() + s.offset, w);
            dis::flowRowHorizontalVector(src.data(), x0.data(), x1.data(), ax.data(), got.data() + s.offset, w);
            ASSERT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * 4)) << "horizontal width " << w;

            for (float& x : a) {
                x = val(rng);
            }
            for (float& x : b) {
                x = val(rng);
            }
            const float ay = frac(rng);
            std::fill(want.begin(), want.end(), -3.0f);
            got = want;
            dis::flowRowVerticalC(a.data() + s.offset, b.data() + s.offset, ay, 0.25f, want.data() + s.offset, w);
            dis::flowRowVerticalVector(a.data() + s.offset, b.data() + s.offset, ay, 0.25f, got.data() + s.offset, w);
            ASSERT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * 4)) << "vertical width " << w;
            // The marker is written again so that pixels left by the previous kernel cannot stand
            // in for ones this kernel fails to write.
            std::fill(got.begin(), got.end(), -3.0f);
            dis::flowRowVerticalStreamVector(a.data() + s.offset, b.data() + s.offset, ay, 0.25f, got.data() + s.offset, w);
            ASSERT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * 4)) << "streamed vertical width " << w;

            // Doubling: w pairs read src[offset .. offset + w], against the table form of the taps.
            std::vector<float> wide(2 * w + s.pad + s.offset, -3.0f), wideGot = wide;
            std::vector<int32_t> d0(2 * w), d1(2 * w);
            std::vector<float> dax(2 * w);
            // Spells out doubling as a tap table: outputs 2j and 2j + 1 lie between source pixels
            // j and j + 1 with weights 0.25 and 0.75 on the second. For pixels 4 and 8 that gives
            // 5 and 7.
            for (int i = 0; i < 2 * w; ++i) {
                d0[i] = s.offset + i / 2;
                d1[i] = d0[i] + 1;
                dax[i] = (i & 1) != 0 ? 0.75f : 0.25f;
            }
            dis::flowRowHorizontalC(src.data(), d0.data(), d1.data(), dax.data(), wide.data() + s.offset, 2 * w);
            dis::flowRowDoubleVector(src.data() + s.offset, wideGot.data() + s.offset, w);
            ASSERT_EQ(0, std::memcmp(wide.data(), wideGot.data(), wide.size() * 4)) << "doubling width " << w;
            std::fill(wideGot.begin(), wideGot.end(), -3.0f);
            dis::flowRowDoubleC(src.data() + s.offset, wideGot.data() + s.offset, w);
            ASSERT_EQ(0, std::memcmp(wide.data(), wideGot.data(), wide.size() * 4)) << "doubling reference width " << w;
        }
    });
}

// Random row bytes made into floats of multiples of 1/256 in [-10, 263.4): ties at .5 and
// values past the byte range on both sides. Values already of that form are kept, so a source
// row shared by the reference and the twin reads the same after both calls.
void boundedFloats(float* row, int n)
{
    for (int x = 0; x < n; ++x) {
        const float v = row[x];
        // Values this function has produced pass the test, so a second call changes nothing. NaN
        // fails the comparisons and is therefore replaced.
        if (v >= -10.0f && v < 263.5f && std::floor(v * 256.0f) == v * 256.0f) {
            continue;
        }
        uint32_t bits;
        // Takes the bit pattern through memcpy, which also works for NaN patterns. A pattern of
        // 2688 becomes 2688 / 256 - 10 = 0.5, a rounding tie; remainder 0 becomes -10 and
        // remainder 69999 about 263.43.
        std::memcpy(&bits, row + x, 4);
        row[x] = static_cast<float>(bits % 70000u) / 256.0f - 10.0f;
    }
}

TEST(FlowAreaShrink, RowTwinsWriteTheReferenceBytes)
{
    using testsupport::ParityRows;
    forEachTarget([] {
        EXPECT_TRUE((testsupport::rowKernelParity<uint8_t, float>(
            dis::areaPairRowC, dis::areaPairRowVector, 1, 1,
            [](auto kernel, ParityRows<uint8_t>& src, ParityRows<float>& dst, int w) {
                kernel(src.row(0), dst.row(0), w);
            },
            2)));
        for (bool first : {true, false}) {
            EXPECT_TRUE((testsupport::rowKernelParity<float, float>(
                dis::areaAccumulateRowC, dis::areaAccumulateRowVector, 1, 1,
                [first](auto kernel, ParityRows<float>& src, ParityRows<float>& dst, int w) {
                    boundedFloats(src.row(0), w);
                    // The destination is bounded as well, so a kernel that adds to what is already
                    // there starts from finite values instead of arbitrary bit patterns.
                    boundedFloats(dst.row(0), w);
                    // The weight has no exact binary form, so the products have to round, and a
                    // twin that rounds at other points can be told apart.
                    kernel(src.row(0), 0.3717f, dst.row(0), w, first);
                })));
        }
        EXPECT_TRUE((testsupport::rowKernelParity<float, uint8_t>(
            dis::areaStoreRowC, dis::areaStoreRowVector, 1, 1,
            [](auto kernel, ParityRows<float>& src, ParityRows<uint8_t>& dst, int w) {
                boundedFloats(src.row(0), w);
                kernel(src.row(0), dst.row(0), w);
            })));
    });
}

// Holds areaShrink to the exact bytes of the general area resize. Strides are wider than the rows
// and the 0xA5 filling is part of the comparison, so the padding bytes have to survive too.
TEST(FlowAreaShrink, GivesTheAreaResizeBytes)
{
    struct Case {
        int sw, sh, dw, dh;
    };
    // Tier halvings of odd sizes (one or both axes), other fractional shrinks, and the cases the
    // general resize takes itself (whole factors, equal sizes, enlarging).
    const Case cases[] = {{256, 109, 128, 54}, {64, 27, 32, 13}, {109, 64, 54, 32}, {67, 35, 33, 17},
                          {130, 9, 64, 4},     {100, 100, 33, 47}, {7, 5, 3, 2},     {64, 48, 32, 24},
                          {64, 48, 16, 12},    {31, 17, 31, 17},  {20, 10, 30, 15}, {5, 40, 2, 1}};
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
        const int srcStride = c.sw + 3, dstStride = c.dw + 5;
        std::vector<uint8_t> src(static_cast<size_t>(srcStride) * c.sh);
        for (uint8_t& b : src) {
            // About a third of the pixels are forced to 0 or 255, which puts hard steps and
            // saturated areas among the random values.
            b = static_cast<uint8_t>(rng() % 3 == 0 ? 255 * (rng() & 1) : rng());
        }
        std::vector<uint8_t> want(static_cast<size_t>(dstStride) * c.dh, 0xA5), got = want;
        const ZImage s = view(src.data(), c.sw, c.sh, ZIMAGE_FMT_GRAY8, srcStride);
        ZImage w = view(want.data(), c.dw, c.dh, ZIMAGE_FMT_GRAY8, dstStride);
        ZImage g = view(got.data(), c.dw, c.dh, ZIMAGE_FMT_GRAY8, dstStride);
        // The reference is made once, outside the loop over targets, so all targets are held to
        // the same bytes.
        ASSERT_EQ(qelResizeAreaRows(nullptr, &s, &w, 0, c.dh), 0);
        forEachTarget([&] {
            // Refilled for each target, since a correct result from the previous one would hide
            // missing writes.
            std::fill(got.begin(), got.end(), 0xA5);
            ASSERT_EQ(dis::areaShrink(nullptr, s, g), 0);
            ASSERT_EQ(0, std::memcmp(want.data(), got.data(), want.size()));
        });
    }
}

// The grid consists of the pixels first + i * step on both axes. Those must carry the same bits as
// a resize of the whole plane, and the others must keep the -7 filling.
TEST(FlowPlaneResize, GridPixelsAreTheWholeResizesAndNothingElseIsWritten)
{
    struct Case {
        int ws, hs, wd, hd, first, step, columns, rows;
        float scale;
    };
    // Doublings (the tier steps) with the grids of patch steps 8, 4 and 3, a grid reaching
    // past the plane, and a resize that is not a doubling.
    const Case cases[] = {{32, 14, 64, 27, 4, 8, 8, 3, 2.0f},  {64, 27, 128, 54, 4, 4, 31, 12, 2.0f},
                          {20, 9, 40, 18, 4, 3, 11, 4, 2.0f},  {5, 4, 10, 8, 1, 4, 9, 9, 2.0f},
                          {10, 10, 27, 13, 2, 3, 8, 4, 1.5f}};
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> val(-40.0f, 40.0f);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ws << "x" << c.hs << " -> " << c.wd << "x" << c.hd);
        FloatPlane src(c.ws, c.hs), whole(c.wd, c.hd), grid(c.wd, c.hd, -7.0f);
        for (float& x : src.v) {
            x = val(rng);
        }
        ZImage s = src.image(), w = whole.image(), g = grid.image();
        ASSERT_EQ(dis::resizeFlowPlane(s, w, 0, c.hd, c.scale), 0);
        ASSERT_EQ(dis::resizeFlowAtGrid(s, g, c.scale, c.first, c.step, c.columns, c.rows), 0);
        for (int y = 0; y < c.hd; ++y) {
            for (int x = 0; x < c.wd; ++x) {
                // The comparisons with first are needed because a negative difference can pass the
                // remaining tests: x = 1 with first 4 and step 3 gives remainder 0 and column -1,
                // which is below the column count.
                const bool onGrid = x >= c.first && y >= c.first && (x - c.first) % c.step == 0 &&
                                    (y - c.first) % c.step == 0 && (x - c.first) / c.step < c.columns &&
                                    (y - c.first) / c.step < c.rows;
                const float want = onGrid ? whole.at(x, y) : -7.0f;
                ASSERT_EQ(std::memcmp(&want, &grid.at(x, y), 4), 0) << x << "," << y;
            }
        }
    }
    FloatPlane src(4, 4), dst(8, 8);
    ZImage none = dst.image();
    none.data[0] = nullptr;
    ZImage s = src.image();
    EXPECT_EQ(dis::resizeFlowAtGrid(s, none, 2.0f, 4, 8, 1, 1), -1);
}

TEST(FlowBorder, EveryBorderPixelIsTheNearestEdgePixel)
{
    const int w = 4, h = 3, B = 16;
    // Rounds the bordered width of 36 up to a multiple of 8, giving 40 and leaving four spare
    // bytes per row for the check at the end.
    const int stride = ((w + 2 * B + 7) / 8) * 8;
    std::vector<uint8_t> block(static_cast<size_t>(stride) * (h + 2 * B), 0xEE);
    // The view covers only the 4x3 interior, starting 16 rows and 16 columns into the block. The
    // border is written at negative offsets and past the view's size, so the caller must have
    // reserved B pixels on each side.
    ZImage interior = view(block.data() + B * stride + B, w, h, ZIMAGE_FMT_GRAY8, stride);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The twelve interior values differ from each other and from the 0xEE filling, so a
            // border pixel copied from the wrong place cannot match by chance.
            block[(y + B) * stride + x + B] = static_cast<uint8_t>(10 * y + x + 1);
        }
    }
    dis::replicateBorder(interior, B);
    for (int y = -B; y < h + B; ++y) {
        for (int x = -B; x < w + B; ++x) {
            const int cy = std::clamp(y, 0, h - 1), cx = std::clamp(x, 0, w - 1);
            ASSERT_EQ(block[(y + B) * stride + x + B], 10 * cy + cx + 1) << x << "," << y;
        }
    }
    // Bytes past the block's width in each row are left alone.
    EXPECT_EQ(block[stride - 1], 0xEE);
}

// An 8-bit image constant over blocks of `block` pixels: every resize of it by 2 (bilinear at
// exact half) or by 4 (area) keeps the blocks' values exactly.
std::vector<uint8_t> blockImage(int w, int h, int block, int salt)
{
    std::vector<uint8_t> p(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            p[y * w + x] = static_cast<uint8_t>(((x / block) * 37 + (y / block) * 91 + salt) & 255);
        }
    }
    return p;
}

// Recomputes the blockImage formula with the block size left at this tier. Rows are reached
// through the stride, so padded tiers work as well. A failed assertion ends this helper only, and
// the calling test carries on.
void expectBlocks(const ZImage& tier, int block, int salt, const char* what, int k)
{
    const auto* p = static_cast<const uint8_t*>(tier.data[0]);
    for (int y = 0; y < tier.height; ++y) {
        for (int x = 0; x < tier.width; ++x) {
            ASSERT_EQ(p[y * tier.stride[0] + x], ((x / block) * 37 + (y / block) * 91 + salt) & 255)
                << what << " tier " << k << " at " << x << "," << y;
        }
    }
}

// Supplies two block images and a constant flow. Both 512 and 384 divide by 16, so halving down to
// tier 4 is exact, and the 32-pixel blocks are still 2 pixels wide there. The views point into the
// member vectors, which live as long as the test object.
class Prepare : public testing::Test {
protected:
    void SetUp() override
    {
        i0 = blockImage(W, H, 32, 0);
        i1 = blockImage(W, H, 32, 5);
        I0 = view(i0.data(), W, H, ZIMAGE_FMT_GRAY8, W);
        I1 = view(i1.data(), W, H, ZIMAGE_FMT_GRAY8, W);
        U = u.image();
        V = v.image();
    }
    static constexpr int W = 512, H = 384;
    std::vector<uint8_t> i0, i1;
    FloatPlane u{W, H, 8.0f}, v{W, H, -4.0f};
    ZImage I0, I1, U, V;
};

TEST_F(Prepare, BuildsEveryTierFromTheInputs)
{
    zorpDISOpticalFlowImpl f;
    f.refinementIterations = 3;
    f.refinementAlpha = 1.5f;
    f.refinementDelta = 2.5f;
    f.refinementGamma = 3.5f;
    ASSERT_EQ(f.InitBuffers(W, H, true), 0);
    std::vector<uint8_t> maskBytes(W * H);
    for (int i = 0; i < W * H; ++i) {
        // A checkerboard of 32-pixel squares: i / W / 32 is the square's row and i % W / 32 its
        // column. It stays purely 0 and 255 in the tiers because no shrunken pixel straddles two
        // squares.
        maskBytes[i] = (i / W / 32 + i % W / 32) % 2 ? 255 : 0;
    }
    ZImage mask = view(maskBytes.data(), W, H, ZIMAGE_FMT_GRAY8, W);
    // The mask is set after InitBuffers and before prepareBuffers, which is then expected to build
    // the mask tiers along with the image tiers.
    ASSERT_EQ(f.setMotionMask(mask), 0);
    ASSERT_EQ(f.prepareBuffers(I0, I1, U, V, true), 0);
    ASSERT_EQ(f.coarsestTier, 4);
    for (int k = 2; k <= 4; ++k) {
        const int block = 32 >> k;
        expectBlocks(f.i0Pyr[k], block, 0, "i0", k);
        expectBlocks(f.i1Pyr[k], block, 5, "i1", k);
        expectBlocks(f.i1ExtPyr[k], block, 5, "i1 bordered", k);
        const auto* m = static_cast<const uint8_t*>(f.maskPyr[k].data[0]);
        for (int y = 0; y < f.maskPyr[k].height; ++y) {
            for (int x = 0; x < f.maskPyr[k].width; ++x) {
                ASSERT_EQ(m[y * f.maskPyr[k].width + x], (y / block + x / block) % 2 ? 255 : 0) << k;
            }
        }
        // The border of the bordered copy repeats the nearest edge pixel.
        const ZImage& blk = f.i1ExtBlockPyr[k];
        const int B = f.extensionBorder;
        const auto* b = static_cast<const uint8_t*>(blk.data[0]);
        const auto* in = static_cast<const uint8_t*>(f.i1Pyr[k].data[0]);
        const int w = f.i1Pyr[k].width, h = f.i1Pyr[k].height;
        for (int y = 0; y < blk.height; ++y) {
            for (int x = 0; x < blk.width; ++x) {
                // Subtracting the border width turns block coordinates into interior ones, and
                // clamping them selects the nearest edge pixel.
                const int cy = std::clamp(y - B, 0, h - 1), cx = std::clamp(x - B, 0, w - 1);
                ASSERT_EQ(b[y * blk.stride[0] + x], in[cy * w + cx]) << k;
            }
        }
        // Gradients of the first image, mirrored at the edges.
        ZImage gx = f.gradXPyr[k], gy = f.gradYPyr[k];
        const auto* p = static_cast<const uint8_t*>(f.i0Pyr[k].data[0]);
        // Mirrors without repeating the edge pixel: index -1 reads 1 and index h reads h - 2. In
        // column 0 both horizontal neighbours are therefore column 1, and the expected dx is 0.
        auto at = [&](int y, int x) {
            y = y < 0 ? 1 : (y >= h ? h - 2 : y);
            x = x < 0 ? 1 : (x >= w ? w - 2 : x);
            return static_cast<int>(p[y * w + x]);
        };
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // A 3x3 Sobel sum with row weights 1, 2, 1 and no normalisation. At the edge
                // between blocks of value 0 and 37 it gives 4 * 37 = 148. The largest magnitude is
                // 4 * 255 = 1020, which fits the 16-bit result.
                const int dx = at(y - 1, x + 1) - at(y - 1, x - 1) + 2 * (at(y, x + 1) - at(y, x - 1)) +
                               at(y + 1, x + 1) - at(y + 1, x - 1);
                const int dy = at(y + 1, x - 1) + 2 * at(y + 1, x) + at(y + 1, x + 1) - at(y - 1, x - 1) -
                               2 * at(y - 1, x) - at(y - 1, x + 1);
                ASSERT_EQ(static_cast<int16_t*>(gx.data[0])[y * w + x], dx) << k;
                ASSERT_EQ(static_cast<int16_t*>(gy.data[0])[y * w + x], dy) << k;
            }
        }
        // The initial flow, resized and divided by 2^k.
        for (int i = 0; i < w * h; ++i) {
            // Exact equality is possible because a constant plane stays constant under blending
            // and the division is by a power of two: tier 4 expects 0.5 and -0.25.
            ASSERT_EQ(static_cast<float*>(f.initFlowXPyr[k].data[0])[i], 8.0f / (1 << k)) << k;
            ASSERT_EQ(static_cast<float*>(f.initFlowYPyr[k].data[0])[i], -4.0f / (1 << k)) << k;
        }
    }
    EXPECT_EQ(f.refinement.outerIterations, 3);
    // The test does not set this value itself, so the check pins the default. The neighbouring
    // ones show that the fields assigned before InitBuffers reach the refinement stage.
    EXPECT_EQ(f.refinement.sorSweeps, 5);
    EXPECT_EQ(f.refinement.smoothAlpha, 1.5f);
    EXPECT_EQ(f.refinement.brightDelta, 2.5f);
    EXPECT_EQ(f.refinement.gradGamma, 3.5f);
    EXPECT_EQ(f.refinement.maskEnabled, 1);
    f.ReleaseBuffers();
}

// Every tier buffer of two objects, byte for byte.
void expectSameTiers(const zorpDISOpticalFlowImpl& a, const zorpDISOpticalFlowImpl& b)
{
    ASSERT_EQ(a.i0Pyr.size(), b.i0Pyr.size());
    // List indices are tier numbers, so entries below the finest tier are skipped instead of being
    // compared.
    for (size_t k = a.finestTier; k < a.i0Pyr.size(); ++k) {
        const std::vector<ZImage> zorpDISOpticalFlowImpl::*lists[] = {
            &zorpDISOpticalFlowImpl::i0Pyr,    &zorpDISOpticalFlowImpl::i1Pyr,     &zorpDISOpticalFlowImpl::maskPyr,
            &zorpDISOpticalFlowImpl::gradXPyr, &zorpDISOpticalFlowImpl::gradYPyr,  &zorpDISOpticalFlowImpl::initFlowXPyr,
            &zorpDISOpticalFlowImpl::initFlowYPyr, &zorpDISOpticalFlowImpl::i1ExtBlockPyr};
        for (auto list : lists) {
            const ZImage& x = (a.*list)[k];
            const ZImage& y = (b.*list)[k];
            ASSERT_EQ(x.height, y.height);
            ASSERT_EQ(x.stride[0], y.stride[0]);
            // Only the pixel bytes of a row are compared, since padding up to the stride may hold
            // anything. The size per pixel is 4 bytes for float, 2 for 16-bit gradients and 1
            // otherwise.
            const size_t bytes = static_cast<size_t>(x.width) *
                                 (x.dataType == ZIMAGE_FMT_F32 ? 4 : x.dataType == ZIMAGE_FMT_S16 ? 2 : 1);
            for (int r = 0; r < x.height; ++r) {
                ASSERT_EQ(0, std::memcmp(static_cast<const uint8_t*>(x.data[0]) + r * x.stride[0],
                                         static_cast<const uint8_t*>(y.data[0]) + r * y.stride[0], bytes))
                    << "tier " << k << " row " << r;
            }
        }
    }
}

TEST_F(Prepare, PoolGivesTheSameTiersAsTheCallingThread)
{
    // Textured inputs, and a size whose tiers are not exact halves (135 rows, then 67).
    const int w = 360, h = 540;
    std::mt19937 rng(2);
    std::vector<uint8_t> a(w * h), b(w * h);
    for (int i = 0; i < w * h; ++i) {
        a[i] = static_cast<uint8_t>(rng());
        b[i] = static_cast<uint8_t>(rng());
    }
    FloatPlane fu(w, h), fv(w, h);
    for (int i = 0; i < w * h; ++i) {
        // The periods 17 and 13 do not divide the width of 360, so the pattern shifts from row to
        // row and the flow varies along both axes.
        fu.v[i] = static_cast<float>(i % 17) * 0.5f;
        fv.v[i] = static_cast<float>(i % 13) * -0.25f;
    }
    ZImage A = view(a.data(), w, h, 9, w), Bi = view(b.data(), w, h, 9, w), Uu = fu.image(), Vv = fv.image();
    // Declared outside the loop so that the pool outlives the objects that hold a pointer to it.
    CoreTaskPool pool(3, nullptr, 0, "flowtest", 0, 0, 0);
    for (int preset : {0, 1, 3}) {
        zorpDISOpticalFlowImpl plain, pooled;
        plain.setOpticalFlowPrecision(preset);
        pooled.setOpticalFlowPrecision(preset);
        pooled.taskPoolA = &pool;
        ASSERT_EQ(plain.prepareBuffers(A, Bi, Uu, Vv, true), 0);
        ASSERT_EQ(pooled.prepareBuffers(A, Bi, Uu, Vv, true), 0);
        if (preset == 1) {
            ASSERT_EQ(plain.i0Pyr[2].height, 135);
            ASSERT_EQ(plain.i0Pyr[3].height, 67);
            // 67 rows from 135 is no exact half: the area resize over all rows.
            std::vector<uint8_t> area(plain.i0Pyr[3].width * 67);
            ZImage d = view(area.data(), plain.i0Pyr[3].width, 67, 9, plain.i0Pyr[3].width);
            // The reference is computed from tier 2, not from the input, which fixes the rule that
            // tier 3 is derived from the tier before it.
            ASSERT_EQ(qelResizeAreaRows(nullptr, &plain.i0Pyr[2], &d, 0, 67), 0);
            EXPECT_EQ(0, std::memcmp(area.data(), plain.i0Pyr[3].data[0], area.size()));
        }
        if (preset == 3) {
            // Tier 0 has the input size: the area resize copies the input.
            EXPECT_EQ(0, std::memcmp(plain.i0Pyr[0].data[0], a.data(), a.size()));
        }
        expectSameTiers(plain, pooled);
        plain.ReleaseBuffers();
        pooled.ReleaseBuffers();
    }
}

// Takes one object through a series of calls, each relying on the state left by the one before, so
// the order of the steps matters.
TEST_F(Prepare, RemakesBuffersThatDoNotFit)
{
    zorpDISOpticalFlowImpl f;
    // A new object initialises itself.
    ASSERT_EQ(f.prepareBuffers(I0, I1, U, V, false), 0);
    EXPECT_EQ(f.initWidth, W);
    EXPECT_EQ(f.i0Pyr[2].width, W / 4);

    // Another size: remade, and the mask is off again.
    std::vector<uint8_t> mask(W * H, 255);
    ZImage M = view(mask.data(), W, H, 9, W);
    ASSERT_EQ(f.setMotionMask(M), 0);
    std::vector<uint8_t> s0 = blockImage(256, 192, 16, 0), s1 = blockImage(256, 192, 16, 5);
    ZImage S0 = view(s0.data(), 256, 192, 9, 256), S1 = view(s1.data(), 256, 192, 9, 256);
    ASSERT_EQ(f.prepareBuffers(S0, S1, U, V, false), 0);
    EXPECT_EQ(f.initWidth, 256);
    // The mask was given for 512x384 and does not fit the 256x192 images, so remaking the buffers
    // has to switch it off until a new one is set.
    EXPECT_EQ(f.refinement.maskEnabled, 0);
    EXPECT_EQ(f.i0Pyr.size(), 4u);
    // The smaller images use 16-pixel blocks, which are 4 pixels wide at tier 2 and 8 at tier 1.
    expectBlocks(f.i0Pyr[2], 4, 0, "i0", 2);

    // A preset changed after InitBuffers: remade for the new finest tier and step.
    ASSERT_EQ(f.setOpticalFlowPrecision(0), 0);
    ASSERT_EQ(f.prepareBuffers(S0, S1, U, V, false), 0);
    EXPECT_EQ(f.i0Pyr[1].width, 128);
    // Tier 1 is 128 pixels wide and one patch is placed every 8 pixels, so 16 columns are
    // expected.
    EXPECT_EQ(f.patchFlowX.width, 128 / 8);
    expectBlocks(f.i0Pyr[1], 8, 0, "i0", 1);

    // An input whose smaller side is below the patch: no tier, nothing built.
    std::vector<uint8_t> tiny(7 * 7, 1);
    ZImage T = view(tiny.data(), 7, 7, 9, 7);
    // Too small an input counts as success, not as an error. The tiers from the earlier calls must
    // be gone, so a caller has to look at the tier list before using it.
    EXPECT_EQ(f.prepareBuffers(T, T, U, V, false), 0);
    EXPECT_TRUE(f.i0Pyr.empty());
    f.ReleaseBuffers();
}

} // namespace
