// The bilinear resize template and its exact-ratio kernels, checked against formulas computed
// here pixel by pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "qelBase/qel_resizeTemplate.h"
#include "support/log_capture.h"

namespace {

// A byte is judged unwritten when it still holds this value, so a computed byte that happens to
// equal 0xA5 looks untouched. The checks on pixels therefore look at whole rows, not at single
// bytes.
constexpr uint8_t kSentinel = 0xA5;

// One-plane test image with a padded stride over its own buffer (filled with the sentinel).
struct Image {
    // img.data[0] points into this vector, so it must not be resized after construction. Moving an
    // Image keeps the heap block and the pointer stays valid, while a copy's img would still point
    // at the buffer of the original.
    std::vector<uint8_t> buf;
    ZImage img{};
    int elemBytes = 1;
    int ch = 1;

    Image(uint32_t format, int w, int h, int elemSize, int channels, int extraRows = 0)
        : elemBytes(elemSize), ch(channels)
    {
        // The stride is in bytes and stays a multiple of the element size, so a row can also be
        // addressed in whole elements. For 8 pixels of one 4-byte channel it is 32 + 12 + 16 = 60
        // bytes, or 15 elements.
        const int stride = w * channels * elemSize + 3 * elemSize * channels + 4 * elemSize;
        // The last row gets its full stride too, so the padding check can read behind it like
        // behind the others.
        buf.assign(static_cast<size_t>(stride) * (h + extraRows), kSentinel);
        img.dataType = format;
        img.width = w;
        img.height = h;
        img.data[0] = buf.data();
        img.stride[0] = stride;
    }
    template <typename T>
    T* row(int y)
    {
        // T has to match the element size given to the constructor. Rows are found through the
        // byte stride, and only the result is cast, so the padding counts in bytes whatever T is.
        return reinterpret_cast<T*>(buf.data() + static_cast<size_t>(y) * img.stride[0]);
    }
    template <typename T>
    T at(int x, int y, int c = 0)
    {
        // Channels are interleaved: in a three-channel row, sample c = 2 of pixel x = 4 is element
        // 14.
        return row<T>(y)[x * ch + c];
    }
    template <typename T>
    void fillRandom(std::mt19937& rng, int64_t lo, int64_t hi)
    {
        // Both bounds are inclusive. Drawing as int64 lets one distribution type cover the signed
        // and the unsigned 32-bit range. Padding bytes are skipped and keep the sentinel.
        std::uniform_int_distribution<int64_t> d(lo, hi);
        for (int y = 0; y < img.height; ++y) {
            for (int i = 0; i < img.width * ch; ++i) {
                row<T>(y)[i] = static_cast<T>(d(rng));
            }
        }
    }
    // The bytes of row y that belong to pixels.
    bool rowEquals(const Image& o, int y) const
    {
        const size_t n = static_cast<size_t>(img.width) * ch * elemBytes;
        return std::memcmp(buf.data() + static_cast<size_t>(y) * img.stride[0],
                           o.buf.data() + static_cast<size_t>(y) * o.img.stride[0], n) == 0;
    }
    bool rowUntouched(int y) const
    {
        const size_t n = static_cast<size_t>(img.width) * ch * elemBytes;
        for (size_t i = 0; i < n; ++i) {
            // One changed pixel byte is enough to call the row written. The result is meaningful
            // only if the data written cannot fill a whole row with the sentinel, which is why the
            // band test uses random sources.
            if (buf[static_cast<size_t>(y) * img.stride[0] + i] != kSentinel) {
                return false;
            }
        }
        return true;
    }
    // Bytes between the end of each row's pixels and the next row stay untouched.
    bool paddingUntouched() const
    {
        // The scan begins at the first byte after the last pixel and runs to the end of the
        // stride, so it finds a kernel that stores a few samples more than the width.
        const size_t n = static_cast<size_t>(img.width) * ch * elemBytes;
        for (int y = 0; y < img.height; ++y) {
            for (size_t i = n; i < static_cast<size_t>(img.stride[0]); ++i) {
                if (buf[static_cast<size_t>(y) * img.stride[0] + i] != kSentinel) {
                    return false;
                }
            }
        }
        return true;
    }
};

enum class Elem { U8, S16, U16, S32, U32 };

int elemSize(Elem e)
{
    return e == Elem::U8 ? 1 : (e == Elem::S16 || e == Elem::U16) ? 2 : 4;
}

// Picks the typed entry for a run-time element type. The -1 is reached for no listed enumerator,
// and the callers expect 0, so it would fail their check.
int callEntry(Elem e, const ZImage* s, ZImage* d, int r0, int r1, int ch)
{
    switch (e) {
    case Elem::U8: return qelResizeBilinearU8(s, d, r0, r1, ch);
    case Elem::S16: return qelResizeBilinearS16(s, d, r0, r1, ch);
    case Elem::U16: return qelResizeBilinearU16(s, d, r0, r1, ch);
    case Elem::S32: return qelResizeBilinearS32(s, d, r0, r1, ch);
    case Elem::U32: return qelResizeBilinearU32(s, d, r0, r1, ch);
    }
    return -1;
}

// ---- reference formulas ----------------------------------------------------------------------

int64_t floorShift(int64_t v, int k)
{
    // Division by 2^k rounding toward minus infinity, written without shifting a negative number:
    // the magnitude is rounded up and then negated. For v = -7, k = 2: (7 + 3) >> 2 = 2, giving
    // -2; for v = -8: 11 >> 2 = 2, also -2.
    return v >= 0 ? v >> k : -((-v + (int64_t(1) << k) - 1) >> k);
}

int64_t avg(int64_t a, int64_t b)
{
    // Mean with halves rounded up, also below zero: avg(0, 1) = 1 and avg(-1, 0) = 0.
    return floorShift(a + b + 1, 1);
}

struct Pos {
    // i0 and i1 are the two source indices to blend and w is the share of i1 in 256ths; i0 gets
    // 256 - w.
    int i0, i1, w;
};

// Half-pixel geometry of destination index i (single precision, as the library defines it).
Pos linearPos(int i, int srcLen, int dstLen)
{
    // The order of the float operations matters: the weight is truncated later, so a result that
    // differs in its last bit could move w by one. Example 2 -> 3, index 1: s = 2/3, p = 1, f =
    // 0.5, giving i0 = 0, i1 = 1, w = 128.
    const float s = static_cast<float>(srcLen) / static_cast<float>(dstLen);
    const float p = s * (static_cast<float>(i) + 0.5f);
    const float f = p - 0.5f;
    Pos r;
    r.i0 = static_cast<int>(f < 0.0f ? 0.0f : (f > srcLen - 1 ? static_cast<float>(srcLen - 1) : f));
    // q equals f + 1, so its truncation is the right-hand neighbour until the clamp to the last
    // sample.
    const float q = p + 0.5f;
    r.i1 = static_cast<int>(q > srcLen - 1 ? static_cast<float>(srcLen - 1) : q);
    // Left of the first sample f is negative, so fabs yields a weight although i0 was clamped to
    // 0. It has no effect, because i1 is 0 there as well; past the last sample both indices are
    // srcLen - 1. For 2 -> 3, index 0: f = -1/6, w = 42, both indices 0.
    r.w = static_cast<int>(std::fabs(f - static_cast<float>(r.i0)) * 256.0f);
    return r;
}

// Reads sample (x, y, c) of an image of element type e as int64.
int64_t sample(Image& im, Elem e, int x, int y, int c)
{
    // Widening to int64 keeps the full s32 and u32 ranges exact, so one set of formulas serves the
    // five element types with no overflow in the weighted sums.
    switch (e) {
    case Elem::U8: return im.at<uint8_t>(x, y, c);
    case Elem::S16: return im.at<int16_t>(x, y, c);
    case Elem::U16: return im.at<uint16_t>(x, y, c);
    case Elem::S32: return im.at<int32_t>(x, y, c);
    case Elem::U32: return im.at<uint32_t>(x, y, c);
    }
    return 0;
}

// Blends across in rows i0 and i1, then down, and rounds once at the end. The two weights multiply
// the value by 256 * 256, hence the final shift by 16. The largest sum is below 2^48.
int64_t refGeneric(Image& s, Elem e, int dw, int dh, int x, int y, int c)
{
    const Pos px = linearPos(x, s.img.width, dw);
    const Pos py = linearPos(y, s.img.height, dh);
    const int64_t top = (256 - px.w) * sample(s, e, px.i0, py.i0, c) + px.w * sample(s, e, px.i1, py.i0, c);
    const int64_t bot = (256 - px.w) * sample(s, e, px.i0, py.i1, c) + px.w * sample(s, e, px.i1, py.i1, c);
    const int64_t v = (256 - py.w) * top + py.w * bot;
    // S16 rounds halves away from zero: v = -32768 stands for -0.5 and gives -(65536 >> 16) = -1.
    // The other types round halves up, so the same v gives floorShift(0, 16) = 0.
    if (e == Elem::S16) {
        return v > 0 ? (v + 32768) >> 16 : -((32768 - v) >> 16);
    }
    return floorShift(v + 32768, 16);
}

// Rounded mean of a 2 x 2 block. At an exact halving the generic weights are both 128, so
// refGeneric yields the same number except for S16, where a sum of -2 gives -1 there and 0 here.
int64_t refDown2(Image& s, Elem e, int x, int y, int c)
{
    return floorShift(sample(s, e, 2 * x, 2 * y, c) + sample(s, e, 2 * x + 1, 2 * y, c) +
                          sample(s, e, 2 * x, 2 * y + 1, c) + sample(s, e, 2 * x + 1, 2 * y + 1, c) + 2,
                      2);
}

// Averages the central 2 x 2 of a 4 x 4 block, because the half-pixel position 4x + 1.5 lies
// between columns 1 and 2. The rounding term separates the kernels: a sum of 7 gives 1 with 0 and
// 9 >> 2 = 2 with 2.
int64_t refDown4(Image& s, Elem e, int x, int y, int c, int rounding)
{
    return floorShift(sample(s, e, 4 * x + 1, 4 * y + 1, c) + sample(s, e, 4 * x + 2, 4 * y + 1, c) +
                          sample(s, e, 4 * x + 1, 4 * y + 2, c) + sample(s, e, 4 * x + 2, 4 * y + 2, c) + rounding,
                      2);
}

// 2x enlargement: nearer source row P and farther row Q of destination row Y.
void rowsOf2x(int Y, int srcH, int& P, int& Q)
{
    // Destination rows 2P and 2P + 1 are both nearest to source row P; the even one leans to the
    // row above, the odd one to the row below. Y = 4 gives P = 2, Q = 1 and Y = 5 gives P = 2, Q =
    // 3. At the top and bottom the clamp makes Q equal to P.
    P = Y / 2;
    Q = Y % 2 == 0 ? P - 1 : P + 1;
    Q = Q < 0 ? 0 : (Q > srcH - 1 ? srcH - 1 : Q);
}

// Approximates the weights 3/4 and 1/4 by two nested half-up means, first across and then down, so
// rounding happens at up to four points. The first and last column take the sample of the nearer
// row as it is, without any blend between rows.
int64_t refUp2Cascade(Image& s, Elem e, int X, int Y, int c)
{
    const int W = s.img.width;
    int P, Q;
    rowsOf2x(Y, s.img.height, P, Q);
    if (X == 0) {
        return sample(s, e, 0, P, c);
    }
    if (X == 2 * W - 1) {
        return sample(s, e, W - 1, P, c);
    }
    // Destination columns 2k + 1 and 2k + 2 lie between source columns k and k + 1, the odd one
    // nearer to k. With the border columns handled above, k is at most W - 2, so k + 1 stays
    // inside the row.
    const int k = (X - 1) / 2;
    auto h = [&](int r) {
        const int64_t a = sample(s, e, k, r, c), b = sample(s, e, k + 1, r, c);
        return X % 2 == 1 ? avg(a, avg(a, b)) : avg(b, avg(a, b));
    };
    const int64_t hp = h(P), hq = h(Q);
    return avg(hp, avg(hp, hq));
}

// Same geometry as the cascade but with the products 9, 3, 3, 1 summed in full and rounded once.
// Unlike there, the border columns are blended between rows P and Q with weights 3 and 1.
int64_t refUp2Exact(Image& s, Elem e, int X, int Y, int c)
{
    const int W = s.img.width;
    int P, Q;
    rowsOf2x(Y, s.img.height, P, Q);
    if (X == 0 || X == 2 * W - 1) {
        const int k = X == 0 ? 0 : W - 1;
        return floorShift(3 * sample(s, e, k, P, c) + sample(s, e, k, Q, c) + 2, 2);
    }
    const int k = (X - 1) / 2;
    const int a = X % 2 == 1 ? k : k + 1; // nearer column
    const int b = X % 2 == 1 ? k + 1 : k;
    return floorShift(9 * sample(s, e, a, P, c) + 3 * sample(s, e, b, P, c) + 3 * sample(s, e, a, Q, c) +
                          sample(s, e, b, Q, c) + 8,
                      4);
}

// 4x: eighths rounding, `trunc` selects the truncating division of the s32 groups.
int64_t eighths(int64_t x, bool trunc)
{
    // The two forms part when x + 4 is negative and no multiple of 8. For x = -13 the sum is -9:
    // the C++ division gives -1, the floor gives -2.
    return trunc ? (x + 4) / 8 : floorShift(x + 4, 3);
}

// Horizontal 4x pass over source row r. Two columns at either end repeat the border sample; the
// rest blend neighbours with weights in eighths, 7:1, 5:3, 3:5 and 1:7 as j runs from 0 to 3.
int64_t refHorz4(Image& s, Elem e, int X, int r, int c, bool trunc)
{
    const int W = s.img.width;
    if (X < 2) {
        return sample(s, e, 0, r, c);
    }
    if (X >= 4 * W - 2) {
        return sample(s, e, W - 1, r, c);
    }
    // Column 9 gives k = 1, j = 3, that is (1 * s[1] + 7 * s[2]) in eighths. The largest inner
    // column, 4W - 3, gives k = W - 2, so k + 1 is still a valid column.
    const int k = (X - 2) / 4, j = (X - 2) % 4;
    return eighths((7 - 2 * j) * sample(s, e, k, r, c) + (2 * j + 1) * sample(s, e, k + 1, r, c), trunc);
}

// Two-pass 4x of the 8- and 16-bit kernels and, with `s32Trunc`, of the s32 instance (whose
// edge rows keep the floor).
int64_t refUp4(Image& s, Elem e, int X, int Y, int c, bool s32Trunc)
{
    // The vertical blend works on horizontal values that are already rounded, so rounding happens
    // twice. The first two and last two rows come from one source row with the floor, whatever
    // s32Trunc says. With H = 1 these ranges cover all four rows and no vertical blend occurs.
    const int H = s.img.height;
    if (Y < 2 || Y >= 4 * H - 2) {
        return refHorz4(s, e, X, Y < 2 ? 0 : H - 1, c, false);
    }
    const int g = (Y - 2) / 4, j = (Y - 2) % 4;
    return eighths((7 - 2 * j) * refHorz4(s, e, X, g, c, s32Trunc) + (2 * j + 1) * refHorz4(s, e, X, g + 1, c, s32Trunc),
                   s32Trunc);
}

// Names the formula a case is expected to follow. Up4 and Up4S32 differ in how inner rows round
// below zero; EdgeRows4 is for sources of a single row.
enum class Ref { Generic, Copy, Down2, Down4Trunc, Down4Round, Up2Cascade, Up2Exact, Up4, Up4S32, EdgeRows4 };

// The target size is used by Generic alone, since the others imply their ratio. EdgeRows4 reads
// source row 0 for any y, so it fits only cases with a source height of 1.
int64_t reference(Ref ref, Image& s, Elem e, int dw, int dh, int x, int y, int c)
{
    switch (ref) {
    case Ref::Generic: return refGeneric(s, e, dw, dh, x, y, c);
    case Ref::Copy: return sample(s, e, x, y, c);
    case Ref::Down2: return refDown2(s, e, x, y, c);
    case Ref::Down4Trunc: return refDown4(s, e, x, y, c, 0);
    case Ref::Down4Round: return refDown4(s, e, x, y, c, 2);
    case Ref::Up2Cascade: return refUp2Cascade(s, e, x, y, c);
    case Ref::Up2Exact: return refUp2Exact(s, e, x, y, c);
    case Ref::Up4: return refUp4(s, e, x, y, c, false);
    case Ref::Up4S32: return refUp4(s, e, x, y, c, true);
    case Ref::EdgeRows4: return refHorz4(s, e, x, 0, c, false);
    }
    return 0;
}

// Both ends are inclusive, as the distribution in fillRandom expects, so the extreme values of a
// type can occur in the random sources.
std::pair<int64_t, int64_t> range(Elem e)
{
    switch (e) {
    case Elem::U8: return {0, 255};
    case Elem::S16: return {-32768, 32767};
    case Elem::U16: return {0, 65535};
    case Elem::S32: return {INT32_MIN, INT32_MAX};
    case Elem::U32: return {0, UINT32_MAX};
    }
    return {0, 0};
}

// Samples are drawn row by row from the generator passed in, so an equal seed and an equal size
// give equal data.
void fill(Image& im, Elem e, std::mt19937& rng)
{
    const auto [lo, hi] = range(e);
    switch (e) {
    case Elem::U8: im.fillRandom<uint8_t>(rng, lo, hi); break;
    case Elem::S16: im.fillRandom<int16_t>(rng, lo, hi); break;
    case Elem::U16: im.fillRandom<uint16_t>(rng, lo, hi); break;
    case Elem::S32: im.fillRandom<int32_t>(rng, lo, hi); break;
    case Elem::U32: im.fillRandom<uint32_t>(rng, lo, hi); break;
    }
}

int64_t stored(Image& d, Elem e, int x, int y, int c)
{
    return sample(d, e, x, y, c);
}

// Wraps a reference value to the element type as stored (the low bits).
int64_t asElem(Elem e, int64_t v)
{
    // The value is converted the same way as `sample` widens a stored element, so equal bits
    // compare equal as int64: -1 becomes 4294967295 for U32 and stays -1 for S32.
    switch (e) {
    case Elem::U8: return static_cast<uint8_t>(v);
    case Elem::S16: return static_cast<int16_t>(v);
    case Elem::U16: return static_cast<uint16_t>(v);
    case Elem::S32: return static_cast<int32_t>(v);
    case Elem::U32: return static_cast<uint32_t>(v);
    }
    return v;
}

// One size pair with the formula its output must match. Format, channel count and width matter as
// much as the ratio: 32 x 16 -> 8 x 4 truncates with format 9 but is generic with format 17, and
// doubling a one-channel U8 row uses the cascade at width 8 but not at width 7.
struct PathCase {
    const char* name;
    Elem elem;
    uint32_t format;
    int ch;
    int sw, sh, dw, dh;
    Ref ref;
};

// The name becomes part of the test name, so the table entries have to be unique and free of
// spaces, which the names used for traces in the other tables need not be.
std::string caseName(const testing::TestParamInfo<PathCase>& info)
{
    return info.param.name;
}

// Which path each size pair takes, shown by the values it produces.
const PathCase kPaths[] = {
    {"U8Copy", Elem::U8, 9, 1, 20, 10, 20, 10, Ref::Copy},
    {"U8C4Copy", Elem::U8, 7, 4, 9, 5, 9, 5, Ref::Copy},
    {"Nv21PlaneCopy", Elem::U8, 18, 1, 20, 10, 20, 10, Ref::Copy},
    {"U8Down2W16", Elem::U8, 9, 1, 16, 8, 8, 4, Ref::Down2},
    {"U8Down2W14", Elem::U8, 9, 1, 14, 8, 7, 4, Ref::Generic},
    {"U8Down4W16Truncates", Elem::U8, 9, 1, 32, 16, 8, 4, Ref::Down4Trunc},
    {"U8Down4W12Generic", Elem::U8, 9, 1, 12, 16, 3, 4, Ref::Generic},
    {"Nv12PlaneDown4Generic", Elem::U8, 17, 1, 32, 16, 8, 4, Ref::Generic},
    {"Nv21PlaneDown2Generic", Elem::U8, 18, 1, 32, 16, 16, 8, Ref::Generic},
    {"U8C3Down4Generic", Elem::U8, 1, 3, 32, 16, 8, 4, Ref::Generic},
    // Reductions by 2 or more in height take the source rows first.
    {"U8C3ReduceGeneric", Elem::U8, 1, 3, 50, 37, 17, 17, Ref::Generic},
    // Rows wide enough that the pass across runs in pieces, the last one short.
    {"U8C3ReduceWideGeneric", Elem::U8, 1, 3, 500, 40, 230, 19, Ref::Generic},
    {"U8ReduceWideGeneric", Elem::U8, 9, 1, 500, 40, 230, 19, Ref::Generic},
    {"U8Up2W8", Elem::U8, 9, 1, 8, 5, 16, 10, Ref::Up2Cascade},
    {"U8Up2W7", Elem::U8, 9, 1, 7, 5, 14, 10, Ref::Generic},
    {"Nv12PlaneUp2Generic", Elem::U8, 17, 1, 8, 6, 16, 12, Ref::Generic},
    {"U8C3Up2Generic", Elem::U8, 2, 3, 8, 5, 16, 10, Ref::Generic},
    {"U8Up4", Elem::U8, 9, 1, 9, 4, 36, 16, Ref::Up4},
    {"U8C4Up4Generic", Elem::U8, 7, 4, 8, 2, 32, 8, Ref::Generic},
    {"U8C4Up4OneRowEdgeRows", Elem::U8, 7, 4, 8, 1, 32, 4, Ref::EdgeRows4},
    {"U8Generic", Elem::U8, 9, 1, 23, 17, 10, 29, Ref::Generic},
    {"U8C3Generic", Elem::U8, 1, 3, 13, 11, 29, 7, Ref::Generic},
    {"S16Down2", Elem::S16, 22, 1, 16, 6, 8, 3, Ref::Down2},
    {"S16Down4Rounds", Elem::S16, 22, 1, 32, 8, 8, 2, Ref::Down4Round},
    {"S16Up2Generic", Elem::S16, 22, 1, 8, 4, 16, 8, Ref::Generic},
    {"S16Up4", Elem::S16, 22, 1, 8, 3, 32, 12, Ref::Up4},
    {"S16Generic", Elem::S16, 22, 1, 19, 9, 7, 20, Ref::Generic},
    {"U16Down2", Elem::U16, 24, 1, 16, 6, 8, 3, Ref::Down2},
    {"U16Down4Rounds", Elem::U16, 24, 1, 32, 8, 8, 2, Ref::Down4Round},
    {"U16Up2Cascade", Elem::U16, 24, 1, 8, 4, 16, 8, Ref::Up2Cascade},
    {"U16Up4", Elem::U16, 24, 1, 10, 3, 40, 12, Ref::Up4},
    {"U16LumaUp2Generic", Elem::U16, 8194, 1, 8, 4, 16, 8, Ref::Generic},
    {"U16LumaUp4Generic", Elem::U16, 8193, 1, 8, 2, 32, 8, Ref::Generic},
    {"U16LumaDown2", Elem::U16, 8194, 1, 16, 6, 8, 3, Ref::Down2},
    {"U16C4Down2", Elem::U16, 52, 4, 16, 6, 8, 3, Ref::Down2},
    {"U16C4Down4Rounds", Elem::U16, 53, 4, 16, 8, 4, 2, Ref::Down4Round},
    {"U16C4Up2Exact", Elem::U16, 16387, 4, 8, 4, 16, 8, Ref::Up2Exact},
    {"U16C4Up4Generic", Elem::U16, 52, 4, 8, 3, 32, 12, Ref::Generic},
    {"U16C4Up4OneRowEdgeRows", Elem::U16, 52, 4, 8, 1, 32, 4, Ref::EdgeRows4},
    {"U16C3Up2Generic", Elem::U16, 54, 3, 8, 4, 16, 8, Ref::Generic},
    {"U16C3Down2Generic", Elem::U16, 55, 3, 16, 4, 8, 2, Ref::Generic},
    {"S32Down2", Elem::S32, 21, 1, 16, 6, 8, 3, Ref::Down2},
    {"S32C3Down2", Elem::S32, 38, 3, 16, 6, 8, 3, Ref::Down2},
    {"S32C4Down4Truncates", Elem::S32, 39, 4, 16, 8, 4, 2, Ref::Down4Trunc},
    {"S32Up2", Elem::S32, 21, 1, 8, 4, 16, 8, Ref::Up2Cascade},
    {"S32C3Up2", Elem::S32, 38, 3, 9, 3, 18, 6, Ref::Up2Cascade},
    {"S32C4Up4", Elem::S32, 39, 4, 8, 3, 32, 12, Ref::Up4S32},
    {"S32Up4", Elem::S32, 21, 1, 8, 2, 32, 8, Ref::Up4S32},
    {"S32Generic", Elem::S32, 38, 3, 11, 7, 5, 16, Ref::Generic},
    // Four 32-bit channels: rows of two fresh source rows whose second the next row does not read
    // blend in its pass (every row at 2.8x, some at 5/3), the others keep it; enlarged rows reuse
    // both.
    {"S32C4ReduceGeneric", Elem::S32, 39, 4, 50, 37, 18, 13, Ref::Generic},
    {"S32C4FiveThirdsGeneric", Elem::S32, 39, 4, 24, 20, 18, 12, Ref::Generic},
    {"S32C4Up3Generic", Elem::S32, 39, 4, 7, 5, 19, 14, Ref::Generic},
    {"U32Down2", Elem::U32, 23, 1, 16, 4, 8, 2, Ref::Down2},
    {"U32Down4Truncates", Elem::U32, 23, 1, 16, 8, 4, 2, Ref::Down4Trunc},
    {"U32Up2", Elem::U32, 23, 1, 8, 4, 16, 8, Ref::Up2Cascade},
    {"U32Up4", Elem::U32, 23, 1, 8, 3, 32, 12, Ref::Up4},
    {"U32Generic", Elem::U32, 23, 1, 12, 9, 17, 5, Ref::Generic},
    {"U32C4FiveThirdsGeneric", Elem::U32, 39, 4, 24, 20, 18, 12, Ref::Generic},
};

class ResizePath : public testing::TestWithParam<PathCase> {
protected:
    // Resizes random data over the given bands and compares every pixel with the reference.
    void check(const std::vector<std::pair<int, int>>& bands)
    {
        const PathCase& p = GetParam();
        // The fixed seed gives the whole-image test and the band test the same source, so when
        // both pass, bands and whole image have produced the same pixels.
        std::mt19937 rng(1234);
        Image src(p.format, p.sw, p.sh, elemSize(p.elem), p.ch);
        fill(src, p.elem, rng);
        Image dst(p.format, p.dw, p.dh, elemSize(p.elem), p.ch);
        // The bands write into one destination, and the pixels are compared only after the last of
        // them. A band may leave some of its own rows to its neighbour: a U8 2x band [0, 8) writes
        // rows 0 to 6, and row 7 comes from [8, 16).
        for (const auto& [r0, r1] : bands) {
            ASSERT_EQ(0, callEntry(p.elem, &src.img, &dst.img, r0, r1, p.ch)) << "band " << r0 << ".." << r1;
        }
        for (int y = 0; y < p.dh; ++y) {
            for (int x = 0; x < p.dw; ++x) {
                for (int c = 0; c < p.ch; ++c) {
                    // Expected values are computed from the source for this very pixel, so a
                    // mismatch names the exact position and does not depend on neighbouring
                    // results.
                    ASSERT_EQ(asElem(p.elem, reference(p.ref, src, p.elem, p.dw, p.dh, x, y, c)),
                              stored(dst, p.elem, x, y, c))
                        << "x " << x << " y " << y << " c " << c;
                }
            }
        }
        EXPECT_TRUE(dst.paddingUntouched());
    }
};

TEST_P(ResizePath, WholeImageMatchesItsPath)
{
    check({{0, GetParam().dh}});
}

TEST_P(ResizePath, BandsAtMultiplesOf8GiveTheWholeImage)
{
    // Starts are multiples of 8 because some paths round a band start down to a multiple of 2 or
    // 4; other starts could leave gaps or overlaps. A height of 20 is split into [0, 8), [8, 16)
    // and [16, 20).
    const int dh = GetParam().dh;
    std::vector<std::pair<int, int>> bands;
    for (int r = 0; r < dh; r += 8) {
        bands.emplace_back(r, r + 8 < dh ? r + 8 : dh);
    }
    // Run them in reverse so that no band relies on another one having run first.
    std::vector<std::pair<int, int>> reversed(bands.rbegin(), bands.rend());
    check(reversed);
}

// Both tests above run once for each table entry.
INSTANTIATE_TEST_SUITE_P(Template, ResizePath, testing::ValuesIn(kPaths), caseName);

// The first run without tables: the exact kernels serve their combinations (0), the others
// decline with 4 and leave the work to the retry with tables.
struct ContextCase {
    const char* name;
    Elem elem;
    uint32_t format;
    int ch;
    int sw, sh, dw, dh;
    // tables says whether a context made without force must own a table block. firstRun is the
    // return value expected from running that context: 0 or 4 without tables, and 0 in the cases
    // that have them.
    bool tables;
    int firstRun;
};

// The strides ss and ds are passed in bytes. The null pool makes the context come from the heap. A
// non-zero force asks for the tables even where an exact kernel is expected.
qelResizeContext* createContext(Elem e, int sw, int sh, int ss, int dw, int dh, int ds, uint32_t f, int ch,
                                int force)
{
    switch (e) {
    case Elem::U8: return qelCreateResizeContextU8(nullptr, sw, sh, ss, dw, dh, ds, f, ch, force);
    case Elem::S16: return qelCreateResizeContextS16(nullptr, sw, sh, ss, dw, dh, ds, f, ch, force);
    case Elem::U16: return qelCreateResizeContextU16(nullptr, sw, sh, ss, dw, dh, ds, f, ch, force);
    case Elem::S32: return qelCreateResizeContextS32(nullptr, sw, sh, ss, dw, dh, ds, f, ch, force);
    case Elem::U32: return qelCreateResizeContextU32(nullptr, sw, sh, ss, dw, dh, ds, f, ch, force);
    }
    return nullptr;
}

// The two pointers have different origins: the source is passed from its row 0, the destination
// from the first row of the band. Passing destination row 0 with r0 > 0 would shift the output.
int runContext(Elem e, qelResizeContext* ctx, Image& s, Image& d, int r0, int r1)
{
    switch (e) {
    case Elem::U8: return qelRunResizeContextU8(ctx, s.row<uint8_t>(0), d.row<uint8_t>(r0), r0, r1);
    case Elem::S16: return qelRunResizeContextS16(ctx, s.row<int16_t>(0), d.row<int16_t>(r0), r0, r1);
    case Elem::U16: return qelRunResizeContextU16(ctx, s.row<uint16_t>(0), d.row<uint16_t>(r0), r0, r1);
    case Elem::S32: return qelRunResizeContextS32(ctx, s.row<int32_t>(0), d.row<int32_t>(r0), r0, r1);
    case Elem::U32: return qelRunResizeContextU32(ctx, s.row<uint32_t>(0), d.row<uint32_t>(r0), r0, r1);
    }
    return -1;
}

TEST(ResizeContext, TablesOnlyWhereNoKernelIsExpected)
{
    const ContextCase cases[] = {
        {"u8 equal", Elem::U8, 9, 1, 16, 8, 16, 8, false, 0},
        {"u8 2x down w16", Elem::U8, 9, 1, 16, 8, 8, 4, false, 0},
        {"u8 2x down w14", Elem::U8, 9, 1, 14, 8, 7, 4, true, 0},
        {"u8 2x up w8", Elem::U8, 9, 1, 8, 4, 16, 8, false, 0},
        {"u8 2x up w7", Elem::U8, 9, 1, 7, 4, 14, 8, true, 0},
        {"nv12 plane 2x down", Elem::U8, 17, 1, 32, 16, 16, 8, true, 0},
        {"nv21 plane 4x up", Elem::U8, 18, 1, 8, 4, 32, 16, true, 0},
        {"u8c3 2x down", Elem::U8, 1, 3, 32, 16, 16, 8, false, 4},
        {"u8c4 4x down", Elem::U8, 7, 4, 32, 16, 8, 4, false, 4},
        {"u8c3 2x up", Elem::U8, 2, 3, 8, 4, 16, 8, false, 4},
        {"u8c4 4x up two rows", Elem::U8, 6, 4, 8, 2, 32, 8, false, 4},
        {"u8c4 4x up one row", Elem::U8, 6, 4, 8, 1, 32, 4, false, 0},
        {"s16 2x up", Elem::S16, 22, 1, 8, 4, 16, 8, false, 4},
        {"u16 luma 2x up", Elem::U16, 8193, 1, 8, 4, 16, 8, false, 4},
        {"u16c3 2x down", Elem::U16, 54, 3, 16, 4, 8, 2, false, 4},
        {"u16c4 2x up", Elem::U16, 52, 4, 8, 4, 16, 8, false, 0},
        {"u16c4 4x up", Elem::U16, 53, 4, 8, 4, 32, 16, false, 4},
        {"u16 luma 4x up one row", Elem::U16, 8194, 1, 8, 1, 32, 4, false, 0},
        {"s32c3 2x up", Elem::S32, 38, 3, 8, 4, 16, 8, false, 0},
        {"s32c4 4x down", Elem::S32, 39, 4, 16, 8, 4, 2, false, 0},
        {"u32 4x up", Elem::U32, 23, 1, 8, 4, 32, 16, false, 0},
        {"u32 generic", Elem::U32, 23, 1, 9, 4, 5, 16, true, 0},
    };
    // The images keep their sentinel content, because this test looks at table creation and return
    // codes, not at pixels.
    for (const ContextCase& c : cases) {
        SCOPED_TRACE(c.name);
        Image src(c.format, c.sw, c.sh, elemSize(c.elem), c.ch);
        Image dst(c.format, c.dw, c.dh, elemSize(c.elem), c.ch);
        qelResizeContext* ctx = createContext(c.elem, c.sw, c.sh, src.img.stride[0], c.dw, c.dh, dst.img.stride[0],
                                              c.format, c.ch, 0);
        ASSERT_NE(nullptr, ctx);
        EXPECT_EQ(c.tables, ctx->tableBlock != nullptr);
        // The context keeps the source stride in elements: 8 pixels of 3 x s32 have a stride of 96
        // + 36 + 16 = 148 bytes, stored as 37.
        EXPECT_EQ(src.img.stride[0] / elemSize(c.elem), ctx->srcStride);
        // A 4 here is not a failure of the test but the expected refusal of a context without
        // tables.
        EXPECT_EQ(c.firstRun, runContext(c.elem, ctx, src, dst, 0, c.dh));
        qelReleaseResizeContext(ctx);

        // Second attempt with force set, as a caller would do after a 4. The first context is
        // released before its pointer is overwritten, since each created context has to be
        // released once.
        ctx = createContext(c.elem, c.sw, c.sh, src.img.stride[0], c.dw, c.dh, dst.img.stride[0], c.format, c.ch, 1);
        ASSERT_NE(nullptr, ctx);
        EXPECT_NE(nullptr, ctx->tableBlock);
        // This has to be checked before the run, while the context is still in the state in which
        // it was created.
        EXPECT_EQ(0xFFFF, ctx->cachedY0);
        EXPECT_EQ(0, runContext(c.elem, ctx, src, dst, 0, c.dh));
        qelReleaseResizeContext(ctx);
    }
}

TEST(ResizeContext, RunRefusesNullPlanes)
{
    Image src(9, 20, 10, 1, 1), dst(9, 11, 7, 1, 1);
    // The size 20 x 10 -> 11 x 7 is no exact ratio, so the run belongs to the generic path. One
    // context serves both calls, which shows that a refused run leaves it usable for another call
    // and for release.
    qelResizeContext* ctx = qelCreateResizeContextU8(nullptr, 20, 10, 20, 11, 7, 11, 9, 1, 0);
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ(3, qelRunResizeContextU8(ctx, nullptr, dst.row<uint8_t>(0), 0, 7));
    EXPECT_EQ(3, qelRunResizeContextU8(ctx, src.row<uint8_t>(0), nullptr, 0, 7));
    qelReleaseResizeContext(ctx);
}

TEST(ResizeContext, FailedAllocationsAreLoggedAndReleased)
{
    // A pool too small for the column table, then one too small for the row buffers.
    for (int poolSize : {1024, 2048}) {
        SCOPED_TRACE(poolSize);
        qelMemPool* pool = qelMemPoolCreate(poolSize, "MEM_MGR", 4);
        ASSERT_NE(nullptr, pool);
        // The capture has to exist before the create call, since the messages are logged while it
        // fails.
        testsupport::LogCapture logs;
        // With three 16-bit values per destination column, 1000 columns need 6000 bytes and cannot
        // fit in 1024. For 100 columns the table takes 600 bytes and fits in 2048, but one row of
        // 100 x 4 s32 values takes 1600 more and does not.
        const int dstWidth = poolSize == 1024 ? 1000 : 100;
        EXPECT_EQ(nullptr, qelCreateResizeContextS32(pool, 37, 20, 37 * 16, dstWidth, 9, dstWidth * 16, 39, 4, 0));
        EXPECT_TRUE(logs.contains("src/qelBase/qel_resizeTemplate "));
        EXPECT_TRUE(logs.contains(" ptr="));
        // A failed creation returns no context to release, so whatever it had taken from the pool
        // must have been given back by then.
        EXPECT_EQ(0, pool->lUsed);
        qelMemPoolDestroy(pool);
    }
}

TEST(ResizeContext, ContextFromPoolIsReturnedToIt)
{
    qelMemPool* pool = qelMemPoolCreate(1 << 20, "MEM_MGR", 4);
    ASSERT_NE(nullptr, pool);
    qelResizeContext* ctx = qelCreateResizeContextU16(pool, 100, 50, 200, 37, 21, 74, 24, 4, 0);
    ASSERT_NE(nullptr, ctx);
    EXPECT_EQ(pool, ctx->pool);
    // A non-zero count proves that the memory came from the pool, which gives the check for 0
    // after the release its meaning. The pool is destroyed last, as the context lives in it.
    EXPECT_GT(pool->lUsed, 0);
    qelReleaseResizeContext(ctx);
    EXPECT_EQ(0, pool->lUsed);
    qelMemPoolDestroy(pool);
}

// 32-bit rows start at an offset chosen from the destination: a band of a streamed plane (more
// than 8 MiB) written at every offset in a line, with the context from the heap and from a pool,
// gives the reference and writes nothing past either row buffer.
TEST(ResizeContext, ThirtyTwoBitRowsAtEveryDestinationOffset)
{
    // Even with one channel the plane measures 131 * 4 * 20000 = 10480000 bytes, above 8 MiB. Just
    // nine rows are allocated, because the run gets a pointer to row r0 and not to the start of
    // the plane.
    constexpr int sw = 173, sh = 40, dw = 131, dh = 20000, r0 = 10003, rows = 9;
    qelMemPool* pool = qelMemPoolCreate(1 << 20, "MEM_MGR", 4);
    ASSERT_NE(nullptr, pool);
    // Sized for four 4-byte channels. The aligned start lies at most 64 bytes in and the offset
    // adds at most 60, so 124 bytes are used of the 128 extra.
    std::vector<uint8_t> band(64 + rows * dw * 16 + 64);
    // Moves on to the next 64-byte boundary. If the buffer is already aligned this skips a full 64
    // bytes, which the size above allows for.
    uint8_t* line = band.data() + (64 - reinterpret_cast<uintptr_t>(band.data()) % 64);
    std::mt19937 rng(5);
    for (Elem e : {Elem::S32, Elem::U32}) {
        for (int ch : {1, 3, 4}) {
            const uint32_t format = e == Elem::U32 ? 23 : ch == 1 ? 21 : ch == 3 ? 38 : 39;
            Image src(format, sw, sh, 4, ch);
            fill(src, e, rng);
            // Destination rows follow one another without padding. An overrun in one row would
            // thus spoil the next row's samples rather than land in spare bytes.
            const int ss = src.img.stride[0], ds = dw * ch * 4;
            // The cast gives both list elements the type qelMemPool*; a bare nullptr next to pool
            // would leave the list without a common type to deduce.
            for (qelMemPool* from : {static_cast<qelMemPool*>(nullptr), pool}) {
                for (int offset = 0; offset < 64; offset += 4) {
                    SCOPED_TRACE(testing::Message() << (e == Elem::U32 ? "u32" : "s32") << " ch " << ch
                                                    << (from ? " pool" : " heap") << " offset " << offset);
                    testsupport::LogCapture logs;
                    // Without this reset, values left by the previous run could hide samples that
                    // the current one failed to write.
                    std::fill(band.begin(), band.end(), kSentinel);
                    uint8_t* out = line + offset;
                    // Declared outside the branches because the context types of entry differ by
                    // element, while the result is checked once below.
                    int r = -1;
                    if (e == Elem::U32) {
                        qelResizeContext* ctx = qelCreateResizeContextU32(from, sw, sh, ss, dw, dh, ds, format, ch, 0);
                        ASSERT_NE(nullptr, ctx);
                        r = qelRunResizeContextU32(ctx, src.row<uint32_t>(0), reinterpret_cast<uint32_t*>(out), r0,
                                                   r0 + rows);
                        qelReleaseResizeContext(ctx);
                    } else {
                        qelResizeContext* ctx = qelCreateResizeContextS32(from, sw, sh, ss, dw, dh, ds, format, ch, 0);
                        ASSERT_NE(nullptr, ctx);
                        r = qelRunResizeContextS32(ctx, src.row<int32_t>(0), reinterpret_cast<int32_t*>(out), r0,
                                                   r0 + rows);
                        qelReleaseResizeContext(ctx);
                    }
                    ASSERT_EQ(0, r);
                    // The release has already happened inside the lifetime of the capture, so
                    // messages about the row buffers are seen whether they are logged during the
                    // run or on release.
                    EXPECT_FALSE(logs.contains("out of head bounds") || logs.contains("out of tail bounds"));
                    for (int y = 0; y < rows; ++y) {
                        for (int i = 0; i < dw * ch; ++i) {
                            uint32_t bits;
                            // Copying the bits avoids reading the byte buffer through another
                            // type. For S32 the detour over int32_t then restores the sign before
                            // widening.
                            std::memcpy(&bits, out + static_cast<long>(y) * ds + 4L * i, 4);
                            const int64_t v = e == Elem::U32 ? int64_t{bits} : int64_t{static_cast<int32_t>(bits)};
                            // The sample index is split into pixel i / ch and channel i % ch, and
                            // the row is given to the reference in plane coordinates, r0 + y,
                            // although the buffer starts at r0.
                            ASSERT_EQ(asElem(e, refGeneric(src, e, dw, dh, i / ch, r0 + y, i % ch)), v)
                                << "row " << y << " sample " << i;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(0, pool->lUsed);
    qelMemPoolDestroy(pool);
}

// ---- rows each band writes ----

struct BandCase {
    const char* name;
    Elem elem;
    uint32_t format;
    int ch;
    int sw, sh, dw, dh;
    int r0, r1;
    // Exact set of destination rows that may differ from the sentinel after the call for the
    // half-open band [r0, r1).
    std::set<int> written;
};

// Half-open like the bands: span(1, 5) holds 1, 2, 3 and 4, and a >= b gives the empty set.
std::set<int> span(int a, int b)
{
    std::set<int> s;
    for (int i = a; i < b; ++i) {
        s.insert(i);
    }
    return s;
}

TEST(ResizeBands, ShiftedKernelsWriteTheirRows)
{
    // The shifts follow from the row groups that share two source rows. At 2x, rows 2g + 1 and 2g
    // + 2 lie between source rows g and g + 1, so a band moves up by one. At 4x, rows 4g + 2 to 4g
    // + 5 do, so it moves down by two: [4, 8) becomes rows 6 to 9. The border rows go to the first
    // and last band.
    const BandCase cases[] = {
        // 8-bit one channel 2x up: [r0 - 1, r1 - 1), from 0 for the first band, plus the last row.
        {"u8 2x [0,8)", Elem::U8, 9, 1, 8, 8, 16, 16, 0, 8, span(0, 7)},
        {"u8 2x [2,6)", Elem::U8, 9, 1, 8, 8, 16, 16, 2, 6, span(1, 5)},
        {"u8 2x [3,7) works on [2,6)", Elem::U8, 9, 1, 8, 8, 16, 16, 3, 7, span(1, 5)},
        {"u8 2x [8,16)", Elem::U8, 9, 1, 8, 8, 16, 16, 8, 16, span(7, 16)},
        {"u8 2x [0,16)", Elem::U8, 9, 1, 8, 8, 16, 16, 0, 16, span(0, 16)},
        {"u8 2x [4,5) empty", Elem::U8, 9, 1, 8, 8, 16, 16, 4, 5, {}},
        // 8-bit one channel 4x up: [r0 + 2, r1 + 2), plus rows 0 and 1 for the first band.
        {"u8 4x [4,8)", Elem::U8, 9, 1, 8, 4, 32, 16, 4, 8, span(6, 10)},
        {"u8 4x [5,11) works on [4,8)", Elem::U8, 9, 1, 8, 4, 32, 16, 5, 11, span(6, 10)},
        {"u8 4x [0,8)", Elem::U8, 9, 1, 8, 4, 32, 16, 0, 8, span(0, 10)},
        {"u8 4x [8,16)", Elem::U8, 9, 1, 8, 4, 32, 16, 8, 16, span(10, 16)},
        {"u8 4x [5,7) empty", Elem::U8, 9, 1, 8, 4, 32, 16, 5, 7, {}},
        // 32-bit enlargements shift the same way.
        {"s32c3 2x [4,8)", Elem::S32, 38, 3, 8, 8, 16, 16, 4, 8, span(3, 7)},
        {"u32 2x [8,16)", Elem::U32, 23, 1, 8, 8, 16, 16, 8, 16, span(7, 16)},
        {"s32 4x [8,12)", Elem::S32, 21, 1, 8, 4, 32, 16, 8, 12, span(10, 14)},
        {"u32c1 4x [0,4)", Elem::U32, 23, 1, 8, 4, 32, 16, 0, 4, span(0, 6)},
        {"s32c4 4x [12,16)", Elem::S32, 39, 4, 8, 4, 32, 16, 12, 16, span(14, 16)},
        // Everything else writes exactly its (rounded) band.
        {"u16 2x [3,7)", Elem::U16, 24, 1, 8, 8, 16, 16, 3, 7, span(2, 6)},
        {"u16c4 2x [6,10)", Elem::U16, 52, 4, 8, 8, 16, 16, 6, 10, span(6, 10)},
        {"s16 4x [5,11)", Elem::S16, 22, 1, 8, 4, 32, 16, 5, 11, span(4, 8)},
        {"u8c3 2x generic [3,7)", Elem::U8, 1, 3, 8, 8, 16, 16, 3, 7, span(2, 6)},
        {"u8 2x down [3,5)", Elem::U8, 9, 1, 32, 16, 16, 8, 3, 5, span(3, 5)},
        {"u8 generic [3,5)", Elem::U8, 9, 1, 30, 16, 16, 8, 3, 5, span(3, 5)},
        {"nv12 plane 2x up [3,7)", Elem::U8, 17, 1, 8, 8, 16, 16, 3, 7, span(2, 6)},
    };
    std::mt19937 rng(99);
    for (const BandCase& c : cases) {
        SCOPED_TRACE(c.name);
        Image src(c.format, c.sw, c.sh, elemSize(c.elem), c.ch);
        // Random data makes a written row that consists of sentinel bytes alone practically
        // impossible.
        fill(src, c.elem, rng);
        Image dst(c.format, c.dw, c.dh, elemSize(c.elem), c.ch);
        ASSERT_EQ(0, callEntry(c.elem, &src.img, &dst.img, c.r0, c.r1, c.ch));
        std::set<int> written;
        for (int y = 0; y < c.dh; ++y) {
            if (!dst.rowUntouched(y)) {
                written.insert(y);
            }
        }
        // Comparing sets finds rows that were left out as well as rows written outside the
        // expected range.
        EXPECT_EQ(c.written, written);
    }
}

// ---- rounding ----

Image constantRows(Elem e, uint32_t f, int w, int h, int64_t top, int64_t bottom)
{
    Image im(f, w, h, elemSize(e), 1);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The split is at h / 2 rounded down: a height of 2 gives one row of each value, and
            // an odd height gives the extra row to the bottom value.
            const int64_t v = y < h / 2 ? top : bottom;
            switch (e) {
            case Elem::S16: im.row<int16_t>(y)[x] = static_cast<int16_t>(v); break;
            case Elem::S32: im.row<int32_t>(y)[x] = static_cast<int32_t>(v); break;
            case Elem::U32: im.row<uint32_t>(y)[x] = static_cast<uint32_t>(v); break;
            case Elem::U16: im.row<uint16_t>(y)[x] = static_cast<uint16_t>(v); break;
            case Elem::U8: im.row<uint8_t>(y)[x] = static_cast<uint8_t>(v); break;
            }
        }
    }
    return im;
}

TEST(ResizeRounding, GenericBlendHalves)
{
    // Two source rows resized to three: the middle row sits exactly halfway (weight 128).
    struct Case {
        const char* name;
        Elem e;
        uint32_t f;
        int64_t top, bottom, middle;
    };
    const Case cases[] = {
        {"s16 -0.5 goes to -1", Elem::S16, 22, -1, 0, -1},
        {"s16 +0.5 goes to +1", Elem::S16, 22, 1, 0, 1},
        {"s16 -32768 stays", Elem::S16, 22, -32768, -32768, -32768},
        {"u8 half goes up", Elem::U8, 9, 1, 0, 1},
        {"u16 half goes up", Elem::U16, 24, 65535, 65534, 65535},
        {"s32 -0.5 goes to 0", Elem::S32, 21, -1, 0, 0},
        {"s32 +0.5 goes to 1", Elem::S32, 21, 1, 0, 1},
        {"s32 minimum stays", Elem::S32, 21, INT32_MIN, INT32_MIN, INT32_MIN},
        {"u32 all ones stay", Elem::U32, 23, 0xFFFFFFFFLL, 0xFFFFFFFFLL, 0xFFFFFFFFLL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The width stays at 6, so the horizontal weights are 0 and only the blend between the two
        // rows can round.
        Image src = constantRows(c.e, c.f, 6, 2, c.top, c.bottom);
        Image dst(c.f, 6, 3, elemSize(c.e), 1);
        ASSERT_EQ(0, callEntry(c.e, &src.img, &dst.img, 0, 3, 1));
        for (int x = 0; x < 6; ++x) {
            EXPECT_EQ(asElem(c.e, c.middle), sample(dst, c.e, x, 1, 0)) << x;
            // Destination row 0 lies above the centre of the first source row, so both of its
            // neighbours clamp to row 0 and the top value must come back unchanged.
            EXPECT_EQ(asElem(c.e, c.top), sample(dst, c.e, x, 0, 0)) << x;
        }
    }
}

TEST(ResizeRounding, U32AllOnesThroughEveryRatio)
{
    // The sizes cover halving, quartering, doubling, 4x and a ratio without an exact kernel. With
    // all bits set, the sum of four samples exceeds 32 bits, so an intermediate that is too narrow
    // would show as a wrong pixel.
    const int sizes[][4] = {{16, 8, 8, 4}, {16, 8, 4, 2}, {8, 4, 16, 8}, {8, 4, 32, 16}, {9, 7, 20, 3}};
    for (const auto& s : sizes) {
        Image src = constantRows(Elem::U32, 23, s[0], s[1], 0xFFFFFFFFLL, 0xFFFFFFFFLL);
        Image dst(23, s[2], s[3], 4, 1);
        ASSERT_EQ(0, qelResizeBilinearU32(&src.img, &dst.img, 0, s[3], 1));
        for (int y = 0; y < s[3]; ++y) {
            for (int x = 0; x < s[2]; ++x) {
                ASSERT_EQ(0xFFFFFFFFu, dst.at<uint32_t>(x, y)) << s[0] << "->" << s[2] << " at " << x << "," << y;
            }
        }
    }
}

// A 4 x 4 block (or 2 x 2 for 2x) of the given samples, reduced to one pixel.
int64_t reduceBlock(Elem e, uint32_t f, int factor, const std::vector<int64_t>& block)
{
    // 16 source columns are needed for the kernels: the block repeats along the row.
    const int w = 16, h = factor;
    Image src(f, w, h, elemSize(e), 1);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The block is stored row by row, so it has 4 values for factor 2 and 16 for factor 4;
            // the modulo repeats it along the row.
            const int64_t v = block[static_cast<size_t>(y * factor + x % factor)];
            switch (e) {
            case Elem::U8: src.row<uint8_t>(y)[x] = static_cast<uint8_t>(v); break;
            case Elem::S16: src.row<int16_t>(y)[x] = static_cast<int16_t>(v); break;
            case Elem::U16: src.row<uint16_t>(y)[x] = static_cast<uint16_t>(v); break;
            case Elem::S32: src.row<int32_t>(y)[x] = static_cast<int32_t>(v); break;
            case Elem::U32: src.row<uint32_t>(y)[x] = static_cast<uint32_t>(v); break;
            }
        }
    }
    Image dst(f, w / factor, 1, elemSize(e), 1);
    // An EXPECT is used because the fatal ASSERT forms cannot stand in a function that returns a
    // value.
    EXPECT_EQ(0, callEntry(e, &src.img, &dst.img, 0, 1, 1));
    // All output pixels are equal since the block repeats; pixel 1 is read, which also needs the
    // step to the second block to be right.
    return sample(dst, e, 1, 0, 0);
}

TEST(ResizeRounding, ReductionKernels)
{
    const std::vector<int64_t> neg = {-1, -2, -2, -2};
    const std::vector<int64_t> pos = {1, 2, 2, 2};
    // Central 2 x 2 of 1, 2, 2, 2; the outer twelve samples must not matter.
    const std::vector<int64_t> centre = {90, 7, 3, 200, 50, 1, 2, 11, 0, 2, 2, 99, 13, 17, 255, 6};
    const std::vector<int64_t> negCentre = {90, 7, 3, 200, 50, -1, -2, 11, 0, -2, -2, 99, 13, 17, 255, 6};
    // The sum is -7, plus 2 gives -5, and the floor of -5 / 4 is -2; truncation toward zero would
    // give -1.
    EXPECT_EQ(-2, reduceBlock(Elem::S16, 22, 2, neg));
    EXPECT_EQ(2, reduceBlock(Elem::U16, 24, 2, pos));
    EXPECT_EQ(2, reduceBlock(Elem::U8, 9, 2, pos));
    EXPECT_EQ(-2, reduceBlock(Elem::S32, 21, 2, neg));
    EXPECT_EQ(2, reduceBlock(Elem::U32, 23, 2, pos));
    // For factor 4 the central samples are entries 5, 6, 9 and 10 of the block. They sum to 7: 7
    // >> 2 = 1 without a rounding term and 9 >> 2 = 2 with one.
    EXPECT_EQ(1, reduceBlock(Elem::U8, 9, 4, centre));   // truncated
    EXPECT_EQ(2, reduceBlock(Elem::U16, 24, 4, centre)); // rounded
    EXPECT_EQ(-2, reduceBlock(Elem::S16, 22, 4, negCentre));
    EXPECT_EQ(1, reduceBlock(Elem::S32, 21, 4, centre)); // truncated
    EXPECT_EQ(1, reduceBlock(Elem::U32, 23, 4, centre));
    EXPECT_EQ(-2, reduceBlock(Elem::S32, 21, 4, negCentre)); // floor of -7 / 4
}

TEST(ResizeRounding, S32FourTimesEighths)
{
    // Two constant source rows a = -1 and b = -6, enlarged 4x. The row groups round by
    // q(x) = (x + 4) / 8 truncated toward zero; the floor would give other values.
    // Edge columns blend the raw samples: row 2: q(7a + b) = q(-13) = -9 / 8 -> -1;
    // row 3: q(5a + 3b) = q(-23) = -19 / 8 -> -2 (floor -3).
    // Inner columns blend the horizontal values H(a) = q(-8) = 0 and H(b) = q(-48) = -5:
    // row 2: q(-5) = 0, row 3: q(-15) = -1 (floor: H = -1, -6 and row 2 = floor(-9 / 8) = -2).
    Image src(21, 8, 2, 4, 1);
    // Constant rows make the horizontal neighbours equal, so the values across depend on nothing
    // but how q rounds 8a and 8b.
    for (int x = 0; x < 8; ++x) {
        src.row<int32_t>(0)[x] = -1;
        src.row<int32_t>(1)[x] = -6;
    }
    Image dst(21, 32, 8, 4, 1);
    ASSERT_EQ(0, qelResizeBilinearS32(&src.img, &dst.img, 0, 8, 1));
    EXPECT_EQ(-1, dst.at<int32_t>(0, 2));
    EXPECT_EQ(-1, dst.at<int32_t>(1, 2));
    EXPECT_EQ(-2, dst.at<int32_t>(31, 3));
    EXPECT_EQ(0, dst.at<int32_t>(10, 2));
    EXPECT_EQ(-1, dst.at<int32_t>(10, 3));

    // Edge rows of the one source row 0, -1, -2, ...: inner columns take the floor.
    // Column 4k + 2 + j: k = 0, j = 0: (0 - 1 + 4) / 8 -> 0; k = 1, j = 3: (-1 - 14 + 4) = -11 -> -2.
    Image one(21, 8, 1, 4, 1);
    for (int x = 0; x < 8; ++x) {
        one.row<int32_t>(0)[x] = -x;
    }
    Image up(21, 32, 4, 4, 1);
    ASSERT_EQ(0, qelResizeBilinearS32(&one.img, &up.img, 0, 4, 1));
    // A source of one row has no pair of rows to blend, so all four output rows are edge rows and
    // must be identical.
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(0, up.at<int32_t>(2, y));
        EXPECT_EQ(-2, up.at<int32_t>(9, y));
        EXPECT_EQ(0, up.at<int32_t>(1, y)); // corners repeat the first and last pixel
        EXPECT_EQ(-7, up.at<int32_t>(30, y));
        EXPECT_EQ(-7, up.at<int32_t>(31, y));
    }
}

TEST(ResizeRounding, TwoTimesCascadeAgainstExactWeights)
{
    // Neighbouring samples 0 and 1 with equal rows: the cascade gives 1, 1, the four-channel
    // kernel's exact weights give 0, 1.
    Image g(24, 8, 2, 2, 1), c4(52, 8, 2, 2, 4);
    // Equal rows take the vertical step out of play: blending a value with itself returns it in
    // both kernels.
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 8; ++x) {
            g.row<uint16_t>(y)[x] = x == 1 ? 1 : 0;
            for (int c = 0; c < 4; ++c) {
                c4.row<uint16_t>(y)[x * 4 + c] = x == 1 ? 1 : 0;
            }
        }
    }
    Image gd(24, 16, 4, 2, 1), c4d(52, 16, 4, 2, 4);
    ASSERT_EQ(0, qelResizeBilinearU16(&g.img, &gd.img, 0, 4, 1));
    ASSERT_EQ(0, qelResizeBilinearU16(&c4.img, &c4d.img, 0, 4, 4));
    // Cascade at column 1: avg(0, 1) = 1, then avg(0, 1) = 1, although the true value is 0.25.
    // Column 2 gives avg(1, 1) = 1.
    EXPECT_EQ(1, gd.at<uint16_t>(1, 1));
    EXPECT_EQ(1, gd.at<uint16_t>(2, 1));
    for (int c = 0; c < 4; ++c) {
        // With exact weights column 1 is (3 + 1 + 8) >> 4 = 0 and column 2 is (9 + 3 + 8) >> 4 =
        // 1, the same in all four channels.
        EXPECT_EQ(0, c4d.at<uint16_t>(1, 1, c));
        EXPECT_EQ(1, c4d.at<uint16_t>(2, 1, c));
    }
}

// ---- entries: failures and limits ----

TEST(ResizeEntry, NullPlaneGives3)
{
    Image src(9, 20, 10, 1, 1), dst(9, 11, 7, 1, 1);
    // Copies of the ZImage share the pixel buffers of the originals; only the copy loses its plane
    // pointer, so src and dst stay usable for the other calls.
    ZImage noDst = dst.img;
    noDst.data[0] = nullptr;
    ZImage noSrc = src.img;
    noSrc.data[0] = nullptr;
    EXPECT_EQ(3, qelResizeBilinearGrayU8(&src.img, &noDst, 0, 7));
    EXPECT_EQ(3, qelResizeBilinearGrayU8(&noSrc, &dst.img, 0, 7));
    EXPECT_EQ(3, qelResizeBilinearGrayU16(&noSrc, &dst.img, 0, 7));
    // The images hold 1-byte samples but also go to the 16- and 32-bit entries. This relies on the
    // null plane ending the call before a row is touched.
    EXPECT_EQ(3, qelResizeBilinearS32(&src.img, &noDst, 0, 7, 1));
    EXPECT_TRUE(dst.rowUntouched(0));
}

TEST(ResizeEntry, WrappersFixTheChannelCount)
{
    std::mt19937 rng(5);
    Image src(2, 13, 9, 1, 3);
    fill(src, Elem::U8, rng);
    Image a(2, 6, 20, 1, 3), b(2, 6, 20, 1, 3);
    ASSERT_EQ(0, qelResizeBilinearU8C3(&src.img, &a.img, 0, 20));
    ASSERT_EQ(0, qelResizeBilinearU8(&src.img, &b.img, 0, 20, 3));
    // Whole buffers are compared, padding included. This works because a and b have the same
    // stride and start out filled with the same sentinel.
    EXPECT_EQ(a.buf, b.buf);

    Image s16(22, 13, 9, 2, 1);
    fill(s16, Elem::S16, rng);
    Image c(22, 6, 20, 2, 1), d(22, 6, 20, 2, 1);
    ASSERT_EQ(0, qelResizeBilinearGrayS16(&s16.img, &c.img, 0, 20));
    ASSERT_EQ(0, qelResizeBilinearS16(&s16.img, &d.img, 0, 20, 1));
    EXPECT_EQ(c.buf, d.buf);
}

TEST(ResizeEntry, WideFourChannelReductionAddressesEveryBlock)
{
    // 20000 pixels of 4 x s32: blocks beyond the 16384th source pixel come from their own samples.
    const int w = 20000;
    Image src(39, w, 4, 4, 4);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < 4; ++c) {
                // The value is constant within a 4-pixel block and differs between blocks, so
                // averaging cannot alter it and a block read from a wrong position is noticed.
                // Source pixels 19996 to 19999 hold 19996 + c, which is what destination pixel
                // 4999 must show.
                src.row<int32_t>(y)[x * 4 + c] = x / 4 * 4 + c;
            }
        }
    }
    Image dst(39, w / 4, 1, 4, 4);
    ASSERT_EQ(0, qelResizeBilinearS32(&src.img, &dst.img, 0, 1, 4));
    for (int x = 0; x < w / 4; ++x) {
        for (int c = 0; c < 4; ++c) {
            ASSERT_EQ(4 * x + c, dst.at<int32_t>(x, 0, c)) << x;
        }
    }
}

