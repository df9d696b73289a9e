// Guided filter of a 4000 x 3000 sky mask steered by its luma, fixed-point path, subsampling
// 2 and 4, source and destination one image as the sky stage calls it, on 1 and 4 shared-pool
// workers; and each row kernel of its fixed path, the scalar reference beside the dispatched
// Highway twin on the same rows (2000 x 1500 low-resolution rows, 4000 x 3000 for the
// combination). The rows stay in cache, as in the filter's 16-row strips. Prints scalar / ours
// at the end, and for the column updates, whose references GCC vectorises, also plain / ours; for
// the column product update also its floor (the same widening loads and stores, adds only) / ours.
#undef HWY_TARGET_INCLUDE
// Names the file that foreach_target.h includes again for each further target, so it must be
// defined before that include. The plain include after it compiles the last, static target. As
// this file itself is not the one included again, its own code needs no once-only guard.
#define HWY_TARGET_INCLUDE "guided_bare_rows-inl.h"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "guided_bare_rows-inl.h"
#include "hwy/highway.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "imgproc/qel_guidedfilter.h"
#include "qelBase/qel_image_buffer.h"
#include "threading/worker_pool.h"
#include "unvectorised.h"
#include "bench_report.h"

namespace guided_bare_rows {
// Builds the table of per-target function pointers that the dynamic dispatch reads. It has to
// stand in the namespace that encloses the per-target ones.
HWY_EXPORT(WidenAddRows);
} // namespace guided_bare_rows

namespace {

// The column product update's floor: the same widening loads and sums stores with adds only.
void columnProductFloor(uint32_t* colSums, const uint8_t* in0, const uint8_t* in1, const uint8_t* out0,
                        const uint8_t* out1, int width)
{
    // Picks the best compiled target the processor supports, so the floor runs under the same kind
    // of run-time dispatch as the kernel it is compared with.
    HWY_DYNAMIC_DISPATCH(guided_bare_rows::WidenAddRows)(colSums, in0, in1, out0, out1, width);
}

// The column updates' references as the library has them, built without automatic vectorisation
// (GCC makes SSE2 code of the library's own copies).
NOCTURNIX_NO_AUTOVEC_FN void columnSumsUpdatePlain(uint32_t* colSums, const uint8_t* in, const uint8_t* out, int width)
{
    NOCTURNIX_NO_AUTOVEC_LOOP
    for (int x = 0; x < width; ++x) {
        // The difference may wrap below zero, and the unsigned addition wraps it back: a sum of
        // 100 with in = 3 and out = 10 adds 4294967289 and ends at 93.
        colSums[x] += static_cast<uint32_t>(in[x]) - static_cast<uint32_t>(out[x]);
    }
}

NOCTURNIX_NO_AUTOVEC_FN void columnProductSumsUpdatePlain(uint32_t* colSums, const uint8_t* in0, const uint8_t* in1,
                                                          const uint8_t* out0, const uint8_t* out1, int width)
{
    NOCTURNIX_NO_AUTOVEC_LOOP
    for (int x = 0; x < width; ++x) {
        // Each product is at most 65025 and is formed in 32 unsigned bits. A negative difference
        // of products comes out right through the same wrap-around.
        colSums[x] += static_cast<uint32_t>(in0[x]) * in1[x] - static_cast<uint32_t>(out0[x]) * out1[x];
    }
}

constexpr int kW = 4000;
constexpr int kH = 3000;

// Draws a wavy horizon and gives mask and guide the same edge, so the filter has a real luma step
// to follow. Rows are addressed through each image's own stride.
void makeScene(ZImage& guide, ZImage& mask)
{
    std::mt19937 rng(1);
    auto* g = static_cast<uint8_t*>(guide.data[0]);
    auto* m = static_cast<uint8_t*>(mask.data[0]);
    for (int x = 0; x < kW; ++x) {
        // The horizon lies around row 1350 and moves by at most 80 rows, so it stays between 1270
        // and 1430, well inside the image.
        const double sky = kH * 0.45 + 60.0 * std::sin(x / 70.0) + 20.0 * std::sin(x / 9.0);
        for (int y = 0; y < kH; ++y) {
            const bool isSky = y < sky;
            m[static_cast<size_t>(y) * mask.stride[0] + x] = isSky ? 255 : 0;
            // Sky luma runs from 120 to at most 162, since y / 40 reaches 35 at the lowest sky row
            // and the noise adds up to 7. The ground lies between 30 and 49, so the two never
            // overlap.
            g[static_cast<size_t>(y) * guide.stride[0] + x] =
                static_cast<uint8_t>(isSky ? 120 + y / 40 + rng() % 8 : 30 + rng() % 20);
        }
    }
}

void BM_GuidedFilterFixed(benchmark::State& state)
{
    const int s = static_cast<int>(state.range(0));
    // Sets the worker count of the shared pool from the second argument, before any timing.
    recreateWorkerPool(sharedWorkerPool(), static_cast<size_t>(state.range(1)));
    ZImage guide = qelCreateImage(kW, kH, 9);
    ZImage mask = qelCreateImage(kW, kH, 9);
    ZImage work = qelCreateImage(kW, kH, 9);
    makeScene(guide, mask);
    int status = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The filter overwrites its input, so each iteration needs a fresh mask; otherwise later
        // ones would smooth an already smoothed image. The copy is kept out of the timing and
        // takes the rows as packed, 4000 bytes each.
        std::memcpy(work.data[0], mask.data[0], static_cast<size_t>(kW) * kH);
        state.ResumeTiming();
        // Source and destination are the same image. The results are combined with OR, so one
        // failed call leaves the counter non-zero for the whole run.
        status |= qelGuidedFilter(&guide, &work, &work, 40, s, 0, 0.001f);
    }
    // Puts the shared pool back to one worker, so that the benchmarks run afterwards do not
    // inherit four.
    recreateWorkerPool(sharedWorkerPool(), 1);
    state.counters["status"] = status;
    state.SetItemsProcessed(state.iterations() * kW * kH);
    qelFreeImage(&guide);
    qelFreeImage(&mask);
    qelFreeImage(&work);
}
// Each pair is the subsampling followed by the worker count.
BENCHMARK(BM_GuidedFilterFixed)->Args({2, 1})->Args({4, 1})->Args({2, 4})->Args({4, 4})->Unit(benchmark::kMillisecond);

