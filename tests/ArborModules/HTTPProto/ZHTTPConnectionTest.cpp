#include "ArborModules/HTTPProto/ZHTTPConnection.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Errors/ZError.h"
#include "ArborFoundation/Sockets/ZLoopbackSockets.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/ZHTTPRequest.h"
#include "ArborModules/HTTPProto/ZHTTPResponse.h"
#include "ArborModules/HTTPProto/ZHTTPTestServers.h"
#include "ArborModules/HTTPProto/ZHTTPTestSupport.h"
#include "ArborModules/Sockets/ZProxyClient.h"
#include "ArborModules/Sockets/ZProxyInfo.h"
#include "ArborModules/Sockets/ZProxySettings.h"
#include "ArborModules/Sockets/ZProxySettingsCustom.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZProxyServers.h"

using namespace http_test;

namespace {

// What one connection reported: the status, the body, and its end.
class Outcome : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<Outcome> create() { return ZRef<Outcome>(new Outcome); }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<Outcome, ZObject>(this, name); }
    void attach(ZHTTPConnection* c) {
        c->responseObservers.add(ZSelector::createWithMethod(this, &Outcome::onResponse));
        c->dataObservers.add(ZSelector::createWithMethod(this, &Outcome::onData));
        c->finishObservers.add(ZSelector::createWithMethod(this, &Outcome::onFinish));
        c->errorObservers.add(ZSelector::createWithMethod(this, &Outcome::onError));
    }
    void onResponse(ZHTTPConnection*, ZHTTPResponse* r) { status = r->statusCode(); }
    void onData(ZHTTPConnection*, ZData* d) { body += bytesOf(d); }
    void onFinish(ZHTTPConnection*) { hasEnded = true; }
    void onError(ZHTTPConnection*, ZError* e) {
        error = e->code().code();
        hasEnded = true;
    }

    int32_t status = 0;
    std::string body;
    int32_t error = 0;
    bool hasEnded = false;

private:
    Outcome() = default;
    ~Outcome() override = default;
};
Z_DEFINE_CLASS_NAME(Outcome);

// Runs one request the way the program does: a connection with the default
// flags (keep-alive, proxy settings and peer check on) on the main run loop
// until it ends, or the synchronous form.
ZRef<Outcome> perform(const std::string& url, const char* method, const std::string& body,
                      bool isSynchronous = false) {
    ZRef<ZMutableHTTPRequest> request = ZHTTPRequest::requestWithURL(ZURL::URLWithString(Z(url).get()).get());
    request->setMethod(Z(method).get());
    if (!body.empty())
        request->setBodyData(dataOf(body).get());
    ZRef<Outcome> outcome = Outcome::create();
    if (isSynchronous) {
        ZRef<ZHTTPResponse> response;
        ZRef<ZError> error;
        outcome->body = bytesOf(ZHTTPConnection::sendSynchronousRequest(request.get(), response, error).get());
        outcome->status = response ? response->statusCode() : 0;
        outcome->error = error ? error->code().code() : 0;
        return outcome;
    }
    ZRef<ZHTTPConnection> connection = ZHTTPConnection::connectionWithRequest(request.get(), 0);
    EXPECT_TRUE(connection);
    if (!connection)
        return outcome;
    outcome->attach(connection.get());
    connection->start();
    EXPECT_TRUE(runUntil(ZRunLoop::mainRunLoop().get(), [&] { return outcome->hasEnded; }, std::chrono::seconds(30)));
    return outcome;
}

ZRef<ZProxyInfo> proxy(const char* scheme, int port, const char* user = nullptr, const char* password = nullptr) {
    return ZProxyInfo::proxyWithScheme(Z(scheme).get(), Z("127.0.0.1").get(), port, user ? Z(user).get() : nullptr,
                                       password ? Z(password).get() : nullptr);
}

// Publishes a custom list of the proxies as the process's settings.
void useProxies(const std::vector<ZRef<ZProxyInfo>>& proxies) {
    ZRef<ZProxySettingsCustom> settings = ZProxySettingsCustom::settings();
    for (const ZRef<ZProxyInfo>& p : proxies)
        settings->addProxy(p.get());
    ZProxySettings::setCurrentSettings(settings.get());
}

// A TCP relay on 127.0.0.1 in front of a proxy that holds the first
// connection it takes until the test releases it: the proxy's handshake,
// and with it the opening of a connection through the proxy, waits for the
// test. Then it relays both ways until either side closes or it goes.
class HeldRelay {
public:
    explicit HeldRelay(int targetPort) : m_targetPort(targetPort) {
        m_listener = ZLoopback::listenTCP(&port);
        if (m_listener < 0 || ::pipe2(m_stop, O_CLOEXEC) != 0)
            return;
        m_thread = std::thread([this] { run(); });
    }
    ~HeldRelay() {
        if (m_stop[1] >= 0)
            (void)!::write(m_stop[1], "x", 1);
        release();
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : {m_listener, m_stop[0], m_stop[1]})
            if (fd >= 0)
                ::close(fd);
    }
    HeldRelay(const HeldRelay&) = delete;
    HeldRelay& operator=(const HeldRelay&) = delete;

    bool isValid() const { return m_thread.joinable(); }
    // True once a client has connected, within a bounded wait.
    bool waitForClient() {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_hasClient; });
    }
    // Lets the held connection go on to the proxy.
    void release() {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_isReleased = true;
        }
        m_changed.notify_all();
    }

    int port = 0;

