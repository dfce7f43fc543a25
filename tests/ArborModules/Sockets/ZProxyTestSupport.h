// Helpers of the proxy tests: outside programs started on free loopback ports
// and stopped by pid (tinyproxy, dante, microsocks), a scripted Python proxy
// that reports the exact bytes it read, the client-side streams over a loopback connection, and a recorder of
// asynchronous completions.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZHostEndpoint.h"
#include "ArborFoundation/Sockets/ZLoopbackSockets.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "ArborFoundation/Streams/ZInputStream.h"
#include "ArborFoundation/Streams/ZOutputStream.h"
#include "ArborModules/Sockets/ZProxyClient.h"
#include "ArborModules/Sockets/ZProxyInfo.h"
#include "ArborModules/Sockets/ZSocketConnector.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZTestStrings.h"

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

// A proxy in Python that accepts one connection and runs a script of steps:
// "rN" reads exactly N bytes (fewer at the end) and prints "r <hex>", "h"
// reads up to a blank line and prints "h <hex>", "w<hex>" sends bytes, "s"
// ends the sending side (the client reads the end of the stream). Then
// it reads until the client closes and prints "e <hex>" with what came.
class ScriptedProxy {
public:
    explicit ScriptedProxy(const std::vector<std::string>& steps) : m_process(arguments(steps), true) {
        const std::string line = m_process.readLine();
        port = line.empty() ? 0 : std::stoi(line);
    }

    // The next line printed ("" when none came in time).
    std::string nextLine() { return m_process.readLine(); }
    // The lines printed after those taken, until the script ended.
    std::vector<std::string> finish() {
        std::vector<std::string> lines;
        for (;;) {
            std::string line = m_process.readLine();
            if (line.empty())
                return lines;
            const bool isEnd = line[0] == 'e' || line[0] == 'x';
            lines.push_back(std::move(line));
            if (isEnd)
                return lines;
        }
    }

    int port = 0;

private:
    static std::vector<std::string> arguments(const std::vector<std::string>& steps) {
        static const char* const kScript = R"PY(
import socket, sys
server = socket.socket()
server.bind(('127.0.0.1', 0))
server.listen(1)
server.settimeout(20)
print(server.getsockname()[1], flush=True)
try:
    conn, _ = server.accept()
    conn.settimeout(20)
    def read_exact(n):
        data = b''
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                break
            data += chunk
        return data
    def read_head():
        data = b''
        while not data.endswith(b'\r\n\r\n'):
            chunk = conn.recv(1)
            if not chunk:
                break
            data += chunk
        return data
    for step in sys.argv[1:]:
        if step.startswith('r'):
            print('r ' + read_exact(int(step[1:])).hex(), flush=True)
        elif step == 'h':
            print('h ' + read_head().hex(), flush=True)
        elif step.startswith('w'):
            conn.sendall(bytes.fromhex(step[1:]))
        elif step == 's':
            conn.shutdown(socket.SHUT_WR)
    rest = b''
    while True:
        chunk = conn.recv(4096)
        if not chunk:
            break
        rest += chunk
    print('e ' + rest.hex(), flush=True)
except Exception as error:
    print('x ' + str(error), flush=True)
)PY";
        std::vector<std::string> args = {"/usr/bin/python3", "-c", kScript};
        args.insert(args.end(), steps.begin(), steps.end());
        return args;
    }

    Process m_process;
};

// Hex of text, lowercase, as the scripted proxy prints it.
inline std::string hex(const std::string& bytes) {
    static const char* const kDigits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(kDigits[c >> 4]);
        out.push_back(kDigits[c & 15]);
    }
    return out;
}

// Streams over a new loopback connection to the port.
struct ClientStreams {
    ZRef<ZServerSocket> socket;
    ZRef<ZSocketInputStream> input;
    ZRef<ZSocketOutputStream> output;

    explicit ClientStreams(int port) {
        const int fd = ZLoopback::connectTCP(port);
        if (fd < 0)
            return;
        socket = ZSocket::socketWithDescriptor(fd);
        input = ZSocketInputStream::streamWithSocket(socket.get());
        output = ZSocketOutputStream::streamWithSocket(socket.get());
        input->setTimeout(ZLoopback::kSoonSeconds);
        output->setTimeout(ZLoopback::kSoonSeconds);
    }
    bool isValid() const { return input && output; }
    void close() {
        if (socket)
            socket->close();
    }
};

// Reads exactly length bytes from the stream; "" on failure.
inline std::string readExactly(ZInputStream* stream, size_t length) {
    std::string bytes(length, '\0');
    uint64_t count = 0;
    if (!stream || stream->readFully(bytes.data(), length, &count).failed() || count != length)
        return "";
    return bytes;
}

// Records the one completion of an asynchronous exchange, (object, code).
class CompletionRecorder : public ZObject {
public:
    static ZRef<CompletionRecorder> create() { return ZRef<CompletionRecorder>(new CompletionRecorder); }
    ZRef<ZSelector> completion() { return ZSelector::createWithMethod(this, &CompletionRecorder::finished); }
    void finished(ZObject*, ZResult code) {
        m_code = code.code();
        ++m_calls;
    }
    bool hasFinished() const { return m_calls > 0; }
    int calls() const { return m_calls; }
    int32_t code() const { return m_code; }

private:
    std::atomic<int> m_calls{0};
    std::atomic<int32_t> m_code{1};
};

