/*
 * Runs CoreTaskPool and the fan-out helpers on real threads and checks what the system reports
 * about them: names, affinity, nice values and threads left behind. Tasks record what they see in
 * locals captured by reference, which the tests read once runPerWorker or a fan-out call has
 * returned, so those calls must not return before their tasks end. Results are combined with a
 * bitwise OR, and the tests choose task results whose OR can be told apart from other outcomes.
 * Thread lists are polled with eventually, because threads name themselves and leave /proc with a
 * delay.
 */
#include "threading/core_task_pool.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/log_capture.h"
#include "threading/thread_list.h"
#include "threading/thread_start.h"

namespace {

// The caller owns the pool and must delete it. The fixed arguments are spin mode 0, priority 0 and
// a spin window of 2000 microseconds.
CoreTaskPool* makePool(int threads, const char* name = nullptr, const void* mask = nullptr, int maskLength = 0)
{
    return new CoreTaskPool(threads, mask, maskLength, name, 0, 0, 2000);
}

// Compares with the name as Linux keeps it, so a name longer than 15 characters must be passed
// already cut.
int countThreadsNamed(const std::string& name)
{
    int n = 0;
    for (const auto& [tid, comm] : threadtest::listThreads()) {
        n += comm == name ? 1 : 0;
    }
    return n;
}

// The cores a thread may run on; tid 0 means the calling thread. The set is empty when the query
// fails.
std::set<int> affinityOf(pid_t tid)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::set<int> cpus;
    if (sched_getaffinity(tid, sizeof(set), &set) != 0) {
        return cpus;
    }
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &set)) {
            cpus.insert(i);
        }
    }
    return cpus;
}

// The cores a worker of the pool runs on, read from inside one of its tasks.
std::set<int> workerAffinity(CoreTaskPool& pool)
{
    // Every worker assigns to this one set without a lock, so the pool passed in must have a
    // single thread.
    std::set<int> cpus;
    EXPECT_EQ(pool.runPerWorker([&cpus](int) {
        cpus = affinityOf(0);
        return 0;
    }),
              0);
    return cpus;
}

TEST(CoreTaskPool, ThreadCountMustBeOneToThirtyTwo)
{
    for (int bad : {0, 33, -1}) {
        const auto before = threadtest::listThreads();
        try {
            CoreTaskPool pool(bad, nullptr, 0, nullptr, 0, 0, 0);
            ADD_FAILURE() << bad << " threads were accepted";
        } catch (int thrown) {
            // The constructor throws the rejected count itself as an int; an exception of another
            // type would escape this handler and fail the test.
            EXPECT_EQ(thrown, bad);
        }
        EXPECT_TRUE(threadtest::eventually([&] { return threadtest::onlyThreadsOf(before); }));
    }
    for (int good : {1, 32}) {
        CoreTaskPool pool(good, nullptr, 0, nullptr, 0, 0, 0);
        EXPECT_EQ(pool.threadCount(), good);
        std::atomic<int> ran{0};
        EXPECT_EQ(pool.runPerWorker([&ran](int) {
            ++ran;
            return 0;
        }),
                  0);
        EXPECT_EQ(ran.load(), good);
    }
}

TEST(CoreTaskPool, WorkersNameThemselvesAfterThePool)
{
    {
        CoreTaskPool pool(3, nullptr, 0, nullptr, 0, 0, 0);
        // A null name gives this default. Its 13 characters fit the Linux limit, so it can be
        // compared whole.
        EXPECT_TRUE(threadtest::eventually([] { return countThreadsNamed("zorpCvDefault") == 3; }));
    }
    // A joined thread can linger in /proc for a moment.
    EXPECT_TRUE(threadtest::eventually([] { return countThreadsNamed("zorpCvDefault") == 0; }));

    // The pool keeps 255 characters; Linux keeps 15 of them as the thread name.
    const std::string longName = std::string("motion big cores ") + std::string(283, 'x');
    ASSERT_EQ(longName.size(), 300u);
    CoreTaskPool pool(2, nullptr, 0, longName.c_str(), 0, 0, 2000);
    EXPECT_EQ(std::string(pool.name()), longName.substr(0, 255));
    EXPECT_TRUE(threadtest::eventually([] { return countThreadsNamed("motion big core") == 2; }));

    // The previous pool is still alive here, so this name must differ from it within the first 15
    // characters for the count to be 1.
    CoreTaskPool all(1, nullptr, 0, "motion ALL cores", 0, 0, 2000);
    EXPECT_TRUE(threadtest::eventually([] { return countThreadsNamed("motion ALL core") == 1; }));
}

