// The sample files (data/, the sample photographs) and whole-file reading, for the tests of every
// folder.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// A file under data/ ("tuning/nocturnix_tuning.json").
inline std::string sampleDataPath(const std::string& relative)
{
    return std::string(NOCTURNIX_DATA_DIR) + "/" + relative;
}

// The sample tuning file.
inline std::string sampleTuningPath()
{
    return sampleDataPath("tuning/nocturnix_tuning.json");
}

// A sample photograph of Debian's python3-skimage package ("astronaut.png"): real textures for
// evaluation. The file may be missing where the package is not installed.
inline std::string samplePhotoPath(const std::string& name)
{
    return "/usr/lib/python3/dist-packages/skimage/data/" + name;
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
