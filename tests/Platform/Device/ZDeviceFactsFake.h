// A made-up machine for the device information tests: its files live below a
// temporary folder (proc/cpuinfo, sys/class/dmi/id/...), and the facts that do
// not come from files (version, adapters, clocks, the user) are set directly.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ArborFoundation/Text/ZString.h"
#include "Platform/Device/ZDeviceFactsLinux.h"
#include "Platform/WMI/ZWbemAccessor.h"
#include "Support/ZTemporaryDirectory.h"

class ZDeviceFactsFake : public ZDeviceFactsLinux {
public:
    static ZRef<ZDeviceFactsFake> create(const std::string& root) { return ZRef<ZDeviceFactsFake>(new ZDeviceFactsFake(root)); }

    void osVersion(ZOSVersionFacts& out) override { out = version; }
    uint16_t processorArchitecture() override { return architecture; }
    bool networkAdapters(std::vector<ZNetworkAdapterFacts>& out) override {
        out = adapters;
        return hasAdapterList;
    }
    ZRef<ZWbemAccessor> wbemAccessor() override {
        ++inventoryOpenings;
        return ZDeviceFactsLinux::wbemAccessor();
    }
    bool systemVolumeSerial(uint32_t& out) override {
        ++volumeSerialQueries;
        out = volumeSerial;
        return volumeSerial != 0;
    }
    ZRef<ZString> systemDiskSerial() override {
        return diskSerial.empty() ? nullptr : ZString::stringWithUTF8String(diskSerial.c_str());
    }
    bool processCPUSeconds(double& out) override {
        out = cpuSeconds;
        return true;
    }
    double monotonicSeconds() override { return monotonic; }
    bool isLocalSystem() override { return isRoot; }
    ZRef<ZString> sessionUserSIDString() override {
        return sessionUser.empty() ? nullptr : ZString::stringWithUTF8String(sessionUser.c_str());
    }

    ZOSVersionFacts version;
    uint16_t architecture = kZProcessorArchitectureAMD64;
    bool hasAdapterList = true;
    std::vector<ZNetworkAdapterFacts> adapters;
    uint32_t volumeSerial = 0;
    std::string diskSerial;
    double cpuSeconds = 0;
    double monotonic = 0;
    bool isRoot = true;
    std::string sessionUser;
    std::atomic<int> inventoryOpenings{0};  // how often the inventory was opened
    std::atomic<int> volumeSerialQueries{0};

protected:
    explicit ZDeviceFactsFake(const std::string& root) : ZDeviceFactsLinux(root) {}
};

// One adapter of the made-up machine.
inline ZNetworkAdapterFacts ZFakeAdapter(const char* name, uint32_t index, bool hasDevice,
                                         std::vector<uint8_t> address, bool isLoopback = false) {
    ZNetworkAdapterFacts adapter;
    adapter.name = name;
    adapter.index = index;
    adapter.hasDevice = hasDevice;
    adapter.isLoopback = isLoopback;
    adapter.address = std::move(address);
    return adapter;
}

// Writes a file below the made-up machine's root, making its folders.
inline bool ZWriteMachineFile(const ZTemporaryDirectory& root, const std::string& relative, const std::string& text,
                              mode_t mode = 0644) {
    const std::string path = root / relative;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    return ZWriteFile(path, text) && chmod(path.c_str(), mode) == 0;
}
