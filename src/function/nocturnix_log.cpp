#include "function/nocturnix_log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "android_log.h"
#include "utils/check_log.h"

namespace nocturnix {

void logTagged(int prio, const char* fmt, ...)
{
    char msg[1024];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(msg, sizeof(msg), fmt, args);
    va_end(args);
    __android_log_print(prio, kCheckTag, "%s", msg);
    size_t len = std::strlen(msg);
    if (len > 0 && msg[len - 1] == '\n') {
        --len;
    }
    std::printf("%s%.*s\n", kCheckTag, static_cast<int>(len), msg);
}

} // namespace nocturnix
