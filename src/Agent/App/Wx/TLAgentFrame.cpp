// The main window's object, construction, layout and destruction.
#include "Agent/App/Wx/TLAgentFrame.h"

#include <wx/app.h>
#include <wx/imaggif.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/mstream.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/taskbar.h>
#include <wx/textctrl.h>

#include "Shared/App/MTLAgentDefaults.h"
#include "Shared/App/TLAgentDefaultsAgent.h"
#include "Agent/App/TLImageResources.h"
#include "Agent/App/Wx/TLButton.h"
#include "Agent/App/Wx/TLConnectionDialog.h"
#include "Agent/App/Wx/TLGUIHelper.h"
#include "Agent/App/Wx/TLWindowDisabler.h"
#include "Agent/App/Wx/TLWindowPlacement.h"
#include "Agent/App/Wx/ZAgentAppX11.h"
#include "Agent/Chat/Wx/TLChatWindowController.h"
#include "Shared/RPC/MTLAgent.h"
#include "Shared/Settings/TLASettingsAuthController.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Agent/Settings/TLLocationManager.h"
#include "Shared/Update/ZUpdater.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Notifications/ZNotificationCenter.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundationGUI/ZWxString.h"

Z_DEFINE_CLASS_NAME(TLAgentFrame);

namespace {

const wxColour kGreyColour("#e5e5e5");
const wxColour kLineColour("#f0f0f0");
const wxColour kTextColour("#2d2d2d");
const char kCommentLabel[] = "[wx] Agent - label";
const char kCommentTooltip[] = "[wx] Agent - tooltip";
const char kCommentMenu[] = "[wx] Agent - menu item";

// The row labels in their table order.
constexpr const char* kHeaderKeys[][2] = {
    {"kTLAgentFrameHeaderComputerID", "Computer ID:"},
    {"kTLAgentFrameHeaderAccessCode", "Access Code:"},
    {"kTLAgentFrameHeaderComputerName", "Computer Name:"},
    {"kTLAgentFrameHeaderTrustedUsers", "Trusted Users:"},
    {"kTLAgentFrameHeaderAtriumPermissions", "Telvane Atrium:"},
    {"kTLAgentFrameHeaderCloudConnections", "Cloud Connections:"},
    {"kTLAgentFrameHeaderDirectConnections", "Direct Connections:"},
};

wxPanel* newPanel(wxWindow* parent, const wxColour& colour) {
    auto* panel = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE,
                              "panel");
    panel->SetBackgroundColour(colour);
    return panel;
}

// A read-only borderless text field of the header.
wxTextCtrl* newHeaderField(wxWindow* parent, const wxString& text, const wxFont& font) {
    auto* field = new wxTextCtrl(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize,
                                 wxTE_READONLY | wxBORDER_NONE, wxDefaultValidator, "text");
    field->SetBackgroundColour(kLineColour);
    field->SetForegroundColour(kTextColour);
    field->SetFont(font);
    return field;
}

}  // namespace

ZRef<TLAgentFrame> TLAgentFrame::create(MTLAgent* agent, MTLAgentDefaults* defaults, MTLAgentFrameOwner* owner) {
    ZRef<TLAgentFrame> frame(new TLAgentFrame(agent, defaults, owner));
    frame->construct();
    return frame;
}

TLAgentFrame::TLAgentFrame(MTLAgent* agent, MTLAgentDefaults* defaults, MTLAgentFrameOwner* owner)
    : wxFrame(nullptr, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
              wxCAPTION | wxSYSTEM_MENU | wxMINIMIZE_BOX | wxCLOSE_BOX | wxCLIP_CHILDREN, "frame"),
      m_agent(agent),
      // Without a table of its own the frame reads the process's one.
      m_defaults(defaults ? defaults : TLAgentDefaultsAgent::sharedDefaults()),
      m_owner(owner) {
    TLShowWherePlaced(this);
}

void* TLAgentFrame::conformsTo(ZClassName name) { return ZConformsToChain<TLAgentFrame, ZObject>(this, name); }

void TLAgentFrame::destroy() {
    // The toolkit deletes the window once its pending events are done; a
    // frame it is already deleting is left to it.
    if (m_isBeingDeleted)
        return;
    m_isBeingDeleted = true;
    if (!wxFrame::Destroy())
        delete static_cast<wxFrame*>(this);
}

