#include "ArborFoundation/Device/ZDeviceInfo.h"

#include <iterator>
#include <string>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/System/ZCPUInfo.h"
#include "ArborFoundation/System/ZLocale.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"

Z_DEFINE_CLASS_NAME(ZDeviceInfo);

namespace {

struct PlatformNames {
    const char* name;
    const char* tag;
};
constexpr PlatformNames kPlatformNames[] = {
    {"Mac OS X", "macOS"},       {"iOS", "iOS"},         {"Android", "android"}, {"Windows", "windows"},
    {"Windows RT", "windowsrt"}, {"Windows Phone", "windowsphone"}, {"Linux", "linux"},
    {"FreeBSD", "freebsd"},      {"tvOS", "tvOS"},       {"wasm", "wasm"},
};

const PlatformNames* namesOf(int32_t platform) {
    if (platform < 0 || static_cast<size_t>(platform) >= std::size(kPlatformNames))
        return nullptr;
    return &kPlatformNames[platform];
}

// Stores the value under the key when there is one; a dictionary that cannot
// grow only misses that entry.
void setIfPresent(ZMutableDictionary* dictionary, MObject* value, const char* key) {
    if (value)
        (void)dictionary->setObjectForKey(value, ZString::constant(key).get());  // short of memory: key left out
}

}  // namespace

ZRef<ZString> ZHexStringFromBytes(const uint8_t* bytes, size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return ZString::stringWithUTF8String(text.c_str());
}

ZRef<ZDeviceInfo> ZDeviceInfo::sharedInstance() { return ZSharedInstance<ZDeviceInfo>(); }

void* ZDeviceInfo::conformsTo(ZClassName name) { return ZConformsToChain<ZDeviceInfo, ZObject>(this, name); }

ZRef<ZString> ZDeviceInfo::hardwareSummary() { return nullptr; }

ZRef<ZDictionary> ZDeviceInfo::hardwareIdentifiers() { return nullptr; }

ZRef<ZString> ZDeviceInfo::shortDescription() {
    ZRef<ZMutableString> line = ZMutableString::string();
    if (!line)
        return nullptr;
    line->appendString(platformName().get());
    line->appendCharacter(u' ');
    line->appendString(osVersionString().get());
    if (ZRef<ZString> text = model()) {
        line->appendCharacter(u' ');
        line->appendString(text.get());
    }
    line->appendCString(" cpus: ", kZStringEncodingUTF8);
    if (ZRef<ZString> text = cpuModel()) {
        line->appendString(text.get());
        line->appendCharacter(u' ');
    }
    line->appendString(cpuArchitectureName().get());
    line->appendCharacter(u' ');
    line->appendFormat("l:%d p:%d", logicalCoreCount(), physicalCoreCount());
    if (const int32_t mhz = cpuFrequencyMHz(); mhz > 0)
        line->appendFormat(" %d MHz", mhz);
    if (ZRef<ZString> text = serialNumber()) {
        line->appendCString(" s/n: ", kZStringEncodingUTF8);
        line->appendString(text.get());
    }
    if (ZRef<ZString> text = ZLocale::preferredLanguage()) {
        line->appendCString(" locale: ", kZStringEncodingUTF8);
        line->appendString(text.get());
    }
    if (ZRef<ZString> text = hardwareSummary()) {
        line->appendCharacter(u' ');
        line->appendString(text.get());
    }
    return line;
}

ZRef<ZDictionary> ZDeviceInfo::dictionaryRepresentation() {
    ZRef<ZMutableDictionary> facts = ZMutableDictionary::dictionary();
    if (!facts)
        return nullptr;
    ZMutableDictionary* d = facts.get();
    setIfPresent(d, model().get(), "model");
    setIfPresent(d, deviceUID().get(), "deviceuid");
    setIfPresent(d, deviceUIDSW().get(), "deviceuidsw");
    setIfPresent(d, deviceUIDHW().get(), "deviceuidhw");
    setIfPresent(d, serialNumber().get(), "serial");
    setIfPresent(d, osTag().get(), "osTag");
    setIfPresent(d, platformName().get(), "os");
    setIfPresent(d, osVersionString().get(), "os_version");
    setIfPresent(d, osName().get(), "os_name");
    setIfPresent(d, osEdition().get(), "os_edition");
    setIfPresent(d, osServicePack().get(), "os_servicepack");
    setIfPresent(d, cpuArchitectureName().get(), "cpu_arch");
    setIfPresent(d, ZNumber::numberWithInt(logicalCoreCount()).get(), "cpu_logical_cores");
    setIfPresent(d, ZNumber::numberWithInt(physicalCoreCount()).get(), "cpu_physical_cores");
    setIfPresent(d, cpuModel().get(), "cpu_model");
    if (const int32_t mhz = cpuFrequencyMHz(); mhz > 0)
        setIfPresent(d, ZNumber::numberWithInteger(mhz).get(), "cpu_mhz");
    setIfPresent(d, ZLocale::preferredLanguage().get(), "locale");
    if (ZRef<ZDictionary> identifiers = hardwareIdentifiers()) {
        for (const char* key : {"bios_serial", "hdd_serial", "hdd_volume_serial", "mb_serial", "macs"})
            setIfPresent(d, identifiers->objectForKey(ZString::constant(key).get()).get(), key);
    }
    return facts;
}

