#include "Agent/Tasks/TLATaskProcessList.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>

#include "Agent/Tasks/TLATaskTestSupport.h"
#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZThread.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

extern char** environ;

namespace {

// A long-lived process of the test: its standard input stays open until the
// fixture goes, and its first output line tells that it is ready.
class FixtureProcess {
public:
    explicit FixtureProcess(const std::vector<std::string>& arguments) {
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        close(output[1]);
        m_input = input[1];
        m_output = output[0];
    }
    ~FixtureProcess() {
        close(m_input);
        close(m_output);
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t pid() const { return m_pid; }
    // Whether the process printed a line within the seconds.
    bool waitForLine(double seconds = 30.0) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        std::string text;
        while (text.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd ready{m_output, POLLIN, 0};
            if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0)
                return false;
            char chunk[64];
            ssize_t n = read(m_output, chunk, sizeof chunk);
            if (n <= 0)
                return false;
            text.append(chunk, static_cast<size_t>(n));
        }
        return true;
    }

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_output = -1;
};

// Burns a little processor time, then waits on its input with three threads.
constexpr const char* kBusyFixture = R"PY(
import sys, threading, time
ready = threading.Event()
for _ in range(2):
    threading.Thread(target=ready.wait, daemon=True).start()
end = time.process_time() + 0.15
while time.process_time() < end:
    pass
print('ready', flush=True)
sys.stdin.read()
)PY";

// psutil's view of the pids: pid, name, ticks of user plus system time,
// start time, threads, user, command line (tab-separated).
constexpr const char* kPsutilPeer = R"PY(
import os, sys, psutil
tick = os.sysconf('SC_CLK_TCK')
for pid in map(int, sys.argv[1:]):
    p = psutil.Process(pid)
    t = p.cpu_times()
    print('\t'.join(str(v) for v in (pid, p.name(), round((t.user + t.system) * tick), p.create_time(),
                                     p.num_threads(), p.username(), ' '.join(p.cmdline()))))
)PY";

struct Entry {
    std::string name, user, cmd;
    int64_t pid = 0, threads = 0, time = 0;
    double start = 0, share = 0;
    bool hasUser = false, hasCmd = false;
};

Entry entryOf(ZDictionary* d) {
    auto text = [d](const char* key) { return ZTestText(d->stringForKey(ZString::constant(key).get())); };
    auto number = [d](const char* key) { return d->numberForKey(ZString::constant(key).get()); };
    Entry e;
    e.name = text("name");
    e.user = text("user");
    e.cmd = text("cmd");
    e.hasUser = d->stringForKey(ZString::constant("user").get()).get() != nullptr;
    e.hasCmd = d->stringForKey(ZString::constant("cmd").get()).get() != nullptr;
    e.pid = number("pid")->longLongValue();
    e.threads = number("nthreads")->longLongValue();
    e.time = number("kDictKeyCpuUsageValue")->longLongValue();
    e.start = number("starttime")->doubleValue();
    e.share = number("cpu%")->doubleValue();
    EXPECT_TRUE(number("nhandles")) << e.pid;
    return e;
}

}  // namespace

