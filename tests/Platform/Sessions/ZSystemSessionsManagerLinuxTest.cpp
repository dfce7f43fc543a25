#include "Platform/Sessions/ZSystemSessionsManagerLinux.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "Platform/Sessions/ZAccessToken.h"
#include "Platform/Sessions/ZSystemSessionLinux.h"
#include "Platform/Sessions/ZSessionTestSupport.h"
#include "Support/ZTestStrings.h"

namespace {

// Ids of the listed sessions, in list order.
std::string idsOf(ZArray* sessions) {
    std::string ids;
    for (uint64_t i = 0; sessions && i < sessions->count(); ++i) {
        auto* session = ZConformsTo<ZSystemSession>(sessions->objectAtIndexUnretained(i));
        ids += (ids.empty() ? "" : ",") + ZTestText(session ? session->sessionID().get() : nullptr);
    }
    return ids;
}

class ZSystemSessionsManagerLinuxTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_table = ZSessionTable::create();
        m_helper = ZWTSApiHelper::helperWithSource(ZRef<MSessionSource>(m_table.get()));
        m_manager = ZSystemSessionsManagerLinux::managerWithHelper(m_helper);
        ASSERT_TRUE(m_manager);
        ZSessionNotificationRecorder::drainMainLoop();
        m_recorder = ZSessionNotificationRecorder::create();
    }
    void TearDown() override {
        m_manager->stopTracking();
        ZSessionNotificationRecorder::drainMainLoop();
        m_recorder->stop();
    }
    // Delivers what the refreshes so far posted, and answers it.
    std::vector<std::string> delivered() {
        ZSessionNotificationRecorder::drainMainLoop();
        std::vector<std::string> events = std::move(m_recorder->events);
        m_recorder->events.clear();
        return events;
    }

    ZRef<ZSessionTable> m_table;
    ZRef<ZWTSApiHelper> m_helper;
    ZRef<ZSystemSessionsManagerLinux> m_manager;
    ZRef<ZSessionNotificationRecorder> m_recorder;
};

using Events = std::vector<std::string>;

TEST_F(ZSystemSessionsManagerLinuxTest, IsTheRegisteredSharedManager) {
    ZRef<ZSystemSessionsManager> shared = ZSystemSessionsManager::sharedManager();
    ASSERT_TRUE(shared);
    EXPECT_TRUE(ZConformsTo<ZSystemSessionsManagerLinux>(shared.get()));
    EXPECT_EQ(shared.get(), ZSystemSessionsManager::sharedManager().get());
    EXPECT_EQ(ZClassFactory::shared()->implementationCount(true, ZSystemSessionsManager::kClassName), 1);
}

TEST_F(ZSystemSessionsManagerLinuxTest, OnlyTheServicesSessionGivesAnEmptyListAndNoConsole) {
    m_table->setSession(ZTestSessionEntry(0, "", 0, 0));
    m_table->setConsoleSessionID(0);
    EXPECT_FALSE(m_manager->currentConsoleSession());
    ZRef<ZArray> sessions = m_manager->sessions();
    ASSERT_TRUE(sessions);
    EXPECT_EQ(sessions->count(), 0u);
    // Nothing changed against the empty start.
    EXPECT_EQ(delivered(), Events{});
}

TEST_F(ZSystemSessionsManagerLinuxTest, ListsSessionsInOrderAndFindsThemByIdText) {
    m_table->setSession(ZTestSessionEntry(3, "daemon", 1, 1));
    m_table->setSession(ZTestSessionEntry(1, "", 0, 0, kZSessionStateConnected));
    m_table->setSession(ZTestSessionEntry(2, "bin", 2, 2, kZSessionStateDisconnected));
    m_table->setConsoleSessionID(1);

    ZRef<ZSystemSession> two = m_manager->sessionWithID(ZTestString("2").get());
    ASSERT_TRUE(two);
    EXPECT_EQ(ZTestText(two->userName().get()), "bin");
    EXPECT_FALSE(m_manager->sessionWithID(ZTestString("02").get()));  // text equality, not numbers
    EXPECT_FALSE(m_manager->sessionWithID(ZTestString("9").get()));
    EXPECT_FALSE(m_manager->sessionWithID(nullptr));
    EXPECT_EQ(idsOf(m_manager->sessions().get()), "1,2,3");
    EXPECT_EQ(idsOf(m_manager->userSessions().get()), "2,3");
    // The first refresh filled the list; the later ones found no change.
    EXPECT_EQ(delivered(), Events{kZSystemSessionsChangedNotification});
}

