#include "ArborModules/Sockets/ZSocketConnector.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZHostEndpoint.h"
#include "ArborFoundation/Sockets/ZLoopbackSockets.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Sockets/ZProxyClient.h"
#include "ArborModules/Sockets/ZProxyInfo.h"
#include "ArborModules/Sockets/ZProxySettings.h"
#include "Platform/Registry/ZFileManagerRegistry.h"
#include "Platform/Registry/ZRegistryTestRoots.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZTestStrings.h"

// A stand-in proxy client for the hand-off: it handles only the scheme
// "telvane-test" and speaks a one-line protocol: it sends
// "CONNECT host:port\r\n" and expects "OK\r\n". Its streams after the tunnel
// are the ones it was given.
class ZTestProxyClient : public ZProxyClient {
    Z_DECLARE_CLASS();

public:
    static ZRef<ZObject> create() { return ZRef<ZObject>(new ZTestProxyClient); }
    static std::atomic<int> s_tunnels;  // tunnels asked for, in the process

    void* conformsTo(ZClassName name) override {
        if (name == kClassName)
            return static_cast<ZTestProxyClient*>(this);
        return ZProxyClient::conformsTo(name);
    }
    bool canHandle(ZProxyInfo* proxy) override {
        return proxy && proxy->scheme() && std::string(proxy->scheme()->UTF8String()) == "telvane-test";
    }
    ZResult connectThroughProxy(const ZString*, ZInputStream* input, ZOutputStream* output, ZHostEndpoint* target,
                                const ZString*, const ZString*) override {
        ++s_tunnels;
        const std::string line = std::string("CONNECT ") + target->description()->UTF8String() + "\r\n";
        ZResult result = output->write(line.data(), line.size());
        if (result.failed())
            return result;
        char answer[4] = {};
        uint64_t count = 0;
        input->setTimeout(10);
        result = input->readFully(answer, sizeof(answer), &count);
        if (result.failed())
            return result;
        if (std::string(answer, 4) != "OK\r\n")
            return kZErrProxyFailed;
        m_input.reset(input);
        m_output.reset(output);
        return kZOK;
    }
    ZResult connectThroughProxyAsync(ZRunLoop* runLoop, const ZString* scheme, ZInputStream* input,
                                     ZOutputStream* output, ZHostEndpoint* target, const ZString* user,
                                     const ZString* password, ZRef<ZSelector> completion) override {
        // The exchange is a few bytes: done blocking, from the loop.
        m_pendingInput.reset(input);
        m_pendingOutput.reset(output);
        m_target.reset(target);
        m_completion = std::move(completion);
        return runLoop->performSelector(ZSelector::createWithMethod(this, &ZTestProxyClient::runTunnel), false);
    }
    void cancelConnect() override { m_completion = nullptr; }
    void cancel() override {}
    ZRef<ZInputStream> inputStream() override { return m_input; }
    ZRef<ZOutputStream> outputStream() override { return m_output; }

private:
    void runTunnel() {
        ZResult result = connectThroughProxy(nullptr, m_pendingInput.get(), m_pendingOutput.get(), m_target.get(),
                                             nullptr, nullptr);
        if (ZRef<ZSelector> completion = std::move(m_completion))
            completion->perform(static_cast<MObject*>(this), result);
    }

    ZRef<ZInputStream> m_input, m_pendingInput;
    ZRef<ZOutputStream> m_output, m_pendingOutput;
    ZRef<ZHostEndpoint> m_target;
    ZRef<ZSelector> m_completion;
};
std::atomic<int> ZTestProxyClient::s_tunnels{0};
Z_DEFINE_CLASS_NAME(ZTestProxyClient);
// Tried after any real client.
Z_REGISTER_IMPLEMENTATION(ZTestProxyClient, ZProxyClient, &ZTestProxyClient::create, 1000);

namespace {

using namespace ZLoopback;


ZRef<ZHostEndpoint> hostEndpoint(const char* host, int port) {
    return ZHostEndpoint::endpointWithHost(ZTestString(host).get(), port);
}

// A port on 127.0.0.1 that nothing listens on (just released).
int closedPort() {
    int port = 0;
    const int fd = listenTCP(&port);
    ::close(fd);
    return port;
}

// A listener whose accept queue is full, so that further connects hang until
// their time-out. Holds the descriptors.
struct SilentListener {
    int listener = -1;
    int filler = -1;
    int port = 0;
    SilentListener() {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener, 0) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        filler = connectTCP(port);
    }
    ~SilentListener() {
        if (filler >= 0)
            ::close(filler);
        if (listener >= 0)
            ::close(listener);
    }
};

