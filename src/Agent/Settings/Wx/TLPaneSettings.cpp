#include "Agent/Settings/Wx/TLPaneSettings.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/notebook.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/utils.h>
#include <wx/valtext.h>

#include "Shared/App/MTLAgentDefaults.h"
#include "Agent/App/Wx/TLButton.h"
#include "Agent/App/Wx/TLGUIHelper.h"
#include "Agent/App/Wx/TLMessageDialog.h"
#include "Shared/RPC/MTLAgent.h"
#include "Agent/RPC/TLAgentRPCClient.h"
#include "Shared/Settings/TLASettingsAuthController.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Agent/Settings/TLSettingsProtectionChoice.h"
#include "Agent/Settings/Wx/TLNetworkPane.h"
#include "Agent/Settings/Wx/TLPaneResultRelay.h"
#include "Agent/Settings/Wx/TLPasswordEditor.h"
#include "Shared/Update/ZUpdater.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Localization/ZGenericLocalizer.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborFoundationGUI/ZWxString.h"
#include "Platform/Input/ZSASEmitter.h"

namespace {

constexpr const char* kLabelComment = "[wx] Agent - label";
constexpr const char* kBoxComment = "[wx] Agent - checkbox";
constexpr const char* kButtonComment = "[wx] Agent - button name";
constexpr const char* kRadioComment = "[wx] Agent - radio button";

struct Header {
    const char* key;
    const char* text;
    bool isTranslated;
};
constexpr Header kHeaders[] = {
    {"kTLPaneSettingsHeaderConnections", "Connections:", true},
    {"kTLPaneSettingsHeaderTarn", "Tarn:", false},
    {"kTLPaneSettingsHeaderSecurityType", "Settings Protection:", true},
    {"kTLPaneSettingsHeaderCheckInterval", "Check Interval:", false},
    {"kTLPaneSettingsHeaderAppcastURL", "Appcast URL:", false},
    {"kTLPaneSettingsHeaderNotifier", "Connection Notifier:", true},
    {"kTLPaneSettingsHeaderSAS", "Ctrl+Alt+Del:", true},
    {"kTLPaneSettingsHeaderComputerID", "Computer ID:", true},
    {"kTLPaneSettingsHeaderUpdates", "Updates:", true},
    {"kTLPaneSettingsHeaderTrayIcon", "Tray icon:", true},
};

struct TarnBox {
    const char* key;
    const char* text;
};
constexpr TarnBox kTarnBoxes[TLPaneSettings::kTarnBoxCount] = {
    {kTLAgentSettingAllowTrustedWithoutAuth, "Allow trusted users to login with Tarn without authentication"},
    {kTLAgentSettingAllowAskForConsent,
     "Allow non-trusted users to ask for permission to connect with Tarn or do File Transfer"},
    {kTLAgentSettingLockOnConsoleDisconnect, "Lock computer when user disconnects from console session"},
    {kTLAgentSettingForceSingleSession, "Allow only one user to connect with Tarn or do File Transfer at a time"},
    {kTLAgentSettingAllowAdminConnectAnySession, "Allow computer administrator to connect to any non-admin user session"},
};
constexpr int kLockTarnBox = 2;  // follows Tarn alone, not File Transfer

ZRef<ZString> key(const char* literal) { return ZString::constant(literal); }

bool boolIn(const TLAgentSettings* settings, const char* name) {
    return settings && settings->boolSetting(name);
}

ZRef<ZString> defaultText(MTLAgentDefaults* defaults, const char* name) {
    ZDictionary* table = defaults ? defaults->defaults() : nullptr;
    return table ? table->stringForKey(key(name).get()) : nullptr;
}

}  // namespace

TLPaneSettings::TLPaneSettings(MTLAgent* agent, MTLAgentDefaults* defaults, wxWindow* parent)
    : TLPaneSettings(agent, defaults, parent, TLASettingsAuthController::sharedController().get()) {}

