#include "Agent/App/Wx/TLButton.h"

TLButton::TLButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& position,
                   const wxSize& size, long style, const wxValidator& validator, const wxString& name)
    : wxButton(parent, id, label, position, size, style, validator, name) {
    // Handled and not skipped: the background is never erased (no flicker).
    Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
    for (auto type : {wxEVT_ENTER_WINDOW, wxEVT_LEAVE_WINDOW, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_LEFT_DOWN})
        Bind(type, &TLButton::onMouse, this);
}

void TLButton::setBitmapForState(const wxBitmap& bitmap, State state) {
    m_bitmaps[state] = bitmap;
    refreshBitmap();
}

void TLButton::setEnabled(bool enable) {
    if (enable == m_hasEnabledLook)
        return;
    m_hasEnabledLook = enable;
    refreshBitmap();
    Enable(enable);
}

void TLButton::onMouse(wxMouseEvent& event) {
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_ENTER_WINDOW) {
        m_isHover = true;
    } else if (type == wxEVT_LEAVE_WINDOW) {
        m_isHover = false;
        m_isPressed = false;
    } else if (type == wxEVT_LEFT_DOWN || type == wxEVT_LEFT_DCLICK) {
        m_isPressed = true;
    } else if (type == wxEVT_LEFT_UP) {
        m_isPressed = false;
    }
    refreshBitmap();
    event.Skip();  // the button's own click handling goes on
}

void TLButton::refreshBitmap() {
    int state = -1;
    if (!m_hasEnabledLook)
        state = kDisabled;
    else if (m_isPressed && m_bitmaps.count(kPressed))
        state = kPressed;
    else if (m_isHover && m_bitmaps.count(kHover))
        state = kHover;
    else if (m_bitmaps.count(kNormal))
        state = kNormal;
    if (state < 0)
        return;
    auto found = m_bitmaps.find(state);
    if (found == m_bitmaps.end())
        return;  // a disabled look without its bitmap keeps the one shown
    SetBitmap(found->second, wxLEFT);
    m_shownState = state;
}
