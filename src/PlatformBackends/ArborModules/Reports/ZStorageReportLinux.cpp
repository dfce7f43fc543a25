#include "PlatformBackends/ArborModules/Reports/ZStorageReportLinux.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Reports/ZReportHelpers.h"
#include "ArborModules/Reports/ZReportKeys.h"
#include "ArborModules/Reports/ZSmart.h"
#include "Platform/Device/ZSmartDiskLinux.h"
#include "Platform/WMI/ZWbemAccessor.h"
#include "Platform/WMI/ZWbemStorage.h"

Z_DEFINE_CLASS_NAME(ZStorageReportLinux);
Z_REGISTER_IMPLEMENTATION(ZStorageReportLinux, ZStorageReport, &ZStorageReportLinux::create, 1);

namespace {

constexpr const char* kTag = "StorageReportLinux";
constexpr uint8_t kReadAttributes = 0xD0;
constexpr uint8_t kReadThresholds = 0xD1;
constexpr int64_t kSmartNotificationCapability = 10;

MObject* key(const char* literal) { return ZString::constant(literal).get(); }

// A decimal text as a signed 64-bit number, or null.
ZRef<ZNumber> numberOfText(const ZString* text) {
    const std::string digits = ZStringToUTF8(text);
    if (digits.empty() || digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
        return nullptr;
    return ZNumber::numberWithLongLong(std::strtoll(digits.c_str(), nullptr, 10));
}

ZRef<ZNumber> boolean(bool value) { return ZNumber::numberWithBool(value); }

// The decimal number after "physicaldrive" (in any case), or false.
bool driveNumberOf(const std::string& path, uint32_t& number) {
    std::string lower = path;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const size_t at = lower.find("physicaldrive");
    if (at == std::string::npos)
        return false;
    const size_t start = at + 13;
    size_t end = start;
    while (end < lower.size() && end - start < 9 && std::isdigit(static_cast<unsigned char>(lower[end])))
        ++end;
    if (end == start)
        return false;
    number = static_cast<uint32_t>(std::strtoul(lower.substr(start, end - start).c_str(), nullptr, 10));
    return true;
}

// The query text with every backslash doubled.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\\')
            out += '\\';
    }
    return out;
}

ZRef<ZArray> query(ZWbemAccessor& inventory, const std::string& text) {
    ZRef<ZString> query = ZString::stringWithUTF8String(text.c_str());
    return query ? inventory.executeQuery(query.get()) : nullptr;
}

ZRef<ZMutableDictionary> logicalDisk(const ZDictionary& object, const std::string& systemDrive) {
    ZRef<ZMutableDictionary> entry = ZMutableDictionary::dictionary();
    ZReportSetValue(*entry, ZReportUID(object.stringForKey(key("DeviceID")).get()).get(), kZReportUIDKey);
    ZRef<ZString> name = object.stringForKey(key("Name"));
    if (name) {
        ZReportSetValue(*entry, name.get(), kZSystemReportStorageLogicalDiskLabel);
        ZReportSetValue(*entry, boolean(!systemDrive.empty() && ZStringToUTF8(name.get()) == systemDrive).get(),
                        kZSystemReportStorageLogicalDiskIsStartup);
    } else if (ZRef<ZString> volume = object.stringForKey(key("VolumeName"))) {
        ZRef<ZString> trimmed = volume->stringByTrimmingWhitespace();
        if (trimmed && trimmed->length() > 0)
            ZReportSetValue(*entry, trimmed.get(), kZSystemReportStorageLogicalDiskLabel);
    }
    ZReportSetValue(*entry, numberOfText(object.stringForKey(key("Size")).get()).get(),
                    kZSystemReportStorageLogicalDiskSpaceTotal);
    ZReportSetValue(*entry, numberOfText(object.stringForKey(key("FreeSpace")).get()).get(),
                    kZSystemReportStorageLogicalDiskSpaceFree);
    ZReportSetValue(*entry, object.stringForKey(key("FileSystem")).get(), kZSystemReportStorageLogicalDiskFileSystem);
    return entry;
}

