// The sound channel end to end: the Python viewer over TCP on 127.0.0.1,
// the protocol server, and the module capturing a private PulseAudio
// daemon's default sink while the viewer plays a tone into it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Engine/TLP/Sound/TLPSoundViewerSession.h"
#include "Engine/TLP/TLPTestSupport.h"
#include "Support/ZPeerCommand.h"
#include "Support/ZPulseAudioServer.h"

using namespace TLPTest;

namespace {

// Serves one viewer run with the arguments; answers its printed lines.
std::vector<std::string> runViewer(const std::string& arguments) {
    TLPSoundTest::ViewerRun run = TLPSoundTest::runSoundViewer("tests/Engine/TLP/Sound/tlp_sound_viewer.py", arguments);
    EXPECT_TRUE(run.ok) << "the viewer failed or was not served";
    return run.lines;
}

bool hasLine(const std::vector<std::string>& lines, const std::string& prefix) {
    for (const std::string& line : lines) {
        if (line.rfind(prefix, 0) == 0)
            return true;
    }
    return false;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& line : lines)
        all += line + "\n";
    return all;
}

}  // namespace

// The list the 48 kHz stereo 16-bit sink gives, in order: AAC, Opus, the
// capture's PCM, then its conversions.
constexpr char kFormats[] =
    "formats 2 codes 8 list 1103/44100/2/16;1106/48000/2/16;1000/48000/2/16;1000/48000/2/32;1000/44100/2/16;"
    "1000/44100/2/32;1000/96000/2/16;1000/96000/2/32";

TEST(TLPSoundServerPulseTest, AViewerHearsTheToneInTheFormatItChose) {
    struct Case {
        const char* choice;
        const char* sample;  // the first sample's line, up to its size
        int rate;
    };
    const Case cases[] = {
        {"aac", "sample 0 aac ", 44100},
        {"opus", "sample 0 opus ", 48000},
        {"pcm:48000:16", "sample 0 - ", 48000},  // PCM samples carry no codec name
        {"pcm:44100:16", "sample 0 - ", 44100},
        {"pcm:96000:32", "sample 0 - ", 96000},
    };
    for (const Case& c : cases) {
        ZPulseAudioServer pulse;
        Z_START_PULSEAUDIO_OR_SKIP(pulse, {"load-module module-null-sink sink_name=speakers rate=48000 channels=2"});
        const std::string tone = pulse.folder() + "/tone.wav";
        ZPeerOutput made = pulse.run("sox -n -r 48000 -c 2 -b 16 " + tone + " synth 1.5 sine 1000 vol 0.5");
        ASSERT_TRUE(made.ok) << made.text;
        const std::string heard = pulse.folder() + "/heard.raw";
        const std::vector<std::string> lines = runViewer(std::string("2 ") + c.choice + " " + heard + " " + tone);
        ASSERT_GE(lines.size(), 5u) << c.choice << "\n" << joined(lines);
        EXPECT_EQ(lines[0], "open 5 0");
        EXPECT_EQ(lines[1], kFormats);
        EXPECT_EQ(lines[2].rfind(c.sample, 0), 0u) << lines[2];
        EXPECT_TRUE(hasLine(lines, "saved ")) << joined(lines) << "pulseaudio's log:\n" << pulse.readLog();
        EXPECT_EQ(lines.back(), "closed");
        ZPeerOutput peak = ZRunPeerCommand("/usr/bin/python3 " + sourceDir() + "/tests/ArborMedia/Audio/tone_peak.py " +
                                           std::to_string(c.rate) + " " + heard + " 2>&1");
        ASSERT_TRUE(peak.ok) << peak.text;
        EXPECT_NEAR(std::stod(peak.text), 1000.0, 3.0) << c.choice;
    }
}

TEST(TLPSoundServerPulseTest, ANewDefaultSinkRestartsANewerViewerAndEndsAnOlderOne) {
    struct Case {
        const char* version;
        const char* after;  // the line after the switch
    };
    for (const Case& c : {Case{"2", kFormats}, Case{"1", "error -10123 Audio processing error"}}) {
        ZPulseAudioServer pulse;
        Z_START_PULSEAUDIO_OR_SKIP(pulse, {"load-module module-null-sink sink_name=speakers rate=48000 channels=2",
                                           "load-module module-null-sink sink_name=other rate=48000 channels=2",
                                           "set-default-sink speakers"});
        const std::string tone = pulse.folder() + "/tone.wav";
        ZPeerOutput made = pulse.run("sox -n -r 48000 -c 2 -b 16 " + tone + " synth 1.5 sine 1000 vol 0.5");
        ASSERT_TRUE(made.ok) << made.text;
        const std::string heard = pulse.folder() + "/heard.raw";
        const std::vector<std::string> lines =
            runViewer(std::string(c.version) + " opus " + heard + " " + tone + " other");
        ASSERT_GE(lines.size(), 6u) << joined(lines);
        EXPECT_EQ(lines[1], kFormats);
        EXPECT_TRUE(lines[3].rfind("saved ", 0) == 0) << joined(lines);
        EXPECT_EQ(lines[4], c.after) << joined(lines);
        if (std::string(c.version) == "2") {
            EXPECT_EQ(lines[5].rfind("sample 0 opus ", 0), 0u) << joined(lines);
        }
        EXPECT_EQ(lines.back(), "closed");
    }
}

TEST(TLPSoundServerPulseTest, WhatCannotStartIsReported) {
    struct Case {
        const char* what;
        std::vector<std::string> script;
        const char* choice;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"a format never offered",
         {"load-module module-null-sink sink_name=speakers rate=48000 channels=2"},
         "missing",
         {"open 5 0", kFormats, "error -1 Failed to start audio", "closed"}},
        {"no default sink", {}, "opus", {"open 5 0", "error -1 Failed to init sound device", "closed"}},
    };
    for (const Case& c : cases) {
        ZPulseAudioServer pulse;
        Z_START_PULSEAUDIO_OR_SKIP(pulse, c.script);
        const std::vector<std::string> lines =
            runViewer(std::string("2 ") + c.choice + " " + pulse.folder() + "/heard.raw " + pulse.folder() + "/none.wav");
        EXPECT_EQ(lines, c.expected) << c.what;
    }
}
