// The pair every end-to-end test starts: Warden in console mode with
// direct connections turned on by its settings import file, a custom access
// code and the connection informer off, and a tray agent on a private
// 1920 x 1080 X server; plus the
// X and file helpers the tests check the road with.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <vector>

#include "ArborFoundation/Sockets/ZLoopbackSockets.h"
#include "Service/Host/TLWardenTestProcess.h"
#include "Support/ZTemporaryDirectory.h"
#include "Support/ZXvfbServer.h"
#include "Support/ZX11TestPattern.h"

namespace warden_e2e {

using warden_test::Folder;
using warden_test::Process;

inline constexpr double kStartSeconds = 60.0;
inline constexpr int kWidth = 1920;
inline constexpr int kHeight = 1080;
inline constexpr uint32_t kFlatColour = 0x3366CC;
// A custom code, so that the test knows it without reading any log.
inline constexpr char kAccessCode[] = "Qz4821";

inline std::string sourceDir() {
    const char* source = std::getenv("TELVANE_SOURCE_DIR");
    return source ? source : ".";
}

inline int freePort() {
    int port = -1;
    const int fd = ZLoopback::listenTCP(&port);
    if (fd < 0)
        return -1;
    close(fd);
    return port;
}

inline bool writeFile(const std::string& path, const std::string& text, mode_t mode) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool isWritten = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && isWritten && chmod(path.c_str(), mode) == 0;
}

inline std::string readFile(const std::string& path) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        char buffer[65536];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

// Every regular file below the folder.
inline void filesBelow(const std::string& folder, std::vector<std::string>& files) {
    DIR* directory = opendir(folder.c_str());
    if (!directory)
        return;
    while (dirent* entry = readdir(directory)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        struct stat info;
        if (lstat(path.c_str(), &info) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            filesBelow(path, files);
        else if (S_ISREG(info.st_mode))
            files.push_back(path);
    }
    closedir(directory);
}

// The processes whose command line names the folder (what the run left:
// the accessibility bus GTK starts for an agent), ended by their ids.
inline void endProcessesNaming(const std::string& folder) {
    DIR* proc = opendir("/proc");
    if (!proc)
        return;
    while (dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 1 || pid == getpid())
            continue;
        std::string line = readFile("/proc/" + std::string(entry->d_name) + "/cmdline");
        if (line.find(folder + "/") != std::string::npos)
            kill(pid, SIGKILL);  // the bus blocks SIGTERM
    }
    closedir(proc);
}

inline bool paintFlat(const std::string& display, uint32_t colour) {
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection)
        return false;
    const int screen = DefaultScreen(connection);
    GC gc = DefaultGC(connection, screen);
    XSetForeground(connection, gc, colour);
    XFillRectangle(connection, DefaultRootWindow(connection), gc, 0, 0, kWidth, kHeight);
    XSync(connection, False);
    XCloseDisplay(connection);
    return true;
}

class WardenWithTrayAgentTest : public ::testing::Test {
protected:
    void SetUp() override {
        Z_START_XVFB_OR_SKIP(m_xvfb);
        ASSERT_TRUE(m_folder.isValid());
        // Warden starts the remote-control agent from its own folder.
        const std::string agent = m_folder / "TelvaneAgent";
        ASSERT_TRUE(link(TELVANE_AGENT_PATH, agent.c_str()) == 0 ||
                    std::system(("cp '" TELVANE_AGENT_PATH "' '" + agent + "'").c_str()) == 0);
        ASSERT_EQ(chmod(m_folder.path().c_str(), 0755), 0);
        m_port = freePort();
        ASSERT_GT(m_port, 0);
        // Direct connections are off unless the settings turn them on. The
        // tray agent's Active Connections window would cover the corner of
        // the screen the viewers compare: it stays off here.
        const std::string settings = "enable_direct_connections=true\ndirect_port=" + std::to_string(m_port) +
                                     "\nshould_connect_after_start=true\naccess_code_type=custom\n"
                                     "access_code_value=" + kAccessCode + "\nenable_connection_informer=false\n" +
                                     cloudSettings();
        ASSERT_TRUE(writeFile(m_folder / "settings.tlasettings", settings, 0600));
        ASSERT_TRUE(paintFlat(m_xvfb.name(), kFlatColour));

        m_warden = std::make_unique<Process>(m_folder, std::vector<std::string>{},
                                             std::vector<std::pair<std::string, std::string>>{
                                                 {"HOME", m_folder.path()}, {"DISPLAY", m_xvfb.name()}});
        ASSERT_TRUE(m_warden->isStarted());
        ASSERT_TRUE(m_warden->waitFor("starting local TCP server at 0.0.0.0:" + std::to_string(m_port), kStartSeconds))
            << m_warden->output();
        ASSERT_NO_FATAL_FAILURE(beforeTray());
        m_tray = startTray();
        ASSERT_TRUE(m_tray->isStarted());
        ASSERT_TRUE(m_warden->waitFor("RPC: got message: updateState.", kStartSeconds)) << m_warden->output();
    }

