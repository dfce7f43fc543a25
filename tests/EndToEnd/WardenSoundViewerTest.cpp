// The sound of the agent's session reaching a viewer through Warden and the
// remote-control agent it starts, on a private PulseAudio daemon that the
// session user's client configuration names (the agent runs with that
// user's environment, not the test's).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "EndToEnd/WardenWithTrayAgentTest.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZPulseAudioServer.h"

namespace {

using namespace warden_e2e;

class WardenSoundViewerTest : public WardenWithTrayAgentTest {
protected:
    void beforeTray() override {
        Z_START_PULSEAUDIO_OR_SKIP(m_pulse, {"load-module module-null-sink sink_name=speakers rate=48000 channels=2"});
        // The session user's PulseAudio client configuration names the
        // daemon (~/.config/pulse/client.conf), as a user's own does when
        // the daemon is not at its usual place.
        const std::string folder = m_folder / ".config/pulse";  // HOME is the folder
        std::error_code error;
        ASSERT_TRUE(std::filesystem::create_directories(folder, error)) << error.message();
        ASSERT_TRUE(writeFile(folder + "/client.conf", "default-server = unix:" + m_pulse.folder() + "/native\n",
                              0644));
    }

    ZPulseAudioServer m_pulse;
};

// A viewer that asks for AAC alone is offered it first and hears the tone
// played in the session, decoded from the AAC it receives.
TEST_F(WardenSoundViewerTest, AViewerThatAsksOnlyForAACHearsTheSession) {
    const std::string tone = m_pulse.folder() + "/tone.wav";
    ZPeerOutput made = m_pulse.run("sox -n -r 48000 -c 2 -b 16 " + tone + " synth 3 sine 1000 vol 0.5");
    ASSERT_TRUE(made.ok) << made.text;
    const std::string heard = m_pulse.folder() + "/heard.raw";
    Process viewer({"/usr/bin/python3", sourceDir() + "/tests/EndToEnd/e2e_sound_viewer.py", std::to_string(m_port),
                    kAccessCode, "2", "aac", heard, tone});
    ASSERT_TRUE(viewer.waitFor("closed", 4 * kStartSeconds, talkers())) << viewer.output() << m_warden->output();
    EXPECT_TRUE(viewer.saw("open 5 0\nformats 2 codes 8 list 1103/44100/2/16;")) << viewer.output();
    EXPECT_TRUE(viewer.saw("\nsample 0 aac ")) << viewer.output();
    ASSERT_TRUE(viewer.saw("\nsaved ")) << viewer.output();
    ZPeerOutput peak = ZRunPeerCommand("/usr/bin/python3 " + sourceDir() + "/tests/ArborMedia/Audio/tone_peak.py 44100 " +
                                       heard + " 2>&1");
    ASSERT_TRUE(peak.ok) << peak.text;
    EXPECT_NEAR(std::stod(peak.text), 1000.0, 3.0);
}

}  // namespace
