// The memory of the session agent (the remote-control agent Warden starts
// for the viewer's session, which captures and encodes the screen) across
// one viewer: its resident size once the video channel is open, the most it
// held while the viewer watched, and what it holds once the viewer has left,
// its video has stopped and its connection is gone.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <vector>

#include "EndToEnd/WardenWithTrayAgentTest.h"

using namespace warden_e2e;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kIsSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kIsSanitized = true;
#else
constexpr bool kIsSanitized = false;
#endif
#else
constexpr bool kIsSanitized = false;
#endif

// The figure of /proc/<pid>/status in kB ("VmRSS", "VmHWM"), -1 when the
// process or the line is not there.
long statusFigure(pid_t pid, const std::string& name) {
    const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("\n" + name + ":");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + name.size() + 2);
}

class SessionAgentMemoryTest : public WardenWithTrayAgentTest {
protected:
    // The remote-control agent Warden started from the test's folder, or -1.
    pid_t sessionAgent() const {
        const std::string wanted = (m_folder / "TelvaneAgent") + std::string("\0--rc", 5);
        pid_t found = -1;
        DIR* proc = opendir("/proc");
        if (!proc)
            return -1;
        while (dirent* entry = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (pid > 1 && readFile("/proc/" + std::string(entry->d_name) + "/cmdline").rfind(wanted, 0) == 0)
                found = pid;
        }
        closedir(proc);
        return found;
    }
};

// Before: the video channel open, video not started yet. During: the
// agent's peak while the viewer watches. After: once the viewer has gone,
// the agent's video server has stopped and the viewer's connection has
// ended. Where the allocator gives freed memory back to the system (not
// under AddressSanitizer, whose quarantine keeps it), the agent must be back
// within 10 % of where it was before the viewer came; in every build it must
// not have loaded an OpenCL driver.
TEST_F(SessionAgentMemoryTest, GivesBackWhatAViewerTookOnceItLeaves) {
    const std::string folder = m_folder / "memory";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    Process viewer({"/usr/bin/python3", sourceDir() + "/tests/EndToEnd/e2e_memory_viewer.py", std::to_string(m_port),
                    kAccessCode, folder});
    ASSERT_TRUE(viewer.waitFor("open 5 0\n", kStartSeconds, talkers())) << viewer.output() << m_warden->output();
    const pid_t agent = sessionAgent();
    ASSERT_GT(agent, 0) << m_warden->output();
    const long before = statusFigure(agent, "VmRSS");
    ASSERT_GT(before, 0);

    ASSERT_TRUE(viewer.writeLine("watch"));
    ASSERT_TRUE(viewer.waitFor("frame 2 markers", kStartSeconds, talkers())) << viewer.output() << m_warden->output();
    // A block of fine detail moves across the flat screen: each place is
    // captured, encoded and decoded by the viewer before the next.
    std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(m_xvfb.name().c_str()), XCloseDisplay);
    ASSERT_NE(display, nullptr);
    for (int step = 0; step < 8; ++step) {
        const int left = 100 + step * 200, top = 60 + step * 110;
        ASSERT_TRUE(ZX11PaintPixels(display.get(), [&](int x, int y) {
            return x >= left && x < left + 256 && y >= top && y < top + 256 ? ZX11PatternAt(x, y) : kFlatColour;
        }));
        const std::string output = viewer.output();
        const size_t last = output.rfind("\nframe ");
        ASSERT_NE(last, std::string::npos) << output;
        const std::string next = "frame " + std::to_string(std::atoi(output.c_str() + last + 7) + 2) + " markers";
        ASSERT_TRUE(viewer.waitFor(next, kStartSeconds, talkers())) << viewer.output();
    }
    const long during = statusFigure(agent, "VmHWM");
    viewer.signal(SIGKILL);  // the viewer drops the link
    (void)viewer.waitForExit(kStartSeconds);

    // The video server stops, and the viewer's connection is gone with its
    // writer, the last of its parts.
    ASSERT_TRUE(waitForFileTexts(m_folder / "Logs/AgentRC.log", {"TLPVideoServer::stopped", "~TLPMultichannelWriter"},
                                 kStartSeconds))
        << readFile(m_folder / "Logs/AgentRC.log");
    const long after = statusFigure(agent, "VmRSS");
    ASSERT_GT(after, 0) << "the session agent ended";
    std::printf("session agent memory (kB): before %ld, during (peak) %ld, after %ld%s\n", before, during, after,
                kIsSanitized ? " (AddressSanitizer)" : "");
    if (!kIsSanitized) {
        EXPECT_LE(after, before + before / 10) << "before " << before << " kB, during " << during << " kB";
    }
    // Without an adapter to share frames with, no OpenCL driver was loaded
    // (it would stay mapped, tens of megabytes, for the agent's whole life).
    EXPECT_EQ(readFile("/proc/" + std::to_string(agent) + "/maps").find("pocl"), std::string::npos);
}

}  // namespace
