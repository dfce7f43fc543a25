#include "PlatformBackends/ArborModules/Reports/ZMemoryReportLinux.h"

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Reports/ZReportHelpers.h"
#include "ArborModules/Reports/ZReportKeys.h"
#include "Platform/Firmware/ZSMBIOSTable.h"
#include "Platform/Memory/ZMemoryStatusLinux.h"
#include "Platform/WMI/ZWbemAccessor.h"

Z_DEFINE_CLASS_NAME(ZMemoryReportLinux);
Z_REGISTER_IMPLEMENTATION(ZMemoryReportLinux, ZMemoryReport, &ZMemoryReportLinux::create, 1);

namespace {

constexpr char kTag[] = "ZMemoryReportWin32";
constexpr uint8_t kPhysicalMemoryArray = 16;
constexpr uint8_t kMemoryDevice = 17;
constexpr uint8_t kSystemMemoryUse = 3;
constexpr uint64_t kHertzPerMegahertz = 1000000;

ZString* key(const char* text) { return ZString::constant(text).get(); }

// SMBIOS memory type codes (byte 0x12 of a memory device) and their texts.
ZRef<ZString> smbiosMemoryTypeName(uint8_t code) {
    static constexpr const char* kNames[] = {
        nullptr, nullptr, nullptr, "DRAM",  "EDRAM",  "VRAM",  "SRAM",  "RAM",          "ROM",     "FLASH",
        "EEPROM", "FEPROM", "EPROM", "CDRAM", "3DRAM", "SDRAM", "SGRAM", "RDRAM", "DDR", "DDR2",
        "DDR2 FB-DIMM", nullptr, nullptr, nullptr, "DDR3", "FBD2",
    };
    if (code >= sizeof kNames / sizeof kNames[0] || !kNames[code])
        return nullptr;
    return ZString::constant(kNames[code]);
}

// The structure's text by the number at the offset, when the formatted
// area covers the offset and the number has a text.
ZRef<ZString> textAt(const ZSMBIOSTable::Structure& s, const std::map<uint8_t, std::string>& texts, size_t offset) {
    uint8_t number = 0;
    if (!s.byteAt(offset, number) || number == 0)
        return nullptr;
    auto found = texts.find(number);
    return found == texts.end() ? nullptr : ZString::stringWithUTF8String(found->second.c_str());
}

// One module of a memory device structure, or null for an empty slot or one
// without a usable slot name.
ZRef<ZMutableDictionary> moduleOfDevice(const ZSMBIOSTable::Structure& device) {
    uint64_t bytes = 0;
    const ZSMBIOSTable::ModuleSize size = ZSMBIOSTable::memoryDeviceSize(device, bytes);
    if (size == ZSMBIOSTable::ModuleSize::none)
        return nullptr;
    const std::map<uint8_t, std::string> texts = ZSMBIOSTable::strings(device);
    uint8_t slotNumber = 0;
    if (!device.byteAt(0x11, slotNumber) || slotNumber == 0) {
        ZLog(kTag, nullptr, kZLogWarn, "memory device has no info about it's slot, skipping.");
        return nullptr;
    }
    ZRef<ZString> slot = textAt(device, texts, 0x11);
    if (!slot) {
        ZLog(kTag, nullptr, kZLogWarn, "memory device has bad slot info, skipping.");
        return nullptr;
    }
    ZRef<ZMutableDictionary> module = ZMutableDictionary::dictionary();
    if (!module)
        return nullptr;
    if (size == ZSMBIOSTable::ModuleSize::known)
        ZReportSetValue(*module, ZNumber::numberWithUnsignedLongLong(bytes).get(), kZSystemReportMemorySize);
    uint8_t type = 0;
    if (device.byteAt(0x12, type))
        ZReportSetValue(*module, smbiosMemoryTypeName(type).get(), kZSystemReportMemoryType);
    uint16_t megahertz = 0;
    if (device.length > 22 && device.wordAt(0x15, megahertz) && megahertz != 0)
        ZReportSetValue(*module, ZNumber::numberWithUnsignedLongLong(megahertz * kHertzPerMegahertz).get(),
                 kZSystemReportMemorySpeed);
    ZReportSetValue(*module, slot.get(), kZSystemReportMemorySlotName);
    if (device.length >= 24)
        ZReportSetValue(*module, textAt(device, texts, 0x17).get(), kZSystemReportMemoryManufacturer);
    if (device.length > 24)
        ZReportSetValue(*module, textAt(device, texts, 0x18).get(), kZSystemReportMemorySerialNumber);
    if (device.length > 26)
        ZReportSetValue(*module, textAt(device, texts, 0x1A).get(), kZSystemReportMemoryPartNumber);
    ZLogObjectDescription(kTag, nullptr, kZLogDebug, module.get());
    return module;
}

// A whole decimal number that fits a signed 64-bit integer.
bool parseInteger(const char* text, int64_t& out) {
    if (!text || !*text)
        return false;
    int64_t value = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9' || value > (INT64_MAX - (*c - '0')) / 10)
            return false;
        value = value * 10 + (*c - '0');
    }
    out = value;
    return true;
}

}  // namespace

