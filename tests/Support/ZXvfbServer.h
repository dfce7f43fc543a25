// A private X server for one test: Xvfb on a display it picks itself
// (-displayfd), with no TCP listener, kept across its clients' exits
// (-noreset: RandR modes and monitors stay), stopped by its process id when
// the object goes, after a failed start too. Tests never use an inherited
// DISPLAY: they pass name(), or exportDisplay() points DISPLAY at this
// server for code that reads it (restored when the server stops).
//
//   ZXvfbServer server;
//   Z_START_XVFB_OR_SKIP(server);   // skips when Xvfb cannot start; fails under CI=true
//   ... XOpenDisplay(server.name().c_str()) ...
//
// A test that ends the server to see its clients lose it uses
// stopKeepingName(): another test's Xvfb started meanwhile would otherwise
// take the freed display number, and a client opening the name again would
// reach that server instead of failing.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

class ZXvfbServer {
public:
    ZXvfbServer() = default;
    ~ZXvfbServer() {
        stop();
        releaseName();
    }
    ZXvfbServer(const ZXvfbServer&) = delete;
    ZXvfbServer& operator=(const ZXvfbServer&) = delete;

    // Starts Xvfb with one screen of the size and depth plus the extra
    // arguments, and waits up to the seconds for it to name its display.
    // False, with the reason in why, when it could not start.
    bool start(std::string& why, const std::string& screen = "1920x1080x24",
               const std::vector<std::string>& extraArguments = {}, double seconds = 20.0) {
        releaseName();
        if (access("/usr/bin/Xvfb", X_OK) != 0) {
            why = "/usr/bin/Xvfb is not installed";
            return false;
        }
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            why = "pipe failed";
            return false;
        }
        std::vector<std::string> arguments = {"/usr/bin/Xvfb", "-displayfd", std::to_string(fds[1]),
                                              "-nolisten", "tcp", "-noreset", "-screen", "0", screen};
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
        pid_t pid = fork();
        if (pid < 0) {
            close(fds[0]);
            close(fds[1]);
            if (devNull >= 0)
                close(devNull);
            why = "fork failed";
            return false;
        }
        if (pid == 0) {
            // The write end stays open across exec; the server writes the
            // display number into it.
            fcntl(fds[1], F_SETFD, 0);
            if (devNull >= 0) {
                dup2(devNull, STDIN_FILENO);
                dup2(devNull, STDOUT_FILENO);
                dup2(devNull, STDERR_FILENO);
            }
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        if (devNull >= 0)
            close(devNull);
        m_pid = pid;
        std::string number;
        const double deadline = now() + seconds;
        for (;;) {
            const double left = deadline - now();
            if (left <= 0) {
                why = "Xvfb did not name its display in time";
                break;
            }
            pollfd fd{fds[0], POLLIN, 0};
            int ready = poll(&fd, 1, static_cast<int>(left * 1000) + 1);
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                continue;
            char buffer[32];
            ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0) {
                why = "Xvfb ended before it named its display";
                break;
            }
            number.append(buffer, static_cast<size_t>(n));
            if (number.find('\n') != std::string::npos) {
                number.resize(number.find('\n'));
                m_name = ":" + number;
                break;
            }
        }
        close(fds[0]);
        if (m_name.empty()) {
            stop();
            return false;
        }
        return true;
    }

    // Points DISPLAY at this server until stop().
    void exportDisplay() {
        if (m_name.empty())
            return;
        if (!m_hasSavedDisplay) {
            const char* previous = std::getenv("DISPLAY");
            m_hadDisplay = previous != nullptr;
            m_savedDisplay = previous ? previous : "";
            m_hasSavedDisplay = true;
        }
        setenv("DISPLAY", m_name.c_str(), 1);
    }

    // Ends the server and waits for it: up to 10 s after SIGTERM, then
    // SIGKILL. The wait is on the process's descriptor (pidfd).
    void stop() {
        if (m_pid <= 0)
            return;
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
        m_name.clear();
        if (m_hasSavedDisplay) {
            if (m_hadDisplay)
                setenv("DISPLAY", m_savedDisplay.c_str(), 1);
            else
                unsetenv("DISPLAY");
            m_hasSavedDisplay = false;
        }
    }

    // Ends the server as stop() does, but keeps its display number taken
    // until start() or the object's end: the server's listening socket on
    // the abstract address "@/tmp/.X11-unix/X<N>" (the one an X server
    // with -displayfd must bind to claim the number) is duplicated into this
    // process before the server ends, and then refuses every connection. A
    // client opening the old name fails as it would after a lone server's
    // end. False, with the reason in why, when the socket could not be
    // taken (the server is stopped all the same); the name is then free.
    bool stopKeepingName(std::string& why) {
        if (m_pid <= 0 || m_name.empty()) {
            why = "the server is not running";
            return false;
        }
        const int listener = takeAbstractListener(why);
        stop();
        if (listener < 0)
            return false;
        // Connections to a listener shut down for reading are refused
        // (ECONNREFUSED), while its address stays bound.
        if (shutdown(listener, SHUT_RD) != 0) {
            why = std::string("shutdown failed: ") + std::strerror(errno);
            close(listener);
            return false;
        }
        m_heldListener = listener;
        return true;
    }

    // The display's name (":N"), empty when not running.
    const std::string& name() const { return m_name; }
    pid_t pid() const { return m_pid; }

    // Under CI=true a server that does not start is a failure, not a skip.
    static bool mustRun() {
        const char* ci = std::getenv("CI");
        return ci && std::strcmp(ci, "true") == 0;
    }

