#include "fileManager/filemanager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "android_log.h"
#include "bmpWrite/bmpwrite.h"
#include "fileManager/rawio.h"
#include "qelBase/qel_image_buffer.h"
#include "qelBase/qel_math.h"
#include "utils/check_log.h"

namespace {

constexpr const char* kUnsupported = "please add new case to support dump";
constexpr int kPathMax = 256;

template <typename T>
inline const T* rowOf(const ZImage* image, int plane, int y)
{
    return reinterpret_cast<const T*>(static_cast<const uint8_t*>(image->data[plane]) +
                                      static_cast<long long>(y) * image->stride[plane]);
}

template <typename T>
inline T* rowOf(ZImage* image, int plane, int y)
{
    return reinterpret_cast<T*>(static_cast<uint8_t*>(image->data[plane]) +
                                static_cast<long long>(y) * image->stride[plane]);
}

// "<folder>/<name><tail>" into `path`. `reserve` counts the characters the writer still adds
// (".bmp"). A path that would be cut is refused: the file would land under a wrong name.
bool formPath(char* path, const char* folder, const char* name, const char* tail, int reserve)
{
    if (folder == nullptr || name == nullptr) {
        CHECK_ERROR_CODE_LOG(3);
        return false;
    }
    const int n = std::snprintf(path, kPathMax, "%s/%s%s", folder, name, tail);
    if (n < 0 || n + reserve > kPathMax - 1) {
        CHECK_ERROR_CODE_LOG(3);
        return false;
    }
    return true;
}

// One level, mode 0777 (the process umask applies); a failure shows when the file is opened.
void ensureFolder(const char* folder)
{
    if (access(folder, F_OK) != 0) {
        mkdir(folder, 0777);
    }
}

// Writes `size` bytes of `data`; false (logged) on a short write.
bool writeAll(FILE* file, const void* data, long long size)
{
    if (size <= 0) {
        return true;
    }
    const size_t n = static_cast<size_t>(size);
    if (std::fwrite(data, 1, n, file) != n) {
        CHECK_ERROR_CODE_LOG(18);
        return false;
    }
    return true;
}

FILE* openDumpFile(const char* path, const char* mode)
{
    FILE* file = std::fopen(path, mode);
    if (file == nullptr) {
        CHECK_ERROR_CODE_LOG(18);
    }
    return file;
}

bool closeDumpFile(FILE* file)
{
    if (std::fclose(file) != 0) {
        CHECK_ERROR_CODE_LOG(18);
        return false;
    }
    return true;
}

inline bool hasPlane0(const ZImage* image)
{
    return image != nullptr && image->data[0] != nullptr;
}

// A gray image of the source's size filled by `op(x, y)`.
template <typename Op>
void fillGray(ZImage* gray, Op op)
{
    for (int y = 0; y < gray->height; ++y) {
        uint8_t* d = rowOf<uint8_t>(gray, 0, y);
        for (int x = 0; x < gray->width; ++x) {
            d[x] = op(x, y);
        }
    }
}

inline uint8_t lowByteOfTruncated(float v)
{
    return static_cast<uint8_t>(qel::saturateCast<int>(v) & 0xFF);
}

} // namespace

