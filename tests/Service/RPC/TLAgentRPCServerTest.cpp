#include "Service/RPC/TLAgentRPCServer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborFoundation/Messaging/ZIOPlistStream.h"
#include "ArborFoundation/Notifications/ZNotificationCenter.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborModules/RPC/ZRPCServerClient.h"
#include "ArborModules/HTTPProto/ZHTTPTestServers.h"
#include "ArborModules/Sockets/ZProxySettings.h"
#include "Platform/Input/ZSASEmitter.h"
#include "Platform/Registry/ZFileManagerRegistry.h"
#include "Platform/Sessions/ZSessionTestSupport.h"
#include "Platform/Sessions/ZSystemSessionsManagerLinux.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Engine/TLP/Server/VirtualPrinter/Linux/TLVirtualPrinterManagerLinux.h"
#include "Engine/TLP/Server/VirtualPrinter/Linux/TLVirtualPrinterTestPackage.h"
#include "Service/RPC/TLAgentKickstarterPosix.h"
#include "Service/Cloud/TLAgent.h"
#include "Shared/Settings/TLASettingsAuthController.h"
#include "ArborFoundation/System/ZLocation.h"
#include "Service/Cloud/TLGSTestGateway.h"
#include "Service/Host/TLWardenApp.h"
#include "Service/Host/TLWardenTestProcess.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZBannerListener.h"
#include "Support/ZCupsServer.h"
#include "Support/ZLogCapture.h"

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
        // Settings that turn both the cloud and direct connections off get
        // the cloud back on (one of them must be on), and a started cloud
        // agent would reach for the real gateway: its state would then be
        // wherever that attempt is. The agent is therefore left stopped.
        ASSERT_TRUE(ZWriteFile(m_folder / TLWardenApp::kImportFileName, "should_connect_after_start=false\n"));
        m_warden = std::make_unique<Process>(m_folder, std::vector<std::string>{});
        ASSERT_TRUE(m_warden->waitFor("starting local server at", kSeconds)) << m_warden->output();
        ASSERT_TRUE(m_warden->saw("Import settings found, applying")) << m_warden->output();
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
    // The cloud agent is stopped: state 10.
    for (const char* part : {"\"connectionState\": 10", "\"isRunning\": false", "\"msg\": \"updateState\"",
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
    // The tray agent checking in again on its own connection is refreshed
    // (the ack shows both were handled).
    send("elevated", checkIn("task", /*isElevated=*/true));
    send("elevated", "{\"msg\": \"chatMessage\"}");
    EXPECT_TRUE(received("elevated", "{\"msg\": \"ack\"}"));
    EXPECT_EQ(count("elevated {\"agentSettings\""), 2u);
    EXPECT_EQ(count("elevated {\"msg\": \"s"), 0u);  // neither showGUI nor shutdown
    // A managed agent nobody launched is refused.
    open("managed");
    send("managed", "{\"msg\": \"updateState\", \"systemSessionID\": \"1\", \"role\": \"remoteControl\", "
                    "\"isManagedLaunch\": true}");
    EXPECT_TRUE(received("managed", "{\"msg\": \"shutdown\"}"));
    // A remote-control agent beside the tray agent is accepted.
    open("rc");
    send("rc", checkIn("remoteControl"));
    EXPECT_TRUE(received("rc", "{\"agentSettings\": {"));

    // Replies of the message table; unknown names get none and the
    // connection stays.
    ASSERT_TRUE(m_agents->writeLine("sendforeign rc {\"msg\": \"noSuchMessage\"}"));
    send("rc", "{\"msg\": \"chatMessage\"}");
    EXPECT_TRUE(received("rc", "{\"msg\": \"ack\"}"));
    send("rc", "{\"msg\": \"taskResults\", \"results\": {\"id\": 7}}");
    // The printer driver is not installed beside the test program: the
    // first request's failure is answered as its code, the second only
    // counts, and the first removal leaves the printer to the other.
    send("rc", "{\"msg\": \"addPrinter\", \"systemName\": \"p\", \"humanName\": \"P\"}");
    EXPECT_TRUE(received("rc", "{\"msg\": \"addPrinter\", \"printerResult\": -1}"));
    send("rc", "{\"msg\": \"addPrinter\", \"systemName\": \"p\", \"humanName\": \"P\"}");
    EXPECT_TRUE(received("rc", "{\"msg\": \"addPrinter\", \"printerResult\": 0}"));
    send("rc", "{\"msg\": \"removePrinter\", \"systemName\": \"p\"}");
    EXPECT_TRUE(received("rc", "{\"msg\": \"removePrinter\", \"printerResult\": 0}"));
    // Handled in order: both acks came before the printer replies.
    EXPECT_EQ(count("rc {\"msg\": \"ack\"}"), 2u);

    // SAS: the policy value goes to the registry.
    send("rc", "{\"msg\": \"enableSAS\"}");
    EXPECT_TRUE(received("rc", "{\"msg\": \"enableSAS\", \"sasResult\": 0}"));
    ZRef<ZObject> policy = ZFileManagerRegistry::manager()->valueAtPath(
        ZString::constant(ZSASEmitter::kSoftwareSASGenerationPath).get());
    ZNumber* policyNumber = ZConformsTo<ZNumber>(policy.get());
    ASSERT_NE(policyNumber, nullptr);
    EXPECT_EQ(policyNumber->longLongValue(), 2);
    // Session actions are not answered (one naming no viewer is refused and
    // logged), nor gateway checks without a URL; a check of a gateway that
    // refuses the connection answers 0.
    send("rc", "{\"msg\": \"sessionAction\", \"sessionID\": \"ab\", \"action\": \"disconnect\"}");
    send("rc", "{\"msg\": \"checkGatewayRequest\", \"url\": \"\"}");
    send("rc", "{\"msg\": \"checkGatewayRequest\", \"url\": \"http://127.0.0.1:" +
                   std::to_string(http_test::freePort()) + "/gs\"}");
    EXPECT_TRUE(received("rc", "{\"msg\": \"checkGatewayReply\", \"result\": 0}"));
    EXPECT_EQ(count("rc {\"msg\": \"checkGatewayReply\""), 1u);
    EXPECT_TRUE(m_warden->waitFor("in session [1] named no viewer", kSeconds))
        << m_warden->output();
    // The settings password that comes with settings is never logged.
    send("rc", "{\"msg\": \"kTLAgentRPCMessageSetSettings\", \"settingsPassword\": \"pw-not-for-logs\", "
               "\"kTLAgentRPCMessageSetSettingsParamSettings\": {\"proxy_mode\": \"custom\", "
               "\"proxy_password\": \"proxy-not-for-logs\"}}");
    EXPECT_TRUE(m_agents->waitFor("\"proxy_password\": \"proxy-not-for-logs\"", kSeconds));

    // A client that never checked in hears nothing at the end.
    open("silent");
    m_warden->signal(SIGINT);
    EXPECT_EQ(m_warden->waitForExit(kSeconds), 255);
    EXPECT_TRUE(received("rc", "{\"msg\": \"shutdown\"}"));
    EXPECT_TRUE(received("elevated", "{\"msg\": \"shutdown\"}"));
    EXPECT_TRUE(received("silent", "closed"));
    EXPECT_EQ(count("silent {"), 0u);
    for (const char* secret : {"pw-not-for-logs", "proxy-not-for-logs"})
        EXPECT_EQ(m_warden->output().find(secret), std::string::npos) << secret;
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
    send("nobody", "{\"msg\": \"enableSAS\"}");
    open("root");
    send("root", checkIn("remoteControl"));
    EXPECT_TRUE(received("root", "{\"agentSettings\": {"));
    EXPECT_EQ(count("nobody {\"msg\": \"ack\"}"), 0u);
    EXPECT_EQ(count("nobody {\"msg\": \"enableSAS\""), 0u);
    EXPECT_EQ(ZFileManagerRegistry::manager()->valueAtPath(
                  ZString::constant(ZSASEmitter::kSoftwareSASGenerationPath).get()),
              nullptr);
    // A user server endpoint must be a listener of the agent's own user.
    ASSERT_TRUE(m_agents->writeLine("listen nobody"));
    ASSERT_TRUE(m_agents->waitFor("nobody listening ", kSeconds));
    const std::string& out = m_agents->output();
    const size_t at = out.find("nobody listening ") + std::string("nobody listening ").size();
    const std::string foreignPort = out.substr(at, out.find('\n', at) - at);
    open("claimer");
    send("claimer", "{\"msg\": \"updateState\", \"systemSessionID\": \"1\", \"role\": \"remoteControl\", "
                    "\"endpoint1\": \"ip://127.0.0.1:" + foreignPort + "\"}");
    EXPECT_TRUE(received("claimer", "{\"msg\": \"shutdown\"}"));
    // Its own user's listener, named as the agent's user server reports it
    // ("ip://127.0.0.1:<port>"), is taken.
    ASSERT_TRUE(m_agents->writeLine("listen owner"));
    ASSERT_TRUE(m_agents->waitFor("owner listening ", kSeconds));
    const std::string& now = m_agents->output();
    const size_t ownAt = now.find("owner listening ") + std::string("owner listening ").size();
    const std::string ownPort = now.substr(ownAt, now.find('\n', ownAt) - ownAt);
    open("owner");
    send("owner", "{\"msg\": \"updateState\", \"systemSessionID\": \"1\", \"role\": \"task\", "
                  "\"endpoint1\": \"ip://127.0.0.1:" + ownPort + "\"}");
    EXPECT_TRUE(received("owner", "{\"agentSettings\": {"));
    EXPECT_EQ(count("owner {\"msg\": \"shutdown\"}"), 0u);
}

// What agents hand the service to pass on (session actions, task results,
// chat, renames) is not kept once passed on or dropped: rounds of such
// messages of 8 MiB each, 768 MiB in all, leave the service's resident size
// well below what they carried, and so does the agent leaving.
TEST_F(TLAgentRPCServerTest, WhatAgentsHandOnIsNotKept) {
    constexpr int kRounds = 12;
    constexpr long kMessageMiB = 8;
    constexpr int kPerRound = 8;
    const auto residentMiB = [&] {
        const std::string status = ZReadFile("/proc/" + std::to_string(m_warden->pid()) + "/status");
        const size_t at = status.find("\nVmRSS:");
        return at == std::string::npos ? -1L : std::atol(status.c_str() + at + 8) / 1024;
    };
    open("tray");
    send("tray", checkIn("task"));
    ASSERT_TRUE(received("tray", "{\"agentSettings\": {"));
    const std::string large(kMessageMiB << 20, 'x');
    const std::string messages[] = {
        "send tray {\"msg\": \"sessionAction\", \"sessionID\": \"viewer-1\", \"action\": \"disconnect\", "
        "\"actionParam\": \"" + large + "\"}",
        "send tray {\"msg\": \"taskResults\", \"results\": {\"token\": \"t\", \"output\": \"" + large + "\"}}",
        "send tray {\"msg\": \"chatMessage\", \"message\": {\"body\": \"" + large + "\"}}",
        // No real agent renames the computer; a peer of the service's own
        // user may.
        "sendforeign tray {\"msg\": \"kTLAgentRPCMessageMachineRename\", \"name\": \"" + large + "\"}",
    };
    const long before = residentMiB();
    ASSERT_GT(before, 0);
    size_t acks = count("tray {\"msg\": \"ack\"}");
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kPerRound; ++i)
            ASSERT_TRUE(m_agents->writeLine(messages[i % 4]));
        // Answered once every message before it was handled; chat and task
        // results are answered too.
        send("tray", "{\"msg\": \"chatMessage\"}");
        acks += kPerRound / 2 + 1;
        const double end = warden_test::monotonicNow() + kSeconds;
        while (count("tray {\"msg\": \"ack\"}") < acks && warden_test::monotonicNow() < end)
            (void)m_agents->waitFor("\x01", 0.2, {m_warden.get()});  // reads both outputs meanwhile
        ASSERT_EQ(count("tray {\"msg\": \"ack\"}"), acks) << m_warden->output().substr(0, 4000);
    }
    const long carried = kRounds * kPerRound * kMessageMiB;
    const long during = residentMiB();
    ASSERT_TRUE(m_agents->writeLine("close tray"));
    open("second");
    send("second", checkIn("task"));
    ASSERT_TRUE(m_agents->waitFor("second {\"agentSettings\": {", kSeconds, {m_warden.get()}));
    const long after = residentMiB();
    std::printf("service memory (MiB): before %ld, after %ld MiB carried %ld, after the agent left %ld\n", before,
                during, carried, after);
    // Allocators keep some freed memory (AddressSanitizer's quarantine
    // holds up to 256 MiB): the bound is half of what was carried.
    EXPECT_LT(during - before, carried / 2) << "before " << before << " MiB, after " << during << " MiB";
    EXPECT_LT(after - before, carried / 2) << "before " << before << " MiB, after " << after << " MiB";
}

