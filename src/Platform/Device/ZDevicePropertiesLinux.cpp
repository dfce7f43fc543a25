#include "Platform/Device/ZDevicePropertiesLinux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Text/ZString.h"
#include "Platform/Device/ZSystemFactFile.h"

namespace {

constexpr uint32_t kTypeText = 1;
constexpr uint32_t kTypeDWord = 4;
constexpr uint32_t kTypeMultiText = 7;
// Longer than any link target below /sys.
constexpr size_t kLinkLimit = 4096;

// A device name is a relative path without "..", so that it cannot leave
// the sysfs tree.
bool isDevicePath(const std::string& device) {
    if (device.empty() || device[0] == '/')
        return false;
    size_t start = 0;
    while (start <= device.size()) {
        size_t end = device.find('/', start);
        if (end == std::string::npos)
            end = device.size();
        const std::string part = device.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = end + 1;
    }
    return true;
}

std::string attribute(const std::string& folder, const char* name) {
    ZRef<ZString> value = ZSystemFactFile::readValue(folder + "/" + name);
    return value ? std::string(value->UTF8String()) : std::string();
}

// The last component of a symbolic link's target below the folder.
std::string linkName(const std::string& path) {
    char target[kLinkLimit];
    const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0)
        return std::string();
    const std::string text(target, static_cast<size_t>(n));
    const size_t slash = text.rfind('/');
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

// The udev database's value of the key for the device, or "".
std::string udevValue(const std::string& root, const std::string& folder, const char* key) {
    // Devices with a node are filed by type and numbers, others by subsystem
    // and name.
    std::string id;
    const std::string numbers = attribute(folder, "dev");
    const std::string subsystem = linkName(folder + "/subsystem");
    if (!numbers.empty())
        id = (subsystem == "block" ? "b" : "c") + numbers;
    else if (!subsystem.empty())
        id = "+" + subsystem + ":" + folder.substr(folder.rfind('/') + 1);
    else
        return std::string();
    std::string database;
    if (!ZSystemFactFile::readText(root + "/run/udev/data/" + id, ZSystemFactFile::kValueLimit * 16, database))
        return std::string();
    const std::string prefix = std::string("E:") + key + "=";
    size_t start = 0;
    while (start < database.size()) {
        size_t end = database.find('\n', start);
        if (end == std::string::npos)
            end = database.size();
        if (database.compare(start, prefix.size(), prefix) == 0)
            return database.substr(start + prefix.size(), end - start - prefix.size());
        start = end + 1;
    }
    return std::string();
}

// Text as UTF-16LE units with a terminating zero.
void appendText(const std::string& utf8, std::vector<uint8_t>& bytes) {
    ZRef<ZString> text = ZString::stringWithUTF8String(utf8.c_str());
    ZRef<ZData> units = text ? text->dataUsingEncoding(kZStringEncodingUTF16LE) : nullptr;
    if (units) {
        const uint8_t* p = static_cast<const uint8_t*>(units->bytes());
        bytes.insert(bytes.end(), p, p + units->length());
    }
    bytes.push_back(0);
    bytes.push_back(0);
}

std::string firstOf(std::initializer_list<std::string> candidates) {
    for (const std::string& c : candidates) {
        if (!c.empty())
            return c;
    }
    return std::string();
}

std::string upperHex(const std::string& text) {
    std::string out = text;
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

bool ZDevicePropertiesLinux::property(const std::string& root, const std::string& device, uint32_t code,
                                      uint32_t& type, std::vector<uint8_t>& bytes) {
    bytes.clear();
    type = 0;
    if (!isDevicePath(device))
        return false;
    const std::string folder = root + "/sys/" + device;
    struct stat status;
    if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return false;
    std::string text;
    switch (code) {
    case kZDevicePropertyDescription:
        text = firstOf({udevValue(root, folder, "ID_MODEL_FROM_DATABASE"), attribute(folder, "product"),
                        udevValue(root, folder, "ID_MODEL")});
        break;
    case kZDevicePropertyHardwareIDs: {
        const std::string alias = attribute(folder, "modalias");
        if (alias.empty())
            return false;
        type = kTypeMultiText;
        appendText(alias, bytes);
        bytes.push_back(0);  // the list's end
        bytes.push_back(0);
        return true;
    }
    case kZDevicePropertyService:
        text = linkName(folder + "/driver/module");
        break;
    case kZDevicePropertyClass:
        text = linkName(folder + "/subsystem");
        break;
    case kZDevicePropertyDriver:
        text = linkName(folder + "/driver");
        break;
    case kZDevicePropertyManufacturer:
        text = firstOf({udevValue(root, folder, "ID_VENDOR_FROM_DATABASE"), attribute(folder, "manufacturer"),
                        udevValue(root, folder, "ID_VENDOR")});
        break;
    case kZDevicePropertyFriendlyName:
        text = firstOf({attribute(folder, "product"), attribute(folder, "name")});
        break;
    case kZDevicePropertyObjectName:
        text = "/sys/" + device;
        break;
    case kZDevicePropertyBusNumber:
    case kZDevicePropertyAddress: {
        const std::string number = attribute(folder, code == kZDevicePropertyBusNumber ? "busnum" : "devnum");
        char* end = nullptr;
        const unsigned long value = std::strtoul(number.c_str(), &end, 10);
        if (number.empty() || *end != '\0' || value > UINT32_MAX)
            return false;
        type = kTypeDWord;
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        return true;
    }
    default:
        return false;
    }
    if (text.empty())
        return false;
    type = kTypeText;
    appendText(text, bytes);
    return true;
}

bool ZDevicePropertiesLinux::interfacePath(const std::string& root, const std::string& device, std::string& out) {
    out.clear();
    if (!isDevicePath(device))
        return false;
    std::string uevent;
    if (!ZSystemFactFile::readText(root + "/sys/" + device + "/uevent", ZSystemFactFile::kValueLimit, uevent))
        return false;
    const size_t at = uevent.rfind("DEVNAME=", 0) == 0 ? 0 : uevent.find("\nDEVNAME=");
    if (at == std::string::npos)
        return false;
    const size_t start = uevent.find('=', at) + 1;
    const size_t end = uevent.find('\n', start);
    const std::string name = uevent.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (name.empty() || name.find("..") != std::string::npos)
        return false;
    out = name[0] == '/' ? name : "/dev/" + name;
    return true;
}

bool ZDevicePropertiesLinux::instanceID(const std::string& root, const std::string& device, std::string& out) {
    out.clear();
    if (!isDevicePath(device))
        return false;
    const std::string folder = root + "/sys/" + device;
    const std::string name = device.substr(device.rfind('/') == std::string::npos ? 0 : device.rfind('/') + 1);
    const std::string subsystem = linkName(folder + "/subsystem");
    if (subsystem.empty())
        return false;
    const std::string vendor = attribute(folder, "idVendor");
    const std::string product = attribute(folder, "idProduct");
    if (subsystem == "usb" && !vendor.empty() && !product.empty()) {
        const std::string serial = attribute(folder, "serial");
        out = "USB\\VID_" + upperHex(vendor) + "&PID_" + upperHex(product) + "\\" + (serial.empty() ? name : serial);
        return true;
    }
    if (subsystem == "pci") {
        // sysfs writes "0x8086"; the identifier carries the four digits.
        const auto digits = [](const std::string& hex) { return upperHex(hex.rfind("0x", 0) == 0 ? hex.substr(2) : hex); };
        const std::string pciVendor = attribute(folder, "vendor");
        const std::string pciDevice = attribute(folder, "device");
        if (!pciVendor.empty() && !pciDevice.empty()) {
            out = "PCI\\VEN_" + digits(pciVendor) + "&DEV_" + digits(pciDevice) + "\\" + upperHex(name);
            return true;
        }
    }
    out = upperHex(subsystem) + "\\" + name;
    return true;
}
