// The main window's agent-state display: the state table, the icons, the
// tray image and the direct-address list.
#include <arpa/inet.h>

#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/taskbar.h>
#include <wx/textctrl.h>

#include "Shared/App/MTLAgentDefaults.h"
#include "Agent/App/Wx/TLAgentFrame.h"
#include "Agent/App/Wx/TLConnectionDialog.h"
#include "Agent/App/Wx/TLGUIHelper.h"
#include "Agent/Chat/Wx/TLChatWindowController.h"
#include "Shared/RPC/MTLAgent.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Agent/Settings/Wx/TLACDialog.h"
#include "Shared/Update/ZUpdater.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Notifications/ZNotificationCenter.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborFoundationGUI/ZWxString.h"
#include "Platform/WMI/ZWbemAccessor.h"

namespace {

const char kCommentStatus[] = "[wx] Agent - status label";

// A status text of the table, localised; empty for a state outside it.
wxString statusTextForState(int32_t state, bool isRemoteUserConnected) {
    const char* text = nullptr;
    switch (state) {
        case 0: text = "No connection"; break;
        case 1: text = "Connecting..."; break;
        case 2:
        case 12: text = isRemoteUserConnected ? "Remote user connected" : "Ready for connection"; break;
        case 3: text = "Update required"; break;
        case 4: text = "Server Error"; break;
        case 5: text = "SSL Error"; break;
        case 6: text = "Proxy Error"; break;
        case 10: text = "Turned Off"; break;
        case 11: text = "Waiting for background process..."; break;
        default: return wxString();
    }
    return ZLocalizedWxString(text, kCommentStatus);
}

}  // namespace

ZRef<TLAgentSettings> TLAgentFrame::settings() const { return m_agent ? m_agent->agentSettings() : nullptr; }

bool TLAgentFrame::settingBool(const char* key) const {
    ZRef<TLAgentSettings> current = settings();
    return current && m_defaults->settingBool(current->settings(), key);
}

const char* TLAgentFrame::appIconNameForState(int32_t state, bool hasAgent) {
    if (!hasAgent)
        return "AGENT_ICON_DISABLED";
    switch (state) {
        case 1: return "AGENT_ICON_CONNECTING";
        case 2:
        case 12: return "AGENT_ICON";
        case 3: return "AGENT_ICON_UPDATE";
        case 4:
        case 5:
        case 6: return "AGENT_ICON_ERROR";
        default: return "AGENT_ICON_DISABLED";
    }
}

const char* TLAgentFrame::trayIconNameForState(int32_t state, bool hasUnread) {
    switch (state) {
        case 0:
        case 10:
        case 11: return hasUnread ? "AGENT_ICON_DISABLED_MESSAGE" : "AGENT_ICON_DISABLED";
        case 1: return hasUnread ? "AGENT_ICON_CONNECTING_MESSAGE" : "AGENT_ICON_CONNECTING";
        case 2:
        case 12: return hasUnread ? "AGENT_ICON_MESSAGE" : "AGENT_ICON";
        case 3: return "AGENT_ICON_UPDATE";
        case 4:
        case 5:
        case 6: return "AGENT_ICON_ERROR";
        default: return nullptr;
    }
}

int TLAgentFrame::statusBitmapKeyForState(int32_t state, bool hasAgent) {
    if (!hasAgent)
        return kBitmapStatusDisabled;
    switch (state) {
        case 1: return kBitmapStatusConnecting;
        case 2:
        case 12: return kBitmapStatusDefault;
        case 3: return kBitmapStatusUpdate;
        case 4:
        case 5:
        case 6: return kBitmapStatusError;
        default: return kBitmapStatusDisabled;
    }
}

wxIcon TLAgentFrame::appIconForAgent(MTLAgent* agent) {
    return iconNamed(appIconNameForState(agent ? agent->connectionState() : 0, agent != nullptr));
}

wxString TLAgentFrame::fitText(const wxString& text, int limit, const std::function<int(const wxString&)>& width) {
    if (width(text) <= limit)
        return text;
    const int ellipsis = width("...");
    wxString prefix;
    for (size_t i = 0; i < text.length(); ++i) {
        const wxString candidate = prefix + text[i];
        if (width(candidate) + ellipsis >= limit)
            return prefix + "...";
        prefix = candidate;
    }
    return prefix + "...";
}

wxString TLAgentFrame::fitTextToWidth(const wxString& text, wxWindow* label) {
    if (!label)
        return wxString();
    const int limit = label->GetMaxSize().GetWidth() - 5;
    return fitText(text, limit, [label](const wxString& part) { return label->GetTextExtent(part).GetWidth(); });
}

