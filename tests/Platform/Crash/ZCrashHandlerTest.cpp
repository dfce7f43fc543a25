#include "Platform/Crash/ZCrashHandler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Crash/ZCrashReportFile.h"
#include "ArborFoundation/Crash/ZCrashText.h"
#include "Support/ZSelfExec.h"
#include "Support/ZTemporaryDirectory.h"

namespace {

constexpr const char kFolderVariable[] = "TELVANE_CRASH_FOLDER";
constexpr const char kChildTest[] = "ZCrashHandlerTest.CrashingChildLeavesOneReport";

// The crashes, each in a function of its own so that its frame is named.
// They are written in assembly so that the sanitizers cannot step in first.
[[gnu::noinline]] void crashByNullRead() {
    asm volatile("xor %%eax, %%eax\n\tmovl (%%rax), %%eax" ::: "rax", "memory");
}
[[gnu::noinline]] void crashByDivisionByZero() {
    asm volatile("xor %%edx, %%edx\n\tmov $1, %%eax\n\txor %%ecx, %%ecx\n\tidiv %%ecx" ::: "rax", "rcx", "rdx");
}
[[gnu::noinline]] void crashByIllegalInstruction() { asm volatile("ud2"); }
// Both stack registers point at nothing: the handler runs on its own stack.
[[gnu::noinline]] void crashWithSmashedStack() {
    asm volatile("xor %%eax, %%eax\n\tmov %%rax, %%rsp\n\tmov %%rax, %%rbp\n\tmovl (%%rax), %%eax" ::: "rax",
                 "memory");
}

bool s_callbackCrashes = false;

void appendLog(ZCrashText& report) {
    if (s_callbackCrashes)
        crashByNullRead();
    report.append("\nLog:\n");
    report.append("first log line\n");
    report.append("second log line\n");
}

// A thread that waits in the kernel until the process ends.
struct WaitingThread {
    std::mutex lock;
    std::condition_variable changed;
    bool isRunning = false;
    std::thread thread;
    int pipeFds[2] = {-1, -1};

