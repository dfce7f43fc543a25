// TLPasswordEditor: asks for a new settings password twice (in change mode
// the old one first, through a check it is given) and shows how strong the
// new one is. The confirm button (5100) works only when the old password is
// accepted and the two new ones match and are not empty; Enter in a field
// confirms only then. The passwords stay in the masked fields and are never
// logged.
//
// GUI thread only; the old-password check runs inside the edit handlers.
// Log tag "PasswordEditor".
#pragma once

#include "Agent/Settings/Wx/TLTransientDialog.h"
#include "ArborFoundation/Core/ZRef.h"

class TLGUIHelper;
class wxButton;
class wxCommandEvent;
class wxStaticText;
class wxTextCtrl;
class ZSelector;
class ZString;

class TLPasswordEditor : public TLTransientDialog {
public:
    static constexpr const char* kLogTag = "PasswordEditor";
    // Above this entropy (bits) the strength shows green, else red.
    static constexpr double kWeakEntropy = 35;

    // oldPasswordCheck: performed with the typed old password (a ZString),
    // answers non-zero when it is right; none in change mode means the old
    // password never counts as right.
    TLPasswordEditor(bool isChangeMode, ZRef<ZSelector> oldPasswordCheck, wxWindow* parent);
    ~TLPasswordEditor() override;

    // The new password (the new field's first line).
    ZRef<ZString> password() const;
    void setEnabled(bool isEnabled);

    // The strength line for the current input and whether it is red (for
    // tests and the label).
    wxString strengthText() const;
    bool isStrengthRed() const;

private:
    void buildControls();
    void validate();
    void onText(wxCommandEvent& event);

    const bool m_isChangeMode;
    ZRef<ZSelector> m_oldPasswordCheck;
    ZRef<TLGUIHelper> m_helper;
    wxTextCtrl* m_old = nullptr;  // controls, owned by the window tree
    wxTextCtrl* m_new = nullptr;
    wxTextCtrl* m_confirm = nullptr;
    wxStaticText* m_strength = nullptr;
    wxButton* m_confirmButton = nullptr;
    bool m_isStrengthRed = false;
};