TEST(ResizeEntry, EnlargementEdgesRepeatTheBorderRowsAndColumns)
{
    // Rows above source row 0 (and columns left of column 0) depend on it alone.
    std::mt19937 rng(8);
    const Elem elems[] = {Elem::U8, Elem::U16, Elem::S16, Elem::S32};
    // Runs parallel to elems: entry i is the format used with element type i.
    const uint32_t formats[] = {9, 24, 22, 21};
    for (int i = 0; i < 4; ++i) {
        // 9 x 5 becomes 36 x 20, so the 4x geometry applies: rows 0, 1 and columns 0, 1 repeat the
        // first sample, rows 18, 19 and columns 34, 35 the last.
        Image src(formats[i], 9, 5, elemSize(elems[i]), 1);
        fill(src, elems[i], rng);
        Image dst(formats[i], 36, 20, elemSize(elems[i]), 1);
        ASSERT_EQ(0, callEntry(elems[i], &src.img, &dst.img, 0, 20, 1));
        for (int y : {0, 1}) {
            EXPECT_EQ(sample(src, elems[i], 0, 0, 0), sample(dst, elems[i], 0, y, 0));
            EXPECT_EQ(sample(src, elems[i], 8, 0, 0), sample(dst, elems[i], 35, y, 0));
        }
        for (int y : {18, 19}) {
            EXPECT_EQ(sample(src, elems[i], 0, 4, 0), sample(dst, elems[i], 1, y, 0));
        }
    }
}

