// Example caller of libNocturnixV2.so: one shot, driven the way a camera service drives it.
//
//   nocturnix_example --tuning FILE --out DIR [options]
//
// Without --input it makes a deterministic synthetic night shot. With --input it reads a
// headerless little-endian 16-bit frame: Bayer raw (width x height samples) or 16-bit YUV 4:2:0
// (width x height luma samples, then width x height / 2 interleaved U, V samples).
// It writes into DIR (nothing when the shot fails):
//   nocturnix_output.raw (Bayer) or nocturnix_output.yuv (YUV): the output frame in the input's layout
//   nocturnix_output.png, nocturnix_input.png: 8-bit previews of the output and the input
//   nocturnix_sky_mask.png: the stage's sky mask (read from its dump) when --dump is given,
//                           else the true sky of a synthetic shot (none for a frame of one's own)
//   nocturnix_before_after.png: input and output previews side by side, and below them a crop of
//                           the sky at full size (one pixel per sample), input left, output right
// --road processed runs a Bayer frame through the processed-raw road (a copy of the tuning file
// with "inputFormat" 0, written into DIR); --dump DIR2 switches the stage's debug dumps on into DIR2.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "nocturnix/nocturnix.h"
#include "synthetic_shot.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb_image_write.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

struct Options {
    std::string tuning;
    std::string out = "out";
    std::string input;
    ShotSpec spec;
    std::string mask = "11111111";
    std::string dump;           // dump folder; empty: no dumps
    bool processedRoad = false; // Bayer: the processed-raw road
};

void usage(const char* self)
{
    std::fprintf(stderr,
                 "usage: %s --tuning FILE [--out DIR] [--input FILE] [--width W] [--height H]\n"
                 "          [--format raw|yuv] [--bits B] [--bayer 0-3] [--iso ISO] [--black LEVEL]\n"
                 "          [--mask 8x0/1] [--road unprocessed|processed] [--dump DIR]\n"
                 "  Without --input a synthetic night shot of the given size and format is made.\n"
                 "  Defaults: 640 x 480, raw, 12 bits, bayer 0 (RGGB), ISO 3200, black level 64,\n"
                 "  the unprocessed-raw road, no dumps.\n",
                 self);
}

bool parseInt(const char* text, int low, int high, int* value)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < low || v > high) {
        return false;
    }
    *value = static_cast<int>(v);
    return true;
}

bool parseArgs(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help" || i + 1 >= argc) {
            return false;
        }
        const char* value = argv[++i];
        bool ok = true;
        if (arg == "--tuning") {
            o->tuning = value;
        } else if (arg == "--out") {
            o->out = value;
        } else if (arg == "--input") {
            o->input = value;
        } else if (arg == "--width") {
            ok = parseInt(value, 2, 32760, &o->spec.width);
        } else if (arg == "--height") {
            ok = parseInt(value, 2, 32760, &o->spec.height);
        } else if (arg == "--format") {
            ok = std::strcmp(value, "raw") == 0 || std::strcmp(value, "yuv") == 0;
            o->spec.yuv = std::strcmp(value, "yuv") == 0;
        } else if (arg == "--bits") {
            ok = parseInt(value, 8, 16, &o->spec.bits);
        } else if (arg == "--bayer") {
            ok = parseInt(value, 0, 3, &o->spec.bayer);
        } else if (arg == "--iso") {
            ok = parseInt(value, 50, 1000000, &o->spec.iso);
        } else if (arg == "--black") {
            ok = parseInt(value, 0, 65535, &o->spec.blackLevel);
        } else if (arg == "--mask") {
            o->mask = value;
        } else if (arg == "--road") {
            ok = std::strcmp(value, "unprocessed") == 0 || std::strcmp(value, "processed") == 0;
            o->processedRoad = std::strcmp(value, "processed") == 0;
        } else if (arg == "--dump") {
            o->dump = value;
            ok = !o->dump.empty() && o->dump.size() <= 255;
        } else {
            ok = false;
        }
        if (!ok) {
            std::fprintf(stderr, "bad option %s %s\n", arg.c_str(), value);
            return false;
        }
    }
    if (o->tuning.empty()) {
        return false;
    }
    if (o->spec.yuv && (o->spec.width % 2 != 0 || o->spec.height % 2 != 0)) {
        std::fprintf(stderr, "16-bit YUV 4:2:0 needs an even width and height\n");
        return false;
    }
    if (o->processedRoad && o->spec.yuv) {
        std::fprintf(stderr, "--road applies to Bayer frames only\n");
        return false;
    }
    if (o->spec.blackLevel >= (1 << o->spec.bits) - 1) {
        std::fprintf(stderr, "the black level must be below 2^bits - 1\n");
        return false;
    }
    return true;
}

