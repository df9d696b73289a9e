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
#include "qelBase/qel_resizeTemplate.h"
#include "threading/worker_pool.h"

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
    // The two ends differ: the top does not repeat row 0, the bottom repeats the last row. With h
    // = 24, rows -1 and -2 read 1 and 2, while rows 24 and 25 read 23 and 22. It reflects only
    // once, so y must lie between -(h - 1) and 2h - 1; the size checks keep n below h for that.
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
    // P[0] is left alone and the sums are added to what P holds, so calling this for several rows
    // gives the prefix of their column sums. Both ends mirror without repeating the edge sample,
    // so w must exceed r.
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

// Window sums of one 8-bit plane (b null) or of the products of two, as column sums over the
// n = 2r + 1 window rows (rows mirrored as the box means read them) and a prefix across the
// mirrored extended row: prefix[x + n] - prefix[x] is the window sum at column x, modulo 2^32.
struct WindowSums {
    // start() must come first, then sumAcross() and moveDown() take turns, one pair for each row.
    // The struct owns none of the memory it points to.
    const uint8_t* a;
    long long strideA;
    const uint8_t* b; // null: sums of a's samples
    long long strideB;
    int w, h, r;
    uint32_t* cols;   // w entries
    uint32_t* prefix; // w + 2r + 1 entries

    const uint8_t* rowA(int y) const { return a + strideA * mirrorRowRepeatLast(y, h); }
    const uint8_t* rowB(int y) const { return b + strideB * mirrorRowRepeatLast(y, h); }

    // The window of destination row y0.
    void start(int y0)
    {
        // The full window is added up only here, at a cost of n rows. For y0 = 0 and r = 2 these
        // are rows 2, 1, 0, 1, 2.
        std::memset(cols, 0, static_cast<size_t>(w) * sizeof(uint32_t));
        for (int k = y0 - r; k <= y0 + r; ++k) {
            const uint8_t* ra = rowA(k);
            if (b == nullptr) {
                for (int x = 0; x < w; ++x) {
                    cols[x] += ra[x];
                }
            } else {
                const uint8_t* rb = rowB(k);
                for (int x = 0; x < w; ++x) {
                    cols[x] += static_cast<uint32_t>(ra[x]) * rb[x];
                }
            }
        }
    }
    // From the window of row y to that of row y + 1.
    template <typename Update, typename ProductUpdate>
    void moveDown(int y, Update update, ProductUpdate productUpdate)
    {
        // Row y + r + 1 enters and row y - r leaves, both through the same mirroring as in
        // start(), so the sums stay equal to those of a fresh start at y + 1. With r = 1 and y = 0
        // the rows 1, 0, 1 take in row 2 and lose row -1, which is row 1, so 0, 1, 2 remain.
        if (b == nullptr) {
            update(cols, rowA(y + r + 1), rowA(y - r), w);
        } else {
            productUpdate(cols, rowA(y + r + 1), rowB(y + r + 1), rowA(y - r), rowB(y - r), w);
        }
    }
    template <typename PrefixRow>
    void sumAcross(PrefixRow prefixRow)
    {
        prefixRow(cols, w, r, prefix);
    }
};

// Entries of one WindowSums: its column sums and its prefix (with room for vector reads).
inline long long windowSumsEntries(int w, int r)
{
    // w column sums and w + 2r + 1 prefix entries leave 100 spare entries behind the prefix.
    return 2LL * w + 2LL * r + 101;
}

inline WindowSums makeWindowSums(uint32_t* block, const uint8_t* a, long long strideA, const uint8_t* b,
                                 long long strideB, int w, int h, int r)
{
    return WindowSums{a, strideA, b, strideB, w, h, r, block, block + w};
}

// Box means of destination rows [rowStart, rowEnd): store(y, prefix) writes row y.
template <typename Store>
int boxMeanCore(const uint8_t* a, long long strideA, const uint8_t* b, long long strideB, int w, int h, int r,
                int rowStart, int rowEnd, Store store)
{
    auto* block = static_cast<uint32_t*>(QEL_TAKE_SCRATCH(windowSumsEntries(w, r)));
    if (block == nullptr) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    WindowSums sums = makeWindowSums(block, a, strideA, b, strideB, w, h, r);
    const auto update = qelPickColumnSumsUpdateRow().get();
    const auto productUpdate = qelPickColumnProductSumsUpdateRow().get();
    const auto prefixRow = qelPickMirroredPrefixRow().get();
    sums.start(rowStart);
    for (int y = rowStart; y < rowEnd; ++y) {
        sums.sumAcross(prefixRow);
        store(y, sums.prefix);
        if (y + 1 < rowEnd) {
            sums.moveDown(y, update, productUpdate);
        }
    }
    qelMemFree(block);
    return NOCTURNIX_OK;
}

// Checks shared by the two box means, in order; 0 when the sizes and window are accepted.
int boxMeanSizeCheck(const ZImage* src, int r, int rowStart, int rowEnd)
{
    // n is formed in 64 bits so that a huge r cannot overflow. The window must be smaller than the
    // number of rows asked for, not just than the image: r = 3 gives n = 7 and needs at least 8
    // rows. Together with the width test and the callers' row range check this keeps r below both
    // sides, which the mirroring needs.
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
ZImage makeWideImage(qelMemPool* pool, int ws, int hs, int rs, uint32_t format)
{
    // Only width and height are narrowed afterwards; data[0] and the stride remain those of the
    // larger buffer, so rows are stepped by the stride and not by the width. A failed allocation
    // comes back with data[0] null, for ImageSet::add to report.
    ZImage image = qelAllocPoolImage(pool, ws + 2 * (rs / 2) + 2, hs + 2 * rs + 2, format);
    if (image.data[0] != nullptr) {
        image.width = ws;
        image.height = hs;
    }
    return image;
}

ZImage grayView(const uint8_t* plane, int width, int height, int stride)
{
    // The view owns nothing, so it must not go into an ImageSet. The const_cast only serves the
    // field type of ZImage; the callers use the view as a source.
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
    explicit ImageSet(qelMemPool* pool = nullptr) : pool_(pool) {}
    ~ImageSet() { releaseAll(); }
    // Adds a heap image; false (after logging its buffer) when it has none.
    bool add(ZImage* image)
    {
        // The image is stored before the test, so failed ones are counted too, and releaseAll()
        // skips them by their null buffer. The set keeps the pointer, not a copy.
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
                qelFreePoolImage(pool_, image);
            }
        }
    }

