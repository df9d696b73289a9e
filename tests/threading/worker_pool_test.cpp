/*
 * Runs the worker pool with task functions that log each call into a Recorder, then compares the
 * log with the expected items, tiles and threads once the run has returned. Tests with a pool of
 * their own create and destroy it themselves. Tests that fill the shared holder use a fixture that
 * resets the test hooks and empties the holder, because that state outlives a test. A pooled run
 * has no fixed call order, so its tiles are sorted before comparison, while serial runs are
 * compared in call order. The last test runs and recreates the shared pool from two threads at
 * once.
 */
#include "threading/worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "threading/thread_list.h"
#include "threading/thread_start.h"

namespace {

struct Call {
    std::thread::id thread;
    size_t worker;
    size_t start;
    size_t count;
};

// Records every call of a task, from any worker.
struct Recorder {
    // Guards writers only. tilesOf and expectEachItemOnce read calls without it, so use them only
    // after the run that fills the log has returned.
    std::mutex mutex;
    std::vector<Call> calls;

    void add(size_t worker, size_t start, size_t count)
    {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back({std::this_thread::get_id(), worker, start, count});
    }
};

void record1D(size_t worker, void* arg, size_t item)
{
    // The cast is unchecked: a run with this task must pass a Recorder as its arg.
    static_cast<Recorder*>(arg)->add(worker, item, 1);
}

void recordTiled(size_t worker, void* arg, size_t start, size_t count)
{
    static_cast<Recorder*>(arg)->add(worker, start, count);
}

std::vector<std::pair<size_t, size_t>> tilesOf(const Recorder& r)
{
    // Keeps the order of the log, which is meaningful for a serial run only; callers sort the
    // result of a pooled run.
    std::vector<std::pair<size_t, size_t>> tiles;
    for (const Call& c : r.calls) {
        tiles.emplace_back(c.start, c.count);
    }
    return tiles;
}

// Each item runs exactly once.
void expectEachItemOnce(const Recorder& r, size_t n)
{
    // Counts starts and ignores count, so it suits logs of single items: a tile {0, 3} would mark
    // item 0 and leave 1 and 2 at zero.
    std::vector<int> seen(n, 0);
    for (const Call& c : r.calls) {
        // Protects the write below from an index past the end. A failure leaves this helper but
        // not the calling test.
        ASSERT_LT(c.start, n);
        ++seen[c.start];
    }
    for (size_t i = 0; i < n; ++i) {
        EXPECT_EQ(seen[i], 1) << "item " << i;
    }
}

// Keeps the shared holder at a known state for the test and empties it afterwards.
class SharedPoolTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        // TearDown runs even after a failed ASSERT, so a limit or processor count set midway
        // through a test cannot reach the pools of later tests.
        threading::setThreadStartLimitForTest(-1);
        workerPoolSetProcessorCountForTest(0);
        destroySharedWorkerPool();
    }
};

// Must run before anything recreates the shared pool in this process.
TEST(SharedPoolSerial, BeforeTheFirstRecreateEveryRunIsSerialInOrder)
{
    // With a pool in the holder the calls could come from several threads in any order, and none
    // of the checks below would hold.
    if (sharedWorkerPool()->pool != nullptr) {
        GTEST_SKIP() << "the shared pool was already recreated in this process";
    }
    Recorder r;
    sharedPoolRun1D(sharedWorkerPool(), record1D, &r, 20);
    ASSERT_EQ(r.calls.size(), 20u);
    for (size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(r.calls[i].thread, std::this_thread::get_id());
        EXPECT_EQ(r.calls[i].worker, 0u);
        EXPECT_EQ(r.calls[i].start, i);
    }

    Recorder tiled;
    sharedPoolRunTiled(sharedWorkerPool(), recordTiled, &tiled, 7, 2);
    // Seven items in tiles of 2 start at 0, 2, 4 and 6; the last tile holds the 7 - 6 = 1 item
    // left.
    std::vector<std::pair<size_t, size_t>> expected{{0, 2}, {2, 2}, {4, 2}, {6, 1}};
    EXPECT_EQ(tilesOf(tiled), expected);

    Recorder f;
    parallelForFunction(3, 1, [&f](size_t w, size_t s, size_t c) { f.add(w, s, c); });
    expected = {{0, 1}, {1, 1}, {2, 1}};
    EXPECT_EQ(tilesOf(f), expected);
    EXPECT_EQ(f.calls[0].thread, std::this_thread::get_id());
}

