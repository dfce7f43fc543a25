// The settings dialog on a private display, over the real agent client and
// the service's Python stand-in: its tabs (four only with Alt held, pressed
// with xdotool), the logon-screen button only when the machine policy
// refuses it, OK writing every key of the dialog in one settings message
// (and no proxy password unless one was typed), a state report refreshing
// only the update feed fields, the SAS and computer identifier round trips,
// the protection change sent after the settings with the hash Python's
// hashlib computes, Cancel dropping it, and malformed reports from the
// service doing no harm.
#include "Agent/Settings/Wx/TLPaneSettings.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/notebook.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/time.h>

#include <functional>
#include <string>
#include <vector>

#include "Shared/App/TLAgentDefaultsAgent.h"
#include "Agent/App/Wx/ZAgentTestProcess.h"
#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Agent/RPC/TLAgentDaemonEndpointRegistry.h"
#include "Agent/RPC/TLAgentRPCClient.h"
#include "Shared/Settings/TLASettingsAuthController.h"
#include "Agent/Settings/TLASettingsAuthControllerLinux.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Agent/Settings/Wx/TLNetworkPane.h"
#include "Agent/Settings/Wx/TLPasswordEditor.h"
#include "Agent/Settings/Wx/ZPaneTestInput.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Platform/Input/ZSASEmitter.h"
#include "Platform/Registry/ZFileManagerRegistry.h"
#include "Platform/Registry/ZRegistryTestRoots.h"
#include "Support/ZGUISession.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTestStrings.h"

