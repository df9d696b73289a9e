// A sky stage over a zero-filled parameter block, with its dumps recorded, for the sky stage's tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "nocturnix/zimage.h"
#include "paraManager/paramanager.h"
#include "skyOptimization/sky_optimization.h"
#include "support/test_image.h"

namespace skytest {

// Images of the tests: the shared fixture.
using testsupport::TestImage;

// Records every dump a stage asks for (kind and name), in order.
class RecordingSink : public DumpSink {
public:
    struct Dump {
        int kind;
        std::string name;
        bool operator==(const Dump&) const = default;
    };
    int dump(const ZImage*, const FrameMetadata*, int, int kind, const char*, const char* name) override
    {
        dumps.push_back({kind, name ? name : ""});
        return 0;
    }
    std::vector<Dump> dumps;
};

// A sky stage over its own zero-filled parameter block, the guarded heap as its pool, its dumps
// recorded.
struct Stage {
    Stage() : block(std::make_unique<ParamBlock>())
    {
        std::memset(block.get(), 0, sizeof(ParamBlock));
        stage.setParamBlock(block.get());
        stage.dumpSink = &sink;
    }
    FrameMetadata& meta() { return block->frameMetadata; }
    // Sets the Bayer pattern (0 RGGB, 1 GRBG, 2 BGGR, 3 GBRG) the way a shot does.
    void pattern(int bayerFilter)
    {
        meta().bayerFilter = bayerFilter;
        stage.initMemory();
    }
    std::unique_ptr<ParamBlock> block;
    RecordingSink sink;
    CSkyOptimization stage;
};

} // namespace skytest