int CFileManager::dump(const ZImage* image, const FrameMetadata* metadata, int dumpEn, int kind, const char* folder,
                       const char* name)
{
    if (dumpEn < 1) {
        return 0;
    }
    if (static_cast<unsigned>(kind) > 13u) {
        std::puts("please add new case for dumping");
        return 0;
    }
    int ret = 0;
    int line = 0;
    switch (kind) {
    case 0:
        ret = dumpYuvPlanesToBmp(image, folder, name);
        line = 34;
        break;
    case 1:
        ret = dumpLumaToBmp(image, folder, name);
        line = 37;
        break;
    case 2:
        ret = dumpChromaToBmp(image, folder, name);
        line = 40;
        break;
    case 3:
        ret = dumpSinglePlaneToBmp(image, folder, name);
        line = 49;
        break;
    case 4:
        ret = dumpShiftedToBmp(image, metadata, folder, name);
        line = 52;
        break;
    case 5:
        ret = dumpNormalizedToBmp(image, folder, name);
        line = 55;
        break;
    case 6:
        ret = dumpRawPlane(image, folder, name);
        line = 46;
        break;
    case 7:
        ret = dumpAnyToBmp(image, folder, name);
        line = 58;
        break;
    case 8:
        ret = dumpYuvFile(image, folder, name);
        line = 43;
        break;
    case 9:
        dumpRawFile(image, folder, name);
        return 0;
    case 10:
        ret = dumpHighBitsToBmp(image, metadata, folder, name);
        line = 66;
        break;
    case 11:
        dumpRawBayerToBmp(image, metadata, folder, name);
        return 0;
    case 12:
        ret = dumpFlowToBmp(image, 12, folder, name);
        line = 74;
        break;
    default:
        ret = dumpFlowToBmp(image, 13, folder, name);
        line = 77;
        break;
    }
    if (ret != 0) {
        nocturnix::checkErrorCode(__FILE__, line, ret);
    }
    return ret;
}

int CFileManager::dumpYuvPlanesToBmp(const ZImage* image, const char* folder, const char* name)
{
    if (!hasPlane0(image)) {
        nocturnix::checkErrorPlain(__FILE__, 209);
        return 3;
    }
    char path[kPathMax];
    if (!formPath(path, folder, name, "", 4)) {
        return 3;
    }
    ensureFolder(folder);
    switch (image->dataType) {
    case 10:
    case 11:
    case 17:
    case 18:
    case 8193:
    case 8194:
        dumpBmp(image, path, 1);
        return 0;
    default:
        std::puts(kUnsupported);
        return 0;
    }
}

int CFileManager::dumpLumaToBmp(const ZImage* image, const char* folder, const char* name)
{
    if (!hasPlane0(image)) {
        nocturnix::checkErrorPlain(__FILE__, 231);
        return 3;
    }
    char path[kPathMax];
    if (!formPath(path, folder, name, "", 4)) {
        return 3;
    }
    ensureFolder(folder);
    ZImage luma{};
    luma.dataType = (image->dataType == 10 || image->dataType == 11) ? 24 : 9;
    luma.width = image->width;
    luma.height = image->height;
    luma.data[0] = image->data[0];
    luma.stride[0] = image->stride[0];
    dumpBmp(&luma, path, 1);
    return 0;
}

int CFileManager::dumpChromaToBmp(const ZImage* image, const char* folder, const char* name)
{
    const bool twoPlane = image != nullptr && (image->dataType == 10 || image->dataType == 11 ||
                                               image->dataType == 17 || image->dataType == 18);
    if (!hasPlane0(image) || (twoPlane && image->data[1] == nullptr)) {
        nocturnix::checkErrorPlain(__FILE__, 254);
        return 3;
    }
    char pathU[kPathMax];
    char pathV[kPathMax];
    if (!formPath(pathU, folder, name, "u", 4) || !formPath(pathV, folder, name, "v", 4)) {
        return 3;
    }
    ensureFolder(folder);
    const int w = image->width / 2;
    const int h = image->height / 2;
    const int plane = twoPlane ? 1 : 0;
    ZImage u{};
    ZImage v{};
    switch (image->dataType) {
    case 9:
    case 17:
    case 18:
        u = qelImageAlloc(nullptr, w, h, 9);
        if (u.data[0] == nullptr) {
            nocturnix::checkErrorPlain(__FILE__, 271);
            return 3;
        }
        v = qelImageAlloc(nullptr, w, h, 9);
        if (v.data[0] == nullptr) {
            nocturnix::checkErrorPlain(__FILE__, 273);
            qelImageFree(nullptr, &u);
            return 3;
        }
        for (int y = 0; y < h; ++y) {
            const uint8_t* s = rowOf<uint8_t>(image, plane, y);
            uint8_t* du = rowOf<uint8_t>(&u, 0, y);
            uint8_t* dv = rowOf<uint8_t>(&v, 0, y);
            for (int x = 0; x < w; ++x) {
                du[x] = s[2 * x];
                dv[x] = s[2 * x + 1];
            }
        }
        break;
    case 10:
    case 11:
    case 24:
        u = qelImageAlloc(nullptr, w, h, 24);
        if (u.data[0] == nullptr) {
            nocturnix::checkErrorPlain(__FILE__, 307);
            return 3;
        }
        v = qelImageAlloc(nullptr, w, h, 24);
        if (v.data[0] == nullptr) {
            nocturnix::checkErrorPlain(__FILE__, 309);
            qelImageFree(nullptr, &u);
            return 3;
        }
        for (int y = 0; y < h; ++y) {
            const uint16_t* s = rowOf<uint16_t>(image, plane, y);
            uint16_t* du = rowOf<uint16_t>(&u, 0, y);
            uint16_t* dv = rowOf<uint16_t>(&v, 0, y);
            for (int x = 0; x < w; ++x) {
                du[x] = s[2 * x];
                dv[x] = s[2 * x + 1];
            }
        }
        break;
    default:
        std::puts(kUnsupported);
        return 0;
    }
    dumpBmp(&u, pathU, 1);
    dumpBmp(&v, pathV, 1);
    qelImageFree(nullptr, &u);
    qelImageFree(nullptr, &v);
    return 0;
}