namespace {

ZRef<ZString> S(const char* text) { return ZString::stringWithUTF8String(text); }

// A server without transport (its sends are kept), a kickstarter over a
// session table whose launches fail, and agents of the service's own user
// on connections of their own (one end of a socket pair each).
class TLAgentRPCServerDetachedTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_table->setSession(ZTestSessionEntry(1, "nobody", 65534, 65534));
        m_kickstarter->setReattemptInterval(600);
        ASSERT_TRUE(m_server);
        m_server->setKickstarter(m_kickstarter.get());
        m_server->setSessionsManager(m_sessions.get());
        m_server->setClock([this] { return m_now; });
    }
    void TearDown() override {
        if (m_server)
            m_server->shutdownAgents(/*sendShutdown=*/false);
        // Settings with a proxy mode make the cloud agent set the process's
        // proxy; later connections of this program would go through it.
        ZProxySettings::setCurrentSettings(nullptr);
    }

    // A client whose peer is the user (the service's own by default).
    ZRef<ZRPCServerClient> connect(int64_t peerUserId = 0) {
        int ends[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        close(ends[1]);
        ZRef<ZServerSocket> socket = ZServerSocket::socketWithDescriptor(ends[0]);
        ZRef<ZIOPlistStream> stream = ZIOPlistStream::streamWithSocket(m_runLoop.get(), socket.get(), "test");
        ZRef<ZRPCServerClient> client = ZRPCServerClient::clientWithSocket(socket.get(), stream.get(), peerUserId);
        EXPECT_TRUE(client);
        m_server->connectClient(client.get());
        return client;
    }
    ZRef<ZRPCServerClient> checkIn(const char* session, const char* role, bool isManaged, int64_t peerUserId = 0) {
        ZRef<ZRPCServerClient> client = connect(peerUserId);
        ZRef<ZMutableDictionary> message = ZMutableDictionary::dictionary();
        EXPECT_TRUE(message->setObjectForKey(S("updateState").get(), S("msg").get()).ok());
        EXPECT_TRUE(message->setObjectForKey(S(session).get(), S("systemSessionID").get()).ok());
        EXPECT_TRUE(message->setObjectForKey(S(role).get(), S("role").get()).ok());
        EXPECT_TRUE(message->setBoolForKey(isManaged, S("isManagedLaunch").get()).ok());
        m_server->handleMessage(client.get(), message.get());
        return client;
    }
    void executeTask(const char* session, const char* token) {
        ZRef<ZMutableDictionary> task = ZMutableDictionary::dictionary();
        if (session) {
            EXPECT_TRUE(task->setObjectForKey(S(session).get(), S("systemSessionID").get()).ok());
        }
        if (token) {
            EXPECT_TRUE(task->setObjectForKey(S(token).get(), S("token").get()).ok());
        }
        EXPECT_TRUE(task->setObjectForKey(S("runScript").get(), S("action").get()).ok());
        m_server->executeTask(task.get());
    }
    // Chat with the id, holding an element of the type.
    void deliverChat(const char* id, const char* type) {
        ZRef<ZMutableDictionary> element = ZMutableDictionary::dictionary();
        EXPECT_TRUE(element->setObjectForKey(S(type).get(), S("type").get()).ok());
        ZRef<ZMutableDictionary> chat = ZMutableDictionary::dictionary();
        EXPECT_TRUE(chat->setObjectForKey(S(id).get(), S("id").get()).ok());
        EXPECT_TRUE(chat->setObjectForKey(ZMutableArray::arrayWithObject(element.get()).get(), S("content").get()).ok());
        m_server->deliverChatMessage(chat.get());
    }
    // Sends {"msg": name} plus the pairs of text values.
    void sendMessage(ZRPCServerClient* client, const char* name,
                     std::initializer_list<std::pair<const char*, const char*>> values = {}) {
        ZRef<ZMutableDictionary> message = ZMutableDictionary::dictionary();
        EXPECT_TRUE(message->setObjectForKey(S(name).get(), S("msg").get()).ok());
        for (const auto& [key, value] : values)
            EXPECT_TRUE(message->setObjectForKey(S(value).get(), S(key).get()).ok());
        m_server->handleMessage(client, message.get());
    }
    // Gives the cloud agent settings with the lock (none: no lock key), a
    // password hash and a proxy password.
    void setLock(const char* lock, const char* password) {
        ZRef<TLAgentSettings> settings = TLAgentSettings::create();
        ZMutableDictionary* values = settings->settings();
        if (lock) {
            ASSERT_TRUE(values->setObjectForKey(S(lock).get(), S("settings_password_type").get()).ok());
        }
        ASSERT_TRUE(values->setObjectForKey(TLASettingsAuthController::passwordHash(S(password).get()).get(),
                                            S("settings_password_hash").get()).ok());
        ASSERT_TRUE(values->setObjectForKey(S("custom").get(), S("proxy_mode").get()).ok());
        ASSERT_TRUE(values->setObjectForKey(S("proxy-secret").get(), S("proxy_password").get()).ok());
        m_server->cloudAgent()->sendSettings(settings.get());
    }
    // The last message sent to the client.
    ZRef<ZDictionary> lastSentTo(ZRPCServerClient* client) const {
        ZRef<ZDictionary> last;
        for (const auto& [to, message] : m_server->sentMessages()) {
            if (to == client)
                last = message;
        }
        return last;
    }
    // What the client was sent: each message's "msg", with a task's token
    // or a chat's id.
    std::vector<std::string> sentTo(ZRPCServerClient* client) const {
        std::vector<std::string> names;
        for (const auto& [to, message] : m_server->sentMessages()) {
            if (to != client)
                continue;
            ZRef<ZString> name = message->stringForKey(S("msg").get());
            std::string entry = name && name->UTF8String() ? name->UTF8String() : "";
            if (ZRef<ZDictionary> params = message->dictionaryForKey(S("params").get())) {
                ZRef<ZString> token = params->stringForKey(S("token").get());
                entry += std::string(" ") + (token && token->UTF8String() ? token->UTF8String() : "-");
            }
            if (ZRef<ZString> id = message->stringForKey(S("id").get()))
                entry += std::string(" ") + (id->UTF8String() ? id->UTF8String() : "");
            names.push_back(entry);
        }
        return names;
    }

    ZRef<ZSessionTable> m_table = ZSessionTable::create();
    ZRef<ZWTSApiHelper> m_helper = ZWTSApiHelper::helperWithSource(ZRef<MSessionSource>(m_table.get()));
    ZRef<ZSystemSessionsManagerLinux> m_sessions = ZSystemSessionsManagerLinux::managerWithHelper(m_helper);
    ZRef<TLAgentKickstarterPosix> m_kickstarter = TLAgentKickstarterPosix::kickstarterWith(
        ZRef<ZSystemSessionsManager>(m_sessions.get()), m_helper, "/nonexistent/TelvaneAgent");
    ZRef<TLAgentRPCServer> m_server = TLAgentRPCServer::createDetached(S("id").get(), S("1").get());
    ZRef<ZRunLoop> m_runLoop = ZRunLoop::create();
    double m_now = 1000;
};

}  // namespace

