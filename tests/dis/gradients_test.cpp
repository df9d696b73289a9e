/*
 * Checks integer Sobel gradients and the structure-tensor sums built from gradients, comparing
 * them for exact equality with brute-force loops written here or with the C form of the same row
 * kernel. Images are thin headers over vectors the test owns, so the tested code writes straight
 * into memory that the test reads back. The tensor fixture instead fills one tier of a real flow
 * object by hand and sums each 8 x 8 patch again directly.
 */
#include <gtest/gtest.h>

#include "hwy/targets.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "dis/qelDisGradients.h"
#include "dis/qelDisOpticalFlow.h"
#include "support/parity.h"

namespace {

// The header owns nothing, so data must outlive it. The stride counts bytes, not pixels, which is
// why the 16-bit gradient images below pass 2 * w.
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

// Direct 3 x 3 Sobel with the neighbour index written out per mode.
int neighbour(int i, int n, int mode)
{
    if (i >= 0 && i < n) {
        return i;
    }
    // Mirrors without repeating the edge pixel: for n = 5, index -1 reads 1 and index 5 reads 2 *
    // 4 - 5 = 3. With n = 1 the same formula would give 1 or -1, outside the row, hence the early
    // 0.
    if (mode == 4) {
        if (n == 1) {
            return 0;
        }
        return i < 0 ? -i : 2 * (n - 1) - i;
    }
    return std::clamp(i, 0, n - 1);
}

// Sums in int and resolves row and column separately through neighbour, so a corner pixel applies
// the border rule twice. The largest magnitude is (1 + 2 + 1) * 255 = 1020, which the 16-bit
// results hold with room to spare.
void directSobel(const std::vector<uint8_t>& p, int w, int h, int mode, std::vector<int>& gx, std::vector<int>& gy)
{
    gx.assign(static_cast<size_t>(w) * h, 0);
    gy.assign(static_cast<size_t>(w) * h, 0);
    static const int kx[3][3] = {{-1, 0, 1}, {-2, 0, 2}, {-1, 0, 1}};
    static const int ky[3][3] = {{-1, -2, -1}, {0, 0, 0}, {1, 2, 1}};
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            int sx = 0, sy = 0;
            for (int dr = -1; dr <= 1; ++dr) {
                for (int dc = -1; dc <= 1; ++dc) {
                    const int v = p[neighbour(r + dr, h, mode) * w + neighbour(c + dc, w, mode)];
                    sx += kx[dr + 1][dc + 1] * v;
                    sy += ky[dr + 1][dc + 1] * v;
                }
            }
            gx[r * w + c] = sx;
            gy[r * w + c] = sy;
        }
    }
}

TEST(FlowGradients, SobelMatchesDirectConvolutionForEachBorderMode)
{
    std::mt19937 rng(7);
    const struct {
        int w, h;
    } sizes[] = {{1, 1}, {1, 5}, {6, 1}, {2, 2}, {9, 7}, {10, 8}, {17, 3}, {64, 48}, {67, 13}};
    // Modes 1 and 0 share the clamping branch of neighbour, so both are expected to repeat the
    // edge pixel.
    for (int mode : {4, 1, 0}) {
        for (const auto& s : sizes) {
            std::vector<uint8_t> img(static_cast<size_t>(s.w) * s.h);
            for (auto& v : img) {
                // Mostly extremes, so that the widest values appear.
                v = (rng() & 3) == 0 ? static_cast<uint8_t>(rng()) : ((rng() & 1) ? 255 : 0);
            }
            // 12345 lies outside the reachable -1020 to 1020, so a pixel left unwritten fails the
            // comparison.
            std::vector<int16_t> gx(img.size(), 12345), gy(img.size(), 12345);
            ZImage src = view(img.data(), s.w, s.h, 9, s.w);
            ZImage dx = view(gx.data(), s.w, s.h, 22, 2 * s.w);
            ZImage dy = view(gy.data(), s.w, s.h, 22, 2 * s.w);
            dis::computeSobelGradients3x3(src, dx, dy, mode);
            std::vector<int> wx, wy;
            directSobel(img, s.w, s.h, mode, wx, wy);
            for (size_t i = 0; i < img.size(); ++i) {
                ASSERT_EQ(gx[i], wx[i]) << "mode " << mode << " " << s.w << " x " << s.h << " at " << i;
                ASSERT_EQ(gy[i], wy[i]) << "mode " << mode << " " << s.w << " x " << s.h << " at " << i;
            }
        }
    }
}

