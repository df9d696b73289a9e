/*
 * Checks how a JSON tuning file becomes a filled ParamBlock, and what happens when the file is
 * unreadable, incomplete or out of range. Most tests take the sample file as a cJSON tree, edit a
 * few members, load the result into a new block and compare fields with the tree. Unreadable or
 * unparsable input gives 18, and a missing or unacceptable piece gives 3. The captured log is
 * checked too, since its line numbers tell which check failed.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <regex>
#include <set>

#include "support/log_capture.h"
#include "tuning_fixture.h"

using namespace tuningtest;

namespace {

// A missing element is reported with its path and then read as 0, so one bad entry fails the test
// without dereferencing a null pointer.
double element(cJSON* root, const std::string& path, int i)
{
    cJSON* e = cJSON_GetArrayItem(at(root, path), i);
    EXPECT_NE(e, nullptr) << path << "[" << i << "]";
    return e != nullptr ? e->valuedouble : 0.0;
}

// Counts the messages that match the whole pattern and carry this code. The code is printed in
// hexadecimal, so 18 would appear as 12. The brackets and the newline in `want` keep 3 from
// matching a longer number.
int errorcodeLines(const std::vector<std::string>& messages, int code)
{
    char want[32];
    std::snprintf(want, sizeof(want), "errorcode(%x)\n", code);
    const std::regex line(R"(check_error: file\(paramanager\), line\(\d+\), errorcode\([0-9a-f]+\)\n)");
    int n = 0;
    for (const std::string& msg : messages) {
        n += std::regex_match(msg, line) && msg.find(want) != std::string::npos ? 1 : 0;
    }
    return n;
}

// Counts the entries of /proc/self/fd, which Linux keeps for the process's open descriptors,
// leaving out the dot entries. opendir holds a descriptor of its own while the folder is read, and
// that one is subtracted at the end.
int openFileCount()
{
    int n = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* e = readdir(dir)) {
        n += e->d_name[0] != '.' ? 1 : 0;
    }
    closedir(dir);
    return n - 1; // the directory itself
}

// Renames a member by detaching it and adding it again under the new name.
void renameMember(cJSON* object, const char* from, const char* to)
{
    cJSON* item = cJSON_DetachItemFromObject(object, from);
    ASSERT_NE(item, nullptr) << from;
    cJSON_AddItemToObject(object, to, item);
}

} // namespace

TEST(TuningLoad, SampleFileFillsEveryRecordFromItsKeys)
{
    auto block = newBlock();
    ASSERT_EQ(CParaManager::loadTuningFile(sampleTuningPath().c_str(), block.get()), 0);
    Tree tree = sampleTree();
    cJSON* root = tree.get();

    const ControlBlock& cb = block->controlBlock;
    EXPECT_EQ(cb.debugLevel, 1);
    EXPECT_EQ(cb.waterMarkerEn, 0);
    EXPECT_EQ(cb.bypassEn, 0);

    const AuxGainKneeParams& k = block->auxgainknee;
    // The number of ISO knees is also the row count by which the per-ISO matrices are packed in
    // the file, so the index sums below depend on it. The assertions keep it within the nine rows
    // of the records.
    const uint32_t n = k.isoKneeNum;
    ASSERT_GE(n, 1u);
    ASSERT_LE(n, 9u);
    ASSERT_GE(k.drcGainKneeNum, 1u);
    for (uint32_t i = 0; i < n; ++i) {
        EXPECT_EQ(k.isoKnee[i], static_cast<uint32_t>(element(root, "auxgainknee/isoKnee", i)));
        // Strictly ascending knees are a demand on the sample file itself: neighbouring knees must
        // differ for a value between them to be interpolated.
        if (i > 0) {
            EXPECT_GT(k.isoKnee[i], k.isoKnee[i - 1]);
        }
    }

    // What the sky stage reads, in both variants.
    for (const char* name : {"skyopt_tripod", "skyopt_handheld"}) {
        SCOPED_TRACE(name);
        const SkyOptParams& p = std::strcmp(name, "skyopt_tripod") == 0 ? block->skyopt_tripod : block->skyopt_handheld;
        const std::string s = name;
        EXPECT_EQ(p.inputFormat, 1);
        EXPECT_EQ(p.skySegThreshold, at(root, s + "/skySegThreshold")->valueint);
        EXPECT_EQ(p.skymaskRemoveSmallRegionSize, at(root, s + "/skymaskRemoveSmallRegionSize")->valueint);
        EXPECT_EQ(p.skymaskGFRadius, at(root, s + "/skymaskGFRadius")->valueint);
        // The file value is a double and the field a float, so the expected value is narrowed
        // first; otherwise a number such as 0.1 would never compare equal.
        EXPECT_EQ(p.skymaskGFSigma, static_cast<float>(at(root, s + "/skymaskGFSigma")->valuedouble));
        EXPECT_EQ(p.starDetectionThreshold, at(root, s + "/starDetectionThreshold")->valueint);
        EXPECT_EQ(p.maxStarRadius, at(root, s + "/maxStarRadius")->valueint);
        EXPECT_STREQ(p.skySegPath, at(root, s + "/skySegPath")->valuestring);
        EXPECT_STREQ(p.comment_version, at(root, s + "/comment_version")->valuestring);
        ASSERT_GE(p.luxIdxNum, 1u);
        ASSERT_LE(p.luxIdxNum, 12u);
        for (uint32_t i = 0; i < 12; ++i) {
            // Only the first luxIdxNum entries come from the file; the remaining ones of the
            // twelve must be zero.
            const float want = i < p.luxIdxNum ? static_cast<float>(element(root, s + "/coefMidPoint", i)) : 0.0f;
            EXPECT_EQ(p.coefMidPoint[i], want) << i;
        }
    }

    // Matrices packed by the counts in use, rows beyond the counts left zero.
    const FusionParams& f = block->fusion;
    for (uint32_t d = 0; d < 4; ++d) {
        for (uint32_t i = 0; i < 9; ++i) {
            for (uint32_t j = 0; j < 5; ++j) {
                // The file packs gain knee, ISO knee and coefficient without gaps, 5 * n values
                // per gain knee. With n = 7, entry [1][2][3] is element 35 + 10 + 3 = 48.
                // Computing the index from the capacity of nine rows would read the wrong numbers
                // as soon as n is smaller.
                const bool used = d < k.drcGainKneeNum && i < n;
                const float want = used ? static_cast<float>(element(root, "fusion/wienerMergeCMatrix", 5 * n * d + 5 * i + j)) : 0.0f;
                EXPECT_EQ(f.wienerMergeCMatrix[d][i][j], want) << d << " " << i << " " << j;
            }
        }
    }
    ASSERT_GE(f.waveletLevels, 1);
    // The same packing with four values per ISO row, and with the wavelet levels as the outermost
    // dimension.
    for (int l = 0; l < f.waveletLevels; ++l) {
        for (uint32_t i = 0; i < n; ++i) {
            for (uint32_t c = 0; c < 4; ++c) {
                EXPECT_EQ(f.waveletWienerCMatrix[l][i][c],
                          static_cast<float>(element(root, "fusion/waveletWienerCMatrix", 4 * n * l + 4 * i + c)));
            }
        }
    }
    const SingleFrameNRParams& nr = block->singleFrameNR_tripod;
    EXPECT_EQ(nr.method, 2);
    for (uint32_t i = 0; i < 9; ++i) {
        for (uint32_t j = 0; j < 4; ++j) {
            const int want = i < n ? static_cast<int>(element(root, "singleFrameNR_tripod/ynrSkySigma", 4 * i + j)) : 0;
            EXPECT_EQ(nr.ynrSkySigma[i][j], want) << i << " " << j;
            // Rows beyond the knees in use are zero by design, so a 1 is put in their place to
            // pass the check.
            EXPECT_GT(i < n ? nr.ynrSkySigma[i][j] : 1, 0) << "a zero sigma leaves its level unfiltered";
        }
        for (uint32_t j = 0; j < 3; ++j) {
            const int want = i < n ? static_cast<int>(element(root, "singleFrameNR_handheld/cnrRadialGain", 3 * i + j)) : 0;
            EXPECT_EQ(block->singleFrameNR_handheld.cnrRadialGain[i][j], want);
        }
    }
    const BasicSharpenParams& bs = block->sharpen.basicSharpen;
    // This table does not depend on the knee count. The file has nine rows of 15 values while the
    // record has 16 columns, so row 1 starts at element 15 and the sixteenth column stays zero.
    for (int r = 0; r < 9; ++r) {
        for (int c = 0; c < 15; ++c) {
            EXPECT_EQ(bs.contrastGain[r][c], static_cast<float>(element(root, "sharpen/basicSharpen/contrastGain", 15 * r + c)));
        }
        EXPECT_EQ(bs.contrastGain[r][15], 0.0f);
        EXPECT_EQ(bs.lumaGain[r][15], 0.0f);
    }
    for (uint32_t i = 0; i < 9; ++i) {
        for (uint32_t j = 0; j < 2; ++j) {
            const float want = i < n ? static_cast<float>(element(root, "chromadenoise/chromaisothreshold", 2 * i + j)) : 0.0f;
            EXPECT_EQ(block->chromadenoise.chromaisothreshold[i][j], want);
        }
    }
    EXPECT_EQ(block->sef.numSimulatedExposure, static_cast<uint32_t>(at(root, "sef/numSimulatedExposure")->valueint));
    // Entry 8 is compared whatever the knee count is, since the mismatch tables are read with all
    // nine entries.
    EXPECT_EQ(block->alignment.mismatch.mismatchMax[8], static_cast<float>(element(root, "alignment/mismatch/mismatchMax", 8)));
}

TEST(TuningLoad, EachVariantKeepsItsOwnValues)
{
    Tree tree = sampleTree();
    set(tree.get(), "skyopt_tripod/skySegPath", cJSON_CreateString("/models/tripod.bin"));
    set(tree.get(), "skyopt_handheld/skySegPath", cJSON_CreateString("/models/handheld.bin"));
    set(tree.get(), "singleFrameNR_tripod/method", cJSON_CreateNumber(1));
    set(tree.get(), "singleFrameNR_handheld/method", cJSON_CreateNumber(0));
    auto block = newBlock();
    ASSERT_EQ(loadTree(tree.get(), block.get()), 0);
    EXPECT_STREQ(block->skyopt_tripod.skySegPath, "/models/tripod.bin");
    EXPECT_STREQ(block->skyopt_handheld.skySegPath, "/models/handheld.bin");

    // A new block selects the tripod records. The mode -1 selects the handheld ones, so the choice
    // cannot rest on a comparison with 1.
    EXPECT_EQ(&skyOptParamsOf(*block), &block->skyopt_tripod);
    EXPECT_EQ(singleFrameNRParamsOf(*block).method, 1);
    block->frameMetadata.handheldMode = -1;
    EXPECT_EQ(&skyOptParamsOf(*block), &block->skyopt_handheld);
    EXPECT_EQ(singleFrameNRParamsOf(*block).method, 0);
}

TEST(TuningLoad, DebugSectionIsOptionalWithDefaults)
{
    // A missing section and an empty one differ: both give the three switches their defaults, but
    // only the missing section clears the dump settings as well.
    struct Case {
        const char* name;
        std::function<void(cJSON*)> edit;
        int debugLevel, waterMarkerEn, bypassEn;
        bool resetsDumpSettings;
    };
    const Case cases[] = {
        {"absent", [](cJSON* r) { erase(r, "debug"); }, 1, 0, 0, true},
        {"empty", [](cJSON* r) { set(r, "debug", cJSON_CreateObject()); }, 1, 0, 0, false},
        {"debuglevel only", [](cJSON* r) {
             cJSON* d = cJSON_CreateObject();
             cJSON_AddNumberToObject(d, "debuglevel", 3);
             set(r, "debug", d);
         }, 3, 0, 0, false},
        {"every key, any value", [](cJSON* r) {
             cJSON* d = cJSON_CreateObject();
             cJSON_AddNumberToObject(d, "DebugLevel", -2);
             cJSON_AddNumberToObject(d, "watermarkerEn", 1);
             cJSON_AddNumberToObject(d, "bypassEn", 7);
             set(r, "debug", d);
         }, -2, 1, 7, false},
        {"not an object", [](cJSON* r) { set(r, "debug", cJSON_CreateNumber(5)); }, 1, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree = sampleTree();
        c.edit(tree.get());
        auto block = newBlock();
        // The fields start with values that are neither defaults nor used by a case, so a default
        // that was never written would show up as 9.
        block->controlBlock.debugLevel = 9;
        block->controlBlock.waterMarkerEn = 9;
        block->controlBlock.bypassEn = 9;
        block->controlBlock.dumpEn = 2;
        std::strcpy(block->controlBlock.dumpFolder, "/data/dump");
        std::strcpy(block->controlBlock.secondDumpFolder, "/data/dump2");
        ASSERT_EQ(loadTree(tree.get(), block.get()), 0);
        const ControlBlock& cb = block->controlBlock;
        // The values are taken over without a range check: -2 and 7 arrive unchanged.
        EXPECT_EQ(cb.debugLevel, c.debugLevel);
        EXPECT_EQ(cb.waterMarkerEn, c.waterMarkerEn);
        EXPECT_EQ(cb.bypassEn, c.bypassEn);
        EXPECT_EQ(cb.dumpEn, c.resetsDumpSettings ? 0 : 2);
        EXPECT_STREQ(cb.dumpFolder, c.resetsDumpSettings ? "" : "/data/dump");
        EXPECT_STREQ(cb.dumpFolder2, c.resetsDumpSettings ? "" : "/data/dump2");
    }
}

TEST(TuningLoad, NamesIgnoreCaseAndTheFirstOfTwoCounts)
{
    Tree tree = sampleTree();
    cJSON* root = tree.get();
    // Renaming also moves the section to the end of the tree, so the loader cannot depend on the
    // order of the sections in the file.
    renameMember(root, "sef", "SEF");
    renameMember(at(root, "auxgainknee"), "isoKneeNum", "ISOKNEENUM");
    renameMember(at(root, "sharpen/clamp"), "clampType", "ClampType");
    // Duplicates are appended behind the original members.
    cJSON_AddNumberToObject(at(root, "skyopt_tripod"), "skySegThreshold", 42);
    cJSON* secondSef = cJSON_CreateObject();
    cJSON_AddNumberToObject(secondSef, "method", 99);
    // The later section has the exact lower-case name and still loses to the earlier "SEF":
    // position decides, not the better match in spelling.
    cJSON_AddItemToObject(root, "sef", secondSef);

    auto block = newBlock();
    ASSERT_EQ(loadTree(root, block.get()), 0);
    EXPECT_EQ(block->auxgainknee.isoKneeNum, static_cast<uint32_t>(at(root, "auxgainknee/isoKneeNum")->valueint));
    EXPECT_EQ(block->sharpen.clamp.clampType, at(root, "sharpen/clamp/clampType")->valueint);
    // 127 is the threshold the sample already held; the 42 appended behind it is ignored.
    EXPECT_EQ(block->skyopt_tripod.skySegThreshold, 127);
    EXPECT_EQ(block->sef.method, at(root, "SEF/method")->valueint);
    EXPECT_NE(block->sef.method, 99);
}

TEST(TuningLoad, UnreadableFilesGive18)
{
    const std::string dir = testing::TempDir();
    struct Case {
        const char* name;
        std::function<int(ParamBlock*)> load;
    };
    const Case cases[] = {
        {"missing file", [&](ParamBlock* b) { return CParaManager::loadTuningFile((dir + "no_such_tuning.json").c_str(), b); }},
        {"null path", [](ParamBlock* b) { return CParaManager::loadTuningFile(nullptr, b); }},
        {"a folder", [&](ParamBlock* b) { return CParaManager::loadTuningFile(dir.c_str(), b); }},
        {"not JSON", [](ParamBlock* b) { return loadText("debug = 1\nauxgainknee = 2\n", b); }},
        {"truncated JSON", [](ParamBlock* b) {
             const std::string text = readText(sampleTuningPath());
             return loadText(text.substr(0, text.size() / 2), b);
         }},
        {"empty file", [](ParamBlock* b) { return loadText("", b); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so the count of one check line belongs to this load alone.
        testsupport::LogCapture logs;
        auto block = newBlock();
        EXPECT_EQ(c.load(block.get()), 18);
        EXPECT_EQ(checkLines(logs.messages(), "check_error").size(), 1u);
    }
    testsupport::LogCapture logs;
    // The file is good here and the block is missing; this has its own code, 5, instead of 18.
    EXPECT_EQ(CParaManager::loadTuningFile(sampleTuningPath().c_str(), nullptr), 5);
    EXPECT_EQ(checkLines(logs.messages(), "check_error").size(), 1u);
}

TEST(TuningLoad, TextAfterTheTopLevelValueIsIgnored)
{
    auto block = newBlock();
    // cJSON stops after the first complete value by default, so what follows the closing brace is
    // not looked at.
    EXPECT_EQ(loadText(readText(sampleTuningPath()) + "\n}} trailing text, not JSON {", block.get()), 0);
    EXPECT_EQ(block->sef.numSimulatedExposure, static_cast<uint32_t>(at(sampleTree().get(), "sef/numSimulatedExposure")->valueint));
}

TEST(TuningLoad, TopLevelValueThatIsNotAnObjectHasNoSections)
{
    auto block = newBlock();
    block->controlBlock.debugLevel = 9;
    testsupport::LogCapture logs;
    EXPECT_EQ(loadText("[1, 2, 3]", block.get()), 3);
    // The optional debug section is handled first and finds nothing, so its defaults are written
    // before the first required section fails with 3.
    EXPECT_EQ(block->controlBlock.debugLevel, 1);
    EXPECT_EQ(errorcodeLines(logs.messages(), 3), 1);
}

// Every missing section, sub-object, key or element is refused with 3 and a check line of
// its own, so the line tells what failed; the loader then logs the code.
TEST(TuningLoad, MissingPiecesGive3WithTheirOwnCheckLine)
{
    // The returned edit runs after this call has ended, so path and keep are captured by value.
    // Elements are removed from the end, which leaves the first `keep` ones in place.
    auto shorten = [](const char* path, int keep) {
        return [=](cJSON* r) {
            cJSON* a = at(r, path);
            ASSERT_NE(a, nullptr);
            while (cJSON_GetArraySize(a) > keep) {
                cJSON_DeleteItemFromArray(a, cJSON_GetArraySize(a) - 1);
            }
        };
    };
    auto drop = [](const char* path) { return [=](cJSON* r) { erase(r, path); }; };
    // Takes a function instead of a node, so the replacement is created only when the edit is
    // applied.
    auto replace = [](const char* path, std::function<cJSON*()> make) { return [=](cJSON* r) { set(r, path, make()); }; };
    struct Case {
        const char* name;
        std::function<void(cJSON*)> edit;
        int codeLines; // errorcode lines: the loader's, plus the one of "alignment" for its sub-readers
    };
    const Case cases[] = {
        {"section auxgainknee", drop("auxgainknee"), 1},
        {"section singleFrameNR_handheld", drop("singleFrameNR_handheld"), 1},
        {"section given as a number", replace("burstdenoise", [] { return cJSON_CreateNumber(1); }), 1},
        {"section given as an array", replace("luckyframe", [] { return cJSON_CreateArray(); }), 1},
        {"sub-object disflow", drop("alignment/disflow"), 1},
        {"sub-object mismatch", drop("alignment/mismatch"), 2},
        {"sub-object sharpen/clamp", drop("sharpen/clamp"), 1},
        {"key epsilon", drop("alignment/epsilon"), 1},
        {"key disflow/dispatchsize", drop("alignment/disflow/dispatchsize"), 2},
        {"key fusion/pPower", drop("fusion/pPower"), 1},
        {"key sef/btfB", drop("sef/btfB"), 1},
        {"key skyopt_handheld/maxStarRadius", drop("skyopt_handheld/maxStarRadius"), 1},
        {"key auxgainknee/isoKnee", drop("auxgainknee/isoKnee"), 1},
        {"element of auxgainknee/isoKnee", shorten("auxgainknee/isoKnee", 2), 1},
        {"element of mismatchC", shorten("alignment/mismatch/mismatchC", 8), 2},
        {"element of mismatchMax", shorten("alignment/mismatch/mismatchMax", 8), 2},
        {"element of wienerMergeCMatrix", shorten("fusion/wienerMergeCMatrix", 5), 1},
        {"element of waveletWienerCMatrix", shorten("fusion/waveletWienerCMatrix", 3), 1},
        {"element of lumaGain", shorten("sharpen/basicSharpen/lumaGain", 134), 1},
        {"element of singleFrameNR_tripod/cnrSigmaV", shorten("singleFrameNR_tripod/cnrSigmaV", 1), 1},
        {"a number where an array belongs", replace("singleFrameNR_tripod/ynrEnable", [] { return cJSON_CreateNumber(1); }), 1},
        {"an object where an array belongs", replace("chromadenoise/wmcKernelNum", [] {
             // cJSON_GetArrayItem also walks the members of an object, so these numbers could be
             // fetched like elements. The expected refusal therefore has to come from a look at
             // the type.
             cJSON* o = cJSON_CreateObject();
             for (const char* key : {"a", "b", "c", "d", "e"}) {
                 cJSON_AddNumberToObject(o, key, 1);
             }
             return o;
         }), 1},
    };
    // Holds the source lines of the failed checks over all cases. Two cases that report the same
    // line would make the log ambiguous, and the insertion below would fail.
    std::set<int> seen;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tree tree = sampleTree();
        c.edit(tree.get());
        auto block = newBlock();
        testsupport::LogCapture logs;
        EXPECT_EQ(loadTree(tree.get(), block.get()), 3);
        const auto lines = checkLines(logs.messages(), "check_error");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(seen.insert(lines[0]).second) << "line " << lines[0] << " is shared with another check";
        EXPECT_EQ(errorcodeLines(logs.messages(), 3), c.codeLines);
        // Missing pieces are reported as check_error; check_range is kept for values that are
        // present but do not fit.
        EXPECT_TRUE(checkLines(logs.messages(), "check_range").empty());
    }
}

TEST(TuningLoad, RecordsBeforeAFailingSectionStayFilled)
{
    Tree tree = sampleTree();
    erase(tree.get(), "singleFrameNR_handheld");
    auto block = newBlock();
    // A failed load is not undone. Sections are read in a fixed order, so the ones before the gap
    // hold file values and the later ones keep what the new block had; a caller cannot treat code
    // 3 as "nothing changed".
    ASSERT_EQ(loadTree(tree.get(), block.get()), 3);
    EXPECT_EQ(block->singleFrameNR_tripod.method, 2);
    EXPECT_EQ(block->multiFrameNR.mergeBaseRadius, at(tree.get(), "multiFrameNR/mergeBaseRadius")->valueint);
    EXPECT_EQ(block->sharpen.sharpenMethod, 0) << "sections after the failing one are not read";
}

TEST(TuningLoad, WaveletLevelsAbove5OrNegativeAreRefused)
{
    struct Case {
        int levels;
        int ret;
    };
    for (const Case c : {Case{5, 0}, Case{0, 0}, Case{6, 3}, Case{-1, 3}}) {
        SCOPED_TRACE(c.levels);
        Tree tree = sampleTree();
        // The replacement array holds five levels of n rows with four values, 20 * n in all, so
        // its length has to follow the sample's knee count.
        const int n = at(tree.get(), "auxgainknee/isoKneeNum")->valueint;
        set(tree.get(), "fusion/waveletLevels", cJSON_CreateNumber(c.levels));
        // With 0 levels the key must be there but no element is read.
        set(tree.get(), "fusion/waveletWienerCMatrix", c.levels == 0 ? cJSON_CreateArray() : filled(4 * n * 5, 0.5));
        auto block = newBlock();
        testsupport::LogCapture logs;
        EXPECT_EQ(loadTree(tree.get(), block.get()), c.ret);
        // A refused 6 or -1 stays in the block, so this field must not be used as a loop bound
        // after a failed load.
        EXPECT_EQ(block->fusion.waveletLevels, c.levels) << "the value is stored before the check";
        EXPECT_EQ(checkLines(logs.messages(), "check_range").size(), c.ret == 0 ? 0u : 1u);
        if (c.levels == 5) {
            // This is the last element of the array, number 20 * n - 1, so the largest permitted
            // size is read to its end.
            EXPECT_EQ(block->fusion.waveletWienerCMatrix[4][n - 1][3], 0.5f);
        }
    }
    Tree tree = sampleTree();
    set(tree.get(), "fusion/waveletLevels", cJSON_CreateNumber(0));
    erase(tree.get(), "fusion/waveletWienerCMatrix");
    auto block = newBlock();
    // Zero levels excuse the elements but not the key.
    EXPECT_EQ(loadTree(tree.get(), block.get()), 3);
}

TEST(TuningLoad, ValuesAreConvertedNotTypeChecked)
{
    Tree tree = sampleTree();
    cJSON* root = tree.get();
    set(root, "singleFrameNR_tripod/ynrEnable", numbers({1, 0, 300, -1}));
    set(root, "chromadenoise/jointRadius", numbers({263, -256, 2.9}));
    set(root, "fusion/detail2NoiseRatio", cJSON_CreateNumber(2.7));
    set(root, "sharpen/clamp/clampPosBase", numbers({16777217, -16777217, 3e9, 16777216, 7.9, 0, 0, 0, 0}));
    set(root, "alignment/epsilon", cJSON_CreateTrue());
    set(root, "alignment/finestScale", cJSON_CreateTrue());
    set(root, "alignment/alignmethod", cJSON_CreateString("2"));
    set(root, "alignment/opticalflowmethod", cJSON_CreateNull());
    set(root, "alignment/globalAlignment", cJSON_CreateFalse());
    set(root, "alignment/disflow/disiteration", cJSON_CreateNumber(-3.9));
    set(root, "noiseestimation/pixelCountThreshold", cJSON_CreateNumber(1e12));
    set(root, "chromadenoise/rangeradius", cJSON_CreateNumber(-1e12));
    set(root, "noiseestimation/noisesigma", cJSON_CreateNumber(0.1));
    set(root, "chromadenoise/kSigma", cJSON_CreateString("1.5"));
    set(root, "skyopt_tripod/comment_version", cJSON_CreateNumber(42));
    erase(root, "skyopt_tripod/skySegPath");
    erase(root, "skyopt_handheld/inputFormat");
    set(root, "skyopt_tripod/inputFormat", cJSON_CreateNumber(0));
    set(root, "sharpen/basicSharpen/filterIndex", numbers({1, 2, 3, 4}));

    auto block = newBlock();
    // The odd types and values are all accepted. The optional members removed above, skySegPath
    // and inputFormat, do not make the load fail either, unlike the required keys.
    ASSERT_EQ(loadTree(root, block.get()), 0);
    const uint8_t* e = block->singleFrameNR_tripod.ynrEnable;
    // Bytes keep the low 8 bits of the integer: 300 - 256 = 44, and -1 becomes 255. Likewise 263
    // becomes 7, -256 becomes 0, and 2.9 loses its fraction first.
    EXPECT_EQ(std::vector<int>(e, e + 4), (std::vector<int>{1, 0, 44, 255}));
    const uint8_t* j = block->chromadenoise.jointRadius;
    EXPECT_EQ(std::vector<int>(j, j + 3), (std::vector<int>{7, 0, 2}));
    // The field is a float, but the number passes through an integer on its way, so 2.7 arrives as
    // 2.
    EXPECT_EQ(block->fusion.detail2NoiseRatio, 2.0f);
    const int* base = block->sharpen.clamp.clampPosBase;
    // These integers pass through a float, which has 24 significant bits: 16777217 cannot be
    // represented and becomes 16777216.
    EXPECT_EQ(base[0], 16777216);
    EXPECT_EQ(base[1], -16777216);
    EXPECT_EQ(base[2], INT_MAX) << "out of the int range saturates";
    EXPECT_EQ(base[3], 16777216);
    EXPECT_EQ(base[4], 7);
    const AlignmentParams& a = block->alignment;
    // For a parsed true, cJSON sets the integer value to 1 and leaves the double at 0. A float
    // field therefore reads 0, while the integer field below reads 1.
    EXPECT_EQ(a.epsilon, 0.0f);
    EXPECT_EQ(a.finestScale, 1);
    EXPECT_EQ(a.alignmethod, 0);
    EXPECT_EQ(a.opticalflowmethod, 0);
    EXPECT_EQ(a.globalAlignment, 0);
    // Conversion cuts toward zero, so -3.9 becomes -3 and not -4.
    EXPECT_EQ(a.disflow.disiteration, -3);
    EXPECT_EQ(block->noiseestimation.pixelCountThreshold, INT_MAX);
    EXPECT_EQ(block->chromadenoise.rangeradius, INT_MIN);
    EXPECT_EQ(block->noiseestimation.noisesigma, 0.1f);
    EXPECT_EQ(block->chromadenoise.kSigma, 0.0f);
    // A number in place of a string and a missing string both end as an empty text.
    EXPECT_STREQ(block->skyopt_tripod.comment_version, "");
    EXPECT_STREQ(block->skyopt_tripod.skySegPath, "");
    // An explicit 0 is kept; the default of 1 applies only where the key is absent.
    EXPECT_EQ(block->skyopt_tripod.inputFormat, 0);
    EXPECT_EQ(block->skyopt_handheld.inputFormat, 1);
    EXPECT_EQ(block->sharpen.basicSharpen.filterIndex[1], 2);
}

TEST(TuningLoad, KneeCountsComeFromTheBlock)
{
    // Three ISO knees out of a longer list: the per-ISO matrices are packed by 3 rows.
    Tree tree = sampleTree();
    cJSON* root = tree.get();
    set(root, "auxgainknee/isoKneeNum", cJSON_CreateNumber(3));
    set(root, "auxgainknee/isoKnee", numbers({100, 400, 1600, 3200, 6400}));
    auto block = newBlock();
    ASSERT_EQ(loadTree(root, block.get()), 0);
    EXPECT_EQ(block->auxgainknee.isoKnee[2], 1600u);
    // The file lists five knees but the count says three, so the fourth is not read.
    EXPECT_EQ(block->auxgainknee.isoKnee[3], 0u);
    // With three rows per gain knee, the second block starts at 5 * 3 * 1 = element 15.
    EXPECT_EQ(block->fusion.wienerMergeCMatrix[1][0][0], static_cast<float>(element(root, "fusion/wienerMergeCMatrix", 15)));
    EXPECT_EQ(block->fusion.wienerMergeCMatrix[0][3][0], 0.0f);

    // No ISO knee: every per-ISO table reads nothing, but its key must be there.
    set(root, "auxgainknee/isoKneeNum", cJSON_CreateNumber(0));
    set(root, "auxgainknee/isoKnee", cJSON_CreateNumber(0));
    set(root, "multiFrameNR/mergeGlobalGain", cJSON_CreateArray());
    set(root, "singleFrameNR_tripod/ynrSkySigma", cJSON_CreateNull());
    block = newBlock();
    // A number, an empty array and a null are all accepted in place of a table, because with a
    // count of 0 no element is asked for. The next step removes a key altogether, and that is
    // still refused.
    EXPECT_EQ(loadTree(root, block.get()), 0);
    EXPECT_EQ(block->singleFrameNR_tripod.ynrSkySigma[0][0], 0);
    erase(root, "multiFrameNR/mergeGlobalGain");
    block = newBlock();
    EXPECT_EQ(loadTree(root, block.get()), 3);
}

// A count beyond the capacity of its tables, or negative, would write past them: refused
// with the range line before any element is read. So is a string too long for its field.
TEST(TuningLoad, CountsAndStringsBeyondTheirFieldsAreRefused)
{
    struct Case {
        const char* path;
        // A plain function pointer, which the lambdas without captures convert to; it is called
        // once per case to make a new node.
        cJSON* (*value)();
    };
    const Case refused[] = {
        {"auxgainknee/isoKneeNum", [] { return cJSON_CreateNumber(10); }},
        {"auxgainknee/isoKneeNum", [] { return cJSON_CreateNumber(-1); }},
        {"auxgainknee/drcGainKneeNum", [] { return cJSON_CreateNumber(5); }},
        {"auxgainknee/drcGainKneeNum", [] { return cJSON_CreateNumber(-2147483648.0); }},
        {"auxgainknee/radialKneeNum", [] { return cJSON_CreateNumber(15); }},
        {"skyopt_tripod/luxIdxNum", [] { return cJSON_CreateNumber(13); }},
        {"skyopt_handheld/luxIdxNum", [] { return cJSON_CreateNumber(-1); }},
        {"sef/numSimulatedExposure", [] { return cJSON_CreateNumber(9); }},
        {"sef/numSimulatedExposure", [] { return cJSON_CreateNumber(1e10); }},
        {"skyopt_tripod/comment_version", [] { return cJSON_CreateString(std::string(256, 'c').c_str()); }},
        {"skyopt_handheld/skySegPath", [] { return cJSON_CreateString(std::string(4000, 'p').c_str()); }},
    };
    for (size_t i = 0; i < std::size(refused); ++i) {
        const Case& c = refused[i];
        // Several paths occur twice with different values, so the case number is needed to tell
        // them apart.
        SCOPED_TRACE(std::string(c.path) + " (case " + std::to_string(i) + ")");
        Tree tree = sampleTree();
        set(tree.get(), c.path, c.value());
        auto block = newBlock();
        testsupport::LogCapture logs;
        EXPECT_EQ(loadTree(tree.get(), block.get()), 3);
        // One range line and no second complaint: the load stops at the first value that does not
        // fit.
        EXPECT_EQ(checkLines(logs.messages(), "check_range").size(), 1u);
        EXPECT_EQ(errorcodeLines(logs.messages(), 3), 1);
        // The counts serve as loop bounds over fixed arrays, so a refused one must not stay in the
        // block. This differs from waveletLevels, which keeps the refused value.
        EXPECT_LE(block->auxgainknee.isoKneeNum, 9u);
        EXPECT_LE(block->auxgainknee.drcGainKneeNum, 4u);
        EXPECT_LE(block->skyopt_handheld.luxIdxNum, 12u);
        EXPECT_LE(block->sef.numSimulatedExposure, 8u);
    }

    // At capacity everything fits.
    Tree tree = sampleTree();
    cJSON* root = tree.get();
    set(root, "auxgainknee/radialKneeNum", cJSON_CreateNumber(14));
    set(root, "auxgainknee/radialGainKnee", filled(14, 1.25));
    set(root, "skyopt_tripod/luxIdxNum", cJSON_CreateNumber(12));
    // These lists share the one count, so raising it to 12 means that each of them needs twelve
    // elements, or the load would fail with 3.
    for (const char* key : {"luxIdxKnee", "coefBrightAmount", "coefBrightProtect", "coefDarkenAmount",
                            "coefDarkenProtect", "coefMidPoint"}) {
        set(root, std::string("skyopt_tripod/") + key, filled(12, 0.5));
    }
    set(root, "sef/numSimulatedExposure", cJSON_CreateNumber(8));
    for (const char* key : {"weightWellExposedness", "weightWellExposednessArcTan", "weightContrast",
                            "weightSaturation", "btfBeta", "btfGamma", "btfK", "btfA", "btfB"}) {
        set(root, std::string("sef/") + key, filled(8, 2.0));
    }
    // 255 characters plus the terminating zero are the longest text accepted; the refused case
    // above has 256.
    const std::string longest(255, 'v');
    set(root, "skyopt_tripod/comment_version", cJSON_CreateString(longest.c_str()));
    auto block = newBlock();
    ASSERT_EQ(loadTree(root, block.get()), 0);
    EXPECT_EQ(block->auxgainknee.radialGainKnee[13], 1.25f);
    EXPECT_EQ(block->skyopt_tripod.coefMidPoint[11], 0.5f);
    // luxIdxKnee holds integers, so the 0.5 that fills the lists is cut to 0 here.
    EXPECT_EQ(block->skyopt_tripod.luxIdxKnee[11], 0);
    EXPECT_EQ(block->sef.btfB[7], 2.0f);
    EXPECT_EQ(std::string(block->skyopt_tripod.comment_version), longest);
}

// Sizes that do not fit the int-counted text buffer are refused without reading: the
// low 32 bits of 2^32 + 16 alone would look like a small file.
TEST(TuningLoad, FilesTooLargeForTheTextBufferGive18)
{
    // The shift binds tighter than the bitwise or, so the second size is 4294967312 bytes, and cut
    // to 32 bits it would be 16.
    for (const off_t size : {static_cast<off_t>(INT_MAX), static_cast<off_t>(1) << 32 | 16}) {
        SCOPED_TRACE(size);
        // The process id keeps test programs that run at the same time from sharing the file.
        const std::string path = testing::TempDir() + "sparse_tuning_" + std::to_string(getpid()) + ".json";
        const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // ftruncate sets the length without writing data, so where sparse files are supported the
        // huge size takes almost no disk space.
        const bool sized = ftruncate(fd, size) == 0;
        close(fd);
        if (sized) {
            auto block = newBlock();
            EXPECT_EQ(CParaManager::loadTuningFile(path.c_str(), block.get()), 18);
        }
        // The file is removed before a possible skip, because GTEST_SKIP returns from the test at
        // once.
        unlink(path.c_str());
        if (!sized) {
            GTEST_SKIP() << "the temporary folder takes no sparse file of that size";
        }
    }
}

// A sysfs file reports a size of one page but reads only its few bytes of text: the read
// comes back short, and the loader refuses it instead of parsing what the buffer held.
TEST(TuningLoad, ShortReadGives18)
{
    const char* path = "/sys/devices/system/cpu/online";
    struct stat st {};
    // The test needs a file whose stated size exceeds its text. If stat fails, the text is not
    // read at all, and where the sizes agree there is nothing to show.
    if (stat(path, &st) != 0 || st.st_size <= static_cast<off_t>(readText(path).size())) {
        GTEST_SKIP() << path << " does not read shorter than its size here";
    }
    auto block = newBlock();
    testsupport::LogCapture logs;
    EXPECT_EQ(CParaManager::loadTuningFile(path, block.get()), 18);
    EXPECT_EQ(checkLines(logs.messages(), "check_error").size(), 1u);
}

// Every exit closes the file; the text buffer and the tree are freed too (the sanitizer
// build's leak check fails the program otherwise).
TEST(TuningLoad, NothingIsLeftOpenAfterAFailedLoad)
{
    // The count is taken before any load, so descriptors that the test program already holds do
    // not matter.
    const int before = openFileCount();
    Tree tree = sampleTree();
    erase(tree.get(), "sef/btfA");
    // Each round ends a load in a different place: at a missing key, in the parser, on an empty
    // text, on a folder, and with success. Repeating this 20 times would turn even one descriptor
    // lost per round into a clear difference.
    for (int i = 0; i < 20; ++i) {
        auto block = newBlock();
        EXPECT_EQ(loadTree(tree.get(), block.get()), 3);
        EXPECT_EQ(loadText("{\"debug\": ", block.get()), 18);
        EXPECT_EQ(loadText("", block.get()), 18);
        EXPECT_EQ(CParaManager::loadTuningFile(testing::TempDir().c_str(), block.get()), 18);
        EXPECT_EQ(CParaManager::loadTuningFile(sampleTuningPath().c_str(), block.get()), 0);
    }
    EXPECT_EQ(openFileCount(), before);
}
