#include "Service/Cloud/TLAgent.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Runtime/ZPerform.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "Shared/Settings/TLWardenDesc.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Crypto/ZRandomStream.h"
#include "ArborFoundation/Data/ZData.h"
#include "ArborFoundation/System/ZLocation.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/Sockets/ZProxySettings.h"
#include "Service/Cloud/TLGSConnection.h"
#include "Service/Cloud/TLGSMessage.h"
#include "Service/Cloud/TLGSTestGateway.h"
#include "Service/Connection/TLAgentServer.h"
#include "Service/Host/TLWardenUpdater.h"
#include "Platform/Sessions/ZSessionTestSupport.h"
#include "Support/ZBannerListener.h"
#include "Platform/Registry/ZRegistryTestRoots.h"
#include "ArborFoundation/Settings/ZAppSettings.h"
#include "Shared/Tasks/TLATaskUpdateAgent.h"
#include "Service/Host/Tasks/TLATaskUploadLogs.h"
#include "Support/ZAvahiNetwork.h"
#include "Support/ZSelfExec.h"
#include "Support/ZLogCapture.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZRecordingBonjourPublisher.h"
#include "Support/ZProxyServers.h"

namespace {

ZRef<ZString> S(const char* text) { return ZString::stringWithUTF8String(text); }

std::string codeOf(TLAgent* agent) {
    ZRef<TLAgentSettings> settings = agent->settings();
    const ZString* code = settings->accessCode().code.get();
    return code && code->UTF8String() ? code->UTF8String() : "";
}

// Counts the state observers' calls and keeps what the chat observers got.
struct StateCounter : ZObject {
    Z_DECLARE_CLASS();
    int calls = 0;
    int locationRequests = 0;
    std::vector<std::string> chats;  // descriptions
    std::vector<std::string> names;  // the agent's machine name at each state call
    void stateChanged(MObject* agent) {
        ++calls;
        ZRef<ZString> name = ZConformsTo<TLAgent>(agent)->machineName();
        names.push_back(name ? name->UTF8String() : "(none)");
    }
    void chat(MObject*, MObject* message) {
        ZObject* object = ZConformsTo<ZObject>(message);
        ZRef<ZString> text = object ? object->description() : nullptr;
        chats.push_back(text && text->UTF8String() ? text->UTF8String() : "(null)");
    }
    void locationRequested(MObject*) { ++locationRequests; }
    int scans = 0;  // services observer calls
    void servicesScanned(MObject*) { ++scans; }
    std::vector<std::string> tasks;  // the tags handed to session agents
    void task(MObject*, MObject* parameters) {
        ZRef<ZString> tag = ZConformsTo<ZDictionary>(parameters)->stringForKey(S("action").get());
        tasks.push_back(tag ? tag->UTF8String() : "(none)");
    }
};
Z_DEFINE_CLASS_NAME(StateCounter);

class TLAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_agent = TLAgent::create(nullptr);
        ASSERT_TRUE(m_agent);
        m_counter = ZMakeRef(new StateCounter);
        m_agent->stateObservers.add(ZSelector::createWithMethod(m_counter.get(), &StateCounter::stateChanged));
        // Cloud connections are on unless the settings say otherwise: these
        // tests keep away from the maker's gateway.
        m_agent->sendSettings(offline().get());
    }
    // A new record with cloud connections off.
    static ZRef<TLAgentSettings> offline() {
        ZRef<TLAgentSettings> settings = TLAgentSettings::create();
        EXPECT_EQ(settings->settings()->setBoolForKey(false, S(kTLAgentSettingEnableCloudConnections).get()), kZOK);
        return settings;
    }
    void TearDown() override {
        if (m_agent) {
            m_agent->stop();
            // A report already queued for the main loop may keep the agent
            // past this test: it must not call a counter that is gone.
            m_agent->stateObservers.removeObserversForTarget(m_counter.get());
        }
    }

    // Settings with direct connections on a free port, edited by the test.
    ZRef<TLAgentSettings> directSettings(int32_t port) {
        ZRef<TLAgentSettings> settings = offline();
        ZMutableDictionary* d = settings->settings();
        EXPECT_EQ(d->setBoolForKey(true, S(kTLAgentSettingEnableDirectConnections).get()), kZOK);
        EXPECT_EQ(d->setIntegerForKey(port, S(kTLAgentSettingDirectPort).get()), kZOK);
        EXPECT_EQ(d->setBoolForKey(false, S(kTLAgentSettingAllowDirectUDP).get()), kZOK);
        EXPECT_EQ(d->setBoolForKey(false, S(kTLAgentSettingDirectPublishBonjour).get()), kZOK);
        return settings;
    }

    TLAgentServer* connectionServer() {
        MTLAgentServer* server = m_agent->connectionServer();
        return server ? ZConformsTo<TLAgentServer>(server) : nullptr;
    }

    ZRef<TLAgent> m_agent;
    ZRef<StateCounter> m_counter;
};

// Start makes and starts the connection server with the settings: with
// direct connections on, viewers can reach the direct port; settings that
// turn them off close it; stop ends the server.
TEST_F(TLAgentTest, StartRunsTheConnectionServerThatFollowsTheSettings) {
    const int port = ZProxyTest::freePort();
    ASSERT_GT(port, 0);
    m_agent->sendSettings(directSettings(port).get());
    EXPECT_EQ(m_agent->connectionServer(), nullptr);

    m_agent->start();
    ASSERT_NE(connectionServer(), nullptr);
    ASSERT_TRUE(ZProxyTest::waitUntilListening(port));
    // The server holds the access code the agent made.
    EXPECT_FALSE(codeOf(m_agent.get()).empty());

    ZRef<TLAgentSettings> off = directSettings(port);
    ASSERT_EQ(off->settings()->setBoolForKey(false, S(kTLAgentSettingEnableDirectConnections).get()), kZOK);
    m_agent->sendSettings(off.get());
    TLAgentServer* server = connectionServer();
    ASSERT_NE(server, nullptr);
    const auto deadline = ZProxyTest::Clock::now() + std::chrono::seconds(10);
    while (server->tcpPort() != -1 && ZProxyTest::Clock::now() < deadline) {
        pollfd none{-1, 0, 0};
        (void)::poll(&none, 0, 20);  // a bounded wait for the server thread
    }
    EXPECT_EQ(server->tcpPort(), -1);

    m_agent->stop();
    EXPECT_EQ(m_agent->connectionServer(), nullptr);
    EXPECT_FALSE(m_agent->isRunning());
}

TEST_F(TLAgentTest, DirectPortClosesOnStopAndOnRelease) {
    const int port = ZProxyTest::freePort();
    ASSERT_GT(port, 0);
    m_agent->sendSettings(directSettings(port).get());
    m_agent->start();
    ASSERT_TRUE(ZProxyTest::waitUntilListening(port));
    m_agent->stop();
    // Stop waits for the server's thread, which closes its listener.
    const int fd = ZLoopback::connectTCP(port);
    if (fd >= 0)
        ::close(fd);
    EXPECT_LT(fd, 0);

    // Released while running: the server ends all the same.
    m_agent->start();
    ASSERT_TRUE(ZProxyTest::waitUntilListening(port));
    m_agent->stateObservers.removeObserversForTarget(m_counter.get());
    m_agent = nullptr;
    // A report the server queued for the main loop holds the agent until
    // the loop runs it; then the agent goes, and its server with it.
    EXPECT_TRUE(gs_test::runUntil([port] {
        const int after = ZLoopback::connectTCP(port);
        if (after >= 0)
            ::close(after);
        return after < 0;
    }));
}

