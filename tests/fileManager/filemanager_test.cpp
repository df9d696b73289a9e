/*
 * Tests the image dumps of CFileManager, where a kind from 0 to 13 selects how an image becomes a
 * file, together with the Bayer colouring in CRawIO and the flow colour maps. Most tests go
 * through the fixture's dump helper into a folder that does not exist beforehand, so its presence
 * shows whether a dump got as far as writing. Results are checked by reading the files back and by
 * capturing standard output and the log. Expected log texts contain source line numbers, taken
 * from fileManagerLine and rawioLine, which must keep in step with the code that logs them.
 */
#include "fileManager/filemanager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fileManager/rawio.h"
#include "support/dump_test_util.h"
#include "support/log_capture.h"

using dumptest::Bgr;
using dumptest::Bmp;
using dumptest::TempDir;
using dumptest::TestImage;

namespace {

// The text ends at the bracket; callers append the tab where the logged line has one.
std::string checkLine(int line)
{
    return "check_error: file(filemanager), line(" + std::to_string(line) + ")";
}

// The code is written in hexadecimal, so result 18 is expected in the log as 12.
std::string codeLine(int line, int code)
{
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%x", static_cast<unsigned>(code));
    return "check_error: file(filemanager), line(" + std::to_string(line) + "), errorcode(" + hex + ")\n";
}

class FileManagerTest : public testing::Test {
protected:
    // The dump folder: a sub-folder of the temporary folder, created by the dump itself.
    std::string folder() const { return tmp_ / "dump"; }
    std::string file(const std::string& name) const { return folder() + "/" + name; }
    // Passes the fixture's metadata each time; a test that needs null metadata or another folder
    // calls manager_.dump itself.
    int dump(const ZImage* image, int kind, const std::string& name, int dumpEn = 1)
    {
        return manager_.dump(image, &meta_, dumpEn, kind, folder().c_str(), name.c_str());
    }
    Bgr gray(int v) { return Bgr{v, v, v}; }

    TempDir tmp_;
    CFileManager manager_;
    // Starts zeroed, so a test whose result depends on the bit depth or the filter sets it first.
    FrameMetadata meta_{};
};

TEST_F(FileManagerTest, DumpLevelZeroCreatesNothing)
{
    TestImage img = dumptest::twoPlane(18, 4, 4, 1);
    // Covers the whole table of kinds, and a negative level must count as off just like 0.
    for (int kind = 0; kind <= 13; ++kind) {
        EXPECT_EQ(0, dump(&img.image, kind, "k", 0)) << kind;
        EXPECT_EQ(0, dump(&img.image, kind, "k", -1)) << kind;
    }
    EXPECT_FALSE(dumptest::exists(folder()));
}

TEST_F(FileManagerTest, KindOutsideTheTable)
{
    TestImage img = dumptest::onePlane(9, 2, 2, 1);
    // The values just past either end of the table. An unknown kind prints a message but is not
    // reported as an error.
    for (int kind : {14, -1}) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, dump(&img.image, kind, "k"));
        EXPECT_EQ("please add new case for dumping\n", testing::internal::GetCapturedStdout());
    }
    EXPECT_FALSE(dumptest::exists(folder()));
}

