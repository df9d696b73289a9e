// The NV12/NV21 resize (formats 17, 18) and the 16-bit two-plane resize (8193, 8194), checked
// against formulas computed here pixel by pixel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "qelBase/qel_resizeTemplate.h"
#include "qelBase/qel_resize_bilinear.h"

namespace {

// Resizes small two-plane images with qelResizeYuv420sp and qelResizeYuv420sp16 and compares the
// results with slow formulas that compute one output sample at a time. Yuv owns each image and
// fills it with this byte, so a test can tell afterwards which rows a call wrote and whether it
// strayed into padding. kCases names the path expected for each size, and YuvPath picks the luma
// and chroma formula from that name. The remaining tests pin down the rows a band writes, a few
// samples worked by hand, the error codes and the 16-bit variant.
constexpr uint8_t kSentinel = 0xA5;

// Two-plane image over its own buffer: luma rows, then chroma rows, then two spare rows, all
// with padded strides and filled with the sentinel.
struct Yuv {
    std::vector<uint8_t> buf;
    // The plane pointers point into buf, so a copied Yuv would still address the buffer of the
    // original. The tests build each one in place and pass only &img on.
    ZImage img{};
    int sample; // bytes per sample (1 or 2)

    Yuv(uint32_t format, int w, int h, int bytes = 1, int chromaStride = 0) : sample(bytes)
    {
        // Strides are in bytes. Luma gets 5 spare samples and chroma 6, so the two strides differ
        // and chroma still holds whole pairs when w is even: w = 16 gives 21 and 22 in 8-bit, 42
        // and 44 in 16-bit.
        const int sy = w * bytes + 5 * bytes;
        const int suv = chromaStride != 0 ? chromaStride : w * bytes + 6 * bytes;
        // The chroma part has h / 2 rows plus the two spare ones that outsideUntouched() reads, so
        // the buffer must keep at least that size.
        buf.assign(static_cast<size_t>(sy) * h + static_cast<size_t>(suv) * (h / 2 + 2), kSentinel);
        img.dataType = format;
        img.width = w;
        img.height = h;
        img.data[0] = buf.data();
        img.stride[0] = sy;
        img.data[1] = buf.data() + static_cast<size_t>(sy) * h;
        img.stride[1] = suv;
    }
    uint8_t* yRow(int y) { return static_cast<uint8_t*>(img.data[0]) + static_cast<size_t>(y) * img.stride[0]; }
    uint8_t* uvRow(int y) { return static_cast<uint8_t*>(img.data[1]) + static_cast<size_t>(y) * img.stride[1]; }
    // Reads a single byte, so this and chroma() fit the 8-bit formats only; the 16-bit test casts
    // the row pointers itself.
    int luma(int x, int y) { return yRow(y)[x]; }
    // Byte c (0: first, 1: second of the pair) of chroma pair x in chroma row y.
    int chroma(int x, int y, int c) { return uvRow(y)[2 * x + c]; }
    // Fills width bytes per row, which covers the picture for 8-bit samples. Padding keeps the
    // sentinel, so a resize reading beyond a source row would mix 0xA5 into its result.
    void fillRandom(std::mt19937& rng)
    {
        std::uniform_int_distribution<int> d(0, 255);
        for (int y = 0; y < img.height; ++y) {
            for (int x = 0; x < img.width; ++x) {
                yRow(y)[x] = static_cast<uint8_t>(d(rng));
            }
        }
        for (int y = 0; y < img.height / 2; ++y) {
            for (int x = 0; x < img.width; ++x) {
                uvRow(y)[x] = static_cast<uint8_t>(d(rng));
            }
        }
    }
    bool untouched(const uint8_t* p, int n) const
    {
        for (int i = 0; i < n; ++i) {
            if (p[i] != kSentinel) {
                return false;
            }
        }
        return true;
    }
    // A row counts as written once one byte inside the picture width differs from the sentinel. A
    // written row holding nothing but 0xA5 would be missed, which random source data makes very
    // unlikely.
    std::set<int> lumaRowsWritten()
    {
        std::set<int> s;
        for (int y = 0; y < img.height; ++y) {
            if (!untouched(yRow(y), img.width * sample)) {
                s.insert(y);
            }
        }
        return s;
    }
    std::set<int> chromaRowsWritten()
    {
        std::set<int> s;
        for (int y = 0; y < img.height / 2; ++y) {
            if (!untouched(uvRow(y), img.width * sample)) {
                s.insert(y);
            }
        }
        return s;
    }
    // Row padding, the spare rows after the chroma plane: never written.
    bool outsideUntouched()
    {
        const int rowBytes = img.width * sample;
        for (int y = 0; y < img.height; ++y) {
            if (!untouched(yRow(y) + rowBytes, img.stride[0] - rowBytes)) {
                return false;
            }
        }
        for (int y = 0; y < img.height / 2; ++y) {
            if (!untouched(uvRow(y) + rowBytes, img.stride[1] - rowBytes)) {
                return false;
            }
        }
        // The spare rows lie back to back after the chroma plane, so one run of two strides covers
        // both, padding included.
        return untouched(uvRow(img.height / 2), 2 * img.stride[1]);
    }
};

// The rows a to b - 1; the set is empty when b is not above a.
std::set<int> span(int a, int b)
{
    std::set<int> s;
    for (int i = a; i < b; ++i) {
        s.insert(i);
    }
    return s;
}

// ---- reference formulas ----------------------------------------------------------------------

int avg(int a, int b)
{
    return (a + b + 1) >> 1;
}

// One plane of samples: get(x, y).
template <typename Get>
int down2(Get get, int x, int y)
{
    return (get(2 * x, 2 * y) + get(2 * x + 1, 2 * y) + get(2 * x, 2 * y + 1) + get(2 * x + 1, 2 * y + 1) + 2) >> 2;
}

// Rounds twice, first in each 2x2 quadrant and then over the four results, which is not the plain
// mean of 16 samples. Quadrant sums 2, 2, 0, 0 give 1, 1, 0, 0 and then (2 + 2) >> 2 = 1, while 4
// / 16 would round to 0.
template <typename Get>
int down4(Get get, int x, int y)
{
    int sum = 0;
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            const int bx = 4 * x + 2 * j, by = 4 * y + 2 * i;
            sum += (get(bx, by) + get(bx + 1, by) + get(bx, by + 1) + get(bx + 1, by + 1) + 2) >> 2;
        }
    }
    return (sum + 2) >> 2;
}

