/*
 * Measures the wall-clock time since a StepTimer was built, adds it to the totals of its site and
 * logs it beside the running average.
 */
#include "utils/step_timer.h"

#include "android_log.h"
#include "qelLog/qel_log.h"

namespace nocturnix {

float stepTimerReport(StepTimerSite& site, const char* label, int64_t elapsedUs)
{
    const float ms = static_cast<float>(elapsedUs) * 0.001f;
    site.sum += ms;
    site.count += 1;
    const float average = site.sum / static_cast<float>(site.count);
    qel::logVendor(ANDROID_LOG_DEBUG, "LOG_DBG", "%-56s time: %8.3f ms avg %5.3f ms\n", label ? label : "",
                   static_cast<double>(ms), static_cast<double>(average));
    return ms;
}

float StepTimer::finish(StepTimerSite& site, const char* label) const
{
    timeval end{};
    gettimeofday(&end, nullptr);
    // The microsecond difference may be negative and still adds up: from 1.9 s to 2.1 s it is
    // 1000000 - 800000 = 200000.
    const int64_t elapsedUs = static_cast<int64_t>(end.tv_sec - start_.tv_sec) * 1000000 +
                              static_cast<int64_t>(end.tv_usec - start_.tv_usec);
    return stepTimerReport(site, label, elapsedUs);
}

} // namespace nocturnix