TEST_F(FileManagerTest, MissingImageIsLoggedWithTheKindsLines)
{
    struct Case {
        int kind;
        std::string writerLine; // empty: the writer's own line is not fixed
    };
    const Case cases[] = {
        {kDumpYuvPlanes, checkLine(fileManagerLine::kYuvPlanesNoImage)},
        {kDumpLuma, checkLine(fileManagerLine::kLumaNoImage)},
        {kDumpChroma, checkLine(fileManagerLine::kChromaNoImage)},
        {kDumpPlaneLowBits, checkLine(fileManagerLine::kPlaneNoImage)},
        {kDumpShifted, ""},
        {kDumpNormalized, checkLine(fileManagerLine::kNormalizedNoImage)},
        {kDumpRawPlane, checkLine(fileManagerLine::kRawPlaneNoImage)},
        {kDumpAny, checkLine(fileManagerLine::kAnyNoImage)},
        {kDumpYuvFile, checkLine(fileManagerLine::kYuvFileNoLuma) + "\t"},
        {kDumpRawFile, ""},
        {kDumpHighBits, checkLine(fileManagerLine::kHighBitsNoImage)},
        {kDumpRawBayer, "check_error: file(rawio), line(" + std::to_string(rawioLine::kNoImage) + ")"},
        {kDumpFlowPlanes, checkLine(fileManagerLine::kFlowNoImage)},
        {kDumpFlowPairs, checkLine(fileManagerLine::kFlowNoImage)},
    };
    // Has a format and a size but a null first plane, and must be refused in the same way as a
    // null image.
    ZImage noPlane{};
    noPlane.dataType = 24;
    noPlane.width = 4;
    noPlane.height = 4;
    for (const Case& c : cases) {
        const int dispatcherLine = fileManagerLine::kDispatch[c.kind]; // 0: the result is not examined
        for (const ZImage* image : {static_cast<const ZImage*>(nullptr), static_cast<const ZImage*>(&noPlane)}) {
            testsupport::LogCapture logs;
            // A kind whose result the dispatcher does not examine returns 0 even though its writer
            // failed; the others pass the writer's 3 on.
            EXPECT_EQ(dispatcherLine != 0 ? 3 : 0, dump(image, c.kind, "k")) << c.kind;
            if (!c.writerLine.empty()) {
                EXPECT_EQ(1, logs.count(c.writerLine)) << c.kind;
            }
            if (dispatcherLine != 0) {
                EXPECT_EQ(1, logs.count(codeLine(dispatcherLine, 3))) << c.kind;
            }
        }
    }
    // The refusals must come before the folder is created.
    EXPECT_FALSE(dumptest::exists(folder()));
}

