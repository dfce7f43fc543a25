#include "Platform/SystemDirectories/ZMachineFolders.h"

#include <cstdlib>

namespace {

bool climbsOut(const std::string& path) {
    for (size_t at = 0; at != std::string::npos;) {
        size_t end = path.find('/', at);
        if (path.compare(at, end == std::string::npos ? std::string::npos : end - at, "..") == 0)
            return true;
        at = end == std::string::npos ? end : end + 1;
    }
    return false;
}

}  // namespace

std::string ZMachineFolderPath(const char* absolutePath) {
    const std::string path = absolutePath ? absolutePath : "";
    const char* root = std::getenv(kZMachineRootVariable);
    if (!root || root[0] != '/' || climbsOut(root))
        return path;
    std::string moved = root;
    while (moved.size() > 1 && moved.back() == '/')
        moved.pop_back();
    return moved == "/" ? path : moved + path;
}