ZRef<ZObject> ZMemoryReportLinux::create() { return ZRef<ZObject>(new ZMemoryReportLinux()); }

void* ZMemoryReportLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZMemoryReportLinux, ZObject, ZMemoryReport, MReport>(this, name);
}

ZRef<ZObject> ZMemoryReportLinux::report() {
    uint64_t total = 0;
    const bool hasTotal = ZMemoryStatusLinux::totalPhysicalBytes(total);
    std::vector<uint8_t> smbios;
    const bool hasSMBIOS = ZSMBIOSTable::readRaw(std::string(), smbios);
    if (!hasSMBIOS && ZDebugLevel() >= 3)
        ZDebugPrint("error obtaining smbios struct data: 0x%x.", errno);
    ZRef<ZWbemAccessor> inventory = ZWbemAccessor::create();
    return reportFrom(hasSMBIOS ? smbios.data() : nullptr, smbios.size(), inventory.get(), hasTotal ? &total : nullptr);
}

ZRef<ZMutableArray> ZMemoryReportLinux::modulesFromSMBIOS(const uint8_t* smbios, size_t size) {
    ZSMBIOSTable::Raw raw;
    if (!ZSMBIOSTable::split(smbios, size, raw))
        return nullptr;
    if (ZDebugLevel() >= 3)
        ZDebugPrint("smbios version %d.%d.", raw.majorVersion, raw.minorVersion);
    if (raw.majorVersion < 2 || (raw.majorVersion == 2 && raw.minorVersion < 3))
        return nullptr;
    ZRef<ZMutableArray> modules = ZMutableArray::array();
    if (!modules)
        return nullptr;
    uint16_t chosenArray = 0;  // 0: none chosen yet
    std::map<uint16_t, std::vector<ZRef<ZMutableDictionary>>> pending;  // by array handle, until one is chosen
    bool isShortOfMemory = false;
    ZSMBIOSTable::walk(raw.table, raw.tableLength, [&](const ZSMBIOSTable::Structure& s) {
        if (s.type == kPhysicalMemoryArray && chosenArray == 0) {
            uint8_t use = 0;
            if (s.byteAt(5, use) && use == kSystemMemoryUse) {
                chosenArray = s.handle;
                for (const ZRef<ZMutableDictionary>& module : pending[s.handle])
                    isShortOfMemory |= modules->addObject(module.get()).failed();
                pending.clear();
            }
        } else if (s.type == kMemoryDevice) {
            uint16_t array = 0;
            if (!s.wordAt(4, array))
                return true;
            ZRef<ZMutableDictionary> module = moduleOfDevice(s);
            if (!module)
                return true;
            if (chosenArray == 0)
                pending[array].push_back(module);
            else if (array == chosenArray)
                isShortOfMemory |= modules->addObject(module.get()).failed();
        }
        return !isShortOfMemory;
    });
    if (isShortOfMemory || modules->count() == 0)
        return nullptr;
    return modules;
}

