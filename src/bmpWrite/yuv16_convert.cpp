#include "bmpWrite/yuv16_convert.h"

#include <cstddef>

namespace {

const uint16_t* row16(const ZImage* image, int plane, int y)
{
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
    const bool chroma = height >= 2;
    if (src->data[0] == nullptr || dst->data[0] == nullptr ||
        (chroma && (src->data[1] == nullptr || dst->data[1] == nullptr))) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    for (int y = 0; y < height; ++y) {
        yuv16HighByteRow(row16(src, 0, y), row8(dst, 0, y), width);
    }
    if (chroma) {
        for (int y = 0; y < height / 2; ++y) {
            yuv16HighByteRow(row16(src, 1, y), row8(dst, 1, y), width);
        }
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
        for (int y = 0; y < image->height / 2; ++y) {
            swapUvPairsRow(row8(image, 1, y), image->width);
        }
    }
    image->dataType = 18;
    return NOCTURNIX_OK;
}
