// Lazy weighted sums of matrices and the element kernels that evaluate them.
//
// a + b does not compute at once: it yields a MatSumExpr standing for alpha * a + beta * b + s,
// and assigning that to a matrix evaluates it through its operation object, which picks a
// kernel from the shape of the expression. The kernels cover every pair of the seven depths:
// integer results wrap (no saturation), weighted values become integers by rounding half away
// from zero, plain scalars by truncation toward zero. A destination is reused when its rows,
// cols and type already match the result, otherwise re-created; kernels report nothing.
#pragma once

#include "zorpMat/zorpMat.h"

namespace zorp {

class MatSumOp;
extern const MatSumOp matSumOp;

// alpha * a + beta * b + s; an empty matrix is an absent term. The expression holds its own
// headers of the operands, so their elements live as long as it does.
struct MatSumExpr {
    MatSumExpr() = default;
    MatSumExpr(const MatSumExpr&) = default;
    MatSumExpr& operator=(const MatSumExpr&) = default;
    ~MatSumExpr()
    {
        b.release();
        a.release();
    }

    const MatSumOp* op = &matSumOp;
    int flags = 0;
    Mat a;
    Mat b;
    float alpha = 0.0f;
    float beta = 0.0f;
    double s = 0.0;
};

// Evaluates and combines expressions. One instance, matSumOp, exists from load time.
class MatSumOp {
public:
    constexpr MatSumOp() = default;
    virtual ~MatSumOp() = default;
    // Evaluates e into dst; an expression without terms leaves dst unchanged.
    virtual void assign(const MatSumExpr& e, Mat& dst) const;
    // res = e1 + e2, res = e + c, res = e1 - e2, res = c - e, res = e * f. res may be an operand.
    virtual void add(const MatSumExpr& e1, const MatSumExpr& e2, MatSumExpr& res) const;
    virtual void addScalar(const MatSumExpr& e, MatSumExpr& res, double c) const;
    virtual void subtract(const MatSumExpr& e1, const MatSumExpr& e2, MatSumExpr& res) const;
    virtual void subtractFromScalar(const MatSumExpr& e, MatSumExpr& res, double c) const;
    virtual void multiply(const MatSumExpr& e, MatSumExpr& res, float f) const;
};

// res = {matSumOp, 0, a, b, alpha, beta, s}: headers copied, buffers shared.
void makeMatSum(MatSumExpr& res, const Mat& a, const Mat& b, float alpha, float beta, double s);
// a + b as an expression (weights 1, no scalar).
MatSumExpr operator+(const Mat& a, const Mat& b);

// Two-matrix kernels: nothing happens when a is empty or a and b differ in rows, cols or
// channels. The result has a's rows, cols and channels and the larger depth of the two.
void add(const Mat& a, const Mat& b, Mat& dst);
// dst = a - b; dst is re-created from `pool` (null: the guarded heap) when it does not fit.
void subtract(qelMemPool* pool, const Mat& a, const Mat& b, Mat& dst);
// dst = a * alpha + b * beta + s.
void addWeighted(const Mat& a, const Mat& b, Mat& dst, float alpha, float beta, double s);

// Unary kernels: dst takes src's rows, cols and type; an empty src leaves dst unchanged.
void addScalar(const Mat& src, Mat& dst, double s);
void subtractFromScalar(const Mat& src, Mat& dst, double s);
void scale(const Mat& src, Mat& dst, float alpha);

// dst = a + b on rows [rowStart, rowEnd) (clamped to the matrix), saturating, for
// single-channel u8, u16, s16 and f32 matrices of one size and type; anything else is ignored.
// The headers are copies, so parallel tasks may each pass their own on disjoint row bands.
void addRowsSaturate(Mat a, Mat b, Mat dst, int rowStart, int rowEnd);

} // namespace zorp
