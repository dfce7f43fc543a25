// The GPU reading passes of the video report: NVIDIA's NvAPI, then AMD's
// ADL, each matched to the adapter records by PCI bus location.
#include <algorithm>
#include <new>
#include <memory>
#include <utility>
#include <vector>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborFoundation/Values/ZValue.h"
#include "ArborModules/Reports/ZAMDHandler.h"
#include "ArborModules/Reports/ZNvAPI.h"
#include "ArborModules/Reports/ZReportHelpers.h"
#include "ArborModules/Reports/ZReportKeys.h"
#include "PlatformBackends/ArborModules/Reports/ZVideoReportLinux.h"

namespace {

constexpr char kTag[] = "VideoReportWin32";
// The GPU's own thermal controller and target in NvAPI's and ADL's terms.
constexpr int32_t kNvThermalControllerGPU = 1;
constexpr int32_t kNvThermalTargetGPU = 1;
constexpr int32_t kADLThermalDomainGPU = 1;
constexpr int32_t kADLOD6ThermalController = 1;
constexpr int32_t kADLODNTemperatureEdge = 1;
// ADL clocks count 10 kHz; NvAPI's count kHz.
constexpr uint64_t kADLClockHz = 10000;
constexpr uint64_t kNvClockHz = 1000;

// What one adapter's readings came to.
struct Readings {
    bool hasTemperature = false;
    int32_t temperature = 0;  // degrees Celsius
    bool hasClocks = false;
    uint64_t coreHz = 0;
    uint64_t memoryHz = 0;
};

// The ADL pass's clocks and temperature of one adapter index.
Readings adlReadings(ZAMDHandler& adl, int32_t index, int32_t version) {
    Readings readings;
    ZADLContext context = adl.context();
    switch (version) {
    case 5:
        if (!adl.overdrive5CurrentActivityGet || !adl.overdrive5ThermalDevicesEnum || !adl.overdrive5TemperatureGet) {
            ZLog(kTag, nullptr, kZLogDebug, "Overdrive5 functions not loaded.");
            return readings;
        }
        break;
    case 6:
        if (!adl.overdrive6ThermalControllerCaps || !adl.overdrive6TemperatureGet || !adl.overdrive6CurrentStatusGet) {
            ZLog(kTag, nullptr, kZLogDebug, "Overdrive6 functions not loaded.");
            return readings;
        }
        break;
    case 7:
        if (!adl.overdriveNTemperatureGet || !adl.overdriveNPerformanceStatusGet) {
            ZLog(kTag, nullptr, kZLogDebug, "OverdriveN functions not loaded.");
            return readings;
        }
        break;
    default:
        ZLog(kTag, nullptr, kZLogDebug, "overdrive version %d is not supported.", version);
        return readings;
    }

    // Clocks; every record handed to ADL starts zero-filled.
    int32_t core = 0, memory = 0, result = 0;
    if (version == 5) {
        ZADLPMActivity activity{};
        result = adl.overdrive5CurrentActivityGet(context, index, &activity);
        if (result != 0)
            ZLog(kTag, nullptr, kZLogDebug, "overdrive5: failed to get card clocks for adapter index %d with error %d.", index,
                 result);
        core = activity.engineClock;
        memory = activity.memoryClock;
    } else if (version == 6) {
        ZADLOD6CurrentStatus status{};
        result = adl.overdrive6CurrentStatusGet(context, index, &status);
        if (result != 0)
            ZLog(kTag, nullptr, kZLogDebug, "overdrive6: failed to get card status for adapter index %d with error %d.", index,
                 result);
        core = status.engineClock;
        memory = status.memoryClock;
    } else {
        ZADLODNPerformanceStatus status{};
        result = adl.overdriveNPerformanceStatusGet(context, index, &status);
        if (result != 0)
            ZLog(kTag, nullptr, kZLogDebug, "overdriveN: failed to get performance status for adapter %d with error %d.", index,
                 result);
        core = status.coreClock;
        memory = status.memoryClock;
    }
    if (result == 0) {
        readings.hasClocks = true;
        // A negative clock is no clock the adapter can run at.
        readings.coreHz = core > 0 ? static_cast<uint64_t>(core) * kADLClockHz : 0;
        readings.memoryHz = memory > 0 ? static_cast<uint64_t>(memory) * kADLClockHz : 0;
        ZLog(kTag, nullptr, kZLogDebug, "adapter %d: core %d MHz, memory %d MHz.", index, core / 100, memory / 100);
    }

    // Temperature, in millidegrees.
    int32_t milli = 0;
    if (version == 5) {
        ZADLThermalControllerInfo info{};
        result = adl.overdrive5ThermalDevicesEnum(context, index, 0, &info);
        if (result != 0) {
            ZLog(kTag, nullptr, kZLogDebug, "overdrive5: failed to get thermal controller info for adapter %d with error %d.",
                 index, result);
            return readings;
        }
        if (info.thermalDomain != kADLThermalDomainGPU) {
            ZLog(kTag, nullptr, kZLogDebug, "overdrive5: wrong thermal domain %d for adapter %d.", info.thermalDomain, index);
            return readings;
        }
        ZADLTemperature temperature{};
        result = adl.overdrive5TemperatureGet(context, index, 0, &temperature);
        if (result != 0) {
            ZLog(kTag, nullptr, kZLogDebug, "overdrive5: failed to get gpu temperature for adapter index with error %d.", result);
            return readings;
        }
        milli = temperature.temperature;
    } else if (version == 6) {
        ZADLOD6ThermalControllerCaps caps{};
        result = adl.overdrive6ThermalControllerCaps(context, index, &caps);
        if (result != 0) {
            ZLog(kTag, nullptr, kZLogDebug, "overdrive6: failed to get thermal controller caps for adapter %d with error %d.",
                 index, result);
            return readings;
        }
        if ((caps.capabilities & kADLOD6ThermalController) == 0) {
            ZLog(kTag, nullptr, kZLogDebug, "overdrive6: adapter %d doesn't have thermal controller.", index);
            return readings;
        }
        result = adl.overdrive6TemperatureGet(context, index, &milli);
        if (result != 0) {
            ZLog(kTag, nullptr, kZLogDebug, "overdrive6: failed to get temperature for adapter %d with error %d.", index, result);
            return readings;
        }
    } else {
        result = adl.overdriveNTemperatureGet(context, index, kADLODNTemperatureEdge, &milli);
        if (result != 0) {
            ZLog(kTag, nullptr, kZLogDebug, "overdriveN: failed to get temperature for adapter %d with error %d.", index, result);
            return readings;
        }
    }
    readings.hasTemperature = true;
    readings.temperature = milli / 1000;
    ZLog(kTag, nullptr, kZLogDebug, "adapter %d: temperature %d degrees.", index, readings.temperature);
    return readings;
}

}  // namespace

