// The sky stage's star mask, tone maps and shading map on a 4000 x 3000 night shot, and their
// row kernels: each Highway twin beside its scalar reference on the same rows, and the tone
// map's table lookup beside a plain memcpy of the same bytes and beside its table reads alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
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
#include "skyOptimization/sky_brightness_rows.h"
#include "skyOptimization/sky_kernels.h"
#include "skyOptimization/sky_optimization.h"
#include "threading/worker_pool.h"
#include "bench_util.h"
#include "bench_report.h"

namespace {

// Times the sky stage on one synthetic night frame that is built once and shared by the whole run.
// Some benches call a complete stage step through the stage object; the rest hand single-row
// kernels to rows(), which walks the frame row by row. Results stay in the shared buffers, so
// registration order decides what later benches read: the brightness benches scramble the luma
// plane and therefore come after those that need the night scene. The custom reporter gathers
// times by bench name, and main then prints ratios between pairs of them.
constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
// 4000 x 3000 gives 12,000,000 pixels; this is also the item count credited to each iteration, so
// the reported rate is pixels per second.
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

// A night sky over the upper two thirds (mask 255), ground below; noisy dark luma with bright
// 2 x 2 and 3 x 3 stars, a 16-bit luma and a 10-bit raw of the same scene.
struct Shot {
    // NV21 layout: 12,000,000 luma bytes followed by 6,000,000 interleaved chroma bytes, hence the
    // size of kPixels * 3 / 2.
    std::vector<uint8_t> nv21;
    std::vector<uint8_t> sky, star, opened, bin;
    std::vector<uint16_t> luma, raw, a, out;
    // The image descriptors point into the vectors of this struct, so the vectors must not be
    // resized or reassigned once the constructor has filled the descriptors.
    ZImage nvImg{}, skyImg{}, starImg{}, lumaImg{}, outImg{}, rawImg{}, shadingImg{};
    std::vector<float> shading;
    // Declared before the stage so that it is destroyed after it: the stage is given a raw pointer
    // to this block.
    std::unique_ptr<ParamBlock> block;
    qelMemPool* pool = nullptr;
    std::unique_ptr<CSkyOptimization> stage;

    Shot()
        : nv21(kPixels * 3 / 2), sky(kPixels), star(kPixels), opened(kPixels), bin(kPixels), luma(kPixels),
          raw(kPixels), a(kPixels), out(kPixels), shading(kPixels)
    {
        // A fixed seed repeats the same noise and star positions from run to run, which keeps
        // timings comparable.
        std::mt19937 rng(7);
        std::normal_distribution<float> noise(0.0f, 4.0f);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const size_t i = static_cast<size_t>(y) * kWidth + x;
                const bool isSky = y < kHeight * 2 / 3;
                // The sky brightens downwards from 30 at row 0 to about 43.3 at row 1999; the
                // float factor comes first, so y / kHeight is never an integer division. Ground
                // rows start from a flat 90.
                const float base = isSky ? 30.0f + 20.0f * y / kHeight : 90.0f;
                // The clamp has to precede the cast, because converting a float outside 0 to 255
                // to uint8_t is undefined.
                nv21[i] = static_cast<uint8_t>(std::clamp(base + noise(rng), 0.0f, 255.0f));
                sky[i] = isSky ? 255 : 0;
            }
        }
        // The upper bounds leave room for the largest star: a 3 x 3 star at x0 = 3995, y0 = 1995
        // ends at column 3997 and row 1997, inside the frame and above the ground that starts at
        // row 2000.
        std::uniform_int_distribution<int> px(2, kWidth - 5), py(2, kHeight * 2 / 3 - 5), side(2, 3);
        for (int s = 0; s < 6000; ++s) {
            const int x0 = px(rng), y0 = py(rng), n = side(rng);
            for (int y = y0; y < y0 + n; ++y) {
                for (int x = x0; x < x0 + n; ++x) {
                    nv21[static_cast<size_t>(y) * kWidth + x] = 200;
                }
            }
        }
        // 128 is the neutral chroma value, so the scene is grey.
        std::memset(nv21.data() + kPixels, 128, kPixels / 2);
        for (size_t i = 0; i < kPixels; ++i) {
            // 257 stretches 0..255 over 0..65535, and the second term adds 0 to 78 so that equal
            // bytes give several 16-bit values. A star of 200 becomes 51400 to 51478.
            luma[i] = static_cast<uint16_t>(nv21[i] * 257 + (i % 7) * 13);
            // Dropping six bits turns 16-bit luma into 10-bit raw: a star's 51478 becomes 804,
            // below the 10-bit maximum of 1023.
            raw[i] = static_cast<uint16_t>(luma[i] >> 6);
            // A second raw-like plane that exceeds raw by 0 to 4, so the gain kernels get two
            // inputs that are close but not identical.
            a[i] = static_cast<uint16_t>(raw[i] + (i % 5));
        }
        nvImg = view(nv21.data(), ZIMAGE_FMT_NV21, 1);
        // view() is given only the first plane, so the chroma plane is added by hand. Its rows
        // hold 2000 two-byte pairs, which makes its stride kWidth bytes as well.
        nvImg.data[1] = nv21.data() + kPixels;
        nvImg.stride[1] = kWidth;
        skyImg = view(sky.data(), ZIMAGE_FMT_GRAY8, 1);
        starImg = view(star.data(), ZIMAGE_FMT_GRAY8, 1);
        lumaImg = view(luma.data(), ZIMAGE_FMT_U16, 2);
        outImg = view(out.data(), ZIMAGE_FMT_U16, 2);
        rawImg = view(raw.data(), ZIMAGE_FMT_U16, 2);
        shadingImg = view(shading.data(), ZIMAGE_FMT_F32, 4);

