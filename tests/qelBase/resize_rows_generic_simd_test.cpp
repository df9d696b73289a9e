// The vector twins of the generic resize paths (nearest sampling of 8- and 32-bit units, the
// horizontal pass of three and four channels, the 16-bit 4x centre reductions) against their
// scalar references on every vector target compiled in and supported here; and their reads
// against a source row that ends at an unreadable page.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "qelBase/qel_mem_static.h"
#include "qelBase/qel_resizeTemplate.h"
#include "qelBase/qel_resize_rows.h"
#include "support/every_target.h"
#include "support/parity.h"

namespace {

using testsupport::onEveryTarget;
using testsupport::ParityRows;
using testsupport::rowKernelParity;

// The column tables of one case: the library's own for a source of srcLen columns, or (scattered)
// taps anywhere in the row in any order, the same for a given seed.
struct Tables {
    std::vector<uint16_t> wt, x0, x1;
    Tables(int srcLen, int dstLen, bool scattered = false, uint32_t seed = 0)
    {
        if (scattered) {
            std::mt19937 rng(seed);
            for (int i = 0; i < dstLen; ++i) {
                x0.push_back(static_cast<uint16_t>(rng() % srcLen));
                x1.push_back(static_cast<uint16_t>(rng() % srcLen));
                wt.push_back(static_cast<uint16_t>(rng() % 256));
            }
            return;
        }
        uint16_t* t = qelBuildLinearResizeTable(nullptr, srcLen, dstLen);
        wt.assign(t, t + dstLen);
        x0.assign(t + dstLen, t + 2 * dstLen);
        x1.assign(t + 2 * dstLen, t + 3 * dstLen);
        qelMemPoolFree(nullptr, t);
    }
};

// Source columns per destination column: reductions by whole factors (the source row then ends
// where the table's highest column does), the same width, enlargements, scattered taps.
struct Ratio {
    int srcPerDst; // 0: an enlargement of (w + 2) / 3 columns
    bool scattered;
};
const Ratio kRatios[] = {{1, false}, {2, false}, {3, false}, {4, false}, {8, false}, {0, false}, {2, true}};

int sourceColumns(const Ratio& r, int w)
{
    return r.srcPerDst == 0 ? (w + 2) / 3 : r.srcPerDst * w;
}

// body(r, perPixel) for every ratio table, traced with `what` ahead of the ratio; perPixel is how
// many source columns an output reaches past its own (at least one).
template <typename Body>
void forEachRatio(const std::string& what, Body body)
{
    for (const Ratio& r : kRatios) {
        SCOPED_TRACE(what + "source columns per output " + std::to_string(r.srcPerDst) +
                     (r.scattered ? " scattered" : ""));
        body(r, r.srcPerDst == 0 ? 1 : r.srcPerDst);
    }
}

// Every third width: the source all at the type's extremes, alternating lowest and highest.
template <typename T>
void extremes(ParityRows<T>& s, int w, int elements)
{
    if (w % 3 != 0) {
        return;
    }
    for (int y = 0; y < s.rows(); ++y) {
        for (int i = 0; i < elements; ++i) {
            s.row(y)[i] = (i + y) % 2 == 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
        }
    }
}

// A source row of `count` elements whose last one is followed by an unreadable page (or, with
// `guardBefore`, whose first one follows it).
template <typename T>
class GuardedRow {
public:
    explicit GuardedRow(size_t count, bool guardBefore = false)
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t bytes = count * sizeof(T);
        span_ = (bytes + page_ - 1) / page_ * page_ + page_;
        base_ = static_cast<uint8_t*>(mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ == MAP_FAILED) {
            base_ = nullptr;
            return;
        }
        if (guardBefore) {
            mprotect(base_, page_, PROT_NONE);
            data_ = reinterpret_cast<T*>(base_ + page_);
        } else {
            mprotect(base_ + span_ - page_, page_, PROT_NONE);
            data_ = reinterpret_cast<T*>(base_ + span_ - page_ - bytes);
        }
        std::mt19937 rng(static_cast<uint32_t>(count));
        for (size_t i = 0; i < bytes; ++i) {
            reinterpret_cast<uint8_t*>(data_)[i] = static_cast<uint8_t>(rng() >> 24);
        }
    }
    ~GuardedRow()
    {
        if (base_ != nullptr) {
            munmap(base_, span_);
        }
    }
    GuardedRow(const GuardedRow&) = delete;
    GuardedRow& operator=(const GuardedRow&) = delete;
    const T* data() const { return data_; }

private:
    size_t page_ = 0, span_ = 0;
    uint8_t* base_ = nullptr;
    T* data_ = nullptr;
};

// The chosen column of every output of a table (the driver's column table).
std::vector<int32_t> chosenColumns(const Tables& t)
{
    std::vector<int32_t> c;
    for (size_t k = 0; k < t.wt.size(); ++k) {
        c.push_back(t.wt[k] < 128 ? t.x0[k] : t.x1[k]);
    }
    return c;
}

