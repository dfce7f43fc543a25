#include "Agent/Settings/Wx/TLProtocolsDialog.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "Agent/App/Wx/TLButton.h"
#include "Agent/App/Wx/TLGUIHelper.h"
#include "Agent/Settings/Wx/TLPane.h"
#include "ArborFoundationGUI/ZWxString.h"

namespace {
constexpr const char* kButtonComment = "[wx] Agent - button name";
constexpr const char* kLabelColour = "#404040";
}  // namespace

TLProtocolsDialog::TLProtocolsDialog(wxWindow* parent, const wxString& title)
    : TLTransientDialog(parent, wxID_ANY, title, kLogTag, ShowLog::kPlain) {
    ZRef<TLGUIHelper> helper = TLGUIHelper::sharedHelper();
    auto scaledX = [&helper](double length) {
        return helper ? helper->scaledX(length) : TLGUIHelper::roundHalfUp(length);
    };
    auto scaledY = [&helper](double length) {
        return helper ? helper->scaledY(length) : TLGUIHelper::roundHalfUp(length);
    };
    SetBackgroundColour(*wxWHITE);
    auto* panel = new wxPanel(this);
    panel->SetBackgroundColour(*wxWHITE);
    auto field = [&](const char* hint) {
        auto* text = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                    wxTE_PROCESS_ENTER, wxTextValidator(wxFILTER_DIGITS), "text");
        text->SetMaxLength(5);
        text->SetHint(hint);
        return text;
    };
    auto label = [&](const char* text) {
        auto* line = new wxStaticText(panel, wxID_ANY, ZLocalizedWxString(text, "[wx] Agent - port label"));
        line->SetForegroundColour(wxColour(kLabelColour));
        return line;
    };
    m_rdp = field("3389");
    m_vnc = field("5900");
    auto* grid = new wxFlexGridSizer(2, scaledY(5), scaledX(10));
    grid->Add(label("RDP port:"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_rdp, 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(label("VNC port:"), 0, wxALIGN_CENTER_VERTICAL);
    grid->Add(m_vnc, 0, wxALIGN_CENTER_VERTICAL);

    const wxString saveText = ZLocalizedWxString("Save", kButtonComment);
    const wxString cancelText = ZLocalizedWxString("Cancel", kButtonComment);
    wxButton* cancel = nullptr;
    if (helper) {
        m_save = helper->createButton(panel, saveText, false, kSaveId, false, wxDefaultSize);
        cancel = helper->createButton(panel, cancelText, false, TLPane::kResultCancel, false, wxDefaultSize);
    } else {
        m_save = new wxButton(panel, kSaveId, saveText);
        cancel = new wxButton(panel, TLPane::kResultCancel, cancelText);
    }
    m_save->Disable();
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(m_save, 0);
    buttons->Add(cancel, 0, wxLEFT, scaledX(10));
    buttons->AddStretchSpacer();

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(grid, 0, wxALL, scaledX(10));
    column->Add(buttons, 0, wxEXPAND);
    column->AddSpacer(scaledY(10));
    panel->SetSizer(column);
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(panel, 1, wxEXPAND | wxALL, wxSizerFlags::GetDefaultBorder());
    SetSizer(top);

    if (helper)
        SetIcon(helper->appIcon());
    SetAffirmativeId(kSaveId);
    SetEscapeId(TLPane::kResultCancel);
    for (wxTextCtrl* text : {m_rdp, m_vnc}) {
        text->Bind(wxEVT_TEXT, &TLProtocolsDialog::onText, this);
        text->Bind(wxEVT_TEXT_ENTER, &TLProtocolsDialog::onEnter, this);
        text->Bind(wxEVT_SET_FOCUS, &TLProtocolsDialog::onFocus, this);
        text->Bind(wxEVT_KILL_FOCUS, &TLProtocolsDialog::onLeave, this);
    }
    Fit();
    Centre(wxBOTH);
    m_rdp->SetInsertionPointEnd();
    m_rdp->SetFocus();
}

TLProtocolsDialog::~TLProtocolsDialog() = default;

int64_t TLProtocolsDialog::portOfText(const wxString& text) {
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

void TLProtocolsDialog::setPorts(int32_t vncPort, int32_t rdpPort) {
    auto write = [](wxTextCtrl* field, int32_t port, int32_t fallback) {
        const bool isPort = port >= 1 && port <= kMaxPort;
        field->SetValue(wxString::Format("%d", isPort ? port : fallback));
    };
    write(m_rdp, rdpPort, kDefaultRDPPort);
    write(m_vnc, vncPort, kDefaultVNCPort);
}

int32_t TLProtocolsDialog::vncPort() const { return static_cast<int32_t>(portOfText(m_vnc->GetValue())); }

int32_t TLProtocolsDialog::rdpPort() const { return static_cast<int32_t>(portOfText(m_rdp->GetValue())); }

bool TLProtocolsDialog::Validate() {
    for (const wxTextCtrl* field : {m_rdp, m_vnc}) {
        const wxString text = field->GetValue();
        for (wxUniChar ch : text) {
            if (ch.GetValue() < '0' || ch.GetValue() > '9')
                return false;
        }
        const int64_t port = portOfText(text);
        if (port < 1 || port > kMaxPort)
            return false;
    }
    return true;
}

bool TLProtocolsDialog::Enable(bool enable) {
    m_isSavingAllowed = enable;
    updateSave();
    return false;
}

bool TLProtocolsDialog::canSave() { return m_isSavingAllowed && Validate(); }

void TLProtocolsDialog::updateSave() {
    if (m_save)
        m_save->Enable(canSave());
}

void TLProtocolsDialog::shownChanged(bool isShown) {
    if (isShown)
        updateSave();
}

void TLProtocolsDialog::onText(wxCommandEvent& event) {
    updateSave();
    event.Skip();
}

void TLProtocolsDialog::onEnter(wxCommandEvent&) {
    if (canSave())
        endWith(kSaveId);
}

void TLProtocolsDialog::onFocus(wxFocusEvent& event) {
    // Selected once the focus change is over, so that the click that gave
    // the focus does not undo the selection.
    auto* field = static_cast<wxTextCtrl*>(event.GetEventObject());
    CallAfter([field] { field->SelectAll(); });
    event.Skip();
}

const char* TLProtocolsDialog::defaultPortText(const wxTextCtrl* field) const {
    return field == m_rdp ? "3389" : "5900";
}

void TLProtocolsDialog::onLeave(wxFocusEvent& event) {
    auto* field = static_cast<wxTextCtrl*>(event.GetEventObject());
    if (portOfText(field->GetValue()) == 0)
        field->SetValue(defaultPortText(field));
    updateSave();
    event.Skip();
}
