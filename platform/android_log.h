// Stand-in for the device's Android log and vendor log libraries.
// Lines go to standard error as "<priority letter>/<tag>: <message>"; a test may install a
// capture sink that receives every line instead.
#pragma once

#include <cstdarg>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ANDROID_LOG_DEBUG = 3,
    ANDROID_LOG_ERROR = 6,
};

int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
int __z_android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// The sink receives the formatted message; `vendor` is 1 for the vendor log.
typedef void (*PlatformLogSink)(int vendor, int prio, const char* tag, const char* msg, void* ctx);
void platformLogSetSink(PlatformLogSink sink, void* ctx);

#ifdef __cplusplus
}
#endif
