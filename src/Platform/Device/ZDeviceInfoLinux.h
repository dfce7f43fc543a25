// ZDeviceInfoLinux: the device information of this Linux machine, registered
// as the implementation of ZDeviceInfo. Its facts come from a
// ZDeviceFactsLinux: processor from /proc/cpuinfo, maker, model and serials
// from DMI in /sys/class/dmi/id, adapters from getifaddrs. It reports the
// platform as it is (6, "Linux", "linux"); the Windows version, edition and
// version checks answer only when the facts report Windows (tests tell them
// a Windows version).
//
// The device identifier is the MD5 of "<MAC>:<BIOS serial>:<disk serial>",
// stored under HKEY_LOCAL_MACHINE\SOFTWARE\Quorvel by root (with the board
// and BIOS serials beside it, and in the machine hive's public copy, so that
// users read it) and under HKEY_CURRENT_USER otherwise; it is made anew when
// the stored one is malformed or the board or BIOS serial changed.
//
// Any thread. Every cache is filled once, under the lock; facts the machine
// does not give are remembered as absent, so later calls read no files
// (the adapter list is asked afresh each time, from the kernel).
#pragma once

#include <cstdint>
#include <vector>

#include "ArborFoundation/Device/ZDeviceInfo.h"
#include "Platform/Device/ZDeviceFactsLinux.h"

class ZArray;
class ZWbemAccessor;

class ZDeviceInfoLinux : public ZDeviceInfo {
    Z_DECLARE_CLASS();

public:
    // The registry's creator: this machine's facts.
    static ZRef<ZObject> create();
    // Over the given facts (tests).
    static ZRef<ZDeviceInfoLinux> createWithFacts(ZRef<ZDeviceFactsLinux> facts);

    void* conformsTo(ZClassName name) override;

    ZRef<ZString> hardwareSummary() override;
    ZRef<ZDictionary> hardwareIdentifiers() override;
    ZRef<ZString> deviceUID() override;
    ZRef<ZString> deviceUIDHW() override;
    ZRef<ZString> deviceUIDSW() override;
    void resetDeviceUIDSW() override;
    ZRef<ZString> userDeviceUIDSW() override;
    ZRef<ZString> serialNumber() override;
    ZRef<ZString> model() override;
    ZRef<ZString> computerName() override;
    ZRef<ZString> cpuModel() override;
    int32_t cpuCoreCount() override;
    int32_t cpuFrequencyMHz() override;
    // On the monotonic clock, so that a change of the wall clock cannot give
    // a negative or huge share.
    double processCPUUsage() override;
    int32_t platform() override;
    void getOSVersion(int32_t* major, int32_t* minor, int32_t* build) override;
    ZRef<ZString> osName() override;
    ZRef<ZString> osEdition() override;
    ZRef<ZString> osServicePack() override;
    // Windows only: platform 3 at the version or later.
    bool isWindows2000OrLater() override;
    bool isWindowsVistaOrLater() override;
    bool isWindows7OrLater() override;
    bool isWindows8OrLater() override;
    bool isWindows10OrLater() override;
    bool canHostRemoteDesktop() override;
    // No desktop composition query here: false.
    bool isCompositionEnabled() override;
    int32_t cpuArchitecture() override;
    ZRef<ZString> userName() override;
    // No principal name is known here: null.
    ZRef<ZString> fullUserName() override;

