#include "Platform/GPU/ZDisplayAdaptersLinux.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "Platform/Device/ZSysfsTree.h"

namespace {

constexpr char kClassFolder[] = "class/drm";
// pci.ids lines are short; a longer one is not an entry.
constexpr size_t kLineLimit = 512;
// The memory flag of a PCI resource (IORESOURCE_MEM).
constexpr uint64_t kResourceMemory = 0x200;
constexpr size_t kResourceLines = 17;

bool parseHex(const std::string& text, uint64_t& out) {
    const std::string digits = text.rfind("0x", 0) == 0 ? text.substr(2) : text;
    if (digits.empty() || digits.size() > 16)
        return false;
    char* end = nullptr;
    out = std::strtoull(digits.c_str(), &end, 16);
    return *end == '\0';
}

// A PCI address "0000:01:00.0": its bus and its device address
// ((device << 16) | function).
bool pciLocation(const std::string& name, int32_t& bus, int32_t& address) {
    uint64_t domain = 0, busNumber = 0, device = 0, function = 0;
    if (name.size() != 12 || name[4] != ':' || name[7] != ':' || name[10] != '.' ||
        !parseHex(name.substr(0, 4), domain) || !parseHex(name.substr(5, 2), busNumber) ||
        !parseHex(name.substr(8, 2), device) || !parseHex(name.substr(11, 1), function) || device > 0x1F ||
        function > 7)
        return false;
    bus = static_cast<int32_t>(busNumber);
    address = static_cast<int32_t>(device << 16 | function);
    return true;
}

std::string lowerHexId(const std::string& text) {
    uint64_t value = 0;
    if (!parseHex(text, value) || value > 0xFFFF)
        return std::string();
    static const char digits[] = "0123456789abcdef";
    std::string out(4, '0');
    for (int i = 3; i >= 0; --i, value >>= 4)
        out[static_cast<size_t>(i)] = digits[value & 0xF];
    return out;
}

}  // namespace

bool ZDisplayAdaptersLinux::adapters(std::vector<ZDisplayAdapterLinux>& out) const {
    out.clear();
    const std::string sys = m_root + "/sys";
    if (!ZSysfsTree::isRealFolder(sys + "/" + kClassFolder))
        return false;
    std::vector<std::pair<uint32_t, ZDisplayAdapterLinux>> found;
    for (const std::string& name : ZSysfsTree::entries(sys + "/" + kClassFolder, kListingLimit)) {
        uint32_t number = 0;
        ZDisplayAdapterLinux adapter;
        // Cards only: render nodes and connectors have other names.
        if (!ZSysfsTree::numberedName(name, "card", number) ||
            !ZSysfsTree::resolvedLink(sys, kClassFolder, name, adapter.folder) ||
            !ZSysfsTree::isRealFolder(sys + "/" + adapter.folder))
            continue;
        adapter.card = name;
        if (ZSysfsTree::resolvedLink(sys, adapter.folder, "device", adapter.device) &&
            ZSysfsTree::isRealFolder(sys + "/" + adapter.device)) {
            struct stat status;
            adapter.hasBusType = lstat((sys + "/" + adapter.device + "/subsystem").c_str(), &status) == 0 &&
                                 S_ISLNK(status.st_mode);
            adapter.hasLocation = pciLocation(adapter.device.substr(adapter.device.rfind('/') + 1), adapter.bus,
                                              adapter.address);
        } else {
            adapter.device.clear();
        }
        // The node udev made for the card.
        const std::string text = ZSysfsTree::attribute(sys + "/" + adapter.folder, "uevent");
        const size_t at = text.rfind("DEVNAME=", 0) == 0 ? 0 : text.find("\nDEVNAME=");
        if (at != std::string::npos) {
            const size_t start = text.find('=', at) + 1;
            const size_t end = text.find('\n', start);
            const std::string node = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!node.empty() && node.find("..") == std::string::npos && node[0] != '/')
                adapter.interfacePath = "/dev/" + node;
        }
        found.emplace_back(number, std::move(adapter));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& entry : found)
        out.push_back(std::move(entry.second));
    return true;
}

