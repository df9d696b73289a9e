/*
 * Reduces images to a quarter of their size and resizes float planes bilinearly, one band of
 * destination rows at a time. The ZImage entry points check descriptors and band, then pass raw
 * plane pointers to row kernels, which can also be called directly and leave those checks to the
 * caller. Source positions are computed from the absolute destination row, so an image split into
 * bands gets the same sample positions as one done whole. The float path builds its column tables
 * once, then interpolates source rows horizontally and blends them in pairs.
 */
#include "imgproc/qel_resize_bilinear_V1.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <utility>

#include "hwy/cache_control.h"
#include "nocturnix/nocturnix_status.h"
#include "qelBase/qel_image.h"
#include "qelLog/qel_log.h"
#include "qelBase/qel_mem_static.h"
#include "qelBase/qel_resize_rows.h"

namespace {

// Checks shared by both quarter reductions; logs and returns 3 on the descriptor and band
// failures, returns 3 silently on a wrong format or size.
int checkQuarter(const ZImage* src, const ZImage* dst, int rowStart, int rowEnd, uint32_t format)
{
    if (QEL_CHECK_IMAGES_BAND(src, dst, rowStart, rowEnd) != 0) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (src->dataType != format || dst->dataType != format) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // The division drops up to three source columns and rows: a 10 x 9 source needs a destination
    // of exactly 2 x 2.
    if (dst->width != src->width / 4 || dst->height != src->height / 4) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    return NOCTURNIX_OK;
}

// Each destination sample is the truncated mean of the 2 x 2 source samples at the centre of
// its 4 x 4 cell (the lower row clamped to the last source row); Ch interleaved channels.
template <int Ch>
void quarterRows(const uint8_t* src, uint8_t* dst, int srcWidth, int srcHeight, int srcStride, int dstStride,
                 int rowStart, int rowEnd)
{
    const auto row = qelPickDownscale4xCentreRowU8().get();
    for (int y = rowStart; y < rowEnd; ++y) {
        // Row y = 1 averages source rows 5 and 6. While y is below srcHeight / 4 the lower row
        // stays inside the plane, so the clamp acts only for a direct caller going further: with
        // srcHeight 10, y = 2 reads row 9 twice. The cast keeps row times stride out of 32-bit
        // arithmetic.
        const uint8_t* r1 = src + static_cast<ptrdiff_t>(4 * y + 1) * srcStride;
        const uint8_t* r2 = src + static_cast<ptrdiff_t>(std::min(4 * y + 2, srcHeight - 1)) * srcStride;
        row(r1, r2, dst + static_cast<ptrdiff_t>(y) * dstStride, srcWidth / 4, Ch, 0);
    }
}

// A quarter reduction of `format` images: the checks, then the row kernel over the band.
template <int Ch>
int quarter(const ZImage* src, ZImage* dst, int rowStart, int rowEnd, uint32_t format)
{
    const int ret = checkQuarter(src, dst, rowStart, rowEnd, format);
    if (ret != 0) {
        return ret;
    }
    quarterRows<Ch>(static_cast<const uint8_t*>(src->data[0]), static_cast<uint8_t*>(dst->data[0]), src->width,
                    src->height, src->stride[0], dst->stride[0], rowStart, rowEnd);
    return NOCTURNIX_OK;
}

} // namespace

void qelDownscaleQuarterGrayKernel(const uint8_t* src, uint8_t* dst, int srcWidth, int srcHeight, int srcStride,
                                   int dstStride, int rowStart, int rowEnd)
{
    quarterRows<1>(src, dst, srcWidth, srcHeight, srcStride, dstStride, rowStart, rowEnd);
}

void qelDownscaleQuarterUVKernel(const uint8_t* src, uint8_t* dst, int srcWidth, int srcHeight, int srcStride,
                                 int dstStride, int rowStart, int rowEnd)
{
    quarterRows<2>(src, dst, srcWidth, srcHeight, srcStride, dstStride, rowStart, rowEnd);
}

int qelDownscaleQuarterGray(const ZImage* src, ZImage* dst, int rowStart, int rowEnd)
{
    return quarter<1>(src, dst, rowStart, rowEnd, 9);
}

int qelDownscaleQuarterUV(const ZImage* src, ZImage* dst, int rowStart, int rowEnd)
{
    return quarter<2>(src, dst, rowStart, rowEnd, 41);
}

