// Direct viewers reaching the connection server: N loopback viewers at once
// each connect, send the hello, read the server's hello, send the intent
// and read the offered methods (accept to methods). The floor is socat
// ("TCP-LISTEN,fork" echoing the same bytes back) under the same clients.
// The counter "socat_time_over_ours" is socat's time divided by ours (1 is
// the floor; below 1 the server costs more than a forked echo).
// A second benchmark counts access-code authentications per second with a
// failing party beside them (auth_load.py).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Shared/Settings/TLAgentSettings.h"
#include "Shared/Settings/TLAgentSettingsKeys.h"
#include "ArborFoundation/Collections/ZDictionary.h"
#include "ArborFoundation/Runtime/ZClassFactory.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketAddress.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/Sessions/ZSystemSession.h"
#include "Platform/Sessions/ZSessionTable.h"
#include "Platform/Sessions/ZSystemSessionsManagerLinux.h"
#include "Platform/Sessions/ZWTSApiHelper.h"
#include "Service/Connection/TLAgentServer.h"
#include "Support/ZProxyServers.h"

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

// A connection server listening on a free port with the access code
// "424242"; null when it did not come up.
ZRef<TLAgentServer> startServer(int32_t& port) {
    ZRef<MTLAgentServer> made = ZCreateInstance<MTLAgentServer>();
    ZRef<TLAgentServer> server(ZConformsTo<TLAgentServer>(made.get()));
    if (!server)
        return nullptr;
    server->setKeepAwake(nullptr);
    server->setBonjourPublisher(nullptr);
    server->setInterfaceAddresses([] { return std::vector<ZRef<ZSocketAddress>>{}; });
    // One console session of a user, so that an authenticated viewer has a
    // session to be offered.
    ZSessionEntry console;
    console.sessionID = 1;
    console.userName = "alice";
    console.uid = 1000;
    console.gid = 1000;
    console.state = kZSessionStateActive;
    console.lockState = kZSessionUnlocked;
    console.protocol = kZSessionProtocolConsole;
    console.display = ":1";
    ZRef<ZSessionTable> table = ZSessionTable::create();
    table->setSession(console);
    table->setConsoleSessionID(1);
    ZRef<ZSystemSessionsManagerLinux> sessions =
        ZSystemSessionsManagerLinux::managerWithHelper(ZWTSApiHelper::helperWithSource(ZRef<MSessionSource>(table.get())));
    (void)sessions->currentConsoleSession();  // the first refresh: nothing to check
    server->setSessionsManager(sessions.get());
    port = freePort();
    ZRef<TLAgentSettings> settings = TLAgentSettings::create();
    (void)settings->settings()->setBoolForKey(true, ZString::constant(kTLAgentSettingEnableDirectConnections).get());
    (void)settings->settings()->setIntegerForKey(port, ZString::constant(kTLAgentSettingDirectPort).get());
    settings->accessCode().mode = 1;
    settings->accessCode().code = ZString::constant("424242");
    server->setSettings(settings.get(), /*usesSessionAgents=*/true, /*isAgentless=*/false);
    server->start();
    for (int i = 0; i < 500 && server->tcpPort() != port; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the listener comes up on the server's thread
    if (server->tcpPort() == port)
        return server;
    server->stop();
    return nullptr;
}

// socat echoing on a free loopback port: its pid, or -1 when it did not
// come up.
pid_t startSocat(int32_t& echoPort) {
    echoPort = freePort();
    // The command line is made before the fork: the child only executes it.
    std::vector<std::string> args = ZProxyTest::socatEcho(echoPort, ",backlog=256");
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t socat = fork();
    if (socat == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    bool ready = false;
    for (int i = 0; i < 500 && !ready; ++i) {
        ready = oneViewer(echoPort, true);
        if (!ready)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));  // socat is starting
    }
    if (ready)
        return socat;
    kill(socat, SIGTERM);
    waitpid(socat, nullptr, 0);
    return -1;
}

void stopSocat(pid_t socat) {
    kill(socat, SIGTERM);
    waitpid(socat, nullptr, 0);
}

