#include "PlatformBackends/ArborModules/Reports/ZSystemReportLinux.h"

#include <cerrno>
#include <cmath>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Dates/ZTime.h"
#include "ArborFoundation/Device/ZDeviceInfo.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Reports/ZReportHelpers.h"
#include "ArborModules/Reports/ZReportKeys.h"
#include "Platform/WMI/ZWbemAccessor.h"

Z_DEFINE_CLASS_NAME(ZSystemReportLinux);
Z_REGISTER_IMPLEMENTATION(ZSystemReportLinux, ZSystemReport, &ZSystemReportLinux::create, 1);

namespace {

constexpr char kTag[] = "SystemReportWin32";
constexpr char kLicenceQuery[] =
    "select * from SoftwareLicensingProduct where ApplicationId = '55c92734-d682-4d71-983e-d6ec3f16059f' and "
    "PartialProductKey <> NULL and LicenseIsAddon = FALSE";
// Texts of this length or shorter cannot hold a date and its offset.
constexpr uint64_t kShortestRefusedLength = 21;

ZString* key(const char* text) { return ZString::constant(text).get(); }

// The query's objects; null when it was refused or there is no inventory.
ZRef<ZArray> objectsOf(ZWbemAccessor* inventory, const char* query) {
    return inventory ? inventory->executeQuery(ZString::constant(query).get()) : nullptr;
}

// The one object of a result, or null when there are none or several.
ZDictionary* onlyObject(const ZArray* objects) {
    if (!objects || objects->count() != 1)
        return nullptr;
    return ZConformsTo<ZDictionary>(objects->objectAtIndexUnretained(0));
}

// The decimal field at [location, location + length) of the text, or false
// with the log lines that say why.
bool fieldOf(const ZString& text, uint64_t location, uint64_t length, int32_t& out) {
    if (location > text.length() || text.length() - location < length) {
        ZLog(kTag, nullptr, kZLogWarn, "failed to get substring with range (%u, %u).", static_cast<uint32_t>(location),
             static_cast<uint32_t>(length));
        return false;
    }
    ZRef<ZString> field = text.substringWithRange(ZRange{location, length});
    const char* digits = field ? field->UTF8String() : nullptr;
    bool isNumber = digits && *digits;
    int32_t value = 0;
    for (const char* c = digits; isNumber && *c; ++c) {
        isNumber = *c >= '0' && *c <= '9';
        value = value * 10 + (*c - '0');
    }
    if (!isNumber) {
        ZLog(kTag, nullptr, kZLogWarn, "failed to parse year from %s", digits ? digits : "");
        return false;
    }
    out = value;
    return true;
}

}  // namespace

ZRef<ZObject> ZSystemReportLinux::create() { return ZRef<ZObject>(new ZSystemReportLinux()); }

void* ZSystemReportLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZSystemReportLinux, ZObject, ZSystemReport, MReport>(this, name);
}

ZRef<ZObject> ZSystemReportLinux::report() {
    ZRef<ZDeviceInfo> info = ZDeviceInfo::sharedInstance();
    ZRef<ZWbemAccessor> inventory = ZWbemAccessor::create();
    return reportFrom(info.get(), inventory.get());
}

ZRef<ZDate> ZSystemReportLinux::dateOfText(const ZString* text) {
    if (!text)
        return nullptr;
    if (text->length() <= kShortestRefusedLength) {
        ZLog(kTag, nullptr, kZLogWarn, "incorrect boot time string %s", text->UTF8String());
        return nullptr;
    }
    int32_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, microseconds = 0;
    if (!fieldOf(*text, 0, 4, year) || !fieldOf(*text, 4, 2, month) || !fieldOf(*text, 6, 2, day) ||
        !fieldOf(*text, 8, 2, hour) || !fieldOf(*text, 10, 2, minute) || !fieldOf(*text, 12, 2, second) ||
        !fieldOf(*text, 15, 6, microseconds)) {
        ZLog(kTag, nullptr, kZLogWarn, "failed to parse boot time.");
        return nullptr;
    }
    const int32_t milliseconds = microseconds / 1000;
    // Fields that name no calendar moment (30 February, hour 24, a year past
    // the file-time range) fail the first conversion; a local time the zone
    // cannot place fails the second.
    if (std::isnan(ZTimeIntervalFromComponents(day, month, year, hour, minute, second, /*isUTC=*/true))) {
        ZLog(kTag, nullptr, kZLogWarn, "failed to convert time (1) with error 0x%x.", EINVAL);
        return nullptr;
    }
    const double local = ZTimeIntervalFromComponents(day, month, year, hour, minute, second, /*isUTC=*/false);
    if (std::isnan(local)) {
        ZLog(kTag, nullptr, kZLogWarn, "failed to convert time (2) with error 0x%x.", EINVAL);
        return nullptr;
    }
    return ZDate::dateWithTimeIntervalSinceReferenceDate(local + milliseconds / 1000.0);
}

