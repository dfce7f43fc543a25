// TLPAudioInSplitter: lets several consumers share one capture source. The
// first consumer makes the splitter create and start the base capture (the
// first registered "ZAudioIn") on a stereo PCM type both can use; every
// captured sample goes to the consumers that play, every state code to all
// of them. The base stops at its first callback after the last consumer has
// gone, or when the splitter goes. Consumers beyond the first need the switcher to hold a device; this
// system's switcher holds none, so one consumer at a time is served.
//
// Threads: m_lock guards every field and is never held while the base or
// the switcher is called: the base calls back with its own lock held, and
// the two callbacks (through a relay that stops a base let go once no lock
// is held) take m_lock and, to read a play state, each consumer's
// lock inside it; the consumers' selectors run on that thread with m_lock
// held. createAudioIn holds m_makingLock, so that one consumer is made at a
// time, while it calls the base and the switcher.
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

    // The base's callbacks (its capture thread, through the relay). Each
    // answers the base when no consumer is left, marked stopped and let go:
    // the caller stops it once no lock is held; else null.
    ZRef<ZAudioIn> baseDidCaptureSample(ZAudioIn* base, ZMediaSample* sample);
    ZRef<ZAudioIn> baseDidChangeState(ZAudioIn* base, int32_t code);

    // What the splitter holds, for inspection.
    bool isBaseRunning();
    uint64_t consumerCount();

protected:
    TLPAudioInSplitter();
    ~TLPAudioInSplitter() override;

    // A new base capture: the first registered "ZAudioIn", or null.
    virtual ZRef<ZAudioIn> makeBaseAudioIn();

private:
    // Creates and starts the base for the first consumer, which it answers;
    // null on failure. Under m_makingLock, without m_lock.
    ZRef<TLPSplitterAudioIn> startBase();
    // The running base when no consumer is left or coming, marked stopped
    // and taken out; else null.
    ZRef<ZAudioIn> takeIdleBaseLocked();

    std::mutex m_makingLock;  // held through createAudioIn; taken before m_lock
    std::mutex m_lock;  // guards every field below
    uint64_t m_joiningCount = 0;  // consumers joining a running base while the switcher answers
    ZRef<ZAudioDevice> m_device;   // handed out by the switcher
    ZRef<ZAudioIn> m_baseAudioIn;
    bool m_isBaseRunning = false;
    ZRef<ZMediaType> m_sharedType; // the base's type, given to every consumer
    std::vector<TLPSplitterAudioIn*> m_consumers;  // not retained: each removes itself when destroyed
    // Receives the base's callbacks and hands them on until the splitter
    // detaches it, so that no callback reaches a splitter that is going.
    ZRef<TLPAudioInSplitterRelay> m_relay;  // made with the splitter, never null
};
