// Threads of this process as /proc/self/task lists them.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "support/proc_threads.h"

namespace threadtest {

// tid -> name (Linux keeps at most 15 characters of a name).
inline std::map<int, std::string> listThreads()
{
    // Some runtimes (ThreadSanitizer) add a helper thread of their own at the first thread start:
    // start one first, so that it is part of every count.
    // Waits until the warm-up thread has left /proc, where a joined thread lingers for a moment.
    static const bool warmedUp = [] {
        int tid = 0;
        std::thread([&tid] { tid = static_cast<int>(syscall(SYS_gettid)); }).join();
        const std::string path = "/proc/self/task/" + std::to_string(tid);
        for (int i = 0; i < 500 && access(path.c_str(), F_OK) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }();
    (void)warmedUp;
    std::map<int, std::string> threads;
    for (const testsupport::ProcThread& t : testsupport::procThreads()) {
        threads[t.tid] = t.name;
    }
    return threads;
}

inline int threadCount()
{
    return static_cast<int>(listThreads().size());
}

// True once no thread is alive that `base` does not list (a thread that has left since is fine).
inline bool onlyThreadsOf(const std::map<int, std::string>& base)
{
    for (const auto& entry : listThreads()) {
        if (base.count(entry.first) == 0) {
            return false;
        }
    }
    return true;
}

// Polls until cond holds or about five seconds have passed; returns cond's last value.
inline bool eventually(const std::function<bool()>& cond)
{
    for (int i = 0; i < 500; ++i) {
        if (cond()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return cond();
}

} // namespace threadtest
