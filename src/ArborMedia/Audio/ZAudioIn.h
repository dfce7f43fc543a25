// ZAudioIn: the abstract sound capture source. It produces PCM media samples
// of one chosen type and tells its owner when capture has ended. Without a
// chosen device it records what the computer plays (a loopback capture of
// the default playback device). Implementations come from the class
// registry ("ZAudioIn").
//
// The owner: creates a source; optionally setDevice; outputTypes;
// setOutputType with one of them; adds one selector to sampleCallbacks
// (performed with the source and each new ZMediaSample) and one to
// stateCallbacks (performed with the source and a state code); setPlayState
// 1; later setPlayState 0, removes its selectors and lets the source go.
// After a state code the capture has ended and the owner makes a new source.
//
// Threads: the owner's thread calls the operations; the callbacks come from
// the source's capture thread (sample callbacks with the source's lock held:
// they may call the source but must not wait for a thread that needs it).
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"
#include "ArborFoundation/Runtime/ZCallbackList.h"

class ZArray;
class ZAudioDevice;
class ZMediaType;

// State codes told to the state callbacks.
enum : int32_t {
    // The default playback device changed, the chosen device went away, or
    // the stream was cut off and another default device appeared: capture
    // must be set up again.
    kZAudioInReinit = -10123,
    // Capture stopped for good.
    kZAudioInFailed = -1,
};

// Play states.
enum ZAudioInPlayState : int32_t {
    kZAudioInStopped = 0,
    kZAudioInPlaying = 1,
    kZAudioInPaused = 2,
};

class ZAudioIn : public ZObject {
    Z_DECLARE_CLASS();

public:
    void* conformsTo(ZClassName name) override;

    // Chooses the device (null: the default playback device); allowed only
    // before the first setOutputType.
    virtual ZResult setDevice(ZAudioDevice* device) = 0;
    // The open device, or null.
    virtual ZRef<ZAudioDevice> device();
    // The PCM types of the chosen device, else of the default playback
    // device, else an empty array.
    virtual ZRef<ZArray> outputTypes() = 0;
    // Chooses the format and opens the device.
    virtual ZResult setOutputType(ZMediaType* type) = 0;
    // 0 stopped, 1 playing, 2 paused.
    virtual ZResult setPlayState(int32_t state) = 0;

    ZCallbackList& sampleCallbacks() { return m_sampleCallbacks; }
    ZCallbackList& stateCallbacks() { return m_stateCallbacks; }

protected:
    ZAudioIn();
    ~ZAudioIn() override;

    std::recursive_mutex m_lock;  // guards the fields of the implementation
    ZCallbackList m_sampleCallbacks;
    ZCallbackList m_stateCallbacks;
};
