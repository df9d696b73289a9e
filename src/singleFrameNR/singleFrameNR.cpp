/*
 * Denoises one image in place over Laplacian pyramids: each enabled level goes through a
 * non-local-means filter, is collapsed into the next finer one, and the finest level is copied
 * back. process picks the road by method number, 2 for a single plane and 1 for semi-planar 4:2:0,
 * where chroma is filtered after luma and weighed by luma differences too. Sigmas and gains are
 * read from members that interpolateNoiseParams fills, so that call belongs before process. Every
 * level filter reads a padded copy and writes the level itself, using a weight table made from
 * sigma and a strength table indexed by distance from the centre. Luma rows run in bands on the
 * shared worker pool, chroma rows on the calling thread.
 */
#include "singleFrameNR/singleFrameNR.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "imgproc/qel_copy.h"
#include "nocturnix/nocturnix_status.h"
#include "paraManager/paramanager.h"
#include "pyramid/pyramid_util.h"
#include "qelBase/qel_image_buffer.h"
#include "qelBase/qel_math.h"
#include "qelBase/qel_mem_static.h"
#include "singleFrameNR/nlm_rows.h"
#include "threading/worker_pool.h"
#include "utils/check_log.h"
#include "utils/image_util.h"
#include "utils/step_timer.h"

