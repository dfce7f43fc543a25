#include "ArborModules/Reports/ZReportHelpers.h"

#include <utility>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Crypto/ZSHA.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Device/ZDevicePropertiesLinux.h"

namespace {

constexpr char kTag[] = "ReportHelpersWin32";
// The system's codes for a property or device that is not there.
constexpr uint32_t kErrorInvalidData = 0x0D;
constexpr uint32_t kErrorNoMoreItems = 0x103;
constexpr uint32_t kNoSuchDeviceNode = 0x0D;

struct CodeText {
    uint32_t code;
    const char* text;
};

template <size_t N>
ZRef<ZString> textOfCode(const CodeText (&table)[N], uint32_t code) {
    for (const CodeText& entry : table) {
        if (entry.code == code)
            return ZString::constant(entry.text);
    }
    return nullptr;
}

constexpr CodeText kMemoryTypes[] = {
    {0, "Unknown"}, {1, "Other"},   {2, "DRAM"},    {3, "Synchronous DRAM"}, {4, "Cache DRAM"},
    {5, "EDO"},     {6, "EDRAM"},   {7, "VRAM"},    {8, "SRAM"},             {9, "RAM"},
    {10, "ROM"},    {11, "Flash"},  {12, "EEPROM"}, {13, "FEPROM"},          {14, "EPROM"},
    {15, "CDRAM"},  {16, "3DRAM"},  {17, "SDRAM"},  {18, "SGRAM"},           {19, "RDRAM"},
    {20, "DDR"},    {21, "DDR2"},   {22, "DDR2 FB-DIMM"}, {24, "DDR3"},      {25, "FBD2"},
};

constexpr CodeText kConnectionStates[] = {
    {0, "Disconnected"},
    {1, "Connecting"},
    {2, "Connected"},
    {3, "Disconnecting"},
    {4, "Hardware not present"},
    {5, "Hardware disabled"},
    {6, "Hardware malfunction"},
    {7, "Media disconnected"},
    {8, "Authenticating"},
    {9, "Authentication succeeded"},
    {10, "Authentication failed"},
    {11, "Invalid address"},
    {12, "Credentials required"},
};

constexpr CodeText kPrinterStates[] = {
    {0, "Printer driver does not report accurate information"},
    {1, "Other"},
    {2, "Unknown"},
    {3, "Idle"},
    {4, "Printing"},
    {5, "Warming Up"},
    {6, "Stopped printing"},
    {7, "Offline"},
};

constexpr CodeText kAdapterTypes[] = {
    {1, "Other"},
    {6, "Ethernet"},
    {9, "Token Ring"},
    {23, "PPP"},
    {24, "Software Loopback"},
    {37, "ATM"},
    {71, "IEEE 802.11 wireless"},
    {131, "Tunnel"},
    {144, "IEEE 1394 (Firewire) high performance serial bus "},
};

// The UTF-16 units of the bytes (a last odd byte is not a unit).
std::vector<ZChar> unitsOf(const uint8_t* bytes, size_t size) {
    std::vector<ZChar> units(size / 2);
    for (size_t i = 0; i < units.size(); ++i)
        units[i] = static_cast<ZChar>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return units;
}

}  // namespace

void ZReportSetValue(ZMutableDictionary& entry, MObject* value, const char* key) {
    if (value)
        (void)entry.setObjectForKey(value, ZString::constant(key).get());  // short of memory: left out
}

ZRef<ZString> ZReportUID(const ZString* text) {
    if (!text)
        return nullptr;
    ZRef<ZData> bytes = text->dataUsingEncoding(kZStringEncodingUTF16LE);
    ZRef<ZData> digest = bytes ? ZSHA::digestSHA256(bytes.get()) : nullptr;
    return digest ? digest->hexString() : nullptr;
}

ZRef<ZObject> ZReportDevicePropertyValue(uint32_t type, const uint8_t* bytes, size_t size) {
    if (!bytes)
        size = 0;
    switch (type) {
    case kZRegistryTypeString:
    case kZRegistryTypeExpandString:
    case kZRegistryTypeLink: {
        const std::vector<ZChar> units = unitsOf(bytes, size);
        size_t length = 0;
        while (length < units.size() && units[length] != 0)
            ++length;
        return ZString::stringWithCharacters(units.data(), length);
    }
    case kZRegistryTypeDWord: {
        if (size < 4)
            return nullptr;
        const uint32_t value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                               static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
        return ZNumber::numberWithLongLong(static_cast<int32_t>(value));
    }
    case kZRegistryTypeQWord: {
        if (size < 8)
            return nullptr;
        uint64_t value = 0;
        for (int i = 7; i >= 0; --i)
            value = value << 8 | bytes[i];
        return ZNumber::numberWithLongLong(static_cast<int64_t>(value));
    }
    case kZRegistryTypeMultiString: {
        ZRef<ZMutableArray> strings = ZMutableArray::array();
        if (!strings)
            return nullptr;
        std::vector<ZChar> units = unitsOf(bytes, size);
        // Up to, not including, the list's final terminating zero.
        if (!units.empty() && units.back() == 0)
            units.pop_back();
        size_t start = 0;
        for (size_t i = 0; i <= units.size(); ++i) {
            if (i < units.size() && units[i] != 0)
                continue;
            if (i > start) {
                ZRef<ZString> text = ZString::stringWithCharacters(units.data() + start, i - start);
                if (!text || strings->addObject(text.get()).failed())
                    return nullptr;
            }
            start = i + 1;
        }
        return strings;
    }
    default:
        return nullptr;
    }
}

ZRef<ZObject> ZReportDeviceProperty(const ZReportDevice* device, uint32_t code) {
    if (!device)
        return nullptr;
    uint32_t type = 0;
    std::vector<uint8_t> bytes;
    if (!ZDevicePropertiesLinux::property(device->root, device->path, code, type, bytes)) {
        ZLog(kTag, nullptr, kZLogDebug, "cannot obtain device property (0x%x) buffer size with error 0x%x.", code,
             kErrorInvalidData);
        return nullptr;
    }
    return ZReportDevicePropertyValue(type, bytes.data(), bytes.size());
}

ZRef<ZString> ZReportDeviceInterfacePath(const ZReportDevice* device, const char* interfaceClass) {
    (void)interfaceClass;  // a device has one node here, whatever its class
    std::string path;
    if (!device || !ZDevicePropertiesLinux::interfacePath(device->root, device->path, path)) {
        ZLog(kTag, nullptr, kZLogWarn, "failed to enum device interfaces with error 0x%x.", kErrorNoMoreItems);
        return nullptr;
    }
    return ZString::stringWithUTF8String(path.c_str());
}

ZRef<ZString> ZReportDeviceInstanceID(const ZReportDevice* device) {
    std::string identifier;
    if (!device || !ZDevicePropertiesLinux::instanceID(device->root, device->path, identifier)) {
        ZLog(kTag, nullptr, kZLogWarn, "failed to get device id length with error 0x%x.", kNoSuchDeviceNode);
        return nullptr;
    }
    return ZString::stringWithUTF8String(identifier.c_str());
}

ZRef<ZString> ZReportMemoryTypeName(uint32_t code) { return textOfCode(kMemoryTypes, code); }

ZRef<ZString> ZReportConnectionStatusName(uint32_t code) { return textOfCode(kConnectionStates, code); }

ZRef<ZString> ZReportPrinterStatusName(uint32_t code) { return textOfCode(kPrinterStates, code); }

ZRef<ZString> ZReportAdapterTypeName(uint32_t code) { return textOfCode(kAdapterTypes, code); }
