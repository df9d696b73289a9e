/*
 * Exercises the guarded heap and the memory pool built from cells, looking directly at the bytes
 * and headers around each block. The cells helper turns a pool into a list of sizes and in-use
 * flags, so splitting and merging can be compared as plain values. Several tests damage a guard or
 * a header on purpose and read the captured log to see how the next call reacts. Those messages
 * also go to stdout, which is captured alongside.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qelBase/qel_mem_static.h"
#include "support/log_capture.h"

namespace {

using testsupport::LogCapture;

// Walks the pool from its first cell to the end marker, whose lSize is -1. Each step skips the
// 24-byte header and the payload, so a wrong lSize would send the walk astray; call it on intact
// pools.
std::vector<std::pair<int, int>> cells(const qelMemPool* pool)
{
    std::vector<std::pair<int, int>> out;
    auto* cell = pool->pFirstCell;
    while (cell->lSize != -1) {
        out.emplace_back(cell->lSize, cell->inUse);
        cell = reinterpret_cast<CellHeader*>(reinterpret_cast<unsigned char*>(cell) + 24 + cell->lSize);
    }
    return out;
}

using Cells = std::vector<std::pair<int, int>>;

TEST(GuardedHeap, SizesAndGuards)
{
    EXPECT_EQ(nullptr, qelMemAlloc(0));
    EXPECT_EQ(nullptr, qelMemAlloc(-1));
    qelMemFree(nullptr);

    auto* p = static_cast<unsigned char*>(qelMemAlloc(10));
    ASSERT_NE(nullptr, p);
    int n = 0;
    // The requested size sits 32 bytes before the block. Sixteen guard bytes lie on each side of
    // the data, holding 2, 4 and so on up to 32.
    std::memcpy(&n, p - 32, sizeof(n));
    EXPECT_EQ(10, n);
    for (int k = 0; k < 16; ++k) {
        EXPECT_EQ(2 * (k + 1), p[-16 + k]);
        EXPECT_EQ(2 * (k + 1), p[10 + k]);
    }
    qelMemFree(p);
}

TEST(GuardedHeap, DamagedTailIsLoggedAndFreed)
{
    auto* p = static_cast<unsigned char*>(qelMemAlloc(10));
    ASSERT_NE(nullptr, p);
    // The first tail guard should be 2 and the last head guard 32. The tail is reported first,
    // although the head lies lower in memory.
    p[10] = 0x7f;
    p[-1] = 0;
    LogCapture logs;
    testing::internal::CaptureStdout();
    qelMemFree(p);
    const std::string out = testing::internal::GetCapturedStdout();
    const auto lines = logs.lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("error, memory out of tail bounds  2 to 127\n", lines[0].msg);
    EXPECT_EQ("error, memory out of head bounds  32 to 0\n", lines[1].msg);
    EXPECT_EQ("LOG_DBG", lines[0].tag);
    EXPECT_EQ(6, lines[0].prio);
    EXPECT_EQ(lines[0].msg + lines[1].msg, out);
}

TEST(MemPool, CreateLimits)
{
    // 55 bytes is refused as too small for a pool.
    EXPECT_EQ(nullptr, qelMemPoolCreate(55, "p", 0));
    EXPECT_EQ(nullptr, qelMemPoolCreate(0, "p", 0));
    qelMemPool* pool = qelMemPoolCreate(1000, std::string(300, 'n').c_str(), 0);
    ASSERT_NE(nullptr, pool);
    EXPECT_EQ(255u, std::strlen(pool->name));
    EXPECT_EQ(1000, pool->lTotal);
    // The 1000 bytes hold a 24-byte header, 952 free bytes and a 24-byte end marker.
    EXPECT_EQ(Cells({{952, 0}}), cells(pool));
    qelMemPoolDestroy(pool);
    qelMemPoolDestroy(nullptr);
}

TEST(MemPool, FirstFitSplitRules)
{
    struct Case {
        int n;
        Cells after;
    };
    // A cell takes the request plus 176, rounded up to a multiple of 8: 100 gives 276, then 280,
    // leaving 952 - 280 - 24 = 648. A request of 730 needs 912, and the 16 bytes left after
    // another header are not split off, so the whole cell is handed out. Zero is a valid request
    // here, unlike in the guarded heap.
    const Case cases[] = {
        {100, {{280, 1}, {648, 0}}},
        {700, {{880, 1}, {48, 0}}},
        {730, {{952, 1}}},
        {0, {{176, 1}, {752, 0}}},
    };
    for (const Case& c : cases) {
        qelMemPool* pool = qelMemPoolCreate(1000, "MEM_MGR", 0);
        ASSERT_NE(nullptr, pool);
        void* p = qelMemPoolAlloc(pool, c.n);
        ASSERT_NE(nullptr, p) << c.n;
        EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 32) << c.n;
        EXPECT_EQ(c.after, cells(pool)) << c.n;
        qelMemPoolFree(pool, p);
        EXPECT_EQ(Cells({{952, 0}}), cells(pool)) << c.n;
        qelMemPoolDestroy(pool);
    }
    qelMemPool* pool = qelMemPoolCreate(1000, "MEM_MGR", 0);
    // 777 + 176 = 953 is one byte more than the free cell. INT_MAX would overflow an int once the
    // 176 is added, and must be refused as well.
    EXPECT_EQ(nullptr, qelMemPoolAlloc(pool, 777));
    EXPECT_EQ(nullptr, qelMemPoolAlloc(pool, -1));
    EXPECT_EQ(nullptr, qelMemPoolAlloc(pool, INT_MAX));
    qelMemPoolDestroy(pool);
}

TEST(MemPool, ReleaseMergesNeighbours)
{
    qelMemPool* pool = qelMemPoolCreate(1000, "MEM_MGR", 0);
    void* a = qelMemPoolAlloc(pool, 8);
    void* b = qelMemPoolAlloc(pool, 8);
    void* c = qelMemPoolAlloc(pool, 8);
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(Cells({{184, 1}, {184, 1}, {184, 1}, {328, 0}}), cells(pool));
    // Both neighbours are in use, so this cell stays separate.
    qelMemPoolFree(pool, b);
    EXPECT_EQ(Cells({{184, 1}, {184, 0}, {184, 1}, {328, 0}}), cells(pool));
    // The freed cell absorbs the one after it together with its header: 184 + 24 + 184 = 392.
    qelMemPoolFree(pool, a);
    EXPECT_EQ(Cells({{392, 0}, {184, 1}, {328, 0}}), cells(pool));
    // A freed region is reused first.
    void* d = qelMemPoolAlloc(pool, 8);
    EXPECT_EQ(a, d);
    qelMemPoolFree(pool, d);
    // This cell joins free neighbours on both sides, 392 + 24 + 184 + 24 + 328 = 952, restoring
    // the single original cell.
    qelMemPoolFree(pool, c);
    EXPECT_EQ(Cells({{952, 0}}), cells(pool));
    qelMemPoolFree(pool, nullptr);
    qelMemPoolDestroy(pool);
}

TEST(MemPool, PeakLinesFromLevelFour)
{
    LogCapture logs;
    testing::internal::CaptureStdout();
    // Level 3 logs no peaks, while the level 4 pool below does.
    qelMemPool* quiet = qelMemPoolCreate(4096, "quiet", 3);
    qelMemPoolFree(quiet, qelMemPoolAlloc(quiet, 100));
    qelMemPoolDestroy(quiet);
    EXPECT_TRUE(logs.lines().empty());

    qelMemPool* pool = qelMemPoolCreate(4 << 20, "STATS", 4);
    void* a = qelMemPoolAlloc(pool, 1048400); // 1048576 bytes counted
    qelMemPoolFree(pool, a);
    void* b = qelMemPoolAlloc(pool, 1000); // below the peak: no line
    // Use becomes 1176 + 1047576 = 1048752 bytes, 176 above the old peak. Divided by 1048576 this
    // prints as 1.000168. Freeing the first block did not lower the peak.
    void* c = qelMemPoolAlloc(pool, 1047400);
    testing::internal::GetCapturedStdout();
    const auto lines = logs.lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("STATS", lines[0].tag);
    EXPECT_EQ(3, lines[0].prio);
    EXPECT_EQ("STATS Max memory allocation = 1.000000m\n", lines[0].msg);
    EXPECT_EQ("STATS Max memory allocation = 1.000168m\n", lines[1].msg);
    EXPECT_EQ(pool->lUsed, pool->lPeak);
    EXPECT_EQ(1000 + 176 + 1047400 + 176, pool->lUsed);
    qelMemPoolFree(pool, b);
    qelMemPoolFree(pool, c);
    EXPECT_EQ(0, pool->lUsed);
    qelMemPoolDestroy(pool);
}

TEST(MemPool, DamagedTailRefusesLaterWalks)
{
    qelMemPool* pool = qelMemPoolCreate(2000, "MEM_MGR", 0);
    auto* a = static_cast<unsigned char*>(qelMemPoolAlloc(pool, 16));
    ASSERT_NE(nullptr, a);
    // Overwrites the first tail guard byte, as a write one past the end would.
    a[16] = 0xff;
    LogCapture logs;
    testing::internal::CaptureStdout();
    // Looking for space checks the guards of the used cell on the way, so the damage blocks an
    // allocation that would otherwise fit. Each attempt logs two lines, the guard mismatch and
    // then the pool's own error.
    EXPECT_EQ(nullptr, qelMemPoolAlloc(pool, 16));
    EXPECT_EQ(nullptr, qelMemPoolAlloc(pool, 16));
    testing::internal::GetCapturedStdout();
    const auto lines = logs.lines();
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("error, memory out of tail bounds  2 to 255\n", lines[0].msg);
    EXPECT_EQ("MEM_MGR", lines[1].tag);
    EXPECT_EQ(3, lines[1].prio);
    EXPECT_NE(std::string::npos, lines[1].msg.find("src/qelBase/qel_mem_static "));
    EXPECT_NE(std::string::npos, lines[1].msg.find(",qelCheckMemHeadTailTag error\n"));
    EXPECT_EQ(lines[0].msg, lines[2].msg);
    // Puts the expected guard value back, after which the block can be released and its cell
    // merged as usual.
    a[16] = 2;
    qelMemPoolFree(pool, a);
    EXPECT_EQ(Cells({{1952, 0}}), cells(pool));
    qelMemPoolDestroy(pool);
}

TEST(MemPool, BrokenCellSizeIsRefused)
{
    qelMemPool* pool = qelMemPoolCreate(1000, "MEM_MGR", 0);
    // A cell of 2000 bytes would reach past the end of a 1000-byte pool, so the walk has to stop
    // before following it.
    pool->pFirstCell->lSize = 2000;
    LogCapture logs;
    testing::internal::CaptureStdout();
    EXPECT_EQ(nullptr, qelMemPoolAlloc(pool, 8));
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(1u, logs.lines().size());
    EXPECT_NE(std::string::npos, logs.lines()[0].msg.find(",pCellHeader - pMemHead = 0,pCellHeader->lSize = 2000"));
    EXPECT_EQ(9, qelCheckMemCell(pool, pool->pFirstCell));
    pool->pFirstCell->lSize = 952;
    EXPECT_EQ(0, qelCheckMemCell(pool, pool->pFirstCell));
    qelMemPoolDestroy(pool);
}

TEST(MemPool, NullPoolUsesGuardedHeap)
{
    // The matching free must also pass a null pool, because the block has the guarded heap's
    // layout and no cell header in a pool.
    void* p = qelMemPoolAlloc(nullptr, 64);
    ASSERT_NE(nullptr, p);
    int n = 0;
    std::memcpy(&n, static_cast<unsigned char*>(p) - 32, sizeof(n));
    EXPECT_EQ(64, n);
    qelMemPoolFree(nullptr, p);
}

} // namespace