ZRef<ZMutableDictionary> partition(ZWbemAccessor& inventory, const ZDictionary& object, const std::string& diskID,
                                   const std::string& systemDrive) {
    ZRef<ZMutableDictionary> entry = ZMutableDictionary::dictionary();
    ZRef<ZString> deviceID = object.stringForKey(key("DeviceID"));
    ZReportSetValue(*entry, ZReportUID(deviceID.get()).get(), kZReportUIDKey);
    ZReportSetValue(*entry, object.stringForKey(key("Name")).get(), kZSystemReportStoragePartitionName);
    ZReportSetValue(*entry, object.stringForKey(key("Type")).get(), kZSystemReportStoragePartitionType);
    if (ZRef<ZNumber> primary = object.numberForKey(key("PrimaryPartition")))
        ZReportSetValue(*entry, boolean(primary->boolValue()).get(), kZSystemReportStoragePartitionIsPrimary);
    if (ZRef<ZNumber> boot = object.numberForKey(key("BootPartition")))
        ZReportSetValue(*entry, boolean(boot->boolValue()).get(), kZSystemReportStoragePartitionIsBootable);
    ZReportSetValue(*entry, numberOfText(object.stringForKey(key("Size")).get()).get(),
                    kZSystemReportStoragePartitionSize);
    ZRef<ZMutableArray> logicalDisks = ZMutableArray::array();
    ZReportSetValue(*entry, logicalDisks.get(), kZSystemReportStoragePartitionLogicalDisks);
    ZRef<ZArray> objects = deviceID ? query(inventory, "ASSOCIATORS OF {Win32_DiskPartition.DeviceID=\"" +
                                                           ZStringToUTF8(deviceID.get()) +
                                                           "\"} WHERE AssocClass = Win32_LogicalDiskToPartition")
                                    : nullptr;
    if (!objects) {
        ZLog(kTag, nullptr, kZLogDebug, "no logical disks info for %s.", diskID.c_str());
        return entry;
    }
    for (uint64_t i = 0; i < objects->count(); ++i) {
        if (auto* logical = ZConformsTo<ZDictionary>(objects->objectAtIndexUnretained(i)))
            (void)logicalDisks->addObject(logicalDisk(*logical, systemDrive).get());  // fails only when memory is short
    }
    return entry;
}

}  // namespace

ZRef<ZObject> ZStorageReportLinux::create() { return ZRef<ZObject>(new ZStorageReportLinux()); }

void* ZStorageReportLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZStorageReportLinux, ZObject, ZStorageReport, MReport>(this, name);
}

ZRef<ZObject> ZStorageReportLinux::report() {
    ZRef<ZWbemAccessor> inventory = ZWbemAccessor::create();
    return ZRef<ZObject>(reportFrom(inventory.get()).get());
}