bool readFrame(const Options& o, ShotPlanes* planes)
{
    const size_t lumaCount = static_cast<size_t>(o.spec.width) * o.spec.height;
    const size_t chromaCount = o.spec.yuv ? static_cast<size_t>(o.spec.width) * (o.spec.height / 2) : 0;
    FILE* f = std::fopen(o.input.c_str(), "rb");
    if (f == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", o.input.c_str());
        return false;
    }
    planes->luma.resize(lumaCount);
    planes->chroma.resize(chromaCount);
    const bool ok = std::fread(planes->luma.data(), 2, lumaCount, f) == lumaCount &&
                    std::fread(planes->chroma.data(), 2, chromaCount, f) == chromaCount && std::fgetc(f) == EOF;
    std::fclose(f);
    if (!ok) {
        std::fprintf(stderr, "%s does not hold exactly one %d x %d %s frame of 16-bit samples\n", o.input.c_str(),
                     o.spec.width, o.spec.height, o.spec.yuv ? "YUV 4:2:0" : "Bayer");
    }
    return ok;
}

bool writeFrame(const std::string& path, const ShotPlanes& planes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    bool ok = std::fwrite(planes.luma.data(), 2, planes.luma.size(), f) == planes.luma.size() &&
              std::fwrite(planes.chroma.data(), 2, planes.chroma.size(), f) == planes.chroma.size();
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

// Level that the brightest 0.5 % of the samples reach: the preview maps it to white.
double whitePoint(std::vector<double> values)
{
    if (values.empty()) {
        return 1.0;
    }
    const size_t k = values.size() - 1 - values.size() / 200;
    std::nth_element(values.begin(), values.begin() + static_cast<long>(k), values.end());
    return std::max(values[k], 1e-6);
}

uint8_t toDisplay(double linear)
{
    const double v = std::pow(std::clamp(linear, 0.0, 1.0), 1.0 / 2.2);
    return static_cast<uint8_t>(std::lround(v * 255.0));
}

// A linear RGB picture (0 = black, 1 = the white level) of a frame. Bayer: one pixel per 2x2 cell
// (greens averaged), black level removed. YUV: full size, BT.601 full range.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<double> rgb;
};

Picture linearPicture(const ShotSpec& spec, const ShotPlanes& planes)
{
    const int maxValue = (1 << spec.bits) - 1;
    Picture pic;
    if (!spec.yuv) {
        pic.width = spec.width / 2;
        pic.height = spec.height / 2;
        pic.rgb.resize(static_cast<size_t>(pic.width) * pic.height * 3);
        for (int cy = 0; cy < pic.height; ++cy) {
            for (int cx = 0; cx < pic.width; ++cx) {
                double sum[3] = {0, 0, 0};
                for (int k = 0; k < 4; ++k) {
                    const int x = cx * 2 + (k & 1);
                    const int y = cy * 2 + (k >> 1);
                    const double v = planes.luma[static_cast<size_t>(y) * spec.width + x] - spec.blackLevel;
                    const int c = bayerColour(spec.bayer, x, y);
                    sum[c] += c == 1 ? v / 2.0 : v;
                }
                double* p = &pic.rgb[(static_cast<size_t>(cy) * pic.width + cx) * 3];
                for (int c = 0; c < 3; ++c) {
                    p[c] = sum[c] / (maxValue - spec.blackLevel);
                }
            }
        }
    } else {
        pic.width = spec.width;
        pic.height = spec.height;
        pic.rgb.resize(static_cast<size_t>(pic.width) * pic.height * 3);
        const double mid = (maxValue + 1) / 2.0;
        for (int y = 0; y < pic.height; ++y) {
            for (int x = 0; x < pic.width; ++x) {
                const double l = planes.luma[static_cast<size_t>(y) * pic.width + x] / double(maxValue);
                const uint16_t* c = &planes.chroma[static_cast<size_t>(y / 2) * pic.width + (x & ~1)];
                const double u = (c[0] - mid) / maxValue;
                const double v = (c[1] - mid) / maxValue;
                double* p = &pic.rgb[(static_cast<size_t>(y) * pic.width + x) * 3];
                p[0] = l + 1.402 * v;
                p[1] = l - 0.344136 * u - 0.714136 * v;
                p[2] = l + 1.772 * u;
            }
        }
    }
    return pic;
}

// 8-bit RGB of a picture, brightened to the white point with a 2.2 gamma.
std::vector<uint8_t> displayPixels(const Picture& pic, double white)
{
    std::vector<uint8_t> pixels(pic.rgb.size());
    for (size_t i = 0; i < pic.rgb.size(); ++i) {
        pixels[i] = toDisplay(pic.rgb[i] / white);
    }
    return pixels;
}

bool writePng(const std::string& path, int width, int height, int channels, const std::vector<uint8_t>& pixels)
{
    return stbi_write_png(path.c_str(), width, height, channels, pixels.data(), width * channels) != 0;
}

