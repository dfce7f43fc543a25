// Shared by the main window's tests: a scripted link, the window with its
// clock, answers and modal runs under the test's control, and the real agent
// on a private desktop with a tray against the service's Python stand-in.
#pragma once

#include <gtest/gtest.h>
#include <wx/control.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Agent/App/Wx/TLAgentFrame.h"
#include "Agent/App/Wx/ZAgentTestProcess.h"
#include "Agent/RPC/TLStubAgent.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLWardenDesc.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "Support/ZGUISession.h"
#include "Support/ZTestStrings.h"

namespace frame_test {

// The link as the window reads it; the test sets every answer.
class ScriptedAgent : public TLStubAgent {
public:
    static constexpr char kClassName[] = "ScriptedAgent";
    static ZRef<ScriptedAgent> create() { return ZRef<ScriptedAgent>(new ScriptedAgent); }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<ScriptedAgent, TLStubAgent>(this, name); }

    int32_t state = 11;
    ZRef<TLAgentSettings> record;
    ZRef<ZString> uid;
    ZRef<ZString> name;
    ZRef<ZArray> serviceList;
    std::vector<ZRef<TLAgentSettings>> sent;

    int32_t connectionState() override { return state; }
    ZRef<TLAgentSettings> agentSettings() override { return record ? record->copySettings() : nullptr; }
    ZRef<ZString> machineUID() override { return uid; }
    ZRef<ZString> machineName() override { return name; }
    ZRef<ZArray> services() override { return serviceList; }
    void sendSettings(TLAgentSettings* settings) override { sent.emplace_back(settings->copySettings()); }

    // The record's dictionary, made on first use.
    ZMutableDictionary* values() {
        if (!record)
            record = TLAgentSettings::create();
        return record->settings();
    }
    void setBool(const char* key, bool value) { (void)values()->setBoolForKey(value, ZTestString(key).get()); }
    void setObject(const char* key, MObject* value) { (void)values()->setObjectForKey(value, ZTestString(key).get()); }
};

// The window with a clock, an administrator answer, an edition, the lock's
// answers and the modal runs under the test's control.
class TestFrame : public TLAgentFrame {
public:
    static ZRef<TestFrame> make(MTLAgent* agent, MTLAgentDefaults* defaults,
                                const std::function<void(TestFrame&)>& prepare = nullptr) {
        ZRef<TestFrame> frame(new TestFrame(agent, defaults));
        if (prepare)
            prepare(*frame);
        frame->construct();
        return frame;
    }

    double now = 1000;
    bool isAdmin = false;
    bool canHostRDP = true;
    bool isUnlocked = true;
    wxString scriptedAddresses;
    int addressQueries = 0;
    std::vector<int> unlockRequests;
    std::vector<std::string> panesRun;  // class names of the panes run
    std::function<int(wxDialog*)> modal;  // null: answers wxID_CANCEL

    wxString directAddresses() override {
        (void)TLAgentFrame::directAddresses();  // records the time
        ++addressQueries;
        return scriptedAddresses;
    }
    bool requestSettingsUnlock(int pane) override {
        unlockRequests.push_back(pane);
        return isUnlocked;
    }

protected:
    TestFrame(MTLAgent* agent, MTLAgentDefaults* defaults) : TLAgentFrame(agent, defaults, nullptr) {}
    double currentTime() override { return now; }
    bool isUserAdmin() override { return isAdmin; }
    bool canHostRemoteDesktop() override { return canHostRDP; }
    int runPane(wxDialog* pane) override {
        panesRun.push_back(pane->GetName().ToStdString());
        return modal ? modal(pane) : wxID_CANCEL;
    }
};

inline std::string text(wxTextCtrl* field) { return field ? field->GetValue().ToStdString(wxConvUTF8) : "(none)"; }
// The text a label shows (mnemonic marks resolved), not the one it stores.
inline std::string text(wxWindow* window) {
    return window ? wxControl::RemoveMnemonics(window->GetLabel()).ToStdString(wxConvUTF8) : "(none)";
}

inline ZRef<ZArray> names(const std::vector<std::string>& list) {
    ZRef<ZMutableArray> array = ZMutableArray::array();
    for (const std::string& entry : list)
        (void)array->addObject(ZTestString(entry).get());
    return array;
}

