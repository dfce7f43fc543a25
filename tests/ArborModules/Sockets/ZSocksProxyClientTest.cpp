#include "ArborModules/Sockets/ZSocksProxyClient.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Sockets/ZHostEndpoint.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Sockets/ZProxyInfo.h"
#include "ArborModules/Sockets/ZProxyTestSupport.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

using namespace ZProxyTest;

namespace {

ZRef<ZProxyClient> newSocksClient() {
    ZRef<ZObject> object = ZSocksProxyClient::create();
    return ZRef<ZProxyClient>(ZConformsTo<ZProxyClient>(object));
}

ZRef<ZString> textOrNull(const char* text) { return text ? ZTestString(text) : nullptr; }

// One exchange with the client over a loopback connection to the port: the
// code, and on success the first bytes through the tunnel (expectTunnel:
// the proxy sent "HELLO" behind its reply, the client answers "ping").
struct Exchange {
    int32_t code = 1;
    std::string tunnelBytes;
    bool isCompletionPerformed = false;
};

Exchange runExchange(Mode mode, int port, const char* scheme, const std::string& host, int targetPort,
                     const char* user, const char* password, bool expectTunnel, ZRef<ZProxyClient> client = nullptr) {
    Exchange exchange;
    ClientStreams streams(port);
    EXPECT_TRUE(streams.isValid());
    if (!streams.isValid())
        return exchange;
    if (!client)
        client = newSocksClient();
    ZRef<ZHostEndpoint> target = ZHostEndpoint::endpointWithHost(ZTestString(host.c_str()).get(), targetPort);
    if (mode == Mode::kSync) {
        exchange.code = client
                            ->connectThroughProxy(ZTestString(scheme).get(), streams.input.get(),
                                                  streams.output.get(), target.get(), textOrNull(user).get(),
                                                  textOrNull(password).get())
                            .code();
    } else {
        ZRef<ZRunLoop> loop = ZRunLoop::create();
        ZRef<CompletionRecorder> recorder = CompletionRecorder::create();
        ZResult started = client->connectThroughProxyAsync(
            loop.get(), ZTestString(scheme).get(), streams.input.get(), streams.output.get(), target.get(),
            textOrNull(user).get(), textOrNull(password).get(), recorder->completion());
        if (started.failed()) {
            exchange.code = started.code();
            // An immediate failure is final: nothing may follow.
            ZLoopback::runFor(loop.get(), 0.05);
        } else {
            EXPECT_TRUE(ZLoopback::runUntil(loop.get(), [&] { return recorder->hasFinished(); }));
            exchange.code = recorder->code();
        }
        exchange.isCompletionPerformed = recorder->calls() > 0;
        EXPECT_LE(recorder->calls(), 1);
    }
    if (exchange.code == kZOK && expectTunnel) {
        exchange.tunnelBytes = readExactly(client->inputStream().get(), kHello.size());
        EXPECT_EQ(client->outputStream()->write(kPing.data(), kPing.size()).code(), kZOK);
    }
    streams.close();
    return exchange;
}

std::string reply5(const std::string& boundAddressHex) { return "05000" + boundAddressHex; }

struct SocksCase {
    const char* name;
    const char* scheme;
    std::string host;
    const char* user;
    const char* password;
    std::vector<std::string> script;  // the proxy's steps
    std::vector<std::string> reads;   // what the proxy read, step by step
    int32_t syncCode;
    int32_t asyncCode;
    bool hasTunnel;                   // the last reply carries "HELLO" behind it
};

const std::string kGreetingNone = "050100";
const std::string kGreetingBoth = "05020002";
const std::string kConnectLocalhost = "0501000309" + hex("localhost") + "0050";
const std::string kLogin = "0104" + hex("user") + "06" + hex("secret");
const std::string kSocks4Request = "040100507f00000100";

std::vector<SocksCase> socksCases() {
    const std::string hello = hex(kHello);
    const std::string longHost(255, 'a');
    return {
        {"Socks5WithoutLogin", "socks5", "localhost", nullptr, nullptr,
         {"r3", "w0500", "r16", "w" + reply5("0017f0000011f90") + hello},
         {"r " + kGreetingNone, "r " + kConnectLocalhost}, kZOK, kZOK, true},
        {"Socks5WithLoginAndBoundName", "socks", "localhost", "user", "secret",
         {"r4", "w0502", "r13", "w0100", "r16", "w" + reply5("00304") + hex("host") + "0050" + hello},
         {"r " + kGreetingBoth, "r " + kLogin, "r " + kConnectLocalhost}, kZOK, kZOK, true},
        {"Socks5BoundIPv6", "socks5", "localhost", nullptr, nullptr,
         {"r3", "w0500", "r16", "w" + reply5("004" + std::string(32, '0') + "0050") + hello},
         {"r " + kGreetingNone, "r " + kConnectLocalhost}, kZOK, kZOK, true},
        {"UserWithoutPasswordOffersNoLogin", "socks5", "localhost", "user", "",
         {"r3", "w0500", "r16", "w" + reply5("0017f0000010050") + hello},
         {"r " + kGreetingNone, "r " + kConnectLocalhost}, kZOK, kZOK, true},
        {"HostOf255Bytes", "socks5", longHost, nullptr, nullptr,
         {"r3", "w0500", "r262", "w" + reply5("0017f0000010050") + hello},
         {"r " + kGreetingNone, "r 05010003ff" + hex(longHost) + "0050"}, kZOK, kZOK, true},
        {"LoginRefused", "socks5", "localhost", "user", "secret", {"r4", "w0502", "r13", "w0101"},
         {"r " + kGreetingBoth, "r " + kLogin}, kZErrProxyAuthFailed, kZErrProxyAuthFailed, false},
        {"NoAcceptableMethod", "socks5", "localhost", nullptr, nullptr, {"r3", "w05ff"}, {"r " + kGreetingNone},
         kZErrProxyNoMethod, kZErrProxyNoMethod, false},
        {"MethodNotOffered", "socks5", "localhost", nullptr, nullptr, {"r3", "w0502"}, {"r " + kGreetingNone},
         kZErrProxyAuthFailed, kZErrProxyAuthFailed, false},
        {"GreetingOfAnotherVersion", "socks5", "localhost", nullptr, nullptr, {"r3", "w0400"},
         {"r " + kGreetingNone}, kZErrProxyFailed, kZErrProxyFailed, false},
        {"GreetingCutShort", "socks5", "localhost", nullptr, nullptr, {"r3", "w05", "s"}, {"r " + kGreetingNone},
         kZErrEOF, kZErrEOF, false},
        {"ConnectRefused", "socks5", "localhost", nullptr, nullptr,
         {"r3", "w0500", "r16", "w05050001" "7f0000010050"}, {"r " + kGreetingNone, "r " + kConnectLocalhost},
         kZErrProxyFailed, kZErrProxyFailed, false},
        {"ConnectReplyOfAnotherVersion", "socks5", "localhost", nullptr, nullptr,
         {"r3", "w0500", "r16", "w04000001" "7f0000010050"}, {"r " + kGreetingNone, "r " + kConnectLocalhost},
         kZErrProxyFailed, kZErrProxyFailed, false},
        {"UnknownBoundAddressType", "socks5", "localhost", nullptr, nullptr,
         {"r3", "w0500", "r16", "w05000007" "7f0000010050"}, {"r " + kGreetingNone, "r " + kConnectLocalhost},
         kZErrProxyFailed, kZErrProxyFailed, false},
        {"ConnectReplyCutShort", "socks5", "localhost", nullptr, nullptr,
         {"r3", "w0500", "r16", "w050000017f00", "s"}, {"r " + kGreetingNone, "r " + kConnectLocalhost}, kZErrEOF,
         kZErrEOF, false},
        {"Socks4", "socks4", "127.0.0.1", nullptr, nullptr, {"r9", "w005a000000000000" + hello},
         {"r " + kSocks4Request}, kZOK, kZOK, true},
        // Refused with the only address: nothing is left to try.
        {"Socks4Refused", "socks4", "127.0.0.1", nullptr, nullptr, {"r9", "w005b000000000000"},
         {"r " + kSocks4Request}, kZErrFail, kZErrProxyFailed, false},
        {"Socks4ReplyOfAnotherVersion", "socks4", "127.0.0.1", nullptr, nullptr, {"r9", "w045a000000000000"},
         {"r " + kSocks4Request}, kZErrProxyFailed, kZErrProxyFailed, false},
        {"Socks4ReplyCutShort", "socks4", "127.0.0.1", nullptr, nullptr, {"r9", "w005a00", "s"},
         {"r " + kSocks4Request}, kZErrEOF, kZErrEOF, false},
    };
}

class ZSocksProxyClientExchange : public ::testing::TestWithParam<Mode> {};

}  // namespace

