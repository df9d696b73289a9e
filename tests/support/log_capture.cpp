/*
 * Registers a static callback with the platform log for the object's lifetime and stores each line
 * it receives. The object's address travels as the context, which leads the callback back to its
 * instance. Searches run on a copy taken under the mutex, so they hold no lock and miss lines
 * logged meanwhile.
 */
#include "support/log_capture.h"

#include "android_log.h"

namespace testsupport {

LogCapture::LogCapture()
{
    platformLogSetSink(&LogCapture::sink, this);
}

LogCapture::~LogCapture()
{
    platformLogSetSink(nullptr, nullptr);
}

void LogCapture::sink(int vendor, int prio, const char* tag, const char* msg, void* ctx)
{
    auto* self = static_cast<LogCapture*>(ctx);
    std::lock_guard<std::mutex> lock(self->mutex_);
    // LogLine's strings copy the text, so tag and msg need to last only for this call.
    self->lines_.push_back(LogLine{vendor != 0, prio, tag, msg});
}

std::vector<LogLine> LogCapture::lines() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

std::vector<std::string> LogCapture::messages() const
{
    std::vector<std::string> out;
    for (const LogLine& line : lines()) {
        out.push_back(line.msg);
    }
    return out;
}

int LogCapture::count(const std::string& msg) const
{
    int n = 0;
    for (const LogLine& line : lines()) {
        n += line.msg == msg ? 1 : 0;
    }
    return n;
}

bool LogCapture::contains(const std::string& part) const
{
    for (const LogLine& line : lines()) {
        if (line.msg.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void LogCapture::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
}

} // namespace testsupport
