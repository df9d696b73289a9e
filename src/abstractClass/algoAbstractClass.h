// Base of every processing stage: the four shared resources handed down by the owner (the
// parameter block, task pool A, the memory pool, task pool B), the two life-cycle slots and the
// operations that take the parameter block, write debug dumps and read the Bayer cell order.
#pragma once

#include <cstdint>

#include "nocturnix/zimage.h"

struct ParamBlock;
struct qelMemPool;
class CoreTaskPool;

// Position of one sample inside the 2x2 Bayer cell: column x, row y (0 or 1).
struct BayerPosition {
    int32_t x;
    int32_t y;
};

// The four samples of the cell; g1 is the green of the top row, g2 the green of the bottom row.
struct BayerLayout {
    BayerPosition r;
    BayerPosition g1;
    BayerPosition g2;
    BayerPosition b;
};

class AlgoAbstractClass {
public:
    virtual int initMemory() { return 0; }
    virtual int unInitMemory() { return 0; }

    // Stores the block; 3 for null.
    int setParamBlock(ParamBlock* block);
    // Dumps `image` under `name` as dump kind `kind` into the dump folder (selector 1) or the
    // second dump folder (any other selector), when the dump level asks for it. Always 0: a
    // failed dump is logged by its writer and never fails the stage that asked for it.
    int dumpImage(const ZImage* image, int kind, int folderSelector, const char* name);
    // Fills `layout` from bayerFilter of the parameter block's metadata copy (0 RGGB, 1 GRBG,
    // 2 BGGR, 3 GBRG); 4 for any other value (or 3 without a block), leaving `layout` as it was.
    int setBayerLayout(BayerLayout& layout);

    ParamBlock* paramBlock = nullptr;
    CoreTaskPool* bigCoresTaskPool = nullptr; // task pool A, "motion big cores"
    qelMemPool* memPool = nullptr;            // null: the guarded heap
    CoreTaskPool* allCoresTaskPool = nullptr; // task pool B, "motion ALL cores"

protected:
    // Stages are destroyed through their own type.
    ~AlgoAbstractClass() = default;
};
