// Where a top-level window appears when it is first shown.
//
// On GTK, wxWidgets holds back the first showing of a window until the
// window manager has said how large its frame is (_NET_REQUEST_FRAME_EXTENTS),
// and realizes the window meanwhile. A window realized that way is mapped at
// the screen's top-left corner: the place given before (Centre, Move) is lost,
// and the window manager keeps the corner because the window claims it as the
// program's own position. Showing at once keeps the place; the frame's size
// is then learnt after the first showing, and only the outer size changes.
#pragma once

#include <wx/toplevel.h>

// Makes the window appear where it was placed; call it before the first Show.
inline void TLShowWherePlaced(wxTopLevelWindow* window) {
#ifdef __WXGTK__
    // The flag is the toolkit's own (protected); a pointer to it taken
    // through a derived class reaches it without any cast of the window.
    struct Access : wxTopLevelWindow {
        static bool wxTopLevelWindowGTK::*flag() { return &Access::m_deferShow; }
    };
    if (window)
        window->*Access::flag() = false;
#else
    (void)window;
#endif
}