TEST(TLATaskProcessListTest, OrderAndUnits) {
    // Largest first; among equal times the one met later first.
    struct Case {
        std::vector<uint64_t> times;
        std::vector<size_t> order;
    } cases[] = {
        {{}, {}},
        {{5}, {0}},
        {{1, 2, 3}, {2, 1, 0}},
        {{3, 2, 1}, {0, 1, 2}},
        {{0, 0, 0}, {2, 1, 0}},
        {{2, 7, 2, 7, 0}, {3, 1, 2, 0, 4}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TLATaskProcessList::orderByTime(c.times), c.order);
    EXPECT_EQ(TLATaskProcessList::hundredNanoseconds(1, 100), 100000u);
    EXPECT_EQ(TLATaskProcessList::hundredNanoseconds(250, 100), 25000000u);
    EXPECT_EQ(TLATaskProcessList::hundredNanoseconds(1, 3), 3333333u);
    EXPECT_EQ(TLATaskProcessList::hundredNanoseconds(UINT64_MAX / 100, 1000000), UINT64_MAX / 100 / 1000000 * 10000000 +
                                                                                  UINT64_MAX / 100 % 1000000 * 10);
    EXPECT_EQ(TLATaskProcessList::hundredNanoseconds(5, 0), 0u);
}

// The list agrees with ps and psutil on processes of the test, one of them
// named with spaces and ")".
TEST(TLATaskProcessListTest, AgreesWithPsAndPsutil) {
    ZTemporaryDirectory folder;
    ASSERT_TRUE(folder.isValid());
    const std::string script = folder / "busy.py";
    ASSERT_TRUE(ZWriteFile(script, kBusyFixture));
    const std::string oddName = folder / "odd) S 1 (x";
    std::filesystem::copy_file("/bin/sleep", oddName);
    ASSERT_EQ(chmod(oddName.c_str(), 0755), 0);
    FixtureProcess busy({"/usr/bin/python3", script, "fixture", "a  b"});
    FixtureProcess odd({oddName, "1000"});
    ASSERT_GT(busy.pid(), 0);
    ASSERT_GT(odd.pid(), 0);
    ASSERT_TRUE(busy.waitForLine());

    ZRef<TLATask> task = TLATask::taskForTag(ZTestString("processList").get());
    ASSERT_TRUE(task);
    ZRef<TLATaskRecorder> recorder = TLATaskRecorder::create();
    TLATaskReport report = recorder->run(task.get(), nullptr);
    ASSERT_EQ(recorder->reports().size(), 1u);
    EXPECT_TRUE(report.finished);
    EXPECT_EQ(report.thread, "TLATaskProcessList");
    ASSERT_EQ(report.number("status"), 0);
    ZRef<ZArray> processes = report.result->arrayForKey(ZTestString("processes").get());
    ASSERT_TRUE(processes);

    std::map<int64_t, Entry> entries;
    double shares = 0;
    int64_t previousTime = INT64_MAX, previousPid = INT64_MAX;
    for (uint64_t i = 0; i < processes->count(); ++i) {
        Entry e = entryOf(ZConformsTo<ZDictionary>(processes->objectAtIndex(i).get()));
        EXPECT_NE(e.pid, 0);
        // Largest time first; equal times: the later process (higher pid) first.
        EXPECT_TRUE(e.time < previousTime || (e.time == previousTime && e.pid < previousPid)) << e.pid;
        previousTime = e.time;
        previousPid = e.pid;
        shares += e.share;
        entries[e.pid] = e;
    }
    // The idle time counts in the divisor.
    EXPECT_GT(shares, 0.0);
    EXPECT_LT(shares, 1.0);

    ASSERT_TRUE(entries.count(busy.pid()) && entries.count(odd.pid()));
    ZPeerOutput ps = ZRunPeerCommand("ps -ww -eo pid=,nlwp=,user:64=,args=");
    ASSERT_TRUE(ps.ok);
    size_t compared = 0;
    for (const std::string& line : ps.lines()) {
        std::istringstream fields(line);
        int64_t pid = 0, threads = 0;
        std::string user;
        fields >> pid >> threads >> user;
        if (pid != busy.pid() && pid != odd.pid())
            continue;
        std::string args;
        std::getline(fields >> std::ws, args);
        const Entry& e = entries[pid];
        EXPECT_EQ(e.threads, threads) << line;
        EXPECT_EQ(e.user, user) << line;
        EXPECT_EQ(e.cmd, args) << line;
        ++compared;
    }
    EXPECT_EQ(compared, 2u);
    EXPECT_EQ(entries[busy.pid()].threads, 3);

    const std::string peer = folder / "peer.py";
    ASSERT_TRUE(ZWriteFile(peer, kPsutilPeer));
    ZPeerOutput psutil = ZRunPeerCommand("/usr/bin/python3 " + peer + " " + std::to_string(busy.pid()) + " " +
                                         std::to_string(odd.pid()));
    ASSERT_TRUE(psutil.ok) << psutil.text;
    const int64_t tick = TLATaskProcessList::hundredNanoseconds(1, static_cast<uint64_t>(sysconf(_SC_CLK_TCK)));
    for (const std::string& line : psutil.lines()) {
        std::vector<std::string> f;
        std::istringstream split(line);
        for (std::string field; std::getline(split, field, '\t');)
            f.push_back(field);
        ASSERT_EQ(f.size(), 7u) << line;
        const Entry& e = entries[std::stoll(f[0])];
        EXPECT_EQ(e.name, f[1]);
        EXPECT_LE(std::llabs(e.time - std::stoll(f[2]) * tick), tick) << line;
        EXPECT_NEAR(e.start + 978307200.0, std::stod(f[3]), 0.02) << line;
        EXPECT_EQ(e.threads, std::stoll(f[4])) << line;
        EXPECT_EQ(e.user, f[5]) << line;
        EXPECT_EQ(e.cmd, f[6]) << line;
    }
    EXPECT_EQ(entries[odd.pid()].name, "odd) S 1 (x");
    EXPECT_GE(entries[busy.pid()].time, 10 * tick);  // 0.15 s burnt
}

// Lists on a thread that is cancelled before the walk (as the registry
// cancels its threads when the program ends).
class CancelledLister : public ZObject {
public:
    explicit CancelledLister(TLATaskProcessList* task) : m_task(task) {}
    void run() {
        ZThread::currentThread()->cancel();
        ZRef<ZMutableArray> processes;
        code = m_task->listProcesses(processes).code();
    }
    int32_t code = 1;

private:
    ZRef<TLATaskProcessList> m_task;
};

// A cancelled listing answers -3 (and its thread reports nothing); a table
// that cannot be read gives its failure, reported finished.
TEST(TLATaskProcessListTest, CancelledAndFailedListings) {
    ZRef<ZObject> object = TLATaskProcessList::create();
    ZRef<TLATaskProcessList> task(ZConformsTo<TLATaskProcessList>(object));
    ASSERT_TRUE(task);
    ZRef<CancelledLister> lister(new CancelledLister(task.get()));
    ZRef<ZThread> worker;
    ASSERT_TRUE(ZThread::detachNewThread(worker, ZSelector::createWithMethod(lister.get(), &CancelledLister::run),
                                         "cancelled", /*registered=*/false)
                    .ok());
    ASSERT_TRUE(worker->start().ok());
    ASSERT_TRUE(worker->join().ok());
    EXPECT_EQ(lister->code, kZErrCancelled);

    task->setProcRoot("/nonexistent-proc");
    ZRef<TLATaskRecorder> recorder = TLATaskRecorder::create();
    TLATaskReport report = recorder->run(task.get(), nullptr);
    EXPECT_TRUE(report.finished);
    EXPECT_EQ(report.number("status"), kZErrFileNotFound);
    EXPECT_FALSE(report.has("processes"));
}
