#include "Platform/Process/ZInstanceCheckerLinux.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "Support/ZDebugCapture.h"
#include "Support/ZForkedChild.h"
#include "Support/ZSelfExec.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

std::vector<int64_t> ids(ZArray* array) {
    std::vector<int64_t> result;
    for (uint64_t i = 0; array && i < array->count(); ++i) {
        ZNumber* number = ZConformsTo<ZNumber>(array->objectAtIndexUnretained(i));
        result.push_back(number ? number->longLongValue() : -1);
    }
    return result;
}

bool contains(ZArray* array, int64_t pid) {
    for (int64_t id : ids(array)) {
        if (id == pid)
            return true;
    }
    return false;
}

// One process directory of a made-up /proc.
struct FakeProcess {
    std::string pid;
    const char* status;       // null: no status file
    const char* executable;   // null: no exe link
    std::string environment;  // NUL-separated; "missing": no environ file
};

void layOut(const ZTemporaryDirectory& root, const std::vector<FakeProcess>& processes) {
    for (const FakeProcess& process : processes) {
        std::string directory = root / process.pid;
        ASSERT_EQ(mkdir(directory.c_str(), 0755), 0) << directory;
        if (process.status) {
            ASSERT_TRUE(ZWriteFile(directory + "/status", process.status));
        }
        if (process.executable) {
            ASSERT_EQ(symlink(process.executable, (directory + "/exe").c_str()), 0);
        }
        if (process.environment != "missing") {
            ASSERT_TRUE(ZWriteFile(directory + "/environ", process.environment));
        }
    }
}

const char kUser[] = "Name:\tAgent\nUid:\t1000\t1000\t1000\t1000\nGid:\t1000\t1000\t1000\t1000\n";
const char kOtherUser[] = "Name:\tAgent\nUid:\t1000\t1001\t1001\t1001\n";
const char kAgent[] = "/opt/telvane/TelvaneAgent";
const std::string kSession3("HOME=/home/u\0XDG_SESSION_ID=3\0LANG=C\0", 37);

TEST(ZInstanceCheckerLinuxTest, OtherInstancesShareUserExecutableAndSession) {
    ZTemporaryDirectory root;
    ASSERT_TRUE(root.isValid());
    layOut(root, {
                     {"100", kUser, kAgent, kSession3},                                     // this process
                     {"1000", kUser, kAgent, kSession3},                                    // another instance
                     {"101", kUser, kAgent, kSession3},                                     // another instance
                     {"102", kOtherUser, kAgent, kSession3},                                // effective uid differs
                     {"103", kUser, "/opt/telvane/Warden", kSession3},                      // other program
                     {"104", kUser, kAgent, std::string("XDG_SESSION_ID=4\0", 17)},         // other session
                     {"105", kUser, kAgent, std::string("HOME=/\0", 7)},                    // no session
                     {"106", kUser, "/opt/telvane/TelvaneAgent (deleted)", kSession3},      // replaced file
                     {"107", kUser, nullptr, kSession3},                                    // exe unreadable
                     {"108", nullptr, kAgent, kSession3},                                   // no status
                     {"109", kUser, kAgent, "missing"},                                     // no environment
                     {"110", kUser, kAgent, std::string("MY_XDG_SESSION_ID=3\0", 20)},      // not the variable
                     {"111", kUser, kAgent, std::string("XDG_SESSION_ID=33\0", 18)},        // longer id
                     {"abc", kUser, kAgent, kSession3},                                     // not a process
                 });
    ZRef<ZMutableArray> others = ZMutableArray::array();
    ZDebugCapture quiet;
    EXPECT_FALSE(ZInstanceCheckerLinux::isOnlyInstanceIn(root.path().c_str(), 100, others.get()));
    // Ascending ids, numerically.
    EXPECT_EQ(ids(others.get()), (std::vector<int64_t>{101, 106, 1000}));
    // Without a list the answer is the same.
    EXPECT_FALSE(ZInstanceCheckerLinux::isOnlyInstanceIn(root.path().c_str(), 100, nullptr));

    // Seen from process 104, alone in its session.
    ZRef<ZMutableArray> none = ZMutableArray::array();
    EXPECT_TRUE(ZInstanceCheckerLinux::isOnlyInstanceIn(root.path().c_str(), 104, none.get()));
    EXPECT_EQ(none->count(), 0u);
    // Processes without a session see each other: 105 and 110.
    ZRef<ZMutableArray> sessionless = ZMutableArray::array();
    EXPECT_FALSE(ZInstanceCheckerLinux::isOnlyInstanceIn(root.path().c_str(), 105, sessionless.get()));
    EXPECT_EQ(ids(sessionless.get()), (std::vector<int64_t>{110}));
}

