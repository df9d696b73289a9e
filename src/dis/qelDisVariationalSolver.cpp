// Variational solver of the refinement: fixed-point (outer) iterations of a linearised energy
// (brightness and gradient constancy under a robust penalty, robust smoothness), each solved for
// the increment (du, dv) by red-black successive over-relaxation.
//
// Every pass works on one colour at a time, red first, cut into 8 stripes of rows. An element of
// a colour at padded row r + 1, index k has its four neighbours in the other colour's plane: left
// and right at k - 1 and k when its colour holds column 0 of that row, else at k and k + 1;
// above and below at the same index k in padded rows r and r + 2.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dis/qelDisSolverRows.h"
#include "dis/variational_refinement.h"
#include "nocturnix/nocturnix_status.h"
#include "threading/core_task_pool.h"
#include "zorpMat/zorpMatSum.h"

namespace {

// The same count is used with and without a pool, so the split into stripes does not depend on the
// threading.
constexpr int kStripes = 8;

// The colour planes of one element pass: own (the colour processed) and other.
struct ColourPair {
    zorp::Mat* own;
    zorp::Mat* other;
};

ColourPair colours(RedBlackPlanes& p, bool red) { return red ? ColourPair{&p.redPlane, &p.blackPlane}
                                                             : ColourPair{&p.blackPlane, &p.redPlane}; }

// Red sits at the even columns of even rows and at the odd columns of odd rows. In a width of 5,
// an even row holds 3 red and 2 black elements, an odd row 2 red and 3 black.
int rowCount(const RedBlackPlanes& p, bool red, int r)
{
    const bool even = r % 2 == 0;
    return red ? (even ? p.evenRowRedCount : p.oddRowRedCount) : (even ? p.evenRowBlackCount : p.oddRowBlackCount);
}

// Rows of stripes [range0, range1) of H rows cut into S stripes of ceil(H / S) rows.
void stripeRows(int stripes, int H, const int range[2], int& begin, int& end)
{
    // For H = 100 each of 8 stripes gets ceil(12.5) = 13 rows, and stripe 7 is cut to rows 91 to
    // 99. For H = 10 the size is 2, so stripes 0 to 4 cover everything and the others begin and
    // end at 10, which makes them empty.
    const int T = static_cast<int>(std::ceil(static_cast<float>(H) / static_cast<float>(stripes)));
    begin = std::min(H, range[0] * T);
    end = std::min(H, range[1] * T);
}

// Takes padded rows: image row r is padded row r + 1, and padded rows 0 and h + 1 are borders.
float* row(zorp::Mat* m, int paddedRow) { return m->ptr<float>(paddedRow); }

// Mask test of element j of source row r: the bytes at columns 2j and 2j + 1 as one little-endian
// 16-bit number above 254. A byte past the row counts as 0.
bool groupElementPasses(const uint8_t* mask, int w, int j)
{
    // A byte at 2j passes alone only with the value 255, while any non-zero byte at 2j + 1 is
    // enough, since 1 << 8 is already 256.
    const int lo = 2 * j < w ? mask[2 * j] : 0;
    const int hi = 2 * j + 1 < w ? mask[2 * j + 1] : 0;
    return (lo | (hi << 8)) > 254;
}

// Unlike the group test, this looks at column 2j alone and takes any non-zero value.
bool singleElementPasses(const uint8_t* mask, int w, int j) { return 2 * j < w && mask[2 * j] != 0; }

// Calls fn(j) for every element of a colour row of n elements that the pass processes: all of
// them without a mask; with it, whole groups of four that hold one passing element, then the
// rest one by one. With lastAlways (the horizontal pass) the groups cover floor((n - 1) / 4)
// groups and the row's last element is always taken.
template <typename Fn>
void forEachElement(const zorpVariationalRefinementImpl& ref, int r, int n, int w, bool lastAlways, Fn&& fn)
{
    if (ref.maskEnabled == 0 || ref.maskPlane.empty()) {
        for (int j = 0; j < n; ++j) {
            fn(j);
        }
        return;
    }
    const uint8_t* mask = ref.maskPlane.ptr<uint8_t>(r);
    // For n = 8 the horizontal pass has one group, 0 to 3, then tests 4 to 6 singly and always
    // takes 7; the other passes have two groups. For n = 0 the division gives 0, single becomes -1
    // and nothing is called.
    const int grouped = lastAlways ? (n - 1) / 4 * 4 : n / 4 * 4;
    int j = 0;
    for (; j < grouped; j += 4) {
        if (groupElementPasses(mask, w, j) || groupElementPasses(mask, w, j + 1) ||
            groupElementPasses(mask, w, j + 2) || groupElementPasses(mask, w, j + 3)) {
            fn(j);
            fn(j + 1);
            fn(j + 2);
            fn(j + 3);
        }
    }
    const int single = lastAlways ? n - 1 : n;
    for (; j < single; ++j) {
        if (singleElementPasses(mask, w, j)) {
            fn(j);
        }
    }
    if (lastAlways && n >= 1) {
        fn(n - 1);
    }
}

bool holdsColumnZero(bool red, int r) { return red == (r % 2 == 0); }

int imageWidth(const RedBlackPlanes& p) { return p.evenRowRedCount + p.evenRowBlackCount; }

} // namespace

