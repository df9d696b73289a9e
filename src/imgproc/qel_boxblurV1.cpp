/*
 * Blurs with running sums, so the cost per pixel does not grow with the window. The 16-bit entry
 * checks the images and hands the rows to integer kernels chosen by sample type; 8-bit gray goes
 * on to qelBoxBlurU8. The float entry adds the 2r + 1 rows around rowStart into S, writes that
 * output row, then slides the window down by adding the entering row and taking away the leaving
 * one, so rows must be handled in order. The scalar float kernels define the order of additions
 * that their vector twins reproduce.
 */
#include "imgproc/qel_boxblurV1.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include "qelBase/qel_boxblur.h"
#include "qelBase/qel_image.h"
#include "qelBase/qel_mem_static.h"

namespace {

// The 16-bit forms: the same format and size on both sides, and a window sum of the largest
// sample within 31 bits.
template <typename T>
int blur16(const ZImage* src, ZImage* dst, int r, int rowStart, int rowEnd, bool sameSize,
           const qel::BoxIntKernels<T>& kernels)
{
    if (dst->dataType != src->dataType || !sameSize) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const long long n = 2LL * r + 1;
    // A window sum must stay below 2^31. For uint16_t this admits n up to 181 (r = 90), since
    // 65535 x 181 x 181 = 2146992135; for int16_t it admits n up to 255 (r = 127).
    if (std::numeric_limits<T>::max() * n * n >= (1LL << 31)) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    const int w = src->width;
    auto* scratch = static_cast<uint32_t*>(QEL_TAKE_SCRATCH(qel::boxIntScratchEntries(w, r)));
    if (scratch == nullptr) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    qel::boxBlurIntRows(scratch, static_cast<const T*>(src->data[0]), src->stride[0] / 2,
                        static_cast<T*>(dst->data[0]), dst->stride[0] / 2, w, src->height, r, rowStart, rowEnd,
                        kernels);
    qelMemFree(scratch);
    return NOCTURNIX_OK;
}

constexpr qel::BoxIntKernels<uint16_t> kernelsU16{qel::boxRowSumsAddU16Vector, qel::boxRowSumsMoveU16Vector,
                                                 qel::boxOutRowU16Vector, qel::boxRowsStepU16Vector};
constexpr qel::BoxIntKernels<int16_t> kernelsS16{qel::boxRowSumsAddS16Vector, qel::boxRowSumsMoveS16Vector,
                                                qel::boxOutRowS16Vector, qel::boxRowsStepS16Vector};

// One scalar step: t grows by e first, then the current entry of S grows by t, so pixels 1, 2, 3
// add 1, 3 and 6 to three successive entries.
inline void addOne(float*& s, float& t, float e)
{
    t = t + e;
    *s = *s + t;
    ++s;
}

} // namespace

int qelBoxBlur(const ZImage* src, ZImage* dst, int r, int rowStart, int rowEnd)
{
    // Equal first planes are refused: the window of a later row still needs source rows that an
    // in-place blur would already have replaced.
    if (src == nullptr || dst == nullptr || r < 1 || src->data[0] == dst->data[0]) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (QEL_CHECK_IMAGES_BAND(src, dst, rowStart, rowEnd) != 0) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const long long n = 2LL * r + 1;
    // The band must hold more than n rows and the width at least n pixels, so one reflection at an
    // edge is enough to stay inside the image. With r = 2, n is 5: a band of 5 rows is refused,
    // one of 6 passes.
    if (src->width < 32 || rowEnd - rowStart <= n || src->width < n || src->height < 24) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    const bool sameSize = src->height == dst->height && src->width == dst->width;
    switch (src->dataType) {
    case 24:
        return blur16<uint16_t>(src, dst, r, rowStart, rowEnd, sameSize,
                                kernelsU16);
    case 22:
        return blur16<int16_t>(src, dst, r, rowStart, rowEnd, sameSize, kernelsS16);
    case 9:
        if (dst->dataType != ZIMAGE_FMT_GRAY8 || !sameSize) {
            return NOCTURNIX_ERR_ARGUMENT;
        }
        return qelBoxBlurU8(src, dst, r, rowStart, rowEnd);
    default:
        return NOCTURNIX_ERR_ARGUMENT;
    }
}