void TLAgentFrame::construct() {
    m_guiHelper = TLGUIHelper::sharedHelper();
    m_windowDisabler = TLWindowDisabler::sharedDisabler();
    m_settingsLock = TLASettingsAuthController::sharedController();
    // The lock checks passwords through the window's link.
    if (m_settingsLock)
        m_settingsLock->setAgent(m_agent.get());
    m_windowIcon = iconNamed("AGENT_ICON_DISABLED");
    m_trayIconImage = m_windowIcon;
    ZLog(kLogTag, this, kZLogDebug, "ctor.");
    registerBitmapNames();
    if (ZRef<TLAgentSettings> current = settings()) {
        ZRef<ZString> url = current->settings()->stringForKey(ZString::constant(kTLAgentSettingGSURL1New).get());
        m_gatewayURL = ZWxStringFromString(url.get());
    }
    if (m_guiHelper) {
        ZRef<ZString> url = ZStringFromWxString(m_gatewayURL);
        m_guiHelper->setHelpDomainFromGatewayURL(hasCustomGateway() ? url.get() : nullptr);
    }

    m_chatWindowController = TLChatWindowController::create(m_agent.get());
    m_chatWindowController->setIcon(m_windowIcon);
    // The controller reports on the GUI thread, where the frame lives.
    m_chatWindowController->unreadListeners.add(ZSelector::createWithMethod(this, &TLAgentFrame::setHasUnreadChat));
    m_connectionDialog = new TLConnectionDialog(m_agent.get());

    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_GIF))
        wxImage::AddHandler(new wxGIFHandler);
    SetIcon(m_windowIcon);

    m_updater = ZUpdater::sharedUpdater();
    if (m_updater) {
        m_updater->setApplicationName(ZString::constant(kTitle).get());
        ZDictionary* defaultValues = m_defaults ? m_defaults->defaults() : nullptr;
        ZRef<ZString> appcast =
            defaultValues ? defaultValues->stringForKey(ZString::constant(kTLAgentSettingAppcastURL).get()) : nullptr;
        m_updater->setAppcastURL(appcast.get());
        m_updater->setManualDownloadURL(ZString::constant(kManualDownloadURL).get());
        m_updater->setApplicationVersion(ZString::constant(ZAgentAppX11::kBundleIdentifier).get(),
                                         ZString::constant(ZAgentAppX11::kVersion).get(), ZAgentAppX11::kBuildNumber);
        ZRef<ZString> system = ZStringFromWxString(osDescription());
        m_updater->setSystemInfoParameter(system.get());
        m_updater->setUIOption(/*attachToMainWindow=*/false);
        m_updater->setCheckInterval(kCheckInterval);
        m_updater->removeAllDelegates();
        m_updater->addDelegate([this](const ZString* path) { runUpdate(path); });
    }
    if (ZRef<TLLocationManager> locations = TLLocationManager::sharedManager())
        locations->setAgent(m_agent.get());

    ZRef<ZMutableArray> labels = ZMutableArray::array();
    for (const auto& entry : kHeaderKeys) {
        const wxString label = ZLocalizedWxString(entry[1], kCommentLabel);
        m_headerLabels[entry[0]] = label;
        ZRef<ZString> text = ZStringFromWxString(label);
        (void)labels->addObject(text.get());  // a short label always fits in memory
    }
    m_labelWidth = m_guiHelper->maxTextWidth(labels.get(), this, TLGUIHelper::kLabel, /*pad=*/true);

    createUI();
    Bind(wxEVT_SHOW, &TLAgentFrame::onShow, this);
    Bind(wxEVT_CLOSE_WINDOW, &TLAgentFrame::onClose, this);
    if (m_windowDisabler)
        m_windowDisabler->addWindow(this);
    setConnectionInformerEnabled();
}

