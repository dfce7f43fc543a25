// The gateway client tests' peer: gateway.py (beside this file) on a free
// loopback port, plain or TLS, scripted through DIR/script.json and
// recording every request in DIR/requests.jsonl; plus running the main run
// loop until a condition holds.
#pragma once

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ArborFoundation/RunLoop/ZRunLoop.h"
#include "ArborFoundation/Text/ZString.h"
#include "ArborFoundation/URL/ZURL.h"
#include "ArborFoundation/Values/ZNumber.h"
#include "ArborModules/HTTPProto/ZHTTPTestServers.h"
#include "Support/ZTemporaryDirectory.h"

namespace gs_test {

inline ZRef<ZString> Z(const std::string& s) { return ZString::stringWithUTF8String(s.c_str()); }
inline ZRef<ZURL> U(const std::string& s) { return ZURL::URLWithString(Z(s).get()); }

// Runs the main run loop in slices (seconds) until the condition holds or
// the bound passes; true when it holds.
inline bool runUntil(const std::function<bool()>& condition, std::chrono::milliseconds bound = std::chrono::seconds(15),
                     double slice = 0.02) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        if (ZRunLoop::mainRunLoop()->runUntil(slice).failed())
            return false;
    }
    return true;
}

struct TestGateway {
    ZTemporaryDirectory directory;
    std::unique_ptr<http_test::PythonServer> server;
    bool isTLS = false;

    // certificate and key: PEM files for TLS; empty for plain HTTP.
    // extraArguments follow them ("--tunnels" and its certificate and key).
    explicit TestGateway(const std::string& certificate = "", const std::string& key = "",
                         const std::vector<std::string>& extraArguments = {}) {
        if (!directory.isValid())
            return;
        isTLS = !certificate.empty();
        const char* source = std::getenv("TELVANE_SOURCE_DIR");
        const std::string gateway = std::string(source ? source : ".") + "/tests/Service/Cloud/gateway.py";
        std::string args = "['gateway', '" + directory.path() + "'";
        if (isTLS)
            args += ", '" + certificate + "', '" + key + "'";
        for (const std::string& argument : extraArguments)
            args += ", '" + argument + "'";
        args += "]";
        server = std::make_unique<http_test::PythonServer>("import runpy, sys\nsys.argv = " + args +
                                                           "\nrunpy.run_path('" + gateway + "', run_name='__main__')\n");
    }
    bool isRunning() const { return server && server->port > 0 && http_test::waitForListener(server->port); }
    int port() const { return server ? server->port : 0; }
    std::string url(const std::string& path = "") const {
        return std::string(isTLS ? "https" : "http") + "://127.0.0.1:" + std::to_string(port()) + path;
    }
    // Replaces the script (JSON text, see gateway.py).
    void script(const std::string& json) const {
        const std::string path = directory.path() + "/script.json";
        std::ofstream(path + ".new") << json;
        std::rename((path + ".new").c_str(), path.c_str());
    }
    // The port of a tunnel entry kind ("tcp", "ws", "wss") from DIR/tunnels.json;
    // 0 when there is none.
    int tunnelPort(const std::string& kind) const {
        std::ifstream in(directory.path() + "/tunnels.json");
        std::stringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        const size_t at = all.find("\"" + kind + "\": ");
        return at == std::string::npos ? 0 : std::atoi(all.c_str() + at + kind.size() + 4);
    }
    // Every tunnel event so far (DIR/tunnels.jsonl), one JSON text each.
    std::vector<std::string> tunnelEvents() const {
        std::vector<std::string> lines;
        std::ifstream in(directory.path() + "/tunnels.jsonl");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // The UDP targets (address, port) from DIR/udp.json, in order; empty
    // without "--udp".
    std::vector<std::pair<std::string, int>> udpTargets() const {
        std::ifstream in(directory.path() + "/udp.json");
        std::stringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        std::vector<std::pair<std::string, int>> targets;
        // Entries read ["address", port].
        for (size_t at = all.find("[\""); at != std::string::npos; at = all.find("[\"", at + 1)) {
            const size_t end = all.find('"', at + 2);
            if (end == std::string::npos)
                break;
            targets.emplace_back(all.substr(at + 2, end - at - 2), std::atoi(all.c_str() + all.find(',', end) + 1));
        }
        return targets;
    }
    // Every datagram the UDP targets received (DIR/udp.jsonl), one JSON text
    // each.
    std::vector<std::string> udpEvents() const {
        std::vector<std::string> lines;
        std::ifstream in(directory.path() + "/udp.jsonl");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Every recorded request so far, one JSON text each.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::ifstream in(directory.path() + "/requests.jsonl");
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

}  // namespace gs_test
