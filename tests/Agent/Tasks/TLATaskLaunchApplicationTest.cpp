#include "Agent/Tasks/TLATaskLaunchApplication.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Agent/Tasks/TLATaskTestSupport.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "Platform/Power/ZPowerLogind.h"
#include "Platform/Sessions/ZSessionTestSupport.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

class TLATaskLaunchApplicationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ZPowerLogind::setDryRun(true);
        ASSERT_TRUE(ZPowerLogind::isDryRun());  // before anything is launched
        ZPowerLogind::clearRecordedRequests();
        m_table = ZSessionTable::create();
        m_table->setSession(ZTestSessionEntry(5, "daemon", 1, 1));
        m_scope = std::make_unique<ZSharedSessionTableScope>(m_table);
    }
    void TearDown() override {
        m_scope.reset();
        ZPowerLogind::setDryRun(false);
        ZPowerLogind::clearRecordedRequests();
    }

    ZRef<ZSessionTable> m_table;
    std::unique_ptr<ZSharedSessionTableScope> m_scope;
};

}  // namespace

// The argument vector goes to the program as it is: no shell reads quotes,
// spaces or $(...), in a name, a path or a desktop entry.
TEST_F(TLATaskLaunchApplicationTest, LaunchesTheArgumentVectorAsTheSessionUser) {
    ZTemporaryDirectory folder;
    ASSERT_TRUE(folder.isValid());
    const std::string program = folder / "my \"app\" $(touch x)";
    ASSERT_TRUE(ZWriteFile(program, "#!/bin/sh\n"));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    const std::string entry = folder / "tool.desktop";
    ASSERT_TRUE(ZWriteFile(entry, "[Desktop Entry]\nType=Application\n"
                                  "Exec=\"/opt/My Tool/run\" --open \"a \\\\\"b\\\\\" \\\\$(id)\" %F\n"));
    struct Case {
        std::string application;
        std::vector<std::string> arguments;
    } cases[] = {
        {"it's \"quoted\" $(reboot) `id`; ls", {"it's \"quoted\" $(reboot) `id`; ls"}},
        {program, {program}},
        {entry, {"/opt/My Tool/run", "--open", "a \"b\" $(id)"}},
    };
    for (const Case& c : cases) {
        ZPowerLogind::clearRecordedRequests();
        ZRef<ZMutableDictionary> params = TLATestParams(
            {{"application", TLATestText(c.application)}, {"systemSessionID", TLATestText("5")}});
        ZRef<TLATask> task = TLATask::taskForTag(ZTestString("launchApplication").get());
        ZRef<TLATaskRecorder> recorder = TLATaskRecorder::create();
        TLATaskReport report = recorder->run(task.get(), params.get());
        EXPECT_EQ(report.number("status"), 0) << c.application;
        EXPECT_EQ(report.thread, "TLATaskLaunchApplication");
        ZRef<ZArray> requests = ZPowerLogind::recordedRequests();
        ASSERT_EQ(requests->count(), 1u) << c.application;
        auto* request = ZConformsTo<ZDictionary>(requests->objectAtIndexUnretained(0));
        EXPECT_EQ(ZTestTexts(request->objectForKey(ZTestString("arguments").get()).get()), c.arguments);
        EXPECT_EQ(request->longLongForKey(ZTestString("uid").get()), 1);
    }
    EXPECT_FALSE(ZPathExists(folder / "x"));
}

TEST_F(TLATaskLaunchApplicationTest, MissingOrWrongParameters) {
    struct Case {
        const char* what;
        ZRef<ZMutableDictionary> params;
        int64_t status;
    } cases[] = {
        {"no application", TLATestParams({{"systemSessionID", TLATestText("5")}}), kZErrInvalidArguments},
        {"no session", TLATestParams({{"application", TLATestText("true")}}), kZErrInvalidArguments},
        {"application as a number",
         TLATestParams({{"application", TLATestNumber(1)}, {"systemSessionID", TLATestText("5")}}), kZErrInvalidArguments},
        {"unknown session", TLATestParams({{"application", TLATestText("true")}, {"systemSessionID", TLATestText("9")}}),
         -1},
        {"empty application", TLATestParams({{"application", TLATestText("")}, {"systemSessionID", TLATestText("5")}}),
         -1},
        {"no parameters", nullptr, kZErrInvalidArguments},
    };
    for (const Case& c : cases) {
        ZRef<TLATask> task = TLATask::taskForTag(ZTestString("launchApplication").get());
        ZRef<TLATaskRecorder> recorder = TLATaskRecorder::create();
        TLATaskReport report = recorder->run(task.get(), c.params.get());
        EXPECT_EQ(report.number("status"), c.status) << c.what;
    }
    EXPECT_EQ(ZPowerLogind::recordedRequests()->count(), 0u);
}
