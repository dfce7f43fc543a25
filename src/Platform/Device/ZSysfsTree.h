// ZSysfsTree: walking helpers for sysfs-shaped trees below a root folder,
// shared by the device stand-ins. Paths "below sys" are relative to
// <root>/sys and never climb above it; files are outside input and read
// with the limits of ZSystemFactFile. Any thread; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ZSysfsTree {
public:
    // A name of one folder entry that cannot leave the folder.
    static bool isPlainName(const std::string& name);
    // A folder that is not reached through a link in its last component.
    static bool isRealFolder(const std::string& path);
    // One trimmed value of the folder's file; "" when there is none.
    static std::string attribute(const std::string& folder, const char* name);
    // The target of the link <sys>/<linkFolder>/<name> as a path below sys,
    // "." and ".." resolved by name; false when it is not a relative link
    // or would climb above sys.
    static bool resolvedLink(const std::string& sys, const std::string& linkFolder, const std::string& name,
                             std::string& out);
    // The entry names of a folder, sorted; at most limit of them.
    static std::vector<std::string> entries(const std::string& folder, size_t limit);
    // The number after the prefix when the whole name is the prefix and up
    // to six digits ("usb12", "card0").
    static bool numberedName(const std::string& name, const char* prefix, uint32_t& out);
    // Up to limit bytes of a regular file (no link in its last component);
    // false when it cannot be read or is longer.
    static bool readBytes(const std::string& path, size_t limit, std::vector<uint8_t>& out);
};
