// Work planes of one variational refinement and the image terms of its energy: the second image
// warped by the current flow, the average of the first and the warped second image, their
// temporal difference, and the first and second central differences, each also split red/black.
#include <algorithm>
#include <cmath>

#include "dis/variational_refinement.h"
#include "nocturnix/nocturnix_status.h"
#include "threading/core_task_pool.h"

namespace {

// Values computed one at a time are capped from above; the four-at-a-time ones are not.
constexpr float kDifferenceCap = 134217728.0f; // 2^27

// Only the upper side is limited: a large negative difference passes unchanged, and so does a NaN,
// because std::min returns its first argument when the comparison is false.
float capped(float v) { return std::min(v, kDifferenceCap); }

bool isFloat1(const zorp::Mat& m) { return m.type() == zorp::MAT_32F; }

// Sizes a checkerboard pair for an h x w plane. Each colour holds about half of a row, so c is w /
// 2 rounded up, and both planes get two extra rows and columns. For w = 5, c is 3: even rows hold
// 3 red and 2 black, odd rows 2 red and 3 black. For an even w all four counts are equal.
void createPair(qelMemPool* pool, RedBlackPlanes& p, int h, int w)
{
    const int c = static_cast<int>(std::ceil(static_cast<double>(w) * 0.5));
    p.redPlane.create(pool, h + 2, c + 2, zorp::MAT_32F);
    p.blackPlane.create(pool, h + 2, c + 2, zorp::MAT_32F);
    p.evenRowRedCount = c;
    p.oddRowRedCount = c - (w % 2);
    p.evenRowBlackCount = c - (w % 2);
    p.oddRowBlackCount = c;
}

// createPair reports nothing itself; a failed allocation shows up here as an empty plane.
bool pairMade(const RedBlackPlanes& p) { return !p.redPlane.empty() && !p.blackPlane.empty(); }

// dst(i, j) = src(i, j + 1) - src(i, j - 1), the edge column repeated.
void horizontalDifference(const zorp::Mat& src, zorp::Mat& dst)
{
    // The difference is not halved: the row 1, 3, 6 gives 2, 5, 3, where the inner column spans
    // two steps and each edge column one.
    const int W = src.cols;
    const bool grouped = isFloat1(src) && W >= 6;
    for (int i = 0; i < src.rows; ++i) {
        const float* s = src.ptr<float>(i);
        float* d = dst.ptr<float>(i);
        // Must come before the edge formulas, which would read s[1] past a one-column row.
        if (W == 1) {
            d[0] = 0.0f; // the repeated edge on both sides
            continue;
        }
        d[0] = capped(s[1] - s[0]);
        d[W - 1] = capped(s[W - 1] - s[W - 2]);
        // Splits the inner columns into an uncapped and a capped run. With W = 10, columns 1 to 5
        // are stored as they are and 6 to 8 go through capped(). Below 6 columns the first loop is
        // empty and every inner column is capped.
        const int groupedEnd = grouped ? W - 4 : 1;
        for (int j = 1; j < groupedEnd; ++j) {
            d[j] = s[j + 1] - s[j - 1];
        }
        for (int j = groupedEnd; j <= W - 2; ++j) {
            d[j] = capped(s[j + 1] - s[j - 1]);
        }
    }
}

// dst(i, j) = src(i + 1, j) - src(i - 1, j), the edge row repeated.
void verticalDifference(const zorp::Mat& src, zorp::Mat& dst)
{
    const int H = src.rows;
    const int W = src.cols;
    // The last three columns are capped here, so W = 8 leaves columns 0 to 4 uncapped; rows
    // narrower than 4 are capped throughout.
    const int groupedEnd = (isFloat1(src) && W >= 4) ? W - 3 : 0;
    for (int i = 0; i < H; ++i) {
        // Clamping the row index repeats the edge row, and with H = 1 both pointers meet on row 0
        // and give 0. The source must not share memory with dst, since row i is read again as the
        // upper neighbour of row i + 1.
        const float* up = src.ptr<float>(std::max(i - 1, 0));
        const float* down = src.ptr<float>(std::min(i + 1, H - 1));
        float* d = dst.ptr<float>(i);
        for (int j = 0; j < groupedEnd; ++j) {
            d[j] = down[j] - up[j];
        }
        for (int j = groupedEnd; j < W; ++j) {
            d[j] = capped(down[j] - up[j]);
        }
    }
}

// Both differences need a float source and a float destination of its size. A single row or
// column has the difference 0 across it (the edge repeated), so no plane is left unwritten.
bool differenceFits(const zorp::Mat& src, const zorp::Mat& dst)
{
    return !src.empty() && !dst.empty() && isFloat1(src) && isFloat1(dst) &&
           dst.rows == src.rows && dst.cols == src.cols;
}

} // namespace

