// Row kernels of the sky segmentation on a 4000 x 3000 frame, one thread: each vector twin beside
// its scalar reference on the same rows (the stage's mask conversion, whose reference the compiler
// vectorises, also beside an unvectorised copy of it; the segmenter's pixel noise
// of 16 x 16 blocks, its reduction to 4 x 4 cell sums and the 3 x 3 agreement of its 1000 x 750
// reduced frame, as a 4000 x 3000 frame gives them). Prints scalar / ours for each kernel at the end,
// and for the mask conversion a memcpy of the same bytes over ours (its floor).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench_report.h"
#include "unvectorised.h"
#include "qelSemanticSegment/segment_mask_rows.h"
#include "sky_seg_rows.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// A segmenter's mask: runs of 0 (sky) and 255 (ground) of random lengths.
const std::vector<uint8_t>& segmenterMask()
{
    static const std::vector<uint8_t> mask = [] {
        std::vector<uint8_t> m(static_cast<size_t>(kWidth) * kHeight);
        std::mt19937 rng(11);
        uint8_t value = 0;
        for (size_t i = 0; i < m.size();) {
            const size_t run = 1 + rng() % 300;
            for (size_t k = 0; k < run && i < m.size(); ++k) {
                m[i++] = value;
            }
            value = static_cast<uint8_t>(255 - value);
        }
        return m;
    }();
    return mask;
}

// The library's reference compiles to SSE2 code on x86-64; this copy of it stays scalar.
NOCTURNIX_NO_AUTOVEC_FN void plainSkyMaskRow(const uint8_t* src, uint8_t* dst, int width)
{
    NOCTURNIX_NO_AUTOVEC_LOOP
    for (int x = 0; x < width; ++x) {
        dst[x] = src[x] < 127 ? 255 : 0;
    }
}

// The floor: a plain memcpy of the same bytes.
void copyRow(const uint8_t* src, uint8_t* dst, int width) { std::memcpy(dst, src, static_cast<size_t>(width)); }

enum class Kernel { Plain, Reference, Twin, Copy };

// The whole frame (memory-bound), or one row of it 3000 times over (in the cache).
void BM_SkyMaskRow(benchmark::State& state, Kernel kernel, bool oneRow)
{
    const auto& k = pickSegmentToSkyMaskRow();
    const auto row = kernel == Kernel::Twin        ? k.get()
                     : kernel == Kernel::Reference ? k.reference
                     : kernel == Kernel::Copy      ? copyRow
                                                   : plainSkyMaskRow;
    const std::vector<uint8_t>& src = segmenterMask();
    std::vector<uint8_t> dst(src.size());
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            const size_t o = oneRow ? 0 : static_cast<size_t>(y) * kWidth;
            row(src.data() + o, dst.data() + o, kWidth);
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}
void BM_SkyMaskRowCached(benchmark::State& state, Kernel kernel, bool oneRow) { BM_SkyMaskRow(state, kernel, oneRow); }
BENCHMARK_CAPTURE(BM_SkyMaskRow, plain, Kernel::Plain, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SkyMaskRow, scalar, Kernel::Reference, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SkyMaskRow, ours, Kernel::Twin, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SkyMaskRow, copy, Kernel::Copy, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SkyMaskRowCached, plain, Kernel::Plain, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SkyMaskRowCached, scalar, Kernel::Reference, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SkyMaskRowCached, ours, Kernel::Twin, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SkyMaskRowCached, copy, Kernel::Copy, true)->Unit(benchmark::kMillisecond);

// Noisy luma of the frame.
const std::vector<uint8_t>& noisyLuma()
{
    static const std::vector<uint8_t> luma = [] {
        std::vector<uint8_t> l(static_cast<size_t>(kWidth) * kHeight);
        std::mt19937 rng(5);
        for (size_t i = 0; i < l.size(); ++i) {
            l[i] = static_cast<uint8_t>(40 + (i / kWidth) / 100 + rng() % 24);
        }
        return l;
    }();
    return luma;
}

// Every row of side x side blocks of the noisy frame through a block-row kernel.
void blockRows(benchmark::State& state, const SkySegRowKernel<decltype(&skySegCellSumsRow)>& k, bool twin, int side)
{
    const auto row = twin ? k.get() : k.reference;
    const std::vector<uint8_t>& luma = noisyLuma();
    std::vector<uint32_t> sums(kWidth / side);
    for (auto _ : state) {
        for (int by = 0; by < kHeight / side; ++by) {
            row(luma.data() + static_cast<size_t>(by) * side * kWidth, kWidth, side, kWidth / side, sums.data());
            benchmark::DoNotOptimize(sums.data());
        }
    }
}

void BM_NoiseBlockRow(benchmark::State& state, bool twin) { blockRows(state, pickSkySegNoiseBlockRow(), twin, 16); }
BENCHMARK_CAPTURE(BM_NoiseBlockRow, scalar, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_NoiseBlockRow, ours, true)->Unit(benchmark::kMillisecond);

// The reduction of the frame to 1000 x 750 means (cells of 4 x 4).
void BM_CellSumsRow(benchmark::State& state, bool twin) { blockRows(state, pickSkySegCellSumsRow(), twin, 4); }
BENCHMARK_CAPTURE(BM_CellSumsRow, scalar, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CellSumsRow, ours, true)->Unit(benchmark::kMillisecond);

void BM_UniformRow(benchmark::State& state, bool twin)
{
    constexpr int kCells = kWidth / 4;
    constexpr int kRows = kHeight / 4;
    const auto& k = pickSkySegUniformRow();
    const auto row = twin ? k.get() : k.reference;
    const std::vector<uint8_t>& decided = segmenterMask(); // its first 1000 x 750 bytes
    std::vector<uint8_t> dst(static_cast<size_t>(kCells) * kRows);
    for (auto _ : state) {
        for (int y = 1; y + 1 < kRows; ++y) {
            const uint8_t* mid = decided.data() + static_cast<size_t>(y) * kCells;
            row(mid - kCells, mid, mid + kCells, dst.data() + static_cast<size_t>(y) * kCells, kCells);
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK_CAPTURE(BM_UniformRow, scalar, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_UniformRow, ours, true)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchutil::TimedConsoleReporter {
public:
    RatioReporter() : TimedConsoleReporter(benchutil::Clock::Cpu) {}
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const char* name : {"BM_SkyMaskRow", "BM_SkyMaskRowCached", "BM_NoiseBlockRow", "BM_CellSumsRow", "BM_UniformRow"}) {
            const auto scalar = times_.find(std::string(name) + "/scalar");
            const auto ours = times_.find(std::string(name) + "/ours");
            const auto plain = times_.find(std::string(name) + "/plain");
            const auto copy = times_.find(std::string(name) + "/copy");
            if (scalar != times_.end() && ours != times_.end() && ours->second > 0.0) {
                std::printf("%s scalar / ours: %.2fx", name, scalar->second / ours->second);
                if (plain != times_.end()) {
                    std::printf(" (unvectorised copy / ours: %.2fx)", plain->second / ours->second);
                }
                if (copy != times_.end()) {
                    std::printf(" (memcpy floor / ours: %.2fx)", copy->second / ours->second);
                }
                std::printf("\n");
            }
        }
    }
};

} // namespace

int main(int argc, char** argv) { return benchutil::runBenchmarks<RatioReporter>(argc, argv); }
