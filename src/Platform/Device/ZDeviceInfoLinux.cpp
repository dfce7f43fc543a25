#include "Platform/Device/ZDeviceInfoLinux.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/System/ZCPUInfo.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Registry/ZFileManagerRegistry.h"
#include "Platform/WMI/ZWbemAccessor.h"

Z_DEFINE_CLASS_NAME(ZDeviceInfoLinux);
Z_REGISTER_IMPLEMENTATION(ZDeviceInfoLinux, ZDeviceInfo, &ZDeviceInfoLinux::create, 1);

namespace {

// Edition texts by product type.
struct Edition {
    uint32_t type;
    const char* text;
};
constexpr Edition kEditions[] = {
    {1, "Ultimate"},
    {2, "Home Basic"},
    {3, "Home Premium"},
    {4, "Enterprise"},
    {5, "Home Basic N"},
    {6, "Business"},
    {7, "Server Standard"},
    {8, "Server Datacenter (full installation)"},
    {9, "Windows Small Business Server"},
    {10, "Server Enterprise (full installation)"},
    {11, "Starter"},
    {12, "Server Datacenter (core installation)"},
    {13, "Server Standard (core installation)"},
    {14, "Server Enterprise (core installation)"},
    {15, "Server Enterprise for Itanium-based System"},
    {16, "Business N"},
    {17, "Web Server (full installation)"},
    {18, "HPC Edition"},
    {19, "Windows Storage Server 2008 R2 Essentials"},
    {20, "Storage Server Express"},
    {21, "Storage Server Standard"},
    {22, "Storage Server Workgroup"},
    {23, "Storage Server Enterprise"},
    {24, "Windows Server 2008 for Windows Essential Server Soutions"},
    {25, "Windows Small Business Server Premium"},
    {26, "Home Premium N"},
    {27, "Enterprise N"},
    {28, "Ultimate N"},
    {29, "Web Server (core installation)"},
    {30, "Windows Essential Business Server Management Server"},
    {31, "Windows Essential Business Server Security Server"},
    {32, "Windows Essential Business Server Messaging Server"},
    {33, "Server Foundation"},
    {34, "Windows Home Server 2011"},
    {35, "Windows Server 2008 without Hyper-V for Windows Essential Server Soutions"},
    {36, "Server Standard without Hyper-V"},
    {37, "Server Datacenter without Hyper-V (full installation)"},
    {38, "Server Enterprise without Hyper-V (full installation)"},
    {39, "Server Datacenter without Hyper-V (core installation)"},
    {40, "Server Standard without Hyper-V (core installation)"},
    {41, "Server Enterprise without Hyper-V (core installation)"},
    {42, "Microsoft Hyper-V Server"},
    {43, "Storage Server Express (core installation)"},
    {44, "Storage Server Standard (core installation)"},
    {45, "Storage Server Workgroup (core installation)"},
    {46, "Storage Server Enterprise (core installation)"},
    {47, "Starter N"},
    {48, "Professional"},
    {49, "Professional N"},
    {50, "Windows Small Business Server 2011 Essentials"},
    {51, "Server for SB Solutions"},
    {52, "Server Solutions Premium"},
    {53, "Server Solutions Premium (core installation)"},
    {54, "Server for SB Solutions EM"},
    {55, "Server for SB Solutions EM"},
    {56, "Windows MultiPoint Server"},
    {59, "Windows Essential Server Solution Management"},
    {60, "Windows Essential Server Solution Additional"},
    {61, "Windows Essential Server Solution Management SVC"},
    {62, "Windows Essential Server Solution Additional SVC"},
    {63, "Windows Small Business Server Premium (core installation)"},
    {64, "Server Hyper Core V"},
    {66, "Starter E"},
    {67, "Home Basic E"},
    {68, "Home Premium E"},
    {69, "Professional E"},
    {70, "Enterprise E"},
    {71, "Ultimate E"},
    {72, "Server Enterprise (evaluation installation)"},
    {76, "Windows MultiPoint Server Standard (full installation)"},
    {77, "Windows MultiPoint Server Premium (full installation)"},
    {79, "Server Standard (evaluation installation)"},
    {80, "Server Datacenter (evaluation installation)"},
    {84, "Enterprise N (evaluation installation)"},
    {95, "Storage Server Workgroup (evaluation installation)"},
    {96, "Storage Server Standard (evaluation installation)"},
    {98, "N"},
    {99, "China"},
    {100, "Single Language"},
    {101, "Standard"},
    {103, "Professional with Media Center"},
    {104, "Mobile"},
    {121, "Education"},
    {122, "Education N"},
    {133, "Mobile Enterprise"},
};

// Product types whose editions cannot host a remote desktop server (121
// only before version 10).
constexpr uint32_t kClientOnlyTypes[] = {2, 3, 5, 11, 26, 47, 66, 67, 68, 98, 99, 100, 101, 104, 122, 133};

// Version names by version code 1 to 13.
constexpr const char* kVersionNames[] = {"2000",           "XP",   "Server 2003", "Vista", "7",
                                         "Server 2008",    "Server 2008 R2", "8", "Server 2012", "8.1",
                                         "Server 2012 R2", "10",   "Server 2016"};

// Suite mask bits.
constexpr uint16_t kSuiteSmallBusiness = 0x0001;
constexpr uint16_t kSuiteEnterprise = 0x0002;
constexpr uint16_t kSuiteEmbedded = 0x0040;
constexpr uint16_t kSuiteDatacenter = 0x0080;
constexpr uint16_t kSuitePersonal = 0x0200;
constexpr uint16_t kSuiteBlade = 0x0400;
constexpr uint16_t kSuiteStorageServer = 0x2000;
constexpr uint16_t kSuiteComputeServer = 0x4000;
constexpr uint16_t kSuiteHomeServer = 0x8000;
constexpr uint16_t kSuiteSmallBusinessRestricted = 0x0020;

}  // namespace

