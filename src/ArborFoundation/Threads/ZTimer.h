// ZTimer: performs a selector on the main thread after an interval, once or
// every interval until invalidated, whichever thread made it.
//
// Each fire is handed to the main thread as a delayed call
// (ZPerformSelectorAfterDelay without a run loop), which keeps the timer
// alive until it has run: a repeating timer lives until invalidated even when
// its creator lets it go. The next fire of a repeating timer is counted from
// the end of the one before.
//
// The selector is performed with the timer as its argument and with the timer
// lock held. It may invalidate its own timer; another thread that invalidates
// waits until the fire is over, so after invalidate returns the selector is
// neither running nor will it run again.
//
// Any thread.
#pragma once

#include <mutex>

#include "ArborFoundation/Core/ZObject.h"
#include "ArborFoundation/Core/ZResult.h"

class ZSelector;

class ZTimer : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A new timer, already scheduled to fire after the interval (seconds; a
    // negative one counts as 0). The timer keeps the selector and the user
    // info (which may be null). kZErrInvalidArguments for a null selector or
    // an interval that is not a number; the main thread's failure when it
    // cannot take the fire (for instance before the program has set up its
    // main thread), and then the timer never exists. out is written on
    // success only.
    static ZResult timerWithInterval(ZRef<ZTimer>& out, double seconds, ZRef<ZSelector> selector, bool repeats,
                                     ZObject* userInfo);

    void* conformsTo(ZClassName name) override;

    // No further fire performs the selector, a pending one included, and a
    // repeating timer is not scheduled again.
    void invalidate();
    // The user info given at creation, or null.
    ZRef<ZObject> userInfo();

protected:
    ZTimer(double seconds, ZRef<ZSelector> selector, bool repeats, ZObject* userInfo);
    ~ZTimer() override;

private:
    // Runs on the main thread when the interval has passed.
    void fire();
    // Hands the next fire to the main thread.
    ZResult schedule();

    std::recursive_mutex m_timerLock;  // guards m_isInvalidated; held while the selector runs
    const double m_interval;           // seconds, never negative
    const ZRef<ZSelector> m_selector;
    const bool m_repeats;
    bool m_isInvalidated = false;
    const ZRef<ZObject> m_userInfo;
};
