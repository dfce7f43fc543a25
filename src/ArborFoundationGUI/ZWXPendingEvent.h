// ZWXPendingEvent: a selector posted to the GUI thread with a delay, waiting
// for the one-shot wxWidgets timer that will fire it.
//
// The record keeps the selector and its target alive (retainTarget) until it
// is destroyed, whether or not the selector was performed. GUI thread only.
#pragma once

#include <cstdint>

#include "ArborFoundation/Core/ZObject.h"

class ZSelector;
class wxTimer;

class ZWXPendingEvent : public ZObject {
    Z_DECLARE_CLASS();

public:
    // A record for the selector, fired by the timer (borrowed: the bridge
    // owns its timers). Null for a null selector or timer.
    static ZRef<ZWXPendingEvent> pendingEventWithSelector(ZRef<ZSelector> selector, wxTimer* timer, int32_t timerId);

    void* conformsTo(ZClassName name) override;

    ZSelector* selector() const { return m_selector.get(); }
    wxTimer* timer() const { return m_timer; }
    int32_t timerId() const { return m_timerId; }

protected:
    ZWXPendingEvent(ZRef<ZSelector> selector, wxTimer* timer, int32_t timerId);
    ~ZWXPendingEvent() override;

private:
    ZRef<ZSelector> m_selector;  // its target retained through retainTarget
    wxTimer* m_timer;            // the timer that fires the selector
    int32_t m_timerId;           // that timer's id
};
