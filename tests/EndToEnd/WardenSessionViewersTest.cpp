// The viewers of one user's session as the agents of the machine's sessions
// learn of them and act on them: Warden runs as root beside two graphical
// sessions (root's at the console, on a private X server, and one of uid
// 65534) in a private view (PrivatePrintingMachine.h); a viewer is routed to
// root's session; an agent of each session is checked in (rpc_agents.py, the
// one of uid 65534 made by a child that dropped its ids).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "EndToEnd/PrivatePrintingMachine.h"
#include "EndToEnd/WardenWithTrayAgentTest.h"
#include "Platform/Registry/ZFileManagerRegistry.h"

namespace {

using namespace warden_e2e;

constexpr char kUserPort[] = "HKEY_CURRENT_USER/SOFTWARE/Quorvel/Telvane Agent/kTLWardenPort";

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The messages an agent of the rpc_agents.py process received, in order.
std::vector<std::string> receivedBy(const std::string& output, const std::string& agent) {
    std::vector<std::string> lines;
    const std::string start = "\n" + agent + " {";
    for (size_t at = output.find(start); at != std::string::npos; at = output.find(start, at + 1))
        lines.push_back(output.substr(at + 1, output.find('\n', at + 1) - at - 1));
    return lines;
}

// Warden as root in the private view, in a console, with direct connections
// on and its cloud agent off; the agents' process beside it.
class WardenSessionViewersTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "only root runs the service and acts as another user";
        Z_START_XVFB_OR_SKIP(m_xvfb);
        ASSERT_TRUE(m_folder.isValid());
        ASSERT_EQ(chmod(m_folder.path().c_str(), 0755), 0);
        std::string why;
        ASSERT_TRUE(m_view.start(m_folder.path(), {},
                                 {{"1", 0, "root", m_xvfb.name(), true}, {"2", 65534, "nobody", "", false}}, why))
            << why;
        // Warden starts the remote-control agent from its own folder.
        const std::string agent = m_folder / "TelvaneAgent";
        ASSERT_TRUE(link(TELVANE_AGENT_PATH, agent.c_str()) == 0 ||
                    std::system(("cp '" TELVANE_AGENT_PATH "' '" + agent + "'").c_str()) == 0);
        m_port = freePort();
        ASSERT_GT(m_port, 0);
        ASSERT_TRUE(writeFile(m_folder / "settings.tlasettings",
                              "enable_direct_connections=true\ndirect_port=" + std::to_string(m_port) +
                                  "\nshould_connect_after_start=true\naccess_code_type=custom\naccess_code_value=" +
                                  kAccessCode + "\nenable_connection_informer=false\nenable_cloud_connections=false\n" +
                                  m_extraSettings,
                              0600));
        m_warden = std::make_unique<Process>(m_folder, std::vector<std::string>{},
                                             std::vector<std::pair<std::string, std::string>>{{"HOME", m_folder.path()}},
                                             m_view.prefix());
        ASSERT_TRUE(m_warden->waitFor("starting local TCP server at 0.0.0.0:" + std::to_string(m_port), kStartSeconds))
            << m_warden->output();
        ZRef<ZNumber> port(ZConformsTo<ZNumber>(
            ZFileManagerRegistry::manager()->valueAtPath(ZString::constant(kUserPort).get()).get()));
        ASSERT_TRUE(port);
        m_rpcPort = static_cast<int>(port->intValue());
        m_agents = std::make_unique<Process>(
            std::vector<std::string>{"/usr/bin/python3", sourceDir() + "/tests/Service/RPC/rpc_agents.py"});
    }

    void TearDown() override {
        if (m_warden && m_warden->isStarted()) {
            m_warden->signal(SIGINT);
            (void)m_warden->waitForExit(kStartSeconds);  // the destructor kills it if it hangs
        }
        endProcessesNaming(m_folder.path());
    }

    // A tray agent of the session, as root or as uid 65534, up to its state.
    void checkIn(const std::string& name, const std::string& session, bool asNobody) {
        ASSERT_TRUE(m_agents->writeLine("open " + name + " " + std::to_string(m_rpcPort) + (asNobody ? " nobody" : "")));
        ASSERT_TRUE(m_agents->writeLine("send " + name + " {\"msg\": \"updateState\", \"systemSessionID\": \"" + session +
                                        "\", \"role\": \"task\"}"));
        ASSERT_TRUE(m_agents->waitFor(name + " {\"agentSettings\": {", kStartSeconds, {m_warden.get()}))
            << m_agents->output() << m_warden->output();
    }
    void send(const std::string& name, const std::string& json) {
        ASSERT_TRUE(m_agents->writeLine("send " + name + " " + json));
    }
    // Everything the agent sent before, and every state sent to it before,
    // is handled once this is answered.
    void settle(const std::string& name) {
        send(name, "{\"msg\": \"chatMessage\"}");
        const size_t wanted = ++m_acks[name];
        const std::string ack = "\n" + name + " {\"msg\": \"ack\"}";
        const double end = warden_test::monotonicNow() + kStartSeconds;
        size_t seen = 0;
        while ((seen = occurrences(m_agents->output(), ack)) < wanted && warden_test::monotonicNow() < end)
            (void)m_agents->waitFor("\x01", 0.2, talkers());  // reads every output meanwhile
        ASSERT_EQ(seen, wanted) << m_agents->output() << m_warden->output();
    }
    std::vector<Process*> talkers() const {
        std::vector<Process*> all = {m_warden.get()};
        if (m_viewer)
            all.push_back(m_viewer.get());
        return all;
    }
    // A viewer routed to root's session, its video open.
    void connectViewer() {
        const std::string folder = m_folder / "viewer";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        m_viewer = std::make_unique<Process>(std::vector<std::string>{
            "/usr/bin/python3", sourceDir() + "/tests/EndToEnd/e2e_viewer.py", std::to_string(m_port), kAccessCode,
            folder});
        ASSERT_TRUE(m_viewer->waitFor("open 5 0", kStartSeconds, {m_warden.get(), m_agents.get()}))
            << m_viewer->output() << m_warden->output();
    }

    std::string m_extraSettings;  // more lines of the import file
    ZXvfbServer m_xvfb;
    Folder m_folder;
    PrivateMachineView m_view;
    int m_port = -1;
    int m_rpcPort = -1;
    std::unique_ptr<Process> m_warden;
    std::unique_ptr<Process> m_agents;
    std::unique_ptr<Process> m_viewer;
    std::map<std::string, size_t> m_acks;  // by agent
};

