#include "Agent/Tasks/TLATaskSystemActions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "Agent/Tasks/TLATaskTestSupport.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "Platform/Power/ZPowerLogind.h"
#include "Platform/Sessions/ZSessionTestSupport.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

std::string textFor(ZDictionary* request, const char* key) {
    return ZTestText(request ? request->stringForKey(ZString::constant(key).get()).get() : nullptr);
}

// What one request did: its reports and the one power request it made
// ("" none), as "action" or "action flags" or "action session".
struct Outcome {
    std::vector<TLATaskReport> reports;
    std::string request;
};

// The power layer runs dry; session 5 has a user and a logind name, 6 is a
// locked user's, 7 is the logon screen.
class TLATaskSystemActionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZPowerLogind::setDryRun(true);
        ASSERT_TRUE(ZPowerLogind::isDryRun());  // before any action runs
        ZPowerLogind::clearRecordedRequests();
        m_table = ZSessionTable::create();
        ZSessionEntry user = ZTestSessionEntry(5, "daemon", 1, 1);
        user.logindName = "c5";
        m_table->setSession(user);
        m_table->setSession(ZTestSessionEntry(6, "bin", 2, 2, kZSessionStateActive, kZSessionLocked));
        m_table->setSession(ZTestSessionEntry(7, "", 0, 0));
        m_table->setProcessSessionID(5);
        m_scope = std::make_unique<ZSharedSessionTableScope>(m_table);
    }
    void TearDown() override {
        m_scope.reset();
        ZPowerLogind::setDryRun(false);
        ZPowerLogind::clearRecordedRequests();
    }
    Outcome perform(ZDictionary* params) {
        ZPowerLogind::clearRecordedRequests();
        ZRef<TLATask> task = TLATask::taskForTag(ZTestString("system").get());
        ZRef<TLATaskRecorder> recorder = TLATaskRecorder::create();
        recorder->run(task.get(), params);
        Outcome outcome{recorder->reports(), ""};
        ZRef<ZArray> requests = ZPowerLogind::recordedRequests();
        EXPECT_LE(requests->count(), 1u);
        if (requests->count() == 1) {
            auto* request = ZConformsTo<ZDictionary>(requests->objectAtIndexUnretained(0));
            outcome.request = textFor(request, "action");
            if (request->objectForKey(ZString::constant("flags").get()))
                outcome.request += " " + std::to_string(request->longLongForKey(ZString::constant("flags").get()));
            if (request->objectForKey(ZString::constant("session").get()))
                outcome.request += " " + textFor(request, "session");
        }
        return outcome;
    }

    ZRef<ZSessionTable> m_table;
    std::unique_ptr<ZSharedSessionTableScope> m_scope;
};

}  // namespace

// Each action reaches the power layer as its one request, and reports
// {"status"} once, finished.
TEST_F(TLATaskSystemActionsTest, ActionsReachThePowerLayer) {
    struct Case {
        const char* what;
        ZRef<ZMutableDictionary> params;
        int64_t status;
        std::string request;
    } cases[] = {
        {"restart, force absent", TLATestParams({{"action_type", TLATestText("restart")}}), 0, "RebootWithFlags 1"},
        {"restart, force false", TLATestParams({{"action_type", TLATestText("restart")}, {"force", TLATestNumber(0)}}),
         0, "RebootWithFlags 1"},
        {"restart, force true", TLATestParams({{"action_type", TLATestText("restart")}, {"force", TLATestNumber(1)}}),
         0, "RebootWithFlags 0"},
        {"shutdown, force true", TLATestParams({{"action_type", TLATestText("shutdown")}, {"force", TLATestNumber(1)}}),
         0, "PowerOffWithFlags 0"},
        {"shutdown, force absent", TLATestParams({{"action_type", TLATestText("shutdown")}}), 0, "PowerOffWithFlags 1"},
        {"shutdown, force as text", TLATestParams({{"action_type", TLATestText("shutdown")}, {"force", TLATestText("1")}}),
         kZErrInvalidArguments, ""},
        {"lock", TLATestParams({{"action_type", TLATestText("lockWorkstation")}}), 0, "LockSession c5"},
        {"logout of a session", TLATestParams({{"action_type", TLATestText("logout")}, {"systemSessionID", TLATestText("5")}}),
         0, "TerminateSession c5"},
        {"logout of a session without a logind name",
         TLATestParams({{"action_type", TLATestText("logout")}, {"systemSessionID", TLATestText("6")}}), 0,
         "TerminateSession 6"},
        {"logout of an unknown session",
         TLATestParams({{"action_type", TLATestText("logout")}, {"systemSessionID", TLATestText("9")}}), -1, ""},
        {"logout, session id as a number",
         TLATestParams({{"action_type", TLATestText("logout")}, {"systemSessionID", TLATestNumber(5)}}),
         kZErrInvalidArguments, ""},
        {"unknown action", TLATestParams({{"action_type", TLATestText("reboot")}}), kZErrInvalidArguments, ""},
        {"action as a number", TLATestParams({{"action_type", TLATestNumber(1)}}), kZErrInvalidArguments, ""},
        {"no action", TLATestParams({}), kZErrInvalidArguments, ""},
        {"no parameters", nullptr, kZErrInvalidArguments, ""},
    };
    for (const Case& c : cases) {
        Outcome outcome = perform(c.params.get());
        ASSERT_EQ(outcome.reports.size(), 1u) << c.what;
        const TLATaskReport& report = outcome.reports[0];
        EXPECT_TRUE(report.finished) << c.what;
        EXPECT_EQ(report.thread, "TLATaskSystemActions") << c.what;
        EXPECT_EQ(report.number("status"), c.status) << c.what;
        EXPECT_FALSE(report.has("seq")) << c.what;
        EXPECT_EQ(outcome.request, c.request) << c.what;
    }
}

