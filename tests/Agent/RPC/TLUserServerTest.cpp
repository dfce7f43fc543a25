#include "Agent/RPC/TLUserServer.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>

#include <atomic>

#include "Agent/RPC/TLUserServerEndpoint.h"
#include "Shared/Settings/TLAgentSettings.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Notifications/ZNotificationCenter.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Streams/MMultichannel.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Engine/TLP/Protocol/TLPAuthMethod.h"
#include "Engine/TLP/Protocol/TLPChannelZeroCode.h"
#include "Engine/TLP/Server/TLPProxyTestSupport.h"
#include "Engine/TLP/Server/TLPChannelParams.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Engine/TLP/Server/TLPServerModule.h"
#include "Engine/TLP/TLPTransportDest.h"
#include "Support/ZForkedChild.h"
#include "Support/ZSelfExec.h"

using namespace TLPProxyTest;

namespace {

// A loopback client of the user server, as the service's proxy is.
struct Client {
    ZRef<ZServerSocket> socket = ZSocket::tcpSocketForFamily(1);
    ZRef<ZSocketInputStream> in;
    ZRef<ZSocketOutputStream> out;
    std::unique_ptr<PacketReader> reader;

    explicit Client(int32_t port) {
        ZRef<ZSocketEndpoint> at =
            ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(), port);
        EXPECT_TRUE(socket && socket->connectWithTimeout(at.get(), kSoonSeconds).ok());
        in = ZSocketInputStream::streamWithSocket(socket.get());
        out = ZSocketOutputStream::streamWithSocket(socket.get());
        reader = std::make_unique<PacketReader>(in.get());
    }
    ~Client() { socket->close(); }
    void send(const std::string& bytes) { EXPECT_EQ(out->write(bytes.data(), bytes.size()), kZOK); }
    // A ping on channel 0 is answered by the connection's own server.
    bool isServed(size_t pongsBefore) {
        send(recordPacket(kTLPChannelZeroPing, ""));
        return reader->readUntil([&](auto&) { return hasRecord(*reader, kTLPChannelZeroPong, pongsBefore); });
    }
};

// The number of threads this process has now (its entries in /proc); 0
// when /proc cannot be read.
size_t threadCount() {
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return 0;
    size_t count = 0;
    while (const dirent* entry = readdir(tasks))
        count += entry->d_name[0] != '.';
    closedir(tasks);
    return count;
}

class Watcher : public ZObject {
public:
    static constexpr char kClassName[] = "Watcher";
    ZClassName className() const override { return kClassName; }
    std::atomic<int> changes{0};
    std::atomic<int> asks{0};
    std::atomic<bool> wasMethodTwo{false};
    std::atomic<bool> wasObserveOnly{false};
    void changed(TLUserServer*) { ++changes; }
    // The consent prompt: allows at once.
    void ask(TLUserServer* userServer, TLPServer* server, TLPServerAuthCredentials* credentials) {
        ZRef<TLPServerParams> params = userServer->parametersOfServer(server);
        wasMethodTwo = params && params->askMethodTwo;
        wasObserveOnly = params && params->observeOnly;
        ++asks;
        server->handleUserAuthResponse(kZOK, /*needUserAgent=*/false);
        (void)credentials;
    }
};

struct Running {
    ZRef<TLUserServer> userServer = TLUserServer::create(TLUserServerEndpoint::create().get());
    ZRef<Watcher> watcher{new Watcher};
    int32_t port = 0;

    explicit Running(const std::function<void(TLUserServer&)>& configure = nullptr) {
        userServer->changeObservers.add(ZSelector::createWithMethod(watcher.get(), &Watcher::changed));
        userServer->addAskObserver(ZSelector::createWithMethod(watcher.get(), &Watcher::ask));
        if (configure)
            configure(*userServer);
        EXPECT_EQ(userServer->createLocalSocket(), kZOK);
        ZRef<ZString> endpoint = userServer->localEndpoint();
        EXPECT_TRUE(endpoint);
        const std::string text = endpoint ? endpoint->UTF8String() : "";
        const std::string prefix = "ip://127.0.0.1:";
        EXPECT_EQ(text.substr(0, prefix.size()), prefix);
        port = std::atoi(text.c_str() + std::min(text.size(), prefix.size()));
    }
    ~Running() {
        userServer->stop();
        userServer->removeObserversForTarget(watcher.get());
    }
};

}  // namespace