private:
    qelMemPool* pool_;
    ZImage* images_[16] = {};
    int count_ = 0;
};

} // namespace

uint32_t* qelAccumulateRowPrefix(uint32_t* prefix, const uint8_t* row, int width, int r)
{
    // Only entry 0 is cleared. The others are added to, so whatever they hold beforehand stays in
    // the sums. The result points just past the width + 2r + 1 entries.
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
    // Reciprocal of the window area with 22 fractional bits, rounded down: n = 3 gives 4194304 / 9
    // = 466033.
    const uint32_t d = (1u << 22) / static_cast<uint32_t>(n * n);
    // Rounded down to whole samples: a stride of 131 bytes steps by 130. The plane check asked for
    // at least 2 * width bytes, and that still holds after the rounding.
    const long long dstStride = dst->stride[0] / 2 * 2;
    const auto storeRow = qelPickBoxMeanStoreRowU16().get();
    return boxMeanCore(static_cast<const uint8_t*>(src->data[0]), src->stride[0], nullptr, 0, w, src->height, r,
                       rowStart, rowEnd, [&](int y, const uint32_t* P) {
                           storeRow(P, n, d, rowAt<uint16_t>(dst->data[0], dstStride, y), w);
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
    // Wrong formats count as an argument error here, whereas qelBoxMean reports them as
    // unsupported.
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
    const uint32_t d = (1u << 22) / static_cast<uint32_t>(n * n);
    const long long dstStride = dst->stride[0] / 4 * 4;
    const auto storeRow = qelPickBoxMeanStoreRowU32().get();
    return boxMeanCore(static_cast<const uint8_t*>(src0->data[0]), src0->stride[0],
                       static_cast<const uint8_t*>(src1->data[0]), src1->stride[0], w, src0->height, r, rowStart,
                       rowEnd, [&](int y, const uint32_t* P) {
                           storeRow(P, n, d, rowAt<uint32_t>(dst->data[0], dstStride, y), w);
                       });
}

void qelColumnSumsUpdateRow(uint32_t* colSums, const uint8_t* in, const uint8_t* out, int width)
{
    // The difference may be negative and then wraps, but adding it modulo 2^32 still gives the
    // right sum: 300 with 10 in and 50 out ends at 260.
    for (int x = 0; x < width; ++x) {
        colSums[x] += static_cast<uint32_t>(in[x]) - static_cast<uint32_t>(out[x]);
    }
}

void qelColumnProductSumsUpdateRow(uint32_t* colSums, const uint8_t* in0, const uint8_t* in1, const uint8_t* out0,
                                   const uint8_t* out1, int width)
{
    for (int x = 0; x < width; ++x) {
        colSums[x] += static_cast<uint32_t>(in0[x]) * in1[x] - static_cast<uint32_t>(out0[x]) * out1[x];
    }
}

void qelMirroredPrefixRow(const uint32_t* colSums, int width, int r, uint32_t* prefix)
{
    // colSums 10 20 30 40 with r = 1 give 0 20 30 50 80 120 150. The window of n = 3 at column 0
    // is entry 3 minus entry 0, 50 = 20 + 10 + 20, and at column 3 it is entry 6 minus entry 3,
    // 100 = 30 + 40 + 30. The running total may wrap, since only differences are used. r must be
    // below width.
    uint32_t t = 0;
    uint32_t* p = prefix;
    *p++ = 0;
    for (int k = r; k >= 1; --k) {
        t += colSums[k];
        *p++ = t;
    }
    for (int x = 0; x < width; ++x) {
        t += colSums[x];
        *p++ = t;
    }
    for (int k = 1; k <= r; ++k) {
        t += colSums[width - 1 - k];
        *p++ = t;
    }
}

void qelBoxMeanStoreRowU16(const uint32_t* prefix, int n, uint32_t d, uint16_t* out, int width)
{
    for (int x = 0; x < width; ++x) {
        const uint32_t S = prefix[x + n] - prefix[x];
        // The result is the mean with 7 fractional bits, since 22 - 15 = 7. For n = 3 and S = 900,
        // 900 * 466033 + 16384 shifted right by 15 is 12800, that is 100 * 128; without the
        // rounding term the truncated d would give 12799. The largest mean, 255 * 128 = 32640,
        // fits in 16 bits.
        out[x] = static_cast<uint16_t>((static_cast<uint64_t>(S) * d + (1u << 14)) >> 15);
    }
}

void qelBoxMeanStoreRowU32(const uint32_t* prefix, int n, uint32_t d, uint32_t* out, int width)
{
    // (S x 128 d + 2^21) >> 22 of the definition, with the factor 128 taken out of both terms.
    for (int x = 0; x < width; ++x) {
        const uint32_t S = prefix[x + n] - prefix[x];
        // Also 7 fractional bits, but of a mean product, which can reach 65025 * 128 and therefore
        // needs 32-bit output.
        out[x] = static_cast<uint32_t>((static_cast<uint64_t>(S) * d + (1u << 14)) >> 15);
    }
}

// All four means carry 7 fractional bits. a comes out with 11 fractional bits and b in plain
// sample units, the form qelGuidedCombineRow expects. With mI = mP = 12800 (100), var = cov =
// 51200 (400) and eps2 = 12800 (100), aF is 1638.4, or 0.8, and bF is 20.
void qelGuidedCoefficientsRow(const uint16_t* meanI, const uint16_t* meanP, const uint32_t* meanII,
                              const uint32_t* meanIP, int width, float eps2, int16_t* a, int16_t* b)
{
    for (int x = 0; x < width; ++x) {
        const uint32_t mI = meanI[x];
        const uint32_t mP = meanP[x];
        // The product of two means has 14 fractional bits; adding 64 and shifting by 7 brings it
        // back to 7. Rounding can leave the difference slightly below zero, and the cast to a
        // signed type keeps that sign.
        const auto var = static_cast<int32_t>(meanII[x] - ((mI * mI + 64) >> 7));
        const auto cov = static_cast<int32_t>(meanIP[x] - ((mI * mP + 64) >> 7));
        const float denom = static_cast<float>(var) + eps2;
        // Exact single-precision division (eps 0 on a flat window gives NaN or infinity, which
        // the saturating conversion turns into 0 or the s16 limits).
        const float aF = (static_cast<float>(cov) * 2048.0f) / denom;
        a[x] = qel::saturateCast<int16_t>(aF + 0.5f);
        // aF is used unrounded so that the rounding of a does not enter b. Both terms have 11 + 7
        // = 18 fractional bits, which the factor 1 / 262144 = 2^-18 removes.
        const float bF = (static_cast<float>(mP) * 2048.0f - aF * static_cast<float>(mI)) * (1.0f / 262144.0f);
        b[x] = qel::saturateCast<int16_t>(bF + 0.5f);
    }
}

void qelGuidedCombineRow(const int16_t* a, const int16_t* b, const uint8_t* guide, uint8_t* dst, int width)
{
    for (int x = 0; x < width; ++x) {
        // 1024 is half of 2^11, for rounding. For a = 1638, b = 20 and a guide sample of 100,
        // (163800 + 1024) >> 11 is 80 and q is 100. q can leave the byte range, hence the clamp.
        const int q = b[x] + ((a[x] * static_cast<int>(guide[x]) + 1024) >> 11);
        dst[x] = static_cast<uint8_t>(std::clamp(q, 0, 255));
    }
}

void qelUpsample4xAcrossRow(const int16_t* X, int ws, int16_t* t)
{
    // Weights of the left sample in eighths: output column 4c + 2 has its centre an eighth of a
    // low-resolution step right of sample c, and each further column lies a quarter step on.
    // Between samples 0 and 80 the outputs are 10, 30, 50 and 70.
    static constexpr int kWeightLeft[4] = {7, 5, 3, 1};
    // Output column 4c + 2 + m lands at t[4c + 4 + m]; c = -1 fills t[0 .. 3].
    for (int c = -1; c <= ws - 1; ++c) {
        // The clamps repeat the edge samples, so the first four outputs equal X[0] and the last
        // four X[ws - 1].
        const int xl = X[std::max(c, 0)];
        const int xr = X[std::min(c + 1, ws - 1)];
        for (int m = 0; m < 4; ++m) {
            const int wl = kWeightLeft[m];
            t[4 * c + 4 + m] = saturateS16((wl * xl + (8 - wl) * xr + 4) >> 3);
        }
    }
}

void qelUpsample4xDownRows(const int16_t* U, const int16_t* M, const int16_t* L, int16_t* r0, int16_t* r1,
                           int16_t* r2, int16_t* r3, int count)
{
    for (int j = 0; j < count; ++j) {
        // U, M and L are the across passes of low-resolution rows k - 1, k and k + 1, and the
        // outputs are rows 4k to 4k + 3. Row 4k has its centre 3/8 of a step above row k, hence 3
        // parts of U to 5 of M; the lower two rows mirror this with L.
        r0[j] = saturateS16((3 * U[j] + 5 * M[j] + 4) >> 3);
        r1[j] = saturateS16((1 * U[j] + 7 * M[j] + 4) >> 3);
        r2[j] = saturateS16((7 * M[j] + 1 * L[j] + 4) >> 3);
        r3[j] = saturateS16((5 * M[j] + 3 * L[j] + 4) >> 3);
    }
}

void qelUpsample4xRow(const int16_t* plane, int ws, int hs, int stride, int k, int16_t* strip, int stripStride,
                      int16_t* temp)
{
    const int16_t* rows[3] = {plane + static_cast<long long>(std::max(k - 1, 0)) * stride,
                              plane + static_cast<long long>(k) * stride,
                              plane + static_cast<long long>(std::min(k + 1, hs - 1)) * stride};
    const int outW = 4 * ws + 4; // output columns -2 .. 4 ws + 1
    const auto across = qelPickUpsample4xAcrossRow().get();
    for (int i = 0; i < 3; ++i) {
        across(rows[i], ws, temp + i * outW);
    }
    // Each output row begins two columns before strip and runs two past 4 * ws, so the caller must
    // own those columns. temp must hold 3 * outW samples.
    int16_t* r0 = strip - 2;
    qelPickUpsample4xDownRows().get()(temp, temp + outW, temp + 2 * outW, r0, r0 + stripStride,
                                      r0 + 2 * stripStride, r0 + 3 * stripStride, outW);
}

void qelBuildBilinearWeightTable(int srcWidth, int srcHeight, int dstWidth, int dstHeight, int16_t* table)
{
    auto axis = [](int srcLen, int dstLen, int16_t* index, int16_t* weight) {
        // Pixel centres are mapped onto each other. The index names the left of two neighbours and
        // the weight is its share of 256. From 4 to 8 samples, i = 1 gives e = 0.25, index 0 and
        // weight 192.
        const float scale = static_cast<float>(srcLen) / static_cast<float>(dstLen);
        for (int i = 0; i < dstLen; ++i) {
            const auto e = static_cast<float>((static_cast<double>(i) + 0.5) * scale - 0.5);
            const float f = std::floor(e);
            if (f < 0.0f) {
                index[i] = 0;
                weight[i] = 256;
            } else if (f >= static_cast<float>(srcLen - 1)) {
                // The index stops at srcLen - 2 with weight 0, which selects the last sample while
                // index + 1 still exists, since the passes are handed both neighbours whatever the
                // weight. From 4 to 8 samples, i = 7 gives e = 3.25 and so index 2. srcLen must be
                // at least 2.
                index[i] = static_cast<int16_t>(srcLen - 2);
                weight[i] = 0;
            } else {
                index[i] = static_cast<int16_t>(f);
                weight[i] = static_cast<int16_t>(((f - e) + 1.0f) * 256.0f);
            }
        }
    };
    // Table layout: column indices, column weights, row indices, row weights. bilinearPasses and
    // upsampleGeneralAndCombine take it apart by the same offsets, so all three must change
    // together.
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
    // Every source row is resized across first, so that the vertical pass can take any pair of
    // neighbouring rows and use a pair again for several output rows when enlarging.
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
    // One block holds the horizontal results and, behind them, the table. The table uses 2 *
    // (dstWidth + dstHeight) entries, at most half of tableLen. Going from 64 x 48 to 128 x 96
    // takes 6144 + 1024 samples, or 14336 bytes.
    const long long inter = static_cast<long long>(srcHeight) * dstWidth;
    const long long tableLen = 8LL * std::max(dstWidth, dstHeight);
    const long long bytes = 2 * (inter + tableLen);
    // A size beyond INT_MAX would not survive the cast to int, so it is treated as a failed
    // allocation.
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
    // The table holds 16-bit entries and must start at an even offset, so an odd inter is rounded
    // up: 45 becomes 46. The unused half of tableLen absorbs that byte.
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
    // The window is the largest odd size up to rs, 5 for both 5 and 6, so rs must be at least 1.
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
        // Padded row y starts half samples left of column 0, and y itself runs from -half to hs -
        // 1 + half. The caller must therefore have filled a border of half samples around the
        // plane.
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
            // The sums are held modulo 2^32, and the cast to signed brings negative ones back.
            // They fit for n up to 255, since 255 * 255 * 32768 is below 2^31. With n = 3, A is
            // 238609294 and S = -90 gives a mean of -10.
            const auto S = static_cast<int32_t>(P[x + n] - P[x]);
            const long long mean = (static_cast<long long>(S) * A + (1LL << 30)) >> 31;
            o[x] = static_cast<int16_t>(std::clamp<long long>(mean, -32768, 32767));
        }
        if (y + 1 < hs) {
            addRow(y + half + 1, 1u);
            // 0xFFFFFFFF acts as -1 modulo 2^32, so this takes the top row of the window away.
            addRow(y - half, 0xFFFFFFFFu);
        }
    }
    qelMemFree(P);
    return NOCTURNIX_OK;
}

