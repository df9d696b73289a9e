/*
 * Runs the whole optical flow calculation on synthetic image pairs whose true motion is known. One
 * texture function draws both images, the second one shifted, and a helper sets up a flow object,
 * runs it once and returns the status with both flow planes. The tests then check refusals, mean
 * error against the shift, and bit equality between runs with different task pools. The image size
 * is held in two globals that every helper reads, so buffers and descriptors that belong together
 * must be made while the size stays the same.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "nocturnix/nocturnix_status.h"
#include "nocturnix/zimage.h"
#include "nocturnix/zorp_dis.h"
#include "support/log_capture.h"
#include "threading/core_task_pool.h"

namespace {

// Size of the test pair (160 x 96 unless a test sets another with PairSize).
int kW = 160;
int kH = 96;

// Changes the shared size for the lifetime of the object. The destructor goes back to the fixed
// 160 x 96, not to the previous values, so nesting two of these would not restore the outer size.
struct PairSize {
    PairSize(int w, int h) { kW = w, kH = h; }
    ~PairSize() { kW = 160, kH = 96; }
};

// A smooth texture sampled at (x - sx, y - sy).
std::vector<uint8_t> texture(double sx, double sy)
{
    std::vector<uint8_t> px(static_cast<size_t>(kW) * kH);
    for (int y = 0; y < kH; ++y) {
        for (int x = 0; x < kW; ++x) {
            // Subtracting the shift moves the pattern by (+sx, +sy), which is therefore the flow
            // expected from the first image to the second. The formula is continuous, so
            // fractional shifts need no interpolation.
            const double X = x - sx, Y = y - sy;
            // The amplitudes add up to 105, which keeps the value within 23..233. Clamping never
            // cuts the pattern.
            const double v = 128 + 50 * std::sin(0.31 * X + 0.17 * Y) + 35 * std::cos(0.23 * Y - 0.11 * X) +
                             20 * std::sin(0.53 * X * 0.7 - 0.41 * Y);
            px[static_cast<size_t>(y) * kW + x] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
        }
    }
    return px;
}

// elem is the pixel size in bytes and rows are packed. The descriptor only points at data, so the
// caller's vector must outlive it.
ZImage image(void* data, uint32_t format, int elem)
{
    ZImage z{};
    z.dataType = format;
    z.width = kW;
    z.height = kH;
    z.data[0] = data;
    z.stride[0] = kW * elem;
    return z;
}

struct Result {
    int status;
    std::vector<float> u, v;
};

Result run(int preset, CoreTaskPool* a, CoreTaskPool* b, double sx, double sy)
{
    std::vector<uint8_t> i0 = texture(0, 0), i1 = texture(sx, sy);
    // The fill of -9 makes unwritten pixels visible: with a shift of (2, -1) each would add an
    // error of about 13.6 to the sum.
    Result r{0, std::vector<float>(kW * kH, -9.0f), std::vector<float>(kW * kH, -9.0f)};
    zorpDISOpticalFlowImpl flow;
    flow.taskPoolA = a;
    flow.taskPoolB = b;
    // The preset has to come before InitBuffers, because it sets the finest tier and the patch
    // step that determine the buffer sizes.
    EXPECT_EQ(flow.setOpticalFlowPrecision(preset), 0);
    EXPECT_EQ(flow.InitBuffers(kW, kH, false), 0);
    r.status = flow.calc(image(i0.data(), ZIMAGE_FMT_GRAY8, 1), image(i1.data(), ZIMAGE_FMT_GRAY8, 1),
                         image(r.u.data(), ZIMAGE_FMT_F32, 4), image(r.v.data(), ZIMAGE_FMT_F32, 4), 0);
    flow.ReleaseBuffers();
    return r;
}

double averageError(const Result& r, double sx, double sy)
{
    double e = 0;
    int n = 0;
    // Pixels near the edge may have no counterpart in the other image, so an 8 pixel margin is
    // left out of the mean.
    for (int y = 8; y < kH - 8; ++y) {
        for (int x = 8; x < kW - 8; ++x) {
            e += std::hypot(r.u[y * kW + x] - sx, r.v[y * kW + x] - sy);
            ++n;
        }
    }
    return e / n;
}

TEST(FlowDriver, RefusesBadDescriptorsAndMissingBuffers)
{
    std::vector<uint8_t> i0 = texture(0, 0);
    std::vector<float> u(kW * kH), v(kW * kH);
    zorpDISOpticalFlowImpl flow;
    const ZImage g = image(i0.data(), ZIMAGE_FMT_GRAY8, 1);
    {
        testsupport::LogCapture log;
        EXPECT_EQ(flow.calc(g, g, image(u.data(), ZIMAGE_FMT_F32, 4), image(v.data(), ZIMAGE_FMT_F32, 4), 0),
                  NOCTURNIX_ERR_ARGUMENT);
        EXPECT_TRUE(log.messages().empty()); // no buffers yet: no line
    }
    ASSERT_EQ(flow.InitBuffers(kW, kH, false), 0);
    testsupport::LogCapture log;
    EXPECT_EQ(flow.calc(g, g, image(u.data(), ZIMAGE_FMT_GRAY8, 1), image(v.data(), ZIMAGE_FMT_F32, 4), 0),
              NOCTURNIX_ERR_ARGUMENT);
    // The number in the log line differs with the argument refused: 4042 for the first image, 4044
    // for the first flow plane and 4045 for the second.
    EXPECT_TRUE(log.contains(" 4044 ret=3"));
    ZImage narrow = image(u.data(), ZIMAGE_FMT_F32, 4);
    // 160 bytes, where a row of 160 floats needs 640.
    narrow.stride[0] = kW; // does not hold a row of floats
    EXPECT_EQ(flow.calc(g, g, image(u.data(), ZIMAGE_FMT_F32, 4), narrow, 0), NOCTURNIX_ERR_ARGUMENT);
    EXPECT_TRUE(log.contains(" 4045 ret=3"));
    ZImage noPlane = g;
    noPlane.data[0] = nullptr;
    EXPECT_EQ(flow.calc(noPlane, g, image(u.data(), ZIMAGE_FMT_F32, 4), image(v.data(), ZIMAGE_FMT_F32, 4), 0),
              NOCTURNIX_ERR_ARGUMENT);
    EXPECT_TRUE(log.contains(" 4042 ret=3"));
    flow.ReleaseBuffers();
}

TEST(FlowDriver, RecoversShiftsAndPoolAEqualsTheCallingThread)
{
    CoreTaskPool poolA(3, nullptr, 0, "flowTestA", 0, 0, 0);
    CoreTaskPool poolB(4, nullptr, 0, "flowTestB", 0, 0, 0);
    // One whole-pixel shift and one fractional shift, with both signs present.
    for (auto [sx, sy] : {std::pair{2.0, -1.0}, std::pair{1.3, 0.6}}) {
        const Result plain = run(3, nullptr, nullptr, sx, sy);
        ASSERT_EQ(plain.status, 0);
        EXPECT_LT(averageError(plain, sx, sy), 0.3) << sx << "," << sy;
        const Result pooled = run(3, &poolA, nullptr, sx, sy);
        ASSERT_EQ(pooled.status, 0);
        // The bytes are compared, not values within a tolerance: handing work to pool A must not
        // change a single bit.
        EXPECT_EQ(std::memcmp(plain.u.data(), pooled.u.data(), plain.u.size() * 4), 0);
        EXPECT_EQ(std::memcmp(plain.v.data(), pooled.v.data(), plain.v.size() * 4), 0);
        // Stripes of four rows on pool B change where propagation stops, not the accuracy.
        const Result both = run(3, &poolA, &poolB, sx, sy);
        ASSERT_EQ(both.status, 0);
        EXPECT_LT(averageError(both, sx, sy), 0.3);
    }
    const Result fast = run(0, nullptr, nullptr, 2.0, -1.0);
    ASSERT_EQ(fast.status, 0);
    // Preset 0 uses a coarser patch step and no refinement, so its error bound is looser.
    EXPECT_LT(averageError(fast, 2.0, -1.0), 1.0);
}

TEST(FlowDriver, PoolRunsEqualAcrossWorkerCounts)
{
    // At 320 x 200 the finer tiers go to the pools and the coarser run on the calling thread.
    const PairSize size(320, 200);
    CoreTaskPool a1(1, nullptr, 0, "flowTestA1", 0, 0, 0);
    CoreTaskPool a3(3, nullptr, 0, "flowTestA3", 0, 0, 0);
    CoreTaskPool b1(1, nullptr, 0, "flowTestB1", 0, 0, 0);
    CoreTaskPool b5(5, nullptr, 0, "flowTestB5", 0, 0, 0);
    // The status is part of the comparison; otherwise two failed runs that both kept the -9 fill
    // would count as equal.
    auto same = [](const Result& a, const Result& b) {
        return a.status == 0 && b.status == 0 && std::memcmp(a.u.data(), b.u.data(), a.u.size() * 4) == 0 &&
               std::memcmp(a.v.data(), b.v.data(), a.v.size() * 4) == 0;
    };
    for (int preset : {0, 3}) {
        const Result plain = run(preset, nullptr, nullptr, 1.3, 0.6);
        EXPECT_TRUE(same(plain, run(preset, &a3, nullptr, 1.3, 0.6))) << preset;
        EXPECT_TRUE(same(plain, run(preset, &a1, nullptr, 1.3, 0.6))) << preset;
        // Runs with pool B may differ from the plain run, so they are compared with each other.
        // The results must not depend on the worker count of either pool, nor on whether pool A is
        // present.
        const Result both = run(preset, &a3, &b5, 1.3, 0.6);
        EXPECT_TRUE(same(both, run(preset, &a1, &b1, 1.3, 0.6))) << preset;
        EXPECT_TRUE(same(both, run(preset, nullptr, &b5, 1.3, 0.6))) << preset;
        EXPECT_LT(averageError(both, 1.3, 0.6), preset == 3 ? 0.3 : 1.0) << preset;
    }
}

} // namespace
