#include "Agent/Settings/Wx/TLPaneServices.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/hyperlink.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "Agent/App/Wx/TLButton.h"
#include "Agent/App/Wx/TLGUIHelper.h"
#include "Shared/RPC/MTLAgent.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Shared/Settings/TLWardenDesc.h"
#include "Agent/Settings/Wx/TLProtocolsDialog.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Device/ZDeviceInfo.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborFoundationGUI/ZWxString.h"
#include "Platform/Process/ZControlPanelLinux.h"
#include "Platform/Registry/ZFileManagerRegistry.h"

namespace {

constexpr const char* kButtonComment = "[wx] Agent - button name";
constexpr const char* kTextComment = "[wx] Agent - cloud connections";
constexpr const char* kRDP = "rdp";
constexpr const char* kVNC = "vnc";
constexpr int32_t kMaxPort = 65535;

ZRef<ZString> key(const char* literal) { return ZString::constant(literal); }

wxString localized(const char* text) { return ZLocalizedWxString(text, kTextComment); }

bool isType(const TLWardenDesc* service, const char* type) {
    return service && service->serviceType() && service->serviceType()->isEqual(key(type).get());
}

}  // namespace

TLPaneServices::TLPaneServices(MTLAgent* agent, wxWindow* parent)
    : TLPaneServices(agent, parent, ZDeviceInfo::sharedInstance().get()) {}

TLPaneServices::TLPaneServices(MTLAgent* agent, wxWindow* parent, ZDeviceInfo* deviceInfo)
    : TLPane(agent, parent, ZLocalizedWxString("Cloud Connections", "[wx] Agent - window title"), kLogTag),
      m_deviceInfo(deviceInfo),
      m_checkTimer(this) {
    m_allowedNote = localized("You'll be asked to authenticate using your Windows username and password.");
    m_disabledNote = localized("RDP connections to this computer are currently disabled.");
    buildControls();
    startFollowing();
    followServices([this] { onServicesChanged(); });
    if (TLGUIHelper* gui = helper()) {
        // The port editor follows the application icon like the pane.
        gui->addIconObserver(this, [this] {
            if (m_portEditor && helper())
                m_portEditor->SetIcon(helper()->appIcon());
        });
    }
    if (m_canHostRDP) {
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) { checkRDPAllowed(); }, m_checkTimer.GetId());
        m_checkTimer.Start(kCheckIntervalMilliseconds);
        checkRDPAllowed();
    }
    refresh(/*isReload=*/true);
    Fit();
}

TLPaneServices::~TLPaneServices() {
    // No check may run on a pane that is going.
    m_checkTimer.Stop();
    if (helper())
        helper()->removeIconObservers(this);
}