// The expected boundaries equal i * n / workers rounded down: 10 items on 4 workers are cut at 0,
// 2, 5, 7 and 10. Each share ends where the next begins, so no item is lost or doubled. With fewer
// items than workers some shares are empty, as for worker 0 with 3 items on 4 workers.
TEST(WorkerPoolShare, SplitsEvenlyWithUnsignedDivision)
{
    struct Case {
        size_t n, workers;
        std::vector<std::pair<size_t, size_t>> shares;
    };
    const Case cases[] = {
        {10, 4, {{0, 2}, {2, 5}, {5, 7}, {7, 10}}},
        {3, 4, {{0, 0}, {0, 1}, {1, 2}, {2, 3}}},
        {0, 4, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
        {16, 8, {{0, 2}, {2, 4}, {4, 6}, {6, 8}, {8, 10}, {10, 12}, {12, 14}, {14, 16}}},
        {5, 1, {{0, 5}}},
    };
    for (const Case& c : cases) {
        for (size_t i = 0; i < c.workers; ++i) {
            WorkerPoolShare s = workerPoolShare(i, c.n, c.workers);
            EXPECT_EQ(std::make_pair(s.begin, s.end), c.shares[i]) << c.n << " items, worker " << i;
        }
    }
}

TEST(WorkerPool, WorkerCountComesFromTheRequestCappedAtEight)
{
    struct Case {
        size_t request;
        long processors;
        size_t workers;
    };
    // A request of 0 takes the processor count, so 12 processors give 8 after the cap and 3 give
    // 3. A nonzero request ignores the processors: 20 on 2 processors still gives 8.
    const Case cases[] = {{0, 12, 8}, {0, 3, 3}, {0, 1, 1}, {1, 12, 1}, {4, 12, 4}, {20, 2, 8}};
    for (const Case& c : cases) {
        workerPoolSetProcessorCountForTest(c.processors);
        WorkerPool* p = createWorkerPool(c.request);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(workerPoolWorkerCount(p), c.workers) << "request " << c.request << ", " << c.processors << " cpus";
        destroyWorkerPool(p);
    }
    // This test has no fixture to reset the processor count, so it puts 0 back itself; a count
    // left behind would steer later requests of 0.
    workerPoolSetProcessorCountForTest(0);
    destroyWorkerPool(nullptr);
    EXPECT_EQ(workerPoolWorkerCount(nullptr), 0u);
}

TEST(WorkerPool, OneWorkerStartsNoThreadAndRunsSerially)
{
    // Must be taken before the pool exists, since any thread missing from this snapshot counts as
    // new.
    const auto before = threadtest::listThreads();
    WorkerPool* p = createWorkerPool(1);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(threadtest::onlyThreadsOf(before));  // no new thread
    Recorder r;
    workerPoolRun1D(p, record1D, &r, 6);
    ASSERT_EQ(r.calls.size(), 6u);
    for (size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(r.calls[i].thread, std::this_thread::get_id());
        EXPECT_EQ(r.calls[i].start, i);
    }
    destroyWorkerPool(p);
}

// Every task of the first round blocks until all four workers hold one, so nobody can steal before
// each owner has taken the front item of its own share.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    // Never cleared, so the gate stays open once the last worker has arrived and later tasks pass
    // the wait at once.
    std::set<size_t> arrived;
    std::vector<std::pair<size_t, size_t>> firstItems;  // (worker, item)
    // Set before the run. Left at 0 it could never equal the size of arrived, and each task would
    // sit out the full timeout.
    size_t workers = 0;
};

void gatedTask(size_t worker, void* arg, size_t item)
{
    Gate* g = static_cast<Gate*>(arg);
    std::unique_lock<std::mutex> lock(g->mutex);
    // insert reports true only for a worker's first task, so firstItems gets one entry per worker
    // however many items it runs later.
    if (g->arrived.insert(worker).second) {
        g->firstItems.emplace_back(worker, item);
    }
    g->cv.notify_all();
    // Waiting releases the mutex, which lets the other workers in. The timeout makes a worker that
    // never gets a task end in a failed comparison instead of a hang.
    g->cv.wait_for(lock, std::chrono::seconds(10), [g] { return g->arrived.size() == g->workers; });
}