TLPaneSettings::TLPaneSettings(MTLAgent* agent, MTLAgentDefaults* defaults, wxWindow* parent,
                               TLASettingsAuthController* lock)
    : TLPane(agent, parent, ZLocalizedWxString("Settings", "[wx] Agent - window title"), kLogTag),
      m_defaults(defaults),
      m_protection(TLSettingsProtectionChoice::create(lock)) {
    m_hasUpdateFeed = wxGetKeyState(WXK_ALT);
    m_hasSASButton = !ZSASEmitter::isServiceSASAllowed();
    buildHeaders();
    SetMinSize(wxSize(scaledX(400), -1));

    auto* panel = new wxPanel(this);
    panel->SetBackgroundColour(wxColour(kPanelColour));
    m_notebook = new wxNotebook(panel, wxID_ANY);
    m_notebook->SetBackgroundColour(wxColour(kPanelColour));
    wxButton* ok = nullptr;
    wxButton* cancel = nullptr;
    const wxString okText = ZLocalizedWxString("OK", kButtonComment);
    const wxString cancelText = ZLocalizedWxString("Cancel", kButtonComment);
    if (helper()) {
        ok = helper()->createButton(panel, okText, false, kResultOK, false, wxDefaultSize);
        cancel = helper()->createButton(panel, cancelText, false, kResultCancel, false, wxDefaultSize);
    } else {
        ok = new wxButton(panel, kResultOK, okText);
        cancel = new wxButton(panel, kResultCancel, cancelText);
    }
    m_generalPage = buildGeneralPage();
    m_notebook->AddPage(m_generalPage, ZLocalizedWxString("General", "[wx] Agent - tab"));
    m_notebook->AddPage(buildSecurityPage(), ZLocalizedWxString("Security", "[wx] Agent - tab"));
    m_network = new TLNetworkPane(m_notebook, m_labelWidth, agent);
    m_notebook->AddPage(m_network, ZLocalizedWxString("Network", "[wx] Agent - tab"));
    if (m_hasUpdateFeed)
        m_notebook->AddPage(buildUpdateFeedPage(), ZLocalizedWxString("Connection", "[wx] Agent - tab"));

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(ok, 0);
    buttons->Add(cancel, 0, wxLEFT, 8);
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(m_notebook, 1, wxEXPAND);
    column->Add(buttons, 0, wxEXPAND | wxTOP, scaledY(10));
    placeContent(panel, column);

    startFollowing();
    updateControls();
    ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { applySettings(); });
    if (m_hasSASButton) {
        m_sasAnswers = TLPaneResultRelay::create([this](int32_t result) { sasAnswered(result); });
        if (auto* client = ZConformsTo<TLAgentRPCClient>(agent))
            client->sasResultListeners.add(
                ZSelector::createWithMethod(m_sasAnswers.get(), &TLPaneResultRelay::resultAsFirst));
    }
    Fit();
}

TLPaneSettings::~TLPaneSettings() {
    leaveLists();
    // A change never applied goes with the pane.
    m_protection->drop();
}

void TLPaneSettings::leaveLists() {
    if (!m_sasAnswers)
        return;
    if (auto* client = ZConformsTo<TLAgentRPCClient>(agent()))
        client->sasResultListeners.removeCallbacksForTarget(m_sasAnswers.get());
    m_sasAnswers->detach();
}

void TLPaneSettings::shownChanged(bool isShown) {
    TLPane::shownChanged(isShown);
    if (!isShown) {
        leaveLists();
        // Ended without OK (or after it): nothing stays pending.
        m_protection->drop();
    }
}

