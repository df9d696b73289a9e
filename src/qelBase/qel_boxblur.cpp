/*
 * Blurs a band of rows of an 8-bit gray image and supplies the scalar writers that turn window
 * sums into pixels. The entry point refuses unsuitable input, then lends one scratch buffer and
 * the vector kernels to boxBlurIntRows, which slides the window down the band. The scalar writers
 * serve the reference step through the boxOutRow overloads.
 */
#include "qelBase/qel_boxblur.h"

#include "qelBase/qel_image.h"
#include "qelBase/qel_mem_static.h"

namespace qel {

namespace {

inline long long roundedMean(int32_t d, uint32_t scale)
{
    // The product needs 64 bits. With N = 3, scale is 238609294, so a sum of 2295 (nine 255s)
    // comes out just under 255; the added half rounds it to 255 where truncation would give 254.
    return (static_cast<long long>(d) * scale + (1LL << 30)) >> 31;
}

template <typename T, long long Max>
void boxOutRowUnsigned(const uint32_t* S, T* dst, int w, int n, uint32_t scale)
{
    for (int x = 0; x < w; ++x) {
        long long v = roundedMean(boxSum(S, x, n), scale);
        v = v < 0 ? 0 : (v > Max ? Max : v);
        dst[x] = static_cast<T>(v);
    }
}

} // namespace

void boxOutRowU8(const uint32_t* S, uint8_t* dst, int w, int n, uint32_t scale)
{
    boxOutRowUnsigned<uint8_t, 255>(S, dst, w, n, scale);
}

void boxOutRowU16(const uint32_t* S, uint16_t* dst, int w, int n, uint32_t scale)
{
    boxOutRowUnsigned<uint16_t, 65535>(S, dst, w, n, scale);
}

void boxOutRowS16(const uint32_t* S, int16_t* dst, int w, int n, uint32_t scale)
{
    for (int x = 0; x < w; ++x) {
        const int32_t d = boxSum(S, x, n);
        // Round the magnitude, then apply the sign: symmetric about zero.
        const long long v = d >= 0 ? roundedMean(d, scale) : -roundedMean(-d, scale);
        dst[x] = static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
    }
}

} // namespace qel

int qelBoxBlurU8(const ZImage* src, ZImage* dst, int r, int rowStart, int rowEnd)
{
    if (QEL_CHECK_IMAGES_BAND(src, dst, rowStart, rowEnd) != 0) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // Moving the window subtracts source row y - r - 1, which an in-place blur could already have
    // overwritten.
    if (r < 1 || src->data[0] == dst->data[0]) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const long long n = 2LL * r + 1;
    if (src->width < 32 || rowEnd - rowStart <= n || src->width < n || src->height < 24) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    if (src->dataType != 9 || dst->dataType != 9 || src->height != dst->height || src->width != dst->width) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // Above N = 2901 a window sum of 255s no longer fits in 31 bits.
    if (255 * n * n >= (1LL << 31)) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    const int w = src->width;
    // The row kernels accumulate into this buffer, so the running sums must start at zero.
    auto* scratch = static_cast<uint32_t*>(QEL_TAKE_SCRATCH(qel::boxIntScratchEntries(w, r)));
    if (scratch == nullptr) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    // Byte strides serve as element strides here because a sample is one byte.
    qel::boxBlurIntRows(scratch, static_cast<const uint8_t*>(src->data[0]), src->stride[0],
                        static_cast<uint8_t*>(dst->data[0]), dst->stride[0], w, src->height, r, rowStart, rowEnd,
                        qel::BoxIntKernels<uint8_t>{qel::boxRowSumsAddU8Vector, qel::boxRowSumsMoveU8Vector,
                                                    qel::boxOutRowU8Vector, qel::boxRowsStepU8Vector});
    qelMemFree(scratch);
    return NOCTURNIX_OK;
}
