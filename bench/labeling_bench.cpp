// Labeling of a 4000 x 3000 star mask, its area filter, and the 3x3 erosion.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "imgproc/qel_labeling.h"
#include "qelBase/qel_image_buffer.h"

namespace {

constexpr int kW = 4000;
constexpr int kH = 3000;

// Scattered blobs of 1 to 3 x 1 to 3 pixels on a zero background.
void drawStars(ZImage& mask, int stars)
{
    std::mt19937 rng(1);
    auto* p = static_cast<uint8_t*>(mask.data[0]);
    std::memset(p, 0, static_cast<size_t>(kW) * kH);
    for (int i = 0; i < stars; ++i) {
        const int x = rng() % (kW - 3), y = rng() % (kH - 3);
        const int w = 1 + rng() % 3, h = 1 + rng() % 3;
        for (int dy = 0; dy < h; ++dy) {
            std::memset(p + static_cast<size_t>(y + dy) * mask.stride[0] + x, 255, w);
        }
    }
}

void BM_LabelStars(benchmark::State& state)
{
    ZImage mask = qelCreateImage(kW, kH, 9);
    ZImage labels = qelCreateImage(kW, kH, 24);
    drawStars(mask, static_cast<int>(state.range(0)));
    int regions = 0;
    for (auto _ : state) {
        LabelResult r = qelLabelRegions(&mask, 0, &labels);
        regions = r.regionCount;
        qelFreeLabelResult(&r);
    }
    state.counters["regions"] = regions;
    state.SetItemsProcessed(state.iterations() * kW * kH);
    qelFreeImage(&mask);
    qelFreeImage(&labels);
}
BENCHMARK(BM_LabelStars)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_LabelAndRelabelStars(benchmark::State& state)
{
    ZImage mask = qelCreateImage(kW, kH, 9);
    ZImage labels = qelCreateImage(kW, kH, 24);
    for (auto _ : state) {
        state.PauseTiming();
        drawStars(mask, 20000);
        state.ResumeTiming();
        LabelResult r = qelLabelRegions(&mask, 0, &labels);
        qelRelabelRegionsByArea(&mask, 0, 255, &labels, 4, &r);
        qelFreeLabelResult(&r);
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
    qelFreeImage(&mask);
    qelFreeImage(&labels);
}
BENCHMARK(BM_LabelAndRelabelStars)->Unit(benchmark::kMillisecond);

void BM_Erode3x3(benchmark::State& state)
{
    ZImage src = qelCreateImage(kW, kH, 9);
    ZImage dst = qelCreateImage(kW, kH, 9);
    drawStars(src, 20000);
    for (auto _ : state) {
        qelErode3x3(&src, &dst);
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
    qelFreeImage(&src);
    qelFreeImage(&dst);
}
BENCHMARK(BM_Erode3x3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
