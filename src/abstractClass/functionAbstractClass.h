// Interface of a whole algorithm driven by the exported functions: twelve life-cycle and shot
// slots, the kept copy of the shot's input record and the control-block read-out.
#pragma once

#include "abstractClass/algoAbstractClass.h"
#include "nocturnix/nocturnix.h"

struct ControlBlock;

// Lines of the algorithm interface's check lines; the numbers are part of the log text.
namespace functionLine {
inline constexpr int kControlBlockNoDestination = 43;
inline constexpr int kSetInputNoRecord = 80;
} // namespace functionLine

class FunctionAbstractClass : public AlgoAbstractClass {
public:
    virtual int setParam(int key, void* value) = 0;
    virtual int getParam(int key, void* value) = 0;
    virtual int create(const char* tuningFilePath) = 0;
    virtual int updateParams() = 0;
    virtual int checkInput(const ProcessInput* input, const ProcessOutput* output) = 0;
    // Keeps a copy of the record and copies its metadata whole into the parameter block;
    // 3 for a null record.
    virtual int setInput(const ProcessInput* input);
    virtual int checkFrames() = 0;
    virtual int process(ProcessOutput* output) = 0;
    virtual int checkOutput(const ProcessOutput* output) = 0;
    virtual int destroy() = 0;

    // Copies the control block out of the parameter block; logs its four ints when debugLevel
    // is above 2. 3 for a null destination.
    int getControlBlock(ControlBlock* destination);

    // The dump level and the debug level of the control block; the block must be there.
    void setDumpLevel(int level);
    void setDebugLevel(int level);

    // The shot's input record as the caller handed it; its pointers refer to caller memory and
    // are used only during the Process call that set them.
    ProcessInput processInput{};

protected:
    ~FunctionAbstractClass() = default;
};
