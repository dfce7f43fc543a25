// The main window on a private X server, fed by a scripted link: the state
// table (texts, images, icons), the first "waiting" state, the access code's
// rules and shortening, the trusted users' two lines, the Atrium, cloud and
// direct rows and their edge cases, bad settings, the title, the tray
// tooltip and the address refresh, the geometry at 96 and 192 dpi, and the
// pane openers with the settings lock; then the real agent with a tray: its
// state display and row buttons, its tray icon following remote users and
// unread chat, and its geometry as the accessibility layer reports it.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Shared/App/TLAgentDefaultsAgent.h"
#include "Agent/App/Wx/TLAgentFrame.h"
#include "Agent/App/Wx/TLAgentFrameTestSupport.h"
#include "Agent/App/Wx/TLButton.h"
#include "Agent/App/Wx/TLGUIHelper.h"
#include "Agent/App/Wx/ZAgentTestProcess.h"
#include "Agent/App/Wx/ZWxChildRun.h"
#include "Agent/App/Wx/ZWxTestPump.h"
#include "Agent/RPC/TLStubAgent.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLWardenDesc.h"
#include "Agent/Settings/Wx/TLACDialog.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborFoundationGUI/ZWxString.h"
#include "Support/ZGUISession.h"
#include "Support/ZTestStrings.h"

namespace {

using namespace frame_test;

class TLAgentFrameTest : public ::testing::Test {
protected:
    std::string runInChild(const std::function<void(ZWxChecks&)>& body) {
        return ZRunWxChild(m_session.display(), body, 180.0);
    }
    ZGUISession m_session;
};

// Every row of the state table: status line, computer ID, access code,
// status image, window icon, tray image without and with unread chat.
TEST_F(TLAgentFrameTest, StateTable) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(runInChild([](ZWxChecks& c) {
        struct Row {
            int32_t state;
            const char* status;
            const char* computerID;
            const char* accessCode;
            int bitmap;
            const char* appIcon;
            const char* tray;
            const char* trayUnread;
        };
        const Row rows[] = {
            {0, "No connection", "------", "----", 1, "AGENT_ICON_DISABLED", "AGENT_ICON_DISABLED", "AGENT_ICON_DISABLED_MESSAGE"},
            {1, "Connecting...", "------", "----", 2, "AGENT_ICON_CONNECTING", "AGENT_ICON_CONNECTING", "AGENT_ICON_CONNECTING_MESSAGE"},
            {2, "Ready for connection", "123 456 789", "tiger-42", 0, "AGENT_ICON", "AGENT_ICON", "AGENT_ICON_MESSAGE"},
            {3, "Update required", "xxxxxx", "xxxx", 4, "AGENT_ICON_UPDATE", "AGENT_ICON_UPDATE", "AGENT_ICON_UPDATE"},
            {4, "Server Error", "xxxxxx", "xxxx", 3, "AGENT_ICON_ERROR", "AGENT_ICON_ERROR", "AGENT_ICON_ERROR"},
            {5, "SSL Error", "xxxxxx", "xxxx", 3, "AGENT_ICON_ERROR", "AGENT_ICON_ERROR", "AGENT_ICON_ERROR"},
            {6, "Proxy Error", "xxxxxx", "xxxx", 3, "AGENT_ICON_ERROR", "AGENT_ICON_ERROR", "AGENT_ICON_ERROR"},
            {10, "Turned Off", "------", "----", 1, "AGENT_ICON_DISABLED", "AGENT_ICON_DISABLED", "AGENT_ICON_DISABLED_MESSAGE"},
            {11, "Waiting for background process...", "------", "----", 1, "AGENT_ICON_DISABLED", "AGENT_ICON_DISABLED", "AGENT_ICON_DISABLED_MESSAGE"},
            {12, "Ready for connection", "------", "tiger-42", 0, "AGENT_ICON", "AGENT_ICON", "AGENT_ICON_MESSAGE"},
        };
        ZRef<ScriptedAgent> agent = readyAgent(0);
        agent->setBool("allow_direct_tarn_rc", true);
        ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
        ZRef<TestFrame> frame = TestFrame::make(agent.get(), defaults.get());
        for (const Row& row : rows) {
            const std::string at = " (state " + std::to_string(row.state) + ")";
            agent->state = row.state;
            frame->setHasUnreadChat(false);
            frame->agentDidUpdateState(agent.get());
            c.equal(text(frame->statusText()), std::string(row.status), "status line" + at);
            c.equal(text(frame->computerIdText()), std::string(row.computerID), "computer ID" + at);
            c.equal(text(frame->accessCodeText()), std::string(row.accessCode), "access code" + at);
            c.equal(frame->statusBitmapKey(), row.bitmap, "status image" + at);
            c.equal(std::string(frame->windowIconName()), std::string(row.appIcon), "window icon" + at);
            c.equal(std::string(frame->trayIconName()), std::string(row.tray), "tray image" + at);
            frame->setHasUnreadChat(true);
            c.equal(std::string(frame->trayIconName()), std::string(row.trayUnread), "tray image with unread chat" + at);
        }
        // A state outside the table: empty status, placeholders, disabled
        // images, the tray image unchanged.
        for (int32_t unknown : {7, -1, 99}) {
            const std::string at = " (state " + std::to_string(unknown) + ")";
            agent->state = 2;
            frame->setHasUnreadChat(false);
            frame->agentDidUpdateState(agent.get());
            agent->state = unknown;
            frame->agentDidUpdateState(agent.get());
            c.equal(text(frame->statusText()), std::string(), "status line" + at);
            c.equal(text(frame->computerIdText()), std::string("------"), "computer ID" + at);
            c.equal(text(frame->accessCodeText()), std::string("----"), "access code" + at);
            c.equal(frame->statusBitmapKey(), 1, "status image" + at);
            c.equal(std::string(frame->windowIconName()), std::string("AGENT_ICON_DISABLED"), "window icon" + at);
            c.equal(std::string(frame->trayIconName()), std::string("AGENT_ICON"), "tray image kept" + at);
        }
        // No machine UID in state 2 shows "N/A".
        agent->state = 2;
        agent->uid = nullptr;
        frame->agentDidUpdateState(agent.get());
        c.equal(text(frame->computerIdText()), std::string("N/A"), "no machine UID");
        c.equal(std::string(TLAgentFrame::appIconNameForState(2, /*hasAgent=*/false)), std::string("AGENT_ICON_DISABLED"),
                "no agent: the disabled icon");
        c.equal(TLAgentFrame::statusBitmapKeyForState(2, /*hasAgent=*/false), 1, "no agent: the disabled image");
    }),
              "");
}

