/* What the stand-in NvAPI and ADL libraries of the video report's tests
 * answer: each library exports one state variable ("fakeNvAPI", "fakeADL")
 * that the tests fill before a report run and read after it. */
#ifndef FAKE_GPU_LIBRARIES_H
#define FAKE_GPU_LIBRARIES_H

#include <stdint.h>

struct FakeNvGPU {
    int32_t thermalStatus;
    int32_t temperature;
    int32_t clockStatus;
    uint32_t graphicsPresent, graphicsKHz;
    uint32_t memoryPresent, memoryKHz;
    int32_t busStatus;
    uint32_t bus;
    int32_t slotStatus;
    uint32_t slot;
};

/* Bits of "missing": the functions nvapi_QueryInterface does not answer. */
enum { FakeNvInitialize = 1, FakeNvEnum = 2, FakeNvThermal = 4, FakeNvClocks = 8, FakeNvBus = 16, FakeNvSlot = 32,
       FakeNvUnload = 64 };

struct FakeNvAPIState {
    int32_t initializeStatus;
    int32_t enumStatus;
    uint32_t gpuCount;
    struct FakeNvGPU gpus[4];
    int32_t unloadStatus;
    uint32_t missing;
    /* Records received with a wrong version or presets. */
    int32_t badRecords;
    int32_t unloadCalls;
};

struct FakeADLAdapter {
    int32_t index, bus, device;
    int32_t idStatus, id;
    int32_t capsStatus, supported, version;
    int32_t clockStatus, core, memory;
    int32_t thermalStatus, domain;
    int32_t temperatureStatus, milli;
    int32_t od6Capabilities;
};

struct FakeADLState {
    int32_t createResult;
    int32_t destroyResult;
    int32_t createCalls, destroyCalls;
    int32_t connectedOnly;
    int32_t numberStatus;
    int32_t count;
    int32_t infoStatus;
    struct FakeADLAdapter adapters[8];
    int32_t badRecords;
};

#endif
