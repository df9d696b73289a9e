/*
 * Converts images between packed RGB and YUV layouts with integer arithmetic, in bands of rows.
 * The public functions check the images and the band, then walk the rows and hand them to the
 * vector kernels, while the scalar kernels here carry the same formulas. Whole-image calls are
 * bands from row 0 to the height. No state is kept between calls, so a band depends only on its
 * arguments.
 */
#include "qelBase/qel_color_base.h"

#include <cstddef>

#include "qelBase/qel_image.h"

namespace {

// A sum in 1/64 units to a byte: negative gives 0, 16384 and above 255.
inline uint8_t toByte(int32_t v)
{
    if (v < 0) {
        return 0;
    }
    if (v >= 16384) {
        // Without this limit 16384 >> 6 = 256 would wrap to 0 in a byte.
        return 255;
    }
    return static_cast<uint8_t>(v >> 6);
}

inline uint8_t lumaOf(int32_t r, int32_t g, int32_t b)
{
    // The products are shifted one by one, so each drops its own fraction; joining them before the
    // shift could change the result. The 32 is half a unit. White gives 4879 + 9579 + 1860 + 32 =
    // 16350, which is 255.
    const int32_t y = ((r * 627040) >> 15) + ((g * 1230976) >> 15) + ((b * 239072) >> 15) + 32;
    return toByte(y);
}

inline int32_t uOf(int32_t r, int32_t g, int32_t b)
{
    // 8224 is the chroma centre 128 * 64 plus 32 for rounding. Pure blue reaches 32 * 255 + 8224 =
    // 16384, so the upper clamp is really used.
    return toByte(32 * b - ((g * 694784) >> 15) - ((r * 353776) >> 15) + 8224);
}

inline int32_t vOf(int32_t r, int32_t g, int32_t b)
{
    return toByte(32 * r - ((g * 878048) >> 15) - ((b * 170496) >> 15) + 8224);
}

// One row pair with `Step` bytes per source pixel (R, G, B first).
template <int Step>
void rgbToNv21RowPair(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* vu, int width)
{
    // Steps over whole column pairs; an odd last column would be left unwritten.
    for (int x = 0; x + 1 < width; x += 2) {
        const uint8_t* p[4] = {src0 + x * Step, src0 + (x + 1) * Step, src1 + x * Step, src1 + (x + 1) * Step};
        int32_t uSum = 0;
        int32_t vSum = 0;
        for (int i = 0; i < 4; ++i) {
            uSum += uOf(p[i][0], p[i][1], p[i][2]);
            vSum += vOf(p[i][0], p[i][1], p[i][2]);
        }
        y0[x] = lumaOf(p[0][0], p[0][1], p[0][2]);
        y0[x + 1] = lumaOf(p[1][0], p[1][1], p[1][2]);
        y1[x] = lumaOf(p[2][0], p[2][1], p[2][2]);
        y1[x + 1] = lumaOf(p[3][0], p[3][1], p[3][2]);
        // Chroma is averaged from four bytes that are already rounded and clamped, not from
        // averaged RGB. V comes first in the pair. Bytes 10, 10, 11, 11 give (42 + 2) >> 2 = 11.
        vu[x] = static_cast<uint8_t>((vSum + 2) >> 2);
        vu[x + 1] = static_cast<uint8_t>((uSum + 2) >> 2);
    }
}

template <int Step>
int rgbToNv21Rows(const ZImage* src, ZImage* dst, int rowStart, int rowEnd, uint32_t srcFormat)
{
    if (QEL_CHECK_IMAGES_BAND(src, dst, rowStart, rowEnd) != 0) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (dst->dataType != 18 || src->dataType != srcFormat || dst->width < 2 || src->height != dst->height ||
        src->width != dst->width || (dst->width % 2) != 0 || (dst->height % 2) != 0 || src->height < 2 ||
        dst->height < 2 || src->width < 2) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // Rounding both ends down lets neighbouring bands meet without gap or overlap: [0, 3) and [3,
    // 7) become [0, 2) and [2, 6). A band such as [2, 3) becomes empty and is refused below.
    const int start = rowStart & ~1;
    const int end = rowEnd & ~1;
    if (start >= end) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const auto* s = static_cast<const uint8_t*>(src->data[0]);
    auto* y = static_cast<uint8_t*>(dst->data[0]);
    auto* c = static_cast<uint8_t*>(dst->data[1]);
    const ptrdiff_t ss = src->stride[0];
    const ptrdiff_t ys = dst->stride[0];
    const ptrdiff_t cs = dst->stride[1];
    // Step and srcFormat must describe the same pixel layout: Step sets the byte distance,
    // srcFormat is only compared with the image.
    const auto rowPair = Step == 3 ? qelRgb888ToNv21RowPairVector : qelRgba8888ToNv21RowPairVector;
    for (int row = start; row < end; row += 2) {
        // One chroma row serves two luma rows, hence row / 2.
        rowPair(s + row * ss, s + (row + 1) * ss, y + row * ys, y + (row + 1) * ys, c + (row / 2) * cs, dst->width);
    }
    return NOCTURNIX_OK;
}

} // namespace