// The first state 11 at construction: placeholders, the disabled images, no
// tray icon, Import, Export and Turn Agent disabled; the first other state
// enables them and installs the tray icon; going back to 11 leaves it.
TEST_F(TLAgentFrameTest, FirstWaitingStateAndTheTray) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(runInChild([](ZWxChecks& c) {
        ZRef<ScriptedAgent> agent = readyAgent(11);
        ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
        ZRef<TestFrame> frame = TestFrame::make(agent.get(), defaults.get());
        c.check(!frame->IsShown(), "built hidden");
        c.check(!frame->serviceStateSeen(), "no service state seen yet");
        c.check(!frame->isTrayIconInstalled(), "no tray icon while waiting");
        c.equal(text(frame->statusText()), std::string("Waiting for background process..."), "status");
        for (wxWindow* value : {static_cast<wxWindow*>(frame->computerNameText()),
                                static_cast<wxWindow*>(frame->usersText()), static_cast<wxWindow*>(frame->atriumText()),
                                static_cast<wxWindow*>(frame->cloudServicesText()),
                                static_cast<wxWindow*>(frame->directServicesText())})
            c.equal(text(value), std::string("----"), "placeholder of " + value->GetName().ToStdString());
        for (int id : {TLAgentFrame::kCommandImport, TLAgentFrame::kCommandExport, TLAgentFrame::kCommandToggleAgent})
            c.check(!frame->fileMenu()->IsEnabled(id), "File item disabled while waiting: " + std::to_string(id));
        for (TLButton* button : {frame->copyButton(), frame->editAccessCodeButton(), frame->editComputerNameButton(),
                                 frame->usersButton(), frame->atriumButton(), frame->cloudServicesButton(),
                                 frame->directButton(), frame->settingsButton()})
            c.check(!button->IsEnabled(), "button disabled while waiting: " + button->GetToolTipText().ToStdString());
        c.check(frame->helpButton()->IsEnabled(), "Help always enabled");

        agent->state = 2;
        frame->agentDidUpdateState(agent.get());
        c.check(frame->serviceStateSeen(), "the service state is seen");
        c.check(frame->isTrayIconInstalled(), "the tray icon appears");
        for (int id : {TLAgentFrame::kCommandImport, TLAgentFrame::kCommandExport, TLAgentFrame::kCommandToggleAgent})
            c.check(frame->fileMenu()->IsEnabled(id), "File item enabled: " + std::to_string(id));
        for (TLButton* button : {frame->copyButton(), frame->editAccessCodeButton(), frame->editComputerNameButton(),
                                 frame->usersButton(), frame->atriumButton(), frame->cloudServicesButton(),
                                 frame->directButton(), frame->settingsButton()})
            c.check(button->IsEnabled(), "button enabled in state 2: " + button->GetToolTipText().ToStdString());

        // Hidden when not controlled, and state 11 changes nothing of it.
        agent->setBool("hide_tray_icon_if_not_controlled", true);
        agent->state = 11;
        frame->agentDidUpdateState(agent.get());
        c.check(frame->isTrayIconInstalled(), "state 11 leaves the tray icon as it is");
        c.check(frame->serviceStateSeen(), "seen stays seen");
        agent->state = 2;
        frame->agentDidUpdateState(agent.get());
        c.check(!frame->isTrayIconInstalled(), "hidden while nobody controls the computer");
        agent->setBool("hide_tray_icon_if_not_controlled", false);
        frame->agentDidUpdateState(agent.get());
        c.check(frame->isTrayIconInstalled(), "back when the setting is off");
    }),
              "");
}

// The shortening: whole at the limit, a prefix with "..." one pixel over.
TEST(TLAgentFrameFitTest, ShortensAtTheLimit) {
    // One pixel per character, three for "...".
    auto width = [](const wxString& text) { return static_cast<int>(text.length()); };
    struct Case {
        const char* text;
        int limit;
        const char* expected;
    };
    const Case cases[] = {
        {"abcdef", 6, "abcdef"},   // exactly at the limit
        {"abcdefg", 6, "ab..."},   // one over: "abc" + "..." reaches the limit
        {"", 0, ""},
        {"abc", 2, "..."},          // not even one character fits
    };
    for (const Case& c : cases)
        EXPECT_EQ(TLAgentFrame::fitText(c.text, c.limit, width).ToStdString(), c.expected) << c.text << " " << c.limit;
}

// The trusted users over at most two lines; a text fits on one line of
// (here) 20 characters.
TEST(TLAgentFrameUsersTest, TwoLines) {
    auto fits = [](const wxString& text) { return text.length() <= 20; };
    struct Case {
        std::vector<std::string> names;
        const char* line1;
        const char* line2;
    };
    const Case cases[] = {
        {{}, "none", ""},
        {{"a"}, "a", ""},
        {{"a", "b", "c"}, "a, b, c", ""},
        // Five names of which two fit on the first line and two more on
        // the second.
        {{"aaaaaaa", "bbbbbbb", "ccc", "ddd", "eeeeeeeeeeeeeeeeeeee"}, "aaaaaaa, bbbbbbb,", "ccc, ... (2 more)"},
        // A first name too long for a line is shown (the label shortens
        // it), never "none".
        {{"a-very-long-name-that-never-fits"}, "a-very-long-name-that-never-fits", ""},
        {{"a-very-long-name-that-never-fits", "b"}, "a-very-long-name-that-never-fits,", "b"},
        // A later name that does not fit on the first line starts the
        // second; the first keeps its comma.
        {{"aaaaaaaaaa", "bbbbbbbbbbbb"}, "aaaaaaaaaa,", "bbbbbbbbbbbb"},
        // An entry that is not a string counts as an empty name.
        {{"a", ""}, "a, ", ""},
    };
    for (const Case& c : cases) {
        std::vector<wxString> list(c.names.begin(), c.names.end());
        wxString line1, line2;
        TLAgentFrame::trustedUsersLines(list, fits, line1, line2);
        EXPECT_EQ(line1.ToStdString(), c.line1) << testing::PrintToString(c.names);
        EXPECT_EQ(line2.ToStdString(), c.line2) << testing::PrintToString(c.names);
    }
    // A thousand names end with the count of those not shown.
    std::vector<wxString> many;
    for (int i = 0; i < 1000; ++i)
        many.push_back(wxString::Format("u%d", i));
    wxString line1, line2;
    TLAgentFrame::trustedUsersLines(many, fits, line1, line2);
    EXPECT_EQ(line1.ToStdString(), "u0, u1, u2, u3, u4,");
    EXPECT_EQ(line2.ToStdString(), "u5, ... (994 more)");
}

