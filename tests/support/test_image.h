// The one image fixture of the tests: an image that owns its planes and is seen through a ZImage
// descriptor, its fills, and a comparison that names the first differing sample.
//
//   testsupport::TestImage src(ZIMAGE_FMT_NV21, 64, 48, /*pad=*/3);
//   src.randomize(7);                        // every byte, padding included
//   src.at<uint8_t>(x, y) = 10;              // plane 0; at<T>(x, y, 1) for plane 1
//   qelSomething(&src.image, &dst.image);
//   EXPECT_TRUE(testsupport::samePixels(expected.image, dst.image));
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "nocturnix/zimage.h"

namespace testsupport {

// Layout of one plane of a format: bytes per pixel in the row, rows relative to the image's.
struct PlaneLayout {
    int bytesPerPixel;  // bytes of one pixel of the plane's row (all channels)
    int widthDivisor;   // the plane's row holds width / widthDivisor pixels
    int heightDivisor;  // and the plane has height / heightDivisor rows
    int sampleBytes;    // bytes of one sample (1, 2, 4; for printing)
    bool isFloat;
};

// The planes of the formats the tests use (at most three); an empty list for any other format.
inline std::vector<PlaneLayout> planeLayouts(uint32_t format)
{
    switch (format) {
    case ZIMAGE_FMT_BGR888:
    case ZIMAGE_FMT_RGB888:
        return {{3, 1, 1, 1, false}};
    case ZIMAGE_FMT_PACKED4_A:
    case ZIMAGE_FMT_PACKED4_B:
    case ZIMAGE_FMT_RGBA8888:
        return {{4, 1, 1, 1, false}};
    case ZIMAGE_FMT_GRAY8:
        return {{1, 1, 1, 1, false}};
    case ZIMAGE_FMT_CHROMA_PAIR:
        return {{2, 1, 1, 1, false}};
    case ZIMAGE_FMT_NV12:
    case ZIMAGE_FMT_NV21:
        return {{1, 1, 1, 1, false}, {1, 1, 2, 1, false}};
    case ZIMAGE_FMT_YUV420SP16_UV:
    case ZIMAGE_FMT_YUV420SP16_VU:
    case ZIMAGE_FMT_YUV420SP16:
    case ZIMAGE_FMT_YUV420SP16_SHOT:
        return {{2, 1, 1, 2, false}, {2, 1, 2, 2, false}};
    case ZIMAGE_FMT_YUV420P:
    case ZIMAGE_FMT_YUV420P_B:
        return {{1, 1, 1, 1, false}, {1, 2, 2, 1, false}, {1, 2, 2, 1, false}};
    case ZIMAGE_FMT_YUV444P:
        return {{1, 1, 1, 1, false}, {1, 1, 1, 1, false}, {1, 1, 1, 1, false}};
    case ZIMAGE_FMT_S16:
    case ZIMAGE_FMT_U16:
    case ZIMAGE_FMT_U16_ONE_PLANE:
        return {{2, 1, 1, 2, false}};
    case ZIMAGE_FMT_S32:
    case ZIMAGE_FMT_U32:
        return {{4, 1, 1, 4, false}};
    case ZIMAGE_FMT_F32:
        return {{4, 1, 1, 4, true}};
    case ZIMAGE_FMT_3X32:
        return {{12, 1, 1, 4, false}};
    case ZIMAGE_FMT_4X32:
        return {{16, 1, 1, 4, false}};
    case ZIMAGE_FMT_4XU16_A:
    case ZIMAGE_FMT_4XU16_B:
        return {{8, 1, 1, 2, false}};
    case ZIMAGE_FMT_3XU16_A:
    case ZIMAGE_FMT_3XU16_B:
        return {{6, 1, 1, 2, false}};
    default:
        return {};
    }
}

// An image over buffers it owns, one per plane. `image` is the descriptor the code under test
// gets; copies and moves point it at their own buffers.
class TestImage {
public:
    // The planes of `format` (planeLayouts), each row `pad` bytes longer than its pixels, every
    // byte set to `fill`. A format outside the table gives one plane of `width` bytes per row.
    TestImage(uint32_t format, int width, int height, int pad = 0, uint8_t fill = 0)
    {
        std::vector<PlaneLayout> layouts = planeLayouts(format);
        if (layouts.empty()) {
            layouts.push_back({1, 1, 1, 1, false});
        }
        std::vector<int> strides, rows;
        for (const PlaneLayout& l : layouts) {
            strides.push_back(nonNegative(width) / l.widthDivisor * l.bytesPerPixel + pad);
            rows.push_back(nonNegative(height) / l.heightDivisor);
        }
        init(format, width, height, strides, rows, fill);
    }

