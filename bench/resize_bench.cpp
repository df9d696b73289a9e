// Bilinear resize of 8-bit gray and NV21 images: our template and NV12/NV21 resize beside the
// libyuv call that computes the same thing on the same buffers (ScalePlane / NV12Scale bilinear;
// the box filter for the 4 x 4 quarter; bilinear luma with nearest chroma where our NV21 resize
// samples its chroma by nearest neighbour), with the scalar references beside the dispatched
// kernels. The table at the end prints our time over libyuv's per pair, and a second one our time
// over the memory floor of the same call (row_floor.h).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include <libyuv/scale.h>
#include <libyuv/scale_uv.h>

#include "bench_pairs.h"
#include "row_floor.h"

#include "qelBase/qel_resizeTemplate.h"
#include "qelBase/qel_resize_bilinear.h"

namespace {

struct Size {
    int w, h;
};

// One source and one destination image (gray: one plane; NV21: luma then chroma rows).
struct Buffers {
    std::vector<uint8_t> src, dst;
    ZImage s{}, d{};

    Buffers(uint32_t format, Size from, Size to)
    {
        const bool nv = format == 18;
        const size_t srcRows = static_cast<size_t>(from.h) + (nv ? from.h / 2 : 0);
        const size_t dstRows = static_cast<size_t>(to.h) + (nv ? to.h / 2 : 0);
        src.resize(static_cast<size_t>(from.w) * srcRows);
        dst.resize(static_cast<size_t>(to.w) * dstRows);
        std::mt19937 rng(42);
        std::uniform_int_distribution<int> d8(0, 255);
        for (auto& v : src) {
            v = static_cast<uint8_t>(d8(rng));
        }
        s = image(format, from, src.data());
        d = image(format, to, dst.data());
    }

