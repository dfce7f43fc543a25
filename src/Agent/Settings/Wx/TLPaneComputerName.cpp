#include "Agent/Settings/Wx/TLPaneComputerName.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "Agent/App/Wx/TLButton.h"
#include "Agent/App/Wx/TLGUIHelper.h"
#include "Shared/RPC/MTLAgent.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundationGUI/ZWxString.h"

namespace {
constexpr const char* kButtonComment = "[wx] Agent - button name";
}  // namespace

TLPaneComputerName::TLPaneComputerName(MTLAgent* agent, wxWindow* parent)
    : TLPane(agent, parent, ZLocalizedWxString("Computer Name", "[wx] Agent - window title"), kLogTag,
             ShowLog::kPlain) {
    SetSize(wxSize(scaledX(400), scaledY(130)));

    auto* panel = new wxPanel(this);
    panel->SetBackgroundColour(wxColour(kPanelColour));
    m_name = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER,
                            wxTextValidator(wxFILTER_EMPTY));

    wxButton* reset = nullptr;
    wxButton* cancel = nullptr;
    if (TLGUIHelper* gui = helper()) {
        reset = gui->createButton(panel, ZLocalizedWxString("Reset to default", kButtonComment), false, kResetId,
                                  false, wxDefaultSize);
        cancel = gui->createButton(panel, ZLocalizedWxString("Cancel", kButtonComment), false, kResultCancel, false,
                                   wxDefaultSize);
        m_ok = gui->createButton(panel, ZLocalizedWxString("OK", kButtonComment), false, kResultOK, false,
                                 wxDefaultSize);
    } else {
        reset = new wxButton(panel, kResetId, ZLocalizedWxString("Reset to default", kButtonComment));
        cancel = new wxButton(panel, kResultCancel, ZLocalizedWxString("Cancel", kButtonComment));
        m_ok = new wxButton(panel, kResultOK, ZLocalizedWxString("OK", kButtonComment));
    }

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(reset, 0);
    buttons->AddSpacer(scaledX(10));
    buttons->Add(cancel, 0);
    buttons->AddSpacer(scaledX(10));
    buttons->Add(m_ok, 0);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(m_name, 0, wxEXPAND);
    column->AddStretchSpacer();
    column->Add(buttons, 0, wxEXPAND);
    placeContent(panel, column);

    reset->Bind(wxEVT_BUTTON, &TLPaneComputerName::onCommand, this);
    m_ok->Bind(wxEVT_BUTTON, &TLPaneComputerName::onCommand, this);
    m_name->Bind(wxEVT_TEXT, &TLPaneComputerName::onCommand, this);
    m_name->Bind(wxEVT_TEXT_ENTER, &TLPaneComputerName::onCommand, this);

    startFollowing();
    refill();
}

TLPaneComputerName::~TLPaneComputerName() = default;

ZRef<ZString> TLPaneComputerName::nameForText(const wxString& text) {
    wxString line = text.BeforeFirst('\n');
    line.Trim(/*fromRight=*/true);
    return ZStringFromWxString(line);
}

bool TLPaneComputerName::isConnected() const {
    return agent() && agent()->connectionState() == MTLAgent::kStateConnected;
}

void TLPaneComputerName::enableOK() {
    m_ok->Enable(isConnected() && !m_name->GetLineText(0).empty());
}

void TLPaneComputerName::refill() {
    m_name->Enable(isConnected());
    ZRef<ZString> name = agent() ? agent()->machineName() : nullptr;
    // A name that is not text comes as none; it replaces what is typed.
    m_name->ChangeValue(ZWxStringFromString(name.get()));
    enableOK();
}

void TLPaneComputerName::onCommand(wxCommandEvent& event) {
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_TEXT) {
        enableOK();
        return;
    }
    const bool isReset = type == wxEVT_BUTTON && event.GetId() == kResetId;
    if (!isReset && !m_ok->IsEnabled())
        return;  // Enter with an empty name, or while not connected
    if (MTLAgent* link = agent()) {
        if (isReset)
            link->renameMachine(nullptr);
        else
            link->renameMachine(nameForText(m_name->GetValue()).get());
    }
    endWith(kResultOK);
}
