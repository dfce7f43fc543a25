#include "Platform/WMI/ZWbemStorage.h"

#include <dirent.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ArborFoundation/Text/ZString.h"
#include "Platform/Device/ZSystemFactFile.h"

namespace {

constexpr const char* kDevicePrefix = "\\\\.\\PHYSICALDRIVE";
constexpr const char* kDiskAssociationStart = "ASSOCIATORS OF {Win32_DiskDrive.DeviceID=\"";
constexpr const char* kDiskAssociationEnd = "\"} WHERE AssocClass = Win32_DiskDriveToDiskPartition";
constexpr const char* kPartitionAssociationStart = "ASSOCIATORS OF {Win32_DiskPartition.DeviceID=\"";
constexpr const char* kPartitionAssociationEnd = "\"} WHERE AssocClass = Win32_LogicalDiskToPartition";
constexpr uint64_t kSectorBytes = 512;  // sysfs counts sizes in 512-byte sectors

struct Partition {
    std::string name;
    std::string device;  // "major:minor"
    uint64_t number = 0;
    uint64_t size = 0;   // bytes
    uint64_t start = 0;  // bytes
};

struct Disk {
    std::string name;
    std::string device;
    uint64_t major = 0, minor = 0;
    std::vector<Partition> partitions;
};

std::string value(const std::string& path) {
    ZRef<ZString> text = ZSystemFactFile::readValue(path);
    return text ? std::string(text->UTF8String()) : std::string();
}

ZWbemVariant textOrNull(const std::string& text) {
    return text.empty() ? ZWbemVariant::null() : ZWbemVariant::string(text);
}

bool readNumber(const std::string& text, uint64_t& number) {
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    number = std::strtoull(text.c_str(), nullptr, 10);
    return true;
}

bool readDevice(const std::string& text, uint64_t& major, uint64_t& minor) {
    const size_t colon = text.find(':');
    return colon != std::string::npos && readNumber(text.substr(0, colon), major) &&
           readNumber(text.substr(colon + 1), minor);
}

std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* directory = opendir(folder.c_str())) {
        while (dirent* entry = readdir(directory)) {
            if (entry->d_name[0] != '.')
                names.emplace_back(entry->d_name);
        }
        closedir(directory);
    }
    return names;
}

bool isDiskName(const std::string& name) {
    for (const char* prefix : {"ram", "zram", "dm-", "md", "sr", "fd"}) {
        if (name.rfind(prefix, 0) == 0)
            return false;
    }
    return true;
}

// The disks in device-number order, each with its partitions in number order.
std::vector<Disk> disksOf(const std::string& root) {
    std::vector<Disk> disks;
    const std::string block = root + "/sys/block/";
    for (const std::string& name : entriesOf(block)) {
        uint64_t sectors = 0;
        Disk disk;
        disk.name = name;
        disk.device = value(block + name + "/dev");
        if (!isDiskName(name) || !readNumber(value(block + name + "/size"), sectors) || sectors == 0 ||
            !readDevice(disk.device, disk.major, disk.minor))
            continue;
        for (const std::string& entry : entriesOf(block + name)) {
            Partition partition;
            partition.name = entry;
            const std::string folder = block + name + "/" + entry + "/";
            uint64_t size = 0, start = 0;
            if (!readNumber(value(folder + "partition"), partition.number) ||
                !readNumber(value(folder + "size"), size))
                continue;
            (void)readNumber(value(folder + "start"), start);  // unknown start: 0
            // Sizes in sectors stay far below 2^54, so bytes fit.
            partition.size = size * kSectorBytes;
            partition.start = start * kSectorBytes;
            partition.device = value(folder + "dev");
            disk.partitions.push_back(partition);
        }
        std::sort(disk.partitions.begin(), disk.partitions.end(),
                  [](const Partition& a, const Partition& b) { return a.number < b.number; });
        disks.push_back(disk);
    }
    std::sort(disks.begin(), disks.end(), [](const Disk& a, const Disk& b) {
        return a.major != b.major ? a.major < b.major : a.minor < b.minor;
    });
    return disks;
}

