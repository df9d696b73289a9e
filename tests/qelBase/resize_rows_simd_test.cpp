// Every vector twin of the resize row kernels against its scalar reference, on every Highway
// target compiled in and supported by this machine: random data, every width from 1 to 67 and a
// few large ones, odd strides, unaligned starts. Outputs carry guard elements that must stay
// untouched.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hwy/targets.h"
#include "qelBase/qel_mem_static.h"
#include "qelBase/qel_resizeTemplate.h"
#include "qelBase/qel_resize_rows.h"

namespace {

// Number of elements after the real output in each guarded buffer. They are compared like the
// output itself, so a twin that stores a whole vector past the end of its row shows up as a
// difference.
constexpr int kGuard = 17;

// Widths that the tests walk through. Running without a gap to 67 gives a 16-lane loop all its
// remainders several times over (67 = 4 x 16 + 3) and takes a 64-lane loop just past one full
// vector. The large ones add many full steps with a remainder, such as 4001 = 62 x 64 + 33.
std::vector<int> widths()
{
    std::vector<int> w;
    for (int i = 1; i <= 67; ++i) {
        w.push_back(i);
    }
    for (int i : {255, 1000, 4001}) {
        w.push_back(i);
    }
    return w;
}

// Runs body once per target, with the dispatch re-chosen for it.
template <typename Body>
void forEachTarget(Body body)
{
    const std::vector<int64_t> targets = hwy::SupportedAndGeneratedTargets();
    // Without this check an empty list would let the test pass with nothing compared.
    ASSERT_FALSE(targets.empty());
    for (int64_t target : targets) {
        // The override holds for the whole process, so body has to call the qelPick functions
        // itself. A kernel looked up before the loop would not be looked up again for this target.
        hwy::SetSupportedTargetsForTest(target);
        // Adds the target name to each failure reported inside body, as the messages built there
        // name only sizes and kernels.
        SCOPED_TRACE(hwy::TargetName(target));
        body();
    }
    // Zero lifts the override, so later tests run under normal detection again. A fatal assertion
    // inside body returns from body alone, so the loop still visits the remaining targets and this
    // line is reached.
    hwy::SetSupportedTargetsForTest(0);
}

// Draws n values from the closed range lo to hi, so both ends can occur. The bounds are long long
// because the standard distribution is not defined for 8-bit types, and because one type then
// holds the int32 and the uint32 ranges. The caller keeps the range within T, since the cast would
// change anything outside it. The values depend on every draw made earlier from the same rng.
template <typename T>
std::vector<T> randomVector(std::mt19937& rng, size_t n, long long lo, long long hi)
{
    std::uniform_int_distribution<long long> dist(lo, hi);
    std::vector<T> v(n);
    for (auto& x : v) {
        x = static_cast<T>(dist(rng));
    }
    return v;
}

// Compares whole buffers, the elements before the start and the guards after the end included. The
// index reported therefore counts from the start of the allocation: with an offset of 2, element 5
// is output 3 of the kernel. The twin vector must be at least as long as ref. The failure added
// here is not fatal; callers wrap the call in ASSERT_TRUE to stop at the first difference instead
// of printing one for each size that follows.
template <typename T>
bool sameElements(const std::vector<T>& ref, const std::vector<T>& twin, const std::string& what)
{
    for (size_t i = 0; i < ref.size(); ++i) {
        if (ref[i] != twin[i]) {
            // The casts make 8-bit elements print as numbers, not as characters.
            ADD_FAILURE() << what << ": first difference at element " << i << ": reference "
                          << static_cast<long long>(ref[i]) << ", twin " << static_cast<long long>(twin[i]);
            return false;
        }
    }
    return true;
}

// Output buffers for the reference and the twin: an unaligned start, guard elements around.
template <typename T>
struct Outputs {
    // The order of these members matters: twin is initialised as a copy of ref, so ref has to be
    // constructed first. Both then hold the same filler, and an element that neither kernel writes
    // compares equal.
    std::vector<T> ref, twin;
    // Number of elements in front of the output. They are filled like the guards, so a write
    // before the start is noticed too, and an offset of 0 leaves no such margin.
    int off;
    Outputs(size_t n, int offset) : ref(n + offset + kGuard, T(0x5A)), twin(ref), off(offset) {}
    // First output element of the reference buffer; t() is the same position in the twin buffer,
    // so the two kernels get the same offset.
    T* r() { return ref.data() + off; }
    T* t() { return twin.data() + off; }
};

// Makes sure that there is something to compare: a missing twin, or a twin that is the reference
// itself, would make the equality checks below worthless. The tests call it before forEachTarget,
// so it looks at the choice made under normal detection.
template <typename Fn>
void requireTwin(const qelRowKernel<Fn>& k)
{
    ASSERT_NE(k.twin, nullptr);
    ASSERT_NE(k.twin, k.reference);
}

} // namespace

