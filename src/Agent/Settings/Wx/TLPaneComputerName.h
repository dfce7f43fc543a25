// TLPaneComputerName: the pane that renames this computer through the
// service, or asks for the default name. The field holds the name of the
// last state report (refilled on every report); OK sends the first line
// without trailing white space, "Reset to default" sends no name. The field
// and OK work only while the agent is connected.
//
// GUI thread only. Log tag "PaneComputerName".
#pragma once

#include "Agent/Settings/Wx/TLPane.h"

class wxButton;
class wxCommandEvent;
class wxTextCtrl;
class ZString;

class TLPaneComputerName : public TLPane {
public:
    static constexpr const char* kLogTag = "PaneComputerName";
    static constexpr int kResetId = 5108;

    TLPaneComputerName(MTLAgent* agent, wxWindow* parent);
    ~TLPaneComputerName() override;

    // The name sent for the field's text: its first line without trailing
    // white space (leading white space stays).
    static ZRef<ZString> nameForText(const wxString& text);

protected:
    void refill() override;

private:
    void onCommand(wxCommandEvent& event);
    bool isConnected() const;
    void enableOK();

    wxTextCtrl* m_name = nullptr;  // controls, owned by the window tree
    wxButton* m_ok = nullptr;
};
