/*
 * Shows a raw sensor frame as a colour picture for debugging: samples are cut to eight bits,
 * placed in one of three bytes per pixel and written as a BMP. saveRawAsBmp checks its input,
 * allocates and zeroes the colour image, lets fillColourImage place the samples by bayerFilter,
 * and writes the file only when that gives 0. The colour image lives for one call and is freed
 * whether the fill succeeds or not.
 */
#include "fileManager/rawio.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bmpWrite/bmpwrite.h"
#include "qelBase/qel_image_buffer.h"
#include "utils/check_log.h"

namespace {

inline const int16_t* sampleRow(const ZImage* image, int plane, int y)
{
    // Strides count bytes, so the offset is added before the cast to samples. The product is taken
    // in 64 bits because y times stride can pass the range of int.
    return reinterpret_cast<const int16_t*>(static_cast<const uint8_t*>(image->data[plane]) +
                                            static_cast<long long>(y) * image->stride[plane]);
}

inline uint8_t* pixelRow(ZImage* image, int y)
{
    return static_cast<uint8_t*>(image->data[0]) + static_cast<long long>(y) * image->stride[0];
}

inline uint8_t shifted(int16_t sample, int shift)
{
    // No clamping: only the low 8 bits stay. With shift 2, 1023 gives 255, but 1024 gives 256 and
    // wraps to 0.
    return static_cast<uint8_t>(sample >> shift);
}

} // namespace

int CRawIO::fillColourImage(const RawDumpInput& input, ZImage* rgb) const
{
    const ZImage* raw = input.image;
    const int w = raw->width;
    const int h = raw->height;
    // The mask keeps the shift within 0 to 31: 10 bits give 2, while 7 bits give -1, which becomes
    // 31.
    const int shift = (input.metadata->bitPerPixel - 8) & 31;
    const int filter = input.metadata->bayerFilter;

    if (filter >= 0 && filter <= 3) {
        for (int y = 0; y < h; ++y) {
            const int16_t* s = sampleRow(raw, 0, y);
            uint8_t* d = pixelRow(rgb, y);
            for (int x = 0; x < w; ++x) {
                uint8_t* p = d + 3 * x;
                p[0] = p[1] = p[2] = 0;
                int channel = 1;
                if ((y % 2) == 0 && (x % 2) == 0) {
                    channel = 2;
                } else if ((y % 2) == 1 && (x % 2) == 1) {
                    channel = 0;
                }
                p[channel] = shifted(s[x], shift);
            }
        }
    } else if (filter >= 5 && filter <= 8) {
        // Rows and columns before the offsets are skipped and keep the caller's zeros: filter 7
        // starts at column 1, row 0.
        const int colOffset = quadOffsets[filter - 5][0];
        const int rowOffset = quadOffsets[filter - 5][1];
        for (int y = rowOffset; y < h; ++y) {
            const int16_t* s = sampleRow(raw, 0, y);
            uint8_t* d = pixelRow(rgb, y);
            const int yq = ((y - rowOffset) / 2) % 2;
            for (int x = colOffset; x < w; ++x) {
                uint8_t* p = d + 3 * x;
                p[0] = p[1] = p[2] = 0;
                const int xq = ((x - colOffset) / 2) % 2;
                // Each 2x2 block shares one channel. For filter 5, (x 0, y 0) goes to channel 2,
                // (2, 0) to 1 and (2, 2) to 0.
                p[2 - (yq + xq)] = shifted(s[x], shift);
            }
        }
    } else if (filter == 9) {
        if (raw->data[1] == nullptr || raw->data[2] == nullptr) {
            CHECK_ERROR_PLAIN_LOG();
            return NOCTURNIX_ERR_ARGUMENT;
        }
        for (int y = 0; y < h; ++y) {
            const int16_t* b = sampleRow(raw, 0, y);
            const int16_t* g = sampleRow(raw, 1, y);
            const int16_t* r = sampleRow(raw, 2, y);
            uint8_t* d = pixelRow(rgb, y);
            for (int x = 0; x < w; ++x) {
                d[3 * x] = shifted(r[x], shift);
                d[3 * x + 1] = shifted(g[x], shift);
                d[3 * x + 2] = shifted(b[x], shift);
            }
        }
    } else {
        std::printf("error: not support raw type for saving ");
    }
    return NOCTURNIX_OK;
}

int CRawIO::saveRawAsBmp(const char* path, const RawDumpInput* input)
{
    if (input == nullptr || input->metadata == nullptr) {
        nocturnix::checkError(__FILE__, rawioLine::kNoRecord);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const ZImage* raw = input->image;
    if (raw == nullptr || raw->data[0] == nullptr) {
        nocturnix::checkErrorPlain(__FILE__, rawioLine::kNoImage);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // Tested before the allocation, so a refused frame costs no image.
    if (input->metadata->bayerFilter == 9 && (raw->data[1] == nullptr || raw->data[2] == nullptr)) {
        CHECK_ERROR_PLAIN_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    ZImage rgb = qelImageAlloc(nullptr, raw->width, raw->height, 2);
    if (rgb.data[0] == nullptr) {
        nocturnix::checkErrorPlain(__FILE__, rawioLine::kNoColourImage);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // Pixels that no layout reaches are written as zeros.
    std::memset(rgb.data[0], 0, static_cast<size_t>(rgb.stride[0]) * static_cast<size_t>(rgb.height));
    int ret = fillColourImage(*input, &rgb);
    if (ret == 0) {
        dumpBmp(&rgb, path, 1);
    }
    qelImageFree(nullptr, &rgb);
    return ret;
}
