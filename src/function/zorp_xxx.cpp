/*
 * Exposes the algorithm object through C functions that take an opaque handle, and runs each shot
 * from start to end. Create yields the handle, Init must give it working memory before a shot that
 * is not bypassed, and Uninit and Destroy undo the two steps. Process checks its pointers, then
 * lets processShot rebuild the shared worker pool, validate the input, lend the object two task
 * pools, run it and mark the output image. The worker pool is common to all handles, while the
 * task pools belong to a single call. The zorpNocturnixV2 functions forward to the zorpXXX ones.
 */
#include "function/zorp_xxx.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "android_log.h"
#include "function/nocturnix/nocturnix.h"
#include "system_properties.h"
#include "threading/core_task_pool.h"
#include "threading/worker_pool.h"
#include "utils/check_log.h"
#include "utils/image_util.h"

namespace {

// These three numbers feed the Create log line, the GetVersion record and the watermark, so a
// change here shows in all of them.
constexpr uint32_t kVersionMajor = 2;
constexpr uint32_t kVersionMinor = 2;
constexpr uint32_t kVersionPatch = 5;
constexpr const char* kVersionName = "NocturnixV2";
constexpr const char* kBuildDate = "May 26 2025";
constexpr const char* kDumpProperty = "vendor.zorp.nocturnix.dump_enable";
constexpr const char* kShotThreadName = "ShotZORPThreadPoolMF";
// Keep this at or below the 8 items nameShotThreads runs. With 9 workers, 8 items could never be
// seen on 9 threads, and each item would wait out its full 500 ms.
constexpr int kShotWorkers = 4;
// parseCoreMask takes an array of exactly 8 bytes and kAllCores lists 8 ones, so all three must
// change together.
constexpr int kCoreMaskLength = 8;
constexpr int kSpinWindowUs = 2000;

// Every check line of this file names it.
constexpr const char* kFile = __FILE__;

// The cast is valid because Create converts a CNocturnix pointer itself to void*. A handle made
// from a base class pointer could have a different address.
CNocturnix* asObject(void* handle)
{
    return static_cast<CNocturnix*>(handle);
}

// Names every thread of the shared pool after the shot; the caller's thread gets its own name
// back whatever happens. Each of the 8 items renames the thread that runs it and then waits
// (briefly, bounded) until every worker has taken an item, so that no worker can finish early and
// take the whole share of one that has not woken yet.
void nameShotThreads()
{
    // PR_GET_NAME writes at most 16 bytes, terminator included, so the zeroed 17 always hold a
    // terminated string.
    char saved[17] = {};
    prctl(PR_GET_NAME, saved, 0, 0, 0);
    // Restoring in a destructor covers an exception from the pass as well as a normal return. It
    // points into saved, which is declared earlier and so outlives it.
    struct Restore {
        const char* name;
        ~Restore() { prctl(PR_SET_NAME, name, 0, 0, 0); }
    } restore{saved};

    // Another handle's Process or Destroy may recreate the shared pool on another thread: the
    // holder's lock, held for the whole pass, keeps the pool read here alive and unchanged until
    // the loop over its workers is done.
    WorkerPoolHolder* holder = sharedWorkerPool();
    std::shared_lock<std::shared_mutex> held(holder->lock);
    WorkerPool* pool = holder->pool;
    // Without a pool the count is 1, so the first item already meets the wait condition and
    // nothing blocks.
    const size_t workers = pool != nullptr ? workerPoolWorkerCount(pool) : 1;
    std::mutex mutex;
    std::condition_variable allSeen;
    pid_t seen[kWorkerPoolMaxWorkers] = {};
    size_t distinct = 0;
    WorkerPoolFunction nameThread = [&](size_t, size_t, size_t) {
        // Linux keeps 15 characters of a thread name, so the threads show up as "ShotZORPThreadP".
        prctl(PR_SET_NAME, kShotThreadName, 0, 0, 0);
        const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
        std::unique_lock<std::mutex> lock(mutex);
        // A thread may run several items but counts once, and the second test keeps the write
        // inside seen.
        if (std::find(seen, seen + distinct, self) == seen + distinct && distinct < kWorkerPoolMaxWorkers) {
            seen[distinct++] = self;
            allSeen.notify_all();
        }
        // The wait releases the mutex, so other items can register meanwhile. With 4 workers the
        // first three threads block here, the fourth wakes them, and the remaining items pass
        // straight through. The timeout lets the shot go on if a worker never turns up.
        allSeen.wait_for(lock, std::chrono::milliseconds(500), [&] { return distinct >= workers; });
    };
    workerPoolRunTiled(pool, invokeFunctionTile, &nameThread, 8, 1);
}

// The core-bound task pools of one Process call. Pool B is destroyed before pool A, and the
// handle's and the sky stage's pointers are cleared with them.
struct ShotTaskPools {
    explicit ShotTaskPools(CNocturnix* object) : object(object) {}
    ~ShotTaskPools()
    {
        // Clearing comes first, so the object never holds a pointer to a pool that is already
        // freed.
        object->setTaskPools(nullptr, nullptr);
        allCores.reset();
        bigCores.reset();
    }
    ShotTaskPools(const ShotTaskPools&) = delete;
    ShotTaskPools& operator=(const ShotTaskPools&) = delete;

