// The Highway twins of the pyramid step's row kernels against their scalar references, on every
// vector target the build generated and this machine runs.
#include <gtest/gtest.h>

#include <cstdint>

#include "hwy/targets.h"
#include "qelBase/qel_pyramid.h"
#include "support/parity.h"
#include "support/every_target.h"

namespace {

using testsupport::ParityRows;
using testsupport::rowKernelParity;

using testsupport::onEveryTarget;

// Random s16 rows over the whole range; source sides of both parities for each destination
// width (a width w takes the source width 2w - (w & 1) down, gives 2w - (w & 1) up).
TEST(PyramidRowTwins, GiveTheReferenceBytes)
{
    onEveryTarget([] {
        using DownFn = decltype(&qelPyrDownRow);
        EXPECT_TRUE((rowKernelParity<int16_t, int16_t, DownFn>(
            qelPyrDownRow, qelPyrDownRowVec, 5, 1,
            [](DownFn k, ParityRows<int16_t>& s, ParityRows<int16_t>& d, int w) {
                const int srcW = 2 * w - (w & 1);
                if (srcW >= 3) {
                    k(s.row(0), s.row(1), s.row(2), s.row(3), s.row(4), d.row(0), srcW, w);
                }
            },
            2, 1, 3)));
        using PairFn = decltype(&qelPyrUpRowPair);
        EXPECT_TRUE((rowKernelParity<int16_t, int16_t, PairFn>(
            qelPyrUpRowPair, qelPyrUpRowPairVec, 3, 2,
            [](PairFn k, ParityRows<int16_t>& s, ParityRows<int16_t>& d, int w) {
                if (w >= 2) {
                    k(s.row(0), s.row(1), s.row(2), d.row(0), d.row(1), w, 2 * w - (w & 1));
                }
            },
            1, 2, 5)));
        using LastFn = decltype(&qelPyrUpLastRow);
        EXPECT_TRUE((rowKernelParity<int16_t, int16_t, LastFn>(
            qelPyrUpLastRow, qelPyrUpLastRowVec, 3, 1,
            [](LastFn k, ParityRows<int16_t>& s, ParityRows<int16_t>& d, int w) {
                if (w >= 2) {
                    k(s.row(0), s.row(1), s.row(2), d.row(0), w, 2 * w - (w & 1));
                }
            },
            1, 2, 7)));
        using SubFn = decltype(&qelSubtractRowS16);
        EXPECT_TRUE((rowKernelParity<int16_t, int16_t, SubFn>(
            qelSubtractRowS16, qelSubtractRowS16Vec, 1, 1,
            [](SubFn k, ParityRows<int16_t>& s, ParityRows<int16_t>& d, int w) { k(s.row(0), d.row(0), w); }, 1, 1,
            9)));
    });
}

// The bounds the saturating form takes (0 to 32767) and the ones left to the reference.
TEST(PyramidRowTwins, AddClampGivesTheReferenceBytesForEveryBound)
{
    onEveryTarget([] {
        using AddFn = decltype(&qelAddClampRowS16);
        for (int maxValue : {0, 255, 4095, 32767, -5, 40000}) {
            EXPECT_TRUE((rowKernelParity<int16_t, int16_t, AddFn>(
                qelAddClampRowS16, qelAddClampRowS16Vec, 1, 1,
                [maxValue](AddFn k, ParityRows<int16_t>& s, ParityRows<int16_t>& d, int w) {
                    k(s.row(0), d.row(0), w, maxValue);
                },
                1, 1, 11 + static_cast<uint32_t>(maxValue))))
                << "maxValue " << maxValue;
        }
    });
}

} // namespace