int CFileManager::dumpSinglePlaneToBmp(const ZImage* image, const char* folder, const char* name)
{
    if (!hasPlane0(image)) {
        nocturnix::checkErrorPlain(__FILE__, 358);
        return 3;
    }
    char path[kPathMax];
    if (!formPath(path, folder, name, "", 4)) {
        return 3;
    }
    ensureFolder(folder);
    const uint32_t format = image->dataType;
    if (format == 9) {
        dumpBmp(image, path, 1);
        return 0;
    }
    if (format != 22 && format != 24 && format != 25) {
        std::puts(kUnsupported);
        return 0;
    }
    ZImage gray = qelImageAlloc(nullptr, image->width, image->height, 9);
    if (gray.data[0] == nullptr) {
        nocturnix::checkErrorPlain(__FILE__, format == 25 ? 389 : 372);
        return 3;
    }
    if (format == 25) {
        fillGray(&gray, [image](int x, int y) { return lowByteOfTruncated(rowOf<float>(image, 0, y)[x]); });
    } else {
        fillGray(&gray, [image](int x, int y) { return static_cast<uint8_t>(rowOf<uint16_t>(image, 0, y)[x]); });
    }
    dumpBmp(&gray, path, 1);
    qelImageFree(nullptr, &gray);
    return 0;
}

int CFileManager::dumpShiftedToBmp(const ZImage* image, const FrameMetadata* metadata, const char* folder,
                                   const char* name)
{
    if (!hasPlane0(image)) {
        CHECK_ERROR_PLAIN_LOG();
        return 3;
    }
    if (metadata == nullptr && image->dataType == 24) {
        CHECK_ERROR_LOG();
        return 3;
    }
    char path[kPathMax];
    if (!formPath(path, folder, name, "", 4)) {
        return 3;
    }
    ensureFolder(folder);
    const uint32_t format = image->dataType;
    if (format == 9) {
        dumpBmp(image, path, 1);
        return 0;
    }
    if (format != 24 && format != 25) {
        std::puts(kUnsupported);
        return 0;
    }
    ZImage gray = qelImageAlloc(nullptr, image->width, image->height, 9);
    if (gray.data[0] == nullptr) {
        nocturnix::checkErrorPlain(__FILE__, format == 25 ? 443 : 426);
        return 3;
    }
    if (format == 25) {
        fillGray(&gray,
                 [image](int x, int y) { return lowByteOfTruncated(rowOf<float>(image, 0, y)[x] * 255.0f); });
    } else {
        const int shift = (metadata->bitPerPixel - 8) & 31;
        fillGray(&gray, [image, shift](int x, int y) {
            return static_cast<uint8_t>(rowOf<uint16_t>(image, 0, y)[x] >> shift);
        });
    }
    dumpBmp(&gray, path, 1);
    qelImageFree(nullptr, &gray);
    return 0;
}