namespace {

constexpr int kLumaLevels = 4;
// One level less than luma: chroma starts at half the luma size, so chroma levels 0 .. 2 pair with
// luma levels 1 .. 3.
constexpr int kChromaLevels = 3;
// The reach of both filters: the 3 x 3 filter looks 2 samples away and adds a patch radius of 1,
// and the 7 x 7 chroma window has radius 3. With less, the row kernels would read outside the
// padded copy.
constexpr int kBorder = 3;
// The neutral strength. With it a patch distance of 160 gives table index (160 * 1023 + 512) >> 14
// = 10, and a chroma difference of 5 gives (5 * 1023 + 512) >> 10 = 5. A larger strength raises
// the index and so lowers the weight, which means less smoothing.
constexpr int kUnitStrength = 1023;
// Columns of one strength chunk of a row kernel call.
constexpr int kChunk = 256;
// Rows of one band of the level filter.
constexpr size_t kNLMBandRows = 32;

// The largest sample of the given depth: 10 bits give 1023, 15 bits give 32767, which is also the
// largest s16 value.
int maxValueOf(int bits)
{
    return qel::saturateCast<int>(std::pow(2.0, bits) - 1.0);
}

// Callers narrow the result to uint16_t. Without the clamp a gain of 65536 would turn into 0 and
// one of -1 into 65535.
int clampGain(int32_t gain)
{
    return gain < 0 ? 0 : (gain > 65535 ? 65535 : gain);
}

// The root is cut, not rounded: an offset of (2, 2) gives 2. nlmStrengthRow cuts in the same way,
// so the corner distance made here is an index on the same scale as the distances looked up there.
// The squares are summed in 64 bits to keep them from overflowing.
int distanceFrom(int x, int y, int cx, int cy)
{
    const long long dx = x - cx;
    const long long dy = y - cy;
    return static_cast<int>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
}

// The level filters step from row to row by the width, not by the stride, so a row with padding
// after it has to be refused here.
bool packedS16(const ZImage* image)
{
    return image != nullptr && image->dataType == ZIMAGE_FMT_S16 && image->data[0] != nullptr &&
           image->width >= 1 && image->height >= 1 && image->stride[0] == 2 * image->width;
}

bool sameSize(const ZImage& a, const ZImage& b)
{
    return a.width == b.width && a.height == b.height;
}

// No pixel of a level is farther from its centre than the corner distance, at most
// sqrt(16380^2 + 16380^2) for the largest sides an image descriptor allows (32760).
constexpr int kMaxCorner = 23165;

// The strength of every distance 0 .. corner, so that a pixel looks its strength up instead of
// dividing.
void strengthTable(uint16_t* table, int base, int corner, uint16_t gain)
{
    // The corner itself is included, so the table needs corner + 1 entries. nlmStrengthRow clamps
    // its distances to the corner and so stays inside them.
    for (int d = 0; d <= corner; ++d) {
        computeRadialGain(&table[d], d, base, corner, gain);
    }
}

// Rows [0, rows) in tiles on the shared worker pool; `row` must only write its own row.
template <typename Row>
void forEachRow(int rows, Row&& row)
{
    if (rows < 1) {
        return;
    }
    // The lambda refers to `row` in the caller's frame, and padLevel reads the written rows as
    // soon as this returns, so the tiles have to be done by then.
    parallelForFunction(static_cast<size_t>(rows), 16, [&row](size_t, size_t start, size_t count) {
        for (size_t r = start; r < start + count; ++r) {
            row(static_cast<int>(r));
        }
    });
}

template <typename T>
T* rowOf(const ZImage& image, int y)
{
    // Image strides are in bytes, hence the step through a byte pointer; the strides of the row
    // kernels are in samples.
    return reinterpret_cast<T*>(static_cast<unsigned char*>(image.data[0]) +
                                static_cast<ptrdiff_t>(y) * image.stride[0]);
}

// Room after the samples of a row is accepted here, unlike in packedS16, because the users of this
// check step by the stride through rowOf.
bool holdsSamples(const ZImage& image, int bytes)
{
    return image.data[0] != nullptr && image.width >= 1 && image.height >= 1 &&
           image.stride[0] >= static_cast<long long>(bytes) * image.width;
}

// The format-aware copy into or out of a pyramid level, its rows on the worker pool: 16-bit
// samples as they are, 8-bit gray widened. Other formats, and images of another size, go to
// copyImageByFormat itself.
int copyLevel(ZImage* dst, ZImage* src)
{
    const bool widen = src->dataType == ZIMAGE_FMT_GRAY8 && (dst->dataType == ZIMAGE_FMT_S16);
    const bool plain = (src->dataType == ZIMAGE_FMT_S16 || src->dataType == ZIMAGE_FMT_U16) &&
                       (dst->dataType == ZIMAGE_FMT_S16 || dst->dataType == ZIMAGE_FMT_U16);
    if ((!widen && !plain) || !sameSize(*dst, *src) || !holdsSamples(*dst, 2) || !holdsSamples(*src, widen ? 1 : 2)) {
        return copyImageByFormat(dst, src);
    }
    const int w = src->width;
    forEachRow(src->height, [&](int y) {
        if (widen) {
            qelWidenRowU8ToU16Vec(rowOf<const uint8_t>(*src, y), rowOf<uint16_t>(*dst, y), w);
        } else {
            // The bytes are moved without a clamp, so a u16 sample above 32767 would read back as
            // negative from an s16 level. This is why process admits at most 15 bits. Only the
            // samples are copied, as the two strides may differ.
            std::memcpy(rowOf<uint8_t>(*dst, y), rowOf<const uint8_t>(*src, y), 2 * static_cast<size_t>(w));
        }
    });
    return NOCTURNIX_OK;
}

// The reflect-101 padded copy by kBorder on every side (padImageReflect's result), the rows of
// the level on the worker pool, then the border rows.
int padLevel(ZImage* copy, ZImage* level)
{
    const int w = level->width;
    const int h = level->height;
    // Reflecting 3 columns reads up to d[3] and down to d[w - 4], so a side needs at least 4
    // samples. Anything that does not fit the direct path is left to padImageReflect.
    if (level->dataType != ZIMAGE_FMT_S16 || w <= kBorder || h <= kBorder || !holdsSamples(*level, 2) ||
        copy->width != w + 2 * kBorder || copy->height != h + 2 * kBorder || !holdsSamples(*copy, 2)) {
        return padImageReflect(copy, level, {kBorder, kBorder}, {kBorder, kBorder});
    }
    forEachRow(h, [&](int y) {
        int16_t* d = rowOf<int16_t>(*copy, y + kBorder) + kBorder;
        std::memcpy(d, rowOf<const int16_t>(*level, y), 2 * static_cast<size_t>(w));
        // The edge sample is not repeated. A row a b c d of width 4 becomes d c b a b c d c b a:
        // d[-1] takes d[1], and d[4] takes d[2].
        for (int k = 1; k <= kBorder; ++k) {
            d[-k] = d[k];
            d[w - 1 + k] = d[w - 1 - k];
        }
    });
    // The border rows come last and are copied over the full stride, so they take the reflected
    // columns along and the four corners are filled too. Copied before the rows above were
    // complete, they would hold stale samples.
    const size_t rowBytes = static_cast<size_t>(copy->stride[0]);
    for (int k = 1; k <= kBorder; ++k) {
        std::memcpy(rowOf<uint8_t>(*copy, kBorder - k), rowOf<const uint8_t>(*copy, kBorder + k), rowBytes);
        std::memcpy(rowOf<uint8_t>(*copy, kBorder + h - 1 + k), rowOf<const uint8_t>(*copy, kBorder + h - 1 - k),
                    rowBytes);
    }
    return NOCTURNIX_OK;
}

// The pyramids of one road, released in the order they were taken on every exit.
struct PyramidSet {
    explicit PyramidSet(qelMemPool* p) : pool(p) {}
    ~PyramidSet() { release(); }
    void release()
    {
        for (int i = 0; i < used; ++i) {
            freePyramid(&levels[i], counts[i], pool);
        }
        // A second call does nothing, so a road can release early and still leave the destructor
        // to cover the error exits.
        used = 0;
    }
    int add(int height, int width, int count)
    {
        // The count is stored and `used` raised before the outcome is known, so a pyramid whose
        // allocation failed is handed to freePyramid as well, together with its own level count.
        counts[used] = count;
        return allocPyramid(&levels[used++], height, width, count, pool, ZIMAGE_FMT_S16);
    }
    ZImage* operator[](int i) const { return levels[i]; }
    qelMemPool* pool;
    // Five slots are what the YUV road fills: three pyramids of luma size and two of chroma size.
    // The raw road takes three.
    ZImage* levels[5] = {};
    int counts[5] = {};
    int used = 0;
};

// Padded copies of one level filter, released on every exit.
struct PaddedSet {
    explicit PaddedSet(qelMemPool* p) : pool(p) {}
    ~PaddedSet()
    {
        for (ZImage& image : images) {
            // The images start zeroed, so after an early exit the copies that were never allocated
            // are skipped here.
            if (image.data[0] != nullptr) {
                qelFreePoolImage(pool, &image);
            }
        }
    }
    qelMemPool* pool;
    ZImage images[3] = {};
};

} // namespace

void formatNRStepLabel(char* buffer, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    // The buffer must hold kStepLabelSize characters, since its size is not passed in. A longer
    // label is cut and still terminated.
    std::vsnprintf(buffer, nocturnix::kStepLabelSize, format, args);
    va_end(args);
}

// Weights fall off as 127 / (1 + (i / sigma)^6): nearly flat below sigma, then steep. For sigma
// 10, index 0 gives 127, index 10 gives 64, index 20 gives 2 and index 30 gives 0. The row kernels
// cap the index at 511, and with a sigma of 255 that last entry is still 2, so even very different
// patches keep a small weight.
int buildNLMWeightTable(uint8_t table[512], uint8_t sigma)
{
    // The reciprocal of zero would be infinite and make entry 0 a NaN, which cannot be cast. The
    // caller gets an error and the table is left unwritten.
    if (sigma == 0) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const double r = 1.0 / sigma;
    for (int i = 0; i < 512; ++i) {
        const double x = i * r;
        const double x2 = x * x;
        const double x4 = x2 * x2;
        // fma(x2, x4, 1.0) is x^6 + 1 with a single rounding. Entry 0 is exactly 127, and since
        // the pixel itself is among the candidates at distance 0, the sum of weights is never
        // zero.
        const double q = 127.0 / std::fma(x2, x4, 1.0);
        // q lies in (0, 127]: the cast is in range.
        table[i] = static_cast<uint8_t>(static_cast<int>(q + 0.5));
    }
    return NOCTURNIX_OK;
}

