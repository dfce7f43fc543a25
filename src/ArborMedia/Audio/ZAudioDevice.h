// ZAudioDevice: one sound endpoint: a device the computer plays to (captured
// through loopback) or records from, with the PCM formats it can deliver.
// ZAudioDevices (its own file) lists them.
//
// Threads: a device object takes no lock and may be used from any thread.
#pragma once

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZArray;
class ZString;

class ZAudioDevice : public ZObject {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override;

    // The display name.
    virtual ZRef<ZString> name() = 0;
    // The endpoint's identifier, or null.
    virtual ZRef<ZString> uid() = 0;
    // Two operations without behaviour in this system: kZErrNotImplemented.
    virtual ZResult firstReservedOperation();
    virtual ZResult secondReservedOperation();
    // Whether sound can be captured from the device (directly or through
    // loopback).
    virtual bool hasInputs() = 0;
    // Whether the computer plays to the device.
    virtual bool hasOutputs() = 0;
    // Capturing records what the device plays.
    virtual bool isLoopbackSource() = 0;
    // A new array of the PCM ZMediaTypes the device can deliver.
    virtual ZRef<ZArray> supportedOutputTypes() = 0;

protected:
    ZAudioDevice();
    ~ZAudioDevice() override;
};