TEST(CoreTaskPool, MaskIsKeptUpToOneHundredTwentyEightBytes)
{
    unsigned char big[200];
    for (int i = 0; i < 200; ++i) {
        big[i] = static_cast<unsigned char>(i % 3 == 0 ? 1 : 0);
    }
    CoreTaskPool pool(1, big, 200, nullptr, 0, 0, 0);
    EXPECT_EQ(pool.maskLength(), 128);
    EXPECT_EQ(std::memcmp(pool.coreMask(), big, 128), 0);
    // More than 64 bytes: binding refuses, the worker runs where it was.
    EXPECT_EQ(workerAffinity(pool), affinityOf(0));

    // A length without a mask counts as no mask.
    CoreTaskPool none(1, nullptr, 16, nullptr, 0, 0, 0);
    EXPECT_EQ(none.maskLength(), 0);
    EXPECT_EQ(workerAffinity(none), affinityOf(0));

    // A negative mask length and a negative spin window both become 0.
    CoreTaskPool negative(1, big, -4, nullptr, -1, 0, -5);
    EXPECT_EQ(negative.maskLength(), 0);
    EXPECT_EQ(negative.spinWindowUs(), 0);
}

TEST(CoreTaskPool, WorkersBindToTheirMaskWhereTheSystemAllows)
{
    const std::set<int> allowed = affinityOf(0);
    const unsigned char ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    std::set<int> expected;
    // A mask has one byte per core, and the bind keeps the selected cores that this process may
    // use. With cores 4 to 11 allowed, cores 4 to 7 are expected.
    for (int cpu : allowed) {
        if (cpu < 8) {
            expected.insert(cpu);
        }
    }
    if (expected.empty()) {
        expected = allowed;  // none of cores 0-7 is ours: the bind is refused
    }
    CoreTaskPool pool(1, ones, 8, "motion ALL cores", 0, 0, 2000);
    EXPECT_EQ(workerAffinity(pool), expected);

    const unsigned char zeros[8] = {};
    CoreTaskPool empty(1, zeros, 8, nullptr, 0, 0, 2000);
    EXPECT_EQ(workerAffinity(empty), allowed);  // an empty set is refused: unbound
    EXPECT_EQ(affinityOf(0), allowed);          // the submitter is never bound
}

TEST(CoreTaskPool, APriorityOtherThanZeroIsSetOnEveryWorker)
{
    const int callerNice = getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)));
    // Going from a higher nice value down to 7 would raise the priority, which an ordinary process
    // may not do.
    if (callerNice > 7) {
        GTEST_SKIP() << "this process already runs at nice " << callerNice;
    }
    for (int priority : {0, 7}) {
        CoreTaskPool pool(2, nullptr, 0, nullptr, 0, priority, 2000);
        std::mutex mutex;
        std::vector<int> seen;
        EXPECT_EQ(pool.runPerWorker([&](int) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(getpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid))));
            return 0;
        }),
                  0);
        // Priority 0 leaves the nice value a worker inherited from the thread that created it.
        const int expected = priority != 0 ? priority : callerNice;
        EXPECT_EQ(seen, (std::vector<int>{expected, expected})) << "priority " << priority;
    }
}

