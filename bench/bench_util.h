// Small helpers shared by the benchmark and evaluation programs.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "nocturnix/zimage.h"

namespace benchutil {

// One-plane image header over caller-owned samples, rows packed.
inline ZImage plane(void* data, uint32_t format, int w, int h, int bytesPerSample)
{
    ZImage img{};
    img.dataType = format;
    img.width = w;
    img.height = h;
    img.stride[0] = w * bytesPerSample;
    img.data[0] = data;
    return img;
}

// Image header of up to three planes; planes not given stay empty.
inline ZImage describe(uint32_t format, int w, int h, void* d0, int s0, void* d1 = nullptr, int s1 = 0,
                       void* d2 = nullptr, int s2 = 0)
{
    ZImage img;
    std::memset(&img, 0, sizeof(img));
    img.dataType = format;
    img.width = w;
    img.height = h;
    img.data[0] = d0;
    img.data[1] = d1;
    img.data[2] = d2;
    img.stride[0] = s0;
    img.stride[1] = s1;
    img.stride[2] = s2;
    return img;
}

// Standard output and error on /dev/null while alive (the steps print their timing lines).
struct Quiet {
    int saved[2];
    Quiet()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        const int null = open("/dev/null", O_WRONLY);
        for (int fd = 1; fd <= 2; ++fd) {
            saved[fd - 1] = dup(fd);
            dup2(null, fd);
        }
        close(null);
    }
    ~Quiet()
    {
        std::fflush(stdout);
        std::fflush(stderr);
        for (int fd = 1; fd <= 2; ++fd) {
            dup2(saved[fd - 1], fd);
            close(saved[fd - 1]);
        }
    }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
};

} // namespace benchutil
