#include "qelBase/qel_resize_rows.h"

#include <algorithm>
#include <type_traits>

namespace {

// Wide enough for every sum of the reductions: int for 8- and 16-bit samples (`>>` on int is the
// arithmetic shift s16 needs), 64 bits sign- or zero-extended for 32-bit samples.
template <typename T>
using Acc = std::conditional_t<sizeof(T) < 4, int, std::conditional_t<std::is_signed_v<T>, int64_t, uint64_t>>;

template <typename T, typename B>
void interpRowHorz(const T* src, B* out, int dstWidth, const uint16_t* x0, const uint16_t* x1, const uint16_t* wt,
                   int shift, int ch)
{
    if (ch != 1 && ch != 3 && ch != 4) {
        return;
    }
    const B one = static_cast<B>(B(1) << shift);
    if (ch == 1) {
        for (int k = 0; k < dstWidth; ++k) {
            const B w = wt[k];
            out[k] = static_cast<B>((one - w) * B(src[x0[k]]) + w * B(src[x1[k]]));
        }
        return;
    }
    for (int k = 0; k < dstWidth; ++k) {
        const B w = wt[k];
        const long a = static_cast<long>(x0[k]) * ch;
        const long b = static_cast<long>(x1[k]) * ch;
        for (int c = 0; c < ch; ++c) {
            out[static_cast<long>(k) * ch + c] = static_cast<B>((one - w) * B(src[a + c]) + w * B(src[b + c]));
        }
    }
}

// v = A x 256 + w x (B - A), out = (v + 32768) >> 16 (floor for s32: -0.5 goes to 0).
template <typename T, typename B>
void blendRows32(const B* row0, const B* row1, T* dst, int count, int weight)
{
    const B w = static_cast<B>(weight);
    for (int j = 0; j < count; ++j) {
        const B v = row0[j] * 256 + w * (row1[j] - row0[j]);
        dst[j] = static_cast<T>((v + 32768) >> 16);
    }
}

template <typename T>
void downscale2xRow(const T* s0, const T* s1, T* d, int dstWidth, int ch)
{
    for (int x = 0; x < dstWidth; ++x) {
        for (int c = 0; c < ch; ++c) {
            const long a = static_cast<long>(2 * x) * ch + c;
            const long b = a + ch;
            const Acc<T> sum = Acc<T>(s0[a]) + s0[b] + s1[a] + s1[b];
            d[static_cast<long>(x) * ch + c] = static_cast<T>((sum + 2) >> 2);
        }
    }
}

template <typename T>
void downscale4xCentreRow(const T* s1, const T* s2, T* d, int dstWidth, int ch, int rounding)
{
    for (int x = 0; x < dstWidth; ++x) {
        for (int c = 0; c < ch; ++c) {
            const long a = static_cast<long>(4 * x + 1) * ch + c;
            const long b = a + ch;
            const Acc<T> sum = Acc<T>(s1[a]) + s1[b] + s2[a] + s2[b];
            d[static_cast<long>(x) * ch + c] = static_cast<T>((sum + rounding) >> 2);
        }
    }
}

template <typename T>
void interpRowLeft(const T* src, T* out, int count, const int16_t* x0, const int16_t* wLeft)
{
    for (int i = 0; i < count; ++i) {
        const int wl = wLeft[i];
        out[i] = static_cast<T>((wl * src[x0[i]] + (256 - wl) * src[x0[i] + 1] + 128) >> 8);
    }
}

} // namespace

// ---- bilinear template ----

void qelInterpRowHorzU8(const uint8_t* srcRow, uint16_t* outRow, int dstWidth, const uint16_t* x0Table,
                        const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels)
{
    interpRowHorz(srcRow, outRow, dstWidth, x0Table, x1Table, weightTable, shift, channels);
}

void qelInterpRowHorzS16(const int16_t* srcRow, int32_t* outRow, int dstWidth, const uint16_t* x0Table,
                         const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels)
{
    interpRowHorz(srcRow, outRow, dstWidth, x0Table, x1Table, weightTable, shift, channels);
}

void qelInterpRowHorzU16(const uint16_t* srcRow, uint32_t* outRow, int dstWidth, const uint16_t* x0Table,
                         const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels)
{
    interpRowHorz(srcRow, outRow, dstWidth, x0Table, x1Table, weightTable, shift, channels);
}

void qelInterpRowHorzS32(const int32_t* srcRow, int64_t* outRow, int dstWidth, const uint16_t* x0Table,
                         const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels)
{
    interpRowHorz(srcRow, outRow, dstWidth, x0Table, x1Table, weightTable, shift, channels);
}

void qelInterpRowHorzU32(const uint32_t* srcRow, uint64_t* outRow, int dstWidth, const uint16_t* x0Table,
                         const uint16_t* x1Table, const uint16_t* weightTable, int shift, int channels)
{
    interpRowHorz(srcRow, outRow, dstWidth, x0Table, x1Table, weightTable, shift, channels);
}

