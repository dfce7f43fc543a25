#include "PlatformBackends/ArborModules/Reports/ZUSBReportLinux.h"

#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Reports/ZReportHelpers.h"
#include "ArborModules/Reports/ZReportKeys.h"
#include "Platform/Device/ZDevicePropertiesLinux.h"

Z_DEFINE_CLASS_NAME(ZUSBReportLinux);
Z_REGISTER_IMPLEMENTATION(ZUSBReportLinux, ZUSBReport, &ZUSBReportLinux::create, 1);

namespace {

constexpr char kTag[] = "USBReportWin32";
// The system's codes for a device that is not there or has no more items.
constexpr uint32_t kErrorFileNotFound = 0x2;
constexpr uint32_t kErrorGenFailure = 0x1F;
constexpr uint8_t kStringDescriptorType = 3;
// Function devices are followed this many levels below a USB device.
constexpr int kChildDepthLimit = 8;

ZString* key(const char* text) { return ZString::constant(text).get(); }

ZRef<ZString> utf8(const std::string& text) { return ZString::stringWithUTF8String(text.c_str()); }

}  // namespace

ZUSBReportLinux::ZUSBReportLinux(std::string root) : m_host(std::move(root)) {}

ZRef<ZObject> ZUSBReportLinux::create() { return ZRef<ZObject>(new ZUSBReportLinux(std::string())); }

ZRef<ZUSBReportLinux> ZUSBReportLinux::createWithRoot(const std::string& root) {
    return ZRef<ZUSBReportLinux>(new ZUSBReportLinux(root));
}

void* ZUSBReportLinux::conformsTo(ZClassName name) {
    return ZConformsToChain<ZUSBReportLinux, ZObject, ZUSBReport, MReport>(this, name);
}

ZRef<ZObject> ZUSBReportLinux::report() {
    m_records = 0;
    return hostControllers();
}

ZRef<ZString> ZUSBReportLinux::versionText(uint16_t bcd) {
    const int major = (bcd >> 12) * 10 + ((bcd >> 8) & 0xF);
    const int minor = (bcd >> 4) & 0xF;
    const int subMinor = bcd & 0xF;
    return subMinor != 0 ? ZString::stringWithFormat("%d.%d%d", major, minor, subMinor)
                         : ZString::stringWithFormat("%d.%d", major, minor);
}

double ZUSBReportLinux::usbTypeNumber(uint16_t bcd) { return ((bcd >> 8) & 0xF) + ((bcd >> 4) & 0xF) / 10.0; }

ZRef<ZString> ZUSBReportLinux::stringDescriptorText(const uint8_t* bytes, size_t size) {
    // The head (length and type) must be there.
    if (!bytes || size < 2)
        return nullptr;
    const size_t length = bytes[0];
    // A string descriptor has type 3 and an even, non-zero length.
    if (bytes[1] != kStringDescriptorType || length == 0 || length % 2 != 0) {
        ZLog(kTag, nullptr, kZLogDebug, "got wrong data for string descriptor, bLength: %u.", static_cast<uint32_t>(length));
        return nullptr;
    }
    // The units it claims must lie within the bytes read.
    if (length > size) {
        ZLog(kTag, nullptr, kZLogDebug, "got wrong data for string descriptor, bLength: %u.", static_cast<uint32_t>(length));
        return nullptr;
    }
    return ZString::stringWithBytes(bytes + 2, length - 2, kZStringEncodingUTF16LE);
}

bool ZUSBReportLinux::takeRecord() {
    if (m_records >= kRecordLimit)
        return false;
    ++m_records;
    return true;
}

ZRef<ZString> ZUSBReportLinux::deviceName(const std::string& device) {
    const ZReportDevice node{m_host.root(), device};
    for (uint32_t code : {kZDevicePropertyFriendlyName, kZDevicePropertyDescription}) {
        ZRef<ZObject> value = ZReportDeviceProperty(&node, code);
        if (ZString* name = ZConformsTo<ZString>(value))
            return ZRef<ZString>(name);
    }
    return nullptr;
}

ZRef<ZMutableArray> ZUSBReportLinux::hostControllers() {
    std::vector<std::string> controllers;
    if (!m_host.controllers(controllers)) {
        ZLog(kTag, nullptr, kZLogDebug, "cannot get list of usb host controllers with error 0x%x.", kErrorFileNotFound);
        return nullptr;
    }
    ZRef<ZMutableArray> list = ZMutableArray::array();
    if (!list)
        return nullptr;
    for (const std::string& controller : controllers) {
        ZRef<ZMutableDictionary> record = controllerRecord(controller);
        if (record && list->addObject(record.get()).failed())
            return nullptr;
    }
    return list;
}

