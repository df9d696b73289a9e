/*
 * Runs loops on a fixed set of threads that sleep on futex words between runs. A run publishes the
 * task and one share per worker, changes commandWord to wake the threads, works as worker 0
 * itself, and then waits on pendingFlag until the last thread has checked out. Items are claimed
 * through the itemsLeft counter of a record, which lets owner and thieves work on one share
 * without a lock. Tiled runs are mapped onto item runs, one item per tile, and the shared entry
 * points add a holder lock that keeps the pool alive while a loop uses it.
 */
#include "threading/worker_pool.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>

#include "threading/thread_start.h"

namespace {

constexpr uint32_t kCommandRun = 1;
constexpr uint32_t kCommandStop = 2;
// Strips the flip bit before a command is compared, so 0x80000001 and 1 both mean run.
constexpr uint32_t kCommandMask = 0x7fffffffu;
constexpr uint32_t kCommandFlip = 0x80000000u;

std::atomic<long> gProcessorCountForTest{0};

} // namespace

struct WorkerFields {
    size_t nextItem = 0;               // owner's front cursor, private to the owner during a run
    std::atomic<size_t> endItem{0};    // thieves take items from here downwards
    std::atomic<size_t> itemsLeft{0};  // items of the share not yet taken by anybody
    size_t workerIndex = 0;
    std::thread threadHandle;
    WorkerPool* ownerPool = nullptr;
};

// Every record in its own 128-byte slot, so that workers never share a cache line.
struct alignas(64) WorkerRecord : WorkerFields {
    char padding[128 - sizeof(WorkerFields)] = {};
};
static_assert(sizeof(WorkerRecord) == 128, "worker records fill 128-byte slots");

struct alignas(64) WorkerPool {
    std::atomic<size_t> pendingWorkers{0};
    std::atomic<uint32_t> pendingFlag{0};  // futex word: 1 while pendingWorkers is above 0
    std::atomic<uint32_t> commandWord{0};  // futex word: the last command
    // Plain fields: written under runLock before the command word is stored, and read by the
    // threads only after an acquire load has shown them that word.
    WorkerPoolTask1D taskFn = nullptr;
    void* taskArg = nullptr;
    std::mutex runLock;
    size_t workerCount = 0;
    WorkerRecord records[kWorkerPoolMaxWorkers];
};

namespace {

static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t), "futex words must be plain 32-bit words");

// The kernel sleeps only if the word still holds expected, so a store made just before the call is
// not missed. The call may also return early, which is why callers reload the word in a loop.
void futexWait(std::atomic<uint32_t>* word, uint32_t expected)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWakeAll(std::atomic<uint32_t>* word)
{
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

// Waits until every worker has checked in or out.
void waitPending(WorkerPool* p)
{
    uint32_t flag;
    while ((flag = p->pendingFlag.load(std::memory_order_acquire)) != 0) {
        futexWait(&p->pendingFlag, flag);
    }
}

// The worker that brings pendingWorkers to 0 clears pendingFlag and wakes every waiter.
void checkOut(WorkerPool* p)
{
    // fetch_sub returns the old value, so 1 marks the last worker. The acq_rel order chains the
    // workers' writes, so whoever then reads flag 0 sees the results of all of them.
    if (p->pendingWorkers.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        p->pendingFlag.store(0, std::memory_order_release);
        futexWakeAll(&p->pendingFlag);
    }
}

void runShare(WorkerPool* p, size_t k)
{
    const size_t w = p->workerCount;
    WorkerPoolTask1D task = p->taskFn;
    void* arg = p->taskArg;

    // Own items from the front.
    WorkerRecord& own = p->records[k];
    size_t item = own.nextItem;
    size_t left = own.itemsLeft.load(std::memory_order_acquire);
    while (left > 0) {
        // A claim lowers itemsLeft first and picks the position afterwards. No more claims succeed
        // than the share has items, so the front cursor and the falling endItem never give out the
        // same item: in share [2, 5), an owner that took 2 and 3 leaves one claim, and a thief
        // gets 4.
        if (own.itemsLeft.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel)) {
            task(k, arg, item++);
            left = own.itemsLeft.load(std::memory_order_acquire);
        }
    }

    // Steal from the back of the others: k - 1, k - 2, ..., 0, W - 1, ..., k + 1.
    for (size_t d = 1; d < w; ++d) {
        // Adding w keeps the unsigned index from wrapping below 0: with w = 4 and k = 2 the
        // victims are 1, 0, 3.
        WorkerRecord& victim = p->records[(k + w - d) % w];
        left = victim.itemsLeft.load(std::memory_order_acquire);
        while (left > 0) {
            if (victim.itemsLeft.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel)) {
                // endItem is one past the back, hence the minus 1. Several thieves may arrive
                // together, and each fetch_sub hands out a different index.
                size_t stolen = victim.endItem.fetch_sub(1, std::memory_order_acq_rel) - 1;
                task(k, arg, stolen);
                left = victim.itemsLeft.load(std::memory_order_acquire);
            }
        }
    }
}

