// ZDeviceFactsLinux: the raw facts the device information is made from, as
// this Linux system gives them: the kernel's name and version (uname), the
// host name, the processor (/proc/cpuinfo), the network adapters
// (getifaddrs, and /sys/class/net for whether a device backs them), the file
// system and disk that hold the root folder (statvfs, /sys/dev/block, the udev
// database), the process's processor time and the monotonic clock, the user.
//
// Every query is virtual so that tests can tell it another machine, and every
// file is read below a root folder ("" is the system's own). A fact the system
// does not give is absent (null, false), never a failure.
//
// Any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"

class ZString;
class ZWbemAccessor;

// The operating system as the device information sees it: a platform code
// and the version, and for Windows the facts its edition is read from.
struct ZOSVersionFacts {
    int32_t platform = 6;  // ZDeviceInfo's platform code
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    uint16_t servicePackMajor = 0;
    uint16_t servicePackMinor = 0;
    bool isWindowsNT = false;    // the NT family (Windows 2000 and later)
    bool isWorkstation = true;   // a workstation, not a server, product
    bool hasProductType = false; // productType is known
    uint32_t productType = 0;    // the product (edition) number
    uint16_t suiteMask = 0;      // the product suites installed
    bool isMediaCenter = false;
    bool isStarter = false;
    bool isTabletPC = false;
    bool isServerR2 = false;
};

// One network adapter.
struct ZNetworkAdapterFacts {
    std::string name;
    uint32_t index = 0;         // the interface index
    bool isLoopback = false;
    bool hasDevice = false;     // backed by a device, not a virtual one
    std::vector<uint8_t> address;  // the hardware address; may be empty
};

// Processor architectures in the numbering of the system information the
// device information was designed around.
inline constexpr uint16_t kZProcessorArchitectureIntel = 0;
inline constexpr uint16_t kZProcessorArchitectureARM = 5;
inline constexpr uint16_t kZProcessorArchitectureAMD64 = 9;
inline constexpr uint16_t kZProcessorArchitectureARM64 = 12;
inline constexpr uint16_t kZProcessorArchitectureUnknown = 0xFFFF;

class ZDeviceFactsLinux : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The facts of this machine.
    static ZRef<ZDeviceFactsLinux> create();
    // Facts whose files are read below root (the folder standing for "/",
    // without a trailing slash) instead: a made-up machine for tests.
    static ZRef<ZDeviceFactsLinux> createWithRoot(const std::string& root);

    void* conformsTo(ZClassName name) override;

    // Linux (platform 6) and the kernel release's first three numbers.
    virtual void osVersion(ZOSVersionFacts& out);
    virtual ZRef<ZString> computerName();
    virtual uint16_t processorArchitecture();
    // The first processor's model name.
    virtual ZRef<ZString> processorName();
    // The inventory queries over the same root folder; null when unavailable.
    virtual ZRef<ZWbemAccessor> wbemAccessor();
    // Every adapter with a hardware-address entry, in the system's order;
    // false when the list cannot be had.
    virtual bool networkAdapters(std::vector<ZNetworkAdapterFacts>& out);
    // The root file system's 32-bit identifier (nonzero).
    virtual bool systemVolumeSerial(uint32_t& out);
    // The serial number of the disk that holds the root file system.
    virtual ZRef<ZString> systemDiskSerial();
    // The process's processor time (user and system) in seconds.
    virtual bool processCPUSeconds(double& out);
    virtual double monotonicSeconds();
    // The effective user's account name.
    virtual ZRef<ZString> userName();
    // Root: the stand-in of the system account.
    virtual bool isLocalSystem();
    // For a root process in a user's login session: that user's id as text,
    // naming the user's key under HKEY_USERS; null otherwise.
    virtual ZRef<ZString> sessionUserSIDString();

protected:
    // root: the folder standing for "/", without a trailing slash.
    explicit ZDeviceFactsLinux(std::string root);
    ~ZDeviceFactsLinux() override = default;

    const std::string& root() const { return m_root; }

private:
    std::string m_root;
    std::mutex m_lock;                                         // guards m_hasDevice
    std::map<std::pair<uint32_t, std::string>, bool> m_hasDevice;  // by index and name: seen once
};
