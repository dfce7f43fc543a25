// TLAgentFrame: the tray agent's main window. A small fixed-size frame that
// shows, top to bottom, the computer ID and access code with copy and edit
// buttons, the computer name, the trusted users, the Atrium permissions, the
// services reachable through the cloud and directly, and a status line with
// Settings and Help buttons. It owns the tray icon, the menu bar, the chat
// window's controller and the Active Connections window, and configures the
// shared updater.
//
// Every state report of the link reaches agentDidUpdateState (through the
// application), which refills every value; the frame also fills itself once
// while it is built, so no control ever shows its construction value.
//
// Lifetime: a ZObject and a wx frame. The application holds one reference;
// the last release hands the frame to the toolkit's deferred deletion, and a
// frame the toolkit deletes first (at the end of the program) is not
// destroyed again. The destructor detaches the frame from every shared
// object (updater, chat controller, window disabler, application) first.
//
// GUI thread only.
#pragma once

#include <wx/frame.h>
#include <wx/icon.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ArborFoundation/Core/ZObject.h"

class MTLAgent;
class MTLAgentDefaults;
class TLACDialog;
class TLAgentSettings;
class TLASettingsAuthController;
class TLButton;
class TLChatWindowController;
class TLConnectionDialog;
class TLGUIHelper;
class TLPaneAtrium;
class TLPaneComputerName;
class TLPaneDirect;
class TLPaneServices;
class TLPaneSettings;
class TLPaneUsers;
class TLWindowDisabler;
class ZArray;
class ZDictionary;
class ZMutableDictionary;
class ZNotification;
class ZArray;
class ZString;
class ZUpdater;
class wxBoxSizer;
class wxDialog;
class wxFileDialog;
class wxMenu;
class wxMenuBar;
class wxPanel;
class wxStaticBitmap;
class wxStaticText;
class wxTaskBarIcon;
class wxTaskBarIconEvent;
class wxTextCtrl;
class wxWindow;

// Whoever made the frame and must forget it when it goes.
class MTLAgentFrameOwner {
public:
    virtual void clearFrame() = 0;

protected:
    virtual ~MTLAgentFrameOwner() = default;
};

class TLAgentFrame : public ZObject, public wxFrame {
    Z_DECLARE_CLASS();

public:
    static constexpr const char* kLogTag = "AgentFrame";
    static constexpr const char* kTitle = "Telvane Agent";
    // The product's own cloud gateway; any other gateway URL is a custom one.
    static constexpr const char* kDefaultGatewayURL = "https://gateway.telvane.com";
    static constexpr const char* kManualDownloadURL = "https://www.telvane.com/downloads/agent-win/";
    static constexpr double kCheckInterval = 21600;
    // An address query runs at most this often.
    static constexpr double kAddressRefreshSeconds = 2.0;
    static constexpr int kValueWidth = 250;

    // Command ids of the menu bar.
    enum Command : int {
        kCommandQuit = 5006,  // wxID_EXIT
        kCommandAbout = 5014,  // wxID_ABOUT
        kCommandCheckForUpdates = 6009,
        kCommandCloseWindow = 6010,
        kCommandShowWindow = 6011,
        kCommandHelp = 6012,
        kCommandFeedback = 6013,
        kCommandChat = 6014,
        kCommandExport = 6015,
        kCommandImport = 6016,
        kCommandToggleAgent = 6017,
    };
    // The settings lock's pane numbers.
    enum Pane : int {
        kPaneAccessCode = 0,
        kPaneComputerName = 1,
        kPaneUsers = 2,
        kPanePermissions = 3,
        kPaneServices = 4,
        kPaneDirect = 5,
        kPaneSettings = 6,
        kPaneImport = 7,
        kPaneToggleState = 8,
    };
    // Keys of the bitmap table.
    enum Bitmap : int {
        kBitmapStatusDefault = 0,
        kBitmapStatusDisabled = 1,
        kBitmapStatusConnecting = 2,
        kBitmapStatusError = 3,
        kBitmapStatusUpdate = 4,
        kBitmapEdit = 6,
        kBitmapEditHover = 7,
        kBitmapEditPressed = 8,
        kBitmapEditDisabled = 9,
        kBitmapCopy = 10,
        kBitmapCopyHover = 11,
        kBitmapCopyPressed = 12,
        kBitmapCopyDisabled = 13,
        kBitmapPermissions = 14,
        kBitmapUsers = 15,
        kBitmapSettings = 16,
        kBitmapHelp = 17,
    };

