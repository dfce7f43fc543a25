// ZDisplayAdaptersLinux: the display adapters and their monitors as the
// kernel's DRM class shows them below <root>/sys/class/drm (root "" is this
// machine), with the facts a video report asks for: the device each card
// drives, its PCI bus location, model (from the PCI id list), video memory
// size (the driver's VRAM attribute, else the largest memory BAR) and
// driver version (its module's), and for each connected connector its EDID
// and preferred mode.
//
// Files are outside input: reads are bounded, folders below a card are
// never reached through links, and the walk is bounded in size.
// Any thread; nothing is kept but the paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ZDisplayAdapterLinux {
    std::string card;           // "card0"
    std::string folder;         // the card's folder below sys
    std::string device;         // the device it drives, below sys; "" for none
    std::string interfacePath;  // its node, "/dev/dri/card0"; "" for none
    // The device sits on a bus (it has a subsystem).
    bool hasBusType = false;
    // PCI bus number and device address ((device << 16) | function).
    bool hasLocation = false;
    int32_t bus = 0;
    int32_t address = 0;
};

struct ZDisplayMonitorLinux {
    std::string folder;         // the connector's folder below sys
    std::vector<uint8_t> edid;  // as read, possibly empty
    std::string preferredMode;  // the first line of "modes" ("1920x1080"); "" for none
};

class ZDisplayAdaptersLinux {
public:
    // The PCI id list Debian installs.
    static constexpr char kPCIIDsPath[] = "/usr/share/misc/pci.ids";
    // Cards and connectors looked at in one listing.
    static constexpr size_t kListingLimit = 1024;
    // An EDID of 256 blocks.
    static constexpr size_t kEDIDLimit = 256 * 128;

    ZDisplayAdaptersLinux(std::string root, std::string pciIDsPath)
        : m_root(std::move(root)), m_pciIDsPath(std::move(pciIDsPath)) {}

    // The cards in number order; false when the class cannot be listed.
    bool adapters(std::vector<ZDisplayAdapterLinux>& out) const;
    // The monitors connected to the card, in connector name order.
    void monitors(const ZDisplayAdapterLinux& adapter, std::vector<ZDisplayMonitorLinux>& out) const;
    // "<vendor> <device>" from the PCI id list; "" when not listed.
    std::string model(const ZDisplayAdapterLinux& adapter) const;
    // Bytes of video memory; 0 when unknown.
    uint64_t memorySize(const ZDisplayAdapterLinux& adapter) const;
    // The driver module's version; "" for none.
    std::string driverVersion(const ZDisplayAdapterLinux& adapter) const;

private:
    std::string m_root;
    std::string m_pciIDsPath;
};
