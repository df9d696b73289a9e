/*
 * Checks calcUV of zorpVariationalRefinementImpl against a second solver written out here on plain
 * float planes. texturePair makes two byte images with a known shift, solve runs the
 * implementation from zero flow, and imageTerms followed by sequentialSolve computes the same flow
 * for comparison. That comparison is exact, so the grouping and order of the float operations in
 * sequentialSolve are part of the test: regrouping a sum can change its last bits. Other tests
 * watch the energy fall, compare runs with a pool or a mask to a plain run, and check that bad
 * planes are refused.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "dis/variational_refinement.h"
#include "nocturnix/nocturnix_status.h"
#include "threading/core_task_pool.h"

namespace {

using zorp::Mat;

// A plain h x w float image for the test's own sequential solver.
struct Plane {
    int h = 0;
    int w = 0;
    std::vector<float> v;
    Plane(int rows, int cols, float fill = 0.0f) : h(rows), w(cols), v(static_cast<size_t>(rows) * cols, fill) {}
    float& operator()(int y, int x) { return v[static_cast<size_t>(y) * w + x]; }
    float operator()(int y, int x) const { return v[static_cast<size_t>(y) * w + x]; }
};

// A difference over two pixels, not halved. At the borders the missing neighbour is replaced by
// the pixel itself: the row 1, 4, 9 gives 3, 8, 5.
Plane hdiff(const Plane& s)
{
    Plane d(s.h, s.w);
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
            d(y, x) = s(y, std::min(x + 1, s.w - 1)) - s(y, std::max(x - 1, 0));
        }
    }
    return d;
}

// Both clamps meet in a one-row image, which therefore gives zero everywhere.
Plane vdiff(const Plane& s)
{
    Plane d(s.h, s.w);
    for (int y = 0; y < s.h; ++y) {
        for (int x = 0; x < s.w; ++x) {
            d(y, x) = s(std::min(y + 1, s.h - 1), x) - s(std::max(y - 1, 0), x);
        }
    }
    return d;
}

struct Terms {
    Plane gx, gy, gt, gxx, gxy, gyy, gxt, gyt;
};

// Image terms at zero flow: the warped second image is the second image itself.
Terms imageTerms(const Mat& I0, const Mat& I1)
{
    const int h = I0.rows;
    const int w = I0.cols;
    Plane avg(h, w), it(h, w);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const float a = I0.at<uint8_t>(y, x);
            const float b = I1.at<uint8_t>(y, x);
            // Spatial gradients come from the mean of both images, the time difference from second
            // minus first: bytes 100 and 104 give 102 and 4.
            avg(y, x) = (b + a) * 0.5f;
            it(y, x) = b - a;
        }
    }
    // The initialisers follow the member order of Terms. gxx, gxy and gyy are only sized here,
    // because they are differences of t.gx and t.gy, which must exist first.
    Terms t{hdiff(avg), vdiff(avg), it, Plane(h, w), Plane(h, w), Plane(h, w), hdiff(it), vdiff(it)};
    t.gxx = hdiff(t.gx);
    t.gxy = vdiff(t.gx);
    t.gyy = vdiff(t.gy);
    return t;
}

// outer and sweeps stand first so that a test can write Settings{0, 5}. configure passes only
// these two on; the float values must equal those the implementation uses by itself, or the exact
// comparison fails.
struct Settings {
    int outer = 5;
    int sweeps = 5;
    float omega = 1.6f, alpha = 20.0f, delta = 5.0f, gamma = 10.0f, zeta = 0.1f, eps = 0.001f;
};

// The solve written out pixel by pixel on whole planes, colour by colour in the solver's order.
void sequentialSolve(const Terms& t, Plane& u, Plane& v, const Settings& s)
{
    const int h = u.h;
    const int w = u.w;
    // The same half stands before all three weights (2.5, 5 and 10 by default), so their balance
    // is kept. p keeps each square root above zero where a residual vanishes.
    const float z = s.zeta * s.zeta, p = s.eps * s.eps, hd = s.delta * 0.5f, hg = s.gamma * 0.5f, ha = s.alpha * 0.5f;
    // The starting flow stays fixed during the solve. du and dv collect the whole increment over
    // all outer iterations, and uout and vout hold the sum.
    const Plane uin = u, vin = v;
    Plane du(h, w), dv(h, w), uout = u, vout = v, W(h, w);
    Plane cuu(h, w), cuv(h, w), cvv(h, w), bu(h, w), bv(h, w);
    // red = 1 visits pixels with even y + x, red = 0 the odd ones. A smaller rows leaves out the
    // bottom rows.
    auto colourPixels = [&](int red, auto&& fn, int rows) {
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < w; ++x) {
                if (((y + x) % 2 == 0) == (red != 0)) {
                    fn(y, x);
                }
            }
        }
    };
    // Each round rebuilds the linear system with weights taken from the increment found so far,
    // then sweeps over it. du and dv are not reset between rounds.
    for (int k = 0; k < s.outer; ++k) {
        for (int red = 1; red >= 0; --red) {
            colourPixels(red, [&](int y, int x) {
                const float ix = t.gx(y, x), iy = t.gy(y, x), it = t.gt(y, x);
                const float nb = (ix * ix + iy * iy) + z;
                const float eb = (it + ix * du(y, x)) + iy * dv(y, x);
                const float wb = hd / std::sqrt((eb * eb) / nb + p) / nb;
                // z on the diagonal keeps cuu and cvv positive even where the image is flat, so
                // the divisions in the sweeps have a nonzero divisor.
                float uu = z + wb * (ix * ix), uv = wb * (ix * iy), vv = z + wb * (iy * iy);
                float ru = -wb * (it * ix), rv = -wb * (it * iy);
                const float ixx = t.gxx(y, x), ixy = t.gxy(y, x), iyy = t.gyy(y, x), ixt = t.gxt(y, x), iyt = t.gyt(y, x);
                const float nx = (ixx * ixx + ixy * ixy) + z, ny = (ixy * ixy + iyy * iyy) + z;
                const float ex = (ixt + ixx * du(y, x)) + ixy * dv(y, x);
                const float ey = (iyt + ixy * du(y, x)) + iyy * dv(y, x);
                const float wg = hg / std::sqrt(((ex * ex) / nx + (ey * ey) / ny) + p);
                uu += wg * ((ixx * ixx) / nx + (ixy * ixy) / ny);
                uv += wg * ((ixx * ixy) / nx + (ixy * iyy) / ny);
                vv += wg * ((ixy * ixy) / nx + (iyy * iyy) / ny);
                ru -= wg * ((ixx * ixt) / nx + (ixy * iyt) / ny);
                rv -= wg * ((ixy * ixt) / nx + (iyy * iyt) / ny);
                // Plain assignment drops the previous round's system, so this loop must finish
                // before the smoothness loops add to it.
                cuu(y, x) = uu, cuv(y, x) = uv, cvv(y, x) = vv, bu(y, x) = ru, bv(y, x) = rv;
            }, h);
        }
        for (int red = 1; red >= 0; --red) {
            colourPixels(red, [&](int y, int x) {
                const int xr = std::min(x + 1, w - 1), yb = std::min(y + 1, h - 1);
                const float a = uout(y, xr) - uout(y, x), b = vout(y, xr) - vout(y, x);
                const float c = uout(yb, x) - uout(y, x), d = vout(yb, x) - vout(y, x);
                // One weight per pixel serves both its right and its lower link. Clamped
                // neighbours make the differences across the right and bottom edges zero.
                const float wt = ha / std::sqrt((((a * a + b * b) + c * c) + d * d) + p);
                W(y, x) = wt;
                if (x + 1 < w) {
                    // What the link adds to this pixel's right-hand side it takes from the
                    // neighbour's. With a zero starting flow both parts are 0.
                    const float gu = wt * (uin(y, x + 1) - uin(y, x)), gv = wt * (vin(y, x + 1) - vin(y, x));
                    cuu(y, x) += wt, cvv(y, x) += wt, bu(y, x) += gu, bv(y, x) += gv;
                    cuu(y, x + 1) += wt, cvv(y, x + 1) += wt, bu(y, x + 1) -= gu, bv(y, x + 1) -= gv;
                }
            }, h);
        }
        // Vertical links get their own pass so that they are added after all horizontal ones;
        // merging the loops would change the rounding. Stopping at h - 1 keeps y + 1 inside the
        // plane, and a one-row image has no such links.
        for (int red = 1; red >= 0; --red) {
            colourPixels(red, [&](int y, int x) {
                const float wt = W(y, x);
                const float gu = wt * (uin(y + 1, x) - uin(y, x)), gv = wt * (vin(y + 1, x) - vin(y, x));
                cuu(y, x) += wt, cvv(y, x) += wt, bu(y, x) += gu, bv(y, x) += gv;
                cuu(y + 1, x) += wt, cvv(y + 1, x) += wt, bu(y + 1, x) -= gu, bv(y + 1, x) -= gv;
            }, h - 1);
        }
        for (int sweep = 0; sweep < s.sweeps; ++sweep) {
            for (int red = 1; red >= 0; --red) {
                colourPixels(red, [&](int y, int x) {
                    // The links to the left and upper neighbours carry the weights of those
                    // neighbours, not of this pixel.
                    const float wl = x > 0 ? W(y, x - 1) : 0.0f, wa = y > 0 ? W(y - 1, x) : 0.0f;
                    auto at = [&](const Plane& q, int yy, int xx) {
                        return (yy < 0 || xx < 0 || yy >= h || xx >= w) ? 0.0f : q(yy, xx);
                    };
                    const float su = ((wl * at(du, y, x - 1) + W(y, x) * at(du, y, x + 1)) + wa * at(du, y - 1, x)) +
                                     W(y, x) * at(du, y + 1, x);
                    const float sv = ((wl * at(dv, y, x - 1) + W(y, x) * at(dv, y, x + 1)) + wa * at(dv, y - 1, x)) +
                                     W(y, x) * at(dv, y + 1, x);
                    // Over-relaxation: with du 0.5 and a solved value of 1.0, omega 1.6 gives 0.5
                    // + 1.6 * 0.5 = 1.3. dv then uses the new du. The four neighbours have the
                    // other colour, so the order within one colour does not matter.
                    du(y, x) = du(y, x) + s.omega * (((su + bu(y, x)) - cuv(y, x) * dv(y, x)) / cuu(y, x) - du(y, x));
                    dv(y, x) = dv(y, x) + s.omega * (((sv + bv(y, x)) - cuv(y, x) * du(y, x)) / cvv(y, x) - dv(y, x));
                }, h);
            }
        }
        // The next round's smoothness weights read this updated total flow.
        for (size_t i = 0; i < uout.v.size(); ++i) {
            uout.v[i] = uin.v[i] + du.v[i];
            vout.v[i] = vin.v[i] + dv.v[i];
        }
    }
    u = uout;
    v = vout;
}

// A smooth texture and the same texture moved by (sx, sy), rounded to bytes.
void texturePair(int h, int w, double sx, double sy, Mat& I0, Mat& I1)
{
    I0.create(h, w, zorp::MAT_8U);
    I1.create(h, w, zorp::MAT_8U);
    auto f = [](double x, double y) {
        // The amplitudes add up to 110, so values stay within 18 and 238 and fit a byte without
        // clamping.
        return 128.0 + 60.0 * std::sin(0.7 * x + 0.3 * y) + 40.0 * std::cos(0.45 * y - 0.2 * x) + 10.0 * std::sin(1.3 * x * 0.5 + 0.9 * y);
    };
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            I0.at<uint8_t>(y, x) = static_cast<uint8_t>(std::lround(f(x, y)));
            I1.at<uint8_t>(y, x) = static_cast<uint8_t>(std::lround(f(x - sx, y - sy)));
        }
    }
}

void configure(zorpVariationalRefinementImpl& ref, const Settings& s)
{
    ref.outerIterations = s.outer;
    ref.sorSweeps = s.sweeps;
    ref.maskEnabled = 0;
}

// The linearised energy of an increment (du, dv) at the zero-flow warp.
double energy(const Terms& t, const Plane& du, const Plane& dv, const Settings& s)
{
    // Uses the full delta, gamma and alpha where the solver takes half of each; the common factor
    // does not move the minimum. The solver's z on the diagonal has no counterpart here.
    const double z = double(s.zeta) * s.zeta, p = double(s.eps) * s.eps;
    double e = 0.0;
    const int h = du.h, w = du.w;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double eb = t.gt(y, x) + t.gx(y, x) * du(y, x) + t.gy(y, x) * dv(y, x);
            const double nb = double(t.gx(y, x)) * t.gx(y, x) + double(t.gy(y, x)) * t.gy(y, x) + z;
            const double ex = t.gxt(y, x) + t.gxx(y, x) * du(y, x) + t.gxy(y, x) * dv(y, x);
            const double ey = t.gyt(y, x) + t.gxy(y, x) * du(y, x) + t.gyy(y, x) * dv(y, x);
            const double nx = double(t.gxx(y, x)) * t.gxx(y, x) + double(t.gxy(y, x)) * t.gxy(y, x) + z;
            const double ny = double(t.gxy(y, x)) * t.gxy(y, x) + double(t.gyy(y, x)) * t.gyy(y, x) + z;
            const int xr = std::min(x + 1, w - 1), yb = std::min(y + 1, h - 1);
            const double a = du(y, xr) - du(y, x), b = dv(y, xr) - dv(y, x), c = du(yb, x) - du(y, x), d = dv(yb, x) - dv(y, x);
            e += s.delta * std::sqrt(eb * eb / nb + p) + s.gamma * std::sqrt(ex * ex / nx + ey * ey / ny + p) +
                 s.alpha * std::sqrt(a * a + b * b + c * c + d * d + p);
        }
    }
    return e;
}

Plane toPlane(const Mat& m)
{
    Plane p(m.rows, m.cols);
    for (int y = 0; y < m.rows; ++y) {
        for (int x = 0; x < m.cols; ++x) {
            p(y, x) = m.at<float>(y, x);
        }
    }
    return p;
}

struct SolveResult {
    Mat u, v;
};

// Builds a new object for each call, so no state passes from one run to the next. The flow planes
// are zeroed to match the zero planes given to sequentialSolve.
SolveResult solve(const Mat& I0, const Mat& I1, const Settings& s, CoreTaskPool* pool, const Mat* mask = nullptr)
{
    zorpVariationalRefinementImpl ref;
    configure(ref, s);
    ref.taskPool = pool;
    if (mask != nullptr) {
        ref.maskEnabled = 1;
        ref.maskPlane = *mask;
    }
    SolveResult r{Mat(I0.rows, I0.cols, zorp::MAT_32F), Mat(I0.rows, I0.cols, zorp::MAT_32F)};
    r.u.setTo(0.0);
    r.v.setTo(0.0);
    // EXPECT and not ASSERT, because a fatal gtest assertion needs a function returning void.
    EXPECT_EQ(ref.calcUV(I0, I1, r.u, r.v), NOCTURNIX_OK);
    return r;
}

// Compares row by row, so padding between rows is left out. Both planes must have the same size.
// Unlike ==, memcmp tells 0.0 from -0.0.
bool sameBytes(const Mat& a, const Mat& b)
{
    for (int y = 0; y < a.rows; ++y) {
        if (std::memcmp(a.ptr<float>(y), b.ptr<float>(y), sizeof(float) * a.cols) != 0) {
            return false;
        }
    }
    return true;
}

TEST(VariationalSolver, EqualsSequentialSolveInRedBlackOrder)
{
    // Odd and even sizes shift the colour pattern at the row ends; 1 x 5 has no vertical links at
    // all.
    for (auto [h, w] : {std::pair{7, 9}, std::pair{6, 10}, std::pair{1, 5}, std::pair{12, 3}}) {
        Mat I0, I1;
        texturePair(h, w, 0.6, -0.3, I0, I1);
        // One round uses only weights computed at zero increment; three rounds also cover the
        // re-weighting.
        for (int outer : {1, 3}) {
            Settings s;
            s.outer = outer;
            const SolveResult run = solve(I0, I1, s, nullptr);
            Plane u(h, w), v(h, w);
            sequentialSolve(imageTerms(I0, I1), u, v, s);
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    ASSERT_EQ(run.u.at<float>(y, x), u(y, x)) << h << "x" << w << " outer " << outer << " at " << y << "," << x;
                    ASSERT_EQ(run.v.at<float>(y, x), v(y, x)) << h << "x" << w << " outer " << outer << " at " << y << "," << x;
                }
            }
        }
    }
}

TEST(VariationalSolver, EnergyFallsAtEveryOuterIteration)
{
    const int h = 24, w = 32;
    Mat I0, I1;
    texturePair(h, w, 0.4, 0.25, I0, I1);
    const Terms t = imageTerms(I0, I1);
    double previous = energy(t, Plane(h, w), Plane(h, w), Settings{});
    std::printf("outer 0: energy %.4f\n", previous);
    // Each count is a new run from zero flow, so run n shows the energy after n rounds.
    for (int outer = 1; outer <= 8; ++outer) {
        Settings s;
        s.outer = outer;
        const SolveResult run = solve(I0, I1, s, nullptr);
        const double e = energy(t, toPlane(run.u), toPlane(run.v), s);
        std::printf("outer %d: energy %.4f\n", outer, e);
        EXPECT_LT(e, previous) << outer;
        previous = e;
    }
}

TEST(VariationalSolver, PoolsMaskAndDegenerateSettings)
{
    const int h = 19, w = 23;
    Mat I0, I1;
    texturePair(h, w, 0.7, 0.2, I0, I1);
    const Settings s;
    const SolveResult plain = solve(I0, I1, s, nullptr);
    for (int threads : {1, 3}) {
        // Byte equality requires that the result does not depend on how the pool divides the work.
        CoreTaskPool pool(threads, nullptr, 0, "solverTest", 0, 0, 0);
        const SolveResult pooled = solve(I0, I1, s, &pool);
        EXPECT_TRUE(sameBytes(plain.u, pooled.u) && sameBytes(plain.v, pooled.v)) << threads;
    }
    Mat mask(h, w, zorp::MAT_8U);
    mask.setTo(255);
    // A mask of 255 everywhere must change nothing, and the all-zero mask below must leave the
    // flow at its starting zero.
    const SolveResult full = solve(I0, I1, s, nullptr, &mask);
    EXPECT_TRUE(sameBytes(plain.u, full.u) && sameBytes(plain.v, full.v));
    mask.setTo(0);
    const SolveResult none = solve(I0, I1, s, nullptr, &mask);
    // No outer rounds, then rounds without sweeps: either way du and dv stay 0 and the starting
    // flow comes back.
    for (Settings d : {Settings{0, 5}, Settings{5, 0}}) {
        const SolveResult r = solve(I0, I1, d, nullptr);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                ASSERT_EQ(r.u.at<float>(y, x), 0.0f);
                ASSERT_EQ(r.v.at<float>(y, x), 0.0f);
                ASSERT_EQ(none.u.at<float>(y, x), 0.0f);
            }
        }
    }
}

TEST(VariationalSolver, RefusesMismatchedAndEmptyPlanes)
{
    zorpVariationalRefinementImpl ref;
    // v is one column wider than the other planes, which alone must cause the first refusal.
    Mat I0(5, 6, zorp::MAT_8U), I1(5, 6, zorp::MAT_8U), u(5, 6, zorp::MAT_32F), v(5, 7, zorp::MAT_32F);
    I0.setTo(1);
    I1.setTo(2);
    u.setTo(3.0);
    EXPECT_EQ(ref.calcUV(I0, I1, u, v), NOCTURNIX_ERR_ARGUMENT);
    EXPECT_EQ(ref.calcUV(Mat(), I1, u, u), NOCTURNIX_ERR_ARGUMENT);
    EXPECT_EQ(ref.calcUV(I0, I1, u, Mat(5, 6, zorp::MAT_8U)), NOCTURNIX_ERR_ARGUMENT);
    // The refused calls must leave the caller's flow as it was.
    EXPECT_EQ(u.at<float>(2, 2), 3.0f);
}

} // namespace
