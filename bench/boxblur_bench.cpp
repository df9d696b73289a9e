// Box blurs of 4000 x 3000 images; the cost per pixel does not depend on the radius.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "imgproc/qel_boxblurV1.h"
#include "qelBase/qel_boxblur.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

template <typename T>
struct Image {
    explicit Image(uint32_t format) : pixels(static_cast<size_t>(kWidth) * kHeight)
    {
        std::mt19937 rng(3);
        for (auto& v : pixels) {
            v = static_cast<T>(rng() % 256);
        }
        std::memset(&img, 0, sizeof(img));
        img.dataType = format;
        img.width = kWidth;
        img.height = kHeight;
        img.stride[0] = static_cast<int>(kWidth * sizeof(T));
        img.data[0] = pixels.data();
    }
    std::vector<T> pixels;
    ZImage img;
};

template <typename T>
void run(benchmark::State& state, uint32_t format, int (*blur)(const ZImage*, ZImage*, int, int, int))
{
    Image<T> src(format), dst(format);
    const int r = static_cast<int>(state.range(0));
    for (auto _ : state) {
        if (blur(&src.img, &dst.img, r, 0, kHeight) != 0) {
            state.SkipWithError("blur refused");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_BoxBlurU16(benchmark::State& state) { run<uint16_t>(state, 24, qelBoxBlur); }
void BM_BoxBlurS16(benchmark::State& state) { run<int16_t>(state, 22, qelBoxBlur); }
void BM_BoxBlurU8(benchmark::State& state) { run<uint8_t>(state, 9, qelBoxBlurU8); }
void BM_BoxBlurFloat(benchmark::State& state) { run<float>(state, 25, qelBoxBlurFloat); }

BENCHMARK(BM_BoxBlurU16)->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxBlurS16)->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxBlurU8)->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoxBlurFloat)->Arg(2)->Arg(16)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
