/*
 * Resizes interleaved 4:2:0 images by handling luma and chroma as separate planes, feeding rows to
 * the kernels that the qelPick functions supply. qelResizeYuv420sp turns a band of destination
 * luma rows into row pointers for both planes at the exact ratios, and otherwise sends luma to a
 * template and chroma to nearest neighbour. The enlargements write rows shifted against the band,
 * so away from the image's ends the 2x walkers also read the source row before the band and the 4x
 * walkers the row after it. No state outlives a call: the chroma enlargements free their scratch
 * before returning.
 */
#include "qelBase/qel_resize_bilinear.h"

#include <cstring>
#include <utility>

#include "hwy/cache_control.h"

#include "nocturnix/nocturnix_status.h"
#include "qelBase/qel_image_buffer.h"
#include "qelLog/qel_log.h"
#include "qelBase/qel_mem_static.h"
#include "qelBase/qel_resizeTemplate.h"
#include "qelBase/qel_resize_exact.h"
#include "qelBase/qel_resize_rows.h"

namespace {

// Reductions of `units` destination units of `ch` bytes each per row, through the row kernels.
void downscale2xPlane(const uint8_t* src, uint8_t* dst, int units, int dstRows, int srcStride, int dstStride, int ch)
{
    // Fetched once for the band instead of once per row. Destination row y reads source rows 2y
    // and 2y + 1, so y = 3 takes rows 6 and 7. The loop serves luma and chroma alike because
    // `units` counts samples for ch = 1 and pairs for ch = 2.
    const auto row = qelPickDownscale2xRowU8().get();
    for (int y = 0; y < dstRows; ++y) {
        // Widened before the multiplication, so a row offset beyond the int range survives where
        // long is 64 bits.
        const uint8_t* s0 = src + static_cast<long>(2 * y) * srcStride;
        row(s0, s0 + srcStride, dst + static_cast<long>(y) * dstStride, units, ch);
    }
}

void downscale4xPlane(const uint8_t* src, uint8_t* dst, int units, int dstRows, int srcStride, int dstStride, int ch)
{
    // Unlike the 2x kernel, this one gets a single pointer plus the stride and steps through the
    // block's rows itself; y = 2 starts at source row 8.
    const auto row = qelPickDownscale4xMeanRowU8().get();
    for (int y = 0; y < dstRows; ++y) {
        row(src + static_cast<long>(4 * y) * srcStride, srcStride, dst + static_cast<long>(y) * dstStride, units, ch);
    }
}

uint8_t* rowOf(const ZImage& image, int row)
{
    return static_cast<uint8_t*>(image.data[0]) + static_cast<long>(row) * image.stride[0];
}

// Null entries are skipped, so a set whose creation failed part-way can be released with the same
// call as a complete one.
void freeImages(ZImage* images, int count)
{
    for (int i = 0; i < count; ++i) {
        if (images[i].data[0] != nullptr) {
            qelFreeImage(&images[i]);
        }
    }
}

// A one-plane view of a chroma plane in units of `unitBytes` (format 41 or 43) over the
// caller's memory; its stride is the chroma stride rounded down to whole units.
ZImage chromaView(const ZImage* image, uint32_t format, int unitBytes)
{
    const int rows = image->height / 2;
    ZImage view;
    // Zeroed first so that an image without a second plane still yields a defined header, with the
    // format and size filled in and null data.
    std::memset(&view, 0, sizeof(view));
    view.dataType = format;
    view.height = rows;
    if (image->data[1] != nullptr) {
        view = qelMakeImageHeader(image->stride[1] / unitBytes, rows, format, 0, 0, nullptr, image->data[1],
                                  image->stride[1] * rows);
    }
    // The header above was made as wide as the stride, to carry the padding; the real pair count
    // replaces that width only afterwards. For a 1920-wide image with a 2048-byte chroma stride
    // and 2-byte units, the header is built with 1024 units and then narrowed to 960.
    view.width = image->width / 2;
    return view;
}

} // namespace

// ---- plane kernels ----

void qelDownscale2xPlaneU8(const uint8_t* src, uint8_t* dst, int width, int rows, int srcStride, int dstStride)
{
    downscale2xPlane(src, dst, width / 2, rows / 2, srcStride, dstStride, 1);
}

void qelDownscale4xPlaneU8(const uint8_t* src, uint8_t* dst, int width, int rows, int srcStride, int dstStride)
{
    downscale4xPlane(src, dst, width / 4, rows / 4, srcStride, dstStride, 1);
}

void qelDownscale2xPlaneUV(const uint8_t* src, uint8_t* dst, int width, int rows, int srcStride, int dstStride)
{
    // A row of `width` bytes holds width / 2 pairs and half of them remain: 640 bytes are 320
    // pairs, which become 160.
    downscale2xPlane(src, dst, width / 4, rows / 2, srcStride, dstStride, 2);
}