// Column tables of every shape the twin tells apart: steps within one, two or three vectors of
// units and wider (whole and fractional reductions, enlargements), scattered columns in any
// order, and a table whose first outputs step narrowly and the rest are scattered.
struct ColumnCase {
    const char* name;
    int (*sourceLength)(int w);
    int scatterFrom; // outputs from w * scatterFrom / 4 on take random columns (4: none)
};
const ColumnCase kColumnCases[] = {
    {"same width", [](int w) { return w; }, 4},
    {"enlargement 3x", [](int w) { return (w + 2) / 3; }, 4},
    {"enlargement 1.5x", [](int w) { return (2 * w + 2) / 3; }, 4},
    {"reduction 2x", [](int w) { return 2 * w; }, 4},
    {"reduction 2.78x", [](int w) { return 25 * w / 9 + 1; }, 4},
    {"reduction 3x", [](int w) { return 3 * w; }, 4},
    {"reduction 8x", [](int w) { return 8 * w; }, 4},
    {"scattered", [](int w) { return 2 * w; }, 0},
    {"narrow, then scattered", [](int w) { return (w + 1) / 2; }, 2},
};

std::vector<int32_t> columnTable(const ColumnCase& c, int w)
{
    const int srcLen = c.sourceLength(w);
    std::vector<int32_t> cols = chosenColumns(Tables(srcLen, w));
    std::mt19937 rng(static_cast<uint32_t>(w));
    for (int k = w * c.scatterFrom / 4; k < w; ++k) {
        cols[k] = static_cast<int32_t>(rng() % srcLen);
    }
    return cols;
}

template <typename Fn>
void requireTwin(const qelRowKernel<Fn>& k)
{
    ASSERT_NE(k.twin, nullptr);
    ASSERT_NE(k.twin, k.reference);
}

template <typename T, typename B, typename... Next>
void horizontalParity(const qelRowKernel<void (*)(const T*, B*, int, const uint16_t*, const uint16_t*,
                                                  const uint16_t*, int, int, Next...)>& k,
                      std::vector<int> channels = {3, 4})
{
    using Fn = decltype(k.reference);
    for (int ch : channels) {
        forEachRatio("channels " + std::to_string(ch) + ", ", [&](const Ratio& r, int perPixel) {
            EXPECT_TRUE((rowKernelParity<T, B, Fn>(
                k.reference, k.twin, 2, 1,
                [&r, ch](Fn kernel, ParityRows<T>& s, ParityRows<B>& d, int w) {
                    const int srcLen = sourceColumns(r, w);
                    extremes(s, w, srcLen * ch);
                    const Tables t(srcLen, w, r.scattered, static_cast<uint32_t>(w));
                    // The 32-bit passes' next-row hint: another row, or none on odd widths.
                    kernel(s.row(0), d.row(0), w, t.x0.data(), t.x1.data(), t.wt.data(), 8, ch,
                           static_cast<Next>(w % 2 == 0 ? s.row(1) : nullptr)...);
                },
                perPixel * ch, ch, 13)));
        });
    }
}

// The one-channel two-row pass: rows 0 and 1 in, the next-row hints rows 2 and 0 (or none).
template <typename T, typename B>
void twoRowParity(const qelRowKernel<void (*)(const T*, const T*, B*, B*, int, const uint16_t*, const uint16_t*,
                                              const uint16_t*, int, const T*, const T*)>& k)
{
    using Fn = decltype(k.reference);
    forEachRatio("", [&](const Ratio& r, int perPixel) {
        EXPECT_TRUE((rowKernelParity<T, B, Fn>(
            k.reference, k.twin, 3, 2,
            [&r](Fn kernel, ParityRows<T>& s, ParityRows<B>& d, int w) {
                const int srcLen = sourceColumns(r, w);
                extremes(s, w, srcLen);
                const Tables t(srcLen, w, r.scattered, static_cast<uint32_t>(w));
                kernel(s.row(0), s.row(1), d.row(0), d.row(1), w, t.x0.data(), t.x1.data(), t.wt.data(), 8,
                       w % 2 == 0 ? s.row(2) : nullptr, w % 4 == 0 ? s.row(0) : nullptr);
            },
            perPixel, 1, 41)));
    });
}

