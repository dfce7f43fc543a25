// The network page on a private display: what it shows for the stored
// proxy (also for values of the wrong kind or out of range), typed values
// surviving a switch to "None", the password handed on only once typed, the
// gateway label, and "Check proxy" through a real SOCKS5 proxy (microsocks
// with a login) to a loopback probe target: valid with the right password,
// the error text with a wrong one, and nothing shown for a check cancelled
// by choosing "None".
#include "Agent/Settings/Wx/TLNetworkPane.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Shared/Settings/TLAgentPrefs.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "Agent/Settings/Wx/TLRecordingAgent.h"
#include "Agent/Update/TLKeyStrings.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Sockets/ZProxyClient.h"
#include "ArborModules/Sockets/ZProxyTestSupport.h"
#include "Support/ZGUISession.h"
#include "Support/ZProxyServers.h"
#include "Support/ZTestStrings.h"

namespace {

using namespace ZProxyTest;

void put(TLRecordingAgent* agent, const char* name, ZObject* value) {
    (void)agent->m_settings->settings()->setOrRemoveObjectForKey(value, ZTestString(name).get());
}

struct Page {
    TLNetworkPane* pane = nullptr;
    wxRadioButton* none = nullptr;
    wxRadioButton* custom = nullptr;
    std::vector<wxTextCtrl*> fields;  // host, port, user name, password
    wxButton* check = nullptr;
};

Page openPage(wxWindow* parent, TLRecordingAgent* agent) {
    Page page;
    page.pane = new TLNetworkPane(parent, 100, agent);
    std::vector<wxRadioButton*> radios = ZWxChildren<wxRadioButton>(page.pane);
    if (radios.size() == 2) {
        page.none = radios[0];
        page.custom = radios[1];
    }
    page.fields = ZWxChildren<wxTextCtrl>(page.pane);
    for (wxButton* button : ZWxChildren<wxButton>(page.pane))
        if (button->GetLabel() == "Check proxy")
            page.check = button;
    return page;
}

void choose(wxRadioButton* button) {
    button->SetValue(true);
    wxCommandEvent event(wxEVT_RADIOBUTTON, button->GetId());
    event.SetEventObject(button);
    event.SetInt(1);
    button->ProcessWindowEvent(event);
}

std::string text(const ZString* value) { return value ? ZTestText(value) : "(null)"; }

class TLNetworkPaneTest : public ::testing::Test {
protected:
    ZGUISession m_session;
};

TEST_F(TLNetworkPaneTest, ShowsAndHandsBackTheProxy) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(ZRunWxChild(m_session.display(), [](ZWxChecks& c) {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "page");
        enum class Port { kMissing, kNumber, kTooLarge, kText };
        const struct {
            const char* what;
            const char* mode;
            Port port;
            bool isHostText;  // else a number in its place
            const char* gateway;
            const char* shown[4];
            const char* gatewayText;
        } cases[] = {
            {"system reads as none", "system", Port::kNumber, true, nullptr, {"", "", "", ""}, "xxxxxx"},
            {"custom without a port", "custom", Port::kMissing, true, TLAgentPrefs::kDefaultGatewayURL,
             {"proxy.example", "0", "user", ""}, "Telvane Cloud"},
            {"custom", "custom", Port::kNumber, true, "https://gw.example.com/", {"proxy.example", "1080", "user", ""},
             "Custom"},
            {"a port over 65535", "custom", Port::kTooLarge, true, nullptr, {"proxy.example", "0", "user", ""},
             "xxxxxx"},
            {"values of the wrong kind", "custom", Port::kText, false, nullptr, {"", "0", "user", ""}, "xxxxxx"},
        };
        for (const auto& testCase : cases) {
            const std::string what = testCase.what;
            ZRef<TLRecordingAgent> agent(new TLRecordingAgent);
            put(agent.get(), kTLAgentSettingProxyMode, ZTestString(testCase.mode).get());
            put(agent.get(), kTLAgentSettingProxyHost,
                testCase.isHostText ? static_cast<ZObject*>(ZTestString("proxy.example").get())
                                    : static_cast<ZObject*>(ZNumber::numberWithInt(7).get()));
            ZRef<ZObject> port;
            if (testCase.port == Port::kNumber)
                port = ZNumber::numberWithInt(1080);
            else if (testCase.port == Port::kTooLarge)
                port = ZNumber::numberWithInt(70000);
            else if (testCase.port == Port::kText)
                port = ZTestString("1080");
            put(agent.get(), kTLAgentSettingProxyPort, port.get());
            put(agent.get(), kTLAgentSettingProxyUsername, ZTestString("user").get());
            put(agent.get(), kTLAgentSettingGSURL1New, testCase.gateway ? ZTestString(testCase.gateway).get() : nullptr);
            Page page = openPage(frame, agent.get());
            if (!c.check(page.none && page.fields.size() == 4 && page.check, what + ": controls")) {
                (void)page.pane->Destroy();
                continue;
            }
            for (int i = 0; i < 4; ++i)
                c.equal(page.fields[i]->GetValue().ToStdString(), std::string(testCase.shown[i]),
                        what + ": field " + std::to_string(i));
            c.equal(page.pane->gatewayText().ToStdString(), std::string(testCase.gatewayText), what + ": gateway");
            TLProxyPaneSettings settings = page.pane->proxySettings();
            const bool isCustom = std::string(testCase.mode) == "custom";
            c.equal(text(settings.mode.get()), std::string(isCustom ? "custom" : "none"), what + ": mode");
            // An untouched password is not handed on.
            c.equal(text(settings.password.get()), std::string("(null)"), what + ": no password");
            (void)page.pane->Destroy();
        }

        // Typing: the host survives "None"; the password goes once typed;
        // "Check proxy" and Validate need host and port.
        ZRef<TLRecordingAgent> agent(new TLRecordingAgent);
        Page page = openPage(frame, agent.get());
        if (c.check(page.custom && page.fields.size() == 4 && page.check, "typing: controls")) {
            c.check(page.pane->Validate() && !page.check->IsEnabled(), "none: valid, no check");
            choose(page.custom);
            c.check(!page.pane->Validate() && !page.check->IsEnabled(), "custom, empty: invalid");
            page.fields[0]->SetValue("127.0.0.1");
            c.check(!page.pane->Validate() && !page.check->IsEnabled(), "custom without a port: invalid");
            page.fields[1]->SetValue("1080");
            c.check(page.pane->Validate() && page.check->IsEnabled(), "host and port: valid");
            choose(page.none);
            c.check(page.fields[0]->GetValue().empty() && !page.fields[0]->IsEnabled(), "none: fields empty, off");
            c.equal(text(page.pane->proxySettings().host.get()), std::string("(null)"), "none: no host");
            choose(page.custom);
            c.equal(page.fields[0]->GetValue().ToStdString(), std::string("127.0.0.1"), "typed host back");
            TLProxyPaneSettings typed = page.pane->proxySettings();
            c.check(typed.port == 1080 && text(typed.host.get()) == "127.0.0.1", "typed host and port");
            page.fields[3]->SetValue("");
            c.equal(text(page.pane->proxySettings().password.get()), std::string(""), "a typed empty password");
            page.fields[3]->SetValue("pw");
            c.equal(text(page.pane->proxySettings().password.get()), std::string("pw"), "a typed password");
            // Waiting for the service: every input off; the values kept.
            agent->m_state = MTLAgent::kStateWaitingForService;
            page.pane->updateForAgentState();
            c.check(!page.custom->IsEnabled() && !page.fields[0]->IsEnabled() && !page.check->IsEnabled(),
                    "waiting: inputs off");
            c.equal(page.fields[0]->GetValue().ToStdString(), std::string("127.0.0.1"), "waiting: host kept");
        }
        (void)page.pane->Destroy();
        frame->Destroy();
        ZWxPump();
    }), "");
}