TLAgentFrame::~TLAgentFrame() {
    m_isBeingDeleted = true;
    ZLog(kLogTag, this, kZLogDebug, "dtor.");
    if (m_isObservingDialogs) {
        if (ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter())
            center->removeObserver(static_cast<ZObject*>(this), nullptr, nullptr);
        m_isObservingDialogs = false;
    }
    if (m_windowDisabler)
        m_windowDisabler->removeWindow(this);
    m_windowDisabler = nullptr;
    if (m_connectionDialog)
        m_connectionDialog->Close(/*force=*/true);
    m_connectionDialog = nullptr;
    if (m_owner)
        m_owner->clearFrame();
    m_owner = nullptr;
    m_guiHelper = nullptr;
    m_settingsLock = nullptr;
    if (m_trayIcon) {
        if (m_trayIcon->IsIconInstalled())
            m_trayIcon->RemoveIcon();
        m_trayIcon->Destroy();
        m_trayIcon = nullptr;
    }
    if (m_updater)
        m_updater->removeAllDelegates();
    m_updater = nullptr;
    if (m_chatWindowController) {
        m_chatWindowController->unreadListeners.removeCallbacksForTarget(this);
        m_chatWindowController->closeWindow();
        m_chatWindowController->stop();
    }
    m_chatWindowController = nullptr;
    delete m_trayMenu;
    m_trayMenu = nullptr;
    // The window's end after a quit ends the program: hidden windows of the
    // toolkit's own (the tray icon's among them) would keep the loop running.
    if (m_terminating && wxTheApp)
        wxTheApp->ExitMainLoop();
}

void TLAgentFrame::registerBitmapNames() {
    m_bitmapNames = {
        {kBitmapStatusDefault, "ICON_STATUS_DEFAULT"},
        {kBitmapStatusDisabled, "ICON_STATUS_DISABLED"},
        {kBitmapStatusConnecting, "ICON_STATUS_CONNECTING"},
        {kBitmapStatusError, "ICON_STATUS_ERROR"},
        {kBitmapStatusUpdate, "ICON_STATUS_UPDATE"},
        {kBitmapEdit, "AGENT_BUTTON_EDIT_AC"},
        {kBitmapEditHover, "AGENT_BUTTON_EDIT_AC_HOVER"},
        {kBitmapEditPressed, "AGENT_BUTTON_EDIT_AC_PRESSED"},
        {kBitmapEditDisabled, "AGENT_BUTTON_EDIT_AC_DISABLED"},
        {kBitmapCopy, "AGENT_BUTTON_CLIPBOARD"},
        {kBitmapCopyHover, "AGENT_BUTTON_CLIPBOARD_HOVER"},
        {kBitmapCopyPressed, "AGENT_BUTTON_CLIPBOARD_PRESSED"},
        {kBitmapCopyDisabled, "AGENT_BUTTON_CLIPBOARD_DISABLED"},
        {kBitmapPermissions, "AGENT_BUTTON_PERMISSIONS"},
        {kBitmapUsers, "AGENT_BUTTON_USERS"},
        {kBitmapSettings, "AGENT_BUTTON_SETTINGS"},
        {kBitmapHelp, "AGENT_BUTTON_HELP"},
    };
}

wxBitmap TLAgentFrame::bitmapForKey(int key) {
    const auto found = m_bitmapNames.find(key);
    if (found == m_bitmapNames.end() || !m_guiHelper)
        return wxBitmap();
    return m_guiHelper->bitmap(found->second);
}

wxIcon TLAgentFrame::iconNamed(const char* name) {
    wxIcon icon;
    const TLImageResources::Image found = TLImageResources::find(name);
    if (!found.data)
        return icon;
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxMemoryInputStream stream(found.data, found.size);
    wxImage image(stream, wxBITMAP_TYPE_PNG);
    if (image.IsOk())
        icon.CopyFromBitmap(wxBitmap(image));
    return icon;
}

void TLAgentFrame::createUI() {
    m_trayIcon = new wxTaskBarIcon();
    createMenuBar();
    wxPanel* mainPanel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                     wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
    auto* mainSizer = new wxBoxSizer(wxVERTICAL);
    mainPanel->SetSizer(mainSizer);
    createContent(mainPanel, mainSizer);
    auto* frameSizer = new wxBoxSizer(wxVERTICAL);
    frameSizer->Add(mainPanel, 1, wxEXPAND);
    frameSizer->Layout();
    SetSizer(frameSizer);
    frameSizer->Fit(this);
    agentDidUpdateState(m_agent.get());
    m_trayIcon->Bind(wxEVT_TASKBAR_LEFT_UP, &TLAgentFrame::onTrayIconEvent, this);
    m_trayIcon->Bind(wxEVT_TASKBAR_RIGHT_UP, &TLAgentFrame::onTrayIconEvent, this);
    // The GTK status icon reports a click as the press alone.
    m_trayIcon->Bind(wxEVT_TASKBAR_LEFT_DOWN, &TLAgentFrame::onTrayIconEvent, this);
    m_trayIcon->Bind(wxEVT_TASKBAR_RIGHT_DOWN, &TLAgentFrame::onTrayIconEvent, this);
    Centre(wxBOTH);
    Bind(wxEVT_SIZE, &TLAgentFrame::onSize, this);
}

