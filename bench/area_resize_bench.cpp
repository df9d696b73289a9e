// The area resize of 8-bit gray and the quick NV21 resize, each beside libyuv's box-filtered
// scaler on the same buffers.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "imgproc/qel_resize.h"
#include "libyuv/scale.h"

namespace {

constexpr int kSrcW = 4000;
constexpr int kSrcH = 3000;

struct Buffers {
    std::vector<uint8_t> src;
    std::vector<uint8_t> dst;
    int dstW;
    int dstH;
    Buffers(int dw, int dh, bool yuv420) : dstW(dw), dstH(dh)
    {
        const size_t factor2 = yuv420 ? 3 : 2;
        src.resize(static_cast<size_t>(kSrcW) * kSrcH * factor2 / 2);
        dst.resize(static_cast<size_t>(dw) * dh * factor2 / 2);
        std::mt19937 rng(1);
        for (auto& b : src) {
            b = static_cast<uint8_t>(rng());
        }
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

void areaOurs(benchmark::State& state)
{
    Buffers b(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false);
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

void areaLibyuv(benchmark::State& state)
{
    Buffers b(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), false);
    for (auto _ : state) {
        libyuv::ScalePlane(b.src.data(), kSrcW, kSrcW, kSrcH, b.dst.data(), b.dstW, b.dstW, b.dstH,
                           libyuv::kFilterBox);
        benchmark::DoNotOptimize(b.dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSrcW * kSrcH);
}

void fastNv21Ours(benchmark::State& state)
{
    Buffers b(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), true);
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

void fastNv21Libyuv(benchmark::State& state)
{
    Buffers b(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), true);
    const size_t srcLuma = static_cast<size_t>(kSrcW) * kSrcH;
    const size_t dstLuma = static_cast<size_t>(b.dstW) * b.dstH;
    for (auto _ : state) {
        libyuv::NV12Scale(b.src.data(), kSrcW, b.src.data() + srcLuma, kSrcW, kSrcW, kSrcH, b.dst.data(), b.dstW,
                          b.dst.data() + dstLuma, b.dstW, b.dstW, b.dstH, libyuv::kFilterBox);
        benchmark::DoNotOptimize(b.dst.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSrcW * kSrcH * 3 / 2);
}

} // namespace

BENCHMARK(areaOurs)->Name("AreaGray_4000x3000/ours")->Args({1000, 750})->Args({1440, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(areaLibyuv)->Name("AreaGray_4000x3000/libyuv_ScalePlane_box")->Args({1000, 750})->Args({1440, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(fastNv21Ours)->Name("ResizeFastNV21_4000x3000/ours")->Args({1000, 750})->Args({1440, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(fastNv21Libyuv)->Name("ResizeFastNV21_4000x3000/libyuv_NV12Scale_box")->Args({1000, 750})->Args({1440, 1080})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
