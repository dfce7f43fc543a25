// The project's stand-in for the cloud gateway (tests/Service/Cloud/
// gateway.py) and the viewers' sides of cloud connections
// (tests/Service/Cloud/hyper_viewer.py), for tests of Warden's cloud
// viewers. The gateway's long poll brings Warden one "tunnelconnect" for
// each viewer, in order (later polls are held), with the viewer's machine id,
// a session key and the viewer's user information; the viewer's side
// listens for Warden's tunnel stream, settles on it and bridges the session
// to a local port, where a protocol viewer (e2e_observer.py...) connects.
//
//   CloudGatewayStandIn cloud;
//   ASSERT_EQ(cloud.start({{"tok-a", "viewer-uid", R"({"trusted": false})"}}), "");
//   ... Warden with cloud.settings() ...
//   const int port = cloud.bridge(0, 60.0, talkers);
#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Service/Host/TLWardenTestProcess.h"
#include "Support/ZTemporaryDirectory.h"

namespace warden_e2e {

class CloudGatewayStandIn {
public:
    // The session key as the gateway sends it (base64 of 00 01 .. 0f), and in hex.
    static constexpr char kKeyBase64[] = "AAECAwQFBgcICQoLDA0ODw==";
    static constexpr char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";

    struct Viewer {
        std::string token;
        std::string machine;
        std::string userInfo;  // a JSON object: what the gateway says of the viewer
    };

    // Starts the gateway and each viewer's side, and scripts the gateway's
    // requests for Warden; what failed, "" when nothing did.
    std::string start(const std::vector<Viewer>& viewers) {
        if (!m_folder.isValid())
            return "no folder";
        m_gateway = std::make_unique<warden_test::Process>(std::vector<std::string>{
            "/usr/bin/python3", sourceDir() + "/tests/Service/Cloud/gateway.py", m_folder.path()});
        if (!m_gateway->waitFor("\n", kSeconds))
            return "the gateway did not start: " + m_gateway->output();
        m_port = std::atoi(m_gateway->output().c_str());
        if (m_port <= 0)
            return "the gateway said no port: " + m_gateway->output();
        std::string actions;
        for (const Viewer& viewer : viewers) {
            auto side = std::make_unique<warden_test::Process>(std::vector<std::string>{
                "/usr/bin/python3", sourceDir() + "/tests/Service/Cloud/hyper_viewer.py", "--gateway-listen",
                "--token", viewer.token, "--machine", viewer.machine, "--path", "tunnel", "--key", kKeyHex});
            if (!side->waitFor("listening ", kSeconds) || !side->waitFor("\n", kSeconds))
                return "a viewer's side did not start: " + side->output();
            const int entry = warden_test::numberAfter(side->output(), "listening ");
            if (entry <= 0)
                return "a viewer's side said no port: " + side->output();
            actions += R"({"plist": {"status": 0, "msgtype": "tunnelconnect", "token": ")" + viewer.token +
                       R"(", "tunnels": [{"entries": ["tcp://127.0.0.1:)" + std::to_string(entry) +
                       R"("]}], "crypt": "aes128_cbc", "cryptkey": {"data": ")" + kKeyBase64 +
                       R"("}, "machineuid": ")" + viewer.machine + R"(", "userinfo": )" + viewer.userInfo + "}}, ";
            m_sides.push_back(std::move(side));
        }
        if (!writeText(m_folder / "script.json", R"({"agentaction": [)" + actions + R"({"hold": true}]})"))
            return "the gateway's script could not be written";
        return "";
    }

    // The lines of Warden's settings that make it use this gateway.
    std::string settings() const {
        return "enable_cloud_connections=true\nenable_tlp=true\ngs_url=http://127.0.0.1:" + std::to_string(m_port) +
               "/gs\n";
    }

    // The local port of the viewer's bridge once Warden's tunnel reached its
    // side (the others' output read meanwhile); -1 when it did not in time.
    int bridge(size_t viewer, double seconds, const std::vector<warden_test::Process*>& others) {
        warden_test::Process& side = *m_sides.at(viewer);
        if (!side.waitFor("bridge ", seconds, others) || !side.waitFor("\n", seconds))
            return -1;
        return warden_test::numberAfter(side.output(), "bridge ");
    }

    // What the viewer's side printed.
    std::string sideOutput(size_t viewer) const { return m_sides.at(viewer)->output(); }

private:
    static constexpr double kSeconds = 60.0;

    static std::string sourceDir() {
        const char* source = std::getenv("TELVANE_SOURCE_DIR");
        return source ? source : ".";
    }

    static bool writeText(const std::string& path, const std::string& text) {
        FILE* file = std::fopen(path.c_str(), "wb");
        if (!file)
            return false;
        const bool isWritten = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        return std::fclose(file) == 0 && isWritten;
    }

    ZTemporaryDirectory m_folder;
    std::unique_ptr<warden_test::Process> m_gateway;
    std::vector<std::unique_ptr<warden_test::Process>> m_sides;
    int m_port = -1;
};

}  // namespace warden_e2e
