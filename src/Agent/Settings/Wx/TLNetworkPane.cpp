#include "Agent/Settings/Wx/TLNetworkPane.h"

#include <wx/button.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "Agent/App/Wx/TLButton.h"
#include "Agent/App/Wx/TLGUIHelper.h"
#include "Shared/RPC/MTLAgent.h"
#include "Shared/Settings/TLAgentPrefs.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Agent/Settings/Wx/TLGSEditor.h"
#include "Agent/Settings/Wx/TLPane.h"
#include "Agent/Update/TLKeyStrings.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Localization/ZGenericLocalizer.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborFoundationGUI/ZWxString.h"
#include "ArborModules/Sockets/ZProxyInfo.h"

namespace {

constexpr const char* kHeaderComment = "[wx] Agent - label";

struct Header {
    const char* key;
    const char* text;
};
constexpr Header kHeaders[] = {
    {"kTLPaneSettingsHeaderProxy", "Proxy:"},       {"kTLPaneSettingsHeaderAddress", "Address:"},
    {"kTLPaneSettingsHeaderPort", "Port:"},         {"kTLPaneSettingsHeaderUsername", "Username:"},
    {"kTLPaneSettingsHeaderPassword", "Password:"}, {"kTLPaneSettingsHeaderGateway", "Telvane Gateway:"},
};

ZRef<ZString> key(const char* literal) { return ZString::constant(literal); }

}  // namespace

int32_t TLNetworkPane::leadingNumber(const wxString& text) {
    int64_t value = 0;
    for (wxUniChar unit : text) {
        if (unit < '0' || unit > '9')
            break;
        value = value * 10 + (static_cast<int>(unit.GetValue()) - '0');
        if (value > INT32_MAX)
            return 0;
    }
    return static_cast<int32_t>(value);
}

ZRef<ZDictionary> TLNetworkPane::headerLabels() {
    ZRef<ZMutableDictionary> labels = ZMutableDictionary::dictionary();
    for (const Header& header : kHeaders)
        (void)labels->setObjectForKey(ZLocalizedString(header.text, kHeaderComment).get(),
                                      key(header.key).get());  // only allocation fails: a narrower column
    return ZRef<ZDictionary>(labels.get());
}

