/*
 * Sends small frames through the exported process call and checks the return code, the log, the
 * output planes and the worker threads left behind. The tests follow a shot inwards: null
 * arguments are refused first, then the shared thread pool is refreshed, then the input is
 * checked. After that the shot is either copied in bypass mode or goes on to the core mask, the
 * sky stage and the watermark. Since the pool is shared by the handles of the process, several
 * tests count its threads by name, and two run calls on the library from two threads at once.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api_support.h"

namespace {

using apitest::ApiSet;
using apitest::ApiTest;
using apitest::capture;
using apitest::Captured;
using apitest::codeLine;
using apitest::rangeLine;
using apitest::shortLine;
using apitest::Shot;
using apitest::tabLine;
using apitest::threadsNamed;

constexpr const char* kShotThread = "ShotZORPThreadP"; // "ShotZORPThreadPoolMF" cut to 15 characters
constexpr int kW = 16;
constexpr int kH = 8;

class Process : public ApiTest {
protected:
    // The log is captured in any case and handed over only when asked for. The code starts at -1,
    // which no test here expects, so a call that never set it is noticed.
    int run(void* h, Shot& shot, Captured* c = nullptr)
    {
        int ret = -1;
        const Captured got = capture([&] { ret = api().process(h, &shot.input, &shot.result); });
        if (c != nullptr) {
            *c = got;
        }
        return ret;
    }
    std::string bypassTuning(int waterMarkerEn = 1, int debugLevel = 1)
    {
        // Both settings are part of the file name, so variants with different settings do not
        // overwrite each other's tuning file.
        return apitest::tuningVariant("bypass_" + std::to_string(waterMarkerEn) + "_" + std::to_string(debugLevel) +
                                          ".json",
                                      1, waterMarkerEn, debugLevel);
    }
};

TEST_P(Process, ArgumentChecksComeFirstAndTouchNothing)
{
    void* h = configured(bypassTuning(), kW, kH);
    ASSERT_NE(h, nullptr);
    // The loop below takes the absence of pool threads as proof that a call was refused early, so
    // none may be left over from an earlier test.
    ASSERT_EQ(threadsNamed(kShotThread, 0), 0);
    struct Case {
        const char* what;
        // Damages one thing in an otherwise valid shot. The null arguments of the call itself
        // cannot be expressed that way and use the three flags.
        std::function<void(Shot&)> spoil;
        bool nullHandle, nullInput, nullOutput;
        std::string line;
    };
    const Case cases[] = {
        {"null handle", [](Shot&) {}, true, false, false, tabLine("zorp_xxx", zorpLine::kProcessNoHandle)},
        {"null input record", [](Shot&) {}, false, true, false, tabLine("zorp_xxx", zorpLine::kProcessNoInput)},
        {"null output record", [](Shot&) {}, false, false, true, tabLine("zorp_xxx", zorpLine::kProcessNoOutput)},
        {"no frames", [](Shot& s) { s.input.frames = nullptr; }, false, false, false, shortLine("zorp_xxx", zorpLine::kProcessNoFrame)},
        {"no first plane", [](Shot& s) { s.images[0].data[0] = nullptr; }, false, false, false,
         shortLine("zorp_xxx", zorpLine::kProcessNoFrame)},
        {"no output image", [](Shot& s) { s.result.image = nullptr; }, false, false, false,
         shortLine("zorp_xxx", zorpLine::kProcessNoOutputImage)},
        {"no output plane", [](Shot& s) { s.output.image.data[0] = nullptr; }, false, false, false,
         shortLine("zorp_xxx", zorpLine::kProcessNoOutputImage)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        Shot shot(8194, kW, kH);
        k.spoil(shot);
        int ret = -1;
        const Captured c = capture([&] {
            ret = api().process(k.nullHandle ? nullptr : h, k.nullInput ? nullptr : &shot.input,
                                k.nullOutput ? nullptr : &shot.result);
        });
        EXPECT_EQ(ret, 3);
        EXPECT_EQ(c.out, k.line);
        EXPECT_TRUE(shot.outputUntouched());
        // These refusals come before the pool is touched, in contrast to the input checks of the
        // next test, after which its three threads exist.
        EXPECT_EQ(threadsNamed(kShotThread, 0), 0) << "the shared pool was refreshed";
    }
}

TEST_P(Process, CheckInputRulesInTheirOrder)
{
    struct Case {
        const char* what;
        // Used both for the count configured on the handle and for the number of frames in the
        // shot. A case on the count itself then changes only the input record.
        int frames;
        std::function<void(Shot&)> spoil;
        int line; // of nocturnix; 0: a stride or plane rule with the source line
    };
    const Case cases[] = {
        {"frame count 0", 1, [](Shot& s) { s.input.frameCount = 0; }, nocturnixLine::kInputNoFrameCount},
        {"frame count negative", 1, [](Shot& s) { s.input.frameCount = -2; }, nocturnixLine::kInputNoFrameCount},
        {"no metadata", 1, [](Shot& s) { s.input.metadata = nullptr; }, nocturnixLine::kInputIso},
        {"ISO 49", 1, [](Shot& s) { s.metadata.isoValue = 49; }, nocturnixLine::kInputIso},
        {"frame format 22", 1, [](Shot& s) { s.images[0].dataType = 22; s.output.image.dataType = 22; }, nocturnixLine::kInputFormat},
        {"frame format differs from the output", 1, [](Shot& s) { s.output.image.dataType = 24; }, nocturnixLine::kInputFormat},
        {"width 0", 1, [](Shot& s) { s.images[0].width = 0; s.output.image.width = 0; }, nocturnixLine::kInputWidth},
        {"width differs", 1, [](Shot& s) { s.images[0].width = kW - 2; }, nocturnixLine::kInputWidth},
        {"height differs", 1, [](Shot& s) { s.images[0].height = kH - 2; }, nocturnixLine::kInputHeight},
        {"stride differs", 1, [](Shot& s) { s.images[0].stride[0] += 2; }, nocturnixLine::kInputStride},
        {"stride 0", 1, [](Shot& s) { s.images[0].stride[0] = 0; s.output.image.stride[0] = 0; }, nocturnixLine::kInputStride},
        {"second frame's stride differs", 2, [](Shot& s) { s.images[1].stride[0] -= 2; }, nocturnixLine::kInputStride},
        {"second frame without a plane", 2, [](Shot& s) { s.images[1].data[0] = nullptr; }, nocturnixLine::kInputNoData},
        {"output height is not the configured one", 1,
         [](Shot& s) { s.images[0].height = kH - 2; s.output.image.height = kH - 2; }, nocturnixLine::kOutputHeight},
        {"output width is not the configured one", 1,
         [](Shot& s) { s.images[0].width = kW - 2; s.output.image.width = kW - 2; }, nocturnixLine::kOutputWidth},
        {"frame count is not the configured one", 2, [](Shot& s) { s.input.frameCount = 1; }, nocturnixLine::kFrameCountMismatch},
        {"frame count is compared before the frames", 2,
         [](Shot& s) { s.input.frameCount = 1; s.images[0].stride[0] += 2; }, nocturnixLine::kFrameCountMismatch},
        {"no core mask", 1, [](Shot& s) { s.input.threadMask = nullptr; }, nocturnixLine::kThreadMask},
        {"seven characters", 1, [](Shot& s) { s.input.threadMask = "1111111"; }, nocturnixLine::kThreadMask},
        {"nine characters", 1, [](Shot& s) { s.input.threadMask = "111111111"; }, nocturnixLine::kThreadMask},
        // The planes must hold a row of 16-bit samples: the copy reads them through their strides.
        {"first-plane stride below 2 x width", 1,
         [](Shot& s) { s.images[0].stride[0] = kW; s.output.image.stride[0] = kW; }, 0},
        {"no chroma plane", 1, [](Shot& s) { s.images[0].data[1] = nullptr; }, 0},
        {"chroma stride below 2 x width", 1, [](Shot& s) { s.images[0].stride[1] = 2 * kW - 2; }, 0},
        {"no output chroma plane", 1, [](Shot& s) { s.output.image.data[1] = nullptr; }, 0},
        {"output chroma stride below 2 x width", 1, [](Shot& s) { s.output.image.stride[1] = 2 * kW - 2; }, 0},
    };
    // To reach a later rule, a case must satisfy the earlier ones. Height 6 in the frame alone
    // fails the comparison with the output, while height 6 in both passes it and fails against the
    // configured 8. The two-frame cases with a count of 1 show which check wins: the count
    // mismatch is reported even if a stride is wrong too.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        void* h = configured(bypassTuning(), kW, kH, k.frames);
        ASSERT_NE(h, nullptr);
        Shot shot(8194, kW, kH, k.frames);
        k.spoil(shot);
        Captured c;
        EXPECT_EQ(run(h, shot, &c), 3);
        const std::string tail = codeLine("zorp_xxx", zorpLine::kCheckInputFailed, 3);
        // A known line number allows an exact comparison of the whole log. The plane rules are
        // checked by their shape instead.
        if (k.line != 0) {
            EXPECT_EQ(c.out, tabLine("nocturnix", k.line) + tail);
        } else {
            // rfind with position 0 can match only at the start, so this tests for a prefix.
            EXPECT_EQ(c.out.rfind("(NocturnixV2)check_error: file(nocturnix), line(", 0), 0u) << c.out;
            EXPECT_EQ(apitest::countOf(c.out, "\n"), 3) << c.out;
            EXPECT_NE(c.out.find(tail), std::string::npos) << c.out;
        }
        EXPECT_TRUE(shot.outputUntouched());
        EXPECT_EQ(threadsNamed(kShotThread, 3), 3) << "the shared pool is refreshed before checkInput";
    }
}

// A copy of a shot's frame records placed so that the last one ends where an unreadable page
// begins: reading one record past them faults.
class GuardedFrames {
public:
    explicit GuardedFrames(const std::vector<ZImage>& frames)
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t bytes = frames.size() * sizeof(ZImage);
        // Rounds the records up to whole pages and adds one page as guard. Two records of 64 bytes
        // with 4096-byte pages: 128 is rounded up to 4096, plus 4096 gives 8192. The guard starts
        // at 4096 and the records at 3968.
        span_ = (bytes + page_ - 1) / page_ * page_ + page_;
        void* at = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) {
            // base_ and frames_ are still null here, so the destructor unmaps nothing and the test
            // stops at its check of frames().
            return;
        }
        base_ = static_cast<char*>(at);
        char* guard = base_ + span_ - page_;
        // If the guard cannot be set, frames_ stays null but base_ is kept, so the destructor
        // still releases the mapping.
        if (mprotect(guard, page_, PROT_NONE) != 0) {
            return;
        }
        // The end of the records, not their start, has to touch the guard page. As a record is 64
        // bytes long, the start remains aligned for its pointers.
        frames_ = reinterpret_cast<ZImage*>(guard - bytes);
        // Only the records are copied. Their plane pointers still lead to the buffers of the shot,
        // which must therefore outlive this object's use.
        std::memcpy(static_cast<void*>(frames_), frames.data(), bytes);
    }
    ~GuardedFrames()
    {
        if (base_ != nullptr) {
            // The whole span is released, guard page included.
            munmap(base_, span_);
        }
    }
    // A copy would unmap the same pages a second time.
    GuardedFrames(const GuardedFrames&) = delete;
    GuardedFrames& operator=(const GuardedFrames&) = delete;
    ZImage* frames() const { return frames_; }

private:
    size_t page_ = 0;
    size_t span_ = 0;
    char* base_ = nullptr;
    ZImage* frames_ = nullptr;
};

// The frame count is compared with the configured one before any frame is read: a count above
// it never makes the check walk past the caller's array.
TEST_P(Process, AFrameCountAboveTheConfiguredOneIsRefusedBeforeAnyFrameIsRead)
{
    struct Case {
        int configured;
        int frameCount;
        int code;
    };
    const Case cases[] = {
        {1, 1, 0}, // the placement itself leaves a valid shot valid
        {1, 2, 3},
        {1, INT_MAX, 3},
        {2, 2, 0},
        {2, 3, 3},
        {2, INT_MAX, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.frameCount << " frames against " << k.configured << " configured");
        void* h = configured(bypassTuning(/*waterMarkerEn=*/0), kW, kH, k.configured);
        ASSERT_NE(h, nullptr);
        // The shot has exactly as many frames as configured, so a larger count in the input record
        // claims frames that do not exist.
        Shot shot(8194, kW, kH, k.configured);
        GuardedFrames guarded(shot.images);
        ASSERT_NE(guarded.frames(), nullptr);
        // Only the array of records is swapped; the samples and the output remain those of the
        // shot.
        shot.input.frames = guarded.frames();
        shot.input.frameCount = k.frameCount;
        Captured c;
        EXPECT_EQ(run(h, shot, &c), k.code);
        if (k.code == 0) {
            EXPECT_EQ(c.out, "");
            shot.expectOutputIsCopyOfFirstFrame();
        } else {
            // The mismatch line shows which rule refused the shot; a crash on the guard page would
            // mean that the frames were read first.
            EXPECT_EQ(c.out, tabLine("nocturnix", nocturnixLine::kFrameCountMismatch) + codeLine("zorp_xxx", zorpLine::kCheckInputFailed, 3));
            EXPECT_TRUE(shot.outputUntouched());
        }
    }
}

