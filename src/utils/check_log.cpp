/*
 * Formats a log line once and writes it to both the Android log and standard output. The check
 * functions shorten the file path and pass through the file-local emit, which fixes debug priority
 * and keeps a trailing newline; logTagged takes the caller's priority and trims it. Both end in
 * vlogTagged. Apart from stack buffers nothing is held between calls.
 */
#include "utils/check_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "android_log.h"

namespace nocturnix {

const char* fileBaseName(const char* file, char* buf, int size)
{
    if (buf == nullptr || size < 1) {
        return "";
    }
    const char* start = file ? file : "";
    const char* slash = std::strrchr(start, '/');
    if (slash != nullptr) {
        start = slash + 1;
    }
    // The search starts after the last slash, so a dot in a folder name does not cut the result:
    // "a.b/c" gives "c" and "x.tar.gz" gives "x.tar".
    const char* dot = std::strrchr(start, '.');
    size_t len = dot != nullptr ? static_cast<size_t>(dot - start) : std::strlen(start);
    if (len > static_cast<size_t>(size - 1)) {
        len = static_cast<size_t>(size - 1);
    }
    std::memcpy(buf, start, len);
    buf[len] = '\0';
    return buf;
}

void vlogTagged(int prio, bool trimNewline, const char* fmt, va_list args)
{
    char msg[1024];
    std::vsnprintf(msg, sizeof(msg), fmt, args);
    // The finished text goes in as an argument, so a percent sign in it is not read as a format
    // again.
    __android_log_print(prio, kCheckTag, "%s", msg);
    size_t len = std::strlen(msg);
    // One newline at most is dropped, and from the printed copy alone; the Android log already has
    // the full text.
    if (trimNewline && len > 0 && msg[len - 1] == '\n') {
        --len;
    }
    std::printf("%s%.*s\n", kCheckTag, static_cast<int>(len), msg);
}

void logTagged(int prio, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vlogTagged(prio, true, fmt, args);
    va_end(args);
}

namespace {

void emit(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

void emit(const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vlogTagged(ANDROID_LOG_DEBUG, false, fmt, args);
    va_end(args);
}

} // namespace

void checkError(const char* file, int line)
{
    char base[256];
    emit("check_error: file(%s), line(%d)\t", fileBaseName(file, base, sizeof(base)), line);
}

void checkErrorPlain(const char* file, int line)
{
    char base[256];
    emit("check_error: file(%s), line(%d)", fileBaseName(file, base, sizeof(base)), line);
}

void checkErrorCode(const char* file, int line, int code)
{
    char base[256];
    emit("check_error: file(%s), line(%d), errorcode(%x)\n", fileBaseName(file, base, sizeof(base)), line,
         static_cast<unsigned>(code));
}

void checkRange(const char* file, int line)
{
    char base[256];
    emit("check_range: file(%s), line(%d)\t", fileBaseName(file, base, sizeof(base)), line);
}

void checkSegmentFail(const char* file, int line)
{
    char base[256];
    emit("segmentSkyU8 fail check_error: file(%s), line(%d)", fileBaseName(file, base, sizeof(base)), line);
}

} // namespace nocturnix