// The automatic access code: made at start when there is none, kept while
// fresh, replaced once expired; custom and disabled codes are never touched.
TEST_F(TLAgentTest, AutomaticAccessCode) {
    m_agent->start();
    const std::string first = codeOf(m_agent.get());
    EXPECT_TRUE(std::regex_match(first, std::regex("[1-9A-HJ-NP-Zabcdefghikmnpqrstuvwxyz]{2}[0-9]{4}"))) << first.size();
    EXPECT_GE(m_counter->calls, 2);  // the new code, then the start

    // Fresh: kept.
    m_agent->sendSettings(m_agent->settings().get());
    EXPECT_EQ(codeOf(m_agent.get()), first);

    // Expired: replaced, and the observers hear of it.
    ZRef<TLAgentSettings> old = m_agent->settings();
    old->accessCode().lastUpdate = ZDate::timeIntervalSinceReferenceDate() - old->accessCode().expirationTimeout - 10;
    const int before = m_counter->calls;
    m_agent->sendSettings(old.get());
    EXPECT_NE(codeOf(m_agent.get()), first);
    EXPECT_EQ(codeOf(m_agent.get()).size(), 6u);
    EXPECT_EQ(m_counter->calls, before + 1);
}

TEST_F(TLAgentTest, CustomAndDisabledCodesAreKept) {
    struct Case {
        int32_t mode;
        const char* code;
    };
    for (const Case& c : {Case{1, "mine12"}, Case{1, ""}, Case{2, ""}, Case{2, "old999"}}) {
        SCOPED_TRACE(c.mode);
        ZRef<TLAgentSettings> settings = offline();
        settings->accessCode().mode = c.mode;
        settings->accessCode().code = S(c.code);
        settings->accessCode().lastUpdate = 0;  // long expired
        m_agent->sendSettings(settings.get());
        m_agent->updateAccessCode();
        EXPECT_EQ(codeOf(m_agent.get()), c.code);
    }
}

TEST(TLAgentCode, RandomCodesDiffer) {
    ZRef<ZString> a = TLAgent::randomAccessCode();
    ZRef<ZString> b = TLAgent::randomAccessCode();
    ZRef<ZString> c = TLAgent::randomAccessCode();
    ASSERT_TRUE(a && b && c);
    // Three equal codes out of 56*56*10^4 would mean no randomness at all.
    EXPECT_FALSE(a->isEqual(b.get()) && b->isEqual(c.get()));
}


// A random source that hands out scripted bytes, then zeros.
class ScriptedRandom : public ZRandomStream {
public:
    explicit ScriptedRandom(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    ZResult read(void* buffer, uint64_t length, uint64_t& bytesRead) override {
        auto* out = static_cast<uint8_t*>(buffer);
        for (uint64_t i = 0; i < length; ++i)
            out[i] = m_next < m_bytes.size() ? m_bytes[m_next++] : 0;
        bytesRead = length;
        return kZOK;
    }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_next = 0;
};

// Bytes at or above the last whole multiple of the set's size are drawn
// again, so that no character comes up more often than another.
TEST(TLAgentCode, OutOfRangeBytesAreDrawnAgain) {
    const struct {
        std::vector<uint8_t> bytes;
        const char* code;
    } cases[] = {
        {{0, 55, 0, 9, 10, 249}, "1z0909"},
        {{224, 255, 223, 0, 250, 255, 249, 5, 9, 10}, "z19590"},  // 224 and 250 are the first redrawn
        {{223, 167, 168, 0, 0, 0}, "zz8000"},                     // 223 and 167 both give the last letter
    };
    for (const auto& c : cases) {
        ZRef<ScriptedRandom> random = ZMakeRef(new ScriptedRandom(c.bytes));
        ZRef<ZString> code = TLAgent::randomAccessCode(random.get());
        ASSERT_TRUE(code);
        EXPECT_EQ(std::string(code->UTF8String()), c.code);
    }
    // A source stuck on unusable bytes gives no code rather than a biased one.
    ZRef<ScriptedRandom> stuck = ZMakeRef(new ScriptedRandom(std::vector<uint8_t>(4096, 255)));
    EXPECT_FALSE(TLAgent::randomAccessCode(stuck.get()));
}

// The automatic code expires only once more than its expiration has passed
// on the agent's clock; never with an expiration of 0 or less.
TEST_F(TLAgentTest, AccessCodeExpiryFollowsTheClock) {
    double now = 1000;
    m_agent->setClockForTesting([&] { return now; });
    const struct {
        int32_t expiration;
        double elapsed;
        bool isReplaced;
    } cases[] = {{300, 300, false}, {300, 301, true}, {-1, 1e9, false}, {0, 1e9, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expiration);
        ZRef<TLAgentSettings> settings = offline();
        settings->accessCode().mode = 0;
        settings->accessCode().expirationTimeout = c.expiration;
        settings->accessCode().code = S("ab1234");
        settings->accessCode().lastUpdate = now;
        m_agent->sendSettings(settings.get());
        now += c.elapsed;
        m_agent->updateAccessCode();
        EXPECT_EQ(codeOf(m_agent.get()) != "ab1234", c.isReplaced);
        if (c.isReplaced) {
            EXPECT_EQ(m_agent->settings()->accessCode().lastUpdate, now);
        }
    }
}

using gs_test::runUntil;

// The connection server's session records become the remote clients, on
// the main thread: a changed list tells the state observers once, the same
// list again tells nobody, a report of another server is not taken, and
// stop forgets the list.
TEST_F(TLAgentTest, RemoteClientsFollowTheConnectionServersReports) {
    const int port = ZProxyTest::freePort();
    ASSERT_GT(port, 0);
    m_agent->sendSettings(directSettings(port).get());
    m_agent->start();
    TLAgentServer* server = connectionServer();
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(m_agent->remoteClients(), nullptr);
    auto record = [](const char* session) {
        return ZMutableDictionary::dictionaryWithObjectsAndKeys({S(session).get(), S("sessionID").get()});
    };
    auto report = [&](MObject* from, std::initializer_list<const char*> sessions) {
        ZRef<ZMutableArray> list = ZMutableArray::array();
        for (const char* session : sessions)
            EXPECT_TRUE(list->addObject(record(session).get()).ok());
        // Fired as the server fires it: on a thread of its own.
        std::thread reporter([&] { server->sessionsObservers().fire(from, list); });
        reporter.join();
    };
    const int before = m_counter->calls;
    report(static_cast<MObject*>(server), {"s1"});
    ASSERT_TRUE(runUntil([&] { return m_counter->calls == before + 1; }));
    ASSERT_NE(m_agent->remoteClients(), nullptr);
    EXPECT_EQ(m_agent->remoteClients()->count(), 1u);
    report(static_cast<MObject*>(server), {"s1"});
    report(static_cast<MObject*>(m_counter.get()), {"s1", "s2"});  // not the agent's server
    report(static_cast<MObject*>(server), {});
    ASSERT_TRUE(runUntil([&] { return m_agent->remoteClients() && m_agent->remoteClients()->count() == 0; }));
    EXPECT_EQ(m_counter->calls, before + 2) << "the unchanged list and the foreign report told nobody";

    report(static_cast<MObject*>(server), {"s3"});
    m_agent->stop();  // the report still on its way finds the server gone
    EXPECT_EQ(m_agent->remoteClients(), nullptr);
    const int stopped = m_counter->calls;
    // A mark posted after the report runs after it.
    const int scans = m_counter->scans;
    ASSERT_TRUE(ZPerformOnMainThread(ZSelector::createWithMethod(m_counter.get(), &StateCounter::servicesScanned),
                                     /*runNowIfOnMainThread=*/false)
                    .ok());
    ASSERT_TRUE(runUntil([&] { return m_counter->scans == scans + 1; }));
    EXPECT_EQ(m_agent->remoteClients(), nullptr);
    EXPECT_EQ(m_counter->calls, stopped);
}

std::string field(const std::string& json, const char* name) {
    std::smatch match;
    if (std::regex_search(json, match, std::regex(std::string("\"") + name + "\": ([^,}]+)")))
        return match[1];
    return "";
}

// The agent against the Python test gateway, on a private gateway connection
// and an injected clock.
class TLAgentGatewayTest : public TLAgentTest {
protected:
    void SetUp() override {
        TLAgentTest::SetUp();
        ASSERT_TRUE(m_gateway.isRunning());
        m_gateway.script(R"({"agentaction": [{"hold": true}]})");
        m_connection = TLGSConnection::create();
        m_agent->setGatewayForTesting(m_connection);
        m_agent->setProduct(S("tla").get(), S("tla-w").get(), S("1.0/D").get());
        m_agent->setClockForTesting([this] { return m_now; });
        m_agent->chatObservers.add(ZSelector::createWithMethod(m_counter.get(), &StateCounter::chat));
        m_agent->locationRequestObservers.add(
            ZSelector::createWithMethod(m_counter.get(), &StateCounter::locationRequested));
    }
    void TearDown() override {
        TLAgentTest::TearDown();
        ZProxySettings::setCurrentSettings(nullptr);
    }

