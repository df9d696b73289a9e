// The resizes that run the template's generic row kernels: nearest sampling of 8-bit gray and of
// 4-byte units, bilinear three- and four-channel 8-bit and four-channel 16-bit images, the 16-bit
// 4x centre reductions, bilinear 32-bit images; 4000 x 3000 sources. Each sits beside the libyuv
// call of the same kind where there is one (ScalePlane / ARGBScale without filter, ARGBScale /
// RGBScale bilinear, ScalePlane_16 bilinear), with the scalar references beside the dispatched
// kernels. Before the run each pair is computed once both ways: a pair whose bytes differ is
// marked "different filter". The 12-bit gray bilinear and the float bilinear have no peer.
#include <benchmark/benchmark.h>

#include <cstdint>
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

#include "imgproc/qel_resize.h"
#include "imgproc/qel_resize_bilinear_V1.h"
#include "qelBase/qel_resizeTemplate.h"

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

const uint8_t* src8(const Buffers& b)
{
    return b.src.data();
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
}

} // namespace

int main(int argc, char** argv)
{
    return benchpairs::run(argc, argv, registerAll);
}
