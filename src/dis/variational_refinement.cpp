/*
 * Converts float planes to and from the red-black layout and keeps its borders filled, so that
 * neighbour reads across the image edge find a copy of the edge pixel. Splitting fills the real
 * elements and side borders row by row, then copies the border rows, which need the finished first
 * and last rows. After the real elements change, refreshRedBlackBorders rebuilds the borders from
 * them. A separate helper runs slices of an operation list on the refinement object.
 */
#include "dis/variational_refinement.h"

#include <algorithm>
#include <cstring>

#include "dis/qelDisRedBlackRows.h"
#include "nocturnix/nocturnix_status.h"
#include "threading/core_task_pool.h"

// While taskPool stays null, splitRedBlack does its work on the calling thread.
zorpVariationalRefinementImpl::zorpVariationalRefinementImpl()
    : outerIterations(5),
      sorSweeps(5),
      sorOmega(1.6f),
      smoothAlpha(20.0f),
      brightDelta(5.0f),
      gradGamma(10.0f),
      normZeta(0.1f),
      penaltyEpsilon(0.001f),
      maskEnabled(0), // no mask until the owner sets one
      taskPool(nullptr),
      memPool(nullptr)
{
}

namespace {

bool isFloatPlane(const zorp::Mat& m) { return m.type() == zorp::MAT_32F && !m.empty(); }

// Planes of h + 2 rows and L columns, both float.
bool planesFit(const RedBlackPlanes& p, int h, int length)
{
    return isFloatPlane(p.redPlane) && isFloatPlane(p.blackPlane) && p.redPlane.rows == h + 2 &&
           p.blackPlane.rows == h + 2 && p.redPlane.cols == length && p.blackPlane.cols == length;
}

// Integer division rounds the half width up: w = 4 gives 4 columns and w = 5 gives 5, two of them
// for the borders.
int paddedLength(int w) { return (w + 1) / 2 + 2; }

// The planes fit a source plane of h x w float elements.
bool splitFits(const RedBlackPlanes& dst, const zorp::Mat& src)
{
    return isFloatPlane(src) && src.channels() == 1 && planesFit(dst, src.rows, paddedLength(src.cols));
}

using SplitPairs = decltype(&dis::splitPairsRow);

// Source row r into padded row r + 1 of both colours, borders included.
void splitRow(SplitPairs split, const float* s, int w, int r, float* red, float* black, int length)
{
    float* first = (r % 2 == 0) ? red : black; // the colour that holds column 0
    float* second = (r % 2 == 0) ? black : red;
    red[0] = s[0];
    black[0] = s[0];
    split(s, w / 2, first + 1, second + 1);
    // For w = 5 the split fills indices 1 and 2, and column 4 belongs at index 3 of one colour.
    // Index 3 of the other colour is its right border and needs the same value, so both are
    // written without testing the row's parity.
    if (w % 2 == 1) {
        // The last pixel: last element of the colour that holds it, right border of the other.
        red[(w + 1) / 2] = s[w - 1];
        black[(w + 1) / 2] = s[w - 1];
    }
    red[length - 1] = s[w - 1];
    black[length - 1] = s[w - 1];
}

void splitRows(RedBlackPlanes& dst, const zorp::Mat& src, int begin, int end)
{
    const int length = dst.redPlane.cols;
    const SplitPairs split = dis::pickSplitPairsRow().get();
    for (int r = begin; r < end; ++r) {
        splitRow(split, src.ptr<float>(r), src.cols, r, dst.redPlane.ptr<float>(r + 1),
                 dst.blackPlane.ptr<float>(r + 1), length);
    }
}

// Border rows of both colours: each copies the other colour's first or last real row.
void copyBorderRows(RedBlackPlanes& p)
{
    // The pixel above or below an element has the other colour, so an edge element's outside
    // neighbour is looked up in the other plane. Copying across colours makes that lookup return
    // the element itself. Sources are rows 1 and h, destinations rows 0 and h + 1, so no copy
    // overwrites another's source, even for h = 1.
    const int h = p.redPlane.rows - 2;
    const size_t bytes = static_cast<size_t>(p.redPlane.cols) * sizeof(float);
    std::memcpy(p.redPlane.ptr<float>(h + 1), p.blackPlane.ptr<float>(h), bytes);
    std::memcpy(p.blackPlane.ptr<float>(h + 1), p.redPlane.ptr<float>(h), bytes);
    std::memcpy(p.redPlane.ptr<float>(0), p.blackPlane.ptr<float>(1), bytes);
    std::memcpy(p.blackPlane.ptr<float>(0), p.redPlane.ptr<float>(1), bytes);
}

} // namespace

