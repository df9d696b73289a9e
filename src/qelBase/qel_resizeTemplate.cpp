#include "qelBase/qel_resizeTemplate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "hwy/cache_control.h"
#include "nocturnix/nocturnix_status.h"
#include "qelLog/qel_log.h"
#include "qelBase/qel_resize_bilinear.h"
#include "qelBase/qel_resize_exact.h"
#include "qelBase/qel_resize_exact32.h"
#include "qelBase/qel_mem_static.h"
#include "qelBase/qel_resize_rows.h"

namespace {

// Marks an empty cache slot. Source row numbers are compared as 16-bit values, so they must stay
// below it.
constexpr uint16_t kNoRow = 0xFFFF;

// Per element type: the row buffer element.
template <typename T>
struct Instance;
template <>
struct Instance<uint8_t> {
    using Buf = uint16_t;
};
template <>
struct Instance<int16_t> {
    using Buf = int32_t;
};
template <>
struct Instance<uint16_t> {
    using Buf = uint32_t;
};
template <>
struct Instance<int32_t> {
    using Buf = int64_t;
};
template <>
struct Instance<uint32_t> {
    using Buf = uint64_t;
};

// Splits the enlargement code at compile time: 32-bit types go straight to their own kernels,
// which take any channel count as an argument.
template <typename T>
constexpr bool kIs32 = sizeof(T) == 4;

// These two formats are kept away from the exact-ratio kernels. createContext and runContext must
// both ask this, or a context could arrive at the generic path without its tables.
bool isSemiPlanar8(uint32_t format)
{
    return format == 17 || format == 18;
}

// The four exact ratios of the template.
struct Ratio {
    bool down2;
    bool down4;
    bool up2;
    bool up4;
};

// Both axes must have the same factor, and the source must be wide enough. 1920 x 1080 to 960 x
// 540 sets down2; 14 x 8 to 7 x 4 sets nothing because 14 < 16 and takes the generic path. For
// positive sizes at most one flag is set.
Ratio exactRatio(int sw, int sh, int dw, int dh)
{
    Ratio r;
    r.down2 = sh == 2 * dh && sw == 2 * dw && sw >= 16;
    r.down4 = sh == 4 * dh && sw == 4 * dw && sw >= 16;
    r.up2 = dh == 2 * sh && dw == 2 * sw && sw >= 8;
    r.up4 = dh == 4 * sh && dw == 4 * sw && sw >= 8;
    return r;
}

// Generic-path geometry of destination row y: source rows y0, y1 and the weight of y1.
struct RowPos {
    int y0;
    int y1;
    int wy;
};

RowPos rowPosition(int y, float scale, int srcHeight)
{
    // Maps pixel centres: row y covers the source position (y + 0.5) x scale - 0.5. With scale 1.5
    // and 6 source rows, y = 1 gives p = 2.25 and fy = 1.75, so y0 = 1, y1 = 2 and wy = 0.75 x 256
    // = 192.
    const float p = (static_cast<float>(y) + 0.5f) * scale;
    const float fy = p - 0.5f;
    const float last = static_cast<float>(srcHeight - 1);
    RowPos r;
    r.y0 = static_cast<int>(std::fmin(std::fmax(fy, 0.0f), last));
    // p + 0.5 is fy + 1, so y1 is the row after y0 except at the borders, where both clamp to the
    // same row.
    r.y1 = static_cast<int>(std::fmin(std::fmax(p + 0.5f, 0.0f), last));
    // At the top fy can be negative: scale 0.5 and y = 0 give fy = -0.25, y0 = y1 = 0 and a weight
    // of 64. fabs keeps the weight positive, and its value hardly matters when both rows are the
    // same.
    r.wy = static_cast<int>(std::fabs(fy - static_cast<float>(r.y0)) * 256.0f);
    return r;
}

// Per element type: the row kernels of the generic path, picked once per band.
template <typename T>
struct Rows;
template <>
struct Rows<uint8_t> {
    static auto interp() { return qelPickInterpRowHorzU8().get(); }
    static auto blend(bool stream = false)
    {
        return (stream ? qelPickBlendRowsStreamU8() : qelPickBlendRowsU8()).get();
    }
};
template <>
struct Rows<int16_t> {
    static auto interp() { return qelPickInterpRowHorzS16().get(); }
    static auto blend() { return qelPickBlendRowsS16().get(); }
};
template <>
struct Rows<uint16_t> {
    static auto interp() { return qelPickInterpRowHorzU16().get(); }
    static auto blend(bool stream = false)
    {
        return (stream ? qelPickBlendRowsStreamU16() : qelPickBlendRowsU16()).get();
    }
};
template <>
struct Rows<int32_t> {
    static auto interp() { return qelPickInterpRowHorzS32().get(); }
    static auto interpRows() { return qelPickInterpRowsHorzS32().get(); }
    static auto interpBlend() { return qelPickInterpBlendRowS32C4().get(); }
    static auto blend(bool stream = false)
    {
        return (stream ? qelPickBlendRowsStreamS32() : qelPickBlendRowsS32()).get();
    }
};
template <>
struct Rows<uint32_t> {
    static auto interp() { return qelPickInterpRowHorzU32().get(); }
    static auto interpRows() { return qelPickInterpRowsHorzU32().get(); }
    static auto interpBlend() { return qelPickInterpBlendRowU32C4().get(); }
    static auto blend(bool stream = false)
    {
        return (stream ? qelPickBlendRowsStreamU32() : qelPickBlendRowsU32()).get();
    }
};

template <typename T>
qelResizeContext* createContext(qelMemPool* pool, int srcWidth, int srcHeight, int srcStrideBytes, int dstWidth,
                                int dstHeight, int dstStrideBytes, uint32_t format, int channels, int forceTables)
{
    using Buf = typename Instance<T>::Buf;
    auto* ctx = static_cast<qelResizeContext*>(qelMemPoolAlloc(pool, static_cast<int>(sizeof(qelResizeContext))));
    if (ctx == nullptr) {
        return nullptr;
    }
    std::memset(ctx, 0, sizeof(*ctx));
    ctx->pool = pool;
    ctx->srcWidth = srcWidth;
    ctx->srcHeight = srcHeight;
    ctx->srcStride = srcStrideBytes / static_cast<int>(sizeof(T));
    ctx->dstWidth = dstWidth;
    ctx->dstHeight = dstHeight;
    ctx->dstStride = dstStrideBytes / static_cast<int>(sizeof(T));
    ctx->format = format;
    ctx->channels = channels;
    ctx->scaleY = static_cast<float>(srcHeight) / static_cast<float>(dstHeight);

    if (forceTables == 0) {
        const bool equal = srcWidth == dstWidth && srcHeight == dstHeight;
        const Ratio r = exactRatio(srcWidth, srcHeight, dstWidth, dstHeight);
        if (equal || ((r.down2 || r.down4 || r.up2 || r.up4) && !isSemiPlanar8(format))) {
            return ctx;
        }
    }

    ctx->tableBlock = qelBuildLinearResizeTable(pool, srcWidth, dstWidth);
    if (ctx->tableBlock == nullptr) {
        QEL_LOG_PTR(ctx->tableBlock);
        qelReleaseResizeContext(ctx);
        return nullptr;
    }
    ctx->weightTable = ctx->tableBlock;
    ctx->x0Table = ctx->tableBlock + dstWidth;
    ctx->x1Table = ctx->tableBlock + 2 * dstWidth;
    // 32-bit rows: one line more, for genericRows to start each row at a chosen offset in its line.
    const long rowBytes = static_cast<long>(dstWidth) * channels * static_cast<long>(sizeof(Buf));
    const long rowSpan = rowBytes > 0 && kIs32<T> ? rowBytes + 64 : rowBytes;
    const int rowAlloc = rowSpan > 0x7FFFFFFFL ? 0 : static_cast<int>(rowSpan);
    ctx->rowBuf0 = qelMemPoolAlloc(pool, rowAlloc);
    if (ctx->rowBuf0 == nullptr) {
        QEL_LOG_PTR(ctx->rowBuf0);
        qelReleaseResizeContext(ctx);
        return nullptr;
    }
    ctx->rowBuf1 = qelMemPoolAlloc(pool, rowAlloc);
    if (ctx->rowBuf1 == nullptr) {
        QEL_LOG_PTR(ctx->rowBuf1);
        qelReleaseResizeContext(ctx);
        return nullptr;
    }
    ctx->row0 = ctx->rowBuf0;
    ctx->row1 = ctx->rowBuf1;
    ctx->cachedY0 = kNoRow;
    ctx->cachedY1 = kNoRow;
    return ctx;
}

// One- and three-channel 8-bit reductions of at least 2 in height use each source row for one
// destination row only, so the cache saves nothing: each destination row blends its two source
// rows first and then interpolates once across. The same integer sums: the horizontal pass keeps
// (256 - w) a + w b exactly (at most 255 x 256, so its 16-bit store loses nothing) and the blend
// takes (256 - wy) h0 + wy h1; blending the rows first to (256 - wy) r0 + wy r1 (exact in 16 bits
// too) and taking (256 - w) v0 + w v1 expands to the same polynomial in the four samples, with
// no wrap anywhere (below 2^24), so the rounded bytes are the same. Returns false, having written
// nothing, when its source-width buffer cannot be had; the cached path then runs.
bool verticalFirstRowsU8(qelResizeContext* ctx, const uint8_t* src, uint8_t* dst, int rowStart, int rowEnd)
{
    const int ch = ctx->channels;
    const long values = static_cast<long>(ctx->srcWidth) * ch;
    const long bytes = values * static_cast<long>(sizeof(uint16_t));
    auto* blended =
        static_cast<uint16_t*>(qelMemPoolAlloc(ctx->pool, bytes > 0x7FFFFFFFL ? 0 : static_cast<int>(bytes)));
    if (blended == nullptr) {
        return false;
    }
    const auto blendRows = qelPickBlendSourceRowsU8().get();
    const auto interp = (ch == 3 ? qelPickInterpRowHorzRoundU8C3() : qelPickInterpRowHorzRoundU8()).get();
    // Three channels: the blend waits on memory, the pass across computes on a row in cache. The
    // pass runs in pieces of 96 outputs, and after each the same share of the next destination
    // row's two source rows is asked for, so that they stream in meanwhile. Each output reads only
    // its own table entries, so the pieces give the bytes of one whole pass. (One channel: the
    // pass is short beside the blend, and the hardware's own prefetch does better alone.)
    const int dw = ctx->dstWidth;
    const int piece = ch == 3 ? 96 : dw;
    const int rows = rowEnd - rowStart;
    for (int i = 0; i < rows; ++i) {
        const RowPos pos = rowPosition(rowStart + i, ctx->scaleY, ctx->srcHeight);
        blendRows(src + static_cast<long>(pos.y0) * ctx->srcStride, src + static_cast<long>(pos.y1) * ctx->srcStride,
                  blended, static_cast<int>(values), pos.wy);
        const uint8_t* next0 = nullptr;
        const uint8_t* next1 = nullptr;
        if (ch == 3 && i + 1 < rows) {
            const RowPos nextPos = rowPosition(rowStart + i + 1, ctx->scaleY, ctx->srcHeight);
            next0 = src + static_cast<long>(nextPos.y0) * ctx->srcStride;
            next1 = src + static_cast<long>(nextPos.y1) * ctx->srcStride;
        }
        uint8_t* out = dst + static_cast<long>(i) * ctx->dstStride;
        long asked = 0; // bytes of each next source row asked for so far, in whole lines
        for (int o = 0; o < dw; o += piece) {
            const int count = std::min(piece, dw - o);
            interp(blended, out + static_cast<long>(o) * ch, count, ctx->x0Table + o, ctx->x1Table + o,
                   ctx->weightTable + o);
            if (next0 == nullptr) {
                continue;
            }
            const long share = values * (o + count) / dw;
            for (; asked < share; asked += 64) {
                hwy::Prefetch(next0 + asked);
                hwy::Prefetch(next1 + asked);
            }
        }
    }
    qelMemPoolFree(ctx->pool, blended);
    return true;
}

template <typename T>
void genericRows(qelResizeContext* ctx, const T* src, T* dst, int rowStart, int rowEnd)
{
    using Buf = typename Instance<T>::Buf;
    const int ch = ctx->channels;
    if constexpr (std::is_same_v<T, uint8_t>) {
        if ((ch == 1 || ch == 3) && ctx->scaleY >= 2.0f && verticalFirstRowsU8(ctx, src, dst, rowStart, rowEnd)) {
            return;
        }
    }
    const int count = ctx->dstWidth * ch;
    const auto interpRow = Rows<T>::interp();
    // The unsigned and 32-bit blends write destination planes far larger than the caches past them.
    constexpr bool kStreams = !std::is_same_v<T, int16_t>;
    const bool stream = kStreams && qelStreamPlane(ctx->dstHeight, ctx->dstStride * static_cast<int>(sizeof(T)));
    const auto blendRow = [&] {
        if constexpr (kStreams) {
            return Rows<T>::blend(stream);
        } else {
            return Rows<T>::blend();
        }
    }();
    if constexpr (kIs32<T>) {
        // Before any row is cached, both rows are placed where the blend's vector loads of them
        // take whole lines: a streamed blend (x86) starts its vectors at the destination row's
        // first whole line, where element j of a row of twice the destination's element size
        // sits at twice the destination's offset in its line; a plain blend starts at element 0.
        // The heap gives row buffers at any multiple of 16, and a row load across two lines
        // per vector costs the memory-bound blend some 10 %.
        if (ctx->cachedY0 == kNoRow && ctx->cachedY1 == kNoRow) {
            const uintptr_t at =
                HWY_ARCH_X86 && stream ? 2 * reinterpret_cast<uintptr_t>(dst) % 64 / sizeof(Buf) * sizeof(Buf) : 0;
            auto place = [at](void* buffer) {
                const uintptr_t from = reinterpret_cast<uintptr_t>(buffer) % 64;
                return static_cast<void*>(static_cast<unsigned char*>(buffer) + (at + 64 - from) % 64);
            };
            ctx->row0 = place(ctx->rowBuf0);
            ctx->row1 = place(ctx->rowBuf1);
        }
    }
    // The 32-bit passes are told the row read after theirs: y1 after y0, else the first row the
    // band's next destination rows read beyond y0, y1 (-1 for none).
    auto interp = [&](int y, void* out, int next) {
        const T* row = src + static_cast<long>(y) * ctx->srcStride;
        if constexpr (kIs32<T>) {
            interpRow(row, static_cast<Buf*>(out), ctx->dstWidth, ctx->x0Table, ctx->x1Table, ctx->weightTable, 8, ch,
                      next < 0 ? nullptr : src + static_cast<long>(next) * ctx->srcStride);
        } else {
            interpRow(row, static_cast<Buf*>(out), ctx->dstWidth, ctx->x0Table, ctx->x1Table, ctx->weightTable, 8, ch);
        }
    };
    auto rowAfter = [&](int i, const RowPos& pos) {
        if constexpr (kIs32<T>) {
            for (int j = i + 1; j < rowEnd - rowStart; ++j) {
                const RowPos p = rowPosition(rowStart + j, ctx->scaleY, ctx->srcHeight);
                if (p.y0 != pos.y0 || p.y1 != pos.y1) {
                    return p.y0 == pos.y1 ? p.y1 : p.y0;
                }
            }
        }
        return -1;
    };
    // Four 32-bit channels, both rows fresh: where the band's next destination row does not read
    // y1, y1's pass blends with row0 and writes the destination row itself; row1 then holds no
    // row. (After a reused row, as at 4/3, the blend apart measured faster.)
    auto keepsRow1 = [&](int i, const RowPos& pos) {
        if (i + 1 < rowEnd - rowStart) {
            const RowPos p = rowPosition(rowStart + i + 1, ctx->scaleY, ctx->srcHeight);
            return p.y0 == pos.y1 || (p.y0 == pos.y0 && p.y1 == pos.y1);
        }
        return false;
    };
    T* out = dst;
    // Returns whether the destination row is written.
    auto lastPass = [&](int i, const RowPos& pos) {
        const int next = rowAfter(i, pos);
        if constexpr (kIs32<T>) {
            if (ch == 4 && !keepsRow1(i, pos)) {
                Rows<T>::interpBlend()(src + static_cast<long>(pos.y1) * ctx->srcStride,
                                       static_cast<const Buf*>(ctx->row0), out, ctx->dstWidth, ctx->x0Table,
                                       ctx->x1Table, ctx->weightTable, 8, pos.wy, stream,
                                       next < 0 ? nullptr : src + static_cast<long>(next) * ctx->srcStride);
                return true;
            }
        }
        interp(pos.y1, ctx->row1, next);
        return false;
    };
    for (int i = 0; i < rowEnd - rowStart; ++i) {
        const RowPos pos = rowPosition(rowStart + i, ctx->scaleY, ctx->srcHeight);
        const auto y0 = static_cast<uint16_t>(pos.y0);
        const auto y1 = static_cast<uint16_t>(pos.y1);
        out = dst + static_cast<long>(i) * ctx->dstStride;
        bool blended = false;
        if (y0 == ctx->cachedY0 && y1 == ctx->cachedY1) {
            // both rows reused
        } else if (y0 == ctx->cachedY1) {
            void* t = ctx->row0;
            ctx->row0 = ctx->row1;
            ctx->row1 = t;
            interp(pos.y1, ctx->row1, rowAfter(i, pos));
        } else if (kIs32<T> && ch == 1) {
            // One channel: both rows in one pass sharing each step's index and weight work.
            if constexpr (kIs32<T>) {
                // Each row's hint: the fresh rows of the band's next destination row that differs.
                int next0 = -1, next1 = -1;
                for (int j = i + 1; j < rowEnd - rowStart; ++j) {
                    const RowPos p = rowPosition(rowStart + j, ctx->scaleY, ctx->srcHeight);
                    if (p.y0 != pos.y0 || p.y1 != pos.y1) {
                        next0 = p.y0 == pos.y1 ? p.y1 : p.y0;
                        next1 = p.y0 == pos.y1 || p.y1 == p.y0 ? -1 : p.y1;
                        break;
                    }
                }
                auto row = [&](int y) { return y < 0 ? nullptr : src + static_cast<long>(y) * ctx->srcStride; };
                Rows<T>::interpRows()(row(pos.y0), row(pos.y1), static_cast<Buf*>(ctx->row0),
                                      static_cast<Buf*>(ctx->row1), ctx->dstWidth, ctx->x0Table, ctx->x1Table,
                                      ctx->weightTable, 8, row(next0), row(next1));
            }
        } else {
            interp(pos.y0, ctx->row0, pos.y1);
            blended = lastPass(i, pos);
        }
        if (!blended) {
            blendRow(static_cast<const Buf*>(ctx->row0), static_cast<const Buf*>(ctx->row1), out, count, pos.wy);
        }
        ctx->cachedY0 = y0;
        ctx->cachedY1 = blended ? kNoRow : y1;
    }
    if (stream) {
        hwy::FlushStream();
    }
}

// The declined-kernel fallback: without tables the code goes back to the entry, which retries.
template <typename T>
int fallback(qelResizeContext* ctx, const T* src, T* dst, int rowStart, int rowEnd, int r)
{
    // The kernel's code goes back to the caller unchanged. resizeEntry answers it by building a
    // context with tables; a direct user of a context has to create one with forceTables set.
    if (ctx->tableBlock == nullptr) {
        return r;
    }
    if (rowStart < rowEnd) {
        genericRows(ctx, src, dst, rowStart, rowEnd);
    }
    return NOCTURNIX_OK;
}

// The kernel is chosen by type at compile time. src must already stand at the first source row of
// the band and rows counts source rows, twice the number written.
template <typename T>
int down2x(const T* src, T* dst, int sw, int rows, int ss, int ds, int ch)
{
    if constexpr (std::is_same_v<T, uint8_t>) {
        return qelDownscale2xU8(src, dst, sw, rows, ss, ds, ch);
    } else if constexpr (std::is_same_v<T, int16_t>) {
        return qelDownscale2xS16(src, dst, sw, rows, ss, ds, ch);
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        return qelDownscale2xU16(src, dst, sw, rows, ss, ds, ch);
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return qelDownscale2xS32(src, dst, sw, rows, ss, ds, ch);
    } else {
        return qelDownscale2xU32(src, dst, sw, rows, ss, ds, ch);
    }
}

// Unlike down2x this takes the source from row 0 together with the band limits, so the caller must
// not advance src.
template <typename T>
int down4x(const T* src, T* dst, int sw, int sh, int ss, int ds, int rs, int re, int ch)
{
    if constexpr (std::is_same_v<T, uint8_t>) {
        return qelDownscale4xU8(src, dst, sw, sh, ss, ds, rs, re, ch);
    } else if constexpr (std::is_same_v<T, int16_t>) {
        return qelDownscale4xS16(src, dst, sw, sh, ss, ds, rs, re, ch);
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        return qelDownscale4xU16(src, dst, sw, sh, ss, ds, rs, re, ch);
    } else if constexpr (std::is_same_v<T, int32_t>) {
        return qelDownscale4xS32(src, dst, sw, sh, ss, ds, rs, re, ch);
    } else {
        return qelDownscale4xU32(src, dst, sw, sh, ss, ds, rs, re, ch);
    }
}

// The last branch stands for uint16_t alone: up2x returns before this call for 32-bit types, so
// they do not instantiate it.
template <typename T>
void edgeRow2x(const T* src, T* dst, int sw, int ch)
{
    if constexpr (std::is_same_v<T, uint8_t>) {
        qelUpscale2xEdgeRowU8(src, dst, sw, ch);
    } else if constexpr (std::is_same_v<T, int16_t>) {
        qelUpscale2xEdgeRowS16(src, dst, sw, ch);
    } else {
        qelUpscale2xEdgeRowU16(src, dst, sw, ch);
    }
}

template <typename T>
void edgeRows4x(const T* src, T* dst, int sw, int ss, int ds, int ch)
{
    if constexpr (std::is_same_v<T, int16_t>) {
        qelPickUpscale4xEdgeRowsS16().get()(src, dst, sw, ss, 2, ds, ch);
    } else {
        qelPickUpscale4xEdgeRowsU16().get()(src, dst, sw, ss, 2, ds, ch);
    }
}

// 2x enlargement over the even band [rowStart, rowEnd) (not empty).
template <typename T>
int up2x(qelResizeContext* ctx, const T* src, T* dst, int rowStart, int rowEnd)
{
    const int sw = ctx->srcWidth, dh = ctx->dstHeight, ch = ctx->channels;
    const int ss = ctx->srcStride, ds = ctx->dstStride;
    const T* srcRow = src + static_cast<long>(rowStart / 2) * ss;
    const int n = (rowEnd - rowStart) / 2;
    const bool top = rowStart == 0;
    const bool bottom = rowEnd == dh;
    if constexpr (kIs32<T>) {
        if constexpr (std::is_signed_v<T>) {
            return qelUpscale2xRowsS32(srcRow, dst, sw, n, ss, ds, top, bottom, ch);
        } else {
            return qelUpscale2xRowsU32(srcRow, dst, sw, n, ss, ds, top, bottom, ch);
        }
    } else {
        if constexpr (std::is_same_v<T, uint16_t>) {
            const uint32_t f = ctx->format;
            if (f == 52 || f == 53 || f == 16387) {
                qelUpscale2xRowsU16C4(srcRow, dst, ctx->dstWidth, dh, ss, ds, rowStart, rowEnd);
                return NOCTURNIX_OK;
            }
            if (f == 24) {
                qelUpscale2xRowsU16C1(srcRow, dst, ctx->dstWidth, dh, ss, ds, rowStart, rowEnd);
                return NOCTURNIX_OK;
            }
        }
        if constexpr (std::is_same_v<T, uint8_t>) {
            if (ch == 1) {
                qelUpscale2xPlaneU8(srcRow, dst, sw, n, ss, ds, top, bottom, qelStreamPlane(dh, ds));
                return NOCTURNIX_OK;
            }
        }
        if (top) {
            edgeRow2x(src, dst, sw, ch);
        }
        return fallback(ctx, src, dst, rowStart, rowEnd, NOCTURNIX_ERR_UNSUPPORTED);
    }
}

// 4x enlargement over the band [rowStart, rowEnd) of multiples of 4 (not empty).
template <typename T>
int up4x(qelResizeContext* ctx, const T* src, T* dst, int rowStart, int rowEnd)
{
    const int sw = ctx->srcWidth, dh = ctx->dstHeight, ch = ctx->channels;
    const int ss = ctx->srcStride, ds = ctx->dstStride;
    // Four destination rows per source row: the band 8 to 16 starts at source row 2 and has n = 2.
    const T* srcRow = src + static_cast<long>(rowStart / 4) * ss;
    const int n = (rowEnd - rowStart) / 4;
    const bool top = rowStart == 0;
    const bool bottom = rowEnd == dh;
    if constexpr (kIs32<T>) {
        if constexpr (std::is_signed_v<T>) {
            return qelUpscale4xRowsS32(srcRow, dst, sw, n, ss, ds, top, bottom, ch);
        } else {
            return qelUpscale4xRowsU32(srcRow, dst, sw, n, ss, ds, top, bottom, ch);
        }
    } else if constexpr (std::is_same_v<T, uint8_t>) {
        const int r = qelUpscale4xRowsU8(srcRow, dst, sw, n, ss, ds, top, bottom, ch);
        // This kernel may decline. Its own code is passed on so that, without tables, the caller
        // learns the real reason.
        return r == NOCTURNIX_OK ? NOCTURNIX_OK : fallback(ctx, src, dst, rowStart, rowEnd, r);
    } else {
        if constexpr (std::is_same_v<T, uint16_t>) {
            if (ctx->format == 24) {
                qelUpscale4xRowsU16C1(src, dst, ctx->dstWidth, dh, ss, ds, rowStart, rowEnd);
                return NOCTURNIX_OK;
            }
        } else {
            if (ctx->format == 22) {
                qelUpscale4xRowsS16C1(src, dst, ctx->dstWidth, dh, ss, ds, rowStart, rowEnd);
                return NOCTURNIX_OK;
            }
        }
        // No interior kernel: only the whole image of four rows (one source row) is served.
        if (top && bottom && dh == 4) {
            edgeRows4x(src, dst, sw, ss, ds, ch);
            // With dh = 4 the source has a single row, so both calls read row 0; this one starts
            // at destination row 2.
            edgeRows4x(src + static_cast<long>(ctx->srcHeight - 1) * ss, dst + static_cast<long>(dh - 2) * ds, sw, ss,
                       ds, ch);
            return NOCTURNIX_OK;
        }
        return fallback(ctx, src, dst, rowStart, rowEnd, NOCTURNIX_ERR_UNSUPPORTED);
    }
}

template <typename T>
int runContext(qelResizeContext* ctx, const T* src, T* dst, int rowStart, int rowEnd)
{
    // Only pointers are checked. The band limits are taken as given and must lie inside the
    // destination.
    if (ctx == nullptr || src == nullptr || dst == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const int sw = ctx->srcWidth, sh = ctx->srcHeight, dw = ctx->dstWidth, dh = ctx->dstHeight;
    const int ch = ctx->channels, ss = ctx->srcStride, ds = ctx->dstStride;
    // Equal sizes copy the rows as they are, for the semi-planar formats too. Only the pixel bytes
    // are copied, so padding at the end of a destination row keeps its content.
    if (sw == dw && sh == dh) {
        const size_t bytes = static_cast<size_t>(sw) * ch * sizeof(T);
        for (int i = 0; i < rowEnd - rowStart; ++i) {
            std::memcpy(dst + static_cast<long>(i) * ds, src + static_cast<long>(rowStart + i) * ss, bytes);
        }
        return NOCTURNIX_OK;
    }
    const Ratio r = exactRatio(sw, sh, dw, dh);
    const bool kernels = !isSemiPlanar8(ctx->format);
    // The band is turned into source rows: destination rows 10 to 20 read source rows 20 to 39.
    // Any code but NOCTURNIX_OK counts as declined and goes to fallback.
    if (r.down2 && kernels) {
        const int res =
            down2x(src + static_cast<long>(2 * rowStart) * ss, dst, sw, 2 * (rowEnd - rowStart), ss, ds, ch);
        return res == NOCTURNIX_OK ? NOCTURNIX_OK : fallback(ctx, src, dst, rowStart, rowEnd, res);
    }
    if (r.down4 && kernels) {
        const int res = down4x(src, dst, sw, sh, ss, ds, rowStart, rowEnd, ch);
        return res == NOCTURNIX_OK ? NOCTURNIX_OK : fallback(ctx, src, dst, rowStart, rowEnd, res);
    }
    if (r.up2 && kernels) {
        // Limits are rounded down to whole source rows, so the band 3 to 7 writes rows 2 to 5.
        // Neighbouring bands still meet, since the end of one rounds like the start of the next,
        // and the even image height keeps the last rows.
        rowStart &= ~1;
        rowEnd &= ~1;
        // A band whose rounded limits coincide holds no source row: nothing to write.
        return rowStart < rowEnd ? up2x(ctx, src, dst, rowStart, rowEnd) : NOCTURNIX_OK;
    }
    if (r.up4 && kernels) {
        // The same rounding to multiples of 4: a band 5 to 11 becomes 4 to 8.
        rowStart &= ~3;
        rowEnd &= ~3;
        return rowStart < rowEnd ? up4x(ctx, src, dst, rowStart, rowEnd) : NOCTURNIX_OK;
    }
    // createContext builds tables for each case that arrives here, so the generic path runs.
    // NOCTURNIX_OK is what fallback would return in either case.
    return fallback(ctx, src, dst, rowStart, rowEnd, NOCTURNIX_OK);
}

template <typename T>
int resizeEntry(const ZImage* src, ZImage* dst, int rowStart, int rowEnd, int channels)
{
    // Both images are read straight away, so neither pointer may be null; null pixel planes are
    // reported later by runContext.
    const int sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
    const Ratio r = exactRatio(sw, sh, dw, dh);
    // The same rounding as in runContext, done before the destination address is formed. Otherwise
    // d would stand at row 3 while the kernel starts with row 2. Rounding again later changes
    // nothing.
    if (r.up2) {
        rowStart &= ~1;
        rowEnd &= ~1;
    } else if (r.up4) {
        rowStart &= ~3;
        rowEnd &= ~3;
    }
    const auto* s = static_cast<const T*>(src->data[0]);
    // The stride is in bytes, so the offset is added to a byte pointer. A null plane stays null,
    // so that runContext can recognise it.
    T* d = dst->data[0] == nullptr
               ? nullptr
               : reinterpret_cast<T*>(static_cast<unsigned char*>(dst->data[0]) +
                                      static_cast<long>(rowStart) * dst->stride[0]);
    int result = NOCTURNIX_OK;
    // The first pass avoids the cost of tables when a copy or kernel suffices, the second forces
    // them. Each pass has its own context, released before the next begins, and any failure of the
    // first leads to the second.
    for (int forceTables = 0; forceTables <= 1; ++forceTables) {
        qelResizeContext* ctx = createContext<T>(nullptr, sw, sh, src->stride[0], dw, dh, dst->stride[0],
                                                 src->dataType, channels, forceTables);
        if (ctx == nullptr) {
            return NOCTURNIX_ERR_NO_MEMORY;
        }
        result = runContext(ctx, s, d, rowStart, rowEnd);
        qelReleaseResizeContext(ctx);
        if (result == 0) {
            return NOCTURNIX_OK;
        }
    }
    // Both passes failed, so the code of the second is returned. Null planes end up here as
    // NOCTURNIX_ERR_ARGUMENT.
    return result;
}

// The row kernels of each unit type: 16-bit units keep the table-driven kernel; 8- and 32-bit
// units take the whole-number step kernel or the column-table kernel.
template <typename U>
struct Nearest;
// Units with a column-table kernel (pickColumns) sample every other resize through a table of the
// chosen columns built once per call.
template <>
struct Nearest<uint8_t> {
    using ColumnsRow = void (*)(const uint8_t*, int, uint8_t*, int, const int32_t*);
    static auto pickStride() { return qelPickSampleStrideRowU8().get(); }
    static ColumnsRow pickColumns() { return qelPickSampleColumnsRowU8().get(); }
};
template <>
struct Nearest<uint16_t> {
    using ColumnsRow = void (*)(const uint16_t*, int, uint16_t*, int, const int32_t*);
    static auto pick() { return qelPickSampleNearestRowU16().get(); }
    static void (*pickStride())(const uint16_t*, uint16_t*, int, int) { return nullptr; }
    static ColumnsRow pickColumns() { return nullptr; }
};
template <>
struct Nearest<uint32_t> {
    using ColumnsRow = void (*)(const uint32_t*, int, uint32_t*, int, const int32_t*);
    static auto pickStride() { return qelPickSampleStrideRowU32().get(); }
    static ColumnsRow pickColumns() { return qelPickSampleColumnsRowU32().get(); }
};

// The whole-number step s >= 1 when output k takes column first + s k for every k (at least two
// outputs), else 0.
int nearestStep(const uint16_t* x0, const uint16_t* x1, const uint16_t* weight, int dstWidth, int& first)
{
    auto chosen = [&](int k) { return static_cast<int>(weight[k] < 128 ? x0[k] : x1[k]); };
    if (dstWidth < 2) {
        return 0;
    }
    first = chosen(0);
    const int step = chosen(1) - first;
    if (step < 1) {
        return 0;
    }
    for (int k = 2; k < dstWidth; ++k) {
        if (chosen(k) != first + step * k) {
            return 0;
        }
    }
    return step;
}

// Nearest-neighbour rows of one unit type (8, 16 or 32 bits).
template <typename U>
int nearestRows(const ZImage* src, ZImage* dst, int rowStart, int rowEnd)
{
    if (src == nullptr || dst == nullptr || src->data[0] == nullptr || dst->data[0] == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const int sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
    const int ss = src->stride[0] / static_cast<int>(sizeof(U));
    const int ds = dst->stride[0] / static_cast<int>(sizeof(U));
    uint16_t* table = qelBuildLinearResizeTable(nullptr, sw, dw);
    if (table == nullptr) {
        QEL_LOG_PTR(table);
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    const uint16_t* weight = table;
    const uint16_t* x0 = table + dw;
    const uint16_t* x1 = table + 2 * dw;
    // Columns at a whole-number step (whole-number reductions) are found once here: their rows
    // are sampled without the tables.
    const auto strideRow = Nearest<U>::pickStride();
    int first = 0;
    const int step = strideRow == nullptr ? 0 : nearestStep(x0, x1, weight, dw, first);
    // Other steps: the chosen column of every output, once, for the column-table kernel.
    const auto columnsRow = step > 0 ? nullptr : Nearest<U>::pickColumns();
    int32_t* columns = nullptr;
    if (columnsRow != nullptr) {
        columns = static_cast<int32_t*>(qelMemAlloc(dw * static_cast<int>(sizeof(int32_t))));
        if (columns == nullptr) {
            QEL_LOG_PTR(columns);
            qelMemFree(table);
            return NOCTURNIX_ERR_NO_MEMORY;
        }
        for (int k = 0; k < dw; ++k) {
            columns[k] = weight[k] < 128 ? x0[k] : x1[k];
        }
    }
    const float scale = static_cast<float>(sh) / static_cast<float>(dh);
    // A source row is sampled only when a destination row takes it (the row of y0 or y1 that
    // wy picks), straight into that row; the next destination row taking the same source row
    // copies it from there.
    int held = -1;
    const U* heldRow = nullptr;
    auto takenRow = [&](int y) {
        const RowPos pos = rowPosition(y, scale, sh);
        return pos.wy < 128 ? pos.y0 : pos.y1;
    };
    // Sampled 4-byte rows that lie apart in the source (reductions) each start the hardware
    // prefetch over: every line of the next one is asked for while this one is sampled.
    const bool prefetchNext = sizeof(U) == 4 && columns != nullptr;
    const long rowBytes = static_cast<long>(sw) * static_cast<long>(sizeof(U));
    // A negative rowStart writes nothing (rows compare as unsigned).
    int y = rowStart < 0 ? rowEnd : rowStart;
    int taken = y < rowEnd ? takenRow(y) : 0;
    for (; y < rowEnd; ++y) {
        const int next = y + 1 < rowEnd ? takenRow(y + 1) : -1;
        U* out = static_cast<U*>(dst->data[0]) + static_cast<long>(y) * ds;
        if (taken == held) {
            std::memcpy(out, heldRow, static_cast<size_t>(dw) * sizeof(U));
        } else {
            const U* row = static_cast<const U*>(src->data[0]) + static_cast<long>(taken) * ss;
            if (prefetchNext && next > taken + 1) {
                const auto* lines = reinterpret_cast<const uint8_t*>(row + static_cast<long>(next - taken) * ss);
                for (long i = 0; i < rowBytes; i += 64) {
                    hwy::Prefetch(lines + i);
                }
            }
            if (step > 0) {
                strideRow(row + first, out, dw, step);
            } else if constexpr (std::is_same_v<U, uint16_t>) {
                Nearest<U>::pick()(row, out, dw, x0, x1, weight);
            } else {
                columnsRow(row, sw, out, dw, columns);
            }
            held = taken;
        }
        heldRow = out;
        taken = next;
    }
    qelMemFree(columns);
    qelMemFree(table);
    return NOCTURNIX_OK;
}

} // namespace

// ---- entries ----

int qelResizeBilinearU8(const ZImage* src, ZImage* dst, int rowStart, int rowEnd, int channels)
{
    return resizeEntry<uint8_t>(src, dst, rowStart, rowEnd, channels);
}

int qelResizeBilinearS16(const ZImage* src, ZImage* dst, int rowStart, int rowEnd, int channels)
{
    return resizeEntry<int16_t>(src, dst, rowStart, rowEnd, channels);
}

int qelResizeBilinearU16(const ZImage* src, ZImage* dst, int rowStart, int rowEnd, int channels)
{
    return resizeEntry<uint16_t>(src, dst, rowStart, rowEnd, channels);
}

int qelResizeBilinearS32(const ZImage* src, ZImage* dst, int rowStart, int rowEnd, int channels)
{
    return resizeEntry<int32_t>(src, dst, rowStart, rowEnd, channels);
}

int qelResizeBilinearU32(const ZImage* src, ZImage* dst, int rowStart, int rowEnd, int channels)
{
    return resizeEntry<uint32_t>(src, dst, rowStart, rowEnd, channels);
}

// Fixes the count at one sample per pixel. The exact kernels are still chosen by the format stored
// in src.
int qelResizeBilinearGrayU8(const ZImage* src, ZImage* dst, int rowStart, int rowEnd)
{
    return qelResizeBilinearU8(src, dst, rowStart, rowEnd, 1);
}

// Three interleaved samples per pixel, so in the 2x case a band skips the one-channel kernel and
// ends in the generic path.
int qelResizeBilinearU8C3(const ZImage* src, ZImage* dst, int rowStart, int rowEnd)
{
    return qelResizeBilinearU8(src, dst, rowStart, rowEnd, 3);
}

int qelResizeBilinearGrayU16(const ZImage* src, ZImage* dst, int rowStart, int rowEnd)
{
    return qelResizeBilinearU16(src, dst, rowStart, rowEnd, 1);
}

int qelResizeBilinearGrayS16(const ZImage* src, ZImage* dst, int rowStart, int rowEnd)
{
    return qelResizeBilinearS16(src, dst, rowStart, rowEnd, 1);
}

// ---- context ----

qelResizeContext* qelCreateResizeContextU8(qelMemPool* pool, int srcWidth, int srcHeight, int srcStrideBytes,
                                           int dstWidth, int dstHeight, int dstStrideBytes, uint32_t format,
                                           int channels, int forceTables)
{
    return createContext<uint8_t>(pool, srcWidth, srcHeight, srcStrideBytes, dstWidth, dstHeight, dstStrideBytes,
                                  format, channels, forceTables);
}

// The type in the name fixes the element size for strides and row buffers, so a context must be
// run by the function of the same type.
qelResizeContext* qelCreateResizeContextS16(qelMemPool* pool, int srcWidth, int srcHeight, int srcStrideBytes,
                                            int dstWidth, int dstHeight, int dstStrideBytes, uint32_t format,
                                            int channels, int forceTables)
{
    return createContext<int16_t>(pool, srcWidth, srcHeight, srcStrideBytes, dstWidth, dstHeight, dstStrideBytes,
                                  format, channels, forceTables);
}

qelResizeContext* qelCreateResizeContextU16(qelMemPool* pool, int srcWidth, int srcHeight, int srcStrideBytes,
                                            int dstWidth, int dstHeight, int dstStrideBytes, uint32_t format,
                                            int channels, int forceTables)
{
    return createContext<uint16_t>(pool, srcWidth, srcHeight, srcStrideBytes, dstWidth, dstHeight, dstStrideBytes,
                                   format, channels, forceTables);
}

qelResizeContext* qelCreateResizeContextS32(qelMemPool* pool, int srcWidth, int srcHeight, int srcStrideBytes,
                                            int dstWidth, int dstHeight, int dstStrideBytes, uint32_t format,
                                            int channels, int forceTables)
{
    return createContext<int32_t>(pool, srcWidth, srcHeight, srcStrideBytes, dstWidth, dstHeight, dstStrideBytes,
                                  format, channels, forceTables);
}

qelResizeContext* qelCreateResizeContextU32(qelMemPool* pool, int srcWidth, int srcHeight, int srcStrideBytes,
                                            int dstWidth, int dstHeight, int dstStrideBytes, uint32_t format,
                                            int channels, int forceTables)
{
    return createContext<uint32_t>(pool, srcWidth, srcHeight, srcStrideBytes, dstWidth, dstHeight, dstStrideBytes,
                                   format, channels, forceTables);
}

int qelRunResizeContextU8(qelResizeContext* context, const uint8_t* src, uint8_t* dst, int rowStart, int rowEnd)
{
    return runContext(context, src, dst, rowStart, rowEnd);
}

// T follows from the pointer types. Nothing in the context records the type it was created for, so
// a mismatch is not noticed.
int qelRunResizeContextS16(qelResizeContext* context, const int16_t* src, int16_t* dst, int rowStart, int rowEnd)
{
    return runContext(context, src, dst, rowStart, rowEnd);
}

int qelRunResizeContextU16(qelResizeContext* context, const uint16_t* src, uint16_t* dst, int rowStart, int rowEnd)
{
    return runContext(context, src, dst, rowStart, rowEnd);
}

int qelRunResizeContextS32(qelResizeContext* context, const int32_t* src, int32_t* dst, int rowStart, int rowEnd)
{
    return runContext(context, src, dst, rowStart, rowEnd);
}

int qelRunResizeContextU32(qelResizeContext* context, const uint32_t* src, uint32_t* dst, int rowStart, int rowEnd)
{
    return runContext(context, src, dst, rowStart, rowEnd);
}

// Accepts null and half-built contexts, which is why createContext can call it from each of its
// failure paths.
void qelReleaseResizeContext(qelResizeContext* context)
{
    if (context == nullptr) {
        return;
    }
    // Read first, because the context that holds it is the last block to be freed.
    qelMemPool* pool = context->pool;
    if (context->tableBlock != nullptr) {
        qelMemPoolFree(pool, context->tableBlock);
        context->tableBlock = nullptr;
    }
    // Frees through the owning pointers. row0 and row1 may have been swapped and only point at
    // these same buffers.
    if (context->rowBuf0 != nullptr) {
        qelMemPoolFree(pool, context->rowBuf0);
        context->rowBuf0 = nullptr;
    }
    if (context->rowBuf1 != nullptr) {
        qelMemPoolFree(pool, context->rowBuf1);
        context->rowBuf1 = nullptr;
    }
    qelMemPoolFree(pool, context);
}

// ---- column table ----

uint16_t* qelBuildLinearResizeTable(qelMemPool* pool, int srcLen, int dstLen)
{
    // One block for three arrays of dstLen entries, computed as long so that a size beyond int can
    // be caught below. The caller frees it through the same pool.
    const long bytes = 3L * dstLen * static_cast<long>(sizeof(uint16_t));
    auto* block = static_cast<uint16_t*>(qelMemPoolAlloc(pool, bytes > 0x7FFFFFFFL ? 0 : static_cast<int>(bytes)));
    if (block == nullptr) {
        return nullptr;
    }
    uint16_t* weight = block;
    uint16_t* x0 = block + dstLen;
    uint16_t* x1 = block + 2 * dstLen;
    const float s = static_cast<float>(srcLen) / static_cast<float>(dstLen);
    const float last = static_cast<float>(srcLen - 1);
    for (int i = 0; i < dstLen; ++i) {
        // The same centre mapping as in rowPosition. For 4 to 8 columns, i = 1 gives p = 0.75 and
        // f = 0.25, so left = 0, right = 1 and weight = 64.
        const float p = s * (static_cast<float>(i) + 0.5f);
        const float f = p - 0.5f;
        // Only the low side is clamped: f stays below srcLen - 0.5, so left cannot pass the last
        // column. For right it is the other way round, since p + 0.5 is positive.
        const int left = static_cast<int>(std::fmax(f, 0.0f));
        const int right = static_cast<int>(std::fmin(p + 0.5f, last));
        // Entries are pixel columns, not sample offsets, so one table serves any channel count.
        // Being 16 bits wide, they limit the source to 65536 columns.
        x0[i] = static_cast<uint16_t>(left);
        x1[i] = static_cast<uint16_t>(right);
        // The fraction is cut, not rounded, so the weight stays at most 255. At the left edge f =
        // -0.25 gives 64 with left and right both 0, and either column yields the same pixel.
        weight[i] = static_cast<uint16_t>(static_cast<int>(std::fabs(f - static_cast<float>(left)) * 256.0f));
    }
    return block;
}

// ---- nearest neighbour ----

int qelResizeNearestRowsU8(const ZImage* src, ZImage* dst, int rowStart, int rowEnd)
{
    return nearestRows<uint8_t>(src, dst, rowStart, rowEnd);
}

int qelResizeNearestRowsU16(const ZImage* src, ZImage* dst, int rowStart, int rowEnd)
{
    return nearestRows<uint16_t>(src, dst, rowStart, rowEnd);
}

// Nearest neighbour moves samples without arithmetic, so signed values can pass through the
// unsigned form bit for bit.
int qelResizeNearestRowsS16(const ZImage* src, ZImage* dst, int rowStart, int rowEnd)
{
    return nearestRows<uint16_t>(src, dst, rowStart, rowEnd);
}

int qelResizeNearestRowsU32(const ZImage* src, ZImage* dst, int rowStart, int rowEnd)
{
    return nearestRows<uint32_t>(src, dst, rowStart, rowEnd);
}
