// The vector twins of the exact 4x enlargement against their scalar references on every Highway
// target compiled in and supported here, and the plane drivers that use them against the
// enlargement worked out from its definition.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "qelBase/qel_resize_bilinear.h"
#include "qelBase/qel_resize_exact.h"
#include "qelBase/qel_resize_rows.h"
#include "support/every_target.h"
#include "support/parity.h"

namespace {

using testsupport::ParityRows;

// Three source rows; groups 0 and 1 downwards, and a group read upwards (negative stride, as the
// chroma driver reads its alternating row pair), into fourteen destination rows.
template <typename Kernel>
void threeGroups(Kernel kernel, ParityRows<uint8_t>& src, ParityRows<uint8_t>& dst, int w)
{
    kernel(src.row(0), dst.row(0), 0, w, src.stride(), dst.stride());
    kernel(src.row(0), dst.row(0), 1, w, src.stride(), dst.stride());
    kernel(src.row(2), dst.row(8), 0, w, -src.stride(), dst.stride());
}

// Reference and twin on one source, destinations preset alike; true when every byte agrees.
testing::AssertionResult sameGroups(ParityRows<uint8_t>& src, int w, int pad, int offset, std::mt19937& rng)
{
    const auto& k = qelPickUpscale4xRowGroupU8C1();
    ParityRows<uint8_t> want(14, 4 * w, pad, offset);
    ParityRows<uint8_t> got(14, 4 * w, pad, (offset + 1) % 4);
    want.randomize(rng);
    std::memcpy(got.bytes(), want.bytes(), want.byteCount());
    threeGroups(k.reference, src, want, w);
    threeGroups(k.twin, src, got, w);
    for (size_t i = 0; i < want.byteCount(); ++i) {
        if (want.bytes()[i] != got.bytes()[i]) {
            const size_t rowBytes = static_cast<size_t>(want.stride());
            return testing::AssertionFailure() << "width " << w << ": row " << i / rowBytes << ", byte "
                                               << i % rowBytes << ": reference " << int(want.bytes()[i])
                                               << ", twin " << int(got.bytes()[i]);
        }
    }
    return testing::AssertionSuccess();
}

// One channel of the exact 4x enlargement from its definition: across, then down, each pass
// ((7 - 2j) a + (2j + 1) b + 4) >> 3 between the samples around the destination position; the
// outer two columns and rows repeat the nearest source column or row. Sample (x, y) of channel c
// of `step` interleaved channels.
int enlarged4x(const uint8_t* s, int stride, int w, int h, int step, int c, int x, int y)
{
    auto blend = [](int a, int b, int j) { return ((7 - 2 * j) * a + (2 * j + 1) * b + 4) >> 3; };
    auto across = [&](int row) {
        const uint8_t* r = s + static_cast<long>(row) * stride;
        if (x < 2 || x >= 4 * w - 2) {
            return int(r[(x < 2 ? 0 : w - 1) * step + c]);
        }
        const int k = (x - 2) / 4;
        return blend(r[k * step + c], r[(k + 1) * step + c], (x - 2) % 4);
    };
    if (y < 2 || y >= 4 * h - 2) {
        return across(y < 2 ? 0 : h - 1);
    }
    const int g = (y - 2) / 4;
    return blend(across(g), across(g + 1), (y - 2) % 4);
}

// The 16-bit row group at the four combinations of first and last, into sixteen rows.
template <typename Kernel, typename T>
void fourGroups(Kernel kernel, ParityRows<T>& src, ParityRows<T>& dst, int w)
{
    for (int c = 0; c < 4; ++c) {
        kernel(src.row(0), src.row(1), src.row(2), dst.row(4 * c), w, dst.stride(), (c & 1) != 0, (c & 2) != 0);
    }
}

template <typename T, typename Pick>
void checkGroups16(const Pick& k)
{
    ASSERT_NE(k.twin, nullptr);
    EXPECT_TRUE((testsupport::rowKernelParity<T, T>(
        k.reference, k.twin, 3, 16,
        [](auto kernel, ParityRows<T>& src, ParityRows<T>& dst, int w) { fourGroups(kernel, src, dst, w); }, 1, 4)));
    // Wide rows past a chunk of the twin's scratch rows, random and with the largest steps of
    // the type (its two extremes alternating across, down, and both).
    std::mt19937 rng(5);
    for (int w : {255, 257, 1000, 4001}) {
        for (int pattern = 0; pattern < 4; ++pattern) {
            ParityRows<T> src(3, w, 3, w % 4);
            src.randomize(rng);
            for (int y = 0; y < 3 && pattern > 0; ++y) {
                for (int x = 0; x < w; ++x) {
                    const int odd = pattern == 1 ? x : pattern == 2 ? y : x + y;
                    src.row(y)[x] = odd % 2 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
                }
            }
            ParityRows<T> want(16, 4 * w, 3, w % 4);
            want.randomize(rng);
            ParityRows<T> got(16, 4 * w, 3, w % 4);
            std::memcpy(got.bytes(), want.bytes(), want.byteCount());
            fourGroups(k.reference, src, want, w);
            fourGroups(k.twin, src, got, w);
            EXPECT_EQ(std::memcmp(want.bytes(), got.bytes(), want.byteCount()), 0)
                << "width " << w << " pattern " << pattern;
        }
    }
}

// The 16-bit enlargement from its definition: across as the 8-bit one, then down around each
// source row s, rows 4s .. 4s + 3 at 5/8, 7/8, 7/8, 5/8 of row s and the rest of the row above
// (the first two) or below (the last two), the end rows standing in for their missing neighbour.
template <typename T>
int enlarged4x16(const T* s, int stride, int w, int h, int x, int y)
{
    auto across = [&](int row) {
        const T* r = s + static_cast<long>(row) * stride;
        if (x < 2 || x >= 4 * w - 2) {
            return int(r[x < 2 ? 0 : w - 1]);
        }
        const int k = (x - 2) / 4, j = (x - 2) % 4;
        return ((7 - 2 * j) * r[k] + (2 * j + 1) * r[k + 1] + 4) >> 3;
    };
    static constexpr int kNear[4] = {5, 7, 7, 5};
    const int g = y / 4, i = y % 4;
    const int other = i < 2 ? std::max(g - 1, 0) : std::min(g + 1, h - 1);
    return (kNear[i] * across(g) + (8 - kNear[i]) * across(other) + 4) >> 3;
}

template <typename T, typename Rows>
void checkRows16(Rows rows)
{
    std::mt19937 rng(13);
    for (int w : {8, 9, 31, 67, 300}) {
        for (int h : {1, 2, 5}) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
            const int srcStride = w + 3, dstStride = 4 * w + 5;
            std::vector<T> src(static_cast<size_t>(srcStride) * h);
            for (auto& v : src) {
                v = static_cast<T>(rng());
            }
            std::vector<T> dst(static_cast<size_t>(dstStride) * 4 * h, T(0x5A5A));
            // Two bands when there are two rows to split.
            const int split = h > 1 ? 4 * (h / 2) : 4 * h;
            rows(src.data(), dst.data(), 4 * w, 4 * h, srcStride, dstStride, 0, split);
            if (split < 4 * h) {
                rows(src.data(), dst.data() + static_cast<long>(split) * dstStride, 4 * w, 4 * h, srcStride, dstStride,
                     split, 4 * h);
            }
            for (int y = 0; y < 4 * h; ++y) {
                for (int x = 0; x < 4 * w; ++x) {
                    ASSERT_EQ(int(dst[static_cast<size_t>(y) * dstStride + x]),
                              enlarged4x16(src.data(), srcStride, w, h, x, y))
                        << "x " << x << " y " << y;
                }
                for (int x = 4 * w; x < dstStride; ++x) {
                    ASSERT_EQ(dst[static_cast<size_t>(y) * dstStride + x], T(0x5A5A)) << "padding written, row " << y;
                }
            }
        }
    }
}

