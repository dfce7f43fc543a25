// The tunnel connector against the Python test gateway's tunnel entries
// (tcp, ws, wss with the test CA), through microsocks, and with its fail
// timer on an injected clock.
#include "Service/Cloud/TLHyperProto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Messaging/ZIOPlistStream.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/SSL/ZOpenSSLCertificate.h"
#include "ArborFoundation/Sockets/ZHostEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/SSLStream/OpenSSL/ZOpenSSLTestSupport.h"
#include "ArborModules/SSLStream/OpenSSL/ZSSLSystemTrustOpenSSL.h"
#include "ArborModules/Sockets/ZProxyInfo.h"
#include "ArborModules/Sockets/ZProxySettingsCustom.h"
#include "Service/Cloud/TLGSTestGateway.h"
#include "Service/Cloud/TLHyperMessage.h"
#include "Support/ZManualTimerRunLoop.h"
#include "Support/ZProxyServers.h"

namespace {

using gs_test::runUntil;
using gs_test::TestGateway;
using gs_test::Z;

// What the connector reports: "fail:<code>", "read:<name>", "write:<name>",
// with the stream of each read.
class ProtoRecorder : public ZObject {
    Z_DECLARE_CLASS();

public:
    static ZRef<ProtoRecorder> create(TLHyperProto* proto) {
        ZRef<ProtoRecorder> recorder(new ProtoRecorder);
        proto->failureObservers.add(ZSelector::createWithMethod(recorder.get(), &ProtoRecorder::failed));
        proto->readObservers.add(ZSelector::createWithMethod(recorder.get(), &ProtoRecorder::read));
        proto->writeObservers.add(ZSelector::createWithMethod(recorder.get(), &ProtoRecorder::wrote));
        return recorder;
    }
    void* conformsTo(ZClassName name) override { return ZConformsToChain<ProtoRecorder, ZObject>(this, name); }

    void failed(TLHyperProto*, int32_t code) { events.push_back("fail:" + std::to_string(code)); }
    void read(TLHyperProto*, TLHyperMessage* message, ZIOPlistStream* stream) {
        events.push_back(std::string("read:") + message->name()->UTF8String());
        messages.emplace_back(message);
        streams.emplace_back(stream);
    }
    void wrote(TLHyperProto*, TLHyperMessage* message, ZIOPlistStream*) {
        events.push_back(std::string("write:") + (message ? message->name()->UTF8String() : "(null)"));
    }
    size_t count(const std::string& event) const {
        size_t n = 0;
        for (const std::string& e : events)
            n += e == event;
        return n;
    }