TEST(CoreTaskPool, BindThreadToCoresRefusesLongMasks)
{
    // Binding changes the calling thread, so it is tried on a thread of its own. On the test's
    // thread it would stay in force and be inherited by the pools of later tests.
    std::thread([] {
        const std::set<int> before = affinityOf(0);
        unsigned char mask[65] = {1};
        EXPECT_EQ(bindThreadToCores(mask, 65), 3);
        EXPECT_EQ(bindThreadToCores(nullptr, 8), 0);
        EXPECT_EQ(affinityOf(0), before);
        const int first = *before.begin();
        std::vector<unsigned char> one(64, 0);
        // A 64-byte mask can only name cores 0 to 63, so this part is left out when the first
        // allowed core lies above them.
        if (first < 64) {
            one[static_cast<size_t>(first)] = 1;
            EXPECT_EQ(bindThreadToCores(one.data(), 64), 0);
            EXPECT_EQ(affinityOf(0), std::set<int>{first});
        }
    }).join();
}

TEST(CoreTaskPool, RunPerWorkerOrsTheResultsAndLogsThem)
{
    CoreTaskPool pool(4, nullptr, 0, nullptr, 0, 0, 2000);
    std::mutex mutex;
    std::multiset<int> indices;
    testsupport::LogCapture capture;
    // Must stay directly above the call: the log line carries the line number of the call, and
    // anything put between the two makes the count below fail.
    const int line = __LINE__ + 1;
    int result = pool.runPerWorker([&](int i) {
        std::lock_guard<std::mutex> lock(mutex);
        indices.insert(i);
        return i;
    });
    // 0 | 1 | 2 | 3 is 3, where a sum would give 6.
    EXPECT_EQ(result, 3);
    EXPECT_EQ(indices, (std::multiset<int>{0, 1, 2, 3}));
    EXPECT_EQ(capture.count("tests/threading/core_task_pool_test " + std::to_string(line) + " ret=3\n"), 1);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_TRUE(capture.lines()[0].vendor);
    EXPECT_EQ(capture.lines()[0].tag, "LOG_DBG");

    capture.clear();
    CoreTaskPool one(1, nullptr, 0, nullptr, 0, 0, 2000);
    indices.clear();
    EXPECT_EQ(one.runPerWorker([&](int i) {
        // No lock is needed with a single worker.
        indices.insert(i);
        return 0;
    }),
              0);
    EXPECT_EQ(indices, std::multiset<int>{0});
    EXPECT_TRUE(capture.lines().empty());  // success logs nothing
}

TEST(CoreTaskPool, ATaskThatThrowsCountsAsFiveAndThePoolGoesOn)
{
    CoreTaskPool pool(3, nullptr, 0, nullptr, 0, 0, 0);
    testsupport::LogCapture capture;
    // Only worker 1 throws, so the result is 0 | 5 | 0 = 5.
    EXPECT_EQ(pool.runPerWorker([](int i) -> int {
        if (i == 1) {
            throw std::runtime_error("task failure");
        }
        return 0;
    }),
              5);
    EXPECT_EQ(pool.runPerWorker(std::function<int(int)>()), 5);
    std::atomic<int> ran{0};
    // A raw job has no result to carry its failure. The next call shows that all three workers
    // outlived both bad jobs: ran reaches 3 and 0 | 0 | 8 gives 8.
    pool.enqueue([] { throw std::logic_error("raw job"); });
    pool.enqueue(std::function<void()>());
    EXPECT_EQ(pool.runPerWorker([&ran](int i) {
        ++ran;
        return i == 2 ? 8 : 0;
    }),
              8);
    EXPECT_EQ(ran.load(), 3);
}