inline ZRef<ZArray> services(const std::vector<const char*>& types) {
    ZRef<ZMutableArray> array = ZMutableArray::array();
    for (const char* type : types)
        (void)array->addObject(TLWardenDesc::create(ZTestString(type).get(), 5900, true).get());
    return array;
}

// A connected agent with cloud Tarn and file transfer, a code and a name.
inline ZRef<ScriptedAgent> readyAgent(int32_t state = 2) {
    ZRef<ScriptedAgent> agent = ScriptedAgent::create();
    agent->state = state;
    agent->uid = ZTestString("123 456 789");
    agent->name = ZTestString("desk-7");
    agent->setBool("kTLAgentSettingTLP2", true);
    agent->setBool("kTLAgentSettingTLPFT", true);
    agent->setBool("enable_cloud_connections", true);
    agent->setBool("enable_direct_connections", true);
    agent->setBool("allow_direct_tarn_rc", true);
    agent->setBool("allow_direct_tarn_ft", false);
    // No update check reaches out from a test.
    agent->setBool("check_for_updates_automatically", false);
    agent->record->accessCode().mode = 1;
    agent->record->accessCode().code = ZTestString("tiger-42");
    agent->setObject("kTLAgentACL", names({"ann@example.com"}).get());
    return agent;
}

// The real agent ("--tray --forceShow") on a private desktop with a tray
// (trayer), against the service's Python stand-in scripting "updateState".
class AgentProcessFixture : public ::testing::Test {
protected:
    static constexpr double kSeconds = 60.0;
    // The main window's title: root is an administrator here.
    static constexpr const char* kTitlePattern = "Telvane Agent( \\[Administrator\\])?";

    void SetUp() override { startAgent({}); }

    // The desktop with the options, its tray, the service stand-in and the
    // agent, up to the agent's first check-in.
    void startAgent(const ZGUISession::Options& options) {
        Z_START_GUI_OR_SKIP(m_session, options);
        ASSERT_TRUE(m_folder.isValid());
        m_tray = std::make_unique<agent_test::Process>(m_session.withEnvironment(
            {"/usr/bin/trayer", "--edge", "bottom", "--height", "40", "--widthtype", "request", "--SetDockType", "true"}));
        ASSERT_TRUE(m_tray->isStarted()) << "trayer did not start";
        m_service = std::make_unique<agent_test::Process>(std::vector<std::string>{
            "/usr/bin/python3", agent_test::sourceDir() + "/tests/Agent/App/Wx/fake_warden.py"});
        ASSERT_TRUE(m_service->waitFor("\n", 20.0)) << m_service->output();
        const int port = agent_test::numberAfter(m_service->output(), "listening ");
        ASSERT_GT(port, 0) << m_service->output();
        ASSERT_TRUE(agent_test::publishPort(port));
        m_agent = m_folder.start(m_session.display(), {"--tray", "--forceShow"}, m_session.environment());
        ASSERT_TRUE(m_service->waitFor("\"updateState\"", kSeconds)) << m_agent->output() << m_service->output();
    }

    void TearDown() override {
        if (m_agent)
            (void)agent_test::endSession(*m_agent);
    }

    std::string xprop(const std::string& window, const std::string& property) {
        std::string output;
        (void)m_session.run({"/usr/bin/xprop", "-id", window, property}, output);
        return output;
    }

    // The number of colours of the screen's bottom 40 rows, where the tray
    // sits (1 while it is empty).
    int trayColours(const std::string& shot) {
        std::string output;
        if (m_session.run({"/usr/bin/import", "-display", m_session.display(), "-window", "root", "-crop",
                           "1920x40+0+1040", "+repage", shot},
                          output) != 0)
            return -1;
        if (m_session.run({"/usr/bin/identify", "-format", "%k", shot}, output) != 0)
            return -1;
        return std::atoi(output.c_str());
    }

