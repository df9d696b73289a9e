/*
 * Provides a heap whose blocks carry guard bytes on both sides, and a memory pool that carves
 * blocks from one such heap buffer. The pool buffer is a chain of cells, each a header followed by
 * lSize bytes, closed by an end cell; allocation takes the first free cell that fits and splits
 * it, and freeing merges it with free neighbours. Each cell is checked as a walk reaches it, and a
 * failed check ends the walk. qelMemPoolAlloc and qelMemPoolFree hold the pool's mutex around the
 * unlocked cell functions, and a null pool falls back to the heap.
 */
#include "qelBase/qel_mem_static.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "android_log.h"
#include "qelLog/qel_log.h"

namespace {

constexpr int kHeapHeader = 32;    // size word, 12 unused bytes, 16-byte head guard
constexpr int kGuardBytes = 16;
constexpr int kCellHeader = static_cast<int>(sizeof(CellHeader));
constexpr int kBlockHeader = 96;   // gap word at 0, size word at 64, head guard at 80
// Covers the worst case: 63 bytes of alignment, the 96-byte header and the 16-byte tail guard make
// 175.
constexpr int kBlockOverhead = 176; // reserved per pool block beyond its n bytes
constexpr int kEndCell = -1;

static_assert(sizeof(CellHeader) == 24 || sizeof(void*) != 8, "cell headers are 24 bytes on LP64");

void writeGuard(unsigned char* p)
{
    for (int k = 0; k < kGuardBytes; ++k) {
        p[k] = static_cast<unsigned char>(2 * (k + 1));
    }
}

// Compares both guards of the block whose caller bytes start at p; logs every damaged byte.
// Returns true when both guards are intact.
bool checkGuards(const unsigned char* p)
{
    int n = 0;
    // Heap and pool blocks both keep their size word 32 bytes and their head guard 16 bytes before
    // the caller's bytes, so one check serves both.
    std::memcpy(&n, p - kHeapHeader, sizeof(n));
    const unsigned char* head = p - kGuardBytes;
    const unsigned char* tail = p + n;
    bool intact = true;
    for (int k = 0; k < kGuardBytes; ++k) {
        const int expected = 2 * (k + 1);
        if (head[k] != expected) {
            qel::logVendor(ANDROID_LOG_ERROR, "LOG_DBG", "error, memory out of head bounds  %d to %d\n", expected,
                           head[k]);
            intact = false;
        }
        if (tail[k] != expected) {
            qel::logVendor(ANDROID_LOG_ERROR, "LOG_DBG", "error, memory out of tail bounds  %d to %d\n", expected,
                           tail[k]);
            intact = false;
        }
    }
    return intact;
}

unsigned char* cellData(CellHeader* cell)
{
    return reinterpret_cast<unsigned char*>(cell) + kCellHeader;
}

// Must not be called on the end cell, whose lSize of -1 is a marker and not a length.
CellHeader* nextCell(CellHeader* cell)
{
    return reinterpret_cast<CellHeader*>(cellData(cell) + cell->lSize);
}

// The outer remainder keeps an aligned pointer where it is. An address 24 past a multiple of 64
// moves by 40.
unsigned char* alignUp(unsigned char* p, uintptr_t alignment)
{
    const uintptr_t v = reinterpret_cast<uintptr_t>(p);
    return p + ((alignment - v % alignment) % alignment);
}

// The caller pointer of the block laid out in an in-use cell.
unsigned char* blockOf(CellHeader* cell)
{
    // The alignment depends only on the cell's address, so this finds the same place the
    // allocation chose.
    return alignUp(cellData(cell), 64) + kBlockHeader;
}

} // namespace

// For n = 100 this takes 148 bytes: the caller's bytes start at raw + 32 and the tail guard at raw
// + 132.
void* qelMemAlloc(int n)
{
    if (n < 1) {
        return nullptr;
    }
    const size_t total = static_cast<size_t>(n) + kHeapHeader + kGuardBytes;
    auto* raw = static_cast<unsigned char*>(std::malloc(total));
    if (raw == nullptr) {
        return nullptr;
    }
    std::memcpy(raw, &n, sizeof(n));
    writeGuard(raw + kHeapHeader - kGuardBytes);
    writeGuard(raw + kHeapHeader + n);
    return raw + kHeapHeader;
}

// Damaged guards are logged, but the block is released all the same. The pointer must be one
// qelMemAlloc returned, since the header is found by stepping back from it.
void qelMemFree(void* p)
{
    if (p == nullptr) {
        return;
    }
    auto* user = static_cast<unsigned char*>(p);
    checkGuards(user);
    std::free(user - kHeapHeader);
}