TEST(CoreTaskPool, DestroyRunsTheQueuedTasksFirst)
{
    for (int spinMode : {0, 1}) {
        // Declared before the pool and read after its deletion, since queued tasks still write to
        // it while the destructor runs.
        std::atomic<int> ran{0};
        auto* pool = new CoreTaskPool(2, nullptr, 0, nullptr, spinMode, 0, 100);
        // Keeps one of the two workers busy while the 40 counting tasks are queued.
        pool->enqueue([] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); });
        for (int i = 0; i < 40; ++i) {
            pool->enqueue([&ran] { ++ran; });
        }
        delete pool;
        EXPECT_EQ(ran.load(), 40) << "spin mode " << spinMode;
    }
}

TEST(CoreTaskPool, SleepingWorkersWakeForEveryBurst)
{
    // Spin window 0: the workers sleep at once, so each burst needs its wake-ups.
    for (int spinMode : {0, 1}) {
        CoreTaskPool pool(4, nullptr, 0, nullptr, spinMode, 0, 0);
        for (int burst = 0; burst < 30; ++burst) {
            // Every tenth burst first waits 2 ms, giving idle workers time to fall asleep.
            if (burst % 10 == 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            std::atomic<int> sum{0};
            EXPECT_EQ(pool.runPerWorker([&sum](int i) {
                sum += i + 1;
                return 0;
            }),
                      0);
            // 1 + 2 + 3 + 4 = 10 needs each index exactly as expected; a lost wake-up would leave
            // the call waiting instead.
            EXPECT_EQ(sum.load(), 10);
        }
    }
}

TEST(CoreTaskPool, AThreadThatCannotStartLeavesNoThreadBehind)
{
    const auto before = threadtest::listThreads();
    // The number of threads that may start before the next start fails, so a pool of 4 breaks at
    // its first, second or last thread.
    for (int allowed : {0, 1, 3}) {
        threading::setThreadStartLimitForTest(allowed);
        EXPECT_THROW(CoreTaskPool(4, nullptr, 0, nullptr, 0, 0, 2000), std::system_error);
        // Lifts the limit again; left in place it would also stop the pools of later tests.
        threading::setThreadStartLimitForTest(-1);
        EXPECT_TRUE(threadtest::eventually([&] { return threadtest::onlyThreadsOf(before); }));
    }
}

// A sum over one stripe of a 64 x 48 image; every stripe writes only its own result slot.
struct StripeJob {
    std::vector<int> image;
    // Starts at -1, which no sum of the non-negative image values can give, so a stripe that never
    // ran stands out.
    std::vector<long> stripeSums;
    int width = 64;
    int height = 48;

    StripeJob() : image(64 * 48), stripeSums(8, -1)
    {
        for (size_t i = 0; i < image.size(); ++i) {
            image[i] = static_cast<int>((i * 7919) % 251);
        }
    }

    int run(int stripe)
    {
        long sum = 0;
        // Each stripe takes 48 / 8 = 6 rows; stripe 5 covers rows 30 to 35.
        for (int y = stripe * height / 8; y < (stripe + 1) * height / 8; ++y) {
            for (int x = 0; x < width; ++x) {
                sum += image[static_cast<size_t>(y * width + x)];
            }
        }
        stripeSums[static_cast<size_t>(stripe)] = sum;
        // Two stripes return different bits, so the OR over all eight is 2 | 16 = 18 in whatever
        // order they finish.
        return stripe == 5 ? 2 : (stripe == 6 ? 16 : 0);
    }
};

TEST(TaskFanOut, EightStripesGiveTheSameResultWithAndWithoutAPool)
{
    StripeJob serial;
    std::vector<int> order;
    testsupport::LogCapture capture;
    int serialResult = fanOutStripes(nullptr, 8, [&](int s) {
        // Without a pool the stripes run one after another on the calling thread, so the order can
        // be recorded without a lock.
        order.push_back(s);
        return serial.run(s);
    });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));

    // Independent reference: each stripe is 6 rows of the image.
    std::vector<long> expected(8, 0);
    for (size_t i = 0; i < serial.image.size(); ++i) {
        // A stripe is 384 elements long, so element 400 belongs to stripe 1.
        expected[i / (64 * 6)] += serial.image[i];
    }
    EXPECT_EQ(serial.stripeSums, expected);
    EXPECT_EQ(serialResult, 18);

    for (int threads : {1, 3, 8}) {
        CoreTaskPool pool(threads, nullptr, 0, nullptr, 0, 0, 2000);
        StripeJob pooled;
        // No lock is needed, because stripes share only the image, which they read, and write
        // separate slots.
        EXPECT_EQ(fanOutStripes(&pool, 8, [&](int s) { return pooled.run(s); }), serialResult);
        EXPECT_EQ(pooled.stripeSums, expected) << threads << " threads";
    }
    // Every non-zero OR is logged once, with or without a pool.
    int logged = 0;
    for (const std::string& m : capture.messages()) {
        logged += m.find(" ret=18\n") != std::string::npos ? 1 : 0;
    }
    // One serial run and three pooled ones.
    EXPECT_EQ(logged, 4);
}