void qelBoxFloatRowSumsAdd(float* S, const float* row, int w, int r)
{
    float t = 0.0f;
    float* s = S + 1;
    for (int k = r; k >= 1; --k) {
        addOne(s, t, row[k]);
    }
    int x = 0;
    for (; x + 4 <= w; x += 4) {
        // Float addition is not associative, so the nesting of g0 .. g3 is part of the result:
        // regrouping it changes the last bits and breaks equality with the vector twin. Groups
        // start at pixel 0, after the r mirrored pixels.
        const float x0 = row[x], x1 = row[x + 1], x2 = row[x + 2], x3 = row[x + 3];
        const float g0 = x0;
        const float g1 = x1 + x0;
        const float g2 = x0 + (x2 + x1);
        const float g3 = x0 + (x1 + (x3 + x2));
        s[0] = s[0] + (t + g0);
        s[1] = s[1] + (t + g1);
        s[2] = s[2] + (t + g2);
        s[3] = s[3] + (t + g3);
        t = t + g3;
        s += 4;
    }
    for (; x < w; ++x) {
        addOne(s, t, row[x]);
    }
    for (int k = 1; k <= r; ++k) {
        addOne(s, t, row[w - 1 - k]);
    }
}

void qelBoxFloatRowSumsMove(float* S, const float* in, const float* out, int w, int r)
{
    float t = 0.0f;
    float* s = S + 1;
    for (int k = r; k >= 1; --k) {
        // The edges and the remainder subtract pixel by pixel, while the groups below sum four
        // pixels of either row first and subtract the sums. The two round differently, so neither
        // form can replace the other.
        addOne(s, t, in[k] - out[k]);
    }
    int x = 0;
    for (; x + 4 <= w; x += 4) {
        const float a0 = in[x], a1 = in[x + 1], a2 = in[x + 2], a3 = in[x + 3];
        const float b0 = out[x], b1 = out[x + 1], b2 = out[x + 2], b3 = out[x + 3];
        const float g0 = a0, g1 = a1 + a0, g2 = a0 + (a2 + a1), g3 = a0 + (a1 + (a3 + a2));
        const float h0 = b0, h1 = b1 + b0, h2 = b0 + (b2 + b1), h3 = b0 + (b1 + (b3 + b2));
        s[0] = s[0] + (t + (g0 - h0));
        s[1] = s[1] + (t + (g1 - h1));
        s[2] = s[2] + (t + (g2 - h2));
        s[3] = s[3] + (t + (g3 - h3));
        t = t + (g3 - h3);
        s += 4;
    }
    for (; x < w; ++x) {
        addOne(s, t, in[x] - out[x]);
    }
    for (int k = 1; k <= r; ++k) {
        addOne(s, t, in[w - 1 - k] - out[w - 1 - k]);
    }
}

void qelBoxFloatOutRow(const float* S, float* dst, int w, int n, float q)
{
    // S[x + n] - S[x] covers the n extended pixels centred on x. For one row 1, 2, 3, 4 with r = 1
    // the extended row is 2, 1, 2, 3, 4, 3 and S is 0, 2, 3, 5, 8, 12, 15; at x = 0 the sum is 5 -
    // 0 = 2 + 1 + 2.
    for (int x = 0; x < w; ++x) {
        dst[x] = (S[x + n] - S[x]) * q;
    }
}

void qelBoxFloatRowsStep(float* S, const float* const* in, const float* const* out, float* const* dst,
                         float* const* /*park*/, int rows, int w, int r, float q)
{
    for (int i = 0; i < rows; ++i) {
        if (out == nullptr) {
            qelBoxFloatRowSumsAdd(S, in[i], w, r);
        } else {
            qelBoxFloatRowSumsMove(S, in[i], out[i], w, r);
        }
        if (out != nullptr && dst != nullptr) {
            qelBoxFloatOutRow(S, dst[i], w, 2 * r + 1, q);
        }
    }
}