TEST(WorkerPool, OwnersStartAtTheFrontOfTheirShares)
{
    WorkerPool* p = createWorkerPool(4);
    ASSERT_NE(p, nullptr);
    Gate g;
    g.workers = 4;
    workerPoolRun1D(p, gatedTask, &g, 10);
    // Workers arrive in any order; sorting puts the pairs in worker order. The expected items 0,
    // 2, 5 and 7 are the starts of the four shares of 10 items.
    std::sort(g.firstItems.begin(), g.firstItems.end());
    std::vector<std::pair<size_t, size_t>> expected{{0, 0}, {1, 2}, {2, 5}, {3, 7}};
    EXPECT_EQ(g.firstItems, expected);
    destroyWorkerPool(p);
}

TEST(WorkerPool, EveryItemRunsOnceOnAValidWorker)
{
    WorkerPool* p = createWorkerPool(4);
    ASSERT_NE(p, nullptr);
    // Sizes below, at and above the worker count, each repeated because the interleaving of the
    // threads differs from run to run.
    for (size_t n : {0u, 1u, 3u, 4u, 10u, 257u}) {
        for (int round = 0; round < 20; ++round) {
            Recorder r;
            workerPoolRun1D(p, record1D, &r, n);
            ASSERT_EQ(r.calls.size(), n);
            expectEachItemOnce(r, n);
            for (const Call& c : r.calls) {
                EXPECT_LT(c.worker, 4u);
            }
        }
    }
    destroyWorkerPool(p);
}

TEST(WorkerPool, EmptyRunsLeaveThePoolUsable)
{
    WorkerPool* p = createWorkerPool(4);
    ASSERT_NE(p, nullptr);
    Recorder r;
    // Many empty runs of both kinds in a row: if one left a worker waiting or a lock held, the
    // ten-item run below would hang or lose items.
    for (int i = 0; i < 50; ++i) {
        workerPoolRun1D(p, record1D, &r, 0);
        workerPoolRunTiled(p, recordTiled, &r, 0, 3);
    }
    EXPECT_TRUE(r.calls.empty());
    workerPoolRun1D(p, record1D, &r, 10);
    expectEachItemOnce(r, 10);
    destroyWorkerPool(p);
}

void throwOnTheCaller(size_t worker, void* arg, size_t item)
{
    // Throws before recording, so the item that fails is missing from the log.
    if (worker == 0) {
        throw std::runtime_error("task failure");
    }
    // Slow enough that worker 0 reaches its own share before the others could steal all of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    record1D(worker, arg, item);
}

TEST(WorkerPool, AThrowOnTheCallerWaitsForTheOtherWorkers)
{
    WorkerPool* p = createWorkerPool(4);
    ASSERT_NE(p, nullptr);
    Recorder r;
    EXPECT_THROW(workerPoolRun1D(p, throwOnTheCaller, &r, 40), std::runtime_error);
    // Worker 0 stopped at its first item; the others took over the rest before the call returned.
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        // 40 items less the one that threw. A smaller count would mean that the call returned
        // early or that the rest of worker 0's share was dropped.
        EXPECT_EQ(r.calls.size(), 39u);
    }
    // The same pool must accept a full run after the exception. A fresh Recorder keeps the two
    // logs apart.
    Recorder after;
    workerPoolRun1D(p, record1D, &after, 50);
    expectEachItemOnce(after, 50);
    destroyWorkerPool(p);
}

TEST(WorkerPool, TiledRunsCutTheRangeIntoTiles)
{
    struct Case {
        size_t n, tile;
        std::vector<std::pair<size_t, size_t>> tiles;
    };
    const Case cases[] = {
        {10, 3, {{0, 3}, {3, 3}, {6, 3}, {9, 1}}},
        {9, 3, {{0, 3}, {3, 3}, {6, 3}}},
        {2, 5, {{0, 2}}},
        {4, 0, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}},  // a tile of 0 counts as 1
        {0, 3, {}},
    };
    WorkerPool* p = createWorkerPool(4);
    ASSERT_NE(p, nullptr);
    for (const Case& c : cases) {
        Recorder serial;
        // A null pool runs the tiles serially, so this log is compared unsorted and checks the
        // order as well as the cuts.
        workerPoolRunTiled(nullptr, recordTiled, &serial, c.n, c.tile);
        EXPECT_EQ(tilesOf(serial), c.tiles) << c.n << " by " << c.tile;

        Recorder pooled;
        workerPoolRunTiled(p, recordTiled, &pooled, c.n, c.tile);
        std::vector<std::pair<size_t, size_t>> got = tilesOf(pooled);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.tiles) << c.n << " by " << c.tile << " on 4 workers";
    }
    destroyWorkerPool(p);
}

