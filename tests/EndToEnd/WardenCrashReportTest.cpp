// Crash reports of both programs, started as scripts/run starts them (Warden
// in a console, a tray agent of the session): each gets SIGSEGV while it
// runs, writes its report to standard error and to a private file, and once
// started again posts that file as a form to the collection server the
// environment names (a local stand-in, tests/EndToEnd/e2e_crash_collector.py).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "EndToEnd/WardenWithTrayAgentTest.h"

using namespace warden_e2e;

namespace {

// Under AddressSanitizer the programs leave the fatal signals to their own
// handler.
constexpr char kSanitizerSignals[] = "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0";

// One environment variable set for the programs the test starts, and put
// back afterwards.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = std::make_unique<std::string>(old);
        setenv(name, value.c_str(), 1);
    }
    ~ScopedVariable() {
        if (m_old)
            setenv(m_name, m_old->c_str(), 1);
        else
            unsetenv(m_name);
    }

private:
    const char* m_name;
    std::unique_ptr<std::string> m_old;
};

// The value of the part in the collector's lines of one form, "?" when
// it is missing.
std::string partOf(const std::string& form, const std::string& name) {
    const std::string start = "\npart " + name + "|text/plain|";
    const size_t at = form.find(start);
    if (at == std::string::npos)
        return "?";
    const size_t from = at + start.size();
    return form.substr(from, form.find('\n', from) - from);
}

class WardenCrashReportTest : public WardenWithTrayAgentTest {
protected:
    void SetUp() override {
        m_collector = std::make_unique<Process>(
            std::vector<std::string>{"/usr/bin/python3", sourceDir() + "/tests/EndToEnd/e2e_crash_collector.py"});
        ASSERT_TRUE(m_collector->waitFor("\n", kStartSeconds)) << m_collector->output();
        const int port = warden_test::numberAfter(m_collector->output(), "listening ");
        ASSERT_GT(port, 0) << m_collector->output();
        m_reportAddress = "http://127.0.0.1:" + std::to_string(port) + "/epic-fail";
        m_address = std::make_unique<ScopedVariable>("TELVANE_CRASH_REPORT_URL", m_reportAddress);
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        m_sanitizer = std::make_unique<ScopedVariable>(
            "ASAN_OPTIONS", std::string(sanitizer && *sanitizer ? sanitizer + std::string(":") : "") + kSanitizerSignals);
        WardenWithTrayAgentTest::SetUp();
    }

    void TearDown() override {
        WardenWithTrayAgentTest::TearDown();
        m_sanitizer.reset();
        m_address.reset();
    }

    // Crashes the program with SIGSEGV and checks what it wrote: its output
    // and the report file crash-PID-TIME.report below the folder, 0600 in a 0700
    // folder. Answers what went wrong, "" when all did.
    std::string crash(Process& program, const std::string& folder) {
        const pid_t pid = program.pid();
        program.signal(SIGSEGV);
        if (program.waitForExit(kStartSeconds) != -1)
            return "not ended by its signal: " + program.output();
        for (const char* text : {"CRASH HANDLER EXC FILTER", "Exception type: C0000005 (EXCEPTION_ACCESS_VIOLATION)",
                                 "Crashed thread registers:\nRAX ", "\nBinary Images:\n0x", "\nLog:\n"}) {
            if (!program.saw(text))
                return std::string("no \"") + text + "\" in the output: " + program.output();
        }
        std::vector<std::string> files;
        filesBelow(folder, files);
        const std::string name = "/CrashReports/crash-" + std::to_string(pid) + "-";
        for (const std::string& file : files) {
            if (file.find(name) == std::string::npos || file.substr(file.size() - 7) != ".report")
                continue;
            struct stat info {};
            struct stat parent {};
            if (stat(file.c_str(), &info) != 0 || stat(file.substr(0, file.rfind('/')).c_str(), &parent) != 0)
                return "no report " + file;
            if ((info.st_mode & 07777) != 0600 || (parent.st_mode & 07777) != 0700)
                return "report or folder open to others: " + file;
            if (!program.saw("CrashStackWalker: crash report saved to " + file + "\n"))
                return "the file is not named in the output: " + program.output();
            return "";
        }
        return "no report" + name + " below " + folder;
    }