void* qelTakeScratch(long long entries, const char* file, int line)
{
    // The largest count, 536870911, gives 2147483644 bytes, which still fits an int. A count of
    // zero gets null from qelMemAlloc and is reported as out of memory.
    void* p = entries <= (1LL << 31) / 4 - 1 ? qelMemAlloc(static_cast<int>(entries * 4)) : nullptr;
    if (p == nullptr) {
        qel::logPtr(file, line, p);
        qel::logRet(file, line, NOCTURNIX_ERR_NO_MEMORY);
        return nullptr;
    }
    std::memset(p, 0, static_cast<size_t>(entries) * 4);
    return p;
}

qelMemPool* qelMemPoolCreate(int size, const char* name, int level)
{
    auto* raw = static_cast<unsigned char*>(qelMemAlloc(size));
    if (raw == nullptr) {
        return nullptr;
    }
    auto* pool = static_cast<qelMemPool*>(qelMemAlloc(static_cast<int>(sizeof(qelMemPool))));
    if (pool == nullptr) {
        qelMemFree(raw);
        return nullptr;
    }
    std::memset(pool, 0, sizeof(*pool));
    pool->lLevel = level;
    pool->lTotal = size;
    pool->pMemHead = raw;
    if (name != nullptr) {
        // The last byte stays zero from the memset, so a long name is cut but still terminated.
        std::strncpy(pool->name, name, sizeof(pool->name) - 1);
    }

    unsigned char* first = alignUp(raw, 8);
    const long long gap = first - raw;
    // Room is set aside for the first header and the end header, then rounded down to 8. With
    // 24-byte headers, a size of 1004 and no gap leave 956, rounded to 952.
    const long long lSize = ((static_cast<long long>(size) - gap - 2 * kCellHeader) / 8) * 8;
    if (lSize < 1) {
        qelMemFree(pool);
        qelMemFree(raw);
        return nullptr;
    }
    auto* cell = reinterpret_cast<CellHeader*>(first);
    cell->lSize = static_cast<int>(lSize);
    cell->inUse = 0;
    cell->pRawBlock = raw;
    cell->pMutex = nullptr;
    // nextCell steps by lSize, so the first cell's size has to be set before the end cell can be
    // placed.
    CellHeader* end = nextCell(cell);
    end->lSize = kEndCell;
    end->inUse = 0;
    end->pRawBlock = nullptr;
    end->pMutex = nullptr;

    auto* mutex = new (std::nothrow) std::mutex;
    if (mutex == nullptr) {
        char path[256];
        qel::logVendor(ANDROID_LOG_ERROR, "LOG_DBG", "MemoryException %s %d\n",
                       qel::sourcePath(__FILE__, path, sizeof(path)), __LINE__);
        qelMemFree(raw);
        qelMemFree(pool);
        return nullptr;
    }
    // The first cell can hold the mutex for the pool's whole life: a split keeps the lower header,
    // and a merge folds a cell into the one before it, which the first cell lacks.
    cell->pMutex = mutex;
    pool->pFirstCell = cell;
    return pool;
}

void qelMemPoolDestroy(qelMemPool* pool)
{
    if (pool == nullptr) {
        return;
    }
    // The mutex pointer lies inside the pool buffer, so the mutex has to be deleted before that
    // buffer is freed. No lock is taken, so no other thread may still be using the pool.
    if (pool->pFirstCell != nullptr) {
        delete static_cast<std::mutex*>(pool->pFirstCell->pMutex);
        pool->pFirstCell->pMutex = nullptr;
    }
    qelMemFree(pool->pMemHead);
    qelMemFree(pool);
}

int qelCheckMemCell(qelMemPool* pool, CellHeader* cell)
{
    char path[256];
    // Only a cell in use holds a block with guards; a free cell has none to compare.
    if (cell->inUse != 0 && !checkGuards(blockOf(cell))) {
        qel::logVendor(ANDROID_LOG_DEBUG, pool->name, "%s %d,qelCheckMemHeadTailTag error\n",
                       qel::sourcePath(__FILE__, path, sizeof(path)), __LINE__);
        return NOCTURNIX_ERR_POOL_CELL;
    }
    if (cell->lSize == kEndCell) {
        return NOCTURNIX_OK;
    }
    const long long offset = reinterpret_cast<unsigned char*>(cell) - static_cast<unsigned char*>(pool->pMemHead);
    // The 48 bytes are this cell's header and the end cell's. In a pool of 1024 bytes without a
    // gap, the first cell's 976 bytes just meet the limit.
    if (cell->lSize < 0 || offset + cell->lSize > static_cast<long long>(pool->lTotal) - 48) {
        qel::logVendor(ANDROID_LOG_DEBUG, pool->name, "%s %d,pCellHeader - pMemHead = %d,pCellHeader->lSize = %d",
                       qel::sourcePath(__FILE__, path, sizeof(path)), __LINE__, static_cast<int>(offset),
                       cell->lSize);
        return NOCTURNIX_ERR_POOL_CELL;
    }
    return NOCTURNIX_OK;
}

