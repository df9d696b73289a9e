// Operations of the variational refinement that are not built yet: the solve reports the input
// as unsupported and the element operations write nothing. Each moves out of this file into its
// own source file as it is built.
#include "nocturnix/nocturnix_status.h"
#include "nocturnix/zorp_dis.h"

// --- Variational solver ---
int zorpVariationalRefinementImpl::calcUV(zorp::Mat, zorp::Mat, zorp::Mat, zorp::Mat)
{
    return NOCTURNIX_ERR_UNSUPPORTED;
}

// --- Refinement buffers and derivative operators ---
int zorpVariationalRefinementImpl::prepareRefinementBuffers(const zorp::Mat&, const zorp::Mat&, const zorp::Mat&,
                                                             const zorp::Mat&)
{
    return NOCTURNIX_ERR_UNSUPPORTED;
}

void zorpVariationalRefinementImpl::averageOp(void*, void*, void*) {}

void zorpVariationalRefinementImpl::subtractOp(void*, void*, void*) {}

void zorpVariationalRefinementImpl::gradHorizAndSplitOp(void*, void*, void*) {}

void zorpVariationalRefinementImpl::gradVertAndSplitOp(void*, void*, void*) {}

// --- Remap and warp ---
void zorpVariationalRefinementImpl::warpByFlow(zorp::Mat&, const zorp::Mat&, const zorp::Mat&, const zorp::Mat&, int,
                                               int)
{
}
