#include "Platform/Device/ZSysfsTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "ArborFoundation/Text/ZString.h"
#include "Platform/Device/ZSystemFactFile.h"

namespace {

// Longer than any link target below /sys.
constexpr size_t kLinkLimit = 4096;

}  // namespace

bool ZSysfsTree::isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool ZSysfsTree::isRealFolder(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string ZSysfsTree::attribute(const std::string& folder, const char* name) {
    ZRef<ZString> value = ZSystemFactFile::readValue(folder + "/" + name);
    return value ? std::string(value->UTF8String()) : std::string();
}

bool ZSysfsTree::resolvedLink(const std::string& sys, const std::string& linkFolder, const std::string& name,
                              std::string& out) {
    char target[kLinkLimit];
    const ssize_t n = readlink((sys + "/" + linkFolder + "/" + name).c_str(), target, sizeof target - 1);
    if (n <= 0 || target[0] == '/')
        return false;
    const std::string text(target, static_cast<size_t>(n));
    std::vector<std::string> parts;
    for (const std::string& path : {linkFolder, text}) {
        size_t start = 0;
        while (start <= path.size()) {
            size_t end = path.find('/', start);
            if (end == std::string::npos)
                end = path.size();
            const std::string part = path.substr(start, end - start);
            if (part == "..") {
                if (parts.empty())
                    return false;
                parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            start = end + 1;
        }
    }
    if (parts.empty())
        return false;
    out.clear();
    for (const std::string& part : parts)
        out += (out.empty() ? "" : "/") + part;
    return true;
}

std::vector<std::string> ZSysfsTree::entries(const std::string& folder, size_t limit) {
    std::vector<std::string> names;
    DIR* listing = opendir(folder.c_str());
    if (!listing)
        return names;
    while (dirent* entry = readdir(listing)) {
        if (names.size() >= limit)
            break;
        const std::string name = entry->d_name;
        if (isPlainName(name))
            names.push_back(name);
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

bool ZSysfsTree::numberedName(const std::string& name, const char* prefix, uint32_t& out) {
    const std::string head(prefix);
    if (name.compare(0, head.size(), head) != 0 || name.size() == head.size() || name.size() > head.size() + 6)
        return false;
    uint32_t value = 0;
    for (size_t i = head.size(); i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return false;
        value = value * 10 + static_cast<uint32_t>(name[i] - '0');
    }
    out = value;
    return true;
}

bool ZSysfsTree::readBytes(const std::string& path, size_t limit, std::vector<uint8_t>& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat status;
    bool isRead = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    // sysfs files report a size that need not match what they hold: read
    // until the end, one byte past the limit to tell a longer file.
    uint8_t chunk[4096];
    while (isRead) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            isRead = false;
            break;
        }
        if (n == 0)
            break;
        out.insert(out.end(), chunk, chunk + n);
        if (out.size() > limit)
            isRead = false;
    }
    ::close(fd);
    if (!isRead)
        out.clear();
    return isRead;
}
