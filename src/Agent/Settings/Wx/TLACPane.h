// TLACPane: the controls of the access code dialog: the mode choice (an
// automatic code that expires, a custom code, none), the custom code field
// and the expiration choice, with OK (5118) and Cancel (5101). It edits a
// copy of the access-code record; OK and Enter store the controls into it
// only when the input is valid (a custom code has at least 4 characters)
// and then post kTLACPaneFinishEvent with 5100 to the dialog.
//
// GUI thread only. Log tag "ACPane".
#pragma once

#include <wx/event.h>
#include <wx/panel.h>

#include "Shared/Settings/TLAgentSettings.h"
#include "ArborFoundation/Text/ZString.h"  // the record holds a ZRef<ZString>

class wxButton;
class wxChoice;
class wxStaticText;
class wxTextCtrl;

// Carries the result identifier in its integer.
wxDECLARE_EVENT(kTLACPaneFinishEvent, wxCommandEvent);
// Selects the whole code once the focus has arrived.
wxDECLARE_EVENT(kTLACPaneSelectAllEvent, wxCommandEvent);

class TLACPane : public wxPanel {
public:
    static constexpr const char* kLogTag = "ACPane";
    static constexpr int kOKId = 5118;
    static constexpr int kCancelId = 5101;
    static constexpr int kMinimumCodeLength = 4;
    static constexpr int kMaximumCodeLength = 255;

    // Between the record and the choices: a mode other than 1 or 2 is
    // index 0; a timeout outside the table is index 1 (six hours), an index
    // outside it 21600 seconds.
    static int modeIndexForMode(int32_t mode);
    static int32_t modeForIndex(int index);
    static int expirationIndexForTimeout(int32_t seconds);
    static int32_t timeoutForIndex(int index);

    // headerWidth: the width of the three header labels (pixels).
    TLACPane(wxWindow* parent, int headerWidth);
    ~TLACPane() override;

    void setAccessCodeSettings(const TLAgentAccessCodeSettings& settings);
    TLAgentAccessCodeSettings accessCodeSettings() const { return m_settings; }

    // Mode 0 or 2, or 1 with a code of at least 4 characters.
    bool isValid() const;
    // Only the OK button follows: enabled when asked and valid.
    bool Enable(bool enable = true) override;
    wxButton* okButton() const { return m_ok; }

private:
    void updateVisibleControls();
    void enableOK(bool isAsked);
    void accept();

    TLAgentAccessCodeSettings m_settings;
    wxChoice* m_mode = nullptr;  // controls, owned by the window tree
    wxTextCtrl* m_code = nullptr;
    wxChoice* m_expiration = nullptr;
    wxStaticText* m_codeLabel = nullptr;
    wxStaticText* m_expirationLabel = nullptr;
    wxButton* m_ok = nullptr;
};