// Accepts one connection within a few seconds; -1 when none came.
int acceptSoon(int listener, int milliseconds = 10000) {
    pollfd entry{listener, POLLIN, 0};
    if (::poll(&entry, 1, milliseconds) != 1)
        return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// Writes through the connector's output stream and reads it on the other end.
void expectConnectedTo(ZSocketConnector* connector, int acceptedFd) {
    ASSERT_TRUE(connector->socket());
    ASSERT_TRUE(connector->inputStream());
    ASSERT_TRUE(connector->outputStream());
    ASSERT_EQ(connector->outputStream()->write("ping", 4).code(), kZOK);
    EXPECT_EQ(receiveExactly(acceptedFd, 4, 10), "ping");
}

// The completions of asynchronous connects.
class CompletionRecorder : public ZObject {
public:
    ZRef<ZSelector> completion() { return ZSelector::createWithMethod(this, &CompletionRecorder::finished); }
    void finished(ZSocketConnector*, ZResult code) { codes.push_back(code.code()); }
    std::vector<int32_t> codes;
};

// A connector whose hosts resolve to a fixed list of IPv4 addresses, in
// order, for hosts with several addresses.
class FixedAddressConnector : public ZSocketConnector {
public:
    explicit FixedAddressConnector(std::vector<const char*> addresses) : m_addresses(std::move(addresses)) {}

protected:
    ZRef<ZArray> resolveHost(ZString*) override { return list(); }
    int64_t startResolve(ZRunLoop* runLoop, ZString* host) override {
        ZRef<ZString> kept(host);
        ZRef<ZSelector> deliver = ZSelector::create(this, +[](FixedAddressConnector* self) {
            self->resolveFinished(7, ZString::constant("fixed").get(), self->list().get());
        });
        return runLoop->performSelector(deliver, false).ok() ? 7 : -1;
    }

private:
    ZRef<ZArray> list() {
        ZRef<ZMutableArray> result = ZMutableArray::array();
        for (const char* text : m_addresses) {
            in_addr value{};
            inet_pton(AF_INET, text, &value);
            EXPECT_TRUE(result->addObject(ZSocketAddress::addressWithIPv4(value.s_addr).get()).ok());
        }
        return result;
    }
    std::vector<const char*> m_addresses;
};

}  // namespace

// MARK: Synchronous

TEST(ZSocketConnectorTest, SynchronousConnectReachesAListenerByName) {
    int port = 0;
    const int listener = listenTCP(&port);
    ASSERT_GE(listener, 0);
    ZRef<ZSocketConnector> connector = ZSocketConnector::connector();
    ASSERT_EQ(connector->connectToEndpoint(hostEndpoint("localhost", port).get(), 10, nullptr).code(), kZOK);
    const int accepted = acceptSoon(listener);
    ASSERT_GE(accepted, 0);
    expectConnectedTo(connector.get(), accepted);
    ZRef<ZSocketEndpoint> remote = connector->socket()->remoteEndpoint();
    ASSERT_TRUE(remote);
    EXPECT_EQ(remote->port(), port);
    ::close(accepted);
    ::close(listener);
}

TEST(ZSocketConnectorTest, SynchronousFailures) {
    SilentListener silent;
    ASSERT_GT(silent.port, 0);
    struct Case {
        const char* name;
        const char* host;
        int port;
        double timeout;
        int32_t expected;
    };
    const Case cases[] = {
        {"refused", "127.0.0.1", closedPort(), 10, kZErrConnectionRefused},
        {"timed out", "127.0.0.1", silent.port, 0.5, kZErrTimeout},
        {"no address", "", 80, 10, kZErrAddressResolve},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<ZSocketConnector> connector = ZSocketConnector::connector();
        EXPECT_EQ(connector->connectToEndpoint(hostEndpoint(c.host, c.port).get(), c.timeout, nullptr).code(),
                  c.expected);
        EXPECT_FALSE(connector->inputStream());
    }
}

