// TLRequestDialog: the window that asks the local user whether a viewer may
// observe or share the screen or transfer files: "<name> would like to ...",
// with Allow (6000) and Deny (6001), Deny focused. The name comes from the
// viewer and is shown as plain text (TLRequestText). Allow marks the
// request allowed and closes the window; Deny closes it. The window answers
// nothing itself: its controller answers when it closes.
//
// GUI thread only; the toolkit owns the window.
#pragma once

#include <wx/frame.h>

#include "ArborFoundation/Core/ZRef.h"

class TLPServer;
class TLPServerAuthCredentials;
class wxButton;
class wxStaticText;

class TLRequestDialog : public wxFrame {
public:
    static constexpr const char* kLogTag = "RequestDialog";
    static constexpr int kAllowId = 6000;
    static constexpr int kDenyId = 6001;

    TLRequestDialog(TLPServer* server, TLPServerAuthCredentials* request);
    ~TLRequestDialog() override;

    // False, showing nothing, for an unsupported method.
    bool Show(bool show = true) override;

    ZRef<TLPServer> server() const;
    bool isAllowed() const { return m_isAllowed; }
    bool isSupported() const { return m_isSupported; }
    // The question as shown (tests).
    wxString message() const;

private:
    void onButton(wxCommandEvent& event);

    ZRef<TLPServer> m_server;
    wxStaticText* m_message = nullptr;  // a child window
    bool m_isAllowed = false;
    bool m_isSupported = true;
};
