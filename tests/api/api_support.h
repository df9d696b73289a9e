// Drives libNocturnixV2.so from outside, as a camera service does: dlopen, the exported names,
// the public records. Also captures what the library writes on standard output and standard
// error around a call, reads the process's thread names and writes tuning-file variants.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cjson/cJSON.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "function/nocturnix/nocturnix.h"
#include "function/zorp_xxx.h"
#include "nocturnix/nocturnix.h"
#include "support/proc_threads.h"
#include "support/sample_files.h"

namespace apitest {

// One set of the ten exported functions, looked up under one prefix.
struct ApiSet {
    std::string prefix;
    void* (*create)(const char*) = nullptr;
    int (*getVersion)(VersionInfo*) = nullptr;
    int (*setParam)(void*, int, void*) = nullptr;
    int (*getParam)(void*, int, void*) = nullptr;
    int (*init)(void*) = nullptr;
    int (*process)(void*, ProcessInput*, ProcessOutput*) = nullptr;
    int (*abort)(void*) = nullptr;
    int (*uninit)(void*) = nullptr;
    void (*destroy)(void*) = nullptr;
    int (*setDebugLevel)(void*, int) = nullptr;
};

inline void* library()
{
    static void* handle = dlopen(NOCTURNIX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

template <class F>
void lookUp(F& fn, const std::string& prefix, const char* verb)
{
    fn = reinterpret_cast<F>(dlsym(library(), (prefix + verb).c_str()));
}

inline ApiSet loadSet(const std::string& prefix)
{
    ApiSet s;
    s.prefix = prefix;
    lookUp(s.create, prefix, "Create");
    lookUp(s.getVersion, prefix, "GetVersion");
    lookUp(s.setParam, prefix, "SetParam");
    lookUp(s.getParam, prefix, "GetParam");
    lookUp(s.init, prefix, "Init");
    lookUp(s.process, prefix, "Process");
    lookUp(s.abort, prefix, "Abort");
    lookUp(s.uninit, prefix, "Uninit");
    lookUp(s.destroy, prefix, "Destroy");
    lookUp(s.setDebugLevel, prefix, "SetDebugLevel");
    return s;
}

// [0] the zorpXXX names, [1] the zorpNocturnixV2 aliases.
inline const ApiSet& apiSet(int which)
{
    static const ApiSet sets[2] = {loadSet("zorpXXX"), loadSet("zorpNocturnixV2")};
    return sets[which];
}

struct Captured {
    std::string out;
    std::string err;
};

inline std::string slurp(int fd)
{
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof(buf))) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

// Runs fn with standard output and standard error sent to temporary files.
inline Captured capture(const std::function<void()>& fn)
{
    std::fflush(stdout);
    std::fflush(stderr);
    FILE* outFile = std::tmpfile();
    FILE* errFile = std::tmpfile();
    const int savedOut = dup(1);
    const int savedErr = dup(2);
    dup2(fileno(outFile), 1);
    dup2(fileno(errFile), 2);
    fn();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    Captured c{slurp(fileno(outFile)), slurp(fileno(errFile))};
    std::fclose(outFile);
    std::fclose(errFile);
    return c;
}

// The check lines as they reach standard output.
inline std::string tabLine(const char* file, int line)
{
    return "(NocturnixV2)check_error: file(" + std::string(file) + "), line(" + std::to_string(line) + ")\t\n";
}
inline std::string shortLine(const char* file, int line)
{
    return "(NocturnixV2)check_error: file(" + std::string(file) + "), line(" + std::to_string(line) + ")\n";
}
inline std::string codeLine(const char* file, int line, int code)
{
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%x", static_cast<unsigned>(code));
    return "(NocturnixV2)check_error: file(" + std::string(file) + "), line(" + std::to_string(line) +
           "), errorcode(" + hex + ")\n\n";
}
inline std::string rangeLine(const char* file, int line)
{
    return "(NocturnixV2)check_range: file(" + std::string(file) + "), line(" + std::to_string(line) + ")\t\n";
}

inline int countOf(const std::string& text, const std::string& part)
{
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++n;
    }
    return n;
}

// Names of every thread of this process (/proc/self/task/*/comm), newline removed.
inline std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    for (const testsupport::ProcThread& t : testsupport::procThreads()) {
        if (t.named) {
            names.push_back(t.name);
        }
    }
    return names;
}