ZRef<ZMutableArray> ZStorageReportLinux::reportFrom(ZWbemAccessor* inventory) {
    if (!inventory)
        return nullptr;
    std::string systemDrive;
    if (ZRef<ZArray> systems = query(*inventory, "SELECT SystemDrive FROM Win32_OperatingSystem")) {
        auto* first = systems->count() > 0 ? ZConformsTo<ZDictionary>(systems->objectAtIndexUnretained(0)) : nullptr;
        ZRef<ZString> drive = first ? first->stringForKey(key("SystemDrive")) : nullptr;
        ZRef<ZString> trimmed = drive ? drive->stringByTrimmingWhitespace() : nullptr;
        systemDrive = ZStringToUTF8(trimmed.get());
    }
    ZRef<ZArray> disks = query(*inventory, "SELECT * FROM Win32_DiskDrive");
    if (!disks) {
        ZLog(kTag, nullptr, kZLogDebug, "no disks info.");
        return nullptr;
    }
    ZRef<ZMutableArray> result = ZMutableArray::array();
    for (uint64_t i = 0; i < disks->count(); ++i) {
        auto* object = ZConformsTo<ZDictionary>(disks->objectAtIndexUnretained(i));
        ZRef<ZString> deviceID = object ? object->stringForKey(key("DeviceID")) : nullptr;
        if (!deviceID)
            continue;
        const std::string diskID = ZStringToUTF8(deviceID.get());
        ZRef<ZMutableDictionary> disk = ZMutableDictionary::dictionary();
        ZReportSetValue(*disk, ZReportUID(deviceID.get()).get(), kZReportUIDKey);
        ZRef<ZString> model = object->stringForKey(key("Model"));
        ZRef<ZString> firmware = object->stringForKey(key("FirmwareRevision"));
        ZReportSetValue(*disk, model.get(), kZSystemReportStorageHardDiskModel);
        ZReportSetValue(*disk, object->stringForKey(key("SerialNumber")).get(), kZSystemReportStorageHardDiskSerial);
        ZReportSetValue(*disk, object->stringForKey(key("InterfaceType")).get(),
                        kZSystemReportStorageHardDiskInterface);
        ZReportSetValue(*disk, firmware.get(), kZSystemReportStorageHardDiskRevision);
        ZReportSetValue(*disk, numberOfText(object->stringForKey(key("Size")).get()).get(),
                        kZSystemReportStorageHardDiskSize);
        if (ZRef<ZMutableDictionary> smart = smartOfDisk(deviceID.get(), model.get(), firmware.get())) {
            ZRef<ZArray> keys = smart->allKeys();
            for (uint64_t k = 0; k < keys->count(); ++k) {
                MObject* smartKey = keys->objectAtIndexUnretained(k);
                (void)disk->setObjectForKey(smart->objectForKey(smartKey).get(), smartKey);  // only when memory is short
            }
        } else {
            addInventorySmart(*disk, *object);
        }
        ZRef<ZMutableArray> partitions = ZMutableArray::array();
        ZReportSetValue(*disk, partitions.get(), kZSystemReportStorageHardDiskPartitions);
        ZRef<ZArray> objects = query(*inventory, "ASSOCIATORS OF {Win32_DiskDrive.DeviceID=\"" + escaped(diskID) +
                                                     "\"} WHERE AssocClass = Win32_DiskDriveToDiskPartition");
        if (!objects)
            ZLog(kTag, nullptr, kZLogDebug, "no partition info for %s.", diskID.c_str());
        for (uint64_t p = 0; objects && p < objects->count(); ++p) {
            if (auto* partitionObject = ZConformsTo<ZDictionary>(objects->objectAtIndexUnretained(p)))
                (void)partitions->addObject(partition(*inventory, *partitionObject, diskID, systemDrive).get());
        }
        (void)result->addObject(disk.get());  // fails only when memory is short
    }
    return result;
}

void ZStorageReportLinux::addInventorySmart(ZMutableDictionary& disk, const ZDictionary& object) {
    bool isCapable = false;
    ZRef<ZArray> capabilities = object.arrayForKey(key("Capabilities"));
    for (uint64_t i = 0; capabilities && i < capabilities->count(); ++i) {
        auto* number = ZConformsTo<ZNumber>(capabilities->objectAtIndexUnretained(i));
        if (number && number->longLongValue() == kSmartNotificationCapability)
            isCapable = true;
    }
    if (isCapable) {
        const std::string status = ZStringToUTF8(object.stringForKey(key("Status")).get());
        if (status == "OK" || status == "Pred Fail" || status == "Degraded")
            ZReportSetValue(disk, boolean(status == "OK").get(), kZSystemReportStorageHardDiskSMARTStatus);
    }
    ZReportSetValue(disk, boolean(isCapable).get(), kZSystemReportStorageHardDiskSMARTCapable);
}

