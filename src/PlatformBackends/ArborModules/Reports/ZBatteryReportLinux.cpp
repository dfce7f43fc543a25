#include "PlatformBackends/ArborModules/Reports/ZBatteryReportLinux.h"

#include <cstring>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Reports/ZReportHelpers.h"
#include "ArborModules/Reports/ZReportKeys.h"
#include "Platform/Power/ZBatteryDeviceLinux.h"

Z_DEFINE_CLASS_NAME(ZBatteryReportLinux);
Z_REGISTER_IMPLEMENTATION(ZBatteryReportLinux, ZBatteryReport, &ZBatteryReportLinux::create, 1);

namespace {

constexpr char kTag[] = "BatteryReportWin32";
constexpr uint32_t kUnknownCapacity = 0xFFFFFFFF;

}  // namespace

ZRef<ZObject> ZBatteryReportLinux::create() { return ZRef<ZObject>(new ZBatteryReportLinux()); }

void* ZBatteryReportLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZBatteryReportLinux, ZObject, ZBatteryReport, MReport>(this, name);
}

ZRef<ZObject> ZBatteryReportLinux::report() { return batteries(ZBatteryDeviceLinux::kClassFolder); }

ZRef<ZString> ZBatteryReportLinux::chemistryName(const uint8_t code[4]) {
    // Trailing zero bytes are padding; what stays is compared exactly.
    size_t length = 4;
    while (length > 0 && code[length - 1] == 0)
        --length;
    if (length == 0)
        return nullptr;
    const std::string text(reinterpret_cast<const char*>(code), length);
    static constexpr struct {
        const char* code;
        const char* name;
    } kNames[] = {
        {"PbAc", "Lead Acid"},       {"LION", "Lithium Ion"},          {"Li-I", "Lithium Ion"},
        {"NiCd", "Nickel Cadmium"},  {"NiMH", "Nickel Metal Hydride"}, {"NiZn", "Nickel Zinc"},
        {"RAM", "Rechargeable Alkaline-Manganese"},
    };
    for (const auto& entry : kNames) {
        if (text == entry.code)
            return ZString::constant(entry.name);
    }
    // Any other code stands as itself; bytes that are not text give no name.
    return ZString::stringWithUTF8String(text.c_str());
}

ZRef<ZString> ZBatteryReportLinux::powerStateText(uint32_t flags) {
    static constexpr struct {
        uint32_t flag;
        const char* name;
    } kFlags[] = {{kZBatteryPowerOnLine, "AC Line"},
                  {kZBatteryPowerCharging, "Charging"},
                  {kZBatteryPowerDischarging, "Discharging"},
                  {kZBatteryPowerCritical, "Critical"}};
    std::string text;
    for (const auto& entry : kFlags) {
        if ((flags & entry.flag) == 0)
            continue;
        if (!text.empty())
            text += ", ";
        text += entry.name;
    }
    return text.empty() ? nullptr : ZString::stringWithUTF8String(text.c_str());
}

