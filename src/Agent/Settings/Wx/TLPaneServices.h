// TLPaneServices: the "Cloud Connections" pane. It decides what viewers
// coming through the cloud may use: remote control, file transfer, and the
// local Remote Desktop (RDP) and VNC services with their ports (edited in
// the port editor), and whether the agent is announced on the local network.
// While RDP can be hosted by this system's edition, the system's own
// Remote Desktop switch is read every second; with "Allow RDP" checked and
// Remote Desktop refused, a link offers the system's remote settings. OK
// sends a fresh settings copy and the services list edited in place: the
// "rdp" and "vnc" entries are replaced, appended or removed, every other
// entry keeps its place. Ports follow the service's list until the port
// editor was saved once; a port the service gives outside 1 to 65535 is
// passed over with a logged reason.
//
// GUI thread only (the check timer runs there too). Log tag "PaneServices".
#pragma once

#include <cstdint>
#include <vector>

#include <wx/timer.h>

#include "Agent/Settings/Wx/TLPane.h"

class TLProtocolsDialog;
class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxHyperlinkCtrl;
class wxPanel;
class wxStaticText;
class ZArray;
class ZDeviceInfo;
class ZMutableArray;

class TLPaneServices : public TLPane {
public:
    static constexpr const char* kLogTag = "PaneServices";
    static constexpr int kConfigurePortsId = 5105;
    static constexpr int32_t kDefaultVNCPort = 5900;
    static constexpr int32_t kDefaultRDPPort = 3389;
    // The system's Remote Desktop switch (1: connections refused).
    static constexpr const char* kDenyConnectionsPath =
        "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\fDenyTSConnections";
    static constexpr const char* kNoteColour = "#404040";
    static constexpr const char* kRestrictedNoteColour = "#a62828";
    static constexpr int kCheckIntervalMilliseconds = 1000;

    // Uses the process's device information.
    TLPaneServices(MTLAgent* agent, wxWindow* parent);
    // Uses this device information (none: an edition that cannot host RDP).
    TLPaneServices(MTLAgent* agent, wxWindow* parent, ZDeviceInfo* deviceInfo);
    ~TLPaneServices() override;

    // Edits the list in place for one service type: checked, the first
    // entry of the type is replaced by {type, port, online} (appended when
    // there is none); unchecked, that entry is removed.
    static void setServiceEntry(ZMutableArray* services, const char* type, int32_t port, bool isChecked);

    // What the pane holds (tests): the ports and the RDP note's lines.
    int32_t vncPort() const { return m_vncPort; }
    int32_t rdpPort() const { return m_rdpPort; }
    bool arePortsEdited() const { return m_arePortsEdited; }
    wxString rdpNoteText() const;
    wxColour rdpNoteColour() const;
    bool isEnableRDPShown() const;
    bool isCheckTimerRunning() const { return m_checkTimer.IsRunning(); }
    TLProtocolsDialog* portEditor() const { return m_portEditor; }

protected:
    void refill() override;
    void shownChanged(bool isShown) override;

private:
    void buildControls();
    wxBoxSizer* addNote(wxSizer* column, const wxString& text, bool subtractMargin);
    void setPaneWidth(int width);
    void refresh(bool isReload);
    void loadOptions();
    void loadPorts();
    void updateForAgentState(int32_t state);
    void onOptionToggled();
    void onRDPToggled();
    void setRDPNote(const wxString& text);
    void checkRDPAllowed();
    void openRemoteSettings();
    void configurePorts();
    void onServicesChanged();
    void onOK();
    int32_t agentState() const;

    ZRef<ZDeviceInfo> m_deviceInfo;
    bool m_canHostRDP = false;      // read once, while the controls are built
    bool m_isVistaOrLater = true;   // picks the remote settings page
    int32_t m_vncPort = kDefaultVNCPort;
    int32_t m_rdpPort = kDefaultRDPPort;
    bool m_arePortsEdited = false;  // the port editor was saved once
    bool m_isRDPAllowed = true;     // the last applied system switch
    bool m_isFirstCheck = true;
    bool m_hasRDPNote = false;
    wxTimer m_checkTimer;
    TLProtocolsDialog* m_portEditor = nullptr;  // while its modal run lasts
    int m_paneWidth = 0;
    int m_contentWidth = 0;
    wxString m_allowedNote;
    wxString m_disabledNote;

    // Controls, owned by the window tree.
    wxPanel* m_panel = nullptr;
    wxCheckBox* m_allowTarn = nullptr;
    wxCheckBox* m_allowFileTransfer = nullptr;
    wxCheckBox* m_discovery = nullptr;
    wxCheckBox* m_allowRDP = nullptr;
    wxCheckBox* m_allowVNC = nullptr;
    wxHyperlinkCtrl* m_enableRDP = nullptr;
    wxButton* m_configurePorts = nullptr;
    wxButton* m_ok = nullptr;
    wxBoxSizer* m_rdpNoteSizer = nullptr;
    std::vector<wxStaticText*> m_rdpNoteLines;
};
