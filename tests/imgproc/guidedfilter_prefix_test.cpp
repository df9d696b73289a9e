// The guided filter's mirrored prefix row: worked values, and its Highway twin against the scalar
// reference on every compiled target (uint32 sums wrap modulo 2^32 in both).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "imgproc/qel_guidedfilter.h"
#include "support/every_target.h"
#include "support/parity.h"

namespace {

using testsupport::onEveryTarget;

TEST(GuidedFilterPrefix, WorkedRows)
{
    struct Case {
        std::vector<uint32_t> cols;
        int r;
        std::vector<uint32_t> want;
    };
    const std::vector<Case> cases = {
        // Extended columns 2 1 | 0 1 2 3 | 2 1: the edge column is not repeated.
        {{1, 2, 3, 4}, 2, {0, 3, 5, 6, 8, 11, 15, 18, 20}},
        {{7}, 0, {0, 7}},
        // Sums past 2^32 wrap.
        {{0xFFFFFFFFu, 2}, 1, {0, 2, 1, 3, 2}},
    };
    onEveryTarget([&] {
        for (const Case& c : cases) {
            for (auto kernel : {qelMirroredPrefixRow, qelPickMirroredPrefixRow().get()}) {
                std::vector<uint32_t> got(c.want.size() + 3, 0xABABABABu);
                kernel(c.cols.data(), static_cast<int>(c.cols.size()), c.r, got.data());
                EXPECT_EQ(std::vector<uint32_t>(got.begin(), got.begin() + c.want.size()), c.want);
                EXPECT_EQ(got.back(), 0xABABABABu) << "write past the prefix";
            }
        }
    });
}

TEST(GuidedFilterPrefix, TwinMatchesReference)
{
    onEveryTarget([] {
        // Radii up to width - 1 (the mirror needs them); the destination row is 3 widths long,
        // so a word written past width + 2r + 1 shows in the comparison.
        for (int r : {0, 1, 2, 7, 33}) {
            EXPECT_TRUE((testsupport::rowKernelParity<uint32_t, uint32_t>(
                qelMirroredPrefixRow, qelMirroredPrefixRowTwin, 1, 1,
                [r](auto kernel, testsupport::ParityRows<uint32_t>& src, testsupport::ParityRows<uint32_t>& dst,
                    int w) {
                    if (r < w) {
                        kernel(src.row(0), w, r, dst.row(0));
                    }
                },
                1, 3, static_cast<uint32_t>(r + 1))))
                << "r " << r;
        }
        // Long rows, full-range random sums (wrapping many times) and near-2^32 sums.
        std::mt19937 rng(5);
        for (int w : {1000, 4001}) {
            for (int r : {0, 3, 90, w - 1}) {
                for (bool high : {false, true}) {
                    std::vector<uint32_t> cols(static_cast<size_t>(w) + 1);
                    for (uint32_t& v : cols) {
                        v = high ? 0xFFFFFFFFu - (rng() & 0xFF) : static_cast<uint32_t>(rng());
                    }
                    std::vector<uint32_t> want(static_cast<size_t>(w) + 2 * r + 9, 0x5A5A5A5Au);
                    std::vector<uint32_t> got(want);
                    qelMirroredPrefixRow(cols.data() + 1, w, r, want.data() + 1);
                    qelMirroredPrefixRowTwin(cols.data() + 1, w, r, got.data() + 1);
                    EXPECT_EQ(got, want) << "w " << w << " r " << r << " high " << high;
                }
            }
        }
    });
}

} // namespace
