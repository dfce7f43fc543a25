#include "Engine/TLP/Server/VirtualPrinter/Linux/TLPrinterDriverSupportCUPS.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <new>
#include <string>

#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/SystemDirectories/ZMachineFolders.h"

Z_DEFINE_CLASS_NAME(TLPrinterDriverSupportCUPS);

namespace {

constexpr const char* kTag = "PrinterDriverSupport";
// The longest line read from a package file; longer lines are skipped.
constexpr size_t kMaxLineLength = 4096;
// The most of a DriverVer value that counts.
constexpr size_t kMaxDriverVerLength = 105;

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool equalsIgnoringCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// The value of key in [section] of an INI file, or "" when missing.
std::string iniValue(const std::string& path, const char* section, const char* key) {
    std::ifstream file(path);
    std::string line;
    bool isInSection = false;
    while (std::getline(file, line)) {
        if (line.size() > kMaxLineLength)
            continue;
        const std::string text = trimmed(line);
        if (!text.empty() && text.front() == '[') {
            isInSection = text.size() >= 2 && text.back() == ']' &&
                          equalsIgnoringCase(text.substr(1, text.size() - 2), section);
            continue;
        }
        const size_t equals = text.find('=');
        if (isInSection && equals != std::string::npos && equalsIgnoringCase(trimmed(text.substr(0, equals)), key))
            return trimmed(text.substr(equals + 1)).substr(0, kMaxDriverVerLength);
    }
    return "";
}

// The quoted value of a main keyword ("*NickName") of a printer
// description, or "" when missing.
std::string descriptionValue(const std::string& path, const char* keyword) {
    std::ifstream file(path);
    std::string line;
    const std::string prefix = std::string(keyword) + ":";
    while (std::getline(file, line)) {
        if (line.size() > kMaxLineLength || line.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::string value = trimmed(line.substr(prefix.size()));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return "";
}

bool exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Copies a regular file to a new file beside target, then renames it over
// target: the target is the old or the new file, never a part.
ZResult installFile(const std::string& source, const std::string& target, mode_t mode) {
    const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (in < 0)
        return kZErrFileNotFound;
    const std::string temporary = target + ".new";
    (void)unlink(temporary.c_str());  // a left-over from an interrupted install; missing is fine
    const int out = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (out < 0) {
        close(in);
        return kZErrFileIO;
    }
    bool isCopied = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            isCopied = false;
            break;
        }
        for (ssize_t written = 0; written < n;) {
            const ssize_t w = write(out, buffer + written, static_cast<size_t>(n - written));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                isCopied = false;
                break;
            }
            written += w;
        }
        if (!isCopied)
            break;
    }
    close(in);
    // The mode asked for, whatever the umask took away.
    isCopied = isCopied && fchmod(out, mode) == 0 && fsync(out) == 0;
    isCopied = close(out) == 0 && isCopied;
    if (!isCopied || rename(temporary.c_str(), target.c_str()) != 0) {
        (void)unlink(temporary.c_str());  // nothing to keep of a failed copy
        return kZErrFileIO;
    }
    return kZOK;
}

// The folder of the running program.
std::string programFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    std::string text(path, static_cast<size_t>(n));
    const size_t slash = text.find_last_of('/');
    return slash == std::string::npos ? "." : text.substr(0, slash);
}

}  // namespace

ZRef<TLPrinterDriverSupportCUPS> TLPrinterDriverSupportCUPS::create() {
    return createWithFolders(programFolder() + "/Printer", ZMachineFolderPath("/usr/lib/cups/backend"),
                             ZMachineFolderPath("/usr/share/cups/model"));
}

ZRef<TLPrinterDriverSupportCUPS> TLPrinterDriverSupportCUPS::createWithFolders(const std::string& packageFolder,
                                                                              const std::string& backendFolder,
                                                                              const std::string& modelFolder) {
    ZRef<TLPrinterDriverSupportCUPS> support(new (std::nothrow) TLPrinterDriverSupportCUPS());
    if (!support)
        return nullptr;
    support->m_packageFolder = packageFolder;
    support->m_backendFolder = backendFolder;
    support->m_modelFolder = modelFolder;
    ZLog(kTag, nullptr, kZLogDebug, "printer support for cups created");
    return support;
}

void* TLPrinterDriverSupportCUPS::conformsTo(ZClassName name) {
    return ZConformsToChain<TLPrinterDriverSupportCUPS, TLPrinterDriverSupport>(this, name);
}

ZRef<ZString> TLPrinterDriverSupportCUPS::installedPackagePath() {
    return status() <= kOutdated ? ZString::stringWithUTF8String(installedDescriptionPath().c_str()) : nullptr;
}

ZRef<ZString> TLPrinterDriverSupportCUPS::driverName() { return ZString::stringWithUTF8String(kDriverName); }

ZRef<ZString> TLPrinterDriverSupportCUPS::portName() { return ZString::stringWithUTF8String(kPortName); }

int32_t TLPrinterDriverSupportCUPS::status() {
    const std::string driverVer = iniValue(m_packageFolder + "/" + kVersionFileName, "Version", "DriverVer");
    const size_t comma = driverVer.find(',');
    uint64_t packageVersion = 0;
    if (comma == std::string::npos || !parseVersion(driverVer.c_str() + comma + 1, packageVersion))
        return kPackageUnusable;
    const std::string description = installedDescriptionPath();
    if (!exists(m_backendFolder + "/" + kBackendName) || !exists(description) ||
        descriptionValue(description, "*NickName") != kDriverName)
        return kNotInstalled;
    uint64_t installedVersion = 0;  // a description without a version counts as the oldest
    (void)parseVersion(descriptionValue(description, "*FileVersion").c_str(), installedVersion);
    return installedVersion < packageVersion ? kOutdated : kCurrent;
}

ZResult TLPrinterDriverSupportCUPS::install(void*) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (geteuid() != 0) {
        ZLog(kTag, nullptr, kZLogDebug, "error of install printer driver: not root.");
        return kZErrFail;
    }
    ZResult result = installFile(m_packageFolder + "/" + kBackendName, m_backendFolder + "/" + kBackendName, 0700);
    if (result.ok())
        result = installFile(m_packageFolder + "/" + kDescriptionName, installedDescriptionPath(), 0644);
    if (result.failed()) {
        ZLog(kTag, nullptr, kZLogDebug, "error of install printer driver: %d.", result.code());
        return kZErrFail;
    }
    return kZOK;
}

ZResult TLPrinterDriverSupportCUPS::uninstall() {
    std::lock_guard<std::mutex> lock(m_lock);
    ZResult result = kZOK;
    for (const std::string& path : {m_backendFolder + "/" + kBackendName, installedDescriptionPath()}) {
        if (unlink(path.c_str()) != 0 && errno != ENOENT) {
            ZLog(kTag, nullptr, kZLogDebug, "failed to delete printer driver, sys error: 0x%x.", errno);
            result = kZErrFail;
        }
    }
    return result;
}