    ZRef<TLAgentSettings> cloudSettings() {
        ZRef<TLAgentSettings> settings = TLAgentSettings::create();
        ZMutableDictionary* d = settings->settings();
        EXPECT_EQ(d->setBoolForKey(true, S(kTLAgentSettingEnableCloudConnections).get()), kZOK);
        EXPECT_EQ(d->setBoolForKey(false, S(kTLAgentSettingEnableDirectConnections).get()), kZOK);
        EXPECT_EQ(d->setObjectForKey(S(m_gateway.url().c_str()).get(), S(kTLAgentSettingGSURL1New).get()), kZOK);
        return settings;
    }
    // The recorded requests of that name, oldest first.
    std::vector<std::string> requests(const std::string& name) const {
        std::vector<std::string> named;
        for (const std::string& line : m_gateway.requests())
            if (line.find("\"path\": \"/" + name + "\"") != std::string::npos)
                named.push_back(line);
        return named;
    }
    bool waitForPolls(size_t count) {
        return runUntil([&] { return requests("agentaction").size() >= count; });
    }

    gs_test::TestGateway m_gateway;
    ZRef<TLGSConnection> m_connection;
    double m_now = 1000;
};

// Stopped means unreachable; start registers and opens the long poll; the
// cloud switch detaches and attaches without a restart; stop ends it all.
TEST_F(TLAgentGatewayTest, LifecycleFollowsTheGateway) {
    m_agent->sendSettings(cloudSettings().get());
    EXPECT_EQ(m_agent->gateway(), nullptr);
    EXPECT_EQ(m_agent->connectionState(), TLAgent::kStateStopped);

    m_agent->start();
    ASSERT_TRUE(runUntil([&] { return m_agent->connectionState() == 2; }));
    EXPECT_TRUE(m_agent->isConnected());
    ASSERT_TRUE(waitForPolls(1));
    EXPECT_EQ(field(requests("agentaction")[0], "ts"), "1000.0");
    EXPECT_EQ(requests("register").size(), 1u);
    EXPECT_TRUE(m_agent->machineName() && std::string(m_agent->machineName()->UTF8String()) == "test-machine");
    // The gateway's validated access list replaces the settings' one.
    ZRef<ZArray> acl = m_agent->settings()->settings()->arrayForKey(S(kTLAgentACL).get());
    ASSERT_TRUE(acl && acl->count() == 1);

    const struct {
        bool isCloudOn;
        bool isDirectOn;
        int32_t state;
    } switches[] = {{false, true, TLAgent::kStateDirectOnly}, {false, false, 0}, {true, false, 2}};
    for (const auto& c : switches) {
        SCOPED_TRACE(c.state);
        ZRef<TLAgentSettings> settings = m_agent->settings();
        ZMutableDictionary* d = settings->settings();
        ASSERT_EQ(d->setBoolForKey(c.isCloudOn, S(kTLAgentSettingEnableCloudConnections).get()), kZOK);
        ASSERT_EQ(d->setBoolForKey(c.isDirectOn, S(kTLAgentSettingEnableDirectConnections).get()), kZOK);
        m_agent->sendSettings(settings.get());
        EXPECT_EQ(m_agent->gateway() != nullptr, c.isCloudOn);
        ASSERT_TRUE(runUntil([&] { return m_agent->connectionState() == c.state; }));
        EXPECT_EQ(m_agent->actionMessage() != nullptr, c.isCloudOn);
    }
    EXPECT_EQ(requests("register").size(), 2u);

    m_agent->stop();
    EXPECT_EQ(m_agent->connectionState(), TLAgent::kStateStopped);
    EXPECT_EQ(m_agent->gateway(), nullptr);
    EXPECT_EQ(m_agent->actionMessage(), nullptr);
    EXPECT_EQ(m_connection->state(), kTLGSNoConnection);
}

// Only the listed network values make the agent reconnect; any other change
// registers again without a disconnect, with the access list.
TEST_F(TLAgentGatewayTest, NetworkChangesReconnectOthersReRegister) {
    m_agent->sendSettings(cloudSettings().get());
    m_agent->start();
    ASSERT_TRUE(waitForPolls(1));
    const struct {
        const char* key;
        bool isText;
        bool isReconnect;
    } cases[] = {
        {kTLAgentSettingProxyPort, false, true},
        {kTLAgentSettingProxyUsername, true, true},
        {kTLAgentSettingAppcastCheckInterval, false, true},
        {kTLAgentSettingProxyHost, true, false},
        {kTLAgentACL, false, false},
    };
    int step = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        ++step;
        ZRef<TLAgentSettings> settings = m_agent->settings();
        ZMutableDictionary* d = settings->settings();
        const std::string value = "v" + std::to_string(step);
        ZRef<ZObject> acl = ZArray::arrayWithObject(S((value + "@example.com").c_str()).get());
        if (c.isText)
            ASSERT_EQ(d->setObjectForKey(S(value.c_str()).get(), S(c.key).get()), kZOK);
        else if (std::string(c.key) == kTLAgentACL)
            ASSERT_EQ(d->setObjectForKey(acl.get(), S(c.key).get()), kZOK);
        else
            ASSERT_EQ(d->setIntegerForKey(1000 + step, S(c.key).get()), kZOK);
        const size_t registers = requests("register").size();
        ZLogCapture log;
        m_agent->sendSettings(settings.get());
        EXPECT_EQ(log.text().find("network settings changed, reconnecting.") != std::string::npos, c.isReconnect);
        ASSERT_TRUE(runUntil([&] { return requests("register").size() == registers + 1 && m_agent->isConnected(); }));
        if (std::string(c.key) == kTLAgentACL) {
            EXPECT_NE(requests("register").back().find("\"acl\": [\"" + value + "@example.com\"]"), std::string::npos)
                << requests("register").back();
        }
    }
}

