#include "Agent/App/Wx/TLConnectionDialog.h"

#include <wx/app.h>
#include <wx/display.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include <algorithm>
#include <limits>

#include "Agent/App/TLRequestText.h"
#include "Agent/App/Wx/MTLChatOpener.h"
#include "Agent/App/Wx/TLActionBitmap.h"
#include "Agent/App/Wx/TLGUIHelper.h"
#include "Agent/App/Wx/TLWindowDisabler.h"
#include "Agent/App/Wx/TLWindowPlacement.h"
#include "Shared/RPC/MTLAgent.h"
#include "ArborFoundation/App/ZApp.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Localization/ZGenericLocalizer.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Sessions/ZSystemSession.h"
#include "ArborFoundation/Sessions/ZSystemSessionsManager.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Threads/ZMonotonicClock.h"
#include "ArborFoundationGUI/ZWxString.h"

namespace {

constexpr int kRefreshTimerId = 1;
constexpr int kMoveTimerId = 2;
constexpr int64_t kMicrosPerSecond = 1000000;
const wxColour kGreyColour(0x80, 0x86, 0x8a);
// The frame's style: a caption with close and minimize boxes, no system
// menu, no maximize box, no resize border.
constexpr long kFrameStyle = wxCAPTION | wxSTAY_ON_TOP | wxCLOSE_BOX | wxMINIMIZE_BOX | 0x20;

const char kCommentLabel[] = "[wx] Connection Dialog - label";
const char kCommentTooltip[] = "[wx] Connection Dialog - tooltip";

// One action of the table: its images, tooltip and switch behaviour.
struct ActionLook {
    const char* name;
    const char* base;
    const char* tooltip;
    bool isToggleable;
    bool startsToggled;
};
constexpr ActionLook kActionLooks[] = {
    {"chat", "NOTIFIER_ICON_CHAT", "Chat", false, false},
    {"disconnect", "NOTIFIER_ICON_DISCONNECT", "Disconnect", false, false},
    {"soundDisable", "NOTIFIER_ICON_SOUND", "Disable Sound", true, true},
    {"soundEnable", "NOTIFIER_ICON_SOUND", "Enable Sound", true, false},
    {"printersDisable", "NOTIFIER_ICON_PRINTER", "Disable Printers", true, true},
    {"printersEnable", "NOTIFIER_ICON_PRINTER", "Enable Printers", true, false},
    {"control", "NOTIFIER_ICON_OBSERVE_CONTROL", "Allow Control", true, false},
    {"observe", "NOTIFIER_ICON_OBSERVE_CONTROL", "Force Observe", true, true},
};
// Image name suffixes by state (normal, hover, pressed) of the two sets.
constexpr const char* kNormalSuffixes[] = {"", "_HOVER", "_PRESSED"};
constexpr const char* kToggledSuffixes[] = {"_PRESSED", "_PRESSED_HOVER", ""};

const ActionLook* findActionLook(const std::u16string& name) {
    for (const ActionLook& look : kActionLooks) {
        if (name == std::u16string(look.name, look.name + std::char_traits<char>::length(look.name)))
            return &look;
    }
    return nullptr;
}

std::u16string toU16(const ZString* string) {
    return string ? std::u16string(string->characters(), static_cast<size_t>(string->length())) : std::u16string();
}

std::u16string toU16(const char* text) { return std::u16string(text, text + std::char_traits<char>::length(text)); }

ZRef<ZString> toZString(const std::u16string& text) { return ZString::stringWithCharacters(text.data(), text.size()); }

wxString toWx(const std::u16string& text) {
    ZRef<ZString> string = toZString(text);
    return ZWxStringFromString(string.get());
}

std::u16string localized(const char* key, const char* comment) { return toU16(ZLocalizedString(key, comment).get()); }

// Peer text as a label shows it: plain, and no mnemonic made of "&".
wxString labelText(const std::u16string& plain) { return wxControl::EscapeMnemonics(toWx(plain)); }

// a * b and a + b, held at the limits of int64_t instead of overflowing.
int64_t saturatingMultiply(int64_t a, int64_t b) {
    int64_t out = 0;
    if (!__builtin_mul_overflow(a, b, &out))
        return out;
    return (a < 0) != (b < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}
int64_t saturatingAdd(int64_t a, int64_t b) {
    int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out))
        return out;
    return b < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

ZRef<ZString> key(const char* name) { return ZString::constant(name); }

wxString serviceTypeText(const ZString* type) {
    const std::u16string value = toU16(type);
    if (value == u"vnc")
        return "VNC";
    if (value == u"rdp")
        return "RDP";
    if (value == u"ssh")
        return "SSH";
    if (value == u"tlp")
        return "Tarn";
    if (value == u"tlp_ft")
        return ZLocalizedWxString("File Transfer", kCommentLabel);
    return labelText(u"Unknown (" + TLRequestText::plainText(value, TLRequestText::kMaxNameLength) + u")");
}

bool arrayHasString(const ZArray* array, const char* text) {
    if (!array)
        return false;
    const std::u16string wanted = toU16(text);
    for (uint64_t i = 0; i < array->count(); ++i) {
        if (const ZString* string = ZConformsTo<ZString>(array->objectAtIndexUnretained(i)); string && toU16(string) == wanted)
            return true;
    }
    return false;
}

bool askYesNo(TLGUIHelper& helper, TLWindowDisabler& disabler, wxWindow* frame, const std::u16string& text) {
    disabler.disableAll(frame);
    ZRef<ZString> question = toZString(text);
    ZRef<ZString> yes = ZLocalizedString("Yes", "");
    ZRef<ZString> no = ZLocalizedString("No", "");
    ZRef<ZString> title = ZString::constant(TLGUIHelper::kWindowTitle);
    const bool isYes = helper.confirm(question.get(), title.get(), yes.get(), no.get(), /*isWarning=*/true, nullptr);
    disabler.enableAll();
    return isYes;
}

}  // namespace

