/*
 * Writes images to disk for debugging, as BMP files or as plain bytes. CFileManager::dump picks
 * one writer by kind; a writer typically checks the image, builds the path, creates the folder and
 * then either hands the image to dumpBmp or first converts it into a temporary one. Temporaries
 * come from allocTemp and are given up through writeTemp, which also frees them, so every early
 * return in between has to free what it holds. Formats that a converting writer does not know are
 * reported on stdout and still return NOCTURNIX_OK. Apart from the files and folders no state is
 * kept between calls.
 */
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
    // Strides count bytes, so the offset is applied before the cast to T. The product is formed in
    // 64 bits so that a large image does not overflow int.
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
        CHECK_ERROR_CODE_LOG(NOCTURNIX_ERR_ARGUMENT);
        return false;
    }
    const int n = std::snprintf(path, kPathMax, "%s/%s%s", folder, name, tail);
    // The limit leaves room for the terminating zero: with reserve = 4, n may be at most 251,
    // because 251 + 4 + 1 = 256. snprintf returns the uncut length, which is how an overlong path
    // is noticed.
    if (n < 0 || n + reserve > kPathMax - 1) {
        CHECK_ERROR_CODE_LOG(NOCTURNIX_ERR_ARGUMENT);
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
    // An empty or negative size counts as success; without this test a negative value would turn
    // into a huge size_t.
    if (size <= 0) {
        return true;
    }
    const size_t n = static_cast<size_t>(size);
    if (std::fwrite(data, 1, n, file) != n) {
        CHECK_ERROR_CODE_LOG(NOCTURNIX_ERR_FILE);
        return false;
    }
    return true;
}

FILE* openDumpFile(const char* path, const char* mode)
{
    FILE* file = std::fopen(path, mode);
    if (file == nullptr) {
        CHECK_ERROR_CODE_LOG(NOCTURNIX_ERR_FILE);
    }
    return file;
}

// Buffered bytes may reach the disk only at fclose, so a full disk can show up here even though
// every fwrite succeeded.
bool closeDumpFile(FILE* file)
{
    if (std::fclose(file) != 0) {
        CHECK_ERROR_CODE_LOG(NOCTURNIX_ERR_FILE);
        return false;
    }
    return true;
}

inline bool hasPlane0(const ZImage* image)
{
    return image != nullptr && image->data[0] != nullptr;
}

// An image with a first plane; otherwise the short check line with `line`.
bool hasImage(const ZImage* image, int line)
{
    if (!hasPlane0(image)) {
        nocturnix::checkErrorPlain(__FILE__, line);
        return false;
    }
    return true;
}

// The path of the dump, then its folder.
bool prepareTarget(char* path, const char* folder, const char* name, const char* tail, int reserve)
{
    // The path comes first, so a refused name does not leave a new folder behind.
    if (!formPath(path, folder, name, tail, reserve)) {
        return false;
    }
    ensureFolder(folder);
    return true;
}

// The start of every BMP writer without further checks: the image (`line` when missing), the path, the folder.
bool prepareBmp(const ZImage* image, int line, const char* folder, const char* name, char* path)
{
    return hasImage(image, line) && prepareTarget(path, folder, name, "", 4);
}

// A temporary image without pool; the short check line with `line` when there is none.
bool allocTemp(ZImage* out, int w, int h, uint32_t format, int line)
{
    *out = qelImageAlloc(nullptr, w, h, format);
    if (out->data[0] == nullptr) {
        nocturnix::checkErrorPlain(__FILE__, line);
        return false;
    }
    return true;
}

