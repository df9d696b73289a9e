/*
 * Checks the way from a system property through handle creation to a dump file on disk. For each
 * property value the test creates a handle, sets the dump folder, dumps through the object behind
 * the handle and looks for the file.
 */
#include <gtest/gtest.h>

#include <string>

#include "function/nocturnix/nocturnix.h"
#include "nocturnix/nocturnix.h"
#include "support/dump_test_util.h"
#include "support/sample_files.h"
#include "system_properties.h"

using dumptest::TempDir;
using dumptest::TestImage;

namespace {

// The dump level a handle takes from the system property decides whether its stages' dumps
// reach the dump folder set by key 0x602.
TEST(DumpLevel, PropertyAtCreateGatesTheDumps)
{
    const std::string tuning = testsupport::sampleTuningPath();
    TestImage gray = dumptest::onePlane(9, 2, 2, 1);
    struct Case {
        const char* value;
        bool written;
    } const cases[] = {{"1", true}, {"0", false}, {nullptr, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(none)");
        TempDir tmp;
        // Must come before the create call, which is where the handle takes its level.
        platformSetProperty("vendor.zorp.nocturnix.dump_enable", c.value);
        void* handle = zorpXXXCreate(tuning.c_str());
        ASSERT_NE(nullptr, handle);
        std::string folder = tmp / "dump";
        ASSERT_EQ(0, zorpXXXSetParam(handle, 0x602, folder.data()));
        // The cast is valid only while the handle is exactly the CNocturnix pointer.
        auto* object = static_cast<CNocturnix*>(handle);
        EXPECT_EQ(0, object->dumpImage(&gray.image, kDumpAny, 1, "stage"));
        EXPECT_EQ(c.written, dumptest::Bmp(folder + "/stage.bmp").valid());
        // With dumping off, the folder itself must not appear either.
        EXPECT_EQ(c.written, dumptest::exists(folder));
        zorpXXXDestroy(handle);
    }
    platformSetProperty("vendor.zorp.nocturnix.dump_enable", nullptr);
}

} // namespace