wxString TLAgentFrame::accessCodeValue(int32_t state, TLAgentSettings* current) {
    if (!current)
        return "----";
    ZDictionary* values = current->settings();
    auto on = [this, values](const char* key) { return m_defaults->settingBool(values, key); };
    const bool applies = state == 2 ? (on("kTLAgentSettingTLP2") || on("kTLAgentSettingTLPFT"))
                                    : (on("allow_direct_tarn_rc") || on("allow_direct_tarn_ft"));
    if (!applies)
        return ZLocalizedWxString("disabled", "[wx] Agent - access code value");
    const TLAgentAccessCodeSettings& code = current->accessCode();
    if (code.mode == 2)
        return ZLocalizedWxString("off", "[wx] Agent - access code value");
    const wxString text = ZWxStringFromString(code.code.get());
    if (text.empty())
        return "----";
    return fitTextToWidth(text, m_accessCodeText);
}

void TLAgentFrame::agentDidUpdateState(MTLAgent* agent) {
    const int32_t state = agent ? agent->connectionState() : MTLAgent::kStateWaitingForService;
    ZLog(kLogTag, this, kZLogDebug, "agent did update state [%d].", state);
    if (!m_serviceStateSeen)
        m_serviceStateSeen = state != MTLAgent::kStateWaitingForService;
    setConnectionInformerEnabled();
    if (m_connectionDialog)
        m_connectionDialog->update();
    wxString computerID = "------";
    wxString accessCode = "----";
    const bool isRemoteUserConnected = m_connectionDialog && m_connectionDialog->hasClients();
    ZRef<TLAgentSettings> current = agent ? agent->agentSettings() : nullptr;
    const wxString status = statusTextForState(state, isRemoteUserConnected);
    if (state == 2) {
        ZRef<ZString> uid = agent->machineUID();
        computerID = uid ? ZWxStringFromString(uid.get())
                         : ZLocalizedWxString("N/A", "[wx] Agent - computer id value");
        accessCode = accessCodeValue(state, current.get());
    } else if (state == 12) {
        accessCode = accessCodeValue(state, current.get());
    } else if (state >= 3 && state <= 6) {
        computerID = "xxxxxx";
        accessCode = "xxxx";
    }
    const bool isWaiting = state == MTLAgent::kStateWaitingForService;
    for (int id : {kCommandImport, kCommandExport, kCommandToggleAgent}) {
        if (m_fileMenu && m_fileMenu->FindItem(id))
            m_fileMenu->Enable(id, !isWaiting);
    }
    updateAutoUpdateCheck();
    if (current && m_updater) {
        if (ZRef<ZString> appcast = current->settings()->stringForKey(ZString::constant(kTLAgentSettingAppcastURL).get()))
            m_updater->setAppcastURL(appcast.get());
    }
    updateToggleMenuItem();
    if (m_computerIdText) {
        m_computerIdText->ChangeValue(computerID);
        // A field does not grow with its text: it is made as wide as the ID
        // (never narrower than it was made), so that no digit is cut off.
        const int fitted =
            m_computerIdText->GetSizeFromTextSize(m_computerIdText->GetTextExtent(computerID).GetWidth()).GetWidth();
        if (fitted > m_computerIdText->GetMinSize().GetWidth()) {
            m_computerIdText->SetMinSize(wxSize(fitted, -1));
            m_computerIdText->GetParent()->Layout();
        }
    }
    if (m_accessCodeText) {
        m_accessCodeText->ChangeValue(accessCode);
        m_accessCodeText->GetParent()->Layout();
    }
    if (m_statusText) {
        m_statusText->SetLabelText(status);  // the text as it stands, no mnemonics
        m_statusText->GetParent()->Layout();
    }
    updateAppIcon();
    updateStatusBitmap();
    updateButtonStates(state);
    const bool isTrayShown =
        isRemoteUserConnected ||
        !(current && m_defaults->settingBool(current->settings(), "hide_tray_icon_if_not_controlled"));
    setTrayIconShown(isTrayShown);
    ZRef<ZString> url =
        current ? current->settings()->stringForKey(ZString::constant(kTLAgentSettingGSURL1New).get()) : nullptr;
    m_gatewayURL = ZWxStringFromString(url.get());
    if (m_guiHelper)
        m_guiHelper->setHelpDomainFromGatewayURL(hasCustomGateway() ? url.get() : nullptr);
    updateTitle();
    updateComputerName();
    updateTrustedUsers();
    updateAtriumPermissions();
    updateCloudServices();
    updateDirectServices();
    updateCheckForUpdatesItem();
    updateCloudRows();
    updateDirectRow();
    // The "--open:" requests that wait for a state: an import once the agent
    // is connected, a toggle once the service has reported at all.
    if (state == 2 && m_pendingImport) {
        m_pendingImport = false;
        importSettings();
    }
    if (!isWaiting && m_pendingToggle) {
        m_pendingToggle = false;
        toggleAgentState();
    }
}