// Strength is 1023 inside the base radius, then runs linearly to the gain at the corner. With base
// 100, corner 500 and gain 2047, distance 300 gives 1023 + 1024 * 200 / 400 = 1535. A gain below
// 1023 makes the ramp negative, and the division cuts towards zero: with gain 0 the same distance
// gives 1023 - 511 = 512. Gains above 1023 thus smooth less towards the corners, gains below it
// more.
void computeRadialGain(uint16_t* out, int distance, int baseRadius, int cornerDistance, uint16_t radialGain)
{
    // Handled apart because the ramp would divide by zero. A base radius beyond the corner needs
    // no such case: every distance up to the corner is then below the base and gets 1023.
    if (cornerDistance == baseRadius) {
        *out = distance < baseRadius ? kUnitStrength : radialGain;
    } else if (distance < baseRadius) {
        *out = kUnitStrength;
    } else if (distance < cornerDistance) {
        // baseRadius <= distance < cornerDistance: the value lies between 1023 and the gain.
        const long long ramp = (static_cast<long long>(radialGain) - kUnitStrength) *
                               (static_cast<long long>(distance) - baseRadius) /
                               (static_cast<long long>(cornerDistance) - baseRadius);
        *out = static_cast<uint16_t>(kUnitStrength + ramp);
    } else {
        *out = radialGain;
    }
}

// One row straight from the samples, used when there is no room for the distance rows. It needs no
// scratch memory beyond the stack and writes only its own row, so rows may run in any order.
void channelNLMRowTask(size_t /*worker*/, void* arg, size_t row)
{
    const auto* ctx = static_cast<const ChannelNLMRowContext*>(arg);
    const int y = static_cast<int>(row);
    const ptrdiff_t pitch = ctx->paddedWidth;
    const int16_t* centre = ctx->padded + (y + ctx->border) * pitch + ctx->border;
    const ptrdiff_t rowStart = static_cast<ptrdiff_t>(y) * ctx->width;
    uint16_t strength[kChunk];
    // The strengths of one chunk fit a fixed stack array. A width of 600 is done as 256, 256 and
    // 88 columns.
    for (int x0 = 0; x0 < ctx->width; x0 += kChunk) {
        const int n = ctx->width - x0 < kChunk ? ctx->width - x0 : kChunk;
        nocturnix::nlmStrengthRow(ctx->strengthByDistance, ctx->cornerDistance, x0, n, y, ctx->centreX, ctx->centreY,
                                  strength);
        // The kernel reads neighbours from the padded copy and writes to the level, so samples
        // filtered earlier never feed later ones. Where the guide is non-zero, the level keeps the
        // sample it already has.
        nocturnix::nlmRow3x3(centre + x0, pitch, ctx->guide + rowStart + x0, strength, ctx->weightTable,
                             ctx->maxValue, ctx->dst + rowStart + x0, n);
    }
}

