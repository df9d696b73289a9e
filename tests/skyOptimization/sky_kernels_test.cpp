// The Highway twins of the sky stage's row kernels against their scalar references: random
// data, every width from 1 to 67, rows of an odd stride, unaligned starts, and nothing written
// past the row.
#include <gtest/gtest.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "skyOptimization/sky_kernels.h"
#include "support/every_target.h"

namespace {

// Runs a scalar row kernel and its twin on equal copies of random buffers, then compares whole
// buffers, padding included, so that a stray write by one form shows as well as a wrong result.
// forEveryShape supplies widths and starting offsets, and Rows lays out the padded rows. Copies
// must be taken before the kernels run, since several of them work in place. Inversion, soft mask
// and histogram are checked against values worked out in the test itself, because two forms could
// agree on a wrong answer.
constexpr int kRows = 3;

// Rows of `width` elements `stride` elements apart, starting `offset` elements into a buffer
// with a guard after the last row.
template <typename T>
struct Rows {
    std::vector<T> buf;
    int offset, stride;
    Rows(int width, int offset_, std::mt19937& rng, int maxValue) : offset(offset_), stride(width | 1)
    {
        // Width 4 gives 5 and then 7, and width 5 also gives 7. The gap between rows is thus at
        // least two elements, and an odd stride changes the alignment from one row to the next.
        stride += 2; // odd, and longer than the row
        buf.resize(static_cast<size_t>(offset + stride * kRows + 16));
        std::uniform_int_distribution<int> dist(0, maxValue);
        // The gaps and the guard get random values too, so the later whole-buffer comparison
        // covers them.
        for (T& v : buf) {
            // Values are drawn as int because the standard distribution does not take 8-bit types.
            // The cast loses nothing as long as maxValue fits T.
            v = static_cast<T>(dist(rng));
        }
    }
    // The pointer is worked out from this object's own buffer, so a copied Rows never shares
    // storage with its source. y must stay below kRows.
    T* row(int y) { return buf.data() + offset + y * stride; }
};

template <typename Fn>
void forEveryShape(Fn fn)
{
    // The fixed seed makes a failure repeatable. One generator runs through all 268 shapes, so the
    // data of a shape depends on the draws made before it.
    std::mt19937 rng(1234);
    for (int width = 1; width <= 67; ++width) {
        for (int offset = 0; offset < 4; ++offset) {
            // A failed ASSERT inside fn returns from that call only, and the remaining shapes
            // still run.
            fn(width, offset, rng);
        }
    }
}

TEST(SkyKernels, StarTopHatTwinGivesTheReferenceBytes)
{
    forEveryShape([](int width, int offset, std::mt19937& rng) {
        Rows<uint8_t> luma(width, offset, rng, 255), opened(width, offset, rng, 255), skyRow(width, offset, rng, 255);
        // Sky values around the gate, so both sides of 200 occur.
        for (auto& v : skyRow.buf) {
            // The result lies in 195..204: a byte of 255 becomes 195 + 5 = 200, and 6 becomes 201.
            v = static_cast<uint8_t>(195 + v % 10);
        }
        Rows<uint8_t> star0(width, offset, rng, 255), bin0(width, offset, rng, 255);
        Rows<uint8_t> star1 = star0, bin1 = bin0;
        // The outputs are not reset between thresholds, so a later pass starts from what the
        // earlier one left, which the assertions have shown to be equal in both forms.
        for (uint8_t threshold : {uint8_t{0}, uint8_t{20}, uint8_t{200}}) {
            for (int y = 0; y < kRows; ++y) {
                sky::starTopHatRow(luma.row(y), opened.row(y), skyRow.row(y), threshold, star0.row(y), bin0.row(y),
                                   width);
                sky::starTopHatRowVec(luma.row(y), opened.row(y), skyRow.row(y), threshold, star1.row(y),
                                      bin1.row(y), width);
            }
            ASSERT_EQ(star0.buf, star1.buf) << width << " +" << offset;
            ASSERT_EQ(bin0.buf, bin1.buf) << width << " +" << offset;
        }
    });
}

TEST(SkyKernels, StarSoftMaskTwinGivesTheReferenceBytes)
{
    forEveryShape([](int width, int offset, std::mt19937& rng) {
        Rows<uint8_t> star0(width, offset, rng, 255), bin(width, offset, rng, 255);
        Rows<uint8_t> star1 = star0;
        for (int y = 0; y < kRows; ++y) {
            sky::starSoftMaskRow(star0.row(y), bin.row(y), width);
            sky::starSoftMaskRowVec(star1.row(y), bin.row(y), width);
        }
        ASSERT_EQ(star0.buf, star1.buf) << width << " +" << offset;
    });
}

TEST(SkyKernels, InvertTwinGivesTheReferenceBytes)
{
    forEveryShape([](int width, int offset, std::mt19937& rng) {
        Rows<uint8_t> r0(width, offset, rng, 255);
        // r2 keeps the input for the check below, because inversion overwrites r0 and r1.
        Rows<uint8_t> r1 = r0, r2 = r0;
        for (int y = 0; y < kRows; ++y) {
            sky::invertRow(r0.row(y), width);
            sky::invertRowVec(r1.row(y), width);
        }
        ASSERT_EQ(r0.buf, r1.buf) << width << " +" << offset;
        for (int y = 0; y < kRows; ++y) {
            for (int x = 0; x < width; ++x) {
                ASSERT_EQ(r0.row(y)[x], 255 - r2.row(y)[x]);
            }
        }
    });
}

// Both forms are the truncated quotient v * b / 255 for every pair of bytes.
TEST(SkyKernels, SoftMaskIsTheTruncatedQuotientForEveryPair)
{
    std::vector<uint8_t> v(65536), b(65536), expected(65536);
    // The high byte of i is the value and the low byte the factor. For i = 510 the pair is 1 and
    // 254, and 254 / 255 truncates to 0 where rounding would give 1.
    for (int i = 0; i < 65536; ++i) {
        v[i] = static_cast<uint8_t>(i >> 8);
        b[i] = static_cast<uint8_t>(i & 255);
        expected[i] = static_cast<uint8_t>((i >> 8) * (i & 255) / 255);
    }
    std::vector<uint8_t> scalar = v, vec = v;
    sky::starSoftMaskRow(scalar.data(), b.data(), 65536);
    sky::starSoftMaskRowVec(vec.data(), b.data(), 65536);
    EXPECT_EQ(scalar, expected);
    EXPECT_EQ(vec, expected);
}

// The four sub-histograms add up to the plain histogram of the sky pixels.
TEST(SkyKernels, HistogramRowCountsSkyPixelsByLevel)
{
    std::vector<uint32_t> hist4(4 * 65536);
    forEveryShape([&](int width, int offset, std::mt19937& rng) {
        Rows<uint16_t> luma(width, offset, rng, 40); // few levels: runs of one bin
        Rows<uint8_t> mask(width, offset, rng, 255);
        // The kernel adds to its bins across the three rows, so they must be cleared once per
        // shape and not once per row.
        std::fill(hist4.begin(), hist4.end(), 0u);
        std::vector<uint32_t> expected(65536, 0);
        uint32_t expectedCount = 0, count = 0;
        for (int y = 0; y < kRows; ++y) {
            count += sky::skyHistogramRow(luma.row(y), mask.row(y), width, hist4.data());
            for (int x = 0; x < width; ++x) {
                if (mask.row(y)[x] >= 128) {
                    ++expected[luma.row(y)[x]];
                    ++expectedCount;
                }
            }
        }
        ASSERT_EQ(count, expectedCount) << width;
        // Luma goes up to 40, so 64 bins hold every level drawn, and bins 41 to 63 must stay zero.
        for (int b = 0; b < 64; ++b) {
            // Sub-histogram k starts at k * 65536. Only the sum is compared, so a pixel may be
            // counted in any of the four.
            ASSERT_EQ(hist4[b] + hist4[65536 + b] + hist4[2 * 65536 + b] + hist4[3 * 65536 + b], expected[b])
                << width << " bin " << b;
        }
    });
}

TEST(SkyKernels, ToneLookupTwinGivesTheReferenceBytes)
{
    std::mt19937 tableRng(99);
    std::vector<uint16_t> lut(65536);
    std::vector<int32_t> lut32(65536);
    for (int i = 0; i < 65536; ++i) {
        lut[static_cast<size_t>(i)] = static_cast<uint16_t>(tableRng());
        // Copied from the 16-bit entry, not drawn again, so both tables hold the same values.
        lut32[static_cast<size_t>(i)] = lut[static_cast<size_t>(i)];
    }
    forEveryShape([&](int width, int offset, std::mt19937& rng) {
        Rows<uint16_t> src(width, offset, rng, 65535), dst0(width, offset, rng, 65535);
        // This is the first pixel of row 0, which exists at every width.
        src.buf[static_cast<size_t>(offset)] = 65535; // the last entry
        Rows<uint16_t> dst1 = dst0, dst2 = dst0;
        for (int y = 0; y < kRows; ++y) {
            sky::toneLutRow(src.row(y), dst0.row(y), width, lut.data());
            sky::toneLutRowVec(src.row(y), dst1.row(y), width, lut32.data());
            sky::toneLutRowFast(src.row(y), dst2.row(y), width, lut.data());
        }
        ASSERT_EQ(dst0.buf, dst1.buf) << width << " +" << offset;
        ASSERT_EQ(dst0.buf, dst2.buf) << width << " +" << offset;
    });
}

TEST(SkyKernels, RawGainTwinsGiveTheReferenceBytes)
{
    for (int bits : {10, 12, 16}) {
        const int maxValue = (1 << bits) - 1;
        forEveryShape([&](int width, int offset, std::mt19937& rng) {
            Rows<uint16_t> raw0(width, offset, rng, maxValue), a(width, offset, rng, maxValue),
                luma(width, offset, rng, maxValue);
            // Zero lumas and samples below the black level occur.
            luma.buf[static_cast<size_t>(offset)] = 0;
            // An untouched copy of the input, needed because the gain kernels overwrite their raw
            // row.
            const Rows<uint16_t> in = raw0;
            Rows<uint16_t> raw2 = raw0;
            const float m = static_cast<float>(maxValue);
            for (int y = 0; y < kRows; ++y) {
                sky::rawGainRow(raw0.row(y), a.row(y), luma.row(y), width, m);
                sky::rawGainBlackRow(raw2.row(y), a.row(y), luma.row(y), width, 64.0f, 1023.0f, m);
            }
            testsupport::onEveryTarget([&] {
                // Fresh copies are made inside the lambda, so running it again does not apply the
                // gain to samples already scaled.
                Rows<uint16_t> raw1 = in, raw3 = in;
                for (int y = 0; y < kRows; ++y) {
                    sky::rawGainRowVec(raw1.row(y), a.row(y), luma.row(y), width, m);
                    sky::rawGainBlackRowVec(raw3.row(y), a.row(y), luma.row(y), width, 64.0f, 1023.0f, m);
                }
                ASSERT_EQ(raw0.buf, raw1.buf) << bits << " " << width << " +" << offset;
                ASSERT_EQ(raw2.buf, raw3.buf) << bits << " " << width << " +" << offset;
            });
        });
    }
}

TEST(SkyKernels, ShadingSpreadTwinGivesTheReferenceBytes)
{
    forEveryShape([](int width, int offset, std::mt19937& rng) {
        const int cells = width;
        std::uniform_real_distribution<float> dist(1.0f, 3.5f);
        std::vector<float> half(static_cast<size_t>(cells + offset));
        for (float& v : half) {
            v = dist(rng);
        }
        // Output rows of 2 * cells floats at an odd stride; both Bayer columns.
        const int stride = 2 * cells + 3;
        // The buffer ends with the last row, so a twin reaching past the row shows under ASan.
        std::vector<float> out0(static_cast<size_t>(offset + stride * (kRows - 1) + 2 * cells));
        // Starting values are negative while the inputs are positive, so a skipped element cannot
        // pass for a copied input.
        for (float& v : out0) {
            v = -dist(rng);
        }
        // With ex = 1 a row starts one float later but the buffer does not grow. For 4 cells the
        // last row may then reach index 6 from its start, not 7.
        for (int ex = 0; ex < 2; ++ex) {
            std::vector<float> o0 = out0;
            for (int y = 0; y < kRows; ++y) {
                sky::shadingSpreadRow(half.data() + offset, o0.data() + offset + y * stride + ex, cells, 1.25f);
            }
            testsupport::onEveryTarget([&] {
                std::vector<float> o1 = out0;
                for (int y = 0; y < kRows; ++y) {
                    sky::shadingSpreadRowVec(half.data() + offset, o1.data() + offset + y * stride + ex, cells, 1.25f);
                }
                // Comparing bytes is stricter than comparing floats: 0.0 and -0.0 count as
                // different.
                ASSERT_EQ(0, std::memcmp(o0.data(), o1.data(), o0.size() * sizeof(float)))
                    << width << " +" << offset;
            });
        }
    });
}

} // namespace
