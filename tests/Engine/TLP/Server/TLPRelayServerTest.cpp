#include "Engine/TLP/Server/TLPRelayServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "ArborFoundation/Runtime/ZSelector.h"
#include "Engine/TLP/Server/TLPLocalServices.h"
#include "Engine/TLP/TLPTestSupport.h"

using namespace TLPLocalServices;

namespace {

constexpr char kKey[] = "0123456789abcdef";

class RelayObserver : public ZObject {
public:
    static constexpr char kClassName[] = "RelayObserver";
    ZClassName className() const override { return kClassName; }
    std::atomic<int> reports{0};
    std::atomic<int64_t> lastResult{1};
    void failed(TLPRelayServer*, ZResult result) {
        lastResult = result.code();
        ++reports;
    }
};

// A relay over the "mine" end of a loopback pair; the test is the viewer
// at the other end.
struct Relay {
    LoopThread loopThread;
    ZLoopback::TCPPair pair = ZLoopback::makeTCPPair();
    ZRef<RelayObserver> observer{new RelayObserver};
    ZRef<TLPRelayServer> relay;

    Relay(int port, int32_t encryption, ZData* key) {
        ZRef<ZSocketInputStream> in = ZSocketInputStream::streamWithSocket(pair.mine.get());
        ZRef<ZSocketOutputStream> out = ZSocketOutputStream::streamWithSocket(pair.mine.get());
        relay = TLPRelayServer::create(loopThread.loop.get(), in.get(), out.get(), static_cast<uint16_t>(port),
                                       encryption, key);
        relay->addObserver(ZSelector::createWithMethod(observer.get(), &RelayObserver::failed));
    }
    ~Relay() { relay->stop(); }
};

}  // namespace

TEST(TLPRelayServerTest, CopiesBothWaysToALocalServiceByteForByte) {
    EchoService echo;
    ASSERT_TRUE(echo.isListening());
    ZRef<ZData> key = ZData::dataWithBytes(kKey, 16);
    struct Case {
        const char* name;
        int32_t encryption;
        bool hasKey;
        bool isEncrypted;
    } cases[] = {
        {"plain", 0, false, false},
        {"encryption without a key", 1, false, false},
        {"a key without encryption", 0, true, false},
        {"encrypted", 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLPTest::LogCapture log;
        Relay r(echo.port, c.encryption, c.hasKey ? key.get() : nullptr);
        EXPECT_EQ(r.relay->isEncrypted(), c.isEncrypted);
        r.relay->start();
        ViewerStreams viewer(r.pair.peer.get(), c.isEncrypted ? key.get() : nullptr);
        const std::string bytes = ZLoopback::pattern(3 << 20, 7);
        EXPECT_TRUE(viewer.echo(bytes) == bytes);
        EXPECT_EQ(log.count(c.isEncrypted ? ", is encrypted 1" : ", is encrypted 0"), 1u);
        EXPECT_EQ(r.observer->reports.load(), 0);
        EXPECT_EQ(r.relay->port(), echo.port);
    }
}

TEST(TLPRelayServerTest, AClosedPortTellsTheObserversMinusOne) {
    TLPTest::LogCapture log;
    Relay r(ZProxyTest::freePort(), 0, nullptr);
    r.relay->start();
    EXPECT_TRUE(TLPTest::waitUntil([&] { return r.observer->reports.load() > 0; }));
    EXPECT_EQ(r.observer->lastResult.load(), -1);
    EXPECT_EQ(log.count("relayLocalConnect fail") + log.count("localConnect failed"), 1u);
}

TEST(TLPRelayServerTest, TheEndOfEitherSideIsToldAndStopClosesBoth) {
    EchoService echo;
    ASSERT_TRUE(echo.isListening());
    for (bool viewerCloses : {true, false}) {
        SCOPED_TRACE(viewerCloses ? "viewer closes" : "stopped");
        Relay r(echo.port, 0, nullptr);
        r.relay->start();
        ViewerStreams viewer(r.pair.peer.get(), nullptr);
        EXPECT_EQ(viewer.echo("ping"), "ping");
        if (viewerCloses) {
            r.pair.peer->close();
            EXPECT_TRUE(TLPTest::waitUntil([&] { return r.observer->reports.load() > 0; }));
            EXPECT_EQ(r.observer->lastResult.load(), kZErrEOF);
        } else {
            r.relay->stop();
            // The viewer's connection ends, and nobody is told.
            EXPECT_EQ(viewer.receive(1), "");
            EXPECT_EQ(r.observer->reports.load(), 0);
        }
    }
}
