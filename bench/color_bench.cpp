// Colour conversions on 4000 x 3000 images, with libyuv's ARGBToNV21 on the same buffers as
// the peer of the R, G, B, A conversion.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include <libyuv.h>

#include "qelBase/qel_color_base.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

ZImage describe(uint32_t format, int w, int h, void* d0, int s0, void* d1 = nullptr, int s1 = 0, void* d2 = nullptr,
                int s2 = 0)
{
    ZImage img;
    std::memset(&img, 0, sizeof(img));
    img.dataType = format;
    img.width = w;
    img.height = h;
    img.data[0] = d0;
    img.data[1] = d1;
    img.data[2] = d2;
    img.stride[0] = s0;
    img.stride[1] = s1;
    img.stride[2] = s2;
    return img;
}

std::vector<uint8_t> randomBytes(size_t n)
{
    std::vector<uint8_t> v(n);
    std::mt19937 rng(1);
    for (auto& b : v) {
        b = static_cast<uint8_t>(rng());
    }
    return v;
}

struct Nv21Buffers {
    std::vector<uint8_t> y = std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight);
    std::vector<uint8_t> vu = std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight / 2);
    ZImage img = describe(18, kWidth, kHeight, y.data(), kWidth, vu.data(), kWidth);
};

void BM_Rgb888ToNv21(benchmark::State& state)
{
    auto src = randomBytes(static_cast<size_t>(kWidth) * 3 * kHeight);
    const ZImage s = describe(2, kWidth, kHeight, src.data(), 3 * kWidth);
    Nv21Buffers dst;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qelRgb888ToNv21(&s, &dst.img));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Rgb888ToNv21)->Unit(benchmark::kMillisecond);

void BM_Rgba8888ToNv21(benchmark::State& state)
{
    auto src = randomBytes(static_cast<size_t>(kWidth) * 4 * kHeight);
    const ZImage s = describe(7, kWidth, kHeight, src.data(), 4 * kWidth);
    Nv21Buffers dst;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qelRgba8888ToNv21(&s, &dst.img));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Rgba8888ToNv21)->Unit(benchmark::kMillisecond);

// The peer: the same size of 4-byte pixels to NV21 through libyuv.
void BM_LibyuvARGBToNV21(benchmark::State& state)
{
    auto src = randomBytes(static_cast<size_t>(kWidth) * 4 * kHeight);
    Nv21Buffers dst;
    for (auto _ : state) {
        benchmark::DoNotOptimize(libyuv::ARGBToNV21(src.data(), 4 * kWidth, dst.y.data(), kWidth, dst.vu.data(),
                                                    kWidth, kWidth, kHeight));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_LibyuvARGBToNV21)->Unit(benchmark::kMillisecond);

void BM_Yuv444ToBgr888(benchmark::State& state)
{
    const size_t plane = static_cast<size_t>(kWidth) * kHeight;
    auto y = randomBytes(plane);
    auto u = randomBytes(plane);
    auto v = randomBytes(plane);
    std::vector<uint8_t> bgr(plane * 3);
    const ZImage s = describe(19, kWidth, kHeight, y.data(), kWidth, u.data(), kWidth, v.data(), kWidth);
    ZImage d = describe(1, kWidth, kHeight, bgr.data(), 3 * kWidth);
    for (auto _ : state) {
        benchmark::DoNotOptimize(qelYuv444ToBgr888(&s, &d));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Yuv444ToBgr888)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
