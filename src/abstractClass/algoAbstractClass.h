// Base of every processing stage: the shared resources handed down by the owner (the parameter
// block, task pool A, the memory pool, task pool B, the dump sink), the two life-cycle slots and
// the operations that take the parameter block, write debug dumps and read the Bayer cell order.
#pragma once

#include <cstdint>

#include "nocturnix/nocturnix_status.h"
#include "nocturnix/zimage.h"
#include "utils/bayer_layout.h"
#include "utils/dump_sink.h"

struct ParamBlock;
struct qelMemPool;
class CoreTaskPool;

// Lines of the stage base's check lines whose numbers are part of the log text.
namespace stageLine {
inline constexpr int kSetParamBlockNull = 28;
} // namespace stageLine

class AlgoAbstractClass {
public:
    virtual int initMemory() { return NOCTURNIX_OK; }
    virtual int unInitMemory() { return NOCTURNIX_OK; }

    // Stores the block; 3 for null.
    int setParamBlock(ParamBlock* block);
    // Dumps `image` under `name` as dump kind `kind` (DumpKind) through the dump sink into the
    // dump folder (selector 1) or the second dump folder (any other selector), when the dump
    // level asks for it; nothing without a block or a sink. Always 0: a failed dump is logged by
    // its writer and never fails the stage that asked for it.
    int dumpImage(const ZImage* image, int kind, int folderSelector, const char* name);
    // Fills `layout` from bayerFilter of the parameter block's metadata copy (0 RGGB, 1 GRBG,
    // 2 BGGR, 3 GBRG); 4 for any other value (or 3 without a block), leaving `layout` as it was.
    int setBayerLayout(BayerLayout& layout);

    ParamBlock* paramBlock = nullptr;
    CoreTaskPool* bigCoresTaskPool = nullptr; // task pool A, "motion big cores"
    qelMemPool* memPool = nullptr;            // null: the guarded heap
    CoreTaskPool* allCoresTaskPool = nullptr; // task pool B, "motion ALL cores"
    DumpSink* dumpSink = nullptr;             // null: no dumps

    // Hands `stage` the two task pools, the memory pool and the dump sink of this one (the
    // parameter block goes through setParamBlock, which checks it).
    void shareResourcesWith(AlgoAbstractClass& stage) const;

protected:
    // Stages are destroyed through their own type.
    ~AlgoAbstractClass() = default;
};
