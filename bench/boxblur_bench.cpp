// Box blurs of 4000 x 3000 images, and the float blur as the sky stage calls it (a 2000 x 1500
// shading map, radius 125). No libyuv function computes these blurs: each runs dispatched
// ("/ours") and on the scalar references ("/scalar"), and the table prints the gain.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "imgproc/qel_boxblurV1.h"
#include "qelBase/qel_boxblur.h"
#include "bench_pairs.h"

namespace {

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

template <typename T, uint32_t Format, int (*Blur)(const ZImage*, ZImage*, int, int, int), int R, int W = kWidth,
          int H = kHeight>
void bm(benchmark::State& state)
{
    run<T>(state, Format, Blur, R, W, H);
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
}

} // namespace

int main(int argc, char** argv)
{
    return benchpairs::run(argc, argv, registerAll);
}
