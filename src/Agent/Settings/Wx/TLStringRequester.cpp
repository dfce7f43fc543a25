#include "Agent/Settings/Wx/TLStringRequester.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "Agent/App/Wx/TLGUIHelper.h"
#include "Agent/Settings/Wx/TLPane.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundationGUI/ZWxString.h"

TLStringRequester::TLStringRequester(wxWindow* parent, wxWindowID id, const wxString& title)
    : TLTransientDialog(parent, id, title, kLogTag) {
    ZRef<TLGUIHelper> helper = TLGUIHelper::sharedHelper();
    auto scaledX = [&helper](double length) {
        return helper ? helper->scaledX(length) : TLGUIHelper::roundHalfUp(length);
    };
    auto scaledY = [&helper](double length) {
        return helper ? helper->scaledY(length) : TLGUIHelper::roundHalfUp(length);
    };
    SetBackgroundColour(*wxWHITE);
    auto* outer = new wxPanel(this);
    outer->SetBackgroundColour(*wxWHITE);
    m_prompt = new wxStaticText(outer, wxID_ANY, wxEmptyString);
    auto* inner = new wxPanel(outer);
    inner->SetBackgroundColour(*wxWHITE);
    m_field = new wxTextCtrl(inner, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxTE_PROCESS_ENTER,
                             wxTextValidator(wxFILTER_EMPTY), "text");
    m_field->SetMinSize(wxSize(scaledX(250), -1));
    auto* fieldSizer = new wxBoxSizer(wxVERTICAL);
    fieldSizer->Add(m_field, 0, wxEXPAND);
    inner->SetSizer(fieldSizer);

    m_add = new wxButton(outer, kAddId, ZLocalizedWxString("Add", "[wx] Add button"), wxDefaultPosition,
                         wxDefaultSize, 0, wxDefaultValidator, "button");
    m_add->Disable();
    auto* cancel = new wxButton(outer, TLPane::kResultCancel, ZLocalizedWxString("Cancel", "[wx] Agent - button name"),
                                wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "button");
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(m_add, 0, wxLEFT, scaledX(5));
    buttons->Add(cancel, 0, wxLEFT, scaledX(10));

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(m_prompt, 0, wxEXPAND);
    column->Add(inner, 0, wxEXPAND | wxTOP, scaledY(5));
    column->Add(buttons, 0, wxEXPAND | wxTOP, scaledY(5));
    auto* border = new wxBoxSizer(wxVERTICAL);
    border->Add(column, 1, wxEXPAND | wxALL, wxSizerFlags::GetDefaultBorder());
    outer->SetSizer(border);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(outer, 1, wxEXPAND);
    SetSizer(top);

    SetAffirmativeId(kAddId);
    SetEscapeId(TLPane::kResultCancel);
    if (helper)
        SetIcon(helper->appIcon());
    m_field->Bind(wxEVT_TEXT, &TLStringRequester::onCommand, this);
    m_field->Bind(wxEVT_TEXT_ENTER, &TLStringRequester::onCommand, this);
    m_add->Bind(wxEVT_BUTTON, &TLStringRequester::onCommand, this);
    Fit();
    Centre(wxBOTH);
    m_field->SetFocus();
}

TLStringRequester::~TLStringRequester() = default;

void TLStringRequester::setPrompt(const wxString& prompt, const wxString& placeholder) {
    m_prompt->SetLabel(prompt);
    m_field->SetHint(placeholder);
    Layout();
    Fit();
}

void TLStringRequester::setValidator(ZRef<ZSelector> validator) { m_validator = std::move(validator); }

ZRef<ZString> TLStringRequester::value() const { return ZStringFromWxString(m_field->GetLineText(0)); }

bool TLStringRequester::Validate() { return !m_field->GetValue().empty() && TLTransientDialog::Validate(); }

void TLStringRequester::setEnabled(bool isEnabled) {
    m_add->Enable(isEnabled && Validate());
    m_field->Enable(isEnabled);
    if (isEnabled)
        m_field->SetFocus();
}

void TLStringRequester::shownChanged(bool isShown) {
    if (isShown)
        m_add->Enable(Validate());
}

void TLStringRequester::onCommand(wxCommandEvent& event) {
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_TEXT)
        m_add->Enable(Validate());
    else if (type == wxEVT_TEXT_ENTER || (type == wxEVT_BUTTON && event.GetId() == kAddId))
        submit();
    else
        event.Skip();
}

void TLStringRequester::submit() {
    if (m_validator && m_validator->perform(value()) == 0)
        return;  // the validator shows its own message when it wants one
    if (!Validate())
        return;
    endWith(kAddId);
}