void TLPaneSettings::buildHeaders() {
    m_headers = ZMutableDictionary::dictionary();
    ZRef<ZMutableArray> texts = ZMutableArray::array();
    for (const Header& header : kHeaders) {
        ZRef<ZString> text = header.isTranslated ? ZLocalizedString(header.text, kLabelComment)
                                                 : ZString::stringWithUTF8String(header.text);
        // Only allocation fails: a header then shows empty.
        (void)m_headers->setObjectForKey(text.get(), key(header.key).get());
        (void)texts->addObject(text.get());
    }
    ZRef<ZDictionary> network = TLNetworkPane::headerLabels();
    ZRef<ZMutableArray> networkTexts = network->allValues();
    for (uint64_t i = 0; networkTexts && i < networkTexts->count(); ++i)
        (void)texts->addObject(networkTexts->objectAtIndexUnretained(i));
    m_labelWidth = helper() ? helper()->maxTextWidth(texts.get(), this, TLGUIHelper::kLabel, /*pad=*/true)
                            : scaledX(150);
}

wxStaticText* TLPaneSettings::createHeaderLabel(wxWindow* parent, const char* name) {
    ZRef<ZString> text = m_headers->stringForKey(key(name).get());
    const wxString label = text ? ZWxStringFromString(text.get()) : wxString();
    if (helper())
        return helper()->createLabel(parent, label, m_labelWidth, wxALIGN_RIGHT);
    return new wxStaticText(parent, wxID_ANY, label, wxDefaultPosition, wxSize(m_labelWidth, -1), wxALIGN_RIGHT);
}

wxPanel* TLPaneSettings::buildGeneralPage() {
    auto* page = new wxPanel(m_notebook);
    page->SetBackgroundColour(*wxWHITE);
    auto box = [this, page](const char* text) {
        const wxString label = ZLocalizedWxString(text, kBoxComment);
        return helper() ? helper()->createCheckBox(page, label) : new wxCheckBox(page, wxID_ANY, label);
    };
    auto button = [this, page](const char* text) -> wxButton* {
        const wxString label = ZLocalizedWxString(text, kButtonComment);
        return helper() ? static_cast<wxButton*>(helper()->createButton(page, label, false, wxID_ANY, false, wxDefaultSize))
                        : new wxButton(page, wxID_ANY, label);
    };
    auto radio = [this, page](const char* text, long style) {
        const wxString label = ZLocalizedWxString(text, kRadioComment);
        return helper() ? helper()->createRadioButton(page, label, style)
                        : new wxRadioButton(page, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, style);
    };
    auto* grid = new wxFlexGridSizer(2, scaledY(5), scaledX(5));
    m_hideTray = box("Hide when not controlled");
    grid->Add(createHeaderLabel(page, "kTLPaneSettingsHeaderTrayIcon"), 0, wxALIGN_RIGHT);
    grid->Add(m_hideTray, 0);

    m_autoCheck = box("Automatically check for updates");
    m_autoInstall = box("Install updates automatically");
    auto* updates = new wxBoxSizer(wxVERTICAL);
    updates->Add(m_autoCheck, 0);
    updates->Add(m_autoInstall, 0, wxTOP, scaledY(5));
    grid->Add(createHeaderLabel(page, "kTLPaneSettingsHeaderUpdates"), 0, wxALIGN_RIGHT);
    grid->Add(updates, 0);

    m_changeID = button("Change");
    grid->Add(createHeaderLabel(page, "kTLPaneSettingsHeaderComputerID"), 0, wxALIGN_RIGHT | wxTOP, scaledY(6));
    grid->Add(m_changeID, 0);

    m_notifier = box("Show if remote controlled");
    grid->Add(createHeaderLabel(page, "kTLPaneSettingsHeaderNotifier"), 0, wxALIGN_RIGHT);
    grid->Add(m_notifier, 0);

    m_checkCAD = box("Check on startup if CAD sequence is enabled on logon screen");
    auto* sas = new wxBoxSizer(wxVERTICAL);
    sas->Add(m_checkCAD, 0);
    if (m_hasSASButton) {
        m_enableSAS = button("Enable on logon screen");
        sas->Add(m_enableSAS, 0, wxTOP, scaledY(5));
    }
    grid->Add(createHeaderLabel(page, "kTLPaneSettingsHeaderSAS"), 0, wxALIGN_RIGHT);
    grid->Add(sas, 0);

    grid->Add(0, scaledY(10));
    grid->Add(0, scaledY(10));

    m_protectionNone = radio("None", wxRB_GROUP);
    m_protectionAdmin = radio("Windows Administrator password", 0);
    m_protectionCustom = radio("Custom password", 0);
    m_changePassword = button("Change custom password");
    auto* protection = new wxBoxSizer(wxVERTICAL);
    protection->Add(m_protectionNone, 0);
    protection->Add(m_protectionAdmin, 0, wxTOP, scaledY(5));
    protection->Add(m_protectionCustom, 0, wxTOP, scaledY(5));
    protection->Add(m_changePassword, 0, wxTOP, scaledY(5));
    grid->Add(createHeaderLabel(page, "kTLPaneSettingsHeaderSecurityType"), 0, wxALIGN_RIGHT);
    grid->Add(protection, 0);

    auto* border = new wxBoxSizer(wxVERTICAL);
    border->Add(grid, 1, wxEXPAND | wxALL, scaledX(10));
    page->SetSizer(border);

    m_autoCheck->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent& event) { onAutoCheckToggled(event.IsChecked()); });
    m_changeID->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { regenerateComputerID(); });
    if (m_enableSAS)
        m_enableSAS->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { enableSAS(); });
    for (wxRadioButton* choice : {m_protectionNone, m_protectionAdmin, m_protectionCustom})
        choice->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) {
            if (!m_isRadioGuarded)
                onProtectionChosen();
        });
    m_changePassword->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { changeCustomPassword(); });
    loadGeneralValues();
    return page;
}