ZRef<ZMutableDictionary> ZSystemReportLinux::reportFrom(ZDeviceInfo* info, ZWbemAccessor* inventory) {
    ZRef<ZMutableDictionary> report = ZMutableDictionary::dictionary();
    if (!report)
        return nullptr;
    // The operating system: always there, an empty text where the device
    // information has none.
    const auto textOrEmpty = [](ZRef<ZString> text) { return text ? text : ZString::constant(""); };
    ZReportSetValue(*report, textOrEmpty(info ? info->platformName() : nullptr).get(), kZSystemReportOSString);
    ZReportSetValue(*report, textOrEmpty(info ? info->osName() : nullptr).get(), kZSystemReportOSName);
    ZReportSetValue(*report, textOrEmpty(info ? info->osVersionString() : nullptr).get(), kZSystemReportOSVersion);
    ZReportSetValue(*report, textOrEmpty(info ? info->osEdition() : nullptr).get(), kZSystemReportOSEdition);
    ZReportSetValue(*report, ZString::constant(kZSystemReportUID).get(), kZReportUIDKey);
    if (info)
        ZReportSetValue(*report, info->osServicePack().get(), kZSystemReportOSServicePack);
    if (!inventory)
        return report;

    ZRef<ZArray> products = objectsOf(inventory, "select * from win32_computersystemproduct");
    if (ZDictionary* product = onlyObject(products.get()))
        ZReportSetValue(*report, product->stringForKey(key("UUID")).get(), kZSystemReportDeviceUUID);
    else
        ZLog(kTag, nullptr, kZLogDebug, "cannot get UUID because query returned multiple objects.");

    ZRef<ZArray> boards = objectsOf(inventory, "select * from win32_baseboard");
    if (ZDictionary* board = onlyObject(boards.get())) {
        ZRef<ZString> manufacturer = board->stringForKey(key("Manufacturer"));
        ZRef<ZString> model = board->stringForKey(key("Product"));
        if (manufacturer && model) {
            ZReportSetValue(*report, manufacturer.get(), kZSystemReportMotherboardManufacturer);
            ZReportSetValue(*report, model.get(), kZSystemReportMotherboardModel);
        }
    }

    ZRef<ZArray> systems = objectsOf(inventory, "select LastBootUpTime, LocalDateTime FROM Win32_OperatingSystem");
    if (ZDictionary* system = systems ? ZConformsTo<ZDictionary>(systems->firstObject()) : nullptr) {
        if (ZRef<ZDate> boot = dateOfText(system->stringForKey(key("LastBootUpTime")).get())) {
            ZReportSetValue(*report, boot.get(), kZSystemReportLastBoot);
            if (ZRef<ZDate> now = dateOfText(system->stringForKey(key("LocalDateTime")).get()))
                ZReportSetValue(*report, ZNumber::numberWithDouble(now->timeIntervalSinceDate(boot.get())).get(),
                         kZSystemReportSystemUptime);
        }
    }

    ZRef<ZArray> firmware = objectsOf(inventory, "select * from win32_bios");
    for (uint64_t i = 0; firmware && i < firmware->count(); ++i) {
        ZDictionary* bios = ZConformsTo<ZDictionary>(firmware->objectAtIndexUnretained(i));
        if (!bios || !bios->boolForKey(key("PrimaryBIOS")))
            continue;
        ZRef<ZString> version = bios->stringForKey(key("SMBIOSBIOSVersion"));
        ZRef<ZString> trimmed = version ? version->stringByTrimmingWhitespace() : nullptr;
        if (trimmed && trimmed->length() > 0)
            ZReportSetValue(*report, trimmed.get(), kZSystemReportSMCVersion);
        break;
    }

    ZRef<ZArray> licences = objectsOf(inventory, kLicenceQuery);
    if (ZDictionary* licence = onlyObject(licences.get())) {
        const int64_t status = licence->longLongForKey(key("LicenseStatus"));
        if (status >= 0 && status <= 6) {
            ZReportSetValue(*report, ZNumber::numberWithLongLong(status).get(), kZSystemReportOSLicenseStatus);
            ZReportSetValue(*report, ZNumber::numberWithLongLong(licence->longLongForKey(key("GracePeriodRemaining"))).get(),
                     kZSystemReportOSLicenseGracePeriodMinutes);
            if (status == 5)
                ZReportSetValue(*report, ZNumber::numberWithLongLong(licence->longLongForKey(key("LicenseStatusReason"))).get(),
                         kZSystemReportOSLicenseStatusReason);
            if (status == 1)
                ZReportSetValue(*report, licence->stringForKey(key("Description")).get(), kZSystemReportOSLicenseDescription);
        }
    }
    return report;
}
