/*
 * Checks the demosaic, which rebuilds red, green and blue planes from one Bayer mosaic, against a
 * slow reference that evaluates the 5 x 5 kernels pixel by pixel. expectedAt() picks the kernels
 * by the pixel's place in the layout, evaluate() applies them with the border rule, and
 * expectPlanesMatchKernels() compares the planes for a given interior row function. Further tests
 * send worked values, flat and patchwork images and refused input through runMalvarDemosaic(). The
 * last one drives the row functions directly and compares scalar and vector results on each
 * available instruction set.
 */
#include "skyOptimization/malvar_demosaic.h"

#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <cstdint>
#include <random>
#include <vector>

#include "nocturnix/nocturnix_status.h"

namespace {

// A u16 image over a vector, rows `pad` samples longer than the width.
struct Plane {
    // stride counts samples here and bytes in image. It must stay declared before samples, whose
    // size is computed from it. The 0xBEEF fill marks samples that nothing has written yet.
    Plane(int w, int h, int pad = 0) : stride(w + pad), samples(static_cast<size_t>(stride) * h, 0xBEEF)
    {
        image.dataType = ZIMAGE_FMT_U16;
        image.width = w;
        image.height = h;
        image.data[0] = samples.data();
        image.stride[0] = stride * 2;
    }
    uint16_t& at(int x, int y) { return samples[static_cast<size_t>(y) * stride + x]; }
    int stride;
    std::vector<uint16_t> samples;
    ZImage image{};
};

// Bayer layouts as the stage fills them: positions of r, g1, g2, b.
const BayerLayout kLayouts[4] = {
    {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, // RGGB
    {{1, 0}, {0, 0}, {1, 1}, {0, 1}}, // GRBG
    {{1, 1}, {1, 0}, {0, 1}, {0, 0}}, // BGGR
    {{0, 1}, {0, 0}, {1, 1}, {1, 0}}, // GBRG
};

// The four 5 x 5 kernels (rows y-2 .. y+2, columns x-2 .. x+2).
const int kGreenAtColor[5][5] = {
    {0, 0, -1, 0, 0}, {0, 0, 2, 0, 0}, {-1, 2, 4, 2, -1}, {0, 0, 2, 0, 0}, {0, 0, -1, 0, 0}};
// Estimates blue at a red pixel from the four diagonals, and red at a blue one. The weights sum to
// 16 - 12 + 12 = 16, the same as the four interpolating 4s, so a flat area keeps its level.
const int kOppositeAtColor[5][5] = {
    {0, 0, -3, 0, 0}, {0, 4, 0, 4, 0}, {-3, 0, 12, 0, -3}, {0, 4, 0, 4, 0}, {0, 0, -3, 0, 0}};
// For the colour to the left and right of a green pixel: the two 8s make the divisor 16, and the
// weights on green cancel (10 + 2 - 8 - 4 = 0).
const int kHorizontalAtGreen[5][5] = {
    {0, 0, 1, 0, 0}, {0, -2, 0, -2, 0}, {-2, 8, 10, 8, -2}, {0, -2, 0, -2, 0}, {0, 0, 1, 0, 0}};
// The transpose of the kernel above, for the colour that lies over and under the green pixel.
const int kVerticalAtGreen[5][5] = {
    {0, 0, -2, 0, 0}, {0, -2, 8, -2, 0}, {1, 0, 10, 0, 1}, {0, -2, 8, -2, 0}, {0, 0, -2, 0, 0}};

// A kernel evaluated at (x, y) with the taps outside the image dropped: the divisor is the
// summed weight of the present interpolating taps (those of the kernel's largest weight off
// the centre) and the centre takes whatever brings the present weights to the divisor.
int evaluate(const int (&k)[5][5], Plane& in, int x, int y, int maxValue)
{
    // Comes to 2, 4, 8 and 8 for the four kernels in their order above.
    int peak = 0;
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            if (r != 2 || c != 2) peak = std::max(peak, k[r][c]);
    long long divisor = 0, offCentreWeight = 0, sum = 0;
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 5; ++c) {
            const int xx = x + c - 2, yy = y + r - 2;
            if ((r == 2 && c == 2) || k[r][c] == 0) continue;
            // A tap outside is neither mirrored nor replaced; its weight is missing from all three
            // sums.
            if (xx < 0 || yy < 0 || xx >= in.image.width || yy >= in.image.height) continue;
            if (k[r][c] == peak) divisor += peak;
            offCentreWeight += k[r][c];
            sum += static_cast<long long>(k[r][c]) * in.at(xx, yy);
        }
    }
    // Inside the image this restores the kernel's own centre, for green 8 - 4 = 4. In the corner
    // of a larger image the green kernel keeps two 2s and two -1s: the divisor is 4, the outer
    // weights sum to 2, and the centre gets 2.
    sum += (divisor - offCentreWeight) * in.at(x, y);
    // The divisor is above 0 as long as one interpolating tap is present, which holds from 2 x 2
    // upwards.
    const long long v = sum / divisor; // truncation toward zero, as C++ division does
    return static_cast<int>(std::clamp<long long>(v, 0, maxValue));
}