// Two handles shooting at once on two threads: each Process recreates and names the shared pool
// while the other may be running on it. Every output is the copy of its shot's first frame, as
// the same shots give one after another on one thread.
TEST_P(Process, TwoHandlesOnTwoThreadsGiveTheOutputsOfOneThread)
{
    constexpr int kShots = 200;
    struct Handle {
        uint32_t format;
        int w, h;
        void* handle = nullptr;
        std::vector<std::vector<uint16_t>> luma, chroma; // one thread's outputs, shot by shot
        // A plain int is enough: during the parallel part each handle belongs to one thread, and
        // the counts are read after both joins.
        int wrong = 0;
    };
    // The two shots have 128 pixels each but differ in format and shape, 16 x 8 against 32 x 4, so
    // work mixed up between the handles changes an output.
    Handle handles[2] = {{8194, kW, kH, nullptr, {}, {}, 0}, {24, 2 * kW, kH / 2, nullptr, {}, {}, 0}};
    for (Handle& d : handles) {
        d.handle = configured(bypassTuning(/*waterMarkerEn=*/1), d.w, d.h);
        ASSERT_NE(d.handle, nullptr);
    }
    const ApiSet& set = api();
    // Shot i of a handle: the frame's samples come from a seed of its own.
    auto shoot = [&set](Handle& d, int i, bool keep) {
        Shot shot(d.format, d.w, d.h);
        // Gives each shot of both handles a seed of its own: shot 5 gets 13 in format 8194 and 14
        // in format 24. The largest, for shot 199, is 402 and fits 16 bits.
        shot.inputs[0].fill(static_cast<uint16_t>(i * 2 + (d.format == 24 ? 1 : 0) + 3));
        if (set.process(d.handle, &shot.input, &shot.result) != 0) {
            // A failed shot stores no planes, which would shift the index of those after it. The
            // count is therefore checked before the threads start.
            ++d.wrong;
            return;
        }
        // The first round records the planes and compares them with the input; the threaded round
        // compares with the recording by shot number.
        if (keep) {
            d.luma.push_back(shot.output.luma);
            d.chroma.push_back(shot.output.chroma);
            shot.expectOutputIsCopyOfFirstFrame();
        } else if (shot.output.luma != d.luma[static_cast<size_t>(i)] ||
                   shot.output.chroma != d.chroma[static_cast<size_t>(i)]) {
            ++d.wrong;
        }
    };
    // A bypass shot at debug level 1 writes nothing: no capture, so that a sanitizer's report
    // stays in sight.
    for (int i = 0; i < kShots; ++i) {
        for (Handle& d : handles) {
            shoot(d, i, true);
        }
    }
    // The threads index the recorded planes up to kShots - 1, so they may start only when no shot
    // has failed.
    ASSERT_EQ(handles[0].wrong + handles[1].wrong, 0);
    ASSERT_EQ(handles[0].luma.size(), static_cast<size_t>(kShots));
    std::thread a([&] { for (int i = 0; i < kShots; ++i) shoot(handles[0], i, false); });
    std::thread b([&] { for (int i = 0; i < kShots; ++i) shoot(handles[1], i, false); });
    // Both threads use locals of this test by reference and must end before it returns.
    a.join();
    b.join();
    EXPECT_EQ(handles[0].wrong, 0);
    EXPECT_EQ(handles[1].wrong, 0);
}

