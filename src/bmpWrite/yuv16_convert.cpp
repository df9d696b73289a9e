/*
 * Narrows 16-bit 4:2:0 images to 8 bits by keeping the high byte of each sample, and exchanges the
 * two bytes of chroma pairs in place. Highway compiles the vector kernels once per SIMD target by
 * including this source repeatedly, while the scalar kernels and the image functions are each
 * compiled in a single pass. An image function checks its descriptors, hands bands of rows to the
 * worker pool, and sends each row through a wrapper that picks the kernel for the running CPU. The
 * vector kernels leave the end of a row to the scalar ones.
 */
#include "bmpWrite/yuv16_convert.h"

#undef HWY_TARGET_INCLUDE
// Must name this very source by its include path, because foreach_target.h includes it again for
// each target.
#define HWY_TARGET_INCLUDE "bmpWrite/yuv16_convert.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#if !defined(NOCTURNIX_YUV16_CONVERT_ONCE)
#define NOCTURNIX_YUV16_CONVERT_ONCE

#include <cstddef>

#include "threading/worker_pool.h"

namespace {

const uint16_t* row16(const ZImage* image, int plane, int y)
{
    // The stride counts bytes, so the offset is applied to a byte pointer before the cast to
    // samples.
    return reinterpret_cast<const uint16_t*>(static_cast<const uint8_t*>(image->data[plane]) +
                                             static_cast<std::ptrdiff_t>(y) * image->stride[plane]);
}

uint8_t* row8(const ZImage* image, int plane, int y)
{
    return static_cast<uint8_t*>(image->data[plane]) + static_cast<std::ptrdiff_t>(y) * image->stride[plane];
}

bool isYuv16Source(uint32_t format)
{
    return format == 10 || format == 8193 || format == 8194;
}

} // namespace

void yuv16HighByteRow(const uint16_t* src, uint8_t* dst, int n)
{
    for (int i = 0; i < n; ++i) {
        dst[i] = static_cast<uint8_t>(src[i] >> 8);
    }
}

void swapUvPairsRow(uint8_t* row, int width)
{
    for (int j = 0; j + 1 < width; j += 2) {
        const uint8_t u = row[j];
        row[j] = row[j + 1];
        row[j + 1] = u;
    }
}

#endif // NOCTURNIX_YUV16_CONVERT_ONCE

HWY_BEFORE_NAMESPACE();
namespace nocturnix_yuv16 {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void HighByteRow(const uint16_t* src, uint8_t* dst, int n)
{
    const hn::ScalableTag<uint16_t> d16;
    const hn::RebindToSigned<decltype(d16)> di16;
    // Same lane count as d16 at half the width: 8 samples of 16 bits store exactly 8 bytes.
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const int lanes = static_cast<int>(hn::Lanes(d16));
    int i = 0;
    for (; i + lanes <= n; i += lanes) {
        // After the shift every lane holds 0..255, so the saturating narrowing is exact.
        const auto high = hn::BitCast(di16, hn::ShiftRight<8>(hn::LoadU(d16, src + i)));
        hn::StoreU(hn::DemoteTo(d8, high), d8, dst + i);
    }
    // With n = 21 and 8 lanes, the vectors cover 0..15 and the scalar kernel the last 5, so
    // nothing past n is touched.
    if (i < n) {
        yuv16HighByteRow(src + i, dst + i, n - i);
    }
}

void SwapPairsRow(uint8_t* row, int width)
{
#if HWY_TARGET == HWY_SCALAR
    // One lane holds no pair.
    swapUvPairsRow(row, width);
#else
    const hn::ScalableTag<uint8_t> d8;
    const hn::Repartition<uint16_t, decltype(d8)> d16;
    const int lanes = static_cast<int>(hn::Lanes(d8));
    // Whole pairs only: the last byte of an odd width stays.
    const int pairs = width & ~1;
    int j = 0;
    for (; j + lanes <= pairs; j += lanes) {
        const auto v = hn::BitCast(d16, hn::LoadU(d8, row + j));
        // A little-endian pair 11 22 (hex) loads as 0x2211, becomes 0x1122 and is stored as 22 11.
        hn::StoreU(hn::BitCast(d8, hn::Or(hn::ShiftLeft<8>(v), hn::ShiftRight<8>(v))), d8, row + j);
    }
    if (j < width) {
        swapUvPairsRow(row + j, width - j);
    }
#endif
}

} // namespace HWY_NAMESPACE
} // namespace nocturnix_yuv16
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace nocturnix_yuv16 {
HWY_EXPORT(HighByteRow);
HWY_EXPORT(SwapPairsRow);
} // namespace nocturnix_yuv16

void yuv16HighByteRowVector(const uint16_t* src, uint8_t* dst, int n)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_yuv16::HighByteRow)(src, dst, n);
}

void swapUvPairsRowVector(uint8_t* row, int width)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_yuv16::SwapPairsRow)(row, width);
}

namespace {

// Rows per band of the parallel loops; each row is converted on its own.
constexpr size_t kBandRows = 32;

template <typename Row>
void forRowBands(int rows, Row row)
{
    parallelForFunction(rows > 0 ? static_cast<size_t>(rows) : 0, kBandRows, [&](size_t, size_t start, size_t count) {
        for (size_t y = start; y < start + count; ++y) {
            row(static_cast<int>(y));
        }
    });
}

} // namespace

int convertYuv16ToNv12(const ZImage* src, ZImage* dst)
{
    if (src == nullptr || dst == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (dst->dataType != ZIMAGE_FMT_NV12 || !isYuv16Source(src->dataType) || src->width != dst->width ||
        src->height != dst->height) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const int width = src->width;
    const int height = src->height;
    // A one-row image has no chroma row, so its second plane may be null.
    const bool chroma = height >= 2;
    if (src->data[0] == nullptr || dst->data[0] == nullptr ||
        (chroma && (src->data[1] == nullptr || dst->data[1] == nullptr))) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    forRowBands(height, [&](int y) { yuv16HighByteRowVector(row16(src, 0, y), row8(dst, 0, y), width); });
    if (chroma) {
        // Interleaved U and V make a chroma row as many samples long as a luma row, hence `width`
        // again.
        forRowBands(height / 2, [&](int y) { yuv16HighByteRowVector(row16(src, 1, y), row8(dst, 1, y), width); });
    }
    return NOCTURNIX_OK;
}

int swapNv12ToNv21(ZImage* image)
{
    if (image == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const bool chroma = image->height > 1 && image->width >= 1;
    if (chroma && image->data[1] == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (chroma) {
        forRowBands(image->height / 2, [&](int y) { swapUvPairsRowVector(row8(image, 1, y), image->width); });
    }
    // The swap undoes itself and the format on entry is not tested, so call this once per U-first
    // image.
    image->dataType = 18;
    return NOCTURNIX_OK;
}

#endif // HWY_ONCE
