// Allocation failures while a fan-out queues its tasks. The program's operator new fails on the
// thread that armed it, after a set number of allocations; every other thread is unaffected.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "threading/core_task_pool.h"

namespace {
thread_local int tAllocationsLeft = -1;  // -1: never fail
} // namespace

void* operator new(std::size_t size)
{
    if (tAllocationsLeft == 0) {
        throw std::bad_alloc();
    }
    if (tAllocationsLeft > 0) {
        --tAllocationsLeft;
    }
    void* p = std::malloc(size != 0 ? size : 1);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

TEST(TaskFanOutAllocation, AFailurePartWayWaitsForTheQueuedTasksAndReturnsFive)
{
    CoreTaskPool pool(4, nullptr, 0, nullptr, 0, 0, 2000);
    bool sawFailure = false;
    bool sawSuccess = false;
    for (int allowed = 0; allowed < 40 && !sawSuccess; ++allowed) {
        std::atomic<int> started{0};
        std::atomic<int> finished{0};
        auto job = [&](int i) {
            ++started;
            // Slow tasks: an early return would find them still running.
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
            ++finished;
            return i == 100 ? 1 : 0;
        };
        tAllocationsLeft = allowed;
        int result = pool.runPerWorker(job);
        tAllocationsLeft = -1;
        EXPECT_EQ(started.load(), finished.load()) << "returned before every queued task had finished";
        if (result == 5) {
            sawFailure = true;
            EXPECT_LT(started.load(), 4);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(finished.load(), 4);
            sawSuccess = true;
        }
    }
    EXPECT_TRUE(sawFailure);
    EXPECT_TRUE(sawSuccess);
    // The pool is unharmed.
    std::atomic<int> ran{0};
    EXPECT_EQ(pool.runPerWorker([&ran](int) {
        ++ran;
        return 0;
    }),
              0);
    EXPECT_EQ(ran.load(), 4);
}

} // namespace