TEST_P(Process, BypassCopiesTheFirstFrameExactlyWithoutTheWatermark)
{
    // The watermark is switched on in the tuning, yet the copy has to be exact: bypass leaves
    // before the stamp. Two frames are given to show that the first one is copied.
    for (uint32_t format : {8194u, 24u}) {
        SCOPED_TRACE(format);
        void* h = configured(bypassTuning(/*waterMarkerEn=*/1), kW, kH, 2);
        ASSERT_NE(h, nullptr);
        Shot shot(format, kW, kH, 2);
        shot.input.threadMask = "0000000x"; // never parsed in bypass
        Captured c;
        EXPECT_EQ(run(h, shot, &c), 0);
        EXPECT_EQ(c.out, "");
        shot.expectOutputIsCopyOfFirstFrame();
        EXPECT_EQ(shot.output.chroma.empty(), format == 24u);
    }
}

TEST_P(Process, ShotThreadsAreNamedAndTheCallerKeepsItsName)
{
    void* h = configured(bypassTuning(), kW, kH);
    ASSERT_NE(h, nullptr);
    // The kernel writes at most 16 bytes, terminator included.
    char saved[17] = {};
    prctl(PR_GET_NAME, saved, 0, 0, 0);
    // A name of its own for the calling thread shows whether process, in naming its workers, also
    // renames its caller.
    prctl(PR_SET_NAME, "apiCaller", 0, 0, 0);
    Shot shot(8194, kW, kH);
    EXPECT_EQ(run(h, shot), 0);
    char now[17] = {};
    prctl(PR_GET_NAME, now, 0, 0, 0);
    EXPECT_STREQ(now, "apiCaller");
    EXPECT_EQ(threadsNamed(kShotThread, 3), 3);
    // A second shot replaces the workers: still three.
    EXPECT_EQ(run(h, shot), 0);
    EXPECT_EQ(threadsNamed(kShotThread, 3), 3);
    // Destroy of null leaves the shared pool alone; a real Destroy leaves no worker.
    api().destroy(nullptr);
    // The pool outlives the shot and a null destroy, so its threads can still be counted here.
    EXPECT_EQ(threadsNamed(kShotThread, 3), 3);
    api().destroy(h);
    // The handle no longer exists, so the fixture must not go on using it.
    forget(h);
    EXPECT_EQ(threadsNamed(kShotThread, 0), 0);
    // The thread goes on to run other tests and gets its old name back.
    prctl(PR_SET_NAME, saved, 0, 0, 0);
}