void ZVideoReportLinux::addNvidiaSensors() {
    ZNvAPI nvapi(m_libraries.nvapi);
    int32_t status = nvapi.initialize();
    if (status != 0) {
        ZLog(kTag, this, kZLogDebug, "NvAPI failed to initialize with status %d.", status);
        return;
    }
    ZNvPhysicalGPU handles[kZNvMaxPhysicalGPUs] = {};
    uint32_t count = 0;
    status = nvapi.enumPhysicalGPUs(handles, &count);
    if (status != 0)
        ZLog(kTag, this, kZLogDebug, "failed to get physical GPU handles with status %d.", status);
    // The library fills at most the array it was given.
    for (uint32_t i = 0; status == 0 && i < count && i < kZNvMaxPhysicalGPUs; ++i) {
        ZNvPhysicalGPU gpu = handles[i];
        ZNvThermalSettings thermal;
        thermal.version = kZNvThermalSettingsVersion2;
        thermal.sensor[0].controller = kNvThermalControllerGPU;
        thermal.sensor[0].target = kNvThermalTargetGPU;
        const int32_t thermalStatus = nvapi.thermalSettings(gpu, 0, &thermal);
        if (thermalStatus != 0)
            ZLog(kTag, this, kZLogDebug, "handle {%p}: failed to get gpu temp with status %d.", gpu, thermalStatus);
        ZNvClockFrequencies clocks;
        clocks.version = kZNvClockFrequenciesVersion2;
        const int32_t clockStatus = nvapi.allClockFrequencies(gpu, &clocks);
        if (clockStatus != 0)
            ZLog(kTag, this, kZLogDebug, "failed to get gpu freq with status %d.", clockStatus);
        const auto& graphics = clocks.domain[kZNvClockDomainGraphics];
        const auto& memory = clocks.domain[kZNvClockDomainMemory];
        const bool hasGraphics = clockStatus == 0 && (graphics.isPresent & 1) != 0;
        const bool hasMemory = clockStatus == 0 && (memory.isPresent & 1) != 0;
        if (thermalStatus != 0 && !hasGraphics && !hasMemory)
            continue;
        uint32_t bus = 0, slot = 0;
        if (const int32_t result = nvapi.busId(gpu, &bus); result != 0) {
            ZLog(kTag, this, kZLogDebug, "handle {%p}: failed to get bus id with status %d.", gpu, result);
            continue;
        }
        if (const int32_t result = nvapi.busSlotId(gpu, &slot); result != 0) {
            ZLog(kTag, this, kZLogDebug, "handle {%p}: failed to get bus slot id with status %d.", gpu, result);
            continue;
        }
        ZLog(kTag, this, kZLogDebug, "handle {%p}: bus %u, slot %u, temperature %d, graphics %u kHz, memory %u kHz.", gpu, bus,
             slot, thermal.sensor[0].currentTemp, graphics.frequency, memory.frequency);
        ZRef<ZValue> location = ZValue::valueWithIntPoint(ZIntPoint{bus, slot});
        ZDictionary* record = location ? ZConformsTo<ZDictionary>(m_adaptersByLocation->objectForKey(location.get()))
                                       : nullptr;
        ZMutableDictionary* adapter = ZConformsTo<ZMutableDictionary>(record);
        if (!adapter) {
            ZLog(kTag, this, kZLogDebug, "we don't have info about device at bus/slot (%u, %u).", bus, slot);
            continue;
        }
        if (thermalStatus == 0)
            ZReportSetValue(*adapter, ZNumber::numberWithLongLong(thermal.sensor[0].currentTemp).get(),
                            kZSystemReportVideoGPUTemperatureC);
        if (hasGraphics)
            ZReportSetValue(*adapter, ZNumber::numberWithUnsignedLongLong(graphics.frequency * kNvClockHz).get(),
                            kZSystemReportVideoGPUClockFrequencyCoreHz);
        if (hasMemory)
            ZReportSetValue(*adapter, ZNumber::numberWithUnsignedLongLong(memory.frequency * kNvClockHz).get(),
                            kZSystemReportVideoGPUClockFrequencyMemoryHz);
    }
    if (const int32_t result = nvapi.unload(); result != 0)
        ZLog(kTag, this, kZLogDebug, "failed to unload NvAPI with status %d.", result);
}