// Splits output row Y of a 2x enlargement into the nearer source row P and the farther row Q. With
// srcH = 8, Y = 7 gives P = 3, Q = 4 and Y = 8 gives P = 4, Q = 3. At Y = 0 and Y = 15 the clamp
// makes Q equal to P.
void nearerFarther(int Y, int srcH, int& P, int& Q)
{
    P = Y / 2;
    Q = Y % 2 == 0 ? P - 1 : P + 1;
    Q = Q < 0 ? 0 : (Q > srcH - 1 ? srcH - 1 : Q);
}

// 2x luma, and the chroma edge rows: cascaded averages.
template <typename Get>
int up2Cascade(Get get, int W, int H, int X, int Y)
{
    int P, Q;
    nearerFarther(Y, H, P, Q);
    // The first and last columns take the nearer row's edge sample as it is, with no vertical
    // blend, although the farther row may differ.
    if (X == 0) {
        return get(0, P);
    }
    if (X == 2 * W - 1) {
        return get(W - 1, P);
    }
    // Output columns 1 and 2 both use source columns 0 and 1, columns 3 and 4 use 1 and 2. The
    // last column to get here, 2W - 2, has k = W - 2, so k + 1 stays inside the row.
    const int k = (X - 1) / 2;
    // Weights of 3/4 and 1/4 made from two rounded averages, so the result can exceed the exactly
    // rounded one: a = 0, b = 1 at odd X gives avg(0, 1) = 1 twice over, where (3 * 0 + 1 + 2) >>
    // 2 is 0.
    auto h = [&](int r) {
        const int a = get(k, r), b = get(k + 1, r);
        return X % 2 == 1 ? avg(a, avg(a, b)) : avg(b, avg(a, b));
    };
    // The same 3/4 and 1/4 cascade between rows. On the first and last output rows P equals Q, and
    // the result is simply h(P).
    return avg(h(P), avg(h(P), h(Q)));
}