// Filters rows [start, start + count) and computes each patch distance once for the two pixels
// that share it. Only four of the eight offsets are computed; the other four are the same
// distances seen from the other pixel. A band primes its own rolling rows and shares none with its
// neighbours, so bands can run in any order on any worker, as long as each running worker has its
// own index.
void channelNLMBandTask(size_t worker, void* arg, size_t start, size_t count)
{
    const auto* ctx = static_cast<const ChannelNLMRowContext*>(arg);
    const int w = ctx->width;
    const int y0 = static_cast<int>(start);
    const int y1 = y0 + static_cast<int>(count);
    const ptrdiff_t pitch = ctx->paddedWidth;
    const ptrdiff_t rowLen = w + 4; // columns -2 .. w + 1
    uint16_t* base = ctx->distances + worker * ctx->distancesPerWorker;
    // Offsets of one sign (dy, dx): (0, 2), (2, -2), (2, 0), (2, 2). Offset f's distance rows
    // cover the columns its own and its mirror's pixels read: [lo, hi).
    constexpr int kDy[4] = {0, 2, 2, 2};
    constexpr int kDx[4] = {2, -2, 0, 2};
    // Three rows of each kind are kept in a ring. Rows start at -3 for the first band, where plain
    // % would give a negative slot: -1 has to map to 2, and -3 to 0.
    auto slot = [](int r) { return ((r % 3) + 3) % 3; };
    // Each offset owns six rows of the worker's buffer, three of patch sums followed by three of
    // distances. The + 2 puts column 0 after the two columns on its left, so index -2 is valid.
    auto patchRow = [&](int f, int r) { return base + (6 * f + slot(r)) * rowLen + 2; };
    auto distRow = [&](int f, int t) { return base + (6 * f + 3 + slot(t)) * rowLen + 2; };
    auto sample = [&](int r, int c) { return ctx->padded + (r + ctx->border) * pitch + c + ctx->border; };
    // For dx = 2 the range is [-2, w), as the mirror of column 0 reads column -2; for dx = -2 it
    // is [0, w + 2). With the offset and the patch radius added, the outermost columns read are -3
    // and w + 2, exactly the edges of the border.
    auto lo = [&](int f) { return kDx[f] > 0 ? -kDx[f] : 0; };
    auto hi = [&](int f) { return kDx[f] < 0 ? w - kDx[f] : w; };
    // Absolute differences between row r and the row shifted by offset f, each summed over three
    // columns. Three such rows stacked by makeDist make the full 3 x 3 distance.
    auto makePatch = [&](int f, int r) {
        nocturnix::nlmPatchRow(sample(r + kDy[f], lo(f) + kDx[f]), sample(r, lo(f)), patchRow(f, r) + lo(f),
                               hi(f) - lo(f));
    };
    auto makeDist = [&](int f, int t) {
        nocturnix::nlmSum3Row(patchRow(f, t - 1) + lo(f), patchRow(f, t) + lo(f), patchRow(f, t + 1) + lo(f),
                              distRow(f, t) + lo(f), hi(f) - lo(f));
    };
    // Fills the rings so that the main loop can add one row at a time. For dy = 2 and y0 = 32 this
    // makes the patch rows 29 .. 32 and the distance rows 30 and 31, which rows 32 and 33 need for
    // their mirrors. For dy = 0 there is no earlier distance row to make, only two patch rows.
    for (int f = 0; f < 4; ++f) {
        const int first = y0 - kDy[f];
        makePatch(f, first - 1);
        makePatch(f, first);
        for (int t = first; t < y0; ++t) {
            makePatch(f, t + 1);
            makeDist(f, t);
        }
    }
    uint16_t strength[kChunk];
    for (int y = y0; y < y1; ++y) {
        // The patch row must come first, as the distance of row y sums the patch rows y - 1, y and
        // y + 1. The new patch row replaces y - 2 and the new distance row replaces y - 3, so
        // distance row y - 2 is still there for the mirrors. A ring of two would lose it.
        for (int f = 0; f < 4; ++f) {
            makePatch(f, y + 1);
            makeDist(f, y);
        }
        // In the order of the row kernel: (-2, -2), (-2, 0), (-2, 2), (0, -2), then (0, 2),
        // (2, -2), (2, 0), (2, 2); the first four are the mirrors, d_-o(x, y) = d_o(x - o).
        const uint16_t* dist[8] = {distRow(3, y - 2) - 2, distRow(2, y - 2), distRow(1, y - 2) + 2,
                                   distRow(0, y) - 2,     distRow(0, y),     distRow(1, y),
                                   distRow(2, y),         distRow(3, y)};
        const int16_t* centre = sample(y, 0);
        const ptrdiff_t rowStart = static_cast<ptrdiff_t>(y) * w;
        for (int x0 = 0; x0 < w; x0 += kChunk) {
            const int n = w - x0 < kChunk ? w - x0 : kChunk;
            nocturnix::nlmStrengthRow(ctx->strengthByDistance, ctx->cornerDistance, x0, n, y, ctx->centreX,
                                      ctx->centreY, strength);
            const uint16_t* part[8];
            // The kernel counts columns from the start of its chunk, so all eight distance rows
            // move along with the samples.
            for (int k = 0; k < 8; ++k) {
                part[k] = dist[k] + x0;
            }
            nocturnix::nlmRowFromDistances(part, centre + x0, pitch, ctx->guide + rowStart + x0, strength,
                                           ctx->weightTable, ctx->maxValue, ctx->dst + rowStart + x0, n);
        }
    }
}

// Even samples of the interleaved plane go to `first`, odd ones to `second`; the caller settles
// which is U by the order of the arguments. Rows count chroma rows. The images are passed by
// value, but their data pointers still lead to the caller's samples, so the writes land there.
int splitUVPlane(ZImage yuv, ZImage first, ZImage second, int firstRow, int endRow)
{
    for (int r = firstRow; r < endRow; ++r) {
        const auto* c = reinterpret_cast<const int16_t*>(static_cast<const unsigned char*>(yuv.data[1]) +
                                                         static_cast<ptrdiff_t>(r) * yuv.stride[1]);
        auto* a = reinterpret_cast<int16_t*>(static_cast<unsigned char*>(first.data[0]) +
                                             static_cast<ptrdiff_t>(r) * first.stride[0]);
        auto* b = reinterpret_cast<int16_t*>(static_cast<unsigned char*>(second.data[0]) +
                                             static_cast<ptrdiff_t>(r) * second.stride[0]);
        for (int i = 0; i < first.width; ++i) {
            a[i] = c[2 * i];
            b[i] = c[2 * i + 1];
        }
    }
    return NOCTURNIX_OK;
}

// The inverse of splitUVPlane over all height / 2 chroma rows. The planes must be passed in the
// same order as for the split, or U and V would change places.
int mergeUVPlane(ZImage first, ZImage second, ZImage yuv)
{
    for (int r = 0; r < yuv.height / 2; ++r) {
        auto* c = reinterpret_cast<int16_t*>(static_cast<unsigned char*>(yuv.data[1]) +
                                             static_cast<ptrdiff_t>(r) * yuv.stride[1]);
        const auto* a = reinterpret_cast<const int16_t*>(static_cast<const unsigned char*>(first.data[0]) +
                                                         static_cast<ptrdiff_t>(r) * first.stride[0]);
        const auto* b = reinterpret_cast<const int16_t*>(static_cast<const unsigned char*>(second.data[0]) +
                                                         static_cast<ptrdiff_t>(r) * second.stride[0]);
        for (int i = 0; i < first.width; ++i) {
            c[2 * i] = a[i];
            c[2 * i + 1] = b[i];
        }
    }
    return NOCTURNIX_OK;
}

CSingleFrameNR::CSingleFrameNR()
{
    bigCoresTaskPool = nullptr;
    memPool = nullptr;
    allCoresTaskPool = nullptr;
}

CSingleFrameNR::~CSingleFrameNR() = default;

