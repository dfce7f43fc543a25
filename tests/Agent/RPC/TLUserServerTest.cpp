#include "Agent/RPC/TLUserServer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>

#include "Agent/RPC/TLUserServerEndpoint.h"
#include "Agent/Settings/TLAgentSettings.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Notifications/ZNotificationCenter.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Engine/TLP/Server/TLPProxyTestSupport.h"
#include "Engine/TLP/Server/TLPServerAuthCredentials.h"
#include "Support/ZForkedChild.h"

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
        send(recordPacket(62, ""));
        return reader->readUntil([&](auto&) { return hasRecord(*reader, 61, pongsBefore); });
    }
};

class Watcher : public ZObject {
public:
    static constexpr char kClassName[] = "Watcher";
    ZClassName className() const override { return kClassName; }
    std::atomic<int> changes{0};
    std::atomic<int> asks{0};
    std::atomic<bool> wasMethodTwo{false};
    void changed(TLUserServer*) { ++changes; }
    // The consent prompt: allows at once.
    void ask(TLUserServer* userServer, TLPServer* server, TLPServerAuthCredentials* credentials) {
        ZRef<TLPServerParams> params = userServer->parametersOfServer(server);
        wasMethodTwo = params && params->askMethodTwo;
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
        EXPECT_EQ(params->authMethods, std::vector<int32_t>{0});
    }
}

TEST(TLUserServerTest, AskAndLoginRequestsFromTheService) {
    struct Case {
        int32_t method;
        int asks;
        const char* answer;  // the packet-6 payload, or null for none
    } cases[] = {
        {2, 1, "\x00"},   // the consent prompt allows
        {3, 1, "\x00"},
        {6, 0, "\x01"},   // a login request carries no password: refused (-1)
        {5, 0, nullptr},  // not a request the agent answers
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
        if (c.answer) {
            ASSERT_TRUE(client.reader->readUntil([&](auto&) { return client.reader->control(TLPC_AuthResult); }));
            EXPECT_EQ(client.reader->control(TLPC_AuthResult)->payload, std::string(c.answer, 1));
        } else {
            EXPECT_FALSE(client.reader->control(TLPC_AuthResult));
        }
        EXPECT_EQ(r.watcher->asks.load(), c.asks);
        EXPECT_EQ(r.watcher->wasMethodTwo.load(), c.method == 2);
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
// grow, and serving resumes once descriptors are back. Run in a child whose
// descriptor limit can be lowered.
TEST(TLUserServerTest, AFailedAcceptIsTriedAgainWithGrowingPauses) {
    const int result = ZRunInChild([]() -> int {
        LogCapture log;
        ZRef<ZNotificationCenter> center = ZNotificationCenter::defaultCenter();
        const size_t observers = center->observerCount();
        Running r;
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
    });
    EXPECT_EQ(result, 0);
}
