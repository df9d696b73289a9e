/*
 * Tests the box blur functions against window means worked out here by a slower, separate route,
 * and pins their return codes, log lines and untouched output. The integer checks go through
 * expectMatchesReference, which blurs a plane, builds 64-bit window sums of the same source and
 * compares them through fixedMean. The refusal tables feed checkRefusals, where each row spoils a
 * fresh pair of image descriptors before the call. Integer forms are expected to replicate edge
 * pixels, while the float form mirrors them, so it has its own reference loop.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "imgproc/qel_boxblurV1.h"
#include "qelBase/qel_boxblur.h"
#include "support/log_capture.h"
#include "support/test_image.h"

namespace {

template <typename T>
using Plane = testsupport::TypedImage<T>;

// The primary template has no body, so a helper instantiated for a type without a specialisation
// below fails to link. The float tests pass their format number directly instead.
template <typename T>
uint32_t formatOf();
template <>
uint32_t formatOf<uint8_t>() { return 9; }
template <>
uint32_t formatOf<uint16_t>() { return 24; }
template <>
uint32_t formatOf<int16_t>() { return 22; }

// Maps an index outside the image to the nearest edge, so with n = 64 an index of -3 gives 0 and
// 66 gives 63.
int clampIndex(long long i, int n) { return static_cast<int>(i < 0 ? 0 : (i > n - 1 ? n - 1 : i)); }

// Window sums of the replicated-edge image by a 2-D table of 64-bit prefix sums.
template <typename T>
std::vector<long long> windowSums(const Plane<T>& src, int r)
{
    // W and H are the sizes after adding r replicated pixels on each side, so no window needs
    // clamping once the table is built.
    const int w = src.image.width, h = src.image.height, W = w + 2 * r, H = h + 2 * r;
    // The table has one extra row and column of zeros at the top and left, which lets windows
    // starting at index 0 use the same formula as the others.
    std::vector<long long> P(static_cast<size_t>(W + 1) * (H + 1), 0);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const long long v = src.at(clampIndex(x - r, w), clampIndex(y - r, h));
            // Adds the rectangle above and the one to the left, then subtracts their overlap,
            // which was counted twice. Entry (y + 1, x + 1) thus covers padded rows 0 to y and
            // columns 0 to x.
            P[(y + 1) * (W + 1) + x + 1] = v + P[y * (W + 1) + x + 1] + P[(y + 1) * (W + 1) + x] - P[y * (W + 1) + x];
        }
    }
    const int n = 2 * r + 1;
    std::vector<long long> sums(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Padded column x is source column x - r, so the n columns from x onwards are the
            // window centred on source column x. With r = 1 and x = 0 they are source columns -1,
            // 0 and 1, the first of them clamped to 0.
            sums[y * w + x] = P[(y + n) * (W + 1) + x + n] - P[y * (W + 1) + x + n] - P[(y + n) * (W + 1) + x] +
                              P[y * (W + 1) + x];
        }
    }
    return sums;
}

// The fixed-point mean: A = floor(2^31 / N^2), (D * A + 2^30) >> 31 on the magnitude.
long long fixedMean(long long d, int r)
{
    const long long n = 2 * r + 1;
    const long long a = (1LL << 31) / (n * n);
    // Working on the magnitude rounds negative sums as the mirror image of positive ones; shifting
    // a negative product would round towards minus infinity. For r = 1 and d = 3600, a is
    // 238609294 and the result is 400; d = -3600 gives -400.
    const long long m = ((d < 0 ? -d : d) * a + (1LL << 30)) >> 31;
    return d < 0 ? -m : m;
}

template <typename T>
void expectMatchesReference(const Plane<T>& src, int r, int rowStart, int rowEnd, const std::string& what)
{
    const int w = src.image.width, h = src.image.height;
    // The three padding elements per row and the 0x5A fill make writes beyond the width or outside
    // the row band visible.
    Plane<T> dst(formatOf<T>(), w, h, 3, T(0x5A));
    ASSERT_EQ(0, qelBoxBlur(&src.image, &dst.image, r, rowStart, rowEnd)) << what;
    const std::vector<long long> sums = windowSums(src, r);
    for (int y = 0; y < h; ++y) {
        // Runs past the width on purpose, so the padding is checked along with the pixels.
        for (int x = 0; x < w + 3; ++x) {
            if (y < rowStart || y >= rowEnd || x >= w) {
                ASSERT_EQ(T(0x5A), dst.at(x, y)) << what << " untouched " << x << "," << y;
            } else {
                ASSERT_EQ(fixedMean(sums[y * w + x], r), dst.at(x, y)) << what << " at " << x << "," << y;
            }
        }
    }
}

template <typename T>
Plane<T> randomPlane(int w, int h, int lo, int hi, unsigned seed, int pad = 2)
{
    std::mt19937 rng(seed);
    // Draws int values because the standard does not allow 8-bit types for
    // uniform_int_distribution; the cast below then fits as long as lo and hi lie in the range of
    // T.
    std::uniform_int_distribution<int> dist(lo, hi);
    Plane<T> p(formatOf<T>(), w, h, pad);
    for (T& v : p.pixels()) {
        v = static_cast<T>(dist(rng));
    }
    return p;
}

TEST(BoxBlur, RandomImagesMatchTheWindowMean)
{
    for (int r : {1, 3, 11}) {
        // 37 x 29 gives odd sizes that still leave more rows than the widest window here, 23 for r
        // = 11.
        for (auto [w, h] : {std::pair{64, 48}, std::pair{37, 29}}) {
            const std::string what = std::to_string(w) + "x" + std::to_string(h) + " r=" + std::to_string(r);
            expectMatchesReference(randomPlane<uint16_t>(w, h, 0, 65535, 1 + r), r, 0, h, "u16 " + what);
            expectMatchesReference(randomPlane<int16_t>(w, h, -32768, 32767, 2 + r), r, 0, h, "s16 " + what);
            expectMatchesReference(randomPlane<uint8_t>(w, h, 0, 255, 3 + r), r, 0, h, "u8 " + what);
        }
    }
    // An inner band reads window rows on both sides of it.
    expectMatchesReference(randomPlane<uint16_t>(64, 48, 0, 65535, 9), 3, 13, 35, "u16 inner band");
    // This band ends at the last row, so its windows take real rows above row 40 and replicated
    // ones below row 47.
    expectMatchesReference(randomPlane<int16_t>(64, 48, -32768, 32767, 10), 2, 40, 48, "s16 last band");
}

TEST(BoxBlur, SaturatedWindowsFallOneBelow)
{
    // A = floor(2^31 / N^2) rounds down, so a full 65535 window gives 65534 for these N.
    for (int n : {3, 141, 151, 163, 171, 173, 175, 179}) {
        const int r = n / 2;
        // The band must have more than N rows and the image at least 24, hence n + 1 for the large
        // windows and 24 for N = 3.
        const int h = n < 24 ? 24 : n + 1;
        Plane<uint16_t> src(24, n < 32 ? 32 : n, h, 0, 65535);
        Plane<uint16_t> dst(24, src.image.width, h);
        ASSERT_EQ(0, qelBoxBlur(&src.image, &dst.image, r, 0, h)) << n;
        // For N = 141, A is 108016 and N^2 * A falls 17552 short of 2^31. That costs 65535 * 17552
        // / 2^31, about 0.54, enough to round down to 65534. For N = 3 the shortfall is 2, too
        // small to matter.
        const uint16_t expected = n == 3 ? 65535 : 65534;
        for (uint16_t v : dst.pixels()) {
            ASSERT_EQ(expected, v) << "N=" << n;
        }
    }
    struct Case {
        int16_t in, out;
    };
    // With N = 255, A is 33025 and N^2 * A is 33023 short of 2^31, a loss of about 0.504 at full
    // scale. Both signs therefore end one step nearer zero.
    for (const Case c : {Case{-32768, -32767}, Case{32767, 32766}}) {
        Plane<int16_t> src(22, 255, 256, 0, c.in);
        Plane<int16_t> dst(22, 255, 256);
        ASSERT_EQ(0, qelBoxBlur(&src.image, &dst.image, 127, 0, 256));
        for (int16_t v : dst.pixels()) {
            ASSERT_EQ(c.out, v) << c.in;
        }
    }
}

TEST(BoxBlur, SinglePixelAtTheCorner)
{
    // Replicated edges count the corner pixel four times in its own window, mirrored edges once.
    Plane<uint16_t> u16(24, 32, 24);
    u16.at(0, 0) = 900;
    Plane<uint16_t> u16Out(24, 32, 24);
    ASSERT_EQ(0, qelBoxBlur(&u16.image, &u16Out.image, 1, 0, 24));
    // The window sum is 4 * 900 = 3600, divided by 9. At (1, 1) the corner pixel counts once,
    // giving 100, and the window of (2, 2) starts at column 1 and misses it.
    EXPECT_EQ(400, u16Out.at(0, 0));
    EXPECT_EQ(100, u16Out.at(1, 1));
    EXPECT_EQ(0, u16Out.at(2, 2));

    Plane<int16_t> s16(22, 32, 24);
    s16.at(0, 0) = -900;
    Plane<int16_t> s16Out(22, 32, 24);
    ASSERT_EQ(0, qelBoxBlur(&s16.image, &s16Out.image, 1, 0, 24));
    EXPECT_EQ(-400, s16Out.at(0, 0));
    EXPECT_EQ(-100, s16Out.at(1, 1));

    Plane<uint8_t> u8(9, 32, 24);
    u8.at(0, 0) = 90;
    Plane<uint8_t> u8Out(9, 32, 24);
    ASSERT_EQ(0, qelBoxBlurU8(&u8.image, &u8Out.image, 1, 0, 24));
    EXPECT_EQ(40, u8Out.at(0, 0));
    EXPECT_EQ(10, u8Out.at(1, 1));

    Plane<float> f(25, 32, 24);
    f.at(0, 0) = 900.0f;
    Plane<float> fOut(25, 32, 24);
    ASSERT_EQ(0, qelBoxBlurFloat(&f.image, &fOut.image, 1, 0, 24));
    // Mirroring maps index -1 to 1, so the corner pixel enters its own window once: 900 / 9 = 100,
    // not the 400 of the integer forms.
    EXPECT_EQ(100.0f, fOut.at(0, 0));
    EXPECT_EQ(100.0f, fOut.at(1, 1));
    EXPECT_EQ(0.0f, fOut.at(2, 2));
}

TEST(BoxBlur, BandsEqualOneCall)
{
    // Radius 19 makes N = 39, so each 40-row half is the smallest band accepted.
    for (int r : {1, 19}) {
        const auto u16 = randomPlane<uint16_t>(64, 80, 0, 65535, 20 + r);
        const auto s16 = randomPlane<int16_t>(64, 80, -32768, 32767, 21 + r);
        const auto u8 = randomPlane<uint8_t>(64, 80, 0, 255, 22 + r);
        auto check = [r](const auto& src) {
            using T = std::remove_cvref_t<decltype(src.pixels()[0])>;
            Plane<T> whole(src.image.dataType, 64, 80), split(src.image.dataType, 64, 80);
            ASSERT_EQ(0, qelBoxBlur(&src.image, &whole.image, r, 0, 80));
            ASSERT_EQ(0, qelBoxBlur(&src.image, &split.image, r, 0, 40));
            // The second band must take its upper window rows from the source, from row 21 for r =
            // 19, and leave the rows of the first call alone. Any difference at the seam shows in
            // the byte comparison.
            ASSERT_EQ(0, qelBoxBlur(&src.image, &split.image, r, 40, 80));
            EXPECT_EQ(whole.bytes(), split.bytes()) << "format " << src.image.dataType << " r=" << r;
        };
        check(u16);
        check(s16);
        check(u8);
    }
}

// Running sums of wide bright rows pass 2^31 and 2^32; the wrapped differences stay exact.
TEST(BoxBlur, WrappedRunningSumsStayExact)
{
    // The 580 padded columns over 181 rows add up to at least 580 * 181 * 60000 = 6298800000, past
    // 2^32, while a single window holds at most 181^2 * 65535 = 2146992135, below 2^31. The height
    // of 182 is the smallest allowed for r = 90.
    expectMatchesReference(randomPlane<uint16_t>(400, 182, 60000, 65535, 31, 0), 90, 0, 182, "u16 r=90");
    expectMatchesReference(randomPlane<int16_t>(300, 256, -32768, -30000, 32, 0), 127, 0, 256, "s16 r=127");
    expectMatchesReference(randomPlane<int16_t>(300, 256, 30000, 32767, 33, 0), 127, 0, 256, "s16 bright");
}

// The window limit of the 8-bit form: 255 * N^2 must stay below 2^31 (N at most 2901).
TEST(BoxBlur, EightBitWindowLimit)
{
    // 255 * 2901^2 is 2146029255, just under 2^31 = 2147483648; the next odd size, 2903, gives
    // 2148989295 and is over it.
    const int n = 2901;
    Plane<uint8_t> src(9, n, n + 1, 0, 255);
    Plane<uint8_t> dst(9, n, n + 1);
    ASSERT_EQ(0, qelBoxBlurU8(&src.image, &dst.image, n / 2, 0, n + 1));
    const long long a = (1LL << 31) / (static_cast<long long>(n) * n);
    const long long expected = (255LL * n * n * a + (1LL << 30)) >> 31;
    // Sampling every 997th value, plus the last one below, keeps the check short on an image of
    // more than eight million pixels.
    for (size_t i = 0; i < dst.pixels().size(); i += 997) {
        ASSERT_EQ(expected, dst.pixels()[i]) << i;
    }
    EXPECT_EQ(expected, dst.pixels().back());

    // N = 2903 is refused before any pixel is read: the planes here hold one byte.
    uint8_t one[1] = {0};
    uint8_t other[1] = {0};
    ZImage big{};
    big.dataType = 9;
    big.width = 2903;
    // One row more than N, with the width equal to N, satisfies the other size rules, so the 4
    // expected below comes from the window limit.
    big.height = 2904;
    big.stride[0] = 2903;
    big.data[0] = one;
    ZImage bigDst = big;
    // Source and destination need separate bytes, since a shared plane is a refusal of its own
    // with code 3.
    bigDst.data[0] = other;
    EXPECT_EQ(4, qelBoxBlurU8(&big, &bigDst, 1451, 0, 2904));
    EXPECT_EQ(4, qelBoxBlur(&big, &bigDst, 1451, 0, 2904));
}

// One row of a refusal table: the call arguments, the expected code, and whether exactly one log
// message must appear. Rows with two faults at once show which check comes first.
struct Refusal {
    const char* what;
    int expected;
    bool logs;
    int r, rowStart, rowEnd;
    // A plain function pointer, so table entries can be named functions or lambdas without
    // captures.
    void (*spoil)(ZImage& src, ZImage& dst);
};

void none(ZImage&, ZImage&) {}

// Runs each case on fresh 64 x 48 images (format `format`) and checks code, log and that the
// destination is untouched.
template <typename T>
void checkRefusals(int (*blur)(const ZImage*, ZImage*, int, int, int), uint32_t format, const char* logFile,
                   const std::vector<Refusal>& cases)
{
    for (const Refusal& c : cases) {
        Plane<T> src(format, 64, 48, 0, T(7));
        Plane<T> dst(format, 64, 48, 0, T(0x33));
        c.spoil(src.image, dst.image);
        testsupport::LogCapture logs;
        // A spoil function can change the descriptors but not the pointers passed to the blur, so
        // a dataType of 0xDEAD marks the image to be replaced by a null pointer.
        ZImage* s = src.image.dataType == 0xDEAD ? nullptr : &src.image;
        ZImage* d = dst.image.dataType == 0xDEAD ? nullptr : &dst.image;
        EXPECT_EQ(c.expected, blur(s, d, c.r, c.rowStart, c.rowEnd)) << c.what;
        if (c.logs) {
            ASSERT_EQ(1u, logs.messages().size()) << c.what;
            // A find result of 0 means the message starts with the file name. The fixed ret=3
            // below works because the rows marked as logging all expect code 3.
            EXPECT_EQ(0u, logs.messages()[0].find(logFile)) << c.what << ": " << logs.messages()[0];
            EXPECT_NE(std::string::npos, logs.messages()[0].find(" ret=3\n")) << c.what;
        } else {
            EXPECT_TRUE(logs.messages().empty()) << c.what;
        }
        // Rows expecting 0 are accepted calls that write their band, so the fill check applies to
        // refusals alone.
        if (c.expected != 0) {
            for (T v : dst.pixels()) {
                ASSERT_EQ(T(0x33), v) << c.what;
            }
        }
    }
}

void nullSrc(ZImage& s, ZImage&) { s.dataType = 0xDEAD; }
void nullDst(ZImage&, ZImage& d) { d.dataType = 0xDEAD; }
void sameData(ZImage& s, ZImage& d) { d.data[0] = s.data[0]; }
void badSrc(ZImage& s, ZImage&) { s.stride[0] = 10; }
void badDst(ZImage&, ZImage& d) { d.data[0] = nullptr; }
// Both widths change together, so that a mismatch between the images cannot be the cause of the
// refusal.
void width31(ZImage& s, ZImage& d) { s.width = d.width = 31; }
void height23(ZImage& s, ZImage& d) { s.height = d.height = 23; }
void dstS16(ZImage&, ZImage& d) { d.dataType = 22; }
void dstU16(ZImage&, ZImage& d) { d.dataType = 24; }
void dstGray(ZImage&, ZImage& d) { d.dataType = 9; }
void dstSizeOnly(ZImage&, ZImage& d) { d.dataType = 12; }
void narrowDst(ZImage&, ZImage& d) { d.width = 60; }
// The matching rows use a band ending at 40, which fits both heights and leaves the size
// difference as the fault.
void shortDst(ZImage&, ZImage& d) { d.height = 40; }
void otherFormat(ZImage& s, ZImage& d) { s.dataType = d.dataType = 41; }
// Two faults with different results: the stride gives 3 with a log line, the width gives 4 without
// one. The expected 3 with a log shows that descriptors are checked before sizes.
void badSrcNarrow(ZImage& s, ZImage& d) { s.stride[0] = 10; d.width = s.width = 31; }
// The width would give 4 and the format mismatch 3, so the expected 4 places the size check first.
void width31WrongFormat(ZImage& s, ZImage& d) { s.width = d.width = 31; d.dataType = 22; }
void sameDataBadSrc(ZImage& s, ZImage& d) { d.data[0] = s.data[0]; s.stride[0] = 10; }

TEST(BoxBlur, SixteenBitRefusalsInOrder)
{
    // Shared by both 16-bit formats. Null pointers, radius 0 and a shared plane give a silent 3,
    // broken descriptors and bands a logged 3, and size limits a silent 4. A band of N rows is
    // refused but N + 1 accepted: for r = 3, rows 10 to 17 are 7 and rows 10 to 18 are 8, the end
    // being exclusive.
    const std::vector<Refusal> common = {
        {"null source", 3, false, 1, 0, 48, nullSrc},
        {"null destination", 3, false, 1, 0, 48, nullDst},
        {"radius 0", 3, false, 0, 0, 48, none},
        {"radius 0 before a broken descriptor", 3, false, 0, 0, 48, badSrc},
        {"same plane", 3, false, 1, 0, 48, sameData},
        {"same plane before a broken descriptor", 3, false, 1, 0, 48, sameDataBadSrc},
        {"source descriptor", 3, true, 1, 0, 48, badSrc},
        {"destination descriptor", 3, true, 1, 0, 48, badDst},
        {"band past the end", 3, true, 1, 0, 49, none},
        {"empty band", 3, true, 1, 5, 5, none},
        {"descriptor before sizes", 3, true, 1, 0, 48, badSrcNarrow},
        {"width 31", 4, false, 1, 0, 48, width31},
        {"band of N rows", 4, false, 3, 10, 17, none},
        {"width below N", 4, false, 40, 0, 48, none},
        {"height 23", 4, false, 1, 0, 23, height23},
        {"sizes before formats", 4, false, 1, 0, 48, width31WrongFormat},
        {"band of N + 1 rows", 0, false, 3, 10, 18, none},
        {"width equal to N", 0, false, 23, 0, 48, [](ZImage& s, ZImage& d) {
             // Radius 23 gives N = 47. The width may equal N, whereas the 48 rows of the band are
             // the required N + 1.
             s.width = d.width = 47;
         }},
        {"narrower destination", 3, false, 1, 0, 48, narrowDst},
        {"shorter destination", 3, false, 1, 0, 40, shortDst},
        {"unsupported format", 3, false, 1, 0, 48, otherFormat},
    };
    std::vector<Refusal> u16 = common;
    u16.push_back({"u16 into s16", 3, false, 1, 0, 48, dstS16});
    u16.push_back({"u16 into gray", 3, false, 1, 0, 48, dstGray});
    checkRefusals<uint16_t>(qelBoxBlur, 24, "src/imgproc/qel_boxblurV1 ", u16);
    std::vector<Refusal> s16 = common;
    s16.push_back({"s16 into u16", 3, false, 1, 0, 48, dstU16});
    checkRefusals<int16_t>(qelBoxBlur, 22, "src/imgproc/qel_boxblurV1 ", s16);

    // The radius limits need images wider than the window.
    struct Limit {
        uint32_t format;
        int r;
        int expected;
    };
    // The limits are where a full window reaches 2^31. For format 24, 181^2 * 65535 = 2146992135
    // fits and 183^2 * 65535 = 2194701615 does not; for format 22, 255^2 * 32768 = 2130739200 fits
    // and 257^2 * 32768 = 2164293632 does not.
    for (const Limit l : {Limit{24, 90, 0}, Limit{24, 91, 4}, Limit{22, 127, 0}, Limit{22, 128, 4}}) {
        const int n = 2 * l.r + 1;
        Plane<uint16_t> src(l.format, n, n + 1), dst(l.format, n, n + 1, 0, 0x3333);
        EXPECT_EQ(l.expected, qelBoxBlur(&src.image, &dst.image, l.r, 0, n + 1)) << l.format << " r=" << l.r;
        if (l.expected != 0) {
            EXPECT_EQ(0x3333, dst.pixels()[0]);
        }
    }
}

TEST(BoxBlur, EightBitRefusalsInOrder)
{
    const std::vector<Refusal> front = {
        {"gray into another format", 3, false, 1, 0, 48, dstSizeOnly},
        {"gray, radius 0", 3, false, 0, 0, 48, none},
        {"gray, width 31", 4, false, 1, 0, 48, width31},
    };
    // None of these rows logs, so the empty file name is not compared with anything.
    checkRefusals<uint8_t>(qelBoxBlur, 9, "", front);
    // The order differs from the 16-bit table: a null source is logged here, and a broken
    // descriptor is reported even when the radius is 0.
    const std::vector<Refusal> u8 = {
        {"null source", 3, true, 1, 0, 48, nullSrc},
        {"source descriptor", 3, true, 1, 0, 48, badSrc},
        {"destination descriptor", 3, true, 1, 0, 48, badDst},
        {"band past the end", 3, true, 1, 0, 49, none},
        {"broken descriptor before radius 0", 3, true, 0, 0, 48, badSrc},
        {"radius 0", 3, false, 0, 0, 48, none},
        {"same plane", 3, false, 1, 0, 48, sameData},
        {"width 31", 4, false, 1, 0, 48, width31},
        {"band of N rows", 4, false, 2, 0, 5, none},
        {"height 23", 4, false, 1, 0, 23, height23},
        {"sizes before formats", 4, false, 1, 0, 48, [](ZImage& s, ZImage& d) {
             s.width = d.width = 31;
             d.dataType = 41;
         }},
        {"destination of another format", 3, false, 1, 0, 48, dstSizeOnly},
        {"source of another format", 3, false, 1, 0, 48, [](ZImage& s, ZImage&) { s.dataType = 12; }},
        {"narrower destination", 3, false, 1, 0, 48, narrowDst},
    };
    checkRefusals<uint8_t>(qelBoxBlurU8, 9, "src/qelBase/qel_boxblur ", u8);
}

TEST(BoxBlur, FloatRefusals)
{
    // Images of different sizes give 4 here, where the integer forms give 3, and a null source is
    // logged.
    const std::vector<Refusal> cases = {
        {"null source", 3, true, 1, 0, 48, nullSrc},
        {"source descriptor", 3, true, 1, 0, 48, badSrc},
        {"destination descriptor", 3, true, 1, 0, 48, badDst},
        {"band past the end", 3, true, 1, 0, 49, none},
        {"radius 0", 3, false, 0, 0, 48, none},
        {"width 31", 4, false, 1, 0, 48, width31},
        {"band of N rows", 4, false, 3, 0, 7, none},
        {"height 23", 4, false, 1, 0, 23, height23},
        {"destination of another size", 4, false, 1, 0, 40, shortDst},
        {"narrower destination", 4, false, 1, 0, 48, narrowDst},
        {"u16 images", 3, false, 1, 0, 48, [](ZImage& s, ZImage& d) {
             s.dataType = d.dataType = 24;
         }},
        {"float into u32", 3, false, 1, 0, 48, [](ZImage&, ZImage& d) { d.dataType = 23; }},
        {"band of N + 1 rows", 0, false, 3, 0, 8, none},
    };
    checkRefusals<float>(qelBoxBlurFloat, 25, "src/imgproc/qel_boxblurV1 ", cases);
}

// Reflect-101 row and column index of the float form.
int mirror(long long i, int n)
{
    // Reflects without repeating the edge pixel: for n = 35, index -1 gives 1 and 35 gives 33. One
    // reflection is enough only while the overshoot is at most n - 1, which holds for the radii
    // used below.
    return static_cast<int>(i < 0 ? -i : (i > n - 1 ? 2LL * n - 2 - i : i));
}

TEST(BoxBlur, FloatMirroredWindowMean)
{
    // Small integers keep every float sum exact, so the expected value is D * (1 / N^2).
    std::mt19937 rng(5);
    for (int r : {1, 4, 15}) {
        for (auto [w, h, a, b] : {std::tuple{64, 48, 0, 48}, std::tuple{35, 40, 9, 40}}) {
            Plane<float> src(25, w, h, 3);
            for (float& v : src.pixels()) {
                // The largest window sum is 31^2 * 255 = 245055, far below 2^24, up to which float
                // holds every integer exactly.
                v = static_cast<float>(rng() % 256);
            }
            // Sources here are not negative, so -1 cannot be a blurred value and marks pixels that
            // were not written.
            Plane<float> dst(25, w, h, 1, -1.0f);
            // Skips bands the blur would refuse: rows 9 to 40 are 31 rows, equal to N for r = 15.
            if (b - a <= 2 * r + 1) {
                continue;
            }
            ASSERT_EQ(0, qelBoxBlurFloat(&src.image, &dst.image, r, a, b));
            const float q = 1.0f / static_cast<float>((2 * r + 1) * (2 * r + 1));
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w + 1; ++x) {
                    if (y < a || y >= b || x >= w) {
                        ASSERT_EQ(-1.0f, dst.at(x, y));
                        continue;
                    }
                    long long d = 0;
                    for (int dy = -r; dy <= r; ++dy) {
                        for (int dx = -r; dx <= r; ++dx) {
                            d += static_cast<long long>(src.at(mirror(x + dx, w), mirror(y + dy, h)));
                        }
                    }
                    // Exact equality is intended, and the reference multiplies by the rounded
                    // reciprocal q because dividing d by N^2 could differ in the last bit.
                    ASSERT_EQ(static_cast<float>(d) * q, dst.at(x, y)) << "r=" << r << " " << x << "," << y;
                }
            }
        }
    }
}

} // namespace
