#include "Agent/App/Wx/TLActionBitmap.h"

TLActionBitmap::TLActionBitmap(wxWindow* parent)
    : wxStaticBitmap(parent, wxID_ANY, wxNullBitmap, wxDefaultPosition, wxDefaultSize, 0, "staticBitmap") {
    Bind(wxEVT_ERASE_BACKGROUND, [this](wxEraseEvent& event) { onEraseBackground(event); });
    for (const auto& type : {wxEVT_ENTER_WINDOW, wxEVT_LEAVE_WINDOW, wxEVT_LEFT_UP, wxEVT_LEFT_DCLICK, wxEVT_LEFT_DOWN})
        Bind(type, [this](wxMouseEvent& event) { onMouse(event); });
}

void TLActionBitmap::setNormalImage(int state, const wxBitmap& image) {
    if (state >= kNormal && state <= kPressed)
        m_normalImages[static_cast<size_t>(state)] = image;
    updateBitmap();
}

void TLActionBitmap::setToggledImage(int state, const wxBitmap& image) {
    if (state >= kNormal && state <= kPressed)
        m_toggledImages[static_cast<size_t>(state)] = image;
    updateBitmap();
}

void TLActionBitmap::setToggleable(bool isToggleable) {
    m_isToggleable = isToggleable;
    updateBitmap();
}

void TLActionBitmap::setToggled(bool isToggled) {
    m_isToggled = isToggled;
    updateBitmap();
}

const std::array<wxBitmap, 3>& TLActionBitmap::currentSet() const {
    return m_isToggleable && m_isToggled ? m_toggledImages : m_normalImages;
}

wxBitmap TLActionBitmap::bitmapForState(int state) const {
    if (state < kNormal || state > kPressed)
        return wxBitmap();
    return currentSet()[static_cast<size_t>(state)];
}

void TLActionBitmap::updateBitmap() {
    const int state = m_isPressed ? kPressed : m_isHover ? kHover : kNormal;
    wxBitmap image = bitmapForState(state);
    if (!image.IsOk())
        image = currentSet()[kNormal];
    SetBitmap(image.IsOk() ? image : wxBitmap());
}

void TLActionBitmap::onEraseBackground(wxEraseEvent&) {
    // Not skipped: the background stays as it is.
}

void TLActionBitmap::onMouse(wxMouseEvent& event) {
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_ENTER_WINDOW) {
        m_isHover = true;
    } else if (type == wxEVT_LEAVE_WINDOW) {
        m_isHover = false;
        m_isPressed = false;
    } else if (type == wxEVT_LEFT_DOWN || type == wxEVT_LEFT_DCLICK) {
        m_isPressed = true;
    } else if (type == wxEVT_LEFT_UP) {
        if (m_isPressed) {
            if (m_isToggleable)
                m_isToggled = !m_isToggled;
            // The handler may run a nested event loop; its owner keeps this
            // image alive until the handler has returned.
            if (m_handler)
                m_handler(this);
        }
        m_isPressed = false;
    } else {
        event.Skip();
        return;
    }
    updateBitmap();
    event.Skip();
}
