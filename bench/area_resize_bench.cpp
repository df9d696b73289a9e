// The area resize of 8-bit gray and the quick NV21 resize, each beside the libyuv call that does
// the same work on the same buffers (the box scaler for whole-factor areas, bilinear for the
// exact quarter, which samples the centre 2 x 2 of each cell), with the scalar references beside
// the dispatched kernels. A fractional area resize has no libyuv peer with the same weights: its
// pair is marked as a different filter, and the area enlargement has no peer at all.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <random>
#include <vector>

#include "imgproc/qel_resize.h"
#include "libyuv/scale.h"
#include "libyuv/scale_uv.h"

#include "bench_pairs.h"

namespace {

constexpr int kSrcW = 4000;
constexpr int kSrcH = 3000;

// Bytes starting on a 64-byte boundary, as camera frames do.
struct Plane {
    std::vector<uint8_t> storage;
    uint8_t* start;
    size_t bytes;
    explicit Plane(size_t n) : storage(n + 63), bytes(n)
    {
        const auto at = reinterpret_cast<uintptr_t>(storage.data());
        start = storage.data() + ((64 - at % 64) % 64);
    }
    uint8_t* data() { return start; }
    size_t size() const { return bytes; }
};

// One source and destination per size, shared by our run, the scalar run and libyuv's: the
// same bytes at the same addresses (alignment moves either side's time by up to a third).
struct Buffers {
    Plane src;
    Plane dst;
    int dstW;
    int dstH;
    Buffers(int dw, int dh, bool yuv420)
        : src(static_cast<size_t>(kSrcW) * kSrcH * (yuv420 ? 3 : 2) / 2),
          dst(static_cast<size_t>(dw) * dh * (yuv420 ? 3 : 2) / 2), dstW(dw), dstH(dh)
    {
        std::mt19937 rng(1);
        for (size_t i = 0; i < src.size(); ++i) {
            src.data()[i] = static_cast<uint8_t>(rng());
        }
    }
    static Buffers& shared(int dw, int dh, bool yuv420)
    {
        static std::map<std::tuple<int, int, bool>, std::unique_ptr<Buffers>> all;
        auto& b = all[{dw, dh, yuv420}];
        if (!b) {
            b = std::make_unique<Buffers>(dw, dh, yuv420);
        }
        return *b;
    }
    ZImage image(uint8_t* data, int w, int h, uint32_t format)
    {
        ZImage z{};
        z.dataType = format;
        z.width = w;
        z.height = h;
        z.data[0] = data;
        z.stride[0] = w;
        if (format == 18) {
            z.data[1] = data + static_cast<size_t>(w) * h;
            z.stride[1] = w;
        }
        return z;
    }
};

void areaOurs(benchmark::State& state, int dw, int dh)
{
    Buffers& b = Buffers::shared(dw, dh, false);
    const ZImage src = b.image(b.src.data(), kSrcW, kSrcH, 9);
    ZImage dst = b.image(b.dst.data(), b.dstW, b.dstH, 9);
    for (auto _ : state) {
        if (qelResizeAreaRows(nullptr, &src, &dst, 0, b.dstH) != 0) {
            state.SkipWithError("area resize failed");
            break;
        }
        benchmark::DoNotOptimize(b.dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSrcW * kSrcH);
}

void areaLibyuv(benchmark::State& state, int dw, int dh)
{
    Buffers& b = Buffers::shared(dw, dh, false);
    for (auto _ : state) {
        libyuv::ScalePlane(b.src.data(), kSrcW, kSrcW, kSrcH, b.dst.data(), b.dstW, b.dstW, b.dstH,
                           libyuv::kFilterBox);
        benchmark::DoNotOptimize(b.dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSrcW * kSrcH);
}

// Area mode enlarging a gray plane to the full size: linear weights that follow the cell
// boundaries. libyuv has no filter with these weights.
void areaEnlargeOurs(benchmark::State& state, int sw, int sh)
{
    std::vector<uint8_t> srcBytes(static_cast<size_t>(sw) * sh);
    std::vector<uint8_t> dstBytes(static_cast<size_t>(kSrcW) * kSrcH);
    std::mt19937 rng(2);
    for (auto& b : srcBytes) {
        b = static_cast<uint8_t>(rng());
    }
    ZImage src{};
    src.dataType = 9;
    src.width = sw;
    src.height = sh;
    src.data[0] = srcBytes.data();
    src.stride[0] = sw;
    ZImage dst = src;
    dst.width = kSrcW;
    dst.height = kSrcH;
    dst.data[0] = dstBytes.data();
    dst.stride[0] = kSrcW;
    for (auto _ : state) {
        if (qelResizeAreaRows(nullptr, &src, &dst, 0, kSrcH) != 0) {
            state.SkipWithError("area resize failed");
            break;
        }
        benchmark::DoNotOptimize(dstBytes.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSrcW * kSrcH);
}

void fastNv21Ours(benchmark::State& state, int dw, int dh)
{
    Buffers& b = Buffers::shared(dw, dh, true);
    const ZImage src = b.image(b.src.data(), kSrcW, kSrcH, 18);
    ZImage dst = b.image(b.dst.data(), b.dstW, b.dstH, 18);
    for (auto _ : state) {
        if (qelResizeFast(&src, &dst) != 0) {
            state.SkipWithError("resize failed");
            break;
        }
        benchmark::DoNotOptimize(b.dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSrcW * kSrcH * 3 / 2);
}

void fastNv21Libyuv(benchmark::State& state, int dw, int dh)
{
    Buffers& b = Buffers::shared(dw, dh, true);
    const size_t srcLuma = static_cast<size_t>(kSrcW) * kSrcH;
    const size_t dstLuma = static_cast<size_t>(b.dstW) * b.dstH;
    for (auto _ : state) {
        if (4 * b.dstW == kSrcW && 4 * b.dstH == kSrcH) {
            // The exact quarter: bilinear at 1/4 samples the centre 2 x 2 of each cell.
            libyuv::NV12Scale(b.src.data(), kSrcW, b.src.data() + srcLuma, kSrcW, kSrcW, kSrcH, b.dst.data(), b.dstW,
                              b.dst.data() + dstLuma, b.dstW, b.dstW, b.dstH, libyuv::kFilterBilinear);
        } else {
            // Bilinear luma, nearest chroma: what the NV21 resize does at any other ratio.
            libyuv::ScalePlane(b.src.data(), kSrcW, kSrcW, kSrcH, b.dst.data(), b.dstW, b.dstW, b.dstH,
                               libyuv::kFilterBilinear);
            libyuv::UVScale(b.src.data() + srcLuma, kSrcW, kSrcW / 2, kSrcH / 2, b.dst.data() + dstLuma, b.dstW,
                            b.dstW / 2, b.dstH / 2, libyuv::kFilterNone);
        }
        benchmark::DoNotOptimize(b.dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSrcW * kSrcH * 3 / 2);
}

void registerAll()
{
    for (const auto& size : {std::pair{1000, 750}, std::pair{1440, 1080}}) {
        const int dw = size.first, dh = size.second;
        const std::string sizes = "4000x3000->" + std::to_string(dw) + "x" + std::to_string(dh);
        const bool whole = kSrcW % dw == 0 && kSrcH % dh == 0;
        benchpairs::registerPair(
            "area gray " + sizes, [dw, dh](benchmark::State& st) { areaOurs(st, dw, dh); },
            [dw, dh](benchmark::State& st) { areaLibyuv(st, dw, dh); },
            whole ? "" : "different filter: fractional area weights vs whole-pixel boxes");
        benchpairs::registerPair(
            "fast nv21 " + sizes, [dw, dh](benchmark::State& st) { fastNv21Ours(st, dw, dh); },
            [dw, dh](benchmark::State& st) { fastNv21Libyuv(st, dw, dh); });
    }
    benchpairs::registerSolo("area enlarge gray 1440x1080->4000x3000",
                             [](benchmark::State& st) { areaEnlargeOurs(st, 1440, 1080); });
}

} // namespace

int main(int argc, char** argv)
{
    return benchpairs::run(argc, argv, registerAll);
}
