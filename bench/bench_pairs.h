// Pairs of benchmarks on the same work: our dispatched kernels ("/ours"), the same code with every
// vector twin replaced by its scalar reference ("/scalar"), and the peer ("/libyuv"). After the
// run a table gives per pair our time over the peer's (the target is at most 1.0) and the
// speed-up of the dispatched kernels over the scalar references. A pair whose peer computes a
// different filter says so in its note.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "hwy/targets.h"

namespace benchpairs {

struct Times {
    double ours = 0, scalar = 0, peer = 0; // real time per iteration, ms
};

inline std::map<std::string, Times>& times()
{
    static std::map<std::string, Times> t;
    return t;
}

// Best of the repetitions: on a shared machine the fastest run is the one least disturbed.
inline double fastest(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

inline std::vector<std::pair<std::string, std::string>>& notes()
{
    static std::vector<std::pair<std::string, std::string>> n;
    return n;
}

// Registers the three benchmarks of one pair. ours(state) runs our code; the scalar run is the
// same function with the dispatch held to Highway's scalar target, whose twins are the
// references. An empty note means the peer computes the same thing.
template <typename Ours, typename Peer>
void registerPair(const std::string& pair, Ours ours, Peer peer, const std::string& note = "")
{
    notes().emplace_back(pair, note);
    benchmark::RegisterBenchmark((pair + "/ours").c_str(), ours)
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min", fastest);
    benchmark::RegisterBenchmark((pair + "/scalar").c_str(),
                                 [ours](benchmark::State& state) {
                                     hwy::SetSupportedTargetsForTest(HWY_SCALAR);
                                     ours(state);
                                     hwy::SetSupportedTargetsForTest(0);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min", fastest);
    benchmark::RegisterBenchmark((pair + "/libyuv").c_str(), peer)
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min", fastest);
}

// A kernel without a peer computing the same thing: only "/ours" and "/scalar" (the table
// prints scalar/ours, whose target is at least 3).
template <typename Ours>
void registerSolo(const std::string& name, Ours ours, const std::string& note = "no libyuv peer")
{
    notes().emplace_back(name, note);
    benchmark::RegisterBenchmark((name + "/ours").c_str(), ours)
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min", fastest);
    benchmark::RegisterBenchmark((name + "/scalar").c_str(),
                                 [ours](benchmark::State& state) {
                                     hwy::SetSupportedTargetsForTest(HWY_SCALAR);
                                     ours(state);
                                     hwy::SetSupportedTargetsForTest(0);
                                 })
        ->Unit(benchmark::kMillisecond)
        ->ComputeStatistics("min", fastest);
}

// Console output as usual, and the times kept for the table (the fastest run when repeated).
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || (run.run_type == Run::RT_Aggregate && run.aggregate_name != "min")) {
                continue;
            }
            std::string name = run.run_name.function_name;
            const size_t slash = name.rfind('/');
            if (slash == std::string::npos) {
                continue;
            }
            const std::string pair = name.substr(0, slash);
            const std::string role = name.substr(slash + 1);
            const double ms = run.GetAdjustedRealTime(); // in the run's unit: ms
            Times& t = times()[pair];
            (role == "ours" ? t.ours : role == "scalar" ? t.scalar : t.peer) = ms;
        }
    }
};

inline void printTable()
{
    std::printf("\n%-40s %10s %10s %12s %10s %14s  %s\n", "pair", "ours ms", "libyuv ms", "ours/libyuv",
                "scalar ms", "scalar/ours", "note");
    for (const auto& [pair, note] : notes()) {
        const Times& t = times()[pair];
        if (t.ours <= 0) {
            continue;
        }
        if (t.peer <= 0) {
            std::printf("%-40s %10.3f %10s %12s %10.3f %14.2f  %s\n", pair.c_str(), t.ours, "-", "-", t.scalar,
                        t.scalar / t.ours, note.c_str());
            continue;
        }
        std::printf("%-40s %10.3f %10.3f %12.2f %10.3f %14.2f  %s\n", pair.c_str(), t.ours, t.peer, t.ours / t.peer,
                    t.scalar, t.scalar / t.ours, note.c_str());
    }
}

// main() of a pair benchmark: registerAll() adds the pairs; after() (if any) prints what follows
// the pair table. R is the reporter, Reporter or one that also records other runs.
template <class R = Reporter>
inline int run(int argc, char** argv, void (*registerAll)(), void (*after)() = nullptr)
{
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    R reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable();
    if (after != nullptr) {
        after();
    }
    benchmark::Shutdown();
    return 0;
}

} // namespace benchpairs
