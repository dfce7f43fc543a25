#include "Service/Cloud/TLGSConnection.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Text/ZStringToUTF8.h"
#include "ArborModules/HTTPProto/ZHTTPCookieManager.h"
#include "ArborModules/SSLStream/OpenSSL/ZOpenSSLTestSupport.h"
#include "ArborModules/SSLStream/OpenSSL/ZSSLSystemTrustOpenSSL.h"
#include "ArborModules/SSLStream/ZSSLStream.h"
#include "ArborModules/Sockets/ZProxyClient.h"
#include "ArborModules/Sockets/ZProxyInfo.h"
#include "ArborModules/Sockets/ZProxySettingsCustom.h"
#include "ArborModules/Sockets/ZProxyTestSupport.h"
#include "ArborFoundation/SSL/ZOpenSSLCertificate.h"
#include "Service/Cloud/TLGSTestGateway.h"
#include "Support/ZDebugCapture.h"
#include "Service/Cloud/TLGSTestRecorder.h"

using namespace gs_test;

namespace {

ZRef<TLGSConnection> connectionFor(const std::string& url) {
    ZRef<TLGSConnection> connection = TLGSConnection::create();
    EXPECT_TRUE(connection
                    ->setURL(U(url).get(), Z("tla").get(), Z("tla-w").get(), Z("1.5.2.12569/D").get(), 1, nullptr)
                    .ok());
    return connection;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(TLGSConnectionTest, SetURLAcceptsOnlyHTTPAndHTTPS) {
    const struct {
        const char* url;
        bool isAccepted;
    } cases[] = {
        {"https://gs.example.com/api", true},
        {"http://gs.example.com", true},
        {"ftp://gs.example.com", false},
        {"HTTPS://gs.example.com", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ZRef<TLGSConnection> connection = connectionFor("https://first.example.com");
        EXPECT_EQ(c.isAccepted, connection->setURL(U(c.url).get(), nullptr, nullptr, nullptr, 1, nullptr).ok());
        EXPECT_EQ(c.isAccepted ? c.url : "https://first.example.com",
                  ZStringToUTF8(connection->url() ? connection->url()->absoluteString().get() : nullptr, "(null)").substr(0, strlen(c.isAccepted ? c.url : "https://first.example.com")));
    }
    ZRef<TLGSConnection> connection = TLGSConnection::create();
    EXPECT_TRUE(connection->setURL(nullptr, nullptr, nullptr, nullptr, 1, nullptr).failed());
    EXPECT_STREQ("ProxyError", TLGSConnection::stateName(6));
    EXPECT_EQ(nullptr, TLGSConnection::stateName(7));
    EXPECT_STREQ("LoggingOut", TLGSConnection::loginStateName(4));
    EXPECT_EQ(nullptr, TLGSConnection::loginStateName(-1));
}

// "register" carries the body keys and a two-word User-Agent; the reply's
// identifier becomes the third word, the session cookie goes with later
// requests, and a request without body has no Content-Type.
TEST(TLGSConnectionTest, RegistersAndFollowsTheSession) {
    TestGateway gateway;
    ASSERT_TRUE(gateway.isRunning());
    ZRef<TLGSConnection> connection = connectionFor(gateway.url());
    ZRef<Recorder> recorder = Recorder::create();
    recorder->observe(connection.get());
    connection->connectIfIdle();
    ASSERT_TRUE(runUntil([&] { return connection->state() != kTLGSConnecting; }));
    EXPECT_EQ(kTLGSConnected, connection->state());
    EXPECT_EQ(kTLGSNoLogin, connection->loginState());
    EXPECT_EQ((std::vector<std::string>{"state:1", "state:2"}), recorder->events);
    EXPECT_EQ("M-1234", ZStringToUTF8(connection->machineUID().get(), "(null)"));
    EXPECT_EQ(0u, ZStringToUTF8(connection->sessionId().get(), "(null)").rfind("S-", 0));
    EXPECT_TRUE(connection->hasConninfoTimeout());
    EXPECT_EQ(45.0, connection->conninfoTimeout());
    EXPECT_EQ("owner@example.com", ZStringToUTF8(connection->accountName().get(), "(null)"));
    EXPECT_TRUE(connection->canChat());
    EXPECT_FALSE(connection->canEditGroups());
    ASSERT_TRUE(connection->validatedACL());

    ZRef<TLGSMessage> ping = connection->messageWithName(Z("agentpong").get(), nullptr, false);
    ping->send();
    ASSERT_TRUE(runUntil([&] { return gateway.requests().size() == 2; }));
    const std::vector<std::string> requests = gateway.requests();
    const std::string& reg = requests[0];
    EXPECT_TRUE(has(reg, R"("path": "/register")")) << reg;
    EXPECT_TRUE(has(reg, R"("User-Agent": "tla-w 1.5.2.12569/D")")) << reg;
    EXPECT_TRUE(has(reg, R"("Content-Type": "application/x-plist")")) << reg;
    for (const char* key : {"machinename", "deviceuid", "deviceinfodict", "product_id", "product_version"})
        EXPECT_TRUE(has(reg, std::string("\"") + key + "\":")) << key;
    for (const char* key : {"access_token", "login", "password", "acl"})
        EXPECT_FALSE(has(reg, std::string("\"") + key + "\":")) << key;
    const std::string& pong = requests[1];
    EXPECT_TRUE(has(pong, R"("path": "/agentpong")")) << pong;
    EXPECT_TRUE(has(pong, R"("User-Agent": "tla-w 1.5.2.12569/D M-1234")")) << pong;
    EXPECT_TRUE(has(pong, "sessionid=" + ZStringToUTF8(connection->sessionId().get(), "(null)"))) << pong;
    EXPECT_FALSE(has(pong, "Content-Type")) << pong;
    EXPECT_TRUE(has(pong, R"("body": null)")) << pong;

    // The access list goes with one "register" only.
    connection->updateRegistration(ZArray::arrayWithObject(Z("a@example.com").get()).get(), nullptr, nullptr);
    ASSERT_TRUE(runUntil([&] { return gateway.requests().size() == 3 && connection->isConnected(); }));
    EXPECT_TRUE(has(gateway.requests()[2], R"("acl": ["a@example.com"])")) << gateway.requests()[2];
    connection->updateRegistration(nullptr, ZDictionary::dictionary().get(), nullptr);
    ASSERT_TRUE(runUntil([&] { return gateway.requests().size() == 4 && connection->isConnected(); }));
    EXPECT_FALSE(has(gateway.requests()[3], R"("acl")")) << gateway.requests()[3];
}

// Delays: 5, 10, 20, 40, 80, 120, 120 after failures; reset to 5 by a
// success; a server error raises the delay to a random 30 to 89 s; after
// disconnect a scheduled reconnect does nothing.
TEST(TLGSConnectionTest, BacksOffOnTheInjectedTimer) {
    TestGateway gateway;
    ASSERT_TRUE(gateway.isRunning());
    ZRef<TLGSConnection> connection = connectionFor("http://127.0.0.1:" + std::to_string(http_test::freePort()) + "/gs");
    std::vector<double> delays;
    ZRef<ZSelector> pending;
    connection->setTimerSchedulerForTesting([&](ZRef<ZSelector> fire, double delay) {
        delays.push_back(delay);
        pending = std::move(fire);
    });
    uint32_t draw = 7;
    connection->setRandomForTesting([&] { return draw; });
    auto fireAndWait = [&](const std::function<bool()>& until) {
        ZRef<ZSelector> fire = std::move(pending);
        ASSERT_TRUE(fire);
        (void)fire->perform();  // the reconnect callback answers nothing
        ASSERT_TRUE(runUntil(until));
    };
    connection->connectIfIdle();
    ASSERT_TRUE(runUntil([&] { return delays.size() == 1; }));
    for (size_t n = 2; n <= 7; ++n)
        fireAndWait([&] { return delays.size() == n; });
    EXPECT_EQ((std::vector<double>{5, 10, 20, 40, 80, 120, 120}), delays);
    EXPECT_EQ(kTLGSNoConnection, connection->state());

    // A success resets the delay; a server error raises it to 30 + 7, then
    // it doubles; a second server error keeps the larger doubled value.
    ASSERT_TRUE(connection->setURL(U(gateway.url("/gs")).get(), Z("tla").get(), Z("tla-w").get(), Z("1").get(), 1,
                                   nullptr)
                    .ok());
    fireAndWait([&] { return connection->isConnected(); });
    EXPECT_EQ(5.0, connection->reconnectDelay());
    gateway.script(R"({"register": [{"http": 500}]})");
    connection->updateRegistration(nullptr, nullptr, ZArray::array().get());
    ASSERT_TRUE(runUntil([&] { return delays.size() == 8; }));
    EXPECT_EQ(kTLGSServerError, connection->state());
    draw = 0;
    fireAndWait([&] { return delays.size() == 9; });
    EXPECT_EQ((std::vector<double>{37, 74}), std::vector<double>(delays.begin() + 7, delays.end()));
    EXPECT_EQ(120.0, connection->reconnectDelay());

    // Switched off: the scheduled reconnect sends nothing.
    const size_t sent = gateway.requests().size();
    connection->disconnect();
    ZRef<ZSelector> late = std::move(pending);
    (void)late->perform();  // answers nothing
    EXPECT_TRUE(ZRunLoop::mainRunLoop()->runUntil(0.2).ok());
    EXPECT_EQ(sent, gateway.requests().size());
    EXPECT_EQ(kTLGSNoConnection, connection->state());
}

TEST(TLGSConnectionTest, RegisterWithoutSessionCookieIsAServerError) {
    TestGateway gateway;
    ASSERT_TRUE(gateway.isRunning());
    // The session is looked up in the process's shared cookie store by host
    // alone: the "sessionid" cookie an earlier test's gateway on 127.0.0.1
    // (another port) left there would be taken for this reply's.
    ZHTTPCookieManager::sharedManager()->removeAllCookies();
    gateway.script(R"({"register": [{"cookie": false, "plist": {"status": 0, "machineuid": "M-1"}}]})");
    ZRef<TLGSConnection> connection = connectionFor(gateway.url("/nocookie/"));
    std::vector<double> delays;
    connection->setTimerSchedulerForTesting([&](ZRef<ZSelector>, double delay) { delays.push_back(delay); });
    connection->setRandomForTesting([] { return 59u; });
    connection->connectIfIdle();
    ASSERT_TRUE(runUntil([&] { return !delays.empty(); }));
    EXPECT_EQ(kTLGSServerError, connection->state());
    EXPECT_EQ(89.0, delays[0]);
    EXPECT_TRUE(has(gateway.requests()[0], R"("path": "/nocookie/register")"));
}

// Certificates: the gateway's TLS failures reach the connection as the
// TLS layer's codes and states.
TEST(TLGSConnectionTest, CertificateFailuresSetTheirStates) {
    ZOpenSSLTest::Certificates certificates;
    ASSERT_TRUE(certificates.isValid);
    ZRef<ZOpenSSLCertificate> ca =
        ZOpenSSLCertificate::certificateWithPEMData(ZOpenSSLTest::dataOfFile(certificates.path("ca.pem")).get());
    ASSERT_TRUE(ca);
    const struct {
        const char* certificate;
        const char* key;
        bool trustsCA;
        int32_t code;
        TLGSConnectionState state;
    } cases[] = {
        {"chain.pem", "server.key", true, 0, kTLGSConnected},
        {"self.pem", "self.key", true, kZSSLErrSelfSigned, kTLGSSSLError},
        {"chain.pem", "server.key", false, kZSSLErrChain, kTLGSSSLError},
        // A trusted chain for another name: a name mismatch, which is no TLS
        // state of its own.
        {"othercn.pem", "othercn.key", true, kZSSLErrCommonName, kTLGSNoConnection},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + (c.trustsCA ? " trusted" : " untrusted"));
        TestGateway gateway(certificates.path(c.certificate), certificates.path(c.key));
        ASSERT_TRUE(gateway.isRunning());
        if (c.trustsCA) {
            ASSERT_TRUE(ZSSLSystemTrustOpenSSL::addTrustAnchor(ca.get()).ok());
        }
        ZRef<TLGSConnection> connection = connectionFor(gateway.url("/gs"));
        connection->setTimerSchedulerForTesting([](ZRef<ZSelector>, double) {});
        connection->connectIfIdle();
        EXPECT_TRUE(runUntil([&] { return connection->state() != kTLGSConnecting; }));
        EXPECT_EQ(c.state, connection->state());
        if (c.code) {
            ZRef<Recorder> recorder = Recorder::create();
            ZRef<TLGSMessage> message = connection->messageWithName(Z("report").get(), nullptr, false);
            recorder->observe(message.get(), /*withFailures=*/true);
            message->send();
            ASSERT_TRUE(runUntil([&] { return !recorder->events.empty(); }));
            EXPECT_EQ("failure:" + std::to_string(c.code), recorder->events[0]);
        }
        ZSSLSystemTrustOpenSSL::removeAddedTrustAnchors();
    }
}

// Through microsocks with user and password; a wrong password is a proxy
// failure.
TEST(TLGSConnectionTest, RegistersThroughASocksProxy) {
    TestGateway gateway;
    ASSERT_TRUE(gateway.isRunning());
    ZProxyTest::MicroSocks microsocks("user", "secret");
    ASSERT_TRUE(microsocks.isListening());
    const struct {
        const char* password;
        TLGSConnectionState state;
    } cases[] = {{"wrong", kTLGSProxyError}, {"secret", kTLGSConnected}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        ZRef<ZProxySettingsCustom> proxies = ZProxySettingsCustom::settings();
        proxies->addProxy(ZProxyInfo::proxyWithScheme(Z("socks").get(), Z("127.0.0.1").get(), microsocks.port,
                                                      Z("user").get(), Z(c.password).get())
                              .get());
        ZProxySettings::setCurrentSettings(proxies.get());
        ZRef<TLGSConnection> connection = connectionFor(gateway.url("/gs"));
        connection->setTimerSchedulerForTesting([](ZRef<ZSelector>, double) {});
        connection->connectIfIdle();
        EXPECT_TRUE(runUntil([&] { return connection->state() != kTLGSConnecting; }));
        EXPECT_EQ(c.state, connection->state());
        ZProxySettings::setCurrentSettings(nullptr);
    }
}

}  // namespace

namespace {

// Internet access coming back while a reconnect is pending registers at
// once; a report of no access, or of access with nothing pending, does
// nothing.
TEST(TLGSConnectionTest, ReachabilityRegistersOnlyWhileAReconnectIsPending) {
    TestGateway gateway;
    ASSERT_TRUE(gateway.isRunning());
    ZRef<TLGSConnection> connection = connectionFor("http://127.0.0.1:" + std::to_string(http_test::freePort()) + "/gs");
    connection->setTimerSchedulerForTesting([](ZRef<ZSelector>, double) {});
    connection->reachabilityChanged(true);
    EXPECT_EQ(kTLGSNoConnection, connection->state());
    connection->connectIfIdle();
    ASSERT_TRUE(runUntil([&] { return connection->isReconnectPending(); }));
    ASSERT_TRUE(connection->setURL(U(gateway.url("/gs")).get(), Z("tla").get(), Z("tla-w").get(), Z("1").get(), 1,
                                   nullptr)
                    .ok());
    connection->reachabilityChanged(false);
    EXPECT_TRUE(ZRunLoop::mainRunLoop()->runUntil(0.1).ok());
    EXPECT_TRUE(gateway.requests().empty());
    connection->reachabilityChanged(true);
    EXPECT_TRUE(runUntil([&] { return connection->isConnected(); }));
    EXPECT_EQ(1u, gateway.requests().size());
}

}  // namespace

namespace {

// A plain http gateway off this machine is accepted with one warning; the
// logged register and refused bodies never show the password.
TEST(TLGSConnectionTest, LogsWarnOfPlainHTTPOnceAndHideThePassword) {
    {
        ZDebugCapture capture;
        ZRef<TLGSConnection> connection = TLGSConnection::create();
        for (const char* url : {"http://gs.example.com/", "http://gs.example.com/", "http://127.0.0.1/",
                                "https://gs.example.com/"})
            EXPECT_TRUE(connection->setURL(U(url).get(), nullptr, nullptr, nullptr, 1, nullptr).ok());
        EXPECT_EQ(1u, capture.count("gateway URL is not encrypted"));
        ZRef<TLGSConnection> local = TLGSConnection::create();
        EXPECT_TRUE(local->setURL(U("http://127.0.0.1:1/").get(), nullptr, nullptr, nullptr, 1, nullptr).ok());
        EXPECT_EQ(1u, capture.count("gateway URL is not encrypted"));
    }
    TestGateway gateway;
    ASSERT_TRUE(gateway.isRunning());
    gateway.script(R"({"register": [{"http": 500}]})");
    ZDebugCapture capture;
    ZRef<TLGSConnection> connection = connectionFor(gateway.url("/gs"));
    connection->setTimerSchedulerForTesting([](ZRef<ZSelector>, double) {});
    connection->setLogin(Z("user").get(), Z("pw").get());
    connection->connectIfIdle();
    ASSERT_TRUE(runUntil([&] { return connection->state() == kTLGSServerError; }));
    EXPECT_TRUE(has(gateway.requests()[0], R"("password": "8fe4c11451281c094a6578e6ddbf5eed")")) << gateway.requests()[0];
    EXPECT_EQ(0u, capture.count("8fe4c11451281c094a6578e6ddbf5eed"));
    EXPECT_GE(capture.count("bad message, status 500"), 1u);
    EXPECT_GE(capture.count("***"), 2u);
}

}  // namespace

namespace {

// The register reply that makes a connection holding tokens refresh them:
// "login_status" other than 1, and the token endpoint of the gateway.
std::string registerReply(const TestGateway& gateway, int loginStatus) {
    return R"({"plist": {"status": 0, "machineuid": "M-1234", "login_status": )" + std::to_string(loginStatus) +
           R"(, "token_info": {"token": ")" + gateway.url("/oauth/token") + R"("}}})";
}

// The gateway refuses the access token: the connection asks the token
// endpoint (a GET with the four query fields), takes the new tokens from its
// JSON reply, tells its token observers and registers again with them. The
// tokens never reach the log.
TEST(TLGSConnectionTest, RefreshesExpiredTokens) {
    TestGateway gateway;
    ASSERT_TRUE(gateway.isRunning());
    gateway.script(R"({"register": [)" + registerReply(gateway, 0) + "," + registerReply(gateway, 1) +
                   R"(], "token": [{"json": {"status": 0, "access_token": "new-at", "refresh_token": "new-rt"}}]})");
    ZDebugCapture capture;
    ZRef<TLGSConnection> connection = connectionFor(gateway.url("/gs"));
    connection->setTimerSchedulerForTesting([](ZRef<ZSelector>, double) {});
    ZRef<Recorder> recorder = Recorder::create();
    recorder->observe(connection.get());
    int tokenCalls = 0;
    struct TokenCounter : ZObject {
        int* calls = nullptr;
        void tokens() { ++*calls; }
    };
    ZRef<TokenCounter> counter(new TokenCounter);
    counter->calls = &tokenCalls;
    connection->tokenObservers.add(ZSelector::createWithMethod(counter.get(), &TokenCounter::tokens));
    connection->setTokens(Z("old-at").get(), Z("old-rt").get());
    connection->connectIfIdle();
    ASSERT_TRUE(runUntil([&] { return connection->loginState() == kTLGSLoggedIn; }));
    EXPECT_EQ(kTLGSConnected, connection->state());
    EXPECT_EQ(1, tokenCalls);
    // Connecting (logging in) throughout the refresh, then connected.
    EXPECT_EQ((std::vector<std::string>{"state:1", "state:2"}), recorder->events);
    const std::vector<std::string> requests = gateway.requests();
    ASSERT_EQ(3u, requests.size());
    EXPECT_TRUE(has(requests[0], R"("access_token": "old-at")")) << requests[0];
    for (const char* field : {"client_id=tla", "access_token=old-at", "refresh_token=old-rt", "grant_type=refresh_token"})
        EXPECT_TRUE(has(requests[1], field)) << field << " in " << requests[1];
    EXPECT_TRUE(has(requests[1], R"("path": "/oauth/token?)")) << requests[1];
    EXPECT_TRUE(has(requests[1], R"("body": null)")) << requests[1];
    EXPECT_TRUE(has(requests[2], R"("access_token": "new-at")")) << requests[2];
    for (const char* secret : {"old-at", "old-rt", "new-at", "new-rt"})
        EXPECT_EQ(0u, capture.count(secret)) << secret;
    EXPECT_GE(capture.count("access_token=***"), 1u);
}

// A refusal ("status" missing, not 0, or not a number) is a wrong login; a
// reply that cannot be read (HTTP failure, not JSON, not an object, nested
// too deep) is a failed refresh, retried with the next registration.
TEST(TLGSConnectionTest, TokenRefreshFailures) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    const struct {
        std::string reply;
        bool isWrongLogin;  // else a reconnect is pending
    } cases[] = {
        {R"({"json": {"status": 1}})", true},
        {R"({"json": {"access_token": "x"}})", true},
        {R"({"json": {"status": "0"}})", true},
        {R"({"http": 500, "json": {"status": 0}})", false},
        {R"({"raw": "status=0"})", false},
        {R"({"json": [0]})", false},
        {R"({"raw": ""})", false},
        {R"({"raw": ")" + deep + R"("})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 60));
        TestGateway gateway;
        ASSERT_TRUE(gateway.isRunning());
        gateway.script(R"({"register": [)" + registerReply(gateway, 0) + R"(], "token": [)" + c.reply + "]}");
        ZRef<TLGSConnection> connection = connectionFor(gateway.url("/gs"));
        connection->setTimerSchedulerForTesting([](ZRef<ZSelector>, double) {});
        connection->setTokens(Z("old-at").get(), Z("old-rt").get());
        connection->connectIfIdle();
        ASSERT_TRUE(runUntil([&] { return gateway.requests().size() == 2 && connection->state() != kTLGSConnecting; }));
        if (c.isWrongLogin) {
            EXPECT_EQ(kTLGSConnected, connection->state());
            EXPECT_EQ(kTLGSWrongLogin, connection->loginState());
        } else {
            EXPECT_TRUE(connection->isReconnectPending());
        }
    }
}

}  // namespace