// Rows of the low-resolution statistics (2000 x 1500): means as the box means give them.
constexpr int kLowW = 2000;
// Half of kW and kH on each axis, which is subsampling 2; the four constants have to change
// together.
constexpr int kLowH = 1500;

// Each row starts on a 64-byte boundary, as the filter's pool blocks and image rows do, so that
// the figures do not move with where the heap happens to put the rows.
template <typename T>
struct LineAligned {
    using value_type = T;
    LineAligned() = default;
    // Containers may rebind an allocator to another element type and build it from this one, which
    // takes a converting constructor. There is no state to carry over.
    template <typename U>
    LineAligned(const LineAligned<U>&)
    {
    }
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{64})); }
    // Memory from the aligned operator new must go back through the delete that takes the same
    // alignment, so the 64 here and in allocate belong together.
    void deallocate(T* p, size_t) { ::operator delete(p, std::align_val_t{64}); }
    // All instances are interchangeable, which lets one vector release or take over the memory of
    // another.
    bool operator==(const LineAligned&) const { return true; }
};
template <typename T>
using RowVector = std::vector<T, LineAligned<T>>;

// One set of rows shared by the row benchmarks. Kernels write into it as well: the coefficients
// fill the first 2000 entries of a and b, which the combination reads, and the mean stores
// overwrite mI and mII. What a benchmark reads can therefore depend on which ones ran before it.
struct Rows {
    RowVector<uint16_t> mI, mP;
    RowVector<uint32_t> mII, mIP, cols, prefix;
    RowVector<int16_t> a, b;
    RowVector<uint8_t> guide, out, in0, in1;
    // The prefix row is 32 entries longer than the row, so a window of 17 beyond the last column
    // still meets valid data (2017 of 2032).
    Rows()
        : mI(kLowW), mP(kLowW), mII(kLowW), mIP(kLowW), cols(kLowW), prefix(kLowW + 32), a(kW), b(kW), guide(kW),
          out(kW), in0(kLowW), in1(kLowW)
    {
        std::mt19937 rng(3);
        for (int x = 0; x < kLowW; ++x) {
            // Means of bytes with 7 fractional bits, from 0 to 255 * 128 = 32640.
            mI[x] = static_cast<uint16_t>(rng() % 32641);
            mP[x] = static_cast<uint16_t>(rng() % 32641);
            // The square carries 14 fractional bits, and the rounded shift brings it back to 7. A
            // mean of 100 is stored as 12800, whose square shifts down to 1280000 = 10000 * 128.
            // The random part is never negative, so the mean of squares never falls below the
            // square of the mean. The largest square, 1065369600, fits 32 bits.
            mII[x] = ((static_cast<uint32_t>(mI[x]) * mI[x] + 64) >> 7) + rng() % 200000;
            mIP[x] = ((static_cast<uint32_t>(mI[x]) * mP[x] + 64) >> 7) + rng() % 100000;
            in0[x] = static_cast<uint8_t>(rng());
            in1[x] = static_cast<uint8_t>(rng());
        }
        for (int k = 1; k < kLowW + 32; ++k) {
            // Each step is less than the sum of 17 squared bytes, so the row never decreases. Even
            // 2031 steps of the largest size reach about 2.25 billion, below the 32-bit limit.
            prefix[k] = prefix[k - 1] + rng() % (65025 * 17);
        }
        for (int x = 0; x < kW; ++x) {
            a[x] = static_cast<int16_t>(static_cast<int>(rng() % 8192) - 2048);
            b[x] = static_cast<int16_t>(static_cast<int>(rng() % 600) - 200);
            guide[x] = static_cast<uint8_t>(rng());
        }
    }
};