    CNocturnix* object;
    std::unique_ptr<CoreTaskPool> bigCores;
    std::unique_ptr<CoreTaskPool> allCores;
};

// Runs the steps in a fixed order and returns the first nonzero code, so a later step can rely on
// the earlier ones having succeeded.
int processShot(CNocturnix* object, ProcessInput* input, ProcessOutput* output)
{
    // Rebuilding comes before naming because new threads would not carry the shot name.
    recreateWorkerPool(sharedWorkerPool(), kShotWorkers);
    nameShotThreads();
    object->setDumpLevel(nocturnix::readDumpLevel());

    int ret = object->checkInput(input, output);
    if (ret != 0) {
        nocturnix::checkErrorCode(kFile, zorpLine::kCheckInputFailed, ret);
        return ret;
    }
    ControlBlock control{};
    ret = object->getControlBlock(&control);
    if (ret != 0) {
        nocturnix::checkErrorCode(kFile, zorpLine::kControlBlockFailed, ret);
        return ret;
    }
    // Bypass copies the first frame to the output and returns whatever the copy returned. It
    // leaves before the mask is parsed or any task pool is built, so a bypassed shot gets no
    // watermark either.
    if (control.bypassEn >= 1) {
        ret = copyImageByFormat(output->image, &input->frames[0]);
        if (ret != 0) {
            nocturnix::checkErrorCode(kFile, zorpLine::kBypassCopyFailed, ret);
        }
        return ret;
    }
    ret = object->setInput(input);
    if (ret != 0) {
        nocturnix::checkErrorCode(kFile, zorpLine::kSetInputFailed, ret);
        return ret;
    }
    unsigned char mask[kCoreMaskLength];
    ret = nocturnix::parseCoreMask(input->threadMask, mask);
    // No check line here, since parseCoreMask logs its own failures.
    if (ret != 0) {
        return ret;
    }
    static const unsigned char kAllCores[kCoreMaskLength] = {1, 1, 1, 1, 1, 1, 1, 1};
    // Declared before the pools are made, so an early return below, or a throw while the second
    // pool is built, still clears the object's pointers and frees what exists.
    ShotTaskPools pools(object);
    pools.bigCores = std::make_unique<CoreTaskPool>(1, mask, kCoreMaskLength, "motion big cores", 0, 0, kSpinWindowUs);
    pools.allCores =
        std::make_unique<CoreTaskPool>(1, kAllCores, kCoreMaskLength, "motion ALL cores", 0, 0, kSpinWindowUs);
    object->setTaskPools(pools.bigCores.get(), pools.allCores.get());

    if ((ret = object->updateParams()) != 0) {
        nocturnix::checkErrorCode(kFile, zorpLine::kUpdateParamsFailed, ret);
        return ret;
    }
    if ((ret = object->checkFrames()) != 0) {
        nocturnix::checkErrorCode(kFile, zorpLine::kCheckFramesFailed, ret);
        return ret;
    }
    if ((ret = object->process(output)) != 0) {
        nocturnix::checkErrorCode(kFile, zorpLine::kProcessFailed, ret);
        return ret;
    }
    // Drawn after process so that the text lands on the finished image, and before checkOutput,
    // which then sees the marked image.
    if ((ret = nocturnix::addVersionWatermark(object, output->image)) != 0) {
        nocturnix::checkErrorCode(kFile, zorpLine::kWatermarkFailed, ret);
        return ret;
    }
    if ((ret = object->checkOutput(output)) != 0) {
        nocturnix::checkErrorCode(kFile, zorpLine::kCheckOutputFailed, ret);
        return ret;
    }
    return NOCTURNIX_OK;
}

} // namespace

