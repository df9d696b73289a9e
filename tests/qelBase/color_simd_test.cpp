// The vector twins of the colour row kernels against the scalar kernels on every Highway target
// compiled in and supported here: random pixels, every width from 1 to 67 and a few large ones,
// unaligned starts, guard bytes after every output.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "hwy/targets.h"
#include "qelBase/qel_color_base.h"
#include "support/parity.h"

namespace {

std::vector<int> widths()
{
    std::vector<int> w;
    for (int i = 1; i <= 67; ++i) {
        w.push_back(i);
    }
    // 9001 runs past the 4096-pixel runs in which the vector NV21 kernels take a row pair.
    for (int i : {256, 1001, 4000, 9001}) {
        w.push_back(i);
    }
    return w;
}

std::vector<uint8_t> randomBytes(std::mt19937& rng, size_t n)
{
    std::vector<uint8_t> v(n);
    for (auto& x : v) {
        x = static_cast<uint8_t>(rng());
    }
    return v;
}

template <typename Body>
void forEachTarget(Body body)
{
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        SCOPED_TRACE(hwy::TargetName(target));
        body();
    }
    hwy::SetSupportedTargetsForTest(0);
}

void expectSame(const std::vector<uint8_t>& ref, const std::vector<uint8_t>& twin, const std::string& what)
{
    for (size_t i = 0; i < ref.size(); ++i) {
        if (ref[i] != twin[i]) {
            FAIL() << what << ": first difference at byte " << i << ": scalar " << int(ref[i]) << ", vector "
                   << int(twin[i]);
        }
    }
}

} // namespace

TEST(ColorTwins, RgbAndRgbaToNv21MatchTheScalarKernelsOnTheParitySweep)
{
    // Source rows 0 and 1, destination rows: luma 0, luma 1, chroma.
    auto call = [](auto kernel, testsupport::ParityRows<uint8_t>& src, testsupport::ParityRows<uint8_t>& dst,
                   int w) { kernel(src.row(0), src.row(1), dst.row(0), dst.row(1), dst.row(2), w); };
    forEachTarget([&] {
        EXPECT_TRUE((testsupport::rowKernelParity<uint8_t, uint8_t>(
            qelRgb888ToNv21RowPairC, qelRgb888ToNv21RowPairVector, 2, 3, call, 3, 1)));
        EXPECT_TRUE((testsupport::rowKernelParity<uint8_t, uint8_t>(
            qelRgba8888ToNv21RowPairC, qelRgba8888ToNv21RowPairVector, 2, 3, call, 4, 1)));
    });
}

TEST(ColorTwins, Yuv444ToBgrMatchesTheScalarKernelOnTheParitySweep)
{
    // Source rows Y, U, V; one destination row of B, G, R.
    auto call = [](auto kernel, testsupport::ParityRows<uint8_t>& src, testsupport::ParityRows<uint8_t>& dst,
                   int w) { kernel(src.row(0), src.row(1), src.row(2), dst.row(0), w); };
    forEachTarget([&] {
        EXPECT_TRUE((testsupport::rowKernelParity<uint8_t, uint8_t>(qelYuv444ToBgr888RowC, qelYuv444ToBgr888RowVector,
                                                                    3, 1, call, 1, 3)));
    });
}

TEST(ColorTwins, RgbAndRgbaToNv21MatchTheScalarKernels)
{
    std::mt19937 rng(7);
    forEachTarget([&] {
        for (int step : {3, 4}) {
            const auto scalar = step == 3 ? qelRgb888ToNv21RowPairC : qelRgba8888ToNv21RowPairC;
            const auto vector = step == 3 ? qelRgb888ToNv21RowPairVector : qelRgba8888ToNv21RowPairVector;
            for (int w : widths()) {
                const int off = w % 5;
                const size_t row = static_cast<size_t>(w) * step;
                const size_t stride = row + 3; // odd stride between the two rows
                auto src = randomBytes(rng, off + stride + row);
                // Extremes that reach both clamps of the conversion.
                for (size_t i = 0; i < 3 && i < row; ++i) {
                    src[off + i] = 255;
                }
                const uint8_t* s0 = src.data() + off;
                const uint8_t* s1 = s0 + stride;
                const size_t out = static_cast<size_t>(w) + 9;
                std::vector<uint8_t> y0r(out, 7), y1r(out, 7), vur(out, 7);
                std::vector<uint8_t> y0v(y0r), y1v(y1r), vuv(vur);
                scalar(s0, s1, y0r.data() + 1, y1r.data() + 1, vur.data() + 1, w);
                vector(s0, s1, y0v.data() + 1, y1v.data() + 1, vuv.data() + 1, w);
                const std::string what = "step " + std::to_string(step) + " width " + std::to_string(w);
                expectSame(y0r, y0v, what + " luma 0");
                expectSame(y1r, y1v, what + " luma 1");
                expectSame(vur, vuv, what + " chroma");
            }
        }
    });
}

