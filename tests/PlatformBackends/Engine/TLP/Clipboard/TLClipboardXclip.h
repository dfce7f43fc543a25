// xclip on a test's private X server: pastes bounded by a time-out, and a
// copy that keeps serving in the foreground until it is ended by its pid.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Support/ZPeerCommand.h"

namespace TLClipboardXclip {

// The clipboard's target as xclip -o prints it (within 10 s); ok is false
// when xclip fails, as it does for a refused or empty selection.
inline ZPeerOutput paste(const std::string& display, const std::string& target) {
    return ZRunPeerCommand("DISPLAY=" + display + " /usr/bin/timeout 10 /usr/bin/xclip -selection clipboard -o -t '" +
                           target + "' 2>/dev/null");
}

// xclip -i serving the bytes as the target until stopped.
class Copy {
public:
    Copy(const std::string& display, const std::string& target, const std::string& bytes) {
        char path[] = "/tmp/telvane-xclip-XXXXXX";
        const int fd = mkstemp(path);
        if (fd < 0)
            return;
        m_path = path;
        const bool isWritten = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        close(fd);
        if (!isWritten)
            return;
        std::string displayVariable = "DISPLAY=" + display;
        std::vector<std::string> arguments = {"/usr/bin/xclip", "-selection", "clipboard", "-i", "-quiet",
                                              "-t", target, m_path};
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        char* envp[] = {displayVariable.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Copy() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            int status = 0;
            waitpid(m_pid, &status, 0);
        }
        if (!m_path.empty())
            unlink(m_path.c_str());
    }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;

    bool ok() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
    std::string m_path;
};

}  // namespace TLClipboardXclip