void workerMain(WorkerRecord* r)
{
    WorkerPool* p = r->ownerPool;
    checkOut(p);
    // 0 is the initial command word and no command, so a command stored before this thread gets
    // here still counts as new.
    uint32_t last = 0;
    for (;;) {
        uint32_t cmd;
        while ((cmd = p->commandWord.load(std::memory_order_acquire)) == last) {
            futexWait(&p->commandWord, last);
        }
        // A stopping worker leaves without checking out; stopThreads relies on join, not on
        // pendingFlag.
        if ((cmd & kCommandMask) == kCommandStop) {
            return;
        }
        if ((cmd & kCommandMask) == kCommandRun) {
            runShare(p, r->workerIndex);
        }
        checkOut(p);
        // Keep the command just handled instead of loading the word again: after checkOut the next
        // run may already be published, and a fresh load would skip it.
        last = cmd;
    }
}

// Stops and joins the threads of workers 1 .. started.
void stopThreads(WorkerPool* p, size_t started)
{
    p->pendingWorkers.store(p->workerCount - 1, std::memory_order_relaxed);
    p->pendingFlag.store(1, std::memory_order_relaxed);
    p->commandWord.store(kCommandStop, std::memory_order_release);
    futexWakeAll(&p->commandWord);
    for (size_t i = 1; i <= started; ++i) {
        if (p->records[i].threadHandle.joinable()) {
            p->records[i].threadHandle.join();
        }
    }
}

size_t onlineProcessors()
{
    long n = gProcessorCountForTest.load(std::memory_order_relaxed);
    if (n <= 0) {
        n = sysconf(_SC_NPROCESSORS_ONLN);
    }
    // sysconf gives -1 on failure, which counts as one processor.
    return n > 0 ? static_cast<size_t>(n) : 1;
}

struct TiledRun {
    WorkerPoolTaskTiled task;
    void* arg;
    size_t n;
    size_t tile;
};

void tiledTaskAdapter(size_t worker, void* arg, size_t t)
{
    const TiledRun* run = static_cast<const TiledRun*>(arg);
    size_t start = t * run->tile;
    // The last tile may be short: with n = 10 and tile = 4, tile 2 starts at 8 and gets 2 items.
    // Comparing the remainder avoids computing start + tile, which could overflow for a huge tile.
    size_t count = run->n - start < run->tile ? run->n - start : run->tile;
    run->task(worker, run->arg, start, count);
}

} // namespace

WorkerPoolShare workerPoolShare(size_t worker, size_t n, size_t workers)
{
    if (workers == 0) {
        return {0, n};
    }
    // Dividing last spreads the remainder and makes each end the next begin: 10 items over 4
    // workers give [0, 2), [2, 5), [5, 7), [7, 10).
    return {worker * n / workers, (worker + 1) * n / workers};
}

