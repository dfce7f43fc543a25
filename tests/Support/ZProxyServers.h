// Proxy servers for the tests of the proxy clients and of the HTTP
// connections through them: tinyproxy, dante and microsocks, each started
// from a config written here on a free loopback port and stopped by pid.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ArborFoundation/Sockets/ZLoopbackSockets.h"
#include "Support/ZPamWrapperLock.h"
#include "Support/ZTemporaryDirectory.h"

extern char** environ;

namespace ZProxyTest {

using Clock = std::chrono::steady_clock;

// A port on 127.0.0.1 that was free a moment ago.
inline int freePort() {
    int port = 0;
    const int fd = ZLoopback::listenTCP(&port);
    if (fd < 0)
        return 0;
    ::close(fd);
    return port;
}

// The command line of socat echoing every connection on 127.0.0.1:port back
// to it through a pipe, with listenOptions (",backlog=256") added to the
// listening address. socat writes to the pipe only when select finds room,
// which on Linux means one free page; a block of its default 8192 bytes
// could then block halfway with socat itself the only reader, and the echo
// would stop for good once the reader fell behind. Blocks of one page
// always fit.
inline std::vector<std::string> socatEcho(int port, const std::string& listenOptions = "") {
    return {"/usr/bin/socat", "-b", "4096",
            "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork" + listenOptions, "PIPE"};
}

// An outside program, stopped (SIGTERM, then SIGKILL) and reaped by its pid
// when the object goes. With captureOutput, its standard output is a pipe
// the test reads; otherwise it goes to /dev/null, as standard error always
// does. extraEnvironment ("NAME=value") is added to this process's.
class Process {
public:
    Process(std::vector<std::string> args, bool captureOutput, std::vector<std::string> extraEnvironment = {}) {
        std::vector<char*> environment;
        for (char** entry = environ; *entry; ++entry)
            environment.push_back(*entry);
        for (std::string& entry : extraEnvironment)
            environment.push_back(entry.data());
        environment.push_back(nullptr);
        int pipeFds[2] = {-1, -1};
        if (captureOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0)
            return;
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (captureOutput)
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environment.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (captureOutput) {
            ::close(pipeFds[1]);
            m_output = pipeFds[0];
        }
    }
    ~Process() {
        stop();
        if (m_output >= 0)
            ::close(m_output);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool isRunning() const { return m_pid > 0; }

    void stop() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        // A bounded wait for the exit, then the hard stop.
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < deadline) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            pollfd none{-1, 0, 0};
            ::poll(&none, 0, 10);
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    // The next line of the captured output, without its line feed; "" when
    // none came within the time.
    std::string readLine(double seconds = ZLoopback::kSoonSeconds) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        for (;;) {
            const size_t end = m_pending.find('\n');
            if (end != std::string::npos) {
                std::string line = m_pending.substr(0, end);
                m_pending.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (m_output < 0 || left.count() <= 0)
                return "";
            pollfd entry{m_output, POLLIN, 0};
            if (::poll(&entry, 1, static_cast<int>(left.count())) != 1)
                return "";
            char chunk[4096];
            const ssize_t n = ::read(m_output, chunk, sizeof chunk);
            if (n <= 0)
                return "";
            m_pending.append(chunk, static_cast<size_t>(n));
        }
    }

private:
    pid_t m_pid = -1;
    int m_output = -1;
    std::string m_pending;
};

// Waits until something accepts connections on the port, for a bounded time.
inline bool waitUntilListening(int port, double seconds = ZLoopback::kSoonSeconds) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (Clock::now() < deadline) {
        const int fd = ZLoopback::connectTCP(port);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 20);
    }
    return false;
}

// The proxies below connect onward from outgoingAddress, a loopback address
// of their own when a test tells them one, so that the server they reach
// can tell which proxy carried a request by its peer address.

// tinyproxy on a free loopback port from a config written here; allowedPort
// (when not 0) is the only port it opens tunnels to; extraLine (when given)
// is one more line of the config.
struct TinyProxy {
    ZTemporaryDirectory directory;
    int port = freePort();
    std::unique_ptr<Process> process;