void qelDownscale4xPlaneUV(const uint8_t* src, uint8_t* dst, int width, int rows, int srcStride, int dstStride)
{
    downscale4xPlane(src, dst, width / 8, rows / 4, srcStride, dstStride, 2);
}

void qelUpscale2xPlaneU8(const uint8_t* src, uint8_t* dst, int width, int rows, int srcStride, int dstStride,
                         bool first, bool last, bool stream)
{
    // With first and last set and rows = 3, the edge row fills row 0, the two pairs between source
    // rows fill rows 1 to 4, and the last edge row fills row 5. When first is clear, the pair loop
    // starts from the source row before `src`, which must therefore be readable.
    const auto edgeRow = qelPickUpscale2xEdgeRowU8().get();
    if (first) {
        edgeRow(src, dst, width, 1);
        qelUpscale2xRowsU8C1(src + srcStride, dst + 2L * dstStride, width, rows - 1, srcStride, dstStride, stream);
    } else {
        qelUpscale2xRowsU8C1(src, dst, width, rows, srcStride, dstStride, stream);
    }
    if (last) {
        edgeRow(src + static_cast<long>(rows - 1) * srcStride, dst + static_cast<long>(2 * rows - 1) * dstStride, width,
                1);
    }
}

void qelUpscale4xPlaneU8(const uint8_t* src, uint8_t* dst, int width, int rows, int srcStride, int dstStride,
                         bool first, bool last)
{
    // The result can be dropped because the callee refuses only channel counts other than 1.
    qelUpscale4xRowsU8(src, dst, width, rows, srcStride, dstStride, first, last, 1);
}

