// The port editor on a private desktop: the RDP row first with the ports
// given, "Save" only for two ports in 1 to 65535, an empty or zero field
// getting its default back when it loses the focus, Enter saving a valid
// form, and the owner's Enable switching only "Save".
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Agent/Settings/Wx/TLPane.h"
#include "Agent/Settings/Wx/TLProtocolsDialog.h"
#include "Support/ZGUISession.h"

namespace {

void leave(wxTextCtrl* field) {
    wxFocusEvent event(wxEVT_KILL_FOCUS, field->GetId());
    event.SetEventObject(field);
    field->ProcessWindowEvent(event);
}

void enter(wxTextCtrl* field) {
    wxCommandEvent event(wxEVT_TEXT_ENTER, field->GetId());
    event.SetEventObject(field);
    field->ProcessWindowEvent(event);
}

std::string textOf(wxTextCtrl* field) { return field->GetValue().ToStdString(); }

class TLProtocolsDialogTest : public ::testing::Test {
protected:
    ZGUISession m_session;
};

TEST_F(TLProtocolsDialogTest, SaveFollowsTheFormAndTheOwner) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        auto* dialog = new TLProtocolsDialog(nullptr, "Configure Ports");
        dialog->setPorts(5900, 3389);
        std::vector<wxTextCtrl*> fields = ZWxChildren<wxTextCtrl>(dialog);
        std::vector<wxStaticText*> labels = ZWxChildren<wxStaticText>(dialog);
        wxButton* save = ZWxButton(dialog, TLProtocolsDialog::kSaveId);
        if (!c.equal(fields.size(), size_t(2), "two fields") || !c.check(save != nullptr, "Save")) {
            (void)dialog->Destroy();
            return;
        }
        wxTextCtrl* rdp = fields[0];
        wxTextCtrl* vnc = fields[1];
        c.equal(labels.at(0)->GetLabel().ToStdString(), std::string("RDP port:"), "the RDP row first");
        c.equal(textOf(rdp), std::string("3389"), "RDP port shown");
        c.equal(textOf(vnc), std::string("5900"), "VNC port shown");
        wxTheApp->CallAfter([&] {
            c.check(save->IsEnabled(), "Save on once shown");
            struct Form {
                const char* rdp;
                const char* vnc;
                bool isValid;
            };
            const Form forms[] = {
                {"3389", "5900", true}, {"1", "65535", true},  {"0", "5900", false},   {"", "5900", false},
                {"3389", "", false},    {"65536", "5900", false}, {"3389", "99999", false}, {"00022", "5900", true},
            };
            for (const Form& form : forms) {
                rdp->SetValue(form.rdp);
                vnc->SetValue(form.vnc);
                c.equal(save->IsEnabled(), form.isValid, std::string("Save for ") + form.rdp + "/" + form.vnc);
            }
            // Cleared, then left: the default comes back and Save with it.
            vnc->SetValue("");
            c.check(!save->IsEnabled(), "Save off with an empty field");
            leave(vnc);
            c.equal(textOf(vnc), std::string("5900"), "the VNC default back");
            c.check(save->IsEnabled(), "Save on again");
            rdp->SetValue("000");
            leave(rdp);
            c.equal(textOf(rdp), std::string("3389"), "zeros give the RDP default");
            rdp->SetValue("4000");
            leave(rdp);
            c.equal(textOf(rdp), std::string("4000"), "a port is kept");
            // The owner forbids saving: only Save goes off.
            c.check(!dialog->Enable(false), "Enable answers false");
            c.check(!save->IsEnabled() && rdp->IsEnabled() && vnc->IsEnabled() && dialog->IsEnabled(),
                    "only Save off");
            vnc->SetValue("5901");
            c.check(!save->IsEnabled(), "typing does not save while forbidden");
            enter(vnc);
            c.check(dialog->IsModal(), "Enter does nothing while forbidden");
            (void)dialog->Enable(true);
            c.check(save->IsEnabled(), "Save on when allowed again");
            enter(vnc);
        });
        c.equal(dialog->ShowModal(), TLProtocolsDialog::kSaveId, "Enter saves a valid form");
        c.equal(dialog->rdpPort(), 4000, "the RDP port read back");
        c.equal(dialog->vncPort(), 5901, "the VNC port read back");
        ZWxPump();

        // Ports a service should not give are written as the defaults; Esc
        // cancels.
        auto* other = new TLProtocolsDialog(nullptr, "Configure Ports");
        other->setPorts(-1, 70000);
        c.equal(other->rdpPort(), 3389, "an RDP port past 65535 gives the default");
        c.equal(other->vncPort(), 5900, "a negative VNC port gives the default");
        wxTheApp->CallAfter([other] { ZWxPressKey(other, WXK_ESCAPE); });
        c.equal(other->ShowModal(), TLPane::kResultCancel, "Esc cancels");
        ZWxPump();
    }), "");
}

}  // namespace
