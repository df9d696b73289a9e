// Thread start for both pools: the one place that creates a pool thread, so that a test can make
// a start fail and check that the pool being built cleans up.
#pragma once

#include <thread>
#include <utility>

namespace threading {

// Throws std::system_error (resource_unavailable_try_again) when the test hook says so.
void checkThreadStartAllowed();

template <class F>
std::thread startPoolThread(F&& f)
{
    checkThreadStartAllowed();
    return std::thread(std::forward<F>(f));
}

// Test hook: let `count` more thread starts succeed, then fail every start; -1 disables it.
void setThreadStartLimitForTest(int count);

} // namespace threading
