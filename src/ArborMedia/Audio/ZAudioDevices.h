// ZAudioDevices: the list of sound endpoints and the default ones. The
// implementation comes from the class registry ("ZAudioDevices"); every call
// asks the system afresh.
//
// Threads: any thread; an implementation keeps no state between calls.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZArray;
class ZAudioDevice;

class ZAudioDevices : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A new object of the first registered implementation, or null.
    static ZRef<ZAudioDevices> create();
    void* conformsTo(ZClassName name) override;

    // Arrays of ZAudioDevice, or null when the system cannot be asked.
    virtual ZRef<ZArray> allDevices() = 0;
    // allDevices filtered by hasInputs, respectively hasOutputs.
    virtual ZRef<ZArray> inputDevices();
    virtual ZRef<ZArray> outputDevices();
    // The default capture and playback endpoints, or null.
    virtual ZRef<ZAudioDevice> defaultInputDevice() = 0;
    virtual ZRef<ZAudioDevice> defaultOutputDevice() = 0;

protected:
    ZAudioDevices();
    ~ZAudioDevices() override;
};