    // Planes of the given strides (bytes) and row counts, every byte set to `fill`.
    static TestImage withPlanes(uint32_t format, int width, int height, const std::vector<int>& strides,
                                const std::vector<int>& rows, uint8_t fill = 0)
    {
        TestImage image;
        image.init(format, width, height, strides, rows, fill);
        return image;
    }

    TestImage(const TestImage& other) : image(other.image), planes_(other.planes_), rows_(other.rows_) { repoint(); }
    TestImage(TestImage&& other) noexcept
        : image(other.image), planes_(std::move(other.planes_)), rows_(std::move(other.rows_))
    {
        repoint();
    }
    TestImage& operator=(const TestImage& other)
    {
        if (this != &other) {
            image = other.image;
            planes_ = other.planes_;
            rows_ = other.rows_;
            repoint();
        }
        return *this;
    }
    TestImage& operator=(TestImage&& other) noexcept
    {
        image = other.image;
        planes_ = std::move(other.planes_);
        rows_ = std::move(other.rows_);
        repoint();
        return *this;
    }

    int planeCount() const { return static_cast<int>(planes_.size()); }
    int planeRows(int plane) const { return rows_[plane]; }
    std::vector<uint8_t>& bytes(int plane = 0) { return planes_[plane]; }
    const std::vector<uint8_t>& bytes(int plane = 0) const { return planes_[plane]; }

    template <typename T>
    T* row(int y, int plane = 0)
    {
        return reinterpret_cast<T*>(planes_[plane].data() + static_cast<size_t>(y) * image.stride[plane]);
    }
    template <typename T>
    const T* row(int y, int plane = 0) const
    {
        return reinterpret_cast<const T*>(planes_[plane].data() + static_cast<size_t>(y) * image.stride[plane]);
    }
    // Element x of row y (x counts T, not pixels).
    template <typename T>
    T& at(int x, int y, int plane = 0)
    {
        return row<T>(y, plane)[x];
    }
    template <typename T>
    const T& at(int x, int y, int plane = 0) const
    {
        return row<T>(y, plane)[x];
    }

    // Sets the first `count` elements of every row of `plane` to `value` (padding untouched);
    // count -1: as many T as the plane's row has pixel bytes.
    template <typename T>
    void fill(T value, int plane = 0, int count = -1)
    {
        const int n = count >= 0 ? count : pixelBytes(plane) / static_cast<int>(sizeof(T));
        for (int y = 0; y < rows_[plane]; ++y) {
            T* r = row<T>(y, plane);
            for (int x = 0; x < n; ++x) {
                r[x] = value;
            }
        }
    }
    // Element x of row y of `plane` becomes f(x, y), for the row's pixel bytes.
    template <typename T, typename F>
    void fillWith(F f, int plane = 0)
    {
        const int n = pixelBytes(plane) / static_cast<int>(sizeof(T));
        for (int y = 0; y < rows_[plane]; ++y) {
            T* r = row<T>(y, plane);
            for (int x = 0; x < n; ++x) {
                r[x] = static_cast<T>(f(x, y));
            }
        }
    }
    // Every byte of every plane, padding included, from a Mersenne twister seeded with `seed`
    // (its raw output, the same on every target).
    void randomize(uint32_t seed)
    {
        std::mt19937 rng(seed);
        for (std::vector<uint8_t>& p : planes_) {
            for (uint8_t& b : p) {
                b = static_cast<uint8_t>(rng() >> 24);
            }
        }
    }

    // Bytes of pixels in one row of `plane` (the stride less the padding) for a tabled format;
    // the whole stride otherwise.
    int pixelBytes(int plane) const
    {
        const std::vector<PlaneLayout> layouts = planeLayouts(image.dataType);
        if (plane < static_cast<int>(layouts.size())) {
            const PlaneLayout& l = layouts[plane];
            return nonNegative(image.width) / l.widthDivisor * l.bytesPerPixel;
        }
        return image.stride[plane];
    }

    ZImage image{};

private:
    TestImage() = default;
    static int nonNegative(int v) { return v > 0 ? v : 0; }