TEST(TLUserServerTest, TheEndpointNamesTheRealPortAndConnectionsServeApart) {
    ZRef<TLUserServer> idle = TLUserServer::create(TLUserServerEndpoint::create().get());
    EXPECT_FALSE(idle->localEndpoint());
    idle = nullptr;

    Running r;
    ASSERT_GT(r.port, 0);
    auto first = std::make_unique<Client>(r.port);
    Client second(r.port);
    ASSERT_TRUE(first->isServed(0));
    ASSERT_TRUE(second.isServed(0));
    EXPECT_EQ(r.userServer->servers().size(), 2u);
    EXPECT_TRUE(waitUntil([&] { return r.watcher->changes.load() == 2; }));
    // One connection ends; the other keeps being served.
    first.reset();
    EXPECT_TRUE(waitUntil([&] { return r.userServer->servers().size() == 1; }));
    EXPECT_TRUE(waitUntil([&] { return r.watcher->changes.load() == 3; }));
    EXPECT_TRUE(second.isServed(1));
}

TEST(TLUserServerTest, AgentSettingsReachEveryServer) {
    struct Case {
        const char* name;
        bool hasSettings;
        bool isOn;
    } cases[] = {{"no settings", false, false}, {"off", true, false}, {"on", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Running r([&](TLUserServer& server) {
            if (!c.hasSettings)
                return;
            ZRef<TLAgentSettings> settings = TLAgentSettings::create();
            EXPECT_EQ(settings->settings()->setObjectForKey(ZNumber::numberWithBool(c.isOn).get(),
                                                            ZString::constant("disable_hw_h264").get()),
                      kZOK);
            server.setSettings(settings.get());
        });
        Client client(r.port);
        ASSERT_TRUE(client.isServed(0));
        std::vector<ZRef<TLPServer>> servers = r.userServer->servers();
        ASSERT_EQ(servers.size(), 1u);
        ZRef<TLPServerParams> params = r.userServer->parametersOfServer(servers[0].get());
        ASSERT_TRUE(params);
        EXPECT_EQ(params->disableHWH264, c.isOn);
        EXPECT_FALSE(params->disableDD);
        EXPECT_EQ(params->authMethods, std::vector<int32_t>{kTLPAuthMethodNone});
    }
}

TEST(TLUserServerTest, AskAndLoginRequestsFromTheService) {
    struct Case {
        int32_t method;
        int asks;
        const char* answer;  // the packet-6 payload: the code, zigzag-encoded
    } cases[] = {
        {kTLPAuthMethodAskToObserve, 1, "\x00"},  // the consent prompt allows
        {kTLPAuthMethodAskToShare, 1, "\x00"},
        {kTLPAuthMethodSystemLogin, 0, "\x01"},  // a login request carries no password: refused (-1)
        {kTLPAuthMethodAccessCode, 0, "\x09"},   // nothing else is asked of the user: refused (-5, zigzag 9) at once
        {kTLPAuthMethodPassword, 0, "\x09"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        Running r;
        Client client(r.port);
        TLPControlPayload request;
        request.value = c.method;
        request.dictionary = ZDictionary::dictionaryWithObjectForKey(ZString::constant("Ann").get(),
                                                                     ZString::constant("viewerName").get());
        client.send(control(TLPC_AuthRequest, request));
        // A ping after the request: its pong shows the request was handled.
        ASSERT_TRUE(client.isServed(0));
        ASSERT_TRUE(client.reader->readUntil([&](auto&) { return client.reader->control(TLPC_AuthResult); }));
        EXPECT_EQ(client.reader->control(TLPC_AuthResult)->payload, std::string(c.answer, 1));
        EXPECT_EQ(r.watcher->asks.load(), c.asks);
        EXPECT_EQ(r.watcher->wasMethodTwo.load(), c.method == kTLPAuthMethodAskToObserve);
        EXPECT_EQ(r.watcher->wasObserveOnly.load(), c.method == kTLPAuthMethodAskToObserve);
    }
}

TEST(TLUserServerTest, OnlyTrustedUsersAreServed) {
    {
        SCOPED_TRACE("no trusted user");
        Running r([](TLUserServer& server) { server.setTrustedUserIds({}); });
        Client refused(r.port);
        EXPECT_TRUE(refused.reader->readUntilClosed());
        EXPECT_TRUE(r.userServer->servers().empty());
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "a client of another user needs root to make";
    }
    SCOPED_TRACE("a client forked as nobody");
    Running r;
    const int port = r.port;
    const int result = ZRunInChild([port]() -> int {
        if (!ZDropPrivileges())
            return 10;
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return 11;
        // A ping, which a served connection answers; a refused one ends.
        const unsigned char ping[] = {0, 0, 8, 62, 0, 0, 0};
        if (write(fd, ping, sizeof ping) != static_cast<ssize_t>(sizeof ping))
            return 0;  // already closed
        timeval limit{static_cast<time_t>(kSoonSeconds), 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[64];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        return n <= 0 && !(n < 0 && errno == EAGAIN) ? 0 : 12;
    });
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(r.userServer->servers().empty());
    // Our own user is still served.
    Client own(r.port);
    EXPECT_TRUE(own.isServed(0));
}

// A failing accept (no descriptor left) is tried again after pauses that
// grow, and serving resumes once descriptors are back. Run in a process of
// its own, whose descriptor limit can be lowered and whose threads are only
// the ones it makes.
TEST(TLUserServerTest, AFailedAcceptIsTriedAgainWithGrowingPauses) {
    const int result = ZRunInFreshProcess([]() -> int {
        LogCapture log;
        ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter();
        const size_t observers = center->observerCount();
        Running r;
        const size_t threads = threadCount();
        // Two connections served and gone, their servers destroyed, while
        // descriptors are plenty: the sanitizers have then seen every type
        // (their checks need descriptors of their own the first time).
        for (int round = 0; round < 2; ++round) {
            {
                Client warmUp(r.port);
                if (!warmUp.isServed(0))
                    return 9;
            }
            if (!waitUntil([&] { return r.userServer->servers().empty() && center->observerCount() == observers; }))
                return 10;
        }
        // The served connections' own threads end a little after their
        // servers go, destroying their objects as they end. Nothing but the
        // accept may run while descriptors are short: the sanitizer checks
        // the type of an object its type cache does not hold with a pipe of
        // its own, and without a descriptor for it reports the object as one
        // of the wrong type.
        if (!waitUntil([&] { return threadCount() == threads; }))
            return 19;
        rlimit original{};
        if (getrlimit(RLIMIT_NOFILE, &original) != 0)
            return 11;
        const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int lowest = client >= 0 ? dup(client) : -1;
        if (lowest < 0)
            return 12;
        close(lowest);
        rlimit lowered = original;
        lowered.rlim_cur = static_cast<rlim_t>(lowest);
        if (setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            return 13;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(r.port));
        if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return 14;
        const bool hasBackedOff = waitUntil([&] { return log.count("accepting again in 0.200 s") > 0; }, 5.0);
        if (setrlimit(RLIMIT_NOFILE, &original) != 0)
            return 15;
        if (!hasBackedOff)
            return 16;
        // The waiting connection is taken at the next try and served.
        const unsigned char ping[] = {0, 0, 8, 62, 0, 0, 0};
        if (write(client, ping, sizeof ping) != static_cast<ssize_t>(sizeof ping))
            return 17;
        timeval limit{static_cast<time_t>(kSoonSeconds), 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[64];
        const ssize_t n = read(client, buffer, sizeof buffer);
        close(client);
        return n > 0 ? 0 : 18;
    }, 120);
    EXPECT_EQ(result, 0);
}

// MARK: A viewer reaches a user session through the service and the agent

namespace {

constexpr char kAgentRole[] = "user-server-agent";

// The agent's channel module of these tests: echoes every message on a
// "VIDEO" channel, whose output it marks urgent (priority 9) so that the
// mirrored priority shows at the service.
class SessionEchoModule : public TLPServerModule {
public:
    static constexpr char kClassName[] = "SessionEchoModule";
    ZClassName className() const override { return kClassName; }
    static ZRef<ZObject> create() { return ZRef<ZObject>(new SessionEchoModule); }
    bool acceptsChannel(int64_t, const uint8_t* name, uint64_t length) override {
        return std::string(reinterpret_cast<const char*>(name), length) == "VIDEO";
    }
    bool requiresAuthentication() override { return true; }
    void start(TLPChannelParams* params) override {
        ZRef<MMultichannelDest> destination = params->transportDestination()->multichannelDest();
        ZRef<ZOutputStream> output =
            destination ? destination->outputStreamForChannel(static_cast<uint32_t>(params->channel())) : nullptr;
        if (MStreamPriority* priority = ZConformsTo<MStreamPriority>(output.get()))
            priority->setPriority(9);
        Lock lock(this->lock());
        setOutputLocked(output.get());
    }
    void stop() override {}
    ZResult handleMessage(Lock& lock, const uint8_t* bytes, uint64_t length) override {
        sendMessage(lock, bytes, length);
        return kZOK;
    }
};

Z_REGISTER_IMPLEMENTATION(SessionEchoModule, TLPServerModule, &SessionEchoModule::create, 0);

// The agent process: a user server until its standard input closes.
[[noreturn]] void actAsAgent() {
    alarm(120);
    ZRef<TLUserServer> userServer = TLUserServer::create(TLUserServerEndpoint::create().get());
    if (userServer->createLocalSocket().failed())
        _exit(3);
    const std::string line = std::string("endpoint ") + userServer->localEndpoint()->UTF8String() + "\n";
    if (write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        _exit(4);
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    userServer->stop();
    _exit(0);
}

// A loopback tap between the service and the agent: copies both ways and
// keeps what the service sent. close() ends both sides.
class Tap {
public:
    explicit Tap(int32_t agentPort) : m_agentPort(agentPort) {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(0);
        socklen_t length = sizeof address;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(m_listener, 1) == 0 &&
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~Tap() {
        close();
        m_thread.join();
        ::close(m_listener);
    }
    int32_t port() const { return m_port; }
    void close() { m_isClosing = true; }
    std::string toAgent() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_toAgent;
    }

private:
    static sockaddr_in loopback(int32_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        return address;
    }
    void run() {
        pollfd waiting{m_listener, POLLIN, 0};
        // The service connects at once once a channel is opened; the wait
        // ends with close().
        while (!m_isClosing && poll(&waiting, 1, 50) == 0) {
        }
        if (m_isClosing)
            return;
        const int service = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        const int agent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = loopback(m_agentPort);
        if (service < 0 || agent < 0 || connect(agent, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(service);
            ::close(agent);
            return;
        }
        pollfd both[2] = {{service, POLLIN, 0}, {agent, POLLIN, 0}};
        char buffer[65536];
        bool isOpen = true;
        while (isOpen && !m_isClosing) {
            if (poll(both, 2, 50) <= 0)
                continue;
            for (int side = 0; side < 2 && isOpen; ++side) {
                if (!(both[side].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = read(both[side].fd, buffer, sizeof buffer);
                if (n <= 0) {
                    isOpen = false;
                    break;
                }
                if (side == 0) {
                    std::lock_guard<std::mutex> guard(m_lock);
                    m_toAgent.append(buffer, static_cast<size_t>(n));
                }
                for (ssize_t at = 0; at < n && isOpen;) {
                    const ssize_t written = write(both[1 - side].fd, buffer + at, static_cast<size_t>(n - at));
                    isOpen = written > 0;
                    at += std::max<ssize_t>(written, 0);
                }
            }
        }
        ::close(service);
        ::close(agent);
    }

    int m_listener = -1;
    int32_t m_agentPort;
    int32_t m_port = 0;
    std::atomic<bool> m_isClosing{false};
    std::mutex m_lock;  // guards m_toAgent
    std::string m_toAgent;
    std::thread m_thread;
};

// The service's connection server for one viewer: accepts the access code
// "123456" with a session list, and on the user-agent request gives the
// agent's endpoint (when it has one) and completes.
class ServiceOwner : public ZObject {
public:
    static constexpr char kClassName[] = "ServiceOwner";
    ZClassName className() const override { return kClassName; }
    ZRef<ZSocketEndpoint> agentEndpoint;
    std::atomic<int> agentRequests{0};
    void intent(TLPServer* server) { server->sendAuthMethods(kZOK, nullptr); }
    void authRequest(TLPServer* server, TLPServerAuthCredentials* credentials) {
        ZRef<ZArray> sessions = ZArray::arrayWithObjects(
            {session("__console__", true).get(), session("7", true).get(), session("__newSession__", false).get()});
        server->handleUserAuthResponse(credentials->password == "123456" ? ZResult(kZOK) : ZResult(kZErrFail),
                                       sessions.get(), /*needUserAgent=*/true);
    }
    void userAgent(TLPServer* server, TLPServerAuthCredentials*) {
        ++agentRequests;
        server->setSessionInfo(ZString::constant("session of the test").get(), nullptr, /*lockAvailable=*/false);
        if (agentEndpoint) {
            EXPECT_EQ(server->setProxyEndpoint(agentEndpoint.get()), kZOK);
        }
        server->completeAskAuth(kZOK);
    }

private:
    static ZRef<ZDictionary> session(const char* id, bool isConsole) {
        ZRef<ZMutableDictionary> d = ZMutableDictionary::dictionary();
        EXPECT_EQ(d->setObjectForKey(ZString::stringWithUTF8String(id).get(), ZString::constant("sessionID").get()),
                  kZOK);
        EXPECT_EQ(d->setBoolForKey(isConsole, ZString::constant("isConsole").get()), kZOK);
        return d;
    }
};

std::string readLine(int descriptor) {
    std::string line;
    char byte;
    while (read(descriptor, &byte, 1) == 1 && byte != '\n')
        line += byte;
    return line;
}

}  // namespace

TEST(TLUserServerTest, ViewerReachesTheSessionThroughTheServiceAndTheAgent) {
    if (ZTestRole() == kAgentRole)
        actAsAgent();
    ZSelfChild child;
    ASSERT_TRUE(ZStartSelf("TLUserServerTest.ViewerReachesTheSessionThroughTheServiceAndTheAgent", kAgentRole, {},
                           /*pipes=*/true, child));
    // The test framework's own lines come first; the endpoint line is ours.
    std::string line;
    for (int i = 0; i < 100 && line.rfind("endpoint ", 0) != 0; ++i)
        line = readLine(child.output);
    const std::string prefix = "endpoint ip://127.0.0.1:";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const int32_t agentPort = std::atoi(line.c_str() + prefix.size());
    ASSERT_GT(agentPort, 0);

    struct Case {
        const char* session;
        bool hasEndpoint;
        std::string ending;
    } cases[] = {
        {"7", true, "status 5 0\nechoes intact\nerror -10118 Session change\nclosed\n"},
        {"__newSession__", true, "status 5 0\nechoes intact\nerror -10128 Session finished\nclosed\n"},
        {"7", false, "status 5 -10136\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.session) + (c.hasEndpoint ? "" : ", no endpoint"));
        LoopThread loop;
        Tap tap(agentPort);
        ZRef<ServiceOwner> owner(new ServiceOwner);
        if (c.hasEndpoint)
            owner->agentEndpoint =
                ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(), tap.port());
        ZRef<ZSocketEndpoint> any =
            ZSocketEndpoint::endpointWithAddressString(ZString::constant("127.0.0.1").get(), 0);
        ZRef<ZServerSocket> listener = ZSocket::tcpSocketBoundToEndpoint(any.get(), /*reuseAddress=*/false);
        ASSERT_TRUE(listener && listener->listen(1).ok());
        const std::string command = "/usr/bin/python3 " + sourceDir() +
                                    "/tests/Engine/TLP/Server/tlp_session_viewer.py " +
                                    std::to_string(listener->localEndpoint()->port()) + " 123456 " + c.session + " 2>&1";
        FILE* viewer = popen(command.c_str(), "r");
        ASSERT_TRUE(viewer);
        ZRef<ZServerSocket> accepted;
        ZRef<TLPServer> server;
        if (listener->acceptWithTimeout(accepted, kSoonSeconds).ok()) {
            ZRef<TLPServerParams> params = TLPServerParams::create();
            params->requireAuth = true;
            params->authMethods = {kTLPAuthMethodAccessCode};
            ZRef<ZSocketInputStream> in = ZSocketInputStream::streamWithSocket(accepted.get());
            ZRef<ZSocketOutputStream> out = ZSocketOutputStream::streamWithSocket(accepted.get());
            EXPECT_EQ(TLPServer::create(loop.loop.get(), in.get(), out.get(), params.get(), TLPServer::kService,
                                        nullptr, server),
                      kZOK);
            server->addIntentObserver(ZSelector::createWithMethod(owner.get(), &ServiceOwner::intent));
            server->addAuthRequestObserver(ZSelector::createWithMethod(owner.get(), &ServiceOwner::authRequest));
            server->addUserAgentObserver(ZSelector::createWithMethod(owner.get(), &ServiceOwner::userAgent));
            EXPECT_EQ(server->launch(), kZOK);
        }
        std::string output;
        char buffer[512];
        while (fgets(buffer, sizeof buffer, viewer)) {
            output += buffer;
            if (std::string(buffer).rfind("echoes", 0) == 0 && server) {
                // The agent's module marked its channel urgent: so is the
                // service's stream of it to the viewer.
                EXPECT_TRUE(waitUntil([&] {
                    ZRef<MMultichannelDest> destination = server->transportDestination()->multichannelDest();
                    ZRef<ZOutputStream> stream = destination ? destination->outputStreamForChannel(5) : nullptr;
                    MStreamPriority* priority = ZConformsTo<MStreamPriority>(stream.get());
                    return priority && priority->priority() == 9;
                }));
                // The close went on to the agent, as a channel-zero record.
                EXPECT_TRUE(waitUntil([&] {
                    const std::string sent = tap.toAgent();
                    return hex(reinterpret_cast<const uint8_t*>(sent.data()), sent.size()).find("00000a340001000a") !=
                           std::string::npos;
                }));
                // The agent's link goes away.
                tap.close();
            }
        }
        const int status = pclose(viewer);
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output, "hello TLP001.004.000\nmethods 5\nresult 0 token 64\nencryption 0\n"
                          "server platform 50 52 42 44 53 62\nsessions __console__ 7 __newSession__\nselected 0\n" +
                              c.ending);
        EXPECT_EQ(owner->agentRequests.load(), 1);
        if (c.hasEndpoint) {
            // The open went to the agent as one channel-zero record.
            const std::string sent = tap.toAgent();
            EXPECT_NE(hex(reinterpret_cast<const uint8_t*>(sent.data()), sent.size()).find("000016320007000a0a564944454f"),
                      std::string::npos);
        }
        if (server) {
            server->stop();
            server->removeObserversForTarget(owner.get());
            server->transportSource()->waitUntilReaderEnds();
        }
        if (accepted)
            accepted->close();
        listener->close();
    }
    ZClosePipes(child);
    EXPECT_EQ(ZWaitForChild(child.pid, kSoonSeconds), 0);
}
