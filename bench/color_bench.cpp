// Colour conversions on 4000 x 3000 images beside the libyuv call of the same byte order on the same
// buffers: R, G, B, A (libyuv's ABGR) to NV21 with ABGRToNV21, R, G, B (libyuv's RAW) to NV21 with
// the full-range RAWToJNV21, Y, U, V 4:4:4 to B, G, R (libyuv's RGB24) with I444ToRGB24Matrix and
// the full-range constants; the scalar kernels beside the dispatched ones.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include <libyuv.h>

#include "bench_pairs.h"
#include "bench_util.h"
#include "qelBase/qel_color_base.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

using benchutil::describe;

// The generator restarts from the same seed on each call, so two calls with the same length return
// the same bytes. This is what gives our run and the libyuv run of a pair equal input without
// sharing a buffer.
std::vector<uint8_t> randomBytes(size_t n)
{
    std::vector<uint8_t> v(n);
    std::mt19937 rng(1);
    for (auto& b : v) {
        b = static_cast<uint8_t>(rng());
    }
    return v;
}

// The members are initialised in the order they are declared, so img has to stay last: it takes
// its pointers from y and vu. A copied object would keep pointing at the planes of the first one.
struct Nv21Buffers {
    std::vector<uint8_t> y = std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight);
    // One interleaved chroma row of kWidth bytes serves two luma rows, so 12,000,000 luma bytes
    // need 6,000,000 here.
    std::vector<uint8_t> vu = std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight / 2);
    ZImage img = describe(18, kWidth, kHeight, y.data(), kWidth, vu.data(), kWidth);
};

void BM_Rgb888ToNv21(benchmark::State& state)
{
    auto src = randomBytes(static_cast<size_t>(kWidth) * 3 * kHeight);
    const ZImage s = describe(2, kWidth, kHeight, src.data(), 3 * kWidth);
    Nv21Buffers dst;
    for (auto _ : state) {
        // DoNotOptimize keeps the returned value in use and ClobberMemory makes the compiler
        // assume that the written planes are read, so the conversion cannot be dropped from the
        // loop.
        benchmark::DoNotOptimize(qelRgb888ToNv21(&s, &dst.img));
        benchmark::ClobberMemory();
    }
    // Counts pixels, not bytes. iterations() is 64-bit and stands first, so the whole product is
    // 64-bit; in int it would overflow from 179 iterations on.
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_Rgba8888ToNv21(benchmark::State& state)
{
    auto src = randomBytes(static_cast<size_t>(kWidth) * 4 * kHeight);
    const ZImage s = describe(7, kWidth, kHeight, src.data(), 4 * kWidth);
    Nv21Buffers dst;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qelRgba8888ToNv21(&s, &dst.img));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// Peer of BM_Rgba8888ToNv21: same length and seed, hence the same source bytes, with the strides
// passed directly instead of through an image header.
void BM_LibyuvABGRToNV21(benchmark::State& state)
{
    auto src = randomBytes(static_cast<size_t>(kWidth) * 4 * kHeight);
    Nv21Buffers dst;
    for (auto _ : state) {
        benchmark::DoNotOptimize(libyuv::ABGRToNV21(src.data(), 4 * kWidth, dst.y.data(), kWidth, dst.vu.data(),
                                                    kWidth, kWidth, kHeight));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// Peer of BM_Rgb888ToNv21, over the same packed rows of 12000 bytes.
void BM_LibyuvRAWToJNV21(benchmark::State& state)
{
    auto src = randomBytes(static_cast<size_t>(kWidth) * 3 * kHeight);
    Nv21Buffers dst;
    for (auto _ : state) {
        benchmark::DoNotOptimize(libyuv::RAWToJNV21(src.data(), 3 * kWidth, dst.y.data(), kWidth, dst.vu.data(),
                                                    kWidth, kWidth, kHeight));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_LibyuvI444ToRGB24(benchmark::State& state)
{
    const size_t plane = static_cast<size_t>(kWidth) * kHeight;
    // All three planes have the same length and therefore hold equal bytes, here and in
    // BM_Yuv444ToBgr888.
    auto y = randomBytes(plane);
    auto u = randomBytes(plane);
    auto v = randomBytes(plane);
    std::vector<uint8_t> bgr(plane * 3);
    for (auto _ : state) {
        benchmark::DoNotOptimize(libyuv::I444ToRGB24Matrix(y.data(), kWidth, u.data(), kWidth, v.data(), kWidth,
                                                           bgr.data(), 3 * kWidth, &libyuv::kYuvJPEGConstants,
                                                           kWidth, kHeight));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

void BM_Yuv444ToBgr888(benchmark::State& state)
{
    const size_t plane = static_cast<size_t>(kWidth) * kHeight;
    auto y = randomBytes(plane);
    auto u = randomBytes(plane);
    auto v = randomBytes(plane);
    std::vector<uint8_t> bgr(plane * 3);
    // 4:4:4 keeps chroma at full size, so all three planes use the luma stride; the packed output
    // needs three times that.
    const ZImage s = describe(19, kWidth, kHeight, y.data(), kWidth, u.data(), kWidth, v.data(), kWidth);
    ZImage d = describe(1, kWidth, kHeight, bgr.data(), 3 * kWidth);
    for (auto _ : state) {
        benchmark::DoNotOptimize(qelYuv444ToBgr888(&s, &d));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// Our function comes first and the peer second, because registerPair derives the "/ours" and
// "/libyuv" names from the position. A pair without a note is presented as computing the same
// thing on both sides.
void registerAll()
{
    benchpairs::registerPair("rgb888 to nv21 4000x3000", BM_Rgb888ToNv21, BM_LibyuvRAWToJNV21);
    benchpairs::registerPair("rgba8888 to nv21 4000x3000", BM_Rgba8888ToNv21, BM_LibyuvABGRToNV21,
                             "libyuv ABGRToNV21 is limited range, ours full range");
    benchpairs::registerPair("yuv444 to bgr888 4000x3000", BM_Yuv444ToBgr888, BM_LibyuvI444ToRGB24);
}

} // namespace

int main(int argc, char** argv)
{
    return benchpairs::run(argc, argv, registerAll);
}