wxPanel* TLPaneSettings::buildSecurityPage() {
    auto* page = new wxPanel(m_notebook);
    page->SetBackgroundColour(*wxWHITE);
    auto box = [this, page](const char* text) {
        const wxString label = ZLocalizedWxString(text, kBoxComment);
        return helper() ? helper()->createCheckBox(page, label) : new wxCheckBox(page, wxID_ANY, label);
    };
    auto* grid = new wxFlexGridSizer(2, scaledY(5), scaledX(5));
    auto* tarn = new wxBoxSizer(wxVERTICAL);
    ZRef<ZMutableArray> texts = ZMutableArray::array();
    for (int i = 0; i < kTarnBoxCount; ++i) {
        m_tarnBoxes[i] = box(kTarnBoxes[i].text);
        tarn->Add(m_tarnBoxes[i], 0, wxTOP, i == 0 ? 0 : scaledY(5));
        (void)texts->addObject(ZStringFromWxString(m_tarnBoxes[i]->GetLabel()).get());  // only allocation fails
    }
    const wxString note =
        ZLocalizedWxString("Some options may be unavailable if you have disabled Tarn or File Transfer.", kLabelComment);
    wxArrayString lines;
    if (helper()) {
        const int width = helper()->maxTextWidth(texts.get(), page, TLGUIHelper::kLabel, /*pad=*/false);
        lines = helper()->wrapTextForLabel(note, width, page, TLGUIHelper::kSmallLabel, /*subtractMargin=*/false);
    } else {
        lines.Add(note);
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        wxStaticText* line = helper() ? helper()->createSmallLabel(page, lines[i]) : new wxStaticText(page, wxID_ANY, lines[i]);
        tarn->Add(line, 0, wxTOP, i == 0 ? scaledY(10) : 0);
    }
    grid->Add(createHeaderLabel(page, "kTLPaneSettingsHeaderTarn"), 0, wxALIGN_RIGHT);
    grid->Add(tarn, 0);
    grid->Add(0, scaledY(10));
    grid->Add(0, scaledY(10));
    m_cloud = box("Enable cloud connections and Telvane Atrium");
    m_direct = box("Enable direct connections");
    auto* connections = new wxBoxSizer(wxVERTICAL);
    connections->Add(m_cloud, 0);
    connections->Add(m_direct, 0, wxTOP, scaledY(5));
    grid->Add(createHeaderLabel(page, "kTLPaneSettingsHeaderConnections"), 0, wxALIGN_RIGHT);
    grid->Add(connections, 0);
    auto* border = new wxBoxSizer(wxVERTICAL);
    border->Add(grid, 1, wxEXPAND | wxALL, scaledX(10));
    page->SetSizer(border);

    // The box that is the only one checked cannot be cleared.
    m_cloud->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { m_direct->Enable(m_cloud->GetValue()); });
    m_direct->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { m_cloud->Enable(m_direct->GetValue()); });
    loadSecurityValues();
    return page;
}

