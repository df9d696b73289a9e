// The vector twins of the box blur row kernels against the scalar kernels on every Highway target
// compiled in and supported here: random rows and random running sums, every width from 1 to 67
// and a few large ones, radii from 1 to 5 and 16, odd strides, unaligned starts, guard elements
// after every output. The float twins must give the same bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <tuple>
#include <vector>

#include "hwy/targets.h"
#include "imgproc/qel_boxblurV1.h"
#include "qelBase/qel_boxblur.h"
#include "support/test_image.h"

namespace {

// The run up to 67 goes past a full 64-byte vector of uint8_t, so it covers widths shorter than a
// vector, exact multiples and the leftovers after one.
std::vector<int> widths()
{
    std::vector<int> w;
    for (int i = 1; i <= 67; ++i) {
        w.push_back(i);
    }
    for (int i : {255, 256, 1001, 4000}) {
        w.push_back(i);
    }
    return w;
}

// Limits Highway's dispatch to one target at a time while body runs. The target list is taken
// once, before the first restriction, so the loop does not shrink as it goes. A failed ASSERT
// inside a lambda body returns from that lambda only: the other targets still run and the final
// call with 0 restores normal detection.
template <typename Body>
void forEachTarget(Body body)
{
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        body();
    }
    hwy::SetSupportedTargetsForTest(0);
}

// Buffers of T with `offset` elements before the data (an unaligned start) and 8 guard
// elements after it; random bytes everywhere.
template <typename T>
struct Buf {
    Buf(size_t n, int offset, std::mt19937& rng) : offset(offset), storage(n + offset + 8)
    {
        auto* b = reinterpret_cast<uint8_t*>(storage.data());
        for (size_t i = 0; i < storage.size() * sizeof(T); ++i) {
            b[i] = static_cast<uint8_t>(rng() >> 24);
        }
    }
    // Computed from the object's own storage on each call, so a copied Buf addresses its own
    // elements, at the same offset from the start. The tests rely on this when they copy the
    // reference buffer for the twin.
    T* data() { return storage.data() + offset; }
    // Compares bytes over the whole storage, so a write into the lead-in or the guards fails too.
    // For floats this is stricter than ==: 0.0f and -0.0f differ, while identical NaN patterns
    // match.
    bool operator==(const Buf& o) const
    {
        return std::memcmp(storage.data(), o.storage.data(), storage.size() * sizeof(T)) == 0;
    }
    int offset;
    std::vector<T> storage;
};

// Float rows without NaNs (their payloads are not what is compared): values in [-1000, 1000).
void floatRow(Buf<float>& b, std::mt19937& rng)
{
    std::uniform_real_distribution<float> u(-1000.0f, 1000.0f);
    // Also overwrites the lead-in and guard elements, so call it before copying the buffer for the
    // twin; otherwise the two would differ outside the data.
    for (auto& v : b.storage) {
        v = u(rng);
    }
}