ZRef<ZMutableDictionary> ZStorageReportLinux::smartOfDisk(const ZString* deviceID, const ZString* model,
                                                         const ZString* firmware) {
    const std::string path = ZStringToUTF8(deviceID);
    const std::string node = ZWbemStorage::nodeForDeviceID(std::string(), path);
    uint32_t driveNumber = 0;
    if (node.empty()) {
        if (ZDebugLevel() >= 3)
            ZDebugPrint("cannot open disk drive %s handle with error 0x%x.", path.c_str(), ENOENT);
        return nullptr;
    }
    // Without a drive number the disk tells only whether it is capable.
    const bool hasNumber = driveNumberOf(path, driveNumber);
    ZRef<ZMutableDictionary> smart = smartOfNode(node, path, driveNumber, model, firmware);
    if (smart && !hasNumber) {
        smart->removeObjectForKey(key(kZSystemReportStorageHardDiskSMARTStatus));
        smart->removeObjectForKey(key(kZSystemReportStorageHardDiskSMARTFailedAttributes));
    }
    return smart;
}

ZRef<ZMutableDictionary> ZStorageReportLinux::smartOfNode(const std::string& node, const std::string& deviceID,
                                                         uint32_t driveNumber, const ZString* model,
                                                         const ZString* firmware) {
    ZSmartDiskLinux disk;
    if (int error = disk.open(node)) {
        if (ZDebugLevel() >= 3)
            ZDebugPrint("cannot open disk drive %s handle with error 0x%x.", deviceID.c_str(), error);
        return nullptr;
    }
    ZRef<ZMutableDictionary> smart = ZMutableDictionary::dictionary();
    bool isCapable = false;
    std::string diskModel, diskFirmware;
    if (int error = disk.smartVersion(isCapable, &diskModel, &diskFirmware)) {
        ZLog(kTag, nullptr, kZLogDebug, "cannot get smart version for drive %s with error  0x%x.", deviceID.c_str(), error);
        isCapable = false;
    }
    ZReportSetValue(*smart, boolean(isCapable).get(), kZSystemReportStorageHardDiskSMARTCapable);
    if (!isCapable)
        return smart;
    bool predictsFailure = false;
    if (int error = disk.returnStatus(predictsFailure)) {
        ZLog(kTag, nullptr, kZLogDebug, "RETURN_SMART_STATUS request failure: error 0x%x.", error);
        return smart;
    }
    // The status registers tell the prediction itself.
    ZReportSetValue(*smart, boolean(!predictsFailure).get(), kZSystemReportStorageHardDiskSMARTStatus);
    uint8_t attributes[512] = {};
    uint8_t thresholds[512] = {};
    if (int error = disk.readData(kReadAttributes, driveNumber, attributes)) {
        ZLog(kTag, nullptr, kZLogDebug, "cannot get smart attributes for drive index %d with error 0x%x.",
             static_cast<int>(driveNumber), error);
        return smart;
    }
    if (int error = disk.readData(kReadThresholds, driveNumber, thresholds)) {
        ZLog(kTag, nullptr, kZLogDebug, "cannot get smart thresholds for drive index %d with error 0x%x.",
             static_cast<int>(driveNumber), error);
        return smart;
    }
    // The disk's own texts name it fully; the inventory's may be cut short
    // (the SCSI layer keeps 16 characters of an ATA model).
    ZRef<ZString> ownModel = diskModel.empty() ? nullptr : ZString::stringWithUTF8String(diskModel.c_str());
    ZRef<ZString> ownFirmware = diskFirmware.empty() ? nullptr : ZString::stringWithUTF8String(diskFirmware.c_str());
    ZRef<ZSmart> decoded = ZSmart::smartWithData(ownModel ? ownModel.get() : model,
                                                 ownFirmware ? ownFirmware.get() : firmware, attributes,
                                                 sizeof attributes, thresholds, sizeof thresholds);
    if (decoded)
        ZReportSetValue(*smart, decoded->failingPrefailAttributeNames().get(),
                        kZSystemReportStorageHardDiskSMARTFailedAttributes);
    return smart;
}
