#include "Service/RPC/TLAgentRPCServer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborFoundation/Messaging/ZIOPlistStream.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborModules/RPC/ZRPCServerClient.h"
#include "Platform/Registry/ZFileManagerRegistry.h"
#include "Platform/Sessions/ZSessionTestSupport.h"
#include "Platform/Sessions/ZSystemSessionsManagerLinux.h"
#include "Service/RPC/TLAgentKickstarterPosix.h"
#include "Service/Host/TLWardenTestProcess.h"

namespace {

using warden_test::Folder;
using warden_test::Process;

constexpr double kSeconds = 60;

// Warden in console mode and a Python process holding agent connections to
// it (rpc_agents.py).
class TLAgentRPCServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_folder.isValid());
        const char* source = std::getenv("TELVANE_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        m_warden = std::make_unique<Process>(m_folder, std::vector<std::string>{});
        ASSERT_TRUE(m_warden->waitFor("starting local server at", kSeconds)) << m_warden->output();
        ZRef<ZObject> value = ZFileManagerRegistry::manager()->valueAtPath(
            ZString::constant("HKEY_CURRENT_USER/SOFTWARE/Quorvel/Telvane Agent/kTLWardenPort").get());
        ZNumber* port = ZConformsTo<ZNumber>(value.get());
        ASSERT_NE(port, nullptr);
        m_port = std::to_string(port->longLongValue());
        m_agents = std::make_unique<Process>(std::vector<std::string>{
            "/usr/bin/python3", std::string(source) + "/tests/Service/RPC/rpc_agents.py"});
    }

    void TearDown() override {
        if (m_warden) {
            m_warden->signal(SIGINT);
            (void)m_warden->waitForExit(kSeconds);  // checked by the tests that care
        }
    }

    // Opens a connection named name (as nobody when asked).
    void open(const std::string& name, bool asNobody = false) {
        ASSERT_TRUE(m_agents->writeLine("open " + name + " " + m_port + (asNobody ? " nobody" : "")));
        ASSERT_TRUE(m_agents->waitFor(name + " open", kSeconds)) << m_agents->output();
    }
    void send(const std::string& name, const std::string& json) {
        ASSERT_TRUE(m_agents->writeLine("send " + name + " " + json));
    }
    // Waits for a line the agent received, from the start of its output.
    bool received(const std::string& name, const std::string& json) {
        return m_agents->waitFor(name + " " + json, kSeconds);
    }
    // How often the line appears in what the agents received so far.
    size_t count(const std::string& line) const {
        size_t n = 0;
        for (size_t at = m_agents->output().find(line); at != std::string::npos;
             at = m_agents->output().find(line, at + 1))
            ++n;
        return n;
    }
    std::string checkIn(const std::string& role, bool isElevated = false) const {
        return "{\"msg\": \"updateState\", \"systemSessionID\": \"1\", \"user\": \"root\", \"role\": \"" + role +
               "\", \"elevated\": " + (isElevated ? "true" : "false") + "}";
    }

    Folder m_folder;
    std::unique_ptr<Process> m_warden;
    std::unique_ptr<Process> m_agents;
    std::string m_port;
};

}  // namespace

