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

} // namespace dis
