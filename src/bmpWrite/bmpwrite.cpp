/*
 * Turns an image in one of several formats into a 24-bit BMP file for debug dumps. dumpBmp
 * forwards to writeBmp, which builds the file name, allocates a zeroed B, G, R buffer at the
 * reduced size and has convertToBgr fill it. The route depends on dataType: the pixels are brought
 * to gray, NV12, NV21 or full-size YUV planes, scaled to the output size and converted.
 * writeBmpFile then stores the buffer behind a header. Intermediate images belong to a TempImages
 * object, whose destructor frees them on any return.
 */
#include "bmpWrite/bmpwrite.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "android_log.h"
#include "bmpWrite/yuv16_convert.h"
#include "imgproc/qel_resize.h"
#include "qelBase/qel_color_base.h"
#include "qelBase/qel_image.h"
#include "qelBase/qel_image_buffer.h"
#include "qelBase/qel_math.h"
#include "qelBase/qel_mem_static.h"
#include "qelLog/qel_log.h"

namespace {

// Every BMP the dumps write is scaled through the imaging library's fast bilinear resize.
int resizeForDump(const ZImage* src, ZImage* dst)
{
    return qelImageResize(src, dst);
}

// Stores byte by byte, so the result is little-endian whatever the host's byte order, and p needs
// no alignment.
void putLe16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void putLe32(uint8_t* p, uint32_t v)
{
    // putLe16 drops everything above 16 bits, so the high half needs a shift of its own:
    // 0x00012345 is stored as 45 23 01 00.
    putLe16(p, v);
    putLe16(p + 2, v >> 16);
}

// The line number comes from the caller, so the log points at the check that failed and not at
// this helper.
void logFileFailure(int line, const char* what, const char* path)
{
    char src[256];
    qel::logVendor(ANDROID_LOG_ERROR, "LOG_DBG", "%s %d %s %s\n", qel::sourcePath(__FILE__, src, sizeof(src)), line,
                   what, path);
}

// The stride counts bytes for every sample size, so callers cast the result to wider types
// afterwards. The offset is computed in 64 bits, because y times stride can exceed an int on a
// large plane.
inline uint8_t* row(const ZImage* image, int plane, int y)
{
    return static_cast<uint8_t*>(image->data[plane]) + static_cast<long long>(y) * image->stride[plane];
}

inline uint8_t clampByte(int v)
{
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// The temporaries of one conversion: released together on every exit.
class TempImages {
public:
    TempImages() = default;
    // A copy would free the same planes a second time in its destructor.
    TempImages(const TempImages&) = delete;
    TempImages& operator=(const TempImages&) = delete;
    ~TempImages()
    {
        for (int i = 0; i < count_; ++i) {
            qelImageFree(nullptr, &images_[i]);
        }
    }
    // A heap image; null (after logging) when its planes cannot be had.
    ZImage* alloc(int width, int height, uint32_t format, int line)
    {
        // A full array gives null just like a failed allocation, so callers need one check for
        // both.
        if (count_ == kMax) {
            return nullptr;
        }
        // The slot is counted before its planes are known to exist, so the destructor passes a
        // failed image to qelImageFree as well.
        ZImage& image = images_[count_++];
        image = qelImageAlloc(nullptr, width, height, format);
        if (image.data[0] == nullptr) {
            char src[256];
            qel::logVendor(ANDROID_LOG_ERROR, "LOG_DBG", "%s %d zorpImage.data[0]=%p\n",
                           qel::sourcePath(__FILE__, src, sizeof(src)), line, image.data[0]);
            return nullptr;
        }
        return &image;
    }

private:
    // A fixed array keeps the pointers handed out by alloc valid while more images are added. The
    // largest user here, convertNv12ToPlanar, takes five.
    static constexpr int kMax = 6;
    ZImage images_[kMax] = {};
    int count_ = 0;
};

// Gray to NV21 with neutral chroma: the luma plane is the gray plane, every chroma byte 128.
void grayToNeutralNv21(const ZImage* gray, ZImage* nv21)
{
    for (int y = 0; y < gray->height; ++y) {
        std::memcpy(row(nv21, 0, y), row(gray, 0, y), static_cast<size_t>(gray->width));
    }
    for (int y = 0; y < gray->height / 2; ++y) {
        // nv21ToBgr888RowPairC subtracts 128 from each chroma byte, so this value adds nothing to
        // any colour and B, G and R all equal the luma. A chroma row has as many bytes as a luma
        // row, one V and U pair for two pixels.
        std::memset(row(nv21, 1, y), 128, static_cast<size_t>(gray->width));
    }
}

// `src` resized to the output size into a new temporary of `format` (`line` logged when there is
// none): 0, 5 without the temporary, or the resize's code (logged).
int resizeToOutput(TempImages& temps, const ZImage* src, uint32_t format, const ZImage* out, ZImage** small, int line)
{
    *small = temps.alloc(out->width, out->height, format, line);
    if (*small == nullptr) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    const int ret = resizeForDump(src, *small);
    if (ret != 0) {
        QEL_LOG_RET(ret);
        return ret;
    }
    return NOCTURNIX_OK;
}

// Scalar conversion of a full-size gray image into B, G, R at the output size:
// resize, gray to NV21 with neutral chroma, NV21 to B, G, R.
int grayToOutput(TempImages& temps, const ZImage* gray, ZImage* out)
{
    ZImage* small = nullptr;
    // Scaling comes first, so the two conversions after it handle just the output-size pixels.
    const int ret = resizeToOutput(temps, gray, 9, out, &small, __LINE__);
    if (ret != 0) {
        return ret;
    }
    ZImage* nv21 = temps.alloc(out->width, out->height, 18, __LINE__);
    if (nv21 == nullptr) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    grayToNeutralNv21(small, nv21);
    convertNv21ToBgr888(nv21, out);
    return NOCTURNIX_OK;
}

// A full-size NV21 image resized to the output size and converted to B, G, R.
int nv21ToOutput(TempImages& temps, const ZImage* nv21, ZImage* out)
{
    ZImage* small = nullptr;
    const int ret = resizeToOutput(temps, nv21, 18, out, &small, __LINE__);
    if (ret != 0) {
        return ret;
    }
    // Despite its name the function takes NV21 too: it picks the order of V and U from dataType.
    return convertNv12ToPlanar(small, out);
}

// A full-size NV12 image resized to the output size, turned into NV21 and converted to B, G, R.
int nv12ToOutput(TempImages& temps, const ZImage* nv12, ZImage* out)
{
    // The resize moves chroma pairs alike whatever their order.
    ZImage src = *nv12;
    // The struct copy shares the caller's planes and changes just the format tag, so source and
    // temporary carry the same format in the resize and the caller's image keeps its own tag.
    src.dataType = 18;
    ZImage* small = nullptr;
    const int ret = resizeToOutput(temps, &src, 18, out, &small, __LINE__);
    if (ret != 0) {
        return ret;
    }
    // The resized pairs are still U first, so the tag goes back to NV12 before the swap. It
    // matters afterwards too, because convertNv12ToPlanar chooses the byte order by the tag.
    small->dataType = 17;
    swapNv12ToNv21(small);
    return convertNv12ToPlanar(small, out);
}

// One 8-bit plane of `image` as an image of its own.
ZImage planeOf(const ZImage& image, int plane)
{
    // The view borrows the plane's memory, so it must not be freed or outlive the image. It takes
    // the full width and height, which suits planes without subsampling, such as the three of
    // format 19.
    ZImage view{};
    view.dataType = 9;
    view.width = image.width;
    view.height = image.height;
    view.data[0] = image.data[plane];
    view.stride[0] = image.stride[plane];
    return view;
}

// Must list the same formats as the switch in convertToBgr. A format missing here never reaches
// its case, and one listed without a case would end in the default branch and give an empty
// picture.
bool hasRoute(uint32_t format)
{
    switch (format) {
    case 1: case 2: case 7: case 9: case 10: case 17: case 18: case 19:
    case 21: case 22: case 23: case 24: case 25: case 8193: case 8194:
        return true;
    default:
        return false;
    }
}

int convertToBgr(const ZImage& image, ZImage* out)
{
    // Tested before qelCheckImage, so an unknown format produces a black picture and code 0
    // instead of an argument error.
    if (!hasRoute(image.dataType)) {
        // No route: the zero-filled buffer is written as it is.
        return NOCTURNIX_OK;
    }
    if (!qelCheckImage(&image)) {
        QEL_LOG_RET(NOCTURNIX_ERR_ARGUMENT);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    TempImages temps;
    const int w = image.width;
    const int h = image.height;
    int ret = 0;
    switch (image.dataType) {
    case 1:
    case 2:
    case 7: {
        // Packed colour becomes NV21 at full size first, so the three formats share the scaling
        // and final conversion with plain NV21 input.
        ZImage* nv21 = temps.alloc(w, h, 18, __LINE__);
        if (nv21 == nullptr) {
            return NOCTURNIX_ERR_NO_MEMORY;
        }
        if (image.dataType == ZIMAGE_FMT_BGR888) {
            ret = convertBgr888ToNv21(&image, nv21);
        } else if (image.dataType == ZIMAGE_FMT_RGB888) {
            ret = qelRgb888ToNv21(&image, nv21);
        } else {
            ret = qelRgba8888ToNv21(&image, nv21);
        }
        if (ret != 0) {
            QEL_LOG_RET(ret);
            return ret;
        }
        return nv21ToOutput(temps, nv21, out);
    }
    case 9: {
        ZImage* small = nullptr;
        ret = resizeToOutput(temps, &image, 9, out, &small, __LINE__);
        if (ret != 0) {
            return ret;
        }
        convertGrayToBgr888(small, out);
        return NOCTURNIX_OK;
    }
    case 10:
    case 8193:
    case 8194: {
        // These formats are reduced to NV12 at full size and then follow the same path as case 17.
        ZImage* nv12 = temps.alloc(w, h, 17, __LINE__);
        if (nv12 == nullptr) {
            return NOCTURNIX_ERR_NO_MEMORY;
        }
        ret = convertYuv16ToNv12(&image, nv12);
        if (ret != 0) {
            QEL_LOG_RET(ret);
            return ret;
        }
        return nv12ToOutput(temps, nv12, out);
    }
    case 17:
        return nv12ToOutput(temps, &image, out);
    case 18:
        return nv21ToOutput(temps, &image, out);
    case 19: {
        ZImage* small = temps.alloc(out->width, out->height, 19, __LINE__);
        if (small == nullptr) {
            return NOCTURNIX_ERR_NO_MEMORY;
        }
        // Each plane is scaled as a gray image of its own. dstPlane points into small, so the
        // resize fills small directly. All three planes have full size, so chroma needs no
        // enlarging as it does in convertNv12ToPlanar.
        for (int p = 0; p < 3; ++p) {
            const ZImage srcPlane = planeOf(image, p);
            ZImage dstPlane = planeOf(*small, p);
            ret = resizeForDump(&srcPlane, &dstPlane);
            if (ret != 0) {
                QEL_LOG_RET(ret);
                return ret;
            }
        }
        ret = qelYuv444ToBgr888(small, out);
        if (ret != 0) {
            QEL_LOG_RET(ret);
            return ret;
        }
        return NOCTURNIX_OK;
    }
    case 21:
    case 22:
    case 23:
    case 24:
    case 25: {
        // Reduced to 8 bits before scaling, so for the integer formats the extremes are taken from
        // the source samples and not from interpolated ones.
        ZImage* gray = temps.alloc(w, h, 9, __LINE__);
        if (gray == nullptr) {
            return NOCTURNIX_ERR_NO_MEMORY;
        }
        if (image.dataType == ZIMAGE_FMT_S32 || image.dataType == ZIMAGE_FMT_U32) {
            normalizeU32ToGray(&image, gray);
        } else if (image.dataType == ZIMAGE_FMT_F32) {
            scaleFloatToGray(&image, gray);
        } else {
            normalizeU16ToGray(&image, gray);
        }
        return grayToOutput(temps, gray, out);
    }
    default:
        return NOCTURNIX_OK;
    }
}

} // namespace

// Writes the header, a palette at 8 bits per pixel, and then the pixels in one block. The rows in
// pixels must therefore already be padded to the file's pitch. Returns 0 for a null argument or a
// file that cannot be opened.
int writeBmpFile(const void* pixels, int width, int height, const char* path, int bitsPerPixel,
                 const uint8_t* palette)
{
    if (pixels == nullptr || path == nullptr) {
        return 0;
    }
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        logFileFailure(__LINE__, "cannot open", path);
        return 0;
    }
    // BMP rows are padded to a multiple of four bytes: 5 pixels at 24 bits take 15 bytes and are
    // stored as 16.
    const long long pitch = ((static_cast<long long>(width) * bitsPerPixel / 8) + 3) / 4 * 4;
    const long long imageSize = pitch * height;
    // Pixels start after the 54 header bytes and, at 8 bits, after a palette of 256 four-byte
    // entries: 54 + 1024 = 1078.
    const uint32_t offset = bitsPerPixel == 8 ? 1078u : 54u;

    // Zero-filled, so the fields not set below keep 0; for the compression field that means
    // uncompressed pixels.
    uint8_t header[54] = {};
    header[0] = 'B';
    header[1] = 'M';
    putLe32(header + 2, static_cast<uint32_t>(offset + imageSize));
    putLe32(header + 10, offset);
    putLe32(header + 14, 40);
    putLe32(header + 18, static_cast<uint32_t>(width));
    // A negative height marks a top-down BMP, which lets the rows be written in memory order with
    // the first one at the top.
    putLe32(header + 22, static_cast<uint32_t>(-static_cast<long long>(height)));
    putLe16(header + 26, 1);
    putLe16(header + 28, static_cast<uint32_t>(bitsPerPixel));
    putLe32(header + 34, static_cast<uint32_t>(imageSize));

    bool complete = std::fwrite(header, 1, sizeof(header), file) == sizeof(header);
    if (bitsPerPixel == 8) {
        uint8_t table[1024] = {};
        if (palette != nullptr) {
            std::memcpy(table, palette, sizeof(table));
        }
        // The write stands to the left of && so that it runs even when the header write fell
        // short.
        complete = std::fwrite(table, 1, sizeof(table), file) == sizeof(table) && complete;
    }
    if (imageSize > 0) {
        const size_t n = static_cast<size_t>(imageSize);
        complete = std::fwrite(pixels, 1, n, file) == n && complete;
    }
    // Buffered bytes may reach the file only at this point, so a failed close counts as an
    // incomplete write.
    if (std::fclose(file) != 0) {
        complete = false;
    }
    if (!complete) {
        logFileFailure(__LINE__, "short write", path);
    }
    return 1;
}

// Text that does not fit is cut to size - 1 characters and still terminated. A null buffer or a
// size below 1 is left alone.
void formatDumpLabel(char* buf, int size, const char* fmt, ...)
{
    if (buf == nullptr || size < 1) {
        return;
    }
    va_list args;
    va_start(args, fmt);
    const int n = std::vsnprintf(buf, static_cast<size_t>(size), fmt, args);
    va_end(args);
    // After a formatting error the buffer's content cannot be relied on, so it is made an empty
    // string.
    if (n < 0) {
        buf[0] = '\0';
    }
}

// Owns the output buffer from allocation to release and frees it after a failed conversion as well
// as after the write. The name is printed to standard output before any check, so it appears even
// when no file follows.
int writeBmp(ZImage image, const char* name, int factor)
{
    char fileName[256];
    formatDumpLabel(fileName, sizeof(fileName), "%s.bmp", name != nullptr ? name : "");
    std::puts(fileName);
    // An image without pixels is no error, and this is decided before factor and name are checked.
    // dumpBmp relies on it for a null image, which it replaces with a zeroed one.
    if (image.data[0] == nullptr) {
        return NOCTURNIX_OK;
    }
    // A cut name would put the file under a wrong name.
    if (factor < 1 || name == nullptr || std::strlen(name) + 4 > sizeof(fileName) - 1) {
        // Names of up to 251 characters pass: with the four of the extension they fill the 255
        // places before the terminator.
        QEL_LOG_RET(NOCTURNIX_ERR_ARGUMENT);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // The division drops the remainder, so 1000 / 3 gives 333. A factor larger than either side
    // gives 0, which leaves the buffer null and ends in the no-memory code below.
    const int outW = image.width / factor;
    const int outH = image.height / factor;
    // Has to match the pitch writeBmpFile computes for 24 bits, because that function writes the
    // buffer as it stands. A width of 333 gives 999 bytes, padded to 1000.
    const long long pitch = (3LL * outW + 3) / 4 * 4;
    const long long size = pitch * outH;
    uint8_t* buffer = nullptr;
    // qelMemAlloc is given an int, so a larger size is refused here before the cast could change
    // its value.
    if (outW > 0 && outH > 0 && size <= 0x7fffffffLL) {
        buffer = static_cast<uint8_t*>(qelMemAlloc(static_cast<int>(size)));
    }
    if (buffer == nullptr) {
        QEL_LOG_IMAGE_DATA(buffer);
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    // A format without a route, and the row padding, are written as zeros.
    std::memset(buffer, 0, static_cast<size_t>(size));
    // Only a description of the buffer: it owns nothing, and the memory is released through
    // buffer.
    ZImage out{};
    out.dataType = 1;
    out.width = outW;
    out.height = outH;
    out.data[0] = buffer;
    out.stride[0] = static_cast<int>(pitch);

    const int ret = convertToBgr(image, &out);
    if (ret != 0) {
        qelMemFree(buffer);
        return ret;
    }
    writeBmpFile(buffer, outW, outH, fileName, 24, nullptr);
    qelMemFree(buffer);
    return NOCTURNIX_OK;
}

int dumpBmp(const ZImage* image, const char* name, int factor)
{
    if (image == nullptr) {
        ZImage none{};
        return writeBmp(none, name, factor);
    }
    return writeBmp(*image, name, factor);
}

// ---- Row kernels ----

void bgr888ToNv21RowC(const uint8_t* bgr, uint8_t* y, uint8_t* vu, int width, bool chromaRow)
{
    for (int x = 0; x < width; ++x) {
        const int b = bgr[3 * x];
        const int g = bgr[3 * x + 1];
        const int r = bgr[3 * x + 2];
        // The weights add up to 64, so the shift by 6 keeps luma within 0 to 255 without a clamp.
        // Pure red gives 19 * 255 >> 6 = 75.
        const int luma = (7 * b + 38 * g + 19 * r) >> 6;
        y[x] = static_cast<uint8_t>(luma);
        // Chroma comes from the left pixel of each pair on a chroma row and is not averaged over
        // the cell. x is even here, so V lands on even bytes and U on the odd ones after them.
        if (chromaRow && (x % 2) == 0) {
            // The clamp comes before the bias, so the sum stays within 0 to 255. For pure red with
            // luma 75, V is (180 * 91 >> 7) + 128 = 255 and U is (-75 * 9 >> 4) + 128 = 85.
            vu[x] = static_cast<uint8_t>(std::clamp(((r - luma) * 91) >> 7, -128, 127) + 128);
            vu[x + 1] = static_cast<uint8_t>(std::clamp(((b - luma) * 9) >> 4, -128, 127) + 128);
        }
    }
}

void nv21ToBgr888RowPairC(const uint8_t* y0, const uint8_t* y1, const uint8_t* vu, uint8_t* bgr0, uint8_t* bgr1,
                          int width)
{
    // Works on 2x2 cells, so with an odd width the last column is left as it was.
    for (int x = 0; x + 1 < width; x += 2) {
        const int v = vu[x] - 128;
        const int u = vu[x + 1] - 128;
        // The factors are fixed-point with 5 fraction bits. Luma 75, V 255 and U 85 give v = 127
        // and u = -43, hence db = -77, dg = 76 and dr = 178. After clamping the pixel is B 0, G 0,
        // R 253, close to the pure red that produced those values.
        const int db = (u * 57) >> 5;
        const int dg = ((u * 11) >> 5) + ((v * 23) >> 5);
        const int dr = (v * 45) >> 5;
        // The four pixels of a cell share one set of colour offsets; the arrays let the same loop
        // serve both rows.
        const uint8_t* ys[2] = {y0, y1};
        uint8_t* outs[2] = {bgr0, bgr1};
        for (int r = 0; r < 2; ++r) {
            for (int k = 0; k < 2; ++k) {
                const int luma = ys[r][x + k];
                uint8_t* p = outs[r] + 3 * (x + k);
                p[0] = clampByte(luma + db);
                p[1] = clampByte(luma - dg);
                p[2] = clampByte(luma + dr);
            }
        }
    }
}

void grayToBgr888RowC(const uint8_t* gray, uint8_t* bgr, int width)
{
    for (int x = 0; x < width; ++x) {
        bgr[3 * x] = gray[x];
        bgr[3 * x + 1] = gray[x];
        bgr[3 * x + 2] = gray[x];
    }
}

// ---- Conversions ----

int convertBgr888ToNv21(const ZImage* src, ZImage* dst)
{
    if (src == nullptr || dst == nullptr || src->dataType != ZIMAGE_FMT_BGR888 || dst->dataType != ZIMAGE_FMT_NV21) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (src->width < 2 || src->height < 2 || dst->width < 2 || dst->height < 2) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // The chroma of every source cell must land inside the destination.
    if (dst->width < src->width || dst->height < src->height || !qelCheckImage(src) || !qelCheckImage(dst)) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    for (int y = 0; y < src->height; ++y) {
        // Two source rows share chroma row y / 2, and the even one of them fills it. The odd row
        // passes the same pointer but writes just luma.
        bgr888ToNv21RowC(row(src, 0, y), row(dst, 0, y), row(dst, 1, y / 2), src->width, (y % 2) == 0);
    }
    return NOCTURNIX_OK;
}

// Splits the chroma pairs into two half-size planes, enlarges each to full size and passes them
// with the luma to qelYuv444ToBgr888. dst thus receives B, G, R rather than planes. Chroma is
// interpolated between cells, whereas convertNv21ToBgr888 gives all four pixels of a cell the same
// pair.
int convertNv12ToPlanar(const ZImage* src, ZImage* dst)
{
    if (src == nullptr || dst == nullptr || src->data[0] == nullptr || src->data[1] == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    const int w = src->width;
    const int h = src->height;
    TempImages temps;
    ZImage* yuv = temps.alloc(w, h, 19, __LINE__);
    if (yuv == nullptr) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    ZImage* uHalf = temps.alloc(w / 2, h / 2, 9, __LINE__);
    if (uHalf == nullptr) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    ZImage* vHalf = temps.alloc(w / 2, h / 2, 9, __LINE__);
    if (vHalf == nullptr) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    for (int y = 0; y < h; ++y) {
        // Copied row by row, because the two images may have different strides.
        std::memcpy(row(yuv, 0, y), row(src, 0, y), static_cast<size_t>(w));
    }
    if (src->dataType == ZIMAGE_FMT_NV12 || src->dataType == ZIMAGE_FMT_NV21) {
        for (int cy = 0; cy < h / 2; ++cy) {
            const uint8_t* pairs = row(src, 1, cy);
            uint8_t* u = row(uHalf, 0, cy);
            uint8_t* v = row(vHalf, 0, cy);
            for (int cx = 0; cx < w / 2; ++cx) {
                // NV21 stores V first and NV12 stores U first; a wrong tag would exchange blue and
                // red tints.
                if (src->dataType == ZIMAGE_FMT_NV21) {
                    v[cx] = pairs[2 * cx];
                    u[cx] = pairs[2 * cx + 1];
                } else {
                    u[cx] = pairs[2 * cx];
                    v[cx] = pairs[2 * cx + 1];
                }
            }
        }
    } else {
        std::printf("Not supported format.  ");
        for (int cy = 0; cy < h / 2; ++cy) {
            std::memset(row(uHalf, 0, cy), 0, static_cast<size_t>(w / 2));
            std::memset(row(vHalf, 0, cy), 0, static_cast<size_t>(w / 2));
        }
    }
    ZImage* uFull = temps.alloc(w, h, 9, __LINE__);
    if (uFull == nullptr) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    ZImage* vFull = temps.alloc(w, h, 9, __LINE__);
    if (vFull == nullptr) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
    // The enlarged planes are separate gray images, so they are copied into planes 1 and 2 of yuv
    // afterwards.
    resizeForDump(uHalf, uFull);
    resizeForDump(vHalf, vFull);
    for (int y = 0; y < h; ++y) {
        std::memcpy(row(yuv, 1, y), row(uFull, 0, y), static_cast<size_t>(w));
        std::memcpy(row(yuv, 2, y), row(vFull, 0, y), static_cast<size_t>(w));
    }
    qelYuv444ToBgr888(yuv, dst);
    return NOCTURNIX_OK;
}

// Images it cannot use make it return without a report and leave dst unchanged, which in a dump
// means zero pixels.
void convertGrayToBgr888(const ZImage* src, ZImage* dst)
{
    if (src == nullptr || dst == nullptr || src->dataType != 9 || dst->dataType != 1 || src->width < 2 ||
        src->height < 2 || dst->width < 2 || dst->height < 2 || src->data[0] == nullptr || dst->data[0] == nullptr) {
        return;
    }
    // Never read beyond the source.
    const int w = std::min(dst->width, src->width);
    const int h = std::min(dst->height, src->height);
    for (int y = 0; y < h; ++y) {
        grayToBgr888RowC(row(src, 0, y), row(dst, 0, y), w);
    }
}

void convertNv21ToBgr888(const ZImage* src, ZImage* dst)
{
    if (src == nullptr || dst == nullptr || src->dataType != 18 || dst->dataType != 1 || src->width < 2 ||
        src->height < 2 || dst->width < 2 || dst->height < 2 || src->data[0] == nullptr ||
        src->data[1] == nullptr || dst->data[0] == nullptr) {
        return;
    }
    // Limited to the smaller of the two sizes, so neither image is accessed beyond its edge.
    const int w = std::min(dst->width, src->width);
    const int h = std::min(dst->height, src->height);
    // Rows go in pairs that share chroma row y / 2. With h = 5, rows 0 to 3 are written and row 4
    // stays as it was.
    for (int y = 0; y + 1 < h; y += 2) {
        nv21ToBgr888RowPairC(row(src, 0, y), row(src, 0, y + 1), row(src, 1, y / 2), row(dst, 0, y),
                             row(dst, 0, y + 1), w);
    }
}

// ---- Normalisations ----

void normalizeU32ToGray(const ZImage* src, ZImage* dst)
{
    const int w = src->width;
    const int h = src->height;
    uint32_t maxV = 0;
    uint32_t minV = 65535;
    for (int y = 0; y < h; ++y) {
        const auto* s = reinterpret_cast<const uint32_t*>(row(src, 0, y));
        for (int x = 0; x < w; ++x) {
            maxV = std::max(maxV, s[x]);
            minV = std::min(minV, s[x]);
        }
    }
    const uint32_t range = maxV - minV;
    for (int y = 0; y < h; ++y) {
        const auto* s = reinterpret_cast<const uint32_t*>(row(src, 0, y));
        uint8_t* d = row(dst, 0, y);
        for (int x = 0; x < w; ++x) {
            // Equal extremes would mean a division by zero, so such an image comes out black.
            if (range == 0) {
                d[x] = 0;
            } else {
                const uint32_t q = ((s[x] - minV) * 255u) / range;
                d[x] = static_cast<uint8_t>(std::min<uint32_t>(q, 255u));
            }
        }
    }
}

// Stretches the samples to the full gray range in two passes, the first for the extremes and the
// second for the mapping. The sizes are not compared, so dst must be at least as large as src;
// convertToBgr allocates it with the same width and height.
void normalizeU16ToGray(const ZImage* src, ZImage* dst)
{
    const int w = src->width;
    const int h = src->height;
    int maxV = 0;
    int minV = 65535;
    for (int y = 0; y < h; ++y) {
        const auto* s = reinterpret_cast<const uint16_t*>(row(src, 0, y));
        for (int x = 0; x < w; ++x) {
            maxV = std::max<int>(maxV, s[x]);
            minV = std::min<int>(minV, s[x]);
        }
    }
    const int range = maxV - minV;
    for (int y = 0; y < h; ++y) {
        const auto* s = reinterpret_cast<const uint16_t*>(row(src, 0, y));
        uint8_t* d = row(dst, 0, y);
        for (int x = 0; x < w; ++x) {
            // With extremes 1000 and 3000, a sample of 1500 becomes 500 * 255 / 2000 = 63. The
            // largest product, 65535 * 255, fits in an int.
            d[x] = range == 0 ? static_cast<uint8_t>(minV) : clampByte(((s[x] - minV) * 255) / range);
        }
    }
}

// Uses a fixed scale instead of the image's own extremes, so equal samples get equal gray in
// different dumps: 1.0 becomes 255, larger values stay at 255 and negative ones become 0. dst must
// be at least as large as src.
void scaleFloatToGray(const ZImage* src, ZImage* dst)
{
    for (int y = 0; y < src->height; ++y) {
        const auto* s = reinterpret_cast<const float*>(row(src, 0, y));
        uint8_t* d = row(dst, 0, y);
        for (int x = 0; x < src->width; ++x) {
            // A plain cast of a float outside the range of int is undefined in C++, hence
            // qel::saturateCast before the clamp to a byte.
            d[x] = clampByte(qel::saturateCast<int>(s[x] * 255.0f));
        }
    }
}