    void init(uint32_t format, int width, int height, const std::vector<int>& strides, const std::vector<int>& rows,
              uint8_t fill)
    {
        image.dataType = format;
        image.width = width;
        image.height = height;
        for (size_t p = 0; p < strides.size() && p < 3; ++p) {
            planes_.emplace_back(static_cast<size_t>(nonNegative(strides[p])) * static_cast<size_t>(nonNegative(rows[p])),
                                 fill);
            rows_.push_back(nonNegative(rows[p]));
            image.stride[p] = strides[p];
        }
        repoint();
    }
    void repoint()
    {
        for (size_t p = 0; p < planes_.size(); ++p) {
            image.data[p] = planes_[p].data();
        }
    }

    std::vector<std::vector<uint8_t>> planes_;
    std::vector<int> rows_;
};

// A one-plane image seen as elements of T: rows `pad` elements longer than the image, every
// element `fill`, padding included; the row stride is (width + pad) elements whatever the format.
template <typename T>
class TypedImage : public TestImage {
public:
    TypedImage(uint32_t format, int width, int height, int pad = 0, T fill = T(0))
        : TestImage(TestImage::withPlanes(format, width, height, {(width + pad) * static_cast<int>(sizeof(T))},
                                          {height}))
    {
        TestImage::fill<T>(fill, 0, image.stride[0] / static_cast<int>(sizeof(T)));
    }
    T& at(int x, int y) { return TestImage::at<T>(x, y); }
    T at(int x, int y) const { return TestImage::at<T>(x, y); }
    // Every element of the plane, padding included, row after row.
    std::span<T> pixels() { return {reinterpret_cast<T*>(bytes().data()), bytes().size() / sizeof(T)}; }
    std::span<const T> pixels() const
    {
        return {reinterpret_cast<const T*>(bytes().data()), bytes().size() / sizeof(T)};
    }
};

namespace detail {

inline std::string sampleText(const uint8_t* p, const PlaneLayout& l)
{
    std::ostringstream s;
    if (l.isFloat) {
        float f;
        std::memcpy(&f, p, 4);
        s << f;
    } else if (l.sampleBytes == 2) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        s << v;
    } else if (l.sampleBytes == 4) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        s << v;
    } else {
        s << static_cast<int>(*p);
    }
    return s.str();
}

} // namespace detail

// Same format, size and pixel bytes (padding is not compared) in every plane of the format;
// otherwise the first differing sample: plane, row, column (in pixels), channel and both values.
inline testing::AssertionResult samePixels(const ZImage& expected, const ZImage& actual)
{
    if (expected.dataType != actual.dataType || expected.width != actual.width || expected.height != actual.height) {
        return testing::AssertionFailure() << "format/size " << expected.dataType << " " << expected.width << "x"
                                           << expected.height << " expected, " << actual.dataType << " "
                                           << actual.width << "x" << actual.height << " got";
    }
    const std::vector<PlaneLayout> layouts = planeLayouts(expected.dataType);
    if (layouts.empty()) {
        return testing::AssertionFailure() << "format " << expected.dataType << " is not in the fixture's table";
    }
    for (size_t p = 0; p < layouts.size(); ++p) {
        const PlaneLayout& l = layouts[p];
        const int w = (expected.width > 0 ? expected.width : 0) / l.widthDivisor;
        const int h = (expected.height > 0 ? expected.height : 0) / l.heightDivisor;
        const size_t rowBytes = static_cast<size_t>(w) * l.bytesPerPixel;
        for (int y = 0; y < h; ++y) {
            const uint8_t* e = static_cast<const uint8_t*>(expected.data[p]) + static_cast<size_t>(y) * expected.stride[p];
            const uint8_t* a = static_cast<const uint8_t*>(actual.data[p]) + static_cast<size_t>(y) * actual.stride[p];
            if (std::memcmp(e, a, rowBytes) == 0) {
                continue;
            }
            size_t i = 0;
            while (e[i] == a[i]) {
                ++i;
            }
            const size_t sample = i / l.sampleBytes * l.sampleBytes;
            return testing::AssertionFailure()
                   << "plane " << p << ", row " << y << ", column " << sample / l.bytesPerPixel << ", channel "
                   << (sample % l.bytesPerPixel) / l.sampleBytes << ": expected " << detail::sampleText(e + sample, l)
                   << ", got " << detail::sampleText(a + sample, l);
        }
    }
    return testing::AssertionSuccess();
}

inline testing::AssertionResult samePixels(const TestImage& expected, const TestImage& actual)
{
    return samePixels(expected.image, actual.image);
}

} // namespace testsupport
