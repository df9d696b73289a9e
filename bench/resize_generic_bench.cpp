// The resizes that run the template's generic row kernels: nearest sampling of 8-bit gray and of
// 4-byte units, bilinear three- and four-channel 8-bit and four-channel 16-bit images, the 16-bit
// 4x centre reductions, bilinear 32-bit images; 4000 x 3000 sources. Each sits beside the libyuv
// call of the same kind where there is one (ScalePlane / ARGBScale without filter, ARGBScale /
// RGBScale bilinear, ScalePlane_16 bilinear), with the scalar references beside the dispatched
// kernels. Before the run each pair is computed once both ways: a pair whose bytes differ is
// marked "different filter". The 12-bit gray bilinear and the float bilinear have no peer.
// Beside the nearest, bilinear and centre resizes a bare loop that only reads the source rows the
// resize reads (every cache line of each, once) and writes the destination gives the memory floor
// of that call.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>
#include <libyuv/scale_rgb.h>

#include "bench_pairs.h"
#include "row_floor.h"

#include "imgproc/qel_resize.h"
#include "imgproc/qel_resize_bilinear_V1.h"
#include "qelBase/qel_resizeTemplate.h"
#include "qelBase/qel_resize_rows.h"

namespace {

struct Size {
    int w, h;
};

// One source and one destination image of `bytesPerPixel`, rows packed, random source bytes.
struct Buffers {
    std::vector<uint8_t> src, dst;
    ZImage s{}, d{};
    int bpp;

    Buffers(uint32_t format, int bytesPerPixel, Size from, Size to) : bpp(bytesPerPixel)
    {
        src.resize(static_cast<size_t>(from.w) * from.h * bpp);
        dst.resize(static_cast<size_t>(to.w) * to.h * bpp);
        std::mt19937 rng(42);
        for (auto& v : src) {
            v = static_cast<uint8_t>(rng() >> 24);
        }
        s = image(format, from, src.data());
        d = image(format, to, dst.data());
    }

