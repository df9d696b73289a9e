// The raw road's software ISP on a 4000 x 3000 frame: the 5 x 5 demosaic alone (scalar
// reference against its vector twin on the same buffers) and the whole pipelines from the raw
// frame to the NV21 segmentation input. Prints the scalar / vector ratio at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "skyOptimization/malvar_demosaic.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kMaxValue = 1023;

ZImage describe(uint32_t format, int w, int h, void* d0, int s0)
{
    ZImage img;
    std::memset(&img, 0, sizeof(img));
    img.dataType = format;
    img.width = w;
    img.height = h;
    img.data[0] = d0;
    img.stride[0] = s0;
    return img;
}

// A dark 10-bit night frame: low noise around a sky level, a few bright stars.
std::vector<uint16_t> nightRaw()
{
    std::vector<uint16_t> v(static_cast<size_t>(kWidth) * kHeight);
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(80.0f, 12.0f);
    std::uniform_int_distribution<int> star(0, 999);
    for (auto& s : v) {
        const float x = star(rng) == 0 ? 1023.0f : noise(rng);
        s = static_cast<uint16_t>(std::clamp(x, 0.0f, 1023.0f));
    }
    return v;
}

struct Planes {
    std::vector<uint16_t> r = std::vector<uint16_t>(static_cast<size_t>(kWidth) * kHeight);
    std::vector<uint16_t> g = std::vector<uint16_t>(static_cast<size_t>(kWidth) * kHeight);
    std::vector<uint16_t> b = std::vector<uint16_t>(static_cast<size_t>(kWidth) * kHeight);
    ZImage ri = describe(ZIMAGE_FMT_U16, kWidth, kHeight, r.data(), 2 * kWidth);
    ZImage gi = describe(ZIMAGE_FMT_U16, kWidth, kHeight, g.data(), 2 * kWidth);
    ZImage bi = describe(ZIMAGE_FMT_U16, kWidth, kHeight, b.data(), 2 * kWidth);
};

const BayerLayout kRggb = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

void demosaicWith(benchmark::State& state, MalvarInteriorRowFn fn)
{
    auto raw = nightRaw();
    const ZImage in = describe(ZIMAGE_FMT_U16, kWidth, kHeight, raw.data(), 2 * kWidth);
    Planes out;
    for (auto _ : state) {
        malvarDemosaicWith(fn, in, out.ri, out.gi, out.bi, kRggb, kMaxValue);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_MalvarDemosaicScalar(benchmark::State& state) { demosaicWith(state, malvarInteriorRowC); }
BENCHMARK(BM_MalvarDemosaicScalar)->Unit(benchmark::kMillisecond);

void BM_MalvarDemosaicVector(benchmark::State& state) { demosaicWith(state, malvarInteriorRowVector); }
BENCHMARK(BM_MalvarDemosaicVector)->Unit(benchmark::kMillisecond);

// Console output plus the ratio of each scalar / vector pair at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            times_[run.benchmark_name()] = run.GetAdjustedRealTime();
        }
    }
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        for (const auto& [name, t] : times_) {
            const auto pos = name.find("Scalar");
            if (pos == std::string::npos) {
                continue;
            }
            const std::string twin = name.substr(0, pos) + "Vector" + name.substr(pos + 6);
            const auto it = times_.find(twin);
            if (it != times_.end() && it->second > 0.0) {
                std::printf("%s / %s: %.2fx\n", name.c_str(), twin.c_str(), t / it->second);
            }
        }
    }

private:
    std::map<std::string, double> times_;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