// 2x chroma: edge rows cascaded, pair rows with the exact weights and the nearer row's edge
// samples at both ends.
template <typename Get>
int up2Chroma(Get get, int W, int H, int X, int Y)
{
    // On these rows both source rows are the same one, so what remains is the horizontal cascade
    // with its own rounding.
    if (Y == 0 || Y == 2 * H - 1) {
        return up2Cascade(get, W, H, X, Y);
    }
    int P, Q;
    nearerFarther(Y, H, P, Q);
    if (X == 0) {
        return get(0, P);
    }
    if (X == 2 * W - 1) {
        return get(W - 1, P);
    }
    const int k = (X - 1) / 2;
    if (X % 2 == 1) {
        // The weights 9, 3, 3, 1 add up to 16 and rounding happens once. A lone 1 at (k + 1, P)
        // gives (3 + 8) >> 4 = 0 here, while the luma cascade would give 1, so the two formulas
        // can't be swapped.
        return (9 * get(k, P) + 3 * get(k + 1, P) + 3 * get(k, Q) + get(k + 1, Q) + 8) >> 4;
    }
    return (3 * get(k, P) + 9 * get(k + 1, P) + get(k, Q) + 3 * get(k + 1, Q) + 8) >> 4;
}

// One row of the 4x enlargement. The first two and last two columns repeat the edge samples; the
// columns between them blend two neighbours in eighths.
template <typename Get>
int horz4(Get get, int W, int X, int r)
{
    if (X < 2) {
        return get(0, r);
    }
    if (X >= 4 * W - 2) {
        return get(W - 1, r);
    }
    // j runs from 0 to 3 and gives the weights 7:1, 5:3, 3:5 and 1:7. Neighbours 0 and 80 become
    // 10, 30, 50, 70 in columns 2 to 5. At most k is W - 2, so k + 1 is a valid column.
    const int k = (X - 2) / 4, j = (X - 2) % 4;
    return ((7 - 2 * j) * get(k, r) + (2 * j + 1) * get(k + 1, r) + 4) >> 3;
}

// Works horizontally first and rounds, then blends two of those rounded rows with the same
// eighths. Doing the vertical step first could round differently.
template <typename Get>
int up4(Get get, int W, int H, int X, int Y)
{
    // With a single source row (H = 1) the four output rows all satisfy this test, so the blend
    // below never asks for row g + 1. The case Nv12QuadrupleOneChromaRow depends on that for
    // chroma.
    if (Y < 2 || Y >= 4 * H - 2) {
        return horz4(get, W, X, Y < 2 ? 0 : H - 1);
    }
    const int g = (Y - 2) / 4, j = (Y - 2) % 4;
    return ((7 - 2 * j) * horz4(get, W, X, g) + (2 * j + 1) * horz4(get, W, X, g + 1) + 4) >> 3;
}

// Two neighbouring source indexes and the weight of i1 in 1/256; i0 gets 256 - w.
struct Pos {
    int i0, i1, w;
};

// Maps the centre of output sample i into the source, working in float. Going from 10 to 20
// samples, i = 1 gives p = 0.75 and f = 0.25, hence i0 = 0, i1 = 1, w = 64.
Pos linearPos(int i, int srcLen, int dstLen)
{
    const float s = static_cast<float>(srcLen) / static_cast<float>(dstLen);
    const float p = s * (static_cast<float>(i) + 0.5f);
    const float f = p - 0.5f;
    Pos r;
    r.i0 = static_cast<int>(f < 0.0f ? 0.0f : (f > srcLen - 1 ? static_cast<float>(srcLen - 1) : f));
    const float q = p + 0.5f;
    r.i1 = static_cast<int>(q > srcLen - 1 ? static_cast<float>(srcLen - 1) : q);
    // At i = 0 of an enlargement f is negative, hence the fabs. The weight doesn't matter there,
    // because the clamps have made i0 and i1 the same index.
    r.w = static_cast<int>(std::fabs(f - static_cast<float>(r.i0)) * 256.0f);
    return r;
}