TEST_F(FileManagerTest, FolderIsCreatedWithTheFileName)
{
    TestImage img = dumptest::onePlane(9, 2, 2, 1);
    // A successful dump prints the full path of its file to standard output, which is captured
    // here.
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, dump(&img.image, kDumpAny, "any"));
    EXPECT_EQ(file("any.bmp") + "\n", testing::internal::GetCapturedStdout());
    struct stat st;
    ASSERT_EQ(0, stat(folder().c_str(), &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_TRUE(Bmp(file("any.bmp")).valid());
}

TEST_F(FileManagerTest, FolderThatCannotBeCreated)
{
    // Only one level is created: a folder below a missing one fails at the file.
    TestImage img = dumptest::onePlane(9, 2, 2, 1);
    const std::string deep = tmp_ / "a/b";
    testsupport::LogCapture logs;
    EXPECT_EQ(0, manager_.dump(&img.image, &meta_, 1, kDumpAny, deep.c_str(), "x"));
    EXPECT_FALSE(dumptest::exists(tmp_ / "a"));
    EXPECT_TRUE(logs.contains(deep + "/x.bmp"));
    logs.clear();
    // The same missing folder gives 0 for kDumpAny, which only logs the path, but 18 for the raw
    // plane, which reports that the file could not be opened.
    EXPECT_EQ(18, manager_.dump(&img.image, &meta_, 1, kDumpRawPlane, deep.c_str(), "x"));
    EXPECT_EQ(1, logs.count(codeLine(fileManagerLine::kDispatch[kDumpRawPlane], 18)));
}

TEST_F(FileManagerTest, PathThatWouldBeCutIsSkipped)
{
    TestImage img = dumptest::onePlane(9, 2, 2, 1);
    testsupport::LogCapture logs;
    // "<folder>/<name>.bmp" of 256 characters.
    const std::string name(256 - folder().size() - 1 - 4, 'n');
    // A path of 256 characters is refused instead of shortened, and before the folder is made. 255
    // characters pass, which with the terminator makes 256 bytes.
    EXPECT_EQ(3, dump(&img.image, 7, name));
    EXPECT_EQ(1, logs.count(codeLine(fileManagerLine::kDispatch[kDumpAny], 3)));
    EXPECT_FALSE(dumptest::exists(folder()));
    // This kind adds no ending: leaving out the 4 characters of ".bmp" and adding "xyz" gives 256
    // - 4 + 3 = 255.
    EXPECT_EQ(0, dump(&img.image, 6, name + "xyz")); // no ending: 255 characters
    EXPECT_TRUE(dumptest::exists(file(name + "xyz")));
}

TEST_F(FileManagerTest, YuvFileOfKind8)
{
    // 4000 x 3000 NV21: the luma plane and half of it again.
    TestImage nv21 = dumptest::twoPlane(18, 4000, 3000, 1);
    // Marks the first and last byte of each plane, so that lost ends or swapped planes show up.
    // The file holds 12,000,000 luma bytes and 6,000,000 chroma bytes.
    nv21.bytes.front() = 1;
    nv21.bytes[4000 * 3000 - 1] = 2;
    nv21.bytes[4000 * 3000] = 3;
    nv21.bytes.back() = 4;
    testsupport::LogCapture logs;
    // The folder is never created by this kind.
    EXPECT_EQ(18, dump(&nv21.image, kDumpYuvFile, "big"));
    EXPECT_EQ(1, logs.count(checkLine(fileManagerLine::kYuvFileOpen) + "\t"));
    EXPECT_EQ(1, logs.count(codeLine(fileManagerLine::kDispatch[kDumpYuvFile], 18)));
    // The test has to make the folder itself before this kind can succeed.
    ASSERT_EQ(0, mkdir(folder().c_str(), 0777));
    EXPECT_EQ(0, dump(&nv21.image, kDumpYuvFile, "big"));
    const auto bytes = dumptest::readFile(file("big.yuv"));
    ASSERT_EQ(18000000u, bytes.size());
    EXPECT_EQ(nv21.bytes, bytes);

    TestImage gray = dumptest::onePlane(9, 4, 4, 1);
    logs.clear();
    // A single-plane image has no chroma to append and is refused with 3.
    EXPECT_EQ(3, dump(&gray.image, kDumpYuvFile, "gray"));
    EXPECT_EQ(1, logs.count(checkLine(fileManagerLine::kYuvFileNoChroma) + "\t"));
}

TEST_F(FileManagerTest, RawPlaneFiles)
{
    // Kinds 6 and 9 write the first plane as stored, padding included.
    TestImage img = TestImage(24, 3, 2, {10}, {2});
    // Each row has 10 bytes, of which three 2-byte samples use 6. Numbering all 20 bytes makes
    // missing padding visible.
    for (size_t i = 0; i < img.bytes.size(); ++i) {
        img.bytes[i] = static_cast<uint8_t>(i + 1);
    }
    // The two kinds differ in the file name: kind 6 uses it as given, kind 9 adds ".raw".
    EXPECT_EQ(0, dump(&img.image, kDumpRawPlane, "plane"));
    EXPECT_EQ(0, dump(&img.image, kDumpRawFile, "raw"));
    EXPECT_EQ(img.bytes, dumptest::readFile(file("plane")));
    EXPECT_EQ(img.bytes, dumptest::readFile(file("raw.raw")));
}

TEST_F(FileManagerTest, LumaOfKind1)
{
    // Format 10's luma is shown as u16 (normalised), any other format's as 8-bit gray.
    TestImage yuv16 = dumptest::twoPlane(10, 4, 2, 2);
    // The range is 1000 to 3000, so 2000 becomes 1000 * 255 / 2000 = 127.5, cut to 127.
    const uint16_t luma[8] = {1000, 2000, 3000, 1000, 1000, 1000, 1000, 1000};
    std::memcpy(yuv16.bytes.data(), luma, sizeof(luma));
    EXPECT_EQ(0, dump(&yuv16.image, kDumpLuma, "y16"));
    const Bmp bmp16(file("y16.bmp"));
    ASSERT_TRUE(bmp16.valid());
    EXPECT_EQ(gray(0), bmp16.at(0, 0));
    EXPECT_EQ(gray(127), bmp16.at(1, 0));
    EXPECT_EQ(gray(255), bmp16.at(2, 0));

    TestImage nv21 = dumptest::twoPlane(18, 4, 2, 1);
    nv21.fill<uint8_t>(0, 2, 4, 33);
    EXPECT_EQ(0, dump(&nv21.image, kDumpLuma, "y8"));
    EXPECT_TRUE(Bmp(file("y8.bmp")).flat(gray(33)));
}

TEST_F(FileManagerTest, ChromaFilesOfKind2)
{
    TestImage nv12 = dumptest::twoPlane(17, 8, 4, 1);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 8; x += 2) {
            // In format 17 the first byte of each pair belongs to the u file and the second to the
            // v file.
            nv12.row<uint8_t>(1, y)[x] = 50;
            nv12.row<uint8_t>(1, y)[x + 1] = 90;
        }
    }
    // One dump writes two files, with "u" and "v" added to the name, each half as wide and half as
    // high as the image.
    EXPECT_EQ(0, dump(&nv12.image, kDumpChroma, "c"));
    const Bmp u(file("cu.bmp"));
    const Bmp v(file("cv.bmp"));
    ASSERT_TRUE(u.valid());
    ASSERT_TRUE(v.valid());
    EXPECT_EQ(4, u.width);
    EXPECT_EQ(2, u.height);
    EXPECT_TRUE(u.flat(gray(50)));
    EXPECT_TRUE(v.flat(gray(90)));

    testsupport::LogCapture logs;
    TestImage noChroma = dumptest::twoPlane(18, 8, 4, 1);
    noChroma.image.data[1] = nullptr;
    EXPECT_EQ(3, dump(&noChroma.image, kDumpChroma, "n"));
    EXPECT_EQ(1, logs.count(checkLine(fileManagerLine::kChromaNoImage)));

    TestImage f = dumptest::onePlane(25, 4, 4, 4);
    // A format without chroma only prints a message: the result is 0 and no file appears. A null
    // chroma plane in a format that has one gives 3 instead.
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, dump(&f.image, kDumpChroma, "f"));
    EXPECT_EQ("please add new case to support dump\n", testing::internal::GetCapturedStdout());
    EXPECT_FALSE(dumptest::exists(file("fu.bmp")));
}

