/*
 * Copies, subtracts, pads and stamps ZImage planes that the caller has already allocated; no plane
 * is allocated here and no state is held between calls. The copy picks its way of working from the
 * two formats and then checks planes and strides before it writes. subtractImage leads through
 * subtractImageS16 to a task that the worker pool runs over tiles of rows, and drawString calls
 * drawChar once per character.
 */
#include "utils/image_util.h"

#include <cmath>
#include <cstring>

#include "qelBase/qel_image.h"
#include "qelBase/qel_math.h"
#include "threading/worker_pool.h"
#include "utils/check_log.h"
#include "utils/font8x16.h"

namespace {

// Strides count bytes, so the row offset is added before a caller casts to the sample type. The
// 64-bit row keeps the product from overflowing an int.
inline unsigned char* rowAt(const ZImage* image, int plane, long long row)
{
    return static_cast<unsigned char*>(image->data[plane]) + row * image->stride[plane];
}

// Both images hold `plane` with rows of at least rowBytes.
bool planeHolds(const ZImage* dst, const ZImage* src, int plane, long long rowBytes)
{
    return dst->data[plane] != nullptr && src->data[plane] != nullptr && dst->stride[plane] >= rowBytes &&
           src->stride[plane] >= rowBytes;
}

void copyPlaneRows(ZImage* dst, const ZImage* src, int plane, int rows, size_t rowBytes)
{
    for (int r = 0; r < rows; ++r) {
        std::memcpy(rowAt(dst, plane, r), rowAt(src, plane, r), rowBytes);
    }
}

// Widen turns 8-bit samples into 16-bit ones, Luma copies the bytes of plane 0, and LumaChroma
// adds plane 1 with half as many rows.
enum class CopyKind { Widen, Luma, LumaChroma };

} // namespace