    ZImage image(uint32_t format, Size size, uint8_t* data) const
    {
        ZImage im{};
        im.dataType = format;
        im.width = size.w;
        im.height = size.h;
        im.data[0] = data;
        im.stride[0] = size.w * bpp;
        return im;
    }
};

Buffers& buffersFor(uint32_t format, int bpp, Size from, Size to)
{
    static std::map<std::tuple<uint32_t, int, int, int, int, int>, std::unique_ptr<Buffers>> cache;
    auto& slot = cache[{format, bpp, from.w, from.h, to.w, to.h}];
    if (!slot) {
        slot = std::make_unique<Buffers>(format, bpp, from, to);
    }
    return *slot;
}

using Resize = std::function<int(const ZImage*, ZImage*)>;
using Peer = std::function<void(Buffers&)>;

void runOurs(benchmark::State& state, Buffers& b, const Resize& resize)
{
    for (auto _ : state) {
        if (resize(&b.s, &b.d) != 0) {
            state.SkipWithError("resize failed");
            break;
        }
        benchmark::DoNotOptimize(b.dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(b.d.width) * b.d.height);
}

void runPeer(benchmark::State& state, Buffers& b, const Peer& peer)
{
    for (auto _ : state) {
        peer(b);
        benchmark::DoNotOptimize(b.dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(b.d.width) * b.d.height);
}

// Our result and the peer's on the same source: the same bytes or not.
bool sameBytes(Buffers& b, const Resize& resize, const Peer& peer)
{
    if (resize(&b.s, &b.d) != 0) {
        return false;
    }
    const std::vector<uint8_t> ours = b.dst;
    peer(b);
    return ours == b.dst;
}

std::string sizes(Size from, Size to)
{
    return std::to_string(from.w) + "x" + std::to_string(from.h) + "->" + std::to_string(to.w) + "x" +
           std::to_string(to.h);
}

void pair(const std::string& name, uint32_t format, int bpp, Size from, Size to, Resize resize, Peer peer)
{
    Buffers& b = buffersFor(format, bpp, from, to);
    const std::string note = sameBytes(b, resize, peer) ? "" : "different filter";
    benchpairs::registerPair(
        name + " " + sizes(from, to), [&b, resize](benchmark::State& st) { runOurs(st, b, resize); },
        [&b, peer](benchmark::State& st) { runPeer(st, b, peer); }, note);
}

void solo(const std::string& name, uint32_t format, int bpp, Size from, Size to, Resize resize)
{
    Buffers& b = buffersFor(format, bpp, from, to);
    benchpairs::registerSolo(name + " " + sizes(from, to), [&b, resize](benchmark::State& st) { runOurs(st, b, resize); });
}

// Which source rows a destination row reads: the template's and the float resize's half-pixel
// centres (two rows, kept while the next destination row uses them), the 12-bit gray corner
// mapping (rows f and f + 1 for f = (srcH - 1) / dstH x y), the 4x centre's rows 4y + 1 and 4y + 2,
// the nearest resize's one row of the two half-pixel centres.
enum class RowsRead { HalfPixel, Corner, Centre4, Nearest };

void runFloor(benchmark::State& state, Buffers& b, RowsRead rows)
{
    const int sh = b.s.height, dh = b.d.height;
    const size_t srcRow = static_cast<size_t>(b.s.stride[0]);
    const size_t dstRow = static_cast<size_t>(b.d.stride[0]);
    const float half = static_cast<float>(sh) / static_cast<float>(dh);
    const float corner = static_cast<float>(sh - 1) / static_cast<float>(dh);
    for (auto _ : state) {
        uint64_t acc = 0;
        auto read = [&](int r) {
            const uint8_t* p = b.src.data() + static_cast<size_t>(r) * srcRow;
            // A word of every 64-byte line, and the row's last: each line is fetched once.
            uint64_t x = 0;
            for (size_t i = 0; i + 8 <= srcRow; i += 64) {
                uint64_t v;
                std::memcpy(&v, p + i, 8);
                x ^= v;
            }
            uint64_t v;
            std::memcpy(&v, p + srcRow - 8, 8);
            acc += x ^ v;
        };
        int held0 = -1, held1 = -1;
        for (int y = 0; y < dh; ++y) {
            int y0, y1;
            if (rows == RowsRead::Centre4) {
                y0 = 4 * y + 1;
                y1 = 4 * y + 2;
            } else if (rows == RowsRead::Corner) {
                const float f = corner * static_cast<float>(y);
                y0 = std::min(static_cast<int>(f), sh - 1);
                y1 = std::min(static_cast<int>(f + 1.0f), sh - 1);
            } else {
                const float p = (static_cast<float>(y) + 0.5f) * half;
                y0 = std::clamp(static_cast<int>(p - 0.5f), 0, sh - 1);
                y1 = std::clamp(static_cast<int>(p + 0.5f), 0, sh - 1);
                if (rows == RowsRead::Nearest) {
                    const float fy = p - 0.5f;
                    y0 = y1 = std::fabs(fy - static_cast<float>(y0)) * 256.0f < 128.0f ? y0 : y1;
                }
            }
            if (y0 == held0 && y1 == held1) {
                // both rows held
            } else if (y0 == held1) {
                read(y1);
            } else {
                read(y0);
                if (y1 != y0) {
                    read(y1);
                }
            }
            held0 = y0;
            held1 = y1;
            std::memset(b.dst.data() + static_cast<size_t>(y) * dstRow, static_cast<int>(acc & 0xFF), dstRow);
        }
        benchmark::DoNotOptimize(acc);
        benchmark::ClobberMemory();
    }
}

// The floor of a pair or solo registered under the same name: kept out of the pair table (no
// "/" in its name) and printed in a table of its own.
void floorOf(const std::string& name, uint32_t format, int bpp, Size from, Size to, RowsRead rows)
{
    Buffers& b = buffersFor(format, bpp, from, to);
    const std::string pair = name + " " + sizes(from, to);
    rowfloor::names().push_back(pair);
    benchmark::RegisterBenchmark((pair + " floor").c_str(), [&b, rows](benchmark::State& st) { runFloor(st, b, rows); })
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min", benchpairs::fastest);
}

void printFloors()
{
    std::printf("\n%-40s %10s %10s %12s %10s %14s\n", "pair", "ours ms", "floor ms", "ours/floor", "scalar ms",
                "scalar/floor");
    for (const std::string& pair : rowfloor::names()) {
        const benchpairs::Times& t = benchpairs::times()[pair];
        const auto f = rowfloor::times().find(pair);
        if (t.ours <= 0 || f == rowfloor::times().end() || f->second <= 0) {
            continue;
        }
        std::printf("%-40s %10.3f %10.3f %12.2f %10.3f %14.2f\n", pair.c_str(), t.ours, f->second, t.ours / f->second,
                    t.scalar, t.scalar / f->second);
    }
}

const uint8_t* src8(const Buffers& b)
{
    return b.src.data();
}

// The two halves of the rows-first u8 three-channel reduction (4000 x 3000 -> 1440 x 1080) timed
// apart: the blend of each destination row's two source rows (read from the whole source image,
// as the resize reads them) and the pass across the blended row (in cache), 1080 rows each.
void rowsFirstHalves()
{
    constexpr int srcW = 4000, srcH = 3000, dstW = 1440, dstH = 1080;
    struct Work {
        std::vector<uint8_t> src = std::vector<uint8_t>(static_cast<size_t>(srcW) * srcH * 3);
        std::vector<uint16_t> blended = std::vector<uint16_t>(static_cast<size_t>(srcW) * 3);
        std::vector<uint8_t> dst = std::vector<uint8_t>(static_cast<size_t>(dstW) * 3);
        std::vector<uint16_t> x0 = std::vector<uint16_t>(dstW), x1 = x0, wt = x0;
        Work()
        {
            std::mt19937 rng(42);
            for (auto& v : src) {
                v = static_cast<uint8_t>(rng() >> 24);
            }
            for (int k = 0; k < dstW; ++k) {
                const double f = std::max(0.0, (k + 0.5) * srcW / dstW - 0.5);
                x0[k] = static_cast<uint16_t>(std::min<int>(static_cast<int>(f), srcW - 1));
                x1[k] = static_cast<uint16_t>(std::min<int>(x0[k] + 1, srcW - 1));
                wt[k] = static_cast<uint16_t>((f - static_cast<int>(f)) * 256);
            }
        }
    };
    static Work w;
    benchpairs::registerSolo(
        "rows-first u8 3ch blend only",
        [](benchmark::State& st) {
            const auto blend = qelPickBlendSourceRowsU8().get();
            for (auto _ : st) {
                for (int i = 0; i < dstH; ++i) {
                    const int y0 = static_cast<int>((i + 0.5) * srcH / dstH - 0.5);
                    blend(w.src.data() + 3L * srcW * y0, w.src.data() + 3L * srcW * (y0 + 1), w.blended.data(),
                          srcW * 3, (i * 37) & 255);
                }
                benchmark::DoNotOptimize(w.blended.data());
            }
        },
        "half of the u8 3ch reduction");
    benchpairs::registerSolo(
        "rows-first u8 3ch pass across only",
        [](benchmark::State& st) {
            const auto interp = qelPickInterpRowHorzRoundU8C3().get();
            for (int x = 0; x < srcW * 3; ++x) {
                w.blended[x] = static_cast<uint16_t>(w.src[x] * 256);
            }
            for (auto _ : st) {
                for (int i = 0; i < dstH; ++i) {
                    interp(w.blended.data(), w.dst.data(), dstW, w.x0.data(), w.x1.data(), w.wt.data());
                }
                benchmark::DoNotOptimize(w.dst.data());
            }
        },
        "half of the u8 3ch reduction");
}

void registerAll()
{
    const Size from{4000, 3000};
    const Size generic16[] = {{1440, 1080}, {3000, 2250}};
    const Size all[] = {{1000, 750}, {1440, 1080}, {6000, 4500}};
    for (const Size& to : all) {
        pair("nearest gray", 9, 1, from, to,
             [](const ZImage* s, ZImage* d) { return qelResizeNearestRowsU8(s, d, 0, d->height); },
             [from, to](Buffers& b) {
                 libyuv::ScalePlane(src8(b), from.w, from.w, from.h, b.dst.data(), to.w, to.w, to.h,
                                    libyuv::kFilterNone);
             });
        pair("nearest 4-byte units", 43, 4, from, to,
             [](const ZImage* s, ZImage* d) { return qelResizeNearestRowsU32(s, d, 0, d->height); },
             [from, to](Buffers& b) {
                 libyuv::ARGBScale(src8(b), 4 * from.w, from.w, from.h, b.dst.data(), 4 * to.w, to.w, to.h,
                                   libyuv::kFilterNone);
             });
        floorOf("nearest gray", 9, 1, from, to, RowsRead::Nearest);
        floorOf("nearest 4-byte units", 43, 4, from, to, RowsRead::Nearest);
    }
    for (const Size& to : {Size{1440, 1080}, Size{6000, 4500}}) {
        pair("bilinear u8 4ch", 4, 4, from, to,
             [](const ZImage* s, ZImage* d) { return qelResizeBilinearU8(s, d, 0, d->height, 4); },
             [from, to](Buffers& b) {
                 libyuv::ARGBScale(src8(b), 4 * from.w, from.w, from.h, b.dst.data(), 4 * to.w, to.w, to.h,
                                   libyuv::kFilterBilinear);
             });
        pair("bilinear u8 3ch", 1, 3, from, to,
             [](const ZImage* s, ZImage* d) { return qelResizeBilinearU8(s, d, 0, d->height, 3); },
             [from, to](Buffers& b) {
                 libyuv::RGBScale(src8(b), 3 * from.w, from.w, from.h, b.dst.data(), 3 * to.w, to.w, to.h,
                                  libyuv::kFilterBilinear);
             });
    }
    for (const Size& to : generic16) {
        solo("bilinear u16 4ch", 52, 8, from, to,
             [](const ZImage* s, ZImage* d) { return qelResizeBilinearU16(s, d, 0, d->height, 4); });
        solo("bilinear s16 4ch", 0, 8, from, to,
             [](const ZImage* s, ZImage* d) { return qelResizeBilinearS16(s, d, 0, d->height, 4); });
    }
    for (const Size& to : generic16) {
        solo("bilinear s32 gray", 21, 4, from, to,
             [](const ZImage* s, ZImage* d) { return qelResizeBilinearS32(s, d, 0, d->height, 1); });
        solo("bilinear u32 gray", 23, 4, from, to,
             [](const ZImage* s, ZImage* d) { return qelResizeBilinearU32(s, d, 0, d->height, 1); });
        solo("bilinear s32 3ch", 38, 12, from, to,
             [](const ZImage* s, ZImage* d) { return qelResizeBilinearS32(s, d, 0, d->height, 3); });
        solo("bilinear s32 4ch", 39, 16, from, to,
             [](const ZImage* s, ZImage* d) { return qelResizeBilinearS32(s, d, 0, d->height, 4); });
    }
    const Size quarter{1000, 750};
    pair("4x centre u16 gray", 24, 2, from, quarter,
         [](const ZImage* s, ZImage* d) { return qelResizeBilinearGrayU16(s, d, 0, d->height); },
         [from, quarter](Buffers& b) {
             libyuv::ScalePlane_16(reinterpret_cast<const uint16_t*>(b.src.data()), from.w, from.w, from.h,
                                   reinterpret_cast<uint16_t*>(b.dst.data()), quarter.w, quarter.w, quarter.h,
                                   libyuv::kFilterBilinear);
         });
    solo("4x centre s16 gray", 22, 2, from, quarter,
         [](const ZImage* s, ZImage* d) { return qelResizeBilinearGrayS16(s, d, 0, d->height); });
    solo("4x centre u16 4ch", 52, 8, from, quarter,
         [](const ZImage* s, ZImage* d) { return qelResizeBilinearU16(s, d, 0, d->height, 4); });
    for (const Size& to : {Size{1440, 1080}, Size{6000, 4500}}) {
        solo("bilinear 12-bit gray", 9, 1, from, to,
             [](const ZImage* s, ZImage* d) { return qelResizeBilinearGrayHiPrec(s, d, 0, d->height); });
        // Float samples in [0, 1), as a shading map holds, rather than random bit patterns.
        Buffers& f = buffersFor(25, 4, from, to);
        std::mt19937 rng(7);
        for (size_t i = 0; i < f.src.size() / 4; ++i) {
            const float v = static_cast<float>(rng() >> 8) / 16777216.0f;
            std::memcpy(f.src.data() + 4 * i, &v, 4);
        }
        solo("bilinear float gray", 25, 4, from, to,
             [](const ZImage* s, ZImage* d) { return qelResizeBilinearFloatRows(s, d, 0, d->height); });
    }
    for (const Size& to : {Size{1440, 1080}, Size{6000, 4500}}) {
        floorOf("bilinear u8 4ch", 4, 4, from, to, RowsRead::HalfPixel);
        floorOf("bilinear u8 3ch", 1, 3, from, to, RowsRead::HalfPixel);
    }
    for (const Size& to : generic16) {
        floorOf("bilinear u16 4ch", 52, 8, from, to, RowsRead::HalfPixel);
        floorOf("bilinear s32 gray", 21, 4, from, to, RowsRead::HalfPixel);
        floorOf("bilinear u32 gray", 23, 4, from, to, RowsRead::HalfPixel);
        floorOf("bilinear s32 3ch", 38, 12, from, to, RowsRead::HalfPixel);
        floorOf("bilinear s32 4ch", 39, 16, from, to, RowsRead::HalfPixel);
    }
    floorOf("4x centre u16 4ch", 52, 8, from, quarter, RowsRead::Centre4);
    for (const Size& to : {Size{1440, 1080}, Size{6000, 4500}}) {
        floorOf("bilinear 12-bit gray", 9, 1, from, to, RowsRead::Corner);
        floorOf("bilinear float gray", 25, 4, from, to, RowsRead::HalfPixel);
    }
    rowsFirstHalves();
}

} // namespace

int main(int argc, char** argv)
{
    return benchpairs::run<rowfloor::Reporter>(argc, argv, registerAll, printFloors);
}