TEST_F(FileManagerTest, LowBytesOfKind3)
{
    TestImage f = dumptest::onePlane(25, 4, 2, 4);
    // Each value is cut to an integer and its low byte kept: 300.7 becomes 300 and then 300 - 256
    // = 44, and -1.5 becomes -1, whose low byte is 255.
    const float values[8] = {300.7f, -1.5f, 0.9f, 255.0f, 256.0f, -256.0f, 1e20f, 7.0f};
    const int expected[8] = {44, 255, 0, 255, 0, 0, 255, 7}; // 1e20 saturates to the int maximum
    std::memcpy(f.bytes.data(), values, sizeof(values));
    EXPECT_EQ(0, dump(&f.image, kDumpPlaneLowBits, "f"));
    const Bmp bmp(file("f.bmp"));
    ASSERT_TRUE(bmp.valid());
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(gray(expected[i]), bmp.at(i % 4, i / 4)) << i;
    }

    TestImage u16 = dumptest::onePlane(24, 2, 2, 2);
    u16.fill<uint16_t>(0, 2, 2, 300);
    EXPECT_EQ(0, dump(&u16.image, kDumpPlaneLowBits, "u"));
    EXPECT_TRUE(Bmp(file("u.bmp")).flat(gray(44)));
}

TEST_F(FileManagerTest, ShiftedSamplesOfKind4)
{
    TestImage u16 = dumptest::onePlane(24, 2, 2, 2);
    u16.fill<uint16_t>(0, 2, 2, 1023);
    struct Case {
        int bits;
        int expected;
    };
    // The shift is bits - 8. For 1023 that gives 1023 >> 2 = 255 and 1023 >> 4 = 63; 8 bits shift
    // by nothing and keep the low byte 255; 4 bits give -4, taken as 28, which leaves 0.
    for (const Case c : {Case{10, 255}, Case{12, 63}, Case{8, 255}, Case{4, 0}}) {
        meta_.bitPerPixel = c.bits; // a negative count is taken & 31
        const std::string name = "b" + std::to_string(c.bits);
        EXPECT_EQ(0, dump(&u16.image, 4, name));
        EXPECT_TRUE(Bmp(file(name + ".bmp")).flat(gray(c.expected))) << c.bits;
    }
    TestImage f = dumptest::onePlane(25, 2, 2, 4);
    // Floats are scaled, not shifted: 0.5 * 255 = 127.5, cut to 127.
    f.fill<float>(0, 2, 2, 0.5f);
    EXPECT_EQ(0, dump(&f.image, kDumpShifted, "f"));
    EXPECT_TRUE(Bmp(file("f.bmp")).flat(gray(127)));
}

