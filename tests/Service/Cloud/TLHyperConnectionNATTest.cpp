// The cloud connection broker's UDP path through real NAT between network
// namespaces: the viewer's side (our client role) at 10.66.1.2 behind a NAT
// namespace (10.66.1.1 inside, 10.66.2.1 outside) that masquerades with
// nftables; the gateway's relay and its two UDP targets at 10.66.2.2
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
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "Service/Cloud/TLGSTestGateway.h"
#include "Service/Cloud/TLHyperSettings.h"
#include "Service/Cloud/TLHyperTestLoop.h"
#include "Service/Cloud/TLHyperTestViewer.h"
#include "Support/ZLogCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTestStrings.h"

namespace {

using hyper_test::HyperViewer;
using hyper_test::LoopThread;

ZRef<ZString> S(const std::string& text) { return ZTestString(text); }

const uint8_t kKey[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

bool isCI() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

class Outcome : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<Outcome> create() { return ZRef<Outcome>(new Outcome); }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<Outcome, ZObject>(this, name); }
    void established(TLHyperConnection* connection, ZInputStream* in, ZOutputStream* out) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(std::string("established ") + connection->modeName());
        input.reset(in);
        output.reset(out);
        changed.notify_all();
    }
    void failed(TLHyperConnection*, int32_t code) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back("failed " + std::to_string(code));
        changed.notify_all();
    }
    std::string first(std::chrono::seconds bound = std::chrono::seconds(60)) {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, bound, [this] { return !events.empty(); }) ? events.front() : "none";
    }
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> events;
    ZRef<ZInputStream> input;
    ZRef<ZOutputStream> output;

private:
    Outcome() = default;
    ~Outcome() override = default;
};

Z_DEFINE_CLASS_NAME(Outcome);