void TLPaneServices::buildControls() {
    m_canHostRDP = m_deviceInfo && m_deviceInfo->canHostRemoteDesktop();
    m_isVistaOrLater = !m_deviceInfo || m_deviceInfo->isWindowsVistaOrLater();
    TLGUIHelper* gui = helper();
    m_panel = new wxPanel(this);
    m_panel->SetBackgroundColour(wxColour(kPanelColour));
    auto checkBox = [&](const char* text) {
        const wxString label = localized(text);
        return gui ? gui->createCheckBox(m_panel, label) : new wxCheckBox(m_panel, wxID_ANY, label);
    };
    auto link = [&](const char* text, const wxString& url) {
        auto* control = new wxHyperlinkCtrl(m_panel, wxID_ANY, localized(text), url, wxDefaultPosition,
                                            wxDefaultSize, wxHL_ALIGN_LEFT);
        if (gui)
            control->SetFont(gui->defaultFont());
        return control;
    };
    auto button = [&](const wxString& text, int id) -> wxButton* {
        if (gui)
            return gui->createButton(m_panel, text, false, id, false, wxDefaultSize);
        return new wxButton(m_panel, id, text);
    };

    // The first row must hold both texts: a long translation widens the pane.
    int width = scaledX(500);
    if (gui) {
        wxStaticText* measure = gui->createLabel(m_panel, localized("Allow Tarn"));
        const int tarnWidth = measure->GetBestSize().GetWidth();
        measure->SetLabel(localized("More about Tarn"));
        const int linkWidth = measure->GetBestSize().GetWidth();
        (void)measure->Destroy();  // a plain child goes at once
        if (width < tarnWidth + linkWidth + scaledX(80))
            width = tarnWidth + linkWidth + scaledX(80);
    }
    m_paneWidth = width;
    m_contentWidth = width - scaledX(40);

    auto* column = new wxBoxSizer(wxVERTICAL);
    m_allowTarn = checkBox("Allow Tarn");
    wxHyperlinkCtrl* moreAboutTarn = link("More about Tarn", "/help/cloud/tarn/");
    auto* tarnRow = new wxBoxSizer(wxHORIZONTAL);
    tarnRow->Add(m_allowTarn, 0, wxALIGN_CENTER_VERTICAL);
    tarnRow->AddStretchSpacer();
    tarnRow->Add(moreAboutTarn, 0, wxALIGN_CENTER_VERTICAL);
    column->Add(tarnRow, 0, wxEXPAND);
    column->AddSpacer(scaledY(4));
    addNote(column, localized("Tarn is a modern adaptive remote desktop protocol by Quorvel."), false);
    column->AddSpacer(scaledY(8));
    m_allowFileTransfer = checkBox("Allow File Transfer");
    column->Add(m_allowFileTransfer, 0);
    column->AddSpacer(scaledY(4));
    addNote(column, localized("Connected clients will be given access to your file system."), false);
    column->AddSpacer(scaledY(8));
    m_discovery = checkBox("Enable Automatic Discovery");
    column->Add(m_discovery, 0);
    column->AddSpacer(scaledY(4));
    addNote(column, localized("Makes this computer discoverable in the local network."), false);
    column->AddSpacer(scaledY(8));
    if (gui) {
        column->Add(gui->createSeparator(m_panel, /*isVertical=*/false), 0, wxEXPAND);
    }
    column->AddSpacer(scaledY(8));

    m_allowRDP = checkBox("Allow RDP");
    column->Add(m_allowRDP, 0);
    column->AddSpacer(scaledY(4));
    m_rdpNoteSizer = new wxBoxSizer(wxVERTICAL);
    column->Add(m_rdpNoteSizer, 0, wxEXPAND);
    setRDPNote(m_canHostRDP
                   ? m_allowedNote
                   : localized("RDP connections to this computer are forbidden due to restrictions of your Windows "
                               "edition."));
    m_enableRDP = link("Enable RDP", wxEmptyString);
    m_enableRDP->Hide();
    column->Add(m_enableRDP, 0, wxTOP, scaledY(4));
    m_allowVNC = checkBox("Allow VNC");
    column->Add(m_allowVNC, 0, wxTOP, scaledY(8));
    column->AddSpacer(scaledY(4));
    addNote(column,
            localized("For VNC connections to work you need to install third-party VNC server like TightVNC, "
                      "UltraVNC or RealVNC."),
            true);
    column->AddStretchSpacer();

    m_configurePorts = button(localized("Configure ports..."), kConfigurePortsId);
    m_ok = button(ZLocalizedWxString("OK", kButtonComment), kResultOK);
    wxButton* cancel = button(ZLocalizedWxString("Cancel", kButtonComment), kResultCancel);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(m_configurePorts, 0);
    buttons->AddStretchSpacer();
    buttons->Add(m_ok, 0);
    buttons->Add(cancel, 0, wxLEFT, scaledX(8));
    column->Add(buttons, 0, wxEXPAND | wxTOP, scaledY(8));

    // Keyboard order: the boxes, then the links and buttons in reading order.
    m_enableRDP->MoveAfterInTabOrder(m_allowRDP);
    m_allowVNC->MoveAfterInTabOrder(m_enableRDP);

    placeContent(m_panel, column);
    setPaneWidth(m_paneWidth);

    m_allowTarn->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { onOptionToggled(); });
    m_allowFileTransfer->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { onOptionToggled(); });
    m_allowRDP->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { onRDPToggled(); });
    moreAboutTarn->Bind(wxEVT_HYPERLINK, [this](wxHyperlinkEvent&) {
        if (helper() && helper()->openHelpPage("/help/cloud/tarn/", wxEmptyString).failed())
            ZLog(kLogTag, nullptr, kZLogDebug, "help page not opened.");
    });
    m_enableRDP->Bind(wxEVT_HYPERLINK, [this](wxHyperlinkEvent&) { openRemoteSettings(); });
    m_configurePorts->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { configurePorts(); });
    m_ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onOK(); });
}

