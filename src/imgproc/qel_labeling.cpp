/*
 * Labels the 8-connected regions of mask pixels that differ from a background value, measures
 * their boxes and areas, and rewrites the mask by region size. A first pass writes provisional
 * labels whose table records link to a parent; a second pass numbers the roots and builds a map
 * from provisional label to region number. The label image keeps its provisional labels, so the
 * filters always go through that map, and they overwrite it with mask values: one labeling serves
 * one filter call, then qelFreeLabelResult. A 3x3 erosion and scalar minimum and maximum kernels
 * complete the code.
 */
#include "imgproc/qel_labeling.h"

#include <algorithm>
#include <cstring>

#include "qelBase/qel_image.h"
#include "threading/core_task_pool.h"
#include "threading/worker_pool.h"

namespace {

constexpr int kMaxSide = 32760;
// Keeps each label and map index within uint16_t.
constexpr int kMaxTableSize = 65535;

// Null pointers and zero counts: checkFilterArguments accepts it as nothing to do, and
// qelFreeLabelResult finds nothing to free in it.
LabelResult emptyResult()
{
    LabelResult r;
    std::memset(&r, 0, sizeof(r));
    return r;
}

inline const uint8_t* maskRowPtr(const ZImage* mask, int y)
{
    return static_cast<const uint8_t*>(mask->data[0]) + static_cast<long long>(y) * mask->stride[0];
}

inline uint16_t* labelRowPtr(const ZImage* labels, int y)
{
    // The stride counts bytes, so the offset is added to a byte pointer before the cast to 16-bit
    // labels.
    return reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(labels->data[0]) +
                                       static_cast<long long>(y) * labels->stride[0]);
}

// The comparison is done in int, so a background value outside 0..255 matches no sample and makes
// each pixel foreground.
inline bool isFg(const uint8_t* row, int x, int bg)
{
    return row[x] != bg;
}

// Opens a record that is its own parent, with a one-pixel box and an area of 1. It does not test
// for space: the caller must make sure that *next is inside the table.
inline void startRegion(LabelRegion* table, int* next, uint16_t* label, int x, int y)
{
    const int l = *next;
    table[l] = LabelRegion{l, x, y, x, y, 1};
    *label = static_cast<uint16_t>(l);
    *next = l + 1;
}

// The pixel takes the parent of its neighbour's label (one step); returns that record.
inline LabelRegion& joinRegion(LabelRegion* table, uint16_t neighbourLabel, uint16_t* label)
{
    // The parent need not be the root yet. Area and box growth may therefore land on an
    // intermediate record, and the second pass folds them into the root.
    const int p = table[neighbourLabel].label;
    *label = static_cast<uint16_t>(p);
    LabelRegion& rec = table[p];
    rec.area += 1;
    return rec;
}

// A parent index is never larger than the record's own, and a root points at itself. Each step
// thus goes to a smaller index, and the walk ends.
inline int findRoot(const LabelRegion* table, int l)
{
    while (table[l].label < l) {
        l = table[l].label;
    }
    return l;
}

// Merging the same box twice changes nothing, so unite and the second pass may both do it. Areas
// are left out because adding them twice would count pixels double.
inline void mergeBox(LabelRegion& into, const LabelRegion& from)
{
    into.minX = std::min(into.minX, from.minX);
    into.minY = std::min(into.minY, from.minY);
    into.maxX = std::max(into.maxX, from.maxX);
    into.maxY = std::max(into.maxY, from.maxY);
}

// Points every record from l up to its root (included) at r.
inline void setPath(LabelRegion* table, int l, int r)
{
    while (true) {
        // The parent is read before it is overwritten, or the rest of the chain would be lost. For
        // the chain 7, 5, 2 and r = 1, all three records end up pointing at 1.
        const int parent = table[l].label;
        table[l].label = r;
        if (parent >= l) {
            break;
        }
        l = parent;
    }
}