TEST_P(Process, ControlBlockLinesFromDebugLevelThreeWithTheDumpLevelReadAgain)
{
    void* h = configured(bypassTuning(/*waterMarkerEn=*/1), kW, kH);
    ASSERT_NE(h, nullptr);
    // The variable is set after the handle was configured. The value 2 printed further down shows
    // that it is read at the shot.
    setenv("vendor_zorp_nocturnix_dump_enable", "2", 1);
    Shot shot(8194, kW, kH);
    // One level below the threshold the same shot logs nothing.
    ASSERT_EQ(api().setDebugLevel(h, 2), 0);
    Captured c;
    EXPECT_EQ(run(h, shot, &c), 0);
    EXPECT_EQ(c.out, "");
    ASSERT_EQ(api().setDebugLevel(h, 3), 0);
    EXPECT_EQ(run(h, shot, &c), 0);
    EXPECT_EQ(c.out,
              "(NocturnixV2)debugLevel 3\n(NocturnixV2)waterMarkerEn 1\n(NocturnixV2)bypassEn 1\n"
              "(NocturnixV2)dumpEn 2\n");
    EXPECT_NE(c.err.find("D/(NocturnixV2): debugLevel 3"), std::string::npos) << c.err;
    // The same handle sees the removal at its next shot and reports 0.
    unsetenv("vendor_zorp_nocturnix_dump_enable");
    EXPECT_EQ(run(h, shot, &c), 0);
    EXPECT_NE(c.out.find("(NocturnixV2)dumpEn 0\n"), std::string::npos) << c.out;
}