// When its own facts or the process list cannot be read, the check answers
// that this is the only instance.
TEST(ZInstanceCheckerLinuxTest, UnreadableFactsAnswerOnlyInstance) {
    ZTemporaryDirectory root;
    ASSERT_TRUE(root.isValid());
    layOut(root, {
                     {"200", kUser, kAgent, kSession3},
                     {"201", nullptr, kAgent, kSession3},
                     {"202", kUser, nullptr, kSession3},
                     {"203", kUser, kAgent, "missing"},
                 });
    struct Case {
        const char* what;
        std::string procRoot;
        int32_t self;
        const char* logged;
    };
    for (const Case& c : {Case{"no such process", root.path(), 999, "failed to get current process handle"},
                          Case{"no status", root.path(), 201, "failed to get token user sid"},
                          Case{"no executable", root.path(), 202, ""},
                          Case{"no environment", root.path(), 203, "failed to get token session id"},
                          Case{"no process list", root / "missing", 200, ""}}) {
        SCOPED_TRACE(c.what);
        ZDebugCapture capture;
        ZRef<ZMutableArray> others = ZMutableArray::array();
        EXPECT_TRUE(ZInstanceCheckerLinux::isOnlyInstanceIn(c.procRoot.c_str(), c.self, others.get()));
        EXPECT_EQ(others->count(), 0u);
        if (*c.logged) {
            EXPECT_NE(capture.text().find(c.logged), std::string::npos) << capture.text();
        }
    }
    EXPECT_TRUE(ZInstanceCheckerLinux::isOnlyInstanceIn(nullptr, 1, nullptr));
}

TEST(ZInstanceCheckerLinuxTest, StatusAndEnvironmentParsing) {
    uint32_t uid = 7;
    EXPECT_TRUE(ZInstanceCheckerLinux::effectiveUidFromStatus("Name:\tx\nUid:\t5\t6\t7\t8\n", &uid));
    EXPECT_EQ(uid, 6u);
    for (const char* bad : {"", "Name:\tx\n", "Uid:\t5\n", "Uid:\tx\ty\n", "Uid:\t1\t99999999999\n"}) {
        SCOPED_TRACE(bad);
        uid = 7;
        EXPECT_FALSE(ZInstanceCheckerLinux::effectiveUidFromStatus(bad, &uid));
        EXPECT_EQ(uid, 7u);
    }
    std::string session = "unchanged";
    EXPECT_TRUE(ZInstanceCheckerLinux::sessionIdFromEnvironment(std::string("A=1\0XDG_SESSION_ID=c2\0", 22), &session));
    EXPECT_EQ(session, "c2");
    EXPECT_TRUE(ZInstanceCheckerLinux::sessionIdFromEnvironment("XDG_SESSION_ID=", &session));
    EXPECT_EQ(session, "");
    EXPECT_FALSE(ZInstanceCheckerLinux::sessionIdFromEnvironment(std::string("XDG_SESSION_ID\0", 15), nullptr));
    EXPECT_FALSE(ZInstanceCheckerLinux::sessionIdFromEnvironment("", nullptr));
}

TEST(ZInstanceCheckerLinuxTest, RegisteredAsTheInstanceChecker) {
    EXPECT_EQ(ZClassFactory::shared()->implementationCount(true, ZInstanceChecker::kClassName), 1);
    ZRef<ZInstanceChecker> checker = ZInstanceChecker::instanceChecker();
    ASSERT_TRUE(checker);
    EXPECT_NE(ZConformsTo<ZInstanceCheckerLinux>(checker.get()), nullptr);
    ZRef<ZString> name = ZInstanceCheckerLinux::moduleBaseName(static_cast<int32_t>(getpid()));
    ASSERT_TRUE(name);
    EXPECT_STREQ(name->UTF8String(), "PlatformTests");
    ZRef<ZString> user = ZInstanceCheckerLinux::userName(0);
    ASSERT_TRUE(user);
    EXPECT_STREQ(user->UTF8String(), "root");
    ZDebugCapture quiet;
    EXPECT_FALSE(ZInstanceCheckerLinux::userName(4000000000u));
}

