// The Warden program run by a test in a folder of its own: the program is
// linked (or copied) into the folder, so that its "Logs" folder and the
// settings import file beside it are the test's; the machine-wide folders
// (TELVANE_MACHINE_ROOT) and the user's configuration are inside the folder
// too. The test process's registry points at the same folders.
//
// Waits end on what the program prints (its debug output is on standard
// error) or on its exit, each with a deadline; nothing sleeps.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "ArborFoundation/Text/ZString.h"
#include "Platform/Registry/ZRegistryKey.h"
#include "Support/ZTemporaryDirectory.h"

extern char** environ;

namespace warden_test {

inline double monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The number after the text in a program's output, -1 when it is not there.
inline int numberAfter(const std::string& output, const std::string& text) {
    const size_t at = output.find(text);
    return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + text.size());
}

// The test's folder with the program in it, and the registry folders of the
// test process pointed at the program's.
class Folder {
public:
    Folder() {
        m_program = m_directory / "Warden";
        if (link(TELVANE_WARDEN_PATH, m_program.c_str()) != 0) {
            const std::string copy = "cp '" TELVANE_WARDEN_PATH "' '" + m_program + "'";
            m_isValid = std::system(copy.c_str()) == 0;
        }
        ZRegistrySetMachineRoot(ZString::stringWithUTF8String(machineRegistry().c_str()).get());
        ZRegistrySetUserRoot(ZString::stringWithUTF8String(userRegistry().c_str()).get());
    }
    ~Folder() {
        ZRegistrySetMachineRoot(nullptr);
        ZRegistrySetUserRoot(nullptr);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool isValid() const { return m_isValid && m_directory.isValid(); }
    const std::string& path() const { return m_directory.path(); }
    std::string operator/(const std::string& name) const { return m_directory / name; }
    const std::string& program() const { return m_program; }
    std::string machineRoot() const { return m_directory / "root"; }
    std::string machineRegistry() const { return machineRoot() + "/var/lib/telvane/registry"; }
    std::string userRegistry() const { return m_directory / "config/telvane/registry"; }

    // The environment the program runs in: the test's, with the folders
    // moved, no NOTIFY_SOCKET unless given, and the extra variables.
    std::vector<std::string> environment(const std::vector<std::pair<std::string, std::string>>& extra) const {
        std::vector<std::pair<std::string, std::string>> set = {
            {"TELVANE_MACHINE_ROOT", machineRoot()},
            {"XDG_CONFIG_HOME", m_directory / "config"},
            {"NOTIFY_SOCKET", ""},
            {"TELVANE_SYSTEMD_DRY_RUN", ""},
        };
        set.insert(set.end(), extra.begin(), extra.end());
        std::vector<std::string> result;
        for (char** entry = environ; entry && *entry; ++entry) {
            bool isSet = false;
            for (const auto& [name, value] : set)
                isSet = isSet || (std::strncmp(*entry, name.c_str(), name.size()) == 0 && (*entry)[name.size()] == '=');
            if (!isSet)
                result.emplace_back(*entry);
        }
        for (const auto& [name, value] : set) {
            if (!value.empty())
                result.push_back(name + "=" + value);
        }
        return result;
    }

private:
    ZTemporaryDirectory m_directory;
    std::string m_program;
    bool m_isValid = true;
};

// One run of the program, its standard output and error in one pipe.
class Process {
public:
    // Starts the program (or, with a prefix such as {"unshare", "-n"}, the
    // prefix running it) with the arguments.
    Process(const Folder& folder, const std::vector<std::string>& arguments,
        const std::vector<std::pair<std::string, std::string>>& extra = {},
        const std::vector<std::string>& prefix = {}) {
        std::vector<std::string> argv = prefix;
        argv.push_back(folder.program());
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        start(argv, folder.environment(extra), folder.path());
    }
    // Any other program (a peer), in the test's environment.
    explicit Process(std::vector<std::string> argv) {
        std::vector<std::string> environment;
        for (char** entry = environ; entry && *entry; ++entry)
            environment.emplace_back(*entry);
        start(std::move(argv), std::move(environment), "/");
    }
    ~Process() {
        if (m_pid > 0 && m_exitCode == kRunning) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_pidfd >= 0)
            close(m_pidfd);
        if (m_output >= 0)
            close(m_output);
        if (m_input >= 0)
            close(m_input);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool isStarted() const { return m_pid > 0 && m_pidfd >= 0; }
    pid_t pid() const { return m_pid; }
    const std::string& output() const { return m_text; }
    bool saw(const std::string& text) const { return m_text.find(text) != std::string::npos; }

