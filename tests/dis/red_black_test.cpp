/*
 * Checks how a float plane is split into red and black planes by the parity of row plus column,
 * merged back and given fresh borders, and also how an operation list runs and what a new
 * refinement object holds. The split tests build padded planes full of a marker value, split a
 * seeded random source into them, then compare with the source or with the serial split. Planes
 * must be sized for the source beforehand, because a split into planes of another size is refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dis/variational_refinement.h"
#include "nocturnix/nocturnix_status.h"
#include "threading/core_task_pool.h"

namespace {

using zorp::Mat;

// Planes for an h x w source with the counts of each row parity.
RedBlackPlanes makePlanes(int h, int w)
{
    RedBlackPlanes p;
    // Rows start with red and black in turn, so an odd width gives the extra element to a
    // different colour on each row. For w = 7, c is 4: even rows hold 4 red and 3 black, odd rows
    // 3 and 4. For w = 6 all four counts are 3. The extra 2 in each dimension is one border
    // element per side.
    const int c = (w + 1) / 2;
    p.redPlane.create(h + 2, c + 2, zorp::MAT_32F);
    p.blackPlane.create(h + 2, c + 2, zorp::MAT_32F);
    p.evenRowRedCount = c;
    p.oddRowRedCount = c - w % 2;
    p.evenRowBlackCount = c - w % 2;
    p.oddRowBlackCount = c;
    // Random sources stay within -100 to 100, so an element still at -999 has not been written.
    p.redPlane.setTo(-999);
    p.blackPlane.setTo(-999);
    return p;
}

Mat randomPlane(int h, int w, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> value(-100.0f, 100.0f);
    Mat m(h, w, zorp::MAT_32F);
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            m.at<float>(r, c) = value(rng);
        }
    }
    return m;
}

const Mat& colourOf(const RedBlackPlanes& p, int r, int c) { return (r + c) % 2 == 0 ? p.redPlane : p.blackPlane; }
const Mat& otherColourOf(const RedBlackPlanes& p, int r, int c) { return (r + c) % 2 == 0 ? p.blackPlane : p.redPlane; }
// Padded index of source column c (-1 and w included) in a colour row.
int paddedIndex(int c) { return c < 0 ? 0 : c / 2 + 1; }

// Every element sits where the layout puts it, and every neighbour the solver reads (the
// other colour left, right, above and below, across the edges too) holds the source pixel
// next to it, with the edge pixel repeated outside the image.
void expectLayoutAndNeighbours(const RedBlackPlanes& p, const Mat& src)
{
    const int h = src.rows, w = src.cols;
    for (int r = 0; r < h; ++r) {
        for (int c = 0; c < w; ++c) {
            SCOPED_TRACE(std::to_string(r) + "," + std::to_string(c));
            const float here = src.at<float>(r, c);
            // Real elements start at index 1. With w = 7, column 6 of row 0 is the fourth red
            // element, at index 4. Its right neighbour, column 7, also maps to 4, but in the black
            // plane, where that row has 3 real elements and index 4 is border.
            EXPECT_EQ(colourOf(p, r, c).at<float>(r + 1, paddedIndex(c)), here);
            const Mat& other = otherColourOf(p, r, c);
            // Column -1 needs its own case in paddedIndex: -1 / 2 is 0 in C++, which would give
            // the first real element instead of the left border.
            EXPECT_EQ(other.at<float>(r + 1, paddedIndex(c - 1)), src.at<float>(r, std::max(c - 1, 0)));
            EXPECT_EQ(other.at<float>(r + 1, paddedIndex(c + 1)), src.at<float>(r, std::min(c + 1, w - 1)));
            // Plane row r holds source row r - 1. The pixels above and below share column c, so
            // the index stays the same.
            EXPECT_EQ(other.at<float>(r, paddedIndex(c)), src.at<float>(std::max(r - 1, 0), c));
            EXPECT_EQ(other.at<float>(r + 2, paddedIndex(c)), src.at<float>(std::min(r + 1, h - 1), c));
        }
    }
}

// Height and width take both parities, and single rows or columns make the pixel its own neighbour
// on two sides.
const struct {
    int h, w;
} kSizes[] = {{1, 1}, {1, 6}, {2, 1}, {3, 4}, {4, 7}, {5, 8}, {7, 9}, {6, 16}, {9, 17}, {1, 2}, {2, 3}};

TEST(RedBlack, SplitThenMergeGivesThePlaneBackExactly)
{
    zorpVariationalRefinementImpl refinement;
    unsigned seed = 1;
    for (const auto& s : kSizes) {
        SCOPED_TRACE(std::to_string(s.h) + "x" + std::to_string(s.w));
        const Mat src = randomPlane(s.h, s.w, seed++);
        RedBlackPlanes split = makePlanes(s.h, s.w);
        ASSERT_EQ(refinement.splitRedBlack(split, src), NOCTURNIX_OK);
        expectLayoutAndNeighbours(split, src);

        Mat back(s.h, s.w, zorp::MAT_32F);
        back.setTo(0);
        mergeRedBlack(back, split);
        for (int r = 0; r < s.h; ++r) {
            EXPECT_EQ(std::memcmp(back.ptr<float>(r), src.ptr<float>(r), sizeof(float) * s.w), 0) << "row " << r;
        }

        // These planes start with the same marker and whole padded rows are compared, so both
        // splits must agree on the borders and on whatever they leave unwritten.
        RedBlackPlanes serial = makePlanes(s.h, s.w);
        splitRedBlackSerial(serial, src);
        for (int r = 0; r < s.h + 2; ++r) {
            const size_t bytes = sizeof(float) * split.redPlane.cols;
            EXPECT_EQ(std::memcmp(serial.redPlane.ptr<float>(r), split.redPlane.ptr<float>(r), bytes), 0);
            EXPECT_EQ(std::memcmp(serial.blackPlane.ptr<float>(r), split.blackPlane.ptr<float>(r), bytes), 0);
        }
    }
}

TEST(RedBlack, OnePixelWideRowsFillEveryElementWithThePixel)
{
    const Mat src = randomPlane(3, 1, 5);
    RedBlackPlanes p = makePlanes(3, 1);
    splitRedBlackSerial(p, src);
    // Width 1 gives c = 1: two borders around one slot. Black has no real element on even rows and
    // red none on odd rows, yet the slot still serves as a neighbour and must hold the pixel.
    ASSERT_EQ(p.redPlane.cols, 3);
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(p.redPlane.at<float>(r + 1, k), src.at<float>(r, 0));
            EXPECT_EQ(p.blackPlane.at<float>(r + 1, k), src.at<float>(r, 0));
        }
    }
}

TEST(RedBlack, SplitOnATaskPoolMatchesTheSerialSplit)
{
    CoreTaskPool pool(3, nullptr, 0, "rbtest", 0, 0, 0);
    zorpVariationalRefinementImpl refinement;
    // The refinement only points to the pool. The pool is declared first, so it is destroyed last
    // and outlives that pointer.
    refinement.taskPool = &pool;
    for (const auto& s : kSizes) {
        SCOPED_TRACE(std::to_string(s.h) + "x" + std::to_string(s.w));
        const Mat src = randomPlane(s.h, s.w, 40u + static_cast<unsigned>(s.w));
        RedBlackPlanes pooled = makePlanes(s.h, s.w), serial = makePlanes(s.h, s.w);
        ASSERT_EQ(refinement.splitRedBlack(pooled, src), NOCTURNIX_OK);
        splitRedBlackSerial(serial, src);
        for (int r = 0; r < s.h + 2; ++r) {
            const size_t bytes = sizeof(float) * serial.redPlane.cols;
            EXPECT_EQ(std::memcmp(serial.redPlane.ptr<float>(r), pooled.redPlane.ptr<float>(r), bytes), 0);
            EXPECT_EQ(std::memcmp(serial.blackPlane.ptr<float>(r), pooled.blackPlane.ptr<float>(r), bytes), 0);
        }
    }
}

TEST(RedBlack, RefreshRebuildsTheBordersFromChangedElements)
{
    for (const auto& s : kSizes) {
        SCOPED_TRACE(std::to_string(s.h) + "x" + std::to_string(s.w));
        Mat src = randomPlane(s.h, s.w, 77u + static_cast<unsigned>(s.h));
        RedBlackPlanes p = makePlanes(s.h, s.w);
        splitRedBlackSerial(p, src);

        // Change every real element in the planes (as the solver does) and spoil every border.
        Mat changed = randomPlane(s.h, s.w, 99u + static_cast<unsigned>(s.w));
        // NaN is unequal even to itself, so a border that is read without having been refreshed
        // fails. The real elements are lost too and are written again below.
        for (Mat* plane : {&p.redPlane, &p.blackPlane}) {
            plane->setTo(NAN);
        }
        for (int r = 0; r < s.h; ++r) {
            for (int c = 0; c < s.w; ++c) {
                Mat& colour = (r + c) % 2 == 0 ? p.redPlane : p.blackPlane;
                colour.at<float>(r + 1, paddedIndex(c)) = changed.at<float>(r, c);
            }
        }
        // The refresh receives no source, so the borders have to come from the elements now in the
        // planes, not from src.
        refreshRedBlackBorders(p);
        expectLayoutAndNeighbours(p, changed);
    }
}

TEST(RedBlack, PlanesThatDoNotFitAreLeftUntouched)
{
    zorpVariationalRefinementImpl refinement;
    const Mat src = randomPlane(4, 6, 3);
    // A 4 x 6 source needs planes of 6 x 5. These give 5 x 5, 6 x 6 and 7 x 5, so rows and columns
    // are each wrong alone. Width 5 would not show this, as it also gives c = 3.
    const struct {
        int h, w;
    } wrong[] = {{3, 6}, {4, 8}, {5, 6}};
    for (const auto& s : wrong) {
        RedBlackPlanes p = makePlanes(s.h, s.w);
        EXPECT_EQ(refinement.splitRedBlack(p, src), NOCTURNIX_ERR_ARGUMENT);
        // Refusal by the serial split and the merge is judged by contents: the planes keep -999
        // and back keeps 0.
        splitRedBlackSerial(p, src);
        Mat back(4, 6, zorp::MAT_32F);
        back.setTo(0);
        mergeRedBlack(back, p);
        EXPECT_EQ(p.redPlane.at<float>(1, 1), -999.0f);
        EXPECT_EQ(back.at<float>(0, 0), 0.0f);
    }
    RedBlackPlanes none;
    EXPECT_EQ(refinement.splitRedBlack(none, src), NOCTURNIX_ERR_ARGUMENT);
    refreshRedBlackBorders(none);
    Mat u8(4, 6, zorp::MAT_8U);
    RedBlackPlanes p = makePlanes(4, 6);
    EXPECT_EQ(refinement.splitRedBlack(p, u8), NOCTURNIX_ERR_ARGUMENT);
}

// Records the operations runOpList calls.
struct RecordingRefinement : zorpVariationalRefinementImpl {
    std::vector<int> calls;
    void record(void* a, void* b, void* c)
    {
        // Each single-digit operand gets its own decimal place, so 1, 5, 9 records 159 and swapped
        // operands record another number.
        calls.push_back(*static_cast<int*>(a) * 100 + *static_cast<int*>(b) * 10 + *static_cast<int*>(c));
    }
    void recordNegative(void* a, void*, void*) { calls.push_back(-*static_cast<int*>(a)); }
};

TEST(RefinementOpList, CallsEachOperationWithItsOperandsInOrder)
{
    RecordingRefinement refinement;
    // The cast to the base member type is allowed, but a call through it is valid only on an
    // object that really is a RecordingRefinement.
    const RefinementOp rec = static_cast<RefinementOp>(&RecordingRefinement::record);
    const RefinementOp neg = static_cast<RefinementOp>(&RecordingRefinement::recordNegative);
    int v[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    const std::vector<RefinementOp> ops = {rec, neg, nullptr, rec};
    const std::vector<void*> first = {&v[1], &v[2], &v[3], &v[4]};
    const std::vector<void*> second = {&v[5], &v[6], &v[7], &v[8]};
    const std::vector<void*> third = {&v[9], &v[0], &v[1], &v[2]};

    runOpList(&refinement, ops, first, second, third, 0, 4);
    // Index 2 is null and is skipped without ending the run; index 3 then records 482 from
    // operands 4, 8 and 2.
    EXPECT_EQ(refinement.calls, (std::vector<int>{159, -2, 482}));

    // The end is exclusive. Empty and reversed ranges call nothing, a negative begin starts at 0,
    // and an end of 99 stops at the last entry.
    const struct {
        int begin, end;
        std::vector<int> want;
    } ranges[] = {{1, 2, {-2}}, {2, 2, {}}, {3, 1, {}}, {-5, 1, {159}}, {3, 99, {482}}};
    for (const auto& r : ranges) {
        refinement.calls.clear();
        runOpList(&refinement, ops, first, second, third, r.begin, r.end);
        EXPECT_EQ(refinement.calls, r.want) << r.begin << ".." << r.end;
    }
    // Lists of different lengths run as far as the shortest one.
    refinement.calls.clear();
    runOpList(&refinement, ops, first, second, std::vector<void*>(third.begin(), third.begin() + 1), 0, 4);
    EXPECT_EQ(refinement.calls, (std::vector<int>{159}));
}

TEST(Refinement, ConstructorSetsTheDefaultsAndLeavesEveryPlaneEmpty)
{
    zorpVariationalRefinementImpl r;
    EXPECT_EQ(r.outerIterations, 5);
    EXPECT_EQ(r.sorSweeps, 5);
    EXPECT_EQ(r.sorOmega, 1.6f);
    EXPECT_EQ(r.smoothAlpha, 20.0f);
    EXPECT_EQ(r.brightDelta, 5.0f);
    EXPECT_EQ(r.gradGamma, 10.0f);
    EXPECT_EQ(r.normZeta, 0.1f);
    EXPECT_EQ(r.penaltyEpsilon, 0.001f);
    EXPECT_EQ(r.maskEnabled, 0);
    EXPECT_EQ(r.taskPool, nullptr);
    EXPECT_EQ(r.memPool, nullptr);
    const Mat* planes[] = {&r.gradX, &r.gradY, &r.gradT, &r.gradXX, &r.gradXY, &r.gradYY, &r.gradXT, &r.gradYT,
                           &r.warpMapX, &r.warpMapY, &r.maskPlane};
    for (const Mat* m : planes) {
        EXPECT_TRUE(m->empty());
        // The owner is checked separately, so a plane without elements that still held a buffer
        // would fail.
        EXPECT_EQ(m->buffer.owner, nullptr);
    }
    const RedBlackPlanes* pairs[] = {&r.gradXRb, &r.gradYRb, &r.gradTRb, &r.gradXXRb, &r.gradXYRb, &r.gradYYRb,
                                     &r.gradXTRb, &r.gradYTRb, &r.coefUU, &r.coefUV, &r.coefVV, &r.rhsU,
                                     &r.rhsV, &r.smoothWeight, &r.flowInU, &r.flowInV, &r.flowIncU, &r.flowIncV,
                                     &r.flowOutU, &r.flowOutV};
    for (const RedBlackPlanes* p : pairs) {
        EXPECT_TRUE(p->redPlane.empty());
        EXPECT_TRUE(p->blackPlane.empty());
        EXPECT_EQ(p->evenRowRedCount, 0);
        EXPECT_EQ(p->oddRowRedCount, 0);
        EXPECT_EQ(p->evenRowBlackCount, 0);
        EXPECT_EQ(p->oddRowBlackCount, 0);
    }
}

} // namespace