TEST_F(TLNetworkPaneTest, ChecksThroughARealSocksProxy) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    MicroSocks microsocks("user", "secret");
    ASSERT_TRUE(microsocks.isListening());
    // The probe target: a loopback listener whose queue takes the connection.
    int targetPort = 0;
    const int target = ZLoopback::listenTCP(&targetPort);
    ASSERT_GE(target, 0);
    // Silent after the greeting: a check through it waits.
    ScriptedProxy silent({"r3"});
    ASSERT_GT(silent.port, 0);
    const int socksPort = microsocks.port;
    const int silentPort = silent.port;
    EXPECT_EQ(ZRunWxChild(m_session.display(), [&](ZWxChecks& c) {
        auto* frame = new wxFrame(nullptr, wxID_ANY, "page");
        ZRef<TLRecordingAgent> agent(new TLRecordingAgent);
        Page page = openPage(frame, agent.get());
        if (!c.check(page.custom && page.fields.size() == 4 && page.check, "controls")) {
            frame->Destroy();
            return;
        }
        page.pane->setProbeTarget(ZTestString("127.0.0.1").get(), targetPort);
        choose(page.custom);
        const std::string refused =
            ZTestText(TLKeyStrings::errorDescription(kZErrProxyAuthFailed, nullptr).get());
        const struct {
            const char* what;
            int port;
            const char* password;
            std::string status;
        } cases[] = {
            {"the right login", socksPort, "secret", "Proxy settings valid"},
            {"a wrong password", socksPort, "wrong", refused},
        };
        for (const auto& testCase : cases) {
            const std::string what = testCase.what;
            page.fields[0]->SetValue("127.0.0.1");
            page.fields[1]->SetValue(std::to_string(testCase.port));
            page.fields[2]->SetValue("user");
            page.fields[3]->SetValue(testCase.password);
            ZWxClick(page.check);
            c.check(page.pane->isChecking() && !page.check->IsEnabled() && !page.fields[0]->IsEnabled(),
                    what + ": checking");
            c.equal(page.pane->statusText().ToStdString(), std::string("Checking..."), what + ": checking text");
            c.check(ZWxPumpUntil([&] { return !page.pane->isChecking(); }, 30.0), what + ": finished");
            c.equal(page.pane->statusText().ToStdString(), testCase.status, what + ": status");
            c.check(page.check->IsEnabled() && page.fields[0]->IsEnabled(), what + ": editable again");
        }
        // "None" during a check cancels it: nothing is shown.
        page.fields[1]->SetValue(std::to_string(silentPort));
        ZWxClick(page.check);
        c.check(page.pane->isChecking(), "silent: checking");
        c.check(silent.nextLine().rfind("r 05", 0) == 0, "silent: the greeting arrived");
        choose(page.none);
        c.check(!page.pane->isChecking(), "none: not checking");
        c.check(!ZWxPumpUntil([&] { return !page.pane->statusText().empty(); }, 1.0), "none: no status");
        (void)page.pane->Destroy();
        frame->Destroy();
        ZWxPump();
    }), "");
    ::close(target);
}

}  // namespace