std::string upper(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The disk index of "\\.\PHYSICALDRIVEn", or -1.
int64_t diskIndexOf(const std::string& deviceID) {
    const std::string prefix = kDevicePrefix;
    const std::string id = upper(deviceID);
    uint64_t index = 0;
    if (id.rfind(prefix, 0) != 0 || !readNumber(id.substr(prefix.size()), index) || index > 1000000)
        return -1;
    return static_cast<int64_t>(index);
}

std::string interfaceOf(const std::string& root, const std::string& name) {
    if (name.rfind("loop", 0) == 0)
        return {};
    char resolved[4096];
    const std::string link = root + "/sys/block/" + name;
    const ssize_t length = readlink(link.c_str(), resolved, sizeof resolved - 1);
    const std::string target = length > 0 ? std::string(resolved, static_cast<size_t>(length)) : std::string();
    if (target.find("/usb") != std::string::npos)
        return "USB";
    if (target.find("/ata") != std::string::npos)
        return "IDE";
    return "SCSI";
}

// The text between the start and the end, backslashes undoubled; false when
// the query is not of that form.
bool objectOfAssociation(const std::string& query, const char* start, const char* end, std::string& object) {
    const size_t startLength = std::strlen(start);
    const size_t endLength = std::strlen(end);
    if (query.size() < startLength + endLength || query.compare(0, startLength, start) != 0 ||
        query.compare(query.size() - endLength, endLength, end) != 0)
        return false;
    const std::string quoted = query.substr(startLength, query.size() - startLength - endLength);
    object.clear();
    for (size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '\\' && i + 1 < quoted.size() && quoted[i + 1] == '\\')
            ++i;
        object += quoted[i];
    }
    return true;
}

std::string partitionID(size_t disk, size_t partition) {
    return "Disk #" + std::to_string(disk) + ", Partition #" + std::to_string(partition);
}

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            const std::string digits = text.substr(i + 1, 3);
            if (digits.size() == 3 && digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

}  // namespace

std::vector<ZWbemStorage::Mount> ZWbemStorage::mountsOfText(const std::string& mountinfo) {
    std::vector<Mount> mounts;
    size_t at = 0;
    while (at < mountinfo.size()) {
        size_t end = mountinfo.find('\n', at);
        if (end == std::string::npos)
            end = mountinfo.size();
        const std::string line = mountinfo.substr(at, end - at);
        at = end + 1;
        std::vector<std::string> fields;
        size_t start = 0;
        while (start <= line.size()) {
            size_t blank = line.find(' ', start);
            if (blank == std::string::npos)
                blank = line.size();
            fields.push_back(line.substr(start, blank - start));
            start = blank + 1;
        }
        // id, parent, device, root, mount point, options, optional fields,
        // "-", file system type, source, super options.
        auto separator = std::find(fields.begin(), fields.end(), "-");
        if (fields.size() < 7 || separator == fields.end() || separator - fields.begin() < 6 ||
            fields.end() - separator < 2 || (separator + 1)->empty())
            continue;
        mounts.push_back({fields[2], unescape(fields[3]), unescape(fields[4]), *(separator + 1)});
    }
    return mounts;
}

std::vector<ZWbemRecord> ZWbemStorage::diskDriveRecords(const std::string& root) {
    std::vector<ZWbemRecord> records;
    const std::vector<Disk> disks = disksOf(root);
    for (size_t index = 0; index < disks.size(); ++index) {
        const Disk& disk = disks[index];
        const std::string folder = root + "/sys/block/" + disk.name + "/";
        uint64_t sectors = 0;
        (void)readNumber(value(folder + "size"), sectors);  // read before, when the disk was listed
        std::string firmware = value(folder + "device/rev");
        if (firmware.empty())
            firmware = value(folder + "device/firmware_rev");
        std::vector<ZWbemVariant> capabilities = {ZWbemVariant::int16(3), ZWbemVariant::int16(4)};
        if (value(folder + "removable") == "1")
            capabilities.push_back(ZWbemVariant::int16(7));
        records.push_back({{"Capabilities", ZWbemVariant::array(kZVariantInt16, capabilities)},
                           {"DeviceID", ZWbemVariant::string(kDevicePrefix + std::to_string(index))},
                           {"FirmwareRevision", textOrNull(firmware)},
                           {"InterfaceType", textOrNull(interfaceOf(root, disk.name))},
                           {"Model", textOrNull(value(folder + "device/model"))},
                           {"SerialNumber", textOrNull(value(folder + "device/serial"))},
                           {"Size", ZWbemVariant::uint64(sectors * kSectorBytes)},
                           {"Status", ZWbemVariant::string("OK")}});
    }
    return records;
}

