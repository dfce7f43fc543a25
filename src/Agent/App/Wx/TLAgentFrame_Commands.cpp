// The main window's tray icon, menu commands, row and header buttons, the
// Turn Agent switch, the About dialog, the start of a downloaded update and
// the close rules with the orderly shut-down.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/clipbrd.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/stattext.h>
#include <wx/taskbar.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

#include "Agent/App/Wx/TLAgentFrame.h"
#include "Agent/App/Wx/TLButton.h"
#include "Agent/App/Wx/TLConnectionDialog.h"
#include "Agent/App/Wx/TLGUIHelper.h"
#include "Agent/App/Wx/TLWindowDisabler.h"
#include "Agent/App/Wx/ZWXDialogManager.h"
#include "Agent/Chat/Wx/TLChatWindowController.h"
#include "Shared/RPC/MTLAgent.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Agent/Settings/Wx/TLAboutDialog.h"
#include "Shared/Update/ZUpdater.h"
#include "ArborFoundation/App/ZApp.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Device/ZDeviceInfo.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Notifications/ZNotification.h"
#include "ArborFoundation/Notifications/ZNotificationCenter.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/System/ZSystemDirectories.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundationGUI/ZWxString.h"

extern char** environ;

namespace {

const char kCommentMenu[] = "[wx] Agent - menu item";
const char kHelpPath[] = "/help/agent-win/main";
const char kFeedbackPath[] = "/contact";
const wxColour kGreyColour("#e5e5e5");

// A descriptor closed when it goes.
struct Descriptor {
    int fd = -1;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
};

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

}  // namespace

// Tray icon.

void TLAgentFrame::onTrayIconEvent(wxTaskBarIconEvent& event) {
    // A modal dialog runs: the tray waits until it is done.
    if (!IsEnabled())
        return;
    // A click is its release, or (where the toolkit reports no release) its
    // press; no toolkit reports both.
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_TASKBAR_LEFT_UP || type == wxEVT_TASKBAR_LEFT_DOWN) {
        showFrame();
        return;
    }
    if ((type != wxEVT_TASKBAR_RIGHT_UP && type != wxEVT_TASKBAR_RIGHT_DOWN) || !m_trayIcon)
        return;
    if (!m_trayMenu) {
        m_trayMenu = new wxMenu();
        const wxString show = ZLocalizedWxString("Show Window", kCommentMenu);
        m_trayMenu->Append(kCommandShowWindow, show, ZLocalizedWxString("Show Agent", kCommentMenu));
        const wxString chat = ZLocalizedWxString("Show Chat", kCommentMenu);
        m_trayMenu->Append(kCommandChat, chat, chat);
        const wxString toggle = ZLocalizedWxString("Turn Agent Off", kCommentMenu);
        m_trayMenu->Append(kCommandToggleAgent, toggle, toggle);
        m_trayMenu->AppendSeparator();
        const wxString feedback = ZLocalizedWxString("Leave Feedback...", kCommentMenu);
        m_trayMenu->Append(kCommandFeedback, feedback, feedback);
        const wxString quit = ZLocalizedWxString("Quit", kCommentMenu);
        m_trayMenu->Append(kCommandQuit, quit, quit);
        for (int id : {kCommandShowWindow, kCommandChat, kCommandToggleAgent, kCommandFeedback, kCommandQuit})
            m_trayIcon->Bind(wxEVT_MENU, &TLAgentFrame::onMenuCommand, this, id);
    }
    updateToggleMenuItem();
    (void)m_trayIcon->PopupMenu(m_trayMenu);  // false only when the icon is gone; nothing to do then
}

void TLAgentFrame::showFrame() {
    wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    if (!top)
        top = this;
    if (auto* frame = wxDynamicCast(top, wxFrame))
        frame->Iconize(false);
    top->Show();
    top->Raise();
    top->SetFocus();
}

// Menu commands and buttons.

void TLAgentFrame::onMenuCommand(wxCommandEvent& event) {
    if (event.GetEventType() != wxEVT_MENU)
        return;
    switch (event.GetId()) {
        case kCommandQuit:
            m_quitRequested = true;
            (void)Close(/*force=*/false);  // the close rules decide
            break;
        case kCommandAbout:
            showAboutDialog();
            break;
        case kCommandCheckForUpdates:
            if (m_updater)
                m_updater->checkForUpdates(/*isSilent=*/false);
            break;
        case kCommandCloseWindow:
            Hide();
            break;
        case kCommandShowWindow:
            showFrame();
            break;
        case kCommandHelp:
            if (m_guiHelper)
                (void)m_guiHelper->openHelpPage(kHelpPath, wxEmptyString);  // the helper logs a failure
            break;
        case kCommandFeedback:
            if (m_guiHelper)
                (void)m_guiHelper->openHelpPage(kFeedbackPath, wxEmptyString);  // the helper logs a failure
            break;
        case kCommandChat:
            if (m_chatWindowController)
                m_chatWindowController->showChatWindow();
            break;
        case kCommandExport:
            exportSettings();
            break;
        case kCommandImport:
            importSettings();
            break;
        case kCommandToggleAgent:
            toggleAgentState();
            break;
        default:
            break;
    }
}