int qelResizeBilinearFloatKernel(const float* src, float* dst, int srcWidth, int srcHeight, int srcPitch,
                                 int dstWidth, int dstHeight, int dstPitch, int rowStart, int rowEnd)
{
    // Leaves before any scratch is taken and before the division by dstHeight.
    if (rowStart >= rowEnd) {
        return NOCTURNIX_OK;
    }
    const long long pitch = dstPitch;
    // The allocator takes an int byte count, so the larger request, 12 * pitch, is tested in 64
    // bits first; the 4 * pitch request then fits too.
    if (pitch < 1 || 12 * pitch > INT_MAX) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    auto* index = static_cast<uint16_t*>(qelMemAlloc(static_cast<int>(4 * pitch)));
    auto* block = static_cast<float*>(qelMemAlloc(static_cast<int>(12 * pitch)));
    // One request may succeed while the other fails, so both pointers are given back.
    if (index == nullptr || block == nullptr) {
        qelMemFree(index);
        qelMemFree(block);
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    uint16_t* x0 = index;
    uint16_t* x1 = index + pitch;
    // The block holds three runs of pitch floats: two interpolated rows, then the column weights.
    // Each is filled up to dstWidth, which therefore must not exceed dstPitch.
    float* rowA = block;
    float* rowB = block + pitch;
    float* wx = block + 2 * pitch;

    if (dstWidth >= 1) {
        const float sx = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
        for (int i = 0; i < dstWidth; ++i) {
            // Going from 2 columns to 4, i = 1 gives fx = 0.75 and p = 0.25: columns 0 and 1,
            // weight 0.25. At i = 0, p = -0.25 truncates to 0 and b is 0 as well, so the weight
            // mixes a sample with itself. At i = 3, b = 2 is clamped to 1.
            const float fx = sx * (static_cast<float>(i) + 0.5f);
            const float p = fx - 0.5f;
            int a = static_cast<int>(p);
            int b = static_cast<int>(fx + 0.5f);
            a = std::min(a, srcWidth - 1);
            b = std::min(b, srcWidth - 1);
            x0[i] = static_cast<uint16_t>(a);
            x1[i] = static_cast<uint16_t>(b);
            wx[i] = std::fabs(p - static_cast<float>(a));
        }
    }

    const float sy = static_cast<float>(srcHeight) / static_cast<float>(dstHeight);
    qelRowPairCache<float> rows{rowA, rowB};
    const auto horz = qelPickInterpRowHorzF32().get();
    // A destination plane far larger than the caches is written past them.
    const bool stream = qelStreamPlane(dstHeight, dstPitch * static_cast<int>(sizeof(float)));
    const auto blend = (stream ? qelPickBlendRowsStreamF32() : qelPickBlendRowsF32()).get();
    auto pass = [&](int r, float* h) { horz(src + static_cast<ptrdiff_t>(r) * srcPitch, h, x0, x1, wx, dstWidth); };
    for (int y = rowStart; y < rowEnd; ++y) {
        // Same mapping as for the columns: from 8 rows to 4, y = 1 gives q = 2.5, so rows 2 and 3
        // with weight 0.5.
        const float fy = sy * (static_cast<float>(y) + 0.5f);
        const float q = fy - 0.5f;
        const int y0 = std::min(static_cast<int>(q), srcHeight - 1);
        const int y1 = std::min(static_cast<int>(fy + 0.5f), srcHeight - 1);
        const float wy = std::fabs(q - static_cast<float>(y0));
        // Must precede the blend, which reads the pair through h0 and h1.
        rows.fetch(y0, y1, pass);
        blend(rows.h0, rows.h1, dst + static_cast<ptrdiff_t>(y) * dstPitch, dstWidth, wy);
    }
    if (stream) {
        // Streamed stores are weakly ordered; the flush orders them before whatever the caller
        // stores next, such as a completion flag.
        hwy::FlushStream();
    }
    qelMemFree(index);
    qelMemFree(block);
    return NOCTURNIX_OK;
}

int qelResizeBilinearFloatRows(const ZImage* src, ZImage* dst, int rowStart, int rowEnd)
{
    if (src == nullptr || dst == nullptr || src->data[0] == nullptr || dst->data[0] == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (QEL_CHECK_IMAGES(src, dst) != 0) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // The format code is not read, so the float row length is checked here for both planes.
    if (src->stride[0] / 4 < src->width || dst->stride[0] / 4 < dst->width) {
        QEL_LOG_RET(NOCTURNIX_ERR_ARGUMENT);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // A reversed band such as [5, 3) passes this test and counts as empty below, but a negative
    // start or an end past the plane is refused even when the band is empty.
    if (rowStart < 0 || rowEnd > dst->height) {
        QEL_LOG_RET(NOCTURNIX_ERR_ARGUMENT);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (rowStart >= rowEnd) {
        return NOCTURNIX_OK;
    }
    return qelResizeBilinearFloatKernel(static_cast<const float*>(src->data[0]), static_cast<float*>(dst->data[0]),
                                        src->width, src->height, src->stride[0] / 4, dst->width, dst->height,
                                        dst->stride[0] / 4, rowStart, rowEnd);
}