TEST_F(SharedPoolTest, RecreateJoinsTheOldThreadsBeforeStartingNewOnes)
{
    const std::map<int, std::string> base = threadtest::listThreads();
    // Thread ids that are not in base, so threads that existed before the test do not count.
    auto newThreads = [&base] {
        std::set<int> tids;
        for (const auto& [tid, name] : threadtest::listThreads()) {
            if (base.count(tid) == 0) {
                tids.insert(tid);
            }
        }
        return tids;
    };

    ASSERT_NE(recreateWorkerPool(sharedWorkerPool(), 4), nullptr);
    std::set<int> first;
    // Four workers mean three new threads, because the calling thread is itself a worker. The
    // check polls since the thread list may lag behind the call.
    EXPECT_TRUE(threadtest::eventually([&] {
        first = newThreads();
        return first.size() == 3;
    }));

    WorkerPool* second = recreateWorkerPool(sharedWorkerPool(), 4);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(sharedWorkerPool()->pool, second);
    std::set<int> now;
    EXPECT_TRUE(threadtest::eventually([&] {
        now = newThreads();
        return now.size() == 3;
    }));
    for (int tid : first) {
        EXPECT_EQ(now.count(tid), 0u) << "thread " << tid << " of the first pool is still alive";
    }

    // A single worker needs no thread, so recreating with 1 must bring the list back to base.
    ASSERT_NE(recreateWorkerPool(sharedWorkerPool(), 1), nullptr);
    EXPECT_TRUE(threadtest::eventually([&] { return newThreads().empty(); }));
}

TEST_F(SharedPoolTest, ParallelForFunctionRunsEveryTileOnce)
{
    ASSERT_NE(recreateWorkerPool(sharedWorkerPool(), 4), nullptr);
    Recorder r;
    // Capturing the local r by reference is fine because the call returns only after every tile
    // has run.
    parallelForFunction(8, 1, [&r](size_t w, size_t s, size_t c) { r.add(w, s, c); });
    std::vector<std::pair<size_t, size_t>> got = tilesOf(r);
    std::sort(got.begin(), got.end());
    std::vector<std::pair<size_t, size_t>> expected;
    for (size_t i = 0; i < 8; ++i) {
        expected.emplace_back(i, 1);
    }
    EXPECT_EQ(got, expected);
}

TEST_F(SharedPoolTest, AnEmptyFunctionThrowsOnTheCallerBeforeAnythingRuns)
{
    for (size_t workers : {0u, 4u}) {  // 0: the holder is empty
        if (workers != 0) {
            ASSERT_NE(recreateWorkerPool(sharedWorkerPool(), workers), nullptr);
        }
        EXPECT_THROW(parallelForFunction(8, 1, WorkerPoolFunction()), std::bad_function_call);
        // With no items there is nothing to call, so an empty function is accepted.
        EXPECT_NO_THROW(parallelForFunction(0, 1, WorkerPoolFunction()));
        // The run lock was never taken: the pool still runs.
        Recorder r;
        parallelForFunction(5, 2, [&r](size_t w, size_t s, size_t c) { r.add(w, s, c); });
        // Five items by 2 give {0, 2}, {2, 2} and {4, 1}: three calls, whether the run is serial
        // or pooled.
        EXPECT_EQ(r.calls.size(), 3u);
    }
    WorkerPoolFunction empty;
    EXPECT_THROW(invokeFunctionTile(0, &empty, 0, 1), std::bad_function_call);
}