wxPanel* TLPaneSettings::buildUpdateFeedPage() {
    auto* page = new wxPanel(m_notebook);
    page->SetBackgroundColour(*wxWHITE);
    auto* grid = new wxFlexGridSizer(2, scaledY(5), scaledX(5));
    grid->AddGrowableCol(1);
    m_appcastURL = new wxTextCtrl(page, wxID_ANY);
    grid->Add(createHeaderLabel(page, "kTLPaneSettingsHeaderAppcastURL"), 0, wxALIGN_RIGHT | wxTOP, scaledY(4));
    grid->Add(m_appcastURL, 1, wxEXPAND);
    m_interval = new wxTextCtrl(page, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                wxTextValidator(wxFILTER_DIGITS | wxFILTER_EMPTY));
    auto* interval = new wxBoxSizer(wxHORIZONTAL);
    interval->Add(m_interval, 0, wxALIGN_CENTER_VERTICAL);
    interval->AddSpacer(scaledX(5));
    interval->Add(new wxStaticText(page, wxID_ANY, "seconds (0 - default interval)"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(createHeaderLabel(page, "kTLPaneSettingsHeaderCheckInterval"), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL);
    grid->Add(interval, 0);
    m_standard = new wxButton(page, wxID_ANY, "Standard");
    m_testing = new wxButton(page, wxID_ANY, "Testing");
    auto* feeds = new wxBoxSizer(wxHORIZONTAL);
    feeds->AddStretchSpacer();
    feeds->Add(m_standard, 0);
    feeds->Add(m_testing, 0, wxLEFT, scaledX(5));
    grid->Add(new wxStaticText(page, wxID_ANY, wxEmptyString), 0);
    grid->Add(feeds, 0, wxEXPAND);
    auto* border = new wxBoxSizer(wxVERTICAL);
    border->Add(grid, 1, wxEXPAND | wxALL, scaledX(10));
    page->SetSizer(border);

    m_standard->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        ZRef<ZString> url = defaultText(m_defaults.get(), kTLAgentSettingAppcastURL);
        m_appcastURL->SetValue(url ? ZWxStringFromString(url.get()) : wxString());
        m_interval->SetValue("0");
    });
    m_testing->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        ZRef<ZString> url = defaultText(m_defaults.get(), kTLAgentSettingAppcastURLDevel);
        m_appcastURL->SetValue(url ? ZWxStringFromString(url.get()) : wxString());
        m_interval->SetValue("45");
    });
    return page;
}

bool TLPaneSettings::isEnabledByState() const {
    return agent() && agent()->connectionState() != MTLAgent::kStateWaitingForService;
}

void TLPaneSettings::loadGeneralValues() {
    if (!isEnabledByState())
        return;
    ZRef<TLAgentSettings> settings = agent()->agentSettings();
    m_hideTray->SetValue(boolIn(settings.get(), kTLAgentSettingHideTrayIcon));
    m_autoCheck->SetValue(boolIn(settings.get(), kTLAgentSettingCheckForUpdates));
    m_notifier->SetValue(boolIn(settings.get(), kTLAgentSettingEnableConnectionInformer));
    m_checkCAD->SetValue(boolIn(settings.get(), kTLAgentSettingCheckCADOnStartup));
    ZRef<ZDictionary> permissions = settings->settings()->dictionaryForKey(key(kTLAgentSettingPermissions).get());
    m_autoInstall->SetValue(permissions && permissions->boolForKey(key(kTLAgentPermissionAutoUpdate).get()));
    showProtectionType();
}