// The agent of root's session learns of the viewer, by a handle and not by
// its session token; the agent of the other session learns of no viewer,
// cannot disconnect root's viewer with that handle (refused and logged) and
// may not have root's service send the computer's identity to a URL of its
// choice. Root's agent disconnects the viewer.
TEST_F(WardenSessionViewersTest, AnAgentSeesAndDisconnectsOnlyTheViewersOfItsSession) {
    ASSERT_NO_FATAL_FAILURE(checkIn("root", "1", false));
    ASSERT_NO_FATAL_FAILURE(checkIn("nobody", "2", true));
    ASSERT_NO_FATAL_FAILURE(connectViewer());
    EXPECT_TRUE(m_viewer->saw("session 1")) << m_viewer->output();

    // Root's agent hears of the viewer; the other agent's states, up to one
    // sent after root's, hold none.
    ASSERT_TRUE(m_agents->waitFor("\"serviceType\": \"tlp\"", kStartSeconds, talkers()))
        << m_agents->output() << m_warden->output();
    ASSERT_NO_FATAL_FAILURE(settle("nobody"));
    std::string handle;
    for (const std::string& line : receivedBy(m_agents->output(), "root")) {
        std::smatch found;
        if (std::regex_search(line, found, std::regex("\"sessionID\": \"([^\"]*)\"")))
            handle = found[1];
    }
    ASSERT_FALSE(handle.empty()) << m_agents->output();
    EXPECT_TRUE(m_agents->saw("\"systemSessionID\": \"1\"")) << m_agents->output();
    size_t states = 0;
    for (const std::string& line : receivedBy(m_agents->output(), "nobody")) {
        if (line.find("\"msg\": \"updateState\"") == std::string::npos)
            continue;
        ++states;
        EXPECT_EQ(line.find(handle), std::string::npos) << line;
        EXPECT_EQ(line.find("\"serviceType\""), std::string::npos) << line;
    }
    EXPECT_GE(states, 2u) << m_agents->output();
    // No agent is sent a session token (128 hexadecimal digits).
    EXPECT_FALSE(std::regex_search(m_agents->output(), std::regex("[0-9a-fA-F]{128}"))) << m_agents->output();

    // The other session's agent names root's viewer: refused, logged, the
    // viewer stays.
    send("nobody", "{\"msg\": \"sessionAction\", \"sessionID\": \"" + handle + "\", \"action\": \"disconnect\"}");
    // Nor may it have root's service reach out with the computer's identity.
    const std::string gateway = "http://127.0.0.1:" + std::to_string(freePort()) + "/";
    send("nobody", "{\"msg\": \"checkGatewayRequest\", \"url\": \"" + gateway + "\"}");
    ASSERT_NO_FATAL_FAILURE(settle("nobody"));
    EXPECT_TRUE(m_warden->saw("session action refused: the viewer is not in the requester's session"))
        << m_warden->output();
    EXPECT_TRUE(m_warden->saw("session action disconnect on " + handle + " refused for uid 65534 in session [2]"))
        << m_warden->output();
    EXPECT_TRUE(m_warden->saw("message checkGatewayRequest refused: uid 65534 may not change the service"))
        << m_warden->output();
    EXPECT_FALSE(m_viewer->saw("closed")) << m_viewer->output();

    // Root's agent may: its gateway check is answered, its disconnect ends
    // the viewer, and its next state has no viewer left.
    send("root", "{\"msg\": \"checkGatewayRequest\", \"url\": \"" + gateway + "\"}");
    EXPECT_TRUE(m_agents->waitFor("root {\"msg\": \"checkGatewayReply\"", kStartSeconds, talkers()))
        << m_agents->output();
    const size_t before = receivedBy(m_agents->output(), "root").size();
    send("root", "{\"msg\": \"sessionAction\", \"sessionID\": \"" + handle + "\", \"action\": \"disconnect\"}");
    EXPECT_TRUE(m_viewer->waitFor("closed", kStartSeconds, {m_warden.get(), m_agents.get()}))
        << m_viewer->output() << m_warden->output();
    const auto hasNoViewer = [&] {
        const std::vector<std::string> lines = receivedBy(m_agents->output(), "root");
        for (size_t i = before; i < lines.size(); ++i) {
            if (lines[i].find("\"msg\": \"updateState\"") != std::string::npos &&
                lines[i].find("\"serviceType\"") == std::string::npos)
                return true;
        }
        return false;
    };
    for (const double end = warden_test::monotonicNow() + kStartSeconds;
         !hasNoViewer() && warden_test::monotonicNow() < end;)
        (void)m_agents->waitFor("\x01", 0.2, talkers());  // reads every output meanwhile
    EXPECT_TRUE(hasNoViewer()) << m_agents->output();
}

