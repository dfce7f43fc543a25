// TLChatClock: the time and the one-shot timers of the chat. The chat asks it
// for the current time (message times, text hashes, the history throttle)
// and for the peer-typing timer; tests give the chat one they drive by hand.
//
// This class is the real one: the wall clock and ZTimer, whose fires arrive
// on the main (GUI) thread. GUI thread only.
#pragma once

#include "ArborFoundation/Core/ZObject.h"

class ZSelector;

class TLChatClock : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<TLChatClock> create();

    void* conformsTo(ZClassName name) override;

    // Seconds since 2001-01-01 00:00 UTC.
    virtual double now();
    // Performs the selector once after the delay (seconds) on the GUI thread.
    // The answer is the timer to give to cancelTimer; null when it could not
    // be started (the selector then never runs).
    virtual ZRef<ZObject> startTimer(double seconds, ZRef<ZSelector> selector);
    // The timer's selector does not run after this; null is ignored.
    virtual void cancelTimer(ZObject* timer);

protected:
    TLChatClock() = default;
    ~TLChatClock() override = default;
};
