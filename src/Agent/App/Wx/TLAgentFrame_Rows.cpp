// The main window's rows: their contents, visibility and buttons, the title,
// the tray icon's presence and the pane openers.
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/taskbar.h>
#include <wx/textctrl.h>

#include "Shared/App/MTLAgentDefaults.h"
#include "Agent/App/TLRequestText.h"
#include "Agent/App/Wx/TLAgentFrame.h"
#include "Agent/App/Wx/TLButton.h"
#include "Agent/App/Wx/TLGUIHelper.h"
#include "Shared/RPC/MTLAgent.h"
#include "Shared/Settings/TLASettingsAuthController.h"
#include "Shared/Settings/TLAgentPrefs.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Shared/Settings/TLWardenDesc.h"
#include "Agent/Settings/Wx/TLACDialog.h"
#include "Agent/Settings/Wx/TLPaneAtrium.h"
#include "Agent/Settings/Wx/TLPaneComputerName.h"
#include "Agent/Settings/Wx/TLPaneDirect.h"
#include "Agent/Settings/Wx/TLPaneServices.h"
#include "Agent/Settings/Wx/TLPaneSettings.h"
#include "Agent/Settings/Wx/TLPaneUsers.h"
#include "Shared/Update/ZUpdater.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Device/ZDeviceInfo.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborFoundation/Values/ZValue.h"
#include "ArborFoundationGUI/ZWxString.h"
#include "Platform/Elevation/ZWinHelper.h"

namespace {

const char kCommentLabel[] = "[wx] Agent - label";
// A name from the settings is cut to this many characters before it is
// measured: a line never holds more, and a huge name costs no more.
constexpr size_t kMaxNameLength = 256;

// The Atrium permissions in display order: key, default key, text.
constexpr const char* kAtriumPermissions[][3] = {
    {kTLAgentPermissionSystemReporting, kTLAgentSystemReporting, "reports & monitoring"},
    {kTLAgentPermissionSystemActions, kTLAgentSettingSystemActions, "actions"},
    {kTLAgentPermissionRemoteConsole, kTLAgentSettingRemoteConsole, "console"},
    {kTLAgentPermissionScreenshot, kTLAgentSettingScreenshot, "screenshots"},
    {kTLAgentPermissionLocationReporting, kTLAgentLocationReporting, "location"},
};

wxString wxOfU16(const std::u16string& text) {
    ZRef<ZString> string = ZString::stringWithCharacters(reinterpret_cast<const ZChar*>(text.data()), text.size());
    return ZWxStringFromString(string.get());
}

wxString moreText(size_t count) {
    return wxString::Format(ZLocalizedWxString("... (%s more)", kCommentLabel),
                            wxString::Format("%llu", static_cast<unsigned long long>(count)));
}

// Lays out the sizer of a changed value and its parent panel.
void relayout(wxWindow* value, wxSizer* sizer = nullptr) {
    if (sizer)
        sizer->Layout();
    if (value && value->GetParent())
        value->GetParent()->Layout();
}

// The row labels show their texts as they stand ("&" included): names and
// permission texts are never mnemonics.
//
// Shows a value's text on its first label and, when there is one, its
// second line on a label made under the first (and removed again when the
// text fits on one line); then lays the value out again.
void showTwoLines(TLGUIHelper* helper, wxStaticText* first, wxStaticText*& second, wxSizer* sizer, int width,
                  long ellipsize, const wxString& line1, const wxString& line2) {
    first->SetLabelText(line1);
    if (!line2.empty()) {
        if (!second) {
            second = helper->createLabel(first->GetParent(), wxString(), width, ellipsize);
            sizer->Add(second, 0);
        }
        second->SetLabelText(line2);
    } else if (second) {
        sizer->Detach(second);
        second->Destroy();
        second = nullptr;
    }
    relayout(first, sizer);
}

}  // namespace

void TLAgentFrame::updateComputerName() {
    if (!m_computerNameText)
        return;
    const int32_t state = m_agent ? m_agent->connectionState() : MTLAgent::kStateWaitingForService;
    wxString text = "----";
    if (state == 2 || state == 12) {
        ZRef<ZString> name = m_agent->machineName();
        text = name ? wxOfU16(TLRequestText::plainText(name.get(), kMaxNameLength))
                    : ZLocalizedWxString("N/A", kCommentLabel);
    }
    m_computerNameText->SetLabelText(text);
    relayout(m_computerNameText);
}

