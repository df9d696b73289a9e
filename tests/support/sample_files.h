// The sample files under data/ and whole-file reading, for the tests of every folder.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

inline std::string sampleTuningPath()
{
    return std::string(NOCTURNIX_DATA_DIR) + "/tuning/nocturnix_tuning.json";
}

// The whole file as bytes; empty when it cannot be read.
inline std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace testsupport
