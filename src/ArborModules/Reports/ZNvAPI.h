// ZNvAPI: our access layer to NVIDIA's NvAPI for the GPU readings. The
// driver's NvAPI library is loaded from an absolute path only (a bare name
// would let the library search order pick a planted file in a process that
// runs as root), its one export "nvapi_QueryInterface" is asked for each
// function by the function's published interface id, and the functions are
// called through that table. Without the library every call answers
// kZNvAPILibraryNotFound; without one function that call answers
// kZNvAPINoImplementation. Status 0 is success.
//
// One pass at a time; not shared between threads.
#pragma once

#include <cstdint>
#include <string>

#include "ArborFoundation/Core/ZObject.h"

class ZDLL;

inline constexpr int32_t kZNvAPILibraryNotFound = -2;
inline constexpr int32_t kZNvAPINoImplementation = -3;

using ZNvPhysicalGPU = void*;
inline constexpr uint32_t kZNvMaxPhysicalGPUs = 64;

// NV_GPU_THERMAL_SETTINGS version 2 (68 bytes).
struct ZNvThermalSettings {
    uint32_t version = 0;
    uint32_t count = 0;
    struct {
        int32_t controller = 0;
        int32_t defaultMinTemp = 0;
        int32_t defaultMaxTemp = 0;
        int32_t currentTemp = 0;
        int32_t target = 0;
    } sensor[3];
};
static_assert(sizeof(ZNvThermalSettings) == 68);
inline constexpr uint32_t kZNvThermalSettingsVersion2 = sizeof(ZNvThermalSettings) | 2u << 16;

// NV_GPU_CLOCK_FREQUENCIES version 2 (264 bytes): bits 0-1 of clockType
// are the clock type (0 current); a domain's bit 0 of isPresent says it is
// there, its frequency is in kHz.
struct ZNvClockFrequencies {
    uint32_t version = 0;
    uint32_t clockType = 0;
    struct {
        uint32_t isPresent = 0;
        uint32_t frequency = 0;
    } domain[32];
};
static_assert(sizeof(ZNvClockFrequencies) == 264);
inline constexpr uint32_t kZNvClockFrequenciesVersion2 = sizeof(ZNvClockFrequencies) | 2u << 16;
inline constexpr uint32_t kZNvClockDomainGraphics = 0;
inline constexpr uint32_t kZNvClockDomainMemory = 4;

class ZNvAPI {
public:
    // Loads the library at the path (absolute only) and finds its
    // interface query; without either, every call fails as documented.
    explicit ZNvAPI(const std::string& path);
    ~ZNvAPI();
    ZNvAPI(const ZNvAPI&) = delete;
    ZNvAPI& operator=(const ZNvAPI&) = delete;

    int32_t initialize();
    int32_t enumPhysicalGPUs(ZNvPhysicalGPU handles[kZNvMaxPhysicalGPUs], uint32_t* count);
    int32_t thermalSettings(ZNvPhysicalGPU gpu, uint32_t sensorIndex, ZNvThermalSettings* settings);
    int32_t allClockFrequencies(ZNvPhysicalGPU gpu, ZNvClockFrequencies* frequencies);
    int32_t busId(ZNvPhysicalGPU gpu, uint32_t* bus);
    int32_t busSlotId(ZNvPhysicalGPU gpu, uint32_t* slot);
    int32_t unload();

private:
    ZRef<ZDLL> m_library;
    void* (*m_queryInterface)(uint32_t id) = nullptr;
};
