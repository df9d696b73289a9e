/*
 * Computes one colour row of the refinement's linear system and of its relaxation: the data term,
 * the horizontal and vertical smoothness links, and the over-relaxed update of the increments.
 * Each kernel has a scalar element formula, looped over by the C functions, and a Highway version
 * that takes whole vectors and leaves the rest to that same formula. The calls build on each
 * other: the data term overwrites the system, the horizontal smoothness stores the weights and
 * adds its links, the vertical one reads those weights, and the update divides by the finished
 * diagonal.
 */
#include "dis/qelDisSolverRows.h"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "dis/qelDisSolverRows.cpp"
#include "hwy/foreach_target.h" // IWYU pragma: keep
#include "hwy/highway.h"

#if !defined(NOCTURNIX_DIS_SOLVER_ROWS_ONCE)
#define NOCTURNIX_DIS_SOLVER_ROWS_ONCE

#include <cmath>

namespace dis {

namespace {

// The residual eb uses the current increments only to set the robust weight wb. The right side
// uses the plain derivative it, because the system is solved for the whole increment and not for a
// change of it. Results are assigned, not added, so this has to run before the smoothness kernels.
inline void dataTermElement(const DataTermRow& r, int k)
{
    const float z = r.z, p = r.p;
    const float ix = r.ix[k], iy = r.iy[k], it = r.it[k];
    const float nb = (ix * ix + iy * iy) + z;
    const float eb = (it + ix * r.du[k]) + iy * r.dv[k];
    // Example with z and p near 0: ix = 2, iy = 0, it = -4 and zero increments give nb = 4, eb =
    // -4 and wb = hd / 2 / 4 = hd / 8. Then uu = hd / 2 and ru = hd, so the brightness part alone
    // asks for an increment of 2, which is -it / ix.
    const float wb = r.hd / std::sqrt((eb * eb) / nb + p) / nb;
    // With non-negative weights, a non-zero z keeps uu and vv above zero where the image is flat;
    // the update divides by both.
    float uu = z + wb * (ix * ix);
    float uv = wb * (ix * iy);
    float vv = z + wb * (iy * iy);
    float ru = -wb * (it * ix);
    float rv = -wb * (it * iy);
    const float ixx = r.ixx[k], ixy = r.ixy[k], iyy = r.iyy[k], ixt = r.ixt[k], iyt = r.iyt[k];
    const float nx = (ixx * ixx + ixy * ixy) + z;
    const float ny = (ixy * ixy + iyy * iyy) + z;
    const float ex = (ixt + ixx * r.du[k]) + ixy * r.dv[k];
    const float ey = (iyt + ixy * r.du[k]) + iyy * r.dv[k];
    // One weight serves both gradient equations, while nx and ny normalise them separately in the
    // sums that follow. In contrast, wb already contains its division by nb.
    const float wg = r.hg / std::sqrt(((ex * ex) / nx + (ey * ey) / ny) + p);
    uu += wg * ((ixx * ixx) / nx + (ixy * ixy) / ny);
    uv += wg * ((ixx * ixy) / nx + (ixy * iyy) / ny);
    vv += wg * ((ixy * ixy) / nx + (iyy * iyy) / ny);
    ru -= wg * ((ixx * ixt) / nx + (ixy * iyt) / ny);
    rv -= wg * ((ixy * ixt) / nx + (iyy * iyt) / ny);
    r.cuu[k] = uu;
    r.cuv[k] = uv;
    r.cvv[k] = vv;
    r.bu[k] = ru;
    r.bv[k] = rv;
}

// Solves the element's two equations with its neighbours held fixed. Each link weight is stored at
// the link's left or upper end, so the right and lower neighbours go with the own w, the left and
// upper ones with wL and wA.
inline void sorElement(const SorRow& r, int k)
{
    const float su = ((r.wL[k] * r.duL[k] + r.w[k] * r.duR[k]) + r.wA[k] * r.duA[k]) + r.w[k] * r.duB[k];
    const float sv = ((r.wL[k] * r.dvL[k] + r.w[k] * r.dvR[k]) + r.wA[k] * r.dvA[k]) + r.w[k] * r.dvB[k];
    // Steps by omega times the distance to the solution of the u equation: from du = 1 with a
    // solution of 3, omega = 1.5 gives 1 + 1.5 * 2 = 4.
    const float nu = r.du[k] + r.omega * (((su + r.bu[k]) - r.cuv[k] * r.dv[k]) / r.cuu[k] - r.du[k]);
    r.du[k] = nu;
    // Uses the fresh nu, not the old du, so u has to be updated first.
    r.dv[k] = r.dv[k] + r.omega * (((sv + r.bv[k]) - r.cuv[k] * nu) / r.cvv[k] - r.dv[k]);
}

// The steeper the output flow at the element, the weaker its links: differences of 3, 4, 0 and 0
// with p near 0 give a weight of ha / 5.
inline void smoothHElement(const SmoothRowH& r, int k, bool linked)
{
    const float a = r.uoR[k] - r.uo[k];
    const float b = r.voR[k] - r.vo[k];
    const float c = r.uoB[k] - r.uo[k];
    const float d = r.voB[k] - r.vo[k];
    const float weight = r.ha / std::sqrt((((a * a + b * b) + c * c) + d * d) + r.p);
    // Stored also for an element without a right link, since the vertical pass and the update read
    // it.
    r.w[k] = weight;
    if (linked) {
        // What one end gains the other loses: weight 0.5 with ui = 1 and uiR = 3 adds 1 to bu and
        // takes 1 from buR, while the diagonals of both ends grow by 0.5.
        const float gu = weight * (r.uiR[k] - r.ui[k]);
        const float gv = weight * (r.viR[k] - r.vi[k]);
        r.cuu[k] += weight;
        r.cvv[k] += weight;
        r.bu[k] += gu;
        r.bv[k] += gv;
        r.cuuR[k] += weight;
        r.cvvR[k] += weight;
        r.buR[k] -= gu;
        r.bvR[k] -= gv;
    }
}

inline void smoothVElement(const SmoothRowV& r, int k)
{
    // Written by the horizontal kernel, which therefore has to finish this row first.
    const float weight = r.w[k];
    const float gu = weight * (r.uiB[k] - r.ui[k]);
    const float gv = weight * (r.viB[k] - r.vi[k]);
    r.cuu[k] += weight;
    r.cvv[k] += weight;
    r.bu[k] += gu;
    r.bv[k] += gv;
    r.cuuB[k] += weight;
    r.cvvB[k] += weight;
    r.buB[k] -= gu;
    r.bvB[k] -= gv;
}

} // namespace

void smoothRowHC(const SmoothRowH& r, int n, int linked)
{
    for (int k = 0; k < n; ++k) {
        smoothHElement(r, k, k < linked);
    }
}

void smoothRowVC(const SmoothRowV& r, int n)
{
    for (int k = 0; k < n; ++k) {
        smoothVElement(r, k);
    }
}

// Takes the absolute index k with unshifted pointers, so that k < linked keeps its meaning. The
// tails of the data term and of the update shift copies of the pointers instead.
void smoothHTail(const SmoothRowH& r, int k, int n, int linked)
{
    for (; k < n; ++k) {
        smoothHElement(r, k, k < linked);
    }
}

void smoothVTail(const SmoothRowV& r, int k, int n)
{
    for (; k < n; ++k) {
        smoothVElement(r, k);
    }
}

void dataTermRowC(const DataTermRow& r, int n)
{
    for (int k = 0; k < n; ++k) {
        dataTermElement(r, k);
    }
}

void sorRowC(const SorRow& r, int n)
{
    for (int k = 0; k < n; ++k) {
        sorElement(r, k);
    }
}

} // namespace dis

