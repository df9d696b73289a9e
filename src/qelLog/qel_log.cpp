/*
 * Builds one failure line and sends it to the vendor log and to standard output. logRet, logPtr
 * and logImageData each shorten the compiler's path with sourcePath into a buffer on their own
 * stack, then pass it to logVendor, which formats the whole message once so that both outputs get
 * the same text. No state is kept between calls.
 */
#include "qelLog/qel_log.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "android_log.h"

namespace qel {

const char* sourcePath(const char* file, char* buf, int size)
{
    if (buf == nullptr || size < 1) {
        return "";
    }
    const char* start = file ? file : "";
    // The path as compiled starts at the project's own top folder.
    for (const char* top : {"/src/", "/platform/", "/tests/", "/examples/", "/bench/"}) {
        const char* hit = nullptr;
        // The last occurrence wins, so "/src/work/src/a.cpp" gives "src/a". Stepping by one
        // character also finds "/src/src/", where two matches share a slash. The folder list is in
        // priority order: a path holding "/src/" is never cut at "/tests/".
        for (const char* p = std::strstr(start, top); p != nullptr; p = std::strstr(p + 1, top)) {
            hit = p;
        }
        if (hit != nullptr) {
            start = hit + 1;
            break;
        }
    }
    const char* dot = std::strrchr(start, '.');
    const char* slash = std::strrchr(start, '/');
    // A dot counts as an extension only after the last slash, so "src/v1.2/file" keeps its full
    // length.
    size_t len = (dot != nullptr && (slash == nullptr || dot > slash)) ? static_cast<size_t>(dot - start)
                                                                      : std::strlen(start);
    if (len > static_cast<size_t>(size - 1)) {
        len = static_cast<size_t>(size - 1);
    }
    std::memcpy(buf, start, len);
    buf[len] = '\0';
    return buf;
}

void logVendor(int prio, const char* tag, const char* fmt, ...)
{
    char msg[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(msg, sizeof(msg), fmt, args);
    va_end(args);
    // The text goes through "%s" because a percent sign in it would otherwise be read as a format.
    __z_android_log_print(prio, tag, "%s", msg);
    std::fputs(msg, stdout);
}

void logRet(const char* file, int line, int ret)
{
    char path[256];
    logVendor(ANDROID_LOG_ERROR, "LOG_DBG", "%s %d ret=%d\n", sourcePath(file, path, sizeof(path)), line, ret);
}

void logPtr(const char* file, int line, const void* ptr)
{
    char path[256];
    logVendor(ANDROID_LOG_ERROR, "LOG_DBG", "%s %d ptr=%p\n", sourcePath(file, path, sizeof(path)), line, ptr);
}

void logImageData(const char* file, int line, const void* ptr)
{
    char path[256];
    logVendor(ANDROID_LOG_ERROR, "LOG_DBG", "%s %d zorpImage.data[0]=%p\n", sourcePath(file, path, sizeof(path)),
              line, ptr);
}

} // namespace qel
