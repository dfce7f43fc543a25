// The viewer's side of a cloud connection (hyper_viewer.py beside this
// file), started by a test with its arguments and stopped by its id; its
// output is read line by line with a deadline.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace hyper_test {

// The viewer script, started with arguments and read line by line.
class HyperViewer {
public:
    // script: another Python helper beside this file.
    explicit HyperViewer(std::vector<std::string> arguments, const char* script = "hyper_viewer.py") {
        const char* source = std::getenv("TELVANE_SOURCE_DIR");
        std::vector<std::string> args = {"/usr/bin/python3",
                                         std::string(source ? source : ".") + "/tests/Service/Cloud/" + script};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_out = fds[0];
    }
    ~HyperViewer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }
    // The next line beginning with the prefix (earlier lines are kept in
    // the transcript); "" when none came within the bound.
    std::string lineStartingWith(const std::string& prefix, std::chrono::seconds bound = std::chrono::seconds(30)) {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (true) {
            size_t end;
            while ((end = m_buffer.find('\n')) != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                transcript += line + "\n";
                if (line.rfind(prefix, 0) == 0)
                    return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || m_out < 0)
                return "";
            pollfd p{m_out, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), 200))) <= 0)
                continue;
            char chunk[512];
            const ssize_t n = ::read(m_out, chunk, sizeof chunk);
            if (n <= 0)
                return "";
            m_buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    bool isRunning() const { return m_pid > 0 && m_out >= 0; }
    std::string transcript;

private:
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_buffer;
};

}  // namespace hyper_test