// Runs each scalar kernel and its twin on equal copies and compares after every step. The move
// step continues from the sums left by the add step, and because add has been asserted equal by
// then, a move failure belongs to move. The output kernels get sums of their own, once random and
// once built from rows.
template <typename T>
void integerParity(void (*addRef)(uint32_t*, const T*, int, int), void (*addVec)(uint32_t*, const T*, int, int),
                   void (*moveRef)(uint32_t*, const T*, const T*, int, int),
                   void (*moveVec)(uint32_t*, const T*, const T*, int, int),
                   void (*outRef)(const uint32_t*, T*, int, int, uint32_t),
                   void (*outVec)(const uint32_t*, T*, int, int, uint32_t))
{
    forEachTarget([&] {
        std::mt19937 rng(22);
        for (int w : widths()) {
            // No radius is skipped for narrow rows, unlike in the float tests: w = 1 with r = 16
            // is run too, so both integer kernels must cope with a radius larger than the row.
            for (int r : {1, 2, 3, 5, 16}) {
                // Starts vary from 0 to 3 elements with width and radius, and in, out and the
                // destination get different ones, so the kernels cannot count on their pointers
                // sharing an alignment.
                const int off = (w + r) % 4;
                // Running sums need w + 2r + 1 words: w = 5 and r = 2 give 10. Anything written
                // beyond that lands in the guards.
                const size_t sl = static_cast<size_t>(w) + 2 * r + 1;
                Buf<T> in(w, off, rng), out(w, (off + 1) % 4, rng);
                Buf<uint32_t> sRef(sl, off, rng);
                Buf<uint32_t> sVec = sRef;
                addRef(sRef.data(), in.data(), w, r);
                addVec(sVec.data(), in.data(), w, r);
                ASSERT_TRUE(sRef == sVec) << "add w=" << w << " r=" << r;
                moveRef(sRef.data(), in.data(), out.data(), w, r);
                moveVec(sVec.data(), in.data(), out.data(), w, r);
                ASSERT_TRUE(sRef == sVec) << "move w=" << w << " r=" << r;
                // Random sums: any window sum, negative and above the limits included.
                const int n = 2 * r + 1;
                Buf<uint32_t> s(sl, off, rng);
                Buf<T> dRef(w, (off + 3) % 4, rng);
                Buf<T> dVec = dRef;
                outRef(s.data(), dRef.data(), w, n, qel::boxBlurScale(n));
                outVec(s.data(), dVec.data(), w, n, qel::boxBlurScale(n));
                ASSERT_TRUE(dRef == dVec) << "out w=" << w << " r=" << r;
                // Sums of real windows: every word difference within the type's range.
                Buf<uint32_t> z(sl, off, rng);
                // The buffer starts with random bytes, so it must be cleared, or the sums would
                // not be those of n real rows. With r = 16 and uint16_t samples, a full window is
                // at most 33 * 33 * 65535 = 71367615, well inside 32 bits.
                std::fill(z.storage.begin(), z.storage.end(), 0u);
                for (int k = 0; k < n; ++k) {
                    Buf<T> row(w, 0, rng);
                    // Only the reference builds these sums, and both output kernels read the same
                    // z, so a difference below can come only from the output step.
                    addRef(z.data(), row.data(), w, r);
                }
                outRef(z.data(), dRef.data(), w, n, qel::boxBlurScale(n));
                outVec(z.data(), dVec.data(), w, n, qel::boxBlurScale(n));
                ASSERT_TRUE(dRef == dVec) << "window out w=" << w << " r=" << r;
            }
        }
    });
}

TEST(BoxBlurSimd, U8RowKernelsMatchScalar)
{
    integerParity<uint8_t>(qel::boxRowSumsAdd<uint8_t>, qel::boxRowSumsAddU8Vector, qel::boxRowSumsMove<uint8_t>,
                           qel::boxRowSumsMoveU8Vector, qel::boxOutRowU8, qel::boxOutRowU8Vector);
}

TEST(BoxBlurSimd, U16RowKernelsMatchScalar)
{
    integerParity<uint16_t>(qel::boxRowSumsAdd<uint16_t>, qel::boxRowSumsAddU16Vector,
                            qel::boxRowSumsMove<uint16_t>, qel::boxRowSumsMoveU16Vector, qel::boxOutRowU16,
                            qel::boxOutRowU16Vector);
}

TEST(BoxBlurSimd, S16RowKernelsMatchScalar)
{
    integerParity<int16_t>(qel::boxRowSumsAdd<int16_t>, qel::boxRowSumsAddS16Vector, qel::boxRowSumsMove<int16_t>,
                           qel::boxRowSumsMoveS16Vector, qel::boxOutRowS16, qel::boxOutRowS16Vector);
}

// Float addition depends on grouping, so a twin must add in an order that rounds like the scalar
// kernel. For example, 16777216 + 1 + 1 from left to right stays 16777216, while 16777216 + (1 +
// 1) gives 16777218.
TEST(BoxBlurSimd, FloatRowKernelsMatchScalarBits)
{
    forEachTarget([&] {
        std::mt19937 rng(23);
        for (int w : widths()) {
            for (int r : {1, 2, 3, 5, 16}) {
                if (r >= w) {
                    continue; // the mirrored row reads r pixels deep
                }
                const int off = (w + r) % 4;
                const size_t sl = static_cast<size_t>(w) + 2 * r + 1;
                Buf<float> in(w, off, rng), out(w, (off + 2) % 4, rng), sRef(sl, (off + 1) % 4, rng);
                floatRow(in, rng);
                floatRow(out, rng);
                floatRow(sRef, rng);
                Buf<float> sVec = sRef;
                qelBoxFloatRowSumsAdd(sRef.data(), in.data(), w, r);
                qelBoxFloatRowSumsAddVector(sVec.data(), in.data(), w, r);
                ASSERT_TRUE(sRef == sVec) << "add w=" << w << " r=" << r;
                qelBoxFloatRowSumsMove(sRef.data(), in.data(), out.data(), w, r);
                qelBoxFloatRowSumsMoveVector(sVec.data(), in.data(), out.data(), w, r);
                ASSERT_TRUE(sRef == sVec) << "move w=" << w << " r=" << r;
                const int n = 2 * r + 1;
                Buf<float> dRef(w, (off + 3) % 4, rng);
                floatRow(dRef, rng);
                Buf<float> dVec = dRef;
                // The reciprocal of the window area, 1/9 for r = 1. It is computed once and handed
                // to both kernels, so its rounding cannot cause a difference.
                const float q = 1.0f / static_cast<float>(n * n);
                qelBoxFloatOutRow(sRef.data(), dRef.data(), w, n, q);
                qelBoxFloatOutRowVector(sRef.data(), dVec.data(), w, n, q);
                ASSERT_TRUE(dRef == dVec) << "out w=" << w << " r=" << r;
            }
        }
    });
}

