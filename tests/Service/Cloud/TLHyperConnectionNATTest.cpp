// The cloud connection broker's UDP path through real NAT between network
// namespaces (TLHyperNATNamespaces.h): the viewer's side (our client role)
// at 10.66.1.2 behind a NAT namespace (10.66.1.1 inside, 10.66.2.1 outside)
// that masquerades with nftables; the gateway's relay and its two UDP targets at 10.66.2.2
// outside. The computer (our server role) is at 10.66.2.2 too, or at
// 10.66.4.2 behind a NAT of its own (10.66.4.1 inside, 10.66.3.1 outside,
// reaching 10.66.3.2 of the outside namespace). Each role runs on a loop
// thread of its own moved into its namespace. Needs root; skipped otherwise
// (a failure under CI).
#include "Service/Cloud/TLHyperConnection.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Streams/MStreamInterfaces.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "Service/Cloud/TLGSTestGateway.h"
#include "Service/Cloud/TLHyperNATNamespaces.h"
#include "Service/Cloud/TLHyperSettings.h"
#include "Service/Cloud/TLHyperTestLoop.h"
#include "Service/Cloud/TLHyperTestRecorder.h"
#include "Service/Cloud/TLHyperTestViewer.h"
#include "Support/ZLogCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTestStrings.h"

namespace {

using hyper_test::HyperRecorder;
using hyper_test::HyperViewer;
using hyper_test::LoopThread;
using hyper_test::readExactly;

ZRef<ZString> S(const std::string& text) { return ZTestString(text); }

const uint8_t kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

bool isCI() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

// Moves the calling thread into the named namespace for good.
bool enterNamespace(const std::string& name) {
    const int target = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    const bool isInside = target >= 0 && setns(target, CLONE_NEWNET) == 0;
    if (target >= 0)
        close(target);
    return isInside;
}

class TLHyperConnectionNATTest : public ::testing::Test {
protected:
    void TearDown() override {
        for (const std::string& name : m_serverNamespaces)
            (void)ZRunPeerCommand("ip netns delete " + name + " 2>/dev/null");  // links and rules go with it
    }
    bool run(const std::string& command) {
        const ZPeerOutput output = ZRunPeerCommand("timeout 30 " + command + " 2>&1");
        if (!output.ok)
            m_failure += command + ": " + output.text;
        return output.ok;
    }
    // The shared three namespaces (their service namespace is the viewer's
    // here), and with a server NAT two more behind the outside namespace.
    bool addNamespaces(bool isServerBehindNAT) {
        m_namespaces = std::make_unique<hyper_test::NATNamespaces>(isServerBehindNAT ? 1 : 0);
        if (!m_namespaces->make()) {
            m_failure = m_namespaces->failure();
            return false;
        }
        m_viewer = m_namespaces->service;
        m_nat = m_namespaces->nat;
        m_outside = m_namespaces->outside;
        if (!isServerBehindNAT)
            return true;
        const std::string stem = "tvh" + std::to_string(getpid());
        m_serverNAT = stem + "m";
        m_server = stem + "s";
        for (const std::string& name : {m_serverNAT, m_server}) {
            if (!run("ip netns add " + name))
                return false;
            m_serverNamespaces.push_back(name);
        }
        return true;
    }
    // The viewer's NAT as the shared namespaces make it; with a server NAT
    // (masquerading with random ports) the server at 10.66.4.2 behind it.
    ::testing::AssertionResult wire(hyper_test::NATNamespaces::Translation translation, bool isServerBehindNAT) {
        ::testing::AssertionResult wired = m_namespaces->wire(translation);
        if (!wired)
            return wired;
        if (!(wired = m_namespaces->translate(translation)))
            return wired;
        if (!isServerBehindNAT)
            return ::testing::AssertionSuccess();
        const std::vector<std::string> commands = {
            "ip link add v4 netns " + m_outside + " type veth peer name v5 netns " + m_serverNAT,
            "ip link add v6 netns " + m_serverNAT + " type veth peer name v7 netns " + m_server,
            "ip -n " + m_outside + " addr add 10.66.3.2/24 dev v4",
            "ip -n " + m_serverNAT + " addr add 10.66.3.1/24 dev v5",
            "ip -n " + m_serverNAT + " addr add 10.66.4.1/24 dev v6",
            "ip -n " + m_server + " addr add 10.66.4.2/24 dev v7",
            "ip -n " + m_serverNAT + " link set lo up",
            "ip -n " + m_server + " link set lo up",
            "ip -n " + m_outside + " link set v4 up",
            "ip -n " + m_serverNAT + " link set v5 up",
            "ip -n " + m_serverNAT + " link set v6 up",
            "ip -n " + m_server + " link set v7 up",
            "ip -n " + m_server + " route add default via 10.66.4.1",
            "ip -n " + m_serverNAT + " route add default via 10.66.3.2",
            "ip -n " + m_nat + " route add default via 10.66.2.2",
            "ip netns exec " + m_serverNAT + " sysctl -qw net.ipv4.ip_forward=1",
            "ip netns exec " + m_outside + " sysctl -qw net.ipv4.ip_forward=1",
        };
        for (const std::string& command : commands)
            if (!run(command))
                return ::testing::AssertionFailure() << m_failure;
        const std::string path = ZWriteTemporaryFile(
            "table ip tvnat {\n chain post {\n  type nat hook postrouting priority srcnat; policy accept;\n"
            "  oifname \"v5\" masquerade random\n }\n}\n");
        const bool ok = !path.empty() && run("ip netns exec " + m_serverNAT + " nft -f " + path);
        if (!path.empty())
            std::remove(path.c_str());
        return ok ? ::testing::AssertionSuccess() : ::testing::AssertionFailure() << m_failure;
    }