// The first address refuses, the second accepts: one full attempt at the
// first, then the connection to the second.
TEST(ZSocketConnectorTest, SynchronousConnectTriesTheAddressesInOrder) {
    int port = 0;
    const int listener = listenTCP(&port);  // on 127.0.0.1 only
    ASSERT_GE(listener, 0);
    ZRef<ZSocketConnector> connector(new FixedAddressConnector({"127.0.0.2", "127.0.0.1"}));
    ASSERT_EQ(connector->connectToEndpoint(hostEndpoint("two.example", port).get(), 10, nullptr).code(), kZOK);
    const int accepted = acceptSoon(listener);
    ASSERT_GE(accepted, 0);
    expectConnectedTo(connector.get(), accepted);
    ::close(accepted);

    // Every address refuses: the last attempt's code.
    ::close(listener);
    ZRef<ZSocketConnector> refused(new FixedAddressConnector({"127.0.0.2", "127.0.0.1"}));
    EXPECT_EQ(refused->connectToEndpoint(hostEndpoint("two.example", port).get(), 10, nullptr).code(),
              kZErrConnectionRefused);
}

TEST(ZSocketConnectorTest, CancelEndsASynchronousConnect) {
    SilentListener silent;
    ASSERT_GT(silent.port, 0);
    ZRef<ZSocketConnector> connector = ZSocketConnector::connector();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        connector->cancel();
    });
    EXPECT_EQ(connector->connectToEndpoint(hostEndpoint("127.0.0.1", silent.port).get(), 30, nullptr).code(),
              kZErrCancelled);
    canceller.join();
    // Cancelled for good: a later connect answers at once.
    EXPECT_EQ(connector->connectToEndpoint(hostEndpoint("127.0.0.1", silent.port).get(), 30, nullptr).code(),
              kZErrCancelled);
}

// MARK: Asynchronous

TEST(ZSocketConnectorTest, AsynchronousConnectReachesAListenerByName) {
    int port = 0;
    const int listener = listenTCP(&port);
    ASSERT_GE(listener, 0);
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    ZRef<CompletionRecorder> recorder(new CompletionRecorder);
    ZRef<ZSocketConnector> connector = ZSocketConnector::connector();
    ASSERT_EQ(connector->connectAsync(loop.get(), ZTestString("localhost").get(), port, recorder->completion(), nullptr).code(),
              kZOK);
    // One connection per connector.
    EXPECT_EQ(connector->connectAsync(loop.get(), ZTestString("localhost").get(), port, recorder->completion(), nullptr).code(),
              kZErrFail);
    ASSERT_TRUE(runUntil(loop.get(), [&] { return !recorder->codes.empty(); }));
    EXPECT_EQ(recorder->codes, std::vector<int32_t>{kZOK});
    const int accepted = acceptSoon(listener);
    ASSERT_GE(accepted, 0);
    expectConnectedTo(connector.get(), accepted);
    ::close(accepted);
    ::close(listener);
}

