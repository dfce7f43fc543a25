// ZSocketPoll: the waiting back end of a run loop. It keeps a set of native
// sources, each with a mask of the events wanted (kZRunLoopEventRead,
// kZRunLoopEventWrite), and waits until one of them is ready or another
// thread wakes it. The platform implementation registers itself with the
// class registry under this name.
//
// Threads: every operation may be called from any thread; poll itself is
// called by one thread at a time (the loop's). Changing the set wakes a poll
// in progress, so the next poll sees the new set.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class MRunLoopSourceNative;

// One ready source and what it is ready for: kZRunLoopEventRead and
// kZRunLoopEventWrite as registered, plus kZRunLoopEventError and
// kZRunLoopEventHangUp. The source is not retained.
struct ZSocketPollEvent {
    MRunLoopSourceNative* source = nullptr;
    uint32_t events = 0;
};

class ZSocketPoll : public ZObject {
public:
    Z_DECLARE_CLASS_NAME();
    void* conformsTo(ZClassName name) override;

    // A new poll set from the registered implementation, or null.
    static ZRef<ZSocketPoll> create();

    // True when this poll set can wait on the source.
    virtual bool acceptsSource(MRunLoopSourceNative* source) = 0;
    // Adds the source with the mask, or replaces the mask of a source already
    // present (the source is retained while it is in the set). Answers 0.
    virtual ZResult addSource(MRunLoopSourceNative* source, uint32_t events) = 0;
    // Sets the mask of a source present; a mask with neither read nor write
    // removes it. Answers 0, also when the source is absent.
    virtual ZResult modifySource(MRunLoopSourceNative* source, uint32_t events) = 0;
    // Answers 0 when the source was present, -1 when not.
    virtual ZResult removeSource(MRunLoopSourceNative* source) = 0;
    // Waits up to timeoutMicroseconds (0: do not wait; below 0: no limit) and
    // fills at most maximum pairs with the ready sources. Answers 0 with the
    // number of pairs in *count (when count is given), kZErrEmpty (-102) when
    // nothing was ready or the wait was woken, or a mapped system error.
    virtual ZResult poll(ZSocketPollEvent* pairs, int32_t maximum, int32_t* count, int64_t timeoutMicroseconds) = 0;
    // True when wakeUp really makes a waiting poll return.
    virtual bool canWakeUp();
    // Makes a poll waiting on another thread (or the next one) return soon.
    virtual void wakeUp();

protected:
    ~ZSocketPoll() override = default;
};