ZRef<ZObject> ZDeviceInfoLinux::create() { return createWithFacts(ZDeviceFactsLinux::create()); }

ZRef<ZDeviceInfoLinux> ZDeviceInfoLinux::createWithFacts(ZRef<ZDeviceFactsLinux> facts) {
    if (!facts)
        return nullptr;
    return ZRef<ZDeviceInfoLinux>(new ZDeviceInfoLinux(std::move(facts)));
}

ZDeviceInfoLinux::ZDeviceInfoLinux(ZRef<ZDeviceFactsLinux> facts) : m_facts(std::move(facts)) {
    m_facts->osVersion(m_version);
    if (m_version.isWindowsNT && m_version.major == 5) {
        if (m_version.minor <= 2)
            m_versionCode = static_cast<int32_t>(m_version.minor) + 1;
    } else if (m_version.isWindowsNT && m_version.major > 5) {
        const bool w = m_version.isWorkstation;
        const uint32_t v = m_version.major * 100 + m_version.minor;
        switch (v) {
        case 600: m_versionCode = w ? 4 : 6; break;
        case 601: m_versionCode = w ? 5 : 7; break;
        case 602: m_versionCode = w ? 8 : 9; break;
        case 603: m_versionCode = w ? 10 : 11; break;
        case 1000: m_versionCode = w ? 12 : 13; break;
        default: break;
        }
    }
    if (!m_version.isWindowsNT || m_version.major <= 5) {
        m_version.servicePackMajor = 0;
        m_version.servicePackMinor = 0;
    }
    m_computerName = m_facts->computerName();
    switch (m_facts->processorArchitecture()) {
    case kZProcessorArchitectureIntel: m_architecture = kZCPUArchitectureX86; break;
    case kZProcessorArchitectureAMD64: m_architecture = kZCPUArchitectureX86_64; break;
    case kZProcessorArchitectureARM: m_architecture = kZCPUArchitectureARM; break;
    default: m_architecture = 0; break;
    }
    m_cpuModel = m_facts->processorName();
    detectEdition();
}

ZDeviceInfoLinux::~ZDeviceInfoLinux() = default;

void* ZDeviceInfoLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZDeviceInfoLinux, ZDeviceInfo, ZObject>(this, name);
}

ZRef<ZString> ZDeviceInfoLinux::editionOfProductType(uint32_t productType) {
    for (const Edition& edition : kEditions) {
        if (edition.type == productType)
            return ZString::constant(edition.text);
    }
    return ZString::constant("Unknown");
}

bool ZDeviceInfoLinux::productTypeCanHostRemoteDesktop(uint32_t productType, uint32_t major) {
    if (productType == 121)
        return major == 10;
    for (uint32_t type : kClientOnlyTypes) {
        if (type == productType)
            return false;
    }
    return true;
}

void ZDeviceInfoLinux::detectEdition() {
    // Editions are a Windows matter: another system has none to host from.
    if (m_version.platform != kZDevicePlatformWindows) {
        m_edition = nullptr;
        m_canHostRemoteDesktop = false;
        return;
    }
    if (m_version.hasProductType) {
        m_edition = editionOfProductType(m_version.productType);
        m_canHostRemoteDesktop = productTypeCanHostRemoteDesktop(m_version.productType, m_version.major);
        return;
    }
    // Without a product type the installed suites tell the edition.
    const uint16_t suites = m_version.suiteMask;
    bool canHost = true;
    const char* edition = nullptr;
    if (suites & kSuiteBlade)
        edition = "Web Edition";
    else if (suites & kSuiteComputeServer)
        edition = "Compute Cluster Edition";
    else if (suites & kSuiteDatacenter)
        edition = "Datacenter";
    else if (suites & kSuiteEnterprise)
        edition = m_versionCode == 1 ? "Advanced Server" : "Enterprise";
    else if (suites & kSuiteEmbedded)
        edition = "Embedded";
    else if (suites & kSuitePersonal) {
        edition = "Home";
        canHost = false;
    } else if (suites & kSuiteSmallBusiness)
        edition = "Small Business Server";
    else if (suites & kSuiteSmallBusinessRestricted)
        edition = "Small Business Server (restricted)";
    else if (suites & kSuiteStorageServer)
        edition = "Storage Server";
    else if (suites & kSuiteHomeServer)
        edition = "Home Server";
    ZRef<ZString> text = edition ? ZString::constant(edition) : nullptr;
    if (m_versionCode == 2) {
        if (m_version.isMediaCenter) {
            text = ZString::constant("Media Center");
            canHost = true;
        } else if (m_version.isStarter) {
            text = ZString::constant("Starter");
            canHost = false;
        } else if (m_version.isTabletPC) {
            text = ZString::constant("Tablet PC");
            canHost = true;
        }
        if (!text || text->length() == 0) {
            text = ZString::constant("Professional");
            canHost = true;
        }
    } else if (m_versionCode == 3) {
        if (m_version.isServerR2)
            text = text && text->length() ? ZString::stringWithFormat("R2, %s", text->UTF8String())
                                          : ZString::constant("R2");
        canHost = true;
    }
    if (!text || text->length() == 0) {
        text = ZString::constant("Unknown");
        canHost = true;
    }
    m_edition = std::move(text);
    m_canHostRemoteDesktop = canHost;
}

ZRef<ZString> ZDeviceInfoLinux::hardwareSummary() {
    ZRef<ZMutableString> text = ZMutableString::string();
    if (!text)
        return nullptr;
    if (ZRef<ZString> serial = biosSerial()) {
        text->appendCString("BIOS S/N: ", kZStringEncodingUTF8);
        text->appendString(serial.get());
    }
    if (ZRef<ZString> serial = systemVolumeSerial()) {
        text->appendCString(" HDD VOLUME S/N: ", kZStringEncodingUTF8);
        text->appendString(serial.get());
    }
    if (ZRef<ZString> identifier = deviceUID()) {
        text->appendCString(" DEVICEUID: ", kZStringEncodingUTF8);
        text->appendString(identifier.get());
    }
    if (text->length() == 0)
        return nullptr;
    return text;
}

