// Captures every Android and vendor log line while in scope.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace testsupport {

struct LogLine {
    bool vendor;
    int prio;
    std::string tag;
    std::string msg;
};

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const;
    std::vector<std::string> messages() const;
    // Number of captured messages equal to `msg`.
    int count(const std::string& msg) const;
    // True when some captured message contains `part`.
    bool contains(const std::string& part) const;
    void clear();

private:
    static void sink(int vendor, int prio, const char* tag, const char* msg, void* ctx);
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
};

} // namespace testsupport
