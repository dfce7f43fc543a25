#include "ArborModules/WebSocket/ZWebSocketClientGeneric.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/ZHTTPTestServers.h"
#include "ArborFoundation/SSL/ZOpenSSLCertificate.h"
#include "ArborModules/SSLStream/OpenSSL/ZOpenSSLTestSupport.h"
#include "ArborModules/SSLStream/OpenSSL/ZSSLSystemTrustOpenSSL.h"
#include "ArborModules/SSLStream/ZSSLStream.h"
#include "ArborModules/Sockets/ZProxyInfo.h"
#include "ArborModules/WebSocket/ZWebSocketInputStream.h"
#include "ArborModules/WebSocket/ZWebSocketOutputStream.h"
#include "Support/ZLogCapture.h"
#include "Support/ZProxyServers.h"

namespace {

ZRef<ZString> Z(const std::string& s) { return ZString::stringWithUTF8String(s.c_str()); }
ZRef<ZURL> U(const std::string& s) { return ZURL::URLWithString(Z(s).get()); }

// ws_server.py (beside this file) in the given mode, plain or with TLS.
struct WebSocketServer {
    std::unique_ptr<http_test::PythonServer> server;
    WebSocketServer(const std::string& mode, const std::string& certificate = "", const std::string& key = "") {
        const char* source = std::getenv("TELVANE_SOURCE_DIR");
        const std::string script = std::string(source ? source : ".") + "/tests/ArborModules/WebSocket/ws_server.py";
        std::string args = "['ws_server', '" + mode + "'";
        if (!certificate.empty())
            args += ", '" + certificate + "', '" + key + "'";
        args += "]";
        server = std::make_unique<http_test::PythonServer>("import runpy, sys\nsys.argv = " + args +
                                                           "\nrunpy.run_path('" + script + "', run_name='__main__')\n");
    }
    bool isRunning() const { return server->port > 0 && http_test::waitForListener(server->port); }
    std::string url(const char* scheme, const std::string& path = "/tunnel") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(server->port) + path;
    }
};

// Records the asynchronous connect's completion.
class Completion : public ZObject {
public:
    static ZRef<Completion> create() { return ZRef<Completion>(new Completion); }
    void done(ZWebSocketClient* client, ZResult result) {
        isDone = true;
        code = result.code();
    }
    bool isDone = false;
    int32_t code = 0;

protected:
    ~Completion() override = default;
};

ZRef<ZWebSocketClientGeneric> newClient() {
    ZRef<ZWebSocketClient> client = ZCreateInstance<ZWebSocketClient>();
    return ZRef<ZWebSocketClientGeneric>(ZConformsTo<ZWebSocketClientGeneric>(client));
}

// Connects the client the blocking or the asynchronous way (the main run
// loop runs until the completion, within a bound); the result.
int32_t connect(ZWebSocketClient* client, const std::string& url, bool isAsync) {
    if (!isAsync)
        return client->connectWithTimeout(U(url).get(), 10).code();
    ZRef<Completion> completion = Completion::create();
    ZRef<ZRunLoop> loop = ZRunLoop::mainRunLoop();
    const ZResult started =
        client->connectAsync(loop.get(), U(url).get(), ZSelector::createWithMethod(completion.get(), &Completion::done));
    if (started.failed())
        return started.code();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!completion->isDone && std::chrono::steady_clock::now() < deadline)
        (void)loop->runUntil(0.02);  // the loop's own failures show as a missing completion
    return completion->isDone ? completion->code : 1;
}

// Exactly n bytes from the stream, or what came before a failure.
std::string readBytes(ZInputStream* input, size_t n) {
    std::string bytes(n, '\0');
    uint64_t got = 0;
    input->setTimeout(20);
    if (input->readFully(bytes.data(), n, &got).failed())
        bytes.resize(static_cast<size_t>(got));
    return bytes;
}

std::string pattern(size_t n, int seed) {
    std::string bytes(n, '\0');
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<char>((i * 13 + static_cast<size_t>(seed)) % 251);
    return bytes;
}