TLConnectionDialog::TLConnectionDialog(MTLAgent* agent)
    : wxFrame(nullptr, wxID_ANY, ZLocalizedWxString("Active Connections", "[wx] Connection Dialog - title"),
              wxDefaultPosition, wxDefaultSize, kFrameStyle, "frame"),
      m_agent(agent),
      m_guiHelper(TLGUIHelper::sharedHelper()),
      m_windowDisabler(TLWindowDisabler::sharedDisabler()),
      m_refreshTimer(this, kRefreshTimerId),
      m_moveTimer(this, kMoveTimerId) {
    SetSize(m_guiHelper->scaledX(350), m_guiHelper->scaledY(200));
    ZLog(kLogTag, nullptr, kZLogDebug, "ctor.");
    TLShowWherePlaced(this);
    createPanels();
    m_guiHelper->addIconObserver(this, [this] { SetIcon(m_guiHelper->appIcon()); });
    Bind(wxEVT_SIZE, &TLConnectionDialog::onSize, this);
    Bind(wxEVT_ICONIZE, &TLConnectionDialog::onIconize, this);
    Bind(wxEVT_CLOSE_WINDOW, &TLConnectionDialog::onClose, this);
    Bind(wxEVT_MOVE, &TLConnectionDialog::onMove, this);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { refreshElapsedTimes(); }, kRefreshTimerId);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { (void)keepOnDisplay(); }, kMoveTimerId);  // moved or not, done
    m_windowDisabler->addWindow(this);
}

TLConnectionDialog::~TLConnectionDialog() {
    ZLog(kLogTag, nullptr, kZLogDebug, "dtor.");
    stopTimer();
    m_moveTimer.Stop();
    m_guiHelper->removeIconObservers(this);
    m_windowDisabler->removeWindow(this);
    // The discarded windows are children of the frame and go with it.
    m_discardedWindows.clear();
}

void TLConnectionDialog::createPanels() {
    auto* outer = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
    m_listPanel = new wxScrolledWindow(outer, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxHSCROLL | wxVSCROLL, "panel");
    m_listPanel->SetSizer(new wxBoxSizer(wxVERTICAL));
    auto* outerSizer = new wxBoxSizer(wxVERTICAL);
    outerSizer->Add(m_listPanel, 1, wxEXPAND | wxLEFT, m_guiHelper->scaledX(10));
    outer->SetSizer(outerSizer);
    SetIcon(m_guiHelper->appIcon());
}

ZRef<ZString> TLConnectionDialog::ownSessionID() const {
    ZRef<ZSystemSessionsManager> manager = ZSystemSessionsManager::sharedManager();
    ZRef<ZSystemSession> session = manager ? manager->currentSession() : nullptr;
    return session ? session->sessionID() : nullptr;
}