TEST(FlowGradients, MirrorBorderGivesZeroAcrossTheEdges)
{
    std::mt19937 rng(3);
    const int w = 23, h = 11;
    std::vector<uint8_t> img(w * h);
    for (auto& v : img) {
        v = static_cast<uint8_t>(rng());
    }
    std::vector<int16_t> gx(w * h), gy(w * h);
    ZImage src = view(img.data(), w, h, 9, w);
    ZImage dx = view(gx.data(), w, h, 22, 2 * w);
    ZImage dy = view(gy.data(), w, h, 22, 2 * w);
    dis::computeSobelGradients3x3(src, dx, dy, 4);
    // Mirroring makes row -1 equal row 1, and the vertical kernel subtracts one from the other, so
    // the top row cancels to exactly 0. The bottom row and the outer columns follow the same way.
    for (int c = 0; c < w; ++c) {
        EXPECT_EQ(gy[c], 0);
        EXPECT_EQ(gy[(h - 1) * w + c], 0);
    }
    for (int r = 0; r < h; ++r) {
        EXPECT_EQ(gx[r * w], 0);
        EXPECT_EQ(gx[r * w + w - 1], 0);
    }
}

TEST(FlowGradients, SobelRowTwinWritesTheReferenceBytes)
{
    for (int mode : {4, 1}) {
        // The kernel reads three neighbouring rows and writes one row of each gradient, hence 3
        // and 2. The extra parentheses keep the commas of the template arguments from splitting
        // the macro's argument.
        EXPECT_TRUE((testsupport::rowKernelParity<uint8_t, int16_t>(
            dis::sobelRowC, dis::sobelRowVector, 3, 2,
            [mode](auto kernel, testsupport::ParityRows<uint8_t>& src, testsupport::ParityRows<int16_t>& dst, int w) {
                kernel(src.row(0), src.row(1), src.row(2), dst.row(0), dst.row(1), w, mode);
            })))
            << "mode " << mode;
    }
}

TEST(FlowGradients, BlockSumTwinWritesTheReferenceSums)
{
    const int64_t all = hwy::SupportedTargets();
    for (int64_t bit = 1; bit != 0 && bit <= all; bit <<= 1) {
        if ((all & bit) == 0) {
            continue;
        }
        // Pins dispatch to this one target, so each supported instruction set is compared in turn.
        // The check is an EXPECT, so a mismatch does not leave the function before the call after
        // the loop lifts the restriction for later tests.
        hwy::SetSupportedTargetsForTest(bit);
        EXPECT_TRUE((testsupport::rowKernelParity<int32_t, int32_t>(
            +[](const int32_t* c, int32_t* o, int n) { dis::tensorPatchRowC(c, o, n, 8, 8); }, &dis::tensorBlockSums8Vector,
            1, 1,
            [](auto kernel, testsupport::ParityRows<int32_t>& src, testsupport::ParityRows<int32_t>& dst, int w) {
                // Column sums of up to 8 rows of products stay within +-8,323,200; remainders keep
                // values already in range, so the shared source reads the same for both calls.
                for (int c = 0; c < 8 * w; ++c) {
                    // 8 rows of 1020 * 1020 give 8,323,200, one less than this divisor. A block of
                    // 8 such columns reaches 66,585,600, well inside 32 bits.
                    src.row(0)[c] %= 8323201;
                }
                kernel(src.row(0), dst.row(0), w);
            },
            8)))
            << hwy::TargetName(bit);
    }
    hwy::SetSupportedTargetsForTest(0);
}

TEST(FlowGradients, TensorColumnTwinWritesTheReferenceSums)
{
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> grad(-1020, 1020);
    std::uniform_int_distribution<int> start(-50000000, 50000000);
    for (const testsupport::ParityShape& s : testsupport::parityShapes()) {
        for (bool subtract : {false, true}) {
            const int w = s.width;
            std::vector<int16_t> g(2 * (w + s.pad) + s.offset);
            for (auto& v : g) {
                v = static_cast<int16_t>(grad(rng));
            }
            const int16_t* gx = g.data() + s.offset;
            const int16_t* gy = gx + w + s.pad;
            // Five sum rows lie w + pad apart and start one element in, leaving one spare value in
            // front and two behind. They hold random values because the kernel adds to or
            // subtracts from what is there; comparing the whole vectors also catches writes into
            // the gaps.
            std::vector<int32_t> want(5 * (w + s.pad) + 3);
            for (auto& v : want) {
                v = start(rng);
            }
            std::vector<int32_t> got = want;
            auto run = [&](auto kernel, std::vector<int32_t>& out) {
                int32_t* o = out.data() + 1;
                const int p = w + s.pad;
                kernel(gx, gy, o, o + p, o + 2 * p, o + 3 * p, o + 4 * p, w, subtract);
            };
            run(dis::tensorColumnsRowC, want);
            run(dis::tensorColumnsRowVector, got);
            ASSERT_EQ(want, got) << "width " << w << (subtract ? " subtract" : " add");
        }
    }
}