ZRef<ZDictionary> ZDeviceInfoLinux::hardwareIdentifiers() {
    ZRef<ZMutableDictionary> identifiers = ZMutableDictionary::dictionary();
    if (!identifiers)
        return nullptr;
    const std::pair<const char*, ZRef<ZString>> serials[] = {
        {"bios_serial", biosSerial()},
        {"hdd_serial", systemDiskSerial()},
        {"hdd_volume_serial", systemVolumeSerial()},
        {"mb_serial", baseboardSerial()},
    };
    for (const auto& [key, value] : serials) {
        if (value)
            (void)identifiers->setObjectForKey(value.get(), ZString::constant(key).get());  // short of memory: left out
    }
    ZRef<ZArray> macs = macAddressStrings();
    if (macs)
        (void)identifiers->setObjectForKey(macs.get(), ZString::constant("macs").get());  // short of memory: left out
    return identifiers;
}

ZRef<ZString> ZDeviceInfoLinux::inventorySerialLocked(const char* query) {
    ZRef<ZWbemAccessor> inventory = m_facts->wbemAccessor();
    ZRef<ZArray> rows = inventory ? inventory->executeQuery(ZString::constant(query).get()) : nullptr;
    ZRef<ZDictionary> first(rows ? ZConformsTo<ZDictionary>(rows->firstObject()) : nullptr);
    return first ? first->stringForKey(ZString::constant("SerialNumber").get()) : nullptr;
}

ZRef<ZString> ZDeviceInfoLinux::serialNumber() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_hasSerialNumber) {
        m_serialNumber = inventorySerialLocked("SELECT SerialNumber FROM Win32_OperatingSystem");
        if (!m_serialNumber) {
            ZRef<ZFileManagerRegistry> registry(
                ZConformsTo<ZFileManagerRegistry>(ZClassFactory::shared()->createInstance(
                    true, ZFileManagerRegistry::kClassName)));
            if (registry) {
                ZRef<ZObject> value = registry->valueAtPath(
                    ZString::constant("HKEY_LOCAL_MACHINE/SOFTWARE/Microsoft/Windows/CurrentVersion/ProductId").get());
                m_serialNumber = ZRef<ZString>(ZConformsTo<ZString>(value));
            }
        }
        // The machine's answer does not change while it runs: asked once.
        m_hasSerialNumber = true;
    }
    return m_serialNumber;
}

ZRef<ZString> ZDeviceInfoLinux::model() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (!m_hasModel) {
        ZRef<ZString> manufacturer;
        ZRef<ZString> product;
        ZRef<ZWbemAccessor> inventory = m_facts->wbemAccessor();
        ZRef<ZArray> rows = inventory ? inventory->executeQuery(
                                            ZString::constant("SELECT Manufacturer, Model, SystemType FROM Win32_ComputerSystem").get())
                                      : nullptr;
        if (ZRef<ZDictionary> first{rows ? ZConformsTo<ZDictionary>(rows->firstObject()) : nullptr}) {
            manufacturer = first->stringForKey(ZString::constant("Manufacturer").get());
            product = first->stringForKey(ZString::constant("Model").get());
        }
        if (manufacturer && product)
            m_model = ZString::stringWithFormat("%s (%s)", manufacturer->UTF8String(), product->UTF8String());
        else
            m_model = manufacturer ? manufacturer : product;
        if (!m_model || m_model->length() == 0)
            m_model = ZString::constant("unknown");
        m_hasModel = true;
    }
    return m_model;
}

ZRef<ZString> ZDeviceInfoLinux::computerName() { return m_computerName; }

ZRef<ZString> ZDeviceInfoLinux::cpuModel() { return m_cpuModel; }

