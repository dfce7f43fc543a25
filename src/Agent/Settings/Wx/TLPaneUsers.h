// TLPaneUsers: the "Trusted Users" pane: the cloud accounts (e-mail
// addresses, "kTLAgentACL") that see this computer and reach it without an
// access code. Each change goes to the service at once as a whole settings
// copy: "+" appends the address as typed, "-" removes the selected entry
// after a Yes (the key stays, possibly empty). The list and its buttons work
// only while the agent is connected. State reports and services updates
// rebuild the list, except while the pane's own requester or confirmation
// is open; the first connected report after an addition checks that the
// service kept the address (in lower case) and says once when it did not.
// Entries that are not text are not listed.
//
// GUI thread only. Log tag "PaneUsers".
#pragma once

#include <cstdint>
#include <vector>

#include "Agent/Settings/Wx/TLPane.h"

class TLStringRequester;
class wxButton;
class wxListBox;
class ZString;

class TLPaneUsers : public TLPane {
public:
    static constexpr const char* kLogTag = "PaneUsers";
    static constexpr int kAddId = 5106;
    static constexpr int kRemoveId = 5107;
    static constexpr int kCreateAccountId = 5109;
    // The Atrium site's label before the help domain.
    static constexpr const char* kAtriumSubdomain = "atrium";

    TLPaneUsers(MTLAgent* agent, wxWindow* parent);
    ~TLPaneUsers() override;

    // The open e-mail requester, or null (tests).
    TLStringRequester* requester() const { return m_requester; }

protected:
    void refill() override;

private:
    void reloadList();
    void updateControls();
    void addUser();
    void removeUser();
    void onServicesChanged();
    bool isConnected() const;

    wxListBox* m_list = nullptr;  // controls, owned by the window tree
    wxButton* m_add = nullptr;
    wxButton* m_remove = nullptr;
    // The index in the stored list of each row (entries that are not text
    // have no row).
    std::vector<uint64_t> m_rowEntries;
    bool m_isBusy = false;  // the pane's own requester or confirmation is open
    TLStringRequester* m_requester = nullptr;
    bool m_isPending = false;        // an addition waits for the next connected report
    ZRef<ZString> m_pendingAddress;  // that addition in lower case
};