void TLConnectionDialog::openChatForUser(const ZString* userID) {
    ZRef<ZApp> app = ZApp::sharedApp();
    if (MTLChatOpener* opener = ZConformsTo<MTLChatOpener>(app.get()))
        opener->openChatForUser(userID);
}

void TLConnectionDialog::setActive(bool isActive) {
    if (isActive == m_isActive)
        return;
    ZLog(kLogTag, nullptr, kZLogDebug, "set active to [%d].", isActive ? 1 : 0);
    m_isActive = isActive;
    if (isActive) {
        update();
    } else {
        hideWindow();
        stopTimer();
    }
}

void TLConnectionDialog::update() {
    ZLog(kLogTag, nullptr, kZLogDebug, "updating ui.");
    Freeze();
    m_wasIconized = IsIconized();
    const ZRef<ZString> ownSession = ownSessionID();
    const std::u16string ownSessionText = toU16(ownSession.get());
    ZRef<ZArray> clients = m_agent ? m_agent->remoteClients() : nullptr;
    std::unordered_map<std::u16string, bool> seen;
    const ZRef<ZString> sessionIDKey = key("sessionID");
    const ZRef<ZString> systemSessionKey = key("systemSessionID");
    const ZRef<ZString> serviceTypeKey = key("serviceType");
    const ZRef<ZString> actionsKey = key("availableActions");
    const uint64_t count = clients ? clients->count() : 0;
    // One reading of the clock for every row: rows made one after another
    // would otherwise show times a second apart.
    const int64_t now = ZMonotonicMicroseconds();
    for (uint64_t i = 0; i < count; ++i) {
        ZDictionary* record = ZConformsTo<ZDictionary>(clients->objectAtIndexUnretained(i));
        if (!record)
            continue;  // only dictionaries are client records
        ZRef<ZString> sessionID = record->stringForKey(sessionIDKey.get());
        if (!sessionID || !record->arrayForKey(actionsKey.get()))
            continue;  // a record without its identity or its actions cannot be shown
        if (record->objectForKey(systemSessionKey.get())) {
            ZRef<ZString> system = record->stringForKey(systemSessionKey.get());
            if (!ownSession || !system || toU16(system.get()) != ownSessionText)
                continue;
        }
        if (ZRef<ZString> type = record->stringForKey(serviceTypeKey.get()); type && toU16(type.get()) == u"rdp")
            continue;
        const std::u16string id = toU16(sessionID.get());
        if (seen.count(id))
            continue;  // one row per session
        seen[id] = true;
        if (auto found = m_rows.find(id); found != m_rows.end())
            updateClientRow(found->second, record, now);
        else
            addClientRow(id, record, now);
    }
    std::vector<std::u16string> gone;
    for (const auto& [id, row] : m_rows) {
        if (!seen.count(id))
            gone.push_back(id);
    }
    for (const std::u16string& id : gone)
        removeClientRow(id);
    const std::vector<wxPanel*> panels = rowPanels();
    for (auto& [id, row] : m_rows)
        row.separator->Show(panels.empty() || row.rowPanel != panels.back());
    fitListPanel();
    if (!m_wasIconized)
        fitHeightToRows();
    if (m_isActive && !m_rows.empty()) {
        startTimer();
        showInCorner();
    } else {
        stopTimer();
        hideWindow();
    }
    Thaw();
}

