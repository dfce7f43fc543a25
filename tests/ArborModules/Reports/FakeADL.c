/* A stand-in ADL library for the video report's tests, answering from the
 * state "fakeADL" (FakeGPULibraries.h). Built three ways: with every entry
 * point, with FAKE_ADL_BASE_ONLY (no Overdrive 5/6/N entry points) and
 * with FAKE_ADL_NO_CAPS (no ADL2_Overdrive_Caps). Records that should come
 * zero-filled and are not are counted in badRecords. */
#include <stdlib.h>
#include <string.h>

#include "FakeGPULibraries.h"

struct FakeADLState fakeADL;

typedef void* (*Allocate)(int32_t);
static void* s_block;

enum { kInfoSize = 1572, kIndexOffset = 4, kBusOffset = 264, kDeviceOffset = 268, kInvalidArgument = -3 };

static struct FakeADLAdapter* adapterOf(int32_t index) {
    for (int32_t i = 0; i < fakeADL.count && i < 8; ++i) {
        if (fakeADL.adapters[i].index == index)
            return &fakeADL.adapters[i];
    }
    return NULL;
}

int32_t ADL2_Main_Control_Create(Allocate allocate, int32_t connectedOnly, void** context) {
    ++fakeADL.createCalls;
    fakeADL.connectedOnly = connectedOnly;
    if (fakeADL.createResult != 0)
        return fakeADL.createResult;
    /* ADL keeps what it allocates through the callback until it is destroyed. */
    s_block = allocate(64);
    *context = &fakeADL;
    return 0;
}

int32_t ADL2_Main_Control_Destroy(void* context) {
    ++fakeADL.destroyCalls;
    free(s_block);
    s_block = NULL;
    return context == &fakeADL ? fakeADL.destroyResult : kInvalidArgument;
}

int32_t ADL2_Adapter_NumberOfAdapters_Get(void* context, int32_t* count) {
    *count = fakeADL.count;
    return fakeADL.numberStatus;
}

int32_t ADL2_Adapter_AdapterInfo_Get(void* context, void* infos, int32_t size) {
    if (fakeADL.infoStatus != 0)
        return fakeADL.infoStatus;
    if (size != fakeADL.count * kInfoSize)
        return kInvalidArgument;
    for (int32_t i = 0; i < fakeADL.count; ++i) {
        unsigned char* record = (unsigned char*)infos + (size_t)i * kInfoSize;
        memcpy(record + kIndexOffset, &fakeADL.adapters[i].index, 4);
        memcpy(record + kBusOffset, &fakeADL.adapters[i].bus, 4);
        memcpy(record + kDeviceOffset, &fakeADL.adapters[i].device, 4);
    }
    return 0;
}

int32_t ADL2_Adapter_ID_Get(void* context, int32_t index, int32_t* id) {
    struct FakeADLAdapter* a = adapterOf(index);
    if (!a)
        return kInvalidArgument;
    *id = a->id;
    return a->idStatus;
}

#ifndef FAKE_ADL_NO_CAPS
int32_t ADL2_Overdrive_Caps(void* context, int32_t index, int32_t* supported, int32_t* enabled, int32_t* version) {
    struct FakeADLAdapter* a = adapterOf(index);
    if (!a)
        return kInvalidArgument;
    *supported = a->supported;
    *enabled = 1;
    *version = a->version;
    return a->capsStatus;
}
#endif

#ifndef FAKE_ADL_BASE_ONLY
static int isZero(const void* record, size_t size) {
    const unsigned char* p = record;
    for (size_t i = 0; i < size; ++i) {
        if (p[i] != 0)
            return 0;
    }
    return 1;
}

int32_t ADL2_Overdrive5_CurrentActivity_Get(void* context, int32_t index, int32_t* activity) {
    struct FakeADLAdapter* a = adapterOf(index);
    if (!a)
        return kInvalidArgument;
    if (!isZero(activity, 40))
        ++fakeADL.badRecords;
    activity[1] = a->core;
    activity[2] = a->memory;
    return a->clockStatus;
}

int32_t ADL2_Overdrive5_ThermalDevices_Enum(void* context, int32_t index, int32_t controller, int32_t* info) {
    struct FakeADLAdapter* a = adapterOf(index);
    if (!a || controller != 0)
        return kInvalidArgument;
    if (!isZero(info, 16))
        ++fakeADL.badRecords;
    info[1] = a->domain;
    return a->thermalStatus;
}

int32_t ADL2_Overdrive5_Temperature_Get(void* context, int32_t index, int32_t controller, int32_t* temperature) {
    struct FakeADLAdapter* a = adapterOf(index);
    if (!a || controller != 0)
        return kInvalidArgument;
    if (!isZero(temperature, 8))
        ++fakeADL.badRecords;
    temperature[1] = a->milli;
    return a->temperatureStatus;
}

int32_t ADL2_Overdrive6_ThermalController_Caps(void* context, int32_t index, int32_t* caps) {
    struct FakeADLAdapter* a = adapterOf(index);
    if (!a)
        return kInvalidArgument;
    if (!isZero(caps, 28))
        ++fakeADL.badRecords;
    caps[0] = a->od6Capabilities;
    return a->thermalStatus;
}

int32_t ADL2_Overdrive6_Temperature_Get(void* context, int32_t index, int32_t* milli) {
    struct FakeADLAdapter* a = adapterOf(index);
    if (!a)
        return kInvalidArgument;
    *milli = a->milli;
    return a->temperatureStatus;
}

int32_t ADL2_Overdrive6_CurrentStatus_Get(void* context, int32_t index, int32_t* status) {
    struct FakeADLAdapter* a = adapterOf(index);
    if (!a)
        return kInvalidArgument;
    if (!isZero(status, 36))
        ++fakeADL.badRecords;
    status[0] = a->core;
    status[1] = a->memory;
    return a->clockStatus;
}

int32_t ADL2_OverdriveN_Temperature_Get(void* context, int32_t index, int32_t type, int32_t* milli) {
    struct FakeADLAdapter* a = adapterOf(index);
    if (!a || type != 1)
        return kInvalidArgument;
    *milli = a->milli;
    return a->temperatureStatus;
}

int32_t ADL2_OverdriveN_PerformanceStatus_Get(void* context, int32_t index, int32_t* status) {
    struct FakeADLAdapter* a = adapterOf(index);
    if (!a)
        return kInvalidArgument;
    if (!isZero(status, 72))
        ++fakeADL.badRecords;
    status[0] = a->core;
    status[1] = a->memory;
    return a->clockStatus;
}
#endif
