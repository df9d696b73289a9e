// Speed of the raw sky denoise: the whole step on a 4000 x 3000 12-bit raw frame with 4 workers
// against 1, and its row kernels and those of the pyramid step and the level copy, the scalar
// reference against the Highway twin on the same rows, and beside the subtraction and the widening
// their floor: a bare loop of the same loads and stores with nothing computed. Prints the ratios
// at the end.
#undef HWY_TARGET_INCLUDE
// foreach_target.h includes the file named here again for each further SIMD target, so the name
// must be set before that include. Naming the header instead of this source file keeps the
// benchmarks below compiled once.
#define HWY_TARGET_INCLUDE "bare_rows-inl.h"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "bare_rows-inl.h"
#include "hwy/highway.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "function/nocturnix/nocturnix.h"
#include "imgproc/qel_copy.h"
#include "qelBase/qel_pyramid.h"
#include "paraManager/paramanager.h"
#include "qelBase/qel_mem_static.h"
#include "singleFrameNR/nlm_rows.h"
#include "singleFrameNR/singleFrameNR.h"
#include "skyOptimization/sky_optimization.h"
#include "synthetic_shot.h"
#include "bench_report.h"
#include "bench_util.h"
#include "threading/worker_pool.h"
#include "unvectorised.h"

namespace bare_rows {
// Builds the table of per-target versions that HWY_DYNAMIC_DISPATCH() looks up below; it has to
// stand in the namespace that encloses the kernels' per-target namespaces.
HWY_EXPORT(CopyRowS16);
HWY_EXPORT(DoubleRowU8);
} // namespace bare_rows

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;

// One synthetic ISO 3200 shot with its true sky mask and discs around its stars, and a stage
// with the sample tuning and a pool of the handle's size.
struct Frame {
    // Runs outside any timing, from the first frame() call. create() has to come before the lines
    // that go through owner.paramBlock, and the ISO given to interpolateIsoParams() has to match
    // the one the shot was made with, or the tuning wouldn't fit the noise.
    Frame()
    {
        ShotSpec spec;
        spec.width = kWidth;
        spec.height = kHeight;
        spec.iso = 3200;
        shot = makeSyntheticShot(spec);
        stars.assign(shot.skyMask.size(), 0);
        for (const ShotStar& s : shot.stars) {
            // Marks the 5 x 5 square around the star, clipped at the frame: a star at (0, 0) sets
            // just the 3 x 3 corner. Overlapping squares simply write 255 again.
            for (int dy = -2; dy <= 2; ++dy) {
                for (int dx = -2; dx <= 2; ++dx) {
                    const int x = s.x + dx, y = s.y + dy;
                    if (x >= 0 && y >= 0 && x < kWidth && y < kHeight) {
                        stars[static_cast<size_t>(y) * kWidth + x] = 255;
                    }
                }
            }
        }
        char tuning[1024];
        std::snprintf(tuning, sizeof(tuning), "%s/tuning/nocturnix_tuning.json", NOCTURNIX_DATA_DIR);
        owner.create(tuning);
        owner.paramBlock->frameMetadata.bitPerPixel = 12;
        CParaManager::interpolateIsoParams(3200, owner.paramBlock);
        // 25.2 per pixel makes 302,400,000 for this frame, which still fits the int the size is
        // cast to; a frame eight times as large would not.
        pool = qelMemPoolCreate(static_cast<int>(25.2 * kWidth * kHeight), "MEM_MGR", 0);
        owner.skyOptimization.setParamBlock(owner.paramBlock);
        owner.skyOptimization.memPool = pool;
        work.resize(shot.luma.size());
    }
    ShotPlanes shot;
    std::vector<uint8_t> stars;
    std::vector<uint16_t> work;
    CNocturnix owner;
    qelMemPool* pool = nullptr;
};

Frame& frame()
{
    static Frame f;
    return f;
}

