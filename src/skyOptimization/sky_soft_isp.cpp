// The sky stage's software ISP for Bayer raw frames: per-channel correction (unprocessed raw
// only), the 5 x 5 demosaic, the 16-bit luma, the colour matrix scaled to 8 bits and the
// conversion to the NV21 segmentation input.
#include <atomic>
#include <cmath>
#include <cstdint>

#include "nocturnix/nocturnix_status.h"
#include "paraManager/paramanager.h"
#include "qelBase/qel_color_base.h"
#include "qelBase/qel_image.h"
#include "qelBase/qel_image_buffer.h"
#include "skyOptimization/malvar_demosaic.h"
#include "skyOptimization/sky_isp_rows.h"
#include "skyOptimization/sky_optimization.h"
#include "threading/worker_pool.h"
#include "utils/check_log.h"
#include "utils/step_timer.h"

// Rows and columns in the order blue, green, red: element 3i + j weighs input j in output i.
// Every row sums to 1, so a grey pixel keeps its level.
const float kSkyColorMatrix[9] = {1.479025f, -0.429225f, -0.0498f,  -0.232775f, 1.434675f,
                                  -0.2019f,  -0.033525f, -0.63955f, 1.673075f};

namespace {

// The stage's check lines name its main source file.
constexpr const char* kCheckFile = "sky_optimization";
#define SKY_CHECK_ERROR_CODE(code) ::nocturnix::checkErrorCode(kCheckFile, __LINE__, (code))
#define SKY_CHECK_RANGE() ::nocturnix::checkRange(kCheckFile, __LINE__)

// Temporaries of one call, returned to the pool on every exit.
class PoolImages {
public:
    explicit PoolImages(qelMemPool* pool) : pool_(pool) {}
    ~PoolImages()
    {
        for (int i = count_ - 1; i >= 0; --i) {
            if (images_[i].data[0] != nullptr) {
                qelFreePoolImageWithBorder(pool_, &images_[i]);
            }
        }
    }
    PoolImages(const PoolImages&) = delete;
    PoolImages& operator=(const PoolImages&) = delete;
    // A packed image from the pool, or null (logged) when it cannot be had.
    ZImage* take(int width, int height, uint32_t format, int line)
    {
        ZImage& image = images_[count_++];
        image = qelAllocPoolImageWithBorder(pool_, width, height, format, 0, 0, nullptr);
        if (image.data[0] == nullptr) {
            ::nocturnix::checkErrorPlain(kCheckFile, line);
            return nullptr;
        }
        return &image;
    }

private:
    qelMemPool* pool_;
    ZImage images_[4]{};
    int count_ = 0;
};

template <typename T>
T* rowOf(const ZImage& image, int y)
{
    return reinterpret_cast<T*>(static_cast<uint8_t*>(image.data[0]) + static_cast<int64_t>(y) * image.stride[0]);
}

// 0 when `image` is a usable descriptor of `format` and the frame's size; 3 or 4 (logged).
int checkFrameImage(const ZImage* image, uint32_t format, int width, int height, int line)
{
    int ret = NOCTURNIX_OK;
    if (image == nullptr || image->data[0] == nullptr) {
        ret = NOCTURNIX_ERR_ARGUMENT;
    } else if (image->dataType != format) {
        ret = NOCTURNIX_ERR_UNSUPPORTED;
    } else if (!qelCheckImage(image) || image->width != width || image->height != height) {
        ret = NOCTURNIX_ERR_ARGUMENT;
    }
    if (ret != NOCTURNIX_OK) {
        ::nocturnix::checkErrorCode(kCheckFile, line, ret);
    }
    return ret;
}

// The input frame: u16 Bayer of even width and height, at least 2 x 2 (the correction works on
// whole 2 x 2 cells, the NV21 conversion on 2 x 2 chroma blocks).
int checkRawFrame(const ZImage* input, int line)
{
    if (input == nullptr || input->data[0] == nullptr) {
        ::nocturnix::checkErrorCode(kCheckFile, line, NOCTURNIX_ERR_ARGUMENT);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (input->dataType != ZIMAGE_FMT_U16 || input->width < 2 || input->height < 2 || (input->width % 2) != 0 ||
        (input->height % 2) != 0) {
        ::nocturnix::checkErrorCode(kCheckFile, line, NOCTURNIX_ERR_UNSUPPORTED);
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    return checkFrameImage(input, ZIMAGE_FMT_U16, input->width, input->height, line);
}

// True when the four entries cover the four cells of the 2 x 2 Bayer cell once each.
bool isBayerLayout(const BayerLayout& l)
{
    int seen = 0;
    for (const BayerPosition& p : {l.r, l.g1, l.g2, l.b}) {
        if (p.x < 0 || p.x > 1 || p.y < 0 || p.y > 1) {
            return false;
        }
        seen |= 1 << (p.y * 2 + p.x);
    }
    return seen == 15;
}

// maxValue = 2^bitPerPixel - 1; 16-bit samples carry 1 to 16 significant bits.
bool rawMaxValue(int bitPerPixel, int& maxValue)
{
    if (bitPerPixel < 1 || bitPerPixel > 16) {
        return false;
    }
    maxValue = static_cast<int>(std::pow(2.0, static_cast<double>(bitPerPixel)) - 1.0);
    return true;
}

// Rows per band of the parallel passes: even, so that every band holds whole NV21 row pairs.
constexpr size_t kBandRows = 16;

// The common tail: luma by shifts, colour matrix into an 8-bit R, G, B image (taken from the
// pool here when `rgb` is null), NV21 conversion, with their dumps. With `bayer` the demosaic of
// each band runs first, in the same band. Bands of rows run on the shared worker pool; every
// output row depends only on the inputs, so the bytes do not depend on the split.
int softIspTail(CSkyOptimization& stage, PoolImages& temps, const ZImage* bayer, ZImage& r, ZImage& g, ZImage& b,
                ZImage* rgb, ZImage* nv21, ZImage* luma, int maxValue)
{
    const int width = r.width;
    const int height = r.height;
    if (rgb == nullptr) {
        rgb = temps.take(width, height, ZIMAGE_FMT_RGB888, __LINE__);
        if (rgb == nullptr) {
            return NOCTURNIX_ERR_ARGUMENT;
        }
    }
    const float scale = 255.0f / static_cast<float>(maxValue);
    const BayerLayout layout = stage.bayerLayout;
    std::atomic<int> nv21Result{NOCTURNIX_OK};
    parallelForFunction(static_cast<size_t>(height), kBandRows, [&](size_t, size_t start, size_t count) {
        const int y0 = static_cast<int>(start);
        const int y1 = static_cast<int>(start + count);
        if (bayer != nullptr) {
            malvarDemosaicRows(malvarInteriorRowVector, *bayer, r, g, b, layout, maxValue, y0, y1);
        }
        for (int y = y0; y < y1; ++y) {
            const uint16_t* rr = rowOf<const uint16_t>(r, y);
            const uint16_t* gg = rowOf<const uint16_t>(g, y);
            const uint16_t* bb = rowOf<const uint16_t>(b, y);
            if (luma != nullptr) {
                shiftLumaRowVector(rr, gg, bb, rowOf<uint16_t>(*luma, y), width);
            }
            colorMatrixRowVector(rr, gg, bb, rowOf<uint8_t>(*rgb, y), width, stage.colorMatrix, scale);
        }
        const int ret = qelRgb888ToNv21Rows(rgb, nv21, y0, y1);
        if (ret != NOCTURNIX_OK) {
            int expected = NOCTURNIX_OK;
            nv21Result.compare_exchange_strong(expected, ret);
        }
    });
    stage.dumpImage(rgb, kDumpAny, 1, "imgRGB");
    const int ret = nv21Result.load();
    if (ret != NOCTURNIX_OK) {
        SKY_CHECK_ERROR_CODE(ret);
        return ret;
    }
    stage.dumpImage(nv21, kDumpYuvPlanes, 1, "Demosaic_Output");
    return NOCTURNIX_OK;
}

} // namespace

int CSkyOptimization::doSoftISPRaw2NV12(const ZImage* input, const ZImage* shadingMap, ZImage* correctedRaw,
                                        ZImage* nv21, ZImage* luma)
{
    const int ret = doSoftISPRaw2NV12Op(input, shadingMap, correctedRaw, nv21, luma);
    if (ret != NOCTURNIX_OK) {
        SKY_CHECK_ERROR_CODE(ret);
    }
    return ret;
}

int CSkyOptimization::doSoftISPRaw2NV12Op(const ZImage* input, const ZImage* shadingMap, ZImage* correctedRaw,
                                          ZImage* nv21, ZImage* luma)
{
    int ret = checkRawFrame(input, __LINE__);
    if (ret != NOCTURNIX_OK) {
        return ret;
    }
    const int width = input->width;
    const int height = input->height;
    if ((ret = checkFrameImage(shadingMap, ZIMAGE_FMT_F32, width, height, __LINE__)) != NOCTURNIX_OK ||
        (ret = checkFrameImage(correctedRaw, ZIMAGE_FMT_U16, width, height, __LINE__)) != NOCTURNIX_OK ||
        (ret = checkFrameImage(nv21, ZIMAGE_FMT_NV21, width, height, __LINE__)) != NOCTURNIX_OK ||
        (luma != nullptr && (ret = checkFrameImage(luma, ZIMAGE_FMT_U16, width, height, __LINE__)) != NOCTURNIX_OK)) {
        return ret;
    }
    if (paramBlock == nullptr || !isBayerLayout(bayerLayout)) {
        SKY_CHECK_ERROR_CODE(NOCTURNIX_ERR_ARGUMENT);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const FrameMetadata& meta = paramBlock->frameMetadata;
    int maxValue = 0;
    if (!rawMaxValue(meta.bitPerPixel, maxValue)) {
        SKY_CHECK_RANGE();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const int blackOf[4] = {meta.blackLevelR, meta.blackLevelG1, meta.blackLevelG2, meta.blackLevelB};
    for (int black : blackOf) {
        if (black < 0 || black > 65535) {
            SKY_CHECK_RANGE();
            return NOCTURNIX_ERR_ARGUMENT;
        }
    }

    dumpImage(input, kDumpRawBayer, 1, "imgRawInput");
    PoolImages temps(memPool);
    ZImage* r = temps.take(width, height, ZIMAGE_FMT_U16, __LINE__);
    ZImage* g = r ? temps.take(width, height, ZIMAGE_FMT_U16, __LINE__) : nullptr;
    ZImage* b = g ? temps.take(width, height, ZIMAGE_FMT_U16, __LINE__) : nullptr;
    if (b == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }

    static nocturnix::StepTimerSite wholeSite;
    static nocturnix::StepTimerSite correctionSite;
    const nocturnix::StepTimer wholeTimer;
    const nocturnix::StepTimer correctionTimer;
    const float gainR = meta.awbGainR * meta.digitalGain;
    const float gainG = meta.awbGainG * meta.digitalGain;
    const float gainB = meta.awbGainB * meta.digitalGain;
    const float gainOf[4] = {gainR, gainG, gainG, gainB};
    const BayerPosition cells[4] = {bayerLayout.r, bayerLayout.g1, bayerLayout.g2, bayerLayout.b};
    // Black level and gain of the even and odd columns of each row parity.
    int black[2][2] = {};
    float gain[2][2] = {};
    for (int e = 0; e < 4; ++e) {
        black[cells[e].y][cells[e].x] = blackOf[e];
        gain[cells[e].y][cells[e].x] = gainOf[e];
    }
    parallelForFunction(static_cast<size_t>(height), kBandRows, [&](size_t, size_t start, size_t count) {
        for (size_t row = start; row < start + count; ++row) {
            const int y = static_cast<int>(row);
            bayerCorrectRowVector(rowOf<const uint16_t>(*input, y), rowOf<const float>(*shadingMap, y),
                                  rowOf<uint16_t>(*correctedRaw, y), width, black[y & 1], gain[y & 1], maxValue);
        }
    });
    char label[nocturnix::kStepLabelSize];
    formatSkyStepLabel(label, "%s", "(NocturnixV2)Raw2NV12 part1");
    correctionTimer.finish(correctionSite, label);
    dumpImage(correctedRaw, kDumpRawBayer, 1, "processRaw");

    // The demosaic runs band by band inside the tail, beside the rows it feeds.
    ret = softIspTail(*this, temps, correctedRaw, *r, *g, *b, nullptr, nv21, luma, maxValue);
    if (ret != NOCTURNIX_OK) {
        return ret;
    }
    formatSkyStepLabel(label, "%s", "(NocturnixV2)---- doSoftISPRaw2NV12Op");
    wholeTimer.finish(wholeSite, label);
    return NOCTURNIX_OK;
}

int CSkyOptimization::doProcessedRaw2NV12(const ZImage* input, ZImage* nv21, ZImage* luma)
{
    int ret = checkRawFrame(input, __LINE__);
    if (ret != NOCTURNIX_OK) {
        return ret;
    }
    const int width = input->width;
    const int height = input->height;
    if ((ret = checkFrameImage(nv21, ZIMAGE_FMT_NV21, width, height, __LINE__)) != NOCTURNIX_OK ||
        (luma != nullptr && (ret = checkFrameImage(luma, ZIMAGE_FMT_U16, width, height, __LINE__)) != NOCTURNIX_OK)) {
        return ret;
    }
    if (paramBlock == nullptr || !isBayerLayout(bayerLayout)) {
        SKY_CHECK_ERROR_CODE(NOCTURNIX_ERR_ARGUMENT);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    int maxValue = 0;
    if (!rawMaxValue(paramBlock->frameMetadata.bitPerPixel, maxValue)) {
        SKY_CHECK_RANGE();
        return NOCTURNIX_ERR_ARGUMENT;
    }

    dumpImage(input, kDumpRawBayer, 1, "imgRawInput");
    PoolImages temps(memPool);
    ZImage* rgb = temps.take(width, height, ZIMAGE_FMT_RGB888, __LINE__);
    ZImage* r = rgb ? temps.take(width, height, ZIMAGE_FMT_U16, __LINE__) : nullptr;
    ZImage* g = r ? temps.take(width, height, ZIMAGE_FMT_U16, __LINE__) : nullptr;
    ZImage* b = g ? temps.take(width, height, ZIMAGE_FMT_U16, __LINE__) : nullptr;
    if (b == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }

    static nocturnix::StepTimerSite wholeSite;
    static nocturnix::StepTimerSite demosaicSite;
    const nocturnix::StepTimer wholeTimer;
    const nocturnix::StepTimer demosaicTimer;
    runMalvarDemosaic(*input, *r, *g, *b, &bayerLayout, maxValue);
    char label[nocturnix::kStepLabelSize];
    formatSkyStepLabel(label, "%s", "(NocturnixV2)Raw2NV12 part MalvarDemosaic");
    demosaicTimer.finish(demosaicSite, label);

    ret = softIspTail(*this, temps, nullptr, *r, *g, *b, rgb, nv21, luma, maxValue);
    if (ret != NOCTURNIX_OK) {
        return ret;
    }
    formatSkyStepLabel(label, "%s", "(NocturnixV2)---- doProcessedRaw2NV12");
    wholeTimer.finish(wholeSite, label);
    return NOCTURNIX_OK;
}
