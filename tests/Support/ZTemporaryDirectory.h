// A new directory under the system's temporary folder for one test, removed
// with everything in it (links are removed, never followed) when the guard
// goes; plus small helpers to lay out files in it.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

class ZTemporaryDirectory {
public:
    ZTemporaryDirectory() : ZTemporaryDirectory(defaultBase()) {}
    // A new directory inside the given one.
    explicit ZTemporaryDirectory(const std::string& base) {
        std::string pattern = base + "/telvane-test-XXXXXX";
        if (mkdtemp(pattern.data()))
            m_path = pattern;
    }
    ~ZTemporaryDirectory() {
        if (m_path.empty())
            return;
        std::error_code ignored;
        // Make every folder writable and searchable again so that a test that
        // took permissions away still cleans up.
        for (auto it = std::filesystem::recursive_directory_iterator(m_path, ignored);
             !ignored && it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                chmod(it->path().c_str(), 0700);
        }
        chmod(m_path.c_str(), 0700);
        std::filesystem::remove_all(m_path, ignored);
    }
    ZTemporaryDirectory(const ZTemporaryDirectory&) = delete;
    ZTemporaryDirectory& operator=(const ZTemporaryDirectory&) = delete;

    bool isValid() const { return !m_path.empty(); }
    const std::string& path() const { return m_path; }
    // The path of a name inside the directory.
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    static std::string defaultBase() {
        const char* base = getenv("TMPDIR");
        return base && *base ? base : "/tmp";
    }

    std::string m_path;
};

inline bool ZWriteFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    return static_cast<bool>(out);
}

inline std::string ZReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool ZPathExists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}