// The four-channel pass blended with a row of sums: the reference's bytes at every weight, on
// every ratio, streamed or not (the destination starts at every offset from a line).
template <typename T, typename B>
void interpBlendParity(const qelRowKernel<void (*)(const T*, const B*, T*, int, const uint16_t*, const uint16_t*,
                                                   const uint16_t*, int, int, bool, const T*)>& k)
{
    using Fn = decltype(k.reference);
    for (int weight : {0, 1, 128, 255}) {
        forEachRatio("weight " + std::to_string(weight) + ", ", [&](const Ratio& r, int perPixel) {
            EXPECT_TRUE((rowKernelParity<T, T, Fn>(
                k.reference, k.twin, 2, 1,
                [&r, weight](Fn kernel, ParityRows<T>& s, ParityRows<T>& d, int w) {
                    const int srcLen = sourceColumns(r, w);
                    extremes(s, w, srcLen * 4);
                    const Tables t(srcLen, w, r.scattered, static_cast<uint32_t>(w));
                    // The other row's sums: a sample times at most 256, extremes included.
                    std::vector<B> row0(static_cast<size_t>(w) * 4);
                    std::mt19937 rng(static_cast<uint32_t>(w) + 77);
                    for (size_t i = 0; i < row0.size(); ++i) {
                        const T v = i % 5 == 0 ? std::numeric_limits<T>::min()
                                    : i % 5 == 1 ? std::numeric_limits<T>::max()
                                                 : static_cast<T>(rng());
                        row0[i] = static_cast<B>(static_cast<B>(v) * static_cast<B>(rng() % 257));
                    }
                    kernel(s.row(0), row0.data(), d.row(0), w, t.x0.data(), t.x1.data(), t.wt.data(), 8, weight,
                           w % 2 == 0, w % 3 == 0 ? s.row(1) : nullptr);
                },
                perPixel * 4, 4, 29)));
        });
    }
}

// Rows as the 32-bit horizontal pass leaves them (a sample times at most 256): the raw bits
// sign-extended from 40 (the same rows again when applied twice).
template <typename B, typename T>
void blendParity(const qelRowKernel<void (*)(const B*, const B*, T*, int, int)>& k)
{
    using Fn = decltype(k.reference);
    for (int weight : {0, 1, 128, 255}) {
        SCOPED_TRACE("weight " + std::to_string(weight));
        EXPECT_TRUE((rowKernelParity<B, T, Fn>(
            k.reference, k.twin, 2, 1,
            [weight](Fn kernel, ParityRows<B>& s, ParityRows<T>& d, int w) {
                for (int y = 0; y < 2; ++y) {
                    for (int i = 0; i < w; ++i) {
                        if constexpr (std::is_signed_v<B>) {
                            s.row(y)[i] = static_cast<B>(static_cast<uint64_t>(s.row(y)[i]) << 24) >> 24;
                        }
                    }
                }
                kernel(s.row(0), s.row(1), d.row(0), w, weight);
            },
            1, 1, 19)));
    }
}

template <typename T>
void centreParity(const qelRowKernel<void (*)(const T*, const T*, T*, int, int, int)>& k)
{
    using Fn = decltype(k.reference);
    for (int ch : {1, 2, 3, 4}) {
        for (int rounding : {0, 2}) {
            SCOPED_TRACE("channels " + std::to_string(ch) + ", rounding " + std::to_string(rounding));
            EXPECT_TRUE((rowKernelParity<T, T, Fn>(
                k.reference, k.twin, 2, 1,
                [ch, rounding](Fn kernel, ParityRows<T>& s, ParityRows<T>& d, int w) {
                    extremes(s, w, 4 * w * ch);
                    kernel(s.row(0), s.row(1), d.row(0), w, ch, rounding);
                },
                4 * ch, ch, 17)));
        }
    }
}

} // namespace

// Whole-number column steps without tables: every width to 67 (odd paddings, unaligned
// starts), and long rows whose last sample is followed by an unreadable page.
TEST(GenericResizeTwins, StrideSamplingGivesTheReferenceBytesAndReadsNoFurther)
{
    requireTwin(qelPickSampleStrideRowU8());
    requireTwin(qelPickSampleStrideRowU32());
    onEveryTarget([] {
        for (int step : {1, 2, 3, 4, 5, 8, 13}) {
            SCOPED_TRACE("step " + std::to_string(step));
            auto strided = [step](auto kernel, auto& s, auto& d, int w) { kernel(s.row(0), d.row(0), w, step); };
            EXPECT_TRUE((rowKernelParity<uint8_t, uint8_t>(qelSampleStrideRowU8, qelPickSampleStrideRowU8().get(), 1,
                                                           1, strided, step, 1, 23)));
            EXPECT_TRUE((rowKernelParity<uint32_t, uint32_t>(qelSampleStrideRowU32, qelPickSampleStrideRowU32().get(),
                                                             1, 1, strided, step, 1, 29)));
            for (int w : {1, 2, 17, 64, 255, 1000, 4001}) {
                const size_t srcLen = static_cast<size_t>(step) * (w - 1) + 1;
                GuardedRow<uint8_t> s8(srcLen);
                std::vector<uint8_t> want8(w), got8(w);
                qelSampleStrideRowU8(s8.data(), want8.data(), w, step);
                qelPickSampleStrideRowU8().get()(s8.data(), got8.data(), w, step);
                EXPECT_EQ(want8, got8) << "u8 w=" << w;
                GuardedRow<uint32_t> s32(srcLen);
                std::vector<uint32_t> want32(w), got32(w);
                qelSampleStrideRowU32(s32.data(), want32.data(), w, step);
                qelPickSampleStrideRowU32().get()(s32.data(), got32.data(), w, step);
                EXPECT_EQ(want32, got32) << "u32 w=" << w;
            }
        }
    });
}

