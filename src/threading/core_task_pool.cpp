/*
 * Runs jobs on a fixed set of worker threads that share one queue, and offers fan-out helpers that
 * split work into indexed tasks and block until the tasks are done. A fan-out wraps each index in
 * a packaged task, enqueues it and waits on the futures; a worker picks the task up in its loop
 * and runs it outside the queue lock. The queue and the thread index map are guarded by a spin
 * lock, while a separate mutex and condition variable serve only sleeping and waking. With a null
 * pool the helpers run the tasks on the calling thread.
 */
#include "threading/core_task_pool.h"

#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "qelLog/qel_log.h"
#include "threading/thread_start.h"

namespace {

constexpr const char* kDefaultThreadName = "zorpCvDefault";
constexpr int kBindMaxBytes = 64;
constexpr int kOutOfMemory = 5;

using Clock = std::chrono::steady_clock;

long long elapsedUs(Clock::time_point t0)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0).count();
}

// Runs one task; whatever it throws becomes the allocation code, never an exception on a worker.
int callGuarded(const std::function<int(int)>& job, int index)
{
    try {
        return job(index);
    } catch (...) {
        return kOutOfMemory;
    }
}

} // namespace

// The mask holds one byte per core, not one bit: bytes {0, 0, 1, 1} select cores 2 and 3. The
// length is checked before the null test, so an overlong length is refused even without a mask.
// Pid 0 in the call below means the calling thread, so a worker has to bind itself.
int bindThreadToCores(const void* mask, int length)
{
    if (length > kBindMaxBytes) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (mask == nullptr) {
        return NOCTURNIX_OK;
    }
    const unsigned char* bytes = static_cast<const unsigned char*>(mask);
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int i = 0; i < length; ++i) {
        if (bytes[i] != 0) {
            CPU_SET(i, &set);
        }
    }
    // A refused call (fewer cores, restricted cpuset, empty mask) leaves the thread unbound.
    (void)syscall(SYS_sched_setaffinity, 0, sizeof(set), &set);
    return NOCTURNIX_OK;
}

CoreTaskPool::CoreTaskPool(int threads, const void* coreMask, int maskLength, const char* name, int spinMode,
                           int priority, int spinWindowUs)
{
    init(threads, coreMask, maskLength, name, spinMode, priority, spinWindowUs);
}

void CoreTaskPool::init(int threads, const void* coreMask, int maskLength, const char* name, int spinMode,
                        int priority, int spinWindowUs)
{
    // Thrown as a plain int before any thread exists, so nothing needs to be undone.
    if (threads < 1 || threads > kMaxThreads) {
        throw threads;
    }
    if (name != nullptr) {
        // strncpy writes no terminator when the name fills the limit, hence the explicit one on
        // the next line.
        std::strncpy(name_, name, kMaxNameLength);
        name_[kMaxNameLength] = '\0';
    }
    maskLength_ = 0;
    if (coreMask != nullptr && maskLength > 0) {
        maskLength_ = maskLength < kMaxMaskLength ? maskLength : kMaxMaskLength;
        std::memcpy(coreMask_, coreMask, static_cast<size_t>(maskLength_));
    }
    for (auto& pending : bindPending) {
        pending.store(1, std::memory_order_relaxed);
    }
    this->spinMode = spinMode;
    // Workers read these members as soon as they start, so they must be set before the loop that
    // starts the threads.
    threadCount_ = threads;
    spinWindowUs_ = spinWindowUs < 0 ? 0 : spinWindowUs;

    const bool named = name != nullptr;
    const int window = spinWindowUs_;
    workers.reserve(static_cast<size_t>(threads));
    try {
        for (int i = 0; i < threads; ++i) {
            // Capacity is reserved: the push never reallocates, so it cannot throw.
            workers.push_back(threading::startPoolThread(
                [this, i, priority, window, named, threads] { workerLoop(i, priority, window, named, threads); }));
        }
    } catch (...) {
        // Never leave a started thread joinable while the exception unwinds the pool.
        stopAndJoin();
        throw;
    }
}

CoreTaskPool::~CoreTaskPool()
{
    stopAndJoin();
}

void CoreTaskPool::stopAndJoin()
{
    {
        // Setting the flag under sleepMutex keeps it from falling between a worker's last check
        // and its wait, where the wake-up would be lost. In spin mode 1 nobody waits on the
        // condition, so no notify is needed.
        std::lock_guard<std::mutex> lock(sleepMutex);
        stopFlag.store(1, std::memory_order_release);
    }
    if (spinMode != 1) {
        wakeCondition.notify_all();
    }
    // The workers run every task still queued before they end.
    for (std::thread& t : workers) {
        if (t.joinable()) {
            t.join();
        }
    }
    workers.clear();
}

