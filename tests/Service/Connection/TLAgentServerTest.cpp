// The connection server against real viewers: a Python viewer over TCP and
// our ZUDP client, sessions from a session table, agents given as the RPC
// server would give them, a recording kickstarter and Bonjour publisher, and
// an injected clock for bans, delays and session records.
#include "Service/Connection/TLAgentServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pwd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

#include "Agent/RPC/TLUserServer.h"
#include "Agent/RPC/TLUserServerEndpoint.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Device/ZDeviceInfo.h"
#include "ArborFoundation/Notifications/ZNotificationCenter.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/ZUDP/ZSocketZUDP.h"
#include "Engine/TLP/Protocol/TLPAuthMethod.h"
#include "Engine/TLP/Server/TLPServer.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Engine/TLP/TLPClock.h"
#include "Engine/TLP/TLPTestSupport.h"
#include "Platform/Sessions/ZSessionTestSupport.h"
#include "Platform/Sessions/ZSystemSessionsManagerLinux.h"
#include "Service/Cloud/TLGSConnection.h"
#include "Service/Cloud/TLHyperTestViewer.h"
#include "Service/Connection/TLAgentConnReports.h"
#include "Service/Connection/TLATimeBan.h"
#include "Service/Connection/TLAgentServerAuthGate.h"
#include "Service/Connection/TLAgentServerListeners.h"
#include "ArborModules/Network/ZBonjourPublisher.h"
#include "ArborModules/Network/ZBonjourPublisherService.h"
#include "Service/RPC/TLAgentKickstarter.h"
#include "Platform/Sessions/ZSystemAuthPAM.h"
#include "Support/ZFirstFileMatching.h"
#include "Support/ZPamWrapperLock.h"
#include "Support/ZLogCapture.h"
#include "Support/ZRecordingBonjourPublisher.h"
#include "Support/ZSelfExec.h"
#include "Support/ZTemporaryDirectory.h"

using namespace TLPTest;

