/*
 * Builds image descriptors over a single block of memory and releases that block again. The pool
 * path computes stride and size with borderedLayout, takes a block, and lets qelMakeImageHeader
 * place the planes and move them inside the border; qelCreateImage has its own format table and
 * packs planes without padding on the guarded heap. Plane 0 of an unbordered image, or of the full
 * image of a bordered one, is the block's start, which is why the release functions need only
 * data[0].
 */
#include "qelBase/qel_image_buffer.h"

#include <climits>
#include <cstring>

#include "qelBase/qel_image.h"

namespace {

// Zeroing everything first leaves all plane pointers null, which is how the builders below report
// failure.
ZImage emptyImage(int width, int height, uint32_t format)
{
    ZImage image;
    std::memset(&image, 0, sizeof(image));
    image.dataType = format;
    image.width = width;
    image.height = height;
    return image;
}

struct BorderedLayout {
    long long stride; // bytes
    long long rows;
    long long size;   // bytes; below 1 when the image cannot be laid out
};

// A horizontal border also rounds the stride up to a multiple of 8 pixels; without one the stride
// stays exactly the row length. For width 100, padX 4 and 4 bytes per pixel, 108 becomes 112
// pixels or 448 bytes; height 50 with padY 2 gives 54 rows, and factor 2 gives 24192 bytes.
BorderedLayout borderedLayout(int width, int height, uint32_t format, int padX, int padY)
{
    const qel::FormatInfo& info = qel::formatInfo(format);
    long long stridePx = width;
    if (padX != 0) {
        stridePx = ((static_cast<long long>(width) + 2LL * padX + 7) / 8) * 8;
    }
    BorderedLayout layout;
    layout.stride = stridePx * info.bytesPerPixel;
    layout.rows = static_cast<long long>(height) + 2LL * padY;
    layout.size = info.sizeFactorTwice * layout.stride * layout.rows / 2;
    if (qel::isYuv420(format) && ((width % 2) != 0 || (height % 2) != 0)) {
        layout.size = 0;
    }
    // Buffers are addressed with int sizes: anything larger is refused like an empty size.
    if (layout.size > INT_MAX || layout.stride > INT_MAX) {
        layout.size = 0;
    }
    return layout;
}

} // namespace

// Failure leaves data[0] null in two forms: a refused size or a short buffer keeps the requested
// sides and format, while a format without a layout or a failed allocation gives an all-zero
// header. `full` receives the same result.
ZImage qelMakeImageHeader(int width, int height, uint32_t format, int padX, int padY, ZImage* full, void* buffer,
                          int bufferLength)
{
    ZImage image = emptyImage(width, height, format);
    const BorderedLayout layout = borderedLayout(width, height, format, padX, padY);
    if (layout.size < 1 || (buffer != nullptr && bufferLength < layout.size)) {
        if (full != nullptr) {
            *full = image;
        }
        return image;
    }
    const qel::FormatInfo& info = qel::formatInfo(format);
    const bool ownBuffer = buffer == nullptr;
    auto* base = static_cast<unsigned char*>(ownBuffer ? qelMemAlloc(static_cast<int>(layout.size)) : buffer);
    // The block may already have been taken for a format that has no plane layout, so it is given
    // back here. A caller's buffer stays with the caller.
    if (info.layout == qel::PlaneLayout::None || base == nullptr) {
        if (ownBuffer) {
            qelMemFree(base);
        }
        const ZImage none = emptyImage(0, 0, 0);
        if (full != nullptr) {
            *full = none;
        }
        return none;
    }

    const int s = static_cast<int>(layout.stride);
    const long long planeBytes = layout.stride * layout.rows;
    const int bpp = info.bytesPerPixel;
    image.data[0] = base;
    image.stride[0] = s;
    switch (info.layout) {
    case qel::PlaneLayout::TwoPlane420:
        image.data[1] = base + planeBytes;
        image.stride[1] = s;
        break;
    case qel::PlaneLayout::ThreePlane420:
        image.data[1] = base + planeBytes;
        image.stride[1] = s / 2;
        // With a stride of 112 and 54 rows, luma takes 6048 bytes and each chroma plane 56 * 27 =
        // 1512, so the third plane starts at 7560 and ends at 9072, the computed size.
        image.data[2] = base + planeBytes + (s / 2) * (layout.rows / 2);
        image.stride[2] = s / 2;
        break;
    case qel::PlaneLayout::ThreeFull:
        image.data[1] = base + planeBytes;
        image.stride[1] = s;
        image.data[2] = base + 2 * planeBytes;
        image.stride[2] = s;
        break;
    default:
        break;
    }
    // Copied before the planes are shifted, so full->data[0] keeps the block's start, the pointer
    // a release needs.
    if (full != nullptr) {
        *full = image;
        full->width = width + 2 * padX;
        full->height = static_cast<int>(layout.rows);
    }

    // Point the planes at the first pixel inside the border.
    auto shift = [&image](int plane, long long bytes) {
        image.data[plane] = static_cast<unsigned char*>(image.data[plane]) + bytes;
    };
    shift(0, static_cast<long long>(padX) * bpp + static_cast<long long>(padY) * s);
    switch (info.layout) {
    case qel::PlaneLayout::TwoPlane420:
        // Two chroma samples cover two pixels, so the sideways shift equals that of luma; only the
        // rows are halved.
        shift(1, static_cast<long long>(padX) * bpp + static_cast<long long>(padY / 2) * s);
        break;
    case qel::PlaneLayout::ThreePlane420:
        for (int p = 1; p <= 2; ++p) {
            shift(p, static_cast<long long>(padX / 2) * bpp + static_cast<long long>(padY / 2) * (s / 2));
        }
        break;
    case qel::PlaneLayout::ThreeFull:
        for (int p = 1; p <= 2; ++p) {
            shift(p, padX + static_cast<long long>(padY) * s);
        }
        break;
    default:
        break;
    }
    return image;
}

