// One whole night shot through zorpXXXProcess (the sky stage on 4 workers) on 4000 x 3000
// 12-bit Bayer raw shots (ISO 1600 and 3200) and a 4000 x 3000 16-bit YUV shot, beside a plain memcpy of the same
// frame's bytes in the same run; prints each shot's ratio to the memcpy and, from the library's
// own step timer, the time of every step of the last run (so the slowest step shows). The handle's
// first shot, which touches its memory pool's pages for the first time, runs untimed before the
// timed shots (as the memcpy's buffers are touched before it is timed); its time is printed apart.
//
//   sky_shot_bench [--small] [benchmark options]   (--small: 640 x 480, for quick runs)
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "nocturnix/nocturnix.h"
#include "synthetic_shot.h"

namespace {

int gWidth = 4000;
int gHeight = 3000;
std::map<std::string, double> gSeconds; // per benchmark name: seconds per iteration
std::map<std::string, int> gCodes;
std::map<std::string, double> gFirstSeconds; // per shot kind: the handle's first Process

// Shot kinds: 0 raw at ISO 1600, 1 raw at ISO 3200, 2 YUV at ISO 3200.
const ShotPlanes& shotOf(int kind, ShotSpec* spec)
{
    static std::map<int, ShotPlanes> shots;
    spec->width = gWidth;
    spec->height = gHeight;
    spec->yuv = kind == 2;
    spec->bits = spec->yuv ? 16 : 12;
    spec->iso = kind == 0 ? 1600 : 3200;
    auto it = shots.find(kind);
    if (it == shots.end()) {
        it = shots.emplace(kind, makeSyntheticShot(*spec)).first;
    }
    return it->second;
}

const char* kKindNames[] = {"raw_iso1600", "raw_iso3200", "yuv_iso3200"};

size_t frameBytes(const ShotPlanes& p)
{
    return (p.luma.size() + p.chroma.size()) * 2;
}

void BM_Process(benchmark::State& state, int kind)
{
    ShotSpec spec;
    const ShotPlanes& in = shotOf(kind, &spec);
    const bool yuv = spec.yuv;
    const std::string tuning = std::string(NOCTURNIX_DATA_DIR) + "/tuning/nocturnix_tuning.json";
    void* handle = zorpXXXCreate(tuning.c_str());
    int values[] = {spec.width, spec.height, 1};
    int ret = handle == nullptr ? -1 : 0;
    ret = ret != 0 ? ret : zorpXXXSetParam(handle, 0x603, &values[0]);
    ret = ret != 0 ? ret : zorpXXXSetParam(handle, 0x604, &values[1]);
    ret = ret != 0 ? ret : zorpXXXSetParam(handle, 0x605, &values[2]);
    ret = ret != 0 ? ret : zorpXXXInit(handle);
    std::vector<uint16_t> outLuma(in.luma.size());
    std::vector<uint16_t> outChroma(in.chroma.size());
    ZImage frame{};
    frame.dataType = yuv ? 8194 : 24;
    frame.width = spec.width;
    frame.height = spec.height;
    frame.data[0] = const_cast<uint16_t*>(in.luma.data());
    frame.stride[0] = spec.width * 2;
    if (yuv) {
        frame.data[1] = const_cast<uint16_t*>(in.chroma.data());
        frame.stride[1] = spec.width * 2;
    }
    ZImage output = frame;
    output.data[0] = outLuma.data();
    output.data[1] = yuv ? outChroma.data() : nullptr;
    FrameMetadata metadata;
    fillShotMetadata(spec, &metadata);
    ProcessInput input{&frame, 1, "11111111", &metadata};
    ProcessOutput result{&output};
    if (ret == 0) {
        const auto start = std::chrono::steady_clock::now();
        ret = zorpXXXProcess(handle, &input, &result);
        gFirstSeconds[kKindNames[kind]] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    for (auto _ : state) {
        if (ret == 0) {
            ret = zorpXXXProcess(handle, &input, &result);
        }
        benchmark::DoNotOptimize(outLuma.data());
    }
    if (handle != nullptr) {
        zorpXXXUninit(handle);
        zorpXXXDestroy(handle);
    }
    gCodes[kKindNames[kind]] = ret;
    if (ret != 0) {
        state.SkipWithError("zorpXXXProcess did not return 0");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frameBytes(in)));
}

void BM_Memcpy(benchmark::State& state, int kind)
{
    ShotSpec spec;
    const ShotPlanes& in = shotOf(kind, &spec);
    const size_t bytes = frameBytes(in);
    std::vector<uint8_t> src(bytes, 1);
    std::vector<uint8_t> dst(bytes, 0);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (!r.error_occurred && r.iterations > 0) {
                gSeconds[r.benchmark_name()] = r.GetAdjustedRealTime(); // in the run's time unit
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

BENCHMARK_CAPTURE(BM_Memcpy, raw_iso1600, 0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Process, raw_iso1600, 0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Memcpy, raw_iso3200, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Process, raw_iso3200, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_Memcpy, yuv_iso3200, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Process, yuv_iso3200, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char** argv)
{
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--small") == 0) {
            gWidth = 640;
            gHeight = 480;
        } else {
            args.push_back(argv[i]);
        }
    }
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    std::printf("shots of %d x %d; the step timer's lines of every run follow the library's tag\n", gWidth, gHeight);
    Recorder reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* kind : kKindNames) {
        const std::string p = std::string("BM_Process/") + kind + "/iterations:3/real_time";
        const std::string m = std::string("BM_Memcpy/") + kind + "/real_time";
        if (gCodes.count(kind) != 0 && gCodes[kind] != 0) {
            std::printf("%s shot: zorpXXXProcess returned %d\n", kind, gCodes[kind]);
            continue;
        }
        if (gSeconds.count(p) != 0 && gSeconds.count(m) != 0 && gSeconds[m] > 0.0) {
            std::printf("%s shot %d x %d: Process / memcpy of its bytes = %.1f (limit 100)\n", kind, gWidth, gHeight,
                        gSeconds[p] / gSeconds[m]);
            // gSeconds holds milliseconds (the benchmarks' unit), gFirstSeconds seconds.
            std::printf("%s shot, the handle's first Process: %.1f ms, %.1f times the memcpy\n", kind,
                        gFirstSeconds[kind] * 1e3, gFirstSeconds[kind] * 1e3 / gSeconds[m]);
        }
    }
    benchmark::Shutdown();
    return 0;
}
