// The Highway twin of the copy's widening row kernel against its scalar reference, on every
// vector target the build generated and this machine runs.
#include <gtest/gtest.h>

#include <cstdint>

#include "hwy/targets.h"
#include "imgproc/qel_copy.h"
#include "support/parity.h"

namespace {

TEST(CopyRowTwins, WideningGivesTheReferenceBytes)
{
    using Fn = decltype(&qelWidenRowU8ToU16);
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        EXPECT_TRUE((testsupport::rowKernelParity<uint8_t, uint16_t, Fn>(
            qelWidenRowU8ToU16, qelWidenRowU8ToU16Vec, 1, 1,
            [](Fn k, testsupport::ParityRows<uint8_t>& s, testsupport::ParityRows<uint16_t>& d, int w) {
                k(s.row(0), d.row(0), w);
            })));
    }
    hwy::SetSupportedTargetsForTest(0);
}

} // namespace
