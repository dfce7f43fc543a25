#include "PlatformBackends/ArborModules/Reports/ZVideoReportLinux.h"

#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborFoundation/Values/ZValue.h"
#include "ArborModules/Reports/ZEDID.h"
#include "ArborModules/Reports/ZReportHelpers.h"
#include "ArborModules/Reports/ZReportKeys.h"

Z_DEFINE_CLASS_NAME(ZVideoReportLinux);
Z_REGISTER_IMPLEMENTATION(ZVideoReportLinux, ZVideoReport, &ZVideoReportLinux::create, 1);

namespace {

constexpr char kTag[] = "VideoReportWin32";
// The system's code for a device class that cannot be listed.
constexpr uint32_t kErrorFileNotFound = 0x2;

ZRef<ZString> utf8(const std::string& text) { return ZString::stringWithUTF8String(text.c_str()); }

// A decimal number of one to five digits.
bool decimal(const std::string& text, int32_t& out) {
    if (text.empty() || text.size() > 5)
        return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        out = out * 10 + (c - '0');
    }
    return true;
}

// A lower-case copy of the value when it is a text; null otherwise.
ZRef<ZString> lowerText(MObject* value) {
    ZString* text = ZConformsTo<ZString>(value);
    return text ? text->lowercaseString() : nullptr;
}

bool isText(ZString* text, const char* expected) {
    return text && std::string(text->UTF8String()) == expected;
}

}  // namespace

ZVideoReportLinux::Libraries ZVideoReportLinux::systemLibraries() {
    return {"/usr/lib/x86_64-linux-gnu/libnvidia-api.so.1", "/usr/lib/x86_64-linux-gnu/libatiadlxx.so",
            "/usr/lib/x86_64-linux-gnu/libatiadlxy.so"};
}

ZVideoReportLinux::ZVideoReportLinux(std::string root, std::string pciIDsPath, Libraries libraries)
    : m_adapters(std::move(root), std::move(pciIDsPath)), m_libraries(std::move(libraries)) {}

ZVideoReportLinux::~ZVideoReportLinux() = default;

ZRef<ZObject> ZVideoReportLinux::create() {
    return ZRef<ZObject>(new ZVideoReportLinux(std::string(), ZDisplayAdaptersLinux::kPCIIDsPath, systemLibraries()));
}

ZRef<ZVideoReportLinux> ZVideoReportLinux::createWithRoot(const std::string& root, const std::string& pciIDsPath,
                                                          const Libraries& libraries) {
    return ZRef<ZVideoReportLinux>(new ZVideoReportLinux(root, pciIDsPath, libraries));
}

void* ZVideoReportLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZVideoReportLinux, ZObject, ZVideoReport, MReport>(this, name);
}

ZRef<ZString> ZVideoReportLinux::displayName(ZString* edidName, MObject* driverText, MObject* infPath,
                                             MObject* infSection) {
    ZRef<ZString> path = lowerText(infPath);
    ZRef<ZString> section = lowerText(infSection);
    const bool isGeneric = !path || !section ||
                           (isText(path.get(), "monitor.inf") &&
                            (isText(section.get(), "pnpmonitor.install") || isText(section.get(), "nonpnpmonitor.install")));
    ZString* driver = ZConformsTo<ZString>(driverText);
    if (edidName && (!driver || isGeneric))
        return ZRef<ZString>(edidName);
    return driver ? ZRef<ZString>(driver) : nullptr;
}

ZRef<ZObject> ZVideoReportLinux::report() {
    m_processedDriverKeys = ZMutableArray::array();
    m_adaptersByLocation = ZMutableDictionary::dictionary();
    ZRef<ZMutableArray> list = ZMutableArray::array();
    if (!m_processedDriverKeys || !m_adaptersByLocation || !list)
        return nullptr;
    std::vector<ZDisplayAdapterLinux> adapters;
    if (!m_adapters.adapters(adapters)) {
        ZLog(kTag, this, kZLogDebug, "cannot obtain list of video adapters (GUID_DEVINTERFACE_DISPLAY_ADAPTER) with error 0x%x.",
             kErrorFileNotFound);
        return nullptr;
    }
    addAdapters(adapters, *list);
    addNvidiaSensors();
    addAmdSensors();
    return list->count() > 0 ? ZRef<ZObject>(list) : nullptr;
}