// Fills the data part of the system for one colour in the rows of the given stripes. It reads and
// writes only that colour's planes in its own rows, so stripes can run at the same time. The
// coefficients are overwritten, which is why both colours must be through before any smoothness
// link is added.
void dataTermStripe(zorpVariationalRefinementImpl* ref, int stripes, int H, RedBlackPlanes& du, RedBlackPlanes& dv,
                    int red, const int range[2])
{
    int begin = 0;
    int end = 0;
    stripeRows(stripes, H, range, begin, end);
    const bool isRed = red != 0;
    const float z = ref->normZeta * ref->normZeta;
    const float p = ref->penaltyEpsilon * ref->penaltyEpsilon;
    const float hd = ref->brightDelta * 0.5f;
    const float hg = ref->gradGamma * 0.5f;
    const int w = imageWidth(du);
    for (int r = begin; r < end; ++r) {
        const int pr = r + 1;
        const float* Ix = row(colours(ref->gradXRb, isRed).own, pr);
        const float* Iy = row(colours(ref->gradYRb, isRed).own, pr);
        const float* It = row(colours(ref->gradTRb, isRed).own, pr);
        const float* Ixx = row(colours(ref->gradXXRb, isRed).own, pr);
        const float* Ixy = row(colours(ref->gradXYRb, isRed).own, pr);
        const float* Iyy = row(colours(ref->gradYYRb, isRed).own, pr);
        const float* Ixt = row(colours(ref->gradXTRb, isRed).own, pr);
        const float* Iyt = row(colours(ref->gradYTRb, isRed).own, pr);
        const float* pu = row(colours(du, isRed).own, pr);
        const float* pv = row(colours(dv, isRed).own, pr);
        float* cuu = row(colours(ref->coefUU, isRed).own, pr);
        float* cuv = row(colours(ref->coefUV, isRed).own, pr);
        float* cvv = row(colours(ref->coefVV, isRed).own, pr);
        float* bu = row(colours(ref->rhsU, isRed).own, pr);
        float* bv = row(colours(ref->rhsV, isRed).own, pr);
        const int n = rowCount(du, isRed, r);
        // Without a mask the whole row goes to the vector kernel. The + 1 steps over the left
        // border element, and the initialiser is positional, so its order has to follow the fields
        // of DataTermRow.
        if (ref->maskEnabled == 0 || ref->maskPlane.empty()) {
            const dis::DataTermRow rowArgs{Ix + 1, Iy + 1, It + 1, Ixx + 1, Ixy + 1, Iyy + 1, Ixt + 1, Iyt + 1,
                                           pu + 1, pv + 1, cuu + 1, cuv + 1, cvv + 1, bu + 1, bv + 1, z, p, hd, hg};
            dis::dataTermRowVector(rowArgs, n);
            continue;
        }
        // The masked path repeats the formulas of the row kernel in the same order of operations.
        // A change to one has to be made in the other, or masked and unmasked runs will differ.
        forEachElement(*ref, r, n, w, false, [&](int j) {
            const int k = j + 1;
            const float ix = Ix[k], iy = Iy[k], it = It[k];
            const float nb = (ix * ix + iy * iy) + z;
            const float eb = (it + ix * pu[k]) + iy * pv[k];
            const float wb = hd / std::sqrt((eb * eb) / nb + p) / nb;
            float uu = z + wb * (ix * ix);
            float uv = wb * (ix * iy);
            float vv = z + wb * (iy * iy);
            float ru = -wb * (it * ix);
            float rv = -wb * (it * iy);
            const float ixx = Ixx[k], ixy = Ixy[k], iyy = Iyy[k], ixt = Ixt[k], iyt = Iyt[k];
            const float nx = (ixx * ixx + ixy * ixy) + z;
            const float ny = (ixy * ixy + iyy * iyy) + z;
            const float ex = (ixt + ixx * pu[k]) + ixy * pv[k];
            const float ey = (iyt + ixy * pu[k]) + iyy * pv[k];
            const float wg = hg / std::sqrt(((ex * ex) / nx + (ey * ey) / ny) + p);
            uu += wg * ((ixx * ixx) / nx + (ixy * ixy) / ny);
            uv += wg * ((ixx * ixy) / nx + (ixy * iyy) / ny);
            vv += wg * ((ixy * ixy) / nx + (iyy * iyy) / ny);
            ru -= wg * ((ixx * ixt) / nx + (ixy * iyt) / ny);
            rv -= wg * ((ixy * ixt) / nx + (iyy * iyt) / ny);
            cuu[k] = uu;
            cuv[k] = uv;
            cvv[k] = vv;
            bu[k] = ru;
            bv[k] = rv;
        });
    }
}

