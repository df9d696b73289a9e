// The raw road's software ISP on a 4000 x 3000 frame: the 5 x 5 demosaic, the per-channel
// correction and the colour matrix alone (each scalar reference against its vector twin on the
// same buffers), and the whole pipelines from the raw frame to the NV21 segmentation input.
// Prints the scalar / vector ratios at the end.
#include <benchmark/benchmark.h>
#include "bench_report.h"
#include "bench_util.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "paraManager/paramanager.h"
#include "qelBase/qel_image_buffer.h"
#include "qelBase/qel_mem_static.h"
#include "skyOptimization/malvar_demosaic.h"
#include "skyOptimization/sky_isp_rows.h"
#include "skyOptimization/sky_optimization.h"
#include "threading/worker_pool.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
// White level of 10-bit samples. It has to agree with the clamp in nightRaw and with bitPerPixel
// in Shot.
constexpr int kMaxValue = 1023;

using benchutil::describe;

// A dark 10-bit night frame: low noise around a sky level, a few bright stars.
std::vector<uint16_t> nightRaw()
{
    std::vector<uint16_t> v(static_cast<size_t>(kWidth) * kHeight);
    // The fixed seed makes every call return the same frame, so a scalar run and its vector twin
    // work on identical data.
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(80.0f, 12.0f);
    std::uniform_int_distribution<int> star(0, 999);
    for (auto& s : v) {
        // One draw in 1000 becomes a full-white star, so about 12000 of the 12 million samples.
        const float x = star(rng) == 0 ? 1023.0f : noise(rng);
        // The normal distribution has no bounds, and converting a negative float to uint16_t is
        // undefined, so the clamp must come before the cast.
        s = static_cast<uint16_t>(std::clamp(x, 0.0f, 1023.0f));
    }
    return v;
}

// Each descriptor points into the vector above it. Members initialise in declaration order, so the
// vectors must stay first. A copied Planes would still describe the original's buffers. Strides
// are in bytes: 8000 for a row of 4000 samples.
struct Planes {
    std::vector<uint16_t> r = std::vector<uint16_t>(static_cast<size_t>(kWidth) * kHeight);
    std::vector<uint16_t> g = std::vector<uint16_t>(static_cast<size_t>(kWidth) * kHeight);
    std::vector<uint16_t> b = std::vector<uint16_t>(static_cast<size_t>(kWidth) * kHeight);
    ZImage ri = describe(ZIMAGE_FMT_U16, kWidth, kHeight, r.data(), 2 * kWidth);
    ZImage gi = describe(ZIMAGE_FMT_U16, kWidth, kHeight, g.data(), 2 * kWidth);
    ZImage bi = describe(ZIMAGE_FMT_U16, kWidth, kHeight, b.data(), 2 * kWidth);
};

const BayerLayout kRggb = {{0, 0}, {1, 0}, {0, 1}, {1, 1}};

// Only the interior row function differs between the two callers. The frame and the output planes
// are built before the loop, so their cost is not timed.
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

// RatioReporter pairs results by name: the two names of a pair may differ only in "Scalar" against
// "Vector", or no ratio is printed.
void BM_MalvarDemosaicScalar(benchmark::State& state) { demosaicWith(state, malvarInteriorRowC); }
BENCHMARK(BM_MalvarDemosaicScalar)->Unit(benchmark::kMillisecond);

void BM_MalvarDemosaicVector(benchmark::State& state) { demosaicWith(state, malvarInteriorRowVector); }
BENCHMARK(BM_MalvarDemosaicVector)->Unit(benchmark::kMillisecond);

