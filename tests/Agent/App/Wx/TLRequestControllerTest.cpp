// The consent prompt end to end: the real agent on a private desktop
// (openbox, a session bus with the accessibility bus), the service's Python
// stand-in, and the service's consent request sent to the agent's user
// server. Windows are found with xdotool, read through the accessibility
// bus (pyatspi) and answered with real X input: Allow answers 0; Deny, the
// close box and the agent's end answer -5, once each.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Agent/App/Wx/ZAgentTestProcess.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "Support/ZGUISession.h"
#include "Support/ZTestStrings.h"

namespace {

using agent_test::AgentFolder;
using agent_test::Process;

constexpr const char* kAllowed = "\x00";
constexpr const char* kRefused = "\x09";  // -5 as a zigzag varint
constexpr double kSeconds = 60.0;

ZRef<ZDictionary> facts(const char* key, const char* value) {
    return ZDictionary::dictionaryWithObjectForKey(ZTestString(value).get(), ZTestString(key).get());
}

// The accessible node line of the name and role, "" when there is none.
std::string node(const std::string& tree, const std::string& role, const std::string& name) {
    const std::string needle = "|" + role + "|" + name + "|";
    const size_t at = tree.find(needle);
    if (at == std::string::npos)
        return std::string();
    const size_t start = tree.rfind('\n', at);
    const size_t end = tree.find('\n', at);
    return tree.substr(start == std::string::npos ? 0 : start + 1, end == std::string::npos ? end : end - start - 1);
}

class TLRequestControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        Z_START_GUI_OR_SKIP(m_session);
        ASSERT_TRUE(m_folder.isValid());
        m_service = std::make_unique<Process>(std::vector<std::string>{
            "/usr/bin/python3", agent_test::sourceDir() + "/tests/Agent/App/Wx/fake_warden.py"});
        ASSERT_TRUE(m_service->waitFor("\n", 20.0)) << m_service->output();
        const int port = agent_test::numberAfter(m_service->output(), "listening ");
        ASSERT_GT(port, 0) << m_service->output();
        ASSERT_TRUE(agent_test::publishPort(port));
        std::vector<std::pair<std::string, std::string>> extra = m_session.environment();
        m_agent = m_folder.start(m_session.display(), {"--tray"}, extra);
        ASSERT_TRUE(m_service->waitFor("\"updateState\"", kSeconds)) << m_agent->output() << m_service->output();
        m_userServerPort = agent_test::numberAfter(m_service->output(), "\"endpoint1\": \"ip://127.0.0.1:");
        ASSERT_GT(m_userServerPort, 0) << m_service->output();
        ASSERT_TRUE(m_service->writeLine("connect " + std::to_string(m_userServerPort)));
        ASSERT_TRUE(m_service->waitFor("served " + std::to_string(m_userServerPort), 20.0)) << m_service->output();
    }

    std::future<std::string> ask(int method, ZRef<ZDictionary> viewer) {
        const int port = m_userServerPort;
        return std::async(std::launch::async, [port, method, viewer] {
            return agent_test::askConsent(port, method, viewer.get(), 2 * kSeconds);
        });
    }

    // The prompt's window with the question, once the accessibility bus
    // shows it; its tree in tree. The window of an earlier prompt, answered
    // already, may still be on the screen for a moment: it is never taken
    // for the new one.
    std::string waitForPrompt(const std::string& question, std::string& tree) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kSeconds);
        std::string window = m_session.waitForWindow("Telvane Agent", kSeconds);
        while (!window.empty() && m_answered.count(window) != 0) {
            if (std::chrono::steady_clock::now() >= deadline)
                return std::string();
            for (const std::string& id : m_session.windows("Telvane Agent")) {
                if (m_answered.count(id) == 0) {
                    window = id;
                    break;
                }
            }
        }
        if (!window.empty())
            (void)m_session.readAccessibleWith(m_agent->pid(), question, tree);
        return window;
    }

    // How many prompt windows are visible, once there are that many or the
    // deadline passed (a window shown last may not be mapped yet).
    size_t visibleWindows(size_t wanted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kSeconds);
        size_t count = m_session.windows("Telvane Agent").size();
        while (count < wanted && std::chrono::steady_clock::now() < deadline)
            count = m_session.windows("Telvane Agent").size();
        return count;
    }

    // The agent's log so far (what it wrote is read first).
    std::string agentLog() {
        (void)m_agent->waitFor("\x01(never)", 0.5);
        return m_agent->output();
    }

    std::string answer(std::future<std::string>& pending) {
        if (pending.wait_for(std::chrono::duration<double>(2 * kSeconds)) != std::future_status::ready)
            return "(no answer)";
        return pending.get();
    }

    bool xdotool(const std::vector<std::string>& arguments) {
        std::vector<std::string> argv = {"/usr/bin/xdotool"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::string output;
        return m_session.run(argv, output) == 0;
    }

    // Clicks the middle of the node ("depth|role|name|states|x,y,w,h").
    bool click(const std::string& line) {
        int x = 0, y = 0, w = 0, h = 0;
        const size_t at = line.rfind('|');
        if (at == std::string::npos || std::sscanf(line.c_str() + at + 1, "%d,%d,%d,%d", &x, &y, &w, &h) != 4)
            return false;
        return xdotool({"mousemove", "--sync", std::to_string(x + w / 2), std::to_string(y + h / 2), "click", "1"});
    }

    ZGUISession m_session;
    AgentFolder m_folder;
    std::unique_ptr<Process> m_service;
    std::unique_ptr<Process> m_agent;
    int m_userServerPort = -1;
    std::set<std::string> m_answered;  // the windows of the prompts answered so far
};