TEST_F(FileManagerTest, HighBitsOfKind10)
{
    TestImage u16 = dumptest::onePlane(24, 2, 2, 2);
    // 0x3FF at 10 bits is shifted right by 2 and gives 255.
    u16.fill<uint16_t>(0, 2, 2, 0x3FF);
    meta_.bitPerPixel = 10;
    EXPECT_EQ(0, dump(&u16.image, kDumpHighBits, "h"));
    EXPECT_TRUE(Bmp(file("h.bmp")).flat(gray(255)));
    testsupport::LogCapture logs;
    // This kind needs the bit depth, so null metadata is refused with 3.
    EXPECT_EQ(3, manager_.dump(&u16.image, nullptr, 1, 10, folder().c_str(), "n"));
    EXPECT_EQ(1, logs.count(checkLine(fileManagerLine::kHighBitsNoMetadata) + "\t"));
}

TEST_F(FileManagerTest, NormalisedDumpOfKind5)
{
    struct Case {
        uint32_t format;
        std::vector<float> values; // four samples
        std::vector<int> expected;
    };
    // Samples are mapped by (value - min) * 255 / (max - min) and cut: in the last row 0.5 gives
    // 1.5 * 255 / 2 = 191.25, so 191. A flat image has a range of zero and is expected as an even
    // 128.
    const Case cases[] = {
        {24, {100, 200, 150, 100}, {0, 255, 127, 0}},
        {24, {500, 500, 500, 500}, {128, 128, 128, 128}},
        {9, {10, 20, 10, 30}, {0, 127, 0, 255}},
        {22, {-100, 100, 0, -100}, {0, 255, 127, 0}}, // signed range
        {25, {-1.0f, 1.0f, 0.0f, 0.5f}, {0, 255, 127, 191}},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Bytes per sample: 1 for format 9, 4 for the floats of format 25, and 2 for formats 22
        // and 24.
        const int bpp = c.format == 9 ? 1 : (c.format == 25 ? 4 : 2);
        TestImage img = dumptest::onePlane(c.format, 2, 2, bpp);
        for (int i = 0; i < 4; ++i) {
            switch (c.format) {
            case 9: img.bytes[i] = static_cast<uint8_t>(c.values[i]); break;
            case 22: reinterpret_cast<int16_t*>(img.bytes.data())[i] = static_cast<int16_t>(c.values[i]); break;
            case 24: reinterpret_cast<uint16_t*>(img.bytes.data())[i] = static_cast<uint16_t>(c.values[i]); break;
            default: reinterpret_cast<float*>(img.bytes.data())[i] = c.values[i]; break;
            }
        }
        const std::string name = "n" + std::to_string(n++);
        EXPECT_EQ(0, dump(&img.image, 5, name));
        const Bmp bmp(file(name + ".bmp"));
        ASSERT_TRUE(bmp.valid()) << name;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(gray(c.expected[i]), bmp.at(i % 2, i / 2)) << name << " " << i;
        }
    }

    // No range for other formats: a zero image is still written.
    TestImage u32 = dumptest::onePlane(23, 2, 2, 4);
    u32.fill<uint32_t>(0, 2, 2, 77);
    EXPECT_EQ(0, dump(&u32.image, kDumpNormalized, "u32"));
    EXPECT_TRUE(Bmp(file("u32.bmp")).flat(gray(0)));
}

TEST(FindImageMinMax, RangesAndRefusals)
{
    CFileManager manager;
    TestImage s16 = dumptest::onePlane(22, 3, 1, 2);
    const int16_t values[3] = {-300, 5, 200};
    std::memcpy(s16.bytes.data(), values, sizeof(values));
    float maxV = 0;
    float minV = 0;
    // The maximum is passed before the minimum; swapping the pointers would still compile.
    EXPECT_EQ(0, manager.findImageMinMax(&s16.image, &maxV, &minV));
    EXPECT_EQ(200.0f, maxV);
    EXPECT_EQ(-300.0f, minV);

    testsupport::LogCapture logs;
    EXPECT_EQ(3, manager.findImageMinMax(nullptr, &maxV, &minV));
    // Each missing output pointer has its own log line, so the three refusals can be told apart.
    EXPECT_EQ(3, manager.findImageMinMax(&s16.image, nullptr, &minV));
    EXPECT_EQ(3, manager.findImageMinMax(&s16.image, &maxV, nullptr));
    EXPECT_EQ(1, logs.count(checkLine(fileManagerLine::kMinMaxNoImage)));
    EXPECT_EQ(1, logs.count(checkLine(fileManagerLine::kMinMaxNoMaximum) + "\t"));
    EXPECT_EQ(1, logs.count(checkLine(fileManagerLine::kMinMaxNoMinimum) + "\t"));

    TestImage u32 = dumptest::onePlane(23, 1, 1, 4);
    // The preset 9 shows that an unsupported format returns 0 and leaves the maximum untouched, so
    // a caller cannot tell from the result that a range was found.
    maxV = 9;
    EXPECT_EQ(0, manager.findImageMinMax(&u32.image, &maxV, &minV));
    EXPECT_EQ(9.0f, maxV);
    EXPECT_EQ(1, logs.count("please add new case to support dump"));
}