ZRef<ZMutableDictionary> ZBatteryReportLinux::batteryRecord(const ZBatteryDeviceLinux& battery) {
    ZRef<ZString> name;
    if (ZResult result = battery.name(name); result.failed()) {
        ZLog(kTag, nullptr, kZLogWarn, "failed to get battery name with error 0x%x.", result.code());
        return nullptr;
    }
    ZRef<ZMutableDictionary> record = ZMutableDictionary::dictionary();
    if (!record)
        return nullptr;
    ZReportSetValue(*record, name.get(), kZSystemReportBatteryName);

    ZRef<ZString> text;
    if (ZResult result = battery.manufacturer(text); result.ok())
        ZReportSetValue(*record, text.get(), kZSystemReportBatteryManufacturer);
    else
        ZLog(kTag, nullptr, kZLogWarn, "failed to get battery manufacturer with error 0x%x.", result.code());
    if (ZResult result = battery.serialNumber(text); result.ok())
        ZReportSetValue(*record, text.get(), kZSystemReportBatterySerialNumber);
    else
        ZLog(kTag, nullptr, kZLogWarn, "failed to get battery serial number with error 0x%x.", result.code());

    int32_t day = 0, month = 0, year = 0;
    if (ZResult result = battery.manufactureDate(day, month, year); result.ok())
        ZReportSetValue(*record, ZDate::dateWithComponents(day, month, year, 0, 0, 0, /*isUTC=*/true).get(),
                        kZSystemReportBatteryManufactureDate);
    else
        ZLog(kTag, nullptr, kZLogWarn, "failed to get battery manufacture date with error 0x%x.", result.code());
    // The power-supply class has no unique identifier of its own: that key
    // stays out.

    uint32_t temperature = 0;
    if (ZResult result = battery.temperature(temperature); result.ok())
        ZReportSetValue(*record, ZNumber::numberWithUnsignedInt(temperature).get(),
                        kZSystemReportBatteryTemperature);
    else
        ZLog(kTag, nullptr, kZLogWarn, "failed to get battery temperature with error 0x%x.", result.code());

    ZBatteryInformation info;
    if (ZResult result = battery.information(info); result.failed()) {
        ZLog(kTag, nullptr, kZLogWarn, "failede to get battery information with error 0x%x.", result.code());
        return nullptr;
    }
    ZReportSetValue(*record, ZNumber::numberWithBool((info.capabilities & kZBatteryCapacityRelative) == 0).get(),
                    kZSystemReportBatteryReports_mWh_Units);
    ZReportSetValue(*record, ZNumber::numberWithBool(info.technology == 1).get(),
                    kZSystemReportBatteryIsRechargeable);
    constexpr uint32_t kUPS = kZBatterySystemBattery | kZBatteryIsShortTerm;
    ZReportSetValue(*record, ZNumber::numberWithBool((info.capabilities & kUPS) == kUPS).get(),
                    kZSystemReportBatteryIsUPS);
    ZReportSetValue(*record, chemistryName(info.chemistry).get(), kZSystemReportBatteryChemistry);
    if (info.designedCapacity != kUnknownCapacity)
        ZReportSetValue(*record, ZNumber::numberWithUnsignedInt(info.designedCapacity).get(),
                        kZSystemReportBatteryDesignedCapacity);
    if (info.fullChargedCapacity != kUnknownCapacity)
        ZReportSetValue(*record, ZNumber::numberWithUnsignedInt(info.fullChargedCapacity).get(),
                        kZSystemReportBatteryFullChargedCapacity);
    if (info.cycleCount > 0)
        ZReportSetValue(*record, ZNumber::numberWithUnsignedInt(info.cycleCount).get(),
                        kZSystemReportBatteryCycleCount);

    ZBatteryStatus status;
    if (ZResult result = battery.status(status); result.failed()) {
        ZLog(kTag, nullptr, kZLogWarn, "failed to get battery status with error 0x%x.", result.code());
        return record;
    }
    if (status.capacity != kUnknownCapacity)
        ZReportSetValue(*record, ZNumber::numberWithUnsignedInt(status.capacity).get(),
                        kZSystemReportBatteryCurrentCapacity);
    ZReportSetValue(*record, powerStateText(status.powerState).get(), kZSystemReportBatteryPowerState);
    if (status.voltage != kUnknownCapacity)
        ZReportSetValue(*record, ZNumber::numberWithDouble(status.voltage / 1000.0).get(),
                        kZSystemReportBatteryVoltage);
    if (status.rate != 0 && status.rate != INT32_MIN)
        ZReportSetValue(*record, ZNumber::numberWithDouble(status.rate).get(),
                        kZSystemReportBatteryChargeDischargeRate);
    return record;
}

ZRef<ZMutableArray> ZBatteryReportLinux::batteries(const std::string& classFolder) {
    std::vector<std::string> folders;
    if (ZResult result = ZBatteryDeviceLinux::batteryFolders(classFolder, folders); result.failed()) {
        ZLog(kTag, nullptr, kZLogWarn, "failed to list battery devices with error 0x%x.", result.code());
        return nullptr;
    }
    ZRef<ZMutableArray> list = ZMutableArray::array();
    if (!list)
        return nullptr;
    for (const std::string& folder : folders) {
        const ZBatteryDeviceLinux battery(folder);
        // A battery gone since the listing is skipped without a word.
        if (battery.open().failed())
            continue;
        ZRef<ZMutableDictionary> record = batteryRecord(battery);
        if (!record)
            continue;
        ZReportSetValue(*record, ZReportUID(ZString::stringWithUTF8String(folder.c_str()).get()).get(),
                        kZReportUIDKey);
        if (list->addObject(record.get()).failed())
            return nullptr;
    }
    return list;
}