void TLConnectionDialog::addClientRow(const std::u16string& sessionID, ZDictionary* record, int64_t now) {
    TLGUIHelper& gui = *m_guiHelper;
    const std::u16string name =
        TLRequestText::plainText(record->stringForKey(key("name").get()).get(), TLRequestText::kMaxNameLength);
    const std::u16string machine =
        TLRequestText::plainText(record->stringForKey(key("machineuid").get()).get(), TLRequestText::kMaxNameLength);
    Row row;
    row.name = name.empty() ? localized("Unnamed user", kCommentLabel) : name;
    row.userID = record->stringForKey(key("userID").get());
    row.connectMicros = saturatingMultiply(record->integerForKey(key("connectTS").get()), kMicrosPerSecond);
    row.previousMicros = saturatingMultiply(record->integerForKey(key("oldSessionsDuration").get()), kMicrosPerSecond);

    row.rowPanel = new wxPanel(m_listPanel, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
    auto* rowSizer = new wxBoxSizer(wxVERTICAL);
    row.rowPanel->SetSizer(rowSizer);
    auto* avatar = new wxStaticBitmap(row.rowPanel, wxID_ANY, gui.bitmap("NOTIFIER_ICON_USER"), wxDefaultPosition,
                                      wxDefaultSize, 0, "staticBitmap");
    wxStaticText* machineLabel = gui.createDarkLabel(row.rowPanel, labelText(machine));
    const int machineWidth = machineLabel->GetTextExtent(toWx(machine)).GetWidth();
    if (m_cachedClientWidth == 0)
        m_cachedClientWidth = GetClientSize().GetWidth();
    const int nameWidth = std::max(0, m_cachedClientWidth - gui.scaledX(20) - gui.scaledY(10) - gui.scaledX(10) -
                                          machineWidth - avatar->GetSize().GetWidth());
    wxStaticText* nameLabel = gui.createDarkLabel(row.rowPanel, labelText(row.name), nameWidth, wxST_ELLIPSIZE_END);
    wxStaticText* typeLabel = gui.createLabel(row.rowPanel, serviceTypeText(record->stringForKey(key("serviceType").get()).get()));
    typeLabel->SetForegroundColour(kGreyColour);
    const int64_t elapsed = elapsedMicros(row, now);
    row.shownSeconds = shownSeconds(elapsed);
    row.timeLabel = gui.createLabel(row.rowPanel, formatElapsed(elapsed));
    row.timeLabel->SetForegroundColour(kGreyColour);

    auto* infoLine = new wxBoxSizer(wxHORIZONTAL);
    infoLine->Add(typeLabel, 0, wxALIGN_CENTER_VERTICAL);
    infoLine->Add(row.timeLabel, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, gui.scaledX(5));
    infoLine->AddStretchSpacer(1);
    row.actionsSizer = new wxBoxSizer(wxHORIZONTAL);
    infoLine->Add(row.actionsSizer, 0, wxEXPAND);
    createActionImages(row, record->arrayForKey(key("availableActions").get()).get());
    infoLine->Layout();

    row.separator = new wxPanel(row.rowPanel, wxID_ANY, wxDefaultPosition, wxSize(-1, 1), wxTAB_TRAVERSAL | wxBORDER_NONE, "panel");
    row.separator->SetBackgroundColour(kGreyColour);
    auto* nameLine = new wxBoxSizer(wxHORIZONTAL);
    nameLine->Add(nameLabel, 0, wxALIGN_CENTER_VERTICAL);
    nameLine->AddStretchSpacer(1);
    nameLine->Add(machineLabel, 0, wxALIGN_CENTER_VERTICAL);
    auto* textColumn = new wxBoxSizer(wxVERTICAL);
    textColumn->Add(nameLine, 1, wxEXPAND);
    textColumn->Add(infoLine, 1, wxEXPAND | wxTOP, gui.scaledY(2));
    auto* body = new wxBoxSizer(wxHORIZONTAL);
    body->Add(avatar, 0, wxALIGN_CENTER_VERTICAL | wxTOP, gui.scaledY(1));
    body->Add(textColumn, 1, wxLEFT, gui.scaledX(10));
    rowSizer->AddSpacer(gui.scaledY(5));
    rowSizer->Add(body, 1, wxEXPAND);
    rowSizer->Add(row.separator, 0, wxEXPAND | wxTOP, gui.scaledY(5));
    row.rowPanel->Layout();
    row.rowPanel->Fit();
    m_listPanel->GetSizer()->Add(row.rowPanel, 0, wxEXPAND | wxRIGHT, gui.scaledY(10));
    m_rows.emplace(sessionID, std::move(row));
}

void TLConnectionDialog::updateClientRow(Row& row, ZDictionary* record, int64_t now) {
    setTimeLabel(row, elapsedMicros(row, now));
    ZRef<ZArray> actions = record->arrayForKey(key("availableActions").get());
    if (row.actions && actions && !row.actions->isEqual(actions.get())) {
        for (auto& [image, name] : row.actionImages) {
            row.actionsSizer->Detach(image);
            discardWindow(image);
        }
        row.actionImages.clear();
        createActionImages(row, actions.get());
        row.actionsSizer->Layout();
    }
    row.separator->Show();
    row.rowPanel->Layout();
}

void TLConnectionDialog::removeClientRow(const std::u16string& sessionID) {
    auto found = m_rows.find(sessionID);
    if (found == m_rows.end()) {
        ZLog(kLogTag, nullptr, kZLogDebug, "no view for client [%s].", toWx(sessionID).utf8_str().data());
        return;
    }
    wxPanel* panel = found->second.rowPanel;
    m_rows.erase(found);
    m_listPanel->GetSizer()->Detach(panel);
    discardWindow(panel);
    // The update lays the list out once after all its changes.
}

void TLConnectionDialog::fitListPanel() {
    m_listPanel->Layout();
    m_listPanel->FitInside();
    m_listPanel->SetScrollRate(0, 5);
}

void TLConnectionDialog::createActionImages(Row& row, ZArray* actions) {
    row.actions = ZRef<ZArray>(actions);
    const uint64_t count = actions ? actions->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        const std::u16string name = toU16(ZConformsTo<ZString>(actions->objectAtIndexUnretained(i)));
        TLActionBitmap* image = createActionImage(name, row.rowPanel);
        if (!image)
            continue;
        row.actionsSizer->Add(image, 0, wxALIGN_CENTER_VERTICAL | (i > 0 ? wxLEFT : 0), i > 0 ? m_guiHelper->scaledX(5) : 0);
        row.actionImages.emplace_back(image, name);
    }
}

