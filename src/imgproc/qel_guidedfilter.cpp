// Guided filter: the entry and the fixed-point gray path.
#include "imgproc/qel_guidedfilter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "imgproc/qel_boxblurV1.h"
#include "imgproc/qel_copy.h"
#include "imgproc/qel_resize.h"
#include "nocturnix/nocturnix_status.h"
#include "qelBase/qel_image.h"
#include "qelBase/qel_image_buffer.h"
#include "qelLog/qel_log.h"
#include "qelBase/qel_math.h"
#include "qelBase/qel_mem_static.h"
#include "qelBase/qel_resize_rows.h"

namespace {

bool isGrayFormat(uint32_t f)
{
    return f == 8 || f == 9 || f == 17 || f == 18;
}

int colourGuideBytes(uint32_t f)
{
    switch (f) {
    case 1: case 2:
        return 3;
    case 4: case 6: case 7:
        return 4;
    default:
        return 0;
    }
}

inline int mirrorRowRepeatLast(int y, int h)
{
    if (y < 0) {
        return -y;
    }
    if (y >= h) {
        return 2 * h - 1 - y;
    }
    return y;
}

template <typename T>
inline T* rowAt(void* base, long long stride, int y)
{
    return reinterpret_cast<T*>(static_cast<uint8_t*>(base) + stride * y);
}

template <typename T>
inline const T* rowAt(const void* base, long long stride, int y)
{
    return reinterpret_cast<const T*>(static_cast<const uint8_t*>(base) + stride * y);
}

inline int16_t saturateS16(int v)
{
    return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

// Adds the running sums of one mirrored extended row (value(k), ..., value(1), value(0 .. w - 1),
// value(w - 2), ..., value(w - 1 - r)) into P[1 .. w + 2r], modulo 2^32.
template <typename Value>
void addExtendedPrefix(uint32_t* P, int w, int r, Value value)
{
    uint32_t t = 0;
    uint32_t* p = P + 1;
    for (int k = r; k >= 1; --k) {
        t += value(k);
        *p++ += t;
    }
    for (int x = 0; x < w; ++x) {
        t += value(x);
        *p++ += t;
    }
    for (int k = 1; k <= r; ++k) {
        t += value(w - 1 - k);
        *p++ += t;
    }
}

// The sliding window of both box means. rowValue(y) gives a callable for the column values of
// source row y; store(y, P) writes destination row y from the prefix sums.
template <typename RowValue, typename Store>
int boxMeanCore(int w, int h, int r, int rowStart, int rowEnd, RowValue rowValue, Store store)
{
    const long long entries = static_cast<long long>(w) + 2LL * r + 101;
    auto* P = static_cast<uint32_t*>(QEL_TAKE_SCRATCH(entries));
    if (P == nullptr) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    for (int k = rowStart - r; k <= rowStart + r; ++k) {
        addExtendedPrefix(P, w, r, rowValue(mirrorRowRepeatLast(k, h)));
    }
    for (int y = rowStart; y < rowEnd; ++y) {
        store(y, P);
        const auto in = rowValue(mirrorRowRepeatLast(y + r + 1, h));
        const auto out = rowValue(mirrorRowRepeatLast(y - r, h));
        addExtendedPrefix(P, w, r, [&](int x) { return in(x) - out(x); });
    }
    qelMemFree(P);
    return NOCTURNIX_OK;
}

// Checks shared by the two box means, in order; 0 when the sizes and window are accepted.
int boxMeanSizeCheck(const ZImage* src, int r, int rowStart, int rowEnd)
{
    const long long n = 2LL * r + 1;
    if (src->width < 32 || n >= static_cast<long long>(rowEnd) - rowStart || src->width < n || src->height < 24) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    return NOCTURNIX_OK;
}

bool planeHolds(const ZImage* image, int bytesPerSample)
{
    return image->data[0] != nullptr &&
           static_cast<long long>(image->stride[0]) >= static_cast<long long>(image->width) * bytesPerSample;
}

// A working image of ws x hs whose buffer is ws + 2 (rs / 2) + 2 by hs + 2 rs + 2 samples.
ZImage makeWideImage(int ws, int hs, int rs, uint32_t format)
{
    ZImage image = qelCreateImage(ws + 2 * (rs / 2) + 2, hs + 2 * rs + 2, format);
    if (image.data[0] != nullptr) {
        image.width = ws;
        image.height = hs;
    }
    return image;
}

ZImage grayView(const uint8_t* plane, int width, int height, int stride)
{
    ZImage v;
    std::memset(&v, 0, sizeof(v));
    v.dataType = 9;
    v.width = width;
    v.height = height;
    v.data[0] = const_cast<uint8_t*>(plane);
    v.stride[0] = stride;
    return v;
}

// Releases the images it holds, in reverse order of adding.
class ImageSet {
public:
    ~ImageSet() { releaseAll(); }
    // Adds a heap image; false (after logging its buffer) when it has none.
    bool add(ZImage* image)
    {
        images_[count_++] = image;
        if (image->data[0] == nullptr) {
            QEL_LOG_IMAGE_DATA(image->data[0]);
            return false;
        }
        return true;
    }
    void releaseAll()
    {
        while (count_ > 0) {
            ZImage* image = images_[--count_];
            if (image->data[0] != nullptr) {
                qelFreeImage(image);
            }
        }
    }

private:
    ZImage* images_[16] = {};
    int count_ = 0;
};

} // namespace

uint32_t* qelAccumulateRowPrefix(uint32_t* prefix, const uint8_t* row, int width, int r)
{
    prefix[0] = 0;
    addExtendedPrefix(prefix, width, r, [row](int x) { return static_cast<uint32_t>(row[x]); });
    return prefix + width + 2 * r + 1;
}

int qelBoxMean(const ZImage* src, ZImage* dst, int r, int rowStart, int rowEnd)
{
    if (src == nullptr || dst == nullptr || r < 0) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const int sizes = boxMeanSizeCheck(src, r, rowStart, rowEnd);
    if (sizes != 0) {
        return sizes;
    }
    if (src->dataType != 9 || dst->dataType != 24 || src->width != dst->width || src->height != dst->height) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    if (!planeHolds(src, 1) || !planeHolds(dst, 2) || rowStart < 0 || rowEnd > src->height) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const int w = src->width;
    const int n = 2 * r + 1;
    const uint32_t d = (1u << 22) / static_cast<uint32_t>(n * n);
    const long long dstStride = dst->stride[0] / 2 * 2;
    return boxMeanCore(
        w, src->height, r, rowStart, rowEnd,
        [src](int y) {
            const uint8_t* row = rowAt<uint8_t>(src->data[0], src->stride[0], y);
            return [row](int x) { return static_cast<uint32_t>(row[x]); };
        },
        [&](int y, const uint32_t* P) {
            uint16_t* out = rowAt<uint16_t>(dst->data[0], dstStride, y);
            for (int x = 0; x < w; ++x) {
                const uint32_t S = P[x + n] - P[x];
                out[x] = static_cast<uint16_t>((static_cast<uint64_t>(S) * d + (1u << 14)) >> 15);
            }
        });
}

int qelBoxMeanProduct(const ZImage* src0, const ZImage* src1, ZImage* dst, int r, int rowStart, int rowEnd)
{
    if (src0 == nullptr || src1 == nullptr || dst == nullptr || r < 0) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const int sizes = boxMeanSizeCheck(src0, r, rowStart, rowEnd);
    if (sizes != 0) {
        return sizes;
    }
    if (src0->dataType != 9 || src1->dataType != 9 || dst->dataType != 23 || src1->width != src0->width ||
        src1->height != src0->height || dst->width != src0->width || dst->height != src0->height) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (!planeHolds(src0, 1) || !planeHolds(src1, 1) || !planeHolds(dst, 4) || rowStart < 0 ||
        rowEnd > src0->height) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const int w = src0->width;
    const int n = 2 * r + 1;
    const uint64_t d128 = static_cast<uint64_t>((1u << 22) / static_cast<uint32_t>(n * n)) * 128;
    const long long dstStride = dst->stride[0] / 4 * 4;
    return boxMeanCore(
        w, src0->height, r, rowStart, rowEnd,
        [src0, src1](int y) {
            const uint8_t* a = rowAt<uint8_t>(src0->data[0], src0->stride[0], y);
            const uint8_t* b = rowAt<uint8_t>(src1->data[0], src1->stride[0], y);
            return [a, b](int x) { return static_cast<uint32_t>(a[x]) * b[x]; };
        },
        [&](int y, const uint32_t* P) {
            uint32_t* out = rowAt<uint32_t>(dst->data[0], dstStride, y);
            for (int x = 0; x < w; ++x) {
                const uint32_t S = P[x + n] - P[x];
                out[x] = static_cast<uint32_t>((static_cast<uint64_t>(S) * d128 + (1u << 21)) >> 22);
            }
        });
}

void qelGuidedCoefficientsRow(const uint16_t* meanI, const uint16_t* meanP, const uint32_t* meanII,
                              const uint32_t* meanIP, int width, float eps2, int16_t* a, int16_t* b)
{
    for (int x = 0; x < width; ++x) {
        const uint32_t mI = meanI[x];
        const uint32_t mP = meanP[x];
        const auto var = static_cast<int32_t>(meanII[x] - ((mI * mI + 64) >> 7));
        const auto cov = static_cast<int32_t>(meanIP[x] - ((mI * mP + 64) >> 7));
        const float denom = static_cast<float>(var) + eps2;
        // Exact single-precision division (eps 0 on a flat window gives NaN or infinity, which
        // the saturating conversion turns into 0 or the s16 limits).
        const float aF = (static_cast<float>(cov) * 2048.0f) / denom;
        a[x] = qel::saturateCast<int16_t>(aF + 0.5f);
        const float bF = (static_cast<float>(mP) * 2048.0f - aF * static_cast<float>(mI)) * (1.0f / 262144.0f);
        b[x] = qel::saturateCast<int16_t>(bF + 0.5f);
    }
}

void qelGuidedCombineRow(const int16_t* a, const int16_t* b, const uint8_t* guide, uint8_t* dst, int width)
{
    for (int x = 0; x < width; ++x) {
        const int q = b[x] + ((a[x] * static_cast<int>(guide[x]) + 1024) >> 11);
        dst[x] = static_cast<uint8_t>(std::clamp(q, 0, 255));
    }
}

void qelUpsample4xRow(const int16_t* plane, int ws, int hs, int stride, int k, int16_t* strip, int stripStride,
                      int16_t* temp)
{
    static constexpr int kWeightLeft[4] = {7, 5, 3, 1};
    const int16_t* rows[3] = {plane + static_cast<long long>(std::max(k - 1, 0)) * stride,
                              plane + static_cast<long long>(k) * stride,
                              plane + static_cast<long long>(std::min(k + 1, hs - 1)) * stride};
    const int outW = 4 * ws + 4; // output columns -2 .. 4 ws + 1
    for (int i = 0; i < 3; ++i) {
        const int16_t* X = rows[i];
        int16_t* t = temp + i * outW;
        for (int c = -1; c <= ws - 1; ++c) {
            const int xl = X[std::max(c, 0)];
            const int xr = X[std::min(c + 1, ws - 1)];
            for (int m = 0; m < 4; ++m) {
                const int wl = kWeightLeft[m];
                t[4 * c + 2 + m + 2] = saturateS16((wl * xl + (8 - wl) * xr + 4) >> 3);
            }
        }
    }
    const int16_t* U = temp;
    const int16_t* M = temp + outW;
    const int16_t* L = temp + 2 * outW;
    int16_t* r0 = strip - 2;
    int16_t* r1 = r0 + stripStride;
    int16_t* r2 = r1 + stripStride;
    int16_t* r3 = r2 + stripStride;
    for (int j = 0; j < outW; ++j) {
        r0[j] = saturateS16((3 * U[j] + 5 * M[j] + 4) >> 3);
        r1[j] = saturateS16((1 * U[j] + 7 * M[j] + 4) >> 3);
        r2[j] = saturateS16((7 * M[j] + 1 * L[j] + 4) >> 3);
        r3[j] = saturateS16((5 * M[j] + 3 * L[j] + 4) >> 3);
    }
}

void qelBuildBilinearWeightTable(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int16_t* table)
{
    auto axis = [](int srcLen, int dstLen, int16_t* index, int16_t* weight) {
        const float scale = static_cast<float>(srcLen) / static_cast<float>(dstLen);
        for (int i = 0; i < dstLen; ++i) {
            const auto e = static_cast<float>((static_cast<double>(i) + 0.5) * scale - 0.5);
            const float f = std::floor(e);
            if (f < 0.0f) {
                index[i] = 0;
                weight[i] = 256;
            } else if (f >= static_cast<float>(srcLen - 1)) {
                index[i] = static_cast<int16_t>(srcLen - 2);
                weight[i] = 0;
            } else {
                index[i] = static_cast<int16_t>(f);
                weight[i] = static_cast<int16_t>(((f - e) + 1.0f) * 256.0f);
            }
        }
    };
    axis(srcWidth, dstWidth, table, table + dstWidth);
    axis(srcHeight, dstHeight, table + 2 * dstWidth, table + 2 * dstWidth + dstHeight);
}

namespace {

// The two passes over one plane: each source row to dstWidth samples in `rows` (srcHeight rows
// of dstWidth), then each destination row between its two rows there. Strides in elements.
template <typename T>
struct LeftWeightRows;
template <>
struct LeftWeightRows<uint8_t> {
    static auto horz() { return qelPickInterpRowLeftU8().get(); }
    static auto vert() { return qelPickBlendRowsTopU8().get(); }
};
template <>
struct LeftWeightRows<int16_t> {
    static auto horz() { return qelPickInterpRowLeftS16().get(); }
    static auto vert() { return qelPickBlendRowsTopS16().get(); }
};

template <typename T>
void bilinearPasses(const T* src, int srcStride, T* dst, int dstStride, T* rows, const int16_t* table,
                    int srcHeight, int dstWidth, int dstHeight)
{
    const int16_t* x0 = table;
    const int16_t* wx = table + dstWidth;
    const int16_t* y0 = table + 2 * dstWidth;
    const int16_t* wy = y0 + dstHeight;
    const auto horz = LeftWeightRows<T>::horz();
    const auto vert = LeftWeightRows<T>::vert();
    for (int sy = 0; sy < srcHeight; ++sy) {
        horz(src + static_cast<long long>(sy) * srcStride, rows + static_cast<long long>(sy) * dstWidth, dstWidth, x0,
             wx);
    }
    for (int dy = 0; dy < dstHeight; ++dy) {
        const T* t0 = rows + static_cast<long long>(y0[dy]) * dstWidth;
        vert(t0, t0 + dstWidth, dst + static_cast<long long>(dy) * dstStride, dstWidth, wy[dy]);
    }
}

} // namespace

int qelResizeBilinearPlanesS16(const int16_t* const* src, int count, int16_t* const* dst, int srcWidth,
                               int srcHeight, int srcStride, int dstWidth, int dstHeight, int dstStride)
{
    if (srcWidth == dstWidth && srcHeight == dstHeight) {
        for (int p = 0; p < count; ++p) {
            for (int y = 0; y < srcHeight; ++y) {
                std::memmove(dst[p] + static_cast<long long>(y) * dstStride,
                             src[p] + static_cast<long long>(y) * srcStride, static_cast<size_t>(srcWidth) * 2);
            }
        }
        return NOCTURNIX_OK;
    }
    const long long inter = static_cast<long long>(srcHeight) * dstWidth;
    const long long tableLen = 8LL * std::max(dstWidth, dstHeight);
    const long long bytes = 2 * (inter + tableLen);
    auto* block = static_cast<int16_t*>(bytes <= INT_MAX ? qelMemAlloc(static_cast<int>(bytes)) : nullptr);
    if (block == nullptr) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    int16_t* table = block + inter;
    qelBuildBilinearWeightTable(srcWidth, srcHeight, dstWidth, dstHeight, table);
    for (int p = 0; p < count; ++p) {
        bilinearPasses(src[p], srcStride, dst[p], dstStride, block, table, srcHeight, dstWidth, dstHeight);
    }
    qelMemFree(block);
    return NOCTURNIX_OK;
}

int qelResizeBilinearPlanesU8(const uint8_t* const* src, int count, const int* srcStrides, uint8_t* const* dst,
                              int srcWidth, int srcHeight, int dstWidth, int dstHeight, int dstStride)
{
    if (srcWidth == dstWidth && srcHeight == dstHeight) {
        for (int p = 0; p < count; ++p) {
            for (int y = 0; y < srcHeight; ++y) {
                std::memcpy(dst[p] + static_cast<long long>(y) * dstStride,
                            src[p] + static_cast<long long>(y) * srcStrides[p], static_cast<size_t>(srcWidth));
            }
        }
        return NOCTURNIX_OK;
    }
    const long long inter = static_cast<long long>(srcHeight) * dstWidth;
    const long long tableLen = 8LL * std::max(dstWidth, dstHeight);
    const long long bytes = inter + 2 * tableLen;
    auto* block = static_cast<uint8_t*>(bytes <= INT_MAX ? qelMemAlloc(static_cast<int>(bytes)) : nullptr);
    if (block == nullptr) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    auto* table = reinterpret_cast<int16_t*>(block + (inter + 1) / 2 * 2);
    qelBuildBilinearWeightTable(srcWidth, srcHeight, dstWidth, dstHeight, table);
    for (int p = 0; p < count; ++p) {
        bilinearPasses(src[p], srcStrides[p], dst[p], dstStride, block, table, srcHeight, dstWidth, dstHeight);
    }
    qelMemFree(block);
    return NOCTURNIX_OK;
}

// Used by the colour path; here so that its log lines name this file.
int qelBoxMeanS16(const int16_t* plane, int ws, int hs, int stride, int rs, int16_t* out, int outStride)
{
    const int n = (rs % 2 == 1) ? rs : rs - 1;
    const int half = (n - 1) / 2;
    const long long entries = static_cast<long long>(ws) + n - 1 + 101;
    auto* P = static_cast<uint32_t*>(QEL_TAKE_SCRATCH(entries));
    if (P == nullptr) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    const long long A = (1LL << 31) / (static_cast<long long>(n) * n);
    const int ext = ws + n - 1;
    // Adds (sign +1) or takes away (sign -1) the running sums of padded row y.
    auto addRow = [&](int y, uint32_t sign) {
        const int16_t* row = plane + static_cast<long long>(y) * stride - half;
        uint32_t t = 0;
        for (int k = 1; k <= ext; ++k) {
            t += sign * static_cast<uint32_t>(static_cast<int32_t>(row[k - 1]));
            P[k] += t;
        }
    };
    for (int y = -half; y <= half; ++y) {
        addRow(y, 1u);
    }
    for (int y = 0; y < hs; ++y) {
        int16_t* o = out + static_cast<long long>(y) * outStride;
        for (int x = 0; x < ws; ++x) {
            const auto S = static_cast<int32_t>(P[x + n] - P[x]);
            const long long mean = (static_cast<long long>(S) * A + (1LL << 30)) >> 31;
            o[x] = static_cast<int16_t>(std::clamp<long long>(mean, -32768, 32767));
        }
        if (y + 1 < hs) {
            addRow(y + half + 1, 1u);
            addRow(y - half, 0xFFFFFFFFu);
        }
    }
    qelMemFree(P);
    return NOCTURNIX_OK;
}

int qelGuidedFilterFixed(const uint8_t* guide, const uint8_t* src, uint8_t* dst, int width, int height,
                         int guideStride, int srcStride, int dstStride, float eps1, int radius, int subsample,
                         bool selfGuided)
{
    if (guide == nullptr || (!selfGuided && src == nullptr) || dst == nullptr || width < 1 || height < 1 ||
        width > qel::kMaxImageSide || height > qel::kMaxImageSide || subsample < 1 || radius < 0 ||
        guideStride < width || (!selfGuided && srcStride < width) || dstStride < width) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const int s = subsample;
    const int rs = radius / s;
    const int ws = width / s;
    const int hs = height / s;
    if (ws < 1 || hs < 1) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    const int n = rs | 1;
    const int r = n >> 1;

    ImageSet first;
    ZImage lowGuide = makeWideImage(ws, hs, rs, 9);
    ZImage aImg = makeWideImage(ws, hs, rs, 22);
    ZImage bImg = makeWideImage(ws, hs, rs, 22);
    ZImage lowSrc{};
    bool ok = first.add(&lowGuide);
    ok &= first.add(&aImg);
    ok &= first.add(&bImg);
    if (!selfGuided) {
        lowSrc = makeWideImage(ws, hs, rs, 9);
        ok &= first.add(&lowSrc);
    }
    if (!ok) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }

    // Downscale.
    {
        const ZImage gv = grayView(guide, width, height, guideStride);
        int status = qelResize(&gv, &lowGuide, QEL_RESIZE_BILINEAR);
        if (!selfGuided) {
            const ZImage sv = grayView(src, width, height, srcStride);
            status |= qelResize(&sv, &lowSrc, QEL_RESIZE_BILINEAR);
        }
        if (status != 0) {
            return status;
        }
    }

    // Box means and coefficients.
    {
        ImageSet means;
        ZImage meanI = qelCreateImage(ws, hs, 24);
        ZImage meanII = qelCreateImage(ws, hs, 23);
        ZImage meanP{}, meanIP{}, rawA{}, rawB{};
        ok = means.add(&meanI);
        ok &= means.add(&meanII);
        if (!selfGuided) {
            meanP = qelCreateImage(ws, hs, 24);
            meanIP = qelCreateImage(ws, hs, 23);
            rawA = qelCreateImage(ws, hs, 22);
            rawB = qelCreateImage(ws, hs, 22);
            ok &= means.add(&meanP);
            ok &= means.add(&meanIP);
            ok &= means.add(&rawA);
            ok &= means.add(&rawB);
        }
        if (!ok) {
            return NOCTURNIX_ERR_NO_MEMORY;
        }
        const ZImage& lowP = selfGuided ? lowGuide : lowSrc;
        const ZImage& mP = selfGuided ? meanI : meanP;
        const ZImage& mIP = selfGuided ? meanII : meanIP;
        int status = qelBoxMean(&lowGuide, &meanI, r, 0, hs);
        if (status == 0) {
            status = qelBoxMeanProduct(&lowGuide, &lowGuide, &meanII, r, 0, hs);
        }
        if (status == 0 && !selfGuided) {
            status = qelBoxMean(&lowSrc, &meanP, r, 0, hs);
        }
        if (status == 0 && !selfGuided) {
            status = qelBoxMeanProduct(&lowGuide, &lowP, &meanIP, r, 0, hs);
        }
        if (status != 0) {
            return status;
        }
        ZImage& outA = selfGuided ? aImg : rawA;
        ZImage& outB = selfGuided ? bImg : rawB;
        const float eps2 = eps1 * 128.0f;
        for (int y = 0; y < hs; ++y) {
            qelGuidedCoefficientsRow(rowAt<uint16_t>(meanI.data[0], meanI.stride[0], y),
                                     rowAt<uint16_t>(mP.data[0], mP.stride[0], y),
                                     rowAt<uint32_t>(meanII.data[0], meanII.stride[0], y),
                                     rowAt<uint32_t>(mIP.data[0], mIP.stride[0], y), ws, eps2,
                                     rowAt<int16_t>(outA.data[0], outA.stride[0], y),
                                     rowAt<int16_t>(outB.data[0], outB.stride[0], y));
        }
        if (!selfGuided) {
            status = qelBoxBlur(&rawA, &aImg, r, 0, hs);
            if (status == 0) {
                status = qelBoxBlur(&rawB, &bImg, r, 0, hs);
            }
            if (status != 0) {
                return status;
            }
        }
    }

