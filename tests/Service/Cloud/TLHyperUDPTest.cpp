// The UDP probe against the Python test gateway's UDP targets, scripted to
// report chosen public endpoints, with its timers on an injected clock; its
// choice of port and its unresolved targets in a private network namespace;
// and its NAT classification through real NAT (nftables) between network
// namespaces.
#include "Service/Cloud/TLHyperUDP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZHostEndpoint.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "Service/Cloud/TLGSTestGateway.h"
#include "Service/Cloud/TLHyperNATNamespaces.h"
#include "Service/Cloud/TLHyperSettings.h"
#include "Support/ZLogCapture.h"
#include "Support/ZManualTimerRunLoop.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZThreadNetworkNamespace.h"

namespace {

using gs_test::runUntil;
using gs_test::TestGateway;
using gs_test::Z;

constexpr char kSession[] = "S-probe";

// What the probe reports: "nat N: candidate candidate ..." or "fail CODE".
class ProbeRecorder : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ProbeRecorder> create(TLHyperUDP* probe) {
        ZRef<ProbeRecorder> recorder(new ProbeRecorder);
        probe->finishObservers.add(ZSelector::createWithMethod(recorder.get(), &ProbeRecorder::finished));
        probe->failureObservers.add(ZSelector::createWithMethod(recorder.get(), &ProbeRecorder::failed));
        return recorder;
    }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<ProbeRecorder, ZObject>(this, name); }

    void finished(TLHyperUDP*, int32_t nat, ZArray* candidates) {
        std::string text = "nat " + std::to_string(nat) + ":";
        for (uint64_t i = 0; candidates && i < candidates->count(); ++i)
            text += std::string(" ") + ZConformsTo<ZString>(candidates->objectAtIndexUnretained(i))->UTF8String();
        events.push_back(text);
    }
    void failed(TLHyperUDP*, int32_t code) { events.push_back("fail " + std::to_string(code)); }

    std::vector<std::string> events;

private:
    ProbeRecorder() = default;
    ~ProbeRecorder() override = default;
};

Z_DEFINE_CLASS_NAME(ProbeRecorder);

// One probe datagram as a target received it.
struct SeenProbe {
    int target = -1;
    int tryIndex = -1;
    int sourcePort = -1;
    std::string session;
    std::string sourceAddress;
    double timestamp = 0;
};

// The text after `"key": ` in a JSON line, or "".
std::string jsonField(const std::string& line, const std::string& key) {
    const std::string marker = "\"" + key + "\": ";
    const size_t at = line.find(marker);
    if (at == std::string::npos)
        return "";
    const size_t start = at + marker.size();
    if (line[start] == '"')
        return line.substr(start + 1, line.find('"', start + 1) - start - 1);
    return line.substr(start, line.find_first_of(",}", start) - start);
}

// The probes of the socket with that local port (all with -1), in order of
// arrival.
std::vector<SeenProbe> probesOf(const std::vector<std::string>& events, int sourcePort = -1) {
    std::vector<SeenProbe> probes;
    for (const std::string& line : events) {
        SeenProbe probe;
        probe.target = std::atoi(jsonField(line, "target").c_str());
        probe.tryIndex = std::atoi(jsonField(line, "try").c_str());
        probe.sourcePort = std::atoi(jsonField(line, "src_port").c_str());
        probe.session = jsonField(line, "session");
        probe.sourceAddress = jsonField(line, "src_ip");
        probe.timestamp = std::atof(jsonField(line, "ts").c_str());
        if (sourcePort < 0 || probe.sourcePort == sourcePort)
            probes.push_back(probe);
    }
    return probes;
}

