// TLPAudioInProxy: receives a capture source's callbacks for the sound
// channel. The capture thread queues each sample or stores a state code and
// signals the sound thread's event; the sound thread takes them out. One
// proxy serves one start of sound: its selectors are removed from the source
// when sound stops.
//
// Any thread. The proxy's lock is the innermost: the sound thread takes it
// inside the module lock, and the capture thread takes only this one.
#pragma once

#include <cstdint>
#include <mutex>

#include "ArborFoundation/Core/ZObject.h"

class ZAudioIn;
class ZMediaSample;
class ZMediaSamplesBuffer;
class ZWaitHandle;

class TLPAudioInProxy : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A proxy that signals the event (retained) with an empty queue and
    // state 0.
    static ZRef<TLPAudioInProxy> createWithEvent(ZWaitHandle* event);

    void* conformsTo(ZClassName name) override;

    // The source's callbacks (capture thread).
    void audioInDidCaptureSample(ZAudioIn* source, ZMediaSample* sample);
    void audioInDidChangeState(ZAudioIn* source, int32_t code);

    // The oldest queued sample (null when none) and the last state code.
    ZRef<ZMediaSample> takeSample(int32_t& status);

protected:
    TLPAudioInProxy() = default;
    ~TLPAudioInProxy() override;

private:
    std::mutex m_lock;                     // guards m_status; orders queue and signal
    ZRef<ZWaitHandle> m_event;             // the sound thread's wake event
    ZRef<ZMediaSamplesBuffer> m_samples;   // captured, not yet taken
    int32_t m_status = 0;
};