// Joins the trees of two labels under the smaller root, which keeps parents at or below their
// children. If a = 6 has root 2 and b = 5 has root 3, the paths of both now point at 2 and the box
// of 3 is merged into 2. The area of 3 stays in its own record until the second pass. Equal labels
// are allowed and only shorten the path.
int unite(LabelRegion* table, int a, int b)
{
    const int rootB = findRoot(table, b);
    int r = rootB;
    if (a != b) {
        const int rootA = findRoot(table, a);
        r = std::min(rootA, rootB);
        setPath(table, a, r);
        if (rootA != r) {
            mergeBox(table[r], table[rootA]);
        }
    }
    setPath(table, b, r);
    if (rootB != r) {
        mergeBox(table[r], table[rootB]);
    }
    return r;
}

// 8 mask bytes as one word: all equal to bg, or none equal to bg.
inline bool blockAllBackground(const uint8_t* p, int bg)
{
    // Such a background equals no byte, so a block is never all background; blockAllForeground
    // answers true for the same reason. Without the test the multiplication below would not give a
    // repeated byte.
    if (bg < 0 || bg > 255) {
        return false;
    }
    uint64_t v;
    std::memcpy(&v, p, 8);
    // The multiplication copies the background byte into all eight positions: 255 gives eight
    // bytes of 0xFF.
    return v == 0x0101010101010101ull * static_cast<uint64_t>(bg);
}

