// Example caller of the optical-flow classes of libNocturnixV2.so: the dense flow from a first
// to a second gray image.
//
//   dis_flow_example FIRST SECOND OUT [--preset 0..3]
//
// FIRST and SECOND are PNG or PGM files of one size (colour is read as gray). Writes
//   OUT.png: the flow colour-coded, hue the direction (0 degrees = motion to the right, turning
//            towards motion downwards), saturation the length relative to the longest vector;
//   OUT.flo: the flow as a Middlebury .flo file ("PIEH", width, height, then u, v per pixel,
//            little-endian float).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <stb_image.h>
#include <stb_image_write.h>

#include "nocturnix/zimage.h"
#include "nocturnix/zorp_dis.h"

namespace {

ZImage describe(void* data, uint32_t format, int w, int h, int stride)
{
    ZImage z{};
    z.dataType = format;
    z.width = w;
    z.height = h;
    z.data[0] = data;
    z.stride[0] = stride;
    return z;
}

// Hue h in [0, 6), saturation s, value 1 to RGB bytes.
void hsvToRgb(double h, double s, unsigned char* rgb)
{
    const int i = static_cast<int>(h) % 6;
    const double f = h - std::floor(h);
    const double p = 1 - s, q = 1 - s * f, t = 1 - s * (1 - f);
    double r = 1, g = 1, b = 1;
    switch (i) {
    case 0: r = 1, g = t, b = p; break;
    case 1: r = q, g = 1, b = p; break;
    case 2: r = p, g = 1, b = t; break;
    case 3: r = p, g = q, b = 1; break;
    case 4: r = t, g = p, b = 1; break;
    default: r = 1, g = p, b = q; break;
    }
    rgb[0] = static_cast<unsigned char>(std::lround(r * 255));
    rgb[1] = static_cast<unsigned char>(std::lround(g * 255));
    rgb[2] = static_cast<unsigned char>(std::lround(b * 255));
}

bool writeFlo(const std::string& path, int w, int h, const std::vector<float>& u, const std::vector<float>& v)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const float tag = 202021.25f; // "PIEH" read as a little-endian float
    const int32_t size[2] = {w, h};
    bool ok = std::fwrite(&tag, 4, 1, f) == 1 && std::fwrite(size, 4, 2, f) == 2;
    std::vector<float> row(static_cast<size_t>(w) * 2);
    for (int y = 0; y < h && ok; ++y) {
        for (int x = 0; x < w; ++x) {
            row[2 * x] = u[static_cast<size_t>(y) * w + x];
            row[2 * x + 1] = v[static_cast<size_t>(y) * w + x];
        }
        ok = std::fwrite(row.data(), 4, row.size(), f) == row.size();
    }
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FIRST SECOND OUT [--preset 0..3]\n", argv[0]);
        return 2;
    }
    int preset = 1;
    for (int i = 4; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--preset") == 0) {
            preset = std::atoi(argv[i + 1]);
        }
    }
    int w0 = 0, h0 = 0, w1 = 0, h1 = 0, n = 0;
    unsigned char* i0 = stbi_load(argv[1], &w0, &h0, &n, 1);
    unsigned char* i1 = stbi_load(argv[2], &w1, &h1, &n, 1);
    if (i0 == nullptr || i1 == nullptr || w0 != w1 || h0 != h1) {
        std::fprintf(stderr, "cannot read two images of one size from %s and %s\n", argv[1], argv[2]);
        stbi_image_free(i0);
        stbi_image_free(i1);
        return 1;
    }
    const int w = w0, h = h0;
    std::vector<float> u(static_cast<size_t>(w) * h), v(static_cast<size_t>(w) * h);
    zorpDISOpticalFlowImpl flow;
    int status = flow.setOpticalFlowPrecision(preset);
    if (status == 0) {
        status = flow.InitBuffers(w, h, false);
    }
    if (status == 0) {
        status = flow.calc(describe(i0, ZIMAGE_FMT_GRAY8, w, h, w), describe(i1, ZIMAGE_FMT_GRAY8, w, h, w),
                           describe(u.data(), ZIMAGE_FMT_F32, w, h, w * 4), describe(v.data(), ZIMAGE_FMT_F32, w, h, w * 4), 0);
    }
    flow.ReleaseBuffers();
    stbi_image_free(i0);
    stbi_image_free(i1);
    if (status != 0) {
        std::fprintf(stderr, "flow failed: status %d\n", status);
        return 1;
    }
    double longest = 0, sumU = 0, sumV = 0;
    for (size_t i = 0; i < u.size(); ++i) {
        longest = std::max(longest, std::hypot(static_cast<double>(u[i]), static_cast<double>(v[i])));
        sumU += u[i];
        sumV += v[i];
    }
    std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
    for (size_t i = 0; i < u.size(); ++i) {
        const double len = std::hypot(static_cast<double>(u[i]), static_cast<double>(v[i]));
        double angle = std::atan2(static_cast<double>(v[i]), static_cast<double>(u[i]));
        if (angle < 0) {
            angle += 2 * M_PI;
        }
        hsvToRgb(angle / (2 * M_PI) * 6.0, longest > 0 ? std::min(1.0, len / longest) : 0.0, &rgb[3 * i]);
    }
    const std::string out = argv[3];
    if (stbi_write_png((out + ".png").c_str(), w, h, 3, rgb.data(), w * 3) == 0 || !writeFlo(out + ".flo", w, h, u, v)) {
        std::fprintf(stderr, "cannot write %s.png or %s.flo\n", out.c_str(), out.c_str());
        return 1;
    }
    std::printf("flow %d x %d, preset %d: mean (%.3f, %.3f) px, longest %.3f px; wrote %s.png and %s.flo\n", w, h,
                preset, sumU / u.size(), sumV / u.size(), longest, out.c_str(), out.c_str());
    return 0;
}