TEST(ResizeRowTwins, VerticalBlendsMatchTheReference)
{
    requireTwin(qelPickBlendRowsU8());
    requireTwin(qelPickBlendRowsU16());
    requireTwin(qelPickBlendRowsS16());
    // Each test has its own generator with a fixed seed, so its data does not depend on which
    // other tests run. The generator is not reset between targets, so each target sees different
    // data, and the data of a later target depends on how many came before it.
    std::mt19937 rng(1);
    forEachTarget([&] {
        for (int n : widths()) {
            // Moves the start through 0, 1 and 2 elements as the width grows, so neighbouring
            // widths run at different alignments. Sources and outputs share the offset.
            const int off = n % 3;
            for (int w : {0, 1, 127, 128, 255}) {
                const std::string what = "n=" + std::to_string(n) + " w=" + std::to_string(w);
                {
                    // 65280 is 255 x 256, the largest 8-bit sample in the scaled form these rows
                    // carry. The vector ends with the last element the kernel needs, so reading
                    // further leaves the allocation, which a memory checker can report.
                    const auto a = randomVector<uint16_t>(rng, n + off, 0, 65280);
                    const auto b = randomVector<uint16_t>(rng, n + off, 0, 65280);
                    Outputs<uint8_t> o(n, off);
                    qelPickBlendRowsU8().reference(a.data() + off, b.data() + off, o.r(), n, w);
                    qelPickBlendRowsU8().twin(a.data() + off, b.data() + off, o.t(), n, w);
                    ASSERT_TRUE(sameElements(o.ref, o.twin, "u8 " + what));
                }
                {
                    // The same scale for 16-bit samples: up to 65535 x 256 = 16776960, which needs
                    // 32-bit elements.
                    const auto a = randomVector<uint32_t>(rng, n + off, 0, 65535LL * 256);
                    const auto b = randomVector<uint32_t>(rng, n + off, 0, 65535LL * 256);
                    Outputs<uint16_t> o(n, off);
                    qelPickBlendRowsU16().reference(a.data() + off, b.data() + off, o.r(), n, w);
                    qelPickBlendRowsU16().twin(a.data() + off, b.data() + off, o.t(), n, w);
                    ASSERT_TRUE(sameElements(o.ref, o.twin, "u16 " + what));
                }
                {
                    // The extremes and exact halves as well as random values.
                    auto a = randomVector<int32_t>(rng, n + off, -32768LL * 256, 32767LL * 256);
                    auto b = randomVector<int32_t>(rng, n + off, -32768LL * 256, 32767LL * 256);
                    // Both rows start at the lowest value of the range, -8388608, so the first
                    // output sits at the negative end for every weight. Random data would hardly
                    // ever put both rows there together.
                    a[off] = b[off] = -32768 * 256;
                    // At width 1 the vectors end at index off, so writing off + 1 would run past
                    // them. The pair -128 and 128 is minus and plus one half at the scale of 256,
                    // where rounding of negative and positive values can differ.
                    if (n > 1) {
                        a[off + 1] = -128;
                        b[off + 1] = 128;
                    }
                    Outputs<int16_t> o(n, off);
                    qelPickBlendRowsS16().reference(a.data() + off, b.data() + off, o.r(), n, w);
                    qelPickBlendRowsS16().twin(a.data() + off, b.data() + off, o.t(), n, w);
                    ASSERT_TRUE(sameElements(o.ref, o.twin, "s16 " + what));
                }
            }
        }
    });
}

TEST(ResizeRowTwins, HorizontalPassesMatchTheReference)
{
    requireTwin(qelPickInterpRowHorzU8());
    requireTwin(qelPickInterpRowHorzU16());
    requireTwin(qelPickInterpRowHorzS16());
    requireTwin(qelPickSampleNearestRowU16());
    std::mt19937 rng(2);
    forEachTarget([&] {
        for (int dw : widths()) {
            // Reductions and enlargements of several ratios; the source row ends its allocation.
            for (int srcLen : {1, 2, 3, dw / 3 + 1, dw, dw + 5, 3 * dw + 1, 5 * dw + 2}) {
                // One allocation holds three runs of dw entries: the weights first, then the left
                // taps, then the right taps. The kernels take them in another order, x0, x1, wt.
                // The table comes from a null pool and goes back to a null pool once all channel
                // counts are done.
                uint16_t* table = qelBuildLinearResizeTable(nullptr, srcLen, dw);
                ASSERT_NE(table, nullptr);
                const uint16_t* wt = table;
                const uint16_t* x0 = table + dw;
                const uint16_t* x1 = table + 2 * dw;
                for (int ch : {1, 3, 4}) {
                    const std::string what =
                        "dw=" + std::to_string(dw) + " src=" + std::to_string(srcLen) + " ch=" + std::to_string(ch);
                    // The channel count takes part in the offset so that one width is tried at
                    // several starts: dw = 5 gives 2, 0 and 1 for 1, 3 and 4 channels.
                    const int off = (dw + ch) % 4;
                    // The taps count pixels, so the row holds srcLen x ch samples after the offset
                    // and nothing behind them. A twin that loads a full vector at the last tap has
                    // to keep within this length.
                    const size_t len = static_cast<size_t>(srcLen) * ch + off;
                    const size_t outLen = static_cast<size_t>(dw) * ch;
                    {
                        const auto s = randomVector<uint8_t>(rng, len, 0, 255);
                        Outputs<uint16_t> o(outLen, off);
                        qelPickInterpRowHorzU8().reference(s.data() + off, o.r(), dw, x0, x1, wt, 8, ch);
                        qelPickInterpRowHorzU8().twin(s.data() + off, o.t(), dw, x0, x1, wt, 8, ch);
                        ASSERT_TRUE(sameElements(o.ref, o.twin, "u8 " + what));
                    }
                    // The nearest kernel takes no channel count, so it is run on single-channel
                    // rows only.
                    if (ch == 1) {
                        const auto s = randomVector<uint16_t>(rng, len, 0, 65535);
                        Outputs<uint16_t> o(outLen, off);
                        qelPickSampleNearestRowU16().reference(s.data() + off, o.r(), dw, x0, x1, wt);
                        qelPickSampleNearestRowU16().twin(s.data() + off, o.t(), dw, x0, x1, wt);
                        ASSERT_TRUE(sameElements(o.ref, o.twin, "nearest u16 " + what));
                    }
                    {
                        const auto s = randomVector<uint16_t>(rng, len, 0, 65535);
                        Outputs<uint32_t> o(outLen, off);
                        qelPickInterpRowHorzU16().reference(s.data() + off, o.r(), dw, x0, x1, wt, 8, ch);
                        qelPickInterpRowHorzU16().twin(s.data() + off, o.t(), dw, x0, x1, wt, 8, ch);
                        ASSERT_TRUE(sameElements(o.ref, o.twin, "u16 " + what));
                    }
                    {
                        // The full signed range, both ends included, so differences between
                        // neighbouring taps can reach 65535 and no longer fit 16 signed bits.
                        const auto s = randomVector<int16_t>(rng, len, -32768, 32767);
                        Outputs<int32_t> o(outLen, off);
                        qelPickInterpRowHorzS16().reference(s.data() + off, o.r(), dw, x0, x1, wt, 8, ch);
                        qelPickInterpRowHorzS16().twin(s.data() + off, o.t(), dw, x0, x1, wt, 8, ch);
                        ASSERT_TRUE(sameElements(o.ref, o.twin, "s16 " + what));
                    }
                }
                qelMemPoolFree(nullptr, table);
            }
        }
        // Tables of no resize: taps anywhere in the row, in any order, the right one left of the
        // left one; the twins must not rely on the usual neighbouring taps.
        for (int dw : widths()) {
            // The 1 keeps the row from being empty, so srcLen - 1 is a valid upper bound for the
            // taps even at the smallest width. For dw = 1 the row has 2 samples, for dw = 7 it has
            // 4. The row stays shorter than most widths, so many taps fall on the same sample.
            const int srcLen = dw % 7 + 1 + dw / 2;
            // The two tap lists are drawn independently, so x1 can lie before x0, equal it or be
            // far from it. That rules out a twin that loads one block around x0 and expects to
            // find x1 in it.
            const auto x0 = randomVector<uint16_t>(rng, dw, 0, srcLen - 1);
            const auto x1 = randomVector<uint16_t>(rng, dw, 0, srcLen - 1);
            const auto wt = randomVector<uint16_t>(rng, dw, 0, 255);
            const auto s8 = randomVector<uint8_t>(rng, srcLen, 0, 255);
            // The source starts at the beginning of its vector and the output one element in, so
            // the two are not offset alike as they are in the loop above.
            Outputs<uint16_t> o(dw, 1);
            qelPickInterpRowHorzU8().reference(s8.data(), o.r(), dw, x0.data(), x1.data(), wt.data(), 8, 1);
            qelPickInterpRowHorzU8().twin(s8.data(), o.t(), dw, x0.data(), x1.data(), wt.data(), 8, 1);
            ASSERT_TRUE(sameElements(o.ref, o.twin, "u8 scattered taps dw=" + std::to_string(dw)));
            const auto s16 = randomVector<int16_t>(rng, srcLen, -32768, 32767);
            Outputs<int32_t> os(dw, 1);
            qelPickInterpRowHorzS16().reference(s16.data(), os.r(), dw, x0.data(), x1.data(), wt.data(), 8, 1);
            qelPickInterpRowHorzS16().twin(s16.data(), os.t(), dw, x0.data(), x1.data(), wt.data(), 8, 1);
            ASSERT_TRUE(sameElements(os.ref, os.twin, "s16 scattered taps dw=" + std::to_string(dw)));
        }
    });
}

