// TLButton: the themed push button of the agent's windows. It shows a
// bitmap per look (normal, hover, pressed, disabled), following the mouse;
// its background is never erased. Enable keeps the toolkit's behaviour;
// setEnabled changes the look and the button together.
//
// GUI thread only.
#pragma once

#include <wx/bitmap.h>
#include <wx/button.h>

#include <map>

class TLButton : public wxButton {
public:
    enum State : int { kNormal = 0, kHover = 1, kPressed = 2, kDisabled = 3 };

    TLButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint& position, const wxSize& size,
             long style, const wxValidator& validator, const wxString& name);

    void setBitmapForState(const wxBitmap& bitmap, State state);
    void setBitmap(const wxBitmap& bitmap) { setBitmapForState(bitmap, kNormal); }
    void setEnabled(bool enable);

    bool isHover() const { return m_isHover; }
    bool isPressed() const { return m_isPressed; }
    // The look now shown; -1 before any bitmap was shown.
    int shownState() const { return m_shownState; }

private:
    void onMouse(wxMouseEvent& event);
    void refreshBitmap();

    std::map<int, wxBitmap> m_bitmaps;  // by State; a look may have none
    bool m_isHover = false;
    bool m_isPressed = false;
    bool m_hasEnabledLook = true;
    int m_shownState = -1;
};
