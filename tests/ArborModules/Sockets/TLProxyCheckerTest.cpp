#include "ArborModules/Sockets/TLProxyChecker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/Sockets/ZProxyClient.h"
#include "ArborModules/Sockets/ZProxyInfo.h"
#include "ArborModules/Sockets/ZProxyTestSupport.h"
#include "Support/ZTestStrings.h"

using namespace ZProxyTest;

namespace {

// Records the delegate's calls and the thread of the result.
class Recorder : public TLProxyCheckerDelegate {
public:
    void proxyCheckStarted() override { ++started; }
    void proxyCheckFinished(ZResult result) override {
        code = result.code();
        isOnTestThread = std::this_thread::get_id() == m_testThread;
        ++finished;
    }
    std::atomic<int> started{0};
    std::atomic<int> finished{0};
    std::atomic<int32_t> code{1};
    std::atomic<bool> isOnTestThread{false};

private:
    std::thread::id m_testThread = std::this_thread::get_id();
};

ZRef<ZProxyInfo> proxyInfo(const char* scheme, int port, const char* user = nullptr, const char* password = nullptr) {
    return ZProxyInfo::proxyWithScheme(ZTestString(scheme).get(), ZTestString("127.0.0.1").get(), port,
                                       user ? ZTestString(user).get() : nullptr,
                                       password ? ZTestString(password).get() : nullptr);
}

// A probe target: a loopback listener whose queue takes the connection.
struct ProbeTarget {
    int port = 0;
    int listener = ZLoopback::listenTCP(&port);
    ~ProbeTarget() {
        if (listener >= 0)
            ::close(listener);
    }
};

// Runs one check through the proxy to the target; the delegate's code, or 1
// when it was not told within the bound.
int32_t runCheck(ZProxyInfo* proxy, int targetPort, Recorder& recorder) {
    ZRef<TLProxyChecker> checker = TLProxyChecker::checkerWithDelegate(&recorder);
    checker->setProbeTarget(ZTestString("127.0.0.1").get(), targetPort);
    checker->check(proxy);
    EXPECT_EQ(recorder.started.load(), 1);
    EXPECT_TRUE(ZLoopback::runUntil(ZRunLoop::mainRunLoop().get(), [&] { return recorder.finished > 0; }));
    EXPECT_TRUE(recorder.isOnTestThread);
    // One checker, one check: a second one does nothing.
    checker->check(proxy);
    EXPECT_EQ(recorder.started.load(), 1);
    return recorder.code;
}

}  // namespace

// The check's answer for proxies that reach the target, refuse it, are not
// proxies of their kind, or cannot be reached.
TEST(TLProxyChecker, AnswersTheConnectorsCodeOnTheMainThread) {
    ProbeTarget target;
    ASSERT_GE(target.listener, 0);

    TinyProxy tinyproxy(/*allowedPort=*/0);
    ASSERT_TRUE(tinyproxy.isListening());
    MicroSocks microsocks("user", "secret");
    ASSERT_TRUE(microsocks.isListening());
    // Accepts TCP, but answers a SOCKS greeting with HTTP.
    ScriptedProxy notSocks({"r3", "w" + hex("HTTP/1.1 400 Bad Request\r\n\r\n")});

    const struct {
        const char* name;
        ZRef<ZProxyInfo> proxy;
        int32_t code;
    } cases[] = {
        {"TunnelThroughHTTPProxy", proxyInfo("https", tinyproxy.port), kZOK},
        {"PlainHTTPProxyAcceptsTCP", proxyInfo("http", tinyproxy.port), kZOK},
        {"SocksWithLogin", proxyInfo("socks5", microsocks.port, "user", "secret"), kZOK},
        {"SocksLoginRefused", proxyInfo("socks5", microsocks.port, "user", "wrong"), kZErrProxyAuthFailed},
        {"NotASocksProxy", proxyInfo("socks5", notSocks.port), kZErrProxyFailed},
        {"UnreachableProxy", proxyInfo("socks5", freePort()), kZErrProxyFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        EXPECT_EQ(runCheck(c.proxy.get(), target.port, recorder), c.code);
    }
}

// Cancelled while the proxy keeps silent: the connect ends at once and the
// delegate hears nothing more.
TEST(TLProxyChecker, CancelledCheckReportsNothing) {
    ProbeTarget target;
    ScriptedProxy silent({"r3"});
    ASSERT_GT(silent.port, 0);
    Recorder recorder;
    ZRef<TLProxyChecker> checker = TLProxyChecker::checkerWithDelegate(&recorder);
    checker->setProbeTarget(ZTestString("127.0.0.1").get(), target.port);
    ZRef<ZProxyInfo> proxy = proxyInfo("socks5", silent.port);
    checker->check(proxy.get());
    // The greeting has arrived: the probe waits for the reply.
    ASSERT_EQ(silent.nextLine(), "r 050100");
    checker->cancel();
    EXPECT_TRUE(ZLoopback::runUntil(ZRunLoop::mainRunLoop().get(),
                                    [&] { return checker->result().code() == kZErrCancelled; }));
    ZLoopback::runFor(ZRunLoop::mainRunLoop().get(), 0.1);
    EXPECT_EQ(recorder.started.load(), 1);
    EXPECT_EQ(recorder.finished.load(), 0);
}

TEST(TLProxyChecker, NullProxyStartsNothing) {
    Recorder recorder;
    ZRef<TLProxyChecker> checker = TLProxyChecker::checkerWithDelegate(&recorder);
    checker->check(nullptr);
    checker->cancel();
    EXPECT_EQ(recorder.started.load(), 0);
    EXPECT_EQ(checker->result().code(), kZErrFail);
}