TEST(ResizeRowTwins, ReductionsMatchTheReference)
{
    requireTwin(qelPickDownscale2xRowU8());
    requireTwin(qelPickDownscale2xRowU16());
    requireTwin(qelPickDownscale2xRowS16());
    requireTwin(qelPickDownscale4xCentreRowU8());
    requireTwin(qelPickDownscale4xMeanRowU8());
    std::mt19937 rng(3);
    forEachTarget([&] {
        for (int dw : widths()) {
            for (int ch : {1, 2, 3, 4}) {
                const std::string what = "dw=" + std::to_string(dw) + " ch=" + std::to_string(ch);
                const int off = (dw + ch) % 3;
                const size_t outLen = static_cast<size_t>(dw) * ch;
                {
                    // Two rows at an odd stride; the second ends the allocation.
                    const long row = 2L * dw * ch;
                    // The row length is even, so adding 3 makes the stride odd and the second row
                    // starts at another alignment than the first. For dw = 5 and ch = 3 a row has
                    // 30 samples, the stride is 33, and the second row ends 63 samples after the
                    // start.
                    const long stride = row + 3;
                    const auto s8 = randomVector<uint8_t>(rng, off + stride + row, 0, 255);
                    Outputs<uint8_t> o(outLen, off);
                    const uint8_t* a = s8.data() + off;
                    qelPickDownscale2xRowU8().reference(a, a + stride, o.r(), dw, ch);
                    qelPickDownscale2xRowU8().twin(a, a + stride, o.t(), dw, ch);
                    ASSERT_TRUE(sameElements(o.ref, o.twin, "2x u8 " + what));

                    const auto s16 = randomVector<uint16_t>(rng, off + stride + row, 0, 65535);
                    Outputs<uint16_t> o16(outLen, off);
                    const uint16_t* b = s16.data() + off;
                    // The stride counts elements here, not bytes: b + stride moves by stride
                    // 16-bit samples.
                    qelPickDownscale2xRowU16().reference(b, b + stride, o16.r(), dw, ch);
                    qelPickDownscale2xRowU16().twin(b, b + stride, o16.t(), dw, ch);
                    ASSERT_TRUE(sameElements(o16.ref, o16.twin, "2x u16 " + what));

                    const auto ss = randomVector<int16_t>(rng, off + stride + row, -32768, 32767);
                    Outputs<int16_t> os(outLen, off);
                    const int16_t* c = ss.data() + off;
                    qelPickDownscale2xRowS16().reference(c, c + stride, os.r(), dw, ch);
                    qelPickDownscale2xRowS16().twin(c, c + stride, os.t(), dw, ch);
                    ASSERT_TRUE(sameElements(os.ref, os.twin, "2x s16 " + what));
                }
                {
                    const long row = 4L * dw * ch;
                    const long stride = row + 5;
                    // Room for four source rows, three strides plus one bare row, so the last row
                    // has no padding behind it.
                    const auto s = randomVector<uint8_t>(rng, off + 3 * stride + row, 0, 255);
                    const uint8_t* a = s.data() + off;
                    // The rounding term is an argument of this kernel, so both values are
                    // compared, each in a fresh pair of buffers. A result left over from the first
                    // value could otherwise hide an element that the second run failed to write.
                    for (int rounding : {0, 2}) {
                        Outputs<uint8_t> o(outLen, off);
                        // Of the four source rows only the middle two, rows 1 and 2, are handed
                        // over. The mean kernel below gets the first row and the stride and finds
                        // the other three by itself.
                        qelPickDownscale4xCentreRowU8().reference(a + stride, a + 2 * stride, o.r(), dw, ch, rounding);
                        qelPickDownscale4xCentreRowU8().twin(a + stride, a + 2 * stride, o.t(), dw, ch, rounding);
                        ASSERT_TRUE(sameElements(o.ref, o.twin, "4x centre " + what));
                    }
                    Outputs<uint8_t> o(outLen, off);
                    qelPickDownscale4xMeanRowU8().reference(a, static_cast<int>(stride), o.r(), dw, ch);
                    qelPickDownscale4xMeanRowU8().twin(a, static_cast<int>(stride), o.t(), dw, ch);
                    ASSERT_TRUE(sameElements(o.ref, o.twin, "4x mean " + what));
                }
            }
        }
    });
}