namespace {

// The parallel steps split their rows into bands whose count depends on the sizes only; every
// band gives the rows that one whole-image call would, so the bytes depend on neither the count
// nor the number of workers.
int bandCount(int rows, int rowsPerBand)
{
    // The limit of 16 matches the arrays in runBands and BandBuffers, and all of them must change
    // together. 100 rows at 16 per band give 6 bands, 500 rows give 16.
    return std::clamp(rows / std::max(1, rowsPerBand), 1, 16);
}

inline int bandEdge(int band, int bands, int rows)
{
    // Neighbouring bands share an edge value, so they cover the rows without gap or overlap: 100
    // rows in 6 bands split at 16, 33, 50, 66 and 83.
    return static_cast<int>(static_cast<long long>(band) * rows / bands);
}

// job(band, first row, end row) for every band on the shared worker pool; the first non-zero
// code in band order is the result.
template <typename Job>
int runBands(int bands, int rows, Job job)
{
    // Each band writes a slot of its own, so the workers need no lock. A band that fails does not
    // stop the others, and reading the slots in band order makes the result independent of which
    // one finished first.
    int codes[16] = {};
    parallelForFunction(static_cast<size_t>(bands), 1, [&](size_t, size_t start, size_t count) {
        for (size_t i = start; i < start + count; ++i) {
            const int b = static_cast<int>(i);
            codes[b] = job(b, bandEdge(b, bands, rows), bandEdge(b + 1, bands, rows));
        }
    });
    for (int b = 0; b < bands; ++b) {
        if (codes[b] != 0) {
            return codes[b];
        }
    }
    return NOCTURNIX_OK;
}

// Box means and coefficients of low-resolution rows [y0, y1): the four window sums of the
// n x n window slide down the band, each row's means go straight into its coefficient row.
// lowP null: self-guided (the source's means are the guide's).
// Entries of the working block of one band of coefficientsBand.
inline long long coefficientsBandEntries(int w, int r)
{
    // Beside the four window sums, two rows of 32-bit means and two of 16-bit means need 3w
    // entries, so w + 16 stay spare.
    return 4 * windowSumsEntries(w, r) + 4LL * w + 16;
}

int coefficientsBand(uint32_t* block, const ZImage& lowI, const ZImage* lowP, int r, int y0, int y1, float eps2,
                     ZImage& outA, ZImage& outB)
{
    const int w = lowI.width;
    const int h = lowI.height;
    const int n = 2 * r + 1;
    const uint32_t d = (1u << 22) / static_cast<uint32_t>(n * n);
    const long long per = windowSumsEntries(w, r);
    const auto* I = static_cast<const uint8_t*>(lowI.data[0]);
    const long long sI = lowI.stride[0];
    const auto* P = lowP != nullptr ? static_cast<const uint8_t*>(lowP->data[0]) : nullptr;
    const long long sP = lowP != nullptr ? lowP->stride[0] : 0;
    // The sums are, in order, those of I, I * I, P and I * P. Without lowP the last two get null
    // pointers and are never started.
    WindowSums sums[4] = {makeWindowSums(block, I, sI, nullptr, 0, w, h, r),
                          makeWindowSums(block + per, I, sI, I, sI, w, h, r),
                          makeWindowSums(block + 2 * per, P, sP, nullptr, 0, w, h, r),
                          makeWindowSums(block + 3 * per, I, sI, P, sP, w, h, r)};
    const int planes = lowP != nullptr ? 4 : 2;
    uint32_t* meanII = block + 4 * per;
    uint32_t* meanIP = meanII + w;
    auto* meanI = reinterpret_cast<uint16_t*>(meanIP + w);
    uint16_t* meanP = meanI + w;
    const auto update = qelPickColumnSumsUpdateRow().get();
    const auto productUpdate = qelPickColumnProductSumsUpdateRow().get();
    const auto store16 = qelPickBoxMeanStoreRowU16().get();
    const auto store32 = qelPickBoxMeanStoreRowU32().get();
    const auto coefficients = qelPickGuidedCoefficientsRow().get();
    const auto prefixRow = qelPickMirroredPrefixRow().get();
    for (int p = 0; p < planes; ++p) {
        // Every band sums its first window from scratch and may read rows that belong to
        // neighbouring bands; the low-resolution images are only read here. h is the height of the
        // image, not of the band, so mirroring happens at the image edges only.
        sums[p].start(y0);
    }
    for (int y = y0; y < y1; ++y) {
        sums[0].sumAcross(prefixRow);
        store16(sums[0].prefix, n, d, meanI, w);
        sums[1].sumAcross(prefixRow);
        store32(sums[1].prefix, n, d, meanII, w);
        if (planes == 4) {
            sums[2].sumAcross(prefixRow);
            store16(sums[2].prefix, n, d, meanP, w);
            sums[3].sumAcross(prefixRow);
            store32(sums[3].prefix, n, d, meanIP, w);
        }
        // In the self-guided case the guide means stand in for the source means, so the covariance
        // equals the variance and a becomes var / (var + eps2). Bands write separate rows of outA
        // and outB.
        coefficients(meanI, planes == 4 ? meanP : meanI, meanII, planes == 4 ? meanIP : meanII, w, eps2,
                     rowAt<int16_t>(outA.data[0], outA.stride[0], y), rowAt<int16_t>(outB.data[0], outB.stride[0], y));
        if (y + 1 < y1) {
            for (int p = 0; p < planes; ++p) {
                sums[p].moveDown(y, update, productUpdate);
            }
        }
    }
    return NOCTURNIX_OK;
}

// Strides are in bytes. row() writes destination row y and nothing else, so bands with separate
// rows can share one target.
struct CombineTarget {
    const uint8_t* guide;
    long long guideStride;
    uint8_t* dst;
    long long dstStride;
    int width;
    void row(const int16_t* a, const int16_t* b, int y) const
    {
        qelPickGuidedCombineRow().get()(a, b, guide + y * guideStride, dst + y * dstStride, width);
    }
};

// Per-band working memory of the upsampling, all taken before any destination row is written
// so that a failure leaves the destination untouched.
struct BandBuffers {
    qelMemPool* pool = nullptr;
    int bands = 0;
    int16_t* block[16] = {};
    qelResizeContext* ctxA[16] = {};
    qelResizeContext* ctxB[16] = {};
    ~BandBuffers()
    {
        for (int b = 0; b < bands; ++b) {
            qelReleaseResizeContext(ctxA[b]);
            qelReleaseResizeContext(ctxB[b]);
            if (block[b] != nullptr) {
                qelMemPoolFree(pool, block[b]);
            }
        }
    }
    // `bytes` per band; false when a block cannot be had.
    bool take(int count, long long bytes)
    {
        // Set before the first allocation so that the destructor also covers a take() that stops
        // halfway. pool has to be assigned before the call.
        bands = count;
        for (int b = 0; b < bands; ++b) {
            block[b] =
                static_cast<int16_t*>(bytes <= INT_MAX ? qelMemPoolAlloc(pool, static_cast<int>(bytes)) : nullptr);
            if (block[b] == nullptr) {
                return false;
            }
        }
        return true;
    }
};

// s = 2, even sizes: the bilinear 2x enlargement of a and b (the resize template, run on strips
// of 16 rows through one context per plane and band) combined strip by strip.
int upsample2xAndCombine(qelMemPool* pool, const ZImage& aImg, const ZImage& bImg, const CombineTarget& target,
                         int height)
{
    constexpr int kStrip = 16;
    const int ws = aImg.width;
    const int hs = aImg.height;
    const int W2 = target.width;
    const int stripStride = (W2 + 15) / 16 * 16;
    const long long stripSamples = static_cast<long long>(kStrip) * stripStride;
    const int strips = (height + kStrip - 1) / kStrip;
    // Bands are made of whole strips, so no strip is split between two of them: a height of 50
    // gives 4 strips, the last with 2 rows, and a single band.
    const int bands = bandCount(strips, 4);
    BandBuffers buffers;
    buffers.pool = pool;
    bool ok = buffers.take(bands, 4 * stripSamples);
    for (int b = 0; ok && b < bands; ++b) {
        buffers.ctxA[b] = qelCreateResizeContextS16(nullptr, ws, hs, aImg.stride[0], W2, height, stripStride * 2, 22,
                                                    1, 1);
        buffers.ctxB[b] = qelCreateResizeContextS16(nullptr, ws, hs, bImg.stride[0], W2, height, stripStride * 2, 22,
                                                    1, 1);
        ok = buffers.ctxA[b] != nullptr && buffers.ctxB[b] != nullptr;
    }
    if (!ok) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    return runBands(bands, strips, [&](int b, int s0, int s1) {
        int16_t* upA = buffers.block[b];
        int16_t* upB = upA + stripSamples;
        int status = NOCTURNIX_OK;
        for (int st = s0; st < s1 && status == 0; ++st) {
            const int y = st * kStrip;
            const int yEnd = std::min(height, y + kStrip);
            // Rows y to yEnd - 1 land at the start of the strip buffer, so row i of the strip is
            // image row y + i. An error ends the loop of this band only.
            status = qelRunResizeContextS16(buffers.ctxA[b], static_cast<const int16_t*>(aImg.data[0]), upA, y, yEnd);
            if (status == 0) {
                status =
                    qelRunResizeContextS16(buffers.ctxB[b], static_cast<const int16_t*>(bImg.data[0]), upB, y, yEnd);
            }
            for (int i = 0; status == 0 && i < yEnd - y; ++i) {
                target.row(upA + static_cast<long long>(i) * stripStride, upB + static_cast<long long>(i) * stripStride,
                           y + i);
            }
        }
        return status;
    });
}

// s = 4, sizes multiples of 4 (ws >= 4): the 4x kernel, four output rows per low-resolution row;
// each band keeps the across pass of the rows k - 1, k and k + 1 in a ring of three.
int upsample4xAndCombine(qelMemPool* pool, const ZImage& aImg, const ZImage& bImg, const CombineTarget& target)
{
    const int ws = aImg.width;
    const int hs = aImg.height;
    // Covers output columns -2 to 4 * ws + 1, the range the across kernel writes; ws = 40 gives
    // 164 and a stride of 176.
    const int outW = 4 * ws + 4;
    const int stride = (outW + 15) / 16 * 16; // 2 writable columns on either side
    const long long ring = 3LL * stride;
    const long long strip = 4LL * stride;
    const int bands = bandCount(hs, 4);
    BandBuffers buffers;
    buffers.pool = pool;
    if (!buffers.take(bands, 2 * 2 * (ring + strip))) {
        QEL_LOG_PTR(nullptr);
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    const auto down = qelPickUpsample4xDownRows().get();
    const auto acrossRow = qelPickUpsample4xAcrossRow().get();
    return runBands(bands, hs, [&](int b, int k0, int k1) {
        const ZImage* planes[2] = {&aImg, &bImg};
        int16_t* ringOf[2] = {buffers.block[b], buffers.block[b] + ring};
        int16_t* stripOf[2] = {buffers.block[b] + 2 * ring, buffers.block[b] + 2 * ring + strip};
        auto across = [&](int p, int row) {
            const ZImage& img = *planes[p];
            const int clamped = std::clamp(row, 0, hs - 1);
            // The slot follows the unclamped row, so the copy of row 0 that stands for row -1
            // lands in slot 2 and not on top of row 0 itself. Adding 3 keeps the remainder from
            // being negative.
            acrossRow(rowAt<int16_t>(img.data[0], img.stride[0], clamped), ws,
                      ringOf[p] + static_cast<long long>((row + 3) % 3) * stride);
        };
        // The loop below adds only row k + 1, so the two rows above it must be in the ring before
        // the first step.
        for (int p = 0; p < 2; ++p) {
            across(p, k0 - 1);
            across(p, k0);
        }
        for (int k = k0; k < k1; ++k) {
            for (int p = 0; p < 2; ++p) {
                across(p, k + 1);
                // (k + 2) % 3 is the slot of row k - 1. In a band that starts at row 0, the step k
                // = 1 finds rows 0, 1 and 2 in slots 0, 1 and 2, row 2 having just replaced row
                // -1.
                const int16_t* U = ringOf[p] + static_cast<long long>((k + 2) % 3) * stride;
                const int16_t* M = ringOf[p] + static_cast<long long>(k % 3) * stride;
                const int16_t* L = ringOf[p] + static_cast<long long>((k + 1) % 3) * stride;
                int16_t* r0 = stripOf[p];
                down(U, M, L, r0, r0 + stride, r0 + 2 * stride, r0 + 3 * stride, outW);
            }
            for (int i = 0; i < 4; ++i) {
                // The offset of 2 skips output columns -2 and -1, so the combination starts at
                // column 0.
                target.row(stripOf[0] + i * stride + 2, stripOf[1] + i * stride + 2, 4 * k + i);
            }
        }
        return NOCTURNIX_OK;
    });
}

// Any other size: the left-weighted two-pass bilinear resize of a and b to width x height
// (qelResizeBilinearPlanesS16), its horizontal pass over every low-resolution row first, then
// the vertical pass and the combination band by band.
int upsampleGeneralAndCombine(qelMemPool* pool, const ZImage& aImg, const ZImage& bImg, const CombineTarget& target,
                              int height)
{
    const int ws = aImg.width;
    const int hs = aImg.height;
    const int width = target.width;
    if (ws == width && hs == height) {
        return runBands(bandCount(height, 32), height, [&](int, int y0, int y1) {
            for (int y = y0; y < y1; ++y) {
                target.row(rowAt<int16_t>(aImg.data[0], aImg.stride[0], y),
                           rowAt<int16_t>(bImg.data[0], bImg.stride[0], y), y);
            }
            return NOCTURNIX_OK;
        });
    }
    const long long inter = static_cast<long long>(hs) * width;
    const long long tableLen = 8LL * std::max(width, height);
    const long long bytes = 2 * (2 * inter + tableLen);
    auto* block = static_cast<int16_t*>(bytes <= INT_MAX ? qelMemPoolAlloc(pool, static_cast<int>(bytes)) : nullptr);
    if (block == nullptr) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    int16_t* rowsA = block;
    int16_t* rowsB = block + inter;
    int16_t* table = block + 2 * inter;
    qelBuildBilinearWeightTable(ws, hs, width, height, table);
    const int16_t* x0 = table;
    const int16_t* wx = table + width;
    const int16_t* y0t = table + 2 * width;
    const int16_t* wy = y0t + height;
    const auto horz = qelPickInterpRowLeftS16().get();
    const auto vert = qelPickBlendRowsTopS16().get();
    const int bands = bandCount(height, 32);
    BandBuffers rows;
    rows.pool = pool;
    // Each band gets two enlarged rows, one for a and one for b, at 2 bytes a sample. The
    // BandBuffers do not own `block`, so it is freed by hand here and at the end.
    if (!rows.take(bands, 4LL * width)) {
        qelMemPoolFree(pool, block);
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    // This pass has to be complete before the vertical one starts, because an output band may need
    // low-resolution rows that another band produced.
    int status = runBands(bandCount(hs, 16), hs, [&](int, int r0, int r1) {
        for (int y = r0; y < r1; ++y) {
            horz(rowAt<int16_t>(aImg.data[0], aImg.stride[0], y), rowsA + static_cast<long long>(y) * width, width,
                 x0, wx);
            horz(rowAt<int16_t>(bImg.data[0], bImg.stride[0], y), rowsB + static_cast<long long>(y) * width, width,
                 x0, wx);
        }
        return NOCTURNIX_OK;
    });
    if (status == 0) {
        status = runBands(bands, height, [&](int b, int y0, int y1) {
            int16_t* up = rows.block[b];
            for (int y = y0; y < y1; ++y) {
                const long long t0 = static_cast<long long>(y0t[y]) * width;
                vert(rowsA + t0, rowsA + t0 + width, up, width, wy[y]);
                vert(rowsB + t0, rowsB + t0 + width, up + width, width, wy[y]);
                target.row(up, up + width, y);
            }
            return NOCTURNIX_OK;
        });
    }
    qelMemPoolFree(pool, block);
    return status;
}

} // namespace

int qelGuidedFilterFixed(const uint8_t* guide, const uint8_t* src, uint8_t* dst, int width, int height,
                         int guideStride, int srcStride, int dstStride, float eps1, int radius, int subsample,
                         bool selfGuided)
{
    return qelGuidedFilterFixedWithPool(nullptr, guide, src, dst, width, height, guideStride, srcStride, dstStride,
                                        eps1, radius, subsample, selfGuided);
}

int qelGuidedFilterFixedWithPool(qelMemPool* pool, const uint8_t* guide, const uint8_t* src, uint8_t* dst, int width,
                                 int height, int guideStride, int srcStride, int dstStride, float eps1, int radius,
                                 int subsample, bool selfGuided)
{
    // A self-guided call does not read src, so a null src and its stride are accepted there.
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
    // n is the window size, rs made odd by rounding up: rs = 4 gives n = 5 and r = 2, and rs = 5
    // gives the same.
    const int n = rs | 1;
    const int r = n >> 1;
    // What the box means and the averaging refuse (4, before anything is written).
    if (ws < 32 || n >= hs || ws < n || hs < 24 || (!selfGuided && n > 255)) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }

    ImageSet first(pool);
    ZImage lowGuide = makeWideImage(pool, ws, hs, rs, 9);
    ZImage aImg = makeWideImage(pool, ws, hs, rs, 22);
    ZImage bImg = makeWideImage(pool, ws, hs, rs, 22);
    ZImage lowSrc{};
    bool ok = first.add(&lowGuide);
    // &= and not && here, so that every image is registered, and thus released, even after an
    // earlier one failed.
    ok &= first.add(&aImg);
    ok &= first.add(&bImg);
    if (!selfGuided) {
        lowSrc = makeWideImage(pool, ws, hs, rs, 9);
        ok &= first.add(&lowSrc);
    }
    if (!ok) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }

    // Downscale, band by band.
    {
        const ZImage gv = grayView(guide, width, height, guideStride);
        const ZImage sv = grayView(src, width, height, srcStride);
        const int status = runBands(bandCount(hs, 16), hs, [&](int, int y0, int y1) {
            int st = qelResizeRows(&gv, &lowGuide, QEL_RESIZE_BILINEAR, y0, y1);
            if (!selfGuided) {
                st |= qelResizeRows(&sv, &lowSrc, QEL_RESIZE_BILINEAR, y0, y1);
            }
            return st;
        });
        if (status != 0) {
            return status;
        }
    }

    // Box means and coefficients band by band, then the averaging of the coefficients.
    {
        // This second set ends with the block, so the raw coefficients are given back before the
        // upsampling takes its own memory.
        ImageSet raw(pool);
        ZImage rawA{}, rawB{};
        if (!selfGuided) {
            rawA = qelAllocPoolImage(pool, ws, hs, 22);
            rawB = qelAllocPoolImage(pool, ws, hs, 22);
            ok = raw.add(&rawA);
            ok &= raw.add(&rawB);
            if (!ok) {
                return NOCTURNIX_ERR_NO_MEMORY;
            }
        }
        // Self-guided coefficients go straight into the images that are upsampled; the others go
        // through the raw pair, from which the averaging below fills aImg and bImg.
        ZImage& outA = selfGuided ? aImg : rawA;
        ZImage& outB = selfGuided ? bImg : rawB;
        // Scaled by 128 to match the 7 fractional bits of the variance it is added to.
        const float eps2 = eps1 * 128.0f;
        // Each band spends n rows on its first window, so bands are kept to about 4 * (n + 1) rows
        // or more to make that worthwhile: hs = 270 and n = 5 give 270 / 24 = 11 bands.
        const int bands = bandCount(hs, 4 * (n + 1));
        BandBuffers blocks;
        blocks.pool = pool;
        if (!blocks.take(bands, 4 * coefficientsBandEntries(ws, r))) {
            return NOCTURNIX_ERR_NO_MEMORY;
        }
        int status = runBands(bands, hs, [&](int b, int y0, int y1) {
            return coefficientsBand(reinterpret_cast<uint32_t*>(blocks.block[b]), lowGuide,
                                    selfGuided ? nullptr : &lowSrc, r, y0, y1, eps2, outA, outB);
        });
        if (status == 0 && !selfGuided) {
            // The averaging reaches across band edges, so it runs only once all raw rows are
            // there.
            status = qelBoxBlur(&rawA, &aImg, r, 0, hs);
            if (status == 0) {
                status = qelBoxBlur(&rawB, &bImg, r, 0, hs);
            }
        }
        if (status != 0) {
            return status;
        }
    }

