/*
 * Hands each printf-style message and its variable arguments to vlogTagged, which writes it.
 */
#include "function/nocturnix_log.h"

#include <cstdarg>

#include "utils/check_log.h"

namespace nocturnix {

void logTagged(int prio, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    vlogTagged(prio, true, fmt, args);
    va_end(args);
}

} // namespace nocturnix