inline bool blockAllForeground(const uint8_t* p, int bg)
{
    if (bg < 0 || bg > 255) {
        return true;
    }
    uint64_t v;
    std::memcpy(&v, p, 8);
    // Bytes equal to the background become zero, so the question turns into whether the word
    // contains a zero byte.
    v ^= 0x0101010101010101ull * static_cast<uint64_t>(bg);
    // No zero byte in v.
    return ((v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull) == 0;
}

void poolFree(qelMemPool* pool, void* p)
{
    if (p != nullptr) {
        qelMemPoolFree(pool, p);
    }
}

// Strides are in bytes and must cover the width, which also rejects negative strides. The product
// is formed in 64 bits.
bool imageHasPlane(const ZImage* image, int bytesPerSample)
{
    return image != nullptr && image->data[0] != nullptr && image->width >= 1 && image->width <= kMaxSide &&
           image->height >= 1 && image->height <= kMaxSide &&
           static_cast<long long>(image->stride[0]) >= static_cast<long long>(image->width) * bytesPerSample;
}

// The label image must cover the mask.
bool labelImageCoversMask(const ZImage* mask, const ZImage* labels)
{
    return imageHasPlane(mask, 1) && imageHasPlane(labels, 2) && labels->width >= mask->width &&
           labels->height >= mask->height &&
           static_cast<long long>(labels->stride[0]) >= 2LL * mask->width;
}

// Rows of large images go to the shared worker pool in bands (each row is written from its own
// labels only, so the split changes nothing); small ones stay on the calling thread.
template <typename RowsJob>
void forRowBands(int width, int height, RowsJob job)
{
    const long long pixels = static_cast<long long>(width) * height;
    // Below 262144 pixels the work stays in one band. A 1024 x 512 image gives 8 bands and a 1920
    // x 1080 image 16. The upper limit must not exceed the size of bandTop in
    // checkFilterArguments, which is indexed by band.
    const int bands = pixels < (1 << 18) ? 1 : std::clamp(height / 64, 1, 16);
    if (bands == 1) {
        job(0, 0, height);
        return;
    }
    parallelForFunction(static_cast<size_t>(bands), 1, [&](size_t, size_t start, size_t count) {
        for (size_t b = start; b < start + count; ++b) {
            // Multiplying before dividing makes one band end exactly where the next begins: 1000
            // rows in 15 bands start with 0..66 and 66..133, the end excluded.
            job(static_cast<int>(b), static_cast<int>(static_cast<long long>(b) * height / bands),
                static_cast<int>(static_cast<long long>(b + 1) * height / bands));
        }
    });
}

// The checks every filter applies before it writes: the images, a result that is whole, map
// entries that name regions, and labels within the map.
int checkFilterArguments(const ZImage* mask, const ZImage* labels, const LabelResult* result)
{
    if (result == nullptr || !labelImageCoversMask(mask, labels)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const int n = result->regionCount;
    const int size = result->labelMapSize;
    // The empty result (every field zero) is what a failed or overflowing labeling returns: no
    // regions, so the filters leave the mask as it is.
    if (n == 0 && size == 0 && result->labelMap == nullptr && result->regions == nullptr) {
        return NOCTURNIX_OK;
    }
    // A labeling that found no regions still has a map, with the single entry for label 0, hence
    // the size of exactly 1 when n is 0.
    if (n < 0 || size < 1 || size > kMaxTableSize || result->labelMap == nullptr ||
        (n > 0 && result->regions == nullptr) || (n == 0 && size != 1)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (n == 0) {
        return NOCTURNIX_OK;
    }
    // The filters read regions[map[k] - 1], so each entry must lie in 1..n. Entry 0 stands for the
    // background and is skipped.
    for (int k = 1; k < size; ++k) {
        const int j = result->labelMap[k];
        if (j < 1 || j > n) {
            return NOCTURNIX_ERR_ARGUMENT;
        }
    }
    // One slot per band lets the threads record their largest label without sharing a variable.
    // Unused slots stay 0 and pass the test below.
    uint16_t bandTop[16] = {};
    forRowBands(mask->width, mask->height, [&](int band, int rowStart, int rowEnd) {
        uint16_t top = 0;
        for (int y = rowStart; y < rowEnd; ++y) {
            const uint16_t* lr = labelRowPtr(labels, y);
            for (int x = 0; x < mask->width; ++x) {
                top = std::max(top, lr[x]);
            }
        }
        bandTop[band] = top;
    });
    for (uint16_t top : bandTop) {
        // Labels index the map directly in writeMaskRows, so the largest must be below its size.
        // The scan comes before the first write, so a rejected call leaves both mask and map
        // unchanged.
        if (top >= size) {
            return NOCTURNIX_ERR_ARGUMENT;
        }
    }
    return NOCTURNIX_OK;
}

// Eight labels that are all equal to the first.
inline bool sameLabels8(const uint16_t* l)
{
    uint64_t a, b;
    std::memcpy(&a, l, 8);
    std::memcpy(&b, l + 4, 8);
    // Repeats the first label in four 16-bit lanes, for example 0x0003000300030003 for label 3,
    // and compares it with both halves.
    const uint64_t pattern = 0x0001000100010001ull * l[0];
    return a == pattern && b == pattern;
}

// Replaces each mask sample in rows rowStart to rowEnd - 1 by the map entry of its label. Only the
// low byte of an entry is stored, so 300 would be written as 44. By now the map must hold mask
// values, not region numbers.
void writeMaskRows(ZImage* mask, const ZImage* labels, const uint16_t* map, int rowStart, int rowEnd)
{
    const int w = mask->width;
    for (int y = rowStart; y < rowEnd; ++y) {
        auto* m = static_cast<uint8_t*>(mask->data[0]) + static_cast<long long>(y) * mask->stride[0];
        const uint16_t* l = labelRowPtr(labels, y);
        int x = 0;
        for (; x + 8 <= w; x += 8) {
            if (sameLabels8(l + x)) {
                // Background and large regions come in long runs of one label.
                std::memset(m + x, static_cast<uint8_t>(map[l[x]]), 8);
                continue;
            }
            for (int i = 0; i < 8; ++i) {
                m[x + i] = static_cast<uint8_t>(map[l[x + i]]);
            }
        }
        for (; x < w; ++x) {
            m[x] = static_cast<uint8_t>(map[l[x]]);
        }
    }
}

void writeMaskRowsBanded(ZImage* mask, const ZImage* labels, const uint16_t* map)
{
    forRowBands(mask->width, mask->height,
                [&](int, int rowStart, int rowEnd) { writeMaskRows(mask, labels, map, rowStart, rowEnd); });
}

} // namespace

// Labels one foreground pixel from its four already labeled neighbours: left, upper left, above
// and upper right. The caller guarantees that the pixel is foreground, that y is at least 1, that
// x has a neighbour on both sides and that the table has room for one more record.
void qelLabelInteriorPixel(const uint8_t* maskRow, const uint8_t* maskPrev, uint16_t* labelRow,
                           const uint16_t* labelPrev, int backgroundValue, LabelRegion* table, int* nextLabel, int x,
                           int y)
{
    const int bg = backgroundValue;
    uint16_t* out = &labelRow[x];
    // The pixel above touches the other three neighbours, so those that are foreground already
    // belong to its region and no union is needed. Its column is in the box already, leaving only
    // maxY to grow.
    if (isFg(maskPrev, x, bg)) {
        LabelRegion& rec = joinRegion(table, labelPrev[x], out);
        rec.maxY = std::max(rec.maxY, y);
        return;
    }
    const bool ur = isFg(maskPrev, x + 1, bg);
    const bool ul = isFg(maskPrev, x - 1, bg);
    const bool left = isFg(maskRow, x - 1, bg);
    // With background above, the upper right pixel may belong to a different region than the left
    // side, so this is the one case that needs a union. Upper left and left touch each other, so
    // either of them can stand for that side.
    if (ur && (ul || left)) {
        const int a = ul ? labelPrev[x - 1] : labelRow[x - 1];
        const int r = unite(table, a, labelPrev[x + 1]);
        *out = static_cast<uint16_t>(r);
        LabelRegion& rec = table[r];
        rec.maxX = std::max(rec.maxX, x);
        rec.maxY = std::max(rec.maxY, y);
        rec.area += 1;
        return;
    }
    // Only the upper right pixel is set, so the region may now extend further left than before,
    // hence minX.
    if (ur) {
        LabelRegion& rec = joinRegion(table, labelPrev[x + 1], out);
        rec.minX = std::min(rec.minX, x);
        rec.maxY = std::max(rec.maxY, y);
        return;
    }
    if (ul) {
        LabelRegion& rec = joinRegion(table, labelPrev[x - 1], out);
        rec.maxX = std::max(rec.maxX, x);
        rec.maxY = std::max(rec.maxY, y);
        return;
    }
    // The left pixel is in the same row, so maxY already covers y and only maxX can grow.
    if (left) {
        LabelRegion& rec = joinRegion(table, labelRow[x - 1], out);
        rec.maxX = std::max(rec.maxX, x);
        return;
    }
    startRegion(table, nextLabel, out, x, y);
}

LabelResult qelLabelRegions(const ZImage* mask, int backgroundValue, ZImage* labelImage)
{
    return qelLabelRegionsWithPool(nullptr, mask, backgroundValue, labelImage);
}

// Returns regions numbered from 1 and a map from provisional labels to those numbers, both
// allocated from pool and owned by the result. Invalid images, a failed allocation or too many
// provisional labels give the empty result, and the label image may then be partly written.
LabelResult qelLabelRegionsWithPool(qelMemPool* pool, const ZImage* mask, int backgroundValue, ZImage* labelImage)
{
    if (!labelImageCoversMask(mask, labelImage)) {
        return emptyResult();
    }
    const int w = mask->width;
    const int h = mask->height;
    const int bg = backgroundValue;
    const long long pixels = static_cast<long long>(w) * h;
    // One record per eight pixels, up to the 16-bit limit, which is reached at 8 x 65535 = 524280
    // pixels. A 100 x 50 mask gets 625 records, and one of fewer than eight pixels gets none.
    const int tableSize = pixels >= 524280 ? kMaxTableSize : static_cast<int>(pixels / 8);
    if (tableSize < 1) {
        return emptyResult();
    }
    auto* table = static_cast<LabelRegion*>(
        qelMemPoolAlloc(pool, static_cast<int>(static_cast<long long>(tableSize) * sizeof(LabelRegion))));
    if (table == nullptr) {
        return emptyResult();
    }
    auto overflow = [&]() {
        qelMemPoolFree(pool, table);
        return emptyResult();
    };

    // Clears the whole label image, even where it is larger than the mask. The scans below write
    // foreground labels only and rely on background already being 0.
    forRowBands(labelImage->width, labelImage->height, [&](int, int rowStart, int rowEnd) {
        for (int y = rowStart; y < rowEnd; ++y) {
            std::memset(labelRowPtr(labelImage, y), 0, static_cast<size_t>(labelImage->width) * 2);
        }
    });
    // Label 0 is kept for the background.
    int next = 1;

    // Row 0.
    {
        const uint8_t* m = maskRowPtr(mask, 0);
        uint16_t* l = labelRowPtr(labelImage, 0);
        for (int x = 0; x < w; ++x) {
            if (!isFg(m, x, bg)) {
                continue;
            }
            // Row 0 has only a left neighbour, so a run of foreground starts one region and the
            // rest of the run joins it.
            if (x == 0 || !isFg(m, x - 1, bg)) {
                if (next + 1 >= tableSize) {
                    return overflow();
                }
                startRegion(table, &next, &l[x], x, 0);
            } else {
                LabelRegion& rec = joinRegion(table, l[x - 1], &l[x]);
                rec.maxX = std::max(rec.maxX, x);
            }
        }
    }
    // Column 0 of every further row.
    for (int y = 1; y < h; ++y) {
        const uint8_t* m = maskRowPtr(mask, y);
        if (!isFg(m, 0, bg)) {
            continue;
        }
        uint16_t* l = labelRowPtr(labelImage, y);
        // This pass handles column 0 down the whole image before the interiors, so only the pixel
        // above is known. The link to the upper right pixel is made later, once that row has its
        // labels.
        if (isFg(maskRowPtr(mask, y - 1), 0, bg)) {
            LabelRegion& rec = joinRegion(table, labelRowPtr(labelImage, y - 1)[0], &l[0]);
            rec.maxY = std::max(rec.maxY, y);
        } else {
            if (next + 1 >= tableSize) {
                return overflow();
            }
            startRegion(table, &next, &l[0], 0, y);
        }
    }
    // Every further row: the diagonal at column 0, the interior, the last column.
    for (int y = 1; y < h; ++y) {
        // Keeps room for the new regions of one row (at most one per two pixels).
        if (next > tableSize - w) {
            return overflow();
        }
        const uint8_t* m = maskRowPtr(mask, y);
        const uint8_t* mp = maskRowPtr(mask, y - 1);
        uint16_t* l = labelRowPtr(labelImage, y);
        const uint16_t* lp = labelRowPtr(labelImage, y - 1);
        // With a single column, the pass over column 0 has already labeled everything.
        if (w < 2) {
            continue;
        }
        // Makes up the diagonal link that the column pass could not see: both pixels have labels
        // by now, possibly from different regions. If they already share one, unite changes no
        // region.
        if (isFg(m, 0, bg) && isFg(mp, 1, bg)) {
            unite(table, l[0], lp[1]);
        }
        const int interiorEnd = w - 1; // exclusive
        int x = 1;
        while (x < interiorEnd) {
            // Background needs no work since the label image was cleared. The block must end
            // before the last column, which is handled separately.
            if (x + 8 <= interiorEnd && blockAllBackground(m + x, bg)) {
                x += 8;
                continue;
            }
            if (isFg(m, x, bg) && isFg(mp, x, bg)) {
                // Whole blocks of eight from x that are foreground in both rows: all but the
                // last are joined to the region above at once.
                int blocks = 0;
                while (x + 8 * (blocks + 1) <= interiorEnd && blockAllForeground(m + x + 8 * blocks, bg) &&
                       blockAllForeground(mp + x + 8 * blocks, bg)) {
                    ++blocks;
                }
                if (blocks >= 2) {
                    // The pixels above form one unbroken run and so belong to one region, though
                    // their labels may still differ. The whole area can therefore be credited to
                    // the parent of the first one, and the second pass carries it to the root.
                    const int root = table[lp[x]].label;
                    for (int b = 0; b < blocks - 1; ++b) {
                        const int bx = x + 8 * b;
                        // Looked up again for each block, because the provisional label above can
                        // change along the run. One label for all eight pixels is enough, as the
                        // labels above them belong to the same region.
                        const auto parent = static_cast<uint16_t>(table[lp[bx]].label);
                        for (int i = 0; i < 8; ++i) {
                            l[bx + i] = parent;
                        }
                    }
                    LabelRegion& rec = table[root];
                    rec.maxY = std::max(rec.maxY, y);
                    // With three blocks found, 16 pixels are added here and the remaining 8 go
                    // through the pixel loop, which counts its own.
                    rec.area += 8 * (blocks - 1);
                    x += 8 * (blocks - 1);
                }
            }
            // At most eight pixels are done singly before the block tests are tried again.
            const int stop = std::min(interiorEnd, x + 8);
            for (; x < stop; ++x) {
                if (isFg(m, x, bg)) {
                    qelLabelInteriorPixel(m, mp, l, lp, bg, table, &next, x, y);
                }
            }
        }
        const int xl = w - 1;
        if (isFg(m, xl, bg)) {
            // The last column has no upper right neighbour, so no two separate regions can meet
            // here and joining the first foreground neighbour is enough.
            if (isFg(mp, xl, bg)) {
                LabelRegion& rec = joinRegion(table, lp[xl], &l[xl]);
                rec.maxY = std::max(rec.maxY, y);
            } else if (isFg(mp, xl - 1, bg)) {
                LabelRegion& rec = joinRegion(table, lp[xl - 1], &l[xl]);
                rec.maxX = std::max(rec.maxX, xl);
                rec.maxY = std::max(rec.maxY, y);
            } else if (isFg(m, xl - 1, bg)) {
                LabelRegion& rec = joinRegion(table, l[xl - 1], &l[xl]);
                rec.maxX = std::max(rec.maxX, xl);
            } else {
                startRegion(table, &next, &l[xl], xl, y);
            }
        }
        if (next > tableSize - w) {
            return overflow();
        }
    }

    // Second pass: resolve every label to its root and number the roots.
    if (next > tableSize) {
        return overflow();
    }
    // One lookup is enough because parents have smaller indices and are resolved first. For the
    // chain 7, 5, 2, record 5 already points at 2 when 7 reads it.
    for (int k = 1; k < next; ++k) {
        table[k].label = table[table[k].label].label;
    }
    auto* map = static_cast<uint16_t*>(qelMemPoolAlloc(pool, next * 2));
    auto* order = static_cast<uint16_t*>(qelMemPoolAlloc(pool, next * 2));
    // One of the two allocations may have succeeded, so both go through the null-checking free,
    // and overflow then releases the table.
    if (map == nullptr || order == nullptr) {
        poolFree(pool, map);
        poolFree(pool, order);
        return overflow();
    }
    map[0] = 0;
    int n = 0;
    for (int k = 1; k < next; ++k) {
        LabelRegion& rec = table[k];
        // Roots come before their members in ascending order, so a root's label has already been
        // replaced by its region number when a member reads it. With labels 1, 2, 3 and 3 joined
        // to 1, the map becomes 0, 1, 2, 1 and order holds 1, 2.
        if (rec.label == k) {
            rec.label = n + 1;
            map[k] = static_cast<uint16_t>(n + 1);
            order[n] = static_cast<uint16_t>(k);
            ++n;
        } else {
            LabelRegion& root = table[rec.label];
            rec.label = root.label;
            map[k] = static_cast<uint16_t>(root.label);
            mergeBox(root, rec);
            // Collects the pixels counted on intermediate records and on roots that lost a union.
            // Each record is folded once, so no pixel is counted twice.
            root.area += rec.area;
            rec.area = 0;
        }
    }
    LabelRegion* regions = nullptr;
    if (n > 0) {
        regions = static_cast<LabelRegion*>(
            qelMemPoolAlloc(pool, static_cast<int>(static_cast<long long>(n) * sizeof(LabelRegion))));
        if (regions == nullptr) {
            qelMemPoolFree(pool, map);
            qelMemPoolFree(pool, order);
            return overflow();
        }
        // Packs the roots so that regions[j] describes region number j + 1, which is why the
        // filters subtract 1 from a map entry. The table can be freed only after this copy.
        for (int j = 0; j < n; ++j) {
            regions[j] = table[order[j]];
        }
    }
    qelMemPoolFree(pool, order);
    qelMemPoolFree(pool, table);
    LabelResult result;
    result.regions = regions;
    result.regionCount = n;
    result.labelMap = map;
    result.labelMapSize = next;
    // Remembered so that qelFreeLabelResult returns the arrays to the pool they came from.
    result.pool = pool;
    return result;
}

// Writes largeValue for regions above the area threshold and smallValue for the others, including
// those exactly at it. Background pixels get largeValue too. Without regions the mask is left
// untouched.
int qelRelabelRegionsByArea(ZImage* mask, int largeValue, int smallValue, const ZImage* labelImage, int areaThreshold,
                            LabelResult* result)
{
    const int status = checkFilterArguments(mask, labelImage, result);
    if (status != 0) {
        return status;
    }
    const int n = result->regionCount;
    uint16_t* map = result->labelMap;
    for (int k = 1; k < result->labelMapSize; ++k) {
        const bool large = result->regions[map[k] - 1].area > areaThreshold;
        // Overwrites the region number just read, so the result cannot be passed to a second
        // filter afterwards.
        map[k] = static_cast<uint16_t>(large ? largeValue : smallValue);
    }
    if (n == 0) {
        return NOCTURNIX_OK;
    }
    map[0] = static_cast<uint16_t>(largeValue);
    writeMaskRowsBanded(mask, labelImage, map);
    return NOCTURNIX_OK;
}

int qelRemoveSmallRegions(ZImage* mask, int removedValue, int keptValue, const ZImage* labelImage, int areaThreshold,
                          LabelResult result)
{
    // The null task pool selects the banded writer, and the final 1 judges regions at the border
    // like the rest. The result is a copy of the struct, but its map is still the caller's and is
    // overwritten.
    return qelApplyRegionFilter(nullptr, mask, removedValue, keptValue, labelImage, areaThreshold, &result, 1);
}

int qelRegionFilterRowsTask(ZImage* mask, const ZImage* labelImage, const uint16_t* labelMap, int rowStart,
                            int rowEnd)
{
    writeMaskRows(mask, labelImage, labelMap, rowStart, rowEnd);
    return NOCTURNIX_OK;
}

// Writes removedValue for the background and for regions with an area below the threshold, and
// keptValue for the others; an area equal to the threshold is kept. The map is finished before the
// rows are written, so the row tasks only read it.
int qelApplyRegionFilter(CoreTaskPool* taskPool, ZImage* mask, int removedValue, int keptValue,
                         const ZImage* labelImage, int areaThreshold, LabelResult* result, int borderFlag)
{
    const int status = checkFilterArguments(mask, labelImage, result);
    if (status != 0) {
        return status;
    }
    const int w = mask->width;
    const int h = mask->height;
    const int n = result->regionCount;
    uint16_t* map = result->labelMap;
    for (int k = 1; k < result->labelMapSize; ++k) {
        const LabelRegion& reg = result->regions[map[k] - 1];
        bool judged = true;
        if (borderFlag == 0) {
            // With borderFlag 0, a region that touches the image edge is kept whatever its area.
            // For a width of 100 that means minX = 0 or maxX = 99, and likewise for rows.
            judged = reg.minX >= 1 && reg.minY >= 1 && reg.maxX < w - 1 && reg.maxY < h - 1;
        }
        const bool removed = judged && reg.area < areaThreshold;
        map[k] = static_cast<uint16_t>(removed ? removedValue : keptValue);
    }
    if (n == 0) {
        return NOCTURNIX_OK;
    }
    map[0] = static_cast<uint16_t>(removedValue);
    if (taskPool == nullptr) {
        writeMaskRowsBanded(mask, labelImage, map);
        return NOCTURNIX_OK;
    }
    // Task i writes rows [i * h / n, (i + 1) * h / n); the pool ORs, logs and returns the codes
    // (5 when the tasks cannot be queued).
    const int workers = taskPool->threadCount();
    const uint16_t* constMap = map;
    return taskPool->runPerWorker([=](int i) {
        const int rowStart = static_cast<int>(static_cast<long long>(i) * h / workers);
        const int rowEnd = static_cast<int>(static_cast<long long>(i + 1) * h / workers);
        return qelRegionFilterRowsTask(mask, labelImage, constMap, rowStart, rowEnd);
    });
}

// Releases the map and the regions but not the struct itself. Clearing the fields makes a second
// call on the same struct free nothing.
int qelFreeLabelResult(LabelResult* result)
{
    if (result == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    poolFree(result->pool, result->labelMap);
    poolFree(result->pool, result->regions);
    std::memset(result, 0, sizeof(*result));
    return NOCTURNIX_OK;
}

// Takes the minimum over a 3x3 window as a horizontal minimum of three followed by a vertical one.
// Returns -1 for missing images, planes or scratch memory and -2 for sizes or strides that do not
// fit; the -1 cases are tested first.
int qelErode3x3(const ZImage* src, ZImage* dst)
{
    if (src == nullptr || dst == nullptr) {
        return -1;
    }
    const int w = src->width;
    const int h = src->height;
    const long long pixels = static_cast<long long>(w) * h;
    auto* scratch = static_cast<uint8_t*>(
        w > 0 && h > 0 && pixels <= 0x7fffffffLL ? qelMemAlloc(static_cast<int>(pixels)) : nullptr);
    int status = 0;
    if (src->data[0] == nullptr || dst->data[0] == nullptr || scratch == nullptr) {
        status = -1;
    } else if (w < 2 || h < 2 || dst->width != w || dst->height != h || src->stride[0] < w || dst->stride[0] < w) {
        status = -2;
    }
    if (status != 0) {
        qelMemFree(scratch);
        return status;
    }
    const auto* s = static_cast<const uint8_t*>(src->data[0]);
    auto* d = static_cast<uint8_t*>(dst->data[0]);
    const long long ss = src->stride[0];
    const long long ds = dst->stride[0];

    // Row pass into the scratch.
    const auto across = qelPickMinAcrossRowU8().get();
    const auto down = qelPickMinRowsU8().get();
    for (int y = 0; y < h; ++y) {
        // Radius 1 covers the pixel and its left and right neighbours. The scratch rows are packed
        // at w bytes, without the source's stride.
        across(s + y * ss, scratch + static_cast<long long>(y) * w, w, 1);
    }
    // Column pass from the scratch only, so src and dst may be one image.
    for (int y = 0; y < h; ++y) {
        const uint8_t* mid = scratch + static_cast<long long>(y) * w;
        // At the top and bottom the missing row is replaced by the middle one. Repeating a value
        // does not change a minimum, so the window is in effect cut off at the edge.
        const uint8_t* rows[3] = {y > 0 ? mid - w : mid, mid, y < h - 1 ? mid + w : mid};
        down(rows, 3, d + y * ds, w);
    }
    qelMemFree(scratch);
    return NOCTURNIX_OK;
}

namespace {

template <bool kMax>
inline uint8_t pick(uint8_t a, uint8_t b)
{
    return kMax ? std::max(a, b) : std::min(a, b);
}

// Starts from rows[0], so count must be at least 1. With a count of 1 the row is simply copied.
template <bool kMax>
void extremeRows(const uint8_t* const* rows, int count, uint8_t* out, int width)
{
    for (int x = 0; x < width; ++x) {
        uint8_t v = rows[0][x];
        for (int k = 1; k < count; ++k) {
            v = pick<kMax>(v, rows[k][x]);
        }
        out[x] = v;
    }
}

// The window is cut off at the row ends: with radius 1, the samples 5, 3, 9 give minima 3, 3, 3
// and maxima 5, 9, 9. The output must not overlap the input, because later windows still read
// samples to the left of x.
template <bool kMax>
void extremeAcross(const uint8_t* in, uint8_t* out, int width, int radius)
{
    for (int x = 0; x < width; ++x) {
        const int lo = std::max(0, x - radius);
        const int hi = std::min(width - 1, x + radius);
        uint8_t v = in[lo];
        for (int k = lo + 1; k <= hi; ++k) {
            v = pick<kMax>(v, in[k]);
        }
        out[x] = v;
    }
}

} // namespace

void qelMinRowsU8(const uint8_t* const* rows, int count, uint8_t* out, int width)
{
    extremeRows<false>(rows, count, out, width);
}

void qelMaxRowsU8(const uint8_t* const* rows, int count, uint8_t* out, int width)
{
    extremeRows<true>(rows, count, out, width);
}

void qelMinAcrossRowU8(const uint8_t* in, uint8_t* out, int width, int radius)
{
    extremeAcross<false>(in, out, width, radius);
}

void qelMaxAcrossRowU8(const uint8_t* in, uint8_t* out, int width, int radius)
{
    extremeAcross<true>(in, out, width, radius);
}