// The reduction twins pick their first aligned step from the source address: every start
// within a cache line, with row strides that keep or break the alignment of the next rows.
TEST(ResizeRowTwins, ReductionsMatchTheReferenceFromEveryStartInALine)
{
    std::mt19937 rng(9);
    forEachTarget([&] {
        for (int start = 0; start < 64; ++start) {
            // Widths at or just past multiples of 32, so that after the aligned steps there is
            // nothing, one or a few outputs left, and the remainder shifts with the start.
            for (int dw : {33, 64, 65, 97, 130}) {
                for (int ch : {1, 2}) {
                    const std::string what =
                        "start=" + std::to_string(start) + " dw=" + std::to_string(dw) + " ch=" + std::to_string(ch);
                    // Even starts round the row up to the next multiple of 64, so all rows share
                    // the alignment of the first: 132 bytes become 192, and 256 become 320. Odd
                    // starts add 5 to a multiple of 4, which gives an odd stride, such as 137, and
                    // each next row then sits at another offset in its line.
                    const long stride = 4L * dw * ch + (start % 2 == 0 ? 64 - (4L * dw * ch) % 64 : 5);
                    // The first 64 bytes pay for moving up to a line boundary, at most 63, and
                    // start for the shift after it. Four full strides follow.
                    const auto s = randomVector<uint8_t>(rng, 64 + start + 4 * stride, 0, 255);
                    // Rounds the address up to a multiple of 64. With a remainder of 16 it moves
                    // on by 48; the outer modulo turns the 64 that a remainder of 0 would give
                    // into 0. The vector alone does not promise this alignment, and without it
                    // start would not be the true offset in the line.
                    const uint8_t* line = s.data() + (64 - reinterpret_cast<uintptr_t>(s.data()) % 64) % 64;
                    const uint8_t* a = line + start;
                    const size_t outLen = static_cast<size_t>(dw) * ch;
                    // Taking the output offset modulo 7, which does not divide 64, varies the
                    // pairing of source and destination alignment along the loop.
                    Outputs<uint8_t> half(outLen, start % 7);
                    // The stride is laid out for four samples per output and the 2x kernel needs
                    // two, so both kernels can share one source.
                    qelPickDownscale2xRowU8().reference(a, a + stride, half.r(), dw, ch);
                    qelPickDownscale2xRowU8().twin(a, a + stride, half.t(), dw, ch);
                    ASSERT_TRUE(sameElements(half.ref, half.twin, "2x " + what));
                    Outputs<uint8_t> quarter(outLen, start % 7);
                    qelPickDownscale4xMeanRowU8().reference(a, static_cast<int>(stride), quarter.r(), dw, ch);
                    qelPickDownscale4xMeanRowU8().twin(a, static_cast<int>(stride), quarter.t(), dw, ch);
                    ASSERT_TRUE(sameElements(quarter.ref, quarter.twin, "4x mean " + what));
                }
            }
        }
    });
}

