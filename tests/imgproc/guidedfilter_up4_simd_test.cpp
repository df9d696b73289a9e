// The vector twin of the guided filter's 4x across pass against its scalar reference on every
// Highway target compiled in and supported here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "imgproc/qel_guidedfilter.h"
#include "support/every_target.h"
#include "support/parity.h"

namespace {

using testsupport::ParityRows;

// One row of ws samples into 4 ws + 4 outputs (they run into the second destination row).
template <typename Kernel>
void across(Kernel kernel, ParityRows<int16_t>& src, ParityRows<int16_t>& dst, int w)
{
    kernel(src.row(0), w, dst.row(0));
}

} // namespace

TEST(GuidedUpsampleTwin, AcrossPassMatchesTheReference)
{
    const auto& k = qelPickUpsample4xAcrossRow();
    ASSERT_NE(k.twin, nullptr);
    testsupport::onEveryTarget([&] {
        EXPECT_TRUE((testsupport::rowKernelParity<int16_t, int16_t>(
            k.reference, k.twin, 1, 2,
            [](auto kernel, ParityRows<int16_t>& src, ParityRows<int16_t>& dst, int w) { across(kernel, src, dst, w); },
            1, 4)));
        // Long rows, random and with the largest steps there are (the two extremes alternating).
        std::mt19937 rng(3);
        for (int w : {255, 1000, 4001}) {
            for (bool extremes : {false, true}) {
                ParityRows<int16_t> src(1, w, 3, w % 4);
                src.randomize(rng);
                for (int x = 0; x < w && extremes; ++x) {
                    src.row(0)[x] = x % 2 ? INT16_MAX : INT16_MIN;
                }
                ParityRows<int16_t> want(2, 4 * w, 5, 1);
                want.randomize(rng);
                ParityRows<int16_t> got(2, 4 * w, 5, 1);
                std::memcpy(got.bytes(), want.bytes(), want.byteCount());
                across(k.reference, src, want, w);
                across(k.twin, src, got, w);
                EXPECT_EQ(std::memcmp(want.bytes(), got.bytes(), want.byteCount()), 0)
                    << "width " << w << (extremes ? " extremes" : " random");
            }
        }
    });
}
