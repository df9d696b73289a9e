// Guided filter: the float gray path and the colour path, with their reduction, border filling
// and window sums. Quotients are exact single-precision divisions.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "imgproc/qel_guidedfilter.h"
#include "nocturnix/nocturnix_status.h"
#include "qelBase/qel_image.h"
#include "qelBase/qel_math.h"
#include "qelBase/qel_mem_static.h"
#include "qelBase/qel_resize_rows.h"

namespace {

// Geometry of a padded reduced plane: L samples per row, hs + 2 (rs + 1) rows, pixel (0, 0) at
// (rs / 2 + 1, rs + 1).
struct PaddedGeometry {
    // Samples, not bytes: the same geometry serves the 8-bit, s16 and float planes, and callers
    // multiply by the element size when they sum up memory. It is rounded up to a multiple of 4.
    int stride;
    long long size; // samples
    // Offset from the start of the region to pixel (0, 0), so negative coordinates down to the
    // border stay inside the region.
    long long origin;
    PaddedGeometry(int ws, int hs, int rs)
    {
        const int border = rs / 2;
        // The border is rs / 2 columns, plus one spare column on each side. For ws = 10 and rs = 5
        // the border is 2, the stride 10 + 6 = 16 and the origin 6 * 16 + 3 = 99.
        stride = (ws + 2 * (border + 1) + 3) / 4 * 4;
        size = static_cast<long long>(stride) * (hs + 2 * (rs + 1));
        origin = static_cast<long long>(rs + 1) * stride + border + 1;
    }
};

// Carves 32-byte aligned regions out of one guarded-heap block.
class Block {
public:
    // The 32 extra bytes pay for moving the first region up to an aligned address, which can skip
    // as many as 31 bytes.
    explicit Block(long long bytes) : bytes_(bytes + 32)
    {
        // qelMemAlloc takes an int, so a larger request is turned into a failed allocation here
        // instead of being narrowed. Callers must test ok() before they take a region.
        raw_ = bytes_ <= INT_MAX ? qelMemAlloc(static_cast<int>(bytes_)) : nullptr;
        const auto addr = reinterpret_cast<uintptr_t>(raw_);
        next_ = raw_ == nullptr ? nullptr : reinterpret_cast<uint8_t*>((addr + 31) & ~static_cast<uintptr_t>(31));
    }
    ~Block() { qelMemFree(raw_); }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    bool ok() const { return raw_ != nullptr; }
    uint8_t* mark() const { return next_; }
    // Going back to a mark hands the same bytes out again. Pointers taken after that mark stay
    // valid addresses, but their contents are lost as soon as the new regions are written.
    void reset(uint8_t* mark) { next_ = mark; }
    template <typename T>
    T* take(long long count)
    {
        // Nothing is checked against the end of the block, so the size given to the constructor
        // must add up the same rounded regions that are taken later. Ten floats are 40 bytes and
        // advance the position by 64.
        T* p = reinterpret_cast<T*>(next_);
        next_ += (count * static_cast<long long>(sizeof(T)) + 31) / 32 * 32;
        return p;
    }
    // Bytes a list of regions takes, each rounded up to 32.
    static long long regionBytes(long long bytes) { return (bytes + 31) / 32 * 32; }

private:
    long long bytes_;
    void* raw_ = nullptr;
    uint8_t* next_ = nullptr;
};

// With n = 2 the row a b c d becomes c b | a b c d | c b. The edge sample is the mirror axis and
// is not repeated, which is why n must stay below both dimensions: reflection k reads the sample k
// steps inside the edge.
template <typename T>
void mirrorPad(T* origin, int width, int height, int stride, int n)
{
    for (int y = 0; y < height; ++y) {
        T* row = origin + static_cast<long long>(y) * stride;
        for (int k = 1; k <= n; ++k) {
            row[-k] = row[k];
            row[width - 1 + k] = row[width - 1 - k];
        }
    }
    // The side borders have to be filled before the rows are copied. Each copy spans width + 2n
    // samples, so the corners receive samples that are already mirrored horizontally.
    const size_t rowBytes = static_cast<size_t>(width + 2 * n) * sizeof(T);
    for (int k = 1; k <= n; ++k) {
        std::memcpy(origin - static_cast<long long>(k) * stride - n, origin + static_cast<long long>(k) * stride - n,
                    rowBytes);
        std::memcpy(origin + static_cast<long long>(height - 1 + k) * stride - n,
                    origin + static_cast<long long>(height - 1 - k) * stride - n, rowBytes);
    }
}

// Window sums of side rs by integral images over strips. value(x, y) is the sample at padded
// coordinates (x, y) relative to the origin; emit(x, y, S) receives each window sum.
template <typename Acc, typename Value, typename Emit>
void windowSumsByStrips(int ws, int hs, int rs, int stripRows, Acc* scratch, Value value, Emit emit)
{
    // An even side cannot be centred, and the extra sample goes to the left and top: rs = 4 covers
    // x - 2 .. x + 1, while rs = 5 covers x - 2 .. x + 2. A border of rs / 2 is enough in both
    // cases.
    const int left = rs / 2;
    const int cols = ws + rs; // a zero column, then ws + rs - 1 input columns
    // Each strip starts a fresh integral image, which keeps the scratch small and, for floats,
    // limits how large the running totals and their rounding errors grow. The price is that the rs
    // - 1 input rows shared by neighbouring strips are summed twice.
    for (int y0 = 0; y0 < hs; y0 += stripRows) {
        const int y1 = std::min(hs, y0 + stripRows);
        // Together with the zero line this makes (y1 - y0) + rs lines, the row count that
        // stripScratchEntries reserves for a full strip.
        const int rows = (y1 - y0) + rs - 1;
        std::fill(scratch, scratch + cols, Acc(0));
        for (int i = 1; i <= rows; ++i) {
            const int py = y0 - left + i - 1;
            Acc* line = scratch + static_cast<long long>(i) * cols;
            const Acc* above = line - cols;
            // line[j] holds the sum of the first j input columns over the strip's first i input
            // rows. Adding the running row sum to the line above gives this with one addition per
            // sample for each of the two totals.
            Acc run = Acc(0);
            line[0] = Acc(0);
            for (int j = 1; j < cols; ++j) {
                run += value(j - 1 - left, py);
                line[j] = above[j] + run;
            }
        }
        for (int y = y0; y < y1; ++y) {
            // Line y - y0 ends just above the window of row y and the line rs further down ends
            // with its last row, so their difference covers exactly rs input rows.
            const Acc* top = scratch + static_cast<long long>(y - y0) * cols;
            const Acc* bottom = top + static_cast<long long>(rs) * cols;
            for (int x = 0; x < ws; ++x) {
                // The four corners leave the rs x rs window. With unsigned accumulators a wrapped
                // integral image does no harm, because the wraps cancel and only the window sum
                // itself has to fit. With floats the order of the operations decides the rounding,
                // so regrouping them can change results.
                emit(x, y, ((bottom[x + rs] - top[x + rs]) - bottom[x]) + top[x]);
            }
        }
    }
}

long long stripScratchEntries(int ws, int rs, int stripRows)
{
    // One more line and one more column than the window inputs need, for the zero edge of the
    // integral image.
    return static_cast<long long>(stripRows + rs) * (ws + rs);
}

// For each output position, the left or upper source index and the weight of that sample; the
// sample at index + 1 gets 1 - weight.
struct FloatWeights {
    int* index;
    float* weight;
};

// The bilinear rule of the weight table with unquantized float weights.
void buildFloatAxis(int srcLen, int dstLen, FloatWeights out)
{
    const float scale = static_cast<float>(srcLen) / static_cast<float>(dstLen);
    for (int i = 0; i < dstLen; ++i) {
        // Output centre i is mapped to a source position. Enlarging 4 samples to 8 gives e = 3.5 *
        // 0.5 - 0.5 = 1.25 for i = 3, hence index 1 with weight 0.75.
        const auto e = static_cast<float>((static_cast<double>(i) + 0.5) * scale - 0.5);
        const float f = std::floor(e);
        if (f < 0.0f) {
            out.index[i] = 0;
            out.weight[i] = 1.0f;
        } else if (f >= static_cast<float>(srcLen - 1)) {
            // The index stops at srcLen - 2 so that index + 1 can still be read; weight 0 then
            // selects the last sample alone. In the 4 to 8 case, i = 7 gives e = 3.25 and ends up
            // as index 2, weight 0. This needs srcLen of at least 2.
            out.index[i] = srcLen - 2;
            out.weight[i] = 0.0f;
        } else {
            out.index[i] = static_cast<int>(f);
            out.weight[i] = (f - e) + 1.0f;
        }
    }
}

bool reducedSizesFit(int width, int height, int radius, int subsample, int* rs, int* ws, int* hs)
{
    // Tested first because the divisions below need a nonzero subsample.
    if (subsample < 1 || radius < 0) {
        return false;
    }
    *rs = radius / subsample;
    *ws = width / subsample;
    *hs = height / subsample;
    // rs serves as the full side of the window in these paths, not as its half-width. A 640 x 480
    // image with radius 8 and subsample 4 gives rs = 2, ws = 160 and hs = 120; radius 3 would give
    // rs = 0 and is refused. Two samples per axis are what the enlargement needs, and rs / 2 below
    // both sizes is the condition for mirroring.
    return *rs >= 1 && *ws >= 2 && *hs >= 2 && *rs / 2 < *ws && *rs / 2 < *hs;
}

} // namespace

