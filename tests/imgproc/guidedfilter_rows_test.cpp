// The guided filter's Highway twins against their scalar references on every compiled target, and
// the banded, strip-wise filter against its steps run one after the other on whole images.
#include <gtest/gtest.h>

#include <hwy/targets.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "imgproc/qel_boxblurV1.h"
#include "imgproc/qel_guidedfilter.h"
#include "imgproc/qel_resize.h"
#include "qelBase/qel_image_buffer.h"
#include "support/parity.h"
#include "threading/worker_pool.h"
#include "support/every_target.h"

namespace {

using testsupport::onEveryTarget;

// Means as the box means give them: 128 x a mean (u16 up to 32640, u32 up to 8323200) with
// mII >= mI^2 / 128 roughly; random bytes alone would rarely reach the interesting range.
void fillMeans(testsupport::ParityRows<uint32_t>& rows, int w, bool extremes)
{
    // The seed is the width alone, so two calls with the same w write the same means, and a
    // failing width can be run again with identical data.
    std::mt19937 rng(static_cast<uint32_t>(w));
    // The first two rows hold 16-bit means inside 32-bit rows, so each fills only the front half
    // of its row; the callers must cast rows 0 and 1 back to uint16_t in the same way.
    auto* mI = reinterpret_cast<uint16_t*>(rows.row(0));
    auto* mP = reinterpret_cast<uint16_t*>(rows.row(1));
    uint32_t* mII = rows.row(2);
    uint32_t* mIP = rows.row(3);
    std::uniform_int_distribution<int> mean(0, 32640);
    // The signed spread goes straight into mIP, so the covariance takes both signs, but through
    // abs() into mII, because a variance cannot be negative.
    std::uniform_int_distribution<int> spread(-40000, 400000);
    for (int x = 0; x < w; ++x) {
        mI[x] = static_cast<uint16_t>(mean(rng));
        mP[x] = static_cast<uint16_t>(mean(rng));
        // Rounded square brought back to the scale of 128: mI = 32640 gives 1065369600 >> 7 =
        // 8323200, which is 128 x 65025, the largest mean of squares.
        const long long base = (static_cast<long long>(mI[x]) * mI[x] + 64) >> 7;
        const long long cross = (static_cast<long long>(mI[x]) * mP[x] + 64) >> 7;
        mII[x] = static_cast<uint32_t>(std::max(0LL, base + std::abs(spread(rng))));
        mIP[x] = static_cast<uint32_t>(std::max(0LL, cross + spread(rng)));
        // Flat columns sit between ordinary ones. Column 0 gets a covariance of 0 over a variance
        // of 0, column 3 gets 5000 over 0, and columns 1 and 2 keep their random spread.
        if (extremes && x % 3 == 0) {
            mII[x] = static_cast<uint32_t>(base); // flat: var 0 (0/0 and x/0 with eps 0)
            mIP[x] = static_cast<uint32_t>(cross + (x % 2 == 0 ? 0 : 5000));
        }
    }
}

// Parity is by bytes, so the reference fixes the result even where a division by zero decides the
// coefficient; a twin that merely comes close fails.
TEST(GuidedFilterRows, CoefficientTwinGivesTheReferenceBytes)
{
    onEveryTarget([] {
        // The last value is an eps of 0.01 in the units of the means: 255 squared times 128 is
        // 8323200, and a hundredth of that is 83232. stepByStep scales its eps by the same
        // factors.
        for (float eps2 : {0.0f, 1.0f, 0.01f * 65025.0f * 128.0f}) {
            EXPECT_TRUE((testsupport::rowKernelParity<uint32_t, int16_t>(
                qelGuidedCoefficientsRow, qelGuidedCoefficientsRowTwin, 4, 2,
                [&](auto kernel, testsupport::ParityRows<uint32_t>& src, testsupport::ParityRows<int16_t>& dst, int w) {
                    // The flat columns are asked for only with eps 0, since any positive eps2
                    // keeps the denominator away from zero.
                    fillMeans(src, w, eps2 == 0.0f);
                    kernel(reinterpret_cast<const uint16_t*>(src.row(0)), reinterpret_cast<const uint16_t*>(src.row(1)),
                           src.row(2), src.row(3), w, eps2, dst.row(0), dst.row(1));
                })))
                << "eps2 " << eps2;
        }
    });
}

TEST(GuidedFilterRows, CombineUpsampleColumnSumAndStoreTwinsGiveTheReferenceBytes)
{
    onEveryTarget([] {
        EXPECT_TRUE((testsupport::rowKernelParity<int16_t, uint8_t>(
            qelGuidedCombineRow, qelGuidedCombineRowTwin, 3, 1,
            [](auto kernel, testsupport::ParityRows<int16_t>& src, testsupport::ParityRows<uint8_t>& dst, int w) {
                // a over the whole s16 range, b around the 8-bit range so that both clamps occur.
                for (int x = 0; x < w; ++x) {
                    // The remainder keeps the sign of the dividend, so b lands in -399 to 399:
                    // -32768 becomes -368, well below 0, and 399 lies well above 255.
                    src.row(1)[x] = static_cast<int16_t>(src.row(1)[x] % 400);
                }
                // The guide is 8-bit, so the third 16-bit source row is read as bytes and only its
                // first w bytes count.
                kernel(src.row(0), src.row(1), reinterpret_cast<const uint8_t*>(src.row(2)), dst.row(0), w);
            })));
        EXPECT_TRUE((testsupport::rowKernelParity<int16_t, int16_t>(
            qelUpsample4xDownRows, qelUpsample4xDownRowsTwin, 3, 4,
            [](auto kernel, testsupport::ParityRows<int16_t>& src, testsupport::ParityRows<int16_t>& dst, int w) {
                // Three neighbouring low-resolution rows go in and four output rows come out, all
                // w samples wide; the enlargement across is a separate kernel.
                kernel(src.row(0), src.row(1), src.row(2), dst.row(0), dst.row(1), dst.row(2), dst.row(3), w);
            })));
        EXPECT_TRUE((testsupport::rowKernelParity<uint8_t, uint32_t>(
            qelColumnSumsUpdateRow, qelColumnSumsUpdateRowTwin, 2, 1,
            [](auto kernel, testsupport::ParityRows<uint8_t>& src, testsupport::ParityRows<uint32_t>& dst, int w) {
                // The column sums come first in the argument list, ahead of the two sample rows,
                // unlike the kernels above, which take their sources first.
                kernel(dst.row(0), src.row(0), src.row(1), w);
            })));
        EXPECT_TRUE((testsupport::rowKernelParity<uint8_t, uint32_t>(
            qelColumnProductSumsUpdateRow, qelColumnProductSumsUpdateRowTwin, 4, 1,
            [](auto kernel, testsupport::ParityRows<uint8_t>& src, testsupport::ParityRows<uint32_t>& dst, int w) {
                kernel(dst.row(0), src.row(0), src.row(1), src.row(2), src.row(3), w);
            })));
        // Squares: the same rows as both factors, as the filter's guide-times-guide plane passes them.
        EXPECT_TRUE((testsupport::rowKernelParity<uint8_t, uint32_t>(
            qelColumnProductSumsUpdateRow, qelColumnProductSumsUpdateRowTwin, 2, 1,
            [](auto kernel, testsupport::ParityRows<uint8_t>& src, testsupport::ParityRows<uint32_t>& dst, int w) {
                // Rows 0 and 1 are each passed twice in a row, which shows the pairing: the first
                // two sources are multiplied together, and so are the last two.
                kernel(dst.row(0), src.row(0), src.row(0), src.row(1), src.row(1), w);
            })));
        // Samples at the ends of the range only: products of 0 and 65025 on either side.
        EXPECT_TRUE((testsupport::rowKernelParity<uint8_t, uint32_t>(
            qelColumnProductSumsUpdateRow, qelColumnProductSumsUpdateRowTwin, 4, 1,
            [](auto kernel, testsupport::ParityRows<uint8_t>& src, testsupport::ParityRows<uint32_t>& dst, int w) {
                for (int k = 0; k < 4; ++k) {
                    for (int x = 0; x < w; ++x) {
                        // The low bit of the random byte picks the end of the range: 37 becomes
                        // 255 and 36 becomes 0, so neighbouring lanes mix both extremes.
                        src.row(k)[x] = (src.row(k)[x] & 1) != 0 ? 255 : 0;
                    }
                }
                kernel(dst.row(0), src.row(0), src.row(1), src.row(2), src.row(3), w);
            })));
        // Prefix rows whose column sums reach the largest an n-row window holds (255 n for
        // samples, 65025 n for products), for windows of 3, 17 and 181.
        for (int n : {3, 17, 181}) {
            // Fixed-point reciprocal of the window area, rounded down: 466033 for n = 3, 14513 for
            // n = 17 and 128 for n = 181. A full 3 x 3 window of 255 sums to 2295, and 2295 x
            // 466033 stays just under 255 x 2^22.
            const uint32_t d = (1u << 22) / static_cast<uint32_t>(n * n);
            // Writes w + n prefix entries, so that the window starting at column w - 1 still finds
            // its end at w - 1 + n. p[0] keeps whatever the row held, and the running sum may
            // wrap, because only differences count: n steps of at most 65025 x 181 add up to
            // 2130284025, which fits in 32 bits.
            auto prefixOf = [n](testsupport::ParityRows<uint32_t>& src, int w, uint32_t top) {
                std::mt19937 rng(static_cast<uint32_t>(w * 7 + n));
                uint32_t* p = src.row(0);
                for (int k = 1; k < w + n; ++k) {
                    p[k] = p[k - 1] + static_cast<uint32_t>(rng() % (static_cast<uint64_t>(top) + 1));
                }
            };
            // The source rows are 1 + 181 widths long, so even at width 1 they have the 182
            // entries that the largest window needs.
            EXPECT_TRUE((testsupport::rowKernelParity<uint32_t, uint16_t>(
                qelBoxMeanStoreRowU16, qelBoxMeanStoreRowU16Twin, 1, 1,
                [&](auto kernel, testsupport::ParityRows<uint32_t>& src, testsupport::ParityRows<uint16_t>& dst,
                    int w) {
                    prefixOf(src, w, 255u * n);
                    kernel(src.row(0), n, d, dst.row(0), w);
                },
                1 + 181, 1)))
                << "n " << n;
            EXPECT_TRUE((testsupport::rowKernelParity<uint32_t, uint32_t>(
                qelBoxMeanStoreRowU32, qelBoxMeanStoreRowU32Twin, 1, 1,
                [&](auto kernel, testsupport::ParityRows<uint32_t>& src, testsupport::ParityRows<uint32_t>& dst,
                    int w) {
                    prefixOf(src, w, 65025u * n);
                    kernel(src.row(0), n, d, dst.row(0), w);
                },
                1 + 181, 1)))
                << "n " << n;
        }
    });
}

// ---- The whole filter against its steps ----

struct Plane {
    // The plane owns its image and frees it on destruction. Copying is deleted because two copies
    // would free the same buffer.
    ZImage img;
    explicit Plane(int w, int h, uint32_t format) : img(qelCreateImage(w, h, format)) {}
    ~Plane() { qelFreeImage(&img); }
    Plane(const Plane&) = delete;
    template <typename T>
    T* row(int y) const
    {
        // The stride counts bytes, so the offset is added before the cast to T. T must fit the
        // format given at construction: here 9 is read as uint8_t, 22 as int16_t, 23 as uint32_t
        // and 24 as uint16_t.
        return reinterpret_cast<T*>(static_cast<uint8_t*>(img.data[0]) + static_cast<long long>(y) * img.stride[0]);
    }
};

// The fixed path's steps on whole images, one after the other: downscale, the four box means,
// the coefficient rows, the averaging, the upsampling form of the sizes, the combination.
std::vector<uint8_t> stepByStep(const ZImage& guide, const ZImage& src, int radius, int s, float eps)
{
    const int w = guide.width, h = guide.height;
    // The reduced radius is forced to an odd window: 400 x 300 with radius 32 and s = 2 gives rs =
    // 16, n = 17, r = 8 on a 200 x 150 image. The reduced sizes round down, so 161 x 123 becomes
    // 80 x 61.
    const int rs = radius / s, ws = w / s, hs = h / s, n = rs | 1, r = n >> 1;
    Plane lowI(ws, hs, 9), lowP(ws, hs, 9), mI(ws, hs, 24), mP(ws, hs, 24), mII(ws, hs, 23), mIP(ws, hs, 23);
    Plane rawA(ws, hs, 22), rawB(ws, hs, 22), a(ws, hs, 22), b(ws, hs, 22);
    EXPECT_EQ(qelResize(&guide, &lowI.img, QEL_RESIZE_BILINEAR), 0);
    EXPECT_EQ(qelResize(&src, &lowP.img, QEL_RESIZE_BILINEAR), 0);
    EXPECT_EQ(qelBoxMean(&lowI.img, &mI.img, r, 0, hs), 0);
    EXPECT_EQ(qelBoxMean(&lowP.img, &mP.img, r, 0, hs), 0);
    EXPECT_EQ(qelBoxMeanProduct(&lowI.img, &lowI.img, &mII.img, r, 0, hs), 0);
    EXPECT_EQ(qelBoxMeanProduct(&lowI.img, &lowP.img, &mIP.img, r, 0, hs), 0);
    for (int y = 0; y < hs; ++y) {
        // The unaveraged coefficients go to planes of their own, since the box blur below reads
        // neighbouring rows and columns and must not see results already averaged.
        qelGuidedCoefficientsRow(mI.row<uint16_t>(y), mP.row<uint16_t>(y), mII.row<uint32_t>(y), mIP.row<uint32_t>(y),
                                 ws, eps * 65025.0f * 128.0f, rawA.row<int16_t>(y), rawB.row<int16_t>(y));
    }
    EXPECT_EQ(qelBoxBlur(&rawA.img, &a.img, r, 0, hs), 0);
    EXPECT_EQ(qelBoxBlur(&rawB.img, &b.img, r, 0, hs), 0);
    Plane upA(w, h, 22), upB(w, h, 22);
    // Both sizes must divide evenly, not just s match: 250 x 186 comes here, while 161 x 123 with
    // the same s = 2 falls through to the general form.
    if (s == 2 && w % 2 == 0 && h % 2 == 0) {
        EXPECT_EQ(qelResize(&a.img, &upA.img, QEL_RESIZE_BILINEAR), 0);
        EXPECT_EQ(qelResize(&b.img, &upB.img, QEL_RESIZE_BILINEAR), 0);
    } else if (s == 4 && w % 4 == 0 && h % 4 == 0) {
        // Each strip row has two spare samples before its 4 ws results and six after them; for ws
        // = 96 the stride is 392. The kernel gets the pointer past the first two, so the copy
        // below starts there too.
        std::vector<int16_t> strip(4 * (4 * ws + 8)), temp(3 * (4 * ws + 4));
        const int stride = 4 * ws + 8;
        for (int k = 0; k < hs; ++k) {
            for (int p = 0; p < 2; ++p) {
                const Plane& from = p == 0 ? a : b;
                const Plane& to = p == 0 ? upA : upB;
                // The kernel gets the whole plane and the row number k rather than three row
                // pointers, so it can reach the neighbours of k itself. Its stride counts samples,
                // hence the byte stride over 2.
                qelUpsample4xRow(from.row<int16_t>(0), ws, hs, from.img.stride[0] / 2, k, strip.data() + 2, stride,
                                 temp.data());
                for (int i = 0; i < 4; ++i) {
                    std::memcpy(to.row<int16_t>(4 * k + i), strip.data() + 2 + i * stride, 2 * w);
                }
            }
        }
    } else {
        const int16_t* from[2] = {a.row<int16_t>(0), b.row<int16_t>(0)};
        int16_t* to[2] = {upA.row<int16_t>(0), upB.row<int16_t>(0)};
        // Both planes go through one call, with strides again in samples rather than bytes.
        EXPECT_EQ(qelResizeBilinearPlanesS16(from, 2, to, ws, hs, a.img.stride[0] / 2, w, h, upA.img.stride[0] / 2), 0);
    }
    std::vector<uint8_t> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        qelGuidedCombineRow(upA.row<int16_t>(y), upB.row<int16_t>(y),
                            static_cast<const uint8_t*>(guide.data[0]) + static_cast<long long>(y) * guide.stride[0],
                            out.data() + static_cast<size_t>(y) * w, w);
    }
    return out;
}

