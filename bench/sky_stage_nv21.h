// Segmentation input of the sky stage's raw roads, shared by the segmenter's evaluation and its test.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "paraManager/paramanager.h"
#include "qelBase/qel_image_buffer.h"
#include "skyOptimization/sky_optimization.h"
#include "synthetic_shot.h"

// The raw road's own segmentation input: the stage's shading map, soft ISP (or processed-raw
// demosaic) and brightness curve on the shot, with the sample tuning. Empty when a step fails.
inline std::vector<uint8_t> stageNv21(const ShotSpec& spec, const ShotPlanes& shot, bool unprocessed)
{
    auto block = std::make_unique<ParamBlock>();
    // Zeroing first gives every field that neither the tuning load nor the assignments below set a
    // defined value.
    std::memset(block.get(), 0, sizeof(ParamBlock));
    if (CParaManager::loadTuningFile(NOCTURNIX_DATA_DIR "/tuning/nocturnix_tuning.json", block.get()) != 0) {
        return {};
    }
    // Set after the load, so the value in the tuning file cannot override it.
    block->skyopt_tripod.useDefaultShadingTable = 1;
    FrameMetadata& m = block->frameMetadata;
    m.width = spec.width;
    m.height = spec.height;
    m.bitPerPixel = spec.bits;
    m.bayerFilter = spec.bayer;
    // All four Bayer channels share one black level, and the gains of 1 leave the channel balance
    // and brightness of the shot as they are.
    m.blackLevelR = m.blackLevelG1 = m.blackLevelG2 = m.blackLevelB = spec.blackLevel;
    m.awbGainR = m.awbGainG = m.awbGainB = 1.0f;
    m.digitalGain = 1.0f;
    m.isoValue = spec.iso;
    m.orientation = spec.orientation;
    CSkyOptimization stage;
    // The parameter block goes in before initMemory(). The block is declared ahead of the stage,
    // so it is also destroyed after it and the pointer stays valid for the stage's whole life.
    stage.setParamBlock(block.get());
    if (stage.initMemory() != 0) {
        return {};
    }
    // A copy, because the shot is const while ZImage holds a writable pointer.
    std::vector<uint16_t> raw = shot.luma;
    ZImage in{};
    in.dataType = ZIMAGE_FMT_U16;
    in.width = spec.width;
    in.height = spec.height;
    in.data[0] = raw.data();
    // The stride counts bytes, not pixels: a width of 640 gives 1280.
    in.stride[0] = spec.width * 2;
    // No return stands between these allocations and the frees at the end. A failing step only
    // sets ret, which skips the later steps and leaves the result empty.
    ZImage shading = qelCreateImage(spec.width, spec.height, ZIMAGE_FMT_F32);
    ZImage work = qelCreateImage(spec.width, spec.height, ZIMAGE_FMT_U16);
    ZImage luma = qelCreateImage(spec.width, spec.height, ZIMAGE_FMT_U16);
    ZImage nv = qelCreateImage(spec.width, spec.height, ZIMAGE_FMT_NV21);
    int ret = 0;
    if (unprocessed) {
        ret = stage.computeShadingData(&shading);
        if (ret == 0) {
            ret = stage.doSoftISPRaw2NV12(&in, &shading, &work, &nv, &luma);
        }
    } else {
        ret = stage.doProcessedRaw2NV12(&in, &nv, &luma);
    }
    if (ret == 0) {
        ret = stage.applyBrightness(nv, 8, 36.0f / 255.0f);
    }
    std::vector<uint8_t> bytes;
    if (ret == 0) {
        const size_t count = static_cast<size_t>(spec.width) * spec.height;
        // Full-size luma plus half as many chroma bytes: 640 x 480 gives 307200 + 153600 = 460800.
        bytes.resize(count + count / 2);
        // Copied row by row, since the image's stride may be larger than its width while the
        // returned buffer is packed without gaps.
        for (int y = 0; y < spec.height; ++y) {
            std::memcpy(&bytes[static_cast<size_t>(y) * spec.width],
                        static_cast<uint8_t*>(nv.data[0]) + static_cast<size_t>(y) * nv.stride[0], spec.width);
        }
        // Chroma has half the rows, but each is still width bytes long, because it interleaves two
        // samples for every second pixel.
        for (int y = 0; y < spec.height / 2; ++y) {
            std::memcpy(&bytes[count + static_cast<size_t>(y) * spec.width],
                        static_cast<uint8_t*>(nv.data[1]) + static_cast<size_t>(y) * nv.stride[1], spec.width);
        }
    }
    qelFreeImage(&shading);
    qelFreeImage(&work);
    qelFreeImage(&luma);
    qelFreeImage(&nv);
    return bytes;
}