int qelGuidedStripRows(int ws, int hs, int rs)
{
    // Aims at about 32768 scratch entries per strip. For ws = 160 and rs = 2 it gives 32768 / 163
    // - 2 = 199 rows, which hs = 120 then limits to 15.
    int rows = std::max(1, 32768 / (rs + 1 + ws) - rs);
    rows = std::min(rows, hs / 8);
    // hs / 8 is 0 for fewer than 8 rows, and a strip of 0 rows would keep the strip loop from
    // advancing.
    return std::max(rows, 1);
}

void qelMirrorPadU8(uint8_t* origin, int width, int height, int stride, int n)
{
    mirrorPad(origin, width, height, stride, n);
}

void qelMirrorPadF32(float* origin, int width, int height, int stride, int n)
{
    mirrorPad(origin, width, height, stride, n);
}

void qelMirrorPadS16(int16_t* origin, int width, int height, int stride, int n)
{
    mirrorPad(origin, width, height, stride, n);
}

int qelBoxSumSquare(const uint8_t* plane, int ws, int hs, int stride, int rs, int32_t* sum, int32_t* sumSq,
                    int stripRows)
{
    // Unlike the other window sums, this one allocates its own scratch and can therefore fail;
    // callers have to check its result.
    const long long entries = stripScratchEntries(ws, rs, stripRows);
    auto* scratch = static_cast<uint32_t*>(entries * 4 <= INT_MAX ? qelMemAlloc(static_cast<int>(entries * 4))
                                                                  : nullptr);
    if (scratch == nullptr) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    // x and y may be negative or run past the plane by up to the border, so the plane must be
    // padded before the call.
    auto at = [plane, stride](int x, int y) { return plane[static_cast<long long>(y) * stride + x]; };
    windowSumsByStrips<uint32_t>(ws, hs, rs, stripRows, scratch,
                                 [&](int x, int y) { return static_cast<uint32_t>(at(x, y)); },
                                 [&](int x, int y, uint32_t S) {
                                     sum[static_cast<long long>(y) * ws + x] = static_cast<int32_t>(S);
                                 });
    // The second pass can reuse the scratch as it is, because every strip rewrites its zero line
    // and zero column before reading them.
    windowSumsByStrips<uint32_t>(ws, hs, rs, stripRows, scratch,
                                 [&](int x, int y) {
                                     const uint32_t v = at(x, y);
                                     return v * v;
                                 },
                                 [&](int x, int y, uint32_t S) {
                                     sumSq[static_cast<long long>(y) * ws + x] = static_cast<int32_t>(S);
                                 });
    qelMemFree(scratch);
    return NOCTURNIX_OK;
}