TLNetworkPane::TLNetworkPane(wxWindow* parent, int labelWidth, MTLAgent* agent)
    : wxPanel(parent), m_agent(agent), m_helper(TLGUIHelper::sharedHelper()), m_labelWidth(labelWidth) {
    ZLog(kLogTag, nullptr, kZLogDebug, "ctor.");
    TLGUIHelper* helper = m_helper.get();
    auto sx = [helper](double length) { return helper ? helper->scaledX(length) : TLGUIHelper::roundHalfUp(length); };
    auto sy = [helper](double length) { return helper ? helper->scaledY(length) : TLGUIHelper::roundHalfUp(length); };
    SetBackgroundColour(*wxWHITE);
    auto* inner = new wxPanel(this);
    inner->SetBackgroundColour(*wxWHITE);
    ZRef<ZDictionary> headers = headerLabels();
    auto header = [&](const char* name) {
        ZRef<ZString> text = headers->stringForKey(key(name).get());
        const wxString label = text ? ZWxStringFromString(text.get()) : wxString();
        return helper ? helper->createLabel(inner, label, m_labelWidth, wxALIGN_RIGHT)
                      : new wxStaticText(inner, wxID_ANY, label, wxDefaultPosition, wxSize(m_labelWidth, -1),
                                         wxALIGN_RIGHT);
    };
    auto button = [&](const wxString& text) -> wxButton* {
        return helper ? static_cast<wxButton*>(helper->createButton(inner, text, false, wxID_ANY, false, wxDefaultSize))
                      : new wxButton(inner, wxID_ANY, text);
    };

    auto* grid = new wxFlexGridSizer(2, sy(5), sx(5));
    grid->AddGrowableCol(1);
    // Proxy kind.
    m_none = new wxRadioButton(inner, wxID_ANY, ZLocalizedWxString("None", "[wx] Agent - radio button"),
                               wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    m_custom = new wxRadioButton(inner, wxID_ANY,
                                 ZLocalizedWxString("Custom SOCKS5 proxy", "[wx] Agent - radio button"));
    if (helper) {
        m_none->SetFont(helper->defaultFont());
        m_custom->SetFont(helper->defaultFont());
    }
    auto* kinds = new wxBoxSizer(wxVERTICAL);
    kinds->Add(m_none, 0);
    kinds->Add(m_custom, 0, wxTOP, sy(5));
    grid->Add(header("kTLPaneSettingsHeaderProxy"), 0, wxALIGN_RIGHT);
    grid->Add(kinds, 0);
    // Address and port.
    m_host = new wxTextCtrl(inner, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER,
                            wxTextValidator(wxFILTER_EMPTY));
    m_host->SetMinSize(wxSize(sx(180), -1));
    m_host->SetHint(ZLocalizedWxString("required", "[wx] Agent - hint"));
    m_port = new wxTextCtrl(inner, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER,
                            wxTextValidator(wxFILTER_DIGITS | wxFILTER_EMPTY));
    m_port->SetHint(ZLocalizedWxString("required", "[wx] Agent - hint"));
    auto* address = new wxBoxSizer(wxHORIZONTAL);
    address->Add(m_host, 1, wxALIGN_CENTER_VERTICAL);
    address->AddSpacer(sx(10));
    address->Add(header("kTLPaneSettingsHeaderPort"), 0, wxALIGN_CENTER_VERTICAL);
    address->AddSpacer(sx(5));
    address->Add(m_port, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(header("kTLPaneSettingsHeaderAddress"), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxTOP, sy(10));
    grid->Add(address, 0, wxEXPAND | wxTOP, sy(10));
    // Login.
    m_username = new wxTextCtrl(inner, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER);
    m_password = new wxTextCtrl(inner, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                wxTE_PROCESS_ENTER | wxTE_PASSWORD);
    grid->Add(header("kTLPaneSettingsHeaderUsername"), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    grid->Add(m_username, 0, wxEXPAND);
    grid->Add(header("kTLPaneSettingsHeaderPassword"), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    grid->Add(m_password, 0, wxEXPAND);
    // Check and status.
    m_check = button(ZLocalizedWxString("Check proxy", "[wx] Agent - button name"));
    m_focusSink = button(wxEmptyString);
    auto* checkRow = new wxBoxSizer(wxHORIZONTAL);
    checkRow->Add(m_check, 0);
    checkRow->AddStretchSpacer();
    checkRow->Add(m_focusSink, 0);
    m_focusSink->SetMinSize(wxSize(1, 1));  // it only takes the focus away from the fields
    grid->AddSpacer(0);
    grid->Add(checkRow, 0, wxEXPAND | wxTOP, sy(10));
    m_status = new wxStaticText(inner, wxID_ANY, wxEmptyString);
    m_status->SetForegroundColour(wxColour("#404040"));
    if (helper)
        m_status->SetFont(helper->defaultFont());
    grid->AddSpacer(0);
    grid->Add(m_status, 0, wxEXPAND);
    grid->Add(0, sy(10));
    grid->Add(0, sy(10));
    // Gateway.
    m_gatewayLabel = new wxStaticText(inner, wxID_ANY, kNoGatewayText);
    grid->Add(header("kTLPaneSettingsHeaderGateway"), 0, wxALIGN_RIGHT);
    grid->Add(m_gatewayLabel, 0, wxTOP, sy(1));
    m_change = button(ZLocalizedWxString("Change", "[wx] Agent - button name"));
    grid->AddSpacer(0);
    grid->Add(m_change, 0);
    inner->SetSizer(grid);
    auto* border = new wxBoxSizer(wxVERTICAL);
    border->Add(inner, 1, wxEXPAND | wxALL, sx(10));
    SetSizer(border);

    m_none->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { onChoice(); });
    m_custom->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { onChoice(); });
    for (wxTextCtrl* field : {m_host, m_port, m_username, m_password}) {
        field->Bind(wxEVT_TEXT, [this, field](wxCommandEvent&) { onFieldText(field); });
        field->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
            ZLogAction(kLogTag, nullptr, "proxy param.");
            if (m_check->IsEnabled())
                startProxyCheck();
        });
    }
    m_check->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        ZLogAction(kLogTag, nullptr, "proxy check.");
        startProxyCheck();
    });
    m_change->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { changeGateway(); });

    load();
    updateForAgentState();
    Fit();
}

