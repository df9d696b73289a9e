/*
 * Checks the settings and buffer lifetime of the optical flow object without running the flow
 * itself. Most tests follow the order the object needs: choose a preset or set fields, call
 * InitBuffers, inspect the buffers, then call ReleaseBuffers. The presets fix the finest tier and
 * the patch step, the image size limits the coarsest tier, and together they determine every
 * buffer size checked here. A memory pool wrapper exposes the bytes in use, which shows whether
 * release and failed allocation give everything back.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "dis/qelDisOpticalFlow.h"
#include "nocturnix/nocturnix_status.h"
#include "qelBase/qel_image_buffer.h"
#include "qelBase/qel_mem_static.h"

namespace {

// Holds the values that the presets vary. The member order matters, because fieldsOf and the
// preset table fill it by position.
struct PresetFields {
    int finestTier;
    int patchStep;
    int iterations;
    int refinementIterations;
};

// Reads only one of the three iteration fields; the preset test compares the other two against the
// same number.
PresetFields fieldsOf(const zorpDISOpticalFlowImpl& f)
{
    return {f.finestTier, f.patchStep, f.GradientDescentIterations, f.refinementIterations};
}

// The pixels belong to storage and the descriptor only points into them, so storage must outlive
// the image and must not be resized while it is in use. Rows are packed and start as zeros.
ZImage heapImage(std::vector<unsigned char>& storage, int w, int h, uint32_t format, int bpp)
{
    storage.assign(static_cast<size_t>(w) * h * bpp, 0);
    ZImage image;
    std::memset(&image, 0, sizeof(image));
    image.dataType = format;
    image.width = w;
    image.height = h;
    image.data[0] = storage.data();
    image.stride[0] = w * bpp;
    return image;
}

// A pool that keeps its in-use byte count, so that a release can be checked to return everything.
class CountingPool {
public:
    explicit CountingPool(int bytes) : pool_(qelMemPoolCreate(bytes, "flowtest", 4)) {}
    // Locals are destroyed in reverse order, so tests declare the pool before the flow object that
    // takes buffers from it.
    ~CountingPool() { qelMemPoolDestroy(pool_); }
    qelMemPool* get() const { return pool_; }
    int used() const { return pool_->lUsed; }

private:
    qelMemPool* pool_;
};

TEST(FlowObject, ConstructorGivesPresetOneAndNoCaps)
{
    zorpDISOpticalFlowImpl f;
    EXPECT_EQ(f.finestTier, 2);
    // A starting value only: unless fixedCoarsestTier is set, InitBuffers replaces it with a tier
    // derived from the image size.
    EXPECT_EQ(f.coarsestTier, 10);
    EXPECT_EQ(f.patchSide, 8);
    EXPECT_EQ(f.patchStep, 4);
    EXPECT_EQ(f.GradientDescentIterations, 16);
    EXPECT_EQ(f.coarseTierIterations, 16);
    EXPECT_EQ(f.finestTierIterations, 16);
    EXPECT_EQ(f.refinementIterations, 5);
    EXPECT_EQ(f.skipFinestRefinement, 0);
    EXPECT_EQ(f.refinementAlpha, 20.0f);
    EXPECT_EQ(f.refinementGamma, 10.0f);
    EXPECT_EQ(f.refinementDelta, 5.0f);
    EXPECT_EQ(f.normalizePatchMean, 1);
    EXPECT_EQ(f.propagateSpatially, 1);
    EXPECT_EQ(f.extensionBorder, 16);
    EXPECT_EQ(f.dumpDirectory, "/data/test/disDump");
    EXPECT_TRUE(f.dumpPrefix.empty());
    EXPECT_EQ(f.capInnerIterations, 0);
    EXPECT_EQ(f.positiveIterCap, INT_MAX);
    EXPECT_EQ(f.negativeIterCap, INT_MAX);
    EXPECT_EQ(f.flowDumpEn, 0);
    EXPECT_EQ(f.fixedCoarsestTier, 0);
    EXPECT_EQ(f.taskPoolA, nullptr);
    EXPECT_EQ(f.taskPoolB, nullptr);
    EXPECT_EQ(f.memPool, nullptr);
    EXPECT_EQ(f.refinement.maskEnabled, 0);
    EXPECT_EQ(f.iterPosMap.data[0], nullptr);
    EXPECT_EQ(f.motionMask.data[0], nullptr);
    EXPECT_TRUE(f.i0Pyr.empty());

    zorpDISOpticalFlowImpl p;
    ASSERT_EQ(p.setOpticalFlowPrecision(1), NOCTURNIX_OK);
    EXPECT_EQ(fieldsOf(p).finestTier, f.finestTier);
    EXPECT_EQ(fieldsOf(p).patchStep, f.patchStep);
}

TEST(FlowObject, PresetsSetTheirFieldsAndRefuseOthers)
{
    // Each row gives the preset, then finest tier, patch step, iterations and refinement
    // iterations, and last the skip flag. A finest tier of k means working down to 1/2^k of the
    // input size, so preset 3 reaches full size and preset 1 stops at a quarter of each side.
    const struct {
        int preset;
        PresetFields want;
        int skip;
    } cases[] = {
        {0, {1, 8, 6, 0}, 0},
        {1, {2, 4, 16, 5}, 0},
        {2, {1, 3, 25, 5}, 0},
        {3, {0, 3, 25, 5}, 1},
    };
    for (const auto& c : cases) {
        zorpDISOpticalFlowImpl f;
        ASSERT_EQ(f.setOpticalFlowPrecision(c.preset), NOCTURNIX_OK) << c.preset;
        EXPECT_EQ(f.finestTier, c.want.finestTier) << c.preset;
        EXPECT_EQ(f.patchStep, c.want.patchStep) << c.preset;
        EXPECT_EQ(f.GradientDescentIterations, c.want.iterations) << c.preset;
        EXPECT_EQ(f.coarseTierIterations, c.want.iterations) << c.preset;
        EXPECT_EQ(f.finestTierIterations, c.want.iterations) << c.preset;
        EXPECT_EQ(f.refinementIterations, c.want.refinementIterations) << c.preset;
        EXPECT_EQ(f.skipFinestRefinement, c.skip) << c.preset;
        EXPECT_EQ(f.patchSide, 8) << c.preset;
    }

    zorpDISOpticalFlowImpl f;
    // Preset 2 differs from the constructor's values in every field checked below, so a refused
    // preset that fell back to the defaults would be noticed.
    ASSERT_EQ(f.setOpticalFlowPrecision(2), NOCTURNIX_OK);
    for (int bad : {4, -1, 100}) {
        EXPECT_EQ(f.setOpticalFlowPrecision(bad), NOCTURNIX_ERR_ARGUMENT);
        EXPECT_EQ(f.finestTier, 1);
        EXPECT_EQ(f.patchStep, 3);
        EXPECT_EQ(f.GradientDescentIterations, 25);
    }
    // Preset 3 sets the skip flag, and no later preset clears it.
    ASSERT_EQ(f.setOpticalFlowPrecision(3), NOCTURNIX_OK);
    ASSERT_EQ(f.setOpticalFlowPrecision(1), NOCTURNIX_OK);
    EXPECT_EQ(f.skipFinestRefinement, 1);
}

TEST(FlowObject, CoarsestTierFollowsTheSize)
{
    // a = trunc(log2(max / 32) + 0.5), b = trunc(log2(min / 8)); coarsest = min(a, b);
    // a smaller side below 8 has no tier.
    const struct {
        // Adding 0.5 rounds the first term to the nearest tier: 1920 / 32 = 60 has a log2 of about
        // 5.9 and gives 6, while 1280 / 32 = 40 has about 5.3 and gives 5. For 8 x 8 the first
        // term is trunc(-1.5) = -1.
        int w, h, want;
    } cases[] = {
        {640, 480, 4},  {1280, 720, 5}, {1920, 1080, 6}, {4000, 3000, 7}, {128, 96, 2}, {64, 64, 1},
        {1024, 436, 5}, {33, 17, 0},    {8, 8, -1},      {7, 7, -1},      {1, 1, -1},   {1000, 7, -1},
        {16, 16, 0} /* a = trunc(log2(0.5) + 0.5) = trunc(-0.5) = 0, b = 1 */,
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dis::chooseCoarsestTier(c.w, c.h, 8), c.want) << c.w << " x " << c.h;
    }
}

