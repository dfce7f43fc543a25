// What the real programs say on the local RPC link, recorded between them
// (tests/EndToEnd/rpc_recorder.py): Warden registered with the test gateway
// and listening directly, a tray agent, a viewer that comes and goes, and
// Warden's end. The words of
// tests/Support/rpc_vocabulary.json, which the test peers standing in for
// either side are held to, must be what the recording shows: every entry
// recorded is listed, and every listed entry without a note was recorded.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "EndToEnd/WardenWithTrayAgentTest.h"
#include "Platform/Registry/ZFileManagerRegistry.h"

using namespace warden_e2e;

namespace {

constexpr char kMachinePort[] = "HKEY_LOCAL_MACHINE/SOFTWARE/Quorvel/Telvane Agent/kTLWardenPort";
constexpr char kUserPort[] = "HKEY_CURRENT_USER/SOFTWARE/Quorvel/Telvane Agent/kTLWardenPort";

class WardenRPCVocabularyTest : public WardenWithTrayAgentTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_gatewayFolder.isValid());
        // The long poll is held: the gateway has no actions for Warden.
        ASSERT_TRUE(writeFile(m_gatewayFolder / "script.json", R"({"agentaction": [{"hold": true}]})", 0600));
        m_gateway = std::make_unique<Process>(std::vector<std::string>{
            "/usr/bin/python3", sourceDir() + "/tests/Service/Cloud/gateway.py", m_gatewayFolder.path()});
        ASSERT_TRUE(m_gateway->waitFor("\n", kStartSeconds)) << m_gateway->output();
        m_gatewayPort = std::atoi(m_gateway->output().c_str());
        ASSERT_GT(m_gatewayPort, 0) << m_gateway->output();
        WardenWithTrayAgentTest::SetUp();
    }

    std::string cloudSettings() const override {
        return "enable_cloud_connections=true\ngs_url=http://127.0.0.1:" + std::to_string(m_gatewayPort) + "/gs\n";
    }

    // Warden (in a console) published its port for the user; the agents look
    // at the machine's value first, which names the recorder.
    void beforeTray() override {
        ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager();
        ASSERT_TRUE(registry);
        ZRef<ZNumber> port(ZConformsTo<ZNumber>(registry->valueAtPath(ZString::constant(kUserPort).get()).get()));
        ASSERT_TRUE(port);
        m_recorder = std::make_unique<Process>(std::vector<std::string>{
            "/usr/bin/python3", sourceDir() + "/tests/EndToEnd/rpc_recorder.py", std::to_string(port->intValue())});
        ASSERT_TRUE(m_recorder->waitFor("\n", kStartSeconds)) << m_recorder->output();
        const int recorderPort = warden_test::numberAfter(m_recorder->output(), "listening ");
        ASSERT_GT(recorderPort, 0) << m_recorder->output();
        ASSERT_TRUE(registry->setValueAtPath(ZNumber::numberWithInt(recorderPort).get(),
                                             ZString::constant(kMachinePort).get()).ok());
    }

    std::vector<Process*> everyone() const { return {m_warden.get(), m_tray.get(), m_gateway.get()}; }

    // Waits until the recorder saw a message holding the entry (last on its
    // line or not), reading everyone's output meanwhile.
    bool recorded(const std::string& entry) {
        const double deadline = warden_test::monotonicNow() + kStartSeconds;
        while (!m_recorder->saw(" " + entry + " ") && !m_recorder->saw(" " + entry + "\n")) {
            if (warden_test::monotonicNow() >= deadline)
                return false;
            (void)m_recorder->waitFor("\n" + entry, 0.2, everyone());  // a slice of reading, then look again
        }
        return true;
    }

    ZTemporaryDirectory m_gatewayFolder;
    std::unique_ptr<Process> m_gateway;
    int m_gatewayPort = -1;
    std::unique_ptr<Process> m_recorder;
};

TEST_F(WardenRPCVocabularyTest, TheListedWordsAreWhatTheRealProgramsSay) {
    // Registered with the gateway: the state names the machine.
    ASSERT_TRUE(recorded("updateState.machineUID")) << m_recorder->output() << m_warden->output();
    ASSERT_TRUE(recorded("updateState.machineName")) << m_recorder->output();
    ASSERT_TRUE(recorded("updateState.services")) << m_recorder->output();

    // A viewer: the state lists it while it is connected.
    const std::string folder = m_folder / "viewer";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    {
        Process viewer({"/usr/bin/python3", sourceDir() + "/tests/EndToEnd/e2e_viewer.py", std::to_string(m_port),
                        kAccessCode, folder});
        ASSERT_TRUE(viewer.waitFor("open 5 0", kStartSeconds, everyone())) << viewer.output() << m_warden->output();
        EXPECT_TRUE(recorded("updateState.remoteClients[].sessionID")) << m_recorder->output();
        viewer.signal(SIGKILL);
        (void)viewer.waitForExit(kStartSeconds);
    }

    // Warden's end tells the agent to end.
    m_warden->signal(SIGINT);
    EXPECT_EQ(m_warden->waitForExit(kStartSeconds), 255) << m_warden->output();
    EXPECT_TRUE(recorded("shutdown")) << m_recorder->output();

    ASSERT_TRUE(m_recorder->writeLine("report"));
    ASSERT_TRUE(m_recorder->waitFor("report done\n", kStartSeconds)) << m_recorder->output();
    const std::string& said = m_recorder->output();
    EXPECT_EQ(said.find("\nlacking "), std::string::npos) << said.substr(said.find("\nlacking ") + 1);
    EXPECT_EQ(said.find("\nunseen "), std::string::npos) << said.substr(said.find("\nunseen ") + 1);
}

// The stand-ins hold to the words: a message with a name or a key the real
// program does not send is refused, and said to be.
TEST(RPCStandInsTest, RefuseWhatTheRealProgramsDoNotSay) {
    Process service({"/usr/bin/python3", sourceDir() + "/tests/Agent/App/Wx/fake_warden.py"});
    ASSERT_TRUE(service.waitFor("listening ", kStartSeconds)) << service.output();
    ASSERT_TRUE(service.writeLine(R"(send {"msg": "updateState", "connectionState": 2, "remoteClient": []})"));
    ASSERT_TRUE(service.writeLine(R"(send {"msg": "updateState", "remoteClients": [{"sessionID": "s", "user": "u"}]})"));
    ASSERT_TRUE(service.writeLine(R"(send {"msg": "showWindow"})"));
    EXPECT_TRUE(service.waitFor("unspoken updateState.remoteClient\n", kStartSeconds)) << service.output();
    EXPECT_TRUE(service.waitFor("unspoken updateState.remoteClients[].user\n", kStartSeconds)) << service.output();
    EXPECT_TRUE(service.waitFor("unspoken showWindow\n", kStartSeconds)) << service.output();

    // Checked before the message goes anywhere: no connection is needed.
    Process agents({"/usr/bin/python3", sourceDir() + "/tests/Service/RPC/rpc_agents.py"});
    ASSERT_TRUE(agents.writeLine(R"(send a {"msg": "updateState", "sessionID": "1"})"));
    EXPECT_TRUE(agents.waitFor("a unspoken updateState.sessionID\n", kStartSeconds)) << agents.output();
}

}  // namespace