// The gateway URL of the title never shows a user or password.
TEST(TLAgentFrameTitleTest, GatewayWithoutCredentials) {
    const char* cases[][2] = {
        {"https://gw.example.com", "https://gw.example.com"},
        {"https://bob:secret@gw.example.com/path", "https://gw.example.com/path"},
        {"https://bob@gw.example.com", "https://gw.example.com"},
        {"https://gw.example.com/a@b", "https://gw.example.com/a@b"},
        {"bob:pw@host:443", "host:443"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TLAgentFrame::displayedGatewayURL(c[0]).ToStdString(), c[1]) << c[0];
}

// The rows' contents and their edge cases.
TEST_F(TLAgentFrameTest, RowsAndTheirEdgeCases) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(runInChild([](ZWxChecks& c) {
        ZRef<ScriptedAgent> agent = readyAgent(2);
        ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
        ZRef<TestFrame> frame = TestFrame::make(agent.get(), defaults.get());
        c.equal(text(frame->computerNameText()), std::string("desk-7"), "computer name");
        c.equal(text(frame->usersText()), std::string("ann@example.com"), "one trusted user");
        c.check(frame->usersText2() == nullptr, "no second line for one user");
        // An "&" in a name or an address is shown as it is, never taken for a
        // mnemonic mark.
        agent->name = ZTestString("R&D lab");
        agent->setObject("kTLAgentACL", names({"a&b@example.com"}).get());
        frame->agentDidUpdateState(agent.get());
        c.equal(text(frame->computerNameText()), std::string("R&D lab"), "a name with an ampersand");
        c.equal(text(frame->usersText()), std::string("a&b@example.com"), "an address with an ampersand");
        agent->name = ZTestString("desk-7");
        agent->setObject("kTLAgentACL", names({"ann@example.com"}).get());
        frame->agentDidUpdateState(agent.get());

        // Access code rules.
        agent->record->accessCode().mode = 2;
        frame->agentDidUpdateState(agent.get());
        c.equal(text(frame->accessCodeText()), std::string("off"), "mode 2: off");
        agent->record->accessCode().mode = 1;
        agent->record->accessCode().code = nullptr;
        frame->agentDidUpdateState(agent.get());
        c.equal(text(frame->accessCodeText()), std::string("----"), "no code");
        agent->record->accessCode().code = ZTestString(std::string(200, 'w'));
        frame->agentDidUpdateState(agent.get());
        const std::string shortened = text(frame->accessCodeText());
        c.check(shortened.size() < 200 && shortened.substr(shortened.size() - 3) == "...", "a long code ends in ...");
        c.check(frame->accessCodeText()->GetTextExtent(frame->accessCodeText()->GetValue()).GetWidth() <=
                    frame->accessCodeText()->GetMaxSize().GetWidth() - 5,
                "the shortened code fits the field less 5 pixels");
        agent->setBool("kTLAgentSettingTLP2", false);
        agent->setBool("kTLAgentSettingTLPFT", false);
        frame->agentDidUpdateState(agent.get());
        c.equal(text(frame->accessCodeText()), std::string("disabled"), "no cloud service: disabled");
        c.check(!frame->editAccessCodeButton()->IsEnabled(), "no code to edit");
        c.equal(text(frame->cloudServicesText()), std::string("disabled"), "no cloud service");

        // Cloud services with RDP and VNC; RDP only where the edition takes it.
        agent->setBool("kTLAgentSettingTLP2", true);
        agent->serviceList = services({"rdp", "vnc"});
        frame->agentDidUpdateState(agent.get());
        c.equal(text(frame->cloudServicesText()), std::string("Tarn, RDP, VNC"), "cloud services");
        frame->canHostRDP = false;
        frame->servicesDidChange(agent.get());
        c.equal(text(frame->cloudServicesText()), std::string("Tarn, VNC"), "no RDP on a Home edition");

        // State 12: the name stays, the cloud values show "----", the cloud
        // buttons are off, copy, direct and settings work.
        agent->state = 12;
        frame->agentDidUpdateState(agent.get());
        c.equal(text(frame->computerNameText()), std::string("desk-7"), "state 12: name");
        for (wxWindow* value : {static_cast<wxWindow*>(frame->usersText()), static_cast<wxWindow*>(frame->atriumText()),
                                static_cast<wxWindow*>(frame->cloudServicesText())})
            c.equal(text(value), std::string("----"), "state 12 placeholder: " + value->GetName().ToStdString());
        for (TLButton* button : {frame->editComputerNameButton(), frame->usersButton(), frame->atriumButton(),
                                 frame->cloudServicesButton()})
            c.check(!button->IsEnabled(), "state 12: off " + button->GetToolTipText().ToStdString());
        for (TLButton* button : {frame->copyButton(), frame->directButton(), frame->settingsButton(),
                                 frame->editAccessCodeButton()})
            c.check(button->IsEnabled(), "state 12: on " + button->GetToolTipText().ToStdString());
        c.equal(text(frame->directServicesText()), std::string("Tarn"), "direct services");

        // State 11 shows "----" as direct value and keeps the address line.
        frame->scriptedAddresses = "10.0.0.5:5850";
        frame->now += 3;
        frame->agentDidUpdateState(agent.get());
        c.equal(text(frame->directAddressesText()), std::string("10.0.0.5:5850"), "addresses");
        agent->state = 11;
        frame->now += 3;
        frame->agentDidUpdateState(agent.get());
        c.equal(text(frame->directServicesText()), std::string("----"), "state 11: direct value");
        c.equal(text(frame->directAddressesText()), std::string("10.0.0.5:5850"), "state 11: address line kept");

        // No direct service: "disabled", the address line hidden.
        agent->state = 2;
        agent->setBool("allow_direct_tarn_rc", false);
        agent->setBool("allow_direct_tarn_ft", false);
        frame->agentDidUpdateState(agent.get());
        c.equal(text(frame->directServicesText()), std::string("disabled"), "no direct service");
        c.check(!frame->directAddressesPanel()->IsShown(), "no address line without direct services");
        agent->setBool("allow_direct_tarn_rc", true);
        agent->setBool("allow_direct_tarn_ft", true);
        frame->agentDidUpdateState(agent.get());
        c.equal(text(frame->directServicesText()), std::string("Tarn, File Transfer"), "both direct services");
        c.check(frame->directAddressesPanel()->IsShown(), "the address line is back");
        // Settings that do not name the services take their defaults (on):
        // both listed, and the access code shown for direct connections.
        for (const char* key : {"allow_direct_tarn_rc", "allow_direct_tarn_ft", "kTLAgentSettingTLP2", "kTLAgentSettingTLPFT"})
            (void)agent->values()->removeObjectForKey(ZTestString(key).get());
        agent->record->accessCode().code = ZTestString("tiger-42");
        agent->state = 12;
        frame->agentDidUpdateState(agent.get());
        c.equal(text(frame->directServicesText()), std::string("Tarn, File Transfer"), "direct services by default");
        c.equal(text(frame->accessCodeText()), std::string("tiger-42"), "state 12: the code by default");
        agent->state = 2;
        frame->agentDidUpdateState(agent.get());
        c.equal(text(frame->accessCodeText()), std::string("tiger-42"), "state 2: the code by default");
        c.equal(text(frame->cloudServicesText()), std::string("Tarn, File Transfer, VNC"), "cloud services by default");

        // Atrium: the permissions that are on, in order; three lines show two.
        ZRef<ZMutableDictionary> permissions = ZMutableDictionary::dictionary();
        for (const char* key : {"system_reporting", "system_actions", "remote_console", "screenshot", "location_reporting"})
            (void)permissions->setBoolForKey(false, ZTestString(key).get());
        agent->setObject("permissions", permissions.get());
        frame->agentDidUpdateState(agent.get());
        c.equal(text(frame->atriumText()), std::string("none"), "no permission");
        c.check(frame->atriumText2() == nullptr, "one line");
        (void)permissions->setBoolForKey(true, ZTestString("system_actions").get());
        (void)permissions->setBoolForKey(true, ZTestString("screenshot").get());
        agent->setObject("permissions", permissions.get());
        frame->agentDidUpdateState(agent.get());
        c.equal(text(frame->atriumText()), std::string("actions, screenshots"), "two permissions");
        for (const char* key : {"system_reporting", "system_actions", "remote_console", "screenshot", "location_reporting"})
            (void)permissions->setBoolForKey(true, ZTestString(key).get());
        agent->setObject("permissions", permissions.get());
        frame->agentDidUpdateState(agent.get());
        c.check(frame->atriumText2() != nullptr, "all five wrap to a second line");
        const std::string both = text(frame->atriumText()) + " " + text(frame->atriumText2());
        c.check(both.find("reports & monitoring") == 0, "the first permission leads: " + both);

        // Trusted users over two lines, then back to one.
        std::vector<std::string> many;
        for (int i = 0; i < 40; ++i)
            many.push_back("user" + std::to_string(i) + "@example.com");
        agent->setObject("kTLAgentACL", names(many).get());
        frame->agentDidUpdateState(agent.get());
        c.check(frame->usersText2() != nullptr && text(frame->usersText2()).find(" more)") != std::string::npos,
                "the second line ends with the count of the rest: " + text(frame->usersText2()));
        agent->setObject("kTLAgentACL", names({"ann@example.com"}).get());
        frame->agentDidUpdateState(agent.get());
        c.check(frame->usersText2() == nullptr, "the second line goes again");

        // The title: administrator mark, custom gateway without credentials.
        frame->isAdmin = true;
        agent->setObject("kTLAgentSettingGSURL1New", ZTestString("https://bob:pw@gw.example.org").get());
        frame->agentDidUpdateState(agent.get());
        c.equal(frame->GetTitle().ToStdString(), std::string("Telvane Agent [Administrator] * https://gw.example.org"),
                "title");
        agent->setObject("kTLAgentSettingGSURL1New", ZTestString("https://gateway.telvane.com/").get());
        frame->isAdmin = false;
        frame->agentDidUpdateState(agent.get());
        c.equal(frame->GetTitle().ToStdString(), std::string("Telvane Agent"), "the default gateway is not shown");

        // The Help menu's update item follows the "auto_update" permission.
        (void)permissions->setBoolForKey(true, ZTestString("auto_update").get());
        agent->setObject("permissions", permissions.get());
        frame->agentDidUpdateState(agent.get());
        c.check(frame->helpMenu()->FindItem(TLAgentFrame::kCommandCheckForUpdates) == nullptr, "no update item");
        (void)permissions->setBoolForKey(false, ZTestString("auto_update").get());
        agent->setObject("permissions", permissions.get());
        frame->agentDidUpdateState(agent.get());
        c.check(frame->helpMenu()->FindItemByPosition(1)->GetId() == TLAgentFrame::kCommandCheckForUpdates,
                "the update item back after Help");
    }),
              "");
}