TEST(ResizeRowTwins, EnlargementRowsMatchTheReference)
{
    requireTwin(qelPickUpscale2xCascadeRowU8());
    requireTwin(qelPickUpscale2xCascadeRowU16());
    requireTwin(qelPickUpscale2xEdgeRowU8());
    requireTwin(qelPickUpscale2xBlendRowU8());
    requireTwin(qelPickUpscale2xBlendRowStreamU8());
    requireTwin(qelPickUpscale2xChromaAcrossRowU8());
    requireTwin(qelPickUpscale2xChromaDownRowU8());
    requireTwin(qelPickUpscale2xChromaDownRowStreamU8());
    requireTwin(qelPickSplitPairChannelU8());
    requireTwin(qelPickMergePairChannelU8());
    std::mt19937 rng(4);
    forEachTarget([&] {
        for (int sw : widths()) {
            for (int ch : {1, 3}) {
                const std::string what = "sw=" + std::to_string(sw) + " ch=" + std::to_string(ch);
                const int off = (sw + ch) % 3;
                const size_t len = static_cast<size_t>(sw) * ch;
                const size_t outLen = 2 * len;
                {
                    const auto p = randomVector<uint8_t>(rng, off + len, 0, 255);
                    const auto q = randomVector<uint8_t>(rng, off + len, 0, 255);
                    Outputs<uint8_t> o(outLen, off);
                    qelPickUpscale2xCascadeRowU8().reference(p.data() + off, q.data() + off, o.r(), sw, ch);
                    qelPickUpscale2xCascadeRowU8().twin(p.data() + off, q.data() + off, o.t(), sw, ch);
                    ASSERT_TRUE(sameElements(o.ref, o.twin, "cascade u8 " + what));
                    // This enlarged row is also the near input of the blends below. They read
                    // e.r() for the reference and for the twin, so a difference found there comes
                    // from the blend and not from this step.
                    Outputs<uint8_t> e(outLen, off);
                    qelPickUpscale2xEdgeRowU8().reference(p.data() + off, e.r(), sw, ch);
                    qelPickUpscale2xEdgeRowU8().twin(p.data() + off, e.t(), sw, ch);
                    ASSERT_TRUE(sameElements(e.ref, e.twin, "edge u8 " + what));
                    // The vertical blend of two enlarged rows, stored plainly and streamed; a
                    // start at every offset in a cache line moves the streamed part.
                    for (int start : {off, 1 + static_cast<int>(len % 64)}) {
                        const auto far = randomVector<uint8_t>(rng, outLen, 0, 255);
                        // The plain and the streaming kernel have the same type, so one loop
                        // checks both. The list is built inside body, after the target has been
                        // set, so both are looked up for the current target.
                        for (const auto* pick : {&qelPickUpscale2xBlendRowU8(), &qelPickUpscale2xBlendRowStreamU8()}) {
                            Outputs<uint8_t> b(len, start);
                            pick->reference(e.r(), far.data(), b.r(), static_cast<int>(len));
                            pick->twin(e.r(), far.data(), b.t(), static_cast<int>(len));
                            ASSERT_TRUE(sameElements(b.ref, b.twin, "blend u8 " + what + " start=" + std::to_string(start)));
                        }
                    }
                    if (ch == 1) {
                        // c says which byte of each pair is read or written, so both positions are
                        // tried.
                        for (int c = 0; c < 2; ++c) {
                            // sw pairs in, one channel out; and back into pairs that hold other bytes.
                            const auto pairs = randomVector<uint8_t>(rng, off + 2 * len, 0, 255);
                            Outputs<uint8_t> split(len, off);
                            qelPickSplitPairChannelU8().reference(pairs.data() + off, split.r(), sw, c);
                            qelPickSplitPairChannelU8().twin(pairs.data() + off, split.t(), sw, c);
                            ASSERT_TRUE(sameElements(split.ref, split.twin, "split " + what));
                            Outputs<uint8_t> merged(2 * len, off);
                            // Replaces the constant filler with random bytes, the same in both
                            // buffers. Merging writes one channel and has to leave the other as it
                            // was. With a constant filler, a twin that stores whole vectors and
                            // puts the other channel back in the wrong order would go unnoticed.
                            merged.twin = merged.ref = randomVector<uint8_t>(rng, merged.ref.size(), 0, 255);
                            qelPickMergePairChannelU8().reference(p.data() + off, merged.r(), sw, c);
                            qelPickMergePairChannelU8().twin(p.data() + off, merged.t(), sw, c);
                            ASSERT_TRUE(sameElements(merged.ref, merged.twin, "merge " + what));
                        }
                        // sw interleaved pairs: the sums across, then the pass down over two
                        // rows of sums (all of 4 x 255 reaches the 16-bit limit of none).
                        const auto pairs = randomVector<uint8_t>(rng, off + 2 * len, 0, 255);
                        // sw pairs are 2 x sw samples and the row doubles across, which gives 4 x
                        // sw sums. They are 16 bits wide, as a sum can go past 255.
                        Outputs<uint16_t> across(4 * len, off);
                        qelPickUpscale2xChromaAcrossRowU8().reference(pairs.data() + off, across.r(), sw);
                        qelPickUpscale2xChromaAcrossRowU8().twin(pairs.data() + off, across.t(), sw);
                        ASSERT_TRUE(sameElements(across.ref, across.twin, "chroma across " + what));
                        // The second row of sums is random within 0 to 1020. The first is the real
                        // result of the pass across, taken from the reference so that both kernels
                        // below start from equal input.
                        const auto far = randomVector<uint16_t>(rng, 4 * len, 0, 4 * 255);
                        for (int start : {off, 1 + static_cast<int>(len % 64)}) {
                            for (const auto* pick :
                                 {&qelPickUpscale2xChromaDownRowU8(), &qelPickUpscale2xChromaDownRowStreamU8()}) {
                                Outputs<uint8_t> down(4 * len, start);
                                pick->reference(across.r(), far.data(), down.r(), static_cast<int>(4 * len));
                                pick->twin(across.r(), far.data(), down.t(), static_cast<int>(4 * len));
                                ASSERT_TRUE(sameElements(down.ref, down.twin,
                                                         "chroma down " + what + " start=" + std::to_string(start)));
                            }
                        }
                    }
                }
                {
                    const auto p = randomVector<uint16_t>(rng, off + len, 0, 65535);
                    const auto q = randomVector<uint16_t>(rng, off + len, 0, 65535);
                    Outputs<uint16_t> o(outLen, off);
                    qelPickUpscale2xCascadeRowU16().reference(p.data() + off, q.data() + off, o.r(), sw, ch);
                    qelPickUpscale2xCascadeRowU16().twin(p.data() + off, q.data() + off, o.t(), sw, ch);
                    ASSERT_TRUE(sameElements(o.ref, o.twin, "cascade u16 " + what));
                }
            }
        }
    });
}

