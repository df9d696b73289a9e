// Box blurs of 4000 x 3000 images, and the float blur as the sky stage calls it (a 2000 x 1500
// shading map, radius 125). No libyuv function computes these blurs: each runs dispatched
// ("/ours") and on the scalar references ("/scalar"), and the table prints the gain. A second
// table puts the float lines beside bare passes over the same rows: the memory floor.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hwy/cache_control.h"
#include "hwy/highway.h"
#include "imgproc/qel_boxblurV1.h"
#include "qelBase/qel_boxblur.h"
#include "bench_pairs.h"

namespace {

namespace hn = hwy::HWY_NAMESPACE;

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

template <typename T>
struct Image {
    Image(uint32_t format, int width, int height) : pixels(static_cast<size_t>(width) * height)
    {
        std::mt19937 rng(3);
        for (auto& v : pixels) {
            v = static_cast<T>(rng() % 256);
        }
        std::memset(&img, 0, sizeof(img));
        img.dataType = format;
        img.width = width;
        img.height = height;
        img.stride[0] = static_cast<int>(width * sizeof(T));
        img.data[0] = pixels.data();
    }
    std::vector<T> pixels;
    ZImage img;
};

template <typename T>
void run(benchmark::State& state, uint32_t format, int (*blur)(const ZImage*, ZImage*, int, int, int), int r,
         int width = kWidth, int height = kHeight)
{
    Image<T> src(format, width, height), dst(format, width, height);
    for (auto _ : state) {
        if (blur(&src.img, &dst.img, r, 0, height) != 0) {
            state.SkipWithError("blur refused");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}

// The float blur's bare pass: the same rows read in the same order (the 2r + 1 rows of the
// first window, then the entering and the leaving row of every step) and every output row
// written, with one subtraction per pixel. Any twin reads and writes at least these bytes.
// Streamed: the output rows by non-temporal stores (the image's vector alignment permitting),
// which skip reading the output lines before writing them.
void floatBarePass(benchmark::State& state, int r, int width, int height, bool streamed)
{
    Image<float> src(25, width, height), dst(25, width, height);
    const float* base = src.pixels.data();
    float* out = dst.pixels.data();
    auto rowOf = [&](int k) {
        k = k < 0 ? -k : (k > height - 1 ? 2 * height - 2 - k : k);
        return base + static_cast<ptrdiff_t>(k) * width;
    };
    std::vector<float> first(static_cast<size_t>(width));
    for (auto _ : state) {
        std::fill(first.begin(), first.end(), 0.0f);
        for (int k = -r; k <= r; ++k) {
            const float* a = rowOf(k);
            for (int x = 0; x < width; ++x) {
                first[x] += a[x];
            }
        }
        std::copy(first.begin(), first.end(), out);
        for (int y = 1; y < height; ++y) {
            const float* a = rowOf(y + r);
            const float* b = rowOf(y - r - 1);
            float* d = out + static_cast<ptrdiff_t>(y) * width;
            int x = 0;
            if (streamed) {
                const hn::ScalableTag<float> df;
                const int n = static_cast<int>(hn::Lanes(df));
                for (; x < width && reinterpret_cast<uintptr_t>(d + x) % (n * sizeof(float)) != 0; ++x) {
                    d[x] = a[x] - b[x];
                }
                for (; x + n <= width; x += n) {
                    hn::Stream(hn::Sub(hn::LoadU(df, a + x), hn::LoadU(df, b + x)), df, d + x);
                }
            }
            for (; x < width; ++x) {
                d[x] = a[x] - b[x];
            }
        }
        hwy::FlushStream();
        benchmark::ClobberMemory();
    }
}

template <int R, bool Streamed, int W = kWidth, int H = kHeight>
void bare(benchmark::State& state)
{
    floatBarePass(state, R, W, H, Streamed);
}

template <typename T, uint32_t Format, int (*Blur)(const ZImage*, ZImage*, int, int, int), int R, int W = kWidth,
          int H = kHeight>
void bm(benchmark::State& state)
{
    run<T>(state, Format, Blur, R, W, H);
}

// The floors, kept apart from the table's pairs ("<pair> floor" and "<pair> streamed floor",
// role "bare pass").
std::vector<std::string>& floors()
{
    static std::vector<std::string> f;
    return f;
}

void registerFloor(const std::string& pair, void (*plain)(benchmark::State&), void (*streamed)(benchmark::State&))
{
    floors().push_back(pair);
    benchmark::RegisterBenchmark((pair + " floor/bare pass").c_str(), plain)
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min", benchpairs::fastest);
    benchmark::RegisterBenchmark((pair + " streamed floor/bare pass").c_str(), streamed)
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min", benchpairs::fastest);
}

void registerAll()
{
    benchpairs::registerSolo("boxblur u16 r2 4000x3000", bm<uint16_t, 24, qelBoxBlur, 2>);
    benchpairs::registerSolo("boxblur u16 r16 4000x3000", bm<uint16_t, 24, qelBoxBlur, 16>);
    benchpairs::registerSolo("boxblur s16 r2 4000x3000", bm<int16_t, 22, qelBoxBlur, 2>);
    benchpairs::registerSolo("boxblur s16 r16 4000x3000", bm<int16_t, 22, qelBoxBlur, 16>);
    benchpairs::registerSolo("boxblur u8 r2 4000x3000", bm<uint8_t, 9, qelBoxBlurU8, 2>);
    benchpairs::registerSolo("boxblur u8 r16 4000x3000", bm<uint8_t, 9, qelBoxBlurU8, 16>);
    benchpairs::registerSolo("boxblur float r2 4000x3000", bm<float, 25, qelBoxBlurFloat, 2>);
    benchpairs::registerSolo("boxblur float r16 4000x3000", bm<float, 25, qelBoxBlurFloat, 16>);
    // The sky stage's one call: the shading map at half the size of a 4000 x 3000 frame, radius
    // width / 16.
    benchpairs::registerSolo("boxblur float r125 2000x1500", bm<float, 25, qelBoxBlurFloat, 125, 2000, 1500>,
                             "no libyuv peer; the shading map's call");
    registerFloor("boxblur float r2 4000x3000", bare<2, false>, bare<2, true>);
    registerFloor("boxblur float r16 4000x3000", bare<16, false>, bare<16, true>);
    registerFloor("boxblur float r125 2000x1500", bare<125, false, 2000, 1500>, bare<125, true, 2000, 1500>);
}

// Each float line over its bare pass, with plain and with streamed stores.
void printFloors()
{
    std::printf("\n%-40s %10s %10s %10s %12s %14s %12s\n", "floor (bare pass)", "ours ms", "bare ms", "streamed",
                "scalar/ours", "scalar/bare", "streamed");
    for (const std::string& pair : floors()) {
        const benchpairs::Times& t = benchpairs::times()[pair];
        const double bare = benchpairs::times()[pair + " floor"].peer;
        const double streamed = benchpairs::times()[pair + " streamed floor"].peer;
        if (bare > 0 && streamed > 0 && t.scalar > 0 && t.ours > 0) {
            std::printf("%-40s %10.3f %10.3f %10.3f %12.2f %14.2f %12.2f\n", pair.c_str(), t.ours, bare, streamed,
                        t.scalar / t.ours, t.scalar / bare, t.scalar / streamed);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    return benchpairs::run(argc, argv, registerAll, printFloors);
}
