// The settings password dialog's window on wxWidgets, and the only place
// that makes its window-toolkit calls: a plain wxDialog laid out by hand
// here, with the few helpers it needs (DPI scaling, the small red label).
// The program's shared dialog base and GUI helper replace these when they
// exist. Installed as TLPasswordRequester's presenter before main.
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cmath>

#include "Agent/App/Wx/TLWindowPlacement.h"
#include "Agent/Settings/TLPasswordRequester.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundationGUI/ZWxString.h"

namespace {

constexpr const char* kLogTag = "PasswordRequster";

// Pixels at 96 DPI, scaled to the window's DPI and rounded.
int scaled(const wxWindow* window, int pixels, bool isHorizontal) {
    wxSize dpi = window ? window->GetDPI() : wxSize(96, 96);
    int axis = isHorizontal ? dpi.GetWidth() : dpi.GetHeight();
    if (axis <= 0)
        axis = 96;
    return static_cast<int>(std::lround(pixels * axis / 96.0));
}

class TLPasswordRequesterWx final : public wxDialog, public MTLPasswordRequesterView {
public:
    TLPasswordRequesterWx(wxWindow* parent, TLPasswordRequester* requester)
        : wxDialog(parent, wxID_ANY, ZWxStringFromCString("Telvane Agent"), wxDefaultPosition, wxDefaultSize,
                   wxDEFAULT_DIALOG_STYLE, "dialog"),
          m_requester(requester) {
        TLShowWherePlaced(this);
        SetBackgroundColour(*wxWHITE);
        SetEscapeId(wxID_CANCEL);

        auto* panel = new wxPanel(this);
        panel->SetBackgroundColour(*wxWHITE);
        auto* column = new wxBoxSizer(wxVERTICAL);

        auto* label = new wxStaticText(panel, wxID_ANY, ZLocalizedWxString("Please enter password:", "[wx] Agent - label"));
        column->Add(label, 0, wxEXPAND);

        m_field = new wxTextCtrl(panel, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                 wxSize(scaled(this, 400, true), -1), wxTE_PASSWORD | wxTE_PROCESS_ENTER);
        column->Add(m_field, 0, wxEXPAND | wxTOP, scaled(this, 5, false));

        auto* errorRow = new wxBoxSizer(wxHORIZONTAL);
        m_error = new wxStaticText(panel, wxID_ANY, wxEmptyString);
        m_error->SetForegroundColour(*wxRED);
        wxFont small = m_error->GetFont();
        small.SetPointSize(small.GetPointSize() - 1);
        m_error->SetFont(small);
        errorRow->AddStretchSpacer();
        errorRow->Add(m_error, 0, wxALIGN_CENTER_VERTICAL);
        column->Add(errorRow, 0, wxEXPAND | wxTOP, scaled(this, 5, false));

        auto* buttonRow = new wxBoxSizer(wxHORIZONTAL);
        m_enter = new wxButton(panel, wxID_OK, ZLocalizedWxString("Enter", "[wx] Agent - button name"));
        auto* cancel = new wxButton(panel, wxID_CANCEL, ZLocalizedWxString("Cancel", "[wx] Agent - button name"));
        buttonRow->AddStretchSpacer();
        buttonRow->Add(m_enter, 0);
        buttonRow->Add(cancel, 0, wxLEFT, scaled(this, 10, true));
        column->Add(buttonRow, 0, wxEXPAND | wxTOP, scaled(this, 5, false));

        auto* border = new wxBoxSizer(wxVERTICAL);
        border->Add(column, 1, wxEXPAND | wxALL, scaled(this, 10, true));
        panel->SetSizer(border);
        auto* top = new wxBoxSizer(wxVERTICAL);
        top->Add(panel, 1, wxEXPAND);
        SetSizerAndFit(top);
        Centre();

        m_field->Bind(wxEVT_TEXT, [this](wxCommandEvent&) {
            if (m_requester)
                m_requester->fieldTextChanged(ZStringFromWxString(m_field->GetValue()).get());
        });
        m_field->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
            if (m_requester)
                m_requester->enterKeyPressed();
        });
        m_enter->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
            if (m_requester)
                m_requester->enterClicked();
        });
        Bind(wxEVT_SHOW, [](wxShowEvent& event) {
            ZLog(kLogTag, nullptr, kZLogDebug, "shown [%d].", event.IsShown() ? 1 : 0);
            event.Skip();
        });
        m_requester->setView(this);
    }

    ~TLPasswordRequesterWx() override { detach(); }

    // The requester stops reaching this window (which a toolkit destroys
    // later, when idle).
    void detach() {
        if (m_requester)
            m_requester->setView(nullptr);
        m_requester = nullptr;
    }

    void setFieldEnabled(bool isEnabled) override { m_field->Enable(isEnabled); }
    void setEnterEnabled(bool isEnabled) override { m_enter->Enable(isEnabled); }
    void setErrorText(const ZString* text) override { m_error->SetLabel(text ? ZWxStringFromString(text) : wxString()); }
    void relayout() override { Layout(); }
    void endModal(int32_t code) override {
        if (IsModal()) {
            EndModal(code);
        } else {
            SetReturnCode(code);
            Hide();
        }
    }

private:
    ZRef<TLPasswordRequester> m_requester;
    wxTextCtrl* m_field = nullptr;   // owned by the window
    wxStaticText* m_error = nullptr;
    wxButton* m_enter = nullptr;
};

int32_t presentPasswordRequester(TLPasswordRequester* requester, void* parentWindow) {
    auto* dialog = new TLPasswordRequesterWx(static_cast<wxWindow*>(parentWindow), requester);
    int code = dialog->ShowModal();
    dialog->detach();
    dialog->Destroy();
    return code;
}

const bool s_isInstalled = (TLPasswordRequester::setPresenter(&presentPasswordRequester), true);

}  // namespace
