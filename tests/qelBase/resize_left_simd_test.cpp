// The vector twins of the left-weighted two-pass bilinear rows against their scalar references on
// every Highway target compiled in and supported here: the guided filter's own tables (enlarging
// and reducing) and random tables whose left columns jump about and touch both row ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "imgproc/qel_guidedfilter.h"
#include "qelBase/qel_resize_rows.h"
#include "support/every_target.h"
#include "support/parity.h"

namespace {

using testsupport::ParityRows;

// Random samples over the whole range of T, and the type's two extremes alternating.
template <typename T>
std::vector<T> sourceRow(int width, int pattern, std::mt19937& rng)
{
    std::vector<T> row(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
        row[x] = pattern == 0 ? static_cast<T>(rng()) : x % 2 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
    }
    return row;
}

// Left columns and weights of `count` outputs over a row of srcWidth samples: 0 the filter's table
// (srcWidth to count), 1 random columns with random weights in [0, 256], 2 random columns with
// only the end weights 0 and 256, 3 the filter's table with weights drawn from the ends, one step
// in from each and the middle.
void makeTable(int kind, int srcWidth, int count, std::mt19937& rng, std::vector<int16_t>& x0,
               std::vector<int16_t>& wLeft)
{
    x0.assign(static_cast<size_t>(count), 0);
    wLeft.assign(static_cast<size_t>(count), 0);
    if (kind == 0) {
        std::vector<int16_t> table(8 * std::max(count, 2));
        qelBuildBilinearWeightTable(srcWidth, 2, count, 2, table.data());
        std::copy(table.begin(), table.begin() + count, x0.begin());
        std::copy(table.begin() + count, table.begin() + 2 * count, wLeft.begin());
        return;
    }
    if (kind == 3) {
        constexpr int16_t kEdges[] = {0, 1, 128, 255, 256};
        makeTable(0, srcWidth, count, rng, x0, wLeft);
        for (int16_t& w : wLeft) {
            w = kEdges[rng() % 5];
        }
        return;
    }
    for (int i = 0; i < count; ++i) {
        x0[i] = static_cast<int16_t>(rng() % static_cast<uint32_t>(srcWidth - 1));
        wLeft[i] = static_cast<int16_t>(kind == 1 ? rng() % 257 : 256 * (rng() % 2));
    }
}

// Output counts: every one from 1 to 67, and two long rows.
std::vector<int> rowCounts()
{
    std::vector<int> counts;
    for (int c = 1; c <= 67; ++c) {
        counts.push_back(c);
    }
    counts.insert(counts.end(), {1000, 4001});
    return counts;
}

template <typename T, typename Pick>
void checkInterpRowLeft(const Pick& k)
{
    ASSERT_NE(k.twin, nullptr);
    testsupport::onEveryTarget([&] {
        std::mt19937 rng(7);
        for (int count : rowCounts()) {
            // Enlarging by 4, reducing by 3, and a source of two samples (every column 0).
            for (int srcWidth : {std::max(2, count / 4), 3 * count, 2}) {
                for (int kind = 0; kind < 4; ++kind) {
                    std::vector<int16_t> x0, wLeft;
                    makeTable(kind, srcWidth, count, rng, x0, wLeft);
                    // Exactly srcWidth samples, starting 0 to 3 elements into the block (off the
                    // vector alignment): a read past the end shows under the sanitizer.
                    const int start = (count + kind) % 4;
                    const std::vector<T> samples = sourceRow<T>(srcWidth, kind == 2 ? 1 : 0, rng);
                    std::vector<T> block(static_cast<size_t>(start + srcWidth));
                    std::copy(samples.begin(), samples.end(), block.begin() + start);
                    const std::span<const T> src(block.data() + start, samples.size());
                    ParityRows<T> want(1, count, 3, count % 4);
                    ParityRows<T> got(1, count, 3, (count + 1) % 4);
                    want.randomize(rng);
                    std::memcpy(got.bytes(), want.bytes(), want.byteCount());
                    k.reference(src.data(), want.row(0), count, x0.data(), wLeft.data());
                    k.twin(src.data(), got.row(0), count, x0.data(), wLeft.data());
                    ASSERT_EQ(std::memcmp(want.bytes(), got.bytes(), want.byteCount()), 0)
                        << "count " << count << ", source width " << srcWidth << ", table " << kind;
                }
            }
        }
    });
}

TEST(ResizeLeftRows, InterpRowLeftTwinsMatchTheirReferences)
{
    checkInterpRowLeft<uint8_t>(qelPickInterpRowLeftU8());
    checkInterpRowLeft<int16_t>(qelPickInterpRowLeftS16());
}

// The float row: enlarging (about 4x, by lane permutes) and reducing (about 3x, gathered)
// tables in the manner of the float path's, and random columns with random weights or only 0
// and 1; finite samples of every magnitude, the source sized exactly.
TEST(ResizeLeftRows, InterpRowLeftF32TwinMatchesItsReference)
{
    const auto& k = qelPickInterpRowLeftF32();
    ASSERT_NE(k.twin, nullptr);
    testsupport::onEveryTarget([&] {
        std::mt19937 rng(11);
        std::uniform_real_distribution<float> weight(0.0f, 1.0f);
        for (int count : rowCounts()) {
            for (int srcWidth : {std::max(2, count / 4), 3 * count, 2}) {
                for (int kind = 0; kind < 3; ++kind) {
                    std::vector<int> x0(static_cast<size_t>(count));
                    std::vector<float> wLeft(static_cast<size_t>(count));
                    for (int i = 0; i < count; ++i) {
                        const int spread = static_cast<int>((i + 0.5) * srcWidth / count - 0.5);
                        x0[i] = kind == 0 ? std::clamp(spread, 0, srcWidth - 2)
                                          : static_cast<int>(rng() % static_cast<uint32_t>(srcWidth - 1));
                        wLeft[i] = kind == 2 ? static_cast<float>(rng() % 2) : weight(rng);
                    }
                    // Exactly srcWidth samples, 0 to 3 elements into the block.
                    const int start = (count + kind) % 4;
                    std::vector<float> block(static_cast<size_t>(start + srcWidth));
                    for (float& v : block) {
                        v = std::ldexp(weight(rng) - 0.5f, static_cast<int>(rng() % 40) - 20);
                    }
                    const std::span<const float> src(block.data() + start, static_cast<size_t>(srcWidth));
                    ParityRows<float> want(1, count, 3, count % 4);
                    ParityRows<float> got(1, count, 3, (count + 1) % 4);
                    want.setAll(0x5A);
                    got.setAll(0x5A);
                    k.reference(src.data(), want.row(0), count, x0.data(), wLeft.data());
                    k.twin(src.data(), got.row(0), count, x0.data(), wLeft.data());
                    ASSERT_EQ(std::memcmp(want.bytes(), got.bytes(), want.byteCount()), 0)
                        << "count " << count << ", source width " << srcWidth << ", table " << kind;
                }
            }
        }
    });
}

// Each weight of the table's range that matters (both ends, one step in from each, the middle)
// and a random one, each into its own destination row.
template <typename T, typename Pick>
void checkBlendRowsTop(const Pick& k)
{
    ASSERT_NE(k.twin, nullptr);
    constexpr int kWeights[] = {0, 1, 128, 255, 256, 77};
    auto blendAll = [&](auto kernel, ParityRows<T>& src, ParityRows<T>& dst, int w) {
        for (int i = 0; i < 6; ++i) {
            kernel(src.row(0), src.row(1), dst.row(i), w, kWeights[i]);
        }
    };
    testsupport::onEveryTarget([&] {
        EXPECT_TRUE((testsupport::rowKernelParity<T, T>(k.reference, k.twin, 2, 6, blendAll)));
        std::mt19937 rng(9);
        for (int w : {1000, 4001}) {
            for (int pattern = 0; pattern < 2; ++pattern) {
                ParityRows<T> src(2, w, 3, w % 4);
                const std::vector<T> top = sourceRow<T>(w, pattern, rng);
                const std::vector<T> bottom = sourceRow<T>(w + 1, pattern, rng);
                std::memcpy(src.row(0), top.data(), top.size() * sizeof(T));
                std::memcpy(src.row(1), bottom.data() + 1, top.size() * sizeof(T));
                ParityRows<T> want(6, w, 3, w % 4);
                ParityRows<T> got(6, w, 3, (w + 1) % 4);
                want.randomize(rng);
                std::memcpy(got.bytes(), want.bytes(), want.byteCount());
                blendAll(k.reference, src, want, w);
                blendAll(k.twin, src, got, w);
                EXPECT_EQ(std::memcmp(want.bytes(), got.bytes(), want.byteCount()), 0)
                    << "width " << w << " pattern " << pattern;
            }
        }
    });
}

TEST(ResizeLeftRows, BlendRowsTopTwinsMatchTheirReferences)
{
    checkBlendRowsTop<uint8_t>(qelPickBlendRowsTopU8());
    checkBlendRowsTop<int16_t>(qelPickBlendRowsTopS16());
}

} // namespace