    // Builds the whole window, hidden, fitted and centred, every value filled
    // once. agent is required; owner (may be null) is told when the frame
    // goes.
    static ZRef<TLAgentFrame> create(MTLAgent* agent, MTLAgentDefaults* defaults, MTLAgentFrameOwner* owner);
    void* conformsTo(ZClassName name) override;
    // The owner goes first (the program's end): the frame tells nobody.
    void forgetOwner() { m_owner = nullptr; }
    // The last release: the toolkit deletes the frame (deferred).
    void destroy() override;

    // The state display.
    void agentDidUpdateState(MTLAgent* agent);
    void servicesDidChange(MTLAgent* agent);
    void setHasUnreadChat(bool isUnread);
    void updateAppIcon();
    void updateTrayIcon();
    void setConnectionInformerEnabled();
    // The icon resource name of the agent's state ("AGENT_ICON_DISABLED"
    // without an agent) and that icon.
    static const char* appIconNameForState(int32_t state, bool hasAgent);
    static wxIcon appIconForAgent(MTLAgent* agent);
    // The tray image's resource name for the state and unread flag; null for
    // a state outside the table (the image stays).
    static const char* trayIconNameForState(int32_t state, bool hasUnread);
    // The status image key of the state.
    static int statusBitmapKeyForState(int32_t state, bool hasAgent);
    wxBitmap bitmapForKey(int key);
    // The text shortened to the label's maximum width less 5 pixels.
    wxString fitTextToWidth(const wxString& text, wxWindow* label);
    // The shortening with a measure of our own (tests, benchmarks).
    static wxString fitText(const wxString& text, int limit, const std::function<int(const wxString&)>& width);
    // The direct addresses ("address:port, ..."); records the query time.
    virtual wxString directAddresses();

    // The rows.
    void updateComputerName();
    void updateTrustedUsers();
    void updateAtriumPermissions();
    void updateCloudServices();
    void updateDirectServices();
    void updateDirectAddresses();
    void updateStatusBitmap();
    void updateButtonStates(int32_t state);
    void updateCloudRows();
    void updateDirectRow();
    void updateCheckForUpdatesItem();
    // Updates are installed automatically by the account's permissions: no
    // check of our own, no menu item for it.
    bool isUpdateManaged();
    bool hasCustomGateway() const;
    void updateTitle();
    void setTrayIconShown(bool isShown);
    void updateAutoUpdateCheck();
    // The two lines of the trusted users; fits answers whether a text fits
    // on one line of the value width.
    static void trustedUsersLines(const std::vector<wxString>& names, const std::function<bool(const wxString&)>& fits,
                                  wxString& line1, wxString& line2);
    // The gateway URL as the title shows it: without any user or password.
    static wxString displayedGatewayURL(const wxString& url);

    // The pane openers; each asks the settings lock first.
    void openAccessCodePane();
    void openComputerNamePane();
    void openUsersPane();
    void openAtriumPane();
    void openServicesPane();
    void openDirectPane();
    void openSettingsPane();
    // True when the change to the pane may go ahead.
    virtual bool requestSettingsUnlock(int pane);

    // Settings import and export, pane opening by name, the Ctrl+Alt+Del
    // offer (TLAgentFrame_Settings.cpp).
    void openPane(const wxString& name);
    void importSettings();
    void exportSettings();
    static wxString importErrorText(const wxString& error, int64_t line);
    void checkCtrlAltDel();
    void onSASResult(int32_t result);

    // Turn Agent Off/On: the lock first, then "stop" or "start".
    void toggleAgentState();

