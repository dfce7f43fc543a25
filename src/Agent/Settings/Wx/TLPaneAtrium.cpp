#include "Agent/Settings/Wx/TLPaneAtrium.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/hyperlink.h>
#include <wx/panel.h>
#include <wx/renderer.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "Shared/App/MTLAgentDefaults.h"
#include "Agent/App/Wx/TLButton.h"
#include "Agent/App/Wx/TLGUIHelper.h"
#include "Shared/RPC/MTLAgent.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Agent/Settings/TLLocationManager.h"
#include "Agent/Settings/Wx/TLPaneLink.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborFoundationGUI/ZWxString.h"

namespace {

struct Permission {
    const char* text;
    const char* key;
    const char* defaultsKey;
};
constexpr Permission kPermissions[] = {
    {"Enable system reports & monitoring", "system_reporting", kTLAgentSystemReporting},
    {"Enable remote actions", "system_actions", kTLAgentSettingSystemActions},
    {"Enable screenshots", "screenshot", kTLAgentSettingScreenshot},
    {"Enable location tracking", "location_reporting", kTLAgentLocationReporting},
};
constexpr int kLocation = 3;
constexpr const char* kButtonComment = "[wx] Agent - button name";

ZRef<ZString> text(const char* utf8) { return ZString::stringWithUTF8String(utf8); }

// The "permissions" dictionary of the settings; none when it is missing or
// not a dictionary.
ZRef<ZDictionary> permissionsOf(const TLAgentSettings* settings) {
    ZRef<ZObject> value = settings->settings()->objectForKey(text(kTLAgentSettingPermissions).get());
    ZDictionary* dictionary = ZConformsTo<ZDictionary>(value.get());
    return ZRef<ZDictionary>(dictionary);
}

}  // namespace

TLPaneAtrium::TLPaneAtrium(MTLAgent* agent, MTLAgentDefaults* defaults, wxWindow* parent)
    : TLPaneAtrium(agent, defaults, parent, TLLocationManager::sharedManager().get()) {}

TLPaneAtrium::TLPaneAtrium(MTLAgent* agent, MTLAgentDefaults* defaults, wxWindow* parent,
                           TLLocationManager* locationManager)
    : TLPane(agent, parent, "Telvane Atrium", kLogTag), m_defaults(defaults), m_locationManager(locationManager) {
    SetSize(wxSize(scaledX(400), scaledY(250)));
    auto* panel = new wxPanel(this);
    panel->SetBackgroundColour(wxColour(kPanelColour));
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->SetMinSize(wxSize(scaledX(400 - 2 * 5), -1));
    for (int i = 0; i < 4; ++i) {
        wxString label = ZLocalizedWxString(kPermissions[i].text, "[wx] Agent - permission");
        label.Replace("&", "&&");  // a plain ampersand, not a mnemonic
        m_boxes[i] = helper() ? helper()->createCheckBox(panel, label) : new wxCheckBox(panel, wxID_ANY, label);
        column->Add(m_boxes[i], 0, wxTOP, i == 0 ? 0 : scaledY(5));
    }
    m_status = helper() ? helper()->createSmallLabel(panel, wxEmptyString) : new wxStaticText(panel, wxID_ANY, "");
    m_status->SetForegroundColour(wxColour(kLevelColours[0]));
    // Indented to line up with the boxes' texts.
    auto* statusRow = new wxBoxSizer(wxHORIZONTAL);
    statusRow->AddSpacer(wxRendererNative::Get().GetCheckBoxSize(panel).GetWidth() + 3);
    statusRow->Add(m_status, 1);
    column->Add(statusRow, 0, wxTOP | wxEXPAND, scaledY(5));

    auto* link = new wxHyperlinkCtrl(panel, wxID_ANY, ZLocalizedWxString("What is Telvane Atrium?", "[wx] Agent"),
                                     wxEmptyString);
    link->Bind(wxEVT_HYPERLINK, [this](wxHyperlinkEvent&) {
        if (helper() && helper()->openHelpPage("/help/cloud/about-atrium", wxEmptyString).failed())
            ZLog(kLogTag, nullptr, kZLogDebug, "help page not opened.");
    });
    wxButton* cancel = nullptr;
    const wxString okText = ZLocalizedWxString("OK", kButtonComment);
    const wxString cancelText = ZLocalizedWxString("Cancel", kButtonComment);
    if (helper()) {
        m_ok = helper()->createButton(panel, okText, false, kResultOK, false, wxDefaultSize);
        cancel = helper()->createButton(panel, cancelText, false, kResultCancel, false, wxDefaultSize);
    } else {
        m_ok = new wxButton(panel, kResultOK, okText);
        cancel = new wxButton(panel, kResultCancel, cancelText);
    }
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(link, 0, wxALIGN_CENTER_VERTICAL);
    buttons->AddStretchSpacer();
    buttons->Add(m_ok, 0);
    buttons->Add(cancel, 0, wxLEFT, 8);
    column->AddStretchSpacer();
    column->Add(buttons, 0, wxEXPAND);

    placeContent(panel, column);

    m_ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { apply(); });
    m_boxes[kLocation]->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { locationBoxChanged(); });
    if (m_locationManager) {
        // Notices come from the agent's and the provider's threads.
        m_locationLink = TLPaneLink::create(this, nullptr, nullptr, [this] { refreshStatus(); });
        m_locationManager->observers.add(
            ZSelector::createWithMethod(m_locationLink.get(), &TLPaneLink::stateChanged));
        m_locationManager->refresh();
    }
    startFollowing();
    load();
    refill();
}

