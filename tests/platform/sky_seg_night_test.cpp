// Our sky segmenter through its four functions: its refusals, its parameter file, and its
// quality on synthetic night shots whose true sky is known.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "paraManager/paramanager.h"
#include "qelBase/qel_image_buffer.h"
#include "skyOptimization/sky_optimization.h"
#include "skySeg/sky_seg_night.h"
#include "synthetic_shot.h"
#include "../../bench/sky_stage_nv21.h"

namespace {

// One NV21 picture, the mask to be filled and the records that sky_seg_night_process takes. The
// records point into the two vectors, so the vectors must keep their size after construction, and
// a copied Frame would still point at the buffers of the one it was copied from.
struct Frame {
    std::vector<uint8_t> nv21;
    std::vector<uint8_t> mask;
    ZImage input{};
    SkySegOutput output{};
    SkySegSettings settings{};

    // The mask starts at 200, which is neither of the values 0 and 255 that the flat-frame test
    // expects, so bytes that a call leaves untouched can be told apart.
    Frame(int w, int h, std::vector<uint8_t> pixels) : nv21(std::move(pixels)), mask(static_cast<size_t>(w) * h, 200)
    {
        // Callers may pass the luma alone: 16 x 12 gives 192 bytes, and the resize appends 96
        // chroma bytes of 128, which is neutral grey. A complete NV21 buffer keeps its contents.
        // This has to come before the data() calls below, because growing the vector can move its
        // storage.
        nv21.resize(static_cast<size_t>(w) * h * 3 / 2, 128);
        input.dataType = ZIMAGE_FMT_NV21;
        input.width = w;
        input.height = h;
        input.data[0] = nv21.data();
        input.data[1] = nv21.data() + static_cast<size_t>(w) * h;
        input.stride[0] = input.stride[1] = w;
        output.mask.dataType = ZIMAGE_FMT_GRAY8;
        output.mask.width = w;
        output.mask.height = h;
        output.mask.data[0] = mask.data();
        output.mask.stride[0] = w;
        settings.threshold = 127.0f;
    }
};

// Owns one segmenter handle for a scope. The handle stays null when init refuses the
// configuration, which the tests read as the refusal, and the destructor then skips uninit.
// Copying an Opened would release the same handle twice.
struct Opened {
    void* handle;
    explicit Opened(const char* path = nullptr)
    {
        const SkySegConfig config{4, 1, path};
        handle = sky_seg_night_init(&config);
    }
    ~Opened()
    {
        if (handle != nullptr) {
            sky_seg_night_uninit(handle);
        }
    }
};

std::string writeFile(const char* name, const char* text)
{
    const std::string path = ::testing::TempDir() + name;
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs(text, f);
    std::fclose(f);
    return path;
}

TEST(SkySegNight, VersionTextIsReadable)
{
    const SkySegVersion v = sky_seg_night_version();
    ASSERT_NE(v.versionText, nullptr);
    EXPECT_GT(std::string(v.versionText).size(), 0u);
}

TEST(SkySegNight, RefusesNullHandleRecordsAndSidesNotMultiplesOfFour)
{
    Opened lib;
    ASSERT_NE(lib.handle, nullptr);
    Frame f(16, 12, std::vector<uint8_t>(16 * 12, 40));
    // Each of these four calls has one null argument and three valid ones, so a refusal can only
    // come from that argument. Only a nonzero result is required here, not a particular code.
    EXPECT_NE(sky_seg_night_process(nullptr, &f.input, &f.settings, &f.output), 0);
    EXPECT_NE(sky_seg_night_process(lib.handle, nullptr, &f.settings, &f.output), 0);
    EXPECT_NE(sky_seg_night_process(lib.handle, &f.input, nullptr, &f.output), 0);
    EXPECT_NE(sky_seg_night_process(lib.handle, &f.input, &f.settings, nullptr), 0);
    EXPECT_EQ(sky_seg_night_uninit(nullptr), SKY_SEG_NIGHT_ERR_HANDLE);
    EXPECT_EQ(sky_seg_night_init(nullptr), nullptr);
    struct Side {
        int w, h;
    };
    // One side is wrong in each case: width 18 leaves 2 over a multiple of four, height 14 does as
    // well, and width 2 is less than a single group of four.
    for (Side s : {Side{18, 12}, Side{16, 14}, Side{2, 12}}) {
        Frame g(s.w, s.h, std::vector<uint8_t>(static_cast<size_t>(s.w) * s.h, 40));
        EXPECT_EQ(sky_seg_night_process(lib.handle, &g.input, &g.settings, &g.output), SKY_SEG_NIGHT_ERR_SIZE)
            << s.w << "x" << s.h;
        EXPECT_EQ(g.mask, std::vector<uint8_t>(g.mask.size(), 200)); // nothing written
    }
    Frame other(16, 12, std::vector<uint8_t>(16 * 12, 40));
    // Both 12 and 8 are multiples of four, so what is refused here is a mask whose height differs
    // from the picture's.
    other.output.mask.height = 8;
    EXPECT_EQ(sky_seg_night_process(lib.handle, &other.input, &other.settings, &other.output), SKY_SEG_NIGHT_ERR_SIZE);
    // The mask height is put back first, so that the wrong format is the only reason left to
    // refuse and the code is the argument error, not the size error.
    other.output.mask.height = 12;
    other.input.dataType = ZIMAGE_FMT_GRAY8;
    EXPECT_EQ(sky_seg_night_process(lib.handle, &other.input, &other.settings, &other.output),
              SKY_SEG_NIGHT_ERR_ARGUMENT);
    // After all the refusals the same handle must still process a valid frame.
    EXPECT_EQ(sky_seg_night_process(lib.handle, &f.input, &f.settings, &f.output), 0);
}

TEST(SkySegNight, ModelPathNamesAParameterFileAndAnUnreadableOneIsRefused)
{
    EXPECT_EQ(Opened("/nonexistent/skyseg_night_v2.model").handle, nullptr);
    // The path text and the Opened are temporaries that live until the end of the whole
    // expression, so init reads a valid string and the handle is compared before the destructor
    // releases it. The three files after this one each hold a single bad line: an unknown name, a
    // value out of range, and a fraction for band_blocks, which accepts 2 here.
    EXPECT_NE(Opened(writeFile("skyseg_ok.params", "# tuned\nsmooth_factor 3.5\nband_blocks 2\n").c_str()).handle,
              nullptr);
    EXPECT_EQ(Opened(writeFile("skyseg_unknown.params", "colour_boost 2\n").c_str()).handle, nullptr);
    EXPECT_EQ(Opened(writeFile("skyseg_range.params", "min_sky_share 4\n").c_str()).handle, nullptr);
    EXPECT_EQ(Opened(writeFile("skyseg_half.params", "band_blocks 1.5\n").c_str()).handle, nullptr);
}

// Sky of a flat frame: dark and smooth everywhere is all sky; the threshold decides "dark".
TEST(SkySegNight, FlatFrameIsSkyWhenDarkEnoughForTheThreshold)
{
    Opened lib;
    Frame f(64, 48, std::vector<uint8_t>(64 * 48, 60));
    ASSERT_EQ(sky_seg_night_process(lib.handle, &f.input, &f.settings, &f.output), 0);
    EXPECT_EQ(f.mask, std::vector<uint8_t>(f.mask.size(), 0));
    // The same frame is run again with its luma of 60 now above the threshold instead of below
    // 127. Every mask byte has to turn from 0 to 255, so a second call that wrote nothing would
    // fail.
    f.settings.threshold = 50.0f;
    ASSERT_EQ(sky_seg_night_process(lib.handle, &f.input, &f.settings, &f.output), 0);
    EXPECT_EQ(f.mask, std::vector<uint8_t>(f.mask.size(), 255));
}

struct ShotCase {
    const char* name;
    bool yuv;
    int bits;
    // In the table of cases 0 goes with rggb, 1 with grbg, 2 with bggr and 3 with gbrg; the YUV
    // cases leave it at 0.
    int bayer;
    int iso;
    int road; // 0 the generator's NV21 rendering; 1 the unprocessed raw road's; 2 the processed one's
};

// Renders the shot to NV21, segments it and returns the intersection over union of found and true
// sky, with the found fraction of the frame in *share. With 1000 true pixels, 990 found and 980 in
// both, the union is 1010 and the result 0.9703, just enough for a limit of 0.97. The checks are
// EXPECT because gtest's ASSERT macros need a function returning void.
double skyIoU(const ShotSpec& spec, const ShotPlanes& shot, void* handle, double* share, int road = 0)
{
    std::vector<uint8_t> nv21 = road == 0 ? syntheticShotToNv21(spec, shot) : stageNv21(spec, shot, road == 1);
    EXPECT_FALSE(nv21.empty()) << "the raw road's steps ran";
    Frame f(spec.width, spec.height, std::move(nv21));
    f.settings.orientation = spec.orientation;
    EXPECT_EQ(sky_seg_night_process(handle, &f.input, &f.settings, &f.output), 0);
    size_t both = 0, either = 0, found = 0;
    for (size_t i = 0; i < f.mask.size(); ++i) {
        // The two masks have opposite senses: low values mean sky in the segmenter's output,
        // nonzero means sky in the generator's truth.
        const bool s = f.mask[i] < 127;
        const bool t = shot.skyMask[i] != 0;
        both += s && t;
        either += s || t;
        found += s;
    }
    *share = static_cast<double>(found) / f.mask.size();
    // No sky in either mask counts as full agreement. If the truth has no sky, one found pixel
    // already makes the result 0, which is why the landscape tests judge by the share.
    return either > 0 ? static_cast<double>(both) / either : 1.0;
}

TEST(SkySegNight, FindsTheTrueSkyOfSyntheticNightShotsInEveryOrientation)
{
    const ShotCase cases[] = {
        {"yuv16 iso800", true, 16, 0, 800, 0},
        {"yuv16 iso6400", true, 16, 0, 6400, 0},
        {"raw12 rggb iso800", false, 12, 0, 800, 0},
        {"raw10 gbrg iso6400", false, 10, 3, 6400, 0},
        {"soft ISP raw12 rggb iso3200", false, 12, 0, 3200, 1},
        {"soft ISP raw10 bggr iso6400", false, 10, 2, 6400, 1},
        {"processed raw12 grbg iso3200", false, 12, 1, 3200, 2},
    };
    Opened lib;
    ASSERT_NE(lib.handle, nullptr);
    for (const ShotCase& c : cases) {
        for (int orientation : {0, 90, 180, 270}) {
            ShotSpec spec;
            spec.yuv = c.yuv;
            spec.bits = c.bits;
            spec.bayer = c.bayer;
            spec.iso = c.iso;
            // The generator gets the orientation here, and skyIoU passes the same value on to the
            // segmenter's settings.
            spec.orientation = orientation;
            const ShotPlanes shot = makeSyntheticShot(spec);
            double share = 0.0;
            EXPECT_GE(skyIoU(spec, shot, lib.handle, &share, c.road), 0.97) << c.name << " orientation " << orientation;
        }
    }
}

// Dark ground under heavy noise: growing the sky one small step at a time once drifted from the
// skyline down through the hills (IoU 0.78 on this shot).
TEST(SkySegNight, NoisyDarkGroundIsNotGrownIntoTheSky)
{
    Opened lib;
    ShotSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.bits = 10;
    spec.bayer = 2;
    spec.iso = 12800;
    double share = 0.0;
    EXPECT_GE(skyIoU(spec, makeSyntheticShot(spec), lib.handle, &share, 1), 0.97);
}

TEST(SkySegNight, LandscapeFillingTheFrameHasAlmostNoSky)
{
    Opened lib;
    // At 320 x 240 the YUV landscape's smoothest texture once passed for the sky's noise.
    for (const auto& [w, h] : {std::pair{640, 480}, std::pair{320, 240}}) {
        for (int road : {-1, 0, 1}) { // -1: YUV; raw through the generator's rendering, the soft ISP
            for (int orientation : {0, 90, 180, 270}) {
                ShotSpec spec;
                spec.width = w;
                spec.height = h;
                spec.yuv = road < 0;
                spec.bits = spec.yuv ? 16 : 12;
                spec.sky = false;
                spec.orientation = orientation;
                double share = 1.0;
                skyIoU(spec, makeSyntheticShot(spec), lib.handle, &share, road < 0 ? 0 : road);
                // The limit allows at most 307 stray pixels at 640 x 480 and 76 at 320 x 240.
                EXPECT_LT(share, 0.001) << w << " x " << h << " road " << road << " orientation " << orientation;
            }
        }
    }
}

// A frame large enough to be classified on a reduced image (1600 x 1200: cells of 2 x 2) still
// follows the skyline per pixel and finds no sky in the landscape alone.
TEST(SkySegNight, ReducedFrameFindsTheSkyAndNoSkyInTheLandscape)
{
    Opened lib;
    for (const bool sky : {true, false}) {
        ShotSpec spec;
        spec.width = 1600;
        spec.height = 1200;
        spec.yuv = true;
        spec.bits = 16;
        spec.sky = sky;
        spec.orientation = 90;
        double share = 0.0;
        const double iou = skyIoU(spec, makeSyntheticShot(spec), lib.handle, &share);
        if (sky) {
            EXPECT_GE(iou, 0.985);
        } else {
            EXPECT_LT(share, 0.001);
        }
    }
}

// Two handles and two separate buffers are used, so the equal masks cannot come from state kept in
// one handle or from a shared output.
TEST(SkySegNight, SameShotGivesSameMask)
{
    ShotSpec spec;
    spec.width = 160;
    spec.height = 120;
    const ShotPlanes shot = makeSyntheticShot(spec);
    Opened a;
    Opened b;
    Frame fa(spec.width, spec.height, syntheticShotToNv21(spec, shot));
    Frame fb(spec.width, spec.height, syntheticShotToNv21(spec, shot));
    ASSERT_EQ(sky_seg_night_process(a.handle, &fa.input, &fa.settings, &fa.output), 0);
    ASSERT_EQ(sky_seg_night_process(b.handle, &fb.input, &fb.settings, &fb.output), 0);
    EXPECT_EQ(fa.mask, fb.mask);
}

} // namespace