Rows& rows()
{
    // Built on first use and kept for the whole run, so the scalar and dispatched kernels work on
    // rows at the same addresses.
    static Rows r;
    return r;
}

// One iteration runs the kernel count times on the same rows, so a reported time stands for a
// whole plane of that many rows. The rows are fetched before the loop, which keeps building them
// out of the timing.
template <typename Fn>
void runRows(benchmark::State& state, int count, Fn fn)
{
    Rows& r = rows();
    for (auto _ : state) {
        for (int y = 0; y < count; ++y) {
            fn(r);
        }
        // Makes the compiler treat the written rows as read, so the stores can't be dropped.
        benchmark::ClobberMemory();
    }
}

template <typename Kernel>
void BM_Coefficients(benchmark::State& state, Kernel kernel)
{
    runRows(state, kLowH, [&](Rows& r) {
        // The regularisation 0.01, meant for values from 0 to 1, is raised to the scale of mII:
        // 255 * 255 for the squared byte range and 128 for the 7 fractional bits, 83232 in all.
        kernel(r.mI.data(), r.mP.data(), r.mII.data(), r.mIP.data(), kLowW, 0.01f * 65025.0f * 128.0f, r.a.data(),
               r.b.data());
    });
}
template <typename Kernel>
void BM_Combine(benchmark::State& state, Kernel kernel)
{
    runRows(state, kH, [&](Rows& r) { kernel(r.a.data(), r.b.data(), r.guide.data(), r.out.data(), kW); });
}
template <typename Kernel>
void BM_MeanStore16(benchmark::State& state, Kernel kernel)
{
    // The factor is a fixed-point reciprocal of the 17 x 17 window area with 22 fractional bits:
    // 4194304 / 289, truncated to 14513.
    runRows(state, kLowH, [&](Rows& r) { kernel(r.prefix.data(), 17, (1u << 22) / 289, r.mI.data(), kLowW); });
}
template <typename Kernel>
void BM_MeanStore32(benchmark::State& state, Kernel kernel)
{
    runRows(state, kLowH, [&](Rows& r) { kernel(r.prefix.data(), 17, (1u << 22) / 289, r.mII.data(), kLowW); });
}
template <typename Kernel>
void BM_ColumnUpdate(benchmark::State& state, Kernel kernel)
{
    // The sums are never reset, so they drift from call to call and may wrap, which unsigned
    // arithmetic defines.
    runRows(state, kLowH, [&](Rows& r) { kernel(r.cols.data(), r.in0.data(), r.in1.data(), kLowW); });
}
template <typename Kernel>
void BM_ColumnProductUpdate(benchmark::State& state, Kernel kernel)
{
    runRows(state, kLowH, [&](Rows& r) {
        // The leaving rows are the entering ones swapped, so both products are equal and a true
        // product update leaves the sums unchanged however often it runs.
        kernel(r.cols.data(), r.in0.data(), r.in1.data(), r.in1.data(), r.in0.data(), kLowW);
    });
}