wxBoxSizer* TLPaneServices::addNote(wxSizer* column, const wxString& text, bool subtractMargin) {
    auto* lines = new wxBoxSizer(wxVERTICAL);
    wxArrayString wrapped;
    if (helper())
        wrapped = helper()->wrapTextForLabel(text, m_contentWidth, m_panel, TLGUIHelper::kSmallLabel, subtractMargin);
    else
        wrapped.Add(text);
    for (size_t i = 0; i < wrapped.size(); ++i) {
        wxStaticText* line =
            helper() ? helper()->createSmallLabel(m_panel, wrapped[i]) : new wxStaticText(m_panel, wxID_ANY, wrapped[i]);
        lines->Add(line, 0, wxTOP, i == 0 ? 0 : scaledY(4));
    }
    column->Add(lines, 0, wxEXPAND);
    return lines;
}

void TLPaneServices::setPaneWidth(int width) {
    SetMinSize(wxSize(width, 550));
    SetMaxSize(wxSize(width, -1));
    Layout();
}

void TLPaneServices::setRDPNote(const wxString& text) {
    for (wxStaticText* line : m_rdpNoteLines) {
        m_rdpNoteSizer->Detach(line);
        (void)line->Destroy();  // a plain child goes at once
    }
    m_rdpNoteLines.clear();
    wxArrayString wrapped;
    if (helper())
        wrapped = helper()->wrapTextForLabel(text, m_contentWidth, m_panel, TLGUIHelper::kSmallLabel, true);
    else
        wrapped.Add(text);
    const wxColour colour(m_canHostRDP ? kNoteColour : kRestrictedNoteColour);
    for (size_t i = 0; i < wrapped.size(); ++i) {
        wxStaticText* line =
            helper() ? helper()->createSmallLabel(m_panel, wrapped[i]) : new wxStaticText(m_panel, wxID_ANY, wrapped[i]);
        line->SetForegroundColour(colour);
        // Replaced while shown: nothing to erase behind them.
        line->Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
        m_rdpNoteSizer->Add(line, 0, wxTOP, i == 0 ? 0 : scaledY(4));
        m_rdpNoteLines.push_back(line);
    }
    if (m_hasRDPNote)
        Layout();
    m_hasRDPNote = true;
}

wxString TLPaneServices::rdpNoteText() const {
    wxString text;
    for (const wxStaticText* line : m_rdpNoteLines)
        text += (text.empty() ? "" : " ") + line->GetLabel();
    return text;
}

wxColour TLPaneServices::rdpNoteColour() const {
    return m_rdpNoteLines.empty() ? wxColour() : m_rdpNoteLines.front()->GetForegroundColour();
}

bool TLPaneServices::isEnableRDPShown() const { return m_enableRDP && m_enableRDP->IsShown(); }

int32_t TLPaneServices::agentState() const { return agent() ? agent()->connectionState() : 0; }

void TLPaneServices::refresh(bool isReload) {
    if (isReload)
        loadOptions();
    updateForAgentState(agentState());
    if (isReload || !m_arePortsEdited)
        loadPorts();
}

