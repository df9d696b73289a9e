#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include "nocturnix/nocturnix_status.h"
#include "skyOptimization/sky_step_fixture.h"
#include "imgproc/qel_labeling.h"
#include "support/log_capture.h"
#include "threading/worker_pool.h"

namespace {

using skytest::Image;
using skytest::SkyStage;

// ---- Refinement ----

TEST(RefineSkyMask, FactorBelowOneIsRefusedAndTheMaskKept)
{
    SkyStage s;
    Image nv(64, 48, ZIMAGE_FMT_NV21, 90);
    Image mask(64, 48, ZIMAGE_FMT_GRAY8, 255);
    mask.fill8(0, 30, 64, 18, 0);
    testsupport::LogCapture log;
    for (int factor : {0, -4}) {
        EXPECT_EQ(s.stage->refineSkyMask(nv.img, mask.img, factor), NOCTURNIX_ERR_ARGUMENT);
    }
    EXPECT_TRUE(log.contains("check_error: file(sky_optimization), line("));
    EXPECT_EQ(mask.count8(255), 64 * 30);
    EXPECT_EQ(mask.count8(0), 64 * 18);
}

// At factor 4 a pixel of the working mask stands for 4 x 4 full-size pixels, so the limit 1600
// becomes 100: an island of 99 low-resolution pixels turns into sky, one of exactly 100 stays.
// A guided-filter radius of 8 (2 at quarter size) is too small for the filter, which then
// passes the mask through, so the removal alone shows in the result.
TEST(RefineSkyMask, QuarterScaleRemovalLimitIsTheFullSizeAreaOverSixteen)
{
    SkyStage s;
    s.tuning().skymaskRemoveSmallRegionSize = 1600;
    s.tuning().skymaskGFRadius = 8;
    Image nv(160, 160, ZIMAGE_FMT_NV21, 40);
    Image mask(160, 160, ZIMAGE_FMT_GRAY8, 255);
    mask.fill8(16, 16, 9 * 4, 11 * 4, 0);  // 9 x 11 = 99 low-resolution pixels
    mask.fill8(96, 96, 10 * 4, 10 * 4, 0); // 10 x 10 = 100
    ASSERT_EQ(s.stage->refineSkyMask(nv.img, mask.img, 4), NOCTURNIX_OK);
    for (int y = 16; y < 16 + 44; ++y) {
        for (int x = 16; x < 16 + 36; ++x) {
            ASSERT_EQ(mask.u8(x, y), 255) << x << "," << y;
        }
    }
    // The kept island comes back through the bilinear enlargement: its inside is 0.
    for (int y = 100; y < 132; ++y) {
        for (int x = 100; x < 132; ++x) {
            ASSERT_EQ(mask.u8(x, y), 0) << x << "," << y;
        }
    }
    EXPECT_EQ(mask.u8(4, 150), 255);
}

TEST(RefineSkyMask, NoRemovalKeepsEvenAOnePixelIsland)
{
    SkyStage s;
    s.tuning().skymaskRemoveSmallRegionSize = 0;
    s.tuning().skymaskGFRadius = 3; // passes through at full size too
    Image nv(64, 48, ZIMAGE_FMT_NV21, 40);
    Image mask(64, 48, ZIMAGE_FMT_GRAY8, 255);
    mask.u8(20, 20) = 0;
    ASSERT_EQ(s.stage->refineSkyMask(nv.img, mask.img, 1), NOCTURNIX_OK);
    EXPECT_EQ(mask.u8(20, 20), 0);
    EXPECT_EQ(mask.count8(255), 64 * 48 - 1);

    s.tuning().skymaskRemoveSmallRegionSize = 2;
    ASSERT_EQ(s.stage->refineSkyMask(nv.img, mask.img, 1), NOCTURNIX_OK);
    EXPECT_EQ(mask.count8(255), 64 * 48);
}

// At full size the guided filter softens the hard mask along the luma: sky far from the edge
// stays sky, ground stays ground, and the step between them gets intermediate values where the
// guide has its own edge.
TEST(RefineSkyMask, FullSizeGuidedFilterSoftensTheMaskInPlace)
{
    SkyStage s;
    s.tuning().skymaskRemoveSmallRegionSize = 0;
    s.tuning().skymaskGFRadius = 8;
    s.tuning().skymaskGFSigma = 0.01f;
    const int w = 128, h = 96;
    Image nv(w, h, ZIMAGE_FMT_NV21, 128);
    Image mask(w, h, ZIMAGE_FMT_GRAY8, 0);
    // A smooth luma ramp over rows 40..56, the segmenter's hard edge at row 48.
    for (int y = 0; y < h; ++y) {
        const int v = y < 40 ? 30 : (y >= 56 ? 160 : 30 + (y - 40) * 130 / 16);
        nv.fill8(0, y, w, 1, static_cast<uint8_t>(v));
    }
    mask.fill8(0, 0, w, 48, 255);
    ASSERT_EQ(s.stage->refineSkyMask(nv.img, mask.img, 1), NOCTURNIX_OK);
    EXPECT_GE(mask.u8(64, 5), 250);
    EXPECT_LE(mask.u8(64, 90), 5);
    int soft = 0;
    for (int y = 40; y < 56; ++y) {
        soft += mask.u8(64, y) > 10 && mask.u8(64, y) < 245;
    }
    EXPECT_GE(soft, 4);
}

TEST(RefineSkyMask, WorkingPairThatCannotBeHadIsThree)
{
    SkyStage s;
    Image nv(64, 48, ZIMAGE_FMT_NV21, 40);
    Image mask(64, 48, ZIMAGE_FMT_GRAY8, 255);
    // A factor larger than the image leaves a working pair of no pixels.
    testsupport::LogCapture log;
    EXPECT_EQ(s.stage->refineSkyMask(nv.img, mask.img, 100), NOCTURNIX_ERR_ARGUMENT);
    EXPECT_TRUE(log.contains("check_error: file(sky_optimization)"));
    EXPECT_EQ(mask.count8(255), 64 * 48);
}

// ---- Star mask ----

// A 40 x 40 night sky of level 30 (mask 255) with bright blobs drawn into the luma; rows of
// odd strides.
struct StarScene {
    Image nv{40, 40, ZIMAGE_FMT_NV21, 30, 3};
    Image sky{40, 40, ZIMAGE_FMT_GRAY8, 255, 5};
    Image star{40, 40, ZIMAGE_FMT_GRAY8, 77, 1};
    void blob(int x, int y, int w, int h, uint8_t v) { nv.fill8(x, y, w, h, v); }
};

TEST(StarMask, RadiusThreeOpensSevenBySevenAndKeepsBlobsOfAtMostNinePixels)
{
    SkyStage s;
    s.tuning().maxStarRadius = 3;
    s.tuning().starDetectionThreshold = 20;
    StarScene sc;
    sc.blob(4, 4, 3, 3, 130);   // 9 pixels: a star, top-hat 100
    sc.blob(20, 4, 2, 5, 130);  // 10 pixels: too large
    sc.blob(4, 20, 7, 7, 130);  // 7 x 7 survives the opening: no top-hat at all
    sc.blob(24, 24, 1, 1, 200); // one pixel, top-hat 170
    ASSERT_EQ(s.stage->computeStarMask(sc.nv.img, sc.sky.img, sc.star.img), NOCTURNIX_OK);
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 40; ++x) {
            int expected = 0;
            if (x >= 4 && x < 7 && y >= 4 && y < 7) {
                expected = 100;
            } else if (x == 24 && y == 24) {
                expected = 170;
            }
            ASSERT_EQ(sc.star.u8(x, y), expected) << x << "," << y;
        }
    }
}

