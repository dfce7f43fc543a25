#include "Agent/Settings/Wx/TLPasswordEditor.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "Agent/App/Wx/TLButton.h"
#include "Agent/App/Wx/TLGUIHelper.h"
#include "Agent/Settings/Wx/TLPane.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Localization/ZPasswordStrength.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundationGUI/ZWxString.h"

namespace {

constexpr const char* kHeaderComment = "[wx] Agent - password header";
constexpr const char* kMessageComment = "[wx] Agent - password message";
constexpr const char* kButtonComment = "[wx] Agent - button name";

int scaled(const TLGUIHelper* helper, double length) {
    return helper ? helper->scaledX(length) : TLGUIHelper::roundHalfUp(length);
}

}  // namespace

TLPasswordEditor::TLPasswordEditor(bool isChangeMode, ZRef<ZSelector> oldPasswordCheck, wxWindow* parent)
    : TLTransientDialog(parent, wxID_ANY, wxEmptyString, kLogTag),
      m_isChangeMode(isChangeMode),
      m_oldPasswordCheck(std::move(oldPasswordCheck)),
      m_helper(TLGUIHelper::sharedHelper()) {
    SetTitle(isChangeMode ? ZLocalizedWxString("Change Password", "[wx] Agent - window title")
                          : ZLocalizedWxString("Set Password", "[wx] Agent - window title"));
    buildControls();
    validate();
    SetAffirmativeId(TLPane::kResultOK);
    SetEscapeId(TLPane::kResultCancel);
    for (wxTextCtrl* field : {m_old, m_new, m_confirm}) {
        if (!field)
            continue;
        field->Bind(wxEVT_TEXT, &TLPasswordEditor::onText, this);
        field->Bind(wxEVT_TEXT_ENTER, &TLPasswordEditor::onText, this);
    }
}

TLPasswordEditor::~TLPasswordEditor() = default;

void TLPasswordEditor::buildControls() {
    SetBackgroundColour(*wxWHITE);
    TLGUIHelper* helper = m_helper.get();
    auto* outer = new wxPanel(this);
    outer->SetBackgroundColour(*wxWHITE);
    auto* inner = new wxPanel(outer);
    inner->SetBackgroundColour(*wxWHITE);

    std::vector<const char*> headers;
    if (m_isChangeMode)
        headers.push_back("Old Password:");
    headers.push_back("New Password:");
    headers.push_back("Confirm Password:");
    int headerWidth = 0;
    if (helper) {
        ZRef<ZMutableArray> texts = ZMutableArray::array();
        for (const char* header : headers)
            if (texts->addObject(ZStringFromWxString(ZLocalizedWxString(header, kHeaderComment)).get()).failed())
                continue;  // a header left out only narrows the column
        headerWidth = helper->maxTextWidth(texts.get(), this, TLGUIHelper::kLabel, /*pad=*/true);
    }

    auto* grid = new wxFlexGridSizer(2, scaled(helper, 5), scaled(helper, 5));
    auto makeField = [&](const char* header) {
        const wxString text = ZLocalizedWxString(header, kHeaderComment);
        wxStaticText* label = helper ? helper->createLabel(inner, text, headerWidth, wxALIGN_RIGHT)
                                     : new wxStaticText(inner, wxID_ANY, text);
        auto* field = new wxTextCtrl(inner, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                     wxTE_PASSWORD | wxTE_PROCESS_ENTER, wxTextValidator(wxFILTER_EMPTY), "text");
        field->SetMinSize(wxSize(scaled(helper, 300), -1));
        grid->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT);
        grid->Add(field, 1, wxEXPAND);
        return field;
    };
    if (m_isChangeMode)
        m_old = makeField("Old Password:");
    m_new = makeField("New Password:");
    m_confirm = makeField("Confirm Password:");
    grid->AddSpacer(0);
    m_strength = helper ? helper->createSmallLabel(inner, wxEmptyString) : new wxStaticText(inner, wxID_ANY, "");
    grid->Add(m_strength, 0, wxEXPAND);
    inner->SetSizer(grid);

    const wxString confirmText = m_isChangeMode ? ZLocalizedWxString("Change", kButtonComment)
                                                : ZLocalizedWxString("Set", kButtonComment);
    const wxString cancelText = ZLocalizedWxString("Cancel", kButtonComment);
    wxButton* cancel = nullptr;
    if (helper) {
        m_confirmButton = helper->createButton(outer, confirmText, false, TLPane::kResultOK, false, wxDefaultSize);
        cancel = helper->createButton(outer, cancelText, false, TLPane::kResultCancel, false, wxDefaultSize);
    } else {
        m_confirmButton = new wxButton(outer, TLPane::kResultOK, confirmText);
        cancel = new wxButton(outer, TLPane::kResultCancel, cancelText);
    }
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(m_confirmButton, 0);
    buttons->Add(cancel, 0, wxLEFT, scaled(helper, 10));

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(inner, 1, wxEXPAND);
    column->Add(buttons, 0, wxEXPAND | wxTOP, scaled(helper, 10));
    auto* border = new wxBoxSizer(wxVERTICAL);
    border->Add(column, 1, wxEXPAND | wxALL, scaled(helper, 10));
    outer->SetSizer(border);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(outer, 1, wxEXPAND);
    SetSizerAndFit(top);
    Centre(wxBOTH);
    if (helper)
        SetIcon(helper->appIcon());
}

