// Blocks still taken from a memory pool, read from its cell chain: tests use it to show that an
// operation released every temporary on every exit.
#pragma once

#include "qelBase/qel_mem_static.h"

namespace testsupport {

inline int poolBlocksInUse(const qelMemPool* pool)
{
    int used = 0;
    const CellHeader* cell = pool->pFirstCell;
    while (cell->lSize != -1) {
        used += cell->inUse;
        cell = reinterpret_cast<const CellHeader*>(reinterpret_cast<const unsigned char*>(cell) + sizeof(CellHeader) +
                                                   cell->lSize);
    }
    return used;
}

} // namespace testsupport
