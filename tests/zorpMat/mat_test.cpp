/*
 * Exercises the matrix class through its public fields and calls: building, sharing, moving,
 * viewing, filling, copying and failing to allocate. The program-wide operator new is replaced so
 * that one chosen allocation can be made to throw, and a fixture gives pool tests a fresh memory
 * pool whose used cells are counted by walking its headers. Buffer lifetime is checked from two
 * sides, by the owner count of a matrix and by the cells still in use. Failure tests compare
 * captured standard output word for word, so the printed texts are part of what is tested.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "qelBase/qel_mem_static.h"
#include "support/log_capture.h"
#include "zorpMat/zorpMat.h"

// Lets a test make the next allocation of a matrix's owner record throw.
namespace {
enum class OwnerFailure { none, standard, other };
// Armed by a test just before the call that should fail. Being thread-local, it cannot hit an
// allocation made by another thread.
thread_local OwnerFailure failNextOwner = OwnerFailure::none;
} // namespace

void* operator new(std::size_t size)
{
    // The owner record is recognised by its size alone, so while the flag is armed another
    // allocation of the same size on this thread would take the failure instead. Arm it as late as
    // possible.
    if (size == sizeof(zorp::MatOwner) && failNextOwner != OwnerFailure::none) {
        const OwnerFailure kind = failNextOwner;
        // Cleared before throwing, so one arming gives one failure and the allocations made while
        // handling it succeed.
        failNextOwner = OwnerFailure::none;
        if (kind == OwnerFailure::standard) {
            throw std::bad_alloc();
        }
        // An int does not derive from std::exception, so it passes a handler for that type and
        // reaches a catch-all one.
        throw 7;
    }
    // malloc(0) may return null, which would look like exhaustion; asking for one byte keeps a
    // zero-size new valid.
    if (void* p = std::malloc(size != 0 ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

// Goes through the throwing form, so an armed failure shows up here as a null result.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}

// GCC takes the replacement's free for a mismatch with its own new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Memory from the replaced operator new comes from malloc, so it has to go back through free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

using zorp::Mat;
using testsupport::LogCapture;

constexpr const char* kPath = "src/zorpMat/zorpMat";

// Cells of a pool in use, walked from its first cell.
int cellsInUse(const qelMemPool* pool)
{
    // Cells lie back to back: a 24-byte header, then lSize bytes, up to a header whose lSize is
    // -1. A cell with lSize 400 puts the next header 424 bytes further on. The walk takes no lock,
    // so no other thread may be using the pool meanwhile. Summing inUse gives a count because a
    // used cell holds 1 there.
    int used = 0;
    const CellHeader* cell = pool->pFirstCell;
    while (cell->lSize != -1) {
        used += cell->inUse;
        cell = reinterpret_cast<const CellHeader*>(reinterpret_cast<const unsigned char*>(cell) + 24 + cell->lSize);
    }
    return used;
}

// A new pool for each test keeps cell counts independent. Matrices local to a test body are
// destroyed before TearDown runs, so their buffers are back before the pool goes away.
struct MatPool : ::testing::Test {
    void SetUp() override { pool = qelMemPoolCreate(1 << 20, "MATTEST", 0); }
    void TearDown() override { qelMemPoolDestroy(pool); }
    qelMemPool* pool = nullptr;
};

// Uses EXPECT rather than ASSERT, so one run reports all the fields that differ.
void expectEmptyHeader(const Mat& m)
{
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.type(), 0);
    EXPECT_EQ(m.depth(), 0);
    EXPECT_EQ(m.channels(), 0);
    EXPECT_EQ(m.elemSize(), 0);
    EXPECT_EQ(m.buffer.start, nullptr);
    EXPECT_EQ(m.buffer.owner, nullptr);
    EXPECT_EQ(m.rows, 0);
    EXPECT_EQ(m.cols, 0);
    EXPECT_EQ(m.step, 0);
    EXPECT_EQ(m.data, nullptr);
    EXPECT_EQ(m.size().width, 0);
    EXPECT_EQ(m.size().height, 0);
}

// The low three bits of a type are the depth and the rest is the channel count less one. Type 29
// gives depth 29 & 7 = 5 and 29 >> 3 = 3, hence 4 channels of 4 bytes, 16 per element and a step
// of 48 for 3 columns.
TEST(Mat, HeaderFieldsFollowTheTypeCode)
{
    struct Case {
        int type, channels, elemSize, step;
    } cases[] = {
        {0, 1, 1, 3}, {1, 1, 1, 3}, {2, 1, 2, 6}, {3, 1, 2, 6}, {4, 1, 4, 12},
        {5, 1, 4, 12}, {6, 1, 8, 24}, {13, 2, 8, 24}, {16, 3, 3, 9}, {29, 4, 16, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        Mat m(2, 3, c.type);
        // Stops the test here on failure, because the read in front of the data below needs a real
        // buffer.
        ASSERT_FALSE(m.empty());
        EXPECT_EQ(m.type(), c.type);
        EXPECT_EQ(m.depth(), c.type & 7);
        EXPECT_EQ(m.channels(), c.channels);
        EXPECT_EQ(m.elemSize(), c.elemSize);
        EXPECT_EQ(m.step, c.step);
        EXPECT_EQ(m.rows, 2);
        EXPECT_EQ(m.cols, 3);
        EXPECT_EQ(m.data, m.buffer.start);
        EXPECT_EQ(zorp::matOwnerCount(m), 1);
        // The guarded heap records the block size in front of the guards.
        int bytes = 0;
        std::memcpy(&bytes, m.data - 32, sizeof(bytes));
        EXPECT_EQ(bytes, 2 * c.step);
    }
    // Size takes the width first while the other constructor takes rows first, so {4, 2} means 2
    // rows and 4 columns.
    Mat bySize(zorp::Size{4, 2}, 5);
    EXPECT_EQ(bySize.rows, 2);
    EXPECT_EQ(bySize.cols, 4);
    EXPECT_EQ(bySize.size().width, 4);
    EXPECT_EQ(bySize.size().height, 2);
}

TEST(Mat, EmptyStatesHaveEveryFieldZero)
{
    expectEmptyHeader(Mat());
    // The type passed in is dropped too: an empty matrix reports type 0, not 5.
    expectEmptyHeader(Mat(0, 0, 5));
    expectEmptyHeader(Mat(0, 5, 5));
    expectEmptyHeader(Mat(3, -1, 0));
    Mat m(4, 4, 5);
    m.release();
    expectEmptyHeader(m);
}

TEST(Mat, CreateWithoutRowsOrColumnsKeepsEverything)
{
    Mat m(4, 4, 5);
    unsigned char* data = m.data;
    m.create(0, 5, 5);
    m.create(5, 0, 0);
    EXPECT_EQ(m.data, data);
    EXPECT_EQ(m.rows, 4);
    EXPECT_EQ(m.type(), 5);
    EXPECT_EQ(zorp::matOwnerCount(m), 1);
}

TEST(Mat, CreateAlwaysTakesAFreshBuffer)
{
    Mat m(2, 2, 4);
    m.setTo(7);
    // Holding the old buffer alive also makes the address comparison below meaningful, since the
    // allocator cannot hand the same block out again.
    Mat before = m;
    EXPECT_EQ(zorp::matOwnerCount(m), 2);
    m.create(2, 2, 4);
    EXPECT_NE(m.data, before.data);
    EXPECT_EQ(zorp::matOwnerCount(m), 1);
    EXPECT_EQ(zorp::matOwnerCount(before), 1);
    m.setTo(1);
    EXPECT_EQ(before.at<int32_t>(1, 1), 7);
}

TEST(Mat, CopiesShareElementsAndCountOwners)
{
    Mat a(3, 3, 0);
    a.setTo(1);
    Mat b(a);
    Mat c;
    c = b;
    EXPECT_EQ(zorp::matOwnerCount(a), 3);
    EXPECT_EQ(b.data, a.data);
    EXPECT_EQ(c.data, a.data);
    c.at<uint8_t>(2, 2) = 9;
    EXPECT_EQ(a.at<uint8_t>(2, 2), 9);

    // Self-assignment and assignment to a sharer keep the buffer and the count.
    Mat& alias = a;
    a = alias;
    a = b;
    EXPECT_EQ(zorp::matOwnerCount(a), 3);
    EXPECT_EQ(a.at<uint8_t>(2, 2), 9);

    // Assigning another buffer drops exactly one reference to the old one.
    Mat other(1, 1, 0);
    c = other;
    // The count falls from 3 to 2, for a and b, while c now counts towards other.
    EXPECT_EQ(zorp::matOwnerCount(a), 2);
    EXPECT_EQ(zorp::matOwnerCount(other), 2);
}

TEST(Mat, MoveLeavesTheSourceEmpty)
{
    Mat a(2, 5, 13);
    unsigned char* data = a.data;
    Mat b(std::move(a));
    expectEmptyHeader(a);
    EXPECT_EQ(b.data, data);
    EXPECT_EQ(zorp::matOwnerCount(b), 1);

    Mat c(1, 1, 0);
    // A second reference to c's old buffer, so the count of 1 below proves that the move
    // assignment gave c's share up.
    Mat keep = c;
    c = std::move(b);
    expectEmptyHeader(b);
    EXPECT_EQ(c.data, data);
    EXPECT_EQ(c.channels(), 2);
    EXPECT_EQ(zorp::matOwnerCount(keep), 1);

    Mat& self = c;
    // Both sides are the same object; a move that released its target first would lose the buffer
    // here.
    c = std::move(self);
    EXPECT_EQ(c.data, data);
    EXPECT_EQ(zorp::matOwnerCount(c), 1);
}

TEST_F(MatPool, PoolFormReturnsItsBufferToThePoolOnce)
{
    // Created outside the inner scope so that it also covers the releases made by the destructors
    // at its end.
    LogCapture logs;
    {
        Mat a(pool, 10, 10, 5);
        ASSERT_FALSE(a.empty());
        EXPECT_EQ(cellsInUse(pool), 1);
        Mat b(pool, zorp::Size{3, 2}, 0);
        EXPECT_EQ(cellsInUse(pool), 2);
        Mat copy = a;
        Mat view = a(zorp::Rect{1, 1, 2, 2});
        // The first cell has three holders: a, copy and view. After a and copy let go the view
        // still keeps it, so two cells stay in use until the scope ends.
        a.release();
        EXPECT_EQ(cellsInUse(pool), 2);
        copy.release();
        EXPECT_EQ(cellsInUse(pool), 2);
    }
    EXPECT_EQ(cellsInUse(pool), 0);
    // A double release would show as a damaged cell in the pool's log.
    EXPECT_TRUE(logs.lines().empty());

    // A null pool takes the buffer from the guarded heap.
    Mat heap(static_cast<qelMemPool*>(nullptr), 2, 2, 0);
    EXPECT_FALSE(heap.empty());
    EXPECT_EQ(cellsInUse(pool), 0);
}

TEST_F(MatPool, LastReleaseFreesOnceAcrossThreads)
{
    LogCapture logs;
    for (int round = 0; round < 20; ++round) {
        Mat m(pool, 8, 8, 5);
        ASSERT_EQ(cellsInUse(pool), 1);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            // The capture copies m on this thread, before the new thread starts, so its reference
            // is counted before m is released below. The lambda is mutable because release changes
            // the captured copy.
            threads.emplace_back([copy = m]() mutable {
                for (int k = 0; k < 200; ++k) {
                    Mat again = copy;
                    Mat view = again(zorp::Rect{0, 0, 4, 4});
                }
                copy.release();
            });
        }
        m.release(); // the threads may hold the last references
        for (std::thread& t : threads) {
            t.join();
        }
        // Checked after the joins, when no thread can still hold a reference or change the pool
        // during the walk.
        EXPECT_EQ(cellsInUse(pool), 0);
    }
    EXPECT_TRUE(logs.lines().empty());
}

TEST(Mat, HeaderOverOutsideMemoryOwnsNothing)
{
    std::vector<float> memory(12, 2.5f);
    {
        // A step of 0 asks for packed rows: 4 columns of 4 bytes give 16.
        Mat m(3, 4, 5, memory.data(), 0);
        EXPECT_EQ(m.step, 16);
        EXPECT_EQ(m.buffer.owner, nullptr);
        EXPECT_EQ(m.data, reinterpret_cast<unsigned char*>(memory.data()));
        Mat copy = m;
        Mat view = m(zorp::Rect{1, 1, 2, 2});
        EXPECT_EQ(view.buffer.owner, nullptr);
        view.setTo(1.0);
        // Rows 24 bytes apart start at floats 0 and 6, so the last element is float 7, inside the
        // 12 available.
        Mat strided(2, 2, 5, memory.data(), 24);
        EXPECT_EQ(strided.step, 24);
    }
    // The view starts at row 1, column 1, which is float 1 * 4 + 1 = 5. The vector is still
    // readable after the headers are gone, as they never freed it.
    EXPECT_EQ(memory[5], 1.0f);
    EXPECT_EQ(memory[0], 2.5f);
}

TEST(Mat, SetToConvertsTheValueToTheDepth)
{
    Mat u8(2, 3, 0), s8(1, 2, 1), u16(2, 2, 2), s16(1, 1, 3), s32(2, 2, 4), f32(1, 3, 5), f64(1, 1, 6), c2(1, 2, 13);
    // The fraction is cut off and the integer wraps to the width of the depth: 300.7 becomes 300,
    // then 300 - 256 = 44.
    u8.setTo(300.7);
    EXPECT_EQ(u8.at<uint8_t>(1, 2), 44);
    u8.setTo(-1);
    EXPECT_EQ(u8.at<uint8_t>(0, 0), 255);
    // Truncation goes towards zero, so -3.9 gives -3 and not -4.
    s8.setTo(-3.9);
    EXPECT_EQ(s8.at<int8_t>(0, 1), -3);
    u16.setTo(-1);
    EXPECT_EQ(u16.at<uint16_t>(1, 1), 65535);
    u16.setTo(70000.2);
    EXPECT_EQ(u16.at<uint16_t>(0, 1), 70000 - 65536);
    s16.setTo(-40000);
    EXPECT_EQ(s16.at<int16_t>(0, 0), static_cast<int16_t>(-40000 + 65536));
    s32.setTo(-2.9);
    EXPECT_EQ(s32.at<int32_t>(1, 0), -2);
    f32.setTo(0.1);
    EXPECT_EQ(f32.at<float>(0, 2), 0.1f);
    f64.setTo(0.1);
    EXPECT_EQ(f64.at<double>(0, 0), 0.1);
    c2.setTo(1.5);
    // Two columns of two channels make four floats, and the value goes into both channels.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c2.ptr<float>(0)[i], 1.5f);
    }

    // A view fills only its rectangle; depth code 7 writes nothing.
    Mat big(4, 5, 5);
    big.setTo(0);
    Mat view = big(zorp::Rect{1, 2, 3, 2});
    EXPECT_EQ(&view.setTo(8), &view);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 5; ++c) {
            const bool inside = r >= 2 && c >= 1 && c <= 3;
            EXPECT_EQ(big.at<float>(r, c), inside ? 8.0f : 0.0f) << r << "," << c;
        }
    }
    Mat seven(1, 2, 7);
    std::memset(seven.data, 0x11, 16);
    seven.setTo(5);
    EXPECT_EQ(seven.data[15], 0x11);
}

TEST(Mat, ViewsAddressTheParentsElements)
{
    Mat parent(10, 10, 5);
    for (int r = 0; r < 10; ++r) {
        for (int c = 0; c < 10; ++c) {
            // The value spells out its position, row times ten plus column, so a wrong offset in a
            // view shows in the number read.
            parent.at<float>(r, c) = static_cast<float>(r * 10 + c);
        }
    }
    Mat view = parent(zorp::Rect{3, 2, 4, 5});
    // Rect is x, y, width, height, so the view starts at row 2, column 3: 80 + 12 = 92 bytes in.
    // Its element (4, 3) is the parent's (6, 6), hence 66.
    EXPECT_EQ(view.data - parent.data, 40 * 2 + 4 * 3);
    EXPECT_EQ(view.step, parent.step);
    EXPECT_EQ(view.rows, 5);
    EXPECT_EQ(view.cols, 4);
    EXPECT_EQ(view.type(), 5);
    EXPECT_EQ(zorp::matOwnerCount(parent), 2);
    EXPECT_EQ(view.at<float>(4, 3), 66.0f);
    parent.release();
    EXPECT_EQ(zorp::matOwnerCount(view), 1);
    EXPECT_EQ(view.at<float>(0, 0), 23.0f);

    // A rectangle that does not lie inside gives an empty matrix.
    Mat m(4, 4, 0);
    // Each rectangle breaks one condition for the 4 by 4 matrix: negative x, negative y, 3 + 2
    // past the columns, 3 + 2 past the rows, zero width, zero height.
    const zorp::Rect outside[] = {{-1, 0, 2, 2}, {0, -1, 2, 2}, {3, 0, 2, 1}, {0, 3, 1, 2}, {0, 0, 0, 2}, {0, 0, 2, 0}};
    for (const zorp::Rect& r : outside) {
        expectEmptyHeader(m(r));
    }
    EXPECT_EQ(zorp::matOwnerCount(m), 1);
    EXPECT_FALSE(m(zorp::Rect{0, 0, 4, 4}).empty());
}

TEST(Mat, CopyToMakesAPackedDeepCopy)
{
    Mat parent(6, 8, 3);
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 8; ++c) {
            parent.at<int16_t>(r, c) = static_cast<int16_t>(-100 * r - c);
        }
    }
    Mat view = parent(zorp::Rect{2, 1, 3, 4});
    Mat packed;
    view.copyTo(packed);
    ASSERT_FALSE(packed.empty());
    // Three columns of 2 bytes, against the parent's step of 16: the copy does not inherit the
    // gaps of the view.
    EXPECT_EQ(packed.step, 6);
    EXPECT_EQ(packed.rows, 4);
    EXPECT_EQ(packed.type(), 3);
    EXPECT_NE(packed.buffer.owner, parent.buffer.owner);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c) {
            // The view began at row 1, column 2 of the parent, hence the shifts in the expected
            // value.
            EXPECT_EQ(packed.at<int16_t>(r, c), -100 * (r + 1) - (c + 2));
        }
    }

    // Packed into a narrower view: row by row, nothing of the parent outside it changes.
    packed.setTo(5);
    // Same size and type as packed, so copyTo writes into the existing buffer. With any difference
    // target would be re-created and the parent left untouched.
    Mat target = parent(zorp::Rect{4, 2, 3, 4});
    unsigned char* targetData = target.data;
    packed.copyTo(target);
    EXPECT_EQ(target.data, targetData);
    for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 8; ++c) {
            const bool inside = r >= 2 && c >= 4 && c <= 6;
            EXPECT_EQ(parent.at<int16_t>(r, c), inside ? 5 : -100 * r - c) << r << "," << c;
        }
    }
}

TEST(Mat, CopyToKeepsOrRecreatesTheDestination)
{
    Mat src(2, 3, 5);
    src.setTo(4.5);

    // Empty source: the destination is left as it was.
    Mat dst(1, 1, 0);
    dst.setTo(3);
    unsigned char* kept = dst.data;
    Mat().copyTo(dst);
    EXPECT_EQ(dst.data, kept);
    EXPECT_EQ(dst.at<uint8_t>(0, 0), 3);

    // Another type: re-created, the old buffer loses this reference.
    Mat sharer = dst;
    src.copyTo(dst);
    EXPECT_NE(dst.data, kept);
    EXPECT_EQ(dst.type(), 5);
    EXPECT_EQ(zorp::matOwnerCount(sharer), 1);
    EXPECT_EQ(dst.at<float>(1, 2), 4.5f);

    // Same size and type: kept, and every sharer sees the copy.
    Mat shared = dst;
    unsigned char* same = dst.data;
    src.setTo(-1);
    src.copyTo(dst);
    EXPECT_EQ(dst.data, same);
    EXPECT_EQ(shared.at<float>(0, 0), -1.0f);

    // Into itself: nothing changes.
    src.copyTo(src);
    EXPECT_EQ(src.at<float>(1, 1), -1.0f);
}

TEST_F(MatPool, CopyToRecreatesFromThePool)
{
    Mat src(3, 3, 0);
    src.setTo(6);
    Mat dst;
    src.copyTo(pool, dst);
    // src lives on the heap, so the one cell in use belongs to dst.
    EXPECT_EQ(cellsInUse(pool), 1);
    EXPECT_EQ(dst.at<uint8_t>(2, 2), 6);
    dst.release();
    EXPECT_EQ(cellsInUse(pool), 0);
}

TEST_F(MatPool, FailedAllocationPrintsItsLineAndEmptiesTheMatrix)
{
    struct Case {
        bool fromPool;
        int rows, cols, type;
        int line;
    } cases[] = {
        {false, 100000, 100000, 0, 111}, // 10^10 bytes: does not fit the allocator's size
        {false, 1 << 16, 1 << 14, 6, 111},
        {false, 1, 1, -8, 111},          // a type without channels
        {true, 1024, 1024, 5, 152},      // more than the pool holds
        {true, 70000, 70000, 5, 152},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Mat m(2, 2, 5);
        // Shows that a failed create still gives up the old buffer: the count drops from 2 to 1.
        Mat sharer = m;
        testing::internal::CaptureStdout();
        if (c.fromPool) {
            m.create(pool, c.rows, c.cols, c.type);
        } else {
            m.create(c.rows, c.cols, c.type);
        }
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, std::string(kPath) + " " + std::to_string(c.line) + ": out of memory!\n");
        expectEmptyHeader(m);
        EXPECT_EQ(zorp::matOwnerCount(sharer), 1);
    }
    EXPECT_EQ(cellsInUse(pool), 0);
}

// The buffer is obtained before its owner record, so a throw in between would leak it unless
// create hands it back.
TEST_F(MatPool, OwnerRecordFailureReturnsTheBufferAndEmptiesTheMatrix)
{
    struct Case {
        OwnerFailure failure;
        bool fromPool;
        const char* expected;
    } cases[] = {
        {OwnerFailure::standard, false,
         " 122: catch exception: std::bad_alloc\n@ 123: call this->release() to solve the exception\n"
         "@ 125: process exception success!\n"},
        {OwnerFailure::other, false,
         " 128: other exception!\n@ 129: call this->release() to solve the exception\n"
         "@ 131: process exception success!\n"},
        {OwnerFailure::standard, true,
         " 163: catch exception: std::bad_alloc\n@ 164: call this->release() to solve the exception\n"
         "@ 166: process exception success!\n"},
        {OwnerFailure::other, true,
         " 169: other exception!\n@ 170: call this->release() to solve the exception\n"
         "@ 172: process exception success!\n"},
    };
    for (const Case& c : cases) {
        std::string expected = std::string(kPath) + c.expected;
        // Each '@' stands for the path that starts a printed line. The loop ends because the path
        // itself contains no '@'.
        for (size_t at = expected.find('@'); at != std::string::npos; at = expected.find('@')) {
            expected.replace(at, 1, kPath);
        }
        SCOPED_TRACE(expected);
        LogCapture logs;
        // Built before the failure is armed, since this constructor needs an owner record of its
        // own.
        Mat m(pool, 2, 2, 0);
        testing::internal::CaptureStdout();
        failNextOwner = c.failure;
        if (c.fromPool) {
            m.create(pool, 4, 4, 5);
        } else {
            m.create(4, 4, 5);
        }
        // Disarms the flag in case create never reached the owner record; otherwise a later
        // allocation of that size would throw.
        failNextOwner = OwnerFailure::none;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
        expectEmptyHeader(m);
        // Zero covers the old buffer of m as well as, in the pool cases, the new one whose record
        // failed.
        EXPECT_EQ(cellsInUse(pool), 0);
        EXPECT_TRUE(logs.lines().empty());
    }
}

} // namespace