void TLPaneServices::loadOptions() {
    ZRef<TLAgentSettings> settings = agent() ? agent()->agentSettings() : nullptr;
    m_allowTarn->SetValue(settings && settings->boolSetting(kTLAgentSettingTLP2));
    m_allowFileTransfer->SetValue(settings && settings->boolSetting(kTLAgentSettingTLPFT));
    m_discovery->SetValue(settings && settings->boolSetting(kTLAgentSettingPublishBonjour));
    ZRef<ZArray> services = agent() ? agent()->services() : nullptr;
    bool hasRDP = false;
    bool hasVNC = false;
    for (uint64_t i = 0; services && i < services->count(); ++i) {
        auto* service = ZConformsTo<TLWardenDesc>(services->objectAtIndexUnretained(i));
        hasRDP = hasRDP || isType(service, kRDP);
        hasVNC = hasVNC || isType(service, kVNC);
    }
    m_allowRDP->SetValue(hasRDP && m_canHostRDP);
    m_allowVNC->SetValue(hasVNC);
}

void TLPaneServices::loadPorts() {
    ZRef<ZArray> services = agent() ? agent()->services() : nullptr;
    for (uint64_t i = 0; services && i < services->count(); ++i) {
        auto* service = ZConformsTo<TLWardenDesc>(services->objectAtIndexUnretained(i));
        const bool isRDP = isType(service, kRDP);
        if (!isRDP && !isType(service, kVNC))
            continue;
        const int32_t port = service->servicePort();
        if (port < 1 || port > kMaxPort) {
            // A listener port has 16 bits: anything else names no port.
            ZLog(kLogTag, nullptr, kZLogInfo, "service port %d out of range, passed over.", port);
            continue;
        }
        (isRDP ? m_rdpPort : m_vncPort) = port;
    }
}

void TLPaneServices::updateForAgentState(int32_t state) {
    const bool isConnected = state == MTLAgent::kStateConnected;
    m_configurePorts->Enable(isConnected);
    m_ok->Enable(state != MTLAgent::kStateWaitingForService);
    m_allowTarn->Enable(isConnected);
    m_allowFileTransfer->Enable(isConnected);
    m_allowVNC->Enable(isConnected);
    m_discovery->Enable(isConnected && (m_allowTarn->GetValue() || m_allowFileTransfer->GetValue()));
    m_allowRDP->Enable(isConnected && m_canHostRDP);
}

void TLPaneServices::onOptionToggled() {
    const bool isOn = m_allowTarn->GetValue() || m_allowFileTransfer->GetValue();
    if (!isOn)
        m_discovery->SetValue(false);
    m_discovery->Enable(isOn);
}

void TLPaneServices::onRDPToggled() {
    if (m_allowRDP->GetValue()) {
        m_enableRDP->Show(!m_isRDPAllowed);
        setRDPNote(m_isRDPAllowed ? m_allowedNote : m_disabledNote);
    } else {
        m_enableRDP->Hide();
        setRDPNote(m_allowedNote);
    }
    Layout();
    Fit();
}

void TLPaneServices::checkRDPAllowed() {
    ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager();
    ZRef<ZObject> value = registry ? registry->valueAtPath(key(kDenyConnectionsPath).get()) : nullptr;
    auto* number = ZConformsTo<ZNumber>(value.get());
    if (!number)
        return;  // unreadable: the link and note stay; the next tick tries again
    const bool isAllowed = number->longLongValue() == 0;
    if (!m_isFirstCheck && isAllowed == m_isRDPAllowed)
        return;
    m_isFirstCheck = false;
    // While the box is clear nothing is applied, so checking it later shows
    // the real state within one tick.
    if (!m_allowRDP->GetValue())
        return;
    m_enableRDP->Show(!isAllowed);
    m_panel->Layout();
    setRDPNote(isAllowed ? m_allowedNote : m_disabledNote);
    m_isRDPAllowed = isAllowed;
    Layout();
    Fit();
}

