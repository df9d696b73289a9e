// Runs a check once on every vector target this machine supports and the build generated, each
// under a trace naming the target; the default target choice is restored afterwards.
#pragma once

#include <gtest/gtest.h>
#include <hwy/targets.h>

#include <cstdint>

namespace testsupport {

template <typename Check>
void onEveryTarget(Check check)
{
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        SCOPED_TRACE(hwy::TargetName(target));
        hwy::SetSupportedTargetsForTest(target);
        check();
    }
    hwy::SetSupportedTargetsForTest(0);
}

} // namespace testsupport