// The sky part of the frame to show at full size: the window of the frame's first rows (sky at the
// top) or, with a mask, the window over the mask's row band with the most sky, centred in x.
struct Crop {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

Crop skyCrop(const ShotSpec& spec, const std::vector<uint8_t>& mask)
{
    Crop c;
    c.width = std::min(spec.width, 512);
    c.height = std::min(spec.height, 256);
    c.x = (spec.width - c.width) / 2 & ~1;
    if (mask.size() != static_cast<size_t>(spec.width) * spec.height) {
        return c;
    }
    long best = -1;
    for (int y = 0; y + c.height <= spec.height; y += std::max(2, c.height / 4)) {
        long count = 0;
        for (int yy = y; yy < y + c.height; yy += 4) {
            for (int xx = c.x; xx < c.x + c.width; xx += 4) {
                count += mask[static_cast<size_t>(yy) * spec.width + xx] >= 128;
            }
        }
        if (count > best) {
            best = count;
            c.y = y & ~1;
        }
    }
    return c;
}

// Full-size gray view of a crop: Bayer samples (black removed) or luma, on the same white point.
void drawCrop(const ShotSpec& spec, const ShotPlanes& planes, const Crop& c, double white, uint8_t* dst,
              int dstStride)
{
    const int maxValue = (1 << spec.bits) - 1;
    const int black = spec.yuv ? 0 : spec.blackLevel;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const double v =
                (planes.luma[static_cast<size_t>(c.y + y) * spec.width + c.x + x] - black) / double(maxValue - black);
            const uint8_t g = toDisplay(v / white);
            uint8_t* p = dst + static_cast<size_t>(y) * dstStride + x * 3;
            p[0] = p[1] = p[2] = g;
        }
    }
}

// Input and output previews side by side, then the full-size sky crops of both, on one white point.
bool writeBeforeAfter(const std::string& path, const ShotSpec& spec, const ShotPlanes& in, const ShotPlanes& out,
                      const Picture& before, const Picture& after, double white, const std::vector<uint8_t>& mask)
{
    const int gap = 8;
    const Crop c = skyCrop(spec, mask);
    const int width = std::max(before.width * 2 + gap, c.width * 2 + gap);
    const int height = before.height + gap + c.height;
    std::vector<uint8_t> canvas(static_cast<size_t>(width) * height * 3, 40);
    const std::vector<uint8_t> b = displayPixels(before, white);
    const std::vector<uint8_t> a = displayPixels(after, white);
    for (int y = 0; y < before.height; ++y) {
        uint8_t* row = &canvas[static_cast<size_t>(y) * width * 3];
        std::memcpy(row, &b[static_cast<size_t>(y) * before.width * 3], static_cast<size_t>(before.width) * 3);
        std::memcpy(row + (before.width + gap) * 3, &a[static_cast<size_t>(y) * before.width * 3],
                    static_cast<size_t>(before.width) * 3);
    }
    uint8_t* cropRow = &canvas[static_cast<size_t>(before.height + gap) * width * 3];
    drawCrop(spec, in, c, white, cropRow, width * 3);
    drawCrop(spec, out, c, white, cropRow + (c.width + gap) * 3, width * 3);
    return writePng(path, width, height, 3, canvas);
}

// The stage's refined sky mask from its dump (a 24-bit BMP, rows bottom up), or empty.
std::vector<uint8_t> readMaskDump(const std::string& path, int width, int height)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const size_t rowBytes = (static_cast<size_t>(width) * 3 + 3) & ~static_cast<size_t>(3);
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') {
        return {};
    }
    uint32_t offset = 0;
    int32_t w = 0;
    int32_t h = 0;
    uint16_t bpp = 0;
    std::memcpy(&offset, &file[10], 4);
    std::memcpy(&w, &file[18], 4);
    std::memcpy(&h, &file[22], 4);
    std::memcpy(&bpp, &file[28], 2);
    if (w != width || (h != height && h != -height) || bpp != 24 || file.size() < offset + rowBytes * height) {
        return {};
    }
    std::vector<uint8_t> mask(static_cast<size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        const int fileRow = h > 0 ? height - 1 - y : y;
        const uint8_t* src = &file[offset + rowBytes * fileRow];
        for (int x = 0; x < width; ++x) {
            mask[static_cast<size_t>(y) * width + x] = src[x * 3];
        }
    }
    return mask;
}

int setInt(void* handle, int key, int value)
{
    return zorpXXXSetParam(handle, key, &value);
}

} // namespace

