#include "Platform/Process/ZUserProcessPosix.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <sstream>
#include <thread>

#include "Platform/Sessions/ZAccessToken.h"
#include "Support/ZForkedChild.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

// Everything written to the pipe until its writers are gone, up to the
// seconds.
std::string readAll(int fd, double seconds = 20.0) {
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char chunk[4096];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n <= 0)
            break;
        text.append(chunk, static_cast<size_t>(n));
    }
    return text;
}

// A process that is gone or a zombie: it runs no more.
bool isDead(pid_t pid) {
    std::string stat = ZReadFile("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty())
        return true;
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

bool waitUntil(const std::function<bool()>& predicate, double seconds = 20.0) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Starts the request with its standard output on a new pipe; answers the
// read end (-1 on failure).
int spawnWithPipe(ZSpawnRequest request, ZRef<ZUserProcessPosix>& process, ZResult* result = nullptr) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    request.standardOutput = ends[1];
    ZResult started = ZUserProcessPosix::spawn(request, process);
    close(ends[1]);
    if (result)
        *result = started;
    if (started.failed()) {
        close(ends[0]);
        return -1;
    }
    return ends[0];
}

TEST(ZUserProcessPosixTest, ArgumentsAndEnvironmentArriveExactlyAsGiven) {
    ZSpawnRequest request;
    request.arguments = {"printf", "%s|", "a b", "$(id)", "'q';echo x", ""};
    request.environment = {"A=1", "B=two words"};
    ZRef<ZUserProcessPosix> process;
    int output = spawnWithPipe(request, process);
    ASSERT_GE(output, 0);
    EXPECT_EQ(readAll(output), "a b|$(id)|'q';echo x||");
    close(output);
    EXPECT_EQ(process->reap(20), ZResult(kZOK));

    request.arguments = {"env"};
    output = spawnWithPipe(request, process);
    ASSERT_GE(output, 0);
    EXPECT_EQ(readAll(output), "A=1\nB=two words\n");
    close(output);
    EXPECT_EQ(process->reap(20), ZResult(kZOK));
}

TEST(ZUserProcessPosixTest, TheProgramInheritsOnlyItsStandardDescriptors) {
    // Descriptors of ours, one of them inheritable on purpose.
    int leaky = open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 0);
    ZSpawnRequest request;
    request.arguments = {"sleep", "30"};
    ZRef<ZUserProcessPosix> process;
    int output = spawnWithPipe(request, process);
    ASSERT_GE(output, 0);
    std::set<std::string> descriptors;
    std::string folder = "/proc/" + std::to_string(process->processID()) + "/fd";
    // While the program starts up it may hold a file of its own open for a
    // moment; an inherited descriptor would stay for good.
    EXPECT_TRUE(waitUntil([&] {
        std::string exe = ZReadFile("/proc/" + std::to_string(process->processID()) + "/cmdline");
        if (exe.rfind("sleep", 0) != 0)
            return false;
        descriptors.clear();
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            descriptors.insert(entry.path().filename().string());
        return descriptors == std::set<std::string>{"0", "1", "2"};
    }));
    EXPECT_EQ(descriptors, (std::set<std::string>{"0", "1", "2"}));
    close(leaky);
    close(output);
    EXPECT_EQ(process->killTree(), ZResult(kZOK));
    EXPECT_EQ(process->reap(20), ZResult(kZOK));
}

TEST(ZUserProcessPosixTest, RunsWithTheTokensIdsInItsOwnSession) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to run as another user";
    ZRef<ZAccessToken> nobody = ZAccessToken::tokenWithIdentity(65534, 65534, {65534}, "nobody");
    ZSpawnRequest request;
    request.arguments = {"/bin/sh", "-c", "id -u; id -g; id -G; pwd; ps -o sid= -p $$; ps -o pgid= -p $$; echo $$"};
    request.environment = {"PATH=/usr/bin:/bin"};
    request.token = nobody.get();
    request.workingDirectory = "/root";  // not enterable for nobody: "/"
    ZRef<ZUserProcessPosix> process;
    int output = spawnWithPipe(request, process);
    ASSERT_GE(output, 0);
    std::istringstream lines(readAll(output));
    close(output);
    std::string uid, gid, groups, cwd, sid, pgid, pid;
    std::getline(lines, uid);
    std::getline(lines, gid);
    std::getline(lines, groups);
    std::getline(lines, cwd);
    lines >> sid >> pgid >> pid;
    EXPECT_EQ(uid, "65534");
    EXPECT_EQ(gid, "65534");
    EXPECT_EQ(groups, "65534");
    EXPECT_EQ(cwd, "/");
    if (!sid.empty()) {  // ps may be missing
        EXPECT_EQ(sid, pid);
        EXPECT_EQ(pgid, pid);
    }
    EXPECT_EQ(pid, std::to_string(process->processID()));
    EXPECT_EQ(process->reap(20), ZResult(kZOK));
}

