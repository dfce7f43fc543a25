// A private CUPS scheduler for one test: its own configuration, spool,
// cache, state and log folders in a temporary folder, listening only on a
// local socket there (no network port, no browsing), file: device URIs
// allowed. Queues are added with the CUPS tools pointed at its socket
// (-h <socket>). stop (or the destructor) ends it.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Support/ZPeerCommand.h"
#include "Support/ZTemporaryDirectory.h"

class ZCupsServer {
public:
    ZCupsServer() = default;
    ~ZCupsServer() { stop(); }
    ZCupsServer(const ZCupsServer&) = delete;
    ZCupsServer& operator=(const ZCupsServer&) = delete;

    // Starts cupsd and waits up to the seconds for its socket. False, with
    // the reason in why, when it cannot start.
    // serverBin: a folder of backends, filters and helpers in place of
    // Debian's (empty: Debian's). prefix: what runs cupsd (such as nsenter
    // into a namespace), none by default.
    bool start(std::string& why, double seconds = 20, const std::string& serverBin = std::string(),
               const std::vector<std::string>& prefix = {}) {
        m_folder = std::make_unique<ZTemporaryDirectory>();
        const std::string top = m_folder->path();
        // The scheduler's helpers run as its unprivileged user: they must
        // reach the folders.
        chmod(top.c_str(), 0755);
        for (const char* sub : {"root", "spool", "cache", "state", "tmp", "log"})
            mkdir((top + "/" + sub).c_str(), 0755);
        ZWriteFile(top + "/root/cupsd.conf", "Listen " + socket() +
                                                 "\nLogLevel warn\nWebInterface No\nBrowsing No\n"
                                                 "DefaultAuthType None\n<Location />\n  Order allow,deny\n"
                                                 "  Allow all\n</Location>\n<Policy default>\n  <Limit All>\n"
                                                 "    Order deny,allow\n  </Limit>\n</Policy>\n");
        ZWriteFile(top + "/root/cups-files.conf", "FileDevice Yes\nServerRoot " + top + "/root\nRequestRoot " +
                                                      top + "/spool\nCacheDir " + top + "/cache\nStateDir " + top +
                                                      "/state\nTempDir " + top + "/tmp\nAccessLog " + top +
                                                      "/log/access_log\nErrorLog " + top +
                                                      "/log/error_log\nPageLog " + top + "/log/page_log\n" +
                                                      (serverBin.empty() ? "" : "ServerBin " + serverBin + "\n"));
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch < 0 || inotify_add_watch(watch, top.c_str(), IN_CREATE) < 0) {
            why = "inotify failed";
            if (watch >= 0)
                close(watch);
            return false;
        }
        std::vector<std::string> arguments = prefix;
        for (const std::string& argument :
             {std::string("/usr/sbin/cupsd"), std::string("-f"), std::string("-c"), top + "/root/cupsd.conf",
              std::string("-s"), top + "/root/cups-files.conf"})
            arguments.push_back(argument);
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int logFd = open((top + "/log/cupsd.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const pid_t pid = fork();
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
            if (stat(socket().c_str(), &info) == 0 && S_ISSOCK(info.st_mode)) {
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
                why = "cupsd ended: " + ZReadFile(top + "/log/cupsd.out") + ZReadFile(top + "/log/error_log");
                break;
            }
            char events[4096];
            while (read(watch, events, sizeof events) > 0) {
            }
        }
        close(watch);
        if (processFd >= 0)
            close(processFd);
        // The socket exists from its bind on; the first answer shows it
        // listens (lpstat waits for the connection itself).
        if (isUp && run("lpstat -r").ok)
            return true;
        if (isUp)
            why = "lpstat -r failed: " + run("lpstat -r").text;
        stop();
        return false;
    }

    // Runs a CUPS tool against this server: "lpadmin -p x" becomes
    // "lpadmin -h <socket> -p x", in the C locale; output includes standard
    // error.
    ZPeerOutput run(const std::string& command) const {
        const size_t space = command.find(' ');
        const std::string tool = command.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : command.substr(space);
        return ZRunPeerCommand("LC_ALL=C " + tool + " -h '" + socket() + "'" + rest + " 2>&1");
    }

    // The names of the server's queues.
    std::set<std::string> queueNames() const {
        const std::string listing = run("lpstat -v").text;
        const std::string heading = "device for ";
        std::set<std::string> names;
        for (size_t at = listing.find(heading); at != std::string::npos; at = listing.find(heading, at)) {
            at += heading.size();
            names.insert(listing.substr(at, listing.find(':', at) - at));
        }
        return names;
    }

    std::string socket() const { return m_folder ? m_folder->path() + "/cups.sock" : std::string(); }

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
    }

private:
    static double now() {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    }

    std::unique_ptr<ZTemporaryDirectory> m_folder;
    pid_t m_pid = -1;
};
