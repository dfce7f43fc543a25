// TLPaneAtrium: the four permissions of the cloud management service
// (system reports, remote actions, screenshots, location tracking). A
// missing entry shows its registered default; the controls and OK work only
// while the agent is connected. OK sends a fresh settings copy whose
// "permissions" keeps every other entry it holds and takes the four values.
// Without a location service on this system the location box stays off and
// its status line empty.
//
// GUI thread only. Log tag "PaneAtrium".
#pragma once

#include "Agent/Settings/Wx/TLPane.h"

class MTLAgentDefaults;
class wxButton;
class wxCheckBox;
class wxStaticText;

class TLPaneAtrium : public TLPane {
public:
    static constexpr const char* kLogTag = "PaneAtrium";
    static constexpr const char* kNoLocationColour = "#8a8204";

    TLPaneAtrium(MTLAgent* agent, MTLAgentDefaults* defaults, wxWindow* parent);
    ~TLPaneAtrium() override;

protected:
    void refill() override;

private:
    void load();
    void apply();

    ZRef<MTLAgentDefaults> m_defaults;
    wxCheckBox* m_boxes[4] = {};  // in the order of the permissions; owned by the window tree
    wxStaticText* m_status = nullptr;
    wxButton* m_ok = nullptr;
};