// Tier sizes by halving from the finest tier (input / 2^finest), and the work images sized from
// the finest tier by the step.
TEST(FlowObject, InitBuffersSizesEveryTier)
{
    // Sizes halve with integer division, so 109 is followed by 54, 27 and 13. The grid is the
    // finest tier divided by the patch step: 256 / 4 = 64 and 109 / 4 = 27. In the 33 x 17 case
    // with preset 1 the coarsest tier 0 lies below the finest tier 2, so no tier gets buffers, yet
    // InitBuffers still succeeds.
    const struct {
        int w, h, preset, coarsest;
        std::vector<std::pair<int, int>> tiers; // from finestTier up
        int gridW, gridH;
    } cases[] = {
        {1024, 436, 1, 5, {{256, 109}, {128, 54}, {64, 27}, {32, 13}}, 64, 27},
        {640, 480, 1, 4, {{160, 120}, {80, 60}, {40, 30}}, 40, 30},
        {1024, 436, 0, 5, {{512, 218}, {256, 109}, {128, 54}, {64, 27}, {32, 13}}, 64, 27},
        {33, 17, 3, 0, {{33, 17}}, 11, 5},
        {33, 17, 1, 0, {}, 0, 0},
        {7, 7, 3, -1, {}, 0, 0},
        {1, 1, 3, -1, {}, 0, 0},
    };
    for (const auto& c : cases) {
        zorpDISOpticalFlowImpl f;
        ASSERT_EQ(f.setOpticalFlowPrecision(c.preset), NOCTURNIX_OK);
        ASSERT_EQ(f.InitBuffers(c.w, c.h, true), NOCTURNIX_OK) << c.w << " x " << c.h;
        SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " preset " + std::to_string(c.preset));
        EXPECT_EQ(f.coarsestTier, c.coarsest);
        EXPECT_EQ(f.initWidth, c.w);
        EXPECT_EQ(f.initHeight, c.h);
        // The lists are indexed by tier number and run from 0 to the coarsest tier. A coarsest
        // tier of -1 gives empty lists.
        ASSERT_EQ(f.i0Pyr.size(), static_cast<size_t>(c.coarsest + 1));
        ASSERT_EQ(f.initFlowXPyr.size(), static_cast<size_t>(c.coarsest + 1));
        // The motion mask has the full input size and exists even when no tier does. It starts as
        // zeros.
        ASSERT_NE(f.motionMask.data[0], nullptr);
        EXPECT_EQ(f.motionMask.width, c.w);
        EXPECT_EQ(f.motionMask.stride[0], c.w);
        for (int r = 0; r < c.h; ++r) {
            for (int x = 0; x < c.w; ++x) {
                ASSERT_EQ(static_cast<unsigned char*>(f.motionMask.data[0])[r * c.w + x], 0);
            }
        }
        for (int k = 0; k <= c.coarsest; ++k) {
            // Tiers finer than finestTier keep their place in the lists but hold no data. With
            // preset 1, tiers 0 and 1 are empty and tier 2 is the first entry of the table.
            const int idx = k - f.finestTier;
            if (idx < 0 || idx >= static_cast<int>(c.tiers.size())) {
                EXPECT_EQ(f.i0Pyr[k].data[0], nullptr) << k;
                EXPECT_EQ(f.flowXPyr[k].data[0], nullptr) << k;
                continue;
            }
            const int w = c.tiers[idx].first;
            const int h = c.tiers[idx].second;
            for (const std::vector<ZImage>* list : {&f.i0Pyr, &f.i1Pyr, &f.i1ExtPyr, &f.gradXPyr, &f.gradYPyr,
                                                    &f.flowXPyr, &f.flowYPyr, &f.maskPyr, &f.initFlowXPyr,
                                                    &f.initFlowYPyr}) {
                const ZImage& im = (*list)[k];
                ASSERT_NE(im.data[0], nullptr) << k;
                EXPECT_EQ(im.width, w) << k;
                EXPECT_EQ(im.height, h) << k;
            }
            EXPECT_EQ(f.i0Pyr[k].stride[0], w);
            EXPECT_EQ(f.gradXPyr[k].dataType, static_cast<uint32_t>(ZIMAGE_FMT_S16));
            EXPECT_EQ(f.gradXPyr[k].stride[0], 2 * w);
            EXPECT_EQ(f.flowXPyr[k].dataType, static_cast<uint32_t>(ZIMAGE_FMT_F32));
            EXPECT_EQ(f.flowXPyr[k].stride[0], 4 * w);
            EXPECT_EQ(f.maskPyr[k].stride[0], w);
            // The bordered block: (w + 2B) x (h + 2B), the interior B rows and B columns in.
            const int B = f.extensionBorder;
            // With the default border of 16, a 256 x 109 tier needs a block of 288 x 141.
            const ZImage& block = f.i1ExtBlockPyr[k];
            EXPECT_EQ(block.width, w + 2 * B);
            EXPECT_EQ(block.height, h + 2 * B);
            EXPECT_GE(block.stride[0], w + 2 * B);
            // The extended image is a view into the block and has no memory of its own. It
            // therefore uses the block's stride, which may be larger than the block's width.
            EXPECT_EQ(static_cast<unsigned char*>(f.i1ExtPyr[k].data[0]),
                      static_cast<unsigned char*>(block.data[0]) + B * block.stride[0] + B);
            EXPECT_EQ(f.i1ExtPyr[k].stride[0], block.stride[0]);
            // The finest first image has a block of its own beside the second image's.
            if (k == f.finestTier) {
                EXPECT_NE(f.i0Pyr[k].data[0], f.i1Pyr[k].data[0]);
            }
        }
        if (c.tiers.empty()) {
            EXPECT_EQ(f.patchFlowX.data[0], nullptr);
        } else {
            // The row sums have one column per grid column but one row per image row of the finest
            // tier. For 1024 x 436 with preset 1 that is 64 x 109, against 64 x 27 for the patch
            // sums.
            const int hf = c.tiers[0].second;
            for (const ZImage* im : {&f.patchFlowX, &f.patchFlowY, &f.iterPosMap, &f.iterNegMap, &f.patchSumXX,
                                     &f.patchSumYY, &f.patchSumXY, &f.patchSumX, &f.patchSumY}) {
                ASSERT_NE(im->data[0], nullptr);
                EXPECT_EQ(im->width, c.gridW);
                EXPECT_EQ(im->height, c.gridH);
            }
            for (const ZImage* im : {&f.rowSumXX, &f.rowSumYY, &f.rowSumXY, &f.rowSumX, &f.rowSumY}) {
                ASSERT_NE(im->data[0], nullptr);
                EXPECT_EQ(im->width, c.gridW);
                EXPECT_EQ(im->height, hf);
            }
        }
        f.ReleaseBuffers();
    }
}

