// The main window's settings import and export, pane opening by name and the
// Ctrl+Alt+Del offer.
#include <wx/filedlg.h>

#include "Shared/App/MTLAgentDefaults.h"
#include "Agent/App/Wx/TLAgentFrame.h"
#include "Agent/App/Wx/TLGUIHelper.h"
#include "Agent/App/Wx/TLMessageDialog.h"
#include "Shared/RPC/MTLAgent.h"
#include "Agent/RPC/TLAgentRPCClient.h"
#include "Shared/Settings/TLASettingsManager.h"
#include "Shared/Settings/TLAgentPrefs.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Shared/Settings/TLWardenDesc.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundationGUI/ZWxString.h"
#include "Platform/Input/ZSASEmitter.h"

namespace {

const char kCommentMessage[] = "[wx] Agent - message box text";
const char kCommentDialogText[] = "[wx] Agent - dialog text";
const char kCommentDialogButton[] = "[wx] Agent - dialog button";

// The "--open:" names in the order they are compared, with their panes.
constexpr struct {
    const char* name;
    int pane;
} kPaneNames[] = {
    {"accesscode", TLAgentFrame::kPaneAccessCode}, {"computername", TLAgentFrame::kPaneComputerName},
    {"users", TLAgentFrame::kPaneUsers},           {"permissions", TLAgentFrame::kPanePermissions},
    {"services", TLAgentFrame::kPaneServices},     {"direct", TLAgentFrame::kPaneDirect},
    {"settings", TLAgentFrame::kPaneSettings},     {"import", TLAgentFrame::kPaneImport},
    {"togglestate", TLAgentFrame::kPaneToggleState},
};

ZRef<ZString> K(const char* key) { return ZString::constant(key); }

bool isType(TLWardenDesc* service, const char* type) {
    return service && service->serviceType() && service->serviceType()->isEqual(K(type).get());
}

}  // namespace

int TLAgentFrame::paneForName(const wxString& name) {
    for (const auto& entry : kPaneNames) {
        if (name == wxString::FromUTF8(entry.name))
            return entry.pane;
    }
    return -1;
}

void TLAgentFrame::openPane(const wxString& name) {
    const int pane = paneForName(name);
    ZLog(kLogTag, this, kZLogDebug, "open pane [%s] -> [%d].", name.utf8_str().data(), pane);
    switch (pane) {
        case kPaneAccessCode: openAccessCodePane(); break;
        case kPaneComputerName: openComputerNamePane(); break;
        case kPaneUsers: openUsersPane(); break;
        case kPanePermissions: openAtriumPane(); break;
        case kPaneServices: openServicesPane(); break;
        case kPaneDirect: openDirectPane(); break;
        case kPaneSettings: openSettingsPane(); break;
        // These wait for the state update: an import needs a connected
        // agent, a toggle a service that has reported.
        case kPaneImport: m_pendingImport = true; break;
        case kPaneToggleState: m_pendingToggle = true; break;
        default: break;
    }
}

int TLAgentFrame::runFileDialog(wxFileDialog* dialog, wxString& path) {
    const int end = dialog->ShowModal();
    if (end == wxID_OK)
        path = dialog->GetPath();
    return end;
}

void TLAgentFrame::showMessageText(const wxString& text, bool isError) {
    if (!m_guiHelper)
        return;
    ZRef<ZString> message = ZStringFromWxString(text);
    ZRef<ZString> title = K(kTitle);
    if (isError)
        m_guiHelper->showErrorMessage(message.get(), title.get());
    else
        m_guiHelper->showMessage(message.get(), title.get(), /*isError=*/false, /*isWarning=*/false);
}