    // What the window holds, for tests.
    bool serviceStateSeen() const { return m_serviceStateSeen; }
    bool hasUnreadChat() const { return m_hasUnreadChat; }
    bool isTrayIconInstalled() const;
    const wxString& trayTooltip() const { return m_trayTooltip; }
    const wxString& addressesText() const { return m_addressesText; }
    const char* trayIconName() const { return m_trayIconName; }
    const char* windowIconName() const { return m_windowIconName; }
    int labelWidth() const { return m_labelWidth; }
    int rowHeight() const { return m_rowHeight; }
    wxTextCtrl* computerIdText() const { return m_computerIdText; }
    wxTextCtrl* accessCodeText() const { return m_accessCodeText; }
    wxStaticText* computerNameText() const { return m_computerNameText; }
    wxStaticText* usersText() const { return m_usersText; }
    wxStaticText* usersText2() const { return m_usersText2; }
    wxStaticText* atriumText() const { return m_atriumText; }
    wxStaticText* atriumText2() const { return m_atriumText2; }
    wxStaticText* cloudServicesText() const { return m_cloudServicesText; }
    wxStaticText* directServicesText() const { return m_directServicesText; }
    wxStaticText* directAddressesText() const { return m_directAddressesText; }
    wxPanel* directAddressesPanel() const { return m_directAddressesPanel; }
    wxStaticText* statusText() const { return m_statusText; }
    wxStaticBitmap* statusBitmap() const { return m_statusBitmap; }
    int statusBitmapKey() const { return m_statusBitmapKey; }
    TLButton* copyButton() const { return m_copyButton; }
    TLButton* editAccessCodeButton() const { return m_editAccessCodeButton; }
    TLButton* editComputerNameButton() const { return m_editComputerNameButton; }
    TLButton* usersButton() const { return m_usersButton; }
    TLButton* atriumButton() const { return m_atriumButton; }
    TLButton* cloudServicesButton() const { return m_cloudServicesButton; }
    TLButton* directButton() const { return m_directButton; }
    TLButton* settingsButton() const { return m_settingsButton; }
    TLButton* helpButton() const { return m_helpButton; }
    wxPanel* computerIdBox() const { return m_computerIdBox; }
    wxPanel* computerNameRow() const { return m_computerNameRow; }
    wxPanel* usersRow() const { return m_usersRow; }
    wxPanel* atriumRow() const { return m_atriumRow; }
    wxPanel* cloudRow() const { return m_cloudRow; }
    wxPanel* directRow() const { return m_directRow; }
    wxMenu* fileMenu() const { return m_fileMenu; }
    wxMenu* helpMenu() const { return m_helpMenu; }
    TLChatWindowController* chatWindowController() const { return m_chatWindowController.get(); }
    // A pane opener is running that pane (0-6).
    bool isPaneRunning(int pane) const;

protected:
    TLAgentFrame(MTLAgent* agent, MTLAgentDefaults* defaults, MTLAgentFrameOwner* owner);
    // Runs the steps after the toolkit window exists (the subclass of a test
    // is complete by then).
    void construct();
    ~TLAgentFrame() override;

    // Seconds since the reference date (tests move it).
    virtual double currentTime();
    // Whether this user is an administrator; false when unknown.
    virtual bool isUserAdmin();
    // Whether this system's edition accepts Remote Desktop connections.
    virtual bool canHostRemoteDesktop();
    // Runs the pane modally (tests replace the run).
    virtual int runPane(wxDialog* pane);

    // The tray icon's clicks, the menu commands, the close rules, the shown
    // state and the start of a downloaded update.
    virtual void onMenuCommand(wxCommandEvent& event);
    virtual void onTrayIconEvent(wxTaskBarIconEvent& event);
    virtual void onClose(wxCloseEvent& event);
    virtual void onShow(wxShowEvent& event);
    void onSize(wxSizeEvent& event);
    virtual void runUpdate(const ZString* installerPath);

private:
    void registerBitmapNames();
    void createUI();
    void createMenuBar();
    void createContent(wxPanel* mainPanel, wxBoxSizer* mainSizer);
    wxPanel* createHeader(wxWindow* parent);
    wxPanel* createRow(wxWindow* parent, bool hasBottomLine, const wxColour& colour, wxPanel*& inner);
    void createUsersRow(wxWindow* parent);
    void createAtriumRow(wxWindow* parent);
    void createCloudRow(wxWindow* parent);
    void createDirectRow(wxWindow* parent);
    void createStatusRow(wxWindow* parent);
    TLButton* createRowButton(wxWindow* parent, int key, const char* tooltip);
    void onButton(wxCommandEvent& event);
    void onHeaderButtonFocus(wxFocusEvent& event);
    // The settings of the agent now (null: none yet).
    ZRef<TLAgentSettings> settings() const;
    // A boolean setting of the agent's settings, its default when they do
    // not name it; false while there are no settings.
    bool settingBool(const char* key) const;
    wxString accessCodeValue(int32_t state, TLAgentSettings* settings);
    // An icon image at its default size (the 96-dpi resource).
    static wxIcon iconNamed(const char* name);
    void refit();
    // Asks the lock, then runs the pane kept in its member while it runs;
    // nothing while one runs or when not allowed.
    template <typename PaneT, typename Make>
    void runPaneOpener(int pane, PaneT*& member, Make make, bool isAllowed = true);