namespace {

// The column-table kernels: every width to 67 (odd paddings, unaligned starts) on each table
// shape, and long rows that end at an unreadable page right after their srcWidth units.
template <typename U>
void columnsParity(const qelRowKernel<void (*)(const U*, int, U*, int, const int32_t*)>& k)
{
    using Fn = decltype(k.reference);
    for (const ColumnCase& c : kColumnCases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(8 * sizeof(U)) + "-bit units");
        EXPECT_TRUE((rowKernelParity<U, U, Fn>(
            k.reference, k.twin, 1, 1,
            [&c](Fn kernel, ParityRows<U>& s, ParityRows<U>& d, int w) {
                const std::vector<int32_t> cols = columnTable(c, w);
                kernel(s.row(0), c.sourceLength(w), d.row(0), w, cols.data());
            },
            8, 1, 31)));
        for (int w : {17, 64, 255, 1000, 1440, 4001}) {
            const int srcLen = c.sourceLength(w);
            const std::vector<int32_t> cols = columnTable(c, w);
            GuardedRow<U> s(static_cast<size_t>(srcLen));
            std::vector<U> want(w), got(w);
            k.reference(s.data(), srcLen, want.data(), w, cols.data());
            k.twin(s.data(), srcLen, got.data(), w, cols.data());
            EXPECT_EQ(want, got) << "w=" << w;
        }
    }
}

} // namespace

TEST(GenericResizeTwins, ColumnTableSamplingGivesTheReferenceBytesAndReadsNoFurther)
{
    requireTwin(qelPickSampleColumnsRowU8());
    requireTwin(qelPickSampleColumnsRowU32());
    onEveryTarget([] {
        columnsParity<uint8_t>(qelPickSampleColumnsRowU8());
        columnsParity<uint32_t>(qelPickSampleColumnsRowU32());
    });
}

// The 8-bit twin loads whole vectors from the row start rounded down to a vector: every start
// within a 64-byte block, so every lane and byte offset of the first sample is met.
TEST(GenericResizeTwins, StrideSamplingFromEveryStartInABlockGivesTheReferenceBytes)
{
    requireTwin(qelPickSampleStrideRowU8());
    onEveryTarget([] {
        std::mt19937 rng(7);
        std::vector<uint8_t> storage(64 + 8 * 1000 + 64);
        for (auto& b : storage) {
            b = static_cast<uint8_t>(rng());
        }
        const uintptr_t at = reinterpret_cast<uintptr_t>(storage.data());
        uint8_t* block = storage.data() + ((64 - at % 64) % 64);
        for (int step : {2, 4, 8}) {
            for (int start = 0; start < 64; ++start) {
                for (int w : {17, 33, 65, 100, 1000}) {
                    std::vector<uint8_t> want(w), got(w);
                    qelSampleStrideRowU8(block + start, want.data(), w, step);
                    qelPickSampleStrideRowU8().get()(block + start, got.data(), w, step);
                    EXPECT_EQ(want, got) << "step " << step << " start " << start << " w=" << w;
                }
            }
        }
    });
}

TEST(GenericResizeTwins, HorizontalPassOfThreeAndFourChannelsGivesTheReferenceBytes)
{
    onEveryTarget([] {
        horizontalParity<uint8_t, uint16_t>(qelPickInterpRowHorzU8());
        horizontalParity<uint16_t, uint32_t>(qelPickInterpRowHorzU16());
        horizontalParity<int16_t, int32_t>(qelPickInterpRowHorzS16());
    });
}