void qelBoxSum(const uint8_t* plane, int ws, int hs, int stride, int rs, int32_t* sum, int stripRows,
               uint32_t* scratch)
{
    windowSumsByStrips<uint32_t>(
        ws, hs, rs, stripRows, scratch,
        [&](int x, int y) { return static_cast<uint32_t>(plane[static_cast<long long>(y) * stride + x]); },
        [&](int x, int y, uint32_t S) { sum[static_cast<long long>(y) * ws + x] = static_cast<int32_t>(S); });
}

void qelBoxSumProduct(const uint8_t* plane0, const uint8_t* plane1, int ws, int hs, int stride, int rs,
                      int32_t* sum, int stripRows, uint32_t* scratch)
{
    windowSumsByStrips<uint32_t>(
        ws, hs, rs, stripRows, scratch,
        [&](int x, int y) {
            // One offset serves both planes, so they must share stride and padding. Passing the
            // same two planes in the other order gives the same sums.
            const long long o = static_cast<long long>(y) * stride + x;
            return static_cast<uint32_t>(plane0[o]) * plane1[o];
        },
        [&](int x, int y, uint32_t S) { sum[static_cast<long long>(y) * ws + x] = static_cast<int32_t>(S); });
}

void qelBoxMeanF32(const float* plane, int ws, int hs, int stride, float* scratch, int rs, float divisor,
                   float* out, int outStride, int stripRows)
{
    // The divisor need not be the window area: a caller can fold in a further scale, as the float
    // filter does for its b plane.
    windowSumsByStrips<float>(
        ws, hs, rs, stripRows, scratch,
        [&](int x, int y) { return plane[static_cast<long long>(y) * stride + x]; },
        [&](int x, int y, float S) { out[static_cast<long long>(y) * outStride + x] = S / divisor; });
}