TEST(GuidedFilterRows, BandedFilterGivesTheBytesOfItsStepsOnAnyWorkerCount)
{
    // The sizes choose the route: the first two rows take the 2x form, the fourth the 4x kernel,
    // and the other two the general one because their sizes do not divide by s.
    struct Case {
        int w, h, radius, s;
        float eps;
    } cases[] = {
        {400, 300, 32, 2, 0.01f}, // 2x strips, several bands
        {250, 186, 16, 2, 0.0f},  // 2x, a last strip of 10 rows, eps 0
        {161, 123, 12, 2, 0.01f}, // general form
        {384, 256, 24, 4, 0.02f}, // 4x kernel
        {183, 141, 15, 3, 0.01f}, // s = 3, general form
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " radius " << c.radius << " s " << c.s);
        Plane guide(c.w, c.h, 9), src(c.w, c.h, 9);
        std::mt19937 rng(static_cast<uint32_t>(c.w));
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                // The border is a wave of up to 8 rows around mid-height, so it crosses rows and
                // columns at changing places. The guide is 140 to 179 above it and 30 to 69 below;
                // the mask is 255 above and 0 below, with about one stray 255 in 50.
                const bool sky = y < c.h / 2 + static_cast<int>(8 * std::sin(x / 9.0));
                guide.row<uint8_t>(y)[x] = static_cast<uint8_t>((sky ? 140 : 30) + rng() % 40);
                src.row<uint8_t>(y)[x] = static_cast<uint8_t>(sky ? 255 : (rng() % 50 == 0 ? 255 : 0));
            }
        }
        const std::vector<uint8_t> want = stepByStep(guide.img, src.img, c.radius, c.s, c.eps);
        // The expected bytes are computed once per case, so all three worker counts are held to
        // the same result and a seam between bands shows as a difference.
        for (size_t workers : {1, 4, 3}) {
            recreateWorkerPool(sharedWorkerPool(), workers);
            Plane dst(c.w, c.h, 9);
            ASSERT_EQ(qelGuidedFilter(&guide.img, &src.img, &dst.img, c.radius, c.s, 0, c.eps), 0);
            std::vector<uint8_t> got(static_cast<size_t>(c.w) * c.h);
            for (int y = 0; y < c.h; ++y) {
                // Only the visible pixels are gathered, as the stride may be wider than the row.
                std::memcpy(got.data() + static_cast<size_t>(y) * c.w, dst.row<uint8_t>(y), c.w);
            }
            EXPECT_EQ(got, want) << workers << " workers";
        }
        // Back to one worker, so the next case computes its expected bytes with a single worker.
        recreateWorkerPool(sharedWorkerPool(), 1);
    }
}

} // namespace