void TLPaneSettings::loadSecurityValues() {
    if (!isEnabledByState())
        return;
    ZRef<TLAgentSettings> settings = agent()->agentSettings();
    for (int i = 0; i < kTarnBoxCount; ++i)
        m_tarnBoxes[i]->SetValue(boolIn(settings.get(), kTarnBoxes[i].key));
    m_cloud->SetValue(boolIn(settings.get(), kTLAgentSettingEnableCloudConnections));
    m_direct->SetValue(boolIn(settings.get(), kTLAgentSettingEnableDirectConnections));
}

void TLPaneSettings::refill() { updateControls(); }

void TLPaneSettings::updateControls() {
    const bool isEnabled = isEnabledByState();
    for (wxWindow* control : {static_cast<wxWindow*>(m_hideTray), static_cast<wxWindow*>(m_autoCheck),
                              static_cast<wxWindow*>(m_changeID), static_cast<wxWindow*>(m_checkCAD),
                              static_cast<wxWindow*>(m_notifier)})
        control->Enable(isEnabled);
    if (m_enableSAS)
        m_enableSAS->Enable(isEnabled);
    m_autoInstall->Enable(isEnabled && m_autoCheck->GetValue());

    m_isRadioGuarded = true;
    for (wxRadioButton* choice : {m_protectionNone, m_protectionAdmin, m_protectionCustom})
        choice->Enable(isEnabled);
    m_isRadioGuarded = false;
    if (m_openEditor)
        m_openEditor->setEnabled(isEnabled);
    m_changePassword->Enable(isEnabled && m_protectionCustom->GetValue());

    ZRef<TLAgentSettings> settings = agent() ? agent()->agentSettings() : nullptr;
    const bool hasTarn = boolIn(settings.get(), kTLAgentSettingTLP2);
    const bool hasFileTransfer = boolIn(settings.get(), kTLAgentSettingTLPFT);
    for (int i = 0; i < kTarnBoxCount; ++i)
        m_tarnBoxes[i]->Enable(isEnabled && (i == kLockTarnBox ? hasTarn : (hasTarn || hasFileTransfer)));
    m_cloud->Enable(isEnabled && m_direct->GetValue());
    m_direct->Enable(isEnabled && m_cloud->GetValue());

    m_network->updateForAgentState();

    if (m_hasUpdateFeed) {
        m_interval->Enable(isEnabled);
        m_standard->Enable(isEnabled);
        m_testing->Enable(isEnabled);
        if (settings) {
            ZMutableDictionary* values = settings->settings();
            if (ZRef<ZString> url = values->stringForKey(key(kTLAgentSettingAppcastURL).get()))
                m_appcastURL->ChangeValue(ZWxStringFromString(url.get()));
            m_interval->ChangeValue(
                wxString::Format("%d", values->intForKey(key(kTLAgentSettingAppcastCheckInterval).get())));
        }
    }
}

void TLPaneSettings::onAutoCheckToggled(bool isChecked) {
    const bool isConnected = agent() && agent()->connectionState() == MTLAgent::kStateConnected;
    m_autoInstall->Enable(isConnected && isChecked);
    ZRef<TLAgentSettings> settings = agent() ? agent()->agentSettings() : nullptr;
    m_autoInstall->SetValue(boolIn(settings.get(), kTLAgentSettingCheckForUpdates));
}

void TLPaneSettings::enableSAS() {
    ZLog(kLogTag, nullptr, kZLogDebug, "enabling SAS.");
    m_enableSAS->Disable();
    if (auto* client = ZConformsTo<TLAgentRPCClient>(agent()))
        client->enableSAS();
}

