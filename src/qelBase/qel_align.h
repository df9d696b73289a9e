// Where a row reaches an alignment: vector loops run the scalar reference on the elements before
// it, so that their loads and stores of that row never straddle two cache lines.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel {

// The elements of p before it reaches a multiple of `alignment` bytes, at most count.
template <typename T>
inline int elementsToAlignment(const T* p, size_t alignment, int count)
{
    const uintptr_t misalign = reinterpret_cast<uintptr_t>(p) % alignment;
    const int head = misalign == 0 ? 0 : static_cast<int>((alignment - misalign) / sizeof(T));
    return head < count ? head : count;
}

} // namespace qel
