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

// The elements [from, to) of a destination row of `count` elements that fill whole 64-byte
// lines (none when the row is not aligned to its elements): streamed stores go there, the lines
// the row covers only in part are written the ordinary way.
template <typename T>
inline void streamedSpan(const T* dst, int count, int& from, int& to)
{
    constexpr int kPerLine = 64 / static_cast<int>(sizeof(T));
    if (reinterpret_cast<uintptr_t>(dst) % sizeof(T) != 0) {
        from = to = count;
        return;
    }
    from = elementsToAlignment(dst, 64, count);
    to = from + (count - from) / kPerLine * kPerLine;
}

} // namespace qel