// Bilinear with the full product of both weights kept until the end. Those products add up to
// 65536, so 32768 is the rounding half, and at equal sizes the weights are 0 and the source comes
// back unchanged.
template <typename Get>
int generic(Get get, int W, int H, int w, int h, int x, int y)
{
    const Pos px = linearPos(x, W, w), py = linearPos(y, H, h);
    const int64_t top = (256 - px.w) * get(px.i0, py.i0) + px.w * get(px.i1, py.i0);
    const int64_t bot = (256 - px.w) * get(px.i0, py.i1) + px.w * get(px.i1, py.i1);
    return static_cast<int>(((256 - py.w) * top + py.w * bot + 32768) >> 16);
}

// Picks one source sample, deciding each axis separately. An exact half goes to i1: shrinking by
// two gives w = 128 at x = 0, so source sample 1 is taken, not 0.
template <typename Get>
int nearest(Get get, int W, int H, int w, int h, int x, int y)
{
    const Pos px = linearPos(x, W, w), py = linearPos(y, H, h);
    return get(px.w < 128 ? px.i0 : px.i1, py.w < 128 ? py.i0 : py.i1);
}

// The algorithm a case is expected to use, which selects the reference formula; nothing here is
// passed to the resize itself.
enum class Path { Quarter, Half, Double, Quadruple, Fallback };

// W and H are the source size and w and h the output size, in luma pixels; expectedChroma() halves
// them.
struct YuvCase {
    const char* name;
    uint32_t format;
    int W, H, w, h;
    Path path;
};

// The names become part of the test names, so they must be unique and use only letters, digits and
// underscores.
std::string caseName(const testing::TestParamInfo<YuvCase>& info)
{
    return info.param.name;
}

// An exact ratio alone doesn't select a fast path. The narrow cases keep ratios of 4 or 2 but have
// a 14-pixel output (shrinking) or a 14-pixel source (enlarging), and are expected to match the
// fallback.
const YuvCase kCases[] = {
    {"Nv21Quarter", 18, 64, 32, 16, 8, Path::Quarter},
    {"Nv12QuarterTall", 17, 64, 48, 16, 12, Path::Quarter},
    {"Nv21QuarterNarrowFallback", 18, 56, 32, 14, 8, Path::Fallback},
    {"Nv21Half", 18, 32, 16, 16, 8, Path::Half},
    {"Nv12HalfNarrowFallback", 17, 28, 16, 14, 8, Path::Fallback},
    {"Nv21Double", 18, 16, 8, 32, 16, Path::Double},
    {"Nv12DoubleTall", 17, 20, 12, 40, 24, Path::Double},
    {"Nv21DoubleNarrowFallback", 18, 14, 8, 28, 16, Path::Fallback},
    {"Nv21Quadruple", 18, 16, 4, 64, 16, Path::Quadruple},
    {"Nv12QuadrupleOneChromaRow", 17, 16, 2, 64, 8, Path::Quadruple},
    {"Nv12QuadrupleTall", 17, 18, 6, 72, 24, Path::Quadruple},
    {"Nv21Generic", 18, 30, 10, 14, 22, Path::Fallback},
    {"Nv12SameSize", 17, 20, 10, 20, 10, Path::Fallback},
};

class YuvPath : public testing::TestWithParam<YuvCase> {
protected:
    // Resizes band by band into one output, in the order given, then compares the whole picture.
    // The bands must cover the output between them, otherwise the rows left out still hold the
    // sentinel and fail the comparison.
    void check(const std::vector<std::pair<int, int>>& bands)
    {
        const YuvCase& p = GetParam();
        std::mt19937 rng(77);
        Yuv src(p.format, p.W, p.H);
        src.fillRandom(rng);
        Yuv dst(p.format, p.w, p.h);
        for (const auto& [r0, r1] : bands) {
            ASSERT_EQ(0, qelResizeYuv420sp(&src.img, &dst.img, r0, r1)) << r0 << ".." << r1;
        }
        auto luma = [&](int x, int y) { return src.luma(x, y); };
        for (int y = 0; y < p.h; ++y) {
            for (int x = 0; x < p.w; ++x) {
                ASSERT_EQ(expectedLuma(p, luma, x, y), dst.luma(x, y)) << "luma " << x << "," << y;
            }
        }
        for (int c = 0; c < 2; ++c) {
            // Fixing byte c makes the interleaved plane look like a single-channel plane of half
            // size, so the luma formulas serve for chroma as well.
            auto chroma = [&](int x, int y) { return src.chroma(x, y, c); };
            for (int y = 0; y < p.h / 2; ++y) {
                for (int x = 0; x < p.w / 2; ++x) {
                    ASSERT_EQ(expectedChroma(p, chroma, x, y), dst.chroma(x, y, c))
                        << "chroma " << x << "," << y << " byte " << c;
                }
            }
        }
        EXPECT_TRUE(dst.outsideUntouched());
    }

