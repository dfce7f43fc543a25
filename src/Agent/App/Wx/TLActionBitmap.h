// TLActionBitmap: a clickable image with a normal, hover and pressed look,
// and for a switch a second set of looks shown while it is toggled. A full
// click (pressed, then released over it) flips a switch and then calls the
// click handler with the image. The background is never erased, so the
// image does not flicker.
//
// GUI thread only; the toolkit owns the image (a child window).
#pragma once

#include <wx/bitmap.h>
#include <wx/statbmp.h>

#include <array>
#include <functional>

class TLActionBitmap : public wxStaticBitmap {
public:
    enum State : int { kNormal = 0, kHover = 1, kPressed = 2 };
    using Handler = std::function<void(TLActionBitmap*)>;

    explicit TLActionBitmap(wxWindow* parent);

    // The look of a state; an image that is not OK counts as none.
    void setNormalImage(int state, const wxBitmap& image);
    void setToggledImage(int state, const wxBitmap& image);
    void setHandler(Handler handler) { m_handler = std::move(handler); }
    void setToggleable(bool isToggleable);
    void setToggled(bool isToggled);

    bool isToggleable() const { return m_isToggleable; }
    bool isToggled() const { return m_isToggled; }
    bool isHover() const { return m_isHover; }
    bool isPressed() const { return m_isPressed; }

    // The image of that state from the set in use (toggled looks when
    // toggleable and toggled), or an empty bitmap.
    wxBitmap bitmapForState(int state) const;
    // Shows the current state's image, else the set's normal one.
    void updateBitmap();

    // Event handlers, virtual so that a subclass can take them over.
    virtual void onEraseBackground(wxEraseEvent& event);
    virtual void onMouse(wxMouseEvent& event);

private:
    const std::array<wxBitmap, 3>& currentSet() const;

    Handler m_handler;                      // the click, or empty
    std::array<wxBitmap, 3> m_normalImages;   // by State; !IsOk(): none
    std::array<wxBitmap, 3> m_toggledImages;
    bool m_isHover = false;
    bool m_isPressed = false;
    bool m_isToggleable = false;
    bool m_isToggled = false;
};