int CFileManager::findImageMinMax(const ZImage* image, float* maxValue, float* minValue)
{
    if (!hasPlane0(image)) {
        nocturnix::checkErrorPlain(__FILE__, 669);
        return 3;
    }
    if (maxValue == nullptr) {
        nocturnix::checkError(__FILE__, 670);
        return 3;
    }
    if (minValue == nullptr) {
        nocturnix::checkError(__FILE__, 671);
        return 3;
    }
    float maxV = -std::numeric_limits<float>::infinity();
    float minV = std::numeric_limits<float>::infinity();
    auto scan = [&](auto tag) {
        using T = decltype(tag);
        for (int y = 0; y < image->height; ++y) {
            const T* s = rowOf<T>(image, 0, y);
            for (int x = 0; x < image->width; ++x) {
                const float v = static_cast<float>(s[x]);
                maxV = std::max(maxV, v);
                minV = std::min(minV, v);
            }
        }
    };
    switch (image->dataType) {
    case 9:
        scan(uint8_t{});
        break;
    case 22:
        scan(int16_t{});
        break;
    case 24:
        scan(uint16_t{});
        break;
    case 25:
        scan(float{});
        break;
    default:
        __android_log_print(ANDROID_LOG_DEBUG, nocturnix::kCheckTag, "%s", kUnsupported);
        std::puts(kUnsupported);
        return 0;
    }
    *maxValue = maxV;
    *minValue = minV;
    return 0;
}

int CFileManager::dumpNormalizedToBmp(const ZImage* image, const char* folder, const char* name)
{
    if (!hasPlane0(image)) {
        nocturnix::checkErrorPlain(__FILE__, 467);
        return 3;
    }
    char path[kPathMax];
    if (!formPath(path, folder, name, "", 4)) {
        return 3;
    }
    ensureFolder(folder);
    ZImage gray = qelImageAlloc(nullptr, image->width, image->height, 9);
    if (gray.data[0] == nullptr) {
        nocturnix::checkErrorPlain(__FILE__, 471);
        return 3;
    }
    float maxV = 0.0f;
    float minV = 0.0f;
    const int ret = findImageMinMax(image, &maxV, &minV);
    if (ret != 0) {
        nocturnix::checkErrorCode(__FILE__, 473, ret);
        qelImageFree(nullptr, &gray);
        return ret;
    }
    const uint32_t format = image->dataType;
    const float scale = maxV == minV ? 0.0f : 255.0f / (maxV - minV);
    auto normalise = [&](float v) {
        if (maxV == minV) {
            return static_cast<uint8_t>(128);
        }
        const float t = std::clamp((v - minV) * scale, 0.0f, 255.0f);
        return static_cast<uint8_t>(qel::saturateCast<int>(t));
    };
    switch (format) {
    case 9:
        fillGray(&gray, [&](int x, int y) { return normalise(static_cast<float>(rowOf<uint8_t>(image, 0, y)[x])); });
        break;
    case 22:
        fillGray(&gray, [&](int x, int y) { return normalise(static_cast<float>(rowOf<int16_t>(image, 0, y)[x])); });
        break;
    case 24:
        fillGray(&gray,
                 [&](int x, int y) { return normalise(static_cast<float>(rowOf<uint16_t>(image, 0, y)[x])); });
        break;
    case 25:
        fillGray(&gray, [&](int x, int y) { return normalise(rowOf<float>(image, 0, y)[x]); });
        break;
    default:
        // No range for this format: written as zeros.
        std::puts(kUnsupported);
        fillGray(&gray, [](int, int) { return static_cast<uint8_t>(0); });
        break;
    }
    dumpBmp(&gray, path, 1);
    qelImageFree(nullptr, &gray);
    return 0;
}