        block = std::make_unique<ParamBlock>();
        // Cleared before loading, so a field that the loader does not write reads as zero.
        std::memset(block.get(), 0, sizeof(ParamBlock));
        // A failed load is only reported; the benches still run, on whatever the block then holds.
        if (CParaManager::loadTuningFile(NOCTURNIX_DATA_DIR "/tuning/nocturnix_tuning.json", block.get()) != 0) {
            std::fprintf(stderr, "sample tuning not loaded\n");
        }
        // The shot metadata is set after the load so that the file cannot override it. The bit
        // depth of 10 matches the shift by 6 that made the raw plane.
        block->frameMetadata.zoomRatio = 1.0f;
        block->frameMetadata.bitPerPixel = 10;
        block->frameMetadata.luxIdx = 2.5f;
        pool = qelMemPoolCreate(200 << 20, "MEM_MGR", 0);
        stage = std::make_unique<CSkyOptimization>();
        // The stage receives its parameters and its memory pool before initMemory() is called;
        // keep this order.
        stage->setParamBlock(block.get());
        stage->memPool = pool;
        stage->initMemory();
    }
    ~Shot() { qelMemPoolDestroy(pool); }

    static ZImage view(void* data, uint32_t format, int bytes)
    {
        return benchutil::plane(data, format, kWidth, kHeight, bytes);
    }
};

Shot& shot()
{
    // Built on the first call. Every bench calls shot() ahead of its timed loop, so the costly
    // scene setup is not measured.
    static Shot s;
    return s;
}

// The star mask on range(0) shared-pool workers.
void BM_StarMask(benchmark::State& state)
{
    Shot& s = shot();
    benchutil::Quiet quiet;
    // The pool is resized before the loop, so starting threads is not part of the timing.
    recreateWorkerPool(sharedWorkerPool(), static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        if (s.stage->computeStarMask(s.nvImg, s.skyImg, s.starImg) != 0) {
            state.SkipWithError("star mask failed");
            break;
        }
        // Makes the compiler assume that memory is observed here, so it cannot drop the writes of
        // a pass as unused.
        benchmark::ClobberMemory();
    }
    // Returns the shared pool to one worker for the benches that follow. A failed step leaves the
    // loop by break and so reaches this line too.
    recreateWorkerPool(sharedWorkerPool(), 1);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPixels));
}