// An agent the kickstarter launched checks in only while its launch is
// wanted; its check-in ends the launching.
TEST_F(TLAgentRPCServerDetachedTest, ManagedAgentsCheckInOnlyWhileTheirLaunchIsWanted) {
    ZRef<ZString> session = S("1");
    ZRef<ZRPCServerClient> unasked = checkIn("1", "task", true);
    EXPECT_EQ(m_server->agentForSession(session.get(), S("task").get()), nullptr);
    EXPECT_EQ(sentTo(unasked.get()), std::vector<std::string>{"shutdown"});

    ASSERT_TRUE(m_kickstarter->startAgent(session.get(), S("task").get(), 0).ok());
    ZRef<ZRPCServerClient> launched = checkIn("1", "task", true);
    EXPECT_EQ(m_server->agentForSession(session.get(), S("task").get()), launched.get());
    EXPECT_EQ(m_kickstarter->attemptsLeft("1"), -1);  // no more launches

    ZRef<ZRPCServerClient> late = checkIn("1", "remoteControl", true);
    EXPECT_EQ(m_server->agentForSession(session.get(), S("remoteControl").get()), nullptr);
    ZRef<ZRPCServerClient> started = checkIn("1", "remoteControl", false);
    EXPECT_EQ(m_server->agentForSession(session.get(), S("remoteControl").get()), started.get());
}

