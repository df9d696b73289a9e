// Labeling of a 4000 x 3000 star mask, its area filter, and the 3x3 erosion; the erosion's row
// kernels (the minimum across three columns and down three rows) as scalar reference and as the
// dispatched Highway twin on the same rows, scalar / ours printed at the end.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "imgproc/qel_labeling.h"
#include "qelBase/qel_image_buffer.h"
#include "bench_report.h"

namespace {

// Times connected-region labeling and 3x3 erosion on synthetic star masks, so a change in either
// shows up as milliseconds and pixels per second. The image benchmarks draw their mask, loop over
// the library call and free their images; the row benchmark works on small buffers instead. Its
// two registrations feed the ratio that main prints after the run.
constexpr int kW = 4000;
constexpr int kH = 3000;

// Scattered blobs of 1 to 3 x 1 to 3 pixels on a zero background.
void drawStars(ZImage& mask, int stars)
{
    // The fixed seed gives the same blobs on every call, so timings and region counts stay
    // comparable.
    std::mt19937 rng(1);
    auto* p = static_cast<uint8_t*>(mask.data[0]);
    std::memset(p, 0, static_cast<size_t>(kW) * kH);
    for (int i = 0; i < stars; ++i) {
        // x is at most 3996 and w at most 3, so the last column written is 3998, inside the row; y
        // is bounded likewise. Blobs may overlap or touch, so there can be fewer regions than
        // stars.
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
    // The 64-bit iteration count comes first, keeping the product out of int range: 179 passes of
    // 12,000,000 pixels would already overflow it.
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
        // The relabeling gets the mask as writable, so it is redrawn with the clock stopped and
        // each pass starts from the same stars.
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

template <typename Across, typename Down>
void BM_ErodeRows(benchmark::State& state, Across across, Down down)
{
    std::vector<uint8_t> src(static_cast<size_t>(kW) * 3), mid(static_cast<size_t>(kW) * 3), out(kW);
    std::mt19937 rng(2);
    for (uint8_t& v : src) {
        v = static_cast<uint8_t>(rng());
    }
    for (auto _ : state) {
        for (int y = 0; y < kH; ++y) {
            // mid is a ring of three rows: y = 4 overwrites row 1 while rows 0 and 2 still hold y
            // = 3 and y = 2. A minimum ignores row order, so the ring needs no rotation.
            across(src.data() + (y % 3) * kW, mid.data() + (y % 3) * kW, kW, 1);
            const uint8_t* rows[3] = {mid.data(), mid.data() + kW, mid.data() + 2 * kW};
            down(rows, 3, out.data(), kW);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kW * kH);
}
BENCHMARK_CAPTURE(BM_ErodeRows, scalar, qelMinAcrossRowU8, qelMinRowsU8)->Unit(benchmark::kMillisecond);
// The kernel is picked once at registration, outside the timed loop.
BENCHMARK_CAPTURE(BM_ErodeRows, ours, qelPickMinAcrossRowU8().get(), qelPickMinRowsU8().get())
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchutil::TimedConsoleReporter reporter(benchutil::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.times();
    // A benchmark filter can leave either entry out; count tests that without inserting one, and
    // the last test prevents division by zero. 6 ms scalar against 2 ms ours prints 3.00.
    if (t.count("BM_ErodeRows/scalar") != 0 && t.count("BM_ErodeRows/ours") != 0 && t["BM_ErodeRows/ours"] > 0) {
        std::printf("\nerosion rows: scalar / ours %6.2f\n", t["BM_ErodeRows/scalar"] / t["BM_ErodeRows/ours"]);
    }
    benchmark::Shutdown();
    return 0;
}