namespace nocturnix {

int addVersionWatermark(CNocturnix* handle, ZImage* image)
{
    if (handle == nullptr) {
        checkError(kFile, zorpLine::kWatermarkNoHandle);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (image == nullptr || image->data[0] == nullptr) {
        checkErrorPlain(kFile, zorpLine::kWatermarkNoImage);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // A missing parameter block counts as watermark off and is no error.
    if (handle->paramBlock == nullptr || handle->paramBlock->controlBlock.waterMarkerEn == 0) {
        return NOCTURNIX_OK;
    }
    char text[1024];
    std::snprintf(text, sizeof(text), "%s V%d.%d.%d", "(NocturnixV2)", kVersionMajor, kVersionMinor, kVersionPatch);
    const FrameMetadata* metadata = handle->processInput.metadata;
    // Uses 8 bits unless the metadata gives more: 10 stays 10, while 0 or missing metadata becomes
    // 8.
    const int bits = metadata != nullptr && metadata->bitPerPixel > 8 ? metadata->bitPerPixel : 8;
    drawString(text, image, bits);
    return NOCTURNIX_OK;
}

int readDumpLevel()
{
    char value[PROP_VALUE_MAX] = {};
    // The call returns the value's length, so an unset or empty property gives level 0. Text that
    // does not start with a number also gives 0 through atoi.
    if (__system_property_get(kDumpProperty, value) >= 1) {
        return std::atoi(value);
    }
    return 0;
}

// Turns eight '0' or '1' characters into bytes: "00001111" gives {0,0,0,0,1,1,1,1}. At least one
// must be '1'. A shorter string fails at its terminator, before anything past it is read, and
// characters after the eighth are ignored. On failure bytes may be partly written.
int parseCoreMask(const char* mask, unsigned char (&bytes)[8])
{
    bool any = false;
    for (int i = 0; i < kCoreMaskLength; ++i) {
        const int v = mask[i] - '0';
        if (v != 0 && v != 1) {
            checkRange(kFile, zorpLine::kCoreMaskCharacter);
            return NOCTURNIX_ERR_ARGUMENT;
        }
        bytes[i] = static_cast<unsigned char>(v);
        any = any || v == 1;
    }
    if (!any) {
        checkRange(kFile, zorpLine::kCoreMaskEmpty);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    return NOCTURNIX_OK;
}

} // namespace nocturnix

// Every export catches what the standard library may throw (thread start, allocation), releases
// what the call built and reports 5 (Create: a null handle).

extern "C" void* zorpXXXCreate(const char* tuningFilePath)
{
    if (tuningFilePath == nullptr) {
        nocturnix::checkError(kFile, zorpLine::kCreateNoPath);
        return nullptr;
    }
    nocturnix::logTagged(ANDROID_LOG_DEBUG, "version: %d.%d.%d, build: %s ", kVersionMajor, kVersionMinor, kVersionPatch,
                         kBuildDate);
    // Declared outside the try block so that the handler can release an object that was built
    // before the throw.
    CNocturnix* object = nullptr;
    try {
        object = new (std::nothrow) CNocturnix;
        if (object == nullptr) {
            nocturnix::checkError(kFile, zorpLine::kCreateNoObject);
            return nullptr;
        }
        if (object->create(tuningFilePath) != 0) {
            // destroy must run before delete, because the class destructor is defaulted and
            // destroy is what frees the parameter block.
            object->destroy();
            delete object;
            return nullptr;
        }
        object->setDumpLevel(nocturnix::readDumpLevel());
        return object;
    } catch (...) {
        if (object != nullptr) {
            object->destroy();
            delete object;
        }
        return nullptr;
    }
}

extern "C" int zorpXXXGetVersion(VersionInfo* version)
{
    if (version == nullptr) {
        nocturnix::checkError(kFile, zorpLine::kGetVersionNoRecord);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    version->major = kVersionMajor;
    version->minor = kVersionMinor;
    version->patch = kVersionPatch;
    // Both strings are literals that live as long as the library is loaded, so the caller must not
    // free them.
    version->name = kVersionName;
    version->buildDate = kBuildDate;
    return NOCTURNIX_OK;
}

extern "C" int zorpXXXSetParam(void* handle, int key, void* value)
{
    if (handle == nullptr) {
        nocturnix::checkError(kFile, zorpLine::kSetParamNoHandle);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    try {
        // Key and value go through unchecked; the object decides on them and its code is returned
        // as is.
        const int ret = asObject(handle)->setParam(key, value);
        if (ret != 0) {
            nocturnix::checkErrorCode(kFile, zorpLine::kSetParamFailed, ret);
        }
        return ret;
    } catch (...) {
        return NOCTURNIX_ERR_NO_MEMORY;
    }
}

extern "C" int zorpXXXGetParam(void* handle, int key, void* value)
{
    (void)key;
    (void)value;
    if (handle == nullptr) {
        nocturnix::checkError(kFile, zorpLine::kGetParamNoHandle);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // A valid handle gets success for any key, and value is left untouched.
    return NOCTURNIX_OK;
}

extern "C" int zorpXXXInit(void* handle)
{
    if (handle == nullptr) {
        nocturnix::checkError(kFile, zorpLine::kInitNoHandle);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    try {
        const int ret = asObject(handle)->initMemory();
        if (ret != 0) {
            nocturnix::checkErrorCode(kFile, zorpLine::kInitFailed, ret);
        }
        return ret;
    } catch (...) {
        // An exception may leave a pool half set up, so it is released here and the handle stays
        // usable for another Init.
        asObject(handle)->unInitMemory();
        return NOCTURNIX_ERR_NO_MEMORY;
    }
}

extern "C" int zorpXXXProcess(void* handle, ProcessInput* input, ProcessOutput* output)
{
    if (handle == nullptr) {
        nocturnix::checkError(kFile, zorpLine::kProcessNoHandle);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (input == nullptr) {
        nocturnix::checkError(kFile, zorpLine::kProcessNoInput);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (output == nullptr) {
        nocturnix::checkError(kFile, zorpLine::kProcessNoOutput);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // Tests just the first plane of the first frame, which must be readable before the object is
    // involved; checkInput does the further validation.
    if (input->frames == nullptr || input->frames[0].data[0] == nullptr) {
        nocturnix::checkErrorPlain(kFile, zorpLine::kProcessNoFrame);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    if (output->image == nullptr || output->image->data[0] == nullptr) {
        nocturnix::checkErrorPlain(kFile, zorpLine::kProcessNoOutputImage);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    try {
        return processShot(asObject(handle), input, output);
    } catch (...) {
        // Unwinding has already run the ShotTaskPools destructor, so the object holds no task pool
        // pointers at this point.
        return NOCTURNIX_ERR_NO_MEMORY;
    }
}

// Takes no lock, so it can arrive while Process runs on another thread. The caller must keep the
// handle from being destroyed meanwhile.
extern "C" int zorpXXXAbort(void* handle)
{
    if (handle == nullptr) {
        return NOCTURNIX_ERR_ARGUMENT;
    }
    return asObject(handle)->abort();
}

extern "C" int zorpXXXUninit(void* handle)
{
    if (handle == nullptr) {
        nocturnix::checkError(kFile, zorpLine::kUninitNoHandle);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    // Releases the working memory but keeps the parameter block, so Init may follow on the same
    // handle.
    const int ret = asObject(handle)->unInitMemory();
    if (ret != 0) {
        nocturnix::checkErrorCode(kFile, zorpLine::kUninitFailed, ret);
    }
    return ret;
}

extern "C" void zorpXXXDestroy(void* handle)
{
    if (handle == nullptr) {
        return;
    }
    CNocturnix* object = asObject(handle);
    object->destroy();
    // The object goes before the pool is rebuilt, so a throw below cannot leak it.
    delete object;
    try {
        // This shrinks the pool for every handle; the next Process on another one rebuilds it with
        // 4 workers.
        recreateWorkerPool(sharedWorkerPool(), 1);
    } catch (...) {
        // A pool of one worker starts no thread; nothing is left to release.
    }
}

extern "C" int zorpXXXSetDebugLevel(void* handle, int level)
{
    if (handle == nullptr) {
        nocturnix::checkError(kFile, zorpLine::kSetDebugLevelNoHandle);
        return NOCTURNIX_ERR_ARGUMENT;
    }
    asObject(handle)->setDebugLevel(level);
    return NOCTURNIX_OK;
}

// Aliases: plain forwards under the library's own name.

extern "C" void* zorpNocturnixV2Create(const char* tuningFilePath)
{
    // Returns the same kind of object as zorpXXXCreate, so its handle works with either family of
    // functions.
    return zorpXXXCreate(tuningFilePath);
}

extern "C" int zorpNocturnixV2GetVersion(VersionInfo* version)
{
    return zorpXXXGetVersion(version);
}

extern "C" int zorpNocturnixV2SetParam(void* handle, int key, void* value)
{
    return zorpXXXSetParam(handle, key, value);
}

extern "C" int zorpNocturnixV2GetParam(void* handle, int key, void* value)
{
    return zorpXXXGetParam(handle, key, value);
}

extern "C" int zorpNocturnixV2Init(void* handle)
{
    return zorpXXXInit(handle);
}

extern "C" int zorpNocturnixV2Process(void* handle, ProcessInput* input, ProcessOutput* output)
{
    return zorpXXXProcess(handle, input, output);
}

extern "C" int zorpNocturnixV2Abort(void* handle)
{
    return zorpXXXAbort(handle);
}

extern "C" int zorpNocturnixV2Uninit(void* handle)
{
    return zorpXXXUninit(handle);
}

extern "C" void zorpNocturnixV2Destroy(void* handle)
{
    // Null is accepted here too, as the target returns at once for it.
    zorpXXXDestroy(handle);
}

extern "C" int zorpNocturnixV2SetDebugLevel(void* handle, int level)
{
    return zorpXXXSetDebugLevel(handle, level);
}