int qelGuidedFilterFloat(const uint8_t* guide, const uint8_t* src, uint8_t* dst, int width, int height,
                         int guideStride, int srcStride, int dstStride, float eps1, int radius, int subsample)
{
    if (guide == nullptr || src == nullptr || dst == nullptr || width < 1 || height < 1 ||
        width > qel::kMaxImageSide || height > qel::kMaxImageSide || guideStride < width || srcStride < width ||
        dstStride < width) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    int rs = 0, ws = 0, hs = 0;
    if (!reducedSizesFit(width, height, radius, subsample, &rs, &ws, &hs)) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    const int border = rs / 2;
    const PaddedGeometry g(ws, hs, rs);
    const long long lowPixels = static_cast<long long>(ws) * hs;
    const long long fullPixels = static_cast<long long>(width) * height;
    const int stripRows = qelGuidedStripRows(ws, hs, rs);
    const long long scratch = stripScratchEntries(ws, rs, stripRows);

    // First region: reduced planes, window sums and scratch; later the full-size a and b.
    const long long stats = 2 * Block::regionBytes(g.size) + 4 * Block::regionBytes(4 * lowPixels) +
                            Block::regionBytes(4 * scratch);
    // The full-size planes take over the first region once the statistics are used up. The region
    // is therefore sized for the larger of the two uses and not for their sum.
    const long long full = 2 * Block::regionBytes(4 * fullPixels);
    const long long second = 2 * Block::regionBytes(4 * g.size) + 2 * Block::regionBytes(4 * lowPixels);
    Block block(std::max(stats, full) + second);
    if (!block.ok()) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    uint8_t* reused = block.mark();
    auto* lowGuide = block.take<uint8_t>(g.size) + g.origin;
    auto* lowSrc = block.take<uint8_t>(g.size) + g.origin;
    auto* sumI = block.take<int32_t>(lowPixels);
    auto* sumII = block.take<int32_t>(lowPixels);
    auto* sumP = block.take<int32_t>(lowPixels);
    auto* sumIP = block.take<int32_t>(lowPixels);
    auto* sumScratch = block.take<uint32_t>(scratch);
    // The second region starts behind the larger of both uses of the first, so the averaged
    // coefficients survive when the first region is handed out again.
    block.reset(reused + std::max(stats, full));
    auto* aPad = block.take<float>(g.size) + g.origin;
    auto* nbPad = block.take<float>(g.size) + g.origin;
    auto* meanA = block.take<float>(lowPixels);
    auto* meanB = block.take<float>(lowPixels);

    const uint8_t* planesIn[2] = {guide, src};
    const int stridesIn[2] = {guideStride, srcStride};
    uint8_t* planesOut[2] = {lowGuide, lowSrc};
    if (qelResizeBilinearPlanesU8(planesIn, 2, stridesIn, planesOut, width, height, ws, hs, g.stride) != 0) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    // Only the border that the windows reach is filled. This must come before the window sums,
    // which read up to rs / 2 samples outside the plane.
    qelMirrorPadU8(lowGuide, ws, hs, g.stride, border);
    qelMirrorPadU8(lowSrc, ws, hs, g.stride, border);
    if (qelBoxSumSquare(lowGuide, ws, hs, g.stride, rs, sumI, sumII, stripRows) != 0) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    qelBoxSum(lowSrc, ws, hs, g.stride, rs, sumP, stripRows, sumScratch);
    qelBoxSumProduct(lowGuide, lowSrc, ws, hs, g.stride, rs, sumIP, stripRows, sumScratch);

    const int N = rs * rs;
    const auto invN = static_cast<float>(1.0 / N);
    // The sums are never divided by N, so eps1 has to be scaled by N to keep its proportion to the
    // variance term.
    const float nEps = static_cast<float>(N) * eps1;
    for (int y = 0; y < hs; ++y) {
        for (int x = 0; x < ws; ++x) {
            const long long i = static_cast<long long>(y) * ws + x;
            const auto sI = static_cast<float>(sumI[i]);
            const float d = (nEps + static_cast<float>(sumII[i])) - (invN * sI) * sI;
            const float c = static_cast<float>(sumIP[i]) - (invN * sI) * static_cast<float>(sumP[i]);
            const float a = c / d;
            const long long o = static_cast<long long>(y) * g.stride + x;
            aPad[o] = a;
            // This is N * b, left undivided. The example gives 60 - 0.5 * 60 = 30, which stands
            // for b = 7.5, and at the window mean the line returns 0.5 * 15 + 7.5 = 15.
            nbPad[o] = static_cast<float>(sumP[i]) - a * sI;
        }
    }
    qelMirrorPadF32(aPad, ws, hs, g.stride, border);
    qelMirrorPadF32(nbPad, ws, hs, g.stride, border);
    // The integer sums are finished, so their scratch can be reused: the entry count is the same
    // and float is as wide as uint32_t here.
    auto* meanScratch = reinterpret_cast<float*>(sumScratch);
    qelBoxMeanF32(aPad, ws, hs, g.stride, meanScratch, rs, static_cast<float>(N), meanA, ws, stripRows);
    // One factor N averages over the window and the other turns the stored N * b into b.
    qelBoxMeanF32(nbPad, ws, hs, g.stride, meanScratch, rs, static_cast<float>(static_cast<double>(N) * N), meanB, ws,
                  stripRows);

    // Upsampling to full size.
    block.reset(reused);
    auto* fullA = block.take<float>(fullPixels);
    auto* fullB = block.take<float>(fullPixels);
    {
        const int longest = std::max(width, height);
        // The horizontally enlarged image takes hs x width entries; the two index tables and two
        // weight tables follow it, each spaced by the longer side so that one spacing fits both
        // axes.
        const long long floats = static_cast<long long>(hs) * width + 8LL * longest;
        auto* up = static_cast<float*>(floats * 4 <= INT_MAX ? qelMemAlloc(static_cast<int>(floats * 4)) : nullptr);
        if (up == nullptr) {
            return NOCTURNIX_ERR_NO_MEMORY;
        }
        float* inter = up;
        auto* xIndex = reinterpret_cast<int*>(up + static_cast<long long>(hs) * width);
        float* xWeight = reinterpret_cast<float*>(xIndex + longest);
        int* yIndex = reinterpret_cast<int*>(xWeight + longest);
        float* yWeight = reinterpret_cast<float*>(yIndex + longest);
        buildFloatAxis(ws, width, {xIndex, xWeight});
        buildFloatAxis(hs, height, {yIndex, yWeight});
        const float* lows[2] = {meanA, meanB};
        float* fulls[2] = {fullA, fullB};
        const auto horz = qelPickInterpRowLeftF32().get();
        const auto blend = qelPickBlendRowsF32().get();
        for (int p = 0; p < 2; ++p) {
            // Each low-resolution row is widened once and then shared by all output rows that lie
            // near it. The intermediate image is refilled for b after a is complete.
            for (int sy = 0; sy < hs; ++sy) {
                horz(lows[p] + static_cast<long long>(sy) * ws, inter + static_cast<long long>(sy) * width, width,
                     xIndex, xWeight);
            }
            for (int y = 0; y < height; ++y) {
                // wt x t0 + (1 - wt) x t1: the blend with the rows exchanged and wt on the upper one.
                const float* t0 = inter + static_cast<long long>(yIndex[y]) * width;
                // Row yIndex[y] + 1 exists because the table keeps the index at hs - 2 or below.
                blend(t0 + width, t0, fulls[p] + static_cast<long long>(y) * width, width, yWeight[y]);
            }
        }
        qelMemFree(up);
    }

    // Every failure return lies above this loop, so dst is untouched when an error is reported.
    // src is no longer read here, and each guide pixel is read before the output pixel in the same
    // place is written.
    for (int y = 0; y < height; ++y) {
        const float* a = fullA + static_cast<long long>(y) * width;
        const float* b = fullB + static_cast<long long>(y) * width;
        const uint8_t* I = guide + static_cast<long long>(y) * guideStride;
        uint8_t* q = dst + static_cast<long long>(y) * dstStride;
        for (int x = 0; x < width; ++x) {
            // The averaged line is evaluated at the full-resolution guide, which brings back fine
            // edges that the reduced images no longer hold.
            const float v = (b[x] + 0.5f) + a[x] * static_cast<float>(I[x]);
            q[x] = static_cast<uint8_t>(std::clamp(qel::saturateCast<int>(v), 0, 255));
        }
    }
    return NOCTURNIX_OK;
}

