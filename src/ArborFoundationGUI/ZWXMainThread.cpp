#include "ArborFoundationGUI/ZWXMainThread.h"

#include <wx/app.h>
#include <wx/event.h>
#include <wx/eventfilter.h>
#include <wx/thread.h>
#include <wx/timer.h>

#include <climits>
#include <new>
#include <utility>
#include <vector>

#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "ArborFoundationGUI/ZWXPendingEvent.h"

namespace {

// The event type of posts, used for nothing else. Defined before the filter
// below, so that it is set when the filter is constructed.
const wxEventType s_selectorEventType = wxNewEventType();

// A post on its way to the GUI thread: the selector, its target retained for
// as long as the event (or a clone of it) exists, and the delay in seconds
// (-1.0 for none).
class ZWXSelectorEvent : public wxEvent {
public:
    ZWXSelectorEvent(ZRef<ZSelector> selector, double delay)
        : wxEvent(-1, s_selectorEventType), m_selector(std::move(selector)), m_delay(delay) {
        m_selector->retainTarget();
    }
    ZWXSelectorEvent(const ZWXSelectorEvent& other)
        : wxEvent(other), m_selector(other.m_selector), m_delay(other.m_delay) {
        m_selector->retainTarget();
    }
    ~ZWXSelectorEvent() override { m_selector->releaseTarget(); }

    wxEvent* Clone() const override { return new ZWXSelectorEvent(*this); }

    const ZRef<ZSelector>& selector() const { return m_selector; }
    double delay() const { return m_delay; }

private:
    ZRef<ZSelector> m_selector;
    double m_delay;
};

// Sees every event that any wxWidgets handler processes, before the handler.
// It performs posts and fires the timers of delayed posts; everything else
// passes on untouched. GUI thread only, so its records need no lock.
class ZWXMainThreadFilter : public wxEventFilter {
public:
    ZWXMainThreadFilter() {
        wxEvtHandler::AddFilter(this);
        ZSetPerformOnMainThreadOverride(&ZPostToMainThread);
        ZSetPerformAfterDelayOverride(&ZPostToMainThreadAfterDelay);
    }
    ~ZWXMainThreadFilter() override {
        // Routes someone else installed meanwhile stay.
        if (ZSetPerformOnMainThreadOverride(nullptr) != &ZPostToMainThread)
            ZSetPerformOnMainThreadOverride(&ZPostToMainThread);
        if (ZSetPerformAfterDelayOverride(nullptr) != &ZPostToMainThreadAfterDelay)
            ZSetPerformAfterDelayOverride(&ZPostToMainThreadAfterDelay);
        wxEvtHandler::RemoveFilter(this);
    }

    int FilterEvent(wxEvent& event) override {
        const wxEventType type = event.GetEventType();
        if (type == s_selectorEventType) {
            auto& post = static_cast<ZWXSelectorEvent&>(event);
            if (post.delay() > 0)
                startTimer(post);
            else
                post.selector()->perform();
            return Event_Processed;
        }
        if (type == wxEVT_TIMER && !m_pendingEvents.empty())
            return fireTimer(static_cast<wxTimerEvent&>(event));
        return Event_Skip;
    }

private:
    // A one-shot timer of its own for a delayed post; the timer is its own
    // owner, so its event comes back through this filter.
    void startTimer(const ZWXSelectorEvent& post) {
        const double milliseconds = post.delay() * 1000.0;
        const int interval = milliseconds < static_cast<double>(INT_MAX) ? static_cast<int>(milliseconds) : INT_MAX;
        wxTimer* timer = new wxTimer();
        ZRef<ZWXPendingEvent> record = ZWXPendingEvent::pendingEventWithSelector(post.selector(), timer, timer->GetId());
        if (!record) {
            delete timer;
            return;
        }
        m_pendingEvents.push_back(record);
        if (!timer->StartOnce(interval)) {
            m_pendingEvents.pop_back();
            delete timer;
        }
    }

    // The record of the timer that fired, performed once and forgotten. The
    // timer is matched as an object, not by id alone: the application's own
    // timers may carry any id, also one that wxWidgets chose for ours.
    int fireTimer(wxTimerEvent& event) {
        wxTimer* timer = &event.GetTimer();
        for (auto it = m_pendingEvents.begin(); it != m_pendingEvents.end(); ++it) {
            if ((*it)->timer() != timer || (*it)->timerId() != event.GetId())
                continue;
            ZRef<ZWXPendingEvent> record = std::move(*it);
            m_pendingEvents.erase(it);
            // The timer is still inside its own notification; wxWidgets
            // deletes it once the event loop is idle.
            if (wxAppConsole* app = wxAppConsole::GetInstance())
                app->ScheduleForDestruction(timer);
            else
                delete timer;
            record->selector()->perform();
            return Event_Processed;
        }
        return Event_Skip;
    }

    // Delayed posts waiting for their timers, in the order the timers were
    // started.
    std::vector<ZRef<ZWXPendingEvent>> m_pendingEvents;
};

ZWXMainThreadFilter s_mainThreadFilter;

// Queues the selector on the application object, which takes over the event.
ZResult queuePost(ZRef<ZSelector> selector, double delay) {
    wxAppConsole* app = wxAppConsole::GetInstance();
    if (!app)
        return kZErrNotReady;  // dropped: the target was never retained
    auto* post = new ZWXSelectorEvent(std::move(selector), delay);
    app->QueueEvent(post);
    return kZOK;
}

}  // namespace

ZResult ZPostToMainThread(ZRef<ZSelector> selector, bool runNowIfOnMainThread) {
    if (!selector)
        return kZErrInvalidArguments;
    // Only the thread that runs wxWidgets' loop may call in at once: another
    // thread without a ZThread (one a library started) is not the GUI thread.
    if (runNowIfOnMainThread && ZThread::isMainThread() && wxThread::IsMain()) {
        selector->perform();
        return kZOK;
    }
    return queuePost(std::move(selector), -1.0);
}

ZResult ZPostToMainThreadAfterDelay(ZRef<ZSelector> selector, double seconds) {
    if (!selector)
        return kZErrInvalidArguments;
    return queuePost(std::move(selector), seconds > 0 ? seconds : -1.0);
}
