// A deterministic synthetic night shot: a dark sky gradient, stars of several sizes and
// brightness, a dark landscape below a horizon and shot noise, as 16-bit samples at a chosen bit
// depth, either mosaicked (Bayer raw) or as 16-bit YUV 4:2:0 (luma, then interleaved U, V).
#pragma once

#include <cstdint>
#include <vector>

struct ShotSpec {
    int width = 640;
    int height = 480;
    bool yuv = false;  // false: Bayer raw (format 24); true: 16-bit YUV 4:2:0 (format 8194)
    int bits = 12;     // significant bits per sample
    int bayer = 0;     // 0 RGGB, 1 GRBG, 2 BGGR, 3 GBRG
    int iso = 3200;
    int blackLevel = 64;
    uint32_t seed = 20250526;
};

// luma: width x height samples; chroma: width x height / 2 samples (YUV only, U first).
struct ShotPlanes {
    std::vector<uint16_t> luma;
    std::vector<uint16_t> chroma;
};

ShotPlanes makeSyntheticShot(const ShotSpec& spec);

// Which colour (0 R, 1 G, 2 B) the Bayer pattern puts at (x, y).
int bayerColour(int pattern, int x, int y);
