#include "Agent/Settings/Wx/TLPaneDirect.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "Agent/App/Wx/TLButton.h"
#include "Agent/App/Wx/TLGUIHelper.h"
#include "Shared/RPC/MTLAgent.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Agent/Settings/Wx/TLStringRequester.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundationGUI/ZWxString.h"

namespace {

constexpr const char* kButtonComment = "[wx] Agent - button name";
constexpr const char* kTextComment = "[wx] Agent - direct connections";
// A typed text quoted in a message is cut to this many characters.
constexpr size_t kQuotedLength = 100;

ZRef<ZString> key(const char* literal) { return ZString::constant(literal); }

wxString localized(const char* text) { return ZLocalizedWxString(text, kTextComment); }

// The translated message with the first "%s" replaced by the text (no
// format string is built from either).
wxString messageWith(const char* format, const wxString& text) {
    wxString message = localized(format);
    message.Replace("%s", text, /*replaceAll=*/false);
    return message;
}

void showError(const wxString& message) {
    if (ZRef<TLGUIHelper> helper = TLGUIHelper::sharedHelper())
        helper->showErrorMessage(ZStringFromWxString(message).get(), nullptr);
}

const char* listKey(int mode) {
    return mode == TLPaneDirect::kAllowOnlyListed ? kTLAgentSettingDirectAllowList : kTLAgentSettingDirectDenyList;
}

}  // namespace

TLPaneDirect::TLPaneDirect(MTLAgent* agent, wxWindow* parent)
    : TLPane(agent, parent, ZLocalizedWxString("Direct Connections", "[wx] Agent - window title"), kLogTag) {
    m_paneWidth = scaledX(500);
    auto* panel = new wxPanel(this);
    panel->SetBackgroundColour(wxColour(kPanelColour));
    TLGUIHelper* gui = helper();
    auto checkBox = [&](const char* text) {
        const wxString label = localized(text);
        return gui ? gui->createCheckBox(panel, label) : new wxCheckBox(panel, wxID_ANY, label);
    };
    auto label = [&](const char* text) {
        const wxString value = localized(text);
        return gui ? gui->createLabel(panel, value) : new wxStaticText(panel, wxID_ANY, value);
    };
    auto button = [&](const wxString& text, int id, bool isSquare) -> wxButton* {
        if (gui)
            return gui->createButton(panel, text, isSquare, id, false, wxDefaultSize);
        return new wxButton(panel, id, text);
    };
    auto separator = [&]() -> wxWindow* {
        if (gui)
            return gui->createSeparator(panel, /*isVertical=*/false);
        auto* line = new wxPanel(panel, wxID_ANY, wxDefaultPosition, wxSize(-1, 1));
        line->SetBackgroundColour(wxColour("#e5e5e5"));
        return line;
    };

    m_allowTarn = checkBox("Allow Tarn");
    m_allowFileTransfer = checkBox("Allow File Transfer");
    m_discovery = checkBox("Enable Automatic Discovery");

    wxArrayString protocols;
    protocols.Add(localized("TCP and UDP"));
    protocols.Add(localized("TCP"));
    protocols.Add(localized("UDP"));
    m_protocol = new wxChoice(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, protocols);
    m_port = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                            wxTextValidator(wxFILTER_DIGITS), "text");
    m_port->SetMaxLength(5);
    m_port->SetHint(localized("required"));
    auto* listener = new wxBoxSizer(wxHORIZONTAL);
    listener->Add(label("Listen for"), 0, wxALIGN_CENTER_VERTICAL);
    listener->Add(m_protocol, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, scaledX(4));
    listener->Add(label("connections on port:"), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, scaledX(4));
    listener->Add(m_port, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, scaledX(4));
    listener->AddStretchSpacer();

    wxArrayString modes;
    modes.Add(localized("Do not allow connections from these IPs:"));
    modes.Add(localized("Only allow connections from these IPs:"));
    m_mode = new wxChoice(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, modes);
    m_list = new wxListBox(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE);
    if (gui)
        m_list->SetFont(gui->defaultFont());
    m_list->SetMinSize(wxSize(-1, scaledY(100)));

    m_add = button("+", kAddId, true);
    m_add->SetToolTip(localized("Add address"));
    m_remove = button("-", kRemoveId, true);
    m_remove->SetToolTip(localized("Remove address"));
    m_ok = button(ZLocalizedWxString("OK", kButtonComment), kResultOK, false);
    wxButton* cancel = button(ZLocalizedWxString("Cancel", kButtonComment), kResultCancel, false);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(m_add, 0);
    buttons->Add(m_remove, 0, wxLEFT, scaledX(8));
    buttons->AddStretchSpacer();
    buttons->Add(m_ok, 0);
    buttons->Add(cancel, 0, wxLEFT, 8);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(m_allowTarn, 0);
    column->Add(m_allowFileTransfer, 0, wxTOP, scaledY(8));
    column->Add(m_discovery, 0, wxTOP, scaledY(8));
    column->Add(separator(), 0, wxEXPAND | wxTOP, scaledY(8));
    column->Add(listener, 0, wxEXPAND | wxTOP, scaledY(8));
    column->Add(separator(), 0, wxEXPAND | wxTOP, scaledY(8));
    column->Add(m_mode, 0, wxTOP, scaledY(8));
    column->Add(m_list, 1, wxEXPAND | wxTOP, scaledY(4));
    column->Add(buttons, 0, wxEXPAND | wxTOP, scaledY(8));
    placeContent(panel, column);

    m_allowTarn->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { onOptionToggled(); });
    m_allowFileTransfer->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { onOptionToggled(); });
    m_list->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) {
        m_remove->Enable(m_add->IsEnabled() && m_list->GetSelection() != wxNOT_FOUND);
    });
    m_add->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { addAddress(); });
    m_remove->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { removeAddress(); });
    m_ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { onOK(); });

    startFollowing();
    followServices([this] { onServicesChanged(); });
    if (gui) {
        // The requester follows the application icon like the pane.
        gui->addIconObserver(this, [this] {
            if (m_requester && helper())
                m_requester->SetIcon(helper()->appIcon());
        });
    }
    loadOptions();
    loadListener();
    loadAddressList();
    updateControls(agentState());

    SetMinSize(wxSize(m_paneWidth, -1));
    SetMaxSize(wxSize(m_paneWidth, -1));
    Layout();
    Fit();
}