TEST_F(ZSystemSessionsManagerLinuxTest, LogonOnTheConsoleIsOneListChangeAndNoConsoleChange) {
    m_table->setSession(ZTestSessionEntry(1, "", 0, 0));
    m_table->setConsoleSessionID(1);
    ZRef<ZSystemSession> before = m_manager->currentConsoleSession();
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->isRoot());
    delivered();

    m_table->setSession(ZTestSessionEntry(1, "daemon", 1, 1));
    ZRef<ZSystemSession> after = m_manager->currentConsoleSession();
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->isRoot());
    EXPECT_EQ(ZTestText(after->userName().get()), "daemon");
    m_manager->currentConsoleSession();  // unchanged now
    EXPECT_EQ(delivered(), Events{kZSystemSessionsChangedNotification});
}

TEST_F(ZSystemSessionsManagerLinuxTest, UserSwitchOnTheConsolePostsBothNotificationsWithTheSessions) {
    m_table->setSession(ZTestSessionEntry(1, "daemon", 1, 1));
    m_table->setSession(ZTestSessionEntry(2, "bin", 2, 2, kZSessionStateDisconnected));
    m_table->setConsoleSessionID(1);
    m_manager->currentConsoleSession();
    delivered();

    m_table->setSession(ZTestSessionEntry(1, "daemon", 1, 1, kZSessionStateDisconnected));
    m_table->setSession(ZTestSessionEntry(2, "bin", 2, 2, kZSessionStateActive));
    m_table->setConsoleSessionID(2);
    ZRef<ZSystemSession> console = m_manager->currentConsoleSession();
    ASSERT_TRUE(console);
    EXPECT_EQ(ZTestText(console->sessionID().get()), "2");
    EXPECT_TRUE(console->isOnConsole());
    std::string switched = std::string(kZConsoleSessionChangedNotification) + ":2:1";
    EXPECT_EQ(delivered(), (Events{kZSystemSessionsChangedNotification, switched}));
    EXPECT_FALSE(m_recorder->wasOffMainThread);
}

TEST_F(ZSystemSessionsManagerLinuxTest, ConsoleBrieflyGoneKeepsTheLastOneAndPostsNothing) {
    m_table->setSession(ZTestSessionEntry(1, "daemon", 1, 1));
    m_table->setSession(ZTestSessionEntry(2, "bin", 2, 2, kZSessionStateDisconnected));
    m_table->setConsoleSessionID(1);
    m_manager->currentConsoleSession();
    delivered();

    // Attached to a session that is not listed, then to none at all (the
    // list search finds no session both on the console and active).
    m_table->setConsoleSessionID(7);
    ZRef<ZSystemSession> console = m_manager->currentConsoleSession();
    ASSERT_TRUE(console);
    EXPECT_EQ(ZTestText(console->sessionID().get()), "1");
    m_table->clearConsoleSessionID();
    console = m_manager->currentConsoleSession();
    ASSERT_TRUE(console);
    EXPECT_EQ(ZTestText(console->sessionID().get()), "1");
    // Session 1 lost its on-console flag: a list change, but no console one.
    EXPECT_EQ(delivered(), Events{kZSystemSessionsChangedNotification});

    m_table->setConsoleSessionID(2);
    m_manager->currentConsoleSession();
    std::string switched = std::string(kZConsoleSessionChangedNotification) + ":2:1";
    EXPECT_EQ(delivered(), (Events{kZSystemSessionsChangedNotification, switched}));
}

