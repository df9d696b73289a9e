// The flow object's work on one thread: the 8 x 8 patch sums (scalar reference beside the vector
// twin), Sobel rows, the structure tensor, the patch search and the densification of the finest
// tier of preset 0 at 1024 x 436 (a 512 x 218 tier), the variational refinement's red-black split
// and merge of a 1024 x 436 plane (scalar references beside the vector twins), and whole calc
// calls per preset on a value-noise pair with a sub-pixel shift.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "dis/qelDisGradients.h"
#include "dis/qelDisOpticalFlow.h"
#include "dis/qelDisPatchSearch.h"
#include "dis/qelDisRedBlackRows.h"
#include "unvectorised.h"

namespace {

// Wraps memory the caller owns without copying it, so the vector behind data must outlive the
// returned image. The stride is in bytes: a byte plane 1024 wide passes 1024, a float plane passes
// 4 * 1024.
ZImage view(void* data, int w, int h, uint32_t format, int strideBytes)
{
    ZImage image;
    // Zeroing the whole struct leaves the further plane pointers and strides null, as a single
    // plane is filled in below.
    std::memset(&image, 0, sizeof(image));
    image.dataType = format;
    image.width = w;
    image.height = h;
    image.data[0] = data;
    image.stride[0] = strideBytes;
    return image;
}

// Samples one smooth analytic pattern at (x - dx, y - dy), so two calls with different shifts give
// the same scene displaced by the difference, exact to a fraction of a pixel before rounding to
// bytes.
std::vector<uint8_t> texture(int w, int h, double dx, double dy)
{
    std::vector<uint8_t> p(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double u = x - dx, v = y - dy;
            // The amplitudes 50, 40 and 25 add up to 115, so f stays within 13 and 243 and the
            // clamp below never flattens the pattern.
            const double f = 128 + 50 * std::sin(u / 3.1 + 0.4) * std::cos(v / 2.7) + 40 * std::sin((u + 2 * v) / 5.3) +
                             25 * std::cos((3 * u - v) / 7.1);
            p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::lround(std::fmin(std::fmax(f, 0), 255)));
        }
    }
    return p;
}

