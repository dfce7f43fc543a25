// TLPAudioInSplitter: lets several consumers share one capture source. The
// first consumer makes the splitter create and start the base capture (the
// first registered "ZAudioIn") on a stereo PCM type both can use; every
// captured sample goes to the consumers that play, every state code to all
// of them. The base stops at its first callback after the last consumer has
// gone, or when the splitter goes. Consumers beyond the first need the switcher to hold a device; this
// system's switcher holds none, so one consumer at a time is served.
//
// Threads: m_lock guards every field. The base's capture thread calls the
// two callbacks, which take m_lock and, to read a play state, each
// consumer's lock inside it; the consumers' selectors run on that thread
// with m_lock held. createAudioIn and removeAudioIn take m_lock and call the
// switcher, whose lock comes after it.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"

class TLPAudioInSplitterRelay;
class TLPSplitterAudioIn;
class ZAudioDevice;
class ZAudioIn;
class ZMediaSample;
class ZMediaType;

class TLPAudioInSplitter : public ZObject {
    Z_DECLARE_CLASS();

public:
    // The registry's creator.
    static ZRef<ZObject> create();

    void* conformsTo(ZClassName name) override;

    // A new consumer of the shared capture, or null when it cannot be shared
    // or started.
    ZRef<TLPSplitterAudioIn> createAudioIn();
    // A consumer leaves (its destructor calls this).
    void removeAudioIn(TLPSplitterAudioIn* consumer);

    // The base's callbacks (its capture thread).
    void baseDidCaptureSample(ZAudioIn* base, ZMediaSample* sample);
    void baseDidChangeState(ZAudioIn* base, int32_t code);

    // What the splitter holds, for inspection.
    bool isBaseRunning();
    uint64_t consumerCount();

protected:
    TLPAudioInSplitter();
    ~TLPAudioInSplitter() override;

    // A new base capture: the first registered "ZAudioIn", or null.
    virtual ZRef<ZAudioIn> makeBaseAudioIn();

private:
    // Creates and starts the base for the first consumer; false on failure.
    bool startBaseLocked();
    // Stops and lets the base go when no consumer is left.
    void idleCheckLocked();

    std::mutex m_lock;  // guards every field
    ZRef<ZAudioDevice> m_device;   // handed out by the switcher
    ZRef<ZAudioIn> m_baseAudioIn;
    bool m_isBaseRunning = false;
    ZRef<ZMediaType> m_sharedType; // the base's type, given to every consumer
    std::vector<TLPSplitterAudioIn*> m_consumers;  // not retained: each removes itself when destroyed
    // Receives the base's callbacks and hands them on until the splitter
    // detaches it, so that no callback reaches a splitter that is going.
    ZRef<TLPAudioInSplitterRelay> m_relay;  // made with the splitter, never null
};
