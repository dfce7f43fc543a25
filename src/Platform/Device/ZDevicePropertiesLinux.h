// ZDevicePropertiesLinux: the facts about one device of the system's device
// tree that the inventory reports ask for by setup property code, read from
// the device's sysfs folder and the udev database, in the form the device
// installation interface gives them: a registry value type and its bytes
// (texts as UTF-16LE units with their terminating zeros).
//
//   0x00 description     udev ID_MODEL_FROM_DATABASE, else sysfs product,
//                        else udev ID_MODEL                        text
//   0x01 hardware ids    sysfs modalias                          multi-text
//   0x04 service         the driver's module                         text
//   0x07 class           the subsystem                               text
//   0x09 driver          the bound driver                            text
//   0x0B manufacturer    udev ID_VENDOR_FROM_DATABASE, else sysfs
//                        manufacturer, else udev ID_VENDOR           text
//   0x0C friendly name   sysfs product, else name                    text
//   0x0E object name     the device's path below /sys/devices        text
//   0x15 bus number      sysfs busnum                               32-bit
//   0x1C address         sysfs devnum                               32-bit
//
// A device is named by its folder below <root>/sys (for example
// "devices/pci0000:00/0000:00:14.0/usb1/1-1"); the files are outside input
// and read with the limits of ZSystemFactFile. Any thread; nothing is kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Setup property codes the stand-in answers.
inline constexpr uint32_t kZDevicePropertyDescription = 0x00;
inline constexpr uint32_t kZDevicePropertyHardwareIDs = 0x01;
inline constexpr uint32_t kZDevicePropertyService = 0x04;
inline constexpr uint32_t kZDevicePropertyClass = 0x07;
inline constexpr uint32_t kZDevicePropertyDriver = 0x09;
inline constexpr uint32_t kZDevicePropertyManufacturer = 0x0B;
inline constexpr uint32_t kZDevicePropertyFriendlyName = 0x0C;
inline constexpr uint32_t kZDevicePropertyObjectName = 0x0E;
inline constexpr uint32_t kZDevicePropertyBusNumber = 0x15;
inline constexpr uint32_t kZDevicePropertyAddress = 0x1C;

class ZDevicePropertiesLinux {
public:
    // The property's registry type and bytes; false when the device does
    // not have it (or the code is not one above).
    static bool property(const std::string& root, const std::string& device, uint32_t code, uint32_t& type,
                         std::vector<uint8_t>& bytes);
    // The device's node in /dev (udev's DEVNAME); false when it has none.
    static bool interfacePath(const std::string& root, const std::string& device, std::string& out);
    // An identifier of the device instance in the system's form: bus and
    // vendor and product numbers for USB ("USB\VID_046D&PID_C52B\<serial or
    // port>") and PCI ("PCI\VEN_8086&DEV_A0ED\<address>"), otherwise the
    // subsystem and the device's name ("NET\eth0"); false when the folder is
    // not a device.
    static bool instanceID(const std::string& root, const std::string& device, std::string& out);
};
