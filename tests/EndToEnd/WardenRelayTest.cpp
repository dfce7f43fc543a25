// Relays to local services through Warden's direct port: the settings enable
// VNC on a port where a stand-in VNC server answers; the local-services scan
// finds it, and an authenticated viewer is relayed to it. Another listening
// port that no enabled service names is refused.
#include "EndToEnd/WardenWithTrayAgentTest.h"

namespace {

using namespace warden_e2e;

class WardenRelayTest : public WardenWithTrayAgentTest {
protected:
    WardenRelayTest()
        : m_services({"/usr/bin/python3", sourceDir() + "/tests/EndToEnd/e2e_relay_viewer.py", "serve"}) {
        if (m_services.waitFor(" ready", kStartSeconds))
            (void)std::sscanf(m_services.output().c_str(), "ports %d %d", &m_listed, &m_unlisted);
    }

    std::string cloudSettings() const override {
        return "enable_cloud_connections=false\nenable_vnc=true\nvnc_port=" + std::to_string(m_listed) + "\n";
    }

    // A viewer's relay to the port: what it printed once it closed.
    std::string relayTo(int port) {
        Process viewer({"/usr/bin/python3", sourceDir() + "/tests/EndToEnd/e2e_relay_viewer.py", "relay",
                        std::to_string(m_port), kAccessCode, std::to_string(port)});
        EXPECT_TRUE(viewer.waitFor("closed", kStartSeconds, talkers())) << viewer.output();
        return viewer.output();
    }

    Process m_services;
    int m_listed = -1;
    int m_unlisted = -1;
};

TEST_F(WardenRelayTest, RelaysOnlyToServicesTheScanFound) {
    ASSERT_GT(m_listed, 0) << m_services.output();
    ASSERT_GT(m_unlisted, 0) << m_services.output();
    ASSERT_TRUE(m_warden->waitFor("discovered scanned RFB on " + std::to_string(m_listed), kStartSeconds, talkers()))
        << m_warden->output();

    const std::string relayed = relayTo(m_listed);
    EXPECT_NE(relayed.find("relay 0\ngreeting RFB 003.008\necho through the relay\n"), std::string::npos)
        << relayed;

    // Listening, but not a service the settings enable: the scan never
    // probed it.
    const std::string refused = relayTo(m_unlisted);
    EXPECT_NE(refused.find("relay -8\n"), std::string::npos) << refused;
}

}  // namespace
