// Console reporter that keeps each run's adjusted time (real time, or CPU time, which is steadier
// on a shared machine), for ratio lines printed after the table, and the main() body that runs
// the benchmarks through it.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace benchutil {

enum class Clock { Real, Cpu };

class TimedConsoleReporter : public benchmark::ConsoleReporter {
public:
    explicit TimedConsoleReporter(Clock clock = Clock::Real) : clock_(clock) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            times_[run.benchmark_name()] = clock_ == Clock::Cpu ? run.GetAdjustedCPUTime() : run.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double>& times() { return times_; }

protected:
    std::map<std::string, double> times_;

private:
    Clock clock_;
};

template <typename Reporter>
int runBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

} // namespace benchutil
