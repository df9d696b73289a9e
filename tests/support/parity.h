// Parity of a faster row kernel with its scalar reference: both run on the same random rows of
// every width from 1 to 67, with odd row paddings and starts off the vector alignment, and must
// write the same bytes, the padding after each row included (a write past the width shows).
//
//   EXPECT_TRUE(testsupport::rowKernelParity<uint8_t, uint8_t>(
//       scaleRowScalar, scaleRowVector, /*srcRows=*/2, /*dstRows=*/1,
//       [](auto kernel, testsupport::ParityRows<uint8_t>& src, testsupport::ParityRows<uint8_t>& dst, int w) {
//           kernel(src.row(0), src.row(1), dst.row(0), w);
//       }));
//
// The source width in elements is `srcPerPixel` times the case's width, the destination's
// `dstPerPixel` times it; `call` adapts the kernel's own signature.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "support/test_image.h"

namespace testsupport {

// One case of the sweep: the width in pixels, the padding after each row (an odd number of
// elements) and the start of the first row (elements past a 64-byte boundary).
struct ParityShape {
    int width;
    int pad;
    int offset;
};

// Every width from 1 to maxWidth; the paddings cycle through 1, 3, 5, 7 and the starts through
// 0 to 3 elements past the boundary.
inline std::vector<ParityShape> parityShapes(int maxWidth = 67)
{
    std::vector<ParityShape> shapes;
    for (int w = 1; w <= maxWidth; ++w) {
        shapes.push_back({w, 1 + 2 * (w % 4), w % 4});
    }
    return shapes;
}

// `rows` rows of T, each `elements` long plus the padding, the first starting `offset`
// elements past a 64-byte boundary.
template <typename T>
class ParityRows {
public:
    ParityRows(int rows, int elements, int pad, int offset)
        : rows_(rows), stride_(elements + pad), offset_(offset),
          storage_((static_cast<size_t>(rows) * (elements + pad) + offset) * sizeof(T) + 64)
    {
    }
    T* row(int y) { return base() + static_cast<size_t>(y) * stride_; }
    const T* row(int y) const { return const_cast<ParityRows*>(this)->row(y); }
    int rows() const { return rows_; }
    // Row to row distance, in elements and in bytes (the bytes form is what descriptors hold).
    int stride() const { return stride_; }
    int strideBytes() const { return stride_ * static_cast<int>(sizeof(T)); }
    size_t byteCount() const { return static_cast<size_t>(rows_) * stride_ * sizeof(T); }
    uint8_t* bytes() { return reinterpret_cast<uint8_t*>(base()); }

    // Every byte, padding included, from the raw output of `rng` (the same on every target).
    void randomize(std::mt19937& rng)
    {
        for (size_t i = 0; i < byteCount(); ++i) {
            bytes()[i] = static_cast<uint8_t>(rng() >> 24);
        }
    }
    void setAll(uint8_t value) { std::memset(bytes(), value, byteCount()); }

private:
    T* base()
    {
        const uintptr_t raw = reinterpret_cast<uintptr_t>(storage_.data());
        const uintptr_t aligned = (raw + 63) & ~static_cast<uintptr_t>(63);
        return reinterpret_cast<T*>(aligned) + offset_;
    }

    int rows_;
    int stride_;
    int offset_;
    std::vector<uint8_t> storage_;
};

// Runs `reference` and `variant` through `call(kernel, src, dst, width)` on every shape: one
// random source per shape, both destinations pre-set to the same random bytes. Success when the
// two destinations are equal byte for byte; otherwise the width, row and byte of the first
// difference. `seed` makes the sweep repeatable.
template <typename S, typename D, typename Kernel, typename Call>
testing::AssertionResult rowKernelParity(Kernel reference, Kernel variant, int srcRows, int dstRows, Call call,
                                         int srcPerPixel = 1, int dstPerPixel = 1, uint32_t seed = 1,
                                         int maxWidth = 67)
{
    std::mt19937 rng(seed);
    for (const ParityShape& s : parityShapes(maxWidth)) {
        ParityRows<S> src(srcRows, s.width * srcPerPixel, s.pad, s.offset);
        ParityRows<D> want(dstRows, s.width * dstPerPixel, s.pad, s.offset);
        ParityRows<D> got(dstRows, s.width * dstPerPixel, s.pad, (s.offset + 1) % 4);
        src.randomize(rng);
        want.randomize(rng);
        std::memcpy(got.bytes(), want.bytes(), want.byteCount());
        call(reference, src, want, s.width);
        call(variant, src, got, s.width);
        for (size_t i = 0; i < want.byteCount(); ++i) {
            if (want.bytes()[i] != got.bytes()[i]) {
                const size_t rowBytes = static_cast<size_t>(want.strideBytes());
                return testing::AssertionFailure()
                       << "width " << s.width << " (pad " << s.pad << ", offset " << s.offset << "): row "
                       << i / rowBytes << ", byte " << i % rowBytes << ": reference "
                       << static_cast<int>(want.bytes()[i]) << ", variant " << static_cast<int>(got.bytes()[i]);
            }
        }
    }
    return testing::AssertionSuccess();
}

// The image form: for every width from 1 to maxWidth, a random `srcFormat` image of `height` rows
// with rows an odd number of samples longer than their pixels, and two `dstFormat` images preset
// to the same random bytes; `run(variant, src, dst)` calls the reference (variant false) or the
// faster path (true). Success when both results have the same pixels and padding.
template <typename Run>
testing::AssertionResult imageParity(uint32_t srcFormat, uint32_t dstFormat, int height, Run run, uint32_t seed = 1,
                                     int maxWidth = 67)
{
    const std::vector<PlaneLayout> srcLayout = planeLayouts(srcFormat);
    const std::vector<PlaneLayout> dstLayout = planeLayouts(dstFormat);
    if (srcLayout.empty() || dstLayout.empty()) {
        return testing::AssertionFailure() << "format not in the fixture's table";
    }
    for (const ParityShape& s : parityShapes(maxWidth)) {
        TestImage src(srcFormat, s.width, height, s.pad * srcLayout[0].sampleBytes);
        TestImage want(dstFormat, s.width, height, s.pad * dstLayout[0].sampleBytes);
        src.randomize(seed + static_cast<uint32_t>(s.width));
        want.randomize(~seed + static_cast<uint32_t>(s.width));
        TestImage got(want);
        run(false, static_cast<const ZImage&>(src.image), want.image);
        run(true, static_cast<const ZImage&>(src.image), got.image);
        testing::AssertionResult same = samePixels(want, got);
        if (!same) {
            return testing::AssertionFailure() << "width " << s.width << ": " << same.message();
        }
        for (int p = 0; p < want.planeCount(); ++p) {
            if (want.bytes(p) != got.bytes(p)) {
                return testing::AssertionFailure() << "width " << s.width << ": plane " << p
                                                   << " differs in the row padding";
            }
        }
    }
    return testing::AssertionSuccess();
}

} // namespace testsupport