// Sets the sigmas and gains for the current ISO index by mixing the two nearest rows of the tuning
// tables. process filters with these members as they stand and does not call this itself. Without
// a parameter block they keep their values and the call still succeeds.
int CSingleFrameNR::interpolateNoiseParams()
{
    if (paramBlock == nullptr) {
        return NOCTURNIX_OK;
    }
    const SingleFrameNRParams& nr = singleFrameNRParamsOf(*paramBlock);
    const float index = paramBlock->auxgainknee.isoIndex;
    // The rows read stay inside the tables whatever the knee count and index hold.
    int n = static_cast<int>(paramBlock->auxgainknee.isoKneeNum);
    n = n < 1 ? 1 : (n > nocturnix::kIsoKneeMax ? nocturnix::kIsoKneeMax : n);
    int t = qel::saturateCast<int>(index);
    t = t < 0 ? 0 : t;
    // Interpolation needs row t + 1, so it stops one row before the end; from there on the last
    // row is used as it is. A knee count of 1 always takes that second path.
    if (t < n - 1) {
        const float wa = static_cast<float>(t + 1) - index;
        const float wb = index - static_cast<float>(t);
        // With four or more knees, an index of 2.25 gives t = 2 and weights 0.75 and 0.25, so
        // sigmas of 8 and 12 mix to 9.
        auto mix = [&](float a, float b) { return qel::saturateCast<int>(std::fmaf(wb, b, wa * a)); };
        for (int k = 0; k < kLumaLevels; ++k) {
            skySigma[k] = static_cast<uint8_t>(mix(nr.ynrSkySigma[t][k], nr.ynrSkySigma[t + 1][k]));
            radialGain[k] = mix(static_cast<float>(nr.ynrRadialGain[t][k]), static_cast<float>(nr.ynrRadialGain[t + 1][k]));
        }
        for (int j = 0; j < kChromaLevels; ++j) {
            chromaSigmaY[j] = static_cast<uint8_t>(mix(nr.cnrSigmaY[t][j], nr.cnrSigmaY[t + 1][j]));
            chromaSigmaU[j] = static_cast<uint8_t>(mix(nr.cnrSigmaU[t][j], nr.cnrSigmaU[t + 1][j]));
            chromaSigmaV[j] = static_cast<uint8_t>(mix(nr.cnrSigmaV[t][j], nr.cnrSigmaV[t + 1][j]));
            chromaRadialGain[j] =
                mix(static_cast<float>(nr.cnrRadialGain[t][j]), static_cast<float>(nr.cnrRadialGain[t + 1][j]));
        }
        return NOCTURNIX_OK;
    }
    const int last = n - 1;
    for (int k = 0; k < kLumaLevels; ++k) {
        skySigma[k] = nr.ynrSkySigma[last][k];
        radialGain[k] = nr.ynrRadialGain[last][k];
    }
    for (int j = 0; j < kChromaLevels; ++j) {
        chromaSigmaY[j] = nr.cnrSigmaY[last][j];
        chromaSigmaU[j] = nr.cnrSigmaU[last][j];
        chromaSigmaV[j] = nr.cnrSigmaV[last][j];
        chromaRadialGain[j] = nr.cnrRadialGain[last][j];
    }
    return NOCTURNIX_OK;
}

