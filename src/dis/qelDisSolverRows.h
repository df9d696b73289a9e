// Row kernels of the variational solver over one colour row of a red-black plane pair: a plain
// scalar reference (suffix C) and a vector twin (suffix Vector) giving the same bytes. Every
// pointer addresses the row's element 0 of its plane (for the neighbours: the neighbour of
// element 0), n elements are processed.
#pragma once

namespace dis {

// Inputs of the data term of one row.
struct DataTermRow {
    const float *ix, *iy, *it, *ixx, *ixy, *iyy, *ixt, *iyt; // derivatives
    const float *du, *dv;                                     // increments of the last iteration
    float *cuu, *cuv, *cvv, *bu, *bv;                         // the system, written
    float z, p, hd, hg;                                       // zeta^2, epsilon^2, delta / 2, gamma / 2
};
void dataTermRowC(const DataTermRow& r, int n);
void dataTermRowVector(const DataTermRow& r, int n);

// One over-relaxation update of one row of increments.
struct SorRow {
    float *du, *dv;                      // own increments, updated
    const float *duL, *dvL, *duR, *dvR;  // left and right neighbours (other colour, same row)
    const float *duA, *dvA, *duB, *dvB;  // above and below
    const float *w, *wL, *wA;            // own weight, the left and the upper neighbour's
    const float *cuu, *cuv, *cvv, *bu, *bv;
    float omega;
};
void sorRowC(const SorRow& r, int n);
void sorRowVector(const SorRow& r, int n);

// Horizontal smoothness of one row: the weight of every element from the output flow, and for
// the first `linked` elements the link to the right neighbour from the input flow.
struct SmoothRowH {
    const float *uo, *vo, *uoR, *voR, *uoB, *voB; // output flow: own, right, below
    const float *ui, *vi, *uiR, *viR;             // input flow: own, right
    float *w, *cuu, *cvv, *bu, *bv;               // own weight and system
    float *cuuR, *cvvR, *buR, *bvR;               // the right neighbour's system
    float p, ha;                                   // epsilon^2, alpha / 2
};
void smoothRowHC(const SmoothRowH& r, int n, int linked);
void smoothRowHVector(const SmoothRowH& r, int n, int linked);

// Vertical smoothness of one row: the link of every element to the one below.
struct SmoothRowV {
    const float *ui, *vi, *uiB, *viB, *w;
    float *cuu, *cvv, *bu, *bv;
    float *cuuB, *cvvB, *buB, *bvB;
};
void smoothRowVC(const SmoothRowV& r, int n);
void smoothRowVVector(const SmoothRowV& r, int n);

} // namespace dis