// tinyproxy on a free loopback port from a config written here; allowedPort
// (when not 0) is the only port it opens tunnels to.
struct TinyProxy {
    ZTemporaryDirectory directory;
    int port = freePort();
    std::unique_ptr<Process> process;

    explicit TinyProxy(int allowedPort) {
        const std::string config = directory.path() + "/tinyproxy.conf";
        std::ofstream(config) << "Port " << port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 8\n"
                              << "Allow 127.0.0.1\nUser nobody\nGroup nogroup\n"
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
    std::unique_ptr<Process> process;

    explicit Dante(bool isLoginRequired) {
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
            method = "pam.username";
            service = " pam.servicename: telvane-socks-test";
        }
        std::ofstream(config) << "logoutput: stderr\n"
                              << "internal: 127.0.0.1 port = " << port << "\n"
                              << "external: 127.0.0.1\n"
                              << "socksmethod: " << method << "\nclientmethod: none\n"
                              << "user.privileged: root\nuser.unprivileged: nobody\n"
                              << "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                              << "socks pass { from: 127.0.0.0/8 to: 0.0.0.0/0" << service << " }\n";
        process = std::make_unique<Process>(
            std::vector<std::string>{"/usr/sbin/danted", "-f", config, "-N", "1", "-p", directory.path() + "/pid"},
            false, std::move(environment));
    }
    bool isListening() { return process->isRunning() && waitUntilListening(port); }
};

// microsocks on a free loopback port, with a login when one is given.
struct MicroSocks {
    int port = freePort();
    std::unique_ptr<Process> process;

    MicroSocks(const char* user, const char* password) {
        std::vector<std::string> args = {"/usr/bin/microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
        if (user)
            args.insert(args.end(), {"-u", user, "-P", password});
        process = std::make_unique<Process>(std::move(args), false);
    }
    bool isListening() { return process->isRunning() && waitUntilListening(port); }
};

// Runs the synchronous exchange on another thread against a proxy that
// reads the first request (printing firstLine) and keeps silent, then
// cancels the client from this thread; the exchange's code.
inline int32_t cancelWhileWaiting(ZProxyClient* client, const char* scheme, ScriptedProxy& proxy,
                                  const std::string& firstLine) {
    ClientStreams streams(proxy.port);
    EXPECT_TRUE(streams.isValid());
    if (!streams.isValid())
        return 1;
    ZRef<ZHostEndpoint> target = ZHostEndpoint::endpointWithHost(ZTestString("localhost").get(), 443);
    int32_t code = 1;
    std::thread exchange([&] {
        code = client
                   ->connectThroughProxy(ZTestString(scheme).get(), streams.input.get(), streams.output.get(),
                                         target.get(), nullptr, nullptr)
                   .code();
    });
    // The request has arrived, so the client waits for the answer.
    EXPECT_EQ(proxy.nextLine(), firstLine);
    client->cancel();
    exchange.join();
    streams.close();
    return code;
}

// The exchange's two forms.
enum class Mode { kSync, kAsync };
inline void PrintTo(Mode mode, std::ostream* out) { *out << (mode == Mode::kSync ? "sync" : "async"); }

// The bytes the far end sends first through a tunnel, and the answer.
inline const std::string kHello = "HELLO";
inline const std::string kPing = "ping";

// Connects through the proxy to a loopback listener, then checks both
// directions of the tunnel; the connector's code.
inline int32_t connectThroughProxy(Mode mode, ZProxyInfo* proxy) {
    int targetPort = 0;
    const int listener = ZLoopback::listenTCP(&targetPort);
    EXPECT_GE(listener, 0);
    ZRef<ZSocketConnector> connector = ZSocketConnector::connector();
    connector->setProxy(proxy);
    int32_t code = 1;
    if (mode == Mode::kSync) {
        ZRef<ZHostEndpoint> target = ZHostEndpoint::endpointWithHost(ZTestString("127.0.0.1").get(), targetPort);
        code = connector->connectToEndpoint(target.get(), 10.0, nullptr).code();
    } else {
        ZRef<ZRunLoop> loop = ZRunLoop::create();
        ZRef<CompletionRecorder> recorder = CompletionRecorder::create();
        EXPECT_EQ(connector->connectAsync(loop.get(), ZTestString("127.0.0.1").get(), targetPort,
                                          recorder->completion(), nullptr)
                      .code(),
                  kZOK);
        EXPECT_TRUE(ZLoopback::runUntil(loop.get(), [&] { return recorder->hasFinished(); }));
        code = recorder->code();
    }
    if (code == kZOK) {
        pollfd entry{listener, POLLIN, 0};
        EXPECT_EQ(::poll(&entry, 1, 10000), 1);
        const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        EXPECT_GE(accepted, 0);
        EXPECT_TRUE(ZLoopback::sendAll(accepted, kHello));
        EXPECT_EQ(readExactly(connector->inputStream().get(), kHello.size()), kHello);
        EXPECT_EQ(connector->outputStream()->write(kPing.data(), kPing.size()).code(), kZOK);
        EXPECT_EQ(ZLoopback::receiveExactly(accepted, kPing.size()), kPing);
        ::close(accepted);
    }
    if (ZRef<ZServerSocket> socket = connector->socket())
        socket->close();
    ::close(listener);
    return code;
}

}  // namespace ZProxyTest
