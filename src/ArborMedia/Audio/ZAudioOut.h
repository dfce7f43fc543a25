// ZAudioOut: the base of sound playback sinks, found through the class
// registry under "ZAudioOut". The agent only captures sound, so no
// implementation is registered and create answers null; the base gives the
// defaults a sink inherits when it does not override them.
//
// Threads: the base keeps no state.
#pragma once

#include "ArborMedia/Audio/ZAudioDevice.h"
#include "ArborMedia/Media/ZMediaTransform.h"

class ZAudioOut : public ZObject, public MMediaDest {
    Z_DECLARE_CLASS();

public:
    // A new object of the first registered implementation, or null.
    static ZRef<ZAudioOut> create();
    void* conformsTo(ZClassName name) override;

    // Choosing the playback device: kZErrNotImplemented in the base.
    virtual ZResult setDevice(ZAudioDevice* device);
    // The chosen device, or null.
    virtual ZRef<ZAudioDevice> device();
    // The PCM formats the sink takes: 2 channels, 44100 Hz, 16 bits.
    virtual ZRef<ZArray> supportedInputTypes();
    virtual ZResult start() = 0;
    virtual ZResult stop() = 0;
    virtual bool isRunning() = 0;
    // The playback volume from 0 to 1, or -1.0 when the sink has none.
    virtual double volume();
    // kZErrFail in the base: it has no volume to set.
    virtual ZResult setVolume(double volume);

protected:
    ZAudioOut();
    ~ZAudioOut() override;
};