void TLAgentFrame::createMenuBar() {
    m_menuBar = new wxMenuBar();
    auto item = [](wxMenu* menu, int id, const char* text, const char* comment) {
        const wxString label = ZLocalizedWxString(text, comment);
        menu->Append(id, label, label);
    };
    m_fileMenu = new wxMenu();
    item(m_fileMenu, kCommandImport, "Import settings...", kCommentMenu);
    item(m_fileMenu, kCommandExport, "Export settings...", kCommentMenu);
    m_fileMenu->AppendSeparator();
    item(m_fileMenu, kCommandToggleAgent, "Turn Agent Off", kCommentMenu);
    m_fileMenu->AppendSeparator();
    item(m_fileMenu, kCommandCloseWindow, "Close window", "[wx] Agent - menu close");
    item(m_fileMenu, kCommandQuit, "Quit", "[wx] Agent - menu quit");
    auto* windowMenu = new wxMenu();
    item(windowMenu, kCommandChat, "Chat", "[wx] Agent - menu chat");
    m_helpMenu = new wxMenu();
    item(m_helpMenu, kCommandHelp, "Help", kCommentMenu);
    item(m_helpMenu, kCommandCheckForUpdates, "Check for updates...", "[wx] Check for updates");
    item(m_helpMenu, kCommandFeedback, "Leave Feedback...", kCommentMenu);
    m_helpMenu->AppendSeparator();
    const wxString about = wxString::Format(ZLocalizedWxString("About %s...", kCommentMenu), kTitle);
    m_helpMenu->Append(kCommandAbout, about, about);
    m_menuBar->Append(m_fileMenu, ZLocalizedWxString("File", kCommentMenu));
    m_menuBar->Append(windowMenu, ZLocalizedWxString("Window", kCommentMenu));
    m_menuBar->Append(m_helpMenu, ZLocalizedWxString("Help", kCommentMenu));
    SetMenuBar(m_menuBar);
    for (int id : {kCommandImport, kCommandExport, kCommandToggleAgent, kCommandCloseWindow, kCommandQuit, kCommandChat,
                   kCommandHelp, kCommandCheckForUpdates, kCommandFeedback, kCommandAbout})
        Bind(wxEVT_MENU, &TLAgentFrame::onMenuCommand, this, id);
}

void TLAgentFrame::createContent(wxPanel* mainPanel, wxBoxSizer* mainSizer) {
    SetBackgroundColour(*wxWHITE);
    wxPanel* content = newPanel(mainPanel, kGreyColour);
    auto* contentSizer = new wxBoxSizer(wxVERTICAL);
    content->SetSizer(contentSizer);
    m_innerPanel = newPanel(content, *wxWHITE);
    auto* innerSizer = new wxBoxSizer(wxVERTICAL);
    m_innerPanel->SetSizer(innerSizer);
    innerSizer->Add(createHeader(m_innerPanel), 0, wxEXPAND);
    createUsersRow(m_innerPanel);
    innerSizer->Add(m_usersRow, 0, wxEXPAND);
    createAtriumRow(m_innerPanel);
    innerSizer->Add(m_atriumRow, 0, wxEXPAND);
    createCloudRow(m_innerPanel);
    innerSizer->Add(m_cloudRow, 0, wxEXPAND);
    createDirectRow(m_innerPanel);
    innerSizer->Add(m_directRow, 0, wxEXPAND);
    wxPanel* statusRow = nullptr;
    {
        wxPanel* inner = nullptr;
        statusRow = createRow(m_innerPanel, /*hasBottomLine=*/false, kLineColour, inner);
        auto* sizer = static_cast<wxBoxSizer*>(inner->GetSizer());
        m_statusBitmap = new wxStaticBitmap(inner, wxID_ANY, bitmapForKey(kBitmapStatusDisabled), wxDefaultPosition,
                                            wxDefaultSize, 0, "staticBitmap");
        sizer->Add(m_statusBitmap, 0, wxALIGN_CENTER_VERTICAL);
        sizer->AddSpacer(m_guiHelper->scaledX(10));
        m_statusText = m_guiHelper->createLabel(inner, wxString());
        sizer->Add(m_statusText, 0, wxALIGN_CENTER_VERTICAL);
        sizer->AddStretchSpacer(1);
        m_settingsButton = createRowButton(inner, kBitmapSettings, "Settings");
        sizer->Add(m_settingsButton, 0);
        sizer->AddSpacer(m_guiHelper->scaledX(10));
        m_helpButton = createRowButton(inner, kBitmapHelp, "Help");
        sizer->Add(m_helpButton, 0);
    }
    innerSizer->Add(statusRow, 0, wxEXPAND);
    contentSizer->Add(m_innerPanel, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, m_guiHelper->scaledX(1));
    contentSizer->Layout();
    mainSizer->Add(content, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, m_guiHelper->scaledX(2));
    content->Show();
    mainSizer->Layout();
    updateButtonStates(m_agent ? m_agent->connectionState() : MTLAgent::kStateWaitingForService);
    updateCloudRows();
    updateDirectRow();
}