// Both instantiations seed the generator alike and so time the same data. kVector is a
// compile-time constant, so the branch in the loop costs nothing at run time.
template <bool kVector>
void BM_PatchSums(benchmark::State& state)
{
    std::mt19937 rng(1);
    std::vector<uint8_t> a(64 * 16), b(64 * 16);
    // Two 8-column gradient patches share this buffer: the second begins 8 samples after the
    // first, and both step 64 samples per row.
    std::vector<int16_t> g(64 * 16);
    for (auto& v : a) v = static_cast<uint8_t>(rng());
    for (auto& v : b) v = static_cast<uint8_t>(rng());
    // The values span -1020 to 1020, the full range of a 3 x 3 Sobel on bytes (4 * 255). The cast
    // to int comes before the subtraction because the generator's result is unsigned.
    for (auto& v : g) v = static_cast<int16_t>(static_cast<int>(rng() % 2041) - 1020);
    // The four weights add up to 2048 (700 + 500 + 500 + 348), as a set of bilinear weights with
    // 11 fractional bits does.
    const int32_t w[4] = {700, 500, 500, 348};
    dis::PatchSums s{};
    for (auto _ : state) {
        if (kVector) {
            dis::patchSumsVector(a.data(), 64, b.data(), 64, g.data(), g.data() + 8, 64, w, true, &s);
        } else {
            dis::patchSumsC(a.data(), 64, b.data(), 64, g.data(), g.data() + 8, 64, w, true, &s);
        }
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_PatchSums<false>)->Name("PatchSums/scalar");
BENCHMARK(BM_PatchSums<true>)->Name("PatchSums/vector");

template <bool kVector>
void BM_SobelRow(benchmark::State& state)
{
    const int w = 512;
    // Three rows of 512 bytes lie back to back and serve as the rows above, at and below the
    // output row.
    std::vector<uint8_t> rows(3 * w);
    std::mt19937 rng(2);
    for (auto& v : rows) v = static_cast<uint8_t>(rng());
    std::vector<int16_t> gx(w), gy(w);
    for (auto _ : state) {
        (kVector ? dis::sobelRowVector : dis::sobelRowC)(rows.data(), rows.data() + w, rows.data() + 2 * w, gx.data(),
                                                         gy.data(), w, 4);
        benchmark::DoNotOptimize(gx.data());
    }
}
BENCHMARK(BM_SobelRow<false>)->Name("SobelRow512/scalar");
BENCHMARK(BM_SobelRow<true>)->Name("SobelRow512/vector");

// The split's reference compiles to SSE2 code on x86-64; this copy of it stays scalar.
NOCTURNIX_NO_AUTOVEC_FN void plainSplitPairs(const float* src, int pairs, float* even, float* odd)
{
    // Without this the compiler could turn the loop into SIMD code, and the plain figure would no
    // longer be a scalar one.
    NOCTURNIX_NO_AUTOVEC_LOOP
    for (int k = 0; k < pairs; ++k) {
        // With pairs = 3, the samples 0 1 2 3 4 5 give even = 0 2 4 and odd = 1 3 5.
        even[k] = src[2 * k];
        odd[k] = src[2 * k + 1];
    }
}

// A plain memcpy of the split's bytes (each row's first half to even, second half to odd): the
// floor of the split, whose plane and halves (3.6 MB) stream from L3.
void copySplitPairs(const float* src, int pairs, float* even, float* odd)
{
    // For 512 pairs each copy moves 2048 bytes, so the row reads and writes as many bytes as a
    // real split, though the values land in a different order.
    std::memcpy(even, src, sizeof(float) * static_cast<size_t>(pairs));
    std::memcpy(odd, src + pairs, sizeof(float) * static_cast<size_t>(pairs));
}

// The variational refinement's split of a 1024 x 436 flow plane into its red-black colours and
// the merge back, row by row (kernel 0 the scalar reference, 1 the vector twin, 2 the unvectorised
// copy of the split's reference, 3 the memcpy floor).
template <int kKernel>
void BM_SplitPairs(benchmark::State& state)
{
    const int w = 1024, h = 436;
    std::vector<float> plane(static_cast<size_t>(w) * h), even(plane.size() / 2), odd(plane.size() / 2);
    std::mt19937 rng(3);
    // Flow-like values from -10.00 to 9.99 in steps of 0.01.
    for (auto& v : plane) v = static_cast<float>(rng() % 2000) * 0.01f - 10.0f;
    const auto& k = dis::pickSplitPairsRow();
    // The arms of the conditional must share one function pointer type, so a further kernel needs
    // the signature of copySplitPairs. A kKernel outside 0, 1 and 3 falls through to the plain
    // loop.
    const auto split = kKernel == 1   ? k.get()
                       : kKernel == 0 ? k.reference
                       : kKernel == 3 ? copySplitPairs
                                      : plainSplitPairs;
    for (auto _ : state) {
        for (int y = 0; y < h; ++y) {
            // Each half holds w / 2 samples per row, so its row offset is half the plane's: row 3
            // starts at 3072 in the plane and at 1536 in both halves. This relies on w being even.
            const size_t o = static_cast<size_t>(y) * w;
            split(plane.data() + o, w / 2, even.data() + o / 2, odd.data() + o / 2);
        }
        benchmark::DoNotOptimize(even.data());
        benchmark::DoNotOptimize(odd.data());
    }
}
BENCHMARK(BM_SplitPairs<2>)->Name("SplitPairs1024x436/plain");
BENCHMARK(BM_SplitPairs<0>)->Name("SplitPairs1024x436/scalar");
BENCHMARK(BM_SplitPairs<1>)->Name("SplitPairs1024x436/vector");
BENCHMARK(BM_SplitPairs<3>)->Name("SplitPairs1024x436/memcpy");

template <bool kVector>
void BM_MergePairs(benchmark::State& state)
{
    const int w = 1024, h = 436;
    std::vector<float> plane(static_cast<size_t>(w) * h), even(plane.size() / 2), odd(plane.size() / 2);
    std::mt19937 rng(4);
    for (auto& v : even) v = static_cast<float>(rng() % 2000) * 0.01f - 10.0f;
    for (auto& v : odd) v = static_cast<float>(rng() % 2000) * 0.01f - 10.0f;
    const auto& k = dis::pickMergePairsRow();
    const auto merge = kVector ? k.get() : k.reference;
    for (auto _ : state) {
        for (int y = 0; y < h; ++y) {
            const size_t o = static_cast<size_t>(y) * w;
            // The merge takes the full output width of 1024, whereas the split above takes the
            // number of pairs, 512.
            merge(even.data() + o / 2, odd.data() + o / 2, plane.data() + o, w);
        }
        benchmark::DoNotOptimize(plane.data());
    }
}
BENCHMARK(BM_MergePairs<false>)->Name("MergePairs1024x436/scalar");
BENCHMARK(BM_MergePairs<true>)->Name("MergePairs1024x436/vector");

// One tier of preset 0 (step 8, 6 iterations over 2 passes) or preset 1 (step 4, 16).
void BM_Tier(benchmark::State& state)
{
    const int preset = static_cast<int>(state.range(0));
    const int W = 1024, H = 436;
    zorpDISOpticalFlowImpl f;
    f.setOpticalFlowPrecision(preset);
    std::vector<uint8_t> a = texture(W, H, 0, 0), b = texture(W, H, 1.3, -0.7);
    // U and V may share one plane here because the flow of this benchmark goes to the object's own
    // tier planes and uv is handed to prepareBuffers alone.
    std::vector<float> uv(static_cast<size_t>(W) * H);
    ZImage I0 = view(a.data(), W, H, 9, W), I1 = view(b.data(), W, H, 9, W);
    ZImage U = view(uv.data(), W, H, 25, 4 * W), V = U;
    // Any non-zero result means the pyramids can't be used, so the run is marked as failed and
    // left before its timing loop starts.
    if (f.prepareBuffers(I0, I1, U, V, false) != 0) {
        state.SkipWithError("no buffers");
        return;
    }
    const int k = f.finestTier;
    const int tw = f.i0Pyr[k].width, th = f.i0Pyr[k].height;
    // The stages are called directly here, so the per-tier fields they work from are set by hand,
    // and must be set before the first stage runs.
    f.tierWidth = tw;
    f.tierHeight = th;
    f.patchColumns = (tw - 8) / f.patchStep + 1;
    f.patchRows = (th - 8) / f.patchStep + 1;
    f.GradientDescentIterations = f.finestTierIterations;
    // The range of all 8 stripes the jobs below are cut into, so one call on this thread does the
    // work of the whole tier.
    const int all[2] = {0, 8};
    for (auto _ : state) {
        // The order matters: the tensor sums are built from these gradients, the search uses both,
        // and the densification spreads the patch vectors the search has found.
        dis::computeSobelGradients3x3(f.i0Pyr[k], f.gradXPyr[k], f.gradYPyr[k], 4);
        f.precomputeStructureTensor(f.patchSumXX, f.patchSumYY, f.patchSumXY, f.patchSumX, f.patchSumY, f.gradXPyr[k],
                                    f.gradYPyr[k]);
        // The stripe height is rounded up so that 8 stripes cover each row: 27 patch rows give 34
        // / 8 = 4 per stripe, room for 32. The densification does the same with pixel rows, 218
        // giving 28 per stripe.
        dis::PatchSearchJob job{&f, 8, (f.patchRows + 7) / 8, f.patchRows, &f.patchFlowX, &f.patchFlowY,
                                &f.flowXPyr[k], &f.flowYPyr[k], &f.i0Pyr[k], &f.i1ExtBlockPyr[k], &f.gradXPyr[k],
                                &f.gradYPyr[k], 2, k};
        dis::searchPatchStripe(job, all);
        dis::DensifyJob dj{&f, 8, (th + 7) / 8, th, &f.flowXPyr[k], &f.flowYPyr[k], &f.patchFlowX, &f.patchFlowY,
                           &f.i0Pyr[k], &f.i1Pyr[k]};
        dis::densifyFlowStripe(dj, all);
        // Clears the flow for the next iteration, which would otherwise start from this one's
        // result. The size assumes packed float rows, 446464 bytes per plane at 512 x 218, and the
        // clearing counts towards the measured time.
        std::memset(f.flowXPyr[k].data[0], 0, static_cast<size_t>(tw) * th * 4);
        std::memset(f.flowYPyr[k].data[0], 0, static_cast<size_t>(tw) * th * 4);
    }
    state.SetLabel(std::to_string(tw) + " x " + std::to_string(th));
    f.ReleaseBuffers();
}
BENCHMARK(BM_Tier)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The three steps of the preset-0 finest tier one by one.
void BM_TierStep(benchmark::State& state)
{
    const int which = static_cast<int>(state.range(0));
    const int W = 1024, H = 436;
    zorpDISOpticalFlowImpl f;
    f.setOpticalFlowPrecision(0);
    std::vector<uint8_t> a = texture(W, H, 0, 0), b = texture(W, H, 1.3, -0.7);
    std::vector<float> uv(static_cast<size_t>(W) * H);
    ZImage I0 = view(a.data(), W, H, 9, W), I1 = view(b.data(), W, H, 9, W);
    ZImage U = view(uv.data(), W, H, 25, 4 * W), V = U;
    if (f.prepareBuffers(I0, I1, U, V, false) != 0) {
        state.SkipWithError("no buffers");
        return;
    }
    const int k = f.finestTier;
    const int tw = f.i0Pyr[k].width, th = f.i0Pyr[k].height;
    f.tierWidth = tw;
    f.tierHeight = th;
    f.patchColumns = (tw - 8) / f.patchStep + 1;
    f.patchRows = (th - 8) / f.patchStep + 1;
    f.GradientDescentIterations = f.finestTierIterations;
    f.precomputeStructureTensor(f.patchSumXX, f.patchSumYY, f.patchSumXY, f.patchSumX, f.patchSumY, f.gradXPyr[k],
                                f.gradYPyr[k]);
    const int all[2] = {0, 8};
    dis::PatchSearchJob job{&f, 8, (f.patchRows + 7) / 8, f.patchRows, &f.patchFlowX, &f.patchFlowY, &f.flowXPyr[k],
                            &f.flowYPyr[k], &f.i0Pyr[k], &f.i1ExtBlockPyr[k], &f.gradXPyr[k], &f.gradYPyr[k], 2, k};
    dis::DensifyJob dj{&f, 8, (th + 7) / 8, th, &f.flowXPyr[k], &f.flowYPyr[k], &f.patchFlowX, &f.patchFlowY,
                       &f.i0Pyr[k], &f.i1Pyr[k]};
    // The search and densification start from zero flow; the densification densifies the
    // vectors of one search.
    std::memset(f.flowXPyr[k].data[0], 0, static_cast<size_t>(tw) * th * 4);
    std::memset(f.flowYPyr[k].data[0], 0, static_cast<size_t>(tw) * th * 4);
    // Fills the patch vectors once before timing, since the densify case runs without a search of
    // its own in the loop.
    dis::searchPatchStripe(job, all);
    for (auto _ : state) {
        switch (which) {
        case 0:
            dis::computeSobelGradients3x3(f.i0Pyr[k], f.gradXPyr[k], f.gradYPyr[k], 4);
            break;
        case 1:
            f.precomputeStructureTensor(f.patchSumXX, f.patchSumYY, f.patchSumXY, f.patchSumX, f.patchSumY,
                                        f.gradXPyr[k], f.gradYPyr[k]);
            break;
        case 2:
            // Each timed search starts from zero flow, so the figure for this step includes
            // clearing both planes.
            std::memset(f.flowXPyr[k].data[0], 0, static_cast<size_t>(tw) * th * 4);
            std::memset(f.flowYPyr[k].data[0], 0, static_cast<size_t>(tw) * th * 4);
            dis::searchPatchStripe(job, all);
            break;
        default:
            dis::densifyFlowStripe(dj, all);
            break;
        }
    }
    // Indexed by the benchmark argument, in the order of the switch above. A new step needs a name
    // here and a wider DenseRange below.
    static const char* const kNames[] = {"gradients", "tensor", "search", "densify"};
    state.SetLabel(kNames[which]);
    f.ReleaseBuffers();
}
BENCHMARK(BM_TierStep)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// Value noise of four octaves (cells 32, 12, 5 and 2 pixels), bilinear between the cell corners,
// sampled at (x - dx, y - dy).
std::vector<uint8_t> noisePair(int w, int h, double dx, double dy)
{
    static const int kCells[] = {32, 12, 5, 2};
    static const double kAmplitudes[] = {60.0, 35.0, 20.0, 10.0};
    // The fixed seed makes each call build the same grids, so two images differ in their shift
    // alone and form a true pair.
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    std::vector<std::vector<double>> grids(4);
    for (int o = 0; o < 4; ++o) {
        // The 4 spare cells per axis keep the right and lower corners inside the grid. With
        // 2-pixel cells and w = 1024 a row has 516 corners, while x = 1023 without a shift needs
        // corners 511 and 512.
        grids[o].resize(static_cast<size_t>(w / kCells[o] + 4) * (h / kCells[o] + 4));
        for (double& g : grids[o]) {
            g = d(rng);
        }
    }
    std::vector<uint8_t> p(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            double f = 128.0;
            for (int o = 0; o < 4; ++o) {
                const int gw = w / kCells[o] + 4;
                // Clamping at 0 prevents a negative grid index and lets the casts below act as
                // floor. With dx = 1.4 the columns 0 and 1 both sample position 0, so the left
                // edge repeats.
                const double gx = std::fmax(x - dx, 0.0) / kCells[o], gy = std::fmax(y - dy, 0.0) / kCells[o];
                const int x0 = static_cast<int>(gx), y0 = static_cast<int>(gy);
                // For x = 10, dx = 1.4 and 5-pixel cells, gx is 1.72: x0 = 1, and the corners 1
                // and 2 weigh 0.28 and 0.72.
                const double fx = gx - x0, fy = gy - y0;
                auto at = [&](int r, int c) { return grids[o][static_cast<size_t>(r) * gw + c]; };
                f += kAmplitudes[o] * ((1 - fy) * ((1 - fx) * at(y0, x0) + fx * at(y0, x0 + 1)) +
                                       fy * ((1 - fx) * at(y0 + 1, x0) + fx * at(y0 + 1, x0 + 1)));
            }
            // The amplitudes add up to 125, which keeps f between 3 and 253, so the clamp leaves
            // the noise unchanged.
            p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::lround(std::fmin(std::fmax(f, 0), 255)));
        }
    }
    return p;
}