// Sleep: a partial result before, the final one after waking.
TEST_F(TLATaskSystemActionsTest, SleepReportsTwice) {
    Outcome outcome = perform(TLATestParams({{"action_type", TLATestText("sleep")}}).get());
    EXPECT_EQ(outcome.request, "SuspendWithFlags 0");
    ASSERT_EQ(outcome.reports.size(), 2u);
    EXPECT_FALSE(outcome.reports[0].finished);
    EXPECT_EQ(outcome.reports[0].number("status"), 0);
    EXPECT_EQ(outcome.reports[0].number("seq"), 0);
    EXPECT_TRUE(outcome.reports[1].finished);
    EXPECT_EQ(outcome.reports[1].number("status"), 0);
    EXPECT_EQ(outcome.reports[1].number("seq"), 1);
}

// Logout without a session id goes to the console session, unless nobody
// is logged on there or it is locked.
TEST_F(TLATaskSystemActionsTest, LogoutOfTheConsoleSession) {
    struct Case {
        std::optional<uint32_t> console;
        int64_t status;
        std::string request;
    } cases[] = {
        {5, 0, "TerminateSession c5"},
        {6, 0, ""},  // locked
        {7, 0, ""},  // the logon screen
        // None now: the last one found (the logon screen) stands in.
        {std::nullopt, 0, ""},
    };
    for (const Case& c : cases) {
        if (c.console)
            m_table->setConsoleSessionID(*c.console);
        else
            m_table->clearConsoleSessionID();
        Outcome outcome = perform(TLATestParams({{"action_type", TLATestText("logout")}}).get());
        ASSERT_EQ(outcome.reports.size(), 1u);
        EXPECT_EQ(outcome.reports[0].number("status"), c.status) << c.console.value_or(0);
        EXPECT_EQ(outcome.request, c.request) << c.console.value_or(0);
    }
}

// The trash emptied is the one of the home the process has.
TEST_F(TLATaskSystemActionsTest, EmptiesTheTrashOfTheHome) {
    ZTemporaryDirectory home;
    ASSERT_TRUE(home.isValid());
    ZScopedEnvironment homeVariable("HOME", home.path().c_str());
    ZScopedEnvironment dataHome("XDG_DATA_HOME", nullptr);
    ZRef<TLATask> task = TLATask::taskForTag(ZTestString("system").get());
    ZRef<ZMutableDictionary> params = TLATestParams({{"action_type", TLATestText("emptyTrash")}});
    EXPECT_TRUE(task->wantsSessionAgent(params.get()));
    ZRef<TLATaskRecorder> recorder = TLATaskRecorder::create();
    TLATaskReport report = recorder->run(task.get(), params.get());
    EXPECT_EQ(report.number("status"), 0);
    ZRef<ZArray> requests = ZPowerLogind::recordedRequests();
    ASSERT_EQ(requests->count(), 1u);
    auto* request = ZConformsTo<ZDictionary>(requests->objectAtIndexUnretained(0));
    EXPECT_EQ(textFor(request, "action"), "emptyTrash");
    std::vector<std::string> folders = ZTestTexts(request->objectForKey(ZString::constant("folders").get()).get());
    ASSERT_FALSE(folders.empty());
    EXPECT_EQ(folders[0], home / ".local/share/Trash");
}