// The blocked float step against the reference row kernels: 1 to 4 rows, adding or moving, with
// and without output. The destination rows sit back to back (padding 0) or padded, with guards
// after the last, so a write past a row's w pixels shows in the next row or a guard.
TEST(BoxBlurSimd, FloatRowBlocksMatchScalarBits)
{
    forEachTarget([&] {
        std::mt19937 rng(24);
        for (int w : widths()) {
            for (int r : {1, 2, 3, 4, 5, 9, 16, 40}) {
                if (r >= w) {
                    continue;
                }
                const int pad = (w + r) % 3; // 0, 1 or 2 floats between destination rows
                const int off = (w + 2 * r) % 4;
                const size_t sl = static_cast<size_t>(w) + 2 * r + 1;
                // With w = 5 and r = 2 the padding is 1 and the stride 6, so four rows take 24
                // floats, followed by the 8 guards.
                const int stride = w + pad;
                for (int rows = 1; rows <= kBoxFloatBlockRows; ++rows) {
                    std::vector<Buf<float>> in, out;
                    for (int i = 0; i < rows; ++i) {
                        in.emplace_back(w, (off + i) % 4, rng);
                        out.emplace_back(w, (off + i + 1) % 4, rng);
                        floatRow(in.back(), rng);
                        floatRow(out.back(), rng);
                    }
                    Buf<float> sRef(sl, off, rng);
                    floatRow(sRef, rng);
                    Buf<float> dRef(static_cast<size_t>(stride) * rows, (off + 3) % 4, rng);
                    floatRow(dRef, rng);
                    const float* ins[kBoxFloatBlockRows];
                    const float* outs[kBoxFloatBlockRows];
                    for (int i = 0; i < rows; ++i) {
                        ins[i] = in[i].data();
                        outs[i] = out[i].data();
                    }
                    const float q = 1.0f / static_cast<float>((2 * r + 1) * (2 * r + 1));
                    // Scratch rows for the vector step, each as long as the running sums; the
                    // reference gets null instead. They are not compared, nor cleared between
                    // modes or row counts, so the twin's result must not depend on what an earlier
                    // call left there.
                    std::vector<float> parkRows(kBoxFloatBlockRows * sl);
                    float* park[kBoxFloatBlockRows];
                    for (int i = 0; i < kBoxFloatBlockRows; ++i) {
                        park[i] = parkRows.data() + i * sl;
                    }
                    // Bit 0 selects moving over adding, bit 1 turns output on: mode 0 only adds, 1
                    // moves, 2 adds with output, 3 moves with output. A null outs means no rows
                    // leave the window; a null destination list means no output.
                    for (int mode = 0; mode < 4; ++mode) {
                        const bool move = (mode & 1) != 0, output = (mode & 2) != 0;
                        // Every mode starts from fresh copies, so the modes do not build on one
                        // another and a failure can be reproduced from the printed width, radius,
                        // row count and mode.
                        Buf<float> sR = sRef, dR = dRef, sVec = sRef, dVec = dRef;
                        float* dr[kBoxFloatBlockRows];
                        float* dv[kBoxFloatBlockRows];
                        for (int i = 0; i < rows; ++i) {
                            // Only the first `rows` entries are set, here and in ins and outs. The
                            // rest of each array is uninitialized, so a step must not read
                            // pointers past its row count.
                            dr[i] = dR.data() + i * stride;
                            dv[i] = dVec.data() + i * stride;
                        }
                        qelBoxFloatRowsStep(sR.data(), ins, move ? outs : nullptr, output ? dr : nullptr, nullptr,
                                            rows, w, r, q);
                        qelBoxFloatRowsStepVector(sVec.data(), ins, move ? outs : nullptr, output ? dv : nullptr, park,
                                                  rows, w, r, q);
                        ASSERT_TRUE(sR == sVec) << "sums w=" << w << " r=" << r << " rows=" << rows << " mode=" << mode;
                        ASSERT_TRUE(dR == dVec) << "out w=" << w << " r=" << r << " rows=" << rows << " mode=" << mode;
                    }
                }
            }
        }
    });
}

