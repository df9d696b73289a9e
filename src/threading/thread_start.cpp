/*
 * Counts down an optional budget of thread starts and throws once it is used up; a negative count,
 * the initial state, means no limit.
 */
#include "threading/thread_start.h"

#include <atomic>
#include <system_error>

namespace threading {

namespace {
std::atomic<int> gStartsLeft{-1};
} // namespace

void checkThreadStartAllowed()
{
    int left = gStartsLeft.load(std::memory_order_relaxed);
    while (left >= 0) {
        if (left == 0) {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                    "thread start refused");
        }
        // A failed exchange reloads left, so two concurrent callers cannot both spend the last
        // start.
        if (gStartsLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            return;
        }
    }
}

void setThreadStartLimitForTest(int count)
{
    gStartsLeft.store(count < 0 ? -1 : count, std::memory_order_relaxed);
}

} // namespace threading