TLActionBitmap* TLConnectionDialog::createActionImage(const std::u16string& name, wxWindow* parent) {
    const ActionLook* look = findActionLook(name);
    if (!look)
        return nullptr;  // an action without images
    auto* image = new TLActionBitmap(parent);
    ++m_imagesBuilt;
    const std::string base = look->base;
    for (int state = 0; state < 3; ++state) {
        wxBitmap bitmap = m_guiHelper->bitmap((base + kNormalSuffixes[state]).c_str());
        if (!bitmap.IsOk()) {
            image->Destroy();
            return nullptr;
        }
        image->setNormalImage(state, bitmap);
    }
    image->setToggleable(look->isToggleable);
    if (look->isToggleable) {
        for (int state = 0; state < 3; ++state) {
            wxBitmap bitmap = m_guiHelper->bitmap((base + kToggledSuffixes[state]).c_str());
            if (!bitmap.IsOk()) {
                image->Destroy();
                return nullptr;
            }
            image->setToggledImage(state, bitmap);
        }
        image->setToggled(look->startsToggled);
    }
    image->SetToolTip(ZLocalizedWxString(look->tooltip, kCommentTooltip));
    image->setHandler([this](TLActionBitmap* clicked) { performAction(clicked); });
    return image;
}

void TLConnectionDialog::discardWindow(wxWindow* window) {
    if (m_clickDepth == 0) {
        window->Destroy();
        return;
    }
    window->Hide();
    m_discardedWindows.push_back(window);
}

void TLConnectionDialog::deleteDiscardedWindows() {
    if (m_clickDepth != 0)
        return;
    std::vector<wxWindow*> windows;
    windows.swap(m_discardedWindows);
    for (wxWindow* window : windows)
        window->Destroy();
}

void TLConnectionDialog::performAction(TLActionBitmap* image) {
    std::u16string sessionID;
    std::u16string action;
    for (const auto& [id, row] : m_rows) {
        for (const auto& [candidate, name] : row.actionImages) {
            if (candidate == image) {
                sessionID = id;
                action = name;
            }
        }
    }
    if (action.empty())
        return;
    // The image stays alive while its click runs, whatever an update removes.
    ++m_clickDepth;
    wxWeakRef<TLConnectionDialog> self(this);
    bool isConfirmed = true;
    if (action == u"disconnect") {
        // The question is label text: the name's "&" is doubled to show as itself.
        const std::u16string question = TLRequestText::fill(
            localized("This will disconnect %s. Continue?", "[wx] Connection Dialog - alert message; email or 'Unnamed user'"),
            std::u16string(toU16(ZStringFromWxString(wxControl::EscapeMnemonics(toWx(m_rows.at(sessionID).name))).get())));
        isConfirmed = askYesNo(*m_guiHelper, *m_windowDisabler, this, question);
        if (!self)
            return;  // the window went while the question was open
    }
    // The question runs a nested event loop: the row is found again by its
    // session, and an action of a client that left is dropped.
    auto found = m_rows.find(sessionID);
    if (isConfirmed && !m_isDestroyPending && found != m_rows.end()) {
        ZLog(kLogTag, nullptr, kZLogDebug, "performing action [%s] for client [%s].", toWx(action).utf8_str().data(),
             toWx(sessionID).utf8_str().data());
        if (action == u"chat") {
            if (found->second.userID)
                openChatForUser(found->second.userID.get());
        } else if (m_agent) {
            ZRef<ZString> session = toZString(sessionID);
            ZRef<ZString> name = toZString(action);
            m_agent->sessionAction(session.get(), name.get(), nullptr);
        }
    }
    --m_clickDepth;
    if (m_clickDepth == 0 && m_isDestroyPending)
        CallAfter([this] { Destroy(); });  // after the image's own click handling
    else if (m_clickDepth == 0 && !m_discardedWindows.empty())
        CallAfter([this] { deleteDiscardedWindows(); });  // likewise
}