TEST_F(TLRequestControllerTest, PromptsAnswerOncePerWindow) {
    // Share request with an e-mail address: Deny has the focus; Allow -> 0.
    {
        auto pending = ask(3, facts("email", "a@b.c"));
        std::string tree;
        const std::string window = waitForPrompt("a@b.c would like to share your screen.", tree);
        ASSERT_FALSE(window.empty()) << agentLog();
        EXPECT_NE(node(tree, "label", "a@b.c would like to share your screen."), "") << tree;
        EXPECT_NE(node(tree, "push button", "Deny").find("focused"), std::string::npos) << tree;
        const std::string picture = m_session.folder() / "consent.png";
        // The pointer off the window (it starts in the middle of the screen,
        // where the window is), so that no button shows its hover look.
        EXPECT_TRUE(xdotool({"mousemove", "--sync", "0", "0"}));
        EXPECT_TRUE(m_session.screenshot(window, picture));
        std::string report;
        EXPECT_TRUE(ZGUISession::matchesReference(
            picture, agent_test::sourceDir() + "/tests/Agent/App/Wx/references/consent-96.png", 0.02, report))
            << report;
        if (const char* keep = std::getenv("TELVANE_SCREENSHOT_DIR")) {
            EXPECT_EQ(std::system(("cp '" + picture + "' '" + keep + "/consent.png'").c_str()), 0);
        }
        ASSERT_TRUE(click(node(tree, "push button", "Allow"))) << tree;
        EXPECT_EQ(answer(pending), std::string(kAllowed, 1)) << m_agent->output();
        m_answered.insert(window);
    }
    // Observe request from a machine without an address: Return on the
    // focused Deny -> -5.
    {
        auto pending = ask(2, facts("machineuid", "m-7"));
        std::string tree;
        const std::string window = waitForPrompt("Remote user m-7 would like to observe your screen.", tree);
        ASSERT_FALSE(window.empty()) << agentLog();
        EXPECT_NE(node(tree, "label", "Remote user m-7 would like to observe your screen."), "") << tree;
        ASSERT_TRUE(xdotool({"windowactivate", "--sync", window, "key", "Return"}));
        EXPECT_EQ(answer(pending), std::string(kRefused)) << m_agent->output();
        m_answered.insert(window);
    }
    // File transfer without any facts (named as the Active Connections
    // window names such a client): the close box -> -5.
    {
        auto pending = ask(8, nullptr);
        std::string tree;
        const std::string window = waitForPrompt("Unnamed user would like to do file transfer.", tree);
        ASSERT_FALSE(window.empty()) << agentLog();
        EXPECT_NE(node(tree, "label", "Unnamed user would like to do file transfer."), "") << tree;
        ASSERT_TRUE(xdotool({"windowactivate", "--sync", window, "key", "alt+F4"}));
        EXPECT_EQ(answer(pending), std::string(kRefused)) << m_agent->output();
        m_answered.insert(window);
    }
    // Two at once make two windows; a name with line breaks, overrides and
    // "&" is one plain line. The agent's end refuses both.
    {
        auto first = ask(3, facts("email", "Eve\n\xE2\x80\xAE" "evil & co\r\nBank"));
        auto second = ask(3, facts("email", "b@c.d"));
        std::string tree;
        ASSERT_FALSE(waitForPrompt("b@c.d would like to share your screen.", tree).empty());
        EXPECT_TRUE(m_session.readAccessibleWith(m_agent->pid(), "Eveevil & coBank would like to share your screen.",
                                                 tree))
            << tree;
        EXPECT_NE(node(tree, "label", "Eveevil & coBank would like to share your screen."), "") << tree;
        EXPECT_EQ(visibleWindows(2), 2u);
        EXPECT_EQ(agent_test::endSession(*m_agent), 0) << m_agent->output();
        EXPECT_EQ(answer(first), std::string(kRefused));
        EXPECT_EQ(answer(second), std::string(kRefused));
    }
    // One answer per request.
    size_t answers = 0;
    for (size_t at = m_agent->output().find("answering request with ["); at != std::string::npos;
         at = m_agent->output().find("answering request with [", at + 1))
        ++answers;
    EXPECT_EQ(answers, 5u) << m_agent->output();
}

}  // namespace
