/*
 * Copies rows between two images of equal size and format, and widens rows of bytes to 16-bit
 * samples. foreach_target.h compiles the part up to HWY_AFTER_NAMESPACE once per Highway target,
 * while the HWY_ONCE part holds the ordinary functions and the dispatch table a single time.
 * qelWidenRowU8ToU16Vec picks the kernel for the running CPU, and that kernel hands its head and
 * its tail to the scalar qelWidenRowU8ToU16, so both give the same samples. The copy resolves the
 * layout through qelGetImagePlaneInfo and checks each plane it will touch before the first byte is
 * written.
 */
#include "imgproc/qel_copy.h"

#include "qelBase/qel_align.h"

#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each target, so this path must follow
// the file when it is moved.
#define HWY_TARGET_INCLUDE "imgproc/qel_copy.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace qel_copy {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

void WidenRow(const uint8_t* src, uint16_t* dst, int width)
{
    const hn::ScalableTag<uint16_t> d16;
    // As many byte lanes as d16 has 16-bit lanes, so a load takes n bytes rather than a full
    // vector and reads nothing past src + width.
    const hn::Rebind<uint8_t, decltype(d16)> d8;
    const int n = static_cast<int>(hn::Lanes(d16));
    // The first elements up to the alignment of a whole vector of dst run the reference.
    int x = qel::elementsToAlignment(dst, hn::Lanes(d16) * sizeof(uint16_t), width);
    if (x > 0) {
        qelWidenRowU8ToU16(src, dst, x);
    }
    for (; x + n <= width; x += n) {
        hn::StoreU(hn::PromoteTo(d16, hn::LoadU(d8, src + x)), d16, dst + x);
    }
    if (x < width) {
        qelWidenRowU8ToU16(src + x, dst + x, width - x);
    }
}

} // namespace HWY_NAMESPACE
} // namespace qel_copy
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <cstddef>
#include <cstring>

#include "qelLog/qel_log.h"

namespace qel_copy {
HWY_EXPORT(WidenRow);
} // namespace qel_copy

void qelWidenRowU8ToU16(const uint8_t* src, uint16_t* dst, int width)
{
    for (int x = 0; x < width; ++x) {
        dst[x] = src[x];
    }
}

void qelWidenRowU8ToU16Vec(const uint8_t* src, uint16_t* dst, int width)
{
    HWY_DYNAMIC_DISPATCH(qel_copy::WidenRow)(src, dst, width);
}

int qelGetImagePlaneInfo(const ZImage* image, int* planes, int* channels, int* bytesPerChannel)
{
    if (image == nullptr || planes == nullptr || channels == nullptr || bytesPerChannel == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // The outputs are written only after the switch, so an unsupported format leaves them as they
    // were.
    int p = 1;
    int c = 1;
    int b = 1;
    switch (image->dataType) {
    case 9: case 18:
        break;
    case 1: case 2: case 33:
        c = 3;
        break;
    case 41:
        c = 2;
        break;
    case 19: case 35:
        p = 3;
        break;
    case 22: case 24:
        b = 2;
        break;
    case 52: case 53:
        c = 4;
        b = 2;
        break;
    case 21: case 23: case 25:
        b = 4;
        break;
    case 26:
        b = 8;
        break;
    default:
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    *planes = p;
    *channels = c;
    *bytesPerChannel = b;
    return NOCTURNIX_OK;
}

namespace {

bool isEvenRowFormat(uint32_t format)
{
    return format == 8 || format == 17 || format == 18 || format == 20;
}

// Both images hold `plane` with rows of at least rowBytes.
bool planeUsable(const ZImage* dst, const ZImage* src, int plane, long long rowBytes)
{
    return dst->data[plane] != nullptr && src->data[plane] != nullptr && dst->stride[plane] >= rowBytes &&
           src->stride[plane] >= rowBytes;
}

void copyRows(const ZImage* dst, const ZImage* src, int plane, int rowStart, int rowEnd, size_t rowBytes)
{
    const auto* s = static_cast<const unsigned char*>(src->data[plane]);
    auto* d = static_cast<unsigned char*>(dst->data[plane]);
    for (int r = rowStart; r < rowEnd; ++r) {
        std::memcpy(d + static_cast<ptrdiff_t>(r) * dst->stride[plane],
                    s + static_cast<ptrdiff_t>(r) * src->stride[plane], rowBytes);
    }
}

} // namespace

int qelCopyImageRows(ZImage* dst, const ZImage* src, int rowStart, int rowEnd)
{
    if (dst == nullptr || src == nullptr || dst->data[0] == nullptr || src->data[0] == nullptr ||
        rowEnd > src->height || rowStart < 0) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // Both ends round up to even, so calls that meet at an odd row still neither overlap nor leave
    // a gap: rows 0 to 3 and 3 to 8 become 0 to 4 and 4 to 8.
    if (isEvenRowFormat(dst->dataType) || isEvenRowFormat(src->dataType)) {
        rowStart += rowStart & 1;
        rowEnd += rowEnd & 1;
    }
    if (dst->width != src->width || dst->height != src->height || src->width < 1 || src->height < 1 ||
        dst->dataType != src->dataType) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    int planes = 0;
    int channels = 0;
    int bytes = 0;
    const int ret = qelGetImagePlaneInfo(src, &planes, &channels, &bytes);
    if (ret != 0) {
        QEL_LOG_RET(ret);
        return ret;
    }
    // The rounding can push the end past an odd height, from 7 to 8 for example.
    if (rowEnd > src->height) {
        rowEnd = src->height;
    }
    const long long rowBytes = static_cast<long long>(src->width) * channels * bytes;
    const bool nv21 = src->dataType == ZIMAGE_FMT_NV21;
    for (int p = 0; p < planes; ++p) {
        if (!planeUsable(dst, src, p, rowBytes)) {
            return NOCTURNIX_ERR_ARGUMENT;
        }
    }
    if (nv21 && !planeUsable(dst, src, 1, src->width)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    for (int p = 0; p < planes; ++p) {
        copyRows(dst, src, p, rowStart, rowEnd, static_cast<size_t>(rowBytes));
    }
    if (nv21) {
        copyRows(dst, src, 1, rowStart / 2, rowEnd / 2, static_cast<size_t>(src->width));
    }
    return NOCTURNIX_OK;
}

int qelCopyImage(ZImage* dst, const ZImage* src)
{
    if (dst == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // If dst is taller than src the row check refuses the call, and if it is shorter the size
    // check does.
    return qelCopyImageRows(dst, src, 0, dst->height);
}

#endif // HWY_ONCE