// Takes the 8-bit image first and the float image second, the reverse of subtractOp. Types and
// sizes are not checked, so the caller's argument lists must keep that order.
void zorpVariationalRefinementImpl::averageOp(void* a, void* b, void* dst)
{
    const zorp::Mat& i0 = *static_cast<const zorp::Mat*>(a);
    const zorp::Mat& warped = *static_cast<const zorp::Mat*>(b);
    zorp::Mat& out = *static_cast<zorp::Mat*>(dst);
    for (int i = 0; i < i0.rows; ++i) {
        const uint8_t* p = i0.ptr<uint8_t>(i);
        const float* q = warped.ptr<float>(i);
        float* o = out.ptr<float>(i);
        for (int j = 0; j < i0.cols; ++j) {
            o[j] = (q[j] + static_cast<float>(p[j])) * 0.5f;
        }
    }
}

// Computes float minus 8-bit, so with the warped image as a and the first image as b a pixel that
// got brighter is positive: 110 against 100 gives 10. On a mismatch of type or size it returns
// with dst untouched.
void zorpVariationalRefinementImpl::subtractOp(void* a, void* b, void* dst)
{
    const zorp::Mat& fa = *static_cast<const zorp::Mat*>(a);
    const zorp::Mat& ub = *static_cast<const zorp::Mat*>(b);
    zorp::Mat& out = *static_cast<zorp::Mat*>(dst);
    if (fa.type() != zorp::MAT_32F || ub.type() != zorp::MAT_8U || out.type() != zorp::MAT_32F || fa.empty() ||
        fa.rows != ub.rows || fa.cols != ub.cols || fa.rows != out.rows || fa.cols != out.cols) {
        return;
    }
    for (int i = 0; i < fa.rows; ++i) {
        const float* p = fa.ptr<float>(i);
        const uint8_t* q = ub.ptr<uint8_t>(i);
        float* o = out.ptr<float>(i);
        for (int j = 0; j < fa.cols; ++j) {
            o[j] = p[j] - static_cast<float>(q[j]);
        }
    }
}

void zorpVariationalRefinementImpl::gradHorizAndSplitOp(void* src, void* dst, void* split)
{
    const zorp::Mat& s = *static_cast<const zorp::Mat*>(src);
    zorp::Mat& d = *static_cast<zorp::Mat*>(dst);
    if (differenceFits(s, d)) {
        horizontalDifference(s, d);
    }
    // The split takes d as its input, so it has to follow the difference within the same
    // operation.
    splitRedBlackSerial(*static_cast<RedBlackPlanes*>(split), d);
}

void zorpVariationalRefinementImpl::gradVertAndSplitOp(void* src, void* dst, void* split)
{
    const zorp::Mat& s = *static_cast<const zorp::Mat*>(src);
    zorp::Mat& d = *static_cast<zorp::Mat*>(dst);
    if (differenceFits(s, d)) {
        verticalDifference(s, d);
    }
    splitRedBlackSerial(*static_cast<RedBlackPlanes*>(split), d);
}