TEST_P(Process, CoreMask)
{
    struct Case {
        const char* mask;
        int code;
        std::string line;
    };
    // The wrong character stands once at the end and once at the start of the mask, so the check
    // has to cover both ends. 2 is refused although it is a digit, and a mask that selects no core
    // has a line of its own. With seven characters the shot fails earlier, in the length rule of
    // the input check.
    const Case cases[] = {
        {"00000000", 3, rangeLine("zorp_xxx", zorpLine::kCoreMaskEmpty)},
        {"0000000a", 3, rangeLine("zorp_xxx", zorpLine::kCoreMaskCharacter)},
        {"a1111111", 3, rangeLine("zorp_xxx", zorpLine::kCoreMaskCharacter)},
        {"11111112", 3, rangeLine("zorp_xxx", zorpLine::kCoreMaskCharacter)},
        {"1111111", 3, tabLine("nocturnix", nocturnixLine::kThreadMask) + codeLine("zorp_xxx", zorpLine::kCheckInputFailed, 3)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mask);
        // This needs the normal tuning, since bypass does not parse the mask.
        void* h = configured(apitest::sampleTuningPath(), kW, kH);
        ASSERT_NE(h, nullptr);
        Shot shot(8194, kW, kH);
        shot.input.threadMask = k.mask;
        Captured c;
        EXPECT_EQ(run(h, shot, &c), k.code);
        EXPECT_EQ(c.out, k.line);
        EXPECT_TRUE(shot.outputUntouched());
    }
}

