#include "Agent/Settings/Wx/TLPaneUsers.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "Agent/App/Wx/TLButton.h"
#include "Agent/App/Wx/TLGUIHelper.h"
#include "Shared/RPC/MTLAgent.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Agent/Settings/Wx/TLStringRequester.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundationGUI/ZWxString.h"

namespace {

constexpr const char* kButtonComment = "[wx] Agent - button name";
constexpr const char* kTextComment = "[wx] Agent - trusted users";

wxString localized(const char* text) { return ZLocalizedWxString(text, kTextComment); }

// The translated message with the first "%s" replaced by the text (no
// format string is built from either).
ZRef<ZString> messageWith(const char* format, const ZString* text) {
    wxString message = localized(format);
    message.Replace("%s", text ? ZWxStringFromString(text) : wxString(), /*replaceAll=*/false);
    return ZStringFromWxString(message);
}

}  // namespace

TLPaneUsers::TLPaneUsers(MTLAgent* agent, wxWindow* parent)
    : TLPane(agent, parent, ZLocalizedWxString("Trusted Users", "[wx] Agent - window title"), kLogTag,
             ShowLog::kPlain) {
    SetSize(wxSize(scaledX(600), scaledY(250)));
    TLGUIHelper* gui = helper();
    auto* panel = new wxPanel(this);
    panel->SetBackgroundColour(wxColour(kPanelColour));
    auto button = [&](const wxString& text, int id, bool isSquare) -> wxButton* {
        if (gui)
            return gui->createButton(panel, text, isSquare, id, false, wxDefaultSize);
        return new wxButton(panel, id, text);
    };

    auto* column = new wxBoxSizer(wxVERTICAL);
    const wxString intro = localized(
        "Add your Telvane Cloud account to this list to see this PC in Telvane and Telvane Atrium and access it "
        "without an Access Code:");
    wxArrayString lines;
    if (gui)
        lines = gui->wrapTextForLabel(intro, scaledX(600) - scaledX(20), panel, TLGUIHelper::kLabel, false);
    else
        lines.Add(intro);
    for (const wxString& line : lines)
        column->Add(gui ? gui->createLabel(panel, line) : new wxStaticText(panel, wxID_ANY, line), 0);
    column->AddSpacer(scaledY(5));
    column->AddSpacer(scaledY(3));
    m_list = new wxListBox(panel, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, wxLB_SINGLE);
    if (gui)
        m_list->SetFont(gui->defaultFont());
    column->Add(m_list, 1, wxEXPAND);

    m_add = button("+", kAddId, true);
    m_add->SetToolTip(localized("Add user"));
    m_remove = button("-", kRemoveId, true);
    m_remove->SetToolTip(localized("Remove user"));
    wxButton* createAccount = button(localized("Create Account"), kCreateAccountId, false);
    wxButton* close = button(ZLocalizedWxString("Close", kButtonComment), kResultCancel, false);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(m_add, 0);
    buttons->Add(m_remove, 0, wxLEFT, scaledX(8));
    buttons->Add(createAccount, 0, wxLEFT, scaledX(20));
    buttons->AddStretchSpacer();
    buttons->Add(close, 0);
    column->Add(buttons, 0, wxEXPAND | wxTOP, scaledY(8));
    placeContent(panel, column);

    m_list->Disable();
    m_add->Disable();
    m_remove->Disable();
    m_list->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) {
        m_remove->Enable(isConnected() && m_list->GetSelection() != wxNOT_FOUND);
    });
    m_add->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { addUser(); });
    m_remove->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { removeUser(); });
    createAccount->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (helper() && helper()->openHelpPage("/register", kAtriumSubdomain).failed())
            ZLog(kLogTag, nullptr, kZLogDebug, "register page not opened.");
    });

    updateControls();
    reloadList();
    startFollowing();
    followServices([this] { onServicesChanged(); });
    if (gui) {
        // The requester follows the application icon like the pane.
        gui->addIconObserver(this, [this] {
            if (m_requester && helper())
                m_requester->SetIcon(helper()->appIcon());
        });
    }
}

TLPaneUsers::~TLPaneUsers() {
    if (helper())
        helper()->removeIconObservers(this);
}

bool TLPaneUsers::isConnected() const {
    return agent() && agent()->connectionState() == MTLAgent::kStateConnected;
}

