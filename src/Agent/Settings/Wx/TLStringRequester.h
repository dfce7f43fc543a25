// TLStringRequester: asks for one line of text under a prompt. "Add"
// (5118) is enabled while the field is not empty; Enter and "Add" submit:
// the validator (when set) sees the text first and may keep the dialog
// open, which it does also while the field is empty. Ends with 5118, or
// 5101 on Cancel, Esc and the close box.
//
// GUI thread only; the validator runs inside the handlers. Log tag
// "StringRequester".
#pragma once

#include "Agent/Settings/Wx/TLTransientDialog.h"
#include "ArborFoundation/Core/ZRef.h"

class wxButton;
class wxCommandEvent;
class wxStaticText;
class wxTextCtrl;
class ZSelector;
class ZString;

class TLStringRequester : public TLTransientDialog {
public:
    static constexpr const char* kLogTag = "StringRequester";
    static constexpr int kAddId = 5118;

    TLStringRequester(wxWindow* parent, wxWindowID id, const wxString& title);
    ~TLStringRequester() override;

    void setPrompt(const wxString& prompt, const wxString& placeholder);
    // Performed with the text (a ZString); non-zero accepts it.
    void setValidator(ZRef<ZSelector> validator);
    ZRef<ZString> value() const;
    void setEnabled(bool isEnabled);
    bool Validate() override;

protected:
    void shownChanged(bool isShown) override;

private:
    void onCommand(wxCommandEvent& event);
    void submit();

    ZRef<ZSelector> m_validator;
    wxStaticText* m_prompt = nullptr;  // controls, owned by the window tree
    wxTextCtrl* m_field = nullptr;
    wxButton* m_add = nullptr;
};
