// The road the end-to-end benchmarks measure: a private 1920 x 1080 Xvfb,
// Warden with direct connections on a free port and a custom access code,
// and a tray agent of the display's session. Warden starts the session's
// remote-control agent from its own folder when a viewer comes.
// TELVANE_BENCH_AGENT, when set, is the agent program used instead of the
// build's.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Service/Host/TLWardenTestProcess.h"
#include "Support/ZBenchLoopback.h"
#include "Support/ZXvfbServer.h"

namespace ZBench {

// The source tree, where the viewers in Python are.
inline std::string sourceDir() {
    const char* source = std::getenv("TELVANE_SOURCE_DIR");
    return source ? source : TELVANE_SOURCE_DIR_DEFAULT;
}

// A benchmark cannot measure without its road: it says why and aborts.
[[noreturn]] inline void giveUp(const std::string& why) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", why.c_str());
    std::abort();
}

// Light and shade with grain, as a photograph has: the pixel at x, y of a
// 480 x 320 picture, moved sideways by phase.
inline unsigned long photographAt(int x, int y, int phase) {
    const double light = 50.0 * std::sin((x + phase) / 37.0 + y / 59.0) + 30.0 * std::sin(std::hypot(x - 240, y - 160) / 21.0);
    const unsigned grain = (static_cast<unsigned>(x) * 2654435761u) ^ (static_cast<unsigned>(y) * 40503u);
    unsigned long pixel = 0;
    for (int channel = 0; channel < 3; ++channel) {
        const double value = 110.0 + 30.0 * channel + light * (1.0 - 0.25 * channel) +
                             static_cast<double>((grain >> (channel * 5)) & 15) - 7.5;
        pixel = (pixel << 8) | static_cast<unsigned long>(std::lround(std::clamp(value, 0.0, 255.0)));
    }
    return pixel;
}

}  // namespace ZBench

class ZBenchWardenRoad {
public:
    // Starts the three; a benchmark cannot measure without them, so a
    // failure prints why and aborts.
    ZBenchWardenRoad(const std::string& accessCode, double waitSeconds) : m_waitSeconds(waitSeconds) {
        std::string why;
        if (!m_xvfb.start(why, "1920x1080x24"))
            ZBench::giveUp("Xvfb: " + why);
        // TELVANE_BENCH_AGENT names another agent program, to compare two
        // builds in one run of the benchmark.
        const char* chosen = std::getenv("TELVANE_BENCH_AGENT");
        const std::string agentSource = chosen && *chosen ? chosen : TELVANE_AGENT_PATH;
        m_agent = m_folder / "TelvaneAgent";
        if (link(agentSource.c_str(), m_agent.c_str()) != 0 &&
            std::system(("cp '" + agentSource + "' '" + m_agent + "'").c_str()) != 0)
            ZBench::giveUp("agent copy");
        if (chmod(m_folder.path().c_str(), 0755) != 0)
            ZBench::giveUp("folder mode");
        m_port = ZBench::freePort();
        const std::string settings = "enable_direct_connections=true\ndirect_port=" + std::to_string(m_port) +
                                     "\nenable_cloud_connections=false\nshould_connect_after_start=true\n"
                                     "access_code_type=custom\naccess_code_value=" + accessCode + "\n";
        FILE* file = std::fopen((m_folder / "settings.tlasettings").c_str(), "wb");
        if (!file || std::fputs(settings.c_str(), file) < 0 || std::fclose(file) != 0 ||
            chmod((m_folder / "settings.tlasettings").c_str(), 0600) != 0)
            ZBench::giveUp("settings");
        // Only the lines waited for reach the pipe: the debug output would
        // otherwise fill it and stall the service.
        m_warden = std::make_unique<warden_test::Process>(
            m_folder, std::vector<std::string>{},
            std::vector<std::pair<std::string, std::string>>{{"HOME", m_folder.path()}, {"DISPLAY", display()}},
            std::vector<std::string>{"/bin/bash", "-c",
                                     "exec \"$0\" \"$@\" 2> >(grep --line-buffered -E "
                                     "'starting local TCP server|got message: updateState' >&2)"});
        if (!m_warden->waitFor("starting local TCP server at 0.0.0.0:" + std::to_string(m_port), m_waitSeconds))
            ZBench::giveUp("Warden: " + m_warden->output());
        std::vector<std::string> argv = {"/usr/bin/env", "-i"};
        for (const std::string& variable :
             m_folder.environment({{"DISPLAY", display()}, {"HOME", m_folder.path()}, {"NO_AT_BRIDGE", "1"},
                                   {"LANG", "C.UTF-8"}}))
            argv.push_back(variable);
        argv.insert(argv.end(), {"/bin/bash", "-c", "exec \"$0\" --tray 2>/dev/null", m_agent});
        m_tray = std::make_unique<warden_test::Process>(argv);
        if (!m_warden->waitFor("RPC: got message: updateState.", m_waitSeconds))
            ZBench::giveUp("tray agent");
    }

    // Warden ends its agents when it stops; then the tray agent ends.
    ~ZBenchWardenRoad() {
        m_warden->signal(SIGINT);
        (void)m_warden->waitForExit(m_waitSeconds);  // killed by its destructor should it hang
        m_tray->signal(SIGTERM);
        (void)m_tray->waitForExit(m_waitSeconds);
    }

    ZBenchWardenRoad(const ZBenchWardenRoad&) = delete;
    ZBenchWardenRoad& operator=(const ZBenchWardenRoad&) = delete;

    const std::string& display() const { return m_xvfb.name(); }
    int port() const { return m_port; }
    pid_t xServer() const { return m_xvfb.pid(); }
    pid_t warden() const { return m_warden->pid(); }
    pid_t tray() const { return m_tray->pid(); }
    // The agent program Warden starts, as its path in Warden's folder.
    const std::string& agentPath() const { return m_agent; }

private:
    double m_waitSeconds;
    ZXvfbServer m_xvfb;
    warden_test::Folder m_folder;
    std::string m_agent;
    int m_port = -1;
    std::unique_ptr<warden_test::Process> m_warden;
    std::unique_ptr<warden_test::Process> m_tray;
};