struct Expected {
    int r, g, b;
};

Expected expectedAt(Plane& in, const BayerLayout& l, int x, int y, int maxValue)
{
    // The pixel's own colour is clamped, while evaluate() reads raw samples: with maxValue 1023 a
    // sample of 1300 is expected as 1023 in its own plane but counts as 1300 in the estimates
    // around it.
    const int c = std::min<int>(in.at(x, y), maxValue);
    // Layout positions are 0 or 1, so the parity of x and y tells which site of the 2 x 2 cell
    // this is.
    const bool redRow = (y & 1) == l.r.y;
    const bool red = redRow && (x & 1) == l.r.x;
    const bool blue = !redRow && (x & 1) == l.b.x;
    if (red) return {c, evaluate(kGreenAtColor, in, x, y, maxValue), evaluate(kOppositeAtColor, in, x, y, maxValue)};
    if (blue) return {evaluate(kOppositeAtColor, in, x, y, maxValue), evaluate(kGreenAtColor, in, x, y, maxValue), c};
    const int h = evaluate(kHorizontalAtGreen, in, x, y, maxValue);
    const int v = evaluate(kVerticalAtGreen, in, x, y, maxValue);
    // In a red row a green pixel has red at its sides and blue above and below; in a blue row the
    // two swap.
    return redRow ? Expected{h, c, v} : Expected{v, c, h};
}

void expectPlanesMatchKernels(Plane& in, const BayerLayout& l, int maxValue, MalvarInteriorRowFn fn,
                              const char* what)
{
    const int w = in.image.width, h = in.image.height;
    // Three different paddings, so that using one plane's stride for another puts pixels in the
    // wrong place.
    Plane r(w, h, 3), g(w, h, 1), b(w, h, 5);
    malvarDemosaicWith(fn, in.image, r.image, g.image, b.image, l, maxValue);
    // At most five mismatches are reported per call, so a broken kernel does not flood the log.
    int failures = 0;
    for (int y = 0; y < h && failures < 5; ++y) {
        for (int x = 0; x < w && failures < 5; ++x) {
            const Expected e = expectedAt(in, l, x, y, maxValue);
            if (r.at(x, y) != e.r || g.at(x, y) != e.g || b.at(x, y) != e.b) {
                ADD_FAILURE() << what << " " << w << "x" << h << " at (" << x << "," << y << "): got " << r.at(x, y)
                              << "," << g.at(x, y) << "," << b.at(x, y) << " want " << e.r << "," << e.g << ","
                              << e.b;
                ++failures;
            }
        }
    }
    // Nothing beyond the width is written.
    for (int y = 0; y < h; ++y) {
        for (int x = w; x < r.stride; ++x) ASSERT_EQ(r.at(x, y), 0xBEEF);
    }
}