void TLAgentFrame::onButton(wxCommandEvent& event) {
    if (event.GetEventType() != wxEVT_BUTTON) {
        event.Skip();
        return;
    }
    const int id = event.GetId();
    auto is = [id](TLButton* button) { return button && button->GetId() == id; };
    if (is(m_editComputerNameButton))
        openComputerNamePane();
    else if (is(m_usersButton))
        openUsersPane();
    else if (is(m_atriumButton))
        openAtriumPane();
    else if (is(m_cloudServicesButton))
        openServicesPane();
    else if (is(m_directButton))
        openDirectPane();
    else if (is(m_settingsButton))
        openSettingsPane();
    else if (is(m_helpButton)) {
        if (m_guiHelper)
            (void)m_guiHelper->openHelpPage(kHelpPath, wxEmptyString);  // the helper logs a failure
    } else if (is(m_copyButton))
        copyConnectionDetails();
    else if (is(m_editAccessCodeButton))
        openAccessCodePane();
    else
        event.Skip();
}

void TLAgentFrame::onHeaderButtonFocus(wxFocusEvent& event) {
    event.Skip();
    const wxColour colour =
        event.GetEventType() == wxEVT_SET_FOCUS ? wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT) : kGreyColour;
    auto paint = [](wxWindow* window, const wxColour& with) {
        if (!window)
            return;
        window->SetBackgroundColour(with);
        window->Refresh();
    };
    wxObject* source = event.GetEventObject();
    if (m_copyButton && source == m_copyButton) {
        paint(m_copySeparator, colour);
        paint(m_copyButtonBox, colour);
        paint(m_editSeparator, colour);
        paint(m_editButtonBox, kGreyColour);
    } else if (m_editAccessCodeButton && source == m_editAccessCodeButton) {
        paint(m_editSeparator, colour);
        paint(m_editButtonBox, colour);
        paint(m_copySeparator, kGreyColour);
        paint(m_copyButtonBox, kGreyColour);
    }
}

void TLAgentFrame::onShow(wxShowEvent& event) {
    ZLog(kLogTag, this, kZLogDebug, "is shown [%d].", event.IsShown() ? 1 : 0);
    updateAutoUpdateCheck();
    event.Skip();
}

// Copying the connection details.

wxString TLAgentFrame::connectionDetailsText(int32_t state, bool hasAgent, const wxString& computerID,
                                             const wxString& computerName, const wxString& accessCode) {
    const char kComment[] = "[wx] Agent - clipboard text";
    if (hasAgent && state == 12)
        return wxString::Format(ZLocalizedWxString("Computer Name: %s, Access Code: %s", kComment), computerName,
                                accessCode);
    return wxString::Format(ZLocalizedWxString("Computer ID: %s, Access Code: %s", kComment), computerID, accessCode);
}

wxString TLAgentFrame::copiedAccessCode() {
    const wxString shown = m_accessCodeText ? m_accessCodeText->GetValue() : wxString();
    const int32_t state = m_agent ? m_agent->connectionState() : MTLAgent::kStateWaitingForService;
    if (state != 2 && state != 12)
        return shown;
    ZRef<TLAgentSettings> current = settings();
    if (!current || current->accessCode().mode == 2)
        return shown;
    const wxString code = ZWxStringFromString(current->accessCode().code.get());
    // The field shows the code itself, shortened to its width: a shortened
    // code is no use to whoever gets it, so the whole one is taken.
    if (!code.empty() && shown != code && fitTextToWidth(code, m_accessCodeText) == shown)
        return code;
    return shown;
}

void TLAgentFrame::copyConnectionDetails() {
    const int32_t state = m_agent ? m_agent->connectionState() : MTLAgent::kStateWaitingForService;
    const wxString text = connectionDetailsText(
        state, m_agent != nullptr, m_computerIdText ? m_computerIdText->GetValue() : wxString(),
        m_computerNameText ? m_computerNameText->GetLabel() : wxString(), copiedAccessCode());
    if (!putOnClipboard(text))
        ZLog(kLogTag, this, kZLogDebug, "clipboard not available.");
}