TEST(ZUserProcessPosixTest, OnlyRootStartsProgramsAsSomebodyElse) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to another user";
    int code = ZRunInChild([] {
        if (!ZDropPrivileges())
            return 10;
        ZRef<ZAccessToken> root = ZAccessToken::tokenWithIdentity(0, 0, {}, "root");
        ZSpawnRequest request;
        request.arguments = {"true"};
        request.token = root.get();
        ZRef<ZUserProcessPosix> process;
        return ZUserProcessPosix::spawn(request, process) == ZResult(kZErrNoPermission) && !process ? 0 : 11;
    });
    EXPECT_EQ(code, 0);
}

TEST(ZUserProcessPosixTest, ExitStatusWhileRunningThenCodeAndSignal) {
    struct Case {
        const char* script;
        int32_t code;
    } cases[] = {{"exit 7", 7}, {"exit 0", 0}, {"kill -TERM $$", 128 + SIGTERM}};
    for (const Case& c : cases) {
        ZSpawnRequest request;
        request.arguments = {"/bin/sh", "-c", std::string("read line; ") + c.script};
        int input[2];
        ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
        request.standardInput = input[0];
        ZRef<ZUserProcessPosix> process;
        ASSERT_EQ(ZUserProcessPosix::spawn(request, process), ZResult(kZOK));
        close(input[0]);
        int32_t code = -5;
        EXPECT_EQ(process->exitStatus(&code), ZResult(kZErrInProgress));
        ASSERT_EQ(write(input[1], "go\n", 3), 3);
        close(input[1]);
        ZResult status = kZErrInProgress;
        ASSERT_TRUE(waitUntil([&] { return (status = process->exitStatus(&code)) != ZResult(kZErrInProgress); }));
        EXPECT_EQ(status, ZResult(kZOK));
        EXPECT_EQ(code, c.code) << c.script;
        // Still ours and unreaped: its id stays reserved until reap.
        EXPECT_TRUE(isDead(process->processID()));
        EXPECT_FALSE(ZReadFile("/proc/" + std::to_string(process->processID()) + "/stat").empty());
        EXPECT_EQ(process->exitStatus(&code), ZResult(kZOK));
        EXPECT_EQ(process->reap(20), ZResult(kZOK));
        EXPECT_EQ(process->exitStatus(&code), ZResult(kZErrFail));
        EXPECT_EQ(process->killTree(), ZResult(kZOK));  // nothing is signalled after reap
    }
}

TEST(ZUserProcessPosixTest, KillTreeEndsTheGroupAndTheProcessesThatLeftIt) {
    ZSpawnRequest request;
    request.arguments = {"/bin/sh", "-c",
                         "sleep 300 & echo $!; setsid sleep 300 & echo $!; "
                         "sh -c 'sleep 300 & echo $!; wait' & echo $!; sleep 300"};
    request.environment = {"PATH=/usr/bin:/bin"};
    ZRef<ZUserProcessPosix> process;
    int output = spawnWithPipe(request, process);
    ASSERT_GE(output, 0);
    std::vector<pid_t> pids;
    std::string text;
    ASSERT_TRUE(waitUntil([&] {
        pollfd p{output, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            char chunk[256];
            ssize_t n = read(output, chunk, sizeof chunk);
            if (n > 0)
                text.append(chunk, static_cast<size_t>(n));
        }
        return std::count(text.begin(), text.end(), '\n') >= 4;
    }));
    std::istringstream lines(text);
    for (pid_t pid; lines >> pid;)
        pids.push_back(pid);
    ASSERT_EQ(pids.size(), 4u);
    std::vector<pid_t> tree = ZUserProcessPosix::descendantsOf("/proc", process->processID());
    for (pid_t pid : pids)
        EXPECT_NE(std::find(tree.begin(), tree.end(), pid), tree.end()) << pid;

    EXPECT_EQ(process->killTree(), ZResult(kZOK));
    for (pid_t pid : pids)
        EXPECT_TRUE(waitUntil([&] { return isDead(pid); })) << pid;
    EXPECT_EQ(readAll(output), "");  // every writer is gone
    close(output);
    int32_t code = 0;
    EXPECT_EQ(process->exitStatus(&code), ZResult(kZOK));
    EXPECT_EQ(code, 128 + SIGKILL);
    EXPECT_EQ(process->reap(20), ZResult(kZOK));
}

