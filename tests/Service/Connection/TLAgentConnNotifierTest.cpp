// The connection report against the test gateway: the notifier runs on the
// main run loop here, which the test turns, with a clock the test moves.
#include "Service/Connection/TLAgentConnNotifier.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Engine/TLP/TLPTestSupport.h"
#include "Service/Cloud/TLGSConnection.h"
#include "Service/Cloud/TLGSTestGateway.h"
#include "Service/Connection/TLAgentConnReports.h"

using namespace conn_test;
using namespace gs_test;

namespace {

// A connection record: the token, whether it is connected, and its start
// in monotonic seconds (none for a dropped viewer).
ZRef<ZDictionary> record(const char* token, bool isActive, int64_t authTS = -1) {
    ZRef<ZMutableDictionary> d = ZMutableDictionary::dictionary();
    EXPECT_EQ(d->setObjectForKey(Z(token).get(), Z("sessionID").get()), kZOK);
    EXPECT_EQ(d->setBoolForKey(isActive, Z("isActive").get()), kZOK);
    if (authTS >= 0) {
        EXPECT_EQ(d->setIntegerForKey(authTS, Z("authTS").get()), kZOK);
    }
    return ZRef<ZDictionary>(d.get());
}

ZRef<ZArray> records(std::initializer_list<ZRef<ZDictionary>> list) {
    ZRef<ZMutableArray> array = ZMutableArray::array();
    for (const ZRef<ZDictionary>& d : list)
        EXPECT_EQ(array->addObject(d.get()), kZOK);
    return ZRef<ZArray>(array.get());
}

class TLAgentConnNotifierTest : public ::testing::Test {
protected:
    // A gateway registered with the register reply given (JSON; empty for
    // the test gateway's own, which carries "conninfo_timeout" 45).
    void connect(const std::string& registerReply = "") {
        ASSERT_TRUE(m_gateway.isRunning());
        if (!registerReply.empty())
            m_gateway.script(R"({"register": [{"plist": )" + registerReply + "}]}");
        m_connection = TLGSConnection::create();
        ASSERT_TRUE(m_connection->setURL(U(m_gateway.url()).get(), Z("tla").get(), Z("tla-w").get(), Z("1.0").get(), 1,
                                         nullptr)
                        .ok());
        m_connection->connectIfIdle();
        ASSERT_TRUE(runUntil([&] { return m_connection->state() != kTLGSConnecting; }));
        ASSERT_EQ(m_connection->state(), kTLGSConnected);
        m_notifier = TLAgentConnNotifier::create(ZRunLoop::mainRunLoop().get(), m_lock, m_connection.get(), m_clock.get());
    }
    void TearDown() override {
        if (m_notifier) {
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            m_notifier->stop();
        }
        if (m_connection)
            m_connection->disconnect();
    }
    void set(const ZArray* connections) {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_notifier->setConnections(connections);
    }
    // Waits until the gateway accepted what was sent last.
    bool accepted() {
        return runUntil([&] {
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            return !m_notifier->isSending();
        });
    }
    bool repeating() {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        return m_notifier->isRepeating();
    }

    TestGateway m_gateway;
    ZRef<TLGSConnection> m_connection;
    ZRef<TLPTest::ManualClock> m_clock = TLPTest::ManualClock::create(1000LL * 1000000);
    std::recursive_mutex m_lock;
    ZRef<TLAgentConnNotifier> m_notifier;
};

}  // namespace

// A change goes out at once with the connected records' durations; the
// same records again are not sent; a tick sends them with fresh durations;
// the change to none is sent once and ends the ticks.
TEST_F(TLAgentConnNotifierTest, ChangesGoAtOnceAndRepeatUntilNoneIsLeft) {
    connect(R"({"status": 0, "machineuid": "M-1", "conninfo_timeout": 1})");
    ZRef<ZArray> connections = records({record("aa", true, 990), record("bb", false)});
    set(connections.get());
    EXPECT_TRUE(repeating());
    ASSERT_TRUE(runUntil([&] { return reports(m_gateway).size() == 1; }));
    std::string first = reports(m_gateway)[0];
    // The connected record's start became its duration; the dropped one
    // goes as it is.
    EXPECT_EQ(durations(first), std::vector<int64_t>{10});
    EXPECT_EQ(first.find("authTS"), std::string::npos);
    const size_t bb = first.find(R"("sessionID": "bb")");
    ASSERT_NE(bb, std::string::npos);
    EXPECT_GT(bb, first.find(R"("sessionID": "aa")"));
    EXPECT_NE(first.find(R"("isActive": false)"), std::string::npos);
    ASSERT_TRUE(accepted());

    set(records({record("aa", true, 990), record("bb", false)}).get());
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        EXPECT_FALSE(m_notifier->isSending());  // equal to what the gateway has: not sent
    }
    m_clock->advance(30LL * 1000000);
    ASSERT_TRUE(runUntil([&] {
        std::vector<std::string> sent = reports(m_gateway);
        return durations(sent.back()) == std::vector<int64_t>{40};
    }));
    ASSERT_TRUE(accepted());

    set(ZArray::array().get());
    EXPECT_FALSE(repeating());
    ASSERT_TRUE(runUntil([&] { return reports(m_gateway).back() == R"("body": {"connections": []}})"; }));
    ASSERT_TRUE(accepted());
    const size_t count = reports(m_gateway).size();
    set(ZArray::array().get());  // what the gateway has: nothing to send
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        EXPECT_FALSE(m_notifier->isSending());
    }
    // Every report but the first and the last is a tick of the same record.
    for (size_t i = 1; i + 1 < count; ++i)
        EXPECT_EQ(durations(reports(m_gateway)[i]).size(), 1u);
}

// Records that change back while a message is on its way are sent again
// once that message is accepted: the gateway ends with what is current.
TEST_F(TLAgentConnNotifierTest, AnUpdateDuringASendIsSentAfterIt) {
    connect();
    ZRef<ZArray> a = records({record("aa", false)});
    set(a.get());
    ASSERT_TRUE(accepted());
    set(records({record("bb", false)}).get());
    set(a.get());  // equals the accepted records: waits for the reply to "bb"
    ASSERT_TRUE(runUntil([&] { return reports(m_gateway).size() == 3; }));
    EXPECT_NE(reports(m_gateway)[1].find(R"("bb")"), std::string::npos);
    EXPECT_NE(reports(m_gateway)[2].find(R"("aa")"), std::string::npos);
    ASSERT_TRUE(accepted());
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    EXPECT_TRUE(m_notifier->lastSent()->isEqual(a.get()));
}

// Without "conninfo_timeout" nothing is sent and nothing repeats; with 0
// the change is sent but not repeated.
TEST_F(TLAgentConnNotifierTest, TheGatewaysTimeoutDecidesSendingAndRepeating) {
    const struct {
        const char* reply;
        bool sends;
    } cases[] = {
        {R"({"status": 0, "machineuid": "M-1"})", false},
        {R"({"status": 0, "machineuid": "M-1", "conninfo_timeout": 0})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        connect(c.reply);
        set(records({record("aa", true, 990)}).get());
        {
            std::lock_guard<std::recursive_mutex> lock(m_lock);
            EXPECT_EQ(m_notifier->isSending(), c.sends);
            EXPECT_FALSE(m_notifier->isRepeating());
            m_notifier->stop();
        }
        m_connection->disconnect();
    }
}