// The server's first frame is the key it was sent, right behind the 101
// answer; then every payload comes back whole, across the length forms.
void expectKeyAndEcho(ZWebSocketClientGeneric* client) {
    ZRef<ZWebSocketInputStream> input = client->inputStream();
    ZRef<ZWebSocketOutputStream> output = client->outputStream();
    ASSERT_TRUE(input && output);
    const std::string key = client->key()->UTF8String();
    EXPECT_EQ(key.size(), 88u);
    EXPECT_EQ(readBytes(input.get(), key.size()), key);
    int seed = 0;
    for (size_t n : {size_t{1}, size_t{125}, size_t{126}, size_t{65535}, size_t{65536}}) {
        const std::string payload = pattern(n, ++seed);
        ASSERT_EQ(output->write(payload.data(), payload.size()), kZOK);
        EXPECT_TRUE(readBytes(input.get(), n) == payload) << "payload of " << n;
    }
}

}  // namespace

// The registry makes the generic client for the interface name.
TEST(ZWebSocketClientGenericTest, IsTheRegisteredClient) {
    ZRef<ZWebSocketClient> client = ZCreateInstance<ZWebSocketClient>();
    ASSERT_TRUE(client);
    EXPECT_STREQ(client->className(), ZWebSocketClientGeneric::kClassName);
    EXPECT_TRUE(ZConformsTo<MCancellable>(client));
}

// Both ways of connecting reach a Python peer that parses our masked frames
// and answers unmasked ones; the 88-character key is sent as made.
TEST(ZWebSocketClientGenericTest, ConnectsAndCarriesEveryLengthForm) {
    WebSocketServer server("echo");
    ASSERT_TRUE(server.isRunning());
    for (bool isAsync : {false, true}) {
        SCOPED_TRACE(isAsync ? "asynchronous" : "blocking");
        ZRef<ZWebSocketClientGeneric> client = newClient();
        ASSERT_EQ(connect(client.get(), server.url("ws"), isAsync), 0);
        expectKeyAndEcho(client.get());
        EXPECT_EQ(client->url()->absoluteString()->UTF8String(), server.url("ws"));
    }
}

// Answers that do not upgrade fail the connect with -1, the accept value and
// the two fields each with their own log line; the streams stay null.
TEST(ZWebSocketClientGenericTest, RefusesAnswersThatDoNotUpgrade) {
    struct Case {
        const char* mode;
        const char* logged;  // "" for no particular line
    };
    const Case cases[] = {
        {"badaccept", "accept key fail"},
        {"keepalive", "web socket response fail"},
        {"notfound", ""},
    };
    for (const Case& c : cases) {
        WebSocketServer server(c.mode);
        ASSERT_TRUE(server.isRunning());
        for (bool isAsync : {false, true}) {
            SCOPED_TRACE(std::string(c.mode) + (isAsync ? " asynchronous" : " blocking"));
            ZLogCapture log;
            ZRef<ZWebSocketClientGeneric> client = newClient();
            EXPECT_EQ(connect(client.get(), server.url("ws"), isAsync), kZErrFail);
            EXPECT_FALSE(client->inputStream());
            EXPECT_FALSE(client->outputStream());
            EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
            EXPECT_NE(log.text().find(isAsync ? "check response failed" : "Check response failed"), std::string::npos);
        }
    }
}

// A URL without an explicit port fails at once, before any connection.
TEST(ZWebSocketClientGenericTest, AURLWithoutPortFailsAtOnce) {
    for (const char* url : {"ws://127.0.0.1/tunnel", "wss://127.0.0.1/tunnel"}) {
        ZRef<ZWebSocketClientGeneric> client = newClient();
        EXPECT_EQ(client->connectWithTimeout(U(url).get(), 1), kZErrFail) << url;
        EXPECT_EQ(client->connectAsync(ZRunLoop::mainRunLoop().get(), U(url).get(), nullptr), kZErrFail) << url;
    }
}

