// ZUSBHostLinux: answers the questions a USB tree walk asks of host
// controllers and hubs (root hub name, port count, what is connected to a
// port, string descriptors, which device sits behind a port) from the USB
// bus as sysfs shows it below <root>/sys/bus/usb/devices (root "" is this
// machine).
//
// Controllers are the root hubs "usbN"; a hub is named by its sysfs name
// ("usb1", "1-4", "1-4.2"); the device behind port p of hub "usbN" is "N-p",
// of another hub H "H.p". Devices are named by their folder below <root>/sys
// (as ZReportDevice names them). The files are outside input: every count is
// bounded, links are never followed below a device folder, and names that
// could leave the tree are refused.
//
// Any thread; nothing is kept but the root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// What a hub says of one of its ports.
struct ZUSBConnection {
    bool isConnected = false;
    bool isHub = false;
    // 0 low, 1 full, 2 high speed; a faster device also says 2 here, as the
    // connection record has no higher code (superSpeedFlags tells).
    int32_t speed = 0;
    uint16_t idVendor = 0;
    uint16_t idProduct = 0;
    uint16_t bcdDevice = 0;
    uint16_t bcdUSB = 0;
    // String descriptor indices; 0 when the device has no such string.
    uint8_t iManufacturer = 0;
    uint8_t iProduct = 0;
    uint8_t iSerialNumber = 0;
};

class ZUSBHostLinux {
public:
    // A hub has at most this many ports (its descriptor counts them in a byte).
    static constexpr uint32_t kMaxPorts = 255;
    // The flag of superSpeedFlags: the device runs at SuperSpeed or faster.
    static constexpr uint32_t kOperatingAtSuperSpeedOrHigher = 1;
    // The language of every string this stand-in answers (US English).
    static constexpr uint16_t kLanguage = 0x0409;

    explicit ZUSBHostLinux(std::string root) : m_root(std::move(root)) {}
    const std::string& root() const { return m_root; }

    // The controllers' device folders in bus number order; false when the
    // bus cannot be listed.
    bool controllers(std::vector<std::string>& out) const;
    // The PCI vendor of the controller's parent device; false without one.
    bool controllerVendor(const std::string& controller, uint16_t& out) const;
    // The name of the controller's root hub; false when it has none.
    bool rootHubName(const std::string& controller, std::string& out) const;
    // The hub's device folder; false when no hub device has that name.
    bool hubFolder(const std::string& hub, std::string& out) const;
    // The number of ports of the hub (at most kMaxPorts); false when the
    // name is not a hub.
    bool portCount(const std::string& hub, uint32_t& out) const;
    // What is connected to the port; false when a device is there but its
    // descriptor cannot be read.
    bool connection(const std::string& hub, uint32_t port, ZUSBConnection& out) const;
    // The USB 3 port flags of the port; false when the hub is not a USB 3
    // hub or nothing is connected.
    bool superSpeedFlags(const std::string& hub, uint32_t port, uint32_t& out) const;
    // The device folder of what is connected to the port; false for none.
    bool deviceForPort(const std::string& hub, uint32_t port, std::string& out) const;
    // The hub name of the hub connected to the port; false when none is.
    bool connectionName(const std::string& hub, uint32_t port, std::string& out) const;
    // The string descriptor's bytes as the device answers them (index 0: the
    // language list); false when the device has no such string.
    bool stringDescriptor(const std::string& hub, uint32_t port, uint8_t index, uint16_t language,
                          std::vector<uint8_t>& out) const;
    // The function devices directly below a device: its device subfolders
    // (and those below plain folders such as "input"), endpoints left out,
    // in name order; at most limit of them.
    void functionDevices(const std::string& device, size_t limit, std::vector<std::string>& out) const;

private:
    std::string portDevice(const std::string& hub, uint32_t port) const;
    std::string m_root;
};
