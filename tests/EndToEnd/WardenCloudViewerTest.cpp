// A view-only viewer through the cloud: Warden registers with the Python
// test gateway, whose long poll brings a "tunnelconnect" for a viewer the
// gateway does not trust; the viewer's side of the connection
// (hyper_viewer.py) settles on the tunnel and bridges it to a local port,
// where the Python viewer asks the local user to let it watch. The user
// allows it in the agent's prompt; the viewer then sees frames of the screen,
// and its pointer move and typing change nothing on it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "EndToEnd/CloudGatewayStandIn.h"
#include "EndToEnd/WardenWithTrayAgentTest.h"

using namespace warden_e2e;

namespace {

class WardenCloudViewerTest : public WardenWithTrayAgentTest {
protected:
    void SetUp() override {
        ASSERT_EQ(m_cloud.start({{"tok-observe", "viewer-uid", R"({"email": "v@example.com", "trusted": false})"}}),
                  "");
        WardenWithTrayAgentTest::SetUp();
    }

    std::string cloudSettings() const override { return m_cloud.settings(); }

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

    CloudGatewayStandIn m_cloud;
};

// The viewer is offered the ask methods, waits for the local user, sees
// frames once allowed, and its input is refused with the observe-mode
// error: the pointer stays where it was and its text never reaches the
// focused window, where a viewer with the access code then types.
TEST_F(WardenCloudViewerTest, AViewOnlyViewerWatchesButChangesNothing) {
    KeyRecorder recorder(m_xvfb.name());
    ASSERT_TRUE(recorder.isValid());
    const int bridge = m_cloud.bridge(0, 2 * kStartSeconds, talkers());
    ASSERT_GT(bridge, 0) << m_cloud.sideOutput(0) << m_warden->output();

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
        EXPECT_EQ(text.find(CloudGatewayStandIn::kKeyBase64), std::string::npos);
}

}  // namespace