ZRef<ZString> ZDeviceInfo::deviceUIDHW() { return deviceUID(); }
ZRef<ZString> ZDeviceInfo::deviceUIDSW() { return nullptr; }
void ZDeviceInfo::resetDeviceUIDSW() {}
ZRef<ZString> ZDeviceInfo::userDeviceUIDSW() { return deviceUIDSW(); }
ZRef<ZString> ZDeviceInfo::computerName() { return nullptr; }
ZRef<ZString> ZDeviceInfo::reservedTextQuery() { return nullptr; }
ZRef<ZString> ZDeviceInfo::cpuModel() { return nullptr; }
int32_t ZDeviceInfo::logicalCoreCount() { return cpuCoreCount(); }
int32_t ZDeviceInfo::physicalCoreCount() { return cpuCoreCount(); }
double ZDeviceInfo::processCPUUsage() { return 0.0; }

ZRef<ZString> ZDeviceInfo::platformName() {
    const PlatformNames* names = namesOf(platform());
    return names ? ZString::constant(names->name) : nullptr;
}

ZRef<ZString> ZDeviceInfo::osVersionString() {
    int32_t major = 0, minor = 0, build = 0;
    getOSVersion(&major, &minor, &build);
    return ZString::stringWithFormat("%d.%d.%d", major, minor, build);
}

ZRef<ZString> ZDeviceInfo::systemDescription() {
    int32_t major = 0, minor = 0, build = 0;
    getOSVersion(&major, &minor, &build);
    ZRef<ZString> name = osName();
    if (!name)
        name = ZString::constant("");
    return ZString::stringWithFormat("Linux %N (%d.%d.%d)", static_cast<const ZObject*>(name.get()), major, minor,
                                     build);
}

ZRef<ZString> ZDeviceInfo::osName() { return nullptr; }
ZRef<ZString> ZDeviceInfo::osEdition() { return nullptr; }
ZRef<ZString> ZDeviceInfo::osServicePack() { return nullptr; }

ZRef<ZString> ZDeviceInfo::osTag() {
    const PlatformNames* names = namesOf(platform());
    return ZString::constant(names ? names->tag : "unknown");
}

bool ZDeviceInfo::isVersionAtLeast(int32_t major, int32_t minor) {
    int32_t ourMajor = 0, ourMinor = 0;
    getOSVersion(&ourMajor, &ourMinor, nullptr);
    return ourMajor > major || (ourMajor == major && ourMinor >= minor);
}

#define Z_MAC_VERSION_CHECK(minor) \
    bool ZDeviceInfo::isMacOSAtLeast10_##minor() { return platform() == kZDevicePlatformMacOS && isVersionAtLeast(10, minor); }
Z_MAC_VERSION_CHECK(6)
Z_MAC_VERSION_CHECK(7)
Z_MAC_VERSION_CHECK(8)
Z_MAC_VERSION_CHECK(9)
Z_MAC_VERSION_CHECK(10)
Z_MAC_VERSION_CHECK(11)
Z_MAC_VERSION_CHECK(12)
Z_MAC_VERSION_CHECK(13)
Z_MAC_VERSION_CHECK(14)
Z_MAC_VERSION_CHECK(15)
#undef Z_MAC_VERSION_CHECK

bool ZDeviceInfo::isWindows2000OrLater() { return false; }
bool ZDeviceInfo::isWindowsVistaOrLater() { return false; }
bool ZDeviceInfo::isWindows7OrLater() { return false; }
bool ZDeviceInfo::isWindows8OrLater() { return false; }
bool ZDeviceInfo::isWindows10OrLater() { return false; }

bool ZDeviceInfo::isWindows10Build17763OrLater() {
    if (platform() != kZDevicePlatformWindows)
        return false;
    int32_t major = 0, minor = 0, build = 0;
    getOSVersion(&major, &minor, &build);
    return major > 10 || (major == 10 && (minor > 0 || (minor == 0 && build > 17762)));
}

bool ZDeviceInfo::canHostRemoteDesktop() { return false; }
bool ZDeviceInfo::isCompositionEnabled() { return false; }

int32_t ZDeviceInfo::cpuArchitecture() {
    ZRef<ZCPUInfo> info = ZCPUInfo::sharedInfo();
    return info ? info->architecture() : 0;
}

ZRef<ZString> ZDeviceInfo::cpuArchitectureName() {
    switch (cpuArchitecture()) {
    case kZCPUArchitectureX86: return ZString::constant("x86");
    case kZCPUArchitectureX86_64: return ZString::constant("x86_64");
    case kZCPUArchitectureARM: return ZString::constant("ARM");
    case kZCPUArchitectureARM64: return ZString::constant("ARM64");
    default: return ZString::constant("Unknown");
    }
}

ZRef<ZString> ZDeviceInfo::userName() { return nullptr; }
ZRef<ZString> ZDeviceInfo::fullUserName() { return nullptr; }
ZResult ZDeviceInfo::reservedResult() { return kZErrNotImplemented; }
ZRef<ZObject> ZDeviceInfo::reservedObject() { return nullptr; }
