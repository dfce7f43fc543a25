#include "Service/Cloud/TLGSConnectivityCheck.h"

#include <gtest/gtest.h>

#include <string>

#include "ArborModules/SSLStream/OpenSSL/ZOpenSSLTestSupport.h"
#include "ArborModules/Sockets/ZProxyInfo.h"
#include "ArborModules/Sockets/ZProxySettingsCustom.h"
#include "ArborModules/Sockets/ZProxyTestSupport.h"
#include "Service/Cloud/TLGSTestGateway.h"
#include "Service/Cloud/TLGSTestRecorder.h"

using namespace gs_test;

namespace {

// Reports the settled state once and leaves the private connection
// disconnected: 2, 4, 5, 6, 0, 3 for gateways scripted for each.
TEST(TLGSConnectivityCheckTest, ReportsTheSettledState) {
    ZOpenSSLTest::Certificates certificates;
    ASSERT_TRUE(certificates.isValid);
    TestGateway plain;
    TestGateway selfSigned(certificates.path("self.pem"), certificates.path("self.key"));
    // A gateway of its own behind the proxy, so no kept-alive connection to
    // the plain one is reused past it.
    TestGateway proxied;
    ASSERT_TRUE(plain.isRunning() && selfSigned.isRunning() && proxied.isRunning());
    ZProxyTest::MicroSocks microsocks("user", "secret");
    ASSERT_TRUE(microsocks.isListening());
    const std::string refused = "http://127.0.0.1:" + std::to_string(http_test::freePort()) + "/gs";
    const struct {
        std::string url;
        const char* script;
        bool viaBadProxy;
        const char* result;
    } cases[] = {
        {plain.url("/gs"), "{}", false, "result:2"},
        {plain.url("/gs"), R"({"register": [{"cookie": false}]})", false, "result:4"},
        {selfSigned.url("/gs"), "{}", false, "result:5"},
        {proxied.url("/gs"), "{}", true, "result:6"},
        {refused, "{}", false, "result:0"},
        {plain.url("/gs"), R"({"register": [{"plist": {"status": -10009}}]})", false, "result:3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.result) + " " + c.script);
        plain.script(c.script);
        if (c.viaBadProxy) {
            ZRef<ZProxySettingsCustom> proxies = ZProxySettingsCustom::settings();
            proxies->addProxy(ZProxyInfo::proxyWithScheme(Z("socks").get(), Z("127.0.0.1").get(), microsocks.port,
                                                          Z("user").get(), Z("wrong").get())
                                  .get());
            ZProxySettings::setCurrentSettings(proxies.get());
        }
        ZRef<TLGSConnectivityCheck> check = TLGSConnectivityCheck::create();
        ZRef<Recorder> recorder = Recorder::create();
        check->resultObservers.add(ZSelector::createWithMethod(recorder.get(), &Recorder::onResult));
        ASSERT_TRUE(check->checkURL(U(c.url).get(), Z("tla").get(), Z("tla-w").get(), Z("1").get(), 1, nullptr).ok());
        check->start();
        ASSERT_TRUE(runUntil([&] { return !recorder->events.empty(); }));
        EXPECT_TRUE(ZRunLoop::mainRunLoop()->runUntil(0.1).ok());
        EXPECT_EQ(std::vector<std::string>{c.result}, recorder->events);
        EXPECT_EQ(kTLGSNoConnection, check->connection()->state());
        EXPECT_FALSE(check->connection()->isReconnectPending() && check->connection()->state() != kTLGSNoConnection);
        ZProxySettings::setCurrentSettings(nullptr);
    }
    // A URL that is not http or https leaves nothing to check.
    ZRef<TLGSConnectivityCheck> check = TLGSConnectivityCheck::create();
    EXPECT_TRUE(check->checkURL(U("ftp://127.0.0.1/").get(), nullptr, nullptr, nullptr, 1, nullptr).failed());
    check->start();
    EXPECT_EQ(kTLGSNoConnection, check->connection()->state());
}

}  // namespace
