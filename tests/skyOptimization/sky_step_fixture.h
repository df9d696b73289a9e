// A sky stage ready to run one step on hand-made images: the sample tuning loaded into a
// parameter block, a memory pool, and small heap images with pixel accessors.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>

#include "fileManager/filemanager.h"
#include "paraManager/paramanager.h"
#include "qelBase/qel_mem_static.h"
#include "skyOptimization/sky_optimization.h"
#include "support/sample_files.h"
#include "support/test_image.h"

namespace skytest {

// The shared test image with the accessors these tests use; `img` is the descriptor.
struct Image : testsupport::TestImage {
    ZImage& img;
    Image(int w, int h, uint32_t format, int fill = 0, int pad = 0)
        : TestImage(format, w, h, pad, static_cast<uint8_t>(fill)), img(image)
    {
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    int width() const { return image.width; }
    int height() const { return image.height; }
    uint8_t& u8(int x, int y) { return at<uint8_t>(x, y); }
    uint16_t& u16(int x, int y) { return at<uint16_t>(x, y); }
    float& f32(int x, int y) { return at<float>(x, y); }
    // Fills the rectangle [x0, x0 + w) x [y0, y0 + h) of plane 0 (8-bit formats).
    void fill8(int x0, int y0, int w, int h, uint8_t v)
    {
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                u8(x, y) = v;
            }
        }
    }
    int count8(uint8_t v)
    {
        int n = 0;
        for (int y = 0; y < height(); ++y) {
            for (int x = 0; x < width(); ++x) {
                n += u8(x, y) == v;
            }
        }
        return n;
    }
};

struct PoolDeleter {
    void operator()(qelMemPool* p) const { qelMemPoolDestroy(p); }
};

// The stage with the sample tuning (tripod record), the pool, the file manager as its dump sink
// and the dump level 0.
class SkyStage {
public:
    explicit SkyStage(int poolBytes = 64 << 20)
    {
        block_ = std::make_unique<ParamBlock>();
        std::memset(block_.get(), 0, sizeof(ParamBlock));
        EXPECT_EQ(CParaManager::loadTuningFile(testsupport::sampleTuningPath().c_str(), block_.get()), 0);
        block_->controlBlock.dumpEn = 0;
        block_->frameMetadata.zoomRatio = 1.0f;
        block_->frameMetadata.bitPerPixel = 10;
        pool_.reset(qelMemPoolCreate(poolBytes, "MEM_MGR", 0));
        EXPECT_NE(pool_, nullptr);
        stage = std::make_unique<CSkyOptimization>();
        stage->setParamBlock(block_.get());
        stage->memPool = pool_.get();
        stage->dumpSink = &files_;
    }

    ParamBlock& block() { return *block_; }
    SkyOptParams& tuning() { return block_->skyopt_tripod; }
    FrameMetadata& meta() { return block_->frameMetadata; }
    qelMemPool* pool() { return pool_.get(); }

    std::unique_ptr<CSkyOptimization> stage;

private:
    std::unique_ptr<ParamBlock> block_;
    std::unique_ptr<qelMemPool, PoolDeleter> pool_;
    CFileManager files_;
};

} // namespace skytest