// Sizes below 5 in either direction have no pixel whose whole window fits, 5 x 5 has exactly one,
// and 64 x 48 is mostly interior, so the border rule and the row function are both exercised.
TEST(MalvarDemosaic, EveryPixelMatchesTheKernelsWithTheTapsOutsideDropped)
{
    std::mt19937 rng(16);
    struct Size {
        int w, h;
    } const sizes[] = {{2, 2}, {3, 2}, {2, 3}, {3, 3}, {4, 4}, {5, 5}, {2, 9}, {9, 2}, {6, 7}, {13, 11}, {64, 48}};
    // Samples reach above maxValue (clamped in their own plane, unclamped in the estimates),
    // and sparse bright samples beside dark ones drive numerators below 0.
    struct Range {
        int maxValue, top;
    } const ranges[] = {{1023, 1300}, {255, 255}, {65535, 65535}, {4095, 4095}};
    for (const Range& range : ranges) {
        for (const Size& s : sizes) {
            Plane in(s.w, s.h, 2);
            std::uniform_int_distribution<int> any(0, range.top);
            std::bernoulli_distribution spike(0.2);
            // About one sample in five sits at top and the others reach at most top / 8, for
            // instance 162 beside 1300.
            for (int y = 0; y < s.h; ++y)
                for (int x = 0; x < s.w; ++x)
                    in.at(x, y) = static_cast<uint16_t>(spike(rng) ? range.top : any(rng) / 8);
            for (int l = 0; l < 4; ++l) {
                SCOPED_TRACE(testing::Message() << "layout " << l << " maxValue " << range.maxValue);
                expectPlanesMatchKernels(in, kLayouts[l], range.maxValue, malvarInteriorRowC, "scalar");
                // Both row functions get the same input, so a failure under "vector" alone points
                // to the vector code.
                expectPlanesMatchKernels(in, kLayouts[l], range.maxValue, malvarInteriorRowVector, "vector");
            }
        }
    }
}

TEST(MalvarDemosaic, TwoByTwoRggbGivesTheWorkedValues)
{
    Plane in(2, 2), r(2, 2), g(2, 2), b(2, 2);
    in.at(0, 0) = 100;
    in.at(1, 0) = 200;
    in.at(0, 1) = 300;
    in.at(1, 1) = 400;
    // At (1, 0), a green pixel in a red row, red has the left tap 8 x 100 and the diagonal -2 x
    // 300, and the centre takes 8 - 6 = 2: (800 - 600 + 2 x 200) / 8 = 75. Blue there is (8 x 400
    // - 600 + 400) / 8 = 375.
    ASSERT_EQ(runMalvarDemosaic(in.image, r.image, g.image, b.image, &kLayouts[0], 1023), NOCTURNIX_OK);
    EXPECT_EQ(r.samples, (std::vector<uint16_t>{100, 75, 125, 100}));
    EXPECT_EQ(g.samples, (std::vector<uint16_t>{250, 200, 300, 250}));
    EXPECT_EQ(b.samples, (std::vector<uint16_t>{400, 375, 425, 400}));
}

// The centre weight makes up the divisor even at the borders, so each estimate is v x divisor /
// divisor = v and needs no tolerance.
TEST(MalvarDemosaic, FlatImageStaysFlatToItsCorners)
{
    for (int v : {0, 1, 517, 1023}) {
        for (int l = 0; l < 4; ++l) {
            Plane in(11, 9), r(11, 9), g(11, 9), b(11, 9);
            std::fill(in.samples.begin(), in.samples.end(), static_cast<uint16_t>(v));
            ASSERT_EQ(runMalvarDemosaic(in.image, r.image, g.image, b.image, &kLayouts[l], 1023), NOCTURNIX_OK);
            for (const Plane* p : {&r, &g, &b})
                for (uint16_t s : p->samples) ASSERT_EQ(s, v) << "layout " << l;
        }
    }
}

