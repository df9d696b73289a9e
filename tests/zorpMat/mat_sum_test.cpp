/*
 * Checks the matrix sum kernels, the expressions that defer them, and a saturating row adder. The
 * broad tests fill operands of every depth, compute the wanted matrix element by element with
 * plain arithmetic, and compare it with the kernel's result byte for byte. Small tables with
 * hand-worked results then pin down wrapping, rounding and clamping. The remaining tests cover
 * when a destination is reused, re-created or left alone, and how expressions pick a kernel, hold
 * their operands and fold their weights.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "zorpMat/zorpMatSum.h"

namespace {

using zorp::Mat;

// Element of any depth read as a long double (exact for every depth).
long double get(const Mat& m, int r, int i)
{
    // The index i counts single channel values, not columns, so a row of 7 columns with 2 channels
    // runs from 0 to 13. Each row is found through ptr, so rows need not follow each other
    // directly in memory.
    const unsigned char* p = m.ptr<unsigned char>(r);
    switch (m.depth()) {
    case 0: return reinterpret_cast<const uint8_t*>(p)[i];
    case 1: return reinterpret_cast<const int8_t*>(p)[i];
    case 2: return reinterpret_cast<const uint16_t*>(p)[i];
    case 3: return reinterpret_cast<const int16_t*>(p)[i];
    case 4: return reinterpret_cast<const int32_t*>(p)[i];
    case 5: return reinterpret_cast<const float*>(p)[i];
    default: return reinterpret_cast<const double*>(p)[i];
    }
}

// Stores an integer modulo 2^bits of the depth, or a float or double value as it is.
void putWrapped(Mat& m, int r, int i, long long whole, double real)
{
    unsigned char* p = m.ptr<unsigned char>(r);
    // Converting a negative number to unsigned is defined as modulo 2^64, so the masks below keep
    // the right low bits: -1 becomes 255 in depth 0, and 300 becomes 44.
    const uint64_t u = static_cast<uint64_t>(whole);
    switch (m.depth()) {
    case 0: reinterpret_cast<uint8_t*>(p)[i] = static_cast<uint8_t>(u & 0xff); break;
    case 1: reinterpret_cast<int8_t*>(p)[i] = static_cast<int8_t>(u & 0xff); break;
    case 2: reinterpret_cast<uint16_t*>(p)[i] = static_cast<uint16_t>(u & 0xffff); break;
    case 3: reinterpret_cast<int16_t*>(p)[i] = static_cast<int16_t>(u & 0xffff); break;
    case 4: reinterpret_cast<int32_t*>(p)[i] = static_cast<int32_t>(u & 0xffffffffu); break;
    case 5: reinterpret_cast<float*>(p)[i] = static_cast<float>(real); break;
    default: reinterpret_cast<double*>(p)[i] = real; break;
    }
}

void put(Mat& m, int r, int i, long double v)
{
    // Both forms of the value are passed and the depth decides which one is stored. The whole
    // number is taken from v only for the integer depths 0 to 4, which drops any fraction.
    putWrapped(m, r, i, m.depth() <= 4 ? static_cast<long long>(v) : 0, static_cast<double>(v));
}

// The extremes of each depth first, then random values (s32 kept within 2^29 when `tame`, so
// weighted sums stay inside the 32-bit range).
void fill(Mat& m, std::mt19937& rng, bool tame)
{
    long double lo = 0, hi = 0;
    switch (m.depth()) {
    case 0: lo = 0, hi = 255; break;
    case 1: lo = -128, hi = 127; break;
    case 2: lo = 0, hi = 65535; break;
    case 3: lo = -32768, hi = 32767; break;
    // With the largest weights used on tame values, 2 and -1.25, a sum reaches at most 3.25 *
    // 2^29, about 1.74e9, which is below the 32-bit limit of about 2.15e9.
    case 4: lo = tame ? -(1 << 29) : INT32_MIN, hi = tame ? (1 << 29) : INT32_MAX; break;
    default: lo = -1e6, hi = 1e6; break;
    }
    const int count = m.cols * m.channels();
    for (int r = 0; r < m.rows; ++r) {
        for (int i = 0; i < count; ++i) {
            // k runs on across rows, so the two extremes appear once each, as the first two values
            // of row 0. Two operands filled this way meet low with low and high with high, which
            // forces overflow in the integer depths.
            const int k = r * count + i;
            long double v;
            if (k == 0) {
                v = lo;
            } else if (k == 1) {
                v = hi;
            } else if (m.depth() >= 5) {
                v = std::uniform_real_distribution<double>(static_cast<double>(lo), static_cast<double>(hi))(rng);
                if (m.depth() == 5) {
                    v = static_cast<float>(v);
                }
            } else {
                v = std::uniform_int_distribution<long long>(static_cast<long long>(lo), static_cast<long long>(hi))(rng);
            }
            put(m, r, i, v);
        }
    }
}

void expectSameElements(const Mat& got, const Mat& want)
{
    // The shape checks must come before the memcmp, which would otherwise read past the smaller
    // matrix. A failed ASSERT leaves only this helper, so the calling test carries on with its
    // next comparison.
    ASSERT_FALSE(got.empty());
    ASSERT_EQ(got.type(), want.type());
    ASSERT_EQ(got.rows, want.rows);
    ASSERT_EQ(got.cols, want.cols);
    const size_t rowBytes = static_cast<size_t>(got.cols) * got.elemSize();
    for (int r = 0; r < got.rows; ++r) {
        // Comparing bytes allows no tolerance: floats must match to the last bit, and 0.0 differs
        // from -0.0. Going row by row keeps any padding between rows out of the comparison.
        ASSERT_EQ(std::memcmp(got.ptr<unsigned char>(r), want.ptr<unsigned char>(r), rowBytes), 0) << "row " << r;
    }
}

// A float or double operand value as the kernels read it for float arithmetic.
float asFloat(long double v) { return static_cast<float>(v); }

TEST(MatSum, AddAndSubtractEveryDepthPairAgainstADirectComputation)
{
    // A fixed seed repeats the engine's sequence on every run. The wanted values are computed from
    // the operands themselves, so the tests don't depend on which numbers are drawn.
    std::mt19937 rng(19);
    for (int da = 0; da <= 6; ++da) {
        for (int db = 0; db <= 6; ++db) {
            SCOPED_TRACE(std::to_string(da) + "," + std::to_string(db));
            // Alternates one and two channels from pair to pair, so both layouts are covered
            // without another loop. Both operands get the same count, since the kernels refuse a
            // mismatch.
            const int channels = 1 + (da + db) % 2;
            Mat a(5, 7, zorp::makeMatType(da, channels)), b(5, 7, zorp::makeMatType(db, channels));
            fill(a, rng, false);
            fill(b, rng, false);
            // The result takes the higher depth number of the two, whatever the order of the
            // operands. Depths 1 and 2, signed 8-bit and unsigned 16-bit, therefore give unsigned
            // 16-bit.
            const int dr = std::max(da, db);
            Mat wantSum(5, 7, zorp::makeMatType(dr, channels)), wantDiff(5, 7, zorp::makeMatType(dr, channels));
            for (int r = 0; r < 5; ++r) {
                for (int i = 0; i < 7 * channels; ++i) {
                    const long double x = get(a, r, i), y = get(b, r, i);
                    if (dr <= 4) {
                        // The sum is formed in 64 bits, where even two 32-bit extremes fit, and is
                        // wrapped only when stored. For unsigned bytes 255 + 255 = 510 is stored
                        // as 254.
                        putWrapped(wantSum, r, i, static_cast<long long>(x) + static_cast<long long>(y), 0);
                        putWrapped(wantDiff, r, i, static_cast<long long>(x) - static_cast<long long>(y), 0);
                    } else if (dr == 5) {
                        // Each operand is rounded to float before the addition, not after it. This
                        // shows for large 32-bit integers, which a float can't hold exactly.
                        putWrapped(wantSum, r, i, 0, asFloat(x) + asFloat(y));
                        putWrapped(wantDiff, r, i, 0, asFloat(x) - asFloat(y));
                    } else {
                        putWrapped(wantSum, r, i, 0, static_cast<double>(x) + static_cast<double>(y));
                        putWrapped(wantDiff, r, i, 0, static_cast<double>(x) - static_cast<double>(y));
                    }
                }
            }
            Mat sum, diff;
            zorp::add(a, b, sum);
            zorp::subtract(nullptr, a, b, diff);
            expectSameElements(sum, wantSum);
            expectSameElements(diff, wantDiff);
        }
    }
}

TEST(MatSum, AddWeightedEveryDepthPairAgainstADirectComputation)
{
    std::mt19937 rng(7);
    // These weights and scalars all have exact binary forms, so any rounding comes from the
    // products and sums, whose order the code below has to copy.
    const struct {
        float alpha, beta;
        double s;
    } weights[] = {{0.5f, 0.5f, 0.0}, {2.0f, -1.25f, 0.5}, {-0.75f, 1.5f, -3.25}};
    for (int da = 0; da <= 6; ++da) {
        for (int db = 0; db <= 6; ++db) {
            for (const auto& w : weights) {
                SCOPED_TRACE(std::to_string(da) + "," + std::to_string(db) + " alpha " + std::to_string(w.alpha));
                Mat a(3, 9, da), b(3, 9, db);
                fill(a, rng, true);
                fill(b, rng, true);
                const int dr = std::max(da, db);
                Mat want(3, 9, dr);
                for (int r = 0; r < 3; ++r) {
                    for (int i = 0; i < 9; ++i) {
                        const long double x = get(a, r, i), y = get(b, r, i);
                        double v;
                        if (da == 6 || db == 6) {
                            // When either side is double, each product is formed in its own
                            // operand's precision: a double operand multiplies in double, any
                            // other in float and is widened afterwards. Doing both in double would
                            // change the last bits and fail the byte comparison.
                            const double px = da == 6 ? static_cast<double>(x) * w.alpha : static_cast<double>(asFloat(x) * w.alpha);
                            const double py = db == 6 ? static_cast<double>(y) * w.beta : static_cast<double>(asFloat(y) * w.beta);
                            v = px + py + w.s;
                        } else {
                            // Without a double operand the weighted sum is completed in float, and
                            // only then widened to add the scalar. Adding the scalar any earlier
                            // could round differently.
                            const float sum = asFloat(x) * w.alpha + asFloat(y) * w.beta;
                            v = static_cast<double>(sum) + w.s;
                        }
                        if (dr <= 4) {
                            // Half away from zero.
                            const double rounded = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
                            // Rounding comes before wrapping. For unsigned bytes 255 and 0 with
                            // the third set of weights, -191.25 - 3.25 = -194.5 rounds to -195 and
                            // is stored as 61.
                            putWrapped(want, r, i, static_cast<long long>(rounded), 0);
                        } else {
                            putWrapped(want, r, i, 0, v);
                        }
                    }
                }
                Mat got;
                zorp::addWeighted(a, b, got, w.alpha, w.beta, w.s);
                expectSameElements(got, want);
            }
        }
    }
}

TEST(MatSum, UnaryKernelsEveryDepthAgainstADirectComputation)
{
    std::mt19937 rng(3);
    for (int d = 0; d <= 6; ++d) {
        SCOPED_TRACE(d);
        Mat src(4, 6, zorp::makeMatType(d, 2));
        fill(src, rng, true);
        // -7.8 tells truncation apart from other conversions: truncating gives -7, while both
        // rounding and flooring would give -8.
        const double s = -7.8;
        const float alpha = 0.375f;
        Mat wantAdd(4, 6, src.type()), wantFrom(4, 6, src.type()), wantScale(4, 6, src.type());
        for (int r = 0; r < 4; ++r) {
            // The 12 values in a row are 6 columns times 2 channels.
            for (int i = 0; i < 12; ++i) {
                const long double x = get(src, r, i);
                if (d <= 4) {
                    const long long t = -7; // s truncated toward zero
                    putWrapped(wantAdd, r, i, static_cast<long long>(x) + t, 0);
                    putWrapped(wantFrom, r, i, t - static_cast<long long>(x), 0);
                    // Integers are scaled in float, then rounded half away from zero and wrapped.
                    // A value of 4 gives 1.5 and is stored as 2.
                    const double p = static_cast<double>(asFloat(x) * alpha);
                    putWrapped(wantScale, r, i, static_cast<long long>(p < 0 ? -std::floor(-p + 0.5) : std::floor(p + 0.5)), 0);
                } else if (d == 5) {
                    // The scalar is narrowed to float before it is used. As -7.8 has no exact
                    // float form, adding in double and narrowing the result could differ in the
                    // last bit.
                    putWrapped(wantAdd, r, i, 0, asFloat(x) + static_cast<float>(s));
                    putWrapped(wantFrom, r, i, 0, static_cast<float>(s) - asFloat(x));
                    putWrapped(wantScale, r, i, 0, asFloat(x) * alpha);
                } else {
                    putWrapped(wantAdd, r, i, 0, static_cast<double>(x) + s);
                    putWrapped(wantFrom, r, i, 0, s - static_cast<double>(x));
                    putWrapped(wantScale, r, i, 0, static_cast<double>(x) * static_cast<double>(alpha));
                }
            }
        }
        Mat sum, from, scaled;
        zorp::addScalar(src, sum, s);
        zorp::subtractFromScalar(src, from, s);
        zorp::scale(src, scaled, alpha);
        expectSameElements(sum, wantAdd);
        expectSameElements(from, wantFrom);
        expectSameElements(scaled, wantScale);
    }
}

// One value through a kernel: depths and values in, the stored result out.
long double one(void (*kernel)(const Mat&, const Mat&, Mat&), int da, long double x, int db, long double y, int* depth)
{
    // The destination starts empty, so its depth afterwards is the one the kernel chose.
    Mat a(1, 1, da), b(1, 1, db), dst;
    put(a, 0, 0, x);
    put(b, 0, 0, y);
    kernel(a, b, dst);
    *depth = dst.depth();
    return get(dst, 0, 0);
}

TEST(MatSum, TellingPairsWrapAndRound)
{
    // These lambdas capture nothing, which is what lets them convert to the plain function
    // pointers kept in the table.
    const auto add = [](const Mat& a, const Mat& b, Mat& d) { zorp::add(a, b, d); };
    const auto sub = [](const Mat& a, const Mat& b, Mat& d) { zorp::subtract(nullptr, a, b, d); };
    const auto halves = [](const Mat& a, const Mat& b, Mat& d) { zorp::addWeighted(a, b, d, 0.5f, 0.5f, 0.0); };
    const auto twiceAndOne = [](const Mat& a, const Mat& b, Mat& d) { zorp::addWeighted(a, b, d, 2.0f, 1.0f, 0.0); };
    const auto weighted = [](const Mat& a, const Mat& b, Mat& d) { zorp::addWeighted(a, b, d, 2.0f, 0.5f, 0.25); };
    // Worked results: 200 + 100 = 300 wraps to 44 in a byte, and 60000 + 10000 = 70000 leaves 4464
    // in 16 bits. 16777217 is 2^24 + 1, which float rounds to 16777216. Halves of 2 and 3 make
    // 2.5, stored as 3, where rounding to even would give 2. Twice 100 plus 60 is 260, stored as
    // 4.
    const struct {
        void (*kernel)(const Mat&, const Mat&, Mat&);
        int da;
        long double x;
        int db;
        long double y;
        int depth;
        long double want;
    } cases[] = {
        {add, 0, 200, 0, 100, 0, 44},
        {add, 2, 60000, 3, 10000, 3, 4464},
        {add, 1, -1, 2, 1, 2, 0},
        {sub, 3, -5, 2, 3, 3, -8},
        {add, 4, 16777217, 5, 0, 5, 16777216},
        {add, 4, INT32_MAX, 4, 1, 4, INT32_MIN},
        {halves, 0, 3, 0, 4, 0, 4},
        {halves, 3, -3, 3, -4, 3, -4},
        {halves, 3, 2, 3, 3, 3, 3},
        {twiceAndOne, 0, 100, 0, 60, 0, 4},
        {weighted, 0, 3, 5, 1.5f, 5, 6.0f + 0.75f + 0.25f},
        {weighted, 1, -128, 6, 0.1, 6, -256.0 + 0.05 + 0.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<double>(c.x)) + " and " + std::to_string(static_cast<double>(c.y)));
        int depth = -1;
        const long double got = one(c.kernel, c.da, c.x, c.db, c.y, &depth);
        EXPECT_EQ(depth, c.depth);
        // Exact equality works even for the row with 0.1, because halving a double only lowers its
        // exponent and gives the very double written as 0.05.
        EXPECT_EQ(got, c.want);
    }

    // Scalars lose their fraction first: 250 + 10 = 260 is stored as 4, 1 - 5 = -4 as 65532, and
    // -100 - 40 = -140 as 116. Scaling rounds instead: 1.5 gives 2, -1.5 gives -2, -2.5 gives -3,
    // and 200 * 1.5 = 300 wraps to 44.
    const struct {
        int kind; // 0 addScalar, 1 subtractFromScalar, 2 scale
        int depth;
        long double x;
        double arg;
        long double want;
    } unary[] = {
        {0, 0, 250, 10.9, 4}, {1, 2, 5, 1.9, 65532}, {2, 3, 3, 0.5, 2}, {2, 3, -3, 0.5, -2},
        {0, 1, -100, -40.5, 116}, {2, 0, 200, 1.5, 44}, {2, 4, -5, 0.5, -3},
    };
    for (const auto& u : unary) {
        Mat src(1, 1, u.depth), dst;
        put(src, 0, 0, u.x);
        if (u.kind == 0) {
            zorp::addScalar(src, dst, u.arg);
        } else if (u.kind == 1) {
            zorp::subtractFromScalar(src, dst, u.arg);
        } else {
            zorp::scale(src, dst, static_cast<float>(u.arg));
        }
        EXPECT_EQ(get(dst, 0, 0), u.want) << u.kind << " " << static_cast<double>(u.x);
    }
}

TEST(MatSum, KernelsKeepFittingDestinationsAndRefuseMismatches)
{
    Mat a(2, 3, 0), f(2, 3, 5);
    a.setTo(2);
    f.setTo(0.5);

    // u8 + f32 makes an f32 result; a target of another type is re-created.
    Mat target(2, 3, 0);
    unsigned char* old = target.data;
    zorp::add(a, f, target);
    EXPECT_EQ(target.type(), 5);
    EXPECT_NE(target.data, old);
    EXPECT_EQ(target.at<float>(1, 2), 2.5f);
    // A target of the result's size and type is reused.
    unsigned char* kept = target.data;
    // Swapping the operands still gives a float result, so the buffer made by the previous call
    // already fits.
    zorp::add(f, a, target);
    EXPECT_EQ(target.data, kept);

    // Mismatched rows, cols or channels, an empty first operand: target unchanged.
    Mat other(3, 3, 5), twoChannel(2, 3, 13);
    // The value 9 marks the target, so the checks after the refused calls would notice a new
    // buffer, a changed type or an overwritten first element.
    target.setTo(9);
    zorp::add(a, other, target);
    zorp::add(a, twoChannel, target);
    zorp::add(Mat(), a, target);
    zorp::subtract(nullptr, a, Mat(), target);
    zorp::addWeighted(a, other, target, 2, 3, 4);
    zorp::scale(Mat(), target, 2);
    EXPECT_EQ(target.data, kept);
    EXPECT_EQ(target.type(), 5);
    EXPECT_EQ(target.at<float>(0, 0), 9.0f);

    // A kernel's destination may be one of its operands, re-created or reused.
    Mat x(2, 3, 0);
    x.setTo(7);
    // The result needs a float buffer while x still supplies the byte operand, so the old elements
    // must outlive the re-creation. Only then can 7 + 0.5 come out as 7.5.
    zorp::add(x, f, x);
    EXPECT_EQ(x.type(), 5);
    EXPECT_EQ(x.at<float>(1, 1), 7.5f);
    // x is now float already, so source and destination have the same size and type: 7.5 - 0.5 =
    // 7.
    zorp::subtract(nullptr, x, f, x);
    EXPECT_EQ(x.at<float>(0, 2), 7.0f);
}

TEST(MatSum, ExpressionsLandInTheKernelTheirShapeNames)
{
    Mat w(3, 4, 5), dw(3, 4, 5);
    w.setTo(1.25);
    dw.setTo(0.5);

    // W + dW into W: W's buffer is reused and each element becomes the sum.
    unsigned char* wData = w.data;
    w = w + dw;
    EXPECT_EQ(w.data, wData);
    EXPECT_EQ(w.at<float>(2, 3), 1.75f);

    // With W empty the target becomes a copy of dW.
    Mat empty, target;
    target = empty + dw;
    // If the target shared dw's buffer, setting it to 4 further down would also change dw, and the
    // later sums rely on dw being 0.5.
    EXPECT_NE(target.data, dw.data);
    EXPECT_EQ(target.at<float>(1, 1), 0.5f);
    target = dw + empty;
    EXPECT_EQ(target.at<float>(0, 0), 0.5f);

    // Both empty, or sizes that differ: the target is unchanged.
    target.setTo(4);
    unsigned char* kept = target.data;
    target = empty + Mat();
    target = w + Mat(2, 4, 5);
    EXPECT_EQ(target.data, kept);
    EXPECT_EQ(target.at<float>(0, 0), 4.0f);

    // Weights 1 and -1 give a - b, -1 and 1 give b - a, a scalar goes through addWeighted.
    zorp::MatSumExpr e;
    Mat r;
    // w has held 1.75 since the first sum, so the three results are 1.75 - 0.5 = 1.25, its
    // negative, and 1.75 + 0.5 + 0.5 = 2.75. The same expression object is refilled each time.
    zorp::makeMatSum(e, w, dw, 1.0f, -1.0f, 0.0);
    r = e;
    EXPECT_EQ(r.at<float>(0, 0), 1.25f);
    zorp::makeMatSum(e, w, dw, -1.0f, 1.0f, 0.0);
    r = e;
    EXPECT_EQ(r.at<float>(0, 0), -1.25f);
    zorp::makeMatSum(e, w, dw, 1.0f, 1.0f, 0.5);
    r = e;
    EXPECT_EQ(r.at<float>(0, 0), 2.75f);
    // One term: weight 1 adds the scalar, -1 subtracts from it, another weight scales.
    zorp::makeMatSum(e, Mat(), dw, 3.0f, 1.0f, 2.0);
    r = e;
    EXPECT_EQ(r.at<float>(0, 0), 2.5f);
    zorp::makeMatSum(e, dw, Mat(), -1.0f, 7.0f, 2.0);
    r = e;
    EXPECT_EQ(r.at<float>(0, 0), 1.5f);
    zorp::makeMatSum(e, dw, Mat(), 3.0f, 0.0f, 0.0);
    r = e;
    EXPECT_EQ(r.at<float>(0, 0), 1.5f);
    // One term with a weight and a scalar leaves the target as it is.
    zorp::makeMatSum(e, dw, Mat(), 3.0f, 0.0f, 1.0);
    r = e;
    // Evaluating this would give 3 * 0.5 + 1 = 2.5, so 1.5 shows that the value from the previous
    // assignment is still there.
    EXPECT_EQ(r.at<float>(0, 0), 1.5f);
}

TEST(MatSum, ExpressionsKeepTheirOperandsAlive)
{
    // Declared outside the block so that it outlives a and b, whose elements are then reachable
    // only through the expression.
    zorp::MatSumExpr e;
    {
        Mat a(2, 2, 5), b(2, 2, 5);
        a.setTo(3);
        b.setTo(4);
        e = a + b;
        EXPECT_EQ(e.op, &zorp::matSumOp);
        EXPECT_EQ(e.flags, 0);
        EXPECT_EQ(e.alpha, 1.0f);
        EXPECT_EQ(e.beta, 1.0f);
        EXPECT_EQ(e.s, 0.0);
        // The two owners are a itself and the expression's copy of its header. Once the block ends
        // only the expression's remains, which is why the count below is 1.
        EXPECT_EQ(zorp::matOwnerCount(a), 2);
    }
    Mat r;
    r = e;
    EXPECT_EQ(r.at<float>(1, 1), 7.0f);
    EXPECT_EQ(zorp::matOwnerCount(e.a), 1);
}

TEST(MatSum, CombiningOperationsFoldWeightsAndScalars)
{
    Mat a(1, 2, 5), b(1, 2, 5), c(1, 2, 5);
    a.setTo(1);
    b.setTo(10);
    c.setTo(100);
    zorp::MatSumExpr ea, eb, res;
    // ea stands for 2a + 0.5 and eb for 3b + 0.25. eb keeps its single term in the second slot, so
    // combining has to find the term in either place.
    zorp::makeMatSum(ea, a, Mat(), 2.0f, 0.0f, 0.5);
    zorp::makeMatSum(eb, Mat(), b, 0.0f, 3.0f, 0.25);

    zorp::matSumOp.add(ea, eb, res);
    // Equal data pointers show that combining only passes on matrix headers and weights, without
    // computing or copying elements.
    EXPECT_EQ(res.a.data, a.data);
    EXPECT_EQ(res.b.data, b.data);
    EXPECT_EQ(res.alpha, 2.0f);
    EXPECT_EQ(res.beta, 3.0f);
    EXPECT_EQ(res.s, 0.75);

    // Subtracting negates the second side's weight and its scalar: 0.5 - 0.25 = 0.25.
    zorp::matSumOp.subtract(ea, eb, res);
    EXPECT_EQ(res.beta, -3.0f);
    EXPECT_EQ(res.s, 0.25);

    // A side with both terms is evaluated first and enters with weight 1 (or -1).
    zorp::MatSumExpr both = b + c;
    // An expression has room for two matrices, and ea plus both would need three. So b + c is
    // first computed into a matrix of 110s, which then takes a single slot.
    zorp::matSumOp.subtract(ea, both, res);
    EXPECT_EQ(res.alpha, 2.0f);
    EXPECT_EQ(res.beta, -1.0f);
    EXPECT_EQ(res.s, 0.5);
    EXPECT_EQ(res.b.at<float>(0, 1), 110.0f);
    Mat r;
    r = res;
    EXPECT_EQ(r.at<float>(0, 0), 2.0f - 110.0f + 0.5f);

    // Each of these calls starts again from the unchanged ea, not from the previous res.
    // Subtracting from 1 gives 1 - (2a + 0.5) = -2a + 0.5, and multiplying by 3 scales the scalar
    // as well, giving 6a + 1.5.
    zorp::matSumOp.addScalar(ea, res, 1.0);
    EXPECT_EQ(res.s, 1.5);
    zorp::matSumOp.subtractFromScalar(ea, res, 1.0);
    EXPECT_EQ(res.alpha, -2.0f);
    EXPECT_EQ(res.s, 0.5);
    zorp::matSumOp.multiply(ea, res, 3.0f);
    EXPECT_EQ(res.alpha, 6.0f);
    EXPECT_EQ(res.s, 1.5);

    // The result may be an operand.
    zorp::matSumOp.multiply(ea, ea, 2.0f);
    // ea is both operands and the result, so its fields must be read before they are overwritten.
    // It holds 4a + 1 by now, and the sum keeps two terms on the same matrix instead of merging
    // them into one of weight 8.
    zorp::matSumOp.add(ea, ea, ea);
    EXPECT_EQ(ea.alpha, 4.0f);
    EXPECT_EQ(ea.beta, 4.0f);
    EXPECT_EQ(ea.s, 2.0);
    EXPECT_EQ(ea.a.data, a.data);
    EXPECT_EQ(ea.b.data, a.data);
}

TEST(MatSum, AddRowsSaturateClampsPerType)
{
    // Integer sums stop at the limits of their type: 300 becomes 255, 120000 becomes 65535, and
    // 60000 becomes 32767 in signed 16-bit. Floats are not clamped, so 3e38 + 3e38 passes the
    // largest float and becomes infinity.
    const struct {
        int type;
        double x, y, want;
    } cases[] = {
        {0, 200, 100, 255}, {0, 100, 27, 127},  {2, 60000, 60000, 65535}, {2, 1, 2, 3},
        {3, 30000, 30000, 32767}, {3, -30000, -30000, -32768}, {3, -5, 3, -2}, {5, 3e38, 3e38, INFINITY},
        {5, 0.25, 0.5, 0.75},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.x));
        Mat a(3, 40, c.type), b(3, 40, c.type), dst(3, 40, c.type);
        a.setTo(c.x);
        b.setTo(c.y);
        dst.setTo(0);
        // The row range is half open: rows 1 and 2 are written, while row 0 must keep its zeros.
        zorp::addRowsSaturate(a, b, dst, 1, 3);
        for (int i = 0; i < 40; ++i) {
            EXPECT_EQ(static_cast<double>(get(dst, 0, i)), 0.0);
            EXPECT_EQ(static_cast<double>(get(dst, 1, i)), c.want);
            EXPECT_EQ(static_cast<double>(get(dst, 2, i)), c.want);
        }
    }

    // Other types, more channels, mismatched operands, an empty or an outside range: nothing.
    const struct {
        int typeA, typeB, typeDst, colsB, rowStart, rowEnd;
    } ignored[] = {
        {4, 4, 4, 8, 0, 2}, {13, 13, 13, 8, 0, 2}, {1, 1, 1, 8, 0, 2}, {6, 6, 6, 8, 0, 2},
        {0, 2, 0, 8, 0, 2}, {0, 0, 2, 8, 0, 2}, {0, 0, 0, 7, 0, 2}, {0, 0, 0, 8, 1, 1}, {0, 0, 0, 8, 5, 9},
    };
    for (const auto& c : ignored) {
        Mat a(2, 8, c.typeA), b(2, c.colsB, c.typeB), dst(2, 8, c.typeDst);
        a.setTo(1);
        b.setTo(1);
        dst.setTo(0);
        zorp::addRowsSaturate(a, b, dst, c.rowStart, c.rowEnd);
        // Counting the channels makes the two-channel case check all 16 values in a row. With
        // operands of 1, a sum written by mistake would show up as 2.
        const int count = 8 * dst.channels();
        for (int r = 0; r < 2; ++r) {
            for (int i = 0; i < count; ++i) {
                EXPECT_EQ(static_cast<double>(get(dst, r, i)), 0.0) << c.typeA << " " << c.typeDst;
            }
        }
    }
    // A range past the rows is cut at the last row.
    Mat a(2, 4, 0), b(2, 4, 0), dst(2, 4, 0);
    a.setTo(1);
    b.setTo(2);
    dst.setTo(0);
    // The negative start is raised to row 0 and the end lowered to 2, so both rows receive 1 + 2 =
    // 3. The checks look at the first and the last element.
    zorp::addRowsSaturate(a, b, dst, -3, 10);
    EXPECT_EQ(dst.at<uint8_t>(0, 0), 3);
    EXPECT_EQ(dst.at<uint8_t>(1, 3), 3);
}

} // namespace