int main(int argc, char** argv)
{
    Options o;
    if (!parseArgs(argc, argv, &o)) {
        usage(argv[0]);
        return 2;
    }
    ShotPlanes in;
    if (o.input.empty()) {
        in = makeSyntheticShot(o.spec);
        std::printf("synthetic %s night shot %d x %d, %d bits, bayer %d, ISO %d, black level %d\n",
                    o.spec.yuv ? "16-bit YUV" : "Bayer raw", o.spec.width, o.spec.height, o.spec.bits, o.spec.bayer,
                    o.spec.iso, o.spec.blackLevel);
    } else if (!readFrame(o, &in)) {
        return 1;
    }
    if (mkdir(o.out.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "cannot create %s\n", o.out.c_str());
        return 1;
    }

    std::string tuning = o.tuning;
    if (o.processedRoad) {
        tuning = o.out + "/tuning_processed.json";
        if (!writeTuningWithKey(o.tuning, tuning, "inputFormat", 0)) {
            std::fprintf(stderr, "cannot write %s\n", tuning.c_str());
            return 1;
        }
    }
    if (!o.dump.empty()) {
        // The dump level is a system property, read from this variable off the device.
        setenv("vendor_zorp_nocturnix_dump_enable", "1", 1);
    }

    VersionInfo version{};
    zorpXXXGetVersion(&version);
    std::printf("%s %u.%u.%u (%s)\n", version.name, version.major, version.minor, version.patch, version.buildDate);

    void* handle = zorpXXXCreate(tuning.c_str());
    if (handle == nullptr) {
        std::fprintf(stderr, "the library refused the tuning file %s\n", tuning.c_str());
        return 1;
    }
    int ret = setInt(handle, 0x603, o.spec.width);
    ret = ret != 0 ? ret : setInt(handle, 0x604, o.spec.height);
    ret = ret != 0 ? ret : setInt(handle, 0x605, 1);
    ret = ret != 0 ? ret : setInt(handle, 0x60a, 1); // unprocessed raw
    const std::string dumpFolder = o.dump.empty() ? o.out : o.dump;
    ret = ret != 0 ? ret : zorpXXXSetParam(handle, 0x602, const_cast<char*>(dumpFolder.c_str()));
    ret = ret != 0 ? ret : zorpXXXInit(handle);

    // Frames and output are the caller's: the output starts as an empty image of the same layout.
    ShotPlanes out;
    out.luma.assign(in.luma.size(), 0);
    out.chroma.assign(in.chroma.size(), 0);
    ZImage frame{};
    frame.dataType = o.spec.yuv ? 8194 : 24;
    frame.width = o.spec.width;
    frame.height = o.spec.height;
    frame.data[0] = in.luma.data();
    frame.stride[0] = o.spec.width * 2;
    if (o.spec.yuv) {
        frame.data[1] = in.chroma.data();
        frame.stride[1] = o.spec.width * 2;
    }
    ZImage output = frame;
    output.data[0] = out.luma.data();
    output.data[1] = o.spec.yuv ? out.chroma.data() : nullptr;
    FrameMetadata metadata;
    fillShotMetadata(o.spec, &metadata);
    ProcessInput input{&frame, 1, o.mask.c_str(), &metadata};
    ProcessOutput result{&output};
    if (ret == 0) {
        ret = zorpXXXProcess(handle, &input, &result);
    }
    zorpXXXUninit(handle);
    zorpXXXDestroy(handle);
    if (ret != 0) {
        std::fprintf(stderr, "the shot failed with code %d\n", ret);
        return 1;
    }

    const std::string frameName = o.out + (o.spec.yuv ? "/nocturnix_output.yuv" : "/nocturnix_output.raw");
    const Picture before = linearPicture(o.spec, in);
    const Picture after = linearPicture(o.spec, out);
    const double white = whitePoint(before.rgb); // one white point: both pictures compare directly
    std::vector<uint8_t> mask = o.dump.empty() ? in.skyMask
                                               : readMaskDump(o.dump + "/refineSkyMaskOut.bmp", o.spec.width,
                                                              o.spec.height);
    bool ok = writeFrame(frameName, out) &&
              writePng(o.out + "/nocturnix_output.png", after.width, after.height, 3, displayPixels(after, white)) &&
              writePng(o.out + "/nocturnix_input.png", before.width, before.height, 3, displayPixels(before, white)) &&
              writeBeforeAfter(o.out + "/nocturnix_before_after.png", o.spec, in, out, before, after, white, mask);
    if (ok && !mask.empty()) {
        ok = writePng(o.out + "/nocturnix_sky_mask.png", o.spec.width, o.spec.height, 1, mask);
    }
    if (!ok) {
        std::fprintf(stderr, "cannot write the output into %s\n", o.out.c_str());
        return 1;
    }
    std::printf("wrote %s, nocturnix_output.png, nocturnix_input.png, %snocturnix_before_after.png into %s\n",
                frameName.c_str() + o.out.size() + 1, mask.empty() ? "" : "nocturnix_sky_mask.png, ", o.out.c_str());
    return 0;
}