// A refused check-in is answered with "shutdown" once: whatever that
// connection sends after, a check-in the service would take from another
// connection included, gets no reply it could leave unread.
TEST_F(TLAgentRPCServerDetachedTest, ARefusedConnectionIsAnsweredOnce) {
    ZRef<ZRPCServerClient> unasked = checkIn("1", "task", /*isManaged=*/true);
    for (int i = 0; i < 3; ++i)
        sendMessage(unasked.get(), "updateState", {{"systemSessionID", "1"}, {"role", "task"}});
    sendMessage(unasked.get(), "updateState");
    sendMessage(unasked.get(), "chatMessage");
    EXPECT_EQ(sentTo(unasked.get()), std::vector<std::string>{"shutdown"});
    EXPECT_EQ(m_server->agentForSession(S("1").get(), S("task").get()), nullptr);
    // One without a session is refused the same way.
    ZRef<ZRPCServerClient> sessionless = connect();
    for (int i = 0; i < 3; ++i)
        sendMessage(sessionless.get(), "updateState");
    EXPECT_EQ(sentTo(sessionless.get()), std::vector<std::string>{"shutdown"});
    // Another connection is served as before.
    ZRef<ZRPCServerClient> tray = checkIn("1", "task", /*isManaged=*/false);
    EXPECT_EQ(sentTo(tray.get()), std::vector<std::string>{"updateState"});
}

// Tasks go to the session's tray agent at once, or wait for the first agent
// of the session to check in, or go to the gateway as failed after 30 s.
TEST_F(TLAgentRPCServerDetachedTest, TasksWaitForAnAgentOfTheirSessionOrFail) {
    // The cloud agent is stopped: a failed task's result is dropped, and
    // says so.
    ZDebugCapture log;
    const auto results = [&] { return log.count("sendTaskResults: agent is stopped; result of task "); };
    ZRef<ZRPCServerClient> tray = checkIn("1", "task", false);
    executeTask("1", "now");
    EXPECT_EQ(sentTo(tray.get()), (std::vector<std::string>{"updateState", "executeTask now"}));

    // Held in order while a tray agent is started; the first agent of the
    // session, of any role, gets them right after its state.
    executeTask("2", "a");
    executeTask("2", "b");
    m_now += 10;
    executeTask("2", "c");
    EXPECT_GE(m_kickstarter->attemptsLeft("2"), 11);  // a tray agent is asked for
    m_now += 25;  // 35 s for a, b: past the limit only at the next pass
    ZRef<ZRPCServerClient> rc = checkIn("2", "remoteControl", false);
    EXPECT_EQ(sentTo(rc.get()),
              (std::vector<std::string>{"updateState", "executeTask a", "executeTask b", "executeTask c"}));
    m_server->cleanExpiredTasks();
    EXPECT_EQ(results(), 0u);

    // Unclaimed: failed by the first pass more than 30 s after it was held.
    executeTask("3", "late");
    m_now += 20;
    executeTask("3", nullptr);
    executeTask(nullptr, "nowhere");  // names no session: dropped
    m_now += 10;
    m_server->cleanExpiredTasks();
    EXPECT_EQ(results(), 0u);
    m_now += 0.5;
    m_server->cleanExpiredTasks();
    ASSERT_EQ(results(), 1u);
    EXPECT_EQ(log.count("result of task late (status -15000) dropped"), 1u) << log.text();
    m_now += 20;
    m_server->cleanExpiredTasks();
    ASSERT_EQ(results(), 2u);
    EXPECT_EQ(log.count("result of task (none) (status -15000) dropped"), 1u) << log.text();
    // Nothing is sent when an agent of that session comes now.
    ZRef<ZRPCServerClient> after = checkIn("3", "task", false);
    EXPECT_EQ(sentTo(after.get()), std::vector<std::string>{"updateState"});
}

// A gateway "screenshot" task reaches the tray agent of its session as
// "executeTask" with the task's parameters.
TEST_F(TLAgentRPCServerDetachedTest, ScreenshotTasksReachTheTrayAgent) {
    ZRef<ZRPCServerClient> tray = checkIn("1", "task", false);
    ZRef<TLAgentSettings> settings = TLAgentSettings::create();
    ZRef<ZMutableDictionary> permissions = ZMutableDictionary::dictionary();
    ASSERT_TRUE(permissions->setBoolForKey(true, S("screenshot").get()).ok());
    ASSERT_TRUE(settings->settings()->setObjectForKey(permissions.get(), S("permissions").get()).ok());
    m_server->cloudAgent()->sendSettings(settings.get());
    ZRef<ZMutableDictionary> task = ZMutableDictionary::dictionary();
    ASSERT_TRUE(task->setObjectForKey(S("screenshot").get(), S("action").get()).ok());
    ASSERT_TRUE(task->setObjectForKey(S("shot-1").get(), S("token").get()).ok());
    ASSERT_TRUE(task->setObjectForKey(S("1").get(), S("systemSessionID").get()).ok());
    m_server->cloudAgent()->handleTaskAction(task.get());
    EXPECT_EQ(sentTo(tray.get()), (std::vector<std::string>{"updateState", "executeTask shot-1"}));
    ZRef<ZDictionary> sent = lastSentTo(tray.get());
    ZRef<ZDictionary> params = sent ? sent->dictionaryForKey(S("params").get()) : nullptr;
    ASSERT_TRUE(params);
    EXPECT_TRUE(ZStringsEqual(params->stringForKey(S("action").get()).get(), S("screenshot").get()));
    EXPECT_EQ(m_server->cloudAgent()->runningTaskCount(), 0u);  // the agent answers
}

// "__crash__" is only logged: the service goes on serving its agents.
TEST_F(TLAgentRPCServerDetachedTest, CrashRequestsAreOnlyLogged) {
    ZRef<ZRPCServerClient> agent = checkIn("1", "task", false);
    ZLogCapture log;
    sendMessage(agent.get(), "__crash__");
    EXPECT_NE(log.text().find("diagnostic crash asked for; ignored"), std::string::npos) << log.text();
    executeTask("1", "after");
    EXPECT_EQ(sentTo(agent.get()), (std::vector<std::string>{"updateState", "executeTask after"}));
}

// Chat goes to tray agents only; without one it waits for the console
// session, where a tray agent is started, and reaches the first agent there.
TEST_F(TLAgentRPCServerDetachedTest, ChatReachesTrayAgentsOrWaitsForTheConsoleSession) {
    m_table->setConsoleSessionID(1);
    ZRef<ZRPCServerClient> rc = checkIn("1", "remoteControl", false);
    deliverChat("counters", "badge");  // nothing to read: dropped
    deliverChat("one", "chat");
    deliverChat("two", "chat");
    EXPECT_EQ(sentTo(rc.get()), std::vector<std::string>{"updateState"});
    EXPECT_GE(m_kickstarter->attemptsLeft("1"), 11);
    ZRef<ZRPCServerClient> tray = checkIn("1", "task", false);
    EXPECT_EQ(sentTo(tray.get()), (std::vector<std::string>{"updateState", "chatMessage one", "chatMessage two"}));
    deliverChat("three", "chat");
    EXPECT_EQ(sentTo(tray.get()).back(), "chatMessage three");
    EXPECT_EQ(sentTo(rc.get()), std::vector<std::string>{"updateState"});
}