// ---- Raw Bayer dump (kind 11) ----

class RawDump : public testing::Test {
protected:
    // Colours a raw image and returns its pixels row by row as Bgr values. Reading byte 3 * i
    // works only because the rows of the rgb image have no padding.
    std::vector<Bgr> colours(const ZImage& raw)
    {
        TestImage rgb = dumptest::onePlane(2, raw.width, raw.height, 3);
        const RawDumpInput input{&raw, &meta_};
        EXPECT_EQ(0, rawio_.fillColourImage(input, &rgb.image));
        std::vector<Bgr> out;
        for (int i = 0; i < raw.width * raw.height; ++i) {
            out.push_back(Bgr{rgb.bytes[3 * i + 2], rgb.bytes[3 * i + 1], rgb.bytes[3 * i]}); // R, G, B bytes
        }
        return out;
    }
    CRawIO rawio_;
    FrameMetadata meta_{};
};

TEST_F(RawDump, BayerCellWithPaddedRows)
{
    // A 2 x 2 cell 40, 80, 120, 160 at 8 bits; rows of 5 samples of which 2 are used.
    TestImage raw = TestImage(24, 2, 2, {10}, {2});
    // Fills the padding as well. A reader that ignored the row length would pick up 999, whose low
    // byte 231 is in none of the expected pixels.
    raw.fill<uint16_t>(0, 2, 5, 999);
    raw.row<uint16_t>(0, 0)[0] = 40;
    raw.row<uint16_t>(0, 0)[1] = 80;
    raw.row<uint16_t>(0, 1)[0] = 120;
    raw.row<uint16_t>(0, 1)[1] = 160;
    meta_.bitPerPixel = 8;
    // Filters 0 to 3 must all give the same picture: the first sample of a cell goes to blue, the
    // last to red and the two between to green.
    for (int filter = 0; filter <= 3; ++filter) {
        meta_.bayerFilter = filter;
        const std::vector<Bgr> expected = {{40, 0, 0}, {0, 80, 0}, {0, 120, 0}, {0, 0, 160}};
        EXPECT_EQ(expected, colours(raw.image)) << filter;
    }
}

TEST_F(RawDump, SamplesAreShiftedAsSigned)
{
    // 0x8400 is -31744 as s16: shifted right by 12 it is 0xFFF8, by 28 (4 - 8, taken & 31) -1.
    TestImage raw = dumptest::onePlane(24, 2, 2, 2);
    raw.fill<uint16_t>(0, 2, 2, 0x8400);
    meta_.bitPerPixel = 20;
    // An unsigned shift would give 0x08 here, and 0 for the shift by 28 below.
    EXPECT_EQ(0xF8, colours(raw.image)[0].b);
    meta_.bitPerPixel = 4;
    EXPECT_EQ(0xFF, colours(raw.image)[0].b);
}