    // The collector's lines of its form number n once it has them, "" when
    // it does not within the time; the programs' output is read meanwhile.
    std::string form(int n) {
        const std::string end = "form end " + std::to_string(n) + "\n";
        if (!m_collector->waitFor(end, kStartSeconds, talkers()))
            return "";
        const std::string& text = m_collector->output();
        const size_t stop = text.find(end);
        const size_t start = text.rfind("form /", stop);
        return text.substr(start, stop - start);
    }

    std::unique_ptr<Process> m_collector;
    std::string m_reportAddress;
    std::unique_ptr<ScopedVariable> m_address;
    std::unique_ptr<ScopedVariable> m_sanitizer;
};

TEST_F(WardenCrashReportTest, EachProgramLeavesAReportThatReachesTheCollectorOnItsNextStart) {
    // The tray agent: its reports are the user's.
    ASSERT_EQ(crash(*m_tray, m_folder / "config"), "");
    m_tray = startTray();
    const std::string agentForm = form(1);
    ASSERT_NE(agentForm, "") << m_collector->output() << m_tray->output();
    EXPECT_EQ(agentForm.substr(0, 16), "form /epic-fail\n");
    EXPECT_EQ(partOf(agentForm, "comment"), "immediate reporter");
    EXPECT_EQ(partOf(agentForm, "product"), "Telvane Agent Win");
    const std::string device = partOf(agentForm, "email");
    EXPECT_NE(device, "N/A");
    EXPECT_NE(device, "?");
    EXPECT_NE(partOf(agentForm, "hardware-info"), "N/A");
    const std::string agentReport = partOf(agentForm, "report");
    EXPECT_EQ(agentReport.find("Process:         /"), 0u) << agentReport;
    for (const char* text : {"\\nIdentifier:      com.quorvel.telvane.agent\\nVersion:         1.5.2 (12569)\\n",
                             "\\nThread ", "\\nBinary Images:\\n0x", "AGENT GUI STARTING 1.5.2 (12569)"})
        EXPECT_NE(agentReport.find(text), std::string::npos) << text << "\n" << agentReport;
    EXPECT_NE(agentForm.find("\npart comment|"), std::string::npos);
    EXPECT_LT(agentForm.find("\npart comment|"), agentForm.find("\npart product|"));
    EXPECT_LT(agentForm.find("\npart product|"), agentForm.find("\npart email|"));
    EXPECT_LT(agentForm.find("\npart email|"), agentForm.find("\npart hardware-info|"));
    EXPECT_LT(agentForm.find("\npart hardware-info|"), agentForm.find("\npart report|"));

    // Warden: its reports lie in the log folder beside it.
    ASSERT_EQ(crash(*m_warden, m_folder / "Logs"), "");
    m_warden = std::make_unique<Process>(m_folder, std::vector<std::string>{},
                                         std::vector<std::pair<std::string, std::string>>{
                                             {"HOME", m_folder.path()}, {"DISPLAY", m_xvfb.name()}});
    const std::string wardenForm = form(2);
    ASSERT_NE(wardenForm, "") << m_collector->output() << m_warden->output();
    EXPECT_EQ(wardenForm.substr(0, 16), "form /epic-fail\n");
    EXPECT_EQ(partOf(wardenForm, "comment"), "immediate reporter");
    EXPECT_EQ(partOf(wardenForm, "product"), "Telvane Agent Service Win");
    // The same machine: the same device, once the application had started.
    EXPECT_EQ(partOf(wardenForm, "email"), device);
    EXPECT_EQ(partOf(wardenForm, "hardware-info"), partOf(agentForm, "hardware-info"));
    const std::string wardenReport = partOf(wardenForm, "report");
    for (const char* text : {"\\nIdentifier:      com.quorvel.telvaneagentwin\\nVersion:         1.5.2/D (12569)\\n",
                             "\\nThread ", "\\nBinary Images:\\n0x", "daemon 1.5.2 (12569) starting as console"})
        EXPECT_NE(wardenReport.find(text), std::string::npos) << text << "\n" << wardenReport;
    // Sent reports are gone; the log says what was sent.
    EXPECT_TRUE(m_warden->waitFor("crash reports sent to " + m_reportAddress + ": 1", kStartSeconds, talkers()))
        << m_warden->output();
    std::vector<std::string> left;
    filesBelow(m_folder / "Logs/CrashReports", left);
    EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
