// Internals of the dense-inverse-search flow object (zorpDISOpticalFlowImpl, declared in the
// public header nocturnix/zorp_dis.h): the source path its log lines carry, the job records of
// the patch search and the densification, and the free operations the driver calls.
//
// Patch grid of a tier: patch (is, js) has its top-left pixel at (is * patchStep, js * patchStep)
// and covers patchSide x patchSide pixels; every per-patch image stores the grid packed, entry
// is * patchColumns + js.
#pragma once

#include <cstdint>

#include "nocturnix/zorp_dis.h"

namespace dis {

// Every "%s %d ..." line of the flow object names this file (as src/dis/qelDisOpticalFlow) and
// the fixed line of its step.
inline constexpr const char* kFlowSourceFile = "src/dis/qelDisOpticalFlow.cpp";

// Fixed lines of the pyramid preparation's fan-outs.
inline constexpr int kLineFinestExactHalf = 786;
inline constexpr int kLineFinestOtherRatio = 809;
inline constexpr int kLineCoarserExactHalf = 840;
inline constexpr int kLineCoarserOtherRatio = 863;
inline constexpr int kLineInitialFlow = 927;

// Tiers of fewer pixels than this run every step on the calling thread even when the task
// pools are set: their work is smaller than a pool's handoff. The steps keep the stripe counts
// of the pool they would have taken, so the flow is the pool run's, byte for byte.
inline constexpr long long kCallerTierPixels = 32768;
inline bool runsOnCaller(int width, int height)
{
    return static_cast<long long>(width) * height < kCallerTierPixels;
}

// Coarsest tier for an input of width x height and the patch side: -1 when the smaller side is
// below the patch side (no tier at all), else min(round(log2(max / (4 side))), floor(log2(min /
// side))) as the flow object chooses it.
int chooseCoarsestTier(int width, int height, int patchSide);

// Bilinear resize (half-pixel centres) of the whole float plane src into destination rows
// [rowStart, rowEnd) of dst, every value multiplied by scale. 0; -1 when a plane is missing;
// 5 when the scratch rows cannot be had (nothing written).
int resizeFlowPlane(const ZImage& src, ZImage& dst, int rowStart, int rowEnd, float scale);
// The same bytes, written with streaming stores: for the caller's planes, which the flow does
// not read again.
int resizeFlowPlaneOut(const ZImage& src, ZImage& dst, int rowStart, int rowEnd, float scale);

// The pixels (first + is * step, first + js * step) of dst, is < rows and js < columns, as
// resizeFlowPlane over the whole plane writes them; no other pixel is touched. The flow carried
// to a finer tier is read only there (the patch centres) before the densification rewrites the
// whole tier. 0; -1 when a plane is missing or not a float plane.
int resizeFlowAtGrid(const ZImage& src, ZImage& dst, float scale, int first, int step, int columns, int rows);

// Sobel 3 x 3 derivatives of an 8-bit image (rows packed at its width) into two s16 images of
// the same size. Border mode 4 mirrors without repeating the edge; any other mode repeats it.
void computeSobelGradients3x3(const ZImage& src, ZImage& gradX, ZImage& gradY, int borderMode);

// One patch search over stripes of a tier's patch rows.
struct PatchSearchJob {
    zorpDISOpticalFlowImpl* owner; // fields read, per-patch images written
    int stripeCount;               // stripes the patch rows are cut into
    int stripeSize;                // patch rows per stripe: ceil(patchRowCount / stripeCount)
    int patchRowCount;             // patch rows of the tier
    ZImage* patchFlowX;            // owner's per-patch flow
    ZImage* patchFlowY;
    ZImage* tierFlowX;             // dense flow of the tier (flowXPyr[tier]), read only
    ZImage* tierFlowY;
    ZImage* tierImage0;            // i0Pyr[tier]
    ZImage* tierImage1Ext;         // i1ExtBlockPyr[tier]: the whole bordered block
    ZImage* tierGradX;             // gradXPyr[tier]
    ZImage* tierGradY;             // gradYPyr[tier]
    int passCount;                 // 2 with spatial propagation, 1 without
    int tier;                      // selects initFlowXPyr / initFlowYPyr entries
};

// One densification over stripes of a tier's pixel rows.
struct DensifyJob {
    zorpDISOpticalFlowImpl* owner;
    int stripeCount;
    int stripeSize; // pixel rows per stripe: ceil(tierRows / stripeCount)
    int tierRows;   // height of the tier
    ZImage* tierFlowX; // flowXPyr[tier], written
    ZImage* tierFlowY;
    ZImage* patchFlowX; // per-patch flow, read
    ZImage* patchFlowY;
    ZImage* tierImage0; // i0Pyr[tier]
    ZImage* tierImage1; // i1Pyr[tier] (no border)
};

// Patch search of stripes range[0] .. range[1] - 1, each with all its passes.
void searchPatchStripe(const PatchSearchJob& job, const int range[2]);
// Densification of the pixel rows of stripes range[0] .. range[1] - 1.
void densifyFlowStripe(const DensifyJob& job, const int range[2]);

} // namespace dis
