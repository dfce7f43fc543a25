// TLPaneAtrium: the four permissions of the cloud management service
// (system reports, remote actions, screenshots, location tracking). A
// missing entry shows its registered default; the controls and OK work only
// while the agent is connected. OK sends a fresh settings copy whose
// "permissions" keeps every other entry it holds and takes the four values.
// While the location box is checked, the line below the boxes shows the
// location manager's status text in the colour of its level; checking the
// box starts the location provider at once (so the user sees whether
// location works), and a pane that started it stops it again unless OK
// saved the permission on. The location box is enabled only while the
// location service is available.
//
// GUI thread only (the location manager's notices are handed to it). Log tag
// "PaneAtrium".
#pragma once

#include "Agent/Settings/Wx/TLPane.h"

class MTLAgentDefaults;
class TLLocationManager;
class TLPaneLink;
class wxButton;
class wxCheckBox;
class wxStaticText;

class TLPaneAtrium : public TLPane {
public:
    static constexpr const char* kLogTag = "PaneAtrium";
    static constexpr const char* kNoLocationColour = "#8a8204";
    // Status line colours by the location manager's level (0, 1, 2).
    static constexpr const char* kLevelColours[3] = {"#a62828", "#8a8204", "#1c835a"};

    // Uses the process's location manager.
    TLPaneAtrium(MTLAgent* agent, MTLAgentDefaults* defaults, wxWindow* parent);
    // Uses this location manager (none: no location service at all).
    TLPaneAtrium(MTLAgent* agent, MTLAgentDefaults* defaults, wxWindow* parent, TLLocationManager* locationManager);
    ~TLPaneAtrium() override;

protected:
    void refill() override;
    void shownChanged(bool isShown) override;

private:
    void load();
    void apply();
    void locationBoxChanged();
    void refreshStatus();

    ZRef<MTLAgentDefaults> m_defaults;
    wxCheckBox* m_boxes[4] = {};  // in the order of the permissions; owned by the window tree
    wxStaticText* m_status = nullptr;
    wxButton* m_ok = nullptr;
    ZRef<TLLocationManager> m_locationManager;
    ZRef<TLPaneLink> m_locationLink;  // brings the manager's notices to the GUI thread
    bool m_startedLocation = false;    // the pane started the provider the saved settings do not ask for
};
