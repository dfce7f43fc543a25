// Small helpers of the in-process window tests: running the toolkit's
// pending work, finding child windows, and pressing keys and buttons the way
// the toolkit delivers them.
#pragma once

#include <wx/app.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/event.h>
#include <wx/time.h>
#include <wx/stattext.h>
#include <wx/window.h>

#include <functional>
#include <string>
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

// The most recently opened modal dialog that the predicate accepts, or null.
inline wxDialog* ZWxOpenModal(const std::function<bool(wxDialog*)>& accepts) {
    wxDialog* found = nullptr;
    for (wxWindow* window : wxTopLevelWindows) {
        // Checked first: a cast of a frame to a dialog is undefined.
        auto* dialog = window->IsKindOf(wxCLASSINFO(wxDialog)) ? static_cast<wxDialog*>(window) : nullptr;
        if (dialog && dialog->IsModal() && accepts(dialog))
            found = dialog;
    }
    return found;
}

// Runs the step with a modal dialog that the predicate accepts once one is
// open (a nested modal run starts after the click that opens it), looking
// again on each turn of the event loop. When none opens within the seconds,
// notes it in missed (when given) and ends the innermost modal run with
// 5101, so that the test goes on instead of waiting for ever.
inline void ZWxWhenModal(std::function<bool(wxDialog*)> accepts, std::function<void(wxDialog*)> step,
                         std::string* missed = nullptr, double seconds = 20.0, wxLongLong deadline = 0) {
    if (deadline == 0)
        deadline = wxGetLocalTimeMillis() + static_cast<long>(seconds * 1000);
    wxTheApp->CallAfter([=] {
        if (wxDialog* dialog = ZWxOpenModal(accepts)) {
            step(dialog);
            return;
        }
        if (wxGetLocalTimeMillis() <= deadline) {
            ZWxWhenModal(accepts, step, missed, seconds, deadline);
            return;
        }
        if (missed)
            *missed += "a dialog did not open\n";
        if (wxDialog* innermost = ZWxOpenModal([](wxDialog*) { return true; }))
            innermost->EndModal(5101);
    });
}

// The texts of a window's labels, joined by spaces.
inline std::string ZWxLabelTexts(wxWindow* window) {
    std::string text;
    for (wxWindow* child : window->GetChildren()) {
        if (child->IsKindOf(wxCLASSINFO(wxStaticText)))
            text += (text.empty() ? "" : " ") + child->GetLabel().ToStdString(wxConvUTF8);
        const std::string deeper = ZWxLabelTexts(child);
        if (!deeper.empty())
            text += (text.empty() ? "" : " ") + deeper;
    }
    return text;
}
