#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qelBase/qel_pyramid.h"
#include "support/test_image.h"
#include "threading/worker_pool.h"

namespace {

// A signed 16-bit image of the fixture (format 22 unless given), rows `pad` samples longer.
struct S16 : testsupport::TypedImage<int16_t> {
    S16(int w, int h, int pad = 0, int16_t fill = 0, uint32_t format = 22) : TypedImage(format, w, h, pad, fill) {}
};

int mirror(int i, int n)
{
    return i < 0 ? -i : (i > n - 1 ? 2 * (n - 1) - i : i);
}

// Floor of a signed sum divided by 2^shift, without relying on the shift of the code under test.
long long floorDiv(long long v, int shift)
{
    const long long d = 1LL << shift;
    return v >= 0 ? v / d : -((-v + d - 1) / d);
}

// Direct 2-D form of the down step: 25 taps of [1 4 6 4 1] x [1 4 6 4 1] / 256.
long long refDown(const S16& s, int x, int y)
{
    static const int k[5] = {1, 4, 6, 4, 1};
    long long sum = 0;
    for (int a = -2; a <= 2; ++a) {
        for (int b = -2; b <= 2; ++b) {
            sum += k[a + 2] * k[b + 2] * static_cast<long long>(s.at(mirror(2 * x + b, s.image.width),
                                                                      mirror(2 * y + a, s.image.height)));
        }
    }
    return floorDiv(sum, 8);
}

// Direct 2-D form of the up step: the taps of destination index X on source indices, with the
// source index reflected; even X = 2j takes j - 1, j, j + 1 by 1, 6, 1, odd X = 2j + 1 takes
// j, j + 1 by 4, 4. Total weight 64.
long long refUp(const S16& s, int X, int Y)
{
    auto taps = [](int X, int n, int idx[3], int wt[3]) {
        const int j = X / 2;
        if (X % 2 == 0) {
            idx[0] = mirror(j - 1, n), idx[1] = j, idx[2] = mirror(j + 1, n);
            wt[0] = 1, wt[1] = 6, wt[2] = 1;
        } else {
            idx[0] = j, idx[1] = mirror(j + 1, n), idx[2] = j;
            wt[0] = 4, wt[1] = 4, wt[2] = 0;
        }
    };
    int xi[3], xw[3], yi[3], yw[3];
    taps(X, s.image.width, xi, xw);
    taps(Y, s.image.height, yi, yw);
    long long sum = 0;
    for (int a = 0; a < 3; ++a) {
        for (int b = 0; b < 3; ++b) {
            sum += yw[a] * xw[b] * static_cast<long long>(s.at(xi[b], yi[a]));
        }
    }
    return floorDiv(sum, 6);
}

S16 randomS16(int w, int h, unsigned seed, int pad = 3)
{
    std::mt19937 rng(seed);
    S16 s(w, h, pad);
    for (auto& v : s.pixels()) {
        v = static_cast<int16_t>(rng());
    }
    return s;
}

void expectDown(const S16& src, int W, int H, const std::string& what)
{
    S16 dst(W, H, 2, 0x5555);
    qelPyrDownS16(&src.image, &dst.image);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W + 2; ++x) {
            if (x >= W) {
                ASSERT_EQ(0x5555, dst.at(x, y)) << what << " padding";
            } else {
                ASSERT_EQ(refDown(src, x, y), dst.at(x, y)) << what << " at " << x << "," << y;
            }
        }
    }
}

void expectUp(const S16& src, int W, int H, const std::string& what)
{
    S16 dst(W, H, 2, 0x5555);
    qelPyrUpS16(&src.image, &dst.image);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W + 2; ++x) {
            if (x >= W) {
                ASSERT_EQ(0x5555, dst.at(x, y)) << what << " padding";
            } else {
                ASSERT_EQ(refUp(src, x, y), dst.at(x, y)) << what << " at " << x << "," << y;
            }
        }
    }
}

TEST(PyramidDown, CentreImpulse)
{
    S16 src(5, 5);
    src.at(2, 2) = 256;
    S16 dst(3, 3);
    qelPyrDownS16(&src.image, &dst.image);
    const int16_t expected[3][3] = {{4, 12, 4}, {12, 36, 12}, {4, 12, 4}};
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(expected[y][x], dst.at(x, y)) << x << "," << y;
        }
    }
}