int CFileManager::dumpRawPlane(const ZImage* image, const char* folder, const char* name)
{
    if (!hasPlane0(image)) {
        nocturnix::checkErrorPlain(__FILE__, 343);
        return 3;
    }
    char path[kPathMax];
    if (!formPath(path, folder, name, "", 0)) {
        return 3;
    }
    ensureFolder(folder);
    FILE* file = openDumpFile(path, "wb+");
    if (file == nullptr) {
        return 18;
    }
    writeAll(file, image->data[0], static_cast<long long>(image->stride[0]) * image->height);
    closeDumpFile(file);
    return 0;
}

int CFileManager::dumpAnyToBmp(const ZImage* image, const char* folder, const char* name)
{
    if (!hasPlane0(image)) {
        nocturnix::checkErrorPlain(__FILE__, 555);
        return 3;
    }
    char path[kPathMax];
    if (!formPath(path, folder, name, "", 4)) {
        return 3;
    }
    ensureFolder(folder);
    dumpBmp(image, path, 1);
    return 0;
}

int CFileManager::dumpYuvFile(const ZImage* image, const char* folder, const char* name)
{
    if (!hasPlane0(image)) {
        nocturnix::checkError(__FILE__, 582);
        return 3;
    }
    if (image->data[1] == nullptr) {
        nocturnix::checkError(__FILE__, 583);
        return 3;
    }
    char path[kPathMax];
    if (!formPath(path, folder, name, ".yuv", 0)) {
        return 3;
    }
    // Written into an existing folder only.
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        nocturnix::checkError(__FILE__, 586);
        return 18;
    }
    const long long lumaBytes = static_cast<long long>(image->stride[0]) * image->height;
    bool complete = writeAll(file, image->data[0], lumaBytes);
    complete = complete && writeAll(file, image->data[1], lumaBytes / 2);
    complete = closeDumpFile(file) && complete;
    return complete ? 0 : 18;
}

int CFileManager::dumpRawFile(const ZImage* image, const char* folder, const char* name)
{
    if (!hasPlane0(image)) {
        return 3;
    }
    char path[kPathMax];
    if (!formPath(path, folder, name, ".raw", 0)) {
        return 3;
    }
    ensureFolder(folder);
    FILE* file = openDumpFile(path, "wb+");
    if (file == nullptr) {
        return 18;
    }
    writeAll(file, image->data[0], static_cast<long long>(image->stride[0]) * image->height);
    closeDumpFile(file);
    return 0;
}

int CFileManager::dumpHighBitsToBmp(const ZImage* image, const FrameMetadata* metadata, const char* folder,
                                    const char* name)
{
    if (!hasPlane0(image)) {
        nocturnix::checkErrorPlain(__FILE__, 642);
        return 3;
    }
    if (metadata == nullptr) {
        nocturnix::checkError(__FILE__, 643);
        return 3;
    }
    char path[kPathMax];
    if (!formPath(path, folder, name, "", 4)) {
        return 3;
    }
    ensureFolder(folder);
    ZImage gray = qelImageAlloc(nullptr, image->width, image->height, 9);
    if (gray.data[0] == nullptr) {
        nocturnix::checkErrorPlain(__FILE__, 652);
        return 3;
    }
    const int shift = (metadata->bitPerPixel - 8) & 31;
    fillGray(&gray, [image, shift](int x, int y) {
        return static_cast<uint8_t>(rowOf<uint16_t>(image, 0, y)[x] >> shift);
    });
    dumpBmp(&gray, path, 1);
    qelImageFree(nullptr, &gray);
    return 0;
}

int CFileManager::dumpRawBayerToBmp(const ZImage* image, const FrameMetadata* metadata, const char* folder,
                                    const char* name)
{
    char path[kPathMax];
    if (!formPath(path, folder, name, "", 4)) {
        return 3;
    }
    // A missing image is reported by the raw writer before anything is created.
    if (hasPlane0(image) && metadata != nullptr) {
        ensureFolder(folder);
    }
    CRawIO raw;
    const RawDumpInput input{image, metadata};
    return raw.saveRawAsBmp(path, &input);
}

