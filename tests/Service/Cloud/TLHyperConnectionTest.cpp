#include "Service/Cloud/TLHyperConnection.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborModules/ZUDP/ZSocketZUDP.h"
#include "Service/Cloud/TLGSTestGateway.h"
#include "Service/Cloud/TLHyperSettings.h"
#include "Service/Cloud/TLHyperTestLoop.h"
#include "Service/Cloud/TLHyperTestRecorder.h"
#include "Service/Cloud/TLHyperTestViewer.h"
#include "Support/ZLogCapture.h"
#include "Support/ZTestStrings.h"

namespace {

using hyper_test::HyperRecorder;
using hyper_test::HyperViewer;
using hyper_test::LoopThread;
using hyper_test::readExactly;

ZRef<ZString> S(const char* text) { return ZTestString(text); }

const char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";
const uint8_t kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

struct Case {
    const char* label;
    bool isKeyed;          // the viewer advertises crypt methods (and uses the key)
    bool hasSessionKey;    // this side got a key with the request
    const char* path;      // the viewer's path
    bool p2pFirst;
    const char* expectedEvent;
    const char* expectedViewerLine;
    bool expectsTCPCandidate;
};

class TLHyperConnectionServerTest : public ::testing::TestWithParam<Case> {};

TEST_P(TLHyperConnectionServerTest, ServesTheViewersPath) {
    const Case& c = GetParam();
    std::vector<std::string> args = {"--gateway-listen", "--token", "tok-1", "--machine", "viewer-uid", "--path",
                                     c.path, "--exchange"};
    if (c.isKeyed) {
        args.push_back("--key");
        args.push_back(kKeyHex);
    }
    if (c.p2pFirst)
        args.push_back("--p2p-first");
    HyperViewer viewer(args);
    const std::string listening = viewer.lineStartingWith("listening ");
    ASSERT_FALSE(listening.empty()) << viewer.transcript;
    const int port = std::atoi(listening.c_str() + 10);

    LoopThread thread;
    ZRef<HyperRecorder> recorder = HyperRecorder::create();
    ZRef<TLHyperSettings> settings = TLHyperSettings::create();
    settings->tcpPorts = {};
    if (c.hasSessionKey)
        settings->sessionKey = ZData::dataWithBytes(kKey, sizeof kKey);
    ZRef<ZArray> tunnels = ZArray::arrayWithObject(
        ZDictionary::dictionaryWithObjectForKey(
            ZArray::arrayWithObjects({S(("tcp://127.0.0.1:" + std::to_string(port)).c_str()).get(),
                                      S("udp://127.0.0.1:9").get(), S("bogus").get()})
                .get(),
            S("entries").get())
            .get());
    ZRef<ZDictionary> params = ZDictionary::dictionaryWithObjectForKey(S("viewer-uid").get(), S("peerURL").get());
    ZRef<TLHyperConnection> hyper = TLHyperConnection::create(S("tok-1").get(), tunnels.get(), nullptr,
                                                              S("server-uid").get(), nullptr, settings.get(), params.get());
    ASSERT_TRUE(hyper);
    hyper->setLocalAddresses([] { return ZArray::arrayWithObject(ZSocketAddress::loopbackIPv4Address().get()); });
    hyper->establishedObservers.add(ZSelector::createWithMethod(recorder.get(), &HyperRecorder::established));
    hyper->failureObservers.add(ZSelector::createWithMethod(recorder.get(), &HyperRecorder::failed));
    thread.sync([&] { EXPECT_TRUE(hyper->start(thread.loop()).ok()); });

    const std::string clientInfo = viewer.lineStartingWith("clientinfo ");
    EXPECT_NE(std::string::npos, clientInfo.find("\"machineuid\": \"server-uid\"")) << clientInfo;
    EXPECT_NE(std::string::npos, clientInfo.find("\"crypt_methods\": [\"aes128_cbc\"]")) << clientInfo;
    EXPECT_NE(std::string::npos, clientInfo.find("\"hyperversion\": \"1.1\"")) << clientInfo;
    EXPECT_NE(std::string::npos, clientInfo.find("\"udp_protocols\": [\"zudp\"]")) << clientInfo;
    EXPECT_EQ(std::string::npos, clientInfo.find("targetmachineuid")) << clientInfo;

    const std::string candidates = viewer.lineStartingWith("candidates ");
    EXPECT_EQ(c.expectsTCPCandidate, candidates.find("tcp://127.0.0.1:") != std::string::npos) << candidates;
    ASSERT_TRUE(recorder->waitForReport()) << viewer.transcript;
    // The first report is the outcome; a failed attempt may report again
    // when the viewer then leaves.
    EXPECT_EQ(c.expectedEvent, recorder->snapshot().front()) << viewer.transcript;
    if (std::string(c.expectedEvent).rfind("established", 0) == 0) {
        // The stream handed over carries the session both ways, from its
        // first byte.
        EXPECT_EQ("from-viewer\n", readExactly(recorder->input.get(), 12));
        ASSERT_TRUE(recorder->output->write("from-server\n", 12).ok());
        EXPECT_EQ(c.expectedViewerLine, viewer.lineStartingWith("received "));
        EXPECT_EQ(std::string(c.expectedEvent) == "established TCP" ? TLHyperConnection::kModeTCP
                                                                    : TLHyperConnection::kModeTunnel,
                  hyper->mode());
    } else {
        const std::string line = viewer.lineStartingWith(c.expectedViewerLine);
        EXPECT_EQ(0u, line.rfind(c.expectedViewerLine, 0)) << line;
    }
    thread.sync([&] { hyper->stop(); });
}

INSTANTIATE_TEST_SUITE_P(
    Paths, TLHyperConnectionServerTest,
    ::testing::Values(
        // The viewer asks for the tunnel: the answer goes out first, then the
        // tunnel stream is handed over.
        Case{"tunnel", true, true, "tunnel", false, "established Tunnel", "received from-server", true},
        // A keyed hello on a direct stream: TCP.
        Case{"tcp", true, true, "tcp", false, "established TCP", "received from-server", true},
        // A hello for another token fails the attempt; the viewer gets no
        // answer.
        Case{"bad hello", true, true, "badhello", false, "failed -1", "hello refused", true},
        // No crypt methods: no TCP candidate, the tunnel carries the session.
        Case{"unkeyed viewer", false, true, "tunnel", false, "established Tunnel", "received from-server", false},
        // A "p2p" request with nothing punched is ignored; the tunnel still
        // follows.
        Case{"p2p ignored", true, true, "tunnel", true, "established Tunnel", "received from-server", true},
        // Crypt methods but no key for them: the attempt fails.
        Case{"keyless", true, false, "tunnel", false, "failed -1", "", false}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string name = info.param.label;
        for (char& ch : name)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

// The viewer's side in Python exchanges acknowledged datagrams with the
// server role on the probe's socket, with and without the key, and then
// takes the tunnel.
TEST(TLHyperConnectionTest, ViewerExchangesAcknowledgedDatagrams) {
    for (bool isKeyed : {false, true}) {
        SCOPED_TRACE(isKeyed ? "keyed" : "plain");
        gs_test::TestGateway gateway("", "", {"--udp", "127.0.0.1:0,127.0.0.1:0"});
        std::vector<std::string> args = {"--gateway-listen", "--token", "tok-1", "--machine", "viewer-uid",
                                         "--path", "tunnel", "--exchange", "--udp", "127.0.0.1"};
        if (isKeyed) {
            args.push_back("--key");
            args.push_back(kKeyHex);
        }
        HyperViewer viewer(args);
        const std::string listening = viewer.lineStartingWith("listening ");
        ASSERT_FALSE(listening.empty()) << viewer.transcript;
        ZRef<ZMutableArray> entries = ZMutableArray::arrayWithObject(S(("tcp://127.0.0.1:" + listening.substr(10)).c_str()).get());
        for (const auto& [host, port] : gateway.udpTargets())
            ASSERT_TRUE(entries->addObject(S(("udp://" + host + ":" + std::to_string(port)).c_str()).get()).ok());
        ASSERT_EQ(3u, entries->count());
        ZLogCapture log;  // before the loop's thread, which logs into it
        LoopThread thread;
        ZRef<HyperRecorder> recorder = HyperRecorder::create();
        ZRef<TLHyperSettings> settings = TLHyperSettings::create();
        settings->tcpPorts = {};
        if (isKeyed)
            settings->sessionKey = ZData::dataWithBytes(kKey, sizeof kKey);
        ZRef<TLHyperConnection> hyper = TLHyperConnection::create(
            S("tok-1").get(),
            ZArray::arrayWithObject(ZDictionary::dictionaryWithObjectForKey(entries.get(), S("entries").get()).get()).get(),
            S("gs-1").get(), S("server-uid").get(), nullptr, settings.get(), nullptr);
        ASSERT_TRUE(hyper);
        hyper->setLocalAddresses([] { return ZArray::arrayWithObject(ZSocketAddress::loopbackIPv4Address().get()); });
        hyper->establishedObservers.add(ZSelector::createWithMethod(recorder.get(), &HyperRecorder::established));
        hyper->failureObservers.add(ZSelector::createWithMethod(recorder.get(), &HyperRecorder::failed));
        thread.sync([&] { EXPECT_TRUE(hyper->start(thread.loop()).ok()); });

        // The probe saw no translation on loopback: class 0, the socket
        // itself and its local candidate.
        const std::string candidates = viewer.lineStartingWith("candidates ");
        EXPECT_NE(std::string::npos, candidates.find("\"udp://127.0.0.1:")) << candidates;
        EXPECT_NE(std::string::npos, candidates.find("?type=local\"")) << candidates;
        EXPECT_NE(std::string::npos, candidates.find("nat 0")) << candidates;
        EXPECT_FALSE(viewer.lineStartingWith("heard 127.0.0.1:").empty()) << viewer.transcript;
        EXPECT_FALSE(viewer.lineStartingWith("acked 127.0.0.1:").empty()) << viewer.transcript;
        ASSERT_TRUE(recorder->waitForReport()) << viewer.transcript;
        EXPECT_EQ("established Tunnel", recorder->snapshot().front()) << viewer.transcript;
        EXPECT_EQ("from-viewer\n", readExactly(recorder->input.get(), 12));
        ASSERT_TRUE(recorder->output->write("from-server\n", 12).ok());
        EXPECT_EQ("received from-server", viewer.lineStartingWith("received "));
        thread.sync([&] { hyper->stop(); });
        EXPECT_EQ(std::string::npos, viewer.transcript.find("refused")) << viewer.transcript;
        const std::string text = log.text();
        EXPECT_NE(std::string::npos, text.find("we have P2P acked as server 127.0.0.1:")) << text;
    }
}

// Without a key, a ZUDP connection to the punched socket is taken only
// from an endpoint that sent the peer's datagrams: one from anywhere else is
// refused and establishes nothing.
TEST(TLHyperConnectionTest, UnkeyedZUDPFromAStrangerIsRefused) {
    gs_test::TestGateway gateway("", "", {"--udp", "127.0.0.1:0,127.0.0.1:0"});
    HyperViewer viewer({"--gateway-listen", "--token", "tok-1", "--machine", "viewer-uid", "--path", "p2phold",
                        "--udp", "127.0.0.1"});
    const std::string listening = viewer.lineStartingWith("listening ");
    ASSERT_FALSE(listening.empty()) << viewer.transcript;
    ZRef<ZMutableArray> entries = ZMutableArray::arrayWithObject(S(("tcp://127.0.0.1:" + listening.substr(10)).c_str()).get());
    for (const auto& [host, port] : gateway.udpTargets())
        ASSERT_TRUE(entries->addObject(S(("udp://" + host + ":" + std::to_string(port)).c_str()).get()).ok());
    ZLogCapture log;  // before the loop's thread, which logs into it
    LoopThread thread;
    ZRef<HyperRecorder> recorder = HyperRecorder::create();
    ZRef<TLHyperSettings> settings = TLHyperSettings::create();
    settings->tcpPorts = {};
    ZRef<TLHyperConnection> hyper = TLHyperConnection::create(
        S("tok-1").get(),
        ZArray::arrayWithObject(ZDictionary::dictionaryWithObjectForKey(entries.get(), S("entries").get()).get()).get(),
        S("gs-1").get(), S("server-uid").get(), nullptr, settings.get(), nullptr);
    ASSERT_TRUE(hyper);
    hyper->setLocalAddresses([] { return ZArray::arrayWithObject(ZSocketAddress::loopbackIPv4Address().get()); });
    hyper->establishedObservers.add(ZSelector::createWithMethod(recorder.get(), &HyperRecorder::established));
    hyper->failureObservers.add(ZSelector::createWithMethod(recorder.get(), &HyperRecorder::failed));
    thread.sync([&] { EXPECT_TRUE(hyper->start(thread.loop()).ok()); });
    const std::string candidates = viewer.lineStartingWith("candidates ");
    const size_t at = candidates.find("\"udp://127.0.0.1:");
    ASSERT_NE(std::string::npos, at) << candidates;
    const int punched = std::atoi(candidates.c_str() + at + 17);
    EXPECT_EQ("p2p reply zudp", viewer.lineStartingWith("p2p reply")) << viewer.transcript;

    // A stranger connects to the punched socket.
    ZRef<ZSocketZUDP> stranger = ZSocketZUDP::socketBoundToEndpoint(
        ZSocketEndpoint::endpointWithAddress(ZSocketAddress::loopbackIPv4Address().get(), 0).get());
    ASSERT_TRUE(stranger);
    (void)stranger->connectWithTimeout(
        ZSocketEndpoint::endpointWithAddress(ZSocketAddress::loopbackIPv4Address().get(), punched).get(), 10);
    // The refusal is logged on the loop's thread; wait for it there.
    bool isRefused = false;
    for (int i = 0; i < 100 && !isRefused; ++i) {
        thread.sync([&] { isRefused = log.text().find("which sent no datagram of the peer; refused") != std::string::npos; });
        if (!isRefused)
            (void)stranger->pollReadWithTimeout(0.1);  // waits on the stranger's socket, not on the clock alone
    }
    EXPECT_TRUE(isRefused) << log.text();
    stranger->close();
    thread.sync([&] {
        EXPECT_EQ(TLHyperConnection::kModeUnknown, hyper->mode());
        hyper->stop();
    });
    EXPECT_TRUE(recorder->snapshot().empty());
}

TEST(TLHyperConnectionTest, NothingEstablishedInTimeFailsAndStops) {
    EXPECT_EQ(120.0, TLHyperConnection::kFailSeconds);
    // A tunnel entry that takes the connection and never answers.
    ZRef<ZServerSocket> silent = ZSocket::tcpSocketBoundToEndpoint(
        ZSocketEndpoint::endpointWithAddressString(S("127.0.0.1").get(), 0).get(), /*reuseAddress=*/false);
    ASSERT_TRUE(silent && silent->listen(4).ok());
    LoopThread thread;
    ZRef<HyperRecorder> recorder = HyperRecorder::create();
    ZRef<TLHyperSettings> settings = TLHyperSettings::create();
    ZRef<ZArray> tunnels = ZArray::arrayWithObject(
        ZDictionary::dictionaryWithObjectForKey(
            ZArray::arrayWithObject(
                S(("tcp://127.0.0.1:" + std::to_string(silent->localEndpoint()->port())).c_str()).get())
                .get(),
            S("entries").get())
            .get());
    ZRef<TLHyperConnection> hyper = TLHyperConnection::create(S("tok-1").get(), tunnels.get(), nullptr,
                                                              S("server-uid").get(), nullptr, settings.get(), nullptr);
    hyper->setFailSeconds(0.3);
    hyper->failureObservers.add(ZSelector::createWithMethod(recorder.get(), &HyperRecorder::failed));
    thread.sync([&] { EXPECT_TRUE(hyper->start(thread.loop()).ok()); });
    ASSERT_TRUE(recorder->waitForReport());
    EXPECT_EQ(std::vector<std::string>{"failed -2"}, recorder->snapshot());
    EXPECT_TRUE(hyper->isStopped());

    // Only udp entries: nothing starts, nothing is told.
    ZRef<TLHyperConnection> idle = TLHyperConnection::create(
        S("tok-2").get(),
        ZArray::arrayWithObject(ZDictionary::dictionaryWithObjectForKey(
                                    ZArray::arrayWithObject(S("udp://127.0.0.1:9").get()).get(), S("entries").get())
                                    .get())
            .get(),
        nullptr, S("server-uid").get(), nullptr, settings.get(), nullptr);
    thread.sync([&] { EXPECT_TRUE(idle->start(thread.loop()).failed()); });
    thread.sync([&] { idle->stop(); });
    silent->close();
}


// Our client role meets our server role through a relay that pairs them:
// ZUDP over the punched socket when the gateway has UDP targets, else a
// direct TCP stream when the server offers one, else the tunnel.
TEST(TLHyperConnectionTest, OurClientMeetsOurServer) {
    const struct {
        const char* label;
        bool isServerTCPAllowed;
        bool hasUDPTargets;
        const char* expected;
        TLHyperConnection::Mode mode;
    } cases[] = {
        {"tcp", true, false, "established TCP", TLHyperConnection::kModeTCP},
        {"tunnel", false, false, "established Tunnel", TLHyperConnection::kModeTunnel},
        {"zudp", true, true, "established ZUDP", TLHyperConnection::kModeZUDP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HyperViewer relay({"--relay"});
        const std::string listening = relay.lineStartingWith("listening ");
        ASSERT_FALSE(listening.empty());
        ZRef<ZMutableArray> entries =
            ZMutableArray::arrayWithObject(S(("tcp://127.0.0.1:" + listening.substr(10)).c_str()).get());
        std::unique_ptr<gs_test::TestGateway> gateway;
        if (c.hasUDPTargets) {
            gateway = std::make_unique<gs_test::TestGateway>(
                "", "", std::vector<std::string>{"--udp", "127.0.0.1:0,127.0.0.1:0"});
            for (const auto& [host, port] : gateway->udpTargets())
                ASSERT_TRUE(entries->addObject(S(("udp://" + host + ":" + std::to_string(port)).c_str()).get()).ok());
            ASSERT_EQ(3u, entries->count());
        }
        ZRef<ZArray> tunnels =
            ZArray::arrayWithObject(ZDictionary::dictionaryWithObjectForKey(entries.get(), S("entries").get()).get());
        LoopThread thread;
        ZRef<HyperRecorder> serverSide = HyperRecorder::create();
        ZRef<HyperRecorder> clientSide = HyperRecorder::create();
        auto settingsFor = [&](bool isTCPAllowed) {
            ZRef<TLHyperSettings> settings = TLHyperSettings::create();
            settings->isTCPAllowed = isTCPAllowed;
            settings->tcpPorts = {};
            settings->sessionKey = ZData::dataWithBytes(kKey, sizeof kKey);
            return settings;
        };
        ZRef<TLHyperConnection> server =
            TLHyperConnection::create(S("tok-9").get(), tunnels.get(), S("gs-1").get(), S("server-uid").get(), nullptr,
                                      settingsFor(c.isServerTCPAllowed).get(), nullptr);
        ZRef<TLHyperConnection> client =
            TLHyperConnection::create(S("tok-9").get(), tunnels.get(), S("gs-2").get(), S("viewer-uid").get(),
                                      S("server-uid").get(), settingsFor(true).get(), nullptr);
        for (auto& [hyper, recorder] : {std::pair{server, serverSide}, std::pair{client, clientSide}}) {
            hyper->setLocalAddresses([] { return ZArray::arrayWithObject(ZSocketAddress::loopbackIPv4Address().get()); });
            hyper->establishedObservers.add(ZSelector::createWithMethod(recorder.get(), &HyperRecorder::established));
            hyper->failureObservers.add(ZSelector::createWithMethod(recorder.get(), &HyperRecorder::failed));
        }
        thread.sync([&] {
            EXPECT_TRUE(server->start(thread.loop()).ok());
            EXPECT_TRUE(client->start(thread.loop()).ok());
        });
        ASSERT_TRUE(serverSide->waitForReport() && clientSide->waitForReport())
            << relay.transcript;
        EXPECT_EQ(std::vector<std::string>{c.expected}, serverSide->snapshot());
        EXPECT_EQ(std::vector<std::string>{c.expected}, clientSide->snapshot());
        EXPECT_EQ(c.mode, server->mode());
        EXPECT_EQ(c.mode, client->mode());
        if (c.mode == TLHyperConnection::kModeZUDP) {
            EXPECT_TRUE(server->directStream());
            EXPECT_TRUE(client->directStream());
            EXPECT_TRUE(client->remoteEndpoint());
        }
        EXPECT_TRUE(client->isClientRole());
        // Another direct socket: only the client role makes one, in TCP mode
        // a keep-alive socket, in ZUDP mode none while the punched endpoint
        // is still taken by the stream, and none for a tunnel.
        EXPECT_FALSE(server->newDirectSocket());
        ZRef<ZServerSocket> fresh = client->newDirectSocket();
        EXPECT_EQ(c.mode == TLHyperConnection::kModeTCP, bool(fresh));
        if (fresh) {
            EXPECT_TRUE(fresh->keepAlive());
        }
        EXPECT_EQ("server-uid", ZTestText(client->peerMachineUid()));
        EXPECT_EQ("viewer-uid", ZTestText(server->peerMachineUid()));
        ASSERT_TRUE(clientSide->output->write("ping", 4).ok());
        EXPECT_EQ("ping", readExactly(serverSide->input.get(), 4));
        ASSERT_TRUE(serverSide->output->write("pong", 4).ok());
        EXPECT_EQ("pong", readExactly(clientSide->input.get(), 4));
        thread.sync([&] {
            server->stop();
            client->stop();
        });
    }
}

TEST(TLHyperConnectionTest, ModeNames) {
    const std::pair<int32_t, const char*> cases[] = {{0, "Unknown"}, {1, "TCP"},     {2, "ZUDP"},
                                                     {3, "Tunnel"},  {4, "WSLocal"}, {5, "Unknown"}, {-1, "Unknown"}};
    for (const auto& [mode, name] : cases)
        EXPECT_STREQ(name, TLHyperConnection::modeName(mode));
}

}  // namespace
