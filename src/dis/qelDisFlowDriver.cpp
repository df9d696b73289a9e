// The flow driver of the dense-inverse-search object: coarse to fine over the tiers, per tier
// the structure tensor, the patch search, the densification and the variational refinement,
// the flow carried to the next finer tier, and finally resized into the caller's planes.
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "dis/qelDisOpticalFlow.h"
#include "nocturnix/nocturnix_status.h"
#include "nocturnix/zimage.h"
#include "qelBase/qel_image.h"
#include "qelLog/qel_log.h"
#include "threading/core_task_pool.h"

#include <stb_image_write.h>

namespace {

// Calls of every flow object of the process, numbered from 0.
std::atomic<int> gCalcCalls{0};

// Fixed lines of the driver's checks and fan-outs.
constexpr int kLineCheckI0 = 4042;
constexpr int kLineCheckI1 = 4043;
constexpr int kLineCheckU = 4044;
constexpr int kLineCheckV = 4045;
constexpr int kLineSearchPoolA = 4161;
constexpr int kLineSearchPoolB = 4174;
constexpr int kLineSearchNoPropagation = 4196;
constexpr int kLineDensifyPoolA = 4226;
constexpr int kLineDensifyPoolB = 4234;
constexpr int kLineFinalResize = 4322;

constexpr int kPoolAStripes = 8;

bool descriptorFits(const ZImage& image, uint32_t format, int width, int height)
{
    return qelCheckImage(&image) && image.dataType == format && (width < 0 || (image.width == width && image.height == height));
}

void clearImage(ZImage& image)
{
    if (image.data[0] != nullptr) {
        std::memset(image.data[0], 0, static_cast<size_t>(image.height) * static_cast<size_t>(image.stride[0]));
    }
}

bool hasPlane(const ZImage& image) { return image.data[0] != nullptr; }

void writeHdrCallback(void* context, void* data, int size) { std::fwrite(data, 1, static_cast<size_t>(size), static_cast<FILE*>(context)); }

void writeHdr(const std::string& path, int width, int height, const void* plane)
{
    if (width < 1 || height < 1 || plane == nullptr) {
        return;
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return;
    }
    stbi_write_hdr_to_func(writeHdrCallback, f, width, height, 1, static_cast<const float*>(plane));
    std::fclose(f);
}

// Stripes [0, stripes) on the pool, two tasks per worker, each a contiguous run of stripes:
// fewer handoffs than one task per stripe, still some balance when a worker starts late, and
// the same bytes, since stripes are independent of one another.
template <typename Run>
int fanOutStripeRuns(CoreTaskPool* pool, int stripes, Run run, const char* file, int line)
{
    const int tasks = std::max(1, std::min(2 * pool->threadCount(), stripes));
    return runTaskFanOut(pool, tasks, [&run, stripes, tasks](int t) {
        const int range[2] = {static_cast<int>(static_cast<long long>(t) * stripes / tasks),
                              static_cast<int>(static_cast<long long>(t + 1) * stripes / tasks)};
        run(range);
        return 0;
    }, file, line);
}

// Header over an image's first plane, rows packed at its width.
zorp::Mat matOver(const ZImage& image, int type, int rows, int cols)
{
    return zorp::Mat(rows, cols, type, image.data[0], 0);
}

} // namespace