// The settings under the password lock: the hash of "lock-pw"
// (PBKDF2-HMAC-SHA256, salt "ambermoorlit", 5000 iterations).
class WardenSettingsPasswordTest : public WardenSessionViewersTest {
protected:
    static constexpr char kHash[] = "3081ea4f32c36edfc8c605407b84675a1e1528e097adf810d3f46e88eb60ae56";
    WardenSettingsPasswordTest() {
        m_extraSettings = std::string("settings_password_type=password\nsettings_password_hash=") + kHash + "\n";
    }
    // The results of the password answers the agent got, in order.
    std::vector<std::string> passwordAnswers(const std::string& agent) const {
        std::vector<std::string> results;
        for (const std::string& line : receivedBy(m_agents->output(), agent)) {
            std::smatch found;
            if (line.find("\"msg\": \"settingsPasswordChecked\"") != std::string::npos &&
                std::regex_search(line, found, std::regex("\"result\": (-?[0-9]+)")))
                results.push_back(found[1]);
        }
        return results;
    }
};

// The settings password's hash goes only to an agent that may change the
// settings without it (root's); the other user's agent has the password
// checked by the service, and a settings record it sends with the password
// but without the hash keeps the stored hash.
TEST_F(WardenSettingsPasswordTest, TheHashStaysWithTheServiceWhichChecksThePassword) {
    ASSERT_NO_FATAL_FAILURE(checkIn("root", "1", false));
    ASSERT_NO_FATAL_FAILURE(checkIn("nobody", "2", true));
    const std::vector<std::string> rootReceived = receivedBy(m_agents->output(), "root");
    ASSERT_FALSE(rootReceived.empty());
    EXPECT_NE(rootReceived.front().find(std::string("\"settings_password_hash\": \"") + kHash + "\""),
              std::string::npos)
        << rootReceived.front();
    for (const std::string& line : receivedBy(m_agents->output(), "nobody")) {
        EXPECT_EQ(line.find(kHash), std::string::npos) << line;
        EXPECT_EQ(line.find("settings_password_hash"), std::string::npos) << line;
    }

    send("nobody", "{\"msg\": \"checkSettingsPassword\", \"settingsPassword\": \"lock-pw-guess\"}");
    send("nobody", "{\"msg\": \"checkSettingsPassword\", \"settingsPassword\": \"lock-pw\"}");
    ASSERT_NO_FATAL_FAILURE(settle("nobody"));
    EXPECT_EQ(passwordAnswers("nobody"), (std::vector<std::string>{"-8", "0"})) << m_agents->output();
    EXPECT_TRUE(m_warden->saw("settings password of uid 65534 is not the settings password")) << m_warden->output();
    EXPECT_EQ(m_warden->output().find("lock-pw"), std::string::npos) << "no log holds the password";

    // The agent's record of the password lock, without the hash it never
    // had: the lock keeps its password.
    send("nobody", "{\"msg\": \"kTLAgentRPCMessageSetSettings\", \"settingsPassword\": \"lock-pw\", "
                   "\"kTLAgentRPCMessageSetSettingsParamSettings\": {\"settings_password_type\": \"password\", "
                   "\"enable_cloud_connections\": false, \"enable_direct_connections\": true, \"direct_port\": " +
                   std::to_string(m_port) + "}}");
    send("nobody", "{\"msg\": \"checkSettingsPassword\", \"settingsPassword\": \"lock-pw\"}");
    ASSERT_NO_FATAL_FAILURE(settle("nobody"));
    EXPECT_EQ(passwordAnswers("nobody"), (std::vector<std::string>{"-8", "0", "0"})) << m_agents->output();
    // Root's agent has the new state, with the hash.
    ASSERT_NO_FATAL_FAILURE(settle("root"));
    std::vector<std::string> rootStates;
    for (const std::string& line : receivedBy(m_agents->output(), "root")) {
        if (line.find("\"msg\": \"updateState\"") != std::string::npos)
            rootStates.push_back(line);
    }
    ASSERT_GE(rootStates.size(), 2u) << m_agents->output();
    EXPECT_NE(rootStates.back().find(kHash), std::string::npos) << rootStates.back();
}

}  // namespace
