// Lines of the algorithm code under the tag "(NocturnixV2)": the check lines (Android log, debug
// priority, independent of the debug level) and the information lines of the algorithm frame.
// The same text goes to standard output with the tag in front and a newline after it. A check
// line names the file by its base name without extension.
#pragma once

#include <cstdarg>

namespace nocturnix {

inline constexpr const char* kCheckTag = "(NocturnixV2)";

// "check_error: file(%s), line(%d)\t"
void checkError(const char* file, int line);
// "check_error: file(%s), line(%d)"
void checkErrorPlain(const char* file, int line);
// "check_error: file(%s), line(%d), errorcode(%x)\n"
void checkErrorCode(const char* file, int line, int code);
// "check_range: file(%s), line(%d)\t"
void checkRange(const char* file, int line);
// "segmentSkyU8 fail check_error: file(%s), line(%d)"
void checkSegmentFail(const char* file, int line);

// Any line under the tag: `fmt` at `prio` (an Android log priority), then on standard output
// with the tag in front and a newline after it; with `trimNewline` a newline ending the text is
// not doubled there. The text is cut at 1023 characters.
void vlogTagged(int prio, bool trimNewline, const char* fmt, va_list args) __attribute__((format(printf, 3, 0)));
// Information lines of the algorithm frame: `fmt` at `prio`, a newline ending the text not
// doubled on standard output.
void logTagged(int prio, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// "zorp_xxx" from ".../src/function/zorp_xxx.cpp".
const char* fileBaseName(const char* file, char* buf, int size);

} // namespace nocturnix

// Lines whose number is part of the log text pass it explicitly; the others use __LINE__.
#define CHECK_ERROR_LOG() ::nocturnix::checkError(__FILE__, __LINE__)
#define CHECK_ERROR_PLAIN_LOG() ::nocturnix::checkErrorPlain(__FILE__, __LINE__)
#define CHECK_ERROR_CODE_LOG(code) ::nocturnix::checkErrorCode(__FILE__, __LINE__, (code))
#define CHECK_RANGE_LOG() ::nocturnix::checkRange(__FILE__, __LINE__)