TEST(FlowObject, InitBuffersRefusesBadSizesAndSettings)
{
    zorpDISOpticalFlowImpl f;
    // Each side must lie within 1..32760. A refused size is not recorded and leaves the lists
    // empty.
    for (auto [w, h] : std::vector<std::pair<int, int>>{{0, 5}, {5, 0}, {-3, 8}, {32761, 8}, {8, 32761}}) {
        EXPECT_EQ(f.InitBuffers(w, h, false), NOCTURNIX_ERR_ARGUMENT) << w << " x " << h;
        EXPECT_EQ(f.initWidth, 0);
        EXPECT_TRUE(f.i0Pyr.empty());
    }
    // The largest accepted side, paired with a height of 8 so that the coarsest tier is 0. That
    // lies below the finest tier 2, so no tier buffers are needed and the test stays small.
    EXPECT_EQ(f.InitBuffers(32760, 8, false), NOCTURNIX_OK);
    f.ReleaseBuffers();

    zorpDISOpticalFlowImpl side;
    side.patchSide = 9;
    EXPECT_EQ(side.InitBuffers(64, 64, false), NOCTURNIX_ERR_ARGUMENT);
    // The patch side is refused before the motion mask is allocated, so there is nothing to
    // release.
    EXPECT_EQ(side.motionMask.data[0], nullptr);

    zorpDISOpticalFlowImpl border;
    border.extensionBorder = 2;
    ASSERT_EQ(border.InitBuffers(128, 96, false), NOCTURNIX_OK);
    // A border that is too small is raised and written back to the field instead of being refused.
    // Tier 2 of a 128 wide image is 32 wide, so its block is 32 + 2 * 7 = 46.
    EXPECT_EQ(border.extensionBorder, 7);
    EXPECT_EQ(border.i1ExtBlockPyr[2].width, 32 + 14);
    border.ReleaseBuffers();
}