// The tray tooltip lists one address per line; the addresses are asked at
// most every 2 seconds.
TEST_F(TLAgentFrameTest, AddressesRefreshAndTooltip) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(runInChild([](ZWxChecks& c) {
        ZRef<ScriptedAgent> agent = readyAgent(2);
        ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
        ZRef<TestFrame> frame = TestFrame::make(agent.get(), defaults.get(), [](TestFrame& f) {
            f.scriptedAddresses = "192.168.1.20:5850, 10.0.0.5:5850";
        });
        c.equal(frame->addressQueries, 1, "one query while building");
        c.equal(frame->trayTooltip().ToStdString(), std::string("Telvane Agent\n\n192.168.1.20:5850\n10.0.0.5:5850"),
                "one address per line under the title and a blank line");
        c.equal(text(frame->directAddressesText()), std::string("192.168.1.20:5850, 10.0.0.5:5850"), "the row");
        struct Step {
            double advance;
            int queries;
        };
        // 2 s is not more than 2 s; 2.001 is.
        const Step steps[] = {{1.0, 1}, {1.0, 1}, {0.001, 2}, {2.0, 2}, {0.5, 3}};
        for (const Step& step : steps) {
            frame->now += step.advance;
            frame->agentDidUpdateState(agent.get());
            c.equal(frame->addressQueries, step.queries, "queries after +" + std::to_string(step.advance));
        }
        frame->scriptedAddresses = "";
        frame->now += 3;
        frame->agentDidUpdateState(agent.get());
        c.equal(text(frame->directAddressesText()), std::string("------"), "no address");
        c.equal(frame->trayTooltip().ToStdString(), std::string("Telvane Agent"), "tooltip without addresses");
    }),
              "");
}