void TLPaneSettings::sasAnswered(int32_t result) {
    if (!m_enableSAS)
        return;
    if (result >= 0) {
        m_enableSAS->Hide();
        m_generalPage->Layout();
        return;
    }
    if (helper()) {
        ZRef<ZString> format = ZLocalizedString("Failed to enable Ctrl+Alt+Del (error: %d).", kLabelComment);
        const wxString text = wxString::Format(ZWxStringFromString(format.get()), result);
        helper()->showErrorMessage(ZStringFromWxString(text).get(), ZString::constant(TLGUIHelper::kWindowTitle).get());
    }
    m_enableSAS->Enable(isEnabledByState());
}

void TLPaneSettings::regenerateComputerID() {
    auto* question = new TLMessageDialog(
        ZLocalizedWxString("This will regenerate your Computer ID. Please do this only if you have cloned VM and now "
                           "have two VMs with duplicate Computer IDs. Continue?",
                           kLabelComment),
        TLGUIHelper::kWindowTitle, /*isWide=*/true, this);
    question->setArtKind(1);
    const int yes = question->addButton(ZLocalizedWxString("Yes", kButtonComment), /*isDefault=*/false);
    (void)question->addButton(ZLocalizedWxString("No", kButtonComment), /*isDefault=*/true);
    if (question->ShowModal() != yes)
        return;
    ZLogAction(kLogTag, nullptr, "change computer ID.");
    m_changeID->Disable();  // the next state report enables it again
    if (agent())
        agent()->changeComputerID();
}

void TLPaneSettings::applySettings() {
    if (!m_network->Validate()) {
        if (helper())
            helper()->showErrorMessage(
                ZLocalizedString("Address and port should be specified for custom SOCKS5 proxy.", kLabelComment).get(),
                nullptr);
        return;
    }
    ZRef<TLAgentSettings> settings = agent() ? agent()->agentSettings() : nullptr;
    if (settings) {
        ZMutableDictionary* values = settings->settings();
        // Only allocation fails in the sets below; a key left unset keeps
        // the value the service holds.
        auto put = [values](bool value, const char* name) { (void)values->setBoolForKey(value, key(name).get()); };
        auto putText = [values](ZString* value, const char* name) {
            (void)values->setOrRemoveObjectForKey(value, key(name).get());
        };
        put(m_hideTray->GetValue(), kTLAgentSettingHideTrayIcon);
        put(m_autoCheck->GetValue(), kTLAgentSettingCheckForUpdates);
        if (ZRef<ZUpdater> updater = ZUpdater::sharedUpdater())
            updater->setAutoCheck(m_autoCheck->GetValue());
        ZRef<ZDictionary> current = values->dictionaryForKey(key(kTLAgentSettingPermissions).get());
        ZRef<ZMutableDictionary> permissions =
            current ? ZMutableDictionary::dictionaryWithDictionary(current.get()) : ZMutableDictionary::dictionary();
        (void)permissions->setBoolForKey(m_autoCheck->GetValue() && m_autoInstall->GetValue(),
                                         key(kTLAgentPermissionAutoUpdate).get());
        settings->setPermissions(permissions.get());
        put(m_checkCAD->GetValue(), kTLAgentSettingCheckCADOnStartup);
        put(m_notifier->GetValue(), kTLAgentSettingEnableConnectionInformer);
        for (int i = 0; i < kTarnBoxCount; ++i)
            put(m_tarnBoxes[i]->GetValue(), kTarnBoxes[i].key);
        put(m_cloud->GetValue(), kTLAgentSettingEnableCloudConnections);
        put(m_direct->GetValue(), kTLAgentSettingEnableDirectConnections);
        if (m_hasUpdateFeed) {
            ZRef<ZString> url = m_appcastURL->IsEmpty() ? defaultText(m_defaults.get(), kTLAgentSettingAppcastURL)
                                                        : ZStringFromWxString(m_appcastURL->GetValue());
            putText(url.get(), kTLAgentSettingAppcastURL);
            (void)values->setIntegerForKey(TLNetworkPane::leadingNumber(m_interval->GetValue()),
                                           key(kTLAgentSettingAppcastCheckInterval).get());
        }
        TLProxyPaneSettings proxy = m_network->proxySettings();
        putText(proxy.mode.get(), kTLAgentSettingProxyMode);
        if (proxy.mode && proxy.mode->isEqual(key(kTLAgentProxyModeCustom).get())) {
            putText(proxy.host.get(), kTLAgentSettingProxyHost);
            (void)values->setIntegerForKey(proxy.port, key(kTLAgentSettingProxyPort).get());
            putText(proxy.username.get(), kTLAgentSettingProxyUsername);
            // Untyped, the password key stays as the copy has it (usually
            // absent): the service then keeps the password it stores.
            if (proxy.password)
                putText(proxy.password.get(), kTLAgentSettingProxyPassword);
        }
        ZRef<ZString> gateway = m_network->gatewayURL();
        putText(gateway.get(), kTLAgentSettingGSURL1New);
        agent()->sendSettings(settings.get());
        // A failure is logged by the choice; the other settings are sent.
        (void)m_protection->apply();
    }
    m_protection->drop();
    endWith(kResultOK);
}