// The streaming blends (32-bit, u16 and u8) beside the plain ones: rows of whole and partial cache
// lines at every start.
TEST(GenericResizeTwins, ThirtyTwoBitPassesAndBlendsGiveTheReferenceBytes)
{
    requireTwin(qelPickInterpRowHorzS32());
    requireTwin(qelPickInterpRowHorzU32());
    requireTwin(qelPickInterpRowsHorzS32());
    requireTwin(qelPickInterpRowsHorzU32());
    requireTwin(qelPickInterpBlendRowS32C4());
    requireTwin(qelPickInterpBlendRowU32C4());
    requireTwin(qelPickBlendRowsS32());
    requireTwin(qelPickBlendRowsU32());
    requireTwin(qelPickBlendRowsStreamS32());
    requireTwin(qelPickBlendRowsStreamU32());
    requireTwin(qelPickBlendRowsStreamU16());
    requireTwin(qelPickBlendRowsStreamU8());
    onEveryTarget([] {
        horizontalParity<int32_t, int64_t>(qelPickInterpRowHorzS32(), {1, 3, 4});
        horizontalParity<uint32_t, uint64_t>(qelPickInterpRowHorzU32(), {1, 3, 4});
        twoRowParity<int32_t, int64_t>(qelPickInterpRowsHorzS32());
        twoRowParity<uint32_t, uint64_t>(qelPickInterpRowsHorzU32());
        interpBlendParity<int32_t, int64_t>(qelPickInterpBlendRowS32C4());
        interpBlendParity<uint32_t, uint64_t>(qelPickInterpBlendRowU32C4());
        blendParity<int64_t, int32_t>(qelPickBlendRowsS32());
        blendParity<uint64_t, uint32_t>(qelPickBlendRowsU32());
        blendParity<int64_t, int32_t>(qelPickBlendRowsStreamS32());
        blendParity<uint64_t, uint32_t>(qelPickBlendRowsStreamU32());
        blendParity<uint32_t, uint16_t>(qelPickBlendRowsStreamU16());
        // Rows as the 8-bit horizontal pass leaves them: at most 255 x 256.
        using Blend8 = decltype(&qelBlendRowsU8);
        for (int weight : {0, 1, 128, 255}) {
            EXPECT_TRUE((rowKernelParity<uint16_t, uint8_t, Blend8>(
                qelPickBlendRowsStreamU8().reference, qelPickBlendRowsStreamU8().twin, 2, 1,
                [weight](Blend8 kernel, ParityRows<uint16_t>& s, ParityRows<uint8_t>& d, int w) {
                    for (int y = 0; y < 2; ++y) {
                        for (int i = 0; i < w; ++i) {
                            s.row(y)[i] = static_cast<uint16_t>(s.row(y)[i] % 65281);
                        }
                    }
                    kernel(s.row(0), s.row(1), d.row(0), w, weight);
                },
                1, 1, 59, 200)))
                << "weight " << weight;
        }
    });
}

TEST(GenericResizeTwins, SixteenBitQuarterCentresGiveTheReferenceBytes)
{
    requireTwin(qelPickDownscale4xCentreRowU16());
    requireTwin(qelPickDownscale4xCentreRowS16());
    onEveryTarget([] {
        centreParity<uint16_t>(qelPickDownscale4xCentreRowU16());
        centreParity<int16_t>(qelPickDownscale4xCentreRowS16());
    });
}

// The rounded pass across three-channel 16-bit sums (the rows-first reduction's): the library's
// tables, scattered ones, and reduction tables where every seventh output breaks the x1 = x0 + 1
// run (x1 == x0, or two columns on) inside a vector of outputs.
TEST(GenericResizeTwins, RoundedThreeChannelPassGivesTheReferenceBytes)
{
    const auto& pass = qelPickInterpRowHorzRoundU8C3();
    requireTwin(pass);
    using Fn = decltype(pass.reference);
    const struct {
        const char* name;
        int (*sourceLength)(int w);
        bool scattered;
        int breakTo; // x1 of every seventh output: x0 + breakTo (-1: the table's own)
    } cases[] = {
        {"same width", [](int w) { return w; }, false, -1},
        {"reduction 2.78x", [](int w) { return 25 * w / 9 + 1; }, false, -1},
        {"enlargement 3x", [](int w) { return (w + 2) / 3; }, false, -1},
        {"scattered", [](int w) { return 2 * w; }, true, -1},
        {"broken runs, x1 == x0", [](int w) { return 25 * w / 9 + 1; }, false, 0},
        {"broken runs, x1 == x0 + 2", [](int w) { return 2 * w + 3; }, false, 2},
    };
    onEveryTarget([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_TRUE((rowKernelParity<uint16_t, uint8_t, Fn>(
                pass.reference, pass.twin, 1, 1,
                [&c](Fn kernel, ParityRows<uint16_t>& s, ParityRows<uint8_t>& d, int w) {
                    const int srcLen = c.sourceLength(w);
                    Tables t(srcLen, w, c.scattered, static_cast<uint32_t>(w));
                    for (int k = 3; c.breakTo >= 0 && k < w; k += 7) {
                        t.x1[k] = static_cast<uint16_t>(std::min(t.x0[k] + c.breakTo, srcLen - 1));
                    }
                    kernel(s.row(0), d.row(0), w, t.x0.data(), t.x1.data(), t.wt.data());
                },
                9, 3, 23)));
        }
    });
}