TEST_F(ZSystemSessionsManagerLinuxTest, LockingTheConsoleMakesItRootAndChangesTheList) {
    m_table->setSession(ZTestSessionEntry(1, "daemon", 1, 1));
    m_table->setConsoleSessionID(1);
    ZRef<ZSystemSession> unlocked = m_manager->currentConsoleSession();
    delivered();

    m_table->setSession(ZTestSessionEntry(1, "daemon", 1, 1, kZSessionStateActive, kZSessionLocked));
    ZRef<ZSystemSession> locked = m_manager->currentConsoleSession();
    ASSERT_TRUE(locked);
    EXPECT_TRUE(locked->isRoot());
    EXPECT_FALSE(unlocked->isRoot());
    EXPECT_EQ(delivered(), Events{kZSystemSessionsChangedNotification});

    // A lock state that cannot be read counts as unknown: not root.
    m_table->setSession(ZTestSessionEntry(1, "daemon", 1, 1, kZSessionStateActive, kZSessionLockUnknown));
    ZRef<ZSystemSession> unknown = m_manager->currentConsoleSession();
    ASSERT_TRUE(unknown);
    EXPECT_FALSE(unknown->isRoot());
}

TEST_F(ZSystemSessionsManagerLinuxTest, FailedEnumerationEmptiesTheListAndPostsEveryTime) {
    m_table->setSession(ZTestSessionEntry(1, "daemon", 1, 1));
    m_table->setConsoleSessionID(1);
    m_manager->userSessions();
    ZRef<ZArray> handedOut = m_manager->sessions();
    delivered();

    m_table->setEnumerationFails(true);
    EXPECT_EQ(m_manager->userSessions()->count(), 0u);
    m_manager->userSessions();
    EXPECT_EQ(m_manager->sessions()->count(), 0u);
    // The array handed out before stays as it was.
    EXPECT_EQ(handedOut->count(), 1u);
    // The console tracking is not touched by a failed enumeration.
    EXPECT_EQ(delivered(), (Events{kZSystemSessionsChangedNotification, kZSystemSessionsChangedNotification}));
    ZRef<ZSystemSession> console = m_manager->currentConsoleSession();
    ASSERT_TRUE(console);
    EXPECT_EQ(ZTestText(console->sessionID().get()), "1");
}

TEST_F(ZSystemSessionsManagerLinuxTest, UnchangedRefreshKeepsTheRecordsAndTheirTokens) {
    m_table->setSession(ZTestSessionEntry(1, "daemon", 1, 1));
    ZRef<ZArray> first = m_manager->userSessions();
    auto* record = ZConformsTo<ZSystemSessionLinux>(m_manager->sessions()->objectAtIndexUnretained(0));
    ASSERT_TRUE(record);
    ZRef<ZAccessToken> token = ZAccessToken::tokenWithIdentity(1, 1, {}, "daemon");
    record->setUserToken(token.get());
    ZRef<ZArray> list = m_manager->sessions();

    m_manager->userSessions();
    EXPECT_EQ(m_manager->sessions().get(), list.get());  // the same list, same records

    // A changed session gets a new record; an unchanged one's token moves
    // into its new record.
    m_table->setSession(ZTestSessionEntry(2, "bin", 2, 2));
    m_manager->userSessions();
    EXPECT_NE(m_manager->sessions().get(), list.get());
    ZRef<ZSystemSession> one = m_manager->sessionWithID(ZTestString("1").get());
    auto* moved = ZConformsTo<ZSystemSessionLinux>(one.get());
    ASSERT_TRUE(moved);
    ASSERT_TRUE(moved->userToken());
    EXPECT_EQ(moved->userToken()->uid(), 1u);
}

TEST_F(ZSystemSessionsManagerLinuxTest, CurrentSessionIsTheProcessSession) {
    m_table->setSession(ZTestSessionEntry(1, "daemon", 1, 1));
    m_table->setSession(ZTestSessionEntry(4, "bin", 2, 2));
    m_table->setProcessSessionID(4);
    ZRef<ZSystemSession> current = m_manager->currentSession();
    ASSERT_TRUE(current);
    EXPECT_EQ(ZTestText(current->sessionID().get()), "4");

    m_table->setProcessSessionID(0);  // a service: its session is never listed
    EXPECT_FALSE(m_manager->currentSession());
    m_table->clearProcessSessionID();
    EXPECT_FALSE(m_manager->currentSession());
}

TEST_F(ZSystemSessionsManagerLinuxTest, PlatformOperationsAnswerAsMissing) {
    EXPECT_EQ(m_manager->reservedOperation(), ZResult(kZErrNotImplemented));
    EXPECT_FALSE(m_manager->platformQuery());
}