TEST_F(SharedPoolTest, AThreadThatCannotStartLeavesNoThreadBehind)
{
    const auto before = threadtest::listThreads();
    // Four workers need three thread starts, so 0, 1 and 2 make the first, second or third start
    // fail. With 2, two threads are already running and must be ended before the exception leaves.
    for (int allowed : {0, 1, 2}) {
        threading::setThreadStartLimitForTest(allowed);
        EXPECT_THROW(createWorkerPool(4), std::system_error) << allowed << " threads started";
        threading::setThreadStartLimitForTest(-1);
        EXPECT_TRUE(threadtest::eventually([&] { return threadtest::onlyThreadsOf(before); }));
    }

    // A failed recreate leaves the holder empty: runs are serial again.
    ASSERT_NE(recreateWorkerPool(sharedWorkerPool(), 4), nullptr);
    threading::setThreadStartLimitForTest(2);
    EXPECT_THROW(recreateWorkerPool(sharedWorkerPool(), 8), std::system_error);
    threading::setThreadStartLimitForTest(-1);
    EXPECT_EQ(sharedWorkerPool()->pool, nullptr);
    // The snapshot is older than the four-worker pool, so this covers the threads of that pool as
    // well as the two that the failed recreate started.
    EXPECT_TRUE(threadtest::eventually([&] { return threadtest::onlyThreadsOf(before); }));
    Recorder r;
    sharedPoolRun1D(sharedWorkerPool(), record1D, &r, 4);
    ASSERT_EQ(r.calls.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(r.calls[i].start, i);
        EXPECT_EQ(r.calls[i].thread, std::this_thread::get_id());
    }
}

// Per-worker scratch indexed by the worker index: two tasks with one index never overlap, so the
// plain counters need no atomics (ThreadSanitizer checks that claim).
struct StressRun {
    // One row per possible worker index, so the run fits whatever size the other thread has just
    // given the pool. Only column 0 is used.
    size_t perWorker[kWorkerPoolMaxWorkers][16] = {};  // padded apart
    std::vector<unsigned> out;
};

void stressTask(size_t worker, void* arg, size_t item)
{
    StressRun* run = static_cast<StressRun*>(arg);
    run->perWorker[worker][0] += item;
    // Each item writes its own element, so no lock is needed. The value is never 0, which makes a
    // skipped item stand out from the zero fill.
    run->out[item] = static_cast<unsigned>(item * 3 + 1);
}

void stressTiled(size_t worker, void* arg, size_t start, size_t count)
{
    for (size_t i = start; i < start + count; ++i) {
        stressTask(worker, arg, i);
    }
}

TEST_F(SharedPoolTest, RunsAndRecreatesFromTwoThreadsStayConsistent)
{
    std::atomic<int> failures{0};
    auto body = [&failures](int seed) {
        for (int iter = 0; iter < 150; ++iter) {
            // The threads recreate at different iterations: seed 0 at 0, 10, 20 and so on, seed 5
            // at 5, 15, 25. The sizes cycle through 1 to 8; seed 0 at iteration 70 asks for 1 + 7
            // % 8 = 8 workers.
            if (iter % 10 == seed) {
                recreateWorkerPool(sharedWorkerPool(), static_cast<size_t>(1 + (iter / 10 + seed) % 8));
            }
            // Stays within 1 to 300: seed 5 at iteration 3 gives 1 + (111 + 55) % 300 = 167.
            const size_t n = static_cast<size_t>(1 + (iter * 37 + seed * 11) % 300);
            StressRun run;
            run.out.assign(n, 0);
            if (iter % 3 == 0) {
                // The tile size runs from 0 to 4; iterations such as 0 and 15 pass 0, which counts
                // as 1.
                sharedPoolRunTiled(sharedWorkerPool(), stressTiled, &run, n, static_cast<size_t>(iter % 5));
            } else {
                sharedPoolRun1D(sharedWorkerPool(), stressTask, &run, n);
            }
            size_t sum = 0;
            for (auto& w : run.perWorker) {
                sum += w[0];
            }
            // The items 0 to n - 1 add up to n * (n - 1) / 2, so a single item skipped or run
            // twice shows in the total even though its value in out might look right.
            bool ok = sum == n * (n - 1) / 2;
            for (size_t i = 0; i < n; ++i) {
                ok = ok && run.out[i] == i * 3 + 1;
            }
            if (!ok) {
                ++failures;
            }
        }
    };
    std::thread other(body, 5);
    body(0);
    other.join();
    EXPECT_EQ(failures.load(), 0);
}

} // namespace