int copyImageByFormat(ZImage* dst, ZImage* src)
{
    if (dst == nullptr || src == nullptr) {
        CHECK_ERROR_CODE_LOG(NOCTURNIX_ERR_ARGUMENT);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const uint32_t dstFormat = dst->dataType;
    CopyKind kind;
    switch (src->dataType) {
    case 9:
        // The source format alone does not settle the kind: format 9 is widened into 22 or 24, but
        // copied byte for byte into other destinations.
        kind = (dstFormat == 22 || dstFormat == 24) ? CopyKind::Widen : CopyKind::Luma;
        break;
    case 10: case 11: case 8193: case 8194:
        kind = (dstFormat == 22 || dstFormat == 24) ? CopyKind::Luma : CopyKind::LumaChroma;
        break;
    case 17: case 18:
        kind = dstFormat == 9 ? CopyKind::Luma : CopyKind::LumaChroma;
        break;
    case 22: case 24: case 25:
        kind = CopyKind::Luma;
        break;
    default:
        CHECK_ERROR_CODE_LOG(NOCTURNIX_ERR_UNSUPPORTED);
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    // This comes after the format switch, so an unsupported source is reported even when the
    // destination has no rows.
    if (dst->height < 1) {
        return NOCTURNIX_OK;
    }

    if (kind == CopyKind::Widen) {
        // Every gray byte becomes one 16-bit sample, over the source's size.
        const int w = src->width;
        const int h = src->height;
        if (w < 0 || src->data[0] == nullptr || dst->data[0] == nullptr || src->stride[0] < w ||
            dst->stride[0] < 2LL * w || dst->height < h) {
            CHECK_ERROR_CODE_LOG(NOCTURNIX_ERR_ARGUMENT);
            return NOCTURNIX_ERR_ARGUMENT;
        }
        for (int r = 0; r < h; ++r) {
            const unsigned char* s = rowAt(src, 0, r);
            auto* d = reinterpret_cast<uint16_t*>(rowAt(dst, 0, r));
            for (int x = 0; x < w; ++x) {
                d[x] = s[x];
            }
        }
        return NOCTURNIX_OK;
    }

    // The destination sets the area copied while the source format sets the bytes per pixel: at 2
    // bytes, a width of 100 needs both strides to be at least 200.
    const long long rowBytes = static_cast<long long>(dst->width) * qel::formatInfo(src->dataType).bytesPerPixel;
    const int rows = dst->height;
    // A single row has no half row of chroma, so plane 1 may then be missing without an error.
    const bool chroma = kind == CopyKind::LumaChroma && rows >= 2;
    if (rowBytes < 0 || src->height < rows || !planeHolds(dst, src, 0, rowBytes) ||
        (chroma && !planeHolds(dst, src, 1, rowBytes))) {
        CHECK_ERROR_CODE_LOG(NOCTURNIX_ERR_ARGUMENT);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    copyPlaneRows(dst, src, 0, rows, static_cast<size_t>(rowBytes));
    if (chroma) {
        // A chroma row holds as many bytes as a luma row, and an odd height rounds down: 5 rows
        // copy 2 chroma rows.
        copyPlaneRows(dst, src, 1, rows / 2, static_cast<size_t>(rowBytes));
    }
    return NOCTURNIX_OK;
}

namespace {

struct SubtractArgs {
    const ZImage* b;
    ZImage* a;
};

// a[x] -= b[x] as 16-bit values that wrap around.
void subtractRowS16(const int16_t* b, int16_t* a, int w)
{
    for (int x = 0; x < w; ++x) {
        // The difference is formed as int and then cut to 16 bits: -32768 - 1 becomes 32767.
        a[x] = static_cast<int16_t>(a[x] - b[x]);
    }
}

} // namespace

int subtractImage(ZImage* a, ZImage* b)
{
    if (b->dataType != ZIMAGE_FMT_S16) {
        CHECK_ERROR_CODE_LOG(NOCTURNIX_ERR_UNSUPPORTED);
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    subtractImageS16(b, a);
    return NOCTURNIX_OK;
}

void subtractImageS16(ZImage* b, ZImage* a)
{
    // The tasks read args from this stack frame, so the pool call must not return before the last
    // tile is done.
    SubtractArgs args{b, a};
    // A negative height would turn into a huge count as size_t, so it becomes 0 rows.
    const size_t rows = b->height > 0 ? static_cast<size_t>(b->height) : 0;
    sharedPoolRunTiled(sharedWorkerPool(), subtractRowsS16Task, &args, rows, 8);
}

void subtractRowsS16Task(size_t /*worker*/, void* ctx, size_t firstRow, size_t rowCount)
{
    const auto* args = static_cast<const SubtractArgs*>(ctx);
    const ZImage* b = args->b;
    ZImage* a = args->a;
    // Byte strides are halved because the pointers below step in 16-bit elements.
    const ptrdiff_t bStride = b->stride[0] / 2;
    const ptrdiff_t aStride = a->stride[0] / 2;
    for (size_t i = 0; i < rowCount; ++i) {
        const auto row = static_cast<ptrdiff_t>(firstRow + i);
        // The tiles cover separate rows, so tasks write no common element. Width and row count
        // come from b, so a must be at least that large.
        subtractRowS16(static_cast<const int16_t*>(b->data[0]) + row * bStride,
                       static_cast<int16_t*>(a->data[0]) + row * aStride, b->width);
    }
}

int padImageReflect(ZImage* dst, ZImage* src, std::pair<int, int> leftTop, std::pair<int, int> rightBottom)
{
    if (src->dataType != ZIMAGE_FMT_S16 && src->dataType != ZIMAGE_FMT_U16) {
        CHECK_ERROR_CODE_LOG(NOCTURNIX_ERR_UNSUPPORTED);
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    const auto [left, top] = leftTop;
    const auto [right, bottom] = rightBottom;
    const int w = src->width;
    const int h = src->height;
    // A reflection reaches k pixels into the interior: every border must be below the side.
    if (left < 0 || right < 0 || top < 0 || bottom < 0 || left >= w || right >= w || top >= h || bottom >= h) {
        CHECK_ERROR_CODE_LOG(NOCTURNIX_ERR_UNSUPPORTED);
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    for (int y = 0; y < h; ++y) {
        auto* d = reinterpret_cast<uint16_t*>(rowAt(dst, 0, static_cast<long long>(top) + y)) + left;
        std::memcpy(d, rowAt(src, 0, y), static_cast<size_t>(w) * 2);
        // The edge sample is the mirror and is not repeated: 10 20 30 with a left border of 2
        // becomes 30 20 10 20 30.
        for (int k = 1; k <= left; ++k) {
            d[-k] = d[k];
        }
        // With w = 3, d[3] takes d[1] and d[4] takes d[0].
        for (int k = 1; k <= right; ++k) {
            d[w - 1 + k] = d[w - 1 - k];
        }
    }
    // Whole rows are mirrored, side borders included, so this has to follow the loop above; that
    // is how the corners get filled.
    const size_t rowBytes = static_cast<size_t>(dst->stride[0]);
    for (int k = 1; k <= top; ++k) {
        std::memcpy(rowAt(dst, 0, top - k), rowAt(dst, 0, top + k), rowBytes);
    }
    // Index of the last row taken from the source: with top = 2 and h = 3 it is 4, so row 5 copies
    // row 3 and row 6 copies row 2.
    const long long last = static_cast<long long>(top) + h - 1;
    for (int k = 1; k <= bottom; ++k) {
        std::memcpy(rowAt(dst, 0, last + k), rowAt(dst, 0, last - k), rowBytes);
    }
    return NOCTURNIX_OK;
}

void drawString(const char* text, ZImage* image, int bits)
{
    const size_t n = std::strlen(text);
    for (size_t i = 0; i < n; ++i) {
        const unsigned code = static_cast<unsigned char>(text[i]);
        // Codes outside the printable range have no glyph of their own: blank cell.
        const uint8_t* glyph = (code < 32 || code > 127) ? font8x16[0] : font8x16[code - 31];
        drawChar(image, glyph, static_cast<int>(i), bits);
    }
}

void drawChar(ZImage* image, const uint8_t* glyph, int i, int bits)
{
    // 10 bits give 1023 and 16 bits give 65535, the largest value a sample holds.
    const int inkInt = qel::saturateCast<int>(std::ldexp(1.0, bits) - 1.0);
    const auto ink = static_cast<uint16_t>(inkInt);
    const long long w = image->width;
    const long long h = image->height;
    // The centre is the top left corner of cell 0, and the text runs right from there: in an image
    // 640 wide, cell 2 starts at column 320 + 16 = 336.
    const long long row0 = h / 2;
    const long long col0 = w / 2 + 8LL * i;
    const long long elemStride = image->stride[0] / 2;
    auto* plane = static_cast<uint16_t*>(image->data[0]);
    for (int r = 0; r < 16; ++r) {
        const long long y = row0 + r;
        // Clipping is done per pixel, so a cell crossing the image edge is drawn in part.
        if (y < 0 || y >= h) {
            continue;
        }
        for (int c = 0; c < 8; ++c) {
            const long long x = col0 + c;
            if (x < 0 || x >= w) {
                continue;
            }
            plane[y * elemStride + x] = ((glyph[r] >> (7 - c)) & 1) != 0 ? ink : 0;
        }
    }
}
