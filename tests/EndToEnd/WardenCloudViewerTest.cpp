// A view-only viewer through the cloud: Warden registers with the Python
// test gateway, whose long poll brings a "tunnelconnect" for a viewer the
// gateway does not trust; the viewer's side of the connection
// (hyper_viewer.py) settles on the tunnel and bridges it to a local port,
// where the Python viewer asks the local user to let it watch. The user
// allows it in the agent's prompt; the viewer then sees frames of the screen,
// and its pointer move and typing change nothing on it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "EndToEnd/WardenWithTrayAgentTest.h"

using namespace warden_e2e;

namespace {

// The session key as the gateway sends it (base64 of 00 01 .. 0f), and in hex.
constexpr char kKeyBase64[] = "AAECAwQFBgcICQoLDA0ODw==";
constexpr char kKeyHex[] = "000102030405060708090a0b0c0d0e0f";

using warden_test::numberAfter;

class WardenCloudViewerTest : public WardenWithTrayAgentTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_gatewayFolder.isValid());
        m_gateway = std::make_unique<Process>(std::vector<std::string>{
            "/usr/bin/python3", sourceDir() + "/tests/Service/Cloud/gateway.py", m_gatewayFolder.path()});
        ASSERT_TRUE(m_gateway->waitFor("\n", kStartSeconds)) << m_gateway->output();
        m_gatewayPort = std::atoi(m_gateway->output().c_str());
        ASSERT_GT(m_gatewayPort, 0) << m_gateway->output();
        // The viewer's side listens for Warden's tunnel stream.
        m_hyper = std::make_unique<Process>(std::vector<std::string>{
            "/usr/bin/python3", sourceDir() + "/tests/Service/Cloud/hyper_viewer.py", "--gateway-listen", "--token",
            "tok-observe", "--machine", "viewer-uid", "--path", "tunnel", "--key", kKeyHex});
        ASSERT_TRUE(m_hyper->waitFor("listening ", kStartSeconds)) << m_hyper->output();
        ASSERT_TRUE(m_hyper->waitFor("\n", kStartSeconds)) << m_hyper->output();
        const int entry = numberAfter(m_hyper->output(), "listening ");
        ASSERT_GT(entry, 0) << m_hyper->output();
        // The first long poll brings the request; later ones wait.
        ASSERT_TRUE(writeFile(
            m_gatewayFolder / "script.json",
            std::string(R"({"agentaction": [{"plist": {"status": 0, "msgtype": "tunnelconnect", "token": "tok-observe", )") +
                R"("tunnels": [{"entries": ["tcp://127.0.0.1:)" + std::to_string(entry) +
                R"("]}], "crypt": "aes128_cbc", "cryptkey": {"data": ")" + kKeyBase64 +
                R"("}, "machineuid": "viewer-uid", "userinfo": {"email": "v@example.com", "trusted": false}}}, )"
                R"({"hold": true}]})",
            0600));
        WardenWithTrayAgentTest::SetUp();
    }

    std::string cloudSettings() const override {
        return "enable_cloud_connections=true\nenable_tlp=true\ngs_url=http://127.0.0.1:" +
               std::to_string(m_gatewayPort) + "/gs\n";
    }

    // Answers the agent's prompt with Allow once its window shows (xdotool
    // waits for it): the window takes the focus, and Tab moves it from Deny,
    // which has it, to Allow.
    bool allowOnPrompt() {
        Process search({"/usr/bin/env", "DISPLAY=" + m_xvfb.name(), "/usr/bin/xdotool", "search", "--sync",
                        "--onlyvisible", "--name", "^Telvane Agent$"});
        if (!search.waitFor("\n", kStartSeconds, talkers()))
            return false;
        const std::string window = search.output().substr(0, search.output().find('\n'));
        if (window.empty() || window.find_first_not_of("0123456789") != std::string::npos)
            return false;
        Process answer({"/usr/bin/env", "DISPLAY=" + m_xvfb.name(), "/usr/bin/xdotool", "windowfocus", "--sync",
                        window, "key", "Tab", "Return"});
        return answer.waitForExit(kStartSeconds) == 0;
    }

    ZTemporaryDirectory m_gatewayFolder;
    std::unique_ptr<Process> m_gateway;
    std::unique_ptr<Process> m_hyper;
    int m_gatewayPort = -1;
};

// The viewer is offered the ask methods, waits for the local user, sees
// frames once allowed, and its input is refused with the observe-mode
// error: the pointer stays where it was and its text never reaches the
// focused window, where a viewer with the access code then types.
TEST_F(WardenCloudViewerTest, AViewOnlyViewerWatchesButChangesNothing) {
    KeyRecorder recorder(m_xvfb.name());
    ASSERT_TRUE(recorder.isValid());
    ASSERT_TRUE(m_hyper->waitFor("bridge ", 2 * kStartSeconds, talkers())) << m_hyper->output() << m_warden->output();
    ASSERT_TRUE(m_hyper->waitFor("\n", kStartSeconds)) << m_hyper->output();
    const int bridge = numberAfter(m_hyper->output(), "bridge ");
    ASSERT_GT(bridge, 0) << m_hyper->output();

    const std::pair<int, int> before = pointerOf(m_xvfb.name());
    Process observer({"/usr/bin/python3", sourceDir() + "/tests/EndToEnd/e2e_observer.py", std::to_string(bridge),
                      "123", "456", "Seen"});
    ASSERT_TRUE(observer.waitFor("methods 5 2 3 9\n", kStartSeconds, talkers())) << observer.output();
    ASSERT_TRUE(allowOnPrompt()) << m_tray->output() << m_warden->output();
    ASSERT_TRUE(observer.waitFor("result 0 token 64\n", kStartSeconds, talkers())) << observer.output();
    ASSERT_TRUE(observer.waitFor("frames 2\n", kStartSeconds, talkers())) << observer.output() << m_warden->output();
    ASSERT_TRUE(observer.waitFor("open-input 6 0\n", kStartSeconds, talkers())) << observer.output();
    recorder.focus();  // the prompt had taken the focus
    ASSERT_TRUE(observer.writeLine("go"));
    ASSERT_TRUE(observer.waitFor("done\n", kStartSeconds, talkers())) << observer.output();
    EXPECT_EQ(pointerOf(m_xvfb.name()), before) << observer.output();
    // The refusals come back to the viewer, which can say why.
    EXPECT_TRUE(observer.saw("error -8 Observe mode\n")) << observer.output();
    EXPECT_TRUE(m_warden->waitFor("hyper established Tunnel", kStartSeconds)) << m_warden->output();
    observer.signal(SIGKILL);
    (void)observer.waitForExit(kStartSeconds);

    // Keys reach the window in the order they were injected: a viewer with
    // the access code types after the observer, and only its text shows.
    Process typist({"/usr/bin/python3", sourceDir() + "/tests/EndToEnd/e2e_input_viewer.py", std::to_string(m_port),
                    kAccessCode, "50", "50", "Typed"});
    ASSERT_TRUE(typist.waitFor("done", kStartSeconds, talkers())) << typist.output();
    EXPECT_EQ(recorder.waitForText("Typed", kStartSeconds), "Typed") << typist.output();
    // The session key never reaches the output.
    for (const std::string& text : {m_warden->output(), m_tray->output()})
        EXPECT_EQ(text.find(kKeyBase64), std::string::npos);
}

}  // namespace