void* qelMemPoolAllocCell(qelMemPool* pool, int n)
{
    if (pool == nullptr) {
        return qelMemAlloc(n);
    }
    // Zero passes, so a pool returns a block with no usable bytes where qelMemAlloc returns null.
    if (n < 0) {
        return nullptr;
    }
    // In 64 bits: n near INT_MAX must find no cell rather than wrap.
    const long long need = ((static_cast<long long>(n) + kBlockOverhead + 7) / 8) * 8;
    for (CellHeader* cell = pool->pFirstCell;; cell = nextCell(cell)) {
        if (qelCheckMemCell(pool, cell) != 0 || cell->lSize == kEndCell) {
            return nullptr;
        }
        if (cell->inUse != 0 || cell->lSize < need) {
            continue;
        }
        // For n = 100 the need is 280, so a cell of 976 splits into 280, a 24-byte header and 672.
        // A remainder below 32 is not split off and stays part of the block.
        const long long rest = cell->lSize - need - kCellHeader;
        if (rest >= 32) {
            auto* split = reinterpret_cast<CellHeader*>(cellData(cell) + need);
            split->lSize = static_cast<int>(rest);
            split->inUse = 0;
            split->pRawBlock = nullptr;
            split->pMutex = nullptr;
            cell->lSize = static_cast<int>(need);
        }
        cell->inUse = 1;
        unsigned char* data = cellData(cell);
        unsigned char* a = alignUp(data, 64);
        const int gap = static_cast<int>(a - data);
        // Freeing reads this gap to get from the caller's pointer back to the cell header.
        std::memcpy(a, &gap, sizeof(gap));
        std::memcpy(a + 64, &n, sizeof(n));
        writeGuard(a + 80);
        writeGuard(a + kBlockHeader + n);
        // The count uses n and not the rounded cell size, because freeing has only the stored n to
        // subtract.
        if (pool->lLevel >= 4) {
            pool->lUsed += n + kBlockOverhead;
            if (pool->lUsed > pool->lPeak) {
                pool->lPeak = pool->lUsed;
                qel::logVendor(ANDROID_LOG_DEBUG, pool->name, "%s Max memory allocation = %fm\n", pool->name,
                               static_cast<double>(static_cast<float>(pool->lUsed) / 1048576.0f));
            }
        }
        return a + kBlockHeader;
    }
}

void qelMemPoolFreeCell(qelMemPool* pool, void* p)
{
    if (pool == nullptr) {
        qelMemFree(p);
        return;
    }
    if (p == nullptr) {
        return;
    }
    auto* user = static_cast<unsigned char*>(p);
    checkGuards(user);
    int n = 0;
    std::memcpy(&n, user - 32, sizeof(n));
    if (pool->lLevel >= 4) {
        pool->lUsed -= n + kBlockOverhead;
    }
    int gap = 0;
    std::memcpy(&gap, user - kBlockHeader, sizeof(gap));
    // The computed address is only compared with cells the walk reaches, so a pointer that matches
    // none changes no cell. A block with damaged guards fails the check on its own cell and stays
    // in use.
    auto* target = reinterpret_cast<CellHeader*>(user - kBlockHeader - gap - kCellHeader);

    CellHeader* prev = nullptr;
    for (CellHeader* cell = pool->pFirstCell;; prev = cell, cell = nextCell(cell)) {
        if (qelCheckMemCell(pool, cell) != 0 || cell->lSize == kEndCell) {
            return;
        }
        if (cell != target) {
            continue;
        }
        cell->inUse = 0;
        CellHeader* next = nextCell(cell);
        // The following cell is merged first so that the previous one takes in the combined size:
        // freeing 280 before a free 672 gives 976, and a free 280 in front then grows to 1280. One
        // neighbour on each side is enough, as two free cells never stay adjacent.
        if (next->lSize != kEndCell && next->inUse == 0) {
            cell->lSize += next->lSize + kCellHeader;
        }
        if (prev != nullptr && prev->inUse == 0) {
            prev->lSize += cell->lSize + kCellHeader;
        }
        return;
    }
}

void* qelMemPoolAlloc(qelMemPool* pool, int n)
{
    if (pool == nullptr) {
        return qelMemAlloc(n);
    }
    // Held until the cell function returns, since the search and the header changes must not
    // interleave with another thread's. Direct callers of the cell functions need their own
    // locking.
    std::lock_guard<std::mutex> lock(*static_cast<std::mutex*>(pool->pFirstCell->pMutex));
    return qelMemPoolAllocCell(pool, n);
}

void qelMemPoolFree(qelMemPool* pool, void* p)
{
    if (pool == nullptr) {
        qelMemFree(p);
        return;
    }
    if (p == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(*static_cast<std::mutex*>(pool->pFirstCell->pMutex));
    qelMemPoolFreeCell(pool, p);
}