void qelBlendRowsU8(const uint16_t* row0, const uint16_t* row1, uint8_t* dstRow, int count, int weight)
{
    const auto w = static_cast<uint32_t>(weight);
    for (int j = 0; j < count; ++j) {
        const uint32_t v = (256u - w) * row0[j] + w * row1[j];
        dstRow[j] = static_cast<uint8_t>((v + 32768u) >> 16);
    }
}

void qelBlendRowsU16(const uint32_t* row0, const uint32_t* row1, uint16_t* dstRow, int count, int weight)
{
    const auto w = static_cast<uint32_t>(weight);
    for (int j = 0; j < count; ++j) {
        const uint32_t v = (256u - w) * row0[j] + w * row1[j];
        dstRow[j] = static_cast<uint16_t>((v + 32768u) >> 16);
    }
}

void qelBlendRowsS16(const int32_t* row0, const int32_t* row1, int16_t* dstRow, int count, int weight)
{
    // Half away from zero; the exact value is kept in 64 bits (32768 - v can leave int).
    for (int j = 0; j < count; ++j) {
        const int64_t v = static_cast<int64_t>(256 - weight) * row0[j] + static_cast<int64_t>(weight) * row1[j];
        const int64_t out = v > 0 ? (v + 32768) >> 16 : -((32768 - v) >> 16);
        dstRow[j] = static_cast<int16_t>(out);
    }
}

void qelBlendRowsS32(const int64_t* row0, const int64_t* row1, int32_t* dstRow, int count, int weight)
{
    blendRows32(row0, row1, dstRow, count, weight);
}

void qelBlendRowsU32(const uint64_t* row0, const uint64_t* row1, uint32_t* dstRow, int count, int weight)
{
    blendRows32(row0, row1, dstRow, count, weight);
}

// ---- 12-bit gray bilinear ----

void qelHorzPassU8ToU32(const uint8_t* srcRow, uint32_t* out, int count, const uint16_t* x0, const uint16_t* x1,
                        const uint16_t* weight, int bits)
{
    const uint32_t one = 1u << bits;
    for (int k = 0; k < count; ++k) {
        out[k] = (one - weight[k]) * srcRow[x0[k]] + weight[k] * static_cast<uint32_t>(srcRow[x1[k]]);
    }
}

void qelBlendRowsU32ToU8(const uint32_t* row0, const uint32_t* row1, uint8_t* out, int count, int a)
{
    const auto w1 = static_cast<uint32_t>(a);
    const uint32_t w0 = 4096u - w1;
    for (int k = 0; k < count; ++k) {
        out[k] = static_cast<uint8_t>((w0 * row0[k] + w1 * row1[k]) >> 24);
    }
}

// ---- exact reductions ----

void qelDownscale2xRowU8(const uint8_t* src0, const uint8_t* src1, uint8_t* dst, int dstWidth, int channels)
{
    downscale2xRow(src0, src1, dst, dstWidth, channels);
}

void qelDownscale2xRowU16(const uint16_t* src0, const uint16_t* src1, uint16_t* dst, int dstWidth, int channels)
{
    downscale2xRow(src0, src1, dst, dstWidth, channels);
}

void qelDownscale2xRowS16(const int16_t* src0, const int16_t* src1, int16_t* dst, int dstWidth, int channels)
{
    downscale2xRow(src0, src1, dst, dstWidth, channels);
}

void qelDownscale2xRowS32(const int32_t* src0, const int32_t* src1, int32_t* dst, int dstWidth, int channels)
{
    downscale2xRow(src0, src1, dst, dstWidth, channels);
}

void qelDownscale2xRowU32(const uint32_t* src0, const uint32_t* src1, uint32_t* dst, int dstWidth, int channels)
{
    downscale2xRow(src0, src1, dst, dstWidth, channels);
}

void qelDownscale4xCentreRowU8(const uint8_t* src1, const uint8_t* src2, uint8_t* dst, int dstWidth, int channels,
                               int rounding)
{
    downscale4xCentreRow(src1, src2, dst, dstWidth, channels, rounding);
}

void qelDownscale4xCentreRowU16(const uint16_t* src1, const uint16_t* src2, uint16_t* dst, int dstWidth,
                                int channels, int rounding)
{
    downscale4xCentreRow(src1, src2, dst, dstWidth, channels, rounding);
}

void qelDownscale4xCentreRowS16(const int16_t* src1, const int16_t* src2, int16_t* dst, int dstWidth, int channels,
                                int rounding)
{
    downscale4xCentreRow(src1, src2, dst, dstWidth, channels, rounding);
}

void qelDownscale4xCentreRowS32(const int32_t* src1, const int32_t* src2, int32_t* dst, int dstWidth, int channels,
                                int rounding)
{
    downscale4xCentreRow(src1, src2, dst, dstWidth, channels, rounding);
}

void qelDownscale4xCentreRowU32(const uint32_t* src1, const uint32_t* src2, uint32_t* dst, int dstWidth,
                                int channels, int rounding)
{
    downscale4xCentreRow(src1, src2, dst, dstWidth, channels, rounding);
}