namespace {

ZRef<ZString> S(const char* text) { return ZString::stringWithUTF8String(text); }

// Time as the test sets it.
class TestClock : public TLPClock {
public:
    static ZRef<TestClock> create() { return ZRef<TestClock>(new TestClock); }
    int64_t nowMicroseconds() override { return now.load(); }
    void advance(double seconds) { now += static_cast<int64_t>(seconds * 1000000); }
    std::atomic<int64_t> now{1000000000};
};

// Records what it was asked; an agent "starts" when the test says so.
class RecordingKickstarter : public TLAgentKickstarter {
public:
    static constexpr char kClassName[] = "RecordingKickstarter";
    ZClassName className() const override { return kClassName; }
    ZResult startAgent(const ZString* sessionID, const ZString* role, double) override {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(std::string("start ") + sessionID->UTF8String() + " " + role->UTF8String());
        return refuses ? ZResult(kZErrFail) : ZResult(kZOK);
    }
    void stopAgent(const ZString* sessionID, const ZString* role) override {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(std::string("stop ") + sessionID->UTF8String() + " " + (role ? role->UTF8String() : "-"));
    }
    bool isLaunchAllowed(const ZString*, const ZString*, const ZString*) override { return true; }
    ZResult banAgent(const ZString*, const ZString*, double) override { return kZOK; }
    std::vector<std::string> callsSoFar() {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
    std::mutex lock;  // guards calls
    std::vector<std::string> calls;
    bool refuses = false;
};

using bonjour_test::RecordingPublisher;
using bonjour_test::Registration;

// Collects the session reports the server gives its observers.
class ReportObserver : public ZObject {
public:
    static constexpr char kClassName[] = "ReportObserver";
    ZClassName className() const override { return kClassName; }
    void sessions(MObject*, ZArray* records) {
        std::lock_guard<std::mutex> guard(lock);
        last = records ? ZArray::arrayWithArray(records) : nullptr;
        ++count;
    }
    ZRef<ZArray> lastReport() {
        std::lock_guard<std::mutex> guard(lock);
        return last;
    }
    std::mutex lock;  // guards last, count
    ZRef<ZArray> last;
    int count = 0;
};

// The Python viewer, one command line in, one answer line out.
class Viewer {
public:
    Viewer() {
        int in[2];
        int out[2];
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        const std::string script = sourceDir() + "/tests/Service/Connection/connection_viewer.py";
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            execl("/usr/bin/python3", "python3", script.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_input = in[1];
        m_output = out[0];
    }
    ~Viewer() {
        close(m_input);
        close(m_output);
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    // The answer line, or "timeout".
    std::string ask(const std::string& command, double seconds = kSoonSeconds) {
        const std::string line = command + "\n";
        if (write(m_input, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            return "write failed";
        std::string answer;
        pollfd p{m_output, POLLIN, 0};
        while (poll(&p, 1, static_cast<int>(seconds * 1000)) > 0) {
            char c;
            if (read(m_output, &c, 1) != 1)
                return "eof";
            if (c == '\n')
                return answer;
            answer += c;
        }
        return "timeout";
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
};

// A free TCP port on every address (and its UDP twin, usually).
int32_t freePort() {
    ZRef<ZSocketEndpoint> any = ZSocketEndpoint::endpointWithAddress(ZSocketAddress::anyIPv4Address().get(), 0);
    ZRef<ZServerSocket> probe = ZSocket::tcpSocketBoundToEndpoint(any.get(), /*reuseAddress=*/false);
    int32_t port = probe ? probe->localEndpoint()->port() : 0;
    if (probe)
        probe->close();
    return port;
}

// The agent's user server as the proxy reaches it: a loopback listener.
struct AgentListener {
    ZRef<ZServerSocket> listener;
    std::vector<ZRef<ZServerSocket>> links;  // kept open: the proxy stays up
    AgentListener() {
        listener = ZSocket::tcpSocketBoundToEndpoint(
            ZSocketEndpoint::endpointWithAddressString(S("127.0.0.1").get(), 0).get(), /*reuseAddress=*/false);
        EXPECT_TRUE(listener && listener->listen(4).ok());
    }
    ~AgentListener() {
        for (const ZRef<ZServerSocket>& link : links)
            link->close();
        listener->close();
    }
    std::string url() { return "ip://127.0.0.1:" + std::to_string(listener->localEndpoint()->port()); }
    bool accepted(double seconds) {
        ZRef<ZServerSocket> link;
        bool ok = listener->acceptWithTimeout(link, seconds).ok();
        if (link)
            links.push_back(link);
        return ok;
    }
};

// A TCP connection to the port on 127.0.0.1 from the local address given
// (any loopback address is this computer's), as a descriptor; -1 on failure.
// isNarrow: a small receive buffer and segment size, so that what the
// server sends and this end does not read piles up at the server soon
// (the server's send buffer grows with the segment size).
int connectFrom(const char* source, int32_t port, bool isNarrow = false) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (isNarrow) {
        const int receiveBuffer = 4096;
        const int segment = 536;
        // Hints only: without them the pile-up takes longer.
        (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        (void)setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    }
    sockaddr_in from{};
    from.sin_family = AF_INET;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, source, &from.sin_addr) != 1 || inet_pton(AF_INET, "127.0.0.1", &to.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Whether the server closed the connection: its end of the stream is there.
bool isClosedByPeer(int fd) {
    char byte;
    const ssize_t n = recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

std::string resultOf(const std::string& answer) {
    const size_t at = answer.find(" result ");
    return at == std::string::npos ? answer : answer.substr(at + 1, answer.find(' ', at + 8) - at - 1);
}

class TLAgentServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_table->setSession(ZTestSessionEntry(1, "alice", 1000, 1000));
        m_table->setConsoleSessionID(1);
        (void)m_sessions->currentConsoleSession();  // the first refresh
        ZRef<MTLAgentServer> made = ZCreateInstance<MTLAgentServer>();
        ASSERT_TRUE(made);
        m_server.reset(ZConformsTo<TLAgentServer>(made.get()));
        ASSERT_TRUE(m_server);
        m_server->setClock(m_clock.get());
        m_server->setSessionsManager(m_sessions.get());
        m_server->setKickstarter(m_kickstarter.get());
        m_server->setBonjourPublisher(m_publisher.get());
        m_server->setKeepAwake(nullptr);
        m_server->setInterfaceAddresses([] { return std::vector<ZRef<ZSocketAddress>>{ZSocketAddress::loopbackIPv4Address()}; });
        TLAgentServer::Timings timings;
        timings.pendingAuth = 0.05;
        timings.agentWait = 0.5;
        m_server->setTimings(timings);
        m_server->sessionsObservers().add(ZSelector::createWithMethod(m_reports.get(), &ReportObserver::sessions));
        m_port = freePort();
        setSettings([](ZMutableDictionary*) {});
    }
    void TearDown() override {
        if (m_server) {
            m_server->stop();
            m_server->sessionsObservers().removeCallbacksForTarget(m_reports.get());
        }
    }
    // Direct connections on m_port with the access code "424242", then the
    // test's changes.
    void setSettings(const std::function<void(ZMutableDictionary*)>& change, int32_t accessMode = 1) {
        ZRef<TLAgentSettings> settings = TLAgentSettings::create();
        ZMutableDictionary* d = settings->settings();
        ASSERT_EQ(d->setBoolForKey(true, S(kTLAgentSettingEnableDirectConnections).get()), kZOK);
        ASSERT_EQ(d->setIntegerForKey(m_port, S(kTLAgentSettingDirectPort).get()), kZOK);
        change(d);
        settings->accessCode().mode = accessMode;
        settings->accessCode().code = S("424242");
        m_server->setSettings(settings.get(), /*usesSessionAgents=*/true, /*isAgentless=*/false);
    }
    // New settings on a new port: once the listener moved, the server's
    // thread has them.
    void applySettings(const std::function<void(ZMutableDictionary*)>& change, int32_t accessMode = 1) {
        m_port = freePort();
        setSettings(change, accessMode);
        ASSERT_TRUE(waitUntil([&] { return m_server->tcpPort() == m_port; }));
    }
    void startAndListen() {
        m_server->start();
        ASSERT_TRUE(waitUntil([&] { return m_server->tcpPort() == m_port; }));
    }
    void giveAgent(const std::string& url, const char* session = "1", const char* role = nullptr) {
        ZRef<ZMutableDictionary> record = ZMutableDictionary::dictionary();
        ASSERT_EQ(record->setObjectForKey(S(session).get(), S("systemSessionID").get()), kZOK);
        ASSERT_EQ(record->setObjectForKey(S("alice").get(), S("user").get()), kZOK);
        ASSERT_EQ(record->setObjectForKey(S(url.c_str()).get(), S("ep1").get()), kZOK);
        if (role) {
            ASSERT_EQ(record->setObjectForKey(S(role).get(), S("role").get()), kZOK);
        }
        m_server->setSessionAgents(ZDictionary::dictionaryWithObjectForKey(record.get(), S("agent-1").get()).get());
    }
    // An access-code viewer routed to the agent of session 1: its answer.
    std::string routeViewer(Viewer& viewer, AgentListener& agent) {
        std::string answer = auth(viewer, kTLPAuthMethodAccessCode, "424242");
        EXPECT_EQ(resultOf(answer), "result 0");
        EXPECT_EQ(viewer.ask("open 1"), "sessions 1");
        EXPECT_TRUE(agent.accepted(kSoonSeconds));
        EXPECT_TRUE(waitUntil([&] { return m_server->sessionInfoCount() == 1; }));
        return answer;
    }
    std::string auth(Viewer& viewer, int method, const std::string& secret) {
        return viewer.ask("auth " + std::to_string(m_port) + " " + std::to_string(method) + " " + secret);
    }

    ZRef<TestClock> m_clock = TestClock::create();
    ZRef<ZSessionTable> m_table = ZSessionTable::create();
    ZRef<ZWTSApiHelper> m_helper = ZWTSApiHelper::helperWithSource(ZRef<MSessionSource>(m_table.get()));
    ZRef<ZSystemSessionsManagerLinux> m_sessions = ZSystemSessionsManagerLinux::managerWithHelper(m_helper);
    ZRef<RecordingKickstarter> m_kickstarter{new RecordingKickstarter};
    ZRef<RecordingPublisher> m_publisher{new RecordingPublisher};
    ZRef<ReportObserver> m_reports{new ReportObserver};
    ZRef<TLAgentServer> m_server;
    int32_t m_port = 0;
};


std::string tokenOf(const std::string& answer) { return answer.substr(answer.rfind(' ') + 1); }

}  // namespace

TEST(TLAgentServerAddressListTest, OnlyNumericAddressesOfTheSameFamilyMatch) {
    ZRef<ZSocketAddress> v4 = ZSocketAddress::addressWithString(S("192.0.2.7").get());
    ZRef<ZSocketAddress> v6 = ZSocketAddress::addressWithString(S("2001:db8::7").get());
    ZRef<ZSocketAddress> loop4 = ZSocketAddress::loopbackIPv4Address();
    ZRef<ZSocketAddress> loop6 = ZSocketAddress::loopbackIPv6Address();
    struct Case {
        std::vector<const char*> list;
        ZSocketAddress* address;
        bool contains;
    } cases[] = {
        {{}, v4.get(), false},
        {{"192.0.2.7"}, v4.get(), true},
        {{"192.0.2.8", "192.0.2.7"}, v4.get(), true},
        {{"192.0.2.0/24"}, v4.get(), false},
        {{"192.0.2.7/32"}, v4.get(), false},
        {{"localhost"}, loop4.get(), false},
        {{"127.0.0.1"}, loop6.get(), false},
        {{"::1"}, loop4.get(), false},
        {{"::1"}, loop6.get(), true},
        {{"2001:db8::7"}, v6.get(), true},
        {{"2001:0db8:0:0::7"}, v6.get(), true},
        {{"2001:db8::/32"}, v6.get(), false},
    };
    for (const Case& c : cases) {
        ZRef<ZMutableArray> list = ZMutableArray::array();
        for (const char* entry : c.list)
            ASSERT_EQ(list->addObject(S(entry).get()), kZOK);
        ASSERT_EQ(list->addObject(ZNumber::numberWithInt(7).get()), kZOK);  // not a string: skipped
        SCOPED_TRACE(c.list.empty() ? "(empty)" : c.list.back());
        EXPECT_EQ(TLAgentServerListeners::addressListContains(list.get(), c.address), c.contains);
    }
    EXPECT_FALSE(TLAgentServerListeners::addressListContains(nullptr, v4.get()));
}

TEST(TLAgentServerAddressListTest, PartiesAreTheSchemeAndAddressWithoutThePort) {
    struct Case {
        const char* url;
        const char* key;
    } cases[] = {
        {"tcp://192.0.2.7:5850", "tcp://192.0.2.7"},
        {"tcp://192.0.2.7:61000", "tcp://192.0.2.7"},
        {"zudp://192.0.2.7:5850", "zudp://192.0.2.7"},
        {"tcp://[2001:db8::7]:5850", "tcp://[2001:db8::7]"},
        {"tcp://[2001:db8::7]", "tcp://[2001:db8::7]"},
        {"machine-uid-1", "machine-uid-1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TLAgentServerAuthGate::partyKeyForURL(S(c.url).get()), c.key) << c.url;
}

TEST(TLAgentServerBonjourTest, TextRecordEntriesFollowTheRights) {
    struct Case {
        const char* uid;
        bool rc;
        bool ft;
        std::string bytes;
    } cases[] = {
        {nullptr, true, true, std::string("\0", 1) + "\x08os=linux\x05tlp=1\x08tlp_ft=1"},
        {nullptr, false, true, std::string("\0", 1) + "\x08os=linux\x08tlp_ft=1"},
        {"ab", true, false, "\x06uid=ab\x08os=linux\x05tlp=1"},
    };
    for (const Case& c : cases) {
        ZRef<ZData> txt = ZBonjourPublisher::txtRecord(c.uid ? S(c.uid).get() : nullptr, S("linux").get(), c.rc, c.ft);
        EXPECT_EQ(std::string(static_cast<const char*>(txt->bytes()), txt->length()), c.bytes);
    }
}

// A registration lasts until the network answers, which may be after the
// server is gone: a released server's answer observer is no longer there.
TEST_F(TLAgentServerTest, ALateRegistrationAnswerFindsNoReleasedServer) {
    {
        std::lock_guard<std::mutex> guard(m_publisher->lock);
        m_publisher->keepsLast = true;
    }
    startAndListen();
    ASSERT_TRUE(waitUntil([&] { return m_publisher->publishedSoFar().size() == 2; }));
    ZRef<Registration> registration;
    {
        std::lock_guard<std::mutex> guard(m_publisher->lock);
        registration = m_publisher->lastRegistration;
        m_publisher->lastRegistration = nullptr;
    }
    ASSERT_TRUE(registration);
    EXPECT_FALSE(registration->registrationObservers().isEmpty());
    m_server->stop();
    m_server->sessionsObservers().removeCallbacksForTarget(m_reports.get());
    m_server = nullptr;
    EXPECT_TRUE(registration->registrationObservers().isEmpty());
    // The answer comes now: nothing reaches the freed server.
    registration->registrationObservers().fire(static_cast<MObject*>(registration.get()), ZResult(kZOK));
}

// Listeners follow the settings: off by default, both kinds on the port,
// rebuilt (and republished) only when the port changes.
TEST_F(TLAgentServerTest, ListenersFollowTheSettings) {
    setSettings([](ZMutableDictionary* d) { (void)d->setBoolForKey(false, S(kTLAgentSettingEnableDirectConnections).get()); });
    m_server->start();
    ASSERT_TRUE(waitUntil([&] { return m_server->directServerCount() == 0; }));
    // Settings are applied on the server's thread: wait for a change that
    // is visible, then check the one before it stayed off.
    EXPECT_EQ(m_server->tcpPort(), -1);
    EXPECT_EQ(m_server->udpPort(), -1);
    EXPECT_TRUE(m_publisher->publishedSoFar().empty());

    setSettings([](ZMutableDictionary*) {});
    ASSERT_TRUE(waitUntil([&] { return m_server->tcpPort() == m_port && m_server->udpPort() == m_port; }));
    EXPECT_EQ(m_publisher->publishedSoFar(),
              (std::vector<std::string>{"_tarn._tcp. " + std::to_string(m_port), "_tarn._udp. " + std::to_string(m_port)}));
    {
        ZRef<ZData> txt = ZBonjourPublisher::txtRecord(nullptr, ZDeviceInfo::sharedInstance()->osTag().get(), true, true);
        std::lock_guard<std::mutex> guard(m_publisher->lock);
        EXPECT_EQ(m_publisher->lastTXT, std::string(static_cast<const char*>(txt->bytes()), txt->length()));
    }
    // Identical settings change nothing.
    setSettings([](ZMutableDictionary*) {});
    const int32_t oldPort = m_port;
    m_port = freePort();
    setSettings([](ZMutableDictionary*) {});
    ASSERT_TRUE(waitUntil([&] { return m_server->tcpPort() == m_port && m_server->udpPort() == m_port; }));
    std::vector<std::string> published = m_publisher->publishedSoFar();
    ASSERT_EQ(published.size(), 4u);
    EXPECT_EQ(published[2], "_tarn._tcp. " + std::to_string(m_port));
    EXPECT_EQ(published[3], "_tarn._udp. " + std::to_string(m_port));
    EXPECT_EQ(m_publisher->live.load(), 2);  // the old registrations are gone
    // Nothing listens on the old port any more.
    ZRef<ZServerSocket> probe = ZSocket::tcpSocketBoundToEndpoint(
        ZSocketEndpoint::endpointWithAddress(ZSocketAddress::anyIPv4Address().get(), oldPort).get(), false);
    EXPECT_TRUE(probe);
    if (probe)
        probe->close();

    // Neither right: nothing listens, nothing is published.
    setSettings([](ZMutableDictionary* d) {
        (void)d->setBoolForKey(false, S(kTLAgentSettingAllowDirectRC).get());
        (void)d->setBoolForKey(false, S(kTLAgentSettingAllowDirectFT).get());
    });
    ASSERT_TRUE(waitUntil([&] { return m_server->tcpPort() == -1 && m_server->udpPort() == -1; }));
    EXPECT_EQ(m_publisher->live.load(), 0);
}

// A port another program holds costs the TCP listener only.
TEST_F(TLAgentServerTest, AHeldPortLosesOnlyTCP) {
    ZRef<ZServerSocket> holder = ZSocket::tcpSocketBoundToEndpoint(
        ZSocketEndpoint::endpointWithAddress(ZSocketAddress::anyIPv4Address().get(), m_port).get(), false);
    ASSERT_TRUE(holder && holder->listen(1).ok());
    ZLogCapture log;
    m_server->start();
    ASSERT_TRUE(waitUntil([&] { return m_server->udpPort() == m_port; }));
    EXPECT_EQ(m_server->tcpPort(), -1);
    EXPECT_NE(log.text().find("local tcp port " + std::to_string(m_port) + " already in use"), std::string::npos);
    EXPECT_EQ(m_publisher->publishedSoFar(), std::vector<std::string>{"_tarn._udp. " + std::to_string(m_port)});
    holder->close();
}

// What a direct viewer is offered, and the access code's answers.
TEST_F(TLAgentServerTest, OffersAndAccessCode) {
    startAndListen();
    Viewer viewer;
    std::string right = auth(viewer, kTLPAuthMethodAccessCode, "424242");
    EXPECT_EQ(right.substr(0, 23), "methods 6 5 9 result 0 ") << right;
    EXPECT_EQ(tokenOf(right).size(), 128u);
    EXPECT_EQ(resultOf(auth(viewer, kTLPAuthMethodAccessCode, "424243")), "result -1");
    EXPECT_EQ(resultOf(auth(viewer, kTLPAuthMethodAccessCode, "-")), "result -1");

    applySettings([](ZMutableDictionary*) {}, /*accessMode=*/2);
    std::string token = auth(viewer, kTLPAuthMethodSessionToken, std::string(128, '0'));
    EXPECT_EQ(token.rfind("methods 6 9 result -2", 0), 0u) << token;
}

// The allow list decides alone; the deny list only without it.
TEST_F(TLAgentServerTest, AddressListsAdmitOrDropConnections) {
    struct Case {
        const char* allow;  // "" none, "[]" empty
        const char* deny;
        bool admitted;
    } cases[] = {
        {"", "", true},
        {"[]", "", false},
        {"127.0.0.1", "127.0.0.1", true},
        {"", "127.0.0.1", false},
        {"", "127.0.0.0/8", true},
        {"192.0.2.1", "", false},
    };
    startAndListen();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.allow) + " / " + c.deny);
        applySettings([&](ZMutableDictionary* d) {
            auto list = [&](const char* text, const char* name) {
                if (!*text)
                    return;
                ZRef<ZMutableArray> array = ZMutableArray::array();
                if (std::string(text) != "[]")
                    (void)array->addObject(S(text).get());
                (void)d->setObjectForKey(array.get(), S(name).get());
            };
            list(c.allow, kTLAgentSettingDirectAllowList);
            list(c.deny, kTLAgentSettingDirectDenyList);
        });
        Viewer viewer;
        const std::string answer = auth(viewer, kTLPAuthMethodAccessCode, "424242");
        EXPECT_EQ(answer.rfind("methods 6 5 9 result 0", 0) == 0, c.admitted) << answer;
    }
}

// Bans grow 2, 4, 8, 16, 32, 60 s from the sixth failure, whichever port
// the viewer comes from; a request of a banned party is answered -8 at
// once; a success clears the count.
TEST_F(TLAgentServerTest, BansGrowAndFollowTheAddressNotThePort) {
    startAndListen();
    Viewer viewer;
    ZLogCapture log;
    auto fail = [&] { return resultOf(auth(viewer, kTLPAuthMethodAccessCode, "000000")); };
    for (int i = 1; i <= 5; ++i) {
        EXPECT_EQ(fail(), "result -1") << i;
        m_clock->advance(1.1);  // past the delay for unknown parties
    }
    const int64_t bans[] = {2, 4, 8, 16, 32, 60, 60};
    for (int64_t seconds : bans) {
        SCOPED_TRACE(seconds);
        EXPECT_EQ(fail(), "result -1");
        EXPECT_NE(log.text().find("Banning id tcp://127.0.0.1 for " + std::to_string(seconds) + " seconds"),
                  std::string::npos);
        m_clock->advance(static_cast<double>(seconds) - 0.5);
        // Still banned: even the right code gets -8.
        EXPECT_EQ(resultOf(auth(viewer, kTLPAuthMethodAccessCode, "424242")), "result -8");
        m_clock->advance(0.5);
    }
    EXPECT_NE(log.text().find("is STILL banned for 0 seconds"), std::string::npos);
    EXPECT_EQ(resultOf(auth(viewer, kTLPAuthMethodAccessCode, "424242")), "result 0");
    const size_t before = log.text().size();
    EXPECT_EQ(fail(), "result -1");
    EXPECT_NE(log.text().find("Failed 1 attempt, preparing to ban id tcp://127.0.0.1", before), std::string::npos);
}

// After any failure, requests of unknown parties wait and are checked one
// per tick in arrival order; an authenticated party never waits.
TEST_F(TLAgentServerTest, RequestsAfterAFailureWaitInOrder) {
    TLAgentServer::Timings timings;
    timings.pendingAuth = 0.3;
    timings.agentWait = 0.5;
    m_server->setTimings(timings);
    startAndListen();
    ZLogCapture log;
    Viewer failing;
    EXPECT_EQ(resultOf(auth(failing, kTLPAuthMethodAccessCode, "000000")), "result -1");
    // Within the second after the failure (the clock stands still).
    Viewer waiting;
    EXPECT_EQ(resultOf(auth(waiting, kTLPAuthMethodAccessCode, "424242")), "result 0");
    EXPECT_NE(log.text().find("delaying auth for server"), std::string::npos);
    EXPECT_NE(log.text().find("checking pending auth for server"), std::string::npos);
    // The party authenticated: its requests skip the delay from now on.
    EXPECT_EQ(resultOf(auth(failing, kTLPAuthMethodAccessCode, "000000")), "result -1");
    // ... but a failure puts it back among the unknown.
    m_clock->advance(1.0);  // the boundary still delays
    const size_t before = log.text().size();
    EXPECT_EQ(resultOf(auth(waiting, kTLPAuthMethodAccessCode, "424242")), "result 0");
    EXPECT_NE(log.text().find("delaying auth for server", before), std::string::npos);
    m_clock->advance(0.001);
    const size_t after = log.text().size();
    EXPECT_EQ(resultOf(auth(waiting, kTLPAuthMethodAccessCode, "424242")), "result 0");
    EXPECT_EQ(log.text().find("delaying auth for server", after), std::string::npos);
}

// A token admits into the same session while its record lives: 59 s after
// the drop, not 61 s; the token of a graceful close admits nobody.
TEST_F(TLAgentServerTest, SessionTokensReturnToTheSameSession) {
    startAndListen();
    AgentListener agent;
    giveAgent(agent.url());
    struct Case {
        double after;
        const char* result;
    } cases[] = {{59, "result 0"}, {61, "result -2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        Viewer viewer;
        std::string first = auth(viewer, kTLPAuthMethodAccessCode, "424242");
        ASSERT_EQ(resultOf(first), "result 0");
        EXPECT_EQ(viewer.ask("open 1"), "sessions 1");
        EXPECT_TRUE(agent.accepted(kSoonSeconds));  // routed: the proxy reached the agent
        ASSERT_TRUE(waitUntil([&] { return m_server->sessionInfoCount() == 1; }));
        EXPECT_EQ(viewer.ask("drop"), "dropped");
        ASSERT_TRUE(waitUntil([&] { return m_server->directServerCount() == 0; }));
        m_clock->advance(c.after);
        std::string again = auth(viewer, kTLPAuthMethodSessionToken, tokenOf(first));
        EXPECT_EQ(resultOf(again), c.result);
        if (std::string(c.result) == "result 0") {
            EXPECT_EQ(viewer.ask("open 1"), "sessions 1");
            EXPECT_TRUE(agent.accepted(kSoonSeconds));
            // The used token admits no one else.
            Viewer other;
            EXPECT_EQ(resultOf(auth(other, kTLPAuthMethodSessionToken, tokenOf(first))), "result -2");
        }
        // A graceful end takes the record with it.
        EXPECT_EQ(viewer.ask(std::string(c.result) == "result 0" ? "bye" : "drop"), std::string(c.result) == "result 0" ? "closed" : "dropped");
        ASSERT_TRUE(waitUntil([&] { return m_server->directServerCount() == 0; }));
        EXPECT_EQ(m_server->sessionInfoCount(), 0u);
        m_clock->advance(61);
        ASSERT_TRUE(waitUntil([&] { return m_server->sessionInfoCount() == 0; }));
    }
}

// Without an agent of its session the viewer waits while the kickstarter
// starts one; it is routed when the agent checks in, refused when none
// comes in time or the start fails.
TEST_F(TLAgentServerTest, MissingAgentsAreKickstartedAndAwaited) {
    EXPECT_EQ(TLAgentServer::Timings{}.agentWait, 60.0);
    startAndListen();
    struct Case {
        bool startFails;
        bool agentComes;
        const char* status;  // "" while routed
        std::vector<std::string> calls;
    } cases[] = {
        // The informer is asked for again once routed (the kickstarter
        // keeps one request per session and role).
        {false, true, "", {"start 1 remoteControl", "start 1 task", "start 1 task"}},
        {false, false, "status -10136", {"start 1 remoteControl", "start 1 task", "stop 1 remoteControl"}},
        {true, false, "status -10136", {"start 1 remoteControl"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        m_server->setSessionAgents(nullptr);
        {
            std::lock_guard<std::mutex> guard(m_kickstarter->lock);
            m_kickstarter->calls.clear();
            m_kickstarter->refuses = c.startFails;
        }
        AgentListener agent;
        Viewer viewer;
        ASSERT_EQ(resultOf(auth(viewer, kTLPAuthMethodAccessCode, "424242")), "result 0");
        EXPECT_EQ(viewer.ask("open 1"), "sessions 1");
        ASSERT_TRUE(waitUntil([&] { return !m_kickstarter->callsSoFar().empty(); }));
        if (c.agentComes) {
            EXPECT_EQ(m_server->authQueueCount(), 1u);
            giveAgent(agent.url(), "1", "remoteControl");
            EXPECT_TRUE(agent.accepted(kSoonSeconds));
        } else {
            EXPECT_EQ(viewer.ask("status"), c.status);
        }
        EXPECT_TRUE(waitUntil([&] { return m_server->authQueueCount() == 0; }));
        EXPECT_EQ(m_kickstarter->callsSoFar(), c.calls);
        EXPECT_EQ(viewer.ask("drop"), "dropped");
        ASSERT_TRUE(waitUntil([&] { return m_server->directServerCount() == 0; }));
    }
}

// A routed viewer is reported to the observers; with the computer limited
// to one user's sessions every other direct viewer is refused while its
// record lives; a lock request is answered "not locked".
TEST_F(TLAgentServerTest, RoutedViewersAreReportedAndLimited) {
    startAndListen();
    applySettings([](ZMutableDictionary* d) { (void)d->setBoolForKey(true, S(kTLAgentSettingForceSingleSession).get()); });
    AgentListener agent;
    giveAgent(agent.url());
    Viewer viewer;
    ASSERT_EQ(resultOf(auth(viewer, kTLPAuthMethodAccessCode, "424242")), "result 0");
    EXPECT_EQ(viewer.ask("open 1"), "sessions 1");
    EXPECT_TRUE(agent.accepted(kSoonSeconds));
    ASSERT_TRUE(waitUntil([&] {
        ZRef<ZArray> report = m_reports->lastReport();
        return report && report->count() == 1;
    }));
    ZDictionary* record = ZConformsTo<ZDictionary>(m_reports->lastReport()->objectAtIndexUnretained(0));
    ASSERT_TRUE(record);
    ZRef<ZString> address = record->stringForKey(S("address").get());
    ZRef<ZNumber> port = record->numberForKey(S("port").get());
    ASSERT_TRUE(address && port);
    EXPECT_STREQ(address->UTF8String(), "127.0.0.1");
    EXPECT_EQ(std::string(record->stringForKey(S("name").get())->UTF8String()),
              "127.0.0.1:" + std::to_string(port->intValue()));
    EXPECT_STREQ(record->stringForKey(S("systemSessionID").get())->UTF8String(), "1");
    EXPECT_STREQ(record->stringForKey(S("serviceType").get())->UTF8String(), "tlp");
    EXPECT_EQ(record->stringForKey(S("sessionID").get())->length(), 128u);
    ZRef<ZArray> actions = record->arrayForKey(S("availableActions").get());
    ASSERT_TRUE(actions);
    EXPECT_TRUE(actions->isEqual(ZArray::arrayWithObject(S("disconnect").get()).get()));
    // The gateway's connection record of the same session.
    ZRef<ZArray> connections = m_server->connectionRecords();
    ASSERT_EQ(connections->count(), 1u);
    ZDictionary* connection = ZConformsTo<ZDictionary>(connections->objectAtIndexUnretained(0));
    EXPECT_TRUE(connection->numberForKey(S("isActive").get())->boolValue());
    EXPECT_FALSE(connection->objectForKey(S("name").get()));
    EXPECT_TRUE(connection->numberForKey(S("port").get()));

    Viewer second;
    EXPECT_EQ(auth(second, kTLPAuthMethodAccessCode, "424242"), "methods - error -10138 Session limit reached");

    // The lock request of the routed viewer.
    ZLogCapture log;
    std::vector<ZRef<TLPServer>> servers = m_server->servers();
    std::erase_if(servers, [](const ZRef<TLPServer>& server) { return !server->isAuthenticated(); });
    ASSERT_EQ(servers.size(), 1u);
    ZRef<ZDictionary> info = ZDictionary::dictionaryWithObjectForKey(servers[0].get(), S("tlpserver").get());
    ZNotificationCenter::defaultCenter()->postNotificationName(S("lockScreen").get(), servers[0].get(), info.get());
    ZNotificationCenter::defaultCenter()->postNotificationName(S("unlockScreen").get(), servers[0].get(), info.get());
    EXPECT_NE(log.text().find("locking screen."), std::string::npos);
    EXPECT_NE(log.text().find("screen is not locked"), std::string::npos);

    // Gone gracefully: the record goes, and the next viewer is admitted.
    EXPECT_EQ(viewer.ask("bye"), "closed");
    ASSERT_TRUE(waitUntil([&] { return m_server->sessionInfoCount() == 0; }));
    EXPECT_EQ(resultOf(auth(second, kTLPAuthMethodAccessCode, "424242")), "result 0");
    ASSERT_TRUE(waitUntil([&] {
        ZRef<ZArray> report = m_reports->lastReport();
        return report && report->count() == 0;
    }));
}

// The gateway hears who is connected: at once, at every tick with the
// connection's length, a dropped viewer as inactive, and nobody once its
// record expired.
TEST_F(TLAgentServerTest, TheGatewayHearsWhoIsConnected) {
    using conn_test::durations;
    using conn_test::reports;
    gs_test::TestGateway gateway;
    ASSERT_TRUE(gateway.isRunning());
    gateway.script(R"({"register": [{"plist": {"status": 0, "machineuid": "M-1", "conninfo_timeout": 1}}]})");
    ZRef<TLGSConnection> connection = TLGSConnection::create();
    ASSERT_TRUE(connection->setURL(gs_test::U(gateway.url()).get(), S("tla").get(), S("tla-w").get(), S("1.0").get(), 1,
                                   nullptr)
                    .ok());
    connection->connectIfIdle();
    ASSERT_TRUE(gs_test::runUntil([&] { return connection->isConnected(); }));
    m_server->setGatewayConnection(connection.get());
    ZLogCapture log;
    startAndListen();
    AgentListener agent;
    giveAgent(agent.url());
    Viewer viewer;
    const std::string token = tokenOf(routeViewer(viewer, agent));
    // The last report names the viewer's token, with what the test expects.
    auto lastIs = [&](const std::function<bool(const std::string&)>& check) {
        return gs_test::runUntil([&] {
            std::vector<std::string> sent = reports(gateway);
            return !sent.empty() && sent.back().find(token) != std::string::npos && check(sent.back());
        });
    };
    EXPECT_TRUE(lastIs([](const std::string& body) {
        return durations(body) == std::vector<int64_t>{0} && body.find(R"("isActive": true)") != std::string::npos;
    }));
    m_clock->advance(5);
    EXPECT_TRUE(lastIs([](const std::string& body) { return durations(body) == std::vector<int64_t>{5}; }));

    EXPECT_EQ(viewer.ask("drop"), "dropped");
    EXPECT_TRUE(lastIs([](const std::string& body) {
        return durations(body).empty() && body.find(R"("isActive": false)") != std::string::npos;
    }));
    m_clock->advance(61);
    EXPECT_TRUE(gs_test::runUntil([&] { return reports(gateway).back() == R"("body": {"connections": []}})"; }));
    m_server->stop();
    // The token lets a viewer back in: logs show its start only.
    const std::string logged = log.text();
    EXPECT_NE(logged.find("sending connection info update"), std::string::npos);
    EXPECT_NE(logged.find(token.substr(0, 8) + "..."), std::string::npos);
    EXPECT_EQ(logged.find(token), std::string::npos) << logged.substr(logged.rfind('\n', logged.find(token)) + 1, 300);
    connection->disconnect();
}

// Our own ZUDP client reaches the ZUDP listener: the server's hello, then
// the methods of a direct viewer.
TEST_F(TLAgentServerTest, ZUDPViewersAreServedLikeTCPOnes) {
    startAndListen();
    ASSERT_TRUE(waitUntil([&] { return m_server->udpPort() == m_port; }));
    std::vector<ZRef<ZSocketEndpoint>> listeners = m_server->udpListenerEndpoints();
    ASSERT_EQ(listeners.size(), 1u);
    ZRef<ZSocketZUDP> client = ZSocketZUDP::socketWithFamily(1);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->connect(ZSocketEndpoint::endpointWithAddressString(S("127.0.0.1").get(), m_port).get()).code(),
              kZErrInProgress);
    ASSERT_EQ(client->pollWriteWithTimeout(kSoonSeconds), kZOK);
    auto send = [&](const std::string& bytes) {
        uint64_t written = 0;
        return client->write(bytes.data(), bytes.size(), written, nullptr).ok() && written == bytes.size();
    };
    std::string received;
    auto receive = [&](size_t count) {
        while (received.size() < count) {
            if (client->pollReadWithTimeout(kSoonSeconds).failed())
                return false;
            char buffer[4096];
            uint64_t n = 0;
            if (client->read(buffer, sizeof buffer, n, nullptr).failed() || n == 0)
                return false;
            received.append(buffer, n);
        }
        return true;
    };
    const std::string hello("TLP001.004.000\0", 15);
    ASSERT_TRUE(send(std::string("\x00\x00\x0f\x00", 4) + hello));
    ASSERT_TRUE(receive(4));
    EXPECT_EQ(received.substr(0, 2), std::string("\x01\x00", 2));  // the server's hello
    const size_t helloLength = 4 + static_cast<uint8_t>(received[2]) + (static_cast<uint8_t>(received[3]) << 8);
    ASSERT_TRUE(receive(helloLength));
    received.erase(0, helloLength);
    ASSERT_TRUE(send("\x06\x16\x02\x65"));  // intent: remote control
    ASSERT_TRUE(receive(6));
    EXPECT_EQ(received.substr(0, 6), "\x0a\x18\x06\x06\x05\x09");  // methods 6, 5, 9
    client->close();
}

// Connections that never authenticate are served until the deadline, do
// not keep others out, and are dropped then.
TEST_F(TLAgentServerTest, SilentConnectionsAreDroppedAtTheDeadline) {
    // Each served connection has a reader thread: enough to matter, few
    // enough for a loaded test machine.
    constexpr size_t kSilent = 200;
    startAndListen();
    std::vector<int> silent;
    for (size_t i = 0; i < kSilent; ++i) {
        // As many addresses as one needs for them all to be held.
        const std::string source =
            "127.0.1." + std::to_string(1 + i / TLAgentServer::kMaxUnauthenticatedPerAddress);
        const int fd = connectFrom(source.c_str(), m_port);
        ASSERT_GE(fd, 0) << source;
        silent.push_back(fd);
    }
    ASSERT_TRUE(waitUntil([&] { return m_server->directServerCount() == kSilent; }));
    Viewer viewer;
    std::string answer = auth(viewer, kTLPAuthMethodAccessCode, "424242");
    EXPECT_EQ(resultOf(answer), "result 0");
    m_clock->advance(61);
    ASSERT_TRUE(waitUntil([&] { return m_server->directServerCount() == 1; }));
    for (int fd : silent)
        close(fd);
}

// Connections that have not authenticated are held at most 16 from one
// client address, so that one address cannot take every slot: those beyond
// are closed at once with the reason logged, and a viewer from another
// address is served at once.
TEST_F(TLAgentServerTest, OneAddressCannotTakeEverySlotWithIdleConnections) {
    TLAgentServer::Limits limits;
    limits.maxDirectServers = 24;  // fewer slots than idle connections, as 512 are for 600
    m_server->setLimits(limits);
    startAndListen();
    ZLogCapture log;
    Viewer viewer;
    ASSERT_EQ(viewer.ask("from 127.0.0.2"), "ok");  // ready, and coming from another address
    constexpr size_t kIdle = 40;
    std::vector<int> idle;
    for (size_t i = 0; i < kIdle; ++i) {
        const int fd = connectFrom("127.0.0.1", m_port);
        ASSERT_GE(fd, 0);
        idle.push_back(fd);
    }
    const size_t held = TLAgentServer::kMaxUnauthenticatedPerAddress;
    ASSERT_TRUE(waitUntil([&] {
        return static_cast<size_t>(std::count_if(idle.begin(), idle.end(), isClosedByPeer)) == kIdle - held &&
               m_server->directServerCount() == held;
    }));
    EXPECT_NE(log.text().find("Client address 127.0.0.1 already holds 16 connections that have not authenticated"),
              std::string::npos);
    // Served well before the idle connections' 60 s deadline frees a slot.
    EXPECT_EQ(resultOf(viewer.ask("auth " + std::to_string(m_port) + " 5 424242")), "result 0");
    for (int fd : idle)
        close(fd);
}

// A viewer that sends records earning error answers (pings before it has
// authenticated) and never reads them is dropped once its answers fill what
// the server holds for it; it holds up no other viewer meanwhile.
TEST_F(TLAgentServerTest, AViewerThatDoesNotReadItsAnswersIsDroppedAndHoldsNobodyUp) {
    startAndListen();
    ZLogCapture log;
    Viewer viewer;
    ASSERT_EQ(viewer.ask("from 127.0.0.2"), "ok");  // ready
    const int fd = connectFrom("127.0.0.1", m_port, /*isNarrow=*/true);
    ASSERT_GE(fd, 0);
    const std::string hello = std::string("\x00\x00\x0f\x00", 4) + std::string("TLP001.004.000", 14) + '\0';
    ASSERT_EQ(send(fd, hello.data(), hello.size(), MSG_NOSIGNAL), static_cast<ssize_t>(hello.size()));
    ASSERT_EQ(fcntl(fd, F_SETFL, O_NONBLOCK), 0);
    // Pings in varint framing, two bytes each, sent until the server takes
    // no more: it dropped the connection, or it stopped reading (stuck on
    // an answer) for longer than a working server pauses.
    std::string pings;
    for (int i = 0; i < 32768; ++i)
        pings += std::string("\x02\x7c", 2);
    bool isDropped = false;
    uint64_t sent = 0;
    while (!isDropped && sent < (uint64_t(1) << 30)) {
        const size_t skew = sent % 2;  // a partial send may have cut a ping
        const ssize_t n = send(fd, pings.data() + skew, pings.size() - skew, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<uint64_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (poll(&p, 1, static_cast<int>(kSoonSeconds * 1000)) == 0)
                break;  // stuck
            isDropped = (p.revents & (POLLERR | POLLHUP)) != 0;
        } else {
            isDropped = true;  // reset by the server
        }
    }
    EXPECT_TRUE(isDropped) << sent << " bytes of pings taken";
    EXPECT_NE(log.text().find("the viewer leaves more records unread than its output holds, dropping it"),
              std::string::npos);
    EXPECT_EQ(resultOf(viewer.ask("auth " + std::to_string(m_port) + " 5 424242")), "result 0");
    EXPECT_TRUE(waitUntil([&] { return m_server->directServerCount() == 1; }));
    close(fd);
}

// A token used while its first connection still runs moves the session:
// the old connection ends.
TEST_F(TLAgentServerTest, ATokenTakesTheSessionOverFromALiveConnection) {
    startAndListen();
    AgentListener agent;
    giveAgent(agent.url());
    Viewer first;
    std::string answer = routeViewer(first, agent);
    ZLogCapture log;
    Viewer second;
    EXPECT_EQ(resultOf(auth(second, kTLPAuthMethodSessionToken, tokenOf(answer))), "result 0");
    EXPECT_NE(log.text().find("Dropping old server"), std::string::npos);
    EXPECT_EQ(first.ask("status"), "eof");  // its connection ended
    ASSERT_TRUE(waitUntil([&] { return m_server->directServerCount() == 1; }));
    EXPECT_EQ(m_server->sessionInfoCount(), 1u);  // the new connection's record only
    EXPECT_EQ(second.ask("open 1"), "sessions 1");
    EXPECT_TRUE(agent.accepted(kSoonSeconds));
}

// Session actions: only "disconnect", only for a known token, and an agent
// only for the viewers of its own session.
TEST_F(TLAgentServerTest, SessionActionsActWithinTheRequestersSession) {
    startAndListen();
    AgentListener agent;
    giveAgent(agent.url());
    Viewer viewer;
    std::string answer = routeViewer(viewer, agent);
    ZRef<ZString> token = S(tokenOf(answer).c_str());
    struct Case {
        bool isUnknownToken;
        const char* action;
        const char* requester;
        bool isPrivileged;
        int32_t result;
    } cases[] = {
        {true, "disconnect", nullptr, true, kZErrNotFound},
        {false, "disconnect", "2", false, kZErrNoPermission},
        {false, "disconnect", nullptr, false, kZErrNoPermission},
        {false, "chat", nullptr, true, kZErrInvalidArguments},
        {false, "disconnect", "1", false, kZOK},
    };
    const std::string unknown(128, 'f');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        ZRef<ZString> requester = c.requester ? S(c.requester) : nullptr;
        ZRef<ZString> which = c.isUnknownToken ? S(unknown.c_str()) : token;
        EXPECT_EQ(m_server->performSessionAction(which.get(), S(c.action).get(), requester.get(), c.isPrivileged).code(),
                  c.result);
    }
    ASSERT_TRUE(waitUntil([&] { return m_server->directServerCount() == 0; }));
}

namespace {

// The local user at the agent: answers every ask request with the answer.
class LocalUser : public ZObject {
public:
    static constexpr char kClassName[] = "LocalUser";
    ZClassName className() const override { return kClassName; }
    std::atomic<int32_t> answer{0};
    std::atomic<bool> isHolding{false};  // answers only when told (late)
    std::atomic<int> asked{0};
    std::mutex lock;  // guards held
    ZRef<TLPServer> held;
    void ask(TLUserServer*, TLPServer* server, TLPServerAuthCredentials*) {
        if (isHolding) {
            std::lock_guard<std::mutex> guard(lock);
            held.reset(server);
        } else {
            server->handleUserAuthResponse(ZResult(answer.load()), /*needUserAgent=*/false);
        }
        ++asked;
    }
    void answerHeld() {
        ZRef<TLPServer> server;
        {
            std::lock_guard<std::mutex> guard(lock);
            server = std::move(held);
        }
        if (server)
            server->handleUserAuthResponse(ZResult(answer.load()), /*needUserAgent=*/false);
    }
};

}  // namespace

// A websocket viewer may ask the local user: the agent of the console
// session (our user server) asks, and its answer is the viewer's result.
// Such viewers share one party key.
TEST_F(TLAgentServerTest, WebSocketViewersAskTheLocalUserThroughTheAgent) {
    const int32_t wsPort = freePort();
    ASSERT_EQ(m_server->listenWebSocket(wsPort), kZOK);
    startAndListen();
    ZRef<TLUserServer> userServer = TLUserServer::create(TLUserServerEndpoint::create().get());
    ZRef<LocalUser> user{new LocalUser};
    userServer->addAskObserver(ZSelector::createWithMethod(user.get(), &LocalUser::ask));
    ASSERT_EQ(userServer->createLocalSocket(), kZOK);
    giveAgent(userServer->localEndpoint()->UTF8String());
    struct Case {
        int32_t answer;
        const char* result;
    } cases[] = {{0, "result 0"}, {-5, "result -5"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        user->answer = c.answer;
        Viewer viewer;
        const std::string answer = viewer.ask("wsauth " + std::to_string(wsPort) + " 3 -");
        EXPECT_EQ(answer.rfind(std::string("methods 6 2 3 9 ") + c.result, 0), 0u) << answer;
        // A record for the console session either way.
        EXPECT_TRUE(waitUntil([&] { return m_server->sessionInfoCount() >= 1; }));
        EXPECT_EQ(m_server->authQueueCount(), 0u);
        EXPECT_EQ(viewer.ask("drop"), "dropped");
        ASSERT_TRUE(waitUntil([&] { return m_server->directServerCount() == 0; }));
        m_clock->advance(61);
        ASSERT_TRUE(waitUntil([&] { return m_server->sessionInfoCount() == 0; }));
    }
    EXPECT_EQ(user->asked.load(), 2);

    // No answer in time: the viewer is told -3; the late answer is dropped.
    user->isHolding = true;
    user->answer = 0;
    {
        ZLogCapture log;
        Viewer viewer;
        const std::string answer = viewer.ask("wsauth " + std::to_string(wsPort) + " 3 -");
        EXPECT_EQ(answer, "methods 6 2 3 9 result -3 -");
        ASSERT_TRUE(waitUntil([&] { return user->asked.load() == 3; }));
        user->answerHeld();
        EXPECT_TRUE(waitUntil([&] { return log.text().find("ask auth response without a queued request, dropped") != std::string::npos; }));
        EXPECT_EQ(m_server->sessionInfoCount(), 0u);
    }
    userServer->stop();
}

namespace {

constexpr const char kPamRole[] = "connection-server-pam";

std::string runningUser() {
    struct passwd* entry = getpwuid(getuid());
    return entry ? entry->pw_name : "root";
}

}  // namespace

// In the child, under pam_wrapper: one answer line per system login.
TEST_F(TLAgentServerTest, SystemLoginInAChild) {
    if (ZTestRole() != kPamRole)
        GTEST_SKIP() << "runs as the child of SystemLoginGoesThroughPAM";
    // The running user's own session: alice has no local account and owns
    // no session.
    m_table->setSession(ZTestSessionEntry(2, runningUser(), getuid(), getgid()));
    (void)m_sessions->currentConsoleSession();
    // The Python viewer started below runs without pam_wrapper, which
    // would leave a folder of its own behind.
    unsetenv("LD_PRELOAD");
    startAndListen();
    std::string lines;
    {
        Viewer viewer;
        for (const std::string& attempt : std::vector<std::string>{"secret " + runningUser(), "secret alice", "wrong " + runningUser(),
                                    "- " + runningUser(), "secret bob"}) {
            std::string answer = viewer.ask("auth " + std::to_string(m_port) + " 6 " + attempt);
            lines += answer.substr(0, answer.rfind(' ')) + "\n";
            m_clock->advance(2);  // no delay between the attempts
        }
    }
    m_server->stop();
    ssize_t written = write(STDOUT_FILENO, lines.data(), lines.size());
    ZPamWrapperLock::removeOwnFolder();
    _exit(written == static_cast<ssize_t>(lines.size()) ? 0 : 1);
}

// System login against pam_matrix's password file (the running user's name
// and alice with "secret" for this service, bob for another one), never a
// real password; without a password file the check reports no logon server.
TEST(TLAgentServerPAMTest, SystemLoginGoesThroughPAM) {
    std::string wrapper = ZFirstFileMatching("/usr/lib/*/libpam_wrapper.so");
    std::string matrix = ZFirstFileMatching("/usr/lib/*/pam_wrapper/pam_matrix.so");
    if (wrapper.empty() || matrix.empty()) {
        if (std::getenv("CI"))
            FAIL() << "pam_wrapper is not installed";
        GTEST_SKIP() << "pam_wrapper is not installed";
    }
    struct Case {
        bool hasPasswordFile;
        std::vector<std::string> lines;
    } cases[] = {
        {true,
         {"methods 6 5 9 result 0",    // the user's own session to choose, and a token
          "methods 6 5 9 result -9",   // right, but alice owns no session
          "methods 6 5 9 result -1",   // wrong password
          "methods 6 5 9 result -1",   // a blank password never passes
          "methods 6 5 9 result -1"}},  // bob may not use this service
        {false,
         {"methods 6 5 9 result -13", "methods 6 5 9 result -13", "methods 6 5 9 result -13",
          "methods 6 5 9 result -1", "methods 6 5 9 result -13"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hasPasswordFile);
        ZTemporaryDirectory services;
        ZWriteFile(services / "passdb", runningUser() + ":secret:telvane\nalice:secret:telvane\nbob:secret:other-service\n");
        std::string option = " passdb=" + (c.hasPasswordFile ? services / "passdb" : services / "missing");
        ZWriteFile(services / ZSystemAuthPAM::kServiceName,
                   "auth required " + matrix + option + "\naccount required " + matrix + option + "\n");
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        std::vector<std::pair<std::string, std::string>> variables{
            {"LD_PRELOAD", wrapper},
            {"PAM_WRAPPER", "1"},
            {"PAM_WRAPPER_SERVICE_DIR", services.path()},
            {"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0"},
            {"UID_WRAPPER_DISABLE_DEEPBIND", "1"},
        };
        ZPamWrapperLock lock;
        ASSERT_TRUE(lock.isHeld());
        ZSelfChild child;
        ASSERT_TRUE(ZStartSelf("TLAgentServerTest.SystemLoginInAChild", kPamRole, variables, /*pipes=*/true, child));
        close(child.input);
        child.input = -1;
        std::string text;
        char chunk[1024];
        for (ssize_t n; (n = read(child.output, chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<size_t>(n));
        ZClosePipes(child);
        EXPECT_EQ(ZWaitForChild(child.pid, 120), 0);
        std::vector<std::string> lines;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);)
            if (line.rfind("methods ", 0) == 0)
                lines.push_back(line);
        EXPECT_EQ(lines, c.lines) << text;
    }
}

namespace {

// A cloud tunnel request: the broker settles on the tunnel the viewer asks
// for, and the viewer is offered what the gateway's user information allows.
TEST_F(TLAgentServerTest, CloudViewersAreOfferedWhatTheirUserInformationAllows) {
    const std::string login = ZSystemAuth::create() ? "6 " : "";
    struct Case {
        const char* label;
        int trusted;  // -1: no "trusted" flag
        bool isAccessCodeValid;
        bool allowsTrustedWithoutAuth;
        std::string command;
        std::string expected;
    } cases[] = {
        {"no user info", -1, false, false, "5 424242", "methods 5 9 result 0 "},
        {"untrusted", 0, false, false, "5 424242", "methods 5 2 3 9 result 0 "},
        {"untrusted with a valid code", 0, true, false, "5 424242", "methods 5 2 3 9 result 0 "},
        {"trusted, entry without auth", 1, false, true, "0 -", "methods " + login + "0 9 result 0 "},
        {"trusted, still authenticating", 1, false, false, "5 424242", "methods " + login + "5 2 3 9 result 0 "},
    };
    startAndListen();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        applySettings([&](ZMutableDictionary* d) {
            ASSERT_EQ(d->setBoolForKey(c.allowsTrustedWithoutAuth, S(kTLAgentSettingAllowTrustedWithoutAuth).get()),
                      kZOK);
        });
        hyper_test::HyperViewer hyper({"--gateway-listen", "--token", "tok-1", "--path", "tunnel"});
        const std::string listening = hyper.lineStartingWith("listening ");
        ASSERT_FALSE(listening.empty());
        ZRef<ZMutableDictionary> userInfo = ZMutableDictionary::dictionary();
        ASSERT_EQ(userInfo->setObjectForKey(S("viewer@example.com").get(), S("email").get()), kZOK);
        if (c.trusted >= 0) {
            ASSERT_EQ(userInfo->setBoolForKey(c.trusted == 1, S("trusted").get()), kZOK);
        }
        if (c.isAccessCodeValid) {
            ASSERT_EQ(userInfo->setBoolForKey(true, S("access_code_valid").get()), kZOK);
        }
        ZRef<ZMutableDictionary> params = ZMutableDictionary::dictionary();
        ASSERT_EQ(params->setObjectForKey(S("server-uid").get(), S("localMachineUID").get()), kZOK);
        ASSERT_EQ(params->setObjectForKey(S("viewer-uid").get(), S("peerURL").get()), kZOK);
        ASSERT_EQ(params->setObjectForKey(userInfo.get(), S("userInfo").get()), kZOK);
        ZRef<ZArray> tunnels = ZArray::arrayWithObject(
            ZDictionary::dictionaryWithObjectForKey(
                ZArray::arrayWithObject(S(("tcp://127.0.0.1:" + listening.substr(10)).c_str()).get()).get(),
                S("entries").get())
                .get());
        m_server->connectHyper(S("tok-1").get(), tunnels.get(), nullptr, params.get(), nullptr);
        const std::string bridge = hyper.lineStartingWith("bridge ");
        ASSERT_FALSE(bridge.empty()) << hyper.transcript;
        EXPECT_NE(std::string::npos, hyper.transcript.find("established tunnel")) << hyper.transcript;
        EXPECT_TRUE(waitUntil([&] { return m_server->pendingHyperCount() == 0; }));
        Viewer viewer;
        const std::string answer = viewer.ask("auth " + bridge.substr(7) + " " + c.command);
        EXPECT_EQ(c.expected, answer.substr(0, c.expected.size())) << answer;
    }
}

// A cloud connection that settles on nothing in time is dropped.
TEST_F(TLAgentServerTest, CloudConnectionsThatNeverSettleAreDropped) {
    TLAgentServer::Timings timings;
    timings.hyperFail = 0.3;
    m_server->setTimings(timings);
    startAndListen();
    // A tunnel entry that takes the connection and never answers.
    ZRef<ZServerSocket> silent = ZSocket::tcpSocketBoundToEndpoint(
        ZSocketEndpoint::endpointWithAddressString(S("127.0.0.1").get(), 0).get(), /*reuseAddress=*/false);
    ASSERT_TRUE(silent && silent->listen(4).ok());
    ZRef<ZArray> tunnels = ZArray::arrayWithObject(
        ZDictionary::dictionaryWithObjectForKey(
            ZArray::arrayWithObject(
                S(("tcp://127.0.0.1:" + std::to_string(silent->localEndpoint()->port())).c_str()).get())
                .get(),
            S("entries").get())
            .get());
    ZRef<ZDictionary> params = ZDictionary::dictionaryWithObjectForKey(S("server-uid").get(), S("localMachineUID").get());
    ZLogCapture log;
    m_server->connectHyper(S("tok-1").get(), tunnels.get(), nullptr, params.get(), nullptr);
    EXPECT_EQ(1u, m_server->pendingHyperCount());
    ASSERT_TRUE(waitUntil([&] {
        return log.text().find("hyper failed by timer") != std::string::npos && m_server->pendingHyperCount() == 0;
    })) << log.text();
    EXPECT_NE(std::string::npos, log.text().find("failed (-2)")) << log.text();
    // No tunnel entry that can start: dropped at once.
    ZRef<ZArray> unusable = ZArray::arrayWithObject(
        ZDictionary::dictionaryWithObjectForKey(ZArray::arrayWithObject(S("udp://127.0.0.1:9").get()).get(),
                                                S("entries").get())
            .get());
    m_server->connectHyper(S("tok-2").get(), unusable.get(), nullptr, params.get(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return log.text().find("cloud connection could not start") != std::string::npos; }))
        << log.text();
    EXPECT_EQ(0u, m_server->pendingHyperCount());
    silent->close();
}

}  // namespace