// The blocked integer steps against the reference row kernels, as for the float step; rows of
// random samples move the window over random sums, so the words wrap.
template <typename T>
void integerBlockParity(void (*vec)(uint32_t*, const T* const*, const T* const*, T* const*, uint32_t* const*, int, int,
                                    int, uint32_t))
{
    forEachTarget([&] {
        std::mt19937 rng(26);
        for (int w : widths()) {
            for (int r : {1, 2, 3, 5, 16}) {
                const int pad = (w + r) % 3;
                const int off = (w + 2 * r) % 4;
                const size_t sl = static_cast<size_t>(w) + 2 * r + 1;
                const int stride = w + pad;
                const uint32_t scale = qel::boxBlurScale(2 * r + 1);
                std::vector<uint32_t> parkRows(qel::kBoxIntBlockRows * sl);
                uint32_t* park[qel::kBoxIntBlockRows];
                for (int i = 0; i < qel::kBoxIntBlockRows; ++i) {
                    park[i] = parkRows.data() + i * sl;
                }
                for (int rows = 1; rows <= qel::kBoxIntBlockRows; ++rows) {
                    std::vector<Buf<T>> in, out;
                    const T* ins[qel::kBoxIntBlockRows];
                    const T* outs[qel::kBoxIntBlockRows];
                    for (int i = 0; i < rows; ++i) {
                        in.emplace_back(w, (off + i) % 4, rng);
                        out.emplace_back(w, (off + i + 1) % 4, rng);
                    }
                    for (int i = 0; i < rows; ++i) {
                        ins[i] = in[i].data();
                        outs[i] = out[i].data();
                    }
                    Buf<uint32_t> sRef(sl, off, rng);
                    Buf<T> dRef(static_cast<size_t>(stride) * rows, (off + 3) % 4, rng);
                    // Three modes here, not four: 0 adds, 1 moves, 2 moves with output. Adding
                    // with output is not exercised for the integer steps.
                    for (int mode = 0; mode < 3; ++mode) {
                        const bool move = mode > 0, output = mode > 1;
                        Buf<uint32_t> sR = sRef, sV = sRef;
                        Buf<T> dR = dRef, dV = dRef;
                        T* dr[qel::kBoxIntBlockRows];
                        T* dv[qel::kBoxIntBlockRows];
                        for (int i = 0; i < rows; ++i) {
                            dr[i] = dR.data() + i * stride;
                            dv[i] = dV.data() + i * stride;
                        }
                        qel::boxRowsStep<T>(sR.data(), ins, move ? outs : nullptr, output ? dr : nullptr, nullptr,
                                            rows, w, r, scale);
                        vec(sV.data(), ins, move ? outs : nullptr, output ? dv : nullptr, park, rows, w, r, scale);
                        ASSERT_TRUE(sR == sV) << "sums w=" << w << " r=" << r << " rows=" << rows << " mode=" << mode;
                        ASSERT_TRUE(dR == dV) << "out w=" << w << " r=" << r << " rows=" << rows << " mode=" << mode;
                    }
                }
            }
        }
    });
}

TEST(BoxBlurSimd, IntegerRowBlocksMatchScalar)
{
    integerBlockParity<uint8_t>(qel::boxRowsStepU8Vector);
    integerBlockParity<uint16_t>(qel::boxRowsStepU16Vector);
    integerBlockParity<int16_t>(qel::boxRowsStepS16Vector);
}