    template <typename Get>
    static int expectedLuma(const YuvCase& p, Get get, int x, int y)
    {
        switch (p.path) {
        case Path::Quarter: return down4(get, x, y);
        case Path::Half: return down2(get, x, y);
        case Path::Double: return up2Cascade(get, p.W, p.H, x, y);
        case Path::Quadruple: return up4(get, p.W, p.H, x, y);
        case Path::Fallback: return generic(get, p.W, p.H, p.w, p.h, x, y);
        }
        // No byte equals -1, so a path value without a formula fails the comparison.
        return -1;
    }
    template <typename Get>
    static int expectedChroma(const YuvCase& p, Get get, int x, int y)
    {
        const int W = p.W / 2, H = p.H / 2, w = p.w / 2, h = p.h / 2;
        switch (p.path) {
        case Path::Quarter: return down4(get, x, y);
        case Path::Half: return down2(get, x, y);
        case Path::Double: return up2Chroma(get, W, H, x, y);
        case Path::Quadruple: return up4(get, W, H, x, y);
        // On the fallback path chroma takes the nearest pair while luma is bilinear. On the Double
        // path the two planes differ as well, in rounding.
        case Path::Fallback: return nearest(get, W, H, w, h, x, y);
        }
        return -1;
    }
};

TEST_P(YuvPath, WholeImageMatchesItsPath)
{
    check({{0, GetParam().h}});
}

TEST_P(YuvPath, BandsAtMultiplesOf8GiveTheWholeImage)
{
    std::vector<std::pair<int, int>> bands;
    // Cuts at multiples of 8 join without gaps even where the written rows shift: at 2x, [0,8)
    // writes rows 0 to 6 and [8,16) rows 7 to 15. Other cuts may not, since [5,10) works on [4,8).
    for (int r = 0; r < GetParam().h; r += 8) {
        bands.emplace_back(r, std::min(r + 8, GetParam().h));
    }
    // Runs the last band first, so a band that relied on rows left by the one above it would give
    // wrong samples.
    check(std::vector<std::pair<int, int>>(bands.rbegin(), bands.rend()));
}

// The two bytes of a pair are two channels: a constant channel stays constant on every path
// whatever the other one holds, and stays in its place.
TEST_P(YuvPath, ChromaBytesNeverMix)
{
    const YuvCase& p = GetParam();
    std::mt19937 rng(5);
    for (int constant = 0; constant < 2; ++constant) {
        Yuv src(p.format, p.W, p.H);
        src.fillRandom(rng);
        const uint8_t value = constant == 0 ? 200 : 50;
        for (int y = 0; y < p.H / 2; ++y) {
            for (int x = 0; x < p.W / 2; ++x) {
                // Overwrites one byte of each pair and leaves the other random, so leakage between
                // the bytes or a swap would disturb the constant.
                src.uvRow(y)[2 * x + constant] = value;
            }
        }
        Yuv dst(p.format, p.w, p.h);
        ASSERT_EQ(0, qelResizeYuv420sp(&src.img, &dst.img, 0, p.h));
        for (int y = 0; y < p.h / 2; ++y) {
            for (int x = 0; x < p.w / 2; ++x) {
                ASSERT_EQ(value, dst.chroma(x, y, constant)) << x << "," << y;
            }
        }
    }
}

// Runs the three TEST_P bodies above for each entry of kCases.
INSTANTIATE_TEST_SUITE_P(Yuv420sp, YuvPath, testing::ValuesIn(kCases), caseName);

// ---- rows each band writes ----