    static ZImage image(uint32_t format, Size size, uint8_t* data)
    {
        ZImage im{};
        im.dataType = format;
        im.width = size.w;
        im.height = size.h;
        im.data[0] = data;
        im.stride[0] = size.w;
        if (format == 18) {
            im.data[1] = data + static_cast<size_t>(size.w) * size.h;
            im.stride[1] = size.w;
        }
        return im;
    }
};

Buffers& buffersFor(uint32_t format, Size from, Size to)
{
    static std::map<std::tuple<uint32_t, int, int, int, int>, std::unique_ptr<Buffers>> cache;
    auto& slot = cache[{format, from.w, from.h, to.w, to.h}];
    if (!slot) {
        slot = std::make_unique<Buffers>(format, from, to);
    }
    return *slot;
}

// One of our resizes over the whole destination, on the cached buffers of its format.
void runOurs(benchmark::State& state, uint32_t format, Size from, Size to,
             int (*resize)(const ZImage*, ZImage*, int, int))
{
    Buffers& b = buffersFor(format, from, to);
    for (auto _ : state) {
        if (resize(&b.s, &b.d, 0, to.h) != 0) {
            state.SkipWithError("resize failed");
            break;
        }
        benchmark::DoNotOptimize(b.dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(to.w) * to.h);
}

void libyuvGray(benchmark::State& state, Size from, Size to)
{
    Buffers& b = buffersFor(9, from, to);
    for (auto _ : state) {
        libyuv::ScalePlane(b.src.data(), from.w, from.w, from.h, b.dst.data(), to.w, to.w, to.h,
                           libyuv::kFilterBilinear);
        benchmark::DoNotOptimize(b.dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(to.w) * to.h);
}

void libyuvNv21(benchmark::State& state, Size from, Size to, libyuv::FilterMode filter)
{
    Buffers& b = buffersFor(18, from, to);
    for (auto _ : state) {
        libyuv::NV12Scale(static_cast<const uint8_t*>(b.s.data[0]), b.s.stride[0],
                          static_cast<const uint8_t*>(b.s.data[1]), b.s.stride[1], from.w, from.h,
                          static_cast<uint8_t*>(b.d.data[0]), b.d.stride[0], static_cast<uint8_t*>(b.d.data[1]),
                          b.d.stride[1], to.w, to.h, filter);
        benchmark::DoNotOptimize(b.dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(to.w) * to.h);
}

// Bilinear luma and nearest chroma, as our NV21 resize does at a ratio without its own kernels.
void libyuvNv21NearestChroma(benchmark::State& state, Size from, Size to)
{
    Buffers& b = buffersFor(18, from, to);
    for (auto _ : state) {
        libyuv::ScalePlane(static_cast<const uint8_t*>(b.s.data[0]), b.s.stride[0], from.w, from.h,
                           static_cast<uint8_t*>(b.d.data[0]), b.d.stride[0], to.w, to.h, libyuv::kFilterBilinear);
        libyuv::UVScale(static_cast<const uint8_t*>(b.s.data[1]), b.s.stride[1], from.w / 2, from.h / 2,
                        static_cast<uint8_t*>(b.d.data[1]), b.d.stride[1], to.w / 2, to.h / 2, libyuv::kFilterNone);
        benchmark::DoNotOptimize(b.dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(to.w) * to.h);
}

// The planes of a resize for its floor: luma (or gray), then the NV21 chroma rows.
std::vector<rowfloor::Plane> floorPlanes(uint32_t format, Size from, Size to, rowfloor::Rows luma,
                                         rowfloor::Rows chroma)
{
    Buffers& b = buffersFor(format, from, to);
    std::vector<rowfloor::Plane> planes{{b.src.data(), static_cast<size_t>(from.w), from.h, b.dst.data(),
                                         static_cast<size_t>(to.w), to.h, luma}};
    if (format == 18) {
        planes.push_back({static_cast<const uint8_t*>(b.s.data[1]), static_cast<size_t>(from.w), from.h / 2,
                          static_cast<uint8_t*>(b.d.data[1]), static_cast<size_t>(to.w), to.h / 2, chroma});
    }
    return planes;
}

void registerAll()
{
    const Size from{4000, 3000};
    const Size targets[] = {{1000, 750}, {2000, 1500}, {8000, 6000}, {1440, 1080}};
    for (const Size& to : targets) {
        const std::string sizes = std::to_string(from.w) + "x" + std::to_string(from.h) + "->" +
                                  std::to_string(to.w) + "x" + std::to_string(to.h);
        benchpairs::registerPair(
            "gray " + sizes,
            [from, to](benchmark::State& st) { runOurs(st, 9, from, to, qelResizeBilinearGrayU8); },
            [from, to](benchmark::State& st) { libyuvGray(st, from, to); });
        auto oursNv21 = [from, to](benchmark::State& st) { runOurs(st, 18, from, to, qelResizeYuv420sp); };
        if (4 * to.w == from.w) {
            benchpairs::registerPair("nv21 " + sizes, oursNv21, [from, to](benchmark::State& st) {
                libyuvNv21(st, from, to, libyuv::kFilterBox);
            });
        } else if (2 * to.w == from.w || to.w == 2 * from.w) {
            benchpairs::registerPair("nv21 " + sizes, oursNv21, [from, to](benchmark::State& st) {
                libyuvNv21(st, from, to, libyuv::kFilterBilinear);
            });
        } else {
            benchpairs::registerPair("nv21 " + sizes, oursNv21,
                                     [from, to](benchmark::State& st) { libyuvNv21NearestChroma(st, from, to); });
        }
        using rowfloor::Rows;
        const Rows luma = 4 * to.w == from.w ? Rows::Box : Rows::HalfPixel;
        const bool sampled = 4 * to.w != from.w && 2 * to.w != from.w && to.w != 2 * from.w;
        const Rows chroma = sampled ? Rows::Nearest : luma;
        rowfloor::registerFloor("gray " + sizes, [=] { return floorPlanes(9, from, to, luma, luma); });
        rowfloor::registerFloor("nv21 " + sizes, [=] { return floorPlanes(18, from, to, luma, chroma); });
    }
}

} // namespace

int main(int argc, char** argv)
{
    return rowfloor::run(argc, argv, registerAll);
}