TEST(ResizeRowTwins, AreaRowsMatchTheReference)
{
    requireTwin(qelPickSumColumnsU8());
    requireTwin(qelPickAreaBlockMeanRowU8());
    std::mt19937 rng(5);
    forEachTarget([&] {
        for (int n : widths()) {
            const int off = n % 3;
            for (int rows : {1, 2, 4, 9}) {
                const int stride = n + 3;
                // The last row stops after n bytes instead of running on to the full stride. For
                // one row the stride plays no part and the vector is just off + n long.
                const auto src = randomVector<uint8_t>(rng, off + static_cast<size_t>(rows - 1) * stride + n, 0, 255);
                Outputs<uint32_t> sums(n, off);
                qelPickSumColumnsU8().reference(src.data() + off, stride, rows, sums.r(), n);
                qelPickSumColumnsU8().twin(src.data() + off, stride, rows, sums.t(), n);
                ASSERT_TRUE(sameElements(sums.ref, sums.twin,
                                         "column sums n=" + std::to_string(n) + " rows=" + std::to_string(rows)));
            }
            for (int bw : {1, 2, 3, 4, 5}) {
                for (int bh : {1, 2, 4, 7}) {
                    // Stands in for the output of the column summing: bh rows of bytes add up to
                    // at most 255 x bh, for example 1785 for 7 rows. The height reaches the kernel
                    // only through this range and the scale.
                    const auto cols = randomVector<uint32_t>(rng, off + static_cast<size_t>(n) * bw, 0, 255LL * bh);
                    // Block sizes such as 3 x 4 give a scale of 1/12, which a float cannot hold
                    // exactly. The twin has to multiply and round just as the reference does to
                    // give the same byte.
                    const float scale = 1.0f / static_cast<float>(bw * bh);
                    Outputs<uint8_t> o(n, off);
                    qelPickAreaBlockMeanRowU8().reference(cols.data() + off, o.r(), n, bw, scale);
                    qelPickAreaBlockMeanRowU8().twin(cols.data() + off, o.t(), n, bw, scale);
                    ASSERT_TRUE(sameElements(o.ref, o.twin,
                                             "block mean n=" + std::to_string(n) + " bw=" + std::to_string(bw) +
                                                 " bh=" + std::to_string(bh)));
                }
            }
        }
    });
}

TEST(ResizeRowTwins, FourColumnAreaBoxesMatchTheReference)
{
    requireTwin(qelPickAreaBox4RowU8());
    std::mt19937 rng(15);
    forEachTarget([&] {
        for (int n : widths()) {
            const int off = n % 3;
            // Power-of-two areas up to 64 rows take 16-bit block sums (on x86 2, 4 and 8 rows by
            // row pairs), other heights up to 128 rows 16-bit pair sums (all 255 reaches both
            // limits); 129 rows take the reference.
            for (int rows : {1, 2, 3, 4, 6, 7, 8, 64, 65, 128, 129}) {
                const int stride = 4 * n + 5;
                const size_t len = off + static_cast<size_t>(rows - 1) * stride + 4 * n;
                // Random bytes average about half the range and stay far below the 16-bit limits.
                // Only the run with every byte at 255 would show a sum that wraps.
                for (bool saturated : {false, true}) {
                    const auto src = saturated ? std::vector<uint8_t>(len, 255) : randomVector<uint8_t>(rng, len, 0, 255);
                    const float scale = 1.0f / static_cast<float>(4 * rows);
                    Outputs<uint8_t> o(n, off);
                    qelPickAreaBox4RowU8().reference(src.data() + off, stride, rows, o.r(), n, scale);
                    qelPickAreaBox4RowU8().twin(src.data() + off, stride, rows, o.t(), n, scale);
                    ASSERT_TRUE(sameElements(o.ref, o.twin,
                                             "box4 n=" + std::to_string(n) + " rows=" + std::to_string(rows)));
                }
            }
        }
    });
}

TEST(ResizeRowTwins, FourColumnAreaBoxBandsMatchTheReference)
{
    requireTwin(qelPickAreaBox4RowsU8());
    std::mt19937 rng(21);
    forEachTarget([&] {
        for (int n : widths()) {
            const int off = n % 3;
            // Rows 4 and 2, 8 take the one-loop band on x86, 1 and 3 the row kernel per row. The
            // destination rows are apart by an odd gap that must stay untouched.
            for (int rows : {1, 2, 3, 4, 8}) {
                for (int outRows : {1, 3}) {
                    const int stride = 4 * n + 5;
                    const int outStride = n + 3;
                    // The band uses rows x outRows source rows in sequence, without overlap. For n
                    // = 10, rows = 4 and outRows = 3 that is 12 rows at stride 45, so 11 x 45 + 40
                    // = 535 bytes after the offset.
                    const size_t len = off + static_cast<size_t>(rows * outRows - 1) * stride + 4 * n;
                    const auto src = randomVector<uint8_t>(rng, len, 0, 255);
                    const float scale = 1.0f / static_cast<float>(4 * rows);
                    // The output spans all destination rows with the gaps between them. For n = 10
                    // and 3 rows it has 2 x 13 + 10 = 36 elements. The gaps keep the filler and
                    // are compared with the rest, so a store that runs over the end of any row is
                    // seen and not only one after the last.
                    Outputs<uint8_t> o(static_cast<size_t>(outRows - 1) * outStride + n, off);
                    qelPickAreaBox4RowsU8().reference(src.data() + off, stride, rows, o.r(), outStride, n, outRows,
                                                      scale);
                    qelPickAreaBox4RowsU8().twin(src.data() + off, stride, rows, o.t(), outStride, n, outRows, scale);
                    ASSERT_TRUE(sameElements(o.ref, o.twin,
                                             "box4 band n=" + std::to_string(n) + " rows=" + std::to_string(rows) +
                                                 " outRows=" + std::to_string(outRows)));
                }
            }
        }
    });
}