namespace {

constexpr double kSeconds = 20.0;

// The settings the service reports: Tarn on, cloud on and direct off,
// update checks off with automatic installs on, the informer, the logon
// check and the ask and admin rights off, a custom proxy whose password the
// service keeps to itself.
const char* const kReportedSettings =
    R"("agentSettings": {"kTLAgentSettingTLP2": true, "kTLAgentSettingTLPFT": true,)"
    R"( "enable_cloud_connections": true, "enable_direct_connections": false,)"
    R"( "check_for_updates_automatically": false, "hide_tray_icon_if_not_controlled": true,)"
    R"( "enable_connection_informer": false, "check_on_startup_if_CAD_enabled": false,)"
    R"( "allow_ask_for_tarn_or_ft": false, "allow_admin_connect_any_tarn_session": false,)"
    R"( "permissions": {"auto_update": true, "screenshot": true},)"
    R"( "kTLAgentSettingAppcastURL": "https://feed.example/a.xml", "kTLAgentSettingAppcastCheckInterval": 600,)"
    R"( "proxy_mode": "custom", "proxy_host": "127.0.0.1", "proxy_port": 1080, "proxy_username": "user",)"
    R"( "kTLAgentSettingGSURL1New": "https://gw.example.com/"})";

std::string stateLine(int state, const std::string& settings = kReportedSettings) {
    return "send {\"msg\": \"updateState\", \"connectionState\": " + std::to_string(state) +
           (settings.empty() ? "" : ", " + settings) + "}";
}

void setPolicy(int value) {
    (void)ZFileManagerRegistry::manager()->setValueAtPath(ZNumber::numberWithInt(value).get(),
                                                          ZTestString(ZSASEmitter::kSoftwareSASGenerationPath).get());
}

// The open modal dialog other than the pane, or null.
wxDialog* openDialog(wxWindow* except) {
    for (wxWindow* window : wxTopLevelWindows)
        if (window != except && window->IsKindOf(wxCLASSINFO(wxDialog)) && static_cast<wxDialog*>(window)->IsModal())
            return static_cast<wxDialog*>(window);
    return nullptr;
}

// Once a modal dialog other than the pane is open, runs the step with it;
// looks again on each turn of the event loop until the deadline.
void whenDialogOpens(wxWindow* pane, std::function<void(wxDialog*)> step, wxLongLong deadline = 0) {
    if (deadline == 0)
        deadline = wxGetLocalTimeMillis() + static_cast<long>(kSeconds * 1000);
    wxTheApp->CallAfter([=] {
        wxDialog* dialog = openDialog(pane);
        if (!dialog) {
            if (wxGetLocalTimeMillis() < deadline)
                whenDialogOpens(pane, step, deadline);
            return;
        }
        step(dialog);
    });
}

// The texts of the window's labels, a wrapped text joined again.
std::string labelsOf(wxWindow* window) {
    std::string text;
    for (wxStaticText* label : ZWxChildren<wxStaticText>(window))
        text += (text.empty() ? "" : " ") + label->GetLabelText().ToStdString(wxConvUTF8);
    return text;
}

// Takes in what the service printed during the seconds.
void readFor(warden_test::Process& service, double seconds) { (void)service.waitFor("\x01(never)", seconds); }

wxButton* buttonLabelled(wxWindow* window, const char* label) {
    for (wxButton* button : ZWxChildren<wxButton>(window))
        if (button->GetLabel() == label)
            return button;
    return nullptr;
}

wxCheckBox* boxLabelled(wxWindow* window, const char* label) {
    for (wxCheckBox* box : ZWxChildren<wxCheckBox>(window))
        if (box->GetLabel() == label)
            return box;
    return nullptr;
}

wxRadioButton* radioLabelled(wxWindow* window, const char* label) {
    for (wxRadioButton* radio : ZWxChildren<wxRadioButton>(window))
        if (radio->GetLabel() == label)
            return radio;
    return nullptr;
}

void toggle(wxCheckBox* box, bool value) {
    box->SetValue(value);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetInt(value ? 1 : 0);
    event.SetEventObject(box);
    box->ProcessWindowEvent(event);
}

void choose(wxRadioButton* button) {
    button->SetValue(true);
    wxCommandEvent event(wxEVT_RADIOBUTTON, button->GetId());
    event.SetEventObject(button);
    event.SetInt(1);
    button->ProcessWindowEvent(event);
}

// Fills the password editor's fields (old only in change mode) and
// confirms when it can.
void answerPasswordEditor(wxDialog* dialog, const std::string& old, const std::string& password,
                          bool* wasConfirmable) {
    std::vector<wxTextCtrl*> fields = ZWxChildren<wxTextCtrl>(dialog);
    size_t at = 0;
    if (fields.size() == 3)
        fields[at++]->SetValue(old);
    if (fields.size() >= 2) {
        fields[at]->SetValue(password);
        fields[at + 1]->SetValue(password);
    }
    wxButton* confirm = ZWxButton(dialog, TLPane::kResultOK);
    *wasConfirmable = confirm && confirm->IsEnabled();
    if (*wasConfirmable)
        ZWxClick(confirm);
    else
        dialog->EndModal(TLPane::kResultCancel);
}

std::string pythonHash(const std::string& password) {
    ZPeerOutput python = ZRunPeerCommand("/usr/bin/python3 -c \"import hashlib; print(hashlib.pbkdf2_hmac('sha256', b'" +
                                         password + "', b'ambermoorlit', 5000).hex())\"");
    return python.ok && !python.text.empty() ? python.text.substr(0, python.text.size() - 1) : "(python failed)";
}

// The service's lines from the mark on that carry the text.
std::vector<std::string> linesWith(const std::string& output, size_t mark, const std::string& text) {
    std::vector<std::string> lines;
    size_t at = output.find(text, mark);
    while (at != std::string::npos) {
        const size_t start = output.rfind('\n', at) + 1;  // npos + 1 is 0: the first line
        const size_t end = output.find('\n', at);
        lines.push_back(output.substr(start, end == std::string::npos ? std::string::npos : end - start));
        at = output.find(text, end == std::string::npos ? output.size() : end);
    }
    return lines;
}

bool has(const std::string& line, const std::string& text) { return line.find(text) != std::string::npos; }

class TLPaneSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
        m_service = std::make_unique<warden_test::Process>(std::vector<std::string>{
            "/usr/bin/python3", agent_test::sourceDir() + "/tests/Agent/App/Wx/fake_warden.py", "--answer"});
        ASSERT_TRUE(m_service->waitFor("\n", kSeconds)) << m_service->output();
        const int port = agent_test::numberAfter(m_service->output(), "listening ");
        ASSERT_GT(port, 0) << m_service->output();
        ASSERT_TRUE(agent_test::publishPort(port));
    }

    // Runs the body in a GUI child with a started link that holds the
    // reported settings and a settings lock bound to it.
    std::string run(const std::function<void(ZWxChecks&, TLAgentRPCClient*, TLASettingsAuthController*,
                                             const std::function<bool(const std::string&)>&)>& body) {
        warden_test::Process& service = *m_service;
        return ZRunWxChild(m_session.display(), [&](ZWxChecks& c) {
            ZRef<TLAgentRPCClient> link = TLAgentRPCClient::create(TLAgentDaemonEndpointRegistry::create().get(),
                                                                   nullptr, /*isManagedLaunch=*/false,
                                                                   ZTestString("task").get(), /*isElevated=*/false,
                                                                   nullptr);
            link->startSession();
            auto serviceSaid = [&service](const std::string& text) {
                return ZWxPumpUntil([&] { return service.waitFor(text, 0.05); }, kSeconds);
            };
            c.check(serviceSaid("\"updateState\""), "the link checks in");
            c.check(service.writeLine(stateLine(2)), "settings reported");
            c.check(ZWxPumpUntil([&] {
                ZRef<TLAgentSettings> settings = link->agentSettings();
                return link->connectionState() == 2 &&
                       settings->settings()->stringForKey(ZTestString("proxy_host").get());
            }), "the link has the settings");
            ZRef<ZObject> made = TLASettingsAuthControllerLinux::create();
            ZRef<TLASettingsAuthController> lock(ZConformsTo<TLASettingsAuthController>(made.get()));
            lock->setAgent(link.get());
            body(c, link.get(), lock.get(), serviceSaid);
            lock->setAgent(nullptr);
            link->stopSession();
            ZWxPump();
        });
    }

    ZGUISession m_session;
    ZRegistryTestRoots m_roots;
    std::unique_ptr<warden_test::Process> m_service;
};

