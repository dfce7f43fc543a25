// ZUSBReportLinux: the USB area of the inventory report. An array with one
// dictionary per host controller in bus order: "uid" (digest of the
// controller's device path), name, PCI vendor, and the devices plugged into
// its root hub's ports. A device record carries its string descriptors
// (product as the name, else the device's friendly name or description;
// manufacturer; serial), ids, release number text, USB version (bcdUSB),
// speed code and either its function devices or, for a hub, the devices on
// its own ports. Null when the bus cannot be listed.
//
// The walk reads the devices through ZUSBHostLinux; its size is bounded
// (hub tiers, records), so a tree of any shape is walked in bounded time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborModules/Reports/MReport.h"
#include "Platform/USB/ZUSBHostLinux.h"

class ZMutableArray;
class ZMutableDictionary;
class ZString;

class ZUSBReportLinux : public ZObject, public ZUSBReport {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create();
    // A report of the tree below <root>/sys ("" is this machine).
    static ZRef<ZUSBReportLinux> createWithRoot(const std::string& root);
    void* conformsTo(ZClassName name) override;

    ZRef<ZObject> report() override;

    // The text of a BCD release number: major (two digits), a point, the
    // minor digit and the sub-minor digit when it is not 0 (0x0201: "2.01").
    static ZRef<ZString> versionText(uint16_t bcd);
    // The USB version of a bcdUSB value: 0x0310 gives 3.1.
    static double usbTypeNumber(uint16_t bcd);
    // The text of a string descriptor as a device answers it (length byte,
    // type 3, UTF-16LE units); null when the bytes are not one.
    static ZRef<ZString> stringDescriptorText(const uint8_t* bytes, size_t size);

    // At most this many records (controllers, devices, function devices)
    // are made in one run, and hubs are followed this many tiers deep.
    static constexpr size_t kRecordLimit = 10000;
    static constexpr int kHubTierLimit = 8;

protected:
    explicit ZUSBReportLinux(std::string root);
    ~ZUSBReportLinux() override = default;

private:
    ZRef<ZMutableArray> hostControllers();
    ZRef<ZMutableDictionary> controllerRecord(const std::string& controller);
    ZRef<ZMutableDictionary> hubRecord(const std::string& hub, int tier);
    ZRef<ZMutableArray> hubPorts(const std::string& hub, uint32_t ports, int tier);
    ZRef<ZMutableArray> deviceChildren(const std::string& device, int depth);
    ZRef<ZMutableDictionary> childRecord(const std::string& device, int depth);
    ZRef<ZString> stringDescriptor(const std::string& hub, uint32_t port, uint8_t index);
    // The friendly name, else the description, of the device; null for none.
    ZRef<ZString> deviceName(const std::string& device);
    // Counts one more record; false once the run's limit is reached.
    bool takeRecord();

    ZUSBHostLinux m_host;
    size_t m_records = 0;  // records made in the current run
};
