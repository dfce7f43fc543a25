// Runs a piece of a GUI test in a forked child with the toolkit started on
// the given display (it can start only once in a process, and keeps global
// state the leak checker would report). The child's checks are collected as
// text and handed back through a pipe: the parent sees every failed check.
//
//   std::string failures = ZRunWxChild(session.display(), [](ZWxChecks& c) {
//       c.check(dialog->GetId() != 0, "the dialog has an id");
//   });
//   EXPECT_EQ(failures, "");
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/app.h>
#include <wx/debug.h>
#include <wx/init.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

class ZWxChecks {
public:
    // Notes the failure unless the condition holds; answers the condition.
    bool check(bool condition, const std::string& what) {
        if (!condition)
            m_failures << what << "\n";
        return condition;
    }
    template <typename A, typename B>
    bool equal(const A& actual, const B& expected, const std::string& what) {
        if (actual == expected)
            return true;
        m_failures << what << ": got " << actual << ", expected " << expected << "\n";
        return false;
    }
    std::string failures() const { return m_failures.str(); }

private:
    std::ostringstream m_failures;
};

// The failures of the body as text ("" when every check held); a child that
// could not start the toolkit or crashed says so. environment: variables the
// child sets before the toolkit starts (an empty value removes one).
inline std::string ZRunWxChild(const std::string& display, const std::function<void(ZWxChecks&)>& body,
                               double seconds = 120.0,
                               const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return "pipe failed";
    pid_t pid = fork();
    if (pid < 0)
        return "fork failed";
    if (pid == 0) {
        close(fds[0]);
        setenv("DISPLAY", display.c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        for (const auto& [name, value] : environment) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        static std::string s_text;
        std::string& text = s_text;
        // A failed toolkit assertion is a failed check, never a dialog.
        wxSetAssertHandler([](const wxString& file, int line, const wxString&, const wxString& condition,
                              const wxString& message) {
            s_text += "toolkit assertion " + condition.ToStdString() + " (" + message.ToStdString() + ") at " +
                      file.ToStdString() + ":" + std::to_string(line) + "\n";
        });
        wxApp::SetInstance(new wxApp);
        int argc = 1;
        char name[] = "AgentTests";
        char* argv[] = {name, nullptr};
        if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
            text = "the toolkit did not start\n";
        } else {
            ZWxChecks checks;
            body(checks);
            text += checks.failures();
        }
        const char* at = text.data();
        size_t left = text.size();
        while (left > 0) {
            const ssize_t n = write(fds[1], at, left);
            if (n <= 0)
                break;
            at += n;
            left -= static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(fds[1]);
    std::string text;
    char buffer[4096];
    pollfd entry{fds[0], POLLIN, 0};
    bool isLate = false;
    for (;;) {
        const int ready = poll(&entry, 1, static_cast<int>(seconds * 1000));
        if (ready == 0) {
            isLate = true;
            kill(pid, SIGKILL);
            break;
        }
        if (ready < 0)
            continue;
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (isLate)
        text += "the child ran out of time\n";
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        text += "the child ended abnormally\n";
    return text;
}