void TLAgentFrame::trustedUsersLines(const std::vector<wxString>& names,
                                     const std::function<bool(const wxString&)>& fits, wxString& line1,
                                     wxString& line2) {
    line1.clear();
    line2.clear();
    wxString current;
    bool isSecondLine = false;
    const size_t count = names.size();
    size_t i = 0;
    while (i < count) {
        const bool isLast = i + 1 == count;
        if (!isSecondLine) {
            const wxString candidate = current + (current.empty() ? "" : " ") + names[i] + (isLast ? "" : ",");
            // A first name too wide for the line still opens it (the label
            // shortens it): "none" would hide that users are trusted.
            if (current.empty() || fits(candidate)) {
                current = candidate;
                ++i;
            } else {
                line1 = current;
                current.clear();
                isSecondLine = true;
            }
        } else {
            const wxString plain = current + (current.empty() ? "" : ", ") + names[i];
            const wxString candidate = isLast ? plain : plain + ", " + moreText(count - i - 1);
            if (fits(candidate)) {
                current = plain;
                ++i;
            } else {
                line2 = current + (current.empty() ? "" : ", ") + moreText(count - i);
                current.clear();
                break;
            }
        }
    }
    if (line1.empty())
        line1 = current;
    else if (isSecondLine && line2.empty())
        line2 = current;
    if (line1.empty())
        line1 = ZLocalizedWxString("none", kCommentLabel);
}

void TLAgentFrame::updateTrustedUsers() {
    if (!m_usersText)
        return;
    const int32_t state = m_agent ? m_agent->connectionState() : MTLAgent::kStateWaitingForService;
    wxString line1 = "----";
    wxString line2;
    if (state == 2) {
        ZRef<TLAgentSettings> current = settings();
        ZRef<ZArray> acl = current ? current->acl() : nullptr;
        std::vector<wxString> names;
        const uint64_t count = acl ? acl->count() : 0;
        names.reserve(count);
        for (uint64_t i = 0; i < count; ++i) {
            // An entry that is not a string counts as an empty name.
            const ZString* name = ZConformsTo<ZString>(acl->objectAtIndexUnretained(i));
            names.push_back(wxOfU16(TLRequestText::plainText(name, kMaxNameLength)));
        }
        const int width = m_guiHelper->scaledX(kValueWidth);
        wxStaticText* label = m_usersText;
        // A text fits when it stays on one line of the value width.
        trustedUsersLines(
            names, [label, width](const wxString& text) { return label->GetTextExtent(text).GetWidth() <= width; },
            line1, line2);
    }
    showTwoLines(m_guiHelper.get(), m_usersText, m_usersText2, m_usersTextSizer, m_guiHelper->scaledX(kValueWidth),
                 wxST_ELLIPSIZE_MIDDLE, line1, line2);
}

void TLAgentFrame::updateAtriumPermissions() {
    if (!m_atriumText)
        return;
    const int32_t state = m_agent ? m_agent->connectionState() : MTLAgent::kStateWaitingForService;
    wxString line1 = "----";
    wxString line2;
    if (state == 2) {
        ZRef<TLAgentSettings> current = settings();
        ZRef<ZDictionary> permissions =
            current ? current->settings()->dictionaryForKey(ZString::constant("permissions").get()) : nullptr;
        wxString text;
        for (const auto& permission : kAtriumPermissions) {
            ZRef<ZObject> value =
                permissions ? permissions->objectForKey(ZString::constant(permission[0]).get()) : nullptr;
            const ZNumber* number = ZConformsTo<ZNumber>(value.get());
            const bool isOn = number ? number->boolValue() : m_defaults->defaultBoolForKey(ZString::constant(permission[1]).get());
            if (!isOn)
                continue;
            if (!text.empty())
                text += ", ";
            text += ZLocalizedWxString(permission[2], kCommentLabel);
        }
        if (text.empty())
            text = ZLocalizedWxString("none", kCommentLabel);
        const wxArrayString lines =
            m_guiHelper->wrapText(m_atriumText, text, m_guiHelper->scaledX(kValueWidth), /*subtractMargin=*/false);
        line1 = lines.empty() ? text : lines[0];
        if (lines.size() > 1)
            line2 = lines[1];
    }
    showTwoLines(m_guiHelper.get(), m_atriumText, m_atriumText2, m_atriumTextSizer, m_guiHelper->scaledX(kValueWidth),
                 wxST_ELLIPSIZE_END, line1, line2);
}