    std::vector<std::string> events;
    std::vector<ZRef<TLHyperMessage>> messages;
    std::vector<ZRef<ZIOPlistStream>> streams;

private:
    ProtoRecorder() = default;
    ~ProtoRecorder() override = default;
};

Z_DEFINE_CLASS_NAME(ProtoRecorder);

ZRef<ZArray> strings(const std::vector<std::string>& texts) {
    ZRef<ZMutableArray> array = ZMutableArray::array();
    for (const std::string& text : texts)
        (void)array->addObject(Z(text).get());
    return array;
}

// One tunnel dictionary holding the entries.
ZRef<ZArray> tunnelsOf(const std::vector<std::string>& entries) {
    ZRef<ZDictionary> tunnel = ZDictionary::dictionaryWithObjectForKey(strings(entries).get(), Z("entries").get());
    return ZArray::arrayWithObject(tunnel.get());
}

// The client information of one side; the client role names its target.
ZRef<ZDictionary> clientInfoOf(const char* machine, const char* target, const char* token) {
    ZRef<ZMutableDictionary> info = ZMutableDictionary::dictionary();
    (void)info->setObjectForKey(Z(machine).get(), Z("machineuid").get());
    if (target)
        (void)info->setObjectForKey(Z(target).get(), Z("targetmachineuid").get());
    (void)info->setObjectForKey(Z(token).get(), Z("token").get());
    (void)info->setObjectForKey(strings({"127.0.0.1"}).get(), Z("internal_addresses").get());
    (void)info->setObjectForKey(Z("1.1").get(), Z("hyperversion").get());
    (void)info->setObjectForKey(strings({"aes128_cbc"}).get(), Z("crypt_methods").get());
    (void)info->setObjectForKey(strings({"zudp"}).get(), Z("udp_protocols").get());
    return info;
}

size_t countContaining(const std::vector<std::string>& lines, const std::vector<std::string>& parts) {
    size_t n = 0;
    for (const std::string& line : lines) {
        bool all = true;
        for (const std::string& part : parts)
            all = all && line.find(part) != std::string::npos;
        n += all;
    }
    return n;
}

class TLHyperProtoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_certificates = new ZOpenSSLTest::Certificates(); }
    static void TearDownTestSuite() {
        delete s_certificates;
        s_certificates = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_certificates->isValid);
        ZRef<ZOpenSSLCertificate> ca =
            ZOpenSSLCertificate::certificateWithPEMData(ZOpenSSLTest::dataOfFile(s_certificates->path("ca.pem")).get());
        ASSERT_TRUE(ca);
        ASSERT_TRUE(ZSSLSystemTrustOpenSSL::addTrustAnchor(ca.get()).ok());
        m_gateway = std::make_unique<TestGateway>(
            "", "", std::vector<std::string>{"--tunnels", s_certificates->path("chain.pem"), s_certificates->path("server.key")});
        ASSERT_TRUE(m_gateway->isRunning());
        m_loop = ZManualTimerRunLoop::create(ZRunLoop::mainRunLoop().get());
    }
    void TearDown() override {
        for (ZRef<TLHyperProto>& proto : m_protos)
            proto->cancel();
        m_protos.clear();
        ZSSLSystemTrustOpenSSL::removeAddedTrustAnchors();
    }

    std::string entry(const std::string& kind) const {
        const std::string path = kind == "tcp" ? "" : "/tunnel";
        return kind + "://127.0.0.1:" + std::to_string(m_gateway->tunnelPort(kind)) + path;
    }
    TLHyperProto* newProto(ZArray* tunnels, ZDictionary* info, ZProxySettings* proxies = nullptr) {
        m_protos.push_back(TLHyperProto::create(m_loop.get(), tunnels, info, proxies));
        return m_protos.back().get();
    }
    // Runs the loop until the condition holds (15 s at most).
    bool until(const std::function<bool()>& condition) { return runUntil(condition); }
    std::vector<std::string> events() const { return m_gateway->tunnelEvents(); }

    static ZOpenSSLTest::Certificates* s_certificates;
    std::unique_ptr<TestGateway> m_gateway;
    ZRef<ZManualTimerRunLoop> m_loop;
    std::vector<ZRef<TLHyperProto>> m_protos;
};

ZOpenSSLTest::Certificates* TLHyperProtoTest::s_certificates = nullptr;

}  // namespace