TLPaneAtrium::~TLPaneAtrium() {
    if (m_locationManager) {
        if (m_locationLink) {
            m_locationManager->observers.removeCallbacksForTarget(m_locationLink.get());
            m_locationLink->detach();
        }
        if (m_startedLocation)
            m_locationManager->stop();
    }
}

void TLPaneAtrium::shownChanged(bool isShown) {
    TLPane::shownChanged(isShown);
    // A hidden pane is done: no status reaches it any more.
    if (!isShown && m_locationLink)
        m_locationLink->detach();
}

void TLPaneAtrium::locationBoxChanged() {
    if (m_boxes[kLocation]->GetValue()) {
        if (m_locationManager) {
            // A failure shows in the manager's status, refreshed below.
            (void)m_locationManager->requestStart();
            m_startedLocation = true;
        }
    } else if (m_startedLocation) {
        m_locationManager->stop();
        m_startedLocation = false;
    }
    refreshStatus();
}

void TLPaneAtrium::refreshStatus() {
    if (m_boxes[kLocation]->GetValue()) {
        wxString text;
        const char* colour = kNoLocationColour;
        if (m_locationManager) {
            const int32_t level = m_locationManager->status();
            if (level >= 0 && level <= 2)
                colour = kLevelColours[level];
            if (ZRef<ZString> statusText = m_locationManager->statusText())
                text = ZWxStringFromString(statusText.get());
        }
        m_status->SetForegroundColour(wxColour(colour));
        m_status->SetLabel(text);
    } else {
        m_status->SetLabel(wxEmptyString);
    }
    Layout();
}

void TLPaneAtrium::load() {
    ZRef<TLAgentSettings> settings = agent() ? agent()->agentSettings() : TLAgentSettings::create();
    ZRef<ZDictionary> permissions = permissionsOf(settings.get());
    for (int i = 0; i < 4; ++i) {
        ZRef<ZNumber> entry = permissions ? permissions->numberForKey(text(kPermissions[i].key).get()) : nullptr;
        const bool value = entry ? entry->boolValue()
                                 : (m_defaults && m_defaults->defaultBoolForKey(text(kPermissions[i].defaultsKey).get()));
        m_boxes[i]->SetValue(value);
    }
}

void TLPaneAtrium::refill() {
    const bool isConnected = agent() && agent()->connectionState() == MTLAgent::kStateConnected;
    const bool hasLocation = m_locationManager && m_locationManager->isAvailable();
    for (int i = 0; i < 4; ++i)
        m_boxes[i]->Enable(isConnected && (i != kLocation || hasLocation));
    m_ok->Enable(isConnected);
    refreshStatus();
}

void TLPaneAtrium::apply() {
    if (MTLAgent* link = agent()) {
        ZRef<TLAgentSettings> settings = link->agentSettings();
        // The other entries (such as "auto_update") stay as they are.
        ZRef<ZDictionary> current = permissionsOf(settings.get());
        ZRef<ZMutableDictionary> permissions =
            current ? ZMutableDictionary::dictionaryWithDictionary(current.get()) : ZMutableDictionary::dictionary();
        for (int i = 0; i < 4; ++i) {
            if (permissions->setBoolForKey(m_boxes[i]->GetValue(), text(kPermissions[i].key).get()).failed()) {
                ZLog(kLogTag, nullptr, kZLogDebug, "permissions not stored.");
                return;  // nothing half-written is sent; the pane stays open
            }
        }
        settings->setPermissions(permissions.get());
        link->sendSettings(settings.get());
        // Saved on: the provider the pane started keeps running for it.
        if (m_boxes[kLocation]->GetValue())
            m_startedLocation = false;
    }
    endWith(kResultOK);
}