void BM_RawSkyDenoise(benchmark::State& state)
{
    Frame& f = frame();
    recreateWorkerPool(sharedWorkerPool(), static_cast<size_t>(state.range(0)));
    ZImage raw = benchutil::plane(f.work.data(), 24, kWidth, kHeight, 2);
    ZImage sky = benchutil::plane(f.shot.skyMask.data(), 9, kWidth, kHeight, 1);
    ZImage star = benchutil::plane(f.stars.data(), 9, kWidth, kHeight, 1);
    for (auto _ : state) {
        // The step gets a writable frame, so each iteration starts from a fresh noisy copy;
        // otherwise later ones could denoise an already denoised frame. This copy of 24,000,000
        // bytes is inside the timing for both worker counts.
        std::memcpy(f.work.data(), f.shot.luma.data(), f.work.size() * 2);
        if (f.owner.skyOptimization.applyRawSkyDenoise(&raw, &sky, &star) != 0) {
            state.SkipWithError("the denoise failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
    // Back to one worker, so the benchmarks that follow don't inherit this run's pool.
    recreateWorkerPool(sharedWorkerPool(), 1);
}
// Wall time is needed because the default CPU time counts the calling thread and would miss the
// work of the others. The fixed count of three replaces the library's own choice of iterations.
BENCHMARK(BM_RawSkyDenoise)->ArgName("workers")->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(3);

// Rows of a padded level: 64 rows of 4000 samples of 12-bit noise around 300.
struct Rows {
    // 64 rows need 3 more above and below for a 7 x 7 window, hence 70, and 3 samples at each
    // side, hence a stride of 4006. plane is sized from stride, and members are initialised in
    // declaration order, so stride must stay declared first.
    Rows() : stride(kWidth + 6), plane(static_cast<size_t>(stride) * 70), strength(kWidth, 1100), guide(kWidth, 0),
             out(kWidth)
    {
        std::mt19937 rng(1);
        std::normal_distribution<double> n(300.0, 20.0);
        for (auto& s : plane) {
            s = static_cast<int16_t>(n(rng));
        }
        // Sets the guide at every 97th sample, 42 of the 4000, so a row mixes set and unset
        // samples.
        for (int x = 0; x < kWidth; x += 97) {
            guide[x] = 1;
        }
        buildNLMWeightTable(tY, 20);
        buildNLMWeightTable(tU, 30);
        buildNLMWeightTable(tV, 30);
    }
    // Skips the 3-row and 3-sample border: row 0 starts at 3 * 4006 + 3 = 12,021. Rows 0 to 63 can
    // be read 3 samples out in each direction without leaving the plane.
    const int16_t* centre(int row) const { return plane.data() + (row + 3) * stride + 3; }
    ptrdiff_t stride;
    std::vector<int16_t> plane;
    std::vector<uint16_t> strength;
    std::vector<int16_t> guide;
    std::vector<int16_t> out;
    std::vector<int16_t> out2 = std::vector<int16_t>(kWidth);
    uint8_t tY[512], tU[512], tV[512];
};

template <bool kVector>
void BM_NlmRow(benchmark::State& state)
{
    // Each instantiation has its own static Rows, but the seed is fixed, so scalar and vector work
    // on equal data.
    static Rows r;
    auto kernel = kVector ? nocturnix::nlmRow3x3 : nocturnix::nlmRow3x3C;
    for (auto _ : state) {
        for (int row = 0; row < 64; ++row) {
            // 4095 is the largest 12-bit sample. The 64 rows go to the same output row, so the
            // destination stays in cache.
            kernel(r.centre(row), r.stride, r.guide.data(), r.strength.data(), r.tY, 4095, r.out.data(), kWidth);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64 * kWidth);
}
void BM_NlmRowScalar(benchmark::State& state) { BM_NlmRow<false>(state); }
void BM_NlmRowVector(benchmark::State& state) { BM_NlmRow<true>(state); }
BENCHMARK(BM_NlmRowScalar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NlmRowVector)->Unit(benchmark::kMicrosecond);

template <bool kVector>
void BM_ChromaRow(benchmark::State& state)
{
    static Rows r;
    auto kernel = kVector ? nocturnix::chromaNLMRow7x7 : nocturnix::chromaNLMRow7x7C;
    for (auto _ : state) {
        for (int row = 0; row < 16; ++row) {
            // The three planes are taken from one buffer, 20 rows apart. The last row used is 15 +
            // 40 = 55, and its window reaches 58, within the 66 that the border below leaves
            // readable.
            kernel(r.centre(row), r.centre(row + 20), r.centre(row + 40), r.stride, r.strength.data(), r.tY, r.tU,
                   r.tV, 4095, r.out.data(), r.out2.data(), kWidth);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 16 * kWidth);
}
void BM_ChromaRowScalar(benchmark::State& state) { BM_ChromaRow<false>(state); }
void BM_ChromaRowVector(benchmark::State& state) { BM_ChromaRow<true>(state); }
BENCHMARK(BM_ChromaRowScalar)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ChromaRowVector)->Unit(benchmark::kMicrosecond);

// The pyramid step's and the copy's row kernels on rows of 4000 samples (12-bit noise), the
// scalar reference against the Highway twin: 64 rows per iteration.
struct PyrRows {
    PyrRows() : src(static_cast<size_t>(kWidth) * 8), dst(static_cast<size_t>(kWidth) * 4), bytes(kWidth)
    {
        std::mt19937 rng(3);
        std::uniform_int_distribution<int> v(0, 4095);
        for (auto& s : src) {
            s = static_cast<int16_t>(v(rng));
        }
        for (auto& b : bytes) {
            // The draw goes up to 4095 and the cast keeps its low 8 bits, so 4095 becomes 255 and
            // 256 becomes 0.
            b = static_cast<uint8_t>(v(rng));
        }
    }
    // i runs from 0 to 7; callers that loop further wrap it with i & 7.
    const int16_t* row(int i) const { return src.data() + static_cast<size_t>(i) * kWidth; }
    std::vector<int16_t> src;
    std::vector<int16_t> dst;
    std::vector<uint8_t> bytes;
};

PyrRows& pyrRows()
{
    // One object serves the pyramid, subtract, add and widen rows, scalar and vector alike, so dst
    // starts a benchmark with whatever the one before left.
    static PyrRows r;
    return r;
}

template <bool kVector>
void BM_PyrDownRow(benchmark::State& state)
{
    PyrRows& r = pyrRows();
    auto kernel = kVector ? qelPyrDownRowVec : qelPyrDownRow;
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) {
            // Five fine rows make one coarse row of 2000 samples, so the items below are counted
            // as outputs: 64 * 4000 / 2 = 128,000 per iteration.
            kernel(r.row(0), r.row(1), r.row(2), r.row(3), r.row(4), r.dst.data(), kWidth, kWidth / 2);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64 * kWidth / 2);
}

template <bool kVector>
void BM_PyrUpRowPair(benchmark::State& state)
{
    PyrRows& r = pyrRows();
    auto kernel = kVector ? qelPyrUpRowPairVec : qelPyrUpRowPair;
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) {
            // Three coarse rows of 2000 samples make two fine rows of 4000, stored one after the
            // other in dst; an iteration counts 64 * 2 * 4000 = 512,000 output samples.
            kernel(r.row(0), r.row(1), r.row(2), r.dst.data(), r.dst.data() + kWidth, kWidth / 2, kWidth);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64 * 2 * kWidth);
}

using SubtractRowFn = void (*)(const int16_t*, int16_t*, int);
using WidenRowFn = void (*)(const uint8_t*, uint16_t*, int);

// The scalar, vector, plain and floor kernels all go through this one loop and pointer type, so
// they are called in the same way.
void subtractRows(benchmark::State& state, SubtractRowFn kernel)
{
    PyrRows& r = pyrRows();
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) {
            // dst isn't refilled between calls, so a subtracting kernel works on the differences
            // left by the call before, and these run on from row to row.
            kernel(r.row(i & 7), r.dst.data(), kWidth);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64 * kWidth);
}

void widenRows(benchmark::State& state, WidenRowFn kernel)
{
    PyrRows& r = pyrRows();
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) {
            // dst is borrowed as uint16_t, which C++ allows for the unsigned twin of a stored
            // signed type.
            kernel(r.bytes.data(), reinterpret_cast<uint16_t*>(r.dst.data()), kWidth);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64 * kWidth);
}