// Whole blurs on every target against the same call held to the scalar references: bands whose
// row counts leave every remainder of a block, padded rows, the padding compared too.
template <typename T, typename Fill>
void blurMatchesScalar(uint32_t format, int (*blur)(const ZImage*, ZImage*, int, int, int), Fill fill)
{
    std::mt19937 rng(25);
    for (const auto& shape : {std::tuple{67, 50, 3}, std::tuple{32, 41, 0}, std::tuple{45, 24, 1}}) {
        const int w = std::get<0>(shape), h = std::get<1>(shape), pad = std::get<2>(shape);
        testsupport::TypedImage<T> src(format, w, h, pad);
        for (T& v : src.pixels()) {
            v = fill(rng);
        }
        for (int r : {1, 3, 7}) {
            // The whole image, a band inside it, and the last 2r + 2 rows: r = 7 and h = 24 give
            // rows 8 to 24. A new shape needs h of at least 16, or the last band would start above
            // row 0 at r = 7.
            for (const auto& rows : {std::pair{0, h}, std::pair{5, h - 2}, std::pair{h - 2 * r - 2, h}}) {
                const int a = rows.first, b = rows.second;
                // ref and got start with the same fill value, so a write outside the band by only
                // one of them shows up in the comparison.
                testsupport::TypedImage<T> ref(format, w, h, pad, T(7));
                hwy::SetSupportedTargetsForTest(HWY_SCALAR);
                ASSERT_EQ(0, blur(&src.image, &ref.image, r, a, b));
                // Has to come before forEachTarget: Highway derives its target list from the set
                // in force, so with the scalar restriction still on, the vector targets would be
                // left out.
                hwy::SetSupportedTargetsForTest(0);
                forEachTarget([&] {
                    testsupport::TypedImage<T> got(format, w, h, pad, T(7));
                    ASSERT_EQ(0, blur(&src.image, &got.image, r, a, b));
                    ASSERT_EQ(0, std::memcmp(ref.pixels().data(), got.pixels().data(), ref.pixels().size_bytes()))
                        << "w=" << w << " r=" << r << " rows " << a << ".." << b;
                });
            }
        }
    }
}

TEST(BoxBlurSimd, WholeBlursMatchScalar)
{
    blurMatchesScalar<float>(25, qelBoxBlurFloat, [](std::mt19937& g) {
        return std::uniform_real_distribution<float>(-1000.0f, 1000.0f)(g);
    });
    blurMatchesScalar<uint8_t>(9, qelBoxBlurU8, [](std::mt19937& g) { return static_cast<uint8_t>(g()); });
    // qelBoxBlur is given a plain ZImage for both 16-bit sample types, so the format number must
    // agree with the template type: 24 goes with uint16_t and 22 with int16_t.
    blurMatchesScalar<uint16_t>(24, qelBoxBlur, [](std::mt19937& g) { return static_cast<uint16_t>(g()); });
    blurMatchesScalar<int16_t>(22, qelBoxBlur, [](std::mt19937& g) { return static_cast<int16_t>(g()); });
}

// Signed zeros take part in the float group sums: -0 inputs and a zero running total.
TEST(BoxBlurSimd, FloatSignedZerosMatchScalarBits)
{
    forEachTarget([&] {
        for (int w : {4, 8, 9, 13}) {
            // -0 + -0 stays -0, but +0 + -0 is +0. A twin that starts a group sum from +0 would
            // therefore flip a sign bit that == ignores and memcmp reports.
            std::vector<float> in(w + 8, -0.0f), out(w + 8, 0.0f);
            in[w / 2] = 1.5f;
            // With r = 1 the sums take w + 3 floats; the other 13 act as guards, which the
            // comparison includes.
            std::vector<float> sRef(w + 16, -0.0f), sVec = sRef;
            qelBoxFloatRowSumsAdd(sRef.data(), in.data(), w, 1);
            qelBoxFloatRowSumsAddVector(sVec.data(), in.data(), w, 1);
            ASSERT_EQ(0, std::memcmp(sRef.data(), sVec.data(), sRef.size() * 4)) << w;
            // The arguments are swapped on purpose: the row of +0 enters and the row just added
            // leaves, so -0 values are subtracted as well as added.
            qelBoxFloatRowSumsMove(sRef.data(), out.data(), in.data(), w, 1);
            qelBoxFloatRowSumsMoveVector(sVec.data(), out.data(), in.data(), w, 1);
            ASSERT_EQ(0, std::memcmp(sRef.data(), sVec.data(), sRef.size() * 4)) << w;
        }
    });
}

} // namespace