std::vector<int> triesOf(const std::vector<SeenProbe>& probes, int target) {
    std::vector<int> tries;
    for (const SeenProbe& probe : probes) {
        if (probe.target == target)
            tries.push_back(probe.tryIndex);
    }
    return tries;
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

ZRef<ZArray> hostEndpoints(const std::vector<std::pair<std::string, int>>& targets) {
    ZRef<ZMutableArray> array = ZMutableArray::array();
    for (const auto& [host, port] : targets)
        (void)array->addObject(ZHostEndpoint::endpointWithHost(Z(host).get(), port).get());
    return array;
}

bool isCI() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

class TLHyperUDPTest : public ::testing::Test {
protected:
    void SetUp() override { m_loop = ZManualTimerRunLoop::create(ZRunLoop::mainRunLoop().get()); }
    void TearDown() override {
        for (ZRef<TLHyperUDP>& probe : m_probes)
            probe->stop();
        m_probes.clear();
    }

    // A gateway with that many UDP targets on 127.0.0.1.
    void startGateway(int count) {
        std::string targets;
        for (int i = 0; i < count; ++i)
            targets += std::string(i ? "," : "") + "127.0.0.1:0";
        m_gateway = std::make_unique<TestGateway>("", "", std::vector<std::string>{"--udp", targets});
        ASSERT_TRUE(m_gateway->isRunning());
        ASSERT_EQ(m_gateway->udpTargets().size(), static_cast<size_t>(count));
    }
    // The first count gateway targets.
    std::vector<std::pair<std::string, int>> targets(size_t count) const {
        std::vector<std::pair<std::string, int>> all = m_gateway->udpTargets();
        all.resize(std::min(count, all.size()));
        return all;
    }
    // A started probe over the targets; its reports go to m_recorder.
    TLHyperUDP* startProbe(const std::vector<std::pair<std::string, int>>& targets, std::vector<uint16_t> ports = {},
                           bool arePortsGiven = false) {
        ZRef<TLHyperUDP> probe = TLHyperUDP::create(Z(kSession).get(), hostEndpoints(targets).get(),
                                                    TLHyperUDP::kFailSeconds, std::move(ports), arePortsGiven);
        if (!probe)
            return nullptr;
        m_recorder = ProbeRecorder::create(probe.get());
        m_probes.push_back(probe);
        (void)probe->start(m_loop.get());  // a start failure is reported to the recorder as well
        return probe.get();
    }
    bool waitForResult() {
        return runUntil([&] { return !m_recorder->events.empty(); });
    }
    bool waitForBind(TLHyperUDP* probe) {
        return runUntil([&] { return probe->localEndpoint() || !m_recorder->events.empty(); });
    }
    std::vector<SeenProbe> probes(TLHyperUDP* probe) const {
        return probesOf(m_gateway->udpEvents(), probe->localEndpoint() ? probe->localEndpoint()->port() : -1);
    }
    // Waits until the targets have received that many probes of the probe.
    bool waitForProbes(TLHyperUDP* probe, size_t count) {
        return runUntil([&] { return probes(probe).size() >= count; });
    }

    ZRef<ZManualTimerRunLoop> m_loop;
    std::unique_ptr<TestGateway> m_gateway;
    ZRef<ProbeRecorder> m_recorder;
    std::vector<ZRef<TLHyperUDP>> m_probes;
};

}  // namespace