// A custom proxy carries every gateway request: microsocks sends them on
// from 127.0.0.2, where the gateway sees them come from.
TEST_F(TLAgentGatewayTest, CustomProxyCarriesTheRequests) {
    ZProxyTest::MicroSocks socks("agent", "s3cret", "127.0.0.2");
    ASSERT_TRUE(socks.isListening());
    ZRef<TLAgentSettings> settings = cloudSettings();
    ZMutableDictionary* d = settings->settings();
    ASSERT_EQ(d->setObjectForKey(S("custom").get(), S(kTLAgentSettingProxyMode).get()), kZOK);
    ASSERT_EQ(d->setObjectForKey(S("127.0.0.1").get(), S(kTLAgentSettingProxyHost).get()), kZOK);
    ASSERT_EQ(d->setIntegerForKey(socks.port, S(kTLAgentSettingProxyPort).get()), kZOK);
    ASSERT_EQ(d->setObjectForKey(S("agent").get(), S(kTLAgentSettingProxyUsername).get()), kZOK);
    ASSERT_EQ(d->setObjectForKey(S("s3cret").get(), S(kTLAgentSettingProxyPassword).get()), kZOK);
    m_agent->sendSettings(settings.get());
    m_agent->start();
    ASSERT_TRUE(waitForPolls(1));
    for (const std::string& line : m_gateway.requests())
        EXPECT_EQ(field(line, "client"), "\"127.0.0.2\"") << line;

    // Proxy off again: the agent registers again and opens its poll,
    // straight from 127.0.0.1. A report sent through the proxy before the
    // switch may still arrive after it; the register and the poll sent after
    // it never go through the proxy, not even on a connection kept from
    // before.
    const size_t known = m_gateway.requests().size();
    const auto sentSince = [&](const std::string& name) {
        const std::vector<std::string> all = m_gateway.requests();
        std::vector<std::string> named;
        for (size_t i = known; i < all.size(); ++i)
            if (all[i].find("\"path\": \"/" + name + "\"") != std::string::npos)
                named.push_back(all[i]);
        return named;
    };
    ASSERT_EQ(d->setObjectForKey(S("none").get(), S(kTLAgentSettingProxyMode).get()), kZOK);
    m_agent->sendSettings(settings.get());
    ASSERT_TRUE(runUntil([&] {
        return !sentSince("register").empty() && !sentSince("agentaction").empty() && m_agent->isConnected();
    }));
    for (const char* name : {"register", "agentaction"})
        for (const std::string& line : sentSince(name))
            EXPECT_EQ(field(line, "client"), "\"127.0.0.1\"") << line;
}

std::string action(const std::string& keys) { return R"({"plist": {"status": 0, )" + keys + "}}"; }

// Every action re-arms the poll with a fresh "ts"; each does what it says.
TEST_F(TLAgentGatewayTest, ActionsOfTheLongPoll) {
    m_gateway.script(R"({"agentaction": [)" + action(R"("msgtype": "ping")") + "," +
                     action(R"("msgtype": "badges_update", "counters": {"chat": 3})") + "," +
                     action(R"("msgtype": "name_changed", "name": "renamed")") + "," +
                     action(R"("msgtype": "reportlocation")") + "," + action(R"("msgtype": "no-such-type")") + "," +
                     action(R"("msgtype": "updateacl", "users": ["x@example.com", 7])") +
                     R"(, {"hold": true}]})");
    m_agent->setClockForTesting([this] { return m_now += 1; });
    m_agent->sendSettings(cloudSettings().get());
    m_agent->start();
    ASSERT_TRUE(waitForPolls(7));
    ASSERT_TRUE(runUntil([&] { return requests("register").size() >= 2; }));

    const std::vector<std::string> polls = requests("agentaction");
    for (size_t i = 1; i < 7; ++i)
        EXPECT_LT(std::stod(field(polls[i - 1], "ts")), std::stod(field(polls[i], "ts"))) << i;
    ASSERT_EQ(requests("agentpong").size(), 1u);
    EXPECT_EQ(field(requests("agentpong")[0], "body"), "null");
    ASSERT_EQ(m_counter->chats.size(), 1u);
    const std::string& badges = m_counter->chats[0];
    for (const char* part : {"tag", "iq", "content", "set-unread-counts", "counts", "chat", "3"})
        EXPECT_NE(badges.find(part), std::string::npos) << part << " in " << badges;
    EXPECT_NE(std::find(m_counter->names.begin(), m_counter->names.end(), "renamed"), m_counter->names.end());
    EXPECT_EQ(m_counter->locationRequests, 1);
    // The new list (texts only) goes to the gateway with a new "register".
    EXPECT_NE(requests("register")[1].find(R"("acl": ["x@example.com"])"), std::string::npos)
        << requests("register")[1];
}

// A time-out of the poll asks again with the same "ts".
TEST_F(TLAgentGatewayTest, TimeoutKeepsTheTimestamp) {
    m_agent->sendSettings(cloudSettings().get());
    m_agent->start();
    ASSERT_TRUE(waitForPolls(1));
    m_now += TLAgent::kActionTimeout;
    ZRef<TLGSMessage> poll(m_agent->actionMessage());
    ASSERT_TRUE(poll);
    poll->timeoutObservers.fire(poll.get());
    ASSERT_TRUE(waitForPolls(2));
    EXPECT_EQ(field(requests("agentaction")[1], "ts"), "1000.0");
    EXPECT_NE(m_agent->actionMessage(), poll.get());
}

// Builders of gateway actions.
using Value = ZRef<ZObject>;
Value txt(const char* text) { return S(text); }
Value num(int64_t value) { return ZNumber::numberWithInteger(value); }
Value arr(std::initializer_list<Value> items) {
    ZRef<ZMutableArray> array = ZMutableArray::array();
    for (const Value& item : items)
        EXPECT_EQ(array->addObject(item.get()), kZOK);
    return array;
}
Value dict(std::initializer_list<std::pair<const char*, Value>> pairs) {
    ZRef<ZMutableDictionary> dictionary = ZMutableDictionary::dictionary();
    for (const auto& [key, value] : pairs)
        EXPECT_EQ(dictionary->setObjectForKey(value.get(), S(key).get()), kZOK);
    return dictionary;
}
ZDictionary* asDict(const Value& value) { return ZConformsTo<ZDictionary>(value.get()); }

// Keys of the wrong kind are logged and change nothing.
TEST_F(TLAgentTest, ActionsWithKeysOfTheWrongKindChangeNothing) {
    ZRef<TLAgentSettings> settings = offline();
    ZRef<ZArray> acl = ZArray::arrayWithObject(S("a@example.com").get());
    ASSERT_EQ(settings->settings()->setObjectForKey(acl.get(), S(kTLAgentACL).get()), kZOK);
    m_agent->sendSettings(settings.get());
    m_agent->start();
    ZRef<StateCounter> chats = ZMakeRef(new StateCounter);
    m_agent->chatObservers.add(ZSelector::createWithMethod(chats.get(), &StateCounter::chat));
    ZRef<ZMutableArray> many = ZMutableArray::array();
    for (uint64_t i = 0; i <= TLAgent::kMaxTunnels; ++i)
        ASSERT_EQ(many->addObject(dict({}).get()), kZOK);
    const Value cases[] = {
        dict({{"msgtype", txt("removeacl")}}),
        dict({{"msgtype", txt("removeacl")}, {"users", txt("a@example.com")}}),
        dict({{"msgtype", txt("updateacl")}, {"users", dict({})}}),
        dict({{"msgtype", txt("badges_update")}, {"counters", arr({})}}),
        dict({{"msgtype", txt("name_changed")}, {"name", num(5)}}),
        dict({{"msgtype", num(1)}}),
        dict({{"users", arr({})}}),
        dict({{"msgtype", txt("tunnelconnect")}, {"token", txt("t")}}),
        dict({{"msgtype", txt("tunnelconnect")}, {"tunnels", arr({dict({})})}}),
        dict({{"msgtype", txt("tunnelconnect")}, {"token", txt("t")}, {"tunnels", many}}),
    };
    const int states = m_counter->calls;
    for (const Value& action : cases) {
        SCOPED_TRACE(action->description()->UTF8String());
        m_agent->handleAgentAction(nullptr, asDict(action));
        ZRef<ZArray> now = m_agent->settings()->settings()->arrayForKey(S(kTLAgentACL).get());
        EXPECT_TRUE(now && now->isEqual(acl.get()));
        EXPECT_TRUE(chats->chats.empty());
        EXPECT_FALSE(m_agent->machineName());
        EXPECT_EQ(m_agent->lastTunnelRequest(), nullptr);
        EXPECT_EQ(m_counter->calls, states);
    }
}