    // Our client role in the viewer's namespace meets our server role (in
    // its namespace, on that address) through the relay; the transcript of
    // both, the outcome of each and the log are left for the test.
    void meet(const std::string& serverSpace, const std::string& serverAddress);

    std::string m_clientOutcome;
    std::string m_serverOutcome;
    std::string m_remote;
    std::string m_log;
    std::string m_serverNAT;
    std::string m_server;

    std::unique_ptr<hyper_test::NATNamespaces> m_namespaces;
    std::vector<std::string> m_serverNamespaces;
    std::string m_viewer;
    std::string m_nat;
    std::string m_outside;
    std::string m_failure;
};

void TLHyperConnectionNATTest::meet(const std::string& serverSpace, const std::string& serverAddress) {
    gs_test::TestGateway gateway("", "", {"--netns", m_outside, "--udp", "10.66.2.2:0,10.66.2.2:0"});
    HyperViewer relay({"--relay", "--netns", m_outside, "--listen", "10.66.2.2"});
    const std::string listening = relay.lineStartingWith("listening ");
    ASSERT_FALSE(listening.empty()) << relay.transcript;
    ZRef<ZMutableArray> entries = ZMutableArray::arrayWithObject(S("tcp://10.66.2.2:" + listening.substr(10)).get());
    for (const auto& [host, port] : gateway.udpTargets())
        ASSERT_TRUE(entries->addObject(S("udp://" + host + ":" + std::to_string(port)).get()).ok());
    ASSERT_EQ(3u, entries->count());
    ZRef<ZArray> tunnels =
        ZArray::arrayWithObject(ZDictionary::dictionaryWithObjectForKey(entries.get(), S("entries").get()).get());

    ZLogCapture log;  // before the loops' threads, which log into it
    LoopThread viewerLoop;
    LoopThread serverLoop;
    bool isPlaced = false;
    viewerLoop.sync([&] { isPlaced = enterNamespace(m_viewer); });
    ASSERT_TRUE(isPlaced);
    serverLoop.sync([&] { isPlaced = enterNamespace(serverSpace); });
    ASSERT_TRUE(isPlaced);
    auto settings = [] {
        ZRef<TLHyperSettings> made = TLHyperSettings::create();
        made->tcpPorts = {};
        made->sessionKey = ZData::dataWithBytes(kKey, sizeof kKey);
        return made;
    };
    ZRef<TLHyperSettings> viewerSettings = settings();
    viewerSettings->isLocalNATPunchWanted = true;
    ZRef<TLHyperConnection> server = TLHyperConnection::create(S("tok-7").get(), tunnels.get(), S("gs-1").get(),
                                                               S("server-uid").get(), nullptr, settings().get(), nullptr);
    ZRef<TLHyperConnection> client =
        TLHyperConnection::create(S("tok-7").get(), tunnels.get(), S("gs-2").get(), S("viewer-uid").get(),
                                  S("server-uid").get(), viewerSettings.get(), nullptr);
    ASSERT_TRUE(server && client);
    server->setLocalAddresses(
        [serverAddress] { return ZArray::arrayWithObject(ZSocketAddress::addressWithString(S(serverAddress).get()).get()); });
    client->setLocalAddresses([] { return ZArray::arrayWithObject(ZSocketAddress::addressWithString(S("10.66.1.2").get()).get()); });
    ZRef<HyperRecorder> serverSide = HyperRecorder::create();
    ZRef<HyperRecorder> clientSide = HyperRecorder::create();
    for (auto& [hyper, outcome] : {std::pair{server, serverSide}, std::pair{client, clientSide}}) {
        hyper->establishedObservers.add(ZSelector::createWithMethod(outcome.get(), &HyperRecorder::established));
        hyper->failureObservers.add(ZSelector::createWithMethod(outcome.get(), &HyperRecorder::failed));
    }
    serverLoop.sync([&] { EXPECT_TRUE(server->start(serverLoop.loop()).ok()); });
    viewerLoop.sync([&] { EXPECT_TRUE(client->start(viewerLoop.loop()).ok()); });
    m_clientOutcome = clientSide->first();
    m_serverOutcome = serverSide->first();
    if (clientSide->output && serverSide->input) {
        ASSERT_TRUE(clientSide->output->write("ping", 4).ok());
        EXPECT_EQ("ping", readExactly(serverSide->input.get(), 4));
        ASSERT_TRUE(serverSide->output->write("pong", 4).ok());
        EXPECT_EQ("pong", readExactly(clientSide->input.get(), 4));
    }
    viewerLoop.sync([&] {
        if (client->remoteEndpoint())
            m_remote = ZTestText(client->remoteEndpoint()->address()->stringValue());
        client->stop();
    });
    serverLoop.sync([&] { server->stop(); });
    // Once established, a connection's sockets are the session's: closed here
    // as a session closes them, so that nothing of this test (a ZUDP sender
    // retrying into deleted namespaces) goes on into the next one's log.
    for (const ZRef<HyperRecorder>& side : {clientSide, serverSide}) {
        std::lock_guard<std::mutex> guard(side->lock);
        for (MObject* stream : {static_cast<MObject*>(side->input.get()), static_cast<MObject*>(side->output.get())})
            if (MStreamSocketInfo* info = stream ? ZConformsTo<MStreamSocketInfo>(stream) : nullptr)
                if (ZRef<ZSocket> socket = info->socket())
                    socket->close();
    }
    m_log = log.text();
}

// Port-preserving masquerade: the viewer's probe finds NAT class 1, starts
// punching its own NAT, the datagrams are acknowledged both ways (while the
// punch walks, however long it takes here) and both roles settle on ZUDP
// over the punched socket, keyed hello first.
TEST_F(TLHyperConnectionNATTest, OurClientBehindNATReachesOurServerOverZUDP) {
    if (!addNamespaces(false)) {
        if (isCI())
            FAIL() << m_failure;
        GTEST_SKIP() << "no network namespaces here: " << m_failure;
    }
    ASSERT_TRUE(wire(hyper_test::NATNamespaces::kPreserving, false));
    ASSERT_NO_FATAL_FAILURE(meet(m_outside, "10.66.2.2"));
    EXPECT_EQ("established ZUDP", m_clientOutcome) << m_log;
    EXPECT_EQ("established ZUDP", m_serverOutcome) << m_log;
    // The far end as the viewer sees it is the computer's own address.
    EXPECT_EQ("10.66.2.2", m_remote);
    EXPECT_NE(std::string::npos, m_log.find("udpFinish: NAT 1 [ZMutableArray:udp://10.66.2.1:")) << m_log;
    EXPECT_NE(std::string::npos, m_log.find("udpFinish: NAT 0")) << m_log;
    EXPECT_NE(std::string::npos, m_log.find("starting local NAT punch")) << m_log;
    EXPECT_NE(std::string::npos, m_log.find("we have P2P acked as client")) << m_log;
}

// Both sides behind masquerades with random ports: no datagram gets
// through, the hole puncher gives up after 5 s, the direct TCP attempt to
// the computer's private address after 15 s more, and the session takes the
// tunnel.
TEST_F(TLHyperConnectionNATTest, RandomPortsOnBothSidesFallBackToTheTunnel) {
    if (!addNamespaces(true)) {
        if (isCI())
            FAIL() << m_failure;
        GTEST_SKIP() << "no network namespaces here: " << m_failure;
    }
    ASSERT_TRUE(wire(hyper_test::NATNamespaces::kRandom, true));
    ASSERT_NO_FATAL_FAILURE(meet(m_server, "10.66.4.2"));
    EXPECT_EQ("established Tunnel", m_clientOutcome) << m_log;
    EXPECT_EQ("established Tunnel", m_serverOutcome) << m_log;
    EXPECT_EQ(std::string::npos, m_log.find("acked ep")) << m_log;
    EXPECT_NE(std::string::npos, m_log.find("stopped P2P")) << m_log;
    EXPECT_NE(std::string::npos, m_log.find("we have TCP enabled and TCP candidates")) << m_log;
    EXPECT_NE(std::string::npos, m_log.find("Direct stream timed out, starting tunnel")) << m_log;
}

}  // namespace