#endif // NOCTURNIX_DIS_SOLVER_ROWS_ONCE

HWY_BEFORE_NAMESPACE();
namespace nocturnix_dis_solver {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Lane by lane the scalar formulas in their order: plain multiplies, adds, divides and square
// roots, no fused operation.
void DataTermRow(const dis::DataTermRow& r, int n)
{
    const hn::ScalableTag<float> d;
    const int N = static_cast<int>(hn::Lanes(d));
    const auto z = hn::Set(d, r.z), p = hn::Set(d, r.p), hd = hn::Set(d, r.hd), hg = hn::Set(d, r.hg);
    int k = 0;
    for (; k + N <= n; k += N) {
        const auto ix = hn::LoadU(d, r.ix + k), iy = hn::LoadU(d, r.iy + k), it = hn::LoadU(d, r.it + k);
        const auto du = hn::LoadU(d, r.du + k), dv = hn::LoadU(d, r.dv + k);
        const auto nb = hn::Add(hn::Add(hn::Mul(ix, ix), hn::Mul(iy, iy)), z);
        const auto eb = hn::Add(hn::Add(it, hn::Mul(ix, du)), hn::Mul(iy, dv));
        const auto wb = hn::Div(hn::Div(hd, hn::Sqrt(hn::Add(hn::Div(hn::Mul(eb, eb), nb), p))), nb);
        auto uu = hn::Add(z, hn::Mul(wb, hn::Mul(ix, ix)));
        auto uv = hn::Mul(wb, hn::Mul(ix, iy));
        auto vv = hn::Add(z, hn::Mul(wb, hn::Mul(iy, iy)));
        auto ru = hn::Mul(hn::Neg(wb), hn::Mul(it, ix));
        auto rv = hn::Mul(hn::Neg(wb), hn::Mul(it, iy));
        const auto ixx = hn::LoadU(d, r.ixx + k), ixy = hn::LoadU(d, r.ixy + k), iyy = hn::LoadU(d, r.iyy + k);
        const auto ixt = hn::LoadU(d, r.ixt + k), iyt = hn::LoadU(d, r.iyt + k);
        const auto nx = hn::Add(hn::Add(hn::Mul(ixx, ixx), hn::Mul(ixy, ixy)), z);
        const auto ny = hn::Add(hn::Add(hn::Mul(ixy, ixy), hn::Mul(iyy, iyy)), z);
        const auto ex = hn::Add(hn::Add(ixt, hn::Mul(ixx, du)), hn::Mul(ixy, dv));
        const auto ey = hn::Add(hn::Add(iyt, hn::Mul(ixy, du)), hn::Mul(iyy, dv));
        const auto wg = hn::Div(hg, hn::Sqrt(hn::Add(hn::Add(hn::Div(hn::Mul(ex, ex), nx), hn::Div(hn::Mul(ey, ey), ny)), p)));
        uu = hn::Add(uu, hn::Mul(wg, hn::Add(hn::Div(hn::Mul(ixx, ixx), nx), hn::Div(hn::Mul(ixy, ixy), ny))));
        uv = hn::Add(uv, hn::Mul(wg, hn::Add(hn::Div(hn::Mul(ixx, ixy), nx), hn::Div(hn::Mul(ixy, iyy), ny))));
        vv = hn::Add(vv, hn::Mul(wg, hn::Add(hn::Div(hn::Mul(ixy, ixy), nx), hn::Div(hn::Mul(iyy, iyy), ny))));
        ru = hn::Sub(ru, hn::Mul(wg, hn::Add(hn::Div(hn::Mul(ixx, ixt), nx), hn::Div(hn::Mul(ixy, iyt), ny))));
        rv = hn::Sub(rv, hn::Mul(wg, hn::Add(hn::Div(hn::Mul(ixy, ixt), nx), hn::Div(hn::Mul(iyy, iyt), ny))));
        hn::StoreU(uu, d, r.cuu + k);
        hn::StoreU(uv, d, r.cuv + k);
        hn::StoreU(vv, d, r.cvv + k);
        hn::StoreU(ru, d, r.bu + k);
        hn::StoreU(rv, d, r.bv + k);
    }
    // Every array pointer of the copy has to move by k, otherwise the tail would mix elements of
    // the row start with the right ones. A pointer field added to the struct has to be moved here
    // too; z, p, hd and hg hold for the whole row and stay.
    if (k < n) {
        dis::DataTermRow tail = r;
        tail.ix += k, tail.iy += k, tail.it += k, tail.ixx += k, tail.ixy += k, tail.iyy += k, tail.ixt += k;
        tail.iyt += k, tail.du += k, tail.dv += k, tail.cuu += k, tail.cuv += k, tail.cvv += k, tail.bu += k;
        tail.bv += k;
        dis::dataTermRowC(tail, n - k);
    }
}

void SorRow(const dis::SorRow& r, int n)
{
    const hn::ScalableTag<float> d;
    const int N = static_cast<int>(hn::Lanes(d));
    const auto om = hn::Set(d, r.omega);
    int k = 0;
    // The lanes can be updated together because the neighbours lie in the other colour's plane, so
    // no element reads a value that this loop writes for another one.
    for (; k + N <= n; k += N) {
        const auto w = hn::LoadU(d, r.w + k), wL = hn::LoadU(d, r.wL + k), wA = hn::LoadU(d, r.wA + k);
        const auto su = hn::Add(hn::Add(hn::Add(hn::Mul(wL, hn::LoadU(d, r.duL + k)), hn::Mul(w, hn::LoadU(d, r.duR + k))),
                                        hn::Mul(wA, hn::LoadU(d, r.duA + k))),
                                hn::Mul(w, hn::LoadU(d, r.duB + k)));
        const auto sv = hn::Add(hn::Add(hn::Add(hn::Mul(wL, hn::LoadU(d, r.dvL + k)), hn::Mul(w, hn::LoadU(d, r.dvR + k))),
                                        hn::Mul(wA, hn::LoadU(d, r.dvA + k))),
                                hn::Mul(w, hn::LoadU(d, r.dvB + k)));
        const auto u = hn::LoadU(d, r.du + k), v = hn::LoadU(d, r.dv + k), cuv = hn::LoadU(d, r.cuv + k);
        const auto nu = hn::Add(u, hn::Mul(om, hn::Sub(hn::Div(hn::Sub(hn::Add(su, hn::LoadU(d, r.bu + k)), hn::Mul(cuv, v)),
                                                                hn::LoadU(d, r.cuu + k)),
                                                        u)));
        const auto nv = hn::Add(v, hn::Mul(om, hn::Sub(hn::Div(hn::Sub(hn::Add(sv, hn::LoadU(d, r.bv + k)), hn::Mul(cuv, nu)),
                                                                hn::LoadU(d, r.cvv + k)),
                                                        v)));
        hn::StoreU(nu, d, r.du + k);
        hn::StoreU(nv, d, r.dv + k);
    }
    if (k < n) {
        dis::SorRow tail = r;
        tail.du += k, tail.dv += k, tail.duL += k, tail.dvL += k, tail.duR += k, tail.dvR += k, tail.duA += k;
        tail.dvA += k, tail.duB += k, tail.dvB += k, tail.w += k, tail.wL += k, tail.wA += k, tail.cuu += k;
        tail.cuv += k, tail.cvv += k, tail.bu += k, tail.bv += k;
        dis::sorRowC(tail, n - k);
    }
}

void SmoothRowH(const dis::SmoothRowH& r, int n, int linked)
{
    const hn::ScalableTag<float> d;
    const int N = static_cast<int>(hn::Lanes(d));
    const auto p = hn::Set(d, r.p), ha = hn::Set(d, r.ha);
    int k = 0;
    // Only linked elements go through the vectors. With n = 11, linked = 10 and 4 lanes the loop
    // covers 0 to 7, and the tail then links 8 and 9 and gives 10 its weight alone.
    for (; k + N <= linked; k += N) {
        const auto uo = hn::LoadU(d, r.uo + k), vo = hn::LoadU(d, r.vo + k);
        const auto a = hn::Sub(hn::LoadU(d, r.uoR + k), uo);
        const auto b = hn::Sub(hn::LoadU(d, r.voR + k), vo);
        const auto c = hn::Sub(hn::LoadU(d, r.uoB + k), uo);
        const auto e = hn::Sub(hn::LoadU(d, r.voB + k), vo);
        const auto s = hn::Add(hn::Add(hn::Add(hn::Mul(a, a), hn::Mul(b, b)), hn::Mul(c, c)), hn::Mul(e, e));
        const auto weight = hn::Div(ha, hn::Sqrt(hn::Add(s, p)));
        hn::StoreU(weight, d, r.w + k);
        const auto gu = hn::Mul(weight, hn::Sub(hn::LoadU(d, r.uiR + k), hn::LoadU(d, r.ui + k)));
        const auto gv = hn::Mul(weight, hn::Sub(hn::LoadU(d, r.viR + k), hn::LoadU(d, r.vi + k)));
        // The own arrays and the right neighbour's must not overlap: whole vectors of cuu are
        // stored before cuuR is loaded, so shifted rows of one array would give other sums than
        // the element-by-element order.
        hn::StoreU(hn::Add(hn::LoadU(d, r.cuu + k), weight), d, r.cuu + k);
        hn::StoreU(hn::Add(hn::LoadU(d, r.cvv + k), weight), d, r.cvv + k);
        hn::StoreU(hn::Add(hn::LoadU(d, r.bu + k), gu), d, r.bu + k);
        hn::StoreU(hn::Add(hn::LoadU(d, r.bv + k), gv), d, r.bv + k);
        hn::StoreU(hn::Add(hn::LoadU(d, r.cuuR + k), weight), d, r.cuuR + k);
        hn::StoreU(hn::Add(hn::LoadU(d, r.cvvR + k), weight), d, r.cvvR + k);
        hn::StoreU(hn::Sub(hn::LoadU(d, r.buR + k), gu), d, r.buR + k);
        hn::StoreU(hn::Sub(hn::LoadU(d, r.bvR + k), gv), d, r.bvR + k);
    }
    dis::smoothHTail(r, k, n, linked);
}

void SmoothRowV(const dis::SmoothRowV& r, int n)
{
    const hn::ScalableTag<float> d;
    const int N = static_cast<int>(hn::Lanes(d));
    int k = 0;
    for (; k + N <= n; k += N) {
        const auto weight = hn::LoadU(d, r.w + k);
        const auto gu = hn::Mul(weight, hn::Sub(hn::LoadU(d, r.uiB + k), hn::LoadU(d, r.ui + k)));
        const auto gv = hn::Mul(weight, hn::Sub(hn::LoadU(d, r.viB + k), hn::LoadU(d, r.vi + k)));
        hn::StoreU(hn::Add(hn::LoadU(d, r.cuu + k), weight), d, r.cuu + k);
        hn::StoreU(hn::Add(hn::LoadU(d, r.cvv + k), weight), d, r.cvv + k);
        hn::StoreU(hn::Add(hn::LoadU(d, r.bu + k), gu), d, r.bu + k);
        hn::StoreU(hn::Add(hn::LoadU(d, r.bv + k), gv), d, r.bv + k);
        hn::StoreU(hn::Add(hn::LoadU(d, r.cuuB + k), weight), d, r.cuuB + k);
        hn::StoreU(hn::Add(hn::LoadU(d, r.cvvB + k), weight), d, r.cvvB + k);
        hn::StoreU(hn::Sub(hn::LoadU(d, r.buB + k), gu), d, r.buB + k);
        hn::StoreU(hn::Sub(hn::LoadU(d, r.bvB + k), gv), d, r.bvB + k);
    }
    dis::smoothVTail(r, k, n);
}

} // namespace HWY_NAMESPACE
} // namespace nocturnix_dis_solver
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace nocturnix_dis_solver {
HWY_EXPORT(DataTermRow);
HWY_EXPORT(SorRow);
HWY_EXPORT(SmoothRowH);
HWY_EXPORT(SmoothRowV);
} // namespace nocturnix_dis_solver

namespace dis {

void dataTermRowVector(const DataTermRow& r, int n) { HWY_DYNAMIC_DISPATCH(nocturnix_dis_solver::DataTermRow)(r, n); }

void sorRowVector(const SorRow& r, int n) { HWY_DYNAMIC_DISPATCH(nocturnix_dis_solver::SorRow)(r, n); }

void smoothRowHVector(const SmoothRowH& r, int n, int linked)
{
    HWY_DYNAMIC_DISPATCH(nocturnix_dis_solver::SmoothRowH)(r, n, linked);
}

void smoothRowVVector(const SmoothRowV& r, int n) { HWY_DYNAMIC_DISPATCH(nocturnix_dis_solver::SmoothRowV)(r, n); }

} // namespace dis

#endif // HWY_ONCE