TEST(YuvBands, ExactEnlargementsWriteShiftedRows)
{
    struct Case {
        const char* name;
        int W, H, w, h, r0, r1;
        std::set<int> luma, chroma;
    };
    // The expected rows follow from rounding both bounds down, to 2 for the shrinks and the
    // fallback, 4 for 2x and 8 for 4x, so [8,15) at 4x becomes [8,8). The enlargements then move
    // inner bounds: at 2x one row up, at 4x two rows down, in luma and chroma alike. Bounds at the
    // picture's top or bottom stay put.
    const Case cases[] = {
        {"2x [0,8)", 16, 8, 32, 16, 0, 8, span(0, 7), span(0, 3)},
        {"2x [8,16) writes row 7", 16, 8, 32, 16, 8, 16, span(7, 16), span(3, 8)},
        {"2x [4,12)", 16, 8, 32, 16, 4, 12, span(3, 11), span(1, 5)},
        {"2x [5,10) works on [4,8)", 16, 8, 32, 16, 5, 10, span(3, 7), span(1, 3)},
        {"2x [0,3) is empty", 16, 8, 32, 16, 0, 3, {}, {}},
        {"4x [0,8)", 16, 4, 64, 16, 0, 8, span(0, 10), span(0, 6)},
        {"4x [8,16)", 16, 4, 64, 16, 8, 16, span(10, 16), span(6, 8)},
        {"4x [8,24) of 32", 16, 8, 64, 32, 8, 24, span(10, 26), span(6, 14)},
        {"4x [8,15) is empty", 16, 4, 64, 16, 8, 15, {}, {}},
        {"half [3,7)", 32, 16, 16, 8, 3, 7, span(2, 6), span(1, 3)},
        {"quarter [2,4)", 64, 32, 16, 8, 2, 4, span(2, 4), span(1, 2)},
        {"fallback [3,7)", 30, 10, 14, 22, 3, 7, span(2, 6), span(1, 3)},
    };
    std::mt19937 rng(11);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Yuv src(18, c.W, c.H);
        // The row sets are found by looking for bytes other than the sentinel, so the source needs
        // varied content.
        src.fillRandom(rng);
        Yuv dst(18, c.w, c.h);
        ASSERT_EQ(0, qelResizeYuv420sp(&src.img, &dst.img, c.r0, c.r1));
        EXPECT_EQ(c.luma, dst.lumaRowsWritten());
        EXPECT_EQ(c.chroma, dst.chromaRowsWritten());
    }
}

// ---- worked values ----