bool TLAgentFrame::canHostRemoteDesktop() {
    ZRef<ZDeviceInfo> device = ZDeviceInfo::sharedInstance();
    return device && device->canHostRemoteDesktop();
}

void TLAgentFrame::updateCloudServices() {
    if (!m_cloudServicesText)
        return;
    const int32_t state = m_agent ? m_agent->connectionState() : MTLAgent::kStateWaitingForService;
    wxString text = "----";
    if (state == 2) {
        bool hasVNC = false;
        bool hasRDP = false;
        ZRef<ZArray> services = m_agent->services();
        const uint64_t count = services ? services->count() : 0;
        for (uint64_t i = 0; i < count && !(hasVNC && hasRDP); ++i) {
            const TLWardenDesc* service = ZConformsTo<TLWardenDesc>(services->objectAtIndexUnretained(i));
            const ZString* type = service ? service->serviceType() : nullptr;
            if (type && type->isEqual(ZString::constant("vnc").get()))
                hasVNC = true;
            else if (type && type->isEqual(ZString::constant("rdp").get()))
                hasRDP = true;
        }
        text.clear();
        auto append = [&text](const wxString& part) {
            if (!text.empty())
                text += ", ";
            text += part;
        };
        if (settingBool("kTLAgentSettingTLP2"))
            append("Tarn");
        if (settingBool("kTLAgentSettingTLPFT"))
            append(ZLocalizedWxString("File Transfer", kCommentLabel));
        if (hasRDP && canHostRemoteDesktop())
            append("RDP");
        if (hasVNC)
            append("VNC");
        if (text.empty())
            text = ZLocalizedWxString("disabled", kCommentLabel);
    }
    m_cloudServicesText->SetLabelText(text);
    relayout(m_cloudServicesText);
}

void TLAgentFrame::updateDirectServices() {
    if (!m_directServicesText)
        return;
    const int32_t state = m_agent ? m_agent->connectionState() : MTLAgent::kStateWaitingForService;
    if (state == MTLAgent::kStateWaitingForService) {
        m_directServicesText->SetLabelText("----");
        relayout(m_directServicesText, m_directColumnSizer);
        return;
    }
    wxString text;
    if (settingBool("allow_direct_tarn_rc"))
        text = ZLocalizedWxString("Tarn", kCommentLabel);
    if (settingBool("allow_direct_tarn_ft"))
        text += (text.empty() ? "" : ", ") + ZLocalizedWxString("File Transfer", kCommentLabel);
    if (text.empty()) {
        text = ZLocalizedWxString("disabled", kCommentLabel);
        m_directAddressesPanel->Hide();
    } else {
        m_directAddressesPanel->Show();
    }
    m_directColumnSizer->Layout();
    m_directServicesText->SetLabelText(text);
    updateDirectAddresses();
    relayout(m_directServicesText, m_directColumnSizer);
}

void TLAgentFrame::updateDirectAddresses() {
    if (!(currentTime() - m_addressesRefreshTime > kAddressRefreshSeconds))
        return;
    m_addressesText = directAddresses();
    if (!m_addressesText.empty()) {
        wxString lines = m_addressesText;
        lines.Replace(", ", "\n");
        m_trayTooltip = wxString(kTitle) + "\n\n" + lines;
    } else {
        m_trayTooltip = kTitle;
        m_addressesText = "------";
    }
    if (m_directAddressesText) {
        m_directAddressesText->SetLabelText(m_addressesText);
        relayout(m_directAddressesText);
    }
    if (isTrayIconInstalled()) {
        m_trayIcon->RemoveIcon();
        m_trayIcon->SetIcon(m_trayIconImage, m_trayTooltip);
    }
}

void TLAgentFrame::updateStatusBitmap() {
    m_statusBitmapKey =
        statusBitmapKeyForState(m_agent ? m_agent->connectionState() : 0, m_agent.get() != nullptr);
    if (m_statusBitmap)
        m_statusBitmap->SetBitmap(bitmapForKey(m_statusBitmapKey));
}