TEST_F(RawDump, QuadCellLayouts)
{
    // bayerFilter 5 to 8 start the 4 x 4 pattern at the offsets (0,0), (1,1), (1,0), (0,1);
    // pixels before the offsets stay zero.
    TestImage raw = dumptest::onePlane(24, 5, 5, 2);
    // With 5 x 5 pixels the pattern also begins to repeat, one row and one column past the 4 x 4
    // cell.
    raw.fill<uint16_t>(0, 5, 5, 9);
    meta_.bitPerPixel = 8;
    const int offsets[4][2] = {{0, 0}, {1, 1}, {1, 0}, {0, 1}};
    for (int filter = 5; filter <= 8; ++filter) {
        meta_.bayerFilter = filter;
        const std::vector<Bgr> got = colours(raw.image);
        const int ox = offsets[filter - 5][0];
        const int oy = offsets[filter - 5][1];
        for (int y = 0; y < 5; ++y) {
            for (int x = 0; x < 5; ++x) {
                Bgr want{0, 0, 0};
                if (x >= ox && y >= oy) {
                    // Each colour covers a 2 x 2 block, hence the division by 2. For filter 6 the
                    // pixel x = 3, y = 1 has qx = 1 and qy = 0, so it is green.
                    const int qy = ((y - oy) / 2) % 2;
                    const int qx = ((x - ox) / 2) % 2;
                    if (qy == 0 && qx == 0) {
                        want.b = 9;
                    } else if (qy == 1 && qx == 1) {
                        want.r = 9;
                    } else {
                        want.g = 9;
                    }
                }
                EXPECT_EQ(want, got[y * 5 + x]) << filter << " " << x << "," << y;
            }
        }
    }
}

TEST_F(RawDump, ThreePlanesAndUnsupportedLayouts)
{
    // Filter 9 reads three separate planes, which become blue, green and red in that order.
    TestImage raw = TestImage(24, 2, 2, {4, 4, 4}, {2, 2, 2});
    raw.fill<uint16_t>(0, 2, 2, 10);
    raw.fill<uint16_t>(1, 2, 2, 20);
    raw.fill<uint16_t>(2, 2, 2, 30);
    meta_.bitPerPixel = 8;
    meta_.bayerFilter = 9;
    EXPECT_EQ(std::vector<Bgr>(4, Bgr{10, 20, 30}), colours(raw.image));

    testing::internal::CaptureStdout();
    // An unsupported filter leaves the picture black and prints a message; colours() still expects
    // the result 0.
    meta_.bayerFilter = 4;
    EXPECT_EQ(std::vector<Bgr>(4, Bgr{0, 0, 0}), colours(raw.image));
    EXPECT_EQ("error: not support raw type for saving ", testing::internal::GetCapturedStdout());

    meta_.bayerFilter = 9;
    // With one of the three planes missing, the colouring returns 3, and saveRawAsBmp passes that
    // on without leaving a file.
    raw.image.data[2] = nullptr;
    TestImage rgb = dumptest::onePlane(2, 2, 2, 3);
    const RawDumpInput input{&raw.image, &meta_};
    EXPECT_EQ(3, rawio_.fillColourImage(input, &rgb.image));
    TempDir dir;
    EXPECT_EQ(3, rawio_.saveRawAsBmp((dir / "r").c_str(), &input));
    EXPECT_FALSE(dumptest::exists(dir / "r.bmp"));
}

TEST_F(RawDump, RefusalsAndTheDumpFile)
{
    TempDir dir;
    testsupport::LogCapture logs;
    EXPECT_EQ(3, rawio_.saveRawAsBmp((dir / "r").c_str(), nullptr));
    EXPECT_EQ(1, logs.count("check_error: file(rawio), line(" + std::to_string(rawioLine::kNoRecord) + ")\t"));

    TestImage raw = dumptest::onePlane(24, 4, 4, 2);
    meta_.bitPerPixel = 8;
    CFileManager manager;
    // The same path through the manager, which also creates the folder and adds the ending.
    EXPECT_EQ(0, manager.dump(&raw.image, &meta_, 1, 11, (dir / "sub").c_str(), "raw"));
    EXPECT_TRUE(Bmp(dir / "sub/raw.bmp").valid());
}

// ---- Flow colour maps (kinds 12 and 13) ----

TEST(FlowColour, PairsOfKind13)
{
    // (u, v) = (0, 3): R 3, G 255. (-4, 3): R 5, angle atanf(-0.75) x 255 = -164.09, so B 164.
    TestImage flow = dumptest::onePlane(25, 4, 1, 4);
    // Four floats are two interleaved (u, v) pairs, so the result is two pixels wide. A positive
    // angle goes to G and a negative one, without its sign, to B. For (0, 3) the angle is pi / 2,
    // and 400.6 after scaling is limited to 255.
    const float pairs[4] = {0.0f, 3.0f, -4.0f, 3.0f};
    std::memcpy(flow.bytes.data(), pairs, sizeof(pairs));
    TestImage mag = dumptest::onePlane(25, 2, 1, 4);
    TestImage ang = dumptest::onePlane(25, 2, 1, 4);
    TestImage rgb = dumptest::onePlane(2, 2, 1, 3);
    CFileManager::fillFlowColourImage(&flow.image, 13, &mag.image, &ang.image, &rgb.image);
    EXPECT_EQ(std::vector<uint8_t>({3, 255, 0, 5, 0, 164}), rgb.bytes);
}