// The second macro argument becomes the part of the name after the slash. The summary in main
// looks results up by these names, so a renamed variant drops out of it without a message.
BENCHMARK_CAPTURE(BM_Coefficients, scalar, qelGuidedCoefficientsRow)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Coefficients, ours, qelPickGuidedCoefficientsRow().get())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Combine, scalar, qelGuidedCombineRow)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Combine, ours, qelPickGuidedCombineRow().get())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MeanStore16, scalar, qelBoxMeanStoreRowU16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MeanStore16, ours, qelPickBoxMeanStoreRowU16().get())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MeanStore32, scalar, qelBoxMeanStoreRowU32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_MeanStore32, ours, qelPickBoxMeanStoreRowU32().get())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColumnUpdate, scalar, qelColumnSumsUpdateRow)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColumnUpdate, plain, columnSumsUpdatePlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColumnUpdate, ours, qelPickColumnSumsUpdateRow().get())->Unit(benchmark::kMillisecond);
// The guide's own product (both factors the same rows), as the filter's second plane calls it.
template <typename Kernel>
void BM_ColumnSquareUpdate(benchmark::State& state, Kernel kernel)
{
    // Passing one row as both factors gives in0 squared minus in1 squared, so the kernel loads
    // from two distinct rows instead of crossing them as above.
    runRows(state, kLowH, [&](Rows& r) {
        kernel(r.cols.data(), r.in0.data(), r.in0.data(), r.in1.data(), r.in1.data(), kLowW);
    });
}

BENCHMARK_CAPTURE(BM_ColumnProductUpdate, scalar, qelColumnProductSumsUpdateRow)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColumnProductUpdate, plain, columnProductSumsUpdatePlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColumnProductUpdate, ours, qelPickColumnProductSumsUpdateRow().get())
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColumnProductUpdate, floor, columnProductFloor)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColumnSquareUpdate, scalar, qelColumnProductSumsUpdateRow)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColumnSquareUpdate, plain, columnProductSumsUpdatePlain)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ColumnSquareUpdate, ours, qelPickColumnProductSumsUpdateRow().get())
    ->Unit(benchmark::kMillisecond);
// The prefix across one row of column sums, radius 8 (a window of 17), into a row of its own.
template <typename Kernel>
void BM_PrefixRow(benchmark::State& state, Kernel kernel)
{
    // Room for the row plus the full window, 2000 + 17 entries. It is static, so repeated runs
    // write to the same address.
    static std::vector<uint32_t> out(kLowW + 17);
    runRows(state, kLowH, [&](Rows& r) { kernel(r.cols.data(), kLowW, 8, out.data()); });
}

BENCHMARK_CAPTURE(BM_PrefixRow, scalar, qelMirroredPrefixRow)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PrefixRow, ours, qelPickMirroredPrefixRow().get())->Unit(benchmark::kMillisecond);

