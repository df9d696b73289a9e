// Helpers of the dump tests: a temporary folder per test, whole-file reads, a reader of the
// BMP files the dump writer produces, and small images built by hand.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "nocturnix/zimage.h"

namespace dumptest {

inline std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

inline uint16_t le16(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

struct Bgr {
    int b, g, r;
    bool operator==(const Bgr&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Bgr& p)
{
    return os << "(B " << p.b << ", G " << p.g << ", R " << p.r << ")";
}

// A 24-bit BMP as written by the dump writer (top row first, height stored negated).
struct Bmp {
    std::vector<uint8_t> bytes;
    int width = 0;
    int height = 0;

    explicit Bmp(const std::string& path) : bytes(readFile(path))
    {
        if (bytes.size() >= 54) {
            width = static_cast<int32_t>(le32(bytes, 18));
            height = -static_cast<int32_t>(le32(bytes, 22));
        }
    }
    bool valid() const
    {
        return bytes.size() >= 54 && bytes[0] == 'B' && bytes[1] == 'M' && le32(bytes, 10) == 54 &&
               le16(bytes, 28) == 24 && bytes.size() == 54 + static_cast<size_t>(pitch()) * height;
    }
    int pitch() const { return (width * 3 + 3) / 4 * 4; }
    Bgr at(int x, int y) const
    {
        const size_t o = 54 + static_cast<size_t>(y) * pitch() + 3 * static_cast<size_t>(x);
        return Bgr{bytes[o], bytes[o + 1], bytes[o + 2]};
    }
    // True when every pixel is `p`.
    bool flat(const Bgr& p) const
    {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                if (!(at(x, y) == p)) {
                    return false;
                }
            }
        }
        return true;
    }
};

// A temporary folder removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/nocturnix_dump_XXXXXX";
        char* made = mkdtemp(tmpl);
        if (made != nullptr) {
            path_ = made;
        }
    }
    ~TempDir()
    {
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(path_, ec);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// An image over a vector owned by the test, planes packed one after another.
struct TestImage {
    std::vector<uint8_t> bytes;
    ZImage image{};

    // Planes with the given row strides (bytes) and row counts.
    TestImage(uint32_t format, int width, int height, std::vector<int> strides, std::vector<int> rows)
    {
        size_t total = 0;
        for (size_t p = 0; p < strides.size(); ++p) {
            total += static_cast<size_t>(strides[p]) * rows[p];
        }
        bytes.assign(total, 0);
        image.dataType = format;
        image.width = width;
        image.height = height;
        size_t offset = 0;
        for (size_t p = 0; p < strides.size(); ++p) {
            image.data[p] = bytes.data() + offset;
            image.stride[p] = strides[p];
            offset += static_cast<size_t>(strides[p]) * rows[p];
        }
    }
    template <typename T>
    T* row(int plane, int y)
    {
        return reinterpret_cast<T*>(static_cast<uint8_t*>(image.data[plane]) +
                                    static_cast<size_t>(y) * image.stride[plane]);
    }
    template <typename T>
    void fill(int plane, int rowsInPlane, int count, T value)
    {
        for (int y = 0; y < rowsInPlane; ++y) {
            for (int x = 0; x < count; ++x) {
                row<T>(plane, y)[x] = value;
            }
        }
    }
};

// Packed one-plane image of `bpp` bytes per pixel.
inline TestImage onePlane(uint32_t format, int width, int height, int bpp)
{
    return TestImage(format, width, height, {width * bpp}, {height});
}

// Two-plane 4:2:0 image of `bps` bytes per sample.
inline TestImage twoPlane(uint32_t format, int width, int height, int bps)
{
    return TestImage(format, width, height, {width * bps, width * bps}, {height, height / 2});
}

// Full-range 4:4:4 Y, U, V to B, G, R with the imaging library's fixed-point weights.
inline Bgr yuvToBgr(int y, int u, int v)
{
    auto byte = [](int s) { return s < 0 ? 0 : (s >= 16384 ? 255 : s >> 6); };
    const int b = 64 * y + ((u * 3716096) >> 15) - 14484;
    const int g = 64 * y - ((u * 721696) >> 15) - ((v * 1497600) >> 15) + 8701;
    const int r = 64 * y + ((v * 2940160) >> 15) - 11453;
    return Bgr{byte(b), byte(g), byte(r)};
}

} // namespace dumptest