// A connection request becomes the connection parameters; its key is never
// logged, in any encoding; without user information nothing is trusted.
TEST_F(TLAgentTest, TunnelConnectParametersAndRedaction) {
    ZRef<TLAgentSettings> settings = offline();
    ASSERT_EQ(settings->settings()->setBoolForKey(true, S(kTLAgentSettingTLP2).get()), kZOK);
    ASSERT_EQ(settings->settings()->setBoolForKey(false, S(kTLAgentSettingTLPFT).get()), kZOK);
    m_agent->sendSettings(settings.get());
    // Stopped: not passed on.
    const uint8_t key[] = {0xde, 0xad, 0xbe, 0xef, 0xfe, 0xff, 0x00, 0x01};
    const Value full = dict({{"msgtype", txt("tunnelconnect")},
                             {"token", txt("T-1")},
                             {"tunnels", arr({dict({{"host", txt("relay")}})})},
                             {"crypt", txt("aes256")},
                             {"cryptkey", ZData::dataWithBytes(key, sizeof key)},
                             {"machineuid", txt("VIEWER-9")},
                             {"userinfo", dict({{"email", txt("v@example.com")}, {"machineuid", txt("forged")}})}});
    m_agent->handleAgentAction(nullptr, asDict(full));
    EXPECT_EQ(m_agent->lastTunnelRequest(), nullptr);

    m_agent->start();
    {
        ZLogCapture log;
        m_agent->handleAgentAction(nullptr, asDict(full));
        const std::string text = log.text();
        EXPECT_NE(text.find("--redacted--"), std::string::npos) << text;
        EXPECT_NE(text.find("got connection request from VIEWER-9"), std::string::npos) << text;
        for (const char* secret : {"deadbeef", "DEADBEEF", "dead beef", "3q2+7/7/AAE=", "3q2+7"})
            EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    ZDictionary* request = m_agent->lastTunnelRequest();
    ASSERT_TRUE(request);
    EXPECT_STREQ(request->stringForKey(S("peerURL").get())->UTF8String(), "VIEWER-9");
    EXPECT_STREQ(request->stringForKey(S("cryptMethod").get())->UTF8String(), "aes256");
    EXPECT_EQ(request->objectForKeyOfClass<ZData>(S("cryptKey").get())->length(), 8u);
    ZRef<ZDictionary> info = request->dictionaryForKey(S("userInfo").get());
    ASSERT_TRUE(info);
    EXPECT_STREQ(info->stringForKey(S("machineuid").get())->UTF8String(), "VIEWER-9");
    EXPECT_TRUE(request->boolForKey(S("rcIntentEnabled").get()));
    EXPECT_FALSE(request->boolForKey(S("ftIntentEnabled").get()));
    EXPECT_FALSE(request->boolForKey(S("agentless").get()));

    // No machine and no user information: an empty user information (no
    // trust) and the placeholder party.
    m_agent->handleAgentAction(
        nullptr, asDict(dict({{"msgtype", txt("tunnelconnect")}, {"token", txt("T-2")}, {"tunnels", arr({dict({})})}})));
    request = m_agent->lastTunnelRequest();
    ASSERT_TRUE(request);
    info = request->dictionaryForKey(S("userInfo").get());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->count(), 0u);
    ZRef<ZString> peer = request->stringForKey(S("peerURL").get());
    ASSERT_TRUE(peer);
    EXPECT_GT(peer->length(), 0u);
}


// Reports go to the gateway while attached: chat (whose reply reaches the
// chat observers), machine renames, locations, and task results.
TEST_F(TLAgentGatewayTest, ReportsReachTheGateway) {
    EXPECT_EQ(m_agent->sendChatMessage(asDict(dict({{"text", txt("early")}}))), -1);  // stopped
    m_agent->sendSettings(cloudSettings().get());
    m_agent->start();
    ASSERT_TRUE(waitForPolls(1));

    EXPECT_EQ(m_agent->sendChatMessage(asDict(dict({{"text", txt("hello")}, {"action", txt("forged")}}))), 0);
    ASSERT_TRUE(runUntil([&] { return !m_counter->chats.empty(); }));
    ASSERT_EQ(requests("chat").size(), 1u);
    // The message's own entries win over the built ones.
    EXPECT_EQ(field(requests("chat")[0], "action"), "\"forged\"") << requests("chat")[0];
    EXPECT_EQ(field(requests("chat")[0], "text"), "\"hello\"") << requests("chat")[0];

    m_agent->renameMachine(S("new-name").get());
    ASSERT_TRUE(runUntil([&] { return !m_counter->names.empty() && m_counter->names.back() == "new-name"; }));
    EXPECT_NE(requests("machine-rename")[0].find(R"("body": {"name": "new-name"})"), std::string::npos);

    ZLocation::Values values;
    values.latitude = 1.5;
    ZRef<ZLocation> here = ZLocation::locationWithValues(values);
    ASSERT_TRUE(here);
    m_agent->setLocations(0, ZArray::arrayWithObject(here.get()).get());
    m_agent->setLocations(0, nullptr);  // nothing new: nothing sent
    ASSERT_TRUE(runUntil([&] { return requests("locationupdate").size() == 1; }));
    EXPECT_NE(requests("locationupdate")[0].find(R"("lat": 1.5)"), std::string::npos) << requests("locationupdate")[0];
    EXPECT_NE(requests("locationupdate")[0].find(R"("status": 0)"), std::string::npos);

    m_agent->stop();
    m_agent->sendTaskResults(asDict(dict({{"token", txt("late")}})));
    m_agent->renameMachine(S("late").get());
    EXPECT_EQ(requests("task").size(), 0u);
    EXPECT_EQ(requests("machine-rename").size(), 1u);
}

// Locations wait behind a services report in flight; a later status
// without locations does not drop them, so they are sent once the services
// report is answered.
TEST_F(TLAgentGatewayTest, LocationsWaitingBehindAServicesReportAreKept) {
    // Every services report stays unanswered for now, so it stays pending and
    // each pump sends it again instead of the locations.
    m_gateway.script(R"({"agentaction": [{"hold": true}], "svcupdate": [{"hold": true}]})");
    m_agent->sendSettings(cloudSettings().get());
    m_agent->start();
    ASSERT_TRUE(runUntil([&] { return !requests("svcupdate").empty(); }));

    ZLocation::Values values;
    values.latitude = 2.5;
    ZRef<ZLocation> here = ZLocation::locationWithValues(values);
    ASSERT_TRUE(here);
    m_agent->setLocations(0, ZArray::arrayWithObject(here.get()).get());
    m_agent->setLocations(-8, nullptr);
    EXPECT_TRUE(requests("locationupdate").empty());

    // Services answered from now on: the next pump sends the services report
    // again, its answer lets the kept locations go out.
    m_gateway.script(R"({"agentaction": [{"hold": true}], "svcupdate": [{"plist": {"status": 0}}]})");
    m_agent->setLocations(-8, nullptr);
    ASSERT_TRUE(runUntil([&] { return !requests("locationupdate").empty(); }));
    const std::string report = requests("locationupdate")[0];
    EXPECT_NE(report.find(R"("lat": 2.5)"), std::string::npos) << report;
    EXPECT_NE(report.find(R"("status": -8)"), std::string::npos) << report;
}