    // Every line of the accessible tree with the role.
    std::vector<std::string> nodes(const std::string& tree, const std::string& role) {
        return ZGUISession::accessibleNodes(tree, role);
    }
    bool hasNode(const std::string& tree, const std::string& role, const std::string& name) {
        for (const std::string& line : nodes(tree, role)) {
            if (line.find("|" + role + "|" + name + "|") != std::string::npos)
                return true;
        }
        return false;
    }
    static bool isEnabled(const std::string& line) {
        const size_t name = line.find('|', line.find('|', line.find('|') + 1) + 1);
        return line.find("enabled", name) != std::string::npos;
    }
    // The accessible tree once it holds the text (a few reads).
    std::string treeWith(const std::string& role, const std::string& name) {
        std::string tree;
        const double deadline = warden_test::monotonicNow() + kSeconds;
        while (warden_test::monotonicNow() < deadline) {
            tree = m_session.readAccessible(m_agent->pid());
            if (hasNode(tree, role, name))
                break;
        }
        return tree;
    }
    // The agent shows its window when its first check-in goes unanswered, and
    // drops that link only a moment later: a state sent then is lost. These
    // send the state again every few seconds until it shows.
    static constexpr double kResend = 5.0;
    std::string sendUntilWindow(const std::string& command, const std::string& title) {
        std::string window;
        const double deadline = warden_test::monotonicNow() + kSeconds;
        while (window.empty() && warden_test::monotonicNow() < deadline) {
            if (!m_service->writeLine(command))
                break;
            window = m_session.waitForWindow(title, kResend);
        }
        return window;
    }
    std::string sendUntilTreeWith(const std::string& command, const std::string& role, const std::string& name) {
        std::string tree;
        const double deadline = warden_test::monotonicNow() + kSeconds;
        while (warden_test::monotonicNow() < deadline) {
            if (!m_service->writeLine(command))
                break;
            const double resend = std::min(deadline, warden_test::monotonicNow() + kResend);
            do {
                tree = m_session.readAccessible(m_agent->pid());
                if (hasNode(tree, role, name))
                    return tree;
            } while (warden_test::monotonicNow() < resend);
        }
        return tree;
    }
    bool click(const std::string& line) {
        int x = 0, y = 0, w = 0, h = 0;
        const size_t at = line.rfind('|');
        if (at == std::string::npos || std::sscanf(line.c_str() + at + 1, "%d,%d,%d,%d", &x, &y, &w, &h) != 4)
            return false;
        std::string output;
        return m_session.run({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(x + w / 2),
                              std::to_string(y + h / 2), "click", "1"},
                             output) == 0;
    }
    // The end of the agent's log file (a tray agent's own, in its data
    // folder), for failure messages.
    std::string logTail(size_t bytes = 8000) const {
        const std::string log = agent_test::readFile(m_folder.userDataFolder() + "/Logs/AgentUI.log");
        return log.size() > bytes ? log.substr(log.size() - bytes) : log;
    }
    // Waits until no visible window has the title.
    bool waitForWindowGone(const std::string& title) {
        const double deadline = warden_test::monotonicNow() + kSeconds;
        while (warden_test::monotonicNow() < deadline) {
            if (m_session.windows(title).empty())
                return true;
            (void)m_agent->waitFor("\x01(never)", 0.2);
        }
        return false;
    }

    ZGUISession m_session;
    agent_test::AgentFolder m_folder;
    std::unique_ptr<agent_test::Process> m_tray;
    std::unique_ptr<agent_test::Process> m_service;
    std::unique_ptr<agent_test::Process> m_agent;
};

}  // namespace frame_test

namespace frame_test {

// The same real agent on a desktop at the dots per inch of the parameter.
class AgentProcessAtDpiFixture : public AgentProcessFixture, public ::testing::WithParamInterface<int> {
protected:
    void SetUp() override { startAgent(ZGUISession::Options{.dpi = GetParam()}); }
};

// The extents "x,y,w,h" at the end of an accessible-tree line; all 0 when
// the line has none.
struct Extents {
    int x = 0, y = 0, width = 0, height = 0;
};
inline Extents extentsOf(const std::string& line) {
    Extents box;
    const size_t at = line.rfind('|');
    if (at == std::string::npos ||
        std::sscanf(line.c_str() + at + 1, "%d,%d,%d,%d", &box.x, &box.y, &box.width, &box.height) != 4)
        return Extents();
    return box;
}

}  // namespace frame_test