bool TLAgentFrame::putOnClipboard(const wxString& text) {
    if (!wxTheClipboard || !wxTheClipboard->Open())
        return false;
    const bool isSet = wxTheClipboard->SetData(new wxTextDataObject(text));
    wxTheClipboard->Close();
    return isSet;
}

// About, Turn Agent Off/On.

void TLAgentFrame::showAboutDialog() {
    if (m_aboutDialog)
        return;
    ZRef<ZString> version = m_agent ? m_agent->productVersion() : nullptr;
    auto* dialog = new TLAboutDialog(version.get(), this);
    m_aboutDialog = dialog;
    dialog->SetIcon(m_windowIcon);
    (void)runPane(dialog);  // OK and Cancel both just end it
    m_aboutDialog = nullptr;
    dialog->Destroy();
}

void TLAgentFrame::toggleAgentState() {
    if (!m_agent || !requestSettingsUnlock(kPaneToggleState))
        return;
    // The window changes when the next state arrives.
    if (m_agent->isRunning())
        m_agent->stop();
    else
        m_agent->start();
}

void TLAgentFrame::updateToggleMenuItem() {
    if (!m_agent)
        return;
    const wxString label =
        ZLocalizedWxString(m_agent->isRunning() ? "Turn Agent Off" : "Turn Agent On", kCommentMenu);
    const bool hasViewer = m_connectionDialog && m_connectionDialog->hasClients();
    const bool isEnabled = m_agent->connectionState() != MTLAgent::kStateWaitingForService && !hasViewer;
    for (wxMenu* menu : {m_fileMenu, m_trayMenu}) {
        wxMenuItem* item = menu ? menu->FindItem(kCommandToggleAgent) : nullptr;
        if (!item)
            continue;
        item->SetItemLabel(label);
        item->SetHelp(label);
        item->Enable(isEnabled);
    }
}

// Installing a downloaded update.

std::string TLAgentFrame::updateFolder() {
    ZRef<ZSystemDirectories> directories = ZSystemDirectories::create();
    ZRef<ZString> folder = directories ? directories->applicationDataDirectory(ZString::constant(kTitle).get()) : nullptr;
    return folder ? ZWxStringFromString(folder.get()).ToStdString(wxConvUTF8) : std::string();
}

