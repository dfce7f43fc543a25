#include "Service/RPC/TLCloudAgentStandIn.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "Agent/Settings/TLAgentSettings.h"
#include "Agent/Settings/TLAgentSettingsKeys.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Dates/ZDate.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Text/ZString.h"
#include "Service/Connection/TLAgentServer.h"
#include "Support/ZProxyServers.h"

namespace {

ZRef<ZString> S(const char* text) { return ZString::stringWithUTF8String(text); }

std::string codeOf(TLCloudAgentStandIn* agent) {
    ZRef<TLAgentSettings> settings = agent->settings();
    const ZString* code = settings->accessCode().code.get();
    return code && code->UTF8String() ? code->UTF8String() : "";
}

// Counts the state observers' calls.
struct StateCounter : ZObject {
    Z_DECLARE_CLASS();
    int calls = 0;
    void stateChanged(MObject*) { ++calls; }
};
Z_DEFINE_CLASS_NAME(StateCounter);

class TLCloudAgentStandInTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_agent = TLCloudAgentStandIn::create(nullptr);
        ASSERT_TRUE(m_agent);
        m_counter = ZMakeRef(new StateCounter);
        m_agent->stateObservers.add(ZSelector::createWithMethod(m_counter.get(), &StateCounter::stateChanged));
    }
    void TearDown() override {
        if (m_agent)
            m_agent->stop();
    }

    // Settings with direct connections on a free port, edited by the test.
    ZRef<TLAgentSettings> directSettings(int32_t port) {
        ZRef<TLAgentSettings> settings = TLAgentSettings::create();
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

    ZRef<TLCloudAgentStandIn> m_agent;
    ZRef<StateCounter> m_counter;
};

// Start makes and starts the connection server with the settings: with
// direct connections on, viewers can reach the direct port; settings that
// turn them off close it; stop ends the server.
TEST_F(TLCloudAgentStandInTest, StartRunsTheConnectionServerThatFollowsTheSettings) {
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

TEST_F(TLCloudAgentStandInTest, DirectPortClosesOnStopAndOnRelease) {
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
    m_agent = nullptr;
    const int after = ZLoopback::connectTCP(port);
    if (after >= 0)
        ::close(after);
    EXPECT_LT(after, 0);
}

// The automatic access code: made at start when there is none, kept while
// fresh, replaced once expired; custom and disabled codes are never touched.
TEST_F(TLCloudAgentStandInTest, AutomaticAccessCode) {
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

TEST_F(TLCloudAgentStandInTest, CustomAndDisabledCodesAreKept) {
    struct Case {
        int32_t mode;
        const char* code;
    };
    for (const Case& c : {Case{1, "mine12"}, Case{1, ""}, Case{2, ""}, Case{2, "old999"}}) {
        SCOPED_TRACE(c.mode);
        ZRef<TLAgentSettings> settings = TLAgentSettings::create();
        settings->accessCode().mode = c.mode;
        settings->accessCode().code = S(c.code);
        settings->accessCode().lastUpdate = 0;  // long expired
        m_agent->sendSettings(settings.get());
        m_agent->updateAccessCode();
        EXPECT_EQ(codeOf(m_agent.get()), c.code);
    }
}

TEST(TLCloudAgentStandInCode, RandomCodesDiffer) {
    ZRef<ZString> a = TLCloudAgentStandIn::randomAccessCode();
    ZRef<ZString> b = TLCloudAgentStandIn::randomAccessCode();
    ZRef<ZString> c = TLCloudAgentStandIn::randomAccessCode();
    ASSERT_TRUE(a && b && c);
    // Three equal codes out of 56*56*10^4 would mean no randomness at all.
    EXPECT_FALSE(a->isEqual(b.get()) && b->isEqual(c.get()));
}

}  // namespace