void TLPaneServices::openRemoteSettings() {
    ZRef<ZString> command =
        ZString::constant(m_isVistaOrLater ? "control sysdm.cpl,,5" : "control sysdm.cpl,,6");
    // The agent's windows take no input until the command has returned.
    wxWindowDisabler disabler;
    const ZResult result = ZControlPanelLinux::runAndWait(command.get());
    if (result.failed())
        ZLog(kLogTag, nullptr, kZLogDebug, "remote settings not opened [%d].", result.code());
}

void TLPaneServices::configurePorts() {
    if (m_portEditor)
        return;
    auto* editor = new TLProtocolsDialog(this, localized("Configure Ports"));
    editor->setPorts(m_vncPort, m_rdpPort);
    (void)editor->Enable(agentState() == MTLAgent::kStateConnected);  // answers false by design
    m_portEditor = editor;
    if (editor->ShowModal() == TLProtocolsDialog::kSaveId) {
        m_vncPort = editor->vncPort();
        m_rdpPort = editor->rdpPort();
        m_arePortsEdited = true;
    }
    m_portEditor = nullptr;  // it destroys itself once hidden
    refresh(/*isReload=*/false);
}

void TLPaneServices::refill() {
    if (m_portEditor) {
        (void)m_portEditor->Enable(agentState() == MTLAgent::kStateConnected);  // answers false by design
        return;
    }
    refresh(/*isReload=*/false);
}

void TLPaneServices::onServicesChanged() {
    if (!m_portEditor)
        refresh(/*isReload=*/false);
}

void TLPaneServices::shownChanged(bool isShown) {
    TLPane::shownChanged(isShown);
    if (!isShown)
        m_checkTimer.Stop();
}

void TLPaneServices::setServiceEntry(ZMutableArray* services, const char* type, int32_t port, bool isChecked) {
    uint64_t found = ZNotFound;
    for (uint64_t i = 0; i < services->count(); ++i) {
        if (isType(ZConformsTo<TLWardenDesc>(services->objectAtIndexUnretained(i)), type)) {
            found = i;
            break;
        }
    }
    // Only allocation fails in these; the list then keeps what it had.
    if (isChecked) {
        ZRef<TLWardenDesc> entry = TLWardenDesc::create(ZString::stringWithUTF8String(type).get(), port, true);
        if (found == ZNotFound)
            (void)services->addObject(entry.get());
        else
            (void)services->replaceObjectAtIndex(found, entry.get());
    } else if (found != ZNotFound) {
        (void)services->removeObjectAtIndex(found);
    }
}

void TLPaneServices::onOK() {
    if (MTLAgent* link = agent()) {
        ZRef<TLAgentSettings> settings = link->agentSettings();
        ZMutableDictionary* values = settings->settings();
        const bool isOn = m_allowTarn->GetValue() || m_allowFileTransfer->GetValue();
        // Only allocation fails in these; the service reads a missing key as
        // its default.
        (void)values->setBoolForKey(m_allowTarn->GetValue(), key(kTLAgentSettingTLP2).get());
        (void)values->setBoolForKey(m_allowFileTransfer->GetValue(), key(kTLAgentSettingTLPFT).get());
        (void)values->setBoolForKey(isOn && m_discovery->GetValue(), key(kTLAgentSettingPublishBonjour).get());
        link->sendSettings(settings.get());

        ZRef<ZArray> current = link->services();
        ZRef<ZMutableArray> services = current ? ZMutableArray::arrayWithArray(current.get()) : ZMutableArray::array();
        setServiceEntry(services.get(), kVNC, m_vncPort, m_allowVNC->GetValue());
        setServiceEntry(services.get(), kRDP, m_rdpPort, m_allowRDP->GetValue());
        ZRef<ZString> description = services->description();
        ZLog(kLogTag, nullptr, kZLogDebug, "new services: [%s].", description ? description->UTF8String() : "(null)");
        link->setServices(services.get());
    }
    endWith(kResultOK);
}