TEST_F(ZSystemSessionsManagerLinuxTest, TrackingFollowsChangesOnItsThreadAndPostsOnTheMainThread) {
    m_manager->setTrackingInterval(0.02);
    m_table->setSession(ZTestSessionEntry(1, "daemon", 1, 1));
    m_table->setConsoleSessionID(1);
    m_manager->startTracking();
    m_manager->startTracking();  // no second thread
    EXPECT_TRUE(m_manager->isTracking());
    ASSERT_TRUE(ZSessionNotificationRecorder::runMainLoopUntil([&] { return m_recorder->events.size() >= 1; }));
    m_recorder->events.clear();

    // Nobody asks: the tracking thread finds the switch by itself.
    m_table->setSession(ZTestSessionEntry(2, "bin", 2, 2));
    m_table->setConsoleSessionID(2);
    std::string switched = std::string(kZConsoleSessionChangedNotification) + ":2:1";
    ASSERT_TRUE(ZSessionNotificationRecorder::runMainLoopUntil([&] {
        for (const std::string& event : m_recorder->events) {
            if (event == switched)
                return true;
        }
        return false;
    }));
    EXPECT_FALSE(m_recorder->wasOffMainThread);

    m_manager->stopTracking();
    EXPECT_FALSE(m_manager->isTracking());
    m_manager->stopTracking();  // without a thread it only logs
    delivered();
    m_table->setSession(ZTestSessionEntry(3, "sys", 3, 3));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(delivered(), Events{});
}

// A session table that notes when a thread other than the test's lists its
// sessions, and when that thread ends (a thread-local object's destructor
// runs as the thread exits).
class ZThreadEndProbeTable : public ZSessionTable {
public:
    struct State {
        std::mutex lock;  // guards the flags
        std::condition_variable changed;
        bool hasStarted = false;
        bool hasEnded = false;
    };

    static ZRef<ZThreadEndProbeTable> create() { return ZRef<ZThreadEndProbeTable>(new ZThreadEndProbeTable); }

    ZResult enumerateSessions(std::vector<uint32_t>& sessionIDs) override {
        if (std::this_thread::get_id() != m_testThread) {
            thread_local ExitNotice notice;
            if (!notice.state) {
                notice.state = m_state;
                std::lock_guard<std::mutex> lock(m_state->lock);
                m_state->hasStarted = true;
                m_state->changed.notify_all();
            }
        }
        return ZSessionTable::enumerateSessions(sessionIDs);
    }
    // Whether the flag was set before the time ran out.
    bool waitFor(bool State::*flag, std::chrono::seconds limit = std::chrono::seconds(10)) {
        std::unique_lock<std::mutex> lock(m_state->lock);
        return m_state->changed.wait_for(lock, limit, [&] { return (*m_state).*flag; });
    }

private:
    struct ExitNotice {
        std::shared_ptr<State> state;
        ~ExitNotice() {
            if (!state)
                return;
            std::lock_guard<std::mutex> lock(state->lock);
            state->hasEnded = true;
            state->changed.notify_all();
        }
    };
    const std::thread::id m_testThread = std::this_thread::get_id();
    const std::shared_ptr<State> m_state = std::make_shared<State>();
};

TEST_F(ZSystemSessionsManagerLinuxTest, ReleasingATrackingManagerStopsItsThread) {
    ZRef<ZThreadEndProbeTable> table = ZThreadEndProbeTable::create();
    table->setSession(ZTestSessionEntry(1, "daemon", 1, 1));
    m_manager = ZSystemSessionsManagerLinux::managerWithHelper(
        ZWTSApiHelper::helperWithSource(ZRef<MSessionSource>(table.get())));
    m_manager->setTrackingInterval(0.01);
    m_manager->startTracking();
    ASSERT_TRUE(table->waitFor(&ZThreadEndProbeTable::State::hasStarted));
    EXPECT_FALSE(table->waitFor(&ZThreadEndProbeTable::State::hasEnded, std::chrono::seconds(0)));

    m_manager = nullptr;  // joins the thread; the sanitizers see any use after
    EXPECT_TRUE(table->waitFor(&ZThreadEndProbeTable::State::hasEnded));
    m_manager = ZSystemSessionsManagerLinux::managerWithHelper(m_helper);
}

}  // namespace