TEST(FlowObject, FixedCoarsestTierIsKeptWithinTheSize)
{
    const struct {
        int asked, want;
    } cases[] = {{10, 4}, {3, 3}, {4, 4}, {-7, -1}};
    // The size allows tier 4 at most: 10 is cut to 4, while 3 and 4 are kept. -7 is raised to -1,
    // which gives empty lists.
    for (const auto& c : cases) {
        zorpDISOpticalFlowImpl f;
        // Both fields must be set before InitBuffers, which would otherwise choose the coarsest
        // tier from the size.
        f.fixedCoarsestTier = 1;
        f.coarsestTier = c.asked;
        ASSERT_EQ(f.InitBuffers(640, 480, false), NOCTURNIX_OK);
        EXPECT_EQ(f.coarsestTier, c.want) << c.asked;
        EXPECT_EQ(f.flowXPyr.size(), static_cast<size_t>(c.want + 1));
        f.ReleaseBuffers();
    }
}

TEST(FlowObject, ReleaseReturnsEveryBufferToThePool)
{
    CountingPool pool(64 << 20);
    ASSERT_NE(pool.get(), nullptr);
    zorpDISOpticalFlowImpl f;
    f.memPool = pool.get();
    f.ReleaseBuffers(); // nothing held: nothing to do
    EXPECT_EQ(pool.used(), 0);

    ASSERT_EQ(f.InitBuffers(640, 480, true), NOCTURNIX_OK);
    const int oneSet = pool.used();
    // The motion mask alone takes 640 * 480 bytes, and the tiers come on top of that.
    EXPECT_GT(oneSet, 640 * 480);
    // A second InitBuffers releases the first set before it allocates.
    ASSERT_EQ(f.InitBuffers(640, 480, true), NOCTURNIX_OK);
    EXPECT_EQ(pool.used(), oneSet);
    f.ReleaseBuffers();
    EXPECT_EQ(pool.used(), 0);
    EXPECT_TRUE(f.i0Pyr.empty());
    EXPECT_TRUE(f.initFlowXPyr.empty());
    EXPECT_EQ(f.patchSumXX.data[0], nullptr);
    EXPECT_EQ(f.motionMask.data[0], nullptr);
    f.ReleaseBuffers();
    EXPECT_EQ(pool.used(), 0);

    // Tier fields changed after InitBuffers do not change what is returned.
    ASSERT_EQ(f.InitBuffers(640, 480, false), NOCTURNIX_OK);
    // The buffers held are those of tiers 2 to 4. A release that walked the current range 0 to 1
    // would miss them all, so it has to go by what is actually held.
    f.finestTier = 0;
    f.coarsestTier = 1;
    f.ReleaseBuffers();
    EXPECT_EQ(pool.used(), 0);
}

