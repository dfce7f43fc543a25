#include "Platform/Device/ZDevicePropertiesLinux.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "Platform/Device/ZDeviceFactsFake.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

constexpr char kMouse[] = "devices/pci0000:00/0000:00:14.0/usb1/1-2";
constexpr char kController[] = "devices/pci0000:00/0000:00:14.0";
constexpr char kDisk[] = "devices/virtual/block/loop0";

// A made-up device tree: a USB mouse below a PCI controller, a block device,
// their udev records.
void writeTree(const ZTemporaryDirectory& machine) {
    const std::string mouse = std::string("sys/") + kMouse + "/";
    const std::string controller = std::string("sys/") + kController + "/";
    const std::pair<std::string, std::string> files[] = {
        {mouse + "idVendor", "046d\n"},
        {mouse + "idProduct", "c52b\n"},
        {mouse + "product", "USB Receiver\n"},
        {mouse + "manufacturer", "Logitech\n"},
        {mouse + "busnum", "1\n"},
        {mouse + "devnum", "4294967295\n"},
        {mouse + "dev", "189:3\n"},
        {mouse + "modalias", "usb:v046DpC52Bd1211dc00dsc00dp00ic03isc01ip01in00\n"},
        {mouse + "uevent", "MAJOR=189\nMINOR=3\nDEVNAME=bus/usb/001/004\nDEVTYPE=usb_device\n"},
        {controller + "vendor", "0x8086\n"},
        {controller + "device", "0xa0ed\n"},
        {controller + "uevent", "DRIVER=xhci_hcd\n"},
        {std::string("sys/") + kDisk + "/dev", "7:0\n"},
        {std::string("sys/") + kDisk + "/uevent", "MAJOR=7\nMINOR=0\nDEVNAME=../etc/passwd\n"},
        {"run/udev/data/c189:3", "I:1\nE:ID_VENDOR_FROM_DATABASE=Logitech, Inc.\nE:ID_MODEL=USB_Receiver\n"},
        {"sys/bus/usb/drivers/usb/.keep", ""},
        {"sys/module/usbcore/.keep", ""},
    };
    for (const auto& [path, text] : files)
        ASSERT_TRUE(ZWriteMachineFile(machine, path, text));
    const std::pair<std::string, std::string> links[] = {
        {mouse + "subsystem", "../../../../../bus/usb"},
        {mouse + "driver", "../../../../../bus/usb/drivers/usb"},
        {"sys/bus/usb/drivers/usb/module", "../../../../module/usbcore"},
        {controller + "subsystem", "../../../bus/pci"},
        {std::string("sys/") + kDisk + "/subsystem", "../../../../class/block"},
    };
    for (const auto& [path, target] : links)
        ASSERT_EQ(symlink(target.c_str(), (machine / path).c_str()), 0) << path;
}

// Texts of UTF-16LE bytes, split at zero units ("|" between).
std::string shown(uint32_t type, const std::vector<uint8_t>& bytes) {
    std::string out = std::to_string(type) + ":";
    if (type == 4) {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = v << 8 | bytes[i];
        return out + std::to_string(v);
    }
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out += bytes[i] ? static_cast<char>(bytes[i]) : '|';
    return out;
}

TEST(ZDevicePropertiesLinuxTest, PropertiesOfAMadeUpTree) {
    ZTemporaryDirectory machine;
    writeTree(machine);
    struct Case {
        const char* device;
        uint32_t code;
        const char* value;  // null: not there
    };
    const Case cases[] = {
        {kMouse, kZDevicePropertyDescription, "1:USB Receiver|"},
        {kMouse, kZDevicePropertyManufacturer, "1:Logitech, Inc.|"},
        {kMouse, kZDevicePropertyFriendlyName, "1:USB Receiver|"},
        {kMouse, kZDevicePropertyHardwareIDs, "7:usb:v046DpC52Bd1211dc00dsc00dp00ic03isc01ip01in00||"},
        {kMouse, kZDevicePropertyClass, "1:usb|"},
        {kMouse, kZDevicePropertyDriver, "1:usb|"},
        {kMouse, kZDevicePropertyService, "1:usbcore|"},
        {kMouse, kZDevicePropertyBusNumber, "4:1"},
        {kMouse, kZDevicePropertyAddress, "4:4294967295"},
        {kMouse, kZDevicePropertyObjectName, "1:/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2|"},
        {kMouse, 0x13, nullptr},
        {kController, kZDevicePropertyDescription, nullptr},
        {kController, kZDevicePropertyBusNumber, nullptr},
        {"devices/none", kZDevicePropertyClass, nullptr},
        {"devices/../../etc", kZDevicePropertyClass, nullptr},
        {"/etc", kZDevicePropertyClass, nullptr},
        {"", kZDevicePropertyClass, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + std::to_string(c.code));
        uint32_t type = 0;
        std::vector<uint8_t> bytes;
        const bool has = ZDevicePropertiesLinux::property(machine.path(), c.device, c.code, type, bytes);
        EXPECT_EQ(has ? shown(type, bytes) : "none", c.value ? c.value : "none");
    }
}

TEST(ZDevicePropertiesLinuxTest, InstanceIdentifiersAndNodes) {
    ZTemporaryDirectory machine;
    writeTree(machine);
    struct Case {
        const char* device;
        const char* identifier;  // null: none
        const char* node;        // null: none
    };
    const Case cases[] = {
        {kMouse, "USB\\VID_046D&PID_C52B\\1-2", "/dev/bus/usb/001/004"},
        {kController, "PCI\\VEN_8086&DEV_A0ED\\0000:00:14.0", nullptr},
        {kDisk, "BLOCK\\loop0", nullptr},  // a node name that leaves /dev is refused
        {"devices/none", nullptr, nullptr},
        {"../sys", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        std::string identifier, node;
        EXPECT_EQ(ZDevicePropertiesLinux::instanceID(machine.path(), c.device, identifier) ? identifier : "none",
                  c.identifier ? c.identifier : "none");
        EXPECT_EQ(ZDevicePropertiesLinux::interfacePath(machine.path(), c.device, node) ? node : "none",
                  c.node ? c.node : "none");
    }
}

}  // namespace