void splitRedBlackSerial(RedBlackPlanes& dst, const zorp::Mat& src)
{
    // Planes of the wrong size or type are left untouched, and the caller gets no signal.
    if (!splitFits(dst, src)) {
        return;
    }
    splitRows(dst, src, 0, src.rows);
    copyBorderRows(dst);
}

int zorpVariationalRefinementImpl::splitRedBlack(RedBlackPlanes& dst, const zorp::Mat& src)
{
    if (!splitFits(dst, src)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (taskPool == nullptr) {
        splitRedBlackSerial(dst, src);
        return NOCTURNIX_OK;
    }
    // Each task writes its own band of padded rows; the border rows follow once all are done.
    const int ret = fanOutRowBands(taskPool, src.rows, [&dst, &src](int begin, int end) {
        splitRows(dst, src, begin, end);
        return NOCTURNIX_OK;
    });
    // After a failed fan-out the border rows are not updated, and the real rows may be only partly
    // written.
    if (ret != NOCTURNIX_OK) {
        return ret;
    }
    copyBorderRows(dst);
    return NOCTURNIX_OK;
}

void mergeRedBlack(zorp::Mat& dst, const RedBlackPlanes& src)
{
    if (!isFloatPlane(dst) || dst.channels() != 1 || !planesFit(src, dst.rows, paddedLength(dst.cols))) {
        return;
    }
    const int w = dst.cols;
    const auto merge = dis::pickMergePairsRow().get();
    for (int r = 0; r < dst.rows; ++r) {
        const float* first = (r % 2 == 0) ? src.redPlane.ptr<float>(r + 1) : src.blackPlane.ptr<float>(r + 1);
        const float* second = (r % 2 == 0) ? src.blackPlane.ptr<float>(r + 1) : src.redPlane.ptr<float>(r + 1);
        // The + 1 skips the left border. The full width goes in, so an odd last column is merged
        // too.
        merge(first + 1, second + 1, dst.ptr<float>(r), w);
    }
}

void refreshRedBlackBorders(RedBlackPlanes& planes)
{
    const int h = planes.redPlane.rows - 2;
    const int length = planes.redPlane.cols;
    if (h < 1 || !planesFit(planes, h, length)) {
        return;
    }
    const int counts[] = {planes.evenRowRedCount, planes.oddRowRedCount, planes.evenRowBlackCount,
                          planes.oddRowBlackCount};
    // The code below writes at index count + 1, so a count may be at most length - 2 to stay
    // inside the row. All four are checked before the first write.
    for (int count : counts) {
        if (count < 0 || count > length - 2) {
            return;
        }
    }
    for (int r = 0; r < h; ++r) {
        float* red = planes.redPlane.ptr<float>(r + 1);
        float* black = planes.blackPlane.ptr<float>(r + 1);
        if (r % 2 == 0) {
            const int redCount = planes.evenRowRedCount;
            const int blackCount = planes.evenRowBlackCount;
            black[0] = red[1];
            // The colour holding the last pixel gives it to the other one's right border. With w =
            // 5 red has 3 elements and black 2, so black[3] takes red[3]; with w = 4 both have 2,
            // the last pixel is black's, and red[3] takes black[2].
            if (blackCount < redCount) {
                black[blackCount + 1] = red[redCount];
            } else {
                red[redCount + 1] = black[blackCount];
            }
        } else {
            // On odd rows black holds column 0, so the roles swap: for w = 5 black has 3 elements
            // and red 2.
            const int redCount = planes.oddRowRedCount;
            const int blackCount = planes.oddRowBlackCount;
            red[0] = black[1];
            if (redCount < blackCount) {
                red[redCount + 1] = black[blackCount];
            } else {
                black[blackCount + 1] = red[redCount];
            }
        }
    }
    copyBorderRows(planes);
}

void runOpList(zorpVariationalRefinementImpl* refinement, const std::vector<RefinementOp>& ops,
               const std::vector<void*>& first, const std::vector<void*>& second, const std::vector<void*>& third,
               int begin, int end)
{
    if (refinement == nullptr) {
        return;
    }
    const size_t limit = std::min({ops.size(), first.size(), second.size(), third.size()});
    // A negative end is raised to 0 before the cast, since as size_t it would become huge and pass
    // as the full list length.
    end = static_cast<int>(std::min(static_cast<size_t>(std::max(end, 0)), limit));
    for (int i = std::max(begin, 0); i < end; ++i) {
        if (ops[i] != nullptr) {
            (refinement->*ops[i])(first[i], second[i], third[i]);
        }
    }
}