// Bad settings from the service: wrong kinds, huge lists and names show
// placeholders or shortened texts.
TEST_F(TLAgentFrameTest, BadSettings) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(runInChild([](ZWxChecks& c) {
        ZRef<ScriptedAgent> agent = readyAgent(2);
        ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
        ZRef<TestFrame> frame = TestFrame::make(agent.get(), defaults.get());
        agent->setObject("kTLAgentACL", ZTestString("not a list").get());
        frame->agentDidUpdateState(agent.get());
        c.equal(text(frame->usersText()), std::string("none"), "ACL not an array");
        ZRef<ZMutableArray> mixed = ZMutableArray::array();
        (void)mixed->addObject(ZNumber::numberWithInt(7).get());
        (void)mixed->addObject(ZTestString("ann").get());
        agent->setObject("kTLAgentACL", mixed.get());
        frame->agentDidUpdateState(agent.get());
        c.equal(text(frame->usersText()), std::string(", ann"), "an entry that is not a string is an empty name");
        agent->setObject("permissions", ZTestString("not a dictionary").get());
        frame->agentDidUpdateState(agent.get());
        c.check(!text(frame->atriumText()).empty(), "permissions of the wrong kind take the defaults");
        ZRef<ZMutableArray> odd = ZMutableArray::array();
        (void)odd->addObject(ZTestString("vnc").get());
        agent->serviceList = odd;
        frame->servicesDidChange(agent.get());
        c.equal(text(frame->cloudServicesText()), std::string("Tarn, File Transfer"), "services of the wrong kind");
        std::vector<std::string> many;
        for (int i = 0; i < 5000; ++i)
            many.push_back(std::string(i % 7 == 0 ? 3000 : 12, static_cast<char>('a' + i % 26)) + "\n\t" +
                           std::to_string(i));
        agent->setObject("kTLAgentACL", names(many).get());
        agent->name = ZTestString(std::string(100000, 'n'));
        frame->agentDidUpdateState(agent.get());
        c.check(frame->usersText2() != nullptr, "thousands of users: two lines");
        c.check(text(frame->usersText2()).find("more)") != std::string::npos, "with the count of the rest");
        c.check(text(frame->usersText()).find('\n') == std::string::npos, "no line break from a name");
        c.check(text(frame->computerNameText()).size() <= 1024, "a huge computer name is cut");
    }),
              "");
}

// Cloud rows stay until the first state other than 11, then go with cloud
// connections off and the window shrinks; the direct row follows its switch.
TEST_F(TLAgentFrameTest, RowVisibilityRefitsTheWindow) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(runInChild([](ZWxChecks& c) {
        ZRef<ScriptedAgent> agent = readyAgent(11);
        agent->setBool("enable_cloud_connections", false);
        ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
        ZRef<TestFrame> frame = TestFrame::make(agent.get(), defaults.get());
        const int tall = frame->GetSize().GetHeight();
        c.check(frame->usersRow()->IsShown() && frame->cloudRow()->IsShown(), "cloud rows while waiting");
        agent->state = 2;
        frame->agentDidUpdateState(agent.get());
        for (wxWindow* row : {static_cast<wxWindow*>(frame->computerIdBox()),
                              static_cast<wxWindow*>(frame->computerNameRow()), static_cast<wxWindow*>(frame->usersRow()),
                              static_cast<wxWindow*>(frame->atriumRow()), static_cast<wxWindow*>(frame->cloudRow())})
            c.check(!row->IsShown(), "a cloud row is hidden");
        const int shorter = frame->GetSize().GetHeight();
        c.check(shorter < tall, "the window shrinks: " + std::to_string(shorter) + " < " + std::to_string(tall));
        agent->setBool("enable_direct_connections", false);
        frame->agentDidUpdateState(agent.get());
        c.check(!frame->directRow()->IsShown(), "the direct row is hidden");
        c.check(frame->GetSize().GetHeight() < shorter, "and the window shrinks again");
    }),
              "");
}

// The openers ask the lock first; refused: nothing; a pane runs once at a
// time; the access code's OK sends the record with the dialog's code.
TEST_F(TLAgentFrameTest, PaneOpeners) {
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(runInChild([](ZWxChecks& c) {
        ZRef<ScriptedAgent> agent = readyAgent(2);
        ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
        ZRef<TestFrame> frame = TestFrame::make(agent.get(), defaults.get());
        frame->isUnlocked = false;
        frame->openUsersPane();
        c.equal(frame->unlockRequests.size(), size_t(1), "the lock is asked");
        c.check(frame->panesRun.empty(), "refused: no pane");
        frame->isUnlocked = true;
        // A second request while the pane runs asks the lock and opens nothing.
        int nested = 0;
        frame->modal = [&](wxDialog*) {
            c.check(frame->isPaneRunning(TLAgentFrame::kPaneUsers), "the member holds the pane while it runs");
            frame->openUsersPane();
            ++nested;
            return wxID_CANCEL;
        };
        frame->openUsersPane();
        c.equal(nested, 1, "one pane run");
        c.equal(frame->panesRun.size(), size_t(1), "the nested request opened nothing");
        c.equal(frame->unlockRequests.size(), size_t(3), "but asked the lock");
        c.check(!frame->isPaneRunning(TLAgentFrame::kPaneUsers), "cleared after the run");

        frame->modal = nullptr;
        frame->unlockRequests.clear();
        frame->openComputerNamePane();
        frame->openAtriumPane();
        frame->openServicesPane();
        frame->openDirectPane();
        frame->openSettingsPane();
        c.check(frame->unlockRequests == std::vector<int>({1, 3, 4, 5, 6}), "pane numbers asked");
        c.equal(frame->panesRun.size(), size_t(6), "each pane ran");
        agent->setBool("enable_direct_connections", false);
        frame->openDirectPane();
        c.equal(frame->panesRun.size(), size_t(6), "no direct pane while direct connections are off");

        // The access code: OK sends the settings with the dialog's record.
        frame->modal = [&](wxDialog* dialog) {
            auto* editor = static_cast<TLACDialog*>(dialog);
            TLAgentAccessCodeSettings code = editor->accessCodeSettings();
            c.equal(ZTestText(code.code.get()), std::string("tiger-42"), "the dialog got the current code");
            code.code = ZTestString("lion-7");
            editor->setAccessCodeSettings(code);
            return static_cast<int>(wxID_OK);
        };
        frame->openAccessCodePane();
        c.equal(agent->sent.size(), size_t(1), "one settings record sent");
        if (!agent->sent.empty())
            c.equal(ZTestText(agent->sent[0]->accessCode().code.get()), std::string("lion-7"), "with the new code");
        frame->modal = [](wxDialog*) { return static_cast<int>(wxID_CANCEL); };
        frame->openAccessCodePane();
        c.equal(agent->sent.size(), size_t(1), "cancel sends nothing");
    }),
              "");
}

