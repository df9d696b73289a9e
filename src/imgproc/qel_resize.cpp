/*
 * Resizes ZImage planes by area averaging, bilinear interpolation or nearest sampling, over a band
 * of destination rows. Most public entries check their images and end in qelResizeDispatch, which
 * chooses a routine by the pair of pixel formats and then, through small mode tables, by mode.
 * Area averaging goes its own way: qelResizeAreaRows compares the two sizes and picks a
 * whole-factor, fractional or enlarging path. The paths here build their coefficient tables first,
 * then feed rows to kernels fetched from the qelPick functions. Scratch memory is taken and
 * released within one call, so no state passes from one call or band to the next.
 */
#include "imgproc/qel_resize.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <utility>

#include "imgproc/qel_copy.h"
#include "imgproc/qel_resize_bilinear_V1.h"
#include "hwy/cache_control.h"
#include "nocturnix/nocturnix_status.h"
#include "qelBase/qel_resizeTemplate.h"
#include "qelBase/qel_resize_bilinear.h"
#include "qelBase/qel_resize_rows.h"
#include "qelBase/qel_image.h"
#include "qelLog/qel_log.h"
#include "qelBase/qel_mem_static.h"

namespace {

// Callers round before the call: the int is only limited to 0..255 here, so 300 gives 255 and -4
// gives 0.
inline uint8_t clampByte(int v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// Addresses plane 0 only. The row number is widened before the multiplication, so the byte offset
// of a late row in a large image does not overflow an int.
inline const uint8_t* rowOf(const ZImage* image, int y)
{
    return static_cast<const uint8_t*>(image->data[0]) + static_cast<ptrdiff_t>(y) * image->stride[0];
}

inline uint8_t* rowOf(ZImage* image, int y)
{
    return static_cast<uint8_t*>(image->data[0]) + static_cast<ptrdiff_t>(y) * image->stride[0];
}

// Byte count of `count` elements of `size` bytes, or -1 when it does not fit an int.
inline int bytesFor(long long count, long long size)
{
    // The product is formed in 64 bits so that it can be compared with INT_MAX before it is
    // narrowed. For 600 million elements of 4 bytes it is 2.4 billion, which would wrap in an int,
    // and the result is -1.
    const long long n = count * size;
    return (count < 0 || n > INT_MAX) ? -1 : static_cast<int>(n);
}

// ---------------------------------------------------------------------------------------------
// Area resize paths

// Whole factors on both axes: the mean of each iScaleX x iScaleY block.
int areaWholeFactor(const ZImage* src, ZImage* dst, int rowStart, int rowEnd, int iScaleX, int iScaleY)
{
    const int srcW = src->width;
    const int srcH = src->height;
    const int dstW = dst->width;
    const long long area = static_cast<long long>(iScaleX) * iScaleY;
    // The column starts xs lie in this block too, after the first `area` ints, so the block must
    // hold area + dstW ints.
    const int bytes = bytesFor(area + dstW, sizeof(int));
    if (bytes < 0) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    auto* offsets = static_cast<int*>(qelMemAlloc(bytes));
    if (offsets == nullptr) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    // Points into the block of `offsets`: it is released with that block and must not be freed by
    // itself.
    int* xs = offsets + area;
    // One sum for each source column. The column pass covers fullWidth * iScaleX columns, which is
    // never more than srcW, so the buffer always holds them.
    auto* colSums = static_cast<uint32_t*>(qelMemAlloc(bytesFor(srcW, sizeof(uint32_t))));
    if (colSums == nullptr) {
        qelMemFree(offsets);
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    const int srcStride = src->stride[0];
    int k = 0;
    for (int by = 0; by < iScaleY; ++by) {
        for (int bx = 0; bx < iScaleX; ++bx) {
            offsets[k++] = by * srcStride + bx;
        }
    }
    for (int dx = 0; dx < dstW; ++dx) {
        xs[dx] = dx * iScaleX;
    }
    // The reciprocal lets the block kernels multiply instead of divide; a 3 x 3 block is its sum
    // times 1/9.
    const float scale = 1.0f / static_cast<float>(area);
    const int fullWidth = srcW / iScaleX;
    const bool twoByTwo = iScaleX == 2 && iScaleY == 2;
    const auto down2 = qelPickDownscale2xRowU8().get();
    const auto sumColumns = qelPickSumColumnsU8().get();
    const auto blockMean = qelPickAreaBlockMeanRowU8().get();
    // Blocks four columns wide: every row of the band whose blocks lie inside the source in one
    // call (the rows of the exact quarter of a camera frame); the loop below leaves them alone.
    const bool box4 = !twoByTwo && iScaleX == 4 && fullWidth > 0;
    if (box4) {
        // An empty band makes this zero or negative, hence the test before the kernel is called.
        const int fullRows = std::min(rowEnd, srcH / iScaleY) - rowStart;
        if (fullRows > 0) {
            qelPickAreaBox4RowsU8().get()(rowOf(src, rowStart * iScaleY), srcStride, iScaleY, rowOf(dst, rowStart),
                                          dst->stride[0], fullWidth, fullRows, scale);
        }
    }

    for (int dy = rowStart; dy < rowEnd; ++dy) {
        uint8_t* out = rowOf(dst, dy);
        const int sy0 = dy * iScaleY;
        if (sy0 >= srcH) {
            std::memset(out, 0, static_cast<size_t>(dstW));
            continue;
        }
        const uint8_t* s = rowOf(src, sy0);
        // Whole blocks are taken only while all iScaleY source rows exist; a row of blocks cut by
        // the bottom edge gets limit 0 and falls through to the pixel loop, which counts what is
        // there.
        const int limit = (sy0 + iScaleY <= srcH) ? fullWidth : 0;
        int dx = 0;
        if (twoByTwo) {
            down2(s, s + srcStride, out, limit, 1);
            dx = limit;
        } else if (limit > 0 && box4) {
            dx = limit; // done above
        } else if (limit > 0) {
            // Column sums over the block's rows first, then the block sums: the same sums as
            // adding src[sy0 row][xs[dx] + offset[k]] over every k.
            sumColumns(s, srcStride, iScaleY, colSums, limit * iScaleX);
            // Summing down the columns first means each source pixel is added once to colSums, and
            // every block mean then adds only iScaleX values.
            blockMean(colSums, out, limit, iScaleX, scale);
            dx = limit;
        }
        // Columns that no whole block covers.
        for (; dx < dstW; ++dx) {
            const int sx0 = xs[dx];
            if (sx0 >= srcW) {
                out[dx] = 0;
                continue;
            }
            long long sum = 0;
            long long count = 0;
            for (int by = 0; by < iScaleY && sy0 + by < srcH; ++by) {
                const uint8_t* r = rowOf(src, sy0 + by);
                for (int bx = 0; bx < iScaleX && sx0 + bx < srcW; ++bx) {
                    sum += r[sx0 + bx];
                    ++count;
                }
            }
            const float v = static_cast<float>(sum) / static_cast<float>(count);
            out[dx] = clampByte(static_cast<int>(v + 0.5f));
        }
    }
    qelMemFree(colSums);
    qelMemFree(offsets);
    return NOCTURNIX_OK;
}

// Fractional shrink: each destination pixel weighs the source cells its cell covers.
int areaFractional(qelMemPool* pool, const ZImage* src, ZImage* dst, int rowStart, int rowEnd, double scaleX,
                   double scaleY)
{
    const int srcW = src->width;
    const int srcH = src->height;
    const int dstW = dst->width;
    const int dstH = dst->height;
    // Room for two entries per source column and two per source row. The scale is at least 1 here,
    // so a source cell can hold at most one boundary between destination cells and is shared by at
    // most two of them.
    const int tableBytes = bytesFor(2LL * (srcW + srcH), sizeof(qelAreaWeight));
    auto* table = static_cast<qelAreaWeight*>(qelMemPoolAlloc(pool, tableBytes));
    if (table == nullptr) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    auto* start = static_cast<int*>(qelMemPoolAlloc(pool, bytesFor(dstH + 1LL, sizeof(int))));
    if (start == nullptr) {
        qelMemPoolFree(pool, table);
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    auto* hsum = static_cast<float*>(qelMemPoolAlloc(pool, bytesFor(dstW, sizeof(float))));
    auto* acc = hsum == nullptr ? nullptr : static_cast<float*>(qelMemPoolAlloc(pool, bytesFor(dstW, sizeof(float))));
    // acc stays null when hsum could not be had, so this one test covers both allocations.
    if (acc == nullptr) {
        QEL_LOG_PTR(nullptr);
        qelMemPoolFree(pool, hsum);
        qelMemPoolFree(pool, start);
        qelMemPoolFree(pool, table);
        return NOCTURNIX_ERR_NO_MEMORY;
    }

    qelAreaWeight* xtab = table;
    // The row entries begin after the full share reserved for the columns, not after the xcount
    // entries really written, so both tables can be built independently.
    qelAreaWeight* ytab = table + 2 * srcW;
    const int xcount = qelBuildAreaWeightTable(srcW, dstW, 1, xtab, scaleX);
    const int ycount = qelBuildAreaWeightTable(srcH, dstH, 1, ytab, scaleY);

    // Entries of destination row g are ytab[start[g] .. start[g + 1]).
    for (int g = 0; g <= dstH; ++g) {
        // Every slot first gets the end of the table. The loop below overwrites the slots of rows
        // 1 to dstH - 1, and start[dstH] keeps ycount as the end of the last row.
        start[g] = ycount;
    }
    start[0] = 0;
    for (int j = 1, g = 0; j < ycount; ++j) {
        // A change of dstIndex marks the first entry of the next row. Shrinking 5 rows to 2 gives
        // the dstIndex sequence 0 0 0 1 1 1, so start becomes 0, 3, 6. This relies on the table
        // being ordered by destination and on each destination row having an entry.
        if (ytab[j].dstIndex != ytab[j - 1].dstIndex && ++g < dstH) {
            start[g] = j;
        }
    }

    // The column entries as taps for the row kernels: tap j of column dx is the j-th entry of dx
    // in table order. The entries of one column are adjacent and name consecutive source columns
    // from the column's first; a column with fewer entries gets taps of weight 0, which add +0
    // to its non-negative sum. Without this scratch (or with a table of another shape) the
    // entries are summed straight from the table.
    int taps = 0;
    bool consecutive = true;
    for (int i = 0; i < xcount;) {
        int e = i;
        // Walks the entries of one column. The longest such run sets the number of taps, and a
        // single gap in the source columns rules out the tap form for the whole image, because
        // tapFirst can name just one starting column.
        while (e < xcount && xtab[e].dstIndex == xtab[i].dstIndex) {
            consecutive = consecutive && xtab[e].srcIndex == xtab[i].srcIndex + (e - i);
            ++e;
        }
        taps = std::max(taps, e - i);
        i = e;
    }
    // Holds dstW first-column indices followed by taps * dstW weights; both element types take 4
    // bytes. Failing to get this memory is not an error, it only selects the slower loop over the
    // table.
    const int tapBytes = bytesFor(static_cast<long long>(taps) * dstW + dstW, sizeof(float));
    void* scratch = nullptr;
    if (consecutive && taps > 0 && tapBytes >= 0) {
        scratch = qelMemAlloc(tapBytes);
    }
    auto* tapFirst = static_cast<int32_t*>(scratch);
    float* tapWeight = scratch == nullptr ? nullptr : reinterpret_cast<float*>(tapFirst + dstW);
    if (scratch != nullptr) {
        std::fill(tapFirst, tapFirst + dstW, 0);
        // The weights are stored tap by tap, not column by column: tap j of column dx is at j *
        // dstW + dx, so a kernel can read the same tap of neighbouring columns from adjacent
        // addresses. Zeroing first supplies the weights of the columns with fewer taps.
        std::fill(tapWeight, tapWeight + static_cast<long>(taps) * dstW, 0.0f);
        for (int i = 0; i < xcount;) {
            const int dx = xtab[i].dstIndex;
            tapFirst[dx] = xtab[i].srcIndex;
            for (int j = 0; i < xcount && xtab[i].dstIndex == dx; ++i, ++j) {
                tapWeight[static_cast<long>(j) * dstW + dx] = xtab[i].weight;
            }
        }
    }
    const auto tapRow = qelPickAreaTapsRowU8().get();
    const auto accumulate = qelPickAreaAccumulateRowF32().get();
    const auto store = qelPickAreaStoreRowF32().get();

    std::fill(acc, acc + dstW, 0.0f);
    // Names the destination row now being gathered in acc. Starting it at the band's first row
    // keeps the loop from storing an empty accumulator before any source row was added.
    int cur = ytab[start[rowStart]].dstIndex;
    for (int j = start[rowStart]; j < start[rowEnd]; ++j) {
        // A source row that straddles two destination rows has two entries in ytab, so it is
        // summed across twice, each time with its own vertical weight.
        const uint8_t* s = rowOf(src, ytab[j].srcIndex);
        const int dy = ytab[j].dstIndex;
        const float beta = ytab[j].weight;
        // H[dx] = H[dx] + alpha * S[sx] over the column entries in table order.
        if (scratch != nullptr) {
            tapRow(s, srcW, hsum, dstW, tapFirst, tapWeight, taps);
        } else {
            std::fill(hsum, hsum + dstW, 0.0f);
            for (int i = 0; i < xcount;) {
                const int dx = xtab[i].dstIndex;
                float h = hsum[dx];
                for (; i < xcount && xtab[i].dstIndex == dx; ++i) {
                    const float t = xtab[i].weight * static_cast<float>(s[xtab[i].srcIndex]);
                    h = h + t;
                }
                hsum[dx] = h;
            }
        }
        // The entries of one destination row are adjacent, so a changed dy means that row `cur` is
        // complete. It has to be stored before acc is used again; the flag 1 goes with the first
        // source row of a new destination row, as acc is not cleared between rows here.
        if (dy == cur) {
            accumulate(hsum, acc, dstW, beta, 0);
        } else {
            store(acc, rowOf(dst, cur), dstW);
            accumulate(hsum, acc, dstW, beta, 1);
            cur = dy;
        }
    }
    // The loop stores a row only when it meets the next one, so the last row of the band has to be
    // written here.
    store(acc, rowOf(dst, cur), dstW);

    // The tap scratch came from qelMemAlloc and not from the pool, so it goes back by the matching
    // call, while the other four buffers return to the pool.
    qelMemFree(scratch);

    qelMemPoolFree(pool, acc);
    qelMemPoolFree(pool, hsum);
    qelMemPoolFree(pool, start);
    qelMemPoolFree(pool, table);
    return NOCTURNIX_OK;
}

// Enlarging on either axis: linear interpolation in 11-bit fixed point (2048 = 1.0) whose
// coefficients follow the cell boundaries. Writes every destination row.
int areaEnlarge(qelMemPool* pool, const ZImage* src, ZImage* dst, double scaleX, double scaleY, double invScaleX,
                double invScaleY)
{
    const int srcW = src->width;
    const int srcH = src->height;
    const int dstW = dst->width;
    const int dstH = dst->height;
    // One block for all coefficients: dstW + dstH int offsets, then two int16_t weights for every
    // column and row. That uses 8 of the 12 bytes reserved per entry. The ints come first, so the
    // int16_t part after them is aligned without padding.
    auto* coef = static_cast<uint8_t*>(qelMemPoolAlloc(pool, bytesFor(dstW + static_cast<long long>(dstH), 12)));
    if (coef == nullptr) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    // Rounds up to a multiple of 16 that is always greater than dstW: 15 gives 16, but 16 gives
    // 32. The row buffers therefore have at least one spare element past the last column.
    const int rowLen = (dstW + 16) & ~15;
    auto* bufA = static_cast<int*>(qelMemAlloc(bytesFor(rowLen, sizeof(int))));
    auto* bufB = static_cast<int*>(qelMemAlloc(bytesFor(rowLen, sizeof(int))));
    if (bufA == nullptr || bufB == nullptr) {
        qelMemFree(bufA);
        qelMemFree(bufB);
        qelMemPoolFree(pool, coef);
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    auto* xofs = reinterpret_cast<int*>(coef);
    int* yofs = xofs + dstW;
    auto* alpha = reinterpret_cast<int16_t*>(yofs + dstH);
    int16_t* beta = alpha + 2 * dstW;

    int xmax = dstW;
    for (int dx = 0; dx < dstW; ++dx) {
        int sx = static_cast<int>(dx * scaleX);
        // Measures how far destination cell dx reaches past the right edge of source cell sx, in
        // destination pixels; a cell that ends before that edge takes source sx alone. Going from
        // 2 to 3 columns, invScaleX is 1.5: column 0 gives 1 - 1.5, so 0; column 1 gives 2 - 1.5 =
        // 0.5, an equal mix of both source pixels.
        float fx = static_cast<float>((dx + 1) - (sx + 1) * invScaleX);
        fx = fx > 0 ? fx - static_cast<float>(static_cast<int>(fx)) : 0.0f;
        // From here on the right neighbour sx + 1 does not exist. xmax keeps the first such column
        // for the kernel, and the column is pinned to the last source pixel with fraction 0.
        if (sx + 1 >= srcW) {
            xmax = std::min(xmax, dx);
            if (sx >= srcW - 1) {
                fx = 0.0f;
                sx = srcW - 1;
            }
        }
        xofs[dx] = sx;
        // Both weights are rounded separately to 11 bits: a fraction of 0.5 gives 1024 and 1024, a
        // fraction of 0 gives 2048 and 0.
        alpha[2 * dx] = static_cast<int16_t>(static_cast<int>((1.0f - fx) * 2048.0f + 0.5f));
        alpha[2 * dx + 1] = static_cast<int16_t>(static_cast<int>(fx * 2048.0f + 0.5f));
    }
    for (int dy = 0; dy < dstH; ++dy) {
        // Unlike the columns, the rows get no edge handling at this point; the clamps in the
        // output loop provide it.
        const int sy = static_cast<int>(dy * scaleY);
        float fy = static_cast<float>((dy + 1) - (sy + 1) * invScaleY);
        fy = fy > 0 ? fy - static_cast<float>(static_cast<int>(fy)) : 0.0f;
        yofs[dy] = sy;
        beta[2 * dy] = static_cast<int16_t>(static_cast<int>((1.0f - fy) * 2048.0f + 0.5f));
        beta[2 * dy + 1] = static_cast<int16_t>(static_cast<int>(fy * 2048.0f + 0.5f));
    }

    const auto interp = qelPickAreaInterpRowU8().get();
    auto pass = [&](int sy, int* r) { interp(rowOf(src, sy), srcW, r, dstW, xofs, alpha, xmax); };

    const auto blend = qelPickAreaBlendRowsU8().get();
    qelRowPairCache<int> rows{bufA, bufB};
    for (int dy = 0; dy < dstH; ++dy) {
        // On the last source row both clamped indices are the same, so the blend mixes that row
        // with itself and no row past the image is read. The cache calls `pass` for the rows it
        // has to produce.
        rows.fetch(std::clamp(yofs[dy], 0, srcH - 1), std::clamp(yofs[dy] + 1, 0, srcH - 1), pass);
        const int* r0 = rows.h0;
        const int* r1 = rows.h1;
        blend(r0, r1, rowOf(dst, dy), dstW, static_cast<uint32_t>(beta[2 * dy]),
              static_cast<uint32_t>(beta[2 * dy + 1]));
    }
    qelMemFree(bufA);
    qelMemFree(bufB);
    qelMemPoolFree(pool, coef);
    return NOCTURNIX_OK;
}

} // namespace

// Lists, destination by destination, the source cells each destination cell covers and the share
// of it each one fills. For 5 to 2 the scale is 2.5: cell 0 covers sources 0, 1, 2 with weights
// 0.4, 0.4, 0.2 and cell 1 covers 2, 3, 4 with 0.2, 0.4, 0.4. Returns the number of entries; the
// caller supplies a table large enough. Both indices are multiplied by `channels`.
int qelBuildAreaWeightTable(int srcLen, int dstLen, int channels, qelAreaWeight* table, double scale)
{
    int n = 0;
    for (int d = 0; d < dstLen; ++d) {
        const double f1 = d * scale;
        const double f2 = f1 + scale;
        // The last cell may stick out past the source through rounding, so its length is cut to
        // what is left and its weights still refer to the real length.
        const double cell = (srcLen - f1 < scale) ? srcLen - f1 : scale;
        const int s2 = std::min(static_cast<int>(f2), srcLen - 1);
        // Takes the cell after the one holding f1, even when f1 is whole. In that case the branch
        // below sees a width of exactly 1 and enters the first source cell with full weight.
        const int s1 = std::min(static_cast<int>(f1) + 1, s2);
        // Overlaps of a thousandth of a pixel or less come from rounding of the scale and are
        // dropped, here and at the right end, so they do not add a source cell of no real weight.
        if (s1 - f1 > 0.001) {
            table[n++] = {(s1 - 1) * channels, d * channels, static_cast<float>((s1 - f1) / cell)};
        }
        for (int s = s1; s < s2; ++s) {
            table[n++] = {s * channels, d * channels, static_cast<float>(1.0 / cell)};
        }
        if (f2 - s2 > 0.001) {
            // s2 was held at the last source cell, so f2 - s2 can come out slightly above 1; a
            // single cell can count for no more than its own width or the whole destination cell.
            const double m = std::min(std::min(f2 - s2, 1.0), cell);
            table[n++] = {s2 * channels, d * channels, static_cast<float>(m / cell)};
        }
    }
    return n;
}

// Chooses the area path by the two size ratios. When both are 1 or more the image shrinks on both
// axes and is averaged; as soon as one axis grows, areaEnlarge interpolates both.
int qelResizeAreaRows(qelMemPool* pool, const ZImage* src, ZImage* dst, int rowStart, int rowEnd)
{
    if (QEL_CHECK_IMAGES(src, dst) != 0) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // Equal sizes need no resampling. This comes before the format test, so a plain copy is not
    // limited to format 9, and it copies the image without regard to the band.
    if (dst->width == src->width && dst->height == src->height) {
        return qelCopyImage(dst, src);
    }
    if (src->dataType != 9 || dst->dataType != 9) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    if (!qelCheckRowBand(rowStart, rowEnd, dst->height)) {
        QEL_LOG_RET(NOCTURNIX_ERR_ARGUMENT);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const double invScaleX = static_cast<double>(dst->width) / static_cast<double>(src->width);
    const double invScaleY = static_cast<double>(dst->height) / static_cast<double>(src->height);
    const double scaleX = 1.0 / invScaleX;
    const double scaleY = 1.0 / invScaleY;
    const int iScaleX = static_cast<int>(scaleX + 0.5);
    const int iScaleY = static_cast<int>(scaleY + 0.5);

    if (scaleX >= 1.0 && scaleY >= 1.0) {
        // Doubles from 1 upward lie at least DBL_EPSILON apart, so this strict comparison passes
        // only when both ratios came out exactly whole. Any other ratio, 2.5 for example, takes
        // the fractional path.
        if (std::fabs(scaleX - iScaleX) < DBL_EPSILON && std::fabs(scaleY - iScaleY) < DBL_EPSILON) {
            return areaWholeFactor(src, dst, rowStart, rowEnd, iScaleX, iScaleY);
        }
        return areaFractional(pool, src, dst, rowStart, rowEnd, scaleX, scaleY);
    }
    // The band is not handed on: this path fills the whole destination.
    return areaEnlarge(pool, src, dst, scaleX, scaleY, invScaleX, invScaleY);
}

// ---------------------------------------------------------------------------------------------
// Special bilinear resizes

uint16_t* qelBuildHalfPixelTable(int srcLen, int dstLen)
{
    // The same taps and weights as the template's column table, on the guarded heap.
    return qelBuildLinearResizeTable(nullptr, srcLen, dstLen);
}

namespace {

// The two source rows a destination row is mixed from. `weight` is the distance from y0 towards y1
// in units that the map chooses: 256ths in qelResizeBilinear4To3, 4096ths in
// qelResizeBilinearGrayHiPrec.
struct RowTaps {
    int y0;
    int y1;
    int weight;
};

// The frame both special resizes share: destination rows in pairs (the last pair of an odd
// band of three or more rows steps back one row), each source row passed horizontally once
// while consecutive destination rows share it.
template <typename Buf, typename Map, typename Pass, typename Blend>
void runRowPairs(int rowStart, int rowEnd, Buf* bufA, Buf* bufB, Map map, Pass pass, Blend blend)
{
    qelRowPairCache<Buf> rows{bufA, bufB};
    // Produces one destination row. It depends only on y, so making the same row a second time
    // writes the same bytes.
    auto produce = [&](int y) {
        const RowTaps t = map(y);
        rows.fetch(t.y0, t.y1, pass);
        blend(rows.h0, rows.h1, y, t.weight);
    };
    for (int y = rowStart; y < rowEnd; y += 2) {
        if (y + 1 < rowEnd) {
            produce(y);
            produce(y + 1);
        } else if (rowEnd - rowStart >= 3) {
            // A band of rows 0 to 4 is written as 0 1, 2 3, then 3 4. Stepping back stays inside
            // the band because it has at least three rows, so a neighbouring band's rows are never
            // touched.
            produce(rowEnd - 2);
            produce(rowEnd - 1);
        } else {
            produce(y);
        }
    }
}

// The frame both special resizes share: the half-pixel column table and two row buffers of
// rowLen entries, body(table, bufA, bufB) over a non-empty band, then the release.
template <typename Buf, typename Body>
int withRowBuffers(const ZImage* src, const ZImage* dst, int rowStart, int rowEnd, long long rowLen, Body body)
{
    if (src->data[0] == nullptr || dst->data[0] == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    uint16_t* table = qelBuildHalfPixelTable(src->width, dst->width);
    const int rowBytes = bytesFor(rowLen, sizeof(Buf));
    // Each allocation is tried only if the one before succeeded, so a null bufB stands for a
    // failure of any of the three.
    auto* bufA = table == nullptr ? nullptr : static_cast<Buf*>(qelMemAlloc(rowBytes));
    auto* bufB = bufA == nullptr ? nullptr : static_cast<Buf*>(qelMemAlloc(rowBytes));
    if (bufB == nullptr) {
        QEL_LOG_PTR(nullptr);
        qelMemFree(bufA);
        qelMemFree(table);
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    // An empty band is a success that writes nothing. The body returns no code, so it must not
    // contain steps that can fail.
    if (rowEnd > rowStart) {
        body(table, bufA, bufB);
    }
    qelMemFree(bufB);
    qelMemFree(bufA);
    qelMemFree(table);
    return NOCTURNIX_OK;
}

} // namespace

// Turns 4-byte pixels into 3-byte pixels while resizing, with 8-bit weights. The fourth source
// byte is never read. Rows are first interpolated across into 16-bit sums, then blended in pairs.
int qelResizeBilinear4To3(const ZImage* src, ZImage* dst, int rowStart, int rowEnd)
{
    const int srcH = src->height;
    const int dstW = dst->width;
    const int dstH = dst->height;
    auto body = [&](uint16_t* table, uint16_t* bufA, uint16_t* bufB) {
        // The table has three sections of dstW entries: the weight of the right-hand pixel, the
        // left-hand column and the right-hand column.
        const uint16_t* weight = table;
        const uint16_t* x0 = table + dstW;
        const uint16_t* x1 = table + 2 * dstW;
        const float s = static_cast<float>(srcH) / static_cast<float>(dstH);
        auto map = [&](int y) {
            // Samples at pixel centres. Halving 4 rows to 2, row 0 has c = 1 and d = 0.5, so it
            // mixes rows 0 and 1 with weight 128.
            const float c = s * (static_cast<float>(y) + 0.5f);
            const float d = c - 0.5f;
            int y0 = static_cast<int>(d);
            if (y0 >= srcH) {
                y0 = srcH - 1;
            }
            int y1 = static_cast<int>(static_cast<double>(c) + 0.5);
            if (y1 >= srcH) {
                y1 = srcH - 1;
            }
            // When enlarging, d is negative for the first rows. Doubling 2 rows to 4, row 0 has d
            // = -0.25, which truncates to y0 = 0, and y1 is 0 as well. The absolute value keeps
            // the weight at a valid 64, and mixing a row with itself makes it harmless.
            const int w = static_cast<int>(std::fabs((d - static_cast<float>(y0)) * 256.0f));
            return RowTaps{y0, y1, w};
        };
        auto pass = [&](int r, uint16_t* h) {
            const uint8_t* row = rowOf(src, r);
            for (int k = 0; k < dstW; ++k) {
                const uint32_t w = weight[k];
                const uint8_t* p0 = row + 4 * x0[k];
                const uint8_t* p1 = row + 4 * x1[k];
                for (int j = 0; j < 3; ++j) {
                    // The index 2 - j reverses the order of the three bytes. The two weights add
                    // up to 256, so the sum is at most 256 * 255 = 65280 and fits 16 bits without
                    // a shift.
                    h[3 * k + j] = static_cast<uint16_t>((256 - w) * p0[2 - j] + w * p1[2 - j]);
                }
            }
        };
        const auto blendRows = qelPickBlendRowsU8().get();
        auto blend = [&](const uint16_t* h0, const uint16_t* h1, int y, int w) {
            blendRows(h0, h1, rowOf(dst, y), 3 * dstW, w);
        };
        runRowPairs(rowStart, rowEnd, bufA, bufB, map, pass, blend);
    };
    return withRowBuffers<uint16_t>(src, dst, rowStart, rowEnd, 3LL * dstW, body);
}

// Gray resize with 12-bit weights and 32-bit intermediate rows. It works either across first, with
// source rows reused between destination rows, or down first when the vertical shrink is so strong
// that no reuse is possible.
int qelResizeBilinearGrayHiPrec(const ZImage* src, ZImage* dst, int rowStart, int rowEnd)
{
    const int srcW = src->width;
    const int srcH = src->height;
    const int dstW = dst->width;
    const int dstH = dst->height;
    // Consecutive destination rows two or more source rows apart share no source row.
    const bool verticalFirst = srcH - 1 >= 2 * dstH;
    auto body = [&](uint16_t* table, uint32_t* bufA, uint32_t* bufB) {
        // The table holds the horizontal fraction in 8 bits (weight / 256); this resize works
        // in 12 bits, so the weight is scaled by 16: the same sample positions, weights that
        // add up to 4096 with the fraction's low four bits zero.
        uint16_t* weight = table;
        // Scaling in place is possible because the table was built for this call alone; a weight
        // of 128 becomes 2048, half of 4096.
        for (int k = 0; k < dstW; ++k) {
            weight[k] = static_cast<uint16_t>(weight[k] * 16);
        }
        const uint16_t* x0 = table + dstW;
        const uint16_t* x1 = table + 2 * dstW;
        // Row positions start at source row 0 and are not taken at pixel centres, unlike the
        // columns. With 9 source rows and 4 destination rows the step is 2, and rows 0, 2, 4, 6
        // are taken with weight 0.
        const float s = static_cast<float>(srcH - 1) / static_cast<float>(dstH);
        auto map = [&](int y) {
            const float f = s * static_cast<float>(y);
            int y0 = static_cast<int>(f);
            if (y0 >= srcH) {
                y0 = srcH - 1;
            }
            int y1 = static_cast<int>(f + 1.0f);
            if (y1 >= srcH) {
                y1 = srcH - 1;
            }
            const int a = static_cast<int>(std::fabs((f - static_cast<float>(y0)) * 4096.0f));
            return RowTaps{y0, y1, a};
        };
        if (verticalFirst) {
            // Each source row serves one destination row: the two rows are blended first and
            // interpolated across once (the same sums modulo 2^32, so the same bytes).
            const auto blendSource = qelPickBlendSourceRowsU8ToU32().get();
            const auto interp = qelPickInterpRowHorzU32ToU8().get();
            for (int y = rowStart; y < rowEnd; ++y) {
                const RowTaps t = map(y);
                // bufA holds a blended row at source width here; no second row is kept, so bufB
                // stays unused on this path.
                blendSource(rowOf(src, t.y0), rowOf(src, t.y1), bufA, srcW, t.weight);
                interp(bufA, rowOf(dst, y), dstW, x0, x1, weight);
            }
            return;
        }
        const auto horzPass = qelPickHorzPassU8ToU32().get();
        // A destination plane far larger than the caches is written past them.
        const bool stream = qelStreamPlane(dstH, dst->stride[0]);
        const auto blendRows = (stream ? qelPickBlendRowsStreamU32ToU8() : qelPickBlendRowsU32ToU8()).get();
        auto pass = [&](int r, uint32_t* h) { horzPass(rowOf(src, r), h, dstW, x0, x1, weight, 12); };
        auto blend = [&](const uint32_t* h0, const uint32_t* h1, int y, int a) {
            blendRows(h0, h1, rowOf(dst, y), dstW, a);
        };
        runRowPairs(rowStart, rowEnd, bufA, bufB, map, pass, blend);
        // Stores that bypass the caches are weakly ordered, so they are fenced before returning;
        // another thread told that the band is done could otherwise read old bytes.
        if (stream) {
            hwy::FlushStream();
        }
    };
    // The buffers hold source-wide rows when blending comes first and destination-wide rows
    // otherwise.
    return withRowBuffers<uint32_t>(src, dst, rowStart, rowEnd, verticalFirst ? srcW : dstW, body);
}

// ---------------------------------------------------------------------------------------------
// Front end and dispatch

namespace {

using RowsFn = int (*)(const ZImage*, ZImage*, int, int);

// Mode tables, indexed by mode - 2 (modes 2, 3, 4); every other mode takes entry 0.
const RowsFn kGrayModes[3] = {qelResizeBilinearGrayU8, qelResizeNearestDispatch, qelResizeBilinearGrayHiPrec};
// The 16-bit formats have no separate precise routine: the last entry repeats the bilinear one, so
// both modes give the same result.
const RowsFn kU16Modes[3] = {qelResizeBilinearGrayU16, qelResizeNearestDispatch, qelResizeBilinearGrayU16};
const RowsFn kS16Modes[3] = {qelResizeBilinearGrayS16, qelResizeNearestDispatch, qelResizeBilinearGrayS16};

// The range test keeps the index within the three entries; an unknown mode is not refused but
// resized as bilinear.
RowsFn byMode(const RowsFn* table, int mode)
{
    return (mode >= QEL_RESIZE_BILINEAR && mode <= QEL_RESIZE_BILINEAR_PRECISE) ? table[mode - QEL_RESIZE_BILINEAR] : table[0];
}

bool isYuv8(uint32_t format)
{
    return format >= 17 && format <= 20;
}

// The interleaved chroma plane of a format 17 or 18 image seen as a format-41 image.
ZImage chromaView(const ZImage* image)
{
    // Shares the pixels of `image` and owns nothing. Each element is one pair of chroma bytes, so
    // a 640 x 480 image gives a view of 320 x 240 two-byte elements.
    ZImage view{};
    view.dataType = 41;
    view.width = image->width / 2;
    view.height = image->height / 2;
    view.data[0] = image->data[1];
    view.stride[0] = image->stride[1];
    return view;
}

// The luma plane of a format 17 or 18 image seen as a format-9 image.
ZImage grayView(const ZImage* image)
{
    // Copies the header only. The size and plane 0 stay as they are, and the changed format code
    // makes the gray routines treat the image as a single plane.
    ZImage view = *image;
    view.dataType = 9;
    return view;
}

int sameFormat(const ZImage* src, ZImage* dst, int mode, int rowStart, int rowEnd)
{
    switch (src->dataType) {
    case 9:
        return byMode(kGrayModes, mode)(src, dst, rowStart, rowEnd);
    case 24:
        return byMode(kU16Modes, mode)(src, dst, rowStart, rowEnd);
    case 22:
        return byMode(kS16Modes, mode)(src, dst, rowStart, rowEnd);
    case 17:
    case 18:
        // Mode 3 is bilinear here too.
        return mode == 0 ? NOCTURNIX_ERR_UNSUPPORTED : qelResizeYuv420sp(src, dst, rowStart, rowEnd);
    default:
        break;
    }
    // The formats that follow have only bilinear routines, so nearest is refused here rather than
    // silently replaced.
    if (mode == QEL_RESIZE_NEAREST) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    switch (src->dataType) {
    case 1:
    case 2:
        return qelResizeBilinearU8(src, dst, rowStart, rowEnd, 3);
    case 4:
    case 6:
    case 7:
        return qelResizeBilinearU8(src, dst, rowStart, rowEnd, 4);
    case 21:
        return qelResizeBilinearS32(src, dst, rowStart, rowEnd, 1);
    case 38:
        return qelResizeBilinearS32(src, dst, rowStart, rowEnd, 3);
    case 39:
        return qelResizeBilinearS32(src, dst, rowStart, rowEnd, 4);
    case 23:
        return qelResizeBilinearU32(src, dst, rowStart, rowEnd, 1);
    case 52:
    case 53:
    case 16387:
        return qelResizeBilinearU16(src, dst, rowStart, rowEnd, 4);
    case 54:
    case 55:
        return qelResizeBilinearU16(src, dst, rowStart, rowEnd, 3);
    case 8193:
    case 8194:
        return qelResizeYuv420sp16(src, dst, rowStart, rowEnd);
    default:
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
}

// Plane 0 between 8-bit gray and the luma of formats 17 to 20 (either way). The source keeps
// its own format code, so the template treats a 17 or 18 source as such.
int grayPlane(const ZImage* src, ZImage* dst, int mode, int rowStart, int rowEnd)
{
    // Goes straight to the 8-bit row routine. The table's nearest entry looks at the source format
    // and would go on to the chroma plane, which a gray destination does not have.
    if (mode == QEL_RESIZE_NEAREST) {
        if (src->dataType == 19 || src->dataType == 20) {
            return NOCTURNIX_ERR_UNSUPPORTED;
        }
        return qelResizeNearestRowsU8(src, dst, rowStart, rowEnd);
    }
    return byMode(kGrayModes, mode)(src, dst, rowStart, rowEnd);
}

} // namespace

// Routes one request by its format pair: equal formats first, then gray against 8-bit luma, then
// the one supported conversion, 7 to 1, which ignores the mode.
int qelResizeDispatch(const qelResizeRequest* request)
{
    if (request == nullptr || request->src == nullptr || request->dst == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const ZImage* src = request->src;
    ZImage* dst = request->dst;
    // As unsigned numbers, negative row values become huge and fail the same comparison. Both ends
    // may equal the height, and the order of the two is not tested here.
    const auto height = static_cast<unsigned>(dst->height);
    if (static_cast<unsigned>(request->rowStart) > height || static_cast<unsigned>(request->rowEnd) > height) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const uint32_t sf = src->dataType;
    const uint32_t df = dst->dataType;
    if (sf == df) {
        return sameFormat(src, dst, request->mode, request->rowStart, request->rowEnd);
    }
    if ((isYuv8(sf) && df == 9) || (sf == 9 && isYuv8(df))) {
        return grayPlane(src, dst, request->mode, request->rowStart, request->rowEnd);
    }
    if (sf == 9 || isYuv8(sf)) {
        // Gray or 8-bit YUV into any other format: not resized, and not reported as done.
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    if (sf == 7 && df == 1) {
        return qelResizeBilinear4To3(src, dst, request->rowStart, request->rowEnd);
    }
    std::puts("unsupported mode");
    return NOCTURNIX_ERR_UNSUPPORTED;
}

int qelResizeRows(const ZImage* src, ZImage* dst, int mode, int rowStart, int rowEnd)
{
    if (QEL_CHECK_IMAGES_BAND(src, dst, rowStart, rowEnd) != 0) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const qelResizeRequest request{src, dst, mode, rowStart, rowEnd};
    return qelResizeDispatch(&request);
}

int qelResize(const ZImage* src, ZImage* dst, int mode)
{
    // Needed before anything else, because dst->height is read while the arguments of the calls
    // below are prepared.
    if (src == nullptr || dst == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // Area mode has to be caught here: the mode tables do not know it and would treat it as
    // bilinear. This entry also demands format 9 before it calls on, so equal-sized images of
    // other formats are refused and not copied.
    if (mode == QEL_RESIZE_AREA) {
        if (QEL_CHECK_IMAGES(src, dst) != 0) {
            return NOCTURNIX_ERR_ARGUMENT;
        }
        if (src->dataType != 9 || dst->dataType != 9) {
            return NOCTURNIX_ERR_ARGUMENT;
        }
        return qelResizeAreaRows(nullptr, src, dst, 0, dst->height);
    }
    return qelResizeRows(src, dst, mode, 0, dst->height);
}

int qelResizeFastRows(const ZImage* src, ZImage* dst, int rowStart, int rowEnd)
{
    if (src == nullptr || dst == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (QEL_CHECK_IMAGES_BAND(src, dst, rowStart, rowEnd) != 0) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const bool sameNv = (src->dataType == 17 && dst->dataType == 17) || (src->dataType == 18 && dst->dataType == 18);
    // The fast path needs an exact factor of 4 on both axes and at least 16 destination columns;
    // everything else is resized as ordinary bilinear.
    if (sameNv && src->width == 4 * dst->width && dst->width >= 16 && src->height == 4 * dst->height) {
        // A chroma row serves two luma rows, so both ends are rounded down to even: rows 3 to 7
        // become 2 to 6. Adjoining bands round their common edge alike and so neither overlap nor
        // leave a gap.
        const int s = rowStart & ~1;
        const int e = rowEnd & ~1;
        const ZImage srcUv = chromaView(src);
        ZImage dstUv = chromaView(dst);
        // Chroma goes first, so if it fails the luma plane is still untouched.
        int ret = qelDownscaleQuarterUV(&srcUv, &dstUv, s / 2, e / 2);
        if (ret != 0) {
            QEL_LOG_RET(ret);
            return ret;
        }
        const ZImage srcY = grayView(src);
        ZImage dstY = grayView(dst);
        ret = qelDownscaleQuarterGray(&srcY, &dstY, s, e);
        if (ret != 0) {
            QEL_LOG_RET(ret);
            return ret;
        }
        return NOCTURNIX_OK;
    }
    return qelResizeRows(src, dst, QEL_RESIZE_BILINEAR, rowStart, rowEnd);
}

int qelResizeFast(const ZImage* src, ZImage* dst)
{
    if (QEL_CHECK_IMAGES(src, dst) != 0) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    return qelResizeFastRows(src, dst, 0, dst->height);
}

int qelImageResize(const ZImage* src, ZImage* dst)
{
    return qelResizeFast(src, dst);
}

// Chooses the nearest-sampling routine by the size of a source element. Only the source format is
// looked at, so callers must already know that the destination matches, as qelResizeNearestRows
// checks.
int qelResizeNearestDispatch(const ZImage* src, ZImage* dst, int rowStart, int rowEnd)
{
    if (src == nullptr || dst == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const auto height = static_cast<unsigned>(dst->height);
    if (static_cast<unsigned>(rowStart) > height || static_cast<unsigned>(rowEnd) > height) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    switch (src->dataType) {
    case 9:
        return qelResizeNearestRowsU8(src, dst, rowStart, rowEnd);
    case 17:
    case 18: {
        // Luma rows are rounded to even so that they cover exactly the chroma rows from rowStart /
        // 2 to rowEnd / 2.
        const int luma = qelResizeNearestRowsU8(src, dst, rowStart & ~1, rowEnd & ~1);
        const ZImage srcUv = chromaView(src);
        ZImage dstUv = chromaView(dst);
        // The chroma runs even when the luma failed; the first failure is the result.
        const int chroma = qelResizeNearestRowsU16(&srcUv, &dstUv, rowStart / 2, rowEnd / 2);
        return luma != 0 ? luma : chroma;
    }
    case 22:
        return qelResizeNearestRowsS16(src, dst, rowStart, rowEnd);
    case 24:
    // A format-41 pixel is a pair of bytes, moved as one 16-bit value so that the two stay
    // together.
    case 41:
        return qelResizeNearestRowsU16(src, dst, rowStart, rowEnd);
    default:
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
}

int qelResizeNearestRows(const ZImage* src, ZImage* dst, int rowStart, int rowEnd)
{
    if (QEL_CHECK_IMAGES_BAND(src, dst, rowStart, rowEnd) != 0) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (src->dataType != dst->dataType) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    return qelResizeNearestDispatch(src, dst, rowStart, rowEnd);
}

int qelResizeNearest(const ZImage* src, ZImage* dst)
{
    // The images are checked before dst->height is read for the full band.
    if (QEL_CHECK_IMAGES(src, dst) != 0) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    return qelResizeNearestRows(src, dst, 0, dst->height);
}
