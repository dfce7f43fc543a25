// Helpers of the proxy tests: the proxy servers (Support/ZProxyServers.h), a scripted Python proxy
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
#include "Support/ZProxyServers.h"
#include "Support/ZTestStrings.h"

extern char** environ;

namespace ZProxyTest {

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
# A test may use the proxy long after making it (a window test's earlier
# steps under load); the object ends the script when it goes, and this bound
# only keeps an orphan from waiting for ever.
server.settimeout(600)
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