TEST(YuvValues, HandWorkedSamples)
{
    // 2x: the first output row of a source row beginning 10, 20 is 10, 13, 18.
    {
        Yuv src(18, 16, 8), dst(18, 32, 16);
        // Clears padding and spare rows too, which leaves the samples set below as the only
        // non-zero bytes.
        std::memset(src.buf.data(), 0, src.buf.size());
        src.yRow(0)[0] = 10;
        src.yRow(0)[1] = 20;
        ASSERT_EQ(0, qelResizeYuv420sp(&src.img, &dst.img, 0, 16));
        EXPECT_EQ(10, dst.luma(0, 0));
        // avg(10, 20) = 15, then avg(10, 15) = 13 here and avg(20, 15) = 18 in the next column.
        // Row 0 has no farther row to blend in.
        EXPECT_EQ(13, dst.luma(1, 0));
        EXPECT_EQ(18, dst.luma(2, 0));
    }
    // 2x chroma: A[k] = 16, A[k + 1] = B[k] = B[k + 1] = 0: the upper output row between source
    // chroma rows A = 1 and B = 2 gets (144 + 8) >> 4 = 9 at column 2k + 1, in its own byte.
    {
        Yuv src(18, 16, 8), dst(18, 32, 16);
        std::memset(src.buf.data(), 0, src.buf.size());
        const int k = 3;
        // As a byte offset, 2 * k + 1 = 7 is the second byte of pair 3. In the checks below the
        // same expression is an output pair column, and output row 3 has P = 1 and Q = 2.
        src.uvRow(1)[2 * k + 1] = 16;
        ASSERT_EQ(0, qelResizeYuv420sp(&src.img, &dst.img, 0, 16));
        EXPECT_EQ(9, dst.chroma(2 * k + 1, 3, 1));
        EXPECT_EQ(0, dst.chroma(2 * k + 1, 3, 0));
    }
    // 1/2: luma 1, 2, 2, 2 gives (7 + 2) >> 2 = 2.
    {
        Yuv src(17, 32, 16), dst(17, 16, 8);
        std::memset(src.buf.data(), 0, src.buf.size());
        src.yRow(0)[0] = 1;
        src.yRow(0)[1] = 2;
        src.yRow(1)[0] = 2;
        src.yRow(1)[1] = 2;
        ASSERT_EQ(0, qelResizeYuv420sp(&src.img, &dst.img, 0, 8));
        EXPECT_EQ(2, dst.luma(0, 0));
    }
    // 1/4: a rounded mean of the four rounded quadrant means. Top-left quadrant 1, 1, 1, 2 and
    // zeros elsewhere: q = 1, D = (1 + 2) >> 2 = 0.
    {
        Yuv src(17, 64, 32), dst(17, 16, 8);
        std::memset(src.buf.data(), 0, src.buf.size());
        src.yRow(0)[0] = 1;
        src.yRow(0)[1] = 1;
        src.yRow(1)[0] = 1;
        src.yRow(1)[1] = 2;
        src.yRow(0)[4] = 4; // second block: quadrant (4 + 2) >> 2 = 1, then (1 + 2) >> 2 = 0
        src.yRow(2)[10] = 8;
        src.yRow(2)[11] = 8; // third block, lower-left quadrant: (16 + 2) >> 2 = 4 -> (4 + 2) >> 2 = 1
        ASSERT_EQ(0, qelResizeYuv420sp(&src.img, &dst.img, 0, 8));
        EXPECT_EQ(0, dst.luma(0, 0));
        EXPECT_EQ(0, dst.luma(1, 0));
        EXPECT_EQ(1, dst.luma(2, 0));
    }
    // 4x: output rows 0 and 1 are the horizontal pass of source row 0, starting S[0][0] twice.
    {
        std::mt19937 rng(2);
        Yuv src(18, 16, 4), dst(18, 64, 16);
        src.fillRandom(rng);
        ASSERT_EQ(0, qelResizeYuv420sp(&src.img, &dst.img, 0, 16));
        for (int x = 0; x < 64; ++x) {
            EXPECT_EQ(dst.luma(x, 0), dst.luma(x, 1));
            EXPECT_EQ(dst.luma(x, 14), dst.luma(x, 15));
        }
        // Columns 0 and 1 repeat the first source sample, and the last output corner repeats the
        // last sample of source row 3.
        EXPECT_EQ(src.luma(0, 0), dst.luma(1, 0));
        EXPECT_EQ(src.luma(15, 3), dst.luma(63, 15));
    }
}

// ---- refusals ----

TEST(YuvRefusals, BadDescriptorsWriteNothing)
{
    Yuv ok(18, 30, 10);
    std::mt19937 rng(1);
    ok.fillRandom(rng);
    {
        Yuv src(18, 30, 9), dst(18, 16, 8);
        src.fillRandom(rng);
        EXPECT_EQ(3, qelResizeYuv420sp(&src.img, &dst.img, 0, 8)); // odd source height
        EXPECT_TRUE(dst.lumaRowsWritten().empty());
    }
    {
        Yuv dst(18, 16, 8);
        dst.img.data[1] = nullptr;
        EXPECT_EQ(3, qelResizeYuv420sp(&ok.img, &dst.img, 0, 8));
        EXPECT_TRUE(dst.lumaRowsWritten().empty());
        Yuv odd(18, 15, 8);
        EXPECT_EQ(3, qelResizeYuv420sp(&ok.img, &odd.img, 0, 8));
        // A copy of the descriptor, so that clearing its luma pointer leaves ok usable for the
        // next block.
        ZImage noLuma = ok.img;
        noLuma.data[0] = nullptr;
        EXPECT_EQ(3, qelResizeYuv420sp(&noLuma, &odd.img, 0, 8));
    }
    {
        // A chroma stride that is not a whole number of pairs.
        Yuv dst(18, 16, 8, 1, 33);
        // 33 bytes are wide enough for 16 pixels but make 16.5 pairs. This has its own code, 4,
        // apart from the 3 for odd sizes and null planes.
        EXPECT_EQ(4, qelResizeYuv420sp(&ok.img, &dst.img, 0, 8));
        EXPECT_TRUE(dst.lumaRowsWritten().empty());
        EXPECT_TRUE(dst.chromaRowsWritten().empty());
        // The same rule on the source side, at a size that would otherwise take the 2x path.
        Yuv src(18, 16, 8, 1, 35), dst2(18, 32, 16);
        EXPECT_EQ(4, qelResizeYuv420sp(&src.img, &dst2.img, 0, 16));
        EXPECT_TRUE(dst2.lumaRowsWritten().empty());
    }
}