TEST(TaskFanOut, SplitsCoverTheWorkOnceWithAndWithoutAPool)
{
    // Row bands of 48 rows over n tasks: [i * 48 / n, (i + 1) * 48 / n).
    const FanOutRowBand bands5[] = {{0, 9}, {9, 19}, {19, 28}, {28, 38}, {38, 48}};
    for (int i = 0; i < 5; ++i) {
        // Integer division spreads the remainder: band 1 runs from 48 / 5 = 9 to 96 / 5 = 19, and
        // each band begins where the previous one ends.
        FanOutRowBand b = fanOutRowBand(i, 5, 48);
        EXPECT_EQ(b.begin, bands5[i].begin);
        EXPECT_EQ(b.end, bands5[i].end);
    }

    for (int threads : {0, 1, 5}) {  // 0: no pool
        CoreTaskPool* pool = threads > 0 ? makePool(threads) : nullptr;
        std::mutex mutex;

        std::vector<int> rowHits(48, 0);
        std::vector<std::pair<int, int>> seenBands;
        EXPECT_EQ(fanOutRowBands(pool, 48,
                                 [&](int begin, int end) {
                                     // Workers may run this at the same time, and the lock covers
                                     // both the list and the counters.
                                     std::lock_guard<std::mutex> lock(mutex);
                                     seenBands.emplace_back(begin, end);
                                     for (int y = begin; y < end; ++y) {
                                         ++rowHits[static_cast<size_t>(y)];
                                     }
                                     return 0;
                                 }),
                  0);
        EXPECT_EQ(rowHits, std::vector<int>(48, 1)) << threads << " threads";
        // One band per worker, or a single band without a pool. Only the number is checked, as
        // bands may arrive in any order.
        EXPECT_EQ(seenBands.size(), static_cast<size_t>(threads > 0 ? threads : 1));

        int firsts = 0, lasts = 0, calls = 0, both = 0;
        EXPECT_EQ(fanOutFirstAndLast(pool,
                                     [&](bool first, bool last) {
                                         std::lock_guard<std::mutex> lock(mutex);
                                         ++calls;
                                         firsts += first;
                                         lasts += last;
                                         both += first && last;
                                         return 0;
                                     }),
                  0);
        EXPECT_EQ(firsts, 1);
        EXPECT_EQ(lasts, 1);
        // Five workers still give two calls, one for the first part and one for the last. With one
        // worker or none, a single call has both flags set.
        EXPECT_EQ(calls, threads > 1 ? 2 : 1);
        EXPECT_EQ(both, threads > 1 ? 0 : 1);

        int singles = 0;
        EXPECT_EQ(fanOutSingle(pool,
                               [&] {
                                   // A plain int is enough, since the task runs once and is read
                                   // after the call returns.
                                   ++singles;
                                   return 4;
                               }),
                  4);
        EXPECT_EQ(singles, 1);
        // Deleting the null pointer of the round without a pool does nothing.
        delete pool;
    }
}

} // namespace
