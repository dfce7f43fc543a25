#include "ArborFoundation/Threads/ZTimer.h"

#include <cmath>
#include <new>

#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"

Z_DEFINE_CLASS_NAME(ZTimer);

ZTimer::ZTimer(double seconds, ZRef<ZSelector> selector, bool repeats, ZObject* userInfo)
    : m_interval(seconds > 0 ? seconds : 0),
      m_selector(std::move(selector)),
      m_repeats(repeats),
      m_userInfo(userInfo) {}

ZTimer::~ZTimer() = default;

ZResult ZTimer::timerWithInterval(ZRef<ZTimer>& out, double seconds, ZRef<ZSelector> selector, bool repeats,
                                  ZObject* userInfo) {
    if (!selector || std::isnan(seconds))
        return kZErrInvalidArguments;
    ZRef<ZTimer> timer(new ZTimer(seconds, std::move(selector), repeats, userInfo));
    ZResult result = timer->schedule();
    if (result.failed())
        return result;
    out = std::move(timer);
    return kZOK;
}

void* ZTimer::conformsTo(ZClassName name) { return ZConformsToChain<ZTimer, ZObject>(this, name); }

void ZTimer::invalidate() {
    std::lock_guard<std::recursive_mutex> guard(m_timerLock);
    m_isInvalidated = true;
}

ZRef<ZObject> ZTimer::userInfo() { return m_userInfo; }

ZResult ZTimer::schedule() {
    return ZPerformSelectorAfterDelay(ZSelector::createWithMethod(this, &ZTimer::fire), nullptr, m_interval);
}

void ZTimer::fire() {
    std::lock_guard<std::recursive_mutex> guard(m_timerLock);
    if (m_isInvalidated)
        return;
    m_selector->perform(static_cast<MObject*>(this));
    // A repeating timer that cannot be scheduled again (the main thread no
    // longer takes work) simply stops.
    if (m_repeats && !m_isInvalidated)
        (void)schedule();  // see above: a timer that cannot be scheduled stops
}