ZRef<ZMutableDictionary> ZUSBReportLinux::controllerRecord(const std::string& controller) {
    if (!takeRecord())
        return nullptr;
    ZRef<ZMutableDictionary> record = ZMutableDictionary::dictionary();
    if (!record)
        return nullptr;
    ZReportSetValue(*record, ZReportUID(utf8("/sys/" + controller).get()).get(), kZReportUIDKey);
    ZReportSetValue(*record, deviceName(controller).get(), kZSystemReportUSBName);
    uint16_t vendor = 0;
    if (m_host.controllerVendor(controller, vendor))
        ZReportSetValue(*record, ZNumber::numberWithUnsignedLongLong(vendor).get(), kZSystemReportUSBVendorId);
    else
        ZLog(kTag, nullptr, kZLogDebug, "cannot obtain USBUSER_CONTROLLER_INFO_0 struct with error 0x%x.", kErrorGenFailure);

    std::string rootHub;
    if (!m_host.rootHubName(controller, rootHub)) {
        ZLog(kTag, nullptr, kZLogDebug, "cannot get root hub name length with error 0x%x.", kErrorGenFailure);
        return record;
    }
    // The root hub lends only its ports to the controller.
    ZRef<ZMutableDictionary> hub = hubRecord(rootHub, 0);
    if (hub)
        ZReportSetValue(*record, hub->objectForKey(key(kZSystemReportUSBChildren)).get(), kZSystemReportUSBChildren);
    return record;
}

ZRef<ZMutableDictionary> ZUSBReportLinux::hubRecord(const std::string& hub, int tier) {
    uint32_t ports = 0;
    if (tier >= kHubTierLimit || !m_host.portCount(hub, ports)) {
        ZLog(kTag, nullptr, kZLogDebug, "cannot get node information for hub with error 0x%x (succeeded = %d).",
             kErrorGenFailure, 0);
        return nullptr;
    }
    ZRef<ZMutableDictionary> record = ZMutableDictionary::dictionary();
    if (!record)
        return nullptr;
    ZReportSetValue(*record, ZReportUID(utf8("\\\\.\\" + hub).get()).get(), kZReportUIDKey);
    ZReportSetValue(*record, hubPorts(hub, ports, tier).get(), kZSystemReportUSBChildren);
    return record;
}

ZRef<ZString> ZUSBReportLinux::stringDescriptor(const std::string& hub, uint32_t port, uint8_t index) {
    std::vector<uint8_t> bytes;
    // The first language of the device's list.
    if (!m_host.stringDescriptor(hub, port, 0, 0, bytes) || bytes.size() < 4) {
        ZLog(kTag, nullptr, kZLogDebug, "cannot get LANGID list with error 0x%x (succeeded %d, bytes returned %d).",
             kErrorGenFailure, 0, static_cast<int>(bytes.size()));
        return nullptr;
    }
    const uint16_t language = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
    if (!m_host.stringDescriptor(hub, port, index, language, bytes)) {
        ZLog(kTag, nullptr, kZLogDebug,
             "cannot get string descriptor for index 0x%x, wLANGID 0x%x with error 0x%x (succeeded %d, bytes "
             "returned %d).",
             index, language, kErrorGenFailure, 0, 0);
        return nullptr;
    }
    return stringDescriptorText(bytes.data(), bytes.size());
}