// The opening as its definition builds it: N 3 x 3 erosions, inversion, N erosions, inversion,
// then top-hat, threshold 20 and the gate; on random luma with ragged sky, on 1 and 4 workers.
TEST(StarMask, OpeningIsTheRepeatedErosionOnAnyWorkerCount)
{
    for (int radius : {0, 2, 3, 5}) {
        SCOPED_TRACE(testing::Message() << "radius " << radius);
        SkyStage s;
        s.tuning().maxStarRadius = radius;
        s.tuning().starDetectionThreshold = 20;
        const int w = 83, h = 141;
        Image nv(w, h, ZIMAGE_FMT_NV21, 0, 3);
        Image sky(w, h, ZIMAGE_FMT_GRAY8, 0, 1);
        std::mt19937 rng(static_cast<uint32_t>(radius) + 5);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                nv.u8(x, y) = static_cast<uint8_t>(rng() % 8 == 0 ? 60 + rng() % 190 : 20 + rng() % 30);
                sky.u8(x, y) = static_cast<uint8_t>(y < h * 2 / 3 ? 190 + rng() % 66 : rng() % 256);
            }
        }
        const int n = (2 * radius + 1) / 3 + 1;
        Image a(w, h, ZIMAGE_FMT_GRAY8), b(w, h, ZIMAGE_FMT_GRAY8);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                a.u8(x, y) = nv.u8(x, y);
            }
        }
        auto erodeOnce = [&]() {
            ASSERT_EQ(qelErode3x3(&a.img, &b.img), 0);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    a.u8(x, y) = b.u8(x, y);
                }
            }
        };
        auto invert = [&]() {
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    a.u8(x, y) = static_cast<uint8_t>(255 - a.u8(x, y));
                }
            }
        };
        for (int i = 0; i < n; ++i) {
            erodeOnce();
        }
        invert();
        for (int i = 0; i < n; ++i) {
            erodeOnce();
        }
        invert();
        // Candidates (top-hat above 20 where the sky is above 200), then blobs of at most R^2
        // pixels (zoom 1) kept with their top-hat.
        Image bin(w, h, ZIMAGE_FMT_GRAY8), labels(w, h, ZIMAGE_FMT_U16);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int top = std::max(0, nv.u8(x, y) - a.u8(x, y));
                bin.u8(x, y) = top > 20 && sky.u8(x, y) > 200 ? 255 : 0;
            }
        }
        LabelResult regions = qelLabelRegions(&bin.img, 0, &labels.img);
        ASSERT_EQ(qelRelabelRegionsByArea(&bin.img, 0, 255, &labels.img, radius * radius, &regions), 0);
        qelFreeLabelResult(&regions);
        int kept = 0;
        for (size_t workers : {1, 4}) {
            recreateWorkerPool(sharedWorkerPool(), workers);
            Image star(w, h, ZIMAGE_FMT_GRAY8, 77, 2);
            ASSERT_EQ(s.stage->computeStarMask(nv.img, sky.img, star.img), NOCTURNIX_OK);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const int want = bin.u8(x, y) != 0 ? nv.u8(x, y) - a.u8(x, y) : 0;
                    ASSERT_EQ(star.u8(x, y), want) << x << "," << y << ", " << workers << " workers";
                    kept += want != 0;
                }
            }
        }
        if (radius >= 2) {
            EXPECT_GT(kept, 0);
        }
        recreateWorkerPool(sharedWorkerPool(), 1);
    }
}