bool TLAgentFrame::isInstallerInFolder(const std::string& installer, const std::string& updateFolder) {
    if (updateFolder.empty() || updateFolder[0] != '/')
        return false;
    const std::string base = withoutTrailingSlashes(updateFolder);
    const std::string prefix = base == "/" ? base : base + "/";
    if (installer.compare(0, prefix.size(), prefix) != 0)
        return false;
    // Exactly one private folder between the update folder and the file.
    const std::string rest = installer.substr(prefix.size());
    const size_t slash = rest.find('/');
    if (slash == std::string::npos || slash == 0 || rest.find('/', slash + 1) != std::string::npos)
        return false;
    const std::string folder = rest.substr(0, slash);
    const std::string name = rest.substr(slash + 1);
    if (folder == "." || folder == ".." || name.empty() || name == "." || name == "..")
        return false;
    Descriptor baseFd(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (baseFd.fd < 0)
        return false;
    Descriptor folderFd(::openat(baseFd.fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (folderFd.fd < 0 || ::fstat(folderFd.fd, &info) != 0 || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return false;
    Descriptor file(::openat(folderFd.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0)
        return false;
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 022) == 0;
}

bool TLAgentFrame::startInstaller(const std::string& installer) {
    // An argument vector: no shell reads the path.
    std::vector<char*> arguments = {const_cast<char*>(installer.c_str()), const_cast<char*>("/Update"), nullptr};
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, installer.c_str(), nullptr, nullptr, arguments.data(), environ);
    if (error != 0) {
        ZLog(kLogTag, this, kZLogDebug, "failed to execute update with error [%d].", error);
        return false;
    }
    return true;
}

void TLAgentFrame::runUpdate(const ZString* installerPath) {
    const std::string path = installerPath ? ZWxStringFromString(installerPath).ToStdString(wxConvUTF8) : std::string();
    ZLog(kLogTag, this, kZLogDebug, "updating to [%s].", path.c_str());
    if (path.empty())
        return;
    bool isStarted = false;
    if (!isInstallerInFolder(path, updateFolder()))
        ZLog(kLogTag, this, kZLogWarn, "installer [%s] is not in the updater's folder.", path.c_str());
    else
        isStarted = startInstaller(path);
    if (!isStarted) {
        if (m_updater)
            m_updater->reportInstallFailure();
        return;
    }
    // The installer replaces this program: the agent ends without a question.
    wxWindow* top = wxTheApp ? wxTheApp->GetTopWindow() : nullptr;
    (void)(top ? top : this)->Close(/*force=*/true);
}

wxString TLAgentFrame::osDescription() {
    ZRef<ZDeviceInfo> device = ZDeviceInfo::sharedInstance();
    ZRef<ZString> system = device ? device->systemDescription() : nullptr;
    return ZWxStringFromString(system.get());
}

// The close rules and the shut-down.

bool TLAgentFrame::isApplicationTerminating() {
    ZRef<ZApp> app = ZApp::sharedApp();
    return app && app->isTerminating();
}

bool TLAgentFrame::confirmQuit() {
    if (!m_guiHelper)
        return true;
    const wxString text = wxString::Format(
        ZLocalizedWxString("Closing %s will disconnect all remote users currently connected to this session. Do "
                           "you want to continue?",
                           "[wx] Agent - dialog text"),
        kTitle);
    ZRef<ZString> message = ZStringFromWxString(text);
    ZRef<ZString> title = ZString::constant(kTitle);
    ZRef<ZString> yes = ZStringFromWxString(ZLocalizedWxString("Yes", ""));
    ZRef<ZString> no = ZStringFromWxString(ZLocalizedWxString("No", ""));
    if (m_windowDisabler)
        m_windowDisabler->disableAll(IsShown() ? this : nullptr);
    const bool isYes = m_guiHelper->confirm(message.get(), title.get(), yes.get(), no.get(), /*isWarning=*/true, this);
    if (m_windowDisabler)
        m_windowDisabler->enableAll();
    return isYes;
}

void TLAgentFrame::onClose(wxCloseEvent& event) {
    // A second close during the shut-down changes nothing.
    if (m_terminating)
        return;
    const bool isAppTerminating = isApplicationTerminating();
    ZRef<ZMutableArray> sessions;
    if (m_connectionDialog) {
        m_connectionDialog->update();
        sessions = m_connectionDialog->disconnectableSessions();
    }
    ZLog(kLogTag, this, kZLogDebug, "close event: can veto [%d], can close [%d], app is terminated [%d].",
         event.CanVeto() ? 1 : 0, m_quitRequested ? 1 : 0, isAppTerminating ? 1 : 0);
    if (!m_quitRequested && !isAppTerminating) {
        if (event.CanVeto()) {
            // The close box only hides the window; the agent keeps running.
            event.Veto();
            Hide();
            return;
        }
        if (terminate(nullptr))
            Destroy();
        return;
    }
    const bool hasViewers = sessions && sessions->count() > 0;
    if (!hasViewers || isAppTerminating || !event.CanVeto()) {
        if (terminate(nullptr))
            event.Skip();  // the default handling destroys the window
        return;
    }
    if (!confirmQuit()) {
        event.Veto();
        m_quitRequested = false;
        return;
    }
    if (terminate(sessions.get()))
        event.Skip();
}

bool TLAgentFrame::terminate(ZArray* sessionIDs) {
    if (m_terminating)
        return false;
    ZLog(kLogTag, this, kZLogDebug, "terminating.");
    m_terminating = true;
    if (m_agent && sessionIDs) {
        ZRef<ZString> disconnect = ZString::constant("disconnect");
        for (uint64_t i = 0; i < sessionIDs->count(); ++i)
            m_agent->sessionAction(sessionIDs->objectAtIndexUnretained(i), disconnect.get(), nullptr);
    }
    if (m_chatWindowController)
        m_chatWindowController->closeWindow();
    if (ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter()) {
        center->addObserver(ZSelector::createWithMethod(this, &TLAgentFrame::dialogClosed),
                            ZString::constant(kZWXDialogManagerDialogClosedNotification).get(), nullptr);
        m_isObservingDialogs = true;
    }
    ZRef<ZWXDialogManager> manager = ZWXDialogManager::sharedManager();
    return !manager || manager->closeLatestDialog();
}

void TLAgentFrame::dialogClosed(ZNotification* notification) {
    (void)notification;  // the name says it all
    ZLog(kLogTag, this, kZLogDebug, "dialog closed notification.");
    ZRef<ZWXDialogManager> manager = ZWXDialogManager::sharedManager();
    if (!manager || manager->closeLatestDialog()) {
        ZLog(kLogTag, this, kZLogDebug, "destroying frame.");
        Destroy();
    } else {
        ZLog(kLogTag, this, kZLogDebug, "requesting next dialog to close.");
    }
}
