// TLNetworkPane: the "Network" page of the settings dialog: the proxy (none
// or a custom SOCKS5 proxy with address, port, user name and password, which
// can be tried from the page with "Check proxy") and the cloud gateway,
// shown as "Telvane Cloud" or "Custom" and changed through the gateway
// editor. The page writes nothing: the dialog collects proxySettings() and
// gatewayURL() when it is applied. Typed proxy values survive a switch to
// "None" and come back with "Custom SOCKS5 proxy".
//
// The password goes into proxySettings() only once the user has typed in
// its field: the service keeps the stored password from agents, so an
// untouched field must not replace it.
//
// GUI thread only; the check's outcome is handed to it. Log tag "ProxyPane".
#pragma once

#include <wx/panel.h>

#include "ArborFoundation/Core/ZRef.h"
#include "ArborModules/Sockets/TLProxyChecker.h"

class MTLAgent;
class TLGUIHelper;
class wxButton;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;
class ZDictionary;
class ZString;

// The proxy as the page hands it to the settings dialog.
struct TLProxyPaneSettings {
    ZRef<ZString> mode;      // "custom" or "none"
    ZRef<ZString> host;      // custom only
    int32_t port = 0;        // custom only; 0 when the field is no number
    ZRef<ZString> username;  // custom only
    ZRef<ZString> password;  // custom only, and only when the user typed one
};

class TLNetworkPane : public wxPanel, public TLProxyCheckerDelegate {
public:
    static constexpr const char* kLogTag = "ProxyPane";
    // The gateway label before a gateway URL is known.
    static constexpr const char* kNoGatewayText = "xxxxxx";

    TLNetworkPane(wxWindow* parent, int labelWidth, MTLAgent* agent);
    ~TLNetworkPane() override;

    // The header texts of the page by key, for the dialog's label column.
    static ZRef<ZDictionary> headerLabels();
    // The text's leading decimal digits as a number; 0 when there are none
    // or it does not fit (port and interval fields).
    static int32_t leadingNumber(const wxString& text);

    // After every state report and whenever the dialog refreshes its pages.
    void updateForAgentState();
    // True with "None", or with both the host and the port filled in.
    bool Validate() override;
    TLProxyPaneSettings proxySettings() const;
    // The gateway the page shows (retained), possibly null.
    ZRef<ZString> gatewayURL() const { return m_gatewayURL; }

    // Where checks connect through the proxy, in place of the cloud host.
    void setProbeTarget(const ZString* host, int32_t port);

    bool isChecking() const { return m_isChecking; }
    wxString statusText() const;
    wxString gatewayText() const;

    // TLProxyCheckerDelegate
    void proxyCheckStarted() override;
    void proxyCheckFinished(ZResult result) override;

private:
    void load();
    void setProxyType(bool isCustom);
    bool updateButtons();
    void onChoice();
    void onFieldText(wxTextCtrl* field);
    void startProxyCheck();
    void stopCheck();
    void updateGatewayLabel();
    void changeGateway();
    void setFieldsEnabled(bool isEnabled);

    ZRef<MTLAgent> m_agent;
    ZRef<TLGUIHelper> m_helper;
    const int m_labelWidth;
    // The typed proxy values; they survive a switch to "None".
    wxString m_keptHost;
    wxString m_keptPort;
    wxString m_keptUsername;
    wxString m_keptPassword;
    bool m_isPasswordTyped = false;  // the user changed the password field
    ZRef<ZString> m_gatewayURL;
    bool m_isChecking = false;
    ZRef<TLProxyChecker> m_checker;  // the running check, or none
    ZRef<ZString> m_probeHost;       // tests' probe target; null: the cloud host
    int32_t m_probePort = 0;
    // Controls, owned by the window tree.
    wxRadioButton* m_none = nullptr;
    wxRadioButton* m_custom = nullptr;
    wxTextCtrl* m_host = nullptr;
    wxTextCtrl* m_port = nullptr;
    wxTextCtrl* m_username = nullptr;
    wxTextCtrl* m_password = nullptr;
    wxButton* m_check = nullptr;
    wxButton* m_focusSink = nullptr;
    wxStaticText* m_status = nullptr;
    wxStaticText* m_gatewayLabel = nullptr;
    wxButton* m_change = nullptr;
};