void ZDisplayAdaptersLinux::monitors(const ZDisplayAdapterLinux& adapter, std::vector<ZDisplayMonitorLinux>& out) const {
    out.clear();
    const std::string sys = m_root + "/sys";
    for (const std::string& name : ZSysfsTree::entries(sys + "/" + adapter.folder, kListingLimit)) {
        ZDisplayMonitorLinux monitor;
        monitor.folder = adapter.folder + "/" + name;
        const std::string folder = sys + "/" + monitor.folder;
        if (name.rfind(adapter.card + "-", 0) != 0 || !ZSysfsTree::isRealFolder(folder) ||
            ZSysfsTree::attribute(folder, "status") != "connected")
            continue;
        // A connector without an EDID still has its modes.
        (void)ZSysfsTree::readBytes(folder + "/edid", kEDIDLimit, monitor.edid);
        const std::string modes = ZSysfsTree::attribute(folder, "modes");
        monitor.preferredMode = modes.substr(0, modes.find('\n'));
        out.push_back(std::move(monitor));
    }
}

std::string ZDisplayAdaptersLinux::model(const ZDisplayAdapterLinux& adapter) const {
    if (adapter.device.empty())
        return std::string();
    const std::string folder = m_root + "/sys/" + adapter.device;
    const std::string vendor = lowerHexId(ZSysfsTree::attribute(folder, "vendor"));
    const std::string device = lowerHexId(ZSysfsTree::attribute(folder, "device"));
    if (vendor.empty() || device.empty())
        return std::string();
    // Vendors start a line ("8086  Intel Corporation"), their devices follow
    // indented by one tab ("\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]").
    std::ifstream list(m_pciIDsPath);
    std::string line, vendorName;
    while (std::getline(list, line)) {
        if (line.size() > kLineLimit || line.empty() || line[0] == '#')
            continue;
        if (line[0] != '\t') {
            if (!vendorName.empty() || line.rfind("C ", 0) == 0)
                break;  // past the vendor, or into the class list
            if (line.size() > 6 && line.compare(0, 4, vendor) == 0 && line.compare(4, 2, "  ") == 0)
                vendorName = line.substr(6);
        } else if (!vendorName.empty() && line.size() > 7 && line[1] != '\t' && line.compare(1, 4, device) == 0 &&
                   line.compare(5, 2, "  ") == 0) {
            return vendorName + " " + line.substr(7);
        }
    }
    return std::string();
}

uint64_t ZDisplayAdaptersLinux::memorySize(const ZDisplayAdapterLinux& adapter) const {
    if (adapter.device.empty())
        return 0;
    const std::string folder = m_root + "/sys/" + adapter.device;
    // Drivers that know their VRAM say so in bytes.
    const std::string vram = ZSysfsTree::attribute(folder, "mem_info_vram_total");
    if (!vram.empty()) {
        char* end = nullptr;
        const unsigned long long bytes = std::strtoull(vram.c_str(), &end, 10);
        return *end == '\0' && vram[0] != '-' ? bytes : 0;
    }
    // Otherwise the largest memory region the device decodes.
    const std::string resource = ZSysfsTree::attribute(folder, "resource");
    uint64_t largest = 0;
    size_t start = 0;
    for (size_t line = 0; line < kResourceLines && start < resource.size(); ++line) {
        size_t end = resource.find('\n', start);
        if (end == std::string::npos)
            end = resource.size();
        const std::string row = resource.substr(start, end - start);
        start = end + 1;
        const size_t first = row.find(' '), second = row.find(' ', first + 1);
        uint64_t begin = 0, last = 0, flags = 0;
        if (first == std::string::npos || second == std::string::npos || !parseHex(row.substr(0, first), begin) ||
            !parseHex(row.substr(first + 1, second - first - 1), last) || !parseHex(row.substr(second + 1), flags))
            continue;
        if ((flags & kResourceMemory) != 0 && last > begin)
            largest = std::max(largest, last - begin + 1);
    }
    return largest;
}

std::string ZDisplayAdaptersLinux::driverVersion(const ZDisplayAdapterLinux& adapter) const {
    if (adapter.device.empty())
        return std::string();
    return ZSysfsTree::attribute(m_root + "/sys/" + adapter.device + "/driver/module", "version");
}