// Structure-tensor sums of every patch of a grid against a brute-force sum per patch.
class StructureTensor : public testing::Test {
protected:
    // Writes known gradients into tier 2, sets the grid fields by hand and adds up each patch
    // again from the raw gradients. The grid counts whole patches: for w = 64 and step 3, (64 - 8)
    // / 3 + 1 = 19, the last starting at column 54 and leaving columns 62 and 63 outside.
    void run(int w, int h, int step, uint32_t seed, int wantColumns, int wantRows)
    {
        zorpDISOpticalFlowImpl f;
        f.patchStep = step;
        ASSERT_EQ(f.InitBuffers(w * 4, h * 4, false), 0); // finest tier 2 is w x h
        ASSERT_EQ(f.gradXPyr[2].width, w);
        ASSERT_EQ(f.gradXPyr[2].height, h);
        std::mt19937 rng(seed);
        std::uniform_int_distribution<int> grad(-1020, 1020);
        auto* gx = static_cast<int16_t*>(f.gradXPyr[2].data[0]);
        auto* gy = static_cast<int16_t*>(f.gradYPyr[2].data[0]);
        for (int i = 0; i < w * h; ++i) {
            // Saturated corners of the range as well as random values.
            const int pick = static_cast<int>(rng() % 4);
            gx[i] = static_cast<int16_t>(pick == 0 ? 1020 : pick == 1 ? -1020 : grad(rng));
            gy[i] = static_cast<int16_t>(pick == 0 ? 1020 : pick == 1 ? 1020 : grad(rng));
        }
        f.tierWidth = w;
        f.tierHeight = h;
        f.patchColumns = (w - 8) / step + 1;
        f.patchRows = (h - 8) / step + 1;
        ASSERT_EQ(f.patchColumns, wantColumns);
        ASSERT_EQ(f.patchRows, wantRows);
        f.precomputeStructureTensor(f.patchSumXX, f.patchSumYY, f.patchSumXY, f.patchSumX, f.patchSumY,
                                    f.gradXPyr[2], f.gradYPyr[2]);
        const int32_t* out[5] = {static_cast<int32_t*>(f.patchSumXX.data[0]), static_cast<int32_t*>(f.patchSumYY.data[0]),
                                 static_cast<int32_t*>(f.patchSumXY.data[0]), static_cast<int32_t*>(f.patchSumX.data[0]),
                                 static_cast<int32_t*>(f.patchSumY.data[0])};
        for (int is = 0; is < f.patchRows; ++is) {
            for (int js = 0; js < f.patchColumns; ++js) {
                long long want[5] = {0, 0, 0, 0, 0};
                for (int r = is * step; r < is * step + 8; ++r) {
                    for (int c = js * step; c < js * step + 8; ++c) {
                        const long long a = gx[r * w + c], b = gy[r * w + c];
                        want[0] += a * a;
                        want[1] += b * b;
                        want[2] += a * b;
                        want[3] += a;
                        want[4] += b;
                    }
                }
                for (int k = 0; k < 5; ++k) {
                    ASSERT_EQ(out[k][is * f.patchColumns + js], want[k])
                        << "step " << step << " patch (" << is << ", " << js << ") sum " << k;
                }
            }
        }
        f.ReleaseBuffers();
    }
};

TEST_F(StructureTensor, StepFourEightAndThreeMatchBruteForce)
{
    // Step 3 does not divide the patch side of 8, and on 37 x 29 with step 4 the last patch ends
    // at column 35 and row 27, leaving one of each unused.
    run(64, 48, 4, 1, 15, 11);
    run(64, 48, 8, 2, 8, 6);
    run(64, 48, 3, 3, 19, 14);
    run(37, 29, 4, 4, 8, 6);
    run(37, 29, 3, 5, 10, 8);
}

TEST(FlowTensor, TierBelowOnePatchWritesNothing)
{
    zorpDISOpticalFlowImpl f;
    ASSERT_EQ(f.InitBuffers(256, 256, false), 0);
    auto* sxx = static_cast<int32_t*>(f.patchSumXX.data[0]);
    sxx[0] = 777;
    f.tierWidth = 64;
    f.tierHeight = 7;
    f.patchColumns = 15;
    // Set by hand: with a step of 4 the formula (7 - 8) / 4 + 1 would give 1, because integer
    // division truncates toward zero.
    f.patchRows = 0;
    f.precomputeStructureTensor(f.patchSumXX, f.patchSumYY, f.patchSumXY, f.patchSumX, f.patchSumY, f.gradXPyr[2],
                                f.gradYPyr[2]);
    EXPECT_EQ(sxx[0], 777);
    f.ReleaseBuffers();
}

} // namespace