TLPaneDirect::~TLPaneDirect() {
    if (helper())
        helper()->removeIconObservers(this);
}

int64_t TLPaneDirect::portOfText(const wxString& text) {
    int64_t value = 0;
    for (wxUniChar ch : text) {
        const wxUint32 unit = ch.GetValue();
        if (unit < '0' || unit > '9')
            break;
        value = value * 10 + static_cast<int64_t>(unit - '0');
        if (value > 99999)
            return 100000;  // out of range whatever follows
    }
    return value;
}

bool TLPaneDirect::validateAddress(ZObject*, ZString* text) {
    if (text && ZSocketAddress::addressWithString(text))
        return true;
    wxString quoted = text ? ZWxStringFromString(text) : wxString();
    if (quoted.length() > kQuotedLength)
        quoted = quoted.Left(kQuotedLength) + wxString::FromUTF8("\u2026");
    showError(messageWith("Failed to parse \"%s\" as IPv4 or IPv6 address.", quoted));
    return false;
}

ZRef<ZString> TLPaneDirect::listedAddress(const ZString* typed) {
    if (!typed)
        return nullptr;
    ZRef<ZString> lower = typed->lowercaseString();
    return lower ? lower->stringByTrimmingWhitespace() : nullptr;
}

void TLPaneDirect::loadOptions() {
    ZRef<TLAgentSettings> settings = agent() ? agent()->agentSettings() : nullptr;
    m_allowTarn->SetValue(settings && settings->boolSetting(kTLAgentSettingAllowDirectRC));
    m_allowFileTransfer->SetValue(settings && settings->boolSetting(kTLAgentSettingAllowDirectFT));
    m_discovery->SetValue(settings && settings->boolSetting(kTLAgentSettingDirectPublishBonjour));
}