TEST_F(TLAgentRPCServerDetachedTest, ChatWithNobodySignedInWaitsForAConsoleUser) {
    m_table->removeAllSessions();
    m_table->setSession(ZTestSessionEntry(2, "", 0, 0));
    m_table->setConsoleSessionID(2);
    deliverChat("waiting", "chat");
    EXPECT_EQ(m_kickstarter->attemptsLeft("2"), -1);

    // A locked console starts nothing.
    m_table->setSession(ZTestSessionEntry(3, "nobody", 65534, 65534, kZSessionStateActive, kZSessionLocked));
    m_table->setConsoleSessionID(3);
    m_server->consoleSessionChanged();
    EXPECT_EQ(m_kickstarter->attemptsLeft("3"), -1);
    // An agent outside the console session does not get it.
    ZRef<ZRPCServerClient> elsewhere = checkIn("4", "task", false);
    EXPECT_EQ(sentTo(elsewhere.get()), std::vector<std::string>{"updateState"});

    // The sessions manager reports the unlocked console.
    m_table->setSession(ZTestSessionEntry(3, "nobody", 65534, 65534));
    ZNotificationCenter::defaultCenter()->postNotificationName(S(kZConsoleSessionChangedNotification).get(), nullptr,
                                                               nullptr);
    EXPECT_GE(m_kickstarter->attemptsLeft("3"), 11);
    ZRef<ZRPCServerClient> console = checkIn("3", "task", false);
    EXPECT_EQ(sentTo(console.get()), (std::vector<std::string>{"updateState", "chatMessage waiting"}));
    // Sent once only.
    ZRef<ZRPCServerClient> again = checkIn("3", "remoteControl", false);
    EXPECT_EQ(sentTo(again.get()), std::vector<std::string>{"updateState"});
}

// Location requests: -8 without permission, then the tray agents are asked,
// or -1 when no client is connected.
TEST_F(TLAgentRPCServerDetachedTest, LocationIsAskedOfTrayAgents) {
    ZDebugCapture log;
    const auto statuses = [&] {
        std::vector<int32_t> found;
        const std::string text = log.text();
        const std::string line = "setLocations status ";
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1))
            found.push_back(std::atoi(text.c_str() + at + line.size()));
        return found;
    };
    m_server->requestLocation();
    EXPECT_EQ(statuses(), (std::vector<int32_t>{-8, -1}));

    ZRef<ZRPCServerClient> unchecked = connect();
    ZRef<ZRPCServerClient> rc = checkIn("1", "remoteControl", false);
    ZRef<ZRPCServerClient> tray = checkIn("1", "task", false);
    m_server->requestLocation();
    EXPECT_EQ(statuses(), (std::vector<int32_t>{-8, -1, -8}));
    EXPECT_EQ(sentTo(tray.get()), (std::vector<std::string>{"updateState", "requestLocation"}));
    EXPECT_EQ(sentTo(rc.get()), std::vector<std::string>{"updateState"});
    EXPECT_TRUE(sentTo(unchecked.get()).empty());

    // Permitted: the agents are asked without a refusal first.
    ZRef<TLAgentSettings> settings = TLAgentSettings::create();
    ZRef<ZMutableDictionary> permissions = ZMutableDictionary::dictionary();
    ASSERT_TRUE(permissions->setBoolForKey(true, S("location_reporting").get()).ok());
    ASSERT_TRUE(settings->settings()->setObjectForKey(permissions.get(), S("permissions").get()).ok());
    m_server->cloudAgent()->sendSettings(settings.get());
    m_server->requestLocation();
    EXPECT_EQ(statuses().size(), 3u);
    EXPECT_EQ(sentTo(tray.get()).back(), "requestLocation");
    EXPECT_EQ(sentTo(tray.get()).size(), 3u);
}

// What changes the service is obeyed from the service's users always, from
// another user's agent only as the settings lock allows; the proxy password
// in the state goes only where changes are obeyed.
TEST_F(TLAgentRPCServerDetachedTest, ChangesFromOtherUsersFollowTheSettingsLock) {
    constexpr int64_t kNobody = 65534;
    const struct {
        const char* lock;        // null: no lock set, which means "admin"
        const char* password;    // sent as "settingsPassword", or null
        int64_t peer;
        bool isObeyed;
    } cases[] = {
        {nullptr, nullptr, kNobody, false},
        {"admin", nullptr, kNobody, false},
        {"none", nullptr, kNobody, true},
        {"password", "lock-pw", kNobody, true},
        {"password", "Lock-pw", kNobody, false},
        {"password", "", kNobody, false},
        {"password", nullptr, kNobody, false},
        {"unknown", "lock-pw", kNobody, false},
        {"password", "wrong", 0, true},
        {"admin", nullptr, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lock ? c.lock : "(no lock)") + " / " + (c.password ? c.password : "(none)") +
                     " / uid " + std::to_string(c.peer));
        setLock(c.lock, "lock-pw");
        ZRef<ZRPCServerClient> agent = checkIn("1", "task", false, c.peer);
        ASSERT_NE(m_server->agentForSession(S("1").get(), S("task").get()), nullptr);
        ZRef<ZDictionary> state = lastSentTo(agent.get());
        ZRef<ZDictionary> settings = state ? state->dictionaryForKey(S("agentSettings").get()) : nullptr;
        ASSERT_TRUE(settings);
        // Without a password the state carries the proxy password only where
        // the lock is open anyway.
        const bool isOpenWithoutPassword = c.peer == 0 || (c.lock && std::string(c.lock) == "none");
        EXPECT_EQ(settings->stringForKey(S("proxy_password").get()) != nullptr, isOpenWithoutPassword);

        ZDebugCapture log;
        if (c.password)
            sendMessage(agent.get(), "kTLAgentRPCMessageMachineRename", {{"name", "new"}, {"settingsPassword", c.password}});
        else
            sendMessage(agent.get(), "kTLAgentRPCMessageMachineRename", {{"name", "new"}});
        EXPECT_EQ(log.count("Machine rename: agent is stopped"), c.isObeyed ? 1u : 0u) << log.text();
        // So is a gateway check, where root's service would send the
        // computer's identity (a URL the check refuses: nothing is sent).
        if (c.password)
            sendMessage(agent.get(), "checkGatewayRequest", {{"url", "ftp://127.0.0.1/"}, {"settingsPassword", c.password}});
        else
            sendMessage(agent.get(), "checkGatewayRequest", {{"url", "ftp://127.0.0.1/"}});
        EXPECT_EQ(log.count("gateway check refused"), c.isObeyed ? 1u : 0u) << log.text();
        EXPECT_EQ(log.count("message checkGatewayRequest refused: uid 65534 may not change the service"),
                  c.isObeyed ? 0u : 1u) << log.text();
        // A refused SAS request is not answered (an obeyed one would
        // write the machine's policy).
        if (!c.isObeyed) {
            const size_t sent = sentTo(agent.get()).size();
            sendMessage(agent.get(), "enableSAS", {{"settingsPassword", c.password ? c.password : ""}});
            EXPECT_EQ(sentTo(agent.get()).size(), sent);
        }
        // The next case's agent is the session's first again.
        m_server->disconnectClient(agent.get());
    }
}