TEST_F(TLPaneSettingsTest, TabsButtonsAndWhatOKSends) {
    warden_test::Process& service = *m_service;
    EXPECT_EQ(run([&](ZWxChecks& c, TLAgentRPCClient* link, TLASettingsAuthController* lock, const auto& serviceSaid) {
        ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
        // Tabs and the logon-screen button.
        const struct {
            const char* what;
            bool isAltHeld;
            int policy;
            size_t tabs;
            bool hasSASButton;
        } layouts[] = {
            {"plain, policy refuses", false, 0, 3, true},
            {"alt held, policy allows", true, 2, 4, false},
        };
        for (const auto& layout : layouts) {
            const std::string what = layout.what;
            setPolicy(layout.policy);
            if (layout.isAltHeld)
                c.check(ZXdotool({"keydown", "alt"}), what + ": alt down");
            auto* pane = new TLPaneSettings(link, defaults.get(), nullptr, lock);
            if (layout.isAltHeld)
                c.check(ZXdotool({"keyup", "alt"}), what + ": alt up");
            c.equal(pane->notebook()->GetPageCount(), layout.tabs, what + ": tabs");
            if (layout.tabs == 4)
                c.equal(pane->notebook()->GetPageText(3).ToStdString(), std::string("Connection"), what + ": fourth");
            c.equal(buttonLabelled(pane, "Enable on logon screen") != nullptr, layout.hasSASButton, what + ": SAS");
            (void)pane->Destroy();
            ZWxPump();
        }

        // Edits, then OK: one settings message with every key.
        setPolicy(0);
        c.check(ZXdotool({"keydown", "alt"}), "alt down");
        auto* pane = new TLPaneSettings(link, defaults.get(), nullptr, lock);
        c.check(ZXdotool({"keyup", "alt"}), "alt up");
        if (!c.equal(pane->notebook()->GetPageCount(), size_t(4), "four tabs")) {
            (void)pane->Destroy();
            return;
        }
        wxCheckBox* autoCheck = boxLabelled(pane, "Automatically check for updates");
        wxCheckBox* autoInstall = boxLabelled(pane, "Install updates automatically");
        wxCheckBox* hideTray = boxLabelled(pane, "Hide when not controlled");
        wxCheckBox* cloud = boxLabelled(pane, "Enable cloud connections and Telvane Atrium");
        wxCheckBox* direct = boxLabelled(pane, "Enable direct connections");
        wxCheckBox* lockBox = boxLabelled(pane, "Lock computer when user disconnects from console session");
        std::vector<wxTextCtrl*> feed = ZWxChildren<wxTextCtrl>(pane->notebook()->GetPage(3));
        if (!c.check(autoCheck && autoInstall && hideTray && cloud && direct && lockBox && feed.size() == 2,
                     "controls")) {
            (void)pane->Destroy();
            return;
        }
        c.check(!autoCheck->GetValue() && autoInstall->GetValue() && hideTray->GetValue(), "loaded boxes");
        c.check(!autoInstall->IsEnabled(), "install off while checks are off");
        c.check(cloud->GetValue() && !cloud->IsEnabled() && direct->IsEnabled(), "the only checked box is locked");
        c.check(lockBox->IsEnabled(), "Tarn boxes on with Tarn");
        c.equal(feed[0]->GetValue().ToStdString(), std::string("https://feed.example/a.xml"), "feed URL");
        c.equal(feed[1]->GetValue().ToStdString(), std::string("600"), "feed interval");
        toggle(direct, true);
        c.check(cloud->IsEnabled(), "direct checked frees the cloud box");
        toggle(cloud, false);
        c.check(!direct->IsEnabled(), "cloud cleared locks the direct box");
        toggle(hideTray, false);
        // A report refreshes the feed fields, not the edited boxes.
        feed[0]->SetValue("edited");
        c.check(service.writeLine(stateLine(2)), "a second report");
        c.check(ZWxPumpUntil([&] { return feed[0]->GetValue() == "https://feed.example/a.xml"; }), "URL restored");
        c.check(!hideTray->GetValue() && !cloud->GetValue(), "edited boxes kept");
        // "Testing", then an empty URL and an interval with a tail.
        ZWxClick(buttonLabelled(pane, "Testing"));
        c.equal(feed[0]->GetValue().ToStdString(), std::string(TLAgentDefaultsAgent::kAppcastURLDevel), "testing URL");
        c.equal(feed[1]->GetValue().ToStdString(), std::string("45"), "testing interval");
        feed[0]->SetValue("");
        feed[1]->SetValue("45x7");
        // A custom proxy without a port: OK refused with the message.
        std::vector<wxTextCtrl*> proxy = ZWxChildren<wxTextCtrl>(pane->networkPage());
        if (c.check(proxy.size() == 4, "proxy fields")) {
            c.equal(proxy[1]->GetValue().ToStdString(), std::string("1080"), "proxy port shown");
            proxy[1]->SetValue("");
            std::string message;
            whenDialogOpens(pane, [&message](wxDialog* box) {
                message = labelsOf(box);
                box->EndModal(TLPane::kResultCancel);
            });
            const size_t before = service.output().size();
            ZWxClick(ZWxButton(pane, TLPane::kResultOK));
            c.check(ZWxPumpUntil([&message] { return !message.empty(); }), "refused");
            c.check(has(message, "Address and port should be specified for custom SOCKS5 proxy."), "message: " + message);
            readFor(service, 0.2);
            c.check(linesWith(service.output(), before, "kTLAgentRPCMessageSetSettings").empty(), "nothing sent");
            proxy[1]->SetValue("1081");
        }
        const size_t mark = service.output().size();
        wxTheApp->CallAfter([pane] { ZWxClick(ZWxButton(pane, TLPane::kResultOK)); });
        c.equal(pane->ShowModal(), TLPane::kResultOK, "OK ends");
        c.check(serviceSaid("kTLAgentRPCMessageSetSettings"), "settings sent");
        std::vector<std::string> sent = linesWith(service.output(), mark, "kTLAgentRPCMessageSetSettings");
        if (c.equal(sent.size(), size_t(1), "one settings message")) {
            const std::string& line = sent[0];
            for (const char* expected :
                 {"\"auto_update\": false", "\"screenshot\": true", "\"check_for_updates_automatically\": false",
                  "\"hide_tray_icon_if_not_controlled\": false", "\"enable_cloud_connections\": false",
                  "\"enable_direct_connections\": true", "\"enable_connection_informer\": false",
                  "\"check_on_startup_if_CAD_enabled\": false", "\"allow_trusted_without_auth\": false",
                  "\"allow_ask_for_tarn_or_ft\": false", "\"lock_screen_on_console_session_disconnect\": false",
                  "\"force_single_tarn_session\": false", "\"allow_admin_connect_any_tarn_session\": false",
                  "\"kTLAgentSettingAppcastURL\": \"https://download.telvane.com/agent-win/appcast_64.xml\"",
                  "\"kTLAgentSettingAppcastCheckInterval\": 45", "\"proxy_mode\": \"custom\"",
                  "\"proxy_host\": \"127.0.0.1\"", "\"proxy_port\": 1081", "\"proxy_username\": \"user\"",
                  "\"kTLAgentSettingGSURL1New\": \"https://gw.example.com/\""})
                c.check(has(line, expected), std::string("sent ") + expected);
            c.check(!has(line, "proxy_password"), "no proxy password when none was typed");
        }
        ZWxPump();
    }), "");
}