// The per-channel correction and the colour matrix over the whole frame, row by row.
void correctWith(benchmark::State& state, BayerCorrectRowFn fn)
{
    auto raw = nightRaw();
    std::vector<float> shading(raw.size(), 1.25f);
    std::vector<uint16_t> out(raw.size());
    // Two entries, because a Bayer row alternates between two colours. Every row gets the same
    // pair, although in a real frame the next row holds another pair.
    const int black[2] = {64, 64};
    const float gain[2] = {1.9f, 1.0f};
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            const size_t o = static_cast<size_t>(y) * kWidth;
            fn(raw.data() + o, shading.data() + o, out.data() + o, kWidth, black, gain, kMaxValue);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_BayerCorrectScalar(benchmark::State& state) { correctWith(state, bayerCorrectRowC); }
BENCHMARK(BM_BayerCorrectScalar)->Unit(benchmark::kMillisecond);

void BM_BayerCorrectVector(benchmark::State& state) { correctWith(state, bayerCorrectRowVector); }
BENCHMARK(BM_BayerCorrectVector)->Unit(benchmark::kMillisecond);

void matrixWith(benchmark::State& state, ColorMatrixRowFn fn)
{
    auto raw = nightRaw();
    // Three interleaved bytes per pixel, hence the offset 3 * o below. The last argument of the
    // call scales 10-bit samples to 8 bits: 1023 becomes 255 and 80 about 19.9.
    std::vector<uint8_t> rgb(raw.size() * 3);
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            const size_t o = static_cast<size_t>(y) * kWidth;
            // The same plane stands for R, G and B: the work per pixel is the same.
            fn(raw.data() + o, raw.data() + o, raw.data() + o, rgb.data() + 3 * o, kWidth, kSkyColorMatrix,
               255.0f / kMaxValue);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_ColorMatrixScalar(benchmark::State& state) { matrixWith(state, colorMatrixRowC); }
BENCHMARK(BM_ColorMatrixScalar)->Unit(benchmark::kMillisecond);

void BM_ColorMatrixVector(benchmark::State& state) { matrixWith(state, colorMatrixRowVector); }
BENCHMARK(BM_ColorMatrixVector)->Unit(benchmark::kMillisecond);

// The whole pipelines as a shot runs them: the stage's pool of the handle's size, dumps off.
struct Shot {
    Shot()
    {
        block = std::make_unique<ParamBlock>();
        // Must come before the fields below are set, since it would wipe them; whatever is not set
        // afterwards stays zero.
        std::memset(block.get(), 0, sizeof(ParamBlock));
        FrameMetadata& m = block->frameMetadata;
        m.bitPerPixel = 10;
        m.blackLevelR = m.blackLevelG1 = m.blackLevelG2 = m.blackLevelB = 64;
        m.awbGainR = 1.9f;
        m.awbGainG = 1.0f;
        m.awbGainB = 1.6f;
        m.digitalGain = 1.0f;
        // The stage receives a plain pointer. The block is declared before the stage and so is
        // destroyed after it.
        stage.setParamBlock(block.get());
        stage.initMemory();
        // The factor in the middle makes the whole product a double; it comes to 302400000, which
        // fits the int it is cast to.
        pool = qelMemPoolCreate(static_cast<int>(kWidth * 25.200000000000003 * kHeight), "MEM_MGR", 0);
        stage.memPool = pool;
        raw = nightRaw();
        input = describe(ZIMAGE_FMT_U16, kWidth, kHeight, raw.data(), 2 * kWidth);
        shading = qelCreateImage(kWidth, kHeight, ZIMAGE_FMT_F32);
        // Rows are stepped by the image's own stride in bytes, through a uint8_t pointer, because
        // an allocated image may have padded rows.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                reinterpret_cast<float*>(static_cast<uint8_t*>(shading.data[0]) + y * shading.stride[0])[x] = 1.2f;
        corrected = qelCreateImage(kWidth, kHeight, ZIMAGE_FMT_U16);
        nv21 = qelCreateImage(kWidth, kHeight, ZIMAGE_FMT_NV21);
        luma = qelCreateImage(kWidth, kHeight, ZIMAGE_FMT_U16);
    }
    // Frees the four images made by qelCreateImage and the pool. The input image is left out
    // because it only borrows the storage of the raw vector.
    ~Shot()
    {
        qelFreeImage(&shading);
        qelFreeImage(&corrected);
        qelFreeImage(&nv21);
        qelFreeImage(&luma);
        qelMemPoolDestroy(pool);
    }
    std::unique_ptr<ParamBlock> block;
    CSkyOptimization stage;
    qelMemPool* pool = nullptr;
    std::vector<uint16_t> raw;
    ZImage input{}, shading{}, corrected{}, nv21{}, luma{};
};

// range(0): workers of the shared pool (1: the calling thread alone; a shot runs on 4).
void BM_SoftIspUnprocessedRaw(benchmark::State& state)
{
    // The worker count is set before the shot is built and goes back to 1 at the end, so it does
    // not carry over into the next benchmark.
    recreateWorkerPool(sharedWorkerPool(), static_cast<size_t>(state.range(0)));
    auto shot = std::make_unique<Shot>();
    for (auto _ : state) {
        if (shot->stage.doSoftISPRaw2NV12(&shot->input, &shot->shading, &shot->corrected, &shot->nv21,
                                          &shot->luma) != 0) {
            // SkipWithError does not leave the loop by itself, hence the break; the pool is still
            // reset below.
            state.SkipWithError("soft ISP failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    recreateWorkerPool(sharedWorkerPool(), 1);
}
// Wall time is used because the calling thread's CPU time would miss the work done by the other
// workers.
BENCHMARK(BM_SoftIspUnprocessedRaw)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SoftIspProcessedRaw(benchmark::State& state)
{
    recreateWorkerPool(sharedWorkerPool(), static_cast<size_t>(state.range(0)));
    auto shot = std::make_unique<Shot>();
    for (auto _ : state) {
        // This road takes neither a shading map nor a corrected frame; Shot allocates them anyway,
        // outside the timed loop.
        if (shot->stage.doProcessedRaw2NV12(&shot->input, &shot->nv21, &shot->luma) != 0) {
            state.SkipWithError("soft ISP failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    recreateWorkerPool(sharedWorkerPool(), 1);
}
BENCHMARK(BM_SoftIspProcessedRaw)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// Console output plus the ratio of each scalar / vector pair at the end.
class RatioReporter : public benchutil::TimedConsoleReporter {
public:
    void Finalize() override
    {
        // Called first so that the ratios come after the normal console output.
        ConsoleReporter::Finalize();
        for (const auto& [name, t] : times_) {
            const auto pos = name.find("Scalar");
            if (pos == std::string::npos) {
                continue;
            }
            // The 6 is the length of "Scalar": BM_MalvarDemosaicScalar gives
            // BM_MalvarDemosaicVector. Any suffix after the word is kept.
            const std::string twin = name.substr(0, pos) + "Vector" + name.substr(pos + 6);
            const auto it = times_.find(twin);
            // The twin can be absent when a filter selects only one of the pair, and a zero time
            // would divide by zero. The ratio is scalar over vector, so 30 ms against 10 ms prints
            // 3.00x.
            if (it != times_.end() && it->second > 0.0) {
                std::printf("%s / %s: %.2fx\n", name.c_str(), twin.c_str(), t / it->second);
            }
        }
    }

};

} // namespace

int main(int argc, char** argv) { return benchutil::runBenchmarks<RatioReporter>(argc, argv); }
