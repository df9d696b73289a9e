// The brightness step's byte look-up row: its Highway twin against the scalar reference on every
// compiled target, with tables whose 256 entries are all distinct (a pick from the wrong slice or
// the wrong nibble shows as a wrong byte).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "skyOptimization/sky_brightness_rows.h"
#include "support/every_target.h"
#include "support/parity.h"

namespace {

TEST(SkyBrightnessRows, TwinMatchesReference)
{
    // A permutation (all entries distinct) and a table of extremes (0 and 255 alternating).
    uint8_t tables[2][256];
    for (int i = 0; i < 256; ++i) {
        tables[0][i] = static_cast<uint8_t>(i * 167 + 13);
        tables[1][i] = (i & 1) != 0 ? 255 : 0;
    }
    testsupport::onEveryTarget([&] {
        for (const auto& lut : tables) {
            // The row is mapped in place: copy the random source into the destination first.
            EXPECT_TRUE((testsupport::rowKernelParity<uint8_t, uint8_t>(
                sky::brightnessLutRow, sky::brightnessLutRowTwin, 1, 1,
                [&](auto kernel, testsupport::ParityRows<uint8_t>& src, testsupport::ParityRows<uint8_t>& dst,
                    int w) {
                    std::memcpy(dst.row(0), src.row(0), static_cast<size_t>(w));
                    kernel(dst.row(0), lut, w);
                })));
            // Long rows holding every byte value, from an odd start.
            for (int w : {1000, 4001}) {
                std::vector<uint8_t> want(static_cast<size_t>(w) + 1);
                for (size_t i = 0; i < want.size(); ++i) {
                    want[i] = static_cast<uint8_t>(i * 31 + i / 256);
                }
                std::vector<uint8_t> got(want);
                sky::brightnessLutRow(want.data() + 1, lut, w);
                sky::brightnessLutRowTwin(got.data() + 1, lut, w);
                EXPECT_EQ(got, want) << "w " << w;
                EXPECT_EQ(want[1], lut[31]);
            }
        }
    });
}

} // namespace