void qelRgb888ToNv21RowPairC(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* vu,
                             int width)
{
    rgbToNv21RowPair<3>(src0, src1, y0, y1, vu, width);
}

void qelRgba8888ToNv21RowPairC(const uint8_t* src0, const uint8_t* src1, uint8_t* y0, uint8_t* y1, uint8_t* vu,
                               int width)
{
    rgbToNv21RowPair<4>(src0, src1, y0, y1, vu, width);
}

void qelYuv444ToBgr888RowC(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* bgr, int width)
{
    for (int x = 0; x < width; ++x) {
        const int32_t y64 = 64 * y[x];
        const int32_t uu = u[x];
        const int32_t vv = v[x];
        // The offsets combine the removal of the 128 chroma centre with the rounding 32. For y = u
        // = 128, 8192 + 14516 - 14484 = 8224, which gives 128.
        bgr[3 * x] = toByte(y64 + ((uu * 3716096) >> 15) - 14484);
        bgr[3 * x + 1] = toByte(y64 - ((uu * 721696) >> 15) - ((vv * 1497600) >> 15) + 8701);
        bgr[3 * x + 2] = toByte(y64 + ((vv * 2940160) >> 15) - 11453);
    }
}

int qelRgb888ToNv21Rows(const ZImage* src, ZImage* dst, int rowStart, int rowEnd)
{
    return rgbToNv21Rows<3>(src, dst, rowStart, rowEnd, 2);
}

int qelRgb888ToNv21(const ZImage* src, ZImage* dst)
{
    // Tested here because src->height is read before the band function makes its own checks.
    if (src == nullptr || dst == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    return qelRgb888ToNv21Rows(src, dst, 0, src->height);
}

int qelRgba8888ToNv21Rows(const ZImage* src, ZImage* dst, int rowStart, int rowEnd)
{
    return rgbToNv21Rows<4>(src, dst, rowStart, rowEnd, 7);
}

int qelRgba8888ToNv21(const ZImage* src, ZImage* dst)
{
    if (src == nullptr || dst == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    return qelRgba8888ToNv21Rows(src, dst, 0, src->height);
}

int qelYuv444ToBgr888Rows(const ZImage* src, ZImage* dst, int rowStart, int rowEnd)
{
    if (QEL_CHECK_IMAGES_BAND(src, dst, rowStart, rowEnd) != 0) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (dst->dataType != 1 || src->dataType != 19 || src->width < 2 || src->height != dst->height ||
        src->width != dst->width || dst->width < 2) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const auto* py = static_cast<const uint8_t*>(src->data[0]);
    const auto* pu = static_cast<const uint8_t*>(src->data[1]);
    const auto* pv = static_cast<const uint8_t*>(src->data[2]);
    auto* d = static_cast<uint8_t*>(dst->data[0]);
    // Chroma has full resolution, so odd band limits are fine and no rounding to pairs is needed.
    for (int row = rowStart; row < rowEnd; ++row) {
        qelYuv444ToBgr888RowVector(py + static_cast<ptrdiff_t>(row) * src->stride[0],
                                   pu + static_cast<ptrdiff_t>(row) * src->stride[1],
                                   pv + static_cast<ptrdiff_t>(row) * src->stride[2],
                                   d + static_cast<ptrdiff_t>(row) * dst->stride[0], dst->width);
    }
    return NOCTURNIX_OK;
}

int qelYuv444ToBgr888(const ZImage* src, ZImage* dst)
{
    if (src == nullptr || dst == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    return qelYuv444ToBgr888Rows(src, dst, 0, dst->height);
}
