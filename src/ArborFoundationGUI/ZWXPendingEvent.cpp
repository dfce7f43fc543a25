#include "ArborFoundationGUI/ZWXPendingEvent.h"

#include <new>
#include <utility>

#include "ArborFoundation/Runtime/ZSelector.h"

Z_DEFINE_CLASS_NAME(ZWXPendingEvent);

ZRef<ZWXPendingEvent> ZWXPendingEvent::pendingEventWithSelector(ZRef<ZSelector> selector, wxTimer* timer,
                                                                int32_t timerId) {
    if (!selector || !timer)
        return nullptr;
    return ZRef<ZWXPendingEvent>(new ZWXPendingEvent(std::move(selector), timer, timerId));
}

ZWXPendingEvent::ZWXPendingEvent(ZRef<ZSelector> selector, wxTimer* timer, int32_t timerId)
    : m_selector(std::move(selector)), m_timer(timer), m_timerId(timerId) {
    m_selector->retainTarget();
}

ZWXPendingEvent::~ZWXPendingEvent() { m_selector->releaseTarget(); }

void* ZWXPendingEvent::conformsTo(ZClassName name) { return ZConformsToChain<ZWXPendingEvent, ZObject>(this, name); }
