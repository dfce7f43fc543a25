// WXDialog: the base of every dialog of the agent. It is a wxDialog that
// is registered with the shared ZWXDialogManager for as long as it exists,
// so that the agent's quit can close it (newest first).
//
// GUI thread only.
#pragma once

#include <wx/dialog.h>

#include "ArborFoundation/Core/ZRef.h"

class ZWXDialogManager;

class WXDialog : public wxDialog {
public:
    static constexpr const char* kLogTag = "WXDialog";

    WXDialog(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& position = wxDefaultPosition,
             const wxSize& size = wxDefaultSize, long style = wxDEFAULT_DIALOG_STYLE,
             const wxString& name = wxASCII_STR(wxDialogNameStr));
    ~WXDialog() override;

private:
    ZRef<ZWXDialogManager> m_manager;  // the shared manager, held for our life
};