void ZDeviceInfoLinux::queryProcessorInfoLocked() {
    if (m_hasProcessorInfo)
        return;
    ZRef<ZWbemAccessor> inventory = m_facts->wbemAccessor();
    if (!inventory)
        return;  // asked again on the next call
    m_clockMHz = 0;
    int64_t cores = 0;
    ZRef<ZArray> rows =
        inventory->executeQuery(ZString::constant("SELECT CurrentClockSpeed, NumberOfCores FROM Win32_Processor").get());
    for (uint64_t i = 0; rows && i < rows->count(); ++i) {
        ZDictionary* row = ZConformsTo<ZDictionary>(rows->objectAtIndexUnretained(i));
        if (!row)
            continue;
        if (ZRef<ZNumber> clock = row->numberForKey(ZString::constant("CurrentClockSpeed").get()))
            m_clockMHz = clock->intValue();
        if (ZRef<ZNumber> count = row->numberForKey(ZString::constant("NumberOfCores").get()))
            cores = std::min<int64_t>(cores + std::max(count->intValue(), 0), INT32_MAX);
    }
    m_coreCount = static_cast<int32_t>(cores);
    m_hasProcessorInfo = true;
}

int32_t ZDeviceInfoLinux::cpuCoreCount() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    queryProcessorInfoLocked();
    return m_coreCount;
}

int32_t ZDeviceInfoLinux::cpuFrequencyMHz() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    queryProcessorInfoLocked();
    return m_clockMHz;
}

double ZDeviceInfoLinux::processCPUUsage() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    double cpuTime = 0;
    if (!m_facts->processCPUSeconds(cpuTime))
        return -1.0;
    const double now = m_facts->monotonicSeconds();
    double usage = -1.0;
    // Two calls within the clock's resolution have no interval to share.
    if (m_lastWallTime > 0 && now > m_lastWallTime)
        usage = (cpuTime - m_lastCPUTime) * 100.0 / (now - m_lastWallTime);
    m_lastCPUTime = cpuTime;
    m_lastWallTime = now;
    return usage;
}

int32_t ZDeviceInfoLinux::platform() { return m_version.platform; }

void ZDeviceInfoLinux::getOSVersion(int32_t* major, int32_t* minor, int32_t* build) {
    if (major)
        *major = static_cast<int32_t>(m_version.major);
    if (minor)
        *minor = static_cast<int32_t>(m_version.minor);
    if (build)
        *build = static_cast<int32_t>(m_version.build);
}

ZRef<ZString> ZDeviceInfoLinux::osName() {
    if (m_versionCode >= 1 && m_versionCode <= 13)
        return ZString::constant(kVersionNames[m_versionCode - 1]);
    return ZString::stringWithFormat("%u.%u.%u", m_version.major, m_version.minor, m_version.build);
}

ZRef<ZString> ZDeviceInfoLinux::osEdition() { return m_edition; }

ZRef<ZString> ZDeviceInfoLinux::osServicePack() {
    if (m_version.servicePackMajor == 0 && m_version.servicePackMinor == 0)
        return nullptr;
    return ZString::stringWithFormat("%d.%d", m_version.servicePackMajor, m_version.servicePackMinor);
}

bool ZDeviceInfoLinux::isWindows2000OrLater() { return platform() == kZDevicePlatformWindows && isVersionAtLeast(5, 0); }
bool ZDeviceInfoLinux::isWindowsVistaOrLater() { return platform() == kZDevicePlatformWindows && isVersionAtLeast(6, 0); }
bool ZDeviceInfoLinux::isWindows7OrLater() { return platform() == kZDevicePlatformWindows && isVersionAtLeast(6, 1); }
bool ZDeviceInfoLinux::isWindows8OrLater() { return platform() == kZDevicePlatformWindows && isVersionAtLeast(6, 2); }
bool ZDeviceInfoLinux::isWindows10OrLater() { return platform() == kZDevicePlatformWindows && isVersionAtLeast(10, 0); }

bool ZDeviceInfoLinux::canHostRemoteDesktop() { return m_canHostRemoteDesktop; }

bool ZDeviceInfoLinux::isCompositionEnabled() { return false; }

int32_t ZDeviceInfoLinux::cpuArchitecture() { return m_architecture; }

ZRef<ZString> ZDeviceInfoLinux::userName() { return m_facts->userName(); }

ZRef<ZString> ZDeviceInfoLinux::fullUserName() { return nullptr; }