int32_t TLPaneSettings::effectiveProtectionType() const { return m_protection->effectiveType(); }

bool TLPaneSettings::isProtectionPending() const { return m_protection->isPending(); }

bool TLPaneSettings::checkOldPassword(const ZString* typed) const { return m_protection->checkOldPassword(typed); }

void TLPaneSettings::showProtectionType() {
    ZLog(kLogTag, nullptr, kZLogDebug, "updating security.");
    if (!isEnabledByState())
        return;
    const int32_t type = m_protection->effectiveType();
    m_isRadioGuarded = true;
    if (type == TLASettingsAuthController::kAuthAdmin)
        m_protectionAdmin->SetValue(true);
    else if (type == TLASettingsAuthController::kAuthPassword)
        m_protectionCustom->SetValue(true);
    else
        m_protectionNone->SetValue(true);
    m_isRadioGuarded = false;
    m_changePassword->Enable(type == TLASettingsAuthController::kAuthPassword);
}

ZRef<ZString> TLPaneSettings::askForPassword() {
    const bool isChangeMode = m_protection->effectiveType() == TLASettingsAuthController::kAuthPassword;
    auto* editor = new TLPasswordEditor(
        isChangeMode, ZSelector::createWithMethod(m_protection.get(), &TLSettingsProtectionChoice::checkTypedPassword),
        this);
    m_openEditor = editor;
    const int result = editor->ShowModal();
    m_openEditor = nullptr;
    return result == kResultOK ? editor->password() : nullptr;
}

void TLPaneSettings::onProtectionChosen() {
    int32_t type = TLASettingsAuthController::kAuthNone;
    if (m_protectionAdmin->GetValue())
        type = TLASettingsAuthController::kAuthAdmin;
    else if (m_protectionCustom->GetValue())
        type = TLASettingsAuthController::kAuthPassword;
    ZLogAction(kLogTag, nullptr, "change settings password type to [%d].", type);
    ZRef<ZString> password;
    if (type == TLASettingsAuthController::kAuthPassword) {
        password = askForPassword();
        if (!password) {
            ZLog(kLogTag, nullptr, kZLogDebug, "user cancelled password dialog, skipping password type change.");
            showProtectionType();
            return;
        }
    }
    (void)m_protection->choose(type, password.get());  // a refusal is logged and shown below
    showProtectionType();
}

void TLPaneSettings::changeCustomPassword() {
    ZLogAction(kLogTag, nullptr, "change password.");
    ZRef<ZString> password = askForPassword();
    if (!password) {
        ZLog(kLogTag, nullptr, kZLogDebug, "user cancelled password change.");
        return;
    }
    ZLog(kLogTag, nullptr, kZLogDebug, "user entered new password.");
    if (!m_protection->choose(TLASettingsAuthController::kAuthPassword, password.get()))
        ZLog(kLogTag, nullptr, kZLogDebug, "auth controller can't accept new master password.");
}
