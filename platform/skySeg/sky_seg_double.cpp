// Test double of the sky-segmentation library: behaviour set by the test, every call recorded.
#include "sky_seg_double.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The settings and the call record that all functions here share. With these defaults init
// succeeds, and process returns 0 and writes the mask.
struct DoubleState {
    bool refusePath = false;
    bool refuseInit = false;
    int processCode = 0;
    bool writeMask = true;
    std::vector<uint8_t> pattern{0};
    int patternWidth = 1;
    int patternHeight = 1;
    int uninitCode = 0;
    const char* versionText = "sky_seg_double 1.0";
    SkySegDoubleHook hook = nullptr;
    void* hookContext = nullptr;
    SkySegDoubleCalls calls{};
    int handles = 0; // handles handed out, for distinct addresses
};

// Built on first use, so it is ready even when called during static initialisation.
DoubleState& state()
{
    static DoubleState s;
    return s;
}

// Distinct non-null handles that need no freeing.
char gHandles[64];

} // namespace

// Assigns in place, so a pointer from sky_seg_double_calls stays valid and then shows zeroed
// counts. The handle counter restarts too, so handle addresses repeat after a reset.
extern "C" void sky_seg_double_reset(void) { state() = DoubleState{}; }

extern "C" void sky_seg_double_refuse_model_path(int refuse) { state().refusePath = refuse != 0; }

extern "C" void sky_seg_double_refuse_init(int refuse) { state().refuseInit = refuse != 0; }

extern "C" void sky_seg_double_set_process(int code, int writeMask)
{
    state().processCode = code;
    state().writeMask = writeMask != 0;
}

extern "C" void sky_seg_double_set_pattern(const uint8_t* values, int width, int height)
{
    // Rejected input keeps the previous pattern. Sizes of at least 1 keep the remainders taken in
    // process from dividing by zero.
    if (values == nullptr || width < 1 || height < 1 || width * height > 65536) {
        return;
    }
    state().pattern.assign(values, values + width * height);
    state().patternWidth = width;
    state().patternHeight = height;
}

extern "C" void sky_seg_double_set_uninit_result(int code) { state().uninitCode = code; }

extern "C" void sky_seg_double_set_version_text(const char* text) { state().versionText = text; }

extern "C" void sky_seg_double_set_hook(SkySegDoubleHook hook, void* context)
{
    state().hook = hook;
    state().hookContext = context;
}

extern "C" const SkySegDoubleCalls* sky_seg_double_calls(void) { return &state().calls; }

extern "C" SkySegVersion sky_seg_night_version(void)
{
    state().calls.versionCalls += 1;
    SkySegVersion v{};
    v.versionText = state().versionText;
    return v;
}

extern "C" void* sky_seg_night_init(const SkySegConfig* config)
{
    DoubleState& s = state();
    // The counter runs on past the arrays: the ninth call has index 8 and is counted but not
    // recorded.
    const int call = s.calls.initCalls++;
    if (call < SKY_SEG_DOUBLE_MAX_CALLS && config != nullptr) {
        s.calls.initConfig[call] = *config;
        s.calls.initHadPath[call] = config->modelPath != nullptr;
        if (config->modelPath != nullptr) {
            // Copies at most 255 characters; the slot's last byte stays zero from the reset state
            // and ends a longer path.
            std::strncpy(s.calls.initPath[call], config->modelPath, sizeof(s.calls.initPath[call]) - 1);
        }
    }
    // Tested after recording, so a refused init still appears in the calls.
    if (config == nullptr || s.refuseInit || (s.refusePath && config->modelPath != nullptr)) {
        return nullptr;
    }
    // Addresses repeat after 64 handles: the 65th equals the first.
    void* handle = &gHandles[s.handles++ % static_cast<int>(sizeof(gHandles))];
    s.calls.lastHandle = handle;
    return handle;
}

extern "C" int sky_seg_night_process(void* handle, const ZImage* input, const SkySegSettings* settings,
                                     SkySegOutput* output)
{
    DoubleState& s = state();
    s.calls.processCalls += 1;
    s.calls.processHandle = handle;
    // A null argument leaves the earlier call's copy in place. The copy holds the image's
    // pointers, not its pixels.
    if (input != nullptr) {
        s.calls.processInput = *input;
    }
    if (settings != nullptr) {
        s.calls.processSettings = *settings;
    }
    if (output != nullptr) {
        s.calls.processOutput = *output;
    }
    if (handle == nullptr) {
        return SKY_SEG_NIGHT_ERR_HANDLE;
    }
    if (input == nullptr || settings == nullptr || output == nullptr) {
        return SKY_SEG_NIGHT_ERR_ARGUMENT;
    }
    const ZImage& mask = output->mask;
    // A mask without data is no error here: the hook still runs and the set code is returned.
    if (s.writeMask && mask.data[0] != nullptr) {
        for (int y = 0; y < mask.height; ++y) {
            uint8_t* row = static_cast<uint8_t*>(mask.data[0]) + static_cast<size_t>(y) * mask.stride[0];
            // With a pattern 3 wide and 2 high, mask row 5 uses pattern row 1, from byte 3; column
            // 7 then reads p[1].
            const uint8_t* p = &s.pattern[static_cast<size_t>(y % s.patternHeight) * s.patternWidth];
            for (int x = 0; x < mask.width; ++x) {
                row[x] = p[x % s.patternWidth];
            }
        }
    }
    // Runs whatever the set code or writeMask is, but not after the error returns above.
    if (s.hook != nullptr) {
        s.hook(s.hookContext);
    }
    return s.processCode;
}

extern "C" int sky_seg_night_uninit(void* handle)
{
    DoubleState& s = state();
    const int call = s.calls.uninitCalls++;
    if (call < SKY_SEG_DOUBLE_MAX_CALLS) {
        s.calls.uninitHandle[call] = handle;
    }
    // A null handle takes precedence over the set code, and is recorded like the others.
    return handle == nullptr ? SKY_SEG_NIGHT_ERR_HANDLE : s.uninitCode;
}
