// The vector twins of the exact 4x enlargement's 32-bit row groups and edge rows and of its
// 16-bit edge rows against their scalar references, on every Highway target compiled in and
// supported here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "qelBase/qel_resize_rows.h"
#include "support/every_target.h"
#include "support/parity.h"

namespace {

using testsupport::ParityRows;

// Source samples for the wide rows: random, or the type's two extremes alternating across, down
// or both (the largest steps there are), or small negative values (where truncation toward zero
// and the floor differ most often).
template <typename T>
void fillPattern(ParityRows<T>& src, int elements, int pattern, std::mt19937& rng)
{
    src.randomize(rng);
    for (int y = 0; y < src.rows() && pattern > 0; ++y) {
        for (int x = 0; x < elements; ++x) {
            if (pattern == 4) {
                src.row(y)[x] = static_cast<T>(-static_cast<int>(rng() % 64));
                continue;
            }
            const int odd = pattern == 1 ? x : pattern == 2 ? y : x + y;
            src.row(y)[x] = odd % 2 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
        }
    }
}

// Reference and twin through call(kernel, src, dst, w) on one source of `ch` channels, both
// destinations preset alike; true when every byte agrees.
template <typename T, typename Kernel, typename Call>
testing::AssertionResult sameRows(Kernel reference, Kernel twin, Call call, ParityRows<T>& src, int dstRows, int w,
                                  int ch, std::mt19937& rng)
{
    ParityRows<T> want(dstRows, 4 * w * ch, 3, w % 4);
    ParityRows<T> got(dstRows, 4 * w * ch, 3, w % 4);
    want.randomize(rng);
    std::memcpy(got.bytes(), want.bytes(), want.byteCount());
    call(reference, src, want, w);
    call(twin, src, got, w);
    for (size_t i = 0; i < want.byteCount(); ++i) {
        if (want.bytes()[i] != got.bytes()[i]) {
            const size_t rowBytes = static_cast<size_t>(want.strideBytes());
            return testing::AssertionFailure() << "width " << w << ": row " << i / rowBytes << ", byte "
                                               << i % rowBytes;
        }
    }
    return testing::AssertionSuccess();
}

// Every width 1..67 with odd paddings and unaligned starts, then widths past one chunk of the
// twin's scratch rows on every source pattern.
template <typename T, typename Pick, typename Call>
void checkParity(const Pick& k, int ch, int srcRows, int dstRows, Call call)
{
    ASSERT_NE(k.twin, nullptr);
    EXPECT_TRUE((testsupport::rowKernelParity<T, T>(k.reference, k.twin, srcRows, dstRows, call, ch, 4 * ch)));
    std::mt19937 rng(5);
    for (int w : {129, 255, 513, 1000, 4001}) {
        for (int pattern = 0; pattern < 5; ++pattern) {
            ParityRows<T> src(srcRows, w * ch, 3, w % 4);
            fillPattern(src, w * ch, pattern, rng);
            EXPECT_TRUE(sameRows<T>(k.reference, k.twin, call, src, dstRows, w, ch, rng)) << "pattern " << pattern;
        }
    }
}

// Groups 0 and 1 downwards and a group read upwards (negative stride), into fourteen rows.
template <typename T, typename Pick>
void checkGroups(const Pick& k, int ch)
{
    SCOPED_TRACE("channels " + std::to_string(ch));
    checkParity<T>(k, ch, 3, 14, [](auto kernel, ParityRows<T>& src, ParityRows<T>& dst, int w) {
        EXPECT_EQ(kernel(src.row(0), dst.row(0), 0, w, src.stride(), dst.stride()), 0);
        EXPECT_EQ(kernel(src.row(0), dst.row(0), 1, w, src.stride(), dst.stride()), 0);
        EXPECT_EQ(kernel(src.row(2), dst.row(8), 0, w, -src.stride(), dst.stride()), 0);
    });
}

// Three edge rows (the first made, the others repeating it) for one to four channels.
template <typename T, typename Pick>
void checkEdgeRows(const Pick& k)
{
    for (int ch = 1; ch <= 4; ++ch) {
        SCOPED_TRACE("channels " + std::to_string(ch));
        checkParity<T>(k, ch, 1, 3, [ch](auto kernel, ParityRows<T>& src, ParityRows<T>& dst, int w) {
            kernel(src.row(0), dst.row(0), w, src.stride(), 3, dst.stride(), ch);
        });
    }
}

} // namespace

TEST(Upscale4xWideTwins, RowGroupsMatchTheReference)
{
    testsupport::onEveryTarget([] {
        checkGroups<int32_t>(qelPickUpscale4xRowGroupS32C1(), 1);
        checkGroups<int32_t>(qelPickUpscale4xRowGroupS32C3(), 3);
        checkGroups<int32_t>(qelPickUpscale4xRowGroupS32C4(), 4);
        checkGroups<uint32_t>(qelPickUpscale4xRowGroupU32C1(), 1);
        checkGroups<uint32_t>(qelPickUpscale4xRowGroupU32C3(), 3);
        checkGroups<uint32_t>(qelPickUpscale4xRowGroupU32C4(), 4);
    });
}

TEST(Upscale4xWideTwins, EdgeRowsMatchTheReference)
{
    testsupport::onEveryTarget([] {
        checkEdgeRows<int32_t>(qelPickUpscale4xEdgeRowsS32());
        checkEdgeRows<uint32_t>(qelPickUpscale4xEdgeRowsU32());
        checkEdgeRows<uint16_t>(qelPickUpscale4xEdgeRowsU16());
        checkEdgeRows<int16_t>(qelPickUpscale4xEdgeRowsS16());
    });
}
