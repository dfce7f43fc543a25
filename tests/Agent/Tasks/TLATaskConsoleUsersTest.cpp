#include "Agent/Tasks/TLATaskConsoleUsers.h"

#include <gtest/gtest.h>

#include "Agent/Tasks/TLATaskTestSupport.h"

// No list of console users exists here: {"status": 0} without "users".
TEST(TLATaskConsoleUsersTest, ReportsSuccessWithoutUsers) {
    ZRef<TLATask> task = TLATask::taskForTag(ZTestString("consoleUsers").get());
    ASSERT_TRUE(task);
    ZRef<TLATaskRecorder> recorder = TLATaskRecorder::create();
    TLATaskReport report = recorder->run(task.get(), nullptr);
    ASSERT_EQ(recorder->reports().size(), 1u);
    EXPECT_TRUE(report.finished);
    EXPECT_EQ(report.thread, "TLATaskConsoleUsers");
    EXPECT_EQ(report.number("status"), 0);
    EXPECT_EQ(report.result->count(), 1u);
}