// A numeric host is its own address: no resolution is started on the loop
// for it, while a name still takes one. A numeric connect cancelled before
// its address is delivered never completes.
TEST(ZSocketConnectorTest, NumericHostsTakeNoResolution) {
    int port = 0;
    const int listener = listenTCP(&port);
    ASSERT_GE(listener, 0);
    struct Case {
        const char* host;
        size_t resolutions;
    } cases[] = {{"127.0.0.1", 0}, {"localhost", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        ZRef<ZRunLoop> loop = ZRunLoop::create();
        ZRef<CompletionRecorder> recorder(new CompletionRecorder);
        ZRef<ZSocketConnector> connector = ZSocketConnector::connector();
        ASSERT_EQ(connector->connectAsync(loop.get(), ZTestString(c.host).get(), port, recorder->completion(), nullptr).code(),
                  kZOK);
        const int32_t level = ZDebugLevel();
        ZDebugSetLevel(3);
        {
            ZDebugCapture capture;
            loop->dumpDebugInfo();
            EXPECT_EQ(capture.count("resolve ZSocketConnector"), c.resolutions);
        }
        ZDebugSetLevel(level);
        ASSERT_TRUE(runUntil(loop.get(), [&] { return !recorder->codes.empty(); }));
        EXPECT_EQ(recorder->codes, std::vector<int32_t>{kZOK});
        const int accepted = acceptSoon(listener);
        ASSERT_GE(accepted, 0);
        ::close(accepted);
    }
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    ZRef<CompletionRecorder> recorder(new CompletionRecorder);
    ZRef<ZSocketConnector> connector = ZSocketConnector::connector();
    ASSERT_EQ(connector->connectAsync(loop.get(), ZTestString("127.0.0.1").get(), port, recorder->completion(), nullptr).code(),
              kZOK);
    connector->cancelAttempt();
    runFor(loop.get(), 0.1);
    EXPECT_TRUE(recorder->codes.empty());
    ::close(listener);
}

TEST(ZSocketConnectorTest, AsynchronousFailures) {
    struct Case {
        const char* name;
        const char* host;
        int port;
        int32_t expected;
    };
    const Case cases[] = {
        {"refused", "127.0.0.1", closedPort(), kZErrConnectionRefused},
        {"no address", "", 80, kZErrAddressResolve},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZRef<ZRunLoop> loop = ZRunLoop::create();
        ZRef<CompletionRecorder> recorder(new CompletionRecorder);
        ZRef<ZSocketConnector> connector = ZSocketConnector::connector();
        ASSERT_EQ(
            connector->connectAsync(loop.get(), ZTestString(c.host).get(), c.port, recorder->completion(), nullptr).code(),
            kZOK);
        ASSERT_TRUE(runUntil(loop.get(), [&] { return !recorder->codes.empty(); }));
        runFor(loop.get(), 0.05);
        EXPECT_EQ(recorder->codes, std::vector<int32_t>{c.expected});
    }
}

// Every address is tried at once; the one that connects wins and the
// completion is performed once, also when both could connect.
TEST(ZSocketConnectorTest, AsynchronousConnectTriesEveryAddressAtOnce) {
    struct Case {
        const char* name;
        bool isListeningOnAll;  // else on 127.0.0.1 only: 127.0.0.2 refuses
    };
    for (const Case& c : {Case{"one refuses", false}, Case{"both reachable", true}}) {
        SCOPED_TRACE(c.name);
        const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(c.isListeningOnAll ? INADDR_ANY : INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(::listen(listener, 8), 0);
        ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        const int port = ntohs(address.sin_port);

        ZRef<ZRunLoop> loop = ZRunLoop::create();
        ZRef<CompletionRecorder> recorder(new CompletionRecorder);
        ZRef<ZSocketConnector> connector(new FixedAddressConnector({"127.0.0.2", "127.0.0.1"}));
        ASSERT_EQ(connector->connectAsync(loop.get(), ZTestString("two.example").get(), port, recorder->completion(), nullptr)
                      .code(),
                  kZOK);
        ASSERT_TRUE(runUntil(loop.get(), [&] { return !recorder->codes.empty(); }));
        runFor(loop.get(), 0.2);
        EXPECT_EQ(recorder->codes, std::vector<int32_t>{kZOK});
        // The winner is the connector's socket and carries the data.
        std::vector<int> accepted;
        for (int fd; (fd = acceptSoon(listener, 200)) >= 0;)
            accepted.push_back(fd);
        ASSERT_FALSE(accepted.empty());
        ASSERT_EQ(connector->outputStream()->write("ping", 4).code(), kZOK);
        size_t received = 0;
        for (int fd : accepted) {
            if (receiveExactly(fd, 4, 1) == "ping")
                ++received;
            ::close(fd);
        }
        EXPECT_EQ(received, 1u);
        ::close(listener);
    }
}

TEST(ZSocketConnectorTest, CancelAttemptDropsTheCompletion) {
    SilentListener silent;
    ASSERT_GT(silent.port, 0);
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    ZRef<CompletionRecorder> recorder(new CompletionRecorder);
    ZRef<ZSocketConnector> connector = ZSocketConnector::connector();
    ASSERT_EQ(connector->connectAsync(loop.get(), ZTestString("127.0.0.1").get(), silent.port, recorder->completion(), nullptr)
                  .code(),
              kZOK);
    runFor(loop.get(), 0.2);
    connector->cancelAttempt();
    runFor(loop.get(), 0.2);
    EXPECT_TRUE(recorder->codes.empty());
    EXPECT_EQ(loop->sourceCount(), 0);

    // startAttempt on one endpoint, cancelled the same way.
    ZRef<ZSocketConnector> single = ZSocketConnector::connector();
    ZRef<ZSocketEndpoint> endpoint = loopbackEndpoint(silent.port);
    ASSERT_EQ(single->startAttempt(loop.get(), endpoint.get(), recorder->completion()).code(), kZErrInProgress);
    single->cancelAttempt();
    runFor(loop.get(), 0.2);
    EXPECT_TRUE(recorder->codes.empty());
    EXPECT_EQ(loop->sourceCount(), 0);
}

TEST(ZSocketConnectorTest, StartAttemptConnectsToOneEndpoint) {
    int port = 0;
    const int listener = listenTCP(&port);
    ASSERT_GE(listener, 0);
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    ZRef<CompletionRecorder> recorder(new CompletionRecorder);
    ZRef<ZSocketConnector> connector = ZSocketConnector::connector();
    const ZResult started = connector->startAttempt(loop.get(), loopbackEndpoint(port).get(), recorder->completion());
    if (started == kZErrInProgress) {
        ASSERT_TRUE(runUntil(loop.get(), [&] { return !recorder->codes.empty(); }));
        EXPECT_EQ(recorder->codes, std::vector<int32_t>{kZOK});
    } else {
        EXPECT_EQ(started.code(), kZOK);  // connected at once: no completion
        EXPECT_TRUE(recorder->codes.empty());
    }
    const int accepted = acceptSoon(listener);
    ASSERT_GE(accepted, 0);
    expectConnectedTo(connector.get(), accepted);
    ::close(accepted);

    // Refused: the completion tells why.
    ::close(listener);
    ZRef<ZSocketConnector> refused = ZSocketConnector::connector();
    recorder->codes.clear();
    const ZResult attempt = refused->startAttempt(loop.get(), loopbackEndpoint(port).get(), recorder->completion());
    if (attempt == kZErrInProgress) {
        ASSERT_TRUE(runUntil(loop.get(), [&] { return !recorder->codes.empty(); }));
        EXPECT_EQ(recorder->codes, std::vector<int32_t>{kZErrConnectionRefused});
    } else {
        EXPECT_EQ(attempt.code(), kZErrConnectionRefused);
    }
}

// MARK: Proxies

namespace {

// A one-connection proxy on 127.0.0.1 for ZTestProxyClient: records the
// CONNECT line and answers it.
class FakeProxyServer {
public:
    explicit FakeProxyServer(std::string answer) : m_answer(std::move(answer)) {
        m_listener = listenTCP(&m_port);
        m_thread = std::thread([this] {
            const int fd = acceptSoon(m_listener, 20000);
            if (fd < 0)
                return;
            std::string line;
            char c;
            while (line.size() < 200 && ::recv(fd, &c, 1, 0) == 1) {
                line.push_back(c);
                if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0)
                    break;
            }
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_request = line;
            }
            sendAll(fd, m_answer);
            // Echo what comes through the tunnel, then end.
            m_tunnelled = receiveExactly(fd, 4, 5);
            ::close(fd);
        });
    }
    ~FakeProxyServer() {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    int port() const { return m_port; }
    std::string request() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_request;
    }
    std::string tunnelled() {
        m_thread.join();
        m_thread = std::thread([] {});
        return m_tunnelled;
    }

private:
    std::string m_answer;
    int m_listener = -1;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_lock;
    std::string m_request;
    std::string m_tunnelled;
};

// The proxy the user's settings name for the scheme, through the registry.
ZRef<ZProxyInfo> proxyFromSettings(const char* scheme, const std::string& server) {
    ZRef<ZFileManagerRegistry> registry = ZFileManagerRegistry::manager();
    const std::string key = "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\";
    EXPECT_TRUE(registry->setValueAtPath(ZNumber::numberWithUnsignedInt(1).get(), ZTestString((key + "ProxyEnable").c_str()).get()).ok());
    EXPECT_TRUE(registry->setValueAtPath(ZTestString(server.c_str()).get(), ZTestString((key + "ProxyServer").c_str()).get()).ok());
    ZRef<ZProxySettings> settings = ZProxySettings::systemSettings();
    return settings ? settings->proxyForScheme(ZTestString(scheme).get()) : nullptr;
}

}  // namespace

