/*
 * Manages the matrix header and the counted buffer that several headers may share. The create
 * forms meet in createBuffer, which fills the header, allocates and ties the buffer to a new
 * MatOwner. Copies and views take a reference, moves hand theirs over, and the last one dropped
 * frees the buffer the way it was allocated. Assigning a Mat therefore shares elements, while
 * copyTo duplicates them.
 */
#include "zorpMat/zorpMat.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>

#include "qelLog/qel_log.h"
#include "qelBase/qel_math.h"
#include "qelBase/qel_mem_static.h"

namespace zorp {

void matBufferHeapDeleter(void* p)
{
    if (p != nullptr) {
        qelMemFree(p);
    }
}

// Counterpart of qelMemPoolAlloc in createBuffer: the pool has to be the one given there, which is
// why MatOwner records it.
void matBufferPoolDeleter(qelMemPool* pool, void* p)
{
    if (p != nullptr) {
        qelMemPoolFree(pool, p);
    }
}

namespace {

// Report lines of the two create forms; the numbers are fixed.
struct CreateLines {
    int outOfMemory;
    int stdException, stdRelease, stdDone;
    int otherException, otherRelease, otherDone;
};
constexpr CreateLines kHeapLines = {111, 122, 123, 125, 128, 129, 131};
constexpr CreateLines kPoolLines = {152, 163, 164, 166, 169, 170, 172};

const char* matSourcePath(char* buf, int size) { return qel::sourcePath(__FILE__, buf, size); }

void dropOwner(MatOwner* owner)
{
    // fetch_sub returns the count before the decrement, so 1 means the last reference has gone.
    // The acquire-release order makes writes done through other references visible before the
    // buffer is freed.
    if (owner != nullptr && owner->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        owner->freeBuffer();
        delete owner;
    }
}

void addOwner(MatOwner* owner)
{
    if (owner != nullptr) {
        // Relaxed order is enough, since the header being copied already holds a reference and the
        // count cannot reach 0 meanwhile.
        owner->count.fetch_add(1, std::memory_order_relaxed);
    }
}

// Clears fields without dropping the reference: the caller must have saved the owner or handed it
// to another header, or the buffer leaks.
void zeroHeader(Mat& m)
{
    m.type_ = 0;
    m.depth_ = 0;
    m.channels_ = 0;
    m.elemSize_ = 0;
    m.buffer = {nullptr, nullptr};
    m.rows = 0;
    m.cols = 0;
    m.step = 0;
    m.data = nullptr;
}

// Copies the owner pointer without counting it. A caller either pairs it with addOwner or clears
// the source with zeroHeader; otherwise the buffer would be freed too early.
void copyHeader(Mat& dst, const Mat& src)
{
    dst.type_ = src.type_;
    dst.depth_ = src.depth_;
    dst.channels_ = src.channels_;
    dst.elemSize_ = src.elemSize_;
    dst.buffer = src.buffer;
    dst.rows = src.rows;
    dst.cols = src.cols;
    dst.step = src.step;
    dst.data = src.data;
}

// Bytes of one element of the type, in 64 bits: channels << ((type >> 1) & 3).
long long elementBytes(int type) { return static_cast<long long>((type >> 3) + 1) << ((type >> 1) & 3); }

// Both create forms. Sizes are computed in 64 bits; a buffer of more than INT_MAX bytes (or of
// none, for a type without channels) is refused like a failed allocation.
void createBuffer(Mat& m, bool fromPool, qelMemPool* pool, int rows, int cols, int type)
{
    // An empty size returns before the header is touched, so m keeps its former buffer and shape.
    if (rows < 1 || cols < 1) {
        return;
    }
    const CreateLines& lines = fromPool ? kPoolLines : kHeapLines;
    // Type 13 has (13 >> 3) + 1 = 2 channels of 1 << 2 = 4 bytes, so an element takes 8 bytes; 10
    // columns and 4 rows then give a step of 80 and 320 bytes.
    const long long elem = elementBytes(type);
    const long long step = elem * cols;
    const long long bytes = step * rows;
    m.type_ = type;
    m.depth_ = type & 7;
    m.channels_ = (type >> 3) + 1;
    m.elemSize_ = static_cast<int>(elem > INT_MAX ? 0 : elem);
    m.rows = rows;
    m.cols = cols;
    m.step = static_cast<int>(step > INT_MAX ? 0 : step);

    unsigned char* start = nullptr;
    if (type >= 0 && bytes >= 1 && bytes <= INT_MAX) {
        void* p = fromPool ? qelMemPoolAlloc(pool, static_cast<int>(bytes)) : qelMemAlloc(static_cast<int>(bytes));
        start = static_cast<unsigned char*>(p);
    }
    char path[256];
    if (start == nullptr) {
        std::printf("%s %d: out of memory!\n", matSourcePath(path, sizeof(path)), lines.outOfMemory);
        // m already has the new shape but still the old buffer, so release drops that too: a
        // failed create leaves m empty, not as it was before.
        m.release();
        return;
    }

    MatOwner* owner = nullptr;
    try {
        owner = new MatOwner;
    } catch (const std::exception& e) {
        // No owner record exists yet, so the new buffer is freed by hand; release below knows the
        // previous one alone.
        fromPool ? matBufferPoolDeleter(pool, start) : matBufferHeapDeleter(start);
        std::printf("%s %d: catch exception: %s\n", matSourcePath(path, sizeof(path)), lines.stdException, e.what());
        std::printf("%s %d: call this->release() to solve the exception\n", path, lines.stdRelease);
        m.release();
        std::printf("%s %d: process exception success!\n", path, lines.stdDone);
        return;
    } catch (...) {
        fromPool ? matBufferPoolDeleter(pool, start) : matBufferHeapDeleter(start);
        std::printf("%s %d: other exception!\n", matSourcePath(path, sizeof(path)), lines.otherException);
        std::printf("%s %d: call this->release() to solve the exception\n", path, lines.otherRelease);
        m.release();
        std::printf("%s %d: process exception success!\n", path, lines.otherDone);
        return;
    }
    owner->start = start;
    owner->fromPool = fromPool;
    owner->pool = pool;

    // The new buffer is installed before the old reference goes.
    MatOwner* previous = m.buffer.owner;
    m.buffer = {start, owner};
    m.data = start;
    dropOwner(previous);
}

} // namespace

Mat::Mat(int rows, int cols, int type) { create(rows, cols, type); }

Mat::Mat(Size size, int type) { create(size.height, size.width, type); }

Mat::Mat(qelMemPool* pool, int rows, int cols, int type) { create(pool, rows, cols, type); }

Mat::Mat(qelMemPool* pool, Size size, int type) { create(pool, size.height, size.width, type); }

// Wraps memory of the caller without an owner, so it is not freed here and must outlive this
// matrix and its copies and views. A step of 0 means packed rows of cols * elemSize_ bytes.
Mat::Mat(int rows, int cols, int type, void* data, size_t step)
{
    type_ = type;
    depth_ = type & 7;
    channels_ = (type >> 3) + 1;
    elemSize_ = channels_ << ((type >> 1) & 3);
    this->rows = rows;
    this->cols = cols;
    this->step = step != 0 ? static_cast<int>(step) : cols * elemSize_;
    this->data = static_cast<unsigned char*>(data);
}

Mat::Mat(const Mat& other)
{
    addOwner(other.buffer.owner);
    copyHeader(*this, other);
}

// The reference changes hands without being counted, and other is left empty.
Mat::Mat(Mat&& other) noexcept
{
    copyHeader(*this, other);
    zeroHeader(other);
}

Mat& Mat::operator=(const Mat& other)
{
    // The new reference is taken before the old one goes: self-assignment keeps the buffer.
    addOwner(other.buffer.owner);
    MatOwner* previous = buffer.owner;
    copyHeader(*this, other);
    dropOwner(previous);
    return *this;
}

Mat& Mat::operator=(Mat&& other) noexcept
{
    // Without this test a self-move would clear its own header and then drop the buffer.
    if (this != &other) {
        MatOwner* previous = buffer.owner;
        copyHeader(*this, other);
        zeroHeader(other);
        dropOwner(previous);
    }
    return *this;
}

void Mat::create(int rows, int cols, int type) { createBuffer(*this, false, nullptr, rows, cols, type); }

void Mat::create(qelMemPool* pool, int rows, int cols, int type) { createBuffer(*this, true, pool, rows, cols, type); }

void Mat::create(qelMemPool* pool, Size size, int type) { createBuffer(*this, true, pool, size.height, size.width, type); }

// The header is cleared before the reference goes, and a second call finds no owner and does
// nothing.
void Mat::release()
{
    MatOwner* previous = buffer.owner;
    zeroHeader(*this);
    dropOwner(previous);
}

namespace {

template <typename T>
void fillRows(Mat& m, T value)
{
    const int count = m.cols * m.channels_;
    for (int r = 0; r < m.rows; ++r) {
        // The row start is fetched anew because the rows of a view do not follow one another in
        // memory.
        T* row = m.ptr<T>(r);
        for (int i = 0; i < count; ++i) {
            row[i] = value;
        }
    }
}

} // namespace

Mat& Mat::setTo(double value)
{
    if (empty()) {
        return *this;
    }
    // Integer depths keep the low bits of this value and do not clamp: 300 stored in 8 bits
    // becomes 44. The floating-point depths use value itself, so fractions survive.
    const int32_t whole = qel::saturateCast<int32_t>(value);
    switch (depth_) {
    case MAT_8U:
    case MAT_8S: {
        const size_t rowBytes = static_cast<size_t>(cols) * elemSize_;
        for (int r = 0; r < rows; ++r) {
            std::memset(ptr<unsigned char>(r), static_cast<unsigned char>(whole & 0xff), rowBytes);
        }
        break;
    }
    case MAT_16U:
    case MAT_16S:
        fillRows<uint16_t>(*this, static_cast<uint16_t>(whole & 0xffff));
        break;
    case MAT_32S:
        fillRows<int32_t>(*this, whole);
        break;
    case MAT_32F:
        fillRows<float>(*this, static_cast<float>(value));
        break;
    case MAT_64F:
        fillRows<double>(*this, value);
        break;
    default:
        break;
    }
    return *this;
}

// Goes through the pool form with a null pool, so a buffer created here is recorded as a pool
// buffer.
void Mat::copyTo(Mat& dst) const { copyTo(nullptr, dst); }

void Mat::copyTo(qelMemPool* pool, Mat& dst) const
{
    if (data == nullptr) {
        return;
    }
    // A destination that already fits keeps its buffer, so other headers sharing it see the copied
    // elements too.
    if (dst.empty() || dst.rows != rows || dst.cols != cols || dst.type_ != type_) {
        dst.create(pool, rows, cols, type_);
    }
    // dst is empty here after a failed create; equal data pointers mean the elements are already
    // in place.
    if (dst.empty() || dst.data == data) {
        return;
    }
    const size_t rowBytes = static_cast<size_t>(cols) * elemSize_;
    // One move for everything works when neither side has gaps between rows. memmove is used
    // because both may be overlapping views of one buffer.
    if (static_cast<size_t>(step) == rowBytes && static_cast<size_t>(dst.step) == rowBytes) {
        std::memmove(dst.data, data, rowBytes * static_cast<size_t>(rows));
        return;
    }
    for (int r = 0; r < rows; ++r) {
        std::memmove(dst.ptr<unsigned char>(r), ptr<unsigned char>(r), rowBytes);
    }
}

Mat Mat::operator()(const Rect& r) const
{
    Mat view;
    // The sums are taken in 64 bits, so a large x plus width cannot wrap around and pass as
    // inside.
    const bool inside = r.x >= 0 && r.y >= 0 && r.width >= 1 && r.height >= 1 &&
                        static_cast<long long>(r.x) + r.width <= cols && static_cast<long long>(r.y) + r.height <= rows;
    if (!inside || data == nullptr) {
        return view;
    }
    addOwner(buffer.owner);
    copyHeader(view, *this);
    // The view keeps the parent's step. With a step of 80 and 8-byte elements, x = 2 and y = 1
    // start it 80 + 16 = 96 bytes further on.
    view.data = data + static_cast<ptrdiff_t>(r.y) * step + static_cast<ptrdiff_t>(r.x) * elemSize_;
    view.rows = r.height;
    view.cols = r.width;
    return view;
}

} // namespace zorp