void TLPaneUsers::reloadList() {
    m_list->Clear();
    m_rowEntries.clear();
    ZRef<TLAgentSettings> settings = agent() ? agent()->agentSettings() : nullptr;
    ZRef<ZArray> acl = settings ? settings->acl() : nullptr;
    for (uint64_t i = 0; acl && i < acl->count(); ++i) {
        auto* address = ZConformsTo<ZString>(acl->objectAtIndexUnretained(i));
        if (!address) {
            ZLog(kLogTag, nullptr, kZLogInfo, "trusted entry %llu is no text, not listed.", static_cast<unsigned long long>(i));
            continue;
        }
        m_list->Append(ZWxStringFromString(address));
        m_rowEntries.push_back(i);
    }
    m_remove->Disable();
}

void TLPaneUsers::updateControls() {
    const bool isEnabled = isConnected();
    m_list->Enable(isEnabled);
    m_add->Enable(isEnabled);
    m_remove->Enable(isEnabled && m_list->GetSelection() != wxNOT_FOUND);
}

void TLPaneUsers::addUser() {
    if (m_isBusy)
        return;
    auto* requester = new TLStringRequester(this, wxID_ANY, localized("Add User"));
    requester->setPrompt(localized("Enter your Telvane Cloud account email:"), localized("E-mail"));
    m_requester = requester;
    m_isBusy = true;
    if (requester->ShowModal() == TLStringRequester::kAddId && agent()) {
        ZRef<ZString> address = requester->value();
        ZRef<ZArray> current = agent()->agentSettings()->acl();
        ZRef<ZMutableArray> acl = current ? ZMutableArray::arrayWithArray(current.get()) : ZMutableArray::array();
        if (address && acl && acl->addObject(address.get()).ok()) {
            m_pendingAddress = address->lowercaseString();
            m_isPending = true;
            ZRef<TLAgentSettings> settings = agent()->agentSettings();
            settings->setACL(acl.get());
            agent()->sendSettings(settings.get());
        }
    }
    m_requester = nullptr;  // it destroys itself once hidden
    m_isBusy = false;
    updateControls();
    reloadList();
}

void TLPaneUsers::removeUser() {
    const int row = m_list->GetSelection();
    if (row == wxNOT_FOUND || m_isBusy || !agent() || static_cast<size_t>(row) >= m_rowEntries.size())
        return;
    const uint64_t entry = m_rowEntries[static_cast<size_t>(row)];
    ZRef<TLAgentSettings> settings = agent()->agentSettings();
    ZRef<ZArray> current = settings->acl();
    ZRef<ZMutableArray> acl = current ? ZMutableArray::arrayWithArray(current.get()) : nullptr;
    auto* address = acl && entry < acl->count() ? ZConformsTo<ZString>(acl->objectAtIndexUnretained(entry)) : nullptr;
    if (!address) {
        ZLog(kLogTag, nullptr, kZLogInfo, "selected entry is gone, nothing removed.");
        reloadList();
        return;
    }
    m_isBusy = true;
    const bool isConfirmed =
        helper() && helper()->confirm(messageWith("Do you really want to remove user %s from access list?", address).get(),
                                      ZStringFromWxString(localized("Remove user")).get(),
                                      ZStringFromWxString(ZLocalizedWxString("Yes", kButtonComment)).get(),
                                      ZStringFromWxString(ZLocalizedWxString("No", kButtonComment)).get(),
                                      /*isWarning=*/true, this);
    if (isConfirmed && acl->removeObjectAtIndex(entry).ok()) {
        settings->setACL(acl.get());
        agent()->sendSettings(settings.get());
    }
    m_isBusy = false;
    reloadList();
    updateControls();
}

void TLPaneUsers::refill() {
    const bool isConnectedNow = isConnected();
    if (m_requester)
        m_requester->setEnabled(isConnectedNow);
    if (m_isBusy)
        return;
    updateControls();
    reloadList();
    if (!isConnectedNow || !m_isPending)
        return;
    m_isPending = false;
    ZRef<ZString> pending = std::move(m_pendingAddress);
    ZRef<TLAgentSettings> settings = agent() ? agent()->agentSettings() : nullptr;
    ZRef<ZArray> acl = settings ? settings->acl() : nullptr;
    for (uint64_t i = 0; acl && pending && i < acl->count(); ++i) {
        if (auto* address = ZConformsTo<ZString>(acl->objectAtIndexUnretained(i)); address && address->isEqual(pending.get()))
            return;
    }
    ZLog(kLogTag, nullptr, kZLogInfo, "the service did not keep the added address.");
    if (helper())
        helper()->showErrorMessage(messageWith("Failed to add %s to access list.", pending.get()).get(), nullptr);
}

void TLPaneUsers::onServicesChanged() {
    if (!m_isBusy)
        reloadList();
}
