/*
 * Checks that the row kernels of the noise filter give the same output, sample for sample, as the
 * reference twins whose names end in C. A check function draws planes, tables and strengths, hands
 * the same inputs to both twins and compares the whole output buffers. The tests at the end pass
 * these functions to onEveryTarget. Each function seeds its own generator, so a repeated call
 * draws the same inputs again. Adding or removing a draw therefore shifts all the later inputs of
 * that function.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "hwy/targets.h"
#include "singleFrameNR/nlm_rows.h"
#include "support/every_target.h"

namespace {

// Random padded planes around one row: 7 rows of `width` + 6 (+ extra) samples, the row's
// column 0 at `offset` + 3 of row 3, so starts and strides take every alignment.
struct RowFixture {
    // Rows -3 to 3 and columns -3 to width + 2 around `centre` are in reach. They span
    // base[offset] to base[offset + 7 * stride - extra - 1], which leaves 16 + extra samples
    // behind them for loads that run a little past the last row.
    RowFixture(int width, int extra, int offset, std::mt19937& rng, int lo, int hi)
        : stride(width + 6 + extra), base(static_cast<size_t>(stride) * 7 + offset + 16)
    {
        std::uniform_int_distribution<int> value(lo, hi);
        for (int16_t& s : base) {
            s = static_cast<int16_t>(value(rng));
        }
        centre = base.data() + offset + 3 * stride + 3;
    }
    // Must stay declared before `base`, whose size is computed from it.
    ptrdiff_t stride;
    std::vector<int16_t> base;
    // Points into `base`, so a copied fixture would still point into the buffer of the first one.
    const int16_t* centre;
};

void randomTable(uint8_t* table, std::mt19937& rng)
{
    std::uniform_int_distribution<int> value(0, 127);
    for (int i = 0; i < 512; ++i) {
        table[i] = static_cast<uint8_t>(value(rng));
    }
}

// Random entries up to `tail`, then one value to the end, as the NLM tables end in zeros: the
// tails around 16-entry group bounds and the longest the shuffle lookup takes (128).
void tailTable(uint8_t* table, int tail, std::mt19937& rng)
{
    randomTable(table, rng);
    std::uniform_int_distribution<int> value(0, 127);
    // At most about one table in three gets a non-zero tail, which exposes a lookup that takes far
    // indices for zero.
    const auto rest = static_cast<uint8_t>(value(rng) % 3 == 0 ? value(rng) : 0);
    // A tail of 512 leaves the whole table random.
    for (int i = tail; i < 512; ++i) {
        table[i] = rest;
    }
}
// Callers index this modulo 10, its length, so the two have to change together. Lengths 129 and
// 512 lie beyond what the shuffle takes.
const int kTails[] = {1, 15, 16, 17, 50, 112, 127, 128, 129, 512};

// Sample ranges: small differences (mid-table indices), the 15-bit range, and the whole signed
// range (index products far past the table, the 64-bit clamp).
struct Range {
    int lo, hi;
    // Upper limit handed to the kernels. In the second range it is far below the highest samples,
    // so the upper clamp matters there.
    int maxValue;
};
const Range kRanges[] = {{1000, 1060, 32767}, {0, 32767, 4095}, {-32768, 32767, 32767}};

using testsupport::onEveryTarget;

// Widths 1 to 67 give rows shorter than a vector, whole vectors and leftovers: with 32 samples to
// a vector, 67 is two vectors and 3 more. ASSERT_EQ returns from the function at the first
// mismatch, so the checks have to return void.
void checkBayerRows()
{
    std::mt19937 rng(17);
    uint8_t table[512];
    for (const Range& range : kRanges) {
        for (int width = 1; width <= 67; ++width) {
            for (int offset : {0, 1, 3}) {
                for (bool tail : {false, true}) {
                    if (tail) {
                        // Width 1 at offset 0 takes kTails[1] = 15, and width 9 at offset 0 takes
                        // kTails[9] = 512.
                        tailTable(table, kTails[(width + offset) % 10], rng);
                    } else {
                        randomTable(table, rng);
                    }
                    // A patch compared with itself has distance 0 and picks entry 0. A non-zero
                    // entry keeps the sum of weights, which is the divisor, above zero.
                    table[0] = 127;
                    // width + (width & 3) is even, so the stride is odd: 9 for width 1, 11 for
                    // width 4. Successive rows then start at different alignments.
                    RowFixture plane(width, 1 + (width & 3), offset, rng, range.lo, range.hi);
                    std::uniform_int_distribution<int> strength(0, 65535);
                    std::uniform_int_distribution<int> coin(0, 5);
                    // 8 samples past the row show a write beyond the width.
                    std::vector<uint16_t> s(width + offset + 8);
                    std::vector<int16_t> guide(width + offset + 8);
                    std::vector<int16_t> dstC(width + offset + 8);
                    for (int x = 0; x < width + offset + 8; ++x) {
                        s[x] = static_cast<uint16_t>(coin(rng) == 0 ? 1023 : strength(rng));
                        // About one pixel in six is marked, with values 1 to 6, because a non-zero
                        // guide sample means that the pixel is skipped.
                        guide[x] = static_cast<int16_t>(coin(rng) == 0 ? 1 + coin(rng) : 0);
                        dstC[x] = static_cast<int16_t>(strength(rng));
                    }
                    // Copied before either kernel runs, so skipped pixels and the samples outside
                    // the row start equal and must end equal.
                    std::vector<int16_t> dstV = dstC;
                    nocturnix::nlmRow3x3C(plane.centre, plane.stride, guide.data() + offset, s.data() + offset, table,
                                          range.maxValue, dstC.data() + offset, width);
                    nocturnix::nlmRow3x3(plane.centre, plane.stride, guide.data() + offset, s.data() + offset, table,
                                         range.maxValue, dstV.data() + offset, width);
                    ASSERT_EQ(dstC, dstV) << "width " << width << " offset " << offset << " range " << range.lo
                                             << (tail ? " tail table" : "");
                }
            }
        }
    }
}

void checkChromaRows()
{
    std::mt19937 rng(29);
    uint8_t tY[512], tU[512], tV[512];
    for (const Range& range : kRanges) {
        for (int width = 1; width <= 67; ++width) {
            for (int offset : {0, 1, 3}) {
                // Random tables (gathers), or tables with constant tails (shuffles) whose entries
                // reach 255 in Y and U, so that a Y x U weight leaves the signed 16-bit range;
                // one random V table among them sends the row back to the gathers.
                for (bool tail : {false, true}) {
                    if (tail) {
                        // The three shifts give tables of different tail lengths in one row: width
                        // 1 at offset 0 takes 15 for Y, 50 for U and 127 for V.
                        tailTable(tY, kTails[(width + offset) % 10], rng);
                        tailTable(tU, kTails[(width + offset + 3) % 10], rng);
                        tailTable(tV, kTails[(width + 2 * offset + 5) % 10], rng);
                        for (int i = 0; i < 512; ++i) {
                            // 127 * 2 + 1 = 255, and 255 * 255 = 65025 is past 32767. Doubling
                            // keeps a constant tail constant, and the added 1 turns a tail of
                            // zeros into ones.
                            tY[i] = static_cast<uint8_t>(tY[i] * 2 + (width & 1));
                            tU[i] = static_cast<uint8_t>(tU[i] * 2 + (offset & 1));
                        }
                        if (width % 11 == 0) {
                            randomTable(tV, rng);
                        }
                    } else {
                        randomTable(tY, rng);
                        randomTable(tU, rng);
                        randomTable(tV, rng);
                    }
                    tY[0] = tU[0] = tV[0] = 127;
                    const int extra = 1 + (width & 3);
                    // The kernels take one stride for the three planes, so these fixtures must
                    // share `width` and `extra`.
                    RowFixture y(width, extra, offset, rng, range.lo, range.hi);
                    RowFixture u(width, extra, offset, rng, range.lo, range.hi);
                    RowFixture v(width, extra, offset, rng, range.lo, range.hi);
                    std::uniform_int_distribution<int> strength(0, 65535);
                    std::vector<uint16_t> s(width + offset + 8);
                    for (auto& k : s) {
                        k = static_cast<uint16_t>(strength(rng) % 4 == 0 ? 1023 : strength(rng));
                    }
                    // There is no guide here, so a constant fill is enough: the 7s before `offset`
                    // and after the row must survive in both outputs.
                    std::vector<int16_t> uC(width + offset + 8, 7), vC(width + offset + 8, 7);
                    std::vector<int16_t> uV = uC, vV = vC;
                    nocturnix::chromaNLMRow7x7C(y.centre, u.centre, v.centre, y.stride, s.data() + offset, tY, tU, tV,
                                                range.maxValue, uC.data() + offset, vC.data() + offset, width);
                    nocturnix::chromaNLMRow7x7(y.centre, u.centre, v.centre, y.stride, s.data() + offset, tY, tU, tV,
                                               range.maxValue, uV.data() + offset, vV.data() + offset, width);
                    ASSERT_EQ(uC, uV) << "width " << width << " offset " << offset << " range " << range.lo
                                      << (tail ? " tail tables" : "");
                    ASSERT_EQ(vC, vV) << "width " << width << " offset " << offset << " range " << range.lo;
                }
            }
        }
    }
}

// Distances across whole rows of small and of the largest levels (squared distances past 2^24,
// where single precision rounds), clamped at corners below and above the largest distance.
void checkStrengthRows()
{
    std::mt19937 rng(31);
    // Indices 0 to 23165. A level with its centre at 16380, 16380 has its farthest whole distance
    // at 23164, so a corner of 23165 is still a valid index.
    std::vector<uint16_t> byDistance(23166);
    for (auto& v : byDistance) {
        v = static_cast<uint16_t>(rng());
    }
    struct Row {
        int width, y, cx, cy, corner;
    };
    // In the first row the farthest distance is 38, below its corner of 40, so nothing is clamped.
    // In the second the row lies 20 from the centre with a corner of 12, so all its pixels take
    // the corner's entry.
    const Row rows[] = {{67, 0, 33, 20, 40}, {67, 40, 33, 20, 12}, {1, 3, 0, 1, 5},
                        {4000, 7, 2000, 1500, 2500}, {32760, 0, 16380, 16380, 23165},
                        {32760, 16000, 16380, 16380, 23165}, {32760, 5, 16380, 16380, 9000}};
    for (const Row& r : rows) {
        // x0 is the column of the first output sample, while the output itself starts at index 0.
        // The row of width 1 runs only from column 0.
        for (int x0 : {0, 1, 5}) {
            const int n = r.width - x0;
            if (n < 1) {
                continue;
            }
            std::vector<uint16_t> want(n + 8, 3), got(n + 8, 3);
            nocturnix::nlmStrengthRowC(byDistance.data(), r.corner, x0, n, r.y, r.cx, r.cy, want.data());
            nocturnix::nlmStrengthRow(byDistance.data(), r.corner, x0, n, r.y, r.cx, r.cy, got.data());
            ASSERT_EQ(want, got) << "width " << r.width << " row " << r.y << " from " << x0;
        }
    }
    // Every perfect square and its neighbours up to 23170^2: row 0 of a level centred far below.
    for (int cy : {0, 1, 4096, 16380, 23169}) {
        // With cy = 4096, column 12128 gives 163865600 = 12801^2 - 1. Its root truncates to 12800,
        // but rounds up to 12801 in single precision before it is truncated.
        std::vector<uint16_t> want(23170), got(23170);
        nocturnix::nlmStrengthRowC(byDistance.data(), 23165, 0, 23170, 0, 0, cy, want.data());
        nocturnix::nlmStrengthRow(byDistance.data(), 23165, 0, 23170, 0, 0, cy, got.data());
        ASSERT_EQ(want, got) << "centre row " << cy;
    }
}

// The band form's kernels: patch rows and sums of three over the whole signed range (sums
// that saturate), and the filter from given distances, some of them saturated.
void checkDistanceRows()
{
    std::mt19937 rng(37);
    uint8_t table[512];
    for (int width = 1; width <= 67; ++width) {
        for (int offset : {0, 1, 3}) {
            // One width in three draws from the whole signed range, where a single difference can
            // reach 65535. The others stay within 400 of each other.
            const int lo = width % 3 == 0 ? -32768 : 1000;
            const int hi = width % 3 == 0 ? 32767 : 1400;
            RowFixture a(width, 2, offset, rng, lo, hi);
            RowFixture b(width, 1, offset, rng, lo, hi);
            std::vector<uint16_t> hC(width + 8, 5), hV = hC;
            nocturnix::nlmPatchRowC(a.centre, b.centre, hC.data() + 1, width);
            nocturnix::nlmPatchRow(a.centre, b.centre, hV.data() + 1, width);
            ASSERT_EQ(hC, hV) << "patch row, width " << width << " offset " << offset;

            std::uniform_int_distribution<int> any(0, 65535);
            std::uniform_int_distribution<int> coin(0, 7);
            // About one sample in eight may be large. Three ordinary ones add up to at most 8997,
            // so saturation needs a large one. These rows end at the width, so the kernels must
            // not read past it.
            std::vector<uint16_t> r[3];
            for (auto& row : r) {
                row.resize(width + offset);
                for (auto& v : row) {
                    v = static_cast<uint16_t>(coin(rng) == 0 ? any(rng) : any(rng) % 3000);
                }
            }
            std::vector<uint16_t> sC(width + 8, 9), sV = sC;
            nocturnix::nlmSum3RowC(r[0].data() + offset, r[1].data() + offset, r[2].data() + offset, sC.data(), width);
            nocturnix::nlmSum3Row(r[0].data() + offset, r[1].data() + offset, r[2].data() + offset, sV.data(), width);
            ASSERT_EQ(sC, sV) << "sum row, width " << width << " offset " << offset;

            tailTable(table, kTails[(width + offset) % 10], rng);
            table[0] = 127;
            std::vector<uint16_t> dist[8];
            const uint16_t* rows[8];
            for (int k = 0; k < 8; ++k) {
                dist[k].resize(width + offset);
                for (auto& v : dist[k]) {
                    v = static_cast<uint16_t>(coin(rng) == 0 ? 65535 : any(rng) % 4000);
                }
                rows[k] = dist[k].data() + offset;
            }
            std::vector<uint16_t> s(width + offset);
            std::vector<int16_t> guide(width + offset), dC(width + offset + 8);
            for (int x = 0; x < width + offset; ++x) {
                // A saturated distance of 65535 gives index (65535 * 128 + 512) / 16384 = 512 at
                // strength 128, past the table's end, so its true size no longer matters. Strength
                // 127 gives 508, where it does. Strengths of 0 to 199 fall on both sides of that
                // bound.
                s[x] = static_cast<uint16_t>(coin(rng) < 2 ? any(rng) % 200 : 1023);
                guide[x] = static_cast<int16_t>(coin(rng) == 0);
                dC[x] = static_cast<int16_t>(any(rng));
            }
            std::vector<int16_t> dV = dC;
            // The samples go in beside the distances because a saturated distance at a low
            // strength has to be worked out from them again.
            nocturnix::nlmRowFromDistancesC(rows, a.centre, a.stride, guide.data() + offset, s.data() + offset, table,
                                            4095, dC.data() + offset, width);
            nocturnix::nlmRowFromDistances(rows, a.centre, a.stride, guide.data() + offset, s.data() + offset, table,
                                           4095, dV.data() + offset, width);
            ASSERT_EQ(dC, dV) << "row from distances, width " << width << " offset " << offset;
        }
    }
}

// Covers three kernels in sequence over the same widths; the first mismatch ends the check.
TEST(NlmRowKernels, DistanceRowTwinsGiveTheReferenceBytes)
{
    onEveryTarget(checkDistanceRows);
}

TEST(NlmRowKernels, StrengthRowTwinGivesTheReferenceBytes)
{
    onEveryTarget(checkStrengthRows);
}

TEST(NlmRowKernels, BayerRowTwinGivesTheReferenceBytes)
{
    onEveryTarget(checkBayerRows);
}

TEST(NlmRowKernels, ChromaRowTwinGivesTheReferenceBytes)
{
    onEveryTarget(checkChromaRows);
}

} // namespace