template <bool kVector>
void BM_SubtractRow(benchmark::State& state)
{
    subtractRows(state, kVector ? qelSubtractRowS16Vec : qelSubtractRowS16);
}

template <bool kVector>
void BM_AddClampRow(benchmark::State& state)
{
    PyrRows& r = pyrRows();
    auto kernel = kVector ? qelAddClampRowS16Vec : qelAddClampRowS16;
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) {
            kernel(r.row(i & 7), r.dst.data(), kWidth, 4095);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 64 * kWidth);
}

template <bool kVector>
void BM_WidenRow(benchmark::State& state)
{
    widenRows(state, kVector ? qelWidenRowU8ToU16Vec : qelWidenRowU8ToU16);
}

// The subtraction's and the widening's references as the library has them, built without
// automatic vectorisation (GCC makes SSE2 code of the library's own copies).
NOCTURNIX_NO_AUTOVEC_FN void subtractRowPlain(const int16_t* b, int16_t* a, int width)
{
    NOCTURNIX_NO_AUTOVEC_LOOP
    for (int x = 0; x < width; ++x) {
        // The operands widen to int and the cast brings the result back to 16 bits: -30000 - 4095
        // = -34095 is stored as 31441.
        a[x] = static_cast<int16_t>(a[x] - b[x]);
    }
}