    // Reads until the text appears in the output; false when the program
    // ended or the seconds passed first.
    bool waitFor(const std::string& text, double seconds) {
        const double end = monotonicNow() + seconds;
        while (!saw(text)) {
            const int left = static_cast<int>((end - monotonicNow()) * 1000);
            if (left <= 0 || !readSome(left))
                return saw(text);
        }
        return true;
    }

    // As above, and meanwhile reads what the other programs print: a program
    // whose output pipe fills up while nobody reads it blocks in its next
    // write, with whatever lock its logging holds.
    bool waitFor(const std::string& text, double seconds, const std::vector<Process*>& others) {
        const double end = monotonicNow() + seconds;
        while (!saw(text)) {
            const int left = static_cast<int>((end - monotonicNow()) * 1000);
            if (left <= 0 || m_output < 0)
                return saw(text);
            std::vector<pollfd> entries = {{m_output, POLLIN, 0}};
            std::vector<Process*> readers = {this};
            for (Process* other : others) {
                if (other && other != this && other->m_output >= 0) {
                    entries.push_back({other->m_output, POLLIN, 0});
                    readers.push_back(other);
                }
            }
            const int ready = poll(entries.data(), entries.size(), left);
            if (ready < 0 && errno != EINTR)
                return saw(text);
            for (size_t i = 0; ready > 0 && i < entries.size(); ++i) {
                if (entries[i].revents)
                    (void)readers[i]->readSome(0);  // an ended output closes its descriptor
            }
        }
        return true;
    }

    // The exit status (0 to 255), -1 for an end by a signal, or -2 when it
    // had to be killed after the seconds.
    int waitForExit(double seconds) {
        if (m_exitCode != kRunning)
            return m_exitCode;
        const double end = monotonicNow() + seconds;
        for (;;) {
            pollfd entries[2] = {{m_pidfd, POLLIN, 0}, {m_output, POLLIN, 0}};
            const int left = std::max(0, static_cast<int>((end - monotonicNow()) * 1000));
            const int ready = poll(entries, m_output >= 0 ? 2 : 1, left);
            if (ready < 0 && errno == EINTR)
                continue;
            if (entries[1].revents)
                readSome(0);
            if (entries[0].revents & POLLIN)
                break;
            if (ready == 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, nullptr, 0);
                return m_exitCode = -2;
            }
        }
        while (m_output >= 0 && readSome(100)) {
        }
        int status = 0;
        waitpid(m_pid, &status, 0);
        return m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void signal(int number) const { kill(m_pid, number); }
    // Writes the line and a line feed to the program's standard input.
    bool writeLine(const std::string& line) const {
        const std::string text = line + "\n";
        return m_input >= 0 && write(m_input, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }

private:
    static constexpr int kRunning = -100;

    void start(std::vector<std::string> argv, std::vector<std::string> environment, const std::string& folder) {
        std::vector<char*> argp;
        std::vector<char*> envp;
        for (std::string& a : argv)
            argp.push_back(a.data());
        argp.push_back(nullptr);
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        int fds[2];
        int input[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        if (pipe2(input, O_CLOEXEC) != 0) {
            close(fds[0]);
            close(fds[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        const int failed = posix_spawnp(&m_pid, argp[0], &actions, nullptr, argp.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        close(input[0]);
        m_output = fds[0];
        m_input = input[1];
        if (failed != 0) {
            m_pid = -1;
            return;
        }
        m_pidfd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
    }

    // Reads what is there within the milliseconds; false at the end of the
    // output or when nothing came.
    bool readSome(int milliseconds) {
        if (m_output < 0)
            return false;
        pollfd entry{m_output, POLLIN, 0};
        if (poll(&entry, 1, milliseconds) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = read(m_output, buffer, sizeof buffer);
        if (n <= 0) {
            close(m_output);
            m_output = -1;
            return false;
        }
        m_text.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t m_pid = -1;
    int m_pidfd = -1;
    int m_output = -1;
    int m_input = -1;
    int m_exitCode = kRunning;
    std::string m_text;
};

// A process's exit status for a negative result code.
constexpr int exitStatusOf(int result) { return result & 0xFF; }

}  // namespace warden_test