int qelSplitGuidePlanes(const ZImage* guide, uint8_t* plane0, uint8_t* plane1, uint8_t* plane2)
{
    int bytes = 0;
    int first = 0;
    // An unknown format is refused before any plane is written. The guide pointer and its data are
    // not checked here.
    switch (guide->dataType) {
    case 1: case 2:
        bytes = 3;
        break;
    case 4: case 7:
        bytes = 4;
        break;
    case 6:
        bytes = 4;
        first = 1;
        break;
    default:
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    const int w = guide->width;
    for (int y = 0; y < guide->height; ++y) {
        const uint8_t* in = static_cast<const uint8_t*>(guide->data[0]) + static_cast<long long>(y) * guide->stride[0];
        const long long o = static_cast<long long>(y) * w;
        for (int x = 0; x < w; ++x) {
            // For format 6, pixel 2 starts at byte 8 and supplies bytes 9, 10 and 11. The order of
            // the channels is kept as it is in memory.
            const uint8_t* px = in + x * bytes + first;
            plane0[o + x] = px[0];
            plane1[o + x] = px[1];
            plane2[o + x] = px[2];
        }
    }
    return NOCTURNIX_OK;
}

int qelGuidedFilterColor(const uint8_t* guide0, const uint8_t* guide1, const uint8_t* guide2, const uint8_t* src,
                         uint8_t* dst, int width, int height, int planeStride, int srcStride, float eps1,
                         int dstStride, int radius, int subsample)
{
    if (guide0 == nullptr || guide1 == nullptr || guide2 == nullptr || src == nullptr || dst == nullptr ||
        width < 1 || height < 1 || width > qel::kMaxImageSide || height > qel::kMaxImageSide ||
        planeStride < width || srcStride < width || dstStride < width) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    int rs = 0, ws = 0, hs = 0;
    if (!reducedSizesFit(width, height, radius, subsample, &rs, &ws, &hs)) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    const int border = rs / 2;
    const PaddedGeometry g(ws, hs, rs);
    const long long lowPixels = static_cast<long long>(ws) * hs;
    const long long fullPixels = static_cast<long long>(width) * height;
    const int stripRows = qelGuidedStripRows(ws, hs, rs);
    const long long scratch = stripScratchEntries(ws, rs, stripRows);

    // First region: reduced planes, coefficient planes, 13 window sums and scratch; later the
    // four full-size coefficient planes. Second region: the averaged coefficients.
    const long long stats = 4 * Block::regionBytes(g.size) + 4 * Block::regionBytes(2 * g.size) +
                            13 * Block::regionBytes(4 * lowPixels) + Block::regionBytes(4 * scratch);
    const long long full = 4 * Block::regionBytes(2 * fullPixels);
    const long long second = 4 * Block::regionBytes(2 * lowPixels);
    Block block(std::max(stats, full) + second);
    if (!block.ok()) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    uint8_t* reused = block.mark();
    uint8_t* low[4];
    for (auto& p : low) {
        p = block.take<uint8_t>(g.size) + g.origin;
    }
    int16_t* coef[4];
    for (auto& p : coef) {
        p = block.take<int16_t>(g.size) + g.origin;
    }
    // Three guide sums, three sums of squares, three cross products of guide channels, one source
    // sum and three products of source and guide.
    int32_t* sums[13];
    for (auto& p : sums) {
        p = block.take<int32_t>(lowPixels);
    }
    auto* sumScratch = block.take<uint32_t>(scratch);
    block.reset(reused + std::max(stats, full));
    int16_t* means[4];
    for (auto& p : means) {
        p = block.take<int16_t>(lowPixels);
    }

    const uint8_t* planesIn[4] = {guide0, guide1, guide2, src};
    const int stridesIn[4] = {planeStride, planeStride, planeStride, srcStride};
    if (qelResizeBilinearPlanesU8(planesIn, 4, stridesIn, low, width, height, ws, hs, g.stride) != 0) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    for (uint8_t* p : low) {
        qelMirrorPadU8(p, ws, hs, g.stride, border);
    }
    int32_t* sI[3] = {sums[0], sums[1], sums[2]};
    int32_t* sII[3] = {sums[3], sums[4], sums[5]};
    int32_t* s01 = sums[6];
    int32_t* s12 = sums[7];
    int32_t* s20 = sums[8];
    int32_t* sP = sums[9];
    int32_t* sPI[3] = {sums[10], sums[11], sums[12]};
    for (int c = 0; c < 3; ++c) {
        // dst has not been written yet, and Block releases its memory on every return.
        if (qelBoxSumSquare(low[c], ws, hs, g.stride, rs, sI[c], sII[c], stripRows) != 0) {
            return NOCTURNIX_ERR_NO_MEMORY;
        }
    }
    qelBoxSumProduct(low[0], low[1], ws, hs, g.stride, rs, s01, stripRows, sumScratch);
    qelBoxSumProduct(low[1], low[2], ws, hs, g.stride, rs, s12, stripRows, sumScratch);
    qelBoxSumProduct(low[2], low[0], ws, hs, g.stride, rs, s20, stripRows, sumScratch);
    qelBoxSum(low[3], ws, hs, g.stride, rs, sP, stripRows, sumScratch);
    for (int c = 0; c < 3; ++c) {
        qelBoxSumProduct(low[3], low[c], ws, hs, g.stride, rs, sPI[c], stripRows, sumScratch);
    }

    const int N = rs * rs;
    const auto invN = static_cast<float>(1.0 / N);
    // eps1 is added to the diagonal of the covariance matrix only, scaled by N like the sums it
    // joins.
    const float K = static_cast<float>(N) * eps1;
    const auto bScale = static_cast<float>(1.0 / (256.0 * N));
    for (int y = 0; y < hs; ++y) {
        for (int x = 0; x < ws; ++x) {
            const long long i = static_cast<long long>(y) * ws + x;
            const float m0 = static_cast<float>(sI[0][i]);
            const float m1 = static_cast<float>(sI[1][i]);
            const float m2 = static_cast<float>(sI[2][i]);
            const float p = static_cast<float>(sP[i]);
            // The S values are N times the covariance matrix of the three guide channels and c0 ..
            // c2 are N times their covariance with the source. The matrix is symmetric, so six
            // entries describe it.
            const float S00 = (K + static_cast<float>(sII[0][i])) - (invN * m0) * m0;
            const float S11 = (K + static_cast<float>(sII[1][i])) - (invN * m1) * m1;
            const float S22 = (K + static_cast<float>(sII[2][i])) - (invN * m2) * m2;
            const float S01 = static_cast<float>(s01[i]) - (invN * m0) * m1;
            const float S12 = static_cast<float>(s12[i]) - (invN * m1) * m2;
            const float S02 = static_cast<float>(s20[i]) - (invN * m0) * m2;
            const float c0 = static_cast<float>(sPI[0][i]) - (invN * m0) * p;
            const float c1 = static_cast<float>(sPI[1][i]) - (invN * m1) * p;
            const float c2 = static_cast<float>(sPI[2][i]) - (invN * m2) * p;
            // Cofactors of the symmetric matrix. Divided by the determinant they form its inverse,
            // so the 3 x 3 system is solved directly without elimination.
            const float C00 = S11 * S22 - S12 * S12;
            const float C01 = S12 * S02 - S01 * S22;
            const float C02 = S01 * S12 - S02 * S11;
            const float C11 = S00 * S22 - S02 * S02;
            const float C12 = S01 * S02 - S00 * S12;
            const float C22 = S00 * S11 - S01 * S01;
            // Expansion along the first row, reusing the cofactors. The cofactors carry N^2, the
            // determinant N^3 and the right-hand side N, so N cancels in the solution.
            const float det = S02 * C02 + (S01 * C01 + S00 * C00);
            // Scales the solution to Q10, where 1024 stands for 1.0; the last step shifts by 10 to
            // match.
            const float k = 1024.0f * (1.0f / det);
            const float a0 = k * (C02 * c2 + (C00 * c0 + C01 * c1));
            const float a1 = k * (C12 * c2 + (C01 * c0 + C11 * c1));
            const float a2 = k * (C22 * c2 + (C02 * c0 + C12 * c1));
            // Uses the float coefficients before they are narrowed to s16. The bracket is 1024 * N
            // * b and bScale divides it by 256 * N, so b is stored in quarter units: 7.5 becomes
            // 30.
            const float b = (((1024.0f * p - a0 * m0) - a1 * m1) - a2 * m2) * bScale;
            const long long o = static_cast<long long>(y) * g.stride + x;
            coef[0][o] = qel::saturateCast<int16_t>(a0);
            coef[1][o] = qel::saturateCast<int16_t>(a1);
            coef[2][o] = qel::saturateCast<int16_t>(a2);
            coef[3][o] = qel::saturateCast<int16_t>(b);
        }
    }
    for (int c = 0; c < 4; ++c) {
        qelMirrorPadS16(coef[c], ws, hs, g.stride, border);
        // The averaging window is never wider than rs, so the border of rs / 2 is enough. For an
        // even rs it is one smaller than the window of the statistics: rs = 4 averages over 3 x 3.
        if (qelBoxMeanS16(coef[c], ws, hs, g.stride, rs, means[c], ws) != 0) {
            return NOCTURNIX_ERR_NO_MEMORY;
        }
    }

    // The coefficients now live in the means planes of the second region; everything in the first
    // may be overwritten.
    block.reset(reused);
    int16_t* fulls[4];
    for (auto& p : fulls) {
        p = block.take<int16_t>(fullPixels);
    }
    const int16_t* meanPlanes[4] = {means[0], means[1], means[2], means[3]};
    if (qelResizeBilinearPlanesS16(meanPlanes, 4, fulls, ws, hs, ws, width, height, width) != 0) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    for (int y = 0; y < height; ++y) {
        const long long f = static_cast<long long>(y) * width;
        const long long gi = static_cast<long long>(y) * planeStride;
        uint8_t* q = dst + static_cast<long long>(y) * dstStride;
        for (int x = 0; x < width; ++x) {
            const int v = fulls[0][f + x] * guide0[gi + x] + fulls[1][f + x] * guide1[gi + x] +
                          fulls[2][f + x] * guide2[gi + x] + 256 * fulls[3][f + x] + 512;
            q[x] = static_cast<uint8_t>(std::clamp(v >> 10, 0, 255));
        }
    }
    return NOCTURNIX_OK;
}
