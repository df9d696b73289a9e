// The memory floor of a resize: a bare pass that reads every cache line of the source rows the
// resize reads (the rows of one destination row side by side, with the next rows' lines
// prefetched, as the kernels read them) and writes each destination row, computing nothing.
// Registered as "<pair> floor" beside a pair of bench_pairs.h and printed after its table as
// ours / floor. The registry and the reporter also serve benchmarks with floors of their own.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_pairs.h"

namespace rowfloor {

// Which source rows destination row y reads: the two half-pixel centres of bilinear sampling, the
// one nearest centre, or the whole box of an exact integer reduction.
enum class Rows { HalfPixel, Nearest, Box };

struct Plane {
    const uint8_t* src;
    size_t srcStride;
    int srcRows;
    uint8_t* dst;
    size_t dstStride;
    int dstRows;
    Rows rows;
};

inline void rowsOf(const Plane& p, int y, int& first, int& last)
{
    const int sh = p.srcRows, dh = p.dstRows;
    if (p.rows == Rows::Box) {
        first = static_cast<int>(static_cast<int64_t>(y) * sh / dh);
        last = static_cast<int>(static_cast<int64_t>(y + 1) * sh / dh) - 1;
        return;
    }
    const float c = (static_cast<float>(y) + 0.5f) * static_cast<float>(sh) / static_cast<float>(dh) - 0.5f;
    first = std::clamp(static_cast<int>(c), 0, sh - 1);
    last = std::clamp(static_cast<int>(c) + 1, 0, sh - 1);
    if (p.rows == Rows::Nearest) {
        first = last = c - static_cast<float>(first) < 0.5f ? first : last;
    }
}

// One pass over the planes; returns a value that depends on every line read.
inline uint64_t pass(const std::vector<Plane>& planes)
{
    uint64_t acc = 0;
    for (const Plane& p : planes) {
        int held = -1; // last source row already read
        for (int y = 0; y < p.dstRows; ++y) {
            int first, last;
            rowsOf(p, y, first, last);
            first = std::max(first, held + 1);
            const int n = last - first + 1;
            if (n > 0) {
                const uint8_t* r = p.src + static_cast<size_t>(first) * p.srcStride;
                const size_t ahead = static_cast<size_t>(n) * p.srcStride;
                uint64_t x = 0;
                for (size_t i = 0; i + 8 <= p.srcStride; i += 64) {
                    for (int k = 0; k < n; ++k) {
                        const uint8_t* line = r + static_cast<size_t>(k) * p.srcStride + i;
                        // The same line of the rows the next destination row reads, as the
                        // kernels ask for it (a prefetch never faults past the plane).
                        __builtin_prefetch(line + ahead);
                        uint64_t v;
                        std::memcpy(&v, line, 8);
                        x ^= v;
                    }
                }
                acc += x;
                held = last;
            }
            std::memset(p.dst + static_cast<size_t>(y) * p.dstStride, static_cast<int>(acc & 0xFF), p.dstStride);
        }
    }
    return acc;
}

inline std::vector<std::string>& names()
{
    static std::vector<std::string> n;
    return n;
}

inline std::map<std::string, double>& times()
{
    static std::map<std::string, double> t;
    return t;
}

// The floor of the pair `pair`: planes() gives the planes on the pair's own buffers.
inline void registerFloor(const std::string& pair, std::function<std::vector<Plane>()> planes)
{
    names().push_back(pair);
    benchmark::RegisterBenchmark((pair + " floor").c_str(),
                                 [planes](benchmark::State& state) {
                                     const std::vector<Plane> p = planes();
                                     for (auto _ : state) {
                                         benchmark::DoNotOptimize(pass(p));
                                         benchmark::ClobberMemory();
                                     }
                                 })
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min", benchpairs::fastest);
}

class Reporter : public benchpairs::Reporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        benchpairs::Reporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const std::string name = run.run_name.function_name;
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "min") ||
                name.size() < 6 || name.compare(name.size() - 6, 6, " floor") != 0) {
                continue;
            }
            times()[name.substr(0, name.size() - 6)] = run.GetAdjustedRealTime();
        }
    }
};

inline void printFloors()
{
    std::printf("\n%-40s %10s %10s %12s %10s %12s\n", "pair", "ours ms", "floor ms", "ours/floor", "libyuv ms",
                "libyuv/floor");
    for (const std::string& pair : names()) {
        const benchpairs::Times& t = benchpairs::times()[pair];
        const auto f = times().find(pair);
        if (t.ours <= 0 || f == times().end() || f->second <= 0) {
            continue;
        }
        std::printf("%-40s %10.3f %10.3f %12.2f %10.3f %12.2f\n", pair.c_str(), t.ours, f->second, t.ours / f->second,
                    t.peer, t.peer / f->second);
    }
}

// main() of a pair benchmark with floors: the pair table, then the floor table.
inline int run(int argc, char** argv, void (*registerAll)())
{
    return benchpairs::run<Reporter>(argc, argv, registerAll, printFloors);
}

} // namespace rowfloor