TLNetworkPane::~TLNetworkPane() {
    ZLog(kLogTag, nullptr, kZLogDebug, "dtor.");
    stopCheck();
    // The kept password leaves no copy behind.
    m_keptPassword.assign(m_keptPassword.length(), wxUniChar('\0'));
}

void TLNetworkPane::load() {
    m_isChecking = false;
    ZRef<TLAgentSettings> settings = m_agent ? m_agent->agentSettings() : TLAgentSettings::create();
    ZMutableDictionary* values = settings->settings();
    ZRef<ZString> mode = values->stringForKey(key(kTLAgentSettingProxyMode).get());
    const bool isCustom = mode && mode->isEqual(key(kTLAgentProxyModeCustom).get());
    if (isCustom) {
        auto text = [values](const char* name) {
            ZRef<ZString> value = values->stringForKey(key(name).get());
            return value ? ZWxStringFromString(value.get()) : wxString();
        };
        m_keptHost = text(kTLAgentSettingProxyHost);
        // A port of the wrong kind or out of range reads as 0.
        ZRef<ZNumber> port = values->numberForKey(key(kTLAgentSettingProxyPort).get());
        const int64_t number = port ? port->longLongValue() : 0;
        m_keptPort = wxString::Format("%d", number >= 0 && number <= 65535 ? static_cast<int>(number) : 0);
        m_keptUsername = text(kTLAgentSettingProxyUsername);
        m_keptPassword = text(kTLAgentSettingProxyPassword);
        m_custom->SetValue(true);
    } else {
        m_keptHost.clear();
        m_keptPort.clear();
        m_keptUsername.clear();
        m_keptPassword.clear();
        m_none->SetValue(true);
    }
    setProxyType(isCustom);
    (isCustom ? m_custom : m_none)->SetFocus();
    ZRef<TLAgentSettings> fresh = m_agent ? m_agent->agentSettings() : settings;
    m_gatewayURL = fresh->settings()->stringForKey(key(kTLAgentSettingGSURL1New).get());
}

void TLNetworkPane::setFieldsEnabled(bool isEnabled) {
    for (wxTextCtrl* field : {m_host, m_port, m_username, m_password})
        field->Enable(isEnabled);
}

void TLNetworkPane::setProxyType(bool isCustom) {
    ZLogAction(kLogTag, nullptr, "proxy type %d.", isCustom ? 0 : 1);
    // ChangeValue raises no edit event: the kept values stay.
    m_host->ChangeValue(isCustom ? m_keptHost : wxString());
    m_port->ChangeValue(isCustom ? m_keptPort : wxString());
    m_username->ChangeValue(isCustom ? m_keptUsername : wxString());
    m_password->ChangeValue(isCustom ? m_keptPassword : wxString());
    setFieldsEnabled(isCustom);
    m_status->SetLabel(wxEmptyString);
    (void)updateButtons();
}

bool TLNetworkPane::updateButtons() {
    const bool isUp = m_agent && m_agent->connectionState() != MTLAgent::kStateWaitingForService;
    const bool isComplete = m_none->GetValue() || (!m_host->IsEmpty() && !m_port->IsEmpty());
    m_check->Enable(isUp && m_custom->GetValue() && isComplete && !m_isChecking);
    return isComplete;
}

bool TLNetworkPane::Validate() { return m_none->GetValue() || (!m_host->IsEmpty() && !m_port->IsEmpty()); }

void TLNetworkPane::stopCheck() {
    if (m_checker) {
        m_checker->cancel();
        m_checker = nullptr;
    }
    m_isChecking = false;
}

void TLNetworkPane::onChoice() {
    stopCheck();
    setProxyType(m_custom->GetValue());
}

