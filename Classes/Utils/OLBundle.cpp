/*
 * Finds a resource by comparing "name.type" with each file name in a linked-in table.
 */
#include "Utils/OLBundle.h"

#include <cstddef>

// Written by the build from Resources/ (cmake/BundleResources.cmake).
struct OLBundleResourceEntry {
    const char* fileName;
    const unsigned char* bytes;
    std::size_t size;
};
extern const OLBundleResourceEntry kOLBundleResources[];
extern const std::size_t kOLBundleResourceCount;

std::optional<std::string> OLBundle::resource(const std::string& name, const std::string& type) {
    const std::string file = name + "." + type;
    for (std::size_t i = 0; i < kOLBundleResourceCount; ++i)
        if (file == kOLBundleResources[i].fileName)
            return std::string(reinterpret_cast<const char*>(kOLBundleResources[i].bytes), kOLBundleResources[i].size);
    // Reached when no name matches. A match copies exactly `size` bytes, so zero bytes inside a
    // resource are kept.
    return std::nullopt;
}