// The left-weighted bilinear rows of the plane resizes: 16-bit coefficient rows enlarged 4x across
// (1000 to 4000 samples) and blended down, 8-bit guide rows reduced 4x across (4000 to 1000); the
// "By2" rows resize by 2 (the sky stage's subsampling) the same ways.
struct LeftRows {
    // A table holds the left source index for each output sample, followed by the weights. The
    // weights therefore start at the output width: at kW for the enlargements, at kW / 4 or kW / 2
    // for the reductions.
    std::vector<int16_t> up, upTable, downTable, up2Table, down2Table, s16a, s16b, s16out;
    std::vector<uint8_t> u8a, u8b, u8out;
    std::vector<int> f32x0, f32x0By2;
    std::vector<float> f32w, f32wBy2, f32a, f32out;
    LeftRows()
        : up(8 * kW), upTable(8 * kW), downTable(8 * kW), up2Table(8 * kW), down2Table(8 * kW), s16a(kW),
          s16b(kW), s16out(kW), u8a(kW), u8b(kW), u8out(kW), f32x0(kW), f32x0By2(kW), f32w(kW), f32wBy2(kW),
          f32a(kW), f32out(kW)
    {
        // Both heights are 2 because the benchmarks use just the tables across.
        qelBuildBilinearWeightTable(kW / 4, 2, kW, 2, upTable.data());
        qelBuildBilinearWeightTable(kW, 2, kW / 4, 2, downTable.data());
        qelBuildBilinearWeightTable(kW / 2, 2, kW, 2, up2Table.data());
        qelBuildBilinearWeightTable(kW, 2, kW / 2, 2, down2Table.data());
        for (int x = 0; x < kW; ++x) {
            f32x0[x] = upTable[x];
            // The float kernel takes its indices and weights as separate arrays. Dividing by 256
            // turns the integer weight into a fraction, 64 becoming 0.25, so both paths
            // interpolate at the same positions.
            f32w[x] = static_cast<float>(upTable[kW + x]) / 256.0f;
            f32x0By2[x] = up2Table[x];
            f32wBy2[x] = static_cast<float>(up2Table[kW + x]) / 256.0f;
        }
        std::mt19937 rng(4);
        for (int x = 0; x < kW; ++x) {
            s16a[x] = static_cast<int16_t>(static_cast<int>(rng() % 8192) - 2048);
            s16b[x] = static_cast<int16_t>(static_cast<int>(rng() % 8192) - 2048);
            u8a[x] = static_cast<uint8_t>(rng());
            u8b[x] = static_cast<uint8_t>(rng());
            // Exact multiples of 1/256 from -128 up to just below 128.
            f32a[x] = static_cast<float>(rng() % 65536) / 256.0f - 128.0f;
        }
    }
};

LeftRows& leftRows()
{
    static LeftRows r;
    return r;
}

template <typename Kernel>
void BM_InterpRowLeftS16(benchmark::State& state, Kernel kernel)
{
    LeftRows& l = leftRows();
    runRows(state, kLowH, [&](Rows&) {
        // The 4000 outputs draw on the first 1000 samples of s16a, the source width upTable was
        // built for.
        kernel(l.s16a.data(), l.s16out.data(), kW, l.upTable.data(), l.upTable.data() + kW);
    });
}
template <typename Kernel>
void BM_InterpRowLeftU8(benchmark::State& state, Kernel kernel)
{
    LeftRows& l = leftRows();
    runRows(state, kH, [&](Rows&) {
        // The reduction writes 1000 samples, so the weights of its table begin at entry 1000, not
        // at kW.
        kernel(l.u8a.data(), l.u8out.data(), kW / 4, l.downTable.data(), l.downTable.data() + kW / 4);
    });
}
template <typename Kernel>
void BM_InterpRowLeftS16By2(benchmark::State& state, Kernel kernel)
{
    LeftRows& l = leftRows();
    runRows(state, kLowH, [&](Rows&) {
        kernel(l.s16a.data(), l.s16out.data(), kW, l.up2Table.data(), l.up2Table.data() + kW);
    });
}
template <typename Kernel>
void BM_InterpRowLeftU8By2(benchmark::State& state, Kernel kernel)
{
    LeftRows& l = leftRows();
    runRows(state, kH, [&](Rows&) {
        // Here the output is 2000 wide, which moves the start of the weights to entry 2000.
        kernel(l.u8a.data(), l.u8out.data(), kW / 2, l.down2Table.data(), l.down2Table.data() + kW / 2);
    });
}
template <typename Kernel>
void BM_InterpRowLeftF32By2(benchmark::State& state, Kernel kernel)
{
    LeftRows& l = leftRows();
    runRows(state, kLowH,
            [&](Rows&) { kernel(l.f32a.data(), l.f32out.data(), kW, l.f32x0By2.data(), l.f32wBy2.data()); });
}
// The float path's enlargement across (1000 to 4000 samples).
template <typename Kernel>
void BM_InterpRowLeftF32(benchmark::State& state, Kernel kernel)
{
    LeftRows& l = leftRows();
    runRows(state, kLowH, [&](Rows&) { kernel(l.f32a.data(), l.f32out.data(), kW, l.f32x0.data(), l.f32w.data()); });
}
template <typename Kernel>
void BM_BlendRowsTopS16(benchmark::State& state, Kernel kernel)
{
    LeftRows& l = leftRows();
    // Blending down mixes two rows of equal width with a single weight for the whole row, so no
    // index table is involved.
    runRows(state, kH, [&](Rows&) { kernel(l.s16a.data(), l.s16b.data(), l.s16out.data(), kW, 160); });
}
template <typename Kernel>
void BM_BlendRowsTopU8(benchmark::State& state, Kernel kernel)
{
    LeftRows& l = leftRows();
    runRows(state, kH, [&](Rows&) { kernel(l.u8a.data(), l.u8b.data(), l.u8out.data(), kW, 160); });
}

