// Failure lines of the imaging library: vendor log, error priority, tag "LOG_DBG", each line
// echoed to standard output. The source is named by its path as compiled, without extension
// (src/imgproc/qel_copy).
#pragma once

#include <cstdarg>

namespace qel {

// "src/imgproc/qel_copy" from a compiler path such as "/any/root/src/imgproc/qel_copy.cpp".
// Writes at most size - 1 characters into buf and returns buf.
const char* sourcePath(const char* file, char* buf, int size);

// "%s %d ret=%d\n"
void logRet(const char* file, int line, int ret);
// "%s %d ptr=%p\n"
void logPtr(const char* file, int line, const void* ptr);
// "%s %d zorpImage.data[0]=%p\n"
void logImageData(const char* file, int line, const void* ptr);

// Any other vendor line: written at `prio` under `tag` and echoed to standard output.
void logVendor(int prio, const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

} // namespace qel

#define QEL_LOG_RET(ret) ::qel::logRet(__FILE__, __LINE__, (ret))
#define QEL_LOG_PTR(ptr) ::qel::logPtr(__FILE__, __LINE__, (ptr))
#define QEL_LOG_IMAGE_DATA(ptr) ::qel::logImageData(__FILE__, __LINE__, (ptr))