TEST(FlowObject, FailedAllocationReleasesEverything)
{
    // Pools too small for the whole set at several points of the allocation order.
    for (int bytes : {20000, 400000, 700000, 860000}) {
        CountingPool pool(bytes);
        ASSERT_NE(pool.get(), nullptr);
        zorpDISOpticalFlowImpl f;
        f.memPool = pool.get();
        EXPECT_EQ(f.InitBuffers(640, 480, true), NOCTURNIX_ERR_NO_MEMORY) << bytes;
        // ReleaseBuffers is not called here: the failing InitBuffers must itself return whatever
        // it had already taken. 20000 bytes cannot even hold the 307200 byte mask, while the
        // larger pools can but still run out before the set is complete.
        EXPECT_EQ(pool.used(), 0) << bytes;
        EXPECT_TRUE(f.i0Pyr.empty());
        EXPECT_EQ(f.motionMask.data[0], nullptr);
    }
}

TEST(FlowObject, MotionMaskSwitchesTheRefinementMask)
{
    std::vector<unsigned char> rgbStore, maskStore, smallStore;
    ZImage rgb = heapImage(rgbStore, 64, 48, ZIMAGE_FMT_RGB888, 3);
    ZImage mask = heapImage(maskStore, 64, 48, ZIMAGE_FMT_GRAY8, 1);
    ZImage small = heapImage(smallStore, 32, 48, ZIMAGE_FMT_GRAY8, 1);
    for (size_t i = 0; i < maskStore.size(); ++i) {
        // The pattern shifts from one row to the next, so a row copied to the wrong neighbouring
        // place would not compare equal.
        maskStore[i] = static_cast<unsigned char>(i * 7);
    }

    zorpDISOpticalFlowImpl f;
    // An RGB image is accepted without error but does not switch the mask on.
    EXPECT_EQ(f.setMotionMask(rgb), NOCTURNIX_OK);
    EXPECT_EQ(f.refinement.maskEnabled, 0);
    // Before InitBuffers there is nowhere to copy: 3, with the flag already set.
    EXPECT_EQ(f.setMotionMask(mask), NOCTURNIX_ERR_ARGUMENT);
    EXPECT_EQ(f.refinement.maskEnabled, 1);
    ASSERT_EQ(f.InitBuffers(64, 48, false), NOCTURNIX_OK);
    // InitBuffers switches the mask off again, so a mask has to be set after it, and set anew
    // after each further InitBuffers.
    EXPECT_EQ(f.refinement.maskEnabled, 0);

    // Half the width of the buffers: the mask must match the size given to InitBuffers.
    EXPECT_EQ(f.setMotionMask(small), NOCTURNIX_ERR_ARGUMENT);
    EXPECT_EQ(f.setMotionMask(mask), NOCTURNIX_OK);
    EXPECT_EQ(f.refinement.maskEnabled, 1);
    // One comparison can cover the whole image because both masks are packed, with a stride equal
    // to the width.
    EXPECT_EQ(std::memcmp(f.motionMask.data[0], maskStore.data(), maskStore.size()), 0);
    f.ReleaseBuffers();
}

