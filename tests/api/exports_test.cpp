/*
 * Checks the shared object from the outside. The first test runs nm over the library, cuts the
 * symbol names out of its listing and compares that set with the allowed list read from a text
 * file, so a name too many fails as surely as one missing. The second resolves the entry points of
 * both name sets through api_support.h. The rest pins the byte layout of the records callers pass
 * in, and the contents of the version record, since a caller compiled against the header relies on
 * those exact offsets.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "api_support.h"

namespace {

const char* const kVerbs[] = {"Create", "GetVersion", "SetParam", "GetParam", "Init",
                              "Process", "Abort", "Uninit", "Destroy", "SetDebugLevel"};

// The one list of names the shared object may define, as `nm -D --defined-only -C` shows them
// (comments and blank lines skipped).
std::set<std::string> allowedNames()
{
    std::set<std::string> names;
    // A file that cannot be opened makes the first getline fail, so the set stays empty and the
    // comparison with the real symbols fails.
    std::ifstream in(NOCTURNIX_EXPORTED_NAMES);
    std::string line;
    while (std::getline(in, line)) {
        // The empty check comes first because the later tests look at characters. A kept line is
        // stored untrimmed, so it must match the demangled text of nm blank for blank.
        if (!line.empty() && line[0] != '#' && line.find_first_not_of(" \t") != std::string::npos) {
            names.insert(line);
        }
    }
    return names;
}

// Every defined dynamic symbol of the shared object, demangled.
std::set<std::string> exportedNames(std::string& listing)
{
    // The error stream is dropped so that only symbol lines reach the parser. The path stands in
    // single quotes, so blanks in it do not split the argument.
    const std::string command = std::string("nm -D --defined-only -C '") + NOCTURNIX_LIBRARY_PATH + "' 2>/dev/null";
    std::set<std::string> names;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return names;
    }
    // A demangled name may be longer than the buffer: fgets then returns it in pieces, and
    // appending them to the listing joins the line again before it is parsed.
    char buf[1024];
    while (std::fgets(buf, sizeof(buf), pipe) != nullptr) {
        listing += buf;
    }
    // On a failing exit status the set is returned still empty. The caller's check for an empty
    // set then fails and prints this text as the reason.
    if (pclose(pipe) != 0) {
        listing = "nm could not read the library";
        return names;
    }
    std::istringstream lines(listing);
    std::string line;
    while (std::getline(lines, line)) {
        // "<address> <type> <name>"; demangled names hold blanks.
        const size_t typeEnd = line.find(' ', line.find(' ') + 1);
        // For "0000000000001139 T zorpXXXInit" the blanks are at 16 and 18, so the name starts at
        // 19. A line without a second blank gives npos and is skipped. Symbols that demangle to
        // the same text fall together in the set.
        if (typeEnd != std::string::npos) {
            names.insert(line.substr(typeEnd + 1));
        }
    }
    return names;
}

TEST(Exports, TheSharedObjectDefinesExactlyThePublicNames)
{
    std::string listing;
    const std::set<std::string> names = exportedNames(listing);
    // Stops here when nm gave nothing, so that a tool failure is not reported as a long list of
    // missing names.
    ASSERT_FALSE(names.empty()) << listing;
    EXPECT_EQ(names, allowedNames()) << listing;
    // The twenty C names are always among them.
    for (const char* verb : kVerbs) {
        // Ten verbs under two prefixes make the twenty names. This also catches a name dropped
        // from both the library and the list, which the comparison above would accept.
        EXPECT_EQ(names.count(std::string("zorpXXX") + verb), 1u) << verb;
        EXPECT_EQ(names.count(std::string("zorpNocturnixV2") + verb), 1u) << verb;
    }
}

TEST(Exports, BothNameSetsResolve)
{
    ASSERT_NE(apitest::library(), nullptr) << dlerror();
    for (int which = 0; which < 2; ++which) {
        const apitest::ApiSet& api = apitest::apiSet(which);
        SCOPED_TRACE(api.prefix);
        EXPECT_NE(api.create, nullptr);
        EXPECT_NE(api.getVersion, nullptr);
        EXPECT_NE(api.setParam, nullptr);
        EXPECT_NE(api.getParam, nullptr);
        EXPECT_NE(api.init, nullptr);
        EXPECT_NE(api.process, nullptr);
        EXPECT_NE(api.abort, nullptr);
        EXPECT_NE(api.uninit, nullptr);
        EXPECT_NE(api.destroy, nullptr);
        EXPECT_NE(api.setDebugLevel, nullptr);
    }
}

TEST(Records, SizesAndOffsetsOnLp64)
{
    // The three 4-byte fields end at 12, and the pointers need 8-byte alignment, so data starts at
    // 16. From there to stride are 32 bytes, room for four pointers.
    EXPECT_EQ(sizeof(ZImage), 64u);
    EXPECT_EQ(offsetof(ZImage, dataType), 0u);
    EXPECT_EQ(offsetof(ZImage, width), 4u);
    EXPECT_EQ(offsetof(ZImage, height), 8u);
    EXPECT_EQ(offsetof(ZImage, data), 16u);
    EXPECT_EQ(offsetof(ZImage, stride), 48u);

    // The frame count ends at 12, and four bytes of padding bring the mask pointer to 16.
    EXPECT_EQ(sizeof(ProcessInput), 32u);
    EXPECT_EQ(offsetof(ProcessInput, frames), 0u);
    EXPECT_EQ(offsetof(ProcessInput, frameCount), 8u);
    EXPECT_EQ(offsetof(ProcessInput, threadMask), 16u);
    EXPECT_EQ(offsetof(ProcessInput, metadata), 24u);

    EXPECT_EQ(sizeof(ProcessOutput), 8u);
    EXPECT_EQ(offsetof(ProcessOutput, image), 0u);

    EXPECT_EQ(sizeof(VersionInfo), 32u);
    EXPECT_EQ(offsetof(VersionInfo, major), 0u);
    EXPECT_EQ(offsetof(VersionInfo, minor), 4u);
    EXPECT_EQ(offsetof(VersionInfo, patch), 8u);
    EXPECT_EQ(offsetof(VersionInfo, name), 16u);
    EXPECT_EQ(offsetof(VersionInfo, buildDate), 24u);

    // 20 words, the 3300-float shading table, 7 words.
    EXPECT_EQ(sizeof(FrameMetadata), (20u + 3300u + 7u) * 4u);
    // Offsets are written as word index times 4. The table starts at word 20, so the first field
    // after it is word 3320, byte 13280. A field inserted before the table shifts everything
    // behind it.
    EXPECT_EQ(offsetof(FrameMetadata, bitPerPixel), 6u * 4u);
    EXPECT_EQ(offsetof(FrameMetadata, bayerFilter), 7u * 4u);
    EXPECT_EQ(offsetof(FrameMetadata, evValue), 9u * 4u);
    EXPECT_EQ(offsetof(FrameMetadata, isoValue), 10u * 4u);
    EXPECT_EQ(offsetof(FrameMetadata, drcGain), 14u * 4u);
    EXPECT_EQ(offsetof(FrameMetadata, luxIdx), 17u * 4u);
    EXPECT_EQ(offsetof(FrameMetadata, shadingTableWidth), 18u * 4u);
    EXPECT_EQ(offsetof(FrameMetadata, shadingTable), 20u * 4u);
    EXPECT_EQ(offsetof(FrameMetadata, awbGainR), (20u + 3300u) * 4u);
    EXPECT_EQ(offsetof(FrameMetadata, zoomRatio), (20u + 3300u + 4u) * 4u);
    EXPECT_EQ(offsetof(FrameMetadata, orientation), (20u + 3300u + 5u) * 4u);
    EXPECT_EQ(offsetof(FrameMetadata, handheldMode), (20u + 3300u + 6u) * 4u);
}

TEST(GetVersion, FillsTheRecordUnderBothNames)
{
    for (int which = 0; which < 2; ++which) {
        const apitest::ApiSet& api = apitest::apiSet(which);
        SCOPED_TRACE(api.prefix);
        VersionInfo v{};
        ASSERT_EQ(api.getVersion(&v), 0);
        EXPECT_EQ(v.major, 2u);
        EXPECT_EQ(v.minor, 2u);
        EXPECT_EQ(v.patch, 5u);
        ASSERT_NE(v.name, nullptr);
        ASSERT_NE(v.buildDate, nullptr);
        EXPECT_STREQ(v.name, "NocturnixV2");
        EXPECT_STREQ(v.buildDate, "May 26 2025");

        // A null record is refused with code 3 and one log line.
        int ret = 0;
        const apitest::Captured c = apitest::capture([&] { ret = api.getVersion(nullptr); });
        EXPECT_EQ(ret, 3);
        EXPECT_EQ(c.out, apitest::tabLine("zorp_xxx", 209));
    }
}

} // namespace
