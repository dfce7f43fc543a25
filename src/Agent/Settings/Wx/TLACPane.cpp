#include "Agent/Settings/Wx/TLACPane.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include "Agent/App/Wx/TLGUIHelper.h"
#include "ArborFoundation/Logging/ZLog.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundationGUI/ZWxString.h"

wxDEFINE_EVENT(kTLACPaneFinishEvent, wxCommandEvent);
wxDEFINE_EVENT(kTLACPaneSelectAllEvent, wxCommandEvent);

namespace {

// The expiration choice: its entries' texts and seconds, in order.
struct Expiration {
    const char* text;
    int32_t seconds;
};
constexpr Expiration kExpirations[] = {
    {"One hour", 3600}, {"Six hours", 21600}, {"One day", 86400}, {"One week", 604800}, {"Never", -1},
};
constexpr int kExpirationCount = static_cast<int>(sizeof kExpirations / sizeof kExpirations[0]);
constexpr const char* kModes[] = {"Auto-generated code", "Custom access code",
                                  "Disable authentication by access code"};

// A length at 96 dpi on the screen's axis, truncated.
int truncatedLength(double length, int dpi) { return static_cast<int>(length * dpi / 96.0); }

}  // namespace

int TLACPane::modeIndexForMode(int32_t mode) { return mode == 1 || mode == 2 ? mode : 0; }

int32_t TLACPane::modeForIndex(int index) { return index == 1 || index == 2 ? index : 0; }

int TLACPane::expirationIndexForTimeout(int32_t seconds) {
    for (int i = 0; i < kExpirationCount; ++i)
        if (kExpirations[i].seconds == seconds)
            return i;
    return 1;
}

int32_t TLACPane::timeoutForIndex(int index) {
    return index >= 0 && index < kExpirationCount ? kExpirations[index].seconds
                                                  : TLAgentSettings::kDefaultExpirationTimeout;
}

TLACPane::TLACPane(wxWindow* parent, int headerWidth)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE, "panel") {
    ZLog(kLogTag, nullptr, kZLogDebug, "ctor.");
    ZRef<TLGUIHelper> helper = TLGUIHelper::sharedHelper();
    const int dpiX = helper ? helper->dpiX() : TLGUIHelper::kDefaultDPI;
    const int dpiY = helper ? helper->dpiY() : TLGUIHelper::kDefaultDPI;
    auto x = [dpiX](double length) { return truncatedLength(length, dpiX); };
    auto y = [dpiY](double length) { return truncatedLength(length, dpiY); };

    auto* inner = new wxPanel(this);
    const wxSize controlSize(x(280), -1);
    auto header = [&](const char* text) {
        return new wxStaticText(inner, wxID_ANY, ZLocalizedWxString(text, "[wx] Agent - access code header"),
                                wxDefaultPosition, wxSize(headerWidth, -1), wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    };
    auto row = [&](wxStaticText* label, wxWindow* control) {
        control->SetMinSize(controlSize);
        control->SetMaxSize(wxSize(controlSize.GetWidth(), -1));
        auto* sizer = new wxBoxSizer(wxHORIZONTAL);
        sizer->Add(label, 0, wxALIGN_CENTER_VERTICAL);
        sizer->AddSpacer(x(10));
        sizer->Add(control, 0, wxEXPAND);
        return sizer;
    };

    wxArrayString modes;
    for (const char* mode : kModes)
        modes.Add(ZLocalizedWxString(mode, "[wx] Agent - access code mode"));
    m_mode = new wxChoice(inner, wxID_ANY, wxDefaultPosition, controlSize, modes);
    m_mode->SetSelection(0);
    wxSizer* modeRow = row(header("Mode:"), m_mode);

    m_codeLabel = header("Access Code:");
    m_code = new wxTextCtrl(inner, wxID_ANY, wxEmptyString, wxDefaultPosition, controlSize, wxTE_PROCESS_ENTER);
    m_code->SetHint(ZLocalizedWxString("at least 4 characters long", "[wx] Agent - access code hint"));
    m_code->SetMaxLength(kMaximumCodeLength);
    wxSizer* codeRow = row(m_codeLabel, m_code);
    m_codeLabel->Hide();
    m_code->Hide();

    wxArrayString expirations;
    for (const Expiration& entry : kExpirations)
        expirations.Add(ZLocalizedWxString(entry.text, "[wx] Agent - access code expiration"));
    m_expirationLabel = header("Expiration time:");
    m_expiration = new wxChoice(inner, wxID_ANY, wxDefaultPosition, controlSize, expirations);
    m_expiration->SetSelection(0);
    wxSizer* expirationRow = row(m_expirationLabel, m_expiration);

    auto* rows = new wxBoxSizer(wxVERTICAL);
    rows->AddStretchSpacer();
    rows->Add(modeRow, 0, wxEXPAND);
    rows->AddSpacer(y(10));
    rows->Add(codeRow, 0, wxEXPAND);
    rows->Add(expirationRow, 0, wxEXPAND);
    inner->SetSizer(rows);

    m_ok = new wxButton(this, kOKId, ZLocalizedWxString("OK", "[wx] Agent - button name"));
    m_ok->Disable();
    auto* cancel = new wxButton(this, kCancelId, ZLocalizedWxString("Cancel", "[wx] Agent - button name"));
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(m_ok, 0);
    buttons->Add(cancel, 0, wxLEFT, x(5));

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(inner, 1, wxEXPAND | wxTOP | wxLEFT | wxRIGHT, x(10));
    column->AddSpacer(y(10));
    column->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, x(10));
    SetSizer(column);

    m_mode->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { updateVisibleControls(); });
    m_code->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { enableOK(/*isAsked=*/true); });
    m_code->Bind(wxEVT_TEXT_ENTER, [this](wxCommandEvent&) {
        ZLog(kLogTag, nullptr, kZLogDebug, "text enter.");
        accept();
    });
    m_ok->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        ZLog(kLogTag, nullptr, kZLogDebug, "ok button.");
        accept();
    });
    m_code->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& event) {
        wxQueueEvent(this, new wxCommandEvent(kTLACPaneSelectAllEvent, GetId()));
        event.Skip();
    });
    Bind(kTLACPaneSelectAllEvent, [this](wxCommandEvent&) { m_code->SelectAll(); });

    Fit();
    updateVisibleControls();
}

