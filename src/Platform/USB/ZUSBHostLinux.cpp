#include "Platform/USB/ZUSBHostLinux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/Device/ZSystemFactFile.h"
#include "Platform/Device/ZSysfsTree.h"

namespace {

constexpr char kBusFolder[] = "bus/usb/devices";
// More controllers than any machine has; a listing stops there.
constexpr size_t kControllerLimit = 256;
// Entries looked at in one folder listing.
constexpr size_t kListingLimit = 4096;
// A string descriptor holds at most 126 UTF-16 units (its length is a byte).
constexpr size_t kMaxStringUnits = 126;
constexpr uint8_t kStringDescriptorType = 3;
constexpr char kHubClass[] = "09";

enum StringIndex : uint8_t { kManufacturerIndex = 1, kProductIndex = 2, kSerialIndex = 3 };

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

// sysfs writes the USB version (bcdUSB) as "%2x.%02x" (" 2.00", " 3.10"),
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

}  // namespace

bool ZUSBHostLinux::controllers(std::vector<std::string>& out) const {
    out.clear();
    const std::string sys = m_root + "/sys";
    if (!ZSysfsTree::isRealFolder(sys + "/" + kBusFolder))
        return false;
    std::vector<std::pair<uint32_t, std::string>> found;
    for (const std::string& name : ZSysfsTree::entries(sys + "/" + kBusFolder, kListingLimit)) {
        uint32_t bus = 0;
        std::string folder;
        if (!ZSysfsTree::numberedName(name, "usb", bus) || !ZSysfsTree::resolvedLink(sys, kBusFolder, name, folder))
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
    const std::string vendor = ZSysfsTree::attribute(m_root + "/sys/" + controller.substr(0, slash), "vendor");
    return vendor.rfind("0x", 0) == 0 && hexField(vendor.substr(2), out);
}

bool ZUSBHostLinux::rootHubName(const std::string& controller, std::string& out) const {
    const size_t slash = controller.rfind('/');
    out = controller.substr(slash == std::string::npos ? 0 : slash + 1);
    uint32_t bus = 0;
    return ZSysfsTree::numberedName(out, "usb", bus) && ZSysfsTree::isRealFolder(m_root + "/sys/" + controller);
}

bool ZUSBHostLinux::hubFolder(const std::string& hub, std::string& out) const {
    const std::string sys = m_root + "/sys";
    if (!ZSysfsTree::isPlainName(hub) || !ZSysfsTree::resolvedLink(sys, kBusFolder, hub, out) || !ZSysfsTree::isRealFolder(sys + "/" + out))
        return false;
    return ZSysfsTree::attribute(sys + "/" + out, "bDeviceClass") == kHubClass;
}

bool ZUSBHostLinux::portCount(const std::string& hub, uint32_t& out) const {
    std::string folder;
    if (!hubFolder(hub, folder))
        return false;
    const std::string text = ZSysfsTree::attribute(m_root + "/sys/" + folder, "maxchild");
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
        ZSysfsTree::numberedName(hub, "usb", bus) ? std::to_string(bus) + "-" + std::to_string(port) : hub + "." + std::to_string(port);
    const std::string device = folder + "/" + name;
    return ZSysfsTree::isRealFolder(m_root + "/sys/" + device) ? device : std::string();
}

bool ZUSBHostLinux::connection(const std::string& hub, uint32_t port, ZUSBConnection& out) const {
    out = ZUSBConnection();
    const std::string device = portDevice(hub, port);
    if (device.empty())
        return true;  // nothing connected
    const std::string folder = m_root + "/sys/" + device;
    if (!hexField(ZSysfsTree::attribute(folder, "idVendor"), out.idVendor) || !hexField(ZSysfsTree::attribute(folder, "idProduct"), out.idProduct))
        return false;
    out.isConnected = true;
    // Missing release numbers or USB versions read as 0, as a device that
    // leaves them 0 does.
    (void)hexField(ZSysfsTree::attribute(folder, "bcdDevice"), out.bcdDevice);
    (void)versionField(ZSysfsTree::attribute(folder, "version"), out.bcdUSB);
    out.isHub = ZSysfsTree::attribute(folder, "bDeviceClass") == kHubClass;
    const std::string speed = ZSysfsTree::attribute(folder, "speed");
    out.speed = speed == "1.5" ? 0 : speed == "12" ? 1 : 2;
    out.iManufacturer = ZSysfsTree::attribute(folder, "manufacturer").empty() ? 0 : kManufacturerIndex;
    out.iProduct = ZSysfsTree::attribute(folder, "product").empty() ? 0 : kProductIndex;
    out.iSerialNumber = ZSysfsTree::attribute(folder, "serial").empty() ? 0 : kSerialIndex;
    return true;
}

bool ZUSBHostLinux::superSpeedFlags(const std::string& hub, uint32_t port, uint32_t& out) const {
    std::string folder;
    uint16_t hubVersion = 0;
    if (!hubFolder(hub, folder) || !versionField(ZSysfsTree::attribute(m_root + "/sys/" + folder, "version"), hubVersion) ||
        hubVersion < 0x0300)
        return false;
    const std::string device = portDevice(hub, port);
    if (device.empty())
        return false;
    const std::string speed = ZSysfsTree::attribute(m_root + "/sys/" + device, "speed");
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
        for (const std::string& name : ZSysfsTree::entries(m_root + "/sys/" + folder, kListingLimit)) {
            const std::string path = folder + "/" + name;
            if (name.rfind("ep_", 0) == 0 || !ZSysfsTree::isRealFolder(m_root + "/sys/" + path))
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
