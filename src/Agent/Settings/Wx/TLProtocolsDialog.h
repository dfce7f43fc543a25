// TLProtocolsDialog: the small "Configure Ports" dialog in which the user
// sets the local ports of the Remote Desktop (RDP, first row) and VNC
// services offered through the cloud. The fields take digits only, at most
// five; the form is valid when both ports lie in 1 to 65535. "Save" (5102)
// and Enter end the dialog with 5102 while the form is valid and the owner
// allows saving (Enable); a field left empty or at 0 gets its default port
// back when it loses the focus. Cancel, Esc and the close box end it with
// 5101. The owner reads the ports after the modal run; the dialog goes by
// itself once hidden.
//
// GUI thread only. Log tag "ProtocolsDialog".
#pragma once

#include <cstdint>

#include "Agent/Settings/Wx/TLTransientDialog.h"

class wxButton;
class wxCommandEvent;
class wxFocusEvent;
class wxTextCtrl;

class TLProtocolsDialog : public TLTransientDialog {
public:
    static constexpr const char* kLogTag = "ProtocolsDialog";
    static constexpr int kSaveId = 5102;
    static constexpr int32_t kDefaultRDPPort = 3389;
    static constexpr int32_t kDefaultVNCPort = 5900;
    static constexpr int64_t kMaxPort = 65535;

    TLProtocolsDialog(wxWindow* parent, const wxString& title);
    ~TLProtocolsDialog() override;

    // Writes both ports into the fields, RDP first; each write counts as an
    // edit. A port outside 1 to 65535 writes the field's default instead.
    void setPorts(int32_t vncPort, int32_t rdpPort);
    // The fields' values (leading digits; 0 when empty).
    int32_t vncPort() const;
    int32_t rdpPort() const;

    // Allows or forbids saving: "Save" is enabled exactly when allowed and
    // the form is valid. The dialog and its fields stay enabled; answers
    // false.
    bool Enable(bool enable = true) override;
    // Both ports in 1 to 65535 and made of digits only.
    bool Validate() override;

    // The value of a field's text: its leading decimal digits, 0 when there
    // are none, 100000 for anything past five digits' worth.
    static int64_t portOfText(const wxString& text);

protected:
    void shownChanged(bool isShown) override;

private:
    void updateSave();
    bool canSave();
    void onText(wxCommandEvent& event);
    void onEnter(wxCommandEvent& event);
    void onFocus(wxFocusEvent& event);
    void onLeave(wxFocusEvent& event);
    const char* defaultPortText(const wxTextCtrl* field) const;

    wxTextCtrl* m_rdp = nullptr;  // controls, owned by the window tree
    wxTextCtrl* m_vnc = nullptr;
    wxButton* m_save = nullptr;
    bool m_isSavingAllowed = true;  // the owner's last Enable
};