    ZRef<MTLAgent> m_agent;
    ZRef<MTLAgentDefaults> m_defaults;
    MTLAgentFrameOwner* m_owner = nullptr;  // our creator; told by the destructor
    ZRef<TLGUIHelper> m_guiHelper;
    ZRef<TLWindowDisabler> m_windowDisabler;
    ZRef<TLASettingsAuthController> m_settingsLock;
    ZRef<ZUpdater> m_updater;
    bool m_serviceStateSeen = false;
    bool m_isRefitPending = false;  // a size below the rows' is being put right
    bool m_quitRequested = false;
    wxIcon m_trayIconImage;
    const char* m_trayIconName = "AGENT_ICON_DISABLED";
    bool m_hasUnreadChat = false;
    wxString m_gatewayURL;  // empty: none
    std::map<std::string, wxString> m_headerLabels;
    int m_labelWidth = 0;
    int m_rowHeight = 0;
    TLACDialog* m_accessCodeDialog = nullptr;
    wxDialog* m_aboutDialog = nullptr;
    bool m_terminating = false;
    bool m_isBeingDeleted = false;  // the destructor runs: the last release does nothing
    std::map<int, const char*> m_bitmapNames;
    bool m_pendingImport = false;
    bool m_pendingToggle = false;
    double m_addressesRefreshTime = 0;
    wxString m_addressesText;
    wxString m_trayTooltip = kTitle;
    TLConnectionDialog* m_connectionDialog = nullptr;
    TLPaneComputerName* m_computerNamePane = nullptr;
    TLPaneUsers* m_usersPane = nullptr;
    TLPaneServices* m_servicesPane = nullptr;
    TLPaneDirect* m_directPane = nullptr;
    TLPaneAtrium* m_atriumPane = nullptr;
    TLPaneSettings* m_settingsPane = nullptr;
    ZRef<TLChatWindowController> m_chatWindowController;
    int m_statusBitmapKey = kBitmapStatusDisabled;

    wxPanel* m_headerPanel = nullptr;
    wxPanel* m_innerPanel = nullptr;
    wxPanel* m_computerIdBox = nullptr;
    wxTextCtrl* m_computerIdText = nullptr;
    wxTextCtrl* m_accessCodeText = nullptr;
    wxPanel* m_accessCodeLine = nullptr;
    wxPanel* m_copyButtonBox = nullptr;
    wxPanel* m_editButtonBox = nullptr;
    wxPanel* m_copySeparator = nullptr;
    wxPanel* m_editSeparator = nullptr;
    TLButton* m_copyButton = nullptr;
    TLButton* m_editAccessCodeButton = nullptr;
    TLButton* m_editComputerNameButton = nullptr;
    wxPanel* m_computerNameRow = nullptr;
    wxStaticText* m_computerNameText = nullptr;
    wxPanel* m_usersRow = nullptr;
    wxStaticText* m_usersText = nullptr;
    wxStaticText* m_usersText2 = nullptr;
    wxBoxSizer* m_usersTextSizer = nullptr;
    TLButton* m_usersButton = nullptr;
    wxPanel* m_atriumRow = nullptr;
    wxStaticText* m_atriumText = nullptr;
    wxStaticText* m_atriumText2 = nullptr;
    wxBoxSizer* m_atriumTextSizer = nullptr;
    TLButton* m_atriumButton = nullptr;
    wxPanel* m_cloudRow = nullptr;
    wxStaticText* m_cloudServicesText = nullptr;
    TLButton* m_cloudServicesButton = nullptr;
    wxPanel* m_directRow = nullptr;
    wxStaticText* m_directServicesText = nullptr;
    wxBoxSizer* m_directColumnSizer = nullptr;
    wxPanel* m_directAddressesPanel = nullptr;
    wxStaticText* m_directAddressesText = nullptr;
    TLButton* m_directButton = nullptr;
    wxStaticBitmap* m_statusBitmap = nullptr;
    wxStaticText* m_statusText = nullptr;
    TLButton* m_settingsButton = nullptr;
    TLButton* m_helpButton = nullptr;
    wxTaskBarIcon* m_trayIcon = nullptr;
    wxIcon m_windowIcon;
    const char* m_windowIconName = "AGENT_ICON_DISABLED";
    wxMenuBar* m_menuBar = nullptr;
    wxMenu* m_fileMenu = nullptr;
    wxMenu* m_helpMenu = nullptr;
    wxMenu* m_trayMenu = nullptr;