ZRef<ZMutableArray> ZUSBReportLinux::hubPorts(const std::string& hub, uint32_t ports, int tier) {
    ZRef<ZMutableArray> list = ZMutableArray::array();
    if (!list)
        return nullptr;
    for (uint32_t port = 1; port <= ports; ++port) {
        uint32_t flags = 0;
        const bool hasFlags = m_host.superSpeedFlags(hub, port, flags);
        if (!hasFlags)
            ZLog(kTag, nullptr, kZLogDebug, "PUSB_NODE_CONNECTION_INFORMATION_EX_V2 data is not available with error 0x%x.",
                 kErrorGenFailure);
        ZUSBConnection connection;
        if (!m_host.connection(hub, port, connection)) {
            ZLog(kTag, nullptr, kZLogDebug, "cannot receive USB_NODE_CONNECTION_INFORMATION data with error 0x%x.",
                 kErrorGenFailure);
            continue;
        }
        if (!connection.isConnected)
            continue;
        int32_t speed = connection.speed;
        if (speed == 2 && hasFlags && (flags & ZUSBHostLinux::kOperatingAtSuperSpeedOrHigher) != 0)
            speed = 3;

        ZRef<ZString> manufacturer, product, serial;
        if (connection.iManufacturer != 0)
            manufacturer = stringDescriptor(hub, port, connection.iManufacturer);
        if (connection.iProduct != 0)
            product = stringDescriptor(hub, port, connection.iProduct);
        if (connection.iSerialNumber != 0)
            serial = stringDescriptor(hub, port, connection.iSerialNumber);

        std::string device;
        if (!m_host.deviceForPort(hub, port, device)) {
            ZLog(kTag, nullptr, kZLogWarn, "failed to get device (port %d) info, skipping.", static_cast<int>(port));
            continue;
        }
        const ZReportDevice node{m_host.root(), device};
        ZRef<ZString> instance;
        if (!connection.isHub) {
            instance = ZReportDeviceInstanceID(&node);
            if (!instance) {
                ZLog(kTag, nullptr, kZLogWarn, "has no device id, skipping.");
                continue;
            }
        }
        if (!takeRecord())
            break;
        ZRef<ZMutableDictionary> record = ZMutableDictionary::dictionary();
        if (!record)
            return nullptr;
        ZRef<ZString> name = product ? product : deviceName(device);
        ZReportSetValue(*record, deviceChildren(device, 0).get(), kZSystemReportUSBChildren);
        ZReportSetValue(*record, ZNumber::numberWithInt(speed).get(), kZSystemReportUSBSpeed);
        ZReportSetValue(*record, manufacturer.get(), kZSystemReportUSBManufacturer);
        ZReportSetValue(*record, name.get(), kZSystemReportUSBName);
        ZReportSetValue(*record, serial.get(), kZSystemReportUSBSerial);
        ZReportSetValue(*record, ZNumber::numberWithUnsignedInt(connection.idVendor).get(), kZSystemReportUSBVendorId);
        ZReportSetValue(*record, ZNumber::numberWithUnsignedInt(connection.idProduct).get(),
                        kZSystemReportUSBProductId);
        ZReportSetValue(*record, versionText(connection.bcdDevice).get(), kZSystemReportUSBVersion);
        ZReportSetValue(*record, ZNumber::numberWithDouble(usbTypeNumber(connection.bcdUSB)).get(),
                        kZSystemReportUSBType);
        if (connection.isHub) {
            std::string hubName;
            if (!m_host.connectionName(hub, port, hubName)) {
                ZLog(kTag, nullptr, kZLogDebug, "cannot obtain hub name length with error 0x%x (succeeded %d, name length %d).",
                     kErrorGenFailure, 0, 0);
            } else if (ZRef<ZMutableDictionary> hubEntry = hubRecord(hubName, tier + 1)) {
                // The hub's uid and its ports take the place of the device's own.
                record->removeObjectForKey(key(kZSystemReportUSBChildren));
                if (record->addEntriesFromDictionary(hubEntry.get()).failed())
                    return nullptr;
            }
        } else {
            ZReportSetValue(*record, ZReportUID(instance.get()).get(), kZReportUIDKey);
        }
        // A device without any name goes, with everything below it.
        if (!record->objectForKey(key(kZSystemReportUSBName)))
            continue;
        if (list->addObject(record.get()).failed())
            return nullptr;
    }
    return list->count() > 0 ? list : nullptr;
}

ZRef<ZMutableArray> ZUSBReportLinux::deviceChildren(const std::string& device, int depth) {
    std::vector<std::string> children;
    if (depth < kChildDepthLimit)
        m_host.functionDevices(device, kRecordLimit, children);
    if (children.empty()) {
        ZLog(kTag, nullptr, kZLogDebug, "cannot find dev node for device.");
        return nullptr;
    }
    ZRef<ZMutableArray> list = ZMutableArray::array();
    if (!list)
        return nullptr;
    for (const std::string& child : children) {
        ZRef<ZMutableDictionary> record = childRecord(child, depth + 1);
        if (record && list->addObject(record.get()).failed())
            return nullptr;
    }
    return list->count() > 0 ? list : nullptr;
}

ZRef<ZMutableDictionary> ZUSBReportLinux::childRecord(const std::string& device, int depth) {
    const ZReportDevice node{m_host.root(), device};
    ZRef<ZString> instance = ZReportDeviceInstanceID(&node);
    if (!instance) {
        ZLog(kTag, nullptr, kZLogWarn, "failed to get device id, skipping");
        return nullptr;
    }
    if (!takeRecord())
        return nullptr;
    ZRef<ZMutableDictionary> record = ZMutableDictionary::dictionary();
    if (!record)
        return nullptr;
    ZReportSetValue(*record, ZReportUID(instance.get()).get(), kZReportUIDKey);
    ZReportSetValue(*record, deviceName(device).get(), kZSystemReportUSBName);
    ZReportSetValue(*record, deviceChildren(device, depth).get(), kZSystemReportUSBChildren);
    return record;
}