    // What a test does once Warden listens, before the tray agent starts.
    virtual void beforeTray() {}

    // A tray agent of the session, in the session's environment.
    std::unique_ptr<Process> startTray() {
        std::vector<std::string> argv = {"/usr/bin/env", "-i"};
        for (const std::string& variable :
             m_folder.environment({{"DISPLAY", m_xvfb.name()}, {"HOME", m_folder.path()}, {"NO_AT_BRIDGE", "1"},
                                   {"LANG", "C.UTF-8"}}))
            argv.push_back(variable);
        argv.push_back(m_folder / "TelvaneAgent");
        argv.push_back("--tray");
        return std::make_unique<Process>(argv);
    }

    // The cloud part of the settings Warden imports: none by default.
    virtual std::string cloudSettings() const { return "enable_cloud_connections=false\n"; }

    void TearDown() override {
        if (m_warden && m_warden->isStarted()) {
            m_warden->signal(SIGINT);
            (void)m_warden->waitForExit(kStartSeconds);  // the destructor kills it if it hangs
        }
        if (m_tray && m_tray->isStarted()) {
            m_tray->signal(SIGTERM);
            (void)m_tray->waitForExit(kStartSeconds);
        }
        endProcessesNaming(m_folder.path());
    }

    // One viewer: routed, the video open, two decoded frames equal to the
    // flat screen. The port is TCP's, or "zudp:<port>". Answers what went
    // wrong, "" when all did.
    std::string watchOnce(const std::string& name, std::string port = "") {
        if (port.empty())
            port = std::to_string(m_port);
        const std::string folder = m_folder / name;
        if (mkdir(folder.c_str(), 0700) != 0)
            return "no folder";
        std::string expected;
        expected.reserve(size_t(kWidth) * kHeight * 3);
        for (int i = 0; i < kWidth * kHeight; ++i) {
            expected.push_back(char((kFlatColour >> 16) & 255));
            expected.push_back(char((kFlatColour >> 8) & 255));
            expected.push_back(char(kFlatColour & 255));
        }
        if (!writeFile(folder + "/expected", expected, 0600))
            return "no expected picture";
        Process viewer({"/usr/bin/python3", sourceDir() + "/tests/EndToEnd/e2e_viewer.py", port, kAccessCode,
                        folder});
        if (!viewer.waitFor("open 5 0", kStartSeconds, talkers()))
            return "no video: " + viewer.output() + m_warden->output();
        if (!viewer.waitFor("frame 2 markers", kStartSeconds, talkers()))
            return "no frames: " + viewer.output();
        viewer.signal(SIGKILL);  // the viewer drops the link
        (void)viewer.waitForExit(kStartSeconds);
        Process check({"/usr/bin/python3", sourceDir() + "/tests/Engine/TLP/Video/tlp_video_picture_viewer.py",
                       "check", folder, std::to_string(kWidth), std::to_string(kHeight)});
        if (check.waitForExit(kStartSeconds) != 0 || check.output() != "same\n")
            return "picture: " + check.output();
        return "";
    }