void TLAgentFrame::updateButtonStates(int32_t state) {
    const bool isReady = state == 2 || state == 12;
    const bool cloudCode = settingBool("kTLAgentSettingTLP2") || settingBool("kTLAgentSettingTLPFT");
    const bool directCode = settingBool("allow_direct_tarn_rc") || settingBool("allow_direct_tarn_ft");
    const bool canEditCode = (state == 2 && cloudCode) || (state == 12 && directCode);
    auto set = [](TLButton* button, bool isEnabled) {
        if (button)
            button->setEnabled(isEnabled);
    };
    set(m_editAccessCodeButton, canEditCode);
    set(m_copyButton, isReady);
    for (TLButton* button : {m_editComputerNameButton, m_usersButton, m_atriumButton, m_cloudServicesButton})
        set(button, state == 2);
    set(m_directButton, state != MTLAgent::kStateWaitingForService);
    set(m_settingsButton, state != MTLAgent::kStateWaitingForService);
    if (m_accessCodeDialog)
        m_accessCodeDialog->Enable(isReady);
}

void TLAgentFrame::updateCloudRows() {
    bool isShown = true;
    ZRef<TLAgentSettings> current = settings();
    if (m_serviceStateSeen && current)
        isShown = settingBool("enable_cloud_connections");
    for (wxWindow* row : {static_cast<wxWindow*>(m_computerIdBox), static_cast<wxWindow*>(m_computerNameRow),
                          static_cast<wxWindow*>(m_usersRow), static_cast<wxWindow*>(m_atriumRow),
                          static_cast<wxWindow*>(m_cloudRow)}) {
        if (row)
            row->Show(isShown);
    }
    refit();
}

void TLAgentFrame::updateDirectRow() {
    if (m_directRow)
        m_directRow->Show(settingBool("enable_direct_connections"));
    refit();
}

void TLAgentFrame::updateCheckForUpdatesItem() {
    if (!m_agent || !m_helpMenu)
        return;
    const bool isAutoUpdate = isUpdateManaged();
    wxMenuItem* item = m_helpMenu->FindItem(kCommandCheckForUpdates);
    if (isAutoUpdate && item) {
        m_helpMenu->Delete(item);
    } else if (!isAutoUpdate && !item) {
        const wxString label = ZLocalizedWxString("Check for updates...", "[wx] Agent - menu item");
        m_helpMenu->Insert(1, kCommandCheckForUpdates, label, label);
    }
}

bool TLAgentFrame::isUpdateManaged() {
    ZRef<TLAgentSettings> current = settings();
    if (!current)
        return false;
    ZRef<ZDictionary> permissions = current->settings()->dictionaryForKey(ZString::constant("permissions").get());
    // An absent permission takes the default of its stored name.
    ZRef<ZNumber> value = permissions ? permissions->numberForKey(ZString::constant("auto_update").get()) : nullptr;
    return value ? value->boolValue() : m_defaults->defaultBoolForKey(ZString::constant(kTLAgentSettingAutoUpdate).get());
}

bool TLAgentFrame::hasCustomGateway() const {
    return !m_gatewayURL.empty() && m_gatewayURL != wxString(TLAgentPrefs::kDefaultGatewayURL);
}

wxString TLAgentFrame::displayedGatewayURL(const wxString& url) {
    const size_t scheme = url.find("://");
    const size_t start = scheme == wxString::npos ? 0 : scheme + 3;
    size_t end = url.find_first_of("/?#", start);
    if (end == wxString::npos)
        end = url.length();
    // A user and password end at the authority's last "@".
    const size_t at = url.substr(start, end - start).rfind('@');
    if (at == wxString::npos)
        return url;
    return url.substr(0, start) + url.substr(start + at + 1);
}

bool TLAgentFrame::isUserAdmin() {
    bool isAdmin = false;
    return ZWinHelper::isUserAdmin(&isAdmin).ok() && isAdmin;
}

void TLAgentFrame::updateTitle() {
    wxString title = kTitle;
    if (isUserAdmin())
        title += " [" + ZLocalizedWxString("Administrator", "[wx] Agent - title") + "]";
    if (hasCustomGateway())
        title += " * " + displayedGatewayURL(m_gatewayURL);
    SetTitle(title);
}

void TLAgentFrame::setTrayIconShown(bool isShown) {
    const int32_t state = m_agent ? m_agent->connectionState() : MTLAgent::kStateWaitingForService;
    if (state == MTLAgent::kStateWaitingForService || !m_trayIcon)
        return;
    if (isShown && !m_trayIcon->IsIconInstalled())
        m_trayIcon->SetIcon(m_trayIconImage, m_trayTooltip);
    else if (!isShown && m_trayIcon->IsIconInstalled())
        m_trayIcon->RemoveIcon();
    updateAutoUpdateCheck();
}

