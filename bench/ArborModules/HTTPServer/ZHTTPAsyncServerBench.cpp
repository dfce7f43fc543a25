// Websocket handshakes per second through the local websocket endpoint
// under wrk (upgrade headers; the handler closes each upgraded connection),
// against nginx answering the same request with an empty 200 and closing,
// at 1, 10 and 100 connections, in the same run. Counters: handshakes per
// second and p50/p99 latency of both, and ours over nginx's rate (goal: at
// least 0.5). Neither side logs each request.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ArborFoundation/Collections/ZArray.h"
#include "ArborFoundation/Core/ZDebug.h"
#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Runtime/ZSelector.h"
#include "ArborFoundation/Sockets/ZSocket.h"
#include "ArborFoundation/Sockets/ZSocketEndpoint.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborModules/HTTPProto/ZHTTPRequest.h"
#include "ArborModules/HTTPServer/ZHTTPAsyncServer.h"
#include "ArborModules/WebSocket/ZWebSocketInputStream.h"
#include "ArborModules/WebSocket/ZWebSocketOutputStream.h"

extern char** environ;

namespace {

ZRef<ZSocketEndpoint> loopback(int32_t port) {
    return ZSocketEndpoint::endpointWithAddressString(ZString::stringWithUTF8String("127.0.0.1").get(), port);
}

int32_t freePort() {
    ZRef<ZServerSocket> socket = ZSocket::tcpSocketBoundToEndpoint(loopback(0).get(), /*reuseAddress=*/false);
    const int32_t port = socket ? socket->localEndpoint()->port() : 0;
    if (socket)
        socket->close();
    return port;
}

// Closes every upgraded connection at once.
class Closer : public ZObject {
public:
    static ZRef<Closer> create() { return ZRef<Closer>(new Closer); }
    void upgraded(ZHTTPAsyncServer*, ZHTTPRequest*, ZWebSocketInputStream* input, ZWebSocketOutputStream* output) {
        input->cancel();
        output->cancel();
    }

protected:
    ~Closer() override = default;
};

// The endpoint on a run loop of its own thread, for the life of the object.
class EndpointThread {
public:
    EndpointThread() {
        m_listener = ZSocket::tcpSocketBoundToEndpoint(loopback(0).get(), /*reuseAddress=*/false);
        if (!m_listener || m_listener->listen(1024).failed())
            return;
        port = m_listener->localEndpoint()->port();
        m_loop = ZRunLoop::create();
        m_thread = std::thread([this] {
            ZRef<ZHTTPAsyncServer> server = ZHTTPAsyncServer::initWithListeners(ZArray::arrayWithObject(m_listener.get()).get());
            ZRef<Closer> closer = Closer::create();
            server->addWebSocketHandler(ZSelector::createWithMethod(closer.get(), &Closer::upgraded));
            (void)server->start(m_loop.get());  // the timer id is not needed
            m_isRunning = true;
            (void)m_loop->runUntil(0);  // until stop
            server->stop();
        });
        while (!m_isRunning)
            std::this_thread::yield();
    }
    ~EndpointThread() {
        if (m_loop)
            m_loop->stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    int32_t port = 0;

private:
    ZRef<ZServerSocket> m_listener;
    ZRef<ZRunLoop> m_loop;
    std::thread m_thread;
    std::atomic<bool> m_isRunning{false};
};

// nginx answering every request with an empty 200 and closing.
class Nginx {
public:
    Nginx() {
        char folder[] = "/tmp/telvane-bench-nginx-XXXXXX";
        if (!mkdtemp(folder))
            return;
        m_folder = folder;
        port = freePort();
        std::ofstream(m_folder + "/nginx.conf")
            << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            << "error_log " << m_folder << "/error.log;\npid " << m_folder << "/nginx.pid;\n"
            << "events { worker_connections 1024; }\n"
            << "http {\n  access_log off;\n  keepalive_timeout 0;\n"
            << "  client_body_temp_path " << m_folder << "/body;\n"
            << "  server {\n    listen 127.0.0.1:" << port << ";\n    location / { return 200 \"\"; }\n  }\n}\n";
        std::vector<std::string> args = {"/usr/sbin/nginx", "-p", m_folder, "-c", m_folder + "/nginx.conf"};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
    }
    ~Nginx() {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (!m_folder.empty())
            (void)!std::system(("rm -rf " + m_folder).c_str());
    }
    bool isRunning() const { return m_pid > 0; }
    int32_t port = 0;

private:
    std::string m_folder;
    pid_t m_pid = -1;
};

struct WrkFigures {
    double requestsPerSecond = 0;
    double p50Milliseconds = 0;
    double p99Milliseconds = 0;
    bool isValid = false;
};

double milliseconds(const std::string& text) {
    const double value = std::atof(text.c_str());
    if (text.find("us") != std::string::npos)
        return value / 1000;
    if (text.find("ms") != std::string::npos)
        return value;
    return value * 1000;  // "s"
}

// wrk with the upgrade headers of the RFC's example key, for two seconds.
WrkFigures runWrk(int32_t port, int connections) {
    const std::string command = "wrk -t" + std::to_string(connections < 2 ? 1 : 2) + " -c" + std::to_string(connections) +
                                " -d2s --latency -H 'Upgrade: websocket' -H 'Connection: Upgrade' "
                                "-H 'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==' -H 'Sec-WebSocket-Version: 13' "
                                "http://127.0.0.1:" + std::to_string(port) + "/ 2>&1";
    WrkFigures figures;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return figures;
    char line[512];
    while (fgets(line, sizeof line, pipe)) {
        char unit[64] = {};
        double value = 0;
        if (sscanf(line, " Requests/sec: %lf", &value) == 1) {
            figures.requestsPerSecond = value;
            figures.isValid = true;
        } else if (sscanf(line, " 50%% %63s", unit) == 1) {
            figures.p50Milliseconds = milliseconds(unit);
        } else if (sscanf(line, " 99%% %63s", unit) == 1) {
            figures.p99Milliseconds = milliseconds(unit);
        }
    }
    pclose(pipe);
    return figures;
}

void BM_HandshakesVersusNginx(benchmark::State& state) {
    // Like nginx's access log, our debug lines are off while it runs.
    ZDebugSetLevel(0);
    EndpointThread endpoint;
    Nginx nginx;
    if (endpoint.port == 0 || !nginx.isRunning()) {
        state.SkipWithError("a server did not start");
        return;
    }
    const int connections = static_cast<int>(state.range(0));
    WrkFigures ours, theirs;
    for (auto _ : state) {
        ours = runWrk(endpoint.port, connections);
        theirs = runWrk(nginx.port, connections);
        if (!ours.isValid || !theirs.isValid) {
            state.SkipWithError("wrk gave no figures");
            return;
        }
    }
    state.counters["ours_per_s"] = ours.requestsPerSecond;
    state.counters["nginx_per_s"] = theirs.requestsPerSecond;
    state.counters["ours_p50_ms"] = ours.p50Milliseconds;
    state.counters["ours_p99_ms"] = ours.p99Milliseconds;
    state.counters["nginx_p50_ms"] = theirs.p50Milliseconds;
    state.counters["nginx_p99_ms"] = theirs.p99Milliseconds;
    state.counters["ratio_to_nginx"] = theirs.requestsPerSecond > 0 ? ours.requestsPerSecond / theirs.requestsPerSecond : 0;
}
BENCHMARK(BM_HandshakesVersusNginx)->Arg(1)->Arg(10)->Arg(100)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
