// The threads of this process as /proc/self/task lists them.
#pragma once

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

struct ProcThread {
    int tid;
    // The thread's name (Linux keeps at most 15 characters), newline removed.
    std::string name;
    // False when the name could not be read (the thread left while being listed).
    bool named;
};

inline std::vector<ProcThread> procThreads()
{
    std::vector<ProcThread> threads;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return threads;
    }
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;
        std::getline(comm, name);
        threads.push_back({std::atoi(entry->d_name), name, static_cast<bool>(comm)});
    }
    closedir(dir);
    return threads;
}

} // namespace testsupport