void TLAgentFrame::updateAutoUpdateCheck() {
    if (!m_agent || !m_updater)
        return;
    const bool isAutoUpdate = isUpdateManaged();
    const bool isOn = settingBool("check_for_updates_automatically") && !isAutoUpdate &&
                      (isTrayIconInstalled() || IsShown());
    m_updater->setAutoCheck(isOn);
}

bool TLAgentFrame::requestSettingsUnlock(int pane) {
    if (!m_agent || m_agent->connectionState() == MTLAgent::kStateWaitingForService || !m_settingsLock)
        return false;
    ZRef<ZMutableDictionary> params = ZMutableDictionary::dictionary();
    ZRef<ZNumber> number = ZNumber::numberWithInt(pane);
    ZRef<ZValue> parent = ZValue::valueWithPointer(static_cast<wxWindow*>(this));
    if (!params || !number || !parent ||
        params->setObjectForKey(number.get(), ZString::constant(TLASettingsAuthController::kParamPane).get()).failed() ||
        params->setObjectForKey(parent.get(), ZString::constant(TLASettingsAuthController::kParamParent).get()).failed())
        return false;
    return m_settingsLock->requestUnlock(params.get()).code() >= 0;
}

int TLAgentFrame::runPane(wxDialog* pane) { return pane->ShowModal(); }

bool TLAgentFrame::isPaneRunning(int pane) const {
    switch (pane) {
        case kPaneAccessCode: return m_accessCodeDialog != nullptr;
        case kPaneComputerName: return m_computerNamePane != nullptr;
        case kPaneUsers: return m_usersPane != nullptr;
        case kPanePermissions: return m_atriumPane != nullptr;
        case kPaneServices: return m_servicesPane != nullptr;
        case kPaneDirect: return m_directPane != nullptr;
        case kPaneSettings: return m_settingsPane != nullptr;
        default: return false;
    }
}

template <typename PaneT, typename Make>
void TLAgentFrame::runPaneOpener(int pane, PaneT*& member, Make make, bool isAllowed) {
    if (!requestSettingsUnlock(pane) || member || !isAllowed)
        return;
    PaneT* dialog = make();
    member = dialog;
    dialog->Centre(wxBOTH);
    (void)runPane(dialog);  // the pane applies its own changes
    member = nullptr;
    dialog->Destroy();
}

void TLAgentFrame::openComputerNamePane() {
    runPaneOpener(kPaneComputerName, m_computerNamePane,
                  [this] { return new TLPaneComputerName(m_agent.get(), this); });
}

void TLAgentFrame::openUsersPane() {
    runPaneOpener(kPaneUsers, m_usersPane, [this] { return new TLPaneUsers(m_agent.get(), this); });
}

void TLAgentFrame::openAtriumPane() {
    runPaneOpener(kPanePermissions, m_atriumPane,
                  [this] { return new TLPaneAtrium(m_agent.get(), m_defaults.get(), this); });
}

void TLAgentFrame::openServicesPane() {
    runPaneOpener(kPaneServices, m_servicesPane, [this] { return new TLPaneServices(m_agent.get(), this); });
}

void TLAgentFrame::openDirectPane() {
    // Only while direct connections are on (the row is hidden otherwise).
    runPaneOpener(kPaneDirect, m_directPane, [this] { return new TLPaneDirect(m_agent.get(), this); },
                  settingBool("enable_direct_connections"));
}

void TLAgentFrame::openSettingsPane() {
    runPaneOpener(kPaneSettings, m_settingsPane,
                  [this] { return new TLPaneSettings(m_agent.get(), m_defaults.get(), this); });
}

void TLAgentFrame::openAccessCodePane() {
    if (!requestSettingsUnlock(kPaneAccessCode) || m_accessCodeDialog)
        return;
    ZRef<TLAgentSettings> current = settings();
    auto* dialog = new TLACDialog(nullptr);
    m_accessCodeDialog = dialog;
    if (current)
        dialog->setAccessCodeSettings(current->accessCode());
    dialog->SetIcon(m_windowIcon);
    dialog->Centre(wxBOTH);
    const int end = runPane(dialog);
    m_accessCodeDialog = nullptr;
    if (end == wxID_OK) {
        ZRef<TLAgentSettings> latest = settings();
        if (latest) {
            latest->accessCode() = dialog->accessCodeSettings();
            m_agent->sendSettings(latest.get());
        }
    }
    dialog->Destroy();
}
