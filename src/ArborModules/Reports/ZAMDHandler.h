// ZAMDHandler: AMD's display library (ADL) for one pass of GPU readings.
// Construction loads the library from the first absolute path, else from
// the second (a bare name would let the library search order pick a planted
// file in a process that runs as root), resolves the fourteen entry points
// the readings use (each null when missing) and, when the six the pass
// cannot do without are there, opens an ADL context for connected adapters.
// Destruction closes the context. Failures are logged once each and leave
// the handler uninitialised.
//
// One pass at a time; not shared between threads.
#pragma once

#include <cstdint>
#include <string>

#include "ArborFoundation/Core/ZObject.h"

class ZDLL;

using ZADLContext = void*;

// ADL's records, as the ADL SDK lays them out.
struct ZADLAdapterInfo {  // 1572 bytes each
    int32_t size;
    int32_t adapterIndex;
    char udid[256];
    int32_t busNumber;
    int32_t deviceNumber;
    int32_t functionNumber;
    int32_t vendorID;
    char adapterName[256];
    char displayName[256];
    int32_t present;
    int32_t exist;
    char driverPath[256];
    char driverPathExt[256];
    char pnpString[256];
    int32_t osDisplayIndex;
};
static_assert(sizeof(ZADLAdapterInfo) == 1572);

struct ZADLPMActivity {
    int32_t size, engineClock, memoryClock, vddc, activityPercent, currentPerformanceLevel, currentBusSpeed,
        currentBusLanes, maximumBusLanes, reserved;
};
struct ZADLOD6CurrentStatus {
    int32_t engineClock, memoryClock, activityPercent, currentPerformanceLevel, currentBusSpeed, currentBusLanes,
        maximumBusLanes, extValue, extMask;
};
struct ZADLODNPerformanceStatus {
    int32_t coreClock, memoryClock, dcefClock, gfxClock, uvdClock, vceClock, gpuActivityPercent,
        currentCorePerformanceLevel, currentMemoryPerformanceLevel, currentDCEFPerformanceLevel,
        currentGFXPerformanceLevel, uvdPerformanceLevel, vcePerformanceLevel, currentBusSpeed, currentBusLanes,
        maximumBusLanes, vddc, vddci;
};
struct ZADLThermalControllerInfo {
    int32_t size, thermalDomain, domainIndex, flags;
};
struct ZADLOD6ThermalControllerCaps {
    int32_t capabilities, fanMinPercent, fanMaxPercent, fanMinRPM, fanMaxRPM, extValue, extMask;
};
struct ZADLTemperature {
    int32_t size, temperature;
};

class ZAMDHandler {
public:
    ZAMDHandler(const std::string& path, const std::string& alternatePath);
    ~ZAMDHandler();
    ZAMDHandler(const ZAMDHandler&) = delete;
    ZAMDHandler& operator=(const ZAMDHandler&) = delete;

    // The memory callback handed to ADL: a block of the system allocator
    // that ADL keeps; null for a count that is not positive.
    static void* allocate(int32_t bytes);

    bool isInitialized() const { return m_isInitialized; }
    ZADLContext context() const { return m_context; }

    int32_t (*mainControlCreate)(void* (*)(int32_t), int32_t, ZADLContext*) = nullptr;
    int32_t (*mainControlDestroy)(ZADLContext) = nullptr;
    int32_t (*numberOfAdaptersGet)(ZADLContext, int32_t*) = nullptr;
    int32_t (*adapterInfoGet)(ZADLContext, ZADLAdapterInfo*, int32_t) = nullptr;
    int32_t (*adapterIDGet)(ZADLContext, int32_t, int32_t*) = nullptr;
    int32_t (*overdriveCaps)(ZADLContext, int32_t, int32_t*, int32_t*, int32_t*) = nullptr;
    int32_t (*overdrive5CurrentActivityGet)(ZADLContext, int32_t, ZADLPMActivity*) = nullptr;
    int32_t (*overdrive5ThermalDevicesEnum)(ZADLContext, int32_t, int32_t, ZADLThermalControllerInfo*) = nullptr;
    int32_t (*overdrive5TemperatureGet)(ZADLContext, int32_t, int32_t, ZADLTemperature*) = nullptr;
    int32_t (*overdrive6ThermalControllerCaps)(ZADLContext, int32_t, ZADLOD6ThermalControllerCaps*) = nullptr;
    int32_t (*overdrive6TemperatureGet)(ZADLContext, int32_t, int32_t*) = nullptr;
    int32_t (*overdrive6CurrentStatusGet)(ZADLContext, int32_t, ZADLOD6CurrentStatus*) = nullptr;
    int32_t (*overdriveNTemperatureGet)(ZADLContext, int32_t, int32_t, int32_t*) = nullptr;
    int32_t (*overdriveNPerformanceStatusGet)(ZADLContext, int32_t, ZADLODNPerformanceStatus*) = nullptr;

private:
    bool load(const std::string& path);

    ZRef<ZDLL> m_library;
    bool m_isInitialized = false;
    ZADLContext m_context = nullptr;
};