// Geometry at 96 and 192 dpi: the access code field 220 / 440 pixels, the
// values 250 / 500, the label column the widest label plus 10, the copy and
// edit buttons 2 pixels narrower than square and 1 lower than the row.
TEST_F(TLAgentFrameTest, GeometryAt96And192Dpi) {
    for (int dpi : {96, 192}) {
        SCOPED_TRACE(dpi);
        ZGUISession session;
        Z_START_GUI_OR_SKIP(session, ZGUISession::Options{.dpi = dpi, .hasAccessibility = false});
        EXPECT_EQ(ZRunWxChild(session.display(), [dpi](ZWxChecks& c) {
            ZRef<ScriptedAgent> agent = readyAgent(2);
            ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
            ZRef<TestFrame> frame = TestFrame::make(agent.get(), defaults.get());
            ZRef<TLGUIHelper> gui = TLGUIHelper::sharedHelper();
            c.equal(gui->dpiX(), dpi, "the helper's DPI");
            const int factor = dpi / 96;
            c.equal(frame->accessCodeText()->GetMaxSize().GetWidth(), 220 * factor, "access code field");
            c.equal(frame->accessCodeText()->GetMinSize().GetWidth(), 220 * factor, "access code field (minimum)");
            for (wxWindow* value : {static_cast<wxWindow*>(frame->computerNameText()),
                                    static_cast<wxWindow*>(frame->usersText()),
                                    static_cast<wxWindow*>(frame->atriumText()),
                                    static_cast<wxWindow*>(frame->cloudServicesText()),
                                    static_cast<wxWindow*>(frame->directServicesText())})
                c.equal(value->GetSize().GetWidth(), 250 * factor, "value width of " + value->GetName().ToStdString());
            ZRef<ZMutableArray> labels = ZMutableArray::array();
            for (const char* label : {"Computer ID:", "Access Code:", "Computer Name:", "Trusted Users:",
                                      "Telvane Atrium:", "Cloud Connections:", "Direct Connections:"})
                (void)labels->addObject(ZTestString(label).get());
            c.equal(frame->labelWidth(), gui->maxTextWidth(labels.get(), frame.get(), TLGUIHelper::kLabel, true),
                    "label column");
            TLButton* probe = gui->createButton(frame.get(), wxString(), true, wxID_ANY, true, wxDefaultSize);
            const int square = probe->GetSize().GetHeight();
            probe->Destroy();
            for (TLButton* button : {frame->copyButton(), frame->editAccessCodeButton()}) {
                c.equal(button->GetMinSize().GetWidth(), square - 2, "header button width");
                c.equal(button->GetMinSize().GetHeight(), frame->rowHeight() - 1, "header button height");
            }
            const wxBitmap edit = frame->bitmapForKey(TLAgentFrame::kBitmapEdit);
            c.equal(edit.GetWidth(), 13 * factor, "button image from the right resource");
            c.equal(frame->statusBitmap()->GetBitmap().GetWidth(), 24 * factor, "status image size");
        }),
                  "");
    }
}

// The direct addresses from the real interfaces of a network namespace of
// the test's own: veth pairs up with carrier, one with a default route,
// one without, one with a default route but only 0.0.0.0 asked for;
// "address:port" with the port, the bare address with port 0.
TEST_F(TLAgentFrameTest, DirectAddressesOfANetworkNamespace) {
    if (geteuid() != 0)
        GTEST_SKIP() << "a network namespace needs root";
    Z_START_GUI_OR_SKIP(m_session, ZGUISession::Options{.hasAccessibility = false});
    EXPECT_EQ(runInChild([](ZWxChecks& c) {
        // The toolkit's X connection is made; from here on this child has a
        // network and a mount namespace of its own, with its own sysfs.
        if (!c.check(unshare(CLONE_NEWNET | CLONE_NEWNS) == 0, "unshare") ||
            !c.check(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "private mounts") ||
            !c.check(mount("sysfs", "/sys", "sysfs", 0, nullptr) == 0, "sysfs of the namespace"))
            return;
        const char* commands[] = {
            "ip link set lo up",
            "ip link add tva0 type veth peer name tva1",
            "ip link add tvb0 type veth peer name tvb1",
            "ip addr add 10.77.0.2/24 dev tva0",
            "ip addr add 10.88.0.2/24 dev tvb0",
            "ip link set tva0 up", "ip link set tva1 up", "ip link set tvb0 up", "ip link set tvb1 up",
            "ip route add default via 10.77.0.1 dev tva0",
            // A third adapter given only 0.0.0.0, with a default route of its
            // own: the kernel keeps no such address, so the adapter is up
            // with a gateway and no IPv4 entry, and adds nothing.
            "ip link add tvc0 type veth peer name tvc1",
            "ip addr add 0.0.0.0/24 dev tvc0",
            "ip link set tvc0 up", "ip link set tvc1 up",
            "ip route add default via 10.99.0.1 dev tvc0 onlink metric 100",
        };
        for (const char* command : commands) {
            if (!c.check(std::system(command) == 0, command))
                return;
        }
        ZRef<ScriptedAgent> agent = readyAgent(2);
        ZRef<TLAgentDefaultsAgent> defaults = TLAgentDefaultsAgent::create();
        ZRef<TestFrame> frame = TestFrame::make(agent.get(), defaults.get());
        // The carrier of a fresh veth comes a moment after it is up.
        wxString addresses;
        (void)ZWxPumpUntil(
            [&] {
                agent->setObject("direct_port", ZNumber::numberWithInt(5850).get());
                addresses = frame->TLAgentFrame::directAddresses();
                return !addresses.empty();
            },
            20.0);
        c.equal(addresses.ToStdString(), std::string("10.77.0.2:5850"), "only the adapter with a default route");
        agent->setObject("direct_port", ZNumber::numberWithInt(0).get());
        c.equal(frame->TLAgentFrame::directAddresses().ToStdString(), std::string("10.77.0.2"), "port 0: no port");
        c.check(std::system("ip route add default via 10.88.0.1 dev tvb0 metric 50") == 0, "second default route");
        agent->setObject("direct_port", ZNumber::numberWithInt(5850).get());
        const std::string both = frame->TLAgentFrame::directAddresses().ToStdString();
        c.check(both == "10.77.0.2:5850, 10.88.0.2:5850" || both == "10.88.0.2:5850, 10.77.0.2:5850",
                "both adapters with default routes: " + both);
    }),
              "");
}

// A connected agent's settings, with the extra ones.
std::string connectedSettings(const std::string& extra) {
    return "\"kTLAgentSettingTLP2\": true, \"kTLAgentSettingTLPFT\": true, \"enable_cloud_connections\": true, "
           "\"enable_direct_connections\": true, \"allow_direct_tarn_rc\": true, \"allow_direct_tarn_ft\": false, "
           "\"kTLAgentACL\": [\"ann@example.com\"], \"kTLAgentAccessCodeMode\": 1, "
           "\"kTLAgentAccessCode\": \"tiger-42\", \"check_for_updates_automatically\": false" +
           extra;
}

// The stand-in's command that sends the connected state with the settings
// and the remote clients.
std::string connectedState(const std::string& settings, const std::string& clients = "[]") {
    return "send {\"msg\": \"updateState\", \"connectionState\": 2, \"isRunning\": true, "
           "\"machineUID\": \"123 456 789\", \"machineName\": \"desk-7\", \"remoteClients\": " +
           clients + ", \"agentSettings\": {" + settings + "}}";
}

class TLAgentFrameDpiProcessTest : public AgentProcessAtDpiFixture {};