private:
    void run() {
        pollfd waiting[2] = {{m_listener, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
        if (::poll(waiting, 2, 20000) <= 0 || !(waiting[0].revents & POLLIN))
            return;
        const int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            return;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_hasClient = true;
            m_changed.notify_all();
            m_changed.wait_for(lock, std::chrono::seconds(20), [this] { return m_isReleased; });
        }
        const int upstream = ZLoopback::connectTCP(m_targetPort);
        for (bool isOpen = upstream >= 0; isOpen;) {
            pollfd ends[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {m_stop[0], POLLIN, 0}};
            if (::poll(ends, 3, -1) <= 0 || ends[2].revents)
                break;
            for (int i = 0; i < 2 && isOpen; ++i) {
                if (!ends[i].revents)
                    continue;
                char buffer[16384];
                const ssize_t n = ::read(ends[i].fd, buffer, sizeof buffer);
                isOpen = n > 0 && ZLoopback::sendAll(ends[1 - i].fd, buffer, static_cast<size_t>(n));
            }
        }
        if (upstream >= 0)
            ::close(upstream);
        ::close(client);
    }

    const int m_targetPort;
    int m_listener = -1;
    int m_stop[2] = {-1, -1};  // written to when the relay goes
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_hasClient = false;   // guarded by m_lock
    bool m_isReleased = false;  // guarded by m_lock
};

// Each proxy connects onward from a loopback address of its own, which
// nginx logs as the peer of the requests it carried.
constexpr const char* kTinyProxyAddress = "127.0.0.2";
constexpr const char* kDanteAddress = "127.0.0.3";
constexpr const char* kDanteLoginAddress = "127.0.0.4";
constexpr const char* kMicroSocksAddress = "127.0.0.5";

class ZHTTPConnectionProxyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_server = new NginxServer;
        s_tinyproxy = new ZProxyTest::TinyProxy(s_server->httpsPort, kTinyProxyAddress);
        s_dante = new ZProxyTest::Dante(/*isLoginRequired=*/false, kDanteAddress);
        s_danteLogin = new ZProxyTest::Dante(/*isLoginRequired=*/true, kDanteLoginAddress);
        s_microsocks = new ZProxyTest::MicroSocks("user", "secret", kMicroSocksAddress);
    }
    static void TearDownTestSuite() {
        delete s_microsocks;
        delete s_danteLogin;
        delete s_dante;
        delete s_tinyproxy;
        delete s_server;
    }
    void SetUp() override {
        ASSERT_TRUE(s_server->isRunning);
        ASSERT_TRUE(s_tinyproxy->isListening());
        ASSERT_TRUE(s_dante->isListening());
        ASSERT_TRUE(s_danteLogin->isListening());
        ASSERT_TRUE(s_microsocks->isListening());
        s_server->writeFile("files/proxied.txt", "carried by the proxy");
    }
    void TearDown() override { ZProxySettings::setCurrentSettings(nullptr); }

    // nginx's access log lines ("connection method uri status peer").
    static std::vector<std::string> logLines() { return ZPeerOutput{true, s_server->accessLog()}.lines(); }
    // The log lines after the first `known`, once nginx has written one:
    // it logs a request after answering it, so the line may come a little
    // after the client has read the whole response.
    static std::vector<std::string> newLogLines(size_t known) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::vector<std::string> lines = logLines();
        while (lines.size() <= known && std::chrono::steady_clock::now() < deadline) {
            ::poll(nullptr, 0, 10);  // nothing to wait on but the file itself
            lines = logLines();
        }
        return lines.size() > known ? std::vector<std::string>(lines.begin() + static_cast<long>(known), lines.end())
                                    : std::vector<std::string>();
    }

    static NginxServer* s_server;
    static ZProxyTest::TinyProxy* s_tinyproxy;
    static ZProxyTest::Dante* s_dante;
    static ZProxyTest::Dante* s_danteLogin;
    static ZProxyTest::MicroSocks* s_microsocks;
};
NginxServer* ZHTTPConnectionProxyTest::s_server = nullptr;
ZProxyTest::TinyProxy* ZHTTPConnectionProxyTest::s_tinyproxy = nullptr;
ZProxyTest::Dante* ZHTTPConnectionProxyTest::s_dante = nullptr;
ZProxyTest::Dante* ZHTTPConnectionProxyTest::s_danteLogin = nullptr;
ZProxyTest::MicroSocks* ZHTTPConnectionProxyTest::s_microsocks = nullptr;