ZRef<ZString> TLPasswordEditor::password() const { return ZStringFromWxString(m_new->GetLineText(0)); }

void TLPasswordEditor::validate() {
    const wxString newText = m_new->GetValue();
    const wxString confirmText = m_confirm->GetValue();
    bool isOldRight = true;
    if (m_isChangeMode) {
        ZRef<ZString> old = ZStringFromWxString(m_old->GetValue());
        isOldRight = m_oldPasswordCheck && m_oldPasswordCheck->perform(old) != 0;
    }
    const bool isMatch = newText == confirmText;
    m_confirmButton->Enable(isOldRight && isMatch && !newText.empty());

    wxString text;
    m_isStrengthRed = false;
    bool isGreen = false;
    if (!isOldRight) {
        const bool hasText = !newText.empty() || !confirmText.empty() || !m_old->GetValue().empty();
        if (hasText) {
            text = ZLocalizedWxString("Old password is incorrect", kMessageComment);
            m_isStrengthRed = true;
        }
    } else if (isMatch && !newText.empty()) {
        ZRef<ZString> candidate = ZStringFromWxString(newText);
        const double bits = ZPasswordEntropy(candidate.get());
        text = ZLocalizedWxString("Password strength:", kMessageComment) + " " +
               ZWxStringFromString(ZPasswordStrengthDescription(bits).get());
        m_isStrengthRed = !(bits > kWeakEntropy);
        isGreen = !m_isStrengthRed;
    } else if (!newText.empty() && !confirmText.empty()) {
        text = ZLocalizedWxString("New password does not match its confirmation", kMessageComment);
        m_isStrengthRed = true;
    }
    m_strength->SetLabel(text);
    if (m_isStrengthRed)
        m_strength->SetForegroundColour(*wxRED);
    else if (isGreen)
        m_strength->SetForegroundColour(wxColour(0, 128, 0));
    else
        m_strength->SetForegroundColour(wxNullColour);
    m_strength->GetParent()->Layout();
}

wxString TLPasswordEditor::strengthText() const { return m_strength->GetLabel(); }

bool TLPasswordEditor::isStrengthRed() const { return m_isStrengthRed; }

void TLPasswordEditor::onText(wxCommandEvent& event) {
    if (event.GetEventType() == wxEVT_TEXT) {
        validate();
    } else if (event.GetEventType() == wxEVT_TEXT_ENTER) {
        if (m_confirmButton->IsEnabled())
            endWith(TLPane::kResultOK);
    } else {
        event.Skip();
    }
}

void TLPasswordEditor::setEnabled(bool isEnabled) {
    for (wxTextCtrl* field : {m_old, m_new, m_confirm})
        if (field)
            field->Enable(isEnabled);
    if (isEnabled)
        validate();
    else
        m_confirmButton->Disable();
}
