// A night shot handed to the exported functions as a camera service hands it: one caller-owned
// 16-bit frame (Bayer raw or YUV 4:2:0, rows without padding), an output of the same layout
// filled with a marker, and the shot's metadata.
#pragma once

#include <cstring>
#include <vector>

#include "nocturnix/nocturnix.h"
#include "synthetic_shot.h"

namespace apitest {

// Owns everything a process call needs: the planes, the image records pointing into them, and the
// input and result records pointing at those. A test passes input and result, then compares out
// with in.
struct NightShot {
    explicit NightShot(const ShotSpec& s) : NightShot(s, makeSyntheticShot(s)) {}
    NightShot(const ShotSpec& s, ShotPlanes p) : spec(s), in(std::move(p))
    {
        // The marker shows samples that were never written: an output left alone differs from the
        // input wherever the input is not 0x5a5a.
        out.luma.assign(in.luma.size(), 0x5a5a);
        out.chroma.assign(in.chroma.size(), 0x5a5a);
        frame.dataType = spec.yuv ? 8194 : 24;
        frame.width = spec.width;
        frame.height = spec.height;
        frame.data[0] = in.luma.data();
        // Strides count bytes, and a sample has two: a width of 320 gives 640.
        frame.stride[0] = spec.width * 2;
        if (spec.yuv) {
            frame.data[1] = in.chroma.data();
            frame.stride[1] = spec.width * 2;
        }
        // The output takes over type, size and strides. Its plane pointers must then be
        // redirected, or the call would write over its own input.
        output = frame;
        output.data[0] = out.luma.data();
        output.data[1] = spec.yuv ? out.chroma.data() : nullptr;
        std::memset(&metadata, 0, sizeof(metadata));
        metadata.width = spec.width;
        metadata.height = spec.height;
        const int black = spec.yuv ? 0 : spec.blackLevel;
        metadata.blackLevelR = metadata.blackLevelG1 = metadata.blackLevelG2 = metadata.blackLevelB = black;
        metadata.bitPerPixel = spec.bits;
        metadata.bayerFilter = spec.bayer;
        metadata.isoValue = spec.iso;
        // ISO 100 is a gain of 1, so ISO 800 gives 8.
        metadata.analogGain = static_cast<float>(spec.iso) / 100.0f;
        metadata.digitalGain = metadata.shortGain = metadata.drcGain = metadata.shutterRatio = 1.0f;
        metadata.shutterTimeMS = 1000.0f;
        metadata.luxIdx = 480.0f;
        metadata.shadingTableWidth = 17;
        metadata.shadingTableHeight = 13;
        // Fills the 4 x 13 x 17 = 884 entries in use; the rest of the table keeps the zeros from
        // memset.
        for (int i = 0; i < 4 * 13 * 17; ++i) {
            metadata.shadingTable[i] = 1.0f;
        }
        metadata.awbGainR = metadata.awbGainG = metadata.awbGainB = 1.0f;
        metadata.zoomRatio = 1.0f;
        metadata.orientation = spec.orientation;
        input = ProcessInput{&frame, 1, "11111111", &metadata};
        result = ProcessOutput{&output};
    }
    // A copy would carry pointers into the members and planes of the original.
    NightShot(const NightShot&) = delete;
    NightShot& operator=(const NightShot&) = delete;

    bool outputIsInput() const { return out.luma == in.luma && out.chroma == in.chroma; }

    ShotSpec spec;
    ShotPlanes in;
    ShotPlanes out;
    ZImage frame{};
    ZImage output{};
    FrameMetadata metadata{};
    ProcessInput input{};
    ProcessOutput result{};
};

// Chessboard distance of every pixel to the nearest pixel of `mask` that is at least 128.
inline std::vector<int> distanceToMask(const std::vector<uint8_t>& mask, int w, int h)
{
    std::vector<int> d(mask.size());
    for (size_t i = 0; i < d.size(); ++i) {
        // w + h exceeds any real distance in the image, which is at most the longer side minus 1.
        // Without a masked pixel the whole result keeps this value.
        d[i] = mask[i] >= 128 ? 0 : w + h;
    }
    auto at = [&](int x, int y) -> int& { return d[static_cast<size_t>(y) * w + x]; };
    // The first pass carries distances right and down, the second left and up. With only the last
    // pixel of a 4 x 1 row masked, 5 5 5 0 becomes 5 5 1 0 and then 3 2 1 0.
    for (int pass = 0; pass < 2; ++pass) {
        const int step = pass == 0 ? 1 : -1;
        for (int y = pass == 0 ? 0 : h - 1; y >= 0 && y < h; y += step) {
            for (int x = pass == 0 ? 0 : w - 1; x >= 0 && x < w; x += step) {
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx;
                        const int ny = y + dy;
                        if (nx >= 0 && ny >= 0 && nx < w && ny < h) {
                            at(x, y) = std::min(at(x, y), at(nx, ny) + 1);
                        }
                    }
                }
            }
        }
    }
    return d;
}

} // namespace apitest