wxPanel* TLAgentFrame::createRow(wxWindow* parent, bool hasBottomLine, const wxColour& colour, wxPanel*& inner) {
    wxPanel* row = newPanel(parent, kGreyColour);
    auto* rowSizer = new wxBoxSizer(wxVERTICAL);
    row->SetSizer(rowSizer);
    wxPanel* body = newPanel(row, colour);
    auto* bodySizer = new wxBoxSizer(wxVERTICAL);
    body->SetSizer(bodySizer);
    inner = newPanel(body, colour);
    inner->SetSizer(new wxBoxSizer(wxHORIZONTAL));
    bodySizer->AddSpacer(m_guiHelper->scaledY(10));
    bodySizer->Add(inner, 0, wxEXPAND | wxLEFT | wxRIGHT, m_guiHelper->scaledX(10));
    bodySizer->AddSpacer(m_guiHelper->scaledY(10));
    if (hasBottomLine)
        rowSizer->Add(body, 1, wxEXPAND | wxBOTTOM, m_guiHelper->scaledY(1));
    else
        rowSizer->Add(body, 1, wxEXPAND);
    return row;
}

TLButton* TLAgentFrame::createRowButton(wxWindow* parent, int key, const char* tooltip) {
    TLButton* button = m_guiHelper->createButton(parent, wxString(), /*isSquare=*/true, wxID_ANY,
                                                 /*isBorderless=*/false, wxDefaultSize);
    button->setBitmap(bitmapForKey(key));
    button->SetToolTip(ZLocalizedWxString(tooltip, kCommentTooltip));
    Bind(wxEVT_BUTTON, &TLAgentFrame::onButton, this, button->GetId());
    return button;
}

