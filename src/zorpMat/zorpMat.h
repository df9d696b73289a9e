// The optical-flow module's matrix type (declared in the public header) and its shared owner
// record: one per allocation, with the atomic owner count and the deleter that returns the
// buffer to the guarded heap or to the pool it came from.
#pragma once

#include <atomic>

#include "nocturnix/zorp_dis.h"

namespace zorp {

// Buffer deleters; both ignore a null pointer.
void matBufferHeapDeleter(void* p);
void matBufferPoolDeleter(qelMemPool* pool, void* p);

struct MatOwner {
    std::atomic<int> count{1};
    unsigned char* start = nullptr;
    bool fromPool = false;
    qelMemPool* pool = nullptr; // pool form only; null there means the guarded heap

    // Returns the buffer through the deleter of its form.
    void freeBuffer() const
    {
        if (fromPool) {
            matBufferPoolDeleter(pool, start);
        } else {
            matBufferHeapDeleter(start);
        }
    }
};

// Owners of a matrix's buffer (0 for a matrix that owns nothing).
inline int matOwnerCount(const Mat& m)
{
    return m.buffer.owner != nullptr ? m.buffer.owner->count.load(std::memory_order_acquire) : 0;
}

} // namespace zorp