TEST_F(TLPaneSettingsTest, SASAndComputerIDRoundTrips) {
    warden_test::Process& service = *m_service;
    EXPECT_EQ(run([&](ZWxChecks& c, TLAgentRPCClient* link, TLASettingsAuthController* lock, const auto& serviceSaid) {
        ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
        setPolicy(0);
        auto* pane = new TLPaneSettings(link, defaults.get(), nullptr, lock);
        wxButton* sas = buttonLabelled(pane, "Enable on logon screen");
        wxButton* change = buttonLabelled(pane, "Change");
        if (!c.check(sas && change, "buttons")) {
            (void)pane->Destroy();
            return;
        }
        // Refused with -5: the error box with the code, the button back.
        ZWxClick(sas);
        c.check(!sas->IsEnabled(), "disabled while asking");
        c.check(serviceSaid("\"enableSAS\""), "enableSAS sent");
        std::string message;
        whenDialogOpens(pane, [&message](wxDialog* box) {
            message = labelsOf(box);
            box->EndModal(TLPane::kResultCancel);
        });
        c.check(service.writeLine(R"(send {"msg": "enableSAS", "sasResult": -5})"), "refusal sent");
        c.check(ZWxPumpUntil([&] { return sas->IsEnabled(); }), "the button is back");
        c.check(has(message, "Failed to enable Ctrl+Alt+Del (error: -5)."), "error box: " + message);
        // An answer without a code changes nothing; 0 hides the button. Both
        // commands go to the stand-in in one write, as lines may arrive.
        ZWxClick(sas);
        c.check(service.writeLine(R"(send {"msg": "enableSAS", "sasResult": "no"})"
                                  "\n"
                                  R"(send {"msg": "enableSAS", "sasResult": 0})"),
                "bad answer and success sent");
        c.check(ZWxPumpUntil([&] { return !sas->IsShown(); }), "hidden on success");

        // Computer ID: No sends nothing, Yes sends once and disables.
        const size_t mark = service.output().size();
        std::string question;
        whenDialogOpens(pane, [&question](wxDialog* box) {
            question = labelsOf(box);
            ZWxClick(ZWxButton(box, 6001));
        });
        ZWxClick(change);
        c.check(has(question, "regenerate your Computer ID"), "the question: " + question);
        c.check(change->IsEnabled(), "No: still enabled");
        whenDialogOpens(pane, [](wxDialog* box) { ZWxClick(ZWxButton(box, 6000)); });
        ZWxClick(change);
        c.check(!change->IsEnabled(), "Yes: disabled");
        c.check(serviceSaid("changeComputerID"), "changeComputerID sent");
        readFor(service, 0.2);
        c.equal(linesWith(service.output(), mark, "changeComputerID").size(), size_t(1), "sent once");
        // Malformed reports: no harm; then a good one enables "Change".
        c.check(service.writeLine(stateLine(2, R"("agentSettings": {"proxy_mode": 7, "proxy_host": [1],)"
                                               R"( "proxy_port": 70000, "kTLAgentSettingGSURL1New": "https://a\u0001b/"})")),
                "malformed settings sent");
        c.check(service.writeLine(R"(send {"msg": "checkGatewayReply"})"), "a reply without result sent");
        c.check(service.writeLine(stateLine(2)), "a good report sent");
        c.check(ZWxPumpUntil([&] { return change->IsEnabled(); }), "the next report enables Change");
        (void)pane->Destroy();
        ZWxPump();
    }), "");
}

TEST_F(TLPaneSettingsTest, ProtectionIsSentAfterTheSettingsOrDropped) {
    warden_test::Process& service = *m_service;
    EXPECT_EQ(run([&](ZWxChecks& c, TLAgentRPCClient* link, TLASettingsAuthController* lock, const auto& serviceSaid) {
        ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
        // Cancel drops a choice.
        {
            const size_t mark = service.output().size();
            auto* pane = new TLPaneSettings(link, defaults.get(), nullptr, lock);
            wxRadioButton* admin = radioLabelled(pane, "Windows Administrator password");
            if (c.check(admin != nullptr, "admin radio")) {
                choose(admin);
                c.check(pane->isProtectionPending() && pane->effectiveProtectionType() == 1, "admin pending");
            }
            wxTheApp->CallAfter([pane] { ZWxClick(ZWxButton(pane, TLPane::kResultCancel)); });
            c.equal(pane->ShowModal(), TLPane::kResultCancel, "Cancel ends");
            c.check(!pane->isProtectionPending(), "dropped on Cancel");
            ZWxPump();
            readFor(service, 0.2);
            c.check(linesWith(service.output(), mark, "kTLAgentRPCMessageSetSettings").empty(), "Cancel sends nothing");
            c.equal(lock->authType(), 0, "the lock unchanged");
        }
        // Custom password P, then a change that must name P as the old one.
        const size_t mark = service.output().size();
        auto* pane = new TLPaneSettings(link, defaults.get(), nullptr, lock);
        wxRadioButton* custom = radioLabelled(pane, "Custom password");
        wxButton* changePassword = buttonLabelled(pane, "Change custom password");
        if (!c.check(custom && changePassword, "protection controls")) {
            (void)pane->Destroy();
            return;
        }
        c.check(!changePassword->IsEnabled(), "change off without a custom password");
        // A cancelled editor leaves the earlier choice.
        whenDialogOpens(pane, [](wxDialog* editor) { editor->EndModal(TLPane::kResultCancel); });
        choose(custom);
        c.check(!pane->isProtectionPending() && radioLabelled(pane, "None")->GetValue(), "cancelled: none again");
        bool wasConfirmable = false;
        whenDialogOpens(pane, [&wasConfirmable](wxDialog* editor) {
            answerPasswordEditor(editor, "", "first-Pw1", &wasConfirmable);
        });
        choose(custom);
        c.check(wasConfirmable, "set mode: confirmable");
        c.check(pane->isProtectionPending() && pane->effectiveProtectionType() == 2, "custom pending");
        c.check(changePassword->IsEnabled(), "change on");
        // The old password is the pending one, not a guess.
        bool wrongWasConfirmable = true;
        whenDialogOpens(pane, [&wrongWasConfirmable](wxDialog* editor) {
            answerPasswordEditor(editor, "guess", "second-Pw2", &wrongWasConfirmable);
        });
        ZWxClick(changePassword);
        c.check(!wrongWasConfirmable, "a wrong old password is refused");
        whenDialogOpens(pane, [&wasConfirmable](wxDialog* editor) {
            answerPasswordEditor(editor, "first-Pw1", "second-Pw2", &wasConfirmable);
        });
        ZWxClick(changePassword);
        c.check(wasConfirmable, "the pending password is the old one");
        c.check(pane->checkOldPassword(ZTestString("second-Pw2").get()), "the new one pending");
        wxTheApp->CallAfter([pane] { ZWxClick(ZWxButton(pane, TLPane::kResultOK)); });
        c.equal(pane->ShowModal(), TLPane::kResultOK, "OK ends");
        c.check(!pane->isProtectionPending(), "nothing pending after OK");
        c.check(ZWxPumpUntil([&] {
            readFor(service, 0.05);
            return linesWith(service.output(), mark, "kTLAgentRPCMessageSetSettings").size() >= 2;
        }), "two settings messages");
        std::vector<std::string> sent = linesWith(service.output(), mark, "kTLAgentRPCMessageSetSettings");
        if (c.equal(sent.size(), size_t(2), "settings, then protection")) {
            c.check(!has(sent[0], "settings_password_hash"), "the first without the hash");
            c.check(has(sent[1], "\"settings_password_type\": \"password\""), "the type");
            c.check(has(sent[1], "\"settings_password_hash\": \"" + pythonHash("second-Pw2") + "\""),
                    "the hash: " + sent[1]);
        }
        ZWxPump();
    }), "");
}

}  // namespace
