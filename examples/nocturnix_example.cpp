// Example caller of libNocturnixV2.so: one shot, driven the way a camera service drives it.
//
//   nocturnix_example --tuning FILE --out DIR [options]
//
// Without --input it makes a deterministic synthetic night shot. With --input it reads a
// headerless little-endian 16-bit frame: Bayer raw (width x height samples) or 16-bit YUV 4:2:0
// (width x height luma samples, then width x height / 2 interleaved U, V samples).
// It writes DIR/nocturnix_output.raw (Bayer) or DIR/nocturnix_output.yuv (YUV) in the input's
// layout and DIR/nocturnix_output.png, an 8-bit preview; nothing when the shot fails.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
};

void usage(const char* self)
{
    std::fprintf(stderr,
                 "usage: %s --tuning FILE [--out DIR] [--input FILE] [--width W] [--height H]\n"
                 "          [--format raw|yuv] [--bits B] [--bayer 0-3] [--iso ISO] [--black LEVEL]\n"
                 "          [--mask 8x0/1]\n"
                 "  Without --input a synthetic night shot of the given size and format is made.\n"
                 "  Defaults: 640 x 480, raw, 12 bits, bayer 0 (RGGB), ISO 3200, black level 64.\n",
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

// Bayer: one RGB pixel per 2x2 cell (greens averaged), black level removed. YUV: full size,
// BT.601 full range. Both are brightened to the white point with a 2.2 gamma.
bool writePreview(const std::string& path, const ShotSpec& spec, const ShotPlanes& planes)
{
    const int maxValue = (1 << spec.bits) - 1;
    std::vector<double> rgb;
    int pw = 0;
    int ph = 0;
    if (!spec.yuv) {
        pw = spec.width / 2;
        ph = spec.height / 2;
        rgb.resize(static_cast<size_t>(pw) * ph * 3);
        for (int cy = 0; cy < ph; ++cy) {
            for (int cx = 0; cx < pw; ++cx) {
                double sum[3] = {0, 0, 0};
                for (int k = 0; k < 4; ++k) {
                    const int x = cx * 2 + (k & 1);
                    const int y = cy * 2 + (k >> 1);
                    const double v = planes.luma[static_cast<size_t>(y) * spec.width + x] - spec.blackLevel;
                    const int c = bayerColour(spec.bayer, x, y);
                    sum[c] += c == 1 ? v / 2.0 : v;
                }
                double* p = &rgb[(static_cast<size_t>(cy) * pw + cx) * 3];
                for (int c = 0; c < 3; ++c) {
                    p[c] = sum[c] / (maxValue - spec.blackLevel);
                }
            }
        }
    } else {
        pw = spec.width;
        ph = spec.height;
        rgb.resize(static_cast<size_t>(pw) * ph * 3);
        const double mid = (maxValue + 1) / 2.0;
        for (int y = 0; y < ph; ++y) {
            for (int x = 0; x < pw; ++x) {
                const double l = planes.luma[static_cast<size_t>(y) * pw + x] / double(maxValue);
                const uint16_t* c = &planes.chroma[static_cast<size_t>(y / 2) * pw + (x & ~1)];
                const double u = (c[0] - mid) / maxValue;
                const double v = (c[1] - mid) / maxValue;
                double* p = &rgb[(static_cast<size_t>(y) * pw + x) * 3];
                p[0] = l + 1.402 * v;
                p[1] = l - 0.344136 * u - 0.714136 * v;
                p[2] = l + 1.772 * u;
            }
        }
    }
    const double white = whitePoint(rgb);
    std::vector<uint8_t> pixels(rgb.size());
    for (size_t i = 0; i < rgb.size(); ++i) {
        pixels[i] = toDisplay(rgb[i] / white);
    }
    return stbi_write_png(path.c_str(), pw, ph, 3, pixels.data(), pw * 3) != 0;
}

void fillMetadata(const ShotSpec& spec, FrameMetadata* m)
{
    std::memset(m, 0, sizeof(*m));
    m->height = spec.height;
    m->width = spec.width;
    m->blackLevelR = m->blackLevelG1 = m->blackLevelG2 = m->blackLevelB = spec.yuv ? 0 : spec.blackLevel;
    m->bitPerPixel = spec.bits;
    m->bayerFilter = spec.bayer;
    m->packedType = 0;
    m->evValue = 0.0f;
    m->isoValue = spec.iso;
    m->analogGain = static_cast<float>(spec.iso) / 100.0f;
    m->digitalGain = 1.0f;
    m->shortGain = 1.0f;
    m->drcGain = 1.0f;
    m->shutterTimeMS = 1000.0f;
    m->shutterRatio = 1.0f;
    m->luxIdx = 480.0f;
    // A flat lens-shading table: 4 channels of 13 x 17 gains of 1.
    m->shadingTableWidth = 17;
    m->shadingTableHeight = 13;
    for (int i = 0; i < 4 * 13 * 17; ++i) {
        m->shadingTable[i] = 1.0f;
    }
    m->awbGainR = m->awbGainG = m->awbGainB = 1.0f;
    m->afPosition = 0.0f;
    m->zoomRatio = 1.0f;
    m->orientation = 0;
    m->handheldMode = 0;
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

    VersionInfo version{};
    zorpXXXGetVersion(&version);
    std::printf("%s %u.%u.%u (%s)\n", version.name, version.major, version.minor, version.patch, version.buildDate);

    void* handle = zorpXXXCreate(o.tuning.c_str());
    if (handle == nullptr) {
        std::fprintf(stderr, "the library refused the tuning file %s\n", o.tuning.c_str());
        return 1;
    }
    int ret = setInt(handle, 0x603, o.spec.width);
    ret = ret != 0 ? ret : setInt(handle, 0x604, o.spec.height);
    ret = ret != 0 ? ret : setInt(handle, 0x605, 1);
    ret = ret != 0 ? ret : setInt(handle, 0x60a, 1); // unprocessed raw
    ret = ret != 0 ? ret : zorpXXXSetParam(handle, 0x602, const_cast<char*>(o.out.c_str()));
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
    fillMetadata(o.spec, &metadata);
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
    const std::string previewName = o.out + "/nocturnix_output.png";
    if (!writeFrame(frameName, out) || !writePreview(previewName, o.spec, out)) {
        std::fprintf(stderr, "cannot write the output into %s\n", o.out.c_str());
        return 1;
    }
    std::printf("wrote %s and %s\n", frameName.c_str(), previewName.c_str());
    return 0;
}