// The permission table decides before anything runs: tags outside it and
// tags without their permission answer -8 at once; permitted tasks for a
// session agent go to the task observers; others run here.
TEST_F(TLAgentGatewayTest, TaskRouting) {
    m_agent->taskObservers.add(ZSelector::createWithMethod(m_counter.get(), &StateCounter::task));
    ZRef<TLAgentSettings> settings = cloudSettings();
    Value permissions =
        dict({{"screenshot", ZNumber::numberWithBool(true)}, {"system_actions", ZNumber::numberWithBool(false)}});
    ASSERT_EQ(settings->settings()->setObjectForKey(permissions.get(), S(kTLAgentSettingPermissions).get()), kZOK);
    m_agent->sendSettings(settings.get());
    m_agent->start();
    ASSERT_TRUE(waitForPolls(1));

    const struct {
        Value action;
        const char* status;  // of the immediate result; null: handed to a session agent
    } cases[] = {
        {dict({{"action", txt("processList")}, {"token", txt("t1")}}), "-8"},
        {dict({{"action", txt("no-such-task")}, {"token", txt("t2")}}), "-8"},
        {dict({{"action", txt("appsRequest")}, {"token", txt("t3")}}), "-8"},
        {dict({{"action", txt("updateAgent")}, {"token", txt("t4")}}), "-8"},
        {dict({{"action", txt("screenshot")}, {"token", txt("t5")}}), nullptr},
        {dict({{"action", txt("uploadLogs")}, {"token", txt("t6")}}), "0"},  // runs here, reports by itself
        {dict({{"action", txt("cancelTask")}, {"token", txt("t7")}, {"relatedTaskToken", txt("t5")}}), "0"},
        {dict({{"action", txt("cancelTask")}, {"token", txt("t8")}}), "-5"},
    };
    // The results travel on connections of their own: matched by token.
    std::map<std::string, std::string> expected;
    for (const auto& c : cases) {
        m_agent->handleTaskAction(asDict(c.action));
        if (c.status)
            expected["\"" + std::string(asDict(c.action)->stringForKey(S("token").get())->UTF8String()) + "\""] =
                c.status;
    }
    ASSERT_TRUE(runUntil([&] { return requests("task").size() == expected.size(); }));
    std::map<std::string, std::string> sent;
    for (const std::string& line : requests("task")) {
        EXPECT_EQ(field(line, "finished"), "true") << line;
        sent[field(line, "token")] = field(line, "status");
    }
    EXPECT_EQ(sent, expected);
    EXPECT_EQ(m_counter->tasks, std::vector<std::string>{"screenshot"});
}

// "svcupdate" carries the local services that answered their probe (a VNC
// and an SSH server here), then the protocol's own entries; every finished
// scan reaches the services observers; a rescan that finds the same sends
// nothing, one that finds the servers gone sends the protocol's entries
// alone.
TEST_F(TLAgentGatewayTest, ServicesReportFollowsTheScan) {
    ZBannerListener rfb("RFB 003.008\n");
    ZBannerListener ssh("SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n");
    ASSERT_TRUE(rfb.isListening() && ssh.isListening());
    const int closed = ZProxyTest::freePort();
    ASSERT_GT(closed, 0);
    std::vector<std::pair<ZRef<ZSelector>, double>> rescans;
    m_agent->servicesScanner()->setTimerSchedulerForTesting(
        [&](ZRef<ZSelector> fire, double seconds) { rescans.emplace_back(std::move(fire), seconds); });
    m_agent->servicesObservers.add(ZSelector::createWithMethod(m_counter.get(), &StateCounter::servicesScanned));
    ZRef<TLAgentSettings> settings = cloudSettings();
    ASSERT_EQ(settings->settings()->setBoolForKey(true, S(kTLAgentSettingTLP2).get()), kZOK);
    ASSERT_EQ(settings->settings()->setBoolForKey(true, S(kTLAgentSettingTLPFT).get()), kZOK);
    m_agent->sendSettings(settings.get());
    ZRef<TLWardenDesc> vnc = TLWardenDesc::create(S("vnc").get(), rfb.port(), false);
    ZRef<TLWardenDesc> sshd = TLWardenDesc::create(S("ssh").get(), ssh.port(), false);
    ZRef<TLWardenDesc> rdp = TLWardenDesc::create(S("rdp").get(), closed, false);
    m_agent->setServices(ZArray::arrayWithObjects({vnc.get(), sshd.get(), rdp.get()}).get());
    m_agent->start();
    ASSERT_TRUE(runUntil([&] { return !requests("svcupdate").empty(); }));
    // Which entries the report holds ("-" for none), in the order
    // vnc, ssh, rdp, tlp, tlp_ft.
    const std::string vncEntry = R"({"port": )" + std::to_string(rfb.port()) + R"(, "type": "vnc"})";
    const std::string sshEntry = R"({"port": )" + std::to_string(ssh.port()) + R"(, "type": "ssh"})";
    const auto entries = [&](const std::string& line) {
        std::string found;
        for (const std::string& part : {vncEntry, sshEntry, std::string("\"rdp\""),
                                        std::string(R"({"port": 0, "type": "tlp"})"),
                                        std::string(R"({"port": 0, "type": "tlp_ft"})")})
            found += line.find(part) == std::string::npos ? "-" : "+";
        return found;
    };
    const std::string first = requests("svcupdate")[0];
    EXPECT_EQ(entries(first), "++-++") << first;
    EXPECT_LT(first.find(vncEntry), first.find(sshEntry));
    EXPECT_LT(first.find(sshEntry), first.find("\"tlp\""));
    EXPECT_LT(first.find("\"tlp\""), first.find("\"tlp_ft\""));
    ASSERT_TRUE(runUntil([&] { return !rescans.empty() && m_agent->servicesScanner()->isFinished(); }));
    EXPECT_EQ(rescans.back().second, TLWardenUpdater::kIntervalWhenFound);
    const int scans = m_counter->scans;
    EXPECT_GE(scans, 1);

    // The same again: observers told, the gateway not.
    rescans.back().first->perform();
    ASSERT_TRUE(runUntil([&] { return m_counter->scans == scans + 1; }));
    rfb.stop();
    ssh.stop();
    rescans.back().first->perform();
    // A report still unanswered when the pump runs again is sent once more
    // with the same entries, so wait for the one this scan made.
    EXPECT_TRUE(runUntil([&] {
        return m_counter->scans == scans + 2 && entries(requests("svcupdate").back()) == "---++";
    })) << requests("svcupdate").back();
    EXPECT_EQ(rescans.back().second, TLWardenUpdater::kIntervalWhenNothingFound);
    EXPECT_EQ(m_counter->scans, scans + 2);
}

