// Step timer: every timed step of the library measures its wall-clock time and writes
// "%-56s time: %8.3f ms avg %5.3f ms\n" (label, this call, running average of the site) to the
// vendor log (debug priority, tag "LOG_DBG") and to standard output, whatever the debug level.
// A step that fails writes no timing line.
//
// Usage at a timed site:
//     static nocturnix::StepTimerSite site;   // process-wide sum and count of this site
//     nocturnix::StepTimer timer;             // start
//     ... the step; return on failure ...
//     timer.finish(site, label);              // label already formatted into 256 bytes
#pragma once

#include <cstdint>
#include <sys/time.h>

namespace nocturnix {

inline constexpr int kStepLabelSize = 256;

// Statistics of one timed site, kept for the life of the process. Unguarded: the library runs
// one Process at a time.
struct StepTimerSite {
    float sum = 0.0f;
    int count = 0;
};

class StepTimer {
public:
    StepTimer() { gettimeofday(&start_, nullptr); }
    // Takes the time again, adds this call to the site and writes the timing line.
    // Returns this call's time in milliseconds.
    float finish(StepTimerSite& site, const char* label) const;

private:
    timeval start_{};
};

// The accounting and the line for an elapsed time in microseconds: ms = float(us) * 0.001f,
// sum += ms, count += 1, average = sum / count. Returns ms.
float stepTimerReport(StepTimerSite& site, const char* label, int64_t elapsedUs);

} // namespace nocturnix