void CoreTaskPool::lockQueue(bool sleepBetweenAttempts)
{
    unsigned spins = 0;
    // The acquire here pairs with the release in unlockQueue, so each holder sees the queue and
    // map as the previous one left them.
    while (queueLock.exchange(1, std::memory_order_acquire) != 0) {
        if (sleepBetweenAttempts) {
            usleep(100);
        } else if (++spins % 64 == 0) {
            std::this_thread::yield();
        }
    }
}

void CoreTaskPool::unlockQueue()
{
    queueLock.store(0, std::memory_order_release);
}

void CoreTaskPool::enqueue(std::function<void()> job)
{
    lockQueue(false);
    try {
        taskQueue.push_back(std::move(job));
    } catch (...) {
        unlockQueue();
        throw;
    }
    // Counted under the lock and only after the push succeeded, so the counter matches the queue
    // length whenever the lock is free.
    queuedTasks.fetch_add(1, std::memory_order_release);
    unlockQueue();
    if (spinMode != 1) {
        // Passing through sleepMutex orders the append before any worker's last check of the
        // queue, so the wake-up reaches a worker that is just going to sleep.
        { std::lock_guard<std::mutex> lock(sleepMutex); }
        wakeCondition.notify_one();
    }
}

// Called by each worker before it waits for work. The first scan takes no lock, so once all
// workers are bound a pass costs only a few atomic loads. Binding starts when every worker has
// entered its id in threadIndex; one that comes through earlier tries again on its next pass.
void CoreTaskPool::bindStep()
{
    bool pending = false;
    for (int i = 0; i < threadCount_; ++i) {
        if (bindPending[i].load(std::memory_order_acquire) != 0) {
            pending = true;
            break;
        }
    }
    if (!pending) {
        return;
    }
    lockQueue(false);
    if (static_cast<int>(threadIndex.size()) == threadCount_) {
        auto it = threadIndex.find(std::this_thread::get_id());
        if (it != threadIndex.end() && bindPending[it->second].load(std::memory_order_relaxed) != 0) {
            bindThreadToCores(maskLength_ > 0 ? coreMask_ : nullptr, maskLength_);
            bindPending[it->second].store(0, std::memory_order_release);
            if (threadCount_ == 12) {
                std::printf("s32ThdId %d bind cores\n", it->second);
            }
        }
    }
    unlockQueue();
}

// Returns true when the spin window passed before work or the stop request came.
bool CoreTaskPool::waitForWork(int spinWindowUs)
{
    const Clock::time_point t0 = Clock::now();
    bool windowPassed = false;
    while (queuedTasks.load(std::memory_order_acquire) == 0 && stopFlag.load(std::memory_order_acquire) == 0) {
        // Until the window passes the loop polls without sleeping, for a quick reaction to new
        // work. Afterwards mode 1 polls every 100 microseconds and the other modes block on the
        // condition.
        if (!windowPassed && elapsedUs(t0) > spinWindowUs) {
            windowPassed = true;
        }
        if (!windowPassed) {
            continue;
        }
        if (spinMode == 1) {
            usleep(100);
            continue;
        }
        std::unique_lock<std::mutex> lock(sleepMutex);
        wakeCondition.wait(lock, [this] {
            return queuedTasks.load(std::memory_order_acquire) != 0 || stopFlag.load(std::memory_order_acquire) != 0;
        });
        break;
    }
    return windowPassed;
}

void CoreTaskPool::workerLoop(int index, int priority, int spinWindowUs, bool named, int /*threads*/)
{
    lockQueue(false);
    try {
        threadIndex.emplace(std::this_thread::get_id(), index);
    } catch (...) {
        // Without its entry the worker only stays unbound.
    }
    unlockQueue();

    prctl(PR_SET_NAME, named ? name_ : kDefaultThreadName, 0, 0, 0);
    if (priority != 0) {
        // On Linux a thread id given here changes the nice value of that thread alone, not of the
        // whole process.
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), priority);
    }

    for (;;) {
        bindStep();
        bool windowPassed = waitForWork(spinWindowUs);
        lockQueue(spinMode == 1 && windowPassed);
        // Another worker may have taken the task first, so a wake-up does not guarantee one. The
        // stop flag counts only once the queue is empty, which is what drains the remaining tasks
        // at shutdown.
        if (taskQueue.empty()) {
            unlockQueue();
            if (stopFlag.load(std::memory_order_acquire) != 0) {
                return;
            }
            continue;
        }
        std::function<void()> job = std::move(taskQueue.front());
        taskQueue.pop_front();
        queuedTasks.fetch_sub(1, std::memory_order_relaxed);
        unlockQueue();
        try {
            job();
        } catch (...) {
            // A job that throws (an empty one among them) must not end the process.
        }
    }
}

