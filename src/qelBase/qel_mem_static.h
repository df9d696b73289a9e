// The guarded heap and the first-fit memory pool. Every block carries a size word and the
// guard bytes 2, 4, ..., 32 on both sides, checked when the block is released.
#pragma once

#include <cstdint>

#include "nocturnix/nocturnix_status.h"

struct CellHeader {
    int lSize;      // bytes of the data area behind the header; -1 marks the end cell
    int inUse;      // 0 free, 1 in use
    void* pRawBlock; // first cell only: the raw block that holds every cell
    void* pMutex;   // first cell only: the pool's mutex
};

struct qelMemPool {
    CellHeader* pFirstCell;
    int lUsed;  // bytes in use, n + 176 per block (kept from level 4)
    int lPeak;  // highest lUsed seen
    int lLevel; // statistics level
    int lTotal; // size of the raw block
    char name[256];
    void* pMemHead; // the raw guarded-heap block
};

// Guarded heap: n < 1 or a failed system allocation gives null.
void* qelMemAlloc(int n);
// Checks both guards (logging every damaged byte) and frees the block; null is ignored.
void qelMemFree(void* p);
// A zero-filled guarded-heap block of `entries` four-byte entries (release with qelMemFree),
// or null after a "ptr=" and a "ret=5" line naming `file` and `line` (the caller's, through
// QEL_TAKE_SCRATCH).
void* qelTakeScratch(long long entries, const char* file, int line);
#define QEL_TAKE_SCRATCH(entries) qelTakeScratch((entries), __FILE__, __LINE__)

// A pool of `size` bytes named `name` (at most 255 characters kept); null on failure.
qelMemPool* qelMemPoolCreate(int size, const char* name, int level);
void qelMemPoolDestroy(qelMemPool* pool);
// A null pool means the guarded heap.
void* qelMemPoolAlloc(qelMemPool* pool, int n);
void qelMemPoolFree(qelMemPool* pool, void* p);
// The same work without taking the pool's lock.
void* qelMemPoolAllocCell(qelMemPool* pool, int n);
void qelMemPoolFreeCell(qelMemPool* pool, void* p);
// 0 when the cell is sound, 9 otherwise (logged with the pool's name as tag).
int qelCheckMemCell(qelMemPool* pool, CellHeader* cell);
