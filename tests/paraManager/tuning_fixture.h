// Tuning files for the loader tests: the sample file, and variants built from its tree.
// Header-only so that each test file of the folder can use it.
#pragma once

#include <cjson/cJSON.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "paraManager/paramanager.h"
#include "support/sample_files.h"

namespace tuningtest {

struct TreeDeleter {
    void operator()(cJSON* p) const { cJSON_Delete(p); }
};
using Tree = std::unique_ptr<cJSON, TreeDeleter>;


using testsupport::readText;
using testsupport::sampleTuningPath;

// The parsed sample file.
inline Tree sampleTree()
{
    Tree tree(cJSON_Parse(readText(sampleTuningPath()).c_str()));
    EXPECT_NE(tree, nullptr) << "the sample tuning file does not parse";
    return tree;
}

inline std::vector<std::string> split(const std::string& path)
{
    std::vector<std::string> parts;
    std::stringstream ss(path);
    std::string part;
    while (std::getline(ss, part, '/')) {
        parts.push_back(part);
    }
    return parts;
}

inline cJSON* parentOf(cJSON* root, const std::vector<std::string>& parts)
{
    cJSON* node = root;
    for (size_t i = 0; i + 1 < parts.size() && node != nullptr; ++i) {
        node = cJSON_GetObjectItem(node, parts[i].c_str());
    }
    return node;
}

// The member at "section/key/..." (first match, case ignored), or null.
inline cJSON* at(cJSON* root, const std::string& path)
{
    const auto parts = split(path);
    cJSON* parent = parentOf(root, parts);
    return parent != nullptr ? cJSON_GetObjectItem(parent, parts.back().c_str()) : nullptr;
}

// Replaces (or adds) the last member of `path` with `value`, which the tree then owns.
inline void set(cJSON* root, const std::string& path, cJSON* value)
{
    const auto parts = split(path);
    cJSON* parent = parentOf(root, parts);
    ASSERT_NE(parent, nullptr) << path;
    if (cJSON_GetObjectItem(parent, parts.back().c_str()) != nullptr) {
        cJSON_ReplaceItemInObject(parent, parts.back().c_str(), value);
    } else {
        cJSON_AddItemToObject(parent, parts.back().c_str(), value);
    }
}

inline void erase(cJSON* root, const std::string& path)
{
    const auto parts = split(path);
    cJSON* parent = parentOf(root, parts);
    ASSERT_NE(parent, nullptr) << path;
    ASSERT_NE(cJSON_GetObjectItem(parent, parts.back().c_str()), nullptr) << path;
    cJSON_DeleteItemFromObject(parent, parts.back().c_str());
}

inline cJSON* numbers(const std::vector<double>& values)
{
    cJSON* array = cJSON_CreateArray();
    for (double v : values) {
        cJSON_AddItemToArray(array, cJSON_CreateNumber(v));
    }
    return array;
}

// An array of n copies of `value`.
inline cJSON* filled(int n, double value)
{
    return numbers(std::vector<double>(static_cast<size_t>(n), value));
}

// A fresh zero-filled block, as the algorithm object creates it.
inline std::unique_ptr<ParamBlock> newBlock()
{
    return std::make_unique<ParamBlock>();
}

// Writes `text` to a temporary file and loads it into `block`.
inline int loadText(const std::string& text, ParamBlock* block)
{
    static std::atomic<int> serial{0};
    const std::string path = testing::TempDir() + "tuning_" + std::to_string(getpid()) + "_" +
                             std::to_string(serial++) + ".json";
    {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    const int ret = CParaManager::loadTuningFile(path.c_str(), block);
    std::remove(path.c_str());
    return ret;
}

inline int loadTree(const cJSON* root, ParamBlock* block)
{
    char* text = cJSON_PrintUnformatted(root);
    const int ret = loadText(text, block);
    cJSON_free(text);
    return ret;
}

// Line numbers of the captured "<kind>: file(paramanager), line(N)\t" messages.
inline std::vector<int> checkLines(const std::vector<std::string>& messages, const std::string& kind)
{
    const std::regex line(kind + R"(: file\(paramanager\), line\((\d+)\)\t)");
    std::vector<int> lines;
    for (const std::string& msg : messages) {
        std::smatch m;
        if (std::regex_match(msg, m, line)) {
            lines.push_back(std::stoi(m[1]));
        }
    }
    return lines;
}

} // namespace tuningtest