void TLNetworkPane::onFieldText(wxTextCtrl* field) {
    const wxString text = field->GetValue();
    if (field == m_host) {
        m_keptHost = text;
    } else if (field == m_port) {
        m_keptPort = text;
    } else if (field == m_username) {
        m_keptUsername = text;
    } else {
        m_keptPassword = text;
        m_isPasswordTyped = true;
    }
    (void)updateButtons();
}

void TLNetworkPane::setProbeTarget(const ZString* host, int32_t port) {
    m_probeHost = ZRef<ZString>(const_cast<ZString*>(host));
    m_probePort = port;
}

void TLNetworkPane::startProxyCheck() {
    if (!m_custom->GetValue()) {
        m_status->SetLabel(wxEmptyString);
        return;
    }
    ZRef<ZProxyInfo> proxy = ZProxyInfo::proxyWithScheme(
        key("socks").get(), ZStringFromWxString(m_host->GetValue()).get(), leadingNumber(m_port->GetValue()),
        ZStringFromWxString(m_username->GetValue()).get(), ZStringFromWxString(m_password->GetValue()).get());
    if (!proxy) {
        m_status->SetLabel(wxEmptyString);
        return;
    }
    stopCheck();
    m_checker = TLProxyChecker::checkerWithDelegate(this);
    if (m_probeHost)
        m_checker->setProbeTarget(m_probeHost.get(), m_probePort);
    m_checker->check(proxy.get());
}

void TLNetworkPane::proxyCheckStarted() {
    m_isChecking = true;
    m_status->SetLabel(ZLocalizedWxString("Checking...", "[wx] Agent - proxy status"));
    setFieldsEnabled(false);
    (void)updateButtons();
}

void TLNetworkPane::proxyCheckFinished(ZResult result) {
    m_checker = nullptr;
    m_isChecking = false;
    wxString text;
    if (result.ok()) {
        text = ZLocalizedWxString("Proxy settings valid", "[wx] Agent - proxy status");
    } else if (result.code() != kZErrCancelled) {
        ZRef<ZString> description = TLKeyStrings::errorDescription(result.code(), nullptr);
        text = description ? ZWxStringFromString(description.get()) : wxString::Format("%d", result.code());
    }
    m_status->SetLabel(text);
    setFieldsEnabled(true);
    (void)updateButtons();
    Layout();
}

void TLNetworkPane::updateForAgentState() {
    const bool isUp = m_agent && m_agent->connectionState() != MTLAgent::kStateWaitingForService;
    if (!isUp) {
        m_focusSink->SetFocus();
        m_none->Disable();
        m_custom->Disable();
        m_change->Disable();
        setFieldsEnabled(false);
    } else {
        m_none->Enable();
        m_custom->Enable();
        m_change->Enable();
        updateGatewayLabel();
    }
    (void)updateButtons();
}

void TLNetworkPane::updateGatewayLabel() {
    wxString text = kNoGatewayText;
    if (m_gatewayURL)
        text = m_gatewayURL->isEqual(key(TLAgentPrefs::kDefaultGatewayURL).get())
                   ? ZLocalizedWxString("Telvane Cloud", "[wx] Agent - label")
                   : ZLocalizedWxString("Custom", "[wx] Agent - label");
    m_gatewayLabel->SetLabel(text);
    Layout();
}

void TLNetworkPane::changeGateway() {
    auto* editor = new TLGSEditor(m_agent.get(), m_gatewayURL.get(), this);
    if (editor->ShowModal() == TLPane::kResultOK)
        m_gatewayURL = editor->url();
    updateGatewayLabel();
}

TLProxyPaneSettings TLNetworkPane::proxySettings() const {
    TLProxyPaneSettings settings;
    if (!m_custom->GetValue()) {
        settings.mode = key("none");
        return settings;
    }
    settings.mode = key(kTLAgentProxyModeCustom);
    settings.host = ZStringFromWxString(m_host->GetValue());
    settings.port = leadingNumber(m_port->GetValue());
    settings.username = ZStringFromWxString(m_username->GetValue());
    if (m_isPasswordTyped)
        settings.password = ZStringFromWxString(m_password->GetValue());
    return settings;
}

wxString TLNetworkPane::statusText() const { return m_status->GetLabel(); }

wxString TLNetworkPane::gatewayText() const { return m_gatewayLabel->GetLabel(); }