WorkerPool* createWorkerPool(size_t n)
{
    if (n == 0) {
        n = onlineProcessors();
    }
    const size_t w = n < kWorkerPoolMaxWorkers ? n : kWorkerPoolMaxWorkers;

    WorkerPool* p = new (std::nothrow) WorkerPool();
    if (p == nullptr) {
        return nullptr;
    }
    p->workerCount = w;
    for (size_t i = 0; i < w; ++i) {
        p->records[i].workerIndex = i;
        p->records[i].ownerPool = p;
    }
    if (w <= 1) {
        return p;
    }

    // Set before the first thread exists, because a new thread checks in at once and must find the
    // full count.
    p->pendingFlag.store(1, std::memory_order_relaxed);
    p->pendingWorkers.store(w - 1, std::memory_order_release);
    size_t started = 0;
    try {
        for (size_t i = 1; i < w; ++i) {
            WorkerRecord* record = &p->records[i];
            record->threadHandle = threading::startPoolThread([record] { workerMain(record); });
            started = i;
        }
    } catch (...) {
        // Never leave a started thread joinable or wait for a check-in that cannot come.
        stopThreads(p, started);
        delete p;
        throw;
    }
    // Without this wait, a late check-in could be counted as the end of a worker's part in the
    // first run.
    waitPending(p);
    return p;
}

void destroyWorkerPool(WorkerPool* pool)
{
    if (pool == nullptr) {
        return;
    }
    if (pool->workerCount >= 2) {
        stopThreads(pool, pool->workerCount - 1);
    }
    delete pool;
}

size_t workerPoolWorkerCount(const WorkerPool* pool)
{
    return pool != nullptr ? pool->workerCount : 0;
}

void workerPoolRun1D(WorkerPool* pool, WorkerPoolTask1D task, void* arg, size_t n)
{
    if (pool == nullptr || pool->workerCount <= 1) {
        for (size_t i = 0; i < n; ++i) {
            task(0, arg, i);
        }
        return;
    }

    // One run at a time owns the task fields, the shares and the pending counters. The mutex is
    // not recursive, so a task must not start another run on the same pool.
    std::lock_guard<std::mutex> lock(pool->runLock);
    const size_t w = pool->workerCount;
    pool->taskFn = task;
    pool->taskArg = arg;
    pool->pendingWorkers.store(w - 1, std::memory_order_relaxed);
    pool->pendingFlag.store(1, std::memory_order_relaxed);
    for (size_t i = 0; i < w; ++i) {
        WorkerPoolShare share = workerPoolShare(i, n, w);
        WorkerRecord& r = pool->records[i];
        r.nextItem = share.begin;
        r.endItem.store(share.end, std::memory_order_relaxed);
        // With fewer items than workers some shares are empty, and their owners go straight to
        // stealing.
        r.itemsLeft.store(share.end - share.begin, std::memory_order_relaxed);
    }

    // The command word always differs from the previous one: its top bit flips every run.
    uint32_t previous = pool->commandWord.load(std::memory_order_relaxed);
    // From 0 the first run stores 0x80000001, the second 1, the third 0x80000001 again. A worker
    // whose last value equalled the new word would sleep through the run and never check out. This
    // store also publishes the relaxed writes above, so it must come after them.
    pool->commandWord.store(kCommandRun | (~previous & kCommandFlip), std::memory_order_seq_cst);
    futexWakeAll(&pool->commandWord);

    try {
        runShare(pool, 0);
    } catch (...) {
        // A task that throws on the calling thread: the others still finish the run (and take
        // over the rest of worker 0's share) before the lock is given back.
        waitPending(pool);
        throw;
    }
    waitPending(pool);
}

