/*
 * Checks the sky stage's shading map, in which each pixel of a Bayer frame gets a gain
 * interpolated from a coarse table with one plane per channel, and the built-in table itself. A
 * test that computes a map sets the tuning and metadata of a SkyStage, calls initMemory before
 * computeShadingData, and passes in a map prefilled with NaN. Frame tables reach the stage through
 * its metadata, while mode 1 selects the built-in one. Expected values come from dividing a
 * channel's gains by its smallest gain, from symmetry, or from comparing modes. Refused calls must
 * leave the NaN in place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "nocturnix/nocturnix_status.h"
#include "skyOptimization/sky_step_fixture.h"
#include "support/log_capture.h"

namespace {

using skytest::Image;
using skytest::SkyStage;

// A shading map of w x h filled with NaN, so that every pixel the step leaves out shows.
struct ShadingMap : Image {
    // The NaN serves two checks: after a success it exposes a skipped pixel, and after a refusal
    // it shows that the pixel was not written.
    ShadingMap(int w, int h) : Image(w, h, ZIMAGE_FMT_F32, 0)
    {
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                f32(x, y) = std::numeric_limits<float>::quiet_NaN();
            }
        }
    }
    // Infinities fail here as well as NaN, so a division by zero in the normalisation would also
    // be noticed.
    bool allFinite()
    {
        for (int y = 0; y < height(); ++y) {
            for (int x = 0; x < width(); ++x) {
                if (!std::isfinite(f32(x, y))) {
                    return false;
                }
            }
        }
        return true;
    }
};

// Channel order of the tables against the layout: entry e of (r, g1, g2, b) at (x, y).
const int kRggb[4][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

// Fills the metadata table from a gain function. The parameter is a plain function pointer, so
// only lambdas without captures fit. Sizes are not checked here: the caller must keep 4 * tw * th
// within the metadata array.
void useFrameTable(SkyStage& s, int mode, int tw, int th, float (*gain)(int ch, int col, int row))
{
    s.tuning().useDefaultShadingTable = mode;
    s.meta().shadingTableWidth = tw;
    s.meta().shadingTableHeight = th;
    for (int ch = 0; ch < 4; ++ch) {
        for (int row = 0; row < th; ++row) {
            for (int col = 0; col < tw; ++col) {
                // The planes follow one another, each stored row by row. In a 5 x 4 table, channel
                // 1, row 2, column 3 is entry 20 + 10 + 3 = 33.
                s.meta().shadingTable[ch * tw * th + row * tw + col] = gain(ch, col, row);
            }
        }
    }
}

TEST(BuiltInShadingTable, KeepsTheGivenRowsAndItsBounds)
{
    // Whole rows are pinned at two far places, the first row of the first channel and the middle
    // row of the last, so swapped planes or shifted rows would show.
    const float r0[17] = {3.37891f, 3.22852f, 2.97559f, 2.63184f, 2.45703f, 2.23828f, 2.09082f, 2.02734f, 2.00781f,
                          2.04590f, 2.14453f, 2.28125f, 2.42285f, 2.62891f, 2.85059f, 3.20117f, 3.38867f};
    const float b6[17] = {2.28906f, 2.00098f, 1.71973f, 1.50293f, 1.29688f, 1.14551f, 1.05957f, 1.00098f, 1.00391f,
                          1.02734f, 1.07715f, 1.16895f, 1.30762f, 1.51465f, 1.70801f, 1.98828f, 2.36621f};
    // Exact comparison works because the same decimal literal gives the same float on both sides.
    for (int c = 0; c < 17; ++c) {
        EXPECT_EQ(kDefaultShadingTable[0][0][c], r0[c]) << c;
        EXPECT_EQ(kDefaultShadingTable[3][6][c], b6[c]) << c;
    }
    EXPECT_EQ(kDefaultShadingTable[1][6][8], 1.02930f);
    EXPECT_EQ(kDefaultShadingTable[2][6][16], 2.43164f);
    const float maxima[4] = {3.46777f, 3.05957f, 3.08008f, 2.92578f};
    const float minima[4] = {1.03711f, 1.02930f, 1.02930f, 1.00098f};
    for (int ch = 0; ch < 4; ++ch) {
        // The starting values lie outside the range of the gains, so the first node replaces both.
        float lo = 10.0f, hi = 0.0f;
        for (int row = 0; row < 13; ++row) {
            for (int col = 0; col < 17; ++col) {
                const float v = kDefaultShadingTable[ch][row][col];
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                // Rising away from the centre along rows and columns.
                if (row < 6) {
                    // Each node is compared with its neighbour one row nearer to row 6, the middle
                    // of 13; row 6 itself has nothing to be compared with.
                    EXPECT_GE(v, kDefaultShadingTable[ch][row + 1][col]) << ch << " " << row << " " << col;
                } else if (row > 6) {
                    EXPECT_GE(v, kDefaultShadingTable[ch][row - 1][col]) << ch << " " << row << " " << col;
                }
            }
        }
        EXPECT_EQ(lo, minima[ch]) << ch;
        EXPECT_EQ(hi, maxima[ch]) << ch;
        const float corners[4] = {kDefaultShadingTable[ch][0][0], kDefaultShadingTable[ch][0][16],
                                  kDefaultShadingTable[ch][12][0], kDefaultShadingTable[ch][12][16]};
        // The channel's largest gain must sit in a corner, but which of the four corners is left
        // open.
        EXPECT_EQ(*std::max_element(corners, corners + 4), maxima[ch]) << ch;
    }
}

// A frame of the table's own size (half-size maps of 17 x 13) samples every node exactly:
// each pixel is the node's gain over the channel's smallest gain.
TEST(ShadingData, BuiltInTableAtNodeSizeIsTheTableOverItsSmallestGain)
{
    SkyStage s;
    s.tuning().useDefaultShadingTable = 1;
    s.meta().bayerFilter = 0;
    ASSERT_EQ(s.stage->initMemory(), 0);
    // 34 x 26 pixels halve to 17 x 13 per channel, one pixel for each node.
    ShadingMap map(34, 26);
    ASSERT_EQ(s.stage->computeShadingData(&map.img), NOCTURNIX_OK);
    ASSERT_TRUE(map.allFinite());
    const float minima[4] = {1.03711f, 1.02930f, 1.02930f, 1.00098f};
    for (int ch = 0; ch < 4; ++ch) {
        // Each channel is normalised by its own minimum, so the ratios between channels are not
        // those of the raw table.
        const double norm = 1.0 / minima[ch];
        for (int row = 0; row < 13; ++row) {
            for (int col = 0; col < 17; ++col) {
                const double want = kDefaultShadingTable[ch][row][col] * norm;
                // Table node (col, row) lands in cell (col, row), shifted by the channel's place
                // in the cell. The tolerance is relative, so it grows with the gain.
                ASSERT_NEAR(map.f32(2 * col + kRggb[ch][0], 2 * row + kRggb[ch][1]), want, 2e-6 * want)
                    << ch << " " << row << " " << col;
            }
        }
    }
    // The r centre is 1; the far corners of b and r are their largest gains over their smallest.
    EXPECT_NEAR(map.f32(16, 12), 1.0, 1e-6);
    // Both coordinates are odd, so this is b at node (16, 12): about 2.9229.
    EXPECT_NEAR(map.f32(33, 25), 2.92578 / 1.00098, 1e-5); // b, bottom-right
    // The even neighbour in the same cell is r at the same node: about 3.3437.
    EXPECT_NEAR(map.f32(32, 24), 3.46777 / 1.03711, 1e-5);
    EXPECT_NEAR(s.stage->shadingNormalizer, 1.0 / 1.00098, 1e-7); // the last channel's
}

TEST(ShadingData, BuiltInTableOnALargerFrameIsNearOneAtTheCentre)
{
    SkyStage s;
    s.tuning().useDefaultShadingTable = 1;
    s.meta().bayerFilter = 2; // B G / G R
    ASSERT_EQ(s.stage->initMemory(), 0);
    ShadingMap map(128, 96);
    ASSERT_EQ(s.stage->computeShadingData(&map.img), NOCTURNIX_OK);
    ASSERT_TRUE(map.allFinite());
    // The 4 x 4 patch around the middle of 128 x 96 covers whole cells, so all four channels are
    // tested.
    for (int y = 46; y < 50; ++y) {
        for (int x = 62; x < 66; ++x) {
            EXPECT_NEAR(map.f32(x, y), 1.0, 0.05) << x << "," << y;
        }
    }
    float lo = 10.0f, hi = 0.0f;
    for (int y = 0; y < 96; ++y) {
        for (int x = 0; x < 128; ++x) {
            lo = std::min(lo, map.f32(x, y));
            hi = std::max(hi, map.f32(x, y));
        }
    }
    // Interpolating between nodes cannot go below the smallest node, which normalises to 1; the
    // slack is for rounding.
    EXPECT_GE(lo, 1.0f - 1e-6f);
    // The r channel has the largest ratio of the four, about 3.34 against less than 3 for the
    // others, so it bounds the whole map.
    EXPECT_LE(hi, 3.46777f / 1.03711f + 1e-5f);
    // R sits at (1, 1) of each cell: the bottom-right pixel is the r channel's far corner.
    EXPECT_GT(map.f32(127, 95), 3.0f);
}

TEST(ShadingData, SymmetricFrameTableGivesASymmetricMap)
{
    SkyStage s;
    ASSERT_EQ(s.stage->initMemory(), 0);
    // The columns contribute squares 4, 1, 0, 1, 4 and the rows 9, 1, 1, 9, so every plane mirrors
    // in both directions. The channel factor gives each plane a different steepness, so a mix-up
    // of channels would break the mirror test.
    useFrameTable(s, 0, 5, 4, [](int ch, int col, int row) {
        return 1.0f + 0.1f * (ch + 1) * static_cast<float>((col - 2) * (col - 2)) +
               0.05f * static_cast<float>((2 * row - 3) * (2 * row - 3));
    });
    ShadingMap map(40, 30);
    ASSERT_EQ(s.stage->computeShadingData(&map.img), NOCTURNIX_OK);
    ASSERT_TRUE(map.allFinite());
    // Mirrored cells hold the same channel at mirrored half-size positions.
    for (int cy = 0; cy < 15; ++cy) {
        for (int cx = 0; cx < 20; ++cx) {
            for (int e = 0; e < 4; ++e) {
                const float v = map.f32(2 * cx + kRggb[e][0], 2 * cy + kRggb[e][1]);
                // A small tolerance is needed because the weights at mirrored positions need not
                // round alike.
                EXPECT_NEAR(v, map.f32(2 * (19 - cx) + kRggb[e][0], 2 * cy + kRggb[e][1]), 1e-5f);
                EXPECT_NEAR(v, map.f32(2 * cx + kRggb[e][0], 2 * (14 - cy) + kRggb[e][1]), 1e-5f);
            }
        }
    }
    // The table's smallest gain is 1 + 0.05: the centre of the map comes out near 1.
    EXPECT_NEAR(map.f32(20, 14), 1.0, 0.02);
}

// Flat tables make the position irrelevant, so every pixel shows the normalisation alone: a gain
// of 1.5 is divided by itself, while 0.8 passes through. Modes 3 and -7 act like mode 0 here.
TEST(ShadingData, UnitAndSubUnitTablesAndTheModes)
{
    struct Case {
        int mode;
        float gain;   // every node
        double want;  // every pixel
    } const cases[] = {
        {0, 1.0f, 1.0},
        {3, 1.0f, 1.0},
        {0, 1.5f, 1.0},   // normalised to 1
        {0, 0.8f, 0.8},   // a gain below 1: not normalised
        {2, 0.8f, 0.8},   // blur of a flat map
        {-7, 2.0f, 1.0},
    };
    for (const Case& k : cases) {
        SkyStage s;
        ASSERT_EQ(s.stage->initMemory(), 0);
        // A static can be read by a lambda without a capture, which keeps that lambda convertible
        // to the function pointer useFrameTable takes.
        static float g;
        g = k.gain;
        useFrameTable(s, k.mode, 7, 5, [](int, int, int) { return g; });
        // The half-size maps of 64 x 48 are large enough for the blur in the mode 2 case.
        ShadingMap map(128, 96);
        ASSERT_EQ(s.stage->computeShadingData(&map.img), NOCTURNIX_OK) << k.mode;
        for (int y = 0; y < 96; ++y) {
            for (int x = 0; x < 128; ++x) {
                ASSERT_NEAR(map.f32(x, y), k.want, 1e-6) << k.mode << " " << k.gain << " at " << x << "," << y;
            }
        }
    }
}

TEST(ShadingData, OnlyModeTwoBlursAndModeOneAloneTakesTheBuiltInTable)
{
    // Each run builds its own stage, so nothing computed in one mode can reach the next.
    auto run = [](int mode, std::vector<float>& out) {
        SkyStage s;
        EXPECT_EQ(s.stage->initMemory(), 0);
        // One raised node in a flat table.
        useFrameTable(s, mode, 6, 4, [](int, int col, int row) { return col == 2 && row == 1 ? 3.0f : 1.0f; });
        ShadingMap map(128, 96);
        EXPECT_EQ(s.stage->computeShadingData(&map.img), NOCTURNIX_OK);
        // The map dies with the lambda, so its pixels are copied out. Reading them as one run of
        // 128 * 96 floats relies on rows without padding.
        out.assign(static_cast<const float*>(map.img.data[0]), static_cast<const float*>(map.img.data[0]) + 128 * 96);
    };
    std::vector<float> m0, m3, m2, m1;
    run(0, m0);
    run(3, m3);
    run(2, m2);
    run(1, m1);
    // The match is exact, not approximate: mode 3 must do the same arithmetic as mode 0.
    EXPECT_EQ(m0, m3);
    EXPECT_NE(m0, m2);
    // Mode 1 ignores the frame table with its single peak, so its map has another shape
    // altogether.
    EXPECT_NE(m0, m1);
    // The blur lowers the peak.
    EXPECT_LT(*std::max_element(m2.begin(), m2.end()) + 0.1f, *std::max_element(m0.begin(), m0.end()));
}

TEST(ShadingData, EqualChannelTablesGiveEqualCells)
{
    SkyStage s;
    s.meta().bayerFilter = 3;
    ASSERT_EQ(s.stage->initMemory(), 0);
    // The gain ignores the channel, so all planes share one smallest gain, 1.0, and one
    // normaliser; the largest gain is 1 + 0.01 * 70 = 1.7.
    useFrameTable(s, 0, 9, 7, [](int, int col, int row) { return 1.0f + 0.01f * static_cast<float>(col * col + row); });
    ShadingMap map(64, 48);
    ASSERT_EQ(s.stage->computeShadingData(&map.img), NOCTURNIX_OK);
    // With equal planes, the four pixels of a cell read the same half-size position, so they match
    // bit for bit whatever the Bayer order.
    for (int y = 0; y < 48; y += 2) {
        for (int x = 0; x < 64; x += 2) {
            const float v = map.f32(x, y);
            ASSERT_EQ(map.f32(x + 1, y), v);
            ASSERT_EQ(map.f32(x, y + 1), v);
            ASSERT_EQ(map.f32(x + 1, y + 1), v);
        }
    }
}

TEST(ShadingData, RefusesFrameTablesThatDoNotFitAndOddFrames)
{
    struct Case {
        int mode, tw, th;
        int code;
    } const cases[] = {
        {0, 0, 5, NOCTURNIX_ERR_ARGUMENT},
        {0, 5, -1, NOCTURNIX_ERR_ARGUMENT},
        {2, 30, 28, NOCTURNIX_ERR_ARGUMENT},          // 4 x 840 = 3360 floats
        {0, 100000, 100000, NOCTURNIX_ERR_ARGUMENT},  // beyond the int range as a product
        {0, 33, 25, NOCTURNIX_OK},                    // 4 x 825 = 3300 exactly
        {1, 0, 0, NOCTURNIX_OK},                      // the built-in table does not read them
    };
    for (const Case& k : cases) {
        SkyStage s;
        ASSERT_EQ(s.stage->initMemory(), 0);
        s.tuning().useDefaultShadingTable = k.mode;
        s.meta().shadingTableWidth = k.tw;
        s.meta().shadingTableHeight = k.th;
        // The whole array is filled directly instead of through useFrameTable, whose indexing
        // would leave the array for the oversized cases.
        for (float& v : s.meta().shadingTable) {
            v = 1.0f;
        }
        ShadingMap map(64, 48);
        // The capture must exist before the call in order to see its log lines.
        testsupport::LogCapture log;
        EXPECT_EQ(s.stage->computeShadingData(&map.img), k.code) << k.tw << "x" << k.th;
        if (k.code != 0) {
            EXPECT_TRUE(log.contains("check_error: file(sky_optimization)"));
            // The table is refused before the map's first pixel is written.
            EXPECT_TRUE(std::isnan(map.f32(0, 0)));
        }
    }
    SkyStage s;
    ASSERT_EQ(s.stage->initMemory(), 0);
    // The built-in table rules out the frame table's size as the cause, so only the odd width of
    // 63 can be refused.
    s.tuning().useDefaultShadingTable = 1;
    ShadingMap odd(63, 48);
    EXPECT_EQ(s.stage->computeShadingData(&odd.img), NOCTURNIX_ERR_UNSUPPORTED);
    EXPECT_TRUE(std::isnan(odd.f32(0, 0)));
}

TEST(ShadingData, BlurOfAMapTooSmallForItFailsWithItsCode)
{
    SkyStage s;
    ASSERT_EQ(s.stage->initMemory(), 0);
    // A flat 4 x 4 table is valid in itself, which leaves the blur as the only step that can fail.
    useFrameTable(s, 2, 4, 4, [](int, int, int) { return 1.0f; });
    ShadingMap map(62, 48); // half-size map 31 wide: the blur refuses it
    testsupport::LogCapture log;
    // The blur's failure is passed on to the caller and not replaced by an unblurred map.
    EXPECT_EQ(s.stage->computeShadingData(&map.img), NOCTURNIX_ERR_UNSUPPORTED);
    EXPECT_TRUE(log.contains("errorcode(4)"));
    // The pixel is still NaN, so the failure comes before any gain is written there.
    EXPECT_TRUE(std::isnan(map.f32(10, 10)));
}

} // namespace