// The settings password opens the lock for new settings, is never logged,
// and a record without a proxy password keeps the stored one.
TEST_F(TLAgentRPCServerDetachedTest, SettingsUnderThePasswordLock) {
    setLock("password", "lock-pw");
    ZRef<ZRPCServerClient> agent = checkIn("1", "task", false, 65534);
    ZRef<ZRPCServerClient> service = checkIn("1", "remoteControl", false);
    ZDebugCapture log;
    ZRef<ZMutableDictionary> values = ZMutableDictionary::dictionary();
    ASSERT_TRUE(values->setObjectForKey(S("password").get(), S("settings_password_type").get()).ok());
    ASSERT_TRUE(values->setObjectForKey(TLASettingsAuthController::passwordHash(S("lock-pw").get()).get(),
                                        S("settings_password_hash").get()).ok());
    ASSERT_TRUE(values->setObjectForKey(S("gw.example.com").get(), S("kTLAgentSettingGatewayHost").get()).ok());
    ASSERT_TRUE(values->setObjectForKey(S("custom").get(), S("proxy_mode").get()).ok());
    ZRef<ZMutableDictionary> message = ZMutableDictionary::dictionary();
    ASSERT_TRUE(message->setObjectForKey(S("kTLAgentRPCMessageSetSettings").get(), S("msg").get()).ok());
    ASSERT_TRUE(message->setObjectForKey(values.get(), S("kTLAgentRPCMessageSetSettingsParamSettings").get()).ok());
    ASSERT_TRUE(message->setObjectForKey(S("lock-pw-typed").get(), S("settingsPassword").get()).ok());
    m_server->handleMessage(agent.get(), message.get());
    ZRef<TLAgentSettings> kept = m_server->cloudAgent()->settings();
    EXPECT_EQ(kept->settings()->stringForKey(S("kTLAgentSettingGatewayHost").get()), nullptr);  // wrong password

    ASSERT_TRUE(message->setObjectForKey(S("lock-pw").get(), S("settingsPassword").get()).ok());
    m_server->handleMessage(agent.get(), message.get());
    ZRef<TLAgentSettings> taken = m_server->cloudAgent()->settings();
    EXPECT_TRUE(ZStringsEqual(taken->settings()->stringForKey(S("kTLAgentSettingGatewayHost").get()).get(),
                              S("gw.example.com").get()));
    EXPECT_TRUE(ZStringsEqual(taken->settings()->stringForKey(S("proxy_password").get()).get(),
                              S("proxy-secret").get()));
    // The new state reaches both agents; the proxy password only the one
    // that may change it without the password.
    for (const auto& [client, hasProxyPassword] : {std::pair{agent.get(), false}, std::pair{service.get(), true}}) {
        ZRef<ZDictionary> state = lastSentTo(client);
        ZRef<ZDictionary> settings = state ? state->dictionaryForKey(S("agentSettings").get()) : nullptr;
        ASSERT_TRUE(settings);
        EXPECT_TRUE(ZStringsEqual(settings->stringForKey(S("kTLAgentSettingGatewayHost").get()).get(),
                                  S("gw.example.com").get()));
        EXPECT_EQ(settings->stringForKey(S("proxy_password").get()) != nullptr, hasProxyPassword);
    }
    EXPECT_NE(log.text().find("kTLAgentRPCMessageSetSettings"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("lock-pw"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("proxy-secret"), std::string::npos) << log.text();
}

// Wrong settings passwords are limited per user: after the fifth within a
// window, the user's passwords, the right one too, are refused unchecked and
// logged once until the window the first wrong one started is over; another
// user's are checked meanwhile, and a right password starts the count again.
TEST_F(TLAgentRPCServerDetachedTest, WrongSettingsPasswordsAreLimitedPerUser) {
    m_table->setSession(ZTestSessionEntry(2, "daemon", 1, 1));
    setLock("password", "lock-pw");
    ZRef<ZRPCServerClient> nobody = checkIn("1", "task", false, 65534);
    ZRef<ZRPCServerClient> daemon = checkIn("2", "task", false, 1);
    ASSERT_NE(m_server->agentForSession(S("2").get(), S("task").get()), nullptr);
    const auto check = [&](ZRPCServerClient* client, const char* password) {
        sendMessage(client, "checkSettingsPassword", {{"settingsPassword", password}});
        ZRef<ZDictionary> reply = lastSentTo(client);
        EXPECT_TRUE(reply && ZStringsEqual(reply->stringForKey(S("msg").get()).get(), S("settingsPasswordChecked").get()));
        return reply ? reply->integerForKey(S("result").get()) : int64_t{1};
    };
    constexpr int64_t kRight = 0, kRefused = kZErrNoPermission;
    ZDebugCapture log;
    for (int32_t i = 0; i < TLAgentRPCServer::kMaxWrongPasswords; ++i)
        EXPECT_EQ(check(nobody.get(), "guess"), kRefused);
    EXPECT_EQ(check(nobody.get(), "lock-pw"), kRefused);
    sendMessage(nobody.get(), "kTLAgentRPCMessageMachineRename", {{"name", "new"}, {"settingsPassword", "lock-pw"}});
    EXPECT_EQ(log.count("Machine rename: agent is stopped"), 0u) << log.text();
    EXPECT_EQ(log.count("settings passwords of uid 65534 refused"), 1u) << log.text();
    EXPECT_EQ(check(daemon.get(), "lock-pw"), kRight);

    m_now += TLAgentRPCServer::kWrongPasswordSeconds - 0.5;
    EXPECT_EQ(check(nobody.get(), "lock-pw"), kRefused);
    m_now += 0.5;
    EXPECT_EQ(check(nobody.get(), "lock-pw"), kRight);

    // A right password between wrong ones starts the count again.
    for (int32_t round = 0; round < 2; ++round) {
        for (int32_t i = 1; i < TLAgentRPCServer::kMaxWrongPasswords; ++i)
            EXPECT_EQ(check(nobody.get(), "guess"), kRefused);
        EXPECT_EQ(check(nobody.get(), "lock-pw"), kRight) << "round " << round;
    }
    EXPECT_EQ(log.count("settings passwords of uid 65534 refused"), 1u) << log.text();
}

// A session action that names no viewer the agent was shown is refused,
// logged and not answered; locations are passed on with their status,
// elements that give no location left out.
TEST_F(TLAgentRPCServerDetachedTest, SessionActionsAndLocationsArePassedOn) {
    ZRef<ZRPCServerClient> agent = checkIn("1", "task", false);
    ZDebugCapture log;
    sendMessage(agent.get(), "sessionAction", {{"sessionID", "ab12"}, {"action", "disconnect"}});
    sendMessage(agent.get(), "sessionAction", {{"action", "disconnect"}});
    EXPECT_EQ(log.count("session action disconnect refused: uid 0 in session [1] named no viewer"), 2u) << log.text();

    ZRef<ZMutableDictionary> place = ZMutableDictionary::dictionary();
    ASSERT_TRUE(place->setObjectForKey(ZNumber::numberWithDouble(48.5).get(), S("lat").get()).ok());
    ASSERT_TRUE(place->setObjectForKey(ZNumber::numberWithDouble(9.25).get(), S("lng").get()).ok());
    ZRef<ZMutableDictionary> noPlace = ZMutableDictionary::dictionary();
    ASSERT_TRUE(noPlace->setObjectForKey(S("north").get(), S("lat").get()).ok());
    ZRef<ZMutableArray> locations = ZMutableArray::array();
    ASSERT_TRUE(locations->addObject(place.get()).ok());
    ASSERT_TRUE(locations->addObject(noPlace.get()).ok());
    ASSERT_TRUE(locations->addObject(S("text").get()).ok());
    ZRef<ZMutableDictionary> message = ZMutableDictionary::dictionary();
    ASSERT_TRUE(message->setObjectForKey(S("setLocations").get(), S("msg").get()).ok());
    ASSERT_TRUE(message->setIntegerForKey(3, S("status").get()).ok());
    ASSERT_TRUE(message->setObjectForKey(locations.get(), S("locations").get()).ok());
    m_server->handleMessage(agent.get(), message.get());
    sendMessage(agent.get(), "setLocations", {{"status", "not a number"}});
    EXPECT_EQ(log.count("setLocations status 3, 1 locations"), 1u) << log.text();
    EXPECT_EQ(log.count("setLocations status 0, 0 locations"), 1u) << log.text();
    ZArray* passed = m_server->cloudAgent()->lastLocations();
    ASSERT_TRUE(passed);
    ASSERT_EQ(passed->count(), 1u);
    ZLocation* location = ZConformsTo<ZLocation>(passed->objectAtIndexUnretained(0));
    ASSERT_TRUE(location);
    EXPECT_EQ(location->values().latitude, 48.5);
    // Neither is answered.
    EXPECT_EQ(sentTo(agent.get()), std::vector<std::string>{"updateState"});
}

// A gateway check is answered with the state the gateway connection
// settled in, to the client that asked, if it is still there; a URL that
// does not parse gets no answer.
TEST_F(TLAgentRPCServerDetachedTest, GatewayChecksAnswerTheirRequester) {
    gs_test::TestGateway gateway;
    ASSERT_TRUE(gateway.isRunning());
    m_server->setProductTag(S("tla-w").get());
    ZRef<ZRPCServerClient> asker = checkIn("1", "task", false);
    ZRef<ZRPCServerClient> other = checkIn("1", "remoteControl", false);
    sendMessage(asker.get(), "checkGatewayRequest", {{"url", "not a url at all"}});
    sendMessage(asker.get(), "checkGatewayRequest");
    sendMessage(asker.get(), "checkGatewayRequest", {{"url", "ftp://127.0.0.1/"}});
    sendMessage(asker.get(), "checkGatewayRequest", {{"url", gateway.url("/gs").c_str()}});
    ASSERT_TRUE(gs_test::runUntil([&] { return sentTo(asker.get()).size() == 2; }));
    ZRef<ZDictionary> reply = lastSentTo(asker.get());
    EXPECT_TRUE(ZStringsEqual(reply->stringForKey(S("msg").get()).get(), S("checkGatewayReply").get()));
    EXPECT_EQ(reply->integerForKey(S("result").get()), 2);  // registered
    // The gateway is told the product's code and version.
    ASSERT_FALSE(gateway.requests().empty());
    EXPECT_NE(gateway.requests().front().find("\"User-Agent\": \"tla-w 1\""), std::string::npos)
        << gateway.requests().front();
    EXPECT_EQ(sentTo(other.get()), std::vector<std::string>{"updateState"});

    // The requester leaves before the answer: nobody gets it.
    ZDebugCapture log;
    const std::string refused = "http://127.0.0.1:" + std::to_string(http_test::freePort()) + "/gs";
    sendMessage(other.get(), "checkGatewayRequest", {{"url", refused.c_str()}});
    m_server->disconnectClient(other.get());
    EXPECT_TRUE(gs_test::runUntil([&] { return log.count("gateway checked: 0") > 0; }));
    EXPECT_EQ(sentTo(other.get()), std::vector<std::string>{"updateState"});
    EXPECT_EQ(sentTo(asker.get()).size(), 2u);
}

// The held tasks' expiry runs on the main run loop by itself once a second.
TEST_F(TLAgentRPCServerDetachedTest, HeldTasksExpireOnTheRunLoop) {
    ZDebugCapture log;
    ZRef<ZSocketEndpoint> endpoint = ZSocketEndpoint::endpointWithAddressString(S("127.0.0.1").get(), 0);
    ZRef<ZServerSocket> listener = ZSocket::tcpSocketBoundToEndpoint(endpoint.get(), true);
    ASSERT_TRUE(listener && listener->listen(4).ok());
    ZRef<TLAgentRPCServer> server;
    ASSERT_TRUE(TLAgentRPCServer::create(listener.get(), S("id").get(), S("1").get(), nullptr, server).ok());
    server->setKickstarter(m_kickstarter.get());
    server->setSessionsManager(m_sessions.get());
    server->setClock([this] { return m_now; });
    ZRef<ZMutableDictionary> task = ZMutableDictionary::dictionary();
    ASSERT_TRUE(task->setObjectForKey(S("2").get(), S("systemSessionID").get()).ok());
    ASSERT_TRUE(task->setObjectForKey(S("held").get(), S("token").get()).ok());
    server->executeTask(task.get());
    m_now += 30;  // at the limit: not yet
    EXPECT_TRUE(ZRunLoop::mainRunLoop()->runUntil(1.5).ok());
    EXPECT_EQ(log.count("result of task held (status -15000) dropped"), 0u);
    m_now += 0.5;
    EXPECT_TRUE(gs_test::runUntil([&] { return log.count("result of task held (status -15000) dropped") == 1; }));
    server->shutdownAgents(/*sendShutdown=*/false);
}

// A services list from an agent is scanned, and what answered goes to the
// checked-in agents as "servicesUpdate".
TEST_F(TLAgentRPCServerDetachedTest, ServicesFromAnAgentAreScannedAndSentBack) {
    ZBannerListener rfb("RFB 003.008\n");
    ASSERT_TRUE(rfb.isListening());
    ZRef<ZRPCServerClient> agent = checkIn("1", "task", false);
    ZRef<ZMutableDictionary> service = ZMutableDictionary::dictionary();
    ASSERT_TRUE(service->setObjectForKey(S("vnc").get(), S("serviceType").get()).ok());
    ASSERT_TRUE(service->setIntegerForKey(rfb.port(), S("servicePort").get()).ok());
    ZRef<ZMutableDictionary> message = ZMutableDictionary::dictionary();
    ASSERT_TRUE(message->setObjectForKey(S("setServices").get(), S("msg").get()).ok());
    ASSERT_TRUE(message->setObjectForKey(ZMutableArray::arrayWithObject(service.get()).get(), S("services").get()).ok());
    m_server->handleMessage(agent.get(), message.get());
    ASSERT_TRUE(gs_test::runUntil([&] { return sentTo(agent.get()).back() == "servicesUpdate"; }));
    ZRef<ZArray> services = lastSentTo(agent.get())->arrayForKey(S("services").get());
    ASSERT_TRUE(services && services->count() == 1);
    ZDictionary* sent = ZConformsTo<ZDictionary>(services->objectAtIndexUnretained(0));
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->integerForKey(S("servicePort").get()), rfb.port());
    EXPECT_TRUE(sent->boolForKey(S("serviceIsOnline").get()));
}

// The printer messages through the service to a private CUPS: any user's
// agent gets the virtual printer, but no agent makes the service rewrite or
// remove a printer it did not make, and one user cannot remove the printer
// another user's channel still uses, whatever case the name is given in.
// Names the printing system's tools would not take as they are, and more
// printers than a user may ask for, are refused and not counted. The
// printers made here go when no connection asks for them any more, and all
// of them when the link shuts down.
TEST_F(TLAgentRPCServerDetachedTest, PrintersAreVirtualOnesAndGoWithTheirUsers) {
    TLVirtualPrinterTestPackage p;
    ASSERT_TRUE(p.placeDriver());
    ZCupsServer cups;
    std::string why;
    ASSERT_TRUE(cups.start(why, 20, p.serverBin)) << why;
    ASSERT_TRUE(cups.run("lpadmin -p Office -E -v file:///dev/null").ok);
    ASSERT_TRUE(cups.run("lpadmin -p Kept -E -v tvpr:/kept").ok);  // a virtual printer made before
    m_server->setPrinterManager(
        TLVirtualPrinterManagerLinux::createWithSupport(p.support().get(), cups.socket()).get());
    m_table->setSession(ZTestSessionEntry(2, "daemon", 1, 1));
    ZRef<ZRPCServerClient> nobody = checkIn("1", "remoteControl", false, 65534);
    ZRef<ZRPCServerClient> nobodyTray = checkIn("1", "task", false, 65534);
    ZRef<ZRPCServerClient> daemon = checkIn("2", "remoteControl", false, 1);
    ZRef<ZRPCServerClient> root = checkIn("1", "remoteControl", false, 0);
    for (ZRPCServerClient* client : {nobody.get(), nobodyTray.get(), daemon.get(), root.get()})
        ASSERT_EQ(sentTo(client), std::vector<std::string>{"updateState"});
    using Names = std::set<std::string>;
    enum Action { kAdd, kRemove, kLeave, kShutDown };
    struct Step {
        ZRPCServerClient* client;
        Action action;
        std::string name;
        int32_t result;       // "printerResult" of an add or a removal
        Names queues;         // afterwards
    };
    std::vector<Step> steps = {
        // Another printer is neither rewritten nor removed; a request for
        // it counts all the same.
        {nobody.get(), kAdd, "Office", kZErrNoPermission, {"Kept", "Office"}},
        {root.get(), kRemove, "Office", kZErrNoPermission, {"Kept", "Office"}},  // nobody's request
        {nobody.get(), kRemove, "Office", kZOK, {"Kept", "Office"}},             // not made here: stays
        {root.get(), kRemove, "Office", kZErrFail, {"Kept", "Office"}},          // nobody asks for it
        // Nor one of the virtual printer's that was there before.
        {daemon.get(), kAdd, "KEPT", kZOK, {"Kept", "Office"}},
        {root.get(), kRemove, "Kept", kZErrNoPermission, {"Kept", "Office"}},
        {daemon.get(), kRemove, "kept", kZOK, {"Kept", "Office"}},
        // The virtual printer stays while any of its users asks for it.
        {nobody.get(), kAdd, "Telvane_Printer", kZOK, {"Kept", "Office", "Telvane_Printer"}},
        {daemon.get(), kAdd, "TELVANE_PRINTER", kZOK, {"Kept", "Office", "Telvane_Printer"}},
        {root.get(), kRemove, "telvane_printer", kZErrNoPermission, {"Kept", "Office", "Telvane_Printer"}},
        {nobody.get(), kRemove, "Telvane_Printer", kZOK, {"Kept", "Office", "Telvane_Printer"}},
        {nobody.get(), kRemove, "Telvane_Printer", kZErrNoPermission, {"Kept", "Office", "Telvane_Printer"}},
        {daemon.get(), kRemove, "TELVANE_PRINTER", kZOK, {"Kept", "Office"}},
        {daemon.get(), kRemove, "Telvane_Printer", kZErrFail, {"Kept", "Office"}},
    };
    // Names lpadmin would read otherwise or not take.
    for (const std::string& name : {std::string("a/b"), std::string("two words"), std::string("-x"), std::string(),
                                    std::string("a#b"), std::string("tab\tname"), std::string("line\nfeed"),
                                    std::string(TLVirtualPrinterManager::kMaxPrinterName + 1, 'p')})
        steps.push_back({nobody.get(), kAdd, name, kZErrInvalidArguments, {"Kept", "Office"}});
    steps.push_back({nobody.get(), kRemove, "a/b", kZErrInvalidArguments, {"Kept", "Office"}});
    // A user asks for a few printers at most, over all of its connections;
    // the refused names above do not count.
    Names asked = {"Kept", "Office"};
    for (size_t i = 0; i < TLAgentRPCServer::kMaxPrintersPerUser; ++i) {
        const std::string name = "Nobody_Queue_" + std::to_string(i);
        asked.insert(name);
        steps.push_back({i % 2 ? nobodyTray.get() : nobody.get(), kAdd, name, kZOK, asked});
    }
    steps.push_back({nobodyTray.get(), kAdd, "Nobody_Queue_8", kZErrNoPermission, asked});
    steps.push_back({nobody.get(), kAdd, "nobody_queue_0", kZOK, asked});  // asked for already
    steps.push_back({daemon.get(), kAdd, "Nobody_Queue_2", kZOK, asked});
    // A connection that leaves drops its requests: the printers only it
    // asked for go, those others still ask for stay.
    const Names left = {"Kept", "Office", "Nobody_Queue_1", "Nobody_Queue_2", "Nobody_Queue_3", "Nobody_Queue_5",
                        "Nobody_Queue_7"};
    steps.push_back({nobody.get(), kLeave, "", 0, left});
    steps.push_back({nobodyTray.get(), kRemove, "Nobody_Queue_2", kZErrNoPermission, left});
    // The link's end removes every printer made here.
    steps.push_back({nullptr, kShutDown, "", 0, {"Kept", "Office"}});
    for (const Step& step : steps) {
        const char* actions[] = {"add ", "remove ", "leave", "shut down"};
        SCOPED_TRACE(actions[step.action] + step.name +
                     (step.client ? " from uid " + std::to_string(step.client->peerUserId()) : ""));
        if (step.action == kLeave) {
            m_server->disconnectClient(step.client);
        } else if (step.action == kShutDown) {
            m_server->shutdownAgents(/*sendShutdown=*/false);
        } else {
            const size_t sent = m_server->sentMessages().size();
            if (step.action == kAdd)
                sendMessage(step.client, "addPrinter",
                            {{"systemName", step.name.c_str()}, {"humanName", "Telvane Virtual Printer"}});
            else
                sendMessage(step.client, "removePrinter", {{"systemName", step.name.c_str()}});
            ASSERT_EQ(m_server->sentMessages().size(), sent + 1);
            ZRef<ZDictionary> reply = lastSentTo(step.client);
            EXPECT_EQ(sentTo(step.client).back(), step.action == kAdd ? "addPrinter" : "removePrinter");
            EXPECT_EQ(reply->integerForKey(S("printerResult").get()), step.result);
        }
        EXPECT_EQ(cups.queueNames(), step.queues);
    }
    // lpstat shows a file: device without its scheme.
    EXPECT_EQ(cups.run("lpstat -v Office").text, "device for Office: ///dev/null\n");
    EXPECT_EQ(cups.run("lpstat -v Kept").text, "device for Kept: tvpr:/kept\n");
}
