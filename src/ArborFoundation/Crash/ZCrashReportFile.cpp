#include "ArborFoundation/Crash/ZCrashReportFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ArborFoundation/Crash/ZCrashText.h"

namespace {

constexpr const char kMagic[] = "TelvaneCrashReport 1\n";

bool writeAll(int fd, const char* bytes, size_t length) {
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool writeField(int fd, const char* bytes, size_t length) {
    char storage[32];
    ZCrashText prefix(storage, sizeof storage);
    prefix.appendUnsigned(length);
    prefix.append("\n");
    return writeAll(fd, prefix.text(), prefix.length()) && writeAll(fd, bytes, length) && writeAll(fd, "\n", 1);
}

}  // namespace

ZResult ZCrashReportFile::write(const char* path, const char* product, const char* email, const char* hardware,
                                const char* report, size_t reportLength) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return kZErrFileIO;
    bool ok = writeAll(fd, kMagic, sizeof kMagic - 1) && writeField(fd, product, strlen(product)) &&
              writeField(fd, email, strlen(email)) && writeField(fd, hardware, strlen(hardware)) &&
              writeField(fd, report, reportLength);
    ok = ::close(fd) == 0 && ok;
    return ok ? kZOK : kZErrFileIO;
}

ZResult ZCrashReportFile::decode(const char* bytes, size_t length, ZCrashReportFields& fields) {
    const size_t magicLength = sizeof kMagic - 1;
    // The file starts with the magic line.
    if (length < magicLength || memcmp(bytes, kMagic, magicLength) != 0)
        return kZErrInvalidArguments;
    size_t at = magicLength;
    std::string* targets[] = {&fields.product, &fields.email, &fields.hardware, &fields.report};
    for (std::string* target : targets) {
        // A length of at most 10 digits, then a newline.
        size_t value = 0;
        size_t digits = 0;
        while (at < length && bytes[at] >= '0' && bytes[at] <= '9' && digits < 10) {
            value = value * 10 + static_cast<size_t>(bytes[at] - '0');
            ++at;
            ++digits;
        }
        if (digits == 0 || at >= length || bytes[at] != '\n')
            return kZErrInvalidArguments;
        ++at;
        // The field and its newline lie inside what is left.
        if (value > length - at || length - at - value < 1 || bytes[at + value] != '\n')
            return kZErrInvalidArguments;
        target->assign(bytes + at, value);
        at += value + 1;
    }
    // Nothing follows the last field.
    return at == length ? kZOK : kZErrInvalidArguments;
}

ZResult ZCrashReportFile::read(const std::string& path, ZCrashReportFields& fields) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return kZErrFileNotFound;
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return kZErrInvalidArguments;
    }
    if (static_cast<uint64_t>(info.st_size) > kMaxBytes) {
        ::close(fd);
        return kZErrOverflow;
    }
    std::string bytes(static_cast<size_t>(info.st_size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got != bytes.size())
        return kZErrInvalidArguments;
    return decode(bytes.data(), bytes.size(), fields);
}