void TLAgentFrame::importSettings() {
    if (!requestSettingsUnlock(kPaneImport)) {
        ZLog(kLogTag, this, kZLogDebug, "import: the settings lock refused.");
        return;
    }
    wxFileDialog dialog(this, ZLocalizedWxString("Import settings", "[wx] Agent - open file dialog text"), wxString(),
                        wxString(),
                        ZLocalizedWxString(kSettingsWildcard, "[wx] Agent - open file dialog wildcard"),
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST, wxDefaultPosition, wxDefaultSize, "filedlg");
    dialog.SetName("filedlg");  // GTK's dialog names itself
    wxString path;
    if (runFileDialog(&dialog, path) != wxID_OK) {
        ZLog(kLogTag, this, kZLogDebug, "import cancelled.");
        return;
    }
    ZRef<ZString> file = path.empty() ? nullptr : ZStringFromWxString(path);
    if (!file || file->length() == 0) {
        ZLog(kLogTag, this, kZLogWarn, "import: no usable path.");
        showMessageText(ZLocalizedWxString("Import failed.", kCommentMessage), /*isError=*/true);
        return;
    }
    ZLog(kLogTag, this, kZLogInfo, "importing settings from %s", path.utf8_str().data());
    ZRef<TLASettingsManager> manager = TLASettingsManager::create();
    ZRef<ZMutableDictionary> imported = manager ? manager->importFromFile(file.get(), m_defaults.get()) : nullptr;
    if (!imported) {
        const wxString error = manager ? ZWxStringFromString(manager->lastError()) : wxString();
        const int64_t line = manager ? manager->lastErrorLine() : -1;
        ZLog(kLogTag, this, kZLogWarn, "import failed: [%s], line [%lld].", error.utf8_str().data(),
             static_cast<long long>(line));
        showMessageText(error.empty() ? ZLocalizedWxString("Import failed.", kCommentMessage)
                                      : importErrorText(error, line),
                        /*isError=*/true);
        return;
    }
    ZRef<TLAgentSettings> record = TLAgentSettings::create();
    ZRef<ZMutableArray> services;
    TLAgentPrefs::importACLAndServices(m_defaults.get(), imported.get(), record.get(), services);
    if (m_agent) {
        m_agent->sendSettings(record.get());
        m_agent->setServices(services.get());
    }
    setConnectionInformerEnabled();
    showMessageText(ZLocalizedWxString("Import successful.", kCommentMessage), /*isError=*/false);
}

wxString TLAgentFrame::importErrorText(const wxString& error, int64_t line) {
    if (line <= 0)
        return error;
    return error + wxString::Format(" at line %lld", static_cast<long long>(line));
}

ZRef<ZMutableDictionary> TLAgentFrame::exportDictionary(const TLAgentSettings* settings, const ZArray* services) {
    ZRef<ZMutableDictionary> result =
        settings ? settings->dictionaryRepresentation() : ZRef<ZMutableDictionary>(ZMutableDictionary::dictionary());
    if (!result)
        return nullptr;
    // The permissions travel at the top level of the file.
    if (settings) {
        if (ZRef<ZDictionary> permissions = settings->settings()->dictionaryForKey(K("permissions").get()))
            (void)result->addEntriesFromDictionary(permissions.get());  // only allocation fails
    }
    // The first services up to the first pair of one VNC and one RDP entry;
    // the last VNC or RDP entry met until then gives its port.
    bool hasVNC = false;
    bool hasRDP = false;
    int32_t vncPort = 0;
    int32_t rdpPort = 0;
    const uint64_t count = services ? services->count() : 0;
    for (uint64_t i = 0; i < count && !(hasVNC && hasRDP); ++i) {
        auto* service = ZConformsTo<TLWardenDesc>(services->objectAtIndexUnretained(i));
        if (isType(service, "vnc")) {
            hasVNC = true;
            vncPort = service->servicePort();
        } else if (isType(service, "rdp")) {
            hasRDP = true;
            rdpPort = service->servicePort();
        }
    }
    (void)result->setBoolForKey(hasVNC, K(kTLAgentSettingEnableVNC).get());
    (void)result->setBoolForKey(hasRDP, K(kTLAgentSettingEnableRDP).get());
    if (hasVNC)
        (void)result->setIntegerForKey(vncPort, K(kTLAgentSettingVNCPort).get());
    else
        result->removeObjectForKey(K(kTLAgentSettingVNCPort).get());
    if (hasRDP)
        (void)result->setIntegerForKey(rdpPort, K(kTLAgentSettingRDPPort).get());
    else
        result->removeObjectForKey(K(kTLAgentSettingRDPPort).get());
    return result;
}