// ---- 16-bit two-plane ----

TEST(Yuv16, ChromaPairsMoveTogetherAndLumaFollowsTheTemplate)
{
    struct Case {
        uint32_t format;
        int W, H, w, h;
    };
    const Case cases[] = {{8194, 20, 10, 14, 6}, {8193, 16, 8, 32, 16}, {8194, 32, 16, 16, 8}, {8193, 12, 6, 12, 6}};
    std::mt19937 rng(9);
    std::uniform_int_distribution<int> d(0, 65535);
    for (const Case& c : cases) {
        Yuv src(c.format, c.W, c.H, 2);
        for (int y = 0; y < c.H; ++y) {
            for (int x = 0; x < c.W; ++x) {
                reinterpret_cast<uint16_t*>(src.yRow(y))[x] = static_cast<uint16_t>(d(rng));
            }
        }
        // Each pair holds u and u ^ 0x5A5A: a pair put together from two sources would show.
        for (int y = 0; y < c.H / 2; ++y) {
            auto* row = reinterpret_cast<uint16_t*>(src.uvRow(y));
            for (int x = 0; x < c.W / 2; ++x) {
                row[2 * x] = static_cast<uint16_t>(d(rng));
                row[2 * x + 1] = static_cast<uint16_t>(row[2 * x] ^ 0x5A5A);
            }
        }
        // The second image receives the luma reference: it is filled by qelResizeBilinearU16
        // instead of by a formula from this file.
        Yuv dst(c.format, c.w, c.h, 2), luma(c.format, c.w, c.h, 2);
        std::vector<std::pair<int, int>> bands;
        // Cuts from the bottom up in steps of 8. Only the 16-row case is split, into [8,16) and
        // then [0,8); the others run as one band.
        for (int r = c.h; r > 0; r -= 8) {
            bands.emplace_back(std::max(0, r - 8), r);
        }
        for (const auto& [r0, r1] : bands) {
            ASSERT_EQ(0, qelResizeYuv420sp16(&src.img, &dst.img, r0, r1));
        }
        ASSERT_EQ(0, qelResizeBilinearU16(&src.img, &luma.img, 0, c.h, 1));
        for (int y = 0; y < c.h; ++y) {
            ASSERT_EQ(0, std::memcmp(luma.yRow(y), dst.yRow(y), static_cast<size_t>(c.w) * 2)) << y;
        }
        for (int y = 0; y < c.h / 2; ++y) {
            // 16-bit chroma follows the nearest rule at each of these sizes, including the exact
            // 2x and 1/2 ones where the 8-bit resize blends. At 1/2, x = 0 has w = 128 and so
            // takes source pair 1.
            const Pos py = linearPos(y, c.H / 2, c.h / 2);
            const int sy = py.w < 128 ? py.i0 : py.i1;
            for (int x = 0; x < c.w / 2; ++x) {
                const Pos px = linearPos(x, c.W / 2, c.w / 2);
                const int sx = px.w < 128 ? px.i0 : px.i1;
                const auto* out = reinterpret_cast<const uint16_t*>(dst.uvRow(y)) + 2 * x;
                const auto* in = reinterpret_cast<const uint16_t*>(src.uvRow(sy)) + 2 * sx;
                ASSERT_EQ(in[0], out[0]) << x << "," << y;
                ASSERT_EQ(in[1], out[1]) << x << "," << y;
            }
        }
        EXPECT_TRUE(dst.outsideUntouched());
    }
}

TEST(Yuv16, ChromaStrideOfPartPairsIsRefused)
{
    // A 16-bit pair takes 4 bytes, so a stride of 18 is 4.5 pairs, though it would be whole for
    // 8-bit pairs.
    Yuv src(8194, 16, 8, 2), dst(8194, 8, 4, 2, 18);
    EXPECT_EQ(4, qelResizeYuv420sp16(&src.img, &dst.img, 0, 4));
    EXPECT_TRUE(dst.lumaRowsWritten().empty());
}

} // namespace