// The exact bytes the proxy reads, the code of every kind of reply, and the
// target's first bytes (sent right behind the reply) left for the caller.
TEST_P(ZSocksProxyClientExchange, BytesAndRepliesAgainstAScriptedProxy) {
    const Mode mode = GetParam();
    for (const SocksCase& c : socksCases()) {
        SCOPED_TRACE(c.name);
        ScriptedProxy proxy(c.script);
        ASSERT_GT(proxy.port, 0);
        const Exchange exchange = runExchange(mode, proxy.port, c.scheme, c.host, 80, c.user, c.password, c.hasTunnel);
        EXPECT_EQ(exchange.code, mode == Mode::kSync ? c.syncCode : c.asyncCode);
        std::vector<std::string> expected = c.reads;
        expected.push_back("e " + (c.hasTunnel ? hex(kPing) : std::string()));
        EXPECT_EQ(proxy.finish(), expected);
        if (c.hasTunnel) {
            EXPECT_EQ(exchange.tunnelBytes, kHello);
        }
    }
}

// Requests that cannot be built: the asynchronous form refuses before
// sending anything; the synchronous one once the proxy has chosen the step.
TEST_P(ZSocksProxyClientExchange, RequestsThatDoNotFitAreRefused) {
    const Mode mode = GetParam();
    const bool isSync = mode == Mode::kSync;
    const std::string name256(256, 'n');
    const std::string user256(256, 'u');
    struct Case {
        const char* name;
        const char* scheme;
        std::string host;
        const char* user;
        const char* password;
        std::vector<std::string> script;
        std::vector<std::string> syncReads;
        int32_t asyncCode;
    } cases[] = {
        {"HostOf256Bytes", "socks5", name256, nullptr, nullptr, {"r3", "w0500"}, {"r " + kGreetingNone}, kZErrFail},
        {"UserOf256Bytes", "socks5", "localhost", user256.c_str(), "secret", {"r4", "w0502"},
         {"r " + kGreetingBoth}, kZErrFail},
        {"PasswordOf256Bytes", "socks5", "localhost", "user", user256.c_str(), {"r4", "w0502"},
         {"r " + kGreetingBoth}, kZErrFail},
        // SOCKS 4 carries IPv4 only: nothing is sent for an IPv6 target.
        {"Socks4TargetWithoutIPv4", "socks4", "::1", nullptr, nullptr, {}, {}, kZErrProxyFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedProxy proxy(isSync ? c.script : std::vector<std::string>{});
        ASSERT_GT(proxy.port, 0);
        const Exchange exchange = runExchange(mode, proxy.port, c.scheme, c.host, 80, c.user, c.password, false);
        EXPECT_EQ(exchange.code, isSync ? kZErrFail : c.asyncCode);
        std::vector<std::string> expected = isSync ? c.syncReads : std::vector<std::string>{};
        expected.push_back("e ");
        EXPECT_EQ(proxy.finish(), expected);
    }
}

TEST(ZSocksProxyClient, HandlesTheSocksSchemesOnly) {
    ZRef<ZProxyClient> client = newSocksClient();
    const struct {
        const char* scheme;
        bool isHandled;
    } cases[] = {{"socks", true}, {"socks4", true}, {"socks5", true}, {"SOCKS5", false},
                 {"socks4a", false}, {"http", false}, {"https", false}, {nullptr, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scheme ? c.scheme : "(null)");
        ZRef<ZProxyInfo> proxy =
            ZProxyInfo::proxyWithScheme(textOrNull(c.scheme).get(), ZTestString("127.0.0.1").get(), 1080, nullptr, nullptr);
        EXPECT_EQ(client->canHandle(proxy.get()), c.isHandled);
    }
    EXPECT_FALSE(client->canHandle(nullptr));
}

// The HTTP client is asked first, then the SOCKS client, before any other.
TEST(ZSocksProxyClient, RegisteredAfterTheHTTPClient) {
    ZRef<ZClassFactory> registry = ZClassFactory::shared();
    ASSERT_GE(registry->implementationCount(true, ZProxyClient::kClassName), 2);
    ZRef<ZObject> first = registry->createInstance(true, ZProxyClient::kClassName, 0);
    ZRef<ZObject> second = registry->createInstance(true, ZProxyClient::kClassName, 1);
    ASSERT_TRUE(first && second);
    EXPECT_STREQ(first->className(), "ZHTTPProxyClient");
    EXPECT_STREQ(second->className(), "ZSocksProxyClient");
}

namespace {

// A SOCKS client whose targets resolve to a fixed list of addresses, in
// order, for targets with several addresses.
class FixedAddressSocksClient : public ZSocksProxyClient {
public:
    explicit FixedAddressSocksClient(std::vector<const char*> addresses) : m_addresses(std::move(addresses)) {}

protected:
    ZRef<ZArray> resolveTarget(ZString*) override { return list(); }
    int64_t startTargetResolve(ZRunLoop* runLoop, ZString*) override {
        ZRef<ZSelector> deliver = ZSelector::create(this, +[](FixedAddressSocksClient* self) {
            self->targetResolved(7, nullptr, self->list().get());
        });
        return runLoop->performSelector(deliver, false).ok() ? 7 : -1;
    }

private:
    ZRef<ZArray> list() {
        ZRef<ZMutableArray> result = ZMutableArray::array();
        for (const char* text : m_addresses)
            EXPECT_TRUE(result->addObject(ZSocketAddress::addressWithString(ZTestString(text).get()).get()).ok());
        return result;
    }
    std::vector<const char*> m_addresses;
};

}  // namespace

// SOCKS 4 tries the target's IPv4 addresses in order on the same
// connection until one is granted; other families are skipped.
TEST_P(ZSocksProxyClientExchange, Socks4TriesEachIPv4AddressInTurn) {
    const Mode mode = GetParam();
    const std::string refused = "w005b000000000000";
    const std::string granted = "w005a000000000000" + hex(kHello);
    const std::string toFirst = "r 040100507f00000100";
    const std::string toSecond = "r 040100507f00000200";
    const struct {
        const char* name;
        std::vector<const char*> addresses;
        std::vector<std::string> script;
        std::vector<std::string> reads;
        int32_t syncCode;
        int32_t asyncCode;
    } cases[] = {
        {"SecondGranted", {"127.0.0.1", "127.0.0.2"}, {"r9", refused, "r9", granted}, {toFirst, toSecond}, kZOK, kZOK},
        {"IPv6Skipped", {"::1", "127.0.0.2"}, {"r9", granted}, {toSecond}, kZOK, kZOK},
        {"AllRefused", {"127.0.0.1", "127.0.0.2"}, {"r9", refused, "r9", refused}, {toFirst, toSecond}, kZErrFail,
         kZErrProxyFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedProxy proxy(c.script);
        ASSERT_GT(proxy.port, 0);
        ZRef<ZProxyClient> client(new FixedAddressSocksClient(c.addresses));
        const bool isGranted = (mode == Mode::kSync ? c.syncCode : c.asyncCode) == kZOK;
        const Exchange exchange =
            runExchange(mode, proxy.port, "socks4", "several.example", 80, nullptr, nullptr, isGranted, client);
        EXPECT_EQ(exchange.code, mode == Mode::kSync ? c.syncCode : c.asyncCode);
        std::vector<std::string> expected = c.reads;
        expected.push_back("e " + (isGranted ? hex(kPing) : std::string()));
        EXPECT_EQ(proxy.finish(), expected);
        if (isGranted) {
            EXPECT_EQ(exchange.tunnelBytes, kHello);
        }
    }
}

// A proxy that never answers: cancel from another thread ends the
// synchronous exchange, cancelConnect silences the asynchronous one.
TEST(ZSocksProxyClient, CancelEndsAnExchangeWaitingForTheProxy) {
    {
        ScriptedProxy proxy({"r3"});
        ASSERT_GT(proxy.port, 0);
        ZRef<ZProxyClient> client = newSocksClient();
        EXPECT_EQ(cancelWhileWaiting(client.get(), "socks5", proxy, "r " + kGreetingNone), kZErrCancelled);
        EXPECT_EQ(proxy.finish(), (std::vector<std::string>{"e "}));
    }
    {
        ScriptedProxy proxy({"r3", "w0500"});
        ClientStreams streams(proxy.port);
        ASSERT_TRUE(streams.isValid());
        ZRef<ZProxyClient> client = newSocksClient();
        ZRef<ZHostEndpoint> target = ZHostEndpoint::endpointWithHost(ZTestString("localhost").get(), 80);
        ZRef<ZRunLoop> loop = ZRunLoop::create();
        ZRef<CompletionRecorder> recorder = CompletionRecorder::create();
        ASSERT_EQ(client
                      ->connectThroughProxyAsync(loop.get(), ZTestString("socks5").get(), streams.input.get(),
                                                 streams.output.get(), target.get(), nullptr, nullptr,
                                                 recorder->completion())
                      .code(),
                  kZOK);
        client->cancelConnect();
        // The reply arrives and finds no one waiting.
        EXPECT_EQ(proxy.nextLine(), "r " + kGreetingNone);
        ZLoopback::runFor(loop.get(), 0.1);
        EXPECT_FALSE(recorder->hasFinished());
        streams.close();
        EXPECT_EQ(proxy.finish(), (std::vector<std::string>{"e "}));
    }
}

namespace {

ZRef<ZProxyInfo> socksProxy(const char* scheme, int port, const char* user, const char* password) {
    return ZProxyInfo::proxyWithScheme(ZTestString(scheme).get(), ZTestString("127.0.0.1").get(), port,
                                       textOrNull(user).get(), textOrNull(password).get());
}

}  // namespace

// Real SOCKS proxies through the connector: the tunnel carries bytes both
// ways, and logins the proxy refuses end with the SOCKS codes.
TEST_P(ZSocksProxyClientExchange, TunnelsThroughDanteAndMicrosocks) {
    const Mode mode = GetParam();
    {
        Dante dante(/*isLoginRequired=*/false);
        ASSERT_TRUE(dante.isListening());
        for (const char* scheme : {"socks4", "socks5", "socks"}) {
            SCOPED_TRACE(std::string("dante ") + scheme);
            ZRef<ZProxyInfo> proxy = socksProxy(scheme, dante.port, nullptr, nullptr);
            EXPECT_EQ(connectThroughProxy(mode, proxy.get()), kZOK);
        }
    }
    {
        MicroSocks open(nullptr, nullptr);
        ASSERT_TRUE(open.isListening());
        ZRef<ZProxyInfo> proxy = socksProxy("socks5", open.port, nullptr, nullptr);
        EXPECT_EQ(connectThroughProxy(mode, proxy.get()), kZOK);
    }
    Dante dante(/*isLoginRequired=*/true);
    ASSERT_TRUE(dante.isListening());
    MicroSocks microsocks("user", "secret");
    ASSERT_TRUE(microsocks.isListening());
    const struct {
        const char* name;
        const char* user;
        const char* password;
        int32_t code;
    } logins[] = {
        {"RightLogin", "user", "secret", kZOK},
        {"WrongPassword", "user", "wrong", kZErrProxyAuthFailed},
        // Without a login only "no authentication" is offered, which these
        // proxies do not accept.
        {"NoLogin", nullptr, nullptr, kZErrProxyNoMethod},
    };
    for (const int port : {dante.port, microsocks.port}) {
        for (const auto& login : logins) {
            SCOPED_TRACE(std::string(port == dante.port ? "dante " : "microsocks ") + login.name);
            ZRef<ZProxyInfo> proxy = socksProxy("socks5", port, login.user, login.password);
            EXPECT_EQ(connectThroughProxy(mode, proxy.get()), login.code);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ZSocksProxyClient, ZSocksProxyClientExchange, ::testing::Values(Mode::kSync, Mode::kAsync),
                         [](const auto& info) { return info.param == Mode::kSync ? "Sync" : "Async"; });