TEST(StarMask, RadiusAndAreaFollowTheZoom)
{
    struct Case {
        float zoom;
        int radius;
        bool tenPixelStar; // Amax = int(zoom * R * R) >= 10
        bool fivePixelStar;
    } const cases[] = {
        {1.0f, 0, false, false}, // R 0: Amax 0, nothing is a star
        {1.0f, 1, false, false}, // Amax 1: only single pixels
        {2.0f, 3, true, true},   // R 6, Amax 72
        {0.5f, 3, false, false}, // R 1, Amax int(0.5) = 0
        {std::numeric_limits<float>::quiet_NaN(), 3, false, false},
        {-1.0f, 3, false, false}, // R clamped to 0
    };
    for (const Case& k : cases) {
        SkyStage s;
        s.meta().zoomRatio = k.zoom;
        s.tuning().maxStarRadius = k.radius;
        s.tuning().starDetectionThreshold = 20;
        StarScene sc;
        sc.blob(5, 5, 2, 5, 150);   // 10 pixels
        sc.blob(20, 20, 1, 5, 150); // 5 pixels, a line: opened away at every radius
        ASSERT_EQ(s.stage->computeStarMask(sc.nv.img, sc.sky.img, sc.star.img), NOCTURNIX_OK) << k.zoom;
        EXPECT_EQ(sc.star.u8(5, 5), k.tenPixelStar ? 120 : 0) << k.zoom << " R " << k.radius;
        EXPECT_EQ(sc.star.u8(20, 22), k.fivePixelStar ? 120 : 0) << k.zoom << " R " << k.radius;
        EXPECT_EQ(sc.star.count8(0), 40 * 40 - (k.tenPixelStar ? 10 : 0) - (k.fivePixelStar ? 5 : 0));
    }
}

// A huge zoom keeps the radius at 255 (one byte) instead of asking for a huge opening; the
// area limit saturates, so every candidate blob is a star.
TEST(StarMask, HugeZoomClampsTheRadius)
{
    SkyStage s;
    s.meta().zoomRatio = 1e30f;
    s.tuning().maxStarRadius = 3;
    s.tuning().starDetectionThreshold = 20;
    StarScene sc;
    sc.blob(8, 8, 12, 12, 90); // 144 pixels, well inside the 343 x 343 opening
    ASSERT_EQ(s.stage->computeStarMask(sc.nv.img, sc.sky.img, sc.star.img), NOCTURNIX_OK);
    EXPECT_EQ(sc.star.u8(10, 10), 60);
    EXPECT_EQ(sc.star.count8(60), 144);
}

