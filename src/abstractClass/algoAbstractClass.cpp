/*
 * Stores a stage's parameter block and reads it back for debug dumps and for the Bayer cell order.
 * setParamBlock has to succeed first: without a block setBayerLayout returns an error, while
 * dumpImage does nothing and reports success. The block and the shared resources are held as plain
 * pointers, so they must outlive the stage's use of them.
 */
#include "abstractClass/algoAbstractClass.h"

#include "paraManager/paramanager.h"
#include "utils/check_log.h"

int AlgoAbstractClass::setParamBlock(ParamBlock* block)
{
    if (block == nullptr) {
        nocturnix::checkError(__FILE__, stageLine::kSetParamBlockNull);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    paramBlock = block;
    return NOCTURNIX_OK;
}

int AlgoAbstractClass::dumpImage(const ZImage* image, int kind, int folderSelector, const char* name)
{
    if (paramBlock == nullptr || dumpSink == nullptr) {
        return NOCTURNIX_OK;
    }
    // Read through a reference, so a dump level or folder changed in the block applies from the
    // next dump.
    const ControlBlock& control = paramBlock->controlBlock;
    const char* folder = folderSelector == 1 ? control.dumpFolder : control.secondDumpFolder;
    // A failed dump is logged by its writer and never fails the stage.
    dumpSink->dump(image, &paramBlock->frameMetadata, control.dumpEn, kind, folder, name);
    return NOCTURNIX_OK;
}

void AlgoAbstractClass::shareResourcesWith(AlgoAbstractClass& stage) const
{
    stage.bigCoresTaskPool = bigCoresTaskPool;
    stage.memPool = memPool;
    stage.allCoresTaskPool = allCoresTaskPool;
    stage.dumpSink = dumpSink;
}

int AlgoAbstractClass::setBayerLayout(BayerLayout& layout)
{
    if (paramBlock == nullptr) {
        CHECK_ERROR_LOG();
        return NOCTURNIX_ERR_ARGUMENT;
    }
    static const BayerLayout kLayouts[4] = {
        {{0, 0}, {1, 0}, {0, 1}, {1, 1}}, // R G / G B
        {{1, 0}, {0, 0}, {1, 1}, {0, 1}}, // G R / B G
        {{1, 1}, {1, 0}, {0, 1}, {0, 0}}, // B G / G R
        {{0, 1}, {0, 0}, {1, 1}, {1, 0}}, // G B / R G
    };
    const int filter = paramBlock->frameMetadata.bayerFilter;
    // The value indexes the four-entry table directly, so both bounds are tested before the
    // lookup.
    if (filter < 0 || filter > 3) {
        CHECK_ERROR_CODE_LOG(NOCTURNIX_ERR_UNSUPPORTED);
        return NOCTURNIX_ERR_UNSUPPORTED;
    }
    layout = kLayouts[filter];
    return NOCTURNIX_OK;
}