    // Settings import and export, pane opening, Ctrl+Alt+Del offer
public:
    static constexpr const char* kSettingsWildcard = "Telvane Agent settings (*.tlasettings)|*.tlasettings";
    // The pane of an "--open:" name (compared exactly), or -1.
    static int paneForName(const wxString& name);
    // What an export writes: the settings' own dictionary, the permissions
    // at the top level, and the VNC and RDP switches with their ports.
    static ZRef<ZMutableDictionary> exportDictionary(const TLAgentSettings* settings, const ZArray* services);
    // An "--open:" import or toggle waits for its state.
    bool isImportPending() const { return m_pendingImport; }
    bool isTogglePending() const { return m_pendingToggle; }

protected:
    // Runs the file dialog modally; on OK path is the chosen file (tests
    // replace the run).
    virtual int runFileDialog(wxFileDialog* dialog, wxString& path);

private:
    // An information or error box titled with the window's title.
    void showMessageText(const wxString& text, bool isError);

    // Tray icon, menus and quit path (TLAgentFrame_Commands.cpp).
public:
    // Restores the application's top window from the minimised state, shows,
    // raises and focuses it.
    void showFrame();
    // The About dialog, modal; nothing while one is open.
    void showAboutDialog();
    // The Turn Agent item's label ("Off" while the agent runs) and enabled
    // state (off in state 11 and while a viewer is connected), in the File
    // menu and in the tray menu once it exists.
    void updateToggleMenuItem();
    // Begins the shut-down: a "disconnect" per listed session, the chat
    // window closed, then the open dialogs closed newest first, one per pass
    // of the event loop. True when nothing is left to close (the window may
    // go at once); false when dialogs are being closed or the shut-down had
    // begun already.
    bool terminate(ZArray* sessionIDs);
    // The system's description for the updater: "Linux NAME (a.b.c)".
    wxString osDescription();
    // The text Copy puts on the clipboard: the computer-name form in state
    // 12, else the computer-ID form.
    static wxString connectionDetailsText(int32_t state, bool hasAgent, const wxString& computerID,
                                          const wxString& computerName, const wxString& accessCode);
    // Whether the installer path names a file the updater wrote: a regular
    // file of ours, writable by nobody else, no link, in a private folder of
    // ours directly inside the update folder.
    static bool isInstallerInFolder(const std::string& installer, const std::string& updateFolder);
    bool isQuitRequested() const { return m_quitRequested; }
    bool isTerminating() const { return m_terminating; }
    wxMenu* trayMenu() const { return m_trayMenu; }
    wxTaskBarIcon* trayIcon() const { return m_trayIcon; }

protected:
    // The folder the updater writes installers into (its application-data
    // folder); tests give their own.
    virtual std::string updateFolder();
    // Starts the installer with "/Update"; false when it could not start.
    virtual bool startInstaller(const std::string& installer);
    // Asks before disconnecting the viewers; true for Yes.
    virtual bool confirmQuit();
    // Whether the application is ending (the session's end).
    virtual bool isApplicationTerminating();
    // Puts the text on the clipboard; false when it cannot be opened.
    virtual bool putOnClipboard(const wxString& text);

private:
    void dialogClosed(ZNotification* notification);
    void copyConnectionDetails();
    // The access code as Copy takes it: the one the settings hold where the
    // field shows it shortened, else the field's text.
    wxString copiedAccessCode();
    bool m_isObservingDialogs = false;
};
