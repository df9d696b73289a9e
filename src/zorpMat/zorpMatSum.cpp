/*
 * Computes element-wise sums, differences and scalings of matrices, either at once or deferred
 * through expressions. An expression stands for alpha * a + beta * b + s; makeMatSum fills one
 * without reading elements, MatSumOp combines and rescales them, and assigning one to a Mat runs
 * assign, which picks a kernel. The pair and unary kernels check their operands, fit the
 * destination, turn run-time depths into element types with withDepth and then loop over the rows.
 * They return without a report when operands do not match. Integer results wrap, except in
 * addRowsSaturate, which clamps.
 */
#include "zorpMat/zorpMatSum.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "qelBase/qel_math.h"

namespace zorp {

// Expressions store the address of this object as their op, and reduceSide compares against it.
// constinit has it ready before dynamic initialisation, so expressions built by other static
// objects can use it.
constinit const MatSumOp matSumOp;

namespace {

template <int D>
struct DepthType;
template <> struct DepthType<MAT_8U> { using type = uint8_t; };
template <> struct DepthType<MAT_8S> { using type = int8_t; };
template <> struct DepthType<MAT_16U> { using type = uint16_t; };
template <> struct DepthType<MAT_16S> { using type = int16_t; };
template <> struct DepthType<MAT_32S> { using type = int32_t; };
template <> struct DepthType<MAT_32F> { using type = float; };
template <> struct DepthType<MAT_64F> { using type = double; };

// Inverse of DepthType, needed to compare two element types by depth at compile time. Types not
// listed fall to MAT_64F.
template <typename T>
constexpr int depthOf()
{
    if constexpr (std::is_same_v<T, uint8_t>) return MAT_8U;
    else if constexpr (std::is_same_v<T, int8_t>) return MAT_8S;
    else if constexpr (std::is_same_v<T, uint16_t>) return MAT_16U;
    else if constexpr (std::is_same_v<T, int16_t>) return MAT_16S;
    else if constexpr (std::is_same_v<T, int32_t>) return MAT_32S;
    else if constexpr (std::is_same_v<T, float>) return MAT_32F;
    else return MAT_64F;
}

// Calls f with a value of the element type of the depth; depths above 6 call nothing.
template <typename F>
void withDepth(int depth, F&& f)
{
    // The argument handed to f carries nothing but its type, which the callers read with decltype.
    switch (depth) {
    case MAT_8U: f(uint8_t{}); break;
    case MAT_8S: f(int8_t{}); break;
    case MAT_16U: f(uint16_t{}); break;
    case MAT_16S: f(int16_t{}); break;
    case MAT_32S: f(int32_t{}); break;
    case MAT_32F: f(float{}); break;
    case MAT_64F: f(double{}); break;
    default: break;
    }
}

// Half away from zero, then truncation to 32 bits (values outside that range saturate).
int32_t roundHalfAway(double v) { return qel::saturateCast<int32_t>(v > 0 ? v + 0.5 : v - 0.5); }

// Low bits of a 32-bit integer result, stored in an integer element type.
template <typename T>
T lowBits(uint32_t v)
{
    // 300 becomes 44 in uint8_t, and 40000 becomes -25536 in int16_t.
    return static_cast<T>(v);
}

// Keeps dst when it is non-empty with these rows, cols and type; otherwise re-creates it.
void fitDestination(Mat& dst, bool fromPool, qelMemPool* pool, int rows, int cols, int type)
{
    // A fitting destination is written in place, even when it shares its buffer with an operand.
    // Each result element depends on the operand elements at its own index, so working in place on
    // the same matrix is fine.
    if (!dst.empty() && dst.rows == rows && dst.cols == cols && dst.type() == type) {
        return;
    }
    if (fromPool) {
        dst.create(pool, rows, cols, type);
    } else {
        dst.create(rows, cols, type);
    }
}

enum class PairOp { add, subtract, weighted };

// Read by the weighted operation alone; add and subtract ignore the values passed to them.
struct Weights {
    float alpha;
    float beta;
    double s;
};

template <typename TA, typename TB, typename TR>
void pairRows(const Mat& a, const Mat& b, Mat& dst, PairOp op, const Weights& w)
{
    // Channels are interleaved in a row, so they are handled as extra columns.
    const int count = a.cols * a.channels();
    for (int r = 0; r < a.rows; ++r) {
        const TA* pa = a.ptr<TA>(r);
        const TB* pb = b.ptr<TB>(r);
        TR* pd = dst.ptr<TR>(r);
        for (int i = 0; i < count; ++i) {
            if (op == PairOp::weighted) {
                // With a double operand that operand is weighted in double, while the other is
                // still weighted in float and widened afterwards. Changing either step changes the
                // low digits of results.
                constexpr bool anyDouble = std::is_same_v<TA, double> || std::is_same_v<TB, double>;
                double v;
                if constexpr (anyDouble) {
                    const double xa = std::is_same_v<TA, double> ? static_cast<double>(pa[i]) * static_cast<double>(w.alpha)
                                                                 : static_cast<double>(static_cast<float>(pa[i]) * w.alpha);
                    const double xb = std::is_same_v<TB, double> ? static_cast<double>(pb[i]) * static_cast<double>(w.beta)
                                                                 : static_cast<double>(static_cast<float>(pb[i]) * w.beta);
                    v = (xa + xb) + w.s;
                } else {
                    // Without a double operand the weighted sum is formed in float, so 32-bit
                    // integers beyond 2^24 lose low bits: 16777217 counts as 16777216. Just the
                    // scalar is added in double.
                    const float sum = static_cast<float>(pa[i]) * w.alpha + static_cast<float>(pb[i]) * w.beta;
                    v = static_cast<double>(sum) + w.s;
                }
                if constexpr (std::is_integral_v<TR>) {
                    // Halves round away from zero, 2.5 to 3 and -2.5 to -3, and the result then
                    // wraps to the element type.
                    pd[i] = lowBits<TR>(static_cast<uint32_t>(roundHalfAway(v)));
                } else {
                    pd[i] = static_cast<TR>(v);
                }
            } else if constexpr (std::is_integral_v<TR>) {
                // Both operands are integers: each read with its own signedness, 32-bit wrap.
                const uint32_t xa = static_cast<uint32_t>(static_cast<int32_t>(pa[i]));
                const uint32_t xb = static_cast<uint32_t>(static_cast<int32_t>(pb[i]));
                // Unsigned arithmetic makes the wrap well defined: for 8-bit elements 10 - 20 is
                // 2^32 - 10, whose low byte is 246.
                pd[i] = lowBits<TR>(op == PairOp::add ? xa + xb : xa - xb);
            } else {
                // Both operands are converted to the result type first, so a float paired with a
                // double is added in double.
                const TR xa = static_cast<TR>(pa[i]);
                const TR xb = static_cast<TR>(pb[i]);
                pd[i] = op == PairOp::add ? xa + xb : xa - xb;
            }
        }
    }
}

void pairKernel(const Mat& aIn, const Mat& bIn, Mat& dst, PairOp op, const Weights& w, bool fromPool,
                qelMemPool* pool)
{
    // Own headers of the operands: re-creating dst cannot take their elements away.
    const Mat a = aIn;
    const Mat b = bIn;
    // A mismatch in shape or channels returns before dst is touched, so the caller finds its old
    // content there. The depths may differ.
    if (a.empty() || a.rows != b.rows || a.cols != b.cols || a.channels() != b.channels()) {
        return;
    }
    // The larger depth number wins: an 8-bit operand with a 16-bit one gives a 16-bit result.
    const int depth = std::max(a.depth(), b.depth());
    if (depth > MAT_64F) {
        return;
    }
    fitDestination(dst, fromPool, pool, a.rows, a.cols, makeMatType(depth, a.channels()));
    if (dst.empty()) {
        return;
    }
    // The nested calls build one pairRows for each pair of element types. TR repeats at compile
    // time the maximum that chose the type of dst above; if the two rules drift apart, rows are
    // written with the wrong element size.
    withDepth(a.depth(), [&](auto ta) {
        withDepth(b.depth(), [&](auto tb) {
            using TA = decltype(ta);
            using TB = decltype(tb);
            using TR = typename DepthType<std::max(depthOf<TA>(), depthOf<TB>())>::type;
            pairRows<TA, TB, TR>(a, b, dst, op, w);
        });
    });
}

enum class UnaryOp { addScalar, fromScalar, scale };

template <typename T>
void unaryRows(const Mat& src, Mat& dst, UnaryOp op, double s, float alpha)
{
    const int count = src.cols * src.channels();
    // Integer elements use the scalar as a 32-bit integer converted once here, whereas
    // floating-point elements use s itself.
    const int32_t whole = qel::saturateCast<int32_t>(s);
    for (int r = 0; r < src.rows; ++r) {
        const T* ps = src.ptr<T>(r);
        T* pd = dst.ptr<T>(r);
        for (int i = 0; i < count; ++i) {
            if constexpr (std::is_integral_v<T>) {
                const uint32_t x = static_cast<uint32_t>(static_cast<int32_t>(ps[i]));
                const uint32_t t = static_cast<uint32_t>(whole);
                if (op == UnaryOp::addScalar) {
                    pd[i] = lowBits<T>(x + t);
                } else if (op == UnaryOp::fromScalar) {
                    pd[i] = lowBits<T>(t - x);
                } else {
                    // The product is formed in float, then rounded and wrapped: 5 * 0.5 = 2.5 is
                    // stored as 3.
                    const float product = static_cast<float>(ps[i]) * alpha;
                    pd[i] = lowBits<T>(static_cast<uint32_t>(roundHalfAway(static_cast<double>(product))));
                }
            } else {
                if (op == UnaryOp::addScalar) {
                    pd[i] = ps[i] + static_cast<T>(s);
                } else if (op == UnaryOp::fromScalar) {
                    pd[i] = static_cast<T>(s) - ps[i];
                } else {
                    pd[i] = ps[i] * static_cast<T>(alpha);
                }
            }
        }
    }
}

void unaryKernel(const Mat& srcIn, Mat& dst, UnaryOp op, double s, float alpha)
{
    const Mat src = srcIn;
    if (src.empty() || src.depth() > MAT_64F) {
        return;
    }
    // The destination takes the type of the source, so scaling an integer matrix by a fraction
    // gives integers again.
    fitDestination(dst, false, nullptr, src.rows, src.cols, src.type());
    if (dst.empty()) {
        return;
    }
    withDepth(src.depth(), [&](auto t) { unaryRows<decltype(t)>(src, dst, op, s, alpha); });
}

template <typename T>
void saturateRows(const Mat& a, const Mat& b, Mat& dst, int rowStart, int rowEnd)
{
    for (int r = rowStart; r < rowEnd; ++r) {
        const T* pa = a.ptr<T>(r);
        const T* pb = b.ptr<T>(r);
        T* pd = dst.ptr<T>(r);
        // Counting columns without channels is enough, because addRowsSaturate lets through
        // single-channel types alone.
        for (int i = 0; i < dst.cols; ++i) {
            if constexpr (std::is_same_v<T, float>) {
                pd[i] = pa[i] + pb[i];
            } else {
                // The 32-bit sum cannot overflow for 8-bit and 16-bit elements, so the clamp sees
                // the true value: 200 + 100 = 300 is stored as 255 in uint8_t.
                const int32_t v = static_cast<int32_t>(pa[i]) + static_cast<int32_t>(pb[i]);
                pd[i] = static_cast<T>(std::clamp<int32_t>(v, std::numeric_limits<T>::min(), std::numeric_limits<T>::max()));
            }
        }
    }
}

// One side of a combined expression: one matrix, its weight and a scalar.
struct Side {
    Mat m;
    float weight;
    double s;
};

Side reduceSide(const MatSumOp& self, const MatSumExpr& e)
{
    // An expression of another operation is evaluated by its own op into a matrix, which then
    // counts as one term of weight 1. A null op is treated like this operation.
    if (e.op != &matSumOp && e.op != nullptr) {
        Side side{Mat(), 1.0f, 0.0};
        e.op->assign(e, side.m);
        return side;
    }
    // With one effective term the matrix, weight and scalar pass on as they are, and no element is
    // computed.
    if (e.b.empty() || e.beta == 0.0f) {
        return Side{e.a, e.alpha, e.s};
    }
    if (e.a.empty() || e.alpha == 0.0f) {
        return Side{e.b, e.beta, e.s};
    }
    // An expression has room for two matrices, so two real terms must be evaluated first: in (a +
    // b) + c the sum a + b becomes a matrix of its own. Its scalar is already in those elements,
    // hence the 0.
    Side side{Mat(), 1.0f, 0.0};
    self.assign(e, side.m);
    return side;
}

} // namespace

void add(const Mat& a, const Mat& b, Mat& dst) { pairKernel(a, b, dst, PairOp::add, Weights{1, 1, 0}, false, nullptr); }

void subtract(qelMemPool* pool, const Mat& a, const Mat& b, Mat& dst)
{
    pairKernel(a, b, dst, PairOp::subtract, Weights{1, -1, 0}, true, pool);
}

void addWeighted(const Mat& a, const Mat& b, Mat& dst, float alpha, float beta, double s)
{
    pairKernel(a, b, dst, PairOp::weighted, Weights{alpha, beta, s}, false, nullptr);
}

void addScalar(const Mat& src, Mat& dst, double s) { unaryKernel(src, dst, UnaryOp::addScalar, s, 1.0f); }

void subtractFromScalar(const Mat& src, Mat& dst, double s) { unaryKernel(src, dst, UnaryOp::fromScalar, s, 1.0f); }

void scale(const Mat& src, Mat& dst, float alpha) { unaryKernel(src, dst, UnaryOp::scale, 0.0, alpha); }

// The headers are passed by value, so counted buffers stay alive during the call, and the writes
// still reach the caller's elements through the shared data pointer. dst must exist beforehand,
// since it is not created here.
void addRowsSaturate(Mat a, Mat b, Mat dst, int rowStart, int rowEnd)
{
    const auto fits = [&dst](const Mat& m) { return m.type() == dst.type() && m.rows == dst.rows && m.cols == dst.cols; };
    if (!fits(a) || !fits(b) || dst.data == nullptr || a.data == nullptr || b.data == nullptr) {
        return;
    }
    // rowEnd is exclusive and the range is cut to the matrix: with 10 rows, 8 to 16 handles rows 8
    // and 9. An empty range does nothing.
    rowStart = std::max(rowStart, 0);
    rowEnd = std::min(rowEnd, dst.rows);
    // The labels are bare depths, so a type with more than one channel matches none of them and
    // dst stays unchanged.
    switch (dst.type()) {
    case MAT_8U: saturateRows<uint8_t>(a, b, dst, rowStart, rowEnd); break;
    case MAT_16U: saturateRows<uint16_t>(a, b, dst, rowStart, rowEnd); break;
    case MAT_16S: saturateRows<int16_t>(a, b, dst, rowStart, rowEnd); break;
    case MAT_32F: saturateRows<float>(a, b, dst, rowStart, rowEnd); break;
    default: break;
    }
}

void makeMatSum(MatSumExpr& res, const Mat& a, const Mat& b, float alpha, float beta, double s)
{
    // Copies first: a or b may be one of res's own terms.
    const Mat ca = a;
    const Mat cb = b;
    // Headers are stored here, not elements: a change made to a or b through a shared buffer
    // before the expression is assigned shows in the result.
    res.op = &matSumOp;
    res.flags = 0;
    res.a = ca;
    res.b = cb;
    res.alpha = alpha;
    res.beta = beta;
    res.s = s;
}

MatSumExpr operator+(const Mat& a, const Mat& b)
{
    MatSumExpr e;
    makeMatSum(e, a, b, 1.0f, 1.0f, 0.0);
    return e;
}

void MatSumOp::assign(const MatSumExpr& e, Mat& dst) const
{
    const bool hasA = !e.a.empty();
    const bool hasB = !e.b.empty();
    if (hasA && hasB) {
        // Plain sums and differences go to the kernels that add integers directly, which avoids
        // the float rounding of the weighted one.
        if (e.alpha == 1.0f && e.beta == 1.0f && e.s == 0.0) {
            zorp::add(e.a, e.b, dst);
        } else if (e.alpha == 1.0f && e.beta == -1.0f && e.s == 0.0) {
            zorp::subtract(nullptr, e.a, e.b, dst);
        } else if (e.alpha == -1.0f && e.beta == 1.0f && e.s == 0.0) {
            // -a + b is computed as b - a.
            zorp::subtract(nullptr, e.b, e.a, dst);
        } else {
            zorp::addWeighted(e.a, e.b, dst, e.alpha, e.beta, e.s);
        }
    } else if (hasA || hasB) {
        const Mat& m = hasA ? e.a : e.b;
        const float weight = hasA ? e.alpha : e.beta;
        // A weight of 1 takes this path even when s is 0, which then copies m into dst.
        if (weight == 1.0f) {
            zorp::addScalar(m, dst, e.s);
        } else if (weight == -1.0f) {
            // With a weight of -1 the term is s - m, computed in one pass.
            zorp::subtractFromScalar(m, dst, e.s);
        } else if (e.s == 0.0) {
            zorp::scale(m, dst, weight);
        } else {
            // One term with a weight and a scalar: the two-matrix kernel, which finds the
            // other term absent and leaves dst as it is.
            zorp::addWeighted(e.a, e.b, dst, e.alpha, e.beta, e.s);
        }
    }
}

void MatSumOp::add(const MatSumExpr& e1, const MatSumExpr& e2, MatSumExpr& res) const
{
    // An unfamiliar op on the right takes over the whole operation; one on the left is instead
    // evaluated by reduceSide.
    if (e2.op != this && e2.op != nullptr) {
        e2.op->add(e1, e2, res);
        return;
    }
    const Side s1 = reduceSide(*this, e1);
    const Side s2 = reduceSide(*this, e2);
    // (2a + 1) + (3b + 4) becomes 2a + 3b + 5 without computing an element.
    makeMatSum(res, s1.m, s2.m, s1.weight, s2.weight, s1.s + s2.s);
}

void MatSumOp::subtract(const MatSumExpr& e1, const MatSumExpr& e2, MatSumExpr& res) const
{
    if (e2.op != this && e2.op != nullptr) {
        e2.op->subtract(e1, e2, res);
        return;
    }
    const Side s1 = reduceSide(*this, e1);
    const Side s2 = reduceSide(*this, e2);
    // The minus sign goes into the second weight and scalar: (2a + 5) - (3b + 1) becomes 2a - 3b +
    // 4.
    makeMatSum(res, s1.m, s2.m, s1.weight, -s2.weight, s1.s - s2.s);
}

void MatSumOp::addScalar(const MatSumExpr& e, MatSumExpr& res, double c) const
{
    const double s = e.s + c;
    res = e;
    res.s = s;
}

void MatSumOp::subtractFromScalar(const MatSumExpr& e, MatSumExpr& res, double c) const
{
    // c - (alpha * a + beta * b + s) flips both weights and leaves c - s as scalar: 10 - (2a + 3)
    // becomes -2a + 7. The values are taken before res is overwritten, so res may be e itself.
    const float alpha = -e.alpha;
    const float beta = -e.beta;
    const double s = c - e.s;
    res = e;
    res.alpha = alpha;
    res.beta = beta;
    res.s = s;
}

void MatSumOp::multiply(const MatSumExpr& e, MatSumExpr& res, float f) const
{
    const float alpha = e.alpha * f;
    const float beta = e.beta * f;
    // The factor applies to the scalar as well: (a + b + 3) * 2 becomes 2a + 2b + 6.
    const double s = e.s * static_cast<double>(f);
    res = e;
    res.alpha = alpha;
    res.beta = beta;
    res.s = s;
}

Mat& Mat::operator=(const MatSumExpr& expr)
{
    // This is where a deferred expression is computed. The matrix may be one of its terms, as in a
    // = a + b, because the expression holds its own references; with a null op the matrix stays as
    // it is.
    if (expr.op != nullptr) {
        expr.op->assign(expr, *this);
    }
    return *this;
}

} // namespace zorp