// wss: a server whose chain leads to the trusted test CA is reached; without
// that trust the TLS layer's chain failure is the result and nothing is
// written to the server.
TEST(ZWebSocketClientGenericTest, SecureEntriesCheckTheCertificate) {
    ZOpenSSLTest::Certificates certificates;
    ASSERT_TRUE(certificates.isValid);
    ZRef<ZOpenSSLCertificate> ca =
        ZOpenSSLCertificate::certificateWithPEMData(ZOpenSSLTest::dataOfFile(certificates.path("ca.pem")).get());
    ASSERT_TRUE(ca);
    WebSocketServer server("echo", certificates.path("chain.pem"), certificates.path("server.key"));
    ASSERT_TRUE(server.isRunning());
    for (bool isTrusted : {true, false}) {
        ZSSLSystemTrustOpenSSL::removeAddedTrustAnchors();
        if (isTrusted) {
            ASSERT_TRUE(ZSSLSystemTrustOpenSSL::addTrustAnchor(ca.get()).ok());
        }
        for (bool isAsync : {false, true}) {
            SCOPED_TRACE(std::string(isTrusted ? "trusted" : "untrusted") + (isAsync ? " asynchronous" : " blocking"));
            ZRef<ZWebSocketClientGeneric> client = newClient();
            const int32_t result = connect(client.get(), server.url("wss"), isAsync);
            if (isTrusted) {
                ASSERT_EQ(result, 0);
                expectKeyAndEcho(client.get());
            } else {
                EXPECT_EQ(result, kZSSLErrChain);
                EXPECT_FALSE(client->inputStream());
            }
        }
    }
    ZSSLSystemTrustOpenSSL::removeAddedTrustAnchors();
}

// Through microsocks: the connector's proxy carries the upgrade and frames.
TEST(ZWebSocketClientGenericTest, ConnectsThroughASocksProxy) {
    WebSocketServer server("echo");
    ASSERT_TRUE(server.isRunning());
    ZProxyTest::MicroSocks microsocks("user", "secret");
    ASSERT_TRUE(microsocks.isListening());
    for (bool isAsync : {false, true}) {
        SCOPED_TRACE(isAsync ? "asynchronous" : "blocking");
        ZRef<ZWebSocketClientGeneric> client = newClient();
        client->setProxy(ZProxyInfo::proxyWithScheme(Z("socks").get(), Z("127.0.0.1").get(), microsocks.port,
                                                     Z("user").get(), Z("secret").get())
                             .get());
        ASSERT_EQ(connect(client.get(), server.url("ws"), isAsync), 0);
        expectKeyAndEcho(client.get());
    }
}

// Full duplex: a writer thread streams frames while this thread reads the
// echo, over ws and wss. Neither side may stall the other: the echo server
// stops reading when its answers are not taken.
TEST(ZWebSocketClientGenericTest, CarriesBothDirectionsAtOnce) {
    ZOpenSSLTest::Certificates certificates;
    ASSERT_TRUE(certificates.isValid);
    ZRef<ZOpenSSLCertificate> ca =
        ZOpenSSLCertificate::certificateWithPEMData(ZOpenSSLTest::dataOfFile(certificates.path("ca.pem")).get());
    ASSERT_TRUE(ca);
    ZSSLSystemTrustOpenSSL::removeAddedTrustAnchors();
    ASSERT_TRUE(ZSSLSystemTrustOpenSSL::addTrustAnchor(ca.get()).ok());
    constexpr size_t kChunk = 65536;
    constexpr size_t kChunks = 128;
    const std::string payload = pattern(kChunk, 5);
    for (const char* scheme : {"ws", "wss"}) {
        SCOPED_TRACE(scheme);
        const bool isSecure = std::string(scheme) == "wss";
        WebSocketServer server("echo", isSecure ? certificates.path("chain.pem") : "",
                               isSecure ? certificates.path("server.key") : "");
        ASSERT_TRUE(server.isRunning());
        ZRef<ZWebSocketClientGeneric> client = newClient();
        ASSERT_EQ(connect(client.get(), server.url(scheme), false), 0);
        ZRef<ZWebSocketInputStream> input = client->inputStream();
        ZRef<ZWebSocketOutputStream> output = client->outputStream();
        const std::string key = client->key()->UTF8String();
        ASSERT_EQ(readBytes(input.get(), key.size()), key);
        // A stalled write gives up after its timeout instead of hanging.
        output->setTimeout(20);
        std::atomic<size_t> written{0};
        std::thread writer([&] {
            for (size_t i = 0; i < kChunks && output->write(payload.data(), payload.size()).ok(); ++i)
                written = i + 1;
        });
        size_t echoed = 0;
        while (echoed < kChunks && readBytes(input.get(), kChunk) == payload)
            ++echoed;
        input->cancel();
        output->cancel();
        writer.join();
        EXPECT_EQ(written.load(), kChunks);
        EXPECT_EQ(echoed, kChunks);
    }
    ZSSLSystemTrustOpenSSL::removeAddedTrustAnchors();
}
