// TLPaneDirect: the "Direct Connections" pane. It edits what viewers that
// connect straight to this computer may use (remote control, file
// transfer), whether the direct listeners are announced on the local
// network, which transports listen on which port, and one list of numeric
// IPv4 or IPv6 client addresses that is either denied or exclusively
// allowed. The controls keep the user's edits until OK or Cancel: state
// reports only enable or disable them (everything but Cancel is off while
// the agent waits for the service). OK refuses a port outside 1 to 65535
// with a message and otherwise sends a fresh settings copy in which at most
// one of the two address keys remains (the chosen mode's, when it has rows).
// A new address is refused as a duplicate of a row already in the list.
//
// GUI thread only. Log tag "PaneDirect".
#pragma once

#include <cstdint>

#include "Agent/Settings/Wx/TLPane.h"

class TLStringRequester;
class wxButton;
class wxCheckBox;
class wxChoice;
class wxListBox;
class wxTextCtrl;
class ZObject;
class ZString;

class TLPaneDirect : public TLPane {
public:
    static constexpr const char* kLogTag = "PaneDirect";
    static constexpr int kAddId = 5103;
    static constexpr int kRemoveId = 5104;
    // Protocol choice items and mode choice items.
    enum Protocol : int { kTCPAndUDP = 0, kTCPOnly = 1, kUDPOnly = 2 };
    enum Mode : int { kDenyListed = 0, kAllowOnlyListed = 1 };
    // The highest port a listener can use (16 bits).
    static constexpr int64_t kMaxPort = 65535;

    TLPaneDirect(MTLAgent* agent, wxWindow* parent);
    ~TLPaneDirect() override;

    // The port of the field's text: its leading decimal digits (0 when there
    // are none); values past 99999 answer 99999 + 1, so that any such text
    // is out of range.
    static int64_t portOfText(const wxString& text);
    // The address requester's check: a numeric IPv4 or IPv6 address passes;
    // anything else shows the parse message and keeps the requester open.
    static bool validateAddress(ZObject* unused, ZString* text);
    // A typed address as it is listed: lower case, without surrounding
    // white space.
    static ZRef<ZString> listedAddress(const ZString* typed);

    // The open address requester, or null (tests).
    TLStringRequester* requester() const { return m_requester; }

protected:
    void refill() override;

private:
    void loadOptions();
    void loadListener();
    void loadAddressList();
    int32_t agentState() const;
    void updateControls(int32_t state);
    void onOptionToggled();
    void onServicesChanged();
    void addAddress();
    void removeAddress();
    void onOK();
    bool isRowListed(const wxString& address) const;

    // Controls, owned by the window tree.
    wxCheckBox* m_allowTarn = nullptr;
    wxCheckBox* m_allowFileTransfer = nullptr;
    wxCheckBox* m_discovery = nullptr;
    wxChoice* m_protocol = nullptr;
    wxTextCtrl* m_port = nullptr;
    wxChoice* m_mode = nullptr;
    wxListBox* m_list = nullptr;
    wxButton* m_add = nullptr;
    wxButton* m_remove = nullptr;
    wxButton* m_ok = nullptr;
    // The address requester while its modal run lasts; it goes by itself.
    TLStringRequester* m_requester = nullptr;
    int m_paneWidth = 0;
};
