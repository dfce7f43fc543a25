// Small helpers of the in-process window tests: running the toolkit's
// pending work, finding child windows, and pressing keys and buttons the way
// the toolkit delivers them.
#pragma once

#include <wx/app.h>
#include <wx/button.h>
#include <wx/event.h>
#include <wx/time.h>
#include <wx/window.h>

#include <vector>

// Runs pending events, posts and deferred deletions (a few rounds, since
// one can queue the next).
inline void ZWxPump(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) {
        wxTheApp->Yield(/*onlyIfNeeded=*/true);
        wxTheApp->ProcessPendingEvents();
        (void)wxTheApp->ProcessIdle();  // deletes the windows destroyed meanwhile
    }
}

// Runs the toolkit's work until the condition holds or the seconds pass
// (what the window manager sends, such as the focus, comes when it comes);
// answers the condition.
template <typename Condition>
bool ZWxPumpUntil(Condition condition, double seconds = 20.0) {
    const wxLongLong end = wxGetLocalTimeMillis() + static_cast<long>(seconds * 1000);
    while (!condition()) {
        if (wxGetLocalTimeMillis() > end)
            return false;
        wxTheApp->Yield(/*onlyIfNeeded=*/true);
        wxTheApp->ProcessPendingEvents();
        (void)wxTheApp->ProcessIdle();
    }
    return true;
}

// Every descendant of the window that is a T, in creation order.
template <typename T>
std::vector<T*> ZWxChildren(wxWindow* window) {
    std::vector<T*> found;
    for (wxWindow* child : window->GetChildren()) {
        if (child->IsKindOf(wxCLASSINFO(T)))
            found.push_back(static_cast<T*>(child));
        for (T* deeper : ZWxChildren<T>(child))
            found.push_back(deeper);
    }
    return found;
}

inline wxButton* ZWxButton(wxWindow* window, int id) {
    for (wxButton* button : ZWxChildren<wxButton>(window))
        if (button->GetId() == id)
            return button;
    return nullptr;
}

inline void ZWxClick(wxButton* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

// A key as the toolkit's char hook sees it first.
inline void ZWxPressKey(wxWindow* window, int keyCode) {
    wxKeyEvent event(wxEVT_CHAR_HOOK);
    event.m_keyCode = keyCode;
    event.SetEventObject(window);
    window->ProcessWindowEvent(event);
}