BENCHMARK_CAPTURE(BM_InterpRowLeftS16, scalar, qelInterpRowLeftS16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InterpRowLeftS16, ours, qelPickInterpRowLeftS16().get())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InterpRowLeftU8, scalar, qelInterpRowLeftU8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InterpRowLeftU8, ours, qelPickInterpRowLeftU8().get())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InterpRowLeftF32, scalar, qelInterpRowLeftF32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InterpRowLeftF32, ours, qelPickInterpRowLeftF32().get())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InterpRowLeftS16By2, scalar, qelInterpRowLeftS16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InterpRowLeftS16By2, ours, qelPickInterpRowLeftS16().get())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InterpRowLeftU8By2, scalar, qelInterpRowLeftU8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InterpRowLeftU8By2, ours, qelPickInterpRowLeftU8().get())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InterpRowLeftF32By2, scalar, qelInterpRowLeftF32)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InterpRowLeftF32By2, ours, qelPickInterpRowLeftF32().get())->Unit(benchmark::kMillisecond);
// The same dispatched rows held to SSE4, the 128-bit x86 target (the vector width of NEON).
template <typename Bench>
void onSse4(const char* name, Bench bench)
{
    // The callbacks passed in pick their kernel inside bench, that is after the target limit is
    // set. A pointer picked at registration would not be subject to the limit.
    benchmark::RegisterBenchmark(name, [bench](benchmark::State& state) {
        hwy::SetSupportedTargetsForTest(HWY_SSE4);
        bench(state);
        // Zero lifts the limit; left in place, it would hold the benchmarks that follow to SSE4
        // too.
        hwy::SetSupportedTargetsForTest(0);
    })->Unit(benchmark::kMillisecond);
}
// The value itself carries nothing. Its initialiser runs before main and registers the benchmarks,
// so they are known by the time main runs them.
const bool kLeftRowsOnSse4 = [] {
    onSse4("BM_InterpRowLeftS16/sse4",
           [](benchmark::State& s) { BM_InterpRowLeftS16(s, qelPickInterpRowLeftS16().get()); });
    onSse4("BM_InterpRowLeftU8/sse4", [](benchmark::State& s) { BM_InterpRowLeftU8(s, qelPickInterpRowLeftU8().get()); });
    onSse4("BM_InterpRowLeftF32/sse4",
           [](benchmark::State& s) { BM_InterpRowLeftF32(s, qelPickInterpRowLeftF32().get()); });
    onSse4("BM_InterpRowLeftS16By2/sse4",
           [](benchmark::State& s) { BM_InterpRowLeftS16By2(s, qelPickInterpRowLeftS16().get()); });
    onSse4("BM_InterpRowLeftU8By2/sse4",
           [](benchmark::State& s) { BM_InterpRowLeftU8By2(s, qelPickInterpRowLeftU8().get()); });
    onSse4("BM_InterpRowLeftF32By2/sse4",
           [](benchmark::State& s) { BM_InterpRowLeftF32By2(s, qelPickInterpRowLeftF32().get()); });
    return true;
}();
BENCHMARK_CAPTURE(BM_BlendRowsTopS16, scalar, qelBlendRowsTopS16)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BlendRowsTopS16, ours, qelPickBlendRowsTopS16().get())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BlendRowsTopU8, scalar, qelBlendRowsTopU8)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BlendRowsTopU8, ours, qelPickBlendRowsTopU8().get())->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Takes the library's own flags, such as the name filter, out of the argument list.
    benchmark::Initialize(&argc, argv);
    benchutil::TimedConsoleReporter reporter(benchutil::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The CPU times by benchmark name, which are complete only once the run above has returned.
    auto& t = reporter.times();
    // One line per benchmark: the time of its `peer` run over that of its dispatched kernel.
    auto ratios = [&](const char* peer, std::initializer_list<const char*> names) {
        for (const char* name : names) {
            const std::string other = std::string(name) + "/" + peer;
            const std::string ours = std::string(name) + "/ours";
            // A name filter can leave either run out. Checking with count first avoids inserting
            // empty entries through the index operator, and the last test prevents a division by
            // zero.
            if (t.count(other) != 0 && t.count(ours) != 0 && t[ours] > 0) {
                // Skips the three characters of the BM_ prefix. A peer time of 8 against 2 for the
                // kernel prints 4.00, so values above 1 mean the dispatched kernel is faster.
                std::printf("%-28s %6.2f\n", name + 3, t[other] / t[ours]);
            }
        }
    };
    std::printf("\nscalar / ours (CPU time of the scalar reference over the dispatched kernel)\n");
    ratios("scalar", {"BM_Coefficients", "BM_Combine", "BM_MeanStore16", "BM_MeanStore32", "BM_ColumnUpdate",
                      "BM_ColumnProductUpdate", "BM_ColumnSquareUpdate", "BM_PrefixRow", "BM_InterpRowLeftS16",
                      "BM_InterpRowLeftU8", "BM_InterpRowLeftF32", "BM_InterpRowLeftS16By2", "BM_InterpRowLeftU8By2",
                      "BM_InterpRowLeftF32By2", "BM_BlendRowsTopS16", "BM_BlendRowsTopU8"});
    std::printf("\nscalar / sse4 (CPU time of the scalar reference over the dispatched kernel held to SSE4)\n");
    // The divisor here is the sse4 run, while the lambda above divides by the ours run, hence a
    // loop of its own.
    for (const char* name : {"BM_InterpRowLeftS16", "BM_InterpRowLeftU8", "BM_InterpRowLeftF32", "BM_InterpRowLeftS16By2",
                             "BM_InterpRowLeftU8By2", "BM_InterpRowLeftF32By2"}) {
        const std::string scalar = std::string(name) + "/scalar";
        const std::string sse4 = std::string(name) + "/sse4";
        if (t.count(scalar) != 0 && t.count(sse4) != 0 && t[sse4] > 0) {
            std::printf("%-28s %6.2f\n", name + 3, t[scalar] / t[sse4]);
        }
    }
    std::printf("\nplain / ours (the reference built without automatic vectorisation, over the dispatched "
                "kernel)\n");
    // These three are the ones registered with a plain variant.
    ratios("plain", {"BM_ColumnUpdate", "BM_ColumnProductUpdate", "BM_ColumnSquareUpdate"});
    std::printf("\nfloor / ours (a bare loop of the same widening loads and stores, adds only, over the "
                "dispatched kernel)\n");
    // Read the other way round from the tables above: 0.80 means the kernel needs 1.25 times the
    // time of the bare loop.
    ratios("floor", {"BM_ColumnProductUpdate"});
    benchmark::Shutdown();
    return 0;
}