// Long rows whose source ends at an unreadable page right after the table's highest column (or
// the last sample a reduction reads): a twin reading past it faults; the bytes must match too.
TEST(GenericResizeTwins, ReadNothingPastTheLastSourceColumn)
{
    onEveryTarget([] {
        for (int w : {17, 64, 255, 1000, 4001}) {
            for (int srcLen : {(w + 2) / 3, (2 * w + 2) / 3, w, 2 * w, 4 * w + 3}) {
                const std::string what = "w=" + std::to_string(w) + " src=" + std::to_string(srcLen);
                const Tables t(srcLen, w);
                for (int ch : {3, 4}) {
                    const size_t n = static_cast<size_t>(srcLen) * ch;
                    const size_t out = static_cast<size_t>(w) * ch;
                    GuardedRow<uint8_t> s8(n);
                    std::vector<uint16_t> want8(out), got8(out);
                    qelInterpRowHorzU8(s8.data(), want8.data(), w, t.x0.data(), t.x1.data(), t.wt.data(), 8, ch);
                    qelPickInterpRowHorzU8().get()(s8.data(), got8.data(), w, t.x0.data(), t.x1.data(), t.wt.data(),
                                                   8, ch);
                    EXPECT_EQ(want8, got8) << "horizontal u8 " << what << " ch=" << ch;
                    GuardedRow<uint16_t> s16(n);
                    std::vector<uint32_t> want16(out), got16(out);
                    qelInterpRowHorzU16(s16.data(), want16.data(), w, t.x0.data(), t.x1.data(), t.wt.data(), 8, ch);
                    qelPickInterpRowHorzU16().get()(s16.data(), got16.data(), w, t.x0.data(), t.x1.data(),
                                                    t.wt.data(), 8, ch);
                    EXPECT_EQ(want16, got16) << "horizontal u16 " << what << " ch=" << ch;
                    if (ch == 3) {
                        // The vertical-first pass across three-channel 16-bit sums, whose windows
                        // start before x0: from rows guarded after and before.
                        for (bool before : {false, true}) {
                            GuardedRow<uint16_t> r(n, before);
                            std::vector<uint8_t> wantC3(out), gotC3(out);
                            qelInterpRowHorzRoundU8C3(r.data(), wantC3.data(), w, t.x0.data(), t.x1.data(),
                                                      t.wt.data());
                            qelPickInterpRowHorzRoundU8C3().get()(r.data(), gotC3.data(), w, t.x0.data(),
                                                                  t.x1.data(), t.wt.data());
                            EXPECT_EQ(wantC3, gotC3) << "across u16 sums " << what << (before ? " guarded before" : "");
                        }
                    }
                }
                for (int ch : {1, 3, 4}) {
                    GuardedRow<int32_t> s32(static_cast<size_t>(srcLen) * ch);
                    std::vector<int64_t> want(static_cast<size_t>(w) * ch), got(want.size());
                    qelInterpRowHorzS32(s32.data(), want.data(), w, t.x0.data(), t.x1.data(), t.wt.data(), 8, ch,
                                        nullptr);
                    qelPickInterpRowHorzS32().get()(s32.data(), got.data(), w, t.x0.data(), t.x1.data(), t.wt.data(),
                                                    8, ch, nullptr);
                    EXPECT_EQ(want, got) << "horizontal s32 " << what << " ch=" << ch;
                }
                {
                    // Both rows of the two-row pass end at an unreadable page.
                    GuardedRow<int32_t> r0(static_cast<size_t>(srcLen)), r1(static_cast<size_t>(srcLen));
                    std::vector<int64_t> want0(w), want1(w), got0(w), got1(w);
                    qelInterpRowsHorzS32(r0.data(), r1.data(), want0.data(), want1.data(), w, t.x0.data(),
                                         t.x1.data(), t.wt.data(), 8, nullptr, nullptr);
                    qelPickInterpRowsHorzS32().get()(r0.data(), r1.data(), got0.data(), got1.data(), w, t.x0.data(),
                                                     t.x1.data(), t.wt.data(), 8, r0.data(), r1.data());
                    EXPECT_EQ(want0, got0) << "two-row s32 " << what;
                    EXPECT_EQ(want1, got1) << "two-row s32 " << what;
                }
                {
                    // The four-channel pass blended with a row of sums, streamed.
                    GuardedRow<int32_t> s4(static_cast<size_t>(srcLen) * 4);
                    const std::vector<int64_t> row0(static_cast<size_t>(w) * 4, -12345);
                    std::vector<int32_t> want(row0.size()), got(row0.size());
                    qelInterpBlendRowS32C4(s4.data(), row0.data(), want.data(), w, t.x0.data(), t.x1.data(),
                                           t.wt.data(), 8, 77, true, nullptr);
                    qelPickInterpBlendRowS32C4().get()(s4.data(), row0.data(), got.data(), w, t.x0.data(),
                                                       t.x1.data(), t.wt.data(), 8, 77, true, s4.data());
                    EXPECT_EQ(want, got) << "pass and blend s32 " << what;
                }
            }
            for (int ch : {1, 4}) {
                // Each reduction row stops at the end of its last cell.
                const size_t n = 4 * static_cast<size_t>(w) * ch;
                GuardedRow<uint16_t> r1(n), r2(n);
                std::vector<uint16_t> want(static_cast<size_t>(w) * ch), got(want.size());
                qelDownscale4xCentreRowU16(r1.data(), r2.data(), want.data(), w, ch, 2);
                qelPickDownscale4xCentreRowU16().get()(r1.data(), r2.data(), got.data(), w, ch, 2);
                EXPECT_EQ(want, got) << "4x centre u16 w=" << w << " ch=" << ch;
            }
        }
    });
}