wxPanel* TLAgentFrame::createHeader(wxWindow* parent) {
    wxPanel* header = newPanel(parent, *wxWHITE);
    m_headerPanel = header;
    auto* headerSizer = new wxBoxSizer(wxVERTICAL);
    header->SetSizer(headerSizer);
    {
        TLButton* probe = m_guiHelper->createButton(header, wxString(), /*isSquare=*/true, wxID_ANY,
                                                    /*isBorderless=*/false, wxDefaultSize);
        m_rowHeight = probe->GetSize().GetHeight() + m_guiHelper->scaledY(10);
        probe->Destroy();
    }
    const wxFont font = m_guiHelper->defaultFont();
    const int spacer = m_guiHelper->scaledX(10);
    const int border = m_guiHelper->scaledX(1);

    // The computer ID line in its 1-pixel grey frame.
    m_computerIdBox = newPanel(header, kGreyColour);
    auto* boxSizer = new wxBoxSizer(wxVERTICAL);
    m_computerIdBox->SetSizer(boxSizer);
    wxPanel* idLine = newPanel(m_computerIdBox, kLineColour);
    auto* idSizer = new wxBoxSizer(wxHORIZONTAL);
    idLine->SetSizer(idSizer);
    idSizer->Add(m_guiHelper->createLabel(idLine, m_headerLabels["kTLAgentFrameHeaderComputerID"], m_labelWidth - 1,
                                          wxALIGN_RIGHT),
                 0, wxALIGN_CENTER_VERTICAL);
    idSizer->AddSpacer(spacer);
    m_computerIdText = newHeaderField(idLine, "------", font);
    idSizer->Add(m_computerIdText, 0, wxALIGN_CENTER_VERTICAL);
    auto* strut = new wxBoxSizer(wxVERTICAL);
    strut->AddSpacer(m_rowHeight + 1);
    idSizer->Add(strut, 0);
    boxSizer->Add(idLine, 0, wxEXPAND | wxTOP | wxLEFT | wxRIGHT, border);

    // The access code line: the field, then the copy and edit buttons.
    m_accessCodeLine = newPanel(header, kGreyColour);
    auto* lineSizer = new wxBoxSizer(wxHORIZONTAL);
    m_accessCodeLine->SetSizer(lineSizer);
    wxPanel* codePanel = newPanel(m_accessCodeLine, kLineColour);
    auto* codeSizer = new wxBoxSizer(wxHORIZONTAL);
    codePanel->SetSizer(codeSizer);
    codeSizer->Add(m_guiHelper->createLabel(codePanel, m_headerLabels["kTLAgentFrameHeaderAccessCode"],
                                            m_labelWidth - 1, wxALIGN_RIGHT),
                   0, wxALIGN_CENTER_VERTICAL);
    codeSizer->AddSpacer(spacer);
    m_accessCodeText = newHeaderField(codePanel, "----", font);
    const int codeWidth = m_guiHelper->scaledX(kValueWidth) - 3 * spacer;
    m_accessCodeText->SetMinSize(wxSize(codeWidth, -1));
    m_accessCodeText->SetMaxSize(wxSize(codeWidth, -1));
    codeSizer->Add(m_accessCodeText, 0, wxALIGN_CENTER_VERTICAL);
    codeSizer->AddStretchSpacer(1);
    m_copySeparator = m_guiHelper->createSeparator(m_accessCodeLine, /*isVertical=*/true);
    m_editSeparator = m_guiHelper->createSeparator(m_accessCodeLine, /*isVertical=*/true);
    m_copyButtonBox = newPanel(m_accessCodeLine, kGreyColour);
    m_copyButtonBox->SetSizer(new wxBoxSizer(wxVERTICAL));
    m_editButtonBox = newPanel(m_accessCodeLine, kGreyColour);
    m_editButtonBox->SetSizer(new wxBoxSizer(wxVERTICAL));
    auto squareButton = [&](wxWindow* box, int normal, const char* tooltip) {
        TLButton* button = m_guiHelper->createButton(box, wxString(), /*isSquare=*/true, wxID_ANY,
                                                     /*isBorderless=*/true, wxDefaultSize);
        for (int look = TLButton::kNormal; look <= TLButton::kDisabled; ++look)
            button->setBitmapForState(bitmapForKey(normal + look), static_cast<TLButton::State>(look));
        button->SetToolTip(ZLocalizedWxString(tooltip, kCommentTooltip));
        const wxSize size(button->GetSize().GetHeight() - 2, m_rowHeight - 1);
        button->SetMinSize(size);
        button->SetMaxSize(size);
        return button;
    };
    m_copyButton = squareButton(m_copyButtonBox, kBitmapCopy, "Copy to clipboard");
    m_copyButtonBox->GetSizer()->Add(m_copyButton, 0, wxTOP | wxBOTTOM, border);
    m_editAccessCodeButton = squareButton(m_editButtonBox, kBitmapEdit, "Edit access code");
    m_editButtonBox->GetSizer()->Add(m_editAccessCodeButton, 0, wxRIGHT | wxTOP | wxBOTTOM, border);
    lineSizer->Add(codePanel, 1, wxEXPAND | wxTOP | wxBOTTOM | wxLEFT, border);
    lineSizer->Add(m_copySeparator, 0, wxEXPAND);
    lineSizer->Add(m_copyButtonBox, 0);
    lineSizer->Add(m_editSeparator, 0, wxEXPAND);
    lineSizer->Add(m_editButtonBox, 0);

    // The computer name row.
    wxPanel* inner = nullptr;
    m_computerNameRow = createRow(header, /*hasBottomLine=*/true, *wxWHITE, inner);
    auto* nameSizer = static_cast<wxBoxSizer*>(inner->GetSizer());
    nameSizer->Add(m_guiHelper->createLabel(inner, m_headerLabels["kTLAgentFrameHeaderComputerName"], m_labelWidth,
                                            wxALIGN_RIGHT),
                   0, wxALIGN_CENTER_VERTICAL);
    nameSizer->AddSpacer(spacer);
    m_computerNameText =
        m_guiHelper->createDarkLabel(inner, wxString(), m_guiHelper->scaledX(kValueWidth), wxST_ELLIPSIZE_END);
    nameSizer->Add(m_computerNameText, 0, wxALIGN_CENTER_VERTICAL);
    nameSizer->AddSpacer(spacer);
    m_editComputerNameButton = createRowButton(inner, kBitmapEdit, "Edit computer name");
    nameSizer->Add(m_editComputerNameButton, 0);

    headerSizer->AddSpacer(m_guiHelper->scaledY(10));
    headerSizer->Add(m_computerIdBox, 1, wxEXPAND | wxLEFT | wxRIGHT, spacer);
    headerSizer->Add(m_accessCodeLine, 1, wxEXPAND | wxLEFT | wxRIGHT, spacer);
    headerSizer->Add(m_computerNameRow, 0, wxEXPAND);

    Bind(wxEVT_BUTTON, &TLAgentFrame::onButton, this, m_copyButton->GetId());
    Bind(wxEVT_BUTTON, &TLAgentFrame::onButton, this, m_editAccessCodeButton->GetId());
    for (TLButton* button : {m_editAccessCodeButton, m_copyButton}) {
        button->Bind(wxEVT_SET_FOCUS, &TLAgentFrame::onHeaderButtonFocus, this);
        button->Bind(wxEVT_KILL_FOCUS, &TLAgentFrame::onHeaderButtonFocus, this);
    }
    m_accessCodeLine->MoveAfterInTabOrder(m_computerIdBox);
    m_computerNameRow->MoveAfterInTabOrder(m_accessCodeLine);
    updateComputerName();
    return header;
}

