/*
 * Serves string properties by name from a mutex-guarded map and turns to the process environment
 * when the map has no entry. Setting, clearing and reading take the same lock, and a read copies
 * its result out before releasing it.
 */
#include "system_properties.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace {

std::mutex gPropMutex;

std::map<std::string, std::string>& table()
{
    static std::map<std::string, std::string> props;
    return props;
}

} // namespace

extern "C" int __system_property_get(const char* name, char* value)
{
    if (value == nullptr) {
        return 0;
    }
    value[0] = '\0';
    if (name == nullptr) {
        return 0;
    }
    std::string found;
    {
        std::lock_guard<std::mutex> lock(gPropMutex);
        auto it = table().find(name);
        // An entry set to an empty string still counts as found, so it hides the environment
        // variable.
        if (it != table().end()) {
            found = it->second;
        } else {
            std::string envName(name);
            for (char& c : envName) {
                if (c == '.') {
                    c = '_';
                }
            }
            const char* env = std::getenv(envName.c_str());
            if (env != nullptr) {
                found = env;
            }
        }
    }
    // One byte is kept for the terminator: a 100-character value is cut to 91, and 91 is returned.
    size_t n = found.size() < PROP_VALUE_MAX - 1 ? found.size() : PROP_VALUE_MAX - 1;
    std::memcpy(value, found.data(), n);
    value[n] = '\0';
    return static_cast<int>(n);
}

extern "C" void platformSetProperty(const char* name, const char* value)
{
    if (name == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> lock(gPropMutex);
    if (value == nullptr) {
        table().erase(name);
    } else {
        table()[name] = value;
    }
}

extern "C" void platformClearProperties(void)
{
    std::lock_guard<std::mutex> lock(gPropMutex);
    table().clear();
}