// Stores the weight of each element and adds the link to its right neighbour. The link also writes
// to the other colour's planes, but in the same row, so stripes stay apart. The red pass adds the
// pairs whose left end is red, the black pass those whose left end is black, and so each pair
// counts once.
void smoothnessHorizontalStripe(zorpVariationalRefinementImpl* ref, int stripes, int H, RedBlackPlanes& uin,
                                RedBlackPlanes& vin, RedBlackPlanes& uout, RedBlackPlanes& vout, int red,
                                const int range[2])
{
    int begin = 0;
    int end = 0;
    stripeRows(stripes, H, range, begin, end);
    const bool isRed = red != 0;
    const float p = ref->penaltyEpsilon * ref->penaltyEpsilon;
    const float ha = ref->smoothAlpha * 0.5f;
    const int w = imageWidth(uin);
    for (int r = begin; r < end; ++r) {
        const int pr = r + 1;
        // With own elements at columns 0, 2, 4 and the others at 1, 3, own index 1 (column 2) has
        // its right neighbour, column 3, at index 1 as well. With own elements at 1, 3 and the
        // others at 0, 2, 4, own index 0 has column 2 at index 1, hence the offset of 1.
        const int rightOff = holdsColumnZero(isRed, r) ? 0 : 1;
        const int firstCol = holdsColumnZero(isRed, r) ? 0 : 1;
        const float* uo = row(colours(uout, isRed).own, pr);
        const float* vo = row(colours(vout, isRed).own, pr);
        const float* uoR = row(colours(uout, isRed).other, pr);
        const float* voR = row(colours(vout, isRed).other, pr);
        // The row below keeps the same index, as the colours swap places from row to row. In the
        // last image row this reads the lower border of the output flow, which must therefore be
        // up to date.
        const float* uoB = row(colours(uout, isRed).other, pr + 1);
        const float* voB = row(colours(vout, isRed).other, pr + 1);
        const float* ui = row(colours(uin, isRed).own, pr);
        const float* vi = row(colours(vin, isRed).own, pr);
        const float* uiR = row(colours(uin, isRed).other, pr);
        const float* viR = row(colours(vin, isRed).other, pr);
        float* W = row(colours(ref->smoothWeight, isRed).own, pr);
        float* cuu = row(colours(ref->coefUU, isRed).own, pr);
        float* cvv = row(colours(ref->coefVV, isRed).own, pr);
        float* bu = row(colours(ref->rhsU, isRed).own, pr);
        float* bv = row(colours(ref->rhsV, isRed).own, pr);
        float* cuuR = row(colours(ref->coefUU, isRed).other, pr);
        float* cvvR = row(colours(ref->coefVV, isRed).other, pr);
        float* buR = row(colours(ref->rhsU, isRed).other, pr);
        float* bvR = row(colours(ref->rhsV, isRed).other, pr);
        const int n = rowCount(uin, isRed, r);
        // For w = 5 in an even row, red has n = 3 and ends in column 4, so linked is 2; black has
        // n = 2 and ends in column 3, so both of its elements link.
        if (ref->maskEnabled == 0 || ref->maskPlane.empty()) {
            // Every element but the last of a colour that holds column w - 1 links to the right.
            const int linked = (n >= 1 && 2 * (n - 1) + firstCol >= w - 1) ? n - 1 : n;
            const dis::SmoothRowH rowArgs{uo + 1, vo + 1, uoR + 1 + rightOff, voR + 1 + rightOff, uoB + 1, voB + 1,
                                          ui + 1, vi + 1, uiR + 1 + rightOff, viR + 1 + rightOff, W + 1, cuu + 1,
                                          cvv + 1, bu + 1, bv + 1, cuuR + 1 + rightOff, cvvR + 1 + rightOff,
                                          buR + 1 + rightOff, bvR + 1 + rightOff, p, ha};
            dis::smoothRowHVector(rowArgs, n, linked);
            continue;
        }
        forEachElement(*ref, r, n, w, true, [&](int j) {
            const int k = j + 1;
            const int kr = k + rightOff;
            const float a = uoR[kr] - uo[k];
            const float b = voR[kr] - vo[k];
            const float c = uoB[k] - uo[k];
            const float d = voB[k] - vo[k];
            const float s = ((a * a + b * b) + c * c) + d * d;
            const float weight = ha / std::sqrt(s + p);
            W[k] = weight;
            // Column w - 1 has no right neighbour, and a link there would add to the system of a
            // border element.
            if (2 * j + firstCol < w - 1) {
                const float gu = weight * (uiR[kr] - ui[k]);
                const float gv = weight * (viR[kr] - vi[k]);
                cuu[k] += weight;
                cvv[k] += weight;
                bu[k] += gu;
                bv[k] += gv;
                cuuR[kr] += weight;
                cvvR[kr] += weight;
                buR[kr] -= gu;
                bvR[kr] -= gv;
            }
        });
    }
}