// Inside a patch the weights on the pixel's own colour cancel, as 4 - 4 in the green kernel, and
// the remaining ones average the wanted colour.
TEST(MalvarDemosaic, ColourChartPatchesComeBackWithinOneCode)
{
    // 6 x 4 patches of 16 x 16 pixels, each a flat colour, mosaicked by the layout.
    const int patch = 16, cols = 6, rows = 4, w = patch * cols, h = patch * rows;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> level(0, 1023);
    std::vector<Expected> colours(cols * rows);
    for (Expected& c : colours) c = {level(rng), level(rng), level(rng)};
    for (int l = 0; l < 4; ++l) {
        const BayerLayout& lay = kLayouts[l];
        Plane in(w, h), r(w, h), g(w, h), b(w, h);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const Expected& c = colours[(y / patch) * cols + x / patch];
                const bool redRow = (y & 1) == lay.r.y;
                // A red row holds red and green pixels, the other row blue and green.
                const int v = redRow ? ((x & 1) == lay.r.x ? c.r : c.g) : ((x & 1) == lay.b.x ? c.b : c.g);
                in.at(x, y) = static_cast<uint16_t>(v);
            }
        }
        ASSERT_EQ(runMalvarDemosaic(in.image, r.image, g.image, b.image, &lay, 1023), NOCTURNIX_OK);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                // Two pixels from every patch edge the 5 x 5 window sees one colour only.
                const int px = x % patch, py = y % patch;
                if (px < 2 || py < 2 || px >= patch - 2 || py >= patch - 2) continue;
                const Expected& c = colours[(y / patch) * cols + x / patch];
                ASSERT_NEAR(r.at(x, y), c.r, 1) << "layout " << l << " at " << x << "," << y;
                ASSERT_NEAR(g.at(x, y), c.g, 1) << "layout " << l << " at " << x << "," << y;
                ASSERT_NEAR(b.at(x, y), c.b, 1) << "layout " << l << " at " << x << "," << y;
            }
        }
    }
}

// With width 1 there is no tap to either side, so the reference's divisor would be 0 for some
// estimates. The output must keep its fill.
TEST(MalvarDemosaic, RefusesImagesWithoutANeighbour)
{
    Plane in(1, 4), r(1, 4), g(1, 4), b(1, 4);
    EXPECT_EQ(runMalvarDemosaic(in.image, r.image, g.image, b.image, &kLayouts[0], 1023), NOCTURNIX_ERR_UNSUPPORTED);
    EXPECT_EQ(r.samples[0], 0xBEEF);
    // This image is also too narrow, so the result shows that a null layout is reported ahead of
    // the size.
    EXPECT_EQ(runMalvarDemosaic(in.image, r.image, g.image, b.image, nullptr, 1023), NOCTURNIX_ERR_ARGUMENT);
}

// The interior row kernel's vector twin against the scalar reference on every compiled target:
// random samples, every run length 1..67, both site phases, unaligned starts.
TEST(MalvarInteriorRow, VectorTwinGivesTheReferenceBytesOnEveryTarget)
{
    std::mt19937 rng(1607);
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        // Limits Highway's dispatch to one instruction set, so the vector function runs in that
        // version.
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        for (int maxValue : {255, 1023, 65535}) {
            std::uniform_int_distribution<int> any(0, 65535);
            for (int count = 1; count <= 67; ++count) {
                for (int offset = 0; offset < 2; ++offset) {
                    const int stride = count + 4 + offset + 3; // odd and even row lengths
                    std::vector<uint16_t> in(static_cast<size_t>(stride) * 5);
                    // At maxValue 255 the samples are cut to 8 bits; at 1023 they run up to 65535,
                    // far above the limit, so the clamp is exercised.
                    for (uint16_t& s : in) s = static_cast<uint16_t>(any(rng) >> (maxValue == 255 ? 8 : 0));
                    const uint16_t* rows[5];
                    // Starting 2 + offset columns in keeps the taps from -2 to count + 1 within
                    // the row. rows[2] is the row being rebuilt.
                    for (int r = 0; r < 5; ++r) rows[r] = in.data() + r * stride + 2 + offset;
                    for (int colorFirst = 0; colorFirst < 2; ++colorFirst) {
                        // One buffer holds three outputs of count + 1 slots each, so the first can
                        // shift by offset without running into the second. Spare slots keep the 7,
                        // and as whole buffers are compared, a stray vector write into them shows
                        // up.
                        std::vector<uint16_t> ref(3 * (count + 1), 7), vec(3 * (count + 1), 7);
                        malvarInteriorRowC(rows, ref.data() + offset, ref.data() + count + 1,
                                           ref.data() + 2 * (count + 1), count, colorFirst, maxValue);
                        malvarInteriorRowVector(rows, vec.data() + offset, vec.data() + count + 1,
                                                vec.data() + 2 * (count + 1), count, colorFirst, maxValue);
                        ASSERT_EQ(ref, vec) << "count " << count << " offset " << offset << " colorFirst "
                                            << colorFirst << " maxValue " << maxValue;
                    }
                }
            }
        }
    }
    // 0 lifts the limit again; without it later tests in this process would stay on the last
    // target.
    hwy::SetSupportedTargetsForTest(0);
}

} // namespace