    // Upsample the coefficients and combine them with the full-resolution guide.
    const int W2 = ws * s;
    const int H2 = hs * s;
    const bool twoX = s == 2 && width % 2 == 0 && height % 2 == 0;
    const bool fourX = s == 4 && width % 4 == 0 && height % 4 == 0 && ws >= 4;
    const int upW = (twoX || fourX) ? W2 : width;
    const int upH = twoX ? H2 : (fourX ? 4 : height);
    ZImage fullA{}, fullB{};
    ZImage upA = qelMakeImageHeader(upW, upH, 22, 2, 0, &fullA, nullptr, 0);
    ZImage upB = qelMakeImageHeader(upW, upH, 22, 2, 0, &fullB, nullptr, 0);
    struct UpRelease {
        ZImage* a;
        ZImage* b;
        ~UpRelease()
        {
            if (a->data[0] != nullptr) {
                qelFreeImage(a);
            }
            if (b->data[0] != nullptr) {
                qelFreeImage(b);
            }
        }
    } upRelease{&fullA, &fullB};
    if (upA.data[0] == nullptr || upB.data[0] == nullptr) {
        QEL_LOG_IMAGE_DATA(upA.data[0] == nullptr ? upA.data[0] : upB.data[0]);
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    const int upStride = upA.stride[0] / 2;
    auto* upAPlane = static_cast<int16_t*>(upA.data[0]);
    auto* upBPlane = static_cast<int16_t*>(upB.data[0]);
    if (fourX) {
        const long long tempBytes = 2LL * 3 * (4LL * ws + 4);
        auto* temp = static_cast<int16_t*>(qelMemAlloc(static_cast<int>(tempBytes)));
        if (temp == nullptr) {
            QEL_LOG_PTR(temp);
            return NOCTURNIX_ERR_NO_MEMORY;
        }
        const int aStride = aImg.stride[0] / 2;
        const int bStride = bImg.stride[0] / 2;
        for (int k = 0; k < hs; ++k) {
            qelUpsample4xRow(static_cast<const int16_t*>(aImg.data[0]), ws, hs, aStride, k, upAPlane, upStride, temp);
            qelUpsample4xRow(static_cast<const int16_t*>(bImg.data[0]), ws, hs, bStride, k, upBPlane, upStride, temp);
            for (int i = 0; i < 4; ++i) {
                const int y = 4 * k + i;
                qelGuidedCombineRow(upAPlane + i * upStride, upBPlane + i * upStride,
                                    guide + static_cast<long long>(y) * guideStride,
                                    dst + static_cast<long long>(y) * dstStride, width);
            }
        }
        qelMemFree(temp);
        return NOCTURNIX_OK;
    }
    int status;
    if (twoX) {
        status = qelResize(&aImg, &upA, QEL_RESIZE_BILINEAR);
        if (status == 0) {
            status = qelResize(&bImg, &upB, QEL_RESIZE_BILINEAR);
        }
    } else {
        const int16_t* srcPlanes[2] = {static_cast<const int16_t*>(aImg.data[0]),
                                       static_cast<const int16_t*>(bImg.data[0])};
        int16_t* dstPlanes[2] = {upAPlane, upBPlane};
        status = qelResizeBilinearPlanesS16(srcPlanes, 2, dstPlanes, ws, hs, aImg.stride[0] / 2, width, height,
                                            upStride);
    }
    if (status != 0) {
        return status;
    }
    for (int y = 0; y < height; ++y) {
        qelGuidedCombineRow(upAPlane + static_cast<long long>(y) * upStride,
                            upBPlane + static_cast<long long>(y) * upStride,
                            guide + static_cast<long long>(y) * guideStride,
                            dst + static_cast<long long>(y) * dstStride, width);
    }
    return NOCTURNIX_OK;
}

int qelGuidedFilter(const ZImage* guide, const ZImage* src, ZImage* dst, int radius, int subsample, int mode,
                    float eps)
{
    if (guide == nullptr || src == nullptr || dst == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const int w = guide->width;
    const int h = guide->height;
    if (w < 1 || h < 1 || src->width < 1 || src->height < 1 || dst->width < 1 || dst->height < 1) {
        return NOCTURNIX_OK;
    }
    const int guideBytes = isGrayFormat(guide->dataType) ? 1 : std::max(1, colourGuideBytes(guide->dataType));
    if (src->width != w || src->height != h || dst->width != w || dst->height != h || w > qel::kMaxImageSide ||
        h > qel::kMaxImageSide || !planeHolds(guide, guideBytes) || !planeHolds(src, 1) || !planeHolds(dst, 1)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const int s = subsample;
    auto copySource = [src, dst]() -> int {
        if (src->data[0] == dst->data[0] && src->stride[0] == dst->stride[0] && src->dataType == dst->dataType) {
            return NOCTURNIX_OK; // the same image: nothing to copy
        }
        return qelCopyImage(dst, src);
    };
    if (s < 1 || src->width < s || src->height / s < 8 || radius / s < 2) {
        return copySource();
    }
    const int rs = radius / s;
    const int ws = w / s;
    const int hs = h / s;
    const float eps1 = eps * 65025.0f;
    // The window sums of the float and colour paths mirror rs / 2 samples at each edge.
    const bool mirrorFits = rs / 2 < ws && rs / 2 < hs;

    if (isGrayFormat(guide->dataType) && isGrayFormat(src->dataType)) {
        const auto* g = static_cast<const uint8_t*>(guide->data[0]);
        const auto* p = static_cast<const uint8_t*>(src->data[0]);
        auto* q = static_cast<uint8_t*>(dst->data[0]);
        if (mode == 1) {
            if (!mirrorFits) {
                return copySource();
            }
            return qelGuidedFilterFloat(g, p, q, w, h, guide->stride[0], src->stride[0], dst->stride[0], eps1,
                                        radius, s);
        }
        // Below what the box means accept: the small-image rule.
        const int n = rs | 1;
        if (ws < 32 || hs < 24 || n >= hs || ws < n) {
            return copySource();
        }
        return qelGuidedFilterFixed(g, p, q, w, h, guide->stride[0], src->stride[0], dst->stride[0], eps1, radius,
                                    s, mode == 2);
    }
    if (!isGrayFormat(src->dataType) || colourGuideBytes(guide->dataType) == 0) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    if (!mirrorFits) {
        return copySource();
    }
    const long long planeBytes = static_cast<long long>(w) * h;
    auto* planes = static_cast<uint8_t*>(3 * planeBytes <= INT_MAX ? qelMemAlloc(static_cast<int>(3 * planeBytes))
                                                                   : nullptr);
    if (planes == nullptr) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    qelSplitGuidePlanes(guide, planes, planes + planeBytes, planes + 2 * planeBytes);
    const int status = qelGuidedFilterColor(planes, planes + planeBytes, planes + 2 * planeBytes,
                                            static_cast<const uint8_t*>(src->data[0]),
                                            static_cast<uint8_t*>(dst->data[0]), w, h, w, src->stride[0], eps1,
                                            dst->stride[0], radius, s);
    qelMemFree(planes);
    return status;
}