// ---- column table ----

TEST(ResizeTable, LinearColumns)
{
    // 4 -> 8: s = 0.5. Column 0: p = 0.25, f = -0.25: x0 = x1 = 0. Column 3: p = 1.75, f = 1.25:
    // x0 = 1, x1 = 2, weight 64. Column 7: p = 3.75: x1 clamped to 3.
    uint16_t* t = qelBuildLinearResizeTable(nullptr, 4, 8);
    ASSERT_NE(nullptr, t);
    // The table is one allocation of three runs, each as long as the destination: weights, left
    // indices, right indices. The caller owns it and frees it with qelMemFree.
    const uint16_t* wt = t;
    const uint16_t* x0 = t + 8;
    const uint16_t* x1 = t + 16;
    // The weight of column 0 is not checked: both indices are 0, so it cannot influence a pixel.
    EXPECT_EQ(0, x0[0]);
    EXPECT_EQ(0, x1[0]);
    EXPECT_EQ(1, x0[3]);
    EXPECT_EQ(2, x1[3]);
    EXPECT_EQ(64, wt[3]);
    EXPECT_EQ(192, wt[4]); // p = 2.25, f = 1.75
    EXPECT_EQ(3, x0[7]);
    EXPECT_EQ(3, x1[7]);
    qelMemFree(t);

    // 3 -> 2: s = 1.5. Column 0: p = 0.75, f = 0.25 -> 0, 1, weight 64. Column 1: p = 2.25,
    // f = 1.75 -> 1, 2 (clamped), weight 192.
    t = qelBuildLinearResizeTable(nullptr, 3, 2);
    ASSERT_NE(nullptr, t);
    // With two destination columns the runs start at 0, 2 and 4: weights in t[0] and t[1], left
    // indices in t[2] and t[3], right indices in t[4] and t[5].
    EXPECT_EQ(64, t[0]);
    EXPECT_EQ(192, t[1]);
    EXPECT_EQ(0, t[2]);
    EXPECT_EQ(1, t[3]);
    EXPECT_EQ(1, t[4]);
    EXPECT_EQ(2, t[5]);
    qelMemFree(t);
}