void TLAgentFrame::createUsersRow(wxWindow* parent) {
    wxPanel* inner = nullptr;
    m_usersRow = createRow(parent, /*hasBottomLine=*/true, *wxWHITE, inner);
    auto* sizer = static_cast<wxBoxSizer*>(inner->GetSizer());
    sizer->Add(m_guiHelper->createLabel(inner, m_headerLabels["kTLAgentFrameHeaderTrustedUsers"], m_labelWidth,
                                        wxALIGN_RIGHT),
               0, wxALIGN_CENTER_VERTICAL);
    sizer->AddSpacer(m_guiHelper->scaledX(10));
    m_usersTextSizer = new wxBoxSizer(wxVERTICAL);
    m_usersText =
        m_guiHelper->createDarkLabel(inner, wxString(), m_guiHelper->scaledX(kValueWidth), wxST_ELLIPSIZE_MIDDLE);
    m_usersTextSizer->Add(m_usersText, 0);
    sizer->Add(m_usersTextSizer, 0, wxALIGN_CENTER_VERTICAL);
    sizer->AddSpacer(m_guiHelper->scaledX(10));
    m_usersButton = createRowButton(inner, kBitmapUsers, "Edit Trusted Users list");
    sizer->Add(m_usersButton, 0);
    updateTrustedUsers();
}

void TLAgentFrame::createAtriumRow(wxWindow* parent) {
    wxPanel* inner = nullptr;
    m_atriumRow = createRow(parent, /*hasBottomLine=*/true, *wxWHITE, inner);
    auto* sizer = static_cast<wxBoxSizer*>(inner->GetSizer());
    sizer->Add(m_guiHelper->createLabel(inner, m_headerLabels["kTLAgentFrameHeaderAtriumPermissions"], m_labelWidth,
                                        wxALIGN_RIGHT),
               0, wxALIGN_CENTER_VERTICAL);
    sizer->AddSpacer(m_guiHelper->scaledX(10));
    m_atriumTextSizer = new wxBoxSizer(wxVERTICAL);
    m_atriumText =
        m_guiHelper->createDarkLabel(inner, wxString(), m_guiHelper->scaledX(kValueWidth), wxST_ELLIPSIZE_END);
    m_atriumTextSizer->Add(m_atriumText, 0);
    sizer->Add(m_atriumTextSizer, 0, wxALIGN_CENTER_VERTICAL);
    sizer->AddSpacer(m_guiHelper->scaledX(10));
    m_atriumButton = createRowButton(inner, kBitmapPermissions, "Edit Atrium Permissions");
    sizer->Add(m_atriumButton, 0);
    updateAtriumPermissions();
}