void ZVideoReportLinux::addAdapters(const std::vector<ZDisplayAdapterLinux>& adapters, ZMutableArray& list) {
    for (const ZDisplayAdapterLinux& adapter : adapters) {
        // The device stands for the driver key: one device, one record.
        ZRef<ZString> driverKey = utf8(adapter.device.empty() ? adapter.folder : adapter.device);
        if (!driverKey)
            continue;
        if (m_processedDriverKeys->indexOfObject(driverKey.get()) != ZNotFound) {
            ZLog(kTag, this, kZLogDebug, "key was processed already, skipping.");
            continue;
        }
        if (m_processedDriverKeys->addObject(driverKey.get()).failed())
            return;
        if (!adapter.hasLocation)
            ZLog(kTag, this, kZLogDebug, "failed to get device bus and slot indexes.");
        if (adapter.interfacePath.empty()) {
            ZLog(kTag, this, kZLogWarn, "failed to get adapter device path with error.");
            continue;
        }
        ZRef<ZMutableDictionary> record = ZMutableDictionary::dictionary();
        if (!record)
            return;
        ZReportSetValue(*record, ZReportUID(utf8(adapter.interfacePath).get()).get(), kZReportUIDKey);

        std::vector<ZDisplayMonitorLinux> monitors;
        m_adapters.monitors(adapter, monitors);
        ZRef<ZMutableArray> displays = ZMutableArray::array();
        for (const ZDisplayMonitorLinux& monitor : monitors) {
            ZRef<ZMutableDictionary> display = monitorRecord(monitor);
            if (display && displays && displays->addObject(display.get()).failed())
                return;
        }
        const bool hasMonitors = displays && displays->count() > 0;
        if (hasMonitors)
            ZReportSetValue(*record, displays.get(), kZSystemReportVideoDisplays);
        if (!adapter.hasBusType && !hasMonitors) {
            ZLog(kTag, this, kZLogDebug, "device doesn't have a bus and have no attached monitors.");
            continue;
        }

        const std::string model = m_adapters.model(adapter);
        if (!model.empty())
            ZReportSetValue(*record, utf8(model).get(), kZSystemReportVideoGPUModel);
        if (const uint64_t memory = m_adapters.memorySize(adapter); memory != 0)
            ZReportSetValue(*record, ZNumber::numberWithUnsignedLongLong(memory).get(), kZSystemReportVideoGPUMemorySize);
        const std::string version = m_adapters.driverVersion(adapter);
        if (!version.empty())
            ZReportSetValue(*record, utf8(version).get(), kZSystemReportVideoGPUDriverVersion);

        if (list.addObject(record.get()).failed())
            return;
        if (!adapter.hasLocation)
            continue;
        ZRef<ZValue> location = ZValue::valueWithIntPoint(ZIntPoint{adapter.bus, adapter.address});
        if (!location)
            continue;
        if (m_adaptersByLocation->objectForKey(location.get())) {
            ZLog(kTag, this, kZLogDebug, "already processed device with bus location (%d, %d).", adapter.bus, adapter.address);
            continue;
        }
        (void)m_adaptersByLocation->setObjectForKey(record.get(), location.get());  // short of memory: no readings
    }
}

ZRef<ZMutableDictionary> ZVideoReportLinux::monitorRecord(const ZDisplayMonitorLinux& monitor) {
    ZRef<ZMutableDictionary> record = ZMutableDictionary::dictionary();
    if (!record)
        return nullptr;
    ZReportSetValue(*record, ZReportUID(utf8("/sys/" + monitor.folder).get()).get(), kZReportUIDKey);

    // The preferred mode stands for the driver's largest resolution.
    int32_t width = 0, height = 0;
    if (!monitor.preferredMode.empty()) {
        std::string mode = monitor.preferredMode;
        if (mode.back() == 'i')
            mode.pop_back();
        const size_t x = mode.find('x');
        if (x == std::string::npos || !decimal(mode.substr(0, x), width) || !decimal(mode.substr(x + 1), height)) {
            width = height = 0;
            ZLog(kTag, this, kZLogDebug, "unrecognized format of MaxResolution field value.");
        }
    }

    ZRef<ZString> edidName;
    if (monitor.edid.size() >= ZEDID::kBlockLength) {
        const uint8_t* bytes = monitor.edid.data();
        const size_t size = monitor.edid.size();
        ZReportSetValue(*record, ZEDID::serialNumber(bytes, size).get(), kZSystemReportVideoDisplaySerial);
        int32_t edidWidth = 0, edidHeight = 0;
        if (ZEDID::resolution(bytes, size, edidWidth, edidHeight)) {
            width = edidWidth;
            height = edidHeight;
        }
        edidName = ZEDID::monitorName(bytes, size);
    }
    if (width >= 1 && height >= 1)
        ZReportSetValue(*record, ZString::stringWithFormat("%dx%d", width, height).get(),
                        kZSystemReportVideoDisplayMaxResolution);
    // Monitors have no driver of their own here: the generic rule names them.
    ZReportSetValue(*record, displayName(edidName.get(), nullptr, nullptr, nullptr).get(),
                    kZSystemReportVideoDisplayName);
    return record;
}