inline int threadsNamedNow(const std::string& name)
{
    int n = 0;
    for (const std::string& t : threadNames()) {
        n += t == name ? 1 : 0;
    }
    return n;
}

// A joined thread can stay listed under /proc for a moment after the join returns, and a
// loaded machine stretches that moment: wait up to two seconds for the count to settle on
// the expected value, then report what is there.
inline int threadsNamed(const std::string& name, int expected)
{
    int n = threadsNamedNow(name);
    for (int i = 0; i < 200 && n != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = threadsNamedNow(name);
    }
    return n;
}

using testsupport::readText;
using testsupport::sampleTuningPath;

inline std::string tempDir()
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/nocturnix_api_XXXXXX";
        const char* made = mkdtemp(tmpl);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

inline std::string writeText(const std::string& name, const std::string& text)
{
    const std::string path = tempDir() + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The sample tuning file with its "debug" section replaced; a key given as -1 is left out.
inline std::string tuningVariant(const std::string& name, int bypassEn, int waterMarkerEn = 0, int debugLevel = 1)
{
    cJSON* root = cJSON_Parse(readText(sampleTuningPath()).c_str());
    EXPECT_NE(root, nullptr);
    cJSON_DeleteItemFromObjectCaseSensitive(root, "debug");
    cJSON* debug = cJSON_CreateObject();
    cJSON_AddNumberToObject(debug, "debuglevel", debugLevel);
    cJSON_AddNumberToObject(debug, "watermarkerEn", waterMarkerEn);
    cJSON_AddNumberToObject(debug, "bypassEn", bypassEn);
    cJSON_AddItemToObject(root, "debug", debug);
    char* text = cJSON_Print(root);
    const std::string path = writeText(name, text);
    cJSON_free(text);
    cJSON_Delete(root);
    return path;
}

// A 16-bit frame with padded rows: format 24 (one plane) or 8194 (luma and U, V chroma).
struct Frame {
    Frame(uint32_t format, int w, int h, int padBytes = 8, uint16_t seed = 1)
    {
        image.dataType = format;
        image.width = w;
        image.height = h;
        const int stride = w * 2 + padBytes;
        luma.assign(static_cast<size_t>(stride / 2 * h), 0);
        image.data[0] = luma.data();
        image.stride[0] = stride;
        if (format == 8194) {
            chroma.assign(static_cast<size_t>(stride / 2 * (h / 2)), 0);
            image.data[1] = chroma.data();
            image.stride[1] = stride;
        }
        fill(seed);
    }
    void fill(uint16_t seed)
    {
        for (size_t i = 0; i < luma.size(); ++i) {
            luma[i] = static_cast<uint16_t>(seed * 7919u + i * 13u);
        }
        for (size_t i = 0; i < chroma.size(); ++i) {
            chroma[i] = static_cast<uint16_t>(seed * 104729u + i * 31u + 5u);
        }
    }
    std::vector<uint16_t> luma;
    std::vector<uint16_t> chroma;
    ZImage image{};
};

} // namespace apitest

namespace apitest {

// Every test runs twice: the handle is made through one name set and driven through the other,
// so each alias is shown to behave as its function, on a handle made through either name.
class ApiTest : public ::testing::TestWithParam<int> {
protected:
    const ApiSet& api() const { return apiSet(1 - GetParam()); }
    const ApiSet& maker() const { return apiSet(GetParam()); }