// Adds the link of each element to the one below, with the weight the horizontal pass stored. The
// link writes to the other colour in row r + 1, even across the end of a stripe. During one
// colour's pass that target row is written from row r alone, so two stripes never add to the same
// element.
void smoothnessVerticalStripe(zorpVariationalRefinementImpl* ref, int stripes, int h, RedBlackPlanes& uin,
                              RedBlackPlanes& vin, int red, const int range[2])
{
    // The last image row has nothing below it. A one-row image gives H = 0 and thus no work.
    const int H = h - 1;
    int begin = 0;
    int end = 0;
    stripeRows(stripes, H, range, begin, end);
    const bool isRed = red != 0;
    const int w = imageWidth(uin);
    for (int r = begin; r < end; ++r) {
        const int pr = r + 1;
        const float* ui = row(colours(uin, isRed).own, pr);
        const float* vi = row(colours(vin, isRed).own, pr);
        const float* uiB = row(colours(uin, isRed).other, pr + 1);
        const float* viB = row(colours(vin, isRed).other, pr + 1);
        const float* W = row(colours(ref->smoothWeight, isRed).own, pr);
        float* cuu = row(colours(ref->coefUU, isRed).own, pr);
        float* cvv = row(colours(ref->coefVV, isRed).own, pr);
        float* bu = row(colours(ref->rhsU, isRed).own, pr);
        float* bv = row(colours(ref->rhsV, isRed).own, pr);
        float* cuuB = row(colours(ref->coefUU, isRed).other, pr + 1);
        float* cvvB = row(colours(ref->coefVV, isRed).other, pr + 1);
        float* buB = row(colours(ref->rhsU, isRed).other, pr + 1);
        float* bvB = row(colours(ref->rhsV, isRed).other, pr + 1);
        const int n = rowCount(uin, isRed, r);
        if (ref->maskEnabled == 0 || ref->maskPlane.empty()) {
            const dis::SmoothRowV rowArgs{ui + 1,   vi + 1,   uiB + 1,  viB + 1,  W + 1,    cuu + 1,  cvv + 1,
                                          bu + 1,   bv + 1,   cuuB + 1, cvvB + 1, buB + 1,  bvB + 1};
            dis::smoothRowVVector(rowArgs, n);
            continue;
        }
        forEachElement(*ref, r, n, w, false, [&](int j) {
            const int k = j + 1;
            const float weight = W[k];
            const float gu = weight * (uiB[k] - ui[k]);
            const float gv = weight * (viB[k] - vi[k]);
            cuu[k] += weight;
            cvv[k] += weight;
            bu[k] += gu;
            bv[k] += gv;
            cuuB[k] += weight;
            cvvB[k] += weight;
            buB[k] -= gu;
            bvB[k] -= gv;
        });
    }
}

