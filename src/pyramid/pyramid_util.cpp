#include "pyramid/pyramid_util.h"

#include <cstring>

#include "nocturnix/nocturnix_status.h"
#include "qelBase/qel_image_buffer.h"
#include "qelBase/qel_mem_static.h"
#include "qelBase/qel_pyramid.h"
#include "utils/check_log.h"

namespace {

int halfUp(int side)
{
    return side / 2 + (side & 1);
}

bool holdsRows(const ZImage* image)
{
    return image->data[0] != nullptr && image->width >= 1 && image->height >= 1 &&
           image->stride[0] >= 2LL * image->width;
}

// The pyramid steps leave their destination untouched when the source is too small for the
// kernel (below 3 x 3 for the reduction, below 2 x 2 for the expansion). Such a destination is
// cleared instead, so no level or temporary keeps stale memory and the Laplacian build and the
// collapse see the same expansion.
bool reduceWrites(const ZImage* src)
{
    return src->width >= 3 && src->height >= 3 && holdsRows(src);
}

bool expandWrites(const ZImage* coarse, const ZImage* fine)
{
    return coarse->width >= 2 && coarse->height >= 2 && holdsRows(coarse) && holdsRows(fine);
}

void clearS16(ZImage* image)
{
    if (image->dataType != ZIMAGE_FMT_S16 || !holdsRows(image)) {
        return;
    }
    auto* base = static_cast<unsigned char*>(image->data[0]);
    for (int y = 0; y < image->height; ++y) {
        std::memset(base + static_cast<ptrdiff_t>(y) * image->stride[0], 0, 2 * static_cast<size_t>(image->width));
    }
}

void reduce(const ZImage* src, ZImage* dst)
{
    if (reduceWrites(src)) {
        qelPyrDownS16(src, dst);
    } else if (dst->width == halfUp(src->width) && dst->height == halfUp(src->height)) {
        clearS16(dst);
    }
}

} // namespace

int allocPyramid(ZImage** pyramid, int height, int width, int count, qelMemPool* pool, uint32_t format)
{
    if (pyramid == nullptr) {
        CHECK_ERROR_PLAIN_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    *pyramid = nullptr;
    const long long arrayBytes = static_cast<long long>(count) * static_cast<long long>(sizeof(ZImage));
    auto* levels = (count >= 1 && arrayBytes <= 0x7fffffffLL)
                       ? static_cast<ZImage*>(qelMemPoolAlloc(pool, static_cast<int>(arrayBytes)))
                       : nullptr;
    if (levels == nullptr) {
        CHECK_ERROR_PLAIN_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    std::memset(levels, 0, static_cast<size_t>(arrayBytes));
    int w = width;
    int h = height;
    for (int i = 0; i < count; ++i) {
        levels[i] = qelAllocPoolImage(pool, w, h, format);
        if (levels[i].data[0] == nullptr) {
            CHECK_ERROR_PLAIN_LOG();
            freePyramid(&levels, i, pool);
            return NOCTURNIX_ERR_ARGUMENT;
        }
        w = halfUp(w);
        h = halfUp(h);
    }
    *pyramid = levels;
    return NOCTURNIX_OK;
}

int freePyramid(ZImage** pyramid, int count, qelMemPool* pool)
{
    if (pyramid == nullptr || *pyramid == nullptr) {
        return NOCTURNIX_OK;
    }
    ZImage* levels = *pyramid;
    for (int i = 0; i < count; ++i) {
        if (levels[i].data[0] != nullptr) {
            qelFreePoolImage(pool, &levels[i]);
        }
    }
    qelMemPoolFree(pool, levels);
    *pyramid = nullptr;
    return NOCTURNIX_OK;
}

int buildGaussianPyramid(ZImage* pyramid, int count)
{
    if (pyramid == nullptr || count < 2) {
        return NOCTURNIX_OK;
    }
    for (int i = 0; i + 1 < count; ++i) {
        reduce(&pyramid[i], &pyramid[i + 1]);
    }
    return NOCTURNIX_OK;
}

int buildLaplacianPyramid(ZImage* pyramid, int count)
{
    if (pyramid == nullptr || count < 2) {
        return NOCTURNIX_OK;
    }
    buildGaussianPyramid(pyramid, count);
    // The expansion of G_i+1 is subtracted from G_i row by row as it is made, through a few
    // scratch rows per worker rather than a temporary image of the level's size.
    const long long scratchBytes = 2LL * kQelPyrScratchRows * pyramid[0].width;
    auto* scratch = scratchBytes <= 0x7fffffffLL
                        ? static_cast<int16_t*>(qelMemAlloc(static_cast<int>(scratchBytes)))
                        : nullptr;
    if (scratch == nullptr) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    for (int i = 0; i + 1 < count; ++i) {
        // A coarse level too small to expand expands to 0: the level keeps G_i.
        if (expandWrites(&pyramid[i + 1], &pyramid[i])) {
            qelPyrUpSubtractS16(&pyramid[i + 1], &pyramid[i], scratch);
        }
    }
    qelMemFree(scratch);
    return NOCTURNIX_OK;
}

int collapsePyramidLevel(const ZImage* coarse, ZImage* fine, qelMemPool* pool, int maxValue)
{
    if (coarse == nullptr || fine == nullptr || !holdsRows(fine)) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    ZImage temp = qelAllocPoolImage(pool, fine->width, fine->height, ZIMAGE_FMT_S16);
    if (temp.data[0] == nullptr) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    if (expandWrites(coarse, fine)) {
        // The expansion goes to the temporary a row pair at a time and is added at once.
        qelPyrUpAddClampS16(coarse, fine, &temp, maxValue);
    } else {
        clearS16(&temp);
        for (int y = 0; y < fine->height; ++y) {
            qelAddClampRowS16(reinterpret_cast<const int16_t*>(static_cast<const unsigned char*>(temp.data[0]) +
                                                               static_cast<ptrdiff_t>(y) * temp.stride[0]),
                              reinterpret_cast<int16_t*>(static_cast<unsigned char*>(fine->data[0]) +
                                                         static_cast<ptrdiff_t>(y) * fine->stride[0]),
                              fine->width, maxValue);
        }
    }
    qelFreePoolImage(pool, &temp);
    return NOCTURNIX_OK;
}