// The refinement at full size (raw roads, factor 1) and at a quarter (YUV road, factor 4), on
// range(1) shared-pool workers as in a shot.
void BM_RefineSkyMask(benchmark::State& state)
{
    Shot& s = shot();
    benchutil::Quiet quiet;
    recreateWorkerPool(sharedWorkerPool(), static_cast<size_t>(state.range(1)));
    // The refinement rewrites its mask in place, so it works on a private copy; the shared sky
    // mask stays intact for the other benches.
    std::vector<uint8_t> mask(kPixels);
    ZImage maskImg = Shot::view(mask.data(), ZIMAGE_FMT_GRAY8, 1);
    for (auto _ : state) {
        // Each iteration must start from the unrefined mask. Restoring its 12,000,000 bytes
        // happens with the clock stopped.
        state.PauseTiming();
        std::memcpy(mask.data(), s.sky.data(), kPixels);
        state.ResumeTiming();
        if (s.stage->refineSkyMask(s.nvImg, maskImg, static_cast<int>(state.range(0))) != 0) {
            state.SkipWithError("refinement failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    recreateWorkerPool(sharedWorkerPool(), 1);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPixels));
}

// Runs on the shared pool as it stands: one worker if the star mask or refinement benches ran
// before, otherwise the size the pool started with.
void BM_YuvToneMap(benchmark::State& state)
{
    Shot& s = shot();
    benchutil::Quiet quiet;
    for (auto _ : state) {
        if (s.stage->applyYUVSkyToneMap(s.outImg, s.skyImg, s.lumaImg) != 0) {
            state.SkipWithError("tone map failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPixels));
}

void BM_RawToneMap(benchmark::State& state)
{
    Shot& s = shot();
    benchutil::Quiet quiet;
    // The raw step changes its image in place, so the input is saved once and copied back before
    // each pass; without this, each pass would map already mapped values. The last pass's result
    // stays in the shared raw plane.
    std::vector<uint16_t> saved = s.raw;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(s.raw.data(), saved.data(), kPixels * 2);
        state.ResumeTiming();
        if (s.stage->applyRawSkyToneMap(s.rawImg, s.skyImg, s.lumaImg) != 0) {
            state.SkipWithError("raw tone map failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPixels));
}

// Fills the shared shading plane, which the shading spread benches later use as both source and
// destination.
void BM_ShadingData(benchmark::State& state)
{
    Shot& s = shot();
    benchutil::Quiet quiet;
    for (auto _ : state) {
        if (s.stage->computeShadingData(&s.shadingImg) != 0) {
            state.SkipWithError("shading failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPixels));
}

// ---- Row kernels over the whole frame ----

template <typename Fn>
void rows(benchmark::State& state, Fn fn)
{
    // One iteration is a whole frame: fn receives the index of each row's first pixel, 0, 4000,
    // 8000 up to 11,996,000. As fn is a template parameter, the compiler can inline the lambda,
    // and little but the kernel call itself is timed.
    for (auto _ : state) {
        for (int y = 0; y < kHeight; ++y) {
            fn(static_cast<size_t>(y) * kWidth);
        }
        benchmark::ClobberMemory();
    }
    // Counts the full frame even for kernels that skip rows, such as the shading spread, which
    // works on every second one.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kPixels));
}

void BM_StarTopHat_Scalar(benchmark::State& state)
{
    // Both top-hat benches pass the same buffers and the same constant 20, so their ratio reflects
    // the code and not the data.
    Shot& s = shot();
    rows(state, [&](size_t o) {
        sky::starTopHatRow(&s.nv21[o], &s.opened[o], &s.sky[o], 20, &s.star[o], &s.bin[o], kWidth);
    });
}
void BM_StarTopHat_Highway(benchmark::State& state)
{
    Shot& s = shot();
    rows(state, [&](size_t o) {
        sky::starTopHatRowVec(&s.nv21[o], &s.opened[o], &s.sky[o], 20, &s.star[o], &s.bin[o], kWidth);
    });
}
void BM_StarSoftMask_Scalar(benchmark::State& state)
{
    Shot& s = shot();
    rows(state, [&](size_t o) { sky::starSoftMaskRow(&s.star[o], &s.bin[o], kWidth); });
}
void BM_StarSoftMask_Highway(benchmark::State& state)
{
    Shot& s = shot();
    rows(state, [&](size_t o) { sky::starSoftMaskRowVec(&s.star[o], &s.bin[o], kWidth); });
}
void BM_Invert_Scalar(benchmark::State& state)
{
    // The row is the kernel's only buffer, so each pass starts from what the previous one left.
    Shot& s = shot();
    rows(state, [&](size_t o) { sky::invertRow(&s.opened[o], kWidth); });
}
void BM_Invert_Highway(benchmark::State& state)
{
    Shot& s = shot();
    rows(state, [&](size_t o) { sky::invertRowVec(&s.opened[o], kWidth); });
}
void BM_ToneLut_Scalar(benchmark::State& state)
{
    Shot& s = shot();
    rows(state, [&](size_t o) { sky::toneLutRow(&s.luma[o], &s.out[o], kWidth, s.stage->toneLut); });
}
void BM_ToneLut_HighwayGather(benchmark::State& state)
{
    Shot& s = shot();
    // Vector gathers load 32-bit lanes, so the 16-bit table is widened first, growing from 131,072
    // to 262,144 bytes. This is done before the timed loop.
    std::vector<int32_t> lut32(65536);
    for (int i = 0; i < 65536; ++i) {
        lut32[static_cast<size_t>(i)] = s.stage->toneLut[i];
    }
    rows(state, [&](size_t o) {
        sky::toneLutRowVec(&s.luma[o], &s.out[o], kWidth, lut32.data());
    });
}
// The library's pick: the plain lookup with the loads grouped ahead of the stores.
void BM_ToneLut_Fast(benchmark::State& state)
{
    Shot& s = shot();
    rows(state, [&](size_t o) { sky::toneLutRowFast(&s.luma[o], &s.out[o], kWidth, s.stage->toneLut); });
}
// The brightness step's byte look-up, in place on the luma rows (a permutation table, so the
// rows stay byte values of every kind from pass to pass).
const uint8_t* brightnessTable()
{
    static uint8_t lut[256];
    for (int i = 0; i < 256; ++i) {
        // The odd multiplier shares no factor with 256, so the 256 results are all different: 0
        // gives 13, 1 gives 180, 2 gives 347 and wraps to 91. With an even one, values would merge
        // and repeated passes would shrink the range in use.
        lut[i] = static_cast<uint8_t>(i * 167 + 13);
    }
    return lut;
}
void BM_BrightnessLut_Scalar(benchmark::State& state)
{
    Shot& s = shot();
    const uint8_t* lut = brightnessTable();
    // Offsets stay below kPixels, so only the luma part of nv21 is rewritten and the chroma is
    // untouched.
    rows(state, [&](size_t o) { sky::brightnessLutRow(&s.nv21[o], lut, kWidth); });
}
void BM_BrightnessLut_Highway(benchmark::State& state)
{
    Shot& s = shot();
    const uint8_t* lut = brightnessTable();
    // The kernel is fetched once, outside the loop, so choosing it is not timed.
    const auto kernel = sky::pickBrightnessLutRow().get();
    rows(state, [&](size_t o) { kernel(&s.nv21[o], lut, kWidth); });
}
// Only the table reads of the lookup, four pixels at a time as in the pick, folded into words
// instead of stored: the part of its work that no exact lookup can drop (gathers are slower
// here), at the load ports' rate. The empty barrier once per four pixels keeps the compiler
// from turning the loop into lane extracts and inserts.
void BM_ToneLut_TableReads(benchmark::State& state)
{
    Shot& s = shot();
    const uint16_t* lut = s.stage->toneLut;
    uint32_t acc = 0;
    rows(state, [&](size_t o) {
        const uint16_t* src = &s.luma[o];
        // Four separate accumulators keep the reads independent of each other; a single one would
        // chain every XOR to the one before it.
        uint32_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
        // 4000 is a multiple of 4, so no pixels are left over and no tail loop is needed.
        for (int x = 0; x + 4 <= kWidth; x += 4) {
            a0 ^= lut[src[x]];
            a1 ^= lut[src[x + 1]];
            a2 ^= lut[src[x + 2]];
            a3 ^= lut[src[x + 3]];
            benchmark::DoNotOptimize(a0);
        }
        acc += a0 ^ a1 ^ a2 ^ a3;
    });
    // Using the final sum keeps the compiler from discarding the reads that fed it.
    benchmark::DoNotOptimize(acc);
}
void BM_ToneLut_Memcpy(benchmark::State& state)
{
    Shot& s = shot();
    // 8000 bytes per row, the same source and destination as the lookup benches.
    rows(state, [&](size_t o) { std::memcpy(&s.out[o], &s.luma[o], kWidth * 2); });
}
void BM_RawGain_Scalar(benchmark::State& state)
{
    Shot& s = shot();
    rows(state, [&](size_t o) {
        // The kernel updates its output row in place, so every pass starts it afresh from raw.
        // This copy is timed in the scalar, Highway and floor variants alike, which pulls their
        // ratios towards 1.
        std::memcpy(&s.out[o], &s.raw[o], kWidth * 2);
        sky::rawGainRow(&s.out[o], &s.a[o], &s.raw[o], kWidth, 1023.0f);
    });
}
void BM_RawGain_Highway(benchmark::State& state)
{
    Shot& s = shot();
    rows(state, [&](size_t o) {
        std::memcpy(&s.out[o], &s.raw[o], kWidth * 2);
        sky::rawGainRowVec(&s.out[o], &s.a[o], &s.raw[o], kWidth, 1023.0f);
    });
}
void BM_RawGainBlack_Scalar(benchmark::State& state)
{
    Shot& s = shot();
    rows(state, [&](size_t o) {
        std::memcpy(&s.out[o], &s.raw[o], kWidth * 2);
        // Takes the same rows as the plain raw gain; the Highway twin below must keep the same
        // three constants for the ratio to mean anything.
        sky::rawGainBlackRow(&s.out[o], &s.a[o], &s.raw[o], kWidth, 64.0f, 60.0f, 1023.0f);
    });
}
void BM_RawGainBlack_Highway(benchmark::State& state)
{
    Shot& s = shot();
    rows(state, [&](size_t o) {
        std::memcpy(&s.out[o], &s.raw[o], kWidth * 2);
        sky::rawGainBlackRowVec(&s.out[o], &s.a[o], &s.raw[o], kWidth, 64.0f, 60.0f, 1023.0f);
    });
}
void BM_ShadingSpread_Scalar(benchmark::State& state)
{
    Shot& s = shot();
    rows(state, [&](size_t o) {
        // Only even rows are filled. Dividing the offset by 4 finds the matching row of a packed
        // half-size map: row 6 has offset 24000, and 24000 / 4 = 6000 is the start of half-size
        // row 3, at 2000 floats per row. The two calls start at columns 0 and 1.
        if ((o / kWidth) % 2 == 0) {
            sky::shadingSpreadRow(&s.shading[o / 4], &s.shading[o], kWidth / 2, 1.01f);
            sky::shadingSpreadRow(&s.shading[o / 4], &s.shading[o + 1], kWidth / 2, 1.02f);
        }
    });
}
void BM_ShadingSpread_Highway(benchmark::State& state)
{
    Shot& s = shot();
    rows(state, [&](size_t o) {
        if ((o / kWidth) % 2 == 0) {
            sky::shadingSpreadRowVec(&s.shading[o / 4], &s.shading[o], kWidth / 2, 1.01f);
            sky::shadingSpreadRowVec(&s.shading[o / 4], &s.shading[o + 1], kWidth / 2, 1.02f);
        }
    });
}

// Bare passes over the same bytes as a kernel (its reads and writes, one cheap operation per
// element): the memory floor that no twin of the kernel can go below.
void BM_Invert_Floor(benchmark::State& state)
{
    // Only the stores (the library's memset): below the kernel's loads and stores.
    Shot& s = shot();
    // The byte value does not matter. It overwrites the opened plane, which no bench registered
    // later uses.
    rows(state, [&](size_t o) { std::memset(&s.opened[o], 0x55, kWidth); });
}
void BM_RawGain_Floor(benchmark::State& state)
{
    Shot& s = shot();
    rows(state, [&](size_t o) {
        std::memcpy(&s.out[o], &s.raw[o], kWidth * 2);
        uint16_t* out = &s.out[o];
        const uint16_t* a = &s.a[o];
        const uint16_t* raw = &s.raw[o];
        for (int x = 0; x < kWidth; ++x) {
            // The sum touches all three rows the kernel uses; its value is irrelevant, and the
            // cast just narrows it back to 16 bits.
            out[x] = static_cast<uint16_t>(out[x] + a[x] + raw[x]);
        }
    });
}
void BM_ShadingSpread_Floor(benchmark::State& state)
{
    Shot& s = shot();
    rows(state, [&](size_t o) {
        if ((o / kWidth) % 2 == 0) {
            // Both columns of the row in one pass.
            const float* half = &s.shading[o / 4];
            float* out = &s.shading[o];
            // 2000 steps write 4000 floats, so the last index, 2 * 1999 + 1, is the final column.
            for (int j = 0; j < kWidth / 2; ++j) {
                out[2 * j] = half[j];
                out[2 * j + 1] = half[j];
            }
        }
    });
}

BENCHMARK(BM_StarMask)->Args({1})->Args({4})->Unit(benchmark::kMillisecond);
// The first argument is the scale factor and the second the worker count, so {4, 1} is factor 4 on
// one worker.
BENCHMARK(BM_RefineSkyMask)->Args({1, 1})->Args({1, 4})->Args({4, 1})->Args({4, 4})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YuvToneMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawToneMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShadingData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StarTopHat_Scalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StarTopHat_Highway)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StarSoftMask_Scalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StarSoftMask_Highway)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Invert_Scalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Invert_Highway)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Invert_Floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToneLut_Scalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToneLut_HighwayGather)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToneLut_Fast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToneLut_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToneLut_TableReads)->Unit(benchmark::kMillisecond);
// Registered after the star mask, refinement and top-hat benches, since these two overwrite the
// luma plane those read.
BENCHMARK(BM_BrightnessLut_Scalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BrightnessLut_Highway)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawGain_Scalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawGain_Highway)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawGain_Floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawGainBlack_Scalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawGainBlack_Highway)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShadingSpread_Scalar)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShadingSpread_Highway)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShadingSpread_Floor)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Takes the benchmark library's own flags, such as a filter, out of argv before the run.
    benchmark::Initialize(&argc, argv);
    benchutil::TimedConsoleReporter reporter(benchutil::Clock::Cpu);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.times();
    auto ratio = [&](const char* what, const char* a, const char* b) {
        // The count checks come first because indexing a missing name would insert an empty entry.
        // A pair that was filtered out prints nothing, and a zero divisor is skipped. For example,
        // 12 ms over 3 ms prints 4.00, so above 1 the second bench is faster.
        if (t.count(a) != 0 && t.count(b) != 0 && t[b] > 0) {
            std::printf("%-44s %6.2f\n", what, t[a] / t[b]);
        }
    };
    std::printf("\nratio (CPU time of the first over the second)\n");
    ratio("star top-hat rows: scalar / Highway", "BM_StarTopHat_Scalar", "BM_StarTopHat_Highway");
    ratio("star soft-mask rows: scalar / Highway", "BM_StarSoftMask_Scalar", "BM_StarSoftMask_Highway");
    ratio("opening inversion rows: scalar / Highway", "BM_Invert_Scalar", "BM_Invert_Highway");
    // A ratio against a bare pass shows the room left: 1.30 here would mean that no twin could
    // gain more than 1.30 times over the scalar code.
    ratio("opening inversion rows: scalar / bare pass", "BM_Invert_Scalar", "BM_Invert_Floor");
    ratio("tone lookup rows: scalar / Highway gather", "BM_ToneLut_Scalar", "BM_ToneLut_HighwayGather");
    ratio("tone lookup rows: scalar / grouped (the pick)", "BM_ToneLut_Scalar", "BM_ToneLut_Fast");
    ratio("tone lookup rows: scalar / memcpy", "BM_ToneLut_Scalar", "BM_ToneLut_Memcpy");
    ratio("tone lookup rows: scalar / table reads", "BM_ToneLut_Scalar", "BM_ToneLut_TableReads");
    ratio("brightness byte lookup rows: scalar / Highway", "BM_BrightnessLut_Scalar", "BM_BrightnessLut_Highway");
    // The numerator is the complete stage step, not a row kernel, so this tells how many plain
    // copies of the luma plane the step costs.
    ratio("YUV tone map: whole step / memcpy", "BM_YuvToneMap", "BM_ToneLut_Memcpy");
    ratio("raw gain rows: scalar / Highway", "BM_RawGain_Scalar", "BM_RawGain_Highway");
    ratio("raw gain rows: scalar / bare pass", "BM_RawGain_Scalar", "BM_RawGain_Floor");
    ratio("raw gain rows, black level: scalar / Highway", "BM_RawGainBlack_Scalar", "BM_RawGainBlack_Highway");
    ratio("shading spread rows: scalar / Highway", "BM_ShadingSpread_Scalar", "BM_ShadingSpread_Highway");
    ratio("shading spread rows: scalar / bare pass", "BM_ShadingSpread_Scalar", "BM_ShadingSpread_Floor");
    benchmark::Shutdown();
    return 0;
}