int qelBoxBlurFloat(const ZImage* src, ZImage* dst, int r, int rowStart, int rowEnd)
{
    // The descriptor and band checks of the integer forms: the mirrored rows read r pixels
    // and rows deep, and the scratch is sized from the stride.
    if (QEL_CHECK_IMAGES_BAND(src, dst, rowStart, rowEnd) != 0) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (r < 1) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const long long n = 2LL * r + 1;
    if (src->width < 32 || rowEnd - rowStart <= n || src->width < n || src->height < 24 ||
        dst->width != src->width || dst->height != src->height) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    if (src->dataType != ZIMAGE_FMT_F32 || dst->dataType != ZIMAGE_FMT_F32) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const int w = src->width;
    const int h = src->height;
    // The running sums, then one row of sums per row of a block for the blocked twin.
    const long long sumsLen = src->stride[0] / 4 + 2LL * r + 101;
    const long long parkLen = w + 2LL * r + 1;
    auto* S = static_cast<float*>(QEL_TAKE_SCRATCH(sumsLen + kBoxFloatBlockRows * parkLen));
    if (S == nullptr) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    const auto* base = static_cast<const float*>(src->data[0]);
    const ptrdiff_t srcStride = src->stride[0] / 4;
    auto* out = static_cast<float*>(dst->data[0]);
    const ptrdiff_t dstStride = dst->stride[0] / 4;
    // Mirrors a row index without repeating the edge row: for h = 24, row -1 reads row 1 and row
    // 24 reads row 22. A single reflection suffices because r is below h here.
    auto rowOf = [&](long long k) {
        k = k < 0 ? -k : (k > h - 1 ? 2LL * h - 2 - k : k);
        return base + k * srcStride;
    };
    const float q = 1.0f / static_cast<float>(n * n);
    const float* ins[kBoxFloatBlockRows];
    const float* outs[kBoxFloatBlockRows];
    float* dsts[kBoxFloatBlockRows];
    float* park[kBoxFloatBlockRows];
    for (int i = 0; i < kBoxFloatBlockRows; ++i) {
        park[i] = S + sumsLen + i * parkLen;
    }
    // Fills S with the 2r + 1 rows of the first window and writes no output yet. With r = 5 the 11
    // rows go in as a block of 8 and one of 3.
    for (long long k = static_cast<long long>(rowStart) - r; k <= static_cast<long long>(rowStart) + r;) {
        const int m = static_cast<int>(std::min<long long>(kBoxFloatBlockRows, rowStart + r - k + 1));
        for (int i = 0; i < m; ++i) {
            ins[i] = rowOf(k + i);
        }
        qelBoxFloatRowsStepVector(S, ins, nullptr, nullptr, park, m, w, r, q);
        k += m;
    }
    qelBoxFloatOutRowVector(S, out + rowStart * dstStride, w, static_cast<int>(n), q);
    // A block writes its output rows after all its moves: only when no output row is a source row.
    const auto* srcBegin = static_cast<const char*>(src->data[0]);
    // The end is the last sample of the last row, so padding behind it does not count as overlap.
    const auto* srcEnd = srcBegin + static_cast<ptrdiff_t>(src->stride[0]) * (h - 1) + 4LL * w;
    const auto* dstBegin = reinterpret_cast<const char*>(out + rowStart * dstStride);
    const auto* dstEnd = reinterpret_cast<const char*>(out + (rowEnd - 1) * dstStride + w);
    const int block = (dstEnd <= srcBegin || srcEnd <= dstBegin) ? kBoxFloatBlockRows : 1;
    for (int y = rowStart + 1; y < rowEnd;) {
        const int m = std::min(block, rowEnd - y);
        for (int i = 0; i < m; ++i) {
            // Row y + r enters and row y - r - 1 leaves: for r = 2 and y = 10 the window goes from
            // rows 7 .. 11 to 8 .. 12.
            ins[i] = rowOf(static_cast<long long>(y) + i + r);
            outs[i] = rowOf(static_cast<long long>(y) + i - r - 1);
            dsts[i] = out + static_cast<ptrdiff_t>(y + i) * dstStride;
        }
        // One row at a time, output row y is written before the source rows of y + 1 are read, as
        // in the scalar reference.
        if (block == 1) {
            qelBoxFloatRowSumsMoveVector(S, ins[0], outs[0], w, r);
            qelBoxFloatOutRowVector(S, dsts[0], w, static_cast<int>(n), q);
        } else {
            qelBoxFloatRowsStepVector(S, ins, outs, dsts, park, m, w, r, q);
        }
        y += m;
    }
    qelMemFree(S);
    return NOCTURNIX_OK;
}