TEST(ZUserProcessPosixTest, DescendantsSpareProcessesOlderThanTheirParent) {
    ZTemporaryDirectory proc;
    ASSERT_TRUE(proc.isValid());
    // pid (name) state ppid pgrp session tty tpgid flags minflt cminflt majflt
    // cmajflt utime stime cutime cstime priority nice threads itreal starttime
    auto add = [&](int pid, const std::string& name, int ppid, int start) {
        std::filesystem::create_directory(proc / std::to_string(pid));
        ZWriteFile(proc / (std::to_string(pid) + "/stat"),
                   std::to_string(pid) + " (" + name + ") S " + std::to_string(ppid) +
                       " 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " + std::to_string(start) + " 0 0\n");
    };
    add(10, "root", 1, 100);
    add(11, "child) S 1 (x", 10, 150);  // a name that looks like fields
    add(12, "grandchild", 11, 160);
    add(13, "reused id", 10, 50);       // started before 10: not its child
    add(14, "under reused", 13, 60);
    add(15, "unrelated", 1, 10);
    add(16, "loop a", 17, 10);
    add(17, "loop b", 16, 10);
    std::filesystem::create_directory(proc / "18");
    ZWriteFile(proc / "18/stat", "18 (broken");
    ZWriteFile(proc / "self", "");
    std::vector<pid_t> found = ZUserProcessPosix::descendantsOf(proc.path().c_str(), 10);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<pid_t>{11, 12}));
    EXPECT_TRUE(ZUserProcessPosix::descendantsOf(proc.path().c_str(), 16).size() <= 1);
    EXPECT_TRUE(ZUserProcessPosix::descendantsOf("/no/such/folder", 10).empty());
    EXPECT_TRUE(ZUserProcessPosix::descendantsOf(nullptr, 10).empty());
}

TEST(ZUserProcessPosixTest, FailuresToStartLeaveNothingBehind) {
    int status = 0;
    while (waitpid(-1, &status, WNOHANG) > 0) {
    }
    ZSpawnRequest request;
    ZRef<ZUserProcessPosix> process;
    EXPECT_EQ(ZUserProcessPosix::spawn(request, process), ZResult(kZErrInvalidArguments));
    request.arguments = {"no-such-program-anywhere"};
    EXPECT_TRUE(ZUserProcessPosix::spawn(request, process).failed());
    request.arguments = {"/no/such/program"};
    EXPECT_TRUE(ZUserProcessPosix::spawn(request, process).failed());
    request.arguments = {"/etc/hostname"};  // not executable
    EXPECT_TRUE(ZUserProcessPosix::spawn(request, process).failed());
    EXPECT_TRUE(ZUserProcessPosix::spawnDetached(request).failed());
    EXPECT_FALSE(process);
    EXPECT_LE(waitpid(-1, &status, WNOHANG), 0);  // no ended child left over
}

TEST(ZUserProcessPosixTest, DetachedProgramsAreNotOurChildren) {
    ZTemporaryDirectory folder;
    ZSpawnRequest request;
    request.arguments = {"/bin/sh", "-c", "echo $$ > \"$1\"", "sh", folder / "pid"};
    ASSERT_EQ(ZUserProcessPosix::spawnDetached(request), ZResult(kZOK));
    ASSERT_TRUE(waitUntil([&] { return ZReadFile(folder / "pid").find('\n') != std::string::npos; }));
    pid_t pid = std::stoi(ZReadFile(folder / "pid"));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST(ZUserProcessPosixTest, ProgramsAndEnvironments) {
    std::string path;
    ASSERT_TRUE(ZUserProcessPosix::resolveProgram("sh", &path));
    EXPECT_EQ(path.front(), '/');
    EXPECT_FALSE(ZUserProcessPosix::resolveProgram("no-such-program-anywhere", &path));
    EXPECT_FALSE(ZUserProcessPosix::resolveProgram("", &path));
    ASSERT_TRUE(ZUserProcessPosix::resolveProgram("./relative", &path));
    EXPECT_EQ(path, "./relative");

    ZRef<ZAccessToken> daemon = ZAccessToken::tokenForUID(1);
    ASSERT_TRUE(daemon);
    std::vector<std::string> environment;
    ASSERT_EQ(ZUserProcessPosix::userEnvironment(*daemon, ":3", environment), ZResult(kZOK));
    std::set<std::string> entries(environment.begin(), environment.end());
    EXPECT_TRUE(entries.count("USER=daemon"));
    EXPECT_TRUE(entries.count("LOGNAME=daemon"));
    EXPECT_TRUE(entries.count("DISPLAY=:3"));
    EXPECT_TRUE(entries.count("PATH=/usr/local/bin:/usr/bin:/bin"));
    for (const std::string& entry : environment)
        EXPECT_NE(entry.rfind("TELVANE_", 0), 0u) << "nothing of ours: " << entry;
    ZRef<ZAccessToken> ghost = ZAccessToken::tokenWithIdentity(4242424, 4242424, {}, "ghost");
    EXPECT_EQ(ZUserProcessPosix::userEnvironment(*ghost, "", environment), ZResult(kZErrNotFound));
    std::vector<std::string> minimal = ZUserProcessPosix::minimalEnvironment("");
    EXPECT_EQ(std::count_if(minimal.begin(), minimal.end(), [](const std::string& e) { return e.rfind("DISPLAY=", 0) == 0; }),
              0);
}

}  // namespace
