// Small images and a sky stage over a zero-filled parameter block for the sky stage's tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nocturnix/zimage.h"
#include "paraManager/paramanager.h"
#include "skyOptimization/sky_optimization.h"

namespace skytest {

// An image over vectors, each row `pad` bytes longer than its pixels; every byte starts as `fill`.
class TestImage {
public:
    TestImage(uint32_t format, int w, int h, int pad = 0, uint8_t fill = 0xA5)
    {
        const int bpp = format == ZIMAGE_FMT_U16 ? 2 : format == ZIMAGE_FMT_F32 ? 4 : format == ZIMAGE_FMT_RGB888 ? 3 : 1;
        const int stride = w * bpp + pad;
        plane0.assign(static_cast<size_t>(stride) * (h > 0 ? h : 0), fill);
        image.dataType = format;
        image.width = w;
        image.height = h;
        image.data[0] = plane0.data();
        image.stride[0] = stride;
        if (format == ZIMAGE_FMT_NV21 || format == ZIMAGE_FMT_NV12) {
            plane1.assign(static_cast<size_t>(stride) * (h > 0 ? h / 2 : 0), fill);
            image.data[1] = plane1.data();
            image.stride[1] = stride;
        }
    }
    // Copies point at their own buffers.
    TestImage(const TestImage& o) : plane0(o.plane0), plane1(o.plane1), image(o.image) { repoint(); }
    TestImage(TestImage&& o) noexcept : plane0(std::move(o.plane0)), plane1(std::move(o.plane1)), image(o.image)
    {
        repoint();
    }
    TestImage& operator=(const TestImage&) = delete;
    template <typename T>
    T& at(int x, int y)
    {
        return reinterpret_cast<T*>(plane0.data() + static_cast<size_t>(y) * image.stride[0])[x];
    }
    uint16_t& u16(int x, int y) { return at<uint16_t>(x, y); }
    float& f32(int x, int y) { return at<float>(x, y); }
    uint8_t& u8(int x, int y) { return at<uint8_t>(x, y); }
    uint8_t& chroma(int x, int y) { return plane1[static_cast<size_t>(y) * image.stride[1] + x]; }
    template <typename T>
    void fill(T v)
    {
        for (int y = 0; y < image.height; ++y)
            for (int x = 0; x < image.width; ++x) at<T>(x, y) = v;
    }

    std::vector<uint8_t> plane0, plane1;
    ZImage image{};

private:
    void repoint()
    {
        image.data[0] = plane0.data();
        if (image.data[1] != nullptr) image.data[1] = plane1.data();
    }
};

// Records every dump a stage asks for (kind and name), in order.
class RecordingSink : public DumpSink {
public:
    struct Dump {
        int kind;
        std::string name;
        bool operator==(const Dump&) const = default;
    };
    int dump(const ZImage*, const FrameMetadata*, int, int kind, const char*, const char* name) override
    {
        dumps.push_back({kind, name ? name : ""});
        return 0;
    }
    std::vector<Dump> dumps;
};

// A sky stage over its own zero-filled parameter block, the guarded heap as its pool, its dumps
// recorded.
struct Stage {
    Stage() : block(std::make_unique<ParamBlock>())
    {
        std::memset(block.get(), 0, sizeof(ParamBlock));
        stage.setParamBlock(block.get());
        stage.dumpSink = &sink;
    }
    FrameMetadata& meta() { return block->frameMetadata; }
    // Sets the Bayer pattern (0 RGGB, 1 GRBG, 2 BGGR, 3 GBRG) the way a shot does.
    void pattern(int bayerFilter)
    {
        meta().bayerFilter = bayerFilter;
        stage.initMemory();
    }
    std::unique_ptr<ParamBlock> block;
    RecordingSink sink;
    CSkyOptimization stage;
};

} // namespace skytest
