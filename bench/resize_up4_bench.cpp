// Exact 4x enlargement of 8-bit gray and NV21 images, 1000x750 -> 4000x3000: our resize (the
// dispatched kernels and the scalar references) beside libyuv's bilinear 4x on the same buffers.
// libyuv places and rounds its bilinear taps its own way; the note says whether its bytes are ours.
// Then the 4x row kernels alone, dispatched against their scalar references: the row groups and
// the edge rows of every sample type.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <libyuv/scale.h>
#include <libyuv/scale_uv.h>

#include "bench_pairs.h"

#include "imgproc/qel_guidedfilter.h"
#include "qelBase/qel_resizeTemplate.h"
#include "qelBase/qel_resize_bilinear.h"
#include "qelBase/qel_resize_rows.h"

namespace {

constexpr int kW = 1000, kH = 750;

// One source and one destination image (gray: one plane; NV21: luma then chroma rows).
struct Buffers {
    // s and d hold bare pointers into these two vectors, so the vectors must not be resized once
    // the constructor has run, and a copied Buffers would still describe the original's memory.
    std::vector<uint8_t> src, dst;
    ZImage s{}, d{};

    // Format 18 adds the half-height chroma rows below the luma: 1000 x 1125 = 1,125,000 source
    // bytes against 750,000 for gray, and 4000 x 4500 = 18,000,000 destination bytes against
    // 12,000,000.
    explicit Buffers(uint32_t format)
    {
        const bool nv = format == 18;
        src.resize(static_cast<size_t>(kW) * (kH + (nv ? kH / 2 : 0)));
        dst.resize(static_cast<size_t>(4 * kW) * (4 * kH + (nv ? 2 * kH : 0)));
        // A fixed seed gives the same image in each run, so timings and the share of differing
        // bytes can be compared between runs.
        std::mt19937 rng(42);
        for (auto& v : src) {
            v = static_cast<uint8_t>(rng() >> 24);
        }
        // The descriptors come last because resize() may move the storage they point to.
        s = image(format, kW, kH, src.data());
        d = image(format, 4 * kW, 4 * kH, dst.data());
    }