// The NAT table: each case scripts what the targets report and expects the
// class, the candidates in order and how many targets were probed. "OWN"
// stands for the probe socket's own port.
TEST_F(TLHyperUDPTest, ClassifiesWhatTheTargetsReport) {
    ASSERT_NO_FATAL_FAILURE(startGateway(3));
    const std::string X = "198.51.100.7";
    const std::string Y = "203.0.113.9";
    auto at = [](const std::string& address, int port) {
        return "{\"ip_address\": \"" + address + "\", \"port\": " + std::to_string(port) + "}";
    };
    const std::string echo = "{}";
    const std::string ownPlusOne = "{\"port_offset\": 1}";
    struct Case {
        const char* name;
        std::vector<std::string> replies;  // one behaviour per target
        std::string expected;
        size_t targetsProbed;
    };
    const std::vector<Case> cases = {
        {"same port", {at(X, 40000), at(X, 40000)}, "nat 1: udp://" + X + ":40000", 2},
        {"up by 1", {at(X, 40000), at(X, 40001)}, "nat 2: udp://" + X + ":40002 udp://" + X + ":40003 udp://" + X + ":40004", 2},
        {"up by 2", {at(X, 40000), at(X, 40002)}, "nat 2: udp://" + X + ":40003 udp://" + X + ":40004 udp://" + X + ":40005", 2},
        {"up by 3", {at(X, 40000), at(X, 40003)}, "nat 2: udp://" + X + ":40004 udp://" + X + ":40005 udp://" + X + ":40006", 2},
        {"down by 2", {at(X, 40002), at(X, 40000)}, "nat 3: udp://" + X + ":39999 udp://" + X + ":39998 udp://" + X + ":39997", 2},
        {"down by 3", {at(X, 40003), at(X, 40000)}, "nat 3: udp://" + X + ":39999 udp://" + X + ":39998 udp://" + X + ":39997", 2},
        {"up by 4, two targets", {at(X, 40000), at(X, 40004)}, "nat 4: udp://" + X + ":40004 udp://" + X + ":40000", 2},
        {"down by 4, two targets", {at(X, 40004), at(X, 40000)}, "nat 4: udp://" + X + ":40000 udp://" + X + ":40004", 2},
        {"up by 4, the third target decides", {at(X, 40000), at(X, 40004), at(X, 40004)}, "nat 1: udp://" + X + ":40004", 3},
        {"up by 4, then random again", {at(X, 40000), at(X, 40004), at(X, 40010)},
         "nat 4: udp://" + X + ":40010 udp://" + X + ":40004", 3},
        {"same port decides before a third target", {at(X, 40000), at(X, 40000), at(X, 50000)},
         "nat 1: udp://" + X + ":40000", 2},
        {"two addresses", {at(X, 40000), at(Y, 40000)}, "nat 5:", 2},
        {"two addresses, a third target compared with the second", {at(X, 40000), at(Y, 40000), at(Y, 40000)},
         "nat 1: udp://" + Y + ":40000", 3},
        {"own address and port", {echo, echo}, "nat 0: udp://127.0.0.1:OWN", 1},
        {"own address, another port", {ownPlusOne, ownPlusOne}, "nat 1: udp://127.0.0.1:OWN+1", 2},
        // Guesses past the ends of the port range are left out.
        {"down to port 1", {at(X, 3), at(X, 2)}, "nat 3: udp://" + X + ":1", 2},
        {"up to port 65535", {at(X, 65533), at(X, 65534)}, "nat 2: udp://" + X + ":65535", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string script = "{\"udp\": {";
        for (size_t i = 0; i < c.replies.size(); ++i)
            script += std::string(i ? ", " : "") + "\"" + std::to_string(i) + "\": " + c.replies[i];
        m_gateway->script(script + "}}");
        TLHyperUDP* probe = startProbe(targets(c.replies.size()));
        ASSERT_TRUE(probe);
        ASSERT_TRUE(waitForResult());
        ASSERT_TRUE(probe->localEndpoint());
        const int own = probe->localEndpoint()->port();
        std::string expected = c.expected;
        if (size_t mark = expected.find("OWN+1"); mark != std::string::npos)
            expected.replace(mark, 5, std::to_string(own + 1));
        if (size_t mark = expected.find("OWN"); mark != std::string::npos)
            expected.replace(mark, 3, std::to_string(own));
        EXPECT_EQ(m_recorder->events, std::vector<std::string>{expected});
        EXPECT_EQ(static_cast<int>(probe->natType()), std::atoi(expected.c_str() + 4));
        EXPECT_TRUE(probe->isStopped());
        EXPECT_TRUE(probe->udpSocket());  // kept open for what follows on it
        EXPECT_EQ(m_loop->timersTagged(TLHyperUDP::kRepeatTimerName), 0);
        EXPECT_EQ(m_loop->timersTagged(TLHyperUDP::kFailTimerName), 0);
        size_t probed = 0;
        for (size_t target = 0; target < c.replies.size(); ++target)
            probed += !triesOf(probes(probe), static_cast<int>(target)).empty();
        EXPECT_EQ(probed, c.targetsProbed);
        probe->stop();
    }
}

// A target in the middle whose host does not resolve is left out: the
// replies of the targets around it are compared with each other.
TEST_F(TLHyperUDPTest, LeavesOutATargetInTheMiddleThatDoesNotResolve) {
    ASSERT_NO_FATAL_FAILURE(startGateway(2));
    m_gateway->script("{\"udp\": {\"0\": {\"ip_address\": \"198.51.100.7\", \"port\": 40000}, "
                      "\"1\": {\"ip_address\": \"198.51.100.7\", \"port\": 40002}}}");
    std::vector<std::pair<std::string, int>> around = targets(2);
    around.insert(around.begin() + 1, {"nohost.invalid", 3478});
    TLHyperUDP* probe = startProbe(around);
    ASSERT_TRUE(probe);
    ASSERT_TRUE(waitForResult());
    EXPECT_EQ(m_recorder->events, std::vector<std::string>{"nat 2: udp://198.51.100.7:40003 udp://198.51.100.7:40004 "
                                                           "udp://198.51.100.7:40005"});
    EXPECT_EQ(triesOf(probes(probe), 0), std::vector<int>{0});
    EXPECT_EQ(triesOf(probes(probe), 1), std::vector<int>{0});
}

// A target that never answers gets exactly 10 probes, 0.1 s apart, "try" 0
// to 9, before the next target; after the last target the probe waits and
// fails when the fail time (15 s) has passed, not before.
TEST_F(TLHyperUDPTest, ProbesEachTargetTenTimesThenFailsAtTheFailTime) {
    ASSERT_NO_FATAL_FAILURE(startGateway(2));
    m_gateway->script("{\"udp\": {\"*\": {\"silent\": true}}}");
    ZLogCapture log;
    const double before = ZDate::timeIntervalSinceReferenceDate();
    TLHyperUDP* probe = startProbe(targets(2));
    ASSERT_TRUE(probe);
    ASSERT_TRUE(waitForBind(probe));
    ASSERT_TRUE(probe->localEndpoint());
    ASSERT_TRUE(waitForProbes(probe, 1));
    const double after = ZDate::timeIntervalSinceReferenceDate();
    const SeenProbe first = probes(probe)[0];
    EXPECT_EQ(first.target, 0);
    EXPECT_EQ(first.tryIndex, 0);
    EXPECT_EQ(first.session, kSession);
    EXPECT_EQ(first.sourceAddress, "0.0.0.0");
    EXPECT_EQ(first.sourcePort, probe->localEndpoint()->port());
    EXPECT_GE(first.timestamp, before - 1);
    EXPECT_LE(first.timestamp, after + 1);
    EXPECT_EQ(m_loop->timersTagged(TLHyperUDP::kRepeatTimerName), 1);
    EXPECT_EQ(m_loop->timersTagged(TLHyperUDP::kFailTimerName), 1);

    for (size_t sent = 2; sent <= 10; ++sent) {
        m_loop->advance(TLHyperUDP::kRepeatSeconds);
        ASSERT_TRUE(waitForProbes(probe, sent));
    }
    EXPECT_EQ(triesOf(probes(probe), 0), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_TRUE(triesOf(probes(probe), 1).empty());
    // The eleventh tick moves on.
    m_loop->advance(TLHyperUDP::kRepeatSeconds);
    ASSERT_TRUE(waitForProbes(probe, 11));
    EXPECT_EQ(triesOf(probes(probe), 1), std::vector<int>{0});
    EXPECT_EQ(countOf(log.text(), "max tries exceeded for target 0"), 1u);

    // Up to just before 15 s: the last target's ten probes, then only
    // "no more targets" at every tick.
    m_loop->advance(14.99 - m_loop->now());
    ASSERT_TRUE(waitForProbes(probe, 20));
    EXPECT_EQ(triesOf(probes(probe), 1), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_GT(countOf(log.text(), "no more targets"), 1u);
    EXPECT_TRUE(m_recorder->events.empty());
    m_loop->advance(0.02);
    EXPECT_EQ(m_recorder->events, std::vector<std::string>{"fail " + std::to_string(kZErrTimeout)});
    EXPECT_EQ(probe->failureCode(), kZErrTimeout);
    EXPECT_EQ(m_loop->timersTagged(TLHyperUDP::kRepeatTimerName), 0);
    EXPECT_EQ(m_loop->timersTagged(TLHyperUDP::kFailTimerName), 0);
    EXPECT_TRUE(probe->udpSocket());
    // Nothing more afterwards.
    m_loop->advance(20);
    EXPECT_EQ(m_recorder->events.size(), 1u);
    EXPECT_EQ(probes(probe).size(), 20u);
}

// A reply from an earlier target while a later one is probed makes the probe
// send to the current target again at once, without moving on.
TEST_F(TLHyperUDPTest, ALateReplyProbesTheCurrentTargetAgainAtOnce) {
    ASSERT_NO_FATAL_FAILURE(startGateway(3));
    m_gateway->script("{\"udp\": {\"0\": {\"ip_address\": \"198.51.100.7\", \"port\": 40000, \"copies\": 2, "
                      "\"copy_gap\": 0.3}, \"*\": {\"silent\": true}}}");
    TLHyperUDP* probe = startProbe(targets(3));
    ASSERT_TRUE(probe);
    ASSERT_TRUE(waitForBind(probe));
    // The first copy moves the probe to target 1; the second, late one
    // probes target 1 again. The clock never moved.
    ASSERT_TRUE(runUntil([&] { return triesOf(probes(probe), 1).size() >= 2; }));
    EXPECT_EQ(m_loop->now(), 0.0);
    EXPECT_EQ(triesOf(probes(probe), 0), std::vector<int>{0});
    EXPECT_EQ(triesOf(probes(probe), 1), (std::vector<int>{0, 1}));
    EXPECT_TRUE(triesOf(probes(probe), 2).empty());
    EXPECT_TRUE(m_recorder->events.empty());
}

// Replies that cannot be used are dropped with a log line and change
// nothing: the probe stays on the target, and a good reply afterwards still
// counts.
TEST_F(TLHyperUDPTest, DropsBadRepliesWithALogLine) {
    ASSERT_NO_FATAL_FAILURE(startGateway(2));
    struct Case {
        const char* name;
        std::string reply;   // target 0's behaviour
        std::string logged;  // the log line's telling part
    };
    const std::vector<Case> cases = {
        {"not a property list", "{\"raw\": \"aGVsbG8=\"}", "datagram read fail"},
        {"an array", "{\"plist\": [\"S-probe\", \"198.51.100.7\", 40000]}", "ignored: not a dictionary"},
        {"another session", "{\"session\": \"S-other\"}", "got datagram with wrong session"},
        {"session as a number", "{\"set\": {\"session\": 7}}", "got datagram with wrong session"},
        {"no session", "{\"omit\": [\"session\"]}", "got datagram with wrong session"},
        {"no ip_address", "{\"port\": 40000, \"omit\": [\"ip_address\"]}", "ignored: no numeric ip_address string"},
        {"ip_address as a number", "{\"port\": 40000, \"set\": {\"ip_address\": 5}}", "ignored: no numeric ip_address"},
        {"ip_address a host name", "{\"port\": 40000, \"ip_address\": \"localhost\"}", "ignored: no numeric ip_address"},
        {"no port", "{\"ip_address\": \"198.51.100.7\", \"omit\": [\"port\"]}", "ignored: no integer port"},
        {"port as text", "{\"ip_address\": \"198.51.100.7\", \"set\": {\"port\": \"40000\"}}", "ignored: no integer port"},
        {"port as a real", "{\"ip_address\": \"198.51.100.7\", \"set\": {\"port\": 40000.0}}", "ignored: no integer port"},
        {"port as a boolean", "{\"ip_address\": \"198.51.100.7\", \"set\": {\"port\": true}}", "ignored: no integer port"},
        {"port 0", "{\"ip_address\": \"198.51.100.7\", \"port\": 0}", "ignored: no integer port"},
        {"port past 65535", "{\"ip_address\": \"198.51.100.7\", \"port\": 65536}", "ignored: no integer port"},
        {"from another socket", "{\"ip_address\": \"198.51.100.7\", \"port\": 40000, \"from_other\": true}",
         "unknown target 127.0.0.1:"},
    };
    const std::string good = "{\"ip_address\": \"198.51.100.7\", \"port\": 40000}";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_gateway->script("{\"udp\": {\"0\": " + c.reply + ", \"1\": " + good + "}}");
        ZLogCapture log;
        TLHyperUDP* probe = startProbe(targets(2));
        ASSERT_TRUE(probe);
        ASSERT_TRUE(runUntil([&] { return log.text().find(c.logged) != std::string::npos; })) << log.text();
        EXPECT_TRUE(triesOf(probes(probe), 1).empty());
        EXPECT_TRUE(m_recorder->events.empty());
        // Target 0 answers properly the next time round.
        m_gateway->script("{\"udp\": {\"*\": " + good + "}}");
        m_loop->advance(TLHyperUDP::kRepeatSeconds);
        ASSERT_TRUE(waitForResult());
        EXPECT_EQ(m_recorder->events, std::vector<std::string>{"nat 1: udp://198.51.100.7:40000"});
        EXPECT_EQ(triesOf(probes(probe), 0), (std::vector<int>{0, 1}));
        probe->stop();
    }
}

// stop ends the timers and the reading; nothing is reported afterwards, and
// the socket stays bound.
TEST_F(TLHyperUDPTest, StopEndsEverythingButTheSocket) {
    ASSERT_NO_FATAL_FAILURE(startGateway(2));
    m_gateway->script("{\"udp\": {\"*\": {\"silent\": true}}}");
    TLHyperUDP* probe = startProbe(targets(2));
    ASSERT_TRUE(probe);
    ASSERT_TRUE(waitForProbes(probe, 1));
    probe->stop();
    probe->stop();
    EXPECT_EQ(m_loop->timersTagged(TLHyperUDP::kRepeatTimerName), 0);
    EXPECT_EQ(m_loop->timersTagged(TLHyperUDP::kFailTimerName), 0);
    m_gateway->script("{\"udp\": {\"*\": {}}}");
    m_loop->advance(30);
    EXPECT_TRUE(m_recorder->events.empty());
    EXPECT_EQ(probes(probe).size(), 1u);
    ASSERT_TRUE(probe->udpSocket());
    EXPECT_EQ(probe->udpSocket()->localEndpoint()->port(), probe->localEndpoint()->port());
    EXPECT_EQ(probe->start(m_loop.get()), kZErrInvalidArguments);
}

// A probe larger than 1400 bytes (a long session) is logged and sent all the
// same.
TEST_F(TLHyperUDPTest, SendsAProbeThatIsTooBigAllTheSame) {
    ASSERT_NO_FATAL_FAILURE(startGateway(2));
    m_gateway->script("{\"udp\": {\"*\": {\"silent\": true}}}");
    const std::string session(1500, 's');
    ZLogCapture log;
    ZRef<TLHyperUDP> probe = TLHyperUDP::create(Z(session).get(), hostEndpoints(targets(2)).get(),
                                                TLHyperUDP::kFailSeconds, {}, /*arePortsGiven=*/false);
    ASSERT_TRUE(probe);
    m_recorder = ProbeRecorder::create(probe.get());
    m_probes.push_back(probe);
    ASSERT_EQ(probe->start(m_loop.get()), kZOK);
    ASSERT_TRUE(waitForBind(probe.get()));
    ASSERT_TRUE(waitForProbes(probe.get(), 1));
    EXPECT_EQ(probes(probe.get())[0].session, session);
    EXPECT_EQ(countOf(log.text(), "datagram too big"), 1u);
    EXPECT_EQ(countOf(log.text(), "send datagram fail"), 0u);
}

// The pure classification at its thresholds: 3 apart is a step, 4 apart is
// random; the later reply's address names every candidate.
TEST(TLHyperUDPClassifyTest, PinsTheThresholds) {
    auto reply = [](const char* address, int32_t port) {
        TLHyperUDPProbe::Reply r;
        r.address = ZSocketAddress::addressWithString(Z(address).get());
        r.port = port;
        return r;
    };
    struct Case {
        int32_t earlier;
        int32_t later;
        TLHyperNATType type;
        std::vector<int32_t> ports;
    };
    const std::vector<Case> cases = {
        {5000, 5000, kTLHyperNATSamePort, {5000}},
        {5000, 5001, kTLHyperNATPortUp, {5002, 5003, 5004}},
        {5000, 5003, kTLHyperNATPortUp, {5004, 5005, 5006}},
        {5000, 5004, kTLHyperNATPortRandom, {5004, 5000}},
        {5001, 5000, kTLHyperNATPortDown, {4999, 4998, 4997}},
        {5003, 5000, kTLHyperNATPortDown, {4999, 4998, 4997}},
        {5004, 5000, kTLHyperNATPortRandom, {5000, 5004}},
        {1, 60000, kTLHyperNATPortRandom, {60000, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.earlier) + " -> " + std::to_string(c.later));
        const TLHyperUDP::Classification result =
            TLHyperUDP::classifyNAT(reply("192.0.2.1", c.earlier), reply("192.0.2.1", c.later));
        EXPECT_EQ(result.type, c.type);
        std::vector<int32_t> ports;
        for (const ZRef<ZSocketEndpoint>& candidate : result.candidates) {
            EXPECT_STREQ(candidate->address()->stringValue()->UTF8String(), "192.0.2.1");
            ports.push_back(candidate->port());
        }
        EXPECT_EQ(ports, c.ports);
    }
    const TLHyperUDP::Classification moved =
        TLHyperUDP::classifyNAT(reply("192.0.2.1", 5000), reply("192.0.2.2", 5000));
    EXPECT_EQ(moved.type, kTLHyperNATAddressChanges);
    EXPECT_TRUE(moved.candidates.empty());
    ZRef<ZArray> strings = TLHyperUDP::candidateStrings(
        {ZSocketEndpoint::endpointWithAddressString(Z("192.0.2.1").get(), 7), ZSocketEndpoint::endpointWithAddressString(Z("2001:db8::1").get(), 8)});
    ASSERT_EQ(strings->count(), 2u);
    EXPECT_STREQ(ZConformsTo<ZString>(strings->objectAtIndexUnretained(0))->UTF8String(), "udp://192.0.2.1:7");
}

namespace {

// The probe in a private network namespace of the test thread, where the
// ports 9997 to 10019 belong to this test alone.
class TLHyperUDPPortTest : public TLHyperUDPTest {
protected:
    void SetUp() override {
        TLHyperUDPTest::SetUp();
        m_namespace = std::make_unique<ZThreadNetworkNamespace>();
        if (!m_namespace->isInside()) {
            m_namespace.reset();
            if (isCI())
                FAIL() << "no private network namespace can be made";
            GTEST_SKIP() << "no private network namespace can be made";
        }
        ASSERT_TRUE(ZRunPeerCommand("ip link set lo up").ok);
    }
    void TearDown() override {
        TLHyperUDPTest::TearDown();
        m_busy.clear();
        m_namespace.reset();
    }
    void occupy(uint16_t port) {
        ZRef<ZSocketEndpoint> any = ZSocketEndpoint::endpointWithAddress(ZSocketAddress::anyIPv4Address().get(), port);
        ZRef<ZServerSocket> socket = ZSocket::udpSocketBoundToEndpoint(any.get());
        ASSERT_TRUE(socket) << port;
        m_busy.push_back(socket);
    }

    std::unique_ptr<ZThreadNetworkNamespace> m_namespace;
    std::vector<ZRef<ZServerSocket>> m_busy;
};

}  // namespace

// The socket takes the first free port of the list; with the default list
// all taken any port serves, with a configured list all taken the probe
// fails.
TEST_F(TLHyperUDPPortTest, TakesTheFirstFreePortOfTheList) {
    const std::vector<uint16_t> defaults = TLHyperSettings::defaultPorts();
    ASSERT_EQ(defaults.size(), 23u);
    ASSERT_EQ(defaults.front(), 9997);
    ASSERT_EQ(defaults.back(), 10019);
    struct Case {
        const char* name;
        std::vector<uint16_t> ports;
        bool arePortsGiven;
        std::vector<uint16_t> busy;
        int expectedPort;  // 0: a port the system picks outside the list; -1: failure
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"first default", defaults, false, {}, 9997, "selected UDP port 9997"},
        {"busy defaults skipped", defaults, false, {9997, 9998}, 9999, "selected UDP port 9999"},
        {"last default", defaults, false, std::vector<uint16_t>(defaults.begin(), defaults.end() - 1), 10019,
         "selected UDP port 10019"},
        {"all defaults busy", defaults, false, defaults, 0, "we don't have UDP port range, using any system allowed"},
        {"configured, first busy", {20001, 20002}, true, {20001}, 20002, "selected UDP port 20002"},
        {"configured all busy", {20001, 20002}, true, {20001, 20002}, -1,
         "we have UDP port range, but failed to allocate any port, failing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_busy.clear();
        for (uint16_t port : c.busy)
            ASSERT_NO_FATAL_FAILURE(occupy(port));
        ZLogCapture log;
        TLHyperUDP* probe = startProbe({{"127.0.0.1", 9}}, c.ports, c.arePortsGiven);
        ASSERT_TRUE(probe);
        ASSERT_TRUE(waitForBind(probe));
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        if (c.expectedPort < 0) {
            EXPECT_EQ(m_recorder->events, std::vector<std::string>{"fail " + std::to_string(kZErrAddressInUse)});
            EXPECT_FALSE(probe->udpSocket());
            EXPECT_FALSE(probe->localEndpoint());
            EXPECT_EQ(m_loop->timersTagged(TLHyperUDP::kRepeatTimerName), 0);
        } else {
            ASSERT_TRUE(probe->localEndpoint());
            EXPECT_TRUE(m_recorder->events.empty());
            if (c.expectedPort > 0) {
                EXPECT_EQ(probe->localEndpoint()->port(), c.expectedPort);
            } else {
                EXPECT_GT(probe->localEndpoint()->port(), 0);
                EXPECT_EQ(std::count(defaults.begin(), defaults.end(), probe->localEndpoint()->port()), 0);
                EXPECT_NE(log.text().find("failed to obtain UDP in specified port range"), std::string::npos);
            }
        }
        // Released, so that its socket frees the port for the next case.
        probe->stop();
        m_probes.clear();
    }
}

// Targets whose hosts do not resolve are left out: with none left the probe
// fails; with the last one left out the probe never steps past the last
// target that resolved.
TEST_F(TLHyperUDPPortTest, LeavesOutTargetsThatDoNotResolve) {
    {
        ZLogCapture log;
        TLHyperUDP* probe = startProbe({{"nohost.invalid", 3478}, {"other.invalid", 3478}});
        ASSERT_TRUE(probe);
        ASSERT_TRUE(waitForResult());
        EXPECT_EQ(m_recorder->events, std::vector<std::string>{"fail " + std::to_string(kZErrNotFound)});
        EXPECT_NE(log.text().find("no UDP target resolved"), std::string::npos);
        EXPECT_FALSE(probe->udpSocket());
    }
    {
        TLHyperUDP* probe = startProbe({});
        ASSERT_TRUE(probe);
        ASSERT_TRUE(waitForResult());
        EXPECT_EQ(m_recorder->events, std::vector<std::string>{"fail " + std::to_string(kZErrNotFound)});
    }
    // A listening socket of the test stands for the one target that resolves.
    ZRef<ZSocketEndpoint> local = ZSocketEndpoint::endpointWithAddress(ZSocketAddress::loopbackIPv4Address().get(), 0);
    ZRef<ZServerSocket> target = ZSocket::udpSocketBoundToEndpoint(local.get());
    ASSERT_TRUE(target);
    const int targetPort = target->localEndpoint()->port();
    ZLogCapture log;
    TLHyperUDP* probe = startProbe({{"127.0.0.1", targetPort}, {"nohost.invalid", 3478}});
    ASSERT_TRUE(probe);
    ASSERT_TRUE(waitForBind(probe));
    ASSERT_TRUE(probe->localEndpoint());
    int received = 0;
    auto drain = [&] {
        char buffer[2048];
        uint64_t count = 0;
        while (target->receiveFrom(buffer, sizeof buffer, count, nullptr).ok())
            ++received;
    };
    for (int tick = 0; tick < 30; ++tick)
        m_loop->advance(TLHyperUDP::kRepeatSeconds);
    ASSERT_TRUE(runUntil([&] {
        drain();
        return received >= 10;
    }));
    EXPECT_EQ(received, 10);
    EXPECT_GE(countOf(log.text(), "no more targets"), 19u);
    EXPECT_EQ(countOf(log.text(), "target sent"), 10u);
    EXPECT_TRUE(m_recorder->events.empty());
    m_loop->advance(TLHyperUDP::kFailSeconds);
    EXPECT_EQ(m_recorder->events, std::vector<std::string>{"fail " + std::to_string(kZErrTimeout)});
}

// Without NAT the targets see the socket itself: 0. A port-preserving
// masquerade: 1. A masquerade with random ports: a port step or random, never
// 0, 1 or 5. A different source address per target: 5. The probe runs on the
// test thread moved into the service namespace, the targets in the outside
// namespace.
TEST_F(TLHyperUDPTest, ClassifiesRealNAT) {
    using hyper_test::NATNamespaces;
    struct Case {
        const char* name;
        NATNamespaces::Translation translation;
    };
    const std::vector<Case> cases = {
        {"no NAT", NATNamespaces::kNone},
        {"port-preserving masquerade", NATNamespaces::kPreserving},
        {"masquerade with random ports", NATNamespaces::kRandom},
        {"another address per target", NATNamespaces::kAddressPerTarget},
    };
    for (size_t index = 0; index < cases.size(); ++index) {
        const Case& c = cases[index];
        SCOPED_TRACE(c.name);
        NATNamespaces network(static_cast<int>(index));
        if (!network.make()) {
            if (isCI() || index > 0)
                FAIL() << network.failure();
            GTEST_SKIP() << "no network namespaces here: " << network.failure();
        }
        ASSERT_TRUE(network.wire(c.translation));
        m_gateway = std::make_unique<TestGateway>("", "", std::vector<std::string>{"--netns", network.outside, "--udp",
                                                                                   "10.66.2.2:0,10.66.2.2:0"});
        const std::vector<std::pair<std::string, int>> targets = m_gateway->udpTargets();
        ASSERT_EQ(targets.size(), 2u);
        ASSERT_TRUE(network.translate(c.translation, {targets[0].second, targets[1].second}));
        std::string result;
        int ownPort = 0;
        {
            ZThreadNetworkNamespace inService(network.service);
            ASSERT_TRUE(inService.isInside());
            // Real timers: the probe repeats should the first datagrams wait
            // for neighbour discovery.
            ZRef<TLHyperUDP> probe = TLHyperUDP::create(Z(kSession).get(), hostEndpoints(targets).get(),
                                                        TLHyperUDP::kFailSeconds, {}, /*arePortsGiven=*/false);
            ASSERT_TRUE(probe);
            m_recorder = ProbeRecorder::create(probe.get());
            m_probes.push_back(probe);
            ASSERT_EQ(probe->start(ZRunLoop::mainRunLoop().get()), kZOK);
            ASSERT_TRUE(runUntil([&] { return !m_recorder->events.empty(); }, std::chrono::seconds(30)));
            result = m_recorder->events.front();
            ownPort = probe->localEndpoint() ? probe->localEndpoint()->port() : 0;
            probe->stop();
            m_probes.clear();
        }
        m_gateway.reset();
        const std::string own = std::to_string(ownPort);
        switch (c.translation) {
        case NATNamespaces::kNone:
            EXPECT_EQ(result, "nat 0: udp://" + std::string(NATNamespaces::kServiceAddress) + ":" + own);
            break;
        case NATNamespaces::kPreserving:
            EXPECT_EQ(result, "nat 1: udp://" + std::string(NATNamespaces::kPublicAddress) + ":" + own);
            break;
        case NATNamespaces::kRandom:
            EXPECT_TRUE(result.rfind("nat 2:", 0) == 0 || result.rfind("nat 3:", 0) == 0 || result.rfind("nat 4:", 0) == 0)
                << result;
            EXPECT_NE(result.find("udp://" + std::string(NATNamespaces::kPublicAddress) + ":"), std::string::npos) << result;
            break;
        case NATNamespaces::kAddressPerTarget:
            EXPECT_EQ(result, "nat 5:");
            break;
        }
    }
}