int64_t TLConnectionDialog::elapsedMicros(const Row& row, int64_t now) const {
    return saturatingAdd(saturatingAdd(row.previousMicros, now), row.connectMicros == std::numeric_limits<int64_t>::min()
                                                                     ? std::numeric_limits<int64_t>::max()
                                                                     : -row.connectMicros);
}

int64_t TLConnectionDialog::shownSeconds(int64_t micros) {
    return std::clamp<int64_t>(micros / kMicrosPerSecond, 0, std::numeric_limits<int32_t>::max());
}

wxString TLConnectionDialog::formatElapsed(int64_t micros) {
    const int32_t total = static_cast<int32_t>(shownSeconds(micros));
    return wxString::Format("%d:%02d:%02d", total / 3600, (total / 60) % 60, total % 60);
}

void TLConnectionDialog::refreshElapsedTimes() {
    const int64_t now = ZMonotonicMicroseconds();
    for (auto& [id, row] : m_rows)
        setTimeLabel(row, elapsedMicros(row, now));
}

void TLConnectionDialog::setTimeLabel(Row& row, int64_t micros) {
    // Within the same second the text stays: nothing is made or laid out.
    const int64_t seconds = shownSeconds(micros);
    if (seconds == row.shownSeconds)
        return;
    row.shownSeconds = seconds;
    row.timeLabel->SetLabel(formatElapsed(micros));
    row.timeLabel->GetParent()->Layout();
}

std::vector<wxPanel*> TLConnectionDialog::rowPanels() const {
    std::vector<wxPanel*> panels;
    for (wxSizerItem* item : m_listPanel->GetSizer()->GetChildren()) {
        if (auto* panel = wxDynamicCast(item->GetWindow(), wxPanel))
            panels.push_back(panel);
    }
    return panels;
}

wxPanel* TLConnectionDialog::rowPanel(const std::u16string& sessionID) const {
    auto found = m_rows.find(sessionID);
    return found == m_rows.end() ? nullptr : found->second.rowPanel;
}

std::vector<std::pair<TLActionBitmap*, std::u16string>> TLConnectionDialog::actionImages(const std::u16string& sessionID) const {
    auto found = m_rows.find(sessionID);
    return found == m_rows.end() ? std::vector<std::pair<TLActionBitmap*, std::u16string>>() : found->second.actionImages;
}

ZRef<ZMutableArray> TLConnectionDialog::disconnectableSessions() const {
    ZRef<ZMutableArray> sessions = ZMutableArray::array();
    for (const auto& [id, row] : m_rows) {
        if (arrayHasString(row.actions.get(), "disconnect")) {
            ZRef<ZString> session = toZString(id);
            if (sessions->addObject(session.get()).failed())
                ZLog(kLogTag, nullptr, kZLogWarn, "could not list a session.");
        }
    }
    return sessions;
}

void TLConnectionDialog::disconnectAll() {
    ZLog(kLogTag, nullptr, kZLogDebug, "disconnecting everyone.");
    ZRef<ZMutableArray> sessions = disconnectableSessions();
    ZRef<ZString> action = ZString::constant("disconnect");
    for (uint64_t i = 0; m_agent && i < sessions->count(); ++i)
        m_agent->sessionAction(sessions->objectAtIndexUnretained(i), action.get(), nullptr);
}