// One half sweep: updates the increments of one colour from those of the other. What it reads from
// neighbours is not written during the same pass, so rows and stripes can run in any order with
// the same result.
void redBlackSorStripe(zorpVariationalRefinementImpl* ref, int stripes, int H, RedBlackPlanes& du,
                       RedBlackPlanes& dv, int red, const int range[2])
{
    int begin = 0;
    int end = 0;
    stripeRows(stripes, H, range, begin, end);
    const bool isRed = red != 0;
    const float om = ref->sorOmega;
    const int w = imageWidth(du);
    for (int r = begin; r < end; ++r) {
        const int pr = r + 1;
        // With own elements at columns 0, 2, 4 and the others at 1, 3, own index 1 has its left
        // neighbour at index 0 and its right one at index 1, so the offsets are -1 and 0. In the
        // other kind of row they are 0 and 1.
        const int leftOff = holdsColumnZero(isRed, r) ? -1 : 0;
        const int rightOff = leftOff + 1;
        float* u = row(colours(du, isRed).own, pr);
        float* v = row(colours(dv, isRed).own, pr);
        // At the image edge these reads land on border elements. The increments there are set to 0
        // before the first iteration and the sweeps write only image elements, so a missing
        // neighbour adds nothing, although W has a value in the last column too.
        const float* uN = row(colours(du, isRed).other, pr);
        const float* vN = row(colours(dv, isRed).other, pr);
        const float* uA = row(colours(du, isRed).other, pr - 1);
        const float* vA = row(colours(dv, isRed).other, pr - 1);
        const float* uB = row(colours(du, isRed).other, pr + 1);
        const float* vB = row(colours(dv, isRed).other, pr + 1);
        const float* W = row(colours(ref->smoothWeight, isRed).own, pr);
        const float* WN = row(colours(ref->smoothWeight, isRed).other, pr);
        const float* WA = row(colours(ref->smoothWeight, isRed).other, pr - 1);
        const float* cuu = row(colours(ref->coefUU, isRed).own, pr);
        const float* cuv = row(colours(ref->coefUV, isRed).own, pr);
        const float* cvv = row(colours(ref->coefVV, isRed).own, pr);
        const float* bu = row(colours(ref->rhsU, isRed).own, pr);
        const float* bv = row(colours(ref->rhsV, isRed).own, pr);
        const int n = rowCount(du, isRed, r);
        if (ref->maskEnabled == 0 || ref->maskPlane.empty()) {
            const dis::SorRow rowArgs{u + 1, v + 1, uN + 1 + leftOff, vN + 1 + leftOff, uN + 1 + rightOff,
                                      vN + 1 + rightOff, uA + 1, vA + 1, uB + 1, vB + 1, W + 1, WN + 1 + leftOff,
                                      WA + 1, cuu + 1, cuv + 1, cvv + 1, bu + 1, bv + 1, om};
            dis::sorRowVector(rowArgs, n);
            continue;
        }
        forEachElement(*ref, r, n, w, false, [&](int j) {
            const int k = j + 1;
            const int kl = k + leftOff;
            const int kr = k + rightOff;
            const float su = ((WN[kl] * uN[kl] + W[k] * uN[kr]) + WA[k] * uA[k]) + W[k] * uB[k];
            const float sv = ((WN[kl] * vN[kl] + W[k] * vN[kr]) + WA[k] * vA[k]) + W[k] * vB[k];
            // By now cuu is the data term plus the weights of the links to this element's
            // neighbours, the same weights that multiply the neighbours' increments in su.
            const float nu = u[k] + om * (((su + bu[k]) - cuv[k] * v[k]) / cuu[k] - u[k]);
            u[k] = nu;
            v[k] = v[k] + om * (((sv + bv[k]) - cuv[k] * nu) / cvv[k] - v[k]);
        });
    }
}

