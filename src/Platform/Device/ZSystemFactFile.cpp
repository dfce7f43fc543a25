#include "Platform/Device/ZSystemFactFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "ArborFoundation/Text/ZString.h"

bool ZSystemFactFile::readText(const std::string& path, size_t limit, std::string& out) {
    out.clear();
    int fd;
    do {
        // Non-blocking, so that a FIFO in a file's place cannot hold us.
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return false;
    struct stat info;
    bool isFact = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // /proc and /sys give sizes of 0 or a page whatever they hold: read to
    // the end, one byte past the limit at most.
    char chunk[4096];
    while (isFact) {
        ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            isFact = false;
            break;
        }
        if (n == 0)
            break;
        if (static_cast<size_t>(n) > limit - out.size()) {
            isFact = false;  // too large to be the fact it names
            break;
        }
        out.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    if (!isFact || out.empty() || !isCleanUTF8(out)) {
        out.clear();
        return false;
    }
    return true;
}

ZRef<ZString> ZSystemFactFile::readValue(const std::string& path) {
    std::string text;
    if (!readText(path, kValueLimit, text))
        return nullptr;
    return valueFromText(text);
}

ZRef<ZString> ZSystemFactFile::valueFromText(const std::string& text) {
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isSpace(text[begin]))
        ++begin;
    while (end > begin && isSpace(text[end - 1]))
        --end;
    const std::string value = text.substr(begin, end - begin);
    if (value.empty() || !isCleanUTF8(value))
        return nullptr;
    return ZString::stringWithUTF8String(value.c_str());
}

bool ZSystemFactFile::isCleanUTF8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead == 0)
            return false;
        size_t length;
        uint32_t value;
        if (lead < 0x80) {
            ++p;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            value = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            value = lead & 0x07;
        } else {
            return false;  // a continuation byte, or a lead of an overlong or too large form
        }
        // The whole sequence must be inside the text.
        if (static_cast<size_t>(end - p) < length)
            return false;
        for (size_t i = 1; i < length; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            value = (value << 6) | (p[i] & 0x3F);
        }
        // No overlong three- or four-byte forms, no surrogates, nothing past U+10FFFF.
        if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) || value > 0x10FFFF ||
            (value >= 0xD800 && value <= 0xDFFF))
            return false;
        p += length;
    }
    return true;
}
