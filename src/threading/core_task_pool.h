// Core-bound task pool: standard threads that bind themselves once to a core mask, name
// themselves after the pool and take int-returning tasks from a FIFO queue. Waiting workers poll
// the queue for a spin window before they sleep, so that a burst of tasks starts without a
// wake-up delay.
//
// Task fan-out: a submitter queues a fixed number of int-returning tasks, waits for every result
// in submission order and ORs them; a non-zero OR is logged with "%s %d ret=%d\n" (the
// submitter's source path and line) and returned. Without a pool the same tasks run in the same
// order on the calling thread. One fan-out at a time may run on a pool.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "nocturnix/nocturnix_status.h"

class CoreTaskPool;

// Task fan-out of taskCount tasks on pool: job(i) for i = 0 .. taskCount - 1, waited in order,
// results ORed. Without a pool the tasks run in order on the calling thread. Returns the OR
// (logged with file and line when non-zero), or 5 when queueing fails for lack of memory; a task
// that throws counts as 5.
int runTaskFanOut(CoreTaskPool* pool, int taskCount, const std::function<int(int)>& job,
                  const char* file = __builtin_FILE(), int line = __builtin_LINE());

class CoreTaskPool {
public:
    static constexpr int kMaxThreads = 32;
    static constexpr int kMaxNameLength = 255;
    static constexpr int kMaxMaskLength = 128;

    // threads must be 1 to 32, else the count is thrown as an int and nothing is started.
    // coreMask (may be null): byte i non-zero puts core i in the mask; at most 128 bytes are kept.
    // name (may be null): at most 255 characters are kept; without one the workers are called
    // "zorpCvDefault". spinMode 1: workers poll and never sleep on the condition variable; any
    // other value: poll for spinWindowUs microseconds (negative counts as 0), then sleep.
    // priority: applied to every worker unless 0.
    // A thread that cannot be started throws the standard library's exception after the threads
    // already started have been stopped and joined.
    CoreTaskPool(int threads, const void* coreMask, int maskLength, const char* name, int spinMode,
                 int priority, int spinWindowUs);
    // Stops the workers once the queue is drained and joins them.
    ~CoreTaskPool();

    CoreTaskPool(const CoreTaskPool&) = delete;
    CoreTaskPool& operator=(const CoreTaskPool&) = delete;

    // Worker threads the pool was built with (1 to 32).
    int threadCount() const { return threadCount_; }
    // Appends a job at the back of the queue and, unless spinMode is 1, wakes one worker.
    // Each job runs exactly once on some worker; a job that throws is dropped.
    void enqueue(std::function<void()> job);
    // Task fan-out of threadCount() tasks: job(i) for every worker index i (any worker may run
    // any index). Returns the OR of the results, 5 when queueing fails for lack of memory;
    // a task that throws counts as 5. `file` and `line` name the submitter in the log line.
    int runPerWorker(const std::function<int(int)>& job, const char* file = __builtin_FILE(),
                     int line = __builtin_LINE());

    const char* name() const { return name_; }
    int maskLength() const { return maskLength_; }
    const unsigned char* coreMask() const { return coreMask_; }
    int spinWindowUs() const { return spinWindowUs_; }

private:
    friend int runTaskFanOut(CoreTaskPool* pool, int taskCount, const std::function<int(int)>& job,
                             const char* file, int line);

    void init(int threads, const void* coreMask, int maskLength, const char* name, int spinMode,
              int priority, int spinWindowUs);
    void workerLoop(int index, int priority, int spinWindowUs, bool named, int threads);
    void bindStep();
    bool waitForWork(int spinWindowUs);
    void lockQueue(bool sleepBetweenAttempts);
    void unlockQueue();
    void stopAndJoin();

    std::vector<std::future<int>> results;
    std::vector<std::thread> workers;
    std::deque<std::function<void()>> taskQueue;
    std::mutex sleepMutex;
    std::condition_variable wakeCondition;
    std::map<std::thread::id, int> threadIndex;
    std::atomic<int> stopFlag{0};
    int spinMode = 0;
    std::atomic<unsigned char> queueLock{0};
    std::atomic<int> queuedTasks{0};
    int threadCount_ = 0;
    int maskLength_ = 0;
    std::atomic<unsigned char> bindPending[kMaxThreads] = {};
    char name_[kMaxNameLength + 1] = {};
    unsigned char coreMask_[kMaxMaskLength] = {};
    int spinWindowUs_ = 0;
};

// Binds the calling thread to the cores whose mask byte is non-zero. A length above 64 returns 3
// and binds nothing; a null mask returns 0. A refused affinity call is ignored (the thread then
// runs where the system puts it) and 0 is returned.
int bindThreadToCores(const void* mask, int length);

// The four splits of a fan-out. With a pool the count n is its threadCount(), asked anew at every
// call (the stripes split queues one task per stripe); without a pool the work runs on the
// calling thread as plain calls over the whole range.

// Row band of task i of n over `height` rows: [i * height / n, (i + 1) * height / n).
struct FanOutRowBand {
    int begin;
    int end;
};
FanOutRowBand fanOutRowBand(int task, int taskCount, int height);

// (a) Row bands: job(begin, end) for the band of every task; without a pool job(0, height).
int fanOutRowBands(CoreTaskPool* pool, int height, const std::function<int(int begin, int end)>& job,
                   const char* file = __builtin_FILE(), int line = __builtin_LINE());
// (b) First and last: task 0 does the first piece (first = true), task n - 1 the rest
// (last = true); with one task both flags are set; every other task returns 0.
// Without a pool job(true, true).
int fanOutFirstAndLast(CoreTaskPool* pool, const std::function<int(bool first, bool last)>& job,
                       const char* file = __builtin_FILE(), int line = __builtin_LINE());
// (c) Stripes: task i runs stripe i of `stripes`; without a pool the stripes run in order.
int fanOutStripes(CoreTaskPool* pool, int stripes, const std::function<int(int stripe)>& job,
                  const char* file = __builtin_FILE(), int line = __builtin_LINE());
// (d) Single: task 0 does all the work, the others return NOCTURNIX_OK; without a pool job().
int fanOutSingle(CoreTaskPool* pool, const std::function<int()>& job, const char* file = __builtin_FILE(),
                 int line = __builtin_LINE());
