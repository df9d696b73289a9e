// Guided filter of a 4000 x 3000 sky mask steered by its luma, fixed-point path, subsampling
// 2 and 4, source and destination one image as the sky stage calls it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>

#include "imgproc/qel_guidedfilter.h"
#include "qelBase/qel_image_buffer.h"

namespace {

constexpr int kW = 4000;
constexpr int kH = 3000;

void makeScene(ZImage& guide, ZImage& mask)
{
    std::mt19937 rng(1);
    auto* g = static_cast<uint8_t*>(guide.data[0]);
    auto* m = static_cast<uint8_t*>(mask.data[0]);
    for (int x = 0; x < kW; ++x) {
        const double sky = kH * 0.45 + 60.0 * std::sin(x / 70.0) + 20.0 * std::sin(x / 9.0);
        for (int y = 0; y < kH; ++y) {
            const bool isSky = y < sky;
            m[static_cast<size_t>(y) * mask.stride[0] + x] = isSky ? 255 : 0;
            g[static_cast<size_t>(y) * guide.stride[0] + x] =
                static_cast<uint8_t>(isSky ? 120 + y / 40 + rng() % 8 : 30 + rng() % 20);
        }
    }
}

void BM_GuidedFilterFixed(benchmark::State& state)
{
    const int s = static_cast<int>(state.range(0));
    ZImage guide = qelCreateImage(kW, kH, 9);
    ZImage mask = qelCreateImage(kW, kH, 9);
    ZImage work = qelCreateImage(kW, kH, 9);
    makeScene(guide, mask);
    int status = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(work.data[0], mask.data[0], static_cast<size_t>(kW) * kH);
        state.ResumeTiming();
        status |= qelGuidedFilter(&guide, &work, &work, 40, s, 0, 0.001f);
    }
    state.counters["status"] = status;
    state.SetItemsProcessed(state.iterations() * kW * kH);
    qelFreeImage(&guide);
    qelFreeImage(&mask);
    qelFreeImage(&work);
}
BENCHMARK(BM_GuidedFilterFixed)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