struct PlaneCase {
    int w, h, split; // split: rows of the first band when the plane is made in two bands (0: one)
};

const PlaneCase kPlanes[] = {{1, 1, 0}, {1, 3, 1}, {2, 2, 0}, {5, 4, 2}, {17, 3, 0}, {33, 6, 3}, {67, 5, 0},
                             {130, 4, 1}, {1001, 3, 2}};

} // namespace

TEST(Upscale4xTwins, RowGroupMatchesTheReference)
{
    const auto& k = qelPickUpscale4xRowGroupU8C1();
    ASSERT_NE(k.twin, nullptr);
    testsupport::onEveryTarget([&] {
        // Every width 1..67, odd paddings, unaligned starts.
        EXPECT_TRUE((testsupport::rowKernelParity<uint8_t, uint8_t>(
            k.reference, k.twin, 3, 14,
            [](auto kernel, ParityRows<uint8_t>& src, ParityRows<uint8_t>& dst, int w) {
                threeGroups(kernel, src, dst, w);
            },
            1, 4)));
        // Widths past one chunk of the twin's scratch row, on random data and on the largest
        // steps there are: 0 and 255 alternating across, down, and both.
        std::mt19937 rng(7);
        for (int w : {255, 513, 1000, 1025, 4001}) {
            ParityRows<uint8_t> src(3, w, 3, w % 4);
            src.randomize(rng);
            EXPECT_TRUE(sameGroups(src, w, 3, w % 4, rng));
            for (int pattern = 0; pattern < 3; ++pattern) {
                for (int y = 0; y < 3; ++y) {
                    for (int x = 0; x < w; ++x) {
                        const int odd = pattern == 0 ? x : pattern == 1 ? y : x + y;
                        src.row(y)[x] = odd % 2 ? 255 : 0;
                    }
                }
                EXPECT_TRUE(sameGroups(src, w, 3, w % 4, rng)) << "pattern " << pattern;
            }
        }
    });
}

