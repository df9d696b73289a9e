/*
 * Draws small masks, labels their connected regions and checks the region table, the label map and
 * the mask that the area filters write back. Labeling leaves provisional labels in the label
 * image; labelMap turns them into final labels, and final label n is described by regions[n - 1].
 * A filter needs that same label image and result, overwrites the mask and uses up the map, so
 * checks against the drawn shape come before it. A failed labeling shows as an empty result, while
 * the filters report 0 or 3. Results are freed by hand, but a fixture's images go with its
 * destructor.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imgproc/qel_labeling.h"
#include "qelBase/qel_image_buffer.h"
#include "qelBase/qel_mem_static.h"
#include "threading/core_task_pool.h"

namespace {

// An 8-bit mask and its u16 label image, released at scope end.
struct Fixture {
    ZImage mask;
    ZImage labels;
    Fixture(int w, int h, int fill = 0)
    {
        mask = qelCreateImage(w, h, 9);
        labels = qelCreateImage(w, h, 24);
        // The fill writes w * h bytes in one run, which matches the picture when mask rows lie
        // back to back without padding. pixels() reads the plane under the same condition, whereas
        // at() goes through the stride.
        std::memset(mask.data[0], fill, static_cast<size_t>(w) * h);
    }
    ~Fixture()
    {
        qelFreeImage(&mask);
        qelFreeImage(&labels);
    }
    // Returns a reference, so tests both set and read pixels through it. Coordinates are not
    // checked and must lie inside the image.
    uint8_t& at(int x, int y) { return static_cast<uint8_t*>(mask.data[0])[y * mask.stride[0] + x]; }
    uint16_t label(int x, int y) const
    {
        // The stride counts bytes, so the row offset is added to a byte pointer before the cast; x
        // then steps in two-byte labels. With a stride of 64, label (3, 2) sits at byte 2 * 64 + 3
        // * 2 = 134.
        return reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(labels.data[0]) +
                                                 y * labels.stride[0])[x];
    }
    // Rows of '#' (value 255) and '.' (left as filled), drawn from (x0, y0).
    void draw(const std::vector<std::string>& rows, int x0 = 0, int y0 = 0)
    {
        for (size_t y = 0; y < rows.size(); ++y) {
            for (size_t x = 0; x < rows[y].size(); ++x) {
                // Dots write nothing, so a later shape can overlap an earlier one without erasing
                // it.
                if (rows[y][x] == '#') {
                    at(x0 + static_cast<int>(x), y0 + static_cast<int>(y)) = 255;
                }
            }
        }
    }
    // Returns a copy, so a snapshot taken before a filter call stays valid for comparison after
    // the mask is overwritten.
    std::vector<uint8_t> pixels() const
    {
        const auto* p = static_cast<const uint8_t*>(mask.data[0]);
        return std::vector<uint8_t>(p, p + mask.width * mask.height);
    }
};

bool isEmpty(const LabelResult& r)
{
    // The labelMap test matters: a mask with no foreground also has no regions, but it keeps a
    // one-entry map and so is not empty in this sense.
    return r.regions == nullptr && r.regionCount == 0 && r.labelMap == nullptr && r.labelMapSize == 0;
}

TEST(Labeling, AllBackgroundGivesNoRegionAndFiltersLeaveTheMask)
{
    Fixture f(8, 1);
    LabelResult r = qelLabelRegions(&f.mask, 0, &f.labels);
    EXPECT_EQ(r.regionCount, 0);
    EXPECT_EQ(r.regions, nullptr);
    EXPECT_NE(r.labelMap, nullptr);
    // The single entry is the one for label 0, the background.
    EXPECT_EQ(r.labelMapSize, 1);
    const auto before = f.pixels();
    EXPECT_EQ(qelRemoveSmallRegions(&f.mask, 255, 0, &f.labels, 10, r), 0);
    // The values 77 and 99 do not occur in the mask, so any write by this filter would show up in
    // the comparison below.
    EXPECT_EQ(qelRelabelRegionsByArea(&f.mask, 77, 99, &f.labels, 10, &r), 0);
    EXPECT_EQ(f.pixels(), before);
    EXPECT_EQ(qelFreeLabelResult(&r), 0);
    EXPECT_TRUE(isEmpty(r));
}

// The region table holds width * height / 8 records; a new region needs two free records.
TEST(Labeling, TableSizeLimits)
{
    struct Case {
        int w, h, fgX; // fgX < 0: no foreground pixel
        bool empty;
    } cases[] = {
        {7, 1, -1, true},   // no table at all
        {8, 1, -1, false},  // one record: an all-background mask is fine
        {23, 1, 5, true},   // two records: the first region overflows
        {24, 1, 5, false},  // three records: one region fits
        {15, 1, 0, true},
    };
    // The table sizes follow from integer division: 7 / 8 = 0, 8 / 8 = 1, 15 / 8 = 1, 23 / 8 = 2
    // and 24 / 8 = 3. Widths 23 and 24 therefore sit on either side of the limit for a first
    // region.
    for (const Case& c : cases) {
        Fixture f(c.w, c.h);
        if (c.fgX >= 0) {
            f.at(c.fgX, 0) = 255;
        }
        LabelResult r = qelLabelRegions(&f.mask, 0, &f.labels);
        EXPECT_EQ(isEmpty(r), c.empty) << c.w << "x" << c.h;
        if (!c.empty && c.fgX >= 0) {
            ASSERT_EQ(r.regionCount, 1);
            EXPECT_EQ(r.regions[0].area, 1);
            EXPECT_EQ(r.regions[0].minX, c.fgX);
        }
        // Runs for the failed cases too, so freeing an empty result has to be harmless.
        qelFreeLabelResult(&r);
    }
}

TEST(Labeling, CheckerboardOverflowsInTheFirstRow)
{
    // 16 * 4 / 8 gives eight records, while row 0 holds eight foreground pixels at x = 0, 2, ...,
    // 14 with gaps between them. Through the diagonals the whole board is a single region, so it
    // is the provisional labels, not the final regions, that exhaust the table.
    Fixture f(16, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 16; ++x) {
            f.at(x, y) = ((x + y) % 2 == 0) ? 255 : 0;
        }
    }
    LabelResult r = qelLabelRegions(&f.mask, 0, &f.labels);
    EXPECT_TRUE(isEmpty(r));
    // The filters take the overflow's empty result as no regions: 0 and the mask untouched.
    const auto before = f.pixels();
    EXPECT_EQ(qelRelabelRegionsByArea(&f.mask, 0, 255, &f.labels, 10, &r), 0);
    EXPECT_EQ(qelRemoveSmallRegions(&f.mask, 255, 0, &f.labels, 10, r), 0);
    EXPECT_EQ(qelApplyRegionFilter(nullptr, &f.mask, 255, 0, &f.labels, 10, &r, 0), 0);
    EXPECT_EQ(f.pixels(), before);
}

TEST(Labeling, UShapeIsOneRegion)
{
    Fixture f(16, 16);
    f.draw({"#.....#",
            "#.....#",
            "#.....#",
            "#######"},
           3, 2);
    LabelResult r = qelLabelRegions(&f.mask, 0, &f.labels);
    ASSERT_EQ(r.regionCount, 1);
    const LabelRegion& g = r.regions[0];
    EXPECT_EQ(g.label, 1);
    // Three rows with two arm pixels each plus the seven-pixel base: 3 * 2 + 7 = 13. The box
    // limits below are inclusive, so x runs from 3 to 9 for a width of 7.
    EXPECT_EQ(g.area, 13);
    EXPECT_EQ(g.minX, 3);
    EXPECT_EQ(g.minY, 2);
    EXPECT_EQ(g.maxX, 9);
    EXPECT_EQ(g.maxY, 5);
    // The two arms started as different provisional labels.
    EXPECT_NE(f.label(3, 2), f.label(9, 2));
    // The label image keeps the provisional values after the merge, so two pixels of one region
    // can differ there and agree only after the lookup in labelMap.
    EXPECT_EQ(r.labelMap[f.label(3, 2)], 1);
    EXPECT_EQ(r.labelMap[f.label(9, 2)], 1);
    qelFreeLabelResult(&r);
}

TEST(Labeling, ColumnZeroDiagonalsJoin)
{
    const std::vector<std::vector<std::string>> shapes = {
        {".#", "#."},         // (0, 1) meets (1, 0) only diagonally
        {"..", "##"},         // (0, 1) and (1, 1), nothing above
        {".#", "##"},         // both
        {"..#", ".#.", "#.."}, // a diagonal running into column 0
        {"#.", ".#", "#."},   // zig-zag along column 0
    };
    for (size_t i = 0; i < shapes.size(); ++i) {
        Fixture f(16, 16);
        // Drawing at x = 0 puts the shapes on the image edge, where a pixel has no left
        // neighbours. Starting at row 4 keeps them clear of row 0.
        f.draw(shapes[i], 0, 4);
        int area = 0;
        int minY = -1;
        for (size_t y = 0; y < shapes[i].size(); ++y) {
            for (char c : shapes[i][y]) {
                area += c == '#';
                // The first '#' met in row order gives the top of the box. For the second shape
                // the upper row is blank, so minY becomes 4 + 1 = 5.
                if (c == '#' && minY < 0) {
                    minY = 4 + static_cast<int>(y);
                }
            }
        }
        LabelResult r = qelLabelRegions(&f.mask, 0, &f.labels);
        ASSERT_EQ(r.regionCount, 1) << "shape " << i;
        EXPECT_EQ(r.regions[0].area, area) << "shape " << i;
        EXPECT_EQ(r.regions[0].minX, 0);
        EXPECT_EQ(r.regions[0].minY, minY);
        qelFreeLabelResult(&r);
    }
}

// Row 0 gives provisional 1, column 0 (rows >= 1) gives 2 before the interior of row 1 gives 3;
// 1 and 2 merge, so the regions starting at 1 and 3 become final labels 1 and 2.
TEST(Labeling, ProvisionalNumberingAndFinalOrder)
{
    Fixture f(16, 16);
    f.draw({"...#",
            "..#.......#",
            ".#",
            "#"});
    LabelResult r = qelLabelRegions(&f.mask, 0, &f.labels);
    ASSERT_EQ(r.regionCount, 2);
    EXPECT_EQ(f.label(3, 0), 1);
    EXPECT_EQ(f.label(0, 3), 2);
    EXPECT_EQ(f.label(10, 1), 3);
    // Three provisional labels plus entry 0 for the background. The map is sized by provisional
    // labels, so it can be longer than regionCount + 1, as here with 4 against 3.
    ASSERT_EQ(r.labelMapSize, 4);
    EXPECT_EQ(r.labelMap[1], 1);
    EXPECT_EQ(r.labelMap[2], 1);
    EXPECT_EQ(r.labelMap[3], 2);
    // The diagonal (3, 0), (2, 1), (1, 2), (0, 3) has four pixels, and its box spans 0 to 3 both
    // ways even though most of the box is background.
    EXPECT_EQ(r.regions[0].area, 4);
    EXPECT_EQ(r.regions[0].minX, 0);
    EXPECT_EQ(r.regions[0].maxX, 3);
    EXPECT_EQ(r.regions[0].maxY, 3);
    EXPECT_EQ(r.regions[1].label, 2);
    EXPECT_EQ(r.regions[1].area, 1);
    EXPECT_EQ(r.regions[1].minX, 10);
    EXPECT_EQ(r.regions[1].minY, 1);
    qelFreeLabelResult(&r);
}

// Independent flood fill: component index per pixel (-1 background), in first-seen order.
std::vector<int> floodFill(const std::vector<uint8_t>& m, int w, int h, int bg, int* count)
{
    std::vector<int> comp(m.size(), -1);
    int n = 0;
    std::vector<int> stack;
    // Row-order scanning makes component numbers follow the first pixel seen. They need not equal
    // final label minus one, because column 0 is numbered ahead of the interior, so callers have
    // to match the two numberings up.
    for (int i = 0; i < w * h; ++i) {
        if (m[i] == bg || comp[i] >= 0) {
            continue;
        }
        comp[i] = n;
        stack.push_back(i);
        while (!stack.empty()) {
            const int p = stack.back();
            stack.pop_back();
            const int px = p % w, py = p / w;
            // All eight neighbours are visited, so diagonal contact joins pixels just as the
            // labeling does. The centre pixel is visited too but already has its component and is
            // skipped.
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int qx = px + dx, qy = py + dy;
                    if (qx < 0 || qy < 0 || qx >= w || qy >= h) {
                        continue;
                    }
                    const int q = qy * w + qx;
                    if (m[q] != bg && comp[q] < 0) {
                        // The pixel is marked when pushed rather than when popped, so it enters
                        // the stack only once.
                        comp[q] = n;
                        stack.push_back(q);
                    }
                }
            }
        }
        ++n;
    }
    *count = n;
    return comp;
}

// Regions, areas and boxes against a flood fill on masks with long runs (the eight-pixel block
// path) and scattered pixels, at widths that are and are not multiples of eight.
TEST(Labeling, MatchesFloodFill)
{
    // The fixed seed makes the masks repeat from run to run, so a reported trial number can be
    // reproduced.
    std::mt19937 rng(7);
    const int sizes[][2] = {{64, 48}, {61, 40}, {83, 33}};
    const int backgrounds[] = {0, 255, 7};
    int trial = 0;
    for (const auto& sz : sizes) {
        for (int bg : backgrounds) {
            const int w = sz[0], h = sz[1];
            Fixture f(w, h, bg);
            // Rectangles and bars, then sparse noise.
            for (int k = 0; k < 9; ++k) {
                const int x0 = rng() % w, y0 = rng() % h;
                const int rw = 1 + rng() % 40, rh = 1 + rng() % 12;
                for (int y = y0; y < std::min(h, y0 + rh); ++y) {
                    for (int x = x0; x < std::min(w, x0 + rw); ++x) {
                        // The offset from the background is 1 to 200, which stays nonzero after
                        // wrapping to a byte: with bg = 255 the values are 0 to 199. Neighbouring
                        // pixels get different values, so this also checks that any non-background
                        // values join.
                        f.at(x, y) = static_cast<uint8_t>(bg + 1 + rng() % 200);
                    }
                }
            }
            for (int k = 0; k < 60; ++k) {
                // Flipping the top bit always differs from the background: 0 gives 128, 255 gives
                // 127 and 7 gives 135.
                f.at(rng() % w, rng() % h) = static_cast<uint8_t>(bg ^ 0x80);
            }
            const auto m = f.pixels();
            int count = 0;
            const auto comp = floodFill(m, w, h, bg, &count);
            LabelResult r = qelLabelRegions(&f.mask, bg, &f.labels);
            ASSERT_EQ(r.regionCount, count) << "trial " << trial;
            std::vector<int> finalOf(count, 0);
            // The starting limits are outside the image, so the first pixel of a component sets
            // all four sides of its box.
            std::vector<int> area(count, 0), minX(count, w), minY(count, h), maxX(count, -1), maxY(count, -1);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    const int c = comp[y * w + x];
                    if (c < 0) {
                        ASSERT_EQ(f.label(x, y), 0);
                        continue;
                    }
                    const int l = f.label(x, y);
                    ASSERT_GT(l, 0);
                    // Has to precede the lookup, since l indexes labelMap directly.
                    ASSERT_LT(l, r.labelMapSize);
                    const int fin = r.labelMap[l];
                    // Zero can stand for "not seen yet" because final labels start at 1. The first
                    // pixel fixes the component's final label and the later ones have to agree
                    // with it.
                    if (finalOf[c] == 0) {
                        finalOf[c] = fin;
                    }
                    ASSERT_EQ(finalOf[c], fin) << "trial " << trial << " at " << x << "," << y;
                    ++area[c];
                    minX[c] = std::min(minX[c], x);
                    minY[c] = std::min(minY[c], y);
                    maxX[c] = std::max(maxX[c], x);
                    maxY[c] = std::max(maxY[c], y);
                }
            }
            std::vector<bool> seen(count + 1, false);
            for (int c = 0; c < count; ++c) {
                const int fin = finalOf[c];
                // A final label used by two components would pass the per-pixel check above.
                // Requiring distinct labels within 1 to count makes the match one to one, and also
                // keeps the index fin - 1 inside the table.
                ASSERT_TRUE(fin >= 1 && fin <= count && !seen[fin]);
                seen[fin] = true;
                const LabelRegion& g = r.regions[fin - 1];
                EXPECT_EQ(g.label, fin);
                EXPECT_EQ(g.area, area[c]);
                EXPECT_EQ(g.minX, minX[c]);
                EXPECT_EQ(g.minY, minY[c]);
                EXPECT_EQ(g.maxX, maxX[c]);
                EXPECT_EQ(g.maxY, maxY[c]);
            }
            qelFreeLabelResult(&r);
            ++trial;
        }
    }
}

TEST(Labeling, BackgroundOutsideByteRangeMakesOneRegion)
{
    // No byte equals 256, so even the zero pixels count as foreground. If the background were cut
    // down to a byte it would become 0 and the mask would have no region at all.
    Fixture f(40, 30, 0);
    LabelResult r = qelLabelRegions(&f.mask, 256, &f.labels);
    ASSERT_EQ(r.regionCount, 1);
    EXPECT_EQ(r.regions[0].area, 40 * 30);
    qelFreeLabelResult(&r);
}

TEST(Labeling, InvalidImagesGiveTheEmptyResult)
{
    Fixture f(32, 32);
    f.at(5, 5) = 255;
    // One row shorter than the mask, so the label image could not hold the last row.
    ZImage small = qelCreateImage(32, 31, 24);
    // The altered images are copies of the fixture's descriptors, so the fixture keeps its own
    // pointers and sizes and still frees its planes. Only small was created here and needs its own
    // release.
    ZImage noPlane = f.mask;
    noPlane.data[0] = nullptr;
    ZImage noLabelPlane = f.labels;
    noLabelPlane.data[0] = nullptr;
    ZImage narrowStride = f.labels;
    // A row of 32 two-byte labels needs 64 bytes, so 62 is one label short.
    narrowStride.stride[0] = 62;
    ZImage tooWide = f.mask;
    tooWide.width = 32761;
    EXPECT_TRUE(isEmpty(qelLabelRegions(nullptr, 0, &f.labels)));
    EXPECT_TRUE(isEmpty(qelLabelRegions(&f.mask, 0, nullptr)));
    EXPECT_TRUE(isEmpty(qelLabelRegions(&noPlane, 0, &f.labels)));
    EXPECT_TRUE(isEmpty(qelLabelRegions(&f.mask, 0, &noLabelPlane)));
    EXPECT_TRUE(isEmpty(qelLabelRegions(&f.mask, 0, &small)));
    EXPECT_TRUE(isEmpty(qelLabelRegions(&f.mask, 0, &narrowStride)));
    EXPECT_TRUE(isEmpty(qelLabelRegions(&tooWide, 0, &f.labels)));
    qelFreeImage(&small);
}

// Regions of area 9, 10 and 11 (and a background pixel between them).
void drawThreeRegions(Fixture& f)
{
    // At least three background columns separate the blocks, so they cannot touch even diagonally.
    // The shapes assume a mask filled with the background value passed to the labeling.
    f.draw({"###", "###", "###"}, 2, 2);             // 9
    f.draw({"#####", "#####"}, 8, 2);                // 10
    f.draw({"#####", "#####", "#"}, 16, 2);          // 11
}

TEST(RegionFilters, RemoveSmallRegionsKeepsTheThreshold)
{
    Fixture f(32, 32);
    drawThreeRegions(f);
    LabelResult r = qelLabelRegions(&f.mask, 0, &f.labels);
    ASSERT_EQ(r.regionCount, 3);
    // The values 200 and 50 differ from the drawn 0 and 255, so a pixel the filter skipped would
    // be noticed. The first value goes to background and to areas below 10, the second to areas of
    // 10 and more.
    EXPECT_EQ(qelRemoveSmallRegions(&f.mask, 200, 50, &f.labels, 10, r), 0);
    EXPECT_EQ(f.at(3, 3), 200);  // area 9: removed
    EXPECT_EQ(f.at(9, 3), 50);   // area 10: kept
    EXPECT_EQ(f.at(17, 3), 50);  // area 11: kept
    EXPECT_EQ(f.at(0, 0), 200);  // background
    EXPECT_EQ(f.at(6, 3), 200);
    qelFreeLabelResult(&r);
}

TEST(RegionFilters, RelabelByAreaCountsTheThresholdAsSmall)
{
    Fixture f(32, 32);
    drawThreeRegions(f);
    LabelResult r = qelLabelRegions(&f.mask, 0, &f.labels);
    ASSERT_EQ(r.regionCount, 3);
    // The argument order is the large value, then the small one. Area 10 counts as small here,
    // while qelRemoveSmallRegions keeps it with the same threshold, so the two calls are not
    // interchangeable at the limit.
    EXPECT_EQ(qelRelabelRegionsByArea(&f.mask, 0, 255, &f.labels, 10, &r), 0);
    EXPECT_EQ(f.at(3, 3), 255);  // area 9: small
    EXPECT_EQ(f.at(9, 3), 255);  // area 10: small
    EXPECT_EQ(f.at(17, 3), 0);   // area 11: large
    EXPECT_EQ(f.at(0, 0), 0);    // background takes the large value
    qelFreeLabelResult(&r);
}

TEST(RegionFilters, BorderFlagZeroKeepsRegionsTouchingTheBorder)
{
    Fixture f(32, 32);
    f.draw({"##"}, 0, 10);   // touches column 0
    f.draw({"##"}, 30, 20);  // touches the last column
    f.draw({"##"}, 10, 31);  // touches the last row
    f.draw({"##"}, 10, 10);  // inside
    LabelResult r = qelLabelRegions(&f.mask, 0, &f.labels);
    ASSERT_EQ(r.regionCount, 4);
    // Each bar has area 2, below the threshold of 5, so size alone would remove all four. With the
    // last argument 0, the three on the border get the kept value 0, and only the inner one gets
    // 255 like the background.
    EXPECT_EQ(qelApplyRegionFilter(nullptr, &f.mask, 255, 0, &f.labels, 5, &r, 0), 0);
    EXPECT_EQ(f.at(0, 10), 0);
    EXPECT_EQ(f.at(31, 20), 0);
    EXPECT_EQ(f.at(11, 31), 0);
    EXPECT_EQ(f.at(10, 10), 255);
    EXPECT_EQ(f.at(5, 5), 255);
    qelFreeLabelResult(&r);
}

// 300 two-pixel bars in scan order; bar k has final label k + 1. Bar 254 (final label 255)
// is one pixel longer and must be kept although the removed value is 255.
TEST(RegionFilters, ThreeHundredRegionsWithRemovedValue255)
{
    Fixture f(64, 48);
    int k = 0;
    std::vector<std::pair<int, int>> starts;
    for (int y = 1; y < 47 && k < 300; y += 2) {
        // Bars start at x = 1, 5, ..., 57, which is 15 per row, so 300 bars fill 20 rows. Column 0
        // stays empty because it is numbered ahead of the interior and would upset the scan order.
        // The step of 4 leaves a gap even after the longer bar, and every second row is blank.
        for (int x = 1; x + 2 < 63 && k < 300; x += 4, ++k) {
            f.at(x, y) = 255;
            f.at(x + 1, y) = 255;
            if (k == 254) {
                f.at(x + 2, y) = 255;
            }
            starts.emplace_back(x, y);
        }
    }
    ASSERT_EQ(k, 300);
    LabelResult r = qelLabelRegions(&f.mask, 0, &f.labels);
    ASSERT_EQ(r.regionCount, 300);
    EXPECT_EQ(r.regions[254].area, 3);
    EXPECT_EQ(r.regions[254].minX, starts[254].first);
    // Threshold 3 removes the two-pixel bars and keeps the three-pixel one. Removed bars and the
    // background become 255, the kept bar 0, so the mask ends up inverted for bar 254 alone.
    EXPECT_EQ(qelRemoveSmallRegions(&f.mask, 255, 0, &f.labels, 3, r), 0);
    for (int i = 0; i < 300; ++i) {
        const auto [x, y] = starts[i];
        EXPECT_EQ(f.at(x, y), i == 254 ? 0 : 255) << "bar " << i;
    }
    EXPECT_EQ(f.at(starts[254].first + 2, starts[254].second), 0);
    EXPECT_EQ(f.at(0, 0), 255);
    qelFreeLabelResult(&r);
}

TEST(RegionFilters, TaskPoolWritesTheSameMask)
{
    CoreTaskPool pool(3, nullptr, 0, "labeltest", 0, 0, 100);
    // Both fixtures receive identical pixels but have their own labels and results, because a
    // filter call overwrites the mask and uses up the map.
    Fixture a(61, 47), b(61, 47);
    std::mt19937 rng(3);
    for (int i = 0; i < 200; ++i) {
        const int x = rng() % 61, y = rng() % 47;
        a.at(x, y) = b.at(x, y) = 255;
    }
    LabelResult ra = qelLabelRegions(&a.mask, 0, &a.labels);
    LabelResult rb = qelLabelRegions(&b.mask, 0, &b.labels);
    // Guards against a comparison that would hold trivially on a nearly empty mask. Points may
    // repeat or touch, so the exact count is not fixed.
    ASSERT_GT(ra.regionCount, 10);
    // Without a pool this call gives the reference mask; the next one has the same arguments apart
    // from the pool. Threshold 2 removes the isolated pixels and keeps larger groups, so both
    // output values can occur.
    EXPECT_EQ(qelApplyRegionFilter(nullptr, &a.mask, 255, 0, &a.labels, 2, &ra, 1), 0);
    EXPECT_EQ(qelApplyRegionFilter(&pool, &b.mask, 255, 0, &b.labels, 2, &rb, 1), 0);
    EXPECT_EQ(a.pixels(), b.pixels());
    qelFreeLabelResult(&ra);
    qelFreeLabelResult(&rb);
}

TEST(RegionFilters, InvalidArgumentsAreRefusedWithoutWriting)
{
    Fixture f(32, 32);
    drawThreeRegions(f);
    LabelResult r = qelLabelRegions(&f.mask, 0, &f.labels);
    ASSERT_EQ(r.regionCount, 3);
    const auto before = f.pixels();
    ZImage small = f.labels;
    small.height = 31;
    ZImage noPlane = f.mask;
    noPlane.data[0] = nullptr;
    EXPECT_EQ(qelRelabelRegionsByArea(&f.mask, 0, 255, &f.labels, 10, nullptr), 3);
    EXPECT_EQ(qelRelabelRegionsByArea(nullptr, 0, 255, &f.labels, 10, &r), 3);
    EXPECT_EQ(qelRelabelRegionsByArea(&f.mask, 0, 255, &small, 10, &r), 3);
    EXPECT_EQ(qelApplyRegionFilter(nullptr, &noPlane, 0, 255, &f.labels, 10, &r, 1), 3);
    EXPECT_EQ(qelApplyRegionFilter(nullptr, &f.mask, 0, 255, nullptr, 10, &r, 1), 3);
    LabelResult broken = r;
    // Regions are still counted but the table is gone, which is refused. The fully empty result of
    // a failed labeling is different: the filters accept it and return 0. Only the copy is
    // changed, so r still owns the table.
    broken.regions = nullptr;
    EXPECT_EQ(qelRemoveSmallRegions(&f.mask, 0, 255, &f.labels, 10, broken), 3);
    // A label beyond the map (the label image is not the one labelled).
    auto* l = reinterpret_cast<uint16_t*>(f.labels.data[0]);
    const uint16_t saved = l[0];
    // Valid map indexes run from 0 to labelMapSize - 1, so this is the smallest label out of
    // range.
    l[0] = static_cast<uint16_t>(r.labelMapSize);
    EXPECT_EQ(qelRemoveSmallRegions(&f.mask, 0, 255, &f.labels, 10, r), 3);
    // Restored so that the later calls see the label image that belongs to r.
    l[0] = saved;
    EXPECT_EQ(f.pixels(), before);
    // A result already used by a filter no longer maps to regions.
    EXPECT_EQ(qelRemoveSmallRegions(&f.mask, 0, 255, &f.labels, 10, r), 0);
    EXPECT_EQ(qelRemoveSmallRegions(&f.mask, 0, 255, &f.labels, 10, r), 3);
    qelFreeLabelResult(&r);
}

TEST(LabelResultFree, ReturnsPoolMemoryToThePool)
{
    qelMemPool* pool = qelMemPoolCreate(1 << 20, "labelpool", 4);
    ASSERT_NE(pool, nullptr);
    // Baseline for the checks below; the pool may already count some memory as used right after
    // creation.
    const int used = pool->lUsed;
    {
        Fixture f(64, 48);
        drawThreeRegions(f);
        LabelResult r = qelLabelRegionsWithPool(pool, &f.mask, 0, &f.labels);
        ASSERT_EQ(r.regionCount, 3);
        // The result remembers its pool, which is how qelFreeLabelResult, given only the result,
        // can return the memory there. Freeing also clears this pointer.
        EXPECT_EQ(r.pool, pool);
        EXPECT_GT(pool->lUsed, used);
        EXPECT_EQ(qelFreeLabelResult(&r), 0);
        EXPECT_EQ(pool->lUsed, used);
        EXPECT_TRUE(isEmpty(r));
        EXPECT_EQ(r.pool, nullptr);
        // An overflowing labeling gives everything back as well.
        Fixture c(16, 4);
        // Eight separate pixels in a mask whose table has 16 * 4 / 8 = 8 records, too few for that
        // many new regions.
        for (int x = 0; x < 16; x += 2) {
            c.at(x, 0) = 255;
        }
        LabelResult e = qelLabelRegionsWithPool(pool, &c.mask, 0, &c.labels);
        EXPECT_TRUE(isEmpty(e));
        // Checked without freeing e first, so the failed labeling itself must have returned its
        // memory.
        EXPECT_EQ(pool->lUsed, used);
    }
    EXPECT_EQ(qelFreeLabelResult(nullptr), 3);
    // Comes last, after the results taken from the pool have been given back and lUsed has been
    // read.
    qelMemPoolDestroy(pool);
}

} // namespace
