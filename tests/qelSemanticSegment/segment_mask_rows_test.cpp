// The row kernel that turns the segmenter's mask into the stage's sky mask: its values at the
// threshold, and its vector twin against the reference on every target.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qelSemanticSegment/segment_mask_rows.h"
#include "support/every_target.h"
#include "support/parity.h"

namespace {

TEST(SegmentMaskRow, BelowTheThresholdIsSkyEverythingElseGround)
{
    const std::vector<uint8_t> src = {0, 1, 126, 127, 128, 200, 254, 255};
    const std::vector<uint8_t> want = {255, 255, 255, 0, 0, 0, 0, 0};
    std::vector<uint8_t> got(src.size(), 7);
    segmentToSkyMaskRow(src.data(), got.data(), static_cast<int>(src.size()));
    EXPECT_EQ(got, want);
}

TEST(SegmentMaskRow, TwinGivesTheReferenceBytes)
{
    testsupport::onEveryTarget([] {
        EXPECT_TRUE((testsupport::rowKernelParity<uint8_t, uint8_t>(
            segmentToSkyMaskRow, segmentToSkyMaskRowTwin, 1, 1,
            [](auto kernel, testsupport::ParityRows<uint8_t>& src, testsupport::ParityRows<uint8_t>& dst, int w) {
                kernel(src.row(0), dst.row(0), w);
            })));
        // Frame-wide rows, in place as the stage runs it, from unaligned starts; every byte
        // value around the threshold is present.
        std::mt19937 rng(3);
        for (int w : {1000, 4000, 4003}) {
            for (int offset : {0, 1, 5}) {
                std::vector<uint8_t> want(static_cast<size_t>(w + offset + 1));
                for (uint8_t& v : want) {
                    v = static_cast<uint8_t>(rng() >> 24);
                }
                std::vector<uint8_t> got = want;
                segmentToSkyMaskRow(want.data() + offset, want.data() + offset, w);
                pickSegmentToSkyMaskRow().get()(got.data() + offset, got.data() + offset, w);
                EXPECT_EQ(got, want) << "width " << w << ", offset " << offset;
            }
        }
    });
}

} // namespace
