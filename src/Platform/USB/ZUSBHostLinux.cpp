#include "Platform/USB/ZUSBHostLinux.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/Device/ZSystemFactFile.h"

namespace {

constexpr char kBusFolder[] = "bus/usb/devices";
// Longer than any link target below /sys.
constexpr size_t kLinkLimit = 4096;
// More controllers than any machine has; a listing stops there.
constexpr size_t kControllerLimit = 256;
// Entries looked at in one folder listing.
constexpr size_t kListingLimit = 4096;
// A string descriptor holds at most 126 UTF-16 units (its length is a byte).
constexpr size_t kMaxStringUnits = 126;
constexpr uint8_t kStringDescriptorType = 3;
constexpr char kHubClass[] = "09";

enum StringIndex : uint8_t { kManufacturerIndex = 1, kProductIndex = 2, kSerialIndex = 3 };

// A name of one folder entry that cannot leave the folder.
bool isPlainName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

bool isRealFolder(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

std::string attribute(const std::string& folder, const char* name) {
    ZRef<ZString> value = ZSystemFactFile::readValue(folder + "/" + name);
    return value ? std::string(value->UTF8String()) : std::string();
}

// A hexadecimal field of up to four digits ("046d", "0100"); false for
// anything else.
bool hexField(const std::string& text, uint16_t& out) {
    if (text.empty() || text.size() > 4)
        return false;
    uint32_t value = 0;
    for (char c : text) {
        const int digit = c >= '0' && c <= '9' ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0)
            return false;
        value = value << 4 | static_cast<uint32_t>(digit);
    }
    out = static_cast<uint16_t>(value);
    return true;
}

// sysfs writes the specification number as "%2x.%02x" (" 2.00", " 3.10"),
// trimmed here to "2.00": back to its BCD number.
bool versionField(const std::string& text, uint16_t& out) {
    const size_t dot = text.find('.');
    uint16_t major = 0, minor = 0;
    if (dot == std::string::npos || !hexField(text.substr(0, dot), major) || !hexField(text.substr(dot + 1), minor) ||
        major > 0xFF || minor > 0xFF)
        return false;
    out = static_cast<uint16_t>(major << 8 | minor);
    return true;
}

// The link's target joined to the folder it sits in (both below sys) with
// "." and ".." resolved by name; false when it would climb above sys.
bool resolvedLink(const std::string& sysFolder, const std::string& linkFolder, const std::string& name,
                  std::string& out) {
    char target[kLinkLimit];
    const ssize_t n = readlink((sysFolder + "/" + linkFolder + "/" + name).c_str(), target, sizeof target - 1);
    if (n <= 0)
        return false;
    const std::string text(target, static_cast<size_t>(n));
    if (text[0] == '/')
        return false;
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

// The entry names of a folder, sorted; at most kListingLimit of them.
std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    DIR* listing = opendir(folder.c_str());
    if (!listing)
        return names;
    while (dirent* entry = readdir(listing)) {
        if (names.size() >= kListingLimit)
            break;
        const std::string name = entry->d_name;
        if (isPlainName(name))
            names.push_back(name);
    }
    closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

// The number after the prefix when the whole name is the prefix and digits.
bool numberedName(const std::string& name, const char* prefix, uint32_t& out) {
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

}  // namespace

bool ZUSBHostLinux::controllers(std::vector<std::string>& out) const {
    out.clear();
    const std::string sys = m_root + "/sys";
    DIR* listing = opendir((sys + "/" + kBusFolder).c_str());
    if (!listing)
        return false;
    closedir(listing);
    std::vector<std::pair<uint32_t, std::string>> found;
    for (const std::string& name : entriesOf(sys + "/" + kBusFolder)) {
        uint32_t bus = 0;
        std::string folder;
        if (!numberedName(name, "usb", bus) || !resolvedLink(sys, kBusFolder, name, folder))
            continue;
        found.emplace_back(bus, folder);
        if (found.size() >= kControllerLimit)
            break;
    }
    std::sort(found.begin(), found.end());
    for (auto& entry : found)
        out.push_back(std::move(entry.second));
    return true;
}

bool ZUSBHostLinux::controllerVendor(const std::string& controller, uint16_t& out) const {
    const size_t slash = controller.rfind('/');
    if (slash == std::string::npos)
        return false;
    // sysfs writes the PCI vendor as "0x8086".
    const std::string vendor = attribute(m_root + "/sys/" + controller.substr(0, slash), "vendor");
    return vendor.rfind("0x", 0) == 0 && hexField(vendor.substr(2), out);
}

bool ZUSBHostLinux::rootHubName(const std::string& controller, std::string& out) const {
    const size_t slash = controller.rfind('/');
    out = controller.substr(slash == std::string::npos ? 0 : slash + 1);
    uint32_t bus = 0;
    return numberedName(out, "usb", bus) && isRealFolder(m_root + "/sys/" + controller);
}

bool ZUSBHostLinux::hubFolder(const std::string& hub, std::string& out) const {
    const std::string sys = m_root + "/sys";
    if (!isPlainName(hub) || !resolvedLink(sys, kBusFolder, hub, out) || !isRealFolder(sys + "/" + out))
        return false;
    return attribute(sys + "/" + out, "bDeviceClass") == kHubClass;
}

bool ZUSBHostLinux::portCount(const std::string& hub, uint32_t& out) const {
    std::string folder;
    if (!hubFolder(hub, folder))
        return false;
    const std::string text = attribute(m_root + "/sys/" + folder, "maxchild");
    char* end = nullptr;
    const unsigned long count = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || text[0] == '-')
        return false;
    out = static_cast<uint32_t>(std::min<unsigned long>(count, kMaxPorts));
    return true;
}

std::string ZUSBHostLinux::portDevice(const std::string& hub, uint32_t port) const {
    std::string folder;
    if (port == 0 || port > kMaxPorts || !hubFolder(hub, folder))
        return std::string();
    uint32_t bus = 0;
    const std::string name =
        numberedName(hub, "usb", bus) ? std::to_string(bus) + "-" + std::to_string(port) : hub + "." + std::to_string(port);
    const std::string device = folder + "/" + name;
    return isRealFolder(m_root + "/sys/" + device) ? device : std::string();
}

bool ZUSBHostLinux::connection(const std::string& hub, uint32_t port, ZUSBConnection& out) const {
    out = ZUSBConnection();
    const std::string device = portDevice(hub, port);
    if (device.empty())
        return true;  // nothing connected
    const std::string folder = m_root + "/sys/" + device;
    if (!hexField(attribute(folder, "idVendor"), out.idVendor) || !hexField(attribute(folder, "idProduct"), out.idProduct))
        return false;
    out.isConnected = true;
    // Missing release or specification numbers read as 0, as a device that
    // leaves them 0 does.
    (void)hexField(attribute(folder, "bcdDevice"), out.bcdDevice);
    (void)versionField(attribute(folder, "version"), out.bcdUSB);
    out.isHub = attribute(folder, "bDeviceClass") == kHubClass;
    const std::string speed = attribute(folder, "speed");
    out.speed = speed == "1.5" ? 0 : speed == "12" ? 1 : 2;
    out.iManufacturer = attribute(folder, "manufacturer").empty() ? 0 : kManufacturerIndex;
    out.iProduct = attribute(folder, "product").empty() ? 0 : kProductIndex;
    out.iSerialNumber = attribute(folder, "serial").empty() ? 0 : kSerialIndex;
    return true;
}

bool ZUSBHostLinux::superSpeedFlags(const std::string& hub, uint32_t port, uint32_t& out) const {
    std::string folder;
    uint16_t hubVersion = 0;
    if (!hubFolder(hub, folder) || !versionField(attribute(m_root + "/sys/" + folder, "version"), hubVersion) ||
        hubVersion < 0x0300)
        return false;
    const std::string device = portDevice(hub, port);
    if (device.empty())
        return false;
    const std::string speed = attribute(m_root + "/sys/" + device, "speed");
    char* end = nullptr;
    const unsigned long megabits = std::strtoul(speed.c_str(), &end, 10);
    out = !speed.empty() && *end == '\0' && megabits >= 5000 ? kOperatingAtSuperSpeedOrHigher : 0;
    return true;
}

bool ZUSBHostLinux::deviceForPort(const std::string& hub, uint32_t port, std::string& out) const {
    out = portDevice(hub, port);
    return !out.empty();
}

bool ZUSBHostLinux::connectionName(const std::string& hub, uint32_t port, std::string& out) const {
    const std::string device = portDevice(hub, port);
    if (device.empty())
        return false;
    out = device.substr(device.rfind('/') + 1);
    std::string folder;
    return hubFolder(out, folder) && folder == device;
}

bool ZUSBHostLinux::stringDescriptor(const std::string& hub, uint32_t port, uint8_t index, uint16_t language,
                                     std::vector<uint8_t>& out) const {
    out.clear();
    const std::string device = portDevice(hub, port);
    if (device.empty())
        return false;
    if (index == 0) {
        out = {4, kStringDescriptorType, kLanguage & 0xFF, kLanguage >> 8};
        return true;
    }
    const char* file = index == kManufacturerIndex ? "manufacturer"
                       : index == kProductIndex    ? "product"
                       : index == kSerialIndex     ? "serial"
                                                   : nullptr;
    if (!file || language != kLanguage)
        return false;
    ZRef<ZString> text = ZSystemFactFile::readValue(m_root + "/sys/" + device + "/" + file);
    ZRef<ZData> units = text ? text->dataUsingEncoding(kZStringEncodingUTF16LE) : nullptr;
    if (!units)
        return false;
    const size_t bytes = std::min<size_t>(units->length(), 2 * kMaxStringUnits);
    out.push_back(static_cast<uint8_t>(2 + bytes));
    out.push_back(kStringDescriptorType);
    const uint8_t* p = static_cast<const uint8_t*>(units->bytes());
    out.insert(out.end(), p, p + bytes);
    return true;
}

void ZUSBHostLinux::functionDevices(const std::string& device, size_t limit, std::vector<std::string>& out) const {
    out.clear();
    // Devices sit directly in the folder or one plain folder down ("input/input5").
    std::vector<std::pair<std::string, int>> pending{{device, 0}};
    while (!pending.empty() && out.size() < limit) {
        const auto [folder, depth] = pending.front();
        pending.erase(pending.begin());
        for (const std::string& name : entriesOf(m_root + "/sys/" + folder)) {
            const std::string path = folder + "/" + name;
            if (name.rfind("ep_", 0) == 0 || !isRealFolder(m_root + "/sys/" + path))
                continue;
            struct stat status;
            if (lstat((m_root + "/sys/" + path + "/uevent").c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
                out.push_back(path);
                if (out.size() >= limit)
                    return;
            } else if (depth == 0) {
                pending.emplace_back(path, 1);
            }
        }
    }
}