// While running, the session table is tracked: the sessions reach the
// gateway once it is connected, and a change is sent at once in place of
// the report still in flight.
TEST_F(TLAgentGatewayTest, SessionChangesReplaceTheReportInFlight) {
    ZRef<ZSessionTable> table = ZSessionTable::create();
    table->setSession(ZTestSessionEntry(1, "daemon", 1, 1));
    table->setConsoleSessionID(1);
    ZSharedSessionTableScope scope(table);
    // Session reports get no answer for now: each stays in flight.
    m_gateway.script(R"({"agentaction": [{"hold": true}], "systemsessionschange": [{"hold": true}]})");
    ZLogCapture log;
    m_agent->sendSettings(cloudSettings().get());
    m_agent->start();
    ASSERT_TRUE(runUntil([&] {
        return !requests("systemsessionschange").empty() && log.text().find("services updated") != std::string::npos;
    }));
    const std::string first = requests("systemsessionschange")[0];
    for (const char* part : {R"("systemSessionID": "1")", R"("username": "daemon")", R"("isOnConsole": true)",
                             R"("id": 1)", R"("type": "console")", R"("domain": )", R"("powershell": )"})
        EXPECT_NE(first.find(part), std::string::npos) << part << " in " << first;
    EXPECT_TRUE(m_agent->isSessionsPending());
    const size_t sent = requests("systemsessionschange").size();
    const size_t logged = log.text().size();

    // Reports stay unanswered: the agent sends the one in flight again now
    // and then (when another report goes), and an answer to such a copy
    // would end the flight before the change.
    table->setSession(ZTestSessionEntry(2, "bin", 2, 2));
    ASSERT_TRUE(runUntil([&] {
        const std::vector<std::string> reports = requests("systemsessionschange");
        return reports.size() > sent && reports.back().find(R"("username": "bin")") != std::string::npos;
    }));
    EXPECT_TRUE(m_agent->isSessionsPending());
    const std::vector<std::string> reports = requests("systemsessionschange");
    EXPECT_NE(reports.back().find(R"("username": "bin")"), std::string::npos) << reports.back();
    EXPECT_NE(reports.back().find(R"("username": "daemon")"), std::string::npos) << reports.back();
    const std::string later = log.text().substr(logged);
    EXPECT_NE(later.find("system sessions changed, setting pending flag."), std::string::npos) << later;
    EXPECT_NE(later.find("canceling pending SystemSessionsChange message."), std::string::npos) << later;
    EXPECT_EQ(m_agent->systemSessions()->count(), 2u);

    // Stopped: changes are no longer followed.
    m_agent->stop();
    table->removeSession(2);
    ZRef<ZSystemSessionsManager> manager = ZSystemSessionsManager::sharedManager();
    ASSERT_TRUE(manager);
    ASSERT_EQ(manager->userSessions()->count(), 1u);  // a refresh: the manager's list has one now
    ZNotificationCenter::defaultCenter()->postNotificationName(S(kZSystemSessionsChangedNotification).get(), nullptr,
                                                               nullptr);
    EXPECT_EQ(m_agent->systemSessions()->count(), 2u);
}

// What the gateway received as "task" reports, one line each, sorted:
// token, status, finished, action, then each gzipped log's file name with
// "=ok" when Python's gzip inflates it to the file's bytes.
std::vector<std::string> taskReportsAsPythonSees(const gs_test::TestGateway& gateway) {
    const std::string script = gateway.directory / "reports.py";
    std::ofstream(script) << R"(import base64, gzip, json, sys
lines = []
for line in open(sys.argv[1]):
    request = json.loads(line)
    if not request["path"].endswith("/task"):
        continue
    body = request["body"]
    logs = []
    for path, value in sorted(body.get("gzipped_logs", {}).items()):
        same = gzip.decompress(base64.b64decode(value["data"])) == open(path, "rb").read()
        logs.append(path.rsplit("/", 1)[-1] + ("=ok" if same else "=bad"))
    lines.append("%s %s %s %s %s" % (body.get("token"), body.get("status"), body.get("finished"), body.get("action"),
                                     ",".join(logs)))
for line in sorted(lines):
    print(line.rstrip())
)";
    return ZRunPeerCommand("/usr/bin/python3 " + script + " " + (gateway.directory / "requests.jsonl")).lines();
}

// "uploadLogs" runs in the service: its one report carries the Logs
// folder's files as gzip data (a link among the paths is left out); a
// "cancelTask" that comes before the task reported stops it, and its
// report never goes.
TEST_F(TLAgentGatewayTest, UploadLogsRunInTheServiceAndCanBeCancelled) {
    ZTemporaryDirectory folder;
    const std::string logs = folder / "Logs";
    ASSERT_EQ(mkdir(logs.c_str(), 0700), 0);
    std::ofstream(logs + "/Warden.log") << std::string(100000, 'w') << "end\n";
    std::ofstream(logs + "/AgentRC.log") << "rc\n";
    ASSERT_EQ(symlink((folder / "elsewhere").c_str(), (logs + "/link.log").c_str()), 0);
    std::ofstream(folder / "elsewhere") << "secret\n";
    TLATaskUploadLogs::setLogsFolderForTesting(logs);
    m_agent->sendSettings(cloudSettings().get());
    m_agent->start();
    ASSERT_TRUE(waitForPolls(1));

    m_agent->handleTaskAction(asDict(dict({{"action", txt("uploadLogs")}, {"token", txt("u1")}})));
    m_agent->handleTaskAction(asDict(dict({{"action", txt("uploadLogs")},
                                           {"token", txt("u2")},
                                           {"log_paths", arr({txt((logs + "/link.log").c_str()),
                                                              txt((logs + "/AgentRC.log").c_str())})}})));
    // Cancelled before the main loop can hear of it.
    m_agent->handleTaskAction(asDict(dict({{"action", txt("uploadLogs")}, {"token", txt("u3")}})));
    m_agent->handleTaskAction(
        asDict(dict({{"action", txt("cancelTask")}, {"token", txt("c3")}, {"relatedTaskToken", txt("u3")}})));
    ASSERT_TRUE(runUntil([&] { return requests("task").size() >= 3 && m_agent->runningTaskCount() == 0; }));
    // A late report of the cancelled task would have been carried here by
    // now: the tasks before it have reported on the same main loop.
    const std::vector<std::string> expected = {
        "c3 0 True cancelTask",
        "u1 0 True uploadLogs AgentRC.log=ok,Warden.log=ok",
        "u2 0 True uploadLogs AgentRC.log=ok",
    };
    EXPECT_EQ(taskReportsAsPythonSees(m_gateway), expected);
    TLATaskUploadLogs::setLogsFolderForTesting("");
}

// The saved outcome of an agent update goes to the gateway after the first
// Connected as the task's last report, with its "seq"; it is cleared, so
// the next Connected sends nothing.
TEST_F(TLAgentGatewayTest, UpdatePostMortemIsSentOnceAfterConnected) {
    ZRegistryTestRoots roots;
    ZRef<ZAppSettings> store = ZAppSettings::sharedSettings();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->loadFromPath(S("HKEY_LOCAL_MACHINE/SOFTWARE/Quorvel/Telvane Agent").get()).ok());
    store->setObjectForKey(S("pm-1").get(), S("updateAgentTaskToken").get());
    store->setObjectForKey(ZNumber::numberWithLongLong(7).get(), S("updateAgentTaskSeq").get());
    m_agent->sendSettings(cloudSettings().get());
    m_agent->start();
    ASSERT_TRUE(runUntil([&] { return requests("task").size() == 1; }));
    const std::string report = requests("task")[0];
    for (const char* pair : {R"("token": "pm-1")", R"("seq": 7)", R"("action": "updateAgent")", R"("finished": true)",
                             R"("status": 0)", R"("state": 2)"})
        EXPECT_NE(report.find(pair), std::string::npos) << pair << " in " << report;
    EXPECT_FALSE(TLATaskUpdateAgent::savedToken());

    // A reconnection (a network change) finds nothing saved.
    ZLogCapture log;
    ZRef<TLAgentSettings> settings = m_agent->settings();
    ASSERT_EQ(settings->settings()->setIntegerForKey(4242, S(kTLAgentSettingProxyPort).get()), kZOK);
    m_agent->sendSettings(settings.get());
    ASSERT_TRUE(runUntil([&] { return requests("register").size() == 2 && m_agent->isConnected(); }));
    EXPECT_NE(log.text().find("GS conn state: Connected"), std::string::npos) << log.text();
    EXPECT_EQ(log.text().find("post-mortem"), std::string::npos) << log.text();
}