// The sky stage runs on every shot: its timing line closes the run, and a frame in which the
// segmenter finds no sky (a steep ramp) keeps the copy of its input.
TEST_P(Process, AValidShotRunsTheSkyStage)
{
    // One core, four cores and eight cores are accepted alike and lead to the same result.
    for (const char* mask : {"11110000", "00000001", "11111111"}) {
        SCOPED_TRACE(mask);
        void* h = configured(apitest::sampleTuningPath(), kW, kH);
        ASSERT_NE(h, nullptr);
        Shot shot(8194, kW, kH);
        shot.input.threadMask = mask;
        Captured c;
        EXPECT_EQ(run(h, shot, &c), 0) << c.out;
        // A sky share of zero is what lets the copy stand as the final output, checked at the end
        // of the loop.
        EXPECT_NE(c.out.find("(NocturnixV2)SkyAreaRatio: 0.000000\n"), std::string::npos) << c.out;
        EXPECT_NE(c.out.find("(NocturnixV2)--sky optimization"), std::string::npos) << c.out;
        // The image information belongs to debug level three and must not appear here.
        EXPECT_EQ(c.out.find("Image Num"), std::string::npos);
        shot.expectOutputIsCopyOfFirstFrame();
    }
}

TEST_P(Process, TheWatermarkIsStampedIntoTheSkyStageOutput)
{
    // Larger than in the other tests: a 16 x 8 frame has only 128 samples, too few for a stamp
    // that must change more than 100.
    constexpr int w = 256, h = 64;
    void* handle = configured(apitest::tuningVariant("watermark.json", 0, 1), w, h);
    ASSERT_NE(handle, nullptr);
    Shot shot(8194, w, h);
    Captured c;
    ASSERT_EQ(run(handle, shot, &c), 0) << c.out;
    const apitest::Frame& in = shot.inputs[0];
    // Strides are in bytes, so half of one is the row length in samples, padding included. With a
    // width of 16 and a stride of 40 a row has 20 samples, and those at 16 to 19 are padding.
    const size_t rowSamples = static_cast<size_t>(in.image.stride[0] / 2);
    int stamped = 0;
    int chromaChanged = 0;
    for (size_t i = 0; i < shot.output.luma.size(); ++i) {
        // The remainder is the column, so padding is left out of the count. The condition adds 1
        // or 0.
        stamped += i % rowSamples < static_cast<size_t>(w) && shot.output.luma[i] != in.luma[i];
    }
    for (size_t i = 0; i < shot.output.chroma.size(); ++i) {
        chromaChanged += i % rowSamples < static_cast<size_t>(w) && shot.output.chroma[i] != in.chroma[i];
    }
    EXPECT_GT(stamped, 100);
    // The stamp goes into the luma plane only.
    EXPECT_EQ(chromaChanged, 0);
}