// The check-in table, the state message, the replies, and "shutdown" to the
// checked-in agents only when the service ends.
TEST_F(TLAgentRPCServerTest, AgentsCheckInGetTheStateAndAreToldToShutDown) {
    // Before its check-in an agent is heard on "updateState" only.
    open("early");
    send("early", "{\"msg\": \"chatMessage\"}");
    send("early", "{\"msg\": \"updateState\", \"user\": \"root\"}");
    EXPECT_TRUE(received("early", "{\"msg\": \"shutdown\"}"));
    EXPECT_EQ(count("early {\"msg\": \"ack\"}"), 0u);

    open("tray");
    send("tray", checkIn("task"));
    ASSERT_TRUE(received("tray", "{\"agentSettings\": {"));
    for (const char* part : {"\"connectionState\": 10", "\"isRunning\": true", "\"msg\": \"updateState\"",
                             "\"productID\": \"com.quorvel.telvaneagentwin32\"",
                             "\"productVersion\": \"1.5.2.12569/D\""})
        EXPECT_NE(m_agents->output().find(part), std::string::npos) << part << "\n" << m_agents->output();

    // A second tray agent of the session that is not elevated: the running
    // one shows its window, the new one goes.
    open("second");
    send("second", checkIn("task"));
    EXPECT_TRUE(received("tray", "{\"msg\": \"showGUI\"}"));
    EXPECT_TRUE(received("second", "{\"msg\": \"shutdown\"}"));
    // An elevated one replaces it.
    open("elevated");
    send("elevated", checkIn("task", /*isElevated=*/true));
    EXPECT_TRUE(received("tray", "{\"msg\": \"shutdown\"}"));
    EXPECT_TRUE(received("elevated", "{\"agentSettings\": {"));
    // A remote-control agent beside the tray agent is accepted.
    open("rc");
    send("rc", checkIn("remoteControl"));
    EXPECT_TRUE(received("rc", "{\"agentSettings\": {"));

    // Replies of the message table; unknown names get none and the
    // connection stays.
    send("rc", "{\"msg\": \"noSuchMessage\"}");
    send("rc", "{\"msg\": \"chatMessage\"}");
    EXPECT_TRUE(received("rc", "{\"msg\": \"ack\"}"));
    send("rc", "{\"msg\": \"taskResults\", \"results\": {\"id\": 7}}");
    send("rc", "{\"msg\": \"addPrinter\", \"systemName\": \"p\", \"humanName\": \"P\"}");
    EXPECT_TRUE(received("rc", "{\"msg\": \"addPrinter\", \"printerResult\": 0}"));
    send("rc", "{\"msg\": \"addPrinter\", \"systemName\": \"p\", \"humanName\": \"P\"}");
    EXPECT_TRUE(received("rc", "{\"msg\": \"addPrinter\", \"printerResult\": 1}"));
    send("rc", "{\"msg\": \"removePrinter\", \"systemName\": \"p\"}");
    EXPECT_TRUE(received("rc", "{\"msg\": \"removePrinter\", \"printerResult\": 1}"));
    // Handled in order: both acks came before the printer replies.
    EXPECT_EQ(count("rc {\"msg\": \"ack\"}"), 2u);

    // A client that never checked in hears nothing at the end.
    open("silent");
    m_warden->signal(SIGINT);
    EXPECT_EQ(m_warden->waitForExit(kSeconds), 255);
    EXPECT_TRUE(received("rc", "{\"msg\": \"shutdown\"}"));
    EXPECT_TRUE(received("elevated", "{\"msg\": \"shutdown\"}"));
    EXPECT_TRUE(received("silent", "closed"));
    EXPECT_EQ(count("silent {"), 0u);
}

// An agent of another user may not claim a session that is not its own, nor
// change what the service does.
TEST_F(TLAgentRPCServerTest, AnotherUsersAgentIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can act as another user";
    open("nobody", /*asNobody=*/true);
    send("nobody", checkIn("task"));
    EXPECT_TRUE(received("nobody", "{\"msg\": \"shutdown\"}"));
    EXPECT_TRUE(m_warden->waitFor("is not the session of uid 65534", kSeconds)) << m_warden->output();
    // Not checked in: its messages are not heard.
    send("nobody", "{\"msg\": \"chatMessage\"}");
    open("root");
    send("root", checkIn("remoteControl"));
    EXPECT_TRUE(received("root", "{\"agentSettings\": {"));
    EXPECT_EQ(count("nobody {\"msg\": \"ack\"}"), 0u);
    // A user server endpoint must be a listener of the agent's own user.
    ASSERT_TRUE(m_agents->writeLine("listen nobody"));
    ASSERT_TRUE(m_agents->waitFor("nobody listening ", kSeconds));
    const std::string& out = m_agents->output();
    const size_t at = out.find("nobody listening ") + std::string("nobody listening ").size();
    const std::string foreignPort = out.substr(at, out.find('\n', at) - at);
    open("claimer");
    send("claimer", "{\"msg\": \"updateState\", \"systemSessionID\": \"1\", \"role\": \"remoteControl\", "
                    "\"endpoint1\": \"127.0.0.1:" + foreignPort + "\"}");
    EXPECT_TRUE(received("claimer", "{\"msg\": \"shutdown\"}"));
}