ZRef<ZMutableArray> ZMemoryReportLinux::modulesFromInventory(ZWbemAccessor* inventory) {
    if (!inventory)
        return nullptr;
    ZRef<ZMutableArray> modules = ZMutableArray::array();
    if (!modules)
        return nullptr;
    ZRef<ZArray> objects = inventory->executeQuery(ZString::constant("SELECT * from Win32_PhysicalMemory").get());
    for (uint64_t i = 0; objects && i < objects->count(); ++i) {
        ZDictionary* object = ZConformsTo<ZDictionary>(objects->objectAtIndexUnretained(i));
        if (!object)
            continue;
        ZRef<ZNumber> speed = object->numberForKey(key("Speed"));
        ZRef<ZString> slot = object->stringForKey(key("BankLabel"));
        if (!slot) {
            ZLog(kTag, nullptr, kZLogWarn, "bank has no info about it's slot, skipping.");
            continue;
        }
        ZRef<ZMutableDictionary> module = ZMutableDictionary::dictionary();
        if (!module)
            return nullptr;
        ZReportSetValue(*module, slot.get(), kZSystemReportMemorySlotName);
        ZRef<ZString> capacity = object->stringForKey(key("Capacity"));
        int64_t bytes = 0;
        if (capacity && parseInteger(capacity->UTF8String(), bytes))
            ZReportSetValue(*module, ZNumber::numberWithLongLong(bytes).get(), kZSystemReportMemorySize);
        if (speed)
            ZReportSetValue(*module,
                     ZNumber::numberWithUnsignedLongLong(static_cast<uint32_t>(speed->intValue()) * kHertzPerMegahertz)
                         .get(),
                     kZSystemReportMemorySpeed);
        if (ZRef<ZNumber> type = object->numberForKey(key("MemoryType")); type && type->intValue() > 1)
            ZReportSetValue(*module, ZReportMemoryTypeName(static_cast<uint32_t>(type->intValue())).get(),
                     kZSystemReportMemoryType);
        ZReportSetValue(*module, object->stringForKey(key("SerialNumber")).get(), kZSystemReportMemorySerialNumber);
        if (modules->addObject(module.get()).failed())
            return nullptr;
    }
    return modules;
}

ZRef<ZMutableArray> ZMemoryReportLinux::reportFrom(const uint8_t* smbios, size_t smbiosSize, ZWbemAccessor* inventory,
                                                   const uint64_t* totalPhysical) {
    ZRef<ZMutableArray> modules = smbios ? modulesFromSMBIOS(smbios, smbiosSize) : nullptr;
    if (!modules)
        modules = modulesFromInventory(inventory);
    if (!totalPhysical)
        return modules;
    int64_t sum = 0;
    for (uint64_t i = 0; modules && i < modules->count(); ++i) {
        ZDictionary* module = ZConformsTo<ZDictionary>(modules->objectAtIndexUnretained(i));
        if (!module)
            continue;
        // Sizes add as signed 64-bit numbers; a sum past the range stays at
        // its top rather than wrap.
        const int64_t size = module->longLongForKey(key(kZSystemReportMemorySize));
        sum = size > 0 && sum > INT64_MAX - size ? INT64_MAX : sum + size;
        if (ZMutableDictionary* writable = ZConformsTo<ZMutableDictionary>(module))
            ZReportSetValue(*writable, ZReportUID(module->stringForKey(key(kZSystemReportMemorySlotName)).get()).get(),
                     kZReportUIDKey);
    }
    if (sum < 0 || static_cast<uint64_t>(sum) < *totalPhysical) {
        ZRef<ZMutableDictionary> whole = ZMutableDictionary::dictionary();
        ZRef<ZMutableArray> single = ZMutableArray::array();
        if (!whole || !single)
            return nullptr;
        ZReportSetValue(*whole, ZNumber::numberWithUnsignedLongLong(*totalPhysical).get(), kZSystemReportMemorySize);
        ZReportSetValue(*whole, ZString::constant("#0").get(), kZSystemReportMemorySlotName);
        if (single->addObject(whole.get()).failed())
            return nullptr;
        return single;
    }
    return modules;
}