void TLConnectionDialog::fitHeightToRows() {
    const std::vector<wxPanel*> panels = rowPanels();
    if (panels.empty())
        return;
    int height = 0;
    for (size_t i = 0; i < panels.size() && i < 3; ++i)
        height += panels[i]->GetSize().GetHeight();
    const wxSize fitted(GetClientSize().GetWidth(), height + m_guiHelper->scaledY(5) + 1);
    // A frame without a resize border is sized by the client size wxGTK
    // last noted, which it forgets while the frame is hidden (the window
    // manager takes the decoration away): asking for the size the frame
    // has already would hand on that forgotten width of 0, and the frame
    // would come back one pixel wide. Only a new size is asked for.
    if (GetClientSize() != fitted)
        SetClientSize(fitted);
}

wxRect TLConnectionDialog::displayClientArea(const wxWindow* window) {
    const unsigned count = wxDisplay::GetCount();
    ZLog(kLogTag, nullptr, kZLogDebug, "display count [%u].", count);
    if (count == 0)
        return wxRect(0, 0, 0, 0);
    int index = wxDisplay::GetFromWindow(window);
    ZLog(kLogTag, nullptr, kZLogDebug, "wnd is on display [%d].", index);
    if (index == wxNOT_FOUND)
        index = 0;
    ZLog(kLogTag, nullptr, kZLogDebug, "using display [%d].", index);
    return wxDisplay(static_cast<unsigned>(index)).GetClientArea();
}

void TLConnectionDialog::showInCorner() {
    const wxRect area = displayClientArea(this);
    const wxSize size = GetSize();
    Move(area.x + area.width - 1 - size.GetWidth(), area.y + area.height - 1 - size.GetHeight());
    Show(true);
    if (IsIconized())
        Iconize(false);
}

void TLConnectionDialog::hideWindow() {
    // A minimized window is hidden as it is and restored when it is shown
    // again: restoring first would have the window manager map it again
    // after the hide.
    Show(false);
}

bool TLConnectionDialog::keepOnDisplay() {
    const wxRect area = displayClientArea(this);
    const wxPoint position = GetPosition();
    const wxSize size = GetSize();
    int x = position.x;
    int y = position.y;
    if (x + size.GetWidth() - 1 > area.x + area.width - 1)
        x = area.x + area.width - 1 - size.GetWidth();
    else if (x < area.x)
        x = area.x;
    if (y + size.GetHeight() - 1 > area.y + area.height - 1)
        y = area.y + area.height - 1 - size.GetHeight();
    else if (y < area.y)
        y = area.y;
    if (x == position.x && y == position.y)
        return false;
    Move(x, y);
    return true;
}

void TLConnectionDialog::startTimer() {
    if (!m_refreshTimer.IsRunning())
        m_refreshTimer.Start(1000);
}

void TLConnectionDialog::stopTimer() { m_refreshTimer.Stop(); }

void TLConnectionDialog::onClose(wxCloseEvent& event) {
    ZLog(kLogTag, nullptr, kZLogDebug, "close event: can veto [%d].", event.CanVeto() ? 1 : 0);
    if (!event.CanVeto()) {
        // A click handler still runs under a question: the window goes once
        // it has returned.
        if (m_clickDepth > 0) {
            m_isDestroyPending = true;
            Hide();
            return;
        }
        Destroy();
        return;
    }
    event.Veto();
    if (m_rows.empty()) {
        hideWindow();
        return;
    }
    ZRef<ZMutableArray> sessions = disconnectableSessions();
    if (sessions->count() == 0) {
        Iconize(true);
        return;
    }
    wxWeakRef<TLConnectionDialog> self(this);
    const bool isYes = askYesNo(*m_guiHelper, *m_windowDisabler, this,
                                localized("This will disconnect all remote users currently connected to this session. Continue?",
                                          "[wx] Connection Dialog - message box text"));
    if (self && isYes)
        disconnectAll();
}

void TLConnectionDialog::onSize(wxSizeEvent& event) {
    m_cachedClientWidth = GetClientSize().GetWidth();
    event.Skip();
}

void TLConnectionDialog::onIconize(wxIconizeEvent& event) {
    if (!event.IsIconized() && m_wasIconized) {
        m_wasIconized = false;
        fitHeightToRows();
        (void)keepOnDisplay();  // whether it moved does not matter here
    }
    event.Skip();
}

void TLConnectionDialog::onMove(wxMoveEvent& event) {
    // A move ends when the frame has stayed still for the quiet spell.
    m_moveTimer.StartOnce(kMoveQuietMilliseconds);
    event.Skip();
}