// The user's settings name a proxy that a registered client handles: the
// connection goes to the proxy, the client opens the tunnel, and the
// connector's streams are the client's.
TEST(ZSocketConnectorTest, HandsOffToTheProxyClientTheSettingsChoose) {
    ZRegistryTestRoots roots;
    for (bool isAsynchronous : {false, true}) {
        SCOPED_TRACE(isAsynchronous ? "asynchronous" : "synchronous");
        FakeProxyServer proxyServer("OK\r\n");
        ZRef<ZProxyInfo> proxy =
            proxyFromSettings("telvane-test", "telvane-test=127.0.0.1:" + std::to_string(proxyServer.port()));
        ASSERT_TRUE(proxy);
        const int tunnelsBefore = ZTestProxyClient::s_tunnels;
        ZRef<ZSocketConnector> connector = ZSocketConnector::connector();
        connector->setProxy(proxy.get());
        if (isAsynchronous) {
            ZRef<ZRunLoop> loop = ZRunLoop::create();
            ZRef<CompletionRecorder> recorder(new CompletionRecorder);
            ASSERT_EQ(connector->connectAsync(loop.get(), ZTestString("target.example").get(), 443, recorder->completion(),
                                              nullptr)
                          .code(),
                      kZOK);
            ASSERT_TRUE(runUntil(loop.get(), [&] { return !recorder->codes.empty(); }));
            EXPECT_EQ(recorder->codes, std::vector<int32_t>{kZOK});
        } else {
            ASSERT_EQ(connector->connectToEndpoint(hostEndpoint("target.example", 443).get(), 10, nullptr).code(),
                      kZOK);
        }
        EXPECT_EQ(ZTestProxyClient::s_tunnels, tunnelsBefore + 1);
        EXPECT_EQ(proxyServer.request(), "CONNECT target.example:443\r\n");
        ASSERT_TRUE(connector->outputStream());
        ASSERT_EQ(connector->outputStream()->write("data", 4).code(), kZOK);
        EXPECT_EQ(proxyServer.tunnelled(), "data");
    }
}

