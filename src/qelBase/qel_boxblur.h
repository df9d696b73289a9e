// Box blur of one-plane integer images: every pixel becomes the mean of the (2r + 1)^2 window
// around it, edges replicated. One scratch row S of w + 2r + 1 running sums of running sums,
// wrapping modulo 2^32, makes the cost per pixel independent of r; the box sum at column x is
// S[x + N] - S[x], read as a signed 32-bit value.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <cstdint>

#include "nocturnix/nocturnix_status.h"
#include "nocturnix/zimage.h"

// 8-bit gray (9) to 8-bit gray over destination rows [rowStart, rowEnd): 0, 3, 4 or 5.
int qelBoxBlurU8(const ZImage* src, ZImage* dst, int r, int rowStart, int rowEnd);

namespace qel {

// floor(2^31 / N^2): the fixed-point reciprocal of the window area.
inline uint32_t boxBlurScale(long long n)
{
    return static_cast<uint32_t>((1ULL << 31) / static_cast<unsigned long long>(n * n));
}

// Adds the running sums of one replicated extended row (r copies of row[0], the w pixels,
// r copies of row[w - 1]) into S[1 .. w + 2r].
template <typename T>
void boxRowSumsAdd(uint32_t* S, const T* row, int w, int r)
{
    uint32_t t = 0;
    uint32_t* s = S + 1;
    const auto first = static_cast<uint32_t>(static_cast<int32_t>(row[0]));
    for (int i = 0; i < r; ++i) {
        t += first;
        *s++ += t;
    }
    for (int x = 0; x < w; ++x) {
        t += static_cast<uint32_t>(static_cast<int32_t>(row[x]));
        *s++ += t;
    }
    const auto last = static_cast<uint32_t>(static_cast<int32_t>(row[w - 1]));
    for (int i = 0; i < r; ++i) {
        t += last;
        *s++ += t;
    }
}

// Moves the window down: adds the running sums of the entering row and takes away those of
// the leaving row.
template <typename T>
void boxRowSumsMove(uint32_t* S, const T* in, const T* out, int w, int r)
{
    uint32_t t = 0;
    uint32_t* s = S + 1;
    const auto first = static_cast<uint32_t>(static_cast<int32_t>(in[0]) - static_cast<int32_t>(out[0]));
    for (int i = 0; i < r; ++i) {
        t += first;
        *s++ += t;
    }
    for (int x = 0; x < w; ++x) {
        t += static_cast<uint32_t>(static_cast<int32_t>(in[x]) - static_cast<int32_t>(out[x]));
        *s++ += t;
    }
    const auto last = static_cast<uint32_t>(static_cast<int32_t>(in[w - 1]) - static_cast<int32_t>(out[w - 1]));
    for (int i = 0; i < r; ++i) {
        t += last;
        *s++ += t;
    }
}

inline int32_t boxSum(const uint32_t* S, int x, int n)
{
    return static_cast<int32_t>(S[x + n] - S[x]);
}

// Output rows: (D * A + 2^30) >> 31, clamped to the type; s16 rounds the magnitude.
void boxOutRowU8(const uint32_t* S, uint8_t* dst, int w, int n, uint32_t scale);
void boxOutRowU16(const uint32_t* S, uint16_t* dst, int w, int n, uint32_t scale);
void boxOutRowS16(const uint32_t* S, int16_t* dst, int w, int n, uint32_t scale);

// Vector twins (qel_boxblur_simd.cpp, run-time dispatch): the same words and bytes as
// boxRowSumsAdd/boxRowSumsMove and the output rows above.
void boxRowSumsAddU8Vector(uint32_t* S, const uint8_t* row, int w, int r);
void boxRowSumsAddU16Vector(uint32_t* S, const uint16_t* row, int w, int r);
void boxRowSumsAddS16Vector(uint32_t* S, const int16_t* row, int w, int r);
void boxRowSumsMoveU8Vector(uint32_t* S, const uint8_t* in, const uint8_t* out, int w, int r);
void boxRowSumsMoveU16Vector(uint32_t* S, const uint16_t* in, const uint16_t* out, int w, int r);
void boxRowSumsMoveS16Vector(uint32_t* S, const int16_t* in, const int16_t* out, int w, int r);
void boxOutRowU8Vector(const uint32_t* S, uint8_t* dst, int w, int n, uint32_t scale);
void boxOutRowU16Vector(const uint32_t* S, uint16_t* dst, int w, int n, uint32_t scale);
void boxOutRowS16Vector(const uint32_t* S, int16_t* dst, int w, int n, uint32_t scale);

inline void boxOutRow(const uint32_t* S, uint8_t* dst, int w, int n, uint32_t scale) { boxOutRowU8(S, dst, w, n, scale); }
inline void boxOutRow(const uint32_t* S, uint16_t* dst, int w, int n, uint32_t scale)
{
    boxOutRowU16(S, dst, w, n, scale);
}
inline void boxOutRow(const uint32_t* S, int16_t* dst, int w, int n, uint32_t scale) { boxOutRowS16(S, dst, w, n, scale); }

// A block of up to kBoxIntBlockRows consecutive window steps: for i = 0 .. rows - 1, add the
// running sums of row in[i] (out == nullptr) or move the window from out[i] to in[i], then, when
// out and dst are not null, write output row dst[i]. The reference calls the row kernels above in
// that order. The twins run the rows' running totals side by side and keep row i's sums in
// park[i] (w + 2r + 1 entries, contents left undefined) until its output row is formed.
constexpr int kBoxIntBlockRows = 8;
template <typename T>
void boxRowsStep(uint32_t* S, const T* const* in, const T* const* out, T* const* dst, uint32_t* const* /*park*/,
                 int rows, int w, int r, uint32_t scale)
{
    for (int i = 0; i < rows; ++i) {
        if (out == nullptr) {
            boxRowSumsAdd(S, in[i], w, r);
        } else {
            boxRowSumsMove(S, in[i], out[i], w, r);
        }
        if (out != nullptr && dst != nullptr) {
            boxOutRow(S, dst[i], w, 2 * r + 1, scale);
        }
    }
}
void boxRowsStepU8Vector(uint32_t* S, const uint8_t* const* in, const uint8_t* const* out, uint8_t* const* dst,
                         uint32_t* const* park, int rows, int w, int r, uint32_t scale);
void boxRowsStepU16Vector(uint32_t* S, const uint16_t* const* in, const uint16_t* const* out, uint16_t* const* dst,
                          uint32_t* const* park, int rows, int w, int r, uint32_t scale);
void boxRowsStepS16Vector(uint32_t* S, const int16_t* const* in, const int16_t* const* out, int16_t* const* dst,
                          uint32_t* const* park, int rows, int w, int r, uint32_t scale);

// The row kernels of one sample type, picked once per call.
template <typename T>
struct BoxIntKernels {
    void (*add)(uint32_t*, const T*, int, int);
    void (*move)(uint32_t*, const T*, const T*, int, int);
    void (*out)(const uint32_t*, T*, int, int, uint32_t);
    void (*rows)(uint32_t*, const T* const*, const T* const*, T* const*, uint32_t* const*, int, int, int, uint32_t);
};

// Scratch entries of boxBlurIntRows: the running sums (w + 2r + 101 entries, as the row kernels
// alone take) and one row of sums per row of a block.
inline long long boxIntScratchEntries(int w, int r)
{
    return w + 2LL * r + 101 + kBoxIntBlockRows * (w + 2LL * r + 1);
}

// Blurs rows [rowStart, rowEnd) with the zero-filled scratch S of boxIntScratchEntries(w, r)
// entries. Strides are in elements. The caller has checked sizes, band and limits.
template <typename T>
void boxBlurIntRows(uint32_t* S, const T* src, ptrdiff_t srcStride, T* dst, ptrdiff_t dstStride, int w, int h, int r,
                    int rowStart, int rowEnd, const BoxIntKernels<T>& kernels)
{
    const int n = 2 * r + 1;
    const uint32_t scale = boxBlurScale(n);
    auto rowOf = [&](long long k) {
        k = k < 0 ? 0 : (k > h - 1 ? h - 1 : k);
        return src + k * srcStride;
    };
    const T* ins[kBoxIntBlockRows];
    const T* outs[kBoxIntBlockRows];
    T* dsts[kBoxIntBlockRows];
    uint32_t* park[kBoxIntBlockRows];
    for (int i = 0; i < kBoxIntBlockRows; ++i) {
        park[i] = S + w + 2LL * r + 101 + i * (w + 2LL * r + 1);
    }
    for (long long k = static_cast<long long>(rowStart) - r; k <= static_cast<long long>(rowStart) + r;) {
        const int m = static_cast<int>(std::min<long long>(kBoxIntBlockRows, rowStart + r - k + 1));
        for (int i = 0; i < m; ++i) {
            ins[i] = rowOf(k + i);
        }
        kernels.rows(S, ins, nullptr, nullptr, park, m, w, r, scale);
        k += m;
    }
    kernels.out(S, dst + rowStart * dstStride, w, n, scale);
    // A block writes its output rows after all its moves: only when no output row is a source row.
    const T* srcEnd = src + (h - 1) * srcStride + w;
    const T* dstBegin = dst + rowStart * dstStride;
    const T* dstEnd = dst + (rowEnd - 1) * dstStride + w;
    const std::less<const T*> before;
    const bool apart = !before(src, dstEnd) || !before(dstBegin, srcEnd);
    const int block = apart ? kBoxIntBlockRows : 1;
    for (int y = rowStart + 1; y < rowEnd;) {
        const int m = std::min(block, rowEnd - y);
        for (int i = 0; i < m; ++i) {
            ins[i] = rowOf(static_cast<long long>(y) + i + r);
            outs[i] = rowOf(static_cast<long long>(y) + i - r - 1);
            dsts[i] = dst + static_cast<ptrdiff_t>(y + i) * dstStride;
        }
        if (block == 1) {
            kernels.move(S, ins[0], outs[0], w, r);
            kernels.out(S, dsts[0], w, n, scale);
        } else {
            kernels.rows(S, ins, outs, dsts, park, m, w, r, scale);
        }
        y += m;
    }
}

} // namespace qel