ZImage qelAllocPoolImageWithBorder(qelMemPool* pool, int width, int height, uint32_t format, int padX, int padY,
                                   ZImage* full)
{
    ZImage image = emptyImage(width, height, format);
    if (width < 1 || height < 1 || padX < 0 || padY < 0) {
        if (full != nullptr) {
            *full = image;
        }
        return image;
    }
    const BorderedLayout layout = borderedLayout(width, height, format, padX, padY);
    void* block = qelMemPoolAlloc(pool, static_cast<int>(layout.size));
    if (block == nullptr) {
        if (full != nullptr) {
            *full = image;
        }
        return image;
    }
    image = qelMakeImageHeader(width, height, format, padX, padY, full, block, static_cast<int>(layout.size));
    // A refused layout has size 0, yet a pool still hands out a block for it. That block, like one
    // taken for a format without planes, must go back here, as the caller gets no pointer to it.
    if (image.data[0] == nullptr) {
        qelMemPoolFree(pool, block);
    }
    return image;
}

ZImage qelAllocPoolImage(qelMemPool* pool, int width, int height, uint32_t format)
{
    return qelAllocPoolImageWithBorder(pool, width, height, format, 0, 0, nullptr);
}

// Clearing data[0] makes a second call with the same descriptor return the argument error. Copies
// of the descriptor keep their stale pointers.
int qelFreePoolImage(qelMemPool* pool, ZImage* image)
{
    if (image == nullptr || image->data[0] == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    qelMemPoolFree(pool, image->data[0]);
    image->data[0] = nullptr;
    return NOCTURNIX_OK;
}

// Clears only the full image; the inner image still points into the released block and must not be
// used afterwards.
int qelFreePoolImageWithBorder(qelMemPool* pool, ZImage* full)
{
    return qelFreePoolImage(pool, full);
}

ZImage qelCreateImage(int width, int height, uint32_t format)
{
    struct HeapLayout {
        int planes;             // 0: unsupported code
        int strideNum[3];       // plane stride = strideNum * w / strideDen
        int strideDen[3];
        long long offsetTimes4[3]; // plane offset in units of w * h / 4
        long long sizeTimes2;   // block size in units of w * h / 2
        bool evenWidth;
        bool evenHeight;
    };
    HeapLayout l{};
    auto onePlane = [&l](int bpp) {
        l.planes = 1;
        l.strideNum[0] = bpp;
        l.strideDen[0] = 1;
        l.sizeTimes2 = 2LL * bpp;
    };
    switch (format) {
    case 1: case 2: case 33:
        onePlane(3);
        break;
    case 4: case 6: case 7: case 21: case 23: case 25:
        onePlane(4);
        break;
    case 9:
        onePlane(1);
        break;
    case 22: case 24: case 44:
        onePlane(2);
        break;
    case 26: case 52: case 53: case 16387:
        onePlane(8);
        break;
    case 8: case 20:
        // Offsets count quarters and the size halves of the area. For 640 x 480 the planes start
        // at 0, 307200 and 384000 in a block of 460800 bytes.
        l = HeapLayout{3, {1, 1, 1}, {1, 2, 2}, {0, 4, 5}, 3, true, true};
        break;
    case 10: case 11:
        l = HeapLayout{2, {2, 2, 0}, {1, 1, 1}, {0, 8, 0}, 6, true, true};
        break;
    case 17: case 18:
        l = HeapLayout{2, {1, 1, 0}, {1, 1, 1}, {0, 4, 0}, 3, true, true};
        break;
    case 19: case 34: case 35:
        l = HeapLayout{3, {1, 1, 1}, {1, 1, 1}, {0, 4, 8}, 6, false, false};
        break;
    case 50: case 51:
        // The second plane has as many rows as the first, so only the width has to be even.
        l = HeapLayout{2, {1, 1, 0}, {1, 1, 1}, {0, 4, 0}, 4, true, false};
        break;
    default:
        break;
    }
    ZImage zero = emptyImage(0, 0, 0);
    if (l.planes == 0 || width < 1 || height < 1) {
        return zero;
    }
    ZImage image = emptyImage(width, height, format);
    if ((l.evenWidth && (width % 2) != 0) || (l.evenHeight && (height % 2) != 0)) {
        return image;
    }
    const long long area = static_cast<long long>(width) * height;
    const long long size = l.sizeTimes2 * area / 2;
    // Tested in 64 bits before the cast: 30000 x 30000 at 4 bytes is 3600000000, more than an int
    // holds.
    if (size > INT_MAX) {
        return image;
    }
    auto* base = static_cast<unsigned char*>(qelMemAlloc(static_cast<int>(size)));
    if (base == nullptr) {
        return zero;
    }
    for (int p = 0; p < l.planes; ++p) {
        // The division is exact: the only offset that is not a multiple of 4 belongs to formats
        // whose sides are both even.
        image.data[p] = base + l.offsetTimes4[p] * area / 4;
        image.stride[p] = static_cast<int>(static_cast<long long>(l.strideNum[p]) * width / l.strideDen[p]);
    }
    return image;
}

int qelFreeImage(ZImage* image)
{
    if (image == nullptr || image->data[0] == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    qelMemFree(image->data[0]);
    image->data[0] = nullptr;
    return NOCTURNIX_OK;
}

ZImage qelImageAlloc(qelMemPool* pool, int width, int height, uint32_t format)
{
    return qelAllocPoolImage(pool, width, height, format);
}

int qelImageFree(qelMemPool* pool, ZImage* image)
{
    return qelFreePoolImage(pool, image);
}
