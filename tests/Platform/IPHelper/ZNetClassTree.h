// A made-up /sys/class/net below a test folder: one folder per link with the
// attribute files the network facts read, written as sysfs writes them (a
// value and a line feed) unless the test gives its own bytes.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "Support/ZTemporaryDirectory.h"

class ZNetClassTree {
public:
    explicit ZNetClassTree(const std::string& root) : m_root(root) {}

    // Writes <root>/sys/class/net/<link>/<file> with exactly these bytes,
    // making the folders on the way.
    bool write(const std::string& link, const std::string& file, const std::string& bytes) const {
        const std::filesystem::path path = folder(link) + "/" + file;
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        return !error && ZWriteFile(path.string(), bytes);
    }
    // Writes each attribute's value with sysfs's line feed.
    bool link(const std::string& link, const std::map<std::string, std::string>& values) const {
        for (const auto& [file, value] : values) {
            if (!write(link, file, value + "\n"))
                return false;
        }
        return true;
    }
    // The link's device/driver, a symbolic link as sysfs makes it.
    bool driver(const std::string& link, const std::string& name) const {
        std::error_code error;
        std::filesystem::create_directories(folder(link) + "/device", error);
        return !error && symlink(("../../../bus/drivers/" + name).c_str(), (folder(link) + "/device/driver").c_str()) == 0;
    }
    std::string folder(const std::string& link) const { return m_root + "/sys/class/net/" + link; }

private:
    std::string m_root;
};