TEST(ResizeRowTwins, FractionalAreaRowsMatchTheReferenceBitForBit)
{
    requireTwin(qelPickAreaTapsRowU8());
    requireTwin(qelPickAreaAccumulateRowF32());
    requireTwin(qelPickAreaStoreRowF32());
    std::mt19937 rng(16);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Compares the bytes of the floats and not their values: 0.0 and -0.0 count as different, and
    // equal NaN patterns count as equal. A twin that adds in another order and rounds differently
    // in the last bit fails.
    auto sameBits = [](const float* a, const float* b, int n) { return std::memcmp(a, b, sizeof(float) * n) == 0; };
    forEachTarget([&] {
        for (int n : widths()) {
            const int off = n % 3;
            // Increasing first columns 0 to 4 apart (the vector blocks) and some far apart or
            // decreasing (the scalar blocks); taps run past the row end at the right.
            for (int taps : {1, 3, 4, 6}) {
                std::vector<int32_t> first(n);
                int at = static_cast<int>(rng() % 3);
                for (int dx = 0; dx < n; ++dx) {
                    // One step in 16 jumps by 9 and the others move by 0 to 4. One column in 32
                    // ignores its step and goes back by 3, stopping at 0 because a negative column
                    // would lie before the row.
                    const int step = rng() % 16 == 0 ? 9 : static_cast<int>(rng() % 5);
                    at = rng() % 32 == 0 ? std::max(0, at - 3) : at + step;
                    first[dx] = at;
                }
                // Leaves the last output between 1 and taps + 1 source columns. With 4 taps and
                // the lowest draw only its first tap is inside the row, so the kernels have to use
                // srcW and not read the other three.
                const int srcW = first[n - 1] + 1 + static_cast<int>(rng() % (taps + 1));
                const auto bytes = randomVector<uint8_t>(rng, off + srcW, 0, 255);
                std::vector<float> weights(static_cast<size_t>(taps) * n);
                for (auto& w : weights) {
                    // A quarter of the weights are exactly zero, as for taps that take no part;
                    // the rest are spread between 0 and 1.
                    w = rng() % 4 == 0 ? 0.0f : unit(rng);
                }
                // Plain float vectors instead of Outputs, because these results are compared by
                // their bits. The filler -1 cannot come from bytes and weights that are all
                // non-negative, so an output left unwritten stands out.
                std::vector<float> hr(n + kGuard, -1.0f), ht(hr);
                qelPickAreaTapsRowU8().reference(bytes.data() + off, srcW, hr.data(), n, first.data(), weights.data(),
                                                 taps);
                qelPickAreaTapsRowU8().twin(bytes.data() + off, srcW, ht.data(), n, first.data(), weights.data(), taps);
                ASSERT_TRUE(sameBits(hr.data(), ht.data(), n + kGuard)) << "taps n=" << n << " taps=" << taps;
            }
            std::vector<float> h(off + n), acc(off + n + kGuard);
            for (int i = 0; i < off + n; ++i) {
                h[i] = 255.0f * unit(rng);
                acc[i] = 255.0f * unit(rng);
            }
            for (int assign : {0, 1}) {
                // The kernel works on the accumulator in place, so the reference and the twin each
                // get their own copy, and each value of assign starts again from the same row. The
                // comparison covers the whole copies, with the elements before off and the guards.
                std::vector<float> ar(acc), at(acc);
                const float beta = unit(rng);
                qelPickAreaAccumulateRowF32().reference(h.data() + off, ar.data() + off, n, beta, assign);
                qelPickAreaAccumulateRowF32().twin(h.data() + off, at.data() + off, n, beta, assign);
                ASSERT_TRUE(sameBits(ar.data(), at.data(), static_cast<int>(ar.size()))) << "accumulate n=" << n;
            }
            // Means at and beside the rounding edges: k + 0.5 - ulp, k + 0.5, and the ends.
            std::vector<float> means(off + n);
            for (int i = 0; i < off + n; ++i) {
                const float k = static_cast<float>(rng() % 256);
                const int kind = static_cast<int>(rng() % 4);
                // Half of the values sit on a rounding edge. For k = 7 they are 7.5 and the
                // largest float below it, where adding a half and cutting off could round up by
                // mistake if the sum itself rounds. The other half are spread from 0 to 256.
                means[i] = kind == 0 ? std::nextafter(k + 0.5f, 0.0f) : kind == 1 ? k + 0.5f : 256.0f * unit(rng);
            }
            // Placed at the first output so that each width tests a value just under the last
            // edge, 255.5, whatever the draws gave.
            means[off] = 255.49f;
            Outputs<uint8_t> o(n, off);
            qelPickAreaStoreRowF32().reference(means.data() + off, o.r(), n);
            qelPickAreaStoreRowF32().twin(means.data() + off, o.t(), n);
            ASSERT_TRUE(sameElements(o.ref, o.twin, "store n=" + std::to_string(n)));
        }
    });
}

TEST(ResizeRowTwins, AreaEnlargementRowsMatchTheReference)
{
    requireTwin(qelPickAreaInterpRowU8());
    requireTwin(qelPickAreaBlendRowsU8());
    std::mt19937 rng(17);
    forEachTarget([&] {
        for (int n : widths()) {
            const int off = n % 3;
            // Columns 0 or 1 apart (enlarging), 2 to 6 apart (shrinking across while enlarging
            // down) and now and then 20 apart (the scalar blocks); the last few columns past
            // interpCount copy one sample, and the row ends right after the last one named.
            for (int spread : {1, 6}) {
                std::vector<int32_t> xofs(n);
                int at = static_cast<int>(rng() % 3);
                for (int dx = 0; dx < n; ++dx) {
                    // The offsets never decrease, so the last one is the largest, and the row
                    // length below can be taken from it alone.
                    at += rng() % 40 == 0 ? 20 : static_cast<int>(rng() % (spread + 1));
                    xofs[dx] = at;
                }
                // Leaves 0 to 3 columns at the end that are copied instead of interpolated. For n
                // = 1 or 2 the difference can be negative, so it is held at 0, and then every
                // column is a copy.
                const int interpCount = std::max(0, n - static_cast<int>(rng() % 4));
                // The last offset and its right neighbour are the last two bytes, so a twin that
                // loads more than the pair at the row end reads past the allocation.
                const int srcW = xofs[n - 1] + 2;
                const auto bytes = randomVector<uint8_t>(rng, off + srcW, 0, 255);
                const bool full = rng() % 2 == 0; // any int16 or the coefficients 0..2048
                // Two coefficients per output column. The full int16 range checks that signs and
                // large products are carried as in the reference, beyond what 0 to 2048 would
                // show.
                const auto alpha = randomVector<int16_t>(rng, 2 * n, full ? -32768 : 0, full ? 32767 : 2048);
                Outputs<int32_t> o(n, off);
                qelPickAreaInterpRowU8().reference(bytes.data() + off, srcW, o.r(), n, xofs.data(), alpha.data(),
                                                   interpCount);
                qelPickAreaInterpRowU8().twin(bytes.data() + off, srcW, o.t(), n, xofs.data(), alpha.data(),
                                              interpCount);
                ASSERT_TRUE(sameElements(o.ref, o.twin, "interp n=" + std::to_string(n)));
            }
            // Rows as the pass gives them (up to 255 x 2049) and any int32; weights up to 2048
            // and any u32, whose products wrap and whose results pass 255.
            for (bool wide : {false, true}) {
                // 255 x 2049 = 522495 bounds the normal rows. The wide run takes the limits of
                // int32, which the long long bounds of randomVector can hold without overflow.
                const auto r0 = randomVector<int32_t>(rng, off + n, wide ? INT32_MIN : 0, wide ? INT32_MAX : 255 * 2049);
                const auto r1 = randomVector<int32_t>(rng, off + n, wide ? INT32_MIN : 0, wide ? INT32_MAX : 255 * 2049);
                // The two weights are drawn separately and need not add up to 2048, so a twin may
                // not work out one from the other.
                const auto b = randomVector<uint32_t>(rng, 2, 0, wide ? UINT32_MAX : 2048);
                Outputs<uint8_t> o(n, off);
                qelPickAreaBlendRowsU8().reference(r0.data() + off, r1.data() + off, o.r(), n, b[0], b[1]);
                qelPickAreaBlendRowsU8().twin(r0.data() + off, r1.data() + off, o.t(), n, b[0], b[1]);
                ASSERT_TRUE(sameElements(o.ref, o.twin, "blend n=" + std::to_string(n)));
            }
        }
    });
}

