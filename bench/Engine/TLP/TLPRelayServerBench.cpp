// Relay throughput: a viewer sends 16 MB through the relay to a local echo
// service (socat) and reads them back. Its peer in the same run: the same
// transfer through socat relaying from a listening port to the same echo
// service. Prints the ratio relay / socat throughput as a counter.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketInputStream.h"
#include "ArborFoundation/Sockets/ZSocketOutputStream.h"
#include "Engine/TLP/Server/TLPRelayServer.h"
#include "Support/ZBenchLoopback.h"
#include "Support/ZProxyServers.h"

extern char** environ;

namespace {

constexpr size_t kTransfer = 16 << 20;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// socat run with the command line, stopped by pid.
class Socat {
public:
    Socat(std::vector<std::string> args, int port) : m_port(port) {
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Socat() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Waits a bounded time until the port accepts connections.
    bool isListening() {
        for (const double deadline = now() + 10; m_pid > 0 && now() < deadline;) {
            const int fd = ZBench::connectLoopback(m_port);
            if (fd >= 0) {
                ::close(fd);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // start-up of an outside process
        }
        return false;
    }

private:
    pid_t m_pid = -1;
    int m_port;
};

std::string listenAddress(int port) { return "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork"; }

// Sends the buffer on one thread and reads as much back on this one.
bool exchange(int fd, std::string& out, std::string& in) {
    std::atomic<bool> isSent{false};
    std::thread sender([&] { isSent = ZBench::sendAll(fd, out.data(), out.size()); });
    const bool isReceived = ZBench::receiveAll(fd, in.data(), in.size());
    sender.join();
    return isSent && isReceived;
}

}  // namespace

void BM_RelayVersusSocat(benchmark::State& state) {
    const int echoPort = ZBench::freePort();
    const int socatPort = ZBench::freePort();
    Socat echo(ZProxyTest::socatEcho(echoPort), echoPort);
    Socat copier({"/usr/bin/socat", listenAddress(socatPort), "TCP:127.0.0.1:" + std::to_string(echoPort)}, socatPort);
    if (!echo.isListening() || !copier.isListening()) {
        state.SkipWithError("socat did not start");
        return;
    }
    // Our relay: the viewer's connection is a loopback pair whose other end
    // the relay reads, on a run loop of its own thread.
    ZRef<ZRunLoop> loop = ZRunLoop::create();
    std::thread loopThread([loop] { (void)loop->run(); });  // its result: the loop's end
    auto [viewer, relayEnd] = ZBench::loopbackPair();
    ZRef<ZServerSocket> relaySocket = ZSocket::socketWithDescriptor(relayEnd);
    ZRef<ZSocketInputStream> relayIn = ZSocketInputStream::streamWithSocket(relaySocket.get());
    ZRef<ZSocketOutputStream> relayOut = ZSocketOutputStream::streamWithSocket(relaySocket.get());
    ZRef<TLPRelayServer> relay = TLPRelayServer::create(loop.get(), relayIn.get(), relayOut.get(),
                                                        static_cast<uint16_t>(echoPort), 0, nullptr);
    relay->start();
    const int direct = ZBench::connectLoopback(socatPort);
    std::string out(kTransfer, 'x');
    std::string in(kTransfer, '\0');
    double ours = 0;
    double peer = 0;
    bool isOK = viewer >= 0 && direct >= 0;
    for (auto _ : state) {
        if (!isOK)
            break;
        double start = now();
        isOK = exchange(viewer, out, in);
        ours += now() - start;
        start = now();
        isOK = isOK && exchange(direct, out, in);
        peer += now() - start;
    }
    relay->stop();
    if (direct >= 0)
        ::close(direct);
    if (viewer >= 0)
        ::close(viewer);
    loop->stop();
    loopThread.join();
    if (!isOK) {
        state.SkipWithError("transfer failed");
        return;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["relay_MBps"] = ours > 0 ? n * kTransfer / ours / 1e6 : 0;
    state.counters["socat_MBps"] = peer > 0 ? n * kTransfer / peer / 1e6 : 0;
    state.counters["relay_to_socat"] = ours > 0 ? peer / ours : 0;
}
BENCHMARK(BM_RelayVersusSocat)->UseRealTime()->Iterations(10)->Unit(benchmark::kMillisecond);