// The connection server and socat's echo, both listening while it lives.
struct Listeners {
    int32_t port = 0;
    int32_t echoPort = 0;
    ZRef<TLAgentServer> server = startServer(port);
    pid_t socat = server ? startSocat(echoPort) : -1;
    ~Listeners() {
        if (socat >= 0)
            stopSocat(socat);
        if (server)
            server->stop();
    }
    bool isUp() const { return server && socat >= 0; }
};

// Times the pass against the server and against socat's echo at each
// iteration, adding up each side's seconds; false (the benchmark skipped)
// when a listener did not come up or a pass failed (a negative time).
bool measure(benchmark::State& state, const std::function<double(int32_t port, bool isEcho)>& pass, double& ours,
             double& theirs) {
    Listeners listeners;
    if (!listeners.isUp()) {
        state.SkipWithError("a listener did not come up");
        return false;
    }
    bool ok = true;
    for (auto _ : state) {
        const double one = pass(listeners.port, false);
        const double two = pass(listeners.echoPort, true);
        ok = ok && one >= 0 && two >= 0;
        ours += one;
        theirs += two;
    }
    if (!ok)
        state.SkipWithError("a viewer failed");
    return ok;
}

void BM_AcceptToMethodsVersusSocat(benchmark::State& state) {
    const int viewers = static_cast<int>(state.range(0));
    double ours = 0;
    double theirs = 0;
    if (!measure(
            state,
            [&](int32_t port, bool isEcho) {
                bool ok = true;
                const double seconds = run(port, isEcho, viewers, ok);
                return ok ? seconds : -1.0;
            },
            ours, theirs))
        return;
    const double connections = static_cast<double>(state.iterations()) * kRounds * viewers;
    state.counters["ours_us_per_viewer"] = ours / connections * 1e6;
    state.counters["socat_us_per_viewer"] = theirs / connections * 1e6;
    state.counters["viewers_per_s"] = connections / ours;
    state.counters["socat_time_over_ours"] = theirs / ours;
}

BENCHMARK(BM_AcceptToMethodsVersusSocat)->Arg(1)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// auth_load.py (beside this file) for the port, viewers, rounds and mode:
// the seconds its viewers took, or a negative value when one failed.
double authLoad(int32_t port, int viewers, int rounds, const char* mode) {
    std::string script;
    if (const char* source = std::getenv("TELVANE_SOURCE_DIR")) {
        script = std::string(source) + "/bench/Service/Connection/auth_load.py";
    } else {
        // This file's path as the compiler saw it, relative to the build
        // directory (the program's directory's parent) unless absolute.
        std::string file = __FILE__;
        char exe[4096];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (file[0] != '/' && n > 0) {
            std::string dir(exe, static_cast<size_t>(n));
            dir.erase(dir.rfind('/'));
            dir.erase(dir.rfind('/') + 1);
            file = dir + file;
        }
        script = file.substr(0, file.rfind('/') + 1) + "auth_load.py";
    }
    const std::string command = "/usr/bin/python3 '" + script + "' " + std::to_string(port) + " " +
                                std::to_string(viewers) + " " + std::to_string(rounds) + " " + mode;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    char line[256] = {};
    const bool hasLine = fgets(line, sizeof line, pipe) != nullptr;
    const int status = pclose(pipe);
    if (!hasLine || status != 0) {
        std::fprintf(stderr, "auth_load.py: %s\n", hasLine ? line : "no output");
        return -1;
    }
    return std::strtod(line, nullptr);
}

// Access-code authentications (the key exchange included) by N viewers at
// once while another party fails once a second, against the same clients
// sending the same bytes to socat's echo. The client is Python: its own key
// work is in both figures.
void BM_AuthenticationsVersusSocat(benchmark::State& state) {
    const int viewers = static_cast<int>(state.range(0));
    const int rounds = std::max(1, 400 / viewers);
    double ours = 0;
    double theirs = 0;
    if (!measure(
            state,
            [&](int32_t port, bool isEcho) { return authLoad(port, viewers, rounds, isEcho ? "echo" : "server"); },
            ours, theirs))
        return;
    const double authentications = static_cast<double>(state.iterations()) * rounds * viewers;
    state.counters["auths_per_s"] = authentications / ours;
    state.counters["socat_rounds_per_s"] = authentications / theirs;
    state.counters["socat_time_over_ours"] = theirs / ours;
}

BENCHMARK(BM_AuthenticationsVersusSocat)->Arg(1)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
