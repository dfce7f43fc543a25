// A private PulseAudio daemon for one test: started in a temporary folder
// with only the modules the test asks for (no default script, no
// autospawn), a native-protocol socket in that folder, and PULSE_SERVER,
// XDG_RUNTIME_DIR and HOME pointing there while it runs (so libpulse in the
// test process and the pactl/paplay commands it runs find it and nothing
// else). Stopped by its process id when the object goes, after a failed
// start too. It runs as root as well (the test machines do).
//
//   ZPulseAudioServer server;
//   Z_START_PULSEAUDIO_OR_SKIP(server, {"load-module module-null-sink sink_name=out"});
//   ... server.run("pactl list short sinks") ...
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

class ZPulseAudioServer {
public:
    ZPulseAudioServer() = default;
    ~ZPulseAudioServer() { stop(); }
    ZPulseAudioServer(const ZPulseAudioServer&) = delete;
    ZPulseAudioServer& operator=(const ZPulseAudioServer&) = delete;

    // Starts the daemon with the script lines (the socket module follows them) and
    // waits up to the seconds for its socket. False, with the reason in why,
    // when it could not start.
    bool start(std::string& why, const std::vector<std::string>& scriptLines, double seconds = 20.0) {
        if (access("/usr/bin/pulseaudio", X_OK) != 0) {
            why = "/usr/bin/pulseaudio is not installed";
            return false;
        }
        m_folder = std::make_unique<ZTemporaryDirectory>();
        if (!m_folder->isValid()) {
            why = "no temporary folder";
            return false;
        }
        const std::string socket = m_folder->path() + "/native";
        const std::string script = m_folder->path() + "/server.pa";
        {
            std::ofstream file(script);
            for (const std::string& line : scriptLines)
                file << line << "\n";
            // Last, so that clients find every other module loaded.
            file << "load-module module-native-protocol-unix socket=" << socket << " auth-anonymous=1\n";
        }
        // Watch the folder before looking, so the socket's creation is not missed.
        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch < 0 || inotify_add_watch(watch, m_folder->path().c_str(), IN_CREATE) < 0) {
            if (watch >= 0)
                close(watch);
            why = "inotify failed";
            return false;
        }
        exportEnvironment("PULSE_SERVER", "unix:" + socket);
        exportEnvironment("XDG_RUNTIME_DIR", m_folder->path());
        exportEnvironment("HOME", m_folder->path());
        const std::string log = m_folder->path() + "/pulseaudio.log";
        // Without shared memory every block travels over the socket.
        // PulseAudio 16 can abort in its sink thread when a block a player
        // sent in shared memory reaches a recording client ("Cannot send
        // block reference with non-registered memfd ID", then an assertion
        // in memblock.c): a loaded machine made that happen about once in
        // twenty runs of the sound tests, which play and record at once.
        std::vector<std::string> arguments = {"/usr/bin/pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                              "--disallow-exit", "--use-pid-file=no", "--log-target=stderr",
                                              "--disable-shm=yes", "-F", script};
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
        pid_t pid = fork();
        if (pid == 0) {
            if (devNull >= 0)
                dup2(devNull, STDIN_FILENO);
            if (logFd >= 0) {
                dup2(logFd, STDOUT_FILENO);
                dup2(logFd, STDERR_FILENO);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (logFd >= 0)
            close(logFd);
        if (devNull >= 0)
            close(devNull);
        if (pid < 0) {
            close(watch);
            why = "fork failed";
            return false;
        }
        m_pid = pid;
        const int processFd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
        const double deadline = now() + seconds;
        bool isUp = false;
        for (;;) {
            struct stat info {};
            if (stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
                isUp = true;
                break;
            }
            const double left = deadline - now();
            if (left <= 0) {
                why = "the socket did not appear in time";
                break;
            }
            pollfd fds[2] = {{watch, POLLIN, 0}, {processFd, POLLIN, 0}};
            const int ready = poll(fds, processFd >= 0 ? 2 : 1, static_cast<int>(left * 1000) + 1);
            if (ready < 0 && errno != EINTR)
                break;
            if (processFd >= 0 && (fds[1].revents & POLLIN)) {
                why = "pulseaudio ended: " + readLog();
                break;
            }
            char events[4096];
            while (read(watch, events, sizeof events) > 0) {
            }
        }
        close(watch);
        if (processFd >= 0)
            close(processFd);
        // The socket exists from its bind on; the first answer shows it listens.
        for (int attempt = 0; isUp && attempt < 50; ++attempt) {
            if (run("pactl info").ok)
                return true;
        }
        if (isUp)
            why = "pactl info failed: " + run("pactl info").text;
        stop();
        return false;
    }

    // Runs a shell command against this server (its environment is the
    // test's); the output includes standard error.
    ZPeerOutput run(const std::string& command) const { return ZRunPeerCommand(command + " 2>&1"); }

    const std::string& folder() const { return m_folder->path(); }
    pid_t pid() const { return m_pid; }

    std::string readLog() const {
        std::ifstream file(m_folder->path() + "/pulseaudio.log");
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    void stop() {
        if (m_pid > 0) {
            const int processFd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
            kill(m_pid, SIGTERM);
            if (processFd >= 0) {
                pollfd fd{processFd, POLLIN, 0};
                while (poll(&fd, 1, 10000) < 0 && errno == EINTR) {
                }
                close(processFd);
            }
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
            }
            m_pid = -1;
        }
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->hadValue)
                setenv(it->name.c_str(), it->value.c_str(), 1);
            else
                unsetenv(it->name.c_str());
        }
        m_saved.clear();
        m_folder.reset();
    }

    // Under CI=true a server that cannot start fails the test.
    static bool mustRun() {
        const char* ci = getenv("CI");
        return ci && std::string(ci) == "true";
    }

private:
    struct Saved {
        std::string name;
        bool hadValue;
        std::string value;
    };

    void exportEnvironment(const char* name, const std::string& value) {
        const char* previous = getenv(name);
        m_saved.push_back({name, previous != nullptr, previous ? previous : ""});
        setenv(name, value.c_str(), 1);
    }

    static double now() {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    }

    std::unique_ptr<ZTemporaryDirectory> m_folder;
    pid_t m_pid = -1;
    std::vector<Saved> m_saved;
};

#define Z_START_PULSEAUDIO_OR_SKIP(server, ...)                                   \
    do {                                                                          \
        std::string zPulseWhy_;                                                   \
        if (!(server).start(zPulseWhy_, __VA_ARGS__)) {                           \
            if (ZPulseAudioServer::mustRun())                                     \
                FAIL() << "pulseaudio could not start: " << zPulseWhy_;           \
            GTEST_SKIP() << "pulseaudio could not start: " << zPulseWhy_;         \
        }                                                                         \
    } while (0)