bool ZWbemStorage::associatorRecords(const std::string& root, const std::string& query,
                                     std::vector<ZWbemRecord>& out) {
    out.clear();
    std::string object;
    if (objectOfAssociation(query, kDiskAssociationStart, kDiskAssociationEnd, object)) {
        const int64_t index = diskIndexOf(object);
        const std::vector<Disk> disks = disksOf(root);
        if (index < 0 || static_cast<uint64_t>(index) >= disks.size())
            return false;
        const Disk& disk = disks[static_cast<size_t>(index)];
        for (size_t m = 0; m < disk.partitions.size(); ++m) {
            const Partition& partition = disk.partitions[m];
            const std::string id = partitionID(static_cast<size_t>(index), m);
            out.push_back({{"DeviceID", ZWbemVariant::string(id)},
                           {"Index", ZWbemVariant::int32(static_cast<int64_t>(m))},
                           {"Name", ZWbemVariant::string(id)},
                           {"PrimaryPartition", ZWbemVariant::boolean(partition.number >= 1 && partition.number <= 4)},
                           {"Size", ZWbemVariant::uint64(partition.size)},
                           {"StartingOffset", ZWbemVariant::uint64(partition.start)}});
        }
        return true;
    }
    if (objectOfAssociation(query, kPartitionAssociationStart, kPartitionAssociationEnd, object)) {
        const std::vector<Disk> disks = disksOf(root);
        const Partition* found = nullptr;
        for (size_t n = 0; n < disks.size() && !found; ++n) {
            for (size_t m = 0; m < disks[n].partitions.size() && !found; ++m) {
                if (partitionID(n, m) == object)
                    found = &disks[n].partitions[m];
            }
        }
        if (!found)
            return false;
        std::string mountinfo;
        (void)ZSystemFactFile::readText(root + "/proc/self/mountinfo", ZSystemFactFile::kTableLimit,
                                        mountinfo);  // unreadable: nothing mounted
        const Mount* chosen = nullptr;
        const std::vector<Mount> mounts = mountsOfText(mountinfo);
        for (const Mount& mount : mounts) {
            if (mount.device != found->device)
                continue;
            if (!chosen || (chosen->root != "/" && mount.root == "/"))
                chosen = &mount;
        }
        if (!chosen)
            return true;
        ZWbemVariant size = ZWbemVariant::null();
        ZWbemVariant free = ZWbemVariant::null();
        struct statvfs facts {};
        if (statvfs((root + chosen->mountPoint).c_str(), &facts) == 0) {
            size = ZWbemVariant::uint64(static_cast<uint64_t>(facts.f_blocks) * facts.f_frsize);
            free = ZWbemVariant::uint64(static_cast<uint64_t>(facts.f_bavail) * facts.f_frsize);
        }
        out.push_back({{"DeviceID", ZWbemVariant::string(chosen->mountPoint)},
                       {"FileSystem", textOrNull(chosen->fileSystem)},
                       {"FreeSpace", free},
                       {"Name", ZWbemVariant::string(chosen->mountPoint)},
                       {"Size", size},
                       {"VolumeName", ZWbemVariant::null()}});
        return true;
    }
    return false;
}

std::string ZWbemStorage::nodeForDeviceID(const std::string& root, const std::string& deviceID) {
    const int64_t index = diskIndexOf(deviceID);
    const std::vector<Disk> disks = disksOf(root);
    if (index < 0 || static_cast<uint64_t>(index) >= disks.size())
        return {};
    return "/dev/" + disks[static_cast<size_t>(index)].name;
}