private:
    // A duplicate of the server's listening socket on its abstract address,
    // -1 (with the reason in why) when there is none or it cannot be taken.
    int takeAbstractListener(std::string& why) const {
        // The socket's inode, from the kernel's table of Unix sockets:
        // "Num RefCount Protocol Flags Type St Inode Path".
        const std::string path = "@/tmp/.X11-unix/X" + m_name.substr(1);
        std::string inode;
        if (FILE* table = std::fopen("/proc/net/unix", "r")) {
            char line[512];
            while (inode.empty() && std::fgets(line, sizeof line, table)) {
                char number[32] = {};
                char address[256] = {};
                unsigned flags = 0;
                if (std::sscanf(line, "%*s %*s %*s %x %*s %*s %31s %255s", &flags, number, address) == 3 &&
                    path == address && (flags & 0x10000) != 0)  // __SO_ACCEPTCON: a listener
                    inode = number;
            }
            std::fclose(table);
        }
        if (inode.empty()) {
            why = "no listener on " + path;
            return -1;
        }
        // The server's descriptor of that socket.
        const std::string folder = "/proc/" + std::to_string(m_pid) + "/fd";
        const std::string target = "socket:[" + inode + "]";
        int serverFd = -1;
        if (DIR* descriptors = opendir(folder.c_str())) {
            while (dirent* entry = readdir(descriptors)) {
                char link[64] = {};
                const std::string name = folder + "/" + entry->d_name;
                const ssize_t n = readlink(name.c_str(), link, sizeof link - 1);
                if (n > 0 && target == std::string(link, static_cast<size_t>(n))) {
                    serverFd = std::atoi(entry->d_name);
                    break;
                }
            }
            closedir(descriptors);
        }
        if (serverFd < 0) {
            why = "Xvfb holds no descriptor of " + path;
            return -1;
        }
        const int processFd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
        if (processFd < 0) {
            why = std::string("pidfd_open failed: ") + std::strerror(errno);
            return -1;
        }
        const int listener = static_cast<int>(syscall(SYS_pidfd_getfd, processFd, serverFd, 0));
        const int error = errno;
        close(processFd);
        if (listener < 0)
            why = std::string("pidfd_getfd failed: ") + std::strerror(error);
        return listener;
    }

    void releaseName() {
        if (m_heldListener >= 0)
            close(m_heldListener);
        m_heldListener = -1;
    }

    static double now() {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    }

    pid_t m_pid = -1;
    std::string m_name;
    // The listener that keeps a stopped server's display number taken, -1
    // for none (stopKeepingName).
    int m_heldListener = -1;
    // DISPLAY as it was before exportDisplay, put back by stop().
    bool m_hasSavedDisplay = false;
    bool m_hadDisplay = false;
    std::string m_savedDisplay;
};

// Starts the server or leaves the test: skipped, or failed under CI=true.
#define Z_START_XVFB_OR_SKIP(server, ...)                                       \
    do {                                                                        \
        std::string zXvfbWhy_;                                                  \
        if (!(server).start(zXvfbWhy_, ##__VA_ARGS__)) {                        \
            if (ZXvfbServer::mustRun())                                         \
                FAIL() << "Xvfb could not start: " << zXvfbWhy_;                \
            GTEST_SKIP() << "Xvfb could not start: " << zXvfbWhy_;              \
        }                                                                       \
    } while (0)