class TLAgentFrameProcessTest : public AgentProcessFixture {
protected:
    // The pixels' signature of the screen's bottom 40 rows, where the tray
    // sits; empty when the shot fails.
    std::string traySignature(const std::string& shot) {
        std::string output;
        if (m_session.run({"/usr/bin/import", "-display", m_session.display(), "-window", "root", "-crop",
                           "1920x40+0+1040", "+repage", shot},
                          output) != 0 ||
            m_session.run({"/usr/bin/identify", "-format", "%#", shot}, output) != 0)
            return std::string();
        return output;
    }
};

TEST_F(TLAgentFrameProcessTest, StateDisplayTrayIconAndRowButtons) {
    const std::string window = m_session.waitForWindow(kTitlePattern, kSeconds);
    ASSERT_FALSE(window.empty()) << m_agent->output();
    // The first state 11: placeholders, no tray icon, the File items off.
    std::string tree = treeWith("label", "Waiting for background process...");
    EXPECT_TRUE(hasNode(tree, "label", "Waiting for background process...")) << tree;
    EXPECT_EQ(nodes(tree, "push button").size(), 9u) << tree;
    for (const char* item : {"Import settings...", "Export settings...", "Turn Agent Off"}) {
        for (const std::string& line : nodes(tree, "menu item")) {
            if (line.find("|menu item|" + std::string(item) + "|") != std::string::npos) {
                EXPECT_FALSE(isEnabled(line)) << line;
            }
        }
    }
    const std::string shot = m_session.folder() / "tray.png";
    // The empty tray's colours (its background); the icon adds more.
    const int emptyTray = trayColours(shot);
    EXPECT_GT(emptyTray, 0);
    const std::string waitingIcon = xprop(window, "_NET_WM_ICON");
    EXPECT_NE(waitingIcon.find("Icon (32 x 32)"), std::string::npos) << waitingIcon.substr(0, 200);

    // Connected, with a custom gateway that carries a password.
    // The stand-in sends the state again before each step: a link that
    // hears nothing for a while falls back to waiting.
    const std::string connectedState =
        "send {\"msg\": \"updateState\", \"connectionState\": 2, \"isRunning\": true, \"machineUID\": \"123 456 789\", "
        "\"machineName\": \"desk-7\", \"agentSettings\": {\"kTLAgentSettingTLP2\": true, \"kTLAgentSettingTLPFT\": true, "
        "\"enable_cloud_connections\": true, \"enable_direct_connections\": true, \"allow_direct_tarn_rc\": true, "
        "\"kTLAgentACL\": [\"ann@example.com\", \"bob@example.com\"], \"kTLAgentAccessCodeMode\": 1, \"kTLAgentAccessCode\": \"tiger-42\", "
        "\"check_for_updates_automatically\": false, \"kTLAgentSettingGSURL1New\": \"https://bob:secret@gw.example.org\"}}";
    const std::string connected =
        sendUntilWindow(connectedState, std::string(kTitlePattern) + " \\* https://gw.example.org");
    ASSERT_EQ(connected, window) << m_agent->output();
    tree = sendUntilTreeWith(connectedState, "label", "Ready for connection");
    EXPECT_TRUE(hasNode(tree, "label", "desk-7")) << tree;
    EXPECT_TRUE(hasNode(tree, "label", "ann@example.com, bob@example.com")) << tree;
    for (const std::string& line : nodes(tree, "menu item")) {
        if (line.find("|menu item|Import settings...|") != std::string::npos) {
            EXPECT_TRUE(isEnabled(line)) << line;
        }
    }
    EXPECT_NE(xprop(window, "_NET_WM_ICON"), waitingIcon) << "the window icon follows the state";
    int colours = 0;
    const double deadline = warden_test::monotonicNow() + kSeconds;
    while ((colours = trayColours(shot)) <= emptyTray && warden_test::monotonicNow() < deadline)
        (void)m_agent->waitFor("\x01(never)", 0.2);
    EXPECT_GT(colours, emptyTray) << "the tray icon shows";
    EXPECT_EQ(m_agent->output().find("secret"), std::string::npos) << "the gateway password is not logged";

    // Each row button opens its pane; its Cancel closes it.
    struct Pane {
        size_t button;
        const char* title;
    };
    const Pane panes[] = {{2, "Computer Name"}, {3, "Trusted Users"}, {4, "Telvane Atrium"}, {5, "Cloud Connections"},
                          {6, "Direct Connections"}, {7, "Settings"}, {1, "Access Code"}};
    for (const Pane& pane : panes) {
        SCOPED_TRACE(pane.title);
        // A link that hears nothing for a while falls back to waiting for
        // the service, and a click then opens nothing: the state is sent
        // again and the button clicked again until the pane opens.
        std::vector<std::string> buttons;
        std::string opened;
        const double openBy = warden_test::monotonicNow() + kSeconds;
        while (opened.empty() && warden_test::monotonicNow() < openBy) {
            // A slow pane from the click before may have come meanwhile.
            if (!buttons.empty() && !(opened = m_session.waitForWindow(pane.title, 1.0)).empty())
                break;
            tree = sendUntilTreeWith(connectedState, "label", "Ready for connection");
            buttons = nodes(tree, "push button");
            // The window takes input again only after the last pane's modal
            // run has ended, a moment after that pane's window went: a click
            // before is lost. The button is clicked once it is enabled.
            const double enabledBy = warden_test::monotonicNow() + kSeconds;
            while (buttons.size() == 9u && !isEnabled(buttons[pane.button]) &&
                   warden_test::monotonicNow() < enabledBy) {
                tree = m_session.readAccessible(m_agent->pid());
                buttons = nodes(tree, "push button");
            }
            ASSERT_EQ(buttons.size(), 9u) << tree;
            ASSERT_TRUE(isEnabled(buttons[pane.button])) << buttons[pane.button];
            ASSERT_TRUE(click(buttons[pane.button])) << buttons[pane.button];
            opened = m_session.waitForWindow(pane.title, 2 * kResend);
        }
        ASSERT_FALSE(opened.empty()) << buttons[pane.button] << "\n" << logTail();
        // The access code's OK sends the settings record; the other panes
        // are cancelled.
        const bool isAccessCode = std::string(pane.title) == "Access Code";
        const std::string dialog = treeWith("frame", pane.title);
        std::string button;
        for (const std::string& line : nodes(dialog, "push button")) {
            for (const char* answer : {"OK", "Cancel", "Close"}) {
                if ((std::string(answer) == "OK") == isAccessCode &&
                    line.find("|push button|" + std::string(answer) + "|") != std::string::npos)
                    button = line;
            }
        }
        ASSERT_TRUE(click(button)) << dialog;
        if (isAccessCode) {
            EXPECT_TRUE(m_service->waitFor("kTLAgentRPCMessageSetSettings", kSeconds)) << m_service->output();
        }
        EXPECT_TRUE(waitForWindowGone(pane.title)) << m_agent->output();
    }
}