// The index passed to the job is a task number, not a worker number: a fast worker may run several
// of these tasks and another none.
int CoreTaskPool::runPerWorker(const std::function<int(int)>& job, const char* file, int line)
{
    return runTaskFanOut(this, threadCount_, job, file, line);
}

// Return codes are combined with OR, so the result is 0 only if every task returned 0, and a mix
// may equal none of its parts: 5 and 2 give 7. The futures live in the pool's own results vector,
// so fan-outs on one pool must not overlap or nest.
int runTaskFanOut(CoreTaskPool* pool, int taskCount, const std::function<int(int)>& job, const char* file, int line)
{
    int result = 0;
    if (taskCount < 1) {
        return NOCTURNIX_OK;
    }
    if (pool == nullptr) {
        for (int i = 0; i < taskCount; ++i) {
            result |= callGuarded(job, i);
        }
    } else {
        std::vector<std::future<int>>& results = pool->results;
        results.clear();
        try {
            results.reserve(static_cast<size_t>(taskCount));
        } catch (const std::bad_alloc&) {
            return kOutOfMemory;
        }
        bool outOfMemory = false;
        for (int i = 0; i < taskCount; ++i) {
            try {
                // std::function needs a copyable callable and packaged_task can only be moved,
                // hence the shared pointer. The job is captured by reference, which holds because
                // this function waits before it returns.
                auto task = std::make_shared<std::packaged_task<int()>>([&job, i] { return callGuarded(job, i); });
                std::future<int> future = task->get_future();
                pool->enqueue([task] { (*task)(); });
                results.push_back(std::move(future));  // room is reserved
            } catch (const std::bad_alloc&) {
                outOfMemory = true;
                break;
            }
        }
        // Wait for every queued task, also after a failure: they refer to the caller's job.
        for (std::future<int>& f : results) {
            try {
                result |= f.get();
            } catch (...) {
                result |= kOutOfMemory;
            }
        }
        results.clear();
        // Tasks queued before the allocation failed have still run, so the work may be partly
        // done.
        if (outOfMemory) {
            return kOutOfMemory;
        }
    }
    if (result != 0) {
        qel::logRet(file, line, result);
    }
    return result;
}

// Each band ends where the next begins, because both come from the same formula: height 10 over 4
// tasks gives [0,2), [2,5), [5,7), [7,10). The product is taken in 64 bits so that it cannot
// overflow.
FanOutRowBand fanOutRowBand(int task, int taskCount, int height)
{
    if (taskCount < 1) {
        return {0, height};
    }
    return {static_cast<int>(static_cast<long long>(task) * height / taskCount),
            static_cast<int>(static_cast<long long>(task + 1) * height / taskCount)};
}

// With fewer rows than threads some bands are empty, so the job must accept begin == end: height 2
// on 4 threads gives [0,0), [0,1), [1,1), [1,2).
int fanOutRowBands(CoreTaskPool* pool, int height, const std::function<int(int begin, int end)>& job,
                   const char* file, int line)
{
    if (pool == nullptr) {
        return runTaskFanOut(nullptr, 1, [&job, height](int) { return job(0, height); }, file, line);
    }
    const int n = pool->threadCount();
    return runTaskFanOut(
        pool, n,
        [&job, n, height](int i) {
            FanOutRowBand band = fanOutRowBand(i, n, height);
            return job(band.begin, band.end);
        },
        file, line);
}

// With one thread or no pool the job runs once with both flags true; otherwise it runs twice,
// possibly at the same time.
int fanOutFirstAndLast(CoreTaskPool* pool, const std::function<int(bool first, bool last)>& job, const char* file,
                       int line)
{
    const int n = pool != nullptr ? pool->threadCount() : 1;
    return runTaskFanOut(
        pool, n,
        [&job, n](int i) {
            const bool first = i == 0;
            const bool last = i == n - 1;
            return first || last ? job(first, last) : 0;
        },
        file, line);
}

// The stripe count is independent of the thread count; surplus stripes wait in the queue, and a
// count below 1 returns OK without calling the job.
int fanOutStripes(CoreTaskPool* pool, int stripes, const std::function<int(int stripe)>& job, const char* file,
                  int line)
{
    return runTaskFanOut(pool, stripes, job, file, line);
}

// One task per thread is still queued, but only index 0 calls the job; the others return 0 at
// once.
int fanOutSingle(CoreTaskPool* pool, const std::function<int()>& job, const char* file, int line)
{
    const int n = pool != nullptr ? pool->threadCount() : 1;
    return runTaskFanOut(pool, n, [&job](int i) { return i == 0 ? job() : 0; }, file, line);
}