void ZVideoReportLinux::addAmdSensors() {
    ZAMDHandler adl(m_libraries.adl, m_libraries.adlAlt);
    if (!adl.isInitialized())
        return;
    int32_t count = 0;
    if (const int32_t result = adl.numberOfAdaptersGet(adl.context(), &count); result != 0) {
        ZLog(kTag, this, kZLogDebug, "failed to get adapters number with error %d.", result);
        return;
    }
    // More adapters than any machine has are not asked for.
    constexpr int32_t kAdapterLimit = 1024;
    if (count <= 0 || count > kAdapterLimit)
        return;
    // The library fills the records; they are not cleared before.
    std::unique_ptr<ZADLAdapterInfo[]> infos(new (std::nothrow) ZADLAdapterInfo[static_cast<size_t>(count)]);
    if (!infos)
        return;
    if (const int32_t result = adl.adapterInfoGet(adl.context(), infos.get(),
                                                  count * static_cast<int32_t>(sizeof(ZADLAdapterInfo)));
        result != 0) {
        ZLog(kTag, this, kZLogDebug, "failed to get adapter info with error %d.", result);
        return;
    }

    // Readings by ADL adapter id, in the order first seen.
    struct Entry {
        int32_t id;
        ZIntPoint busAddress;
        Readings readings;
    };
    std::vector<Entry> entries;
    for (int32_t n = 0; n < count; ++n) {
        const ZADLAdapterInfo& info = infos[static_cast<size_t>(n)];
        const int32_t index = info.adapterIndex;
        int32_t id = 0;
        if (const int32_t result = adl.adapterIDGet(adl.context(), index, &id); result != 0) {
            ZLog(kTag, this, kZLogDebug, "failed to get adapter id for index %d with error %d.", index, result);
            continue;
        }
        if (id == 0) {
            ZLog(kTag, this, kZLogDebug, "adapter with index %d is not AMD, skipping.", index);
            continue;
        }
        int32_t supported = 0, enabled = 0, version = 0;
        if (const int32_t result = adl.overdriveCaps(adl.context(), index, &supported, &enabled, &version); result != 0) {
            ZLog(kTag, this, kZLogDebug, "failed to get overdrive caps for index %d with error %d.", index, result);
            continue;
        }
        ZLog(kTag, this, kZLogDebug, "adapter %d: id %d, bus %d, device %d, overdrive %d (supported %d, enabled %d).", index, id,
             info.busNumber, info.deviceNumber, version, supported, enabled);
        if (supported == 0)
            continue;
        const Readings readings = adlReadings(adl, index, version);
        if (!readings.hasClocks && !readings.hasTemperature)
            continue;
        auto entry = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.id == id; });
        if (entry == entries.end()) {
            entries.push_back({id, ZIntPoint{info.busNumber, info.deviceNumber}, Readings()});
            entry = entries.end() - 1;
        }
        // The first index of an id wins each reading.
        if (readings.hasTemperature && !entry->readings.hasTemperature) {
            entry->readings.hasTemperature = true;
            entry->readings.temperature = readings.temperature;
        }
        if (readings.hasClocks && !entry->readings.hasClocks) {
            entry->readings.hasClocks = true;
            entry->readings.coreHz = readings.coreHz;
            entry->readings.memoryHz = readings.memoryHz;
        }
    }

    for (const Entry& entry : entries) {
        ZRef<ZValue> location = ZValue::valueWithIntPoint(entry.busAddress);
        ZMutableDictionary* adapter = location ? ZConformsTo<ZMutableDictionary>(
                                                     m_adaptersByLocation->objectForKey(location.get()))
                                               : nullptr;
        if (!adapter) {
            ZLog(kTag, this, kZLogDebug, "we don't have info about device at bus/slot (%d, %d).",
                 static_cast<int32_t>(entry.busAddress.x), static_cast<int32_t>(entry.busAddress.y));
            continue;
        }
        if (entry.readings.hasTemperature)
            ZReportSetValue(*adapter, ZNumber::numberWithInt(entry.readings.temperature).get(),
                            kZSystemReportVideoGPUTemperatureC);
        if (entry.readings.hasClocks) {
            ZReportSetValue(*adapter, ZNumber::numberWithUnsignedLongLong(entry.readings.coreHz).get(),
                            kZSystemReportVideoGPUClockFrequencyCoreHz);
            ZReportSetValue(*adapter, ZNumber::numberWithUnsignedLongLong(entry.readings.memoryHz).get(),
                            kZSystemReportVideoGPUClockFrequencyMemoryHz);
        }
    }
}
