/*
 * Takes in a shot's input record and hands out copies of the control block. setInput and
 * getControlBlock return an error until a parameter block is set, and the two level setters need
 * it to be set already. A level they write shows up in later getControlBlock copies, and the dump
 * level also in dumpImage.
 */
#include "abstractClass/functionAbstractClass.h"

#include <cstring>

#include "android_log.h"
#include "paraManager/paramanager.h"
#include "utils/check_log.h"

int FunctionAbstractClass::setInput(const ProcessInput* input)
{
    if (input == nullptr || paramBlock == nullptr) {
        nocturnix::checkError(__FILE__, functionLine::kSetInputNoRecord);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    processInput = *input;
    // A record without metadata is accepted; the parameter block then keeps whatever metadata it
    // held before.
    if (input->metadata != nullptr) {
        std::memcpy(&paramBlock->frameMetadata, input->metadata, sizeof(FrameMetadata));
    }
    return NOCTURNIX_OK;
}

int FunctionAbstractClass::getControlBlock(ControlBlock* destination)
{
    if (destination == nullptr || paramBlock == nullptr) {
        nocturnix::checkError(__FILE__, functionLine::kControlBlockNoDestination);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    std::memcpy(destination, &paramBlock->controlBlock, sizeof(ControlBlock));
    if (destination->debugLevel > 2) {
        nocturnix::logTagged(ANDROID_LOG_DEBUG, "debugLevel %d", destination->debugLevel);
        nocturnix::logTagged(ANDROID_LOG_DEBUG, "waterMarkerEn %d", destination->waterMarkerEn);
        nocturnix::logTagged(ANDROID_LOG_DEBUG, "bypassEn %d", destination->bypassEn);
        nocturnix::logTagged(ANDROID_LOG_DEBUG, "dumpEn %d", destination->dumpEn);
    }
    return NOCTURNIX_OK;
}

void FunctionAbstractClass::setDumpLevel(int level)
{
    paramBlock->controlBlock.dumpEn = level;
}

void FunctionAbstractClass::setDebugLevel(int level)
{
    paramBlock->controlBlock.debugLevel = level;
}