NOCTURNIX_NO_AUTOVEC_FN void widenRowPlain(const uint8_t* src, uint16_t* dst, int width)
{
    NOCTURNIX_NO_AUTOVEC_LOOP
    for (int x = 0; x < width; ++x) {
        dst[x] = src[x];
    }
}

void BM_SubtractRowPlain(benchmark::State& state) { subtractRows(state, subtractRowPlain); }
void BM_WidenRowPlain(benchmark::State& state) { widenRows(state, widenRowPlain); }

// The floors: the subtraction's bytes moved by a copy of b over a (one load fewer where a is
// cached; the same traffic where it is not, its lines read for the stores), the widening's by
// each vector of bytes stored twice. Both start at the destination's vector alignment, as the
// twins do.
void subtractRowFloor(const int16_t* b, int16_t* a, int width)
{
    HWY_DYNAMIC_DISPATCH(bare_rows::CopyRowS16)(b, a, width);
}

void widenRowFloor(const uint8_t* src, uint16_t* dst, int width)
{
    HWY_DYNAMIC_DISPATCH(bare_rows::DoubleRowU8)(src, dst, width);
}

void BM_SubtractRowFloor(benchmark::State& state) { subtractRows(state, subtractRowFloor); }
void BM_WidenRowFloor(benchmark::State& state) { widenRows(state, widenRowFloor); }

// The two kernels as the library calls them, over a whole 4000 x 3000 level: the up step
// subtracts its up-sampled row, just written and in cache, from each row of the finer level;
// the level copy widens each row of an 8-bit image into the level. The level's rows come from
// memory.
struct LevelRows {
    // Holds 24,000,000 bytes of level, 12,000,000 bytes of 8-bit image and a single up-sampled
    // row; the modulo keeps the 16-bit values within 0 to 4095.
    LevelRows()
        : level(static_cast<size_t>(kWidth) * kHeight), bytes(static_cast<size_t>(kWidth) * kHeight), up(kWidth)
    {
        std::mt19937 rng(5);
        for (auto& v : level) {
            v = static_cast<int16_t>(rng() % 4096);
        }
        for (auto& b : bytes) {
            b = static_cast<uint8_t>(rng());
        }
        for (auto& v : up) {
            v = static_cast<int16_t>(rng() % 4096);
        }
    }
    std::vector<int16_t> level;
    std::vector<uint8_t> bytes;
    std::vector<int16_t> up;
};

LevelRows& levelRows()
{
    // Built when the first whole-level benchmark asks for it, ahead of its timed loop. The level
    // is shared by those benchmarks and not restored between them.
    static LevelRows r;
    return r;
}

void subtractLevel(benchmark::State& state, SubtractRowFn kernel)
{
    LevelRows& r = levelRows();
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            kernel(r.up.data(), r.level.data() + static_cast<size_t>(y) * kWidth, kWidth);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kHeight * kWidth);
}

void widenLevel(benchmark::State& state, WidenRowFn kernel)
{
    LevelRows& r = levelRows();
    auto* out = reinterpret_cast<uint16_t*>(r.level.data());
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            kernel(r.bytes.data() + static_cast<size_t>(y) * kWidth, out + static_cast<size_t>(y) * kWidth, kWidth);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kHeight * kWidth);
}

template <bool kVector>
void BM_SubtractRowLevel(benchmark::State& state)
{
    subtractLevel(state, kVector ? qelSubtractRowS16Vec : qelSubtractRowS16);
}

template <bool kVector>
void BM_WidenRowLevel(benchmark::State& state)
{
    widenLevel(state, kVector ? qelWidenRowU8ToU16Vec : qelWidenRowU8ToU16);
}

void BM_SubtractRowLevelFloor(benchmark::State& state) { subtractLevel(state, subtractRowFloor); }
void BM_WidenRowLevelFloor(benchmark::State& state) { widenLevel(state, widenRowFloor); }