int zorpVariationalRefinementImpl::prepareRefinementBuffers(const zorp::Mat& I0, const zorp::Mat& I1,
                                                             const zorp::Mat& u, const zorp::Mat& v)
{
    const int h = I0.rows;
    const int w = I0.cols;
    // The order matters: the loops below address this list by index, 0 to 11 for the solver planes
    // and 12 to 19 for the split gradients. A new entry needs those bounds changed too.
    RedBlackPlanes* pairs[] = {&coefUU,   &coefUV,   &coefVV,   &rhsU,     &rhsV,     &smoothWeight, &flowOutU,
                               &flowOutV, &flowIncU, &flowIncV, &flowInU,  &flowInV,  &gradXRb,      &gradYRb,
                               &gradTRb,  &gradXXRb, &gradXYRb, &gradYYRb, &gradXTRb, &gradYTRb};
    zorp::Mat* planes[] = {&gradX, &gradY, &gradT, &gradXX, &gradXY, &gradYY, &gradXT, &gradYT};
    for (int k = 0; k < 12; ++k) {
        createPair(memPool, *pairs[k], h, w);
    }
    for (zorp::Mat* p : planes) {
        p->create(memPool, h, w, zorp::MAT_32F);
    }
    for (int k = 12; k < 20; ++k) {
        createPair(memPool, *pairs[k], h, w);
    }
    warpMapX.create(memPool, h, w, zorp::MAT_32F);
    warpMapY.create(memPool, h, w, zorp::MAT_32F);
    zorp::Mat i1Float(memPool, h, w, zorp::MAT_32F);
    zorp::Mat warped(memPool, h, w, zorp::MAT_32F);

    // Every later step needs every plane: a plane that cannot be had ends the preparation.
    bool made = !warpMapX.empty() && !warpMapY.empty() && !i1Float.empty() && !warped.empty();
    for (RedBlackPlanes* p : pairs) {
        made = made && pairMade(*p);
    }
    for (zorp::Mat* p : planes) {
        made = made && !p->empty();
    }
    if (!made) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }

    // The conversion finishes before the warp starts because all warp tasks share i1Float. I1 is
    // read as 8-bit over the size of I0, so it must be at least that large.
    for (int i = 0; i < h; ++i) {
        const uint8_t* s = I1.ptr<uint8_t>(i);
        float* d = i1Float.ptr<float>(i);
        for (int j = 0; j < w; ++j) {
            d[j] = static_cast<float>(s[j]);
        }
    }

    int ret = NOCTURNIX_OK;
    if (taskPool == nullptr) {
        warpByFlow(warped, i1Float, u, v, 0, h);
        smoothWeight.redPlane.setTo(0.0);
        smoothWeight.blackPlane.setTo(0.0);
    } else {
        const int n = taskPool->threadCount();
        ret = runTaskFanOut(taskPool, n, [&](int t) {
            // Neighbouring bands share their boundary value, so rows are neither skipped nor done
            // twice: h = 10 and n = 4 give 0-2, 2-5, 5-7 and 7-10, end excluded. With more threads
            // than rows some bands are empty.
            warpByFlow(warped, i1Float, u, v, t * h / n, (t + 1) * h / n);
            // The two clears go to the first and the last task; with a single thread, that task
            // does both.
            if (t == 0) {
                smoothWeight.redPlane.setTo(0.0);
            }
            if (t == n - 1) {
                smoothWeight.blackPlane.setTo(0.0);
            }
            return NOCTURNIX_OK;
        });
        if (ret != NOCTURNIX_OK) {
            return ret;
        }
    }

    zorp::Mat average(memPool, h, w, zorp::MAT_32F);
    if (average.empty()) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    // The operation lists carry non-const void pointers, which a const I0 cannot supply; both
    // operations that receive this header only read it.
    zorp::Mat i0Header = I0;
    using Self = zorpVariationalRefinementImpl;
    // Each list: task 0 runs operations [0, split), task n - 1 the rest.
    auto runList = [&](const std::vector<RefinementOp>& ops, const std::vector<void*>& a,
                       const std::vector<void*>& b, const std::vector<void*>& c, int split, int count) {
        // Without a pool the operations run in list order on the calling thread. With one, the two
        // halves may run at the same time, so no operation may need a result from the other half
        // of its list.
        if (taskPool == nullptr) {
            runOpList(this, ops, a, b, c, 0, count);
            return static_cast<int>(NOCTURNIX_OK);
        }
        return fanOutFirstAndLast(taskPool, [&](bool first, bool last) {
            if (first) {
                runOpList(this, ops, a, b, c, 0, split);
            }
            if (last) {
                runOpList(this, ops, a, b, c, split, count);
            }
            return static_cast<int>(NOCTURNIX_OK);
        });
    };

    // Entry k of each list belongs to operation k. Both operations need the finished warp, and
    // their outputs feed the lists below.
    ret = runList({&Self::averageOp, &Self::subtractOp}, {&i0Header, &warped}, {&warped, &i0Header},
                  {&average, &gradT}, 1, 2);
    if (ret != NOCTURNIX_OK) {
        return ret;
    }
    (void)splitRedBlack(gradTRb, gradT);
    // The split at 2 puts the differences of the average in one half and those of gradT in the
    // other.
    ret = runList({&Self::gradHorizAndSplitOp, &Self::gradVertAndSplitOp, &Self::gradHorizAndSplitOp,
                   &Self::gradVertAndSplitOp},
                  {&average, &average, &gradT, &gradT}, {&gradX, &gradY, &gradXT, &gradYT},
                  {&gradXRb, &gradYRb, &gradXTRb, &gradYTRb}, 2, 4);
    if (ret != NOCTURNIX_OK) {
        return ret;
    }
    // A separate list because it reads gradX and gradY, which the previous one writes. The mixed
    // term is the vertical difference of gradX. For a row 0, 1, 2, 3, gradX is 1, 2, 2, 1 and
    // gradXX is 1, 1, -1, -1, so the repeated edge also shows in the second differences.
    return runList({&Self::gradHorizAndSplitOp, &Self::gradVertAndSplitOp, &Self::gradVertAndSplitOp},
                   {&gradX, &gradX, &gradY}, {&gradXX, &gradXY, &gradYY}, {&gradXXRb, &gradXYRb, &gradYYRb}, 2, 3);
}