    void TearDown() override
    {
        for (void* h : handles_) {
            api().destroy(h);
        }
        handles_.clear();
        unsetenv("vendor_zorp_nocturnix_dump_enable");
    }

    // A handle made with `tuning`, kept for TearDown; null on failure.
    void* make(const std::string& tuning)
    {
        void* h = nullptr;
        capture([&] { h = maker().create(tuning.c_str()); });
        if (h != nullptr) {
            handles_.push_back(h);
        }
        return h;
    }

    int setInt(void* h, int key, int value)
    {
        int ret = 0;
        capture([&] { ret = api().setParam(h, key, &value); });
        return ret;
    }

    // A handle configured for w x h and n frames, initialised.
    void* configured(const std::string& tuning, int w, int h, int n = 1)
    {
        void* handle = make(tuning);
        if (handle == nullptr) {
            return nullptr;
        }
        EXPECT_EQ(setInt(handle, 0x603, w), 0);
        EXPECT_EQ(setInt(handle, 0x604, h), 0);
        EXPECT_EQ(setInt(handle, 0x605, n), 0);
        int ret = -1;
        capture([&] { ret = api().init(handle); });
        EXPECT_EQ(ret, 0);
        return handle;
    }

    // Drops a handle from TearDown's list after the test destroyed it itself.
    void forget(void* h) { std::erase(handles_, h); }

private:
    std::vector<void*> handles_;
};

inline std::string paramName(const ::testing::TestParamInfo<int>& info)
{
    return info.param == 0 ? "MadeByXXX_CalledByAlias" : "MadeByAlias_CalledByXXX";
}

// One shot: frames, output, metadata and the two records, consistent with each other.
struct Shot {
    Shot(uint32_t format, int w, int h, int frames = 1)
        : output(format, w, h, 8, 99)
    {
        for (int i = 0; i < frames; ++i) {
            inputs.emplace_back(format, w, h, 8, static_cast<uint16_t>(i + 1));
        }
        for (Frame& f : inputs) {
            images.push_back(f.image);
        }
        metadata.height = h;
        metadata.width = w;
        metadata.bitPerPixel = 12;
        metadata.bayerFilter = 0;
        metadata.isoValue = 800;
        metadata.drcGain = 2.0f;
        metadata.digitalGain = 1.0f;
        metadata.awbGainR = metadata.awbGainG = metadata.awbGainB = 1.0f;
        input.frames = images.data();
        input.frameCount = frames;
        input.threadMask = mask.c_str();
        input.metadata = &metadata;
        result.image = &output.image;
        outputBefore = output.luma;
        outputChromaBefore = output.chroma;
    }
    bool outputUntouched() const { return output.luma == outputBefore && output.chroma == outputChromaBefore; }
    // The first frame's samples of every row of both planes equal the output's; the output's row
    // padding is untouched.
    void expectOutputIsCopyOfFirstFrame() const
    {
        const Frame& src = inputs[0];
        const size_t rowSamples = static_cast<size_t>(src.image.stride[0] / 2);
        const size_t w = static_cast<size_t>(src.image.width);
        for (size_t i = 0; i < output.luma.size(); ++i) {
            const bool inRow = i % rowSamples < w;
            ASSERT_EQ(output.luma[i], inRow ? src.luma[i] : outputBefore[i]) << "luma sample " << i;
        }
        for (size_t i = 0; i < output.chroma.size(); ++i) {
            const bool inRow = i % rowSamples < w;
            ASSERT_EQ(output.chroma[i], inRow ? src.chroma[i] : outputChromaBefore[i]) << "chroma sample " << i;
        }
    }

    std::vector<Frame> inputs;
    std::vector<ZImage> images;
    Frame output;
    std::vector<uint16_t> outputBefore;
    std::vector<uint16_t> outputChromaBefore;
    FrameMetadata metadata{};
    std::string mask = "11111111";
    ProcessInput input{};
    ProcessOutput result{};
};

} // namespace apitest