// Name() replaces the default BM_PyrDownRow<false>, since RatioReporter looks results up by the
// Scalar and Vector endings.
BENCHMARK_TEMPLATE(BM_PyrDownRow, false)->Name("BM_PyrDownRowScalar")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_PyrDownRow, true)->Name("BM_PyrDownRowVector")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_PyrUpRowPair, false)->Name("BM_PyrUpRowPairScalar")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_PyrUpRowPair, true)->Name("BM_PyrUpRowPairVector")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_SubtractRow, false)->Name("BM_SubtractRowScalar")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_SubtractRow, true)->Name("BM_SubtractRowVector")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_AddClampRow, false)->Name("BM_AddClampRowScalar")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_AddClampRow, true)->Name("BM_AddClampRowVector")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_WidenRow, false)->Name("BM_WidenRowScalar")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_WidenRow, true)->Name("BM_WidenRowVector")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SubtractRowPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WidenRowPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SubtractRowFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WidenRowFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_SubtractRowLevel, false)->Name("BM_SubtractRowLevelScalar")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_SubtractRowLevel, true)->Name("BM_SubtractRowLevelVector")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_WidenRowLevel, false)->Name("BM_WidenRowLevelScalar")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_WidenRowLevel, true)->Name("BM_WidenRowLevelVector")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SubtractRowLevelFloor)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WidenRowLevelFloor)->Unit(benchmark::kMicrosecond);

// Console output plus the ratios: 1 worker / 4 workers, scalar / vector.
class RatioReporter : public benchutil::TimedConsoleReporter {
public:
    // Runs once the benchmarks are done, so the ratios come after the full table, when both sides
    // of each have been timed.
    void Finalize() override
    {
        ConsoleReporter::Finalize();
        // The frame copy of each iteration runs on the calling thread in both cases, which pulls
        // this ratio towards 1 and away from the ideal 4.
        ratio("BM_RawSkyDenoise/workers:1", "BM_RawSkyDenoise/workers:4");
        ratio("BM_NlmRowScalar", "BM_NlmRowVector");
        ratio("BM_ChromaRowScalar", "BM_ChromaRowVector");
        for (const char* k : {"PyrDownRow", "PyrUpRowPair", "SubtractRow", "AddClampRow", "WidenRow"}) {
            ratio(std::string("BM_") + k + "Scalar", std::string("BM_") + k + "Vector");
        }
        std::printf("as the library calls them, a whole 4000 x 3000 level from memory:\n");
        ratio("BM_SubtractRowLevelScalar", "BM_SubtractRowLevelVector");
        ratio("BM_WidenRowLevelScalar", "BM_WidenRowLevelVector");
        std::printf("Floor: the same loads and stores with nothing computed (floor / vector near 1: the "
                    "twin is at the floor; scalar / floor: the most a twin could show):\n");
        for (const char* k : {"SubtractRow", "WidenRow", "SubtractRowLevel", "WidenRowLevel"}) {
            const std::string floor = std::string("BM_") + k + "Floor";
            ratio(floor, std::string("BM_") + k + "Vector");
            ratio(std::string("BM_") + k + "Scalar", floor);
        }
        std::printf("Plain: the reference built without automatic vectorisation (GCC vectorises the "
                    "library's copy):\n");
        ratio("BM_SubtractRowPlain", "BM_SubtractRowVector");
        ratio("BM_WidenRowPlain", "BM_WidenRowVector");
    }

private:
    // Prints a / b, so above 1 means b is faster: 80 against 10 prints 8.00x. When either result
    // is absent, as under a benchmark filter, or b's time is zero, it prints nothing.
    void ratio(const std::string& a, const std::string& b)
    {
        // Names carry the run's options after the arguments: match by prefix, and take the
        // median of repetitions when there are aggregates.
        auto find = [&](const std::string& prefix) {
            auto plain = times_.end();
            for (auto it = times_.begin(); it != times_.end(); ++it) {
                const std::string& name = it->first;
                // Prefix matching means a new benchmark name must not begin with an older one:
                // workers:1 would match workers:16 too.
                if (name.compare(0, prefix.size(), prefix) != 0) {
                    continue;
                }
                if (endsWith(name, "_median")) {
                    // A median wins at once, even after a plain result has been noted.
                    return it;
                }
                // Keeps the first run that is no aggregate; a stddev or cv is a spread, not a time
                // to divide by.
                if (plain == times_.end() && !endsWith(name, "_mean") && !endsWith(name, "_stddev") &&
                    !endsWith(name, "_cv")) {
                    plain = it;
                }
            }
            return plain;
        };
        const auto ia = find(a);
        const auto ib = find(b);
        if (ia != times_.end() && ib != times_.end() && ib->second > 0.0) {
            std::printf("%s / %s: %.2fx\n", a.c_str(), b.c_str(), ia->second / ib->second);
        }
    }
    static bool endsWith(const std::string& s, const std::string& tail)
    {
        // The length test must come first: for a shorter s the unsigned subtraction would wrap and
        // compare() would throw std::out_of_range.
        return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
    }
};

} // namespace

int main(int argc, char** argv) { return benchutil::runBenchmarks<RatioReporter>(argc, argv); }
