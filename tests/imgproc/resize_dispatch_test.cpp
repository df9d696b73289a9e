/*
 * Checks which resize kernel the dispatcher and the front-end entry points run for a pair of
 * formats, a mode, a size ratio and a band of rows. Image builds sources and destinations for the
 * plane layout that qel::formatInfo reports. For the table kCases, a test calls qelResizeRows on
 * one destination and the kernel named by Path on a second one through runPath, then compares the
 * two buffers byte for byte; this shows which path was taken, not that the kernel's arithmetic is
 * right. The other tests look at return codes, log output, the area mode, the quarter-size path
 * and nearest sampling in bands.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imgproc/qel_resize.h"
#include "qelBase/qel_image.h"
#include "qelBase/qel_resizeTemplate.h"
#include "qelBase/qel_resize_bilinear.h"
#include "support/log_capture.h"

namespace {

using testsupport::LogCapture;

constexpr uint8_t kUntouched = 0xA5;

// An image of any format over one buffer: planes by the format's layout, strides with a few
// bytes of padding, every byte random (source) or kUntouched (destination).
struct Image {
    std::vector<uint8_t> buf;
    ZImage z{};
    size_t planeOffset[3] = {0, 0, 0};
    size_t planeBytes[3] = {0, 0, 0};

    // Works out strides and row counts by plane first, then lays the planes end to end in one
    // buffer. At one byte per pixel a 14 x 10 TwoPlane420 image has a stride of 16: plane 0 takes
    // 160 bytes at offset 0 and plane 1 takes 5 rows, 80 bytes, at offset 160. A seed of 0 leaves
    // kUntouched everywhere.
    Image(uint32_t format, int w, int h, unsigned seed = 0)
    {
        const qel::FormatInfo& info = qel::formatInfo(format);
        const int bpp = info.bytesPerPixel;
        const int stride = w * bpp + 2 * bpp;
        z.dataType = format;
        z.width = w;
        z.height = h;
        int strides[3] = {stride, 0, 0};
        int rows[3] = {h, 0, 0};
        switch (info.check) {
        case qel::PlaneLayout::TwoPlane420:
            strides[1] = stride;
            rows[1] = h / 2;
            break;
        case qel::PlaneLayout::ThreePlane420:
            strides[1] = strides[2] = stride / 2;
            rows[1] = rows[2] = h / 2;
            break;
        case qel::PlaneLayout::ThreeFull:
            strides[1] = strides[2] = stride;
            rows[1] = rows[2] = h;
            break;
        default:
            break;
        }
        size_t total = 0;
        for (int p = 0; p < 3; ++p) {
            planeOffset[p] = total;
            planeBytes[p] = static_cast<size_t>(strides[p]) * rows[p];
            total += planeBytes[p];
        }
        buf.assign(total, kUntouched);
        // The pointers are set after assign, which allocates the storage they point into. A plane
        // without rows keeps the null pointer and zero stride from z{}.
        for (int p = 0; p < 3; ++p) {
            if (rows[p] > 0) {
                z.data[p] = buf.data() + planeOffset[p];
                z.stride[p] = strides[p];
            }
        }
        if (seed != 0) {
            std::mt19937 rng(seed);
            for (auto& b : buf) {
                b = static_cast<uint8_t>(rng());
            }
        }
    }
    Image(const Image& other) : buf(other.buf), z(other.z)
    {
        for (int p = 0; p < 3; ++p) {
            planeOffset[p] = other.planeOffset[p];
            planeBytes[p] = other.planeBytes[p];
            if (z.data[p] != nullptr) {
                z.data[p] = buf.data() + planeOffset[p];
            }
        }
    }
    std::vector<uint8_t> plane(int p) const
    {
        return {buf.begin() + static_cast<ptrdiff_t>(planeOffset[p]),
                buf.begin() + static_cast<ptrdiff_t>(planeOffset[p] + planeBytes[p])};
    }
    // planeBytes counts whole strides, so a write into the padding also makes this false.
    bool planeUntouched(int p) const
    {
        for (size_t i = 0; i < planeBytes[p]; ++i) {
            if (buf[planeOffset[p] + i] != kUntouched) {
                return false;
            }
        }
        return true;
    }
    bool untouched() const
    {
        for (uint8_t b : buf) {
            if (b != kUntouched) {
                return false;
            }
        }
        return true;
    }
    // x counts bytes, not pixels: for the second chroma byte of pair 3 in an interleaved plane,
    // pass 2 * 3 + 1 = 7.
    uint8_t& at(int p, int x, int y) { return buf[planeOffset[p] + static_cast<size_t>(y) * z.stride[p] + x]; }
};

// What a dispatch should have run, called directly on a fresh destination for comparison.
enum class Path {
    None, GrayU8, HiPrec, NearestGray, NearestU16, NearestS16, NearestLuma, U16, S16, Yuv, Yuv16, U8C3, U8C4,
    S32C1, S32C3, S32C4, U32C1, U16C3, U16C4, FourTo3,
};

// Runs one kernel over the full destination height. Path::None ends at -1, so it can't be mistaken
// for the 0 that the callers require.
int runPath(Path path, const ZImage* s, ZImage* d)
{
    const int h = d->height;
    switch (path) {
    case Path::GrayU8: return qelResizeBilinearGrayU8(s, d, 0, h);
    case Path::HiPrec: return qelResizeBilinearGrayHiPrec(s, d, 0, h);
    case Path::NearestGray:
    case Path::NearestLuma: return qelResizeNearestRowsU8(s, d, 0, h);
    case Path::NearestU16: return qelResizeNearestRowsU16(s, d, 0, h);
    case Path::NearestS16: return qelResizeNearestRowsS16(s, d, 0, h);
    case Path::U16: return qelResizeBilinearGrayU16(s, d, 0, h);
    case Path::S16: return qelResizeBilinearGrayS16(s, d, 0, h);
    case Path::Yuv: return qelResizeYuv420sp(s, d, 0, h);
    case Path::Yuv16: return qelResizeYuv420sp16(s, d, 0, h);
    case Path::U8C3: return qelResizeBilinearU8(s, d, 0, h, 3);
    case Path::U8C4: return qelResizeBilinearU8(s, d, 0, h, 4);
    case Path::S32C1: return qelResizeBilinearS32(s, d, 0, h, 1);
    case Path::S32C3: return qelResizeBilinearS32(s, d, 0, h, 3);
    case Path::S32C4: return qelResizeBilinearS32(s, d, 0, h, 4);
    case Path::U32C1: return qelResizeBilinearU32(s, d, 0, h, 1);
    case Path::U16C3: return qelResizeBilinearU16(s, d, 0, h, 3);
    case Path::U16C4: return qelResizeBilinearU16(s, d, 0, h, 4);
    case Path::FourTo3: return qelResizeBilinear4To3(s, d, 0, h);
    case Path::None: break;
    }
    return -1;
}

// A row reads source format, destination format, mode, expected return code and the kernel whose
// bytes must come out. With Path::None the destination must stay as it was filled.
struct DispatchCase {
    uint32_t src;
    uint32_t dst;
    int mode;
    int code;
    Path path;
};

// Source 24 x 16 into 14 x 10: a ratio that no exact-ratio kernel takes, so the bilinear,
// nearest and 12-bit paths all give different bytes on random data.
constexpr int kSrcW = 24, kSrcH = 16, kDstW = 14, kDstH = 10;

// {18, 9, 4, 0, Path::HiPrec} means: resize format 18 into format 9 with mode 4, expect 0 and the
// same bytes as qelResizeBilinearGrayHiPrec. A row tells something only if its path differs from
// the rival paths on random data, which PathsOfOneFormatDiffer checks for the three 8-bit gray
// kernels.
const DispatchCase kCases[] = {
    // 8-bit gray: 3 nearest, 4 the 12-bit bilinear, every other code bilinear (5 included here).
    {9, 9, 2, 0, Path::GrayU8}, {9, 9, 3, 0, Path::NearestGray}, {9, 9, 4, 0, Path::HiPrec},
    {9, 9, 5, 0, Path::GrayU8}, {9, 9, 0, 0, Path::GrayU8}, {9, 9, -7, 0, Path::GrayU8},
    // u16 and s16: 4 equals 2.
    {24, 24, 2, 0, Path::U16}, {24, 24, 3, 0, Path::NearestU16}, {24, 24, 4, 0, Path::U16}, {24, 24, 1, 0, Path::U16},
    {22, 22, 2, 0, Path::S16}, {22, 22, 3, 0, Path::NearestS16}, {22, 22, 4, 0, Path::S16}, {22, 22, 9, 0, Path::S16},
    // NV12 / NV21: 0 refused, 3 bilinear like every other code.
    {17, 17, 0, 4, Path::None}, {17, 17, 2, 0, Path::Yuv}, {17, 17, 3, 0, Path::Yuv}, {17, 17, 4, 0, Path::Yuv},
    {18, 18, 0, 4, Path::None}, {18, 18, 3, 0, Path::Yuv}, {18, 18, 5, 0, Path::Yuv},
    // Packed colour, 32-bit, 3 x and 4 x u16, 16-bit 4:2:0: 3 refused, the rest bilinear.
    {1, 1, 3, 4, Path::None}, {1, 1, 2, 0, Path::U8C3}, {2, 2, 0, 0, Path::U8C3}, {2, 2, 3, 4, Path::None},
    {4, 4, 4, 0, Path::U8C4}, {6, 6, 2, 0, Path::U8C4}, {7, 7, 2, 0, Path::U8C4}, {7, 7, 3, 4, Path::None},
    {4, 4, 3, 4, Path::None}, {6, 6, 3, 4, Path::None},
    {21, 21, 2, 0, Path::S32C1}, {38, 38, 2, 0, Path::S32C3}, {39, 39, 5, 0, Path::S32C4}, {23, 23, 2, 0, Path::U32C1},
    {21, 21, 3, 4, Path::None}, {38, 38, 3, 4, Path::None}, {39, 39, 3, 4, Path::None}, {23, 23, 3, 4, Path::None},
    {52, 52, 2, 0, Path::U16C4}, {53, 53, 4, 0, Path::U16C4}, {16387, 16387, 2, 0, Path::U16C4},
    {54, 54, 2, 0, Path::U16C3}, {55, 55, 0, 0, Path::U16C3},
    {52, 52, 3, 4, Path::None}, {53, 53, 3, 4, Path::None}, {16387, 16387, 3, 4, Path::None},
    {54, 54, 3, 4, Path::None}, {55, 55, 3, 4, Path::None},
    {8193, 8193, 2, 0, Path::Yuv16}, {8194, 8194, 4, 0, Path::Yuv16},
    {8193, 8193, 3, 4, Path::None}, {8194, 8194, 3, 4, Path::None},
    // Formats no resize serves.
    {25, 25, 2, 4, Path::None}, {19, 19, 2, 4, Path::None}, {20, 20, 2, 4, Path::None}, {8, 8, 2, 4, Path::None},
    {10, 10, 2, 4, Path::None}, {41, 41, 2, 4, Path::None}, {33, 33, 2, 4, Path::None},
    // Gray plane between 8-bit gray and formats 17 to 20.
    {17, 9, 2, 0, Path::GrayU8}, {18, 9, 4, 0, Path::HiPrec}, {19, 9, 2, 0, Path::GrayU8}, {20, 9, 0, 0, Path::GrayU8},
    {9, 17, 2, 0, Path::GrayU8}, {9, 20, 4, 0, Path::HiPrec},
    {17, 9, 3, 0, Path::NearestLuma}, {18, 9, 3, 0, Path::NearestLuma}, {9, 18, 3, 0, Path::NearestLuma},
    {19, 9, 3, 4, Path::None}, {20, 9, 3, 4, Path::None},
    // Gray or 8-bit YUV into any other format: nothing done, reported as unsupported.
    {9, 1, 2, 4, Path::None}, {9, 24, 2, 4, Path::None}, {17, 18, 2, 4, Path::None}, {18, 1, 2, 4, Path::None},
    {20, 19, 2, 4, Path::None},
    // Format 7 into format 1 for every mode.
    {7, 1, 0, 0, Path::FourTo3}, {7, 1, 2, 0, Path::FourTo3}, {7, 1, 3, 0, Path::FourTo3},
    {7, 1, 4, 0, Path::FourTo3}, {7, 1, 5, 0, Path::FourTo3},
    // Any other pair.
    {1, 2, 2, 4, Path::None}, {24, 22, 2, 4, Path::None}, {1, 7, 2, 4, Path::None},
};

// Picks the refusals that also print a message. 24 into 22 differs, has no gray or YUV source and
// isn't 7 into 1, so the message is expected; 9 into 24 returns the same code 4 but must not print
// it, and neither must format 1 into itself with mode 3.
bool printsUnsupported(const DispatchCase& c)
{
    const bool grayOrYuv = c.src == 9 || (c.src >= 17 && c.src <= 20);
    return c.src != c.dst && !grayOrYuv && !(c.src == 7 && c.dst == 1);
}

TEST(ResizeDispatch, FormatPairsAndModes)
{
    for (const DispatchCase& c : kCases) {
        const std::string what = std::to_string(c.src) + " -> " + std::to_string(c.dst) + " mode " + std::to_string(c.mode);
        const Image src(c.src, kSrcW, kSrcH, 100 + c.src);
        Image dst(c.dst, kDstW, kDstH);
        // Googletest allows one stdout capture at a time, so the capture is closed right after the
        // call and before the continue below.
        testing::internal::CaptureStdout();
        const int code = qelResizeRows(&src.z, &dst.z, c.mode, 0, kDstH);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.code, code) << what;
        EXPECT_EQ(printsUnsupported(c), out.find("unsupported mode") != std::string::npos) << what;
        if (c.path == Path::None) {
            EXPECT_TRUE(dst.untouched()) << what;
            continue;
        }
        Image expected(c.dst, kDstW, kDstH);
        ASSERT_EQ(0, runPath(c.path, &src.z, &expected.z)) << what;
        // Two destinations that were both left alone would compare equal, so plane 0 has to show a
        // change first.
        EXPECT_FALSE(dst.planeUntouched(0)) << what;
        // The comparison covers the padding and the planes that the kernel leaves alone, as both
        // buffers began with the same fill.
        EXPECT_EQ(expected.buf, dst.buf) << what;
    }
}

TEST(ResizeDispatch, PathsOfOneFormatDiffer)
{
    // The table above can only tell paths apart if they give different bytes.
    const Image src(9, kSrcW, kSrcH, 7);
    Image a(9, kDstW, kDstH), b(9, kDstW, kDstH), c(9, kDstW, kDstH);
    ASSERT_EQ(0, runPath(Path::GrayU8, &src.z, &a.z));
    ASSERT_EQ(0, runPath(Path::HiPrec, &src.z, &b.z));
    ASSERT_EQ(0, runPath(Path::NearestGray, &src.z, &c.z));
    EXPECT_NE(a.buf, b.buf);
    EXPECT_NE(a.buf, c.buf);
    EXPECT_NE(b.buf, c.buf);
}

TEST(ResizeDispatch, GrayPlanePathWritesOnlyTheLuma)
{
    for (int mode : {2, 3, 4}) {
        const Image gray(9, kSrcW, kSrcH, 9);
        Image nv(18, kDstW, kDstH);
        ASSERT_EQ(0, qelResizeRows(&gray.z, &nv.z, mode, 0, kDstH)) << mode;
        EXPECT_FALSE(nv.planeUntouched(0));
        // The table can't show this: there the expected image comes from the same kernel, so
        // chroma written by it would appear on both sides. Here plane 1 is held against its fill.
        EXPECT_TRUE(nv.planeUntouched(1)) << mode;
    }
}

TEST(ResizeDispatch, DispatchChecksOnlyRowBounds)
{
    const Image src(9, kSrcW, kSrcH, 3);
    Image dst(9, kDstW, kDstH);
    EXPECT_EQ(3, qelResizeDispatch(nullptr));
    // The values are source, destination, mode, rowStart and rowEnd. rowEnd is exclusive, so 10 is
    // the largest that fits ten rows and 11 is refused with 3.
    const qelResizeRequest past{&src.z, &dst.z, 2, 0, kDstH + 1};
    EXPECT_EQ(3, qelResizeDispatch(&past));
    const qelResizeRequest negative{&src.z, &dst.z, 2, -1, 4};
    EXPECT_EQ(3, qelResizeDispatch(&negative));
    EXPECT_TRUE(dst.untouched());
    const qelResizeRequest ok{&src.z, &dst.z, 2, 0, kDstH};
    EXPECT_EQ(0, qelResizeDispatch(&ok));
}

bool loggedRet3(const LogCapture& log)
{
    return log.contains("src/imgproc/qel_resize ") && log.contains("ret=3");
}

TEST(ResizeFrontEnd, DescriptorAndBandRejectionsAreLogged)
{
    const Image src(9, kSrcW, kSrcH, 4);
    Image dst(9, kDstW, kDstH);
    // Shares dst's luma plane and stride, so a write through it would show up in the check of dst
    // at the end.
    ZImage odd = dst.z;
    odd.dataType = 18; // 14 x 10 with no chroma plane fails the NV21 check
    struct Band {
        int rowStart, rowEnd;
    };
    const Band bad[] = {{3, 3}, {-1, 4}, {0, kDstH + 1}, {5, 2}};
    for (const Band& b : bad) {
        LogCapture log;
        EXPECT_EQ(3, qelResizeRows(&src.z, &dst.z, QEL_RESIZE_BILINEAR, b.rowStart, b.rowEnd));
        EXPECT_EQ(3, qelResizeFastRows(&src.z, &dst.z, b.rowStart, b.rowEnd));
        EXPECT_EQ(3, qelResizeNearestRows(&src.z, &dst.z, b.rowStart, b.rowEnd));
        // Three refused calls, one message for each: none is silent and none logs twice.
        EXPECT_EQ(3u, log.messages().size());
        EXPECT_TRUE(loggedRet3(log));
    }
    using Entry = int (*)(const ZImage*, ZImage*);
    // Lambdas without captures turn into plain function pointers, which lets entry points with
    // extra arguments sit beside those that take two images. The last one passes the valid band 0
    // to 4, so its refusal comes from the descriptor and not from the rows.
    const Entry whole[] = {
        [](const ZImage* s, ZImage* d) { return qelResize(s, d, QEL_RESIZE_BILINEAR); },
        [](const ZImage* s, ZImage* d) { return qelResize(s, d, QEL_RESIZE_AREA); },
        qelResizeFast,
        qelImageResize,
        qelResizeNearest,
        [](const ZImage* s, ZImage* d) { return qelResizeRows(s, d, QEL_RESIZE_BILINEAR, 0, 4); },
    };
    for (Entry e : whole) {
        LogCapture log;
        EXPECT_EQ(3, e(&src.z, &odd));
        EXPECT_TRUE(loggedRet3(log));
        // Cleared so that the bad source has to log its own message and can't pass on the one left
        // by the bad destination.
        log.clear();
        EXPECT_EQ(3, e(&odd, &dst.z));
        EXPECT_TRUE(loggedRet3(log));
    }
    EXPECT_TRUE(dst.untouched());
}

TEST(ResizeFrontEnd, SilentRefusals)
{
    const Image src(9, kSrcW, kSrcH, 5);
    Image dst(9, kDstW, kDstH);
    Image u16(24, kDstW, kDstH);
    // One capture spans the five refusals, because none of them may add a line. Null images and
    // differing formats return 3 quietly, unlike the bad bands and descriptors of the test above.
    LogCapture log;
    EXPECT_EQ(3, qelResizeFastRows(nullptr, &dst.z, 0, 4));
    EXPECT_EQ(3, qelResizeFastRows(&src.z, nullptr, 0, 4));
    EXPECT_EQ(3, qelResize(nullptr, &dst.z, QEL_RESIZE_BILINEAR));
    EXPECT_EQ(3, qelResize(&src.z, nullptr, QEL_RESIZE_AREA));
    EXPECT_EQ(3, qelResizeNearestRows(&src.z, &u16.z, 0, 4)); // formats differ
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(dst.untouched());
    EXPECT_TRUE(u16.untouched());
}

TEST(ResizeFrontEnd, ModeFiveIsTheAreaResizeForGrayOnly)
{
    Image src(9, 64, 48, 6);
    Image dst(9, 32, 24);
    ASSERT_EQ(0, qelResize(&src.z, &dst.z, QEL_RESIZE_AREA));
    for (int y = 0; y < 24; ++y) {
        for (int x = 0; x < 32; ++x) {
            const int sum = src.at(0, 2 * x, 2 * y) + src.at(0, 2 * x + 1, 2 * y) + src.at(0, 2 * x, 2 * y + 1) +
                            src.at(0, 2 * x + 1, 2 * y + 1);
            ASSERT_EQ((sum + 2) >> 2, dst.at(0, x, y));
        }
    }
    const Image nv(17, 64, 48, 6);
    Image nvDst(17, 32, 24);
    Image grayDst(9, 32, 24);
    // Both images have to be gray: YUV on both sides, on the source alone and on the destination
    // alone each give 3 with nothing written.
    EXPECT_EQ(3, qelResize(&nv.z, &nvDst.z, QEL_RESIZE_AREA));
    EXPECT_EQ(3, qelResize(&nv.z, &grayDst.z, QEL_RESIZE_AREA));
    EXPECT_EQ(3, qelResize(&src.z, &nvDst.z, QEL_RESIZE_AREA));
    EXPECT_TRUE(nvDst.untouched());
    EXPECT_TRUE(grayDst.untouched());
    // Through qelResizeRows, 5 is bilinear.
    Image rows(9, 32, 24), bilinear(9, 32, 24);
    ASSERT_EQ(0, qelResizeRows(&src.z, &rows.z, QEL_RESIZE_AREA, 0, 24));
    ASSERT_EQ(0, qelResizeBilinearGrayU8(&src.z, &bilinear.z, 0, 24));
    EXPECT_EQ(bilinear.buf, rows.buf);
}

// Truncated mean of the central 2 x 2 of each 4 x 4 block of one plane (bytes `unit` apart).
void expectQuarter(Image& src, Image& dst, int plane, int units, int rows, int unit)
{
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < units; ++x) {
            for (int c = 0; c < unit; ++c) {
                int sum = 0;
                for (int dy = 1; dy <= 2; ++dy) {
                    for (int dx = 1; dx <= 2; ++dx) {
                        // In an interleaved plane with unit 2, pair x = 1 and byte c = 1 read
                        // source bytes 2 * (4 + 1) + 1 = 11 and 2 * (4 + 2) + 1 = 13, from rows 4y
                        // + 1 and 4y + 2, so the two chroma channels don't mix.
                        sum += src.at(plane, unit * (4 * x + dx) + c, 4 * y + dy);
                    }
                }
                // The shift drops the remainder, unlike the rounded area mean: a sum of 7 gives 1
                // here, not 2.
                ASSERT_EQ(sum >> 2, dst.at(plane, unit * x + c, y)) << plane << ":" << x << "," << y << "," << c;
            }
        }
    }
}

TEST(ResizeFast, QuarterSizeNv21TakesTheQuarterPath)
{
    Image src(18, 64, 32, 8);
    Image dst(18, 16, 8);
    ASSERT_EQ(0, qelResizeFast(&src.z, &dst.z));
    expectQuarter(src, dst, 0, 16, 8, 1);
    expectQuarter(src, dst, 1, 8, 4, 2);
    // An odd band is rounded down to even rows.
    Image band(18, 16, 8);
    ASSERT_EQ(0, qelResizeFastRows(&src.z, &band.z, 1, 5));
    for (int y = 0; y < 8; ++y) {
        // The first and last columns are joined and the test works both ways: rows 0 to 3 must
        // equal the whole-image result, and rows 4 to 7 must still hold the fill.
        EXPECT_EQ(y < 4, band.at(0, 0, y) == dst.at(0, 0, y) && band.at(0, 15, y) == dst.at(0, 15, y)) << y;
        EXPECT_EQ(y >= 4, band.at(0, 0, y) == kUntouched && band.at(0, 15, y) == kUntouched) << y;
    }
    EXPECT_EQ(dst.at(1, 0, 1), band.at(1, 0, 1));
    EXPECT_EQ(kUntouched, band.at(1, 0, 2));
}

TEST(ResizeFast, OtherSizesAndPairsTakeTheBilinearPath)
{
    // Destination narrower than 16: bilinear through the NV21 resize.
    const Image src(18, 56, 32, 9);
    // 56 x 32 into 14 x 8 is still a quarter each way, so the width of 14 alone decides against
    // the quarter path.
    Image dst(18, 14, 8), expected(18, 14, 8);
    ASSERT_EQ(0, qelResizeFast(&src.z, &dst.z));
    ASSERT_EQ(0, qelResizeYuv420sp(&src.z, &expected.z, 0, 8));
    EXPECT_EQ(expected.buf, dst.buf);
    // NV12 into NV21 of a quarter: a pair of different formats, not resized.
    const Image nv12(17, 64, 32, 10);
    Image nv21(18, 16, 8);
    // The sizes are those of the quarter path, so the refusal shows that a matching ratio is not
    // enough when the formats differ.
    EXPECT_EQ(4, qelResizeFast(&nv12.z, &nv21.z));
    EXPECT_TRUE(nv21.untouched());
    // Gray of a quarter is bilinear too (the template's own 4x reduction).
    const Image gray(9, 64, 32, 11);
    Image g(9, 16, 8), ge(9, 16, 8);
    ASSERT_EQ(0, qelImageResize(&gray.z, &g.z));
    ASSERT_EQ(0, qelResizeBilinearGrayU8(&gray.z, &ge.z, 0, 8));
    EXPECT_EQ(ge.buf, g.buf);
}

TEST(ResizeNearest, FormatsAndRowRounding)
{
    // Format 41, which qelResizeRows refuses with mode 2, is served here and must give the bytes
    // of the u16 kernel.
    for (uint32_t format : {9u, 22u, 24u, 41u}) {
        const Image src(format, kSrcW, kSrcH, 12);
        Image dst(format, kDstW, kDstH), expected(format, kDstW, kDstH);
        ASSERT_EQ(0, qelResizeNearest(&src.z, &dst.z)) << format;
        ASSERT_EQ(0, runPath(format == 22 ? Path::NearestS16 : format == 9 ? Path::NearestGray : Path::NearestU16,
                             &src.z, &expected.z));
        EXPECT_EQ(expected.buf, dst.buf) << format;
    }
    const Image rgb(1, kSrcW, kSrcH, 13);
    Image rgbDst(1, kDstW, kDstH);
    EXPECT_EQ(4, qelResizeNearest(&rgb.z, &rgbDst.z));
    EXPECT_TRUE(rgbDst.untouched());

    // NV21 with an odd rowEnd: luma rows up to the even row below it, chroma rows [0, 2).
    const Image nv(18, 32, 16, 14);
    Image whole(18, 20, 12);
    ASSERT_EQ(0, qelResizeNearest(&nv.z, &whole.z));
    Image band(18, 20, 12);
    ASSERT_EQ(0, qelResizeNearestRows(&nv.z, &band.z, 0, 5));
    for (int y = 0; y < 12; ++y) {
        for (int x = 0; x < 20; ++x) {
            // Rows inside the band must equal those of the whole call, so source rows have to be
            // picked from the full height and not from the band's.
            ASSERT_EQ(y < 4 ? whole.at(0, x, y) : kUntouched, band.at(0, x, y)) << x << "," << y;
        }
    }
    for (int y = 0; y < 6; ++y) {
        for (int x = 0; x < 20; ++x) {
            ASSERT_EQ(y < 2 ? whole.at(1, x, y) : kUntouched, band.at(1, x, y)) << x << "," << y;
        }
    }
}

TEST(ResizeNearest, ChromaRunsAfterAFailedLumaAndTheFirstCodeIsKept)
{
    const Image nv(17, 32, 16, 15);
    Image dst(17, 20, 12);
    ZImage noLuma = dst.z;
    noLuma.data[0] = nullptr;
    // noLuma has no plane 0 but still points at dst's chroma, so the luma pass fails with 3 while
    // the chroma pass goes on and writes plane 1. Its success must not replace the earlier 3.
    EXPECT_EQ(3, qelResizeNearestDispatch(&nv.z, &noLuma, 0, 12));
    EXPECT_FALSE(dst.planeUntouched(1));
    EXPECT_EQ(3, qelResizeNearestDispatch(&nv.z, &dst.z, 0, 13));
    EXPECT_EQ(3, qelResizeNearestDispatch(nullptr, &dst.z, 0, 2));
}

} // namespace