void CFileManager::fillFlowColourImage(const ZImage* image, int kind, ZImage* magnitude, ZImage* angle, ZImage* rgb)
{
    const int w = magnitude->width;
    const int h = magnitude->height;
    for (int y = 0; y < h; ++y) {
        const float* u0 = rowOf<float>(image, 0, y);
        const float* v0 = kind == 12 ? rowOf<float>(&image[1], 0, y) : nullptr;
        float* mag = rowOf<float>(magnitude, 0, y);
        float* ang = rowOf<float>(angle, 0, y);
        for (int x = 0; x < w; ++x) {
            const float u = kind == 12 ? u0[x] : u0[2 * x];
            const float v = kind == 12 ? v0[x] : u0[2 * x + 1];
            float m = std::sqrt(u * u + v * v);
            if (kind == 13) {
                m = std::min(m, 255.0f);
            }
            mag[x] = m;
            if (u != 0.0f) {
                ang[x] = std::atan(v / u) * 255.0f;
            } else {
                ang[x] = v > 0.0f ? 255.0f : (v < 0.0f ? -255.0f : 0.0f);
            }
        }
    }
    for (int y = 0; y < h; ++y) {
        const float* mag = rowOf<float>(magnitude, 0, y);
        const float* ang = rowOf<float>(angle, 0, y);
        uint8_t* d = rowOf<uint8_t>(rgb, 0, y);
        for (int x = 0; x < w; ++x) {
            uint8_t* p = d + 3 * x;
            p[0] = lowByteOfTruncated(std::round(mag[x]));
            const uint8_t a = lowByteOfTruncated(std::fabs(ang[x]));
            if (ang[x] > 0.0f) {
                p[1] = a;
                p[2] = 0;
            } else {
                p[1] = 0;
                p[2] = a;
            }
        }
    }
}

int CFileManager::dumpFlowToBmp(const ZImage* image, int kind, const char* folder, const char* name)
{
    if (!hasPlane0(image)) {
        nocturnix::checkErrorPlain(__FILE__, 90);
        return 3;
    }
    char path[kPathMax];
    if (!formPath(path, folder, name, "", 4)) {
        return 3;
    }
    ensureFolder(folder);
    if (image->dataType != 25) {
        std::puts("please add a new case to support dump");
        return 0;
    }
    if (kind == 12 && image[1].data[0] == nullptr) {
        CHECK_ERROR_PLAIN_LOG();
        return 3;
    }
    const int w = kind == 12 ? image->width : image->width / 2;
    const int h = image->height;
    ZImage magnitude = qelImageAlloc(nullptr, w, h, 25);
    if (magnitude.data[0] == nullptr) {
        nocturnix::checkErrorPlain(__FILE__, 101);
        return 3;
    }
    ZImage angle = qelImageAlloc(nullptr, w, h, 25);
    if (angle.data[0] == nullptr) {
        nocturnix::checkErrorPlain(__FILE__, 103);
        qelImageFree(nullptr, &magnitude);
        return 3;
    }
    ZImage rgb = qelImageAlloc(nullptr, (w + 1) / 2 * 2, h, 2);
    if (rgb.data[0] == nullptr) {
        nocturnix::checkErrorPlain(__FILE__, 105);
        qelImageFree(nullptr, &angle);
        qelImageFree(nullptr, &magnitude);
        return 3;
    }
    std::memset(rgb.data[0], 0, static_cast<size_t>(rgb.stride[0]) * static_cast<size_t>(rgb.height));
    fillFlowColourImage(image, kind, &magnitude, &angle, &rgb);
    dumpBmp(&rgb, path, 1);
    qelImageFree(nullptr, &rgb);
    qelImageFree(nullptr, &angle);
    qelImageFree(nullptr, &magnitude);
    return 0;
}