// A proxy that refuses is a failure, never a direct connection; a proxy that
// does not resolve fails as the table says; a scheme no client handles goes
// direct.
TEST(ZSocketConnectorTest, ProxyFailuresAndUnhandledSchemes) {
    int targetPort = 0;
    const int target = listenTCP(&targetPort);
    ASSERT_GE(target, 0);
    {
        FakeProxyServer refusing("NO\r\n");
        ZRef<ZSocketConnector> connector = ZSocketConnector::connector();
        connector->setProxy(ZProxyInfo::proxyWithScheme(ZTestString("telvane-test").get(), ZTestString("127.0.0.1").get(),
                                                        refusing.port(), nullptr, nullptr)
                                .get());
        EXPECT_EQ(connector->connectToEndpoint(hostEndpoint("127.0.0.1", targetPort).get(), 10, nullptr).code(),
                  kZErrProxyFailed);
        EXPECT_EQ(acceptSoon(target, 100), -1);  // nothing went direct
    }
    {
        ZRef<ZProxyInfo> unresolvable =
            ZProxyInfo::proxyWithScheme(ZTestString("telvane-test").get(), ZTestString("").get(), 3128, nullptr, nullptr);
        ZRef<ZSocketConnector> connector = ZSocketConnector::connector();
        connector->setProxy(unresolvable.get());
        EXPECT_EQ(connector->connectToEndpoint(hostEndpoint("127.0.0.1", targetPort).get(), 10, nullptr).code(),
                  kZErrProxyFailed);
        ZRef<ZRunLoop> loop = ZRunLoop::create();
        ZRef<CompletionRecorder> recorder(new CompletionRecorder);
        ZRef<ZSocketConnector> asynchronous = ZSocketConnector::connector();
        asynchronous->setProxy(unresolvable.get());
        ASSERT_EQ(asynchronous->connectAsync(loop.get(), ZTestString("127.0.0.1").get(), targetPort, recorder->completion(),
                                             nullptr)
                      .code(),
                  kZOK);
        ASSERT_TRUE(runUntil(loop.get(), [&] { return !recorder->codes.empty(); }));
        EXPECT_EQ(recorder->codes, std::vector<int32_t>{kZErrAddressResolve});
        EXPECT_EQ(acceptSoon(target, 100), -1);
    }
    {
        const int32_t level = ZDebugLevel();
        ZDebugSetLevel(3);
        ZDebugCapture capture;
        ZRef<ZSocketConnector> connector = ZSocketConnector::connector();
        connector->setProxy(
            ZProxyInfo::proxyWithScheme(ZTestString("ftp").get(), ZTestString("127.0.0.1").get(), 21, nullptr, nullptr).get());
        EXPECT_EQ(connector->connectToEndpoint(hostEndpoint("127.0.0.1", targetPort).get(), 10, nullptr).code(),
                  kZOK);
        ZDebugSetLevel(level);
        EXPECT_EQ(capture.count("no proxy client for proxy <ZProxyInfo: ftp 127.0.0.1 21"), 1u);
        const int accepted = acceptSoon(target);
        EXPECT_GE(accepted, 0);
        ::close(accepted);
    }
    ::close(target);
}
