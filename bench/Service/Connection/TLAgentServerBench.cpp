// Direct viewers reaching the connection server: N loopback viewers at once
// each connect, send the hello, read the server's hello, send the intent
// and read the offered methods (accept to methods). The floor is socat
// ("TCP-LISTEN,fork" echoing the same bytes back) under the same clients.
// The counter "socat_time_over_ours" is socat's time divided by ours (1 is
// the floor; below 1 the server costs more than a forked echo).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Agent/Settings/TLAgentSettings.h"
#include "Agent/Settings/TLAgentSettingsKeys.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "Service/Connection/TLAgentServer.h"

namespace {

constexpr int kRounds = 20;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

const std::string kHello = std::string("\x00\x00\x0f\x00", 4) + std::string("TLP001.004.000\0", 15);
const std::string kIntent = "\x06\x16\x02\x65";

int32_t freePort() {
    ZRef<ZServerSocket> probe = ZSocket::tcpSocketBoundToEndpoint(
        ZSocketEndpoint::endpointWithAddress(ZSocketAddress::anyIPv4Address().get(), 0).get(), false);
    const int32_t port = probe ? probe->localEndpoint()->port() : 0;
    if (probe)
        probe->close();
    return port;
}

bool readCount(int fd, std::string& into, size_t count) {
    char buffer[512];
    while (into.size() < count) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        into.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// One viewer up to the methods; echo: the peer sends our bytes back.
bool oneViewer(int32_t port, bool isEcho) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    int on = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
              write(fd, kHello.data(), kHello.size()) == static_cast<ssize_t>(kHello.size());
    std::string in;
    if (ok && isEcho) {
        ok = readCount(fd, in, kHello.size());
    } else if (ok) {
        ok = readCount(fd, in, 4);
        const size_t helloLength = ok ? 4 + static_cast<uint8_t>(in[2]) + (static_cast<uint8_t>(in[3]) << 8) : 0;
        ok = ok && readCount(fd, in, helloLength);
        in.clear();
    }
    in.clear();
    ok = ok && write(fd, kIntent.data(), kIntent.size()) == static_cast<ssize_t>(kIntent.size()) &&
         readCount(fd, in, isEcho ? kIntent.size() : 6);
    close(fd);
    return ok;
}

// Seconds for kRounds rounds of `viewers` viewers at once.
double run(int32_t port, bool isEcho, int viewers, bool& ok) {
    const double start = now();
    for (int round = 0; round < kRounds && ok; ++round) {
        std::vector<std::thread> threads;
        std::vector<char> results(static_cast<size_t>(viewers), 0);
        for (int i = 0; i < viewers; ++i)
            threads.emplace_back([&, i] { results[static_cast<size_t>(i)] = oneViewer(port, isEcho) ? 1 : 0; });
        for (std::thread& thread : threads)
            thread.join();
        for (char result : results)
            ok = ok && result;
    }
    return now() - start;
}

void BM_AcceptToMethodsVersusSocat(benchmark::State& state) {
    const int viewers = static_cast<int>(state.range(0));
    ZRef<MTLAgentServer> made = ZCreateInstance<MTLAgentServer>();
    ZRef<TLAgentServer> server(ZConformsTo<TLAgentServer>(made.get()));
    if (!server) {
        state.SkipWithError("no connection server registered");
        return;
    }
    server->setKeepAwake(nullptr);
    server->setBonjourPublisher(nullptr);
    server->setInterfaceAddresses([] { return std::vector<ZRef<ZSocketAddress>>{}; });
    const int32_t port = freePort();
    ZRef<TLAgentSettings> settings = TLAgentSettings::create();
    (void)settings->settings()->setBoolForKey(true, ZString::constant(kTLAgentSettingEnableDirectConnections).get());
    (void)settings->settings()->setIntegerForKey(port, ZString::constant(kTLAgentSettingDirectPort).get());
    settings->accessCode().mode = 1;
    settings->accessCode().code = ZString::constant("424242");
    server->setSettings(settings.get(), /*usesSessionAgents=*/true, /*isAgentless=*/false);
    server->start();
    for (int i = 0; i < 500 && server->tcpPort() != port; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the listener comes up on the server's thread

    const int32_t echoPort = freePort();
    const pid_t socat = fork();
    if (socat == 0) {
        const std::string listen = "TCP-LISTEN:" + std::to_string(echoPort) + ",bind=127.0.0.1,fork,reuseaddr,backlog=256";
        execlp("socat", "socat", listen.c_str(), "PIPE", static_cast<char*>(nullptr));
        _exit(127);
    }
    bool ready = false;
    for (int i = 0; i < 500 && !ready; ++i) {
        ready = oneViewer(echoPort, true);
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // socat is starting
    }
    if (server->tcpPort() != port || !ready) {
        kill(socat, SIGTERM);
        waitpid(socat, nullptr, 0);
        server->stop();
        state.SkipWithError("a listener did not come up");
        return;
    }
    double ours = 0;
    double theirs = 0;
    bool ok = true;
    for (auto _ : state) {
        ours += run(port, false, viewers, ok);
        theirs += run(echoPort, true, viewers, ok);
    }
    kill(socat, SIGTERM);
    waitpid(socat, nullptr, 0);
    server->stop();
    if (!ok) {
        state.SkipWithError("a viewer failed");
        return;
    }
    const double connections = static_cast<double>(state.iterations()) * kRounds * viewers;
    state.counters["ours_us_per_viewer"] = ours / connections * 1e6;
    state.counters["socat_us_per_viewer"] = theirs / connections * 1e6;
    state.counters["viewers_per_s"] = connections / ours;
    state.counters["socat_time_over_ours"] = theirs / ours;
}

BENCHMARK(BM_AcceptToMethodsVersusSocat)->Arg(1)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