    // The hardware serials; null when the machine does not tell them.
    ZRef<ZString> biosSerial();
    ZRef<ZString> baseboardSerial();
    // The disk's serial, or the empty text.
    ZRef<ZString> systemDiskSerial();
    ZRef<ZString> systemVolumeSerial();
    // The MAC of the first adapter with a whole address, "%02x:..." of six
    // bytes; null when there is none.
    ZRef<ZString> macAddressString();
    // One text per adapter: its MAC, or "(null)" without a whole address.
    ZRef<ZArray> macAddressStrings();
    // One entry per adapter in the order below: its address as ZData, or
    // ZNull without a whole (six-byte) address; null when the list cannot be
    // had.
    ZRef<ZArray> physicalAddresses();
    // Writes MotherboardSN and BIOSSN beside the identifier in the view's
    // machine key; the last write's result (kZOK when nothing was written).
    ZResult storeHardwareSerials(bool is32BitView);
    ZResult storeDeviceUIDSW(const ZString* identifier);
    ZRef<ZString> readUserDeviceUIDSW();
    void writeUserDeviceUIDSW(const ZString* identifier);
    // The user's maker key: HKEY_CURRENT_USER's for a user process, the
    // session user's under HKEY_USERS for root; null when unknown.
    ZRef<ZString> userKeyPath();
    ZRef<ZString> sessionUserSIDString();
    // The identifier made from the hardware facts.
    ZRef<ZString> generateDeviceUID();

    // The adapters the MAC is taken from, in a stable order: loopback left
    // out, adapters a device backs before virtual ones, then by interface
    // index, so that bridges and tunnels coming and going leave it be.
    static void orderAdapters(std::vector<ZNetworkAdapterFacts>& adapters);
    // A volume serial as eight upper-case hexadecimal digits of its bytes in
    // memory order (least significant first): 0x1234ABCD gives CDAB3412.
    static ZRef<ZString> volumeSerialText(uint32_t serial);
    // The identifier of an input text: MD5 of its UTF-8 bytes in upper-case
    // hexadecimal.
    static ZRef<ZString> identifierOfText(const ZString* text);
    // 32 hexadecimal digits.
    static bool isWellFormedIdentifier(const ZString* identifier);
    // The edition text of a product type ("Unknown" when not listed), and
    // whether that edition can host a remote desktop server.
    static ZRef<ZString> editionOfProductType(uint32_t productType);
    static bool productTypeCanHostRemoteDesktop(uint32_t productType, uint32_t major);

protected:
    explicit ZDeviceInfoLinux(ZRef<ZDeviceFactsLinux> facts);
    ~ZDeviceInfoLinux() override;

private:
    // Fills the version code and the edition from m_version (constructor).
    void detectEdition();
    // Fills m_coreCount and m_clockMHz from the inventory; caller holds the lock.
    void queryProcessorInfoLocked();
    // The serial of the inventory class's first row, or null.
    ZRef<ZString> inventorySerialLocked(const char* query);
    // For root: the machine key's value, found there, also into the public
    // copy users read. Caller holds the lock.
    void republishLocked(const ZString* value, const char* name);
    // DeviceUID under the key path when it is well formed, else null.
    ZRef<ZString> storedIdentifierAt(const char* path);

    ZRef<ZDeviceFactsLinux> m_facts;
    // Set by the constructor, read freely afterwards.
    ZOSVersionFacts m_version;
    int32_t m_versionCode = 0;
    ZRef<ZString> m_edition;
    bool m_canHostRemoteDesktop = false;
    int32_t m_architecture = 0;
    ZRef<ZString> m_computerName;
    ZRef<ZString> m_cpuModel;

    // Guarded by m_lock; each filled once.
    bool m_hasModel = false;
    ZRef<ZString> m_model;
    bool m_hasProcessorInfo = false;
    int32_t m_coreCount = 0;
    int32_t m_clockMHz = 0;
    bool m_hasSerialNumber = false;
    ZRef<ZString> m_serialNumber;
    bool m_hasBiosSerial = false;
    ZRef<ZString> m_biosSerial;
    bool m_hasBaseboardSerial = false;
    ZRef<ZString> m_baseboardSerial;
    bool m_hasVolumeSerial = false;
    ZRef<ZString> m_volumeSerial;
    ZRef<ZString> m_systemDiskSerial;  // the empty text when there is none
    bool m_is32BitView = false;
    ZRef<ZString> m_deviceUID;
    ZRef<ZString> m_deviceUIDHW;
    ZRef<ZString> m_deviceUIDSW;
    ZRef<ZString> m_userDeviceUIDSW;
    double m_lastWallTime = 0;  // monotonic seconds of the last usage call
    double m_lastCPUTime = 0;
};