// ---- nearest neighbour ----

TEST(ResizeNearest, HalfwayTakesTheRightColumnAndTheLowerRow)
{
    // 2 -> 1 in both directions: the position is exactly between the two samples.
    Image src(9, 2, 2, 1, 1), dst(9, 1, 1, 1, 1);
    const uint8_t v[2][2] = {{10, 20}, {30, 40}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 2; ++x) {
            src.row<uint8_t>(y)[x] = v[y][x];
        }
    }
    // p = 2 * 0.5 = 1 and f = 0.5 in both directions, so the weight is exactly 128 and the tie
    // goes to index 1 twice, which selects 40.
    ASSERT_EQ(0, qelResizeNearestRowsU8(&src.img, &dst.img, 0, 1));
    EXPECT_EQ(40, dst.at<uint8_t>(0, 0));
}

TEST(ResizeNearest, RowsAgainstTheNearestSample)
{
    std::mt19937 rng(3);
    struct Case {
        int sw, sh, dw, dh;
    };
    const Case cases[] = {{20, 10, 20, 10}, {13, 7, 40, 23}, {40, 23, 13, 7}, {5, 9, 6, 3}};
    for (const Case& c : cases) {
        Image src(24, c.sw, c.sh, 2, 1);
        fill(src, Elem::U16, rng);
        Image dst(24, c.dw, c.dh, 2, 1);
        ASSERT_EQ(0, qelResizeNearestRowsU16(&src.img, &dst.img, 0, c.dh));
        Image src8(9, c.sw, c.sh, 1, 1);
        fill(src8, Elem::U8, rng);
        Image dst8(9, c.dw, c.dh, 1, 1);
        // The 8-bit run starts at row 1, so row 0 must keep the sentinel and the other rows must
        // still follow their position in the whole image.
        ASSERT_EQ(0, qelResizeNearestRowsU8(&src8.img, &dst8.img, 1, c.dh));
        EXPECT_TRUE(dst8.rowUntouched(0));
        for (int y = 0; y < c.dh; ++y) {
            const Pos py = linearPos(y, c.sh, c.dh);
            // Nearest choice from the linear geometry: a weight below 128 keeps i0, while 128 and
            // more takes i1. At the borders both indices coincide, so the choice is free there.
            const int sy = py.w < 128 ? py.i0 : py.i1;
            for (int x = 0; x < c.dw; ++x) {
                const Pos px = linearPos(x, c.sw, c.dw);
                const int sx = px.w < 128 ? px.i0 : px.i1;
                ASSERT_EQ(src.at<uint16_t>(sx, sy), dst.at<uint16_t>(x, y)) << x << "," << y;
                if (y > 0) {
                    ASSERT_EQ(src8.at<uint8_t>(sx, sy), dst8.at<uint8_t>(x, y)) << x << "," << y;
                }
            }
        }
    }
}

