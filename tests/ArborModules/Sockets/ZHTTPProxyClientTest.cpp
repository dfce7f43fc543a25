#include "ArborModules/Sockets/ZHTTPProxyClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Sockets/ZHostEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Sockets/ZProxyInfo.h"
#include "ArborModules/Sockets/ZProxyTestSupport.h"
#include "ArborModules/Sockets/ZSocketConnector.h"
#include "Support/ZTestStrings.h"

using namespace ZProxyTest;

namespace {

ZRef<ZProxyClient> newHTTPClient() {
    ZRef<ZObject> object = ZHTTPProxyClient::create();
    return ZRef<ZProxyClient>(ZConformsTo<ZProxyClient>(object));
}

std::string connectRequest(const std::string& authority) {
    return "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
}

struct Exchange {
    int32_t code = 1;
    std::string tunnelBytes;
    int completions = 0;
};

// One exchange over a loopback connection to the port; on success with
// expectTunnel, reads "HELLO" through the tunnel and answers "ping".
Exchange runExchange(Mode mode, int port, const char* scheme, const std::string& host, bool expectTunnel) {
    Exchange exchange;
    ClientStreams streams(port);
    EXPECT_TRUE(streams.isValid());
    if (!streams.isValid())
        return exchange;
    ZRef<ZProxyClient> client = newHTTPClient();
    ZRef<ZHostEndpoint> target = ZHostEndpoint::endpointWithHost(ZTestString(host.c_str()).get(), 443);
    if (mode == Mode::kSync) {
        exchange.code = client
                            ->connectThroughProxy(ZTestString(scheme).get(), streams.input.get(),
                                                  streams.output.get(), target.get(), ZTestString("user").get(),
                                                  ZTestString("secret").get())
                            .code();
    } else {
        ZRef<ZRunLoop> loop = ZRunLoop::create();
        ZRef<CompletionRecorder> recorder = CompletionRecorder::create();
        ZResult started = client->connectThroughProxyAsync(
            loop.get(), ZTestString(scheme).get(), streams.input.get(), streams.output.get(), target.get(),
            ZTestString("user").get(), ZTestString("secret").get(), recorder->completion());
        if (started.failed()) {
            exchange.code = started.code();
        } else {
            EXPECT_TRUE(ZLoopback::runUntil(loop.get(), [&] { return recorder->hasFinished(); }));
            exchange.code = recorder->code();
        }
        exchange.completions = recorder->calls();
    }
    if (exchange.code == kZOK && expectTunnel) {
        exchange.tunnelBytes = readExactly(client->inputStream().get(), kHello.size());
        EXPECT_EQ(client->outputStream()->write(kPing.data(), kPing.size()).code(), kZOK);
    }
    streams.close();
    return exchange;
}

class ZHTTPProxyClientExchange : public ::testing::TestWithParam<Mode> {};

}  // namespace