    void start() {
        if (pipe(pipeFds) != 0)
            _exit(4);
        thread = std::thread([this] {
            {
                std::lock_guard<std::mutex> guard(lock);
                isRunning = true;
            }
            changed.notify_all();
            char byte;
            while (read(pipeFds[0], &byte, 1) > 0) {
            }
        });
        std::unique_lock<std::mutex> guard(lock);
        if (!changed.wait_for(guard, std::chrono::seconds(20), [this] { return isRunning; }))
            _exit(5);
    }
};

[[noreturn]] void actAsCrashingChild(const std::string& role) {
    ZCrashHandler::setProductInfo(ZString::stringWithUTF8String("Telvane").get(),
                                  ZString::stringWithUTF8String("com.telvane.test").get(), 42,
                                  ZString::stringWithUTF8String("1.2.3").get());
    ZCrashHandler::setEmail(ZString::stringWithUTF8String("device-uid-1").get());
    ZCrashHandler::setHardwareInfo(ZString::stringWithUTF8String("Test machine, 2 cores").get());
    ZCrashHandler::setReportCallback(&appendLog);
    s_callbackCrashes = role == "in-handler";
    const char* folder = std::getenv(kFolderVariable);
    if (!folder || ZCrashHandler::install(folder).failed())
        _exit(3);
    static WaitingThread waiting;
    waiting.start();

    if (role == "null" || role == "in-handler") {
        crashByNullRead();
    } else if (role == "divide") {
        crashByDivisionByZero();
    } else if (role == "illegal") {
        crashByIllegalInstruction();
    } else if (role == "abort") {
        abort();
    } else if (role == "smashed") {
        crashWithSmashedStack();
    } else if (role == "two-threads") {
        static std::atomic<bool> go{false};
        std::thread first([] {
            while (!go.load()) {
            }
            crashByNullRead();
        });
        std::thread second([] {
            while (!go.load()) {
            }
            crashByNullRead();
        });
        go.store(true);
        first.join();
        second.join();
    }
    _exit(6);
}

struct CrashOutcome {
    int exitCode = 0;
    std::vector<std::string> files;
    ZCrashReportFields fields;
    ZResult readResult = kZErrFail;
    mode_t fileMode = 0;
    mode_t folderMode = 0;
};

CrashOutcome runCrashingChild(const std::string& role) {
    CrashOutcome outcome;
    ZTemporaryDirectory base;
    const std::string folder = base / "reports";
    ZSelfChild child;
    if (!ZStartSelf(kChildTest, role,
                    {{kFolderVariable, folder},
                     {"ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
                                      "handle_abort=0:detect_leaks=0"}},
                    /*pipes=*/false, child))
        return outcome;
    outcome.exitCode = ZWaitForChild(child.pid, 120);
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        outcome.files.push_back(entry.path().string());
    struct stat info {};
    if (stat(folder.c_str(), &info) == 0)
        outcome.folderMode = info.st_mode & 07777;
    if (outcome.files.size() == 1) {
        if (stat(outcome.files[0].c_str(), &info) == 0)
            outcome.fileMode = info.st_mode & 07777;
        outcome.readResult = ZCrashReportFile::read(outcome.files[0], outcome.fields);
    }
    return outcome;
}

size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST(ZCrashHandlerTest, CrashingChildLeavesOneReport) {
    if (!ZTestRole().empty())
        actAsCrashingChild(ZTestRole());

    struct Case {
        const char* role;
        const char* exceptionLine;
        const char* crashingFunction;  // "" when the walk cannot name it
        bool hasLog;
        const char* extra;
    };
    const Case cases[] = {
        {"null", "Exception type: C0000005 (EXCEPTION_ACCESS_VIOLATION)\n", "crashByNullRead", true, ""},
        {"divide", "Exception type: C0000094 (EXCEPTION_INT_DIVIDE_BY_ZERO)\n", "crashByDivisionByZero", true, ""},
        {"illegal", "Exception type: C000001D (EXCEPTION_ILLEGAL_INSTRUCTION)\n", "crashByIllegalInstruction", true,
         ""},
        {"abort", "Exception type: 40000015 (N/A)\n", "abort", true, ""},
        {"two-threads", "Exception type: C0000005 (EXCEPTION_ACCESS_VIOLATION)\n", "crashByNullRead", true, ""},
        {"in-handler", "Exception type: C0000005 (EXCEPTION_ACCESS_VIOLATION)\n", "crashByNullRead", false,
         "The crash handler stopped at a fault of its own.\n"},
        {"smashed", "Exception type: C0000005 (EXCEPTION_ACCESS_VIOLATION)\n", "", true,
         "RSP                0\nRBP                0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        CrashOutcome outcome = runCrashingChild(c.role);
        EXPECT_EQ(-1, outcome.exitCode);  // ended by its signal, within the bound
        ASSERT_EQ(1u, outcome.files.size());
        EXPECT_EQ(0700u, outcome.folderMode);
        EXPECT_EQ(0600u, outcome.fileMode);
        ASSERT_TRUE(outcome.readResult.ok());
        EXPECT_EQ("Telvane", outcome.fields.product);
        EXPECT_EQ("device-uid-1", outcome.fields.email);
        EXPECT_EQ("Test machine, 2 cores", outcome.fields.hardware);
        const std::string& report = outcome.fields.report;
        EXPECT_EQ(0u, report.find("Process:         /")) << report;
        EXPECT_NE(std::string::npos, report.find("\nIdentifier:      com.telvane.test\n"
                                                 "Version:         1.2.3 (42)\n"
                                                 "Code Type:       X86-64 (Native)\n"
                                                 "Parent process:  N/A[-1]\n\nDate/Time: "));
        EXPECT_NE(std::string::npos, report.find(c.exceptionLine)) << report;
        EXPECT_NE(std::string::npos, report.find("Exception codes: 0\n\nCrashed thread registers:\nRAX "));
        EXPECT_NE(std::string::npos, report.find("\nR8  ")) << report;
        EXPECT_NE(std::string::npos, report.find("\nRIP ")) << report;
        EXPECT_NE(std::string::npos, report.find(c.extra)) << report;
        if (c.crashingFunction[0]) {
            EXPECT_NE(std::string::npos, report.find(c.crashingFunction)) << report;
        }
        if (c.hasLog) {
            // The crashing thread, the waiting one (and more for two threads).
            EXPECT_GE(countOf(report, "\nThread "), 2u) << report;
            EXPECT_NE(std::string::npos, report.find("\nBinary Images:\n0x")) << report;
            const std::string log = "\nLog:\nfirst log line\nsecond log line\n";
            ASSERT_GE(report.size(), log.size());
            EXPECT_EQ(log, report.substr(report.size() - log.size()));
        }
    }
}

TEST(ZCrashHandlerTest, SignalsMapOntoExceptionCodes) {
    struct Case {
        int signal;
        int code;
        uint32_t exception;
        const char* name;
    };
    const Case cases[] = {
        {SIGSEGV, SEGV_MAPERR, 0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},
        {SIGBUS, BUS_ADRERR, 0xC0000005, "EXCEPTION_ACCESS_VIOLATION"},
        {SIGILL, ILL_ILLOPN, 0xC000001D, "EXCEPTION_ILLEGAL_INSTRUCTION"},
        {SIGFPE, FPE_INTDIV, 0xC0000094, "EXCEPTION_INT_DIVIDE_BY_ZERO"},
        {SIGFPE, FPE_INTOVF, 0xC0000095, "N/A"},
        {SIGFPE, FPE_FLTDIV, 0xC0000090, "N/A"},
        {SIGABRT, SI_TKILL, 0x40000015, "N/A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        EXPECT_EQ(c.exception, ZCrashHandler::exceptionCode(c.signal, c.code));
        EXPECT_STREQ(c.name, ZCrashHandler::exceptionName(c.exception));
    }
}

TEST(ZCrashHandlerTest, InstallRefusesFoldersOthersCanReach) {
    ZTemporaryDirectory base;
    const std::string open = base / "open";
    ASSERT_EQ(0, mkdir(open.c_str(), 0755));
    EXPECT_EQ(kZErrNoPermission, ZCrashHandler::install(open.c_str()).code());
    EXPECT_EQ(kZErrInvalidArguments, ZCrashHandler::install("relative/folder").code());
    const std::string file = base / "file";
    ASSERT_EQ(0, close(creat(file.c_str(), 0600)));
    EXPECT_EQ(kZErrFileIO, ZCrashHandler::install(file.c_str()).code());
}

}  // namespace