namespace {

// Finite floats over a wide range of exponents, subnormals and both signs included.
void finiteFloats(float* row, int count, std::mt19937& rng)
{
    for (int i = 0; i < count; ++i) {
        const float mantissa = static_cast<float>(static_cast<int>(rng() % 2000001) - 1000000) / 1000000.0f;
        row[i] = std::ldexp(mantissa, static_cast<int>(rng() % 240) - 140);
    }
}

} // namespace

// The 12-bit gray bilinear: the horizontal pass with the weights it is given (12-bit as the
// resize makes them, and any 16-bit ones), the blend over whole 32-bit rows (sums wrap), and
// the vertical-first pair (source rows blended, then one pass across).
TEST(GenericResizeTwins, TwelveBitGrayRowsGiveTheReferenceBytes)
{
    requireTwin(qelPickHorzPassU8ToU32());
    requireTwin(qelPickBlendRowsU32ToU8());
    requireTwin(qelPickBlendRowsStreamU32ToU8());
    requireTwin(qelPickBlendSourceRowsU8ToU32());
    requireTwin(qelPickInterpRowHorzU32ToU8());
    using Horz = decltype(&qelHorzPassU8ToU32);
    using Blend = decltype(&qelBlendRowsU32ToU8);
    using SourceBlend = decltype(&qelBlendSourceRowsU8ToU32);
    using Across = decltype(&qelInterpRowHorzU32ToU8);
    onEveryTarget([] {
        for (bool anyWeight : {false, true}) {
            forEachRatio(anyWeight ? "16-bit weights, " : "", [anyWeight](const Ratio& r, int perPixel) {
                EXPECT_TRUE((rowKernelParity<uint8_t, uint32_t, Horz>(
                    qelPickHorzPassU8ToU32().reference, qelPickHorzPassU8ToU32().twin, 1, 1,
                    [&r, anyWeight](Horz kernel, ParityRows<uint8_t>& s, ParityRows<uint32_t>& d, int w) {
                        const int srcLen = sourceColumns(r, w);
                        extremes(s, w, srcLen);
                        Tables t(srcLen, w, r.scattered, static_cast<uint32_t>(w));
                        std::mt19937 rng(static_cast<uint32_t>(w));
                        for (auto& v : t.wt) {
                            v = anyWeight ? static_cast<uint16_t>(rng()) : static_cast<uint16_t>(v * 16);
                        }
                        kernel(s.row(0), d.row(0), w, t.x0.data(), t.x1.data(), t.wt.data(), 12);
                    },
                    perPixel, 1, 31)));
            });
        }
        for (int a : {0, 1, 2048, 4095, 4096}) {
            SCOPED_TRACE("weight " + std::to_string(a));
            auto blend = [a](Blend kernel, ParityRows<uint32_t>& s, ParityRows<uint8_t>& d, int w) {
                kernel(s.row(0), s.row(1), d.row(0), w, a);
            };
            EXPECT_TRUE((rowKernelParity<uint32_t, uint8_t, Blend>(
                qelPickBlendRowsU32ToU8().reference, qelPickBlendRowsU32ToU8().twin, 2, 1, blend, 1, 1, 37)));
            // The streaming twin on rows of whole and partial cache lines.
            EXPECT_TRUE((rowKernelParity<uint32_t, uint8_t, Blend>(qelPickBlendRowsStreamU32ToU8().reference,
                                                                   qelPickBlendRowsStreamU32ToU8().twin, 2, 1, blend,
                                                                   1, 1, 37, 200)));
            EXPECT_TRUE((rowKernelParity<uint8_t, uint32_t, SourceBlend>(
                qelPickBlendSourceRowsU8ToU32().reference, qelPickBlendSourceRowsU8ToU32().twin, 2, 1,
                [a](SourceBlend kernel, ParityRows<uint8_t>& s, ParityRows<uint32_t>& d, int w) {
                    extremes(s, w, w);
                    kernel(s.row(0), s.row(1), d.row(0), w, a);
                },
                1, 1, 47)));
        }
        // The vertical-first pass across: whole 32-bit rows (sums wrap), the weights as given.
        forEachRatio("across, ", [](const Ratio& r, int perPixel) {
            EXPECT_TRUE((rowKernelParity<uint32_t, uint8_t, Across>(
                qelPickInterpRowHorzU32ToU8().reference, qelPickInterpRowHorzU32ToU8().twin, 1, 1,
                [&r](Across kernel, ParityRows<uint32_t>& s, ParityRows<uint8_t>& d, int w) {
                    Tables t(sourceColumns(r, w), w, r.scattered, static_cast<uint32_t>(w));
                    std::mt19937 rng(static_cast<uint32_t>(w));
                    for (auto& v : t.wt) {
                        v = static_cast<uint16_t>(rng() % 4097);
                    }
                    kernel(s.row(0), d.row(0), w, t.x0.data(), t.x1.data(), t.wt.data());
                },
                perPixel, 1, 53)));
        });
    });
}