void TLPaneDirect::loadListener() {
    ZRef<TLAgentSettings> settings = agent() ? agent()->agentSettings() : nullptr;
    const bool isTCP = settings && settings->allowDirectTCP();
    const bool isUDP = settings && settings->allowDirectUDP();
    int protocol = kTCPAndUDP;
    if (isTCP && !isUDP)
        protocol = kTCPOnly;
    else if (isUDP && !isTCP)
        protocol = kUDPOnly;
    m_protocol->SetSelection(protocol);
    int64_t port = settings ? settings->settings()->longLongForKey(key(kTLAgentSettingDirectPort).get()) : 0;
    if (port < 0)
        port = 0;
    m_port->ChangeValue(wxString::Format("%lld", static_cast<long long>(port)));
}

void TLPaneDirect::loadAddressList() {
    m_list->Clear();
    ZRef<TLAgentSettings> settings = agent() ? agent()->agentSettings() : nullptr;
    ZMutableDictionary* values = settings ? settings->settings() : nullptr;
    const bool isAllowList = values && values->arrayForKey(key(kTLAgentSettingDirectAllowList).get());
    const int mode = isAllowList ? kAllowOnlyListed : kDenyListed;
    m_mode->SetSelection(mode);
    ZRef<ZArray> stored = values ? values->arrayForKey(key(listKey(mode)).get()) : nullptr;
    const uint64_t count = stored ? stored->count() : 0;
    for (uint64_t i = 0; i < count; ++i) {
        // Only text can be an address; anything else is left out.
        if (auto* address = ZConformsTo<ZString>(stored->objectAtIndexUnretained(i)))
            m_list->Append(ZWxStringFromString(address));
        else
            ZLog(kLogTag, nullptr, kZLogInfo, "stored address %llu is no text, left out.", static_cast<unsigned long long>(i));
    }
}

int32_t TLPaneDirect::agentState() const { return agent() ? agent()->connectionState() : 0; }

void TLPaneDirect::updateControls(int32_t state) {
    const bool isServiceThere = state != MTLAgent::kStateWaitingForService;
    for (wxWindow* control : {static_cast<wxWindow*>(m_ok), static_cast<wxWindow*>(m_allowTarn),
                              static_cast<wxWindow*>(m_allowFileTransfer), static_cast<wxWindow*>(m_protocol),
                              static_cast<wxWindow*>(m_port)})
        control->Enable(isServiceThere);
    const bool isOn = isServiceThere && (m_allowTarn->GetValue() || m_allowFileTransfer->GetValue());
    m_discovery->Enable(isOn);
    m_mode->Enable(isOn);
    m_list->Enable(isOn);
    m_add->Enable(isOn);
    m_remove->Enable(isOn && m_list->GetSelection() != wxNOT_FOUND);
}

void TLPaneDirect::onOptionToggled() {
    const bool isOn = m_allowTarn->GetValue() || m_allowFileTransfer->GetValue();
    if (!isOn)
        m_discovery->SetValue(false);
    m_discovery->Enable(isOn);
    m_mode->Enable(isOn);
    m_list->Enable(isOn);
    m_add->Enable(isOn);
    m_remove->Enable(isOn && m_list->GetSelection() != wxNOT_FOUND);
}

void TLPaneDirect::refill() {
    // While the requester is open only it follows the state.
    if (m_requester) {
        m_requester->setEnabled(agentState() != MTLAgent::kStateWaitingForService);
        return;
    }
    updateControls(agentState());
}

void TLPaneDirect::onServicesChanged() {
    if (!m_requester)
        updateControls(agentState());
}

bool TLPaneDirect::isRowListed(const wxString& address) const {
    for (unsigned int row = 0; row < m_list->GetCount(); ++row) {
        if (m_list->GetString(row) == address)
            return true;
    }
    return false;
}

