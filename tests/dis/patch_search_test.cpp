/*
 * Checks a patch-based optical flow from the inside out: the integer sums over one 8 x 8 patch,
 * the cost made from them, the search that yields one vector per patch and the densification that
 * blends those vectors into a flow per pixel. Vector kernels have to reproduce their scalar
 * references bit for bit on each target the machine supports. A full stage test prepares the
 * object in a fixed order, buffers, pyramids, grid fields, tensor, search, densification, because
 * each stage reads what earlier ones left in the object. The resulting flow is compared with known
 * shifts or with a direct loop.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "dis/qelDisOpticalFlow.h"
#include "dis/qelDisPatchSearch.h"
#include "hwy/targets.h"
#include "support/parity.h"

namespace {

// A header over memory the caller keeps alive; strides are in bytes, so float planes pass 4 * w.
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

// Runs the C sums and their vector twin on the same random patches, with gradients and without.
// Each pixel difference is a weighted second-image value minus 2048 times the first, so it can
// reach 255 * 2048 = 522,240, whose square of about 2.7e11 needs 64 bits.
void patchSumsParity()
{
    std::mt19937 rng(4);
    // Strides odd and starts unaligned; pixels mostly at the extremes so that |d| reaches its
    // largest values, where 32-bit squares would overflow.
    for (int trial = 0; trial < 400; ++trial) {
        const int s0 = 9 + static_cast<int>(rng() % 23), s1 = 10 + static_cast<int>(rng() % 23);
        const int sg = 8 + static_cast<int>(rng() % 9);
        const int off = static_cast<int>(rng() % 4);
        // The second image has nine rows and a stride of at least ten because blending reads one
        // pixel to the right of and one below the 8 x 8 patch.
        std::vector<uint8_t> a(s0 * 8 + off + 8), b(s1 * 9 + off + 8);
        std::vector<int16_t> gx(sg * 8 + off), gy(sg * 8 + off);
        const bool extreme = trial % 2 == 0;
        for (auto& v : a) {
            v = extreme ? ((rng() & 1) ? 255 : 0) : static_cast<uint8_t>(rng());
        }
        for (auto& v : b) {
            v = extreme ? ((rng() & 1) ? 255 : 0) : static_cast<uint8_t>(rng());
        }
        for (size_t k = 0; k < gx.size(); ++k) {
            // The remainder is cast before 1020 is taken away; in unsigned arithmetic a remainder
            // of 0 would wrap instead of giving -1020.
            gx[k] = static_cast<int16_t>(static_cast<int>(rng() % 2041) - 1020);
            gy[k] = static_cast<int16_t>(extreme ? ((rng() & 1) ? 1020 : -1020) : static_cast<int>(rng() % 2041) - 1020);
        }
        int32_t w[4];
        // Each weight is drawn from what the earlier ones leave, so none is negative and the four
        // add up to 2048: after 1000 and 600, the third is at most 448. Every seventh trial puts
        // the whole weight on one pixel, the case of a whole-pixel position.
        w[0] = static_cast<int32_t>(rng() % 2049);
        w[1] = static_cast<int32_t>(rng() % (2049 - w[0]));
        w[2] = static_cast<int32_t>(rng() % (2049 - w[0] - w[1]));
        w[3] = 2048 - w[0] - w[1] - w[2];
        if (trial % 7 == 0) {
            w[0] = 2048;
            w[1] = w[2] = w[3] = 0;
        }
        for (bool grads : {true, false}) {
            dis::PatchSums want{}, got{};
            dis::patchSumsC(a.data() + off, s0, b.data() + off, s1, gx.data() + off, gy.data() + off, sg, w, grads,
                            &want);
            dis::patchSumsVector(a.data() + off, s0, b.data() + off, s1, gx.data() + off, gy.data() + off, sg, w,
                                 grads, &got);
            ASSERT_EQ(want.s, got.s) << trial;
            ASSERT_EQ(want.q, got.q) << trial;
            if (grads) {
                ASSERT_EQ(want.sx, got.sx) << trial;
                ASSERT_EQ(want.sy, got.sy) << trial;
            }
        }
    }
}

// Runs `body` once for every vector target this machine supports, then restores the choice.
template <typename Body>
void forEachTarget(Body body)
{
    const int64_t all = hwy::SupportedTargets();
    for (int64_t bit = 1; bit != 0 && bit <= all; bit <<= 1) {
        if ((all & bit) != 0) {
            hwy::SetSupportedTargetsForTest(bit);
            SCOPED_TRACE(hwy::TargetName(bit));
            // A fatal assertion in the body returns from the body alone, so the loop goes on to
            // the next target and the restriction is still lifted at the end. The trace adds the
            // target's name to the failure message.
            body();
        }
    }
    hwy::SetSupportedTargetsForTest(0);
}

TEST(PatchSums, VectorTwinGivesTheReferenceIntegers)
{
    forEachTarget([] { patchSumsParity(); });
}

void densifyRowParity();
void normalizeRowParity();

TEST(DensifyRow, NormalizeTwinWritesTheReferenceBytes)
{
    forEachTarget([] { normalizeRowParity(); });
}

void normalizeRowParity()
{
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> val(-50.0f, 50.0f), weight(0.01f, 9.0f);
    for (const testsupport::ParityShape& s : testsupport::parityShapes()) {
        const int w = s.width;
        std::vector<float> in(3 * w + s.offset);
        for (int k = 0; k < w; ++k) {
            in[s.offset + k] = (rng() % 5 == 0) ? 0.0f : weight(rng); // some columns without weight
            in[s.offset + w + k] = val(rng);
            in[s.offset + 2 * w + k] = val(rng);
        }
        const float* wt = in.data() + s.offset;
        // The count of columns in whole groups of four: 10 gives ((10 - 4) / 4 + 1) * 4 = 8 and 3
        // gives 0. Both forms get the same split because a product with the reciprocal and a true
        // division can round differently.
        const int grouped = w >= 4 ? ((w - 4) / 4 + 1) * 4 : 0;
        // The -9 in the padding is part of the comparison, so a write past column w shows up.
        // memcmp also tells +0 from -0, which == does not.
        std::vector<float> want(2 * (w + s.pad), -9.0f), got = want;
        dis::densifyNormalizeRowC(wt, wt + w, wt + 2 * w, want.data(), want.data() + w + s.pad, w, grouped);
        dis::densifyNormalizeRowVector(wt, wt + w, wt + 2 * w, got.data(), got.data() + w + s.pad, w, grouped);
        ASSERT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * 4)) << "width " << w;
    }
}

TEST(DensifyRow, VectorTwinWritesTheReferenceSums)
{
    forEachTarget([] { densifyRowParity(); });
}

// Adds one patch's weighted contribution to a row of three running sums, which start from random
// values so that a kernel that overwrites instead of adding fails. With a flow of up to 6 pixels
// either way, sample positions can leave the row at both ends, which exercises the clamp.
void densifyRowParity()
{
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> flow(-6.0f, 6.0f), start(0.0f, 3.0f), frac(0.0f, 1.0f);
    for (const testsupport::ParityShape& s : testsupport::parityShapes()) {
        const int w = s.width + 2; // the clamp keeps x below w - 1
        std::vector<uint8_t> img(3 * (w + s.pad) + s.offset);
        for (auto& v : img) {
            v = static_cast<uint8_t>(rng());
        }
        const uint8_t* row0 = img.data() + s.offset;
        const uint8_t* r0 = row0 + (w + s.pad);
        const uint8_t* r1 = r0 + (w + s.pad);
        std::vector<float> want(3 * w);
        for (auto& v : want) {
            v = start(rng);
        }
        std::vector<float> got = want;
        const float u = flow(rng), v = flow(rng), fy = frac(rng);
        // Keeps the integer part at w - 2 or less, so the right neighbour still exists: for w = 10
        // the largest position is 8.999, which blends pixels 8 and 9.
        const float maxX = static_cast<float>(w - 1) - 0.001f;
        const int begin = static_cast<int>(rng() % 2), end = w - static_cast<int>(rng() % 2);
        dis::densifyPatchRowC(row0, r0, r1, begin, end, u, v, fy, maxX, want.data(), want.data() + w,
                              want.data() + 2 * w);
        dis::densifyPatchRowVector(row0, r0, r1, begin, end, u, v, fy, maxX, got.data(), got.data() + w,
                                   got.data() + 2 * w);
        ASSERT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * 4)) << "width " << w;
    }
}

TEST(DensifyRow, SinglePatchTwinWritesTheReferenceFlow)
{
    forEachTarget([] {
        std::mt19937 rng(21);
        std::uniform_real_distribution<float> flow(-6.0f, 6.0f), frac(0.0f, 1.0f);
        for (const testsupport::ParityShape& s : testsupport::parityShapes()) {
            const int w = s.width + 2; // the clamp keeps x below w - 1
            std::vector<uint8_t> img(3 * (w + s.pad) + s.offset);
            for (auto& v : img) {
                v = static_cast<uint8_t>(rng());
            }
            const uint8_t* row0 = img.data() + s.offset;
            const uint8_t* r0 = row0 + (w + s.pad);
            const uint8_t* r1 = r0 + (w + s.pad);
            // Here the kernel writes the flow itself, not sums. The -7 marks the columns outside
            // begin to end and the padding, so both forms must leave the same ones alone.
            std::vector<float> want(2 * (w + s.pad), -7.0f), got = want;
            const float u = flow(rng), v = (rng() % 9 == 0) ? -0.0f : flow(rng), fy = frac(rng);
            const float maxX = static_cast<float>(w - 1) - 0.001f;
            const int begin = static_cast<int>(rng() % 3), end = w - static_cast<int>(rng() % 2);
            // Any split from 0 to w can occur here, not just multiples of four, so the change from
            // reciprocal to division can fall inside a vector group.
            const int grouped = static_cast<int>(rng() % (w + 1)); // reciprocal below, division above
            dis::densifySinglePatchRowC(row0, r0, r1, begin, end, u, v, fy, maxX, grouped, want.data(),
                                        want.data() + w + s.pad);
            dis::densifySinglePatchRowVector(row0, r0, r1, begin, end, u, v, fy, maxX, grouped, got.data(),
                                             got.data() + w + s.pad);
            ASSERT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * 4)) << "width " << w;
        }
    });
}

TEST(PatchSums, CostRemovesTheMeanDifferenceAndNeverGoesNegative)
{
    // Second patch = first + 10 everywhere, whole-pixel weights: d = 20480 per pixel,
    // q = 64 * (20480^2 + 1024 >> 11), s = 64 * 20480: the residue is 0.
    std::vector<uint8_t> a(8 * 8), b(9 * 9);
    for (int r = 0; r < 8; ++r) {
        for (int c = 0; c < 8; ++c) {
            a[r * 8 + c] = static_cast<uint8_t>(20 + 7 * r + 3 * c);
        }
    }
    for (int r = 0; r < 9; ++r) {
        for (int c = 0; c < 9; ++c) {
            b[r * 9 + c] = static_cast<uint8_t>(30 + 7 * r + 3 * c);
        }
    }
    const int32_t whole[4] = {2048, 0, 0, 0};
    dis::PatchSums s{};
    dis::patchSumsC(a.data(), 8, b.data(), 9, nullptr, nullptr, 0, whole, false, &s);
    EXPECT_EQ(s.s, 64 * 20480);
    EXPECT_EQ(s.q, 64LL * ((20480LL * 20480 + 1024) >> 11));
    // q >> 6 and s * s >> 23 are both 204,800 here, so a uniform brightness offset costs nothing.
    EXPECT_EQ(dis::meanNormCost(s), 0.0f);
    // One pixel off by 8 (d = 16384): residue (q >> 6) - (s^2 >> 23) over 64 pixels.
    b[0] = static_cast<uint8_t>(b[0] + 8);
    dis::patchSumsC(a.data(), 8, b.data(), 9, nullptr, nullptr, 0, whole, false, &s);
    // The changed pixel contributes 663,552 instead of 204,800. Then q >> 6 = 211,968 and sum *
    // sum >> 23 = 209,952; the difference of 2,016 times 0.03125 is 63. That is the sum of squared
    // deviations from the mean in grey levels: 8 * 8 - 8 * 8 / 64.
    const long long q = 63LL * ((20480LL * 20480 + 1024) >> 11) + ((36864LL * 36864 + 1024) >> 11);
    const long long sum = 63LL * 20480 + 36864;
    EXPECT_EQ(s.q, q);
    EXPECT_EQ(dis::meanNormCost(s), static_cast<float>(static_cast<double>((q >> 6) - ((sum * sum) >> 23)) * 0.03125));
    // A rounding residue below zero reads as 0.
    // s = 64 * 2048: s^2 >> 23 = 2048; q >> 6 = 2047.
    const dis::PatchSums negative{64 * 2048, 2047 * 64, 0, 0};
    EXPECT_EQ(dis::meanNormCost(negative), 0.0f);
}

// Smooth texture sampled with a shift: f(x - dx, y - dy), so that the flow from the unshifted to
// the shifted image is (dx, dy).
std::vector<uint8_t> texture(int w, int h, double dx, double dy)
{
    std::vector<uint8_t> p(static_cast<size_t>(w) * h);
    const double tau = 6.283185307179586;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // A feature at x in the unshifted image shows up at x + dx in the shifted one. The
            // formula is evaluated at the shifted position, so sub-pixel shifts carry no
            // interpolation error, just the rounding to 8 bits.
            const double u = x - dx, v = y - dy;
            // Waves of several directions and lengths, so that every patch has structure both ways.
            static const double kWaves[][4] = {{30, 1, 0.2, 11}, {25, -0.5, 1, 0.9}, {22, 0.8, 0.6, 2.1},
                                               {20, 0.3, -1, 4.0}, {18, -1, -0.35, 5.2}, {15, 0.6, -0.8, 3.3}};
            double f = 128.0;
            for (const auto& k : kWaves) {
                const double len = std::hypot(k[1], k[2]);
                // Dividing by len leaves the distance along the wave's direction, so the
                // wavelength is 9 + 2.5 * k[3] pixels, 36.5 for the first wave. k[3] also serves
                // as the phase.
                f += k[0] * std::sin(tau * (k[1] * u + k[2] * v) / (len * (9.0 + k[3] * 2.5)) + k[3]);
            }
            p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::lround(std::clamp(f, 0.0, 255.0)));
        }
    }
    return p;
}

// One tier (tier 0 of an object with finest tier 0): pyramid, tensor, search from zero flow,
// densification.
class OneTier : public testing::Test {
protected:
    static constexpr int W = 96, H = 80;

    void SetUp() override
    {
        // Both fields go in before InitBuffers, here and wherever this file builds the object.
        // uPlane and vPlane serve as a zero initial flow.
        f.finestTier = 0;
        f.patchStep = 4;
        ASSERT_EQ(f.InitBuffers(W, H, false), 0);
        uPlane.assign(W * H, 0.0f);
        vPlane.assign(W * H, 0.0f);
    }
    void TearDown() override { f.ReleaseBuffers(); }

    // Takes tier 0 from raw images to a flow per pixel. The tensor is computed after
    // prepareBuffers because it needs the gradients of the new images, and densification comes
    // last because it reads the vectors the search has written. A patch side of 8 gives a grid of
    // 23 x 19 patches.
    void run(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int passes = 2)
    {
        std::vector<uint8_t> ca = a, cb = b;
        ZImage I0 = view(ca.data(), W, H, 9, W), I1 = view(cb.data(), W, H, 9, W);
        ZImage U = view(uPlane.data(), W, H, 25, 4 * W), V = view(vPlane.data(), W, H, 25, 4 * W);
        ASSERT_EQ(f.prepareBuffers(I0, I1, U, V, false), 0);
        f.tierWidth = W;
        f.tierHeight = H;
        f.patchColumns = (W - f.patchSide) / f.patchStep + 1;
        f.patchRows = (H - f.patchSide) / f.patchStep + 1;
        f.precomputeStructureTensor(f.patchSumXX, f.patchSumYY, f.patchSumXY, f.patchSumX, f.patchSumY, f.gradXPyr[0],
                                    f.gradYPyr[0]);
        // The search takes its start from these flow planes and densification writes its result to
        // them, so without clearing, a second run on the same object would begin from the first
        // one's flow.
        for (ZImage* im : {&f.flowXPyr[0], &f.flowYPyr[0]}) {
            std::memset(im->data[0], 0, static_cast<size_t>(im->stride[0]) * im->height);
        }
        for (ZImage* im : {&f.patchFlowX, &f.patchFlowY, &f.iterPosMap, &f.iterNegMap}) {
            std::memset(im->data[0], 0, static_cast<size_t>(im->stride[0]) * im->height);
        }
        // Eight stripes of rounded-up height: 19 patch rows give (19 + 7) / 8 = 3 per stripe,
        // enough for 24. The densification splits its 80 pixel rows the same way, 10 each.
        dis::PatchSearchJob job{&f, 8, (f.patchRows + 7) / 8, f.patchRows, &f.patchFlowX, &f.patchFlowY,
                                &f.flowXPyr[0], &f.flowYPyr[0], &f.i0Pyr[0], &f.i1ExtBlockPyr[0], &f.gradXPyr[0],
                                &f.gradYPyr[0], passes, 0};
        const int all[2] = {0, 8};
        dis::searchPatchStripe(job, all);
        dis::DensifyJob dj{&f, 8, (H + 7) / 8, H, &f.flowXPyr[0], &f.flowYPyr[0], &f.patchFlowX, &f.patchFlowY,
                           &f.i0Pyr[0], &f.i1Pyr[0]};
        dis::densifyFlowStripe(dj, all);
    }
    // Assumes flow rows lie W floats apart without padding.
    float flowX(int x, int y) const { return static_cast<const float*>(f.flowXPyr[0].data[0])[y * W + x]; }
    float flowY(int x, int y) const { return static_cast<const float*>(f.flowYPyr[0].data[0])[y * W + x]; }

    zorpDISOpticalFlowImpl f;
    std::vector<float> uPlane, vPlane;
};

TEST_F(OneTier, RecoversWholeAndSubPixelShifts)
{
    const struct {
        double dx, dy;
    } shifts[] = {{1, 0}, {0, -2}, {2, 2}, {0.5, 0.25}, {-1.75, 1.3}, {0.1, -0.6}, {-2, -1.5}};
    // Near the border the matching content can move out of view, so 12 pixels on each side are
    // left out; 72 x 56 = 4,032 pixels remain.
    const int margin = 12;
    for (const auto& s : shifts) {
        run(texture(W, H, 0, 0), texture(W, H, s.dx, s.dy));
        double worst = 0.0, sum = 0.0;
        int wx = 0, wy = 0, count = 0, over = 0;
        for (int y = margin; y < H - margin; ++y) {
            for (int x = margin; x < W - margin; ++x) {
                const double e = std::hypot(flowX(x, y) - s.dx, flowY(x, y) - s.dy);
                sum += e;
                ++count;
                over += e > 0.05 ? 1 : 0;
                if (e > worst) {
                    worst = e;
                    wx = x;
                    wy = y;
                }
            }
        }
        std::printf("shift (%5.2f, %5.2f): mean end-point error %.4f px, largest %.4f px at (%d, %d), "
                    "%d of %d pixels above 0.05 px\n",
                    s.dx, s.dy, sum / count, worst, wx, wy, over, count);
        // Printed so that the x86-64 and AArch64 runs can be compared byte for byte.
        uint64_t hash = 1469598103934665603ull;
        for (const ZImage* im : {&f.i0Pyr[0], &f.i1Pyr[0]}) {
            const auto* bytes = static_cast<const uint8_t*>(im->data[0]);
            for (size_t k = 0; k < static_cast<size_t>(W) * H; ++k) {
                hash = (hash ^ bytes[k]) * 1099511628211ull;
            }
        }
        std::printf("  image bytes hash %016llx\n", static_cast<unsigned long long>(hash));
        for (const ZImage* im : {&f.flowXPyr[0], &f.flowYPyr[0]}) {
            const auto* bytes = static_cast<const uint8_t*>(im->data[0]);
            for (size_t k = 0; k < static_cast<size_t>(W) * H * 4; ++k) {
                hash = (hash ^ bytes[k]) * 1099511628211ull;
            }
        }
        std::printf("  flow bytes hash %016llx\n", static_cast<unsigned long long>(hash));
        // At a whole-pixel shift the true position falls on stored samples, so the worst pixel is
        // held to a tighter bound. The sub-pixel branch allows up to 4032 / 25 = 161 pixels above
        // 0.05.
        const bool whole = s.dx == std::floor(s.dx) && s.dy == std::floor(s.dy);
        if (whole) {
            EXPECT_LT(worst, 0.05) << s.dx << ", " << s.dy;
        } else {
            // Bilinear sampling of the second image pulls sub-pixel estimates slightly toward
            // whole pixels where the texture is weak; nearly every pixel stays within 0.05.
            EXPECT_LT(sum / count, 0.02) << s.dx << ", " << s.dy;
            EXPECT_LE(over, count / 25) << s.dx << ", " << s.dy;
            EXPECT_LT(worst, 0.1) << s.dx << ", " << s.dy;
        }
    }
}

TEST_F(OneTier, PlainCostFindsTheShiftAndStripesAreIndependent)
{
    f.normalizePatchMean = 0;
    run(texture(W, H, 0, 0), texture(W, H, 1, -1));
    EXPECT_NEAR(flowX(48, 40), 1.0f, 0.05f);
    EXPECT_NEAR(flowY(48, 40), -1.0f, 0.05f);

    // The stripes one at a time, in reverse order, give the per-patch vectors of one call.
    f.normalizePatchMean = 1;
    run(texture(W, H, 0, 0), texture(W, H, 0.5, 1.5));
    const size_t n = static_cast<size_t>(f.patchRows) * f.patchColumns;
    std::vector<float> once(static_cast<float*>(f.patchFlowX.data[0]), static_cast<float*>(f.patchFlowX.data[0]) + n);
    std::memset(f.patchFlowX.data[0], 0, n * 4);
    std::memset(f.patchFlowY.data[0], 0, n * 4);
    // The run above ended with densification, which overwrote the flow the search starts from; it
    // has to be zero again for the same candidates. Clearing the patch vectors keeps old results
    // from passing the comparison.
    std::memset(f.flowXPyr[0].data[0], 0, static_cast<size_t>(W) * H * 4);
    std::memset(f.flowYPyr[0].data[0], 0, static_cast<size_t>(W) * H * 4);
    dis::PatchSearchJob job{&f, 8, (f.patchRows + 7) / 8, f.patchRows, &f.patchFlowX, &f.patchFlowY,
                            &f.flowXPyr[0], &f.flowYPyr[0], &f.i0Pyr[0], &f.i1ExtBlockPyr[0], &f.gradXPyr[0],
                            &f.gradYPyr[0], 2, 0};
    // Reverse order would expose a stripe that depends on vectors written by the stripe above it.
    for (int s = 7; s >= 0; --s) {
        const int one[2] = {s, s + 1};
        dis::searchPatchStripe(job, one);
    }
    EXPECT_EQ(0, std::memcmp(once.data(), f.patchFlowX.data[0], n * 4));
}

TEST_F(OneTier, AllZeroMotionMaskKeepsTheFlowZero)
{
    std::vector<uint8_t> zero(W * H, 0);
    ZImage mask = view(zero.data(), W, H, 9, W);
    ASSERT_EQ(f.setMotionMask(mask), 0);
    run(texture(W, H, 0, 0), texture(W, H, 1.5, -1));
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            ASSERT_EQ(flowX(x, y), 0.0f);
            ASSERT_EQ(flowY(x, y), 0.0f);
        }
    }
    // A mask over the left half: the flow is found there, the right half stays still.
    std::vector<uint8_t> left(W * H, 0);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W / 2; ++x) {
            left[y * W + x] = 255;
        }
    }
    mask = view(left.data(), W, H, 9, W);
    ASSERT_EQ(f.setMotionMask(mask), 0);
    run(texture(W, H, 0, 0), texture(W, H, 1.5, -1));
    // x = 20 lies well inside the mask. x = 90 is covered by the patches starting at columns 84
    // and 88, far right of the mask's edge at 48, so the flow there is exactly zero.
    EXPECT_NEAR(flowX(20, 40), 1.5f, 0.05f);
    EXPECT_EQ(flowX(90, 40), 0.0f);
}

TEST_F(OneTier, FlatPatchesStopAtTheSecondStepAndDoNotMove)
{
    std::vector<uint8_t> flat(W * H, 90);
    // A constant image has no gradient, so nothing pulls a patch away from zero, and both
    // directions must record the same value for each patch.
    run(flat, flat);
    const auto* pos = static_cast<const uint8_t*>(f.iterPosMap.data[0]);
    const auto* neg = static_cast<const uint8_t*>(f.iterNegMap.data[0]);
    const auto* px = static_cast<const float*>(f.patchFlowX.data[0]);
    for (int p = 0; p < f.patchRows * f.patchColumns; ++p) {
        ASSERT_EQ(pos[p], 20) << p;
        ASSERT_EQ(neg[p], 20) << p;
        ASSERT_EQ(px[p], 0.0f) << p;
    }
}

TEST_F(OneTier, DensificationAveragesEqualVectorsExactly)
{
    // This run fills the two images and the grid fields that densification needs; its vectors are
    // replaced below.
    run(texture(W, H, 0, 0), texture(W, H, 0, 0));
    // Give every patch one vector and densify again: every pixel takes it.
    auto* px = static_cast<float*>(f.patchFlowX.data[0]);
    auto* py = static_cast<float*>(f.patchFlowY.data[0]);
    for (int p = 0; p < f.patchRows * f.patchColumns; ++p) {
        px[p] = 0.75f;
        py[p] = -1.25f;
    }
    dis::DensifyJob dj{&f, 8, (H + 7) / 8, H, &f.flowXPyr[0], &f.flowYPyr[0], &f.patchFlowX, &f.patchFlowY,
                       &f.i0Pyr[0], &f.i1Pyr[0]};
    // Stripes one by one give what all at once gives.
    for (int s = 0; s < 8; ++s) {
        const int one[2] = {s, s + 1};
        dis::densifyFlowStripe(dj, one);
    }
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // Weights differ from patch to patch but cancel when all vectors agree; the tolerance
            // covers the rounding of the weighted sums.
            ASSERT_NEAR(flowX(x, y), 0.75f, 1e-6f) << x << "," << y;
            ASSERT_NEAR(flowY(x, y), -1.25f, 1e-6f) << x << "," << y;
        }
    }
}

TEST(Densify, LastPatchColumnAndRowCoverTheEdges)
{
    // Step 3 on 96 x 80: the last patch column starts at 87, so column 95 lies beyond it and is
    // covered by that column alone; rows 77 to 79 lie in the last patch row alone.
    zorpDISOpticalFlowImpl f;
    f.finestTier = 0;
    f.patchStep = 3;
    const int W = 96, H = 80;
    ASSERT_EQ(f.InitBuffers(W, H, false), 0);
    f.tierWidth = W;
    f.tierHeight = H;
    f.patchColumns = (W - 8) / 3 + 1;
    f.patchRows = (H - 8) / 3 + 1;
    ASSERT_EQ(f.patchColumns, 30);
    ASSERT_EQ(f.patchRows, 25);
    std::vector<uint8_t> img = texture(W, H, 0, 0);
    std::memcpy(f.i0Pyr[0].data[0], img.data(), img.size());
    std::memcpy(f.i1Pyr[0].data[0], img.data(), img.size());
    auto* px = static_cast<float*>(f.patchFlowX.data[0]);
    auto* py = static_cast<float*>(f.patchFlowY.data[0]);
    for (int is = 0; is < f.patchRows; ++is) {
        for (int js = 0; js < f.patchColumns; ++js) {
            // The x part encodes the patch column and the y part the patch row, so a pixel's flow
            // tells which patches reached it.
            px[is * f.patchColumns + js] = 0.01f * js;
            py[is * f.patchColumns + js] = 0.01f * is;
        }
    }
    dis::DensifyJob dj{&f, 8, (H + 7) / 8, H, &f.flowXPyr[0], &f.flowYPyr[0], &f.patchFlowX, &f.patchFlowY,
                       &f.i0Pyr[0], &f.i1Pyr[0]};
    const int all[2] = {0, 8};
    dis::densifyFlowStripe(dj, all);
    const auto* fx = static_cast<const float*>(f.flowXPyr[0].data[0]);
    const auto* fy = static_cast<const float*>(f.flowYPyr[0].data[0]);
    for (int y = 0; y < H; ++y) {
        // The last patch column is number 29, hence 0.01 * 29 = 0.29. Patches above and below
        // share that x value, so the blend leaves it unchanged; the bottom row reads 0.01 * 24
        // likewise.
        EXPECT_NEAR(fx[y * W + 95], 0.29f, 1e-6f) << y;
    }
    for (int x = 0; x < W; ++x) {
        EXPECT_NEAR(fy[79 * W + x], 0.24f, 1e-6f) << x;
    }
    // Pixel (0, 0) lies in patch (0, 0) only.
    EXPECT_EQ(fx[0], 0.0f);
    EXPECT_EQ(fy[0], 0.0f);
    f.ReleaseBuffers();
}

TEST_F(OneTier, CappedDescentPrintsAndKeepsTheSmallerCap)
{
    // The caps differ so that the output can tell them apart: a backward pass that took its own
    // cap would print 5 and not the 3 carried over.
    f.capInnerIterations = 1;
    f.positiveIterCap = 3;
    f.negativeIterCap = 5;
    testing::internal::CaptureStdout();
    run(texture(W, H, 0, 0), texture(W, H, 1, 0));
    const std::string out = testing::internal::GetCapturedStdout();
    // 16 iterations over 2 passes: 8 per pass, capped to 3 forward; the backward pass keeps 3.
    EXPECT_NE(out.find("num_inner_iter postive direction: [8] -> [3]\n"), std::string::npos);
    EXPECT_NE(out.find("num_inner_iter negative direction: [3] -> [3]\n"), std::string::npos);
    size_t count = 0;
    for (size_t at = out.find("num_inner_iter"); at != std::string::npos; at = out.find("num_inner_iter", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 16u); // once per pass of each of the 8 stripes
}

// One tier (finest tier 0) of W x H prepared for a search: pyramid, gradients, tensor, a noisy
// starting flow (so that neighbouring candidates differ), cleared per-patch images.
struct SearchCase {
    int W, H, step, iterations;
    bool extreme;     // pixels only 0 or 255: the largest differences the sums see
    bool initial;     // an initial flow as a further candidate
    bool plain;       // plain sum of squared differences
    uint32_t seed;
};

// Raw bytes, so that equality means the same bits, and copies, so that they outlive
// ReleaseBuffers.
struct SearchResult {
    std::vector<uint8_t> flowX, flowY, iterPos, iterNeg;
};

// Both values of reference draw the same random numbers in the same order from c.seed, so two
// calls for one case differ just in which stripe function runs.
SearchResult runSearch(const SearchCase& c, bool reference)
{
    zorpDISOpticalFlowImpl f;
    f.finestTier = 0;
    f.patchStep = c.step;
    // All three counts are set alike so that the outcome does not hang on which one the tier uses.
    f.finestTierIterations = f.coarseTierIterations = f.GradientDescentIterations = c.iterations;
    f.normalizePatchMean = c.plain ? 0 : 1;
    // EXPECT and not ASSERT, because a fatal assertion needs a function returning void.
    EXPECT_EQ(f.InitBuffers(c.W, c.H, c.initial), 0);
    std::mt19937 rng(c.seed);
    std::vector<uint8_t> a = texture(c.W, c.H, 0, 0), b = texture(c.W, c.H, 1.7, -0.6);
    for (size_t k = 0; k < a.size(); ++k) {
        if (c.extreme) {
            a[k] = (rng() & 1) ? 255 : 0;
            b[k] = (rng() & 1) ? 255 : 0;
        } else {
            // Adds noise from -4 to 4 and clamps before the cast: 254 + 4 becomes 255 and does not
            // wrap to 2.
            b[k] = static_cast<uint8_t>(std::clamp(static_cast<int>(b[k]) + static_cast<int>(rng() % 9) - 4, 0, 255));
        }
    }
    std::uniform_real_distribution<float> noise(-3.0f, 3.0f);
    std::vector<float> u(static_cast<size_t>(c.W) * c.H), v(u.size());
    for (size_t k = 0; k < u.size(); ++k) {
        u[k] = noise(rng);
        v[k] = noise(rng);
    }
    ZImage I0 = view(a.data(), c.W, c.H, 9, c.W), I1 = view(b.data(), c.W, c.H, 9, c.W);
    ZImage U = view(u.data(), c.W, c.H, 25, 4 * c.W), V = view(v.data(), c.W, c.H, 25, 4 * c.W);
    EXPECT_EQ(f.prepareBuffers(I0, I1, U, V, c.initial), 0);
    f.tierWidth = c.W;
    f.tierHeight = c.H;
    f.patchColumns = (c.W - f.patchSide) / f.patchStep + 1;
    f.patchRows = (c.H - f.patchSide) / f.patchStep + 1;
    f.precomputeStructureTensor(f.patchSumXX, f.patchSumYY, f.patchSumXY, f.patchSumX, f.patchSumY, f.gradXPyr[0],
                                f.gradYPyr[0]);
    for (int k : {0, 1}) {
        auto* plane = static_cast<float*>((k == 0 ? f.flowXPyr[0] : f.flowYPyr[0]).data[0]);
        for (int p = 0; p < c.W * c.H; ++p) {
            plane[p] = noise(rng);
        }
    }
    for (ZImage* im : {&f.patchFlowX, &f.patchFlowY, &f.iterPosMap, &f.iterNegMap}) {
        std::memset(im->data[0], 0, static_cast<size_t>(im->stride[0]) * im->height);
    }
    dis::PatchSearchJob job{&f, 8, (f.patchRows + 7) / 8, f.patchRows, &f.patchFlowX, &f.patchFlowY,
                            &f.flowXPyr[0], &f.flowYPyr[0], &f.i0Pyr[0], &f.i1ExtBlockPyr[0], &f.gradXPyr[0],
                            &f.gradYPyr[0], 2, 0};
    const int all[2] = {0, 8};
    (reference ? dis::searchPatchStripeScalar : dis::searchPatchStripe)(job, all);
    const size_t n = static_cast<size_t>(f.patchRows) * f.patchColumns;
    SearchResult r;
    auto bytes = [](const ZImage& im, size_t count) {
        const auto* p = static_cast<const uint8_t*>(im.data[0]);
        return std::vector<uint8_t>(p, p + count);
    };
    r.flowX = bytes(f.patchFlowX, n * 4);
    r.flowY = bytes(f.patchFlowY, n * 4);
    r.iterPos = bytes(f.iterPosMap, n);
    r.iterNeg = bytes(f.iterNegMap, n);
    f.ReleaseBuffers();
    return r;
}

TEST(PatchSearch, VectorSumsGiveTheScalarReferenceSearch)
{
    // Steps of the presets, odd tier sizes, the extremes of the pixel range, an initial flow and
    // the plain cost; every vector target of the machine against the scalar patch sums.
    const SearchCase cases[] = {
        {69, 45, 8, 6, false, false, false, 1},  {96, 80, 4, 16, false, false, false, 2},
        {61, 53, 3, 25, false, false, false, 3}, {72, 41, 4, 16, true, false, false, 4},
        {57, 66, 8, 6, false, true, false, 5},   {64, 48, 4, 16, false, false, true, 6},
    };
    forEachTarget([&] {
        for (const SearchCase& c : cases) {
            // The reference is recomputed under each target, so both searches work on inputs
            // prepared under the same dispatch choice.
            const SearchResult want = runSearch(c, true);
            const SearchResult got = runSearch(c, false);
            EXPECT_EQ(want.flowX, got.flowX) << "case " << c.seed;
            EXPECT_EQ(want.flowY, got.flowY) << "case " << c.seed;
            EXPECT_EQ(want.iterPos, got.iterPos) << "case " << c.seed;
            EXPECT_EQ(want.iterNeg, got.iterNeg) << "case " << c.seed;
        }
    });
}

// The densification pixel by pixel: the patches covering a pixel, rows then columns ascending,
// each weighted by 1 / max(1, |I1(p + flow) - I0(p)|), the row's sums divided at its end.
std::vector<float> densifyByPixel(const std::vector<uint8_t>& i0, const std::vector<uint8_t>& i1,
                                  const std::vector<float>& px, const std::vector<float>& py, int W, int H, int step,
                                  int ws)
{
    const int side = 8;
    // Tracks the inclusive range lo..hi of patches covering a position. hi has to move first: with
    // step 8 at position 8 it becomes 1, which lets lo leave patch 0. The test lo < hi keeps the
    // last patch alive past its end: for 61 pixels and step 3, patch 17 covers columns 51 to 58
    // and still serves 59 and 60.
    auto advance = [&](int at, int extent, int& lo, int& hi) {
        if (at % step == 0 && at + side <= extent) {
            ++hi;
        }
        if (at - side >= 0 && (at - side) % step == 0 && lo < hi) {
            ++lo;
        }
    };
    std::vector<float> out(2 * static_cast<size_t>(W) * H);
    const float maxX = static_cast<float>(W - 1) - 0.001f, maxY = static_cast<float>(H - 1) - 0.001f;
    const int grouped = W >= 4 ? ((W - 4) / 4 + 1) * 4 : 0;
    int is0 = 0, is1 = -1;
    for (int i = 0; i < H; ++i) {
        advance(i, H, is0, is1);
        int js0 = 0, js1 = -1;
        for (int j = 0; j < W; ++j) {
            advance(j, W, js0, js1);
            float sw = 0.0f, su = 0.0f, sv = 0.0f;
            for (int is = is0; is <= is1; ++is) {
                for (int js = js0; js <= js1; ++js) {
                    const float u = px[is * ws + js], v = py[is * ws + js];
                    const float x = std::min(std::max(static_cast<float>(j) + u, 0.0f), maxX);
                    const float y = std::min(std::max(static_cast<float>(i) + v, 0.0f), maxY);
                    const int xl = static_cast<int>(x), yl = static_cast<int>(y);
                    const float fx = x - static_cast<float>(xl), fy = y - static_cast<float>(yl);
                    auto at = [&](int r, int col) { return static_cast<float>(i1[r * W + col]); };
                    // Float addition is not associative, so the four products are added in this
                    // fixed order, lower right first; another grouping could change the last bit
                    // and fail the byte comparison.
                    const float interp = (((fx * fy) * at(yl + 1, xl + 1) + ((1.0f - fx) * fy) * at(yl + 1, xl)) +
                                          (fx * (1.0f - fy)) * at(yl, xl + 1)) +
                                         ((1.0f - fx) * (1.0f - fy)) * at(yl, xl);
                    const float e = std::fabs(interp - static_cast<float>(i0[i * W + j]));
                    // A difference below 1 counts as 1, which bounds the weight at 1 and avoids
                    // dividing by 0; a difference of 4 gives 0.25.
                    const float weight = 1.0f / std::max(1.0f, e);
                    sw += weight;
                    su += weight * u;
                    sv += weight * v;
                }
            }
            float& ox = out[static_cast<size_t>(i) * W + j];
            float& oy = out[static_cast<size_t>(W) * H + static_cast<size_t>(i) * W + j];
            // No weight means no patch, and the result is zero flow instead of 0 / 0.
            if (sw <= 0.0f) {
                ox = oy = 0.0f;
            } else if (j < grouped) {
                // Two roundings here against one in the division below, so the branch has to
                // change at the same column as in the tested code.
                const float r = 1.0f / sw;
                ox = su * r;
                oy = sv * r;
            } else {
                ox = su / sw;
                oy = sv / sw;
            }
        }
    }
    return out;
}

TEST(Densify, StripesFollowThePixelByPixelRule)
{
    // The widths leave 1, 0, 1 and 2 columns after the groups of four, so both the reciprocal and
    // the division branch are reached. Step 8 lays patches side by side, while 3 and 4 make them
    // overlap.
    struct Shape {
        int W, H, step;
    } shapes[] = {{69, 45, 8}, {64, 48, 8}, {61, 53, 3}, {66, 43, 4}};
    forEachTarget([&] {
        for (const Shape& sh : shapes) {
            zorpDISOpticalFlowImpl f;
            f.finestTier = 0;
            f.patchStep = sh.step;
            ASSERT_EQ(f.InitBuffers(sh.W, sh.H, false), 0);
            f.tierWidth = sh.W;
            f.tierHeight = sh.H;
            f.patchColumns = (sh.W - 8) / sh.step + 1;
            f.patchRows = (sh.H - 8) / sh.step + 1;
            std::mt19937 rng(static_cast<uint32_t>(sh.W * 7 + sh.step));
            std::uniform_real_distribution<float> flow(-5.0f, 5.0f);
            std::vector<uint8_t> i0(static_cast<size_t>(sh.W) * sh.H), i1(i0.size());
            for (size_t k = 0; k < i0.size(); ++k) {
                i0[k] = static_cast<uint8_t>(rng());
                i1[k] = static_cast<uint8_t>(rng());
            }
            std::memcpy(f.i0Pyr[0].data[0], i0.data(), i0.size());
            std::memcpy(f.i1Pyr[0].data[0], i1.data(), i1.size());
            const int n = f.patchRows * f.patchColumns;
            std::vector<float> px(n), py(n);
            for (int p = 0; p < n; ++p) {
                // Whole and negative-zero vectors too: the sums start from +0.
                px[p] = p % 11 == 0 ? 2.0f : flow(rng);
                // 0 + weight * -0 is +0, so code that copied a lone patch's vector through would
                // differ in the sign bit.
                py[p] = p % 13 == 0 ? -0.0f : flow(rng);
            }
            std::memcpy(f.patchFlowX.data[0], px.data(), n * 4);
            std::memcpy(f.patchFlowY.data[0], py.data(), n * 4);
            dis::DensifyJob dj{&f, 8, (sh.H + 7) / 8, sh.H, &f.flowXPyr[0], &f.flowYPyr[0], &f.patchFlowX,
                               &f.patchFlowY, &f.i0Pyr[0], &f.i1Pyr[0]};
            // The grid fields, images and vectors are filled by hand, so no search is needed. A
            // height of 45 rows splits into stripes of (45 + 7) / 8 = 6, with 3 left for the last
            // one.
            for (int s = 0; s < 8; ++s) {
                const int one[2] = {s, s + 1};
                dis::densifyFlowStripe(dj, one);
            }
            const std::vector<float> want = densifyByPixel(i0, i1, px, py, sh.W, sh.H, sh.step, f.patchColumns);
            const size_t plane = static_cast<size_t>(sh.W) * sh.H;
            EXPECT_EQ(0, std::memcmp(want.data(), f.flowXPyr[0].data[0], plane * 4)) << sh.W << " x " << sh.H;
            EXPECT_EQ(0, std::memcmp(want.data() + plane, f.flowYPyr[0].data[0], plane * 4)) << sh.W << " x " << sh.H;
            f.ReleaseBuffers();
        }
    });
}

} // namespace