TEST(StarMask, ThresholdIsTheLowByteAndAStarMustExceedIt)
{
    struct Case {
        int threshold;
        int topHat;
        bool kept;
    } const cases[] = {
        {300, 44, false}, // 300 is read as 44
        {300, 45, true},
        {20, 20, false},
        {20, 21, true},
        {256, 1, true}, // read as 0
        {255, 225, false},
    };
    for (const Case& k : cases) {
        SkyStage s;
        s.tuning().maxStarRadius = 2;
        s.tuning().starDetectionThreshold = k.threshold;
        StarScene sc;
        sc.blob(10, 10, 2, 2, static_cast<uint8_t>(30 + k.topHat));
        ASSERT_EQ(s.stage->computeStarMask(sc.nv.img, sc.sky.img, sc.star.img), NOCTURNIX_OK);
        EXPECT_EQ(sc.star.u8(10, 10), k.kept ? k.topHat : 0) << k.threshold << " " << k.topHat;
    }
}

TEST(StarMask, SkyGateNeedsAMaskAbove200)
{
    SkyStage s;
    s.tuning().maxStarRadius = 2;
    s.tuning().starDetectionThreshold = 20;
    StarScene sc;
    sc.blob(5, 5, 1, 1, 100);
    sc.blob(15, 5, 1, 1, 100);
    sc.blob(25, 5, 1, 1, 100);
    sc.sky.u8(5, 5) = 200;
    sc.sky.u8(15, 5) = 201;
    sc.sky.u8(25, 5) = 0;
    ASSERT_EQ(s.stage->computeStarMask(sc.nv.img, sc.sky.img, sc.star.img), NOCTURNIX_OK);
    EXPECT_EQ(sc.star.u8(5, 5), 0);
    EXPECT_EQ(sc.star.u8(15, 5), 70);
    EXPECT_EQ(sc.star.u8(25, 5), 0);
    EXPECT_EQ(sc.star.count8(0), 40 * 40 - 1);
}

TEST(StarMask, UniformLumaOrGrayInputGivesNoStarsExceptWhereThereAreBlobs)
{
    SkyStage s;
    s.tuning().starDetectionThreshold = 0;
    StarScene sc;
    sc.nv.fill8(0, 0, 40, 40, 200);
    ASSERT_EQ(s.stage->computeStarMask(sc.nv.img, sc.sky.img, sc.star.img), NOCTURNIX_OK);
    EXPECT_EQ(sc.star.count8(0), 40 * 40);

    // A gray (9) input is its own luma.
    Image gray(40, 40, ZIMAGE_FMT_GRAY8, 10);
    gray.u8(30, 30) = 60;
    ASSERT_EQ(s.stage->computeStarMask(gray.img, sc.sky.img, sc.star.img), NOCTURNIX_OK);
    EXPECT_EQ(sc.star.u8(30, 30), 50);
    EXPECT_EQ(sc.star.count8(0), 40 * 40 - 1);
}

TEST(StarMask, RefusesOtherFormatsAndMismatchedImagesWithoutWriting)
{
    SkyStage s;
    StarScene sc;
    Image raw(40, 40, ZIMAGE_FMT_U16, 0);
    testsupport::LogCapture log;
    EXPECT_EQ(s.stage->computeStarMask(raw.img, sc.sky.img, sc.star.img), NOCTURNIX_ERR_UNSUPPORTED);
    EXPECT_TRUE(log.contains("check_error: file(sky_optimization)"));
    Image smallSky(20, 40, ZIMAGE_FMT_GRAY8, 255);
    EXPECT_EQ(s.stage->computeStarMask(sc.nv.img, smallSky.img, sc.star.img), NOCTURNIX_ERR_ARGUMENT);
    Image smallStar(40, 20, ZIMAGE_FMT_GRAY8, 77);
    EXPECT_EQ(s.stage->computeStarMask(sc.nv.img, sc.sky.img, smallStar.img), NOCTURNIX_ERR_ARGUMENT);
    EXPECT_EQ(sc.star.count8(77), 40 * 40);
    EXPECT_EQ(smallStar.count8(77), 40 * 20);
}

TEST(StarMask, ImageBelowTwoByTwoHasNoStars)
{
    SkyStage s;
    s.tuning().starDetectionThreshold = 0;
    Image gray(5, 1, ZIMAGE_FMT_GRAY8, 0);
    gray.u8(2, 0) = 250;
    Image sky(5, 1, ZIMAGE_FMT_GRAY8, 255);
    Image star(5, 1, ZIMAGE_FMT_GRAY8, 9);
    ASSERT_EQ(s.stage->computeStarMask(gray.img, sky.img, star.img), NOCTURNIX_OK);
    EXPECT_EQ(star.count8(0), 5);
}

TEST(StarMask, PoolTooSmallForTheBuffersIsThree)
{
    SkyStage s(4096);
    StarScene sc;
    testsupport::LogCapture log;
    EXPECT_EQ(s.stage->computeStarMask(sc.nv.img, sc.sky.img, sc.star.img), NOCTURNIX_ERR_ARGUMENT);
    EXPECT_TRUE(log.contains("check_error: file(sky_optimization)"));
}

} // namespace
