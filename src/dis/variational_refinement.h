// Red-black planes of the variational refinement and the operation lists it runs.
//
// A float plane of h rows and w columns is split by the parity of row + column into a red and a
// black plane of h + 2 rows and L = ceil(w / 2) + 2 columns. Element j of source row r of a
// colour sits at padded row r + 1, index j + 1. Index 0, the indices after a colour's last element
// and the padded rows 0 and h + 1 are borders, so that the solver reads every neighbour across
// the image edge without an edge test:
//   - on even rows red holds column 0 and its left and right neighbours are black[k - 1] and
//     black[k]; black's are red[k] and red[k + 1]; on odd rows the colours swap;
//   - the neighbours above and below are the other colour's rows r and r + 2 at the same index.
#pragma once

#include <vector>

#include "nocturnix/zorp_dis.h"

// Split on the calling thread: dst must already have h + 2 rows of L columns.
void splitRedBlackSerial(RedBlackPlanes& dst, const zorp::Mat& src);
// Writes every real element of src back into dst (h x w, already allocated).
void mergeRedBlack(zorp::Mat& dst, const RedBlackPlanes& src);
// Rewrites the border elements and border rows from the real elements (uses the four counts).
void refreshRedBlackBorders(RedBlackPlanes& planes);

// A member operation of the refinement on three untyped operands (zorp::Mat pointers).
using RefinementOp = void (zorpVariationalRefinementImpl::*)(void*, void*, void*);

// Calls ops[i] on the refinement with the i-th entry of each operand list, for i in
// [begin, end) in order (clamped to the lists; null operations are skipped). Several calls may
// run at once on disjoint ranges of the same lists.
void runOpList(zorpVariationalRefinementImpl* refinement, const std::vector<RefinementOp>& ops,
               const std::vector<void*>& first, const std::vector<void*>& second, const std::vector<void*>& third,
               int begin, int end);

// Stripe operations of the solver over stripes [range[0], range[1]) of `stripes` stripes of H
// rows (the vertical pass takes h and handles h - 1 rows). red is 1 for the red colour, 0 for black.
// Data term: the per-element system coefUU, coefUV, coefVV, rhsU, rhsV of the colour's elements.
void dataTermStripe(zorpVariationalRefinementImpl* ref, int stripes, int H, RedBlackPlanes& du, RedBlackPlanes& dv,
                    int red, const int range[2]);
// Smoothness weights of the colour's elements and their links to the right.
void smoothnessHorizontalStripe(zorpVariationalRefinementImpl* ref, int stripes, int H, RedBlackPlanes& uin,
                                RedBlackPlanes& vin, RedBlackPlanes& uout, RedBlackPlanes& vout, int red,
                                const int range[2]);
// Links of the colour's elements to the element below.
void smoothnessVerticalStripe(zorpVariationalRefinementImpl* ref, int stripes, int h, RedBlackPlanes& uin,
                              RedBlackPlanes& vin, int red, const int range[2]);
// One over-relaxation update of the colour's increments.
void redBlackSorStripe(zorpVariationalRefinementImpl* ref, int stripes, int H, RedBlackPlanes& du,
                       RedBlackPlanes& dv, int red, const int range[2]);
