// Float to integer with the AArch64 conversion's meaning: truncate toward zero, saturate to
// the target range, NaN gives 0. Every conversion of a value that may be out of range goes
// through here so that x86-64 and AArch64 agree.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace qel {

template <typename Int, typename Float>
constexpr Int saturateCast(Float v)
{
    static_assert(std::is_integral_v<Int> && std::is_floating_point_v<Float>);
    if (v != v) {
        return 0;
    }
    // Compare in long double so the bounds of 64-bit targets are exact.
    const long double x = static_cast<long double>(v);
    if (x <= static_cast<long double>(std::numeric_limits<Int>::min())) {
        return std::numeric_limits<Int>::min();
    }
    if (x >= static_cast<long double>(std::numeric_limits<Int>::max())) {
        return std::numeric_limits<Int>::max();
    }
    return static_cast<Int>(v);
}

} // namespace qel