std::string readExactly(ZInputStream* input, size_t count) {
    std::string text(count, '\0');
    uint64_t got = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (got < count) {
        const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
        uint64_t n = 0;
        if (left <= 0 || !input->waitForData(left).ok() || !input->read(text.data() + got, count - got, n).ok())
            break;
        got += n;
    }
    text.resize(got);
    return text;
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
        for (const std::string& name : m_namespaces)
            (void)ZRunPeerCommand("ip netns delete " + name + " 2>/dev/null");  // links and rules go with it
    }
    bool run(const std::string& command) {
        const ZPeerOutput output = ZRunPeerCommand("timeout 30 " + command + " 2>&1");
        if (!output.ok)
            m_failure += command + ": " + output.text;
        return output.ok;
    }
    bool addNamespaces() {
        const std::string stem = "tvh" + std::to_string(getpid());
        m_viewer = stem + "v";
        m_nat = stem + "n";
        m_outside = stem + "o";
        m_serverNAT = stem + "m";
        m_server = stem + "s";
        for (const std::string& name : {m_viewer, m_nat, m_outside, m_serverNAT, m_server}) {
            if (!run("ip netns add " + name))
                return false;
            m_namespaces.push_back(name);
        }
        return true;
    }
    // masquerade: the viewer's NAT rule; serverMasquerade: the server's, or
    // empty to keep the server in the outside namespace.
    ::testing::AssertionResult wire(const std::string& masquerade, const std::string& serverMasquerade = "") {
        std::vector<std::string> commands = {
            "ip link add v0 netns " + m_viewer + " type veth peer name v1 netns " + m_nat,
            "ip link add v2 netns " + m_nat + " type veth peer name v3 netns " + m_outside,
            "ip -n " + m_viewer + " addr add 10.66.1.2/24 dev v0",
            "ip -n " + m_nat + " addr add 10.66.1.1/24 dev v1",
            "ip -n " + m_nat + " addr add 10.66.2.1/24 dev v2",
            "ip -n " + m_outside + " addr add 10.66.2.2/24 dev v3",
            "ip -n " + m_viewer + " link set lo up",
            "ip -n " + m_nat + " link set lo up",
            "ip -n " + m_outside + " link set lo up",
            "ip -n " + m_viewer + " link set v0 up",
            "ip -n " + m_nat + " link set v1 up",
            "ip -n " + m_nat + " link set v2 up",
            "ip -n " + m_outside + " link set v3 up",
            "ip -n " + m_viewer + " route add default via 10.66.1.1",
            "ip netns exec " + m_nat + " sysctl -qw net.ipv4.ip_forward=1",
        };
        if (!serverMasquerade.empty()) {
            const std::vector<std::string> more = {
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
            commands.insert(commands.end(), more.begin(), more.end());
        }
        for (const std::string& command : commands)
            if (!run(command))
                return ::testing::AssertionFailure() << m_failure;
        if (!applyRules(m_nat, "v2", masquerade))
            return ::testing::AssertionFailure() << m_failure;
        if (!serverMasquerade.empty() && !applyRules(m_serverNAT, "v5", serverMasquerade))
            return ::testing::AssertionFailure() << m_failure;
        return ::testing::AssertionSuccess();
    }
    bool applyRules(const std::string& space, const std::string& outward, const std::string& masquerade) {
        const std::string rules = "table ip tvnat {\n chain post {\n  type nat hook postrouting priority srcnat; policy accept;\n"
                                  "  oifname \"" + outward + "\" " + masquerade + "\n }\n}\n";
        const std::string path = ZWriteTemporaryFile(rules);
        const bool ok = !path.empty() && run("ip netns exec " + space + " nft -f " + path);
        if (!path.empty())
            std::remove(path.c_str());
        return ok;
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

    std::vector<std::string> m_namespaces;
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
    ZRef<Outcome> serverSide = Outcome::create();
    ZRef<Outcome> clientSide = Outcome::create();
    for (auto& [hyper, outcome] : {std::pair{server, serverSide}, std::pair{client, clientSide}}) {
        hyper->establishedObservers.add(ZSelector::createWithMethod(outcome.get(), &Outcome::established));
        hyper->failureObservers.add(ZSelector::createWithMethod(outcome.get(), &Outcome::failed));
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
    m_log = log.text();
}

// Port-preserving masquerade: the viewer's probe finds NAT class 1, punches
// its own NAT, the datagrams are acknowledged both ways and both roles
// settle on ZUDP over the punched socket, keyed hello first.
TEST_F(TLHyperConnectionNATTest, OurClientBehindNATReachesOurServerOverZUDP) {
    if (!addNamespaces()) {
        if (isCI())
            FAIL() << m_failure;
        GTEST_SKIP() << "no network namespaces here: " << m_failure;
    }
    ASSERT_TRUE(wire("masquerade"));
    ASSERT_NO_FATAL_FAILURE(meet(m_outside, "10.66.2.2"));
    EXPECT_EQ("established ZUDP", m_clientOutcome) << m_log;
    EXPECT_EQ("established ZUDP", m_serverOutcome) << m_log;
    // The far end as the viewer sees it is the computer's own address.
    EXPECT_EQ("10.66.2.2", m_remote);
    EXPECT_NE(std::string::npos, m_log.find("udpFinish: NAT 1 [ZMutableArray:udp://10.66.2.1:")) << m_log;
    EXPECT_NE(std::string::npos, m_log.find("udpFinish: NAT 0")) << m_log;
    EXPECT_NE(std::string::npos, m_log.find("finished local NAT punch")) << m_log;
    EXPECT_NE(std::string::npos, m_log.find("we have P2P acked as client")) << m_log;
}

// Both sides behind masquerades with random ports: no datagram gets
// through, the hole puncher gives up after 5 s, the direct TCP attempt to
// the computer's private address after 15 s more, and the session takes the
// tunnel.
TEST_F(TLHyperConnectionNATTest, RandomPortsOnBothSidesFallBackToTheTunnel) {
    if (!addNamespaces()) {
        if (isCI())
            FAIL() << m_failure;
        GTEST_SKIP() << "no network namespaces here: " << m_failure;
    }
    ASSERT_TRUE(wire("masquerade random", "masquerade random"));
    ASSERT_NO_FATAL_FAILURE(meet(m_server, "10.66.4.2"));
    EXPECT_EQ("established Tunnel", m_clientOutcome) << m_log;
    EXPECT_EQ("established Tunnel", m_serverOutcome) << m_log;
    EXPECT_EQ(std::string::npos, m_log.find("acked ep")) << m_log;
    EXPECT_NE(std::string::npos, m_log.find("stopped P2P")) << m_log;
    EXPECT_NE(std::string::npos, m_log.find("we have TCP enabled and TCP candidates")) << m_log;
    EXPECT_NE(std::string::npos, m_log.find("Direct stream timed out, starting tunnel")) << m_log;
}

}  // namespace
