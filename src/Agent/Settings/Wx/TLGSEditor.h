// TLGSEditor: the modal dialog that chooses the cloud gateway the service
// connects to: the default cloud ("Telvane Cloud") or a custom gateway by its
// URL. A custom URL must pass a check by the service ("Validate Gateway")
// before OK takes it; every choice or edit withdraws an earlier success. OK
// and Validate work only while the service is reachable and after an edit.
// The editor writes no settings: its owner reads url() after OK.
//
// A custom URL is taken with trailing white space removed and its scheme
// and host in lower case (the rest of it, path and query included, is kept
// as typed); it is acceptable when it parses and its scheme is http or https.
//
// GUI thread only; state reports and check answers are handed to it. Log tag
// "GSEditor".
#pragma once

#include <vector>

#include "Agent/Settings/Wx/TLTransientDialog.h"
#include "ArborFoundation/Core/ZRef.h"

class MTLAgent;
class TLGUIHelper;
class TLPaneLink;
class TLPaneResultRelay;
class wxButton;
class wxKeyEvent;
class wxPanel;
class wxRadioButton;
class wxSizer;
class wxStaticText;
class wxTextCtrl;
class ZString;

class TLGSEditor : public TLTransientDialog {
public:
    static constexpr const char* kLogTag = "GSEditor";
    // OK carries its own identifier, so that the dialog's built-in OK
    // handling never ends the editor behind the rules.
    static constexpr int kOKButtonID = 5102;

    // initialURL: the URL to show; null reads the agent's settings.
    TLGSEditor(MTLAgent* agent, const ZString* initialURL, wxWindow* parent);
    ~TLGSEditor() override;

    // The default gateway when "Telvane Cloud" is chosen, else the
    // normalised custom URL, whatever it holds.
    ZRef<ZString> url() const;

    // The URL as the editor takes it (trailing white space gone, scheme and
    // host in lower case); null for null.
    static ZRef<ZString> normalizedURL(const ZString* text);
    // Whether a normalised URL parses and its scheme is http or https.
    static bool isAcceptableURL(const ZString* normalized);
    // The message shown for a check's answer.
    static wxString messageForAnswer(int32_t answer);

    bool isValidated() const { return m_isValidated; }
    bool isChecking() const { return m_isChecking; }
    // The message lines joined by spaces.
    wxString messageText() const;

protected:
    void shownChanged(bool isShown) override;

private:
    void loadURL(const ZString* initialURL);
    void updateButtons();
    void onChoice();
    void onEdit();
    void onKey(wxKeyEvent& event);
    void validate();
    void checkAnswered(int32_t answer);
    void showMessage(const wxString& text);
    void onOK();
    void setInputsEnabled(bool isEnabled);
    ZRef<ZString> customURL() const;
    void leaveLists();

    ZRef<MTLAgent> m_agent;
    ZRef<TLGUIHelper> m_helper;
    ZRef<TLPaneLink> m_link;           // state reports and icon changes
    ZRef<TLPaneResultRelay> m_answers; // the check's answer; listed only while checking
    bool m_isEdited = false;
    bool m_isValidated = false;
    bool m_isChecking = false;
    // Controls, owned by the window tree.
    wxRadioButton* m_cloud = nullptr;
    wxRadioButton* m_custom = nullptr;
    wxTextCtrl* m_field = nullptr;
    wxButton* m_validate = nullptr;
    wxButton* m_ok = nullptr;
    wxPanel* m_content = nullptr;
    wxSizer* m_column = nullptr;       // the URL field's column, where message lines go
    std::vector<wxStaticText*> m_messageLines;
};