    // Upsample the coefficients and combine them with the full-resolution guide.
    const CombineTarget target{guide, guideStride, dst, dstStride, width};
    // The downscaling has read the source in full, so from here on only the guide and the
    // coefficients are read. The special paths need sizes that divide evenly, so that ws * s is
    // exactly the width. A width of 642 with s = 4 gives ws = 160 and takes the general path,
    // which stretches the 160 columns over all 642.
    if (s == 2 && width % 2 == 0 && height % 2 == 0) {
        return upsample2xAndCombine(pool, aImg, bImg, target, height);
    }
    if (s == 4 && width % 4 == 0 && height % 4 == 0 && ws >= 4) {
        return upsample4xAndCombine(pool, aImg, bImg, target);
    }
    return upsampleGeneralAndCombine(pool, aImg, bImg, target, height);
}

int qelGuidedFilter(const ZImage* guide, const ZImage* src, ZImage* dst, int radius, int subsample, int mode,
                    float eps)
{
    return qelGuidedFilterWithPool(nullptr, guide, src, dst, radius, subsample, mode, eps);
}

int qelGuidedFilterWithPool(qelMemPool* pool, const ZImage* guide, const ZImage* src, ZImage* dst, int radius,
                            int subsample, int mode, float eps)
{
    if (guide == nullptr || src == nullptr || dst == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const int w = guide->width;
    const int h = guide->height;
    // Empty images succeed without work, before the planes are examined, so their data pointers
    // may be null.
    if (w < 1 || h < 1 || src->width < 1 || src->height < 1 || dst->width < 1 || dst->height < 1) {
        return NOCTURNIX_OK;
    }
    // An unknown guide format counts as one byte here so that it gets as far as the format test
    // below, which reports it as unsupported.
    const int guideBytes = isGrayFormat(guide->dataType) ? 1 : std::max(1, colourGuideBytes(guide->dataType));
    if (src->width != w || src->height != h || dst->width != w || dst->height != h || w > qel::kMaxImageSide ||
        h > qel::kMaxImageSide || !planeHolds(guide, guideBytes) || !planeHolds(src, 1) || !planeHolds(dst, 1)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const int s = subsample;
    auto copySource = [src, dst]() -> int {
        // Copying an image onto itself would hand memcpy overlapping rows, which it does not
        // allow.
        if (src->data[0] == dst->data[0] && src->stride[0] == dst->stride[0] && src->dataType == dst->dataType) {
            return NOCTURNIX_OK; // the same image: nothing to copy
        }
        return qelCopyImage(dst, src);
    };
    // s < 1 is tested first because later conditions divide by s. Settings too small to filter
    // turn into a plain copy: radius 7 with s = 4 leaves 1, below the 2 required.
    if (s < 1 || src->width < s || src->height / s < 8 || radius / s < 2) {
        return copySource();
    }
    const int rs = radius / s;
    const int ws = w / s;
    const int hs = h / s;
    // 65025 is 255 squared: eps refers to samples from 0 to 1, and this brings it to the scale of
    // 8-bit samples. eps = 0.01 becomes 650.25.
    const float eps1 = eps * 65025.0f;
    // The window sums of the float and colour paths mirror rs / 2 samples at each edge.
    const bool mirrorFits = rs / 2 < ws && rs / 2 < hs;

    if (isGrayFormat(guide->dataType) && isGrayFormat(src->dataType)) {
        const auto* g = static_cast<const uint8_t*>(guide->data[0]);
        const auto* p = static_cast<const uint8_t*>(src->data[0]);
        auto* q = static_cast<uint8_t*>(dst->data[0]);
        // Mode 1 takes the float path, mode 2 the fixed-point path with the guide as its own
        // source, and any other value the fixed-point path with src.
        if (mode == 1) {
            if (!mirrorFits) {
                return copySource();
            }
            return qelGuidedFilterFloat(g, p, q, w, h, guide->stride[0], src->stride[0], dst->stride[0], eps1,
                                        radius, s);
        }
        // Below what the box means accept: the small-image rule.
        const int n = rs | 1;
        // These limits repeat those of qelGuidedFilterFixedWithPool so that small images are
        // copied and not refused, and the two must stay in step. The limit of 255 for n is not
        // repeated, so a larger window still returns unsupported unless mode is 2.
        if (ws < 32 || hs < 24 || n >= hs || ws < n) {
            return copySource();
        }
        return qelGuidedFilterFixedWithPool(pool, g, p, q, w, h, guide->stride[0], src->stride[0], dst->stride[0],
                                            eps1, radius, s, mode == 2);
    }
    // Only a colour guide with a gray source goes on from here, and mode plays no part in that
    // path.
    if (!isGrayFormat(src->dataType) || colourGuideBytes(guide->dataType) == 0) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    if (!mirrorFits) {
        return copySource();
    }
    // Three planes packed without padding, which is why w is passed as the guide stride below;
    // 1920 x 1080 takes 6220800 bytes.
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