TEST(FlowObject, DownScaleFlowCopiesTheFinestTier)
{
    zorpDISOpticalFlowImpl f;
    std::vector<unsigned char> uStore, vStore, badStore;
    // The default finest tier is 2, so 1920 x 1080 becomes 480 x 270 and the outputs must have
    // exactly that size.
    ZImage u = heapImage(uStore, 480, 270, ZIMAGE_FMT_F32, 4);
    ZImage v = heapImage(vStore, 480, 270, ZIMAGE_FMT_F32, 4);
    // Refused because there is no flow to copy before InitBuffers.
    EXPECT_EQ(f.getDownScaleFlow(u, v), NOCTURNIX_ERR_ARGUMENT);

    ASSERT_EQ(f.InitBuffers(1920, 1080, false), NOCTURNIX_OK);
    ZImage& fx = f.flowXPyr[2];
    ZImage& fy = f.flowYPyr[2];
    ASSERT_EQ(fx.width, 480);
    ASSERT_EQ(fx.height, 270);
    for (int i = 0; i < 480 * 270; ++i) {
        // Multiples of 0.25 and 0.5 in this range are exact in float, so plain equality works
        // below. The different factors would reveal swapped planes.
        static_cast<float*>(fx.data[0])[i] = 0.25f * i;
        static_cast<float*>(fy.data[0])[i] = -0.5f * i;
    }
    ASSERT_EQ(f.getDownScaleFlow(u, v), NOCTURNIX_OK);
    const float* uo = reinterpret_cast<const float*>(uStore.data());
    const float* vo = reinterpret_cast<const float*>(vStore.data());
    EXPECT_EQ(uo[1234], 0.25f * 1234);
    EXPECT_EQ(vo[480 * 270 - 1], -0.5f * (480 * 270 - 1));

    // One column too wide is enough for a refusal; the image is not cropped or scaled to fit.
    ZImage bad = heapImage(badStore, 481, 270, ZIMAGE_FMT_F32, 4);
    EXPECT_EQ(f.getDownScaleFlow(bad, v), NOCTURNIX_ERR_ARGUMENT);
    f.ReleaseBuffers();
}

TEST(FlowObject, VersionRecord)
{
    // Asked twice, because a repeated call must return the same record.
    for (int i = 0; i < 2; ++i) {
        const VersionInfo v = qelDisGetVersion();
        EXPECT_EQ(v.major, 3u);
        EXPECT_EQ(v.minor, 0u);
        EXPECT_EQ(v.patch, 50u);
        EXPECT_STREQ(v.name, "qelDis_3.0.50");
        EXPECT_STREQ(v.buildDate, "Mar  1 2022");
    }
}

} // namespace