// An agent the kickstarter launched checks in only while its launch is
// wanted; its check-in ends the launching.
TEST(TLAgentRPCServerManagedTest, ManagedAgentsCheckInOnlyWhileTheirLaunchIsWanted) {
    ZRef<ZSessionTable> table = ZSessionTable::create();
    table->setSession(ZTestSessionEntry(1, "nobody", 65534, 65534));
    ZRef<ZWTSApiHelper> helper = ZWTSApiHelper::helperWithSource(ZRef<MSessionSource>(table.get()));
    ZRef<ZSystemSessionsManagerLinux> sessions = ZSystemSessionsManagerLinux::managerWithHelper(helper);
    ZRef<TLAgentKickstarterPosix> kickstarter = TLAgentKickstarterPosix::kickstarterWith(
        ZRef<ZSystemSessionsManager>(sessions.get()), helper, "/nonexistent/TelvaneAgent");
    kickstarter->setReattemptInterval(600);
    ZRef<TLAgentRPCServer> server =
        TLAgentRPCServer::createDetached(ZString::constant("id").get(), ZString::constant("1").get());
    ASSERT_TRUE(server);
    server->setKickstarter(kickstarter.get());
    const ZRef<ZString> session = ZString::constant("1");

    // The service's own user checks in, managed or not, for the role given,
    // on a connection of its own (one end of a socket pair; the other is
    // closed, the detached server sends nothing).
    ZRef<ZRunLoop> runLoop = ZRunLoop::create();
    auto checkIn = [&](const char* role, bool isManaged) {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        close(ends[1]);
        ZRef<ZServerSocket> socket = ZServerSocket::socketWithDescriptor(ends[0]);
        ZRef<ZIOPlistStream> stream = ZIOPlistStream::streamWithSocket(runLoop.get(), socket.get(), "test");
        ZRef<ZRPCServerClient> client = ZRPCServerClient::clientWithSocket(socket.get(), stream.get(), 0);
        EXPECT_TRUE(client);
        server->connectClient(client.get());
        ZRef<ZMutableDictionary> message = ZMutableDictionary::dictionary();
        EXPECT_TRUE(message->setObjectForKey(ZString::constant("updateState").get(), ZString::constant("msg").get()).ok());
        EXPECT_TRUE(message->setObjectForKey(session.get(), ZString::constant("systemSessionID").get()).ok());
        EXPECT_TRUE(message->setObjectForKey(ZString::stringWithUTF8String(role).get(), ZString::constant("role").get()).ok());
        EXPECT_TRUE(message->setBoolForKey(isManaged, ZString::constant("isManagedLaunch").get()).ok());
        server->handleMessage(client.get(), message.get());
        return client;
    };

    ZRef<ZRPCServerClient> unasked = checkIn("task", true);
    EXPECT_EQ(server->agentForSession(session.get(), ZString::constant("task").get()), nullptr);

    ASSERT_TRUE(kickstarter->startAgent(session.get(), ZString::constant("task").get(), 0).ok());
    ZRef<ZRPCServerClient> launched = checkIn("task", true);
    EXPECT_EQ(server->agentForSession(session.get(), ZString::constant("task").get()), launched.get());
    EXPECT_EQ(kickstarter->attemptsLeft("1"), -1);  // no more launches

    ZRef<ZRPCServerClient> late = checkIn("remoteControl", true);
    EXPECT_EQ(server->agentForSession(session.get(), ZString::constant("remoteControl").get()), nullptr);
    ZRef<ZRPCServerClient> started = checkIn("remoteControl", false);
    EXPECT_EQ(server->agentForSession(session.get(), ZString::constant("remoteControl").get()), started.get());
    server->shutdownAgents(/*sendShutdown=*/false);
}
