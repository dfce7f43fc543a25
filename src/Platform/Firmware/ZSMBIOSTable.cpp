#include "Platform/Firmware/ZSMBIOSTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kHeaderLength = 8;
constexpr size_t kStructureHeaderLength = 4;
// Larger than any firmware's table (version 3 allows 4 GB; real ones hold a
// few kilobytes).
constexpr size_t kTableLimit = 16u << 20;
constexpr size_t kEntryPointLimit = 64;

// The whole file when it is at most limit bytes.
bool readBinary(const std::string& path, size_t limit, std::vector<uint8_t>& out) {
    out.clear();
    // Non-blocking, so that a FIFO in the file's place cannot hold us; only
    // a regular file is read.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return false;
    }
    uint8_t chunk[4096];
    bool isComplete = false;
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0)
            break;
        if (n == 0) {
            isComplete = true;
            break;
        }
        if (static_cast<size_t>(n) > limit - out.size())
            break;
        out.insert(out.end(), chunk, chunk + n);
    }
    close(fd);
    if (!isComplete)
        out.clear();
    return isComplete;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

}  // namespace

bool ZSMBIOSTable::Structure::byteAt(size_t offset, uint8_t& out) const {
    if (offset >= length)
        return false;
    out = bytes[offset];
    return true;
}

bool ZSMBIOSTable::Structure::wordAt(size_t offset, uint16_t& out) const {
    // offset + 2 cannot wrap: offset is small and checked against length.
    if (offset > length || length - offset < 2)
        return false;
    out = static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
    return true;
}

bool ZSMBIOSTable::Structure::dwordAt(size_t offset, uint32_t& out) const {
    if (offset > length || length - offset < 4)
        return false;
    out = static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
          static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
    return true;
}

ZSMBIOSTable::ModuleSize ZSMBIOSTable::memoryDeviceSize(const Structure& device, uint64_t& bytes) {
    bytes = 0;
    uint16_t size = 0;
    if (!device.wordAt(0x0C, size) || size == 0)
        return ModuleSize::none;
    if (size == 0xFFFF)
        return ModuleSize::unknown;
    if (size == 0x7FFF) {
        // The extended size, in megabytes, when the structure is long enough
        // to hold it; its top bit is reserved.
        uint32_t extended = 0;
        if (device.length <= 31 || !device.dwordAt(0x1C, extended))
            return ModuleSize::unknown;
        bytes = static_cast<uint64_t>(extended & 0x7FFFFFFFu) << 20;
        return ModuleSize::known;
    }
    // Bit 15 set: kilobytes; clear: megabytes.
    bytes = (size & 0x8000) ? static_cast<uint64_t>(size & 0x7FFF) << 10 : static_cast<uint64_t>(size) << 20;
    return ModuleSize::known;
}

bool ZSMBIOSTable::readRaw(const std::string& root, std::vector<uint8_t>& out) {
    out.clear();
    std::vector<uint8_t> entryPoint, table;
    const std::string folder = root + "/sys/firmware/dmi/tables/";
    if (!readBinary(folder + "smbios_entry_point", kEntryPointLimit, entryPoint) ||
        !readBinary(folder + "DMI", kTableLimit, table))
        return false;
    return rawFromEntryPoint(entryPoint, table, out);
}

bool ZSMBIOSTable::rawFromEntryPoint(const std::vector<uint8_t>& entryPoint, const std::vector<uint8_t>& table,
                                     std::vector<uint8_t>& out) {
    out.clear();
    uint8_t major = 0, minor = 0, revision = 0;
    const auto startsWith = [&](const char* anchor, size_t minimum) {
        return entryPoint.size() >= minimum && std::memcmp(entryPoint.data(), anchor, std::strlen(anchor)) == 0;
    };
    if (startsWith("_SM3_", 0x18)) {
        // The 64-bit entry point: versions at 7 and 8, document revision at 9.
        major = entryPoint[7];
        minor = entryPoint[8];
        revision = entryPoint[9];
    } else if (startsWith("_SM_", 0x1F)) {
        // The 32-bit entry point: versions at 6 and 7; the DMI revision sits
        // in its intermediate anchor at 0x1E.
        major = entryPoint[6];
        minor = entryPoint[7];
        revision = entryPoint[0x1E];
    } else if (startsWith("_DMI_", 0x0F)) {
        // A legacy anchor alone: the revision as two BCD digits.
        major = entryPoint[0x0E] >> 4;
        minor = entryPoint[0x0E] & 0x0F;
        revision = entryPoint[0x0E];
    } else {
        return false;
    }
    if (table.size() > UINT32_MAX)
        return false;
    const uint32_t length = static_cast<uint32_t>(table.size());
    out = {0, major, minor, revision, static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
           static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
    out.insert(out.end(), table.begin(), table.end());
    return true;
}

bool ZSMBIOSTable::split(const uint8_t* blob, size_t size, Raw& out) {
    out = Raw();
    if (!blob || size < kHeaderLength)
        return false;
    out.majorVersion = blob[1];
    out.minorVersion = blob[2];
    out.revision = blob[3];
    const uint32_t stated = static_cast<uint32_t>(blob[4]) | static_cast<uint32_t>(blob[5]) << 8 |
                            static_cast<uint32_t>(blob[6]) << 16 | static_cast<uint32_t>(blob[7]) << 24;
    out.table = blob + kHeaderLength;
    // A stated length past the blob reads only the bytes that are there.
    out.tableLength = std::min<size_t>(stated, size - kHeaderLength);
    return true;
}

void ZSMBIOSTable::walk(const uint8_t* table, size_t length, const std::function<bool(const Structure&)>& visit) {
    size_t at = 0;
    while (table && at < length) {
        const size_t remaining = length - at;
        // The header must be there and claim at least itself; a shorter
        // length would never move the walk forward.
        if (remaining < kStructureHeaderLength)
            return;
        Structure s;
        s.type = table[at];
        s.length = table[at + 1];
        s.handle = static_cast<uint16_t>(table[at + 2] | table[at + 3] << 8);
        if (s.length < kStructureHeaderLength || s.length > remaining)
            return;
        s.bytes = table + at;
        s.after = table + at + s.length;
        s.afterLength = remaining - s.length;
        if (!visit(s))
            return;
        at += s.length;
        // Past the string set: up to and including two zero bytes in a row.
        bool previousWasZero = false;
        while (at < length) {
            const bool isZero = table[at] == 0;
            ++at;
            if (isZero && previousWasZero)
                break;
            previousWasZero = isZero;
        }
    }
}

std::map<uint8_t, std::string> ZSMBIOSTable::strings(const Structure& structure) {
    std::map<uint8_t, std::string> texts;
    size_t at = 0;
    unsigned number = 1;
    while (at < structure.afterLength && number <= 0xFF) {
        const uint8_t* start = structure.after + at;
        const size_t available = structure.afterLength - at;
        const void* zero = std::memchr(start, 0, available);
        const size_t length = zero ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - start) : available;
        // The empty text ends the set.
        if (length == 0)
            break;
        std::string text;
        text.reserve(length);
        for (size_t i = 0; i < length; ++i)
            text.push_back(start[i] < 0x80 ? static_cast<char>(start[i]) : '?');
        size_t first = 0, last = text.size();
        while (first < last && isBlank(text[first]))
            ++first;
        while (last > first && isBlank(text[last - 1]))
            --last;
        if (last > first)
            texts[static_cast<uint8_t>(number)] = text.substr(first, last - first);
        ++number;
        at += length + 1;  // past the text and its terminator (or the end)
    }
    return texts;
}