// The CONNECT request as the proxy reads it (never with credentials), the
// code of each kind of answer, and the target's first bytes, sent right
// behind the answer's head, left for the caller.
TEST_P(ZHTTPProxyClientExchange, ConnectAgainstAScriptedProxy) {
    const Mode mode = GetParam();
    const struct Case {
        const char* name;
        std::string host;
        std::string answer;  // the proxy's bytes
        bool endsAnswer;     // the proxy then ends its side
        int32_t code;
        bool hasTunnel;
        std::string authority;  // of the request read
    } cases[] = {
        {"TunnelOpen", "localhost", "HTTP/1.1 200 Connection established\r\nProxy-Agent: test\r\n\r\n" + kHello,
         false, kZOK, true, "localhost:443"},
        {"TunnelToIPv6Literal", "::1", "HTTP/1.0 200 OK\r\n\r\n" + kHello, false, kZOK, true, "[::1]:443"},
        {"AuthenticationRequired", "localhost",
         "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"p\"\r\n"
         "Content-Length: 0\r\n\r\n",
         false, kZErrProxyFailed, false, "localhost:443"},
        {"Forbidden", "localhost", "HTTP/1.1 403 Forbidden\r\n\r\n", false, kZErrProxyFailed, false,
         "localhost:443"},
        {"MalformedStatusLine", "localhost", "HTTP/1.1 abc\r\n\r\n", false, kZErrFail, false, "localhost:443"},
        {"NotHTTP", "localhost", "SSH-2.0-OpenSSH_9.2\r\n\r\n", false, kZErrFail, false, "localhost:443"},
        {"HeadCutShort", "localhost", "HTTP/1.1 200 OK\r\n", true, kZErrEOF, false, "localhost:443"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> script = {"h", "w" + hex(c.answer)};
        if (c.endsAnswer)
            script.push_back("s");
        ScriptedProxy proxy(script);
        ASSERT_GT(proxy.port, 0);
        const Exchange exchange = runExchange(mode, proxy.port, "https", c.host, c.hasTunnel);
        EXPECT_EQ(exchange.code, c.code);
        if (mode == Mode::kAsync) {
            EXPECT_EQ(exchange.completions, 1);
        }
        if (c.hasTunnel) {
            EXPECT_EQ(exchange.tunnelBytes, kHello);
        }
        EXPECT_EQ(proxy.finish(), (std::vector<std::string>{"h " + hex(connectRequest(c.authority)),
                                                            "e " + (c.hasTunnel ? hex(kPing) : std::string())}));
    }
}

// Plain forwarding exchanges nothing; other schemes and targets that cannot
// be written as host:port are refused before anything is sent.
TEST_P(ZHTTPProxyClientExchange, NothingSentWithoutATunnelToOpen) {
    const Mode mode = GetParam();
    const struct Case {
        const char* name;
        const char* scheme;
        std::string host;
        int32_t code;
        int completions;
    } cases[] = {
        {"PlainForwarding", "http", "localhost", kZOK, 1},
        {"OtherScheme", "socks5", "localhost", kZErrFail, 0},
        {"EmptyHost", "https", "", kZErrFail, 0},
        {"HostWithSpace", "https", "a b", kZErrFail, 0},
        {"HostWithLineBreak", "https", "a\r\nX-Injected: 1", kZErrFail, 0},
        {"HostWithPath", "https", "a/b", kZErrFail, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedProxy proxy({});
        ASSERT_GT(proxy.port, 0);
        const Exchange exchange = runExchange(mode, proxy.port, c.scheme, c.host, false);
        EXPECT_EQ(exchange.code, c.code);
        if (mode == Mode::kAsync) {
            EXPECT_EQ(exchange.completions, c.completions);
        }
        EXPECT_EQ(proxy.finish(), (std::vector<std::string>{"e "}));
    }
}

INSTANTIATE_TEST_SUITE_P(ZHTTPProxyClient, ZHTTPProxyClientExchange, ::testing::Values(Mode::kSync, Mode::kAsync),
                         [](const auto& info) { return info.param == Mode::kSync ? "Sync" : "Async"; });

TEST(ZHTTPProxyClient, HandlesTheHTTPSchemesOnly) {
    ZRef<ZProxyClient> client = newHTTPClient();
    const struct {
        const char* scheme;
        bool isHandled;
    } cases[] = {{"http", true}, {"https", true}, {"HTTP", false}, {"socks", false}, {"*", false}, {nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme ? c.scheme : "(null)");
        ZRef<ZProxyInfo> proxy = ZProxyInfo::proxyWithScheme(c.scheme ? ZTestString(c.scheme).get() : nullptr,
                                                             ZTestString("127.0.0.1").get(), 8080, nullptr, nullptr);
        EXPECT_EQ(client->canHandle(proxy.get()), c.isHandled);
    }
    EXPECT_FALSE(client->canHandle(nullptr));
}

// A real HTTP proxy: the tunnel opens to an allowed port and carries bytes
// both ways; a port the proxy does not allow is its refusal.
TEST_P(ZHTTPProxyClientExchange, TunnelsThroughTinyproxy) {
    const Mode mode = GetParam();
    for (const bool isTargetAllowed : {true, false}) {
        SCOPED_TRACE(isTargetAllowed ? "allowed" : "refused");
        // Port 9 (discard) is never the listener's: the target is refused.
        TinyProxy tinyproxy(isTargetAllowed ? 0 : 9);
        ASSERT_TRUE(tinyproxy.isListening());
        ZRef<ZProxyInfo> proxy = ZProxyInfo::proxyWithScheme(ZTestString("https").get(), ZTestString("127.0.0.1").get(),
                                                             tinyproxy.port, nullptr, nullptr);
        EXPECT_EQ(connectThroughProxy(mode, proxy.get()), isTargetAllowed ? int32_t(kZOK) : int32_t(kZErrProxyFailed));
    }
}

// A proxy that reads the CONNECT request and keeps silent: cancel from
// another thread ends the synchronous exchange.
TEST(ZHTTPProxyClient, CancelEndsAnExchangeWaitingForTheProxy) {
    ScriptedProxy proxy({"h"});
    ASSERT_GT(proxy.port, 0);
    ZRef<ZProxyClient> client = newHTTPClient();
    EXPECT_EQ(cancelWhileWaiting(client.get(), "https", proxy, "h " + hex(connectRequest("localhost:443"))),
              kZErrCancelled);
    EXPECT_EQ(proxy.finish(), (std::vector<std::string>{"e "}));
}