void TLPaneDirect::addAddress() {
    if (m_requester)
        return;
    auto* requester = new TLStringRequester(this, wxID_ANY, localized("Add address to list"));
    requester->setPrompt(localized("Enter new IPv4 or IPv6 address:"), localized("Address"));
    requester->setValidator(ZSelector::create(static_cast<ZObject*>(nullptr), &TLPaneDirect::validateAddress));
    m_requester = requester;
    const int code = requester->ShowModal();
    if (code == TLStringRequester::kAddId) {
        ZRef<ZString> address = listedAddress(requester->value().get());
        if (address && address->length() > 0) {
            // Compared with the rows as they stand: an address removed since
            // the pane opened may come back, and one typed twice is listed once.
            const wxString row = ZWxStringFromString(address.get());
            if (isRowListed(row))
                ZLog(kLogTag, nullptr, kZLogDebug, "address listed already, not added.");
            else
                m_list->Append(row);
        }
    }
    m_requester = nullptr;  // it destroys itself once hidden
    updateControls(agentState());
}

void TLPaneDirect::removeAddress() {
    const int row = m_list->GetSelection();
    if (row == wxNOT_FOUND)
        return;
    m_list->Delete(static_cast<unsigned int>(row));
    m_remove->Enable(m_list->GetSelection() != wxNOT_FOUND);
}

void TLPaneDirect::onOK() {
    const int64_t port = portOfText(m_port->GetValue());
    if (port == 0) {
        showError(localized("TCP/UDP port for Direct Connections must be greater than 0."));
        return;
    }
    if (port > kMaxPort) {
        // Listeners take 16-bit ports: a larger number would name another port.
        showError(localized("TCP/UDP port for Direct Connections must not be greater than 65535."));
        return;
    }
    if (MTLAgent* link = agent()) {
        ZRef<TLAgentSettings> settings = link->agentSettings();
        ZMutableDictionary* values = settings->settings();
        const bool isOn = m_allowTarn->GetValue() || m_allowFileTransfer->GetValue();
        bool isTCP = true;
        bool isUDP = true;
        switch (m_protocol->GetSelection()) {
            case kTCPAndUDP:
                break;
            case kTCPOnly:
                isUDP = false;
                break;
            case kUDPOnly:
                isTCP = false;
                break;
            default:
                ZLog(kLogTag, nullptr, kZLogDebug, "unknown tcp/udp type [%d].", m_protocol->GetSelection());
                break;
        }
        ZRef<ZMutableArray> rows = ZMutableArray::array();
        for (unsigned int row = 0; row < m_list->GetCount(); ++row)
            (void)rows->addObject(ZStringFromWxString(m_list->GetString(row)).get());  // only allocation fails
        const int mode = m_mode->GetSelection() == kAllowOnlyListed ? kAllowOnlyListed : kDenyListed;
        const int otherMode = mode == kAllowOnlyListed ? kDenyListed : kAllowOnlyListed;
        // Only allocation fails in these; the service reads a missing key as
        // its default.
        (void)values->setBoolForKey(m_allowTarn->GetValue(), key(kTLAgentSettingAllowDirectRC).get());
        (void)values->setBoolForKey(m_allowFileTransfer->GetValue(), key(kTLAgentSettingAllowDirectFT).get());
        (void)values->setBoolForKey(isOn && m_discovery->GetValue(), key(kTLAgentSettingDirectPublishBonjour).get());
        (void)values->setBoolForKey(isTCP, key(kTLAgentSettingAllowDirectTCP).get());
        (void)values->setBoolForKey(isUDP, key(kTLAgentSettingAllowDirectUDP).get());
        (void)values->setIntegerForKey(port, key(kTLAgentSettingDirectPort).get());
        (void)values->setOrRemoveObjectForKey(rows->count() > 0 ? rows.get() : nullptr, key(listKey(mode)).get());
        values->removeObjectForKey(key(listKey(otherMode)).get());
        link->sendSettings(settings.get());
    }
    endWith(kResultOK);
}