// Any method other than 1 or 2 means no denoising: the image stays untouched and the call
// succeeds, even with null images. A missing parameter block is an error, since the method is read
// from it.
int CSingleFrameNR::process(ZImage* image, uint32_t bits, const ZImage* skyMask, const ZImage* starMask)
{
    if (paramBlock == nullptr) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const int method = singleFrameNRParamsOf(*paramBlock).method;
    if (method != 1 && method != 2) {
        return NOCTURNIX_OK;
    }
    if (image == nullptr || skyMask == nullptr || starMask == nullptr) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // The pyramids hold signed 16-bit samples: deeper data would wrap in them.
    if (bits > 15) {
        CHECK_ERROR_CODE_LOG(NOCTURNIX_ERR_UNSUPPORTED);
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    const int ret = method == 2 ? applyNocturnixRawPyrNLM3x3(image, *skyMask, *starMask, bits)
                                : applyNocturnixYuvPyrNLM3x3(image, *skyMask, *starMask, bits);
    if (ret != 0) {
        CHECK_ERROR_CODE_LOG(ret);
        return ret;
    }
    return NOCTURNIX_OK;
}

// Works on pyramids of its own and writes to the image only in the last copy, so a call that ends
// in an error before that leaves the samples as they came.
int CSingleFrameNR::applyNocturnixRawPyrNLM3x3(ZImage* image, ZImage skyMask, ZImage starMask, uint32_t bits)
{
    dumpImage(image, 11, 1, "applyNocturnixRawPyrNLM3x3_Input");
    const nocturnix::StepTimer timer;
    if (image == nullptr || image->data[0] == nullptr || skyMask.data[0] == nullptr || starMask.data[0] == nullptr) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // The masks fill whole pyramid levels of the image's size.
    if (!sameSize(skyMask, *image) || !sameSize(starMask, *image) || skyMask.dataType != ZIMAGE_FMT_GRAY8 ||
        starMask.dataType != ZIMAGE_FMT_GRAY8) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    PyramidSet pyramids(memPool);
    int ret = 0;
    for (int i = 0; i < 3 && ret == 0; ++i) {
        ret = pyramids.add(image->height, image->width, kLumaLevels);
    }
    if (ret != 0) {
        CHECK_ERROR_CODE_LOG(ret);
        return ret;
    }
    ZImage* sky = pyramids[0];
    ZImage* star = pyramids[1];
    ZImage* raw = pyramids[2];
    if ((ret = copyLevel(&raw[0], image)) != 0 || (ret = copyLevel(&sky[0], &skyMask)) != 0 ||
        (ret = copyLevel(&star[0], &starMask)) != 0) {
        CHECK_ERROR_CODE_LOG(ret);
        return ret;
    }
    buildGaussianPyramid(sky, kLumaLevels);
    buildGaussianPyramid(star, kLumaLevels);
    // The image is split into detail levels, while the star mask is only smoothed and shrunk,
    // because it serves as a guide of matching size at each level. A smoothed mask sample that has
    // not rounded to zero still protects the sample under it.
    if ((ret = buildLaplacianPyramid(raw, kLumaLevels)) != 0) {
        CHECK_ERROR_CODE_LOG(ret);
        return ret;
    }
    const int maxValue = maxValueOf(static_cast<int>(bits));
    // Coarse to fine: a level is filtered, then collapsed into the next finer one before that one
    // is filtered. Each filter below the coarsest level thus sees the rebuilt image with the
    // coarser noise already reduced, not the bare detail. Changing the order of the two steps
    // would change the result.
    for (int level = kLumaLevels - 1; level >= 0; --level) {
        if ((ret = applyLevelNLM(&raw[level], &star[level], static_cast<uint8_t>(level), static_cast<int>(bits))) !=
            0) {
            CHECK_ERROR_CODE_LOG(ret);
            return ret;
        }
        if (level > 0 && (ret = collapsePyramidLevel(&raw[level], &raw[level - 1], memPool, maxValue)) != 0) {
            CHECK_ERROR_CODE_LOG(ret);
            return ret;
        }
        char name[16];
        std::snprintf(name, sizeof(name), "test%d", level);
        dumpImage(&raw[level], 11, 1, name);
    }
    if ((ret = copyLevel(image, &raw[0])) != 0) {
        CHECK_ERROR_CODE_LOG(ret);
        return ret;
    }
    // Released here rather than by the destructor, so that freeing the memory falls within the
    // timed step.
    pyramids.release();
    // Static, so all calls of this road share one site.
    static nocturnix::StepTimerSite site;
    char label[nocturnix::kStepLabelSize];
    formatNRStepLabel(label, "(NocturnixV2)applyNocturnixRawPyrNLM3x3");
    timer.finish(site, label);
    dumpImage(image, 11, 1, "applyNocturnixRawPyrNLM3x3_Output");
    return NOCTURNIX_OK;
}

// A disabled level succeeds before its images are looked at. The filter's own status is dropped,
// so a sigma of 0, for example, leaves this level as it is while the rest of the pyramid goes on.
int CSingleFrameNR::applyLevelNLM(ZImage* level, const ZImage* guide, uint8_t levelIndex, int bits)
{
    if (paramBlock == nullptr || levelIndex >= kLumaLevels) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (singleFrameNRParamsOf(*paramBlock).ynrEnable[levelIndex] == 0) {
        return NOCTURNIX_OK;
    }
    if (level == nullptr || level->dataType != ZIMAGE_FMT_S16) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // A level whose filter fails stays unfiltered; the filter has logged why.
    applyChannelNLM3x3(level, guide, levelIndex, bits);
    return NOCTURNIX_OK;
}

// Prepares everything the row tasks share, then runs them on the pool. The context points to
// tables in this stack frame and to the pooled copy, so the tasks must be finished when the pool
// call returns.
int CSingleFrameNR::applyChannelNLM3x3(ZImage* level, const ZImage* guide, uint8_t levelIndex, int bits)
{
    if (paramBlock == nullptr || levelIndex >= kLumaLevels) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (singleFrameNRParamsOf(*paramBlock).ynrEnable[levelIndex] == 0) {
        return NOCTURNIX_OK;
    }
    if (!packedS16(level) || !packedS16(guide) || !sameSize(*level, *guide)) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const int w = level->width;
    const int h = level->height;
    // The reflected border of 3 needs 4 samples on each side; a smaller level is left as it is.
    if (w <= kBorder || h <= kBorder) {
        CHECK_RANGE_LOG();
        return NOCTURNIX_OK;
    }
    PaddedSet padded(memPool);
    ZImage& copy = padded.images[0];
    copy = qelAllocPoolImage(memPool, w + 2 * kBorder, h + 2 * kBorder, ZIMAGE_FMT_S16);
    if (copy.data[0] == nullptr) {
        CHECK_ERROR_PLAIN_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    int ret = padLevel(&copy, level);
    if (ret != 0) {
        CHECK_ERROR_CODE_LOG(ret);
        return ret;
    }
    uint8_t table[512];
    if ((ret = buildNLMWeightTable(table, skySigma[levelIndex])) != 0) {
        CHECK_ERROR_CODE_LOG(ret);
        return ret;
    }
    ChannelNLMRowContext ctx{};
    ctx.dst = static_cast<int16_t*>(level->data[0]);
    ctx.guide = static_cast<const int16_t*>(guide->data[0]);
    ctx.padded = static_cast<const int16_t*>(copy.data[0]);
    ctx.patchRadius = 1;
    ctx.searchStep = 2;
    ctx.border = kBorder;
    ctx.width = w;
    ctx.height = h;
    // The corner distance is measured from (0, 0), the farthest pixel from this centre: for a
    // width of 4 the centre is column 2, which lies 2 from the left edge and 1 from the right.
    ctx.centreX = w / 2;
    ctx.centreY = h / 2;
    ctx.paddedWidth = w + 2 * kBorder;
    ctx.twiceBorder = 2 * kBorder;
    // The radius is given for the full-size image and halves with each level, as the sides do: 800
    // becomes 100 at level 3.
    ctx.baseRadius = singleFrameNRParamsOf(*paramBlock).ynrBaseRadius >> levelIndex;
    ctx.cornerDistance = distanceFrom(0, 0, ctx.centreX, ctx.centreY);
    ctx.unitStrength = kUnitStrength;
    ctx.radialGain = clampGain(radialGain[levelIndex]);
    ctx.slope = (static_cast<float>(ctx.radialGain) - 1023.0f) /
                (static_cast<float>(ctx.cornerDistance) - static_cast<float>(ctx.baseRadius));
    ctx.weightTable = table;
    ctx.maxValue = maxValueOf(bits);
    // Must stay ahead of strengthTable, which writes one entry for every distance up to the corner
    // into an array of fixed size.
    if (ctx.cornerDistance > kMaxCorner) {
        CHECK_RANGE_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    uint16_t strengthByDistance[kMaxCorner + 1];
    strengthTable(strengthByDistance, ctx.baseRadius, ctx.cornerDistance, static_cast<uint16_t>(ctx.radialGain));
    ctx.strengthByDistance = strengthByDistance;
    // Bands of rows share their patch distances; without room for the distance rows, one
    // row per task from the samples. Either gives the same samples.
    ctx.distancesPerWorker = static_cast<size_t>(kNLMDistanceRows) * static_cast<size_t>(w + 4);
    // One set of distance rows for each possible worker, because a band task finds its rows by
    // worker index. The total is computed in 64 bits since the allocator takes an int; a size
    // beyond that range counts as no room and takes the row path below.
    const long long distanceBytes =
        static_cast<long long>(kWorkerPoolMaxWorkers) * static_cast<long long>(ctx.distancesPerWorker) * 2;
    ctx.distances = distanceBytes <= 0x7fffffffLL ? static_cast<uint16_t*>(qelMemAlloc(static_cast<int>(distanceBytes)))
                                                  : nullptr;
    if (ctx.distances != nullptr) {
        sharedPoolRunTiled(sharedWorkerPool(), channelNLMBandTask, &ctx, static_cast<size_t>(h), kNLMBandRows);
        qelMemFree(ctx.distances);
    } else {
        sharedPoolRun1D(sharedWorkerPool(), channelNLMRowTask, &ctx, static_cast<size_t>(h), 0);
    }
    return NOCTURNIX_OK;
}

// Luma takes the same road as a raw image, then U and V follow at half size. The image's planes
// are written only at the end, luma first and then chroma.
int CSingleFrameNR::applyNocturnixYuvPyrNLM3x3(ZImage* image, ZImage skyMask, ZImage starMask, uint32_t bits)
{
    dumpImage(image, 0, 1, "applyNocturnixYuvPyrNLM3x3_Input");
    const nocturnix::StepTimer timer;
    if (image == nullptr || image->data[0] == nullptr || image->data[1] == nullptr || skyMask.data[0] == nullptr ||
        starMask.data[0] == nullptr) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const int w = image->width;
    const int h = image->height;
    // Whole 4:2:0 chroma pairs, a chroma plane that holds its rows and masks of the image's size.
    if (w < 2 || h < 2 || (w & 1) != 0 || (h & 1) != 0 || image->stride[1] < 2LL * w || !sameSize(skyMask, *image) ||
        !sameSize(starMask, *image) || skyMask.dataType != ZIMAGE_FMT_GRAY8 || starMask.dataType != ZIMAGE_FMT_GRAY8) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    PyramidSet pyramids(memPool);
    int ret = 0;
    for (int i = 0; i < 3 && ret == 0; ++i) {
        ret = pyramids.add(h, w, kLumaLevels);
    }
    for (int i = 0; i < 2 && ret == 0; ++i) {
        ret = pyramids.add(h / 2, w / 2, kChromaLevels);
    }
    if (ret != 0) {
        CHECK_ERROR_CODE_LOG(ret);
        return ret;
    }
    ZImage* sky = pyramids[0];
    ZImage* star = pyramids[1];
    ZImage* luma = pyramids[2];
    ZImage* u = pyramids[3];
    ZImage* v = pyramids[4];
    const uint32_t format = image->dataType;
    // The only difference between the accepted formats here is which chroma sample comes first. It
    // is settled by swapping arguments in the split and the merge, so everything between them can
    // treat u as U and v as V.
    const bool vFirst = format == ZIMAGE_FMT_YUV420SP16_VU;
    if (format != ZIMAGE_FMT_YUV420SP16_UV && format != ZIMAGE_FMT_YUV420SP16 &&
        format != ZIMAGE_FMT_YUV420SP16_SHOT && !vFirst) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if ((ret = copyImageByFormat(&luma[0], image)) != 0) {
        CHECK_ERROR_CODE_LOG(ret);
        return ret;
    }
    splitUVPlane(*image, vFirst ? v[0] : u[0], vFirst ? u[0] : v[0], 0, h / 2);
    if ((ret = copyLevel(&sky[0], &skyMask)) != 0 || (ret = copyLevel(&star[0], &starMask)) != 0) {
        CHECK_ERROR_CODE_LOG(ret);
        return ret;
    }
    buildGaussianPyramid(sky, kLumaLevels);
    buildGaussianPyramid(star, kLumaLevels);
    for (ZImage* pyr : {luma, u, v}) {
        if ((ret = buildLaplacianPyramid(pyr, pyr == luma ? kLumaLevels : kChromaLevels)) != 0) {
            CHECK_ERROR_CODE_LOG(ret);
            return ret;
        }
    }
    const int maxValue = maxValueOf(static_cast<int>(bits));
    // The luma levels are all finished before chroma starts, because the chroma filter takes its
    // luma differences from them.
    for (int level = kLumaLevels - 1; level >= 0; --level) {
        if ((ret = applyLevelNLM(&luma[level], &star[level], static_cast<uint8_t>(level), static_cast<int>(bits))) !=
            0) {
            CHECK_ERROR_CODE_LOG(ret);
            return ret;
        }
        if (level > 0 && (ret = collapsePyramidLevel(&luma[level], &luma[level - 1], memPool, maxValue)) != 0) {
            CHECK_ERROR_CODE_LOG(ret);
            return ret;
        }
    }
    // Chroma level j has the size of luma level j + 1: for a 4000 x 3000 image, chroma level 0 and
    // luma level 1 are both 2000 x 1500. An error from the chroma filter ends the whole call
    // before anything is written back, whereas a failed luma filter only skips its level.
    for (int j = kChromaLevels - 1; j >= 0; --j) {
        if ((ret = applyChromaLevelNLM3x3(&luma[j + 1], &u[j], &v[j], static_cast<uint8_t>(j),
                                          static_cast<int>(bits))) != 0) {
            CHECK_ERROR_CODE_LOG(ret);
            return ret;
        }
        if (j > 0 && ((ret = collapsePyramidLevel(&u[j], &u[j - 1], memPool, maxValue)) != 0 ||
                      (ret = collapsePyramidLevel(&v[j], &v[j - 1], memPool, maxValue)) != 0)) {
            CHECK_ERROR_CODE_LOG(ret);
            return ret;
        }
    }
    if ((ret = copyImageByFormat(image, &luma[0])) != 0) {
        CHECK_ERROR_CODE_LOG(ret);
        return ret;
    }
    mergeUVPlane(vFirst ? v[0] : u[0], vFirst ? u[0] : v[0], *image);
    pyramids.release();
    static nocturnix::StepTimerSite site;
    char label[nocturnix::kStepLabelSize];
    formatNRStepLabel(label, "(NocturnixV2)applyNocturnixYuvPyrNLM3x3");
    timer.finish(site, label);
    dumpImage(image, 0, 1, "applyNocturnixYuvPyrNLM3x3_Output");
    return NOCTURNIX_OK;
}

// Smooths U and V together, each neighbour's weight being the product of its luma, U and V
// weights, so one large difference in any of the three is enough to suppress it. Single samples
// are compared here, not patches. Luma is only read.
int CSingleFrameNR::applyChromaLevelNLM3x3(ZImage* y, ZImage* u, ZImage* v, uint8_t levelIndex, int bits)
{
    if (paramBlock == nullptr || levelIndex >= kChromaLevels) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const SingleFrameNRParams& nr = singleFrameNRParamsOf(*paramBlock);
    if (nr.cnrEnable[levelIndex] == 0) {
        return NOCTURNIX_OK;
    }
    if (y == nullptr || u == nullptr || v == nullptr || u->width != y->width || u->height != y->height ||
        v->width != u->width || v->height != u->height || !packedS16(y) || !packedS16(u) || !packedS16(v)) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const int w = y->width;
    const int h = y->height;
    if (w <= kBorder || h <= kBorder) {
        CHECK_RANGE_LOG();
        return NOCTURNIX_OK;
    }
    PaddedSet padded(memPool);
    ZImage* planes[3] = {y, u, v};
    // Luma gets a padded copy as well, since the window reads its neighbours past the edges. U and
    // V need theirs also because they are overwritten row by row while later rows still read the
    // unfiltered samples.
    for (ZImage& copy : padded.images) {
        copy = qelAllocPoolImage(memPool, w + 2 * kBorder, h + 2 * kBorder, ZIMAGE_FMT_S16);
        if (copy.data[0] == nullptr) {
            CHECK_ERROR_PLAIN_LOG();
            return NOCTURNIX_ERR_ARGUMENT;
        }
    }
    int ret = 0;
    for (int p = 0; p < 3; ++p) {
        if ((ret = padLevel(&padded.images[p], planes[p])) != 0) {
            CHECK_ERROR_CODE_LOG(ret);
            return ret;
        }
    }
    uint8_t tableY[512];
    uint8_t tableU[512];
    uint8_t tableV[512];
    // Each plane has its own sigma. If any of them is 0, the level fails before U or V has been
    // changed.
    if ((ret = buildNLMWeightTable(tableY, chromaSigmaY[levelIndex])) != 0 ||
        (ret = buildNLMWeightTable(tableU, chromaSigmaU[levelIndex])) != 0 ||
        (ret = buildNLMWeightTable(tableV, chromaSigmaV[levelIndex])) != 0) {
        CHECK_ERROR_CODE_LOG(ret);
        return ret;
    }
    const int base = nr.cnrBaseRadius >> levelIndex;
    const int cx = w / 2;
    const int cy = h / 2;
    const int corner = distanceFrom(0, 0, cx, cy);
    const auto gain = static_cast<uint16_t>(clampGain(chromaRadialGain[levelIndex]));
    const int maxValue = maxValueOf(bits);
    // Guards the fixed size of the strength table below, as in the luma filter.
    if (corner > kMaxCorner) {
        CHECK_RANGE_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    uint16_t strengthByDistance[kMaxCorner + 1];
    strengthTable(strengthByDistance, base, corner, gain);
    const ptrdiff_t pitch = w + 2 * kBorder;
    const auto* py = static_cast<const int16_t*>(padded.images[0].data[0]);
    const auto* pu = static_cast<const int16_t*>(padded.images[1].data[0]);
    const auto* pv = static_cast<const int16_t*>(padded.images[2].data[0]);
    auto* outU = static_cast<int16_t*>(u->data[0]);
    auto* outV = static_cast<int16_t*>(v->data[0]);
    uint16_t strength[kChunk];
    // The rows run one after another on the calling thread, so one strength buffer serves them
    // all.
    for (int row = 0; row < h; ++row) {
        const ptrdiff_t centre = (row + kBorder) * pitch + kBorder;
        const ptrdiff_t rowStart = static_cast<ptrdiff_t>(row) * w;
        for (int x0 = 0; x0 < w; x0 += kChunk) {
            const int n = w - x0 < kChunk ? w - x0 : kChunk;
            nocturnix::nlmStrengthRow(strengthByDistance, corner, x0, n, row, cx, cy, strength);
            // One offset addresses all three copies, which were allocated with equal sizes. The
            // outputs have no border and step by the plain width, which packedS16 has ensured
            // equals their stride.
            nocturnix::chromaNLMRow7x7(py + centre + x0, pu + centre + x0, pv + centre + x0, pitch, strength, tableY,
                                       tableU, tableV, maxValue, outU + rowStart + x0, outV + rowStart + x0, n);
        }
    }
    return NOCTURNIX_OK;
}