// A column of 16s under a vertical sum of 16 gives the column's horizontal weight directly.
TEST(PyramidDown, EdgeWeights)
{
    struct Case {
        int w;
        int x;        // destination column
        int col;      // source column lit
        int weight;
    };
    const Case cases[] = {
        {8, 0, 0, 6}, {8, 0, 1, 8}, {8, 0, 2, 2}, {8, 0, 3, 0},
        {8, 3, 4, 1}, {8, 3, 5, 4}, {8, 3, 6, 7}, {8, 3, 7, 4}, // even width: 1, 4, 7, 4
        {9, 4, 6, 2}, {9, 4, 7, 8}, {9, 4, 8, 6}, {9, 4, 5, 0}, // odd width: 2, 8, 6
    };
    for (const Case& c : cases) {
        S16 src(c.w, 5);
        for (int y = 0; y < 5; ++y) {
            src.at(c.col, y) = 16;
        }
        S16 dst((c.w + 1) / 2, 3);
        qelPyrDownS16(&src.image, &dst.image);
        for (int y = 0; y < 3; ++y) {
            EXPECT_EQ(c.weight, dst.at(c.x, y)) << "w=" << c.w << " col " << c.col << " row " << y;
        }
    }
}

TEST(PyramidDown, RandomSizesAgainstTheDirectKernel)
{
    unsigned seed = 1;
    for (int w = 3; w <= 12; ++w) {
        for (int h : {3, 4, 5, 8, 9, 11, 14}) {
            const S16 src = randomS16(w, h, seed++);
            expectDown(src, (w + 1) / 2, (h + 1) / 2, std::to_string(w) + "x" + std::to_string(h));
        }
    }
    expectDown(randomS16(64, 48, 99), 32, 24, "64x48");
    expectDown(randomS16(63, 47, 98), 32, 24, "63x47");
}

TEST(PyramidUp, RandomSizesAgainstTheDirectKernel)
{
    unsigned seed = 50;
    for (int w = 2; w <= 9; ++w) {
        for (int h : {2, 3, 4, 5, 7, 10}) {
            const S16 src = randomS16(w, h, seed++);
            const std::string what = std::to_string(w) + "x" + std::to_string(h);
            expectUp(src, 2 * w, 2 * h, what + " to even");
            expectUp(src, 2 * w - 1, 2 * h - 1, what + " to odd");
            expectUp(src, 2 * w - 1, 2 * h, what + " to odd width");
        }
    }
    expectUp(randomS16(32, 24, 7), 64, 48, "32x24");
}

TEST(PyramidUp, ThreeByTwo)
{
    // 3 x 2 to 6 x 4, and to 5 x 3, which leaves out the last odd column and row.
    S16 src(3, 2);
    const int16_t v[2][3] = {{64, 128, -64}, {0, 640, 320}};
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            src.at(x, y) = v[y][x];
        }
    }
    S16 big(6, 4, 0, 0x5555), small(5, 3, 1, 0x5555);
    qelPyrUpS16(&src.image, &big.image);
    qelPyrUpS16(&src.image, &small.image);
    // Row 0 (even, k = 0): P(c) = 6 s(0, c) + 2 s(1, c) = 384, 2048, 256.
    // Columns: X0 = (6 P0 + 2 P1) >> 6 = 100, X1 = (P0 + P1) >> 4 = 152, X2 = (P0 + 6 P1 + P2) >> 6 = 202,
    // X3 = (P1 + P2) >> 4 = 144, X4 = (2 P1 + 6 P2) >> 6 = 88, X5 = (P2 + P1) >> 4 = 144.
    const int16_t row0[6] = {100, 152, 202, 144, 88, 144};
    // Row 1 (odd, k = 0): Q(c) = s(0, c) + s(1, c) = 64, 768, 256.
    // X0 = (6 Q0 + 2 Q1) >> 4 = 120, X1 = (Q0 + Q1) >> 2 = 208, X2 = (6 Q1 + Q0 + Q2) >> 4 = 308,
    // X3 = (Q1 + Q2) >> 2 = 256, X4 = (6 Q2 + 2 Q1) >> 4 = 192, X5 = 256.
    const int16_t row1[6] = {120, 208, 308, 256, 192, 256};
    for (int x = 0; x < 6; ++x) {
        EXPECT_EQ(row0[x], big.at(x, 0)) << x;
        EXPECT_EQ(row1[x], big.at(x, 1)) << x;
    }
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(big.at(x, y), small.at(x, y)) << x << "," << y;
        }
        EXPECT_EQ(0x5555, small.at(5, y)) << "stride padding";
    }
}

TEST(Pyramid, ConstantImagesStayConstant)
{
    for (int16_t c : {int16_t(-32768), int16_t(-1), int16_t(0), int16_t(7), int16_t(32767)}) {
        for (auto [w, h] : {std::pair{3, 3}, std::pair{10, 7}, std::pair{17, 12}}) {
            S16 src(w, h, 0, c);
            S16 down((w + 1) / 2, (h + 1) / 2);
            qelPyrDownS16(&src.image, &down.image);
            for (int16_t v : down.pixels()) {
                ASSERT_EQ(c, v) << "down " << w << "x" << h;
            }
            S16 up(2 * w - 1, 2 * h);
            qelPyrUpS16(&src.image, &up.image);
            for (int16_t v : up.pixels()) {
                ASSERT_EQ(c, v) << "up " << w << "x" << h;
            }
        }
    }
}