int qelUpscale2xPlaneUV(const uint8_t* src, uint8_t* dst, int pairs, int rows, int srcStride, int dstStride,
                        bool first, bool last, bool stream)
{
    // Each source row is summed across once into one of two 16-bit scratch rows (both channels,
    // still interleaved), and each destination row between two source rows is one pass down
    // over two of them. The edge rows are the cascade rows of their source row.
    const int count = 4 * pairs; // bytes of a destination row, 16-bit sums of a scratch row
    // One block holds both scratch rows. For 8 pairs, count is 32 and the block takes 128 bytes.
    // It is obtained before any output row is touched.
    auto* across = static_cast<uint16_t*>(qelMemAlloc(static_cast<int>(2L * count * sizeof(uint16_t))));
    if (across == nullptr) {
        QEL_LOG_PTR(across);
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    const auto edgeRow = qelPickUpscale2xEdgeRowU8().get();
    const auto acrossRow = qelPickUpscale2xChromaAcrossRowU8().get();
    const auto downRow = (stream ? qelPickUpscale2xChromaDownRowStreamU8() : qelPickUpscale2xChromaDownRowU8()).get();
    uint16_t* above = across;
    uint16_t* below = across + count;
    auto srcRow = [&](int r) { return src + static_cast<long>(r) * srcStride; };
    // Destination row `row` between source rows `nearer` (summed in n) and the other one (in f).
    auto between = [&](const uint16_t* n, const uint16_t* f, int nearer, int row) {
        uint8_t* out = dst + static_cast<long>(row) * dstStride;
        downRow(n, f, out, count);
        // The end pairs take the nearer row's end samples.
        const uint8_t* s = srcRow(nearer);
        // Has to come after downRow, which is given the full row length and would overwrite these
        // four bytes. Both channels are restored separately: bytes 0 and 1 are the first pair, the
        // last two bytes the final pair.
        out[0] = s[0];
        out[1] = s[1];
        out[count - 2] = s[2 * pairs - 2];
        out[count - 1] = s[2 * pairs - 1];
    };
    int j = 0;
    if (first) {
        edgeRow(src, dst, pairs, 2);
        acrossRow(src, above, pairs);
        j = 1;
    } else {
        // A band that starts inside the image needs the source row just above it, because its
        // first two output rows lie between that row and row 0.
        acrossRow(srcRow(-1), above, pairs);
    }
    // Source row j completes destination rows 2j - 1, nearer to the row above, and 2j, nearer to
    // row j itself. The swap then makes this row's sums the upper ones of the next step, so none
    // is computed twice.
    for (; j < rows; ++j) {
        acrossRow(srcRow(j), below, pairs);
        between(above, below, j - 1, 2 * j - 1);
        between(below, above, j, 2 * j);
        std::swap(above, below);
    }
    if (last) {
        edgeRow(srcRow(rows - 1), dst + static_cast<long>(2 * rows - 1) * dstStride, pairs, 2);
    }
    // Streamed stores may still sit in write-combining buffers; they are flushed before the caller
    // can announce the rows as finished to another thread.
    if (stream) {
        hwy::FlushStream();
    }
    qelMemFree(across);
    return NOCTURNIX_OK;
}

int qelUpscale4xPlaneUV(const uint8_t* src, uint8_t* dst, int pairs, int rows, int srcStride, int dstStride,
                        bool first, bool last)
{
    const auto split = qelPickSplitPairChannelU8().get();
    const auto merge = qelPickMergePairChannelU8().get();
    const auto rowGroup = qelPickUpscale4xRowGroupU8C1().get();
    const auto edgeRows = qelPickUpscale4xEdgeRowsU8().get();
    // Per channel: the two source rows in use (alternating) and the six rows of one step
    // (0, 1: top edge rows; 2 .. 5: a group).
    ZImage images[4] = {qelCreateImage(pairs, 2, 9), qelCreateImage(pairs, 2, 9), qelCreateImage(4 * pairs, 6, 9),
                        qelCreateImage(4 * pairs, 6, 9)};
    // One failed creation abandons the whole set before anything is written to the destination.
    // The size and stride checks guard the row arithmetic that follows.
    for (const ZImage& image : images) {
        if (image.data[0] == nullptr || image.width < 0 || image.height < 0 || image.stride[0] < image.width) {
            QEL_LOG_IMAGE_DATA(image.data[0]);
            freeImages(images, 4);
            return NOCTURNIX_ERR_NO_MEMORY;
        }
    }
    const ZImage* two = images;
    const ZImage* six = images + 2;
    const int outPairs = 4 * pairs;
    // Source row r goes to slot r % 2, so loading row r + 1 replaces row r - 1 and keeps row r,
    // the pair that the next group needs.
    auto load = [&](int r) {
        for (int c = 0; c < 2; ++c) {
            split(src + static_cast<long>(r) * srcStride, rowOf(two[c], r % 2), pairs, c);
        }
    };
    // Six-row image rows [from, to) into destination chroma rows starting at `row`.
    auto store = [&](int from, int to, int row) {
        for (int i = from; i < to; ++i) {
            for (int c = 0; c < 2; ++c) {
                merge(rowOf(six[c], i), dst + static_cast<long>(row + i - from) * dstStride, outPairs,
                                      c);
            }
        }
    };

    load(0);
    if (first) {
        // The top edge rows land in rows 0 and 1 of the six-row image, which a group leaves alone,
        // so the first store can emit edge and group together.
        for (int c = 0; c < 2; ++c) {
            edgeRows(rowOf(two[c], 0), rowOf(six[c], 0), pairs, two[c].stride[0], 2, six[c].stride[0], 1);
        }
    }
    // A group lies between two source rows. The last band has one group fewer because no row
    // follows its final one; any other band loads row `rows`, one past its own.
    const int groups = rows - (last ? 1 : 0);
    for (int r = 0; r < groups; ++r) {
        load(r + 1);
        for (int c = 0; c < 2; ++c) {
            // The upper row of the group is image row r % 2; a negative stride reaches row 0 from row 1.
            const int stride = r % 2 == 0 ? two[c].stride[0] : -two[c].stride[0];
            rowGroup(rowOf(two[c], r % 2), rowOf(six[c], 0), 0, pairs, stride, six[c].stride[0]);
        }
        if (first && r == 0) {
            store(0, 6, 0);
        } else {
            store(2, 6, 4 * r + 2);
        }
    }
    // With a single source row that is both first and last, the loop above never runs, so the top
    // edge rows are stored here and the bottom ones below fill rows 2 and 3.
    if (first && groups == 0) {
        store(0, 2, 0);
    }
    if (last) {
        for (int c = 0; c < 2; ++c) {
            edgeRows(rowOf(two[c], (rows - 1) % 2), rowOf(six[c], 2), pairs, two[c].stride[0], 2, six[c].stride[0],
                     1);
        }
        store(2, 4, 4 * rows - 2);
    }
    freeImages(images, 4);
    return NOCTURNIX_OK;
}

// ---- resizes ----

int qelResizeYuv420sp(const ZImage* src, ZImage* dst, int rowStart, int rowEnd)
{
    if (src == nullptr || dst == nullptr || src->data[0] == nullptr || src->data[1] == nullptr ||
        dst->data[0] == nullptr || dst->data[1] == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const int W = src->width, H = src->height, w = dst->width, h = dst->height;
    if ((W | H | w | h) & 1) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // The chroma rows are addressed in whole pairs.
    if ((src->stride[1] & 1) != 0 || (dst->stride[1] & 1) != 0) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    const auto* sy = static_cast<const uint8_t*>(src->data[0]);
    const auto* suv = static_cast<const uint8_t*>(src->data[1]);
    auto* dy = static_cast<uint8_t*>(dst->data[0]);
    auto* duv = static_cast<uint8_t*>(dst->data[1]);
    const int ssy = src->stride[0], ssuv = src->stride[1], dsy = dst->stride[0], dsuv = dst->stride[1];
    auto at = [](auto* plane, int row, int stride) { return plane + static_cast<long>(row) * stride; };

    // Both axes must shrink by the same factor. Narrower results than 16 columns, and mixed
    // ratios, drop to the general path at the end.
    if ((H == 4 * h && w >= 16 && W == 4 * w) || (H == 2 * h && w >= 16 && W == 2 * w)) {
        const int r = W / w; // 2 or 4
        // Both planes round the band down in the same way, so adjoining bands neither overlap nor
        // leave gaps. Rows 5 to 9 become luma rows 4 to 8 and chroma rows 2 to 4.
        const int a = rowStart & ~1, b = rowEnd & ~1;
        const int ca = rowStart >> 1, cb = rowEnd >> 1;
        if (a < b) {
            (r == 4 ? qelDownscale4xPlaneU8 : qelDownscale2xPlaneU8)(at(sy, r * a, ssy), at(dy, a, dsy), W,
                                                                     r * (b - a), ssy, dsy);
        }
        if (ca < cb) {
            (r == 4 ? qelDownscale4xPlaneUV : qelDownscale2xPlaneUV)(at(suv, r * ca, ssuv), at(duv, ca, dsuv), W,
                                                                     r * (cb - ca), ssuv, dsuv);
        }
        return NOCTURNIX_OK;
    }
    if (h == 2 * H && W >= 16 && w == 2 * W) {
        // H is even, so h is a multiple of 4 and rounding cannot cut rows off a band that ends at
        // h. Four luma rows are also the smallest step that comes from one whole chroma source
        // row: u = 8 reads luma row 4 and chroma row 2, and addresses chroma output row 4.
        const int u = rowStart & ~3, e = rowEnd & ~3;
        if (u >= e) {
            return NOCTURNIX_OK; // no source row in the band
        }
        const bool first = u == 0, last = e == h;
        qelUpscale2xPlaneU8(at(sy, u / 2, ssy), at(dy, u, dsy), W, (e - u) / 2, ssy, dsy, first, last,
                            qelStreamPlane(h, dsy));
        return qelUpscale2xPlaneUV(at(suv, u / 4, ssuv), at(duv, u / 2, dsuv), W / 2, (e - u) / 4, ssuv, dsuv, first,
                                   e / 2 == h / 2, qelStreamPlane(h / 2, dsuv));
    }
    if (h == 4 * H && W >= 16 && w == 4 * W) {
        // The same reasoning with h a multiple of 8: eight luma rows come from two luma source
        // rows and one chroma source row.
        const int u = rowStart & ~7, e = rowEnd & ~7;
        if (u >= e) {
            return NOCTURNIX_OK;
        }
        const bool first = u == 0, last = e == h;
        qelUpscale4xPlaneU8(at(sy, u / 4, ssy), at(dy, u, dsy), W, (e - u) / 4, ssy, dsy, first, last);
        return qelUpscale4xPlaneUV(at(suv, u / 8, ssuv), at(duv, u / 2, dsuv), W / 2, (e - u) / 8, ssuv, dsuv, first,
                                   e / 2 == h / 2);
    }

    // Any other ratio: the luma through the template (its exact paths exclude 17 and 18), the
    // chroma pairs by nearest neighbour.
    const int luma = qelResizeBilinearU8(src, dst, rowStart & ~1, rowEnd & ~1, 1);
    const ZImage srcView = chromaView(src, 41, 2);
    ZImage dstView = chromaView(dst, 41, 2);
    const int chroma = qelResizeNearestRowsU16(&srcView, &dstView, rowStart >> 1, rowEnd >> 1);
    // Both passes run even if the first one fails. A nonzero value signals failure but need not be
    // a single code, since 3 | 4 gives 7.
    return luma | chroma;
}

int qelResizeYuv420sp16(const ZImage* src, ZImage* dst, int rowStart, int rowEnd)
{
    if (src == nullptr || dst == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if ((src->stride[1] & 3) != 0 || (dst->stride[1] & 3) != 0) {
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    const int luma = qelResizeBilinearU16(src, dst, rowStart, rowEnd, 1);
    // Each pair is two 16-bit samples moved as one 32-bit unit, so U and V stay together; the
    // stride test above ensures that rows start on whole units.
    const ZImage srcView = chromaView(src, 43, 4);
    ZImage dstView = chromaView(dst, 43, 4);
    const int chroma = qelResizeNearestRowsU32(&srcView, &dstView, rowStart >> 1, rowEnd >> 1);
    return luma | chroma;
}
