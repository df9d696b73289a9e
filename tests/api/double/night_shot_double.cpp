// Night shots through the exported functions with the sky-segmentation double in place of the
// library (this program links it first, so the shared object's calls reach it): a mask of known
// sky, failures of the library's calls, and an abort from a second thread in the middle of a shot.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "api/api_support.h"
#include "api/night_shot.h"
#include "sky_seg_double.h"

namespace {

using apitest::ApiTest;
using apitest::capture;
using apitest::NightShot;

constexpr int kW = 320;
constexpr int kH = 240;
constexpr int kSkyRows = 96; // the double marks rows 0..95 as sky (0) and the rest not (255)

ShotSpec spec(bool yuv)
{
    ShotSpec s;
    s.width = kW;
    s.height = kH;
    s.yuv = yuv;
    s.bits = yuv ? 16 : 12;
    return s;
}

class DoubleShot : public ApiTest {
protected:
    void SetUp() override
    {
        sky_seg_double_reset();
        pattern_.assign(static_cast<size_t>(kW) * kH, 255);
        std::fill(pattern_.begin(), pattern_.begin() + kW * kSkyRows, 0);
        sky_seg_double_set_pattern(pattern_.data(), kW, kH);
    }
    void TearDown() override
    {
        sky_seg_double_reset();
        ApiTest::TearDown();
    }
    int run(void* h, NightShot& shot)
    {
        int ret = -1;
        const apitest::Captured c = capture([&] { ret = api().process(h, &shot.input, &shot.result); });
        lastOut_ = c.out;
        return ret;
    }
    std::vector<uint8_t> pattern_;
    std::string lastOut_;
};

// Both roads return 0 and change the marked sky; the YUV road keeps the input's chroma.
TEST_P(DoubleShot, TheMarkedSkyChangesAndTheYuvChromaIsKept)
{
    for (const bool yuv : {false, true}) {
        SCOPED_TRACE(yuv ? "yuv" : "raw");
        NightShot shot(spec(yuv));
        void* h = configured(apitest::sampleTuningPath(), kW, kH);
        ASSERT_NE(h, nullptr);
        ASSERT_EQ(run(h, shot), 0);
        int changedSky = 0;
        for (size_t i = 0; i < static_cast<size_t>(kW) * kSkyRows; ++i) {
            changedSky += shot.out.luma[i] != shot.in.luma[i];
        }
        EXPECT_GT(changedSky, kW * kSkyRows / 2);
        if (yuv) {
            EXPECT_EQ(shot.out.chroma, shot.in.chroma);
        }
    }
}

TEST_P(DoubleShot, NoSkyInTheMaskLeavesTheShotUnchanged)
{
    std::vector<uint8_t> ground(16, 255);
    sky_seg_double_set_pattern(ground.data(), 4, 4);
    for (const bool yuv : {false, true}) {
        SCOPED_TRACE(yuv ? "yuv" : "raw");
        NightShot shot(spec(yuv));
        void* h = configured(apitest::sampleTuningPath(), kW, kH);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(run(h, shot), 0) << lastOut_;
        EXPECT_TRUE(shot.outputIsInput());
    }
}

// Every failure of a road leaves the output holding the copy of the input.
TEST_P(DoubleShot, FailuresOfTheRoadsLeaveTheCopyOfTheInput)
{
    struct Case {
        const char* name;
        bool yuv;
        int width;
        int height;
        int expected;
        void (*arrange)();
        const char* tuning; // null: the sample tuning
    };
    const std::string badFormat = [] {
        std::string text = apitest::readText(apitest::sampleTuningPath());
        for (size_t at = text.find("\"inputFormat\": 1"); at != std::string::npos;
             at = text.find("\"inputFormat\": 1", at)) {
            text.replace(at, 16, "\"inputFormat\": 2");
        }
        return apitest::writeText("input_format_2.json", text);
    }();
    const Case cases[] = {
        {"library cannot be opened", false, kW, kH, 2, [] { sky_seg_double_refuse_init(1); }, nullptr},
        {"library cannot be opened (yuv)", true, kW, kH, 2, [] { sky_seg_double_refuse_init(1); }, nullptr},
        {"library close fails", false, kW, kH, 7, [] { sky_seg_double_set_uninit_result(7); }, nullptr},
        {"library close fails (yuv)", true, kW, kH, 7, [] { sky_seg_double_set_uninit_result(7); }, nullptr},
        {"sides not multiples of 4", true, kW + 2, kH + 2, 4, [] {}, nullptr},
        {"unknown raw input format", false, kW, kH, 4, [] {}, badFormat.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sky_seg_double_reset();
        sky_seg_double_set_pattern(pattern_.data(), kW, kH);
        c.arrange();
        ShotSpec s = spec(c.yuv);
        s.width = c.width;
        s.height = c.height;
        NightShot shot(s);
        void* h = configured(c.tuning != nullptr ? c.tuning : apitest::sampleTuningPath(), s.width, s.height);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(run(h, shot), c.expected);
        EXPECT_TRUE(shot.outputIsInput());
    }
}

// A second thread keeps calling Abort from inside the segmentation until the shot returns; its
// first call is made before the segmentation returns, so the stage stops at its next abort test,
// before the denoise writes the shot: 0, and the output is the input.
struct Aborter {
    const apitest::ApiSet* api = nullptr;
    void* handle = nullptr;
    std::atomic<bool> started{false};
    std::atomic<bool> stop{false};
    std::thread thread;
};

void startAborter(void* context)
{
    auto* a = static_cast<Aborter*>(context);
    if (a->thread.joinable()) {
        return;
    }
    a->thread = std::thread([a] {
        do {
            a->api->abort(a->handle);
            a->started.store(true);
        } while (!a->stop.load());
    });
    while (!a->started.load()) {
        std::this_thread::yield();
    }
}

TEST_P(DoubleShot, AnAbortFromASecondThreadDuringTheShotReturnsTheInput)
{
    for (const bool yuv : {false, true}) {
        SCOPED_TRACE(yuv ? "yuv" : "raw");
        NightShot shot(spec(yuv));
        void* h = configured(apitest::sampleTuningPath(), kW, kH);
        ASSERT_NE(h, nullptr);
        Aborter aborter;
        aborter.api = &api();
        aborter.handle = h;
        sky_seg_double_set_hook(startAborter, &aborter);
        const int ret = run(h, shot);
        aborter.stop.store(true);
        if (aborter.thread.joinable()) {
            aborter.thread.join();
        }
        sky_seg_double_set_hook(nullptr, nullptr);
        EXPECT_EQ(ret, 0);
        EXPECT_TRUE(aborter.started.load());
        EXPECT_TRUE(shot.outputIsInput());
        // The next shot clears the flag and runs to the end.
        NightShot next(spec(yuv));
        ASSERT_EQ(run(h, next), 0);
        EXPECT_FALSE(next.outputIsInput());
    }
}

INSTANTIATE_TEST_SUITE_P(BothNames, DoubleShot, ::testing::Values(0, 1), apitest::paramName);

} // namespace