// Every entry opens at once; each stream sends "clientinfo" with the side's
// keys (a TCP stream also its own local address); the first connection ends
// the fail timer. Two sides of one token get "peerinfo"; the side that
// chooses its main stream keeps it alone, and messages then travel between
// the main streams with write reports.
TEST_F(TLHyperProtoTest, OpensEveryEntryChoosesAMainStreamAndRelays) {
    ASSERT_GT(m_gateway->tunnelPort("wss"), 0);
    TLHyperProto* server = newProto(tunnelsOf({entry("tcp"), entry("ws"), entry("wss"), "udp://127.0.0.1:9"}).get(),
                                    clientInfoOf("M-server", nullptr, "T-1").get());
    ZRef<ProtoRecorder> serverEvents = ProtoRecorder::create(server);
    ASSERT_EQ(server->connectTunnel(/*websocketEntriesAllowed=*/true), kZOK);
    EXPECT_EQ(m_loop->timersTagged(TLHyperProto::kFailTimerName), 1);
    ASSERT_TRUE(until([&] { return countContaining(events(), {"\"clientinfo\"", "\"server\""}) == 3; }));
    EXPECT_EQ(m_loop->timersTagged(TLHyperProto::kFailTimerName), 0);
    EXPECT_EQ(server->streams()->count(), 3u);
    const std::vector<std::string> sent = events();
    for (const char* kind : {"\"tcp\"", "\"ws\"", "\"wss\""}) {
        EXPECT_EQ(countContaining(sent, {kind, "\"type\": \"request\"", "\"machineuid\": \"M-server\"", "\"token\": \"T-1\"",
                                         "\"hyperversion\": \"1.1\"", "\"crypt_methods\": [\"aes128_cbc\"]",
                                         "\"udp_protocols\": [\"zudp\"]", "\"internal_addresses\": [\"127.0.0.1\"]"}),
                  1u)
            << kind;
    }
    EXPECT_EQ(countContaining(sent, {"\"kind\": \"tcp\"", "\"internal_ip\": \"127.0.0.1\"", "\"internal_port\": "}), 1u);
    EXPECT_EQ(countContaining(sent, {"targetmachineuid"}), 0u);

    TLHyperProto* client = newProto(tunnelsOf({entry("tcp")}).get(), clientInfoOf("M-viewer", "M-server", "T-1").get());
    ZRef<ProtoRecorder> clientEvents = ProtoRecorder::create(client);
    ASSERT_EQ(client->connectTunnel(/*websocketEntriesAllowed=*/false), kZOK);
    ASSERT_TRUE(until([&] { return serverEvents->count("read:peerinfo") == 3 && clientEvents->count("read:peerinfo") == 1; }));
    ZRef<ZDictionary> peer = serverEvents->messages[0]->fields()->dictionaryForKey(Z("peerinfo").get());
    ASSERT_TRUE(peer);
    EXPECT_STREQ(peer->stringForKey(Z("machineuid").get())->UTF8String(), "M-viewer");

    // The stream whose message came first becomes the main stream.
    ZIOPlistStream* chosen = serverEvents->streams[0].get();
    ZRef<ZDictionary> info = server->selectMainStream(chosen);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->stringForKey(Z("url").get()));
    EXPECT_FALSE(server->selectMainStream(serverEvents->streams[1].get()));
    EXPECT_EQ(server->mainStream().get(), chosen);
    EXPECT_EQ(server->streams()->count(), 1u);
    ASSERT_TRUE(until([&] { return countContaining(events(), {"\"closed\"", "\"server\""}) == 2; }));
    ASSERT_TRUE(client->selectMainStream(clientEvents->streams[0].get()));

    // The client's request reaches the server's main stream, and each side
    // hears of its own write.
    server->readMessage(nullptr);
    ZRef<ZMutableDictionary> fields = ZMutableDictionary::dictionary();
    (void)fields->setObjectForKey(strings({"udp://127.0.0.1:4000"}).get(), Z("candidates").get());
    (void)fields->setIntegerForKey(6, Z("nat").get());
    client->sendMessage(TLHyperMessage::requestWithName(Z("candidates").get(), fields.get()).get(), nullptr);
    ASSERT_TRUE(until([&] { return serverEvents->count("read:candidates") == 1 && clientEvents->count("write:candidates") == 1; }));
    EXPECT_EQ(serverEvents->streams.back().get(), chosen);
    EXPECT_EQ(serverEvents->messages.back()->fields()->intForKey(Z("nat").get()), 6);
    server->sendMessage(TLHyperMessage::responseWithName(Z("candidates").get(), fields.get()).get(), nullptr);
    ASSERT_TRUE(until([&] { return serverEvents->count("write:candidates") == 1; }));
    EXPECT_EQ(serverEvents->count("fail:-1") + clientEvents->count("fail:-1"), 0u);
}