TEST_P(Process, ImageInformationFromDebugLevelThree)
{
    void* h = configured(apitest::sampleTuningPath(), kW, kH);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(api().setDebugLevel(h, 3), 0);
    Shot shot(8194, kW, kH);
    shot.input.threadMask = "11110000";
    Captured c;
    EXPECT_EQ(run(h, shot, &c), 0) << c.out;
    // A row of 16 samples takes 32 bytes, so the stride of 40 includes 8 bytes of padding. The
    // block must appear in one piece and in this order, but other output may surround it.
    const std::string expected = "(NocturnixV2)Image Num : 1\n"
                                 "(NocturnixV2)Image Data Type : 8194\n"
                                 "(NocturnixV2)Image Width : 16\n"
                                 "(NocturnixV2)Image Height : 8\n"
                                 "(NocturnixV2)Image Stride[0] : 40\n"
                                 "(NocturnixV2)Image Stride[1] : 40\n"
                                 "(NocturnixV2)Image Stride[2] : 0\n"
                                 "(NocturnixV2)Image Iso : 800\n"
                                 "(NocturnixV2)Image Drc Gain : 2.000000\n"
                                 "(NocturnixV2)Image Multi Thread Mask : 11110000\n"
                                 "(NocturnixV2)height(8), width(16), isoValue(800)\n"
                                 "(NocturnixV2)bitPerPixel(12), bayerFilter(0), packedType(0)\n";
    EXPECT_NE(c.out.find(expected), std::string::npos) << c.out;
    EXPECT_NE(c.out.find("(NocturnixV2)shadingTableWidth(0), shadingTableHeight(0)\n"), std::string::npos);
}

TEST_P(Process, ABayerOrderOutsideZeroToThreeFailsTheShotWithFour)
{
    void* h = configured(apitest::sampleTuningPath(), kW, kH);
    ASSERT_NE(h, nullptr);
    // -1 and 4 are the nearest values outside the accepted 0 to 3. The three shots share one
    // handle, so a failed shot must not block the next one.
    for (int filter : {5, -1, 4}) {
        Shot shot(8194, kW, kH);
        shot.metadata.bayerFilter = filter;
        Captured c;
        EXPECT_EQ(run(h, shot, &c), 4) << filter;
        // The two lines are joined before the search, so the wrapper's line has to follow directly
        // on that of the sky stage.
        EXPECT_NE(c.out.find(codeLine("nocturnix", nocturnixLine::kSkyInitFailed, 4) + codeLine("zorp_xxx", zorpLine::kProcessFailed, 4)), std::string::npos)
            << c.out;
    }
}

TEST_P(Process, AbortBeforeAShotIsLostAndAbortDuringShotsIsSafe)
{
    void* bypass = configured(bypassTuning(0), kW, kH);
    ASSERT_NE(bypass, nullptr);
    // Sent before the shot, this abort must not be remembered: the next shot still has to deliver
    // the complete copy.
    ASSERT_EQ(api().abort(bypass), 0);
    Shot shot(8194, kW, kH);
    EXPECT_EQ(run(bypass, shot), 0);
    shot.expectOutputIsCopyOfFirstFrame();

    // Abort from a second thread while shots run (clean under ThreadSanitizer).
    void* h = configured(apitest::sampleTuningPath(), kW, kH);
    ASSERT_NE(h, nullptr);
    // Both values are shared between the two threads, hence atomic.
    std::atomic<bool> stop{false};
    std::atomic<int> aborts{0};
    std::thread aborter([&] {
        while (!stop.load()) {
            // The handle is used here while the main thread shoots with it, so it must stay alive
            // until the join.
            if (api().abort(h) == 0) {
                aborts.fetch_add(1);
            }
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 10; ++i) {
        Shot s(8194, kW, kH); // no sky in it: the run ends after the ratio or at an abort, with 0
        // The outcome depends on timing, but a finished and an aborted run both return 0. The
        // check is an EXPECT, which lets the loop go on to the join; leaving the test with the
        // thread still running would terminate the program.
        EXPECT_EQ(run(h, s), 0);
        Shot b(8194, kW, kH);
        // The bypass handle is not aborted here; its shots run in turn with those of the other one
        // and use the same shared pool.
        EXPECT_EQ(run(bypass, b), 0);
    }
    stop.store(true);
    aborter.join();
    // Shows that abort was really called and accepted at least once. The count is final only after
    // the join.
    EXPECT_GT(aborts.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(BothNames, Process, ::testing::Values(0, 1), apitest::paramName);

} // namespace