TEST(ResizeRowTwins, VerticalFirstRowsGiveTheBytesOfTheCachedPath)
{
    requireTwin(qelPickBlendSourceRowsU8());
    requireTwin(qelPickInterpRowHorzRoundU8());
    requireTwin(qelPickInterpRowHorzRoundU8C3());
    std::mt19937 rng(6);
    forEachTarget([&] {
        for (int ch : {1, 3}) {
            // Both kernels have the same type, so the reference binds to either one without a
            // copy. The choice is made inside body so that it is looked up for the target in
            // force.
            const auto& across = ch == 1 ? qelPickInterpRowHorzRoundU8() : qelPickInterpRowHorzRoundU8C3();
            for (int dw : widths()) {
                // For dw = 9 these are 1, 2, 9, 19, 28, 29 and 55 source pixels: enlargements,
                // equal size, and reductions from about two to just over six. The multiplication
                // by 25 comes before the division by 9 so that the ratio survives integer
                // arithmetic.
                for (int srcLen : {1, 2, dw, 2 * dw + 1, dw * 25 / 9 + 3, 3 * dw + 2, 6 * dw + 1}) {
                    uint16_t* table = qelBuildLinearResizeTable(nullptr, srcLen, dw);
                    ASSERT_NE(table, nullptr);
                    const uint16_t* wt = table;
                    const uint16_t* x0 = table + dw;
                    const uint16_t* x1 = table + 2 * dw;
                    const int off = dw % 3;
                    // The vertical step works on samples and does not care about channels, so it
                    // gets srcLen x ch values. The step across gets dw in pixels, as its taps
                    // count pixels.
                    const int values = srcLen * ch;
                    const int outs = dw * ch;
                    const auto a = randomVector<uint8_t>(rng, off + values, 0, 255);
                    const auto b = randomVector<uint8_t>(rng, off + values, 0, 255);
                    for (int wy : {0, 1, 128, 255}) {
                        const std::string what = "ch=" + std::to_string(ch) + " dw=" + std::to_string(dw) +
                                                 " src=" + std::to_string(srcLen) + " wy=" + std::to_string(wy);
                        // The cached path: both rows across, then the vertical blend.
                        std::vector<uint16_t> h0(outs), h1(outs);
                        // This path goes across in each source row and then blends the two
                        // results, while the other blends the source rows first and goes across
                        // once. Both have to end in the same bytes, so neither may lose precision
                        // in between that the other keeps.
                        qelInterpRowHorzU8(a.data() + off, h0.data(), dw, x0, x1, wt, 8, ch);
                        qelInterpRowHorzU8(b.data() + off, h1.data(), dw, x0, x1, wt, 8, ch);
                        Outputs<uint8_t> cached(outs, off);
                        qelBlendRowsU8(h0.data(), h1.data(), cached.r(), outs, wy);
                        // Rows first, by the reference and by the twins.
                        Outputs<uint16_t> v(values, off);
                        qelPickBlendSourceRowsU8().reference(a.data() + off, b.data() + off, v.r(), values, wy);
                        qelPickBlendSourceRowsU8().twin(a.data() + off, b.data() + off, v.t(), values, wy);
                        ASSERT_TRUE(sameElements(v.ref, v.twin, "source rows " + what));
                        Outputs<uint8_t> o(outs, off);
                        // Both kernels read the blended row of the reference. The check above has
                        // already shown the twin's row to be equal, so a difference found here
                        // belongs to the step across.
                        across.reference(v.r(), o.r(), dw, x0, x1, wt);
                        across.twin(v.r(), o.t(), dw, x0, x1, wt);
                        ASSERT_TRUE(sameElements(o.ref, o.twin, "across " + what));
                        // Closes the chain: the cached path equals the reference of the rows-first
                        // path, which equals its twin, so a caller can go from one path to the
                        // other without a change in the image. Both buffers use the same length,
                        // offset and filler, so comparing them whole is valid.
                        ASSERT_TRUE(sameElements(cached.ref, o.ref, "cached against rows first " + what));
                    }
                    qelMemPoolFree(nullptr, table);
                }
            }
        }
    });
}
