#include "Agent/Tasks/TLATaskKillProcess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Agent/Tasks/TLATaskTestSupport.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"

extern char** environ;

namespace {

pid_t startSleep() {
    pid_t pid = -1;
    char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("1000"), nullptr};
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) == 0 ? pid : -1;
}

// A pid that names no process: one of ours that has ended and been collected.
pid_t unusedPid() {
    pid_t pid = fork();
    if (pid == 0)
        _exit(0);
    waitpid(pid, nullptr, 0);
    return pid;
}

TLATaskReport kill(ZArray* pids) {
    ZRef<TLATaskKillProcess> task = ZCreateInstance<TLATaskKillProcess>();
    EXPECT_TRUE(task);
    ZRef<TLATaskRecorder> recorder = TLATaskRecorder::create();
    ZRef<ZMutableDictionary> params = ZMutableDictionary::dictionary();
    if (pids) {
        EXPECT_TRUE(params->setObjectForKey(pids, ZTestString("pids").get()).ok());
    }
    recorder->observe(task.get());
    // The kill runs on the caller's thread: the report is in when start returns.
    task->startWithParams(params.get(), TLATask::kStartTimeout);
    std::vector<TLATaskReport> reports = recorder->reports();
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_TRUE(!reports.empty() && reports[0].finished);
    return reports.empty() ? TLATaskReport() : reports[0];
}

}  // namespace

// A live and an unknown pid: the live one ends (SIGKILL), the unknown one
// gives one error entry holding the pid as it was given.
TEST(TLATaskKillProcessTest, EndsALiveProcessAndReportsTheUnknownOne) {
    const pid_t child = startSleep();
    ASSERT_GT(child, 0);
    const pid_t unknown = unusedPid();
    ZRef<ZArray> pids = ZArray::arrayWithObjects(
        {ZNumber::numberWithInt(child).get(), ZNumber::numberWithLongLong(unknown).get()});
    TLATaskReport report = kill(pids.get());
    EXPECT_EQ(report.number("status"), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, WNOHANG), child);  // already ended
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ZRef<ZArray> errors = report.result->arrayForKey(ZTestString("errors").get());
    ASSERT_TRUE(errors);
    ASSERT_EQ(errors->count(), 1u);
    ZDictionary* error = ZConformsTo<ZDictionary>(errors->objectAtIndex(0).get());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->numberForKey(ZTestString("pid").get())->longLongValue(), unknown);
    EXPECT_LT(error->numberForKey(ZTestString("status").get())->intValue(), 0);
}

// Nothing to end, and elements or lists of the wrong kind.
TEST(TLATaskKillProcessTest, BadAndEmptyLists) {
    const pid_t unknown = unusedPid();
    struct Case {
        const char* what;
        ZRef<ZArray> pids;
        int64_t status;
        std::vector<int64_t> errorStatuses;
    } cases[] = {
        {"absent", nullptr, -1, {}},
        {"empty", ZArray::array(), -1, {}},
        {"text and out of range",
         ZArray::arrayWithObjects({ZTestString("12").get(), ZNumber::numberWithLongLong(1LL << 40).get(),
                                   ZNumber::numberWithInt(-3).get(), ZNumber::numberWithInt(unknown).get()}),
         -1,
         {kZErrInvalidArguments, kZErrInvalidArguments, kZErrInvalidArguments, INT64_MIN}},
    };
    for (const Case& c : cases) {
        TLATaskReport report = kill(c.pids.get());
        EXPECT_EQ(report.number("status"), c.status) << c.what;
        ZRef<ZArray> errors = report.result->arrayForKey(ZTestString("errors").get());
        ASSERT_EQ(errors ? errors->count() : 0u, c.errorStatuses.size()) << c.what;
        for (size_t i = 0; i < c.errorStatuses.size(); ++i) {
            ZDictionary* error = ZConformsTo<ZDictionary>(errors->objectAtIndex(i).get());
            EXPECT_TRUE(ZObjectsEqual(error->objectForKey(ZTestString("pid").get()).get(),
                                      c.pids->objectAtIndex(i).get()))
                << c.what << i;
            const int32_t status = error->numberForKey(ZTestString("status").get())->intValue();
            if (c.errorStatuses[i] == INT64_MIN)
                EXPECT_LT(status, 0) << c.what << i;
            else
                EXPECT_EQ(status, c.errorStatuses[i]) << c.what << i;
        }
    }
    // "pids" that is not a list at all.
    ZRef<TLATaskKillProcess> task = ZCreateInstance<TLATaskKillProcess>();
    ZRef<TLATaskRecorder> recorder = TLATaskRecorder::create();
    TLATaskReport report = recorder->run(task.get(), TLATestParams({{"pids", TLATestText("1 2")}}).get());
    EXPECT_EQ(report.number("status"), kZErrInvalidArguments);
    EXPECT_FALSE(report.has("errors"));
}
