// The sky stage's alpha blend on a 4000 x 3000 frame beside a plain copy of the same bytes (the
// destination's 16-bit samples), on the calling thread and on the shared worker pool of a shot
// (4 workers), and the scalar row kernel beside its vector twin. Prints the ratios at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "skyOptimization/sky_blend_rows.h"
#include "skyOptimization/sky_optimization.h"
#include "threading/worker_pool.h"
#include "bench_report.h"
#include "bench_util.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr size_t kSamples = static_cast<size_t>(kWidth) * kHeight;

ZImage describe(uint32_t format, void* data, int stride)
{
    return benchutil::describe(format, kWidth, kHeight, data, stride);
}

// A processed and a source frame and a soft mask: sky above, ground below, a soft skyline.
struct Frames {
    std::vector<uint16_t> processed = std::vector<uint16_t>(kSamples);
    std::vector<uint16_t> source = std::vector<uint16_t>(kSamples);
    std::vector<uint16_t> dst = std::vector<uint16_t>(kSamples);
    std::vector<uint8_t> mask = std::vector<uint8_t>(kSamples);
    Frames()
    {
        std::mt19937 rng(3);
        for (size_t i = 0; i < kSamples; ++i) {
            source[i] = static_cast<uint16_t>(rng() & 0x3ff);
            processed[i] = static_cast<uint16_t>(rng() & 0x3ff);
            const int y = static_cast<int>(i / kWidth);
            const int t = (y - kHeight * 6 / 10) * 2;
            mask[i] = static_cast<uint8_t>(t <= 0 ? 255 : t >= 255 ? 0 : 255 - t);
        }
    }
};

Frames& frames()
{
    static Frames f;
    return f;
}

void usePool(size_t workers) { recreateWorkerPool(sharedWorkerPool(), workers); }

void BM_PlainCopy(benchmark::State& state)
{
    Frames& f = frames();
    for (auto _ : state) {
        std::memcpy(f.dst.data(), f.source.data(), kSamples * 2);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSamples) * 2);
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

void blendRows(benchmark::State& state, AlphaBlendRowFn kernel)
{
    Frames& f = frames();
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            const size_t o = static_cast<size_t>(y) * kWidth;
            kernel(f.processed.data() + o, f.source.data() + o, f.mask.data() + o, f.dst.data() + o, kWidth);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSamples) * 2);
}

void BM_BlendRowsScalar(benchmark::State& state) { blendRows(state, alphaBlendRowC); }
BENCHMARK(BM_BlendRowsScalar)->Unit(benchmark::kMillisecond);

void BM_BlendRowsVector(benchmark::State& state) { blendRows(state, alphaBlendRowVector); }
BENCHMARK(BM_BlendRowsVector)->Unit(benchmark::kMillisecond);

// The stage's blend operation, its rows on the shared pool (1 worker: the calling thread alone).
void BM_StageBlend(benchmark::State& state)
{
    usePool(static_cast<size_t>(state.range(0)));
    Frames& f = frames();
    const ZImage p = describe(ZIMAGE_FMT_U16, f.processed.data(), 2 * kWidth);
    const ZImage s = describe(ZIMAGE_FMT_U16, f.source.data(), 2 * kWidth);
    const ZImage m = describe(ZIMAGE_FMT_GRAY8, f.mask.data(), kWidth);
    ZImage d = describe(ZIMAGE_FMT_U16, f.dst.data(), 2 * kWidth);
    CSkyOptimization stage;
    {
        // The step's timing lines (standard output and the log on standard error) go to /dev/null.
        benchutil::Quiet quiet;
        for (auto _ : state) {
            stage.doAlphaBlendingOp2(p, s, m, d);
            benchmark::ClobberMemory();
        }
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSamples) * 2);
    usePool(1);
}
BENCHMARK(BM_StageBlend)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Console output plus the ratios: each blend against the plain copy, scalar against vector.
class RatioReporter : public benchutil::TimedConsoleReporter {
public:
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto copy = times_.find("BM_PlainCopy");
        for (const auto& [name, t] : times_) {
            if (copy != times_.end() && name != copy->first && copy->second > 0.0) {
                std::printf("%s / BM_PlainCopy: %.2fx\n", name.c_str(), t / copy->second);
            }
        }
        const auto scalar = times_.find("BM_BlendRowsScalar");
        const auto vector = times_.find("BM_BlendRowsVector");
        if (scalar != times_.end() && vector != times_.end() && vector->second > 0.0) {
            std::printf("BM_BlendRowsScalar / BM_BlendRowsVector: %.2fx\n", scalar->second / vector->second);
        }
    }

};

} // namespace

int main(int argc, char** argv) { return benchutil::runBenchmarks<RatioReporter>(argc, argv); }