void TLAgentFrame::servicesDidChange(MTLAgent* agent) {
    (void)agent;  // the frame reads its own link
    updateCloudServices();
    updateStatusBitmap();
    updateAppIcon();
}

void TLAgentFrame::setHasUnreadChat(bool isUnread) {
    if (isUnread == m_hasUnreadChat)
        return;
    m_hasUnreadChat = isUnread;
    updateTrayIcon();
}

void TLAgentFrame::setConnectionInformerEnabled() {
    if (!m_connectionDialog)
        return;
    m_connectionDialog->setActive(settingBool("enable_connection_informer"));
}

void TLAgentFrame::updateAppIcon() {
    m_windowIconName = appIconNameForState(m_agent ? m_agent->connectionState() : 0, m_agent.get() != nullptr);
    m_windowIcon = iconNamed(m_windowIconName);
    SetIcon(m_windowIcon);
    if (m_guiHelper)
        m_guiHelper->setAppIcon(m_windowIcon);
    if (m_accessCodeDialog)
        m_accessCodeDialog->SetIcon(m_windowIcon);
    if (m_aboutDialog)
        m_aboutDialog->SetIcon(m_windowIcon);
    if (m_chatWindowController)
        m_chatWindowController->setIcon(m_windowIcon);
    updateTrayIcon();
    if (ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter())
        center->postNotificationNameOnMainThread(ZString::constant("kUpdateDialogAppIconChangedNotification").get(),
                                                 nullptr, nullptr);
}

void TLAgentFrame::updateTrayIcon() {
    const int32_t state = m_agent ? m_agent->connectionState() : 0;
    if (const char* name = trayIconNameForState(state, m_hasUnreadChat)) {
        m_trayIconName = name;
        m_trayIconImage = iconNamed(name);
    }
    if (isTrayIconInstalled())
        m_trayIcon->SetIcon(m_trayIconImage, m_trayTooltip);
}

double TLAgentFrame::currentTime() { return ZDate::timeIntervalSinceReferenceDate(); }

wxString TLAgentFrame::directAddresses() {
    m_addressesRefreshTime = currentTime();
    ZRef<TLAgentSettings> current = settings();
    ZRef<ZObject> portValue = current ? m_defaults->settingObject(current->settings(), "direct_port") : nullptr;
    const ZNumber* portNumber = ZConformsTo<ZNumber>(portValue.get());
    const int64_t port = portNumber ? portNumber->longLongValue() : 0;
    wxString result;
    ZRef<ZWbemAccessor> accessor = ZWbemAccessor::create();
    if (!accessor)
        return result;
    ZRef<ZArray> adapters = accessor->executeQuery(
        ZString::constant("select * from Win32_NetworkAdapter where Availability = 3 and NetConnectionStatus = 2").get());
    const uint64_t count = adapters ? adapters->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        ZDictionary* adapter = ZConformsTo<ZDictionary>(adapters->objectAtIndexUnretained(i));
        ZRef<ZString> device = adapter ? adapter->stringForKey(ZString::constant("DeviceID").get()) : nullptr;
        if (!device || device->length() == 0)
            continue;
        ZRef<ZString> query = ZString::stringWithFormat(
            "associators of {Win32_NetworkAdapter.DeviceID=\"%s\"} where AssocClass = Win32_NetworkAdapterSetting",
            device->UTF8String());
        ZRef<ZArray> configurations = accessor->executeQuery(query.get());
        if (!configurations || configurations->count() != 1)
            continue;
        ZDictionary* configuration = ZConformsTo<ZDictionary>(configurations->objectAtIndexUnretained(0));
        ZRef<ZArray> gateways =
            configuration ? configuration->arrayForKey(ZString::constant("DefaultIPGateway").get()) : nullptr;
        ZRef<ZArray> addresses =
            configuration ? configuration->arrayForKey(ZString::constant("IPAddress").get()) : nullptr;
        if (!gateways || gateways->count() == 0 || !addresses)
            continue;
        for (uint64_t a = 0; a < addresses->count(); ++a) {
            ZString* address = ZConformsTo<ZString>(addresses->objectAtIndexUnretained(a));
            const char* text = address ? address->UTF8String() : nullptr;
            in_addr parsed{};
            if (!text || std::string(text) == "0.0.0.0" || inet_pton(AF_INET, text, &parsed) != 1)
                continue;
            if (!result.empty())
                result += ", ";
            result += wxString::FromUTF8(text);
            if (port > 0)
                result += wxString::Format(":%lld", static_cast<long long>(port));
            break;
        }
    }
    return result;
}