TEST_F(ZHTTPConnectionProxyTest, RequestsPassThroughEachProxy) {
    struct Proxy {
        const char* name;
        std::vector<ZRef<ZProxyInfo>> list;
        const char* address;  // nginx's peer when this proxy carried the request
    };
    // tinyproxy forwards plain requests and tunnels https with CONNECT; a
    // single SOCKS proxy in the list serves every scheme.
    const Proxy proxies[] = {
        {"tinyproxy", {proxy("http", s_tinyproxy->port), proxy("https", s_tinyproxy->port)}, kTinyProxyAddress},
        {"dante socks4", {proxy("socks4", s_dante->port)}, kDanteAddress},
        {"dante socks5 login", {proxy("socks5", s_danteLogin->port, "user", "secret")}, kDanteLoginAddress},
        {"microsocks login", {proxy("socks5", s_microsocks->port, "user", "secret")}, kMicroSocksAddress},
    };
    struct Request {
        const char* method;
        const char* path;
        const char* body;
        const char* answer;
    };
    const Request requests[] = {
        {"GET", "/files/proxied.txt", "", "carried by the proxy"},
        {"POST", "/post", "a=1&b=2", "posted"},
    };
    for (const Proxy& p : proxies) {
        useProxies(p.list);
        for (const bool isTLS : {false, true}) {
            for (const Request& r : requests) {
                for (const bool isSynchronous : {false, true}) {
                    SCOPED_TRACE(std::string(p.name) + (isTLS ? " https " : " http ") + r.method +
                                 (isSynchronous ? " synchronous" : ""));
                    const size_t known = logLines().size();
                    ZRef<Outcome> outcome = perform(isTLS ? s_server->https(r.path) : s_server->http(r.path), r.method,
                                                    r.body, isSynchronous);
                    EXPECT_EQ(0, outcome->error);
                    EXPECT_EQ(200, outcome->status);
                    EXPECT_EQ(r.answer, outcome->body);
                    const std::vector<std::string> lines = newLogLines(known);
                    EXPECT_EQ(1u, lines.size());
                    if (!lines.empty()) {
                        EXPECT_NE(std::string::npos,
                                  lines[0].find(std::string(" ") + r.method + " " + r.path + " 200 " + p.address))
                            << lines[0];
                    }
                }
            }
        }
    }
}

TEST_F(ZHTTPConnectionProxyTest, RefusedTunnelReachesTheCaller) {
    // tinyproxy asking for a login answers CONNECT with 407; the caller gets
    // the proxy failure, and the request never reaches nginx.
    ZProxyTest::TinyProxy guarded(s_server->httpsPort, kTinyProxyAddress, "BasicAuth user secret");
    ASSERT_TRUE(guarded.isListening());
    useProxies({proxy("https", guarded.port)});
    const size_t known = logLines().size();
    ZRef<Outcome> outcome = perform(s_server->https("/files/proxied.txt"), "GET", "");
    EXPECT_EQ(kZErrProxyFailed, outcome->error);
    EXPECT_EQ(0, outcome->status);
    EXPECT_EQ(known, logLines().size());
}

// Settings that change while a connection is being opened through a proxy
// leave that connection to the proxy it went through: kept afterwards, it
// carries no request made without the proxy.
TEST_F(ZHTTPConnectionProxyTest, AKeptConnectionServesOnlyTheProxyItWasOpenedThrough) {
    HeldRelay relay(s_microsocks->port);
    ASSERT_TRUE(relay.isValid());
    useProxies({proxy("socks5", relay.port, "user", "secret")});
    const size_t known = logLines().size();
    const std::string url = s_server->http("/files/proxied.txt");
    ZRef<ZHTTPConnection> connection = ZHTTPConnection::connectionWithRequest(
        ZHTTPRequest::requestWithURL(ZURL::URLWithString(Z(url).get()).get()).get(), 0);
    ASSERT_TRUE(connection);
    ZRef<Outcome> proxied = Outcome::create();
    proxied->attach(connection.get());
    connection->start();
    // The proxy is switched off while the connection through it is opened.
    ASSERT_TRUE(relay.waitForClient());
    ZProxySettings::setCurrentSettings(nullptr);
    relay.release();
    ASSERT_TRUE(runUntil(ZRunLoop::mainRunLoop().get(), [&] { return proxied->hasEnded; }, std::chrono::seconds(30)));
    EXPECT_EQ(0, proxied->error);
    EXPECT_EQ(200, proxied->status);

    // The request made now goes straight to the server.
    s_server->writeFile("files/direct.txt", "straight");
    ZRef<Outcome> direct = perform(s_server->http("/files/direct.txt"), "GET", "");
    EXPECT_EQ(0, direct->error);
    EXPECT_EQ(200, direct->status);
    (void)newLogLines(known + 1);  // waits for the second line, which may come a little later
    const std::vector<std::string> lines = newLogLines(known);
    const auto peerOf = [&](const char* path) {
        for (const std::string& line : lines)
            if (line.find(std::string(" GET ") + path + " 200 ") != std::string::npos)
                return line.substr(line.rfind(' ') + 1);
        return std::string("(not logged)");
    };
    EXPECT_EQ(kMicroSocksAddress, peerOf("/files/proxied.txt"));
    EXPECT_EQ("127.0.0.1", peerOf("/files/direct.txt"));
}

}  // namespace