// Takes over the temporary: its pixels are gone afterwards, and the caller must not free or read
// it again.
void writeTemp(ZImage* image, const char* path)
{
    dumpBmp(image, path, 1);
    qelImageFree(nullptr, image);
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

// A gray image of the source's size, filled by `op(x, y)` and written (`line` when it cannot be allocated).
template <typename Op>
int writeGray(const ZImage* image, const char* path, int line, Op op)
{
    ZImage gray{};
    if (!allocTemp(&gray, image->width, image->height, 9, line)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    fillGray(&gray, op);
    writeTemp(&gray, path);
    return NOCTURNIX_OK;
}

// Calls f with a value of the sample type of an 8-bit, s16, u16 or float image; false for any other format.
template <typename F>
bool withSampleType(uint32_t format, F&& f)
{
    // The value handed to f is a mere tag: callers take its type with decltype and ignore its
    // content. A format added here is at once accepted by both findImageMinMax and
    // dumpNormalizedToBmp.
    switch (format) {
    case 9:
        f(uint8_t{});
        return true;
    case 22:
        f(int16_t{});
        return true;
    case 24:
        f(uint16_t{});
        return true;
    case 25:
        f(float{});
        return true;
    default:
        return false;
    }
}

// Splits the interleaved pairs of `plane` into a "u" and a "v" image of half size each (format
// `format`); `lineU` and `lineV` are logged when they cannot be allocated.
template <typename T>
bool splitPairs(const ZImage* image, int plane, uint32_t format, int lineU, int lineV, ZImage* u, ZImage* v)
{
    // Rounding down keeps 2 * x + 1 inside the row: a width of 7 gives 3 pairs, and the seventh
    // sample is dropped.
    const int w = image->width / 2;
    const int h = image->height / 2;
    if (!allocTemp(u, w, h, format, lineU)) {
        return false;
    }
    if (!allocTemp(v, w, h, format, lineV)) {
        // Frees the first image here, so that on failure the caller has nothing to clean up.
        qelImageFree(nullptr, u);
        return false;
    }
    for (int y = 0; y < h; ++y) {
        const T* s = rowOf<T>(image, plane, y);
        T* du = rowOf<T>(u, 0, y);
        T* dv = rowOf<T>(v, 0, y);
        for (int x = 0; x < w; ++x) {
            du[x] = s[2 * x];
            dv[x] = s[2 * x + 1];
        }
    }
    return true;
}

// The first plane as stored, stride x height bytes; 18 when the file does not open.
int writeFirstPlane(const ZImage* image, const char* path)
{
    FILE* file = openDumpFile(path, "wb+");
    if (file == nullptr) {
        return NOCTURNIX_ERR_FILE;
    }
    writeAll(file, image->data[0], static_cast<long long>(image->stride[0]) * image->height);
    closeDumpFile(file);
    return NOCTURNIX_OK;
}

inline uint8_t lowByteOfTruncated(float v)
{
    // Keeps the low eight bits instead of clamping, so values outside 0..255 wrap: 300 becomes 44
    // and -1 becomes 255.
    return static_cast<uint8_t>(qel::saturateCast<int>(v) & 0xFF);
}

} // namespace

int CFileManager::dump(const ZImage* image, const FrameMetadata* metadata, int dumpEn, int kind, const char* folder,
                       const char* name)
{
    if (dumpEn < 1) {
        return NOCTURNIX_OK;
    }
    // The unsigned comparison also rejects negative kinds, which would otherwise index kKindLine
    // out of bounds further down.
    if (static_cast<unsigned>(kind) >= static_cast<unsigned>(kDumpKindCount)) {
        std::puts("please add new case for dumping");
        return NOCTURNIX_OK;
    }
    // The line a kind's failure is logged with; 0: the kind's result is not examined.
    static constexpr const int (&kKindLine)[kDumpKindCount] = fileManagerLine::kDispatch;
    const int ret = [&] {
        switch (kind) {
        case kDumpYuvPlanes:
            return dumpYuvPlanesToBmp(image, folder, name);
        case kDumpLuma:
            return dumpLumaToBmp(image, folder, name);
        case kDumpChroma:
            return dumpChromaToBmp(image, folder, name);
        case kDumpPlaneLowBits:
            return dumpSinglePlaneToBmp(image, folder, name);
        case kDumpShifted:
            return dumpShiftedToBmp(image, metadata, folder, name);
        case kDumpNormalized:
            return dumpNormalizedToBmp(image, folder, name);
        case kDumpRawPlane:
            return dumpRawPlane(image, folder, name);
        case kDumpAny:
            return dumpAnyToBmp(image, folder, name);
        case kDumpYuvFile:
            return dumpYuvFile(image, folder, name);
        case kDumpRawFile:
            return dumpRawFile(image, folder, name);
        case kDumpHighBits:
            return dumpHighBitsToBmp(image, metadata, folder, name);
        case kDumpRawBayer:
            return dumpRawBayerToBmp(image, metadata, folder, name);
        default:
            // Every remaining valid kind is treated as a flow dump and passed on, since the layout
            // of the input depends on it. A new kind without its own case would end up here as
            // well.
            return dumpFlowToBmp(image, kind, folder, name);
        }
    }();
    const int line = kKindLine[kind];
    // For these kinds the caller gets NOCTURNIX_OK even when the writer returned an error.
    if (line == 0) {
        return NOCTURNIX_OK;
    }
    if (ret != 0) {
        nocturnix::checkErrorCode(__FILE__, line, ret);
    }
    return ret;
}

int CFileManager::dumpYuvPlanesToBmp(const ZImage* image, const char* folder, const char* name)
{
    char path[kPathMax];
    if (!prepareBmp(image, fileManagerLine::kYuvPlanesNoImage, folder, name, path)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // The folder already exists at this point, so an unsupported format may leave an empty folder
    // behind, yet counts as success.
    switch (image->dataType) {
    case 10:
    case 11:
    case 17:
    case 18:
    case 8193:
    case 8194:
        dumpBmp(image, path, 1);
        return NOCTURNIX_OK;
    default:
        std::puts(kUnsupported);
        return NOCTURNIX_OK;
    }
}

int CFileManager::dumpLumaToBmp(const ZImage* image, const char* folder, const char* name)
{
    char path[kPathMax];
    if (!prepareBmp(image, fileManagerLine::kLumaNoImage, folder, name, path)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // A header that borrows the source's first plane: no pixels are copied, and it must not be
    // passed to qelImageFree. Types 10 and 11 are presented as 16-bit samples, all others as
    // 8-bit.
    ZImage luma{};
    luma.dataType = (image->dataType == 10 || image->dataType == 11) ? 24 : 9;
    luma.width = image->width;
    luma.height = image->height;
    luma.data[0] = image->data[0];
    luma.stride[0] = image->stride[0];
    dumpBmp(&luma, path, 1);
    return NOCTURNIX_OK;
}

int CFileManager::dumpChromaToBmp(const ZImage* image, const char* folder, const char* name)
{
    // Evaluated before hasImage has run, hence its own null test.
    const bool twoPlane = image != nullptr && (image->dataType == 10 || image->dataType == 11 ||
                                               image->dataType == 17 || image->dataType == 18);
    if (!hasImage(image, fileManagerLine::kChromaNoImage)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (twoPlane && image->data[1] == nullptr) {
        nocturnix::checkErrorPlain(__FILE__, fileManagerLine::kChromaNoImage);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    char pathU[kPathMax];
    char pathV[kPathMax];
    // The "u" path is formed before the "v" path creates the folder, so a failure of either leaves
    // the disk unchanged.
    if (!formPath(pathU, folder, name, "u", 4) || !prepareTarget(pathV, folder, name, "v", 4)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // Two-plane formats keep the pairs in their second plane; for the other supported formats the
    // first plane itself is taken as the pairs.
    const int plane = twoPlane ? 1 : 0;
    ZImage u{};
    ZImage v{};
    bool made = false;
    switch (image->dataType) {
    case 9:
    case 17:
    case 18:
        made = splitPairs<uint8_t>(image, plane, 9, fileManagerLine::kChroma8UTemp, fileManagerLine::kChroma8VTemp, &u, &v);
        break;
    case 10:
    case 11:
    case 24:
        made = splitPairs<uint16_t>(image, plane, 24, fileManagerLine::kChroma16UTemp, fileManagerLine::kChroma16VTemp, &u, &v);
        break;
    default:
        std::puts(kUnsupported);
        return NOCTURNIX_OK;
    }
    // No cleanup is needed, as splitPairs has already released whatever it allocated.
    if (!made) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    writeTemp(&u, pathU);
    writeTemp(&v, pathV);
    return NOCTURNIX_OK;
}

int CFileManager::dumpSinglePlaneToBmp(const ZImage* image, const char* folder, const char* name)
{
    char path[kPathMax];
    if (!prepareBmp(image, fileManagerLine::kPlaneNoImage, folder, name, path)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const uint32_t format = image->dataType;
    if (format == ZIMAGE_FMT_GRAY8) {
        dumpBmp(image, path, 1);
        return NOCTURNIX_OK;
    }
    if (format == ZIMAGE_FMT_F32) {
        return writeGray(image, path, fileManagerLine::kPlaneFloatTemp,
                         [image](int x, int y) { return lowByteOfTruncated(rowOf<float>(image, 0, y)[x]); });
    }
    // Signed samples can be read as unsigned because only the low byte is kept, and its bits are
    // the same: 0x1234 gives 0x34, and -1 gives 255.
    if (format == ZIMAGE_FMT_S16 || format == ZIMAGE_FMT_U16) {
        return writeGray(image, path, fileManagerLine::kPlane16Temp,
                         [image](int x, int y) { return static_cast<uint8_t>(rowOf<uint16_t>(image, 0, y)[x]); });
    }
    std::puts(kUnsupported);
    return NOCTURNIX_OK;
}

int CFileManager::dumpShiftedToBmp(const ZImage* image, const FrameMetadata* metadata, const char* folder,
                                   const char* name)
{
    // These two lines carry the numbers they have always been logged with.
    if (!hasImage(image, fileManagerLine::kPlaneNoImage)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // Only the 16-bit branch reads the bit depth, so 8-bit and float images are accepted without
    // metadata.
    if (metadata == nullptr && image->dataType == ZIMAGE_FMT_U16) {
        nocturnix::checkError(__FILE__, fileManagerLine::kShiftedNoMetadata);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    char path[kPathMax];
    if (!prepareTarget(path, folder, name, "", 4)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const uint32_t format = image->dataType;
    if (format == ZIMAGE_FMT_GRAY8) {
        dumpBmp(image, path, 1);
        return NOCTURNIX_OK;
    }
    if (format == ZIMAGE_FMT_F32) {
        // Meant for samples in 0..1, where 1.0 maps to 255. Larger values wrap rather than
        // saturate: 2.0 gives 510, stored as 254.
        return writeGray(image, path, fileManagerLine::kShiftedFloatTemp, [image](int x, int y) {
            return lowByteOfTruncated(rowOf<float>(image, 0, y)[x] * 255.0f);
        });
    }
    if (format == ZIMAGE_FMT_U16) {
        // Moves the top eight bits of a sample down: with 10 bits per pixel the shift is 2, and
        // 1023 becomes 255. The mask keeps the shift count valid for a depth below 8; a depth of 7
        // gives 31, which turns every sample into 0.
        const int shift = (metadata->bitPerPixel - 8) & 31;
        return writeGray(image, path, fileManagerLine::kShifted16Temp, [image, shift](int x, int y) {
            return static_cast<uint8_t>(rowOf<uint16_t>(image, 0, y)[x] >> shift);
        });
    }
    std::puts(kUnsupported);
    return NOCTURNIX_OK;
}

int CFileManager::findImageMinMax(const ZImage* image, float* maxValue, float* minValue)
{
    if (!hasImage(image, fileManagerLine::kMinMaxNoImage)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (maxValue == nullptr) {
        nocturnix::checkError(__FILE__, fileManagerLine::kMinMaxNoMaximum);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (minValue == nullptr) {
        nocturnix::checkError(__FILE__, fileManagerLine::kMinMaxNoMinimum);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // The infinities let the first sample replace both values. An image without rows or columns
    // returns them unchanged, with the maximum below the minimum.
    float maxV = -std::numeric_limits<float>::infinity();
    float minV = std::numeric_limits<float>::infinity();
    auto scan = [&](auto tag) {
        using T = decltype(tag);
        for (int y = 0; y < image->height; ++y) {
            const T* s = rowOf<T>(image, 0, y);
            for (int x = 0; x < image->width; ++x) {
                const float v = static_cast<float>(s[x]);
                // The running value has to stay the first argument: a comparison with NaN is
                // false, so std::max and std::min then return it and NaN samples are skipped.
                // Swapped, a single NaN would take over the result.
                maxV = std::max(maxV, v);
                minV = std::min(minV, v);
            }
        }
    };
    // Both outputs are left as the caller set them although the result is NOCTURNIX_OK, so callers
    // should initialise them.
    if (!withSampleType(image->dataType, scan)) {
        __android_log_print(ANDROID_LOG_DEBUG, nocturnix::kCheckTag, "%s", kUnsupported);
        std::puts(kUnsupported);
        return NOCTURNIX_OK;
    }
    *maxValue = maxV;
    *minValue = minV;
    return NOCTURNIX_OK;
}

int CFileManager::dumpNormalizedToBmp(const ZImage* image, const char* folder, const char* name)
{
    char path[kPathMax];
    if (!prepareBmp(image, fileManagerLine::kNormalizedNoImage, folder, name, path)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    ZImage gray{};
    if (!allocTemp(&gray, image->width, image->height, 9, fileManagerLine::kNormalizedTemp)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // These zeros survive when findImageMinMax does not know the format; the fill below detects
    // that case separately through withSampleType.
    float maxV = 0.0f;
    float minV = 0.0f;
    const int ret = findImageMinMax(image, &maxV, &minV);
    if (ret != 0) {
        nocturnix::checkErrorCode(__FILE__, fileManagerLine::kNormalizedRange, ret);
        // The temporary is already allocated and writeTemp will not be reached, so it is released
        // here.
        qelImageFree(nullptr, &gray);
        return ret;
    }
    // Stretches the range found to 0..255: with a minimum of 10 and a maximum of 20 the scale is
    // 25.5, so 12 becomes 51 and 20 becomes 255. A flat image would divide by zero and is given
    // 128 everywhere instead.
    const float scale = maxV == minV ? 0.0f : 255.0f / (maxV - minV);
    auto normalise = [&](float v) {
        if (maxV == minV) {
            return static_cast<uint8_t>(128);
        }
        // The clamp catches float rounding that lands just above 255, which the narrowing to
        // uint8_t would otherwise wrap to a dark pixel.
        const float t = std::clamp((v - minV) * scale, 0.0f, 255.0f);
        return static_cast<uint8_t>(qel::saturateCast<int>(t));
    };
    const bool known = withSampleType(image->dataType, [&](auto tag) {
        using T = decltype(tag);
        fillGray(&gray, [&](int x, int y) { return normalise(static_cast<float>(rowOf<T>(image, 0, y)[x])); });
    });
    if (!known) {
        // No range for this format: written as zeros.
        std::puts(kUnsupported);
        fillGray(&gray, [](int, int) { return static_cast<uint8_t>(0); });
    }
    writeTemp(&gray, path);
    return NOCTURNIX_OK;
}

int CFileManager::dumpRawPlane(const ZImage* image, const char* folder, const char* name)
{
    char path[kPathMax];
    // Nothing is reserved or appended, so the file carries exactly the given name and the caller
    // supplies any extension.
    if (!hasImage(image, fileManagerLine::kRawPlaneNoImage) || !prepareTarget(path, folder, name, "", 0)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    return writeFirstPlane(image, path);
}

int CFileManager::dumpAnyToBmp(const ZImage* image, const char* folder, const char* name)
{
    char path[kPathMax];
    if (!prepareBmp(image, fileManagerLine::kAnyNoImage, folder, name, path)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    dumpBmp(image, path, 1);
    return NOCTURNIX_OK;
}

int CFileManager::dumpYuvFile(const ZImage* image, const char* folder, const char* name)
{
    if (!hasPlane0(image)) {
        nocturnix::checkError(__FILE__, fileManagerLine::kYuvFileNoLuma);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (image->data[1] == nullptr) {
        nocturnix::checkError(__FILE__, fileManagerLine::kYuvFileNoChroma);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    char path[kPathMax];
    // The reserve is 0 because the ".yuv" tail is already part of the formatted length.
    if (!formPath(path, folder, name, ".yuv", 0)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // Written into an existing folder only.
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        nocturnix::checkError(__FILE__, fileManagerLine::kYuvFileOpen);
        return NOCTURNIX_ERR_FILE;
    }
    const long long lumaBytes = static_cast<long long>(image->stride[0]) * image->height;
    bool complete = writeAll(file, image->data[0], lumaBytes);
    // The second plane is taken to have the stride of the first and half its rows: with stride 640
    // and height 480, 307200 bytes are followed by 153600. It is skipped if the first write
    // failed.
    complete = complete && writeAll(file, image->data[1], lumaBytes / 2);
    // The close has to stand left of the &&, otherwise a failed write would skip it and leave the
    // file open.
    complete = closeDumpFile(file) && complete;
    return complete ? 0 : 18;
}

int CFileManager::dumpRawFile(const ZImage* image, const char* folder, const char* name)
{
    char path[kPathMax];
    // Unlike most writers this one does not log a missing image itself; the error code is the only
    // sign of it.
    if (!hasPlane0(image) || !prepareTarget(path, folder, name, ".raw", 0)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    return writeFirstPlane(image, path);
}

int CFileManager::dumpHighBitsToBmp(const ZImage* image, const FrameMetadata* metadata, const char* folder,
                                    const char* name)
{
    if (!hasImage(image, fileManagerLine::kHighBitsNoImage)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (metadata == nullptr) {
        nocturnix::checkError(__FILE__, fileManagerLine::kHighBitsNoMetadata);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    char path[kPathMax];
    if (!prepareTarget(path, folder, name, "", 4)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // The same depth reduction as in dumpShiftedToBmp, but without a look at the format: rows are
    // always read as 16-bit samples, so the caller must pass such an image.
    const int shift = (metadata->bitPerPixel - 8) & 31;
    return writeGray(image, path, fileManagerLine::kHighBitsTemp, [image, shift](int x, int y) {
        return static_cast<uint8_t>(rowOf<uint16_t>(image, 0, y)[x] >> shift);
    });
}

int CFileManager::dumpRawBayerToBmp(const ZImage* image, const FrameMetadata* metadata, const char* folder,
                                    const char* name)
{
    char path[kPathMax];
    if (!formPath(path, folder, name, "", 4)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // A missing image is reported by the raw writer before anything is created.
    if (hasPlane0(image) && metadata != nullptr) {
        ensureFolder(folder);
    }
    CRawIO raw;
    // Passed on even when either pointer is null, which leaves the reporting to saveRawAsBmp. The
    // struct lives on the stack and serves this one call.
    const RawDumpInput input{image, metadata};
    return raw.saveRawAsBmp(path, &input);
}

// Works in two passes: the first stores magnitude and scaled angle per vector as floats, the
// second packs them into three bytes per pixel. All sizes come from the magnitude image, so angle
// and rgb must be at least that large.
void CFileManager::fillFlowColourImage(const ZImage* image, int kind, ZImage* magnitude, ZImage* angle, ZImage* rgb)
{
    const int w = magnitude->width;
    const int h = magnitude->height;
    for (int y = 0; y < h; ++y) {
        const float* u0 = rowOf<float>(image, 0, y);
        // Kind 12 expects an array of two images, one component in each; the other kinds
        // interleave both components in a single image twice as wide.
        const float* v0 = kind == 12 ? rowOf<float>(&image[1], 0, y) : nullptr;
        float* mag = rowOf<float>(magnitude, 0, y);
        float* ang = rowOf<float>(angle, 0, y);
        for (int x = 0; x < w; ++x) {
            const float u = kind == 12 ? u0[x] : u0[2 * x];
            const float v = kind == 12 ? v0[x] : u0[2 * x + 1];
            float m = std::sqrt(u * u + v * v);
            // Without this cap the magnitude wraps when it is packed: 300 is stored as 255 for
            // this kind, but as 44 for the others.
            if (kind == kDumpFlowPairs) {
                m = std::min(m, 255.0f);
            }
            mag[x] = m;
            // Since only the ratio counts, opposite vectors get the same angle: (1, 1) and (-1,
            // -1) both give about 200. Steep ratios exceed 255 and wrap later; the vertical case,
            // where the division is impossible, is fixed at plus or minus 255.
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
            // The sign of the angle selects the byte that holds its size. A zero angle takes the
            // other branch, where both bytes end up 0.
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
    char path[kPathMax];
    if (!prepareBmp(image, fileManagerLine::kFlowNoImage, folder, name, path)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (image->dataType != ZIMAGE_FMT_F32) {
        std::puts("please add a new case to support dump");
        return NOCTURNIX_OK;
    }
    // The kind is tested first because image[1] exists only for kind 12; for a single image it
    // would read past the object.
    if (kind == 12 && image[1].data[0] == nullptr) {
        // The number it has always been logged with.
        nocturnix::checkErrorPlain(__FILE__, fileManagerLine::kFlowPairsFormat);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // Counts vectors, not samples: an interleaved row of 640 floats holds 320 of them.
    const int w = kind == 12 ? image->width : image->width / 2;
    const int h = image->height;
    ZImage magnitude{};
    if (!allocTemp(&magnitude, w, h, 25, fileManagerLine::kFlowMagnitudeTemp)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    ZImage angle{};
    if (!allocTemp(&angle, w, h, 25, fileManagerLine::kFlowAngleTemp)) {
        qelImageFree(nullptr, &magnitude);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    ZImage rgb{};
    // The colour image is widened to an even width, so w = 5 gives 6 columns. From here on a
    // failure has two earlier temporaries to release.
    if (!allocTemp(&rgb, (w + 1) / 2 * 2, h, 2, fileManagerLine::kFlowColourTemp)) {
        qelImageFree(nullptr, &angle);
        qelImageFree(nullptr, &magnitude);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // The fill covers only w columns, so this gives the possible extra column and the row padding
    // defined bytes.
    std::memset(rgb.data[0], 0, static_cast<size_t>(rgb.stride[0]) * static_cast<size_t>(rgb.height));
    fillFlowColourImage(image, kind, &magnitude, &angle, &rgb);
    writeTemp(&rgb, path);
    // writeTemp has released only the colour image; the two float images remain to be freed here.
    qelImageFree(nullptr, &angle);
    qelImageFree(nullptr, &magnitude);
    return NOCTURNIX_OK;
}