    explicit TinyProxy(int allowedPort, const char* outgoingAddress = "127.0.0.1", const char* extraLine = nullptr) {
        const std::string config = directory.path() + "/tinyproxy.conf";
        std::ofstream(config) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 8\n"
                              << "Allow 127.0.0.1\nUser nobody\nGroup nogroup\n"
                              << "Bind " << outgoingAddress << "\n" << (extraLine ? extraLine : "") << "\n"
                              << (allowedPort ? "ConnectPort " + std::to_string(allowedPort) + "\n" : "");
        process = std::make_unique<Process>(std::vector<std::string>{"/usr/bin/tinyproxy", "-d", "-c", config},
                                            false);
    }
    bool isListening() { return process->isRunning() && waitUntilListening(port); }
};

// dante on a free loopback port from a config written here, stopped by pid.
// Without a login it speaks SOCKS 4 and SOCKS 5 without authentication;
// with one, SOCKS 5 with "user" and "secret", checked through PAM by
// pam_wrapper's pam_matrix module over a password file written here.
struct Dante {
    ZTemporaryDirectory directory;
    int port = freePort();
    // Held while dante runs under pam_wrapper; let go after it stops.
    std::unique_ptr<ZPamWrapperLock> pamLock;
    std::unique_ptr<Process> process;

    explicit Dante(bool isLoginRequired, const char* outgoingAddress = "127.0.0.1") {
        const std::string config = directory.path() + "/danted.conf";
        std::vector<std::string> environment;
        std::string method = "none";
        std::string service;
        if (isLoginRequired) {
            const char* const matrix = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
            const std::string passwords = directory.path() + "/passdb";
            std::ofstream(passwords) << "user:secret:telvane-socks-test\n";
            std::ofstream(directory.path() + "/telvane-socks-test")
                << "auth required " << matrix << " passdb=" << passwords << "\n"
                << "account required " << matrix << " passdb=" << passwords << "\n";
            environment = {"LD_PRELOAD=/usr/lib/x86_64-linux-gnu/libpam_wrapper.so", "PAM_WRAPPER=1",
                           "PAM_WRAPPER_SERVICE_DIR=" + directory.path()};
            pamLock = std::make_unique<ZPamWrapperLock>();
            method = "pam.username";
            service = " pam.servicename: telvane-socks-test";
        }
        std::ofstream(config) << "logoutput: stderr\n"
                              << "internal: 127.0.0.1 port = " << port << "\n"
                              << "external: " << outgoingAddress << "\n"
                              << "socksmethod: " << method << "\nclientmethod: none\n"
                              << "user.privileged: root\nuser.unprivileged: nobody\n"
                              << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                              << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0" << service << " }\n";
        process = std::make_unique<Process>(
            std::vector<std::string>{"/usr/sbin/danted", "-f", config, "-N", "1", "-p", directory.path() + "/pid"},
            false, std::move(environment));
    }
    // pam_wrapper's folders of a dante ended by a signal stay behind: each
    // holds a copy of this dante's own config, so those are removed.
    ~Dante() {
        process.reset();
        if (!pamLock)
            return;
        const std::string config = ZReadFile(directory.path() + "/danted.conf");
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/tmp", error)) {
            const std::string name = entry.path().filename().string();
            if (name.size() != 5 || name.rfind("pam.", 0) != 0)
                continue;
            if (!config.empty() && ZReadFile(entry.path() / "danted.conf") == config)
                std::filesystem::remove_all(entry.path(), error);
        }
    }
    Dante(const Dante&) = delete;
    Dante& operator=(const Dante&) = delete;
    bool isListening() { return process->isRunning() && waitUntilListening(port); }
};

// microsocks on a free loopback port, with a login when one is given.
struct MicroSocks {
    int port = freePort();
    std::unique_ptr<Process> process;

    MicroSocks(const char* user, const char* password, const char* outgoingAddress = "127.0.0.1") {
        std::vector<std::string> args = {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port),
                                         "-b", outgoingAddress};
        if (user)
            args.insert(args.end(), {"-u", user, "-P", password});
        process = std::make_unique<Process>(std::move(args), false);
    }
    bool isListening() { return process->isRunning() && waitUntilListening(port); }
};

}  // namespace ZProxyTest
