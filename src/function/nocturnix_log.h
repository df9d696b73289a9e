// Information lines of the algorithm frame: Android log under the tag "(NocturnixV2)", the same
// text on standard output with the tag in front and one newline after it.
#pragma once

namespace nocturnix {

// `prio` is an Android log priority (ANDROID_LOG_DEBUG, ANDROID_LOG_ERROR).
void logTagged(int prio, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

} // namespace nocturnix
