// ZPulseAudioDevices: the PulseAudio server's sinks and sources as the
// device list, registered under "ZAudioDevices". Every call opens a fresh
// connection; the default output is the default sink, the default input the
// default source.
//
// Threads: any thread; no state between calls.
#pragma once

#include "ArborMedia/Audio/ZAudioDevices.h"

class ZPulseAudioDevices : public ZAudioDevices {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZPulseAudioDevices> create();
    void* conformsTo(ZClassName name) override;

    // Every sink, then every source; null when the server cannot be asked.
    ZRef<ZArray> allDevices() override;
    ZRef<ZAudioDevice> defaultInputDevice() override;
    ZRef<ZAudioDevice> defaultOutputDevice() override;

protected:
    ZPulseAudioDevices();
    ~ZPulseAudioDevices() override;

private:
    ZRef<ZAudioDevice> defaultDevice(bool isOutput);
};