TLACPane::~TLACPane() { ZLog(kLogTag, nullptr, kZLogDebug, "dtor."); }

void TLACPane::setAccessCodeSettings(const TLAgentAccessCodeSettings& settings) {
    m_settings = settings;
    m_mode->SetSelection(modeIndexForMode(settings.mode));
    m_expiration->SetSelection(expirationIndexForTimeout(settings.expirationTimeout));
    m_code->ChangeValue(ZWxStringFromString(settings.code.get()));
    updateVisibleControls();
}

bool TLACPane::isValid() const {
    switch (m_mode->GetSelection()) {
    case 0:
    case 2:
        return true;
    case 1:
        return m_code->GetLineText(0).length() >= static_cast<size_t>(kMinimumCodeLength);
    default:
        return false;
    }
}

bool TLACPane::Enable(bool enable) {
    enableOK(enable);
    return false;
}

void TLACPane::enableOK(bool isAsked) { m_ok->Enable(isAsked && isValid()); }

void TLACPane::updateVisibleControls() {
    const int index = m_mode->GetSelection();
    ZLog(kLogTag, nullptr, kZLogDebug, "ac type %d.", index);
    const bool isCustom = index == 1;
    const bool isAuto = index != 1 && index != 2;
    m_expirationLabel->Show(isAuto);
    m_expiration->Show(isAuto);
    m_codeLabel->Show(isCustom);
    m_code->Show(isCustom);
    if (isCustom) {
        // Switching modes drops edits of the code: the stored one returns.
        m_code->ChangeValue(ZWxStringFromString(m_settings.code.get()));
        m_code->SetFocus();
    }
    enableOK(/*isAsked=*/true);
    Layout();
    if (wxWindow* top = wxGetTopLevelParent(this)) {
        top->Layout();
        top->Fit();
    }
}

void TLACPane::accept() {
    if (!isValid())
        return;
    const int index = m_mode->GetSelection();
    m_settings.mode = modeForIndex(index);
    if (m_settings.mode == 1) {
        m_settings.expirationTimeout = -1;
        m_settings.code = ZStringFromWxString(m_code->GetLineText(0));
    } else if (m_settings.mode == 0) {
        m_settings.expirationTimeout = timeoutForIndex(m_expiration->GetSelection());
        m_settings.code = nullptr;  // the service makes the code
    }
    m_settings.lastUpdate = 0;
    auto* event = new wxCommandEvent(kTLACPaneFinishEvent, GetId());
    event->SetInt(5100);
    ZLog(kLogTag, nullptr, kZLogDebug, "event type %u.", static_cast<unsigned>(event->GetEventType()));
    wxQueueEvent(this, event);
}