// A second copy of this very program, started through exec, waits until its
// standard input closes.
TEST(ZInstanceCheckerLinuxTest, SeesOtherRunningCopiesOfThisProgram) {
    if (ZTestRole() == "instance-helper") {
        ssize_t written = write(STDOUT_FILENO, "ready\n", 6);
        char byte;
        while (read(STDIN_FILENO, &byte, 1) > 0) {
        }
        _exit(written == 6 ? 0 : 1);
    }
    // The helper's standard output also carries the test framework's own
    // header lines, so read until the "ready" line itself has arrived.
    auto waitReady = [](int descriptor) {
        std::string seen;
        char text[256];
        while (seen.find("ready\n") == std::string::npos) {
            ssize_t n = read(descriptor, text, sizeof text);
            if (n <= 0)
                return false;
            seen.append(text, static_cast<size_t>(n));
        }
        return true;
    };
    const char* ownSession = std::getenv("XDG_SESSION_ID");
    std::string otherSession = std::string(ownSession ? ownSession : "") + "telvane-other";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> variables;
        bool isInstance;
    };
    for (const Case& c : {Case{"same session", {}, true},
                          Case{"another session", {{"XDG_SESSION_ID", otherSession}}, false}}) {
        SCOPED_TRACE(c.what);
        ZSelfChild child;
        ASSERT_TRUE(ZStartSelf("ZInstanceCheckerLinuxTest.SeesOtherRunningCopiesOfThisProgram", "instance-helper",
                               c.variables, /*pipes=*/true, child));
        ASSERT_TRUE(waitReady(child.output));
        ZRef<ZInstanceChecker> checker = ZInstanceChecker::instanceChecker();
        ZRef<ZMutableArray> others = ZMutableArray::array();
        bool isOnly = checker->isOnlyInstance(others.get());
        EXPECT_EQ(contains(others.get(), child.pid), c.isInstance);
        if (c.isInstance) {
            EXPECT_FALSE(isOnly);
        }
        ZClosePipes(child);
        EXPECT_EQ(ZWaitForChild(child.pid, 60), 0);
    }
}

// Processes that are not this program for this user do not count: another
// executable, and (when the tests run as root) this program under another
// user.
TEST(ZInstanceCheckerLinuxTest, IgnoresOtherProgramsAndOtherUsers) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::vector<pid_t> children;
    pid_t sleeper = fork();
    ASSERT_GE(sleeper, 0);
    if (sleeper == 0) {
        execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
        _exit(127);
    }
    children.push_back(sleeper);
    pid_t otherUser = -1;
    if (geteuid() == 0) {
        otherUser = fork();
        ASSERT_GE(otherUser, 0);
        if (otherUser == 0) {
            close(ready[0]);
            bool dropped = ZDropPrivileges();
            ssize_t written = write(ready[1], dropped ? "y" : "n", 1);
            (void)written;
            pause();
            _exit(0);
        }
        children.push_back(otherUser);
        char answer = 0;
        ASSERT_EQ(read(ready[0], &answer, 1), 1);
        EXPECT_EQ(answer, 'y');
    }
    // The sleeper has run exec once its executable is no longer ours.
    ZRef<ZString> ownName = ZInstanceCheckerLinux::moduleBaseName(static_cast<int32_t>(getpid()));
    for (int i = 0; i < 2000; ++i) {
        ZRef<ZString> name = ZInstanceCheckerLinux::moduleBaseName(sleeper);
        if (name && !name->isEqual(ownName.get()))
            break;
        usleep(5000);
    }
    ZRef<ZMutableArray> others = ZMutableArray::array();
    ZInstanceChecker::instanceChecker()->isOnlyInstance(others.get());
    EXPECT_FALSE(contains(others.get(), sleeper));
    if (otherUser > 0) {
        EXPECT_FALSE(contains(others.get(), otherUser));
    }
    for (pid_t child : children) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    close(ready[0]);
    close(ready[1]);
}

}  // namespace