void TLAgentFrame::createCloudRow(wxWindow* parent) {
    wxPanel* inner = nullptr;
    m_cloudRow = createRow(parent, /*hasBottomLine=*/true, *wxWHITE, inner);
    auto* sizer = static_cast<wxBoxSizer*>(inner->GetSizer());
    sizer->Add(m_guiHelper->createLabel(inner, m_headerLabels["kTLAgentFrameHeaderCloudConnections"], m_labelWidth,
                                        wxALIGN_RIGHT),
               0, wxALIGN_CENTER_VERTICAL);
    sizer->AddSpacer(m_guiHelper->scaledX(10));
    m_cloudServicesText =
        m_guiHelper->createDarkLabel(inner, wxString(), m_guiHelper->scaledX(kValueWidth), wxST_ELLIPSIZE_END);
    sizer->Add(m_cloudServicesText, 0, wxALIGN_CENTER_VERTICAL);
    sizer->AddSpacer(m_guiHelper->scaledX(10));
    sizer->AddStretchSpacer(1);
    m_cloudServicesButton = createRowButton(inner, kBitmapEdit, "Edit enabled services");
    sizer->Add(m_cloudServicesButton, 0);
    updateCloudServices();
}

void TLAgentFrame::createDirectRow(wxWindow* parent) {
    wxPanel* inner = nullptr;
    m_directRow = createRow(parent, /*hasBottomLine=*/true, *wxWHITE, inner);
    auto* sizer = static_cast<wxBoxSizer*>(inner->GetSizer());
    sizer->Add(m_guiHelper->createLabel(inner, m_headerLabels["kTLAgentFrameHeaderDirectConnections"], m_labelWidth,
                                        wxALIGN_RIGHT),
               0, wxALIGN_CENTER_VERTICAL);
    sizer->AddSpacer(m_guiHelper->scaledX(10));
    m_directColumnSizer = new wxBoxSizer(wxVERTICAL);
    m_directColumnSizer->AddStretchSpacer(1);
    m_directServicesText =
        m_guiHelper->createDarkLabel(inner, wxString(), m_guiHelper->scaledX(kValueWidth), wxST_ELLIPSIZE_END);
    m_directColumnSizer->Add(m_directServicesText, 0, wxEXPAND);
    m_directAddressesPanel = newPanel(inner, *wxWHITE);
    auto* addressSizer = new wxBoxSizer(wxVERTICAL);
    m_directAddressesPanel->SetSizer(addressSizer);
    addressSizer->AddSpacer(m_guiHelper->scaledY(2));
    m_directAddressesText = m_guiHelper->createDarkLabel(m_directAddressesPanel, wxString(),
                                                         m_guiHelper->scaledX(kValueWidth), wxST_ELLIPSIZE_END);
    addressSizer->Add(m_directAddressesText, 0, wxEXPAND);
    m_directColumnSizer->Add(m_directAddressesPanel, 0, wxEXPAND);
    m_directColumnSizer->AddStretchSpacer(1);
    sizer->Add(m_directColumnSizer, 0, wxEXPAND);
    sizer->AddSpacer(m_guiHelper->scaledX(10));
    sizer->AddStretchSpacer(1);
    m_directButton = createRowButton(inner, kBitmapEdit, "Edit enabled services");
    sizer->Add(m_directButton, 0);
    updateDirectServices();
}

void TLAgentFrame::refit() {
    if (m_headerPanel)
        m_headerPanel->Layout();
    if (m_innerPanel)
        m_innerPanel->Layout();
    Layout();
    if (GetSizer())
        GetSizer()->Fit(this);
}

void TLAgentFrame::onSize(wxSizeEvent& event) {
    event.Skip();  // the frame lays its panel out as always
    // GTK may size a shown window again from its own measure, which knows
    // only the menu bar, and leave it narrower than its rows (seen after a
    // label changed while the desktop was busy). Such a size is put right
    // once the toolkit is done with it; one correction waits at a time.
    const wxSize least = GetSizer() ? GetSizer()->GetMinSize() : wxSize();
    const wxSize client = GetClientSize();
    if (m_isRefitPending || IsIconized() || IsMaximized() || (client.x >= least.x && client.y >= least.y))
        return;
    m_isRefitPending = true;
    CallAfter([this] {
        m_isRefitPending = false;
        refit();
    });
}

bool TLAgentFrame::isTrayIconInstalled() const { return m_trayIcon && m_trayIcon->IsIconInstalled(); }