// The connector's failure reports, table-driven: what the gateway does with
// each kind of entry, the streams left open once every attempt has ended,
// how far the injected clock then moves, and what is reported.
TEST_F(TLHyperProtoTest, ReportsFailuresByTheRules) {
    const std::string refused = "tcp://127.0.0.1:" + std::to_string(ZProxyTest::freePort());
    struct Case {
        const char* name;
        const char* behaviours;          // the gateway's "tunnel" script
        std::vector<std::string> kinds;  // entries: gateway kinds, or "refused"
        bool isSilent;                   // an attempt stays pending
        size_t streams;                  // open once settled
        double advance;                  // seconds on the injected clock
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"every attempt fails: one report after the last", "{}", {"refused", "refused"}, false, 0, 0, {"fail:-10055"}},
        {"entries that close at once", R"({"tcp": "close", "ws": "close"})", {"tcp", "ws"}, false, 0, 0, {"fail:-10055"}},
        {"nothing completes: nothing before 30 s", R"({"ws": "silent"})", {"ws"}, true, 0, 29.999, {}},
        {"nothing completes: -2 at 30 s", R"({"ws": "silent"})", {"ws"}, true, 0, 30.0, {"fail:-2"}},
        {"a connection ends the timer", R"({"ws": "silent"})", {"ws", "tcp"}, true, 1, 60, {}},
        {"a failing entry beside a stream is forgotten", "{}", {"refused", "tcp"}, false, 1, 60, {}},
        {"a malformed message on a stream not chosen", R"({"tcp": "malformed"})", {"tcp", "ws"}, false, 2, 0, {"fail:-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_gateway->script(std::string(R"({"tunnel": )") + c.behaviours + "}");
        std::vector<std::string> entries;
        for (const std::string& kind : c.kinds)
            entries.push_back(kind == "refused" ? refused : entry(kind));
        TLHyperProto* proto = newProto(tunnelsOf(entries).get(), clientInfoOf("M-server", nullptr, c.name).get());
        ZRef<ProtoRecorder> recorder = ProtoRecorder::create(proto);
        const double start = m_loop->now();
        ASSERT_EQ(proto->connectTunnel(/*websocketEntriesAllowed=*/true), kZOK);
        ASSERT_TRUE(until([&] {
            return recorder->events.size() >= (c.advance > 0 ? 0 : c.expected.size()) &&
                   (c.isSilent || proto->pendingAttemptCount() == 0) && proto->streams()->count() == c.streams;
        }));
        m_loop->advance(c.advance);
        EXPECT_EQ(recorder->events, c.expected);
        EXPECT_NEAR(m_loop->now() - start, c.advance, 1e-9);
        proto->cancel();
    }
}

// Entries that cannot be opened: only "udp" targets, ws/wss when websockets
// are not allowed, malformed tunnels and entries (skipped). No attempt: -1
// and no timer. The UDP targets keep their order; one without port is none.
TEST_F(TLHyperProtoTest, SkipsWhatCannotBeOpened) {
    ZRef<ZMutableArray> mixed = ZMutableArray::array();
    (void)mixed->addObject(Z("not a tunnel").get());
    (void)mixed->addObject(ZDictionary::dictionaryWithObjectForKey(Z("tcp://127.0.0.1:1").get(), Z("entries").get()).get());
    ZRef<ZMutableArray> odd = ZMutableArray::arrayWithObject(ZNumber::numberWithInt(5).get());
    (void)odd->addObjectsFromArray(strings({"::::", "tcp://127.0.0.1", "udpproxy://127.0.0.1:7", entry("tcp")}).get());
    (void)mixed->addObject(ZDictionary::dictionaryWithObjectForKey(odd.get(), Z("entries").get()).get());
    struct Case {
        const char* name;
        ZRef<ZArray> tunnels;
        bool websocketEntriesAllowed;
        ZResult expected;
        size_t streams;
    };
    const Case cases[] = {
        {"only udp", tunnelsOf({"udp://127.0.0.1:5000", "udp://127.0.0.1", "udp://localhost:5001"}), true, kZErrFail, 0},
        {"websockets not allowed", tunnelsOf({entry("ws"), entry("wss")}), false, kZErrFail, 0},
        {"malformed beside a good one", mixed, true, kZOK, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TLHyperProto* proto = newProto(c.tunnels.get(), clientInfoOf("M-server", nullptr, c.name).get());
        EXPECT_EQ(proto->connectTunnel(c.websocketEntriesAllowed), c.expected);
        EXPECT_EQ(m_loop->timersTagged(TLHyperProto::kFailTimerName), c.expected == ZResult(kZOK) ? 1 : 0);
        EXPECT_TRUE(until([&] { return proto->pendingAttemptCount() == 0 && proto->streams()->count() == c.streams; }));
        proto->cancel();
    }
    TLHyperProto* proto = newProto(cases[0].tunnels.get(), nullptr);
    ZRef<ZArray> targets = proto->udpEndpoints();
    ASSERT_EQ(targets->count(), 2u);
    auto* first = ZConformsTo<ZHostEndpoint>(targets->objectAtIndexUnretained(0));
    auto* second = ZConformsTo<ZHostEndpoint>(targets->objectAtIndexUnretained(1));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->port(), 5000);
    EXPECT_EQ(second->port(), 5001);
    EXPECT_STREQ(second->host()->UTF8String(), "localhost");
}

// After cancel neither a stream's end nor the timer reports anything.
TEST_F(TLHyperProtoTest, ReportsNothingAfterCancel) {
    m_gateway->script(R"({"tunnel": {"ws": "silent"}})");
    TLHyperProto* proto = newProto(tunnelsOf({entry("ws"), entry("tcp")}).get(), clientInfoOf("M-server", nullptr, "T-c").get());
    ZRef<ProtoRecorder> recorder = ProtoRecorder::create(proto);
    ASSERT_EQ(proto->connectTunnel(/*websocketEntriesAllowed=*/true), kZOK);
    proto->cancel();
    EXPECT_TRUE(proto->isCancelled());
    EXPECT_EQ(m_loop->timersTagged(TLHyperProto::kFailTimerName), 0);
    m_loop->advance(60);
    EXPECT_EQ(proto->streams()->count(), 0u);
    EXPECT_EQ(proto->pendingAttemptCount(), 0u);
    EXPECT_TRUE(recorder->events.empty());
}

// Through microsocks: both kinds of entry go through the proxy of their
// scheme (a wrong password fails them all); a TCP entry's info names it.
TEST_F(TLHyperProtoTest, EntriesGoThroughTheProxy) {
    ZProxyTest::MicroSocks microsocks("user", "secret");
    ASSERT_TRUE(microsocks.isListening());
    for (const char* password : {"wrong", "secret"}) {
        SCOPED_TRACE(password);
        const bool isRight = std::string(password) == "secret";
        ZRef<ZProxySettingsCustom> proxies = ZProxySettingsCustom::settings();
        proxies->addProxy(ZProxyInfo::proxyWithScheme(Z("socks").get(), Z("127.0.0.1").get(), microsocks.port,
                                                      Z("user").get(), Z(password).get())
                              .get());
        TLHyperProto* proto = newProto(tunnelsOf({entry("tcp"), entry("ws")}).get(),
                                       clientInfoOf("M-server", nullptr, password).get(), proxies.get());
        ZRef<ProtoRecorder> recorder = ProtoRecorder::create(proto);
        ASSERT_EQ(proto->connectTunnel(/*websocketEntriesAllowed=*/true), kZOK);
        if (!isRight) {
            ASSERT_TRUE(until([&] { return !recorder->events.empty(); }));
            EXPECT_EQ(recorder->events, std::vector<std::string>{"fail:-10055"});
            continue;
        }
        ASSERT_TRUE(until([&] { return proto->streams()->count() == 2; }));
        ZRef<ZArray> streams = proto->streams();
        ZRef<ZDictionary> info = proto->selectMainStream(ZConformsTo<ZIOPlistStream>(streams->objectAtIndexUnretained(0)));
        ASSERT_TRUE(info);
        const std::string url = info->stringForKey(Z("url").get())->UTF8String();
        ZRef<ZString> proxyURL = info->stringForKey(Z("proxy_url").get());
        if (url.rfind("tcp://", 0) == 0) {
            EXPECT_EQ(url, entry("tcp"));
            ASSERT_TRUE(proxyURL);
            EXPECT_EQ(std::string(proxyURL->UTF8String()), "socks://127.0.0.1:" + std::to_string(microsocks.port));
        } else {
            EXPECT_EQ(url, entry("ws"));
            EXPECT_FALSE(proxyURL);
        }
    }
}