TEST(ColorTwins, Yuv444ToBgrMatchesTheScalarKernel)
{
    std::mt19937 rng(8);
    forEachTarget([&] {
        for (int w : widths()) {
            const int off = w % 3;
            const auto y = randomBytes(rng, off + w), u = randomBytes(rng, off + w), v = randomBytes(rng, off + w);
            std::vector<uint8_t> ref(3 * static_cast<size_t>(w) + 10, 9), vec(ref);
            qelYuv444ToBgr888RowC(y.data() + off, u.data() + off, v.data() + off, ref.data() + 1, w);
            qelYuv444ToBgr888RowVector(y.data() + off, u.data() + off, v.data() + off, vec.data() + 1, w);
            expectSame(ref, vec, "width " + std::to_string(w));
        }
    });
}

// Every combination of sample values at and beside the clamps and the 16-bit limits of the
// products (0, 1, 127, 128, 254, 255 and a few between), so every saturation and rounding edge
// of the three formulas is met; the second row runs the combinations backwards so that the
// 2 x 2 cells mix them.
TEST(ColorTwins, ExtremeSampleCombinationsMatchTheScalarKernels)
{
    const uint8_t levels[] = {0, 1, 2, 31, 63, 64, 127, 128, 129, 191, 224, 253, 254, 255};
    std::vector<uint8_t> a, b, c;
    for (uint8_t p : levels) {
        for (uint8_t q : levels) {
            for (uint8_t r : levels) {
                a.push_back(p);
                b.push_back(q);
                c.push_back(r);
            }
        }
    }
    const int w = static_cast<int>(a.size()); // 2744, even
    std::vector<uint8_t> rgb0, rgb1, rgba0, rgba1;
    for (int x = 0; x < w; ++x) {
        const int back = w - 1 - x;
        rgb0.insert(rgb0.end(), {a[x], b[x], c[x]});
        rgb1.insert(rgb1.end(), {a[back], b[back], c[back]});
        rgba0.insert(rgba0.end(), {a[x], b[x], c[x], 255});
        rgba1.insert(rgba1.end(), {a[back], b[back], c[back], 0});
    }
    forEachTarget([&] {
        for (int step : {3, 4}) {
            const auto scalar = step == 3 ? qelRgb888ToNv21RowPairC : qelRgba8888ToNv21RowPairC;
            const auto vector = step == 3 ? qelRgb888ToNv21RowPairVector : qelRgba8888ToNv21RowPairVector;
            const uint8_t* s0 = step == 3 ? rgb0.data() : rgba0.data();
            const uint8_t* s1 = step == 3 ? rgb1.data() : rgba1.data();
            std::vector<uint8_t> y0r(w), y1r(w), vur(w), y0v(w), y1v(w), vuv(w);
            scalar(s0, s1, y0r.data(), y1r.data(), vur.data(), w);
            vector(s0, s1, y0v.data(), y1v.data(), vuv.data(), w);
            const std::string what = "step " + std::to_string(step);
            expectSame(y0r, y0v, what + " luma 0");
            expectSame(y1r, y1v, what + " luma 1");
            expectSame(vur, vuv, what + " chroma");
        }
        std::vector<uint8_t> ref(3 * static_cast<size_t>(w)), vec(ref.size());
        qelYuv444ToBgr888RowC(a.data(), b.data(), c.data(), ref.data(), w);
        qelYuv444ToBgr888RowVector(a.data(), b.data(), c.data(), vec.data(), w);
        expectSame(ref, vec, "yuv444");
    });
}