// Whole calc calls of one preset at 1024 x 436, one worker (standard output muted for the
// driver's per-call line).
void BM_Calc(benchmark::State& state)
{
    const int preset = static_cast<int>(state.range(0));
    const int W = 1024, H = 436;
    zorpDISOpticalFlowImpl f;
    f.setOpticalFlowPrecision(preset);
    // Buffers are set up before the loop, and a failure returns while standard output is still
    // untouched.
    if (f.InitBuffers(W, H, false) != 0) {
        state.SkipWithError("no buffers");
        return;
    }
    std::vector<uint8_t> a = noisePair(W, H, 0, 0), b = noisePair(W, H, 1.4, 0.6);
    std::vector<float> u(static_cast<size_t>(W) * H), v(u.size());
    const ZImage I0 = view(a.data(), W, H, 9, W), I1 = view(b.data(), W, H, 9, W);
    const ZImage U = view(u.data(), W, H, 25, 4 * W), V = view(v.data(), W, H, 25, 4 * W);
    // Flushes what is already buffered, as it would otherwise be written to the null device after
    // the switch.
    std::fflush(stdout);
    // Keeps a second descriptor to the real output, the one way back once descriptor 1 has been
    // replaced.
    const int saved = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    close(null);
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.calc(I0, I1, U, V, 0));
    }
    // The driver's text may still sit in the stdio buffer. It has to be flushed while descriptor 1
    // is muted, or it would appear among the results once the output is restored.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    // The library may call this function several times while it settles on an iteration count, so
    // a descriptor left open would add up.
    close(saved);
    f.ReleaseBuffers();
}
BENCHMARK(BM_Calc)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