// The tray icon with "hide_tray_icon_if_not_controlled": shown while a
// remote user is connected, gone when the last one leaves; with unread chat
// (the count the service tells) the tray shows another image until it is
// read.
TEST_F(TLAgentFrameProcessTest, TrayFollowsRemoteUsersAndUnreadChat) {
    ASSERT_FALSE(m_session.waitForWindow(kTitlePattern, kSeconds).empty()) << m_agent->output();
    const std::string shot = m_session.folder() / "tray.png";
    const std::string emptyTray = traySignature(shot);
    ASSERT_FALSE(emptyTray.empty());
    // The tray's signature once the test holds for it in two shots in a row
    // (or the last one read when the time is up): an icon being set again
    // may show an empty or half-drawn tray for a moment. The state is sent
    // again every few seconds meanwhile: a link that hears nothing for a
    // while falls back to waiting, which changes the image.
    std::string state;
    auto trayWhen = [&](const std::function<bool(const std::string&)>& holds) {
        std::string before, now;
        const double deadline = warden_test::monotonicNow() + kSeconds;
        double resend = warden_test::monotonicNow() + kResend;
        while (!((now = traySignature(shot)) == before && holds(now)) && warden_test::monotonicNow() < deadline) {
            before = now;
            if (warden_test::monotonicNow() > resend) {
                (void)m_service->writeLine(state);
                resend = warden_test::monotonicNow() + kResend;
            }
            (void)m_agent->waitFor("\x01(never)", 0.2);
        }
        return now;
    };
    auto isEmpty = [&](const std::string& now) { return now == emptyTray; };
    auto hasIcon = [&](const std::string& now) { return !now.empty() && now != emptyTray; };
    const std::string hidden = connectedSettings(", \"hide_tray_icon_if_not_controlled\": true");
    const std::string client = "[{\"sessionID\": \"s1\", \"serviceType\": \"tlp\", \"name\": \"pat\", "
                               "\"availableActions\": [\"disconnect\"]}]";
    state = connectedState(hidden, client);
    std::string tree = sendUntilTreeWith(state, "label", "Remote user connected");
    ASSERT_TRUE(hasNode(tree, "label", "Remote user connected")) << tree << m_agent->output();
    EXPECT_TRUE(hasIcon(trayWhen(hasIcon))) << "a remote user shows the tray icon";
    state = connectedState(hidden);
    tree = sendUntilTreeWith(state, "label", "Ready for connection");
    ASSERT_TRUE(hasNode(tree, "label", "Ready for connection")) << tree << m_agent->output();
    EXPECT_TRUE(isEmpty(trayWhen(isEmpty))) << "the last one leaving hides it";

    state = connectedState(connectedSettings(""));
    ASSERT_TRUE(m_service->writeLine(state));
    const std::string read = trayWhen(hasIcon);
    ASSERT_TRUE(hasIcon(read)) << "the tray icon shows while the setting is off";
    // The service tells the chat's unread count with its list of dialogs.
    auto chats = [](int unread) {
        return "send {\"msg\": \"chatMessage\", \"tag\": \"iq\", \"content\": [{\"query\": \"set-chats\", "
               "\"selfuid\": \"me\", \"chats\": [{\"chatuid\": \"c1\", \"counter\": " +
               std::to_string(unread) +
               ", \"participants\": [{\"uid\": \"pat1\", \"name\": \"Pat\", \"machineuid\": \"pc\"}]}]}]}";
    };
    ASSERT_TRUE(m_service->writeLine(chats(2)));
    const std::string unread = trayWhen([&](const std::string& now) { return hasIcon(now) && now != read; });
    EXPECT_TRUE(hasIcon(unread) && unread != read) << "unread chat shows another tray image" << m_agent->output();
    ASSERT_TRUE(m_service->writeLine(chats(0)));
    EXPECT_EQ(trayWhen([&](const std::string& now) { return now == read; }), read) << "all read: the image is back";
}

// Geometry through the real agent's accessible extents: the access code
// field 220 pixels at 96 dpi, the values 250, scaled by the resolution; the
// label column; the copy and edit buttons alike, as tall as the row less 1
// and narrower than a row button.
TEST_P(TLAgentFrameDpiProcessTest, GeometryOfTheRealWindow) {
    const int factor = GetParam() / 96;
    ASSERT_FALSE(m_session.waitForWindow(kTitlePattern, kSeconds).empty()) << m_agent->output();
    const std::string tree = sendUntilTreeWith(connectedState(connectedSettings("")), "label", "Ready for connection");
    ASSERT_TRUE(hasNode(tree, "label", "desk-7")) << tree;
    // The width of the only label with the name; -1 without one.
    auto labelWidth = [&](const std::string& name) {
        int width = -1;
        for (const std::string& line : nodes(tree, "label")) {
            if (line.find("|label|" + name + "|") != std::string::npos)
                width = width < 0 ? extentsOf(line).width : -2;
        }
        return width;
    };
    const int column = labelWidth("Computer Name:");
    EXPECT_GT(column, 0) << tree;
    for (const char* label : {"Trusted Users:", "Telvane Atrium:", "Cloud Connections:", "Direct Connections:"})
        EXPECT_EQ(labelWidth(label), column) << label << " is as wide as the label column";
    for (const char* label : {"Computer ID:", "Access Code:"})
        EXPECT_EQ(labelWidth(label), column - 1) << label << " inside the 1-pixel frame";
    for (const char* value : {"desk-7", "ann@example.com", "Tarn, File Transfer", "Tarn"})
        EXPECT_EQ(labelWidth(value), 250 * factor) << value;
    const std::vector<std::string> fields = nodes(tree, "text");
    ASSERT_EQ(fields.size(), 2u) << tree;
    EXPECT_EQ(extentsOf(fields[1]).width, 220 * factor) << "access code field: " << fields[1];
    // Copy, edit access code, edit computer name, ...
    const std::vector<std::string> buttons = nodes(tree, "push button");
    ASSERT_EQ(buttons.size(), 9u) << tree;
    const Extents copy = extentsOf(buttons[0]);
    const Extents edit = extentsOf(buttons[1]);
    const Extents row = extentsOf(buttons[2]);
    EXPECT_EQ(row.width, row.height) << "a row button is square: " << buttons[2];
    for (const Extents& header : {copy, edit}) {
        EXPECT_EQ(header.height, row.height + 10 * factor - 1) << "a header button spans the row height less 1";
        EXPECT_EQ(header.width, copy.width) << "the copy and edit buttons are alike";
        EXPECT_LT(header.width, row.width) << "a borderless button less 2 pixels";
    }
}

INSTANTIATE_TEST_SUITE_P(Dpi, TLAgentFrameDpiProcessTest, ::testing::Values(96, 192));

}  // namespace
