// A deterministic synthetic night shot with its true sky mask: a dark sky gradient with stars of
// known positions and peaks and a moon, a skyline of rolling hills, trees and buildings with lit
// windows below it, and sensor noise that rises with the ISO. The scene can be turned so that the
// sky reaches any edge of the frame. Samples are 16-bit at a chosen bit depth, either mosaicked
// (Bayer raw, any of the four patterns) or 16-bit YUV 4:2:0 (luma, then interleaved U, V).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nocturnix/nocturnix_types.h"

struct ShotSpec {
    int width = 640;
    int height = 480;
    bool yuv = false;  // false: Bayer raw (format 24), linear; true: YUV 4:2:0 (format 8194), gamma-encoded
    int bits = 12;     // significant bits per sample (16 for the 16-bit YUV of a camera pipeline)
    int bayer = 0;     // 0 RGGB, 1 GRBG, 2 BGGR, 3 GBRG
    int iso = 3200;    // sets the sensor gain: the noise rises with it
    int blackLevel = 64; // raw only
    uint32_t seed = 20250526;
    // Where the sky is: the upright scene turned clockwise by this many degrees (0 sky at the
    // top, 90 at the right, 180 at the bottom, 270 at the left). Other values count as 0.
    int orientation = 0;
    bool sky = true;   // false: the landscape fills the frame (no sky, no stars, no moon)
    bool moon = true;
    bool noise = true; // false: the noiseless scene (still deterministic)
};

// A star as drawn: a Gaussian centred on the centre of pixel (x, y) of the frame, whose peak adds
// `peak` (linear, 1.0 = the white level above black) to the sky there.
struct ShotStar {
    int x;
    int y;
    double sigma;
    double peak;
};

struct ShotMoon {
    double x; // centre in frame pixels (pixel centres at integer + 0.5)
    double y;
    double radius;
};

struct ShotPlanes {
    // width x height samples (YUV: luma).
    std::vector<uint16_t> luma;
    // YUV only: width x height / 2 samples, U first in each pair.
    std::vector<uint16_t> chroma;
    // The true sky: width x height, 255 above the skyline (stars and moon included), 0 below.
    std::vector<uint8_t> skyMask;
    std::vector<ShotStar> stars;
    bool hasMoon = false;
    ShotMoon moon{};
};

ShotPlanes makeSyntheticShot(const ShotSpec& spec);

// The shot's metadata as a camera would hand it over: the ShotSpec's size, bit depth, Bayer pattern,
// ISO, black level and orientation; unit gains, a flat lens-shading table of 4 x 13 x 17 ones.
void fillShotMetadata(const ShotSpec& spec, FrameMetadata* m);

// Writes a copy of the tuning file `from` to `to` with every integer value of `key` set to `value`
// (a key at any depth, every record). False when either file cannot be read or written.
bool writeTuningWithKey(const std::string& from, const std::string& to, const char* key, int value);

// Which colour (0 R, 1 G, 2 B) the Bayer pattern puts at (x, y).
int bayerColour(int pattern, int x, int y);

// The 8-bit NV21 image the sky stage segments on a YUV shot: every 16-bit sample's high byte
// (of a `bits`-bit sample scaled to 16 bits), chroma pairs swapped to V first.
// nv21 receives width x height luma bytes followed by width x height / 2 chroma bytes.
std::vector<uint8_t> syntheticShotToNv21(const ShotSpec& spec, const ShotPlanes& planes);
