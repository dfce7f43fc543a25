// TLACDialog: the access code dialog, a WXDialog around one TLACPane. Its
// affirmative identifier is the pane's OK (5118), so the toolkit never ends
// it with OK by itself; it ends with what the pane's finish event carries,
// or with 5101 on Cancel, Esc and the close box. It destroys itself once
// hidden: read accessCodeSettings right after the modal run.
//
// GUI thread only. Log tag "ACDialog".
#pragma once

#include "Agent/Settings/Wx/TLTransientDialog.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "ArborFoundation/Text/ZString.h"  // the record holds a ZRef<ZString>

class TLACPane;
class wxCommandEvent;

class TLACDialog : public TLTransientDialog {
public:
    static constexpr const char* kLogTag = "ACDialog";
    static constexpr int kWidth = 400;  // at 96 dpi

    explicit TLACDialog(wxWindow* parent);
    ~TLACDialog() override;

    void setAccessCodeSettings(const TLAgentAccessCodeSettings& settings);
    TLAgentAccessCodeSettings accessCodeSettings() const;
    TLACPane* pane() const { return m_pane; }

    // Only the pane's OK button follows: enabled when asked and valid.
    bool Enable(bool enable = true) override;

protected:
    void shownChanged(bool isShown) override;

private:
    void onFinish(wxCommandEvent& event);

    TLACPane* m_pane = nullptr;  // owned by the window tree
};