    // Describes tightly packed memory, stride equal to width. The chroma plane starts right after
    // the w * h luma bytes, and its rows are also w bytes long, since w / 2 pairs take two bytes
    // each. Fields not set here stay zero.
    static ZImage image(uint32_t format, int w, int h, uint8_t* data)
    {
        ZImage im{};
        im.dataType = format;
        im.width = w;
        im.height = h;
        im.data[0] = data;
        im.stride[0] = w;
        if (format == 18) {
            im.data[1] = data + static_cast<size_t>(w) * h;
            im.stride[1] = w;
        }
        return im;
    }
};

Buffers& gray()
{
    // Built on the first call, which is the one for compare() during registration, so filling the
    // buffers stays out of the timed loops. Both contenders then share this one object.
    static Buffers b(9);
    return b;
}

Buffers& nv21()
{
    static Buffers b(18);
    return b;
}

int ours(Buffers& b)
{
    // 0 and 4 * kH span all 3000 destination rows, so one call does the whole frame. The result is
    // zero on success, as runOurs() tests it.
    return b.s.dataType == 18 ? qelResizeYuv420sp(&b.s, &b.d, 0, 4 * kH) : qelResizeBilinearGrayU8(&b.s, &b.d, 0, 4 * kH);
}

void libyuv4x(Buffers& b)
{
    libyuv::ScalePlane(b.src.data(), kW, kW, kH, b.dst.data(), 4 * kW, 4 * kW, 4 * kH, libyuv::kFilterBilinear);
    if (b.s.dataType == 18) {
        // UVScale counts width in chroma pairs but strides in bytes: 500 x 375 pairs become 2000 x
        // 1500, with strides of 1000 and 4000 bytes.
        libyuv::UVScale(static_cast<const uint8_t*>(b.s.data[1]), kW, kW / 2, kH / 2, static_cast<uint8_t*>(b.d.data[1]),
                        4 * kW, 2 * kW, 2 * kH, libyuv::kFilterBilinear);
    }
}

void runOurs(benchmark::State& state, Buffers& b)
{
    for (auto _ : state) {
        if (ours(b) != 0) {
            // SkipWithError() does not leave the loop by itself, hence the break; a failed resize
            // is reported as an error rather than as a fast time.
            state.SkipWithError("resize failed");
            break;
        }
        // Together these make the compiler treat the destination as read and memory as changed, so
        // the writes can't be dropped and the next iteration does the work again.
        benchmark::DoNotOptimize(b.dst.data());
        benchmark::ClobberMemory();
    }
    // Items are destination luma pixels, 16 x 750,000 = 12,000,000 per iteration; for NV21 the
    // chroma isn't counted, on either side of the pair.
    state.SetItemsProcessed(state.iterations() * 16L * kW * kH);
}

void runLibyuv(benchmark::State& state, Buffers& b)
{
    for (auto _ : state) {
        libyuv4x(b);
        benchmark::DoNotOptimize(b.dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 16L * kW * kH);
}

// "same bytes" when libyuv writes exactly our destination, else what differs.
std::string compare(Buffers& b)
{
    ours(b);
    // The copy has to be taken before libyuv runs, because both write into b.dst.
    const std::vector<uint8_t> mine = b.dst;
    libyuv4x(b);
    long differ = 0;
    for (size_t i = 0; i < mine.size(); ++i) {
        differ += mine[i] != b.dst[i];
    }
    // For NV21 the share is over luma and chroma together, 18,000,000 bytes. Four characters of
    // the six-decimal text are kept, so 12.345678 prints as 12.3%.
    return differ == 0 ? "same bytes"
                       : "different filter: libyuv's bilinear 4x differs in " +
                             std::to_string(100.0 * static_cast<double>(differ) / static_cast<double>(mine.size()))
                                 .substr(0, 4) +
                             "% of the bytes";
}

// The row kernels alone, over the 750 source rows of a 1000-wide plane (cached rows): the 8-bit
// group (two source rows into four), the 16-bit groups (three into four) and the guided filter's
// across pass (one s16 row into 4 x 1000 + 4).
template <typename T>
std::vector<T> randomRows(int count)
{
    std::vector<T> v(count);
    std::mt19937 rng(7);
    for (auto& x : v) {
        // The cast keeps the low bits of the 32-bit draw, so values cover the full range of T,
        // negatives included for the signed types.
        x = static_cast<T>(rng());
    }
    return v;
}

void rowGroupU8(benchmark::State& state)
{
    static const std::vector<uint8_t> src = randomRows<uint8_t>(2 * kW);
    static std::vector<uint8_t> dst(static_cast<size_t>(4 * kW) * 6);
    for (auto _ : state) {
        // The kernel is picked once per iteration, ahead of the 750 calls, so the cost of choosing
        // it is spread over all of them.
        const auto group = qelPickUpscale4xRowGroupU8C1().get();
        for (int y = 0; y < kH; ++y) {
            group(src.data(), dst.data(), 0, kW, kW, 4 * kW);
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

template <typename T, typename Pick>
void rowGroup16(benchmark::State& state, Pick pick)
{
    static const std::vector<T> src = randomRows<T>(3 * kW);
    static std::vector<T> dst(static_cast<size_t>(4 * kW) * 4);
    for (auto _ : state) {
        const auto group = pick().get();
        for (int y = 0; y < kH; ++y) {
            group(src.data(), src.data() + kW, src.data() + 2 * kW, dst.data(), kW, 4 * kW, false, false);
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

// The 32-bit groups (two source rows into four) of `ch` channels.
template <typename T, typename Pick>
void rowGroup32(benchmark::State& state, Pick pick, int ch)
{
    // Not static, unlike the buffers above: the 1, 3 and 4 channel runs of one type share an
    // instantiation, and a static buffer would keep the size of whichever ran first.
    const std::vector<T> src = randomRows<T>(2 * kW * ch);
    std::vector<T> dst(static_cast<size_t>(4 * kW * ch) * 6);
    for (auto _ : state) {
        const auto group = pick().get();
        for (int y = 0; y < kH; ++y) {
            // Width is in pixels but strides are in samples: with 3 channels, width 1000 goes with
            // strides of 3000 and 12,000.
            group(src.data(), dst.data(), 0, kW, kW * ch, 4 * kW * ch);
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

// The edge rows (one source row into the two outermost destination rows) as rows, not as the
// small share of a frame they are.
template <typename T, typename Pick>
void edgeRows(benchmark::State& state, Pick pick, int ch)
{
    const std::vector<T> src = randomRows<T>(kW * ch);
    std::vector<T> dst(static_cast<size_t>(4 * kW * ch) * 2);
    for (auto _ : state) {
        const auto rows = pick().get();
        for (int y = 0; y < kH; ++y) {
            rows(src.data(), dst.data(), kW, kW * ch, 2, 4 * kW * ch, ch);
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

void guidedAcross(benchmark::State& state)
{
    static const std::vector<int16_t> src = randomRows<int16_t>(kW);
    static std::vector<int16_t> dst(4 * kW + 4);
    for (auto _ : state) {
        const auto across = qelPickUpsample4xAcrossRow().get();
        for (int y = 0; y < kH; ++y) {
            across(src.data(), kW, dst.data());
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

void registerAll()
{
    const std::string sizes = std::to_string(kW) + "x" + std::to_string(kH) + "->" + std::to_string(4 * kW) + "x" +
                              std::to_string(4 * kH);
    benchpairs::registerPair(
        "gray " + sizes, [](benchmark::State& st) { runOurs(st, gray()); },
        [](benchmark::State& st) { runLibyuv(st, gray()); }, compare(gray()));
    benchpairs::registerPair(
        "nv21 " + sizes, [](benchmark::State& st) { runOurs(st, nv21()); },
        [](benchmark::State& st) { runLibyuv(st, nv21()); }, compare(nv21()));
    benchpairs::registerSolo("u8 row group x750, 1000 wide", rowGroupU8);
    benchpairs::registerSolo("u16 row group x750, 1000 wide", [](benchmark::State& st) {
        rowGroup16<uint16_t>(st, qelPickUpscale4xRowGroupU16C1);
    });
    benchpairs::registerSolo("s16 row group x750, 1000 wide", [](benchmark::State& st) {
        rowGroup16<int16_t>(st, qelPickUpscale4xRowGroupS16C1);
    });
    // Exactly one picker is set per entry, chosen by isSigned; the other is null and isn't called.
    struct Group32 {
        const char* name;
        bool isSigned;
        int ch;
        const qelRowKernel<decltype(&qelUpscale4xRowGroupS32C1)>& (*s32)();
        const qelRowKernel<decltype(&qelUpscale4xRowGroupU32C1)>& (*u32)();
    };
    // Static because the lambdas below hold references to its entries and run after registerAll()
    // has returned.
    static const Group32 kGroups32[] = {
        {"s32 row group x750, 1000 wide", true, 1, qelPickUpscale4xRowGroupS32C1, nullptr},
        {"s32 c3 row group x750, 1000 wide", true, 3, qelPickUpscale4xRowGroupS32C3, nullptr},
        {"s32 c4 row group x750, 1000 wide", true, 4, qelPickUpscale4xRowGroupS32C4, nullptr},
        {"u32 row group x750, 1000 wide", false, 1, nullptr, qelPickUpscale4xRowGroupU32C1},
        {"u32 c3 row group x750, 1000 wide", false, 3, nullptr, qelPickUpscale4xRowGroupU32C3},
        {"u32 c4 row group x750, 1000 wide", false, 4, nullptr, qelPickUpscale4xRowGroupU32C4},
    };
    for (const Group32& g : kGroups32) {
        benchpairs::registerSolo(g.name, [&g](benchmark::State& st) {
            if (g.isSigned) {
                rowGroup32<int32_t>(st, g.s32, g.ch);
            } else {
                rowGroup32<uint32_t>(st, g.u32, g.ch);
            }
        });
    }
    for (int ch : {1, 3, 4}) {
        const std::string c = ch == 1 ? "" : ch == 3 ? "c3 " : "c4 ";
        // ch is captured by value, since the loop variable is gone by the time the benchmark runs.
        benchpairs::registerSolo("s32 " + c + "edge rows x750, 1000 wide", [ch](benchmark::State& st) {
            edgeRows<int32_t>(st, qelPickUpscale4xEdgeRowsS32, ch);
        });
        benchpairs::registerSolo("u32 " + c + "edge rows x750, 1000 wide", [ch](benchmark::State& st) {
            edgeRows<uint32_t>(st, qelPickUpscale4xEdgeRowsU32, ch);
        });
        benchpairs::registerSolo("u16 " + c + "edge rows x750, 1000 wide", [ch](benchmark::State& st) {
            edgeRows<uint16_t>(st, qelPickUpscale4xEdgeRowsU16, ch);
        });
        benchpairs::registerSolo("s16 " + c + "edge rows x750, 1000 wide", [ch](benchmark::State& st) {
            edgeRows<int16_t>(st, qelPickUpscale4xEdgeRowsS16, ch);
        });
    }
    benchpairs::registerSolo("guided across x750, 1000 wide", guidedAcross);
}

} // namespace

int main(int argc, char** argv)
{
    return benchpairs::run(argc, argv, registerAll);
}