TEST(Upscale4xTwins, EdgeRowsMatchTheReference)
{
    const auto& k = qelPickUpscale4xEdgeRowsU8();
    ASSERT_NE(k.twin, nullptr);
    testsupport::onEveryTarget([&] {
        // One channel (the twin's) and three (handed to the reference), two rows each.
        for (int ch : {1, 3}) {
            EXPECT_TRUE((testsupport::rowKernelParity<uint8_t, uint8_t>(
                k.reference, k.twin, 1, 2,
                [ch](auto kernel, ParityRows<uint8_t>& src, ParityRows<uint8_t>& dst, int w) {
                    kernel(src.row(0), dst.row(0), w, src.stride(), 2, dst.stride(), ch);
                },
                ch, 4 * ch)))
                << "channels " << ch;
        }
        std::mt19937 rng(9);
        for (int w : {1000, 4001}) {
            ParityRows<uint8_t> src(1, w, 3, 1);
            src.randomize(rng);
            for (int x = 0; x < w && w > 1000; ++x) {
                src.row(0)[x] = x % 2 ? 255 : 0;
            }
            ParityRows<uint8_t> want(2, 4 * w, 3, 2);
            want.randomize(rng);
            ParityRows<uint8_t> got(2, 4 * w, 3, 2);
            std::memcpy(got.bytes(), want.bytes(), want.byteCount());
            k.reference(src.row(0), want.row(0), w, src.stride(), 2, want.stride(), 1);
            k.twin(src.row(0), got.row(0), w, src.stride(), 2, got.stride(), 1);
            EXPECT_EQ(std::memcmp(want.bytes(), got.bytes(), want.byteCount()), 0) << "width " << w;
        }
    });
}

// The luma and chroma plane drivers, whole and in two bands, against the definition.
TEST(Upscale4xTwins, PlaneDriversGiveTheDefinedEnlargement)
{
    testsupport::onEveryTarget([&] {
        std::mt19937 rng(11);
        for (const PlaneCase& p : kPlanes) {
            for (int step : {1, 2}) {
                SCOPED_TRACE(std::to_string(p.w) + "x" + std::to_string(p.h) + " step " + std::to_string(step));
                const int srcStride = p.w * step + 3;
                const int dstStride = 4 * p.w * step + 5;
                std::vector<uint8_t> src(static_cast<size_t>(srcStride) * p.h);
                for (auto& v : src) {
                    v = static_cast<uint8_t>(rng() >> 24);
                }
                std::vector<uint8_t> dst(static_cast<size_t>(dstStride) * 4 * p.h, 0x5A);
                auto run = [&](int row, int rows, bool first, bool last) {
                    const uint8_t* s = src.data() + static_cast<long>(row) * srcStride;
                    uint8_t* d = dst.data() + static_cast<long>(4 * row) * dstStride;
                    if (step == 1) {
                        qelUpscale4xPlaneU8(s, d, p.w, rows, srcStride, dstStride, first, last);
                    } else {
                        ASSERT_EQ(qelUpscale4xPlaneUV(s, d, p.w, rows, srcStride, dstStride, first, last), 0);
                    }
                };
                if (p.split == 0) {
                    run(0, p.h, true, true);
                } else {
                    run(0, p.split, true, false);
                    run(p.split, p.h - p.split, false, true);
                }
                for (int y = 0; y < 4 * p.h; ++y) {
                    const uint8_t* d = dst.data() + static_cast<long>(y) * dstStride;
                    for (int x = 0; x < 4 * p.w; ++x) {
                        for (int c = 0; c < step; ++c) {
                            const int want = enlarged4x(src.data(), srcStride, p.w, p.h, step, c, x, y);
                            ASSERT_EQ(int(d[x * step + c]), want) << "x " << x << " y " << y << " c " << c;
                        }
                    }
                    for (int x = 4 * p.w * step; x < dstStride; ++x) {
                        ASSERT_EQ(d[x], 0x5A) << "padding written, row " << y;
                    }
                }
            }
        }
    });
}

TEST(Upscale4xTwins, SixteenBitRowGroupsMatchTheReference)
{
    testsupport::onEveryTarget([] {
        checkGroups16<uint16_t>(qelPickUpscale4xRowGroupU16C1());
        checkGroups16<int16_t>(qelPickUpscale4xRowGroupS16C1());
    });
}

TEST(Upscale4xTwins, SixteenBitPlaneDriversGiveTheDefinedEnlargement)
{
    testsupport::onEveryTarget([] {
        checkRows16<uint16_t>(qelUpscale4xRowsU16C1);
        checkRows16<int16_t>(qelUpscale4xRowsS16C1);
    });
}