TEST(FlowColour, TwoImagesOfKind12)
{
    // The magnitude is limited to 255 only for kind 13; its rounding takes halves away from 0.
    ZImage uv[2];
    TestImage u = dumptest::onePlane(25, 3, 1, 4);
    TestImage v = dumptest::onePlane(25, 3, 1, 4);
    // The magnitude 300 keeps only its low byte, 44, while 2.5 is rounded to 3. The pair (0, -2)
    // has the angle -pi / 2, which fills B up to its limit of 255.
    const float us[3] = {300.0f, 0.0f, 2.5f};
    const float vs[3] = {0.0f, -2.0f, 0.0f};
    std::memcpy(u.bytes.data(), us, sizeof(us));
    std::memcpy(v.bytes.data(), vs, sizeof(vs));
    uv[0] = u.image;
    uv[1] = v.image;
    TestImage mag = dumptest::onePlane(25, 3, 1, 4);
    TestImage ang = dumptest::onePlane(25, 3, 1, 4);
    // One pixel wider than the flow, so the last three bytes must stay zero.
    TestImage rgb = dumptest::onePlane(2, 4, 1, 3);
    CFileManager::fillFlowColourImage(uv, 12, &mag.image, &ang.image, &rgb.image);
    EXPECT_EQ(std::vector<uint8_t>({300 & 0xFF, 0, 0, 2, 0, 255, 3, 0, 0, 0, 0, 0}), rgb.bytes);
}

TEST_F(FileManagerTest, FlowDumpFiles)
{
    TestImage flow = dumptest::onePlane(25, 8, 2, 4);
    EXPECT_EQ(0, dump(&flow.image, kDumpFlowPairs, "flow"));
    const Bmp bmp(file("flow.bmp"));
    ASSERT_TRUE(bmp.valid());
    // Eight floats per row are four pairs, so the picture is half as wide as the flow image.
    EXPECT_EQ(4, bmp.width);

    ZImage pair[2] = {flow.image, flow.image};
    // Kind 12 reads two images from the pointer it is given. A null plane in the second is enough
    // for the refusal.
    pair[1].data[0] = nullptr;
    EXPECT_EQ(3, dump(pair, 12, "missing"));
    EXPECT_FALSE(dumptest::exists(file("missing.bmp")));

    TestImage gray = dumptest::onePlane(9, 4, 2, 1);
    testing::internal::CaptureStdout();
    // An 8-bit image is no flow: the dump prints a message and returns 0 without writing a file.
    EXPECT_EQ(0, dump(&gray.image, kDumpFlowPairs, "g"));
    EXPECT_EQ("please add a new case to support dump\n", testing::internal::GetCapturedStdout());
    EXPECT_FALSE(dumptest::exists(file("g.bmp")));
}

TEST_F(FileManagerTest, YuvPlanesOfKind0)
{
    TestImage nv21 = dumptest::twoPlane(18, 4, 2, 1);
    nv21.fill<uint8_t>(0, 2, 4, 128);
    // The chroma plane of a 4 x 2 image is one row of two pairs. One value everywhere means that a
    // single wrong pixel breaks the flat comparison.
    nv21.fill<uint8_t>(1, 1, 4, 128);
    EXPECT_EQ(0, dump(&nv21.image, kDumpYuvPlanes, "yuv"));
    EXPECT_TRUE(Bmp(file("yuv.bmp")).flat(dumptest::yuvToBgr(128, 128, 128)));

    TestImage gray = dumptest::onePlane(9, 4, 2, 1);
    testing::internal::CaptureStdout();
    // A format without a second plane counts as unsupported here, not as an error.
    EXPECT_EQ(0, dump(&gray.image, kDumpYuvPlanes, "g"));
    EXPECT_EQ("please add new case to support dump\n", testing::internal::GetCapturedStdout());
    EXPECT_FALSE(dumptest::exists(file("g.bmp")));
}

} // namespace
