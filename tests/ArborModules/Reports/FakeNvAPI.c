/* A stand-in NvAPI library for the video report's tests: the one export
 * nvapi_QueryInterface answers the functions by their interface ids, and
 * they answer from the state "fakeNvAPI" (FakeGPULibraries.h). Records
 * with a wrong version, presets or a dirty clock record are refused with
 * NvAPI's incompatible-version status and counted. */
#include <stddef.h>
#include <string.h>

#include "FakeGPULibraries.h"

struct FakeNvAPIState fakeNvAPI;

enum { kIncompatibleVersion = -9, kInvalidArgument = -5 };

typedef struct {
    uint32_t version, count;
    struct {
        int32_t controller, defaultMinTemp, defaultMaxTemp, currentTemp, target;
    } sensor[3];
} Thermal;

typedef struct {
    uint32_t version, clockType;
    struct {
        uint32_t isPresent, frequency;
    } domain[32];
} Clocks;

static struct FakeNvGPU* gpuOf(void* handle) {
    for (uint32_t i = 0; i < fakeNvAPI.gpuCount && i < 4; ++i) {
        if (handle == &fakeNvAPI.gpus[i])
            return &fakeNvAPI.gpus[i];
    }
    return NULL;
}

static int32_t initialize(void) { return fakeNvAPI.initializeStatus; }

static int32_t enumGPUs(void** handles, uint32_t* count) {
    if (fakeNvAPI.enumStatus != 0)
        return fakeNvAPI.enumStatus;
    for (uint32_t i = 0; i < fakeNvAPI.gpuCount && i < 4; ++i)
        handles[i] = &fakeNvAPI.gpus[i];
    *count = fakeNvAPI.gpuCount;
    return 0;
}

static int32_t thermal(void* handle, uint32_t sensor, Thermal* settings) {
    struct FakeNvGPU* gpu = gpuOf(handle);
    if (!gpu)
        return kInvalidArgument;
    if (settings->version != (sizeof(Thermal) | 2u << 16) || sensor != 0 || settings->sensor[0].controller != 1 ||
        settings->sensor[0].target != 1) {
        ++fakeNvAPI.badRecords;
        return kIncompatibleVersion;
    }
    if (gpu->thermalStatus != 0)
        return gpu->thermalStatus;
    settings->count = 1;
    settings->sensor[0].currentTemp = gpu->temperature;
    return 0;
}

static int32_t clocks(void* handle, Clocks* frequencies) {
    struct FakeNvGPU* gpu = gpuOf(handle);
    if (!gpu)
        return kInvalidArgument;
    Clocks clean;
    memset(&clean, 0, sizeof clean);
    clean.version = sizeof(Clocks) | 2u << 16;
    if (memcmp(&clean, frequencies, sizeof clean) != 0) {
        ++fakeNvAPI.badRecords;
        return kIncompatibleVersion;
    }
    if (gpu->clockStatus != 0)
        return gpu->clockStatus;
    frequencies->domain[0].isPresent = gpu->graphicsPresent;
    frequencies->domain[0].frequency = gpu->graphicsKHz;
    frequencies->domain[4].isPresent = gpu->memoryPresent;
    frequencies->domain[4].frequency = gpu->memoryKHz;
    return 0;
}

static int32_t busId(void* handle, uint32_t* bus) {
    struct FakeNvGPU* gpu = gpuOf(handle);
    if (!gpu)
        return kInvalidArgument;
    *bus = gpu->bus;
    return gpu->busStatus;
}

static int32_t slotId(void* handle, uint32_t* slot) {
    struct FakeNvGPU* gpu = gpuOf(handle);
    if (!gpu)
        return kInvalidArgument;
    *slot = gpu->slot;
    return gpu->slotStatus;
}

static int32_t unload(void) {
    ++fakeNvAPI.unloadCalls;
    return fakeNvAPI.unloadStatus;
}

void* nvapi_QueryInterface(uint32_t id) {
    static const struct {
        uint32_t id;
        uint32_t bit;
        void* function;
    } table[] = {
        {0x0150E828, FakeNvInitialize, (void*)initialize}, {0xE5AC921F, FakeNvEnum, (void*)enumGPUs},
        {0xE3640A56, FakeNvThermal, (void*)thermal},       {0xDCB616C3, FakeNvClocks, (void*)clocks},
        {0x1BE0B8E5, FakeNvBus, (void*)busId},             {0x2A0A350F, FakeNvSlot, (void*)slotId},
        {0xD22BDD7E, FakeNvUnload, (void*)unload},
    };
    for (size_t i = 0; i < sizeof table / sizeof table[0]; ++i) {
        if (table[i].id == id)
            return (fakeNvAPI.missing & table[i].bit) ? NULL : table[i].function;
    }
    return NULL;
}
