// The gateway editor: how a typed URL is taken (trailing white space gone,
// scheme and host in lower case, the rest as typed) and when it is
// acceptable; and on a private display, the message of each check answer,
// OK only after a check that answered "connected" and until the next edit,
// a default gateway shown as "Telvane Cloud", and Enter doing nothing while
// OK is disabled.
#include "Agent/Settings/Wx/TLGSEditor.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <string>
#include <vector>

#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Shared/Settings/TLAgentPrefs.h"
#include "Agent/Settings/Wx/TLPane.h"
#include "Agent/Settings/Wx/TLRecordingAgent.h"
#include "ArborFoundation/Text/ZString.h"
#include "Support/ZGUISession.h"
#include "Support/ZTestStrings.h"

namespace {

TEST(TLGSEditorURL, NormalisesSchemeAndHostOnly) {
    const struct {
        const char* typed;
        const char* taken;
        bool isAcceptable;
    } cases[] = {
        {"HTTPS://GW.Example.COM/Path?Q=A  ", "https://gw.example.com/Path?Q=A", true},
        {"Http://User:PassWord@Host.Example:8443/A\t\r\n \v\f", "http://User:PassWord@host.example:8443/A", true},
        {"https://GW.EXAMPLE.COM", "https://gw.example.com", true},
        {"https://[FE80::1]:443/X", "https://[fe80::1]:443/X", true},
        {" https://gw.example.com/", " https://gw.example.com/", false},
        {"FTP://Host/Path", "ftp://host/Path", false},
        {"gw.Example.com", "gw.Example.com", false},
        {"https://gw.exa\x01mple.com/", "https://gw.exa\x01mple.com/", false},
        {"https://gw.example.com/a\x7f", "https://gw.example.com/a\x7f", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        ZRef<ZString> taken = TLGSEditor::normalizedURL(ZTestString(c.typed).get());
        EXPECT_EQ(ZTestText(taken.get()), c.taken);
        EXPECT_EQ(TLGSEditor::isAcceptableURL(taken.get()), c.isAcceptable);
    }
    EXPECT_FALSE(TLGSEditor::normalizedURL(nullptr));
    EXPECT_FALSE(TLGSEditor::isAcceptableURL(nullptr));
}

// Types into the field as the user does: a change event follows.
void type(wxTextCtrl* field, const wxString& text) { field->SetValue(text); }

void choose(wxRadioButton* button) {
    button->SetValue(true);
    wxCommandEvent event(wxEVT_RADIOBUTTON, button->GetId());
    event.SetEventObject(button);
    event.SetInt(1);
    button->ProcessWindowEvent(event);
}

class TLGSEditorTest : public ::testing::Test {
protected:
    ZGUISession m_session;
};

TEST_F(TLGSEditorTest, ChecksAnswersAndOK) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        ZRef<TLRecordingAgent> agent(new TLRecordingAgent);
        // The default gateway: "Telvane Cloud", the field empty and off, OK
        // off until a change.
        {
            auto* editor = new TLGSEditor(agent.get(), ZTestString(TLAgentPrefs::kDefaultGatewayURL).get(), nullptr);
            std::vector<wxRadioButton*> radios = ZWxChildren<wxRadioButton>(editor);
            std::vector<wxTextCtrl*> fields = ZWxChildren<wxTextCtrl>(editor);
            wxButton* ok = ZWxButton(editor, TLGSEditor::kOKButtonID);
            if (c.check(radios.size() == 2 && fields.size() == 1 && ok, "cloud: controls")) {
                c.check(radios[0]->GetValue(), "cloud: Telvane Cloud chosen");
                c.check(fields[0]->GetValue().empty() && !fields[0]->IsEnabled(), "cloud: field empty and off");
                c.check(!ok->IsEnabled(), "cloud: OK off before a change");
                choose(radios[1]);
                choose(radios[0]);
                c.check(ok->IsEnabled(), "cloud: OK after a change, without a check");
                c.equal(ZTestText(editor->url().get()), std::string(TLAgentPrefs::kDefaultGatewayURL), "cloud: url");
            }
            (void)editor->Destroy();
            ZWxPump();
        }
        // A custom gateway: each answer's message; OK only after 2.
        auto* editor = new TLGSEditor(agent.get(), ZTestString("https://gw.example.com/").get(), nullptr);
        std::vector<wxRadioButton*> radios = ZWxChildren<wxRadioButton>(editor);
        std::vector<wxTextCtrl*> fields = ZWxChildren<wxTextCtrl>(editor);
        wxButton* ok = ZWxButton(editor, TLGSEditor::kOKButtonID);
        wxButton* validate = nullptr;
        for (wxButton* button : ZWxChildren<wxButton>(editor))
            if (button->GetLabel() == "Validate Gateway")
                validate = button;
        if (!c.check(radios.size() == 2 && fields.size() == 1 && ok && validate, "custom: controls")) {
            (void)editor->Destroy();
            return;
        }
        wxTextCtrl* field = fields[0];
        c.check(radios[1]->GetValue() && field->GetValue() == "https://gw.example.com/", "custom: shown");
        c.check(!validate->IsEnabled() && !ok->IsEnabled(), "custom: both off before an edit");
        type(field, "HTTPS://GW.Example.COM/Path  ");
        c.check(validate->IsEnabled() && !ok->IsEnabled(), "edited: Validate only");
        const struct {
            int32_t answer;
            const char* message;
            bool isOK;
        } answers[] = {
            {0, "Telvane Gateway cannot be connected. Please check network connectivity.", false},
            {3, "To use the specified gateway you need to update your Telvane client.", false},
            {5, "SSL error. Please check that you entered Telvane Gateway URL correctly.", false},
            {6, "Proxy Error. Please check that you entered Telvane Gateway URL correctly and your proxy settings "
                "are valid.",
             false},
            {1, "Telvane Gateway Error. Please check that you entered Telvane Gateway URL correctly.", false},
            {4, "Telvane Gateway Error. Please check that you entered Telvane Gateway URL correctly.", false},
            {-7, "Telvane Gateway Error. Please check that you entered Telvane Gateway URL correctly.", false},
            {2, "Gateway settings are valid.", true},
            // A failed repeat of an unchanged text keeps the success.
            {0, "Telvane Gateway cannot be connected. Please check network connectivity.", true},
        };
        for (const auto& a : answers) {
            const std::string what = "answer " + std::to_string(a.answer);
            ZWxClick(validate);
            c.check(editor->isChecking() && !ok->IsEnabled() && !field->IsEnabled(), what + ": checking");
            c.equal(editor->messageText().ToStdString(), std::string("Checking..."), what + ": checking text");
            // A state report meanwhile starts no second check.
            agent->report(MTLAgent::kStateConnected);
            c.check(!validate->IsEnabled() && !ok->IsEnabled(), what + ": still checking after a report");
            agent->gatewayCheckListeners.fire(ZSelectorArg(), a.answer);
            c.check(!editor->isChecking(), what + ": answered");
            c.equal(editor->messageText().ToStdString(), std::string(a.message), what + ": message");
            c.equal(ok->IsEnabled(), a.isOK, what + ": OK");
            // One answer per check: a stray one changes nothing.
            agent->gatewayCheckListeners.fire(ZSelectorArg(), 2);
            c.equal(editor->messageText().ToStdString(), std::string(a.message), what + ": stray answer ignored");
        }
        c.equal(ZTestText(editor->url().get()), std::string("https://gw.example.com/Path"), "url taken");
        // One more character withdraws the success; Enter then does nothing.
        type(field, "HTTPS://GW.Example.COM/Path2");
        c.check(!ok->IsEnabled(), "an edit withdraws OK");
        ZWxPressKey(editor, WXK_RETURN);
        c.check(editor->GetReturnCode() != TLPane::kResultOK, "Enter with OK off does nothing");
        // A scheme other than http and https: no check.
        type(field, "ftp://gw.example.com/");
        c.check(!validate->IsEnabled(), "ftp: Validate off");
        // Waiting for the service: both off.
        type(field, "https://gw.example.com/");
        agent->report(MTLAgent::kStateWaitingForService);
        c.check(ZWxPumpUntil([validate] { return !validate->IsEnabled(); }), "waiting: Validate off");
        agent->report(MTLAgent::kStateConnected);
        c.check(ZWxPumpUntil([validate] { return validate->IsEnabled(); }), "back: Validate on");
        // Validated, then OK by Enter ends the run with OK.
        ZWxClick(validate);
        agent->gatewayCheckListeners.fire(ZSelectorArg(), 2);
        wxTheApp->CallAfter([editor] { ZWxPressKey(editor, WXK_NUMPAD_ENTER); });
        c.equal(editor->ShowModal(), TLPane::kResultOK, "Enter ends with OK");
        c.equal(agent->gatewayCheckListeners.count(), size_t(0), "no listener left");
        ZWxPump();
    }), "");
}

}  // namespace
