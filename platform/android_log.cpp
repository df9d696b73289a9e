/*
 * Formats printf-style log calls and delivers each message either to an installed sink or to
 * standard error. Both print functions hand their arguments to logV with a vendor flag of 0 or 1,
 * and it returns the message's length in bytes. The sink and its context are shared state, read
 * and changed under one mutex.
 */
#include "android_log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace {

std::mutex gSinkMutex;
PlatformLogSink gSink = nullptr;
void* gSinkCtx = nullptr;

char priorityLetter(int prio)
{
    static const char letters[] = "??VDIWEF";
    return (prio >= 0 && prio < 8) ? letters[prio] : '?';
}

int logV(int vendor, int prio, const char* tag, const char* fmt, va_list args)
{
    char stackBuf[1024];
    va_list copy;
    // The first formatting pass consumes the copy, so args is still unread for the second pass
    // that a long message needs.
    va_copy(copy, args);
    int n = std::vsnprintf(stackBuf, sizeof(stackBuf), fmt, copy);
    va_end(copy);
    std::string msg;
    if (n < 0) {
        msg = fmt;
    } else if (static_cast<size_t>(n) < sizeof(stackBuf)) {
        msg.assign(stackBuf, static_cast<size_t>(n));
    } else {
        // One extra byte for the terminator: a 2000-byte message gets 2001 here, and the last
        // resize drops it.
        msg.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(msg.data(), msg.size(), fmt, args);
        msg.resize(static_cast<size_t>(n));
    }
    const char* safeTag = tag ? tag : "";
    {
        // The lock is held while the sink runs, so a sink must neither log nor call
        // platformLogSetSink.
        std::lock_guard<std::mutex> lock(gSinkMutex);
        if (gSink) {
            gSink(vendor, prio, safeTag, msg.c_str(), gSinkCtx);
            return static_cast<int>(msg.size());
        }
    }
    std::fprintf(stderr, "%c/%s: %s%s", priorityLetter(prio), safeTag, msg.c_str(),
                 (!msg.empty() && msg.back() == '\n') ? "" : "\n");
    return static_cast<int>(msg.size());
}

} // namespace

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int n = logV(0, prio, tag, fmt, args);
    va_end(args);
    return n;
}

extern "C" int __z_android_log_print(int prio, const char* tag, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    int n = logV(1, prio, tag, fmt, args);
    va_end(args);
    return n;
}

extern "C" void platformLogSetSink(PlatformLogSink sink, void* ctx)
{
    std::lock_guard<std::mutex> lock(gSinkMutex);
    gSink = sink;
    gSinkCtx = ctx;
}
