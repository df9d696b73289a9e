/*
 * Maps a numeric format code to its bytes per pixel, buffer size factor and plane rules, and uses
 * that table to decide whether an image descriptor can be used. formatInfo is a plain lookup into
 * static entries; qelCheckImage takes the entry's check rule and tests sides, strides and plane
 * pointers against it. The pair and band checks run it on source and destination and turn a
 * failure into one log line and an error status.
 */
#include "qelBase/qel_image.h"

#include "qelLog/qel_log.h"

namespace qel {

namespace {

// The factor counts halves, so 2 makes the buffer size exactly stride * rows.
constexpr FormatInfo kSizeOnly{1, 2, PlaneLayout::None, PlaneLayout::None};

constexpr FormatInfo one(int bpp)
{
    return FormatInfo{bpp, 2, PlaneLayout::One, PlaneLayout::One};
}

// Factor 3 is one full plane plus one of half the rows: a stride of 1280 and 480 rows give 3 *
// 1280 * 480 / 2 = 921600 bytes.
constexpr FormatInfo two420(int bpp)
{
    return FormatInfo{bpp, 3, PlaneLayout::TwoPlane420, PlaneLayout::TwoPlane420};
}

} // namespace

const FormatInfo& formatInfo(uint32_t format)
{
    static constexpr FormatInfo kOne1 = one(1), kOne2 = one(2), kOne3 = one(3), kOne4 = one(4), kOne6 = one(6),
                                kOne8 = one(8), kOne12 = one(12), kOne16 = one(16);
    static constexpr FormatInfo kTwo1 = two420(1), kTwo2 = two420(2), kTwo4 = two420(4);
    static constexpr FormatInfo kThree420{1, 3, PlaneLayout::ThreePlane420, PlaneLayout::ThreePlane420};
    static constexpr FormatInfo kThreeFull{1, 6, PlaneLayout::ThreeFull, PlaneLayout::ThreeFull};
    static constexpr FormatInfo kSizeOnly37{4, 6, PlaneLayout::None, PlaneLayout::None};
    // Laid out only by the heap builder; the pool builder treats them as size only.
    static constexpr FormatInfo kHeap4x16{8, 2, PlaneLayout::None, PlaneLayout::One};
    static constexpr FormatInfo kHeapLumaChroma{1, 4, PlaneLayout::None, PlaneLayout::None};

    switch (format) {
    case 9:
        return kOne1;
    case 1: case 2: case 33:
        return kOne3;
    case 4: case 6: case 7: case 21: case 23: case 25: case 43:
        return kOne4;
    case 22: case 24: case 41: case 44: case 12289:
        return kOne2;
    case 26: case 36: case 42: case 47: case 52: case 53:
        return kOne8;
    case 16387:
        return kHeap4x16;
    case 54: case 55:
        return kOne6;
    case 38: case 45:
        return kOne12;
    case 39:
        return kOne16;
    case 17: case 18:
        return kTwo1;
    case 10: case 11: case 8193: case 8194:
        return kTwo2;
    case 40:
        return kTwo4;
    case 8: case 20:
        return kThree420;
    case 19: case 34: case 35:
        return kThreeFull;
    case 37:
        return kSizeOnly37;
    case 50: case 51:
        return kHeapLumaChroma;
    // A code not listed still gets an entry, so callers need no null test; under the rule None
    // only the sides are checked.
    default:
        return kSizeOnly;
    }
}

bool isYuv420(uint32_t format)
{
    const PlaneLayout layout = formatInfo(format).check;
    return layout == PlaneLayout::TwoPlane420 || layout == PlaneLayout::ThreePlane420;
}

} // namespace qel

bool qelCheckImage(const ZImage* image)
{
    if (image == nullptr) {
        return false;
    }
    const int w = image->width;
    const int h = image->height;
    if (w < 1 || w > qel::kMaxImageSide || h < 1 || h > qel::kMaxImageSide) {
        return false;
    }
    const qel::FormatInfo& info = qel::formatInfo(image->dataType);
    const long long row = static_cast<long long>(w) * info.bytesPerPixel;
    switch (info.check) {
    case qel::PlaneLayout::One:
        return image->stride[0] >= row && image->data[0] != nullptr;
    // Chroma holds two samples for each pair of pixels, so its row is as long in bytes as the luma
    // row.
    case qel::PlaneLayout::TwoPlane420:
        return image->stride[0] >= row && image->stride[1] >= row && image->data[0] != nullptr &&
               image->data[1] != nullptr && (w % 2) == 0 && (h % 2) == 0;
    case qel::PlaneLayout::ThreePlane420:
        return image->stride[0] >= w && image->stride[1] >= w / 2 && image->stride[2] >= w / 2 &&
               image->data[0] != nullptr && image->data[1] != nullptr && image->data[2] != nullptr &&
               (w % 2) == 0 && (h % 2) == 0;
    case qel::PlaneLayout::ThreeFull:
        return image->stride[0] >= w && image->stride[1] >= w && image->stride[2] >= w &&
               image->data[0] != nullptr && image->data[1] != nullptr && image->data[2] != nullptr;
    case qel::PlaneLayout::None:
        break;
    }
    return true;
}

// A rejected source ends the test before the destination is looked at, and either failure gives
// the same single log line.
int qelCheckImages(const ZImage* src, const ZImage* dst, const char* file, int line)
{
    if (!qelCheckImage(src) || !qelCheckImage(dst)) {
        qel::logRet(file, line, NOCTURNIX_ERR_ARGUMENT);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    return NOCTURNIX_OK;
}

int qelCheckImagesBand(const ZImage* src, const ZImage* dst, int rowStart, int rowEnd, const char* file, int line)
{
    // The order matters: dst->height is read only once qelCheckImage has accepted dst, so a null
    // destination is never dereferenced.
    if (!qelCheckImage(src) || !qelCheckImage(dst) || !qelCheckRowBand(rowStart, rowEnd, dst->height)) {
        qel::logRet(file, line, NOCTURNIX_ERR_ARGUMENT);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    return NOCTURNIX_OK;
}