    // Waits up to the seconds for the texts in the file, in their order (a
    // log another process writes), woken by every change of its folder; the
    // output of Warden and the tray agent is read meanwhile.
    bool waitForFileTexts(const std::string& path, const std::vector<std::string>& texts, double seconds) {
        const auto hasAll = [&] {
            const std::string text = readFile(path);
            size_t at = 0;
            for (const std::string& wanted : texts) {
                at = text.find(wanted, at);
                if (at == std::string::npos)
                    return false;
            }
            return true;
        };
        const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch < 0)
            return false;
        const std::string folder = path.substr(0, path.rfind('/'));
        const bool isWatched = inotify_add_watch(watch, folder.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO) >= 0;
        const double end = warden_test::monotonicNow() + seconds;
        bool isFound = false;
        while (isWatched && !(isFound = hasAll())) {
            const double left = end - warden_test::monotonicNow();
            if (left <= 0)
                break;
            pollfd entry{watch, POLLIN, 0};
            (void)poll(&entry, 1, static_cast<int>(std::min(left, 0.5) * 1000));
            char events[4096];
            while (read(watch, events, sizeof events) > 0) {
            }
            // Keeps the talkers' pipes flowing while the file is awaited.
            (void)m_warden->waitFor("\x01", 0.01, talkers());
        }
        close(watch);
        return isFound;
    }

    // The programs whose output must keep being read while the test waits
    // on a viewer: Warden and its agents log a lot, and a full pipe would
    // stop them in their next log line.
    std::vector<Process*> talkers() const { return {m_warden.get(), m_tray.get()}; }

    ZXvfbServer m_xvfb;
    Folder m_folder;
    int m_port = -1;
    std::unique_ptr<Process> m_warden;
    std::unique_ptr<Process> m_tray;
};

// Where the X server's pointer is, {-1, -1} when it cannot be asked.
inline std::pair<int, int> pointerOf(const std::string& display) {
    Display* connection = XOpenDisplay(display.c_str());
    if (!connection)
        return {-1, -1};
    Window root, child;
    int x = -1, y = -1, windowX, windowY;
    unsigned int mask;
    if (!XQueryPointer(connection, DefaultRootWindow(connection), &root, &child, &x, &y, &windowX, &windowY, &mask))
        x = y = -1;
    XCloseDisplay(connection);
    return {x, y};
}

// A window that has the keyboard focus and records the text of its key
// presses.
class KeyRecorder {
public:
    explicit KeyRecorder(const std::string& display) : m_connection(XOpenDisplay(display.c_str())) {
        if (!m_connection)
            return;
        m_window = XCreateSimpleWindow(m_connection, DefaultRootWindow(m_connection), 0, 0, 200, 100, 0, 0, 0);
        XSelectInput(m_connection, m_window, KeyPressMask | ExposureMask);
        XMapWindow(m_connection, m_window);
        XSync(m_connection, False);
        XSetInputFocus(m_connection, m_window, RevertToParent, CurrentTime);
        XSync(m_connection, False);
    }
    ~KeyRecorder() {
        if (m_connection)
            XCloseDisplay(m_connection);
    }
    bool isValid() const { return m_connection != nullptr; }
    // Takes the focus back (another window may have taken it).
    void focus() {
        XSetInputFocus(m_connection, m_window, RevertToParent, CurrentTime);
        XSync(m_connection, False);
    }

    // The text typed so far, read until it holds the wanted text or the
    // seconds passed.
    std::string waitForText(const std::string& wanted, double seconds) {
        const double end = warden_test::monotonicNow() + seconds;
        while (m_text.find(wanted) == std::string::npos) {
            while (XPending(m_connection)) {
                XEvent event;
                XNextEvent(m_connection, &event);
                // The injector may map a spare key code to a character.
                if (event.type == MappingNotify)
                    XRefreshKeyboardMapping(&event.xmapping);
                if (event.type != KeyPress)
                    continue;
                char buffer[16];
                KeySym keysym;
                const int n = XLookupString(&event.xkey, buffer, sizeof buffer, &keysym, nullptr);
                m_text.append(buffer, static_cast<size_t>(n > 0 ? n : 0));
            }
            const int left = static_cast<int>((end - warden_test::monotonicNow()) * 1000);
            if (left <= 0 || m_text.find(wanted) != std::string::npos)
                break;  // the events just read may have completed the text
            pollfd descriptor{ConnectionNumber(m_connection), POLLIN, 0};
            (void)poll(&descriptor, 1, left);  // woken by the next event or the deadline
        }
        return m_text;
    }

private:
    Display* m_connection;
    Window m_window = 0;
    std::string m_text;
};

}  // namespace warden_e2e
