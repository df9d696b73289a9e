// Shared worker pool: one process-wide pool of at most 8 futex-driven workers for row-parallel
// loops. The calling thread always takes part as worker 0, so a pool of W workers starts W - 1
// threads. A run splits [0, n) evenly over the workers; the owner of a share takes its items
// from the front, a worker that has finished its own share steals from the back of the others.
// Without a pool, or with a single worker, every run is serial on the calling thread, items in
// increasing order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <shared_mutex>

struct WorkerPool;

// 1-D task: called once per item.
using WorkerPoolTask1D = void (*)(size_t worker, void* arg, size_t item);
// Tiled task: called once per tile [start, start + count).
using WorkerPoolTaskTiled = void (*)(size_t worker, void* arg, size_t start, size_t count);
// Function object of parallelForFunction: (worker, start, count).
using WorkerPoolFunction = std::function<void(size_t worker, size_t start, size_t count)>;

inline constexpr size_t kWorkerPoolMaxWorkers = 8;

// New pool of min(n, 8) workers; n = 0 asks for the number of online processors. Null when the
// block cannot be allocated. A thread that cannot be started throws the standard library's
// exception after every thread already started has been stopped and joined.
WorkerPool* createWorkerPool(size_t n);
// Stops and joins the threads and frees the pool; null is ignored.
void destroyWorkerPool(WorkerPool* pool);
// Number of workers W (1 to 8), 0 for null.
size_t workerPoolWorkerCount(const WorkerPool* pool);

// Runs task for every item of [0, n) and returns when all are done. A task must not throw on a
// worker thread; an exception thrown on the calling thread is passed on once the other workers
// have finished the run.
void workerPoolRun1D(WorkerPool* pool, WorkerPoolTask1D task, void* arg, size_t n);
// Runs task for every tile of [0, n); a tile of 0 counts as 1.
void workerPoolRunTiled(WorkerPool* pool, WorkerPoolTaskTiled task, void* arg, size_t n, size_t tile);

// Share of `worker` in a run of n items over `workers` workers:
// [worker * n / workers, (worker + 1) * n / workers).
struct WorkerPoolShare {
    size_t begin;
    size_t end;
};
WorkerPoolShare workerPoolShare(size_t worker, size_t n, size_t workers);

// Process-wide holder of the shared pool. Runs hold `lock` shared for their whole duration and
// a recreate holds it exclusively, so a recreate never frees a pool under a running loop.
struct WorkerPoolHolder {
    std::shared_mutex lock;
    WorkerPool* pool = nullptr;
};

// The holder: empty until the first recreate; the held pool is destroyed at process exit.
WorkerPoolHolder* sharedWorkerPool();
// Destroys the held pool, creates one of n workers, stores it and returns it. When creation
// throws, the holder is left empty and the exception is passed on.
WorkerPool* recreateWorkerPool(WorkerPoolHolder* holder, size_t n);
// Destroys the held pool and empties the holder (registered to run at process exit).
void destroySharedWorkerPool();

// workerPoolRun1D on the held pool (serial on the calling thread while it is empty).
// `flags` is reserved and must be 0.
void sharedPoolRun1D(WorkerPoolHolder* holder, WorkerPoolTask1D task, void* arg, size_t n, uint32_t flags = 0);
// workerPoolRunTiled on the held pool.
void sharedPoolRunTiled(WorkerPoolHolder* holder, WorkerPoolTaskTiled task, void* arg, size_t n, size_t tile);

// Tiled run of f on the shared holder. An empty f with n > 0 throws std::bad_function_call on
// the calling thread before anything runs.
void parallelForFunction(size_t n, size_t tile, WorkerPoolFunction f);
// Tiled task of parallelForFunction: arg is the WorkerPoolFunction.
void invokeFunctionTile(size_t worker, void* arg, size_t start, size_t count);

// Test hook: the processor count that a worker count of 0 asks for; 0 restores the system's.
void workerPoolSetProcessorCountForTest(long count);
