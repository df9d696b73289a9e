/*
 * Tests how a stage's dumpImage passes an image to its dumpSink, using the folders, dump level and
 * metadata in its parameter block. The fixture attaches a zeroed block and a file manager to the
 * stage; each test then sets what it needs and looks for files on disk. The files matter because
 * dumpImage returns 0 even when nothing could be written.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "abstractClass/algoAbstractClass.h"
#include "fileManager/filemanager.h"
#include "paraManager/paramanager.h"
#include "support/dump_test_util.h"

using dumptest::TempDir;
using dumptest::TestImage;

namespace {

class Stage : public AlgoAbstractClass {};

class DumpImage : public testing::Test {
protected:
    void SetUp() override
    {
        block_ = std::make_unique<ParamBlock>();
        // Zeroed memory means dump level 0 and empty folder names, so each test has to switch
        // dumping on itself.
        std::memset(block_.get(), 0, sizeof(ParamBlock));
        ASSERT_EQ(0, stage_.setParamBlock(block_.get()));
        stage_.dumpSink = &fileManager_;
    }
    void setFolders(const std::string& first, const std::string& second)
    {
        std::snprintf(block_->controlBlock.dumpFolder, 256, "%s", first.c_str());
        std::snprintf(block_->controlBlock.secondDumpFolder, 256, "%s", second.c_str());
    }

    // stage_ is declared last and so destroyed first, while the block and the sink it points to
    // still exist.
    TempDir tmp_;
    std::unique_ptr<ParamBlock> block_;
    CFileManager fileManager_;
    Stage stage_;
};

TEST_F(DumpImage, WritesIntoTheFolderOfTheSelector)
{
    TestImage gray = dumptest::onePlane(9, 2, 2, 1);
    setFolders(tmp_ / "first", tmp_ / "second");
    block_->controlBlock.dumpEn = 1;
    // Selector 1 takes dumpFolder and selector 2 secondDumpFolder.
    EXPECT_EQ(0, stage_.dumpImage(&gray.image, kDumpAny, 1, "one"));
    EXPECT_EQ(0, stage_.dumpImage(&gray.image, kDumpAny, 2, "two"));
    EXPECT_TRUE(dumptest::Bmp(tmp_ / "first/one.bmp").valid());
    EXPECT_TRUE(dumptest::Bmp(tmp_ / "second/two.bmp").valid());
}

TEST_F(DumpImage, UsesTheShotsMetadata)
{
    TestImage u16 = dumptest::onePlane(24, 2, 2, 2);
    u16.fill<uint16_t>(0, 2, 2, 1023);
    setFolders(tmp_.path(), "");
    block_->controlBlock.dumpEn = 2;
    block_->frameMetadata.bitPerPixel = 12;
    // The 12 bits come from the block's metadata: 1023 >> (12 - 8) is 63.
    EXPECT_EQ(0, stage_.dumpImage(&u16.image, kDumpShifted, 1, "shifted"));
    EXPECT_TRUE(dumptest::Bmp(tmp_ / "shifted.bmp").flat(dumptest::Bgr{63, 63, 63}));
}

TEST_F(DumpImage, AlwaysReturnsZero)
{
    TestImage gray = dumptest::onePlane(9, 2, 2, 1);
    // Dump level 0: nothing at all, not even the folder.
    setFolders(tmp_ / "off", "");
    EXPECT_EQ(0, stage_.dumpImage(&gray.image, kDumpAny, 1, "x"));
    EXPECT_FALSE(dumptest::exists(tmp_ / "off"));

    // A folder that cannot be created, a missing image, an unknown kind.
    block_->controlBlock.dumpEn = 1;
    // Only the last folder level would be created, so the absent parent makes this path fail.
    setFolders(tmp_ / "missing/deeper", "");
    EXPECT_EQ(0, stage_.dumpImage(&gray.image, kDumpAny, 1, "x"));
    EXPECT_EQ(0, stage_.dumpImage(&gray.image, kDumpRawPlane, 1, "x"));
    EXPECT_EQ(0, stage_.dumpImage(nullptr, kDumpNormalized, 1, "x"));
    EXPECT_EQ(0, stage_.dumpImage(&gray.image, 99, 1, "x"));
    EXPECT_FALSE(dumptest::exists(tmp_ / "missing"));

    // This stage has neither a parameter block nor a sink.
    Stage unattached;
    EXPECT_EQ(0, unattached.dumpImage(&gray.image, kDumpAny, 1, "x"));
}

TEST_F(DumpImage, WritesNothingWithoutASink)
{
    TestImage gray = dumptest::onePlane(9, 2, 2, 1);
    setFolders(tmp_ / "first", "");
    block_->controlBlock.dumpEn = 1;
    stage_.dumpSink = nullptr;
    EXPECT_EQ(0, stage_.dumpImage(&gray.image, kDumpAny, 1, "one"));
    EXPECT_FALSE(dumptest::exists(tmp_ / "first"));
}

} // namespace