void TLAgentFrame::exportSettings() {
    ZRef<TLASettingsManager> manager = TLASettingsManager::create();
    ZRef<TLAgentSettings> current = settings();
    ZRef<ZArray> services = m_agent ? m_agent->services() : nullptr;
    ZRef<ZMutableDictionary> values = exportDictionary(current.get(), services.get());
    wxFileDialog dialog(this, ZLocalizedWxString("Export settings", "[wx] Agent - open folder dialog"), wxString(),
                        "agent", ZLocalizedWxString(kSettingsWildcard, "[wx] Agent - save file dialog wildcard"),
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT, wxDefaultPosition, wxDefaultSize, "filedlg");
    dialog.SetName("filedlg");
    wxString path;
    if (runFileDialog(&dialog, path) != wxID_OK) {
        ZLog(kLogTag, this, kZLogDebug, "export cancelled.");
        return;
    }
    ZRef<ZString> file = path.empty() ? nullptr : ZStringFromWxString(path);
    bool isWritten = false;
    if (file && file->length() > 0 && manager && values) {
        // The values hold the access code and the proxy password: only the
        // key names are logged.
        ZRef<ZMutableArray> keys = values->allKeys();
        ZRef<ZString> names = keys ? keys->componentsJoinedByString(K(", ").get()) : nullptr;
        ZLog(kLogTag, this, kZLogDebug, "exporting settings to %s, keys [%N]", path.utf8_str().data(),
             static_cast<const ZObject*>(names.get()));
        manager->setSettings(values.get());
        const ZResult written = manager->exportToFile(file.get());
        isWritten = written.code() >= 0;
        if (!isWritten)
            ZLog(kLogTag, this, kZLogWarn, "export failed with [%d].", written.code());
    }
    if (!isWritten)
        showMessageText(ZLocalizedWxString("Export failed.", kCommentMessage), /*isError=*/true);
}

void TLAgentFrame::checkCtrlAltDel() {
    ZRef<TLAgentSettings> current = settings();
    if (!current || !settingBool(kTLAgentSettingCheckCADOnStartup)) {
        ZLog(kLogTag, this, kZLogDebug, "skipping SAS check.");
        return;
    }
    if (ZSASEmitter::isServiceSASAllowed()) {
        ZLog(kLogTag, this, kZLogDebug, "SAS is properly configured.");
        return;
    }
    auto* dialog = new TLMessageDialog(
        ZLocalizedWxString("Connected clients will not be able to use Ctrl+Alt+Del sequence on logon screen due to "
                           "Windows configuration. Would you like to fix this?",
                           kCommentDialogText),
        kTitle, /*isWide=*/true, this);
    dialog->setArtKind(TLMessageDialog::kArtWarning);
    const int fix = dialog->addButton(ZLocalizedWxString("Fix", kCommentDialogButton), /*isDefault=*/true);
    (void)dialog->addButton(ZLocalizedWxString("Skip", kCommentDialogButton), /*isDefault=*/false);
    const int forget =
        dialog->addButton(ZLocalizedWxString("Don't show again", kCommentDialogButton), /*isDefault=*/false);
    // The toolkit deletes the dialog once it is hidden.
    const int answer = dialog->ShowModal();
    if (answer == fix) {
        ZLogAction(kLogTag, this, "enable SAS.");
        if (TLAgentRPCClient* client = m_agent ? ZConformsTo<TLAgentRPCClient>(m_agent.get()) : nullptr) {
            client->sasResultListeners.add(ZSelector::createWithMethod(this, &TLAgentFrame::onSASResult));
            client->enableSAS();
        }
    } else if (answer == forget) {
        ZLogAction(kLogTag, this, "forget about SAS check.");
        if (m_agent) {
            (void)current->settings()->setBoolForKey(false, K(kTLAgentSettingCheckCADOnStartup).get());
            m_agent->sendSettings(current.get());
        } else {
            ZLog(kLogTag, this, kZLogInfo, "no agent to apply SAS check");
        }
    } else {
        ZLogAction(kLogTag, this, "skip SAS enabling.");
    }
}

void TLAgentFrame::onSASResult(int32_t result) {
    ZLog(kLogTag, this, kZLogDebug, "SAS result [%d].", result);
    // One answer per "Fix": the listener goes before anything is shown.
    if (TLAgentRPCClient* client = m_agent ? ZConformsTo<TLAgentRPCClient>(m_agent.get()) : nullptr)
        client->sasResultListeners.removeCallbacksForTarget(this);
    if (result >= 0)
        return;
    ZLog(kLogTag, this, kZLogDebug, "failed to enable CAD with error [%d].", result);
    wxString text = ZLocalizedWxString("Failed to enable Ctrl+Alt+Del (error: %d).", kCommentDialogText);
    // The number goes in by replacement: a translated text is never used as
    // a format.
    text.Replace("%d", wxString::Format("%d", static_cast<int>(result)));
    showMessageText(text, /*isError=*/true);
}