// Whole-number reductions across (the rows then skip the column tables), widths whose columns
// do not step evenly and an enlargement, 8-bit and 4-byte units, against the model; bytes past
// the width stay as they were.
TEST(ResizeNearest, WholeNumberStepsAgainstTheNearestSample)
{
    std::mt19937 rng(5);
    struct Case {
        int sw, sh, dw, dh;
    };
    // For a whole factor n the chosen column is n * x + n / 2 in integer arithmetic: factor 2 has
    // f = 2x + 0.5 and takes 2x + 1, factor 3 has f = 3x + 1 exactly, factor 4 has f = 4x + 1.5
    // and takes 4x + 2. 271 -> 67, 4000 -> 1440 and 9 -> 2 have no constant step.
    const Case cases[] = {{2 * 67, 9, 67, 5},    {3 * 61, 6, 61, 6}, {4000, 12, 1000, 3}, {8 * 129, 8, 129, 2},
                          {4 * 67 + 3, 8, 67, 2}, {4000, 6, 1440, 5}, {7, 3, 1, 2},       {9, 2, 2, 2},
                          {61, 5, 97, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.dw) + "x" +
                     std::to_string(c.dh));
        Image src8(9, c.sw, c.sh, 1, 1), dst8(9, c.dw, c.dh, 1, 1);
        // The element size of 4, not the format number, sizes these buffers for the 4-byte entry.
        Image src32(22, c.sw, c.sh, 4, 1), dst32(22, c.dw, c.dh, 4, 1);
        fill(src8, Elem::U8, rng);
        fill(src32, Elem::U32, rng);
        ASSERT_EQ(0, qelResizeNearestRowsU8(&src8.img, &dst8.img, 0, c.dh));
        ASSERT_EQ(0, qelResizeNearestRowsU32(&src32.img, &dst32.img, 0, c.dh));
        for (int y = 0; y < c.dh; ++y) {
            const Pos py = linearPos(y, c.sh, c.dh);
            const int sy = py.w < 128 ? py.i0 : py.i1;
            for (int x = 0; x < c.dw; ++x) {
                const Pos px = linearPos(x, c.sw, c.dw);
                const int sx = px.w < 128 ? px.i0 : px.i1;
                ASSERT_EQ(src8.at<uint8_t>(sx, sy), dst8.at<uint8_t>(x, y)) << x << "," << y;
                ASSERT_EQ(src32.at<uint32_t>(sx, sy), dst32.at<uint32_t>(x, y)) << x << "," << y;
            }
            // Looks at the first byte behind the last pixel, the one a row copy running too far
            // would hit first.
            ASSERT_EQ(kSentinel, dst8.row<uint8_t>(y)[c.dw]);
            // The row pointer advances in 4-byte samples and is then read as bytes, because the
            // sentinel is a single byte value.
            ASSERT_EQ(kSentinel, reinterpret_cast<uint8_t*>(dst32.row<uint32_t>(y) + c.dw)[0]);
        }
    }
}

TEST(ResizeNearest, EmptyBandAndNullPlanes)
{
    Image src(22, 8, 8, 2, 1), dst(22, 4, 4, 2, 1);
    EXPECT_EQ(0, qelResizeNearestRowsS16(&src.img, &dst.img, 3, 3));
    // An end before the start counts as an empty band as well: the result is 0 and no row is
    // written.
    EXPECT_EQ(0, qelResizeNearestRowsS16(&src.img, &dst.img, 3, 1));
    for (int y = 0; y < 4; ++y) {
        EXPECT_TRUE(dst.rowUntouched(y));
    }
    // The copy has a null plane and serves once as destination and once as source; both must give
    // 3.
    ZImage none = dst.img;
    none.data[0] = nullptr;
    EXPECT_EQ(3, qelResizeNearestRowsS16(&src.img, &none, 0, 4));
    EXPECT_EQ(3, qelResizeNearestRowsU32(&none, &dst.img, 0, 4));
}

} // namespace