// The float bilinear rows keep every rounding of the reference: any change of order, or a
// fused multiply-add, changes low bits somewhere in these rows.
TEST(GenericResizeTwins, FloatBilinearRowsGiveTheReferenceBytes)
{
    requireTwin(qelPickInterpRowHorzF32());
    requireTwin(qelPickBlendRowsF32());
    requireTwin(qelPickBlendRowsStreamF32());
    using Horz = decltype(&qelInterpRowHorzF32);
    using Blend = decltype(&qelBlendRowsF32);
    onEveryTarget([] {
        forEachRatio("", [](const Ratio& r, int perPixel) {
            EXPECT_TRUE((rowKernelParity<float, float, Horz>(
                qelPickInterpRowHorzF32().reference, qelPickInterpRowHorzF32().twin, 1, 1,
                [&r](Horz kernel, ParityRows<float>& s, ParityRows<float>& d, int w) {
                    const int srcLen = sourceColumns(r, w);
                    std::mt19937 rng(static_cast<uint32_t>(w));
                    finiteFloats(s.row(0), srcLen, rng);
                    const Tables t(srcLen, w, r.scattered, static_cast<uint32_t>(w));
                    std::vector<float> wx(static_cast<size_t>(w));
                    for (auto& v : wx) {
                        v = static_cast<float>(rng() % 1000003) / 1000003.0f;
                    }
                    kernel(s.row(0), d.row(0), t.x0.data(), t.x1.data(), wx.data(), w);
                },
                perPixel, 1, 41)));
        });
        for (float wy : {0.0f, 0.3f, 0.5f, 0.999f, 1.0f}) {
            SCOPED_TRACE("weight " + std::to_string(wy));
            auto blend = [wy](Blend kernel, ParityRows<float>& s, ParityRows<float>& d, int w) {
                std::mt19937 rng(static_cast<uint32_t>(w));
                finiteFloats(s.row(0), w, rng);
                finiteFloats(s.row(1), w, rng);
                kernel(s.row(0), s.row(1), d.row(0), w, wy);
            };
            EXPECT_TRUE((rowKernelParity<float, float, Blend>(qelPickBlendRowsF32().reference,
                                                               qelPickBlendRowsF32().twin, 2, 1, blend, 1, 1, 43)));
            // The streaming twin: rows of whole and partial cache lines at every start.
            EXPECT_TRUE((rowKernelParity<float, float, Blend>(qelPickBlendRowsStreamF32().reference,
                                                               qelPickBlendRowsStreamF32().twin, 2, 1, blend, 1, 1,
                                                               43, 131)));
        }
    });
}

// Both horizontal passes against a source that ends at an unreadable page right after the
// highest column the tables name.
TEST(GenericResizeTwins, TwelveBitAndFloatPassesReadNothingPastTheLastSourceColumn)
{
    onEveryTarget([] {
        for (int w : {17, 64, 255, 1000, 4001}) {
            for (int srcLen : {(w + 2) / 3, (2 * w + 2) / 3, w, 2 * w, 4 * w + 3}) {
                const std::string what = "w=" + std::to_string(w) + " src=" + std::to_string(srcLen);
                Tables t(srcLen, w);
                {
                    GuardedRow<float> s(static_cast<size_t>(srcLen));
                    std::vector<float> wx(static_cast<size_t>(w));
                    for (int i = 0; i < w; ++i) {
                        wx[i] = static_cast<float>(t.wt[i]) / 256.0f;
                    }
                    std::vector<float> want(w), got(w);
                    qelInterpRowHorzF32(s.data(), want.data(), t.x0.data(), t.x1.data(), wx.data(), w);
                    qelPickInterpRowHorzF32().get()(s.data(), got.data(), t.x0.data(), t.x1.data(), wx.data(), w);
                    EXPECT_EQ(0, std::memcmp(want.data(), got.data(), want.size() * sizeof(float))) << "float " << what;
                }
                for (auto& v : t.wt) {
                    v = static_cast<uint16_t>(v * 16);
                }
                GuardedRow<uint8_t> s(static_cast<size_t>(srcLen));
                std::vector<uint32_t> want(w), got(w);
                qelHorzPassU8ToU32(s.data(), want.data(), w, t.x0.data(), t.x1.data(), t.wt.data(), 12);
                qelPickHorzPassU8ToU32().get()(s.data(), got.data(), w, t.x0.data(), t.x1.data(), t.wt.data(), 12);
                EXPECT_EQ(want, got) << "12-bit gray " << what;
                GuardedRow<uint32_t> v(static_cast<size_t>(srcLen));
                std::vector<uint8_t> want8(w), got8(w);
                qelInterpRowHorzU32ToU8(v.data(), want8.data(), w, t.x0.data(), t.x1.data(), t.wt.data());
                qelPickInterpRowHorzU32ToU8().get()(v.data(), got8.data(), w, t.x0.data(), t.x1.data(), t.wt.data());
                EXPECT_EQ(want8, got8) << "12-bit gray across " << what;
            }
        }
    });
}