void qelDownscale4xMeanRowU8(const uint8_t* src, int srcStride, uint8_t* dst, int dstWidth, int channels)
{
    const int ch = channels;
    for (int x = 0; x < dstWidth; ++x) {
        for (int c = 0; c < ch; ++c) {
            int sum = 0;
            for (int i = 0; i < 2; ++i) {
                const uint8_t* r0 = src + static_cast<long>(2 * i) * srcStride;
                const uint8_t* r1 = r0 + srcStride;
                for (int j = 0; j < 2; ++j) {
                    const int a = (4 * x + 2 * j) * ch + c;
                    const int b = a + ch;
                    sum += (r0[a] + r0[b] + r1[a] + r1[b] + 2) >> 2;
                }
            }
            dst[x * ch + c] = static_cast<uint8_t>((sum + 2) >> 2);
        }
    }
}

// ---- area resize ----

void qelAccumulateColumnsU8(const uint8_t* row, uint32_t* colSums, int count)
{
    for (int x = 0; x < count; ++x) {
        colSums[x] += row[x];
    }
}

void qelAreaBlendRowsU8(const int32_t* row0, const int32_t* row1, uint8_t* out, int count, uint32_t b0, uint32_t b1)
{
    for (int x = 0; x < count; ++x) {
        const uint32_t v0 = ((static_cast<uint32_t>(row0[x]) >> 4) * b0) >> 16;
        const uint32_t v1 = ((static_cast<uint32_t>(row1[x]) >> 4) * b1) >> 16;
        out[x] = static_cast<uint8_t>((v0 + v1 + 2) >> 2);
    }
}

// ---- left-weighted two-pass bilinear ----

void qelInterpRowLeftU8(const uint8_t* src, uint8_t* out, int count, const int16_t* x0, const int16_t* wLeft)
{
    interpRowLeft(src, out, count, x0, wLeft);
}

void qelInterpRowLeftS16(const int16_t* src, int16_t* out, int count, const int16_t* x0, const int16_t* wLeft)
{
    interpRowLeft(src, out, count, x0, wLeft);
}

void qelBlendRowsTopU8(const uint8_t* row0, const uint8_t* row1, uint8_t* out, int count, int wTop)
{
    for (int i = 0; i < count; ++i) {
        const int v = (wTop * row0[i] + (256 - wTop) * row1[i] + 128) >> 8;
        out[i] = static_cast<uint8_t>(std::min(255, v));
    }
}

void qelBlendRowsTopS16(const int16_t* row0, const int16_t* row1, int16_t* out, int count, int wTop)
{
    for (int i = 0; i < count; ++i) {
        out[i] = static_cast<int16_t>((wTop * row0[i] + (256 - wTop) * row1[i] + 128) >> 8);
    }
}

// ---- picks: the second member is the vector twin's slot ----

#define QEL_ROW_KERNEL_PICK(Name, Twin)                                                                  \
    const qelRowKernel<decltype(&qel##Name)>& qelPick##Name()                                            \
    {                                                                                                    \
        static constexpr qelRowKernel<decltype(&qel##Name)> kernel{&qel##Name, Twin};                    \
        return kernel;                                                                                   \
    }

QEL_ROW_KERNEL_PICK(InterpRowHorzU8, nullptr)
QEL_ROW_KERNEL_PICK(InterpRowHorzS16, nullptr)
QEL_ROW_KERNEL_PICK(InterpRowHorzU16, nullptr)
QEL_ROW_KERNEL_PICK(BlendRowsU8, nullptr)
QEL_ROW_KERNEL_PICK(BlendRowsS16, nullptr)
QEL_ROW_KERNEL_PICK(BlendRowsU16, nullptr)
QEL_ROW_KERNEL_PICK(HorzPassU8ToU32, nullptr)
QEL_ROW_KERNEL_PICK(BlendRowsU32ToU8, nullptr)
QEL_ROW_KERNEL_PICK(Downscale2xRowU8, nullptr)
QEL_ROW_KERNEL_PICK(Downscale2xRowU16, nullptr)
QEL_ROW_KERNEL_PICK(Downscale2xRowS16, nullptr)
QEL_ROW_KERNEL_PICK(Downscale4xCentreRowU8, nullptr)
QEL_ROW_KERNEL_PICK(Downscale4xCentreRowU16, nullptr)
QEL_ROW_KERNEL_PICK(Downscale4xCentreRowS16, nullptr)
QEL_ROW_KERNEL_PICK(Downscale4xMeanRowU8, nullptr)
QEL_ROW_KERNEL_PICK(AccumulateColumnsU8, nullptr)
QEL_ROW_KERNEL_PICK(AreaBlendRowsU8, nullptr)
QEL_ROW_KERNEL_PICK(InterpRowLeftU8, nullptr)
QEL_ROW_KERNEL_PICK(InterpRowLeftS16, nullptr)
QEL_ROW_KERNEL_PICK(BlendRowsTopU8, nullptr)
QEL_ROW_KERNEL_PICK(BlendRowsTopS16, nullptr)

#undef QEL_ROW_KERNEL_PICK
