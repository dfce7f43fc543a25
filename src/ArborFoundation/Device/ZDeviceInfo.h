// ZDeviceInfo: what the programs ask about the computer they run on (the
// operating system, the processor, the machine, the user of the process, the
// device identifiers), and the same facts as a one-line summary for logs and
// as the device dictionary sent to the cloud gateway.
//
// One shared instance per process, made by the class registry from the
// registered implementation on first request (sharedInstance). This class
// gives the platform-neutral answers; an implementation answers the rest.
//
// Any thread. The lock guards the caches an implementation fills lazily.
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZDictionary;
class ZString;

// Platform codes (platform), with platformName and osTag.
inline constexpr int32_t kZDevicePlatformMacOS = 0;
inline constexpr int32_t kZDevicePlatformIOS = 1;
inline constexpr int32_t kZDevicePlatformAndroid = 2;
inline constexpr int32_t kZDevicePlatformWindows = 3;
inline constexpr int32_t kZDevicePlatformWindowsRT = 4;
inline constexpr int32_t kZDevicePlatformWindowsPhone = 5;
inline constexpr int32_t kZDevicePlatformLinux = 6;
inline constexpr int32_t kZDevicePlatformFreeBSD = 7;
inline constexpr int32_t kZDevicePlatformTVOS = 8;
inline constexpr int32_t kZDevicePlatformWasm = 9;

// A new text of two upper-case hexadecimal digits per byte, in byte order.
ZRef<ZString> ZHexStringFromBytes(const uint8_t* bytes, size_t count);

class ZDeviceInfo : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The process-wide instance, retained; null when no implementation is
    // registered.
    static ZRef<ZDeviceInfo> sharedInstance();

    void* conformsTo(ZClassName name) override;

    // Hardware facts as one text ("BIOS S/N: ..."), or null.
    virtual ZRef<ZString> hardwareSummary();
    // "bios_serial", "hdd_serial", "hdd_volume_serial", "mb_serial" (each when
    // known) and "macs" (an array of MAC texts), or null.
    virtual ZRef<ZDictionary> hardwareIdentifiers();
    // The summary line for logs.
    virtual ZRef<ZString> shortDescription();
    // The device dictionary.
    virtual ZRef<ZDictionary> dictionaryRepresentation();

    // The stored device identifier (32 upper-case hexadecimal digits).
    virtual ZRef<ZString> deviceUID() = 0;
    // The identifier made from the hardware; here deviceUID.
    virtual ZRef<ZString> deviceUIDHW();
    // The machine's software identifier; here null.
    virtual ZRef<ZString> deviceUIDSW();
    // Makes and stores a new machine software identifier; here nothing.
    virtual void resetDeviceUIDSW();
    // The user's software identifier; here deviceUIDSW.
    virtual ZRef<ZString> userDeviceUIDSW();

    // The operating system's serial number, or null.
    virtual ZRef<ZString> serialNumber() = 0;
    // The machine's maker and model ("unknown" when not known).
    virtual ZRef<ZString> model() = 0;
    virtual ZRef<ZString> computerName();
    // A text query kept for later use; null.
    virtual ZRef<ZString> reservedTextQuery();
    virtual ZRef<ZString> cpuModel();
    virtual int32_t cpuCoreCount() = 0;
    // Both cpuCoreCount here.
    virtual int32_t logicalCoreCount();
    virtual int32_t physicalCoreCount();
    virtual int32_t cpuFrequencyMHz() = 0;
    // The process's share of one processor since the previous call, in
    // percent; -1.0 when unknown (the first call). Here 0.0.
    virtual double processCPUUsage();

    virtual int32_t platform() = 0;
    // Any out-parameter may be null.
    virtual void getOSVersion(int32_t* major, int32_t* minor, int32_t* build) = 0;
    // By platform code; null for an unknown code.
    virtual ZRef<ZString> platformName();
    // "major.minor.build".
    virtual ZRef<ZString> osVersionString();
    virtual ZRef<ZString> osName();
    // "Linux <name> (major.minor.build)": how the service and the agent
    // describe this system to the updater and the user.
    ZRef<ZString> systemDescription();
    virtual ZRef<ZString> osEdition();
    virtual ZRef<ZString> osServicePack();
    // By platform code; "unknown" for an unknown code.
    virtual ZRef<ZString> osTag();

    // Platform 0 at the version or later.
    virtual bool isMacOSAtLeast10_6();
    virtual bool isMacOSAtLeast10_7();
    virtual bool isMacOSAtLeast10_8();
    virtual bool isMacOSAtLeast10_9();
    virtual bool isMacOSAtLeast10_10();
    virtual bool isMacOSAtLeast10_11();
    virtual bool isMacOSAtLeast10_12();
    virtual bool isMacOSAtLeast10_13();
    virtual bool isMacOSAtLeast10_14();
    virtual bool isMacOSAtLeast10_15();
    // Here false.
    virtual bool isWindows2000OrLater();
    virtual bool isWindowsVistaOrLater();
    virtual bool isWindows7OrLater();
    virtual bool isWindows8OrLater();
    virtual bool isWindows10OrLater();
    // Platform 3 and at least 10.0.17763.
    virtual bool isWindows10Build17763OrLater();
    virtual bool canHostRemoteDesktop();
    virtual bool isCompositionEnabled();
    // The architecture code (ZCPUInfo's numbering); here the shared
    // processor information's, 0 without one.
    virtual int32_t cpuArchitecture();
    // "x86", "x86_64", "ARM", "ARM64" or "Unknown".
    virtual ZRef<ZString> cpuArchitectureName();
    virtual ZRef<ZString> userName();
    virtual ZRef<ZString> fullUserName();
    // Kept for later use: kZErrNotImplemented and null.
    virtual ZResult reservedResult();
    virtual ZRef<ZObject> reservedObject();

protected:
    ZDeviceInfo() = default;
    ~ZDeviceInfo() override = default;

    // Major above a, or major a and minor at least b.
    bool isVersionAtLeast(int32_t major, int32_t minor);

    std::recursive_mutex m_lock;  // guards the caches of implementations
};
