// TLPaneSettings: the "Settings" dialog, for what no other pane holds: the
// tray icon, updates, the computer identifier, the connection notifier,
// Ctrl+Alt+Del on the logon screen, the settings protection (held as a
// pending change until OK), the Tarn policy, cloud and direct connections,
// the network page (proxy and gateway), and, only when Alt is held while it
// opens, the update feed ("Connection" tab). "Enable on logon screen" exists
// only when the machine policy refuses services the sequence.
//
// Check boxes are loaded once, when their tab is built; state reports change
// which controls work, the network page, and the update feed's two fields.
// The cloud and direct boxes never both end unchecked. OK sends one whole
// settings copy, then hands a pending protection change to the settings
// lock; Cancel, Esc and the close box send nothing and drop it.
//
// GUI thread only; state reports and SAS answers are handed to it. Log tag
// "PaneSettings".
#pragma once

#include "Agent/Settings/Wx/TLPane.h"

class MTLAgentDefaults;
class TLASettingsAuthController;
class TLNetworkPane;
class TLPaneResultRelay;
class TLPasswordEditor;
class TLSettingsProtectionChoice;
class wxBoxSizer;
class wxButton;
class wxCheckBox;
class wxNotebook;
class wxPanel;
class wxRadioButton;
class wxStaticText;
class wxTextCtrl;
class ZMutableDictionary;
class ZString;

class TLPaneSettings : public TLPane {
public:
    static constexpr const char* kLogTag = "PaneSettings";
    static constexpr int kTarnBoxCount = 5;

    // Uses the shared settings lock.
    TLPaneSettings(MTLAgent* agent, MTLAgentDefaults* defaults, wxWindow* parent);
    // Uses this settings lock (may be null).
    TLPaneSettings(MTLAgent* agent, MTLAgentDefaults* defaults, wxWindow* parent, TLASettingsAuthController* lock);
    ~TLPaneSettings() override;

    bool hasUpdateFeedPage() const { return m_hasUpdateFeed; }
    bool hasSASButton() const { return m_hasSASButton; }
    TLNetworkPane* networkPage() const { return m_network; }
    wxNotebook* notebook() const { return m_notebook; }
    // The protection type shown: pending, else the lock's.
    int32_t effectiveProtectionType() const;
    bool isProtectionPending() const;
    // The old-password check the password editor is given.
    bool checkOldPassword(const ZString* typed) const;

protected:
    void refill() override;
    void shownChanged(bool isShown) override;

private:
    void buildHeaders();
    wxStaticText* createHeaderLabel(wxWindow* parent, const char* key);
    wxPanel* buildGeneralPage();
    wxPanel* buildSecurityPage();
    wxPanel* buildUpdateFeedPage();
    void loadGeneralValues();
    void loadSecurityValues();
    void updateControls();
    void onAutoCheckToggled(bool isChecked);
    void enableSAS();
    void sasAnswered(int32_t result);
    void regenerateComputerID();
    void applySettings();
    void showProtectionType();
    void onProtectionChosen();
    void changeCustomPassword();
    // Runs the password editor (change mode when a custom password is in
    // effect); the new password after OK, else none.
    ZRef<ZString> askForPassword();
    bool isEnabledByState() const;
    void leaveLists();

    ZRef<MTLAgentDefaults> m_defaults;
    ZRef<ZMutableDictionary> m_headers;  // header key -> header text
    int m_labelWidth = 0;
    bool m_hasUpdateFeed = false;   // Alt was held at construction
    bool m_hasSASButton = false;    // the policy refuses services the sequence
    bool m_isRadioGuarded = false;  // the pane itself is changing the radio buttons
    ZRef<TLSettingsProtectionChoice> m_protection;
    TLPasswordEditor* m_openEditor = nullptr;  // while it runs modally
    ZRef<TLPaneResultRelay> m_sasAnswers;      // listed while the pane lives, with the button
    // Controls, owned by the window tree.
    wxNotebook* m_notebook = nullptr;
    wxPanel* m_generalPage = nullptr;
    wxCheckBox* m_hideTray = nullptr;
    wxCheckBox* m_autoCheck = nullptr;
    wxCheckBox* m_autoInstall = nullptr;
    wxButton* m_changeID = nullptr;
    wxCheckBox* m_notifier = nullptr;
    wxCheckBox* m_checkCAD = nullptr;
    wxButton* m_enableSAS = nullptr;
    wxRadioButton* m_protectionNone = nullptr;
    wxRadioButton* m_protectionAdmin = nullptr;
    wxRadioButton* m_protectionCustom = nullptr;
    wxButton* m_changePassword = nullptr;
    wxCheckBox* m_tarnBoxes[kTarnBoxCount] = {};
    wxCheckBox* m_cloud = nullptr;
    wxCheckBox* m_direct = nullptr;
    TLNetworkPane* m_network = nullptr;
    wxTextCtrl* m_appcastURL = nullptr;
    wxTextCtrl* m_interval = nullptr;
    wxButton* m_standard = nullptr;
    wxButton* m_testing = nullptr;
};