namespace {

// One pass as 8 one-stripe tasks on the pool, or one call over all stripes.
template <typename Fn>
int stripePass(CoreTaskPool* pool, Fn&& fn)
{
    if (pool == nullptr) {
        const int range[2] = {0, kStripes};
        fn(range);
        return NOCTURNIX_OK;
    }
    // fn runs in several tasks, so what it writes for one stripe must not be touched for another.
    // The stripes themselves report success, and the result is the code of the fan-out.
    return fanOutStripes(pool, kStripes, [&](int i) {
        const int range[2] = {i, i + 1};
        fn(range);
        return static_cast<int>(NOCTURNIX_OK);
    });
}

bool isPlane(const zorp::Mat& m, int type, int rows, int cols)
{
    return !m.empty() && m.type() == type && m.rows == rows && m.cols == cols;
}

void fillZero(RedBlackPlanes& p)
{
    p.redPlane.setTo(0.0);
    p.blackPlane.setTo(0.0);
}

void copyPair(const RedBlackPlanes& src, RedBlackPlanes& dst)
{
    src.redPlane.copyTo(dst.redPlane);
    src.blackPlane.copyTo(dst.blackPlane);
}

} // namespace

// Refines the flow in u and v in place. The input flow stays fixed in flowIn, flowInc holds the
// increment and flowOut their sum. Each outer iteration rebuilds the system from these three,
// relaxes flowInc and renews flowOut. The passes have to keep their order, since each adds to or
// reads what the one before left. The merge into u and v comes last, so an error on the way
// returns before it.
int zorpVariationalRefinementImpl::calcUV(zorp::Mat I0, zorp::Mat I1, zorp::Mat u, zorp::Mat v)
{
    const int h = I0.rows;
    const int w = I0.cols;
    if (!isPlane(I0, zorp::MAT_8U, h, w) || !isPlane(I1, zorp::MAT_8U, h, w) || !isPlane(u, zorp::MAT_32F, h, w) ||
        !isPlane(v, zorp::MAT_32F, h, w)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    int ret = prepareRefinementBuffers(I0, I1, u, v);
    if (ret != NOCTURNIX_OK) {
        return ret; // u and v keep the flow they came with
    }
    (void)splitRedBlack(flowInU, u);
    (void)splitRedBlack(flowInV, v);

    // The first iteration starts from a zero increment, so its output flow equals the input flow.
    if (taskPool == nullptr) {
        copyPair(flowInU, flowOutU);
        copyPair(flowInV, flowOutV);
        fillZero(flowIncU);
        fillZero(flowIncV);
    } else {
        ret = fanOutFirstAndLast(taskPool, [this](bool first, bool last) {
            // Two separate tests and no else, so a call with both flags set does both halves.
            if (first) {
                copyPair(flowInU, flowOutU);
                fillZero(flowIncU);
            }
            if (last) {
                copyPair(flowInV, flowOutV);
                fillZero(flowIncV);
            }
            return static_cast<int>(NOCTURNIX_OK);
        });
        if (ret != NOCTURNIX_OK) {
            return ret;
        }
    }

    const int paddedRows = h + 2;
    // flowInc is not cleared between iterations: the last solution sets the robust weights of the
    // data term and starts the next relaxation. With outerIterations = 0 the flow is merged back
    // without any increment.
    for (int k = 0; k < outerIterations; ++k) {
        // Red runs as 1, then black as 0. Once a pass fails, the tests on ret skip the later ones,
        // and the check after the sweeps returns its code.
        for (int red = 1; red >= 0 && ret == NOCTURNIX_OK; --red) {
            ret = stripePass(taskPool, [&](const int* range) { dataTermStripe(this, kStripes, h, flowIncU, flowIncV, red, range); });
        }
        for (int red = 1; red >= 0 && ret == NOCTURNIX_OK; --red) {
            ret = stripePass(taskPool, [&](const int* range) {
                smoothnessHorizontalStripe(this, kStripes, h, flowInU, flowInV, flowOutU, flowOutV, red, range);
            });
        }
        for (int red = 1; red >= 0 && ret == NOCTURNIX_OK; --red) {
            ret = stripePass(taskPool, [&](const int* range) { smoothnessVerticalStripe(this, kStripes, h, flowInU, flowInV, red, range); });
        }
        for (int s = 0; s < sorSweeps && ret == NOCTURNIX_OK; ++s) {
            // The black half reads the red increments just written, so the two halves cannot be
            // run side by side.
            for (int red = 1; red >= 0 && ret == NOCTURNIX_OK; --red) {
                ret = stripePass(taskPool, [&](const int* range) { redBlackSorStripe(this, kStripes, h, flowIncU, flowIncV, red, range); });
            }
        }
        if (ret != NOCTURNIX_OK) {
            return ret;
        }
        if (taskPool == nullptr) {
            // Adds to the fixed input flow, not to the last output. From 2.0 with increments of
            // 0.5 and then 0.6 the output is 2.5 and then 2.6, not 3.1.
            flowOutU.redPlane = flowInU.redPlane + flowIncU.redPlane;
            flowOutU.blackPlane = flowInU.blackPlane + flowIncU.blackPlane;
            // The next horizontal pass looks one element right and one row down in flowOut, so its
            // borders have to follow the new sum.
            refreshRedBlackBorders(flowOutU);
            flowOutV.redPlane = flowInV.redPlane + flowIncV.redPlane;
            flowOutV.blackPlane = flowInV.blackPlane + flowIncV.blackPlane;
            refreshRedBlackBorders(flowOutV);
        } else {
            // The bands cover the padded rows and so also write the border rows of the sum. The
            // borders are therefore refreshed only after the bands are done, or a band could
            // overwrite them.
            ret = fanOutRowBands(taskPool, paddedRows, [this](int begin, int end) {
                zorp::addRowsSaturate(flowInU.redPlane, flowIncU.redPlane, flowOutU.redPlane, begin, end);
                zorp::addRowsSaturate(flowInU.blackPlane, flowIncU.blackPlane, flowOutU.blackPlane, begin, end);
                zorp::addRowsSaturate(flowInV.redPlane, flowIncV.redPlane, flowOutV.redPlane, begin, end);
                zorp::addRowsSaturate(flowInV.blackPlane, flowIncV.blackPlane, flowOutV.blackPlane, begin, end);
                return static_cast<int>(NOCTURNIX_OK);
            });
            if (ret != NOCTURNIX_OK) {
                return ret;
            }
            refreshRedBlackBorders(flowOutU);
            refreshRedBlackBorders(flowOutV);
        }
    }

    if (taskPool == nullptr) {
        mergeRedBlack(u, flowOutU);
        mergeRedBlack(v, flowOutV);
        return NOCTURNIX_OK;
    }
    // The two components do not depend on each other and can be merged by separate tasks; the code
    // of the fan-out becomes the result.
    return fanOutFirstAndLast(taskPool, [&](bool first, bool last) {
        if (first) {
            mergeRedBlack(u, flowOutU);
        }
        if (last) {
            mergeRedBlack(v, flowOutV);
        }
        return static_cast<int>(NOCTURNIX_OK);
    });
}