int zorpDISOpticalFlowImpl::calc(ZImage I0, ZImage I1, ZImage u, ZImage v, int useInitialFlow)
{
    timeval now{};
    gettimeofday(&now, nullptr);
    const long long callTime = static_cast<long long>(now.tv_sec) * 1000000LL + now.tv_usec;
    const int callNumber = gCalcCalls.fetch_add(1);
    const char* file = dis::kFlowSourceFile;

    // I0 and I1 gray of one size (another size than the buffers' re-initialises them), u and v
    // float planes of one size whose strides hold a row.
    if (!descriptorFits(I0, ZIMAGE_FMT_GRAY8, -1, -1)) {
        qel::logRet(file, kLineCheckI0, NOCTURNIX_ERR_ARGUMENT);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (!descriptorFits(I1, ZIMAGE_FMT_GRAY8, I0.width, I0.height)) {
        qel::logRet(file, kLineCheckI1, NOCTURNIX_ERR_ARGUMENT);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (!descriptorFits(u, ZIMAGE_FMT_F32, -1, -1)) {
        qel::logRet(file, kLineCheckU, NOCTURNIX_ERR_ARGUMENT);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (!descriptorFits(v, ZIMAGE_FMT_F32, u.width, u.height)) {
        qel::logRet(file, kLineCheckV, NOCTURNIX_ERR_ARGUMENT);
        return NOCTURNIX_ERR_ARGUMENT;
    }

    if (!hasPlane(patchFlowX) || !hasPlane(patchFlowY) || !hasPlane(patchSumXX) || !hasPlane(patchSumYY) ||
        !hasPlane(patchSumXY) || !hasPlane(patchSumX) || !hasPlane(patchSumY) || !hasPlane(rowSumXX) ||
        !hasPlane(rowSumYY) || !hasPlane(rowSumXY) || !hasPlane(rowSumX) || !hasPlane(rowSumY) ||
        !hasPlane(motionMask) || i0Pyr.empty() || i1Pyr.empty() || i1ExtPyr.empty() || i1ExtBlockPyr.empty() ||
        gradXPyr.empty() || gradYPyr.empty() || flowXPyr.empty() || flowYPyr.empty() || maskPyr.empty()) {
        return NOCTURNIX_ERR_ARGUMENT;
    }

    int ret = prepareBuffers(I0, I1, u, v, useInitialFlow != 0);
    if (ret != NOCTURNIX_OK) {
        return ret;
    }
    const int tiers = static_cast<int>(flowXPyr.size());
    if (coarsestTier >= tiers || finestTier < 0 || (coarsestTier >= finestTier && finestTier >= tiers)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }

    // The coarsest tier starts from zero flow.
    auto clearFirst = [this] {
        if (coarsestTier >= 0) {
            clearImage(flowXPyr[coarsestTier]);
            clearImage(flowYPyr[coarsestTier]);
        }
    };
    auto clearLast = [this] {
        clearImage(patchFlowX);
        clearImage(patchFlowY);
        clearImage(iterPosMap);
        clearImage(iterNegMap);
    };
    // A few small buffers: cleared on the calling thread, with or without a pool.
    clearFirst();
    clearLast();
    refinement.memPool = memPool;

    // Dump names are formatted only when the dumps are on.
    const std::string dumpBase =
        flowDumpEn != 0 ? dumpDirectory + dumpPrefix + "_" + std::to_string(callTime) + "_" + std::to_string(callNumber)
                        : std::string();
    for (int k = coarsestTier; k >= finestTier; --k) {
        clearImage(iterPosMap);
        clearImage(iterNegMap);
        if (k == finestTier) {
            GradientDescentIterations = finestTierIterations;
            std::printf("switched GradientDescentIterations to %d\n", GradientDescentIterations);
        } else {
            GradientDescentIterations = coarseTierIterations;
        }
        tierWidth = i0Pyr[k].width;
        tierHeight = i0Pyr[k].height;
        patchColumns = (tierWidth - patchSide) / patchStep + 1;
        patchRows = (tierHeight - patchSide) / patchStep + 1;

        // The tensor is one task: run on the calling thread rather than handed to one worker
        // while this thread waits.
        precomputeStructureTensor(patchSumXX, patchSumYY, patchSumXY, patchSumX, patchSumY, gradXPyr[k], gradYPyr[k]);
        const bool onCaller = dis::runsOnCaller(tierWidth, tierHeight);

        // Patch search.
        auto searchJob = [&](int stripes, int passes) {
            dis::PatchSearchJob job{};
            job.owner = this;
            job.stripeCount = stripes;
            job.stripeSize = stripes == kPoolAStripes
                                 ? static_cast<int>(std::ceil(static_cast<float>(patchRows) * 0.125f))
                                 : static_cast<int>(std::ceil(static_cast<float>(patchRows) / static_cast<float>(stripes)));
            job.patchRowCount = patchRows;
            job.patchFlowX = &patchFlowX;
            job.patchFlowY = &patchFlowY;
            job.tierFlowX = &flowXPyr[k];
            job.tierFlowY = &flowYPyr[k];
            job.tierImage0 = &i0Pyr[k];
            job.tierImage1Ext = &i1ExtBlockPyr[k];
            job.tierGradX = &gradXPyr[k];
            job.tierGradY = &gradYPyr[k];
            job.passCount = passes;
            job.tier = k;
            return job;
        };
        const int tierStripes = (tierHeight + 3) / 4;
        const int passes = propagateSpatially != 0 ? 2 : 1;
        if (propagateSpatially != 0 && taskPoolB != nullptr && onCaller) {
            const dis::PatchSearchJob job = searchJob(tierStripes, passes);
            const int range[2] = {0, tierStripes};
            dis::searchPatchStripe(job, range);
        } else if (propagateSpatially != 0 && taskPoolB != nullptr) {
            const dis::PatchSearchJob job = searchJob(tierStripes, passes);
            ret = fanOutStripeRuns(taskPoolB, tierStripes, [&job](const int* range) { dis::searchPatchStripe(job, range); },
                                   file, kLineSearchPoolB);
        } else if (taskPoolA != nullptr && !onCaller) {
            const dis::PatchSearchJob job = searchJob(kPoolAStripes, passes);
            ret = fanOutStripeRuns(taskPoolA, kPoolAStripes, [&job](const int* range) { dis::searchPatchStripe(job, range); },
                                   file, propagateSpatially != 0 ? kLineSearchPoolA : kLineSearchNoPropagation);
        } else {
            const dis::PatchSearchJob job = searchJob(kPoolAStripes, passes);
            const int range[2] = {0, kPoolAStripes};
            dis::searchPatchStripe(job, range);
        }
        if (ret != NOCTURNIX_OK) {
            return ret;
        }

        if (k == finestTier && flowDumpEn != 0) {
            const std::string tier = std::to_string(k);
            stbi_write_bmp((dumpBase + "_PIS_IterPos_Tier_" + tier + ".bmp").c_str(), iterPosMap.width - 1,
                           iterPosMap.height - 1, 1, iterPosMap.data[0]);
            stbi_write_bmp((dumpBase + "_PIS_IterNeg_Tier_" + tier + ".bmp").c_str(), iterNegMap.width - 1,
                           iterNegMap.height - 1, 1, iterNegMap.data[0]);
            writeHdr(dumpBase + "_PIS_Sx_Tier_" + tier + ".hdr", patchFlowX.width - 1, patchFlowX.height - 1,
                     patchFlowX.data[0]);
            writeHdr(dumpBase + "_PIS_Sy_Tier_" + tier + ".hdr", patchFlowY.width - 1, patchFlowY.height - 1,
                     patchFlowY.data[0]);
        }

        // Densification.
        auto densifyJob = [&](int stripes) {
            dis::DensifyJob job{};
            job.owner = this;
            job.stripeCount = stripes;
            job.tierRows = i0Pyr[k].height;
            job.stripeSize = (job.tierRows + stripes - 1) / stripes;
            job.tierFlowX = &flowXPyr[k];
            job.tierFlowY = &flowYPyr[k];
            job.patchFlowX = &patchFlowX;
            job.patchFlowY = &patchFlowY;
            job.tierImage0 = &i0Pyr[k];
            job.tierImage1 = &i1Pyr[k];
            return job;
        };
        if (taskPoolB != nullptr && onCaller) {
            const dis::DensifyJob job = densifyJob(tierStripes);
            const int range[2] = {0, tierStripes};
            dis::densifyFlowStripe(job, range);
        } else if (taskPoolB != nullptr) {
            const dis::DensifyJob job = densifyJob(tierStripes);
            ret = fanOutStripeRuns(taskPoolB, tierStripes, [&job](const int* range) { dis::densifyFlowStripe(job, range); },
                                   file, kLineDensifyPoolB);
        } else if (taskPoolA != nullptr && !onCaller) {
            const dis::DensifyJob job = densifyJob(kPoolAStripes);
            ret = fanOutStripeRuns(taskPoolA, kPoolAStripes, [&job](const int* range) { dis::densifyFlowStripe(job, range); },
                                   file, kLineDensifyPoolA);
        } else {
            const dis::DensifyJob job = densifyJob(kPoolAStripes);
            const int range[2] = {0, kPoolAStripes};
            dis::densifyFlowStripe(job, range);
        }
        if (ret != NOCTURNIX_OK) {
            return ret;
        }

        if (refinementIterations >= 1) {
            const int th = flowXPyr[k].height;
            const int tw = flowXPyr[k].width;
            zorp::Mat m0 = matOver(i0Pyr[k], zorp::MAT_8U, i0Pyr[k].height, i0Pyr[k].width);
            zorp::Mat m1 = matOver(i1Pyr[k], zorp::MAT_8U, i1Pyr[k].height, i1Pyr[k].width);
            zorp::Mat mu = matOver(flowXPyr[k], zorp::MAT_32F, th, tw);
            zorp::Mat mv = matOver(flowYPyr[k], zorp::MAT_32F, flowYPyr[k].height, flowYPyr[k].width);
            refinement.maskPlane = matOver(maskPyr[k], zorp::MAT_8U, th, tw);
            if (!(skipFinestRefinement == 1 && k == finestTier)) {
                refinement.taskPool = onCaller ? nullptr : taskPoolA;
                (void)refinement.calcUV(m0, m1, mu, mv); // a failed refinement leaves the search's flow
            }
        }

        if (k > finestTier) {
            // The finer tier reads the carried flow only at its patch centres (the search's
            // starting vectors) before its densification rewrites every pixel: only those
            // pixels are resized, with the whole-plane resize's values.
            const int w = flowXPyr[k - 1].width, h = flowXPyr[k - 1].height;
            const int columns = (w - patchSide) / patchStep + 1;
            const int rows = (h - patchSide) / patchStep + 1;
            dis::resizeFlowAtGrid(flowXPyr[k], flowXPyr[k - 1], 2.0f, patchSide / 2, patchStep, columns, rows);
            dis::resizeFlowAtGrid(flowYPyr[k], flowYPyr[k - 1], 2.0f, patchSide / 2, patchStep, columns, rows);
        }
    }

    if (finestTier <= coarsestTier) {
        const float scale = static_cast<float>(std::ldexp(1.0, finestTier));
        ZImage& fx = flowXPyr[finestTier];
        ZImage& fy = flowYPyr[finestTier];
        if (taskPoolA != nullptr && !dis::runsOnCaller(u.width, u.height)) {
            // Row bands of both planes over every worker (v has u's size); a band of rows gives
            // the rows of the whole-plane resize.
            ret = fanOutRowBands(taskPoolA, u.height, [&](int begin, int end) {
                dis::resizeFlowPlaneOut(fx, u, begin, end, scale);
                dis::resizeFlowPlaneOut(fy, v, begin, end, scale);
                return 0;
            }, file, kLineFinalResize);
            if (ret != NOCTURNIX_OK) {
                return ret;
            }
        } else {
            dis::resizeFlowPlaneOut(fx, u, 0, u.height, scale);
            dis::resizeFlowPlaneOut(fy, v, 0, v.height, scale);
        }
    }

    if (flowDumpEn != 0) {
        writeHdr(dumpBase + "_Flow_X.hdr", u.width, u.height, u.data[0]);
        writeHdr(dumpBase + "_Flow_Y.hdr", v.width, v.height, v.data[0]);
    }
    return NOCTURNIX_OK;
}