// The cloud agent's Bonjour announcement follows the gateway and the
// settings: only while Connected, with "publish_bonjour" on and remote
// control or file transfer offered; the TXT record carries the gateway's
// machine uid and exactly the rights offered; a new name republishes.
TEST_F(TLAgentGatewayTest, BonjourFollowsTheGatewayAndTheRights) {
    ZRef<bonjour_test::RecordingPublisher> publisher = ZMakeRef(new bonjour_test::RecordingPublisher);
    m_agent->setBonjourPublisher(publisher.get());
    const auto withRights = [&](bool rc, bool ft, bool isPublished) {
        ZRef<TLAgentSettings> settings = m_agent->settings();
        ZMutableDictionary* d = settings->settings();
        EXPECT_EQ(d->setBoolForKey(rc, S(kTLAgentSettingTLP2).get()), kZOK);
        EXPECT_EQ(d->setBoolForKey(ft, S(kTLAgentSettingTLPFT).get()), kZOK);
        EXPECT_EQ(d->setBoolForKey(isPublished, S(kTLAgentSettingPublishBonjour).get()), kZOK);
        return settings;
    };
    const auto lastTXT = [&] {
        std::lock_guard<std::mutex> guard(publisher->lock);
        return publisher->lastTXT;
    };
    const auto txtOf = [](bool rc, bool ft) {
        ZRef<ZData> txt = TLAgentServer::bonjourTXTRecord(S("M-1234").get(), rc, ft);
        return std::string(static_cast<const char*>(txt->bytes()), txt->length());
    };
    const std::string published = std::string(TLAgent::kBonjourType) + " " + std::to_string(TLAgent::kBonjourPort);

    // Stopped: no gateway, nothing announced.
    m_agent->sendSettings(cloudSettings().get());
    m_agent->sendSettings(withRights(true, true, true).get());
    EXPECT_TRUE(publisher->publishedSoFar().empty());
    m_agent->start();
    ASSERT_TRUE(runUntil([&] { return m_agent->isConnected() && !publisher->publishedSoFar().empty(); }));
    EXPECT_EQ(publisher->publishedSoFar().back(), published);
    {
        std::lock_guard<std::mutex> guard(publisher->lock);
        EXPECT_EQ(publisher->lastName, "test-machine");
    }
    EXPECT_EQ(lastTXT(), txtOf(true, true));

    const struct {
        bool rc;
        bool ft;
        bool isOn;
        bool isPublished;
    } cases[] = {
        {false, true, true, true}, {true, false, true, true}, {false, false, true, false}, {true, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rc) + std::to_string(c.ft) + std::to_string(c.isOn));
        const size_t before = publisher->publishedSoFar().size();
        const size_t registers = requests("register").size();
        // New settings register again; the announcement follows once
        // Connected.
        m_agent->sendSettings(withRights(c.rc, c.ft, c.isOn).get());
        ASSERT_TRUE(runUntil([&] { return requests("register").size() == registers + 1 && m_agent->isConnected(); }));
        EXPECT_EQ(publisher->publishedSoFar().size() > before, c.isPublished);
        EXPECT_EQ(m_agent->bonjourService() != nullptr, c.isPublished);
        EXPECT_EQ(publisher->live.load(), c.isPublished ? 1 : 0);  // the earlier one withdrawn
        if (c.isPublished) {
            EXPECT_EQ(lastTXT(), txtOf(c.rc, c.ft));
            EXPECT_EQ(lastTXT().find("\x05tlp=1") != std::string::npos, c.rc);
            EXPECT_EQ(lastTXT().find("tlp_ft=1") != std::string::npos, c.ft);
        }
    }

    // A new machine name is announced.
    const size_t registers = requests("register").size();
    m_agent->sendSettings(withRights(true, false, true).get());
    ASSERT_TRUE(runUntil([&] { return requests("register").size() == registers + 1 && m_agent->isConnected(); }));
    m_agent->renameMachine(S("renamed-host").get());
    ASSERT_TRUE(runUntil([&] {
        std::lock_guard<std::mutex> guard(publisher->lock);
        return publisher->lastName == "renamed-host";
    }));
    EXPECT_EQ(publisher->live.load(), 1);

    // Stopped: withdrawn.
    m_agent->stop();
    EXPECT_EQ(m_agent->bonjourService(), nullptr);
    EXPECT_EQ(publisher->live.load(), 0);
}

// With the avahi-backed publisher on a private mDNS network, the announcement
// is on the network: the gateway's machine name, port 5850, and a TXT record
// with the gateway's machine uid and file transfer but not remote control.
// The network is made in a fresh process: a fork of this one would inherit
// the Bonjour server an earlier test started, which talks to another bus.
TEST(TLAgentBonjourNetworkTest, TheAnnouncementIsOnTheNetwork) {
    constexpr int kNoNetwork = 77;
    const int result = ZRunInFreshProcess([] {
        AvahiNetwork network;
        if (!network.up())
            return kNoNetwork;
        gs_test::TestGateway gateway;
        if (!gateway.isRunning())
            return 2;
        gateway.script(R"({"agentaction": [{"hold": true}]})");
        ZRef<TLAgent> agent = TLAgent::create(nullptr);
        ZRef<TLGSConnection> connection = TLGSConnection::create();
        agent->setGatewayForTesting(connection);
        agent->setProduct(S("tla").get(), S("tla-w").get(), S("1.0/D").get());
        ZRef<TLAgentSettings> settings = TLAgentSettings::create();
        ZMutableDictionary* d = settings->settings();
        if (d->setBoolForKey(true, S(kTLAgentSettingEnableCloudConnections).get()).failed() ||
            d->setBoolForKey(false, S(kTLAgentSettingEnableDirectConnections).get()).failed() ||
            d->setObjectForKey(S(gateway.url().c_str()).get(), S(kTLAgentSettingGSURL1New).get()).failed() ||
            d->setBoolForKey(false, S(kTLAgentSettingTLP2).get()).failed() ||
            d->setBoolForKey(true, S(kTLAgentSettingTLPFT).get()).failed() ||
            d->setBoolForKey(true, S(kTLAgentSettingPublishBonjour).get()).failed())
            return 3;
        agent->sendSettings(settings.get());
        agent->start();
        if (!runUntil([&] { return agent->bonjourService() != nullptr; }))
            return 4;
        // The daemon answers the browser once the registration settled.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool isListed = false;
        std::string browsed;
        while (!isListed && std::chrono::steady_clock::now() < deadline) {
            browsed = ZRunPeerCommand("timeout 10 avahi-browse -rpt _telvaneagent._tcp").text;
            isListed = browsed.find("=;va;IPv4;test-machine;_telvaneagent._tcp;local;") != std::string::npos;
        }
        agent->stop();
        if (!isListed || browsed.find(";10.77.0.1;5850;") == std::string::npos ||
            browsed.find("\"uid=M-1234\"") == std::string::npos || browsed.find("\"tlp_ft=1\"") == std::string::npos ||
            browsed.find("\"tlp=1\"") != std::string::npos) {
            fprintf(stderr, "avahi-browse: %s\n", browsed.c_str());
            return isListed ? 6 : 5;
        }
        return 0;
    }, 120);
    if (result == kNoNetwork) {
        const char* ci = getenv("CI");
        if (ci && std::string(ci) == "true")
            FAIL() << "no private network with dbus-daemon and avahi-daemon could be made";
        GTEST_SKIP() << "no private network with dbus-daemon and avahi-daemon could be made (needs root)";
    }
    EXPECT_EQ(result, 0) << "1 no network, 2 no gateway, 3 settings, 4 not published, 5 not listed, 6 wrong record";
}

}  // namespace
