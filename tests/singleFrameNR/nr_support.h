// Fixtures of the single-frame denoise tests: a parameter block loaded from the sample tuning,
// a memory pool, and small 16-bit and 8-bit images with packed rows.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "function/nocturnix/nocturnix.h"
#include "paraManager/paramanager.h"
#include "qelBase/qel_mem_static.h"
#include "singleFrameNR/singleFrameNR.h"
#include "support/pool_cells.h"
#include "support/sample_files.h"

namespace nrtest {

// One plane of 16-bit samples (or 8-bit for format 9) with packed rows; YUV formats get a
// chroma plane of height / 2 rows of width samples.
struct Image {
    // img points into this object's own vectors. Assigning a whole vector may replace its buffer,
    // so img.data[0] must then be set again. fill reaches samples and chroma, while bytes start at
    // 0.
    Image(int w, int h, uint32_t format, int fill = 0)
        : samples(static_cast<size_t>(w) * h, static_cast<uint16_t>(fill)),
          chroma(static_cast<size_t>(w) * (h / 2), static_cast<uint16_t>(fill)), bytes(static_cast<size_t>(w) * h)
    {
        std::memset(&img, 0, sizeof(img));
        img.dataType = format;
        img.width = w;
        img.height = h;
        // Strides count bytes: a row of 320 samples takes 640 at 16 bits and 320 in format 9.
        if (format == 9) {
            img.data[0] = bytes.data();
            img.stride[0] = w;
        } else {
            img.data[0] = samples.data();
            img.stride[0] = 2 * w;
        }
        // Other formats keep the null data[1] and zero stride[1] that the memset left.
        if (format == 10 || format == 11 || format == 8193 || format == 8194) {
            img.data[1] = chroma.data();
            img.stride[1] = 2 * w;
        }
    }
    // Reaches the 16-bit plane only; in format 9 the image reads bytes, so pixels have to be set
    // there.
    uint16_t& at(int x, int y) { return samples[static_cast<size_t>(y) * img.width + x]; }
    std::vector<uint16_t> samples;
    std::vector<uint16_t> chroma;
    std::vector<uint8_t> bytes;
    ZImage img;
};

inline void addNoise(std::vector<uint16_t>& v, double sigma, uint32_t seed, int maxValue)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, sigma);
    for (uint16_t& s : v) {
        // Clamped before the cast, since -3 stored as uint16_t would become 65533.
        const long long n = std::llround(s + noise(rng));
        s = static_cast<uint16_t>(n < 0 ? 0 : (n > maxValue ? maxValue : n));
    }
}

// Population deviation, divided by n and not n - 1. v must not be empty, or the mean is 0 / 0.
inline double stddev(const std::vector<double>& v)
{
    double mean = 0.0;
    for (double x : v) {
        mean += x;
    }
    mean /= static_cast<double>(v.size());
    double var = 0.0;
    for (double x : v) {
        var += (x - mean) * (x - mean);
    }
    return std::sqrt(var / static_cast<double>(v.size()));
}

// block belongs to owner and nr works on it too, so a test may change its fields after SetUp and
// the next interpolateNoiseParams() picks up the new values.
class NRFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(0, owner.create(testsupport::sampleTuningPath().c_str()));
        block = owner.paramBlock;
        pool = qelMemPoolCreate(48 << 20, "MEM_MGR", 0);
        ASSERT_NE(nullptr, pool);
        nr.memPool = pool;
        ASSERT_EQ(0, nr.setParamBlock(block));
        // With handheldMode 0 nr takes the tripod set, the one params() hands out for editing.
        block->frameMetadata.handheldMode = 0;
        block->frameMetadata.bitPerPixel = 12;
    }
    void TearDown() override
    {
        // Counted while the pool still exists; a block that a test's calls did not give back fails
        // here.
        EXPECT_EQ(0, testsupport::poolBlocksInUse(pool)) << "temporaries left in the pool";
        qelMemPoolDestroy(pool);
        owner.destroy();
    }
    SingleFrameNRParams& params() { return block->singleFrameNR_tripod; }

    CNocturnix owner;
    ParamBlock* block = nullptr;
    qelMemPool* pool = nullptr;
    CSingleFrameNR nr;
};

} // namespace nrtest