void workerPoolRunTiled(WorkerPool* pool, WorkerPoolTaskTiled task, void* arg, size_t n, size_t tile)
{
    if (tile == 0) {
        tile = 1;
    }
    if (pool == nullptr || pool->workerCount <= 1) {
        for (size_t start = 0; start < n; start += tile) {
            task(0, arg, start, n - start < tile ? n - start : tile);
        }
        return;
    }
    // Lives in this stack frame, which is enough because workerPoolRun1D neither returns nor
    // throws before the workers have finished with it.
    TiledRun run{task, arg, n, tile};
    // Rounds up without computing n + tile - 1, which could overflow: n = 10 and tile = 4 give 3
    // tiles.
    size_t tiles = n / tile + (n % tile != 0 ? 1 : 0);
    workerPoolRun1D(pool, tiledTaskAdapter, &run, tiles);
}

WorkerPoolHolder* sharedWorkerPool()
{
    // Never freed: the exit hook only destroys the held pool.
    static WorkerPoolHolder* holder = [] {
        WorkerPoolHolder* h = new WorkerPoolHolder();
        std::atexit(destroySharedWorkerPool);
        return h;
    }();
    return holder;
}

void destroySharedWorkerPool()
{
    WorkerPoolHolder* holder = sharedWorkerPool();
    std::unique_lock<std::shared_mutex> lock(holder->lock);
    destroyWorkerPool(holder->pool);
    // The holder itself stays valid after this, so a later run finds no pool and goes the serial
    // way.
    holder->pool = nullptr;
}

WorkerPool* recreateWorkerPool(WorkerPoolHolder* holder, size_t n)
{
    if (holder == nullptr) {
        return nullptr;
    }
    std::unique_lock<std::shared_mutex> lock(holder->lock);
    destroyWorkerPool(holder->pool);
    // Cleared before creation, which may throw: the holder must not keep a pointer to the freed
    // pool.
    holder->pool = nullptr;
    holder->pool = createWorkerPool(n);
    return holder->pool;
}

void sharedPoolRun1D(WorkerPoolHolder* holder, WorkerPoolTask1D task, void* arg, size_t n, uint32_t /*flags*/)
{
    if (holder == nullptr) {
        workerPoolRun1D(nullptr, task, arg, n);
        return;
    }
    // Several callers can hold this lock together; the pool's own runLock then lets them run one
    // after another. A task must not recreate or destroy the held pool, since that would wait for
    // this very lock.
    std::shared_lock<std::shared_mutex> lock(holder->lock);
    workerPoolRun1D(holder->pool, task, arg, n);
}

void sharedPoolRunTiled(WorkerPoolHolder* holder, WorkerPoolTaskTiled task, void* arg, size_t n, size_t tile)
{
    if (holder == nullptr) {
        workerPoolRunTiled(nullptr, task, arg, n, tile);
        return;
    }
    std::shared_lock<std::shared_mutex> lock(holder->lock);
    workerPoolRunTiled(holder->pool, task, arg, n, tile);
}

void invokeFunctionTile(size_t worker, void* arg, size_t start, size_t count)
{
    WorkerPoolFunction& f = *static_cast<WorkerPoolFunction*>(arg);
    if (!f) {
        throw std::bad_function_call();
    }
    f(worker, start, count);
}

void parallelForFunction(size_t n, size_t tile, WorkerPoolFunction f)
{
    // Refuse an empty function here: on a worker thread the throw would end the process.
    if (n > 0 && !f) {
        throw std::bad_function_call();
    }
    // The workers use this call's own copy of f through its address, which stays valid because the
    // run blocks until they are done.
    sharedPoolRunTiled(sharedWorkerPool(), invokeFunctionTile, &f, n, tile);
}

void workerPoolSetProcessorCountForTest(long count)
{
    // Any value of 0 or less makes onlineProcessors ask the system again; pools that already exist
    // keep their size.
    gProcessorCountForTest.store(count, std::memory_order_relaxed);
}