TEST(Pyramid, NegativeSampleRoundsDown)
{
    S16 src(9, 9);
    src.at(4, 4) = -1;
    S16 down(5, 5, 0, 0x5555);
    qelPyrDownS16(&src.image, &down.image);
    for (int y = 0; y < 5; ++y) {
        for (int x = 0; x < 5; ++x) {
            // Source (4, 4) lies under destination columns and rows 1 to 3.
            const bool covered = x >= 1 && x <= 3 && y >= 1 && y <= 3;
            EXPECT_EQ(covered ? -1 : 0, down.at(x, y)) << x << "," << y;
        }
    }
    S16 up(18, 18, 0, 0x5555);
    qelPyrUpS16(&src.image, &up.image);
    for (int y = 0; y < 18; ++y) {
        for (int x = 0; x < 18; ++x) {
            const bool covered = x >= 6 && x <= 10 && y >= 6 && y <= 10; // 2j - 2 to 2j + 2
            EXPECT_EQ(covered ? -1 : 0, up.at(x, y)) << x << "," << y;
        }
    }
}

TEST(Pyramid, RefusedArgumentsWriteNothing)
{
    struct Case {
        const char* what;
        bool up;
        int w, h, W, H;
        void (*spoil)(ZImage& src, ZImage& dst);
    };
    auto none = [](ZImage&, ZImage&) {};
    const Case cases[] = {
        {"u16 destination", false, 10, 6, 5, 3, [](ZImage&, ZImage& d) { d.dataType = 24; }},
        {"u16 destination", true, 5, 3, 10, 6, [](ZImage&, ZImage& d) { d.dataType = 24; }},
        {"width 6 for 10", false, 10, 6, 6, 3, none},
        {"width 4 for 9", false, 9, 6, 4, 3, none},
        {"height 2 for 6", false, 10, 6, 5, 2, none},
        {"width 8 for 5", true, 5, 3, 8, 6, none},
        {"height 4 for 3", true, 5, 3, 10, 4, none},
        {"null source plane", false, 10, 6, 5, 3, [](ZImage& s, ZImage&) { s.data[0] = nullptr; }},
        {"null source plane", true, 5, 3, 10, 6, [](ZImage& s, ZImage&) { s.data[0] = nullptr; }},
        {"null destination plane", false, 10, 6, 5, 3, [](ZImage&, ZImage& d) { d.data[0] = nullptr; }},
        {"short source stride", false, 10, 6, 5, 3, [](ZImage& s, ZImage&) { s.stride[0] = 19; }},
        {"short destination stride", true, 5, 3, 10, 6, [](ZImage&, ZImage& d) { d.stride[0] = 18; }},
        {"source of 2 rows", false, 10, 2, 5, 1, none},
        {"source of 2 columns", false, 2, 6, 1, 3, none},
        {"source of 1 row", true, 5, 1, 10, 2, none},
        {"source of 1 column", true, 1, 3, 2, 6, none},
    };
    for (const Case& c : cases) {
        S16 src(c.w, c.h, 4, 100);
        S16 dst(c.W, c.H, 4, 0x5555);
        c.spoil(src.image, dst.image);
        if (c.up) {
            qelPyrUpS16(&src.image, &dst.image);
        } else {
            qelPyrDownS16(&src.image, &dst.image);
        }
        for (int16_t v : dst.pixels()) {
            ASSERT_EQ(0x5555, v) << c.what << (c.up ? " (up)" : " (down)");
        }
    }
    S16 src(10, 6), dst(5, 3, 0, 0x5555);
    qelPyrDownS16(nullptr, &dst.image);
    qelPyrUpS16(nullptr, &dst.image);
    qelPyrDownS16(&src.image, nullptr);
    qelPyrUpS16(&src.image, nullptr);
    for (int16_t v : dst.pixels()) {
        ASSERT_EQ(0x5555, v);
    }
}

// On a pool of four workers the middle tiles run in parallel and give the same samples.
TEST(Pyramid, TilesOnTheSharedPool)
{
    recreateWorkerPool(sharedWorkerPool(), 4);
    expectDown(randomS16(64, 48, 11), 32, 24, "down on 4 workers");
    expectDown(randomS16(41, 37, 12), 21, 19, "odd down on 4 workers");
    expectUp(randomS16(32, 24, 13), 64, 48, "up on 4 workers");
    expectUp(randomS16(21, 19, 14), 41, 37, "odd up on 4 workers");
    recreateWorkerPool(sharedWorkerPool(), 1);
}

} // namespace
